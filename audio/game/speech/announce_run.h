// Serving an announcement payload on the engine thread: the DJ's line about the music, the
// commentary triggers the results commentary turns into lines, the first-time flags that
// let some lines play once per career, the opening announcement of a level, and the music
// change when the player picks the next event.
//
// The announcement's phase, its latched error and its hold of speech live in the speech
// runtime (announce_phase, announce_error, announce_hold), where the update and the held
// play read them.
#pragma once

#include <stdint.h>

#include "audio/game/game_music.h"
#include "audio/game/speech/announce_timers.h"
#include "host/common/results.h"

struct GameplayContext;
struct SoundSystem;

enum : uint32_t {
  ANNOUNCE_FIRST_TIME_KINDS = 23,
  ANNOUNCE_CLASS_A = 0x64923,   // event kinds 0, 1, 5, 8, 11, 14, 17, 18
  ANNOUNCE_CLASS_B = 0x18924C,  // event kinds 2, 3, 6, 9, 12, 15, 19, 20
};

enum : int32_t {
  ANNOUNCE_DJ_CUE = 8421,
  ANNOUNCE_DJ_SPEAKER = 10,
  ANNOUNCE_DJ_EVENT = 0x10020E5,
  ANNOUNCE_OPENING_DELAY_MS = 2,
  ANNOUNCE_CHOICE_MUSIC_DELAY_MS = 10,
  // Commentary triggers the announcements raise.
  ANNOUNCE_TRIGGER_OPENING = 2,
  ANNOUNCE_TRIGGER_EVENT_END = 8,
  ANNOUNCE_TRIGGER_FIRST_TIME = 9,
  ANNOUNCE_TRIGGER_CLASS_A_END = 10,
  ANNOUNCE_TRIGGER_RESULTS = 11,
};

struct AnnounceState {
  AnnouncePayload payload;  // the payload being served
  uint32_t has_payload;
  int32_t mask;             // the language mask of the DJ line
  uint32_t running;         // a callback's run is under way; drains wait for it
  uint8_t speech_failed;    // a speech step of an announcement failed
  uint8_t first_time_event; // the gameplay module's career first-time event of kind 14..16
  uint8_t first_time_loaded;
  uint8_t first_time[ANNOUNCE_FIRST_TIME_KINDS];  // 1 while that kind's line is unheard
  uint32_t opening_mark;    // a previous opening failed after it started
};

struct EventChoiceBlock {
  uint32_t phase;  // 0..6
  uint32_t borrowed;
  int32_t requested_kind;
  MusicRandomChange random_change;
  int32_t choice_error;  // latched
};

// 1 when event kind k is in class A or B.
int announce_class_a(int32_t kind);
int announce_class_b(int32_t kind);

// Serves one payload; *again 1 when it should run once more at the next tick (0 is then
// returned). Otherwise 0 done, or the latched failure.
int announce_run(SoundSystem* system, const AnnouncePayload* payload, int32_t* again);
// The DJ line of the payload, resumable on the announcement; *done 1 once the line was
// played (or skipped), *retry 1 when the caller should come back. A different payload
// while a phase is active: 16.
int announce_speech(SoundSystem* system, const AnnouncePayload* payload, int32_t* done, int32_t* retry);
// The opening announcement as the level sounds begin; *done 1 at its end.
int announce_opening(SoundSystem* system, int32_t* done);
// Fills the first-time flags from the first rider's career word.
int first_time_flags_load(SoundSystem* system, GameplayContext* context);

// The peak select screen's event choice: the same kind as the current event restarts the
// level music with a random track; any kind takes the request borrow and gives it back.
int event_choice_music(SoundSystem* system, int32_t chosen_kind, int32_t* done);
int event_choice_music_end(SoundSystem* system, StepResult* out);
