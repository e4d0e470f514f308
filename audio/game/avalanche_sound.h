// The sound system's side of the avalanche rumble: the avalanche borrow, the checks before
// an acquire and a release, the rider the rumble is heard by, the looping rumble sound with
// its parameter frame and slot, its volume and its stop. The avalanche code reaches these
// through its neighbour table; the sound it names is the module's AudioServices record,
// whose current sound system embeds the rumble. Engine thread.
#pragma once

#include <stdint.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_play.h"
#include "game/world/types/avalanche_types.h"

struct AudioServices;
struct AvalancheNeighbourOps;
struct SoundSystem;

// The rumble's instrument: kind 1 plays instrument index of bank slot bank_slot; any other
// kind plays nothing (no voice, not a failure).
struct SoundRumbleInstrument {
  int32_t kind;
  int32_t index;
  int32_t bank_slot;
};

enum : uint32_t { SOUND_RUMBLE_BUS = 7 };  // the world sounds' bus

// What the sound system keeps beside the rumble record: the instances its instrument
// started, the owned-slot stop's cursor and phase, and the instrument.
struct SoundRumbleBlock {
  AvalancheRumble rumble;
  SoundInstanceList instances;
  SoundOwnedStopCursor cursor;
  uint32_t stop_phase;  // 0 by id, 1 the rumble's own slots, 2 its instances
  SoundRumbleInstrument instrument;
};

// The rumble slot's per-update callback (the avalanche's update, the rumble as its
// argument); its address is the key the stop finds the rumble's slots by.
uint64_t avalanche_rumble_hook(void* rumble, SoundSlot* slot, float seconds);

// The entries, for the neighbour table (context unused). The sound is an AudioServices.
int avalanche_sound_borrow(void* context, void* sound);
int avalanche_sound_return(void* context, void* sound);
int avalanche_rumble_sound_check(void* context, void* sound, int acquire);
AvalancheRumble* avalanche_sound_rumble(void* context, void* sound);
int avalanche_rumble_rider(void* context, AvalancheRumble* rumble, int pick, float position[4], float origin[4]);
int avalanche_rumble_play(void* context, AvalancheRumble* rumble, int32_t volume, int32_t* sound_id);
int avalanche_rumble_volume_set(void* context, void* slot, int32_t volume);
int avalanche_rumble_stop(void* context, AvalancheRumble* rumble, int32_t sound_id, int* done);

// Fills the nine sound entries of the table.
void avalanche_sound_fill(AvalancheNeighbourOps* ops);
