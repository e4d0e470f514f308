/*
 * Checks the snowfall job against a scripted world: opening it per view count, updating its
 * layers, reseeding, drawing and closing. Scene supplies the world, the generator states and a
 * table of callbacks that count calls and hand back chosen values or error codes. A typical test
 * opens a job, changes a Scene field, runs an update or a draw and then reads the layers, the
 * counters or the stderr text. An update comes before a draw, because it sets the flake counts
 * that the draw uses.
 */
#include "game/snowfall/snowfall.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "game/loop/game_random.h"

namespace {

// A course of one or two views whose kind-12 values, lens snow and renderer are scripted.
struct Scene {
  float sine[SNOW_SINE_ENTRIES];
  GameRandom random;
  uint32_t snow_state = 777;
  SnowfallWorld world{};
  SnowfallNeighbours ops{};
  float weight[2] = {0.0f, 0.0f};
  float zone[2][SNOW_ZONE_VALUES];
  int zone_error[2] = {0, 0};
  int zone_reads[2] = {0, 0};
  int lens[2] = {1, 1};
  float lens_level[2] = {-1.0f, -1.0f};
  int32_t rate = 60;
  int insert_error = 0;
  int inserted = 0, unlinked = 0;
  int near_draws = 0;
  int sprites = 0;
  std::vector<float> sprite_alpha;
  float points[64 * 3];
  SnowfallJob* job = nullptr;

  // Builds a state in which opening and updating succeed; a test then spoils one value. The ops
  // table holds this object's address, so a Scene must stay where it was built.
  explicit Scene(uint32_t views) {
    // Not a real sine: each entry is its index over 1000, so a result tells which entry was read.
    // Entry 192 is 0.192.
    for (uint32_t i = 0; i < SNOW_SINE_ENTRIES; i++) sine[i] = (float)i * 0.001f;
    random_seed(&random, 99);
    for (int m = 0; m < 16; m++) world.base_matrix[m] = (m % 5 == 0) ? 1.0f : 0.0f;
    world.fall_axis[1] = 1.0f;
    world.sine = sine;
    world.particle_random = &random;
    world.snow_state = &snow_state;
    world.race_views = world.view_count = world.active_count = views;
    world.sets_ready = 1;
    for (auto& z : zone)
      for (int i = 0; i < (int)SNOW_ZONE_VALUES; i++) z[i] = 0.5f + 0.01f * (float)i;
    for (int i = 0; i < 64 * 3; i++) points[i] = 0.5f;
    ops.context = this;
    // Lambdas without captures convert to plain function pointers, so the Scene has to come back
    // through the context argument. A read is counted before the scripted error is returned, and
    // on an error the weight and the values stay unwritten.
    ops.zone_values = [](void* c, uint32_t v, float* w, float* z) {
      Scene* s = (Scene*)c;
      s->zone_reads[v]++;
      if (s->zone_error[v]) return s->zone_error[v];
      *w = s->weight[v];
      memcpy(z, s->zone[v], sizeof(s->zone[v]));
      return 0;
    };
    ops.zone_report = [](void*, uint32_t, int32_t* kind, int32_t* world_flag) { *kind = 12, *world_flag = 1; };
    ops.lens_snow_exists = [](void* c, uint32_t v) { return ((Scene*)c)->lens[v]; };
    ops.lens_snow_set = [](void* c, uint32_t v, float level) {
      ((Scene*)c)->lens_level[v] = level;
      return 0;
    };
    ops.step_rate = [](void* c, int32_t* r) {
      *r = ((Scene*)c)->rate;
      return 0;
    };
    ops.insert = [](void* c, EffectNode*) {
      Scene* s = (Scene*)c;
      s->inserted++;
      return s->insert_error;
    };
    ops.unlink = [](void* c, EffectNode*) {
      ((Scene*)c)->unlinked++;
      return 0;
    };
    ops.near_draw = [](void* c, const SnowDrawRecord*) {
      ((Scene*)c)->near_draws++;
      return 0;
    };
    ops.point_data = [](void* c, uint32_t, int32_t count) -> const float* {
      // There is storage for 64 points; a larger count gets a null pointer, which the far draw
      // answers with 120.
      return count <= 64 ? ((Scene*)c)->points : nullptr;
    };
    ops.sprite = [](void* c, const float*, float, const float* colour) {
      Scene* s = (Scene*)c;
      s->sprites++;
      s->sprite_alpha.push_back(colour[0]);
      return 0;
    };
  }
  ~Scene() {
    if (job) snowfall_close(&job);
    // The override is a global, so it goes back to 0 here or the next test would start with it on.
    snowfall_override = 0;
  }
  int open() { return snowfall_open(&job, &world, &ops); }
};

// Half the box on either side is kept, ends included: 750 in a 1500 box stays 750, while 751
// becomes 751 - 1500 = -749. Values more than one box away also come back, as 2250.5 - 2 x 1500 =
// -749.5 shows.
TEST(SnowWrap, WrapsOutsideTheBoxOnly) {
  struct Case {
    float v, size, expected;
  } cases[] = {
      {750.0f, 1500.0f, 750.0f},    {-750.0f, 1500.0f, -750.0f}, {0.0f, 1500.0f, 0.0f},
      {751.0f, 1500.0f, -749.0f},   {-751.0f, 1500.0f, 749.0f},  {2250.5f, 1500.0f, -749.5f},
      {-2250.5f, 1500.0f, 749.5f},  {1000.0f, 2000.0f, 1000.0f}, {3100.0f, 2000.0f, -900.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(snow_wrap(c.v, c.size), c.expected) << c.v << " in " << c.size;
}

// Each value is the low 23 bits of the new state divided by 2^23: 0x4bb8c521 leaves 0x38c521 =
// 3720481, and 3720481 / 8388608 gives 0.4435159. Such a quotient fits a float exactly, so the
// comparison needs no tolerance.
TEST(SnowRandom, FollowsTheGeneratorFromAKnownState) {
  uint32_t state = 12345;
  const uint32_t states[] = {0x4bb8c521u, 0x9e9d9ae9u, 0xa90f8411u, 0x90ac9119u};
  const float values[] = {0.4435158967971802f, 0.23128998279571533f, 0.12121784687042236f, 0.34817802906036377f};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(snow_random(&state), values[i]);
    EXPECT_EQ(state, states[i]);
  }
}

TEST(SnowfallViewSetting, PicksTheZoneValuesNeutralAndOverride) {
  float z[SNOW_ZONE_VALUES];
  for (int i = 0; i < (int)SNOW_ZONE_VALUES; i++) z[i] = (float)(i + 1);
  float s[16];
  snowfall_view_setting(0.25f, z, 0, 0, s);
  // The first two settings are scaled by 1 - weight: zone values 1 and 3 become 0.75 and 2.25. The
  // rest are copied unscaled, and since entry i holds i + 1, the 9 at index 2 came from zone entry
  // 8.
  const float expected[16] = {0.75f * 1, 0.75f * 3, 9, 10, 2, 4, 7, 8, 12, 13, 14, 15, 16, 17, 18, 19};
  for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(s[i], expected[i]) << i;
  snowfall_view_setting(0.25f, z, 1, 0, s);
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_EQ(s[2], 0.0f);
  EXPECT_FLOAT_EQ(s[1], 2.25f);
  snowfall_view_setting(0.25f, z, 0, 1, s);
  const float fixed[16] = {0, 0, 0, 0, 0, 6.0f, 0, 1, 1, 1, 1, 1, 1, 0.06f, 1, 1};
  for (int i = 0; i < 16; i++) EXPECT_EQ(s[i], fixed[i]) << i;
}

// Six layers belong to a view: index / 6 is the view and index % 6 picks the kind and size. Index
// 9 is view 1, place 3, a near layer of size 3000; places 4 and 5 are far layers.
TEST(SnowLayerInit, KindsSizesSeedsAndMatrixPerIndex) {
  struct Case {
    uint32_t index, view, kind;
    float size, near_size, alpha, fall;
  } cases[] = {
      {0, 0, SNOW_KIND_NEAR, 1500, 3, 1, -200},  {1, 0, SNOW_KIND_NEAR, 1500, 3, 1, -200},
      {2, 0, SNOW_KIND_NEAR, 2000, 3, 1, -200},  {3, 0, SNOW_KIND_NEAR, 3000, 3, 1, -200},
      {4, 0, SNOW_KIND_FAR, 2000, 600, 0.06f, -100}, {11, 1, SNOW_KIND_FAR, 2000, 600, 0.06f, -100},
      {9, 1, SNOW_KIND_NEAR, 3000, 3, 1, -200},
  };
  float base[16];
  for (int i = 0; i < 16; i++) base[i] = (float)(i + 1);
  for (const Case& c : cases) {
    GameRandom r, check;
    random_seed(&r, 5);
    // A twin generator from the same seed predicts the layer's seeds. It matches only if the init
    // draws nothing else before or between them.
    random_seed(&check, 5);
    SnowLayer l;
    memset(&l, 0xAB, sizeof(l));
    snow_layer_init(&l, c.index, &r, base);
    EXPECT_EQ(l.view, c.view);
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(l.size, c.size);
    EXPECT_EQ(l.near_size, c.near_size);
    EXPECT_EQ(l.alpha_value, c.alpha);
    EXPECT_EQ(l.fall, c.fall);
    EXPECT_EQ(l.first, 1);
    EXPECT_EQ(l.phase, 0.0f);
    EXPECT_EQ(l.position[3], 1.0f);
    EXPECT_EQ(l.target[0], 0.0f);
    for (uint32_t seed : l.seeds) EXPECT_EQ(seed, random_next(&check) % 30000u);
    EXPECT_EQ(l.matrix[1], 2.0f * c.size);
    EXPECT_EQ(l.matrix[11], 12.0f * c.size);
    EXPECT_EQ(l.matrix[12], 13.0f);
    EXPECT_EQ(l.colour[2], 1.0f);
  }
}

// A count of 0 or 3 race views gives 129 even when the cameras match it, as {3, 3} shows. One or
// two race views with a different camera count give 120.
TEST(SnowfallOpen, ViewCountsAndSlots) {
  struct Case {
    uint32_t race, cameras;
    int expected;
  } cases[] = {{0, 0, 129}, {3, 3, 129}, {2, 3, 120}, {2, 1, 120}, {1, 1, 0}, {2, 2, 0}};
  for (const Case& c : cases) {
    Scene s(1);
    s.world.race_views = c.race;
    s.world.view_count = c.cameras;
    EXPECT_EQ(s.open(), c.expected) << c.race << "/" << c.cameras;
    if (c.expected) {
      EXPECT_EQ(s.job, nullptr);
      continue;
    }
    // One view fills slots 0 to 5 and two views fill 0 to 11. An empty slot is null, so a loop
    // over the slots must test for it when a single view is open.
    for (uint32_t i = 0; i < SNOW_LAYER_SLOTS; i++) EXPECT_EQ(s.job->layers[i] != nullptr, i < 6 * c.race) << i;
    EXPECT_EQ(s.job->last_camera[1][3], 1.0f);
    EXPECT_EQ(s.open(), 16);
  }
}

TEST(SnowfallOpen, RefusedInsertionFreesTheJobAndCloseReleasesOnce) {
  Scene s(1);
  // The code of a refused insertion is returned as it is, and no unlink follows: the count of 1
  // below belongs to the later close. Closing an empty handle succeeds and does nothing.
  s.insert_error = 129;
  EXPECT_EQ(s.open(), 129);
  EXPECT_EQ(s.job, nullptr);
  s.insert_error = 0;
  ASSERT_EQ(s.open(), 0);
  EXPECT_EQ(snowfall_close(&s.job), 0);
  EXPECT_EQ(s.job, nullptr);
  EXPECT_EQ(s.unlinked, 1);
  EXPECT_EQ(snowfall_close(&s.job), 0);
  EXPECT_EQ(s.unlinked, 1);
}

TEST(SnowfallOpen, WithoutItsOwnTableTakesTheInstalledOne) {
  Scene s(1);
  // Installing returns the table it replaces. That one goes back after the close, since s.ops dies
  // with the Scene.
  const SnowfallNeighbours* before = snowfall_neighbours_install(&s.ops);
  EXPECT_EQ(snowfall_open(&s.job, &s.world, nullptr), 0);
  EXPECT_EQ(s.inserted, 1);
  EXPECT_EQ(snowfall_close(&s.job), 0);
  EXPECT_EQ(s.unlinked, 1);
  snowfall_neighbours_install(before);
  // The product's step rate is the current game module's: none here.
  SnowfallNeighbours filled = *snowfall_neighbours_unbuilt();
  snowfall_fill_neighbours(&filled);
  int32_t rate = 7;
  EXPECT_EQ(filled.step_rate(nullptr, &rate), 22);
  EXPECT_EQ(rate, 7);
}

TEST(SnowfallUpdate, CountsSpeedsAndColoursFollowTheSetting) {
  Scene s(1);
  ASSERT_EQ(s.open(), 0);
  s.zone[0][0] = 0.5f;   // S0
  s.zone[0][2] = 2.0f;   // S1
  s.zone[0][8] = 1.0f;   // S2
  s.zone[0][9] = 0.4f;   // S3
  s.zone[0][1] = 7.0f;   // S4
  s.zone[0][11] = 0.3f;  // S8
  s.zone[0][15] = 0.7f;  // S12
  // The weight scales S0 to (1 - 0.5) x 0.5 = 0.25 and S1 to 0.5 x 2.0 = 1.0, while S2 and onward
  // are taken unscaled. The lens gets the same 0.25 as its level.
  s.weight[0] = 0.5f;
  ASSERT_EQ(effect_result_error(snowfall_update(s.job)), 0);
  const SnowLayer* near_l = s.job->layers[0];
  const SnowLayer* far_l = s.job->layers[4];
  EXPECT_EQ(near_l->count, 125);  // 0.25 x 500
  EXPECT_EQ(near_l->speed, 500.0f);
  EXPECT_EQ(near_l->near_size, 7.0f);
  EXPECT_EQ(near_l->alpha_value, 0.3f);
  EXPECT_EQ(far_l->count, 3);
  EXPECT_FLOAT_EQ(far_l->speed, 100.0f);
  EXPECT_EQ(far_l->alpha_value, 0.7f);
  EXPECT_EQ(s.lens_level[0], 0.25f);
  EXPECT_EQ(s.zone_reads[1], 0);  // one view reads its own entry only
}

TEST(SnowfallUpdate, ReseedUsesTheSineTableAndGenerator) {
  Scene s(1);
  ASSERT_EQ(s.open(), 0);
  // In parts of a turn this is 45.5 x 512 / 360 = 64.7, cut to 64. The cosine is read a quarter
  // turn further on, at 64 + 128 = 192.
  s.zone[0][3] = 45.5f;  // S5: 64 of 512 parts of a turn
  s.zone[0][6] = 0.0f;   // S6: no vertical share
  s.zone[0][7] = 0.0f;   // S7: no fall
  ASSERT_EQ(effect_result_error(snowfall_update(s.job)), 0);
  const SnowLayer* l = s.job->layers[0];
  // Replays the generator: layer 0 takes the first draws, and its fourth one sets the period, from
  // 1 to just under 5. Changing the draw order of the reseed breaks this check.
  uint32_t state = 777;
  for (int i = 0; i < 3; i++) snow_random(&state);
  float period = snow_random(&state) * 4.0f + 1.0f;
  EXPECT_FLOAT_EQ(l->target[0], s.sine[192] * l->speed);
  EXPECT_FLOAT_EQ(l->target[1], s.sine[64] * l->speed);
  EXPECT_EQ(l->target[2], 0.0f);
  EXPECT_FLOAT_EQ(l->period, period);
  EXPECT_EQ(l->first, 0);
  EXPECT_EQ(memcmp(l->previous, l->target, sizeof(l->target)), 0);
}

// Neither mode leaves a flake to draw, yet the layers keep moving. Neutral still reads the zone
// values once; the override does not read them.
TEST(SnowfallUpdate, NeutralAndOverrideStillDrift) {
  for (int mode = 0; mode < 2; mode++) {
    Scene s(1);
    ASSERT_EQ(s.open(), 0);
    if (mode == 0) {
      s.world.neutral = 1;
    } else {
      snowfall_override = 1;
    }
    float before[4];
    memcpy(before, s.job->layers[0]->position, sizeof(before));
    ASSERT_EQ(effect_result_error(snowfall_update(s.job)), 0);
    for (const SnowLayer* l : s.job->layers) {
      if (l) {
        EXPECT_EQ(l->count, 0) << mode;
      }
    }
    EXPECT_NE(memcmp(before, s.job->layers[0]->position, sizeof(before)), 0) << mode;
    EXPECT_EQ(s.zone_reads[0], mode == 0 ? 1 : 0);
    if (mode == 1) {
      EXPECT_EQ(s.job->layers[0]->near_size, 0.0f);
      EXPECT_EQ(s.job->layers[4]->alpha_value, 1.0f);
    }
  }
}

// An update must check everything before it writes: the zone and lens rows fail in view 1 while
// view 0 is fine, and view 0's layers must still be the same byte for byte.
TEST(SnowfallUpdate, FailuresAreReturnedNotLatchedAndLeaveTheLayers) {
  struct Case {
    const char* name;
    int expected;
  } cases[] = {{"rate 0", 22}, {"rate -1", 22}, {"zone", 120}, {"lens", 120}, {"sets", 120}, {"active 3", 120}};
  for (const Case& c : cases) {
    Scene s(2);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(effect_result_error(snowfall_update(s.job)), 0);
    SnowLayer saved[SNOW_LAYER_SLOTS];
    for (uint32_t i = 0; i < SNOW_LAYER_SLOTS; i++) saved[i] = *s.job->layers[i];
    std::string name = c.name;
    if (name == "rate 0") s.rate = 0;
    if (name == "rate -1") s.rate = -1;
    if (name == "zone") s.zone_error[1] = 120;
    if (name == "lens") s.lens[1] = 0;
    if (name == "sets") s.world.sets_ready = 0;
    if (name == "active 3") s.world.active_count = 3;
    testing::internal::CaptureStderr();
    EffectResult r = snowfall_update(s.job);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(effect_result_error(r), c.expected) << c.name;
    EXPECT_FALSE(effect_result_done(r));
    EXPECT_NE(err.find("SNOWFALL_UPDATE_FAILURE error=" + std::to_string(c.expected)), std::string::npos) << err;
    EXPECT_NE(err.find("children=1/1"), std::string::npos) << err;
    for (uint32_t i = 0; i < SNOW_LAYER_SLOTS; i++)
      EXPECT_EQ(memcmp(&saved[i], s.job->layers[i], sizeof(SnowLayer)), 0) << c.name << " layer " << i;
    s.rate = 60, s.zone_error[1] = 0, s.lens[1] = 1, s.world.sets_ready = 1, s.world.active_count = 2;
    EXPECT_EQ(effect_result_error(snowfall_update(s.job)), 0) << c.name;
  }
}

TEST(SnowfallUpdate, FailureLinesAreCappedAndTheRestCountedAtTheRelease) {
  Scene s(1);
  ASSERT_EQ(s.open(), 0);
  s.rate = 0;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; i++) snowfall_update(s.job);
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = err.find("SNOWFALL_UPDATE_FAILURE"); at != std::string::npos;
       at = err.find("SNOWFALL_UPDATE_FAILURE", at + 1))
    lines++;
  EXPECT_EQ(lines, 32u);
  EXPECT_NE(err.find("children=1/0"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(snowfall_close(&s.job), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SNOWFALL_UPDATE_SUPPRESSED count=8"), std::string::npos) << err;
}

TEST(SnowfallReseed, EveryLayerRestartsWithPreviousEqualToTarget) {
  Scene s(2);
  ASSERT_EQ(s.open(), 0);
  for (int i = 0; i < 30; i++) ASSERT_EQ(effect_result_error(snowfall_update(s.job)), 0);
  s.zone[0][3] = 100.0f, s.zone[1][3] = 200.0f;  // new drift directions
  // The reseed just marks the layers. The new targets come with the next update, which also clears
  // the mark.
  ASSERT_EQ(snowfall_reseed(s.job), 0);
  for (const SnowLayer* l : s.job->layers) EXPECT_EQ(l->first, 1);
  ASSERT_EQ(effect_result_error(snowfall_update(s.job)), 0);
  for (const SnowLayer* l : s.job->layers) {
    EXPECT_EQ(memcmp(l->previous, l->target, sizeof(l->target)), 0);
    EXPECT_EQ(l->first, 0);
  }
  EXPECT_EQ(snowfall_reseed(nullptr), 22);
}

TEST(SnowfallUpdate, TwoViewsOverSixHundredFramesRepeatBitForBit) {
  SnowLayer runs[2][SNOW_LAYER_SLOTS];
  uint32_t states[2];
  GameRandom randoms[2];
  // Both runs start from the same seeds and take the same zone changes, so a difference in layers
  // or generators would mean that the update depends on something outside the Scene. The results
  // are copied out because the Scene ends with its run.
  for (int run = 0; run < 2; run++) {
    Scene s(2);
    ASSERT_EQ(s.open(), 0);
    for (int f = 0; f < 600; f++) {
      s.zone[f & 1][3] = (float)(f % 360);
      ASSERT_EQ(effect_result_error(snowfall_update(s.job)), 0);
    }
    for (uint32_t i = 0; i < SNOW_LAYER_SLOTS; i++) runs[run][i] = *s.job->layers[i];
    states[run] = s.snow_state;
    randoms[run] = s.random;
  }
  EXPECT_EQ(memcmp(runs[0], runs[1], sizeof(runs[0])), 0);
  EXPECT_EQ(states[0], states[1]);
  EXPECT_NE(states[0], 777u);
  EXPECT_EQ(memcmp(&randoms[0], &randoms[1], sizeof(GameRandom)), 0);
  for (uint32_t i = 0; i < SNOW_LAYER_SLOTS; i++)
    for (int a = 0; a < 3; a++) EXPECT_LE(runs[0][i].position[a] * runs[0][i].position[a],
                                          runs[0][i].size * runs[0][i].size / 4.0f);
}

TEST(SnowfallDraw, CountZeroDrawsNothingButTheBoxFollowsTheCamera) {
  Scene s(1);
  ASSERT_EQ(s.open(), 0);
  s.world.neutral = 1;
  ASSERT_EQ(effect_result_error(snowfall_update(s.job)), 0);
  const float camera[4] = {100.0f, 0.0f, 0.0f, 1.0f}, forward[3] = {0, 0, 1};
  float m[16] = {};
  for (int i = 0; i < 4; i++) m[i * 5] = 1.0f;
  float before = s.job->layers[0]->position[0];
  // The box moves against the camera: a step from x 0 to 100 takes 100 off the layer's position,
  // which is then wrapped.
  EXPECT_EQ(snowfall_draw_view(s.job, 0, camera, forward, m, 0), 0);
  EXPECT_EQ(s.near_draws, 0);
  EXPECT_EQ(s.sprites, 0);
  EXPECT_FLOAT_EQ(s.job->layers[0]->position[0], snow_wrap(before - 100.0f, 1500.0f));
  EXPECT_EQ(s.job->last_camera[0][0], 100.0f);
  // Frozen: nothing moves and the camera is not recorded.
  const float moved[4] = {300.0f, 0.0f, 0.0f, 1.0f};
  float kept = s.job->layers[0]->position[0];
  EXPECT_EQ(snowfall_draw_view(s.job, 0, moved, forward, m, 1), 0);
  EXPECT_EQ(s.job->layers[0]->position[0], kept);
  EXPECT_EQ(s.job->last_camera[0][0], 100.0f);
  EXPECT_EQ(snowfall_draw_view(s.job, 1, moved, forward, m, 0), 120);
}

TEST(SnowfallDraw, NearLayersGoToTheCommandAndFarOnesToSprites) {
  Scene s(1);
  ASSERT_EQ(s.open(), 0);
  // Counts are per layer: 0.01 x 500 = 5 near and 5.0 x 3 = 15 far. Near flakes go out as one
  // command per layer, four in all, far ones as one sprite each, 2 x 15 = 30.
  s.zone[0][0] = 0.01f;  // 5 near flakes
  s.zone[0][8] = 5.0f;   // 15 far flakes
  ASSERT_EQ(effect_result_error(snowfall_update(s.job)), 0);
  const float camera[4] = {0, 0, 0, 1}, forward[3] = {0, 0, 1};
  float m[16] = {};
  for (int i = 0; i < 4; i++) m[i * 5] = 1.0f;
  EXPECT_EQ(snowfall_draw_view(s.job, 0, camera, forward, m, 0), 0);
  EXPECT_EQ(s.near_draws, 4);
  EXPECT_EQ(s.sprites, 2 * 15);
  for (float a : s.sprite_alpha) {
    EXPECT_GE(a, 0.0f);
    EXPECT_LE(a, 1.0f);
  }
  // The job reads the callbacks through the pointer it got at open, so a swap takes effect at the
  // next draw, and its code 5 is passed on.
  s.ops.near_draw = [](void*, const SnowDrawRecord*) { return 5; };
  EXPECT_EQ(snowfall_draw_view(s.job, 0, camera, forward, m, 0), 5);
}

TEST(SnowLayerDrawFar, AlphaFadesAtTheNearAndFarEnds) {
  Scene s(1);
  SnowDrawRecord rec{};
  rec.count = 3;
  rec.size = 1000.0f;
  rec.near_size = 600.0f;
  for (int a = 0; a < 3; a++) rec.f[a] = -0.5f, rec.f_top[a] = 0.5f;
  for (int i = 0; i < 4; i++) rec.matrix[i * 5] = 1000.0f;
  rec.matrix[15] = 1.0f;
  // z of 0.1, 0.45, -0.4 of the box: 100 (near fade), 450 (full), -400 (below: 0).
  const float pts[9] = {0, 0, 0.1f, 0, 0, 0.45f, 0, 0, -0.4f};
  memcpy(s.points, pts, sizeof(pts));
  ASSERT_EQ(snow_layer_draw_far(&s.ops, &rec), 0);
  ASSERT_EQ(s.sprite_alpha.size(), 3u);
  EXPECT_FLOAT_EQ(s.sprite_alpha[0], 0.5f);
  EXPECT_EQ(s.sprite_alpha[1], 1.0f);
  EXPECT_EQ(s.sprite_alpha[2], 0.0f);
  rec.count = 100;  // refused by the point data
  EXPECT_EQ(snow_layer_draw_far(&s.ops, &rec), 120);
  // A count of 0 succeeds without a sprite, and the refused call drew none either, so the total
  // stays at the 3 of the first draw.
  rec.count = 0;
  EXPECT_EQ(snow_layer_draw_far(&s.ops, &rec), 0);
  EXPECT_EQ(s.sprites, 3);
}

}  // namespace
