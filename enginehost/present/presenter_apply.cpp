// Applying video preferences to the window and the swapchain: a step machine that either
// reaches the requested mode or returns to the state it started from, and failing that to
// a 640 x 480 window on the first display.
#include <string.h>

#include "enginehost/present/display_list.h"
#include "enginehost/present/presenter_host.h"
#include "enginehost/present/presenter_internal.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/trace_writer.h"

namespace {

// Carries an apply across repeated calls: start checks the request and records what to return to,
// then run resumes from apply_phase and answers PRESENTER_BUSY wherever it has to wait. Phases 2
// and 6 settle and close the swapchain, 3 changes the window, 4 waits for the window to report the
// target, 5 reopens the swapchain and commits, and 0 is idle. A failure inside run goes through
// apply_failed, which aims the same phases at the revert state. The public functions wrap this in
// presenter_enter and presenter_leave and translate the codes, so a caller repeats the same
// request until the answer is no longer busy.
const uint32_t kWindowWaitMs = 2000;

const WindowSystem* ws() { return window_system(); }
const SwapchainServices* sv() { return swapchain_services(); }

// Gives 0 when the clock fails. trace_start holds this value and treats 0 as tracing off, so a
// failed clock also skips the trace of that call.
uint64_t now_ns() {
  uint64_t t = 0;
  return monotonic_now_ns(&t) == 0 ? t : 0;
}

int fail_at(Presenter* p, uint32_t code, uint32_t stage) {
  presenter_status_write(p, code, stage);
  return (int)code;
}

// Window and display errors in errno form, as presenter codes of stage 1.
int map_error(Presenter* p, int error) {
  switch (error) {
    case ZARN_EIO:
      presenter_status_sdl(p, PRESENTER_WINDOW_SYSTEM, PRESENTER_STAGE_WINDOW);
      return PRESENTER_WINDOW_SYSTEM;
    case ZARN_ENOMEM:
      return fail_at(p, PRESENTER_NO_MEMORY, PRESENTER_STAGE_WINDOW);
    case ZARN_ERANGE:
      return fail_at(p, PRESENTER_RANGE, PRESENTER_STAGE_WINDOW);
    default:
      return fail_at(p, PRESENTER_WINDOW_UNUSABLE, PRESENTER_STAGE_WINDOW);
  }
}

bool holder_empty(const Presenter* p) { return p->holder.packets.count == 0 && p->holder.packets.handle == 0; }

// These five settings can change without closing the swapchain, so start uses this test to choose
// between retiming alone and also rebuilding the colour table.
bool picture_differs(const Presenter* p, const VideoPreferences& t) {
  return t.anisotropy != p->anisotropy || t.mip_bias_quarters != p->mip_bias_quarters ||
         t.brightness != p->brightness || t.terrain_detail != p->terrain_detail ||
         t.antialiasing != p->antialiasing;
}

void take_picture(Presenter* p, const VideoPreferences& t) {
  p->anisotropy = t.anisotropy;
  p->mip_bias_quarters = t.mip_bias_quarters;
  p->brightness = t.brightness;
  p->terrain_detail = t.terrain_detail;
  p->antialiasing = t.antialiasing;
}

// Everything that decides the window: mode, size, aspect, render size, refresh, format and
// the display; the window's own size too while windowed.
bool window_matches(const VideoPreferences& a, const VideoPreferences& b) {
  // Here x and y go with the display's bounds. The window's own position and size (window_x,
  // window_width and so on) and the presentation mode are left out; start compares those
  // separately.
  return a.mode == b.mode && a.width == b.width && a.height == b.height && a.aspect == b.aspect &&
         a.render_width == b.render_width && a.render_height == b.render_height && a.refresh == b.refresh &&
         a.format == b.format && a.hash == b.hash && memcmp(a.name, b.name, sizeof a.name) == 0 && a.x == b.x &&
         a.y == b.y && a.bounds_width == b.bounds_width && a.bounds_height == b.bounds_height &&
         a.ordinal == b.ordinal;
}

// Has to run before p->frame_limit takes the new value, because an equal limit returns without
// touching the clock. On failure config.pacing keeps the old descriptor.
int retime(Presenter* p, uint32_t limit) {
  if (limit == p->frame_limit) return 0;
  FramePacingDescriptor d = {1, 1, FRAME_PACING_PACED, limit, 1};
  FrameClockResult r = frame_clock_retime(p->clock, &d);
  if (r.kind != FRAME_CLOCK_OK) return presenter_clock_fail(p, r.kind, r.error, PRESENTER_STAGE_CLOCK);
  p->config.pacing = d;
  return 0;
}

// Takes the state as the presenter's current one and ends the apply. reopen calls it while
// p->reverting still tells whether this was a revert, so that flag must be cleared afterwards.
void commit(Presenter* p, const VideoState& state) {
  p->config.width = state.drawable_width;
  p->config.height = state.drawable_height;
  p->video = state;
  p->video_known = 1;
  // The flags are compared as a number, so a state with the minimized bit or any higher bit set
  // does not replace the remembered windowed placement.
  if (state.prefs.mode == 0 && state.window_flags < WINDOW_FLAG_MINIMIZED) {
    p->last_windowed = state.prefs;
  } else if (!p->reverting && p->last_windowed.window_width != 0) {
    VideoPreferences& v = p->video.prefs;
    v.window_x = p->last_windowed.window_x;
    v.window_y = p->last_windowed.window_y;
    v.window_width = p->last_windowed.window_width;
    v.window_height = p->last_windowed.window_height;
  }
  // The packets of the last submission move to the holder before the submission is freed, so they
  // outlive it until presenter_release_holder runs.
  if (p->last) {
    sv()->packet_set_swap(&p->holder.packets, &p->last->packets);
    presenter_free_submission(p->last);
    p->last = nullptr;
  }
  // A table set by the caller survives the new swapchain. Otherwise table_window goes back to 0,
  // which the colour code reads as the identity table.
  if (!p->table_explicit) {
    p->table_window = 0;
    memset(p->base_table, 0, sizeof p->base_table);
  }
  p->apply_phase = 0;
}

// The display list with the renderer's limits for this window's device.
int fill_displays(Presenter* p, DisplayList* list) {
  int rc = display_list_fill(list);
  if (rc != ZARN_OK) return rc;
  RenderCaps caps = {};
  rc = sv()->device_caps(p->device, &caps);
  if (rc != 0) {
    // On success the caller has to clear the list. On this path resolve returns without clearing,
    // so it is done here.
    display_list_clear(list);
    return ZARN_ENOTSUP;
  }
  list->max_render_width = caps.max_render_width;
  list->max_render_height = caps.max_render_height;
  list->antialiasing_mask = caps.antialiasing_mask;
  list->max_anisotropy = caps.max_anisotropy;
  list->max_mip_bias = caps.max_mip_bias;
  return ZARN_OK;
}

bool picture_valid(const VideoPreferences& t, const DisplayList& list) {
  uint32_t a = t.anisotropy;
  // The bias counts quarters in either direction: -6 becomes 6, which passes when the device
  // allows at least 6, while 9 fails on any device because of the fixed bound of 8.
  int32_t bias = t.mip_bias_quarters < 0 ? -t.mip_bias_quarters : t.mip_bias_quarters;
  return (a == 0 || a == 2 || a == 4 || a == 8 || a == 16) && a <= list.max_anisotropy && bias <= 8 &&
         (uint32_t)bias <= list.max_mip_bias && t.brightness >= 50 && t.brightness <= 150 && t.terrain_detail <= 3 &&
         t.antialiasing <= 5;
}

// The 640 x 480 window on the first display that a failed revert falls back to.
int fallback_target(Presenter* p, const DisplayList& list, VideoPreferences* out) {
  // Picture settings and rates come from the revert state, not from the failed request, so the
  // fallback does not repeat a setting that may have caused the failure.
  const VideoPreferences& from = p->revert.prefs;
  VideoPreferences t;
  video_prefs_defaults(&t, 640, 480);
  t.physics_hz = from.physics_hz;
  t.frame_limit = from.frame_limit;
  t.anisotropy = from.anisotropy;
  t.mip_bias_quarters = from.mip_bias_quarters;
  t.brightness = from.brightness;
  t.terrain_detail = from.terrain_detail;
  t.antialiasing = presenter_effective_antialiasing(p);
  t.presentation = p->present_mode;
  // An unpositioned window makes apply_window_mode centre it on the chosen display.
  t.window_positioned = 0;
  // With scaling in use the render size is the logical size divided by the scale: a logical width
  // of 1280 at scale 2 renders 640 wide.
  if (presenter_scaled(p)) {
    t.render_width = p->config.logical_width / p->scale;
    t.render_height = p->config.logical_height / p->scale;
    t.aspect = presenter_aspect_class(p->config.logical_width, p->config.logical_height);
  }
  // The caller has already ruled out an empty list, so entry 0 exists. The window shrinks to the
  // usable area: with 600 x 440 usable, 640 x 480 becomes 600 x 440.
  const WindowBounds& usable = list.entries[0].usable;
  if (usable.width > 0 && (uint32_t)usable.width < t.width) t.width = t.window_width = (uint32_t)usable.width;
  if (usable.height > 0 && (uint32_t)usable.height < t.height) t.height = t.window_height = (uint32_t)usable.height;
  int rc = display_list_select(&t, &list, 0);
  if (rc == ZARN_OK) rc = display_list_check_preferences(&list, &t);
  if (rc != ZARN_OK) return rc;
  // Set once a usable fallback target exists. From then on apply_failed treats the next failure as
  // final.
  p->fallback_used = 1;
  *out = t;
  return ZARN_OK;
}

// Works on a copy and writes record and index on success alone, so a failed check leaves the
// caller's target as it was. The display list is released on each path after it has been filled.
int resolve(Presenter* p, VideoPreferences* record, uint32_t* index) {
  DisplayList list = {};
  int rc = fill_displays(p, &list);
  if (rc != ZARN_OK) return rc;
  VideoPreferences t = *record;
  if (!picture_valid(t, list)) {
    rc = ZARN_ERANGE;
  } else if (p->reverting && (p->display_fallback || display_list_check_preferences(&list, &t) != ZARN_OK)) {
    t = *record;
    rc = list.count == 0 ? ZARN_ENODEV : fallback_target(p, list, &t);
  } else {
    rc = display_list_check_preferences(&list, &t);
  }
  uint64_t at = 0;
  if (rc == ZARN_OK) rc = display_list_find_display(&list, &t, &at);
  display_list_clear(&list);
  if (rc != ZARN_OK) return rc;
  *record = t;
  *index = (uint32_t)at;
  return ZARN_OK;
}

// One pass of window-system calls towards the target's mode on display index.
int apply_window_mode(Presenter* p, uint32_t index) {
  // The index is combined with the centring constant and cast to a signed 32-bit position below,
  // so it has to fit in 31 bits.
  if (index > 2147483647u) return ZARN_ERANGE;
  WindowHandle* w = p->window->window;
  const VideoPreferences& t = p->target;
  // True while going back to the exact earlier state. The fallback window also runs under
  // reverting, but it is placed and sized like an ordinary request.
  bool plain_revert = p->reverting && !p->fallback_used;
  // Fullscreen is left first and the window restored, so the size, border and position calls below
  // act on a normal window whatever mode it was in.
  if ((ws()->window_flags(w) & WINDOW_FLAG_FULLSCREEN) && ws()->set_fullscreen(w, 0) != 0) return ZARN_EIO;
  ws()->restore_window(w);
  ws()->set_bordered(w, 1);
  WindowDisplayMode mode = {t.format, (int32_t)t.width, (int32_t)t.height, (int32_t)t.refresh, nullptr};
  // Mode 2 is the exclusive fullscreen mode and needs an explicit display mode. The other modes
  // pass null, which drops one left from an earlier apply.
  if (ws()->set_display_mode(w, t.mode == 2 ? &mode : nullptr) != 0) return ZARN_EIO;
  int32_t centred = (int32_t)(WINDOW_POS_CENTERED | index);
  int32_t x = centred, y = centred;
  if (t.window_positioned) {
    // The window's centre decides whether its position is used. At window_x 1800 and width 640 the
    // centre is 2120, outside a display spanning 0 to 1920, so the window is centred instead.
    // 64-bit sums keep large coordinates from overflowing.
    int64_t cx = (int64_t)t.window_x + t.window_width / 2, cy = (int64_t)t.window_y + t.window_height / 2;
    bool inside = cx >= t.x && cx < (int64_t)t.x + t.bounds_width && cy >= t.y && cy < (int64_t)t.y + t.bounds_height;
    // A plain revert puts the window back where it was, even if its centre lay off the display.
    if (plain_revert || inside) {
      x = t.window_x;
      y = t.window_y;
    }
  }
  if (t.mode == 1 || t.mode == 2) {
    // Moved to the target display before going fullscreen, since fullscreen takes the display the
    // window is on.
    ws()->set_position(w, centred, centred);
    uint32_t flags = t.mode == 1 ? WINDOW_FLAG_FULLSCREEN_DESKTOP : WINDOW_FLAG_FULLSCREEN;
    return ws()->set_fullscreen(w, flags) == 0 ? ZARN_OK : ZARN_EIO;
  }
  bool maximized = (p->revert.window_flags & WINDOW_FLAG_MAXIMIZED) != 0;
  // A maximized window is first given its restored size and then maximized, so un-maximizing it
  // later returns to that size and not to the maximized one.
  uint32_t width = plain_revert && maximized ? t.window_width : t.width;
  uint32_t height = plain_revert && maximized ? t.window_height : t.height;
  ws()->set_size(w, (int32_t)width, (int32_t)height);
  ws()->set_position(w, x, y);
  if (plain_revert) {
    if (maximized) ws()->maximize_window(w);
    // Puts back the display mode the window had stored, which was cleared above for windowed mode.
    if (ws()->set_display_mode(w, &p->revert.mode) != 0) return ZARN_EIO;
  }
  return ZARN_OK;
}

// A failure during the apply: the first starts a revert, a failed revert falls back to the
// default window, and only a failed fallback ends the apply with the failure.
int apply_failed(Presenter* p, int code) {
  // Busy is no failure: it passes through with the phase untouched, and the next call tries the
  // same step again. Phase 6 set by reopen takes effect this way.
  if (code == PRESENTER_BUSY) return code;
  if (!p->reverting) {
    // With the device lost or the presenter failed, a swapchain could not be reopened for the old
    // state either, so no revert is tried.
    if (p->device_loss.kind != 0 || p->failed) {
      p->apply_phase = 0;
      return code;
    }
    // p->status must already describe the failure when this function is called. It is kept so that
    // the caller finally sees why the request failed, not what happened during the revert.
    p->saved_status = p->status;
    p->saved_status.code = (uint32_t)code;
    p->reverting = 1;
    p->apply_phase = 2;
    p->apply_start = ws()->ticks();
    // Clearing this makes the next pass go through phase 3 and change the window back, even if the
    // failed apply had needed a new swapchain alone.
    p->window_step_done = 0;
    return PRESENTER_BUSY;
  }
  // The first failure stays the main status, and the failure of the revert is added in the apply_
  // fields beside it.
  PresenterStatus later = p->status;
  p->status = p->saved_status;
  p->status.apply_code = (uint32_t)code;
  p->status.apply_stage = later.stage;
  p->status.apply_failure = later.detail_valid ? later.swapchain_detail : later.render_failure;
  memcpy(p->status.apply_text, later.sdl_text, sizeof p->status.apply_text);
  p->saved_status = p->status;
  if (p->fallback_used || p->device_loss.kind != 0) {
    // Nothing is left to return to: the window's state is unknown, so nothing more is shown.
    p->apply_phase = 0;
    p->reverting = 0;
    p->failed = 1;
    return code;
  }
  // Makes resolve skip the old state on the next pass and build the fallback target.
  p->display_fallback = 1;
  p->apply_phase = 2;
  p->window_step_done = 0;
  return PRESENTER_BUSY;
}

// True from exactly 2000 ms on: started at tick 5000, it is false at 6999 and true at 7000.
bool timed_out(const Presenter* p) { return ws()->ticks() - p->apply_start >= kWindowWaitMs; }

int reopen(Presenter* p, const VideoState& state) {
  PresenterWindow* w = p->window;
  uint64_t t0 = p->trace_start ? now_ns() : 0;
  int rc = sv()->open(&w->swapchain, &p->device, w->window, state.drawable_width, state.drawable_height,
                      p->target.presentation);
  presenter_merge_reports(p);
  if (p->trace_start) {
    p->trace_open_ns = now_ns() - t0;
    p->trace_ops |= 4;
  }
  if (rc != 0) {
    // An open that failed but left a swapchain behind has to go through settle and close before
    // another attempt. With no swapchain the phase stays 5 and the next call opens again.
    if (w->swapchain) p->apply_phase = 6;
    if (rc == SWAPCHAIN_BUSY || rc == SWAPCHAIN_REOPEN_BUSY || rc == SWAPCHAIN_BUSY_PRESENT) return PRESENTER_BUSY;
    return apply_failed(p, presenter_fail_render(p, rc, PRESENTER_STAGE_WINDOW));
  }
  // Retiming can still fail, so it comes before any of the presenter's settings change. By then
  // the swapchain is open, hence phase 6 to close it first.
  rc = retime(p, p->target.frame_limit);
  if (rc != 0) {
    p->apply_phase = 6;
    return apply_failed(p, rc);
  }
  p->physics_hz = p->target.physics_hz;
  p->frame_limit = p->target.frame_limit;
  p->present_mode = p->target.presentation;
  take_picture(p, p->target);
  // The window cannot report presentation, rates or picture settings, so the presenter's own
  // values are written over those read with the state.
  VideoState committed = state;
  committed.prefs.presentation = p->present_mode;
  presenter_picture_into(p, &committed.prefs);
  committed.prefs.physics_hz = p->physics_hz;
  committed.prefs.frame_limit = p->frame_limit;
  commit(p, committed);
  presenter_colour_rebuild(p);
  bool was_revert = p->reverting != 0;
  p->reverting = 0;
  p->last_apply_reverted = was_revert;
  // The old mode is running again, and the status is the one saved from the failed request.
  if (was_revert) {
    p->status = p->saved_status;
    return PRESENTER_REVERTED;
  }
  presenter_status_write(p, PRESENTER_OK, PRESENTER_STAGE_WINDOW);
  return PRESENTER_OK;
}

// Returns -1 when the apply is under way and run should continue, and a presenter code of 0 or
// more when the call is finished.
int start(Presenter* p, const VideoPreferences* prefs, uint32_t kind) {
  VideoState fresh;
  int e = presenter_read_video_state_locked(p, &fresh);
  if (e != 0) return map_error(p, e);
  if (!p->window->swapchain || !p->video_known) return PRESENTER_WINDOW_UNUSABLE;
  if (p->pending || presenter_unretired(p->last) || !holder_empty(p)) return PRESENTER_BUSY;
  p->target = *prefs;
  p->last_requested = *prefs;
  p->fallback_used = 0;
  p->display_fallback = 0;
  uint32_t index = 0;
  int resolved = resolve(p, &p->target, &index);
  // A direct request (kind 0) that cannot be resolved is refused before anything changes. For kind
  // 1 the window may already have changed by itself, so the code goes on and starts a revert at
  // the end.
  if (resolved != ZARN_OK && kind == 0) return map_error(p, resolved);
  p->window_step_done = 0;
  if (resolved == ZARN_OK) {
    const VideoPreferences& t = p->target;
    const VideoPreferences& now = fresh.prefs;
    bool placed = !t.window_positioned || t.mode != 0 || (t.window_x == now.window_x && t.window_y == now.window_y);
    bool same_size = t.mode != 0 || (t.window_width == now.window_width && t.window_height == now.window_height);
    if (window_matches(t, now) && same_size && placed && fresh.drawable_width == p->config.width &&
        fresh.drawable_height == p->config.height) {
      // Window and presentation mode already fit, so the swapchain stays open and retiming plus
      // picture settings are enough. The holder is released first because that may fail while
      // nothing has changed yet.
      if (p->present_mode == t.presentation) {
        bool picture = picture_differs(p, t);
        if (picture) {
          int rc = presenter_release_holder(p);
          if (rc != 0) return rc;
        }
        int rc = retime(p, t.frame_limit);
        if (rc != 0) return rc;
        p->physics_hz = t.physics_hz;
        p->frame_limit = t.frame_limit;
        if (picture) {
          take_picture(p, t);
          presenter_picture_into(p, &fresh.prefs);
          p->video = fresh;
          presenter_colour_rebuild(p);
        }
        p->last_apply_reverted = 0;
        return PRESENTER_OK;
      }
      // A different presentation mode alone needs a new swapchain but no window calls, so phase 3
      // will be skipped.
      p->window_step_done = 1;
    }
  }
  int rc = presenter_release_holder(p);
  if (rc != 0) return rc;
  // If the window has already moved away from the committed size, returning to its present state
  // would undo nothing. With config at 1280 wide and the window now 1000, the revert goes to the
  // committed 1280.
  bool stale = kind == 1 || fresh.drawable_width != p->config.width || fresh.drawable_height != p->config.height;
  p->revert = stale ? p->video : fresh;
  p->apply_phase = 2;
  p->apply_kind = kind;
  p->reverting = 0;
  p->last_apply_reverted = 0;
  memset(&p->saved_status, 0, sizeof p->saved_status);
  p->apply_start = ws()->ticks();
  p->target_display = index;
  // The phase, revert state and cleared status above must be in place first, because apply_failed
  // builds the revert on them.
  if (kind == 1 && resolved != ZARN_OK) return apply_failed(p, map_error(p, resolved));
  return -1;  // running
}

// One call goes through as many phases as it can, each block falling into the next. Every wait
// returns busy with the phase kept, so the next call resumes there.
int run(Presenter* p) {
  PresenterWindow* w = p->window;
  // Nothing is attempted while the window is minimized, and this comes before the timeout test, so
  // no timeout is declared meanwhile.
  if (ws()->window_flags(w->window) & WINDOW_FLAG_MINIMIZED) return PRESENTER_BUSY;
  if (!p->reverting && p->window_step_done && (p->apply_phase == 4 || p->apply_phase == 5) && timed_out(p)) {
    return apply_failed(p, fail_at(p, PRESENTER_WINDOW_UNUSABLE, PRESENTER_STAGE_WINDOW));
  }
  if (p->apply_phase == 2 || p->apply_phase == 6) {
    uint64_t t0 = p->trace_start ? now_ns() : 0;
    if (w->swapchain) {
      uint32_t ready = 0;
      int rc = sv()->settle(w->swapchain, &ready);
      presenter_merge_reports(p);
      if (rc == SWAPCHAIN_BUSY || rc == SWAPCHAIN_BUSY_PRESENT) return PRESENTER_BUSY;
      if (rc != 0) return apply_failed(p, presenter_fail_render(p, rc, PRESENTER_STAGE_SETTLE));
      if (!ready) {
        presenter_status_write(p, PRESENTER_NOTHING, PRESENTER_STAGE_SETTLE);
        return PRESENTER_BUSY;
      }
      rc = sv()->close(&w->swapchain);
      if (rc == SWAPCHAIN_BUSY || rc == SWAPCHAIN_BUSY_PRESENT) return PRESENTER_BUSY;
      if (rc != 0) return apply_failed(p, presenter_fail_render(p, rc, PRESENTER_STAGE_SETTLE));
      w->swapchain = nullptr;
    }
    if (p->trace_start) {
      p->trace_close_ns = now_ns() - t0;
      p->trace_ops |= 1;
    }
    p->apply_phase = p->window_step_done ? 5 : 3;
  }
  if (p->apply_phase == 3) {
    uint64_t t0 = p->trace_start ? now_ns() : 0;
    // Resolved again even though start did it, because displays may have changed while the
    // swapchain was settling. During a revert this replaces p->target with the old state or the
    // fallback.
    VideoPreferences record = p->reverting ? p->revert.prefs : p->target;
    uint32_t index = 0;
    int e = resolve(p, &record, &index);
    if (e != ZARN_OK) return apply_failed(p, map_error(p, e));
    p->target = record;
    e = apply_window_mode(p, index);
    if (p->trace_start) {
      p->trace_issue_ns = now_ns() - t0;
      p->trace_ops |= 2;
    }
    if (e != ZARN_OK) return apply_failed(p, map_error(p, e));
    p->window_step_done = 1;
    // The wait is counted from here, so time spent closing the swapchain does not use up the
    // window's two seconds.
    p->apply_start = ws()->ticks();
    p->apply_phase = 4;
  }
  VideoState state;
  int e = presenter_read_video_state_locked(p, &state);
  if (e != 0) {
    if (!timed_out(p)) return PRESENTER_BUSY;
    return apply_failed(p, map_error(p, e));
  }
  VideoPreferences compare = p->target;
  compare.presentation = p->present_mode;
  bool accepted = true;
  // A plain return to windowed mode has to restore more than the size: the maximized state must
  // agree and, if not maximized, the exact position of a positioned window.
  if (p->reverting && !p->fallback_used && p->revert.prefs.mode == 0) {
    bool was_max = (p->revert.window_flags & WINDOW_FLAG_MAXIMIZED) != 0;
    bool is_max = (state.window_flags & WINDOW_FLAG_MAXIMIZED) != 0;
    accepted = was_max == is_max;
    if (accepted && !was_max && p->revert.prefs.window_positioned) {
      accepted = state.prefs.window_x == p->revert.prefs.window_x && state.prefs.window_y == p->revert.prefs.window_y;
    }
    // After the timeout, a windowed revert accepts the size the window system actually gave. If
    // 1280 x 720 was asked and 1264 x 681 came back, that becomes the target, provided everything
    // else matches, it validates and the drawable fits.
    if ((!accepted || state.prefs.width != compare.width || state.prefs.height != compare.height) &&
        p->window_step_done && compare.mode == 0 && state.prefs.mode == 0 && state.drawable_width != 0 &&
        timed_out(p)) {
      VideoPreferences as_is = compare;
      as_is.width = as_is.window_width = state.prefs.width;
      as_is.height = as_is.window_height = state.prefs.height;
      if (window_matches(as_is, state.prefs) && video_prefs_validate(&as_is) == 0 &&
          presenter_size_fits(&p->config, state.drawable_width, state.drawable_height)) {
        compare = as_is;
        p->target = as_is;
        // Marks the compromise as the last resort, so a later failure ends the apply instead of
        // trying yet another window.
        p->fallback_used = 1;
        accepted = true;
      }
    }
  }
  bool same_size = compare.mode != 0 || (state.prefs.width == compare.width && state.prefs.height == compare.height);
  if (accepted && same_size && window_matches(compare, state.prefs)) {
    if (!presenter_size_fits(&p->config, state.drawable_width, state.drawable_height)) {
      return apply_failed(p, fail_at(p, PRESENTER_RANGE, PRESENTER_STAGE_WINDOW));
    }
    p->apply_phase = 5;
    return reopen(p, state);
  }
  if (!timed_out(p)) return PRESENTER_BUSY;
  // Written before apply_failed, which copies the current status as its record of the failure.
  fail_at(p, PRESENTER_WINDOW_UNUSABLE, PRESENTER_STAGE_WINDOW);
  if (p->reverting) {
    DisplayList list = {};
    VideoPreferences t = p->target;
    if (fill_displays(p, &list) != ZARN_OK || display_list_check_preferences(&list, &t) != ZARN_OK) {
      p->apply_phase = 2;
      p->window_step_done = 0;
    }
    display_list_clear(&list);
  }
  return apply_failed(p, PRESENTER_WINDOW_UNUSABLE);
}

int apply_locked(Presenter* p, const VideoPreferences* prefs, uint32_t kind) {
  if (!prefs || kind > 1 || (kind == 0 && video_prefs_validate(prefs) != 0)) return PRESENTER_BAD_ARGUMENT;
  if (p->failed) return PRESENTER_FAILED;
  // The lookup by id confirms that the window system still knows this very window before any call
  // uses the handle.
  if (!p->window || !p->window->window || ws()->window_from_id(p->window->id) != p->window->window) {
    return PRESENTER_WINDOW_UNUSABLE;
  }
  if (p->device_loss.kind != 0) return fail_at(p, PRESENTER_DEVICE, PRESENTER_STAGE_WINDOW);
  if (p->apply_phase != 0) {
    // Compares every byte, so a caller polling a running apply must pass identical preferences. A
    // different direct request gets busy until the running one ends.
    bool same = memcmp(prefs, &p->last_requested, sizeof *prefs) == 0;
    if (kind != p->apply_kind || (kind == 0 && !same)) return PRESENTER_BUSY;
    // A newer window size replaces the target of a running resize. Going back to phase 2 closes
    // any swapchain already opened for the old size. During a revert the new size is ignored and
    // the revert continues.
    if (kind == 1 && !same && !p->reverting) {
      p->target = *prefs;
      p->last_requested = *prefs;
      p->window_step_done = 0;
      if (p->apply_phase > 2) p->apply_phase = 2;
      p->apply_start = ws()->ticks();
    }
  } else {
    int rc = start(p, prefs, kind);
    if (rc >= 0) return rc;
  }
  return run(p);
}

void trace_apply(Presenter* p, int code, uint64_t start_ns) {
  uint64_t now = now_ns();
  const VideoPreferences& t = p->target;
  trace_write_line(
      "NATIVE_VIDEO_APPLY start_ns=%llu monotonic_ns=%llu wall_ns=%llu observed=%u stage_in=%u stage_out=%u "
      "code=%d operations=%u close_ns=%llu issue_ns=%llu open_ns=%llu reverting=%u fallback=%u target_mode=%u "
      "width=%u height=%u refresh=%u render_width=%u render_height=%u aa=%u vsync=%u drawable_width=%u "
      "drawable_height=%u\n",
      (unsigned long long)start_ns, (unsigned long long)now,
      (unsigned long long)(now >= start_ns ? now - start_ns : 0), p->apply_kind, p->trace_stage_in, p->apply_phase,
      code, p->trace_ops, (unsigned long long)p->trace_close_ns, (unsigned long long)p->trace_issue_ns,
      (unsigned long long)p->trace_open_ns, p->reverting, p->fallback_used, t.mode, t.width, t.height, t.refresh,
      t.render_width, t.render_height, t.antialiasing, t.presentation, p->config.width, p->config.height);
}

}  // namespace

int presenter_apply_video_kind(Presenter* p, const VideoPreferences* prefs, uint32_t kind) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  p->trace_start = trace_switch_enabled() ? now_ns() : 0;
  if (p->trace_start) {
    p->trace_stage_in = p->apply_phase;
    p->trace_ops = 0;
    p->trace_close_ns = p->trace_issue_ns = p->trace_open_ns = 0;
  }
  int rc = apply_locked(p, prefs, kind);
  if (p->trace_start) trace_apply(p, rc, p->trace_start);
  p->trace_start = 0;
  // Steps of a revert write their own statuses, such as a swapchain not yet settled. Restoring the
  // saved one keeps the original failure visible between calls.
  if (p->reverting) p->status = p->saved_status;
  return presenter_leave(p, rc);
}

int presenter_apply_preferences(Presenter* p, const VideoPreferences* prefs, uint32_t* reverted) {
  if (!reverted) return ZARN_EINVAL;
  *reverted = 0;
  int rc = presenter_apply_video_kind(p, prefs, 0);
  switch (rc) {
    case PRESENTER_OK:
      return ZARN_OK;
    // A successful revert counts as success with the flag set, so callers must look at reverted as
    // well as the result.
    case PRESENTER_REVERTED:
      *reverted = 1;
      return ZARN_OK;
    case PRESENTER_BAD_ARGUMENT:
      return ZARN_EINVAL;
    case PRESENTER_RANGE:
      return ZARN_ERANGE;
    case PRESENTER_NO_MEMORY:
      return ZARN_ENOMEM;
    case PRESENTER_WRONG_THREAD:
      return ZARN_EPERM;
    case PRESENTER_BUSY:
      return ZARN_EAGAIN;
    case PRESENTER_FAILED:
      return ZARN_ECANCELED;
    default:
      return ZARN_EIO;
  }
}

int presenter_apply_window_size(Presenter* p, uint32_t width, uint32_t height, uint32_t keep_mode) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  VideoPreferences target;
  if (p->apply_phase == 0) {
    VideoState state;
    int rc = p->window ? presenter_read_video_state_locked(p, &state) : ZARN_EINVAL;
    if (rc != 0) return presenter_leave(p, map_error(p, rc));
    target = state.prefs;
  } else {
    // Continues from the running request, so that apart from the size the bytes match
    // last_requested, as apply_locked demands.
    target = p->last_requested;
  }
  if (!p->reverting) {
    // In fullscreen with keep_mode set, the reported size is ignored. With keep_mode 0 a
    // fullscreen target takes 1280 x 720 as its mode size but keeps its windowed size.
    if (keep_mode == 0 || target.mode == 0) {
      target.width = width;
      target.height = height;
    }
    if (target.mode == 0) {
      target.window_width = width;
      target.window_height = height;
    }
  }
  // Left here because presenter_apply_video_kind enters for itself.
  presenter_leave(p, 0);
  return presenter_apply_video_kind(p, &target, keep_mode ? 1 : 0);
}

int presenter_window_resized(Presenter* p, uint32_t width, uint32_t height) {
  return presenter_apply_window_size(p, width, height, 1);
}

int presenter_query_displays(Presenter* p, DisplayList* list) {
  if (!p) return ZARN_EINVAL;
  static const DisplayList kEmpty = {};
  if (!presenter_on_thread(p)) return ZARN_EPERM;
  if (presenter_enter(p) != 0) return ZARN_EBUSY;
  if (!list || presenter_owns_range(p, list, sizeof *list)) return presenter_leave(p, ZARN_EINVAL);
  // The list must be all zero bytes on entry, so one that is still filled has to be cleared before
  // it is used again; otherwise its contents would be overwritten.
  if (memcmp(list, &kEmpty, sizeof kEmpty) != 0 || p->failed || !p->video_started || p->apply_phase != 0 ||
      !presenter_window_usable(p)) {
    return presenter_leave(p, ZARN_EBUSY);
  }
  // Asked before the list is filled, so a busy swapchain leaves the caller's list empty and the
  // call can simply be repeated.
  uint32_t modes = 0;
  int rc = sv()->present_modes(p->window->swapchain, &modes);
  if (rc == SWAPCHAIN_BUSY || rc == SWAPCHAIN_REOPEN_BUSY || rc == SWAPCHAIN_BUSY_PRESENT) {
    return presenter_leave(p, ZARN_EAGAIN);
  }
  if (rc != 0) return presenter_leave(p, ZARN_EIO);
  rc = fill_displays(p, list);
  if (rc != ZARN_OK) return presenter_leave(p, rc);
  list->present_modes = modes;
  return presenter_leave(p, ZARN_OK);
}

int presenter_resize(Presenter* p, uint32_t width, uint32_t height) {
  return presenter_window_resized(p, width, height);
}

int presenter_apply_video(Presenter* p, const VideoPreferences* prefs, uint32_t* out) {
  return presenter_apply_preferences(p, prefs, out);
}

int presenter_list_displays(Presenter* p, DisplayList* list) { return presenter_query_displays(p, list); }

int presenter_video_state(Presenter* p, VideoStateReport* out) { return presenter_query_video(p, out); }
