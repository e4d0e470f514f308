// The avalanche natives: 93 registers up to eight members of a group, 94 starts a group,
// 96 gives the first member over an object its particle trail. They reach the avalanche
// system through the instance's game module and resolve world handles in the instance's
// object tables.
#include <string.h>

#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/game_module.h"
#include "game/world/world_holder.h"
#include "script/natives/script_natives.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"

namespace {

// The two slot counts size the word arrays, so the highest key a call may use is one less: 48 for
// registering and 55 for particles. NO_HANDLE is the default that marks a member or target the
// script left out.
enum : uint32_t {
  REGISTER_SLOTS = 49,
  PARTICLE_SLOTS = 56,
  PARTICLE_TARGET = 54,
  NO_HANDLE = 0xFFFFFFFFu,
};

// Copies the bit pattern, so float defaults can share one uint32_t array with integers and
// handles; F(1.0f) is 0x3F800000. as_float is the way back.
uint32_t F(float f) {
  uint32_t w;
  memcpy(&w, &f, sizeof w);
  return w;
}
float as_float(uint32_t w) {
  float f;
  memcpy(&f, &w, sizeof f);
  return f;
}

// Common guard of the register and particle natives. Null args pass only with a count of zero, and
// *out stays null on each failing path.
int system_of(ScriptInstance* in, const ScriptNativeArg* args, uint32_t count, AvalancheSystem** out) {
  *out = nullptr;
  if (!in || (!args && count)) return 22;
  if (!in->owner || !in->owner->world || !in->owner->game_module) return 120;
  const ScriptInstanceNeighbourOps* n = script_instance_neighbours();
  ScriptObjectTableView view = {};
  // The view is dropped: this only proves that the world answers for table 0xFF before work
  // starts. Handles are looked up later, in the table their own low byte selects.
  if (n->world_table(n->context, in->owner->world, 0xFFu, &view) != 0 || !view.slots) return 120;
  *out = (AvalancheSystem*)(void*)((GameModule*)in->owner->game_module)->avalanche;
  return 0;
}

}  // namespace

// Key 0 is the group, keys 1..8 the member handles, and each further bank of eight holds one value
// per member. Member 3 is therefore described by keys 3, 11, 19, 27, 35 and 43.
int script_native_avalanche_register(ScriptInstance* in, const ScriptNativeArg* args, uint32_t count) {
  AvalancheSystem* s = nullptr;
  int rc = system_of(in, args, count, &s);
  if (rc != 0) return rc;
  uint32_t w[REGISTER_SLOTS];
  w[0] = 0;
  for (uint32_t k = 1; k <= 8; ++k) {
    w[k] = NO_HANDLE;
    w[8 + k] = 0;
    w[16 + k] = F(10.0f);
    w[24 + k] = F(0.0f);
    w[32 + k] = F(3.0f);
    w[40 + k] = F(1.0f);
  }
  // Sets bits 17..48, the four float banks; an integer passed under one of those keys is
  // converted, while the group, the handles and keys 9..16 keep their raw words.
  const uint64_t floats = ((1ull << REGISTER_SLOTS) - 1) & ~((1ull << 17) - 1);
  rc = script_native_params(args, count, w, REGISTER_SLOTS - 1, floats);
  if (rc != 0) return rc;
  // Gaps are allowed: an omitted member is skipped and the later ones are still added.
  for (uint32_t k = 1; k <= 8; ++k) {
    if (w[k] == NO_HANDLE) continue;
    WorldObject* object = script_world_object_get(in->owner->world, w[k]);
    // Stops at the first handle that names nothing. Members added in earlier rounds stay in the
    // group, as nothing here takes them back.
    if (!object) return 120;
    // The integer bank at keys 9..16 goes last in this call although its keys come first, so keep
    // the order in mind when touching either side.
    rc = avalanche_member_add(s, (int32_t)w[0], object, as_float(w[16 + k]), as_float(w[24 + k]),
                              as_float(w[32 + k]), as_float(w[40 + k]), (int32_t)w[8 + k]);
    if (rc != 0) return rc;
  }
  return 0;
}

// Makes its own owner checks instead of calling system_of, so it does not ask for the world's
// object table.
int script_native_avalanche_trigger(ScriptInstance* in, const ScriptNativeArg* args, uint32_t count) {
  if (!in || (!args && count)) return 22;
  if (!in->owner || !in->owner->world || !in->owner->game_module) return 120;
  GameModule* g = (GameModule*)in->owner->game_module;
  AvalancheSystem* s = (AvalancheSystem*)(void*)g->avalanche;
  // Key 1 is accepted but its word is not used; w[0] is the group to start, 0 by default.
  uint32_t w[2] = {0, 0};
  int rc = script_native_params(args, count, w, 1, 0);
  if (rc != 0) return rc;
  // A course without avalanche data registers members but never runs them.
  if (s->no_data) return 0;
  // Settings, sound and rumble are each optional. A missing holder, link or sound system becomes a
  // null argument rather than an error.
  WorldHolder* holder = world_holder_of_record(g->world_holder);
  void* settings = holder ? holder->render_settings : nullptr;
  AudioServices* sound = g->links ? g->links->sound_system : nullptr;
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  AvalancheRumble* rumble = sound ? n->sound_rumble(n->context, sound) : nullptr;
  // Receives the slot of the run and is then dropped; the script sees just the return code.
  uint32_t slot = AVALANCHE_NO_SLOT;
  return avalanche_run_start(s, (int32_t)w[0], g->gameplay_context, settings, sound, rumble, &slot);
}

int script_native_avalanche_particles(ScriptInstance* in, const ScriptNativeArg* args, uint32_t count) {
  AvalancheSystem* s = nullptr;
  int rc = system_of(in, args, count, &s);
  if (rc != 0) return rc;
  // Tested before the arguments are read, so while one of these is set the call returns 16 and no
  // member's particle block changes.
  if (s->restore_busy || s->retiring || s->active_request) return 16;
  uint32_t w[PARTICLE_SLOTS];
  // Float zero and integer zero have the same bits, so this clears the whole block; the split only
  // records which keys are floats. The lines below then set the defaults that are not zero.
  for (uint32_t k = 0; k < PARTICLE_SLOTS; ++k) w[k] = k >= 2 && k <= 48 ? F(0.0f) : 0;
  w[0] = 1;
  w[2] = F(-1.0f);
  w[3] = F(1.0f);
  w[4] = F(4.0f);
  w[33] = F(1.0f);
  for (uint32_t k = 37; k <= 41; ++k) w[k] = F(1.0f);
  w[45] = F(1.0f);
  w[49] = 16;
  w[51] = F(0.0f);
  w[52] = 1;
  w[53] = F(20.0f);
  w[PARTICLE_TARGET] = NO_HANDLE;
  if (count == 0) return 0;
  // Bits 2..48 plus 51 and 53. Key 54 has to stay out of the mask, because converting the target
  // handle to a float would change its bits.
  const uint64_t floats = (((1ull << 49) - 1) & ~3ull) | 1ull << 51 | 1ull << 53;
  rc = script_native_params(args, count, w, PARTICLE_SLOTS - 1, floats);
  if (rc != 0) return rc;
  if (w[PARTICLE_TARGET] == NO_HANDLE) return 0;
  // A handle that names nothing matches no member.
  const WorldObject* object = script_world_object_get(in->owner->world, w[PARTICLE_TARGET]);
  if (!object) return 0;
  // The first member with this object, in list order, ends the search, so an object registered in
  // two groups is served in the first one.
  for (AvalancheGroup* g = s->groups; g; g = g->next) {
    for (AvalancheMember* m = g->members; m; m = m->next) {
      if (m->object != object) continue;
      // A persistent member keeps the block it has, and the call still returns 0 without looking
      // further.
      if (!m->persistent) {
        // The length comes from the destination, so particle_params must not grow past the 56
        // words (224 bytes) of w.
        memcpy(m->particle_params, w, sizeof m->particle_params);
        m->has_particles = 1;
      }
      return 0;
    }
  }
  return 0;
}

// The context argument is unused. A number other than 93, 94 or 96 returns 129, the code the
// unbuilt natives' neighbours also give.
int script_native_avalanche_call(void*, ScriptInstance* in, uint32_t native, const ScriptNativeArg* args,
                                 uint32_t count) {
  switch (native) {
    case 93:
      return script_native_avalanche_register(in, args, count);
    case 94:
      return script_native_avalanche_trigger(in, args, count);
    case 96:
      return script_native_avalanche_particles(in, args, count);
    default:
      return 129;
  }
}
