#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/actors/controller_neighbours.h"
#include "game/actors/particle_attachment.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/body/rider_probes.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/model/rider_scene.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/record/rider_record.h"
#include "gfx/effects/emitter_definitions.h"
#include "gfx/model/model_pose.h"
#include "host/float/x87.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/effects/emitter_state.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "scene/effects/collision_spheres.h"
#include "scene/effects/particle_emitter.h"
#include "scene/effects/rider_wake.h"
#include "tests/support/collision_builders.h"
#include "tests/support/controller_doubles.h"
#include "tests/support/draw_rig.h"
#include "tests/support/ground_rig.h"
#include "tests/support/rider_contact_rig.h"

namespace {

// The controller doubles of the actors' rig, with the product's emitter entries in them.
struct ActorEmitters {
  std::unique_ptr<ControllerRig> rig;
  ControllerKinds kinds;
  OwnerActor* owner = nullptr;
  ActorAttachments* block = nullptr;
  ParticleCounters counters = {};
  int effects = 0;

  explicit ActorEmitters(uint32_t seed) {
    EXPECT_EQ(product_assembly_install(), 0);
    const ControllerNeighbourOps product = *controller_neighbours();
    rig = std::make_unique<ControllerRig>();
    ControllerNeighbourOps& ops = rig->doubles.ops;
    ops.emitter_spawn = product.emitter_spawn;
    ops.emitter_emit = product.emitter_emit;
    ops.emitter_state = product.emitter_state;
    ops.emitter_state_set = product.emitter_state_set;
    ops.emitter_release = product.emitter_release;
    ops.emitter_draw = product.emitter_draw;
    controller_neighbours_install(&ops);
    controller_kinds_install(&kinds);
    owner = rig->add(6);
    random_seed(&rig->module->random, seed);
  }
  ~ActorEmitters() {
    release(&block);
    controller_kinds_uninstall(&kinds);
  }
  static void release(ActorAttachments** b) {
    while (*b && (*b)->particles) {
      ParticleAttachment* n = (*b)->particles;
      (*b)->particles = n->next;
      particle_release(n);
    }
    free(*b);
    *b = nullptr;
  }
  WorldObject* object() { return actor_object(&owner->actor); }
  ParticleEmitter* emitter() { return static_cast<ParticleEmitter*>(block->particles->payload->emitter); }
};

// A running emitter: two particles per point, half a second of life (a ring of 30).
EmitterDescription running(float stop_time = -1.0f) {
  EmitterStateDescription s = {};
  s.count = 2;
  s.stop_time = stop_time;
  s.time_scale = 1.0f;
  s.lifetime_mean = 0.5f;
  s.size_start = 4.0f;
  s.size_end = 4.0f;
  s.colours[0][0] = 1.0f;
  s.frame_count = 1;
  EmitterDescription d = {};
  memcpy(d.definition, &s, sizeof s);
  d.part = -1;
  d.position[2] = 2.0f;
  d.direction[0] = 1.0f;
  return d;
}

struct Step {
  int32_t write_index, visible, phase;
  float position;
  bool operator==(const Step& o) const {
    return write_index == o.write_index && visible == o.visible && phase == o.phase && position == o.position;
  }
};

std::vector<Step> run_600(uint32_t seed) {
  ActorEmitters a(seed);
  EmitterDescription d = running();
  EXPECT_EQ(emitter_attach(&a.block, a.rig->module.get(), &a.counters, &a.effects, a.object(), &d), 0);
  std::vector<Step> steps;
  if (!a.block) return steps;
  for (int i = 0; i < 600; ++i) {
    a.object()->lit.transform[12] = (float)i;
    EXPECT_EQ(emitter_step(a.block->particles), 0) << i;
    const ParticleEmitter* e = a.emitter();
    steps.push_back({e->write_index, e->visible_count, e->state.random_index, e->positions[(e->write_index + 1) % 30][0]});
  }
  return steps;
}

TEST(ProductEffectEntries, AnActorEmitterStreamsSixHundredStepsTheSameWayTwice) {
  const std::vector<Step> first = run_600(11);
  ASSERT_EQ(first.size(), 600u);
  EXPECT_EQ(first[0].write_index, 29);  // the first emission into a fresh ring of 30
  EXPECT_EQ(first[0].visible, 1);
  EXPECT_EQ(first[599].visible, 30);  // a full ring of visible points
  EXPECT_EQ(first[599].position, 599.0f);
  EXPECT_NE(first[0].phase, first[1].phase);  // a running emitter turns its phase each point
  EXPECT_EQ(run_600(11), first);
  // The phase comes from the module's generator: another seed, another start.
  EXPECT_NE(run_600(12)[0].phase, first[0].phase);
}

TEST(ProductEffectEntries, AStoppedActorEmitterFinishesOnceItsPointsAreGone) {
  ActorEmitters a(3);
  EmitterDescription d = running();
  ASSERT_EQ(emitter_attach(&a.block, a.rig->module.get(), &a.counters, &a.effects, a.object(), &d), 0);
  ParticleAttachment* n = a.block->particles;
  for (int i = 0; i < 40; ++i) ASSERT_EQ(emitter_step(n), 0);
  emitter_stop(n);
  int steps = 0;
  while (!n->payload->finished && steps < 100) {
    ASSERT_EQ(emitter_step(n), 0);
    ++steps;
  }
  // 30 invisible points over the 30 visible ones, then the step that sees none left.
  EXPECT_EQ(steps, 31);
  // A timed emitter whose timer has run out ends a running attachment.
  EmitterDescription timed = running(0.5f);
  ASSERT_EQ(emitter_attach(&a.block, a.rig->module.get(), &a.counters, &a.effects, a.object(), &timed), 0);
  ASSERT_EQ(emitter_step(a.block->particles), 0);
  EXPECT_EQ(a.block->particles->payload->finished, 0u);
  a.emitter()->spin_mode = 0.0f;
  ASSERT_EQ(emitter_step(a.block->particles), 0);
  EXPECT_EQ(a.block->particles->payload->finished, 1u);
}

TEST(ProductEffectEntries, AnActorEmitterRecordRoundTripsOverTheRealEmitter) {
  ActorEmitters a(5);
  EmitterDescription d = running();
  ASSERT_EQ(emitter_attach(&a.block, a.rig->module.get(), &a.counters, &a.effects, a.object(), &d), 0);
  for (int i = 0; i < 45; ++i) ASSERT_EQ(emitter_step(a.block->particles), 0);
  a.emitter()->gate_forced = 1;
  const ParticleEmitter* saved = a.emitter();
  MemoryStream out;
  ASSERT_EQ(particle_save(a.block->particles, &a.rig->context, &out), 0);
  ASSERT_EQ(out.bytes.size(), (size_t)EMITTER_RECORD_SIZE + EMITTER_STATE_RECORD_SIZE);
  MemoryStream in;
  in.bytes = out.bytes;
  ActorAttachments* back = nullptr;
  ASSERT_EQ(particle_restore(&back, &a.rig->context, &a.counters, &a.effects, &a.owner->actor, PARTICLE_EMITTER, &in),
            0);
  const ParticleEmitter* restored = static_cast<ParticleEmitter*>(back->particles->payload->emitter);
  ASSERT_NE(restored, nullptr);
  EXPECT_NE(restored, saved);
  EXPECT_EQ(restored->state.random_index, saved->state.random_index);
  EXPECT_EQ(restored->visible_count, saved->visible_count);
  EXPECT_EQ(restored->gate_forced, 1);
  EXPECT_EQ(restored->spin_mode, saved->spin_mode);  // runs until released
  MemoryStream again;
  ASSERT_EQ(particle_save(back->particles, &a.rig->context, &again), 0);
  EXPECT_EQ(again.bytes, out.bytes);
  ActorEmitters::release(&back);
}

TEST(ProductEffectEntries, ActorEmitterEntriesRefuseWhatTheyCannotUse) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ControllerNeighbourOps* c = controller_neighbours();
  GameRandom random;
  random_seed(&random, 1);
  void* e = &random;
  EmitterDescription d = running();
  EXPECT_EQ(c->emitter_spawn(c->context, nullptr, nullptr, &random, &e), ZARN_EINVAL);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(c->emitter_spawn(c->context, nullptr, d.definition, nullptr, &e), ZARN_EINVAL);
  // A life that gives no ring: refused, nothing left behind (AddressSanitizer).
  EmitterStateDescription bad;
  memcpy(&bad, d.definition, sizeof bad);
  bad.lifetime_mean = -1.0f;
  memcpy(d.definition, &bad, sizeof bad);
  EXPECT_EQ(c->emitter_spawn(c->context, nullptr, d.definition, &random, &e), ZARN_ENOTSUP);
  EXPECT_EQ(e, nullptr);
  EmitterStateView view = {};
  EXPECT_EQ(c->emitter_state(c->context, nullptr, &view), ZARN_EINVAL);
  EXPECT_EQ(c->emitter_emit(c->context, nullptr, nullptr, nullptr, 1, 0.0f), ZARN_EINVAL);
  // An emitter whose ring was freed refuses emissions with 129.
  d = running();
  ASSERT_EQ(c->emitter_spawn(c->context, nullptr, d.definition, &random, &e), 0);
  ParticleEmitter* pe = static_cast<ParticleEmitter*>(e);
  EXPECT_EQ(pe->draw_flag, 1);
  const float p[4] = {1, 2, 3, 1};
  EXPECT_EQ(c->emitter_emit(c->context, e, p, p, 1, 1.0f / 60.0f), 0);
  particle_emitter_free_points(pe);
  EXPECT_EQ(c->emitter_emit(c->context, e, p, p, 1, 1.0f / 60.0f), ZARN_ENOTSUP);
  c->emitter_release(c->context, e);
}

// The effect texture table holds one 32-bit selector per entry.
void selector_set(int8_t* table, uint32_t index, int32_t selector) { memcpy(table + 4 * index, &selector, 4); }

TEST(ProductEffectEntries, AnActorEmitterDrawsAsAnEffectItemOnItsPass) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ControllerNeighbourOps* c = controller_neighbours();
  GameRandom random;
  random_seed(&random, 1);
  EmitterDescription d = running();
  EmitterStateDescription s;
  memcpy(&s, d.definition, sizeof s);
  s.texture_selector = 5;
  s.blend_mode = 1;  // layer value 5
  memcpy(d.definition, &s, sizeof s);
  void* e = nullptr;
  ASSERT_EQ(c->emitter_spawn(c->context, nullptr, d.definition, &random, &e), 0);
  ParticleEmitter* pe = static_cast<ParticleEmitter*>(e);
  const float p[4] = {0, 0, 0, 1};
  ASSERT_EQ(c->emitter_emit(c->context, e, p, p, 1, 1.0f / 60.0f), 0);
  {
    // Without a renderer's command list the context fails.
    DrawContext bare = {};
    EXPECT_EQ(c->emitter_draw(c->context, &bare, e, PARTICLE_EMITTER_TEXTURE), ZARN_EINVAL);
    EXPECT_NE(bare.sticky_error, 0);
  }
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  EffectRandomTable table = {};
  ASSERT_EQ(effect_random_table_create(&table, &random), 1);
  rig.d->effect_random = &table;
  selector_set(rig.d->effect_textures, 5, 9);
  EXPECT_EQ(c->emitter_draw(c->context, rig.d, e, PARTICLE_EMITTER_TEXTURE), 0);
  EXPECT_EQ(rig.d->sticky_error, 0);
  EXPECT_EQ(pe->render_state.control >> 26, PARTICLE_EMITTER_TEXTURE);
  EXPECT_EQ(pe->render_state.blend >> 2 & 0x1Fu, 5u);
  EXPECT_EQ(pe->render_state.textures[0], 9);
  // A layer outside the table latches the context's failure.
  pe->layer_index = 7;
  EXPECT_EQ(c->emitter_draw(c->context, rig.d, e, PARTICLE_EMITTER_TEXTURE), 0);
  EXPECT_NE(rig.d->sticky_error, 0);
  c->emitter_release(c->context, e);
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(draw_list_destroy(&list), 1);
  rig.d->effect_random = nullptr;
  effect_random_table_free(&table);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}

// The current game module, owned by this thread.
struct CurrentModule {
  NativeActor* actor = nullptr;
  HostContext host = {};
  std::unique_ptr<GameModule> module{new GameModule()};
  CurrentModule() {
    int error = 0;
    EXPECT_EQ(native_actor_create(&actor, &error), 1);
    host_context_init(&host, actor);
    module->created = 1;
    module->host = &host;
    EXPECT_EQ(game_module_register(module.get()), 0);
  }
  ~CurrentModule() {
    EXPECT_EQ(game_module_unregister(module.get()), 0);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
};

// The rider body's spawn puts real emitters of the built-in definitions into the rider's
// set at the start point, in the set's first free slots; a full set spawns nothing.
TEST(ProductEffectEntries, TheRiderBodySpawnsIntoItsSetAtTheStartPoint) {
  ASSERT_EQ(product_assembly_install(), 0);
  EmitterDefinitionLibrary library = {};
  int rider = 0;
  ParticleEmitterSet* set = nullptr;
  ASSERT_EQ(particle_emitter_set_create(&set, &library, &rider), 0);
  RiderParticleSlots slots = {};
  ASSERT_EQ(rider_particle_slots_init(&slots, &rider, set), 0);
  const float args[4] = {10, 20, 30, 1};
  int32_t out = -1;
  // No game module to draw from: refused.
  EXPECT_EQ(rider_particle_spawn(&slots, 2, 9, args, &out), ZARN_EIO);
  {
    CurrentModule current;
    random_seed(&current.module->random, 4);
    for (int32_t i = 0; i < (int32_t)EMITTER_SET_SLOTS; ++i) {
      ASSERT_EQ(rider_particle_spawn(&slots, 2, 40 + i, args, &out), ZARN_OK) << i;
      EXPECT_EQ(out, i);
      EXPECT_EQ(slots.slots[i].emitter, i);
      ParticleEmitter* e = set->emitters[i];
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->definition, emitter_definition_get(&library, 2));
      for (int k = 0; k < 3; ++k) EXPECT_EQ(e->positions[e->count - 1][k], args[k]) << k;
      EXPECT_EQ(e->positions[0][3], 0.0f);
    }
    // The set is full: success with no emitter, and the rider's entry stays free.
    ASSERT_EQ(rider_particle_spawn(&slots, 2, 99, args, &out), ZARN_OK);
    EXPECT_EQ(slots.slots[EMITTER_SET_SLOTS].emitter, -1);
    // An id past the built-in definitions fails.
    EXPECT_EQ(particle_emitter_slot_release(set, 0), 1);
    slots.slots[0].emitter = -1;
    EXPECT_EQ(rider_particle_spawn(&slots, 20, 1, args, &out), ZARN_EIO);
  }
  EXPECT_EQ(rider_particle_slots_release(&slots), 0);
  for (ParticleEmitter* e : set->emitters) EXPECT_EQ(e, nullptr);
  EXPECT_EQ(particle_emitter_set_release(&set), 1);
  EXPECT_EQ(library.live, nullptr);
}

// The spray's strand point is the newest sample's velocity of the wake's last strand.
TEST(ProductEffectEntries, TheSprayReadsTheNewestSampleOfTheWake) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderSprayOps* spray = rider_spray_ops();
  std::unique_ptr<Rider> r(new Rider());
  int has = 7;
  float d[4] = {9, 9, 9, 9};
  ASSERT_EQ(spray->strand_point(r.get(), &has, d), 0);
  EXPECT_EQ(has, 0) << "no wake yet";
  RiderWake* w = reinterpret_cast<RiderWake*>(r->visuals.strands);
  const float at[4] = {0, 0, 0, 1};
  ASSERT_EQ(rider_wake_create(w, 0, 10.0f, at), 0);
  ASSERT_EQ(spray->strand_point(r.get(), &has, d), 0);
  EXPECT_EQ(has, 0) << "no sample yet";
  w->write_index = 12;
  w->count = 3;
  for (int s = 0; s < RIDER_WAKE_STRANDS; ++s)
    for (int k = 0; k < 3; ++k) w->samples[12].offsets[s][k] = (float)(10 * s + k);
  ASSERT_EQ(spray->strand_point(r.get(), &has, d), 0);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(d[0], 40.0f);
  EXPECT_EQ(d[1], 41.0f);
  EXPECT_EQ(d[2], 42.0f);
  EXPECT_EQ(d[3], 0.0f);
  ASSERT_EQ(rider_strands_reset(w, -1, 10.0f, at), 0);  // the short wake: four strands
  w->write_index = 12;
  w->count = 1;
  ASSERT_EQ(spray->strand_point(r.get(), &has, d), 0);
  EXPECT_EQ(d[0], 30.0f);
  w->write_index = w->capacity;  // a ring out of range
  EXPECT_EQ(spray->strand_point(r.get(), &has, d), ZARN_ENODATA);
  EXPECT_EQ(has, 0);
  rider_wake_free(w);
}

// A detached board falling onto a floor through the tumble's board collision: the board
// set laid at the model's board node, hit, and pushed out with its points.
TEST(ProductEffectEntries, ADetachedBoardHitsTheFloorThroughItsSpheres) {
  auto g = ground_rider_build(0);
  ContactCacheRig cache{rider_nearby_cache(g->rider.get())};
  std::unique_ptr<PlayerWorld> player{new PlayerWorld()};
  CollisionObjectRig floor_rig;
  int course = 0;
  ASSERT_EQ(product_assembly_install(), 0);
  g->cctx.world = player.get();
  g->gameplay->course = &course;
  collision_object_rig(&floor_rig, COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
  const float t[3] = {0, 0, -2}, lo[3] = {-100, -100, -1}, hi[3] = {100, 100, 1};
  collision_object_part(&floor_rig, -1, t, lo, hi, 5);
  cache.object(&floor_rig.object);

  Rider* r = g->rider.get();
  ModelPose poses[2] = {};
  for (ModelPose& p : poses) {
    p.position[3] = 1.0f;
    p.rotation[3] = 1.0f;
  }
  poses[1].position[2] = 5.0f;  // the board's bottom 16 below the floor's top
  ModelInstance* model = g->model.get();
  model->world = poses;
  model->node_count = 2;
  ModelHandle handle{};
  handle.instance = model;
  void* fake = r->visuals.model;
  r->visuals.model = &handle;
  GameRandom random;
  random_seed(&random, 2);
  g->cctx.random = &random;
  ASSERT_EQ(collision_spheres_create_board(&r->position), 0);
  // The board set and the model go back whatever fails.
  struct Restore {
    Rider* r;
    void* model;
    ~Restore() {
      collision_spheres_free_ext(&r->position);
      r->visuals.model = model;
    }
  } restore{r, fake};
  r->ground.board_detached = 1;
  r->mode.board_velocity.v[2] = -2000.0f;

  const TumbleOps* ops = tumble_ops();
  float points[2][4];
  TumbleHit hit = {};
  EXPECT_EQ(ops->board_hit(ops->context, r, &g->pctx, 2, points, &hit), ZARN_ENODATA) << "past the model";
  ASSERT_EQ(board_collide(r, &g->pctx), ZARN_OK);
  const CollisionSpheres* board = static_cast<const CollisionSpheres*>(r->position.board_spheres);
  // Laid along x at +-70 and +-30, then pushed up together with the points.
  EXPECT_EQ(r->mode.board_points[0].v[0], 70.0f);
  EXPECT_EQ(r->mode.board_points[1].v[0], -70.0f);
  EXPECT_GT(r->mode.board_points[0].v[2], 5.0f);
  EXPECT_EQ(board->spheres[0].centre[2], r->mode.board_points[0].v[2]);
  EXPECT_EQ(board->spheres[3].centre[2], r->mode.board_points[1].v[2]);
  EXPECT_GT(r->mode.board_velocity.v[2], 0.0f) << "bounced";
  // Far above the floor nothing is hit and nothing moves.
  poses[1].position[2] = 500.0f;
  r->mode.board_velocity.v[2] = -5.0f;
  ASSERT_EQ(board_collide(r, &g->pctx), ZARN_OK);
  EXPECT_EQ(r->mode.board_points[0].v[2], 500.0f);
  EXPECT_EQ(r->mode.board_velocity.v[2], -5.0f);
}

// The spark record makes its emitter as a trail, sets it up from the spark definition with
// the draw context's render state and random generator, and releases it.
TEST(ProductEffectEntries, TheSparkRecordMakesSetsUpAndReleasesATrailEmitter) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::unique_ptr<RiderEffectParams> params(new RiderEffectParams());
  rider_effect_params_defaults(params.get());
  RiderVisualSettings settings = {params.get(), {}, {}};
  GameRandom random;
  random_seed(&random, 6);
  {
    // A draw context without a render state refuses the set-up: 5, the emitter kept.
    DrawContext bare = {};
    SparkRecord rec = {};
    EXPECT_EQ(rider_spark_create(&rec, &settings, &bare, &random), 5);
    ParticleTrail* t = static_cast<ParticleTrail*>(rec.emitter);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->emitter, nullptr);
    EXPECT_EQ(t->emitter->trail, t);
    EXPECT_EQ(t->emitter->count, -1);
    EXPECT_EQ(rider_spark_release(&rec), 0);
    EXPECT_EQ(rec.emitter, nullptr);
  }
  DrawRig rig;
  rig.d->state->blend = 0x1Cu;
  const GameRandom before = rig.renderer()->settings->random;
  SparkRecord rec = {};
  // The reset after the set-up takes the scene's spark material.
  EXPECT_EQ(rider_spark_create(&rec, &settings, rig.d, &random), 0);
  EXPECT_EQ(rec.points_state.control >> 26, 7u) << "the effect pass";
  ParticleTrail* t = static_cast<ParticleTrail*>(rec.emitter);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->emitter->count, 240);  // four seconds of sparks
  EXPECT_EQ(t->emitter->started, 1);
  EXPECT_EQ(t->emitter->frame_count, 8);
  EXPECT_EQ(t->emitter->first_texture, 14);
  EXPECT_EQ(t->emitter->render_state.blend & 0x1Cu, 0x1Cu) << "the context's render state";
  EXPECT_EQ(t->emitter->render_state.blend >> 15 & 7u, 4u);
  EXPECT_NE(memcmp(&before, &rig.renderer()->settings->random, sizeof before), 0) << "the start frame drawn";
  EXPECT_EQ(rider_spark_release(&rec), 0);
  EXPECT_EQ(rec.emitter, nullptr);
  const RiderSceneOps* scene = rider_scene_ops();
  void* held = &rec;
  EXPECT_EQ(scene->emitter_create(rig.d, &held), ZARN_EINVAL) << "an occupied slot";
  EXPECT_EQ(scene->emitter_release(nullptr), ZARN_EINVAL);
  EXPECT_EQ(scene->emitter_setup(nullptr, params->spark, rig.d), ZARN_EINVAL);
}

// The board sparks set their emitter up again from the kept definition copy when asked to,
// then follow the board unseen: one start frame drawn from the view's render settings.
TEST(ProductEffectEntries, TheBoardSparksSetTheirEmitterUpAgainAndFollow) {
  ASSERT_EQ(product_assembly_install(), 0);
  std::unique_ptr<RiderEffectParams> params(new RiderEffectParams());
  rider_effect_params_defaults(params.get());
  RiderVisualSettings settings = {params.get(), {}, {}};
  GameRandom random;
  random_seed(&random, 6);
  DrawRig rig;
  SparkRecord rec = {};
  ASSERT_EQ(rider_spark_create(&rec, &settings, rig.d, &random), 0);
  struct Release {
    SparkRecord* rec;
    ~Release() { EXPECT_EQ(rider_spark_release(rec), 0); }
  } release{&rec};
  ParticleTrail* t = static_cast<ParticleTrail*>(rec.emitter);
  ASSERT_NE(t, nullptr);
  t->emitter->frame = 5.0f;
  rec.refresh = 1;
  std::unique_ptr<Rider> r(new Rider());
  uint32_t effect_random = 1;
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int world = 0;
  RiderEffectView view = {};
  view.random = &effect_random;
  view.view_transforms = identity;
  view.particle_context = rig.renderer()->settings;
  view.world_params = &world;
  const SparkSurface surfaces[1] = {{0, 0}};
  GameRandom drawn = rig.renderer()->settings->random;
  const uint32_t r0 = random_next(&drawn);
  const float f = x87_from_bits32((r0 & 0x7FFFFFu) | 0x3F800000u);
  ASSERT_EQ(rider_sparks_update(&rec, r.get(), rider_spark_params_of(params.get()), &view, 60, surfaces, 1), 0);
  EXPECT_EQ(memcmp(&drawn, &rig.renderer()->settings->random, sizeof drawn), 0) << "one draw, the start frame";
  // The drawn start frame, then the follow's frame advance (27 frames a second, 8 frames).
  float frame = 1.0f / 60.0f * 27.0f + ((f - 1.0f) * 8.0f + 0.0f);
  if (frame >= 8.0f) frame = 0.0f;
  EXPECT_EQ(t->emitter->frame, frame) << "drawn again, not the 5 it had";
  EXPECT_EQ(t->emitter->count, 240);
  EXPECT_EQ(t->emitter->write_index, 239);
  EXPECT_EQ(t->emitter->velocities[0][3], 0.0f) << "unseen";
  EXPECT_EQ(t->emitter->visible_count, 0);
  // The entry itself wants the view's links.
  view.particle_context = nullptr;
  EXPECT_EQ(rider_effect_scene_ops()->particle_emitter_setup(t, rec.definitions, &view), ZARN_ENODATA);
}

// The rider's trail emission: the colour lands in the colour ring at the write index; a
// follow without velocity and colour repeats the last ones unseen.
TEST(ProductEffectEntries, TheRiderTrailEmitsWithItsColourRing) {
  ASSERT_EQ(product_assembly_install(), 0);
  void* emitter = nullptr;
  ASSERT_EQ(rider_scene_ops()->emitter_create(nullptr, &emitter), 0);
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  std::unique_ptr<RiderEffectParams> params(new RiderEffectParams());
  rider_effect_params_defaults(params.get());
  // The spark block is an emitter definition (its first 67 words).
  EmitterDefinition d = {};
  memcpy(&d, params->spark, sizeof params->spark);
  GameRandom random;
  random_seed(&random, 6);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float at[4] = {0, 0, 0, 0};
  const RenderStateRecord base = {};
  ASSERT_EQ(particle_emitter_setup(t->emitter, &d, PARTICLE_PHASE_RANDOM, identity, at, &base, &random), 1);
  const RiderEffectSceneOps* ops = rider_effect_scene_ops();
  const int32_t n = t->emitter->count;
  ASSERT_EQ(n, 240);  // four seconds of sparks
  const float p[4] = {1, 2, 3, 1}, v[4] = {4, 5, 6, 0}, colour[4] = {0.5f, 0.25f, 0.125f, 1.0f};
  ASSERT_EQ(ops->particle_trail_emit(emitter, p, v, colour, 1, 1.0f / 60.0f), 0);
  EXPECT_EQ(memcmp(t->colours[0], colour, sizeof colour), 0);
  EXPECT_EQ(t->emitter->visible_count, 1);
  EXPECT_EQ(t->emitter->write_index, n - 1);
  ASSERT_EQ(ops->particle_trail_emit(emitter, p, nullptr, nullptr, 0, 1.0f / 60.0f), 0);
  EXPECT_EQ(memcmp(t->colours[n - 1], colour, sizeof colour), 0);
  EXPECT_EQ(memcmp(t->emitter->velocities[n - 1], v, 12), 0);
  EXPECT_EQ(t->emitter->velocities[n - 1][3], 0.0f) << "unseen";
  EXPECT_EQ(t->emitter->visible_count, 1);
  particle_emitter_free_points(t->emitter);
  EXPECT_EQ(ops->particle_trail_emit(emitter, p, v, colour, 1, 1.0f / 60.0f), ZARN_EINVAL);
  EXPECT_EQ(rider_scene_ops()->emitter_release(emitter), 0);
}

}  // namespace
