// VideoSettings: carries a change of the video preferences from the settings page to the
// window and back.
//
// It keeps the preferences being edited, the ones the host reports and the ones last kept;
// applies a request through the host, waits until the host shows the new mode, gives the
// user 15 s to confirm it, saves video.conf when the user keeps it, and otherwise goes back
// to the kept preferences (or a 640 x 480 window when those no longer fit the displays).
// The host is reached only through four callbacks; the mutex is never held across them or
// across the video.conf write, so the settings page never waits on the host. The tick and
// the life cycle run on the owner (host) thread; the page's calls come from any thread.
#pragma once

#include <stdint.h>

#include "enginehost/present/display_list.h"
#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/video/video_prefs.h"

// The four host callbacks; state is a VideoStateReport, list an empty DisplayList.
struct VideoSettingsHost {
  void* data;
  int (*query_state)(void* data, void* state);
  int (*apply)(void* data, const VideoPreferences* preferences, uint32_t* unchanged);
  int (*release_apply_gate)(void* data);
  int (*list_displays)(void* data, void* list);
};

enum : uint32_t {
  VIDEO_SETTINGS_IDLE = 0,
  VIDEO_SETTINGS_REQUESTED = 1,
  VIDEO_SETTINGS_APPLYING = 2,
  VIDEO_SETTINGS_CONFIRMING = 3,
  VIDEO_SETTINGS_REVERTING = 4,
  VIDEO_SETTINGS_SAVING = 5,
  VIDEO_SETTINGS_ADJUSTED = 6,
  VIDEO_SETTINGS_STOPPED = 7,
};

enum : uint64_t {
  VIDEO_SETTINGS_CONFIRM_MS = 15000,
  VIDEO_SETTINGS_POLL_MS = 1000,
};
// A confirm or cancel whose request number is not the current one.
const int VIDEO_SETTINGS_FOREIGN_KEY = 16385;
// The host did not reach the mode; the confirmation deadline passed.
const int VIDEO_SETTINGS_NOT_REACHED = 19;
const int VIDEO_SETTINGS_TIMED_OUT = 138;

struct VideoSettings {
  VideoSettings** slot;
  uintptr_t owner;
  PlatformMutex mutex;
  VideoSettingsHost host;
  VideoPreferences edited;
  VideoPreferences observed;
  VideoPreferences committed;
  uint32_t state;
  uint64_t request;
  uint32_t first_error;
  uint32_t revert_error;
  uint32_t save_result;
  uint32_t last_revert_error;
  uint32_t saved;
  uint32_t fallback_used;
  uint32_t observed_output;
  uint32_t observed_width;
  uint32_t observed_height;
  uint64_t displays_generation;
  uint32_t displays_error;
  VideoPreferences requested;
  VideoPreferences fallback;
  DisplayList displays;
  uint64_t deadline;  // monotonic ms, 0 for none
  uint64_t apply_generation;
  uint64_t next_poll;
  uint32_t apply_issued;
  uint32_t confirm_requested;
  uint32_t revert_requested;
  uint32_t stop_requested;
  uint32_t initial_request;
  uint32_t poll_requested;
};

struct VideoSettingsSnapshot {
  VideoPreferences edited;
  VideoPreferences observed;
  VideoPreferences committed;
  uint32_t state;
  uint64_t request;
  uint64_t ms_left;  // in states 2 and 3 while the deadline is ahead
  uint32_t first_error;
  uint32_t revert_error;
  uint32_t save_result;
  uint32_t last_revert_error;
  uint32_t changed;  // edited differs from observed
  uint32_t saved;
  uint32_t fallback_used;
  uint32_t observed_output;
  uint32_t observed_width;
  uint32_t observed_height;
  uint64_t displays_generation;
  uint32_t displays_error;
  uint32_t reserved;
};

// Errno-style codes. The owner-thread operations answer 1 elsewhere; all but create
// answer 22 once the slot no longer points to the controller.
int video_settings_create(VideoSettings** slot, const VideoSettingsHost* host);
int video_settings_set_pending(VideoSettings* vs, const VideoPreferences* prefs);
int video_settings_request(VideoSettings* vs, uint64_t* request);
int video_settings_request_initial(VideoSettings* vs, const VideoPreferences* prefs);
int video_settings_confirm(VideoSettings* vs, uint64_t request);
int video_settings_cancel(VideoSettings* vs, uint64_t request);
int video_settings_snapshot(VideoSettings* vs, VideoSettingsSnapshot* out);
int video_settings_refresh_displays(VideoSettings* vs);
// A copy of the kept display list (into an empty one) and its generation.
int video_settings_displays(VideoSettings* vs, DisplayList* out, uint64_t* generation);
int video_settings_tick(VideoSettings* vs);
int video_settings_stop(VideoSettings* vs);
int video_settings_destroy(VideoSettings** slot);

// Equal in everything that decides the render target and the display mode (the second
// leaves out the display position). Neither looks at the version, bounds, ordinal or the
// window placement.
int video_prefs_same_target(const VideoPreferences* a, const VideoPreferences* b);
int video_prefs_same_mode(const VideoPreferences* a, const VideoPreferences* b);
