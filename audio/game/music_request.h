// The gameplay music request: the one slot through which every piece of gameplay music
// starts. A request names a kind, a cue and a variant; it picks the track, builds and
// starts a music player for it under a pushed parameter frame, keeps the front-end audio
// quiet meanwhile, sends the player its cue and gives back what it borrowed. One request
// at a time, owned by one requester (the address of the caller's block); each call
// advances it as far as it can and returns.
//
// Engine thread only (1 elsewhere). Codes: 22 null arguments or unlinked, 16 another
// requester's request, not the usable live record, a busy race session or a finish under
// way, 129 no game module, gameplay, race session or replay manager, a variant above 4 or a
// character tune in the ambient mode, 132 no random generator or a full race-session
// counter, 120 missing data, 34 a course index above 22, 2 a title not in the catalogue.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameplayContext;
struct MusicModeChange;
struct MusicPlayer;
struct RaceSession;
struct SoundSystem;

enum : int32_t {
  MUSIC_REQUEST_PHASE_LAST = 28,
  MUSIC_REQUEST_VARIANT_MAX = 4,
  MUSIC_REQUEST_BANK_SLOT = 12,  // the bank slot a request's player loads its loop bank into
  MUSIC_REQUEST_CHOICE = 127,    // the choice parameter sent to the main music target
  MUSIC_REQUEST_THEME_CUE = 12,
  MUSIC_THEME_AMBIENT_BASE = 100,
  MUSIC_THEME_CHARACTER = 201,
  MUSIC_THEME_FRONTEND = 301,
  MUSIC_THEME_KIND3 = 401,
  MUSIC_HUD_COMMAND = 5,
};

// The current request of the sound system; all zero while idle.
struct MusicRequest {
  int32_t phase;  // 0 idle, 1..28
  int32_t steps_left;
  int32_t params_pushed;
  int32_t ui_call_active;  // inside a call to the front-end audio
  int32_t kind;            // 0..7
  uint32_t theme;          // 0 none, 1..4
  uint32_t variant;
  uint32_t ambient_set;
  int32_t error;  // latched
  int32_t saved_track;
  int32_t params_mark;  // the parameter stack's depth after the push
  int32_t cue;
  uint8_t params_byte;
  RaceSession* race_session;  // its counter raised for the request's life
  MusicPlayer* new_player;    // until it becomes the current player
  const void* requester;
  int32_t ui_stop_owed;  // the front-end audio was left suspended part-way
  uint32_t finish_phase;
  int32_t quiet;
  StepResult result;
  // The player that was current when this request built its own: retired before the new
  // one loads, since the catalogue takes one active player at a time.
  MusicPlayer* old_player;
};

// Begins or polls the request. *is_current 1 when the current request is the requester's;
// *status {done, first error, second error, quiet}, quiet only on a poll with the same
// kind, cue and variant.
int game_music_request(SoundSystem* system, int32_t kind, int32_t cue, uint32_t variant, const void* requester,
                       int32_t* is_current, StepResult* status);
// Kind 0, cue 0, variant 0.
int game_music_request_level(SoundSystem* system, const void* requester, int32_t* is_current, StepResult* status);
// Kind 4, cue 12, variant = theme 1..3 (22 for another).
int game_music_request_theme(SoundSystem* system, uint32_t theme, const void* requester, int32_t* is_current,
                             StepResult* status);
// Kind 3 for theme 4, else kind 5; variant = theme 1..4 (22 for another).
int game_music_request_themed(SoundSystem* system, uint32_t theme, int32_t cue, const void* requester,
                              int32_t* is_current, StepResult* status);
// The resumable end of the requester's request: done at once without one or for another
// requester. Always completes and gives back both borrows; failures go to *out.
int game_sound_request_finish(SoundSystem* system, const void* requester, StepResult* out);
// The end with the sound system itself as requester (the retirement drain's step).
int game_music_request_finish_own(SoundSystem* system, StepResult* out);
// 1 while a request exists and belongs to the requester.
int game_music_request_owned(const SoundSystem* system, const void* requester);

// Command 5 to the gameplay's "hud" screen: *done 1 at once without a HUD; 120 without a
// gameplay context or UI manager, 129 when the screen has no command handler, else the
// handler's error (5 without one).
int hud_music_notice(GameplayContext* gameplay, int32_t* done);

// A request asked and polled from a mode or playlist change record: its started and quiet
// flags copied into the record, its errors latched there (and a failure of the call itself
// while the request is not quiet and nothing is latched). Once the call succeeds the
// record's latched first, else second, error; *done the request's.
int music_request_poll_block(SoundSystem* system, MusicModeChange* change, int32_t kind, int32_t cue,
                             uint32_t variant, int32_t* done);
