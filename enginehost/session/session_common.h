// Helpers the window session's objects share: process-wide serials and the checks of an
// output record against the memory of the object that writes it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// The counter's value before the increment; 0 when it reads all ones.
uint64_t session_take_serial(std::atomic<uint64_t>* counter);

// 1 when [a, a + an) and [b, b + bn) share a byte (null ranges share none).
int session_ranges_overlap(const void* a, size_t an, const void* b, size_t bn);

// 1 when an output of n bytes is null, wraps the address space, or overlaps any of the
// given ranges (pairs of pointer and size, ending with a null pointer).
int session_bad_output(const void* out, size_t n, const void* r1, size_t n1, const void* r2 = nullptr,
                       size_t n2 = 0, const void* r3 = nullptr, size_t n3 = 0);
