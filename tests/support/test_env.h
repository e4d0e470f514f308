// The test process's own environment, set and cleared the same way on every system (the
// programs and libraries under test read it with getenv, children inherit it).
#pragma once

// Sets name to value, replacing any value it had.
void test_env_set(const char* name, const char* value);
// Removes name; nothing happens when it is not set.
void test_env_unset(const char* name);
