// Bringing gameplay speech and announcements to rest before gameplay sound stops: the drain
// that stops the event end's and the announcement's speech, plays or fails a waiting
// announcement, gives every borrow back and reports the latched errors once; the stop that
// first cancels the music cues' and announcements' timers; the speech shutdown that a launch
// failure calls for; and the announcer's one-line greeting.
//
// Engine thread. The drain and the stop answer 16 while an announcement callback runs.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct SoundSystem;

enum : int32_t {
  GREETING_CUE = 8384,
  GREETING_SPEAKER = 11,
  GREETING_EVENT = 0x10020C0,
  SPEECH_WINDOW_MS = 30000,
  SPEECH_WINDOW_SPEAKER = 10,
};

struct SoundTimerEntry;
struct SoundTimerResult;

struct SoundDrainState {
  uint32_t drain_phase;  // 0..6
  StepResult drain_result;
  uint32_t stop_phase;  // 0..5
  StepResult stop_result;
  int32_t stop_error;
  uint32_t shutdown_phase;    // 0..7; 7 once done
  uint32_t shutdown_started;  // set on its first step and kept: speech stays off
  uint32_t stopped_with_error;
};

// Gives back the event end's race session (its sound borrow count, 22 at 0) and the request
// borrow taken with it; nothing to do without one.
int race_session_borrow_return(SoundSystem* system);
// The first latched error of the choice, the event end, the announcements and the music.
int game_sound_error_get(SoundSystem* system, int32_t* error);
// The drain; *out done once it finished (its clean word: stopped quietly, no error).
int game_sound_quiesce_step(SoundSystem* system, StepResult* out);
// The drain for a requester: done at once unless it owns the event end.
int game_sound_quiesce(SoundSystem* system, const void* requester, StepResult* out);
// The gameplay stop's speech side: timers, the speech shutdown on a launch error, the drain.
int game_sound_stop_step(SoundSystem* system, StepResult* out);
// Switches speech off for the rest of the sound system's life.
int speech_shutdown_step(SoundSystem* system, StepResult* out);
// The script's 30-second speech window: opened under the engine lock, closed by its timer;
// *opened 1 when a timer entry was free. 16 while the system is not usable.
int script_speech_window_open(SoundSystem* system, int32_t* opened);
// 1 while the window is open and the results announcer (speaker 10) speaks on voice 0.
int script_speech_window_speaking(SoundSystem* system, int32_t* speaking);
void speech_window_timer(SoundTimerResult* result, void* system, SoundTimerEntry* entry);
// The announcer's greeting before an event; *done 1 whether or not it spoke.
int game_sound_announce(SoundSystem* system, int32_t* done);
