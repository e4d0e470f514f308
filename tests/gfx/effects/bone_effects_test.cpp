/*
 * Exercises particle emitters that ride on model bones: resolving bone ids to node indices, the
 * gated push of position and velocity each step, moving a set to another model, and the lists that
 * match emitters to a character's outfit. Emitting, spawning and releasing go to recording
 * callbacks, which SceneScope installs and which log into the Scene behind g_scene. Model and
 * Owner build a posed model with a set on it; Outfit and ListRig supply the outfit side. A step
 * resolves unresolved bones itself, so most step tests never bind first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "game/loop/game_random.h"
#include "gfx/effects/bone_effects.h"
#include "gfx/model/model_pose.h"
#include "tests/support/step_digest.h"

namespace {

// ---- Scene drawing's emitters, recorded ----

struct EmitCall {
  ParticleEmitter* emitter;
  float position[4];
  bool has_velocity;
  float velocity[4];
  uint8_t visible;
  float step;
};

struct SpawnCall {
  int32_t definition, bone;
  float transform0, start0;
  const RenderStateRecord* draw_state;
  GameRandom* random;
};

// Both log and script of the callbacks: the vectors record calls, the other fields choose the
// answers. pool is the storage behind the emitters that spawn_record puts into a set.
struct Scene {
  std::vector<EmitCall> emits;
  std::vector<SpawnCall> spawns;
  std::vector<int32_t> releases;
  ParticleEmitter pool[EMITTER_SET_SLOTS] = {};
  int spawn_answer = 1;
  bool set_full = false;
  bool cycle_slots = false;  // hand out set slots 0..9 over and over
  int32_t next_slot = 0;
  int refuse_release_at = -1;  // the set slot whose release says "not yet" once
  bool release_keeps = false;  // releases answer done but leave the slot filled
};
// The callbacks are plain functions without a context argument, so they find their log here. It is
// null outside a SceneScope, so they may run only inside one.
Scene* g_scene = nullptr;

int emit_record(ParticleEmitter* e, const float position[4], const float velocity[4], uint8_t visible, float step) {
  EmitCall c = {};
  c.emitter = e;
  memcpy(c.position, position, 16);
  c.has_velocity = velocity != nullptr;
  if (velocity) memcpy(c.velocity, velocity, 16);
  c.visible = visible;
  c.step = step;
  g_scene->emits.push_back(c);
  return 1;
}

// Logs the call even when it then fails. An answer other than 1 leaves *out untouched, a set
// without room answers 1 with *out at -1, and otherwise a set slot is filled and its index
// reported.
int spawn_record(ParticleEmitterSet* set, int32_t definition, int32_t bone, const float transform[16],
                 const float start[4], const RenderStateRecord* draw_state, GameRandom* random, int32_t* out) {
  Scene* s = g_scene;
  s->spawns.push_back({definition, bone, transform[0], start[0], draw_state, random});
  if (s->spawn_answer != 1) return s->spawn_answer;
  *out = -1;
  if (s->set_full) return 1;
  int32_t slot = -1;
  // Cycling ignores whether a slot is taken, so the eleventh call gets slot 0 again. Otherwise the
  // lowest free slot is used, and a fresh set hands out 0, 1, 2 in order.
  if (s->cycle_slots) {
    slot = s->next_slot++ % (int32_t)EMITTER_SET_SLOTS;
  } else {
    for (int32_t i = 0; i < (int32_t)EMITTER_SET_SLOTS && slot < 0; ++i)
      if (!set->emitters[i]) slot = i;
    if (slot < 0) return 1;
  }
  s->pool[slot] = {};
  s->pool[slot].attach_index = (uint32_t)bone;
  set->emitters[slot] = &s->pool[slot];
  *out = slot;
  return 1;
}

int release_record(ParticleEmitterSet* set, int32_t slot) {
  g_scene->releases.push_back(slot);
  // The refusal works once: resetting the trigger lets a retry through. The call is logged
  // already, so a slot that is refused and retried appears twice in releases.
  if (slot == g_scene->refuse_release_at) {
    g_scene->refuse_release_at = -1;
    return 0;
  }
  if (!g_scene->release_keeps) set->emitters[slot] = nullptr;
  return 1;
}

const EmitterSceneOps kRecording = {emit_record, spawn_record, release_record};

// Swaps the recording callbacks in for its lifetime and then puts back whatever was installed
// before. g_scene points at the member scene, so the scope must stay where it was built.
struct SceneScope {
  Scene scene;
  const EmitterSceneOps* before;
  SceneScope() : before(particle_emitter_ops_install(&kRecording)) { g_scene = &scene; }
  ~SceneScope() {
    particle_emitter_ops_install(before);
    g_scene = nullptr;
  }
};

// ---- A model: a board part (kind 1) listed before the body part (kind 0) ----

ModelNode named(const char* name) {
  ModelNode n = {};
  // The record is zeroed and one byte is held back, so the name stays terminated even when strncpy
  // cuts it short.
  strncpy(n.name, name, sizeof n.name - 1);
  return n;
}

// Node 0 belongs to neither part, 1 and 2 are the board's root and child, 3 is the body's root and
// 4 to 25 are body bones 0 to 21, which makes 26. The instance points at the board and body
// members, so a Model must stay in place.
struct Model {
  std::vector<ModelNode> board_nodes, body_nodes;
  ModelNodeTable board = {}, body = {};
  ModelInstance* instance = nullptr;
  ModelHandle* handle = nullptr;

  // The body's nodes are a root then the 22 body bones; the board's a root then, unless
  // left out, "board_childg".
  explicit Model(bool with_board_child = true, uint32_t board_first = 1) {
    board_nodes.push_back(named("board_root"));
    if (with_board_child) board_nodes.push_back(named("board_childg"));
    body_nodes.push_back(named("root"));
    for (uint32_t b = 0; b < EMITTER_BODY_BONES; ++b) body_nodes.push_back(named(emitter_bone_name(b)));
    // Taken after the last push_back, because a growing vector would move the nodes and leave
    // these pointers stale.
    board = {board_nodes.data(), (uint32_t)board_nodes.size(), nullptr, 0};
    body = {body_nodes.data(), (uint32_t)body_nodes.size(), nullptr, 0};
    EXPECT_TRUE(model_instance_create(&instance));
    EXPECT_TRUE(model_instance_parts_create(instance));
    instance->part_count = 2;
    instance->parts[0].kind = EMITTER_BOARD_PART_KIND;
    instance->parts[0].nodes = &board;
    instance->parts[0].first_node = board_first;
    instance->parts[1].kind = EMITTER_BODY_PART_KIND;
    instance->parts[1].nodes = &body;
    instance->parts[1].first_node = 3;
    const uint32_t nodes = 3 + body.count;
    EXPECT_TRUE(model_instance_nodes_create(instance, nodes, 0));
    // Node i: identity rotation rows, translation (100 i, 0, 0, 1).
    for (uint32_t i = 0; i < nodes; ++i) {
      float* m = instance->bones[i];
      memset(m, 0, 64);
      m[0] = m[5] = m[10] = m[15] = 1.0f;
      m[12] = 100.0f * (float)i;
    }
    instance->loaded = 1;
    EXPECT_TRUE(model_handle_create(&handle, instance, nullptr, nullptr, 0));
  }
  ~Model() { model_handle_release(&handle); }
  uint64_t references() const { return handle->references.load(); }
};

// The set holds a reference of its own beside Model's, hence the retain here and the release in
// the destructor, whose body runs before model is destroyed. Slot i of emitters uses slot i of
// definitions.
struct Owner {
  Model model;
  EffectRider rider = {};
  ParticleEmitterSet set = {};
  ParticleEmitter emitters[EMITTER_SET_SLOTS] = {};
  EmitterDefinition definitions[EMITTER_SET_SLOTS] = {};
  NoiseTable noise = {};

  explicit Owner(bool with_board_child = true) : model(with_board_child) {
    noise_table_init_seeded(&noise);
    for (int32_t& b : set.bones) b = -1;
    set.rider = &rider;
    EXPECT_TRUE(model_handle_retain(model.handle));
    set.model = model.handle;
    rider.velocity[0] = 10.0f;
    rider.ground_normal[1] = 1.0f;
  }
  ~Owner() { model_handle_release(&set.model); }
  // An always-open emitter on a bone in set slot i.
  ParticleEmitter* add(uint32_t i, uint32_t bone) {
    EmitterDefinition& d = definitions[i];
    d = {};
    // A chance of 1 draws nothing from the random state. TheBoardBonesOffsetSidewaysAndScatter
    // depends on that when it expects exactly two draws from four emitters.
    d.speed_max = 1.0e6f;
    d.chance = 1.0f;
    d.noise_threshold = 1.0f;
    emitters[i] = {};
    emitters[i].attach_index = bone;
    emitters[i].definition = &d;
    set.emitters[i] = &emitters[i];
    return &emitters[i];
  }
};

TEST(BoneEffects, BindingFindsEachBoneByNameInThePartOfItsKind) {
  Owner o;
  const uint64_t held = o.model.references();
  ASSERT_EQ(emitter_set_bind_bones(&o.set), 1);
  EXPECT_EQ(o.set.bones_resolved, 1);
  EXPECT_EQ(o.model.references(), held);
  // Body bone b is node b + 1 of the body part, which starts at node 3.
  for (uint32_t b = 0; b < EMITTER_BODY_BONES; ++b) EXPECT_EQ(o.set.bones[b], (int32_t)(3 + b + 1)) << b;
  // "board_childg" is node 1 of the board part, which starts at node 1.
  for (uint32_t b = EMITTER_BODY_BONES; b < EMITTER_BONES; ++b) EXPECT_EQ(o.set.bones[b], 2) << b;
  // Ids run from 0 to 25: 22 body bones, then four board ids that share one node. 26 is the first
  // id without a name.
  EXPECT_EQ(emitter_bone_name(25), std::string("board_childg"));
  EXPECT_EQ(emitter_bone_name(26), nullptr);
}

TEST(BoneEffects, WithoutTheBoardChildTheBoardBonesStayUnresolvedAndTheirEmittersFail) {
  SceneScope scope;
  Owner o(false);
  ASSERT_EQ(emitter_set_bind_bones(&o.set), 1);
  EXPECT_EQ(o.set.bones[21], 3 + 22);
  for (uint32_t b = EMITTER_BODY_BONES; b < EMITTER_BONES; ++b) EXPECT_EQ(o.set.bones[b], -1) << b;
  o.add(0, 23);
  o.add(1, 5);
  EXPECT_EQ(emitter_set_update_rider(&o.set, &o.rider, &o.noise), 0);
  EXPECT_TRUE(scope.scene.emits.empty());  // the step ends at the first failing emitter
}

TEST(BoneEffects, BindingRefusals) {
  // The last three cases spoil only the board part, so the body bones could still resolve; that
  // makes bones[0] the telling one to check. In the final case 1 + 0x7FFFFFFF no longer fits a
  // signed 32-bit index.
  struct Case {
    const char* name;
    void (*spoil)(Model&);
  } cases[] = {
      {"no body part", [](Model& m) { m.instance->parts[1].kind = 7; }},
      {"no board part", [](Model& m) { m.instance->parts[0].kind = 7; }},
      {"a part without nodes", [](Model& m) { m.instance->parts[0].nodes = nullptr; }},
      // node 1 + first node past the index range
      {"an index past the range", [](Model& m) { m.instance->parts[0].first_node = 0x7FFFFFFFu; }},
  };
  for (const Case& c : cases) {
    Owner o;
    c.spoil(o.model);
    const uint64_t held = o.model.references();
    EXPECT_EQ(emitter_set_bind_bones(&o.set), 0) << c.name;
    EXPECT_EQ(o.set.bones_resolved, 0) << c.name;
    EXPECT_EQ(o.set.bones[0], -1) << c.name;  // nothing of a failed binding is kept
    EXPECT_EQ(o.model.references(), held) << c.name;
  }
  Owner o;
  model_handle_release(&o.set.model);
  EXPECT_EQ(emitter_set_bind_bones(&o.set), 0);
}

TEST(BoneEffects, TheStepPushesTheBonePointWithItsOffsetAndInheritedVelocity) {
  SceneScope scope;
  Owner o;
  // Scale acts before the turn: offset 3 becomes 6 along x and then lands on y. Scaling after the
  // turn would leave 3 there, as y has a scale of 1.
  o.model.instance->scale[0] = 2.0f;
  o.model.instance->scale[1] = 1.0f;
  o.model.instance->scale[2] = 1.0f;
  // Bone 5 ("hips", node 9) turned a quarter about z: x goes to y.
  float* m = o.model.instance->bones[9];
  m[0] = 0.0f, m[1] = 1.0f, m[4] = -1.0f, m[5] = 0.0f;
  ParticleEmitter* e = o.add(0, 5);
  EmitterDefinition& d = o.definitions[0];
  d.attach_offset[0] = 3.0f;
  d.owner_velocity_weight = 0.5f;
  d.direction_weight = 2.0f;
  d.direction_speed_weight = 0.25f;
  d.local_velocity[1] = 1.0f;
  o.rider.velocity[0] = 3.0f;
  o.rider.velocity[3] = 4.0f;  // the speed counts all four components: 5
  ASSERT_EQ(emitter_set_update_rider(&o.set, &o.rider, &o.noise), 1);
  ASSERT_EQ(scope.scene.emits.size(), 1u);
  const EmitCall& c = scope.scene.emits[0];
  EXPECT_EQ(c.emitter, e);
  // The offset (6, 0, 0) turns to (0, 6, 0); the motion vector is the matrix's fourth row.
  const float position[4] = {900.0f + 3.0f, 6.0f, 0.0f, 1.0f + 4.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.position[i], position[i]) << i;
  // motion x 0.5 + normal x 2 + normal x 0.25 x 5, then the local (0, 1, 0) turned to
  // (-1, 0, 0) plus the motion.
  ASSERT_TRUE(c.has_velocity);
  // Totals are x 3.5, y 3.25 and w 6. The motion enters twice, once weighted by 0.5 and once whole
  // together with the turned local velocity.
  const float velocity[4] = {1.5f - 1.0f + 3.0f, 2.0f + 1.25f, 0.0f, 2.0f + 4.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.velocity[i], velocity[i]) << i;
  EXPECT_EQ(c.visible, 1);
  EXPECT_EQ(c.step, 0.016666668f);

  // A shut gate pushes the bare bone point without a velocity, invisible.
  scope.scene.emits.clear();
  d.attach_offset[0] = 0.0f;
  // The weights and the rider's motion stay as they were, so the missing velocity and the w of 1
  // come from the gate. The emitter is still called, not skipped.
  e->gate_forced = 1;
  ASSERT_EQ(emitter_set_update_rider(&o.set, &o.rider, &o.noise), 1);
  ASSERT_EQ(scope.scene.emits.size(), 1u);
  EXPECT_EQ(scope.scene.emits[0].position[0], 900.0f);
  EXPECT_EQ(scope.scene.emits[0].position[3], 1.0f);
  EXPECT_FALSE(scope.scene.emits[0].has_velocity);
  EXPECT_EQ(scope.scene.emits[0].visible, 0);
}

TEST(BoneEffects, TheBoardBonesOffsetSidewaysAndScatter) {
  SceneScope scope;
  Owner o;
  o.add(0, 22);
  o.add(1, 23);
  o.add(2, 24);
  o.add(3, 25);
  memset(o.rider.velocity, 0, 16);
  // Drawing from a copy predicts the values without advancing the table's own state. Order
  // matters: the first draw sets x, the second z. A draw of 1.5 would mean no offset in either:
  // 0.5 x 170 - 85 = 0 and 0.5 x 28 - 14 = 0.
  uint32_t state = o.noise.random_state;
  const float u = noise_random_next(&state);
  const float w = noise_random_next(&state);
  ASSERT_EQ(emitter_set_update_rider(&o.set, &o.rider, &o.noise), 1);
  EXPECT_EQ(o.set.random_used, 1);
  EXPECT_EQ(o.noise.random_state, state);  // two values, and only for bone 25
  ASSERT_EQ(scope.scene.emits.size(), 4u);
  const float board = 200.0f;  // node 2
  EXPECT_EQ(scope.scene.emits[0].position[0], board);
  EXPECT_EQ(scope.scene.emits[1].position[0], board + 75.0f);
  EXPECT_EQ(scope.scene.emits[2].position[0], board - 75.0f);
  EXPECT_EQ(scope.scene.emits[3].position[0], board + ((u - 1.0f) * 170.0f - 85.0f));
  EXPECT_EQ(scope.scene.emits[3].position[2], (w - 1.0f) * 28.0f - 14.0f);
  // The flag is cleared by the next step without bone 25.
  o.set.emitters[3] = nullptr;
  ASSERT_EQ(emitter_set_update_rider(&o.set, &o.rider, &o.noise), 1);
  EXPECT_EQ(o.set.random_used, 0);
}

TEST(BoneEffects, UpdateRefusalsAndFailingEmitters) {
  SceneScope scope;
  // Each case starts from one open emitter on bone 5, which is node 9, so a node count of 4 puts
  // it out of reach. The lambdas capture nothing and so convert to function pointers; the
  // visibility record is static because it must outlive the lambda that sets it.
  struct Case {
    const char* name;
    void (*spoil)(Owner&);
  } cases[] = {
      {"a visibility record", [](Owner& o) { static EmitterVisibility v = {}; o.set.visibility = &v; }},
      {"busy", [](Owner& o) { o.set.release_phase = 1; }},
      {"busy too", [](Owner& o) { o.set.release_cursor = 1; }},
      {"no model", [](Owner& o) { model_handle_release(&o.set.model); }},
      {"bone id 26", [](Owner& o) { o.emitters[0].attach_index = 26; }},
      {"a bone past the nodes", [](Owner& o) { o.model.instance->node_count = 4; }},
      {"no bone matrices", [](Owner& o) {
         free(o.model.instance->bones);
         o.model.instance->bones = nullptr;
       }},
      {"no definition", [](Owner& o) { o.emitters[0].definition = nullptr; }},
      {"a negative noise phase", [](Owner& o) {
         o.definitions[0].noise_threshold = 0.5f;
         o.emitters[0].gate_time = -1.0f;
       }},
  };
  for (const Case& c : cases) {
    Owner o;
    o.add(0, 5);
    c.spoil(o);
    scope.scene.emits.clear();
    EXPECT_EQ(emitter_set_update_rider(&o.set, &o.rider, &o.noise), 0) << c.name;
    EXPECT_TRUE(scope.scene.emits.empty()) << c.name;
  }
  Owner o;
  o.add(0, 5);
  EXPECT_EQ(emitter_set_update_rider(&o.set, &o.rider, nullptr), 0);
  EXPECT_EQ(emitter_set_update(&o.set, nullptr, &o.noise, o.rider.velocity, o.rider.ground_normal), 0);
  // The unbuilt emitters fail the step.
  particle_emitter_ops_install(nullptr);
  EXPECT_EQ(emitter_set_update_rider(&o.set, &o.rider, &o.noise), 0);
  particle_emitter_ops_install(&kRecording);
  const uint64_t held = o.model.references();
  EXPECT_EQ(emitter_set_update_rider(&o.set, &o.rider, &o.noise), 1);
  EXPECT_EQ(o.model.references(), held);
}

TEST(BoneEffects, CharactersMoveByTheirPlacementTowardsZ) {
  SceneScope scope;
  Owner o;
  EffectCharacter character = {};
  character.placement[2] = 2.0f;
  // Owner ties its set to the rider, so that link is swapped for the character before the
  // character form of the step runs.
  o.set.rider = nullptr;
  o.set.character = &character;
  o.add(0, 0);
  o.definitions[0].direction_weight = 1.0f;
  ASSERT_EQ(emitter_set_update_character(&o.set, &character, &o.noise), 1);
  ASSERT_EQ(scope.scene.emits.size(), 1u);
  const float velocity[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(scope.scene.emits[0].velocity[i], velocity[i]) << i;
}

TEST(BoneEffects, AModelSwitchTakesTwoSteps) {
  Model next;
  // Form 0 is the rider, form 1 the character, and both follow the same sequence. next is declared
  // outside the loop so that it outlives each Owner whose set takes a reference to it.
  for (int form = 0; form < 2; ++form) {
    Owner o;
    EffectCharacter character = {};
    ModelInstance** instance = form ? &character.model_instance : &o.rider.model_instance;
    ModelHandle** handle = form ? &character.model_handle : &o.rider.model_handle;
    if (form) o.set.character = &character;
    // Detaching needs a new instance on the owner, an empty handle slot there and no release under
    // way. It drops the set's reference and leaves the switch pending.
    auto detach = [&] {
      return form ? emitter_set_detach_character_model(&o.set, &character) : emitter_set_detach_rider_model(&o.set);
    };
    // Attaching completes a pending switch only, and the owner's handle must belong to the
    // announced instance. The set then takes its own reference to that handle.
    auto attach = [&] {
      return form ? emitter_set_attach_character_model(&o.set) : emitter_set_attach_rider_model(&o.set);
    };
    ASSERT_EQ(emitter_set_bind_bones(&o.set), 1);
    EXPECT_EQ(detach(), 0) << form;  // no new instance yet
    *instance = next.instance;
    *handle = next.handle;
    EXPECT_EQ(detach(), 0) << form;  // the owner holds a handle already
    *handle = nullptr;
    o.set.release_cursor = 1;
    EXPECT_EQ(detach(), 0) << form;
    o.set.release_cursor = 0;
    const uint64_t old = o.model.references();
    ASSERT_EQ(detach(), 1) << form;
    EXPECT_EQ(o.set.model, nullptr);
    EXPECT_EQ(o.model.references(), old - 1);
    EXPECT_EQ(o.set.bones_resolved, 0);
    EXPECT_EQ(attach(), 0) << form;  // the owner has no handle yet
    *handle = o.model.handle;        // a handle of another instance
    EXPECT_EQ(attach(), 0) << form;
    *handle = next.handle;
    const uint64_t held = next.references();
    ASSERT_EQ(attach(), 1) << form;
    EXPECT_EQ(o.set.model, next.handle);
    EXPECT_EQ(next.references(), held + 1);
    EXPECT_EQ(attach(), 0) << form;  // nothing pending any more
  }
  Owner o;
  EffectCharacter someone = {}, other = {};
  someone.model_instance = next.instance;
  o.set.character = &other;
  EXPECT_EQ(emitter_set_detach_character_model(&o.set, &someone), 0);  // not the set's character
}

// Ten emitters with open and shut gates, offsets, scatter and inherited velocity under a
// rider whose motion changes every step; each step's pushed points and gate state.
std::vector<uint64_t> bone_run(uint32_t seed, uint32_t* open_points = nullptr) {
  SceneScope scope;
  Owner o;
  o.noise.random_state = seed;
  for (uint32_t i = 0; i < EMITTER_SET_SLOTS; ++i) {
    // The factor 7 spreads the ten slots over bones 0, 7, 14, 21, 2, 9, 16, 23, 4 and 11, which
    // puts slot 7 alone on a board bone.
    o.add(i, (i * 7) % EMITTER_BONES);
    EmitterDefinition& d = o.definitions[i];
    d.attach_offset[i % 3] = 2.0f + (float)i;
    d.local_velocity[(i + 1) % 3] = 0.5f * (float)i;
    d.owner_velocity_weight = 0.1f * (float)i;
    d.direction_weight = 1.5f;
    d.direction_speed_weight = 0.01f;
    d.speed_min = i % 4 == 0 ? 5.0f : 0.0f;
    d.speed_max = 40.0f + 5.0f * (float)i;
    d.chance = i % 2 ? 0.6f : 1.0f;
    d.noise_threshold = i % 3 ? 0.7f : 1.0f;
    d.noise_rate = 0.5f + 0.25f * (float)i;
  }
  o.model.instance->scale[0] = 1.5f;
  std::vector<uint64_t> digests;
  for (uint32_t step = 0; step < 600; ++step) {
    const float t = (float)step;
    // x is a sawtooth from 0 to about 389 every 37 steps, while z climbs from -900 through 0 at
    // step 300 to 897.
    o.rider.velocity[0] = 400.0f * (float)(step % 37) / 37.0f;
    o.rider.velocity[2] = 3.0f * t - 900.0f;
    scope.scene.emits.clear();
    // An empty result marks a refused step; the caller's check for 600 digests then stops the test
    // before it indexes them.
    if (emitter_set_update_rider(&o.set, &o.rider, &o.noise) != 1) return {};
    uint64_t h = 0xcbf29ce484222325ull;
    for (const EmitCall& c : scope.scene.emits) {
      h = fnv(h, c.position, 16);
      h = fnv(h, c.has_velocity ? c.velocity : c.position, 16);
      h = fnv(h, &c.visible, 1);
      if (open_points) *open_points += c.visible;
    }
    // Each step hashes afresh, but gate times and random state carry over, so an early divergence
    // can still show in later digests.
    for (const ParticleEmitter& e : o.emitters) h = fnv(h, &e.gate_time, 4);
    h = fnv(h, &o.noise.random_state, 4);
    digests.push_back(h);
  }
  return digests;
}

// Every hundredth digest of the first run.
const uint64_t kBoneDigests[6] = {
    0xd712e47afb1f5adfull, 0xc580f55a79dbcb06ull, 0x28f2676282fa0a9dull,
    0x558aef99a8e29cb4ull, 0x52b42896ff7674b4ull, 0x2040daa4deedcb85ull,
};

TEST(BoneEffectsDeterminism, TwoRunsAgreeWithTheRecordedDigests) {
  uint32_t open_points = 0;
  const std::vector<uint64_t> first = bone_run(NOISE_SEED, &open_points);
  ASSERT_EQ(first.size(), 600u);
  // Both gate states occur often.
  EXPECT_GT(open_points, 600u);
  // Ten emitters over 600 steps push 6000 points, so the two bounds ask for more than a tenth open
  // and more than a tenth shut.
  EXPECT_LT(open_points, 5400u);
  EXPECT_EQ(first, bone_run(NOISE_SEED));
  // The indices are 99, 199 and so on to 599. The hashes cover raw float bits, so even reordering
  // floating-point arithmetic can change them.
  for (uint32_t i = 0; i < 6; ++i)
    EXPECT_EQ(first[(i + 1) * 100 - 1], kBoneDigests[i]) << "step " << (i + 1) * 100 << " 0x" << std::hex
                                                         << first[(i + 1) * 100 - 1];
  EXPECT_NE(first, bone_run(NOISE_SEED + 1));
}

// ---- Outfit emitter lists ----

struct Outfit {
  // The lookup is a chain: the character's flagged node gives the outfit, outfit x 10 + character
  // gives the pair, and an entry's item goes through remap to an item record whose third byte
  // tells whether it has effects.
  std::vector<OutfitEffectEntry> entries;
  std::vector<uint16_t> remap;
  std::vector<std::array<uint8_t, 4>> items;
  // One place more than OUTFIT_CHARACTERS, so an index just past the limit still has a list and
  // only the limit can refuse it.
  OutfitEffectList lists[OUTFIT_CHARACTERS + 1] = {};
  OutfitItemTable pairs[30] = {};
  uint32_t character_count = 2, pair_count = 12, outfit_count = 2;
  OutfitEffectData data = {};
  EffectCharacterNode nodes[2] = {{0, 0}, {OUTFIT_NODE_FLAG, 1}};  // outfit 1
  EffectCharacter character = {};
  GameRandom random = {};

  // Character 1 in outfit 1: pair 11. Item i remaps to item record i. The entries and
  // tables go to whichever character and pair the character names.
  Outfit() {
    remap = {0, 1, 2, 3};
    items = {{0, 0, OUTFIT_ITEM_EFFECTS, 0}, {0, 0, 0, 0}, {0, 0, OUTFIT_ITEM_EFFECTS, 0}, {0, 0, 0, 0}};
    character.character_index = 1;
    character.nodes = nodes;
    character.node_count = 2;
    character.transform[0] = 7.0f;
    character.placement[0] = 8.0f;
    character.random = &random;
    bind();
  }
  // Has to run again after the vectors change, since data reaches them through raw pointers and
  // growth can move their storage. The remainders keep both indices inside the arrays when a test
  // names a character or outfit out of range.
  void bind() {
    const uint32_t who = (uint32_t)character.character_index % (OUTFIT_CHARACTERS + 1);
    lists[who] = {entries.data(), (uint32_t)entries.size()};
    pairs[(nodes[1].outfit % 2) * 10 + who] = {remap.data(), (uint32_t)remap.size(),
                                                (const uint8_t(*)[4])items.data(), (uint32_t)items.size()};
    data = {lists, character_count, pairs, pair_count, outfit_count};
  }
};

// scope is declared first and so outlives the other members, and the releases made by the
// destructor still reach the recording callbacks. A pending refusal is cancelled there, as destroy
// has to succeed.
struct ListRig {
  SceneScope scope;
  Outfit outfit;
  ParticleEmitterSet set = {};
  AttachedEmitterList* list = nullptr;
  ListRig() {
    set.character = &outfit.character;
    EXPECT_EQ(attached_emitter_list_create(&list, &outfit.character, &set), 1);
  }
  ~ListRig() {
    scope.scene.refuse_release_at = -1;
    EXPECT_EQ(attached_emitter_list_destroy(&list), 1);
  }
  int sync() {
    outfit.bind();
    return attached_emitter_list_sync(list, &outfit.data, &outfit.character);
  }
  Scene& scene() { return scope.scene; }
};

TEST(AttachedEmitters, SyncSpawnsTheOutfitsEffectsOnTheirBones) {
  ListRig r;
  EXPECT_EQ(r.list->dirty, 1);
  EXPECT_EQ(r.list->ops->destroy, &attached_emitter_list_destroy);
  r.outfit.entries = {
      {0, 52, {4, OUTFIT_NONE}, 0},            // definitions 2 and 3 on bone 4
      {2, 7, {10, 15}, 0},                     // definition 7 on both hands
      {1, 9, {3, 3}, 0},                       // an item without effects
      {3, OUTFIT_NONE, {1, 1}, 0},             // no effect
  };
  ASSERT_EQ(r.sync(), 1);
  EXPECT_EQ(r.list->dirty, 0);
  ASSERT_EQ(r.scene().spawns.size(), 4u);
  const int32_t wanted[4][2] = {{2, 4}, {3, 4}, {7, 10}, {7, 15}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.scene().spawns[i].definition, wanted[i][0]) << i;
    EXPECT_EQ(r.scene().spawns[i].bone, wanted[i][1]) << i;
    EXPECT_EQ(r.list->slots[i].emitter, i) << i;
    EXPECT_EQ(r.list->slots[i].definition, wanted[i][0]) << i;
  }
  EXPECT_EQ(r.scene().spawns[0].transform0, 7.0f);
  EXPECT_EQ(r.scene().spawns[0].start0, 8.0f);
  EXPECT_EQ(r.scene().spawns[0].draw_state, &r.outfit.character.draw_state);
  EXPECT_EQ(r.scene().spawns[0].random, &r.outfit.random);
  // A clean list is left alone.
  r.outfit.entries.clear();
  ASSERT_EQ(r.sync(), 1);
  EXPECT_TRUE(r.scene().releases.empty());
  // After an outfit change only the right hand's effect is wanted: it is kept, the others
  // released.
  r.list->dirty = 1;
  r.outfit.entries = {{2, 7, {15, OUTFIT_NONE}, 0}};
  ASSERT_EQ(r.sync(), 1);
  // A slot matches by definition and bone together: slot 2 has the same definition on bone 10 and
  // goes, while slot 3 with bone 15 stays where it is, so no fifth spawn is needed.
  EXPECT_EQ(r.scene().spawns.size(), 4u);
  EXPECT_EQ(r.scene().releases, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(r.list->slots[3].emitter, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.list->slots[i].emitter, -1) << i;
}

TEST(AttachedEmitters, FullSetsAndFullLists) {
  {
    // A full set: the spawn succeeds without an emitter and the slot stays empty.
    ListRig r;
    r.scene().set_full = true;
    r.outfit.entries = {{0, 5, {1, OUTFIT_NONE}, 0}};
    ASSERT_EQ(r.sync(), 1);
    EXPECT_EQ(r.scene().spawns.size(), 1u);
    EXPECT_EQ(r.list->slots[0].emitter, -1);
  }
  // Fifteen emitters fill the list; a sixteenth wanted one spawns nothing and keeps slot 0.
  ListRig r;
  // The list has fifteen slots but the set ten, so set slots must be handed out repeatedly for the
  // list to fill.
  r.scene().cycle_slots = true;
  for (uint8_t bone = 0; bone < 16; ++bone) r.outfit.entries.push_back({0, 1, {bone, OUTFIT_NONE}, 0});
  r.outfit.entries.erase(r.outfit.entries.begin());  // bone 0 comes last
  r.outfit.entries.push_back({0, 1, {0, OUTFIT_NONE}, 0});
  ASSERT_EQ(r.sync(), 1);
  EXPECT_EQ(r.scene().spawns.size(), 15u);
  EXPECT_TRUE(r.scene().releases.empty());
  EXPECT_EQ(r.list->slots[0].bone, 1);
  EXPECT_NE(r.list->slots[0].emitter, -1);
  // Only bone 0 is wanted now, which is no slot's: slot 0 is kept, the rest released.
  r.list->dirty = 1;
  r.outfit.entries = {{0, 1, {0, OUTFIT_NONE}, 0}};
  ASSERT_EQ(r.sync(), 1);
  // Wanted effects are placed before unwanted ones are released, so the list still counts as full
  // when bone 0 is looked for. Releasing first would have made room for another spawn.
  EXPECT_EQ(r.scene().spawns.size(), 15u);
  EXPECT_EQ(r.scene().releases.size(), 14u);
  EXPECT_EQ(r.list->slots[0].bone, 1);
  EXPECT_NE(r.list->slots[0].emitter, -1);
}

TEST(AttachedEmitters, SyncRefusals) {
  // The limits are met exactly: character 2 of 2, outfit 2 of 2, pair 11 of 11 and item 4 of 4
  // each lie just past the end. The character 10 case raises the counts so that only the fixed
  // limit can refuse it.
  struct Case {
    const char* name;
    void (*spoil)(Outfit&);
  } cases[] = {
      {"character 10",
       [](Outfit& o) { o.character.character_index = 10, o.character_count = 11, o.pair_count = 30; }},
      {"a character past the count", [](Outfit& o) { o.character.character_index = 2; }},
      {"no outfit node", [](Outfit& o) { o.nodes[1].flags = 0; }},
      {"outfit byte 128", [](Outfit& o) { o.nodes[1].outfit = 128; }},
      {"an outfit past the count", [](Outfit& o) { o.nodes[1].outfit = 2; }},
      {"a pair past the count", [](Outfit& o) { o.pair_count = 11; }},
      {"the first outfit node counts", [](Outfit& o) { o.nodes[0] = {OUTFIT_NODE_FLAG, 2}; }},
      {"an item past the remap", [](Outfit& o) { o.entries[0].item = 4; }},
      {"a remap past the items", [](Outfit& o) { o.remap[0] = 4; }},
      {"a refused spawn", [](Outfit& o) { o.entries[0].effect = 70; }},
  };
  for (const Case& c : cases) {
    ListRig r;
    r.outfit.entries = {{0, 1, {2, OUTFIT_NONE}, 0}};
    c.spoil(r.outfit);
    // The double refuses what the library would: definitions above 19.
    r.scene().spawn_answer = r.outfit.entries[0].effect == 70 ? 0 : 1;
    EXPECT_EQ(r.sync(), 0) << c.name;
    // The flag survives a failed sync, so the next call tries again.
    EXPECT_EQ(r.list->dirty, 1) << c.name;
  }
  // An entry without an effect is not checked.
  ListRig r;
  // Item 9 lies past the four remap entries and would fail the lookup if the missing effect did
  // not end the check first.
  r.outfit.entries = {{9, OUTFIT_NONE, {2, OUTFIT_NONE}, 0}};
  EXPECT_EQ(r.sync(), 1);
  // A release that does not empty the slot fails the sync.
  ListRig k;
  k.outfit.entries = {{0, 1, {2, OUTFIT_NONE}, 0}};
  ASSERT_EQ(k.sync(), 1);
  k.list->dirty = 1;
  k.outfit.entries.clear();
  // A refused release leaves the emitter's index in the list slot, which is what lets the second
  // sync release it.
  k.scene().refuse_release_at = 0;
  EXPECT_EQ(k.sync(), 0);
  EXPECT_EQ(k.list->slots[0].emitter, 0);
  EXPECT_EQ(k.sync(), 1);
  EXPECT_EQ(k.list->slots[0].emitter, -1);
  // So does a release that answers done but leaves the set's slot filled.
  ListRig f;
  f.outfit.entries = {{0, 1, {2, OUTFIT_NONE}, 0}};
  ASSERT_EQ(f.sync(), 1);
  f.list->dirty = 1;
  f.outfit.entries.clear();
  // The callback answers 1 while the set's pointer stays, so sync has to look at the set slot and
  // not just at the answer.
  f.scene().release_keeps = true;
  EXPECT_EQ(f.sync(), 0);
  EXPECT_EQ(f.list->slots[0].emitter, 0);
  // Switched back so that the rig's destructor can empty the slot and destroy the list.
  f.scene().release_keeps = false;
}

TEST(AttachedEmitters, DestroyResumesWhereAReleaseWasRefused) {
  SceneScope scope;
  Outfit outfit;
  ParticleEmitterSet set = {};
  AttachedEmitterList* list = nullptr;
  ASSERT_EQ(attached_emitter_list_create(&list, &outfit.character, &set), 1);
  EXPECT_EQ(attached_emitter_list_create(&list, &outfit.character, &set), 0);  // the slot is taken
  outfit.entries = {{0, 1, {2, 3}, 0}, {2, 4, {5, OUTFIT_NONE}, 0}};
  outfit.bind();
  ASSERT_EQ(attached_emitter_list_sync(list, &outfit.data, &outfit.character), 1);
  ASSERT_EQ(scope.scene.spawns.size(), 3u);
  // Three emitters sit in slots 0 to 2. The first destroy releases 0, is refused at 1 and stops
  // with the list and its cursor kept; the second resumes at 1, so 0 is not released twice.
  scope.scene.refuse_release_at = 1;
  EXPECT_EQ(attached_emitter_list_destroy(&list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->release_cursor, 1);
  EXPECT_EQ(scope.scene.releases, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(attached_emitter_list_destroy(&list), 1);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(scope.scene.releases, (std::vector<int32_t>{0, 1, 1, 2}));
  for (ParticleEmitter* e : set.emitters) EXPECT_EQ(e, nullptr);
  EXPECT_EQ(attached_emitter_list_destroy(&list), 1);  // an empty slot
  // A list without a set cannot release anything.
  ASSERT_EQ(attached_emitter_list_create(&list, &outfit.character, &set), 1);
  list->set = nullptr;
  EXPECT_EQ(attached_emitter_list_destroy(&list), 0);
  list->set = &set;
  EXPECT_EQ(attached_emitter_list_destroy(&list), 1);
}

}  // namespace
