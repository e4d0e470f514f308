// The option rules: steps of every row over scripted display lists, the value texts, the
// fitting to the displays, the render-size check with its trace line and display names.
#include <errno.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "host/runtime/trace_writer.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"
#include "tests/ui/settings/settings_rig.h"

using namespace settings_rig;

namespace {

// Both helpers set page_->page_index and leave it set, so a step taken after them works on the
// page they last named unless the test sets it again.
class SettingsRules : public SettingsRig {
 protected:
  std::string value(uint32_t page_index, const VideoPreferences& p, uint32_t row) {
    page_->page_index = page_index;
    char text[SETTINGS_TEXT_BYTES];
    settings_value_text(page_, &p, row, text, sizeof text);
    return text;
  }
  std::string help(uint32_t page_index, const VideoPreferences& p, uint32_t row) {
    page_->page_index = page_index;
    // Starts empty, and a false return also gives an empty string, so comparing with "" means that
    // the row has no special help.
    char text[SETTINGS_TEXT_BYTES] = "";
    if (!settings_special_help(page_, &p, row, text, sizeof text)) return "";
    return text;
  }
};

// One step of one row: set prepares the starting preferences, and get reads the field to compare
// from what the controller holds afterwards. The set lambdas capture nothing, which is what lets
// them convert to plain function pointers.
struct StepCase {
  const char* what;
  // Both count from zero. Page 2 has anisotropy, mip bias, brightness and anti-aliasing in rows 0
  // to 3; page 3 has terrain in row 0; page 4 has physics and frame limit in rows 0 and 1.
  uint32_t page_index, row;
  int direction;
  void (*set)(VideoPreferences*);
  // max_render is used for both the width and the height limit.
  uint32_t max_anisotropy, max_mip_bias, max_render;
  int expect_rc;
  int64_t (*get)(const VideoPreferences&);
  int64_t expect;
};

int64_t frame_limit(const VideoPreferences& p) { return p.frame_limit; }
int64_t physics(const VideoPreferences& p) { return p.physics_hz; }
int64_t brightness(const VideoPreferences& p) { return p.brightness; }
int64_t mip(const VideoPreferences& p) { return p.mip_bias_quarters; }
int64_t aniso(const VideoPreferences& p) { return p.anisotropy; }
int64_t aa(const VideoPreferences& p) { return p.antialiasing; }
int64_t terrain(const VideoPreferences& p) { return p.terrain_detail; }

TEST_F(SettingsRules, PagesTwoToFourStepByTheirTables) {
  // Lists such as frame limit wrap (240 goes on to 60), and a value between entries moves to its
  // neighbour: 75 goes up to 90. Brightness and mip bias stop at their ends instead, still
  // returning 0; mip bias stays at 8 even when the device allows 12. Stepping order is not numeric
  // order everywhere: terrain runs 1, 0, 2, 3 and back to 1, and anti-aliasing value 1 comes after
  // 5. That value doubles the 1280 x 960 render size to 2560 x 1920, which fits 4096 but not 2000,
  // where the step skips it.
  const StepCase cases[] = {
      {"frame limit 240 forward", 4, 1, 1, [](VideoPreferences* p) { p->frame_limit = 240; }, 16, 8, 4096, 0, frame_limit, 60},
      {"frame limit 60 back", 4, 1, -1, [](VideoPreferences* p) { p->frame_limit = 60; }, 16, 8, 4096, 0, frame_limit, 240},
      {"frame limit 75 forward", 4, 1, 1, [](VideoPreferences* p) { p->frame_limit = 75; }, 16, 8, 4096, 0, frame_limit, 90},
      {"frame limit 144 back", 4, 1, -1, [](VideoPreferences* p) { p->frame_limit = 144; }, 16, 8, 4096, 0, frame_limit, 120},
      {"physics 90 forward", 4, 0, 1, [](VideoPreferences* p) { p->physics_hz = 90; }, 16, 8, 4096, 0, physics, 60},
      {"physics 90 back", 4, 0, -1, [](VideoPreferences* p) { p->physics_hz = 90; }, 16, 8, 4096, 0, physics, 60},
      {"physics 60 back", 4, 0, -1, [](VideoPreferences* p) { p->physics_hz = 60; }, 16, 8, 4096, 0, physics, 90},
      {"brightness 150 forward", 2, 2, 1, [](VideoPreferences* p) { p->brightness = 150; }, 16, 8, 4096, 0, brightness, 150},
      {"brightness 50 back", 2, 2, -1, [](VideoPreferences* p) { p->brightness = 50; }, 16, 8, 4096, 0, brightness, 50},
      {"brightness 100 back", 2, 2, -1, [](VideoPreferences* p) { p->brightness = 100; }, 16, 8, 4096, 0, brightness, 95},
      {"mip +2 forward, max 2", 2, 1, 1, [](VideoPreferences* p) { p->mip_bias_quarters = 2; }, 16, 2, 4096, 0, mip, 2},
      {"mip -2 back, max 2", 2, 1, -1, [](VideoPreferences* p) { p->mip_bias_quarters = -2; }, 16, 2, 4096, 0, mip, -2},
      {"mip +1 forward, max 2", 2, 1, 1, [](VideoPreferences* p) { p->mip_bias_quarters = 1; }, 16, 2, 4096, 0, mip, 2},
      {"mip +8 forward, max 12", 2, 1, 1, [](VideoPreferences* p) { p->mip_bias_quarters = 8; }, 16, 12, 4096, 0, mip, 8},
      {"anisotropy 4 forward, max 4", 2, 0, 1, [](VideoPreferences* p) { p->anisotropy = 4; }, 4, 8, 4096, 0, aniso, 0},
      {"anisotropy 0 back, max 4", 2, 0, -1, [](VideoPreferences* p) { p->anisotropy = 0; }, 4, 8, 4096, 0, aniso, 4},
      {"anisotropy 2 forward, max 16", 2, 0, 1, [](VideoPreferences* p) { p->anisotropy = 2; }, 16, 8, 4096, 0, aniso, 4},
      {"MSAA 4x forward, SSAA fits", 2, 3, 1, [](VideoPreferences* p) { p->antialiasing = 5; }, 16, 8, 4096, 0, aa, 1},
      {"MSAA 4x forward, SSAA too big", 2, 3, 1, [](VideoPreferences* p) { p->antialiasing = 5; }, 16, 8, 2000, 0, aa, 0},
      {"Off back, SSAA too big", 2, 3, -1, [](VideoPreferences* p) { p->antialiasing = 0; }, 16, 8, 2000, 0, aa, 5},
      {"Off forward", 2, 3, 1, [](VideoPreferences* p) { p->antialiasing = 0; }, 16, 8, 4096, 0, aa, 2},
      {"terrain Low forward", 3, 0, 1, [](VideoPreferences* p) { p->terrain_detail = 1; }, 16, 8, 4096, 0, terrain, 0},
      {"terrain Low back", 3, 0, -1, [](VideoPreferences* p) { p->terrain_detail = 1; }, 16, 8, 4096, 0, terrain, 3},
      {"terrain Original forward", 3, 0, 1, [](VideoPreferences* p) { p->terrain_detail = 0; }, 16, 8, 4096, 0, terrain, 2},
      {"terrain Maximum forward", 3, 0, 1, [](VideoPreferences* p) { p->terrain_detail = 3; }, 16, 8, 4096, 0, terrain, 1},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Comes before the two overrides below, since building the list resets both limits to their
    // defaults.
    page_list({panel()}, c.max_render, c.max_render);
    page_->displays.max_anisotropy = c.max_anisotropy;
    page_->displays.max_mip_bias = c.max_mip_bias;
    page_->page_index = c.page_index;
    VideoPreferences p = windowed(page_->displays);
    c.set(&p);
    // The step reads p but puts its result in the controller, hence the comparison with edited()
    // on the next line.
    EXPECT_EQ(settings_option_step(page_, &p, c.row, c.direction), c.expect_rc);
    EXPECT_EQ(c.get(edited()), c.expect);
  }
}

TEST_F(SettingsRules, AntiAliasingWithNothingAvailableIsRefusedAndChangesNothing) {
  page_list({panel()});
  // An empty mask leaves no choice at all, not even Off, so the step has nowhere to go.
  page_->displays.antialiasing_mask = 0;
  page_->page_index = 2;
  VideoPreferences p = windowed(page_->displays);
  p.antialiasing = 4;
  // Gives the controller a known value first; otherwise the check for an untouched 4 would have
  // nothing to rest on.
  set_edited(p);
  EXPECT_EQ(settings_option_step(page_, &p, 3, 1), ZARN_ENOTSUP);
  EXPECT_EQ(edited().antialiasing, 4u);
  EXPECT_EQ(help(2, p, 3), "Anti-aliasing choices are unavailable.");
}

TEST_F(SettingsRules, ValueTextsShowArrowsOnlyOnRowsThatCanChange) {
  page_list({panel()});
  page_->displays.max_mip_bias = 2;
  VideoPreferences p = windowed(page_->displays);
  // Stored in quarters: 2 shows as +0.50 and -7 as -1.75. The -7 lies beyond the limit of 2 set
  // above, yet it is shown as it is and not clamped.
  p.mip_bias_quarters = 2;
  EXPECT_EQ(value(2, p, 1), "< +0.50 >");
  p.mip_bias_quarters = -2;
  EXPECT_EQ(value(2, p, 1), "< -0.50 >");
  p.mip_bias_quarters = -7;
  EXPECT_EQ(value(2, p, 1), "< -1.75 >");
  p.anisotropy = 0;
  EXPECT_EQ(value(2, p, 0), "< Original >");
  p.anisotropy = 8;
  EXPECT_EQ(value(2, p, 0), "< 8 x >");
  p.brightness = 100;
  EXPECT_EQ(value(2, p, 2), "< Original (100%) >");
  p.brightness = 85;
  EXPECT_EQ(value(2, p, 2), "< 85% >");
  p.antialiasing = 1;
  EXPECT_EQ(value(2, p, 3), "< SSAA 2x (4 samples) >");
  EXPECT_EQ(value(0, p, 1), "SSAA 2x (4 samples)");  // summaries never change
  p.antialiasing = 0;
  EXPECT_EQ(value(0, p, 1), "AA off");
  p.physics_hz = 90;
  p.frame_limit = 144;
  EXPECT_EQ(value(0, p, 3), "90 Hz / 144 FPS");
  EXPECT_EQ(value(4, p, 1), "< 144 FPS >");
  EXPECT_EQ(value(1, p, 0), "Panel");  // one display: no arrows
  EXPECT_EQ(value(1, p, 3), "Desktop (60 Hz)");
  EXPECT_EQ(value(1, p, 4), "< On >");
  // A value outside the aspect table still gets arrows, since a step can lead back to a listed
  // one.
  p.aspect = 7;
  EXPECT_EQ(value(1, p, 6), "< Unavailable >");
  // With no bias range the row cannot change, so the arrows go and the help text gives the reason.
  page_->displays.max_mip_bias = 0;
  p.mip_bias_quarters = 0;
  EXPECT_EQ(value(2, p, 1), "Original");
  EXPECT_EQ(help(2, p, 1), "Texture mip bias adjustment is unavailable on this device.");
  // Hash, name and position are all changed so that none of them matches the panel. Without a
  // display the desktop's rate is unknown too, and the refresh row drops its "(60 Hz)".
  VideoPreferences lost = p;
  lost.hash = 99;
  snprintf(lost.name, sizeof lost.name, "Gone");
  lost.x = 9999;
  EXPECT_EQ(value(1, lost, 0), "Unavailable");
  EXPECT_EQ(value(1, lost, 3), "Desktop");
}

TEST_F(SettingsRules, TheVSyncHintNamesTheRateThatLimitsTheFrameLimit) {
  page_list({panel()});
  VideoPreferences p = windowed(page_->displays);
  // Presentation 0 is the VSync setting the hint speaks of. The hint needs a frame limit above the
  // display's rate: 144 against 60 Hz shows it, while 60 against 60 does not.
  p.presentation = 0;
  p.frame_limit = 144;
  EXPECT_EQ(help(4, p, 1), "VSync limits output to 60 Hz. Turn it off in Display for higher FPS.");
  p.frame_limit = 60;
  EXPECT_EQ(help(4, p, 1), "");
  // Back to 144, so that the presentation is the only difference from the first case.
  p.frame_limit = 144;
  p.presentation = 1;
  EXPECT_EQ(help(4, p, 1), "");
}

TEST_F(SettingsRules, AspectKeepsTheClosestRememberedHeight) {
  page_list({panel()});
  VideoPreferences p = windowed(page_->displays);
  p.aspect = 2;
  p.render_width = 1920;
  p.render_height = 1080;
  page_->page_index = 1;
  // Height 1080 lies exactly between the 4:3 sizes 1280 x 960 and 1600 x 1200, 120 away from each;
  // the smaller one is expected.
  page_->remembered_height = 1080;
  // Aspect 2 is the last, so a forward step wraps to 0. The step leaves p alone, so the backward
  // step further down starts from 2 again and arrives at 1.
  ASSERT_EQ(settings_display_option_step(page_, &p, 6, 1), 0);
  EXPECT_EQ(edited().aspect, 0u);
  EXPECT_EQ(edited().render_width, 1280u);
  EXPECT_EQ(edited().render_height, 960u);
  ASSERT_EQ(settings_display_option_step(page_, &p, 6, -1), 0);
  EXPECT_EQ(edited().aspect, 1u);
  EXPECT_EQ(edited().render_width, 1536u);
  EXPECT_EQ(edited().render_height, 960u);
  // Without a remembered height the current one counts; only supported sizes take part.
  page_->remembered_height = 0;
  page_list({panel()}, 1300, 1000);
  // Under 1300 x 1000 the 1600 x 1200 entry is out, which leaves 1280 x 960 as the closest to the
  // current height of 1080.
  ASSERT_EQ(settings_display_option_step(page_, &p, 6, 1), 0);
  EXPECT_EQ(edited().render_width, 1280u);
  EXPECT_EQ(edited().render_height, 960u);
}

TEST_F(SettingsRules, RenderResolutionWalksTheAspectsTableWithinTheLimits) {
  // The height limit equals that of 1600 x 1200, so the first step also shows that a size exactly
  // at the limit is allowed.
  page_list({panel()}, 1920, 1200);
  page_->page_index = 1;
  VideoPreferences p = windowed(page_->displays);  // 1280 x 960 at 4:3
  ASSERT_EQ(settings_display_option_step(page_, &p, 5, 1), 0);
  EXPECT_EQ(edited().render_width, 1600u);
  // A step on this row also records the new height, which the aspect row later uses to choose its
  // size.
  EXPECT_EQ(page_->remembered_height, 1200u);
  // Reloaded because the step does not write to p; without this the next step would start from
  // 1280 x 960 again.
  p = edited();
  ASSERT_EQ(settings_display_option_step(page_, &p, 5, 1), 0);  // 1920 x 1440 is too tall
  // With 1920 x 1440 ruled out, 1600 x 1200 is the last usable entry and the step wraps to the
  // first.
  EXPECT_EQ(edited().render_width, 640u);
  p.render_width = 1000;  // not in the table: going back starts at the last entry
  p.render_height = 750;
  ASSERT_EQ(settings_display_option_step(page_, &p, 5, -1), 0);
  EXPECT_EQ(edited().render_width, 1600u);
  page_->displays.max_render_width = 0;  // unknown limits: nothing is supported
  EXPECT_EQ(settings_display_option_step(page_, &p, 5, 1), ZARN_ENOTSUP);
  // The refused step left the earlier result in place.
  EXPECT_EQ(edited().render_width, 1600u);
}

TEST_F(SettingsRules, FullscreenResolutionWrapsToTheSmallestModeKeepingTheFormat) {
  DisplaySpec d = panel();
  // The list is unsorted and starts with a kFormatB mode on purpose: taking the first 640 x 480
  // entry would give the wrong format, and taking the first in kFormatA would give 75 Hz.
  d.modes = {{kFormatB, 640, 480, 60}, {kFormatA, 640, 480, 75}, {kFormatA, 640, 480, 60},
             {kFormatA, 1280, 720, 60}, {kFormatA, 1920, 1080, 60}, {kFormatB, 1920, 1080, 60}};
  page_list({d});
  page_->page_index = 1;
  VideoPreferences p = windowed(page_->displays);
  p.mode = 2;
  p.width = 1920;
  p.height = 1080;
  p.refresh = 60;
  p.format = kFormatA;
  // From 1920 x 1080, the largest size, forward wraps to 640 x 480. Among its kFormatA modes 60 Hz
  // is chosen, being the refresh p already has.
  ASSERT_EQ(settings_display_option_step(page_, &p, 2, 1), 0);
  VideoPreferences e = edited();
  EXPECT_EQ(e.width, 640u);
  EXPECT_EQ(e.height, 480u);
  EXPECT_EQ(e.format, kFormatA);
  EXPECT_EQ(e.refresh, 60u);
  ASSERT_EQ(settings_display_option_step(page_, &e, 2, -1), 0);  // back from the smallest wraps
  EXPECT_EQ(edited().width, 1920u);
  EXPECT_EQ(edited().format, kFormatA);
  // Refresh among the modes of the same size and format.
  p = e;
  // Only 60 and 75 Hz share this size and format, so two steps go to 75 and back to 60.
  ASSERT_EQ(settings_display_option_step(page_, &p, 3, 1), 0);
  EXPECT_EQ(edited().refresh, 75u);
  p = edited();
  ASSERT_EQ(settings_display_option_step(page_, &p, 3, 1), 0);
  EXPECT_EQ(edited().refresh, 60u);
}

TEST_F(SettingsRules, TheModeSearchPrefersTheNearestRefreshThenTheHigher) {
  DisplaySpec d = panel();
  // The last two modes are unusable, one without a size and one without a refresh rate. If 1600 x
  // 900 counted, it would be the next size below 1920 x 1080 and the step would stop there.
  d.modes = {{kFormatA, 1280, 720, 50}, {kFormatA, 1280, 720, 70}, {kFormatA, 1280, 720, 144},
             {kFormatA, 1920, 1080, 60}, {0, 0, 0, 60}, {kFormatA, 1600, 900, 0}};
  page_list({d});
  page_->page_index = 1;
  VideoPreferences p = windowed(page_->displays);
  p.mode = 2;
  p.width = 1920;
  p.height = 1080;
  p.refresh = 60;
  p.format = kFormatA;
  ASSERT_EQ(settings_display_option_step(page_, &p, 2, -1), 0);
  EXPECT_EQ(edited().width, 1280u);
  // Both are 10 away from the current 60, and 144 is 84 away.
  EXPECT_EQ(edited().refresh, 70u);  // 50 and 70 are as near; the higher wins
}

TEST_F(SettingsRules, WindowModeDisplayAndWindowSizeSteps) {
  // Two displays with the same modes, so only name, ordinal and position tell them apart.
  page_list({panel("Left"), panel("Right")});
  page_->page_index = 1;
  VideoPreferences p = windowed(page_->displays);
  // The window size is kept apart from width and height, which the borderless and fullscreen steps
  // overwrite; the step back to windowed restores it from here.
  p.window_width = 1280;
  p.window_height = 960;
  // Windowed -> borderless takes the desktop size.
  ASSERT_EQ(settings_display_option_step(page_, &p, 1, 1), 0);
  EXPECT_EQ(edited().mode, 1u);
  EXPECT_EQ(edited().width, 1920u);
  // Borderless -> fullscreen takes the first mode of the display.
  p = edited();
  ASSERT_EQ(settings_display_option_step(page_, &p, 1, 1), 0);
  EXPECT_EQ(edited().mode, 2u);
  // This is the first mode in the list, 1280 x 720, and not the 1920 x 1080 desktop size that
  // borderless used.
  EXPECT_EQ(edited().width, 1280u);
  EXPECT_EQ(edited().refresh, 60u);
  // Fullscreen -> windowed goes back to the window size.
  p = edited();
  ASSERT_EQ(settings_display_option_step(page_, &p, 1, 1), 0);
  EXPECT_EQ(edited().mode, 0u);
  EXPECT_EQ(edited().width, 1280u);
  EXPECT_EQ(edited().height, 960u);
  // A window has no refresh rate of its own, so the 60 from fullscreen must be cleared.
  EXPECT_EQ(edited().refresh, 0u);
  // The next display, wrapping back.
  p = edited();
  ASSERT_EQ(settings_display_option_step(page_, &p, 0, 1), 0);
  EXPECT_STREQ(edited().name, "Right");
  EXPECT_EQ(edited().ordinal, 1u);
  p = edited();
  ASSERT_EQ(settings_display_option_step(page_, &p, 0, 1), 0);
  EXPECT_STREQ(edited().name, "Left");
  // Window sizes: after 1280 x 960 comes 1600 x 900; an unlisted size starts at either end.
  p = edited();
  // What row 2 walks depends on the window mode: a table of window sizes here, the display's own
  // modes in fullscreen.
  ASSERT_EQ(settings_display_option_step(page_, &p, 2, 1), 0);
  EXPECT_EQ(edited().width, 1600u);
  p.width = 1000;
  p.height = 700;
  // 1000 x 700 is not in the table, so forward starts at the first entry, 640 wide. The backward
  // step below still starts from p and takes the last, 3840 wide.
  ASSERT_EQ(settings_display_option_step(page_, &p, 2, 1), 0);
  EXPECT_EQ(edited().width, 640u);
  ASSERT_EQ(settings_display_option_step(page_, &p, 2, -1), 0);
  EXPECT_EQ(edited().width, 3840u);
}

TEST_F(SettingsRules, VSyncStepsWithinThePresentationMask) {
  page_list({panel()});
  page_->page_index = 1;
  VideoPreferences p = windowed(page_->displays);
  // Bit n of the mask allows presentation n. Mask 0x5 allows 0 and 2, so a step from 0 skips 1.
  // With 0x1 the only choice is the current one, and the step succeeds without a change. An empty
  // mask is ENOTSUP, while a starting value of 4 is out of range and gives EINVAL.
  struct {
    uint32_t mask, from;
    int direction;
    int rc;
    uint32_t to;
  } cases[] = {{0xF, 0, 1, 0, 1}, {0xF, 0, -1, 0, 3}, {0x5, 0, 1, 0, 2}, {0x3, 1, 1, 0, 0},
               {0x1, 0, 1, 0, 0}, {0x0, 0, 1, ZARN_ENOTSUP, 1}, {0xF, 4, 1, ZARN_EINVAL, 1}};
  for (const auto& c : cases) {
    // Mask and start in one number: mask 5 from 0 shows as 500.
    SCOPED_TRACE(c.mask * 100 + c.from);
    page_->displays.present_modes = c.mask;
    VideoPreferences before = windowed(page_->displays);
    // The two failing cases expect 1 afterwards, which proves that the controller's value was left
    // alone. It is set again for each case because the successful ones change it.
    before.presentation = 1;
    set_edited(before);
    p.presentation = c.from;
    EXPECT_EQ(settings_display_option_step(page_, &p, 4, c.direction), c.rc);
    EXPECT_EQ(edited().presentation, c.to);
  }
}

TEST_F(SettingsRules, FittingFindsTheDisplayAndAModeOrFallsBackToAWindow) {
  page_list({panel()});
  VideoPreferences p = windowed(page_->displays);
  // Name and position are changed as well, so the panel cannot be found by any of the three.
  p.hash = 12345;  // a display that is gone
  snprintf(p.name, sizeof p.name, "Old");
  p.x = 5000;
  p.window_positioned = 1;
  ASSERT_EQ(settings_prefs_fit_display(page_, &p), 0);
  EXPECT_STREQ(p.name, "Panel");
  // The saved window position belonged to the old display, so it is dropped when the preferences
  // move to another one.
  EXPECT_EQ(p.window_positioned, 0u);
  // A fullscreen mode the display lacks: its first mode instead.
  p.mode = 2;
  p.width = 800;
  p.height = 600;
  p.refresh = 60;
  p.format = kFormatA;
  // The panel has no 800 x 600 mode, so its first mode, 1280 x 720, replaces it.
  ASSERT_EQ(settings_prefs_fit_display(page_, &p), 0);
  EXPECT_EQ(p.width, 1280u);
  // No usable mode at all: a window of the window size.
  for (uint64_t k = 0; k < page_->displays.entries[0].mode_count; k++) page_->displays.entries[0].modes[k].width = 0;
  p.mode = 2;
  p.width = 800;
  p.window_width = 1280;
  p.window_height = 720;
  ASSERT_EQ(settings_prefs_fit_display(page_, &p), 0);
  // Falling back to a window takes window_width and window_height, and clears the fullscreen
  // format.
  EXPECT_EQ(p.mode, 0u);
  EXPECT_EQ(p.width, 1280u);
  EXPECT_EQ(p.height, 720u);
  EXPECT_EQ(p.format, 0u);
  // With no display to move to, fitting fails with an error rather than making up a window.
  page_list({});
  EXPECT_EQ(settings_prefs_fit_display(page_, &p), ZARN_ENODATA);
}

TEST_F(SettingsRules, WithoutDisplaysNoRowChangesAndNoStepIsTaken) {
  // Comes from the host's list, because page_list is not called here and the page's own list is
  // still empty. The preferences are valid; only the page lacks displays.
  VideoPreferences p = windowed(host_.displays);
  set_edited(p);
  for (uint32_t page_index = 0; page_index < SETTINGS_PAGES; page_index++) {
    page_->page_index = page_index;
    // Goes up to SETTINGS_ROWS_MAX on each page, so row numbers a page may not use must answer
    // false as well.
    for (uint32_t row = 0; row < SETTINGS_ROWS_MAX; row++) {
      EXPECT_FALSE(settings_row_changeable(page_, &p, row)) << page_index << " " << row;
    }
  }
  page_->page_index = 1;
  // Asks only for some error from each of the seven display rows, not for a particular code.
  for (uint32_t row = 0; row < 7; row++) EXPECT_NE(settings_display_option_step(page_, &p, row, 1), 0) << row;
  VideoPreferences after = edited();
  EXPECT_TRUE(video_prefs_equal(&p, &after));
  // The empty list has zero render limits, and unknown limits support no size.
  EXPECT_FALSE(settings_render_size_supported(page_, &p));
}

TEST_F(SettingsRules, DisplayNamesBecomePrintableAscii) {
  // A multi-byte sequence becomes a single question mark, however many continuation bytes follow
  // its lead; a stray byte or control character gets one of its own. Names are cut at 32
  // characters. Some literals are split in two because a hex escape takes in every hex digit after
  // it: the c of "cran" would otherwise join \x89.
  struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"\xC3\x89" "cran", "?cran"},
      {"A\xC3", "A?"},                      // cut sequence
      {"\x80\x80Z", "??Z"},                 // lone continuation bytes
      {"\xE2\x82\xAC 9", "? 9"},            // three bytes
      {"\xE2\x82", "?"},                    // three-byte lead, one continuation, end
      {"\xF0\x9F\x98\x80x", "?x"},          // four bytes
      {"\xF8\x80y", "??y"},                 // not a lead byte: swallows nothing
      {"\xFF\xFE", "??"},
      {"\xC3" "A", "?A"},                   // the swallow stops at a non-continuation
      {"tab\there", "tab?here"},
      {"0123456789abcdefghijklmnopqrstuvwxyz", "0123456789abcdefghijklmnopqrstuv"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[SETTINGS_NAME_CHARS + 1];
    // Filled with a visible letter, so a missing terminator makes the comparison fail instead of
    // passing on leftover zeros.
    memset(out, 'Q', sizeof out);
    settings_display_name_ascii(out, c.name);
    EXPECT_STREQ(out, c.shown) << c.shown;
  }
}

TEST_F(SettingsRules, TheRenderSizeCheckWritesItsTraceLineWhenSwitchedOn) {
  page_list({panel()}, 2000, 2000);
  VideoPreferences p = windowed(page_->displays);
  // Value 1 renders at scale 2, so 1280 x 960 needs 2560 x 1920. The width is over the limit of
  // 2000, and the size is refused though it would fit without anti-aliasing.
  p.antialiasing = 1;
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  StderrCapture capture;
  bool answer = true;
  int saved_errno = 0;
  std::thread([&] {
    // errno belongs to the thread, so it must be set and read inside the same lambda. The check
    // has to leave it at 77 even though it writes a trace line in between.
    errno = 77;
    answer = settings_render_size_supported(page_, &p);
    saved_errno = errno;
  }).join();
  // Changed only after the first thread has been joined, so the two calls do not overlap and each
  // trace line shows its own limits.
  page_->displays.max_render_height = 0;  // one unknown limit is no limit known
  std::thread([&] { answer = settings_render_size_supported(page_, &p); }).join();
  // Read after both joins, so the lines of both calls are in the text.
  std::string text = capture.text();
  // Switched off again before the checks, so the setting does not carry over into later tests in
  // the same process.
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  EXPECT_NE(text.find(" max_width=2000 max_height=0 extent_error=129 supported=0\n"), std::string::npos) << text;
  // This is the second call's answer; the first call's refusal is seen through supported=0 in its
  // trace line.
  EXPECT_FALSE(answer);
  EXPECT_EQ(saved_errno, 77);
  // The time differs from run to run, so the start of the line and the fields after it are looked
  // for separately. The mask prints in decimal: 0x3F is 63.
  EXPECT_NE(text.find("NATIVE_VIDEO_CHOICE monotonic_ns="), std::string::npos) << text;
  EXPECT_NE(text.find(" aa=1 mask=63 width=1280 height=960 scale=2 max_width=2000 max_height=2000 extent_error=0 "
                      "supported=0\n"),
            std::string::npos)
      << text;
}

}  // namespace
