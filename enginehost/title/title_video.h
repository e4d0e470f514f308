// The title host's side of a video settings change: the window's state, a preferences
// apply, the release of the apply gate and the display list, as the four callbacks of the
// video settings controller. Host thread; errno-style codes (22 null arguments, 1 a stale
// title host or another thread, 105 once the title host is closing, sealed or failed).
//
// A change of window mode, presentation or pacing goes straight to the session. A change
// that needs a new render source (render size or antialiasing) is refused with 129: the
// engine thread's renderer cannot yet be parked to take a new target.
#pragma once

#include <stdint.h>

#include "enginehost/present/presenter.h"
#include "enginehost/session/video_settings.h"
#include "enginehost/title/title_host.h"

int title_host_video_state(TitleHost* title, VideoStateReport* out);
int title_host_video_apply(TitleHost* title, const VideoPreferences* prefs, uint32_t* unchanged);
int title_host_apply_release(TitleHost* title);
int title_host_list_displays(TitleHost* title, DisplayList* list);
// Clears the gate, the apply request and its error, and wakes the engine thread.
void title_host_apply_reset(TitleHost* title);
// The four callbacks over this title host.
VideoSettingsHost title_host_video_callbacks(TitleHost* title);
