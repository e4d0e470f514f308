/*
 * Tests how a fade specification becomes a running screen fade: frame counts turn into seconds,
 * and a started fade takes two of the four overlays. FadeHost ties a host, a fade process, an
 * overlay pool and a seeded random source together, and the tests start fades through it or call
 * script_host_fade_start directly. The outcome is checked in the returned status, the started
 * flag, the fade process with its overlays, and the slot's fade_hold_countdown. A refused start
 * must leave the overlay pool as it was.
 */
#include "script/host/script_host_fades.h"

#include <gtest/gtest.h>

#include <memory>

#include "game/loop/game_random.h"
#include "game/loop/race_session.h"
#include "gfx/renderer/screen_fade_process.h"
#include "gfx/renderer/screen_fades.h"
#include "host/common/status.h"
#include "script/host/script_host.h"

namespace {

// A host with a gameplay link and a fade process at rest over four free overlays.
struct FadeHost {
  ScriptHost host;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext{}};
  OverlaySlots overlays;
  ScreenFadeProcess fade = {};
  GameRandom random;
  // The fade points at the overlays member of this same object, so a FadeHost has to stay where it
  // was built; a moved one would still use the old pool. The random test relies on the seed 7.
  FadeHost() {
    script_host_init(&host);
    host.gameplay = gameplay.get();
    overlay_slots_init(&overlays, nullptr);
    fade.overlays = &overlays;
    random_seed(&random, 7);
  }
  int start(ScriptFadeSpec d, int32_t in_hold, int32_t entry, float* in, int32_t* started, uint32_t slot = 0) {
    return script_host_fade_start(&host, slot, &fade, &random, &d, in_hold, entry, in, started);
  }
};

TEST(ScriptHostFades, FramesAreSixtiethsOfASecond) {
  EXPECT_FLOAT_EQ(script_frames_to_seconds(0), 0.0f);
  EXPECT_FLOAT_EQ(script_frames_to_seconds(30), 0.5f);
  EXPECT_FLOAT_EQ(script_frames_to_seconds(120), 2.0f);
  EXPECT_FLOAT_EQ(script_frames_to_seconds(-6), -0.1f);
}

TEST(ScriptHostFades, EachKindMakesTwoOverlaysOfItsShapeAndColour) {
  struct Case {
    uint8_t kind, variant;
    uint32_t overlay;
    float x, y;  // a wipe's direction
  } cases[] = {
      {1, 0, OVERLAY_PLAIN, 0, 0},  {2, 1, OVERLAY_WIPE, -1, 0}, {3, 0, OVERLAY_WIPE, 1, 0},
      {4, 1, OVERLAY_WIPE, 0, -1},  {5, 0, OVERLAY_WIPE, 0, 1},  {6, 1, OVERLAY_POINT, 0, 0},
  };
  for (const Case& k : cases) {
    FadeHost f;
    // The 99 shows that the countdown is overwritten, not added to: it must end at 12 + 18 = 30.
    f.host.slots.slots[1].fade_hold_countdown = 99;
    float in = -1;
    int32_t started = 0;
    ASSERT_EQ(f.start({k.kind, k.variant, 12, 18, 30}, 1, 1, &in, &started, 1), 0) << (int)k.kind;
    EXPECT_EQ(started, 1);
    // 12 frames at 60 a second give 0.2 s; in the same way 18 give the hold of 0.3 s and 30 the
    // fade-out of 0.5 s.
    EXPECT_FLOAT_EQ(in, 0.2f);
    EXPECT_EQ(f.host.slots.slots[1].fade_hold_countdown, 30) << "fade-in and hold frames";
    ASSERT_EQ(f.fade.active, 1);
    EXPECT_EQ(f.fade.started_kind, 2u);
    EXPECT_FLOAT_EQ(f.fade.in, 0.2f);
    EXPECT_FLOAT_EQ(f.fade.hold, 0.3f);
    EXPECT_FLOAT_EQ(f.fade.out, 0.5f);
    EXPECT_EQ(overlay_slots_free(&f.overlays), 2u);
    for (const OverlaySlot* o : {f.fade.overlay_a, f.fade.overlay_b}) {
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(o->kind, k.overlay) << (int)k.kind;
      // The variant picks the colour: parameters 1 and 3 are 1.0 for variant 1 and 0.0 for variant
      // 0, while parameter 0 is 1.0 in both.
      const float want = k.variant ? 1.0f : 0.0f;
      EXPECT_EQ(o->parameters[0], 1.0f);
      EXPECT_EQ(o->parameters[1], want);
      EXPECT_EQ(o->parameters[3], want);
      if (k.overlay == OVERLAY_WIPE) {
        EXPECT_EQ(o->values[0], k.x) << (int)k.kind;
        EXPECT_EQ(o->values[1], k.y) << (int)k.kind;
      }
    }
    EXPECT_NE(f.fade.overlay_a, f.fade.overlay_b);
  }
}

TEST(ScriptHostFades, WithoutFadeInAndHoldOnlyTheFadeOutRuns) {
  FadeHost f;
  f.host.slots.slots[0].fade_hold_countdown = 5;
  float in = -1;
  int32_t started = 0;
  // With in_hold at 0 the 12 and 18 frames are dropped, so the fade-in and hold are 0 and the
  // countdown of 5 is overwritten with 0.
  ASSERT_EQ(f.start({1, 0, 12, 18, 30}, 0, 0, &in, &started), 0);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(in, 0.0f);
  EXPECT_EQ(f.fade.in, 0.0f);
  EXPECT_EQ(f.fade.hold, 0.0f);
  EXPECT_EQ(f.host.slots.slots[0].fade_hold_countdown, 0);
  // A second fade brings the first to rest: its overlays are given back.
  ASSERT_EQ(f.start({2, 0, 0, 0, 6}, 1, 0, &in, &started), 0);
  // Two of four are free because the first pair went back before the second was taken; had it been
  // kept, none would be left.
  EXPECT_EQ(overlay_slots_free(&f.overlays), 2u);
  EXPECT_EQ(f.fade.overlay_a->kind, (uint32_t)OVERLAY_WIPE);
}

TEST(ScriptHostFades, WhatStartsNothingAndWhatIsRefused) {
  struct Case {
    const char* what;
    ScriptFadeSpec d;
    int32_t entry;
    uint32_t used;  // overlays already in use
    int want;
  } cases[] = {
      {"no frames at all", {3, 0, 0, 0, 0}, 1, 0, 0},
      {"negative frames summing to none", {3, 0, 5, -10, 5}, 0, 0, 0},
      {"kind 7 on entry without a fade-in", {7, 0, 0, 10, 10}, 1, 0, 0},
      {"kind 7 outside the entry", {7, 0, 0, 10, 10}, 0, 0, ZARN_ENOTSUP},
      {"kind 0", {0, 0, 10, 10, 10}, 1, 0, ZARN_ENOTSUP},
      {"kind 9", {9, 0, 10, 10, 10}, 1, 0, ZARN_ENOTSUP},
      {"variant 2", {1, 2, 10, 10, 10}, 1, 0, ZARN_ENOTSUP},
      {"three of the four overlays in use", {3, 0, 10, 10, 10}, 1, 3, ZARN_ENOTSUP},
      {"two of the four in use", {3, 0, 10, 10, 10}, 1, 2, 0},
  };
  for (const Case& k : cases) {
    FadeHost f;
    const float colour[4] = {1, 0, 0, 0};
    for (uint32_t i = 0; i < k.used; ++i) ASSERT_NE(screen_fade_overlay_add(&f.overlays, colour), nullptr);
    f.host.slots.slots[0].fade_hold_countdown = 4;
    float in = -1;
    int32_t started = -1;
    EXPECT_EQ(f.start(k.d, 1, k.entry, &in, &started), k.want) << k.what;
    // A fade runs when the call is accepted, the kind is not 7 and the frames sum above 0. For the
    // last row that is 30 frames with two overlays in use, so 4 - 2 - 2 = 0 stay free.
    bool ran = k.want == 0 && k.d.kind != 7 && k.d.in_frames + k.d.hold_frames + k.d.out_frames > 0;
    EXPECT_EQ(started, ran ? 1 : 0) << k.what;
    EXPECT_EQ(f.fade.active, ran ? 1 : 0) << k.what;
    EXPECT_EQ(overlay_slots_free(&f.overlays), 4 - k.used - (ran ? 2 : 0)) << k.what;
    if (!ran) {
      // A start that runs nothing still clears the countdown on entry, even when it is refused;
      // outside the entry the 4 stays.
      EXPECT_EQ(f.host.slots.slots[0].fade_hold_countdown, k.entry ? 0 : 4) << k.what;
    }
  }

  FadeHost f;
  float in = 0;
  int32_t started = 0;
  ScriptFadeSpec d = {1, 0, 10, 10, 10};
  EXPECT_EQ(script_host_fade_start(&f.host, 0, nullptr, &f.random, &d, 1, 1, &in, &started), ZARN_ENODATA);
  EXPECT_EQ(script_host_fade_start(&f.host, 0, &f.fade, nullptr, &d, 1, 1, &in, &started), ZARN_ENODATA);
  // A slot number out of range is ZARN_EINVAL, whereas a missing fade process, random source or
  // gameplay link is ZARN_ENODATA. None of these calls may take an overlay, hence the four free
  // ones at the end.
  EXPECT_EQ(script_host_fade_start(&f.host, 4, &f.fade, &f.random, &d, 1, 1, &in, &started), ZARN_EINVAL);
  f.host.gameplay = nullptr;
  EXPECT_EQ(script_host_fade_start(&f.host, 0, &f.fade, &f.random, &d, 1, 1, &in, &started), ZARN_ENODATA);
  EXPECT_EQ(overlay_slots_free(&f.overlays), 4u);
}

TEST(ScriptHostFades, PointOverlaysDrawFromTheRandomSource) {
  FadeHost a, b;
  random_seed(&b.random, 8);
  float in = 0;
  int32_t started = 0;
  ASSERT_EQ(a.start({6, 0, 1, 0, 1}, 1, 0, &in, &started), 0);
  ASSERT_EQ(b.start({6, 0, 1, 0, 1}, 1, 0, &in, &started), 0);
  // Scaling the second coordinate by 1000 folds the pair into one number, so a change in either
  // coordinate shows in a single comparison.
  EXPECT_NE(a.fade.overlay_a->values[0] + a.fade.overlay_a->values[1] * 1000,
            b.fade.overlay_a->values[0] + b.fade.overlay_a->values[1] * 1000);
  GameRandom four;
  random_seed(&four, 7);
  // Skips the four draws that the two points used, starting from the seed FadeHost gives; the
  // fifth draw of both generators must then agree. An extra or missing draw in the fade would
  // shift the sequence.
  for (int i = 0; i < 4; ++i) random_next(&four);
  EXPECT_EQ(random_next(&a.random), random_next(&four)) << "two draws for each of the two points";
  EXPECT_EQ(script_host_fade_overlay_make(&a.fade, nullptr, 6, 0), nullptr);
  EXPECT_EQ(script_host_fade_overlay_make(&a.fade, &a.random, 7, 0), nullptr);
  EXPECT_EQ(script_host_fade_overlay_make(&a.fade, &a.random, 1, 2), nullptr);
}

}  // namespace
