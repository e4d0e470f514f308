// Blocks on an alignment boundary. Windows has no aligned_alloc and its aligned blocks
// need their own free, so every aligned block is taken and given back through this pair.
#pragma once

#include <stddef.h>

// A block of size bytes (at least one) whose address is a multiple of alignment, a power
// of two; the alignment is raised to that of a pointer when it is smaller. Null when out of
// memory or for an alignment that is no power of two.
void* platform_aligned_alloc(size_t alignment, size_t size);
// Gives back a block of platform_aligned_alloc (never one of malloc); null does nothing.
void platform_aligned_free(void* block);
