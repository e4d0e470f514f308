#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "files/gamedata/game_data.h"
#include "game/actors/lifetime_token.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/actors/world_object.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/watch/contact_watch.h"
#include "game/rider/watch/course_tracker.h"
#include "game/rider/watch/player_checks.h"
#include "game/rider/watch/watch_ops.h"
#include "game/world/course_world.h"
#include "game/world/course_world_objects.h"
#include "game/world/script_modules.h"
#include "game/world/world_data_block.h"
#include "game/world/world_holder.h"
#include "game/world/world_records.h"
#include "gfx/draw/draw_context.h"
#include "gfx/model/model_pose.h"
#include "gfx/world/terrain_patch.h"
#include "gfx/world/world_lights.h"
#include "gfx/world/world_octree.h"
#include "gfx/world/world_slots.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "script/vm/script_instance.h"
#include "tests/programs/assembly/object_world_rig.h"
#include "tests/support/terrain_records.h"
#include "tests/support/volume_builder.h"
#include "tests/support/watch_rig.h"
#include "tests/support/world_payload_builder.h"

namespace {

// The current game module of this thread over a gameplay.
struct CurrentModule {
  NativeActor* actor = nullptr;
  HostContext host = {};
  GameModule* module;
  GameplayContext* gameplay;
  CurrentModule(GameModule* m, GameplayContext* g) : module(m), gameplay(g) {
    int error = 0;
    EXPECT_EQ(native_actor_create(&actor, &error), 1);
    host_context_init(&host, actor);
    module->created = 1;
    module->host = &host;
    module->gameplay_context = gameplay;
    gameplay->module = module;
    EXPECT_EQ(game_module_register(module), 0);
  }
  ~CurrentModule() {
    module->gameplay_context = nullptr;
    EXPECT_EQ(game_module_unregister(module), 0);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
};

TerrainPatch* make_patch(float x, float half) {
  const float origin[3] = {x - half, -half, 0.0f}, along[3] = {1, 0, 0}, across[3] = {0, 1, 0};
  TerrainRecordSpec spec = terrain_flat_spec(0, origin, along, across, 2 * half);
  spec.box_min[0] = x - half;
  spec.box_min[1] = -half;
  spec.box_min[2] = -1.0f;
  spec.box_max[0] = x + half;
  spec.box_max[1] = half;
  spec.box_max[2] = 1.0f;
  const std::vector<uint8_t> r = terrain_record(spec);
  TerrainPatch* p = nullptr;
  return terrain_patch_create(&p, r.data(), r.size(), 0) ? p : nullptr;
}

void box_of(const TerrainPatch* p, float out[8]) {
  for (int i = 0; i < 3; ++i) {
    out[i] = p->box_min[i];
    out[4 + i] = p->box_max[i];
  }
  out[3] = out[7] = 1.0f;
}

}  // namespace

// The cache takes a hold on every real patch its box meets and gives it back when it is
// emptied; a retired patch refuses the hold, and the refresh gives back what it took.
TEST(ProductRiderWorld, TheNearbyCacheHoldsRealTerrainPatches) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderWorldOps* w = rider_world_ops();
  TerrainPatch* near_a = make_patch(0.0f, 50.0f);
  TerrainPatch* near_b = make_patch(120.0f, 50.0f);
  TerrainPatch* far = make_patch(5000.0f, 50.0f);
  ASSERT_TRUE(near_a && near_b && far);
  float box[8];
  ASSERT_EQ(w->patch_box(w->context, &near_b->link, box), ZARN_OK);
  const float want[8] = {70.0f, -50.0f, -1.0f, 1.0f, 170.0f, 50.0f, 1.0f, 1.0f};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(box[i], want[i]) << i;
  WorldOctree tree = {};
  for (TerrainPatch* p : {near_a, near_b, far}) {
    box_of(p, box);
    ASSERT_EQ(world_octree_insert(&tree, &p->link, 1, box), 1);
  }
  NearbyWorld world = {};
  world.octree = &tree;
  std::unique_ptr<NearbyActorCache> cache(new NearbyActorCache());
  ASSERT_EQ(nearby_cache_attach(cache.get(), &world), ZARN_OK);
  const float q[8] = {-10.0f, -10.0f, -10.0f, 1.0f, 100.0f, 10.0f, 10.0f, 1.0f};
  ASSERT_EQ(nearby_cache_refresh(cache.get(), q), ZARN_OK);
  EXPECT_EQ(cache->patch_count, 2);
  EXPECT_EQ(near_a->refs, 2u);
  EXPECT_EQ(near_b->refs, 2u);
  EXPECT_EQ(far->refs, 1u) << "outside the box";
  ASSERT_EQ(nearby_cache_refresh(cache.get(), q), ZARN_OK);
  EXPECT_EQ(near_a->refs, 2u) << "the old holds went back";
  nearby_cache_release(cache.get());
  EXPECT_EQ(near_a->refs, 1u);
  EXPECT_EQ(near_b->refs, 1u);
  // A retired patch refuses: the refresh is busy and gives back the hold it took.
  ASSERT_EQ(nearby_cache_attach(cache.get(), &world), ZARN_OK);
  terrain_patch_retire(near_b);
  EXPECT_EQ(nearby_cache_refresh(cache.get(), q), ZARN_EBUSY);
  EXPECT_EQ(near_a->refs, 1u);
  EXPECT_EQ(near_b->refs, 1u);
  EXPECT_EQ(cache->patch_count, -1) << "nothing cached";
  nearby_cache_release(cache.get());
  for (TerrainPatch* p : {near_a, near_b, far}) {
    box_of(p, box);
    EXPECT_EQ(world_octree_remove(&tree, &p->link, 1, box), 1);
    TerrainPatch* slot = p;
    terrain_patch_release(&slot);
  }
  world_octree_destroy(&tree);
}

// The world's part list (here real zone volumes) no longer stops the refresh: every part
// is cached with a hold on the world parts' token, and emptying the cache gives each back;
// a part's removal from the tree makes the next activation take the parts again.
TEST(ProductRiderWorld, TheNearbyCacheHoldsTheWorldsParts) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderWorldOps* w = rider_world_ops();
  WorldOctree tree = {};
  const float near_centre[3] = {0.0f, 0.0f, 0.0f}, far_centre[3] = {9000.0f, 0.0f, 0.0f};
  WorldZoneVolume* zones[2] = {};
  const std::vector<uint8_t> a = zone_payload(0x10, near_centre), b = zone_payload(0x20, far_centre);
  ASSERT_EQ(world_zone_volume_create(&zones[0], a.data(), a.size(), &tree), 1);
  ASSERT_EQ(world_zone_volume_create(&zones[1], b.data(), b.size(), &tree), 1);
  LifetimeToken* token = w->part_token(w->context, &zones[0]->place.link);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(w->part_token(w->context, nullptr), nullptr);
  const uint64_t before = token->count;
  NearbyWorld world = {};
  world.octree = &tree;
  std::unique_ptr<NearbyActorCache> cache(new NearbyActorCache());
  ASSERT_EQ(nearby_cache_attach(cache.get(), &world), ZARN_OK);
  const float q[8] = {-10.0f, -10.0f, -10.0f, 1.0f, 10.0f, 10.0f, 10.0f, 1.0f};
  ASSERT_EQ(nearby_cache_refresh(cache.get(), q), ZARN_OK);
  // Parts take no box test of their own: the far zone is left out only because its node
  // lies outside the cells the box meets.
  ASSERT_EQ(cache->part_count, 1);
  EXPECT_EQ(cache->parts[0], &zones[0]->place.link);
  EXPECT_EQ(token->count, before + 1);
  ASSERT_EQ(nearby_cache_refresh(cache.get(), q), ZARN_OK);
  EXPECT_EQ(token->count, before + 1) << "the old holds went back";
  const float all[8] = {-10000.0f, -10.0f, -10.0f, 1.0f, 10000.0f, 10.0f, 10.0f, 1.0f};
  ASSERT_EQ(nearby_cache_refresh(cache.get(), all), ZARN_OK);
  EXPECT_EQ(cache->part_count, 2);
  EXPECT_EQ(token->count, before + 2);
  // A part that leaves the tree (and is freed) moves the revision on: the step's activation
  // takes the parts afresh instead of keeping the gone one.
  const int32_t seen = nearby_world_revision(&world);
  EXPECT_EQ(world_zone_volume_release(zones[1]), 1);
  zones[1] = nullptr;
  EXPECT_NE(nearby_world_revision(&world), seen);
  int32_t refreshed = 0;
  ASSERT_EQ(nearby_cache_activate(cache.get(), nullptr, all, &refreshed), ZARN_OK);
  EXPECT_EQ(refreshed, 1);
  ASSERT_EQ(cache->part_count, 1);
  EXPECT_EQ(cache->parts[0], &zones[0]->place.link);
  EXPECT_EQ(token->count, before + 1);
  EXPECT_EQ(nearby_cache_sync(cache.get(), nullptr), ZARN_OK);
  nearby_cache_release(cache.get());
  EXPECT_EQ(token->count, before);
  EXPECT_EQ(world_zone_volume_release(zones[0]), 1);
  world_octree_destroy(&tree);
}

WorldLightEntry point_light(float x, float intensity, float radius = 2000.0f) {
  WorldLightEntry e{};
  e.type = WORLD_LIGHT_TYPE;
  e.mode = WORLD_LIGHT_POINT;
  e.falloff_scale = 1.0f;
  e.intensity = intensity;
  e.colour[0] = 1.0f;
  e.colour[1] = 0.5f;
  e.colour[2] = 0.25f;
  e.radius = radius;
  e.centre[0] = x;
  return e;
}

// The rider is lit at its bone by the strongest light parts that reach it, five at most,
// each toward the light with the world's own value there; a refresh without lights leaves
// the set empty, as the landed cache's lighting does over the world's parts.
TEST(ProductRiderWorld, LightPartsLightTheRiderAtItsBone) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderWorldOps* w = rider_world_ops();
  std::vector<WorldLightEntry> lights = {point_light(100.0f, 1.0f), point_light(-200.0f, 4.0f),
                                         point_light(5000.0f, 9.0f), point_light(300.0f, 2.0f)};
  lights.push_back(point_light(50.0f, 1.0f));
  lights.back().mode = WORLD_LIGHT_CONSTANT;  // a region's base light
  for (int i = 0; i < 5; ++i) lights.push_back(point_light(400.0f + (float)i, 0.5f));
  std::vector<void*> parts;
  for (WorldLightEntry& l : lights) parts.push_back(&l.link);
  ModelPose bone = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
  RiderLightSet set = {};
  ASSERT_EQ(w->light_from_parts(w->context, parts.data(), (uint32_t)parts.size(), &bone, &set), ZARN_OK);
  ASSERT_EQ(set.count, 5) << "five at most";
  // Strongest first: the one behind the rider, then the far side's two in strength order.
  EXPECT_FLOAT_EQ(set.directions[0][0], -1.0f);
  EXPECT_FLOAT_EQ(set.directions[1][0], 1.0f);
  float want_dir[3], want[3];
  ASSERT_EQ(world_light_toward(&lights[1], bone.position, want_dir, want), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(set.colours[0][i], want[i]) << i;
  EXPECT_EQ(set.colours[0][3], 1.0f);
  EXPECT_GT(set.colours[0][0], set.colours[0][1]) << "the light's own colour";
  ASSERT_EQ(world_light_toward(&lights[3], bone.position, want_dir, want), 1);
  EXPECT_EQ(set.colours[1][0], want[0]) << "the stronger of the two ahead";
  // None in reach: the set is emptied, not left as it was.
  set.ambient[0] = 3.0f;
  ASSERT_EQ(w->light_from_parts(w->context, &parts[2], 1, &bone, &set), ZARN_OK);
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(set.ambient[0], 0.0f);
  EXPECT_EQ(w->light_from_parts(w->context, nullptr, 1, &bone, &set), ZARN_EINVAL);
  EXPECT_EQ(w->light_from_parts(w->context, parts.data(), 1, nullptr, &set), ZARN_EINVAL);
  // Through the cache: the world's parts name no lights yet, so the rider is lit by none.
  WorldOctree tree = {};
  const float centre[3] = {0.0f, 0.0f, 0.0f};
  WorldZoneVolume* zone = nullptr;
  const std::vector<uint8_t> payload = zone_payload(0x10, centre);
  ASSERT_EQ(world_zone_volume_create(&zone, payload.data(), payload.size(), &tree), 1);
  NearbyWorld world = {};
  world.octree = &tree;
  std::unique_ptr<NearbyActorCache> cache(new NearbyActorCache());
  ASSERT_EQ(nearby_cache_attach(cache.get(), &world), ZARN_OK);
  const float q[8] = {-10.0f, -10.0f, -10.0f, 1.0f, 10.0f, 10.0f, 10.0f, 1.0f};
  ASSERT_EQ(nearby_cache_refresh(cache.get(), q), ZARN_OK);
  set.count = 2;
  EXPECT_EQ(nearby_cache_light_rider(cache.get(), &bone, &set), ZARN_OK);
  EXPECT_EQ(set.count, 0);
  nearby_cache_release(cache.get());
  EXPECT_EQ(world_zone_volume_release(zone), 1);
  world_octree_destroy(&tree);
}

// A contact with a volume entry of a real data block holds the block until the record is
// given back; the entry must be one of the block's volumes.
TEST(ProductRiderWorld, ContactsHoldRealDataBlocks) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderWorldOps* w = rider_world_ops();
  VolumeMaskCache masks = {};
  ASSERT_EQ(volume_mask_cache_open(&masks), 0);
  VolumeSpec a;
  a.levels = 1;
  const std::vector<uint8_t> blob = data_block_volumes({volume_stored(a), volume_stored(a)});
  WorldDataBlock block = {};
  ASSERT_EQ(world_data_block_load(&block, 0x0105, &masks, blob.data(), blob.size()), 0);
  block.registered = 1;  // its row owns it
  const VolumeOctree* volumes = static_cast<const VolumeOctree*>(block.table.entries);
  ContactDataTable t = {};
  ASSERT_EQ(w->block_table(w->context, &block, &t), ZARN_OK);
  EXPECT_EQ(t.type, 3u);
  EXPECT_EQ(t.count, 2u);
  EXPECT_EQ(t.entries, volumes);
  EXPECT_EQ(t.entry_size, sizeof(VolumeOctree));
  WorldDataBlock empty = {};
  EXPECT_EQ(w->block_table(w->context, &empty, &t), ZARN_ENODATA);
  EXPECT_EQ(w->block_loaded(w->context, &block), 1);
  EXPECT_EQ(w->block_loaded(w->context, &empty), 0);

  WorldObject object = {};
  const RiderContactResponse response = {};
  struct Case {
    const char* name;
    WorldDataBlock* block;
    const void* entry;
    int rc;
  } cases[] = {
      {"the second volume", &block, &volumes[1], ZARN_OK},
      {"the first volume", &block, &volumes[0], ZARN_OK},
      {"inside a volume", &block, reinterpret_cast<const char*>(&volumes[0]) + 8, ZARN_EINVAL},
      {"past the volumes", &block, &volumes[2], ZARN_EINVAL},
      {"a block not loaded", &empty, &volumes[0], ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RiderContactList list = {};
    CollisionHit hit = {};
    hit.object = &object;
    hit.mesh_list = c.block;
    hit.mesh_record = const_cast<void*>(c.entry);
    EXPECT_EQ(rider_contact_set(&list, &hit, &response), c.rc);
    EXPECT_EQ(block.refs, c.rc == ZARN_OK ? 1u : 0u);
    rider_contact_record_reset(&list.current);
    EXPECT_EQ(block.refs, 0u);
    EXPECT_EQ(object.borrows, 0u);
  }
  EXPECT_EQ(world_data_block_destroy(&block), 1);
  EXPECT_EQ(volume_mask_cache_close(&masks), 0);
}

// Handles name a row's object slot (255 the shared row); an object resolves while its slot
// still holds it.
TEST(ProductRiderWorld, ObjectHandlesAreTheCourseWorldsSlots) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderWorldOps* w = rider_world_ops();
  const WatchOps* o = watch_ops();
  WatchRig rig(2, 1, 0);
  ObjectWorld objects;
  WorldObject in_row = {}, in_shared = {}, stray = {};
  objects.put(1, 3, &in_row);
  objects.put(WORLD_ROW_SHARED, 1, &in_shared);
  rig.gameplay->course = objects.world.get();
  EXPECT_EQ(w->object_resolves(w->context, objects.world.get(), &in_row), 1);
  EXPECT_EQ(w->object_resolves(w->context, objects.world.get(), &in_shared), 1);
  EXPECT_EQ(w->object_resolves(w->context, objects.world.get(), &stray), 0);
  EXPECT_EQ(w->object_resolves(w->context, nullptr, &in_row), 0);
  EXPECT_EQ(o->object_resolve(o->context, rig.session, world_slot_word(3, 1)), &in_row);
  EXPECT_EQ(o->object_resolve(o->context, rig.session, world_slot_word(1, WORLD_ROW_SHARED)), &in_shared);
  EXPECT_EQ(o->object_resolve(o->context, rig.session, world_slot_word(3, 0)), nullptr);
  EXPECT_EQ(o->object_resolve(o->context, rig.session, world_slot_word(4, 1)), nullptr) << "past the pool";
  EXPECT_EQ(o->object_resolve(o->context, rig.session, world_slot_word(0, 2)), nullptr) << "past the rows";
  EXPECT_EQ(w->object_handle(w->context, &in_row), 0xFFFFFFFFu) << "no current gameplay";
  {
    CurrentModule current(rig.module.get(), rig.gameplay.get());
    EXPECT_EQ(w->object_handle(w->context, &in_row), world_slot_word(3, 1));
    EXPECT_EQ(o->object_id(o->context, &in_shared), world_slot_word(1, WORLD_ROW_SHARED));
    EXPECT_EQ(o->object_id(o->context, &stray), 0xFFFFFFFFu);
    objects.put(1, 3, nullptr);
    EXPECT_EQ(w->object_resolves(w->context, objects.world.get(), &in_row), 0) << "gone from its slot";
    objects.put(0, 2, &in_row);
    EXPECT_EQ(w->object_handle(w->context, &in_row), world_slot_word(2, 0)) << "found again in its new slot";
    EXPECT_EQ(w->object_resolves(w->context, objects.world.get(), &in_row), 1);
    // The contact watches find their objects by id again; the contact's finish exchanges
    // its borrow for tokens only while the object is still in the world.
    EXPECT_EQ(contact_watch_object_find(rig.session, world_slot_word(2, 0)), &in_row);
    EXPECT_EQ(contact_watch_object_find(rig.session, world_slot_word(3, 1)), nullptr);
    in_row.token = lifetime_token_create();
    ASSERT_NE(in_row.token, nullptr);
    for (bool in_world : {false, true}) {
      objects.put(0, 2, in_world ? &in_row : nullptr);
      RiderContact record = {};
      record.hit.object = &in_row;
      record.borrowed = 1;
      ASSERT_EQ(world_object_borrow(&in_row), 1);
      ASSERT_EQ(rider_contact_finish(&record, objects.world.get()), ZARN_OK);
      EXPECT_EQ(record.borrowed, in_world ? 0u : 1u) << in_world;
      EXPECT_EQ(record.object_token, in_world ? in_row.token : nullptr) << in_world;
      if (record.borrowed) world_object_return(&in_row);
      lifetime_token_release(record.object_token);
    }
    lifetime_token_end(&in_row.token);
  }
}

// The player checks read the relations of the step context's profile and session over the
// event's course class, and rank by the game data's section 0.
TEST(ProductRiderWorld, ThePlayerChecksReadTheRealSources) {
  ASSERT_EQ(product_assembly_install(), 0);
  WatchRig rig(4, 2, 0);
  rig.relation(0, 1, 4);
  rig.relation(0, 2, 4);
  rig.relation(0, 3, 2);
  EXPECT_EQ(rider_rival_marks_update(rig.session, &rig.context), ZARN_ENODATA) << "no profile in the context";
  rig.context.profile = rig.profile.profile.get();
  rig.context.session_state = rig.profile.session.get();
  EXPECT_EQ(rider_rival_marks_update(rig.session, &rig.context), ZARN_ENODATA) << "no event mode";
  std::unique_ptr<EventMode> mode(new EventMode());
  mode->course_index = 4;
  rig.module->event_mode = mode.get();
  ASSERT_EQ(rider_rival_marks_update(rig.session, &rig.context), ZARN_OK);
  EXPECT_EQ(rig.rider(0)->pace.rival_mark, 1u);
  EXPECT_EQ(rig.rider(0)->pace.rival_index, 2);
  EXPECT_EQ(rig.rider(0)->ground.relation, 2);
  // The course's own character (class 1 on course 4 makes character 7, rider 5's, the
  // focus) does not change these riders' relations; a class read off the wrong course
  // would make character 4 (rider 2) the focus, whose relations are all 3.
  mode->events.course_class[4] = 1;
  ASSERT_EQ(rider_rival_marks_update(rig.session, &rig.context), ZARN_OK);
  EXPECT_EQ(rig.rider(0)->pace.rival_index, 2);
  mode->course_index = RIDER_COURSES;
  EXPECT_EQ(rider_rival_marks_update(rig.session, &rig.context), ZARN_ERANGE);
  mode->course_index = 4;

  // Ranking by progress: a rank that changes needs the game data's section 0.
  GameDataService service = {};
  GameDataContext context = {};
  uint8_t section0 = 0;
  service.owner = platform_thread_identity();
  service.loaded = 1;
  service.active_context = &context;
  service.game_module = rig.module.get();
  ModuleLinks links = {};
  links.services.game_data = &service;
  rig.module->links = &links;
  rider_session_blocks(rig.session)->watch.ranking_mode = 1;
  EXPECT_EQ(player_ranks_update(rig.session, &rig.context), ZARN_OK) << "the order stands";
  rig.rider(3)->path.remaining = -1000.0f;  // far ahead of the others
  EXPECT_EQ(player_ranks_update(rig.session, &rig.context), ZARN_ENODATA) << "no section 0";
  service.sections[0] = &section0;
  // A new rank is spoken, for which the gameplay's state is read (here it has none), except
  // in an event of another kind than 0 whose style byte is not 4 (no event gives one yet):
  // the current event's kind decides.
  const uint32_t initialised = rig.gameplay->session.initialised;
  rig.gameplay->session.initialised = 0;
  EventRecord current = {};
  struct Case {
    const char* name;
    bool has_event;
    uint32_t kind;
    int rc;
    int32_t rank;
  } cases[] = {
      {"no current event", false, 0, ZARN_ENODATA, 3},
      {"an event of kind 0", true, 0, ZARN_ENODATA, 3},
      {"an event after a reset", true, EVENT_KIND_NONE, ZARN_ENODATA, 3},
      {"an event of kind 2", true, 2, ZARN_OK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current.kind = c.kind;
    mode->current = c.has_event ? &current : nullptr;
    rig.rider(3)->ground.rank = 3;
    EXPECT_EQ(player_ranks_update(rig.session, &rig.context), c.rc);
    EXPECT_EQ(rig.rider(3)->ground.rank, c.rank);
  }
  mode->current = nullptr;
  rig.gameplay->session.initialised = initialised;
  uint8_t kind = 9, style = 9;
  const WatchOps* w = watch_ops();
  rig.module->event_mode = nullptr;
  EXPECT_EQ(w->event_params(w->context, &rig.context, &kind, &style), ZARN_ENODATA) << "no event mode";
  EXPECT_EQ(kind, 0);
  rig.module->event_mode = mode.get();
  rig.module->links = nullptr;
  int has = 7;
  const WatchOps* o = watch_ops();
  EXPECT_EQ(o->game_data_has_section(o->context, &rig.context, 0, &has), ZARN_ENODATA);
  EXPECT_EQ(has, 0);
  rig.module->event_mode = nullptr;
}

// The watchers' view of the gameplay: its race session's state, the rider's sound system
// and the handlers of an instance's own course world.
TEST(ProductRiderWorld, TheWatchersReadTheGameplayAndTheInstancesHandlers) {
  ASSERT_EQ(product_assembly_install(), 0);
  const WatchOps* o = watch_ops();
  WatchRig rig(2, 1, 0);
  uint32_t state = 9;
  rig.session->phase = RACE_PHASE_COUNTDOWN;
  ASSERT_EQ(o->game_state(o->context, rig.gameplay.get(), &state), ZARN_OK);
  EXPECT_EQ(state, (uint32_t)RACE_PHASE_COUNTDOWN);
  rig.session->initialised = 0;
  EXPECT_EQ(o->game_state(o->context, rig.gameplay.get(), &state), ZARN_ENODATA);
  EXPECT_EQ(state, 0u);
  rig.session->initialised = 1;
  EXPECT_EQ(o->game_state(o->context, nullptr, &state), ZARN_EINVAL);
  EXPECT_EQ(o->rider_sound_system(o->context, nullptr), nullptr);

  // The tracker asks an instance for handlers 1 and 3 of its world's modules.
  ObjectWorld objects;
  int32_t handlers[2 * SCRIPT_MODULE_HANDLERS];
  for (int32_t i = 0; i < 2 * (int32_t)SCRIPT_MODULE_HANDLERS; ++i) handlers[i] = 200 + i;
  std::unique_ptr<ScriptModule> m(new ScriptModule());
  m->handlers = handlers;
  m->handler_rows = 2;
  ScriptModuleSetItem items[2] = {};
  items[1] = {SCRIPT_MODULE_INSTALLED, 1, -1, 0, m.get()};
  WorldScriptModuleSet set = {};
  set.world = objects.world.get();
  set.items = items;
  set.item_count = 2;
  objects.world->script_link = &set;
  WorldObject object = {};
  ScriptObjectRecord script = {};
  script.binding = 1u << 8;
  object.script = &script;
  object.lit.group = 1;
  std::unique_ptr<ScriptInstance> instance(new ScriptInstance());
  int32_t fn = 0;
  EXPECT_EQ(o->handler_find(o->context, instance.get(), &object, 3, &fn), ZARN_ENODATA) << "no owner";
  EXPECT_EQ(fn, -1);
  ScriptOwnerBinding owner = {};
  owner.world = objects.world.get();
  instance->owner = &owner;
  ASSERT_EQ(o->handler_find(o->context, instance.get(), &object, 3, &fn), ZARN_OK);
  EXPECT_EQ(fn, 200 + (int32_t)SCRIPT_MODULE_HANDLERS + 3);
  // The tracker collects an object without actor of a scripted world (by its handle's
  // row byte) when the instance binds it handler 1 or 3.
  objects.put(1, 0, &object);
  rig.gameplay->course = objects.world.get();
  CurrentModule current(rig.module.get(), rig.gameplay.get());
  float box[8] = {-10.0f, -10.0f, -10.0f, 1.0f, 10.0f, 10.0f, 10.0f, 1.0f};
  memcpy(object.bounds, box, sizeof box);
  WorldOctree tree = {};
  ASSERT_EQ(world_octree_insert(&tree, reinterpret_cast<OctreeLink*>(&object.next), 0, box), 1);
  const uint32_t kinds[2] = {3, 0};
  WatchWorldList worlds = {2, kinds};
  const float query[1][8] = {{-100.0f, -100.0f, -100.0f, 1.0f, 100.0f, 100.0f, 100.0f, 1.0f}};
  struct Case {
    const char* name;
    uint32_t binding, kind1;
    uint32_t collected;
  } cases[] = {{"handler 3 bound", 1u << 8, 3, 1}, {"no binding", 0xFFFFFFFFu, 3, 0}, {"a plain world", 1u << 8, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.binding = c.binding;
    const uint32_t k[2] = {0, c.kind1};
    worlds.kinds = k;
    WorldObject* out[4] = {};
    uint32_t count = 9;
    items[1].error = 0;
    ASSERT_EQ(course_octree_collect(&tree, query, 1, &worlds, instance.get(), out, 4, &count), ZARN_OK);
    EXPECT_EQ(count, c.collected);
  }
  script.binding = 1u << 8;
  items[1].error = 42;
  EXPECT_EQ(o->handler_find(o->context, instance.get(), &object, 1, &fn), 42);
  EXPECT_EQ(world_octree_remove(&tree, reinterpret_cast<OctreeLink*>(&object.next), 0, box), 1);
  world_octree_destroy(&tree);
  m->handlers = nullptr;
}

// Mode-2 push zones skip the session's computer riders.
TEST(ProductRiderWorld, PushZonesExemptComputerRiders) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptActorNeighbourOps* n = script_actor_neighbours();
  WatchRig rig(3, 1, 0);
  struct Case {
    uint32_t index;
    int rc, exempt;
  } cases[] = {{0, ZARN_OK, 0}, {1, ZARN_OK, 1}, {2, ZARN_OK, 1}, {3, ZARN_ENODATA, 0}, {6, ZARN_ERANGE, 0}};
  for (const Case& c : cases) {
    int exempt = 7;
    EXPECT_EQ(n->rider_push_exempt(n->context, rig.session, c.index, &exempt), c.rc) << c.index;
    EXPECT_EQ(exempt, c.exempt) << c.index;
  }
  EXPECT_EQ(n->rider_push_exempt(n->context, nullptr, 0, nullptr), ZARN_EINVAL);
}

// The player checks set each rider's pace from the module's two pace values, and a grounded
// rider's alert level follows the module's slope blend and threshold.
TEST(ProductRiderWorld, PaceAndSlopeComeFromTheModulesSettings) {
  ASSERT_EQ(product_assembly_install(), 0);
  WatchRig rig(3, 1, 0);
  rig.context.profile = rig.profile.profile.get();
  rig.context.session_state = rig.profile.session.get();
  std::unique_ptr<EventMode> mode(new EventMode());
  mode->course_index = 4;
  rig.module->event_mode = mode.get();
  rig.module->watch_settings.pace[0] = 1.5f;
  rig.module->watch_settings.pace[1] = 0.25f;
  ASSERT_EQ(player_checks_run(rig.session, &rig.context), ZARN_OK);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.rider(i)->pace.pace[0], 150.0f) << i;
    EXPECT_EQ(rig.rider(i)->pace.pace[1], 25.0f) << i;
  }
  EXPECT_GT(rig.rider(0)->nearby.pair[1].distance, -1.0f) << "the pairs were updated";

  ContactWatchHub hub = {};
  ASSERT_EQ(contact_watch_hub_init(&hub, rig.session), ZARN_OK);
  rider_session_blocks(rig.session)->watch.hub = &hub;
  Rider* r = rig.rider(1);
  int feedback = 0;
  r->attached.trick_feedback = &feedback;
  r->mode.mode = 0;
  const float normal[4] = {0.5f, 0.0f, 0.8660254f, 0.0f};  // a 30-degree slope
  memcpy(r->ground.ground_normal.v, normal, sizeof normal);
  struct Case {
    float blend, threshold, angle;
    int32_t level;
  } cases[] = {{1.0f, 20.0f, 0.5235988f, 1}, {1.0f, 40.0f, 0.5235988f, 0}, {0.5f, 10.0f, 0.2617994f, 1},
               {0.0f, 10.0f, 0.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    rig.module->watch_settings.slope_blend = c.blend;
    rig.module->watch_settings.slope_threshold = c.threshold;
    r->ground.slope_angle = 0.0f;
    ASSERT_EQ(rider_alert_level_update(r, rig.session), ZARN_OK);
    EXPECT_NEAR(r->ground.slope_angle, c.angle, 1e-6f);
    EXPECT_EQ(r->motion.alert_level, c.level);
  }
  r->attached.trick_feedback = nullptr;
  rider_session_blocks(rig.session)->watch.hub = nullptr;
  const WatchOps* o = watch_ops();
  float pace[2] = {7.0f, 7.0f};
  rig.session->context = nullptr;
  EXPECT_EQ(o->pace_values(o->context, rig.session, pace), ZARN_ENODATA);
  EXPECT_EQ(pace[0], 0.0f);
  rig.session->context = rig.gameplay.get();
  rig.module->event_mode = nullptr;
}

// The line-up at the gate reads the rider's size from its slot's record in the context's
// profile with the event's parameters: an outfit sizes every rider but the lead player,
// whose outfit counts only with the event's outfit flag (never set by any event yet).
// A reset starts every rider at the gate.
TEST(ProductRiderWorld, TheSizeAndStartKindReadTheEventsParameters) {
  ASSERT_EQ(product_assembly_install(), 0);
  WatchRig rig(2, 1, 0);
  ProfileState* profile = rig.profile.profile.get();
  std::unique_ptr<EventMode> mode(new EventMode());
  mode->course_index = 4;
  rig.module->event_mode = mode.get();
  const RiderControlOps* o = rider_control_ops();
  RiderControl c = {};
  RiderControlContext ctx = {};
  ctx.gameplay = rig.gameplay.get();
  ctx.profile = profile;
  for (uint32_t slot : {0u, 1u}) profile->players[profile->player_order[slot]].option = 29;  // outfit 29: size 2
  struct Case {
    uint32_t slot;
    uint8_t outfit_flag;
  } cases[] = {{0, 0}, {1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.slot);
    c.rider = rig.rider(k.slot);
    c.rider->select.selection = (int32_t)k.slot;
    RiderEventParams event = {4, 0, k.outfit_flag, 0};
    float want = 0.0f, got = -1.0f;
    ASSERT_EQ(rider_scale_get(profile, &event, k.slot, &want), ZARN_OK);
    ASSERT_EQ(o->size_scale_get(o->context, &c, &ctx, &got), ZARN_OK);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got == 2.0f, k.slot != 0) << "the lead player's outfit does not count";
  }
  // Every rider starts at the gate.
  int32_t kind = 7, node = 7;
  EXPECT_EQ(o->start_kind_get(o->context, &c, &ctx, &kind, &node), ZARN_OK);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(node, 0);
  ctx.profile = nullptr;
  EXPECT_EQ(o->start_kind_get(o->context, &c, &ctx, &kind, &node), ZARN_ENODATA);
  ctx.profile = profile;
  c.rider->select.selection = -1;
  float got = 0.0f;
  EXPECT_EQ(o->size_scale_get(o->context, &c, &ctx, &got), ZARN_EINVAL) << "no slot yet";
  c.rider->select.selection = 1;
  mode->course_index = EVENT_COURSES;
  EXPECT_EQ(o->size_scale_get(o->context, &c, &ctx, &got), ZARN_ERANGE);
  rig.module->event_mode = nullptr;
  EXPECT_EQ(o->size_scale_get(o->context, &c, &ctx, &got), ZARN_ENODATA);
  EXPECT_EQ(o->start_kind_get(o->context, &c, &ctx, &kind, &node), ZARN_ENODATA);
}

// The contact watch hub's step holds the gameplay's world holder (its contact borrow) and
// its count of world borrows while a step is in progress, and gives both back at the stop;
// area watches need the course tracker binding that nothing attaches yet: 120, with nothing
// taken.
TEST(ProductRiderWorld, TheContactWatchStepHoldsTheSessionsWorld) {
  ASSERT_EQ(product_assembly_install(), 0);
  WatchRig rig(2, 1, 0);
  ObjectWorld objects;
  WorldObject watched = {};
  objects.put(0, 1, &watched);
  rig.gameplay->course = objects.world.get();
  std::unique_ptr<WorldHolder> holder(new WorldHolder());
  std::unique_ptr<RenderSettings> settings(new RenderSettings());
  holder->open = holder->bound = 1;
  holder->render_settings = settings.get();
  rig.gameplay->course_slots.world = holder.get();
  CurrentModule current(rig.module.get(), rig.gameplay.get());
  const uint32_t id = world_slot_word(1, 0);
  rig.rider(0)->select.contact_ids[0] = id;
  for (bool area : {false, true}) {
    SCOPED_TRACE(area ? "an area watch" : "a contact watch");
    ContactWatchHub hub = {};
    ASSERT_EQ(contact_watch_hub_init(&hub, rig.session), ZARN_OK);
    if (area) {
      // An area watch over the object, as the native leaves one for an actor in motion.
      hub.watch_states[0] = WATCH_AREA_WATCHING;
      hub.watch_ids[0] = id;
      hub.watch_count = 1;
      EXPECT_EQ(contact_watch_hub_step(&hub), ZARN_ENODATA);
      EXPECT_EQ(holder->contact, 0u);
      EXPECT_EQ(rig.gameplay->course_slots.world_borrows, 0u);
      continue;
    }
    ASSERT_EQ(contact_watch_add(&hub, &watched, 3), ZARN_OK);
    // The avalanche distance has no course to measure on: the step stops in its alert phase.
    hub.avalanche_check = 1;
    EXPECT_EQ(contact_watch_hub_step(&hub), ZARN_ENODATA);
    EXPECT_EQ(hub.phase, 1u);
    EXPECT_EQ(holder->contact, 1u);
    EXPECT_EQ(rig.gameplay->course_slots.world_borrows, 1u);
    StepResult result = {};
    EXPECT_EQ(contact_watch_hub_stop(&hub, &result), ZARN_OK);
    EXPECT_EQ(holder->contact, 0u);
    EXPECT_EQ(rig.gameplay->course_slots.world_borrows, 0u);
    ASSERT_EQ(contact_watch_release(&hub, &watched), ZARN_OK);
  }
  const WatchOps* o = watch_ops();
  WatchBorrowTargets t = {};
  rig.gameplay->course_slots.world = nullptr;
  EXPECT_EQ(o->borrow_targets(o->context, rig.session, &t), ZARN_ENODATA);
  EXPECT_EQ(o->borrow_targets(o->context, nullptr, &t), ZARN_EINVAL);
}

// A rider's single speech event takes its class from the product's speech rules over the
// speech runtime's own choice: the current event's kind (1 is said as 1, 2 and 4 as 4, any
// other as 2); without an event mode the rules refuse and the event with them. The sound
// side around them (volume, view, listener, cue gate, request) is recorded here.
namespace {
uint32_t g_said_args[3];
uint32_t g_said_count;
}  // namespace

TEST(ProductRiderWorld, ASingleSpeechEventFollowsTheEventsKind) {
  ASSERT_EQ(product_assembly_install(), 0);
  RiderScopeOps ops = *rider_scope_ops();
  ops.speech_volume = [](void*) { return 1.0f; };
  ops.view_focus = [](Rider*, int32_t* focus) {
    *focus = 0;
    return 0;
  };
  ops.listener_pick = [](void*, Rider*, float, int32_t* listener) {
    *listener = 0;
    return 0;
  };
  ops.voice_masks = [](Rider*, uint8_t* priority, uint32_t* speech, uint32_t* sound) {
    *priority = 1;
    *speech = 0x30;
    *sound = 0;
    return 0;
  };
  ops.speech_cue_admit = [](void*, uint32_t, Rider*, uint8_t, int* admitted) {
    *admitted = 1;
    return 0;
  };
  ops.speech_event_request = [](void*, uint32_t, const uint32_t* args, uint32_t count) {
    for (uint32_t i = 0; i < count && i < 3; ++i) g_said_args[i] = args[i];
    g_said_count = count;
    return 0;
  };
  const RiderScopeOps* before = rider_scope_ops_install(&ops);
  WatchRig rig(1, 1, 0);
  std::unique_ptr<EventMode> mode(new EventMode());
  mode->course_index = 4;
  rig.module->event_mode = mode.get();
  Rider* r = rig.rider(0);
  r->embedded.params.gameplay = rig.gameplay.get();
  int sound = 0;
  r->embedded.params.sound_system = &sound;
  const float range[1] = {500.0f};
  RiderScope scope = {};
  scope.rider = r;
  scope.scope_table = range;
  EventRecord event = {};
  struct Case {
    uint32_t kind;
    uint32_t said;
  } cases[] = {{1, 1}, {2, 4}, {4, 4}, {0, 2}, {3, 2}, {EVENT_KIND_NONE, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    event.kind = c.kind;
    mode->current = &event;
    g_said_count = 0;
    ASSERT_EQ(rider_scope_speech_event(&scope, SCOPE_EVENT_SINGLE, nullptr), 0);
    ASSERT_EQ(g_said_count, 2u);
    EXPECT_EQ(g_said_args[0], 0x30u);
    EXPECT_EQ(g_said_args[1], c.said);
  }
  rig.module->event_mode = nullptr;
  g_said_count = 0;
  EXPECT_EQ(rider_scope_speech_event(&scope, SCOPE_EVENT_SINGLE, nullptr), ZARN_ENODATA);
  EXPECT_EQ(g_said_count, 0u);
  rider_scope_ops_install(before);
}
