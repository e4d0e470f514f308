// The race sound quiesce: one owned operation of the sound system that takes the race's
// sounds down in a fixed order while it holds a borrow of the session, so the session
// cannot be released under the rider voices it stops.
#include <string.h>

#include "game/loop/course_reset.h"
#include "game/loop/course_reset_internal.h"
#include "game/loop/game_module.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

float g_sound_duck_ramp_seconds = 0.5f;

namespace {

enum : uint32_t { DUCK_RELEASE = 3 };
constexpr float kDuckLevel = 1.0f;
constexpr float kLoopFade = 0.75f;

// The 22/1/16 gates every call of an owner passes.
int sound_gates(const CourseResetOps* o, AudioServices* sound, CourseResetSoundWords* w) {
  int rc = o->sound_words(o->context, sound, w);
  if (rc != 0) return rc;
  if (w->engine_linked == 0 || w->owner_linked == 0) return ZARN_EINVAL;
  if (w->owner_thread == 0) return ZARN_EPERM;
  return 0;
}

// The players unload and the roster release keep their records active from first to last call, so
// a quiesce cannot start halfway through either.
bool session_has_rider_ops(const RaceSession* s) {
  for (uint32_t i = 0; i < RACE_OP_COUNT; ++i) {
    if (s->operations.ops[i].active != 0) return true;
  }
  return false;
}

// clean speaks of errors only: an unfinished operation without errors is clean but not done.
void report(const RaceSoundQuiesce& q, StepResult* out, bool done) {
  out->done = done ? 1u : 0u;
  out->error = q.error;
  out->error2 = q.error2;
  out->clean = (q.error == 0 && q.error2 == 0) ? 1u : 0u;
}

// Gives the session borrow back and clears the operation.
void end_operation(RaceSoundQuiesce* q) {
  // The test for 0 keeps the unsigned count from wrapping. The memset also puts step back to 0,
  // which means that no operation exists.
  if (q->session != nullptr && q->session->borrows != 0) q->session->borrows -= 1;
  memset(q, 0, sizeof(*q));
}

// Every check comes before the first write, so a refused start leaves both the borrow count and
// the record as they were. Each rider must name this session as its own.
int start(const CourseResetOps* o, const CourseResetSoundWords& w, RaceSoundQuiesce* q, RaceSession* s,
          const void* owner) {
  if (s->rider_count < 0 || s->rider_count > (int32_t)RACE_QUIESCE_MAX_RIDERS) return ZARN_ERANGE;
  if (session_has_rider_ops(s) || w.rider_queue_busy != 0) return ZARN_EBUSY;
  for (int32_t i = 0; i < s->rider_count; ++i) {
    if (s->riders[i] == nullptr) return ZARN_ENODATA;
    RaceSession* of = nullptr;
    uint32_t ids[RACE_QUIESCE_LOOP_VOICES] = {};
    int rc = o->rider_loop_voices(o->context, s->riders[i], &of, ids);
    if (rc != 0) return rc;
    if (of != s) return ZARN_ENODATA;
  }
  if (s->borrows == UINT32_MAX) return ZARN_EOVERFLOW;
  s->borrows += 1;
  memset(q, 0, sizeof(*q));
  q->session = s;
  q->owner = owner;
  // The count is fixed here, and the voice walk uses it instead of the session's current one.
  q->rider_count = (uint32_t)s->rider_count;
  q->step = 1;
  return 0;
}

// Step 5: every rider's two loop voices, resumable at the rider and voice it stopped at.
int stop_loop_voices(const CourseResetOps* o, AudioServices* sound, RaceSoundQuiesce* q) {
  // voice goes back to 0 only when the walk moves to the next rider, so a resumed call continues
  // at the voice where it stopped.
  for (; q->rider < q->rider_count; ++q->rider, q->voice = 0) {
    Rider* rider = q->session->riders[q->rider];
    if (rider == nullptr) return ZARN_ENODATA;
    for (; q->voice < RACE_QUIESCE_LOOP_VOICES; ++q->voice) {
      RaceSession* of = nullptr;
      uint32_t ids[RACE_QUIESCE_LOOP_VOICES] = {};
      int rc = o->rider_loop_voices(o->context, rider, &of, ids);
      if (rc != 0) return rc;
      if (ids[q->voice] == 0) continue;
      rc = o->sound_slot_stop_by_id(o->context, sound, ids[q->voice], kLoopFade);
      if (rc != 0) return rc;
      // Forgotten only after the stop succeeded; otherwise the id would be lost and the retry
      // would skip a voice that still plays.
      rc = o->rider_loop_voice_forget(o->context, rider, q->voice);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

// Runs one step per call and advances only on success. With an empty rider queue and no failures a
// whole run takes eight calls: seven for the work and one to finish.
int run_step(const CourseResetOps* o, AudioServices* sound, RaceSoundQuiesce* q, bool* finished) {
  int rc = 0;
  switch (q->step) {
    case 1: rc = o->sound_cue_clear(o->context, sound, RACE_SOUND_CUE_RECORD); break;
    case 2: rc = o->sound_loop_stop(o->context, sound); break;
    case 3: rc = o->sound_mix_duck(o->context, sound, DUCK_RELEASE, g_sound_duck_ramp_seconds, kDuckLevel); break;
    case 4: rc = o->sound_cue_clear(o->context, sound, RACE_SOUND_CUE_OBJECT); break;
    case 5: rc = stop_loop_voices(o, sound, q); break;
    case 6: rc = o->sound_cue_clear(o->context, sound, RACE_SOUND_PENDING_CUE); break;
    case 7: {
      CourseResetSoundWords w = {};
      rc = o->sound_words(o->context, sound, &w);
      if (rc == 0 && w.rider_queue_entries != 0) {
        // Flushed until empty; each call comes back with what is left.
        rc = o->rider_queue_flush(o->context, sound);
        // Returns without advancing, so the next call reads the queue again and step 7 ends only
        // when it is seen empty.
        if (rc == 0) return 0;
      }
      break;
    }
    case 8:
      *finished = true;
      return 0;
    default: return ZARN_ENOTSUP;
  }
  if (rc == 0) q->step += 1;
  return rc;
}

}  // namespace

namespace course_reset {

// A table passed in wins, then the one from the session's context, then the unbuilt fallback.
const CourseResetOps* ops_or(const CourseResetOps* ops, const RaceSession* session) {
  if (ops != nullptr) return ops;
  if (session != nullptr && session->context != nullptr) return reset_ops(session->context);
  return course_reset_ops_unbuilt();
}

}  // namespace course_reset

// Call repeatedly with the same owner until it returns 0 with in_progress 0. The first call that
// passes the gates takes the session borrow and already runs step 1.
int sound_race_quiesce(const CourseResetOps* ops, AudioServices* sound, RaceSession* session, const void* owner,
                       int32_t* in_progress, StepResult* out) {
  if (in_progress != nullptr) *in_progress = 0;
  if (out != nullptr) step_result_clear(out);
  if (in_progress == nullptr || out == nullptr || sound == nullptr) return ZARN_EINVAL;
  const CourseResetOps* o = course_reset::ops_or(ops, session);
  RaceSoundQuiesce* q = nullptr;
  int rc = o->sound_quiesce_record(o->context, sound, &q);
  if (rc != 0) return rc;
  if (q == nullptr) return ZARN_ENODATA;
  if (q->step != 0 && q->owner != owner) return ZARN_EBUSY;
  if (q->step != 0) {
    *in_progress = 1;
    // Reported before the remaining gates, so a call they refuse still tells the caller that its
    // operation is open and which errors it holds.
    report(*q, out, false);
  }
  if (session == nullptr) return ZARN_EINVAL;
  CourseResetSoundWords w = {};
  rc = sound_gates(o, sound, &w);
  if (rc != 0) return rc;
  // running is set only around run_step, so a call made from inside a step is turned away here.
  if (w.busy != 0 || w.slot_elsewhere != 0 || q->running != 0) return ZARN_EBUSY;
  GameplayContext* g = session->context;
  if (session->initialised == 0 || g == nullptr || g->module == nullptr || g->module->links == nullptr ||
      g->module->links->sound_system != sound) {
    return ZARN_ENODATA;
  }
  if (q->step == 0) {
    rc = start(o, w, q, session, owner);
    if (rc != 0) return rc;
    *in_progress = 1;
  }
  q->running = 1;
  bool finished = false;
  rc = run_step(o, sound, q, &finished);
  q->running = 0;
  // The retry codes are not recorded as errors; the same step simply runs again on the next call.
  if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) {
    report(*q, out, false);
    return rc;
  }
  if (rc != 0) {
    // A real failure is recorded but leaves the operation and its borrow in place. The next call
    // repeats the step, and if that works the final result still carries the error and is not
    // clean.
    gameplay_latch(&q->error, &q->error2, rc, 0);
    report(*q, out, false);
    return rc;
  }
  if (finished) {
    // Built before end_operation, which wipes the errors it is made from.
    StepResult r = {};
    report(*q, &r, true);
    end_operation(q);
    *out = r;
    *in_progress = 0;
    return 0;
  }
  report(*q, out, false);
  return 0;
}

namespace {

// Closes the operation at the step it has reached, without running the steps after it. It returns
// 0 even if errors were recorded; those are in out.
int finish_for(const CourseResetOps* o, AudioServices* sound, const void* owner, bool any_owner, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (out == nullptr || sound == nullptr) return ZARN_EINVAL;
  if (o == nullptr) o = course_reset_ops_unbuilt();
  CourseResetSoundWords w = {};
  int rc = sound_gates(o, sound, &w);
  if (rc != 0) return rc;
  RaceSoundQuiesce* q = nullptr;
  rc = o->sound_quiesce_record(o->context, sound, &q);
  if (rc != 0) return rc;
  // With no operation open there is nothing to close, which counts as done and clean.
  if (q == nullptr || q->step == 0) {
    out->done = 1;
    out->clean = 1;
    return 0;
  }
  if (!any_owner && q->owner != owner) return ZARN_EBUSY;
  if (q->running != 0) return ZARN_EBUSY;
  // The words are read again after the flush because the test below would otherwise see the old
  // queue count.
  if (q->step == 7 && w.rider_queue_entries != 0) {
    rc = o->rider_queue_flush(o->context, sound);
    if (rc != 0) return rc;
    rc = o->sound_words(o->context, sound, &w);
    if (rc != 0) return rc;
  }
  // With work left the operation stays open and keeps its session borrow.
  if (w.work_pending != 0 || w.rider_queue_entries != 0) return ZARN_EINVAL;
  report(*q, out, true);
  end_operation(q);
  return 0;
}

}  // namespace

int sound_race_quiesce_finish(const CourseResetOps* ops, AudioServices* sound, const void* owner, StepResult* out) {
  return finish_for(ops, sound, owner, false, out);
}

// Skips the owner test, so it can close an operation that any owner started.
int sound_race_quiesce_finish_self(const CourseResetOps* ops, AudioServices* sound, StepResult* out) {
  return finish_for(ops, sound, nullptr, true, out);
}
