// The render stream: a thread that keeps the default output device topped up with blocks of
// 256 frames of 48000 Hz 16-bit stereo, pulled from three callbacks (render one block,
// commit it once handed to the device, abort it when it was not). It follows the default
// device, recovers from lost devices and keeps playback statistics that other threads print
// as NATIVE_WASAPI time-series lines.
//
// Status codes: 0 success, -1 bad argument, -2 out of memory, -3 system or device failure,
// -4 the stream has failed (latched), -5 wrong state (thread gone, exit requested, already
// running), -6 the device refused the format, buffer size or period.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "audio/engine/output/render_device_port.h"

enum : int32_t {
  WASAPI_OK = 0,
  WASAPI_BAD_ARGUMENT = -1,
  WASAPI_NO_MEMORY = -2,
  WASAPI_SYSTEM_FAILURE = -3,
  WASAPI_FAILED = -4,
  WASAPI_WRONG_STATE = -5,
  WASAPI_REFUSED = -6,
};

enum : int32_t {
  WASAPI_COMMAND_RUN = 1,
  WASAPI_COMMAND_PAUSE = 2,
  WASAPI_COMMAND_EXIT = 3,
};

enum : uint32_t {
  WASAPI_RECOVERY_ATTEMPTS = 30,
  WASAPI_RUNNING_WAIT_MS = 2000,
  WASAPI_RECOVERY_WAIT_MS = 100,
};

// Fills buffer with up to frames frames and tells how many in *frames_written: 0 played,
// 1 nothing to play (no frame written), anything else a failure.
typedef int (*WasapiRenderFn)(void* argument, int16_t* buffer, uint32_t frames, uint32_t* frames_written);
// The block of frames_written frames reached the device; 0 or a failure.
typedef int (*WasapiCommitFn)(void* argument, uint32_t frames_written);
// The block rendered last did not reach the device.
typedef void (*WasapiAbortFn)(void* argument);

// One statistics window; every field is cleared when a snapshot takes it.
struct WasapiStats {
  uint64_t start_ns;
  uint64_t monotonic_ns;
  uint64_t max_gap_ns;
  uint64_t max_mix_ns;
  uint64_t last_empty_ns;
  uint64_t last_short_ns;
  uint64_t blocks;
  uint64_t idle;
  uint64_t full_scale_samples;
  uint64_t empty;
  uint64_t short_blocks;
  uint32_t min_padding;
  uint32_t target;
  uint32_t capacity;
  uint32_t padding_valid;
};

struct WasapiStream;

// Creates the stream on the system's device and waits until its thread is ready (not
// running yet). -1 for a null out pointer, an occupied slot or a missing callback; -2 no
// memory; -3 when the events or the thread cannot be made; else the thread's refusal.
int wasapi_start(WasapiStream** out, WasapiRenderFn render, WasapiCommitFn commit,
                 WasapiAbortFn abort, void* argument);
// The same over another device port.
int wasapi_start_on(WasapiStream** out, const RenderDevicePort* port, WasapiRenderFn render,
                    WasapiCommitFn commit, WasapiAbortFn abort, void* argument);

// Sends a command and waits for the thread's answer. Run: -4 on a failed stream, -5 on a
// running one, else 0 or the mapped device failure. Pause: 0 or the mapped failure of the
// stop. Exit: 0 once the thread has ended cleanly, -3 when it refused; the stream's failure
// otherwise. Every command is refused with -5 once the thread has exited, and all but exit
// after an exit request.
int wasapi_command(WasapiStream* stream, int32_t command);
int wasapi_run(WasapiStream* stream);
int wasapi_pause(WasapiStream* stream);
int wasapi_exit(WasapiStream* stream);

// Frees the stream in *slot once its thread has exited and empties the slot. -1 for a null
// slot or stream, -5 while the thread runs.
int wasapi_destroy(WasapiStream** slot);

// The frames delivered since the read epoch last went up; -5 once the thread has exited,
// -4 once the stream has failed. Both print a pending statistics snapshot.
int wasapi_frames_played(WasapiStream* stream, uint64_t* out_frames);
int wasapi_stream_state(WasapiStream* stream, uint64_t* out_epoch, uint64_t* out_frames);

// Takes a snapshot of the live statistics window at now_ns; see the source for when.
void wasapi_stats_snapshot(WasapiStream* stream, uint64_t now_ns, int force);
// Prints a pending snapshot (with tracing on, from a thread other than the stream's unless
// forced).
void wasapi_report_pending(WasapiStream* stream, int force);
// Formats one NATIVE_WASAPI line and hands it to the trace writer (standard error when the
// writer does not take it). errno is preserved.
void wasapi_report(const WasapiStats* stats, uint64_t read_epoch, uint64_t read_underflows,
                   int32_t read_error);
// Prints what is pending and a final snapshot, and frees the stream's objects.
void wasapi_free(WasapiStream* stream);

// The trace writer the lines go to (trace_writer_enqueue by default; null restores it).
// Returns the one in force before. For tests; install while no stream prints.
typedef int (*WasapiTraceEnqueueFn)(const void* bytes, size_t length);
WasapiTraceEnqueueFn wasapi_trace_sink_install(WasapiTraceEnqueueFn enqueue);
