// The library that needsdep.cpp's inpout32.dll needs.
extern "C" __attribute__((visibility("default"))) short fenneld_test_dependency() { return 0xFF; }
