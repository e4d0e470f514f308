// Effect groups: four particle effects a course script defines once each and hangs on
// world objects by handle. Every frame a group steps its emitter's fade; every view draws
// one animated-points command per attached object with the emitter moved onto it. The
// groups are saved into and restored from replay snapshots ("effect_groups").
//
// State word: 0 idle, 1 reading a snapshot, 2 read but objects not yet resolved, 3
// resolving; define, attach, detach, update, draw and write answer 16 meanwhile. The first
// failure of an update, a normal draw or a snapshot stage latches and is returned by every
// later call until destroy, discard or a successful shutdown. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/effects/emitter_state.h"
#include "host/common/results.h"
#include "scene/frame/scene_objects.h"

struct DrawContext;
struct GameModule;
struct GameRandom;
struct SnapshotStream;
struct WorldObject;

enum : uint32_t {
  EFFECT_GROUP_COUNT = 4,
  EFFECT_GROUP_CAPACITY_MAX = 65536,  // larger capacities are refused before allocating
  EFFECT_GROUP_BLOCK_WORDS = 57,
  EFFECT_GROUP_DESCRIPTION_WORDS = 54,
  EFFECT_GROUP_STATE_INDEX_MAX = 80,
  EFFECT_GROUP_SORT_LAYER = 7,
  EFFECT_PARAMS_WORDS = 13,
  EFFECT_PARAMS_KINDS = 7,
};

// What the groups' emitters are created and drawn with: the renderer's draw context, the
// world's random generator, and the transform and reference rows of the course lighting.
struct EffectDrawRecord {
  DrawContext* draw_context;
  GameRandom* random;
  float transform[16];
  float reference[4];
};

struct EffectGroupItem {
  uint32_t handle;
  WorldObject* object;  // borrowed for tag 0x80 handles, else null
};

struct EffectGroup {
  uint8_t description[EMITTER_DESCRIPTION_BYTES];
  EmitterState emitter;
  // The emitter's two box corners and its origin as created; a draw adds the object's
  // position to them.
  float offsets[3][4];
  EffectGroupItem* items;
  int32_t capacity;
  int32_t count;
  int32_t error;
};

struct EffectGroups {
  EffectGroup* groups[EFFECT_GROUP_COUNT];
  const SceneObjectTables* world_tables;
  const EffectDrawRecord* draw_record;
  WorldObjectPool* handles;
  int32_t error;
  int32_t open;
  int32_t state;
};

// 22 on nulls or when open.
int effect_groups_init(EffectGroups* groups, const SceneObjectTables* tables, const EffectDrawRecord* draw_record,
                       WorldObjectPool* handles);
int effect_groups_define(EffectGroups* groups, int32_t index, const uint8_t* description, int32_t capacity);
// A group already defined is kept unchanged (0). Capacities outside 0..65536 give 22.
int effect_group_create(EffectGroups* groups, int32_t index, const uint8_t* description, int32_t capacity);
// A full group ignores the call (0).
int effect_group_attach(EffectGroups* groups, int32_t index, uint32_t handle);
// The first item with the handle goes; the last item moves into its place.
int effect_group_detach(EffectGroups* groups, int32_t index, uint32_t handle);
int effect_groups_release_section(EffectGroups* groups, uint32_t section);
int effect_groups_update(EffectGroups* groups, const GameModule* module);
// The draw with the groups' own emitters (failures latch) and the extra-frame draw from
// copies of them (failures are only returned).
int effect_groups_draw(EffectGroups* groups, DrawContext* context);
int effect_groups_draw_extra(EffectGroups* groups, DrawContext* context);
// One animated-points command of an emitter, placed already.
int effect_group_draw(const EmitterState* emitter, const EffectDrawRecord* draw_record, DrawContext* context);
int effect_groups_clear(EffectGroups* groups);
int effect_groups_shutdown(EffectGroups* groups);
int effect_groups_destroy(EffectGroups* groups);
int effect_groups_discard(EffectGroups* groups, StepResult* out);
int effect_groups_snapshot_write(EffectGroups* groups, SnapshotStream* stream);
int effect_groups_snapshot_read(EffectGroups* groups, SnapshotStream* stream);
int effect_groups_snapshot_resolve(EffectGroups* groups);
bool effect_groups_busy(const EffectGroups* groups);

// The script natives: define group block[54] with capacity block[55] from words 0..53;
// attach or detach an object given directly or by handle (-1: the object itself).
int effect_groups_script_define(EffectGroups* groups, const uint32_t* block);
int effect_groups_script_attach(EffectGroups* groups, WorldObject* object, int32_t group, uint32_t handle,
                                uint32_t detach);

// A parameter override of the block builders: value type 2 is a float, others integers.
struct EffectParamOverride {
  int32_t index;
  uint32_t value;
  int32_t type;
};
// The 57-word definition block from the defaults and the overrides (34 for an index above
// 56).
int effect_group_params_build(const EffectParamOverride* overrides, uint32_t count, uint32_t* block);
// The 13-word parameter block of the kind named by code 0, 3, 20, 21, 90, 97 or 106 (22 for
// others); *out_count the kind's parameter count.
int effect_params_build(int32_t code, const EffectParamOverride* overrides, uint32_t count, uint32_t* block,
                        uint32_t* out_count);
