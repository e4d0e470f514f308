// The music cue director: region cue pairs, the toggle cues that one rider owns at a time,
// and the region mix groups, all following the sound focus rider.
#include "audio/game/game_music.h"
#include "audio/game/music_request.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/gameplay_services.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "host/common/results.h"
#include "host/common/status.h"

namespace {

constexpr uint32_t kFocusNone = 15;

// The current music request as the region cues report it to their requester.
void request_header(const SoundSystem* s, const void* requester, int32_t* is_current, StepResult* result) {
  const MusicRequest& r = s->music_request;
  *is_current = game_music_request_owned(s, requester);
  // Only the owner of the current request sees its errors; other requesters keep the zeroed result
  // that region_cue_open gave them.
  if (*is_current) {
    result->error = r.error;
    result->error2 = r.result.error2;
  }
}

RaceSession* session_of() {
  // Null while no module or gameplay context exists; rider_index then answers -1, the same as for
  // a rider without a slot.
  GameModule* module = game_module_current_get();
  GameplayContext* g = module ? module->gameplay_context : nullptr;
  return g ? &g->session : nullptr;
}

// The rider's slot in the race session, -1 when it has none.
int32_t rider_index(const RaceSession* session, const Rider* rider) {
  if (!session || !rider) return -1;
  for (int32_t i = 0; i < (int32_t)RACE_MAX_RIDERS; ++i)
    if (session->riders[i] == rider) return i;
  return -1;
}

int is_focus(SoundSystem* s, const Rider* rider, bool* yes) {
  *yes = false;
  Rider* focus = nullptr;
  int rc = sound_focus_rider_get(s, &focus);
  if (rc != 0) return rc;
  *yes = focus == rider;
  return ZARN_OK;
}

int director_gate(SoundSystem* s) {
  if (!s || !s->services || !s->services->owner_context || !s->mix.engine) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  return ZARN_OK;
}

// The results region: only in a race's game mode, outside the short events, after a finish
// region armed it. The pair is recorded in every case once done.
int results_region_cue(SoundSystem* s, GameMusicState* m, Rider* rider) {
  MusicCueDirector& d = m->cues;
  MusicCueSequences& q = m->seq;
  if (q.music_error) return q.music_error;
  GameModule* module = game_module_current_get();
  if (!module || !module->event_mode || !s->services->game_data) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = game_data_has_section(s->services->game_data, 0, &present);
  if (rc != 0) return q.music_error = rc;
  if (!present) return ZARN_ENODATA;
  const int32_t event = module->event_mode->event_number;
  // A depth beyond the table reads as mode 0, which fails the test for mode 4 below, so the region
  // passes without a results cue.
  const uint32_t mode = module->mode_depth < GAME_MODULE_MODE_ENTRIES ? module->modes[module->mode_depth] : 0;
  if (mode != 4 || (event >= 6 && event <= 11) || !d.finish_armed) return ZARN_OK;
  if (q.results_phase != 0 && q.results_from_timer) return ZARN_OK;  // the poll carries it on
  if (q.results_phase == 0) {
    // With 18 already the last special cue the results have had their turn, so staying in the
    // region does not start them again.
    if (d.special_cue == 18) return ZARN_OK;
    d.special_cue = 18;
    q.results_rider = rider;
  }
  int32_t done = 0, finished = 0;
  rc = music_results_cue(s, 0, &done, &finished);
  if (rc != 0) return rc;
  if (!done) return ZARN_EBUSY;
  d.finish_armed = 0;
  return ZARN_OK;
}

}  // namespace

int sound_focus_rider_get(SoundSystem*, Rider** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  GameModule* module = game_module_current_get();
  GameplayContext* g = module ? module->gameplay_context : nullptr;
  if (!g) return ZARN_ENODATA;
  uint32_t word = kFocusNone;
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  // The first word of the replay record steers the pick. A failed or missing record leaves
  // kFocusNone, and the session still gets to choose.
  if (gameplay_focus_records_get(g, &set, &replay) == 0 && replay) word = *replay;
  return race_session_pick_sound_rider(&g->session, (int32_t)word, -1, out);
}

// Kind 1 starts or changes the toggle cue, kind 2 confirms or ends it. With 20 running, kind 2
// with 20 confirms it and repeats of that do nothing, while kind 2 with 22 releases the toggle.
int music_toggle_cue(SoundSystem* s, Rider* rider, int32_t kind, int32_t cue) {
  int rc = director_gate(s);
  if (rc != 0) return rc;
  if (!rider || (kind != 1 && kind != 2)) return ZARN_EINVAL;
  MusicCueDirector& d = game_music_state(s)->cues;
  const int32_t index = rider_index(session_of(), rider);
  if (kind == 1) {
    if (d.toggle_block[0] || d.toggle_block[1] || cue == d.toggle_cue) return ZARN_OK;
    // Only the focus rider can claim a free toggle, and only with a slot in the session. From then
    // on the slot alone decides, so the owner keeps the toggle even if the focus moves to someone
    // else.
    if (d.toggle_owner < 0) {
      bool focus = false;
      rc = is_focus(s, rider, &focus);
      if (rc != 0) return rc;
      if (!focus || index < 0) return ZARN_OK;
      d.toggle_owner = index;
    } else if (d.toggle_owner != index) {
      return ZARN_OK;
    }
    // A cue n is stopped by sending n + 1. Changing from 20 to 24 sends 21 first and then 24.
    if (d.toggle_cue != 0) {
      rc = music_cue_send(s, d.toggle_cue + 1, 1);
      if (rc != 0) return rc;
      d.toggle_cue = 0;  // stopped: a new cue the player does not take yet is sent again
    }
    d.toggle_confirmed = 0;
    rc = music_cue_send(s, cue, 1);
    // Recorded only when the player took it. Otherwise the test against toggle_cue at the top
    // would treat the next attempt as a repeat and drop it.
    if (rc == 0) d.toggle_cue = cue;
    return rc;
  }
  // The test for a negative owner has to stay beside the comparison: a rider without a slot has
  // index -1, which would match a toggle that nobody owns.
  if (d.toggle_owner < 0 || d.toggle_owner != index || cue == d.toggle_confirmed) return ZARN_OK;
  if (cue == d.toggle_cue) {
    d.toggle_confirmed = cue;
    return ZARN_OK;
  }
  // Another cue in a keep region: the toggle is over.
  int32_t released = 0;
  return music_toggle_release(s, rider, &released);
}

int music_toggle_release(SoundSystem* s, Rider* rider, int32_t* released) {
  if (released) *released = 0;
  int rc = director_gate(s);
  if (rc != 0) return rc;
  if (!rider || !released) return ZARN_EINVAL;
  MusicCueDirector& d = game_music_state(s)->cues;
  // A rider who is not the owner gets ZARN_OK with *released 0, and callers read that flag to tell
  // the two cases apart.
  if (d.toggle_owner < 0 || d.toggle_owner != rider_index(session_of(), rider)) return ZARN_OK;
  d.toggle_owner = -1;
  const int32_t stop = d.toggle_cue + 1;
  d.toggle_cue = 0;
  d.toggle_confirmed = 0;
  *released = 1;
  // With no cue running toggle_cue was 0, so stop is 1 and there is nothing to send.
  return stop != 1 ? music_cue_send(s, stop, 1) : ZARN_OK;
}

namespace {

// What both region cues check first: the arguments, the gate, the request header, and no
// cancel running or earlier cue failure.
int region_cue_open(SoundSystem* s, Rider* rider, const MusicCuePair* pair, const void* requester,
                    int32_t* is_current, StepResult* result, int32_t* done) {
  if (is_current) *is_current = 0;
  if (result) *result = {};
  if (done) *done = 0;
  if (!rider || !pair || !requester || !is_current || !result || !done) return ZARN_EINVAL;
  int rc = director_gate(s);
  if (rc != 0) return rc;
  GameMusicState* m = game_music_state(s);
  // Filled in before the refusals below, so a requester still learns the state of its own request
  // when the cue is turned away.
  request_header(s, requester, is_current, result);
  if (m->seq.cancel_running) return ZARN_EBUSY;
  if (m->cues.cue_error) return m->cues.cue_error;
  return ZARN_OK;
}

}  // namespace

// Kind -1 arms the finish and ends a running toggle, 1 and 2 drive the toggle, and 0 is a plain
// cue for the focus rider. The caller repeats the call until *done is 1; ZARN_OK with *done 0 also
// means ask again. The pair is normally recorded last, once its action is through.
int music_region_cue(SoundSystem* s, Rider* rider, const MusicCuePair* pair, const void* requester,
                     int32_t* is_current, StepResult* result, int32_t* done) {
  int rc = region_cue_open(s, rider, pair, requester, is_current, result, done);
  if (rc != 0) return rc;
  GameMusicState* m = game_music_state(s);
  MusicCueDirector& d = m->cues;
  MusicCueSequences& q = m->seq;
  // A running sequence takes only its own continuation.
  const bool is_pair = pair->kind == 0;
  if (q.switch_pending && !(is_pair && pair->cue == 13 && q.switch_rider == rider)) return ZARN_EBUSY;
  if (q.finish_phase != 0 && !(is_pair && pair->cue == 11 && q.finish_rider == rider)) return ZARN_EBUSY;
  // A results sequence that the poll carries is left out of this test, so regions go on working
  // while the speaker is still talking.
  if (q.results_phase != 0 && !q.results_from_timer &&
      !(is_pair && pair->cue == 18 && q.results_rider == rider))
    return ZARN_EBUSY;
  switch (pair->kind) {
    case -1: {
      d.finish_armed = 1;
      if (d.region_kind == 1 || d.region_kind == 2) {
        int32_t released = 0;
        rc = music_toggle_release(s, rider, &released);
        if (rc != 0 && rc != ZARN_EBUSY) return d.cue_error = rc;
        if (rc == ZARN_EBUSY) return rc;
        // The rider does not own the toggle. The pair is not recorded, so region_kind still names
        // the toggle and its owner can release it later.
        if (!released) {
          *done = 1;
          return ZARN_OK;
        }
      }
      break;
    }
    case 1:
    case 2:
      rc = music_toggle_cue(s, rider, pair->kind, pair->cue);
      if (rc == ZARN_EBUSY) return rc;
      // Apart from ZARN_EBUSY, a toggle failure is latched and closes both region cues, where a
      // failed plain cue is only returned.
      if (rc != 0) return d.cue_error = rc;
      break;
    case 0: {
      bool focus = false;
      rc = is_focus(s, rider, &focus);
      if (rc != 0) return rc;
      // Other riders are done without leaving a trace, so the recorded pair follows the focus
      // rider alone.
      if (!focus) {
        *done = 1;
        return ZARN_OK;
      }
      const int32_t c = pair->cue;
      if (c == 0) {
        if (m->music_plays) {
          if (m->music_last_cue != 0) {
            rc = music_cue_send(s, 0, 1);
            if (rc == ZARN_EBUSY) return ZARN_OK;  // not done until the player takes it
            if (rc != 0) return rc;
          }
        } else {
          // With no music playing there is no player cue to change, so cue 0 becomes a music
          // request, and the region waits until that request reports done.
          rc = game_music_request(s, 2, 0, 0, requester, is_current, result);
          if (rc != 0) return rc;
          if (!result->done) return ZARN_EBUSY;
        }
      } else if (c == 11) {
        int32_t finished = 0;
        rc = music_finish_cue(s, rider, &finished);
        if (rc != 0) return rc;
        if (!finished) return ZARN_EBUSY;
      } else if (c >= 13 && c <= 17) {
        // Returns directly because the special cue records the region and sets *done itself;
        // falling through would mark a cue still in progress as done.
        return music_special_cue(s, rider, c, done);
      } else if (c == 18) {
        rc = results_region_cue(s, m, rider);
        if (rc != 0) return rc;
      } else if (c == 42) {
        // Sent on entry only: once the pair is recorded as 42, further calls in the same region do
        // not send it again.
        if (!(d.region_kind == 0 && d.region_cue == 42)) {
          rc = music_cue_send(s, 42, 0);
          if (rc != 0) return rc;
        }
      } else if (m->music_plays && c != m->music_last_cue) {
        // Without a player the cue is only noted as the last one, which lets the region complete.
        if (!s->music.player) {
          m->music_last_cue = c;
        } else {
          rc = music_cue_send(s, c, 1);
          if (rc == ZARN_EBUSY) return ZARN_OK;  // not done until the player takes it
          if (rc != 0) return rc;
        }
      }
      break;
    }
    default:
      return ZARN_EINVAL;
  }
  d.region_kind = pair->kind;
  d.region_cue = pair->cue;
  *done = 1;
  return ZARN_OK;
}

int music_region_mix_apply(SoundSystem* s, Rider* rider, int32_t mix_word) {
  int rc = director_gate(s);
  if (rc != 0) return rc;
  if (!rider) return ZARN_EINVAL;
  bool focus = false;
  rc = is_focus(s, rider, &focus);
  if (rc != 0) return rc;
  // A negative word means the region has no mix. It must stop here, since sound_mix_group_apply
  // would turn -1 into group 0 and apply that.
  if (!focus || mix_word < 0) return ZARN_OK;
  return sound_mix_group_apply(s, mix_word);
}

int music_region_cue_ambient(SoundSystem* s, Rider* rider, const MusicCuePair* pair, const void* requester,
                             int32_t* is_current, StepResult* result, int32_t* done) {
  int rc = region_cue_open(s, rider, pair, requester, is_current, result, done);
  if (rc != 0) return rc;
  GameMusicState* m = game_music_state(s);
  MusicCueDirector& d = m->cues;
  bool focus = false;
  rc = is_focus(s, rider, &focus);
  if (rc != 0) return rc;
  const int32_t c = pair->cue;
  // These cases finish without recording the pair, so the region last recorded stays in place.
  if (!focus || c == 33 || pair->kind == -1) {
    *done = 1;
    return ZARN_OK;
  }
  if (c == 31 || c == 32) {
    const uint32_t variant = c == 31 ? 1u : 2u;
    // Cue 31 asks for variant 1 and 32 for variant 2. If the theme already is the base plus that
    // variant, the request is not made again.
    if (s->music.player && m->theme_id == (int32_t)(MUSIC_THEME_AMBIENT_BASE + variant)) {
      *done = 1;
      return ZARN_OK;
    }
    if (s->mix.game_sound_mode != 2) return ZARN_ENOTSUP;
    // The request may finish later, so its own done flag is passed on and the caller keeps asking
    // while it is 0.
    rc = game_music_request(s, 6, c, variant, requester, is_current, result);
    if (rc != 0) return rc;
    *done = (int32_t)result->done;
    return ZARN_OK;
  }
  if (m->music_plays && c != m->music_last_cue) {
    if (!s->music.player) {
      m->music_last_cue = c;
    } else {
      rc = music_cue_send(s, c, 1);
      // The pair stays unrecorded and *done 0, so the cue is sent again on the next call.
      if (rc == ZARN_EBUSY) return ZARN_OK;
      if (rc != 0) return rc;
    }
  }
  d.region_kind = pair->kind;
  d.region_cue = c;
  *done = 1;
  return ZARN_OK;
}
