// The view's snowfall over a hand-made view table: budget and density, spawning, the flake
// steps, the camera-jump reset, per-view updates and the sprites of the draw.
#include "scene/camera/snowfall.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/renderer/immediate_2d.h"
#include "scene/camera/camera_view.h"
#include "scene/effects/effect_buckets.h"
#include "tests/support/draw_rig.h"

namespace {

uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

// Holds one or two snow nodes and the table and frame that lead to them. The table and the frame
// point into the rig's own members, so a rig must stay where it was built and not be copied.
struct SnowRig {
  EffectBuckets buckets{};
  // Both slots start null because create refuses an occupied one, and because the destructor
  // passes slot 1 to destroy even in a one-view rig.
  SnowfallEffect* slots[2] = {nullptr, nullptr};
  float cameras[2][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  SnowfallViewTable table{};
  GameRandom random{};
  SnowfallFlakeWords words{0x3F912345u, {0.0f, 0.5f}};
  SnowfallFrame frame{};
  SnowRig(int views = 1) {
    EXPECT_EQ(0, effect_buckets_open(&buckets, 9));
    // The fixed seed, with the fixed flake words above, gives every rig the same start, which the
    // repeat test relies on.
    random_seed(&random, 3);
    for (int v = 0; v < views; v++) {
      EXPECT_EQ(0, snowfall_create(&slots[v], &buckets, v));
      table.keys[v] = v;
      table.slots[v] = slots[v];
      table.cameras[v] = cameras[v];
    }
    table.count = views;
    frame = {&table, views, 0, &random, &words};
  }
  // The nodes go before the buckets that hold them.
  ~SnowRig() {
    snowfall_destroy(&slots[0]);
    snowfall_destroy(&slots[1]);
    effect_buckets_close(&buckets);
  }
};

TEST(Snowfall, CreateDestroyAndRelease) {
  SnowRig rig;
  SnowfallEffect* node = rig.slots[0];
  ASSERT_NE(nullptr, node);
  EXPECT_TRUE(effect_bucket_holds(&rig.buckets, SNOWFALL_BUCKET, &node->header));
  EXPECT_EQ(&snowfall_ops, node->header.ops);
  EXPECT_EQ(1.0f, node->last_camera[3]);
  EXPECT_EQ(0, node->started);
  EXPECT_EQ(22, snowfall_create(&rig.slots[0], &rig.buckets, 0)) << "an occupied slot";
  EXPECT_EQ(22, snowfall_create(nullptr, &rig.buckets, 0));
  SnowfallEffect* other = nullptr;
  EXPECT_EQ(22, snowfall_create(&other, nullptr, 1));
  ASSERT_EQ(0, snowfall_create(&other, &rig.buckets, 1));
  // The release is handed only the header, yet it nulls the local pointer, so the slot given to
  // create must stay at its address as long as the node lives.
  EXPECT_TRUE(effect_result_done(snowfall_release(&other->header)));
  EXPECT_EQ(nullptr, other) << "the release clears the owner slot";
  snowfall_destroy(&rig.slots[0]);
  EXPECT_EQ(nullptr, rig.slots[0]);
  EXPECT_TRUE(effect_bucket_empty(&rig.buckets, SNOWFALL_BUCKET));
  snowfall_destroy(&rig.slots[0]);  // an empty slot
}

// The density is stored in any case, but only a value above 1.5 adds to the budget. At speed 0 the
// step is (10 * 1.6 / 130) * 0.015, about 0.00185; at speed 120 the 10 becomes 130 and density 2
// adds 0.03. Both factors fit speed + 10.
TEST(Snowfall, DensityFillsTheBudget) {
  SnowRig rig;
  SnowfallEffect* n = rig.slots[0];
  snowfall_set_density(n, 1.5f);
  EXPECT_EQ(0.0f, n->budget) << "at the threshold nothing is added";
  EXPECT_EQ(1.5f, n->density);
  snowfall_set_density(n, 1.6f);
  EXPECT_EQ(bits((10.0f * 1.6f / 130.0f) * 0.015f), bits(n->budget));
  n->speed = 120.0f;
  const float before = n->budget;
  snowfall_set_density(n, 2.0f);
  EXPECT_FLOAT_EQ(before + (130.0f * 2.0f / 130.0f) * 0.015f, n->budget);
}

TEST(Snowfall, ABudgetOf27SpawnsTwoAndKeepsSeventenths) {
  SnowRig rig;
  SnowfallEffect* n = rig.slots[0];
  // Find a seed whose two draws make small flakes (k >= 0.6), so the count is the budget's.
  for (uint32_t seed = 0x3F800001u;; seed += 7919u) {
    // Spawning appends to the node, so the flakes of the last seed tried must be dropped before
    // the next.
    n->small_count = n->large_count = 0;
    rig.words.seed = seed;
    n->budget = 2.7f;
    ASSERT_EQ(0, snowfall_spawn(n, &rig.frame));
    if (n->large_count == 0) break;
  }
  EXPECT_EQ(2, n->small_count);
  // Whole flakes are paid for and the fraction is carried, 2.7 - 2 = 0.7, so budgets too small for
  // one flake can add up over several steps. The subtraction rounds, hence the near comparison.
  EXPECT_FLOAT_EQ(0.7f, n->budget);
  for (int i = 0; i < 2; i++) {
    const SnowfallSmallFlake& f = n->small[i];
    EXPECT_FLOAT_EQ(f.x * 0.75f, f.y) << "spawn points lie on the screen's diagonal";
    EXPECT_GE(f.width, 4.0f) << "from the floor to the range (6, 6)";
    EXPECT_LT(f.width, 6.0f);
    EXPECT_GE(f.height, 4.0f);
    EXPECT_LE(f.height, 6.0f);
    EXPECT_GE(f.life, 6.0f);
    EXPECT_LT(f.life, 9.0f);
    // This is velocity[1] of the rig's flake words.
    EXPECT_EQ(0.5f, f.vy) << "the base flake velocity";
  }
}

// With 23 of 24 large flakes live, a group of two has room for one. The budget of 2.0 still drops
// to 0, so the flake that found no place is not owed to a later step. The loops search up to 4000
// * 39 pairs of seeds for a draw that makes such a group.
TEST(Snowfall, AGroupAtTheLargeLimitStillTakesItsBudget) {
  SnowRig rig;
  SnowfallEffect* n = rig.slots[0];
  int checked = 0;
  for (uint32_t seed = 0x3F800001u; seed < 0x3F800001u + 7919u * 4000u && !checked; seed += 7919u) {
    for (uint32_t rs = 1; rs < 40 && !checked; rs++) {
      memset(n->large, 0, sizeof n->large);
      n->large_count = 23;
      n->small_count = 0;
      rig.words.seed = seed;
      random_seed(&rig.random, rs);
      // A copy of the generator shows the number the spawn is about to draw without advancing the
      // real one. An odd r gives 1 + 1 = 2, the group size wanted.
      GameRandom peek = rig.random;
      const uint32_t r = random_next(&peek);
      n->budget = 2.0f;
      ASSERT_EQ(0, snowfall_spawn(n, &rig.frame));
      if (n->small_count != 0 || 1 + (r % 2) != 2) continue;  // wanted: one large group of 2
      EXPECT_EQ(24, n->large_count) << "one of the two is made";
      EXPECT_EQ(0.0f, n->budget) << "both are taken";
      checked = 1;
    }
  }
  // Without this the test would pass when no pair of seeds made the group.
  EXPECT_EQ(1, checked);
}

TEST(Snowfall, SmallFlakeSizesAndTheGenerators) {
  SnowRig rig;
  SnowfallEffect* n = rig.slots[0];
  // A range equal to the floor of 4 leaves no spread, so the size is exactly 4.
  ASSERT_EQ(0, snowfall_add_small(n, &rig.words, 10, 10, 4.0f, 4.0f));
  EXPECT_EQ(4.0f, n->small[0].width);
  EXPECT_EQ(4.0f, n->small[0].height);
  uint32_t s = 0x3F800000u;
  const float a = snowfall_random_a(&s);
  // Only the low 23 bits of the product survive, under the exponent of a float in [1, 2). The
  // start value is a multiple of 2^23, so here just the addend remains: 6901884 is 0x69507C and
  // the new state is 0x3FE9507C, about 1.823 read as a float.
  EXPECT_EQ(((0x3F800000u * 102349u + 6901884u) & 0x7FFFFFu) | 0x3F800000u, s);
  EXPECT_GE(a, 0.0f);
  EXPECT_LT(a, 1.0f);
  s = 0x3F800000u;
  snowfall_random_b(&s);
  EXPECT_EQ(((0x3F800000u * 6335017u + 3147720u) & 0x7FFFFFu) | 0x3F800000u, s);
  n->small_count = 30;
  ASSERT_EQ(0, snowfall_add_small(n, &rig.words, 10, 10, 6.0f, 6.0f));
  EXPECT_EQ(30, n->small_count) << "30 live: nothing more";
}

TEST(Snowfall, FlakesStreakOutwardsAtSpeedAndDieOffScreen) {
  float x[2];
  for (int k = 0; k < 2; k++) {
    SnowRig rig;
    SnowfallEffect* n = rig.slots[0];
    // With no fall and a start at y = 240, the two runs differ in speed alone, as each rig begins
    // with the same seed.
    rig.words.velocity[1] = 0.0f;
    ASSERT_EQ(0, snowfall_add_small(n, &rig.words, 600, 240, 6, 6));
    SnowfallSmallFlake f = n->small[0];
    // The step works on a copy of the flake, and its return value is not looked at here.
    for (int t = 0; t < 30; t++) snowfall_small_step(&f, &rig.words.seed, k ? 120.0f : 50.0f);
    x[k] = f.x;
    // The velocity is capped at 6 by its length, not per axis; the small margin is for rounding.
    EXPECT_LE(sqrtf(f.vx * f.vx + f.vy * f.vy), 6.0f + 1e-5f);
  }
  EXPECT_GT(x[1], x[0] + 2.0f) << "pushed away from the centre at speed, not at the push start";
  SnowRig rig;
  SnowfallSmallFlake f{};
  f.live = 1;
  f.life = 100;
  f.x = -10;
  f.width = 5;
  f.height = 5;
  f.y = 100;
  // A step returns 1 when the flake is finished. At x = -10 a width of 5 stays left of 0 whether x
  // is its edge or its middle.
  EXPECT_EQ(1, snowfall_small_step(&f, &rig.words.seed, 0)) << "wholly off the left edge";
  SnowfallLargeFlake g{};
  g.life = 0.01f;
  g.x = 300;
  g.y = 200;
  g.width = g.height = 8;
  EXPECT_EQ(1, snowfall_large_step(&g, &rig.words.seed, 0)) << "at the end of its life";
  // The gust time started at 0, so it is renewed even in the step that ends the flake.
  EXPECT_GE(g.gust_time, 1.5f) << "a new gust was drawn";
}

TEST(Snowfall, ACameraJumpResetsTheNode) {
  SnowRig rig;
  SnowfallEffect* n = rig.slots[0];
  ASSERT_EQ(0, snowfall_update(n, &rig.frame));
  EXPECT_EQ(1, n->started);
  // The first update has no earlier position to measure from, so it only starts the node.
  EXPECT_EQ(0.0f, n->speed);
  rig.cameras[0][0] = 5.0f;  // 5 units in a step: 10.8 km/h
  ASSERT_EQ(0, snowfall_update(n, &rig.frame));
  // The distance of one step is turned into km/h by 2.16: 5 * 2.16 = 10.8 and 500 * 2.16 = 1080.
  EXPECT_FLOAT_EQ(10.8f, n->speed);
  n->budget = 0.5f;
  n->density = 3.0f;
  rig.cameras[0][0] = 505.0f;  // 500 units: 1080 km/h
  ASSERT_EQ(0, snowfall_update(n, &rig.frame));
  EXPECT_EQ(0.0f, n->speed);
  EXPECT_EQ(0, n->started);
  EXPECT_EQ(0.0f, n->budget);
  EXPECT_EQ(0.0f, n->density);
  // The new position is kept although the rest is reset, so the next step is not measured across
  // the jump.
  EXPECT_EQ(505.0f, n->last_camera[0]);
}

TEST(Snowfall, EachNodeUpdatesOnlyForItsOwnView) {
  SnowRig rig(2);
  rig.frame.view_count = 1;
  ASSERT_EQ(0, snowfall_update(rig.slots[1], &rig.frame));
  EXPECT_EQ(0, rig.slots[1]->started) << "view 1 is not a view of a one-view set";
  rig.frame.view_count = 2;
  ASSERT_EQ(0, snowfall_update(rig.slots[1], &rig.frame));
  EXPECT_EQ(1, rig.slots[1]->started);
  EXPECT_EQ(0, rig.slots[0]->started);
  // Slot 0 now names the node of view 1, so the node of view 0 no longer matches its own entry and
  // the update returns 120 instead of moving either node.
  rig.table.slots[0] = rig.slots[1];
  EXPECT_EQ(120, snowfall_update(rig.slots[0], &rig.frame)) << "the view's slot holds another node";
  rig.table.slots[0] = rig.slots[0];
  rig.table.cameras[0] = nullptr;
  EXPECT_EQ(120, snowfall_update(rig.slots[0], &rig.frame));
  rig.table.cameras[0] = rig.cameras[0];
  // One more than the 30 small flakes a node may have live; the update refuses the count rather
  // than walk past the limit.
  rig.slots[0]->small_count = 31;
  EXPECT_EQ(129, snowfall_update(rig.slots[0], &rig.frame));
  rig.slots[0]->small_count = 0;
  // The tuning is global, so it is set back below for the tests that follow. Switched off, the
  // update succeeds without starting the node.
  snowfall_tuning.enabled = 0;
  rig.slots[0]->started = 0;
  EXPECT_EQ(0, snowfall_update(rig.slots[0], &rig.frame));
  EXPECT_EQ(0, rig.slots[0]->started);
  snowfall_tuning.enabled = 1;
  // A cut clears the view's node, keeping its speed.
  rig.slots[1]->speed = 33.0f;
  rig.slots[1]->small_count = 3;
  rig.slots[1]->budget = 0.4f;
  ASSERT_EQ(0, snowfall_clear_view(&rig.table, 1));
  EXPECT_EQ(0, rig.slots[1]->small_count);
  EXPECT_EQ(0, rig.slots[1]->started);
  EXPECT_EQ(0.0f, rig.slots[1]->budget);
  EXPECT_EQ(33.0f, rig.slots[1]->speed);
  // The count is checked before the lookup, so even view 1, whose entry is good, is refused.
  rig.table.count = 3;
  EXPECT_EQ(22, snowfall_clear_view(&rig.table, 1));
  EXPECT_EQ(22, snowfall_clear_view(nullptr, 1));
}

TEST(Snowfall, ASnowyRunKeepsItsCountsAndRepeats) {
  uint32_t digest[2] = {0, 0};
  for (int run = 0; run < 2; run++) {
    SnowRig rig;
    SnowfallEffect* n = rig.slots[0];
    int most = 0;
    for (int t = 0; t < 1200; t++) {
      rig.cameras[0][0] += 1.0f + (t % 300) * 0.05f;  // up to about 35 km/h, then back
      snowfall_set_density(n, 8.0f);
      ASSERT_EQ(0, snowfall_update(n, &rig.frame)) << t;
      ASSERT_LE(n->small_count, 30);
      ASSERT_LE(n->large_count, 24);
      most = n->small_count + n->large_count > most ? n->small_count + n->large_count : most;
      for (int i = 0; i < n->small_count; i++) ASSERT_EQ(1, n->small[i].live);
      // The digest of the last step is folded in first, so the result depends on the order of the
      // steps as well as on the positions.
      uint32_t h = digest[run] * 16777619u;
      for (int i = 0; i < n->small_count; i++) h = (h ^ bits(n->small[i].x)) * 16777619u;
      for (int i = 0; i < n->large_count; i++) h = (h ^ bits(n->large[i].y)) * 16777619u;
      digest[run] = h;
    }
    // Equal digests would mean little if hardly any snow had fallen.
    EXPECT_GT(most, 10);
    // The array has room for more than the 30 + 24 flakes a node can hold.
    SnowfallSprite sprites[60];
    uint32_t count = 0;
    const float origin[2] = {320.0f, 0.0f};
    ASSERT_EQ(0, snowfall_sprites(n, origin, sprites, 60, &count));
    ASSERT_EQ((uint32_t)(n->small_count + n->large_count), count);
    if (n->small_count > 0) {
      const SnowfallSmallFlake& f = n->small[0];
      EXPECT_EQ(SNOWFALL_SMALL_TEXTURE, sprites[0].texture);
      EXPECT_EQ(f.x + 320.0f, sprites[0].position[0]);
      // Colour fades with the square of the age: halfway through its life a flake still has 1 -
      // 0.25 = 0.75 of it. The angle is summed in degrees and then turned into radians, so a spin
      // of 90 from a start of 30 stands at 75 degrees there.
      const float a = f.age / f.life;
      EXPECT_FLOAT_EQ(f.colour[0] * (1 - a * a), sprites[0].colour[0]);
      EXPECT_FLOAT_EQ((a * f.spin + f.start_angle) * 0.017453292f, sprites[0].angle);
    }
    if (n->large_count > 0) {
      EXPECT_EQ(SNOWFALL_LARGE_TEXTURE, sprites[count - 1].texture);
    }
  }
  EXPECT_EQ(digest[0], digest[1]);
}

// The lookup goes by the table's key, not by the position in the table: slot 0 carries key 1 and
// is found only once the view's index is 1. The node and the view are zeroed memory here, so no
// buckets are needed.
TEST(Snowfall, AViewsLensSnowIsItsNodeInTheControllersTable) {
  std::unique_ptr<SnowfallEffect, decltype(&free)> node{static_cast<SnowfallEffect*>(calloc(1, sizeof(SnowfallEffect))),
                                                         &free};
  std::unique_ptr<CameraView, decltype(&free)> view{static_cast<CameraView*>(calloc(1, sizeof(CameraView))), &free};
  CameraShotController shot{};
  SnowfallViewTable table{};
  table.keys[0] = 1;
  table.slots[0] = node.get();
  table.count = 1;
  EXPECT_EQ(nullptr, camera_view_lens_snow(view.get())) << "no controller";
  view->shot_controller = &shot;
  shot.snowfall = &table;
  EXPECT_EQ(nullptr, camera_view_lens_snow(view.get())) << "the table's node is view 1's";
  EXPECT_EQ(120, camera_view_lens_snow_set(view.get(), 1.6f));
  view->index = 1;
  ASSERT_EQ(node.get(), camera_view_lens_snow(view.get()));
  ASSERT_EQ(0, camera_view_lens_snow_set(view.get(), 1.6f));
  EXPECT_EQ(1.6f, node->density);
  table.count = 3;
  EXPECT_EQ(nullptr, camera_view_lens_snow(view.get())) << "a broken table has no nodes";
  EXPECT_EQ(nullptr, camera_view_lens_snow(nullptr));
}

// A recording draw context with effect textures 66 and 67 loaded, and one node of view 0
// holding a small and a large flake.
struct FlakeDraw {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  SnowfallEffect node = {};
  SnowfallViewTable table = {};
  SnowfallDrawFrame frame = {};
  FlakeDraw() {
    rig.start_frame(&list, &first);
    // The pools must be there before a draw can record commands; the destructor frees the same
    // kinds.
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(d(), k);
    const int32_t small = 501, large = 502;
    memcpy(d()->effect_textures + 4 * SNOWFALL_SMALL_TEXTURE, &small, 4);
    memcpy(d()->effect_textures + 4 * SNOWFALL_LARGE_TEXTURE, &large, 4);
    node.small_count = 1;
    node.small[0] = SnowfallSmallFlake{1, 10.0f, 20.0f, 8.0f, 6.0f, 0.0f, 0.0f, 0.0f, 8.0f, {1, 1, 1, 1}, 0.0f, 0.0f};
    node.large_count = 1;
    node.large[0].live = 1;
    node.large[0].x = 100.0f;
    node.large[0].y = 50.0f;
    node.large[0].width = node.large[0].height = 12.0f;
    node.large[0].life = 4.0f;
    node.large[0].age = 2.0f;
    for (float& c : node.large[0].colour) c = 1.0f;
    table.keys[0] = 0;
    table.slots[0] = &node;
    table.count = 1;
    frame.frame.views = &table;
    // Two views let the test make view 1 the current one while it is still a valid view.
    frame.frame.view_count = 2;
    frame.frame.current_view = 0;
    frame.settings = rig.renderer()->settings;
    frame.stack = &rig.stack;
    frame.origin[0] = 320.0f;
  }
  // The renderer lets go of the list before the list is destroyed. The rig is the first member, so
  // it is torn down after this body and finds no pointer to a dead list.
  ~FlakeDraw() {
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d(), k);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
  }
  DrawContext* d() { return rig.d; }
  // Two banks take turns by the low bit of the frame index, so this counts the entries of the
  // current frame only.
  uint64_t entries() const { return list.banks[rig.d->frame_index & 1].count; }
  int draw() { return snowfall_draw(&node, &frame, d(), &list); }
};

TEST(Snowfall, TheDrawPutsEachFlakeOnTheOrthographicScreenAndRestoresTheView) {
  FlakeDraw t;
  // The pointers show that the draw put back the same records, and the copy shows that it left
  // their contents unchanged.
  const ViewRecord* view = t.d()->view;
  const RenderStateRecord* state = t.d()->state;
  const RenderStateRecord before = *state;
  const uint64_t top = t.rig.stack.top;
  ASSERT_EQ(0, t.draw());
  EXPECT_EQ(0, t.d()->sticky_error);
  EXPECT_EQ(2u, t.entries()) << "one sprite per flake";
  // Each sprite takes four vertices, so v[4] is the first of the second flake: 100 + 320 = 420.
  const SpriteVertex* v = (const SpriteVertex*)t.d()->frame_vertices;
  EXPECT_EQ(330.0f, v[0].x) << "the view's viewport origin moves the flake";
  EXPECT_EQ(20.0f, v[0].y);
  EXPECT_EQ(420.0f, v[4].x) << "the large flake after the small one";
  EXPECT_EQ(4.0f, fabsf(v[0].offset[0])) << "half the width";
  EXPECT_EQ(view, t.d()->view);
  EXPECT_EQ(state, t.d()->state);
  EXPECT_EQ(0, memcmp(&before, t.d()->state, sizeof before)) << "the pass's state is popped";
  EXPECT_EQ(top, t.rig.stack.top);

  // Drawing for another view is no error, but it must add no entries.
  t.frame.frame.current_view = 1;
  EXPECT_EQ(0, t.draw()) << "another view is being drawn";
  EXPECT_EQ(2u, t.entries());
  t.frame.frame.current_view = 0;
  RenderSettings other = {};
  t.frame.settings = &other;
  EXPECT_EQ(120, t.draw()) << "settings the renderer does not use";
  t.frame.settings = t.rig.renderer()->settings;
  t.table.keys[0] = 1;
  EXPECT_EQ(22, t.draw()) << "a node the view table does not hold for its view";
  t.table.keys[0] = 0;
  t.node.small_count = 31;
  EXPECT_EQ(129, t.draw());
  t.node.small_count = 1;
  // Suppressing is more than skipping: the draw succeeds, adds nothing and also empties the node,
  // so old flakes do not come back when it is lifted.
  snowfall_tuning.suppressed = 1;
  EXPECT_EQ(0, t.draw());
  snowfall_tuning.suppressed = 0;
  EXPECT_EQ(0, t.node.small_count) << "a suppressed draw clears the node";
  EXPECT_EQ(0, t.node.large_count);
  EXPECT_EQ(2u, t.entries());
  EffectDrawArgs args = {};
  args.draw_context = t.d();
  EXPECT_EQ(effect_result_make(129, 0, false), snowfall_draw_op(&t.node.header, &args))
      << "no draw frame until the context carries its view table";
}

}  // namespace
