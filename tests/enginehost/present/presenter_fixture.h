// A presenter over the scripted window system and the swapchain double, with frames and
// images from a real request executor, on a manual clock.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include "enginehost/present/presenter.h"
#include "enginehost/present/presenter_host.h"
#include "tests/support/manual_clock.h"
#include "tests/support/present_doubles.h"

// Runs a presenter on test doubles and checks at the end that nothing was left open. A test calls
// create(), presents through the helpers, retires each completion and gives its key back to the
// source. The helpers share the presenter in p, which TearDown() drains and destroys if the test
// left it open.
inline PresenterConfig presenter_config(uint32_t flags = PRESENTER_FLAG_WINDOW, uint32_t width = 640,
                                        uint32_t height = 480, uint32_t rate = 60) {
  PresenterConfig c;
  memset(&c, 0, sizeof c);
  c.version = 2;
  c.flags = flags;
  c.width = width;
  c.height = height;
  c.output_byte_limit = PRESENTER_MAX_OUTPUT_BYTES;
  c.pacing = FramePacingDescriptor{1, 1, FRAME_PACING_PACED, rate, 1};
  if (flags & (PRESENTER_FLAG_SCALE_POINT | PRESENTER_FLAG_SCALE_FILTERED)) {
    c.logical_width = 640;
    c.logical_height = 480;
    c.image_byte_limit = 640 * 480 * 4;
    c.scaled_byte_limit = PRESENTER_MAX_SCALED_BYTES;
  }
  return c;
}

inline bool all_zero(const void* p, size_t n) {
  const unsigned char* b = (const unsigned char*)p;
  for (size_t i = 0; i < n; i++) {
    if (b[i]) return false;
  }
  return true;
}

// Members are destroyed in reverse order, so the source goes first and the clock outlives the
// scope that points at it.
struct PresenterFixture : ::testing::Test {
  WindowFakeScope window_scope;
  SwapchainDoubleScope swapchain_scope;
  ManualClock clock;
  ManualClockScope clock_scope{&clock};
  PresenterFixture() { clock.pause_step_ns = 20000; }  // a spinning wait sees time pass
  FrameSource source;
  Presenter* p = nullptr;
  PresenterStatus status = {};

  void SetUp() override { ASSERT_TRUE(source.open(640, 480)); }

  // The slot must be empty, so destroy one presenter before creating the next. A refused
  // configuration leaves p null, but a failed window open leaves a presenter to destroy.
  int create(const PresenterConfig& c) { return presenter_create(&p, &c, &status); }

  // Presents one rendered frame into block; the key is given for the retire.
  int present_frame(PresentCompletion* block, RequestTicket* key) {
    EXPECT_TRUE(source.frame(key));
    // The block must be all zero on entry and stay alive after a busy result, since a later retry
    // fills it in.
    return presenter_submit_frame(p, source.executor(), key, block);
  }

  int present_image(uint32_t colour, PresentCompletion* block, RequestTicket* key) {
    EXPECT_TRUE(source.image(colour, key));
    return presenter_submit_image(p, source.executor(), key, block);
  }

  PresenterStats stats() {
    PresenterStats st;
    EXPECT_EQ(presenter_stats(p, &st), 0);
    return st;
  }

  void TearDown() override {
    if (!p) return;
    // The work is in the condition, which stops at the first nonzero result. Abandon doesn't drop
    // a presented frame while the device works, so a test has to retire that itself.
    for (int i = 0; i < 4 && presenter_abandon(p) == 0; i++) {
    }
    EXPECT_EQ(presenter_destroy(&p), 0);
    EXPECT_EQ(p, nullptr);
    SwapchainDoubleState& sd = swapchain_double();
    EXPECT_EQ(sd.swapchains_open + sd.devices_open + sd.instances_open + sd.packets_live, 0u);
    EXPECT_EQ(window_fake().quits, window_fake().inits);
  }
};
