// The two race resources of the rider effect updates: the surface effect tuning table (a
// built-in template, the game module's copy and each gameplay's own clone) and the
// collision query user record bound to the race's world holder. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/body/rider_probes.h"
#include "game/world/collision/terrain_sample_cache.h"

struct WorldHolder;

enum : uint32_t {
  SURFACE_EFFECT_KINDS = 19,
  SURFACE_EFFECT_RECORD_BYTES = 176,
  SURFACE_EFFECT_TABLE_BYTES = SURFACE_EFFECT_KINDS * SURFACE_EFFECT_RECORD_BYTES,
};

// One surface kind's record: the spray reads it whole, the wake its three words at 72, the
// sparks their two switches at 136 and 140.
struct SurfaceEffectTuning {
  uint8_t spray_head[72];
  float wake_amount;
  float wake_factor;
  uint32_t wake_spray;
  uint8_t spray_middle[52];
  uint32_t sparks;
  uint32_t mode4_sparks;
  uint8_t spray_tail[32];
};
static_assert(sizeof(SurfaceEffectTuning) == SURFACE_EFFECT_RECORD_BYTES, "a record is 176 bytes");

extern const SurfaceEffectTuning kSurfaceEffectTemplate[SURFACE_EFFECT_KINDS];

// The template into the game module's table: 0; 22 for null or a table under 3344 bytes.
int surface_effect_tuning_template_copy(void* table, uint32_t size);
// A copy of the module's table into an empty slot: 22 null, 16 occupied, 12 no memory.
int surface_effect_tuning_clone(void** slot, const void* module_table);
// Frees the copy in the slot and clears it (an empty slot: nothing).
void surface_effect_tuning_free(void** slot);
// The record of a surface kind: 22 for null, 34 above 18.
int surface_effect_tuning_record(const void* table, int32_t kind, const SurfaceEffectTuning** out);

// The gameplay's collision query user is its player-world record: the holder it counts in
// (the holder's player counter) and its query workspace, the terrain sample cache.
typedef PlayerWorld WorldHolderUser;
static_assert(sizeof(WorldHolderUser) == 32, "the user record");

// 22 for a bound record or a holder that is missing, not open or closing; 132 at a full
// user count; else the user counted, the holder stored and the workspace made (its 22 or
// 12, with the count dropped again and the record left unbound).
int world_holder_user_bind(WorldHolderUser* user, WorldHolder* holder);
// Frees the workspace, drops the count and clears the link: 0, also for an unbound record;
// 22 for null or a holder whose count is already 0 (the record is cleared all the same).
int world_holder_user_unbind(WorldHolderUser* user);
