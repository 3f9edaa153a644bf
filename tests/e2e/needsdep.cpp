// An inpout32.dll with both exports that needs a library of its own, which the test leaves out
// of the search: the failure must name that library, not send the search on.
extern "C" short fenneld_test_dependency();

extern "C" {
__attribute__((visibility("default"))) short Inp32(short) { return fenneld_test_dependency(); }
__attribute__((visibility("default"))) void Out32(short, short) {}
}
