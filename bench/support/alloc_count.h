// Allocation counting for benchmarks: counting wrappers around the C library's allocator
// where it can be wrapped (glibc builds without a sanitizer's own allocator; operator new
// comes through here too). The wrappers are defined once, in alloc_count.cpp of the bench
// runner's library, and join a program only when one of its sources asks for the count, so
// any number of a program's sources may include this.
#pragma once

#include <stdint.h>  // brings the C library's own macros (__GLIBC__) in

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZARN_BENCH_COUNTS_ALLOCATIONS 1
#endif

// Allocations so far, or -1 where they cannot be counted.
double bench_allocations(void);
