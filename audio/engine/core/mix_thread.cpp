/*
 * Runs the audio thread and the record that controls it. Each period ticks, reads the voice's play
 * cursor and mixes from there. The tick takes the engine lock and the mix gives it back, so a
 * successful tick must be followed by mix_thread_mix or mix_thread_fail. Errors gather in one
 * atomic that keeps the first and makes later ticks refuse, which ends the loop. Start borrows the
 * core and marks the record running; stop raises a flag, waits for the thread to finish, joins it
 * and undoes both. The record must be initialised before the rest is used.
 */
#include "audio/engine/core/mix_thread.h"

#include <stdlib.h>
#include <string.h>

#include "audio/engine/core/sound_neighbours.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"
#include "host/platform/timer.h"
#include "host/runtime/waitable_timer.h"
#include "host/float/x87_env.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// The nearest integer, ties to even.
int32_t nearest(float f) {
  float down = x87_floor_f32(f);
  float rest = x87_expr_sub(f, down);
  int32_t n = (int32_t)x87_f32_to_int(down);
  // The floor keeps the rest between 0 and 1 for negative input too. 2.5 gives 2 and rest 0.5, and
  // stays 2 because 2 is even; 3.5 goes up to 4; -1.5 has floor -2 and stays there.
  if (rest > 0.5f || (rest == 0.5f && (n & 1))) ++n;
  return n;
}

int fail(MixThreadControl* c, int error) { return mix_thread_fail(c, error); }

// The instance records must all be free or playing first-range instances.
bool instance_ranges_ok(const SoundEngine* e) {
  // The tick checks this sum against record_count before calling, which keeps the walk inside the
  // records.
  uint64_t end = e->range_sizes[0] + e->range_sizes[1];
  for (uint64_t i = 0; i < end; ++i) {
    const SoundEngineVoiceRecord* r = &e->records[i];
    if (r->kind == SOUND_RECORD_FREE) continue;
    if (r->kind != SOUND_RECORD_INSTANCE || !r->instance || !r->instance->started || !r->instance->first_range) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The caller must hold the engine lock. The code passed in is returned, even when an earlier error
// is the one that stays latched.
int mix_thread_fail(MixThreadControl* c, int error) {
  c->mixing = 0;
  mix_thread_latch(c, error);
  sound_engine_unlock(c->engine);
  return error;
}

int32_t mix_thread_latch(MixThreadControl* c, int32_t error) {
  int32_t expected = 0;
  // The exchange succeeds only while the stored value is 0, so the first error wins without a
  // lock: latching 5 and then 16 returns 5 both times. Passing 0 just reads the latch.
  if (error != 0) c->error.compare_exchange_strong(expected, error);
  return c->error.load();
}

int mix_thread_control_init(MixThreadControl* c, SoundEngine* engine, SoundInstanceTable* table, SoundCore* core,
                            float phase_step) {
  if (!c || !engine || !table || !core || table->engine != engine || core->engine != engine) return ZARN_EINVAL;
  // These flags are read before they are set below, so the record must arrive zeroed or from an
  // earlier initialisation.
  if (c->running || c->mixing) return ZARN_EBUSY;
  c->engine = engine;
  c->table = table;
  c->core = core;
  c->listeners = MixPhaseListeners{engine, nullptr, 0, 0};
  c->pre_tick = c->post_mix = MixThreadCallback{};
  memset(c->tick_callbacks, 0, sizeof c->tick_callbacks);
  c->tick_callback_count = 0;
  c->quiesce = nullptr;
  c->quiesce_user = nullptr;
  c->quiesce_error = c->quiesce_second_error = 0;
  c->quiesce_busy = 0;
  c->mixing = 0;
  c->running = 0;
  c->phase_step = phase_step;
  c->phase_accumulator = 0.1f;
  c->phase = 0;
  c->error.store(0);
  return ZARN_OK;
}

int mix_thread_add_tick_callback(MixThreadControl* c, const MixThreadCallback* entry, int* added) {
  if (added) *added = 0;
  if (!c || !entry || !added || !entry->callback || !c->engine) return ZARN_EINVAL;
  // This returns the same code as success, so a caller has to look at *added to learn whether the
  // entry was taken.
  if (!c->engine->output_started) return ZARN_OK;
  int rc = sound_engine_lock(c->engine);
  if (rc != 0) return rc;
  int result = ZARN_OK;
  if (c->tick_callback_count >= MIX_THREAD_TICK_CALLBACKS) {
    result = ZARN_ENOSPC;
  } else {
    // The entry is copied, so the caller's own may go away. Duplicates are not looked for; one
    // added twice runs twice per tick and needs two removals.
    c->tick_callbacks[c->tick_callback_count++] = *entry;
    *added = 1;
  }
  int unlocked = sound_engine_unlock(c->engine);
  return result != 0 ? result : unlocked;
}

int mix_thread_remove_tick_callback(MixThreadControl* c, const MixThreadCallback* entry, int* done) {
  if (!c || !entry || !done || !c->engine) return ZARN_EINVAL;
  int rc = sound_engine_lock(c->engine);
  if (rc != 0) return rc;
  for (uint32_t i = 0; i < c->tick_callback_count; ++i) {
    if (c->tick_callbacks[i].callback != entry->callback || c->tick_callbacks[i].user != entry->user) continue;
    // Shifting the later entries down keeps the order in which the remaining callbacks run.
    for (uint32_t k = i + 1; k < c->tick_callback_count; ++k) c->tick_callbacks[k - 1] = c->tick_callbacks[k];
    c->tick_callbacks[--c->tick_callback_count] = MixThreadCallback{};
    break;
  }
  *done = 1;
  return sound_engine_unlock(c->engine);
}

int mix_thread_quiesce(MixThreadControl* c, MixQuiesceResult* out) {
  if (out) *out = MixQuiesceResult{};
  if (!c || !out || !c->engine) return ZARN_EINVAL;
  int rc = sound_engine_lock(c->engine);
  if (rc != 0) return rc;
  if (c->quiesce_busy) {
    sound_engine_unlock(c->engine);
    return ZARN_EBUSY;
  }
  MixQuiesceResult step = {};
  int code = ZARN_OK;
  if (c->quiesce) {
    // Raised only around the hook, so it turns away a call that gets in while the hook is still
    // running.
    c->quiesce_busy = 1;
    code = c->quiesce(c->quiesce_user, &step);
    c->quiesce_busy = 0;
  } else if (!c->quiesce_user) {
    step.done = 1;
  } else {
    code = ZARN_ENOTSUP;
  }
  // Errors are kept across calls until one reports done. If the first step reports error 5 without
  // being done and the next finishes with no error, the result still carries 5. The hook's own
  // error goes before its return code.
  if (c->quiesce_error == 0) c->quiesce_error = step.error != 0 ? step.error : code;
  if (c->quiesce_second_error == 0) c->quiesce_second_error = step.second_error;
  int unlocked = sound_engine_unlock(c->engine);
  if (c->quiesce_second_error == 0) c->quiesce_second_error = unlocked;
  // Not done leaves the kept errors in place; the caller is expected to call again.
  if (!step.done) return code != 0 ? code : unlocked != 0 ? unlocked : ZARN_EBUSY;
  *out = MixQuiesceResult{1, c->quiesce_error, c->quiesce_second_error};
  int second = c->quiesce_second_error;
  c->quiesce_error = c->quiesce_second_error = 0;
  return second;
}

int mix_phase_listeners_set(MixPhaseListeners* l, int32_t phase) {
  if (!l) return ZARN_EINVAL;
  if (l->phase == phase) return ZARN_OK;
  if (l->depth == -1) return ZARN_EOVERFLOW;
  // Set before the walk, so callbacks already see the new phase. If a node then fails the walk,
  // the phase stays changed, and setting the same phase again returns success without calling
  // anyone.
  l->phase = phase;
  // Counts nested walks: a callback may set another phase, and that inner walk finishes before
  // this one goes on to its next node.
  ++l->depth;
  int result = ZARN_OK;
  for (MixPhaseNode* n = l->first; n; n = n->next) {
    if (!n->callback) {
      result = ZARN_EINVAL;
      break;
    }
    // The next pointer is read after the callback returns, so a callback must not free its own
    // node.
    n->callback(n->user);
  }
  --l->depth;
  return result;
}

int mix_thread_tick(MixThreadControl* c) {
  // These refusals come before the lock is taken and latch nothing. The mixing flag stops a second
  // tick before the first one has been mixed.
  if (!c || !c->engine || !c->table || !c->core || c->mixing || c->error.load() != 0) return ZARN_EINVAL;
  SoundEngine* e = c->engine;
  int rc = sound_engine_lock(e);
  if (rc != 0) {
    mix_thread_latch(c, rc);
    return rc;
  }
  if (c->pre_tick.callback) c->pre_tick.callback(c->pre_tick.user);
  ++e->mix_tick;
  if (e->range_sizes[0] + e->range_sizes[1] > e->record_count || c->tick_callback_count > MIX_THREAD_TICK_CALLBACKS) {
    return fail(c, ZARN_EINVAL);
  }
  if (!instance_ranges_ok(e)) return fail(c, ZARN_ENOTSUP);
  for (uint32_t i = 0; i < c->tick_callback_count; ++i) {
    if (!c->tick_callbacks[i].callback) return fail(c, ZARN_EINVAL);
    c->tick_callbacks[i].callback(c->tick_callbacks[i].user);
    // Lets a callback abort the tick by latching an error; the callbacks after it are then not
    // run.
    int32_t latched = c->error.load();
    if (latched != 0) return fail(c, latched);
  }
  rc = sound_instance_table_tick_held(c->table);
  if (rc != 0) return fail(c, rc);
  c->phase_accumulator = x87_expr_add(c->phase_step, c->phase_accumulator);
  // The phase is taken before the wrap. With a step of 1 the accumulator goes from 0.1 to 1.1 and
  // on to 30.1, giving phases 1 to 30; it then drops to 0.1 and the next phase is 1 again. One
  // subtraction keeps up for steps of up to 30.
  c->phase = nearest(c->phase_accumulator);
  if (c->phase_accumulator > 30.0f) c->phase_accumulator = x87_expr_sub(c->phase_accumulator, 30.0f);
  rc = mix_phase_listeners_set(&c->listeners, c->phase);
  if (rc != 0) return fail(c, rc);
  // Returns with the lock still held; this flag is what allows mix_thread_mix to run.
  c->mixing = 1;
  return ZARN_OK;
}

int mix_thread_mix(MixThreadControl* c, uint32_t cursor) {
  if (!c || !c->engine || !c->core || !c->mixing) return ZARN_EINVAL;
  int rc = sound_core_mix(c->core, mix_ring_offset_of_cursor(cursor));
  if (rc != 0) return fail(c, rc);
  // Runs with the engine lock still held, like the callbacks of the tick.
  if (c->post_mix.callback) c->post_mix.callback(c->post_mix.user);
  c->mixing = 0;
  return sound_engine_unlock(c->engine);
}

// ---- the thread ----------------------------------------------------------------------------

namespace {

int now_ms(int64_t* out) {
  uint64_t ns = 0;
  int rc = monotonic_now_ns(&ns);
  if (rc != 0) return rc;
  *out = (int64_t)(ns / 1000000u);
  return ZARN_OK;
}

// One period: tick, the cursor, the mix.
int run_once(MixThreadControl* c) {
  int rc = mix_thread_tick(c);
  if (rc != 0) return rc;
  void* voice = sound_core_mix_ring_voice(c->core);
  // The tick has left the lock held, so from here on every failure must go through mix_thread_fail
  // to release it.
  if (!voice) return mix_thread_fail(c, ZARN_EIO);
  const SoundOutputOps* o = sound_neighbours()->output;
  uint32_t cursor = 0;
  rc = o->output_voice_position(o->context, voice, &cursor);
  // Both codes are latched and end the thread, ZARN_EAGAIN included.
  if (rc != 0) return mix_thread_fail(c, rc == 1 ? ZARN_EAGAIN : ZARN_EIO);
  return mix_thread_mix(c, cursor);
}

// Sleeps until the deadline; one already passed waits 1 ms, so missed ticks follow 1 ms apart.
int wait_for(WaitableTimer* timer, int64_t deadline_ms) {
  int64_t now = 0;
  int rc = now_ms(&now);
  if (rc != 0) return rc;
  if (deadline_ms == now) return platform_thread_yield();
  // An absolute deadline keeps the time spent mixing from adding up as drift.
  if (deadline_ms > now) return waitable_timer_set_at(timer, (uint64_t)deadline_ms * 1000000u);
  uint64_t ns = 0;
  rc = monotonic_now_ns(&ns);
  if (rc != 0) return rc;
  // Each late period moves the deadline on by 10 ms while about 1 ms passes. Mixing time aside, a
  // lag of 35 ms is made up in about four periods.
  return waitable_timer_set_at(timer, ns + 1000000u);
}

void thread_main(void* argument) {
  AudioOutputThread* t = static_cast<AudioOutputThread*>(argument);
  MixThreadControl* c = t->control;
  t->identity.store(platform_thread_identity());
  int result = ZARN_OK;
  if (!x87_environment_init()) {
    // mix_thread_start spins until this is set, so it has to be stored even when the thread gives
    // up here.
    t->priority_reported.store(1);
    mix_thread_latch(c, ZARN_EINVAL);
    t->result = ZARN_EINVAL;
    t->finished.store(1);
    return;
  }
  uintptr_t audio_class = 0;
  bool in_class = platform_thread_audio_class_enter(&audio_class) == 0;  // a refusal only loses the class
  t->priority_error = platform_thread_raise_priority();
  t->priority_reported.store(1);
  WaitableTimer timer = {};
  result = waitable_timer_create(&timer);
  if (result == 0 && !t->stop_request.load()) {
    for (;;) {
      result = run_once(c);
      if (result != 0) break;
      result = wait_for(&timer, t->next_deadline_ms);
      if (result != 0) {
        mix_thread_latch(c, result);
        break;
      }
      t->next_deadline_ms += MIX_THREAD_PERIOD_MS;
      // Looked at once per period, after the wait, so a stop can take up to the rest of the period
      // to be seen.
      if (t->stop_request.load()) break;
    }
  } else if (result != 0) {
    mix_thread_latch(c, result);
  }
  waitable_timer_close(&timer);
  if (in_class) platform_thread_audio_class_leave(audio_class);
  // Covers ticks that were refused without latching; an error already latched is left as it is.
  if (result != 0) mix_thread_latch(c, result);
  t->result = result;
  // Stored last: once it is seen, the stopping thread reads the result, joins and frees the
  // record.
  t->finished.store(1);
}

}  // namespace

int mix_thread_start(AudioOutputThread** slot, MixThreadControl* c, int* priority_error) {
  if (priority_error) *priority_error = 0;
  if (!slot || *slot || !c || !c->engine || !c->core || !priority_error) return ZARN_EINVAL;
  AudioOutputThread* t = (AudioOutputThread*)calloc(1, sizeof(AudioOutputThread));
  if (!t) return ZARN_ENOMEM;
  t->control = c;
  int rc = now_ms(&t->next_deadline_ms);
  if (rc == 0) rc = sound_engine_lock(c->engine);
  if (rc != 0) {
    free(t);
    return rc;
  }
  if (c->running || c->mixing || c->error.load() != 0) {
    rc = ZARN_EBUSY;
  } else {
    // The core stays borrowed for as long as the thread exists; stop_finish gives it back after
    // the join.
    rc = sound_core_borrow(c->core);
    if (rc == 0) {
      t->borrow_held = 1;
      // Set under the lock, which the new thread's first tick also needs, so no tick runs before
      // this start has settled its state.
      c->running = 1;
      rc = platform_thread_start(&t->thread, thread_main, t);
      if (rc != 0) {
        sound_core_return(c->core);
        c->running = 0;
      }
    }
  }
  int unlocked = sound_engine_unlock(c->engine);
  if (rc != 0) {
    free(t);
    return rc;
  }
  *slot = t;
  // The thread raises itself before its first tick, which waits for this lock anyway.
  while (!t->priority_reported.load()) platform_thread_yield();
  *priority_error = t->priority_error;
  // An unlock error is returned although the thread is running and the slot is filled, so the
  // caller still has to stop it.
  return unlocked;
}

namespace {

// 36 on the mix thread itself, or while the engine lock is lent: the thread could not end.
int stop_refused(const AudioOutputThread* t) {
  return platform_thread_identity() == t->identity.load() || t->control->engine->lent ? ZARN_EDEADLK : ZARN_OK;
}

// The thread has finished: the join, the core's borrow back, and the record freed.
int stop_finish(AudioOutputThread** slot, int* result) {
  AudioOutputThread* t = *slot;
  MixThreadControl* c = t->control;
  // The join must come before the free, because the thread works on this record until it ends.
  if (!t->joined) {
    platform_thread_join(&t->thread);
    t->joined = 1;
  }
  // A lock error is only reported. The record is freed and the slot emptied either way, so the
  // stop must not be repeated.
  int rc = sound_engine_lock(c->engine);
  if (t->borrow_held) sound_core_return(c->core);
  t->borrow_held = 0;
  c->running = 0;
  if (rc == 0) rc = sound_engine_unlock(c->engine);
  *result = t->result;
  free(t);
  *slot = nullptr;
  return rc;
}

}  // namespace

int mix_thread_stop(AudioOutputThread** slot, int* result) {
  if (result) *result = 0;
  if (!slot || !*slot || !result) return ZARN_EINVAL;
  AudioOutputThread* t = *slot;
  int rc = stop_refused(t);
  if (rc != 0) return rc;
  t->stop_request.store(1);
  // The pause between polls is the system's own 1 ms, not the mix clock: it only paces
  // this wait.
  PlatformTimer pause = {};
  bool timed = platform_timer_create(&pause, 1) == 0 || platform_timer_create(&pause, 0) == 0;
  while (!t->finished.load()) {
    int error = 0;
    // The mix thread may be waiting for a call that only this thread can run. If draining fails,
    // the slot stays filled and the stop request stands, so the stop can be called again.
    if (!native_actor_drain_thread(&error)) {
      if (timed) platform_timer_close(&pause);
      return error != 0 ? error : ZARN_EIO;
    }
    int signaled = 0;
    // When the timer cannot pace the wait, the loop falls back to yielding and simply polls
    // faster.
    if (!timed || platform_timer_arm(&pause, 10000) != 0 || platform_timer_wait(&pause, 1, &signaled) != 0) {
      platform_thread_yield();
    }
  }
  if (timed) platform_timer_close(&pause);
  return stop_finish(slot, result);
}

int mix_thread_stop_step(AudioOutputThread** slot, int* result) {
  if (result) *result = 0;
  if (!slot || !*slot || !result) return ZARN_EINVAL;
  AudioOutputThread* t = *slot;
  int rc = stop_refused(t);
  if (rc != 0) return rc;
  t->stop_request.store(1);
  if (!t->finished.load()) {
    int error = 0;
    if (!native_actor_drain_thread(&error)) return error != 0 ? error : ZARN_EIO;
    // Checked again because the calls just run may have let the thread finish, which saves the
    // caller another round.
    if (!t->finished.load()) return ZARN_EBUSY;
  }
  return stop_finish(slot, result);
}
