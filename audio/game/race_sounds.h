// The sounds at the two ends of a run: the character tune after an event of kind 3, the
// hand-over from the session map's theme to race music, the race intro when the gate opens
// (speech/race_intro.cpp), the start gate's countdown and the results screen's music. Each
// is one requester's resumable sequence over the shared music: its block's address is the
// requester of the music request and front-end audio calls it makes, and its end gives
// back everything it borrowed, whatever phase it stopped in.
//
// Engine thread only (1 elsewhere). Codes: 22 null or unlinked, 16 busy, another requester
// or not the usable live record, 120 missing data, 34 a value out of range, 129 no game
// module, gameplay or session where one is needed, 132 a full borrow counter.
#pragma once

#include <stdint.h>

#include "audio/game/game_music.h"
#include "host/common/results.h"

struct GameplayContext;
struct MusicPlayer;
struct RaceSession;
struct SoundSystem;

enum : int32_t {
  CHAR_TUNE_POSITIONS = 10,
  CHAR_TUNE_FOLLOW_CUE = 36,  // sent when the tune never played
  CHAR_TUNE_RETURN_MS = 10,
  RACE_MUSIC_ANNOUNCE_MS = 3000,
  RACE_MUSIC_THEME_KIND3 = 401,
  RACE_RESULTS_CUE = 18,
};

// The character tune: phase 0 idle, 1 running, 2 the level music's return scheduled;
// step 1 start, 2 wait, 3 resume.
struct CharTuneBlock {
  int32_t phase;
  uint32_t step;
  int32_t error;  // latched
  uint32_t has_saved_track;
  int32_t saved_track;
  uint32_t cue;
  uint8_t tune_done;
  uint8_t cue36_wanted;
  uint32_t finish_phase;
  uint32_t ui_suspended;
  int32_t ui_quiet;
  uint32_t request_started;
  uint32_t quiet;
  StepResult result;         // of the end
  StepResult resume_result;  // of the resume
};

// The hand-over from the menu-time theme to race music (phases 0..9).
struct RaceMusicBlock {
  MusicRandomChange random_change;
  uint32_t phase;
  uint32_t finish_phase;
  uint32_t ui_suspended;
  uint32_t request_started;
  uint32_t ui_quiet;
  int32_t error;      // latched
  StepResult result;  // of the end; its second error is the block's
};

// The tune cue of a finishing position 0..9 (0 for another).
uint32_t chartune_cue_of(int32_t position);

int chartune_start(SoundSystem* system, int32_t* done);
int chartune_wait(SoundSystem* system, int32_t* done);
int chartune_resume(SoundSystem* system, StepResult* out);
// The resume as a done flag and one status: the result's first error when set, else the call's.
int chartune_resume_step(SoundSystem* system, int32_t* done);
int chartune_is_quiet(const SoundSystem* system);
// Always completes; undoes what is pending.
int chartune_finish(SoundSystem* system, StepResult* out);

// Holds the SoundEngine lock for the whole call.
int race_music_start(SoundSystem* system, int32_t* done);
int race_music_finish(SoundSystem* system, StepResult* out);
// The names the session map's screens call the hand-over by.
inline int sound_system_session_change_step(SoundSystem* system, int32_t* done) {
  return race_music_start(system, done);
}
inline int sound_system_session_change_finish(SoundSystem* system, StepResult* out) {
  return race_music_finish(system, out);
}

// ---- the start gate ------------------------------------------------------------------------

// What the start gate reads of the replay manager beyond its state word: where playback
// stands, where it ends and whether it plays live. Filled by the gameplay's owner.
struct StartGateReplayView {
  uint32_t position;
  uint32_t end;
  uint8_t live;
};

// Called by the gameplay state step in state 3: 0 idle, done or skipped, else a status (16
// while waiting).
int start_gate_step(GameplayContext* gameplay);
// The resumable end, when the gameplay module closes; gives the sound system borrow back once.
int start_gate_finish(GameplayContext* gameplay, StepResult* out);

// ---- the results screen's music ------------------------------------------------------------

// The closing line record the results commentary keeps for its caller.
struct ResultsClosingLine {
  uint32_t phase;
  int32_t error;
  uint32_t spare[2];
};

// Owned by the results screen, cleared when done (phases 0..10, 81, 91).
struct ResultsSoundRecord {
  RaceSession* race_session;
  ResultsClosingLine closing_line;
  uint32_t phase;
  uint32_t session_borrowed;
  uint32_t commentary_started;
  uint32_t request_started;
  uint32_t quiet;
  uint32_t quiet_copy;
  int32_t error;
  int32_t second_error;
  uint32_t finish_started;
  uint32_t finish_step;
  StepResult result;
};

int results_sound_start(SoundSystem* system, ResultsSoundRecord* record, int32_t* done);
int results_sound_finish(SoundSystem* system, ResultsSoundRecord* record, StepResult* out);
// Gives back the race session's counter and the request borrow.
int results_sound_release(SoundSystem* system, ResultsSoundRecord* record);

// The one entry the results screen reaches them through: handed to the draw context's
// run-on-owner (which calls it directly when already on the owner thread) with a call record.
struct ResultsSoundCall {
  SoundSystem* system;
  ResultsSoundRecord* record;
  int32_t finish;  // 0 start, 1 finish
  int32_t status;
  int32_t done;
  StepResult result;
};
void results_sound_marshalled(void* call);
