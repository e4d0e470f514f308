/*
 * Drives a presentation record through numbered load states and takes it down again, in resumable
 * calls that go as far as they can and then return. presentation_open links the record,
 * presentation_load_step runs the states up to PRESENT_STATE_DONE with presentation_handover as a
 * machine inside state 11, and presentation_close_step undoes the work once presentation_close has
 * ended it. Progress lives in the record, so a wait repeats the same step on the next call, and
 * the first failure is latched in first_error. gameplay_load_close wraps that close for a whole
 * load state, while replay_source_queue_flush stands apart and empties a replay queue.
 */
#include "game/loop/gameplay_load.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/overlay_neighbours.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/services/source_worker.h"

namespace {

bool busy(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// Serves records that have no table of their own. The overlay operations go to the overlay
// neighbours and accept a null record; the rest pass presentation_op_unbuilt_does first, so an
// operation it does not list answers ZARN_ENOTSUP before r is read.
int no_op(void*, PresentationRecord* r, PresentationOp op, uint32_t arg, int32_t* out) {
  // The overlay layer is the overlays' own, above the loop.
  const OverlayNeighbourOps* overlays = overlay_neighbours();
  GameplayContext* gameplay = r != nullptr ? r->context : nullptr;
  if (op == PRESENT_OVERLAY_LAYER_CREATE) return overlays->layer_create(overlays->context, gameplay);
  if (op == PRESENT_LAYER_RELEASE && arg == 0) return overlays->layer_release(overlays->context, gameplay);
  if (op == PRESENT_UI_MANAGER_CREATE) return overlays->ui_create(overlays->context, gameplay);
  if (op == PRESENT_UI_MANAGER_DESTROY) return overlays->ui_destroy(overlays->context, gameplay);
  if (!presentation_op_unbuilt_does(op)) return ZARN_ENOTSUP;
  GameplayContext* ctx = r->context;
  switch (op) {
    case PRESENT_STATE_STEP: return gameplay_state_step(ctx);
    case PRESENT_REQUEST_STATE: return gameplay_request_transition(ctx, arg, 0);
    case PRESENT_ON_DRAW_OWNER: return 0;
    case PRESENT_HOLDS:
    case PRESENT_COURSE_STAGE_RUNNING:
    case PRESENT_EFFECT_USERS:
    case PRESENT_SOUND_STOPPING:
      *out = 0;
      return 0;
    default: return ZARN_ENOTSUP;
  }
}
const PresentationNeighbours kUnbuilt = {nullptr, no_op};

const PresentationNeighbours* nb(const PresentationRecord* r) {
  return r->neighbours ? r->neighbours : &kUnbuilt;
}

// Passes a local scratch word when the caller wants no answer, so an operation may write *out
// without a null test.
int call(PresentationRecord* r, PresentationOp op, uint32_t arg = 0, int32_t* out = nullptr) {
  int32_t scratch = 0;
  const PresentationNeighbours* n = nb(r);
  return n->op(n->context, r, op, arg, out ? out : &scratch);
}

// Turns a yes-or-no question into a return code: a failed query gives its own code, yes gives
// ZARN_EBUSY and no gives 0.
int flag(PresentationRecord* r, PresentationOp op) {
  int32_t out = 0;
  int rc = call(r, op, 0, &out);
  return rc != 0 ? rc : (out ? ZARN_EBUSY : 0);
}

// Returns the first error kept, not the one passed in: with ZARN_ENOMEM already latched, latching
// ZARN_EINVAL still returns ZARN_ENOMEM.
int latch(PresentationRecord* r, int error) {
  if (error != 0 && r->first_error == 0) r->first_error = error;
  return r->first_error;
}

bool on_owner(const GameplayContext* ctx) {
  return ctx->module != nullptr && ctx->module->host != nullptr && host_context_is_owner(ctx->module->host);
}

void meter_target(PresentationRecord* r, float target) {
  if (r->meter == nullptr) return;
  r->meter->previous_target = r->meter->target;
  r->meter->target = target;
}

// Steps 2 to 5 and 12 to 14 run one neighbour set-up each.
PresentationOp setup_op(uint32_t state) {
  switch (state) {
    case 2: return PRESENT_VIEW_BIND;
    case 3: return PRESENT_OVERLAY_LAYER_CREATE;
    case 4: return PRESENT_SLOT_JOB_OPEN;
    case 5: return PRESENT_SNOWFALL_SETUP;
    default: return PRESENT_WORLD_JOB_SETUP;
  }
}

// Runs one load state without changing r->state. A zero return lets presentation_load_step
// advance, unless *done is -1, which asks it to return and repeat this state later. A nonzero
// return is latched there as the load's failure.
int load_state_step(PresentationRecord* r, int32_t* done) {
  GameplayContext* ctx = r->context;
  switch (r->state) {
    case 1:
      meter_target(r, 93.0f);
      return 0;
    case 2:
    case 3:
    case 4:
    case 5:
    case 12:
    case 13:
    case 14:
      // States 12, 13 and 14 become world-job arguments 0, 1 and 2. A busy code has no special
      // meaning here: it goes up like any other code and ends the load.
      return call(r, setup_op(r->state), r->state >= 12 ? r->state - 12 : 0);
    case 6:
      ctx->presentation_pair[0] = 0;
      ctx->presentation_pair[1] = 1;
      return 0;
    case 7: {
      int32_t pending = 0;
      int rc = call(r, PRESENT_SOUND_SETUP, 0, &pending);
      // Set even when the set-up fails, because presentation_close_step runs the sound closes only
      // if this mark is set.
      if (pending) r->sound_busy = 1;
      if (rc == 0) return 0;
      if (busy(rc)) {
        int32_t stopping = 0;
        int q = call(r, PRESENT_SOUND_STOPPING, 0, &stopping);
        // Busy is a wait only while the sound system can be waited for. If it is stopping, or this
        // query fails, the busy code goes up and ends the load.
        if (q == 0 && !stopping) {
          *done = -1;  // wait for the next call
          return 0;
        }
        return rc;
      }
      return rc;
    }
    case 8:
      meter_target(r, 99.0f);
      return 0;
    case 9: {
      // The block also marks that a UI manager may exist: presentation_close sends the destroy
      // only when this pointer is set, so it has to be allocated before the create.
      if (r->overlay_ui == nullptr) {
        r->overlay_ui = calloc(1, 64);
        if (r->overlay_ui == nullptr) return ZARN_ENOMEM;
      }
      int rc = call(r, PRESENT_OPTIONS_READ);
      if (rc != 0) return rc;
      return call(r, PRESENT_UI_MANAGER_CREATE);
    }
    case 10: {
      int rc = call(r, PRESENT_ON_DRAW_OWNER);
      if (rc == 0) {
        GameModule* g = ctx->module;
        // A repeated claim by the same context succeeds. A claim held by another context becomes
        // ZARN_EBUSY, which is waited out below.
        if (g->presentation != nullptr && g->presentation != ctx)
          rc = ZARN_EBUSY;
        else
          g->presentation = ctx;
      }
      if (busy(rc)) {
        *done = -1;
        return 0;
      }
      return rc;
    }
    case PRESENT_STATE_HANDOVER: {
      int32_t handed = 0;
      int rc = presentation_handover(r, &handed);
      // The handover reports a wait as 0 without done. Without this translation the load would
      // move on to state 12 too early.
      if (rc == 0 && !handed) *done = -1;
      return rc;
    }
    default: return ZARN_EINVAL;
  }
}

}  // namespace

const PresentationNeighbours* presentation_neighbours_unbuilt(void) { return &kUnbuilt; }

int presentation_op_unbuilt_does(PresentationOp op) {
  return op == PRESENT_STATE_STEP || op == PRESENT_REQUEST_STATE || op == PRESENT_ON_DRAW_OWNER || op == PRESENT_HOLDS ||
         op == PRESENT_COURSE_STAGE_RUNNING || op == PRESENT_EFFECT_USERS || op == PRESENT_SOUND_STOPPING;
}

// Needs the owner thread, a record that is not open and a course load at state 10 tied to the same
// context and session. Every check comes before the first write, so a refused open changes
// nothing.
int presentation_open(PresentationRecord* r, CourseLoadRecord* load, void* sound, const void* view) {
  if (r == nullptr || load == nullptr || sound == nullptr || view == nullptr || r->context == nullptr) return ZARN_EINVAL;
  GameplayContext* ctx = r->context;
  GameModule* g = ctx->module;
  if (g == nullptr || g->links == nullptr || g->links->services.file_service == nullptr) return ZARN_EINVAL;
  if (!on_owner(ctx)) return ZARN_EPERM;
  if (r->open || ctx->presentation_record != nullptr) return ZARN_EBUSY;
  if (load->state != 10 || load->busy || load->flagged || load->context != ctx || g->links->loop == nullptr ||
      g->links->services.game_data == nullptr || load->session == nullptr || load->session != ctx->session_link)
    return ZARN_ENODATA;
  if (ctx->ui_manager != nullptr || ctx->overlay_layer != nullptr) return ZARN_EBUSY;
  r->load = load;
  r->sound = sound;
  r->view = view;
  r->state = 1;
  r->open = 1;
  if (r->meter == nullptr) r->meter = &g->links->loop->meter;
  ctx->presentation_record = r;
  return 0;
}

// Runs as many states as it can in one call. If the handover completes in state 11, the same call
// goes on through 12, 13 and 14 and reports done at 15, provided none of them fails.
int presentation_load_step(PresentationRecord* r, int32_t* done) {
  if (done != nullptr) *done = 0;
  if (r == nullptr || done == nullptr || r->context == nullptr) return ZARN_EINVAL;
  if (!r->open || r->context->presentation_record != r || r->load == nullptr || r->load->context != r->context)
    return ZARN_EINVAL;
  if (r->first_error != 0) return r->first_error;
  if (r->closing) return ZARN_ECANCELED;
  for (;;) {
    if (r->state < 1 || r->state > PRESENT_STATE_DONE) return latch(r, ZARN_EINVAL);
    if (r->state == PRESENT_STATE_DONE) {
      *done = 1;
      return 0;
    }
    int32_t wait = 0;
    int rc = load_state_step(r, &wait);
    if (rc != 0) return latch(r, rc);
    if (wait) return 0;
    r->state++;
  }
}

// The handover numbers do not run in order: a normal load goes 0, 1, 2, 3, 4 and a replay load 0,
// 5, 6, 4, so 4 ends both. A return of 0 with *done at 0 is a wait.
int presentation_handover(PresentationRecord* r, int32_t* done) {
  if (done != nullptr) *done = 0;
  if (r == nullptr || done == nullptr || r->context == nullptr) return ZARN_EINVAL;
  if (r->state != PRESENT_STATE_HANDOVER || r->closing) return ZARN_EINVAL;
  if (r->first_error != 0) return r->first_error;
  GameplayContext* ctx = r->context;
  if (!on_owner(ctx)) return ZARN_EPERM;
  // Set before the first operation, so that a handover failing half-way still makes
  // presentation_close close the course phase.
  r->handover_begun = 1;
  const bool replay = r->load->from_replay_path != 0;
  for (;;) {
    int rc = 0;
    switch (r->handover) {
      case 0:
        if (!replay) {
          rc = call(r, PRESENT_FIRST_STATE_INIT);
          if (rc != 0) return latch(r, rc);
          r->load->entered = 1;
        }
        r->handover = replay ? 5 : 1;
        break;
      case 1:
        rc = call(r, PRESENT_STATE_STEP);
        if (rc != 0) return latch(r, rc);
        r->handover = 2;
        break;
      case 2:
        rc = call(r, PRESENT_ACTOR_PUMP);
        if (rc != 0) return latch(r, rc);
        r->handover = 3;
        break;
      case 3: {
        int32_t ready = 0;
        rc = call(r, PRESENT_STATE_READY, 0, &ready);
        if (rc != 0) return latch(r, rc);
        // Each call makes one state step and one actor pump; going back to 1 and returning gives
        // the caller a turn before the next try.
        if (!ready) {
          r->handover = 1;
          return 0;
        }
        rc = call(r, PRESENT_REQUEST_STATE, 10);
        if (rc != 0) return latch(r, rc);
        r->handover = 4;
        break;
      }
      case 5:
        if (r->playback_slot >= PRESENT_PLAYBACK_SLOTS) return latch(r, ZARN_ERANGE);
        rc = call(r, PRESENT_PLAYBACK_SLOT_COPY, r->playback_slot);
        if (busy(rc)) return 0;
        if (rc != 0) return latch(r, rc);
        r->handover = 6;
        break;
      case 6: {
        rc = call(r, PRESENT_REQUEST_STATE, 16);
        if (busy(rc)) {
          int32_t held = 0;
          int h = call(r, PRESENT_HOLDS, 0, &held);
          // Busy without a hold is a wait. Busy with a hold set, or a failed query, is latched as
          // a failure, and the query's own code comes before the busy one.
          if (h == 0 && !held) return 0;
          return latch(r, h != 0 ? h : rc);
        }
        if (rc != 0) return latch(r, rc);
        r->handover = 4;
        break;
      }
      case 4:
        *done = 1;
        return 0;
      default: return latch(r, ZARN_EINVAL);
    }
  }
}

// The first half of the close: it ends the load, closes the course phase and destroys the UI
// manager. A running course stage or active effect users refuse it before closing is set, so the
// load can still continue after that answer. close_part_done makes repeated calls return 0 at
// once.
int presentation_close(PresentationRecord* r) {
  if (r == nullptr || r->context == nullptr) return ZARN_EINVAL;
  if (!r->open) return 0;
  GameplayContext* ctx = r->context;
  if (!on_owner(ctx)) return ZARN_EPERM;
  if (ctx->presentation_record != r) return ZARN_EINVAL;
  if (r->close_part_done) return 0;
  int rc = flag(r, PRESENT_COURSE_STAGE_RUNNING);
  if (rc == 0) rc = flag(r, PRESENT_EFFECT_USERS);
  if (rc != 0) return rc;
  r->closing = 1;
  // An unfinished load is recorded as cancelled, but an earlier failure stays the reported cause.
  if (r->state < PRESENT_STATE_DONE && r->first_error == 0) latch(r, ZARN_ECANCELED);
  if (r->handover_begun) {
    int32_t closed = 0;
    rc = call(r, PRESENT_COURSE_PHASE_CLOSE, 0, &closed);
    if (rc != 0 && !busy(rc)) latch(r, rc);
    if (rc != 0) return rc;
    if (!closed) return ZARN_EBUSY;
    r->handover_begun = 0;
    r->handover = 0;
  }
  if (r->overlay_ui != nullptr) {
    rc = call(r, PRESENT_UI_MANAGER_DESTROY);
    if (busy(rc)) return rc;
    // ZARN_ENOTSUP counts as finished, so the block is freed even where the destroy is not
    // provided.
    if (rc != 0 && rc != ZARN_ENOTSUP) return latch(r, rc);
    free(r->overlay_ui);
    r->overlay_ui = nullptr;
  }
  r->close_part_done = 1;
  return 0;
}

// The second half of the close, entered once presentation_close returns 0. Completion is told by
// out->done and not by the return code: 0 without done is a wait.
int presentation_close_step(PresentationRecord* r, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (r == nullptr) return ZARN_EINVAL;
  if (!r->open) {
    out->done = 1;
    return 0;
  }
  int rc = presentation_close(r);
  out->error = r->first_error;
  out->error2 = r->second_error;
  if (rc != 0) return rc;
  GameplayContext* ctx = r->context;
  for (;;) {
    rc = 0;
    switch (r->close_state) {
      case 0: rc = call(r, PRESENT_VIEW_CLOSE); break;
      case 1:
      case 2:
        rc = flag(r, PRESENT_EFFECT_USERS);
        if (rc != 0) break;
        // Four releases in close state 1, four in 2 (snowfall and three job slots).
        while (r->close_index < 4 && rc == 0) {
          rc = r->close_state == 1 ? call(r, PRESENT_LAYER_RELEASE, r->close_index)
               : r->close_index == 0 ? call(r, PRESENT_SNOWFALL_CLOSE)
                                     : call(r, PRESENT_JOB_SLOT_RELEASE, r->close_index - 1);
          if (rc == 0) r->close_index++;
        }
        break;
      case 3:
      case 4: rc = call(r, PRESENT_WORLD_JOB_CLOSE, r->close_state - 3); break;
      case 5: {
        int32_t gone = 0;
        rc = call(r, PRESENT_WORLD_HOLDER_GONE, 0, &gone);
        if (rc == 0 && !gone) return 0;
        if (rc != 0) break;
        // Here close_index only marks that the load record is closed, because the sound and script
        // closes below can wait and enter this state again.
        if (r->close_index == 0) {
          rc = call(r, PRESENT_LOAD_RECORD_CLOSE);
          if (rc != 0) break;
          r->close_index = 1;
        }
        while (r->sound_busy && r->sound_close < 4) {
          rc = call(r, PRESENT_SOUND_CLOSE, r->sound_close);
          if (rc != 0) break;
          r->sound_close++;
        }
        if (rc != 0) break;
        if (r->script_close) {
          rc = call(r, PRESENT_SCRIPT_PENDING_CLOSE);
          if (rc != 0) break;
        }
        ctx->presentation_record = nullptr;
        if (ctx->module != nullptr && ctx->module->presentation == ctx) ctx->module->presentation = nullptr;
        out->done = 1;
        out->error = r->first_error;
        out->error2 = r->second_error;
        GameplayContext* keep = ctx;
        const PresentationNeighbours* neighbours = r->neighbours;
        // The errors are copied out before the clear. context and neighbours are put back because
        // gameplay_load_close still sends PRESENT_PLAYERS_RETIRE through this record, possibly
        // over several calls.
        memset(r, 0, sizeof(*r));
        r->context = keep;
        r->neighbours = neighbours;
        return 0;
      }
      default: rc = ZARN_EINVAL; break;
    }
    if (rc != 0) {
      if (!busy(rc)) {
        latch(r, rc);
        out->error = r->first_error;
      }
      return rc;
    }
    r->close_state++;
    r->close_index = 0;
  }
}

// Refuses while the worker is running this load's job. On completion the whole state is zeroed, so
// prepared is 0 and another call just reports done. The return value is then the second error; the
// first is in out->error.
int gameplay_load_close(GameplayLoadState* load, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (load == nullptr) return ZARN_EINVAL;
  if (!load->prepared) {
    out->done = 1;
    return 0;
  }
  GameplayContext* ctx = load->context;
  if (ctx == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  GameModule* g = ctx->module;
  SourceWorker* worker = (g->links && g->links->loop) ? g->links->loop->source : nullptr;
  if (worker != nullptr && load->job != nullptr && source_worker_job_is_current(worker, load->job)) return ZARN_EBUSY;
  if (!on_owner(ctx) || g->links == nullptr || g->links->services.file_service == nullptr ||
      service_host_context(g->links->services.file_service) != g->host)
    return ZARN_EPERM;
  load->closing = 1;
  // The players' retirement runs the presentation's close first.
  StepResult p;
  int rc = presentation_close_step(&load->presentation, &p);
  int32_t retired = 0;
  if (rc == 0 && p.done) rc = call(&load->presentation, PRESENT_PLAYERS_RETIRE, 0, &retired);
  // Copied at once, because a finished presentation close clears its record and the next call
  // would find no error there.
  if (p.error != 0 && load->first_error == 0) load->first_error = p.error;
  if (p.error2 != 0 && load->second_error == 0) load->second_error = p.error2;
  if (rc != 0 && !busy(rc) && load->first_error == 0) load->first_error = rc;
  out->error = load->first_error;
  out->error2 = load->second_error;
  if (!p.done || !retired) return rc != 0 ? rc : ZARN_EBUSY;
  int32_t second = load->second_error;
  out->done = 1;
  memset(load, 0, sizeof(*load));
  return second;
}

// Drops the queued nodes and adds their number to both consumed counters: 3 nodes on a source that
// has consumed 40 make 43. A source that is not the context's current one, or that belongs to
// another session, gets ZARN_NOT_NOW.
int replay_source_queue_flush(GameplayContext* ctx, ReplaySource* s) {
  if (s == nullptr) return ZARN_EINVAL;
  if (s->closed || (s->head == nullptr && s->tail != &s->inline_node.next)) return 0;
  if (ctx == nullptr || ctx->session_link == nullptr || ctx->replay_source == nullptr || ctx->replay_source != s ||
      s->session != ctx->session_link)
    return ZARN_NOT_NOW;
  RaceSession* session = ctx->session_link;
  uint64_t count = 0;
  for (ReplaySourceNode* n = s->head; n != nullptr; n = n->next) count++;
  // Both sums are checked before the first node is freed, so an overflow leaves the queue and the
  // counters as they were.
  if (count >= UINT64_MAX - s->consumed || count >= UINT64_MAX - session->replay_consumed) return ZARN_EOVERFLOW;
  for (ReplaySourceNode* n = s->head; n != nullptr;) {
    // Read before free_node, which may release the memory that holds the link.
    ReplaySourceNode* next = n->next;
    if (s->free_node != nullptr) s->free_node(n);
    n = next;
  }
  s->head = nullptr;
  s->read_state = 0;
  s->read_word = 0;
  s->tail = s->initial_tail;
  s->consumed += count;
  session->replay_consumed += count;
  return 0;
}
