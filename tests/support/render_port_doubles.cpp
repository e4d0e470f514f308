/*
 * Simulates an audio render device for a render thread under test, with no sound hardware and no
 * real-time waiting. Device operations take the port's lock, let the test's hook force an answer,
 * and otherwise act on simple state: an open endpoint, queued frames (`padding`) and frames
 * played. `s_wait` drives it all, handing out wakes and draining the queue as buffer events
 * arrive. The test thread grants events or changes the endpoint, then uses `settle` to wait until
 * the render thread is blocked again. The scripted render callbacks supply a counting signal whose
 * gaps and repeats show up in the recorded blocks.
 */
#include "tests/support/render_port_doubles.h"

#include <string.h>

#include <chrono>

namespace {

constexpr int16_t kGuard = 0x5A5A;
constexpr size_t kBlockSamples = RENDER_BLOCK_FRAMES * RENDER_CHANNELS;
// Sits directly behind the block in `buffer`; `s_release` checks it to detect writes past the
// block's end.
constexpr size_t kGuardSamples = 64 * RENDER_CHANNELS;

// The device handle is the ScriptedPort itself, as `port` and `s_create` hand it out.
ScriptedPort* sp(void* device) { return (ScriptedPort*)device; }

// The script's answer for this call; counts it.
bool hooked(ScriptedPort* p, ScriptCall call, int32_t* code, uint64_t* value) {
  // The hook receives a zero-based call number. It runs with the port's lock held, so it must not
  // call methods such as `grant` or `count` that take the lock again.
  uint64_t nth = p->calls[call]++;
  if (!p->hook) return false;
  return p->hook(call, nth, code, value);
}

// Takes the lock and drops it on return, so callers must not hold it and have to lock again to
// change state.
int32_t simple(void* device, ScriptCall call) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  if (hooked(p, call, &code, &value)) return code;
  return RENDER_S_OK;
}

int32_t s_create(void* param, void** out) {
  ScriptedPort* p = sp(param);
  int32_t code = simple(p, SCRIPT_CREATE);
  if (code < 0) return code;
  *out = p;
  return RENDER_S_OK;
}

void s_destroy(void* device) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  p->destroyed += 1;
}

int32_t s_thread_enter(void* device) {
  int32_t code = simple(device, SCRIPT_THREAD_ENTER);
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  // Negative codes are failures; a positive code still counts as success.
  if (code >= 0) p->entered += 1;
  return code;
}

int32_t s_watch(void* device) {
  int32_t code = simple(device, SCRIPT_WATCH);
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  if (code >= 0) p->watching = 1;
  return code;
}

int32_t s_unwatch(void* device) {
  int32_t code = simple(device, SCRIPT_UNWATCH);
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  if (code >= 0) p->watching = 0;
  return code;
}

// The caller holds the lock. `frames_played` is kept, so the clock position carries on across a
// reopen instead of starting from zero.
void release_locked(ScriptedPort* p) {
  p->opened_endpoint = 0;
  p->started = 0;
  p->padding = 0;
  p->initialized_duration = 0;
}

int32_t s_open(void* device) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  // A forced failure closes the device, and a forced positive code returns with nothing changed. A
  // forced 0 reopens even when the endpoint is the same, which unforced would answer
  // RENDER_S_FALSE and leave the stream running.
  bool forced = hooked(p, SCRIPT_OPEN, &code, &value);
  if (forced && code < 0) release_locked(p);
  if (forced && code != 0) return code;
  if (!forced && p->opened_endpoint == p->endpoint) return RENDER_S_FALSE;
  release_locked(p);
  p->opened_endpoint = p->endpoint;
  p->opens += 1;
  return RENDER_S_OK;
}

int32_t s_period(void* device, int64_t* out) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  if (hooked(p, SCRIPT_PERIOD, &code, &value)) {
    // A forced value reaches the caller only with code 0; otherwise `out` is left as it was.
    if (code == 0) *out = (int64_t)value;
    return code;
  }
  *out = p->period_100ns;
  return RENDER_S_OK;
}

int32_t s_initialize(void* device, int64_t duration) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  if (hooked(p, SCRIPT_INITIALIZE, &code, &value) && code < 0) return code;
  p->initialized_duration = duration;
  return RENDER_S_OK;
}

uint32_t size_locked(const ScriptedPort* p) {
  if (p->buffer_frames) return p->buffer_frames;
  // Durations are in 100 ns units and round up to whole frames: 100000 (10 ms) gives 480, and 1
  // gives 1. Before initialization the result is 0 unless `buffer_frames` is set, so unforced
  // buffer requests are refused.
  return (uint32_t)((p->initialized_duration * 48000 + 9999999) / 10000000);
}

int32_t s_buffer_size(void* device, uint32_t* out) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  if (hooked(p, SCRIPT_BUFFER_SIZE, &code, &value)) {
    if (code == 0) *out = (uint32_t)value;
    return code;
  }
  *out = size_locked(p);
  return RENDER_S_OK;
}

int32_t s_padding(void* device, uint32_t* out) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  if (hooked(p, SCRIPT_PADDING, &code, &value)) {
    if (code == 0) *out = (uint32_t)value;
    return code;
  }
  *out = p->padding;
  return RENDER_S_OK;
}

int32_t s_get_buffer(void* device, uint32_t frames, int16_t** out) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  // A hook answer that is not negative skips the size check, so a test can hand out a buffer when
  // the queue is full.
  if (hooked(p, SCRIPT_GET_BUFFER, &code, &value)) {
    if (code < 0) return code;
  } else if (frames != RENDER_BLOCK_FRAMES || p->padding + frames > size_locked(p)) {
    return RENDER_E_BUFFER_TOO_LARGE;
  }
  // Refilled at each handout, so samples the caller leaves unwritten appear as 0x7A7A in the
  // recorded block rather than as old audio.
  for (size_t i = 0; i < kBlockSamples; ++i) p->buffer[i] = (int16_t)0x7A7A;
  for (size_t i = 0; i < kGuardSamples; ++i) p->buffer[kBlockSamples + i] = kGuard;
  p->buffer_out = 1;
  *out = p->buffer;
  return RENDER_S_OK;
}

int32_t s_release(void* device, uint32_t frames, int silent) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  // Checked before the hook, so an overrun is noted even when the release is scripted to fail. The
  // break limits it to one per release.
  for (size_t i = 0; i < kGuardSamples; ++i)
    if (p->buffer[kBlockSamples + i] != kGuard) {
      p->guard_breaks += 1;
      break;
    }
  if (frames > RENDER_BLOCK_FRAMES) p->oversize_releases += 1;
  p->buffer_out = 0;
  int32_t code = 0;
  uint64_t value = 0;
  if (hooked(p, SCRIPT_RELEASE, &code, &value) && code < 0) return code;
  // Gives the buffer back without queueing anything or recording a block.
  if (frames == 0) return RENDER_S_OK;
  ScriptedBlock block{frames, silent, {}};
  if (p->keep_samples) {
    // A silent release records zeros whatever the buffer holds.
    if (silent)
      block.samples.assign((size_t)frames * RENDER_CHANNELS, 0);
    else
      block.samples.assign(p->buffer, p->buffer + (size_t)frames * RENDER_CHANNELS);
  }
  p->blocks.push_back(std::move(block));
  p->padding += frames;
  return RENDER_S_OK;
}

int32_t s_start(void* device) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  if (hooked(p, SCRIPT_START, &code, &value) && code < 0) return code;
  p->started = 1;
  return RENDER_S_OK;
}

int32_t s_stop(void* device) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  // Cleared before the hook, so playback halts even if the stop reports failure. Queued frames
  // stay in `padding`.
  p->started = 0;
  if (hooked(p, SCRIPT_STOP, &code, &value)) return code;
  return RENDER_S_OK;
}

int32_t s_clock_position(void* device, uint64_t* out) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  if (hooked(p, SCRIPT_CLOCK_POSITION, &code, &value)) {
    if (code == 0) *out = value;
    return code;
  }
  *out = p->frames_played * p->frequency / 48000;
  return RENDER_S_OK;
}

int32_t s_clock_frequency(void* device, uint64_t* out) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  if (hooked(p, SCRIPT_CLOCK_FREQUENCY, &code, &value)) {
    if (code == 0) *out = value;
    return code;
  }
  *out = p->frequency;
  return RENDER_S_OK;
}

int32_t s_signal(void* device) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  if (hooked(p, SCRIPT_SIGNAL, &code, &value) && code < 0) return code;
  // The flag stays up until a wait takes it, so a signal sent before the wait is not lost, and two
  // sent before one wait give a single wake.
  p->command_flag = 1;
  p->blocked = 0;
  p->changed.notify_all();
  return RENDER_S_OK;
}

// The caller holds the lock. Nothing plays until started, and an underrun plays what is there:
// with 100 queued and 480 asked, 100 are played.
void drain_locked(ScriptedPort* p, uint32_t frames) {
  if (!p->started) return;
  uint32_t played = frames < p->padding ? frames : p->padding;
  p->padding -= played;
  p->frames_played += played;
}

int32_t s_wait(void* device, int buffer, uint32_t timeout_ms, int32_t* out_wake) {
  ScriptedPort* p = sp(device);
  std::unique_lock<std::mutex> guard(p->lock);
  int32_t code = 0;
  uint64_t value = 0;
  // A forced wake leaves the pending flags and granted events in place for a later wait.
  if (hooked(p, SCRIPT_WAIT, &code, &value)) {
    if (code < 0) return code;
    if (value == RENDER_WAKE_BUFFER) drain_locked(p, p->drain_per_event);
    if (value == RENDER_WAKE_TIMEOUT && timeout_ms != RENDER_WAIT_INFINITE) p->sim_time_ms += timeout_ms;
    *out_wake = (int32_t)value;
    p->waits.push_back({buffer, timeout_ms, *out_wake});
    return RENDER_S_OK;
  }
  // Commands win over endpoint changes, and both over buffer events. Each pass takes one wake, and
  // the conditions are checked again after a spurious wakeup.
  for (;;) {
    if (p->command_flag) {
      p->command_flag = 0;
      *out_wake = RENDER_WAKE_COMMAND;
      break;
    }
    if (p->change_flag) {
      p->change_flag = 0;
      *out_wake = RENDER_WAKE_CHANGE;
      break;
    }
    if (buffer && (p->buffer_events > 0 || p->auto_buffer_events)) {
      // Granted events are used up first; automatic ones never run out. Either kind moves
      // simulated time on by 10 ms.
      if (p->buffer_events > 0) p->buffer_events -= 1;
      drain_locked(p, p->drain_per_event);
      p->sim_time_ms += 10;
      *out_wake = RENDER_WAKE_BUFFER;
      break;
    }
    // A timeout is answered at once by advancing simulated time. A wait for the buffer times out
    // only on a silent device; otherwise it blocks until the test acts.
    if (timeout_ms != RENDER_WAIT_INFINITE && (!buffer || p->silent_device)) {
      p->sim_time_ms += timeout_ms;
      *out_wake = RENDER_WAKE_TIMEOUT;
      break;
    }
    // Tells `settle` that the thread has nothing left to do; the wait releases the lock so the
    // test can get in.
    p->blocked = 1;
    p->changed.notify_all();
    p->changed.wait(guard);
    p->blocked = 0;
  }
  p->waits.push_back({buffer, timeout_ms, *out_wake});
  p->changed.notify_all();
  return RENDER_S_OK;
}

void s_release_device(void* device) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  release_locked(p);
}

void s_thread_leave(void* device) {
  ScriptedPort* p = sp(device);
  std::lock_guard<std::mutex> guard(p->lock);
  release_locked(p);
  p->left += 1;
  p->changed.notify_all();
}

// Filled by position, in the member order of RenderDeviceOps.
const RenderDeviceOps kScriptedOps = {
    s_create,  s_destroy, s_thread_enter,     s_watch,           s_unwatch, s_open,
    s_period,  s_initialize, s_buffer_size,   s_padding,         s_get_buffer, s_release,
    s_start,   s_stop,    s_clock_position,   s_clock_frequency, s_signal,  s_wait,
    s_release_device, s_thread_leave,
};

}  // namespace

// The port points at this object, which must outlive it and not move.
RenderDevicePort ScriptedPort::port() { return RenderDevicePort{&kScriptedOps, this}; }

void ScriptedPort::grant(uint64_t n) {
  std::lock_guard<std::mutex> guard(lock);
  buffer_events += n;
  blocked = 0;
  changed.notify_all();
}

// Changes made before the next wait merge into one wake, and the last endpoint counts.
void ScriptedPort::change_default(int new_endpoint) {
  std::lock_guard<std::mutex> guard(lock);
  endpoint = new_endpoint;
  change_flag = 1;
  blocked = 0;
  changed.notify_all();
}

// Returns false if the render thread has not gone idle within 60 seconds. Grants it never consumes
// also keep this from succeeding.
bool ScriptedPort::settle() {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, std::chrono::seconds(60), [&] {
    return blocked && buffer_events == 0 && !command_flag && !change_flag;
  });
}

// The grant clears `blocked` first, so an idle state from before the call is not mistaken for the
// new one.
bool ScriptedPort::settle_after(uint64_t n) {
  grant(n);
  return settle();
}

// The condition runs with the lock held, so it must read fields directly and not call `count`. It
// is checked again on notification, such as when a wait returns or blocks, not after each
// operation.
bool ScriptedPort::wait_until(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> guard(lock);
  return changed.wait_for(guard, std::chrono::seconds(60), done);
}

uint64_t ScriptedPort::count(ScriptCall call) {
  std::lock_guard<std::mutex> guard(lock);
  return calls[call];
}

int scripted_render(void* argument, int16_t* buffer, uint32_t frames, uint32_t* frames_written) {
  ScriptedRender* r = (ScriptedRender*)argument;
  int answer = 0;
  uint32_t n = frames;
  if (r->script) r->script(r->rendered, &answer, &n);
  r->rendered += 1;
  // The script may claim more than `frames`; writing stops at the buffer's end, but the claimed
  // number is still reported.
  for (uint32_t i = 0; i < n && i < frames; ++i) {
    int16_t v = counting_sample(r->counter + i);
    buffer[2 * i] = v;
    buffer[2 * i + 1] = (int16_t)-v;
  }
  // Moves on only for an accepted render. From 480, 100 good frames lead to 580, while a failed
  // call or an excessive claim leaves 480, so the next render repeats those samples.
  if (answer == 0 && n <= frames) r->counter += n;
  *frames_written = n;
  return answer;
}

int scripted_commit(void* argument, uint32_t frames_written) {
  ScriptedRender* r = (ScriptedRender*)argument;
  // Counted even when the scripted answer is a failure.
  r->commits += 1;
  r->committed_frames += frames_written;
  return r->commit_answer;
}

void scripted_abort(void* argument) { ((ScriptedRender*)argument)->aborts += 1; }
