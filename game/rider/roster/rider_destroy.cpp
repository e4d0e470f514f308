// The rider's teardown: one pass per call, each phase resuming where the last pass stopped,
// with the errors of every step folded into a latch that the final pass hands back.
#include <stdio.h>

#include "game/loop/race_session.h"
#include "game/loop/sim_packet_queue.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/roster/rider_roster_internal.h"
#include "host/common/status.h"

namespace {

// Takes a rider apart over as many calls as it needs: teardown_phase records how far the work has
// come, so a repeated call enters at the phase that stopped. Resumable steps report through a
// StepResult whose errors fold into life.teardown_result, first error first, while plain steps
// stop the pass with their own code. The flags set at creation decide which borrows are returned.
// The last pass copies the latch out, marks it done and releases the block, after which the rider
// pointer is dead.
void fold(int32_t* into, int32_t value) {
  if (*into == 0) *into = value;
}

// The errors the caller sees while the teardown runs.
void errors_fill(const Rider* r, StepResult* out) {
  const RiderLife& l = r->life;
  // The rider's own error wins over the shutdown error, and the teardown latch comes last. The
  // caller therefore sees known errors even when the call is then refused as busy.
  out->error = l.error != 0 ? l.error : l.shutdown_error != 0 ? l.shutdown_error : l.teardown_result.error;
  out->error2 = l.error2 != 0 ? l.error2 : l.teardown_result.error2;
}

int loading(Rider* r, void** tracker) {
  GameplayContext* g = r->embedded.params.gameplay;
  if (!g) return 0;
  const RiderRosterOps* ops = rider_roster_ops();
  RiderRosterServices sv = {};
  // A rider without a gameplay, or one whose services can't be read, counts as not loading, so
  // neither case blocks the teardown. The tracker then stays null.
  if (ops->services(ops->context, g, &sv) != 0) return 0;
  if (tracker) *tracker = sv.tracker;
  return sv.loading != 0;
}

// A stopping step: the latch copied out, the phase kept.
int stop(Rider* r, StepResult* out, int rc) {
  *out = r->life.teardown_result;
  out->done = 0;
  return rc;
}

// A resumable step: its errors fold into the latch; not done stops the pass.
bool step_done(Rider* r, const StepResult& sub, int rc, int* stop_rc) {
  fold(&r->life.teardown_result.error, sub.error);
  fold(&r->life.teardown_result.error2, sub.error2);
  // Done decides, not rc: a step that finished with an error lets the phase advance, and only its
  // folded errors remain. An unfinished step that returned 0 is reported as ZARN_EBUSY, so the
  // caller knows to call again.
  if (sub.done) return true;
  *stop_rc = rc != 0 ? rc : ZARN_EBUSY;
  return false;
}

}  // namespace

int gameplay_is_closing(GameplayContext* gameplay) {
  if (!gameplay) return 0;
  return gameplay->closing[0] != 0 || gameplay->closing[1] != 0 ? 1 : 0;
}

int rider_destroy(Rider* r, Rider* same, StepResult* out) {
  if (!out) return ZARN_EINVAL;
  step_result_clear(out);
  if (r != same || rider_check_self(r) != 0) return ZARN_EINVAL;
  errors_fill(r, out);
  void* tracker = nullptr;
  // These refusals come before teardown_started is set, so a rider still in use by a camera, a
  // frame or a load is left unchanged.
  if (r->attach.camera_refs != 0 || r->select.frame_busy || loading(r, &tracker)) return ZARN_EBUSY;
  RiderLife& life = r->life;
  StepResult& latch = life.teardown_result;
  // Seeded on the first pass only; later passes must keep the errors already folded in.
  if (!life.teardown_started) {
    life.teardown_started = 1;
    latch = StepResult{0, life.error, 0, 0};
  }
  fold(&latch.error, life.shutdown_error);
  fold(&latch.error2, life.error2);

  const RiderRosterOps* ops = rider_roster_ops();
  void* cx = ops->context;
  const bool computer = r->embedded.kind == (int32_t)RIDER_KIND_COMPUTER;
  const bool replay = r->embedded.kind == (int32_t)RIDER_KIND_REPLAY;
  int rc = 0;
  int stop_rc = 0;
  StepResult sub;
  if (life.teardown_phase == 0) {
    step_result_clear(&sub);
    rc = ops->shutdown_step(cx, r, &sub);
    if (!step_done(r, sub, rc, &stop_rc)) return stop(r, out, stop_rc);
    life.closing = 1;
    if (life.voice_ref_open && (rc = ops->voice_close(cx, r)) != 0) return stop(r, out, rc);
    // The phase moves on only after voice_close succeeded. If it fails, the next pass runs
    // shutdown_step again before retrying the close. voice_ref_open stays set, because phase 7
    // still has to release the reference.
    life.teardown_phase = 1;
  }
  if (life.teardown_phase == 1) {
    step_result_clear(&sub);
    rc = ops->sound_request_finish(cx, r, &sub);
    if (!step_done(r, sub, rc, &stop_rc)) return stop(r, out, stop_rc);
    life.teardown_phase = 2;
  }
  if (life.teardown_phase == 2) {
    if (!computer) {
      // Packets still queued count as dropped by the session; the queue must be idle.
      SimPacketQueue* queue = reinterpret_cast<SimPacketQueue*>(r->driving.input.packet_queue);
      if (queue->head || queue->length) {
        GameplayContext* g = r->embedded.params.gameplay;
        if (!g) return stop(r, out, 16385);
        if (queue->busy || queue->busy_count) return stop(r, out, ZARN_EBUSY);
        rc = sim_packet_queue_clear(queue, &g->session.sim.dropped_packets);
        // An overflow of the dropped packet count does not hold up the teardown; any other failure
        // does.
        if (rc != 0 && rc != ZARN_EOVERFLOW) return stop(r, out, rc);
      }
      if ((rc = sim_packet_queue_close(queue)) != 0) return stop(r, out, rc);
      if (r->load.input_map_set) {
        if ((rc = ops->port_release(cx, r)) != 0) return stop(r, out, rc);
        // Cleared straight after the release, so that if input_stream_return fails below, the next
        // pass does not release the port a second time.
        r->load.input_map_set = nullptr;
        r->select.port_binding = nullptr;
      }
      if ((rc = ops->input_stream_return(cx, r)) != 0) return stop(r, out, rc);
    }
    life.teardown_phase = 3;
  }
  if (life.teardown_phase == 3) {
    if ((rc = ops->visual_close(cx, r)) != 0) return stop(r, out, rc);
    life.teardown_phase = 4;
  }
  if (life.teardown_phase == 4) {
    if (life.sound_registered) {
      step_result_clear(&sub);
      rc = ops->sound_release_rider(cx, r, &sub);
      if (!step_done(r, sub, rc, &stop_rc)) return stop(r, out, stop_rc);
      life.sound_registered = 0;
    }
    life.teardown_phase = 5;
  }
  if (life.teardown_phase == 5) {
    step_result_clear(&sub);
    rc = ops->scope_destroy(cx, r, &sub);
    if (!step_done(r, sub, rc, &stop_rc)) return stop(r, out, stop_rc);
    life.teardown_phase = 6;
  }
  if (life.teardown_phase == 6) {
    step_result_clear(&sub);
    rc = ops->graphics_release(cx, r, tracker, &sub);
    if (!step_done(r, sub, rc, &stop_rc)) return stop(r, out, stop_rc);
    life.teardown_phase = 7;
  }
  const RiderCreateParams& p = r->embedded.params;
  if (life.teardown_phase == 7) {
    if (life.holds_sound_requests) {
      if ((rc = ops->sound_requests_return(cx, p.sound_system, r)) != 0) return stop(r, out, rc);
      life.holds_sound_requests = 0;
    }
    if (life.voice_ref_open) {
      // Only a gameplay that is closing needs the rider's speech released first, ahead of the
      // voice reference.
      if (gameplay_is_closing(p.gameplay)) {
        rc = rider_speech_release(r);
        // Folded before rc is tested, so a failing release still leaves its second error in the
        // latch.
        fold(&latch.error2, life.error2);
        if (rc != 0) return stop(r, out, rc);
      }
      if ((rc = ops->voice_release(cx, r)) != 0) return stop(r, out, rc);
      life.voice_ref_open = 0;
    }
    life.teardown_phase = 8;
  }
  // Phase 8: the borrows, in the reverse order of creation.
  const RiderRosterBlock* b = roster_block_of(r);
  if (life.holds_world) {
    if ((rc = ops->world_return(cx, b->world_holder)) != 0) return stop(r, out, rc);
    life.holds_world = 0;
  }
  if (life.holds_replay_manager) {
    if ((rc = ops->replay_return(cx, b->replay_manager)) != 0) return stop(r, out, rc);
    life.holds_replay_manager = 0;
  }
  // The flush works through the gameplay and the track, so it has to come before the gameplay is
  // returned and the track destroyed.
  if (replay && r->driving.input.replay_track && (rc = ops->replay_flush(cx, p.gameplay, r)) != 0)
    return stop(r, out, rc);
  if (life.holds_gameplay) {
    if ((rc = ops->gameplay_return(cx, p.gameplay)) != 0) return stop(r, out, rc);
    life.holds_gameplay = 0;
  }
  if (replay && r->driving.input.replay_track) {
    if ((rc = ops->replay_track_destroy(cx, r)) != 0) return stop(r, out, rc);
    r->driving.input.replay_track = nullptr;
  }
  *out = latch;
  out->done = 1;
  // Read now because the latch lives inside the block released below. A nonzero return together
  // with done set to 1 means the teardown finished but met a second error; the call must not be
  // repeated.
  int second = latch.error2;
  r->links.self = nullptr;
  ops->release(cx, roster_block_of(r));
  return second;
}
