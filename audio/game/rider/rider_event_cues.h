// The small rider events the sound system turns into a one-shot instrument or an announcer
// line: the script's rider events, the trick feedback's sting, and the announcer's lines
// about the rider (the finish, a state, a pickup, a bonus). The lines carry no voice
// reference: the speech cue gate admits them with the announcer as speaker. Engine thread;
// each starts with the rider sounds' entry gate (22, 1, 16).
#pragma once

#include <stdint.h>

struct Rider;
struct SoundSystem;

enum : int32_t {
  RIDER_EVENT_BANK_SLOT = 0,
  RIDER_EVENT_GAIN_BUS = 9,
  RIDER_LINE_BUS = 10,
  RIDER_ANNOUNCER = 12,
  RIDER_TRICK_INSTRUMENT = 103,
  RIDER_EVENT_CUE = 8499,
  RIDER_STATE_CUE = 8360,
  RIDER_PICKUP_CUE = 8359,
  RIDER_BONUS_CUE = 8517,
  RIDER_VOICE_CUE = 8376,
  RIDER_VOICE_BUS = 4,
  RIDER_LINE_STATE_START = 0,
  RIDER_LINE_STATE_ADMITTED = 1,
  RIDER_LINE_STATE_DONE = 2,
};

// The instrument of event index (116 for any index beyond the table) and whether the event
// needs a rider (indexes 4 and 5 do not).
int32_t rider_event_instrument(int32_t index);
int rider_event_needs_rider(int32_t index);
// The bonus line's parameter of an event-2 value: 2.0 1, 3.0 2, 5.0 4, 10.0 8, else 0 (no line).
int32_t rider_event_bonus_parameter(float value);

// Plays the event's instrument detached on bus 9's gain; index 2 with a value of the table
// then says the bonus line. 129 for a null rider where one is needed; a rider that is not a
// local player plays nothing; 19 without bank slot or sound slot tables.
int game_sound_play_rider_event(SoundSystem* system, Rider* rider, int32_t index, float value);
// Instrument 103 for a local player's trick, then the event line with 1 when b <= 3 and a + b
// is 4..8. 19 without a game module or the slot tables.
int rider_trick_event_sound(SoundSystem* system, Rider* rider, int32_t a, int32_t b);

// The announcer lines. Bus 10 silent, a named focus (1..9) or (where tested) another sound
// rider says nothing and is no failure; 19 without a game module (the state line 120).
int rider_event_line(SoundSystem* system, Rider* rider, int32_t value);
int rider_event_line_state(SoundSystem* system, Rider* rider);
// 22 for a null rider; value 8 for a local player, nothing for any other.
int rider_event_line_local(SoundSystem* system, Rider* rider);
int rider_state_line(SoundSystem* system, Rider* rider, int32_t value);
// The state line as a resumable step over *state (0 start, 1 admitted, 2 finished): 16 while
// the state is not 0; suppressed lines finish at once; a failing admission leaves it at 0, a
// failing request at 1.
int rider_state_line_step(SoundSystem* system, Rider* rider, int32_t value, int32_t* state);
int rider_pickup_line(SoundSystem* system, Rider* rider, int32_t value);
int rider_bonus_line(SoundSystem* system, Rider* rider, int32_t value);
// The rider's own line when its wobble runs high: bus 4, the sound rider for a computer rider,
// voice 0 ready and the rider heard in the speech range; cue 8376 with the rider's voice
// (120 without one) and its speaker mask. 19 without a game module. The player records are
// the caller's and not read here: the sound system's listeners decide who hears the rider.
int rider_voice_line(SoundSystem* system, Rider* rider, const void* player_records);
