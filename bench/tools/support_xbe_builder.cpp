// The benchmark builds its synthetic image with the test builders (no test framework in them).
#include "tests/support/xbe_builder.cpp"
