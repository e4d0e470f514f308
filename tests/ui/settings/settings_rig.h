// The video settings page's tests: the real controller over a scripted host and display
// list, on a clock the test steps by hand, with a page record the rules work on.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "enginehost/present/presenter.h"
#include "enginehost/session/video_settings.h"
#include "host/common/status.h"
#include "host/userdata/user_settings.h"
#include "tests/support/manual_clock.h"
#include "tests/support/media_identity.h"
#include "tests/support/user_env.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_rules.h"

namespace settings_rig {

// Two unequal formats let the tests see whether a rule keeps a mode's format. build_list gives
// desktop modes kFormatA.
const uint32_t kFormatA = 370546692;
const uint32_t kFormatB = 370546696;

// Backs the callbacks below, which receive it as their void pointer. A nonzero list_code makes
// host_list fail with that code.
struct ScriptedHost {
  VideoStateReport st = {};
  DisplayList displays = {};
  int list_code = 0;
};

inline int host_query(void* d, void* out) {
  ScriptedHost* h = static_cast<ScriptedHost*>(d);
  // Raised before the copy, so two queries in a row report different sequence numbers even if the
  // state stayed the same.
  h->st.sequence++;
  *static_cast<VideoStateReport*>(out) = h->st;
  return 0;
}

inline int host_apply(void* d, const VideoPreferences* p, uint32_t* unchanged) {
  ScriptedHost* h = static_cast<ScriptedHost*>(d);
  *unchanged = memcmp(&h->st.prefs, p, sizeof *p) == 0;
  // Must follow the memcmp above; stored first, a changed request would be reported as unchanged.
  h->st.prefs = *p;
  return 0;
}

inline int host_release(void*) { return 0; }

inline int host_list(void* d, void* out) {
  ScriptedHost* h = static_cast<ScriptedHost*>(d);
  if (h->list_code != 0) return h->list_code;
  return display_list_copy(static_cast<DisplayList*>(out), &h->displays);
}

struct DisplaySpec {
  const char* name;
  int32_t desktop_w, desktop_h, desktop_hz;
  std::vector<DisplayMode> modes;
};

// A list of the given displays side by side, with the renderer limits given.
inline void build_list(DisplayList* l, const std::vector<DisplaySpec>& specs, uint32_t max_w = 4096,
                       uint32_t max_h = 4096) {
  // Lets a test build the same list again. The list must therefore be zeroed or hold an earlier
  // build, not raw memory.
  display_list_clear(l);
  l->count = specs.size();
  l->entries = specs.empty() ? nullptr : (DisplayEntry*)calloc(specs.size(), sizeof(DisplayEntry));
  int32_t x = 0;
  for (size_t i = 0; i < specs.size(); i++) {
    DisplayEntry& e = l->entries[i];
    e.name = strdup(specs[i].name);
    // Displays stand left to right: with two 1920-wide panels the first starts at x 0 and the
    // second at x 1920.
    e.bounds = WindowBounds{x, 0, specs[i].desktop_w, specs[i].desktop_h};
    e.usable = e.bounds;
    e.desktop = DisplayMode{kFormatA, specs[i].desktop_w, specs[i].desktop_h, specs[i].desktop_hz};
    e.current = e.desktop;
    e.mode_count = specs[i].modes.size();
    // The extra zeroed mode keeps the allocation from having size zero when a display has no
    // modes; mode_count leaves it out.
    e.modes = (DisplayMode*)calloc(specs[i].modes.size() + 1, sizeof(DisplayMode));
    for (size_t k = 0; k < specs[i].modes.size(); k++) e.modes[k] = specs[i].modes[k];
    x += specs[i].desktop_w;
  }
  l->present_modes = 0xF;
  l->max_render_width = max_w;
  l->max_render_height = max_h;
  l->antialiasing_mask = 0x3F;
  l->max_anisotropy = 16;
  // In the units of mip_bias_quarters, so 8 allows two whole steps of bias.
  l->max_mip_bias = 8;
}

// The order of the modes matters: tests that fall back to a display's first mode expect 1280 x
// 720.
inline DisplaySpec panel(const char* name = "Panel") {
  return DisplaySpec{name, 1920, 1080, 60,
                     {{kFormatA, 1280, 720, 60}, {kFormatA, 1920, 1080, 60}, {kFormatA, 1920, 1080, 144}}};
}

// A 1280 x 960 window at 4:3 on display index of the list.
inline VideoPreferences windowed(const DisplayList& l, uint64_t index = 0) {
  VideoPreferences p;
  video_prefs_defaults(&p, 1280, 960);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(display_list_select(&p, &l, index), 0);
  return p;
}

// Two display lists are in play: the controller reaches host_.displays through host_list, while
// the rules read page_->displays. The second starts empty, so a test calls page_list before it
// steps a row.
class SettingsRig : public ::testing::Test {
 protected:
  void SetUp() override {
    user_env_open(&env_);
    ASSERT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    build_list(&host_.displays, {panel()});
    host_.st.prefs = windowed(host_.displays);
    host_.st.settled = 1;
    callbacks_ = VideoSettingsHost{&host_, host_query, host_apply, host_release, host_list};
    ASSERT_EQ(video_settings_create(&vs_, &callbacks_), 0);
    // Zeroed memory gives the page an empty display list and no remembered height.
    page_ = static_cast<VideoSettingsPage*>(calloc(1, sizeof(VideoSettingsPage)));
    page_->route.controller = vs_;
  }
  void TearDown() override {
    // The list's entries are separate allocations, so they go before the page that points to them.
    display_list_clear(&page_->displays);
    free(page_);
    if (vs_) {
      video_settings_stop(vs_);
      EXPECT_EQ(video_settings_destroy(&vs_), 0);
    }
    display_list_clear(&host_.displays);
    user_settings_close(&settings_);
    user_env_close(&env_);
  }

  // The page's own copy of a list, as the text build keeps it.
  void page_list(const std::vector<DisplaySpec>& specs, uint32_t max_w = 4096, uint32_t max_h = 4096) {
    build_list(&page_->displays, specs, max_w, max_h);
  }
  VideoSettingsSnapshot snap() {
    VideoSettingsSnapshot s;
    EXPECT_EQ(video_settings_snapshot(vs_, &s), 0);
    return s;
  }
  VideoPreferences edited() { return snap().edited; }
  // A failed ASSERT leaves only this helper; the calling test carries on.
  void set_edited(const VideoPreferences& p) { ASSERT_EQ(video_settings_set_pending(vs_, &p), 0); }
  // Ticks first and looks afterwards, so at least one tick runs even if the state is already
  // reached; gives up after eight.
  bool tick_to(uint32_t state) {
    for (int i = 0; i < 8; i++) {
      if (video_settings_tick(vs_) != 0) return false;
      if (snap().state == state) return true;
    }
    return false;
  }
  void advance_ms(uint64_t ms) { clock_.advance((int64_t)ms * 1000000); }

  UserEnv env_;
  UserSettings settings_;
  ManualClock clock_;
  // Declared after clock_, so it is destroyed first and never outlives the clock it points to.
  ManualClockScope scope_{&clock_};
  ScriptedHost host_;
  VideoSettingsHost callbacks_;
  VideoSettings* vs_ = nullptr;
  VideoSettingsPage* page_ = nullptr;
};

}  // namespace settings_rig
