// One frame of the snow spray and the attachment effects for six riders: every spray
// emitter enabled and fed, the riders carving, braking and landing in turn, and each
// rider's attached emitters checked against an unchanged outfit (found, none created or
// released). Target: under 1.5% of a 16.7 ms frame (about 250 us) for all six.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "game/rider/effects/rider_attachments.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_binding.h"
#include "tests/support/rider_effect_rig.h"

namespace {

int texture(RiderTrail*, uint32_t, const float*) { return 0; }
int setup(void*, const void*, const RiderEffectView*) { return 0; }
int emit(void*, const float*, const float*, const float*, int, float) { return 0; }
const RiderEffectSceneOps kScene = {texture, setup, emit};

// Reports a strand for every rider with the same fixed values, so the result does not depend on
// the rider's pose.
int strand(const Rider*, int* has, float out[4]) {
  *has = 1;
  out[0] = 0.0f, out[1] = 200.0f, out[2] = 10.0f, out[3] = 0.0f;
  return 0;
}
const RiderSprayOps kStrands = {strand};
int advance(ParticleEmitterSet*, const void*, const void*) { return 0; }
const RiderAttachmentOps kAdvance = {advance};

// Shared by all six riders: slot 2 of every set points at the same object. That works because
// pemit ignores the emitter it is given and release frees nothing.
ParticleEmitter g_objects[EMITTER_SET_SLOTS];
int pemit(ParticleEmitter*, const float*, const float*, uint8_t, float) { return 1; }
// Takes the lowest free slot: with 0 and 1 in use, out becomes 2. When the set is full, out stays
// -1 and the result is still 1, so only out tells the two cases apart.
int spawn(ParticleEmitterSet* set, int32_t, int32_t, const float*, const float*, const RenderStateRecord*, GameRandom*,
          int32_t* out) {
  *out = -1;
  for (int32_t i = 0; i < (int32_t)EMITTER_SET_SLOTS; i++)
    if (!set->emitters[i]) {
      set->emitters[i] = &g_objects[i];
      *out = i;
      break;
    }
  return 1;
}
int release(ParticleEmitterSet* set, int32_t slot) {
  // Just empties the slot, as the objects are static. The slot is used as an index unchecked and
  // must lie within the set.
  set->emitters[slot] = nullptr;
  return 1;
}
const EmitterSceneOps kEmitters = {pemit, spawn, release};
int section(void*, uint32_t, int32_t* present) {
  *present = 1;
  return 0;
}

// Backing storage for what one rider's spray and attachment steps point to. The emitter set, the
// settings and the attachment data all hold addresses inside it, so it must not move or be copied
// once set up.
struct SprayRider {
  RiderEffectRig* rig;
  int slots[RIDER_EMITTERS];
  RiderEmitterDefinition definitions[RIDER_EMITTERS];
  int32_t dust[SPRAY_DUST_BONES];
  ParticleEmitterSet attached;
  RiderClimateRecord climates[RIDER_COLOUR_SLOTS];
  RiderSpraySettings settings;
  SpraySurface surfaces[RIDER_SURFACE_KINDS];
  CameraShakeView view;
  RiderCameraViews views;
  uint16_t map[8];
  uint8_t items[8][4];
  AttachmentEquipment equipment[RIDER_EQUIPMENT_KINDS][RIDER_EQUIPMENT_OUTFITS];
  AttachmentEntry entries[3];
  AttachmentSetView sets[RIDER_ATTACHMENT_SETS];
  uint8_t entry_bytes[6][RIDER_PLAYER_ENTRY_BYTES];
  RiderAttachmentData data;
  RiderAttachmentSettings attach;
  float transform[16];
};

void BM_SprayAndAttachmentsSixRiders(benchmark::State& state) {
  rider_effect_scene_ops_install(&kScene);
  rider_spray_ops_install(&kStrands);
  rider_attachment_ops_install(&kAdvance);
  particle_emitter_ops_install(&kEmitters);
  // Static, which keeps the large array off the stack. The library may call this function several
  // times while it settles the iteration count, so the memset below is needed to start each run
  // from zero.
  static SprayRider riders[6];
  static int token;
  uint32_t random = 4242;
  for (int i = 0; i < 6; i++) {
    SprayRider& s = riders[i];
    memset(&s, 0, sizeof s);
    s.rig = effect_rig_create(i);
    Rider* r = s.rig->rider;
    // All six riders draw from one generator state, so its sequence depends on the order in which
    // they are updated.
    s.rig->view.random = &random;
    RiderEmitterSet* set = rider_emitters_of(r);
    for (uint32_t k = 0; k < RIDER_EMITTERS; k++) {
      set->emitters[k] = &s.slots[k];
      // Only values 50 to 53 of each definition are filled; the rest stay zero from the memset.
      float* f = s.definitions[k].values + 50;
      f[0] = 0.5f, f[1] = 100.0f, f[2] = 0.1f, f[3] = 0.2f;
    }
    // The modulo keeps each index inside the skeleton, even if there are more dust bones than
    // skeleton bones.
    for (uint32_t b = 0; b < SPRAY_DUST_BONES; b++) s.dust[b] = (int32_t)(b % RIDER_SKELETON_BONES);
    set->definitions = s.definitions;
    set->buffer = s.dust;
    set->count = RIDER_EMITTERS;
    set->usable = 1;
    set->spray.bones_ready = 1;
    set->state.local_variant = 1;
    rider_emitters_enable(&set->state, 0, 1);
    r->attach.owner_effects = &s.attached;
    r->lifecycle.load_state = 7;
    r->ground.surface_index = i;
    r->ground.ground_side.v[1] = 1.0f;
    // Runs from -0.9 for rider 0 through 0 for rider 3 to 0.6 for rider 5, so both signs and the
    // neutral case are covered.
    r->ground.approach[0].value = 0.3f * (float)(i - 3);
    r->ground.approach[3].value = 0.15f * (float)i;
    for (RiderClimateRecord& c : s.climates) c.count = SPRAY_CLIMATE_VALUES;
    s.settings.view = &s.rig->view;
    for (int k = 0; k < 13; k++) s.settings.r[k] = 0.5f + 0.1f * (float)k;
    s.settings.climates = s.climates;
    for (SpraySurface& f : s.surfaces) f = {1, 20.0f, 0.7f, 0.5f, 1, 1, 0.9f, 0.6f, 0.4f, 1, {100.0f, 300.0f}};
    s.view.sensitivity = 2.0f;
    s.views = {1, {&s.view, nullptr}};
    s.rig->params.spray_tail[0] = 2.0f;
    s.rig->bank->records[7].kind = 30;
    s.rig->player.current[2] = 7;
    rider_attachment_slots_init(r);
    // An identity map: entry k leads to item k, and all eight items are marked equipped.
    for (uint32_t k = 0; k < 8; k++) s.map[k] = (uint16_t)k, s.items[k][2] = RIDER_ITEM_EQUIPPED;
    s.equipment[0][1] = {1, &token, s.map, 8, s.items, 8};
    s.entries[0] = {1, 55, 3, 5, 0};
    s.entries[1] = {2, 4, 10, -1, 0};
    s.entries[2] = {3, -1, 1, 1, 0};
    for (AttachmentSetView& v : s.sets) v = {s.entries, 3};
    s.entry_bytes[0][0] = 2;
    s.data = {&token, &token, &token, 1, s.sets, 1, 0, 0, 1, s.equipment, s.entry_bytes, 6, section};
    s.attach = {&token, &token, &token, s.transform, s.transform, nullptr, nullptr};
    r->select.selection = i;
  }
  int status = 0;
  uint32_t frame = 0;
  for (auto _ : state) {
    for (int i = 0; i < 6; i++) {
      SprayRider& s = riders[i];
      Rider* r = s.rig->rider;
      // Speeds cycle through 900, 1200, 1500, 1800 and 2100. In frame 0 rider 4 has 2100 and rider
      // 5 is back at 900.
      const float speed = 900.0f + 300.0f * (float)((frame + (uint32_t)i) % 5);
      effect_rig_velocity(s.rig, speed, 50.0f * (float)i, -100.0f);
      // Each rider gets an impact once in 30 frames, and no two in the same frame: rider 0 in
      // frame 0, rider 5 in frame 25, rider 1 in frame 29.
      if ((frame + (uint32_t)i) % 30 == 0) rider_emitters_of(r)->state.impact_strength = 1500.0f;
      // The draw context is an opaque non-null address and must not be read as one: it points at a
      // SprayRider. The scene functions installed above ignore their arguments.
      status |= rider_spray_update(rider_emitters_of(r), r, reinterpret_cast<DrawContext*>(&s), s.rig->bank,
                                   &s.rig->params, &s.settings, s.surfaces, RIDER_SURFACE_KINDS, &s.views);
    }
    for (int i = 0; i < 6; i++) {
      SprayRider& s = riders[i];
      // Set again every frame, so that each step is asked to check the attachments even though the
      // outfit stays the same.
      s.rig->rider->attach.attachments_dirty = 1;
      uint32_t phase = 0;
      // Results are gathered with OR and tested once after the loop, so a failure in any frame is
      // still seen without a test per call.
      status |= rider_attachment_effects_step(s.rig->rider, &s.data, &s.attach, &phase);
    }
    frame++;
    benchmark::ClobberMemory();
  }
  if (status) state.SkipWithError("a module failed");
  for (SprayRider& s : riders) {
    // The set's pointers lead into the static riders, not to heap blocks. Clearing it first means
    // the rig is freed without seeing them.
    memset(rider_emitters_of(s.rig->rider), 0, sizeof(RiderEmitterSet));
    effect_rig_free(s.rig);
  }
  // The four tables are global state, so they are taken out for whatever runs next in this
  // process.
  rider_effect_scene_ops_install(nullptr);
  rider_spray_ops_install(nullptr);
  rider_attachment_ops_install(nullptr);
  particle_emitter_ops_install(nullptr);
}
BENCHMARK(BM_SprayAndAttachmentsSixRiders);

}  // namespace
