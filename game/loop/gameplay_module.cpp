#include "game/loop/gameplay_module.h"

#include <stdio.h>
#include <stdlib.h>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/sim_step.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/trace_writer.h"

namespace {

const GameplayModuleNeighbours* nb(const GameplayModule* m) {
  return m->neighbours ? m->neighbours : gameplay_module_neighbours_unbuilt();
}

bool busy(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

bool on_owner(const GameplayModule* m) { return native_actor_is_owner(m->header.owner) != 0; }

GameplayModule* as_module(EngineProcess* p) {
  return (p != nullptr && gameplay_module_is(p)) ? reinterpret_cast<GameplayModule*>(p) : nullptr;
}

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

void overlay_timer_step(GameplayModule* m) {
  if (!m->overlay_timer_running) return;
  float t = x87_add_f32_store(x87_load_f32(m->overlay_timer), x87_div_f32_store(1.0, 60.0f));
  while (t > 2.0f) t = x87_store_f32(x87_sub_f32_f32(t, 2.0f));
  m->overlay_timer = t;
}

// One frame of the stage machine, resuming at the stored stage.
int stage_machine(GameplayModule* m, int32_t* complete) {
  *complete = 0;
  if (m->game == nullptr || m->links == nullptr || m->links->loop == nullptr) return ZARN_ENODATA;
  if (!m->activated || m->stop_begun || m->context.closing[0]) return ZARN_EBUSY;
  if (m->stage_error != 0) return m->stage_error;
  const GameplayModuleNeighbours* n = nb(m);
  m->mid_frame = 1;
  for (;;) {
    int32_t flag = 0;
    int rc = 0;
    uint32_t next = 0;
    switch (m->stage) {
      case GAMEPLAY_STAGE_ADMISSION:
        m->context.frame_counter++;
        rc = n->stage_run(n->context, m, m->stage, &flag);
        next = GAMEPLAY_STAGE_SCRIPT;
        break;
      case GAMEPLAY_STAGE_SCRIPT:
      case GAMEPLAY_STAGE_FADE:
        rc = n->stage_run(n->context, m, m->stage, &flag);
        next = m->stage + 1;
        break;
      case GAMEPLAY_STAGE_NEXT_MODULE:
        if (m->links->loop->next != nullptr) {
          m->next_seen = 1;
          next = GAMEPLAY_STAGE_MAP_TEXTURES;
        } else {
          next = GAMEPLAY_STAGE_STREAMING;
        }
        break;
      case GAMEPLAY_STAGE_STREAMING:
        rc = n->stage_run(n->context, m, m->stage, &flag);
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

// One stop action: 0 with *done, or a wait (16 or a busy code), or a latched error.
int stop_action(GameplayModule* m, GameplayStopOp op) {
  const GameplayModuleNeighbours* n = nb(m);
  int32_t done = 0;
  int rc = n->stop_op(n->context, m, op, &done);
  if (rc != 0 && !busy(rc)) {
    close_latch(m, rc);
    return rc;
  }
  if (rc != 0) return rc;
  return done ? 0 : ZARN_EBUSY;
}

int stop_pass(GameplayModule* m) {
  int rc = stop_action(m, GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE);
  if (rc != 0) return rc;
  if (!m->load_checked) {
    m->load_checked = 1;
    m->activation_begun = 1;
  }
  for (;;) {
    switch (m->stop_step) {
      case 0: {
        if (m->activated) {
          StepResult t;
          rc = gameplay_frame_teardown(m, &t);
          if (!t.done) return rc != 0 ? rc : ZARN_EBUSY;
        }
        static const GameplayStopOp kQuiet[] = {GAMEPLAY_STOP_REPLAY_STOP, GAMEPLAY_STOP_SCENE_CLOSE,
                                                GAMEPLAY_STOP_MOVIE, GAMEPLAY_STOP_QUIET};
        for (GameplayStopOp op : kQuiet) {
          rc = stop_action(m, op);
          if (rc != 0) return rc;
        }
        m->context.closing[0] = 1;
        break;
      }
      case 1: rc = stop_action(m, GAMEPLAY_STOP_CAMERAS_CLOSE); break;
      case 2: rc = stop_action(m, GAMEPLAY_STOP_RENDERER_DRAIN); break;
      case 3: rc = stop_action(m, GAMEPLAY_STOP_MAP_RETIRE); break;
      case 4: rc = stop_action(m, GAMEPLAY_STOP_COURSE_PHASE_CLOSE); break;
      case 5: rc = stop_action(m, GAMEPLAY_STOP_LOAD_CLOSE); break;
      case 6:
        if (m->deferred_advances == 0) {
          rc = stop_action(m, GAMEPLAY_STOP_SCENE_RELEASE);
          if (rc != 0) return rc;
        }
        while (m->deferred_advances < GAMEPLAY_DEFERRED_FREE_ADVANCES) {
          rc = stop_action(m, GAMEPLAY_STOP_DEFERRED_FREE);
          if (rc != 0) return rc;
          m->deferred_advances++;
        }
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

int32_t close_error(const GameplayModule* m) {
  const int32_t words[] = {m->stop_error, m->course_error, m->second_error, m->post_error, m->sound_error};
  for (int32_t w : words)
    if (w != 0) return w;
  return 0;
}

uint64_t module_stop(GameplayModule* m) {
  if (m->stop_step >= GAMEPLAY_STOP_DONE) return engine_result(close_error(m), 1, ENGINE_RESULT_STOPPED_SHIFT);
  if (m->stop_error != 0 && !(m->close_mode && m->renderer_lost))
    return engine_result(m->stop_error, 0, ENGINE_RESULT_STOPPED_SHIFT);
  if (m->game == nullptr || m->links == nullptr || m->links->loop == nullptr)
    return engine_result(ZARN_ENODATA, 0, ENGINE_RESULT_STOPPED_SHIFT);
  m->stop_begun = 1;
  const GameplayModuleNeighbours* n = nb(m);
  for (;;) {
    int rc = stop_pass(m);
    if (m->stop_step >= GAMEPLAY_STOP_DONE) return engine_result(close_error(m), 1, ENGINE_RESULT_STOPPED_SHIFT);
    // A lost renderer can hold the load state's close; in shut-down it gets two seconds
    // of actor calls and file callbacks to let go.
    bool extend = m->close_mode && m->renderer_lost && m->stop_step == 5 && close_error(m) == 0 &&
                  m->renderer_lost_error == 0;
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

int activation(GameplayModule* m) {
  if (m->activation_error != 0) return m->activation_error;
  if (m->activated || m->stop_begun) return ZARN_EBUSY;
  const GameplayModuleNeighbours* n = nb(m);
  int rc = n->load_complete(n->context, m);
  if (rc == 0) {
    m->activation_begun = 1;
    for (;;) {
      rc = gameplay_status_check(m);
      if (rc != 0) break;
      int32_t done = 0;
      rc = n->activation_step(n->context, m, &done);
      if (rc == 0 && done) {
        m->activated = 1;
        break;
      }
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
  fprintf(stderr,
          "native gameplay activation failed: error=%d stage=%u loader=%u post_menu=%u current=%d/%u pending=%d "
          "phase=%d/%u phase_pending=%d course=%d/%u sound=%u/%d\n",
          m->activation_error, m->context.course_stage, m->load.loader, m->load.post_menu, (int)m->context.current,
          m->context.state_valid, (int)m->context.pending, m->load.phase_state, m->load.entry, 0,
          m->game ? m->game->course_id : -1, m->load.course, 0u, 0);
  return m->activation_error;
}

// After a complete frame: start the fixed steps when the settings ask for them.
int simulation_start(GameplayModule* m) {
  if (m->physics_rate != SIM_RATE_STEP || m->context.sim.active || m->context.sim.start_phase != 0) return 0;
  const GameplayModuleNeighbours* n = nb(m);
  int rc = n->sim_start(n->context, m);
  if (trace_switch_enabled())
    trace_write_line("NATIVE_SIM_START requested=%u limit=%u phase=%d replay=%d row=%llu ready=%d pending=%u error=%d\n",
                     m->physics_rate, m->frame_limit, (int)m->context.current, 0, 0ull, rc == 0, 0u, rc);
  if (rc == 0) {
    m->sim_deferred = 0;
    return 0;
  }
  if (m->context.sim.first_error != 0) return rc;
  if (busy(rc) || rc == ZARN_ENODATA || rc == ZARN_ENOTSUP || rc == ZARN_NOT_NOW) {
    if (!m->sim_deferred) {
      m->sim_deferred = 1;
      fprintf(stderr, "NATIVE_SIM_DEFERRED requested=90 phase=%d replay=%d reason=%d\n", (int)m->context.current, 0,
              rc);
    }
    return 0;
  }
  return rc;
}

// A frame entry's latch: busy answers are waits and never latch.
int frame_finish(GameplayModule* m, int rc) {
  if (rc != 0 && !busy(rc)) gameplay_frame_error_latch(m, rc);
  return rc;
}

uint64_t op_update(EngineProcess* p) {
  GameplayModule* m = as_module(p);
  if (m == nullptr) return engine_result(ZARN_EINVAL, 0, 0);
  if (!on_owner(m)) {
    refused("update", "Source_actor", ZARN_EPERM);
    return engine_result(ZARN_EPERM, 0, 0);
  }
  if (!m->activated || m->stop_begun) {
    refused("update", "module_admission", ZARN_EBUSY);
    return engine_result(ZARN_EBUSY, 0, 0);
  }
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
  m->update_running = 1;
  const char* owner = "activation_status";
  int32_t complete = 0;
  for (;;) {
    rc = gameplay_status_check(m);
    if (rc != 0) {
      owner = "activation_status";
      break;
    }
    int32_t playing = 0;
    owner = "Replay_frame_admission";
    if (n->replay_restore(n->context, m, &playing) && !playing) {
      rc = ZARN_EBUSY;
      break;
    }
    rc = n->replay_admission(n->context, m);
    if (rc != 0) break;
    rc = stage_machine(m, &complete);
    owner = gameplay_stage_name(m->stage);
    if (complete) break;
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
  int pop = native_actor_frame_pop(&frame);
  if (pop != 0 && rc == 0) {
    rc = pop;
    owner = "operation_release";
  }
  frame_finish(m, rc);
  if (rc == 0 && complete && (m->physics_rate == SIM_RATE_STEP || m->frame_limit > 60)) {
    rc = simulation_start(m);
    owner = "timing_boundary";
    frame_finish(m, rc);
  }
  gameplay_frame_report(m, "update", owner, rc);
  return engine_result(rc, 0, 0);
}

uint64_t op_draw(EngineProcess* p) {
  GameplayModule* m = as_module(p);
  if (m == nullptr) return engine_result(ZARN_EINVAL, 0, 0);
  if (!on_owner(m)) {
    refused("draw", "Source_actor", ZARN_EPERM);
    return engine_result(ZARN_EPERM, 0, 0);
  }
  if (!m->activated || m->stop_begun) {
    refused("draw", "module_admission", ZARN_EBUSY);
    return engine_result(ZARN_EBUSY, 0, 0);
  }
  const GameplayModuleNeighbours* n = nb(m);
  int32_t playing = 0;
  if (n->replay_restore(n->context, m, &playing) && playing) {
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
    uint32_t kind = 0;
    drew = 0;
    rc = n->course_draw(n->context, m, &drew, &kind);
    owner = kind == 1 ? "Sound_frame" : kind == 2 ? "world_audio_frame" : "scene_admission_and_draw";
    if (!busy(rc)) {
      if (rc != 0 && m->draw_error == 0) m->draw_error = rc;
      break;
    }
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

int32_t op_next_wait(EngineProcess* p, uint64_t* deadline, uint32_t* kind, uint64_t* render) {
  if (deadline) *deadline = 0;
  if (kind) *kind = ENGINE_WAIT_INPUT;
  if (render) *render = 0;
  GameplayModule* m = as_module(p);
  if (m == nullptr || deadline == nullptr || kind == nullptr || render == nullptr) return ZARN_EINVAL;
  if (!on_owner(m)) return ZARN_EPERM;
  if (!m->activated || m->stop_begun) return 0;
  int rc = sim_step_next_wait(&m->context, deadline, kind);
  if (rc != 0) return rc;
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
  int32_t stepped = 0;
  rc = sim_step_run(&m->context, &stepped);
  if (stepped) m->step_count++;
  if (trace) {
    uint64_t end = now_ns(m);
    trace_write_line("NATIVE_SIM_STEP monotonic_ns=%llu step=%llu world=%llu tick=%u row=%llu wall_ns=%llu "
                     "cpu_ns=%llu done=%d error=%d\n",
                     (unsigned long long)end, (unsigned long long)m->step_count,
                     (unsigned long long)m->context.sim.world_count, race_session_tick_get(&m->context.session),
                     (unsigned long long)m->context.sim.step_number, (unsigned long long)(end - start), 0ull,
                     stepped, rc);
  }
  if (busy(rc) && m->context.sim.first_error == 0) {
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
  int32_t playing = 0;
  if (m->frame_limit < 61 || m->draw_running || n->replay_restore(n->context, m, &playing) ||
      !n->extra_frame_ready(n->context, m))
    return 0;
  int rc = gameplay_status_check(m);
  if (rc != 0) return rc;
  NativeActorFrame frame{};
  rc = native_actor_frame_push(p->owner, &frame, m);
  if (rc != 0) return rc;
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
  if ((busy(rc) || rc == ZARN_ENODATA || rc == ZARN_ENOTSUP || rc == ZARN_NOT_NOW) && m->draw_error == 0) return 0;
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
  int32_t playing = 0;
  if (n->replay_restore(n->context, m, &playing)) return engine_result(0, 0, 0);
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

uint64_t module_close(GameplayModule* m, GameplayCloseReport* report) {
  const GameplayModuleNeighbours* n = nb(m);
  int rc = stop_action(m, GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE);
  if (rc != 0) return engine_result(rc, 0, ENGINE_RESULT_DONE_SHIFT);
  if (m->close_mode && m->mid_frame) {
    StepResult t;
    rc = gameplay_frame_teardown(m, &t);
    if (!t.done) return engine_result(rc != 0 ? rc : ZARN_EBUSY, 0, ENGINE_RESULT_DONE_SHIFT);
  }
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
  if (rc != 0 && rc != ZARN_ENOTSUP && m->second_error == 0) m->second_error = rc;
  if (m->boot_linked) {
    rc = n->boot_return(n->context, m);
    if (rc != 0 && rc != ZARN_ENOTSUP && m->post_error == 0) m->post_error = rc;
    m->boot_linked = 0;
  }
  GameModule* g = m->game;
  int32_t code = close_error(m);
  if (g != nullptr) {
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

bool gameplay_module_is(const EngineProcess* process) { return process != nullptr && process->ops == &kOps; }

const char* gameplay_stage_name(uint32_t stage) {
  static const char* const kNames[] = {"admission_and_draw_policy", "Script_publication", "fade", "next_module",
                                       "streaming", "UI", "simulation", "MapTextures", "MessageCenter", "timer",
                                       "physics_pause_handoff"};
  if (stage == GAMEPLAY_STAGE_VIBRATION) return "vibration";
  return stage < sizeof(kNames) / sizeof(kNames[0]) ? kNames[stage] : "invalid_stage";
}

int gameplay_status_check(GameplayModule* m) {
  if (m == nullptr) return ZARN_EINVAL;
  if (m->activation_error != 0) return m->activation_error;
  if (m->game == nullptr || m->links == nullptr || m->links->loop == nullptr) return ZARN_ENODATA;
  const GameLoop* loop = m->links->loop;
  if (m->closing || loop->stopped || (loop->stop_request != nullptr && *loop->stop_request != 0))
    return ZARN_ECANCELED;
  return 0;
}

int gameplay_frame_error_latch(GameplayModule* m, int error) {
  if (m == nullptr) return ZARN_EINVAL;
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
  fprintf(stderr,
          "native gameplay frame failed: method=%s owner=%s error=%d update=%u update_error=%d stream=%u/%d ui=%u/%d "
          "simulation=%u/%d view=%u scene=%u draw_error=%d state=%d pending=%d replay=%d player_stage=%u "
          "player_index=%u player_error=%d restore_active=%u restore_damaged=%u\n",
          method, owner, error, m->stage, m->stage_error, c->streaming_pass.phase, c->streaming_pass.first_error, 0u, 0,
          c->tick.stage, c->tick.first_error, 0u, 0u, m->draw_error, (int)c->current, (int)c->pending,
          c->replay_manager ? (int)*c->replay_manager : -1, 0u, 0u, 0, c->replay_restore_hold[0], 0u);
}

int gameplay_frame_teardown(GameplayModule* m, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (m == nullptr) return ZARN_EINVAL;
  const GameplayModuleNeighbours* n = nb(m);
  if (!m->teardown_started) {
    m->teardown_started = 1;
    m->teardown_first = m->stage_error != 0 ? m->stage_error : m->stop_error;
  }
  int rc = stop_action(m, GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE);
  if (rc != 0) return rc;
  m->context.closing[0] = 1;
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
    if (item == GAMEPLAY_TEARDOWN_SIMULATION) m->context.sim.start_requested = 0;
  }
  out->done = 1;
  out->error = m->teardown_first;
  out->error2 = m->teardown_second;
  m->stage = GAMEPLAY_STAGE_ADMISSION;
  m->stage_error = 0;
  m->mid_frame = 0;
  m->teardown_item = 0;
  m->teardown_started = 0;
  m->teardown_first = 0;
  m->teardown_second = 0;
  return 0;
}

int gameplay_module_create(const GameplayModuleRequest* request, GameplayModule** out) {
  if (out != nullptr) *out = nullptr;
  if (request == nullptr || out == nullptr || request->module == nullptr || request->links == nullptr)
    return ZARN_EINVAL;
  GameModule* g = request->module;
  const GameplayModuleNeighbours* n = request->neighbours ? request->neighbours : gameplay_module_neighbours_unbuilt();
  GameLoop* loop = request->links->loop;
  if (g->host == nullptr || !host_context_is_owner(g->host) || loop == nullptr) return ZARN_EINVAL;
  if (n->module_current(n->context) != g) return ZARN_EINVAL;
  if (g->gameplay_process != nullptr || g->gameplay_context != nullptr || g->presentation != nullptr ||
      loop->next != nullptr)
    return ZARN_EBUSY;
  auto* m = static_cast<GameplayModule*>(calloc(1, sizeof(GameplayModule)));
  if (m == nullptr) {
    loop->next = nullptr;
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
  int rc = gameplay_context_setup(&m->context);
  if (rc == 0) rc = gameplay_context_bind(&m->context, g);
  if (rc != 0) {
    g->gameplay_process = nullptr;
    if (g->gameplay_context == &m->context) g->gameplay_context = nullptr;
    free(m);
    return rc;
  }
  loop->next = &m->header;
  rc = n->event_mode_reset(n->context, g);
  if (rc == 0) rc = n->load_prepare(n->context, m);
  if (rc == 0) m->boot_linked = 1;
  *out = m;
  return rc;
}

void gameplay_load_entry(SourceJob* job) {
  auto* m = reinterpret_cast<GameplayModule*>(job);
  const GameplayModuleNeighbours* n = nb(m);
  SourceWorker* worker = (m->links && m->links->loop) ? m->links->loop->source : nullptr;
  int rc = 0;
  for (;;) {
    if (worker != nullptr && source_worker_stopping(worker)) {
      rc = ZARN_ECANCELED;
      break;
    }
    int32_t done = 0;
    rc = n->load_step(n->context, m, &done, &m->load);
    if (rc != 0 || done) break;
  }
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
  m->close_mode = 1;
  int32_t stop_error = m->stop_error, course = m->course_error, post = m->post_error, sound = m->sound_error;
  uint32_t step = m->stop_step;
  uint64_t r = module_close(m, report);
  int32_t code = engine_result_error(r);
  uint32_t done = engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT);
  if (report != nullptr) {
    report->error = code;
    report->done = (int32_t)done;
    if (!done) {
      report->cleanup = m->second_error;
      report->post = m->post_error;
    }
  }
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
