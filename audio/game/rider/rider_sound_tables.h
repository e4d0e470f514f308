// The small per-character lookups every rider sound and speech line shares: the player's
// character and option byte behind a rider, the character whose voice it uses, the speaker
// and subject masks speech requests carry, the place mask, the first listener close enough
// to hear a position, and the five-point volume curves of the rider sounds. Plain functions
// without state, engine thread.
#pragma once

#include <stdint.h>

struct CameraViewSet;
struct GameDataService;
struct GameModule;
struct ProfileState;
struct Rider;
struct SessionState;

enum : int32_t {
  SOUND_CHARACTERS = 10,
  SOUND_MASK_NONE = 4096,  // the subject mask of no table character
  PLACE_MASK_BEYOND = 512,
};

// The character (which 0) or option byte (which 1) of the player record behind the rider's
// selection slot. *out 0 first. 22 null or which above 1, 34 a slot above 5 or a slot map
// entry above 5, 120 without a profile, else the profile read's error (5 when it gave none).
int rider_voice_select(GameDataService* game_data, const SessionState* players, const Rider* rider, uint32_t which,
                       int8_t* out);
// The same over a profile already in hand (120 when it is null).
int rider_voice_select_profile(const ProfileState* profile, const SessionState* players, const Rider* rider,
                               uint32_t which, int8_t* out);
// Option 0: the player's own character; 14, 16 and 21: character 6; any other: character 7.
int32_t rider_voice_character(int32_t character, int32_t option);

// The speaker and subject masks of a character with its option byte: 0 and 4096 for a
// character outside 0..9 (negative ones included) or a non-zero option.
uint32_t character_speech_mask(int32_t character, int32_t option);
uint32_t character_sound_mask(int32_t character, int32_t option);

// The place mask of a speech line; negative places and standings take the out-of-table
// results (512 and 0).
uint32_t speech_place_mask(uint8_t players_byte, uint8_t mode_byte, int32_t event_kind, int32_t place,
                           int32_t standing);
// The rider's place as the race standings keep it (0 the leader); -1 for no rider.
int32_t rider_place_get(const Rider* rider);

// The module's standing word: the place of the event's lead player (competitor 0) in the
// event standings once they are sorted, else -1.
int32_t game_module_standing_word(const GameModule* module);
// The place mask of a speech line about the rider, over what the module keeps of the event:
// its session byte (2 with two local players), the top of its mode stack, the kind of the
// current event, the rider's place and the standing word. *out 0 first. 22 null, 120
// without the module's game data, its event mode or a current event, the section check's
// error, 120 without section 0, 34 for an event index above 22.
int rider_speech_place_mask(GameModule* module, const Rider* rider, uint32_t* out);

// The first listener, in index order, whose squared distance (all four components) to the
// position is below (range x 100)^2; *out -1 first and when none is. 22 null, 16 busy, the
// record's latched error, 34 a count above 2, 120 a counted listener missing.
int sound_listener_pick(const CameraViewSet* listeners, const float position[4], float range, int32_t* out);

// Five breakpoints and their volumes. Below x0 gives y0, at or above x4 y4, inside the first
// segment k with xk <= x < xk+1 the straight line between its ends, also where breakpoints
// from data do not ascend (no empty segment is ever divided by); x in no segment (only
// beside an unordered breakpoint) gives y4. An unordered x (or no curve) gives 0.
struct SoundVolumeCurve {
  float x[5];
  float y[5];
};
float sound_volume_curve(const SoundVolumeCurve* curve, float x);
