// What the sound system keeps for the rider motion sounds and grunts: the last take-off and
// landing voices, the surface every rider in the rail mode shares, the once-per-jump bytes,
// the grunt bank error and round robin, the loop curves' smoothing values and the tuning the
// sounds read.
#pragma once

#include <stdint.h>

#include "audio/game/rider/board_curves.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/rider/rider_sound_tables.h"

enum : uint32_t { RIDER_SOUND_PLAYERS = 6 };

// The sound values of the game module's tuning.
struct RiderSoundTuning {
  float sound_range;     // listener range of the motion sounds (x 100 world units)
  float remote_sound_range;  // the distance of another rider's character loop
  float speech_range;    // listener range of the reaction lines
  float big_air_time;    // seconds of air before the big-air line
  SoundVolumeCurve grunt_volume;  // by the length of the rider's velocity
  float grunt_distance_local;
  float grunt_distance_other;
  float contact_range;            // listener range of a bump between riders (x 100 world units)
  SoundVolumeCurve contact_volume;  // a bump's volume by the length of the riders' velocity sum
  float board[BOARD_TUNING_VALUES];
};

struct RiderSoundBlock {
  int32_t takeoff_voice;  // -1 none
  int32_t landing_voice;  // -1 none
  int32_t mode4_surface;
  uint8_t player_sound_enabled[RIDER_SOUND_PLAYERS];
  int32_t grunt_bank_error;  // latched until the world unload clears it
  int32_t grunt_counter;     // 0..5
  float smoothing[2][BOARD_CURVE_PLAYERS];
  int32_t race_music_counter;  // the race music's fade counter, restarted by the ramp reset
  uint8_t leaf_request[2];     // the sound world's pending request of each local player
  // The loop hooks: the restart block, and per player slot the recorded motion mode and the
  // last loop class of each curve variant (-1 none yet).
  LoopRestartBlock restart;
  uint8_t hook_dropped;  // the restart finish took its hook off the sound host's pending one
  int32_t recorded_mode[BOARD_CURVE_PLAYERS];
  int32_t last_class[2][BOARD_CURVE_PLAYERS];
  RiderSoundTuning tuning;
  uint8_t ready;  // set by rider_sound_block_init
};

// The starting values: no voices, the default tuning.
void rider_sound_block_init(RiderSoundBlock* block);
