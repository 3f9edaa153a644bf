// Nothing of its own: the target that compiles the tests' shared headers once (tests/CMakeLists.txt).
