/*
 * Runs one gameplay tick as a resumable chain of numbered stages, and beside it the streaming
 * pass, the stops of both and a few small notifications. game_tick checks admission, then has
 * run_stage do one stage after another and stores the next number in ctx->tick only after a
 * success, so an excused wait resumes at the same stage on the next call. An unexcused error is
 * latched in first_error and answered again until game_tick_stop wipes the tick. Stage 0 borrows
 * the script host and the sound side, and stage 23 returns both; a stop returns whatever is still
 * out. The streaming pass keeps its own phase, cursor and first error in the same way.
 */
#include "game/loop/game_tick.h"

#include <stdio.h>
#include <string.h>

#include <atomic>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "game/loop/sim_step.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/trace_writer.h"
#include "host/services/host_context.h"

namespace {

// Indexed by stage number, which is not the running order: 4 leads to 25 and 27 before 5, and 21
// leads to 26 and 22 before 24 and 23. Two names occur twice because buckets 5 and 3 each have a
// stage on the full path (9, 15) and one on the short path (11, 20).
const char* const kStageNames[GAME_TICK_STAGES] = {
    "admission",       "input_gate",     "state_scheduler", "state_bucket_merge", "Replay",
    "simulation_gate", "input_consume",  "course_input",    "effects_1",          "effects_5",
    "effects_6",       "effects_5",      "spatial_effects", "PlayerManager",      "effects_2",
    "effects_3",       "WScript",        "Crowd2D",         "Crowd3D",            "effect_groups",
    "effects_3",       "effects_4",      "cameras",         "world_audio_and_loans",
    "frame_counter",   "Script_gate",    "camera_gate",     "Script",
};

// Bits of the module's flag word that leave work out. Some reach further than one stage: bit 0
// drops the replay step and also sends stage 5 down the short path, bit 1 drops the spatial stage
// 12 together with bucket 1, and bit 2 holds for both bucket 3 stages.
enum : uint32_t {
  FLAG_NO_REPLAY_STEP = 1u << 0,
  FLAG_NO_EFFECTS_1 = 1u << 1,
  FLAG_NO_EFFECTS_3 = 1u << 2,
  FLAG_SKIP_SCRIPT_GATE = 1u << 3,
  FLAG_NO_EFFECTS_2 = 1u << 4,
};

// Shared by all threads, unlike the profile below, so the report quota is one for the whole
// process.
std::atomic<uint32_t> g_scheduler_reports{0};

// The profile of the running tick, per thread.
struct TickProfile {
  // -1 is the value before the first read and after a thread reset.
  int switch_cache = -1;
  // Points into the stack frame of game_tick_profiled while its tick runs; null turns the stage
  // timing off.
  uint64_t* timing = nullptr;
  uint64_t last_print = 0;
  // Tells whether last_print holds a real time. Without it a clock reading under one second would
  // hold back the first line.
  bool printed = false;
};
thread_local TickProfile t_profile;

// The codes after which the same step may be tried again; the error latches let them pass
// unrecorded.
bool transient(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// A context without neighbours gets the unbuilt table, so callers use the result without a null
// test.
const GameplayNeighbourOps* ops(const GameplayContext* ctx) {
  return (ctx->neighbours ? ctx->neighbours : gameplay_neighbours_unbuilt())->ops;
}

int32_t replay_state(const GameplayContext* ctx) {
  return ctx->replay_manager ? static_cast<int32_t>(*ctx->replay_manager) : -1;
}

// Leaves all words 0 when the neighbour fails, even if it had filled some of them: no flags, not
// in an event, not retiring.
void module_words(GameplayContext* ctx, GameplayModuleWords* w) {
  memset(w, 0, sizeof(*w));
  const GameplayNeighbourOps* o = ops(ctx);
  if (o->module_words(o->context, ctx, w) != 0) memset(w, 0, sizeof(*w));
}

// Wipes the stage, cursor, first error, stop progress and both loan pointers at once. A loan still
// out would be forgotten here, which is why stage 23 returns both before calling it.
void tick_zero(GameplayContext* ctx) { memset(&ctx->tick, 0, sizeof(ctx->tick)); }

// Writes up to three records to stderr. The transport ones appear only in an event with state 14
// current, and the course line also needs a streaming object whose words can be read.
void print_failure(GameplayContext* ctx, int error) {
  const GameplayNeighbourOps* o = ops(ctx);
  GameplayModuleWords w;
  module_words(ctx, &w);
  if (w.in_event != 0 && ctx->current == 14) {
    const GameplayTransportBlock& t = ctx->transport;
    fprintf(stderr,
            "TRANSPORT_FAILURE error=%d argument=%d target=%d phase=%u entry=%u update=%u select=%u ready=%d "
            "stack=%d queue=%u transition=%u pending=%u operation_error=%d cleanup_error=%d preload_owned=%d "
            "preload_started=%d\n",
            error, t.argument, t.target, t.phase, t.entry, t.update, t.select, t.ready, t.stack, t.queue,
            t.transition, t.transition_pending, t.operation_error, t.cleanup_error, t.preload_owned,
            t.preload_started);
    int32_t s[9] = {};
    if (ctx->streaming != nullptr && o->course_streaming_words(o->context, ctx, s) == 0) {
      fprintf(stderr,
              "TRANSPORT_COURSE loading=%u caller=%d active_pass=%d budget_pending=%d release_pending=%d "
              "completion_stage=%d select_phase=%d selected_course=%d index=%d\n",
              static_cast<uint32_t>(s[0]), s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
    }
  }
  // 0/0 in the record can mean the first position, a session that is not initialised, or a
  // position that could not be read.
  uint32_t player_stage = 0, player_index = 0;
  if (ctx->session.initialised != 0 && o->player_frame_position(o->context, ctx, &player_stage, &player_index) != 0) {
    player_stage = player_index = 0;
  }
  fprintf(stderr,
          "native gameplay simulation failed: owner=%s error=%d stage=%u view=%u state=%d pending=%d replay=%d "
          "flags=%u player_stage=%u player_index=%u\n",
          game_tick_stage_name(ctx->tick.stage), error, ctx->tick.stage, ctx->tick.cursor,
          static_cast<int32_t>(ctx->current), static_cast<int32_t>(ctx->pending), replay_state(ctx), w.flags,
          player_stage, player_index);
}

// Latches the first failure and prints its record once.
int tick_fail(GameplayContext* ctx, int error) {
  // The first error wins: a later one is neither stored nor printed, and the caller gets the first
  // back.
  if (ctx->tick.first_error != 0) return ctx->tick.first_error;
  ctx->tick.first_error = error;
  print_failure(ctx, error);
  return error;
}

void scheduler_report(GameplayContext* ctx, int error) {
  if (g_scheduler_reports.fetch_add(1) >= GAME_TICK_SCHEDULER_REPORTS) {
    // Puts the counter back to the limit after each refused report, so it cannot climb until it
    // wraps to 0 and opens the quota again.
    g_scheduler_reports.store(GAME_TICK_SCHEDULER_REPORTS);
    return;
  }
  GameplayModuleWords w;
  module_words(ctx, &w);
  uint32_t course_state = ctx->course_phase ? ctx->course_phase->state : 0;
  uint32_t course_counter = ctx->course_phase ? ctx->course_phase->counter : 0;
  fprintf(stderr,
          "STATE2_SCHEDULER_FAILURE error=%d current=%d pending=%d pending_arg=%d entry=%u phase=%u/%d course=%d/%u "
          "timed=%u mode=%d category=%d session=%d event=%d replay=%d flags=%u two_active=%u two_stage=%u "
          "one_stage=%u\n",
          error, static_cast<int32_t>(ctx->current), static_cast<int32_t>(ctx->pending),
          static_cast<int32_t>(ctx->pending_arg), ctx->entry, ctx->course_phase_active,
          static_cast<int32_t>(ctx->course_phase_request), static_cast<int32_t>(course_state), course_counter,
          ctx->sim.active, static_cast<int32_t>(ctx->mode), w.category, w.session, w.event, replay_state(ctx),
          w.flags, ctx->pre_event.two_active, ctx->pre_event.two_stage, ctx->one_stage);
}

// The race flow still in progress: a busy scheduler is then excused.
bool race_flow_busy(const GameplayContext* ctx) {
  return ctx->entry != 0 || ctx->start_lights.running != 0 || ctx->start_gate.running != 0 ||
         ctx->results.active != 0 || ctx->results.replay_entered != 0 || ctx->transport.active != 0 ||
         ctx->switch_phase != 0 || ctx->select_phase != 0;
}

// Steps one effect bucket by the module's step length; if that length cannot be had, the bucket is
// not touched.
int bucket_pass(GameplayContext* ctx, uint32_t bucket) {
  const GameplayNeighbourOps* o = ops(ctx);
  float seconds = 0.0f;
  int rc = game_module_step_seconds_get(ctx->module, &seconds);
  if (rc != 0) return rc;
  // start_gate_effects was set while state 3 was current, so with state 4 current now the trace
  // catches just the tick in which the scheduler moved from 3 to 4.
  bool traced = bucket == 1 && ctx->tick.start_gate_effects != 0 && ctx->current == 4 && trace_switch_enabled();
  uint32_t basic = 0, stepped = 0;
  uint64_t world_steps = 0;
  // Read before the update, so the trace line shows the counts the pass started from beside the
  // error it ended with.
  if (traced && o->start_gate_counts(o->context, ctx, &basic, &stepped, &world_steps) != 0) {
    basic = stepped = 0;
    world_steps = 0;
  }
  rc = o->effects_update(o->context, ctx, bucket, seconds);
  if (traced) {
    trace_write_line("NATIVE_START_GATE_EFFECTS tick=%u world=%llu basic=%u stepped=%u error=%d\n",
                     race_session_tick_get(&ctx->session), static_cast<unsigned long long>(world_steps), basic,
                     stepped, rc);
  }
  return rc;
}

// Under the module mutex: the script host, when the module still lends the context's.
int script_loan_take(GameplayContext* ctx, const GameplayModuleWords* w) {
  // The comparison and the borrow happen under one hold of the mutex, so m->script_host cannot be
  // swapped between them by code that takes the same mutex. A host other than the context's own
  // counts as none.
  GameModule* m = ctx->module;
  if (platform_mutex_lock(&m->mutex) != 0) return ZARN_EIO;
  int rc = 0;
  if (w->retiring != 0) {
    rc = ZARN_EBUSY;
  } else if (m->script_host == nullptr || m->script_host != ctx->script_host) {
    rc = ZARN_ENODATA;
  } else {
    const GameplayNeighbourOps* o = ops(ctx);
    rc = o->script_borrow(o->context, m->script_host);
    // Stored only after a successful borrow, so a non-null pointer means there is a loan to
    // return.
    if (rc == 0) ctx->tick.script_loan = m->script_host;
  }
  platform_mutex_unlock(&m->mutex);
  return rc;
}

int script_loan_return(GameplayContext* ctx) {
  GameModule* m = ctx->module;
  if (platform_mutex_lock(&m->mutex) != 0) return ZARN_EIO;
  // Stays the answer when nothing is lent or when the module's host is no longer the one that was
  // borrowed.
  int rc = ZARN_EINVAL;
  if (ctx->tick.script_loan != nullptr && m->script_host == ctx->tick.script_loan) {
    const GameplayNeighbourOps* o = ops(ctx);
    rc = o->script_return(o->context, ctx->tick.script_loan);
    // On a failed return the pointer stays, so the loan remains known and the return can be
    // repeated.
    if (rc == 0) ctx->tick.script_loan = nullptr;
  }
  platform_mutex_unlock(&m->mutex);
  return rc;
}

int sound_loan_return(GameplayContext* ctx) {
  // A return without a loan is an error here, so the callers test the pointer first.
  if (ctx->tick.sound_loan == nullptr) return ZARN_EINVAL;
  const GameplayNeighbourOps* o = ops(ctx);
  int rc = o->sound_return(o->context, ctx->tick.sound_loan);
  if (rc == 0) ctx->tick.sound_loan = nullptr;
  return rc;
}

// The order counts: the pointers are tested before they are followed, then the owner thread, then
// the parts a tick needs, and the busy states last. Its answers reach the caller without passing
// through tick_fail, so a refused tick prints and latches nothing.
int admission(GameplayContext* ctx) {
  if (ctx->initialised == 0 || ctx->module == nullptr || ctx->module->host == nullptr) return ZARN_EINVAL;
  if (!host_context_is_owner(ctx->module->host)) return ZARN_EPERM;
  if (ctx->module->links == nullptr || ctx->world_holder_link == nullptr || ctx->course == nullptr ||
      ctx->session.initialised == 0 || ctx->replay_manager == nullptr || ctx->view_set == nullptr ||
      ctx->script_host == nullptr) {
    return ZARN_ENODATA;
  }
  // Only the context the module currently names may tick; another one that is complete in itself
  // is still refused.
  if (ctx->module->gameplay_context != ctx) return ZARN_EINVAL;
  if (ctx->transition_busy != 0 || ctx->overlay_closing != 0 || ctx->busy_word != 0) return ZARN_EBUSY;
  if (gameplay_async_busy(ctx)) return ZARN_EBUSY;
  return 0;
}

// The per-view stages; 34 for more than two views or more than the set holds.
int views_count(GameplayContext* ctx, uint32_t* count) {
  const GameplayNeighbourOps* o = ops(ctx);
  uint32_t capacity = 0;
  *count = 0;
  int rc = o->view_count(o->context, ctx, count, &capacity);
  if (rc != 0) return rc;
  // The second test matters when the set has less room than the fixed limit: a count of 2 with a
  // capacity of 1 is refused.
  if (*count > GAMEPLAY_MAX_VIEWS || *count > capacity) return ZARN_ERANGE;
  return 0;
}

// One stage; *next is the stage after it. A return of 11 or 16 with *excused set waits
// without failing.
int run_stage(GameplayContext* ctx, uint32_t stage, uint32_t* next, bool* excused, int32_t* completed) {
  // *next counts only when 0 is returned. After an excused wait the whole stage runs again from
  // its top, so progress that must survive sits in ctx->tick, such as the view cursor and the
  // loans.
  const GameplayNeighbourOps* o = ops(ctx);
  GameTickState* t = &ctx->tick;
  GameplayModuleWords w;
  // Fetched anew for each stage, so a flag changed by one stage already holds for the next.
  module_words(ctx, &w);
  *excused = false;
  int rc = 0;
  switch (stage) {
    case 0: {
      // Remembered at the start because the scheduler in stage 2 may leave state 3; stage 3 and
      // the trace in bucket_pass need to know where the tick began.
      t->start_gate_effects = (w.in_event != 0 && ctx->current == 3) ? 1 : 0;
      if (t->script_loan == nullptr) {
        // A busy answer is not excused here: a module that is retiring ends the tick with a
        // latched 16 instead of a wait.
        rc = script_loan_take(ctx, &w);
        if (rc != 0) return rc;
      }
      if (t->sound_loan == nullptr) {
        rc = o->sound_borrow(o->context, ctx, &t->sound_loan);
        if (rc != 0) {
          // The neighbour may have written the slot before it failed; clearing it keeps a later
          // stop from returning something never borrowed.
          t->sound_loan = nullptr;
          return rc;
        }
      }
      *next = 1;
      return 0;
    }
    case 1: {
      int32_t run = 0;
      rc = gameplay_input_gate(ctx, &run);
      // ENOTSUP is let through and run decides alone. It starts at 0, which leads to stage 5 and
      // so past the scheduler, the replay step and the script host.
      if (rc != 0 && rc != ZARN_ENOTSUP) return rc;
      *next = run != 0 ? 2 : 5;
      return 0;
    }
    case 2: {
      *next = 3;
      // With state 14 pending behind state 4, step mode active and replay state 0, the scheduler
      // is left out of this tick and the change stays pending. Stages 3 and 4 still follow.
      bool skip = ctx->current == 4 && ctx->pending == 14 && ctx->sim.active != 0 && ctx->sim.release_pending == 0 &&
                  replay_state(ctx) == 0 && (w.flags & FLAG_NO_REPLAY_STEP) == 0;
      if (skip) return 0;
      ctx->sim.in_scheduler = 1;
      rc = sim_step_schedule(ctx);
      // Cleared before the result is looked at, so that the early return for a wait cannot leave
      // the mark set.
      ctx->sim.in_scheduler = 0;
      // A scheduler that asked to wait is waited for.
      if (transient(rc)) {
        *excused = true;
        return rc;
      }
      // A wait from the state step is held to a stricter rule than one from the schedule above: it
      // is reported like a failure, within the quota, and excused only while the race flow has
      // something running. Otherwise its 11 or 16 is latched. A resumed stage calls
      // sim_step_schedule again first.
      if (rc == 0) rc = gameplay_state_step(ctx);
      if (rc != 0) {
        scheduler_report(ctx, rc);
        *excused = transient(rc) && race_flow_busy(ctx);
      }
      return rc;
    }
    case 3:
      *next = 4;
      return t->start_gate_effects != 0 ? o->effects_merge(o->context, ctx, 1) : 0;
    case 4:
      *next = 25;
      if ((w.flags & FLAG_NO_REPLAY_STEP) != 0) return 0;
      // A replay that asks to wait is waited for unless its capture is stopping; then the same
      // code becomes a failure.
      rc = o->replay_step(o->context, ctx);
      *excused = transient(rc) && o->replay_capture_stopping(o->context, ctx) == 0;
      return rc;
    // Playback, or bit 3 of the flags, goes straight to stage 5 and passes over the script host in
    // stage 27.
    case 25:
      *next = (o->replay_playback(o->context, ctx) != 0 || (w.flags & FLAG_SKIP_SCRIPT_GATE) != 0) ? 5 : 27;
      return 0;
    case 27: {
      *next = 5;
      rc = o->script_host_run(o->context, ctx);
      if (rc == 0) return 0;
      GameplayScriptState s;
      memset(&s, 0, sizeof(s));
      // Without the script state nothing can excuse the code, so even a wait fails the tick.
      if (o->script_state(o->context, ctx, &s) != 0) return rc;
      // A wait needs a script that is running and idle with four clear error words.
      if (transient(rc) && s.running != 0 && s.idle != 0 && s.errors[0] == 0 && s.errors[1] == 0 &&
          s.errors[2] == 0 && s.errors[3] == 0) {
        *excused = true;
        return rc;
      }
      // The first error word that is set replaces the host's own code, so the failure record names
      // the cause: a 16 with the words 0, 5, 0, 0 comes back as 5.
      for (int32_t e : s.errors) {
        if (e != 0) return e;
      }
      return rc;
    }
    // The fork of the tick. Stage 6 leads on towards the full path with players, course script and
    // crowds; stage 11 is the short path of effects only.
    case 5:
      *next = ((w.flags & FLAG_NO_REPLAY_STEP) != 0 || o->replay_playback(o->context, ctx) != 0) ? 11 : 6;
      return 0;
    case 6: {
      int32_t consume = 0;
      rc = gameplay_input_consume(ctx, &consume);
      // As in stage 1, ENOTSUP leaves the decision to the output, whose starting 0 selects the
      // short path.
      if (rc != 0 && rc != ZARN_ENOTSUP) return rc;
      *next = consume != 0 ? 7 : 11;
      return 0;
    }
    case 7: {
      int32_t took = 0;
      rc = o->replay_course_input(o->context, ctx, &took);
      // Any failure here, a wait included, is unexcused and ends the tick.
      if (rc != 0) return rc;
      *next = took != 0 ? 11 : 8;
      return 0;
    }
    case 8:
      *next = 9;
      return (w.flags & FLAG_NO_EFFECTS_1) != 0 ? 0 : bucket_pass(ctx, 1);
    case 9:
      *next = 10;
      return bucket_pass(ctx, 5);
    case 10:
      *next = 12;
      return bucket_pass(ctx, 6);
    // The short path steps buckets 5, 3 and 4 in stages 11, 20 and 21, where it meets the full
    // path again.
    case 11:
      *next = 20;
      return bucket_pass(ctx, 5);
    case 12:
      *next = 13;
      return (w.flags & FLAG_NO_EFFECTS_1) != 0 ? 0 : o->effects_spatial(o->context, ctx, 1);
    case 13: {
      *next = 14;
      int32_t done = 0;
      // A release still pending counts as step mode too, so the half tick keeps running until
      // neither word is set.
      bool step_mode = ctx->sim.active != 0 || ctx->sim.release_pending != 0;
      rc = step_mode ? sim_step_tick_half(ctx, &done) : o->player_frame_run_locked(o->context, ctx, &done);
      if (rc != 0) {
        *excused = transient(rc) && o->player_frame_split_ok(o->context, ctx) != 0;
        return rc;
      }
      // No error but not done means the players' frame is only partly through. It is turned into
      // an excused 16, so game_tick returns and this stage goes on in the next call.
      if (done == 0) {
        *excused = true;
        return ZARN_EBUSY;
      }
      // Set only once the players' work is complete, whichever of the two ways ran it.
      ctx->tick_half_done = 1;
      return 0;
    }
    case 14:
      *next = 15;
      return (w.flags & FLAG_NO_EFFECTS_2) != 0 ? 0 : bucket_pass(ctx, 2);
    case 15:
      *next = 16;
      return (w.flags & FLAG_NO_EFFECTS_3) != 0 ? 0 : bucket_pass(ctx, 3);
    case 16: {
      *next = 17;
      rc = o->course_script_run(o->context, ctx);
      // Success and lasting errors leave at once; the script state is read only to judge a wait.
      if (!transient(rc)) return rc;
      GameplayScriptState s;
      memset(&s, 0, sizeof(s));
      if (o->script_state(o->context, ctx, &s) != 0) return rc;
      bool waiting = s.wait_state == 4 && s.wait_set != 0 && s.instance_error == 0;
      // A pending wait or a running handler refuses the wait outright. With ctx->ready at 0 there
      // must also be a suspended call, or an instance without error whose set wait is in state 4.
      // With ready at 1 and neither of the first two, the wait is excused.
      bool refused = s.pending_wait != 0 || s.running_handler != 0 ||
                     (ctx->ready == 0 && s.suspended_call == 0 && !waiting);
      *excused = !refused;
      return rc;
    }
    // The full path needs both crowds: a missing one fails the tick instead of being passed over.
    case 17:
      *next = 18;
      return ctx->crowd2d == nullptr ? ZARN_ENODATA : o->crowd2d_update(o->context, ctx);
    case 18:
      *next = 19;
      return ctx->crowd3d == nullptr ? ZARN_ENODATA : o->crowd3d_update(o->context, ctx);
    // Goes to 21 and not 20, since bucket 3 already had its turn in stage 15. The merge of bucket
    // 1 happens here whether or not the tick began at the start gate.
    case 19:
      *next = 21;
      rc = o->effect_groups_update(o->context, ctx);
      return rc != 0 ? rc : o->effects_merge(o->context, ctx, 1);
    case 20:
      *next = 21;
      return (w.flags & FLAG_NO_EFFECTS_3) != 0 ? 0 : bucket_pass(ctx, 3);
    case 21:
      *next = 26;
      rc = bucket_pass(ctx, 4);
      // The cameras and the sound stage share this cursor, so it has to stand at 0 before the
      // first of them.
      if (rc == 0) t->cursor = 0;
      return rc;
    // Replay state 3 passes over the cameras; the frame is still counted and the sound still
    // updated.
    case 26:
      *next = replay_state(ctx) == 3 ? 24 : 22;
      return 0;
    case 22: {
      *next = 24;
      uint32_t count = 0;
      rc = views_count(ctx, &count);
      if (rc != 0) return rc;
      // The cursor lives in ctx->tick: if view 1 has to wait, the resumed stage starts at view 1
      // and view 0 is not updated twice. The wait is excused only while that view is switching its
      // shot.
      for (; t->cursor < count; ++t->cursor) {
        rc = o->camera_view_update(o->context, ctx, t->cursor);
        if (rc != 0) {
          *excused = transient(rc) && o->shot_switching(o->context, ctx, t->cursor) != 0;
          return rc;
        }
      }
      return 0;
    }
    // A stage of its own, so camera waits before it cannot count the frame more than once. The
    // cursor goes back to 0 because the cameras left it at the view count.
    case 24:
      *next = 23;
      ctx->frame_counter += 1;
      t->cursor = 0;
      return 0;
    case 23: {
      uint32_t count = 0;
      rc = views_count(ctx, &count);
      if (rc != 0) return rc;
      // The loans below go back only after the last view's sound is updated.
      for (; t->cursor < count; ++t->cursor) {
        rc = o->sound_world_update(o->context, ctx, t->cursor);
        if (rc != 0) return rc;
      }
      // Each loan is cleared once it is back, so a resumed stage returns only the other.
      if (t->sound_loan != nullptr) {
        rc = sound_loan_return(ctx);
        if (rc != 0) return rc;
      }
      if (t->script_loan != nullptr) {
        rc = script_loan_return(ctx);
        if (rc != 0) return rc;
      }
      // This also sets the stage back to 0. game_tick does not store *next once *completed is set,
      // so the next tick starts from the wiped state.
      tick_zero(ctx);
      *completed = 1;
      *next = 0;
      return 0;
    }
    default:
      return ZARN_EINVAL;
  }
}

bool clock_ns(const GameplayContext* ctx, uint64_t* out) {
  const GameplayNeighbourOps* o = ops(ctx);
  return o->clock_ns(o->context, out) == 0;
}

void profile_add(const GameplayContext* ctx, uint32_t stage, uint64_t start, bool start_ok) {
  uint64_t* timing = t_profile.timing;
  if (timing == nullptr || !start_ok || stage >= GAME_TICK_PROFILE_SLOTS) return;
  uint64_t end = 0;
  // A clock that fails or runs backwards adds nothing; the subtraction would otherwise wrap to a
  // huge time.
  if (!clock_ns(ctx, &end) || end < start) return;
  uint64_t d = end - start;
  // Time adds up if a stage runs more than once in a call, and stops at the largest value instead
  // of wrapping.
  timing[stage] = timing[stage] > UINT64_MAX - d ? UINT64_MAX : timing[stage] + d;
}

}  // namespace

const char* game_tick_stage_name(uint32_t stage) {
  return stage < GAME_TICK_STAGES ? kStageNames[stage] : "invalid_stage";
}

// One active teardown slot makes the context busy. Null counts as idle, so the caller has to test
// for it separately.
int gameplay_async_busy(const GameplayContext* ctx) {
  if (ctx == nullptr) return 0;
  for (const GameplayTeardownSlot& s : ctx->teardown) {
    if (s.active != 0) return 1;
  }
  return 0;
}

int game_tick(GameplayContext* ctx, int32_t* completed) {
  if (completed == nullptr) return ZARN_EINVAL;
  *completed = 0;
  if (ctx == nullptr) return ZARN_EINVAL;
  int rc = admission(ctx);
  if (rc != 0) return rc;
  if (ctx->tick.first_error != 0) return ctx->tick.first_error;
  // Until a frame is known the answer is 0 with *completed still 0, so a caller must read
  // *completed to learn whether a tick took place.
  if (ctx->frame_known == 0) return 0;
  while (*completed == 0) {
    uint32_t stage = ctx->tick.stage;
    uint32_t next = stage;
    bool excused = false;
    uint64_t start = 0;
    bool start_ok = t_profile.timing != nullptr && clock_ns(ctx, &start);
    const GameplayNeighbourOps* o = ops(ctx);
    o->stage_begin(o->context, ctx, stage);
    rc = run_stage(ctx, stage, &next, &excused, completed);
    // Runs before the result is judged, so the time of waits and failures is counted too.
    profile_add(ctx, stage, start, start_ok);
    if (rc != 0) {
      // ctx->tick.stage is left as it was, which is what makes the next call repeat this stage.
      if (transient(rc) && excused) return rc;
      return tick_fail(ctx, rc);
    }
    if (*completed == 0) ctx->tick.stage = next;
  }
  return 0;
}

int game_tick_profiled(GameplayContext* ctx, int32_t* completed) {
  if (completed == nullptr) return ZARN_EINVAL;
  *completed = 0;
  if (ctx == nullptr) return ZARN_EINVAL;
  const GameplayNeighbourOps* o = ops(ctx);
  // The admission opened here is closed on both ways below, also after a failed tick. The tick's
  // error outranks that of the closing call.
  int rc = o->replay_admit(o->context, ctx, 3);
  if (rc != 0) return rc;
  if (trace_switch_read(&t_profile.switch_cache, "ZARN_PROFILE_FRAMES") == 0) {
    int tick_rc = game_tick(ctx, completed);
    int end_rc = o->replay_admit_end(o->context, ctx, 3);
    return tick_rc != 0 ? tick_rc : end_rc;
  }
  uint64_t timing[GAME_TICK_PROFILE_SLOTS] = {};
  uint32_t frame_before = ctx->frame_known != 0 ? ctx->frame_counter : 0;
  uint32_t known_before = ctx->frame_known;
  uint64_t start = 0;
  bool start_ok = clock_ns(ctx, &start);
  // The array dies with this call, so the pointer must not outlast it. Putting the old value back
  // instead of null keeps the timings of an enclosing profiled call on the same thread.
  uint64_t* saved = t_profile.timing;
  t_profile.timing = timing;
  int tick_rc = game_tick(ctx, completed);
  t_profile.timing = saved;
  int end_rc = o->replay_admit_end(o->context, ctx, 3);
  rc = tick_rc != 0 ? tick_rc : end_rc;

  // Without a start time there is no duration to report, so no line is written even for a failed
  // tick.
  if (!start_ok) return rc;
  uint64_t end = 0;
  bool end_ok = clock_ns(ctx, &end);
  uint64_t duration = end_ok && end > start ? end - start : 0;
  bool failed = rc != 0 && !transient(rc);
  bool print = failed;
  if (end_ok) {
    // One line goes out when at least a second has passed since the last of these regular lines.
    // The slow ticks below, from 16,000,000 ns on, and failures print in between without moving
    // that second.
    if (!t_profile.printed || end - t_profile.last_print > 999999999ull) {
      t_profile.printed = true;
      t_profile.last_print = end;
      print = true;
    }
    if (duration > 15999999ull) print = true;
  } else {
    // With no end time only a failure still prints, showing 0 for both the time and the duration.
    end = 0;
  }
  if (!print) return rc;
  char line[2048];
  int n = snprintf(line, sizeof(line),
                   "NATIVE_SIMULATION_TIMING frame_before=%u frame_after=%u frame_known=%u/%u monotonic_ns=%llu "
                   "duration_ns=%llu result=%d completed=%d stage=%u stages_ns=",
                   frame_before, ctx->frame_known != 0 ? ctx->frame_counter : 0, known_before, ctx->frame_known,
                   static_cast<unsigned long long>(end), static_cast<unsigned long long>(duration), rc, *completed,
                   ctx->tick.stage);
  size_t used = n < 0 ? 0 : static_cast<size_t>(n);
  for (uint32_t i = 0; i < GAME_TICK_PROFILE_SLOTS && used < sizeof(line); ++i) {
    if (timing[i] == 0) continue;
    n = snprintf(line + used, sizeof(line) - used, "%u:%llu,", i, static_cast<unsigned long long>(timing[i]));
    if (n < 0) break;
    // snprintf gives the length it wanted, not what fitted, so used can pass the buffer's size.
    // The loop condition then ends the loop before sizeof(line) - used could wrap.
    used += static_cast<size_t>(n);
  }
  // Keeps room for the newline: it lands at index 2046 at the latest and 2047 bytes are written.
  // fwrite takes a count, so the lost terminator does not matter.
  if (used > 2046) used = 2046;
  line[used++] = '\n';
  fwrite(line, 1, used, stderr);
  return rc;
}

// Resumable: call it until out->done is 1. A return of 0 alone does not mean finished, and the
// finished stop returns 0 with the error in out.
int game_tick_stop(GameplayContext* ctx, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (ctx == nullptr) return ZARN_EINVAL;
  GameTickState* t = &ctx->tick;
  const GameplayNeighbourOps* o = ops(ctx);
  if (t->stop_started == 0) {
    // Taken over once, so a tick that had failed ends its stop with that failure and clean at 0,
    // however smoothly the stop itself goes.
    t->stop_started = 1;
    t->stop_error = t->first_error;
  }
  // Step mode comes down before the player frame is quiesced; while it is pending no stop phase
  // moves.
  if (ctx->sim.active != 0 || ctx->sim.start_phase != 0 || ctx->sim.stop != 0) {
    StepResult s = {};
    int rc = sim_step_stop(ctx, &s);
    if (s.done == 0) return rc;
    if (t->stop_error == 0) t->stop_error = s.error;
  }
  // The error comes in by value because tick_zero also wipes t->stop_error.
  auto finish = [&](int error) {
    out->done = 1;
    out->error = error;
    out->clean = error == 0 ? 1 : 0;
    tick_zero(ctx);
    return 0;
  };
  // Keeps the first lasting error and drops waits.
  auto note = [&](int rc) {
    if (rc != 0 && !transient(rc) && t->stop_error == 0) t->stop_error = rc;
  };
  if (t->stop_phase == 0) {
    // A tick standing at its start with no error and no loans takes the short way: quiesce the
    // players, stop the replay manager, finish.
    if (t->stage == 0 && t->first_error == 0 && t->sound_loan == nullptr && t->script_loan == nullptr) {
      t->stop_phase = GAME_TICK_STOP_IDLE_PHASE;
    } else {
      StepResult q = {};
      int rc = o->player_frame_quiesce(o->context, ctx, &q);
      // Only a wait or a plain "not yet" holds the stop here. A lasting error is noted and the
      // phase moves on, so one broken part cannot block the others from being stopped.
      if (q.done == 0 && (rc == 0 || transient(rc))) return rc;
      note(rc);
      t->stop_phase = 1;
    }
  }
  if (t->stop_phase == GAME_TICK_STOP_IDLE_PHASE) {
    StepResult q = {};
    int rc = o->player_frame_quiesce(o->context, ctx, &q);
    if (q.done == 0 && (rc == 0 || transient(rc))) return rc;
    note(rc);
    step_result_clear(&q);
    rc = o->flow_stop(o->context, ctx, GAME_FLOW_REPLAY_MANAGER, &q);
    if (q.done == 0 && (rc == 0 || transient(rc))) return rc;
    // A flow that is not supported has nothing to stop and does not spoil the result.
    note(rc == ZARN_ENOTSUP ? 0 : rc);
    int error = t->stop_error;
    return finish(error);
  }
  // Each phase number is also the flow handed to flow_stop, apart from the shots, which go view by
  // view, and 12 and 13, which return the loans after the flows have stopped.
  while (t->stop_phase >= 1 && t->stop_phase <= 13) {
    int rc = 0;
    StepResult s = {};
    uint32_t phase = t->stop_phase;
    if (phase == 12) {
      rc = t->sound_loan != nullptr ? sound_loan_return(ctx) : 0;
      s.done = 1;
    } else if (phase == 13) {
      rc = t->script_loan != nullptr ? script_loan_return(ctx) : 0;
      s.done = 1;
    } else if (phase == GAME_FLOW_SHOTS) {
      uint32_t count = 0;
      rc = views_count(ctx, &count);
      // Counts as done from the start, so a set without views does not hold the stop.
      s.done = 1;
      // stop_cursor survives between calls, so a view that is not done is the one asked again.
      for (; rc == 0 && t->stop_cursor < count; ++t->stop_cursor) {
        rc = o->shot_stop(o->context, ctx, t->stop_cursor, &s);
        if (s.done == 0) break;
      }
      if (rc == 0 && s.done != 0) t->stop_cursor = 0;
    } else {
      rc = o->flow_stop(o->context, ctx, phase, &s);
    }
    if (rc == ZARN_ENOTSUP) {
      rc = 0;
      s.done = 1;
    }
    if (s.done == 0) {
      // A lasting error with done at 0 falls through: it is noted and the next phase begins.
      if (transient(rc) || rc == 0) return rc;
    }
    note(rc);
    if (s.error != 0 && t->stop_error == 0) t->stop_error = s.error;
    t->stop_phase = phase + 1;
  }
  return finish(t->stop_error);
}

int world_event_fire(GameplayContext* ctx, uint32_t name_hash) {
  if (ctx == nullptr || ctx->module == nullptr || ctx->module->links == nullptr || ctx->world_holder_link == nullptr ||
      ctx->course == nullptr) {
    return ZARN_EINVAL;
  }
  const GameplayNeighbourOps* o = ops(ctx);
  int32_t slot = -1;
  int rc = o->world_event_slot(o->context, ctx, ctx->module->course_id, &slot);
  if (rc != 0) return rc;
  // Also catches a lookup that answers 0 without naming a slot, since slot starts at -1.
  if (slot < 0 || slot >= static_cast<int32_t>(GAMEPLAY_EVENT_SLOTS)) return ZARN_ENOTSUP;
  return o->world_event_call(o->context, ctx, slot, name_hash);
}

// Sends message 6 to the screen named "hud". It is done in one call, even when the send fails, and
// having no UI manager is a success.
int hud_start_gate_notify(GameplayContext* ctx, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (ctx == nullptr) return ZARN_EINVAL;
  out->done = 1;
  if (ctx->ui_manager == nullptr) return 0;
  const GameplayNeighbourOps* o = ops(ctx);
  int rc = o->ui_screen_message(o->context, ctx, name_hash("hud"), 6);
  if (rc == ZARN_ENOENT) return 0;  // no such screen: nothing to tell
  out->error = rc;
  return rc;
}

// Collects the session's riders only to learn how many there are; the count is what gets
// published. Without a replay manager or an initialised session there is nothing to do and the
// answer is 0.
int replay_session_riders_publish(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (ctx->replay_manager == nullptr || ctx->session.initialised == 0) return 0;
  const GameplayNeighbourOps* o = ops(ctx);
  Rider* riders[RACE_MAX_RIDERS] = {};
  uint32_t count = 0;
  const SimNeighbours* sn = ctx->sim_ops ? ctx->sim_ops : sim_neighbours_unbuilt();
  int rc = sn->riders->collect_riders(sn->riders->context, &ctx->session, riders, &count);
  if (rc != 0) return rc;
  return o->replay_riders_publish(o->context, ctx, count);
}

// Resumes at p->phase. A refresh runs phases 0, 1, 2 and ends with *ui_next at 1. Otherwise the
// pass runs 0, 3, 4, then 5 and 6 if no refresh is wanted by then, then 7, and either 8 to 10 or
// 11, ending with 0.
int streaming_pass(GameplayContext* ctx, int32_t* ui_next) {
  if (ui_next == nullptr) return ZARN_EINVAL;
  *ui_next = 0;
  if (ctx == nullptr || ctx->module == nullptr || ctx->module->host == nullptr) return ZARN_EINVAL;
  if (!host_context_is_owner(ctx->module->host)) return ZARN_EPERM;
  if (ctx->view_set == nullptr || ctx->world_holder_link == nullptr || ctx->streaming == nullptr ||
      ctx->module->links == nullptr || ctx->module->links->loop == nullptr) {
    return ZARN_ENODATA;
  }
  const GameplayNeighbourOps* o = ops(ctx);
  StreamingPassState* p = &ctx->streaming_pass;
  int32_t v = 0;
  int rc = o->streaming_op(o->context, ctx, STREAMING_CHECK_LINKS, 0, &v);
  if (rc != 0) return rc;
  if (ctx->transition_busy != 0 || ctx->busy_word != 0 || gameplay_async_busy(ctx)) return ZARN_EBUSY;
  rc = o->replay_admit(o->context, ctx, 1);
  if (rc != 0) return rc;
  // Every way out after the replay admission has to go through here, or the admission would stay
  // open.
  auto done = [&](int result) {
    int end = o->replay_admit_end(o->context, ctx, 1);
    return result != 0 ? result : end;
  };
  // Waits pass through and the phase is tried again. The first lasting error is kept and answered
  // by later passes until streaming_pass_stop clears it.
  auto latch = [&](int error) {
    if (error == 0 || transient(error)) return done(error);
    if (p->first_error == 0) p->first_error = error;
    return done(p->first_error);
  };
  if (p->first_error != 0) return done(p->first_error);
  rc = o->streaming_op(o->context, ctx, STREAMING_LOADER_ERROR, 0, &v);
  if (rc != 0) return latch(rc);
  v = 0;
  // Answered without latching, because the question is asked again on each call.
  if (o->streaming_op(o->context, ctx, STREAMING_PRESENTER_FAILED, 0, &v) == 0 && v != 0) return done(ZARN_EIO);
  auto op = [&](uint32_t which, uint32_t arg, int32_t* out_value) {
    int32_t scratch = 0;
    return o->streaming_op(o->context, ctx, which, arg, out_value ? out_value : &scratch);
  };
  auto counters = [&]() {
    int32_t a = 0, b = 0;
    int e = op(STREAMING_LOOP_COUNTERS, 0, &a);
    if (e == 0) e = op(STREAMING_LOOP_COUNTERS, 1, &b);
    p->host_loops = static_cast<uint32_t>(a);
    p->game_loops = static_cast<uint32_t>(b);
    return e;
  };
  for (;;) {
    switch (p->phase) {
      case 0: {
        int32_t audible = 0, refresh = 0;
        rc = op(STREAMING_AUDIBLE, 0, &audible);
        if (rc == 0) rc = op(STREAMING_WANTS_REFRESH, 0, &refresh);
        if (rc != 0) return latch(rc);
        bool refreshing = audible != 0 && refresh != 0;
        rc = op(STREAMING_VIEW_UPDATE, refreshing ? 1 : 0, nullptr);
        if (rc == 0) rc = counters();
        if (rc != 0) return latch(rc);
        // Cleared only after both operations succeeded, so a wait in this phase leaves the word
        // standing.
        if (refreshing) p->refresh_word = 0;
        p->phase = refreshing ? 1 : 3;
        break;
      }
      case 1:
      case 3:
        rc = op(STREAMING_STEP, 0, nullptr);
        if (rc != 0) return latch(rc);
        // Rewound here for the view loop of phase 4, which must not start from an earlier pass's
        // count.
        p->cursor = 0;
        p->phase = p->phase == 1 ? 2 : 4;
        break;
      case 2:
        rc = op(STREAMING_COMPLETION, 0, nullptr);
        if (rc != 0) return latch(rc);
        p->phase = 0;
        p->listener_checked = 0;
        *ui_next = 1;
        return done(0);
      case 4: {
        uint32_t count = 0;
        rc = views_count(ctx, &count);
        for (; rc == 0 && p->cursor < count; ++p->cursor) rc = o->camera_view_update(o->context, ctx, p->cursor);
        if (rc != 0) return latch(rc);
        int32_t refresh = 0;
        rc = op(STREAMING_WANTS_REFRESH, 0, &refresh);
        if (rc != 0) return latch(rc);
        // If a refresh has become due meanwhile, the scheduler and the completion are left out of
        // this pass.
        p->phase = refresh != 0 ? 7 : 5;
        break;
      }
      case 5:
        // The same pair as in stage 2 of the tick, but without the in_scheduler mark. NOT_NOW goes
        // round latch, so first_error stays clear and phase 5 is tried again.
        rc = sim_step_schedule(ctx);
        // A release pending for the tick's scheduler is a wait here, not a failure.
        if (rc == ZARN_NOT_NOW) return done(rc);
        if (rc == 0) rc = gameplay_state_step(ctx);
        if (rc != 0) return latch(rc);
        p->phase = 6;
        break;
      case 6:
        rc = op(STREAMING_COMPLETION, 0, nullptr);
        if (rc != 0) return latch(rc);
        p->phase = 7;
        break;
      case 7: {
        // Asked once per pass, so a resumed phase keeps its answer. drain is only ever set here
        // and stays set until the sound refresh of phase 10 succeeds.
        if (p->listener_checked == 0) {
          int32_t audible = 0;
          rc = op(STREAMING_AUDIBLE, 0, &audible);
          if (rc != 0) return latch(rc);
          p->listener_checked = 1;
          if (audible == 0) p->drain = 1;
        }
        p->phase = p->drain != 0 ? 8 : 11;
        break;
      }
      case 8:
        rc = op(STREAMING_RENDERER_DRAIN, 0, nullptr);
        // Waits keep their code; any lasting drain failure is reported as EIO.
        if (rc != 0) return latch(transient(rc) ? rc : ZARN_EIO);
        p->phase = 9;
        break;
      case 9:
        rc = op(STREAMING_LISTENERS_PLACE, 0, nullptr);
        if (rc == 0) rc = counters();
        if (rc != 0) return latch(rc);
        p->phase = 10;
        break;
      case 10:
        // Uses the loop count taken in phase 9, after the listeners were placed.
        rc = op(STREAMING_SOUND_REFRESH, static_cast<uint32_t>(p->game_loops), nullptr);
        if (rc != 0) return latch(rc);
        p->drain = 0;
        [[fallthrough]];
      case 11:
        p->phase = 0;
        p->listener_checked = 0;
        *ui_next = 0;
        return done(0);
      default:
        return latch(ZARN_EINVAL);
    }
  }
}

// Refuses with 16 while a transition, the start lights or a select, switch or entry flow is under
// way. Once stopped it returns 0 and leaves the error in out.
int streaming_pass_stop(GameplayContext* ctx, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (ctx == nullptr || ctx->module == nullptr || ctx->module->host == nullptr) return ZARN_EINVAL;
  if (!host_context_is_owner(ctx->module->host)) return ZARN_EPERM;
  if (ctx->transition_busy != 0 || ctx->start_lights.running != 0 || ctx->overlay_closing != 0 ||
      ctx->switch_phase != 0 || ctx->select_phase != 0 || ctx->entry != 0) {
    return ZARN_EBUSY;
  }
  const GameplayNeighbourOps* o = ops(ctx);
  int32_t stopped = 0;
  int rc = o->streaming_op(o->context, ctx, STREAMING_STOP, 0, &stopped);
  // Unsupported streaming counts as stopped, but the code stays in rc and reaches out->error
  // unless the pass had an earlier error.
  if (rc == ZARN_ENOTSUP) rc = 0, stopped = 1;
  if (stopped == 0) return rc != 0 ? rc : ZARN_EBUSY;
  out->error = ctx->streaming_pass.first_error != 0 ? ctx->streaming_pass.first_error : rc;
  out->done = 1;
  out->clean = out->error == 0 ? 1 : 0;
  // Has to follow the reading of first_error above. It sets the phase back to 0 and lifts the
  // latch, so a new pass can start.
  memset(&ctx->streaming_pass, 0, sizeof(ctx->streaming_pass));
  return 0;
}

// Affects the calling thread only, and leaves the timing pointer alone because that belongs to a
// profiled call in progress.
void game_tick_profile_thread_reset(void) {
  t_profile.switch_cache = -1;
  t_profile.printed = false;
  t_profile.last_print = 0;
}

// 0 opens the full quota again; GAME_TICK_SCHEDULER_REPORTS or more silences the reports.
void game_tick_scheduler_reports_set(uint32_t count) { g_scheduler_reports.store(count); }
