/*
 * Allocates aligned blocks with the C runtime's aligned heap; they must be released by
 * platform_aligned_free, not free.
 */
#include "host/platform/aligned.h"

#include <malloc.h>

void* platform_aligned_alloc(size_t alignment, size_t size) {
  // A power of two shares no bit with its predecessor: 8 & 7 is 0, but 6 & 5 is 4, so 6 is
  // refused.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return _aligned_malloc(size ? size : 1, alignment);
}

void platform_aligned_free(void* block) { _aligned_free(block); }
