// The replay control's operations: start and stop of demo playback (types 1 and 2) and of
// an attempt (3 and 4). Each holds the control's playback token from its start until its
// last state or its finish; a failure is latched as the first (or second) error and
// answered on every later call until the finish gives everything back.
#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/roster/replay_rider.h"
#include "host/common/status.h"
#include "replay/module_snapshot.h"
#include "replay/replay_control.h"
#include "replay/replay_manager.h"
#include "replay/replay_restore.h"
#include "scene/camera/camera_core.h"
#include "scene/camera/camera_view.h"

namespace {

int default_remove(void*, RaceSession* s, const void* token, int32_t* in_progress, StepResult* r) {
  return race_session_replay_rider_remove(s, token, in_progress, r);
}
int default_remove_for_replay(void*, RaceSession* s, const void* token, StepResult* r) {
  return race_session_replay_rider_remove_for_replay(s, token, r);
}
int default_add(void*, RaceSession* s, GameDataService* g, const void* token, int32_t* in_progress, int32_t* done,
                int32_t* wait, StepResult* r) {
  return race_session_replay_rider_add(s, g, token, in_progress, done, wait, r);
}
int default_add_finish(void*, RaceSession* s, GameDataService* g, const void* token, int32_t* in_progress,
                       int32_t* wait, StepResult* r) {
  return race_session_replay_rider_add_result(s, g, token, in_progress, wait, r);
}
int default_reset(void*, RaceSession* s, GameModule* m, const void* owner, int32_t* is_owner, StepResult* r) {
  return race_session_reset_step(s, m, 0, owner, is_owner, r);
}
int default_commit(void*, RaceSession* s, const void* owner, StepResult* r) {
  return race_session_reset_commit(s, owner, r);
}
int default_snapshot(void*, GameplayContext* g, SnapshotStream* stream) { return module_snapshot_capture(g, stream); }

int default_restore_step(void*, ReplayControl* c, int* done) {
  *done = 0;
  // The context is allocated zeroed on the first step and its pointer stays in the control, so a
  // restore that spans several calls resumes with the same context.
  if (c->restore == nullptr) {
    c->restore = static_cast<ReplayRestoreContext*>(calloc(1, sizeof(ReplayRestoreContext)));
    if (c->restore == nullptr) return ZARN_ENOMEM;
  }
  int rc = replay_restore_step(c->restore, c->gameplay, &c->stream, &c->restore_marks[0], &c->restore_marks[1],
                               &c->op.token, done);
  if (rc == 0 && *done) rc = replay_restore_release(c->restore);
  return rc;
}

int default_restore_cancel(void*, ReplayControl* c, StepResult* r) {
  step_result_clear(r);
  if (c->restore == nullptr || c->restore->stage == 0) {
    r->done = 1;
    return 0;
  }
  int rc = replay_restore_cancel(c->restore, r);
  if (r->done) replay_restore_release(c->restore);
  return rc;
}

const ReplayControlParts kDefault = {
    nullptr,        default_remove, default_remove_for_replay, default_add,           default_add_finish,
    default_reset,  default_commit, default_snapshot,          default_restore_step, default_restore_cancel,
};
const ReplayControlParts* g_parts = &kDefault;

ReplayManager* manager_of(GameplayContext* g) {
  return g->replay_manager != nullptr ? reinterpret_cast<ReplayManager*>(const_cast<uint32_t*>(g->replay_manager))
                                      : nullptr;
}

CameraViewSet* cameras_of(GameplayContext* g) { return static_cast<CameraViewSet*>(g->view_set); }

// Every camera that follows `from` (null: every camera) is pointed at `to`.
int cameras_point(GameplayContext* g, Rider* from, Rider* to, bool all) {
  CameraViewSet* set = cameras_of(g);
  if (set == nullptr) return 0;
  for (int i = 0; i < 2 && i < set->view_count; i++) {
    CameraView* v = set->views[i];
    if (v == nullptr || (!all && v->core.rider != from)) continue;
    int rc = camera_rider_ref_set(&v->core.rider, to);
    if (rc != 0) return rc;
  }
  return 0;
}

// Keeps the two oldest errors: codes 5, 7 and 9 latched in turn leave first 5 and second 7, and 9
// is dropped. With `second` set on an empty record, 5 goes to second_error, first_error stays 0
// and secondary_only makes the finish report no first error.
void latch(ReplayControlOperation* op, int rc, bool second = false) {
  if (rc == 0) return;
  if (second || op->first_error != 0) {
    if (op->second_error == 0) op->second_error = rc;
    if (op->first_error == 0) op->secondary_only = 1;
  } else {
    op->first_error = rc;
  }
}

// The answer of a resumable part: 16 with retry flag 1 while it must be called again, its
// error latched when it failed, 0 once done.
int part_answer(ReplayControlOperation* op, int rc, bool done, const StepResult& r) {
  if (rc == ZARN_EBUSY || (rc == 0 && !done)) {
    op->retry[0] = 1;
    return ZARN_EBUSY;
  }
  op->retry[0] = 0;
  if (rc != 0) {
    latch(op, rc);
    return rc;
  }
  if (r.error != 0) latch(op, r.error);
  if (r.error2 != 0) latch(op, r.error2, true);
  // A part can return 0 and still carry errors in its result. Its first error stops the step here,
  // while a second error alone leaves first_error 0 and lets the step go on.
  return op->first_error;
}

bool manager_busy(const ReplayManager* m) {
  return m->save_record != nullptr || m->load_state != nullptr || m->pending_capture != nullptr ||
         (m->state >= REPLAY_STATE_PLAY_START && m->state <= REPLAY_STATE_FINISHED) || m->error != 0;
}

int op_start(ReplayControl* c, uint32_t type, const void* requester) {
  ReplayControlOperation* op = &c->op;
  GameplayContext* g = c->gameplay;
  // Calling again with the same requester and type is how a pending operation is resumed: it
  // answers 0 and changes nothing. Another requester or type gets 16 until the record is empty
  // again.
  if (op->type != 0) {
    if (op->requester == requester && op->type == type && (replay_is_playing(g) || g->replay_token == &op->token))
      return 0;
    return ZARN_EBUSY;
  }
  ReplayManager* m = manager_of(g);
  if (m == nullptr) return ZARN_ENODATA;
  if (manager_busy(m)) return ZARN_EBUSY;
  op->requester = requester;
  int rc = replay_playback_token_open(&op->token, g, c);
  if (rc != 0) {
    *op = {};
    return rc;
  }
  op->type = type;
  op->state = 1;
  // Cancelling the token lands in replay_control_op_finish. The stored requester is passed so that
  // the ownership test there matches whoever started the operation.
  rc = replay_playback_token_set_cancel(&op->token, [](void* ctx, StepResult* out) {
    auto* control = static_cast<ReplayControl*>(ctx);
    return replay_control_op_finish(control->gameplay, control->op.requester, out);
  }, c);
  if (rc != 0) {
    // If the close fails too, the record is kept, because the token lives inside it. With
    // first_error set, further steps answer that error and the finish can try the close again.
    int close = replay_playback_token_close(&op->token);
    if (close != 0) {
      op->first_error = rc;
      op->second_error = close;
      return close;
    }
    *op = {};
    return rc;
  }
  return 0;
}

// The states run in order and fall through, so one call goes as far as it can. A pending part
// returns with its state unchanged, and the next call enters at that part without repeating those
// before it. Demos take states 1 to 8, attempts begin at 4.
int op_step(ReplayControl* c) {
  ReplayControlOperation* op = &c->op;
  GameplayContext* g = c->gameplay;
  RaceSession* s = c->session;
  // The finish sets blocked and leaves it set while it is pending, so an operation that is being
  // undone cannot step forward again.
  if (op->blocked) return ZARN_EBUSY;
  if (op->first_error != 0) return op->first_error;
  const bool demo = op->type == 1 || op->type == 2;
  if (!demo && op->state < 4) op->state = 4;
  if (op->state == 1) {
    if (s->replay_rider_count != 0 && s->replay_rider == nullptr) {
      latch(op, ZARN_ENODATA);
      return op->first_error;
    }
    // Cameras that follow the replay rider move to the bound rider before the removal, so none of
    // them is left pointing at a rider that goes away.
    if (s->replay_rider != nullptr) {
      int rc = cameras_point(g, s->replay_rider, c->bound_rider, false);
      if (rc != 0) {
        latch(op, rc);
        return rc;
      }
    }
    int32_t in_progress = 0;
    StepResult r = {};
    int rc = g_parts->rider_remove(g_parts->context, s, op, &in_progress, &r);
    // The ownership flag is stored before the answer is judged. If the part is pending or failed,
    // the early return still leaves the finish knowing what it has to complete. The same holds for
    // the add and the reset below.
    op->owns_removal = in_progress ? 1 : 0;
    rc = part_answer(op, rc, r.done != 0, r);
    if (rc != 0) return rc;
    op->owns_removal = 0;
    op->state = 2;
  }
  if (op->state == 2) {
    int32_t in_progress = 0, done = 0, wait = 0;
    StepResult r = {};
    int rc = g_parts->rider_add(g_parts->context, s, c->game_data, op, &in_progress, &done, &wait, &r);
    op->owns_add = in_progress ? 1 : 0;
    // Done with wait still set is answered as pending, so the state does not advance until the
    // wait is over.
    rc = part_answer(op, rc, done != 0 && !wait, r);
    if (rc != 0) return rc;
    op->owns_add = 0;
    op->rider_added = 1;
    op->state = 3;
  }
  if (op->state == 3) {
    int32_t is_owner = 0;
    StepResult r = {};
    int rc = g_parts->session_reset(g_parts->context, s, g->module, op, &is_owner, &r);
    op->owns_reset = is_owner ? 1 : 0;
    rc = part_answer(op, rc, r.done != 0, r);
    if (rc != 0) return rc;
    op->owns_reset = 0;
    op->state = 4;
  }
  if (op->state == 4) {
    ReplayManager* m = manager_of(g);
    if (m == nullptr) {
      latch(op, ZARN_ENODATA);
      return op->first_error;
    }
    // A demo start remembers the manager's state twice: in the operation, so a finish can undo
    // this step, and in manager_word, which outlives the operation and is what the later demo stop
    // puts back. Attempts leave the manager alone.
    if (op->type == 1) {
      op->saved_manager_state = m->state;
      c->manager_word = m->state;
      m->state = REPLAY_STATE_CLOSING;
      op->manager_saved = 1;
    } else if (op->type == 2) {
      op->saved_manager_state = m->state;
      m->state = c->manager_word;
      op->manager_saved = 1;
    }
    op->state = 5;
  }
  if (op->state == 5) {
    // Stops return to the snapshot and starts take one. A start that finds snapshot_taken set
    // keeps the older snapshot, and a stop without one skips the restore.
    if (op->type == 2 || op->type == 4) {
      if (c->snapshot_taken) {
        int done = 0;
        // Set before the call and cleared after success, so a restore that is pending or has
        // failed is cancelled by the finish.
        op->restoring = 1;
        int rc = g_parts->restore_step(g_parts->context, c, &done);
        if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) {
          op->retry[0] = 1;
          return ZARN_EBUSY;
        }
        if (rc != 0) {
          latch(op, rc);
          return rc;
        }
        if (!done) {
          latch(op, ZARN_EIO);
          return op->first_error;
        }
        op->restoring = 0;
      }
    } else if (!c->snapshot_taken) {
      if (c->stream.data == nullptr) {
        latch(op, ZARN_ENODATA);
        return op->first_error;
      }
      int rc = snapshot_stream_clear(&c->stream);
      if (rc == 0) {
        c->stream.keyframe = 1;
        rc = g_parts->snapshot_write(g_parts->context, g, &c->stream);
      }
      if (rc != 0) {
        latch(op, rc);
        return rc;
      }
      // Set after the capture has succeeded, so a failed one is not restored later. The flag
      // outlasts the operation; replay_control_flow_stop clears it.
      c->snapshot_taken = 1;
    }
    op->state = 6;
  }
  if (op->state == 6) {
    if (op->type == 1) {
      // The header's session value and 24 bytes have no reader in the session or the
      // module yet: they stay in the demo buffer.
      c->demo->position = 0;
      c->mode = REPLAY_MODE_DEMO;
    } else if (op->type == 3) {
      if (c->demo != nullptr) c->demo->position = 0;
      c->mode = REPLAY_MODE_ATTEMPT;
    } else {
      c->mode = REPLAY_MODE_NONE;
    }
    op->state = 7;
  }
  if (op->state == 7) {
    if (demo) {
      // The demo start aims at the rider added in state 2, the demo stop at the bound rider. Just
      // the first view is moved, and its shot is reset after the new rider is in place.
      Rider* to = op->type == 1 ? s->replay_rider : c->bound_rider;
      if (to == nullptr) {
        latch(op, ZARN_ENODATA);
        return op->first_error;
      }
      CameraViewSet* set = cameras_of(g);
      if (set != nullptr && set->view_count > 0 && set->views[0] != nullptr) {
        CameraView* v = set->views[0];
        int rc = camera_rider_ref_set(&v->core.rider, to);
        if (rc == 0 && v->shot_controller != nullptr) rc = camera_shot_reset(v->shot_controller, 0);
        if (rc != 0) {
          latch(op, rc);
          return rc;
        }
      }
    }
    op->state = 8;
  }
  int rc = replay_playback_token_close(&op->token);
  if (rc != 0) {
    latch(op, rc);
    return rc;
  }
  *op = {};
  return 0;
}

struct StepCall {
  ReplayControl* control;
  int rc;
};

void step_as_token(void* data) {
  auto* call = static_cast<StepCall*>(data);
  call->rc = op_step(call->control);
}

// Runs the operation's step: directly while another token is current or a replay plays,
// else as the token's identity. Not done answers 16.
int op_run(ReplayControl* c) {
  ReplayControlOperation* op = &c->op;
  GameplayContext* g = c->gameplay;
  int rc;
  if (g->replay_token != &op->token || replay_is_playing(g)) {
    op->in_step = 1;
    rc = op_step(c);
    op->in_step = 0;
  } else {
    StepCall call = {c, ZARN_EBUSY};
    int error = 0;
    op->in_callback = 1;
    int ran = replay_playback_token_call(&op->token, step_as_token, &call, &error);
    // The step may have ended the operation and cleared its record.
    if (op->type != 0) op->in_callback = 0;
    // When the callback did not run, call.rc says nothing; the token's own error is used, or
    // ZARN_EIO if it gave none.
    rc = ran ? call.rc : (error != 0 ? error : ZARN_EIO);
  }
  if (rc == 0 && op->type != 0) return ZARN_EBUSY;
  return rc;
}

int op_begin_and_run(ReplayControl* c, uint32_t type, const void* requester) {
  int rc = op_start(c, type, requester);
  if (rc != 0) return rc;
  return op_run(c);
}

int stop_mode(ReplayControl* c, const void* requester) {
  // With no operation under way the mode picks the stop: none is already stopped, a demo gives
  // type 2 and an attempt type 4. A stop under way goes on, while a start under way has to end
  // first and answers 16.
  uint32_t type = c->op.type;
  if (type == 0) {
    if (c->mode == REPLAY_MODE_NONE) return 0;
    type = c->mode == REPLAY_MODE_DEMO ? 2 : 4;
  }
  if (type != 2 && type != 4) return ZARN_EBUSY;
  return op_begin_and_run(c, type, requester);
}

}  // namespace

const ReplayControlParts* replay_control_parts_default(void) { return &kDefault; }

// The table is kept by pointer, so it has to outlive its use; null brings the default back, and
// the old table is returned for putting back later. Swap it while no operation is open, because a
// started part would be completed through the new table.
const ReplayControlParts* replay_control_parts_install(const ReplayControlParts* table) {
  const ReplayControlParts* old = g_parts;
  g_parts = table != nullptr ? table : &kDefault;
  return old;
}

int replay_control_play_request(GameplayContext* gameplay, uint32_t request, int32_t* done) {
  ReplayControl* c = nullptr;
  if (done == nullptr || (request != 1 && request != 2)) return ZARN_EINVAL;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  *done = 0;
  c->op.waiting = 0;
  // The mode is set in state 6, before the token is closed, so it shows that playback is up only
  // when no operation is left. One under way skips these tests and is resumed below.
  if (c->op.type == 0) {
    if (c->mode != REPLAY_MODE_NONE) {
      *done = 1;
      return 0;
    }
    if (c->demo == nullptr) return ZARN_ENODATA;
    if (request == 1 && (c->demo->end == 0)) {
      *done = 1;
      return 0;
    }
  }
  rc = op_begin_and_run(c, request == 1 ? 1 : 3, c);
  if (rc == 0) *done = 1;
  if (c->op.type != 0 && (c->op.retry[0] || c->op.retry[1]) && c->op.first_error == 0 && !c->op.blocked)
    c->op.waiting = 1;
  return rc;
}

int replay_control_stop_request(GameplayContext* gameplay) {
  ReplayControl* c = nullptr;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  return stop_mode(c, c);
}

int replay_control_flow_stop(GameplayContext* gameplay, const void* requester, int32_t* owned, StepResult* out) {
  ReplayControl* c = nullptr;
  if (requester == nullptr || owned == nullptr || out == nullptr) return ZARN_EINVAL;
  *owned = 0;
  step_result_clear(out);
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  rc = stop_mode(c, requester);
  *owned = c->op.type != 0 && c->op.requester == requester ? 1 : 0;
  if (rc == ZARN_EBUSY && *owned) return 0;  // not done yet
  if (rc != 0) {
    out->error = rc;
    return rc;
  }
  // Reached when the stop has ended or nothing was on. Dropping the snapshot makes the next start
  // capture a new one.
  c->snapshot_taken = 0;
  c->mode = REPLAY_MODE_NONE;
  if (c->demo != nullptr) replay_demo_buffer_reset(c->demo);
  out->done = 1;
  return 0;
}

// Undoes what the flags say the operation still holds, in the order restore, reset, add, riders,
// manager state, token. Each part clears its flag when it is over, so after a 16 the next call
// continues with the part that was pending.
int replay_control_op_finish(GameplayContext* gameplay, const void* requester, StepResult* out) {
  ReplayControl* c = nullptr;
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  ReplayControlOperation* op = &c->op;
  if (op->type == 0 || op->requester != requester) {
    out->done = 1;
    return 0;
  }
  if (op->finishing || op->in_step) return ZARN_EBUSY;
  if (!replay_is_playing(gameplay)) {
    // Outside a replay the token's own cancel runs this finish from inside.
    if (gameplay->replay_token != &op->token) return ZARN_EBUSY;
    // On first entry outside a replay the finish hands itself to the token, whose cancel calls
    // back into this function. That inner call sees in_callback or cancelling set, passes this
    // test and does the work below.
    if (!op->in_callback && op->token.cancelling == 0) {
      op->in_callback = 1;
      rc = replay_playback_token_run_cancel(&op->token, out);
      if (op->type != 0) op->in_callback = 0;
      return rc;
    }
  }
  op->finishing = 1;
  op->blocked = 1;
  op->in_step = 1;
  op->result.error = op->secondary_only ? 0 : op->first_error;
  op->result.error2 = op->second_error;
  RaceSession* s = c->session;
  // Sorts a part's answer: 16, or 0 without done, makes the finish return and wait. Another error
  // is kept as the second error if that is free, and the finish moves on, so one failing part does
  // not keep the rest from being given back.
  auto pending = [&](int part_rc, bool done) {
    if (part_rc == ZARN_EBUSY || (part_rc == 0 && !done)) {
      op->finishing = 0;
      op->in_step = 0;
      *out = op->result;
      out->done = 0;
      return true;
    }
    if (part_rc != 0 && op->result.error2 == 0) op->result.error2 = part_rc;
    return false;
  };
  if (op->restoring) {
    StepResult r = {};
    rc = g_parts->restore_cancel(g_parts->context, c, &r);
    if (pending(rc, r.done != 0)) return ZARN_EBUSY;
    op->restoring = 0;
  }
  if (op->owns_reset) {
    StepResult r = {};
    rc = g_parts->session_reset_commit(g_parts->context, s, op, &r);
    if (pending(rc, r.done != 0)) return ZARN_EBUSY;
    op->owns_reset = 0;
  }
  if (op->owns_add) {
    int32_t in_progress = 0, wait = 0;
    StepResult r = {};
    rc = g_parts->rider_add_finish(g_parts->context, s, c->game_data, op, &in_progress, &wait, &r);
    if (pending(rc, !in_progress && !wait)) return ZARN_EBUSY;
    op->owns_add = 0;
    // Completing the add may have put the rider in the session, so it is marked for the removal
    // below.
    if (rc == 0 && s->replay_rider != nullptr) op->rider_added = 1;
  }
  if (op->rider_added || op->owns_removal) {
    // Both views leave the replay riders before either removal, regardless of whom they follow. An
    // error here does not stop the removals.
    rc = cameras_point(gameplay, nullptr, c->bound_rider, true);
    if (rc != 0 && op->result.error2 == 0) op->result.error2 = rc;
    if (op->owns_removal) {
      StepResult r = {};
      rc = g_parts->rider_remove_for_replay(g_parts->context, s, op, &r);
      if (pending(rc, r.done != 0)) return ZARN_EBUSY;
      op->owns_removal = 0;
    }
    if (op->rider_added) {
      int32_t in_progress = 0;
      StepResult r = {};
      rc = g_parts->rider_remove(g_parts->context, s, op, &in_progress, &r);
      if (pending(rc, r.done != 0)) return ZARN_EBUSY;
      op->rider_added = 0;
    }
  }
  ReplayManager* m = manager_of(gameplay);
  if (op->manager_saved && m != nullptr) m->state = op->saved_manager_state;
  op->manager_saved = 0;
  c->mode = REPLAY_MODE_NONE;
  // By now the flags for the parts are clear, so if the close fails, the next finish comes
  // straight back to it.
  rc = replay_playback_token_close(&op->token);
  if (rc != 0) {
    op->finishing = 0;
    op->in_step = 0;
    return rc;
  }
  StepResult result = op->result;
  *op = {};
  *out = result;
  out->done = 1;
  return 0;
}

// True for operations started with the context itself as requester; those of the play and stop
// requests carry the control and do not count.
bool replay_control_owns_request(GameplayContext* gameplay, const ReplayControl* control) {
  return gameplay != nullptr && control != nullptr && control->op.type != 0 && control->op.requester == gameplay;
}

int replay_control_demo_poll(GameplayContext* gameplay) {
  ReplayControl* c = nullptr;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  return c->request_errors[0] != 0 ? c->request_errors[0] : c->request_errors[1];
}

int replay_control_poll(GameplayContext* gameplay, StepResult* out) {
  if (gameplay == nullptr || out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (gameplay->replay_control == nullptr) {
    out->done = 1;
    return 0;
  }
  ReplayControl* c = nullptr;
  int rc = replay_control_check(gameplay, &c);
  if (rc != 0) return rc;
  // Polling ends the operation rather than stepping it: the finish is called with the operation's
  // own requester, so the ownership test holds for whoever started it. An idle control answers
  // done.
  return replay_control_op_finish(gameplay, c->op.requester, out);
}
