// The event-end sequence's phases, its follow-up, and the steps they share.
#include "audio/game/speech/event_end.h"

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_cue.h"
#include "audio/game/game_music.h"
#include "audio/game/music_request.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/announce_run.h"
#include "audio/game/speech/announce_timers.h"
#include "audio/game/speech/event_end_block.h"
#include "audio/game/speech/sound_drain.h"
#include "audio/game/speech/speech_system.h"
#include "audio/game/speech/speech_update.h"
#include "audio/game/step_fold.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"

namespace {

// Its value is never read; event_end_cue_requester hands out its address as an identity that
// differs from every other object's.
const int kCueRequester = 0;
constexpr float kLoopFade = 0.75f;

int code_or_io(int e) { return e != 0 ? e : ZARN_EIO; }

void latch(uint32_t* word, int rc) {
  // A 0 is ignored, so step results can be passed in unchecked, and the first failure is the one
  // that stays.
  if (*word == 0 && rc != 0) *word = (uint32_t)rc;
}

int engine_gate(SoundSystem* s) {
  if (!s->services || !s->services->owner_context) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  return ZARN_OK;
}

template <typename Fn>
int locked(SoundSystem* s, Fn fn) {
  SoundEngine* engine = s->host_owner.engine;
  if (!engine) return ZARN_EINVAL;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  const int first = fn();
  const int unlock = sound_engine_unlock(engine);
  return first != 0 ? first : unlock;
}

bool replay_playing(GameplayContext* g) {
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  if (!g || gameplay_focus_records_get(g, &set, &replay) != 0 || !replay) return false;
  const int32_t w = (int32_t)*replay;
  return w >= 1 && w <= 9;
}

int language_mask(SoundSystem* s, int32_t* mask) {
  GameOptions* options = nullptr;
  int error = 0;
  if (!s->services->game_data) return ZARN_ENODATA;
  if (!game_data_get_options(s->services->game_data, &options, &error)) return code_or_io(error);
  if (!options) return ZARN_ENODATA;
  const uint32_t flags = options->words[0];
  *mask = (flags & (1u << 24)) ? 1 : (int32_t)(1u << ((flags >> 22) & 3u));
  return ZARN_OK;
}

uint32_t game_mode_of(const GameModule* m) {
  // A depth beyond the table reads as mode 0 instead of reaching past the array.
  return m->mode_depth < GAME_MODULE_MODE_ENTRIES ? m->modes[m->mode_depth] : 0;
}

// True for 2 and for 4 and up; with 0, 1 or 3 the sequence may change the music.
bool music_left_alone(const SoundSystem* s) { return s->mix.game_sound_mode == 2 || s->mix.game_sound_mode > 3; }

// The current event's kind from game data section 0 (120 without it, 34 above 22).
int current_kind(SoundSystem* s, GameModule* module, int32_t* kind) {
  GameDataService* data = s->services->game_data;
  if (!data) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = game_data_has_section(data, 0, &present);
  if (rc != 0) return rc;
  if (!present || !module->event_mode) return ZARN_ENODATA;
  const uint32_t k = module->event_mode->course_index;
  if (k > 22) return ZARN_ERANGE;
  *kind = (int32_t)k;
  return ZARN_OK;
}

// 1 class A, 2 class B, 3 the others; 34 above 21.
int theme_class(int32_t k, uint32_t* c) {
  // Kind 22 is accepted as an event kind elsewhere but has no theme class, so it fails here.
  if (k < 0 || k > 21) return ZARN_ERANGE;
  *c = announce_class_a(k) ? 1u : announce_class_b(k) ? 2u : 3u;
  return ZARN_OK;
}

bool window_speaking(SoundSystem* s) {
  // A failed query counts as silence, so next_event_choice then stops the speech handle and phase
  // 24 may speak the closing line.
  int32_t speaking = 0;
  return script_speech_window_speaking(s, &speaking) == 0 && speaking;
}

// The closing line of the sequence (a 0, b 1) then 16 while it waits quietly: wait set.
int closing_step(SoundSystem* s, EventEndBlock* e, int32_t b, bool* over) {
  // Three ways out: finished; waiting, with *over false and ZARN_EBUSY so the caller stays in its
  // phase; or failed. A failure is only marked in speech_failed and the line reset, with *over
  // true, so a lost line does not hold up the phases that follow.
  StepResult r = {};
  const int rc = results_closing_line(s, &e->closing_line, 0, b, &r);
  *over = true;
  if (r.done && rc == 0 && r.error == 0) return ZARN_OK;
  if (!r.done && (rc == 0 || step_busy(rc)) && r.error == 0) {
    e->wait = 1;
    *over = false;
    return ZARN_EBUSY;
  }
  s->announce.speech_failed = 1;
  e->closing_line = SoundClosingLine{};
  return ZARN_OK;
}

// Returns 0 even when the play failed: the failure is only marked, and the sequence goes on to
// raise its trigger.
int play_now(SoundSystem* s) {
  int32_t played = 0;
  const int rc = speech_play_now(&s->speech, s->services->speech_system, &played);
  if (rc != 0) s->announce.speech_failed = 1;
  return ZARN_OK;
}

int random_step(SoundSystem* s, EventEndBlock* e) {
  int32_t done = 0;
  const int rc = music_random_change(s, &e->track_change, &done);
  if (rc != 0) return rc;
  return done ? ZARN_OK : ZARN_EBUSY;
}

int schedule_music(SoundSystem* s, int32_t delay, int32_t kind) {
  int32_t scheduled = 0;
  return level_music_schedule(s, delay, kind, 1, &scheduled);
}

int schedule_announce(SoundSystem* s, int32_t kind, int32_t value, int32_t delay) {
  int32_t scheduled = 0;
  return announce_schedule(s, kind, value, delay, &scheduled);
}

int cue_step(SoundSystem* s, int32_t cue) {
  int32_t accepted = 0;
  const int rc = music_cue_send_tracked(s, cue, &accepted);
  if (rc != 0) return rc;
  // A cue the player did not start becomes ZARN_EBUSY, so the phase is not left and the same cue
  // is sent again at the next call.
  return accepted ? ZARN_OK : ZARN_EBUSY;
}

// A phase 4 or 5 loop voice of the first rider.
int loop_voice_stop(SoundSystem* s, Rider* rider, uint32_t index) {
  const int32_t voice = rider_loop_voice(rider, index);
  if (voice < 0) return ZARN_OK;
  SoundStopStatus st = {};
  st.value = -1;
  const int rc = sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, voice, kLoopFade, &st);
  // The rider forgets the voice once the stop succeeded or the voice finished. After any other
  // failure the number stays, so the next call can stop the same voice.
  if (rc == 0 || st.finished) rider_loop_voice_set(rider, index, -1);
  return rc;
}

int music_choice(SoundSystem* s, EventEndBlock* e, GameModule* module) {
  if (music_left_alone(s)) {
    e->phase = 30;
    return ZARN_OK;
  }
  if (!module->event_mode) return ZARN_ENODATA;
  const uint32_t k = module->event_mode->course_index;
  if (k > 22) return ZARN_ERANGE;
  const uint32_t mode = game_mode_of(module);
  // Mode 4 passes by the random change for every kind. Kinds above 7 do so too, except in modes 0,
  // 1, 5 and 6: kind 9 in mode 2 goes to 21, while kind 9 in mode 5 and kind 3 in mode 2 go on to
  // the round test.
  if (mode == 4 || (k > 7 && mode != 0 && mode != 1 && mode != 5 && mode != 6)) {
    e->phase = 21;
    return ZARN_OK;
  }
  int32_t round = 0, goal = 0;
  uint8_t flag2 = 0, flag1 = 0;
  uint32_t limit = 0;
  const int rc = event_mode_event_get(module->event_mode, &round, &goal, &flag2, &limit, &flag1);
  if (rc != 0) return rc;
  // From round 2 on, phases 10 to 12 change the track at random and schedule music; before that,
  // phase 21 decides.
  e->phase = round < 2 ? 21 : 10;
  return ZARN_OK;
}

int next_event_choice(SoundSystem* s, EventEndBlock* e) {
  const int32_t k = e->chosen_kind;
  // Kinds 14 to 16 whose line is unheard get their own music in phase 31. Speech is stopped first,
  // unless the script window is speaking, in which case nothing is stopped. The range test also
  // keeps k inside first_time.
  if (k >= 14 && k <= 16 && s->announce.first_time[k]) {
    if (!window_speaking(s)) {
      int32_t done = 0, quiet = 0;
      const int rc = event_end_speech_stop(s, &e->end_handle, &done, &quiet);
      if (rc != 0 && !step_busy(rc)) return rc;
      if (!done) {
        if (quiet) e->wait = 1;
        return rc != 0 ? rc : ZARN_EBUSY;
      }
    }
    e->phase = 31;
    return ZARN_OK;
  }
  // event_end_active is still set here only if phases 10 to 12 were passed by, so the random
  // change is not made a second time through 22 and 23.
  e->phase = k != SOUND_EVENT_KIND_NONE && e->event_end_active ? 22 : 24;
  return ZARN_OK;
}

// Phase 30: the theme of the chosen kind's class, then the results cue.
int results_music(SoundSystem* s, EventEndBlock* e) {
  const int32_t k = e->chosen_kind;
  if (k != SOUND_EVENT_KIND_NONE) {
    uint32_t c = 0;
    int rc = theme_class(k, &c);
    if (rc != 0) return rc;
    // With the theme of this class already on, no request is made and phase 32 can send its cue at
    // once.
    if (!(s->music.player && game_music_state(s)->theme_id == (int32_t)(MUSIC_THEME_AMBIENT_BASE + c))) {
      int32_t done = 0;
      rc = event_end_music_request(s, c, MUSIC_REQUEST_THEME_CUE, 1, &done);
      if (rc != 0) return rc;
      if (!done) return ZARN_EBUSY;
    }
  }
  e->phase = 32;
  return ZARN_OK;
}

// Kind 20 from phase 1 on.
int end_phases(SoundSystem* s, EventEndBlock* e, GameModule* module, RaceSession* race) {
  // The phase numbers are labels, not an order. 1, 2, 20 and 3 to 7 come first, then 10 to 12, 21
  // or 30. 21 leads to 22, 24 or 31, 24 to 25 or 29, and 30 to 32; every route ends at 9. A step
  // that returns without moving the phase is run again by the next call, so each step must bear
  // being repeated.
  int rc = 0;
  for (;;) {
    switch (e->phase) {
      case 1:
        // One hold of the lock takes down the last event's flags and triggers together. next_kind
        // keeps the choice as it stood at the start, for phase 24 to compare.
        rc = locked(s, [&] {
          e->event_end_active = 1;
          e->event_end_flag = 1;
          e->next_kind = e->chosen_kind;
          game_music_state(s)->cues.special_cue = -1;
          s->announce.first_time_event = 0;
          e->event_end_spoken = 0;
          s->track_announced = 0;
          for (uint8_t& t : s->speech.triggers) t = 0;
          return 0;
        });
        if (rc != 0) return rc;
        e->phase = 2;
        break;
      case 2: {
        int32_t done = 0;
        // Old timer entries go before anything new is scheduled: cancelling the music timer after
        // phase 11 or 23 would remove the sequence's own entry.
        rc = level_music_timer_cancel(s, &done);
        if (rc != 0) return rc;
        if (!done) return ZARN_EBUSY;
        e->phase = 20;
        break;
      }
      case 20: {
        int32_t done = 0;
        rc = announce_timers_cancel(s, &done);
        if (rc != 0) return rc;
        if (!done) return ZARN_EBUSY;
        e->phase = 3;
        break;
      }
      case 3:
        e->phase = 4;
        break;
      case 4:
      case 5:
        // Phase 4 stops loop 0 and phase 5 loop 1. With a phase for each, a failure on the second
        // does not repeat the first.
        rc = loop_voice_stop(s, race->riders[0], e->phase - 4);
        if (rc != 0) return rc;
        ++e->phase;
        break;
      case 6:
        rc = game_sound_loop_stop(s, race->riders[0]);
        if (rc != 0) return rc;
        e->phase = 7;
        break;
      case 7:
        rc = music_choice(s, e, module);
        if (rc != 0) return rc;
        break;
      case 10:
      case 22:
        // A shared step: 10 goes on to 11 and 22 to 23, which schedule music with kind 3 and kind
        // 2.
        rc = random_step(s, e);
        if (rc != 0) return rc;
        ++e->phase;
        break;
      case 11:
        rc = schedule_music(s, EVENT_END_MUSIC_DELAY_MS, 3);
        if (rc != 0) return rc;
        e->phase = 12;
        break;
      case 12:
        e->event_end_active = 0;
        e->phase = 21;
        break;
      case 21:
        rc = next_event_choice(s, e);
        if (rc != 0) return rc;
        break;
      case 23:
        rc = schedule_music(s, EVENT_END_MUSIC_DELAY_MS, 2);
        if (rc != 0) return rc;
        e->phase = 24;
        break;
      case 24: {
        int32_t k = -1;
        rc = current_kind(s, module, &k);
        if (rc != 0) return rc;
        const bool other = e->next_kind != SOUND_EVENT_KIND_NONE && e->next_kind != k;
        // A line is spoken only when a next kind was chosen, it differs from the current one and
        // the script window is silent. With current kind 3, a next kind of 5 gives phase 25, while
        // 3 gives 29, which speaks nothing.
        e->phase = other && !window_speaking(s) ? 25 : 29;
        break;
      }
      case 25: {
        bool over = false;
        rc = closing_step(s, e, 1, &over);
        if (!over) return rc;
        e->phase = 26;
        break;
      }
      case 26:
        play_now(s);
        e->phase = 27;
        break;
      case 27:
        rc = locked(s, [&] {
          s->speech.triggers[EVENT_END_TRIGGER_CLOSING] = 1;
          // The follow-up reads this: kinds 17 to 21 then get no second closing line, and its
          // phase 18 announces the track with kind 5.
          e->event_end_spoken = 1;
          return 0;
        });
        if (rc != 0) return rc;
        e->phase = 9;
        break;
      case 29:
        e->phase = 9;
        break;
      case 30:
        rc = results_music(s, e);
        if (rc != 0) return rc;
        break;
      case 32:
        rc = cue_step(s, EVENT_END_CUE_RESULTS);
        if (rc != 0) return rc;
        // Set only after the cue was accepted. sequence_end leaves it up, because a later
        // follow-up uses it to tell whether the results music was reached.
        e->results_music_cued = 1;
        e->phase = 9;
        break;
      case 31: {
        uint32_t c = 0;
        rc = theme_class(e->chosen_kind, &c);
        if (rc != 0) return rc;
        int32_t done = 0;
        // Of the kinds that get here, 15 is in class B and asks for cue 2; 14 and 16 ask for cue
        // 3.
        rc = event_end_music_request(s, 4, c == 2 ? 2 : 3, 0, &done);
        if (rc != 0) return rc;
        if (!done) return ZARN_EBUSY;
        e->phase = 9;
        break;
      }
      case 9:
        return ZARN_OK;
      default:
        return ZARN_EPROTO;
    }
  }
}

// Kind 19 with the results cue sent, phase 1: where the follow-up goes.
int follow_up_choice(SoundSystem* s, EventEndBlock* e, GameModule* module) {
  uint8_t first = 0, spoken = 0, linked = 0;
  int rc = locked(s, [&] {
    first = s->announce.first_time_event;
    spoken = e->event_end_spoken;
    linked = s->mix.bus2_link;
    return 0;
  });
  if (rc != 0) return rc;
  int32_t k = -1;
  rc = current_kind(s, module, &k);
  if (rc != 0) return rc;
  const uint32_t mode = game_mode_of(module);
  GameMusicState* m = game_music_state(s);
  if (k >= 14 && k <= 16 && !first) {
    e->phase = music_left_alone(s) || mode == 5 || mode == 6 ? 8 : 18;
  } else if (first) {
    if (music_left_alone(s)) {
      e->phase = 8;
      return ZARN_OK;
    }
    if (k > 21) return ZARN_ERANGE;
    if (!linked && m->music_plays && s->music.player) {
      int32_t error = 0;
      if (!music_player_fade_out(s->music.player, EVENT_END_FADE_MS, &error)) return code_or_io(error);
    }
    if (announce_class_a(k)) {
      // A special cue of 11 marks that this music and announcement were already scheduled, so a
      // second follow-up ends at 8 instead of scheduling them twice.
      e->phase = m->cues.special_cue == 11 ? 8 : 13;
      m->cues.special_cue = 11;
    } else {
      m->cues.special_cue = -1;
      e->phase = 15;
    }
  } else if (k >= 17 && k <= 21 && !spoken) {
    // Taken only when the event end spoke no closing line itself, so the line is not said twice.
    e->phase = 2;
  } else {
    e->phase = 8;
  }
  return ZARN_OK;
}

int follow_up_phases(SoundSystem* s, EventEndBlock* e, GameModule* module) {
  int rc = 0;
  for (;;) {
    switch (e->phase) {
      case 1:
        if (!e->results_music_cued) {
          rc = cue_step(s, EVENT_END_CUE_FOLLOW_UP);
          if (rc != 0) return rc;
          e->phase = 9;
          break;
        }
        rc = follow_up_choice(s, e, module);
        if (rc != 0) return rc;
        break;
      case 2: {
        bool over = false;
        rc = closing_step(s, e, 1, &over);
        if (!over) return rc;
        e->phase = 3;
        break;
      }
      case 3:
        play_now(s);
        e->phase = 4;
        break;
      case 4:
        rc = locked(s, [&] {
          s->speech.triggers[EVENT_END_TRIGGER_FOLLOW_UP] = 1;
          return 0;
        });
        if (rc != 0) return rc;
        e->phase = 8;
        break;
      case 13:
        // The announcement is due about 500 ms ahead of the music: 2500 against 3000 here, 1500
        // against 2000 in phases 16 and 17. Payload kind 0 serves class A events, kind 7 the rest.
        rc = schedule_music(s, 3000, 0);
        if (rc != 0) return rc;
        e->phase = 14;
        break;
      case 14:
        rc = schedule_announce(s, 0, 0, 2500);
        if (rc != 0) return rc;
        e->phase = 8;
        break;
      case 15:
        rc = random_step(s, e);
        if (rc != 0) return rc;
        e->phase = 16;
        break;
      case 16:
        rc = schedule_music(s, 2000, 1);
        if (rc != 0) return rc;
        e->phase = 17;
        break;
      case 17:
        rc = schedule_announce(s, 7, 0, ANNOUNCE_DELAY_MS);
        if (rc != 0) return rc;
        e->phase = 8;
        break;
      case 18: {
        // After a spoken closing line the track goes out as kind 5, which run_body serves without
        // a DJ line; otherwise kind 4 brings the DJ line as well.
        const int32_t t = game_music_state(s)->current_track;
        if (!s->music.player || t < 0 || (uint64_t)t >= s->music.library.song_count) return ZARN_ENODATA;
        // The catalogue keeps no announcement value of its own: the track's index stands for it.
        rc = schedule_announce(s, e->event_end_spoken ? 5 : ANNOUNCE_KIND_FINISH, t, 0);
        if (rc != 0) return rc;
        e->phase = 19;
        break;
      }
      case 19:
        rc = cue_step(s, 0);
        if (rc != 0) return rc;
        e->phase = 8;
        break;
      case 8:
        rc = locked(s, [&] {
          e->event_end_spoken = 0;
          return 0;
        });
        if (rc != 0) return rc;
        e->phase = 9;
        break;
      case 9:
        return ZARN_OK;
      default:
        return ZARN_EPROTO;
    }
  }
}

// Phase 0: the race session and the request borrow taken together.
int sequence_start(SoundSystem* s, EventEndBlock* e, RaceSession* race, const void* requester, uint32_t kind) {
  if (race->rider_count < 1 || race->rider_count > 6 || !race->riders[0]) return ZARN_ENODATA;
  // Tested before the borrow is taken, so a full counter leaves nothing to undo. Phase and
  // requester are written last, once both borrows are held.
  if (race->borrows == AUDIO_BORROWS_FULL) return ZARN_EOVERFLOW;
  const int rc = sound_system_borrow_requests(s);
  if (rc != 0) return rc;
  ++race->borrows;
  e->race_session = race;
  e->kind = kind;
  e->requester = requester;
  e->phase = 1;
  return ZARN_OK;
}

int sequence_end(SoundSystem* s, EventEndBlock* e) {
  // If the return fails, the phase stays at 9, where both phase loops give 0 at once, so the next
  // call only retries the return.
  const int rc = race_session_borrow_return(s);
  if (rc != 0) return rc;
  e->phase = 0;
  e->kind = 0;
  e->requester = nullptr;
  e->event_end_active = 0;
  return ZARN_OK;
}

// Runs the sequence as far as it goes: 0 with *done, 16 while it waits, else a failure.
int sequence_run(SoundSystem* s, EventEndBlock* e, GameModule* module, RaceSession* race, const void* requester,
                 uint32_t kind, int32_t* done, int32_t* owned) {
  int rc = 0;
  // A follow-up without results music needs just one cue, so it takes no borrow and leaves the
  // phase at 0. The requester is held while the cue waits, so that another request can't slip in
  // between.
  if (e->phase == 0 && kind == EVENT_END_KIND_FOLLOW_UP && !e->results_music_cued) {
    e->requester = requester;
    e->kind = kind;
    *owned = 1;
    rc = cue_step(s, EVENT_END_CUE_FOLLOW_UP);
    if (rc != 0) return rc;
    e->requester = nullptr;
    e->kind = 0;
    *done = 1;
    return ZARN_OK;
  }
  if (e->phase == 0) {
    rc = sequence_start(s, e, race, requester, kind);
    if (rc != 0) return rc;
  } else if (e->race_session != race) {
    return ZARN_EBUSY;
  }
  *owned = 1;
  rc = kind == EVENT_END_KIND_END ? end_phases(s, e, module, race) : follow_up_phases(s, e, module);
  if (rc != 0) return rc;
  rc = sequence_end(s, e);
  if (rc != 0) return rc;
  *done = 1;
  return ZARN_OK;
}

}  // namespace

int event_end_sound(SoundSystem* s, const void* requester, uint32_t kind, int32_t* is_requester, StepResult* out) {
  if (is_requester) *is_requester = 0;
  if (out) *out = StepResult{};
  if (!s || !requester || !is_requester || !out) return ZARN_EINVAL;
  // One request runs at a time. It is named by the requester pointer, and its owner calls again
  // with the same kind until done; a change of kind or of race session midway is answered with
  // ZARN_EBUSY.
  EventEndBlock* e = &s->event_end;
  GameModule* module = game_module_current_get();
  const bool owner = e->requester == requester;
  if (owner) {
    if (e->kind != kind) return ZARN_EBUSY;
    if (e->race_session && (!module || !module->gameplay_context || &module->gameplay_context->session != e->race_session))
      return ZARN_EBUSY;
  }
  // The wait flag belongs to the running request, so a call from another requester may not clear
  // it.
  if (owner || !e->requester) e->wait = 0;
  int rc = engine_gate(s);
  if (rc != 0) return rc;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  if (kind != EVENT_END_KIND_FOLLOW_UP && kind != EVENT_END_KIND_END) return ZARN_ENOTSUP;
  if (e->requester && !owner) return ZARN_EBUSY;
  if (s->drain.drain_phase != 0 || s->drain.stop_phase != 0) return ZARN_EBUSY;
  // Latched failures answer before any step runs, so a sequence is not carried on past one.
  if (e->end_error) return (int)e->end_error;
  if (e->end_second_error) return (int)e->end_second_error;
  if (s->speech.announce_error) return s->speech.announce_error;
  if (s->event_choice.phase != 0) return ZARN_EBUSY;
  if (!module || !module->gameplay_context || !s->services->game_data) return ZARN_ENODATA;
  RaceSession* race = &module->gameplay_context->session;
  int32_t done = 0, owned = owner ? 1 : 0;
  // A busy code from here is not latched below: it is the normal answer between two calls, and
  // latching it would block every later one.
  rc = sequence_run(s, e, module, race, requester, kind, &done, &owned);
  *is_requester = owned;
  // A failure that found nothing latched is latched here and reported.
  if (rc != 0 && !step_busy(rc) && !e->end_error && !e->end_second_error) latch(&e->end_error, rc);
  if (owned) {
    out->error = e->end_error ? (int32_t)e->end_error : s->speech.announce_error;
    out->error2 = (int32_t)e->end_second_error;
  }
  out->done = done ? 1u : 0u;
  out->clean = !done && e->wait && !out->error && !out->error2 ? 1u : 0u;
  if (done) return ZARN_OK;
  if (out->error) return out->error;
  // An unfinished request without an error still gives ZARN_EBUSY, so a return of 0 means done.
  return rc != 0 ? rc : ZARN_EBUSY;
}

int music_cue_send_tracked(SoundSystem* s, int32_t cue, int32_t* accepted) {
  if (accepted) *accepted = 0;
  if (!s || !accepted) return ZARN_EINVAL;
  GameMusicState* m = game_music_state(s);
  MusicPlayer* p = s->music.player;
  // With no player a cue counts as accepted, so the phases that wait for it in cue_step are not
  // held up.
  if (!p) {
    m->music_last_cue = cue;
    *accepted = 1;
    return ZARN_OK;
  }
  // A repeated cue, or one sent while no music plays, is accepted without a call. In the second
  // case music_last_cue stays as it was, so the cue is still sent if asked for again once music
  // plays.
  if (m->music_plays && cue != m->music_last_cue) {
    int32_t value = 0, started = 0, error = 0;
    if (!music_player_cue(p, cue, 0, &value, &started, &error)) return code_or_io(error);
    if (!started) return ZARN_OK;
    m->music_last_cue = cue;
  }
  *accepted = 1;
  return ZARN_OK;
}

int event_end_speech_stop(SoundSystem* s, SpeechHandle* handle, int32_t* done, int32_t* quiet) {
  if (done) *done = 0;
  if (quiet) *quiet = 0;
  if (!s || !handle || !done || !quiet) return ZARN_EINVAL;
  SpeechStepResult r = {};
  const int rc = speech_handle_stop(&s->speech, handle, 1, &r);
  latch(&s->event_end.end_error, r.first_error);
  latch(&s->event_end.end_second_error, r.second_error);
  *done = r.done ? 1 : 0;
  *quiet = r.quiet ? 1 : 0;
  return rc;
}

int event_end_music_request(SoundSystem* s, uint32_t variant, int32_t cue, int32_t with_start, int32_t* done) {
  if (done) *done = 0;
  if (!s || !done) return ZARN_EINVAL;
  EventEndBlock* e = &s->event_end;
  int32_t is_current = 0;
  StepResult r = {};
  const int rc = with_start ? game_music_request_theme(s, variant, e, &is_current, &r)
                            : game_music_request_themed(s, variant, cue, e, &is_current, &r);
  // The request stays the block's until the drain finishes it.
  if (is_current) e->commentary_pending = 1;
  latch(&e->end_error, r.error);
  latch(&e->end_second_error, r.error2);
  e->wait = r.clean && !r.done ? 1 : 0;
  // While the request waits quietly and nothing is latched, a code that isn't busy is turned into
  // ZARN_EBUSY, or event_end_sound would latch the wait as a failure.
  if (rc != 0) return e->wait && !step_busy(rc) && !e->end_error ? ZARN_EBUSY : rc;
  if (e->end_error) return (int)e->end_error;
  *done = r.done ? 1 : 0;
  return ZARN_OK;
}

int results_closing_line(SoundSystem* s, SoundClosingLine* line, int32_t a, int32_t b, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !line || !out) return ZARN_EINVAL;
  int rc = engine_gate(s);
  if (rc != 0) return rc;
  if (line->error) return line->error;
  // The block remembers a and b while the handle stops over several calls. Each call must repeat
  // the same pair; another pair gets ZARN_EBUSY until the line is over.
  if (line->active == 0) {
    GameModule* module = game_module_current_get();
    if (!module || !module->gameplay_context) return ZARN_ENODATA;
    // Finished without touching the block: no line is spoken during a replay or with bus 2
    // requested at 0.
    if (replay_playing(module->gameplay_context) || s->mix.bus[2].requested == 0.0f) {
      out->done = 1;
      return ZARN_OK;
    }
    line->line = a;
    line->line_b = b;
    line->active = 1;
  } else if (line->line != a || line->line_b != b) {
    return ZARN_EBUSY;
  }
  if (line->active == 1) {
    SpeechStepResult r = {};
    rc = speech_handle_stop(&s->speech, &line->handle, 0, &r);
    if (r.first_error && !line->error) line->error = r.first_error;
    if (r.second_error && !line->second_error) line->second_error = r.second_error;
    if (!r.done) {
      if (rc != 0 && !step_busy(rc) && !line->error) line->error = rc;
      if (line->error) {
        out->error = line->error;
        return line->error;
      }
      out->clean = r.quiet ? 1 : 0;
      return rc != 0 ? rc : ZARN_EBUSY;
    }
    line->active = 2;
  }
  int32_t mask = 0;
  rc = language_mask(s, &mask);
  if (rc == 0) {
    rc = locked(s, [&] {
      int32_t admitted = 0;
      int first = speech_cue_admit(&s->speech, 0, CLOSING_LINE_CUE, nullptr, CLOSING_LINE_SPEAKER, 1.0f, 0, 0, &admitted);
      // A cue that was not admitted returns 0: no event is queued, and the line counts as finished
      // rather than failed.
      if (first != 0 || !admitted) return first;
      SpeechSystem* speech = s->services->speech_system;
      if (!speech) return (int)ZARN_ENODATA;
      SpeechEventRequest q = {};
      q.code = CLOSING_LINE_EVENT;
      q.words[0] = mask;
      // a and b both 0 give the words 2 and 1, every other pair 1 and 2. closing_step passes 0 and
      // 1 and so asks for 1 and 2.
      q.words[1] = a == 0 && b == 0 ? 2 : 1;
      q.words[2] = a == 0 && b == 0 ? 1 : 2;
      q.count = 3;
      int32_t queued = 0;
      return speech_event_request(speech, &q, &queued);
    });
  }
  *line = SoundClosingLine{};
  // The block is already reset, so a failure shows only in this result. done is 1 even then, which
  // is why closing_step looks at the code as well.
  out->done = 1;
  out->error = rc;
  return rc;
}

int results_closing_line_stop(SoundSystem* s, SoundClosingLine* line, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !line || !out) return ZARN_EINVAL;
  SpeechStepResult r = {};
  const int rc = speech_handle_stop(&s->speech, &line->handle, 0, &r);
  if (r.first_error && !line->error) line->error = r.first_error;
  if (r.second_error && !line->second_error) line->second_error = r.second_error;
  if (!r.done && rc != 0 && !step_busy(rc) && !line->error) line->error = rc;
  // A failure that isn't busy ends the stop just as success does: the errors move to out, the
  // block is wiped and the return is 0, so callers must read out. Any other unfinished stop keeps
  // the block for the next call.
  if (r.done || (rc != 0 && !step_busy(rc))) {
    out->done = 1;
    out->error = line->error;
    out->error2 = line->second_error;
    *line = SoundClosingLine{};
    return ZARN_OK;
  }
  out->clean = r.quiet && !line->error ? 1 : 0;
  return rc != 0 ? rc : ZARN_EBUSY;
}

const void* event_end_cue_requester(void) { return &kCueRequester; }

int event_end_cue_step(SoundSystem* s, uint32_t started, int32_t* cue_set, int32_t* done) {
  if (cue_set) *cue_set = 0;
  if (done) *done = 0;
  if (!s || !cue_set || !done) return ZARN_EINVAL;
  GameModule* module = game_module_current_get();
  if (module && replay_playing(module->gameplay_context)) {
    *done = 1;
    return ZARN_OK;
  }
  const void* me = event_end_cue_requester();
  if (s->event_end.requester) {
    *cue_set = 1;
    // A request is already under way. The call goes on only to continue this function's own
    // request, and only when the caller says it was started.
    if (!started || s->event_end.requester != me) return ZARN_OK;
  }
  int32_t owned = 0;
  StepResult r = {};
  const int rc = event_end_sound(s, me, EVENT_END_KIND_FOLLOW_UP, &owned, &r);
  // A finished request can still carry an error latched on the way, and that is returned instead
  // of 0.
  if (r.done) {
    *done = 1;
    return r.error != 0 ? r.error : r.error2;
  }
  if (r.error != 0) return r.error;
  return rc;
}
