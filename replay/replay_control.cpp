#include "replay/replay_control.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

ReplayControl* control_of(GameplayContext* g) { return static_cast<ReplayControl*>(g->replay_control); }

}  // namespace

int replay_control_attach(GameplayContext* gameplay, RaceSession* session, Rider* bound_rider, void* file_service,
                          uint64_t binding_id, ReplayInputSource* source) {
  if (gameplay == nullptr || session == nullptr || source == nullptr || !gameplay->initialised) return ZARN_EINVAL;
  if (gameplay->replay_control != nullptr) return ZARN_EBUSY;
  if (bound_rider == nullptr || file_service == nullptr) return ZARN_ENODATA;
  auto* c = static_cast<ReplayControl*>(calloc(1, sizeof(ReplayControl)));
  if (c == nullptr) return ZARN_ENOMEM;
  c->gameplay = gameplay;
  c->session = session;
  c->bound_rider = bound_rider;
  c->file_service = file_service;
  c->binding_id = binding_id;
  c->source = source;
  c->demo_index = -1;
  c->demo_capacity = REPLAY_CONTROL_DEMOS;
  snapshot_stream_init(&c->stream);
  c->ready = 1;
  source->queue.session = session;
  gameplay->replay_control = c;
  gameplay->replay_source = &source->queue;
  return 0;
}

int replay_control_check(GameplayContext* gameplay, ReplayControl** out) {
  if (gameplay == nullptr || out == nullptr || !gameplay->initialised || gameplay->replay_control == nullptr)
    return ZARN_EINVAL;
  ReplayControl* c = control_of(gameplay);
  if (!c->ready || c->gameplay != gameplay || c->session != gameplay->session_link) return ZARN_EBUSY;
  *out = c;
  return 0;
}

int replay_control_select_demos(GameplayContext* gameplay, const char* name) {
  ReplayControl* c = nullptr;
  if (name == nullptr) return ZARN_EINVAL;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  if (c->setup_error != 0) return c->setup_error;
  if (c->setup_state >= 4) return 0;
  if (strnlen(name, REPLAY_CONTROL_SET_NAME) >= REPLAY_CONTROL_SET_NAME) {
    c->setup_error = ZARN_ERANGE;
    return c->setup_error;
  }
  if (c->setup_state == 0) {
    memset(c->set_name, 0, sizeof(c->set_name));
    memcpy(c->set_name, name, strlen(name));
    c->demo_index = -1;
    if (c->stream.data == nullptr && (rc = snapshot_stream_alloc(&c->stream, REPLAY_CONTROL_STREAM_SIZE)) != 0) {
      c->setup_error = rc;
      return rc;
    }
    c->setup_state = 1;
  }
  if (c->setup_state == 1) {
    c->demo = static_cast<DemoInputBuffer*>(malloc(sizeof(DemoInputBuffer)));
    if (c->demo == nullptr) {
      c->setup_error = ZARN_ENOMEM;
      return c->setup_error;
    }
    replay_demo_buffer_reset(c->demo);
    c->setup_state = 2;
  }
  if (c->setup_state == 2) {
    c->demos = static_cast<DemoEntry*>(calloc(REPLAY_CONTROL_DEMOS, sizeof(DemoEntry)));
    if (c->demos == nullptr) {
      c->setup_error = ZARN_ENOMEM;
      return c->setup_error;
    }
    for (uint32_t i = 0; i < REPLAY_CONTROL_DEMOS; i++) c->demos[i].id = -1;
    c->demo_count = 0;
    c->setup_state = 3;
  }
  // The course's demo pairs come from the game data, which does not give them yet.
  c->setup_error = ZARN_ENOTSUP;
  return c->setup_error;
}

int replay_control_forget_snapshot(GameplayContext* gameplay) {
  ReplayControl* c = nullptr;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  c->snapshot_taken = 0;
  return 0;
}

int replay_control_current_tick(GameplayContext* gameplay, uint32_t* out) {
  if (gameplay == nullptr || out == nullptr) return ZARN_EINVAL;
  if (gameplay->replay_control == nullptr) return ZARN_ENODATA;
  ReplayControl* c = control_of(gameplay);
  if (c->gameplay != gameplay || c->session != gameplay->session_link) return ZARN_EBUSY;
  *out = c->mode;
  return 0;
}

bool replay_control_is_active(GameplayContext* gameplay) {
  ReplayControl* c = nullptr;
  return replay_control_check(gameplay, &c) == 0 && c->op.type != 0;
}

bool replay_control_is_running(GameplayContext* gameplay) {
  ReplayControl* c = nullptr;
  return replay_control_check(gameplay, &c) == 0 && c->op.type != 0 && c->op.first_error == 0 && !c->op.blocked &&
         c->op.waiting;
}

bool replay_control_is_busy(GameplayContext* g) {
  ReplayControl* c = nullptr;
  if (replay_control_check(g, &c) != 0) return false;
  if (c->op.type == 0 || !c->op.in_step) return false;
  if (!replay_is_playing(g) || g->replay_token != &c->op.token) return false;
  if (c->op.finishing || c->op.in_callback) return true;
  if (g->replay_admitted == nullptr && g->source_frame == nullptr) return true;
  const NativeActorFrame* frame = g->replay_admitted != nullptr ? &g->replay_admitted_frame : g->source_frame;
  return native_actor_frame_is_top(g->source_actor, frame) != 0;
}

void replay_control_view(const ReplayControl* c, ReplayInputView* out) {
  ReplayInputView v = {};
  v.source = c->source;
  v.session = c->session;
  v.binding_id = c->binding_id;
  v.ready = c->ready && c->gameplay != nullptr && c->gameplay->initialised &&
            c->gameplay->replay_control == c && c->session == c->gameplay->session_link;
  v.services = c->bound_rider != nullptr && c->file_service != nullptr;
  v.engine_thread = 1;
  v.demo_playback = c->mode == REPLAY_MODE_DEMO;
  v.replay_readers = c->session != nullptr && c->session->replay_rider != nullptr ? 1 : 0;
  *out = v;
}

int replay_control_demo_tick(GameplayContext* gameplay, const ReplayInputView* step, int32_t* ended) {
  ReplayControl* c = nullptr;
  if (step == nullptr || ended == nullptr) return ZARN_EINVAL;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  *ended = 0;
  if (c->demo == nullptr) return c->mode == REPLAY_MODE_DEMO ? ZARN_ENODATA : 0;
  ReplayInputView v;
  replay_control_view(c, &v);
  v.tick = step->tick;
  v.step_open = step->step_open;
  v.step_handed = step->step_handed;
  v.step_tick = step->step_tick;
  return replay_demo_feed(&v, c->source, c->demo, ended);
}

int replay_control_close_step(GameplayContext* gameplay, StepResult* out) {
  ReplayControl* c = nullptr;
  if (out == nullptr) return ZARN_EINVAL;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  step_result_clear(out);
  if (c->op.type != 0) return ZARN_EBUSY;
  if (c->source != nullptr && c->source->queue.head != nullptr) {
    // The gameplay's flush counts the dropped records into the session.
    rc = replay_source_queue_flush(gameplay, &c->source->queue);
    if (rc != 0) {
      out->error = rc;
      return rc;
    }
  }
  free(c->demos);
  c->demos = nullptr;
  c->demo_count = 0;
  if (c->stream.data != nullptr && (rc = snapshot_stream_release(&c->stream)) != 0) {
    out->error = rc;
    return rc;
  }
  free(c->demo);
  c->demo = nullptr;
  c->mode = REPLAY_MODE_NONE;
  c->snapshot_taken = 0;
  c->setup_state = 0;
  c->setup_error = 0;
  out->done = 1;
  out->error = c->request_errors[0];
  out->error2 = c->request_errors[1];
  return 0;
}

int replay_control_close(GameplayContext* gameplay) {
  StepResult r;
  int rc = replay_control_close_step(gameplay, &r);
  if (rc != 0) return rc;
  return r.done ? r.error : ZARN_EBUSY;
}

int replay_control_destroy(GameplayContext* gameplay, StepResult* out) {
  ReplayControl* c = nullptr;
  if (out == nullptr) return ZARN_EINVAL;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  if (c->op.type != 0 || replay_is_playing(gameplay)) return ZARN_EBUSY;
  rc = replay_control_close_step(gameplay, out);
  if (rc != 0) return rc;
  if (c->source != nullptr) {
    // Readers that still hold it see it closed.
    if (c->source->references > 1) replay_source_close(c->source);
    rc = replay_source_release(&c->source);
    if (rc != 0) {
      out->done = 0;
      out->error = rc;
      return rc;
    }
  }
  gameplay->replay_control = nullptr;
  gameplay->replay_source = nullptr;
  free(c->restore);
  free(c);
  out->done = 1;
  return 0;
}
