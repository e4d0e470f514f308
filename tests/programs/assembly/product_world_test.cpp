#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/avalanche/avalanche.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_probes.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/watch/watch_ops.h"
#include "game/world/course_world.h"
#include "game/world/gameplay_services.h"
#include "game/world/script_modules.h"
#include "game/world/types/course_path_types.h"
#include "game/world/types/world_types.h"
#include "gfx/world/lens_batch.h"
#include "gfx/world/terrain_detail.h"
#include "gfx/world/world_slots.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "script/vm/script_vm_neighbours.h"
#include "tests/support/collision_builders.h"
#include "tests/support/ground_rig.h"
#include "tests/support/rider_contact_rig.h"

namespace {

// A path along +x from the origin: one segment of 1000, its box around it, and its events.
struct StraightPath {
  CoursePathSegment segment = {{1, 0, 0}, 1000};
  std::vector<CoursePathEvent> events;
  CoursePath path = {};
  explicit StraightPath(std::vector<CoursePathEvent> e = {}) : events(std::move(e)) {
    path.start[3] = 1;
    path.box_max[0] = 1000;
    path.segments = &segment;
    path.segment_count = 1;
    path.events = events.empty() ? nullptr : events.data();
    path.event_count = (uint32_t)events.size();
    path.enable = 1;
  }
};

// A line whose box spans x0..x1 (y and z -10..10).
CoursePath line_box(float x0, float x1, uint32_t enable) {
  CoursePath p = {};
  p.box_min[0] = x0;
  p.box_max[0] = x1;
  p.box_min[1] = p.box_min[2] = -10;
  p.box_max[1] = p.box_max[2] = 10;
  p.enable = enable;
  return p;
}

// A gameplay whose race session names it, over an optional course world.
struct WorldGameplay {
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<CourseWorld> world{new CourseWorld()};
  int holder = 0;
  WorldGameplay() {
    EXPECT_EQ(product_assembly_install(), 0);
    gameplay->session.context = gameplay.get();
    gameplay->world_holder = &holder;
    gameplay->course = world.get();
  }
};

// An avalanche system marked initialised: its chunks' trail emitters are the scene's, which
// the product does not build yet, and nothing here draws them.
struct Avalanche {
  std::unique_ptr<AvalancheSystem> s{new AvalancheSystem()};
  AvalancheGroup group = {};
  AvalancheMember member = {};
  AvalancheChunk chunk = {};
  std::unique_ptr<AvalancheRun> run{new AvalancheRun()};
  Avalanche() { s->initialised = 1; }
  // One running chunk at the point.
  void chunk_at(float x, float y, float z) {
    chunk.member = &member;
    chunk.display_position[0] = x;
    chunk.display_position[1] = y;
    chunk.display_position[2] = z;
    chunk.display_position[3] = 1;
    run->group = &group;
    run->chunks = &chunk;
    s->runs[0] = run.get();
  }
};

// A tumbling rider's spheres over a cached floor object (a triangle in a z plane over
// -50..50 in x and y), in a gameplay with a course and a player world.
struct TumbleStage {
  std::unique_ptr<GroundRider> g = ground_rider_build(0);
  ContactCacheRig cache{rider_nearby_cache(g->rider.get())};
  std::unique_ptr<PlayerWorld> player{new PlayerWorld()};
  CollisionObjectRig floor_rig;
  int course = 0;
  TumbleStage() {
    EXPECT_EQ(product_assembly_install(), 0);
    g->cctx.world = player.get();
    g->gameplay->course = &course;
  }
  WorldObject* floor(float z) {
    collision_object_rig(&floor_rig, COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
    const float t[3] = {0, 0, z}, lo[3] = {-50, -50, -1}, hi[3] = {50, 50, 1};
    collision_object_part(&floor_rig, -1, t, lo, hi, 5);
    cache.object(&floor_rig.object);
    return &floor_rig.object;
  }
  void spheres_at(float z) {
    collision_spheres_root(g->spheres.get(), 0, 0, z, 10);
    collision_spheres_add(g->spheres.get(), 0, 0, z, 10);
  }
};

// The current game module, owned by this thread, over a gameplay.
struct CurrentModule {
  NativeActor* actor = nullptr;
  HostContext host = {};
  std::unique_ptr<GameModule> module{new GameModule()};
  explicit CurrentModule(GameplayContext* gameplay) {
    int error = 0;
    EXPECT_EQ(native_actor_create(&actor, &error), 1);
    host_context_init(&host, actor);
    module->created = 1;
    module->host = &host;
    module->gameplay_context = gameplay;
    gameplay->module = module.get();
    EXPECT_EQ(game_module_register(module.get()), 0);
  }
  ~CurrentModule() {
    module->gameplay_context = nullptr;
    EXPECT_EQ(game_module_unregister(module.get()), 0);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
};

}  // namespace

// The respawn takes the look-ahead target: 50 past the distance it is given, and out of a
// marked range that holds the distance; the path switch takes the lines nearest the point,
// boxes that hold it first, enabled or not.
TEST(ProductWorld, TheCoursePathEntriesAnswerOverTheModulesPaths) {
  ASSERT_EQ(product_assembly_install(), 0);
  const SubmodeBlockOps* b = submode_block_ops();
  struct Case {
    const char* name;
    std::vector<CoursePathEvent> events;
    float distance;
    float x;
  } cases[] = {
      {"plain", {}, 150, 200},
      {"inside a kind-14 range", {{14, 0, 100, 300}}, 150, 300},
      {"a range past the distance", {{14, 0, 400, 600}}, 150, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StraightPath p(c.events);
    float out[4] = {-1, -1, -1, -1};
    ASSERT_EQ(b->path_respawn_point(b->context, &p.path, c.distance, out), ZARN_OK);
    EXPECT_FLOAT_EQ(out[0], c.x);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
  }
  float out[4];
  EXPECT_EQ(b->path_respawn_point(b->context, nullptr, 10, out), ZARN_EINVAL);

  std::unique_ptr<GroundRider> g = ground_rider_build(0);
  CoursePath lines[3] = {line_box(2000, 3000, 1), line_box(0, 100, 0), line_box(400, 500, 1)};
  CoursePathData& data = g->module->paths.data;
  data.lines = lines;
  data.line_count = 3;
  ASSERT_EQ(g->step.context, g->gameplay.get());
  ASSERT_EQ(g->gameplay->module, g->module.get());
  const RiderContactNeighbours* n = rider_contact_neighbours();
  const float point[4] = {50, 0, 0, 1};
  const CoursePath* near[3] = {};
  uint32_t count = 0;
  ASSERT_EQ(n->paths_near(n->context, &g->step, point, near, 2, &count), ZARN_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(near[0], &lines[1]) << "the box holding the point, though switched off";
  EXPECT_EQ(near[1], &lines[2]);
  RiderStepContext bare = {};
  count = 9;
  EXPECT_EQ(n->paths_near(n->context, &bare, point, near, 2, &count), ZARN_EINVAL);
  EXPECT_EQ(count, 0u);
}

// The watches' distance is the nearest running chunk of the course world's avalanche.
TEST(ProductWorld, TheAvalancheDistanceIsTheNearestRunningChunk) {
  const WatchOps* w = nullptr;
  const float at[3] = {0, 0, 0};
  {
    WorldGameplay s;
    Avalanche a;
    w = watch_ops();
    s.world->avalanche = a.s.get();
    float d = -1;
    ASSERT_EQ(w->avalanche_distance(w->context, &s.gameplay->session, at, &d), ZARN_OK);
    EXPECT_FLOAT_EQ(d, 999999.0f) << "nothing running";
    a.chunk_at(300, 400, 0);
    ASSERT_EQ(w->avalanche_distance(w->context, &s.gameplay->session, at, &d), ZARN_OK);
    EXPECT_FLOAT_EQ(d, 500.0f);
  }
  struct Case {
    const char* name;
    int gameplay, holder, course, avalanche;
    int rc;
  } cases[] = {
      {"no gameplay", 0, 1, 1, 1, ZARN_ENODATA},
      {"no world holder", 1, 0, 1, 1, ZARN_ENODATA},
      {"no course", 1, 1, 0, 1, ZARN_ENODATA},
      {"a course without avalanche", 1, 1, 1, 0, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorldGameplay s;
    Avalanche a;
    if (c.avalanche) s.world->avalanche = a.s.get();
    if (!c.gameplay) s.gameplay->session.context = nullptr;
    if (!c.holder) s.gameplay->world_holder = nullptr;
    if (!c.course) s.gameplay->course = nullptr;
    float d = -1;
    EXPECT_EQ(w->avalanche_distance(w->context, &s.gameplay->session, at, &d), c.rc);
  }
}

// The world close's settle retires the system's runs as its own requester: done at once
// when idle, not done (and nothing latched) while a restore holds the system.
TEST(ProductWorld, TheWorldCloseSettlesTheAvalanche) {
  ASSERT_EQ(product_assembly_install(), 0);
  const CourseWorldServiceOps* o = course_world_service();
  {
    Avalanche a;
    GameStepResult r = {0, 7, 7};
    EXPECT_EQ(o->avalanche_retire_self(o->context, a.s.get(), &r), ZARN_OK);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.second_error, 0);
  }
  {
    Avalanche a;
    a.s->restore_busy = 1;
    GameStepResult r = {1, 7, 7};
    EXPECT_EQ(o->avalanche_retire_self(o->context, a.s.get(), &r), ZARN_EBUSY);
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(r.error, 0);
    a.s->restore_busy = 0;
  }
  GameStepResult r = {};
  EXPECT_EQ(o->avalanche_retire_self(o->context, nullptr, &r), ZARN_EINVAL);
  EXPECT_EQ(r.done, 0);
}

// The tumble's sphere hit: the nearest cached object under the spheres, its point, normal
// and depth; nothing found far above it; the links it needs refused.
TEST(ProductWorld, TheTumbleSphereHitTakesTheNearestCachedObject) {
  const TumbleOps* t = nullptr;
  {
    TumbleStage s;
    t = tumble_ops();
    WorldObject* floor = s.floor(-2);
    s.spheres_at(5);
    TumbleHit hit = {};
    hit.velocity[2] = 9;
    ASSERT_EQ(t->sphere_hit(t->context, s.g->rider.get(), &s.g->pctx, nullptr, 1, &hit), ZARN_OK);
    ASSERT_EQ(hit.found, 1);
    EXPECT_EQ(hit.object, floor);
    EXPECT_GE(hit.depth, 0.0f);
    EXPECT_NEAR(hit.normal[2], 1.0f, 1e-5f);
    EXPECT_EQ(hit.velocity[2], 0.0f) << "a static object does not move";
  }
  {
    TumbleStage s;
    s.floor(-2);
    s.spheres_at(500);
    TumbleHit hit = {};
    hit.found = 1;
    ASSERT_EQ(t->sphere_hit(t->context, s.g->rider.get(), &s.g->pctx, nullptr, 0, &hit), ZARN_OK);
    EXPECT_EQ(hit.found, 0);
    s.g->cctx.world = nullptr;
    EXPECT_EQ(t->sphere_hit(t->context, s.g->rider.get(), &s.g->pctx, nullptr, 0, &hit), ZARN_EINVAL);
    s.g->cctx.world = s.player.get();
    s.g->rider->position.collision_spheres = nullptr;
    EXPECT_EQ(t->sphere_hit(t->context, s.g->rider.get(), &s.g->pctx, nullptr, 0, &hit), ZARN_EINVAL);
  }
}

// The gameplay's lens views set the batch's view count; more than two views are refused.
TEST(ProductWorld, TheLensViewModeIsTheBatchsViewCount) {
  WorldGameplay s;
  std::unique_ptr<LensBatch> lens(new LensBatch());
  s.gameplay->course_slots.lens = lens.get();
  for (uint32_t mode = 0; mode <= 2; ++mode) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(gameplay_lens_views_set(s.gameplay.get(), mode), ZARN_OK);
    EXPECT_EQ(lens->view_count, mode);
  }
  const GameplayServiceOps* o = gameplay_service_ops();
  EXPECT_EQ(o->lens_view_mode_set(o->context, lens.get(), 3), ZARN_EINVAL);
  EXPECT_EQ(lens->view_count, 2u);
  EXPECT_EQ(o->lens_view_mode_set(o->context, nullptr, 1), ZARN_EINVAL);
}

// The VM reads a course module's file, its id (its row's value slot), and counts its
// references on the module's own counter.
TEST(ProductWorld, TheVmReadsTheCoursesScriptModules) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptVmNeighbourOps* v = script_vm_neighbours();
  uint8_t blob[64] = {1, 2, 3};
  std::unique_ptr<ScriptModule> m(new ScriptModule());
  m->blob = blob;
  m->size = sizeof blob;
  m->row = 7;
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(v->module_data(v->context, m.get(), &data, &size), ZARN_OK);
  EXPECT_EQ(data, blob);
  EXPECT_EQ(size, sizeof blob);
  uint32_t id = 99;
  ASSERT_EQ(v->module_id(v->context, m.get(), &id), ZARN_OK);
  EXPECT_EQ(id, 7u);
  ASSERT_EQ(v->module_retain(v->context, m.get()), ZARN_OK);
  EXPECT_EQ(m->refs, 1u);
  v->module_release(v->context, m.get());
  v->module_release(v->context, m.get());
  EXPECT_EQ(m->refs, 0u) << "a release at zero keeps zero";
  m->refs = UINT64_MAX;
  EXPECT_EQ(v->module_retain(v->context, m.get()), ZARN_EOVERFLOW);
  EXPECT_EQ(m->refs, UINT64_MAX);
  m->row = SCRIPT_MODULE_VALUE_SLOTS;
  EXPECT_EQ(v->module_id(v->context, m.get(), &id), ZARN_ERANGE);
  m->blob = nullptr;
  data = blob;
  size = 5;
  EXPECT_EQ(v->module_data(v->context, m.get(), &data, &size), ZARN_ENODATA);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(v->module_retain(v->context, nullptr), ZARN_EINVAL);
}

// The instance's course world closes once its close began; the stop's transport step is
// done at once unless the instance's gameplay holds a transport.
TEST(ProductWorld, TheScriptInstanceReadsItsCourse) {
  WorldGameplay s;
  const ScriptInstanceNeighbourOps* n = script_instance_neighbours();
  int closing = 7;
  ASSERT_EQ(n->world_closing(n->context, s.world.get(), &closing), ZARN_OK);
  EXPECT_EQ(closing, 0);
  s.world->closed = 1;
  ASSERT_EQ(n->world_closing(n->context, s.world.get(), &closing), ZARN_OK);
  EXPECT_EQ(closing, 1);
  EXPECT_EQ(n->world_closing(n->context, nullptr, &closing), ZARN_EINVAL);

  std::unique_ptr<ScriptInstance> instance(new ScriptInstance());
  EXPECT_EQ(n->transport_finish(n->context, instance.get()), ZARN_OK) << "no owner, no gameplay";
  CurrentModule current(s.gameplay.get());
  ScriptOwnerBinding owner = {};
  owner.game_module = current.module.get();
  instance->owner = &owner;
  std::unique_ptr<CourseStreamingRecord> record(new CourseStreamingRecord());
  s.gameplay->streaming = record.get();
  record->transport.error = 5;
  EXPECT_EQ(n->transport_finish(n->context, instance.get()), ZARN_OK) << "no transport under way";
  EXPECT_EQ(record->transport.error, 5) << "the course's finish is not asked";
  record->transport.state = 2;
  EXPECT_EQ(n->transport_finish(n->context, instance.get()), ZARN_OK);
  EXPECT_EQ(record->transport.state, 0u) << "the course's finish ran";
  EXPECT_EQ(record->transport.error, 0);
  // Off the module's thread the course's finish refuses, and so does the step.
  record->transport.state = 2;
  HostContext other = {};
  current.module->host = &other;
  EXPECT_NE(n->transport_finish(n->context, instance.get()), ZARN_OK);
  EXPECT_EQ(record->transport.state, 2u);
  current.module->host = &current.host;
  EXPECT_EQ(n->transport_finish(n->context, nullptr), ZARN_EINVAL);
}

// The instance reads a module's chunk offsets where the file's header word 60 puts them,
// and its challenge (table B) and task (table C) entries' item records where the parse
// pointed them.
TEST(ProductWorld, TheInstanceReadsTheModulesTables) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptInstanceNeighbourOps* n = script_instance_neighbours();
  alignas(4) uint8_t blob[128] = {};
  const uint32_t chunks_at = 96, chunks[3] = {100, 110, 120};
  memcpy(blob + 60, &chunks_at, 4);
  memcpy(blob + chunks_at, chunks, sizeof chunks);
  const uint8_t* challenges[2] = {blob + 40, blob + 80};
  const uint8_t* tasks[1] = {blob + 16};
  std::unique_ptr<ScriptModule> m(new ScriptModule());
  m->blob = blob;
  m->size = sizeof blob;
  m->count_e = 3;
  m->table_b = challenges;
  m->count_b = 2;
  m->table_c = tasks;
  m->count_c = 1;
  const uint32_t* offsets = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(n->module_chunks(n->context, m.get(), &offsets, &count), ZARN_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(offsets[0], 100u);
  EXPECT_EQ(offsets[2], 120u);
  struct Case {
    int challenge;
    uint32_t count, entry;
    int rc;
    uint64_t offset;
  } cases[] = {{1, 2, 1, ZARN_OK, 80}, {1, 2, 0, ZARN_OK, 40}, {0, 1, 0, ZARN_OK, 16}, {0, 1, 1, ZARN_ERANGE, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenge * 10 + c.entry);
    ASSERT_EQ(n->module_task_count(n->context, m.get(), c.challenge, &count), ZARN_OK);
    EXPECT_EQ(count, c.count);
    uint64_t at = 7;
    EXPECT_EQ(n->module_task_items(n->context, m.get(), c.challenge, c.entry, &at), c.rc);
    EXPECT_EQ(at, c.offset);
  }
  m->count_e = 9;  // more offsets than the file has room for
  EXPECT_EQ(n->module_chunks(n->context, m.get(), &offsets, &count), ZARN_EINVAL);
  EXPECT_EQ(offsets, nullptr);
  m->count_e = 3;
  const uint32_t unaligned_at = chunks_at + 1;  // the offsets can only be read as words
  memcpy(blob + 60, &unaligned_at, 4);
  EXPECT_EQ(n->module_chunks(n->context, m.get(), &offsets, &count), ZARN_EILSEQ);
  EXPECT_EQ(offsets, nullptr);
  memcpy(blob + 60, &chunks_at, 4);
  m->count_e = 0;
  ASSERT_EQ(n->module_chunks(n->context, m.get(), &offsets, &count), ZARN_OK);
  EXPECT_EQ(offsets, nullptr) << "no chunks: missing";
  m->blob = nullptr;
  EXPECT_EQ(n->module_chunks(n->context, m.get(), &offsets, &count), ZARN_ENODATA);
}

// The registry is the course world's module set: its rows (the value table's 50 at most),
// a row's state and module, and a row's release, which parks a module still referenced.
TEST(ProductWorld, TheRegistryIsTheCoursesModuleSet) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptVmNeighbourOps* v = script_vm_neighbours();
  const ScriptInstanceNeighbourOps* n = script_instance_neighbours();
  WorldScriptModuleSet set = {};
  set.item_count = 60;
  set.items = static_cast<ScriptModuleSetItem*>(calloc(set.item_count, sizeof(ScriptModuleSetItem)));
  ASSERT_NE(set.items, nullptr);
  ScriptModule* loaded = static_cast<ScriptModule*>(calloc(1, sizeof(ScriptModule)));
  ScriptModule* held = static_cast<ScriptModule*>(calloc(1, sizeof(ScriptModule)));
  set.items[3] = {SCRIPT_MODULE_INSTALLED, 1, -1, 0, loaded};
  set.items[4] = {SCRIPT_MODULE_INSTALLED, 1, -1, 0, held};
  held->refs = 1;
  ScriptModuleRegistry* registry = reinterpret_cast<ScriptModuleRegistry*>(&set);
  uint32_t rows = 0;
  ASSERT_EQ(n->registry_rows(n->context, registry, &rows), ZARN_OK);
  EXPECT_EQ(rows, 50u);
  uint32_t state = 9;
  ScriptModule* module = nullptr;
  ASSERT_EQ(v->registry_row(v->context, registry, 3, &state, &module), ZARN_OK);
  EXPECT_EQ(state, SCRIPT_MODULE_LOADED);
  EXPECT_EQ(module, loaded);
  ASSERT_EQ(v->registry_row(v->context, registry, 5, &state, &module), ZARN_OK);
  EXPECT_EQ(state, 0u);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(v->registry_row(v->context, registry, 50, &state, &module), ZARN_ERANGE);
  ASSERT_EQ(n->module_row_release(n->context, registry, 3), ZARN_OK);
  EXPECT_EQ(set.items[3].module, nullptr);
  EXPECT_EQ(set.items[3].state, (int16_t)SCRIPT_MODULE_EMPTY);
  ASSERT_EQ(n->module_row_release(n->context, registry, 4), ZARN_OK);
  EXPECT_EQ(set.items[4].module, nullptr);
  ASSERT_NE(set.deferred, nullptr);
  EXPECT_EQ(set.deferred->module, held) << "a referenced module waits";
  EXPECT_EQ(n->module_row_release(n->context, registry, 60), ZARN_EINVAL);
  held->refs = 0;
  EXPECT_EQ(script_module_set_release(&set), ZARN_OK);
}

// The scope's world objects: a word's low byte names a row of the course world (255 the
// shared row), the rest an entry of its object pool; the object's transform places it.
TEST(ProductWorld, TheScopeFindsWorldObjectsInTheCourseRows) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderScopeOps* ops = rider_scope_ops();
  std::unique_ptr<CourseWorld> world(new CourseWorld());
  WorldSlotTable row = {};
  int16_t sizes[WORLD_SLOT_POOLS] = {};
  sizes[WORLD_POOL_OBJECTS] = 2;
  ASSERT_EQ(world_slot_table_create(&row, sizes), 1);
  WorldSlotTable* rows[2] = {nullptr, &row};
  world->rows = rows;
  world->row_count = 2;
  std::unique_ptr<WorldObject> object(new WorldObject());
  for (int i = 0; i < 4; ++i) object->lit.transform[5 * i] = 1.0f;
  object->lit.transform[12] = 10;
  object->lit.transform[13] = 20;
  object->lit.transform[14] = 30;
  row.entries[WORLD_POOL_OBJECTS][1].object = object.get();
  float position[4] = {}, matrix[16] = {};
  ASSERT_EQ(ops->world_object(world.get(), world_slot_word(1, 1), position, matrix), ZARN_OK);
  EXPECT_EQ(position[0], 10.0f);
  EXPECT_EQ(position[1], 20.0f);
  EXPECT_EQ(position[2], 30.0f);
  EXPECT_EQ(position[3], 1.0f);
  EXPECT_EQ(matrix[0], 1.0f);
  struct Case {
    const char* name;
    uint32_t word;
    int rc;
  } cases[] = {
      {"an empty entry", world_slot_word(0, 1), ZARN_ENODATA},
      {"past the pool", world_slot_word(2, 1), ZARN_ERANGE},
      {"past the rows", world_slot_word(0, 2), ZARN_ERANGE},
      {"a row not made", world_slot_word(0, 0), ZARN_ENODATA},
      {"no shared row", world_slot_word(0, WORLD_ROW_SHARED), ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ops->world_object(world.get(), c.word, position, matrix), c.rc);
  }
  EXPECT_EQ(ops->world_object(nullptr, world_slot_word(1, 1), position, matrix), ZARN_EINVAL);
  row.entries[WORLD_POOL_OBJECTS][1].object = nullptr;
  EXPECT_EQ(world_slot_table_destroy(&row), 1);
}

// An object's handler comes from its row's module in the current gameplay's course world:
// the function its class binds for the kind, none when unbound or out of the module.
TEST(ProductWorld, TheObjectHandlersAreTheCourseModulesBindings) {
  WorldGameplay s;
  const ScriptInstanceNeighbourOps* n = script_instance_neighbours();
  std::unique_ptr<WorldObject> object(new WorldObject());
  uint32_t handle = 0;
  EXPECT_EQ(n->object_handler(n->context, object.get(), 1, &handle), ZARN_ENODATA) << "no current module";
  EXPECT_EQ(handle, SCRIPT_FUNCTION_NONE);
  CurrentModule current(s.gameplay.get());
  EXPECT_EQ(n->object_handler(n->context, object.get(), 1, &handle), ZARN_ENODATA) << "no module set";
  int32_t handlers[2 * SCRIPT_MODULE_HANDLERS];
  for (int32_t i = 0; i < 2 * (int32_t)SCRIPT_MODULE_HANDLERS; ++i) handlers[i] = 100 + i;
  handlers[SCRIPT_MODULE_HANDLERS + 2] = -1;
  std::unique_ptr<ScriptModule> m(new ScriptModule());
  m->handlers = handlers;
  m->handler_rows = 2;
  ScriptModuleSetItem items[2] = {};
  items[1] = {SCRIPT_MODULE_INSTALLED, 1, -1, 0, m.get()};
  WorldScriptModuleSet set = {};
  set.world = s.world.get();
  set.items = items;
  set.item_count = 2;
  s.world->script_link = &set;
  ScriptObjectRecord script = {};
  script.binding = 1u << 8;  // handler row 1
  object->script = &script;
  object->lit.group = 1;
  struct Case {
    const char* name;
    uint32_t binding, kind;
    uint32_t handle;
  } cases[] = {
      {"row 1, kind 4", 1u << 8, 4, 100 + SCRIPT_MODULE_HANDLERS + 4},
      {"row 0, kind 0", 0, 0, 100},
      {"an unbound kind", 1u << 8, 2, SCRIPT_FUNCTION_NONE},
      {"no binding", 0xFFFFFFFFu, 1, SCRIPT_FUNCTION_NONE},
      {"a row past the module", 2u << 8, 1, SCRIPT_FUNCTION_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script.binding = c.binding;
    ASSERT_EQ(n->object_handler(n->context, object.get(), c.kind, &handle), ZARN_OK);
    EXPECT_EQ(handle, c.handle);
  }
  EXPECT_EQ(n->object_handler(n->context, object.get(), SCRIPT_MODULE_HANDLERS, &handle), ZARN_EINVAL);
  items[1].error = 42;
  EXPECT_EQ(n->object_handler(n->context, object.get(), 1, &handle), 42) << "the row's latched error";
  m->handlers = nullptr;
}

// The terrain drain reads the rows the course world published into the engine's render
// settings; none while their world slot is free.
TEST(ProductWorld, TheTerrainDrainTakesTheEnginesPublishedRows) {
  ASSERT_EQ(product_assembly_install(), 0);
  const TerrainWorldOps* t = terrain_world_ops_install(nullptr);
  terrain_world_ops_install(t);
  std::unique_ptr<RenderSettings> settings(new RenderSettings());
  ProductState* p = product_state();
  RenderSettings* before = p->gfx_engine.settings;
  p->gfx_engine.settings = settings.get();
  WorldSlotTable row = {};
  WorldSlotTable* tables[3] = {nullptr, &row, nullptr};
  CourseWorldRows published = {tables, 3};
  TerrainWorldRows rows = {tables, 9};
  EXPECT_EQ(t->rows(&rows), ZARN_ENODATA) << "no world bound";
  EXPECT_EQ(rows.tables, nullptr);
  EXPECT_EQ(rows.count, 0u);
  settings->world_rows = &published;
  ASSERT_EQ(t->rows(&rows), ZARN_OK);
  EXPECT_EQ(rows.tables, tables);
  EXPECT_EQ(rows.count, 3u);
  published.count = (1ull << 32) + 3;  // more than any world holds: the drain reads no further
  ASSERT_EQ(t->rows(&rows), ZARN_OK);
  EXPECT_EQ(rows.count, (uint32_t)WORLD_ROWS_MAX);
  p->gfx_engine.settings = nullptr;
  EXPECT_EQ(t->rows(&rows), ZARN_ENODATA) << "no engine settings yet";
  p->gfx_engine.settings = before;
}
