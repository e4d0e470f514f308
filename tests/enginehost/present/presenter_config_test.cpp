// The presenter configuration checks, the size check and the frame limit.
#include <gtest/gtest.h>

#include "enginehost/present/presenter_config.h"

namespace {

// Pins down which presenter configurations are accepted, which output sizes fit the byte limits
// and which pacing rates set the frame limit. The first two tests start from an accepted
// configuration and change a few fields, so a refusal can be traced to the change. The scaled
// baseline is built on the windowed one, so an edit there reaches both.
PresenterConfig windowed() {
  // Zeroing matters: without a scaling flag, a logical width or scaled limit of even 1 is refused
  // with code 2.
  PresenterConfig c{};
  c.version = 2;
  c.flags = PRESENTER_FLAG_WINDOW;
  c.width = 1280;
  c.height = 960;
  c.output_byte_limit = PRESENTER_MAX_OUTPUT_BYTES;
  c.pacing = FramePacingDescriptor{1, 1, FRAME_PACING_PACED, 60, 1};
  return c;
}

PresenterConfig scaled_filtered() {
  PresenterConfig c = windowed();
  c.flags = PRESENTER_FLAG_WINDOW | PRESENTER_FLAG_SCALE_FILTERED;
  c.logical_width = 640;
  c.logical_height = 480;
  // Exactly one 640 x 480 frame at 4 bytes a pixel, 1,228,800 bytes, so the table can show that
  // one byte less is refused.
  c.image_byte_limit = 640 * 480 * 4;
  c.scaled_byte_limit = PRESENTER_MAX_SCALED_BYTES;
  return c;
}

struct ConfigCase {
  const char* what;
  PresenterConfig config;
  int expected;
};

// Edits a by-value copy, so one row can't affect another. The edit is a plain function pointer,
// which only lambdas without captures convert to.
PresenterConfig with(PresenterConfig c, void (*edit)(PresenterConfig*)) {
  edit(&c);
  return c;
}

// Code 2 marks a version, flag set or field that doesn't go with the mode, code 3 a size or limit
// out of range. A scaled limit of 1 gives 2 without scaling, while one byte above the maximum
// gives 3 with it.
TEST(PresenterConfig, ChecksVersionFlagsSizesAndLimits) {
  const ConfigCase cases[] = {
      {"windowed", windowed(), 0},
      {"scaled", scaled_filtered(), 0},
      {"no window at all", with(windowed(), [](PresenterConfig* c) { c->flags = 0; }), 0},
      {"version 1", with(windowed(), [](PresenterConfig* c) { c->version = 1; }), 2},
      {"flags 8", with(windowed(), [](PresenterConfig* c) { c->flags = 9; }), 2},
      {"both scalings", with(scaled_filtered(), [](PresenterConfig* c) { c->flags = 7; }), 2},
      {"scaling without window", with(scaled_filtered(), [](PresenterConfig* c) { c->flags = 4; }), 2},
      {"logical size unscaled", with(windowed(), [](PresenterConfig* c) { c->logical_width = 1; }), 2},
      {"scaled limit unscaled", with(windowed(), [](PresenterConfig* c) { c->scaled_byte_limit = 1; }), 2},
      {"width 0", with(windowed(), [](PresenterConfig* c) { c->width = 0; }), 3},
      {"height 8193", with(windowed(), [](PresenterConfig* c) { c->height = 8193; }), 3},
      {"output limit 0", with(windowed(), [](PresenterConfig* c) { c->output_byte_limit = 0; }), 3},
      {"output limit high", with(windowed(), [](PresenterConfig* c) { c->output_byte_limit = PRESENTER_MAX_OUTPUT_BYTES + 1; }), 3},
      {"logical 0", with(scaled_filtered(), [](PresenterConfig* c) { c->logical_height = 0; }), 3},
      {"image limit below the frame", with(scaled_filtered(), [](PresenterConfig* c) { c->image_byte_limit = 640 * 480 * 4 - 1; }), 3},
      {"image limit high", with(scaled_filtered(), [](PresenterConfig* c) { c->image_byte_limit = PRESENTER_MAX_IMAGE_BYTES + 1; }), 3},
      {"scaled limit high", with(scaled_filtered(), [](PresenterConfig* c) { c->scaled_byte_limit = PRESENTER_MAX_SCALED_BYTES + 1; }), 3},
      {"fallback", with(windowed(), [](PresenterConfig* c) { c->fallback_width = 640; c->fallback_height = 480; }), 0},
      {"half a fallback", with(windowed(), [](PresenterConfig* c) { c->fallback_width = 640; }), 3},
      {"fallback too big", with(windowed(), [](PresenterConfig* c) { c->fallback_width = 8193; c->fallback_height = 1; }), 3},
      {"fallback without window", with(windowed(), [](PresenterConfig* c) { c->flags = 0; c->fallback_width = 64; c->fallback_height = 64; }), 3},
      // A requested size beyond the byte limit is no refusal: it falls back.
      {"requested size over the limit", with(windowed(), [](PresenterConfig* c) { c->output_byte_limit = 64 * 64 * 4; c->fallback_width = 64; c->fallback_height = 64; }), 0},
  };
  for (const ConfigCase& c : cases) EXPECT_EQ(presenter_config_check(&c.config), c.expected) << c.what;
  EXPECT_EQ(presenter_config_check(nullptr), 1);
}

TEST(PresenterConfig, SizeFitsWithinTheLimitsAndTheAspectFit) {
  PresenterConfig c = windowed();
  // Room for exactly 1280 x 960 pixels, 4,915,200 bytes; one more line needs another 5,120.
  c.output_byte_limit = 1280 * 960 * 4;
  EXPECT_TRUE(presenter_size_fits(&c, 1280, 960));
  EXPECT_FALSE(presenter_size_fits(&c, 1280, 961));
  EXPECT_FALSE(presenter_size_fits(&c, 0, 1));
  PresenterConfig s = scaled_filtered();
  s.scaled_byte_limit = 1920 * 1080 * 4;
  EXPECT_TRUE(presenter_size_fits(&s, 1920, 1080));
  EXPECT_FALSE(presenter_size_fits(&s, 1920, 1081));
  // Fitting to a width of 1 scales the height to 1 / 8192, which is 0 in whole pixels, so the size
  // is refused although 1 x 100 takes only 400 bytes.
  s.logical_width = 8192;
  s.logical_height = 1;
  EXPECT_FALSE(presenter_size_fits(&s, 1, 100));  // the fit of 8192 x 1 in 1 x 100 is empty
}

// A rate counts only when paced, whole and supported: 144 / 1 gives 144, but 144 / 2 would be 72
// and falls back to 60, as does 100 / 1.
TEST(PresenterConfig, FrameLimitTakesOnlyWholeSupportedRates) {
  const struct {
    FramePacingDescriptor pacing;
    uint32_t expected;
  } cases[] = {
      {{1, 1, FRAME_PACING_PACED, 144, 1}, 144}, {{1, 1, FRAME_PACING_PACED, 100, 1}, 60},
      {{1, 1, FRAME_PACING_PACED, 240, 1}, 240}, {{1, 1, FRAME_PACING_PACED, 144, 2}, 60},
      {{1, 1, FRAME_PACING_UNPACED, 0, 0}, 60},  {{1, 1, FRAME_PACING_UNPACED, 144, 1}, 60},
  };
  for (const auto& c : cases) EXPECT_EQ(presenter_frame_limit(&c.pacing), c.expected) << c.pacing.numerator;
  EXPECT_EQ(presenter_frame_limit(nullptr), 60u);
}

}  // namespace
