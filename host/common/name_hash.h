// The 32-bit hash that finds UI pages, elements, fonts and world events by name.
#pragma once

#include <stdint.h>

// 0 for the empty name and for a null name.
uint32_t name_hash(const char* name);
uint32_t name_hash_bytes(const void* bytes, uint64_t length);
