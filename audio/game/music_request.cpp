// The gameplay music request's step machine, its finish and the HUD's music notice.
#include "audio/game/music_request.h"

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/sequencer/sequencer.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/game_music.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "audio/game/ui_audio.h"
#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"

namespace {

// The word handed to the rider pick when gameplay yields no replay record: follow_rider starts
// from it and replaces it only after a successful read.
constexpr uint32_t kFocusNone = 15;
// Indices into the mixer's bus array. choose_theme ties the pushed parameter frame to bus 8 for an
// ambient request and to bus 1 otherwise.
constexpr uint32_t kNormalBus = 1;
constexpr uint32_t kAmbientBus = 8;

// Both tables are indexed by the request's theme. Entry 0 is null because theme 0 keeps the track
// already in current_track and looks up no title. Theme 4 has a normal title but no ambient one,
// so build_player ends an ambient request for it with code 2.
const char* const kThemeNames[5] = {nullptr, "Peak1", "Peak2", "Peak3", "pktrans"};
const char* const kAmbientNames[5] = {nullptr, "Peak1Amb", "Peak2Amb", "Peak3Amb", nullptr};
const char kCharacterTune[] = "chartune";

// The two codes that mean "ask again". The steps return them without latching, so the phase stays
// put and the next poll repeats the step; a latched code would stop the request for good.
bool busy_code(int rc) { return rc == ZARN_EBUSY || rc == ZARN_EAGAIN; }

// The owner context is preferred and the plain context is the fallback. Null comes back without
// services or when neither is set, and game_music_request refuses both cases before it touches the
// request.
HostContext* owner_of(const SoundSystem* s) {
  return s->services ? (s->services->owner_context ? s->services->owner_context : s->services->context) : nullptr;
}

// Reads services unchecked, so call it only behind the entry points' test of services. The result
// may still be null, which choose_theme and choice_parameter turn into code 120.
SoundSequencer* sequencer_of(const SoundSystem* s) {
  return static_cast<SoundSequencer*>(s->services->frontend.sequencer);
}

GameplayContext* gameplay_of() {
  GameModule* module = game_module_current_get();
  return module ? module->gameplay_context : nullptr;
}

// A single active operation is enough to hold off both the start of a request and its later polls.
bool session_busy(const RaceSession* r) {
  for (uint32_t i = 0; i < RACE_OP_COUNT; ++i)
    if (r->operations.ops[i].active != 0) return true;
  return false;
}

// The first failure wins, and the stored code is what comes back. With 34 already latched,
// latch(q, 5) leaves 34 in place and returns 34, so callers must return this result and not their
// own code.
int latch(MusicRequest* q, int rc) {
  if (q->error == 0) q->error = rc;
  return q->error;
}

// The call's own failure code, or 5 when it failed without one.
int code_or_io(int32_t e) { return e != 0 ? e : ZARN_EIO; }

// Gives back both borrows, clears the block and reports done.
int release(SoundSystem* s, MusicRequest* q, StepResult* status) {
  // Holds the earliest failure while the remaining steps still run: a session counter already at 0
  // is reported as 22 and not decremented, which would wrap it, and the sound system's borrow is
  // returned regardless. The session pointer must be used before the block is cleared below.
  int first = 0;
  if (q->race_session && q->race_session->borrows > 0) {
    --q->race_session->borrows;
  } else {
    first = ZARN_EINVAL;
  }
  const int back = sound_system_return_requests(s);
  if (first == 0) first = back;
  *q = MusicRequest{};
  s->current_request_active = 0;
  // The block is empty by now, so this status is the caller's only sign of completion. A failure
  // of the hand-back travels in the return value, not in the status.
  if (status) *status = StepResult{1, 0, 0, 0};
  return first;
}

// A cue to the current player as the request sends them: 0 taken (it becomes the last
// cue), 16 accepted but not started (sent again next call), else latched.
int send_cue(SoundSystem* s, MusicRequest* q, int32_t cue) {
  GameMusicState* m = game_music_state(s);
  MusicPlayer* p = s->music.player;
  // Nothing to send counts as success, so the step machine moves on when no music plays, no player
  // exists or the cue repeats the last one. Step 10 sets music_last_cue to -1 so that a new
  // player's first cue, 0 included, is not taken for a repeat.
  if (!m->music_plays || !p || cue == m->music_last_cue) return ZARN_OK;
  int32_t value = 0, started = 0, e = 0;
  if (!music_player_cue(p, cue, 0, &value, &started, &e)) return latch(q, code_or_io(e));
  if (!started) return ZARN_EBUSY;
  m->music_last_cue = cue;
  return ZARN_OK;
}

// Sends the choice value to the main music target. A failure here is latched at once, even a busy
// code, unlike the steps that pass busy codes through.
int choice_parameter(SoundSystem* s, MusicRequest* q) {
  SoundSequencer* seq = sequencer_of(s);
  int32_t e = 0;
  if (!seq) return latch(q, ZARN_ENODATA);
  if (!sound_sequencer_set_parameter(seq, MUSIC_MAIN_ID, MUSIC_REQUEST_CHOICE, &e)) return latch(q, code_or_io(e));
  return ZARN_OK;
}

// A pause still under way is asked again next call; only a failure is latched.
int pause_player(SoundSystem* s, MusicRequest* q) {
  MusicPlayer* p = s->music.player;
  if (!p) return ZARN_OK;
  int32_t e = 0;
  if (music_player_set_paused(p, 1, &e)) return ZARN_OK;
  if (busy_code(e)) return e;
  return latch(q, code_or_io(e));
}

// Gives the course and event only if section 0 of the game data is present. The course index is
// not range-checked here, so a caller that indexes an array with it must do that first.
int course_of(SoundSystem* s, uint32_t* course, int32_t* event_number) {
  GameModule* module = game_module_current_get();
  if (!module || !module->event_mode || !s->services->game_data) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = game_data_has_section(s->services->game_data, 0, &present);
  if (rc != 0) return rc;
  if (!present) return ZARN_ENODATA;
  *course = module->event_mode->course_index;
  *event_number = module->event_mode->event_number;
  return ZARN_OK;
}

int choose_theme(SoundSystem* s, MusicRequest* q) {
  // Settles the title and the bus, then pushes the parameter frame. Mode 2 makes the request
  // ambient unless its kind is 3 or 5, and refuses kind 7. A theme still 0 at the end means that
  // the track in current_track is played as it stands.
  const uint32_t mode = s->mix.game_sound_mode;
  bool skip = false;
  if (mode == 2) {
    const int32_t k = q->kind;
    if (k == 7) return latch(q, ZARN_ENOTSUP);
    if (k != 3 && k != 5) {
      q->ambient_set = 1;
      if (q->theme == 0) {
        uint32_t course = 0;
        int32_t event = 0;
        int rc = course_of(s, &course, &event);
        if (rc != 0) return latch(q, rc);
        // Guards the course_music lookup on the next line.
        if (course >= GAME_MODULE_COURSES) return latch(q, ZARN_ERANGE);
        q->theme = music_theme_of_byte(game_module_current_get()->course_music[course]);
      }
    }
  } else if (q->kind == 7) {
    skip = true;
  }
  if (!skip && !q->ambient_set && q->theme == 0) {
    GameModule* module = game_module_current_get();
    const EventMode* e = module ? module->event_mode : nullptr;
    // Courses above 16 get a fixed theme unless the event number is 6 to 11. Course 17 with event
    // 3 gets theme 1, course 20 gets 2 and course 21 gets 3; course 16, or course 17 with event 6,
    // keeps the theme at 0. The test also gives the mapping below its lower bound of 17.
    if (e && e->course_index > 16 && (e->event_number < 6 || e->event_number > 11)) {
      uint32_t course = 0;
      int32_t event = 0;
      int rc = course_of(s, &course, &event);
      if (rc != 0) return latch(q, rc);
      q->theme = course <= 18 ? 1 : course <= 20 ? 2 : 3;
    }
  }
  // These checks come before the push so that a failure here leaves no frame on the stack to take
  // back.
  if (!sequencer_of(s) || !s->host_owner.engine || !s->host.banks.slots) return latch(q, ZARN_ENODATA);
  SoundParams* params = &s->host.params;
  if (!params->volume_scale) return latch(q, ZARN_ENODATA);
  int rc = sound_params_push(params);
  // A busy push leaves the phase at 6, so the next poll enters this function again; a theme
  // already found is kept because the lookups above run only while it is 0.
  if (rc != 0) return busy_code(rc) ? rc : latch(q, rc);
  // Recorded as soon as the push succeeds: from here on the finish has a frame to pop, and
  // params_mark tells it which depth must be on top before it may do so.
  q->params_pushed = 1;
  q->params_mark = params->depth;
  // Stores the address of the bus gain, not its value, so step 8 reads the gain as it is at that
  // moment.
  params->volume_scale[params->depth] = &s->mix.bus[q->ambient_set ? kAmbientBus : kNormalBus].final_gain;
  q->phase = 7;
  return ZARN_OK;
}

int suspend_frontend(SoundSystem* s, MusicRequest* q) {
  int32_t started = 0;
  StepResult out = {};
  // Both flags are raised just for the duration of the call and dropped before its result is
  // looked at, so no return path can leave them set. The finish brackets its own stop call in the
  // same way.
  q->ui_call_active = 1;
  s->menu_music.request_calling = 1;
  int rc = ui_audio_suspend(&s->menu_music, q, &started, &out);
  s->menu_music.request_calling = 0;
  q->ui_call_active = 0;
  if (!out.done) {
    // A suspension that has begun but not ended leaves a debt: if the request is finished now,
    // game_sound_request_finish must call ui_audio_stop. The flag is set on partial progress and
    // cleared once the suspension reports done.
    if (started) q->ui_stop_owed = 1;
    q->quiet = started && out.clean && !out.error && !out.error2 ? 1 : 0;
    if (rc != 0 && !busy_code(rc)) return latch(q, rc);
    // The suspension is not over even when its code is 0, so 16 is returned to keep run from
    // looping on phase 7.
    return rc != 0 ? rc : ZARN_EBUSY;
  }
  q->ui_stop_owed = 0;
  q->quiet = 0;
  q->phase = 8;
  // A completed suspension can still carry errors; its first error goes before the second, and
  // both go before the call's code. The phase is already 8, but a latched error keeps
  // game_music_request from running it.
  const int failed = out.error ? out.error : out.error2 ? out.error2 : rc;
  return failed != 0 ? latch(q, failed) : ZARN_OK;
}

int build_player(SoundSystem* s, MusicRequest* q) {
  // May be entered several times for one request. old_player and new_player in the block show how
  // far it got, so a retry neither detaches a second player nor creates one twice. Kind 7 and a
  // nonzero theme look the track up by title; otherwise current_track is used as it stands.
  GameMusicState* m = game_music_state(s);
  MusicLibrary* lib = &s->music.library;
  const char* name = nullptr;
  if (q->kind == 7) name = kCharacterTune;
  else if (q->theme != 0) name = q->ambient_set ? kAmbientNames[q->theme] : kThemeNames[q->theme];
  if (q->kind == 7 || q->theme != 0) {
    uint32_t index = 0;
    const int rc = name ? music_library_find_song(lib, name, &index) : ZARN_ENOENT;
    if (rc != 0) {
      // A theme title that cannot be found leaves no current track, while a failed kind 7 lookup
      // keeps the previous one.
      if (q->kind != 7) m->current_track = MUSIC_TRACK_NONE;
      return latch(q, rc);
    }
    m->current_track = (int32_t)index;
  }
  const int32_t track = m->current_track;
  // The sign is tested before the cast, since a negative track would turn into a huge unsigned
  // index.
  if (track < 0 || (uint64_t)track >= lib->song_count || !lib->songs[track].detail) return latch(q, ZARN_ENODATA);
  SoundEngine* engine = s->host_owner.engine;
  // The catalogue plays one player at a time: the one in place goes first.
  if (s->music.player && !q->old_player) {
    // The current player is detached and its state reset under the engine lock. Its pointer moves
    // to old_player, so a failing unlock does not lose it: the finish retires it from there. A
    // failing lock has changed nothing and is simply tried again on the next poll.
    int rc = sound_engine_lock(engine);
    if (rc != 0) return rc;
    q->old_player = s->music.player;
    s->music.player = nullptr;
    m->music_plays = 0;
    m->theme_id = -1;
    rc = sound_engine_unlock(engine);
    if (rc != 0) return latch(q, rc);
  }
  if (q->old_player) {
    MusicRetireResult r = {};
    int rc = music_player_retire(&q->old_player, &r);
    // Until the retirement reports done, the request waits in phase 9 with the old player still in
    // the block.
    if (!r.done) return rc != 0 && !busy_code(rc) ? latch(q, rc) : ZARN_EBUSY;
    if (r.first_error || r.second_error) return latch(q, r.first_error ? r.first_error : r.second_error);
  }
  if (!q->new_player) {
    SoundParams* params = &s->host.params;
    // The flag is 1 for ordinary and themed music and 0 for ambient music and the character tune.
    const uint32_t flags = !q->ambient_set && q->kind != 7 ? 1u : 0u;
    int32_t e = 0;
    // The player takes the frame pushed for this request, at params_mark, and the volume byte
    // saved in step 8 before that frame was scaled.
    if (!music_player_create(&q->new_player, lib, lib->songs[track].detail, sequencer_of(s), engine, owner_of(s), s,
                             &params->frames[q->params_mark], MUSIC_REQUEST_BANK_SLOT, q->params_byte, flags, &e))
      return latch(q, code_or_io(e));
  }
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  // Ownership passes to the sound system under the lock. new_player has to become null in the same
  // step, or a later finish would retire the player that is now current.
  s->music.player = q->new_player;
  q->new_player = nullptr;
  m->theme_id = -1;
  m->ambient_marker = 0;
  rc = sound_engine_unlock(engine);
  if (rc != 0) return latch(q, rc);
  q->phase = 10;
  return ZARN_OK;
}

// The rider the music follows and its player-update ramp.
int follow_rider(SoundSystem* s, MusicRequest* q) {
  GameplayContext* g = gameplay_of();
  if (!g) return latch(q, ZARN_ENOTSUP);
  // A missing record is no error: the default word goes to the pick instead. Failing to find a
  // rider, by contrast, latches an error.
  uint32_t word = kFocusNone;
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  if (gameplay_focus_records_get(g, &set, &replay) == 0 && replay) word = *replay;
  Rider* rider = nullptr;
  int rc = race_session_pick_sound_rider(q->race_session, (int32_t)word, -1, &rider);
  if (rc != 0) return latch(q, rc);
  if (!rider) return latch(q, ZARN_ENODATA);
  RiderStepContext context = {};
  rc = race_session_step_context_get(q->race_session, &context);
  if (rc != 0) return latch(q, rc);
  rc = rider_sound_ramp_reset(s, rider, &context);
  return rc != 0 ? latch(q, rc) : ZARN_OK;
}

// Runs phases until the request waits, fails or is done.
int run(SoundSystem* s, MusicRequest* q, StepResult* status) {
  GameMusicState* m = game_music_state(s);
  GameRandom* random = s->services->random;
  const uint64_t frontend = s->music.library.frontend_song_count;
  int rc = 0;
  for (;;) {
    switch (q->phase) {
      case 1: {
        // Scales the masked draw to 0 up to the front-end song count, both ends included. With a
        // count of 10, a draw of half the mask gives 5 and the full mask gives 10. The product is
        // taken in 64 bits before the division.
        const uint64_t draw = random_next(random) & MUSIC_DRAW_MASK;
        m->current_track = (int32_t)(draw * frontend / MUSIC_DRAW_MASK);
        q->phase = 2;
        break;
      }
      case 2: {
        const uint32_t draw = random_next(random) & MUSIC_DRAW_MASK;
        // The + 1 guarantees at least one step through the playlist; a full-mask draw gives
        // MUSIC_RANDOM_STEPS + 1.
        q->steps_left = (int32_t)(draw * MUSIC_RANDOM_STEPS / MUSIC_DRAW_MASK + 1);
        q->phase = 3;
        break;
      }
      case 3:
        // Walks on from the drawn track, one step at a time within the course's music category.
        // The count lives in the block and falls only after a successful step.
        while (q->steps_left > 0) {
          int32_t category = 0;
          rc = course_music_category(s, &category);
          if (rc == 0) rc = music_track_next(s, 1, category);
          if (rc != 0) return latch(q, rc);
          --q->steps_left;
        }
        q->phase = 4;
        break;
      case 4:
        // Keeps the same track from playing twice in a row: saved_track is the last_track read
        // when the request began. If one step in the category lands on the same track again, a
        // second step is made with both arguments 0.
        if (m->current_track == q->saved_track) {
          int32_t category = 0;
          rc = course_music_category(s, &category);
          if (rc == 0) rc = music_track_next(s, 1, category);
          if (rc == 0 && m->current_track == q->saved_track) rc = music_track_next(s, 0, 0);
          if (rc != 0) return latch(q, rc);
        }
        q->phase = 5;
        break;
      case 5: {
        const int32_t k = q->kind;
        GameplayContext* g = gameplay_of();
        const int32_t replay = g && g->replay_manager ? (int32_t)g->replay_manager[0] : 0;
        // With a replay value of 1 to 9 and the character tune not done, kinds 0, 1, 2 and 6 build
        // no player. Kind 0 goes on to pause the current one and the others just release; no frame
        // has been pushed yet, so nothing needs popping.
        if ((k == 0 || k == 1 || k == 2 || k == 6) && replay >= 1 && replay <= 9 && !m->char_tune_done) {
          q->phase = k == 0 ? 16 : 17;
          break;
        }
        m->ambient_playing = 0;
        m->cues.toggle_owner = -1;
        m->cues.toggle_cue = 0;
        m->cues.toggle_confirmed = 0;
        q->phase = 6;
        break;
      }
      case 6:
        rc = choose_theme(s, q);
        if (rc != 0) return rc;
        break;
      case 7:
        rc = suspend_frontend(s, q);
        if (rc != 0) return rc;
        break;
      case 8: {
        SoundParams* params = &s->host.params;
        const int32_t d = q->params_mark;
        // The volume is saved before scaling because the new player is given the unscaled byte. A
        // frame without a gain pointer is scaled by 1.
        q->params_byte = (uint8_t)params->frames[d].volume;
        const float* gain = params->volume_scale[d];
        rc = sound_params_scale_volume(params, gain ? *gain : 1.0f);
        if (rc != 0) return latch(q, rc);
        q->phase = 9;
        break;
      }
      case 9:
        rc = build_player(s, q);
        if (rc != 0) return rc;
        break;
      case 10: {
        int32_t e = 0;
        if (!music_player_load_bank(s->music.player, random, &e)) {
          if (busy_code(e)) return e;
          return latch(q, code_or_io(e));
        }
        // -1 makes the first cue count as new, and music_plays must be set before the cue steps,
        // which send nothing without it.
        m->music_last_cue = -1;
        m->music_plays = 1;
        q->phase = 11;
        break;
      }
      case 11:
        // Waits while the stack is at another depth, since the pop takes the top frame and would
        // otherwise remove someone else's.
        if (s->host.params.depth != q->params_mark) return ZARN_EBUSY;
        rc = sound_params_pop(&s->host.params);
        if (rc != 0) return latch(q, rc);
        q->params_pushed = 0;
        q->phase = 12;
        break;
      case 12:
        // The ways part here: ambient music to 27, kinds 7 and 3 to 20, kind 5 to 24, and the rest
        // through the HUD notice to 13. The notice is skipped when the normal bus is silent, and
        // the request waits until the notice is done.
        if (q->ambient_set) {
          q->phase = 27;
        } else if (q->kind == 7 || q->kind == 3) {
          q->phase = 20;
        } else if (q->kind == 5) {
          q->phase = 24;
        } else {
          if (s->mix.bus[kNormalBus].final_gain > 0.0f) {
            int32_t done = 0;
            rc = hud_music_notice(gameplay_of(), &done);
            if (rc != 0) return latch(q, rc);
            if (!done) return ZARN_EBUSY;
          }
          q->phase = 13;
        }
        break;
      case 13:
        if (q->theme != 0) {
          m->theme_id = (int32_t)q->theme;
          q->phase = 18;
        } else {
          // Remembered only for unthemed music; the next request compares its draw with this value
          // in step 4.
          m->last_track = m->current_track;
          // The catalogue keeps no announcement value of its own: the track's index stands for it.
          m->announced_value = m->current_track;
          q->phase = 14;
        }
        if (s->music.player) s->music.player->volume_follows = 1;
        break;
      case 14:
        rc = send_cue(s, q, q->cue);
        if (rc != 0) return rc;
        q->phase = 15;
        break;
      case 15:
        rc = follow_rider(s, q);
        if (rc != 0) return rc;
        q->phase = q->kind == 0 ? 16 : 17;
        break;
      case 16:
        rc = pause_player(s, q);
        if (rc != 0) return rc;
        q->phase = 17;
        break;
      case 17:
        return release(s, q, status);
      case 18:
        rc = send_cue(s, q, MUSIC_REQUEST_THEME_CUE);
        if (rc != 0) return rc;
        q->phase = 19;
        break;
      case 19:
        rc = choice_parameter(s, q);
        if (rc != 0) return rc;
        if (q->kind == 0) {
          q->phase = 16;
          // Returns 0 with done still 0, so a caller must go by the status and not by the return
          // code to know that the request has ended.
          return ZARN_OK;  // the next call pauses
        }
        return release(s, q, status);
      case 20:
        if (m->music_plays) m->theme_id = q->kind == 7 ? MUSIC_THEME_CHARACTER : MUSIC_THEME_KIND3;
        q->phase = 21;
        break;
      case 21:
        rc = send_cue(s, q, q->cue);
        if (rc != 0) return rc;
        // The character tune's player is muted only after its cue was accepted; the request then
        // ends without a pause.
        if (q->kind == 7 && m->music_plays && s->music.player) s->music.player->muted = 1;
        q->phase = 22;
        break;
      case 22:
        rc = choice_parameter(s, q);
        if (rc != 0) return rc;
        if (q->kind == 7) return release(s, q, status);
        q->phase = 23;
        break;
      case 23:
        rc = pause_player(s, q);
        if (rc != 0) return rc;
        return release(s, q, status);
      case 24:
        if (m->music_plays) m->theme_id = (int32_t)q->variant;
        q->phase = 25;
        break;
      case 25:
        // Kind 5 sends the fixed theme cue. The caller's own cue is not sent on this path and
        // serves just to recognise the caller's later polls.
        rc = send_cue(s, q, MUSIC_REQUEST_THEME_CUE);
        if (rc != 0) return rc;
        q->phase = 28;
        break;
      case 27:
        if (m->music_plays) {
          // Ambient themes have their own id range: theme 2 is stored as 102.
          m->theme_id = (int32_t)q->theme + MUSIC_THEME_AMBIENT_BASE;
          m->ambient_marker = 1;
        }
        m->ambient_playing = 1;
        if (s->music.player) s->music.player->volume_follows = 0;
        q->phase = 28;
        break;
      case 28:
        rc = choice_parameter(s, q);
        if (rc != 0) return rc;
        return release(s, q, status);
      default:
        return latch(q, ZARN_EPROTO);
    }
  }
}

// Kinds 3, 5 and 7 skip the draw and the replay check, kinds 0 and 1 draw a track first, and kinds
// 2, 4 and 6 start at the replay check with the current track unchanged.
int first_phase(int32_t kind) {
  if (kind == 3 || kind == 5 || kind == 7) return 6;
  if (kind == 0 || kind == 1) return 1;
  return 5;
}

bool level_block_busy(const GameMusicState* m) {
  const LevelMusicBlock& b = m->level;
  return b.active != 0 || b.change_phase != 0 || b.finishing != 0;
}

}  // namespace

int game_music_request_owned(const SoundSystem* s, const void* requester) {
  return s && requester && s->music_request.phase != 0 && s->music_request.requester == requester ? 1 : 0;
}

int game_music_request(SoundSystem* s, int32_t kind, int32_t cue, uint32_t variant, const void* requester,
                       int32_t* is_current, StepResult* status) {
  if (is_current) *is_current = 0;
  if (status) *status = StepResult{};
  // Call this again with the same arguments until done is 1 or an error is latched. The checks run
  // on each poll too, so a session that turns busy halfway pauses the request without harming it.
  if (!s || !requester || !is_current || !status || kind < 0 || kind > 7) return ZARN_EINVAL;
  if (!s->services || !owner_of(s)) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  MusicRequest* q = &s->music_request;
  const bool exists = q->phase != 0;
  if (exists && q->requester != requester) return ZARN_EBUSY;
  *is_current = exists ? 1 : 0;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  GameMusicState* m = game_music_state(s);
  // While a level music change is in progress, only kinds 2, 4 and 5 get through.
  if (level_block_busy(m) && kind != 2 && kind != 4 && kind != 5) return ZARN_EBUSY;
  GameModule* module = game_module_current_get();
  GameplayContext* g = module ? module->gameplay_context : nullptr;
  if (!g || !g->replay_manager) return ZARN_ENOTSUP;
  if (variant > MUSIC_REQUEST_VARIANT_MAX) return ZARN_ENOTSUP;
  RaceSession* session = &g->session;
  // Once a finish has begun, the request can no longer be advanced; the requester has to complete
  // the finish.
  if (session_busy(session) || q->finish_phase != 0) return ZARN_EBUSY;
  const bool same = exists && q->kind == kind && q->cue == cue && q->variant == variant;
  if (exists && (!same || q->race_session != session)) return ZARN_EBUSY;
  // A latched error is reported again on each poll and the block stays occupied until its
  // requester finishes the request.
  if (q->error) {
    status->error = q->error;
    status->error2 = q->result.error2;
    return q->error;
  }
  if (!exists) {
    if (!s->services->random || session->borrows == AUDIO_BORROWS_FULL) return ZARN_EOVERFLOW;
    // The counter's limit was tested above, so this borrow is the last thing that can fail.
    // Raising the counter afterwards means there is nothing to undo when it does.
    int rc = sound_system_borrow_requests(s);
    if (rc != 0) return rc;
    ++session->borrows;
    *q = MusicRequest{};
    q->race_session = session;
    q->kind = kind;
    q->cue = cue;
    q->variant = variant;
    q->theme = variant;
    q->requester = requester;
    q->saved_track = m->last_track;
    q->phase = first_phase(kind);
    s->current_request_active = 1;
    *is_current = 1;
  }
  q->quiet = 0;
  const int rc = run(s, q, status);
  // After completion the block has been cleared, so the errors below must not be read from it.
  if (status->done) return rc;
  status->error = q->error;
  status->error2 = q->result.error2;
  // The call that creates the request reports no quiet, because exists was taken before the block
  // was filled.
  status->clean = exists && !q->error ? (uint32_t)q->quiet : 0;
  return rc;
}

int game_music_request_level(SoundSystem* s, const void* requester, int32_t* is_current, StepResult* status) {
  return game_music_request(s, 0, 0, 0, requester, is_current, status);
}

int game_music_request_theme(SoundSystem* s, uint32_t theme, const void* requester, int32_t* is_current,
                             StepResult* status) {
  if (is_current) *is_current = 0;
  if (status) *status = StepResult{};
  if (theme < 1 || theme > 3) return ZARN_EINVAL;
  return game_music_request(s, 4, MUSIC_REQUEST_THEME_CUE, theme, requester, is_current, status);
}

int game_music_request_themed(SoundSystem* s, uint32_t theme, int32_t cue, const void* requester, int32_t* is_current,
                              StepResult* status) {
  if (is_current) *is_current = 0;
  if (status) *status = StepResult{};
  if (theme < 1 || theme > 4) return ZARN_EINVAL;
  // Theme 4 becomes kind 3; theme 2, for example, becomes kind 5 with variant 2.
  return game_music_request(s, theme == 4 ? 3 : 5, cue, theme, requester, is_current, status);
}

namespace {

void latch_result(StepResult* r, int32_t first, int32_t second) {
  // Fills the first free place and drops what no longer fits. With 16 already held, the pair 5 and
  // 34 stores 5 as the second error and loses 34; the pair 0 and 5 on an empty result stores 5 as
  // the first.
  for (int32_t e : {first, second}) {
    if (e == 0) continue;
    if (r->error == 0) r->error = e;
    else if (r->error2 == 0) r->error2 = e;
  }
}

// One finish step that has not ended: its status (16 without one) and the result so far.
int waiting(const MusicRequest* q, int rc, uint32_t quiet, StepResult* out) {
  *out = q->result;
  out->done = 0;
  out->clean = !out->error && !out->error2 ? quiet : 0;
  return rc != 0 ? rc : ZARN_EBUSY;
}

int retire_into(MusicRequest* q, MusicPlayer** slot, StepResult* out, int32_t* pending) {
  *pending = 0;
  if (!*slot) return ZARN_OK;
  MusicRetireResult r = {};
  int rc = music_player_retire(slot, &r);
  if (!r.done) {
    if (rc != 0 && !busy_code(rc)) {
      // A retirement that cannot go on keeps its player for the sound system's teardown.
      latch_result(&q->result, rc, 0);
      return ZARN_OK;
    }
    *pending = 1;
    return waiting(q, rc, 0, out);
  }
  latch_result(&q->result, r.first_error, r.second_error);
  return ZARN_OK;
}

}  // namespace

int game_sound_request_finish(SoundSystem* s, const void* requester, StepResult* out) {
  if (out) *out = StepResult{};
  if (!s || !requester || !out) return ZARN_EINVAL;
  MusicRequest* q = &s->music_request;
  if (q->phase == 0 || q->requester != requester) {
    out->done = 1;
    return ZARN_OK;
  }
  if (!s->services || !owner_of(s)) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (q->finish_phase == 0) {
    q->finish_phase = 1;
    // The error that stopped the request becomes the first error of the finish, so later clean-up
    // failures cannot displace it.
    q->result = StepResult{0, q->error, 0, 0};
  }
  if (q->finish_phase == 1) {
    int32_t pending = 0;
    int rc = retire_into(q, &q->new_player, out, &pending);
    if (pending) return rc;
    rc = retire_into(q, &q->old_player, out, &pending);
    if (pending) return rc;
    q->finish_phase = 2;
  }
  if (q->finish_phase == 2) {
    if (q->params_pushed) {
      if (s->host.params.depth != q->params_mark) return waiting(q, ZARN_EBUSY, 0, out);
      latch_result(&q->result, sound_params_pop(&s->host.params), 0);
      // Cleared whether or not the pop succeeded, so the frame is never popped twice.
      q->params_pushed = 0;
    }
    q->finish_phase = 3;
  }
  if (q->finish_phase == 3) {
    if (q->ui_stop_owed) {
      StepResult r = {};
      q->ui_call_active = 1;
      s->menu_music.request_calling = 1;
      int rc = ui_audio_stop(&s->menu_music, q, &r);
      s->menu_music.request_calling = 0;
      q->ui_call_active = 0;
      if (!r.done) {
        // A hard failure is recorded and the step counts as over, which lets the finish go on to
        // release both borrows; a busy stop is asked again on the next call.
        if (rc != 0 && !busy_code(rc)) {
          latch_result(&q->result, rc, 0);
        } else {
          return waiting(q, rc, r.clean, out);
        }
      } else {
        latch_result(&q->result, r.error, r.error2);
      }
      q->ui_stop_owed = 0;
    }
    q->finish_phase = 4;
  }
  // Copied out first because release clears the block that holds it.
  StepResult result = q->result;
  const int rc = release(s, q, nullptr);
  latch_result(&result, rc, 0);
  result.done = 1;
  result.clean = 0;
  *out = result;
  return ZARN_OK;
}

int game_music_request_finish_own(SoundSystem* s, StepResult* out) { return game_sound_request_finish(s, s, out); }

int hud_music_notice(GameplayContext* g, int32_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  if (!g || !g->ui_manager) return ZARN_ENODATA;
  const AudioUiOps* ui = audio_ui_ops();
  UiScreen* hud = nullptr;
  int32_t slot = -1;
  int rc = ui->ui_screen_find(ui->context, "hud", &hud, &slot);
  if (rc != 0) return rc;
  if (!hud) {
    *done = 1;
    return ZARN_OK;
  }
  if (slot < 0) return ZARN_ENOTSUP;
  rc = ui->ui_screen_command(ui->context, hud, MUSIC_HUD_COMMAND, 0);
  if (rc != 0) return rc;
  *done = 1;
  return ZARN_OK;
}

int music_request_poll_block(SoundSystem* s, MusicModeChange* c, int32_t kind, int32_t cue, uint32_t variant,
                             int32_t* done) {
  if (done) *done = 0;
  if (!c || !done) return ZARN_EINVAL;
  int32_t started = 0;
  StepResult r = {};
  // The change record's address is the requester, so the record has to stay at the same place
  // until the request is over.
  const int rc = game_music_request(s, kind, cue, variant, c, &started, &r);
  c->request_started = (uint32_t)started;
  c->quiet = r.clean;
  if (r.error && !c->error) c->error = r.error;
  if (r.error2 && !c->second_error) c->second_error = r.error2;
  if (rc != 0 && !r.clean && !busy_code(rc) && !c->error && !c->second_error) c->error = rc;
  if (rc != 0) return rc;
  *done = (int32_t)r.done;
  // A request that ends well still returns an error latched in the record by an earlier poll.
  return c->error ? c->error : c->second_error;
}
