// The event-end sound sequence's block of the sound system: which script requester owns the
// sequence, the race session it borrowed, and the phase, kind and latched errors of the
// sequence that answers the course script's end-of-event (20) and follow-up (19) commands.
#pragma once

#include <stdint.h>

#include "audio/game/game_music.h"
#include "audio/game/speech/speech_runtime.h"

struct RaceSession;

enum : int32_t {
  SOUND_EVENT_KIND_NONE = 23,  // no event kind chosen
};

// The random track change of the music that follows the event.
struct SoundRandomChange {
  uint32_t active;
  int32_t song;
  int32_t previous;
  uint32_t draws;
};

// The closing commentary line of the results.
struct SoundClosingLine {
  uint32_t active;  // 0 idle, 1 stopping the handle, 2 asking for the line
  int32_t line;     // the first argument of the running line
  int32_t error;
  SpeechHandle handle;
  int32_t line_b;  // its second argument
  int32_t second_error;
};

struct EventEndBlock {
  RaceSession* race_session;  // borrowed while the sequence holds it
  const void* requester;      // the owning script requester; null when none
  SoundRandomChange random_change;
  SoundClosingLine closing_line;
  SpeechHandle end_handle;
  SpeechHandle announce_handle;
  uint8_t wait;  // the last step stopped quietly
  uint32_t commentary_pending;
  uint32_t phase;
  uint32_t kind;  // 19 or 20
  uint32_t end_error;
  uint32_t end_second_error;
  uint8_t event_end_active;
  uint8_t speech_window;
  int32_t chosen_kind;  // 0..23; 23 none
  int32_t next_kind;
  uint8_t event_end_spoken;
  uint8_t results_music_cued;
  uint8_t event_end_flag;
  MusicRandomChange track_change;  // the random track changes of phases 10 and 22 and 15
};

// Clears the block with no event kind chosen. 22 for null.
int event_end_block_reset(EventEndBlock* block);
