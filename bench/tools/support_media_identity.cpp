// The benchmark builds its synthetic image with the test builders (no test framework in them).
#include "tests/support/media_identity.cpp"
