// The scene frame's views in the product, driven by the scene frame's own view and movie
// frames over a gameplay on a real renderer: the views read the world's render states from
// the renderer's draw context, the cameras from the gameplay's view set and the course world
// from the gameplay's slots, and stop at the first pass the course world has not built.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "files/boot/boot_neighbours.h"
#include "game/course/course_types.h"
#include "game/world/fog_pass.h"
#include "game/actors/effect_node.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/world/lens_batch.h"
#include "gfx/world/terrain_patch.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_mode.h"
#include "scene/camera/camera_view.h"
#include "scene/effects/effect_buckets.h"
#include "scene/effects/scene_state.h"
#include "scene/frame/scene_views.h"
#include "tests/support/draw_rig.h"
#include "tests/support/stderr_capture.h"

namespace {

const SceneFrameOps* product_scene_frame_table() {
  const ProductTableView* views = nullptr;
  const uint32_t count = product_table_views(&views);
  for (uint32_t i = 0; i < count; i++)
    if (strcmp(views[i].table, "SceneFrameOps") == 0) return (const SceneFrameOps*)views[i].product;
  return nullptr;
}

// What a movie bucket's node saw of the draw when the walk called it.
struct Drawn {
  int32_t bucket;
  EffectDrawArgs args;
  int16_t texture;
  uint32_t layer, flags, drawing;
  float viewport[4];
  float matrix_x;  // the translation the camera's matrix left current
};

struct Race;
Race* g_race = nullptr;

struct BucketNode {
  EffectNode node;
  int32_t bucket;
  int fail;
};

struct Race {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  GameplayModule* m = nullptr;
  GameModule* module = nullptr;
  ModuleLinks links = {};
  std::unique_ptr<WorldHolder> holder = std::make_unique<WorldHolder>();
  std::unique_ptr<LensBatch> lens = std::make_unique<LensBatch>();
  std::unique_ptr<CameraView> camera[2] = {std::make_unique<CameraView>(), std::make_unique<CameraView>()};
  CameraWorldFrame camera_frame = {};
  CameraViewSet set = {};
  uint64_t session = 0;
  EffectBuckets buckets = {};
  BucketNode nodes[2] = {};
  SceneFrameState state = {};
  SceneFrameRace race = {};
  SceneFrameOps ops = {};
  ProductSceneFrame* link = nullptr;
  RenderModule* saved_module = nullptr;
  std::vector<Drawn> drawn;

  explicit Race(uint32_t views = 1) {
    g_race = this;
    rig.start_frame(&list, &first);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(d(), k);
    rig.module.ready = 1;
    rig.renderer()->matrices = &rig.stack;
    // The effect texture selector table's entries 0..80 hold 100 + i.
    for (int32_t i = 0; i <= (int32_t)SCENE_RENDER_STATE_LAST; ++i) {
      const int32_t selector = 100 + i;
      memcpy(d()->effect_textures + 4 * i, &selector, 4);
    }
    d()->world_states.world_selector = 5;
    d()->world_states.second_selector = 7;

    m = (GameplayModule*)calloc(1, sizeof(GameplayModule));
    module = (GameModule*)calloc(1, sizeof(GameModule));
    links.services.renderer = rig.renderer();
    links.services.draw_context = d();
    module->links = &links;
    GameplayContext* g = gameplay();
    g->ready = 1;
    g->module = module;
    EXPECT_EQ(scene_state_make(g), 0);
    memset(holder.get(), 0, sizeof *holder);
    world_octree_init(&holder->octree);
    holder->open = 1;
    holder->render_settings = &rig.settings;
    g->course_slots.world = holder.get();
    memset(lens.get(), 0, sizeof *lens);
    g->course_slots.lens = lens.get();
    g->session_link = reinterpret_cast<RaceSession*>(&session);
    camera_frame.renderer = rig.renderer();
    for (uint32_t i = 0; i < 2; ++i) {
      CameraView* c = camera[i].get();
      memset(c, 0, sizeof *c);
      c->owner = g;
      c->set = &set;
      c->initialised = c->ready = 1;
      c->index = i;
      c->core.frame = &camera_frame;
      c->params.fov = 1.0f;
      c->params.near_distance = 4.0f;
      c->params.far_distance = 50000.0f;
      for (int k = 0; k < 4; ++k) c->params.view_matrix[k * 5] = 1.0f;
      c->params.view_matrix[12] = 10.0f * (float)(i + 1);
      set.params[i] = &c->params;
      set.views[i] = c;
      set.viewport[i][0] = 320.0f * (float)i;
      set.viewport[i][2] = views == 2 ? 320.0f : 640.0f;
      set.viewport[i][3] = 480.0f;
    }
    set.view_count = set.active_count = (int32_t)views;
    set.owner = g;
    g->view_set = &set;

    static const EffectNodeOps kOps = {done_node, done_pair, done_pair, draw_node, nullptr, nullptr};
    EXPECT_EQ(effect_buckets_open(&buckets, EFFECT_BUCKETS_GAME), 0);
    nodes[0].bucket = 3;
    nodes[1].bucket = 1;
    for (BucketNode& n : nodes) {
      n.node.ops = &kOps;
      EXPECT_EQ(effect_bucket_insert(&buckets, n.bucket, &n.node), 0);
    }
    module->effect_buckets = &buckets;

    race.state = &state;
    race.ready = 1;
    race.render_module = 1;
    race.owner_thread = 1;
    race.frame_limit = 60;
    EXPECT_EQ(product_assembly_install(), 0);
    ProductState* p = product_state();
    saved_module = p->gfx_engine.module;
    p->gfx_engine.module = &rig.module;
    const SceneFrameOps* product = product_scene_frame_table();
    EXPECT_NE(product, nullptr);
    ops = *product;
    link = static_cast<ProductSceneFrame*>(ops.context);
    *link = ProductSceneFrame{g, &race};
  }
  ~Race() {
    *link = ProductSceneFrame{};
    product_state()->gfx_engine.module = saved_module;
    for (BucketNode& n : nodes) effect_node_unlink(&n.node);
    effect_buckets_close(&buckets);
    scene_state_free(gameplay());
    free(module);
    free(m);
    world_octree_destroy(&holder->octree);
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d(), k);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
    scene_views_failures_report();
    g_race = nullptr;
  }
  DrawContext* d() { return rig.d; }
  GameplayContext* gameplay() { return &m->context; }

  static EffectResult done_node(EffectNode*) { return effect_result_make(0, 0, true); }
  static EffectResult done_pair(EffectNode*, EffectNode*) { return effect_result_make(0, 0, true); }
  static EffectResult draw_node(EffectNode* node, const EffectDrawArgs* args) {
    Race* r = g_race;
    const BucketNode* n = reinterpret_cast<const BucketNode*>(node);
    Drawn w = {};
    w.bucket = n->bucket;
    w.args = *args;
    w.texture = r->d()->state->textures[0];
    w.layer = r->d()->state->control >> 26;
    w.flags = r->d()->state->state & 0x0Cu;
    w.drawing = r->set.drawing;
    memcpy(w.viewport, r->d()->view->requested, sizeof w.viewport);
    w.matrix_x = r->rig.stack.storage[r->rig.stack.top][12];
    r->drawn.push_back(w);
    return effect_result_make(n->fail, 0, true);
  }
};

// A normal frame's views take the renderer's world render states, count the gameplay's
// views into the lens batch, fill the world patch record and stop at the first view's sky,
// which this course has no record of: one line names it, nothing is drawn and no draw set
// stays held.
TEST(ProductSceneViewDraw, ANormalFrameTakesTheRenderersWorldStatesAndStopsAtTheMissingSky) {
  Race r(2);
  EXPECT_NE(r.ops.views_draw, scene_frame_ops_unbuilt()->views_draw);
  EXPECT_NE(r.ops.movie_views, scene_frame_ops_unbuilt()->movie_views);
  r.d()->pass_tag = 2;
  StderrCapture err;
  EXPECT_EQ(scene_views_frame(&r.race, &r.ops), ZARN_EINVAL);
  EXPECT_EQ(err.text(), "SCENE_VIEW_FAILURE stage=sky error=22 active=2 camera_count=2\n");
  EXPECT_EQ(r.d()->world_states.current[0], 105);
  EXPECT_EQ(r.d()->world_states.current[1], 107);
  EXPECT_EQ(r.lens->view_count, 2u);
  EXPECT_EQ(r.holder->view, 0u);
  EXPECT_EQ(r.d()->pass_tag, 2u);
  EXPECT_TRUE(r.drawn.empty());
}

// The views cull the open world by its holder's kind tables: a patch of section 0, index 0
// stops the world's begin while the holder has no tables; once they hold both kinds the view
// lists the patch and goes on to the effects, which this course has no record of. The sky is
// switched off, so the view reaches the cull.
TEST(ProductSceneViewDraw, TheWorldsCullReadsTheHoldersKindTables) {
  const uint8_t section_kinds[1] = {WORLD_DRAW_SECTION_KIND};
  const uint8_t index_kinds[1] = {WORLD_DRAW_INDEX_KIND};
  const struct Case {
    const char* what;
    bool filled;
    int rc;
    const char* text;
  } cases[] = {
      {"no tables", false, ZARN_ENODATA,
       "WORLD_DRAW_BEGIN_FAILURE stage=patch view=0 error=120 section=0 index=0\n"
       "SCENE_VIEW_FAILURE stage=world_begin error=120 view=0\n"},
      {"the course's tables", true, ZARN_EINVAL,
       "SCENE_VIEW_FAILURE stage=effects error=22 view=0 patches=1/0 objects=0/0 curves=0/0 markers=0\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TerrainPatch patch = {};  // outlives the race's octree
    patch.refs = 1;
    patch.key = 0;
    const float box[8] = {-10, -10, 490, 1, 10, 10, 510, 1};
    memcpy(patch.box_min, box, sizeof patch.box_min);
    memcpy(patch.box_max, box + 4, sizeof patch.box_max);
    CourseSky sky = {};
    Race r;
    r.gameplay()->course_slots.sky = &sky;
    r.module->sky_off = 1;
    ASSERT_EQ(world_octree_insert(&r.holder->octree, &patch.link, 1, box), 1);
    if (k.filled) r.holder->kinds = WorldDrawTables{section_kinds, 1, index_kinds, 1, nullptr, 0};
    StderrCapture err;
    EXPECT_EQ(scene_views_frame(&r.race, &r.ops), k.rc);
    EXPECT_EQ(err.text(), k.text);
    EXPECT_EQ(patch.refs, 1u) << "the set gave the patch back";
    EXPECT_EQ(r.holder->view, 0u);
  }
}

// The links the views are filled from: each missing or foreign one refuses the frame before
// the world states are copied or the lens counted.
TEST(ProductSceneViewDraw, TheViewsRefuseMissingOrForeignLinks) {
  struct Case {
    const char* what;
    void (*set)(Race*);
    int rc;
  } cases[] = {
      {"no view set", [](Race* r) { r->gameplay()->view_set = nullptr; }, ZARN_EINVAL},
      {"no course world", [](Race* r) { r->gameplay()->course_slots.world = nullptr; }, ZARN_EINVAL},
      {"no race session", [](Race* r) { r->gameplay()->session_link = nullptr; }, ZARN_EINVAL},
      {"gameplay not ready", [](Race* r) { r->gameplay()->ready = 0; }, ZARN_EINVAL},
      {"no render module", [](Race*) { product_state()->gfx_engine.module = nullptr; }, ZARN_ENODATA},
      {"another renderer's services",
       [](Race* r) {
         r->links.services.draw_context = nullptr;
         r->links.services.renderer = nullptr;
       },
       ZARN_EINVAL},
      {"a view set of another gameplay", [](Race* r) { r->set.owner = r; }, ZARN_ENODATA},
      {"no selector table", [](Race* r) { r->d()->effect_textures = nullptr; }, ZARN_ENODATA},
      {"world entry 81", [](Race* r) { r->d()->world_states.world_selector = 81; }, ZARN_ERANGE},
      {"second entry 81", [](Race* r) { r->d()->world_states.second_selector = 81; }, ZARN_ERANGE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Race r;
    int8_t* table = r.d()->effect_textures;
    k.set(&r);
    EXPECT_EQ(scene_views_frame(&r.race, &r.ops), k.rc);
    r.d()->effect_textures = table;
    EXPECT_EQ(r.d()->world_states.current[0], 0);
    EXPECT_EQ(r.lens->view_count, 0u);
  }
  // Without the lens record the count is refused, named and returned.
  Race r;
  r.gameplay()->course_slots.lens = nullptr;
  StderrCapture err;
  EXPECT_EQ(scene_views_frame(&r.race, &r.ops), ZARN_EINVAL);
  EXPECT_EQ(err.text(), "SCENE_VIEW_FAILURE stage=lens_view_count error=22 active=1 camera_count=1\n");
}

// A movie frame draws only the movie's bucket in each view the layout uses, over the view's
// viewport and camera, with the world render state on layer 4 and no world patch record,
// rider view, timing or draw time.
TEST(ProductSceneViewDraw, AMovieFrameDrawsTheMovieBucketInEachUsedView) {
  Race r(2);
  ASSERT_EQ(scene_movie_frame(&r.race, &r.ops), 0);
  ASSERT_EQ(r.drawn.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Drawn& w = r.drawn[i];
    EXPECT_EQ(w.bucket, 3);
    EXPECT_EQ(w.drawing, i);
    EXPECT_EQ(w.viewport[0], 320.0f * (float)i);
    EXPECT_EQ(w.viewport[2], 320.0f);
    EXPECT_EQ(w.matrix_x, 10.0f * (float)(i + 1)) << "the view's camera applied";
    EXPECT_EQ(w.texture, 105);
    EXPECT_EQ(w.layer, (uint32_t)SCENE_LAYER_WORLD);
    EXPECT_EQ(w.flags, 0x0Cu);
    EXPECT_EQ(w.args.gameplay, r.gameplay());
    EXPECT_EQ(w.args.draw_context, r.d());
    EXPECT_EQ(w.args.command_list, &r.list);
    EXPECT_EQ(w.args.patch_world, nullptr);
    EXPECT_EQ(w.args.rider_view, nullptr);
    EXPECT_EQ(w.args.sample_timing, nullptr);
    EXPECT_EQ(w.args.extra, 0);
    EXPECT_EQ(w.args.draw_time, 0u);
  }
  // One view in the layout draws one.
  r.drawn.clear();
  r.set.active_count = 1;
  ASSERT_EQ(scene_movie_frame(&r.race, &r.ops), 0);
  EXPECT_EQ(r.drawn.size(), 1u);
}

// What keeps a movie frame from drawing, each latched by the movie frame: every later movie
// frame returns it without drawing again.
TEST(ProductSceneViewDraw, AMovieFrameRefusalIsLatched) {
  struct Case {
    const char* what;
    void (*set)(Race*);
    int rc;
    size_t drawn;
  } cases[] = {
      {"three views", [](Race* r) { r->set.view_count = 3; }, ZARN_ERANGE, 0},
      {"a layout of more views than opened", [](Race* r) { r->set.active_count = 2; }, ZARN_ERANGE, 0},
      {"world entry 81", [](Race* r) { r->d()->world_states.world_selector = 81; }, ZARN_ERANGE, 0},
      {"camera not ready", [](Race* r) { r->camera[0]->ready = 0; }, ZARN_ENODATA, 0},
      {"buckets not open", [](Race* r) { r->buckets.open = 0; }, ZARN_ENODATA, 0},
      {"view set busy", [](Race* r) { r->set.busy = 1; }, ZARN_ENODATA, 0},
      {"world closing", [](Race* r) { r->holder->closing = 1; }, ZARN_ENODATA, 0},
      {"no view set", [](Race* r) { r->gameplay()->view_set = nullptr; }, ZARN_EINVAL, 0},
      {"the movie's node fails", [](Race* r) { r->nodes[0].fail = 77; }, 77, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Race r;
    k.set(&r);
    EXPECT_EQ(scene_movie_frame(&r.race, &r.ops), k.rc);
    EXPECT_EQ(r.drawn.size(), k.drawn);
    r.buckets.open = 1;
    r.set.busy = 0;
    EXPECT_EQ(r.state.movie_frame_error, k.rc);
    EXPECT_EQ(scene_movie_frame(&r.race, &r.ops), k.rc);
    EXPECT_EQ(r.drawn.size(), k.drawn);
  }
}

// ---- the course world's passes of the views ------------------------------------------------

const SceneViewOps* world_ops() { return product_scene_view_ops(); }

// Called off the renderer's owner thread for as long as it lives.
struct ForeignThread {
  GameRenderer* r;
  uintptr_t saved;
  explicit ForeignThread(GameRenderer* renderer) : r(renderer), saved(renderer->owner) { r->owner = saved + 1; }
  ~ForeignThread() { r->owner = saved; }
};

// The patch record names the view's world and draw context for the lit draws; a world that
// is not open or is closing is waited for, and nothing is handed out on a refusal.
TEST(ProductWorldPasses, ThePatchWorldRecordIsTheOpenWorldsAndRefusesOtherwise) {
  {
    Race r;
    void* record = nullptr;
    ASSERT_EQ(world_ops()->patch_world_setup(world_ops()->context, &record), 0);
    const ProductPatchWorld* w = static_cast<const ProductPatchWorld*>(record);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->world, r.holder.get());
    EXPECT_EQ(w->draw, r.d());
    EXPECT_EQ(w->patches, static_cast<TerrainPatchSet*>(r.rig.module.terrain_patches));
    EXPECT_EQ(w->frame, r.d()->frame_counter);
    EXPECT_EQ(world_ops()->patch_world_setup(world_ops()->context, nullptr), ZARN_EINVAL);
  }
  struct Case {
    const char* what;
    void (*set)(Race*);
    int rc;
  } cases[] = {
      {"world closing", [](Race* r) { r->holder->closing = 1; }, ZARN_EBUSY},
      {"world not open", [](Race* r) { r->holder->open = 0; }, ZARN_EBUSY},
      {"no world", [](Race* r) { r->gameplay()->course_slots.world = nullptr; }, ZARN_EINVAL},
      {"no draw context", [](Race* r) { r->links.services.draw_context = nullptr; }, ZARN_EINVAL},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Race r;
    k.set(&r);
    void* record = &r;
    EXPECT_EQ(world_ops()->patch_world_setup(world_ops()->context, &record), k.rc);
    EXPECT_EQ(record, nullptr);
  }
  Race r;
  ForeignThread off(r.rig.renderer());
  void* record = &r;
  EXPECT_EQ(world_ops()->patch_world_setup(world_ops()->context, &record), ZARN_EPERM);
  EXPECT_EQ(record, nullptr);
}

// An extra frame's views go on only while the lens batch is idle on this draw context with
// the count the last normal frame gave it; the frame reports the lens passed and then stops
// at the sky like a normal one.
TEST(ProductWorldPasses, AnExtraFrameNeedsTheLensIdleWithTheSameViewCount) {
  {
    Race r(2);
    r.lens->view_count = 2;
    uint32_t passed = 0;
    const ProductState* p = product_state();
    StderrCapture err;
    EXPECT_EQ(p->scene_frame.views_draw(p->scene_frame.context, nullptr, 1, &passed), ZARN_EINVAL);
    EXPECT_EQ(passed, 1u);
    EXPECT_EQ(err.text(), "SCENE_VIEW_FAILURE stage=sky error=22 active=2 camera_count=2\n");
    r.lens->view_count = 1;
    EXPECT_EQ(p->scene_frame.views_draw(p->scene_frame.context, nullptr, 1, &passed), ZARN_EAGAIN);
    EXPECT_EQ(passed, 0u);
  }
  DrawContext other = {};
  struct Case {
    const char* what;
    uint32_t count;
    void (*set)(Race*);
    int rc;
  } cases[] = {
      {"the same count", 2, [](Race*) {}, 0},
      {"another count", 1, [](Race*) {}, ZARN_EAGAIN},
      {"no views", 0, [](Race*) {}, ZARN_EINVAL},
      {"three views", 3, [](Race*) {}, ZARN_EINVAL},
      {"collection open", 2, [](Race* r) { r->lens->open = 1; }, ZARN_EBUSY},
      {"collecting", 2, [](Race* r) { r->lens->collecting = 1; }, ZARN_EBUSY},
      {"latched error", 2, [](Race* r) { r->lens->error = 77; }, 77},
      {"no lens", 2, [](Race* r) { r->gameplay()->course_slots.lens = nullptr; }, ZARN_EINVAL},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Race r(2);
    r.lens->view_count = 2;
    k.set(&r);
    EXPECT_EQ(world_ops()->lens_view_count_begin(world_ops()->context, r.d(), k.count), k.rc);
  }
  Race r(2);
  r.lens->view_count = 2;
  other.renderer = r.rig.renderer();  // on this thread, but not the gameplay's
  EXPECT_EQ(world_ops()->lens_view_count_begin(world_ops()->context, &other, 2), ZARN_EBUSY);
  ForeignThread off(r.rig.renderer());
  EXPECT_EQ(world_ops()->lens_view_count_begin(world_ops()->context, r.d(), 2), ZARN_EPERM);
}

// The lens batch's table as the renderer would give it: frame parity 0 and each pass of each
// view counted.
struct LensRecorder {
  static std::vector<uint32_t>& passes() {
    static std::vector<uint32_t> p;
    return p;
  }
  static int parity(void*, int32_t* p, uint32_t* frame) {
    *p = 0;
    *frame = 7;
    return 0;
  }
  static int pass(void*, LensBatch*, uint32_t view, uint32_t n) {
    passes().push_back(view * 10 + n);
    return 0;
  }
};

// A view's markers run the lens batch's four passes over that view's bank and leave the view
// ready for the publish; bad lists refuse before the batch is touched.
TEST(ProductWorldPasses, AViewsLensMarkersCollectTheViewsBankInTheLensBatch) {
  static const LensBatchOps kLens = {nullptr, LensRecorder::parity, LensRecorder::pass, nullptr, nullptr, nullptr};
  Race r(2);
  r.lens->ops = &kLens;
  r.lens->view_count = 2;
  LensRecorder::passes().clear();
  WorldDrawItem marker = {};
  WorldDrawItem* markers[1] = {&marker};
  const SceneViewOps* o = world_ops();
  ASSERT_EQ(o->lens_markers_draw(o->context, 1, markers, 1), 0);
  EXPECT_EQ(LensRecorder::passes(), (std::vector<uint32_t>{11, 12, 13, 14}));
  EXPECT_EQ(r.lens->ready, 2u);
  EXPECT_EQ(r.lens->open, 0u);
  EXPECT_EQ(o->lens_markers_draw(o->context, 2, markers, 1), ZARN_EINVAL);
  EXPECT_EQ(o->lens_markers_draw(o->context, 0, nullptr, 1), ZARN_EINVAL);
  EXPECT_EQ(o->lens_markers_draw(o->context, 0, markers, WORLD_DRAW_MARKERS + 1), ZARN_EINVAL);
  EXPECT_EQ(LensRecorder::passes().size(), 4u);
  EXPECT_EQ(r.lens->error, 0);
  // A batch without the renderer's table is not built in this product: the collect says so.
  r.lens->ops = nullptr;
  EXPECT_EQ(o->lens_markers_draw(o->context, 0, markers, 0), ZARN_ENOTSUP);
  ForeignThread off(r.rig.renderer());
  EXPECT_EQ(o->lens_markers_draw(o->context, 0, markers, 0), ZARN_EPERM);
}

// The fog pass's renderer table as the mist pass reads it.
struct FogState {
  static int& on() {
    static int v = 1;
    return v;
  }
  static int on_renderer(void*) { return on(); }
  static int ready(void*) { return 0; }
};

// The mist pass stands on the course's fog pass: an empty list draws nothing and the pass
// closes while the fog pass is idle on its renderer; what the fog pass refuses, the mist
// pass refuses. A list of curves is not drawn (no world record places one yet).
TEST(ProductWorldPasses, TheMistPassRidesOnTheCoursesFogPass) {
  FogPassOps fog_ops = *fog_pass_ops_unbuilt();
  fog_ops.on_renderer = FogState::on_renderer;
  fog_ops.links_ready = FogState::ready;
  Race r;
  std::unique_ptr<CourseLoader> loader = std::make_unique<CourseLoader>();
  memset(loader.get(), 0, sizeof *loader);
  FogPass pass = {};
  pass.holder = r.holder.get();
  loader->course.fog = GameplayFog{&pass, r.holder.get(), 1, &fog_ops};
  r.gameplay()->course_slots.loader = &loader->link;
  const SceneViewOps* o = world_ops();
  WorldDrawItem curve = {};
  WorldDrawItem* curves[1] = {&curve};
  EXPECT_EQ(o->mist_curves_draw(o->context, curves, 0), 0);
  EXPECT_EQ(o->mist_curves_finish(o->context), 0);
  EXPECT_EQ(o->mist_curves_draw(o->context, curves, 1), ZARN_ENOTSUP);
  EXPECT_EQ(o->mist_curves_draw(o->context, curves, FOG_PASS_OBJECTS + 1), ZARN_EOVERFLOW);
  EXPECT_EQ(o->mist_curves_draw(o->context, nullptr, 1), ZARN_EINVAL);
  pass.drawing = 1;
  EXPECT_EQ(o->mist_curves_draw(o->context, curves, 0), ZARN_EBUSY);
  EXPECT_EQ(o->mist_curves_finish(o->context), ZARN_EBUSY);
  pass.drawing = 0;
  FogState::on() = 0;
  EXPECT_EQ(o->mist_curves_draw(o->context, curves, 0), ZARN_EPERM);
  EXPECT_EQ(o->mist_curves_finish(o->context), ZARN_EPERM);
  FogState::on() = 1;
  loader->course.fog.pass = nullptr;
  EXPECT_EQ(o->mist_curves_finish(o->context), ZARN_EINVAL);
  r.gameplay()->course_slots.loader = nullptr;
  EXPECT_EQ(o->mist_curves_draw(o->context, curves, 0), ZARN_EINVAL);
  EXPECT_EQ(o->mist_curves_finish(o->context), ZARN_EINVAL);
}

// The surface list takes 512 flagged patches a frame and refuses the next; a normal frame's
// views empty it, an extra frame keeps what the normal frame gave.
TEST(ProductWorldPasses, TheSurfaceListHolds512PatchesAFrame) {
  Race r;
  const SceneViewOps* o = world_ops();
  ProductState* p = product_state();
  TerrainPatch patch = {};
  StderrCapture err;
  EXPECT_EQ(p->scene_frame.views_draw(p->scene_frame.context, nullptr, 0, nullptr), ZARN_EINVAL);
  ASSERT_EQ(product_scene_surfaces()->count, 0u);
  for (uint32_t i = 0; i < PRODUCT_SURFACES; ++i) ASSERT_EQ(o->surface_add(o->context, &patch), 0) << i;
  EXPECT_EQ(o->surface_add(o->context, &patch), ZARN_EOVERFLOW);
  EXPECT_EQ(product_scene_surfaces()->count, PRODUCT_SURFACES);
  EXPECT_EQ(product_scene_surfaces()->patches[511], &patch);
  EXPECT_EQ(o->surface_add(o->context, nullptr), ZARN_ENODATA);
  r.lens->view_count = 1;
  uint32_t passed = 0;
  EXPECT_EQ(p->scene_frame.views_draw(p->scene_frame.context, nullptr, 1, &passed), ZARN_EINVAL);
  EXPECT_EQ(product_scene_surfaces()->count, PRODUCT_SURFACES);
  EXPECT_EQ(p->scene_frame.views_draw(p->scene_frame.context, nullptr, 0, nullptr), ZARN_EINVAL);
  EXPECT_EQ(product_scene_surfaces()->count, 0u);
}

// The course's 2D overlay has no record of its own: it reports the draw context's latched
// failure, and refuses a gameplay without its draw context.
TEST(ProductWorldPasses, TheCourseOverlayReportsTheDrawContextsLatchedFailure) {
  Race r;
  EXPECT_NE(r.ops.course_overlay_draw, scene_frame_ops_unbuilt()->course_overlay_draw);
  EXPECT_EQ(r.ops.course_overlay_draw(r.ops.context), 0);
  r.d()->sticky_error = ZARN_EIO;
  EXPECT_EQ(r.ops.course_overlay_draw(r.ops.context), ZARN_EIO);
  r.d()->sticky_error = 0;
  r.links.services.draw_context = nullptr;
  EXPECT_EQ(r.ops.course_overlay_draw(r.ops.context), ZARN_EINVAL);
}

}  // namespace
