// The mix thread's control record and its tick: every 10 ms the pre-tick callback, up to 17
// tick callbacks, the sound instance tick and the phase counter run under one hold of the
// engine lock, which the ring fill of the same tick then keeps until the mix is done. The
// first error is latched once and refuses every later tick.
#pragma once

#include <stdint.h>

#include <atomic>

#include "audio/engine/core/sound_core.h"
#include "audio/engine/voice/sound_instance.h"
#include "host/platform/thread.h"

enum : uint32_t {
  MIX_THREAD_TICK_CALLBACKS = 17,
  MIX_THREAD_PERIOD_MS = 10,
};

typedef void (*MixThreadFn)(void* user);

struct MixThreadCallback {
  MixThreadFn callback;
  void* user;
};

struct MixQuiesceResult {
  int32_t done;
  int32_t error;
  int32_t second_error;
};

typedef int (*MixQuiesceFn)(void* user, MixQuiesceResult* out);

struct MixPhaseNode {
  MixThreadFn callback;
  void* user;
  MixPhaseNode* next;
};

struct MixPhaseListeners {
  SoundEngine* engine;
  MixPhaseNode* first;
  int32_t phase;
  int32_t depth;  // -1 is the full mark
};

struct MixThreadControl {
  SoundEngine* engine;
  SoundInstanceTable* table;
  SoundCore* core;
  MixPhaseListeners listeners;
  MixThreadCallback pre_tick;
  MixThreadCallback post_mix;
  MixThreadCallback tick_callbacks[MIX_THREAD_TICK_CALLBACKS];
  uint32_t tick_callback_count;
  MixQuiesceFn quiesce;
  void* quiesce_user;
  int32_t quiesce_error;
  int32_t quiesce_second_error;
  uint8_t quiesce_busy;
  uint8_t mixing;   // from the end of a tick until its mix ends (the lock held)
  uint8_t running;
  float phase_step;
  float phase_accumulator;
  int32_t phase;
  std::atomic<int32_t> error;
};

// 22 bad arguments or a table or core that is not the engine's; 16 while a thread runs or a mix
// is due.
int mix_thread_control_init(MixThreadControl* control, SoundEngine* engine, SoundInstanceTable* table, SoundCore* core,
                            float phase_step);
// 0 with *added 0 before the engine's output started; 28 when 17 entries are held.
int mix_thread_add_tick_callback(MixThreadControl* control, const MixThreadCallback* entry, int* added);
// Removes the first entry equal in both fields; *done 1 in every case.
int mix_thread_remove_tick_callback(MixThreadControl* control, const MixThreadCallback* entry, int* done);
// Resumable under the lock: runs the quiesce hook until it reports done (without a hook:
// done for a null user, else 129). 16 while a quiesce runs. Done: *out done with the
// latched errors, the second one returned and both cleared; not done: the hook's code, the
// unlock's, or 16.
int mix_thread_quiesce(MixThreadControl* control, MixQuiesceResult* out);
// Latches the error when none is latched yet; the latched one.
int32_t mix_thread_latch(MixThreadControl* control, int32_t error);
// One tick; on success the engine lock stays held for mix_thread_mix. Every failure
// latches its code and releases the lock.
int mix_thread_tick(MixThreadControl* control);
// Mixes the core from the play cursor (bytes), calls the post-mix callback, clears the
// mixing flag and releases the lock the tick left held. A failure is latched.
int mix_thread_mix(MixThreadControl* control, uint32_t cursor);
// Ends a tick or mix that failed: clears the mixing flag, latches the code and releases the
// lock the tick took; the code.
int mix_thread_fail(MixThreadControl* control, int error);

// The thread that ticks and mixes every 10 ms on absolute deadlines of the monotonic
// clock. A late thread runs its missed ticks 1 ms apart; a failure ends it for good, with
// the code as its result.
struct AudioOutputThread {
  PlatformThread thread;
  MixThreadControl* control;
  std::atomic<int> stop_request;
  int64_t next_deadline_ms;       // monotonic milliseconds, never wrapping
  std::atomic<int> finished;
  std::atomic<int> priority_reported;
  int priority_error;
  int result;
  int joined;
  int borrow_held;
  std::atomic<uintptr_t> identity;  // the thread's, once it runs
};

// 22 bad arguments or a full slot, 12 memory, 16 while a thread runs, a mix is due or an
// error is latched; the thread start's error. *priority_error: the system's refusal of the
// highest priority (0 when granted).
int mix_thread_start(AudioOutputThread** slot, MixThreadControl* control, int* priority_error);
// Asks the thread to stop and joins it, running the caller's own cross-thread calls while
// it waits. 22 bad arguments, 36 on the mix thread itself or while the engine lock is lent.
// *result: the thread's result.
int mix_thread_stop(AudioOutputThread** slot, int* result);
// The stop in steps, for a caller that must not wait out the thread's period: every call
// asks the thread to stop and runs the caller's own cross-thread calls once; 16 while the
// thread has not finished, then the join as the stop does. Other codes as the stop's.
int mix_thread_stop_step(AudioOutputThread** slot, int* result);

// Sets the listener list to a phase: nothing when it equals the current one; 132 at full
// depth; 22 from a node without callback (the walk stops there).
int mix_phase_listeners_set(MixPhaseListeners* listeners, int32_t phase);
