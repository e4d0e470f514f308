// The message centre's sound hold.
#include "audio/game/message_centre_hold.h"

#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/sound_system.h"
#include "audio/game/step_fold.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

namespace {

// Silences the first rider's loops, the game loop and the main cue for the message centre, and
// later lets go of the hold. Hold and release both pack a PostedCall and run it on the owner
// thread, directly or through the draw context, where message_centre_sound_run does the work. The
// hold keeps its phase and a race session borrow in the gameplay's sound_hold, so a busy hold is
// repeated until it reports done, and a release gives the borrow back.
SoundSystem* system_of(GameplayContext* g) {
  if (g->sound_hold.sound_system) return g->sound_hold.sound_system;
  GameModule* module = game_module_current_get();
  return module && module->links ? sound_system_live(module->links->sound_system) : nullptr;
}

AudioServices* services_of(GameplayContext* g) {
  SoundSystem* s = system_of(g);
  return s ? s->services : nullptr;
}


bool slot_busy(const CueSlot& c) { return c.active || c.finishing || c.instances_live; }

// Clears the hold even if the session borrow could not be returned; that error travels in the
// result while the status stays ZARN_OK.
int hold_end(SoundSystem* s, GameplayContext* g, StepResult* result, int32_t* done) {
  MessageCentreSoundHold* h = &g->sound_hold;
  int rc = h->race_session ? sound_session_borrow_move(s, h->race_session, -1) : 0;
  if (rc != 0) step_add_error(&h->result, rc);
  if (result) {
    *result = h->result;
    result->done = 1;
  }
  *h = MessageCentreSoundHold{};
  *done = 1;
  return ZARN_OK;
}

int walk(SoundSystem* s, GameplayContext* g, int32_t mode, StepResult* result, int32_t* done) {
  MessageCentreSoundHold* h = &g->sound_hold;
  int rc = 0;
  if (mode == MESSAGE_CENTRE_RELEASE) {
    if (h->result.error == 0) h->result.error = h->error;
    // The hold reaches the main cue only in phase 4, so a release from an earlier phase leaves the
    // cue alone.
    if (h->phase >= 4 && slot_busy(s->main_cue)) {
      StepResult r = {};
      rc = game_cue_slot_finish(s, &s->main_cue, &r);
      if (!r.done) {
        if (result) {
          *result = h->result;
          result->done = 0;
        }
        return rc != 0 ? rc : ZARN_EBUSY;
      }
      step_add_error(&h->result, r.error);
      step_add_error(&h->result, r.error2);
    }
    return hold_end(s, g, result, done);
  }
  Rider* rider = h->race_session ? h->race_session->riders[0] : nullptr;
  // Phases 1 and 2 stop rider loops 0 and 1, phase 3 the game loop and phase 4 waits out the main
  // cue. Phase 5 means all are stopped, so a repeated hold skips the loop and reports done.
  while (h->phase >= 1 && h->phase <= 4) {
    if (h->phase <= 2) {
      rc = rider ? rider_sound_loop_stop(s, rider, nullptr, h->phase - 1) : 0;
    } else if (h->phase == 3) {
      rc = game_sound_loop_stop(s, nullptr);
    } else if (slot_busy(s->main_cue)) {
      int32_t finished = 0;
      rc = game_cue_slot_finish_status(s, &s->main_cue, &finished);
      if (rc == 0 && !finished) rc = ZARN_EBUSY;
    }
    if (rc == ZARN_EAGAIN || rc == ZARN_EBUSY) return rc;
    if (rc != 0) {
      // The phase does not move on after a failure, so the next hold tries the same stop again,
      // but the first error is kept for the end.
      if (h->error == 0) h->error = rc;
      return rc;
    }
    ++h->phase;
  }
  *done = 1;
  return h->error;
}

struct PostedCall {
  GameplayContext* gameplay;
  int32_t mode;
  int32_t done;
  int status;
  StepResult result;
  int ran;
};

void run_posted(void* data) {
  PostedCall* c = static_cast<PostedCall*>(data);
  c->ran = 1;
  c->status = message_centre_sound_run(c->gameplay, c->mode, &c->result, &c->done);
}

int post(GameplayContext* g, PostedCall* call) {
  AudioServices* a = services_of(g);
  if (!a) return ZARN_ENODATA;
  if (sound_services_on_owner(a)) {
    run_posted(call);
    return call->status;
  }
  if (!a->draw) return ZARN_EPERM;
  const SoundNeighbourOps* n = sound_neighbours_host();
  int32_t error = 0;
  const int posted = n->draw_context_run_on_owner(n->context, a->draw, run_posted, call, &error);
  // A callback that never ran leaves no status of its own, so the posting error is returned, or
  // ZARN_EIO if there is none.
  if (!posted || !call->ran) return error != 0 ? error : ZARN_EIO;
  return call->status;
}

}  // namespace

int message_centre_sound_run(GameplayContext* g, int32_t mode, StepResult* result, int32_t* done) {
  if (done) *done = 0;
  if (result) *result = StepResult{};
  if (!g || !done || (mode != MESSAGE_CENTRE_HOLD && mode != MESSAGE_CENTRE_RELEASE)) return ZARN_EINVAL;
  MessageCentreSoundHold* h = &g->sound_hold;
  // Releasing without a hold succeeds at once, before any sound system is looked up.
  if (mode == MESSAGE_CENTRE_RELEASE && !h->sound_system) {
    if (result) result->done = 1;
    *done = 1;
    return ZARN_OK;
  }
  SoundSystem* s = system_of(g);
  if (!s || !s->services) return ZARN_ENODATA;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (s->frame_executing || !sound_system_usable(s)) return ZARN_EBUSY;
  if (h->phase == 0) {
    RaceSession* race = &g->session;
    if (!race->initialised || race->rider_count < 1 || !race->riders[0]) return ZARN_ENODATA;
    // A main cue in use before the hold starts is not the hold's to end, so the hold waits without
    // taking the borrow.
    if (slot_busy(s->main_cue)) return ZARN_EBUSY;
    const int rc = sound_session_borrow_move(s, race, 1);
    if (rc != 0) return rc;
    *h = MessageCentreSoundHold{s, race, 1, 0, {}};
  }
  // Nothing else of the frame runs while the hold works on the sounds.
  s->frame_executing = 1;
  const int rc = walk(s, g, mode, result, done);
  s->frame_executing = 0;
  return rc;
}

int message_centre_sound_hold(GameplayContext* g, int32_t* held) {
  if (held) *held = 0;
  if (!g || !held) return ZARN_EINVAL;
  PostedCall call = {g, MESSAGE_CENTRE_HOLD, 0, ZARN_EIO, {}, 0};
  const int rc = post(g, &call);
  *held = call.done;
  return rc;
}

int message_centre_sound_release(GameplayContext* g, StepResult* out) {
  if (out) *out = StepResult{};
  if (!g || !out) return ZARN_EINVAL;
  PostedCall call = {g, MESSAGE_CENTRE_RELEASE, 0, ZARN_EIO, {}, 0};
  const int rc = post(g, &call);
  *out = call.result;
  return rc;
}
