// The course reset: one owned, resumable walk over everything a running course must put
// back before a run starts again. Each phase runs its sub-operation until it is done and
// then moves on; a busy neighbour keeps the phase, a failure is latched in the block and
// returned until the teardown gives back what the block holds.
#include <string.h>

#include "game/loop/course_reset.h"
#include "game/loop/course_reset_internal.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/race_session.h"
#include "game/loop/sim_staging_internal.h"
#include "game/loop/sim_step.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"

using course_reset::reset_ops;
using race_flow::flow;

namespace {

enum : uint32_t {
  HUD_RESET_COMMAND = 7,
  SOUND_COMMAND_KIND = 0,
  BUCKET_RESET = 1,
  BUCKET_RETIRE_LAST = 8,
};

GameplayCourseResetBlock& block(GameplayContext* ctx) { return ctx->course_reset; }
// The block's own address is the owner key given to the neighbours. It differs from the caller's
// owner, and the steps that start work and the teardown that ends it must pass the same key.
const void* block_owner(GameplayContext* ctx) { return &ctx->course_reset; }

const GameActorsOps* actors(const GameplayContext* ctx) {
  const GameNeighbours* n = game_module_neighbours(ctx->module);
  // Falls back twice, once for a module with no neighbour table and once for a table with no actor
  // operations, so callers use the result without a null test.
  if (n == nullptr) n = game_neighbours_unbuilt();
  return n->actors != nullptr ? n->actors : game_actors_unbuilt();
}

ActorRegistry* registry(GameplayContext* ctx) {
  const SimNeighbours* n = sim_detail::ops_of(&ctx->session);
  return n->world->registry(n->world->context, ctx);
}

// Both codes mean that the call should be made again. take and plain turn either into ZARN_EBUSY,
// so the phase code above them has one wait code to deal with.
bool busy_code(int rc) { return rc == ZARN_EBUSY || rc == ZARN_EAGAIN; }

// Folds a sub-operation's answer into the block: 16 keeps the phase, a failure is latched
// and returned, *done says whether the sub-operation is over.
int take(GameplayCourseResetBlock& b, int rc, const StepResult& r, bool* done) {
  *done = false;
  if (busy_code(rc)) return ZARN_EBUSY;
  // A secondary error alone does not stop the phase. It is noted, the walk goes on, and run_to
  // later uses it to decide whether the reset was clean.
  if (rc == 0 && r.error == 0 && r.error2 != 0) gameplay_latch(&b.error, &b.result.error2, 0, r.error2);
  int error = rc != 0 ? rc : r.error;
  // rc outranks r.error. A return of 0 with *done still false is also possible: the sub-operation
  // made progress but is not over, and run_phase keeps the phase.
  if (error != 0) {
    gameplay_latch(&b.error, &b.result.error2, error, r.error2);
    return error;
  }
  *done = r.done != 0;
  return 0;
}

// A plain call: 16 keeps the phase, anything else but 0 is latched.
int plain(GameplayCourseResetBlock& b, int rc) {
  if (busy_code(rc)) return ZARN_EBUSY;
  if (rc != 0) gameplay_latch(&b.error, &b.result.error2, rc, 0);
  return rc;
}

// Category 4 gets no cue in either mode. With the stage check, only events 8 to 13 or categories 2
// and 3 pass: category 1 with event 7 gets the cue unchecked but not checked.
bool event_wants_cue(const GameModule* m, bool stage_checked) {
  if (m->category == 4) return false;
  if (!stage_checked) return true;
  return (m->event >= 8 && m->event <= 13) || m->category == 2 || m->category == 3;
}

// Queues the end-of-event command once; notes a ring that turned busy with the push.
int queue_end_command(GameplayContext* ctx, bool stage_checked) {
  GameplayCourseResetBlock& b = block(ctx);
  const CourseResetOps* o = reset_ops(ctx);
  if (!event_wants_cue(ctx->module, stage_checked)) return 0;
  CourseResetSoundWords w = {};
  int rc = o->sound_words(o->context, b.sound, &w);
  if (rc != 0) return plain(b, rc);
  if (stage_checked) {
    int32_t stage = 0, saved = 0;
    rc = event_mode_stage_get(ctx->module->event_mode, &stage, &saved);
    if (rc != 0) return plain(b, rc);
    // Too few cues for the current stage ends the phase without a command. A counter of 2 against
    // stage 3 returns 0, and the walk moves on.
    if (w.cue_counter < stage) return 0;
  }
  if (w.ring_busy != 0) return ZARN_EBUSY;
  int32_t found = 0;
  // Looks for a command of this kind before pushing, so a phase that is run again, or the later
  // sound pass, does not queue a second one while the first still waits.
  rc = o->sound_queue_find(o->context, b.sound, SOUND_COMMAND_KIND, &found);
  if (rc != 0) return plain(b, rc);
  if (found != 0) return 0;
  rc = o->sound_queue_push(o->context, b.sound, SOUND_COMMAND_KIND, 0, -1);
  if (rc != 0) return plain(b, rc);
  rc = o->sound_words(o->context, b.sound, &w);
  // The note tells the teardown to cancel the command. A failed re-read is dropped because the
  // push itself has succeeded; the note is then simply not set.
  if (rc == 0 && w.ring_busy != 0) b.queue_noted = 1;
  return 0;
}

int quiesce_step(GameplayContext* ctx, bool* done) {
  GameplayCourseResetBlock& b = block(ctx);
  int32_t in_progress = 0;
  StepResult r = {};
  int rc = sound_race_quiesce(reset_ops(ctx), b.sound, &ctx->session, block_owner(ctx), &in_progress, &r);
  // Recorded before the result is judged, so that even a failing call leaves the teardown knowing
  // whether there is a quiesce to finish.
  b.quiesce_owned = in_progress != 0 ? 1u : 0u;
  return take(b, rc, r, done);
}

int simulation_stop(GameplayContext* ctx, bool* done) {
  GameplayCourseResetBlock& b = block(ctx);
  SimStepBlock& sim = ctx->sim;
  *done = true;
  // With no simulation active, stopping or starting, the phase is over at once. *done is already
  // true here; on the error returns below it stays so, but run_phase also tests rc.
  if (sim.active == 0 && sim.stop == 0 && sim.start_phase == 0) return 0;
  // The world's stepping is closed before the simulation is stopped, and only while no stop is
  // under way, so a resumed stop goes straight to sim_step_stop.
  if (sim.stop == 0) {
    CourseResetWorldWords w = {};
    const CourseResetOps* o = reset_ops(ctx);
    int rc = o->world_words(o->context, ctx, &w);
    if (rc != 0) return plain(b, rc);
    if (w.sim_linked != 0) {
      // A start in phase 1, a running step or a half-finished tick must end first. The phase waits
      // and does not close the stepping in the middle of one.
      if (sim.start_phase == 1 || sim.running != 0 || sim.tick_half != 0) return ZARN_EBUSY;
      const SimNeighbours* n = sim_detail::ops_of(&ctx->session);
      StepResult closed = {};
      rc = n->world->stepping_close(n->world->context, registry(ctx), &ctx->sim, &closed);
      if (busy_code(rc)) return ZARN_EBUSY;
      // The close is expected to finish in a single call. Success without done is therefore a
      // protocol error and not a reason to wait.
      if (rc == 0 && closed.done == 0) rc = ZARN_EPROTO;
      if (rc != 0) return plain(b, rc);
    }
  }
  StepResult r = {};
  int rc = sim_step_stop(ctx, &r);
  return take(b, rc, r, done);
}

// The actor bucket operation of phases 2..4 (and of the teardown that finishes one).
int bucket_step(GameplayContext* ctx, uint32_t phase, bool* done) {
  GameplayCourseResetBlock& b = block(ctx);
  const GameActorsOps* a = actors(ctx);
  StepResult r = {};
  int rc;
  if (phase == 2) {
    b.bucket = BUCKET_RESET;
    rc = a->actor_registry_bucket_settle(a->context, registry(ctx), BUCKET_RESET, block_owner(ctx), &r);
  } else {
    // The bucket is kept in the block because the teardown has to finish the operation on the same
    // one: BUCKET_RESET in phases 2 and 3, BUCKET_RETIRE_LAST in phase 4.
    b.bucket = phase == 3 ? BUCKET_RESET : BUCKET_RETIRE_LAST;
    rc = a->actor_registry_bucket_retire_all(a->context, registry(ctx), b.bucket, &r);
  }
  b.bucket_open = 1;
  rc = take(b, rc, r, done);
  // Closed when the operation is over or has failed for good. While it is busy or unfinished the
  // flag stays up, which lets phase 2 pass its registry test and tells the teardown there is work
  // to finish.
  if (*done || (rc != 0 && rc != ZARN_EBUSY)) b.bucket_open = 0;
  return rc;
}

int view_words(GameplayContext* ctx, uint32_t* count) {
  const GameplayNeighbourOps* g = race_flow::gops(ctx);
  uint32_t capacity = 0;
  *count = 0;
  int rc = g->view_count(g->context, ctx, count, &capacity);
  if (rc != 0) return rc;
  // Refuses a count above GAMEPLAY_MAX_VIEWS or above the stated capacity, so view loops do not
  // index past what the neighbour says it holds.
  return (*count > GAMEPLAY_MAX_VIEWS || capacity < *count) ? ZARN_ENODATA : 0;
}

int slots_step(GameplayContext* ctx, uint32_t phase) {
  GameplayCourseResetBlock& b = block(ctx);
  const RaceFlowOps* f = flow(ctx);
  const CourseResetOps* o = reset_ops(ctx);
  int rc = 0;
  // Phase 11 borrows the host and phase 12 gives it back, so the borrow spans both. The test on
  // b.host keeps a resumed call from borrowing twice.
  if (phase == 11 && b.host == nullptr && b.index == 0) {
    rc = gameplay_host_borrow(ctx, &b.host, ZARN_EBUSY, true);
    if (rc != 0) return plain(b, rc);
  }
  // Phase 11 runs slots 0 and 1, phase 12 releases slots 2 and 3. In phase 12 an index of 1 means
  // slot 3, which is bit value 8 in slot_mask.
  uint32_t first = phase == 11 ? 0 : 2;
  for (; b.index < 2; ++b.index) {
    uint32_t slot = first + b.index;
    int32_t held = 0;
    StepResult r = {};
    rc = phase == 11 ? f->slot_run(f->context, b.host, slot, block_owner(ctx), &held, &r)
                     : o->slot_release(o->context, b.host, slot, block_owner(ctx), &held, &r);
    // The mask is updated before the result is judged, so a slot that is still held after a wait
    // or a failure stays on record for the teardown.
    if (held != 0) b.slot_mask |= 1u << slot;
    else b.slot_mask &= ~(1u << slot);
    bool done = false;
    rc = take(b, rc, r, &done);
    if (rc != 0) return rc;
  }
  b.index = 0;
  if (phase == 12) {
    rc = gameplay_host_return(ctx, &b.host);
    if (rc != 0) return plain(b, rc);
  }
  return 0;
}

int views_step(GameplayContext* ctx, uint32_t phase) {
  GameplayCourseResetBlock& b = block(ctx);
  const CourseResetOps* o = reset_ops(ctx);
  uint32_t count = 0;
  int rc = view_words(ctx, &count);
  if (rc != 0) return plain(b, rc);
  // The index lives in the block, so a busy view is tried again on the next call and the views
  // before it are not reset twice. Each view gets the tick noted in phase 7, however many calls
  // the walk takes.
  for (; b.index < count; ++b.index) {
    if (phase == 8) {
      rc = o->camera_view_reset(o->context, ctx, b.index, b.tick);
    } else {
      int32_t restored = 0;
      rc = o->camera_shot_reset(o->context, ctx, b.index, b.tick, &restored);
      // The bit survives only when the shot was restored but its reset did not succeed. For view 2
      // that leaves bit value 4, and the teardown then releases that shot.
      if (restored != 0) b.held_views |= 1u << b.index;
      if (rc == 0) b.held_views &= ~(1u << b.index);
    }
    rc = plain(b, rc);
    if (rc != 0) return rc;
  }
  b.index = 0;
  return 0;
}

int scene_step(GameplayContext* ctx, uint32_t which) {
  void* present = which == COURSE_RESET_CROWD2D ? ctx->crowd2d
                  : which == COURSE_RESET_CROWD3D ? ctx->crowd3d
                                                  : ctx->effect_groups;
  // A missing object is a latched failure, not a scene to skip. All three must exist for the reset
  // to get past phases 15 to 17.
  if (present == nullptr) return plain(block(ctx), ZARN_ENODATA);
  const CourseResetOps* o = reset_ops(ctx);
  return plain(block(ctx), o->scene_reset(o->context, ctx, which));
}

int script_step(GameplayContext* ctx, uint32_t kind, bool* done) {
  GameplayCourseResetBlock& b = block(ctx);
  const CourseResetOps* o = reset_ops(ctx);
  StepResult r = {};
  b.script_step_open = 1;
  int rc = take(b, o->course_script_step(o->context, ctx, kind, block_owner(ctx), &r), r, done);
  // Cleared only when the step is done. Unlike bucket_open, the flag also stays up after a
  // failure, so the teardown still cancels the script step.
  if (*done) b.script_step_open = 0;
  return rc;
}

// One phase; *advance when it is over and the next may run.
int run_phase(GameplayContext* ctx, bool* advance) {
  GameplayCourseResetBlock& b = block(ctx);
  const RaceFlowOps* f = flow(ctx);
  const CourseResetOps* o = reset_ops(ctx);
  GameModule* m = ctx->module;
  *advance = true;
  // Starts true so that plain calls and skipped phases move on when rc is 0. The step functions
  // overwrite it while their work is unfinished.
  bool done = true;
  int rc = 0;
  switch (b.phase) {
    case 0: {
      CourseResetWorldWords w = {};
      rc = o->world_words(o->context, ctx, &w);
      if (rc != 0) return plain(b, rc);
      if (w.script_busy != 0) {
        // Nothing has been started yet, so the whole block is dropped, owner and guard included,
        // and another owner may try. An owned rewind must keep the block, or nobody could cancel
        // it.
        if (b.rewind_owned == 0) memset(&b, 0, sizeof(b));
        return ZARN_EBUSY;
      }
      if (w.world_db_busy != 0) return ZARN_EBUSY;
      int32_t owned = 0;
      StepResult r = {};
      rc = o->replay_rewind(o->context, ctx, block_owner(ctx), &owned, &r);
      b.rewind_owned = owned != 0 ? 1u : 0u;
      rc = take(b, rc, r, &done);
      break;
    }
    case 1: rc = script_step(ctx, COURSE_SCRIPT_STEP_REWIND, &done); break;
    case 2: {
      CourseResetWorldWords w = {};
      rc = o->world_words(o->context, ctx, &w);
      if (rc != 0) return plain(b, rc);
      if (w.registry_ours == 0) return plain(b, ZARN_ENODATA);
      // A busy registry blocks the phase only if the work is not the block's own. Without the
      // bucket_open test, a settle begun in an earlier call would wait for itself.
      if (w.registry_busy != 0 && b.bucket_open == 0) return ZARN_EBUSY;
      rc = bucket_step(ctx, 2, &done);
      break;
    }
    case 3:
    case 4: rc = bucket_step(ctx, b.phase, &done); break;
    case 5:
      rc = simulation_stop(ctx, &done);
      // The session goes back to prerace only after the simulation has fully stopped, not while
      // the stop is still waiting.
      if (rc == 0 && done) race_session_phase_set(&ctx->session, RACE_PHASE_PRERACE);
      break;
    case 6: {
      StepResult r = {};
      // Raised before the call so that a wait leaves a mark for the teardown, which then calls
      // world_db_finish. Completion or a hard failure lowers it again.
      b.world_open = 1;
      rc = take(b, o->world_db_reset(o->context, ctx, block_owner(ctx), &r), r, &done);
      if (done || (rc != 0 && rc != ZARN_EBUSY)) b.world_open = 0;
      break;
    }
    case 7: {
      uint32_t count = 0;
      rc = view_words(ctx, &count);
      if (rc != 0) return plain(b, rc);
      b.tick = race_session_tick_get(&ctx->session);
      break;
    }
    case 8:
    case 14: rc = views_step(ctx, b.phase); break;
    case 9: rc = plain(b, o->sound_world_silence_loops(o->context, ctx)); break;
    case 10: rc = plain(b, f->replay_restart(f->context, ctx, ctx->session.human_count)); break;
    case 11:
    case 12: rc = slots_step(ctx, b.phase); break;
    case 13: rc = plain(b, o->course_cameras_reset(o->context, ctx)); break;
    case 15: rc = scene_step(ctx, COURSE_RESET_CROWD2D); break;
    case 16: rc = scene_step(ctx, COURSE_RESET_CROWD3D); break;
    case 17: rc = scene_step(ctx, COURSE_RESET_EFFECT_GROUPS); break;
    case 18: rc = plain(b, race_flow::screen_command(ctx, name_hash("hud"), HUD_RESET_COMMAND)); break;
    case 19: rc = script_step(ctx, COURSE_SCRIPT_STEP_RESTART, &done); break;
    case 20:
      rc = plain(b, f->replay_control_close(f->context, ctx));
      // Once the replay control is closed there is no rewind left to cancel, so the teardown must
      // no longer try.
      if (rc == 0) b.rewind_owned = 0;
      break;
    case 21:
      rc = f->section_require(f->context, ctx, 0);
      // Any hard failure of the section becomes ZARN_ENODATA. Busy codes pass unchanged so that
      // plain can turn them into a wait.
      if (rc != 0 && !busy_code(rc)) rc = ZARN_ENODATA;
      rc = plain(b, rc);
      break;
    case 22:
      // Applies to category 4 with one human. In other cases rc is 0 and done is still true, so
      // the phase passes without a call.
      if (m->category == 4 && ctx->session.human_count == 1) rc = script_step(ctx, COURSE_SCRIPT_SINGLE_PLAYER, &done);
      break;
    case 23: rc = script_step(ctx, COURSE_SCRIPT_RUN_FOR, &done); break;
    case 24: rc = script_step(ctx, COURSE_SCRIPT_END_FOR, &done); break;
    case 25:
    case 29:
      // Phases 25 to 28 and 29 to 32 run the same sequence: borrow, quiesce, queue, return. They
      // differ in the queue step, where 27 checks the stage and 31 does not.
      if (b.sound == nullptr) rc = plain(b, f->sound_borrow_requests(f->context, ctx, &b.sound));
      break;
    case 26:
    case 30: rc = quiesce_step(ctx, &done); break;
    case 27:
    case 31: rc = queue_end_command(ctx, b.phase == 27); break;
    case 28:
    case 32:
      rc = plain(b, f->sound_return_requests(f->context, b.sound));
      // The pointer is dropped only after the return succeeded. While it is set, the block still
      // counts as a holder, and the teardown or a repeat of this phase gives it back.
      if (rc == 0) b.sound = nullptr;
      break;
    default: return ZARN_ENOTSUP;
  }
  if (rc != 0 || !done) {
    *advance = false;
    return rc;
  }
  // The view loops and the slot loops share this index, so it has to be 0 when either begins. A
  // left-over 1 would make the next loop skip its first entry.
  if (b.phase == 5 || b.phase == 8 || b.phase == 14) b.index = 0;
  b.phase += 1;
  return 0;
}

void report(const GameplayCourseResetBlock& b, StepResult* out, uint32_t end = COURSE_RESET_DONE) {
  // Done needs both the end phase and no latched error. The end is a parameter because the sound
  // pass stops at a later phase than the reset itself.
  out->done = (b.phase >= end && b.error == 0) ? 1u : 0u;
  out->error = b.error;
  out->error2 = b.result.error2;
  out->clean = b.clean;
}

// The gates every call passes after the owner rule; the guard is set on success.
int enter(GameplayContext* ctx, const void* owner, int32_t* in_progress, StepResult* out) {
  *in_progress = 0;
  step_result_clear(out);
  GameplayCourseResetBlock& b = block(ctx);
  // The owner rule comes first: a different owner is turned away with *in_progress 0, so it learns
  // that nothing of its own is running.
  if (b.owner != nullptr && b.owner != owner) return ZARN_EBUSY;
  if (b.owner != nullptr) *in_progress = 1;
  // The guard is up while a phase runs. A nested call from inside one gets the last stored result
  // and ZARN_EBUSY and does not enter the phases again.
  if (b.guard != 0) {
    *out = b.result;
    return ZARN_EBUSY;
  }
  if (ctx->closing[0] != 0 || ctx->teardown[GAMEPLAY_SLOT_COURSE_RESET].active != 0) return ZARN_EBUSY;
  GameModule* m = ctx->module;
  if (m == nullptr || m->links == nullptr || m->links->services.game_data == nullptr ||
      ctx->session.initialised == 0 || ctx->course == nullptr) {
    return ZARN_ENODATA;
  }
  const CourseResetOps* o = reset_ops(ctx);
  CourseResetWorldWords w = {};
  int rc = o->world_words(o->context, ctx, &w);
  if (rc != 0) return rc;
  if (w.script_instance == 0) return ZARN_ENODATA;
  // A latched error is answered before the owner and the guard are touched. Calling again
  // therefore repeats the same code and runs no phase.
  if (b.error != 0) {
    report(b, out);
    return b.error;
  }
  b.owner = owner;
  b.clean = 0;
  // Whoever gets 0 from here has to lower the guard again. run_to does so, and
  // gameplay_course_reset does it by itself when there is nothing to run.
  b.guard = 1;
  return 0;
}

// Runs phases from the current one up to (not including) end.
int run_to(GameplayContext* ctx, uint32_t end, int32_t* in_progress, StepResult* out) {
  GameplayCourseResetBlock& b = block(ctx);
  int rc = 0;
  bool advance = true;
  while (b.phase < end && advance) {
    rc = run_phase(ctx, &advance);
    // rc must be tested as well as advance, because the early returns in run_phase leave advance
    // true.
    if (rc != 0) break;
  }
  if (b.owner == nullptr) {
    // Phase 0 found the course script busy and let go of an empty block.
    *in_progress = 0;
    return rc;
  }
  b.guard = 0;
  if (rc == 0 && b.phase >= end) b.clean = (b.error == 0 && b.result.error2 == 0) ? 1u : 0u;
  report(b, out, end);
  // Kept for nested callers. report has put the latched error2 into out, so this copy does not
  // lose it.
  b.result = *out;
  *in_progress = 1;
  return rc;
}

}  // namespace

// Call again with the same owner until out->done is set. The block stays owned after that, until
// the finish call, a completed sound pass or a teardown clears it.
int gameplay_course_reset(GameplayContext* ctx, const void* owner, int32_t* in_progress, StepResult* out) {
  if (in_progress != nullptr) *in_progress = 0;
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || owner == nullptr || in_progress == nullptr || out == nullptr) return ZARN_EINVAL;
  int rc = enter(ctx, owner, in_progress, out);
  if (rc != 0) return rc;
  if (block(ctx).phase >= COURSE_RESET_DONE) {
    // Done already, or in the sound-only pass of the same owner.
    block(ctx).guard = 0;
    report(block(ctx), out);
    *in_progress = 1;
    return 0;
  }
  return run_to(ctx, COURSE_RESET_DONE, in_progress, out);
}

int gameplay_course_reset_self(GameplayContext* ctx) {
  int32_t in_progress = 0;
  StepResult r = {};
  // The context serves as its own owner, the same key that gameplay_course_reset_teardown_self
  // passes, so the two work as a pair.
  int rc = gameplay_course_reset(ctx, ctx, &in_progress, &r);
  return r.done != 0 ? r.error : rc;
}

int gameplay_course_reset_sound(GameplayContext* ctx, const void* owner, int32_t* in_progress, StepResult* out) {
  if (in_progress != nullptr) *in_progress = 0;
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || owner == nullptr || in_progress == nullptr || out == nullptr) return ZARN_EINVAL;
  GameplayCourseResetBlock& b = block(ctx);
  // The pass follows a finished reset of the same owner, or starts on an idle block.
  if (b.owner != nullptr && b.owner == owner && b.phase < COURSE_RESET_DONE) return ZARN_EBUSY;
  int rc = enter(ctx, owner, in_progress, out);
  if (rc != 0) return rc;
  // On an idle block this skips the whole reset and leaves just the sound phases. After a finished
  // reset the phase is already there.
  if (b.phase < COURSE_RESET_DONE) b.phase = COURSE_RESET_DONE;
  rc = run_to(ctx, COURSE_RESET_SOUND_END, in_progress, out);
  if (rc == 0 && b.phase >= COURSE_RESET_SOUND_END) {
    // The result is copied out first because the memset wipes it with the rest. Clearing the block
    // also ends the ownership, so a completed sound pass needs no finish call.
    StepResult r = b.result;
    memset(&b, 0, sizeof(b));
    r.done = 1;
    *out = r;
    *in_progress = 0;
  }
  return rc;
}

int gameplay_course_reset_finish(GameplayContext* ctx, const void* owner) {
  if (ctx == nullptr || owner == nullptr) return ZARN_EINVAL;
  GameplayCourseResetBlock& b = block(ctx);
  bool held = b.host != nullptr || b.sound != nullptr || b.slot_mask != 0 || b.held_views != 0;
  bool flagged = b.script_step_open != 0 || b.bucket_open != 0 || b.world_open != 0 || b.quiesce_owned != 0 ||
                 b.rewind_owned != 0 || b.guard != 0;
  // The phase must be exactly COURSE_RESET_DONE, so a sound pass under way is refused. So is a
  // block that still holds something or has a latched error; those go through the teardown.
  if (b.owner != owner || b.phase != COURSE_RESET_DONE || b.error != 0 || held || flagged) return ZARN_EBUSY;
  memset(&b, 0, sizeof(b));
  return 0;
}

namespace {

// Teardown step 1: the sub-operations left open.
bool teardown_open_work(GameplayContext* ctx, GameplayTeardownSlot* slot) {
  GameplayCourseResetBlock& b = block(ctx);
  const CourseResetOps* o = reset_ops(ctx);
  StepResult r = {};
  int rc = 0;
  if (b.phase == 5 && (ctx->sim.active != 0 || ctx->sim.stop != 0)) {
    rc = sim_step_stop(ctx, &r);
    if (!race_flow::slot_take(slot, rc, r)) return false;
  }
  if (b.rewind_owned != 0) {
    rc = o->replay_rewind_cancel(o->context, ctx, block_owner(ctx));
    if (!race_flow::slot_take(slot, rc, StepResult{1, 0, 0, 0})) return false;
    b.rewind_owned = 0;
  }
  if (b.bucket_open != 0) {
    const GameActorsOps* a = actors(ctx);
    r = {};
    // The phase picks the operation to finish, as phase 2 settles and 3 and 4 retire. The bucket
    // comes from the block, since phases 3 and 4 use different ones.
    rc = b.phase == 2 ? a->actor_registry_bucket_settle(a->context, registry(ctx), b.bucket, block_owner(ctx), &r)
                      : a->actor_registry_bucket_retire_all(a->context, registry(ctx), b.bucket, &r);
    if (!race_flow::slot_take(slot, rc, r)) return false;
    b.bucket_open = 0;
  }
  if (b.world_open != 0) {
    r = {};
    rc = o->world_db_finish(o->context, ctx, block_owner(ctx), &r);
    if (!race_flow::slot_take(slot, rc, r)) return false;
    b.world_open = 0;
  }
  const RaceFlowOps* f = flow(ctx);
  for (uint32_t v = 0; v < 32 && b.held_views != 0; ++v) {
    if ((b.held_views & (1u << v)) == 0) continue;
    r = {};
    // The mask has 32 bits but there may be fewer views. A bit beyond the limit is reported as
    // ZARN_EINVAL without passing its number to the camera call.
    rc = v >= GAMEPLAY_MAX_VIEWS ? ZARN_EINVAL : f->camera_shot_release(f->context, ctx, v, &r);
    if (!race_flow::slot_take(slot, rc, r)) return false;
    b.held_views &= ~(1u << v);
  }
  return true;
}

// Teardown step 2: slots 0 and 1 are continued to their end, 2 and 3 released.
bool teardown_slots(GameplayContext* ctx, GameplayTeardownSlot* slot) {
  GameplayCourseResetBlock& b = block(ctx);
  const RaceFlowOps* f = flow(ctx);
  const CourseResetOps* o = reset_ops(ctx);
  for (uint32_t s = 0; s < 4 && b.slot_mask != 0; ++s) {
    if ((b.slot_mask & (1u << s)) == 0) continue;
    StepResult r = {};
    int32_t held = 0;
    // Slots 0 and 1 were started with slot_run and must run to their end, while the work on 2 and
    // 3 was a release and is simply repeated.
    int rc = s < 2 ? f->slot_continue(f->context, b.host, s, block_owner(ctx), &r)
                   : o->slot_release(o->context, b.host, s, block_owner(ctx), &held, &r);
    if (!race_flow::slot_take(slot, rc, r)) return false;
    b.slot_mask &= ~(1u << s);
  }
  // The host goes back last, because the slot calls above still need it.
  if (b.host != nullptr) {
    int rc = gameplay_host_return(ctx, &b.host);
    if (!race_flow::slot_take(slot, rc, StepResult{1, 0, 0, 0})) return false;
    b.host = nullptr;
  }
  return true;
}

// Teardown step 3: the sound system's borrow and what the block started on it.
bool teardown_sound(GameplayContext* ctx, GameplayTeardownSlot* slot) {
  GameplayCourseResetBlock& b = block(ctx);
  const CourseResetOps* o = reset_ops(ctx);
  if (b.queue_noted != 0 && b.sound == nullptr) {
    // The borrow went back with phase 28; the command pushed before it is still the block's.
    AudioServices* sound = ctx->module->links != nullptr ? ctx->module->links->sound_system : nullptr;
    int rc = sound != nullptr ? o->sound_queue_cancel(o->context, sound) : ZARN_ENODATA;
    if (!race_flow::slot_take(slot, rc, StepResult{1, 0, 0, 0})) return false;
    b.queue_noted = 0;
  }
  if (b.sound == nullptr) return true;
  // The quiesce and the queued command both need the borrowed sound system, so they are settled
  // before the borrow is returned.
  if (b.quiesce_owned != 0) {
    StepResult r = {};
    int rc = sound_race_quiesce_finish(o, b.sound, block_owner(ctx), &r);
    if (!race_flow::slot_take(slot, rc, r)) return false;
    b.quiesce_owned = 0;
  }
  if (b.queue_noted != 0) {
    int rc = o->sound_queue_cancel(o->context, b.sound);
    if (!race_flow::slot_take(slot, rc, StepResult{1, 0, 0, 0})) return false;
    b.queue_noted = 0;
  }
  const RaceFlowOps* f = flow(ctx);
  int rc = f->sound_return_requests(f->context, b.sound);
  if (!race_flow::slot_take(slot, rc, StepResult{1, 0, 0, 0})) return false;
  b.sound = nullptr;
  return true;
}

}  // namespace

int gameplay_course_reset_teardown(GameplayContext* ctx, const void* owner, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  GameplayCourseResetBlock& b = block(ctx);
  GameplayTeardownSlot* slot = &ctx->teardown[GAMEPLAY_SLOT_COURSE_RESET];
  // A caller that does not own the block gets done and clean and changes nothing. Once the
  // teardown slot is active this test no longer applies, so a teardown already begun can be
  // continued.
  if (slot->active == 0 && (b.owner == nullptr || b.owner != owner)) {
    out->done = 1;
    out->clean = 1;
    return 0;
  }
  if (b.guard != 0) {
    *out = b.result;
    return ZARN_EBUSY;
  }
  slot = race_flow::slot_begin(ctx, GAMEPLAY_SLOT_COURSE_RESET, b.error);
  // The step reached is kept in the slot, so a call after ZARN_EBUSY goes on from there and does
  // not repeat finished steps.
  if (slot->phase == 0) {
    if (!teardown_open_work(ctx, slot)) return ZARN_EBUSY;
    slot->phase = 1;
  }
  if (slot->phase == 1) {
    if (!teardown_slots(ctx, slot)) return ZARN_EBUSY;
    slot->phase = 2;
  }
  if (slot->phase == 2) {
    if (!teardown_sound(ctx, slot)) return ZARN_EBUSY;
    slot->phase = 3;
  }
  // This has no step number of its own. If the cancel has to wait, script_step_open stays set and
  // the next call comes straight back here.
  if (b.script_step_open != 0) {
    const CourseResetOps* o = reset_ops(ctx);
    int rc = o->course_script_cancel(o->context, ctx, block_owner(ctx));
    if (!race_flow::slot_take(slot, rc, StepResult{1, 0, 0, 0})) return ZARN_EBUSY;
  }
  // Clears the owner and the latched error too, which is what lets a new reset start after a
  // failed one.
  memset(&b, 0, sizeof(b));
  race_flow::slot_finish(slot, out);
  return 0;
}

int gameplay_course_reset_teardown_self(GameplayContext* ctx, StepResult* out) {
  return gameplay_course_reset_teardown(ctx, ctx, out);
}

int gameplay_course_reset_held(const GameplayContext* ctx) {
  if (ctx == nullptr) return 0;
  // A teardown in progress counts as held even when the block has no owner.
  return (ctx->course_reset.owner != nullptr || ctx->teardown[GAMEPLAY_SLOT_COURSE_RESET].active != 0) ? 1 : 0;
}

int gameplay_course_reset_teardown_held(GameplayContext* ctx, StepResult* out) {
  if (ctx == nullptr) {
    if (out != nullptr) step_result_clear(out);
    return ZARN_EINVAL;
  }
  // Acts for whoever owns the block. With no owner the context fills the argument, and unless a
  // teardown is active the call then reports done and clean.
  const void* owner = ctx->course_reset.owner != nullptr ? ctx->course_reset.owner : ctx;
  return gameplay_course_reset_teardown(ctx, owner, out);
}
