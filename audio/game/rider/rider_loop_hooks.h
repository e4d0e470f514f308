// The per-update hooks of a rider's looping board and character sounds: each sound slot
// started with one calls it on every update with the sound system; it sets the slot's
// volume and pitch from the rider's motion through the board curves and, when the rider's
// surface class changes, restarts the character loop with the class's instrument through
// the sound system's one loop restart block. A hook's address is also the owner key its
// slots are stopped by. Hooks run under the SoundEngine lock and allocate nothing.
//
// A hook returns the status in the low 32 bits and bit 32 when it is settled for this call.
#pragma once

#include <stdint.h>

#include "audio/engine/bank/sound_params.h"
#include "audio/game/sound_request.h"
#include "host/common/results.h"

struct Rider;
struct RiderVoiceRef;
struct SoundSlot;
struct SoundSystem;

// What the hooks read of a rider's motion.
struct RiderLoopMotion {
  int32_t mode;          // motion mode 0..5
  float speed_fraction;  // 0..1
  float pitch_input;
  float load_a;
  float load_b;
  float ground_gap;  // 0 or more: on the ground
  int32_t player_slot;
};

// The rider code's side: the motion values of a rider. Unbuilt: 129.
struct RiderLoopOps {
  void* context;
  int (*motion)(void* context, Rider* rider, RiderLoopMotion* out);
};
const RiderLoopOps* rider_loop_ops_unbuilt(void);
const RiderLoopOps* rider_loop_ops_install(const RiderLoopOps* ops);  // null: unbuilt
const RiderLoopOps* rider_loop_ops(void);

enum : uint32_t {
  LOOP_RESTART_FREE = 0,
  LOOP_RESTART_STOP = 1,
  LOOP_RESTART_START = 2,
  LOOP_RESTART_APPLY = 3,
  LOOP_RESTART_APPLIED = 4,
};

struct LoopRestartBlock {
  SoundFrameFn hook;
  SoundSlot* slot;
  Rider* rider;
  RiderVoiceRef* voice_ref;  // one reference held
  SoundRequest request;
  uint32_t state;
  uint32_t borrowed;  // a request borrow of the sound system is held
  uint32_t finishing;
  StepResult result;
  int32_t error;  // latched
  int32_t loop_class;
  int32_t held_pitch;
};

uint64_t board_base_hook(void* system, SoundSlot* slot, float seconds);
uint64_t character_local_hook(void* system, SoundSlot* slot, float seconds);
uint64_t character_other_hook(void* system, SoundSlot* slot, float seconds);
uint64_t character_three_hook(void* system, SoundSlot* slot, float seconds);

// The hooks' common tail: the slot's volume, then its pitch (0..0x3FFF; within 255 of the
// last one nothing is sent), and the block's release after a restart.
uint64_t loop_sound_apply(SoundSystem* system, SoundSlot* slot, int32_t volume, int32_t pitch);
// Drops the voice reference, returns the borrow, clears the block.
int loop_restart_release(SoundSystem* system);
// Resumable end of the block; done at once when it is free or another rider's (rider not
// null). 16 while the sound host stops.
int loop_restart_finish(SoundSystem* system, Rider* rider, StepResult* out);
