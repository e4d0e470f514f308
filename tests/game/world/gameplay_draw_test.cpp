/*
 * Checks which parts of a gameplay frame gameplay_draw reaches by scripting its words and
 * callbacks and counting the calls. The words can refuse a frame outright; past them the frame is
 * either the frozen loading picture, or the fade followed by the scene. The done output tells
 * whether a frame was produced, separately from the returned status. Errors kept in draw_error
 * come back on later calls, and the hold bytes and scene_frames in the state also carry from one
 * call to the next.
 */
#include "game/world/gameplay_draw.h"

#include <gtest/gtest.h>

#include "host/common/status.h"

namespace {

struct DrawDouble {
  GameplayDrawWords words{};
  int scene_rc = 0;
  uint32_t pending = 0;
  uint32_t in_range = 1;
  // At 1 the fade lets the scene through; at 0 it covers the screen and the scene is skipped.
  uint32_t alpha_zero = 1;
  int fade_rc = 0, capture_rc = 0;
  uint32_t scenes = 0, captures = 0, blits = 0, releases = 0, fades = 0, range_asks = 0;
  GameplayDrawOps ops{};
};
DrawDouble* dd(void* c) { return static_cast<DrawDouble*>(c); }

struct DrawRig {
  DrawDouble d;
  LoadingText text{};
  GameplayDrawState state{};
  int fade = 0;
  DrawRig() {
    // Words under which a draw is allowed. The five zeros are the ones the refusal table raises:
    // restoring, restore_pending, leaving, detached and activation.
    d.words = {1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
    d.ops.context = &d;
    d.ops.words = [](void* c, GameplayDrawWords* out) {
      *out = dd(c)->words;
      return 0;
    };
    d.ops.scene_draw = [](void* c) {
      dd(c)->scenes++;
      return dd(c)->scene_rc;
    };
    d.ops.renderer_ready = [](void* c, uint32_t* pending) {
      *pending = dd(c)->pending;
      return 0;
    };
    d.ops.listeners_update = [](void*) { return 0; };
    d.ops.listeners_in_range = [](void* c, uint32_t* in_range) {
      dd(c)->range_asks++;
      *in_range = dd(c)->in_range;
      return 0;
    };
    d.ops.fade_draw = [](void* c, const void*, uint32_t* alpha_zero) {
      dd(c)->fades++;
      *alpha_zero = dd(c)->alpha_zero;
      return dd(c)->fade_rc;
    };
    // The frozen picture has its own table inside ops with its own context pointer, so both
    // contexts need setting.
    d.ops.hold.context = &d;
    d.ops.hold.capture = [](void* c) {
      dd(c)->captures++;
      return dd(c)->capture_rc;
    };
    d.ops.hold.draw = [](void* c) {
      dd(c)->blits++;
      return 0;
    };
    d.ops.hold.release = [](void* c) {
      dd(c)->releases++;
      return 0;
    };
    state.text = &text;
    state.step_rate = 60.0f;
    state.ops = &d.ops;
  }
  int draw(int32_t* done) { return gameplay_draw(&state, &fade, done); }
};

// Rows that set two conditions fix the order: restoring wins over restore_pending, restore_pending
// over a latched 5, and a latched 34 over leaving.
TEST(GameplayDraw, RefusalsComeInTheirOrder) {
  struct Case {
    const char* what;
    void (*arrange)(DrawRig*);
    int rc;
  } cases[] = {
      {"closed", [](DrawRig* r) { r->d.words.open = 0; }, ZARN_EINVAL},
      {"off thread", [](DrawRig* r) { r->d.words.engine_thread = 0; }, ZARN_EPERM},
      {"restoring", [](DrawRig* r) { r->d.words.restoring = 1, r->d.words.restore_pending = 1; }, ZARN_EBUSY},
      {"restore pending", [](DrawRig* r) { r->d.words.restore_pending = 1, r->state.draw_error = 5; },
       ZARN_ENOTRECOVERABLE},
      {"latched", [](DrawRig* r) { r->state.draw_error = 34, r->d.words.leaving = 1; }, 34},
      {"leaving", [](DrawRig* r) { r->d.words.leaving = 1; }, ZARN_EBUSY},
      {"detached", [](DrawRig* r) { r->d.words.detached = 1; }, ZARN_EBUSY},
      {"activation", [](DrawRig* r) { r->d.words.activation = 1; }, ZARN_EBUSY},
      {"no blit", [](DrawRig* r) { r->d.words.stream_blit = 0; }, ZARN_ENODATA},
      {"no view set", [](DrawRig* r) { r->d.words.view_set = 0; }, ZARN_ENODATA},
  };
  for (const Case& c : cases) {
    DrawRig rig;
    c.arrange(&rig);
    // Starting at 7 shows that a refused draw writes the 0 itself.
    int32_t done = 7;
    EXPECT_EQ(rig.draw(&done), c.rc) << c.what;
    EXPECT_EQ(done, 0) << c.what;
    EXPECT_EQ(rig.d.scenes + rig.d.captures, 0u) << c.what;
  }
}

TEST(GameplayDraw, OutOfRangeTheFrozenPictureIsTheFrameUntilTheHoldIsCleared) {
  DrawRig rig;
  rig.d.in_range = 0;
  int32_t done = 0;
  for (int k = 0; k < 3; k++) {
    ASSERT_EQ(rig.draw(&done), 0);
    EXPECT_EQ(done, 1);
    // Only three steps pass here. At a step_rate of 60 half a second is 30 steps, so the label is
    // still up at the end of the test.
    rig.state.step_count++;
  }
  // The picture is captured once and drawn again for each of the three frames.
  EXPECT_EQ(rig.d.captures, 1u);
  EXPECT_EQ(rig.d.blits, 3u);
  EXPECT_EQ(rig.d.scenes + rig.d.fades, 0u);
  EXPECT_EQ(rig.d.range_asks, 1u);  // the hold bytes stop the asking
  EXPECT_EQ(rig.state.loading_hold[0], 1u);
  EXPECT_EQ(rig.state.loading_hold[1], 1u);
  EXPECT_EQ(rig.text.visible, 1u);
  // In range, but the hold bytes still set: still frozen.
  rig.d.in_range = 1;
  ASSERT_EQ(rig.draw(&done), 0);
  EXPECT_EQ(rig.d.blits, 4u);
  // The streaming stage clears them: released, the fade and the scene draw.
  rig.state.loading_hold[0] = rig.state.loading_hold[1] = 0;
  ASSERT_EQ(rig.draw(&done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.d.releases, 1u);
  EXPECT_EQ(rig.d.fades, 1u);
  EXPECT_EQ(rig.d.scenes, 1u);
  EXPECT_EQ(rig.text.visible, 1u);  // the label stays its half second
}

TEST(GameplayDraw, ABusyRendererBankOrACoveringFadeSkipTheScene) {
  DrawRig rig;
  rig.d.pending = 1;
  int32_t done = 7;
  EXPECT_EQ(rig.draw(&done), 0);
  // A pending renderer is no error: the status is 0, but no frame was produced and not even the
  // fade was drawn.
  EXPECT_EQ(done, 0);
  EXPECT_EQ(rig.d.fades, 0u);
  rig.d.pending = 0;
  rig.d.alpha_zero = 0;
  EXPECT_EQ(rig.draw(&done), 0);
  // The covering fade counts as a whole frame, so done is 1 without a scene.
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.d.scenes, 0u);
  rig.d.fade_rc = ZARN_EIO;
  EXPECT_EQ(rig.draw(&done), ZARN_EIO);
  EXPECT_EQ(rig.state.draw_error, ZARN_EIO);
  // The callback works again, so the repeated ZARN_EIO can only come from draw_error.
  rig.d.fade_rc = 0;
  EXPECT_EQ(rig.draw(&done), ZARN_EIO);  // latched
}

// Busy and again are passing waits once a scene frame has been drawn, so with scene_frames at 3 or
// 1 they are returned but not kept. At 0 they are latched, and ZARN_EIO is latched even at 3.
TEST(GameplayDraw, ASceneWaitIsLatchedOnlyBeforeTheFirstSceneFrame) {
  struct Case {
    int rc;
    uint32_t scene_frames;
    int32_t latched;
  } cases[] = {
      {ZARN_EBUSY, 3, 0}, {ZARN_EAGAIN, 1, 0}, {ZARN_EBUSY, 0, ZARN_EBUSY}, {ZARN_EAGAIN, 0, ZARN_EAGAIN},
      {ZARN_EIO, 3, ZARN_EIO},
  };
  for (const Case& c : cases) {
    DrawRig rig;
    rig.state.scene_frames = c.scene_frames;
    rig.d.scene_rc = c.rc;
    int32_t done = 7;
    // Rows with scene frames go through the whole draw; rows at 0 call the scene step directly,
    // which keeps the loading picture out of the result.
    EXPECT_EQ(c.scene_frames ? rig.draw(&done) : gameplay_scene_draw(&rig.state, &done), c.rc) << c.rc;
    EXPECT_EQ(done, 0);
    EXPECT_EQ(rig.state.draw_error, c.latched) << c.rc << " " << c.scene_frames;
    EXPECT_EQ(rig.d.captures, 0u);  // scene frames skip the loading picture
  }
  DrawRig rig;
  rig.state.scene_frames = 1;
  int32_t done = 0;
  EXPECT_EQ(rig.draw(&done), 0);
  EXPECT_EQ(done, 1);
}

TEST(GameplayDraw, TheUnbuiltNeighboursAnswer129) {
  // The ops pointer stays null, which gives ZARN_ENOTSUP, while a null state is an invalid
  // argument. Done is cleared by the time both calls have returned.
  GameplayDrawState state{};
  LoadingText text{};
  state.text = &text;
  int32_t done = 7;
  EXPECT_EQ(gameplay_draw(&state, nullptr, &done), ZARN_ENOTSUP);
  EXPECT_EQ(gameplay_draw(nullptr, nullptr, &done), ZARN_EINVAL);
  EXPECT_EQ(done, 0);
}

}  // namespace
