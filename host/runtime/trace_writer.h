// The asynchronous trace writer and the per-thread trace switches.
//
// Time-series trace lines are handed to one writer thread so the threads producing them
// never block on the console. Lines offered while no writer runs go straight to standard
// error, so tracing works, unbuffered, without the writer.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "host/common/log.h"

enum : uint32_t {
  TRACE_WRITER_BUFFER_BYTES = 262144,  // each of the two buffers
  TRACE_WRITER_WAKE_BYTES = 16384,     // the writer wakes early once this much is queued
  TRACE_LINE_BYTES = 1024,             // one formatted trace line
};

// Starts the writer on stream. 1 when it started now; 0 for a null stream, a writer that
// already runs, or a thread that failed to start.
int trace_writer_start(FILE* stream);

// 1 when the bytes were taken; 0 for null bytes, more than one buffer's worth, or no
// running writer (the caller then writes them itself). Blocks while the buffer is full.
int trace_writer_enqueue(const void* bytes, size_t length);

// Stops the writer after it has written everything queued. 1 when a running writer was
// stopped and every write succeeded; 0 otherwise.
int trace_writer_stop(void);

// The time-series switch (ZARN_PROFILE_TIMESERIES exactly "1"), read once per thread.
int trace_switch_enabled(void);

// The same pattern for another switch family: *thread_cache is the family's thread-local
// cache, -1 until read. errno is preserved.
int trace_switch_read(int* thread_cache, const char* variable);

// Formats one trace line into TRACE_LINE_BYTES and hands it to the writer; a line that
// does not fit, or that the writer does not take, goes to standard error directly.
// errno is preserved.
void trace_write_line(const char* format, ...) ZARN_PRINTF_FORMAT(1, 2);

// With the time-series switch on, one "<event> stage=<stage> monotonic_ns=<now>" line on
// the host's monotonic clock (the moment a start-up stage ended); nothing otherwise.
// errno is preserved.
void trace_stage_mark(const char* event, const char* stage);
