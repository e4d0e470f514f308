// The host session the product asks for, from the render parameters the entry fills.
#include <gtest/gtest.h>

#include "enginehost/executor/request_executor.h"
#include "enginehost/present/presenter_config.h"
#include "enginehost/session/host_session.h"
#include "host/common/status.h"
#include "host/video/video_prefs.h"
#include "programs/assembly/product_assembly.h"

namespace {

// Checks how product_session_config turns render parameters into a HostSessionConfig. The helper
// builds the parameters the way the product's defaults do: preferences first, then the frame
// limit, then a zeroed EngineHostConfig filled from them, of which only the render part is
// returned. The tests convert that record unchanged, with another presentation mode or frame
// limit, or with one field spoiled, and compare the result with the input or with fixed values.
// Presenter settings that come out are also put through the presenter's own check.
EngineHostRenderParams defaults(uint32_t width, uint32_t height, uint32_t frame_limit) {
  EngineHostConfig config = {};
  VideoPreferences prefs;
  video_prefs_defaults(&prefs, width, height);
  prefs.frame_limit = frame_limit;
  host_config_fill_defaults(&config, &prefs, 0);
  return config.render;
}

TEST(ProductSession, TheDefaultsGiveTheWindowOfThePreferencesAndTheExecutorOfTheRecord) {
  EngineHostRenderParams r = defaults(720, 540, 60);
  HostSessionConfig c;
  // An ASSERT, since c is given no values beforehand: after a refusal the comparisons below would
  // read fields nobody filled.
  ASSERT_EQ(product_session_config(&r, &c), 0);
  EXPECT_EQ(c.version, 1u);
  EXPECT_EQ(c.seal_mode, r.session.mode);
  // The executor reads the record's bytes as its channel and render core configuration.
  EXPECT_EQ(c.executor.version, 1u);
  EXPECT_EQ(c.executor.channel.slot_count, r.executor.channel.slots);
  EXPECT_EQ(c.executor.channel.items_per_slot, r.executor.channel.items_per_slot);
  EXPECT_EQ(c.executor.channel.payload_bytes, r.executor.channel.payload_per_slot);
  EXPECT_EQ(c.executor.core.max_targets, 2u);
  EXPECT_EQ(c.executor.core.colour_budget, 0x80000000u);
  EXPECT_EQ(c.executor.core.depth_budget, 0x40000000u);
  EXPECT_EQ(c.executor.core.width, 1280u);
  EXPECT_EQ(c.executor.core.height, 960u);
  EXPECT_EQ(c.window.version, 1u);
  // The rendered 1280 x 960 frame is scaled, filtered, into the 720 x 540 window.
  EXPECT_EQ(c.window.presentation_mode, 2u);
  EXPECT_EQ(c.window.capacity, 32u);
  const PresenterConfig& p = c.window.presenter;
  EXPECT_EQ(p.flags, (uint32_t)(PRESENTER_FLAG_WINDOW | PRESENTER_FLAG_SCALE_FILTERED));
  EXPECT_EQ(p.width, 720u);
  EXPECT_EQ(p.height, 540u);
  // The logical size is the rendered frame's, not the window's: 1280 x 960 against 720 x 540, both
  // 4:3, so scaling keeps the proportions.
  EXPECT_EQ(p.logical_width, c.executor.core.width);
  EXPECT_EQ(p.logical_height, c.executor.core.height);
  EXPECT_EQ(p.image_byte_limit, 0x8000000u);
  EXPECT_EQ(p.scaled_byte_limit, 0x4000000u);
  EXPECT_EQ(p.fallback_width, 640u);
  EXPECT_EQ(p.fallback_height, 480u);
  EXPECT_EQ(presenter_config_check(&p), 0);
  EXPECT_TRUE(presenter_size_fits(&p, 720, 540));
  EXPECT_EQ(presenter_frame_limit(&p.pacing), 60u);
}

// Mode 0 has no scaling flag, no logical size and a zero image byte limit; modes 1 and 2 carry the
// 1280 logical width and a nonzero limit, and differ only in the point or filtered flag.
TEST(ProductSession, EachPresentationModeGivesItsScalingAndOnlyScaledModesALogicalSize) {
  struct Case {
    uint32_t mode;
    uint32_t flags;
    uint32_t logical_width;
  } cases[] = {
      {0, PRESENTER_FLAG_WINDOW, 0},
      {1, PRESENTER_FLAG_WINDOW | PRESENTER_FLAG_SCALE_POINT, 1280},
      {2, PRESENTER_FLAG_WINDOW | PRESENTER_FLAG_SCALE_FILTERED, 1280},
  };
  for (const Case& k : cases) {
    EngineHostRenderParams r = defaults(720, 540, 60);
    r.presenter.mode = k.mode;
    HostSessionConfig c;
    ASSERT_EQ(product_session_config(&r, &c), 0) << k.mode;
    EXPECT_EQ(c.window.presentation_mode, k.mode);
    EXPECT_EQ(c.window.presenter.flags, k.flags) << k.mode;
    EXPECT_EQ(c.window.presenter.logical_width, k.logical_width) << k.mode;
    // Compares two truth values, so the limit must be zero in mode 0 as well as nonzero in the
    // scaled modes.
    EXPECT_EQ(c.window.presenter.image_byte_limit != 0, k.mode != 0) << k.mode;
    EXPECT_EQ(presenter_config_check(&c.window.presenter), 0) << k.mode;
  }
}

// An unsupported rate is no error: the conversion still returns 0 and only the pacing mode
// changes. 59 is not rounded to 60, while 144 comes back as 144.
TEST(ProductSession, AFrameLimitOutsideTheSupportedRatesRunsUnpaced) {
  for (uint32_t limit : {0u, 59u, 1000u}) {
    EngineHostRenderParams r = defaults(800, 600, limit);
    HostSessionConfig c;
    ASSERT_EQ(product_session_config(&r, &c), 0) << limit;
    EXPECT_EQ(c.window.presenter.pacing.mode, (uint32_t)FRAME_PACING_UNPACED) << limit;
  }
  EngineHostRenderParams r = defaults(800, 600, 144);
  HostSessionConfig c;
  ASSERT_EQ(product_session_config(&r, &c), 0);
  EXPECT_EQ(presenter_frame_limit(&c.window.presenter.pacing), 144u);
}

TEST(ProductSession, RecordsThatDescribeNoUsableSessionAreRefused) {
  struct Case {
    const char* what;
    // The lambdas capture nothing, so they convert to plain function pointers.
    void (*spoil)(EngineHostRenderParams*);
  } cases[] = {
      {"session version", [](EngineHostRenderParams* r) { r->session.version = 2; }},
      {"no event queue", [](EngineHostRenderParams* r) { r->presenter.queue_depth = 0; }},
      {"no window width", [](EngineHostRenderParams* r) { r->presenter.window_width = 0; }},
      {"no window height", [](EngineHostRenderParams* r) { r->presenter.window_height = 0; }},
      {"window too wide", [](EngineHostRenderParams* r) { r->presenter.window_width = 8193; }},
      {"unknown presentation mode", [](EngineHostRenderParams* r) { r->presenter.mode = 3; }},
      {"image limit below the frame", [](EngineHostRenderParams* r) { r->presenter.image_bytes = 1280 * 960 * 4 - 1; }},
      {"fallback too large", [](EngineHostRenderParams* r) { r->presenter.virtual_width = 8193; }},
      {"no staging bytes", [](EngineHostRenderParams* r) { r->presenter.staging_bytes = 0; }},
  };
  for (const Case& k : cases) {
    // A fresh valid record for each case, so a refusal can only come from the one field spoiled.
    // For the image limit that is 1280 * 960 * 4 - 1 = 4915199 bytes, one short of a
    // four-byte-per-pixel frame.
    EngineHostRenderParams r = defaults(720, 540, 60);
    k.spoil(&r);
    HostSessionConfig c;
    EXPECT_EQ(product_session_config(&r, &c), ZARN_EINVAL) << k.what;
  }
  HostSessionConfig c;
  // A null record is refused with the same code as a spoiled one.
  EXPECT_EQ(product_session_config(nullptr, &c), ZARN_EINVAL);
}

}  // namespace
