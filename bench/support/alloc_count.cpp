/*
 * Defines the allocation functions for the whole program, adding one to a shared counter before
 * passing each call to glibc's own entry points. A benchmark gets its count as the difference of
 * two bench_allocations readings.
 */
#include "bench/support/alloc_count.h"

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#ifdef ZARN_BENCH_COUNTS_ALLOCATIONS
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
extern "C" void __libc_free(void* p);

namespace {
// Constant-initialized, so allocations made during static initialization are counted correctly.
std::atomic<uint64_t> g_bench_allocations{0};
}  // namespace

extern "C" void* malloc(size_t size) noexcept {
  g_bench_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) noexcept {
  g_bench_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
// Each call counts as one, even when the block is resized in place.
extern "C" void* realloc(void* p, size_t size) noexcept {
  g_bench_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
extern "C" void free(void* p) noexcept { __libc_free(p); }

double bench_allocations(void) { return (double)g_bench_allocations.load(); }
#else
double bench_allocations(void) { return -1.0; }
#endif
