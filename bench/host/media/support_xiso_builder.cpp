// The benchmark builds its synthetic images with the test builders (no test framework in them).
#include "tests/support/xiso_builder.cpp"
