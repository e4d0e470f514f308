#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "audio/game/audio_services.h"
#include "audio/game/sound_system.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/controller.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/rigid_body.h"
#include "game/actors/world_object.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/model/rider_light.h"
#include "game/rider/record/rider_record.h"
#include "game/snowfall/snowfall.h"
#include "game/world/collision/collision_object.h"
#include "game/world/world_data_block.h"
#include "game/world/world_holder.h"
#include "game/worldjobs/world_jobs.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_point_data.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/effects/emitter_state.h"
#include "gfx/effects/trails.h"
#include "game/loop/game_random.h"
#include "scene/effects/particle_emitter.h"
#include "gfx/renderer/immediate_2d.h"
#include "gfx/renderer/screen_fade_process.h"
#include "gfx/renderer/screen_fades.h"
#include "gfx/world/param_blend.h"
#include "gfx/world/terrain_jobs.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module_links.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/controller_doubles.h"
#include "tests/support/draw_rig.h"
#include "tests/support/volume_builder.h"
#include "tests/support/world_payload_builder.h"

namespace {

// The current game module of this thread over a gameplay whose course slots hold a world
// holder bound to render settings.
struct RunningCourse {
  NativeActor* actor = nullptr;
  HostContext host = {};
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<WorldHolder> holder{new WorldHolder()};
  RenderSettings own_settings = {};
  explicit RunningCourse(RenderSettings* settings = nullptr) {
    int error = 0;
    EXPECT_EQ(native_actor_create(&actor, &error), 1);
    host_context_init(&host, actor);
    module->created = 1;
    module->host = &host;
    module->gameplay_context = gameplay.get();
    gameplay->module = module.get();
    gameplay->course_slots.open = 1;
    gameplay->course_slots.world = holder.get();
    holder->render_settings = settings ? settings : &own_settings;
    EXPECT_EQ(game_module_register(module.get()), 0);
  }
  ~RunningCourse() {
    module->gameplay_context = nullptr;
    EXPECT_EQ(game_module_unregister(module.get()), 0);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
};

// The riders' light state with its zone parameter sets made over an empty region table,
// given back at the end.
struct ZoneSets {
  RegionTable zone = {};
  RiderLightState* state = rider_light_state_shared();
  ZoneSets() {
    rider_light_defaults(state);
    EXPECT_EQ(rider_light_sets_create(state, &zone), ZARN_OK);
  }
  ~ZoneSets() {
    EXPECT_EQ(rider_light_sets_destroy(state), ZARN_OK);
    rider_light_defaults(state);
  }
  ParamBlendSet* set(uint32_t view, uint32_t kind) {
    return state->slots[RIDER_LIGHT_CAMERA_FIRST + view].zone[kind - PARAM_KIND_FIRST];
  }
};

// A type-3 data block of two volumes whose copied values tell them apart.
struct VolumeBlock {
  VolumeMaskCache masks = {};
  WorldDataBlock block = {};
  VolumeBlock() {
    EXPECT_EQ(volume_mask_cache_open(&masks), 0);
    VolumeSpec a, b;
    a.levels = b.levels = 1;
    a.centre[0] = 3.0f, a.centre[1] = -2.0f, a.centre[2] = 7.0f;
    b.radius[0] = 40.0f;
    const std::vector<uint8_t> blob = data_block_volumes({volume_stored(a), volume_stored(b)});
    EXPECT_EQ(world_data_block_load(&block, 0x0105, &masks, blob.data(), blob.size()), 0);
    block.registered = 1;  // its row owns it
    for (uint32_t v = 0; v < 2; ++v)
      for (int i = 0; i < 9; ++i) {
        block.volumes[v].box_b[i] = 2.0f * (float)(i + 1) + 100.0f * (float)v;
        block.volumes[v].box_c[i] = -1.0f;  // never the inertia
      }
  }
  ~VolumeBlock() {
    EXPECT_EQ(world_data_block_destroy(&block), 1);
    EXPECT_EQ(volume_mask_cache_close(&masks), 0);
  }
};

}  // namespace

// The type-3 entries are the block's volumes: the first nine copied values are the inertia,
// the stored root centre the offset and the root sphere the radius; the index is checked
// against the block's table.
TEST(ProductWorldJobs, ShapeEntriesAreTheBlocksVolumes) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ControllerNeighbourOps* n = controller_neighbours();
  VolumeBlock v;
  const RigidShapeEntry* e = nullptr;
  ASSERT_EQ(n->shape_entry(n->context, &v.block, 1, &e), ZARN_OK);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->loaded, 1u);
  EXPECT_EQ(e->identity, (uint32_t)v.block.volumes[1].identity);
  EXPECT_EQ(e->inertia[0], 102.0f);
  EXPECT_EQ(e->inertia[8], 118.0f);
  EXPECT_EQ(e->radius, 40.0f);
  v.block.volumes[1].scale = 0.5f;  // a placed volume's root sphere
  ASSERT_EQ(n->shape_entry(n->context, &v.block, 1, &e), ZARN_OK);
  EXPECT_EQ(e->radius, 20.0f);
  v.block.volumes[1].scale = 1.0f;
  ASSERT_EQ(n->shape_entry(n->context, &v.block, 0, &e), ZARN_OK);
  EXPECT_EQ(e->offset[0], 3.0f);
  EXPECT_EQ(e->offset[1], -2.0f);
  EXPECT_EQ(e->offset[2], 7.0f);
  EXPECT_EQ(e->offset[3], 0.0f);
  EXPECT_EQ(e->radius, 10.0f);
  EXPECT_EQ(n->shape_entry(n->context, &v.block, 2, &e), ZARN_EINVAL);
  EXPECT_EQ(e, nullptr);
  WorldDataBlock empty = {};
  EXPECT_EQ(n->shape_entry(n->context, &empty, 0, &e), ZARN_ENODATA);
  EXPECT_EQ(n->shape_entry(n->context, nullptr, 0, &e), ZARN_EINVAL);
  // A mesh block has no shapes.
  WorldDataBlock meshes = {};
  meshes.loaded = 1;
  meshes.table.type = WORLD_BLOCK_MESHES;
  meshes.table.count = 1;
  meshes.table.entries = &meshes;
  EXPECT_EQ(n->shape_entry(n->context, &meshes, 0, &e), ZARN_ENODATA);

  // The object's own block is its collision mesh set's, for a set of volumes only.
  WorldObject object = {};
  EXPECT_EQ(n->object_block(n->context, &object), nullptr);
  CollisionMeshSet mesh = {COLLISION_MESH_VOLUMES, &v.block, nullptr, 2};
  ObjectCollision collision = {nullptr, &mesh, nullptr};
  object.collision = &collision;
  EXPECT_EQ(n->object_block(n->context, &object), &v.block);
  mesh.kind = COLLISION_MESH_TRIANGLES;
  EXPECT_EQ(n->object_block(n->context, &object), nullptr);
}

// A rigid body made over a real data block copies its shape from the block's volume and
// holds the block until the body goes.
TEST(ProductWorldJobs, ARigidBodyBuildsFromARealDataBlock) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ControllerNeighbourOps product = *controller_neighbours();
  VolumeBlock v;
  {
    ControllerRig rig;
    rig.doubles.ops.shape_entry = product.shape_entry;
    rig.doubles.ops.block_retain = product.block_retain;
    rig.doubles.ops.block_release = product.block_release;
    rig.doubles.ops.object_block = product.object_block;
    OwnerActor* owner = rig.add(6);
    WorldObject* o = actor_object(&owner->actor);
    RigidBodySpec spec = {WORLD_HANDLE_SELF, 100.0f, 0.0f};
    RigidContactRecord contact = {o, &v.block, 1};
    RigidHitRecord hit = {};
    hit.scale = 1.0f;
    ASSERT_EQ(controller_attach_rigid_body(&rig.context, o, &spec, &contact, &hit), ZARN_OK);
    ActorController* c = rig.controller(owner);
    ASSERT_NE(c, nullptr);
    const RigidBody* b = c->body;
    EXPECT_EQ(v.block.refs, 1u);
    EXPECT_EQ(b->block, &v.block);
    EXPECT_EQ(b->shape.radius, 40.0f);
    EXPECT_EQ(b->shape.identity, (uint32_t)v.block.volumes[1].identity);
    EXPECT_EQ(b->body_inverse_inertia[0], 51.0f);  // half the entry's value
    EXPECT_EQ(b->body_inverse_inertia[8], 59.0f);
    // Past the block's volumes nothing is made or held.
    OwnerActor* other = rig.add(6);
    WorldObject* p = actor_object(&other->actor);
    RigidContactRecord outside = {p, &v.block, 2};
    EXPECT_EQ(controller_attach_rigid_body(&rig.context, p, &spec, &outside, &hit), ZARN_EINVAL);
    EXPECT_EQ(v.block.refs, 1u);
    EXPECT_EQ(p->borrows, 0u);
    rig.release_all();
    EXPECT_EQ(v.block.refs, 0u);
  }
}

// A push zone's push goes to the session's rider of that slot through its controller's
// impulse entry, in full; slots without such a rider answer 129.
TEST(ProductWorldJobs, PushZonesPushTheSessionsRiderThroughItsController) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ControllerNeighbourOps* n = controller_neighbours();
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  RaceSession* s = &g->session;
  std::unique_ptr<Rider> riders[2] = {std::unique_ptr<Rider>(new Rider()), std::unique_ptr<Rider>(new Rider())};
  RiderBody bodies[2] = {};
  RiderControl controls[2] = {};
  for (int i = 0; i < 2; ++i) {
    Rider* r = riders[i].get();
    r->links.self = r;
    r->links.race_session = s;
    r->links.controller = &HUMAN_RIDER_CONTROLLER;
    controls[i].rider = r;
    controls[i].body = &bodies[i];
    r->attached.control = &controls[i];
    s->riders[i] = r;
  }
  WorldConstants k = {};
  const float push[4] = {1.0f, -2.0f, 3.0f, 0.0f};
  ASSERT_EQ(n->rider_push(n->context, s, 1, &k, push), ZARN_OK);
  EXPECT_EQ(bodies[1].velocity[0], 1.0f);
  EXPECT_EQ(bodies[1].velocity[1], -2.0f);
  EXPECT_EQ(bodies[1].velocity[2], 3.0f);
  EXPECT_EQ(bodies[0].velocity[0], 0.0f);
  // A rider of another session, an empty slot, a slot past the riders, no impulse entry.
  RaceSession other = {};
  EXPECT_EQ(n->rider_push(n->context, &other, 0, &k, push), ZARN_ENOTSUP);
  EXPECT_EQ(n->rider_push(n->context, s, 2, &k, push), ZARN_ENOTSUP);
  EXPECT_EQ(n->rider_push(n->context, s, RACE_MAX_RIDERS, &k, push), ZARN_ENOTSUP);
  riders[0]->links.controller = nullptr;
  EXPECT_EQ(n->rider_push(n->context, s, 0, &k, push), ZARN_ENOTSUP);
  EXPECT_EQ(n->rider_push(n->context, s, 1, &k, nullptr), ZARN_EINVAL);
  EXPECT_EQ(bodies[1].velocity[0], 1.0f);
  for (int i = 0; i < 2; ++i) s->riders[i] = nullptr;
}

// The avalanche counts its runs in the race session of an open gameplay context.
TEST(ProductWorldJobs, RaceCountersAreTheSessions) {
  ASSERT_EQ(product_assembly_install(), 0);
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  EXPECT_EQ(n->race_counters(n->context, g.get()), nullptr);
  g->initialised = 1;
  EXPECT_EQ(n->race_counters(n->context, g.get()), nullptr) << "the session is not set up";
  g->session.initialised = 1;
  EXPECT_EQ(n->race_counters(n->context, g.get()), &g->session.avalanche_counters);
  g->session.init_error = ZARN_ENOMEM;
  EXPECT_EQ(n->race_counters(n->context, g.get()), nullptr);
  EXPECT_EQ(n->race_counters(n->context, nullptr), nullptr);
}

// The views' zone values are the kind-12 sets of the light state's camera slots.
TEST(ProductWorldJobs, SnowfallReadsTheViewsZoneSets) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SnowfallNeighbours* n = snowfall_neighbours();
  float weight = -1.0f, values[SNOW_ZONE_VALUES] = {};
  int32_t kind = 0, world = 0;
  rider_light_defaults(rider_light_state_shared());
  EXPECT_EQ(n->zone_values(n->context, 0, &weight, values), ZARN_ENODATA) << "no sets yet";
  n->zone_report(n->context, 0, &kind, &world);
  EXPECT_EQ(kind, -1);
  EXPECT_EQ(world, -1);
  {
    ZoneSets z;
    for (uint32_t v = 0; v < 2; ++v)
      for (uint32_t i = 0; i < REGION_PARAM_SLOTS; ++i) z.set(v, 12)->current[i] = (float)(100 * v + i);
    z.set(0, 11)->current[0] = -5.0f;  // another kind's set
    ASSERT_EQ(n->zone_values(n->context, 1, &weight, values), ZARN_OK);
    EXPECT_EQ(weight, 0.0f);
    EXPECT_EQ(values[0], 100.0f);
    EXPECT_EQ(values[18], 118.0f);
    ASSERT_EQ(n->zone_values(n->context, 0, &weight, values), ZARN_OK);
    EXPECT_EQ(values[0], 0.0f);
    n->zone_report(n->context, 1, &kind, &world);
    EXPECT_EQ(kind, 12);
    EXPECT_EQ(world, 1);
    EXPECT_EQ(n->zone_values(n->context, 2, &weight, values), ZARN_ENODATA);
    z.set(1, 12)->owner = nullptr;  // without its world
    EXPECT_EQ(n->zone_values(n->context, 1, &weight, values), ZARN_ENODATA);
    n->zone_report(n->context, 1, &kind, &world);
    EXPECT_EQ(world, 0);
    z.set(1, 12)->owner = &z.zone;
    // The environment job's sets by kind.
    const WorldJobNeighbours* w = world_job_neighbours();
    const float* out = nullptr;
    ASSERT_EQ(w->zone_set(w->context, 1, 12, &out), ZARN_OK);
    EXPECT_EQ(out, z.set(1, 12)->current);
    ASSERT_EQ(w->zone_set(w->context, 0, 4, &out), ZARN_OK);
    EXPECT_EQ(out, z.set(0, 4)->current);
    EXPECT_EQ(w->zone_set(w->context, 0, 13, &out), ZARN_EINVAL);
    EXPECT_EQ(w->zone_set(w->context, 2, 4, &out), ZARN_EINVAL);
    EXPECT_EQ(out, nullptr);
  }
}

// The environment job steps over the real zone sets of the camera slots and the course's
// screen flash. The bucket entries and the transform rebuild are the scene's and stay
// scripted here.
TEST(ProductWorldJobs, TheEnvironmentJobStepsWithRealZoneSetsAndFlash) {
  ASSERT_EQ(product_assembly_install(), 0);
  DrawRig rig;  // first: its settings' defaults rewrite the riders' light state
  RunningCourse course;
  ZoneSets z;
  RenderSettings* rs = course.holder->render_settings;
  screen_flash_init(rs);
  ScreenFlash* flash = screen_flash_of(rs);
  flash->rise = 4;
  flash->peak = 1.0f;
  screen_flash_start(rs, 1000.0f);
  ASSERT_EQ(flash->frame, 0);

  WorldJobNeighbours ops = *world_job_neighbours();
  ops.bucket_count = [](void*) { return 7u; };
  ops.bucket_refuses = [](void*, uint32_t) { return 0; };
  ops.insert = [](void*, uint32_t, EffectNode*) { return 0; };
  ops.unlink = [](void*, EffectNode*) { return 0; };
  ops.buckets_walking = [](void*) { return 0; };
  ops.bucket_holds = [](void*, uint32_t, const EffectNode*) { return 1; };
  ops.transforms_rebuild = [](void*) { return 0; };
  std::unique_ptr<EnvironmentSettings> st(new EnvironmentSettings());
  st->live = 1;
  st->view_count = 2;
  st->has_replay_manager = 1;
  PresentationRecord presentation = {};
  presentation.context = course.gameplay.get();
  presentation.state = WORLD_JOB_STATE_ENVIRONMENT;
  WorldJobSite site = {};
  site.presentation = &presentation;
  site.ops = &ops;
  site.settings = st.get();
  ASSERT_EQ(world_job_environment_open(&site), ZARN_OK);
  for (int i = 0; i < 7; ++i) z.set(1, 6)->current[i] = 0.5f + (float)i;
  z.set(0, 6)->current[0] = -3.0f;
  z.set(1, 12)->current[10] = 0.75f;
  EffectUpdateRecord record = {};
  EffectNode* node = &site.environment->node;
  EXPECT_EQ(node->ops->update(node, &record), effect_result_make(0, 0, false));
  EXPECT_EQ(flash->frame, 1);
  // View 1 is applied last: its kind-6 and kind-12 sets are the settings' blocks.
  EXPECT_EQ(st->kind6[0], 0.5f);
  EXPECT_EQ(st->kind6[6], 6.5f);
  EXPECT_EQ(st->level12, 0.75f);
  EXPECT_EQ(node->ops->update(node, &record), effect_result_make(0, 0, false));
  EXPECT_EQ(flash->frame, 2);
  // A course without render settings stops the step at the flash.
  course.holder->render_settings = nullptr;
  EXPECT_EQ(node->ops->update(node, &record), effect_result_make(ZARN_ENODATA, 0, false));
  course.holder->render_settings = rs;
  // Without sets for the views the update refuses.
  ASSERT_EQ(rider_light_sets_destroy(z.state), ZARN_OK);
  EXPECT_EQ(node->ops->update(node, &record), effect_result_make(ZARN_ENODATA, 0, false));
  EXPECT_EQ(flash->frame, 2);
  EXPECT_EQ(rider_light_sets_create(z.state, &z.zone), ZARN_OK);
  // A draw record must name a renderer's own draw context with its command list.
  DrawCommandList commands = {};
  rig.renderer()->draw_list = &commands;
  DrawContext stray = {};
  stray.renderer = rig.renderer();
  struct DrawCase {
    const char* name;
    void* context;
    bool list;
    int want;
  } draws[] = {
      {"no context", nullptr, true, ZARN_EINVAL},
      {"a context its renderer does not hold", &stray, true, ZARN_EINVAL},
      {"no command list", rig.d, false, ZARN_EINVAL},
      {"the renderer's own context", rig.d, true, ZARN_ENODATA},  // checked: the job has no base state
  };
  for (const DrawCase& c : draws) {
    SCOPED_TRACE(c.name);
    rig.renderer()->draw_list = c.list ? &commands : nullptr;
    EffectDrawArgs dr{};
    dr.draw_context = reinterpret_cast<DrawContext*>(c.context);
    EXPECT_EQ(node->ops->draw(node, &dr), effect_result_make(c.want, 0, false));
  }
  rig.renderer()->draw_list = nullptr;
  // The release waits while a terrain job command of the course's draw context runs.
  presentation.closing = 1;
  EXPECT_EQ(world_job_environment_close(&site), ZARN_ENODATA) << "no draw context";
  DrawContext draw = {};
  TerrainJobSlot slots[TERRAIN_JOB_SLOTS] = {};
  draw.terrain_job_slots = slots;
  rs->bound = &draw;
  slots[3].running = 1;
  EXPECT_EQ(world_job_environment_close(&site), ZARN_EBUSY);
  slots[3].running = 0;
  slots[2].pending = 1;
  EXPECT_EQ(world_job_environment_close(&site), ZARN_EBUSY);
  slots[2].pending = 0;
  EXPECT_EQ(world_job_environment_close(&site), ZARN_OK);
  EXPECT_EQ(site.environment, nullptr);
  rs->bound = nullptr;
}

// The far snow layer's points come from the course's draw context's point data and its
// flakes are sprites of half extents half their size, coloured (alpha, red, green, blue).
TEST(ProductWorldJobs, FarSnowDrawsSpritesFromThePointData) {
  ASSERT_EQ(product_assembly_install(), 0);
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
  std::vector<float> values(EFFECT_RANDOM_ARRAY_VALUES, 0.0f);
  std::vector<uint16_t> ramp(EFFECT_RANDOM_VALUES, 0);
  for (uint32_t i = 0; i < 6; ++i) values[10 + i] = 0.125f * (float)(i + 1);
  EffectRandomTable table = {values.data(), EFFECT_RANDOM_ARRAY_BYTES, ramp.data()};
  void* random_before = rig.d->effect_random;
  rig.d->effect_random = &table;
  RunningCourse course(&rig.settings);
  rig.settings.bound = rig.d;

  EXPECT_EQ(draw_point_data_get(rig.d, 10, 2, 12), &values[10]);
  EXPECT_EQ(draw_point_data_get(rig.d, 0, DRAW_POINT_DATA_MAX + 1, 4), nullptr);
  EXPECT_EQ(draw_point_data_get(rig.d, EFFECT_RANDOM_ARRAY_VALUES - 2, 2, 12), nullptr);
  EXPECT_EQ(draw_point_data_get(nullptr, 0, 1, 12), nullptr);

  SnowDrawRecord r = {};
  r.count = 2;
  r.seed = 10;
  r.size = 10.0f;
  r.near_size = 6.0f;
  r.f_top[0] = r.f_top[1] = r.f_top[2] = 1.0f;
  r.colour[0] = 1.0f, r.colour[1] = 0.5f, r.colour[2] = 0.0f;
  for (int i = 0; i < 4; ++i) r.matrix[5 * i] = 1.0f;
  r.matrix[14] = 5.0f;  // inside the fade bands: alpha 1
  const SnowfallNeighbours* n = snowfall_neighbours();
  const uint32_t before = rig.d->frame_vertex_count;
  ASSERT_EQ(snow_layer_draw_far(n, &r), 0);
  EXPECT_EQ(rig.d->sticky_error, 0);
  EXPECT_EQ(list.banks[rig.d->frame_index & 1].count, 2u);
  const uint32_t unit = (before + 1) & ~1u;
  const SpriteVertex* v = (const SpriteVertex*)((const FrameVertex*)rig.d->frame_vertices + unit);
  EXPECT_EQ(v[0].x, 0.125f);
  EXPECT_EQ(v[0].y, 0.25f);
  EXPECT_EQ(v[0].z, 5.375f);
  EXPECT_EQ(v[0].colour, 0xFFFF7F00u);
  EXPECT_EQ(v[0].offset[0], -3.0f);
  EXPECT_EQ(v[3].offset[1], 3.0f);
  EXPECT_EQ(v[3].u, 1.0f);
  // Past the point data the layer is refused.
  r.seed = EFFECT_RANDOM_ARRAY_VALUES - 2;
  EXPECT_EQ(snow_layer_draw_far(n, &r), 120);

  rig.d->effect_random = random_before;
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}

// The screen fade's reset sends every value following the course's light regions back to
// unset (the zone sets snap at their next update); a renderer of other settings resets
// nothing. Its step rate is the game module's.
TEST(ProductWorldJobs, TheScreenFadeResetsTheCoursesRegionValues) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScreenFadeNeighbourOps* n = screen_fade_neighbours();
  RunningCourse course;
  ZoneSets z;
  course.holder->region_node.region = &z.zone;
  for (uint32_t k = PARAM_KIND_FIRST; k <= PARAM_KIND_LAST; ++k) *z.set(1, k)->subscriber.data = 42.0f;
  RenderSettings other = {};
  GameRenderer renderer = {};
  renderer.settings = &other;
  EXPECT_EQ(n->region_values_reset(n->context, &renderer), ZARN_EINVAL);
  EXPECT_EQ(*z.set(1, 12)->subscriber.data, 42.0f);
  renderer.settings = course.holder->render_settings;
  EXPECT_EQ(n->region_values_reset(n->context, &renderer), ZARN_OK);
  for (uint32_t k = PARAM_KIND_FIRST; k <= PARAM_KIND_LAST; ++k) EXPECT_EQ(*z.set(1, k)->subscriber.data, REGION_UNSET) << k;
  course.holder->region_node.region = nullptr;
  EXPECT_EQ(n->region_values_reset(n->context, &renderer), ZARN_ENODATA);

  int32_t rate = -1;
  EXPECT_EQ(n->step_rate(n->context, &rate), ZARN_ENODATA) << "no game loop";
  std::unique_ptr<GameLoop> loop(new GameLoop());
  ModuleLinks links = {};
  links.loop = loop.get();
  course.module->links = &links;
  loop->step_rate = 90;
  ASSERT_EQ(n->step_rate(n->context, &rate), ZARN_OK);
  EXPECT_EQ(rate, 90);
  course.module->links = nullptr;
}

// The world is ready for a step while its holder is open for a course and not closing, has
// no stored error, and the world and course asked about are its own.
TEST(ProductWorldJobs, TheWorldIsReadyForAStepOfItsOwnCourse) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ActorNeighbourOps* n = actor_neighbours();
  std::unique_ptr<WorldHolder> h(new WorldHolder());
  int course = 0, other = 0;
  void* world = &h->stream.world;
  EXPECT_EQ(n->world_ready(n->context, nullptr, nullptr, nullptr), ZARN_ENODATA);
  EXPECT_EQ(n->world_ready(n->context, h.get(), nullptr, nullptr), ZARN_ENODATA) << "no course";
  h->course = &course;
  EXPECT_EQ(n->world_ready(n->context, h.get(), nullptr, nullptr), ZARN_ENODATA) << "not open";
  h->open = 1;
  EXPECT_EQ(n->world_ready(n->context, h.get(), nullptr, nullptr), ZARN_OK);
  EXPECT_EQ(n->world_ready(n->context, h.get(), world, &course), ZARN_OK);
  EXPECT_EQ(n->world_ready(n->context, h.get(), world, &other), ZARN_NOT_NOW);
  EXPECT_EQ(n->world_ready(n->context, h.get(), &other, &course), ZARN_NOT_NOW);
  h->first_error = ZARN_ENOMEM;
  EXPECT_EQ(n->world_ready(n->context, h.get(), world, &course), ZARN_ENOMEM);
  h->closing = 1;
  EXPECT_EQ(n->world_ready(n->context, h.get(), world, &course), ZARN_EBUSY);
}

namespace {

void selector_put(int8_t* table, uint32_t index, int32_t selector) { memcpy(table + 4 * index, &selector, 4); }

}  // namespace

// An avalanche chunk's trail draws in the course's draw context on the pass it is handed,
// its layer from the option list; a layer past the list latches the context's failure.
TEST(ProductWorldJobs, AChunkTrailDrawsInTheCoursesContextWithTheOptionsAsLayers) {
  ASSERT_EQ(product_assembly_install(), 0);
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  const WorldJobNeighbours* w = world_job_neighbours();
  const AvalancheDrawOptions options = {{7, 5, 9, 1, 1, 1, -1}};
  void* emitter = nullptr;
  ASSERT_EQ(n->trail_create(n->context, &emitter), 0);
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  // No course: no draw context to draw in.
  EXPECT_EQ(w->emitter_draw(w->context, emitter, 7, &options), ZARN_EINVAL);

  EmitterStateDescription desc = {};
  desc.count = 2;
  desc.stop_time = 0.5f;
  desc.time_scale = 1.0f;
  desc.lifetime_mean = 1.0f;
  desc.frame_count = 1;
  desc.texture_selector = 5;
  desc.blend_mode = 1;  // the option list's second value
  AvalancheMember member = {};
  memcpy(member.particle_params, &desc, sizeof desc);
  float zone[16] = {};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  RenderStateRecord base = {};
  GameRandom random;
  random_seed(&random, 9);
  AvalancheRenderView view = {};
  memcpy(view.base, identity, sizeof identity);
  view.random = &random;
  view.base_state = &base;
  view.zone12 = zone;
  ASSERT_EQ(n->emitter_reset(n->context, emitter, view.origin), 0);
  ASSERT_EQ(n->emitter_setup(n->context, emitter, &member, &view), 0);
  const float at[4] = {1, 2, 3, 0};
  const float colour[4] = {1, 1, 1, 1};
  ASSERT_EQ(n->trail_emit(n->context, emitter, 1.0f, at, colour, view.origin, 1.0f / 60.0f), 0);

  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  EffectRandomTable table = {};
  ASSERT_EQ(effect_random_table_create(&table, &random), 1);
  void* random_before = rig.d->effect_random;
  rig.d->effect_random = &table;
  selector_put(rig.d->effect_textures, 5, 9);
  ASSERT_EQ(trail_pool_create(rig.d), 1);
  {
    RunningCourse course(&rig.settings);
    rig.settings.bound = rig.d;
    EXPECT_EQ(w->emitter_draw(w->context, emitter, 7, &options), 0);
    EXPECT_EQ(rig.d->sticky_error, 0);
    EXPECT_EQ(t->emitter->render_state.control >> 26, 7u);
    EXPECT_EQ(t->emitter->render_state.blend >> 2 & 0x1Fu, 5u);
    EXPECT_EQ(t->emitter->render_state.textures[0], 9);
    EXPECT_GT(list.banks[rig.d->frame_index & 1].count, 0u);
    t->emitter->layer_index = 7;
    EXPECT_EQ(w->emitter_draw(w->context, emitter, 7, &options), ZARN_EINVAL);
    EXPECT_NE(rig.d->sticky_error, 0);
    rig.settings.bound = nullptr;
  }
  EXPECT_EQ(n->emitter_release(n->context, emitter), 0);
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(draw_list_destroy(&list), 1);
  trail_pool_free(rig.d);
  rig.d->effect_random = random_before;
  effect_random_table_free(&table);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
}

// A run's links belong together: the running course's context with its set-up session, the
// holder's render settings, a sound system drawing with them and its own rumble. The view is
// the settings' base matrix and random source, the world origin, the identity's homogeneous
// row, the bound context's base state and entry 0's kind-12 zone values. The world job hands
// the running course's links to the run it starts.
TEST(ProductWorldJobs, ARunsLinksAreTheRunningCoursesAndItsSoundSystems) {
  ASSERT_EQ(product_assembly_install(), 0);
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  const WorldJobNeighbours* w = world_job_neighbours();
  RenderSettings settings = {};
  for (int i = 0; i < 16; ++i) settings.base_matrix[i] = (float)(i + 1);
  RunningCourse course(&settings);
  GameplayContext* g = course.gameplay.get();
  std::unique_ptr<AudioServices> audio(new AudioServices());
  std::unique_ptr<SoundSystem> system(new SoundSystem());
  std::unique_ptr<GameRenderer> renderer(new GameRenderer());
  renderer->settings = &settings;
  audio->sound_system = system.get();
  audio->renderer = renderer.get();
  ModuleLinks links = {};
  links.sound_system = audio.get();
  course.module->links = &links;
  AvalancheRumble* rumble = &system->avalanche.rumble;
  DrawRig rig;  // before the zone sets: its set-up writes the light state's defaults
  ZoneSets zones;
  ParamBlendSet* z12 = zones.state->slots[0].zone[PARAM_KIND_LAST - PARAM_KIND_FIRST];
  ASSERT_NE(z12, nullptr);
  const AvalancheRenderView* view = nullptr;
  EXPECT_EQ(n->run_links(n->context, g, &settings, audio.get(), rumble, &view), ZARN_ENODATA) << "no session";
  g->initialised = 1;
  g->session.initialised = 1;
  ASSERT_EQ(n->run_links(n->context, g, &settings, audio.get(), rumble, &view), 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(memcmp(view->base, settings.base_matrix, sizeof view->base), 0);
  const float row[4] = {0, 0, 0, 1}, zero[4] = {};
  EXPECT_EQ(memcmp(view->reference, row, sizeof row), 0);
  EXPECT_EQ(memcmp(view->origin, zero, sizeof zero), 0);
  EXPECT_EQ(view->random, &settings.random);
  EXPECT_EQ(view->base_state, nullptr) << "no draw context bound";
  EXPECT_EQ(view->zone12, z12->current);
  settings.bound = rig.d;
  ASSERT_EQ(n->run_links(n->context, g, &settings, audio.get(), rumble, &view), 0);
  EXPECT_EQ(view->base_state, &settings.state.defaults);
  settings.bound = nullptr;
  // Links that do not belong together.
  RenderSettings other = {};
  AvalancheRumble stray = {};
  EXPECT_EQ(n->run_links(n->context, g, &other, audio.get(), rumble, &view), ZARN_ENODATA);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(n->run_links(n->context, g, &settings, audio.get(), &stray, &view), ZARN_ENODATA);
  EXPECT_EQ(n->run_links(n->context, g, &settings, nullptr, rumble, &view), ZARN_ENODATA);
  renderer->settings = &other;
  EXPECT_EQ(n->run_links(n->context, g, &settings, audio.get(), rumble, &view), ZARN_ENODATA)
      << "a sound system drawing elsewhere";
  renderer->settings = &settings;
  audio->sound_system = nullptr;
  EXPECT_EQ(n->run_links(n->context, g, &settings, audio.get(), rumble, &view), ZARN_ENODATA);
  audio->sound_system = system.get();
  EXPECT_EQ(n->run_links(n->context, g, &settings, audio.get(), rumble, nullptr), ZARN_EINVAL);
  // The job's side.
  void *gameplay = nullptr, *got_settings = nullptr, *sound = nullptr, *got_rumble = nullptr;
  ASSERT_EQ(w->run_links(w->context, &gameplay, &got_settings, &sound, &got_rumble), 0);
  EXPECT_EQ(gameplay, g);
  EXPECT_EQ(got_settings, &settings);
  EXPECT_EQ(sound, audio.get());
  EXPECT_EQ(got_rumble, rumble);
  ASSERT_EQ(n->run_links(n->context, gameplay, got_settings, sound, static_cast<AvalancheRumble*>(got_rumble), &view),
            0);
  course.module->links = nullptr;
  EXPECT_EQ(w->run_links(w->context, &gameplay, &got_settings, &sound, &got_rumble), ZARN_ENODATA)
      << "a module without a sound system";
  EXPECT_EQ(gameplay, nullptr);
  EXPECT_EQ(w->run_links(w->context, nullptr, &got_settings, &sound, &got_rumble), ZARN_EINVAL);
}
