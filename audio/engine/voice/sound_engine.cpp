/*
 * Creates and destroys the sound engine, starts its output, and runs its lock, which can be lent
 * to an actor's thread for one call. The lock is a recursive mutex plus an owner and a depth that
 * mirror it, so a thread can ask whether it holds the lock. While lent is set, other threads wait
 * in sound_engine_lock until sound_engine_call_on_actor takes the lock back and wakes them.
 * Freeing the records and destroying the engine are refused while a pass is under way or a record
 * is in use.
 */
#include "audio/engine/voice/sound_engine.h"

#include <stdlib.h>

#include "audio/engine/voice/sound_memory.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/cond.h"
#include "host/runtime/monotonic.h"

// The values wrap at 16 bits: 0xE000 is 0x10000 - 0x2000, so the two stereo entries are opposites.
const uint16_t SOUND_PAN_STEREO_DEFAULTS[2] = {0xE000, 0x2000};
const uint16_t SOUND_PAN_SIX_DEFAULTS[6] = {0xE000, 0x0000, 0x2000, 0xA000, 0x6000, 0x0000};
const uint16_t SOUND_PAN_SPEAKERS_5[5] = {0x0000, 0x2000, 0x6000, 0xA000, 0xE000};

namespace {

// A lend that cannot give the lock back, or take it again, leaves no consistent state to
// return to: the process ends, as the native actor does on its own mutex failures.
[[noreturn]] void lend_abort(int code) {
  zarn_log("sound engine lock synchronization failed: %d", code);
  abort();
}

void lend_take(SoundEngine* engine) {
  int rc = recursive_lock_take(&engine->lock_mutex);
  if (rc != 0) lend_abort(rc);
}

void lend_drop(SoundEngine* engine) {
  int rc = recursive_lock_drop(&engine->lock_mutex);
  if (rc != 0) lend_abort(rc);
}

int any_record_used(const SoundEngine* engine) {
  // The array is null after sound_engine_release_voice_records, which counts as nothing in use.
  if (!engine->records) return 0;
  for (uint64_t i = 0; i < engine->record_count; ++i) {
    if (engine->records[i].kind != SOUND_RECORD_FREE) return 1;
  }
  return 0;
}

int between_steps(const SoundEngine* engine) {
  return engine->render_pass != 0 || engine->voice_mix_pass != 0;
}

// now + 1 ms, the nanoseconds carried into the seconds.
int one_ms_from_now(MonotonicTime* out) {
  MonotonicTime now;
  int rc = monotonic_now(&now);
  if (rc != 0) return rc;
  // With now at 999500000 ns the sum is 1000500000, which gives one more second and 500000 ns.
  uint64_t ns = (uint64_t)now.nanoseconds + 1000000u;
  out->seconds = now.seconds + (int64_t)(ns / 1000000000u);
  out->nanoseconds = (uint32_t)(ns % 1000000000u);
  return ZARN_OK;
}

}  // namespace

int sound_engine_create(SoundEngine** slot) {
  // The slot must hold null, so that a live engine is not overwritten and lost.
  if (!slot || *slot) return ZARN_EINVAL;
  SoundEngine* engine = (SoundEngine*)sound_memory_zeroed(sizeof(SoundEngine));
  if (!engine) return ZARN_ENOMEM;
  int rc = recursive_lock_init(&engine->lock_mutex);
  if (rc != 0) {
    sound_memory_release(engine);
    return rc;
  }
  rc = cond_create(&engine->lock_cond);
  if (rc != 0) {
    recursive_lock_destroy(&engine->lock_mutex);
    sound_memory_release(engine);
    return rc;
  }
  engine->records = (SoundEngineVoiceRecord*)sound_memory_zeroed(sizeof(SoundEngineVoiceRecord) * SOUND_ENGINE_RECORDS);
  if (!engine->records) {
    // Each failure undoes exactly the steps that succeeded before it, in reverse order.
    cond_destroy(&engine->lock_cond);
    recursive_lock_destroy(&engine->lock_mutex);
    sound_memory_release(engine);
    return ZARN_ENOMEM;
  }
  engine->owner.store(0, std::memory_order_relaxed);
  engine->depth.store(0, std::memory_order_relaxed);
  engine->record_count = SOUND_ENGINE_RECORDS;
  engine->range_sizes[0] = SOUND_ENGINE_INSTANCE_RANGE;
  engine->range_sizes[1] = SOUND_ENGINE_MIDDLE_RANGE;
  engine->range_sizes[2] = SOUND_ENGINE_STREAM_RANGE;
  engine->caps_a = SOUND_ENGINE_CAPS_A;
  engine->caps_b = SOUND_ENGINE_CAPS_B;
  engine->output_rate = SOUND_ENGINE_RATE;
  engine->steal_bias = SOUND_ENGINE_STEAL_BIAS;
  engine->master_volume = SOUND_ENGINE_MASTER_VOLUME;
  *slot = engine;
  return ZARN_OK;
}

int sound_engine_start_output(SoundEngine* engine) {
  if (!engine) return ZARN_EINVAL;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  if (!engine->records || engine->output_started) {
    sound_engine_unlock(engine);
    return ZARN_EINVAL;
  }
  engine->speaker_mode = SOUND_ENGINE_SPEAKER_MODE;
  SoundPanBlock* block = &engine->pan_block;
  for (int i = 0; i < 2; ++i) block->stereo_angles[i] = SOUND_PAN_STEREO_DEFAULTS[i];
  for (int i = 0; i < 6; ++i) block->six_angles[i] = SOUND_PAN_SIX_DEFAULTS[i];
  for (int i = 0; i < 5; ++i) block->speakers[i] = SOUND_PAN_SPEAKERS_5[i];
  if (between_steps(engine) || any_record_used(engine)) {
    sound_engine_unlock(engine);
    return ZARN_EBUSY;
  }
  // output_started is still 0 if this build fails, so the start can be tried again.
  rc = speaker_pan_table_build(block->gains, block->speakers);
  if (rc != 0) {
    sound_engine_unlock(engine);
    return rc;
  }
  // The table lies inside the engine's own pan_block and needs no release of its own.
  engine->pan_table = block->gains;
  engine->panned_speakers = SPEAKER_PAN_SPEAKERS;
  engine->output_started = 1;
  return sound_engine_unlock(engine);
}

int sound_engine_lock(SoundEngine* engine) {
  if (!engine) return ZARN_EINVAL;
  int rc = recursive_lock_take(&engine->lock_mutex);
  if (rc != 0) return rc;
  // Tested again after every wake-up, since another lend may have begun before this thread got the
  // mutex back.
  while (engine->lent) {
    NativeActor* actor = engine->lent_actor;
    // Code running inside the lent call may take the lock, though lent is still set; waiting here
    // would block the very call that ends the lend.
    if (engine->in_call && native_actor_is_owner(actor) && native_actor_in_call(actor)) break;  // the lent call
    if (native_actor_is_owner(actor)) {
      // The lent call may be among this thread's pending calls: run them, then look again.
      rc = recursive_lock_drop(&engine->lock_mutex);
      if (rc != 0) return rc;
      int drain_error = 0;
      int drained = native_actor_drain_calls(actor, &drain_error);
      rc = recursive_lock_take(&engine->lock_mutex);
      if (rc != 0) return rc;
      if (!drained) {
        recursive_lock_drop(&engine->lock_mutex);
        return drain_error != 0 ? drain_error : ZARN_EIO;
      }
      if (!engine->lent) break;
      // The lent call may be queued just after the drain, and only this thread can run it. The
      // wait is therefore cut to 1 ms and the loop drains again; a timeout is no error.
      MonotonicTime deadline;
      rc = one_ms_from_now(&deadline);
      if (rc == 0) rc = recursive_lock_wait(&engine->lock_mutex, &engine->lock_cond, &deadline);
      if (rc == 0 || rc == ZARN_ETIMEDOUT) continue;
      recursive_lock_drop(&engine->lock_mutex);
      return rc;
    }
    // Threads other than the actor's have nothing to run, so they sleep until the broadcast at the
    // end of the lend.
    rc = recursive_lock_wait(&engine->lock_mutex, &engine->lock_cond, nullptr);
    if (rc != 0) {
      recursive_lock_drop(&engine->lock_mutex);
      return rc;
    }
  }
  uintptr_t self = platform_thread_identity();
  int32_t depth = engine->depth.load(std::memory_order_relaxed);
  if (depth != 0 && engine->owner.load(std::memory_order_relaxed) != self) {
    recursive_lock_drop(&engine->lock_mutex);
    return ZARN_EDEADLK;
  }
  // The owner is written only at the first level; nested takes by the same thread just raise the
  // depth.
  if (depth == 0) engine->owner.store(self, std::memory_order_relaxed);
  // Adding 1 to -1 would give 0, which reads as not held.
  if (depth == -1) {
    recursive_lock_drop(&engine->lock_mutex);
    return ZARN_EOVERFLOW;
  }
  engine->depth.store((int32_t)((uint32_t)depth + 1u), std::memory_order_relaxed);
  return ZARN_OK;
}

int sound_engine_lock_held(const SoundEngine* engine) {
  if (!engine) return 0;
  // Both tests are needed: unlocking leaves the last owner in place, so its identity alone proves
  // nothing at depth 0.
  return engine->depth.load(std::memory_order_relaxed) != 0 &&
                 engine->owner.load(std::memory_order_relaxed) == platform_thread_identity()
             ? 1
             : 0;
}

int sound_engine_unlock(SoundEngine* engine) {
  if (!sound_engine_lock_held(engine)) return ZARN_EPERM;
  int32_t depth = engine->depth.load(std::memory_order_relaxed);
  // Lowered while the mutex is still held, as the next thread may read the depth as soon as it is
  // dropped.
  engine->depth.store((int32_t)((uint32_t)depth - 1u), std::memory_order_relaxed);
  return recursive_lock_drop(&engine->lock_mutex);
}

void sound_engine_lent_call(void* lent_call) {
  SoundEngineLentCall* call = (SoundEngineLentCall*)lent_call;
  SoundEngine* engine = call->engine;
  lend_take(engine);
  engine->in_call = 1;
  lend_drop(engine);
  // The wrapper does not hold the mutex here. lent keeps other threads waiting, and in_call lets
  // fn take the lock itself.
  call->fn(call->arg);
  lend_take(engine);
  engine->in_call = 0;
  lend_drop(engine);
}

// The caller must hold the lock, and holds it at the same depth afterwards. A return of 0 does not
// prove that fn did not run: a failed broadcast or hold release after the call gives 0 as well.
int sound_engine_call_on_actor(SoundEngine* engine, NativeActor* actor, NativeActorFn fn, void* arg, int* out_error) {
  if (!engine || !actor || !fn || !out_error) return 0;
  *out_error = 0;
  if (!sound_engine_lock_held(engine)) {
    *out_error = ZARN_EPERM;
    return 0;
  }
  int on_owner = native_actor_is_owner(actor);
  // There is one set of lend fields, so a second lend cannot start during the first. The actor's
  // own thread needs no lend and may go on.
  if (!on_owner && engine->lent) {
    *out_error = ZARN_EBUSY;
    return 0;
  }
  NativeActorHold hold = {};
  int rc = native_actor_hold(actor, &hold);
  if (rc != 0) {
    *out_error = rc;
    return 0;
  }
  int call_error = 0;
  int ran;
  // On the actor's thread the call runs with the lock still held at its present depth.
  if (on_owner) {
    ran = native_actor_call_held(&hold, fn, arg, &call_error);
  } else {
    // Lend: give back every level, let the actor's thread run the call under the lock,
    // then take the same levels again.
    uintptr_t self = platform_thread_identity();
    int32_t depth = engine->depth.load(std::memory_order_relaxed);
    engine->lent = 1;
    engine->lent_actor = actor;
    // Set to 0 before the drops so that the actor's thread finds the lock free and can become its
    // owner. A depth of 3 means three drops here and three takes after the call.
    engine->depth.store(0, std::memory_order_relaxed);
    for (int32_t i = 0; i < depth; ++i) lend_drop(engine);
    SoundEngineLentCall call = {engine, fn, arg};
    ran = native_actor_call_held(&hold, sound_engine_lent_call, &call, &call_error);
    for (int32_t i = 0; i < depth; ++i) lend_take(engine);
    engine->owner.store(self, std::memory_order_relaxed);
    engine->depth.store(depth, std::memory_order_relaxed);
    // lent is cleared only once all levels are back and owner and depth are restored, so a waiter
    // that wakes earlier goes back to waiting.
    engine->lent = 0;
    engine->lent_actor = nullptr;
    // The first error is the one reported; the later steps still run but do not replace it.
    if (!ran) *out_error = call_error != 0 ? call_error : ZARN_EIO;
    rc = platform_cond_broadcast(&engine->lock_cond);
    if (rc != 0 && *out_error == 0) *out_error = rc;
    int released = native_actor_release(&hold);
    if (released != 0 && *out_error == 0) *out_error = released;
    return ran && rc == 0 && released == 0 ? 1 : 0;
  }
  if (!ran) *out_error = call_error != 0 ? call_error : ZARN_EIO;
  rc = native_actor_release(&hold);
  if (rc != 0 && *out_error == 0) *out_error = rc;
  return ran && rc == 0 ? 1 : 0;
}

int sound_engine_release_voice_records(SoundEngine* engine) {
  if (!engine) return ZARN_EBUSY;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  if (engine->instance_table || between_steps(engine) || any_record_used(engine)) {
    sound_engine_unlock(engine);
    return ZARN_EBUSY;
  }
  sound_memory_release(engine->records);
  // Null records and a count of 0 keep any_record_used working, so the engine can still be
  // destroyed afterwards.
  engine->records = nullptr;
  engine->record_count = 0;
  for (int i = 0; i < 3; ++i) engine->range_sizes[i] = 0;
  return sound_engine_unlock(engine);
}

int sound_engine_destroy(SoundEngine** holder) {
  if (!holder || !*holder) return ZARN_EINVAL;
  SoundEngine* engine = *holder;
  // These fields are read without taking the lock, so the caller must make sure that no other
  // thread still uses the engine.
  if (between_steps(engine) || engine->instance_table || engine->lent ||
      engine->depth.load(std::memory_order_relaxed) != 0 || any_record_used(engine)) {
    return ZARN_EBUSY;
  }
  // Past the checks the teardown always finishes: both destroy calls run, the memory is released
  // and the holder is cleared, even when an error is returned. The condition's error comes before
  // the mutex's.
  int rc = cond_destroy(&engine->lock_cond);
  int mutex_rc = recursive_lock_destroy(&engine->lock_mutex);
  if (rc == 0) rc = mutex_rc;
  sound_memory_release(engine->records);
  sound_memory_release(engine);
  *holder = nullptr;
  return rc;
}
