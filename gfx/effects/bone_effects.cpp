/*
 * Moves particle emitters along with the bones of a character, rider or board, draws them, and
 * keeps the emitters that an outfit calls for. A set holds a counted reference to a model; binding
 * turns bone names into node indices, and each update reads those bones' matrices to place the
 * emitters and give them a velocity. Switching models clears the binding, and the next update
 * makes it again. The attached emitter list sits on top of a set and spawns or releases its
 * emitters to match the outfit data. Emitting, spawning and releasing go through one replaceable
 * operations table shared by all sets.
 */
#include "gfx/effects/bone_effects.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_state.h"
#include "gfx/effects/trails.h"
#include "gfx/model/model_data.h"
#include "gfx/model/model_pose.h"
#include "host/float/float_math.h"

namespace {

// The index is an emitter's attach_index. The last four entries name the same board node:
// emitter_step tells 23, 24 and 25 apart by index and gives them offsets, while 22 stays on the
// node. Reordering the table would break those index tests.
const char* const kBoneNames[EMITTER_BONES] = {
    "head",         "neck",         "upperspine",   "middlespine",     "lowerspine",   "hips",
    "clavicleleft", "bicepleft",    "biceptwistleft", "forearmleft",   "handleft",     "clavicleright",
    "bicepright",   "biceptwistright", "forearmright", "handright",     "thighleft",    "shinleft",
    "footleft",     "thighright",   "shinright",    "footright",       "board_childg", "board_childg",
    "board_childg", "board_childg",
};

// The board's side bones sit this far either side of the board node; bone 25 scatters
// over the board's length and width.
const float kBoardSide = 75.0f;
const float kScatterLength = 170.0f;
const float kScatterWidth = 28.0f;

// Callers here take 1 as success and anything else as failure, so while these functions are
// installed an update with an emitter in the set fails and no emitter can be spawned or released.
int emit_unbuilt(ParticleEmitter*, const float*, const float*, uint8_t, float) { return 129; }
int spawn_unbuilt(ParticleEmitterSet*, int32_t, int32_t, const float*, const float*, const RenderStateRecord*,
                  GameRandom*, int32_t*) {
  return 129;
}
int release_unbuilt(ParticleEmitterSet*, int32_t) { return 129; }
const EmitterSceneOps kUnbuilt = {emit_unbuilt, spawn_unbuilt, release_unbuilt};
const EmitterSceneOps* g_ops = &kUnbuilt;

// Either field being nonzero means the set's release has begun, and then updates and model
// detaches are refused.
bool busy(const ParticleEmitterSet* s) { return s->release_phase || s->release_cursor; }

// (v, 1) times the matrix of the bone's rotation rows over the motion vector as fourth row.
void rotate_with_motion(float out[4], const float v[3], const float bone[16], const float motion[4]) {
  // A zero v still yields the motion vector, so skipping the call for a zero offset or local
  // velocity also leaves the motion out of that sum.
  for (int c = 0; c < 4; ++c) out[c] = ((v[0] * bone[c] + v[1] * bone[4 + c]) + v[2] * bone[8 + c]) + motion[c];
}

// The first part of the kind wins when a model has several.
const ModelPart* part_of_kind(const ModelInstance* m, uint32_t kind) {
  for (uint32_t p = 0; p < m->part_count; ++p)
    if (m->parts[p].kind == kind) return &m->parts[p];
  return nullptr;
}

// One emitter's step; false fails the set's step.
bool emitter_step(ParticleEmitterSet* s, ParticleEmitter* e, const ModelInstance* m, NoiseTable* noise,
                  const float motion[4], const float direction[4], float speed) {
  int open = 0;
  if (!emitter_gate(e->definition, e->gate_forced, &e->gate_time, speed, noise, &open)) return false;
  if (e->attach_index < 0 || (uint32_t)e->attach_index >= EMITTER_BONES) return false;
  // Binding stores -1 for a node the model lacks and still succeeds; the failure shows here, once
  // an emitter is attached to that bone.
  const int32_t bone = s->bones[e->attach_index];
  if (bone < 0 || (uint32_t)bone >= m->node_count || !m->bones) return false;
  const float* matrix = m->bones[bone];
  const EmitterDefinition* d = e->definition;

  float position[4];
  // Elements 12..15 are the matrix's fourth row, which holds the bone's position.
  memcpy(position, matrix + 12, 16);
  float offset[3] = {d->attach_offset[0], d->attach_offset[1], d->attach_offset[2]};
  if (e->attach_index == 23) {
    offset[0] = offset[0] + kBoardSide;
  } else if (e->attach_index == 24) {
    offset[0] = offset[0] - kBoardSide;
  } else if (e->attach_index == 25) {
    s->random_used = 1;
    // The length is drawn before the width, and swapping the two calls would change the scatter
    // for a given random state. A draw of 1.5 lands in the middle, 0.5 * 170 - 85 = 0, and a draw
    // of 1.0 lands at -85.
    const float u = noise_random_next(&noise->random_state);
    const float w = noise_random_next(&noise->random_state);
    offset[0] = (offset[0] + (u - 1.0f) * kScatterLength) - kScatterLength / 2.0f;
    offset[2] = (offset[2] + (w - 1.0f) * kScatterWidth) - kScatterWidth / 2.0f;
  }
  // Scaling comes after the board offsets, so these follow the model's size too: with no attach
  // offset and a scale of 2, bone 23 sits 150 units out instead of 75.
  for (int i = 0; i < 3; ++i) offset[i] = offset[i] * m->scale[i];
  if (offset[0] != 0.0f || offset[1] != 0.0f || offset[2] != 0.0f) {
    if (!s->bones_resolved) return false;
    float moved[4];
    rotate_with_motion(moved, offset, matrix, motion);
    for (int i = 0; i < 4; ++i) position[i] = position[i] + moved[i];
  }

  float velocity[4];
  if (open) {
    // The direction counts once at a fixed weight and once in proportion to speed. With no motion
    // on an axis, a direction of 1, weights of 2 and 0.1 and a speed of 5, the result is 2 + 0.5 =
    // 2.5.
    for (int i = 0; i < 4; ++i)
      velocity[i] = (motion[i] * d->owner_velocity_weight + direction[i] * d->direction_weight) +
                    direction[i] * d->direction_speed_weight * speed;
    const float* local = d->local_velocity;
    if (local[0] != 0.0f || local[1] != 0.0f || local[2] != 0.0f) {
      float turned[4];
      rotate_with_motion(turned, local, matrix, motion);
      for (int i = 0; i < 4; ++i) velocity[i] = velocity[i] + turned[i];
    }
  }
  // The emitter is called with a closed gate as well, but then without a velocity, since the local
  // array has not been filled.
  return g_ops->emit(e, position, open ? velocity : nullptr, open ? 1 : 0, EMITTER_FRAME_SECONDS) == 1;
}

}  // namespace

const char* emitter_bone_name(uint32_t bone) { return bone < EMITTER_BONES ? kBoneNames[bone] : nullptr; }

const EmitterSceneOps* particle_emitter_ops_unbuilt(void) { return &kUnbuilt; }
// The pointer is kept, not the contents, so the table must outlive its installation. The returned
// table lets a caller put the earlier one back; null restores the built-in one that refuses
// everything.
const EmitterSceneOps* particle_emitter_ops_install(const EmitterSceneOps* ops) {
  const EmitterSceneOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}
const EmitterSceneOps* particle_emitter_ops(void) { return g_ops; }

// ---- Model switch and binding ----

int emitter_set_detach_character_model(ParticleEmitterSet* s, EffectCharacter* c) {
  if (!s || !c || s->character != c || !c->model_instance || c->model_handle || busy(s)) return 0;
  model_handle_release(&s->model);
  s->pending_character = c->model_instance;
  s->bones_resolved = 0;
  return 1;
}

int emitter_set_attach_character_model(ParticleEmitterSet* s) {
  if (!s || !s->character || !s->pending_character) return 0;
  ModelHandle* h = s->character->model_handle;
  // The new handle is retained before the old one is released, so the model survives even if both
  // are the same handle. A handle to an instance other than the remembered one is refused and
  // leaves the set unchanged.
  if (!h || model_handle_instance(h) != s->pending_character || !model_handle_retain(h)) return 0;
  model_handle_release(&s->model);
  s->model = h;
  s->pending_character = nullptr;
  s->bones_resolved = 0;
  return 1;
}

// Works as the character's detach does, with the set's own rider as the owner, so there is no
// second argument to match.
int emitter_set_detach_rider_model(ParticleEmitterSet* s) {
  if (!s || !s->rider || !s->rider->model_instance || s->rider->model_handle || busy(s)) return 0;
  model_handle_release(&s->model);
  s->pending_rider = s->rider->model_instance;
  s->bones_resolved = 0;
  return 1;
}

int emitter_set_attach_rider_model(ParticleEmitterSet* s) {
  if (!s || !s->rider || !s->pending_rider) return 0;
  ModelHandle* h = s->rider->model_handle;
  // As for the character, retaining comes before the release, and a refused handle changes
  // nothing.
  if (!h || model_handle_instance(h) != s->pending_rider || !model_handle_retain(h)) return 0;
  model_handle_release(&s->model);
  s->model = h;
  s->pending_rider = nullptr;
  s->bones_resolved = 0;
  return 1;
}

// Indices are collected in a local array and copied to the set at the end, so a failed binding
// keeps the set's earlier ones. Both the body and the board part must be present with their nodes,
// while a single missing bone is just recorded as -1.
int emitter_set_bind_bones(ParticleEmitterSet* s) {
  if (!s || !model_handle_retain(s->model)) return 0;
  ModelHandle* held = s->model;
  const ModelInstance* m = model_handle_instance(held);
  const ModelPart* body = m && m->parts ? part_of_kind(m, EMITTER_BODY_PART_KIND) : nullptr;
  const ModelPart* board = m && m->parts ? part_of_kind(m, EMITTER_BOARD_PART_KIND) : nullptr;
  bool ok = body && board && body->nodes && board->nodes;
  int32_t bones[EMITTER_BONES];
  for (uint32_t b = 0; ok && b < EMITTER_BONES; ++b) {
    const ModelPart* part = b < EMITTER_BODY_BONES ? body : board;
    const int32_t node = model_data_find_node(part->nodes, kBoneNames[b]);
    if (node < 0) {
      bones[b] = -1;
      continue;
    }
    // A part's nodes are numbered from 0, so node 4 of a part whose first node is 60 becomes 64 in
    // the instance. The sum is made in 64 bits so that an overflow can be detected.
    const int64_t index = (int64_t)node + part->first_node;
    if (index > INT32_MAX) ok = false;
    bones[b] = (int32_t)index;
  }
  if (ok) {
    memcpy(s->bones, bones, sizeof bones);
    s->bones_resolved = 1;
  }
  model_handle_release(&held);
  return ok ? 1 : 0;
}

// ---- Update ----

int emitter_set_update(ParticleEmitterSet* s, const void* owner, NoiseTable* noise, const float motion[4],
                       const float direction[4]) {
  if (!s || !owner || !noise || !motion || !direction || s->visibility || busy(s) || !s->model) return 0;
  // This extra reference keeps the instance and its bone matrices alive through the whole step,
  // whatever happens to the set's own handle meanwhile. It is dropped on success and failure
  // alike.
  if (!model_handle_retain(s->model)) return 0;
  ModelHandle* held = s->model;
  bool ok = s->bones_resolved || emitter_set_bind_bones(s);
  const ModelInstance* m = model_handle_instance(held);
  if (ok && !m) ok = false;
  if (ok) {
    s->random_used = 0;
    // The length covers all four components: a motion of (3, 0, 4, 0) gives a speed of 5.
    const float speed =
        float_sqrt(((motion[0] * motion[0] + motion[1] * motion[1]) + motion[2] * motion[2]) + motion[3] * motion[3]);
    // The first failing emitter ends the loop. Those before it have already been stepped and are
    // not rolled back.
    for (uint32_t i = 0; ok && i < EMITTER_SET_SLOTS; ++i) {
      ParticleEmitter* e = s->emitters[i];
      if (e && !emitter_step(s, e, m, noise, motion, direction, speed)) ok = false;
    }
  }
  model_handle_release(&held);
  return ok ? 1 : 0;
}

int emitter_set_update_rider(ParticleEmitterSet* s, const EffectRider* r, NoiseTable* noise) {
  if (!r) return 0;
  return emitter_set_update(s, r, noise, r->velocity, r->ground_normal);
}

int emitter_set_update_character(ParticleEmitterSet* s, const EffectCharacter* c, NoiseTable* noise) {
  static const float kForward[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  if (!c) return 0;
  // A character supplies its placement as the motion vector and a constant forward direction,
  // where a rider supplies its velocity and ground normal.
  return emitter_set_update(s, c, noise, c->placement, kForward);
}

// ---- Drawing ----

void effect_set_draw(ParticleEmitterSet* s, DrawContext* d, DrawCommandList* l, const uint32_t* blends,
                     uint32_t blend_count) {
  if (!d || draw_context_failed(d)) return;
  if (!s || !l) {
    draw_context_fail(d);
    return;
  }
  const EffectCharacter* c = s->character;
  const EffectRider* r = s->rider;
  const EmitterVisibility* v = s->visibility;
  uint8_t sprites = 1;
  // The flag stays 1 for a set with a character or with a visibility record in sprite mode.
  // Otherwise the rider decides, and without a rider it is 0.
  if ((!v || !v->sprite_mode) && !c) sprites = r ? r->sprite_mode : 0;
  // A character's layer is moved up by one, so layer 4 draws in 5; a negative layer draws in 23,
  // and a set without a character in 7.
  const uint32_t layer = c ? (c->layer < 0 ? 23u : (uint32_t)c->layer + 1u) : 7u;
  const bool shown = (v && v->show_effects) || (c && c->effects_visible) || (r && r->effects_visible);
  for (uint32_t i = 0; i < EMITTER_SET_SLOTS; ++i) {
    ParticleEmitter* e = s->emitters[i];
    if (!e || !shown) continue;
    e->draw_flag = sprites;
    effect_item_draw(e, layer, d, l, blends, blend_count);
    if (draw_context_failed(d)) return;
  }
}

// ---- Attached emitter list ----

namespace {

const AttachedEmitterListOps kListOps = {attached_emitter_list_destroy};

// The first node with the outfit flag decides; null means that there are no nodes or that none has
// the flag.
const EffectCharacterNode* outfit_node(const EffectCharacter* c) {
  if (!c->nodes) return nullptr;
  for (uint32_t i = 0; i < c->node_count; ++i)
    if (c->nodes[i].flags & OUTFIT_NODE_FLAG) return &c->nodes[i];
  return nullptr;
}

// The pair's item record of an entry, null when an index is out of its table.
const uint8_t* item_record(const OutfitItemTable* t, uint16_t item) {
  // The item number goes through the remap table to the record's index, and both are checked
  // against their own table's count. The two table pointers are not checked here, so
  // attached_emitter_list_sync tests them before its first call.
  if (item >= t->remap_count || item >= 32768u) return nullptr;
  const uint16_t index = t->remap[item];
  if (index >= t->item_count || index >= 32768u) return nullptr;
  return t->items[index];
}

// The list slot of (definition, bone), spawning its emitter when none holds it; -1 when
// the set is full (nothing to keep), -2 on failure.
int32_t ensure(AttachedEmitterList* list, const EffectCharacter* c, int32_t definition, int32_t bone) {
  // A match is reused, so two outfit entries naming the same definition and bone share one
  // emitter, and an emitter still wanted after an outfit change keeps running.
  for (int32_t i = 0; i < (int32_t)ATTACHED_EMITTER_SLOTS; ++i) {
    const AttachedEmitterSlot& slot = list->slots[i];
    if (slot.emitter != -1 && slot.bone == bone && slot.definition == definition) return i;
  }
  int32_t free_slot = -1;
  for (int32_t i = 0; i < (int32_t)ATTACHED_EMITTER_SLOTS && free_slot < 0; ++i)
    if (list->slots[i].emitter == -1) free_slot = i;
  if (free_slot < 0) return 0;
  if (definition < 0) return -2;
  int32_t emitter = -1;
  if (g_ops->spawn(list->set, definition, bone, c->transform, c->placement, &c->draw_state, c->random, &emitter) != 1)
    return -2;
  // A spawn that succeeds without giving an emitter takes up no list slot, and the caller goes on
  // with the next definition.
  if (emitter < 0) return -1;
  list->slots[free_slot] = {emitter, bone, definition};
  return free_slot;
}

// The slot is cleared only after the release reports success and the set's entry is really empty.
// Until then it keeps its emitter number, so a later call can try again.
bool release_slot(ParticleEmitterSet* set, AttachedEmitterSlot* slot) {
  if (slot->emitter > (int32_t)EMITTER_SET_SLOTS - 1) return false;
  if (g_ops->release(set, slot->emitter) != 1 || set->emitters[slot->emitter]) return false;
  slot->emitter = -1;
  return true;
}

}  // namespace

int attached_emitter_list_create(AttachedEmitterList** slot, EffectCharacter* c, ParticleEmitterSet* set) {
  if (!slot || *slot || !c || !set) return 0;
  AttachedEmitterList* list = (AttachedEmitterList*)calloc(1, sizeof *list);
  if (!list) return 0;
  list->ops = &kListOps;
  list->character = c;
  list->set = set;
  // Starting dirty makes the first sync do its work. Slots are marked free with -1 because 0,
  // which calloc leaves, is a valid emitter number.
  list->dirty = 1;
  for (AttachedEmitterSlot& s : list->slots) s = {-1, 0, 0};
  *slot = list;
  return 1;
}

int attached_emitter_list_destroy(AttachedEmitterList** slot) {
  if (!slot || !*slot) return 1;
  AttachedEmitterList* list = *slot;
  if (!list->set) return 0;
  // The cursor lives in the list, so a refused release returns 0 with the list still allocated,
  // and the next call resumes at the slot that refused.
  for (; list->release_cursor < ATTACHED_EMITTER_SLOTS; ++list->release_cursor) {
    AttachedEmitterSlot* s = &list->slots[list->release_cursor];
    if (s->emitter != -1 && !release_slot(list->set, s)) return 0;
  }
  free(list);
  *slot = nullptr;
  return 1;
}

int attached_emitter_list_sync(AttachedEmitterList* list, const OutfitEffectData* data, const EffectCharacter* c) {
  if (!list) return 0;
  // A clean list returns before the other arguments are checked, so they may be null then.
  if (!list->dirty) return 1;
  if (!data || !c || !list->set) return 0;
  const int32_t who = c->character_index;
  if (who < 0 || who >= (int32_t)OUTFIT_CHARACTERS || (uint32_t)who >= data->character_count || !data->characters)
    return 0;
  const OutfitEffectList* entries = &data->characters[who];
  if (entries->count && !entries->entries) return 0;
  const EffectCharacterNode* node = outfit_node(c);
  if (!data->pairs || !node || node->outfit >= 128 || node->outfit >= data->outfit_count) return 0;
  // The pair table has one row per outfit with a column per character: outfit 2 and character 3
  // give 2 * OUTFIT_CHARACTERS + 3.
  const uint32_t pair = (uint32_t)node->outfit * OUTFIT_CHARACTERS + (uint32_t)who;
  if (pair >= data->pair_count) return 0;
  const OutfitItemTable* items = &data->pairs[pair];
  // All entries in use are checked before anything is spawned, so bad data leaves the list as it
  // was. The loop further down relies on this when it reads an item record without a null test.
  for (uint32_t i = 0; i < entries->count; ++i) {
    const OutfitEffectEntry& e = entries->entries[i];
    if (e.effect == OUTFIT_NONE) continue;
    if (!items->remap || !items->items || !item_record(items, e.item)) return 0;
  }

  bool wanted[ATTACHED_EMITTER_SLOTS] = {};
  for (uint32_t i = 0; i < entries->count; ++i) {
    const OutfitEffectEntry& e = entries->entries[i];
    if (e.effect == OUTFIT_NONE || !(item_record(items, e.item)[2] & OUTFIT_ITEM_EFFECTS)) continue;
    for (uint8_t bone : e.bones) {
      if (bone == OUTFIT_NONE) continue;
      // A paired effect id names two neighbouring definitions.
      const bool paired = e.effect >= OUTFIT_PAIRED_EFFECTS;
      // An effect of OUTFIT_PAIRED_EFFECTS + 5 yields definitions 5 and 6, while a plain effect 5
      // yields just 5.
      const int32_t first = paired ? e.effect - (int32_t)OUTFIT_PAIRED_EFFECTS : e.effect;
      for (int32_t definition = first; definition <= first + (paired ? 1 : 0); ++definition) {
        const int32_t at = ensure(list, c, definition, bone);
        if (at == -2) return 0;
        if (at >= 0) wanted[at] = true;
      }
    }
  }
  // Whatever no entry asked for in this pass is released now, after the spawning.
  for (uint32_t i = 0; i < ATTACHED_EMITTER_SLOTS; ++i) {
    AttachedEmitterSlot* s = &list->slots[i];
    if (s->emitter != -1 && !wanted[i] && !release_slot(list->set, s)) return 0;
  }
  // Reached only when every step succeeded. After a failure the list stays dirty, and the next
  // sync finds the emitters already spawned and does the rest.
  list->dirty = 0;
  return 1;
}
