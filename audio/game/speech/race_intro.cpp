// The race intro and its speech sub-block.
#include "audio/game/speech/race_intro.h"

#include "audio/engine/core/music_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/game_cue.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "audio/game/step_fold.h"
#include "audio/game/speech/speech_system.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"

namespace {

// Value 5 gives 64: the bit 32 is never used.
const uint32_t kCourseMask[INTRO_COURSE_MASKS] = {1,    2,    4,    8,     16,    64,    128,   256,   512,
                                                  1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};

// Turns a failed call's error word into a code that is never 0: a callee that failed but left 0
// there still gives ZARN_EIO, so callers can't take the failure for success.
int code_or_io(int32_t e) { return e != 0 ? e : ZARN_EIO; }

// Checks shared by the step functions, in order: an owner context must exist, the caller must be
// on it, and the sound system must be usable. The three failures give different codes, and none is
// latched, so a later call may pass.
int gate(SoundSystem* s) {
  if (!s->services || !s->services->owner_context) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  return ZARN_OK;
}

// The replay state word as the sounds read it: through the gameplay's focus records.
bool replay_playing(GameplayContext* g) {
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  // A null gameplay, a failed lookup or a missing state word all count as no replay, so the intro
  // then plays its normal course.
  if (!g || gameplay_focus_records_get(g, &set, &replay) != 0 || !replay) return false;
  const int32_t w = (int32_t)*replay;
  return w >= 1 && w <= 9;
}

// Keeps the first error and returns that one, not necessarily rc: with 5 already latched, latching
// 22 still returns 5. It serves both the intro block and its speech sub-block, as each has an
// error field.
template <typename Block>
int latch(Block* b, int rc) {
  if (b->error == 0) b->error = rc;
  return b->error;
}

int current_track_value(SoundSystem* s, int32_t* value) {
  const GameMusicState* m = game_music_state(s);
  const MusicLibrary* lib = &s->music.library;
  const int32_t t = m->current_track;
  // The track must index the library: with 8 songs, 0 to 7 pass, while 8 and -1 give ZARN_ENODATA
  // and leave *value untouched.
  if (t < 0 || (uint64_t)t >= lib->song_count) return ZARN_ENODATA;
  *value = m->announced_value;
  return ZARN_OK;
}

// Reads the event's course index once game data section 0 is known to be present. Index 22 is the
// last one accepted. For 23 and up *course is still written, so callers must test the result
// before indexing course_music with it.
int course_index(SoundSystem* s, GameModule* module, uint32_t* course) {
  GameDataService* data = s->services->game_data;
  if (!data || !module || !module->event_mode) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = game_data_has_section(data, 0, &present);
  if (rc != 0) return rc;
  if (!present) return ZARN_ENODATA;
  *course = module->event_mode->course_index;
  return *course > 22 ? ZARN_ERANGE : ZARN_OK;
}

// Language bit taken from the first options word. The service reports failure both in its result
// and in a separate error word; the error word wins when it is set, otherwise the result is passed
// on.
int language_of(SoundSystem* s, uint32_t* bit) {
  GameOptions* options = nullptr;
  int error = 0;
  int rc = game_data_get_options(s->services->game_data, &options, &error);
  if (rc != 0) return code_or_io(error != 0 ? error : rc);
  if (!options) return ZARN_ENODATA;
  *bit = intro_language_bit(options->words[0]);
  return ZARN_OK;
}

// A cue to the current player as the intro sends them: accepted cues become the last cue.
int intro_cue(SoundSystem* s, RaceIntroBlock* b, int32_t cue) {
  GameMusicState* m = game_music_state(s);
  MusicPlayer* p = s->music.player;
  if (!p) return ZARN_OK;
  int32_t value = 0, started = 0, e = 0;
  // The player call returns zero on failure, unlike the int-coded functions here, and puts its
  // reason in e. Such a failure is latched, so the intro stops on it.
  if (!music_player_cue(p, cue, 0, &value, &started, &e)) return latch(b, code_or_io(e));
  // Not started is no error: nothing is latched and the last cue stays as it was, so the same
  // phase sends the cue again on the next poll.
  if (!started) return ZARN_EBUSY;
  m->music_last_cue = cue;
  return ZARN_OK;
}

}  // namespace

// Exactly one bit comes back. Bit 24 forces 1 and overrides the two-bit field at bits 22 and 23;
// otherwise that field is the shift. With only bit 23 set the field is 2 and the result is 4.
uint32_t intro_language_bit(uint32_t flags) {
  if (flags & (1u << 24)) return 1;
  return 1u << ((flags >> 22) & 3u);
}

uint32_t intro_course_mask(int32_t value) {
  // A negative value from game data reads as one above the table.
  return value >= 0 && value < (int32_t)INTRO_COURSE_MASKS ? kCourseMask[value] : 0;
}

int intro_speech_play_now(SoundSystem*) { return ZARN_OK; }

// Gives back the intro's borrow of the music player. Calling it with no borrow held is a
// successful no-op, so both the unpause phase and the finish may call it. *status repeats the
// result, except that a failed lock leaves it 0.
int race_intro_release_player(SoundSystem* s, int32_t* status) {
  if (status) *status = 0;
  if (!s || !status) return ZARN_EINVAL;
  RaceIntroBlock* b = &s->race_intro;
  MusicPlayer* p = b->borrowed_player;
  if (!p) return ZARN_OK;
  // The borrow count is guarded by the player's own engine; the host's engine stands in when the
  // player has none. With neither, the count is changed without a lock.
  SoundEngine* engine = p->engine ? p->engine : s->host_owner.engine;
  int rc = engine ? sound_engine_lock(engine) : 0;
  if (rc != 0) return rc;
  if (p->borrows <= 0) {
    if (engine) sound_engine_unlock(engine);
    *status = ZARN_EINVAL;
    return ZARN_EINVAL;
  }
  // The count and the pointer change together under the lock, so a repeated call finds no pointer
  // and can't lower the count twice.
  --p->borrows;
  b->borrowed_player = nullptr;
  rc = engine ? sound_engine_unlock(engine) : 0;
  *status = rc;
  return rc;
}

// Wanted for play kinds 0, 1, 5 and 6 whatever the music; for other kinds the course's music value
// must be below 8. Play kind 2 with value 7 gives 1, with value 8 gives 0. On failure *flag stays
// 0.
int intro_track_announce_wanted(SoundSystem* s, GameModule* module, int32_t* flag) {
  if (flag) *flag = 0;
  if (!s || !s->services || !module || !flag) return ZARN_EINVAL;
  uint32_t course = 0;
  int rc = course_index(s, module, &course);
  if (rc != 0) return rc;
  const uint8_t k = module->play_kind;
  *flag = k == 0 || k == 1 || k == 5 || k == 6 || module->course_music[course] < 8 ? 1 : 0;
  return ZARN_OK;
}

// Asks for the opening line in one call, with no phases of its own. A replay or a silent bus 3
// skips it and still returns ZARN_OK, so the caller moves on either way.
int intro_opening_line(SoundSystem* s, GameModule* module) {
  if (!s || !s->services || !module) return ZARN_EINVAL;
  if (s->mix.bus[3].requested == 0.0f || replay_playing(module->gameplay_context)) return ZARN_OK;
  if (!s->services->game_data) return ZARN_ENODATA;
  SpeechSystem* speech = s->services->speech_system;
  if (!speech) return ZARN_ENODATA;
  uint32_t course = 0;
  int32_t present = 0;
  int rc = game_data_has_section(s->services->game_data, 0, &present);
  if (rc != 0) return rc;
  if (!present) return ZARN_ENODATA;
  // The language and course are read before the lock is taken, so their failures can return
  // directly with nothing to unlock.
  uint32_t language = 0;
  rc = language_of(s, &language);
  if (rc != 0) return rc;
  rc = course_index(s, module, &course);
  if (rc != 0) return rc;
  SoundEngine* engine = s->host_owner.engine;
  if (!engine) return ZARN_EINVAL;
  rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  int32_t admitted = 0;
  // The cue must be admitted before the event is requested, both under one lock. A cue that is
  // turned down without an error leaves first at 0, and the line is simply left out.
  int first = speech_cue_admit(&s->speech, 0, INTRO_OPENING_CUE, nullptr, INTRO_OPENING_SPEAKER, 1.0f, 0, 0, &admitted);
  if (first == 0 && admitted) {
    SpeechEventRequest q = {};
    q.code = INTRO_OPENING_EVENT;
    q.words[0] = (int32_t)language;
    // The second word is the mask of the course's music value: value 4 gives 16 and value 6 gives
    // 128. A value outside the table gives 0.
    q.words[1] = (int32_t)intro_course_mask(module->course_music[course]);
    q.words[2] = 2;
    q.count = 3;
    int32_t queued = 0;
    first = speech_event_request(speech, &q, &queued);
  }
  // The unlock runs whatever happened above, and its own error is returned only if the admission
  // and request had none.
  const int unlock = sound_engine_unlock(engine);
  return first != 0 ? first : unlock;
}

// Resumable speech of the intro, polled until *done is 1. The phase lives in the block: a return
// in mid-sequence leaves it in place and the next call goes on from there. Phases 2 to 5 stop the
// old speech, admit the cue, read the language and request the event; 6 to 8 do the track
// bookkeeping.
int intro_speech_play(SoundSystem* s, int32_t* done) {
  if (done) *done = 0;
  if (!s || !done) return ZARN_EINVAL;
  int rc = gate(s);
  if (rc != 0) return rc;
  IntroSpeechBlock* b = &s->intro_speech;
  // A finish that has begun must run to its end first; it resets the whole block, and a phase
  // started meanwhile would be lost.
  if (b->finish_phase != 0) return ZARN_EBUSY;
  // Latched errors are returned again on each call until intro_speech_finish resets the block, so
  // a failed phase isn't retried.
  if (b->error) return b->error;
  if (b->second_error) return b->second_error;
  b->quiet = 0;
  GameModule* module = game_module_current_get();
  if (!module || (module->session_stage != 1 && module->session_stage != 2)) return ZARN_ENOTSUP;
  SoundEngine* engine = s->host_owner.engine;
  if (b->phase == 0) b->phase = 1;
  for (;;) {
    switch (b->phase) {
      case 1:
        // A replay or a silent bus 2 skips the speech but not phases 6 to 8, so the track is still
        // marked as announced.
        b->phase = replay_playing(module->gameplay_context) || s->mix.bus[2].requested == 0.0f ? 6 : 2;
        break;
      case 2: {
        SpeechStepResult r = {};
        rc = speech_handle_stop(&s->speech, &b->speech_handle, 0, &r);
        if (r.first_error) latch(b, r.first_error);
        if (r.second_error && !b->second_error) b->second_error = r.second_error;
        if (!r.done) {
          // Quiet is passed up only while no error is latched. race_intro_play reports it as
          // clean, which lets its caller tell a plain wait from a failure.
          b->quiet = r.quiet && !b->error ? 1 : 0;
          if (rc != 0 && !step_busy(rc)) return latch(b, rc);
          return rc != 0 ? rc : ZARN_EBUSY;
        }
        // Errors collected during the stop are acted on only now that the handle is done;
        // returning sooner would leave the stop half way.
        if (b->error) return b->error;
        b->phase = 3;
        break;
      }
      case 3: {
        if (!engine) return ZARN_EINVAL;
        rc = sound_engine_lock(engine);
        if (rc != 0) return rc;
        int32_t admitted = 0;
        rc = speech_cue_admit(&s->speech, 0, INTRO_SPEECH_CUE, nullptr, INTRO_SPEECH_SPEAKER, 1.0f, 0, 0, &admitted);
        const int unlock = sound_engine_unlock(engine);
        // A busy admission is returned without latching, and phase 3 runs again on the next call.
        // Other errors are latched and end the speech.
        if (rc != 0) return step_busy(rc) ? rc : latch(b, rc);
        if (unlock != 0) return latch(b, unlock);
        // A cue that isn't admitted is a normal outcome: the language and event phases are
        // skipped.
        b->phase = admitted ? 4 : 6;
        break;
      }
      case 4:
        rc = language_of(s, &b->language_bit);
        if (rc != 0) return latch(b, rc);
        b->phase = 5;
        break;
      case 5: {
        SpeechSystem* speech = s->services->speech_system;
        if (!speech) return latch(b, ZARN_ENODATA);
        rc = sound_engine_lock(engine);
        if (rc != 0) return rc;
        SpeechEventRequest q = {};
        q.code = INTRO_SPEECH_EVENT;
        q.words[0] = (int32_t)b->language_bit;
        q.words[1] = 2;
        q.words[2] = 1;
        q.words[3] = 3;
        q.count = 4;
        int32_t queued = 0;
        rc = speech_event_request(speech, &q, &queued);
        const int unlock = sound_engine_unlock(engine);
        if (rc != 0) return latch(b, rc);
        if (unlock != 0) return latch(b, unlock);
        // The phase moves on only after the request and the unlock have succeeded. A failed lock
        // returns before the request, so retrying phase 5 doesn't ask twice.
        b->phase = 6;
        break;
      }
      case 6:
        rc = intro_speech_play_now(s);
        if (rc != 0) return latch(b, rc);
        b->phase = 7;
        break;
      case 7:
        s->track_announced = 1;
        b->phase = 8;
        break;
      case 8: {
        int32_t value = 0;
        rc = current_track_value(s, &value);
        if (rc != 0) return latch(b, rc);
        s->music_state.announced_value = value;
        b->phase = 0;
        *done = 1;
        return ZARN_OK;
      }
      default:
        return latch(b, ZARN_EPROTO);
    }
  }
}

// Ends the speech in two resumable steps: stop the handle, then clear the speech system's plan
// once it is no longer busy. Errors are gathered in the result and don't stop the cleanup; the
// return is ZARN_OK once done, so callers must read out for the errors.
int intro_speech_finish(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  IntroSpeechBlock* b = &s->intro_speech;
  if (b->finish_phase == 0) {
    if (b->phase == 0 && !b->speech_handle.channel) {
      out->done = 1;
      return ZARN_OK;
    }
    b->finish_phase = 1;
    // Errors latched by the play are carried into the result here, because the block that holds
    // them is wiped at the end.
    b->result = StepResult{0, b->error, b->second_error, 0};
  }
  if (b->finish_phase == 1) {
    SpeechStepResult r = {};
    int rc = speech_handle_stop(&s->speech, &b->speech_handle, 1, &r);
    if (!r.done) {
      // A hard error from the stop is recorded and the finish goes on; only a busy or error-free
      // wait keeps it in this step.
      if (rc != 0 && !step_busy(rc)) {
        step_add_error(&b->result, rc);
      } else {
        return step_pending(&b->result, out, rc, (uint32_t)r.quiet);
      }
    } else {
      step_add_error(&b->result, r.first_error);
      step_add_error(&b->result, r.second_error);
    }
    b->finish_phase = 2;
  }
  if (b->finish_phase == 2) {
    SpeechSystem* speech = s->services ? s->services->speech_system : nullptr;
    if (speech) {
      // The plan is left alone while the speech system is busy; the finish stays in step 2 and
      // polls again.
      if (speech_system_busy(speech)) return step_pending(&b->result, out, ZARN_EBUSY, 0);
      speech_play_plan_clear(&speech->plan);
    }
  }
  // Copied out first, since the result is part of the block being reset.
  StepResult result = b->result;
  result.done = 1;
  *b = IntroSpeechBlock{};
  *out = result;
  return ZARN_OK;
}

namespace {

// Runs the intro from the stored phase until a step has to wait or fails. The usual path is 1, 4,
// 5, 6, 7, 8, 9, then 10, 101, 11 and 12; 90 and 91 are detours for the opening line and the track
// announcement. Only phase 12 sets done, and the caller relies on that to tell the end from a
// wait.
int intro_phases(SoundSystem* s, RaceIntroBlock* b, GameModule* module, StepResult* status) {
  GameMusicState* m = game_music_state(s);
  GameplayContext* g = module->gameplay_context;
  int rc = 0;
  for (;;) {
    switch (b->phase) {
      case 1: {
        MusicPlayer* current = s->music.player;
        // On a resumed poll the borrow is already held, so it isn't counted a second time.
        if (!b->borrowed_player) {
          if (!current) {
            b->phase = 4;
            break;
          }
          SoundEngine* engine = s->host_owner.engine;
          rc = sound_engine_lock(engine);
          if (rc != 0) return rc;
          // The refusal is kept aside so that the lock is released before returning. It isn't
          // latched: a busy or retiring player is tried again on the next poll.
          int refusal = 0;
          if (current->busy != 0 || current->retiring != 0) refusal = ZARN_EBUSY;
          else if (current->borrows == -1) refusal = ZARN_EOVERFLOW;
          else {
            ++current->borrows;
            b->borrowed_player = current;
          }
          const int unlock = sound_engine_unlock(engine);
          if (refusal != 0) return refusal;
          if (unlock != 0) return latch(b, unlock);
        }
        if (b->borrowed_player != s->music.player) return ZARN_EBUSY;
        int32_t e = 0;
        if (!music_player_set_paused(b->borrowed_player, 0, &e)) {
          // While the player is busy the borrow is kept between polls; it is given back below, or
          // by race_intro_finish if the intro is ended early.
          if (step_busy(e)) return e;
          return latch(b, code_or_io(e));
        }
        int32_t released = 0;
        rc = race_intro_release_player(s, &released);
        if (rc != 0) return rc;
        b->phase = 4;
        break;
      }
      case 4:
      case 6: {
        int32_t played = 0;
        const int32_t cue = b->phase == 4 ? CUE_INTRO : CUE_INTRO_SHORT;
        rc = game_cue_intro(s, cue, &played);
        // Noted even when the cue hasn't played yet, so that race_intro_finish knows there is a
        // pending start cue to end.
        if (s->cues.start_cue_pending) b->held_cue_started = 1;
        if (!played) {
          if (rc != 0 && !step_busy(rc)) return latch(b, rc);
          return rc != 0 ? rc : ZARN_EBUSY;
        }
        b->phase = b->phase == 4 ? 5 : 7;
        break;
      }
      case 5:
        // A replay gets the first cue but not the short one.
        b->phase = replay_playing(g) ? 7 : 6;
        break;
      case 7:
        // Sends cue 0 only when music plays under another cue. An accepted cue 0 becomes the last
        // cue, so the test is then false.
        if (s->world_ready && m->music_plays && m->music_last_cue != 0) {
          rc = intro_cue(s, b, 0);
          if (rc != 0) return rc;
        }
        b->phase = 8;
        break;
      case 8: {
        int32_t held = 0;
        rc = sound_queue_find(s, 0, 0, &held);
        if (rc != 0) return rc;
        // With the queue entry still held, the speech and announcement phases are passed over.
        b->phase = held ? 10 : 9;
        break;
      }
      case 9: {
        // A nonzero session stage plays the intro speech through its own phases, polled from here.
        // At stage 0 the event's flags choose instead between the opening line and a track
        // announcement.
        if (module->session_stage != 0) {
          int32_t finished = 0;
          rc = intro_speech_play(s, &finished);
          if (rc != 0) {
            b->quiet = (uint32_t)s->intro_speech.quiet;
            return rc;
          }
          if (!finished) return ZARN_EBUSY;
          b->phase = 10;
          break;
        }
        EventMode* e = module->event_mode;
        if (!e) return ZARN_ENODATA;
        int32_t word = 0, goal = 0;
        uint8_t f2 = 0, f1 = 0, flag5 = 0, ready = 0;
        uint32_t limit = 0;
        rc = event_mode_event_get(e, &word, &goal, &f2, &limit, &f1);
        if (rc != 0) return rc;
        rc = event_mode_flags_get(e, &flag5, &ready);
        if (rc != 0) return rc;
        if (flag5 == 0) {
          // Word 1 announces the track outright, word 2 asks intro_track_announce_wanted, and
          // other words announce nothing and go straight to phase 10.
          int32_t announce = word == 1 ? 1 : 0;
          if (word == 2) {
            rc = intro_track_announce_wanted(s, module, &announce);
            if (rc != 0) return latch(b, rc);
          }
          if (announce) s->track_announced = 1;
          b->phase = announce ? 91 : 10;
          break;
        }
        rc = intro_opening_line(s, module);
        if (rc != 0) return latch(b, rc);
        b->phase = 90;
        break;
      }
      case 90: {
        rc = intro_speech_play_now(s);
        if (rc != 0) return latch(b, rc);
        int32_t announce = 0;
        rc = intro_track_announce_wanted(s, module, &announce);
        if (rc != 0) return latch(b, rc);
        if (announce) s->track_announced = 1;
        b->phase = announce ? 91 : 10;
        break;
      }
      case 91: {
        int32_t value = 0;
        rc = current_track_value(s, &value);
        if (rc != 0) return latch(b, rc);
        m->announced_value = value;
        b->phase = 10;
        break;
      }
      case 10:
        // world_ready already set means the race cue has had its turn, so it is skipped. A replay
        // leaves the flag alone and sends the cue only if cue36_wanted is set.
        if (s->world_ready) {
          b->phase = 11;
        } else if (replay_playing(g)) {
          b->phase = s->char_tune.cue36_wanted ? 101 : 11;
        } else {
          // The phase is moved to 101 along with the flag, so a cue the player doesn't take at
          // once is retried there; coming back to phase 10 would find the flag set and skip it.
          s->world_ready = 1;
          b->phase = 101;
        }
        break;
      case 101:
        // Already being the last cue counts as sent, so the player isn't given it twice.
        if (m->music_plays && m->music_last_cue != INTRO_RACE_CUE) {
          rc = intro_cue(s, b, INTRO_RACE_CUE);
          if (rc != 0) return rc;
        }
        b->phase = 11;
        break;
      case 11: {
        // The mix thread counts the ticks under the engine lock.
        SoundEngine* engine = s->host_owner.engine;
        rc = engine ? sound_engine_lock(engine) : 0;
        if (rc != 0) return latch(b, rc);
        const int32_t now = (int32_t)s->host.timers.tick_count;
        rc = engine ? sound_engine_unlock(engine) : 0;
        if (rc != 0) return latch(b, rc);
        // The deadline is absolute: the tick count just read plus the hold length. The lock is
        // already released here, as it was needed only for the read.
        rc = sound_queue_set_deadline(s, 0, now + INTRO_HOLD_DEADLINE_TICKS, 0);
        if (rc != 0) return latch(b, rc);
        b->phase = 12;
        break;
      }
      case 12: {
        EventMode* e = module->event_mode;
        int32_t word = 0, goal = 0;
        uint8_t f2 = 0, f1 = 0;
        uint32_t limit = 0;
        rc = e ? event_mode_event_get(e, &word, &goal, &f2, &limit, &f1) : ZARN_ENODATA;
        if (rc != 0) return latch(b, rc);
        // The event word outlives the sequence: race_intro_finish also keeps it when it clears the
        // block.
        b->event_kind = (uint32_t)word;
        b->phase = 0;
        // Dropping the requester frees the intro for another script; a later finish by the old one
        // then reports done at once.
        b->requester = nullptr;
        status->done = 1;
        return ZARN_OK;
      }
      default:
        return latch(b, ZARN_EPROTO);
    }
  }
}

}  // namespace

// Starts or continues the intro for one requester, which polls until status->done. While a phase
// is running, a different requester gets ZARN_EBUSY with *is_current 0. Errors latched in the
// block come back on each call until a finish clears them.
int race_intro_play(SoundSystem* s, const void* requester, int32_t* is_current, StepResult* status) {
  if (is_current) *is_current = 0;
  if (status) *status = StepResult{};
  if (!s || !requester || !is_current || !status) return ZARN_EINVAL;
  RaceIntroBlock* b = &s->race_intro;
  if (b->phase != 0 && b->requester != requester) return ZARN_EBUSY;
  int rc = gate(s);
  if (rc != 0) return rc;
  GameModule* module = game_module_current_get();
  GameplayContext* g = module ? module->gameplay_context : nullptr;
  if (!g || module->session_stage >= 3) return ZARN_ENOTSUP;
  if (b->finish_phase != 0) return ZARN_EBUSY;
  if (b->phase == 0) {
    // A new intro can't start over speech left from before; that speech has to be finished first.
    if (s->intro_speech.phase != 0 || s->intro_speech.speech_handle.channel) return ZARN_EBUSY;
  }
  if (b->error || b->second_error) {
    status->error = b->error;
    status->error2 = b->second_error;
    *is_current = 1;
    return b->error ? b->error : b->second_error;
  }
  if (b->phase == 0) {
    b->phase = 1;
    b->requester = requester;
    b->held_cue_started = 0;
  }
  *is_current = 1;
  b->quiet = 0;
  rc = intro_phases(s, b, module, status);
  if (status->done) return rc;
  status->error = b->error;
  status->error2 = b->second_error;
  // Clean means waiting quietly with nothing latched; any latched error forces it to 0.
  status->clean = !b->error && !b->second_error ? b->quiet : 0;
  return rc;
}

// Ends the intro for its owner in resumable steps: the player borrow, the speech, then the held
// start cue. A requester that doesn't own it is told done and changes nothing. Failures along the
// way are gathered into out, and the final return is ZARN_OK even when out carries errors.
int race_intro_finish(SoundSystem* s, const void* requester, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !requester || !out) return ZARN_EINVAL;
  RaceIntroBlock* b = &s->race_intro;
  if (b->requester != requester) {
    out->done = 1;
    return ZARN_OK;
  }
  if (b->finish_phase == 0) {
    b->finish_phase = 1;
    b->result = StepResult{0, b->error, b->second_error, 0};
  }
  if (b->finish_phase == 1) {
    MusicPlayer* p = b->borrowed_player;
    if (p) {
      // An interrupted pause change is recovered while the player is still borrowed; after the
      // release the block has no pointer to it.
      if (p->pause_phase != 0) {
        int32_t first = 0;
        int rc = music_player_pause_recover(p, &first);
        if (rc != 0) return step_pending(&b->result, out, rc, 0);
        step_add_error(&b->result, first);
      }
      int32_t released = 0;
      int rc = race_intro_release_player(s, &released);
      if (rc != 0) step_add_error(&b->result, rc);
      b->borrowed_player = nullptr;
    }
    b->finish_phase = 2;
  }
  if (b->finish_phase == 2) {
    StepResult r = {};
    int rc = intro_speech_finish(s, &r);
    // Each unfinished step returns with finish_phase unchanged, so the next call repeats that step
    // and not the ones before it.
    if (!r.done) return step_pending(&b->result, out, rc, r.clean);
    step_add_error(&b->result, r.error);
    step_add_error(&b->result, r.error2);
    b->finish_phase = 3;
  }
  if (b->finish_phase == 3) {
    if (b->held_cue_started) {
      StepResult r = {};
      int rc = game_cue_start_finish(s, &r);
      if (!step_fold(&b->result, out, rc, r, &rc)) return rc;
      b->held_cue_started = 0;
    }
  }
  StepResult result = b->result;
  result.done = 1;
  result.clean = 0;
  // The reset wipes every field, so the event kind is saved around it for later readers.
  const uint32_t kept = b->event_kind;
  *b = RaceIntroBlock{};
  b->event_kind = kept;
  *out = result;
  return ZARN_OK;
}

int race_intro_finish_own(SoundSystem* s, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !out) return ZARN_EINVAL;
  // The drain ends whatever the intro holds, whoever began it.
  RaceIntroBlock* b = &s->race_intro;
  // Nothing held, nothing running and no finish begun: done at once. The speech sub-block is
  // tested too, since it can have a phase or a channel of its own.
  if (b->requester == nullptr && b->phase == 0 && b->finish_phase == 0 && !b->borrowed_player &&
      !b->held_cue_started && s->intro_speech.phase == 0 && !s->intro_speech.speech_handle.channel) {
    out->done = 1;
    return ZARN_OK;
  }
  // race_intro_finish works only for a matching, non-null requester. With no owner the system's
  // own address is stored as one, and later polls find it there and carry on the same finish.
  if (b->requester == nullptr) b->requester = s;
  return race_intro_finish(s, b->requester, out);
}
