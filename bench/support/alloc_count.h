// Allocation counting for benchmarks: counting wrappers around the C library's allocator
// where it can be wrapped (glibc builds without a sanitizer's own allocator; operator new
// comes through here too). Include it in one source file of a benchmark program only: it
// defines malloc and friends.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZARN_BENCH_COUNTS_ALLOCATIONS 1
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
extern "C" void __libc_free(void* p);
static std::atomic<uint64_t> g_bench_allocations{0};
extern "C" void* malloc(size_t size) noexcept {
  g_bench_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) noexcept {
  g_bench_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) noexcept {
  g_bench_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
extern "C" void free(void* p) noexcept { __libc_free(p); }
// Allocations so far, or -1 where they cannot be counted.
static inline double bench_allocations() { return (double)g_bench_allocations.load(); }
#else
static inline double bench_allocations() { return -1.0; }
#endif
