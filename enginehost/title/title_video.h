// The title host's side of a video settings change: the window's state, a preferences
// apply, the release of the apply gate and the display list, as the four callbacks of the
// video settings controller. Host thread; errno-style codes (22 null arguments, 1 a stale
// title host or another thread, 105 once the title host is closing, sealed or failed).
//
// A change of window mode, presentation or pacing goes straight to the session. A change
// of the render source (size, samples or scale) parks the engine thread after its drawing
// frame and has its renderer detach, re-attach and dispose through the producer's video
// callback while the render target is replaced; after a failure the old target comes back
// and the first error is the result. Busy answers are 11 (call again next pass).
#pragma once

#include <stdint.h>

#include "enginehost/present/presenter.h"
#include "enginehost/session/video_settings.h"
#include "enginehost/title/title_host.h"
#include "enginehost/title/title_session.h"

int title_host_video_state(TitleHost* title, VideoStateReport* out);
int title_host_video_apply(TitleHost* title, const VideoPreferences* prefs, uint32_t* unchanged);
int title_host_apply_release(TitleHost* title);
int title_host_list_displays(TitleHost* title, DisplayList* list);
// Clears the gate, the apply request and its error, and wakes the engine thread.
void title_host_apply_reset(TitleHost* title);
// Lets producer frames post again, the apply staying requested.
void title_host_apply_gate_close(TitleHost* title);
// Posts a command for the parked engine thread, or collects its answer: 11 until it is
// done, then its result; 22 while a different command is posted.
int title_host_engine_command(TitleHost* title, uint32_t command, uint32_t arg1, uint32_t arg2);
// True, and the title host starts closing, when the session can take no more work: it is
// sealed, its window closed or failed, a window close came in, the executor is closing or
// its channel failed; or, whatever else the session shows, the presenter latched a failure.
bool title_host_session_lost(TitleHost* title);
// The code of a failed render-target switch step: 19 for a lost device (the title host
// starts closing) or a lost session, 11 to try again, 12 out of memory, else 5.
int title_host_switch_result(TitleHost* title, const TitleSessionResult& result);
// The four callbacks over this title host.
VideoSettingsHost title_host_video_callbacks(TitleHost* title);
