/*
 * Runs gameplay as one engine process behind the kOps table. gameplay_module_create builds the
 * module and puts it in the loop's next slot, gameplay_load_entry loads it as a worker job, and
 * op_start activates it. After that op_update, op_step, op_draw and op_capture carry the frames
 * until op_stop and op_destroy take the module down. Long work is held as stored positions such as
 * stage, stop_step and teardown_item, so a call that answered busy is resumed by calling again.
 * Failures are latched in separate error words of the shared GameplayModule, and the subsystems
 * are reached through a neighbour table.
 */
#include "game/loop/gameplay_module.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/overlay_neighbours.h"
#include "game/loop/sim_step.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/platform/clock.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/trace_writer.h"

namespace {

const GameplayModuleNeighbours* nb(const GameplayModule* m) {
  return m->neighbours ? m->neighbours : gameplay_module_neighbours_unbuilt();
}

bool busy(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

bool on_owner(const GameplayModule* m) { return native_actor_is_owner(m->header.owner) != 0; }

// The ops pointer serves as the type check. The cast needs header to be the module's first member,
// so that process and module share one address.
GameplayModule* as_module(EngineProcess* p) {
  return (p != nullptr && gameplay_module_is(p)) ? reinterpret_cast<GameplayModule*>(p) : nullptr;
}

// A failing clock reads as 0, so an end time can be smaller than its start; op_step compares the
// two before it subtracts.
uint64_t now_ns(const GameplayModule* m) {
  uint64_t t = 0;
  const GameplayModuleNeighbours* n = nb(m);
  if (n->clock_ns(n->context, &t) != 0) return 0;
  return t;
}

void refused(const char* method, const char* owner, int error) {
  fprintf(stderr, "native gameplay frame refused: method=%s owner=%s error=%d\n", method, owner, error);
}

// The stage's own failure word: a busy answer with it set is a failure, not a wait.
int32_t stage_failure(const GameplayModule* m, uint32_t stage) {
  const GameplayContext* c = &m->context;
  switch (stage) {
    case GAMEPLAY_STAGE_ADMISSION:
    case GAMEPLAY_STAGE_HANDOFF: return c->sim.first_error;
    case GAMEPLAY_STAGE_STREAMING: return c->streaming_pass.first_error;
    case GAMEPLAY_STAGE_SIMULATION: return c->tick.first_error;
    default: return 0;
  }
}

// Records where the stepping stands: the staged row, the committed step count and the two staging
// links. timing_boundary compares two marks for an advance of exactly one, timing_consistent for
// no change at all.
GameplayStepMark step_mark(const GameplayModule* m) {
  const RaceSession* s = &m->context.session;
  return GameplayStepMark{s->staging.step_number, s->sim.committed_steps, {s->staging.owner, s->staging.input}};
}

bool mark_equal(const GameplayStepMark& a, const GameplayStepMark& b) {
  return a.row == b.row && a.step == b.step && a.links[0] == b.links[0] && a.links[1] == b.links[1];
}

// A step (or its start) is in progress: the timing may not be touched.
bool timing_running(const GameplayModule* m) {
  const SimStepBlock* b = &m->context.sim;
  return b->running != 0 || b->phase != 0 || b->start_phase != 0;
}

// Port 0 counts as a pause; only a negative value means that nobody holds one.
bool module_paused(const GameplayModule* m) { return m->context.pause_port >= 0; }

// Forgets the staged frame but leaves the timing armed. timing_clear does the reverse, so a full
// reset needs both.
void timing_drop(GameplayModule* m) {
  m->timing.staged = 0;
  m->timing.frame = 0;
}

void timing_clear(GameplayModule* m) {
  m->timing.armed = 0;
  m->timing.held = 0;
  m->timing.mark = GameplayStepMark{};
  m->timing.binding = GameplayBinding{};
}

// The replay manager's words; false without a manager.
bool replay_words(GameplayModule* m, GameplayReplayWords* w) {
  *w = GameplayReplayWords{};
  const GameplayModuleNeighbours* n = nb(m);
  return n->replay_words(n->context, m, w) == 0 && w->present != 0;
}

// A latched simulation failure or a player-frame error turns a wait into a failure.
int32_t sim_failure(GameplayModule* m) {
  if (m->context.sim.first_error != 0) return m->context.sim.first_error;
  const GameplayModuleNeighbours* n = nb(m);
  return n->player_error(n->context, m);
}

// The result is a yes-or-no answer, nonzero while a restore is active, and not an error code. The
// outputs are zeroed first because callers read them whatever the answer is.
int replay_restore(GameplayModule* m, int32_t* playing, int32_t* damaged) {
  *playing = 0;
  *damaged = 0;
  const GameplayModuleNeighbours* n = nb(m);
  return n->replay_restore(n->context, m, playing, damaged);
}

// Keeps the staged timing buffer only while the race runs with a frame limit above 60.
void timing_buffer_policy(GameplayModule* m) {
  // During a step the buffer stays as it is. Otherwise a limit of 120 in state 3 during the
  // countdown keeps it, while a limit of 60 drops it whatever the state.
  if (timing_running(m)) return;
  const GameplayContext* c = &m->context;
  bool state = c->current == 3 || c->current == 4 || (c->current == 11 && c->results.phase == 5);
  bool phase = c->session.phase == RACE_PHASE_COUNTDOWN || c->session.phase == RACE_PHASE_RACE;
  if (!(m->frame_limit > 60 && state && phase)) timing_drop(m);
}

uint32_t float_bits(float v) {
  uint32_t b = 0;
  memcpy(&b, &v, sizeof(b));
  return b;
}

// The loop draws every frame (policy 1) unless one camera view shows a menu skin whose
// setting is at most 0.9.
void draw_policy(GameplayModule* m) {
  const GameplayModuleNeighbours* n = nb(m);
  GameplayDrawSetting d{};
  // A failed query leaves setting_known at 0, which makes low false and so selects policy 1.
  if (n->draw_setting(n->context, m, &d) != 0) d = GameplayDrawSetting{};
  bool low = d.setting_known != 0 && x87_compare_f32(d.setting, 0.9f) < X87_GREATER;
  GameLoop* loop = m->links->loop;
  loop->retail_draw_policy = (d.views == 1 && low) ? 0 : 1;
  if (trace_switch_enabled())
    trace_write_line("NATIVE_DRAW_POLICY loop=%llu gameplay=%llu renderer=%llu monotonic_ns=%llu updates=%u views=%zu "
                     "retail_draw_policy=%u setting_known=%u setting_bits=%08x query_x_bits=%08x query_y_bits=%08x "
                     "layer_now_known=%u layer_now=%u\n",
                     (unsigned long long)(uintptr_t)loop, (unsigned long long)(uintptr_t)m,
                     (unsigned long long)(uintptr_t)m->links->services.renderer, (unsigned long long)now_ns(m),
                     loop->update_count, (size_t)d.views, (unsigned)loop->retail_draw_policy, d.setting_known,
                     float_bits(d.setting), float_bits(d.query_x), float_bits(d.query_y), d.layer_now_known,
                     d.layer_now);
}

// Stage 0: a new frame's bookkeeping, the binding check that pauses the steps when the
// input binding moved, the timing buffer and the draw policy.
int admission(GameplayModule* m) {
  const GameplayModuleNeighbours* n = nb(m);
  // A wait leaves the stage at admission, so the next entry runs all of this again from the top.
  // That is why the frame counter is not raised here but in stage_machine, behind frame_counted.
  m->scene_timing = 0;
  m->event_word = 0;
  int32_t flag = 0;
  int rc = n->stage_run(n->context, m, GAMEPLAY_STAGE_ADMISSION, &flag);
  if (rc != 0) return rc;
  rc = sim_step_binding_check(&m->context);
  if (rc != 0) return rc;
  timing_buffer_policy(m);
  draw_policy(m);
  return 0;
}

void overlay_timer_step(GameplayModule* m) {
  if (!m->overlay_timer_running) return;
  // Adds 1/60 per frame, rounded to float, and wraps above 2: 1.99 becomes about 2.0067 and then
  // 0.0067. A value of exactly 2.0 is kept.
  float t = x87_add_f32_store(x87_load_f32(m->overlay_timer), x87_div_f32_store(1.0, 60.0f));
  while (t > 2.0f) t = x87_store_f32(x87_sub_f32_f32(t, 2.0f));
  m->overlay_timer = t;
}

// One frame of the stage machine, resuming at the stored stage.
int stage_machine(GameplayModule* m, int32_t* complete) {
  *complete = 0;
  if (m->game == nullptr || m->links == nullptr || m->links->loop == nullptr) return ZARN_ENODATA;
  const GameplayContext* c = &m->context;
  if (c->view_set == nullptr || c->script_host == nullptr || c->session_link == nullptr) return ZARN_ENODATA;
  // gameplay_frame_teardown sets closing[0] and leaves it set, so no frame runs after a teardown
  // has begun.
  if (!m->activated || m->stop_begun || m->context.closing[0]) return ZARN_EBUSY;
  // A latched stage error answers every later entry until gameplay_frame_teardown clears it.
  if (m->stage_error != 0) return m->stage_error;
  const GameplayModuleNeighbours* n = nb(m);
  m->mid_frame = 1;
  // Each pass runs one stage and stores its successor only on success, so a busy return resumes at
  // the same stage. The full path is admission, script, fade, next module, streaming, UI,
  // simulation, vibration, map textures, messages, timer and hand-off.
  for (;;) {
    int32_t flag = 0;
    int rc = 0;
    uint32_t next = 0;
    switch (m->stage) {
      case GAMEPLAY_STAGE_ADMISSION:
        // Admission can wait and be entered again within one frame; the mark keeps the counter
        // from going up twice. op_update clears it once the frame is complete.
        if (!m->frame_counted) {
          m->context.frame_counter++;
          m->frame_counted = 1;
        }
        rc = admission(m);
        next = GAMEPLAY_STAGE_SCRIPT;
        break;
      case GAMEPLAY_STAGE_SCRIPT:
      case GAMEPLAY_STAGE_FADE:
        rc = n->stage_run(n->context, m, m->stage, &flag);
        // Relies on the order of the stage values: script is followed by fade, and fade by the
        // next-module stage.
        next = m->stage + 1;
        break;
      case GAMEPLAY_STAGE_NEXT_MODULE:
        // With another module queued in the loop, this frame skips streaming, UI, simulation and
        // vibration.
        if (m->links->loop->next != nullptr) {
          m->next_seen = 1;
          next = GAMEPLAY_STAGE_MAP_TEXTURES;
        } else {
          next = GAMEPLAY_STAGE_STREAMING;
        }
        break;
      case GAMEPLAY_STAGE_STREAMING:
        rc = n->stage_run(n->context, m, m->stage, &flag);
        // The flag lets the frame go on towards the simulation. A 0 here, or from the UI stage
        // below, jumps straight to the map textures.
        next = flag ? GAMEPLAY_STAGE_UI : GAMEPLAY_STAGE_MAP_TEXTURES;
        break;
      case GAMEPLAY_STAGE_UI:
        rc = n->stage_run(n->context, m, m->stage, &flag);
        next = flag ? GAMEPLAY_STAGE_SIMULATION : GAMEPLAY_STAGE_MAP_TEXTURES;
        break;
      case GAMEPLAY_STAGE_SIMULATION:
        rc = n->stage_run(n->context, m, m->stage, &flag);
        if (rc == 0 && !flag) return ZARN_EBUSY;  // the tick resumes on the next entry
        next = GAMEPLAY_STAGE_VIBRATION;
        break;
      case GAMEPLAY_STAGE_VIBRATION:
        rc = n->stage_run(n->context, m, m->stage, &flag);
        next = GAMEPLAY_STAGE_MAP_TEXTURES;
        break;
      case GAMEPLAY_STAGE_MAP_TEXTURES:
      case GAMEPLAY_STAGE_MESSAGES:
        rc = n->stage_run(n->context, m, m->stage, &flag);
        next = m->stage + 1;
        break;
      case GAMEPLAY_STAGE_TIMER:
        overlay_timer_step(m);
        next = GAMEPLAY_STAGE_HANDOFF;
        break;
      case GAMEPLAY_STAGE_HANDOFF:
        rc = n->stage_run(n->context, m, m->stage, &flag);
        if (rc == 0) {
          // The hand-off ends the arming made for the previous frame. op_update can arm again
          // right afterwards, from the mark of the frame that has just finished.
          timing_clear(m);
          timing_drop(m);
          m->stage = GAMEPLAY_STAGE_ADMISSION;
          m->mid_frame = 0;
          *complete = 1;
          return 0;
        }
        break;
      default:
        rc = ZARN_EINVAL;
        break;
    }
    if (rc != 0) {
      // Busy goes back unlatched only if the stage has no failure of its own. Otherwise the busy
      // code itself becomes the stage error, and later entries no longer retry.
      if (busy(rc) && stage_failure(m, m->stage) == 0) return rc;
      m->stage_error = rc;
      return rc;
    }
    m->stage = next;
  }
}

// Close errors: once the renderer is lost they go to their own word, so that the stop can
// still finish.
void close_latch(GameplayModule* m, int error) {
  if (error == 0) return;
  int32_t* word = m->renderer_lost ? &m->renderer_lost_error : &m->stop_error;
  if (*word == 0) *word = error;
}

// The closes of the course's own objects.
bool course_op(GameplayStopOp op) {
  return op == GAMEPLAY_STOP_COURSE_PHASE_CLOSE || op == GAMEPLAY_STOP_LOAD_CLOSE ||
         op == GAMEPLAY_STOP_COURSE_STAGE_CLOSE;
}

void word_latch(int32_t* word, int error) {
  if (error != 0 && *word == 0) *word = error;
}

// One stop action: 0 once done, or a wait (16 or a busy code), or a failure, which is
// latched and holds the stop. A finished close may still leave errors behind (a load cut
// short, a second error): they go to the course and second words and the stop goes on.
int stop_action(GameplayModule* m, GameplayStopOp op) {
  const GameplayModuleNeighbours* n = nb(m);
  StepResult r;
  step_result_clear(&r);
  int rc = n->stop_op(n->context, m, op, &r);
  // Kept even when the action is still waiting, because a later call may not report it again.
  word_latch(&m->second_error, r.error2);
  if (r.done) {
    // Works out what a finished close left behind. If rc only repeats r.error2, as the return
    // value of gameplay_load_close does, it is already in second_error and is not stored a second
    // time.
    int left = r.error != 0 ? r.error : (busy(rc) || rc == r.error2 ? 0 : rc);
    word_latch(course_op(op) ? &m->course_error : &m->second_error, left);
    return 0;
  }
  if (rc != 0 && !busy(rc)) {
    close_latch(m, rc);
    return rc;
  }
  // A 0 without done would look finished to the caller, so it becomes ZARN_EBUSY.
  return rc != 0 ? rc : ZARN_EBUSY;
}

// A session map or peak select screen still open holds the stop; they live on the gameplay
// UI manager, so without one nothing can. A failed check is latched and does not hold it.
int overlays_stop_wait(GameplayModule* m) {
  if (m->context.ui_manager == nullptr) return 0;
  const OverlayNeighbourOps* o = overlay_neighbours();
  int32_t blocked = 0;
  const int rc = o->stop_blocked(o->context, &m->context, &blocked);
  if (busy(rc)) return rc;
  if (rc != 0) {
    close_latch(m, rc);
    return 0;
  }
  return blocked ? ZARN_EBUSY : 0;
}

int stop_pass(GameplayModule* m) {
  // Runs at the top of every pass, ahead of the stored step, so this close has to accept being
  // called again after it has finished.
  int rc = stop_action(m, GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE);
  if (rc != 0) return rc;
  if (!m->load_checked) {
    m->load_checked = 1;
    m->activation_begun = 1;
  }
  for (;;) {
    // stop_step moves on only when a step succeeds, so a wait resumes at the same step. Frames and
    // overlays end first, then the cameras close and the renderer drains before the map, the
    // course phase and the load are let go. The scene release and the deferred frees come last.
    switch (m->stop_step) {
      case 0: {
        if (m->activated) {
          StepResult t;
          rc = gameplay_frame_teardown(m, &t);
          if (!t.done) return rc != 0 ? rc : ZARN_EBUSY;
        }
        rc = overlays_stop_wait(m);
        if (rc != 0) return rc;
        static const GameplayStopOp kQuiet[] = {GAMEPLAY_STOP_REPLAY_STOP, GAMEPLAY_STOP_SCENE_CLOSE,
                                                GAMEPLAY_STOP_MOVIE, GAMEPLAY_STOP_QUIET};
        // A wait in this list starts step 0 over on the next pass, teardown included, so each of
        // these operations can be called again after it was done.
        for (GameplayStopOp op : kQuiet) {
          rc = stop_action(m, op);
          if (rc != 0) return rc;
        }
        m->scene_timing = 0;
        m->context.closing[0] = 1;
        break;
      }
      case 1: rc = stop_action(m, GAMEPLAY_STOP_CAMERAS_CLOSE); break;
      case 2: rc = stop_action(m, GAMEPLAY_STOP_RENDERER_DRAIN); break;
      case 3: rc = stop_action(m, GAMEPLAY_STOP_MAP_RETIRE); break;
      case 4: rc = stop_action(m, GAMEPLAY_STOP_COURSE_PHASE_CLOSE); break;
      case 5: rc = stop_action(m, GAMEPLAY_STOP_LOAD_CLOSE); break;
      case 6:
        // The scene release is repeated until the first deferred free has been counted. From then
        // on a wait resumes with the frees that remain.
        if (m->deferred_advances == 0) {
          rc = stop_action(m, GAMEPLAY_STOP_SCENE_RELEASE);
          if (rc != 0) return rc;
        }
        while (m->deferred_advances < GAMEPLAY_DEFERRED_FREE_ADVANCES) {
          rc = stop_action(m, GAMEPLAY_STOP_DEFERRED_FREE);
          if (rc != 0) return rc;
          m->deferred_advances++;
        }
        m->event_word = 0;
        m->links->loop->retail_draw_policy = 0;
        m->activated = 0;
        break;
      default: return 0;
    }
    if (rc != 0) return rc;
    m->stop_step++;
    if (m->stop_step >= GAMEPLAY_STOP_DONE) return 0;
  }
}

// The first nonzero word wins in this order, so a stop error hides a course error, and that hides
// the rest. renderer_lost_error is left out, which lets a stop after a lost renderer finish
// without it.
int32_t close_error(const GameplayModule* m) {
  const int32_t words[] = {m->stop_error, m->course_error, m->second_error, m->post_error, m->sound_error};
  for (int32_t w : words)
    if (w != 0) return w;
  return 0;
}

uint64_t module_stop(GameplayModule* m) {
  // Once the stop is finished, later calls keep answering stopped, with whatever error the words
  // hold.
  if (m->stop_step >= GAMEPLAY_STOP_DONE) return engine_result(close_error(m), 1, ENGINE_RESULT_STOPPED_SHIFT);
  // A latched stop_error refuses every further pass. Only a module in close mode whose renderer is
  // lost goes on past it.
  if (m->stop_error != 0 && !(m->close_mode && m->renderer_lost))
    return engine_result(m->stop_error, 0, ENGINE_RESULT_STOPPED_SHIFT);
  if (m->game == nullptr || m->links == nullptr || m->links->loop == nullptr)
    return engine_result(ZARN_ENODATA, 0, ENGINE_RESULT_STOPPED_SHIFT);
  // From here on frame_admission refuses updates and draws, even if this stop has to wait.
  m->stop_begun = 1;
  const GameplayModuleNeighbours* n = nb(m);
  for (;;) {
    int rc = stop_pass(m);
    if (m->stop_step >= GAMEPLAY_STOP_DONE) return engine_result(close_error(m), 1, ENGINE_RESULT_STOPPED_SHIFT);
    // A lost renderer can hold the load state's close; in shut-down it gets two seconds
    // of actor calls and file callbacks to let go.
    bool extend = m->close_mode && m->renderer_lost && m->stop_step == 5 && close_error(m) == 0 &&
                  m->renderer_lost_error == 0;
    // Applies to the load close in step 5 only, and not once an error has been latched. Each turn
    // pumps callbacks and runs stop_pass again. The start time is taken once, so a later call
    // continues the same two seconds and gets no new ones.
    if (extend) {
      uint64_t now = now_ns(m);
      if (!m->close_wait_armed) {
        m->close_wait_armed = 1;
        m->close_wait_start = now;
      }
      if (!m->close_wait_printed && trace_switch_enabled()) {
        m->close_wait_printed = 1;
        trace_write_line("NATIVE_MODULE_CLOSE_WAIT course=%u post=%u sound=%u error=%d\n", m->stop_step,
                         (unsigned)m->post_error, (unsigned)m->sound_error, rc);
      }
      if (now - m->close_wait_start <= GAMEPLAY_CLOSE_WAIT_NS) {
        n->actor_pump(n->context, m);
        n->file_pump(n->context, m);
        continue;
      }
    }
    int32_t err = close_error(m);
    return engine_result(err != 0 ? err : rc, 0, ENGINE_RESULT_STOPPED_SHIFT);
  }
}

// Runs the activation steps to their end within one call. The outcome is final: a failure, even a
// busy answer from load_complete, is kept in activation_error and returned from then on, so the
// load must be complete before the start.
int activation(GameplayModule* m) {
  if (m->activation_error != 0) return m->activation_error;
  if (m->activated || m->stop_begun) return ZARN_EBUSY;
  const GameplayModuleNeighbours* n = nb(m);
  int rc = n->load_complete(n->context, m);
  if (rc == 0) {
    m->activation_begun = 1;
    for (;;) {
      // Checked before each step, so that a stop request ends the loop with ZARN_ECANCELED.
      rc = gameplay_status_check(m);
      if (rc != 0) break;
      int32_t done = 0;
      rc = n->activation_step(n->context, m, &done);
      if (rc == 0 && done) {
        m->activated = 1;
        break;
      }
      // With a course stage under way, busy is worked off here by running file callbacks and
      // trying again. At course stage 0 the same code ends the activation as a failure.
      if (rc == ZARN_EBUSY && m->context.course_stage != 0) {
        rc = n->file_pump(n->context, m);
        if (rc != 0) break;
        continue;
      }
      if (rc == 0) continue;
      break;
    }
  }
  if (m->activated) {
    // The defaults are written first, so a failed snapshot leaves frame-rate physics and a limit
    // of 60. Any physics value other than SIM_RATE_STEP is stored as SIM_RATE_FRAME, so later
    // tests meet two values only.
    m->physics_rate = SIM_RATE_FRAME;
    m->frame_limit = 60;
    uint32_t physics = 0, limit = 0;
    if (n->video_snapshot(n->context, m, &physics, &limit) == 0) {
      m->physics_rate = physics == SIM_RATE_STEP ? SIM_RATE_STEP : SIM_RATE_FRAME;
      m->frame_limit = limit;
    }
    if (trace_switch_enabled())
      trace_write_line("NATIVE_COURSE_TIMING requested=%u limit=%u\n", m->physics_rate, m->frame_limit);
    return 0;
  }
  m->activation_error = rc != 0 ? rc : ZARN_EIO;
  const GameplayContext* c = &m->context;
  GameplaySoundWords sound{};
  bool have_sound = n->sound_words(n->context, m, &sound) == 0;
  if (!have_sound) sound = GameplaySoundWords{};
  fprintf(stderr,
          "native gameplay activation failed: error=%d stage=%u loader=%u post_menu=%u current=%d/%u pending=%d "
          "phase=%d/%u phase_pending=%d course=%d/%u sound=%u/%d\n",
          m->activation_error, c->course_stage, m->load.loader, m->load.post_menu, (int)c->current, c->state_valid,
          (int)c->pending, c->course_phase ? (int)c->course_phase->state : -1,
          c->course_phase ? c->course_phase->counter : 0u, (int)c->course_phase_request,
          m->game ? m->game->course_id : -1, m->load.course, sound.state, sound.error);
  if (c->course_stage == 10 && have_sound)
    fprintf(stderr,
            "native sound activation: countdown=%u/%d music_stop=%u operation=%d cleanup=%d pending=%u\n",
            sound.countdown, sound.countdown_error, sound.music_stop, sound.operation, sound.cleanup, sound.pending);
  return m->activation_error;
}

// The frame ended exactly one step after the update began, with nothing in progress.
bool timing_boundary(const GameplayModule* m) {
  if (m->stage != GAMEPLAY_STAGE_ADMISSION || m->mid_frame || timing_running(m)) return false;
  GameplayStepMark now = step_mark(m);
  const GameplayStepMark& was = m->update_mark;
  // If the update began at row 41 and step 40, this holds at row 42 and step 41 with the same two
  // links. No step, two steps or a changed owner or input is not a boundary.
  return now.row == was.row + 1 && now.step == was.step + 1 && now.links[0] == was.links[0] &&
         now.links[1] == was.links[1];
}

void timing_arm(GameplayModule* m, const GameplayBinding& binding) {
  // The mark ties the arming to the present step: as soon as another step is committed,
  // timing_consistent no longer accepts it.
  m->timing.armed = 1;
  m->timing.binding = binding;
  m->timing.mark = step_mark(m);
  m->timing.update_count = m->links->loop->update_count;
}

// Answers of a start that has not reported ready: 0 to wait, or the code to fail with.
int start_answer(GameplayModule* m, int rc, uint32_t replay_state) {
  // A latched simulation failure comes before the waits below, so the code is passed up even when
  // it is a busy one.
  int32_t failure = sim_failure(m);
  if (failure != 0) return rc != 0 ? rc : ZARN_EPROTO;
  if (m->timing.held && busy(rc)) return 0;
  // These answers put the start off to a later frame. Only the busy ones also hold the timing.
  // sim_deferred limits the message to one line until a start has succeeded.
  if (busy(rc) || rc == ZARN_ENODATA || rc == ZARN_ENOTSUP || rc == ZARN_NOT_NOW) {
    if (busy(rc)) m->timing.held = 1;
    if (!m->sim_deferred) {
      m->sim_deferred = 1;
      fprintf(stderr, "NATIVE_SIM_DEFERRED requested=90 phase=%d replay=%d reason=%d\n", (int)m->context.current,
              (int)replay_state, rc);
    }
    return 0;
  }
  return rc;
}

// After a complete frame at physics 90 or above a frame limit of 60: arm the frame timing
// on a step boundary and start the fixed steps once the race runs live.
int simulation_start(GameplayModule* m, bool boundary) {
  GameplayContext* c = &m->context;
  if (m->timing.armed || timing_running(m) || c->sim.paused) return 0;
  const GameplayModuleNeighbours* n = nb(m);
  GameplayReplayWords w;
  bool manager = replay_words(m, &w);
  if (m->physics_rate == SIM_RATE_STEP && manager && w.recording && !w.reported && !m->sim_deferred) {
    m->sim_deferred = 1;
    fprintf(stderr, "NATIVE_SIM_DEFERRED requested=90 phase=%d replay=%d reason=recording_already_open\n",
            (int)c->current, (int)w.state);
  }
  int32_t playing = 0, damaged = 0;
  bool restore = replay_restore(m, &playing, &damaged) != 0;
  // A binding is taken only on a step boundary, with a replay manager and with no next module,
  // restore or close in the way. A query that cannot answer yet drops the staged frame and leaves
  // the timing unarmed, without an error.
  if (boundary && manager && m->links->loop->next == nullptr && !restore && !c->closing[0]) {
    GameplayBinding b{};
    int rc = n->binding_query(n->context, m, &b);
    if (rc != 0) {
      timing_drop(m);
      return (busy(rc) || rc == ZARN_NOT_NOW) ? 0 : rc;
    }
    timing_arm(m, b);
  }
  // Replay state 12 counts as live throughout game states 2 to 4, replay states 14 and 15 only in
  // game state 4.
  bool live = manager && (w.state == 12 || (c->current == 4 && (w.state == 14 || w.state == 15)));
  if (m->physics_rate == SIM_RATE_STEP && c->current >= 2 && c->current <= 4 && live && !restore) {
    timing_drop(m);
    // Steps that are already active are not started a second time; that case counts as success and
    // clears the deferral marks.
    int rc = c->sim.active ? 0 : n->sim_start(n->context, m);
    if (trace_switch_enabled())
      trace_write_line("NATIVE_SIM_START requested=%u limit=%u phase=%d replay=%d row=%llu ready=%d pending=%u "
                       "error=%d\n",
                       m->physics_rate, m->frame_limit, (int)c->current, (int)w.state,
                       (unsigned long long)c->session.staging.step_number, rc == 0, c->sim.start_phase, rc);
    if (rc == 0) {
      m->sim_deferred = 0;
      m->timing.held = 0;
    } else {
      rc = start_answer(m, rc, w.state);
      if (rc != 0) return rc;
    }
  }
  // Needs the arming but not the fixed steps: with a limit of 120 and frame-rate physics a frame
  // is still staged, while a limit of 60 stages none.
  if (m->frame_limit > 60 && m->timing.armed) {
    m->timing.frame = 1;
    m->timing.staged = 1;
  }
  return 0;
}

// A frame entry's latch: busy answers are waits and never latch.
int frame_finish(GameplayModule* m, int rc) {
  // Latching is final for the module's frame_error, so a wait must not get that far.
  if (rc != 0 && !busy(rc)) gameplay_frame_error_latch(m, rc);
  return rc;
}

// What every frame method checks before it runs: the owner thread and a module that is
// active and not stopping.
int frame_admission(GameplayModule* m, const char* method) {
  if (!on_owner(m)) {
    refused(method, "Source_actor", ZARN_EPERM);
    return ZARN_EPERM;
  }
  if (!m->activated || m->stop_begun) {
    refused(method, "module_admission", ZARN_EBUSY);
    return ZARN_EBUSY;
  }
  return 0;
}

uint64_t op_update(EngineProcess* p) {
  GameplayModule* m = as_module(p);
  if (m == nullptr) return engine_result(ZARN_EINVAL, 0, 0);
  if (int rc = frame_admission(m, "update")) return engine_result(rc, 0, 0);
  // A nested update, for example from a callback run by the file pump below, is refused here and
  // cannot enter the stage machine twice.
  if (m->update_running) {
    gameplay_frame_report(m, "update", "operation_admission", ZARN_EBUSY);
    return engine_result(ZARN_EBUSY, 0, 0);
  }
  const GameplayModuleNeighbours* n = nb(m);
  NativeActorFrame frame{};
  int rc = native_actor_frame_push(p->owner, &frame, m);
  if (rc != 0) {
    gameplay_frame_report(m, "update", "operation_admission", rc);
    return engine_result(rc, 0, 0);
  }
  // frame lives on this stack, so the pointer is valid only during the update and is cleared
  // before the pop.
  m->context.source_frame = &frame;
  m->update_running = 1;
  // Taken before the stages run, because timing_boundary measures from this mark how far the
  // update advanced.
  m->update_mark = step_mark(m);
  const char* owner = "activation_status";
  int32_t complete = 0;
  for (;;) {
    rc = gameplay_status_check(m);
    if (rc != 0) {
      owner = "activation_status";
      break;
    }
    int32_t playing = 0, damaged = 0;
    owner = "Replay_frame_admission";
    // An active restore that is not playing holds the update. op_draw tests the opposite and
    // refuses while the restore plays, so at any moment a restore admits one of the two.
    if (replay_restore(m, &playing, &damaged) && !playing) {
      rc = ZARN_EBUSY;
      break;
    }
    rc = n->replay_admission(n->context, m);
    if (rc != 0) break;
    rc = stage_machine(m, &complete);
    owner = gameplay_stage_name(m->stage);
    if (complete) break;
    // A busy stage does not go back to the engine loop: file callbacks run and the machine is
    // tried again within this same update. A busy code that was latched as the stage error ends
    // the update.
    if (rc == 0 || (busy(rc) && m->stage_error == 0)) {
      int pump = n->file_pump(n->context, m);
      if (pump != 0) {
        rc = pump;
        owner = "file_callback_pump";
        break;
      }
      continue;
    }
    break;
  }
  m->update_running = 0;
  m->context.source_frame = nullptr;
  int pop = native_actor_frame_pop(&frame);
  // A failed pop is reported only if the frame itself succeeded, so it does not hide an earlier
  // cause.
  if (pop != 0 && rc == 0) {
    rc = pop;
    owner = "operation_release";
  }
  frame_finish(m, rc);
  if (rc == 0 && complete) {
    // Only a completed frame clears the mark; a frame cut short keeps it and is not counted again
    // when it resumes.
    m->frame_counted = 0;
    if (m->physics_rate == SIM_RATE_STEP || m->frame_limit > 60) {
      rc = simulation_start(m, timing_boundary(m));
      owner = "timing_boundary";
      frame_finish(m, rc);
    }
  }
  GameplayReplayWords w;
  // Comes after simulation_start and only if that gave no error. The staged frame is dropped
  // because a rejoin can arm the timing afresh on the replay's own row and step.
  if (rc == 0 && complete && replay_words(m, &w) && (w.rejoin || w.playback)) {
    timing_drop(m);
    rc = gameplay_replay_rejoin(m);
    owner = "Replay_rejoin";
    frame_finish(m, rc);
  }
  gameplay_frame_report(m, "update", owner, rc);
  return engine_result(rc, 0, 0);
}

uint64_t op_draw(EngineProcess* p) {
  GameplayModule* m = as_module(p);
  if (m == nullptr) return engine_result(ZARN_EINVAL, 0, 0);
  if (int rc = frame_admission(m, "draw")) return engine_result(rc, 0, 0);
  const GameplayModuleNeighbours* n = nb(m);
  int32_t playing = 0, damaged = 0;
  if (replay_restore(m, &playing, &damaged) && playing) {
    gameplay_frame_report(m, "draw", "Replay_draw_admission", ZARN_EBUSY);
    return engine_result(ZARN_EBUSY, 0, 0);
  }
  if (m->draw_running) {
    gameplay_frame_report(m, "draw", "operation_admission", ZARN_EBUSY);
    return engine_result(ZARN_EBUSY, 0, 0);
  }
  NativeActorFrame frame{};
  int rc = native_actor_frame_push(p->owner, &frame, m);
  if (rc != 0) {
    gameplay_frame_report(m, "draw", "operation_admission", rc);
    return engine_result(rc, 0, 0);
  }
  m->draw_running = 1;
  const char* owner = "activation_status";
  int32_t drew = 0;
  for (;;) {
    rc = gameplay_status_check(m);
    if (rc != 0) {
      owner = "activation_status";
      break;
    }
    int32_t playing = 0, damaged = 0;
    if (replay_restore(m, &playing, &damaged) && damaged) {
      rc = ZARN_ENOTRECOVERABLE;
      owner = "Replay_frame_admission";
      break;
    }
    uint32_t kind = 0;
    drew = 0;
    rc = n->course_draw(n->context, m, &drew, &kind);
    owner = kind == 1 ? "Sound_frame" : kind == 2 ? "world_audio_frame" : "scene_admission_and_draw";
    if (!busy(rc)) {
      // Has to be stored before frame_finish runs: gameplay_frame_error_latch asks about a lost
      // renderer only if draw_error is ZARN_ECANCELED too.
      if (rc != 0 && m->draw_error == 0) m->draw_error = rc;
      break;
    }
    // Busy with kind 1 or 2, the two audio owners, is worked off by running file callbacks and
    // drawing again. Busy with kind 0 comes from the scene and goes back to the loop as a wait.
    if (kind == 0 || m->draw_error != 0) break;
    int pump = n->file_pump(n->context, m);
    if (pump != 0) {
      rc = pump;
      owner = "file_callback_pump";
      break;
    }
  }
  m->draw_running = 0;
  int pop = native_actor_frame_pop(&frame);
  if (pop != 0 && rc == 0) {
    rc = pop;
    owner = "operation_release";
  }
  frame_finish(m, rc);
  gameplay_frame_report(m, "draw", owner, rc);
  return engine_result(rc, drew && rc == 0, ENGINE_RESULT_DREW_SHIFT);
}

// The presentation may time its frame from the steps: the timing is armed on the race
// session's current step record and nothing pauses, requests or replays meanwhile.
bool timing_consistent(GameplayModule* m) {
  const GameplayContext* c = &m->context;
  if (!m->timing.armed || c->sim.paused || module_paused(m) || c->pending != 0) return false;
  GameplayReplayWords w;
  if (replay_words(m, &w) && (w.rejoin || w.playback || w.busy)) return false;
  return mark_equal(step_mark(m), m->timing.mark);
}

int32_t op_next_wait(EngineProcess* p, uint64_t* deadline, uint32_t* kind, uint64_t* render) {
  if (deadline) *deadline = 0;
  if (kind) *kind = ENGINE_WAIT_INPUT;
  if (render) *render = 0;
  GameplayModule* m = as_module(p);
  if (m == nullptr || deadline == nullptr || kind == nullptr || render == nullptr) return ZARN_EINVAL;
  if (!on_owner(m)) return ZARN_EPERM;
  // An inactive or stopping module answers with the defaults set above: wait for input, with no
  // deadline and no render time.
  if (!m->activated || m->stop_begun) return 0;
  int rc = sim_step_next_wait(&m->context, deadline, kind);
  if (rc != 0) return rc;
  if (timing_consistent(m)) {
    const GameplayModuleNeighbours* n = nb(m);
    uint64_t at = 0, row = 0;
    uint32_t stable = 0;
    if (n->render_time(n->context, m, &at, &row, &stable) == 0) {
      *render = at;
      // The neighbour's time is used unless the loop is waiting for a step, the row is stable and
      // it is the row the timing was armed on. Then the frame is aimed at the step's own deadline.
      if (*kind == ENGINE_WAIT_STEP && stable && row == m->timing.binding.row) *render = *deadline;
    }
  }
  // Between steps the loop still takes every input frame before it waits for the next.
  if (*kind == ENGINE_WAIT_INPUT && m->physics_rate == SIM_RATE_STEP) *kind = ENGINE_WAIT_ALL_THEN_INPUT;
  return 0;
}

void op_step(EngineProcess* p, EngineStepResult* result) {
  if (result == nullptr) return;
  *result = EngineStepResult{};
  GameplayModule* m = as_module(p);
  if (m == nullptr) {
    result->error = ZARN_EINVAL;
    return;
  }
  if (!on_owner(m)) {
    result->error = ZARN_EPERM;
    return;
  }
  int rc = gameplay_status_check(m);
  if (rc != 0) {
    result->error = rc;
    return;
  }
  bool trace = trace_switch_enabled() != 0;
  uint64_t start = trace ? now_ns(m) : 0;
  uint64_t cpu_start = 0;
  if (trace && platform_thread_cpu_ns(&cpu_start) != 0) cpu_start = 0;
  int32_t stepped = 0;
  rc = sim_step_run(&m->context, &stepped);
  // Counts a step that was made even if the call also returns an error, whereas result->done needs
  // both a step and a zero code.
  if (stepped) m->step_count++;
  if (trace) {
    uint64_t end = now_ns(m);
    uint64_t cpu_end = 0;
    if (platform_thread_cpu_ns(&cpu_end) != 0) cpu_end = 0;
    // If the thread clock failed at either end the trace shows 0 and not a wrapped difference.
    uint64_t cpu = cpu_start != 0 && cpu_end >= cpu_start ? cpu_end - cpu_start : 0;
    trace_write_line("NATIVE_SIM_STEP monotonic_ns=%llu step=%llu world=%llu tick=%u row=%llu wall_ns=%llu "
                     "cpu_ns=%llu done=%d error=%d\n",
                     (unsigned long long)end, (unsigned long long)m->step_count,
                     (unsigned long long)m->context.sim.world_count, race_session_tick_get(&m->context.session),
                     (unsigned long long)m->context.sim.step_number,
                     (unsigned long long)(end >= start ? end - start : 0), (unsigned long long)cpu, stepped, rc);
  }
  // Busy is reported as not_now, which the loop can tell from an error. With a simulation failure
  // latched, the busy code goes out as the error.
  if (busy(rc) && sim_failure(m) == 0) {
    result->not_now = 1;
    return;
  }
  result->error = rc;
  result->done = stepped && rc == 0;
}

int32_t op_capture(EngineProcess* p, uint64_t* wake, int32_t* submitted) {
  if (wake) *wake = 0;
  if (submitted) *submitted = 0;
  GameplayModule* m = as_module(p);
  if (m == nullptr || wake == nullptr || submitted == nullptr) return ZARN_EINVAL;
  if (!on_owner(m)) return ZARN_EPERM;
  if (m->frame_error != 0) return m->frame_error;
  if (!m->activated) return 0;
  const GameplayModuleNeighbours* n = nb(m);
  int32_t playing = 0, damaged = 0;
  // Extra frames belong to limits above 60. They are skipped, without an error, while a draw is
  // running or a replay restore is active.
  if (m->frame_limit < 61 || m->draw_running || replay_restore(m, &playing, &damaged)) return 0;
  // scene_timing alone is enough to go on. Without it the timing must be armed, the module not
  // paused and the neighbour ready for an extra frame.
  if (!m->scene_timing && (!m->timing.armed || module_paused(m) || !n->extra_frame_ready(n->context, m))) return 0;
  int rc = gameplay_status_check(m);
  if (rc != 0) return rc;
  NativeActorFrame frame{};
  rc = native_actor_frame_push(p->owner, &frame, m);
  if (rc != 0) return rc;
  // Shares op_draw's guard, so a draw and a sampled presentation cannot run inside each other.
  m->draw_running = 1;
  rc = n->present_sampled(n->context, m, m->frame_limit, wake);
  m->draw_running = 0;
  native_actor_frame_pop(&frame);
  if (trace_switch_enabled())
    trace_write_line("NATIVE_EXTRA_FRAME monotonic_ns=%llu physics=%u limit=%u step=%llu row=%llu submitted=%d "
                     "result=%d history_error=%d paused=%d event=%u wake_ns=%llu\n",
                     (unsigned long long)now_ns(m), m->physics_rate, m->frame_limit,
                     (unsigned long long)m->step_count, (unsigned long long)m->context.sim.step_number, rc == 0, rc,
                     0, (int)m->context.sim.paused, m->context.current, (unsigned long long)*wake);
  if (rc == 0) {
    *submitted = 1;
    return 0;
  }
  // These answers mean no extra frame this time and give 0 with *submitted at 0, unless a draw
  // error is already kept. When the module is paused and has no scene timing, the wake time is
  // cleared as well, so the caller gets no time for another try.
  if ((busy(rc) || rc == ZARN_ENODATA || rc == ZARN_ENOTSUP || rc == ZARN_NOT_NOW) && m->draw_error == 0) {
    if (!m->scene_timing && module_paused(m)) *wake = 0;
    return 0;
  }
  if (m->draw_error == 0) m->draw_error = rc;
  gameplay_frame_error_latch(m, rc);
  gameplay_frame_report(m, "present", "sampled_scene", rc);
  return rc;
}

uint64_t op_quiesce(EngineProcess* p) {
  GameplayModule* m = as_module(p);
  if (m == nullptr) return engine_result(ZARN_EINVAL, 0, 0);
  if (!on_owner(m)) return engine_result(ZARN_EPERM, 0, 0);
  if (!m->activated || m->stop_begun) return engine_result(ZARN_EBUSY, 0, 0);
  const GameplayModuleNeighbours* n = nb(m);
  int32_t playing = 0, damaged = 0;
  // During a restore the module reports not ready, without an error and without asking the
  // neighbour.
  if (replay_restore(m, &playing, &damaged)) return engine_result(0, 0, 0);
  if (m->context.view_set == nullptr || m->context.script_host == nullptr) return engine_result(ZARN_ENODATA, 0, 0);
  int32_t ready = 0;
  int rc = n->quiesce_check(n->context, m, &ready);
  return engine_result(rc, rc == 0 && ready, ENGINE_RESULT_READY_SHIFT);
}

int32_t op_start(EngineProcess* p) {
  GameplayModule* m = as_module(p);
  if (m == nullptr) return ZARN_EINVAL;
  if (!on_owner(m)) return ZARN_EPERM;
  return activation(m);
}

uint64_t op_stop(EngineProcess* p) {
  GameplayModule* m = as_module(p);
  if (m == nullptr) return engine_result(ZARN_EINVAL, 0, ENGINE_RESULT_STOPPED_SHIFT);
  if (!on_owner(m)) return engine_result(ZARN_EPERM, 0, ENGINE_RESULT_STOPPED_SHIFT);
  return module_stop(m);
}

// Finishes whatever point the module has reached and then frees it. Every wait or failure before
// the free returns with done at 0 and the module still allocated, so the close can be called
// again. Once done is 1, the pointer must not be used.
uint64_t module_close(GameplayModule* m, GameplayCloseReport* report) {
  const GameplayModuleNeighbours* n = nb(m);
  int rc = stop_action(m, GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE);
  if (rc != 0) return engine_result(rc, 0, ENGINE_RESULT_DONE_SHIFT);
  // An unfinished frame is torn down here only in close mode. Through op_destroy that is left to
  // step 0 of the stop.
  if (m->close_mode && m->mid_frame) {
    StepResult t;
    rc = gameplay_frame_teardown(m, &t);
    if (!t.done) return engine_result(rc != 0 ? rc : ZARN_EBUSY, 0, ENGINE_RESULT_DONE_SHIFT);
  }
  // A module whose activation has begun goes through the stop, with the course stage closed first
  // if no stop was ever started. A module that never got that far has only its load to close, and
  // after a finished stop neither is needed.
  if (m->activation_begun && m->stop_step < GAMEPLAY_STOP_DONE) {
    if (m->stop_step == 0 && !m->stop_begun) {
      rc = stop_action(m, GAMEPLAY_STOP_COURSE_STAGE_CLOSE);
      if (rc != 0) return engine_result(rc, 0, ENGINE_RESULT_DONE_SHIFT);
    }
    uint64_t s = module_stop(m);
    if (m->stop_step < GAMEPLAY_STOP_DONE) {
      if (report) report->stop = m->stop_step;
      return engine_result(engine_result_error(s), 0, ENGINE_RESULT_DONE_SHIFT);
    }
  } else if (!m->activation_begun) {
    rc = stop_action(m, GAMEPLAY_STOP_LOAD_CLOSE);
    if (rc != 0) return engine_result(rc, 0, ENGINE_RESULT_DONE_SHIFT);
  }
  rc = n->context_destroy(n->context, m);
  // The course retire refuses while something is still busy: the close is called again.
  if (rc == ZARN_EBUSY) return engine_result(ZARN_EAGAIN, 0, ENGINE_RESULT_DONE_SHIFT);
  // From here on nothing returns early: errors are kept in their words and the module is freed all
  // the same. ZARN_ENOTSUP is not counted as an error.
  if (rc != 0 && rc != ZARN_ENOTSUP && m->second_error == 0) m->second_error = rc;
  if (m->boot_linked) {
    rc = n->boot_return(n->context, m);
    if (rc != 0 && rc != ZARN_ENOTSUP && m->post_error == 0) m->post_error = rc;
    m->boot_linked = 0;
  }
  GameModule* g = m->game;
  int32_t code = close_error(m);
  if (g != nullptr) {
    // The game's pointers are cleared where they lead to this module, since they would dangle
    // after the free; entries that belong to another are left alone. A foreign process in the slot
    // gives ZARN_EINVAL if no other error is known.
    if (g->gameplay_process != &m->header) {
      if (g->gameplay_process != nullptr && code == 0) code = ZARN_EINVAL;
    } else {
      g->gameplay_process = nullptr;
    }
    if (g->gameplay_context == &m->context) g->gameplay_context = nullptr;
    if (g->presentation == &m->context) g->presentation = nullptr;
  }
  if (report) report->stop = m->stop_step;
  free(m);
  return engine_result(code, 1, ENGINE_RESULT_DONE_SHIFT);
}

uint64_t op_destroy(EngineProcess* p) {
  GameplayModule* m = as_module(p);
  if (m == nullptr) return engine_result(ZARN_EINVAL, 0, ENGINE_RESULT_DONE_SHIFT);
  if (!on_owner(m)) return engine_result(ZARN_EPERM, 0, ENGINE_RESULT_DONE_SHIFT);
  return module_close(m, nullptr);
}

const EngineProcessOps kOps = {
    .destroy = op_destroy,
    .stop = op_stop,
    .quiesce = op_quiesce,
    .start = op_start,
    .update = op_update,
    .draw = op_draw,
    .next_wait = op_next_wait,
    .step = op_step,
    .capture = op_capture,
};

}  // namespace

const EngineProcessOps* gameplay_module_ops(void) { return &kOps; }

// Compares the address of the table and not its contents, so every gameplay module has to carry
// kOps itself.
bool gameplay_module_is(const EngineProcess* process) { return process != nullptr && process->ops == &kOps; }

const char* gameplay_stage_name(uint32_t stage) {
  static const char* const kNames[] = {"admission_and_draw_policy", "Script_publication", "fade", "next_module",
                                       "streaming", "UI", "simulation", "MapTextures", "MessageCenter", "timer",
                                       "physics_pause_handoff"};
  // Vibration is answered apart from the table, which is indexed by stage value: 6 gives
  // simulation. A number past its end gives invalid_stage.
  if (stage == GAMEPLAY_STAGE_VIBRATION) return "vibration";
  return stage < sizeof(kNames) / sizeof(kNames[0]) ? kNames[stage] : "invalid_stage";
}

int gameplay_status_check(GameplayModule* m) {
  if (m == nullptr) return ZARN_EINVAL;
  // Tested before the cancel conditions, so that after a failed activation callers see its cause
  // even if the loop has stopped since.
  if (m->activation_error != 0) return m->activation_error;
  if (m->game == nullptr || m->links == nullptr || m->links->loop == nullptr) return ZARN_ENODATA;
  const GameLoop* loop = m->links->loop;
  if (m->closing || loop->stopped || (loop->stop_request != nullptr && *loop->stop_request != 0))
    return ZARN_ECANCELED;
  return 0;
}

int gameplay_frame_error_latch(GameplayModule* m, int error) {
  if (m == nullptr) return ZARN_EINVAL;
  // The first error stays. If it is a cancel that drawing met as well, the neighbour is asked
  // about the renderer; once that is marked lost, close_latch sends later errors to
  // renderer_lost_error.
  if (m->frame_error == 0 && error != 0) {
    m->frame_error = error;
    const GameplayModuleNeighbours* n = nb(m);
    if (error == ZARN_ECANCELED && m->draw_error == ZARN_ECANCELED && n->renderer_lost(n->context, m))
      m->renderer_lost = 1;
  }
  return m->frame_error;
}

void gameplay_frame_report(GameplayModule* m, const char* method, const char* owner, int error) {
  if (m == nullptr || error == 0 || m->failure_reported) return;
  // A busy answer is a wait: only a failure uses up the module's one line.
  if (busy(error)) return;
  m->failure_reported = 1;
  const GameplayContext* c = &m->context;
  const GameplayModuleNeighbours* n = nb(m);
  int32_t playing = 0, damaged = 0;
  bool restore = replay_restore(m, &playing, &damaged) != 0;
  fprintf(stderr,
          "native gameplay frame failed: method=%s owner=%s error=%d update=%u update_error=%d stream=%u/%d ui=%u/%d "
          "simulation=%u/%d view=%u scene=%u draw_error=%d state=%d pending=%d replay=%d player_stage=%u "
          "player_index=%u player_error=%d restore_active=%u restore_damaged=%u\n",
          method, owner, error, m->stage, m->stage_error, c->streaming_pass.phase, c->streaming_pass.first_error, 0u, 0,
          c->tick.stage, c->tick.first_error, 0u, 0u, m->draw_error, (int)c->current, (int)c->pending,
          c->replay_manager ? (int)*c->replay_manager : -1, 0u, 0u, n->player_error(n->context, m),
          restore ? 1u : 0u, damaged ? 1u : 0u);
}

int gameplay_frame_teardown(GameplayModule* m, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (m == nullptr) return ZARN_EINVAL;
  const GameplayModuleNeighbours* n = nb(m);
  if (!m->teardown_started) {
    m->teardown_started = 1;
    // An existing stage or stop error becomes the first error of the teardown, so failures of the
    // items below do not displace it.
    m->teardown_first = m->stage_error != 0 ? m->stage_error : m->stop_error;
  }
  int rc = stop_action(m, GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE);
  if (rc != 0) return rc;
  m->context.closing[0] = 1;
  // teardown_item moves on only past items that are finished or inactive, so a wait resumes at the
  // same item. An item that finishes with an error has it noted and does not hold up the rest.
  for (; m->teardown_item < GAMEPLAY_TEARDOWN_ITEMS; m->teardown_item++) {
    GameplayTeardownItem item = (GameplayTeardownItem)m->teardown_item;
    if (!n->teardown_active(n->context, m, item)) continue;
    StepResult r;
    step_result_clear(&r);
    rc = n->teardown_run(n->context, m, item, &r);
    int err = rc != 0 && !busy(rc) ? rc : r.error;
    if (err != 0) {
      close_latch(m, err);
      if (m->teardown_first == 0) m->teardown_first = err;
    }
    if (r.error2 != 0 && m->teardown_second == 0) m->teardown_second = r.error2;
    if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
    // With the simulation gone, a pending start request and the arming would refer to steps that
    // no longer run, so both are dropped here.
    if (item == GAMEPLAY_TEARDOWN_SIMULATION) {
      m->context.sim.start_requested = 0;
      timing_clear(m);
    }
  }
  timing_drop(m);
  m->scene_timing = 0;
  out->done = 1;
  // The errors are handed out before their words are reset below. The return value is 0 even when
  // they are set, so a caller has to read them from out.
  out->error = m->teardown_first;
  out->error2 = m->teardown_second;
  m->stage = GAMEPLAY_STAGE_ADMISSION;
  m->stage_error = 0;
  m->mid_frame = 0;
  m->teardown_item = 0;
  m->teardown_started = 0;
  m->teardown_first = 0;
  m->teardown_second = 0;
  m->frame_counted = 0;
  return 0;
}

namespace {

// The answer of a rejoin's start: ready 0, not ready 134, and busy answers waits unless a
// failure is latched (or, for the playback, unless the timing is held).
int rejoin_start(GameplayModule* m, bool playback) {
  const GameplayModuleNeighbours* n = nb(m);
  int rc = m->context.sim.active ? 0 : n->sim_start(n->context, m);
  if (rc == 0) {
    m->timing.held = 0;
    return 0;
  }
  if (rc == ZARN_EPROTO) return rc;
  if (playback) return rc == ZARN_EAGAIN ? (m->timing.held ? ZARN_EAGAIN : 0) : rc;
  // For a live rejoin a latched failure turns busy into an error. Otherwise ZARN_EAGAIN is a wait,
  // and ZARN_EBUSY is one only if the timing is already held.
  if (busy(rc) && sim_failure(m) != 0) return rc;
  if (rc == ZARN_EAGAIN || (rc == ZARN_EBUSY && m->timing.held)) return 0;
  return rc;
}

// Arms the timing on the bridge's binding at the replay's row and step, then starts.
int rejoin_arm_and_start(GameplayModule* m, uint64_t row, uint64_t step, bool playback) {
  const GameplayModuleNeighbours* n = nb(m);
  GameplayBinding b{};
  int rc = n->binding_query(n->context, m, &b);
  if (rc != 0) return rc;
  // Armed before the start is tried, and left armed if the start waits; the hand-off of a later
  // frame clears it.
  timing_arm(m, b);
  m->timing.replay_row = row;
  m->timing.replay_step = step;
  return rejoin_start(m, playback);
}

int live_rejoin(GameplayModule* m, const GameplayReplayWords& w) {
  GameLoop* loop = m->links->loop;
  if (loop->bridge == nullptr || loop->links == nullptr) return ZARN_ENODATA;
  const GameplayContext* c = &m->context;
  int32_t playing = 0, damaged = 0;
  // These conditions only put the rejoin off: 0 is returned, and op_update looks at the replay
  // words again after its next complete frame.
  if (loop->next != nullptr || c->pending != 0 || c->overlay_closing != 0 || module_paused(m) ||
      replay_restore(m, &playing, &damaged) || w.busy)
    return 0;
  // Unlike the waits above, ZARN_NOT_NOW is not a busy code, so op_update latches it as a frame
  // error.
  if (m->timing.armed || timing_running(m)) return ZARN_NOT_NOW;
  if (c->session_link == nullptr) return ZARN_NOT_NOW;
  // Every input frame is taken before the steps rejoin.
  uint64_t pending_at = 0;
  int rc = loop->links->engine_bridge_input_next_time(loop->links->context, loop->bridge, &pending_at);
  // ZARN_EAGAIN is the answer wanted here, as no input frame is left. A 0 means one is still
  // pending; returning it puts the rejoin off without an error.
  if (rc != ZARN_EAGAIN) return rc;
  return rejoin_arm_and_start(m, w.rejoin_row, w.rejoin_step, false);
}

int playback_rejoin(GameplayModule* m, const GameplayReplayWords& w) {
  if (m->timing.armed || timing_running(m) || w.busy) return 0;
  const GameplayContext* c = &m->context;
  if (!(w.state == 1 || w.state == 2 || w.state == 4) || c->pending != 0 || module_paused(m) ||
      c->overlay_closing != 0)
    return 0;
  if (w.playback_flagged || w.playback_row != w.track_row) return ZARN_NOT_NOW;
  if (w.playback_pending) return 0;
  const GameplayModuleNeighbours* n = nb(m);
  uint32_t answer = 0;
  int rc = n->replay_locate(n->context, m, &answer);
  if (rc != 0) return rc;
  bool counters_equal = w.step_counters[0] == w.step_counters[1];
  // Answer 2 must go with equal step counters and any other with unequal ones. With counters 7 and
  // 7, answer 2 passes and answer 1 gives ZARN_EILSEQ; with 7 and 8 it is the other way round.
  // Answer 0 is refused in either case.
  if (answer == 0 || (answer == 2) != counters_equal) return ZARN_EILSEQ;
  // Only answer 1 goes on to arm the timing and start the steps. The others are handed to the
  // neighbour, which restores the state.
  if (answer != 1) return n->replay_state_restore(n->context, m, answer);
  GameLoop* loop = m->links->loop;
  if (loop->bridge == nullptr || loop->next != nullptr) return 0;
  return rejoin_arm_and_start(m, w.playback_row, w.playback_step, true);
}

}  // namespace

int gameplay_replay_rejoin(GameplayModule* m) {
  if (m == nullptr) return ZARN_EINVAL;
  if (m->links == nullptr || m->links->loop == nullptr) return ZARN_ENODATA;
  GameplayReplayWords w;
  if (!replay_words(m, &w)) return 0;
  // When both words are set the live rejoin comes first, and the playback is not looked at in this
  // call.
  if (w.rejoin) return live_rejoin(m, w);
  if (w.playback) return playback_rejoin(m, w);
  return 0;
}

// The code and the module are separate results. Once the context is bound, *out is set even if the
// event mode reset or the load preparation fails, and the caller then has to close that module.
// Earlier failures leave *out null and keep nothing allocated.
int gameplay_module_create(const GameplayModuleRequest* request, GameplayModule** out) {
  if (out != nullptr) *out = nullptr;
  if (request == nullptr || out == nullptr || request->module == nullptr || request->links == nullptr)
    return ZARN_EINVAL;
  GameModule* g = request->module;
  const GameplayModuleNeighbours* n = request->neighbours ? request->neighbours : gameplay_module_neighbours_unbuilt();
  GameLoop* loop = request->links->loop;
  if (g->host == nullptr || !host_context_is_owner(g->host) || loop == nullptr) return ZARN_EINVAL;
  if (n->module_current(n->context) != g) return ZARN_EINVAL;
  // The places this module is going to fill must be empty, so a previous gameplay has to be closed
  // completely before a new one is created.
  if (g->gameplay_process != nullptr || g->gameplay_context != nullptr || g->presentation != nullptr ||
      loop->next != nullptr)
    return ZARN_EBUSY;
  // The zero fill matters: stage, stop_step, the error words and the marks all start from 0 and
  // are not set one by one below.
  auto* m = static_cast<GameplayModule*>(calloc(1, sizeof(GameplayModule)));
  if (m == nullptr) {
    loop->next = nullptr;
    // The event mode is reset even without a module, and an error from that is returned in place
    // of ZARN_ENOMEM.
    int rc = n->event_mode_reset(n->context, g);
    return rc != 0 ? rc : ZARN_ENOMEM;
  }
  m->header.job.run = gameplay_load_entry;
  m->header.ops = &kOps;
  m->header.owner = g->host->actor;
  m->game = g;
  m->links = request->links;
  m->boot = request->boot;
  m->neighbours = request->neighbours;
  m->physics_rate = SIM_RATE_FRAME;
  m->frame_limit = 60;
  g->gameplay_process = &m->header;
  m->context.sim_ops = request->sim;
  // The Source worker reaches the gameplay through the process's actor; the replays' token
  // and admission take it from the context.
  m->context.source_parent = &m->header;
  m->context.source_actor = m->header.owner;
  course_phase_init(&m->phase);
  m->context.phase_record = &m->phase;
  int rc = gameplay_context_setup(&m->context);
  if (rc == 0) rc = gameplay_context_bind(&m->context, g);
  // Both of the game's pointers lead into the module, so they are cleared before it is freed.
  // loop->next needs no undoing because it is set only after this point.
  if (rc != 0) {
    g->gameplay_process = nullptr;
    if (g->gameplay_context == &m->context) g->gameplay_context = nullptr;
    free(m);
    return rc;
  }
  loop->next = &m->header;
  rc = n->event_mode_reset(n->context, g);
  if (rc == 0) rc = n->load_prepare(n->context, m);
  // Tells module_close to call boot_return; after a failed preparation it stays 0 and that call is
  // left out.
  if (rc == 0) m->boot_linked = 1;
  *out = m;
  return rc;
}

void gameplay_load_entry(SourceJob* job) {
  // The cast relies on the job being the first member of the process header, and the header the
  // first member of the module.
  auto* m = reinterpret_cast<GameplayModule*>(job);
  const GameplayModuleNeighbours* n = nb(m);
  SourceWorker* worker = (m->links && m->links->loop) ? m->links->loop->source : nullptr;
  int rc = 0;
  for (;;) {
    // A stop is noticed between load steps only, so a step that has begun runs to its end. Without
    // a worker the loop ends by done or by an error.
    if (worker != nullptr && source_worker_stopping(worker)) {
      rc = ZARN_ECANCELED;
      break;
    }
    int32_t done = 0;
    rc = n->load_step(n->context, m, &done, &m->load);
    if (rc != 0 || done) break;
  }
  // A cancelled load prints nothing, but its code is still stored in job->error below.
  if (rc != 0 && rc != ZARN_ECANCELED) {
    const GameplayLoadReport& l = m->load;
    fprintf(stderr,
            "native gameplay load failed: error=%d loader=%u prefix=%u course=%u roster=%u post_menu=%u "
            "initial_phase=%u\n",
            rc, l.loader, l.prefix, l.course, l.roster, l.post_menu, l.initial_phase);
    fprintf(stderr,
            "native course phase failed: state=%d entry=%u update=%u script_entry=%u roster_rebuild=%u "
            "construction=%u reset=%u\n",
            l.phase_state, l.entry, l.update, l.script_entry, l.roster_rebuild, l.construction, l.reset);
  }
  job->error = rc;
}

uint64_t gameplay_module_close(EngineProcess* process, GameplayCloseReport* report) {
  if (report != nullptr) *report = GameplayCloseReport{};
  GameplayModule* m = as_module(process);
  if (m == nullptr) return engine_result(ZARN_EINVAL, 0, ENGINE_RESULT_DONE_SHIFT);
  if (!on_owner(m)) return engine_result(ZARN_EPERM, 0, ENGINE_RESULT_DONE_SHIFT);
  // Close mode lets the stop go on past a lost renderer, gives the load close its extra time and
  // tears down an unfinished frame. op_destroy does not set it.
  m->close_mode = 1;
  int32_t stop_error = m->stop_error, course = m->course_error, post = m->post_error, sound = m->sound_error;
  uint32_t step = m->stop_step;
  uint64_t r = module_close(m, report);
  int32_t code = engine_result_error(r);
  uint32_t done = engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT);
  if (report != nullptr) {
    report->error = code;
    report->done = (int32_t)done;
    // m may be read only while done is 0. A finished close has freed it, and its error has already
    // come back in code.
    if (!done) {
      report->cleanup = m->second_error;
      report->post = m->post_error;
    }
  }
  // ZARN_EAGAIN is an ordinary request to call again and prints nothing. Any other code prints the
  // words that show where the close is held, read afresh because module_close may have changed
  // them.
  if (!done && code != ZARN_EAGAIN) {
    stop_error = m->stop_error, course = m->course_error, post = m->post_error, sound = m->sound_error;
    step = m->stop_step;
    fprintf(stderr,
            "MODULE_CLOSE_RETAINED error=%d stop=%u course=%u post=%u sound=%u players=%u replay=%u operation=%d "
            "cleanup=%d\n",
            code, step, (unsigned)course, (unsigned)post, (unsigned)sound, 0u, 0u, stop_error, m->second_error);
  }
  return r;
}
