// Nothing of its own: the target that compiles the tests' shared headers once (cmake/Testing.cmake).
