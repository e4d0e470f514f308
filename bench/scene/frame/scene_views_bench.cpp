// The camera views of a frame over a course of 1,500 terrain patches and 2,000 world
// objects: two views, each with its viewport and lens, the world draw set collected, held
// and released, and every pass run. The lower subsystems' own draws are left out: the lit
// model draw counts, terrain patches are accepted hidden and the world's other passes return
// at once (target: under 10% of the 16.7 ms frame for both views, nothing allocated).
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include "bench/support/alloc_count.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/world_object.h"
#include "game/actors/world_occluder.h"
#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/world/terrain_patch.h"
#include "scene/camera/camera_view.h"
#include "scene/effects/scene_state.h"
#include "scene/frame/scene_views.h"
#include "tests/support/draw_rig.h"

namespace {

// Fills an octree with patches and objects from a fixed random sequence, points two cameras at it
// and times the drawing of both views in one call. The services that lead to other subsystems are
// replaced by functions that return success at once, while the lit model draw adds to this
// counter. The course object owns everything and hands the views plain pointers, so it has to
// outlive each draw. Set-up runs before the allocation count is first read, so only the draws are
// counted.
uint64_t g_lit_draws;
bool count_lit(void*, void*, const LitDrawRequest*) {
  ++g_lit_draws;
  return true;
}

int ok_count(void*, uint32_t) { return 0; }
int ok_begin(void*, DrawContext*, uint32_t) { return 0; }
// Only the address is used, as a record pointer that is not null.
uint32_t g_patch_record;
int ok_patch_world(void*, void** record) {
  *record = &g_patch_record;
  return 0;
}
int ok_sky(void*, void*, const CameraViewParams*) { return 0; }
int ok_effects(void*, const EffectDrawArgs*) { return 0; }
int ok_players(void*, RiderDrawSet*, uint32_t) { return 0; }
int ok_items(void*, WorldDrawItem* const*, uint32_t) { return 0; }
int ok_call(void*) { return 0; }
int ok_view_items(void*, uint32_t, WorldDrawItem* const*, uint32_t) { return 0; }
int ok_surface(void*, TerrainPatch*) { return 0; }
// Entries are matched to the fields by position. One function fills both of the entries that take
// a view number with items.
const SceneViewOps kOps = {nullptr, ok_count, ok_begin,      ok_patch_world, ok_sky,    ok_effects,
                           ok_players, ok_items, ok_call, ok_view_items, ok_view_items, ok_surface};

struct Course {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  std::unique_ptr<TerrainPatchSet> patch_set = std::make_unique<TerrainPatchSet>();
  std::unique_ptr<WorldHolder> holder = std::make_unique<WorldHolder>();
  std::unique_ptr<GameplayContext> gameplay = std::make_unique<GameplayContext>();
  // These words stand in for objects of other types and only lend their addresses, so they must
  // not be read as the types they are cast to.
  uint64_t module_storage = 0, engine = 0, session = 0;
  std::unique_ptr<CameraView> camera[2] = {std::make_unique<CameraView>(), std::make_unique<CameraView>()};
  CameraViewSet set = {};
  WorldOccluderSet occluders = {};
  uint8_t section_kinds[1] = {6};
  uint8_t index_kinds[1] = {3};
  WorldDrawTables tables = {section_kinds, 1, index_kinds, 1, index_kinds, 1};
  std::unique_ptr<CellCollector> collector = std::make_unique<CellCollector>();
  std::unique_ptr<WorldDrawSet> draw_set = std::make_unique<WorldDrawSet>();
  SceneFrameState frame = {};
  SceneViews v = {};
  std::vector<std::unique_ptr<WorldObject>> objects;
  std::vector<std::unique_ptr<TerrainPatch>> patches;
  WorldModel model = {};
  ActorNeighbourOps actor_ops = *actor_neighbours_unbuilt();
  const ActorNeighbourOps* saved_actor_ops = nullptr;

  Course() {
    rig.start_frame(&list, &first);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
    rig.module.ready = 1;
    rig.settings.state.terrain_hidden = 1;
    memset(patch_set.get(), 0, sizeof *patch_set);
    patch_set->settings = &rig.settings;
    patch_set->detail_distance = 1000.0f;
    // Clearing has to come before the octree is set up, because the tree lives inside the holder
    // and would be wiped.
    memset(holder.get(), 0, sizeof *holder);
    world_octree_init(&holder->octree);
    holder->open = 1;
    holder->render_settings = &rig.settings;
    gameplay->ready = 1;
    gameplay->module = (GameModule*)(void*)&module_storage;
    actor_ops.model_draw_lit = count_lit;
    // The table in force before is kept, so that the destructor can put it back before this one
    // goes away with the course.
    saved_actor_ops = actor_neighbours_install(&actor_ops);
    // Both views look along +y over the course from behind its near edge, side by side.
    for (uint32_t i = 0; i < 2; ++i) {
      CameraView* c = camera[i].get();
      memset(c, 0, sizeof *c);
      c->owner = gameplay.get();
      c->set = &set;
      c->initialised = c->ready = 1;
      c->params.fov = 1.0f;
      c->params.near_distance = 4.0f;
      c->params.far_distance = 50000.0f;
      // The matrix swaps the y and z axes and moves the result, so depth is world y plus 10,000: a
      // point at y -10,000 has depth 0 and one at y 10,000 has 20,000, well inside the far
      // distance. The x shift puts view 0 at x 2,000 and view 1 at x -2,000.
      const float m[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, i ? 2000.0f : -2000.0f, 0, 10000, 1};
      memcpy(c->params.view_matrix, m, sizeof m);
      set.params[i] = &c->params;
      set.views[i] = c;
      // The views split a 640 by 480 area into a left and a right half, the second starting at x
      // 320.
      set.viewport[i][0] = 320.0f * (float)i;
      set.viewport[i][2] = 320.0f;
      set.viewport[i][3] = 480.0f;
    }
    set.view_count = set.active_count = 2;
    set.owner = gameplay.get();
    rig.d->world_states.world_selector = 5;
    rig.d->world_states.second_selector = 7;
    frame.options_valid = 1;
    frame.option_terrain = 2;
    uint32_t seed = 99;
    // Gives a value from -1 up to but not including 1. The seed wraps at 32 bits and its top 24
    // bits are used, which a float holds exactly: a shifted seed of 8,388,608 becomes 0.5 and then
    // 0. The starting seed is fixed, so each run gets the same course, and a change in the number
    // of patches moves every object placed after them.
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return ((float)(seed >> 8) / (float)(1u << 24)) * 2 - 1;
    };
    for (int i = 0; i < 1500; ++i) {
      auto p = std::make_unique<TerrainPatch>();
      memset(p.get(), 0, sizeof *p);
      p->refs = 1;
      const float x = next() * 10000, y = next() * 10000, z = next() * 600;
      // The box is the low corner and the high corner, each padded with a 1 to four floats. The
      // patch keeps three floats of each, hence 12 bytes and the step of four, while an object
      // below keeps all eight.
      const float box[8] = {x - 20, y - 20, z - 20, 1, x + 20, y + 20, z + 20, 1};
      memcpy(p->box_min, box, 12);
      memcpy(p->box_max, box + 4, 12);
      // The tree links through a field inside the patch. Each patch has its own allocation, so
      // that address holds when the vector grows.
      world_octree_insert(&holder->octree, &p->link, 1, box);
      patches.push_back(std::move(p));
    }
    for (int i = 0; i < 2000; ++i) {
      auto o = std::make_unique<WorldObject>();
      memset(o.get(), 0, sizeof *o);
      o->lit.state = 3;
      o->registered = 1;
      o->model_link = &model;
      o->lit.model = &model;
      const float x = next() * 10000, y = next() * 10000, z = next() * 600;
      const float box[8] = {x - 10, y - 10, z - 10, 1, x + 10, y + 10, z + 10, 1};
      memcpy(o->bounds, box, sizeof box);
      // The object's next field is passed as the start of an octree link, so the fields from there
      // on must keep the layout of OctreeLink.
      world_octree_insert(&holder->octree, (OctreeLink*)(void*)&o->next, 0, box);
      objects.push_back(std::move(o));
    }
    v.gameplay = gameplay.get();
    v.engine = &engine;
    v.world = holder.get();
    v.draw = rig.d;
    v.list = &list;
    v.views = &set;
    v.session = &session;
    v.render_module = &rig.module;
    v.matrices = &rig.stack;
    v.frame = &frame;
    v.tables = &tables;
    v.occluders = &occluders;
    v.patches = patch_set.get();
    v.ops = &kOps;
    v.collector = collector.get();
    v.set = draw_set.get();
  }
  ~Course() {
    actor_neighbours_install(saved_actor_ops);
    // The links sit inside the patches and objects, which are freed after this body has run, so
    // the tree is taken down while they still exist.
    world_octree_destroy(&holder->octree);
    graphics_batcher_clear_queue(rig.batcher);
    // The renderer lets go of the list before it is destroyed, after the batcher's queue has been
    // emptied.
    rig.renderer()->draw_list = nullptr;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->main_colour_view = nullptr;
  }
};

void BM_SceneViewsTwoViews(benchmark::State& state) {
  Course c;
  int failed = 0;
  // The counter is global and the library may call this function several times with different
  // iteration counts, so it starts again from zero.
  g_lit_draws = 0;
  const double a0 = bench_allocations();
  for (auto _ : state) failed |= scene_views_draw(&c.v, nullptr, nullptr);
  const double a1 = bench_allocations();
  // A negative first reading means the build cannot count allocations, and -1 is reported in place
  // of a meaningless difference.
  state.counters["allocs"] = a0 < 0 ? -1.0 : (a1 - a0) / (double)state.iterations();
  // The figure is per call, so it adds up the lit draws of both views.
  state.counters["objects"] = (double)g_lit_draws / (double)state.iterations();
  if (failed) state.SkipWithError("a views draw failed");
}
BENCHMARK(BM_SceneViewsTwoViews)->Unit(benchmark::kMicrosecond);

}  // namespace
