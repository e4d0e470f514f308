// The announcement run, its DJ line, the opening announcement, the first-time flags and the
// event choice's music.
#include "audio/game/speech/announce_run.h"

#include <string.h>

#include <atomic>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_system.h"
#include "audio/game/speech/speech_update.h"
#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

namespace {

std::atomic<uint64_t> g_callback_failures{0};

// A failure handed to the timer table would end every later tick of the mix thread: the
// entry ends with a line instead, the failure stays latched in announce_error.
void callback_failure_line(int error) {
  // n counts from 1. Failures up to the cap print their code, the one right after it prints a
  // single closing line, and later ones only raise the counter.
  const uint64_t n = g_callback_failures.fetch_add(1) + 1;
  if (n <= ZARN_LOG_CAP_MOST) zarn_log("ANNOUNCE_FAILURE error=%d", error);
  else if (n == ZARN_LOG_CAP_MOST + 1)
    zarn_log("ANNOUNCE_FAILURE lines=%llu shown=%u", static_cast<unsigned long long>(n),
             static_cast<unsigned>(ZARN_LOG_CAP_MOST));
}

// A failure whose code was left at 0 becomes ZARN_EIO, so it can't pass for success further up.
int code_or_io(int e) { return e != 0 ? e : ZARN_EIO; }

// The first failure stays in the word; later ones are dropped, so every later report names the
// original cause.
void latch(int32_t* word, int rc) {
  if (*word == 0) *word = rc;
}

int gate(SoundSystem* s) {
  if (!s->services || !s->services->owner_context) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  return ZARN_OK;
}

// The replay word as the sounds read it: 1..9 while a replay of a rider plays.
bool focus_on_rider(GameplayContext* g) {
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  if (!g || gameplay_focus_records_get(g, &set, &replay) != 0 || !replay) return false;
  const int32_t w = (int32_t)*replay;
  return w >= 1 && w <= 9;
}

// The current event's kind: the event mode's course index. *present 0 without section 0.
int event_kind_of(SoundSystem* s, GameModule* module, int32_t* kind, int32_t* present) {
  *kind = -1;
  *present = 0;
  GameDataService* data = s->services->game_data;
  if (!data) return ZARN_ENODATA;
  int rc = game_data_has_section(data, 0, present);
  if (rc != 0) return rc;
  // Absence is no error at this level: run_triggers turns it into ZARN_ENODATA, while
  // event_choice_music goes straight to giving its borrow back.
  if (!*present) return ZARN_OK;
  if (!module || !module->event_mode) return ZARN_ENODATA;
  const uint32_t k = module->event_mode->course_index;
  // The kind later indexes first_time, which has 23 entries, so 22 is the last value let through.
  if (k > 22) return ZARN_ERANGE;
  *kind = (int32_t)k;
  return ZARN_OK;
}

// The catalogue keeps no announcement value of its own: the track's index stands for it.
int current_track_value(SoundSystem* s, int32_t* value) {
  const GameMusicState* m = game_music_state(s);
  const int32_t t = m->current_track;
  if (!s->music.player || t < 0 || (uint64_t)t >= s->music.library.song_count) return ZARN_ENODATA;
  *value = t;
  return ZARN_OK;
}

int language_mask(SoundSystem* s, int32_t* mask) {
  GameOptions* options = nullptr;
  int error = 0;
  if (!s->services->game_data) return ZARN_ENODATA;
  if (!game_data_get_options(s->services->game_data, &options, &error)) return code_or_io(error);
  if (!options) return ZARN_ENODATA;
  // Bit 24 overrides the two bits below it and gives mask 1. Otherwise bits 22 and 23 form a
  // number from 0 to 3 that picks one bit of the mask: with 2 stored there, the mask is 1 << 2 =
  // 4.
  const uint32_t flags = options->words[0];
  *mask = (flags & (1u << 24)) ? 1 : (int32_t)(1u << ((flags >> 22) & 3u));
  return ZARN_OK;
}

// Kinds 0 to 5 and 7 are served. A payload dropped here makes run_body return 0 without *again, so
// its timer entry simply ends, with no line and no trigger.
bool ignored(const AnnouncePayload* p) {
  if (p->kind < 0 || p->kind == 6 || p->kind > 7) return true;
  return p->kind >= 3 && p->kind <= 5 && p->value == -1;
}

// Phase 0 with has_payload 0 is the idle state from which a new payload is accepted.
// announce_error is left alone, so a failure outlives its payload.
void announce_clear(SoundSystem* s) {
  s->speech.announce_phase = 0;
  s->speech.announce_hold = 0;
  s->announce.has_payload = 0;
  s->announce.payload = AnnouncePayload{};
}

// One stop of the announcement's handle; its errors go to the event end's latches.
int stop_handle(SoundSystem* s, int32_t* done, int32_t* retry) {
  // Three outcomes: *done once the handle has stopped, *retry while it is still ending quietly,
  // else a non-zero code. A return of 0 therefore means one of the two outputs is set, and
  // announce_speech relies on that.
  SpeechStepResult r = {};
  const int rc = speech_handle_stop(&s->speech, &s->event_end.announce_handle, 0, &r);
  if (r.first_error && !s->event_end.end_error) s->event_end.end_error = (uint32_t)r.first_error;
  if (r.second_error && !s->event_end.end_second_error) s->event_end.end_second_error = (uint32_t)r.second_error;
  if (r.done) {
    *done = 1;
    return ZARN_OK;
  }
  if (r.quiet) {
    *retry = 1;
    return ZARN_OK;
  }
  return code_or_io(rc != 0 ? rc : r.first_error);
}

// Runs fn with the engine lock held and unlocks whatever fn returned. A failure of fn hides one of
// the unlock; if the lock can't be taken, fn doesn't run.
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

// Steps 5 to 9 of the run, after the DJ line.
int run_triggers(SoundSystem* s, const AnnouncePayload* p) {
  uint8_t* triggers = s->speech.triggers;
  AnnounceState* a = &s->announce;
  GameMusicState* m = game_music_state(s);
  // The follow-up schedules kind 7 with value 0, so the track playing now is looked up instead.
  // The lookup comes before the writes, so its failure leaves the trigger down.
  if (p->kind == 7) {
    int32_t value = 0;
    int rc = current_track_value(s, &value);
    if (rc != 0) return rc;
    triggers[ANNOUNCE_TRIGGER_RESULTS] = 1;
    s->track_announced = 1;
    m->announced_value = value;
  }
  GameModule* module = game_module_current_get();
  if (!module) return ZARN_ENODATA;
  int32_t kind = -1, present = 0;
  int rc = event_kind_of(s, module, &kind, &present);
  if (rc != 0) return rc;
  // Past this line event_mode is known to be non-null, because event_kind_of checks it before it
  // leaves present at 1 with a return of 0.
  if (!present) return ZARN_ENODATA;
  const int8_t number = module->event_mode->event_number;
  const bool short_event = number >= 6 && number <= 11;
  switch (p->kind) {
    case 7:
      // Class B events use up flag 15, the rest flag 16: kind 2 clears 15, kind 4 clears 16. Flag
      // 14 is spent by the class A branch of payload kind 0.
      a->first_time[announce_class_b(kind) ? 15 : 16] = 0;
      break;
    case 1:
    case 2:
      if (!short_event) triggers[ANNOUNCE_TRIGGER_OPENING] = 1;
      break;
    case 0:
      // Leaves the switch but not the function: announce_clear below must still run, or this
      // payload would keep the next one waiting.
      if (short_event) break;
      triggers[ANNOUNCE_TRIGGER_EVENT_END] = 1;
      if (announce_class_a(kind)) {
        triggers[ANNOUNCE_TRIGGER_CLASS_A_END] = 1;
        a->first_time[14] = 0;
        s->commentary_mode = 2;
      }
      break;
    default: {  // 3, 4, 5
      if (!short_event) {
        ProfileState* profile = nullptr;
        SessionState* session = nullptr;
        if (!s->services->game_data) return ZARN_ENODATA;
        rc = game_data_get_state(s->services->game_data, &profile, &session);
        if (rc != 0) return rc;
        if (!profile) return ZARN_ENODATA;
        CareerBlock* block = nullptr;
        rc = career_block_of_position(profile, session, 0, CAREER_PROFILE_RIDER, &block, nullptr, nullptr);
        if (rc != 0) return rc;
        if (!block) return ZARN_ENODATA;
        const bool heard = (block->career_flags & 2u) != 0;
        // The flag is spent the first time its kind passes, with or without a trigger. Kinds 0, 1
        // and 5 raise the trigger; 8, 11, 14, 17 and 18 are class A too but only lose their flag.
        if (!heard && kind != 22 && announce_class_a(kind) && a->first_time[kind] == 1) {
          if (kind <= 7) triggers[ANNOUNCE_TRIGGER_FIRST_TIME] = 1;
          a->first_time[kind] = 0;
        }
      }
      s->track_announced = 1;
      m->announced_value = p->value;
      break;
    }
  }
  // Kind 5 never took the announcement in run_body, so the phase and payload may belong to another
  // one still under way. Clearing them here would cut that line off.
  if (p->kind != 5) announce_clear(s);
  return ZARN_OK;
}

int run_body(SoundSystem* s, const AnnouncePayload* p, int32_t* again) {
  if (ignored(p)) return ZARN_OK;
  GameMusicState* m = game_music_state(s);
  if (p->kind != 5) {
    const AnnounceState* a = &s->announce;
    // announce_speech answers the same case with ZARN_EBUSY, which the code below would latch as a
    // failure and so block every later payload.
    if (s->speech.announce_phase != 0 && a->has_payload &&
        (a->payload.kind != p->kind || a->payload.value != p->value)) {
      // Another payload's line is under way: this one waits for it rather than failing.
      *again = 1;
      return ZARN_OK;
    }
    int32_t done = 0, retry = 0;
    const int rc = announce_speech(s, p, &done, &retry);
    if (rc == 0 && retry) {
      *again = 1;
      return ZARN_OK;
    }
    if (rc != 0) {
      // announce_speech marks its cue, event and play failures itself; this test also covers a
      // failure to read the language mask in phase 5.
      if (s->speech.announce_phase > 4) s->announce.speech_failed = 1;
      latch(&s->speech.announce_error, rc);
      latch(&m->seq.music_error, rc);
      return rc;
    }
  }
  const int rc = locked(s, [&] { return run_triggers(s, p); });
  if (rc != 0) {
    latch(&s->speech.announce_error, rc);
    if (p->kind == 3) latch(&m->seq.music_error, rc);
  }
  return rc;
}

// Carries one payload to the engine's actor call and the outcome back. It lives on the stack of
// announce_callback and is read as soon as the call returns; ran tells a body that failed from one
// that was never entered.
struct AnnounceCall {
  SoundSystem* system;
  AnnouncePayload payload;
  int rc;
  int32_t again;
  int ran;
};

void run_on_actor(void* data) {
  AnnounceCall* call = static_cast<AnnounceCall*>(data);
  call->ran = 1;
  call->rc = announce_run(call->system, &call->payload, &call->again);
}

}  // namespace

// The range test guards the shift, which is undefined for negative counts and for 32 and more. For
// kind 5, 0x64923 >> 5 is 0x3249, whose lowest bit is set: 1. For kind 4 it is 0x6492, lowest bit
// clear: 0.
int announce_class_a(int32_t kind) { return kind >= 0 && kind < 32 && ((ANNOUNCE_CLASS_A >> kind) & 1u) ? 1 : 0; }
// No kind is in both masks, and 4, 7, 10, 13, 16, 21 and 22 are in neither, so a 0 from one test
// does not imply the other class.
int announce_class_b(int32_t kind) { return kind >= 0 && kind < 32 && ((ANNOUNCE_CLASS_B >> kind) & 1u) ? 1 : 0; }

int announce_run(SoundSystem* s, const AnnouncePayload* p, int32_t* again) {
  if (again) *again = 0;
  if (!s || !p || !again) return ZARN_EINVAL;
  int rc = gate(s);
  if (rc != 0) return rc;
  // The gameplay sound stop cancels these timers: wait for it rather than race it.
  if (s->stop_all.phase != 0 || s->drain.stop_phase != 0) {
    *again = 1;
    return ZARN_OK;
  }
  // After one failure each later payload gets the same code back without being looked at, even a
  // kind that would have been ignored.
  if (s->speech.announce_error != 0) return s->speech.announce_error;
  if (s->announce.running) return ZARN_EBUSY;
  // run_body comes back to one place, so the flag falls on failures too. While it is up, a nested
  // run is refused and event_choice_music does not move.
  s->announce.running = 1;
  rc = run_body(s, p, again);
  s->announce.running = 0;
  return rc;
}

// Phases 1 and 3 stop the handle, 2 decides on skipping, 4 admits the cue, 5 reads the language, 6
// queues the event, 7 plays what is held and 8 is finished. The phase is kept in the speech
// runtime, so after *retry a call with the same kind and value goes on where the last one stopped.
int announce_speech(SoundSystem* s, const AnnouncePayload* p, int32_t* done, int32_t* retry) {
  if (done) *done = 0;
  if (retry) *retry = 0;
  if (!s || !p || !done || !retry) return ZARN_EINVAL;
  SpeechRuntime* r = &s->speech;
  AnnounceState* a = &s->announce;
  if (r->announce_phase != 0 && a->has_payload && (a->payload.kind != p->kind || a->payload.value != p->value))
    return ZARN_EBUSY;
  if (r->announce_phase == 0 || !a->has_payload) {
    r->announce_phase = 1;
    a->payload = *p;
    a->has_payload = 1;
  }
  int rc = 0;
  for (;;) {
    switch (r->announce_phase) {
      case 1:
      case 3: {
        int32_t stopped = 0;
        rc = stop_handle(s, &stopped, retry);
        if (rc != 0 || !stopped) return rc;
        r->announce_phase = r->announce_phase == 1 ? 2 : 4;
        break;
      }
      case 2: {
        GameModule* module = game_module_current_get();
        if (!module || !module->gameplay_context) return ZARN_ENODATA;
        // Skipping leaves out the cue and the event but still goes through the held play of phase
        // 7.
        const bool skip = focus_on_rider(module->gameplay_context) || s->mix.bus[2].requested == 0.0f;
        r->announce_phase = skip ? 7 : 3;
        break;
      }
      case 4: {
        int32_t admitted = 0;
        rc = locked(s, [&] {
          return speech_cue_admit(r, 0, ANNOUNCE_DJ_CUE, nullptr, ANNOUNCE_DJ_SPEAKER, 1.0f, 0, 0, &admitted);
        });
        if (rc != 0) {
          a->speech_failed = 1;
          return rc;
        }
        r->announce_phase = admitted ? 5 : 7;
        break;
      }
      case 5:
        rc = language_mask(s, &a->mask);
        if (rc != 0) return rc;
        r->announce_phase = 6;
        break;
      case 6: {
        SpeechSystem* speech = s->services ? s->services->speech_system : nullptr;
        if (!speech) {
          a->speech_failed = 1;
          return ZARN_ENODATA;
        }
        const int32_t k = p->kind;
        SpeechEventRequest q = {};
        q.code = ANNOUNCE_DJ_EVENT;
        q.words[0] = a->mask;
        // The two words by payload kind: 0, 3 and 7 give 1 and 1, kind 1 gives 1 and 2, kind 2
        // gives 2 and 2, kind 4 gives 2 and 1.
        q.words[1] = k == 2 || k == 4 ? 2 : 1;
        q.words[2] = k == 1 || k == 2 ? 2 : 1;
        q.words[3] = 3;
        q.count = 4;
        int32_t queued = 0;
        rc = locked(s, [&] { return speech_event_request(speech, &q, &queued); });
        if (rc != 0) {
          a->speech_failed = 1;
          return rc;
        }
        r->announce_phase = 7;
        break;
      }
      case 7: {
        SpeechSystem* speech = s->services ? s->services->speech_system : nullptr;
        int32_t played = 0;
        rc = speech_play_held(r, speech, &played);
        // ZARN_EBUSY has two meanings here, and speech_launch_error tells them apart: 0 is a mere
        // wait that keeps phase 7, any other code is the real failure and replaces the busy one.
        if (rc == ZARN_EBUSY) {
          int32_t flag = 0, launch = 0;
          speech_launch_error(r, &flag, &launch);
          if (launch == 0) {
            // A voice still busy with an earlier line: the held play goes again next tick.
            *retry = 1;
            return ZARN_OK;
          }
          rc = launch;
        }
        if (rc != 0) {
          a->speech_failed = 1;
          return rc;
        }
        // Phase 8 stays until announce_clear resets it, so a repeated call reports done without
        // playing the line twice.
        r->announce_phase = 8;
        *done = 1;
        return ZARN_OK;
      }
      case 8:
        *done = 1;
        return ZARN_OK;
      default:
        return ZARN_EPROTO;
    }
  }
}

void announce_callback(SoundTimerResult* result, void* argument, SoundTimerEntry* entry) {
  if (!result) return;
  *result = {};
  SoundSystem* s = static_cast<SoundSystem*>(argument);
  AudioServices* audio = s ? s->services : nullptr;
  HostContext* context = audio ? (audio->owner_context ? audio->owner_context : audio->context) : nullptr;
  SoundEngine* engine = s ? s->host_owner.engine : nullptr;
  // Preset so that each early exit below ends the entry; the two waiting cases take it back and
  // ask for a resume.
  result->done = 1;
  if (!s || !entry || !context || !context->actor || !engine) return callback_failure_line(ZARN_EINVAL);
  AnnounceCall call = {s, {}, ZARN_EIO, 0, 0};
  memcpy(&call.payload, entry->payload, sizeof call.payload);
  int error = 0;
  const int ok = sound_engine_call_on_actor(engine, context->actor, run_on_actor, &call, &error);
  if (!call.ran) {
    if (error == ZARN_EAGAIN) {  // the lock was lent out: the next tick tries again
      result->done = 0;
      result->resume = 1;
      return;
    }
    return callback_failure_line(code_or_io(error));
  }
  // The body succeeded but the engine reports a failure of the call. This is settled before again
  // is looked at, or the entry would be resumed after an error.
  if (call.rc == 0 && !ok) call.rc = code_or_io(error);
  if (call.rc == 0 && call.again) {
    result->done = 0;
    result->resume = 1;
    return;
  }
  if (call.rc != 0) callback_failure_line(call.rc);
}

int announce_opening(SoundSystem* s, int32_t* done) {
  if (done) *done = 0;
  if (!s || !done) return ZARN_EINVAL;
  int rc = gate(s);
  if (rc != 0) return rc;
  GameModule* module = game_module_current_get();
  if (!module) return ZARN_ENODATA;
  EventEndBlock* e = &s->event_end;
  if (e->end_error) return (int)e->end_error;
  if (e->end_second_error) return (int)e->end_second_error;
  if (s->speech.announce_error) return s->speech.announce_error;
  AnnounceState* a = &s->announce;
  // The mark is still up when an earlier call left after raising it, for instance because
  // current_track_value failed. That opening is not tried again: this call drops the mark and
  // reports done.
  if (a->opening_mark) {
    a->opening_mark = 0;
    *done = 1;
    return ZARN_OK;
  }
  const bool split = module->event_mode && module->event_mode->player_mode == 2;
  if (!a->first_time_event && !split) {
    if (!module->event_mode) return ZARN_ENODATA;
    const uint32_t k = module->event_mode->course_index;
    if (k > 22) return ZARN_ERANGE;
    a->opening_mark = 1;
    int32_t kind = ANNOUNCE_KIND_FINISH, value = 0, scheduled = 0;
    // Kinds 17 to 21 go out as payload kind 2, which needs no track. The others go out as kind 4
    // with the track's index: event kind 18 schedules {2, 0}, event kind 5 with track 12 schedules
    // {4, 12}.
    if (k >= 17 && k <= 21) {
      game_music_state(s)->cues.special_cue = 13;
      kind = 2;
    } else {
      rc = current_track_value(s, &value);
      if (rc != 0) return rc;
    }
    rc = announce_schedule(s, kind, value, ANNOUNCE_OPENING_DELAY_MS, &scheduled);
    if (rc != 0) {
      if (!e->end_error) e->end_error = (uint32_t)rc;
      return (int)e->end_error;
    }
    a->opening_mark = 0;
  }
  *done = 1;
  return ZARN_OK;
}

int first_time_flags_load(SoundSystem* s, GameplayContext* g) {
  if (!s || !g || !s->services) return ZARN_EINVAL;
  GameModule* module = game_module_current_get();
  if (module && module->event_mode && module->event_mode->player_mode == 2) return ZARN_ENOTSUP;
  const RaceSession* race = &g->session;
  if (race->rider_count < 1 || !race->riders[0]) return ZARN_ENODATA;
  const int32_t position = race->riders[0]->select.player_index;
  if (position < 0 || position >= (int32_t)PROFILE_POSITIONS) return ZARN_ERANGE;
  if (!s->services->game_data) return ZARN_ENODATA;
  ProfileState* profile = nullptr;
  int error = 0;
  if (!game_data_get_profile(s->services->game_data, &profile, &error)) return code_or_io(error);
  if (!profile) return ZARN_ENODATA;
  CareerBlock* block = nullptr;
  int rc = career_block_of_position(profile, nullptr, (uint32_t)position, CAREER_PROFILE_RIDER, &block, nullptr,
                                    nullptr);
  if (rc != 0) return rc;
  if (!block) return ZARN_ENODATA;
  // The career word holds a bit for what was heard, the flags a 1 for what was not: a word of
  // binary 101 clears flags 0 and 2 and sets the other 21.
  for (uint32_t k = 0; k < ANNOUNCE_FIRST_TIME_KINDS; ++k)
    s->announce.first_time[k] = (block->career_flags >> k) & 1u ? 0 : 1;
  s->announce.first_time_loaded = 1;
  return ZARN_OK;
}

int event_choice_music(SoundSystem* s, int32_t chosen, int32_t* done) {
  if (done) *done = 0;
  if (!s || !done) return ZARN_EINVAL;
  int rc = gate(s);
  if (rc != 0) return rc;
  // 23 passes although event_kind_of stops at 22. It can't match the current event, so such a call
  // just takes the borrow and returns it.
  if (chosen < 0 || chosen > 23) return ZARN_ERANGE;
  if (s->stop_all.phase != 0 || s->drain.drain_phase != 0 || s->drain.stop_phase != 0 || s->event_end.phase != 0 ||
      s->announce.running)
    return ZARN_EBUSY;
  EventChoiceBlock* b = &s->event_choice;
  if (b->choice_error) return b->choice_error;
  if (b->phase != 0 && b->requested_kind != chosen) return ZARN_EBUSY;
  for (;;) {
    switch (b->phase) {
      case 0:
        // On failure the phase stays 0 and a later call asks again. The borrowed flag tells
        // event_choice_music_end that there is something to give back.
        rc = sound_system_borrow_requests(s);
        if (rc != 0) return rc;
        b->borrowed = 1;
        b->requested_kind = chosen;
        s->event_end.chosen_kind = chosen;
        b->phase = 1;
        break;
      case 1: {
        int32_t kind = -1, present = 0;
        rc = event_kind_of(s, game_module_current_get(), &kind, &present);
        if (rc != 0) {
          latch(&b->choice_error, rc);
          return rc;
        }
        // The same kind runs phases 3 to 6 and restarts the music; another kind, or no section 0,
        // goes straight to returning the borrow.
        b->phase = present && kind == chosen ? 3 : 6;
        break;
      }
      case 3:
        rc = locked(s, [&] {
          s->speech.triggers[ANNOUNCE_TRIGGER_CLASS_A_END] = 0;
          game_music_state(s)->cues.special_cue = -1;
          s->announce.first_time_event = 0;
          s->event_end.event_end_spoken = 0;
          return 0;
        });
        if (rc != 0) return rc;
        b->phase = 4;
        break;
      case 4: {
        int32_t changed = 0;
        rc = music_random_change(s, &b->random_change, &changed);
        if (rc != 0) {
          latch(&b->choice_error, rc);
          return rc;
        }
        if (!changed) return ZARN_EBUSY;
        b->phase = 5;
        break;
      }
      case 5: {
        int32_t scheduled = 0;
        rc = level_music_schedule(s, ANNOUNCE_CHOICE_MUSIC_DELAY_MS, 2, 1, &scheduled);
        if (rc != 0) {
          latch(&b->choice_error, rc);
          return rc;
        }
        b->phase = 6;
        break;
      }
      case 6:
        rc = sound_system_return_requests(s);
        if (rc != 0) return rc;
        b->borrowed = 0;
        b->phase = 0;
        *done = 1;
        return ZARN_OK;
      default:
        latch(&b->choice_error, ZARN_EPROTO);
        return ZARN_EPROTO;
    }
  }
}

int event_choice_music_end(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  // Ends the choice from whichever phase it is in. The latched error is handed out first, because
  // the block is wiped below.
  EventChoiceBlock* b = &s->event_choice;
  out->error = b->choice_error;
  if (b->borrowed) {
    const int rc = sound_system_return_requests(s);
    if (rc != 0) {
      if (out->error == 0) out->error = rc;
      else out->error2 = rc;
    }
    // Cleared even after a failed return, so the same borrow is not given back twice.
    b->borrowed = 0;
  }
  b->phase = 0;
  b->choice_error = 0;
  b->random_change = MusicRandomChange{};
  out->done = 1;
  return ZARN_OK;
}
