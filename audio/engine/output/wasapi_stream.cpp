/*
 * Feeds 16-bit audio to the default render device from a thread of its own, which other threads
 * run, pause and end. A caller leaves a command in an atomic slot, signals the device port and
 * sleeps until the thread acknowledges or ends. While running, the thread wakes on buffer events
 * and tops up the device queue in blocks: render, hand-off to the device, then commit. A lost
 * device is reopened a limited number of times, while other failures are latched and stop
 * playback. With tracing on, the audio thread gathers statistics and callers' threads print them.
 * Destroying a stream needs an exit that answered 0.
 */
#include "audio/engine/output/wasapi_stream.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "host/float/x87_env.h"
#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/trace_writer.h"

namespace {

constexpr uint64_t kSnapshotAgeNs = 250000000;
// One second in units of 100 ns. Capping the period here also keeps the frame arithmetic in
// device_open well inside its integer types.
constexpr int64_t kMaxPeriod100ns = 10000000;
// Highest value at which fill still adds to its running frame counts; beyond it the fill gives up
// with RENDER_E_UNEXPECTED, before the addition.
constexpr uint64_t kCountLimit = UINT64_MAX - 257;

// The thread's own view of the open device.
struct DeviceRecord {
  uint32_t buffer_frames;
  uint32_t target_frames;
  uint64_t clock_frequency;
  // Frames queued on this device, silence included. Padding is checked against it, so it has to
  // restart together with the device.
  uint64_t frames_written;
  uint64_t last_position;
  int client_started;
};

}  // namespace

// Shared between the audio thread and its callers. state_lock covers the live and snapshot
// statistics, the epoch, the delivered count and the failure and exit flags; signal_lock covers
// the ready event and the thread's end. The two are not held together, and callers take
// command_lock before either. The audio thread does not take command_lock, so a caller may hold it
// while waiting for an answer.
struct WasapiStream {
  int trace;
  std::atomic<uintptr_t> thread_id;
  std::atomic<int> snapshot_pending;
  // Touched by the audio thread alone, hence outside the lock.
  uint64_t previous_fill_ns;
  WasapiStats live;
  WasapiStats snapshot;
  PlatformMutex command_lock;
  PlatformMutex state_lock;
  // The ready event and the thread's end, which waiters see together.
  PlatformMutex signal_lock;
  PlatformCond signal_cond;
  int ready_signalled;
  int thread_ended;
  int32_t exit_code;
  PlatformThread thread;
  // One slot for the command and one for its answer are enough because command_lock lets a single
  // command through at a time.
  std::atomic<int32_t> pending_command;
  std::atomic<int32_t> ack_code;
  WasapiRenderFn render;
  WasapiCommitFn commit;
  WasapiAbortFn abort;
  void* argument;
  // Counts rendered frames only, unlike frames_delivered, which takes in whole blocks with their
  // silence.
  uint64_t frames_submitted;
  uint64_t read_underflows;
  int thread_exited;
  int failed;
  int32_t failure_code;
  // Read as a pair with frames_delivered: two delivered counts can be compared only when their
  // epochs are equal.
  uint64_t read_epoch;
  uint64_t frames_delivered;
  // Set by the first exit command and not cleared, even when that exit fails; from then on only
  // further exit commands are accepted.
  int exit_requested;

  // The device underneath and the thread's record of it.
  const RenderDeviceOps* ops;
  void* device;
  DeviceRecord rec;
  int locks_made;
  int16_t silent_block[RENDER_BLOCK_FRAMES * RENDER_CHANNELS];
};

namespace {

std::atomic<WasapiTraceEnqueueFn> g_trace_sink{nullptr};

// The monotonic clock in ns; 0 when it fails. errno is the caller's.
uint64_t now_ns(void) {
  int saved = errno;
  MonotonicTime t{};
  uint64_t ns = 0;
  if (monotonic_now(&t) == 0) ns = (uint64_t)t.seconds * 1000000000u + t.nanoseconds;
  errno = saved;
  return ns;
}

// Translates a device code into the stream's own. Lost-device codes have no case here and come out
// as WASAPI_SYSTEM_FAILURE.
int32_t map_code(int32_t hr) {
  switch (hr) {
    case RENDER_E_UNSUPPORTED_FORMAT:
    case RENDER_E_BUFFER_SIZE_ERROR:
    case RENDER_E_INVALID_DEVICE_PERIOD:
      return WASAPI_REFUSED;
    case RENDER_E_OUTOFMEMORY:
      return WASAPI_NO_MEMORY;
    default:
      return WASAPI_SYSTEM_FAILURE;
  }
}

// Negative codes are failures, so RENDER_S_FALSE, the answer for an unchanged default device,
// passes as success.
bool failed_code(int32_t hr) { return hr < 0; }

void lock(PlatformMutex* m) { (void)platform_mutex_lock(m); }
void unlock(PlatformMutex* m) { (void)platform_mutex_unlock(m); }

// Under the state lock: the delivered-frame count restarts in a new epoch.
void new_epoch_locked(WasapiStream* s) {
  s->read_epoch += 1;
  s->frames_delivered = 0;
}

void new_epoch(WasapiStream* s) {
  lock(&s->state_lock);
  new_epoch_locked(s);
  unlock(&s->state_lock);
}

// The first failure wins and is never cleared.
void latch(WasapiStream* s, int32_t code) {
  lock(&s->state_lock);
  if (!s->failed) {
    s->failed = 1;
    s->failure_code = code;
  }
  // Outside the test above, so a later failure leaves the stored code alone but still restarts the
  // delivered count.
  new_epoch_locked(s);
  unlock(&s->state_lock);
}

int signal_ready(WasapiStream* s) {
  lock(&s->signal_lock);
  s->ready_signalled = 1;
  int rc = platform_cond_broadcast(&s->signal_cond);
  unlock(&s->signal_lock);
  return rc;
}

// Waits for the ready event or the thread's end. With ready_first a ready event present is
// taken even when the thread has also ended; otherwise the end is seen first. Answers 1
// for ready (consumed), 0 for the end.
int wait_ready_or_end(WasapiStream* s, int ready_first) {
  lock(&s->signal_lock);
  while (!s->ready_signalled && !s->thread_ended) (void)platform_cond_wait(&s->signal_cond, &s->signal_lock);
  int ready = s->ready_signalled && (ready_first || !s->thread_ended);
  // Consumes the event, so one acknowledgement satisfies one wait and cannot be mistaken for the
  // answer to the next command.
  if (ready) s->ready_signalled = 0;
  unlock(&s->signal_lock);
  return ready;
}

int32_t thread_exit_code(WasapiStream* s) {
  lock(&s->signal_lock);
  int32_t code = s->exit_code;
  unlock(&s->signal_lock);
  return code;
}

void device_clear(WasapiStream* s) {
  s->ops->release_device(s->device);
  // Zeroing the record also marks the client as stopped and restarts the written count and clock
  // position, which would not fit the next device.
  memset(&s->rec, 0, sizeof s->rec);
}

// 1 when the default device is the one open, 0 when a new one is open and initialised.
int32_t device_open(WasapiStream* s) {
  int32_t hr = s->ops->open_default(s->device);
  if (hr == RENDER_S_FALSE) return RENDER_S_FALSE;
  // Whatever was open is gone now, changed or not.
  memset(&s->rec, 0, sizeof s->rec);
  if (failed_code(hr)) return hr;
  int64_t period = 0;
  hr = s->ops->period(s->device, &period);
  if (failed_code(hr)) return hr;
  if (period <= 0 || period > kMaxPeriod100ns) return RENDER_E_INVALID_DEVICE_PERIOD;
  // The device period in frames, rounded up. If RENDER_RATE were 48000, a period of 101587 would
  // be 487.6 frames and give 488.
  uint32_t d = (uint32_t)(((uint64_t)period * RENDER_RATE + 9999999u) / 10000000u);
  // Two periods plus one block: the queue can lose a full period between wake-ups and still hold
  // another while the next block is mixed.
  uint32_t target = 2 * d + RENDER_BLOCK_FRAMES;
  // The target turned back into 100 ns units, again rounded up so that the requested buffer is not
  // shorter than the target.
  int64_t duration = (int64_t)(((uint64_t)target * 10000000u + RENDER_RATE - 1) / RENDER_RATE);
  hr = s->ops->initialize(s->device, duration);
  if (failed_code(hr)) return hr;
  uint32_t size = 0;
  hr = s->ops->buffer_size(s->device, &size);
  if (failed_code(hr)) return hr;
  // One period plus one block is the least that works. A buffer between that and the target is
  // accepted, and the target shrinks to its size.
  if (size < d + RENDER_BLOCK_FRAMES) return RENDER_E_BUFFER_SIZE_ERROR;
  if (size < target) target = size;
  uint64_t frequency = 0;
  hr = s->ops->clock_frequency(s->device, &frequency);
  if (failed_code(hr)) return hr;
  if (frequency == 0) return RENDER_E_FAIL;
  // The record is filled in only after the last check, so a failed opening leaves it all zero.
  s->rec.buffer_frames = size;
  s->rec.target_frames = target;
  s->rec.clock_frequency = frequency;
  return RENDER_S_OK;
}

// A failure inside the fill: latched, the client counted as stopped.
int32_t fill_latch(WasapiStream* s, int32_t code) {
  // The real code is kept in failure_code, while the caller gets RENDER_E_FAIL. That is not a
  // lost-device code, so the failure is not retried.
  latch(s, code);
  s->rec.client_started = 0;
  return RENDER_E_FAIL;
}

// Counts samples, not frames, at either 16-bit extreme; a frame with two channels at the limit
// adds 2.
uint32_t count_full_scale(const int16_t* samples, uint32_t frames) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < frames * RENDER_CHANNELS; ++i)
    if (samples[i] == 32767 || samples[i] == -32768) ++n;
  return n;
}

// Tops the queue up to the target in whole blocks. Device errors are returned for the caller to
// judge, whereas bad answers from the callbacks are latched here. The callbacks run with no lock
// held.
int32_t fill(WasapiStream* s) {
  DeviceRecord* r = &s->rec;
  uint32_t padding = 0;
  int32_t hr = s->ops->padding(s->device, &padding);
  if (failed_code(hr)) return hr;
  // The device cannot have more queued than it can hold or than it was given, so either case means
  // the record and the device disagree.
  if (padding > r->buffer_frames || padding > r->frames_written) return RENDER_E_UNEXPECTED;
  WasapiStats* w = &s->live;
  if (s->trace) {
    uint64_t now = now_ns();
    lock(&s->state_lock);
    if (w->start_ns == 0) w->start_ns = now;
    w->target = r->target_frames;
    w->capacity = r->buffer_frames;
    // The fill that primes a stopped client is left out: its time since the previous fill and its
    // empty queue are expected. It still sets previous_fill_ns, from which the next gap is
    // measured.
    if (r->client_started) {
      if (s->previous_fill_ns != 0 && now > s->previous_fill_ns && now - s->previous_fill_ns > w->max_gap_ns)
        w->max_gap_ns = now - s->previous_fill_ns;
      if (!w->padding_valid || padding < w->min_padding) w->min_padding = padding;
      w->padding_valid = 1;
      if (padding == 0 && r->frames_written > 0) {
        w->empty += 1;
        w->last_empty_ns = now;
      }
    }
    unlock(&s->state_lock);
    s->previous_fill_ns = now;
  }
  // The queue ran dry under a started client, so playback had a gap. The new epoch begins before
  // the blocks below are counted, which puts them in the new count.
  if (r->client_started && padding == 0 && r->frames_written > 0) {
    lock(&s->state_lock);
    new_epoch_locked(s);
    if (s->read_underflows != UINT64_MAX) s->read_underflows += 1;
    unlock(&s->state_lock);
  }
  // Padding is advanced locally and not asked for again, which bounds the loop. With a target of
  // 1216 and blocks of 256, a padding of 500 goes to 756 and 1012, then stops because 1268 would
  // pass the target.
  while (padding + RENDER_BLOCK_FRAMES <= r->target_frames) {
    if (r->frames_written > kCountLimit || s->frames_submitted > kCountLimit) return RENDER_E_UNEXPECTED;
    int16_t* samples = nullptr;
    hr = s->ops->get_buffer(s->device, RENDER_BLOCK_FRAMES, &samples);
    if (failed_code(hr)) return hr;
    if (!samples) return RENDER_E_POINTER;
    uint64_t mix_start = s->trace ? now_ns() : 0;
    uint32_t written = 0;
    int answer = s->render(s->argument, samples, RENDER_BLOCK_FRAMES, &written);
    uint64_t mix_ns = s->trace ? now_ns() - mix_start : 0;
    // An answer of 1 means idle and must come with no frames, and no answer may claim more than
    // the block holds. Either breach drops the pending read, returns the buffer with 0 frames and
    // stops the stream.
    if (written > RENDER_BLOCK_FRAMES || (written > 0 && answer == 1)) {
      s->abort(s->argument);
      (void)s->ops->release_buffer(s->device, 0, 0);
      return fill_latch(s, -1);
    }
    // Counted before the hand-off, since the samples must not be touched once the buffer is
    // released, and over the rendered frames only, not the zeros that follow.
    uint32_t full_scale = (s->trace && answer == 0) ? count_full_scale(samples, written) : 0;
    if (written > 0 && written < RENDER_BLOCK_FRAMES)
      memset(samples + (size_t)written * RENDER_CHANNELS, 0,
             (size_t)(RENDER_BLOCK_FRAMES - written) * RENDER_CHANNELS * sizeof(int16_t));
    // The device gets a whole block even when fewer frames were rendered: the rest was zeroed
    // above, and a block with none is flagged through the last argument instead of being cleared.
    hr = s->ops->release_buffer(s->device, RENDER_BLOCK_FRAMES, written == 0);
    if (failed_code(hr)) {
      // The device did not take the block, so what was rendered is aborted instead of committed.
      // With no frames written there is nothing to undo.
      if (written > 0) s->abort(s->argument);
      // A device that went away is recovered from like any other lost device.
      if (render_device_lost(hr)) return hr;
      return fill_latch(s, hr);
    }
    r->frames_written += RENDER_BLOCK_FRAMES;
    // An answer of 0 with too few frames counts as an underflow, even with none at all; an idle
    // answer of 1 does not.
    bool short_block = answer == 0 && written < RENDER_BLOCK_FRAMES;
    lock(&s->state_lock);
    s->frames_delivered += RENDER_BLOCK_FRAMES;
    if (s->trace) {
      w->blocks += 1;
      if (answer == 1) w->idle += 1;
      if (mix_ns > w->max_mix_ns) w->max_mix_ns = mix_ns;
      w->full_scale_samples += full_scale;
      if (short_block) {
        w->short_blocks += 1;
        w->last_short_ns = mix_start + mix_ns;
      }
    }
    if (short_block && s->read_underflows != UINT64_MAX) s->read_underflows += 1;
    unlock(&s->state_lock);
    // The commit waits for the hand-off, so the source advances only past frames the device
    // accepted.
    if (written > 0) {
      int c = s->commit(s->argument, written);
      if (c != 0) return fill_latch(s, c);
    }
    // Checked last so that frames delivered along with an error still count. An answer of -3 with
    // 100 frames plays and commits those 100 before the stream fails.
    if (answer != 0 && answer != 1) return fill_latch(s, answer);
    s->frames_submitted += written;
    padding += RENDER_BLOCK_FRAMES;
  }
  return RENDER_S_OK;
}

// Checks that the device clock and queue still make sense, and gives the statistics their regular
// chance of a snapshot.
int32_t clock_sample(WasapiStream* s) {
  DeviceRecord* r = &s->rec;
  uint64_t position = 0;
  // A position that cannot be read just now is no reason to stop; the check is skipped until the
  // next wake-up.
  if (s->ops->clock_position(s->device, &position) != RENDER_S_OK) return RENDER_S_OK;
  uint32_t padding = 0;
  int32_t hr = s->ops->padding(s->device, &padding);
  if (failed_code(hr)) return hr;
  // The position may stand still but not go back, and must be small enough to be multiplied by
  // RENDER_RATE in 64 bits.
  if (position < r->last_position || padding > r->buffer_frames || padding > r->frames_written ||
      position > UINT64_MAX / RENDER_RATE)
    return RENDER_E_UNEXPECTED;
  r->last_position = position;
  if (s->trace) wasapi_stats_snapshot(s, now_ns(), 0);
  return RENDER_S_OK;
}

int32_t stream_start(WasapiStream* s) {
  // Filling comes before the start, so the device has sound queued from its first period.
  // client_started is still 0 then, which keeps the empty queue from counting as an underflow.
  int32_t hr = fill(s);
  if (failed_code(hr)) return hr;
  hr = s->ops->start(s->device);
  if (failed_code(hr)) return hr;
  s->rec.client_started = 1;
  return clock_sample(s);
}

// running stays 1 during recovery. attempts counts losses in a row and returns to 0 once a
// reopened stream has started.
struct LoopState {
  int running;
  int recovering;
  uint32_t attempts;
};

// A failure while running: the device is dropped; a lost one is retried, anything else
// (or the 31st loss in a row) latches and stops the stream.
void running_failure(WasapiStream* s, LoopState* st, int32_t hr) {
  if (s->rec.client_started) (void)s->ops->stop(s->device);
  device_clear(s);
  if (render_device_lost(hr) && st->attempts < WASAPI_RECOVERY_ATTEMPTS) {
    st->attempts += 1;
    // Needed only on this path, since latch starts a new epoch itself.
    new_epoch(s);
    st->recovering = 1;
    return;
  }
  latch(s, hr);
  st->running = 0;
  st->recovering = 0;
}

// The change event, or any wake-up while recovering.
void reopen(WasapiStream* s, LoopState* st) {
  int32_t hr = device_open(s);
  // The default device is still the open one, so playback goes on undisturbed with its record and
  // epoch.
  if (hr == RENDER_S_FALSE) return;
  if (failed_code(hr)) {
    running_failure(s, st, hr);
    return;
  }
  // When recovering, running_failure has already begun the new epoch.
  if (!st->recovering) new_epoch(s);
  hr = stream_start(s);
  if (failed_code(hr)) {
    running_failure(s, st, hr);
    return;
  }
  st->recovering = 0;
  st->attempts = 0;
}

struct ThreadResult {
  int32_t loop_code;  // 0 when the loop ended on an exit command
  int watcher_registered;
};

// Answers 1 when the loop should end.
int command(WasapiStream* s, LoopState* st, ThreadResult* out) {
  int32_t cmd = s->pending_command.exchange(0);
  int32_t ack = 0;
  if (cmd == WASAPI_COMMAND_EXIT) {
    // If the watcher cannot be removed the thread lives on and acknowledges the failure, so the
    // caller can send the exit again.
    if (failed_code(s->ops->unwatch(s->device))) {
      ack = WASAPI_SYSTEM_FAILURE;
    } else {
      // Keeps thread_main from removing the watcher a second time.
      out->watcher_registered = 0;
      out->loop_code = 0;
      return 1;
    }
  } else if (cmd == WASAPI_COMMAND_PAUSE) {
    int32_t hr = RENDER_S_OK;
    // The device stays open through a pause. The next run finds it unchanged, keeps its record and
    // only tops up the queue.
    if (s->rec.client_started) hr = s->ops->stop(s->device);
    s->rec.client_started = 0;
    new_epoch(s);
    st->running = 0;
    st->recovering = 0;
    if (failed_code(hr)) {
      latch(s, hr);
      ack = map_code(hr);
    }
  } else {
    lock(&s->state_lock);
    int failed = s->failed;
    unlock(&s->state_lock);
    // A latched failure is final: the stream refuses to run again and can only be exited.
    if (failed) {
      ack = WASAPI_FAILED;
    } else if (st->running) {
      ack = WASAPI_WRONG_STATE;
    } else {
      int32_t hr = device_open(s);
      if (!failed_code(hr)) hr = stream_start(s);
      if (failed_code(hr)) {
        if (s->rec.client_started) (void)s->ops->stop(s->device);
        s->rec.client_started = 0;
        // A failure while starting is latched at once, even for a lost device; the retries are for
        // a stream that was already running.
        latch(s, hr);
        ack = map_code(hr);
      } else {
        st->running = 1;
        st->recovering = 0;
        st->attempts = 0;
      }
    }
  }
  // Stored before the event is raised, because the woken caller reads it straight away.
  s->ack_code.store(ack);
  if (signal_ready(s) != 0) {
    out->loop_code = RENDER_E_FAIL;
    return 1;
  }
  return 0;
}

void main_loop(WasapiStream* s, ThreadResult* out) {
  LoopState st{};
  for (;;) {
    // Buffer events are waited for only while a client is playing; when stopped or recovering, the
    // queue needs no filling.
    int buffer = st.running && !st.recovering;
    uint32_t timeout = RENDER_WAIT_INFINITE;
    // A stopped stream sleeps until something happens. While recovering, the timeout paces the
    // attempts to reopen; while playing, it detects a device that has gone quiet.
    if (st.running) timeout = st.recovering ? (uint32_t)WASAPI_RECOVERY_WAIT_MS : (uint32_t)WASAPI_RUNNING_WAIT_MS;
    int32_t wake = RENDER_WAKE_TIMEOUT;
    int32_t hr = s->ops->wait(s->device, buffer, timeout, &wake);
    if (failed_code(hr)) {
      latch(s, hr);
      out->loop_code = hr;
      return;
    }
    if (wake == RENDER_WAKE_COMMAND) {
      if (command(s, &st, out)) return;
    } else if (!st.running) {
      // A change (or a stray wake-up) while not running is dropped: the next run opens
      // the default device anyway.
    } else if (st.recovering || wake == RENDER_WAKE_CHANGE) {
      reopen(s, &st);
    } else if (wake == RENDER_WAKE_BUFFER) {
      hr = fill(s);
      if (!failed_code(hr)) hr = clock_sample(s);
      if (failed_code(hr)) running_failure(s, &st, hr);
    } else {
      // No event came within the running timeout, so the device is treated as lost and goes
      // through recovery.
      running_failure(s, &st, RENDER_E_DEVICE_INVALIDATED);
    }
  }
}

void thread_main(void* raw) {
  WasapiStream* s = (WasapiStream*)raw;
  // Stored first, so that wasapi_report_pending can recognise this thread and not print from it.
  s->thread_id.store(platform_thread_identity());
  ThreadResult result{};
  result.loop_code = RENDER_E_FAIL;
  uintptr_t audio_token = 0;
  int32_t hr = s->ops->thread_enter(s->device);
  if (!failed_code(hr) && x87_environment_init() != 1) hr = RENDER_E_FAIL;
  // Opening the device during set-up makes wasapi_start fail when there is no usable one. The
  // first run then normally finds it already open.
  if (!failed_code(hr)) hr = device_open(s);
  if (!failed_code(hr)) {
    hr = s->ops->watch(s->device);
    if (!failed_code(hr)) result.watcher_registered = 1;
  }
  if (!failed_code(hr)) {
    if (platform_thread_audio_class_enter(&audio_token) != 0) {
      audio_token = 0;
      (void)platform_thread_raise_priority();
    }
    s->ack_code.store(0);
    hr = signal_ready(s) == 0 ? RENDER_S_OK : RENDER_E_FAIL;
  }
  if (!failed_code(hr)) {
    main_loop(s, &result);
  } else {
    // No ready event is raised on this path; the starter learns of the failure from the thread's
    // end and its exit code.
    result.loop_code = hr;
  }

  if (audio_token) (void)platform_thread_audio_class_leave(audio_token);
  if (result.watcher_registered) (void)s->ops->unwatch(s->device);
  int32_t stop_hr = RENDER_S_OK;
  if (s->rec.client_started) stop_hr = s->ops->stop(s->device);
  s->rec.client_started = 0;
  // Also after a set-up that failed half-way: the port undoes what it did.
  device_clear(s);
  s->ops->thread_leave(s->device);
  int32_t code;
  // A failed stop outranks the loop's own result, unless the device was simply lost, which is no
  // surprise at this point.
  if (failed_code(stop_hr) && !render_device_lost(stop_hr))
    code = map_code(stop_hr);
  else
    code = result.loop_code == 0 ? 0 : map_code(result.loop_code);
  lock(&s->signal_lock);
  // Set under the same lock as thread_ended, so whoever sees the end also sees the final code.
  s->exit_code = code;
  s->thread_ended = 1;
  (void)platform_cond_broadcast(&s->signal_cond);
  unlock(&s->signal_lock);
}

void stream_release(WasapiStream* s) {
  // Must come first: the thread uses the device, the locks and the stream itself. The join returns
  // only if the thread is ending, so callers send an exit or see its end beforehand.
  if (s->thread.started) (void)platform_thread_join(&s->thread);
  if (s->device) s->ops->destroy(s->device);
  if (s->locks_made) {
    (void)platform_cond_destroy(&s->signal_cond);
    (void)platform_mutex_destroy(&s->signal_lock);
    (void)platform_mutex_destroy(&s->state_lock);
    (void)platform_mutex_destroy(&s->command_lock);
  }
  free(s);
}

// Both must hold: tracing was on when the stream started, and the switch is on now.
int trace_on_here(const WasapiStream* s) { return s->trace && trace_switch_enabled(); }

}  // namespace

// Decides between recovery and a latched failure: these codes mean the device or its service went
// away, and another opening may succeed.
int render_device_lost(int32_t code) {
  return code == RENDER_E_DEVICE_INVALIDATED || code == RENDER_E_SERVICE_NOT_RUNNING ||
         code == RENDER_E_RESOURCES_INVALIDATED || code == RENDER_E_NOT_FOUND;
}

int wasapi_start_on(WasapiStream** out, const RenderDevicePort* port, WasapiRenderFn render,
                    WasapiCommitFn commit, WasapiAbortFn abort, void* argument) {
  // A slot that already holds a stream is refused, so a live one cannot be overwritten and lost.
  if (!out || *out || !port || !port->ops || !render || !commit || !abort) return WASAPI_BAD_ARGUMENT;
  WasapiStream* s = (WasapiStream*)calloc(1, sizeof *s);
  if (!s) return WASAPI_NO_MEMORY;
  // The memory comes from calloc, so the atomics are constructed in place; the plain members start
  // from the zeros they already have.
  new (&s->thread_id) std::atomic<uintptr_t>(0);
  new (&s->snapshot_pending) std::atomic<int>(0);
  new (&s->pending_command) std::atomic<int32_t>(0);
  new (&s->ack_code) std::atomic<int32_t>(0);
  if (platform_mutex_init(&s->command_lock) != 0 || platform_mutex_init(&s->state_lock) != 0 ||
      platform_mutex_init(&s->signal_lock) != 0 || platform_cond_init(&s->signal_cond, nullptr) != 0) {
    free(s);
    return WASAPI_SYSTEM_FAILURE;
  }
  s->locks_made = 1;
  s->trace = trace_switch_enabled();
  s->render = render;
  s->commit = commit;
  s->abort = abort;
  s->argument = argument;
  s->ops = port->ops;
  if (failed_code(s->ops->create(port->param, &s->device)) || !s->device) {
    s->device = nullptr;
    stream_release(s);
    return WASAPI_SYSTEM_FAILURE;
  }
  if (platform_thread_start(&s->thread, thread_main, s) != 0) {
    stream_release(s);
    return WASAPI_SYSTEM_FAILURE;
  }
  // Ready is taken first, so a thread that got through set-up counts as started even if it has
  // ended since.
  if (wait_ready_or_end(s, 1)) {
    int32_t ack = s->ack_code.load();
    if (ack == 0) {
      *out = s;
      return WASAPI_OK;
    }
    // The thread is still in its loop here and has to be told to leave, or the join in
    // stream_release would not return.
    s->pending_command.store(WASAPI_COMMAND_EXIT);
    (void)s->ops->signal_command(s->device);
    stream_release(s);
    return ack;
  }
  int32_t code = thread_exit_code(s);
  stream_release(s);
  // An end without a ready event is a failed start, even if the thread reported 0.
  return code == 0 ? WASAPI_SYSTEM_FAILURE : code;
}

int wasapi_start(WasapiStream** out, WasapiRenderFn render, WasapiCommitFn commit,
                 WasapiAbortFn abort, void* argument) {
  return wasapi_start_on(out, render_device_port_system(), render, commit, abort, argument);
}

// Sends one command and blocks until it is answered. It must not be called from the render, commit
// or abort callbacks: they run on the thread that has to answer, so the wait would not end.
int wasapi_command(WasapiStream* s, int32_t cmd) {
  if (!s) return WASAPI_BAD_ARGUMENT;
  lock(&s->command_lock);
  int result;
  lock(&s->state_lock);
  int refused = s->thread_exited || (s->exit_requested && cmd != WASAPI_COMMAND_EXIT);
  if (!refused && cmd == WASAPI_COMMAND_EXIT) s->exit_requested = 1;
  unlock(&s->state_lock);
  if (refused) {
    unlock(&s->command_lock);
    return WASAPI_WRONG_STATE;
  }
  s->pending_command.store(cmd);
  if (failed_code(s->ops->signal_command(s->device))) {
    unlock(&s->command_lock);
    return WASAPI_SYSTEM_FAILURE;
  }
  if (cmd != WASAPI_COMMAND_EXIT) {
    if (wait_ready_or_end(s, 1)) {
      result = s->ack_code.load();
    } else {
      int32_t code = thread_exit_code(s);
      result = code == 0 ? WASAPI_SYSTEM_FAILURE : code;
    }
  } else if (wait_ready_or_end(s, 0)) {
    result = WASAPI_SYSTEM_FAILURE;
  } else {
    result = thread_exit_code(s);
    lock(&s->state_lock);
    s->rec.client_started = 0;
    // An exit code is reported once. If no failure was latched before, it is latched and returned,
    // and the next exit answers 0; if one was, this exit already answers 0.
    if (result != 0) {
      if (!s->failed) {
        s->failed = 1;
        s->failure_code = result;
      } else {
        result = 0;
      }
    }
    // Set only with an answer of 0. Until then wasapi_destroy refuses the stream.
    if (result == 0) s->thread_exited = 1;
    new_epoch_locked(s);
    unlock(&s->state_lock);
  }
  unlock(&s->command_lock);
  return result;
}

int wasapi_run(WasapiStream* stream) { return wasapi_command(stream, WASAPI_COMMAND_RUN); }
int wasapi_pause(WasapiStream* stream) { return wasapi_command(stream, WASAPI_COMMAND_PAUSE); }
int wasapi_exit(WasapiStream* stream) { return wasapi_command(stream, WASAPI_COMMAND_EXIT); }

int wasapi_destroy(WasapiStream** slot) {
  if (!slot || !*slot) return WASAPI_BAD_ARGUMENT;
  WasapiStream* s = *slot;
  lock(&s->state_lock);
  int exited = s->thread_exited;
  unlock(&s->state_lock);
  if (!exited) return WASAPI_WRONG_STATE;
  wasapi_free(s);
  *slot = nullptr;
  return WASAPI_OK;
}

// Outputs are written only on WASAPI_OK, and either may be null. The call also prints a waiting
// statistics line, so callers that poll it keep the trace moving without burdening the audio
// thread.
int wasapi_stream_state(WasapiStream* s, uint64_t* out_epoch, uint64_t* out_frames) {
  if (!s) return WASAPI_BAD_ARGUMENT;
  lock(&s->state_lock);
  int result = WASAPI_OK;
  if (s->thread_exited) {
    result = WASAPI_WRONG_STATE;
  } else if (s->failed) {
    result = WASAPI_FAILED;
  } else {
    if (out_epoch) *out_epoch = s->read_epoch;
    if (out_frames) *out_frames = s->frames_delivered;
  }
  unlock(&s->state_lock);
  wasapi_report_pending(s, 0);
  return result;
}

// The count is of frames handed to the device in the current epoch, silence included, so it runs
// ahead of what is heard by whatever is still queued.
int wasapi_frames_played(WasapiStream* s, uint64_t* out_frames) {
  if (!out_frames) return WASAPI_BAD_ARGUMENT;
  return wasapi_stream_state(s, nullptr, out_frames);
}

// Taken when the window has started and nothing is pending; unless forced, only once the
// window holds an empty or short block or is 250 ms old.
void wasapi_stats_snapshot(WasapiStream* s, uint64_t now, int force) {
  if (!s) return;
  lock(&s->state_lock);
  WasapiStats* w = &s->live;
  bool take = w->start_ns != 0 && !s->snapshot_pending.load();
  if (take && !force)
    take = w->empty > 0 || w->short_blocks > 0 || (now >= w->start_ns && now - w->start_ns >= kSnapshotAgeNs);
  if (take) {
    w->monotonic_ns = now;
    s->snapshot = *w;
    // Zeroing start_ns closes the window; the next traced fill opens a new one. While a snapshot
    // is waiting none is taken, and the live window simply grows.
    memset(w, 0, sizeof *w);
    s->snapshot_pending.store(1);
  }
  unlock(&s->state_lock);
}

void wasapi_report_pending(WasapiStream* s, int force) {
  if (!s || !trace_on_here(s)) return;
  // Unforced calls return early on the audio thread, which should not wait for output, and read
  // the flag without the lock when nothing is waiting.
  if (!force && (platform_thread_identity() == s->thread_id.load() || !s->snapshot_pending.load())) return;
  lock(&s->state_lock);
  // Exchanged under the lock, so of two callers only one prints the snapshot, and the audio thread
  // cannot overwrite it during the copy.
  int pending = s->snapshot_pending.exchange(0);
  WasapiStats stats = s->snapshot;
  uint64_t epoch = s->read_epoch;
  uint64_t underflows = s->read_underflows;
  int32_t error = s->failure_code;
  unlock(&s->state_lock);
  // Nothing new to print: a forced report repeats no line.
  if (!pending) return;
  wasapi_report(&stats, epoch, underflows, error);
}

void wasapi_report(const WasapiStats* st, uint64_t read_epoch, uint64_t read_underflows, int32_t read_error) {
  if (!st) return;
  int saved = errno;
  char line[TRACE_LINE_BYTES];
  int n = snprintf(line, sizeof line,
                   "NATIVE_WASAPI start_ns=%llu monotonic_ns=%llu blocks=%llu idle=%llu "
                   "full_scale_samples=%llu empty=%llu short_blocks=%llu last_empty_ns=%llu "
                   "last_short_ns=%llu max_gap_ns=%llu max_mix_ns=%llu padding_valid=%u "
                   "min_padding=%u target=%u capacity=%u read_epoch=%llu read_underflows=%llu "
                   "read_error=%d\n",
                   (unsigned long long)st->start_ns, (unsigned long long)st->monotonic_ns,
                   (unsigned long long)st->blocks, (unsigned long long)st->idle,
                   (unsigned long long)st->full_scale_samples, (unsigned long long)st->empty,
                   (unsigned long long)st->short_blocks, (unsigned long long)st->last_empty_ns,
                   (unsigned long long)st->last_short_ns, (unsigned long long)st->max_gap_ns,
                   (unsigned long long)st->max_mix_ns, st->padding_valid, st->min_padding, st->target,
                   st->capacity, (unsigned long long)read_epoch, (unsigned long long)read_underflows,
                   read_error);
  WasapiTraceEnqueueFn sink = g_trace_sink.load();
  if (!sink) sink = trace_writer_enqueue;
  // The longest line (every count at its largest) stays well inside the buffer.
  if (n > 0 && !sink(line, (size_t)n)) {
    // The sink answered 0 and did not take the line, so it goes to stderr instead.
    fputs(line, stderr);
    fflush(stderr);
  }
  errno = saved;
}

void wasapi_free(WasapiStream* s) {
  if (!s) return;
  // A waiting snapshot blocks a new one, so it is printed first; then the rest of the live window
  // is forced out and printed as well.
  wasapi_report_pending(s, 1);
  wasapi_stats_snapshot(s, now_ns(), 1);
  wasapi_report_pending(s, 1);
  stream_release(s);
}

WasapiTraceEnqueueFn wasapi_trace_sink_install(WasapiTraceEnqueueFn enqueue) {
  // Returns the previous sink so that it can be put back; installing null returns to
  // trace_writer_enqueue.
  return g_trace_sink.exchange(enqueue);
}
