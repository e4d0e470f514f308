#include "game/rider/model/rider_light.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>

#include "game/world/course_sets.h"
#include "tests/support/light_world_rig.h"

namespace {

// The ground light sample double: every call writes these colours.
float g_sample_a[4] = {1.0f, 0.2f, 0.3f, 0.4f};
// Element 0 is 1 in both colours, so the checks look at element 1, where the sampled 0.2 differs
// from the starting 1.
float g_sample_b[4] = {1.0f, 0.5f, 0.6f, 0.7f};
int g_sample_calls = 0;
int g_sample_code = 0;
float g_sample_cell[2] = {0, 0};
const CourseStreamObject* g_sample_object = nullptr;

// Records the object and cell it was asked for, so tests can tell which surface the update chose.
// A non-zero g_sample_code is returned before the colours are written, as a failing sample would
// do. The check on defaults shows that the state's surface_defaults arrive here, 0.55 being their
// second value.
int sample(void*, const CourseSoundWorld*, const CourseStreamObject* object, float u, float v, const float defaults[4],
           float a[4], float b[4]) {
  ++g_sample_calls;
  g_sample_object = object;
  g_sample_cell[0] = u;
  g_sample_cell[1] = v;
  EXPECT_EQ(defaults[1], 0.55f);
  if (g_sample_code) return g_sample_code;
  memcpy(a, g_sample_a, sizeof g_sample_a);
  memcpy(b, g_sample_b, sizeof g_sample_b);
  return 0;
}
const RiderLightSampleOps kSample = {nullptr, sample};
// Sets are stored by kind starting at 4, so kind 11 sits at index 7.
constexpr uint32_t kLightSet = 11 - 4;  // the kind-11 set of a slot

// Gives each test a fresh world and state with four lights whose values, 1 to 4, show up directly
// in the results. The default rider uses slot 1, with no ground object, no shade and no airborne
// motion.
struct Lit : ::testing::Test {
  std::unique_ptr<LightWorldRig> rig = std::make_unique<LightWorldRig>();
  std::unique_ptr<RiderLightState> state = std::make_unique<RiderLightState>();
  AirborneMotion motion{};
  RiderLightRider rider{};
  int status = -1;

  void SetUp() override {
    g_sample_calls = 0;
    g_sample_code = 0;
    rider_light_sample_ops_install(&kSample);
    // Has to come before the create, which refuses a state whose ready flag or zone_source is set;
    // a new state gets known values here first.
    rider_light_defaults(state.get());
    ASSERT_EQ(rider_light_sets_create(state.get(), &rig->zone), 0);
    light_rig_fill(rig.get(), 0, 1.0f);  // LA
    light_rig_fill(rig.get(), 1, 2.0f);  // LB
    light_rig_fill(rig.get(), 2, 3.0f);  // LS
    light_rig_fill(rig.get(), 3, 4.0f);  // TRANSP
    rider.selection = 1;
    rider.ground_object = -1;
    rider.mode = 0;
    motion.landing_patch_id = -1;
  }
  void TearDown() override {
    // The sets are subscribed to the rig's zone, so they are released here, while the fixture
    // still owns the rig.
    rider_light_sets_destroy(state.get());
    rider_light_sample_ops_install(nullptr);
  }
  RiderLightSlot& slot(uint32_t i) { return state->slots[i]; }
  int update() { return rider_light_update(state.get(), &rider, &rig->zone, &rig->world, &rig->set_groups, &status); }
  // Writes the three light names of a slot's kind-11 set in the order light A, light B, shaded
  // light. The fields are cleared first, and a name that fills all its bytes is left without a
  // terminator, which ApplyRefusals relies on.
  void names(uint32_t i, const char* a, const char* b, const char* shaded) {
    LightRef* r = slot(i).zone[kLightSet]->light.refs;
    const char* n[3] = {a, b, shaded};
    for (int k = 0; k < 3; ++k) {
      memset(&r[k], 0, sizeof r[k]);
      strncpy((char*)r[k].name, n[k], LIGHT_NAME_BYTES);
    }
  }
  // Sets the share of light B, which apply multiplies by the brightness factor of the slot's
  // colour B.
  void weight(uint32_t i, float w) { slot(i).zone[kLightSet]->light.blended[0] = w; }
};

TEST(RiderLightDefaults, ZeroTheStateAndWriteTheTabledValues) {
  auto s = std::make_unique<RiderLightState>();
  // Fills the state with a non-zero pattern so that a field the defaults leave alone shows up as
  // garbage.
  memset(s.get(), 0x5A, sizeof *s);
  rider_light_defaults(s.get());
  const float surface[4] = {1.0f, 0.55f, 0.535f, 0.55f};
  EXPECT_EQ(memcmp(s->surface_defaults, surface, sizeof surface), 0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(s->air_colour_a[c] + s->default_colour_b[c], 2.0f);
  EXPECT_EQ(s->brightness_low, 0.1f);
  EXPECT_EQ(s->brightness_high, 0.45f);
  EXPECT_EQ(s->brightness_exponent, 0.600117564f);
  EXPECT_EQ(s->ground_weight, 0.9f);
  EXPECT_EQ(s->light_step, 0.5f);
  EXPECT_EQ(s->shade_step, 0.1f);
  EXPECT_EQ(s->landing_window, 2.0f);
  EXPECT_EQ(s->snap, 1);
  EXPECT_EQ(s->current_group, -1);
  // The OR is zero only if every one of the four fields is zero.
  EXPECT_EQ(s->override_flag | s->follow_group | s->follow_word | s->ready, 0u);
  EXPECT_EQ(s->zone_source, nullptr);
  // Index 8 of slot 7 is the last set pointer, and vectors[9][3] below is the last float of a
  // slot's ten vectors, so clearing is checked at the far ends.
  EXPECT_EQ(s->slots[7].zone[8], nullptr);
  EXPECT_EQ(s->slots[3].vectors[9][3], 0.0f);

  rider_light_follow_group_set(s.get(), 7);
  EXPECT_EQ(s->follow_group, 7);
  EXPECT_EQ(s->follow_word, 1u);
  rider_light_follow_group_set(s.get(), 0);
  EXPECT_EQ(s->follow_word, 0u);
  LightRef transp{};
  memcpy(transp.name, "TRANSP", 6);
  rider_light_override_set(s.get(), &transp);
  EXPECT_EQ(s->override_flag, 1);
  EXPECT_EQ(memcmp(s->override_name.name, "TRANSP", 7), 0);
  rider_light_override_set(s.get(), nullptr);
  EXPECT_EQ(s->override_flag, 0);
}

// Each of the eight slots gets nine sets, 72 in all. Creation needs a zone, ready at 0 and a null
// zone_source, or it gives 22; destroy clears the pointers and both fields and leaves the zone
// without subscribers, so the state can be created again.
TEST_F(Lit, CreateMakesNineSetsPerSlotAndRefusesASecondCreate) {
  EXPECT_EQ(state->ready, 1u);
  EXPECT_EQ(state->zone_source, &rig->zone);
  for (uint32_t s = 0; s < RIDER_LIGHT_SLOTS; ++s) {
    for (uint32_t k = 0; k < RIDER_LIGHT_ZONE_SETS; ++k) {
      ASSERT_NE(slot(s).zone[k], nullptr);
      EXPECT_EQ(slot(s).zone[k]->kind, PARAM_KIND_FIRST + k);
      EXPECT_EQ(slot(s).zone[k]->owner, &rig->zone);
    }
    EXPECT_EQ(slot(s).colour_a[0] + slot(s).colour_b[3], 2.0f);
  }
  EXPECT_EQ(rider_light_sets_create(state.get(), &rig->zone), 22);
  EXPECT_EQ(rider_light_sets_create(nullptr, &rig->zone), 22);
  ASSERT_EQ(rider_light_sets_destroy(state.get()), 0);
  EXPECT_EQ(state->ready, 0u);
  EXPECT_EQ(state->zone_source, nullptr);
  EXPECT_EQ(slot(6).zone[0], nullptr);
  EXPECT_EQ(rig->zone.subscribers.head, nullptr);
  EXPECT_EQ(rider_light_sets_create(state.get(), nullptr), 22);
  state->zone_source = &rig->zone;  // a zone source without readiness is refused too
  EXPECT_EQ(rider_light_sets_create(state.get(), &rig->zone), 22);
  state->zone_source = nullptr;
  EXPECT_EQ(rider_light_sets_create(state.get(), &rig->zone), 0);
}

// View n uses slot 6 + n, so view 1 refreshes slot 7. The planted 456 is replaced by the default
// of kind 4 because the call updates the set before reading it, while slot 6 keeps its 123.
TEST_F(Lit, CameraValueUpdatesItsViewSlotOnly) {
  float v = 0.0f;
  slot(6).zone[0]->current[0] = 123.0f;
  slot(7).zone[0]->current[0] = 456.0f;
  ASSERT_EQ(rider_light_camera_value(state.get(), 1, 10.0f, 20.0f, &v), 0);
  EXPECT_EQ(v, param_kind_defaults(4)[0]);
  EXPECT_EQ(slot(6).zone[0]->current[0], 123.0f);
  EXPECT_EQ(slot(7).zone[0]->last_x, 10.0f);
  EXPECT_EQ(rider_light_camera_value(state.get(), 2, 0, 0, &v), 22);
  EXPECT_EQ(rider_light_camera_value(state.get(), 0, 0, 0, nullptr), 22);
  rig->zone.current = 9;  // a zone table without the current set: the updates' 129
  EXPECT_EQ(rider_light_camera_value(state.get(), 0, 0, 0, &v), 129);
  rig->zone.current = 0;
  rider_light_sets_destroy(state.get());
  EXPECT_EQ(rider_light_camera_value(state.get(), 0, 0, 0, &v), 22);
}

// The blend is old x (1 - w) + target x w. The slot's colours start at 1, so with w = 0.25 a
// target of 2 gives 0.75 + 0.5 = 1.25 and a target of -1 gives 0.5. These values are exact in
// binary, which lets memcmp compare them.
TEST_F(Lit, BlendMovesBothColoursByTheWeight) {
  RiderLightSlot& s = slot(2);
  const float ta[4] = {0.0f, 0.5f, 1.0f, 2.0f}, tb[4] = {3.0f, 1.0f, 0.0f, -1.0f};
  rider_light_blend(&s, ta, tb, 0.25f);
  const float a[4] = {0.75f, 0.875f, 1.0f, 1.25f}, b[4] = {1.5f, 1.0f, 0.75f, 0.5f};
  EXPECT_EQ(memcmp(s.colour_a, a, sizeof a), 0);
  EXPECT_EQ(memcmp(s.colour_b, b, sizeof b), 0);
  // A last argument of 1 copies the target outright. With 0 the state's ground_weight of 0.9
  // applies: colour B goes from 3 to 3 x 0.1 + 1 x 0.9 = 1.2.
  rider_light_blend_slot(state.get(), 2, ta, tb, 1);
  EXPECT_EQ(memcmp(s.colour_a, ta, sizeof ta), 0);
  EXPECT_EQ(memcmp(s.colour_b, tb, sizeof tb), 0);
  const float one[4] = {1, 1, 1, 1};
  rider_light_blend_slot(state.get(), 2, one, one, 0);
  EXPECT_FLOAT_EQ(s.colour_a[0], 0.9f);
  EXPECT_FLOAT_EQ(s.colour_b[0], 0.3f + 0.9f);
  rider_light_blend_slot(state.get(), 8, ta, tb, 1);  // ignored
  EXPECT_FLOAT_EQ(s.colour_a[0], 0.9f);
}

TEST_F(Lit, BrightnessFactorRampsBetweenLowAndHigh) {
  struct Case {
    float colour[4];
    float want;
  } cases[] = {
      {{1, 0.05f, 0.05f, 0.05f}, 0.0f},
      {{1, 0.1f, 0.1f, 0.1f}, 0.0f},
      {{1, 0.9f, 0.9f, 0.9f}, 1.0f},
      {{1, 0.45f, 0.45f, 0.45f}, 1.0f},
      {{1, 0.0f, 0.0f, 1.0f}, (float)pow((0.114 - 0.1) / 0.35, 0.600117564)},    // blue alone
      {{1, 0.0f, 0.5f, 0.0f}, (float)pow((0.2935 - 0.1) / 0.35, 0.600117564)},   // green alone
      {{1, 1.0f, 0.0f, 0.0f}, (float)pow((0.299 - 0.1) / 0.35, 0.600117564)},    // red alone
  };
  for (const Case& c : cases) {
    float f = -1.0f;
    ASSERT_EQ(light_brightness_factor(state.get(), c.colour, &f, &status), 0);
    EXPECT_NEAR(f, c.want, 2e-6) << c.colour[1] << " " << c.colour[2] << " " << c.colour[3];
    EXPECT_EQ(status, 0);
  }
  // Low and high swapped give the same ramp.
  std::swap(state->brightness_low, state->brightness_high);
  float f = 0.0f;
  // Index 4 is the blue case, which lies inside the ramp, so a reversed range would change its
  // result.
  ASSERT_EQ(light_brightness_factor(state.get(), cases[4].colour, &f, &status), 0);
  EXPECT_NEAR(f, cases[4].want, 2e-6);
  EXPECT_EQ(light_brightness_factor(state.get(), nullptr, &f, &status), 22);
}

// The target is A + (B - A) x brightness x weight, and the vectors move halfway to it on each
// apply. They keep their values between calls, so the expected numbers build on each other: 0,
// then 0.5, then 0.5 + (2 - 0.5) / 2 = 1.25, then 1.25 + (1 - 1.25) / 2 = 1.125.
TEST_F(Lit, ApplyMixesTheNamedLightsByBrightnessAndWeight) {
  names(1, "LA", "LB", "LS");
  weight(1, 1.0f);
  const float dark[4] = {1, 0.0f, 0.0f, 0.0f}, bright[4] = {1, 1, 1, 1};
  memcpy(slot(1).colour_b, dark, sizeof dark);
  ASSERT_EQ(rider_light_apply(state.get(), 1, &status), 0);
  EXPECT_EQ(slot(1).vectors[0][0], 0.5f);  // halfway toward light A alone
  EXPECT_EQ(slot(1).vectors[9][3], 0.5f);
  memcpy(slot(1).colour_b, bright, sizeof bright);
  ASSERT_EQ(rider_light_apply(state.get(), 1, &status), 0);
  EXPECT_EQ(slot(1).vectors[4][2], 1.25f);  // 0.5 halfway toward B = 2
  weight(1, 0.0f);  // a zero weight keeps light A even on a bright surface
  ASSERT_EQ(rider_light_apply(state.get(), 1, &status), 0);
  EXPECT_EQ(slot(1).vectors[4][2], 1.125f);
  weight(1, 0.5f);
  // Clears the vectors so that the next step starts from 0 and its number stands on its own.
  memset(slot(1).vectors, 0, sizeof slot(1).vectors);
  ASSERT_EQ(rider_light_apply(state.get(), 1, &status), 0);
  EXPECT_EQ(slot(1).vectors[2][1], 0.75f);  // (1 x 0.5 + 2 x 0.5) x 0.5
  // Slot 0 was not applied, so its vectors must still be zero.
  EXPECT_EQ(slot(0).vectors[2][1], 0.0f);
}

// An override wins over the shaded light, which in turn wins over the mix of A and B. With the
// override, light 4 gives 4 x 0.5 = 2 at either shade.
TEST_F(Lit, ShadeAndOverrideReplaceTheNames) {
  names(3, "LA", "LB", "LS");
  weight(3, 1.0f);
  slot(3).shade_average = 0.11f;
  ASSERT_EQ(rider_light_apply(state.get(), 3, &status), 0);
  EXPECT_EQ(slot(3).vectors[0][0], 1.5f);  // the shaded light, 3
  slot(3).shade_average = 0.1f;  // not above the threshold: A and B again
  memset(slot(3).vectors, 0, sizeof slot(3).vectors);
  ASSERT_EQ(rider_light_apply(state.get(), 3, &status), 0);
  EXPECT_EQ(slot(3).vectors[0][0], 1.0f);  // colour B is white: light B alone

  LightRef transp{};
  memcpy(transp.name, "TRANSP", 6);
  rider_light_override_set(state.get(), &transp);
  for (float shade : {0.5f, 0.0f}) {
    slot(3).shade_average = shade;
    memset(slot(3).vectors, 0, sizeof slot(3).vectors);
    ASSERT_EQ(rider_light_apply(state.get(), 3, &status), 0);
    EXPECT_EQ(slot(3).vectors[7][1], 2.0f) << shade;
  }
}

// Bad arguments or a state that is not ready give 22, while a name or light table that cannot be
// resolved gives 129.
TEST_F(Lit, ApplyRefusals) {
  EXPECT_EQ(rider_light_apply(state.get(), 8, &status), 22);
  EXPECT_EQ(rider_light_apply(state.get(), 0, nullptr), 22);
  names(0, "LA", "NONE\xff\xff\xff\xff", "LS");  // a name that does not end in its 8 bytes
  EXPECT_EQ(rider_light_apply(state.get(), 0, &status), 129);
  rig->zone.lights = nullptr;
  EXPECT_EQ(rider_light_apply(state.get(), 0, &status), 129);
  // Puts the light table back so that the next refusal comes from its count of 0 and not from the
  // missing table.
  rig->zone.lights = &rig->lights;
  rig->lights.count = 0;  // no record for any name
  names(0, "LA", "LB", "LS");
  EXPECT_EQ(rider_light_apply(state.get(), 0, &status), 129);
  rig->lights.count = LIGHT_RIG_LIGHTS;
  state->ready = 0;
  EXPECT_EQ(rider_light_apply(state.get(), 0, &status), 22);
  // Restores the flag so that TearDown destroys the sets from the state they were created in.
  state->ready = 1;
}

TEST_F(Lit, UnlitGroundBlendsTowardNoColourAndTheNextLitSurfaceSnaps) {
  rider.ground_object = light_rig_handle(0, LIGHT_RIG_KIND2);  // kind 2: not lit
  // The defaults set snap to 1, so it is cleared here to show that unlit ground is what raises it.
  state->snap = 0;
  ASSERT_EQ(update(), 0);
  EXPECT_FLOAT_EQ(slot(1).colour_a[0], 0.1f);
  EXPECT_FLOAT_EQ(slot(1).colour_a[1], 1.0f);
  EXPECT_EQ(state->snap, 1);
  EXPECT_EQ(g_sample_calls, 0);
  ASSERT_EQ(update(), 0);
  // The second step multiplies by 0.1 again, 0.1 x 0.1 = 0.01. Element 1 stays at 1 because the
  // unlit target is 0 in element 0 but 1 there.
  EXPECT_NEAR(slot(1).colour_a[0], 0.01f, 1e-8);

  rider.ground_object = light_rig_handle(0, LIGHT_RIG_LIT);
  rider.ground_cell[0] = 0.25f;
  rider.ground_cell[1] = 0.75f;
  // With snap set, the sampled colours replace the old ones exactly, and the flag is used up. The
  // next lit update blends with weight 0.9 again.
  ASSERT_EQ(update(), 0);
  EXPECT_EQ(memcmp(slot(1).colour_a, g_sample_a, sizeof g_sample_a), 0);
  EXPECT_EQ(memcmp(slot(1).colour_b, g_sample_b, sizeof g_sample_b), 0);
  EXPECT_EQ(g_sample_object, &rig->group0[0]);
  EXPECT_EQ(g_sample_cell[1], 0.75f);
  EXPECT_EQ(state->snap, 0);
  g_sample_a[1] = 1.2f;
  ASSERT_EQ(update(), 0);
  EXPECT_FLOAT_EQ(slot(1).colour_a[1], 0.1f * 0.2f + 0.9f * 1.2f);
  // SetUp resets the call count and the code but not the colours, so the shared value goes back to
  // the 0.2 that other tests expect.
  g_sample_a[1] = 0.2f;
  g_sample_code = 34;
  EXPECT_EQ(update(), 34);
}

// Holding keeps the slot's colours as they are and takes no sample. The raised snap makes the next
// sampled surface replace them at once.
TEST_F(Lit, HoldModeOnALitSurfaceOnlySetsTheSnap) {
  rider.ground_object = light_rig_handle(0, LIGHT_RIG_LIT);
  rider.mode = RIDER_LIGHT_MODE_HOLD;
  state->snap = 0;
  ASSERT_EQ(update(), 0);
  EXPECT_EQ(state->snap, 1);
  EXPECT_EQ(g_sample_calls, 0);
  EXPECT_EQ(slot(1).colour_a[2], 1.0f);
}

// In the air the weight depends on the time left, T = predicted_time - time, and is capped at 0.1.
// Colour A is cleared before most steps so that the result reads directly as weight x target.
TEST_F(Lit, AirborneBlendsTowardTheLandingAsItNears) {
  rider.mode = RIDER_LIGHT_MODE_AIR;
  EXPECT_EQ(update(), 129);  // without its motion
  rider.airborne = &motion;
  memset(slot(1).colour_a, 0, sizeof slot(1).colour_a);
  // No landing predicted: the slow weight toward the air colours.
  state->snap = 0;
  ASSERT_EQ(update(), 0);
  EXPECT_FLOAT_EQ(slot(1).colour_a[0], 0.02f);
  EXPECT_EQ(state->snap, 1);

  // Landing 10 s ahead of a 12 s prediction: C = 6, d = clamp((12 - 6 - 4) / 6) = 0.1.
  motion.state = AIRBORNE_LANDING_PREDICTED;
  motion.landing_patch_id = light_rig_handle(0, LIGHT_RIG_LIT);
  motion.predicted_time = 12.0f;
  // Leaves 10 s, outside the 2 s landing_window, so the target is the air colour of 1 and no
  // sample is taken: 0.1 x 1 = 0.1.
  motion.time = 2.0f;
  memset(slot(1).colour_a, 0, sizeof slot(1).colour_a);
  // Snap is still 1 from the step before, yet the result is a weighted 0.1, so the airborne blend
  // does not use the flag up by copying.
  ASSERT_EQ(update(), 0);
  EXPECT_FLOAT_EQ(slot(1).colour_a[0], 0.1f);
  EXPECT_EQ(g_sample_calls, 0);

  // Within the window the landing spot's colours, at (C - T) / C clamped.
  motion.state = AIRBORNE_FORCED;
  // Leaves 0.3 s, inside the window, so the landing cell is sampled. The weight reaches the cap of
  // 0.1 and colour A becomes 0.1 x 0.2.
  motion.time = 11.7f;
  motion.landing_cell[0] = 0.5f;
  memset(slot(1).colour_a, 0, sizeof slot(1).colour_a);
  ASSERT_EQ(update(), 0);
  EXPECT_EQ(g_sample_calls, 1);
  EXPECT_EQ(g_sample_cell[0], 0.5f);
  EXPECT_FLOAT_EQ(slot(1).colour_a[1], 0.1f * 0.2f);
  // A short flight: C = the prediction, d = (C - T) / C below the clamp.
  motion.predicted_time = 1.0f;
  motion.time = 0.95f;
  memset(slot(1).colour_a, 0, sizeof slot(1).colour_a);
  ASSERT_EQ(update(), 0);
  EXPECT_FLOAT_EQ(slot(1).colour_a[1], 0.1f * 0.2f) << "(1 - 0.05) / 1 clamped to 0.1";
  // Leaves 0.99 s of a 1 s flight: the weight is (1 - 0.99) / 1 = 0.01, below the cap, and the
  // result is 0.01 x 0.2 = 0.002.
  motion.time = 0.01f;
  memset(slot(1).colour_a, 0, sizeof slot(1).colour_a);
  ASSERT_EQ(update(), 0);
  EXPECT_NEAR(slot(1).colour_a[1], 0.01f * 0.2f, 1e-7);
  // A zero prediction snaps to the landing.
  motion.predicted_time = 0.0f;
  motion.time = 0.0f;
  ASSERT_EQ(update(), 0);
  EXPECT_EQ(slot(1).colour_a[1], 0.2f);
  // A restarted prediction keeps the slow weight.
  motion.state = AIRBORNE_RESTARTED;
  const int calls = g_sample_calls;
  ASSERT_EQ(update(), 0);
  EXPECT_EQ(g_sample_calls, calls);
  // A landing object out of range ends the update.
  motion.state = AIRBORNE_LANDING_PREDICTED;
  // Group 1 holds a single object, so index 5 is refused with 129.
  motion.landing_patch_id = light_rig_handle(1, 5);
  EXPECT_EQ(update(), 129);
}

// For slots 6 and 7 the update refreshes the zone sets from the ground position and then stops.
// The bad object handle and the shade flag prove it, as neither has an effect.
TEST_F(Lit, CameraSlotsUpdateTheirZoneSetsOnly) {
  for (int32_t s : {6, 7}) {
    rider.selection = s;
    rider.shade = 1;
    rider.ground[0] = 77.0f;
    rider.ground_object = light_rig_handle(1, 9);  // would be refused if looked up
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(slot(s).zone[3]->last_x, 77.0f);
    EXPECT_EQ(slot(s).shade_average, 0.0f);
    EXPECT_EQ(slot(s).colour_a[0], 1.0f);
    EXPECT_EQ(slot(s).vectors[0][0], 0.0f);
  }
}

// Each update moves the average a tenth of the way to the flag: 0 to 0.1, then 0.1 + 0.9 x 0.1 =
// 0.19, then 0.19 x 0.9 = 0.171 once the flag drops.
TEST_F(Lit, ShadeAverageRunsTowardTheFlag) {
  rider.shade = 1;
  ASSERT_EQ(update(), 0);
  EXPECT_FLOAT_EQ(slot(1).shade_average, 0.1f);
  ASSERT_EQ(update(), 0);
  EXPECT_FLOAT_EQ(slot(1).shade_average, 0.19f);
  rider.shade = 0;
  ASSERT_EQ(update(), 0);
  EXPECT_FLOAT_EQ(slot(1).shade_average, 0.171f);
}

// Slot 0 also steers which group the zone tables use. A followed group is taken up if its kind
// allows it, and an index outside the two groups gives 129; other riders leave the current group
// alone.
TEST_F(Lit, SlotZeroFollowsTheCurrentGroupAndItsGroundObjectsGroup) {
  const int32_t set = course_row_own_set(0);
  ASSERT_GE(set, 0);
  rider.selection = 0;
  rider_light_follow_group_set(state.get(), 1);
  rig->set_groups.group[set] = 1;  // kind 1: not followed
  ASSERT_EQ(update(), 0);
  EXPECT_EQ(state->current_group, -1);
  rig->set_groups.group[set] = 0;  // kind 6
  // Starts at a wrong value so that the 0 checked below must come from the update.
  rig->zone.current = 3;
  ASSERT_EQ(update(), 0);
  EXPECT_EQ(state->current_group, 0);
  EXPECT_EQ(rig->zone.current, 0u);
  rig->set_groups.group[set] = 2;  // beyond the groups
  EXPECT_EQ(update(), 129);
  rig->set_groups.group[set] = -1;
  EXPECT_EQ(update(), 129);

  // The ground object's group, kind or not, for slot 0 only.
  rider_light_follow_group_set(state.get(), 0);
  rider.ground_object = light_rig_handle(1, 0);
  ASSERT_EQ(update(), 0);
  EXPECT_EQ(state->current_group, 1);
  EXPECT_EQ(rig->zone.current, 1u);
  rider.selection = 2;
  rider.ground_object = light_rig_handle(0, 0);
  // Slot 2 stands on an object of group 0, yet the current group stays at 1.
  ASSERT_EQ(update(), 0);
  EXPECT_EQ(state->current_group, 1);
}

TEST_F(Lit, UpdateRefusals) {
  for (int32_t s : {8, -1}) {
    rider.selection = s;
    EXPECT_EQ(update(), 22) << s;
  }
  rider.selection = 1;
  EXPECT_EQ(rider_light_update(state.get(), &rider, nullptr, &rig->world, &rig->set_groups, &status), 22);
  EXPECT_EQ(rider_light_update(state.get(), &rider, &rig->zone, nullptr, &rig->set_groups, &status), 22);
  EXPECT_EQ(rider_light_update(state.get(), &rider, &rig->zone, &rig->world, &rig->set_groups, nullptr), 22);
  // The test world has two groups, with three objects and one object, so each of these handles is
  // the first one past an end.
  struct {
    int32_t handle;
    int code;
  } handles[] = {{light_rig_handle(2, 0), 129}, {light_rig_handle(0, 3), 129}, {light_rig_handle(1, 1), 129}};
  for (const auto& h : handles) {
    rider.ground_object = h.handle;
    EXPECT_EQ(update(), h.code) << h.handle;
  }
  rider.ground_object = light_rig_handle(0, LIGHT_RIG_LIT);
  rig->world.object_kinds = nullptr;
  EXPECT_EQ(update(), 129);
  rig->world.object_kinds = rig->object_kinds;
  rider_light_sets_destroy(state.get());
  EXPECT_EQ(update(), 22);
}

TEST_F(Lit, StreamObjectsAndTheWeightClamp) {
  const CourseStreamObject* o = nullptr;
  ASSERT_EQ(stream_group_object_get(&rig->world, light_rig_handle(0, 2), &o), 0);
  EXPECT_EQ(o, &rig->group0[2]);
  EXPECT_EQ(stream_group_object_get(&rig->world, light_rig_handle(0, 3), &o), 129);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(stream_group_object_get(&rig->world, light_rig_handle(2, 0), &o), 129);
  // A group without an object array is refused on lookup. The cases below still work because they
  // pass object pointers directly instead of handles.
  rig->groups[1].objects = nullptr;
  EXPECT_EQ(stream_group_object_get(&rig->world, light_rig_handle(1, 0), &o), 129);

  // Being lit depends on the kind of the object and the kind of its group. A null object is simply
  // not lit and gives no error.
  struct {
    const CourseStreamObject* object;
    int code;
    uint8_t lit;
  } cases[] = {
      {&rig->group0[0], 0, 1}, {&rig->group0[1], 0, 0}, {&rig->group0[2], 0, 0},
      {&rig->group1[0], 0, 0},  // kind 3, but its group is of kind 1
      {nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    // Starts at 9 so that a result left unwritten would not pass for 0 or 1.
    uint8_t lit = 9;
    EXPECT_EQ(stream_object_is_lit(&rig->world, c.object, &lit), c.code);
    EXPECT_EQ(lit, c.lit);
  }
  uint8_t lit = 0;
  CourseStreamObject odd = {3, 0, nullptr};  // kind index past the table
  EXPECT_EQ(stream_object_is_lit(&rig->world, &odd, &lit), 129);
  odd = {0, 2, nullptr};  // group past the groups
  EXPECT_EQ(stream_object_is_lit(&rig->world, &odd, &lit), 129);
  rig->world.groups.records = nullptr;
  EXPECT_EQ(stream_object_is_lit(&rig->world, &rig->group0[0], &lit), 129);

  // Weights are held between 0 and 0.1: 0.05 passes through, while 7 becomes 0.1.
  const float in[] = {-0.5f, -0.0f, 0.0f, 0.05f, 0.1f, 0.2f, 7.0f}, out[] = {0, -0.0f, 0, 0.05f, 0.1f, 0.1f, 0.1f};
  for (size_t i = 0; i < sizeof in / sizeof in[0]; ++i) EXPECT_EQ(light_weight_clamp(in[i]), out[i]) << in[i];
}

TEST_F(Lit, CourseSettingEntriesWorkOnTheSharedState) {
  // Copies the unbuilt table so that the fill changes a local copy. The words entry still answers
  // 129 afterwards, which shows that the fill leaves it alone.
  CourseSettingOps ops = *course_setting_ops_unbuilt();
  rider_light_course_setting_fill(&ops);
  RiderLightState* shared = rider_light_state_shared();
  ASSERT_EQ(ops.light_state(ops.context), shared);
  rider_light_defaults(shared);
  ASSERT_EQ(ops.light_sets_create(ops.context, shared, &rig->zone), 0);
  EXPECT_EQ(shared->ready, 1u);
  // The shared state outlives this test but the zone does not, so its sets must be destroyed here.
  EXPECT_EQ(ops.light_sets_destroy(ops.context, shared), 0);
  EXPECT_EQ(shared->zone_source, nullptr);
  CourseSettingWords w{};
  EXPECT_EQ(ops.words(ops.context, &w), 129);
}

// Six riders and two views over 600 frames, every path mixed in; the run twice gives the
// same bits.
void run(RiderLightState* s, LightWorldRig* rig, float out[RIDER_LIGHT_SLOTS][4 + 4 + 1 + 40]) {
  rider_light_defaults(s);
  ASSERT_EQ(rider_light_sets_create(s, &rig->zone), 0);
  AirborneMotion motion[6] = {};
  for (uint32_t frame = 0; frame < 600; ++frame) {
    for (int32_t i = 0; i < 8; ++i) {
      RiderLightRider r{};
      r.selection = i;
      r.ground[0] = (float)(frame * 3 + (uint32_t)i);
      r.ground[1] = (float)frame * 0.5f;
      r.shade = (uint8_t)((frame / 7 + (uint32_t)i) % 3 == 0);
      // Every fifth combination has no ground object; the rest switch between the first two
      // objects of group 0, of which the first is lit and the second is not.
      r.ground_object = (frame + (uint32_t)i) % 5 == 0 ? -1 : light_rig_handle(0, (frame / 3 + (uint32_t)i) % 2);
      r.ground_cell[0] = (float)(frame % 10) * 0.1f;
      r.mode = (frame / 40 + (uint32_t)i) % 4 == 1 ? RIDER_LIGHT_MODE_AIR : 0;
      if (i < 6) {
        AirborneMotion& m = motion[i];
        m.state = AIRBORNE_LANDING_PREDICTED;
        m.landing_patch_id = light_rig_handle(0, LIGHT_RIG_LIT);
        m.predicted_time = 3.0f;
        // Time runs from 0 to 2.925 s against a prediction of 3 s, so the flights cross the 2 s
        // landing window.
        m.time = (float)(frame % 40) * 0.075f;
        r.airborne = &m;
      }
      g_sample_a[1] = (float)(frame % 13) * 0.07f;
      g_sample_b[2] = (float)(frame % 11) * 0.09f;
      int status = 0;
      ASSERT_EQ(rider_light_update(s, &r, &rig->zone, &rig->world, &rig->set_groups, &status), 0);
    }
  }
  for (uint32_t i = 0; i < RIDER_LIGHT_SLOTS; ++i) {
    memcpy(out[i], s->slots[i].colour_a, 16);
    memcpy(out[i] + 4, s->slots[i].colour_b, 16);
    out[i][8] = s->slots[i].shade_average;
    memcpy(out[i] + 9, s->slots[i].vectors, 160);
  }
  rider_light_sets_destroy(s);
}

TEST_F(Lit, SixRidersAndTwoViewsRepeatBitForBit) {
  // run rewrites the defaults, which clears the set pointers. Sets still alive at that point would
  // be lost while subscribed to the zone, so they are destroyed first.
  rider_light_sets_destroy(state.get());
  float first[RIDER_LIGHT_SLOTS][49], second[RIDER_LIGHT_SLOTS][49];
  run(state.get(), rig.get(), first);
  run(state.get(), rig.get(), second);
  // Compares bytes instead of values, so even a zero with a different sign counts as a difference.
  EXPECT_EQ(memcmp(first, second, sizeof first), 0);
  EXPECT_NE(first[0][9], 0.0f);  // the light moved
  // run leaves the state without sets, so they are made again for TearDown to destroy.
  ASSERT_EQ(rider_light_sets_create(state.get(), &rig->zone), 0);
}

}  // namespace
