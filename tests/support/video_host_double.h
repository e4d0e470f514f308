// A display host for the video settings controller that takes every mode at once, over a
// display list the test fills: for tests that drive the controller without a real display.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "enginehost/present/display_list.h"
#include "enginehost/present/presenter.h"
#include "enginehost/session/video_settings.h"

struct SettledVideoHost {
  VideoStateReport st = {};
  DisplayList displays = {};
};

inline int settled_video_query(void* d, void* out) {
  SettledVideoHost* h = static_cast<SettledVideoHost*>(d);
  h->st.sequence++;
  *static_cast<VideoStateReport*>(out) = h->st;
  return 0;
}
inline int settled_video_apply(void* d, const VideoPreferences* prefs, uint32_t* unchanged) {
  SettledVideoHost* h = static_cast<SettledVideoHost*>(d);
  *unchanged = memcmp(&h->st.prefs, prefs, sizeof *prefs) == 0;
  h->st.prefs = *prefs;
  return 0;
}
inline int settled_video_release(void*) { return 0; }
inline int settled_video_list(void* d, void* out) {
  return display_list_copy(static_cast<DisplayList*>(out), &static_cast<SettledVideoHost*>(d)->displays);
}

// The controller's callbacks over `h`.
inline VideoSettingsHost settled_video_callbacks(SettledVideoHost* h) {
  return VideoSettingsHost{h, settled_video_query, settled_video_apply, settled_video_release, settled_video_list};
}

// One 1920 x 1080 display "Panel" at 60 Hz, every present mode, renderer limits of 4096 and
// the 1280 x 960 defaults selected on it, settled. The status is the selection's.
inline int settled_video_one_panel(SettledVideoHost* h) {
  DisplayList& l = h->displays;
  l.count = 1;
  l.entries = static_cast<DisplayEntry*>(calloc(1, sizeof(DisplayEntry)));
  l.entries[0].name = strdup("Panel");
  l.entries[0].bounds = WindowBounds{0, 0, 1920, 1080};
  l.entries[0].usable = l.entries[0].bounds;
  l.entries[0].desktop = DisplayMode{370546692, 1920, 1080, 60};
  l.entries[0].current = l.entries[0].desktop;
  l.present_modes = 0xF;
  l.max_render_width = l.max_render_height = 4096;
  l.antialiasing_mask = 0x3F;
  l.max_anisotropy = 16;
  l.max_mip_bias = 8;
  video_prefs_defaults(&h->st.prefs, 1280, 960);
  const int rc = display_list_select(&h->st.prefs, &l, 0);
  h->st.settled = 1;
  return rc;
}
