// Effects fixed to bones of a rider's or frontend character's model: an emitter set bound
// to the owner's current model resolves 26 named bones, and each step pushes one emission
// point per emitter, gated by the owner's speed, a chance and noise. Frontend characters
// keep their emitters in line with their outfit through an attached-emitter list. The
// emitters, their rings and the set's creation belong to scene drawing above this folder,
// reached through a table whose unbuilt entries answer 129. Engine thread only (the model
// handle's count is atomic). Calling style: 1 done, 0 failure or refusal.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/render_state.h"
#include "gfx/effects/emitter_definitions.h"
#include "gfx/effects/particle_emitter.h"

struct GameRandom;
struct ModelHandle;
struct ModelInstance;

enum : uint32_t {
  EMITTER_BONES = 26,
  EMITTER_BODY_BONES = 22,  // ids below are in the body part, the rest in the board part
  EMITTER_SET_SLOTS = 10,
  ATTACHED_EMITTER_SLOTS = 15,
  EMITTER_BODY_PART_KIND = 0,
  EMITTER_BOARD_PART_KIND = 1,
  OUTFIT_CHARACTERS = 10,
  OUTFIT_NONE = 0xFF,
  OUTFIT_ITEM_EFFECTS = 0x10,  // in the third byte of an item record
  OUTFIT_NODE_FLAG = 0x20,
  OUTFIT_PAIRED_EFFECTS = 50,  // effect ids from here name two definitions
};

// The model node name of a bone id, null above 25.
const char* emitter_bone_name(uint32_t bone);

// ---- Owners, as the effects read them ----

struct EffectCharacterNode {
  uint32_t flags;
  uint8_t outfit;  // on the node with OUTFIT_NODE_FLAG
};

struct EffectCharacter {
  int32_t character_index;  // 0..9
  const EffectCharacterNode* nodes;
  uint32_t node_count;
  float transform[16];
  float placement[4];
  RenderStateRecord draw_state;
  GameRandom* random;
  ModelInstance* model_instance;
  ModelHandle* model_handle;
  int32_t layer;  // negative: none
  uint8_t effects_visible;
};

struct EffectRider {
  float velocity[4];
  float ground_normal[4];
  ModelInstance* model_instance;
  ModelHandle* model_handle;
  uint8_t sprite_mode;
  uint8_t effects_visible;
};

struct EmitterVisibility {
  uint8_t sprite_mode;
  uint8_t show_effects;
};

// One owner's emitters: the character or the rider is set, not both. Scene drawing owns
// the set's release; bone work is refused once a release has begun.
struct ParticleEmitterSet {
  const ParticleEmitterOps* ops;  // the set table: release only
  EmitterDefinitionLibrary* library;  // one user reference held
  uint8_t release_phase;   // 0 reference held, 1 library close pending, 2 reference dropped
  uint8_t release_cursor;  // next emitter slot to release
  uint8_t releasing;       // guards against a nested release
  ModelHandle* model;      // counted
  ParticleEmitter* emitters[EMITTER_SET_SLOTS];
  EmitterVisibility* visibility;  // the draw options; bone updates are refused while present
  void* scene;                    // the frontend character scene of a scene set
  void* owner_rider;              // the rider of a rider set
  int32_t bones[EMITTER_BONES];   // -1: not in the model
  uint8_t bones_resolved;
  uint8_t random_used;
  ModelInstance* pending_character;
  ModelInstance* pending_rider;
  EffectCharacter* character;
  EffectRider* rider;
  // Set while the owner's skid puff is held back; the set's frame advance clears it.
  uint8_t skip;
};

// ---- Scene drawing's emitter operations ----

struct EmitterSceneOps {
  // One point at the front of the ring; velocity null keeps the previous one. 1, 0.
  int (*emit)(ParticleEmitter* emitter, const float position[4], const float velocity[4], uint8_t visible,
              float time_step);
  // A new emitter of live definition `definition` in the first free slot of the set, its
  // ring filled with the start point; *out -1 when the ten slots are taken. 1, 0.
  int (*spawn)(ParticleEmitterSet* set, int32_t definition, int32_t bone, const float transform[16],
               const float start[4], const RenderStateRecord* draw_state, GameRandom* random, int32_t* out);
  // Releases the emitter of a set slot, emptying the slot when done. 1 done, 0 not yet.
  int (*release)(ParticleEmitterSet* set, int32_t slot);
};
const EmitterSceneOps* particle_emitter_ops_unbuilt(void);
// Null restores the unbuilt table; returns the one before.
const EmitterSceneOps* particle_emitter_ops_install(const EmitterSceneOps* ops);
const EmitterSceneOps* particle_emitter_ops(void);

// ---- Model switch and binding ----

// Detach: the set drops its model and waits for the owner's new instance; attach: the
// set holds the owner's new handle once its instance is the one waited for.
int emitter_set_detach_character_model(ParticleEmitterSet* set, EffectCharacter* character);
int emitter_set_attach_character_model(ParticleEmitterSet* set);
int emitter_set_detach_rider_model(ParticleEmitterSet* set);
int emitter_set_attach_rider_model(ParticleEmitterSet* set);

// The node index of every bone in the model's body part (kind 0) and board part (kind 1),
// offset by the part's first node; -1 for a name the part lacks.
int emitter_set_bind_bones(ParticleEmitterSet* set);

// One emission point per emitter of the set, from the bone's pose, the owner's motion
// vector and a direction. Stops at the first failing emitter.
int emitter_set_update(ParticleEmitterSet* set, const void* owner, NoiseTable* noise, const float motion[4],
                       const float direction[4]);
// Riders move by their velocity along their ground normal; characters by their
// placement vector towards (0, 0, 1, 1).
int emitter_set_update_rider(ParticleEmitterSet* set, const EffectRider* rider, NoiseTable* noise);
int emitter_set_update_character(ParticleEmitterSet* set, const EffectCharacter* character, NoiseTable* noise);

// Every emitter of the set as an effect item: sprites for characters and where the owner
// asks for them, on layer 7 or the character's layer + 1 (23 without one). Failures latch.
void effect_set_draw(ParticleEmitterSet* set, DrawContext* context, DrawCommandList* list,
                     const uint32_t* blend_table, uint32_t blend_count);

// ---- Outfit effects of frontend characters ----

struct OutfitEffectEntry {
  uint16_t item;
  uint8_t effect;  // OUTFIT_NONE: none
  uint8_t bones[2];  // OUTFIT_NONE: none
  uint8_t spare;
};
static_assert(sizeof(OutfitEffectEntry) == 6, "outfit effect entries are 6 bytes");

struct OutfitEffectList {
  const OutfitEffectEntry* entries;
  uint32_t count;
};

// One (outfit, character) pair's item remap and item records.
struct OutfitItemTable {
  const uint16_t* remap;
  uint32_t remap_count;
  const uint8_t (*items)[4];
  uint32_t item_count;
};

struct OutfitEffectData {
  const OutfitEffectList* characters;  // per character
  uint32_t character_count;
  const OutfitItemTable* pairs;  // outfit x 10 + character
  uint32_t pair_count;
  uint32_t outfit_count;
};

struct AttachedEmitterList;
struct AttachedEmitterListOps {
  int (*destroy)(AttachedEmitterList** slot);
};

struct AttachedEmitterSlot {
  int32_t emitter;  // set slot, -1: none
  int32_t bone;
  int32_t definition;
};

struct AttachedEmitterList {
  const AttachedEmitterListOps* ops;
  EffectCharacter* character;
  ParticleEmitterSet* set;
  uint8_t dirty;
  uint8_t release_cursor;
  AttachedEmitterSlot slots[ATTACHED_EMITTER_SLOTS];
};

// A dirty list with every slot empty into the empty *slot.
int attached_emitter_list_create(AttachedEmitterList** slot, EffectCharacter* character, ParticleEmitterSet* set);
// Releases the emitters one by one; 0 when one is not released yet (a later call resumes
// there). 1 once freed (the slot cleared), or for an empty slot.
int attached_emitter_list_destroy(AttachedEmitterList** slot);
// While dirty: the emitters the outfit wants, spawned or kept, and the others released.
int attached_emitter_list_sync(AttachedEmitterList* list, const OutfitEffectData* data,
                               const EffectCharacter* character);
