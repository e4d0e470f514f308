// The window's state read back as video preferences.
#include <string.h>

#include "enginehost/present/display_list.h"
#include "enginehost/present/presenter_internal.h"
#include "host/common/status.h"

namespace {

// Turns a negative size or rate into 0 instead of letting it wrap to a huge unsigned value.
uint32_t positive(int32_t v) { return v > 0 ? (uint32_t)v : 0; }

}  // namespace

// The scaling in force decides first: style 2 reads as 4, style 4 as 5, and scale 2 as 1. Without
// any of these the stored setting counts, but a stored 1, 4 or 5 reads as 0, because those values
// are reported only for a scaling that is active.
uint32_t presenter_effective_antialiasing(const Presenter* p) {
  if (p->scale_style == 2) return 4;
  if (p->scale_style == 4) return 5;
  if (p->scale == 2) return 1;
  uint32_t aa = p->antialiasing;
  return aa == 1 || aa == 4 || aa == 5 ? 0 : aa;
}

void presenter_picture_into(const Presenter* p, VideoPreferences* v) {
  v->anisotropy = p->anisotropy;
  v->mip_bias_quarters = p->mip_bias_quarters;
  v->brightness = p->brightness;
  v->terrain_detail = p->terrain_detail;
  v->antialiasing = presenter_scaled(p) ? presenter_effective_antialiasing(p) : p->antialiasing;
}

// Builds the state from live window queries over a set of defaults. Failures return early with out
// zeroed or partly filled, so callers must not use it then. It also has a side effect: a plain
// window's geometry is remembered in p->last_windowed.
int presenter_read_video_state_locked(Presenter* p, VideoState* out) {
  memset(out, 0, sizeof *out);
  const WindowSystem* ws = window_system();
  if (!p->window || !p->window->window) return ZARN_EINVAL;
  WindowHandle* w = p->window->window;
  int index = ws->window_display_index(w);
  if (index < 0) return ZARN_ENODEV;
  const char* name = ws->display_name(index);
  WindowBounds bounds;
  WindowDisplayMode desktop, current, window_mode;
  if (!name || ws->display_bounds(index, &bounds) != 0 || ws->desktop_mode(index, &desktop) != 0 ||
      ws->current_mode(index, &current) != 0 || ws->window_display_mode(w, &window_mode) != 0) {
    return ZARN_EIO;
  }
  int32_t ww = 0, wh = 0;
  ws->window_size(w, &ww, &wh);
  if (ww <= 0 || wh <= 0) return ZARN_EAGAIN;
  VideoPreferences& v = out->prefs;
  video_prefs_defaults(&v, (uint32_t)ww, (uint32_t)wh);
  v.presentation = p->present_mode;
  presenter_picture_into(p, &v);
  v.physics_hz = p->physics_hz;
  v.frame_limit = p->frame_limit;
  if (presenter_scaled(p)) {
    uint32_t lw = p->config.logical_width, lh = p->config.logical_height;
    v.render_width = lw / p->scale;
    v.render_height = lh / p->scale;
    // A logical side below the scale divides to a render side of 0, as 1 / 2 does, and is given
    // class 3.
    v.aspect = lw < p->scale || lh < p->scale ? 3 : presenter_aspect_class(lw, lh);
  }
  uint32_t flags = ws->window_flags(w);
  bool placed_from_last = false;
  // In SDL the desktop fullscreen value contains the plain fullscreen bit, so the whole mask is
  // compared, and before the plain test; otherwise desktop fullscreen would be reported as mode 2.
  if ((flags & WINDOW_FLAG_FULLSCREEN_DESKTOP) == WINDOW_FLAG_FULLSCREEN_DESKTOP) {
    if (desktop.width <= 0 || desktop.height <= 0) return ZARN_EIO;
    v.mode = 1;
    v.width = (uint32_t)desktop.width;
    v.height = (uint32_t)desktop.height;
    placed_from_last = true;
  } else if (flags & WINDOW_FLAG_FULLSCREEN) {
    v.mode = 2;
    v.width = positive(current.width);
    v.height = positive(current.height);
    v.format = current.format;
    v.refresh = positive(current.refresh_rate);
    placed_from_last = true;
  } else if ((flags & (WINDOW_FLAG_MINIMIZED | WINDOW_FLAG_MAXIMIZED)) == 0) {
    v.mode = 0;
    v.window_width = (uint32_t)ww;
    v.window_height = (uint32_t)wh;
    ws->window_position(w, &v.window_x, &v.window_y);
    v.window_positioned = 1;
  } else {
    // A minimized or maximized window keeps the mode from the defaults, and its present geometry
    // is not taken as the windowed one.
    placed_from_last = true;
  }
  if (placed_from_last) {
    const VideoPreferences& last = p->last_windowed;
    // The remembered rectangle is what the window would return to. Before any has been stored,
    // only the current position is read and the size stays as the defaults set it.
    if (last.window_width != 0 && last.window_height != 0) {
      v.window_x = last.window_x;
      v.window_y = last.window_y;
      v.window_width = last.window_width;
      v.window_height = last.window_height;
    } else {
      ws->window_position(w, &v.window_x, &v.window_y);
    }
    v.window_positioned = 1;
  } else if (p->apply_phase == 0) {
    // Skipped while an apply is under way, so that passing geometry is not remembered. The copy is
    // taken before the display fields below are filled in.
    p->last_windowed = v;
  }
  v.hash = display_name_hash(name);
  strncpy(v.name, name, sizeof v.name - 1);
  v.x = bounds.x;
  v.y = bounds.y;
  v.bounds_width = positive(bounds.width);
  v.bounds_height = positive(bounds.height);
  v.ordinal = (uint32_t)index;
  // A display whose name hashes to 0 is reported without a name.
  if (v.hash == 0) v.name[0] = 0;
  out->mode = window_mode;
  // The driver's private pointer is not passed on to callers.
  out->mode.driver_data = nullptr;
  out->window_flags = flags;
  int32_t dw = 0, dh = 0;
  ws->drawable_size(w, &dw, &dh);
  out->drawable_width = positive(dw);
  out->drawable_height = positive(dh);
  out->desktop_refresh = positive(desktop.refresh_rate);
  return 0;
}

// Translates the presenter's entry codes to errno style: null to EINVAL, wrong thread to EPERM,
// and a lock failure to EAGAIN.
int presenter_read_video_state(Presenter* p, VideoState* out) {
  uint32_t e = presenter_enter(p);
  if (e == PRESENTER_BAD_ARGUMENT) return ZARN_EINVAL;
  if (e == PRESENTER_WRONG_THREAD) return ZARN_EPERM;
  if (e != 0) return ZARN_EAGAIN;
  if (!out || presenter_owns_range(p, out, sizeof *out)) return presenter_leave(p, ZARN_EINVAL);
  return presenter_leave(p, presenter_read_video_state_locked(p, out));
}

int presenter_query_video(Presenter* p, VideoStateReport* out) {
  if (!p) return ZARN_EINVAL;
  uint32_t e = presenter_enter(p);
  if (e == PRESENTER_WRONG_THREAD) return ZARN_EPERM;
  if (e != 0) return ZARN_EAGAIN;
  if (!out || presenter_owns_range(p, out, sizeof *out)) return presenter_leave(p, ZARN_EINVAL);
  VideoState state;
  // A failed live read is not an error here: the stored state replaces the whole local, including
  // anything partly filled.
  if (presenter_read_video_state_locked(p, &state) != 0) state = p->video;
  memset(out, 0, sizeof *out);
  out->prefs = state.prefs;
  out->drawable_width = state.drawable_width;
  out->drawable_height = state.drawable_height;
  out->desktop_refresh = state.desktop_refresh;
  out->sequence = p->sequence;
  out->minimized = (state.window_flags & WINDOW_FLAG_MINIMIZED) != 0;
  out->failed = p->failed;
  out->applying = p->apply_phase != 0;
  const PresentSubmission* last = p->last;
  // Settled needs both a displayed last present and a drawable that matches the configured size,
  // so a resized window is unsettled until the two sizes agree again.
  out->settled = last && presenter_completion_displayed(&last->completion) &&
                 state.drawable_width == p->config.width && state.drawable_height == p->config.height;
  out->fallback = p->fallback_used;
  return presenter_leave(p, ZARN_OK);
}
