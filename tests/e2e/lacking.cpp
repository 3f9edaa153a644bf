// An inpout32.dll that lacks one of its two exports, for the binding-failure tests.
extern "C" {
#ifndef LACK_INP32
__attribute__((visibility("default"))) short Inp32(short) { return 0xFF; }
#endif
#ifndef LACK_OUT32
__attribute__((visibility("default"))) void Out32(short, short) {}
#endif
}
