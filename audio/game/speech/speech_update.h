// The speech update and the line launch: once a frame each speech voice that can take a
// line lets the speech system prefetch or play; each line played comes back as a launch
// that checks the cue gate, classifies the line by its bank name, queues it on the voice's
// speech channel, and registers it as a speech sound slot under its own parameter frame.
//
// Engine thread, under the SoundEngine lock of the runtime, released around calls into the
// channels and the speech system (the voice's busy mark is raised meanwhile). The update
// and the launch walk are resumable: a failure keeps their place, and a launch error stays
// latched in its voice until the voice is stopped.
#pragma once

#include <stdint.h>

#include "audio/game/speech/speech_runtime.h"

struct SpeechSystem;

enum : int32_t {
  SPEECH_CLASS_PA = 3,
  SPEECH_CLASS_ARCADE = 10,
  SPEECH_POLL_DELAY_MS = 200,
};

enum : uint32_t {
  SPEECH_EVENT_CUE_MASK = 0xFFFF,  // the cue number of an event code; the rest names its table
  SPEECH_LOG_CAP = 32,
  SPEECH_REQUEST_RECORDS = 48,
  SPEECH_LAUNCH_DONE = 10,    // the callback is scheduled
  SPEECH_LAUNCH_NO_ITEM = 11, // the channel gave a negative item id
};

// The words of a line the launch reads: the bank, the offset inside it, the event word.
struct SpeechLine {
  int32_t bank;
  uint32_t offset;
  uint32_t event;
};

// The class of a bank name, by the part after its last backslash: 2 "DJ_" in a race (a
// gameplay context), 11 "DJ_" in the front end, 3 "PA_", 10 "Arcade", else 4.
int32_t speech_bank_class(const char* name, int32_t in_race);
// The archive a bank name's last four characters choose: 1 "_eng", 2 "_frn", 3 "_grm",
// 4 "_spn", else 0 (the speech archive).
uint32_t speech_bank_archive(const char* name);

// The per-frame update. 22 without runtime, 1 off the owner; the announcement's latched
// error once it stands at phase 7 or later; 16 while the announcement holds speech or a
// stop, reset, frame, play or voice stop runs. Failures print the PLAYER_SPEECH_ records.
int speech_update(SpeechRuntime* runtime, SpeechSystem* speech);

// Launches one line; *item_id the queued item or -1. The first form is the speech system's
// play; the second (held 1) also answers the announcement's error and 16 while its hold or
// a frame is set.
int speech_play_line(SpeechRuntime* runtime, const SpeechLine* line, int32_t* item_id);
int speech_play_line_held(SpeechRuntime* runtime, const SpeechLine* line, int32_t* item_id);

// The first launch error latched by voice 0 or 1 (*flag always cleared); 5 when lost.
int speech_launch_error(SpeechRuntime* runtime, int32_t* flag, int32_t* error);

// Clears the speech system's pending lines once no voice launches; *done 1 then.
int speech_selection_clear(SpeechRuntime* runtime, SpeechSystem* speech, int32_t* done);
// Resumable reset when gameplay sound ends; *done 1 once it finished.
int speech_reset(SpeechRuntime* runtime, SpeechSystem* speech, int32_t* done);

// Plays the speech system's prefetched lines on voice 0 now; *played 1 when it played. The
// held form (the announcement) takes the announcement hold; the triggered form (the
// results commentary) needs an active commentary block (1 otherwise) and runs inside a frame.
int speech_play_now(SpeechRuntime* runtime, SpeechSystem* speech, int32_t* played);
int speech_play_held(SpeechRuntime* runtime, SpeechSystem* speech, int32_t* played);
int speech_play_triggered(SpeechRuntime* runtime, SpeechSystem* speech, int32_t* played);
