// The race intro: when the start gate opens, the level music the countdown left paused
// resumes, the gate cues sound, the announcer's opening line (or the intro speech, or the
// track's announcement) is asked for and the music gets its race cue. One requester (the
// start gate's block) at a time; its end undoes what is pending.
//
// Engine thread only. Codes as race_sounds.h.
#pragma once

#include <stdint.h>

#include "audio/game/speech/speech_runtime.h"
#include "host/common/results.h"

struct GameModule;
struct MusicPlayer;
struct SoundSystem;

enum : uint32_t {
  INTRO_OPENING_EVENT = 0x010020C3u,
  INTRO_OPENING_CUE = 8387,
  INTRO_OPENING_SPEAKER = 11,
  INTRO_SPEECH_EVENT = 0x010020E5u,
  INTRO_SPEECH_CUE = 8421,
  INTRO_SPEECH_SPEAKER = 10,
  INTRO_RACE_CUE = 37,
  INTRO_HOLD_DEADLINE_TICKS = 50,
  INTRO_COURSE_MASKS = 17,
};

// Phases 0 idle, 1..12, 90, 91, 101.
struct RaceIntroBlock {
  int32_t phase;
  uint32_t finish_phase;
  uint32_t quiet;
  uint32_t held_cue_started;  // a gate cue left the start cue pending
  int32_t error;
  int32_t second_error;
  const void* requester;
  MusicPlayer* borrowed_player;
  StepResult result;
  uint32_t event_kind;  // kept after the end: the event's first word
};

struct IntroSpeechBlock {
  int32_t phase;  // 0..8
  int32_t finish_phase;
  int32_t quiet;
  int32_t error;
  int32_t second_error;
  uint32_t language_bit;
  SpeechHandle speech_handle;
  StepResult result;
};

// 1 for bit 24 of the options' first flags word, else 1 << bits 22..23.
uint32_t intro_language_bit(uint32_t flags);
// The course selection mask of a per-course music value: 0 outside 0..16.
uint32_t intro_course_mask(int32_t value);

int race_intro_play(SoundSystem* system, const void* requester, int32_t* is_current, StepResult* status);
int race_intro_finish(SoundSystem* system, const void* requester, StepResult* out);
int race_intro_finish_own(SoundSystem* system, StepResult* out);
int race_intro_release_player(SoundSystem* system, int32_t* status);
int intro_speech_play(SoundSystem* system, int32_t* done);
int intro_speech_finish(SoundSystem* system, StepResult* out);
int intro_opening_line(SoundSystem* system, GameModule* module);
int intro_track_announce_wanted(SoundSystem* system, GameModule* module, int32_t* flag);

// The speech pass that plays the prefetched lines now. The speech update that launches
// lines is not here yet: a queued request waits for its next pass, so this answers 0.
int intro_speech_play_now(SoundSystem* system);
