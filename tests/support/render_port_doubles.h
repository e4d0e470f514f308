// A scripted render device for the render stream's tests, and render callbacks to go with it.
//
// The device's padding drains on a clock the test drives: each buffer event the test grants
// plays drain_per_event frames. Waits that would sleep a fixed time (recovery, a silent
// device) pass that time at once on the scripted clock; a wait for a buffer event with none
// granted, or one without limit, really blocks until the test grants one or a command or
// change arrives. Any call can be made to answer any code through the hook, and every
// released block is recorded.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "audio/engine/output/render_device_port.h"

enum ScriptCall : int {
  SCRIPT_CREATE,
  SCRIPT_THREAD_ENTER,
  SCRIPT_WATCH,
  SCRIPT_UNWATCH,
  SCRIPT_OPEN,
  SCRIPT_PERIOD,
  SCRIPT_INITIALIZE,
  SCRIPT_BUFFER_SIZE,
  SCRIPT_PADDING,
  SCRIPT_GET_BUFFER,
  SCRIPT_RELEASE,
  SCRIPT_START,
  SCRIPT_STOP,
  SCRIPT_CLOCK_POSITION,
  SCRIPT_CLOCK_FREQUENCY,
  SCRIPT_SIGNAL,
  SCRIPT_WAIT,
  SCRIPT_CALL_COUNT,
};

struct ScriptedBlock {
  uint32_t frames;
  int silent;
  std::vector<int16_t> samples;  // frames x 2, as released
};

struct ScriptedWait {
  int buffer;
  uint32_t timeout_ms;
  int32_t wake;
};

// Answers a call in place of the device: true to answer *code (and, for a call that gives
// a number, *value when *code is 0); false leaves the call to the script. nth counts the
// calls of that kind from 0. A success answered for a call that acts (open, initialise,
// release, start) still acts; open answered 0 opens the default afresh. Runs under the
// device's lock.
typedef std::function<bool(ScriptCall call, uint64_t nth, int32_t* code, uint64_t* value)> ScriptHook;

struct ScriptedPort {
  // The device as the script sets it up (change only before the stream starts, or under
  // the lock).
  int64_t period_100ns = 100000;  // 10 ms
  uint32_t buffer_frames = 0;     // 0: what the stream asked for
  uint64_t frequency = 48000;     // clock ticks per second
  uint32_t drain_per_event = 480;
  int silent_device = 0;          // a buffer wait with none granted times out (2 s pass)
  int auto_buffer_events = 0;     // every buffer wait is answered at once
  int endpoint = 1;               // the default device; a new number is a new device
  ScriptHook hook;

  // What the stream did (read under the lock, or after the thread has ended).
  std::mutex lock;
  std::condition_variable changed;
  uint64_t calls[SCRIPT_CALL_COUNT] = {};
  uint64_t opens = 0;             // new devices opened
  int opened_endpoint = 0;        // 0: none open
  int started = 0;
  uint32_t padding = 0;
  uint64_t frames_played = 0;
  uint64_t sim_time_ms = 0;       // time passed in the scripted waits
  int64_t initialized_duration = 0;
  int watching = 0;
  int entered = 0;
  int left = 0;
  int destroyed = 0;
  uint64_t buffer_events = 0;     // granted and not yet taken
  int command_flag = 0;
  int change_flag = 0;
  int blocked = 0;                // the stream sleeps in a wait
  int buffer_out = 0;             // a buffer handed out and not released
  uint64_t guard_breaks = 0;      // writes past the 256 frames handed out
  uint64_t oversize_releases = 0;
  int keep_samples = 1;
  std::vector<ScriptedBlock> blocks;
  std::vector<ScriptedWait> waits;

  RenderDevicePort port();

  // Grants n buffer events.
  void grant(uint64_t n);
  // Makes another device the default and signals the change event.
  void change_default(int new_endpoint);
  // Waits until the stream sleeps in a wait with nothing left to take; false after 60 s.
  bool settle();
  // The same, first waiting for n more buffer events to be taken.
  bool settle_after(uint64_t n);
  uint64_t count(ScriptCall call);
  // Waits until done() holds, checked under the lock whenever the stream calls in; false
  // after 60 s.
  bool wait_until(const std::function<bool()>& done);

  // Internal: the guarded buffer handed out.
  int16_t buffer[(RENDER_BLOCK_FRAMES + 64) * RENDER_CHANNELS] = {};
};

// The render callback's script: for block n (from 0), the answer and the frames written.
struct ScriptedRender {
  std::function<void(uint64_t n, int* answer, uint32_t* frames)> script;  // empty: 0 and 256
  uint64_t rendered = 0;
  uint64_t committed_frames = 0;
  uint64_t commits = 0;
  uint64_t aborts = 0;
  int commit_answer = 0;
  int64_t counter = 0;            // the counting pattern's next frame
};

// Writes the counting pattern: frame k is (1 + k % 30000, -(1 + k % 30000)), never 0.
int scripted_render(void* argument, int16_t* buffer, uint32_t frames, uint32_t* frames_written);
int scripted_commit(void* argument, uint32_t frames_written);
void scripted_abort(void* argument);

// The left sample of frame k of the counting pattern.
inline int16_t counting_sample(int64_t k) { return (int16_t)(1 + k % 30000); }
