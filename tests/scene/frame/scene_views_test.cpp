/*
 * Draws the views of a frame over a working draw context, octree and terrain, with the outer
 * drawing steps replaced by recorders. Each recorder notes its name, its argument and the render
 * state and lens planes in force, then returns the error scripted for it, so one list shows order,
 * state and failure handling. Recorders find their rig through a global pointer, so only one rig
 * can be in use at a time. The rig is complete enough for a frame to succeed, and a test changes
 * one condition from there. Objects in the octree are borrowed during a view, and many tests check
 * that each borrow comes back.
 */
#include "scene/frame/scene_views.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/actors/actor_neighbours.h"
#include "game/actors/effect_node.h"
#include "game/actors/world_object.h"
#include "game/actors/world_occluder.h"
#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/world/terrain_patch.h"
#include "host/common/status.h"
#include "scene/camera/camera_view.h"
#include "scene/effects/scene_state.h"
#include "scene/rider/rider_draw_set.h"
#include "tests/support/draw_rig.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/terrain_records.h"

namespace {

// The values index both kNames and the scripted errors, so the names must keep this order and kOps
// must stay last as their count.
enum Op { kLensSet, kLensBegin, kPatchWorld, kSky, kEffects, kPlayers, kMist, kMistFinish, kMarkers, kExtra, kOps };
const char* const kNames[kOps] = {"lens_set", "lens_begin", "patch_world", "sky", "effects",
                                  "players",  "mist",       "mist_finish", "markers", "extra"};

// One call to an op: its name, the view or count it was given and what the draw context
// held at the time.
struct Call {
  std::string op;
  uint32_t arg = 0;
  uint32_t blend = 0, layer = 0, flags = 0;
  int16_t texture = 0;
  float near_z = 0, far_z = 0;
};

struct Views;
// Points to the latest rig, because the ops are plain function pointers and cannot capture one.
Views* g_views;

struct Views {
  // Declared first because the terrain below takes the address of its settings; members are built
  // in this order and destroyed in reverse.
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  TerrainRig terrain{8, 8, nullptr, &rig.settings};
  std::unique_ptr<WorldHolder> holder = std::make_unique<WorldHolder>();
  std::unique_ptr<GameplayContext> gameplay = std::make_unique<GameplayContext>();
  // Only the addresses of these are handed out, to give the context a module, an engine and a
  // session that aren't null.
  uint64_t module_storage = 0, engine = 0, session = 0;
  std::unique_ptr<CameraView> camera[2] = {std::make_unique<CameraView>(), std::make_unique<CameraView>()};
  CameraViewSet set = {};
  DrawContext::DrawWorldStates& states() { return rig.d->world_states; }
  WorldOccluderSet occluders = {};
  WorldDrawTables tables = {};
  uint8_t section_kinds[2] = {6, 6};
  uint8_t index_kinds[2] = {3, 3};
  std::unique_ptr<CellCollector> collector = std::make_unique<CellCollector>();
  std::unique_ptr<WorldDrawSet> draw_set = std::make_unique<WorldDrawSet>();
  SceneFrameState frame = {};
  SceneViewOps ops = {};
  SceneViews v = {};
  std::vector<Call> calls;
  // The result each recorder returns, indexed by Op; zero lets the stage pass.
  int fail[kOps] = {};
  uint32_t patch_record = 0;
  std::vector<const EffectDrawArgs*> effect_args;
  // Whole copies, so a test can look at the arguments after the draw call that owned them has
  // returned.
  std::vector<EffectDrawArgs> effect_copies;
  std::vector<RiderDrawSet*> player_sets;
  std::vector<uint32_t> marker_counts, curve_counts;

  explicit Views(uint32_t count = 1) {
    g_views = this;
    rig.start_frame(&list, &first);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
    rig.module.ready = 1;
    rig.settings.min_near = 0.5f;  // so that the passes' near planes show as given
    EXPECT_EQ(terrain_patch_set_attach(&terrain.set, rig.d), 1);
    // The holder is cleared before its octree is set up; the other way round the clear would wipe
    // the tree.
    memset(holder.get(), 0, sizeof *holder);
    world_octree_init(&holder->octree);
    holder->open = 1;
    // Must be the settings of the same rig: a world with settings from elsewhere is refused with
    // ZARN_ENODATA.
    holder->render_settings = &rig.settings;
    gameplay->ready = 1;
    gameplay->module = (GameModule*)(void*)&module_storage;
    // Both cameras are filled in even for one view, so tests can use the second one's lens or ask
    // for a view beyond the active count.
    for (uint32_t i = 0; i < 2; ++i) {
      CameraView* c = camera[i].get();
      memset(c, 0, sizeof *c);
      c->owner = gameplay.get();
      c->set = &set;
      c->initialised = c->ready = 1;
      c->index = i;
      c->source_kind = 2;
      c->params.fov = 1.0f;
      // View 0 gets a near plane of 4 and view 1 one of 5, so a recorded near plane tells which
      // lens was in force.
      c->params.near_distance = 4.0f + (float)i;
      c->params.far_distance = 50000.0f;
      // The indices 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, so the view matrix is the
      // identity.
      for (int k = 0; k < 4; ++k) c->params.view_matrix[k * 5] = 1.0f;
      c->params.eye[3] = 1.0f;
      set.params[i] = &c->params;
      set.views[i] = c;
      // Two views share the 640 width as 0 to 320 and 320 to 640; a single view takes all of it.
      set.viewport[i][0] = 320.0f * (float)i;
      set.viewport[i][2] = count == 2 ? 320.0f : 640.0f;
      set.viewport[i][3] = 480.0f;
    }
    set.view_count = set.active_count = (int32_t)count;
    set.owner = gameplay.get();
    // The effect texture selector table's entries 0..80 hold 100 + i.
    for (int32_t i = 0; i <= (int32_t)SCENE_RENDER_STATE_LAST; ++i) {
      const int32_t selector = 100 + i;
      memcpy(rig.d->effect_textures + 4 * i, &selector, 4);
    }
    // With the table above, selector 5 gives 105 and selector 7 gives 107, the values the tests
    // expect in the current copies and as the bound texture.
    states().world_selector = 5;
    states().second_selector = 7;
    tables = {section_kinds, 2, index_kinds, 2, index_kinds, 2};
    memset(draw_set.get(), 0, sizeof *draw_set);
    install_ops();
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
    // Marks the cached options as usable, so the terrain detail is taken from option_terrain; with
    // 0 it comes from the render options word.
    frame.options_valid = 1;
    frame.option_terrain = 1;
    frame.option_view_rects = 2;
    v.tables = &tables;
    v.occluders = &occluders;
    v.patches = &terrain.set;
    v.ops = &ops;
    v.collector = collector.get();
    v.set = draw_set.get();
  }
  ~Views() {
    // References go back while the items still exist, and the tree is destroyed before them too:
    // the items are members, which are freed only after this body has ended.
    world_draw_release(draw_set.get());
    world_octree_destroy(&holder->octree);
    terrain.set.queue_count = 0;
    graphics_batcher_clear_queue(rig.batcher);
    // The renderer must let go of the list before the list is destroyed.
    rig.renderer()->draw_list = nullptr;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->terrain_source = nullptr;
    rig.d->main_colour_view = nullptr;
    // Reporting sets the count of suppressed lines back to zero, so a later test doesn't inherit
    // it.
    scene_views_failures_report();
    world_draw_failures_report();
    g_views = nullptr;
  }

  // Reads the context at the moment of the call, since later stages overwrite the same state. The
  // call is noted even when a failure is scripted, so a failing stage still shows in the list.
  static int record(Op op, uint32_t arg) {
    Views* t = g_views;
    const RenderStateRecord* r = t->rig.d->state;
    Call c;
    c.op = kNames[op];
    c.arg = arg;
    c.blend = r->blend;
    // The sort layer is the top six bits of the control word.
    c.layer = r->control >> 26;
    c.flags = r->state & 0x0Cu;
    c.texture = r->textures[0];
    c.near_z = t->rig.d->view->near_z;
    c.far_z = t->rig.d->view->far_z;
    t->calls.push_back(c);
    return t->fail[op];
  }
  void install_ops() {
    ops.context = this;
    ops.lens_view_count_set = [](void*, uint32_t n) { return record(kLensSet, n); };
    ops.lens_view_count_begin = [](void*, DrawContext* d, uint32_t n) {
      EXPECT_EQ(d, g_views->rig.d);
      return record(kLensBegin, n);
    };
    // The address handed out here has to come back in both the sky and the effects call, which
    // shows that the frame passes its record on.
    ops.patch_world_setup = [](void*, void** out) {
      *out = &g_views->patch_record;
      return record(kPatchWorld, 0);
    };
    ops.sky_draw = [](void*, void* patch_world, const CameraViewParams* cam) {
      EXPECT_EQ(patch_world, &g_views->patch_record);
      // An argument of 99 marks a sky call that got no camera.
      return record(kSky, cam == nullptr ? 99u : 0u);
    };
    ops.effects_draw = [](void*, const EffectDrawArgs* a) {
      g_views->effect_copies.push_back(*a);
      // Recorded before the layer is changed to 9, so the entry shows the layer the effects were
      // given. The players are then expected on the world layer, which means the frame has to set
      // it again after the effects.
      const int rc = record(kEffects, 0);
      // An effect leaves its own sort layer behind.
      g_views->rig.d->state->control = (g_views->rig.d->state->control & 0x03FFFFFFu) | 9u << 26;
      return rc;
    };
    ops.players_draw = [](void*, RiderDrawSet* s, uint32_t view) {
      g_views->player_sets.push_back(s);
      return record(kPlayers, view);
    };
    ops.mist_curves_draw = [](void*, WorldDrawItem* const*, uint32_t n) {
      g_views->curve_counts.push_back(n);
      return record(kMist, n);
    };
    ops.mist_curves_finish = [](void*) { return record(kMistFinish, 0); };
    // Shares marker_counts with the extra-frame variant below; the recorded name tells which of
    // the two ran.
    ops.lens_markers_draw = [](void*, uint32_t view, WorldDrawItem* const*, uint32_t n) {
      g_views->marker_counts.push_back(n);
      return record(kMarkers, view);
    };
    ops.lens_draw_extra = [](void*, uint32_t view, WorldDrawItem* const*, uint32_t n) {
      g_views->marker_counts.push_back(n);
      return record(kExtra, view);
    };
    ops.surface_add = [](void*, TerrainPatch*) { return 0; };
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.op);
    return out;
  }
  // The pointer leads into the list of calls, so it is good only until the next call is recorded
  // or the list is cleared. Null means the stage never ran.
  const Call* first_call(const char* op) const {
    for (const Call& c : calls)
      if (c.op == op) return &c;
    return nullptr;
  }
  uint64_t entries() const { return list.banks[rig.d->frame_index & 1].count; }
  // View-rectangle commands recorded this frame.
  uint32_t rect_commands() const {
    uint32_t n = 0;
    // Two banks take turns, and the lowest bit of the frame index picks the one recorded into.
    const auto& bank = list.banks[rig.d->frame_index & 1];
    for (uint64_t i = 0; i < bank.count; ++i) n += bank.entries[i].pass_tag == DRAW_PASS_VIEW_RECT;
    return n;
  }

  WorldDrawItem* item(uint32_t tag, float x, float y, float z) {
    auto it = std::make_unique<WorldDrawItem>();
    memset(it.get(), 0, sizeof *it);
    it->place.tag = tag;
    // One reference belongs to the rig, so anything above 1 is a borrow taken by a view.
    it->head.refs = 1;
    const float half = 5.0f;
    const float box[8] = {x - half, y - half, z - half, 1, x + half, y + half, z + half, 1};
    memcpy(it->place.box, box, sizeof box);
    // The tree links to the item's own fields, so the item must not move. Moving the unique_ptr
    // into the vector leaves it at the same address.
    EXPECT_EQ(world_octree_insert(&holder->octree, &it->place.link, 2, it->place.box), 1);
    items.push_back(std::move(it));
    return items.back().get();
  }
  std::vector<std::unique_ptr<WorldDrawItem>> items;
  // Sums the references beyond the rig's own; 0 means that every borrow was given back.
  uint64_t item_refs() const {
    uint64_t n = 0;
    for (auto& i : items) n += i->head.refs - 1;
    return n;
  }
};

// The first entry runs once per frame, the rest once per view. No mist stage appears because a
// view without curves only closes the pass.
const std::vector<std::string> kOneView = {"patch_world", "sky",         "effects", "players",
                                           "patch_world", "mist_finish", "markers"};

// Two views draw their stages in order, each over its own viewport and lens, with the
// sky at a near plane of 1 and the world at the view's own; the current copies take the
// selected entries and the view-rectangle command follows the last view.
TEST(SceneViewsDraw, TwoViewsDrawEveryStageInOrder) {
  Views t(2);
  // With all bits set beforehand, the bits a stage clears can be told from those it keeps.
  t.rig.d->state->blend = 0xFFFFFFFFu;
  ASSERT_EQ(scene_views_draw(&t.v, nullptr, nullptr), ZARN_OK);
  std::vector<std::string> want = {"lens_set", "patch_world"};
  for (int view = 0; view < 2; ++view)
    for (size_t i = 1; i < kOneView.size(); ++i) want.push_back(kOneView[i]);
  EXPECT_EQ(t.names(), want);
  EXPECT_EQ(t.calls[0].arg, 2u);
  EXPECT_EQ(t.states().current[0], 105);
  EXPECT_EQ(t.states().current[1], 107);
  EXPECT_EQ(t.set.drawing, 1u);
  EXPECT_EQ(t.rect_commands(), 1u);
  // Zero means that no view of the world is open any more.
  EXPECT_EQ(t.holder->view, 0u);
  EXPECT_EQ(t.draw_set->held, 0);

  std::vector<const Call*> skies, effects, players, markers;
  for (const Call& c : t.calls) {
    if (c.op == "sky") skies.push_back(&c);
    if (c.op == "effects") effects.push_back(&c);
    if (c.op == "players") players.push_back(&c);
    if (c.op == "markers") markers.push_back(&c);
  }
  ASSERT_EQ(skies.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(skies[i]->near_z, 1.0f);
    EXPECT_EQ(skies[i]->far_z, 50000.0f);
    // Only the first view starts from the known all-ones word; the second starts from what the
    // first left, so its exact value isn't checked.
    if (i == 0) {
      // The bits outside the mask are replaced by 0x58680 and the rest stay. The world's mask on
      // the next check also drops 0x800, which the sky had kept.
      const uint32_t sky = (0xFFFFFFFFu & 0xFFE2087Fu) | 0x58680u;
      EXPECT_EQ(skies[i]->blend, sky);
      EXPECT_EQ(effects[i]->blend, (sky & 0xFFE2007Fu) | 0x58680u);
    }
    EXPECT_EQ(effects[i]->near_z, 4.0f + (float)i) << "the world draws at the view's own near plane";
    EXPECT_EQ(effects[i]->layer, (uint32_t)SCENE_LAYER_WORLD);
    EXPECT_EQ(effects[i]->texture, 105);
    EXPECT_EQ(effects[i]->flags, 0x0Cu);
    EXPECT_EQ(effects[i]->blend & ~0xFFE2007Fu, 0x58680u & ~0xFFE2007Fu);
    EXPECT_EQ(players[i]->arg, (uint32_t)i);
    EXPECT_EQ(players[i]->layer, (uint32_t)SCENE_LAYER_WORLD);
    EXPECT_EQ(markers[i]->arg, (uint32_t)i);
  }
  // The terrain pass ends the view at sort layer 2.
  EXPECT_EQ(t.rig.d->state->control >> 26, (uint32_t)SCENE_LAYER_TERRAIN);
  ASSERT_EQ(t.effect_copies.size(), 2u);
  const EffectDrawArgs& a = t.effect_copies[0];
  EXPECT_EQ(a.gameplay, t.gameplay.get());
  EXPECT_EQ(a.draw_context, t.rig.d);
  EXPECT_EQ(a.command_list, &t.list);
  EXPECT_EQ(a.patch_world, &t.patch_record);
  EXPECT_EQ(a.extra, 0);
  EXPECT_EQ(a.rider_view, nullptr);
  EXPECT_EQ(t.player_sets, (std::vector<RiderDrawSet*>{nullptr, nullptr}));
}

// An extra frame checks the lens's view count instead of setting it, raises the flag and
// draws the lens from the markers of the extra frame; pending deferred frees hold it off.
TEST(SceneViewsDraw, AnExtraFrameBeginsTheLensAndDrawsItsExtraMarkers) {
  Views t;
  // A non-null pointer to this word is what makes the call an extra frame.
  uint32_t extra = 0;
  ASSERT_EQ(scene_views_draw(&t.v, nullptr, &extra), ZARN_OK);
  EXPECT_EQ(extra, 1u);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"lens_begin", "patch_world", "sky", "effects", "players",
                                                 "patch_world", "mist_finish", "extra"}));
  EXPECT_EQ(t.effect_copies[0].extra, 1);

  t.calls.clear();
  extra = 0;
  DeferredFreeItem item = {};
  // Returns 1 for finished, but it runs only when the ring is drained, so until then the item
  // counts as pending and the frame is refused before its first stage.
  item.release = [](DeferredFreeItem*) { return 1; };
  ASSERT_EQ(deferred_free_queue(&t.rig.settings.free_ring, &item), 1);
  EXPECT_EQ(scene_views_draw(&t.v, nullptr, &extra), ZARN_EBUSY);
  EXPECT_TRUE(t.calls.empty());
  EXPECT_EQ(extra, 0u);
  ASSERT_EQ(deferred_free_drain(&t.rig.settings.free_ring), 1);

  t.fail[kLensBegin] = ZARN_EAGAIN;
  EXPECT_EQ(scene_views_draw(&t.v, nullptr, &extra), ZARN_EAGAIN);
  EXPECT_EQ(extra, 0u) << "the flag is raised only once the lens took the count";
}

// A normal frame advances the deferred frees; a release asking to wait holds the frame.
TEST(SceneViewsDraw, ANormalFrameAdvancesTheDeferredFrees) {
  Views t;
  struct Waiting {
    // Has to stay the first member: the release gets a pointer to the item and casts it back to
    // the whole struct.
    DeferredFreeItem item;
    int calls;
  } w = {};
  w.item.release = [](DeferredFreeItem* i) {
    Waiting* self = (Waiting*)(void*)i;
    // The first call asks to wait, which shows as one busy frame; the second finishes.
    return ++self->calls >= 2 ? 1 : 0;
  };
  ASSERT_EQ(deferred_free_queue(&t.rig.settings.free_ring, &w.item), 1);
  int busy = 0, done = 0;
  // The loop allows for frames that pass before the release is first tried, so the test doesn't
  // fix that number, only that exactly one frame was held.
  for (int frame = 0; frame < 8 && !done; ++frame) {
    const int rc = scene_views_draw(&t.v, nullptr, nullptr);
    ASSERT_TRUE(rc == ZARN_OK || rc == ZARN_EBUSY) << rc;
    busy += rc == ZARN_EBUSY;
    done = w.calls >= 2;
  }
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(w.calls, 2);
}

// With a rider draw set the views come from its camera record (one view here although the
// view set has two) and the riders from the set.
TEST(SceneViewsDraw, ARiderSetGivesTheCameraAndTheRiders) {
  Views t(2);
  auto rider_set = std::make_unique<RiderDrawSet>();
  memset(rider_set.get(), 0, sizeof *rider_set);
  rider_set->camera.count = 1;
  // The set's only view gets the lens of camera 1, so a near plane of 5 proves that the set was
  // used and not the first camera of the view set.
  rider_set->camera.params[0] = t.camera[1]->params;
  rider_set->camera.viewport[0][2] = 640.0f;
  rider_set->camera.viewport[0][3] = 480.0f;
  ASSERT_EQ(scene_views_draw(&t.v, rider_set.get(), nullptr), ZARN_OK);
  EXPECT_EQ(t.calls[0].arg, 1u) << "the lens takes the set's view count";
  EXPECT_EQ(t.player_sets, (std::vector<RiderDrawSet*>{rider_set.get()}));
  ASSERT_EQ(t.effect_copies.size(), 1u);
  EXPECT_EQ(t.effect_copies[0].rider_view, &rider_set->camera);
  EXPECT_EQ(t.effect_copies[0].sample_timing, nullptr) << "a set built from the current state has no timing";
  EXPECT_EQ(t.first_call("effects")->near_z, 5.0f) << "view 1's lens from the set";

  rider_set->camera.count = 3;
  EXPECT_EQ(scene_views_draw(&t.v, rider_set.get(), nullptr), ZARN_ERANGE);
}

// View count 0: no view is drawn and the rectangle call still runs after the loop.
TEST(SceneViewsDraw, NoViewDrawsNothingButTheLensAndPatchRecord) {
  Views t;
  auto rider_set = std::make_unique<RiderDrawSet>();
  // The cleared record has a camera count of 0, which is accepted and not treated as a missing
  // set.
  memset(rider_set.get(), 0, sizeof *rider_set);
  ASSERT_EQ(scene_views_draw(&t.v, rider_set.get(), nullptr), ZARN_OK);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"lens_set", "patch_world"}));
  EXPECT_EQ(t.calls[0].arg, 0u);
}

TEST(SceneViewsDraw, RefusalsDrawNothing) {
  struct Case {
    const char* what;
    void (*set)(Views*);
    int rc;
  } cases[] = {
      {"no gameplay", [](Views* t) { t->v.gameplay = nullptr; }, ZARN_EINVAL},
      {"not ready", [](Views* t) { t->gameplay->ready = 0; }, ZARN_EINVAL},
      {"no module", [](Views* t) { t->gameplay->module = nullptr; }, ZARN_EINVAL},
      {"no engine", [](Views* t) { t->v.engine = nullptr; }, ZARN_EINVAL},
      {"no world", [](Views* t) { t->v.world = nullptr; }, ZARN_EINVAL},
      {"no view set", [](Views* t) { t->v.views = nullptr; }, ZARN_EINVAL},
      {"no session", [](Views* t) { t->v.session = nullptr; }, ZARN_EINVAL},
      {"no render module", [](Views* t) { t->v.render_module = nullptr; }, ZARN_ENODATA},
      {"module not ready", [](Views* t) { t->rig.module.ready = 0; }, ZARN_ENODATA},
      {"world's settings elsewhere", [](Views* t) { t->holder->render_settings = &t->terrain.own_settings; },
       ZARN_ENODATA},
      {"no command list", [](Views* t) { t->v.list = nullptr; }, ZARN_ENODATA},
      {"foreign view set", [](Views* t) { t->set.owner = t; }, ZARN_ENODATA},
      {"script driven", [](Views* t) { t->v.script_driven = 1; }, ZARN_ENODATA},
      {"view set busy", [](Views* t) { t->set.busy = 1; }, ZARN_EBUSY},
      {"world selector 81", [](Views* t) { t->states().world_selector = 81; }, ZARN_ERANGE},
      {"second selector 81", [](Views* t) { t->states().second_selector = 81; }, ZARN_ERANGE},
      {"no selector table", [](Views* t) { t->rig.d->effect_textures = nullptr; }, ZARN_ENODATA},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case gets a new rig and breaks one condition in it, so the result can come from nothing
    // else.
    Views t;
    k.set(&t);
    EXPECT_EQ(scene_views_draw(&t.v, nullptr, nullptr), k.rc);
    // The check comes before the first stage, so even the lens hasn't been told a view count.
    EXPECT_TRUE(t.calls.empty());
    EXPECT_EQ(t.rect_commands(), 0u);
  }
  // Selector 80 is the table's last entry.
  Views t;
  // Entry 80 holds 100 + 80 = 180, while 81 was refused above: the upper bound is inclusive.
  t.states().world_selector = t.states().second_selector = 80;
  EXPECT_EQ(scene_views_draw(&t.v, nullptr, nullptr), ZARN_OK);
  EXPECT_EQ(t.states().current[0], 180);
}

// Every failing stage ends the frame with its error and one line naming it, and the
// view's set is released with every reference it took.
TEST(SceneViewsDraw, AFailingStageNamesItselfAndReleasesTheSet) {
  // The lens count, patch record and sky fail before the world is collected, so their line carries
  // the view counts. Later stages give the view's index and what was collected for it.
  struct Case {
    Op op;
    const char* line;
  } cases[] = {
      {kLensSet, "SCENE_VIEW_FAILURE stage=lens_view_count error=77 active=1 camera_count=1\n"},
      {kPatchWorld, "SCENE_VIEW_FAILURE stage=patch_world error=77 active=1 camera_count=1\n"},
      {kSky, "SCENE_VIEW_FAILURE stage=sky error=77 active=1 camera_count=1\n"},
      {kEffects, "SCENE_VIEW_FAILURE stage=effects error=77 view=0 patches=0/0 objects=0/0 curves=1/0 markers=1\n"},
      {kPlayers, "SCENE_VIEW_FAILURE stage=players error=77 view=0 patches=0/0 objects=0/0 curves=1/0 markers=1\n"},
      {kMist, "SCENE_VIEW_FAILURE stage=fog error=77 view=0 patches=0/0 objects=0/0 curves=1/0 markers=1\n"},
      {kMistFinish, "SCENE_VIEW_FAILURE stage=fog error=77 view=0 patches=0/0 objects=0/0 curves=1/0 markers=1\n"},
      {kMarkers, "SCENE_VIEW_FAILURE stage=lens error=77 view=0 patches=0/0 objects=0/0 curves=1/0 markers=1\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(kNames[k.op]);
    Views t;
    // One curve and one marker give the counts in the expected lines. The curve is also needed for
    // the mist stage to run at all.
    t.item(WORLD_DRAW_TAG_CURVE, 0, 0, 500);
    t.item(WORLD_DRAW_TAG_MARKER, 10, 0, 600);
    t.fail[k.op] = 77;
    StderrCapture err;
    EXPECT_EQ(scene_views_draw(&t.v, nullptr, nullptr), 77);
    // Compares the whole text, so a second line from an outer caller would fail the test as well.
    EXPECT_EQ(err.text(), k.line);
    EXPECT_EQ(t.holder->view, 0u);
    EXPECT_EQ(t.item_refs(), 0u);
    EXPECT_EQ(t.draw_set->held, 0);
    EXPECT_EQ(t.rect_commands(), 0u);
  }
  // The second view's failure names it.
  Views t(2);
  t.fail[kMarkers] = 5;
  // Fails for the second view only. The first view's markers pass without being recorded.
  t.ops.lens_markers_draw = [](void*, uint32_t view, WorldDrawItem* const*, uint32_t) {
    return view == 1 ? Views::record(kMarkers, view) : 0;
  };
  StderrCapture err;
  EXPECT_EQ(scene_views_draw(&t.v, nullptr, nullptr), 5);
  EXPECT_NE(err.text().find("stage=lens error=5 view=1 "), std::string::npos);
}

// The world's begin: a closing world refuses the view with its line, a view whose camera is
// not ready or lies beyond the set is refused, and a held set is never collected again.
TEST(SceneViewsDraw, TheWorldBeginRefusesAndTheFrameSaysSo) {
  {
    Views t;
    t.holder->closing = 1;
    StderrCapture err;
    EXPECT_EQ(scene_views_draw(&t.v, nullptr, nullptr), ZARN_EBUSY);
    EXPECT_EQ(err.text(), "SCENE_VIEW_FAILURE stage=world_begin error=16 view=0\n");
    EXPECT_EQ(t.first_call("effects"), nullptr);
  }
  Views t;
  const CameraViewParams* cam = &t.camera[0]->params;
  // Camera 1 is filled in and present in the set, but the set's count is 1, so the index is
  // refused by the count and not by a null pointer.
  EXPECT_EQ(world_draw_begin(&t.v, 1, cam, t.draw_set.get()), ZARN_EINVAL) << "beyond the set's views";
  EXPECT_EQ(world_draw_begin(&t.v, 2, cam, t.draw_set.get()), ZARN_EINVAL);
  t.v.occluders = nullptr;
  EXPECT_EQ(world_draw_begin(&t.v, 0, cam, t.draw_set.get()), ZARN_EINVAL);
  t.v.occluders = &t.occluders;
  t.camera[0]->ready = 0;
  EXPECT_EQ(world_draw_begin(&t.v, 0, cam, t.draw_set.get()), ZARN_EINVAL);
  t.camera[0]->ready = 1;
  t.set.views[0] = nullptr;
  // An active view without a camera gives ZARN_ENODATA, unlike a camera that is there but not
  // ready, which gives ZARN_EINVAL.
  EXPECT_EQ(world_draw_begin(&t.v, 0, cam, t.draw_set.get()), ZARN_ENODATA);
  t.set.views[0] = t.camera[0].get();
  ASSERT_EQ(world_draw_begin(&t.v, 0, cam, t.draw_set.get()), ZARN_OK);
  EXPECT_EQ(t.draw_set->terrain_detail, 1) << "the cached option";
  // A second begin would collect again over references still owed, so it is refused, and the view
  // opened by the first stays open.
  EXPECT_EQ(world_draw_begin(&t.v, 0, cam, t.draw_set.get()), ZARN_EBUSY);
  EXPECT_EQ(t.holder->view, 1u);
  // Has to come before the next begin, which would otherwise meet the held set and answer
  // ZARN_EBUSY.
  world_draw_release(t.draw_set.get());
  // Without a valid cache the option comes from the options word.
  t.frame.options_valid = 0;
  // The detail comes from the bits at 16 and up: 3 << 16 gives 3, which differs from the cached 1.
  t.v.render_options = 3u << 16;
  ASSERT_EQ(world_draw_begin(&t.v, 0, cam, t.draw_set.get()), ZARN_OK);
  EXPECT_EQ(t.draw_set->terrain_detail, 3);
}

// The mist pass draws each list that holds curves, inside first, then closes; markers go
// to the lens whole; both refuse a set that is not held.
TEST(SceneViewsDraw, CurvesAndMarkersOfAHeldSet) {
  Views t;
  auto s = std::make_unique<WorldDrawSet>();
  memset(s.get(), 0, sizeof *s);
  EXPECT_EQ(world_curves_draw(&t.v, s.get()), ZARN_EINVAL);
  EXPECT_EQ(world_markers_draw(&t.v, 0, s.get()), ZARN_EINVAL);
  // Marked as held by hand and filled with counts only. The recorders look at the counts and never
  // at the item pointers, which are null here.
  s->held = 1;
  // The first list is empty and gets no call at all, so the counts are {3} and not {0, 3}.
  s->curve_count[1] = 3;
  ASSERT_EQ(world_curves_draw(&t.v, s.get()), ZARN_OK);
  EXPECT_EQ(t.curve_counts, (std::vector<uint32_t>{3}));
  EXPECT_EQ(t.names(), (std::vector<std::string>{"mist", "mist_finish"}));
  t.calls.clear();
  t.curve_counts.clear();
  s->curve_count[0] = 2;
  ASSERT_EQ(world_curves_draw(&t.v, s.get()), ZARN_OK);
  EXPECT_EQ(t.curve_counts, (std::vector<uint32_t>{2, 3}));
  t.fail[kMist] = 9;
  EXPECT_EQ(world_curves_draw(&t.v, s.get()), 9);
  s->marker_count = 4;
  ASSERT_EQ(world_markers_draw(&t.v, 1, s.get()), ZARN_OK);
  EXPECT_EQ(t.marker_counts, (std::vector<uint32_t>{4}));
  // Unbuilt world passes answer 129.
  t.v.ops = nullptr;
  EXPECT_EQ(world_curves_draw(&t.v, s.get()), 129);
  EXPECT_EQ(world_markers_draw(&t.v, 0, s.get()), 129);
}

// The collected curve and marker reach their passes and all references come back.
TEST(SceneViewsDraw, TheViewsCurvesAndMarkersReachTheirPasses) {
  Views t;
  t.item(WORLD_DRAW_TAG_CURVE, 0, 0, 500);
  t.item(WORLD_DRAW_TAG_MARKER, 10, 0, 600);
  t.item(WORLD_DRAW_TAG_MARKER, -10, 0, 700);
  ASSERT_EQ(scene_views_draw(&t.v, nullptr, nullptr), ZARN_OK);
  EXPECT_EQ(t.curve_counts, (std::vector<uint32_t>{1}));
  // Both markers arrive in one call, hence one entry of 2.
  EXPECT_EQ(t.marker_counts, (std::vector<uint32_t>{2}));
  EXPECT_EQ(t.item_refs(), 0u);
  EXPECT_EQ(t.holder->view, 0u);
}

// A view failing every frame prints 32 lines, then the count at the report.
TEST(SceneViewsDraw, FailureLinesAreCapped) {
  Views t;
  t.fail[kSky] = 3;
  StderrCapture err;
  for (int i = 0; i < 40; ++i) EXPECT_EQ(scene_views_draw(&t.v, nullptr, nullptr), 3);
  EXPECT_EQ(scene_views_failures_suppressed(), 8u);
  // Has to run while the capture is active, so that the count of 40 - 32 = 8 lands in the text. It
  // also sets the count back to 0.
  scene_views_failures_report();
  const std::string text = err.text();
  size_t lines = 0;
  for (size_t at = text.find("stage=sky"); at != std::string::npos; at = text.find("stage=sky", at + 1)) ++lines;
  EXPECT_EQ(lines, 32u);
  EXPECT_NE(text.find("SCENE_VIEW_FAILURE_SUPPRESSED count=8\n"), std::string::npos);
  EXPECT_EQ(scene_views_failures_suppressed(), 0u);
}

// A refused view set-up gives the sticky error.
TEST(SceneViewsDraw, ARefusedLensGivesTheStickyError) {
  Views t;
  t.camera[0]->params.fov = 1e30f;
  // Puts an error into the context beforehand, so there is a known code for the refused lens to
  // return.
  draw_context_fail(t.rig.d);
  const int sticky = t.rig.d->sticky_error;
  ASSERT_NE(sticky, 0);
  EXPECT_EQ(scene_views_draw(&t.v, nullptr, nullptr), sticky);
  EXPECT_EQ(t.first_call("sky"), nullptr);
}

// ---- the objects of a view --------------------------------------------------------------

struct LitSeen {
  uint32_t flags, blend, flags_word;
  int16_t texture;
};
// The lit draw hook ignores its two context arguments here, so the result list and the draw
// context are reached through globals.
std::vector<LitSeen>* g_lit;
DrawContext* g_lit_context;

bool record_lit(void*, void*, const LitDrawRequest* q) {
  const RenderStateRecord* r = g_lit_context->state;
  // Reads the state during the draw, because the passes after the objects change it again.
  g_lit->push_back({q->flags, r->blend, r->state & 0x0Cu, r->textures[0]});
  return true;
}

// An object in view is drawn under the world's selected state with the single-view flag,
// and its borrow is given back with the set.
TEST(SceneViewsDraw, ObjectsDrawUnderTheWorldStateAndAreGivenBack) {
  Views t;
  std::vector<LitSeen> seen;
  g_lit = &seen;
  g_lit_context = t.rig.d;
  // A copy of the default table with only the lit draw replaced. It is local to the test, so it
  // must not stay installed after the test returns.
  ActorNeighbourOps ops = *actor_neighbours_unbuilt();
  ops.model_draw_lit = record_lit;
  const ActorNeighbourOps* saved = actor_neighbours_install(&ops);
  // A guard object, because a failing ASSERT returns early and would otherwise leave the table
  // pointing at the dead local copy.
  struct Restore {
    const ActorNeighbourOps* saved;
    ~Restore() { actor_neighbours_install(saved); }
  } restore{saved};

  auto o = std::make_unique<WorldObject>();
  memset(o.get(), 0, sizeof *o);
  WorldModel model = {};
  o->lit.state = 3;
  o->registered = 1;
  o->model_link = &model;
  o->lit.model = &model;
  o->draw_key = 0x00010000;  // section 0, group 1
  // A cube 20 units wide centred at depth 500, in front of a camera at the origin with an identity
  // view.
  const float box[8] = {-10, -10, 490, 1, 10, 10, 510, 1};
  memcpy(o->bounds, box, sizeof box);
  // The tree's link starts at the object's next field, hence the cast; the tree then points into
  // the object itself.
  ASSERT_EQ(world_octree_insert(&t.holder->octree, (OctreeLink*)(void*)&o->next, 0, o->bounds), 1);
  t.rig.d->state->blend = 0xFFFFFFFFu;
  ASSERT_EQ(scene_views_draw(&t.v, nullptr, nullptr), ZARN_OK);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].flags, (uint32_t)(WORLD_DRAW_FLAG_WORLD | WORLD_DRAW_FLAG_SINGLE_VIEW));
  // In these bits the effects run with 0x680, so 0x880 shows that the object pass sets its own
  // value instead of keeping the one before.
  EXPECT_EQ(seen[0].blend & 0xF80u, 0x880u);
  EXPECT_EQ(seen[0].texture, 105);
  EXPECT_EQ(seen[0].flags_word, 0x0Cu);
  EXPECT_EQ(o->borrows, 0u);
  EXPECT_EQ(t.holder->view, 0u);
  // The object is local and dies before the rig, whose destructor walks the tree once more.
  // Emptying the tree here keeps it from reaching a freed object, and the new init leaves a valid
  // empty tree for that destructor.
  world_octree_destroy(&t.holder->octree);
  world_octree_init(&t.holder->octree);
}

}  // namespace
