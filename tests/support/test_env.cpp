#include "tests/support/test_env.h"

#include <stdlib.h>

#if defined(_WIN32)
// The C library's own copy and the system's both change (children are started with the
// latter); an empty value removes the name. An empty value cannot be set here.
void test_env_set(const char* name, const char* value) { _putenv_s(name, value); }
void test_env_unset(const char* name) { _putenv_s(name, ""); }
#else
void test_env_set(const char* name, const char* value) { setenv(name, value, 1); }
void test_env_unset(const char* name) { unsetenv(name); }
#endif
