// The event-end sound sequence: the course script's end-of-event command (kind 20) stops the
// race loops, picks the music that follows the event and starts the closing commentary; its
// follow-up (kind 19) sends the results cue or schedules the announcements that come after.
// One script requester owns the sequence from its start to its end; it polls until done.
//
// Engine thread. Steps that touch the speech triggers and the event-end words hold the
// SoundEngine lock. Errors are latched in the EventEnd block until the drain clears them.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct SoundClosingLine;
struct SoundSystem;
struct SpeechHandle;

enum : uint32_t {
  EVENT_END_KIND_FOLLOW_UP = 19,
  EVENT_END_KIND_END = 20,
};

enum : int32_t {
  EVENT_END_MUSIC_DELAY_MS = 10,
  EVENT_END_FADE_MS = 2000,
  EVENT_END_CUE_FOLLOW_UP = 19,
  EVENT_END_CUE_RESULTS = 30,
  EVENT_END_TRIGGER_CLOSING = 4,
  EVENT_END_TRIGGER_FOLLOW_UP = 2,
  CLOSING_LINE_CUE = 8421,
  CLOSING_LINE_SPEAKER = 10,
  CLOSING_LINE_EVENT = 0x10020E5,
};

// The script command. *is_requester 1 when the requester owned the sequence in this call;
// *out {done, first error, second error, quiet}: quiet (clean) when not done, waiting, and
// nothing latched. 22 missing arguments, 1 off the engine thread, 16 not usable, another
// owner, a drain or stop or the event choice running, or an owner that changed its kind or
// race session; 129 a kind other than 19 and 20; a latched error; 120 missing module,
// gameplay, game data or riders; 132 a full race session borrow count.
int event_end_sound(SoundSystem* system, const void* requester, uint32_t kind, int32_t* is_requester,
                    StepResult* out);

// Sends a music cue once: *accepted 1 when the player took it (it becomes the last cue), it
// was the last cue already, no music plays, or there is no player (the cue is then recorded).
// 0 with *accepted 0 when the player did not take it; else the player's error (5 without).
int music_cue_send_tracked(SoundSystem* system, int32_t cue, int32_t* accepted);

// A bound-only stop of a handle of the sequence; its errors latched in the block.
int event_end_speech_stop(SoundSystem* system, SpeechHandle* handle, int32_t* done, int32_t* quiet);

// The sequence's music request, owned by the block: with_start the theme (kind 4, cue 12,
// variant 1..3), else the themed request (kind 3 for variant 4, kind 5 for 1..3, with cue).
int event_end_music_request(SoundSystem* system, uint32_t variant, int32_t cue, int32_t with_start, int32_t* done);

// The results announcer's closing line (a, b), resumable on its record: the record's handle
// stopped, then the line asked for under the lock. *out done once asked (or skipped while a
// replay plays or the announcer bus is silent); clean while its stop waits quietly.
int results_closing_line(SoundSystem* system, SoundClosingLine* line, int32_t a, int32_t b, StepResult* out);
// Stops the closing line's speech; the record cleared once done.
int results_closing_line_stop(SoundSystem* system, SoundClosingLine* line, StepResult* out);

// The gameplay state entry's end-of-event cue: the follow-up command under the entry's own
// identity. *cue_set 1 while the sequence has an owner: when not started, another's, and
// nothing is stepped. Done at once while a replay plays.
int event_end_cue_step(SoundSystem* system, uint32_t started, int32_t* cue_set, int32_t* done);
// The identity the cue step owns the sequence under.
const void* event_end_cue_requester(void);
