/*
 * Adds one extra rider, driven by a shared replay track, to a race session and takes it out again,
 * in passes the caller repeats until done. The add is a chain of numbered states kept in words
 * inside the session: a pass stops where something is busy and the next resumes there, while an
 * error stays latched until a cancel unwinds what was built. A token ties a running add or remove
 * to the caller that began it. Both refuse to work while the session has other operations open,
 * since they change the rider table and its count.
 */
#include "game/rider/roster/replay_rider.h"

#include <stddef.h>
#include <string.h>

#include "game/loop/race_session_ops.h"
#include "game/rider/model/rider_loader.h"
#include "game/rider/record/profile_slots.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/roster/rider_roster.h"
#include "host/common/status.h"

namespace {

// With these four in place an add gets no further than the track share, and a remove of an
// existing replay rider stops at the state query. None of them writes its outputs.
int unbuilt_share(void*, void*, void**, void**) { return ZARN_ENOTSUP; }
int unbuilt_destroy(void*, void*) { return ZARN_ENOTSUP; }
int unbuilt_busy(void*, void*, int32_t*) { return ZARN_ENOTSUP; }
int unbuilt_state(void*, GameplayContext*, uint32_t*, int32_t*) { return ZARN_ENOTSUP; }

const ReplayRiderOps kUnbuilt = {nullptr, unbuilt_share, unbuilt_destroy, unbuilt_busy, unbuilt_state};
// Never null, as the install function puts the unbuilt table in for a null one; callers use it
// unchecked.
const ReplayRiderOps* g_ops = &kUnbuilt;

// The words follow the rider blocks in the session's further blocks.
constexpr size_t kWordsOffset =
    (sizeof(RiderSessionBlocks) + alignof(ReplayRiderWords) - 1) / alignof(ReplayRiderWords) * alignof(ReplayRiderWords);
// The added alignment covers the padding in front of the rider blocks, which is always smaller
// than it. The offset is rounded up: a block size of 20 and an alignment of 8 give 27 / 8 * 8 =
// 24.
static_assert(kWordsOffset + sizeof(ReplayRiderWords) + alignof(RiderSessionBlocks) <=
                  sizeof(RaceSession::further_blocks),
              "the replay rider words fit the session's further blocks");

const RaceSessionOps* session_ops(const RaceSession* s) {
  return s->context && s->context->race_ops ? s->context->race_ops : race_session_ops_unbuilt();
}

// Keeps the first error; later codes do not replace it, and a zero code changes nothing.
void latch(int32_t* slot, int code) {
  if (*slot == 0) *slot = code;
}

bool loading(const RaceSession* s) { return s->players_load.state != 0; }

// A cancel that has begun counts as well, so the token stays taken and a remove stays refused
// until the cancel ends.
bool adding(const ReplayRiderWords* w) { return w->add_state != 0 || w->abort_started != 0; }

// Operations of the session that must be idle for the replay rider to change.
bool session_busy(const RaceSession* s) {
  return s->players_load.state != 0 || s->reset.owner != nullptr || s->group_add.group_plus_one != 0 ||
         s->group_remove.group_plus_one != 0 || s->fill_owner != nullptr || s->fill.busy != 0 ||
         s->roster_stage != 0 || s->prerace_active != 0 || s->frame.frame_in_progress != nullptr;
}

// Returns the first error latched, which may differ from the code passed in. Once set, it ends
// every further pass of the add until the block is cleared.
int add_fail(ReplayRiderWords* w, int code) {
  latch(&w->add_error, code);
  return w->add_error;
}

// Only forgets the pointers and releases nothing, so the rider and the track must have been handed
// over or destroyed before.
void add_block_clear(ReplayRiderWords* w) {
  w->add_state = 0;
  w->new_index = 0;
  w->slot = nullptr;
  w->track[0] = w->track[1] = nullptr;
  w->add_error = w->add_error2 = 0;
  w->add_error_from_second = 0;
}

// Half grey, applied to the model when it exists or is being built, else kept pending.
void tint_apply(Rider* rider) {
  static const float kTint[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  RiderLoader* l = rider_model_loader_of(rider);
  if (!l) return;
  if (l->rider_model || l->model) {
    memcpy(l->tint, kTint, sizeof kTint);
  } else {
    memcpy(l->pending_tint, kTint, sizeof kTint);
    l->pending_tint_set = 1;
  }
}

// Runs from the stored state as far as it can, so one pass may go from 1 to 10. A step raises
// add_state only after it has succeeded; a busy one leaves it alone, and the next pass enters that
// same step.
int add_state_run(RaceSession* s, ReplayRiderWords* w, Rider* first, const RiderCreationParams* params,
                  int32_t* done, int32_t* wait, StepResult* result) {
  const RaceSessionOps* ops = session_ops(s);
  GameplayContext* g = s->context;
  int32_t have = 0;
  int rc = 0;
  if (w->add_state == 1) {
    rc = ops->game_data_has_section(ops->context, 0, &have);
    // The call can succeed and still report the section as missing, which is turned into an error
    // here and in state 5.
    if (rc == 0 && have == 0) rc = ZARN_ENODATA;
    if (rc != 0) return add_fail(w, rc);
    // The new rider takes the place after the last one: with four riders it gets index 4. State 6
    // checks this again, since passes may lie between.
    w->new_index = s->rider_count;
    rc = g_ops->track_share(g_ops->context, g->replay_control, &w->track[0], &w->track[1]);
    if (rc != 0) return add_fail(w, rc);
    w->add_state = 2;
  }
  if (w->add_state == 2) {
    RiderCreateParams p = {};
    p.gameplay = params->context ? params->context : g;
    p.profile = (ProfileState*)params->profile;
    p.session_state = (SessionState*)params->session_state;
    RiderRosterParams roster = {};
    rider_roster_params_get(&roster);
    p.script_registry = roster.script_registry;
    p.sound_system = roster.sound_system;
    p.sound_state = roster.sound_state;
    p.game_data = w->add_service;
    p.scope_links[0] = roster.scope_links[0];
    p.scope_links[1] = roster.scope_links[1];
    // Created straight into w->slot, where an abort finds the rider whatever state the add has
    // reached by then.
    rc = rider_create_replay(&w->slot, &p);
    if (rc != 0) return add_fail(w, rc);
    w->add_state = 3;
  }
  // Read from the slot and not from state 2, because a resumed pass may start beyond it.
  Rider* r = w->slot;
  if (w->add_state == 3) {
    // The rider is bound to the track before track[0] is dropped; once that is null, the abort no
    // longer destroys the track itself.
    r->select.port_binding = w->track[1];
    r->driving.input.replay_track = w->track[1];
    w->track[0] = nullptr;  // the reference is the rider's now
    w->add_state = 4;
  }
  if (w->add_state == 4) {
    // Comes before the load in state 9, so a model that does not exist yet gets the tint as
    // pending.
    tint_apply(r);
    w->add_state = 5;
  }
  if (w->add_state == 5) {
    rc = ops->game_data_has_section(ops->context, 3, &have);
    if (rc == 0 && have == 0) rc = ZARN_ENODATA;
    if (rc == 0)
      rc = profile_slot_attributes_set((const ProfileState*)params->profile, (SessionState*)params->session_state,
                                       (uint32_t)w->new_index, 5);
    if (rc != 0) return add_fail(w, rc);
    w->add_state = 6;
  }
  if (w->add_state == 6) {
    // An occupied entry is a lasting conflict, not a busy one: the caller cancels.
    if (w->new_index < 0 || w->new_index > 5 || w->new_index != s->rider_count || s->riders[w->new_index] != nullptr)
      return add_fail(w, ZARN_EEXIST);
    // The entry is filled now, but rider_count rises only in state 10, so loops bounded by the
    // count do not meet a half loaded rider. An abort in between has to empty the entry.
    s->riders[w->new_index] = r;
    r->select.selection = w->new_index;
    r->select.player_index = 0;
    w->add_state = 7;
  }
  if (w->add_state == 7) {
    rc = ops->rider_position_tracker_attach(ops->context, r, s->tracker);
    if (rc != 0) return add_fail(w, rc);
    w->add_state = 8;
  }
  if (w->add_state == 8) {
    rc = ops->trick_feedback_open(ops->context, r);
    if (rc != 0) return add_fail(w, rc);
    w->add_state = 9;
  }
  if (w->add_state == 9) {
    FileService* fs = nullptr;
    RiderStepContext step = {};
    // The load borrows the file service and step context of the first human rider.
    rc = rider_load_context_get(first, &fs, &step);
    if (rc != 0) return add_fail(w, rc);
    int32_t loaded = 0;
    if (result) {
      StepResult sub = {};
      rc = rider_load_step_wait(r, fs, &step, &loaded, &sub);
      if (sub.error != 0) latch(&w->add_error, sub.error);
      if (sub.error2 != 0) {
        if (w->add_error2 == 0) w->add_error2 = sub.error2;
        // Marks that the failure came in as a second error. The return code may still be latched
        // into add_error below, and the abort then knows not to report it as a first error.
        if (sub.error == 0) w->add_error_from_second = 1;
      }
      if (w->add_error != 0) return w->add_error;
      // A load still waiting is busy, not failed: the next pass resumes it.
      if (rc == ZARN_EBUSY && !sub.error2) return ZARN_EBUSY;
      if (rc != 0) return add_fail(w, rc);
      // Not loaded without an error means more passes are needed; the state stays at 9. A second
      // error noted on the way turns that answer into busy.
      if (!loaded) return sub.error2 != 0 ? ZARN_EBUSY : 0;
    } else {
      rc = rider_load_start_replay(r, fs, &step, &loaded);
      if (rc == ZARN_EBUSY) return rc;
      if (rc != 0) return add_fail(w, rc);
      if (!loaded) return 0;
    }
    w->add_state = 10;
  }
  if (w->add_state == 10) {
    if (g->module) {
      rc = ops->module_player_map_set(ops->context, g->module, (uint32_t)w->new_index, (uint32_t)w->new_index);
      if (rc != 0) return add_fail(w, rc);
    }
    // Nothing from here on can fail, so the session takes the rider over as a whole. Clearing the
    // block then ends the add, and an abort finds nothing left to destroy.
    s->replay_rider = r;
    r->links.race_session = s;
    s->replay_rider_count = 1;
    s->rider_count = w->new_index + 1;
    add_block_clear(w);
    *done = 1;
  }
  (void)wait;
  return 0;
}

}  // namespace

const ReplayRiderOps* replay_rider_ops_unbuilt(void) { return &kUnbuilt; }
const ReplayRiderOps* replay_rider_ops_install(const ReplayRiderOps* ops) {
  const ReplayRiderOps* old = g_ops;
  // The old table is returned so that the caller can put it back later.
  g_ops = ops ? ops : &kUnbuilt;
  return old;
}

ReplayRiderWords* replay_rider_words(RaceSession* session) {
  if (!session) return nullptr;
  return (ReplayRiderWords*)(void*)((uint8_t*)rider_session_blocks(session) + kWordsOffset);
}

const void* race_session_own_remove_token(RaceSession* session) {
  ReplayRiderWords* w = replay_rider_words(session);
  // Only the address matters: it differs for each session, and the remove compares it to let the
  // session's own calls through where other tokens are refused.
  return w ? &w->own_token : nullptr;
}

// ---- add ------------------------------------------------------------------------------------------

int race_session_replay_rider_add_step(RaceSession* s, GameDataService* service, int32_t* done, int32_t* wait,
                                       StepResult* result) {
  if (done) *done = 0;
  if (wait) *wait = 0;
  if (!service || !s || !done || s->initialised == 0 || !s->context || !s->context->module) return ZARN_EINVAL;
  ReplayRiderWords* w = replay_rider_words(s);
  if (w->abort_started || session_busy(s)) return ZARN_EBUSY;
  // A failed add repeats its error on each pass until it is cancelled.
  if (w->add_error != 0) return w->add_error;
  if (w->add_state == 0) {
    if (s->replay_rider_count > 1 || s->rider_count > 6) return ZARN_ERANGE;
    // A replay rider already present counts as done, so a repeated add is harmless. This has to
    // come before the test for a full table: with that rider as the sixth, the answer is still
    // done.
    if (s->replay_rider_count == 1) {
      *done = 1;
      return 0;
    }
    if (s->rider_count == 6) return ZARN_ERANGE;
    // Set before the lookups below, so that a failure there leaves the add open under its token
    // until a cancel.
    w->add_state = 1;
  }
  // Looked up anew on each pass, so the first human rider has to stay in the session until the add
  // is done.
  Rider* first = s->human_handles[0];
  if (!first) return add_fail(w, ZARN_ENODATA);
  const RaceSessionOps* ops = session_ops(s);
  const RiderCreationParams* params = nullptr;
  int rc = ops->rider_creation_params(ops->context, first, &params);
  if (rc != 0) return add_fail(w, rc);
  GameplayContext* g = params->context ? params->context : s->context;
  if (g != s->context) return add_fail(w, ZARN_EINVAL);
  return add_state_run(s, w, first, params, done, wait, result);
}

int race_session_replay_rider_add(RaceSession* s, GameDataService* service, const void* token, int32_t* in_progress,
                                  int32_t* done, int32_t* wait, StepResult* result) {
  if (in_progress) *in_progress = 0;
  if (done) *done = 0;
  if (wait) *wait = 0;
  if (result) step_result_clear(result);
  if (!in_progress || !done || !wait || !s || !token) return ZARN_EINVAL;
  ReplayRiderWords* w = replay_rider_words(s);
  if (w->add_token != nullptr && w->add_token != token) return ZARN_EBUSY;
  if (w->add_token == token) {
    *in_progress = adding(w) ? 1 : 0;
  } else if (adding(w)) {
    return ZARN_EBUSY;
  }
  // A running add is also bound to the service it began with, and add_reentered turns away a call
  // made from inside the step below.
  if (loading(s) || (adding(w) && w->add_service != nullptr && w->add_service != service) || w->hold != nullptr ||
      w->add_reentered)
    return ZARN_EBUSY;
  w->add_token = token;
  w->add_service = service;
  w->add_reentered = 1;
  int rc = race_session_replay_rider_add_step(s, service, done, wait, result);
  w->add_reentered = 0;
  if (adding(w)) {
    *in_progress = 1;
  } else {
    // Reached only when no add is open. After a failure in the state chain the token stays taken,
    // and the caller that holds it has to cancel.
    w->add_token = nullptr;
    w->add_service = nullptr;
    *in_progress = 0;
  }
  if (result) {
    result->done = (uint32_t)*done;
    if (rc != 0) latch(&result->error, rc);
  }
  return rc;
}

int race_session_replay_rider_add_result(RaceSession* s, GameDataService* service, const void* token,
                                         int32_t* in_progress, int32_t* wait, StepResult* result) {
  int32_t done = 0;
  int rc = race_session_replay_rider_add(s, service, token, in_progress, &done, wait, result);
  if (!result || !s) return rc;
  ReplayRiderWords* w = replay_rider_words(s);
  // While the add is open its latched errors are folded in; after the last state the block is
  // already clear. Done is then reported only with both errors at zero.
  if (adding(w)) {
    if (!w->add_error_from_second) latch(&result->error, w->add_error);
    latch(&result->error2, w->add_error2);
  }
  result->done = (done && result->error == 0 && result->error2 == 0) ? 1 : 0;
  return rc;
}

int race_session_replay_rider_add_abort_step(RaceSession* s, StepResult* result) {
  if (!s || !result) return ZARN_EINVAL;
  ReplayRiderWords* w = replay_rider_words(s);
  // Set up on the first pass only, since later passes must keep the errors collected so far.
  if (!w->abort_started) {
    w->abort_started = 1;
    w->abort_destroyed = 0;
    step_result_clear(&w->abort_result);
    if (!w->add_error_from_second) w->abort_result.error = w->add_error;
  }
  if (w->add_state != 0) {
    if (!w->abort_destroyed) {
      if (w->slot) {
        // The address is kept because a finished destroy nulls the slot, and the table entry made
        // in state 6 can then be found only by it.
        Rider* gone = w->slot;
        StepResult sub = {};
        int rc = rider_destroy_replay(&w->slot, &sub);
        latch(&w->abort_result.error, sub.error);
        latch(&w->abort_result.error2, sub.error2);
        if (rc != 0) return rc;
        // The destroy needs more passes; result is not written, so its done stays as the caller
        // set it.
        if (w->slot) return 0;
        for (uint32_t i = 0; i < RACE_MAX_RIDERS; ++i)
          if (s->riders[i] == gone) s->riders[i] = nullptr;
      }
      // If destroying the track fails below, the next pass retries the track alone.
      w->abort_destroyed = 1;
    }
    // Still set only when the add stopped before the rider took the reference over in state 3.
    if (w->track[0]) {
      int rc = g_ops->track_destroy(g_ops->context, w->track[0]);
      if (rc != 0) return rc;
      w->track[0] = nullptr;
    }
    add_block_clear(w);
  }
  *result = w->abort_result;
  result->done = 1;
  w->abort_started = 0;
  w->abort_destroyed = 0;
  return 0;
}

int race_session_replay_rider_add_cancel(RaceSession* s, const void* token, StepResult* result) {
  if (!s || !result) return ZARN_EINVAL;
  step_result_clear(result);
  ReplayRiderWords* w = replay_rider_words(s);
  // A caller whose token is not the add's has nothing to cancel and is done at once.
  if (token != w->add_token) {
    result->done = 1;
    return 0;
  }
  if (loading(s)) return ZARN_EBUSY;
  // Called from inside a running step, which still uses the rider, so the teardown is put off and
  // only the errors are reported.
  if (w->add_reentered) {
    result->error = w->add_error;
    result->error2 = w->add_error2;
    return ZARN_EBUSY;
  }
  w->add_reentered = 1;
  int rc = race_session_replay_rider_add_abort_step(s, result);
  w->add_reentered = 0;
  if (rc == 0 && result->done) {
    w->add_token = nullptr;
    w->add_service = nullptr;
  }
  return rc;
}

int race_session_replay_rider_add_cancel_self(RaceSession* s, StepResult* result) {
  // Serves an add that was begun with the session's address as its token.
  return race_session_replay_rider_add_cancel(s, s ? s : nullptr, result);
}

// ---- remove ---------------------------------------------------------------------------------------

int race_session_replay_rider_remove_step(RaceSession* s, StepResult* result) {
  if (!s || !result || s->initialised == 0 || !s->context) return ZARN_EINVAL;
  if (s->replay_rider_count > 1) return ZARN_ERANGE;
  ReplayRiderWords* w = replay_rider_words(s);
  if (s->replay_rider_count == 0) {
    if (s->replay_rider != nullptr) return ZARN_EBUSY;
    step_result_clear(result);
    result->done = 1;
    return 0;
  }
  uint32_t state = 0;
  int32_t own_ok = 0;
  int rc = g_ops->replay_state(g_ops->context, s->context, &state, &own_ok);
  if (rc != 0) return rc;
  if (state != 0) {
    int32_t admitted = 0;
    rc = g_ops->control_is_busy(g_ops->context, s->context->replay_control, &admitted);
    if (rc != 0) return rc;
    // In a nonzero state the remove goes ahead on one of two grounds: the control call gave a
    // nonzero value, or the session's own token drives the remove and own_ok is set. remove_token
    // must therefore be stored before this step runs.
    if (!admitted && !(w->remove_token == &w->own_token && own_ok)) return ZARN_EBUSY;
  }
  if (session_busy(s) || adding(w)) return ZARN_EBUSY;
  Rider* r = s->replay_rider;
  if (!r) return ZARN_ENODATA;
  int32_t sel = r->select.selection;
  // The replay rider has to be the last one, for example index 4 with a count of 5, so that
  // lowering the count leaves no gap in the table.
  if (sel < 0 || sel > 5 || s->rider_count != sel + 1 || s->riders[sel] != r) return ZARN_EBUSY;
  // Marked as started only after the checks above, so a refused first pass leaves nothing in
  // progress.
  if (!w->remove_started) {
    w->remove_started = 1;
    step_result_clear(&w->remove_result);
  }
  StepResult sub = {};
  rc = rider_destroy_replay(&s->replay_rider, &sub);
  latch(&w->remove_result.error, sub.error);
  latch(&w->remove_result.error2, sub.error2);
  // The table entry and the count stay until the destroy has nulled the pointer; before that the
  // rider still exists.
  if (rc == 0 && s->replay_rider == nullptr) {
    s->riders[sel] = nullptr;
    s->rider_count -= 1;
    s->replay_rider_count = 0;
    s->replay_flag = 0;
    *result = w->remove_result;
    result->done = 1;
    w->remove_started = 0;
    return 0;
  }
  *result = w->remove_result;
  result->done = (sub.done && result->error == 0 && result->error2 == 0) ? 1 : 0;
  // An unfinished destroy without an error answers busy, which makes the caller come back.
  return rc != 0 ? rc : ZARN_EBUSY;
}

namespace {

int remove_run(RaceSession* s, ReplayRiderWords* w, const void* token, int32_t* in_progress, StepResult* result) {
  if (loading(s)) return ZARN_EBUSY;
  // A hold keeps every token out except the session's own.
  if ((w->hold != nullptr && token != &w->own_token) || w->remove_reentered) {
    result->done = 0;
    return ZARN_EBUSY;
  }
  w->remove_token = token;
  w->remove_reentered = 1;
  int rc = race_session_replay_rider_remove_step(s, result);
  w->remove_reentered = 0;
  // The token is kept only while a remove is under way; a refused or finished one gives it up.
  if (w->remove_started) {
    if (in_progress) *in_progress = 1;
  } else {
    w->remove_token = nullptr;
    if (in_progress) *in_progress = 0;
  }
  return rc;
}

}  // namespace

int race_session_replay_rider_remove(RaceSession* s, const void* token, int32_t* in_progress, StepResult* result) {
  if (in_progress) *in_progress = 0;
  if (result) step_result_clear(result);
  if (!s || !token || !in_progress || !result) return ZARN_EINVAL;
  ReplayRiderWords* w = replay_rider_words(s);
  if (w->remove_token != nullptr && w->remove_token != token) return ZARN_EBUSY;
  // A continued remove hands out the errors gathered so far, even if this pass is then turned
  // away.
  if (w->remove_token == token && w->remove_started) {
    *in_progress = 1;
    *result = w->remove_result;
  } else if (w->remove_started) {
    return ZARN_EBUSY;
  }
  return remove_run(s, w, token, in_progress, result);
}

int race_session_replay_rider_remove_for_replay(RaceSession* s, const void* token, StepResult* result) {
  if (!s || !result) return ZARN_EINVAL;
  step_result_clear(result);
  ReplayRiderWords* w = replay_rider_words(s);
  // Only continues a remove this token already drives.
  if (token == nullptr || token != w->remove_token) {
    result->done = 1;
    return 0;
  }
  if (w->remove_started) *result = w->remove_result;
  return remove_run(s, w, token, nullptr, result);
}

namespace {

// The race flow's form: one pass with the session's own token.
int race_replay_remove(void*, RaceSession* session) {
  int32_t in_progress = 0;
  StepResult res = {};
  int rc = race_session_replay_rider_remove(session, race_session_own_remove_token(session), &in_progress, &res);
  if (rc != 0) return rc;
  // An unfinished pass becomes busy so that the remove is called again. After the last pass a
  // collected first error is returned although the rider is gone.
  return res.done ? (res.error != 0 ? res.error : 0) : ZARN_EBUSY;
}

}  // namespace

void replay_rider_race_ops_fill(RaceSessionOps* ops) {
  if (!ops) return;
  // Sets this one entry and leaves the others as the caller had them.
  ops->replay_rider_remove = race_replay_remove;
}
