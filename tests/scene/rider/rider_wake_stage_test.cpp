// The wake stage's entries over a carving rider: what the readiness check asks for, the
// twelve inputs and the tuning it hands the wake, and the update's refusals and results.
#include "scene/rider/rider_wake_stage.h"

#include <gtest/gtest.h>
#include <string.h>

#include "game/rider/model/rider_effects.h"
#include "gfx/effects/emitter_definitions.h"
#include "host/common/status.h"
#include "scene/effects/rider_wake.h"
#include "tests/support/wake_carve_rig.h"

namespace {

// Each row breaks one link in a freshly built rig, and the code 120 has to come back whichever
// link is gone. Only the untouched rig answers 0.
TEST(RiderWakeStage, ReadinessNeedsTheSettingsTheCharacterTableAndTheModel) {
  struct Case {
    const char* what;
    void (*apply)(WakeCarveRig&);
    int want;
  } const cases[] = {
      {"ready", [](WakeCarveRig&) {}, 0},
      {"no gameplay", [](WakeCarveRig& x) { x.step.context = nullptr; }, 120},
      {"no world holder", [](WakeCarveRig& x) { x.gameplay->course_slots.world = nullptr; }, 120},
      {"no render settings", [](WakeCarveRig& x) { x.holder->render_settings = nullptr; }, 120},
      {"no surface holder", [](WakeCarveRig& x) { x.gameplay->course_slots.surfaces = nullptr; }, 120},
      {"an empty surface holder", [](WakeCarveRig& x) { x.surfaces = nullptr; }, 120},
      {"no model", [](WakeCarveRig& x) { x.rider->visuals.model = nullptr; }, 120},
  };
  for (const Case& c : cases) {
    // A new rig per row keeps one row's nulled pointer from deciding the next row's result.
    WakeCarveRig x;
    c.apply(x);
    EXPECT_EQ(rider_wake_stage_ready(x.rider, &x.step), c.want) << c.what;
    // The update must refuse with the same code as the readiness check. The ready row is left out
    // because its update would go on to run a real step.
    if (c.want) {
      EXPECT_EQ(rider_wake_stage_update(x.rider, &x.step), c.want) << c.what;
    }
  }
  WakeCarveRig x;
  EXPECT_EQ(rider_wake_stage_ready(nullptr, &x.step), ZARN_EINVAL);
  EXPECT_EQ(rider_wake_stage_ready(x.rider, nullptr), ZARN_EINVAL);
}

TEST(RiderWakeStage, InputsAndTuningComeFromTheRiderItsModelAndTheRun) {
  WakeCarveRig x;
  const Rider& r = *x.rider;
  const SurfaceEffectTuning* entry = &x.table[WakeCarveRig::kCharacter];
  RiderWakeInput in;
  ASSERT_EQ(rider_wake_input_fill(&r, x.model, entry, &in), 0);
  // These compare addresses, not values: the input points into the rider and its model, so both
  // must outlive it, and later changes to the rider show through without another fill.
  EXPECT_EQ(in.velocity, r.ground.velocity.v);
  EXPECT_EQ(in.spread, r.ground.ground_normal.v);
  EXPECT_EQ(in.alignment, r.ground.ground_side.v);
  EXPECT_EQ(&in.board[0][0], &x.model->bones[WakeCarveRig::kBone][0]);
  EXPECT_EQ(in.direction, r.ground.ground_forward.v);
  // Lean and length are expected to share one source, the first approach value, while carve and
  // gate read entries 3 and 11.
  EXPECT_EQ(in.lean, &r.ground.approach[0].value);
  EXPECT_EQ(in.length, &r.ground.approach[0].value);
  EXPECT_EQ(in.carve, &r.ground.approach[3].value);
  EXPECT_EQ(in.gate, &r.ground.approach[11].value);
  EXPECT_EQ(in.reverse, &r.ground.travel_stance);
  EXPECT_EQ(in.mode, &r.mode.mode);
  EXPECT_EQ(in.surface->amount, 0.6f);
  EXPECT_EQ(in.surface->factor, 1.0f);
  EXPECT_EQ(in.surface->spray, 1u);
  // The wake bone must name one of the model's bone matrices.
  for (int32_t bone : {-1, 8}) {
    // The reference r names this same rider, so the fill sees the changed bone. With -1 and 8
    // refused and 7 accepted below, the upper limit is exact.
    x.rider->ground.wake_bone = bone;
    EXPECT_EQ(rider_wake_input_fill(&r, x.model, entry, &in), 120) << bone;
    EXPECT_EQ(rider_wake_stage_update(x.rider, &x.step), 120) << bone;
  }
  x.rider->ground.wake_bone = 7;
  EXPECT_EQ(rider_wake_input_fill(&r, x.model, entry, &in), 0) << "the last bone";
  // The bone is valid again here, so the 22 can only come from the null table entry.
  EXPECT_EQ(rider_wake_input_fill(&r, x.model, nullptr, &in), 22);

  RiderWakeTuning t;
  const RiderEffectParams* params = rider_effect_params_shared();
  RiderWakeSettings* wake = rider_wake_settings_shared();
  wake->colours[7][2] = 0.25f;
  ASSERT_EQ(rider_wake_tuning_fill(params, x.settings, wake, 7, &t), 0);
  // The numeric tuning is copied byte for byte, whereas the reference, colour and noise checked
  // below are pointers to shared data.
  EXPECT_EQ(memcmp(t.t, params->general, sizeof t.t), 0);
  EXPECT_EQ(t.t[0], 0.01f) << "the u scale";
  EXPECT_EQ(t.t[15], 2.0f) << "the noise rate";
  EXPECT_EQ(t.reference, x.settings->rider.zero_vector);
  EXPECT_EQ(t.colour, wake->colours[7]);
  EXPECT_EQ(t.colour[2], 0.25f);
  EXPECT_EQ(t.noise, effects_noise_table());
  // Slot 7 was accepted above, so -1 and 8 sit just outside the colour rows.
  for (int32_t slot : {-1, 8}) EXPECT_EQ(rider_wake_tuning_fill(params, x.settings, wake, slot, &t), 34) << slot;
  EXPECT_EQ(rider_wake_tuning_fill(params, nullptr, wake, 0, &t), 22);
}

TEST(RiderWakeStage, TheUpdateRefusesBadCharactersAndSlotsAndLaysAWakeOtherwise) {
  {
    WakeCarveRig x;
    x.rider->ground.character_index = 19;
    EXPECT_EQ(rider_wake_stage_update(x.rider, &x.step), 34);
    x.rider->ground.character_index = -1;
    EXPECT_EQ(rider_wake_stage_update(x.rider, &x.step), 34);
    // The character is put back to a good one first, so the third 34 can only be caused by
    // selection 8.
    x.rider->ground.character_index = WakeCarveRig::kCharacter;
    x.rider->select.selection = 8;
    EXPECT_EQ(rider_wake_stage_update(x.rider, &x.step), 34);
    EXPECT_EQ(x.wake()->count, 0) << "nothing written by a refused step";
  }
  {
    // A character whose entry leaves no wake: the rider carves without one.
    WakeCarveRig x;
    x.rider->ground.character_index = 0;
    // This is the same 60-step path as the carving run below; only the character differs, so the
    // missing wake must come from its table entry.
    for (int n = 0; n < 60; ++n) {
      x.place(n);
      ASSERT_EQ(rider_wake_stage_update(x.rider, &x.step), 0) << n;
    }
    EXPECT_EQ(x.wake()->active, 0);
    EXPECT_EQ(x.wake()->count, 0);
  }
  WakeCarveRig x;
  for (int n = 0; n < 60; ++n) {
    x.place(n);
    ASSERT_EQ(rider_wake_stage_update(x.rider, &x.step), 0) << n;
  }
  const RiderWake* w = x.wake();
  EXPECT_EQ(w->active, 1);
  EXPECT_EQ(w->strand_count, 5) << "a rider with a view: the long wake";
  // The count must show real growth after 60 steps yet stay within 30, so older points cannot
  // simply pile up.
  EXPECT_GT(w->count, 2);
  EXPECT_LE(w->count, 30);
  // The slot's colour 0.5, doubled: white.
  EXPECT_EQ(w->vertices[w->write_index].colour[0], 255);
  // A wake without its blocks is the update's 22.
  rider_wake_free(x.wake());
  EXPECT_EQ(rider_wake_stage_update(x.rider, &x.step), 22);
}

}  // namespace
