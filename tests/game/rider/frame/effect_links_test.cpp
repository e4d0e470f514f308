/*
 * Tests that the landed effect and post-stage entries find their inputs and pass them to the
 * rider's effect modules. A step leads to the gameplay, which leads to the module links and to the
 * course world's render settings, while the rider carries the records that get updated. Tests call
 * an entry from the ops table, then inspect the rider's records or compare them with a direct
 * call. They also cut links in that chain and check the status returned. Tunable parameters are
 * shared across tests, so the fixture resets them before each one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/frame/effect_stage_driver.h"
#include "game/rider/frame/rider_effect_links.h"
#include "game/rider/frame/rider_post_stages.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/model/rider_binding.h"
#include "game/world/types/surface_row.h"
#include "game/world/world_holder.h"
#include "gfx/effects/emitter_state.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "tests/support/effect_scene_recorder.h"
#include "tests/support/rider_effect_rig.h"
#include "tests/support/rider_trail_double.h"

namespace {

// The product's effect entries over one effect rig's rider, the shared parameters at their
// defaults and a gameplay reaching a course world's render settings.
class EffectLinks : public RecordingEffectTest {
 public:
  // The base runs first because it supplies the rig and rider. The blocks come from calloc, so
  // every link not joined here starts null; `module->links` stays null until a test connects it.
  // The session is embedded in the gameplay, so `step.session` is valid only as long as that
  // block.
  void SetUp() override {
    RecordingEffectTest::SetUp();
    rider_effect_params_defaults(rider_effect_params_shared());
    rider_effect_settings_defaults(rider_effect_settings_shared());
    gameplay = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
    module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
    holder = static_cast<WorldHolder*>(calloc(1, sizeof(WorldHolder)));
    settings = static_cast<RenderSettings*>(calloc(1, sizeof(RenderSettings)));
    links = static_cast<ModuleLinks*>(calloc(1, sizeof(ModuleLinks)));
    gameplay->module = module;
    gameplay->course_slots.world = holder;
    holder->render_settings = settings;
    RenderSettings::RiderConstants& k = settings->rider;
    // The render settings start zeroed, so the constants the effects read must be filled in by
    // hand, the same value in all four lanes.
    for (int i = 0; i < 4; ++i) {
      k.rsqrt_three[i] = 3.0f;
      k.rsqrt_half[i] = 0.5f;
    }
    k.transform_row[3] = 1.0f;
    step.context = gameplay;
    step.session = &gameplay->session;
  }
  // None of these blocks owns another, so each is freed separately. Tests may null the links
  // between them without leaking, because the fixture keeps its own pointer to each block.
  void TearDown() override {
    free(links);
    free(settings);
    free(holder);
    free(module);
    free(gameplay);
    RecordingEffectTest::TearDown();
  }
  const EffectDriverOps* ops = effect_driver_ops_landed();
  GameplayContext* gameplay = nullptr;
  GameModule* module = nullptr;
  WorldHolder* holder = nullptr;
  RenderSettings* settings = nullptr;
  ModuleLinks* links = nullptr;
  RiderStepContext step = {};
};

// Separates two kinds of failure: a null step is a bad argument (`ZARN_EINVAL`), while a step
// whose chain is broken at some point reports missing data (`ZARN_ENODATA`).
TEST_F(EffectLinks, TheLinksNeedTheGameplayModuleAndRenderSettings) {
  EXPECT_EQ(ops->links(ops->context, step.session, &step), ZARN_OK);
  EXPECT_EQ(ops->links(ops->context, step.session, nullptr), ZARN_EINVAL);
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers and get the fixture
    // as an argument. Reaching members through an `EffectLinks*` from a derived test class works
    // only because the fixture's members are public.
    void (*cut)(EffectLinks*);
  };
  const Case cases[] = {
      {"no gameplay", [](EffectLinks* t) { t->step.context = nullptr; }},
      {"no game module", [](EffectLinks* t) { t->gameplay->module = nullptr; }},
      {"no course world", [](EffectLinks* t) { t->gameplay->course_slots.world = nullptr; }},
      {"no render settings", [](EffectLinks* t) { t->holder->render_settings = nullptr; }},
  };
  // Each case cuts one link, and all four are restored afterwards, so the next case fails for its
  // own cut and not for one left behind.
  for (const Case& c : cases) {
    c.cut(this);
    EXPECT_EQ(ops->links(ops->context, step.session, &step), ZARN_ENODATA) << c.name;
    step.context = gameplay;
    gameplay->module = module;
    gameplay->course_slots.world = holder;
    holder->render_settings = settings;
  }
}

// The spray, whose animation bank, surface rows and camera shake list have no source yet,
// and the button sequence stay unbuilt; every other module runs on the rider's records.
TEST_F(EffectLinks, TheSprayAndTheSequenceStayUnbuilt) {
  const EffectDriverOps* u = effect_driver_ops_unbuilt();
  // Spark is compared as a field of its own because it is a separate entry in the table, not one
  // of the numbered modules checked below.
  EXPECT_NE(ops->spark, u->spark);
  for (uint32_t n : {6u, 8u}) EXPECT_EQ(effect_driver_module(ops, n), effect_driver_module(u, n)) << n;
  for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) EXPECT_NE(effect_driver_module(ops, n), effect_driver_module(u, n)) << n;
  EXPECT_EQ(ops->wake_run, u->wake_run);  // the stage chain's own
}

TEST_F(EffectLinks, ThePulseRunsOnTheRidersRecordAtTheSharedRate) {
  rider_effect_params_shared()->pulse_rate = 1.25f;
  r->ground.full_physics = 1;
  PulseRecord* pulse = rider_pulse_of(r);
  pulse->phase = 0.5f;
  pulse->a[0] = 2.0f;
  // The copy is taken before the module runs because the update works in place. Advancing the copy
  // directly at 1.25 gives the result the module must match byte for byte.
  PulseRecord expected = *pulse;
  rider_pulse_update(&expected, r, 1.25f);
  ASSERT_EQ(effect_driver_module(ops, 5)(ops->context, r, &step), ZARN_OK);
  EXPECT_EQ(memcmp(pulse, &expected, sizeof expected), 0);
  // Guards the comparison above: had neither update changed anything, the two records would still
  // match.
  EXPECT_NE(pulse->phase, 0.5f);
  EXPECT_EQ(effect_driver_module(ops, 5)(ops->context, nullptr, &step), ZARN_EINVAL);
}

// The ribbon grows on even session ticks only, so the tick it is handed is the session's.
TEST_F(EffectLinks, TheAirRibbonTakesTheSessionTickAndThePlanesBlock) {
  float* planes = rider_effect_params_shared()->planes;
  planes[0] = 0.01f;
  planes[1] = 0.5f;
  float entries[AIR_RIBBON_ENTRIES][2][4] = {};
  AirRibbon* ribbon = rider_air_ribbon_of(r);
  *ribbon = {entries, 0, 0, 0.0f, 25};
  r->mode.mode = 1;
  const EffectModuleStep air = effect_driver_module(ops, 3);
  const struct {
    uint32_t tick;
    int32_t count;
  } ticks[] = {{3, 0}, {4, 1}, {5, 1}, {6, 2}};
  // The counts accumulate across rows, so the order matters: tick 3 leaves 0, tick 4 adds one,
  // tick 5 keeps 1 and tick 6 makes 2.
  for (const auto& t : ticks) {
    gameplay->session.tick = t.tick;
    ASSERT_EQ(air(ops->context, r, &step), ZARN_OK) << t.tick;
    EXPECT_EQ(ribbon->count, t.count) << t.tick;
  }
  step.session = nullptr;
  EXPECT_EQ(air(ops->context, r, &step), ZARN_ENODATA);
}

// The trail draws from the render settings' effect random state and colours by the shared
// table: the same strip and state as the module called with a view of those settings.
TEST_F(EffectLinks, TheTrailLaysTheRidersStripFromTheRenderSettings) {
  RiderEffectSettings* shared = rider_effect_settings_shared();
  settings->rider.effect_random = 0x1234567u;
  shared->colours[r->select.selection] = {{0.25f, 0.5f, 0.75f, 1.0f}};
  // Copied after the seed is set and before anything is laid, so both runs start from 0x1234567
  // and each advances its own random state. With one shared state, the second run would draw
  // different jitter.
  RenderSettings* copy = static_cast<RenderSettings*>(calloc(1, sizeof(RenderSettings)));
  *copy = *settings;
  RiderTrail* strip = rider_trail_of(r);
  ASSERT_EQ(rider_trail_double_create(strip), 0);
  RiderTrail mine = {};
  ASSERT_EQ(rider_trail_double_create(&mine), 0);
  RiderEffectView view;
  // The view refers to `copy` instead of duplicating it: the direct calls advance
  // `copy->rider.effect_random`, which is compared below. The copy must therefore outlive the last
  // use of the view.
  rider_effect_view_of(copy, shared, &view);
  EXPECT_EQ(view.rsqrt_three[2], 3.0f);
  EXPECT_EQ(view.transform_row[3], 1.0f);
  const RiderTrailParams* trail = rider_trail_params_of(rider_effect_params_shared());
  r->ground.surface_index = 0;
  effect_rig_velocity(rig, 1000.0f, 0, 0);
  const EffectModuleStep lay = effect_driver_module(ops, 0);
  // Each pass moves the board bone 120 units along x and keeps the contact point 30 behind it, so
  // x = 120 puts contact at 90. Both strips are laid from the same pose before the rider moves
  // again.
  for (float x : {0.0f, 120.0f, 240.0f, 360.0f}) {
    const float r0[3] = {1, 0, 0}, r2[3] = {0, 1, 0}, pos[3] = {x, 0, 0};
    effect_rig_bone(rig, RIDER_BONE_BOARD_CHILD, r0, r2, pos);
    r->ground.contact_point.v[0] = x - 30.0f;
    ASSERT_EQ(lay(ops->context, r, &step), ZARN_OK) << x;
    ASSERT_EQ(rider_board_trail_update(&mine, r, nullptr, trail, &view), ZARN_OK) << x;
  }
  // Equal random states alone would also hold if neither run had drawn, so the seed must have
  // changed too. The count check below likewise rules out two empty strips.
  EXPECT_NE(settings->rider.effect_random, 0x1234567u) << "the jitter drew";
  EXPECT_EQ(settings->rider.effect_random, copy->rider.effect_random);
  EXPECT_EQ(strip->count, mine.count);
  EXPECT_GT(strip->count, 1);
  EXPECT_EQ(memcmp(strip->positions, mine.positions, RIDER_TRAIL_POSITION_BYTES), 0);
  EXPECT_EQ(memcmp(strip->colours, mine.colours, RIDER_TRAIL_COLOUR_BYTES), 0);
  // Without the course world's settings the trail does not lay.
  const int32_t laid = strip->count;
  holder->render_settings = nullptr;
  EXPECT_EQ(lay(ops->context, r, &step), ZARN_ENODATA);
  EXPECT_EQ(strip->count, laid);
  free(copy);
  rider_trail_double_free(&mine);
  rider_trail_double_free(strip);
}

TEST_F(EffectLinks, TheAngerHaloHandsOnTheGameplayAndItsGameData) {
  AngerHalo halves[ANGER_HALO_PLAYERS] = {};
  r->visuals.anger_halos = halves;
  const EffectModuleStep halo = effect_driver_module(ops, 4);
  EXPECT_EQ(halo(ops->context, r, &step), ZARN_ENODATA) << "no module links, no game data";
  module->links = links;
  // Only a non-null pointer is needed here. It addresses a `ModuleLinks` block, so it must not be
  // read as a real service.
  links->services.game_data = reinterpret_cast<GameDataService*>(links);
  // The game data reaches the halo, which then asks the gameplay's local players (unbuilt).
  EXPECT_EQ(halo(ops->context, r, &step), ZARN_ENOTSUP);
  // Game data is still linked at this point, so the return to `ZARN_ENODATA` comes from the
  // missing gameplay alone.
  step.context = nullptr;
  EXPECT_EQ(halo(ops->context, r, &step), ZARN_ENODATA);
  // The halves live on this function's stack while the rider lasts until TearDown, so the pointer
  // is cleared before they go out of scope.
  r->visuals.anger_halos = nullptr;
}

TEST(PostStageLinks, TheSoundSystemIsTheRiderControls) {
  const PostStageOps* ops = post_stage_ops_landed();
  const PostStageOps* u = post_stage_ops_unbuilt();
  EXPECT_NE(ops->sound_system, u->sound_system);
  EXPECT_EQ(ops->sound_step, u->sound_step);
  EXPECT_EQ(ops->surface_table, u->surface_table);
  EXPECT_EQ(ops->wake_update, u->wake_update);
  RiderEffectRig* rig = effect_rig_create(0);
  // Starts as a non-null address so the test can see that the failing call clears its output.
  void* sound = &rig;
  EXPECT_EQ(ops->sound_system(ops->context, rig->rider, &sound), ZARN_ENODATA) << "no control record";
  EXPECT_EQ(sound, nullptr);
  EXPECT_EQ(ops->sound_system(ops->context, rig->rider, nullptr), ZARN_EINVAL);
  effect_rig_free(rig);
}

}  // namespace

namespace {

// The spark module's rows are the rider's surface table: its first effect word is the
// sparks switch, the second the rail (mode 4) sparks switch.
class EffectLinkSparks : public EffectLinks {
 public:
  // Joins a control record to the rider, since the spark entry reaches the surface rows through
  // the control's own context. Surface index 3 selects the row, which is why the test writes its
  // switches with `word(3, ...)`.
  void SetUp() override {
    EffectLinks::SetUp();
    ASSERT_EQ(rider_control_init(&c, r, body.get()), 0);
    own.surface_table = reinterpret_cast<const uint8_t*>(rows);
    c.own_context = &own;
    SparkRecord* rec = rider_spark_of(r);
    rec->emitter = &emitter;
    rec->flare = &flare;
    r->ground.surface_index = 3;
    r->ground.velocity.v[0] = 1000.0f;
  }
  // Writes one 32-bit switch into a row's effect words at byte offset 4 * index, so index 1 covers
  // bytes 4 to 7. `kind` must be below `SURFACE_ROWS`.
  void word(uint32_t kind, uint32_t index, uint32_t value) {
    memcpy(rows[kind].effect_words + 4 * index, &value, sizeof value);
  }
  // The control and spark records hold plain pointers to these members. Fixture members are
  // destroyed after TearDown, so the pointers stay valid while the rig is taken down.
  SurfaceRow rows[SURFACE_ROWS] = {};
  std::unique_ptr<RiderBody> body = std::make_unique<RiderBody>();
  RiderControl c = {};
  RiderControlContext own = {};
  int emitter = 0;
  EmitterState flare = {};
};

TEST_F(EffectLinkSparks, TheSurfaceRowsSwitchesDecideSparksAndBurst) {
  SparkRecord* rec = rider_spark_of(r);
  word(3, 0, 1);
  ASSERT_EQ(ops->spark(ops->context, r, &step), ZARN_OK);
  EXPECT_EQ(rec->emitting, 1);
  EXPECT_EQ(rec->burst, 0);
  ASSERT_EQ(g_emits.size(), 1u);
  EXPECT_EQ(g_emits[0].emit, 0) << "the emitter follows without spawning";
  // Clearing the first switch leaves only the rail switch set, so the next two calls differ only
  // in the rider's mode: no burst off the rail, a burst in mode 4.
  word(3, 0, 0);
  word(3, 1, 1);
  ASSERT_EQ(ops->spark(ops->context, r, &step), ZARN_OK);
  EXPECT_EQ(rec->emitting, 0) << "the rail switch alone throws no sparks off the rail";
  EXPECT_EQ(rec->burst, 0);
  r->mode.mode = 4;
  ASSERT_EQ(ops->spark(ops->context, r, &step), ZARN_OK);
  EXPECT_EQ(rec->emitting, 0);
  EXPECT_EQ(rec->burst, 1) << "on the rail it bursts";
  c.own_context = nullptr;
  EXPECT_EQ(ops->spark(ops->context, r, &step), ZARN_ENODATA) << "no surface rows";
  // The rows are connected again before the render settings are cut, so the second `ZARN_ENODATA`
  // can only come from the settings.
  c.own_context = &own;
  holder->render_settings = nullptr;
  EXPECT_EQ(ops->spark(ops->context, r, &step), ZARN_ENODATA);
}

// The boost, planes and glow modules update the records the visual build laid in the
// rider, the planes' tint requests in the rider's tint slot.
TEST_F(EffectLinks, BoostPlanesAndGlowRunOnTheRidersOwnRecords) {
  BoostStreaks* s = rider_streaks_of(r);
  ASSERT_EQ(rider_streaks_create(s, 1), 0);
  r->mode.mode = 0;
  r->ground.push_factor = 1.0f;
  ASSERT_EQ(effect_driver_module(ops, 1)(ops->context, r, &step), ZARN_OK);
  EXPECT_EQ(s->air, 0);
  r->mode.mode = 1;
  ASSERT_EQ(effect_driver_module(ops, 1)(ops->context, r, &step), ZARN_OK);
  EXPECT_EQ(s->air, 1) << "the module ran on the rider's streaks";
  // Releasing the ring makes the same call fail with `ZARN_EINVAL`, unlike the `ZARN_ENODATA`
  // given for a broken gameplay chain.
  rider_streaks_release(s);
  EXPECT_EQ(effect_driver_module(ops, 1)(ops->context, r, &step), ZARN_EINVAL) << "no ring without the build";

  RiderTintList* tints = rider_tints_of(r);
  ASSERT_NE(tints, nullptr);
  // Both records are zeroed first, so the counts of 1 below come from this single call.
  memset(tints, 0, sizeof *tints);
  PlanesRecord* planes = rider_planes_of(r);
  memset(planes, 0, sizeof *planes);
  r->ground.second_timer = 1.0f;  // mode 1: the planes show in the air
  EXPECT_EQ(effect_driver_module(ops, 2)(ops->context, r, &step), ZARN_OK);
  EXPECT_EQ(planes->count, 1);
  EXPECT_EQ(planes->head, 2);
  EXPECT_EQ(tints->count, 1) << "the tint request went to the rider's slot";

  GlowRecord* glow = rider_glow_of(r);
  // 7 lies outside the range the module leaves, so a value of 0 or 1 afterwards proves the field
  // was written.
  glow->visible = 7;
  EXPECT_EQ(effect_driver_module(ops, 7)(ops->context, r, &step), ZARN_OK);
  EXPECT_LE(glow->visible, 1) << "the module wrote the rider's glow";
}

}  // namespace
