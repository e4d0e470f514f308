// The presenter's own window on a real X display (the swapchain is the double).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "enginehost/present/presenter.h"
#include "tests/support/present_doubles.h"
#include "tests/support/window_driver.h"

namespace {

bool have_display() { return test_window_display(); }

// The whole struct is zeroed first, so a field a test does not set, such as the fallback size,
// reads as 0. The byte limit starts at the maximum; a test that wants a size refused lowers it.
PresenterConfig windowed(uint32_t width, uint32_t height) {
  PresenterConfig c;
  memset(&c, 0, sizeof c);
  c.version = 2;
  c.flags = PRESENTER_FLAG_WINDOW;
  c.width = width;
  c.height = height;
  c.output_byte_limit = PRESENTER_MAX_OUTPUT_BYTES;
  c.pacing = FramePacingDescriptor{1, 1, FRAME_PACING_UNPACED, 0, 0};
  return c;
}

// The swapchain double and the frame source are members, so they are still alive when TearDown
// destroys the presenter and go away after it.
struct RealWindow : ::testing::Test {
  SwapchainDoubleScope swapchain;
  FrameSource source;
  Presenter* p = nullptr;
  PresenterStatus status = {};

  void SetUp() override {
    // A skip returns from SetUp before the source is opened and the test body does not run.
    // TearDown still does, which is one reason it checks p.
    if (!have_display()) GTEST_SKIP() << "no display for " << kTestWindowDriver;
    ASSERT_TRUE(source.open(640, 480));
  }
  void TearDown() override {
    if (p) {
      EXPECT_EQ(presenter_destroy(&p), 0);
    }
  }
};

TEST_F(RealWindow, OpensShownAndResizable) {
  PresenterConfig c = windowed(640, 480);
  ASSERT_EQ(presenter_create(&p, &c, &status), 0) << status.code << " " << status.sdl_text;
  EXPECT_EQ(status.code, 0u);
  PresenterStats st;
  ASSERT_EQ(presenter_stats(p, &st), 0);
  EXPECT_STREQ(st.driver, kTestWindowDriver);
  EXPECT_NE(st.window_id, 0u);
  // The mask keeps three bits, so one comparison shows that shown and resizable are set and hidden
  // is clear, whatever other flags the window has.
  EXPECT_EQ(st.window_flags & (WINDOW_FLAG_SHOWN | WINDOW_FLAG_RESIZABLE | WINDOW_FLAG_HIDDEN),
            WINDOW_FLAG_SHOWN | WINDOW_FLAG_RESIZABLE);
  EXPECT_EQ(st.output_width, 640u);
  EXPECT_EQ(swapchain_double().open_width, 640u);
  VideoState vs;
  ASSERT_EQ(presenter_read_video_state(p, &vs), 0);
  EXPECT_EQ(vs.prefs.mode, 0u);
  EXPECT_EQ(vs.prefs.width, 640u);
  EXPECT_EQ(vs.drawable_width, 640u);
  EXPECT_NE(vs.prefs.hash, 0u);
}

TEST_F(RealWindow, ARequestedSizeThatDoesNotFitOpensAtTheFallback) {
  PresenterConfig c = windowed(1024, 768);
  // At 4 bytes a pixel the request needs 1024 * 768 * 4 = 3145728 bytes and the limit is 1920000.
  // The fallback needs exactly 1920000, so a size equal to the limit is accepted.
  c.output_byte_limit = 800 * 600 * 4;
  c.fallback_width = 800;
  c.fallback_height = 600;
  ASSERT_EQ(presenter_create(&p, &c, &status), 0);
  // The call returns 0 and still fills in a status: opening at the fallback is a success, and a
  // caller learns of it from the code.
  EXPECT_EQ(status.code, 3u);
  EXPECT_EQ(status.stage, 1u);
  PresenterStats st;
  ASSERT_EQ(presenter_stats(p, &st), 0);
  EXPECT_EQ(st.output_width, 800u);
  EXPECT_EQ(st.output_height, 600u);
}

TEST_F(RealWindow, DestroyWaitsForThePacketsThenClosesTheWindow) {
  PresenterConfig c = windowed(640, 480);
  ASSERT_EQ(presenter_create(&p, &c, &status), 0);
  PresenterStats st;
  ASSERT_EQ(presenter_stats(p, &st), 0);
  // The id is kept because the window has to be looked up after the presenter that reported it is
  // gone.
  uint32_t id = st.window_id;
  ASSERT_NE(window_system()->window_from_id(id), nullptr);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_TRUE(source.frame(&key));
  ASSERT_EQ(presenter_submit_frame(p, source.executor(), &key, &block), 0);
  ASSERT_EQ(presenter_retire(p, &block), 0);
  ASSERT_TRUE(source.give_back(key));
  // The busy answer is met by the first destroy alone. That call returns 6 and keeps both p and
  // the window, so the caller can simply call again.
  swapchain_double_fail(SD_PACKET_RELEASE, SWAPCHAIN_BUSY);
  EXPECT_EQ(presenter_destroy(&p), 6);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(window_system()->window_from_id(id), nullptr);
  ASSERT_EQ(presenter_destroy(&p), 0);
  EXPECT_EQ(window_system()->window_from_id(id), nullptr);
  SwapchainDoubleState& sd = swapchain_double();
  // One sum covers four counts; a leftover swapchain, device, instance or packet makes it nonzero.
  EXPECT_EQ(sd.swapchains_open + sd.devices_open + sd.instances_open + sd.packets_live, 0u);
}

}  // namespace

namespace {

TEST_F(RealWindow, BorderlessFullscreenAndBackToAWindow) {
  PresenterConfig c = windowed(640, 480);
  ASSERT_EQ(presenter_create(&p, &c, &status), 0);
  VideoStateReport v;
  ASSERT_EQ(presenter_query_video(p, &v), 0);
  VideoPreferences windowed_prefs = v.prefs;
  ASSERT_EQ(video_prefs_validate(&windowed_prefs), 0);
  // The two sets of preferences differ in the mode alone, so the way back asks for the size the
  // window had at first.
  VideoPreferences full = windowed_prefs;
  full.mode = 1;
  // The X server takes real time to get there; the apply itself gives up after 2 s, and
  // the loop after 10.
  int rc = 6;
  // rc starts at 6, the "try again" result, to enter the loop. 2000 tries with 5000 us of sleep
  // make the 10 s; any other result ends the loop at once.
  for (int i = 0; i < 2000 && rc == 6; i++) {
    rc = presenter_apply_video_kind(p, &full, 0);
    if (rc == 6) usleep(5000);
  }
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(presenter_query_video(p, &v), 0);
  EXPECT_EQ(v.prefs.mode, 1u);
  // The fullscreen size depends on the display, so the drawable is compared with the reported
  // preferences and not with fixed numbers.
  EXPECT_EQ(v.drawable_width, (uint32_t)v.prefs.width);
  EXPECT_EQ(v.drawable_height, (uint32_t)v.prefs.height);
  EXPECT_EQ(swapchain_double().open_width, v.drawable_width);
  EXPECT_EQ(p->config.width, v.drawable_width);
  // rc is 0 here. Without this reset the second loop would not run and the check after it would
  // pass with nothing applied.
  rc = 6;
  for (int i = 0; i < 2000 && rc == 6; i++) {
    rc = presenter_apply_video_kind(p, &windowed_prefs, 0);
    if (rc == 6) usleep(5000);
  }
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(presenter_query_video(p, &v), 0);
  EXPECT_EQ(v.prefs.mode, 0u);
  EXPECT_EQ(v.drawable_width, 640u);
  EXPECT_EQ(v.drawable_height, 480u);
  EXPECT_EQ(p->config.width, 640u);
}

}  // namespace
