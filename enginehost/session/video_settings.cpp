/*
 * Changes video settings through a state machine that the owner thread advances by calling tick:
 * requested, applying, confirming, saving and back to idle, with reverting and adjusted as the
 * ways out when a step fails. Calls such as request, confirm and cancel leave state and flags
 * under the mutex, and tick acts on them. The mutex is released around the host callbacks and the
 * save, so flags can change in between. The edited set is the caller's draft, requested is being
 * tried, committed is what a revert returns to, and observed is what the host last showed.
 */
#include "enginehost/session/video_settings.h"

#include <stdlib.h>
#include <string.h>

#include "enginehost/present/presenter.h"
#include "host/common/status.h"
#include "host/runtime/monotonic.h"

namespace {

typedef VideoStateReport HostState;

bool on_owner(const VideoSettings* vs) { return platform_thread_identity() == vs->owner; }
// A controller counts as live while the slot it was created into points back at it, so that
// pointer variable has to outlive the controller and stay at its address.
bool bound(const VideoSettings* vs) { return vs->slot && *vs->slot == vs; }

// Monotonic milliseconds; 132 when they would not fit.
int now_ms(uint64_t* out) {
  *out = 0;
  MonotonicTime t;
  int e = monotonic_now(&t);
  if (e != 0) return e;
  // Taking 999 off the maximum leaves room for the millisecond part added below; 12 s and
  // 345678901 ns become 12345.
  if (t.seconds < 0 || (uint64_t)t.seconds > (UINT64_MAX - 999u) / 1000u) return ZARN_EOVERFLOW;
  *out = (uint64_t)t.seconds * 1000u + t.nanoseconds / 1000000u;
  return 0;
}

// The slot check and the lock: 0 with the mutex held.
int enter(VideoSettings* vs) {
  if (!vs || !bound(vs)) return ZARN_EINVAL;
  return platform_mutex_lock(&vs->mutex);
}

int leave(VideoSettings* vs, int rc) {
  platform_mutex_unlock(&vs->mutex);
  return rc;
}

// A word that holds a code keeps it, so first_error shows what first went wrong in a change;
// request_locked clears it.
void set_first(uint32_t* word, int code) {
  if (*word == 0) *word = (uint32_t)code;
}

// Clearing apply_issued makes continue_change start from the committed preferences and check them
// again, instead of repeating the last target.
void start_revert(VideoSettings* vs) {
  vs->state = VIDEO_SETTINGS_REVERTING;
  vs->apply_issued = 0;
}

// The end of a change, under the mutex; unlocks.
int finish(VideoSettings* vs) {
  // The revert error moves to last_revert_error, where a snapshot can still read it; first_error,
  // saved and save_result stay as they are. The deadline must go back to 0, because a requested
  // change gets a new one just when tick finds 0.
  vs->last_revert_error = vs->revert_error;
  vs->revert_error = 0;
  vs->state = vs->stop_requested ? VIDEO_SETTINGS_STOPPED : VIDEO_SETTINGS_IDLE;
  vs->deadline = 0;
  vs->initial_request = 0;
  vs->revert_requested = 0;
  vs->apply_issued = 0;
  return leave(vs, 0);
}

void observe(VideoSettings* vs, const HostState& st) {
  vs->observed = st.prefs;
  vs->observed_output = st.desktop_refresh;
  vs->observed_width = st.drawable_width;
  vs->observed_height = st.drawable_height;
}

bool modes_differ(const DisplayMode& a, const DisplayMode& b) { return memcmp(&a, &b, sizeof a) != 0; }
bool bounds_differ(const WindowBounds& a, const WindowBounds& b) { return memcmp(&a, &b, sizeof a) != 0; }

bool lists_differ(const DisplayList& a, const DisplayList& b) {
  // Counts are compared before the entries, here and for the modes below, so the loops stay inside
  // both arrays.
  if (a.present_modes != b.present_modes || a.max_render_width != b.max_render_width ||
      a.max_render_height != b.max_render_height || a.antialiasing_mask != b.antialiasing_mask ||
      a.max_anisotropy != b.max_anisotropy || a.max_mip_bias != b.max_mip_bias || a.count != b.count) {
    return true;
  }
  for (uint64_t i = 0; i < a.count; i++) {
    const DisplayEntry& x = a.entries[i];
    const DisplayEntry& y = b.entries[i];
    if (strcmp(x.name ? x.name : "", y.name ? y.name : "") != 0 || bounds_differ(x.bounds, y.bounds) ||
        bounds_differ(x.usable, y.usable) || modes_differ(x.desktop, y.desktop) ||
        modes_differ(x.current, y.current) || x.mode_count != y.mode_count) {
      return true;
    }
    for (uint64_t m = 0; m < x.mode_count; m++) {
      if (modes_differ(x.modes[m], y.modes[m])) return true;
    }
  }
  return false;
}

// Asks the host for its displays without the lock and keeps the list when it changed.
int poll_displays(VideoSettings* vs) {
  DisplayList fresh;
  memset(&fresh, 0, sizeof fresh);
  int rc = vs->host.list_displays(vs->host.data, &fresh);
  int e = platform_mutex_lock(&vs->mutex);
  if (e != 0) {
    display_list_clear(&fresh);
    return e;
  }
  vs->displays_error = (uint32_t)rc;
  if (rc == 0 && lists_differ(fresh, vs->displays)) {
    if (vs->displays_generation == UINT64_MAX) {
      vs->displays_error = ZARN_EOVERFLOW;
      rc = ZARN_EOVERFLOW;
    } else {
      // The swap leaves the replaced list in fresh, so the one clear after the unlock frees the
      // old list after a change, and the new one when nothing changed or the counter is full.
      DisplayList old = vs->displays;
      vs->displays = fresh;
      fresh = old;
      vs->displays_generation++;
    }
  }
  platform_mutex_unlock(&vs->mutex);
  display_list_clear(&fresh);
  return rc;
}

// The kept list's own limits beyond what the display check covers; 0 in a limit means none.
int check_limits(const DisplayList& list, const VideoPreferences& p) {
  // Bit n of the mask stands for value n: mask 5 allows 0 and 2, while 1 gives ZARN_ENOTSUP. The
  // test against 32 comes first because a shift by 32 or more is undefined.
  if (list.antialiasing_mask && (p.antialiasing >= 32 || !(list.antialiasing_mask & (1u << p.antialiasing)))) {
    return ZARN_ENOTSUP;
  }
  if (list.present_modes && (p.presentation >= 32 || !(list.present_modes & (1u << p.presentation)))) {
    return ZARN_ENOTSUP;
  }
  uint32_t w = 0, h = 0;
  int rc = video_prefs_render_size(&p, &w, &h);
  if (rc != 0) return rc;
  if ((list.max_render_width && w > list.max_render_width) || (list.max_render_height && h > list.max_render_height)) {
    return ZARN_ERANGE;
  }
  return 0;
}

int check_against(const DisplayList& list, VideoPreferences* p) {
  VideoPreferences work = *p;
  int rc = display_list_check_preferences(&list, &work);
  if (rc == 0) rc = check_limits(list, work);
  if (rc == 0) *p = work;
  return rc;
}

// Checks preferences against the displays (polled first) and the renderer limits; a revert
// that no longer fits falls back to a 640 x 480 window on the state's display.
int check(VideoSettings* vs, VideoPreferences* prefs, bool reverting, const HostState* st) {
  // Must be called without the mutex, which poll_displays takes for itself. If the poll fails,
  // nothing is checked against the older list.
  int rc = poll_displays(vs);
  if (rc != 0) return rc;
  rc = platform_mutex_lock(&vs->mutex);
  if (rc != 0) return rc;
  const DisplayList& list = vs->displays;
  VideoPreferences work = *prefs;
  uint64_t index = 0;
  if (st && work.hash == 0) {
    rc = display_list_find_display(&list, &st->prefs, &index);
    if (rc == 0) rc = display_list_select(&work, &list, index);
  }
  if (rc == 0) rc = check_against(list, &work);
  if (rc == 0) {
    *prefs = work;
    return leave(vs, 0);
  }
  if (reverting && list.count > 0) {
    uint64_t at = 0;
    if (!st || display_list_find_display(&list, &st->prefs, &at) != 0) at = 0;
    VideoPreferences f;
    video_prefs_defaults(&f, 640, 480);
    f.window_positioned = 0;
    const WindowBounds& usable = list.entries[at].usable;
    // The window shrinks to the usable area but does not grow: 800 x 450 usable gives 640 x 450. A
    // usable size of 0 or less is ignored.
    if (usable.width > 0 && usable.width < 640) f.width = f.window_width = (uint32_t)usable.width;
    if (usable.height > 0 && usable.height < 480) f.height = f.window_height = (uint32_t)usable.height;
    int fr = display_list_select(&f, &list, at);
    if (fr == 0) fr = check_against(list, &f);
    if (fr == 0) {
      // Kept until the next request. It sends a finished revert to the adjusted state, to wait for
      // a newer host state, instead of committing at once.
      vs->fallback_used = 1;
      *prefs = f;
      return leave(vs, 0);
    }
  }
  return leave(vs, rc);
}

// These codes mean "not now": callers keep the state, record no error and leave the work to a
// later tick.
bool busy(int code) { return code == ZARN_EAGAIN || code == ZARN_EBUSY; }

// States 1 and 4 (requesting or reverting) from the gate release on; called locked, unlocks.
int continue_change(VideoSettings* vs, uint32_t s, int q, const HostState& st, uint64_t m) {
  const VideoSettingsHost& h = vs->host;
  // Nothing is applied in this branch. Once the gate is released, a stop ends the change without a
  // revert; otherwise the change ends if the host shows the committed target, and a revert starts
  // if it does not.
  if (q != 0 || st.applying || vs->stop_requested || (s == VIDEO_SETTINGS_REQUESTED && vs->revert_requested)) {
    platform_mutex_unlock(&vs->mutex);
    int r = h.release_apply_gate(h.data);
    int e = platform_mutex_lock(&vs->mutex);
    if (e != 0) return e;
    if (busy(r)) return leave(vs, 0);
    if (r != 0) {
      vs->revert_error = (uint32_t)r;
      return leave(vs, 0);
    }
    observe(vs, st);
    if (!vs->stop_requested && !video_prefs_same_target(&vs->observed, &vs->committed)) {
      start_revert(vs);
      return leave(vs, 0);
    }
    if (!vs->stop_requested) vs->edited = vs->committed;
    return finish(vs);
  }

  // Separates preparing a target from sending it. If the host is busy in apply, the flag stays 1,
  // and a later tick skips the checks and sends the same stored target again.
  if (!vs->apply_issued) {
    VideoPreferences want = s == VIDEO_SETTINGS_REQUESTED ? vs->requested : vs->committed;
    observe(vs, st);
    // Before this request has applied anything, a settled host state is what a revert would have
    // to bring back, so it becomes the committed set.
    if (s == VIDEO_SETTINGS_REQUESTED && st.settled) vs->committed = st.prefs;
    platform_mutex_unlock(&vs->mutex);
    int c = check(vs, &want, s == VIDEO_SETTINGS_REVERTING, &st);
    int e = platform_mutex_lock(&vs->mutex);
    if (e != 0) return e;
    if (busy(c)) return leave(vs, 0);
    if (c != 0) {
      if (s == VIDEO_SETTINGS_REVERTING) {
        // A revert does not give up: it keeps its state and tries again on later ticks, with the
        // latest error in revert_error.
        vs->revert_error = (uint32_t)c;
        return leave(vs, 0);
      }
      set_first(&vs->first_error, c);
      return finish(vs);
    }
    // A stop or cancel may have arrived while the mutex was free for the check. Nothing has been
    // sent to the host in this round, so a stop can end here, and a cancel needs a revert just
    // when the host is off the committed target.
    if (vs->stop_requested) return finish(vs);
    if (s == VIDEO_SETTINGS_REQUESTED && vs->revert_requested) {
      if (video_prefs_same_target(&vs->observed, &vs->committed)) {
        vs->edited = vs->committed;
        return finish(vs);
      }
      start_revert(vs);
      return leave(vs, 0);
    }
    if (s == VIDEO_SETTINGS_REQUESTED) vs->requested = want;
    else vs->fallback = want;
    vs->apply_issued = 1;
  }

  VideoPreferences target = s == VIDEO_SETTINGS_REVERTING ? vs->fallback : vs->requested;
  platform_mutex_unlock(&vs->mutex);
  uint32_t unchanged = 0;
  int a = h.apply(h.data, &target, &unchanged);
  if (busy(a)) return 0;
  HostState now_st;
  memset(&now_st, 0, sizeof now_st);
  int q2 = h.query_state(h.data, &now_st);
  // The gate is released here once the host reports that it is no longer applying. A release error
  // becomes the result just when apply itself had none.
  if (q2 == 0 && !now_st.applying) {
    int g = h.release_apply_gate(h.data);
    if (g != 0 && a == 0) a = g;
  }
  int e = platform_mutex_lock(&vs->mutex);
  if (e != 0) return e;
  if (q2 == 0 && now_st.failed) {
    vs->state = VIDEO_SETTINGS_STOPPED;
    vs->confirm_requested = 0;
    return leave(vs, 0);
  }
  if (q2 == 0 && vs->stop_requested && !now_st.applying) return finish(vs);
  // The host reports a fallback, so what it shows becomes the target, and the adjusted state waits
  // for a sequence newer than this one before committing it.
  if (q2 == 0 && !now_st.applying && now_st.fallback) {
    observe(vs, now_st);
    vs->fallback_used = 1;
    set_first(&vs->first_error, VIDEO_SETTINGS_NOT_REACHED);
    vs->fallback = now_st.prefs;
    vs->apply_generation = now_st.sequence;
    vs->state = VIDEO_SETTINGS_ADJUSTED;
    vs->deadline = m;
    return leave(vs, 0);
  }
  // A revert to what the host already shows is done: applying it again could only repeat.
  bool revert_in_place = s == VIDEO_SETTINGS_REVERTING && unchanged && a == 0 && q2 == 0 && !now_st.applying;
  // For a request, "unchanged" counts as a failure, with ZARN_EIO when neither call gave a code. A
  // failed revert stays in its state to be tried again; a failed request goes on below.
  if (!revert_in_place && (unchanged || a != 0 || q2 != 0)) {
    int c = a != 0 ? a : q2 != 0 ? q2 : ZARN_EIO;
    if (s == VIDEO_SETTINGS_REVERTING) {
      vs->revert_error = (uint32_t)c;
      return leave(vs, 0);
    }
    set_first(&vs->first_error, c);
    // What the host shows is unknown or not final, so it cannot be compared yet. The flag sends a
    // later tick into the gate release at the top, which decides from a newer query.
    if (q2 != 0 || now_st.applying) {
      vs->revert_requested = 1;
      return leave(vs, 0);
    }
    observe(vs, now_st);
    if (!video_prefs_same_target(&vs->observed, &vs->committed)) {
      start_revert(vs);
      return leave(vs, 0);
    }
    // After a cancel the draft returns to the committed set; after a plain failure it keeps the
    // caller's values.
    if (vs->revert_requested) vs->edited = vs->committed;
    return finish(vs);
  }
  observe(vs, now_st);
  if (now_st.applying) {
    vs->revert_error = ZARN_EIO;
    return leave(vs, 0);
  }
  if (s == VIDEO_SETTINGS_REQUESTED) {
    // Position is left out of this test and then taken from the host: with x requested as 100 and
    // shown as 108, requested.x becomes 108, so the same-target tests of later ticks pass.
    if (video_prefs_same_mode(&now_st.prefs, &vs->requested)) {
      vs->requested = now_st.prefs;
      // Tick leaves the applying state once the host's sequence has passed this one: stored as 7,
      // it needs a settled state with 8 or more.
      vs->apply_generation = now_st.sequence;
      if (vs->revert_requested) start_revert(vs);
      else vs->state = VIDEO_SETTINGS_APPLYING;
    } else {
      set_first(&vs->first_error, ZARN_EIO);
      start_revert(vs);
    }
    return leave(vs, 0);
  }
  if (!revert_in_place && !video_prefs_same_mode(&now_st.prefs, &vs->fallback)) {
    vs->revert_error = ZARN_EIO;
    return leave(vs, 0);
  }
  vs->fallback = now_st.prefs;
  if (vs->fallback_used) {
    vs->apply_generation = now_st.sequence;
    vs->state = VIDEO_SETTINGS_ADJUSTED;
    vs->deadline = m;
    return leave(vs, 0);
  }
  vs->committed = vs->edited = now_st.prefs;
  return finish(vs);
}

}  // namespace

// Leaves out the position, which video_prefs_same_target adds. The name is compared over its whole
// field, so bytes after a terminator count too.
int video_prefs_same_mode(const VideoPreferences* a, const VideoPreferences* b) {
  return a->physics_hz == b->physics_hz && a->frame_limit == b->frame_limit && a->anisotropy == b->anisotropy &&
         a->mip_bias_quarters == b->mip_bias_quarters && a->brightness == b->brightness &&
         a->terrain_detail == b->terrain_detail && a->antialiasing == b->antialiasing && a->aspect == b->aspect &&
         a->render_width == b->render_width && a->render_height == b->render_height && a->mode == b->mode &&
         a->presentation == b->presentation && a->width == b->width && a->height == b->height &&
         a->refresh == b->refresh && a->format == b->format && a->hash == b->hash &&
         memcmp(a->name, b->name, sizeof a->name) == 0;
}

int video_prefs_same_target(const VideoPreferences* a, const VideoPreferences* b) {
  return video_prefs_same_mode(a, b) && a->x == b->x && a->y == b->y;
}

int video_settings_create(VideoSettings** slot, const VideoSettingsHost* host) {
  if (!slot || !host || *slot || !host->query_state || !host->apply || !host->release_apply_gate ||
      !host->list_displays) {
    return ZARN_EINVAL;
  }
  HostState st;
  memset(&st, 0, sizeof st);
  int rc = host->query_state(host->data, &st);
  if (rc != 0) return rc;
  rc = video_prefs_validate(&st.prefs);
  if (rc != 0) return rc;
  // This state becomes the first committed set, so it must not come from a host that has failed or
  // is halfway through an apply.
  if (st.failed || st.applying) return ZARN_EBUSY;
  VideoSettings* vs = (VideoSettings*)calloc(1, sizeof *vs);
  if (!vs) return ZARN_ENOMEM;
  rc = platform_mutex_init(&vs->mutex);
  if (rc != 0) {
    free(vs);
    return rc;
  }
  vs->slot = slot;
  // The creating thread becomes the owner: tick, stop, destroy and request_initial return
  // ZARN_EPERM on other threads. The remaining calls rely on the mutex alone.
  vs->owner = platform_thread_identity();
  vs->host = *host;
  vs->edited = vs->observed = vs->committed = st.prefs;
  observe(vs, st);
  vs->poll_requested = 1;
  vs->state = VIDEO_SETTINGS_IDLE;
  *slot = vs;
  return 0;
}

int video_settings_set_pending(VideoSettings* vs, const VideoPreferences* prefs) {
  if (!prefs) return ZARN_EINVAL;
  int rc = video_prefs_validate(prefs);
  if (rc != 0) return rc;
  rc = enter(vs);
  if (rc != 0) return rc;
  if (vs->state != VIDEO_SETTINGS_IDLE) return leave(vs, ZARN_EBUSY);
  vs->edited = *prefs;
  return leave(vs, 0);
}

namespace {

// Under the mutex.
int request_locked(VideoSettings* vs, uint64_t* out) {
  if (vs->state != VIDEO_SETTINGS_IDLE) return ZARN_EBUSY;
  if (vs->request == UINT64_MAX) return ZARN_EOVERFLOW;
  vs->requested = vs->edited;
  vs->state = VIDEO_SETTINGS_REQUESTED;
  vs->saved = vs->fallback_used = vs->initial_request = 0;
  vs->apply_issued = vs->confirm_requested = vs->revert_requested = 0;
  vs->deadline = 0;
  vs->first_error = vs->revert_error = vs->save_result = vs->last_revert_error = 0;
  // The first id is 1. Confirm and cancel compare with the latest id, so one from an earlier
  // change is refused.
  vs->request++;
  if (out) *out = vs->request;
  return 0;
}

}  // namespace

int video_settings_request(VideoSettings* vs, uint64_t* request) {
  if (request) *request = 0;
  int rc = enter(vs);
  if (rc != 0) return rc;
  return leave(vs, request_locked(vs, request));
}

int video_settings_request_initial(VideoSettings* vs, const VideoPreferences* prefs) {
  if (!vs || !prefs) return ZARN_EINVAL;
  if (!on_owner(vs)) return ZARN_EPERM;
  int rc = video_prefs_validate(prefs);
  if (rc != 0) return rc;
  rc = enter(vs);
  if (rc != 0) return rc;
  if (vs->state != VIDEO_SETTINGS_IDLE) return leave(vs, ZARN_EBUSY);
  VideoPreferences before = vs->edited;
  vs->edited = *prefs;
  rc = request_locked(vs, nullptr);
  if (rc != 0) {
    vs->edited = before;  // a refused call leaves the controller as it was
    return leave(vs, rc);
  }
  vs->initial_request = 1;
  return leave(vs, 0);
}

int video_settings_confirm(VideoSettings* vs, uint64_t request) {
  uint64_t now = 0;
  int rc = enter(vs);
  if (rc != 0) return rc;
  if (request != vs->request) return leave(vs, VIDEO_SETTINGS_FOREIGN_KEY);
  if (vs->state != VIDEO_SETTINGS_CONFIRMING) return leave(vs, ZARN_EBUSY);
  rc = now_ms(&now);
  if (rc != 0) return leave(vs, rc);
  // The deadline itself is already too late: with 5000 stored, 4999 can confirm and 5000 cannot.
  // This call sets the flag, and the owner's tick does the revert.
  if (now >= vs->deadline) {
    vs->revert_requested = 1;
    set_first(&vs->first_error, VIDEO_SETTINGS_TIMED_OUT);
    return leave(vs, VIDEO_SETTINGS_TIMED_OUT);
  }
  if (vs->revert_requested) return leave(vs, ZARN_ECANCELED);
  vs->confirm_requested = 1;
  return leave(vs, 0);
}

int video_settings_cancel(VideoSettings* vs, uint64_t request) {
  int rc = enter(vs);
  if (rc != 0) return rc;
  if (request != vs->request) return leave(vs, VIDEO_SETTINGS_FOREIGN_KEY);
  // In idle, a cancel drops the draft. The id still has to match, and it is 0 before the first
  // request.
  if (vs->state == VIDEO_SETTINGS_IDLE) {
    vs->edited = vs->committed;
    return leave(vs, 0);
  }
  if (vs->state == VIDEO_SETTINGS_SAVING || vs->state == VIDEO_SETTINGS_STOPPED) return leave(vs, ZARN_EBUSY);
  vs->confirm_requested = 0;
  vs->revert_requested = 1;
  return leave(vs, 0);
}

int video_settings_snapshot(VideoSettings* vs, VideoSettingsSnapshot* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!out) return ZARN_EINVAL;
  uint64_t now = 0;
  int clock = now_ms(&now);
  int rc = enter(vs);
  if (rc != 0) return rc;
  out->edited = vs->edited;
  out->observed = vs->observed;
  out->committed = vs->committed;
  out->state = vs->state;
  out->request = vs->request;
  // A clock failure does not fail the snapshot; ms_left just stays 0, as it does once the deadline
  // has passed.
  if (clock == 0 && (vs->state == VIDEO_SETTINGS_APPLYING || vs->state == VIDEO_SETTINGS_CONFIRMING) &&
      vs->deadline > now) {
    out->ms_left = vs->deadline - now;
  }
  out->first_error = vs->first_error;
  out->revert_error = vs->revert_error;
  out->save_result = vs->save_result;
  out->last_revert_error = vs->last_revert_error;
  out->changed = !video_prefs_equal(&vs->edited, &vs->observed);
  out->saved = vs->saved;
  out->fallback_used = vs->fallback_used;
  out->observed_output = vs->observed_output;
  out->observed_width = vs->observed_width;
  out->observed_height = vs->observed_height;
  out->displays_generation = vs->displays_generation;
  out->displays_error = vs->displays_error;
  return leave(vs, 0);
}

int video_settings_refresh_displays(VideoSettings* vs) {
  int rc = enter(vs);
  if (rc != 0) return rc;
  if (vs->state == VIDEO_SETTINGS_STOPPED) return leave(vs, ZARN_ECANCELED);
  vs->poll_requested = 1;
  return leave(vs, 0);
}

int video_settings_displays(VideoSettings* vs, DisplayList* out, uint64_t* generation) {
  if (generation) *generation = 0;
  if (!out || !generation) return ZARN_EINVAL;
  int rc = enter(vs);
  if (rc != 0) return rc;
  // The last good list is handed out even if a later poll failed; the poll's error is returned
  // when there is no list.
  if (vs->displays.count > 0) {
    rc = display_list_copy(out, &vs->displays);
    if (rc == 0) *generation = vs->displays_generation;
    return leave(vs, rc);
  }
  return leave(vs, vs->displays_error != 0 ? (int)vs->displays_error : ZARN_ENODATA);
}

int video_settings_tick(VideoSettings* vs) {
  if (!vs) return ZARN_EINVAL;
  if (!on_owner(vs)) return ZARN_EPERM;
  uint64_t now = 0;
  int rc = now_ms(&now);
  if (rc != 0) return rc;
  rc = enter(vs);
  if (rc != 0) return rc;
  if (vs->state == VIDEO_SETTINGS_STOPPED) return leave(vs, 0);
  uint32_t s = vs->state;
  bool watching = s == VIDEO_SETTINGS_APPLYING || s == VIDEO_SETTINGS_CONFIRMING || s == VIDEO_SETTINGS_ADJUSTED;
  bool poll = vs->poll_requested || (watching && now >= vs->next_poll);
  if (poll) {
    vs->poll_requested = 0;
    vs->next_poll = now + VIDEO_SETTINGS_POLL_MS;
  }
  platform_mutex_unlock(&vs->mutex);
  if (poll) poll_displays(vs);  // its result is kept in the controller

  HostState st;
  memset(&st, 0, sizeof st);
  int q = vs->host.query_state(vs->host.data, &st);
  rc = platform_mutex_lock(&vs->mutex);
  if (rc != 0) return rc;
  if (q == 0 && st.failed) {
    vs->state = VIDEO_SETTINGS_STOPPED;
    vs->confirm_requested = 0;
    return leave(vs, 0);
  }
  // Read again, since a request, confirm or cancel may have run while the mutex was free.
  s = vs->state;
  uint64_t m = now + VIDEO_SETTINGS_CONFIRM_MS;
  watching = s == VIDEO_SETTINGS_IDLE || s == VIDEO_SETTINGS_APPLYING || s == VIDEO_SETTINGS_CONFIRMING ||
             s == VIDEO_SETTINGS_ADJUSTED;
  // Requested and reverting are not in this group: they carry the query error into
  // continue_change, which releases the gate.
  if (q != 0 && watching) {
    if (!busy(q)) {
      set_first(&vs->first_error, q);
      if (s != VIDEO_SETTINGS_IDLE) start_revert(vs);
    }
    return leave(vs, 0);
  }

  switch (s) {
    case VIDEO_SETTINGS_IDLE:
      if (!st.applying) {
        // Must be compared before observe overwrites the observed set. A draft equal to what was
        // shown follows the host to its new state, while a draft that differs is kept.
        bool no_edit = video_prefs_equal(&vs->edited, &vs->observed);
        observe(vs, st);
        if (st.settled) vs->committed = st.prefs;
        if (no_edit) vs->edited = st.prefs;
      }
      return leave(vs, 0);
    case VIDEO_SETTINGS_ADJUSTED: {
      bool shows = video_prefs_same_target(&st.prefs, &vs->fallback);
      if (!(st.minimized || st.applying || shows)) {
        vs->revert_error = VIDEO_SETTINGS_NOT_REACHED;
        start_revert(vs);
        return leave(vs, 0);
      }
      // Running out of time is recorded but does not end the wait; the host still has to show the
      // target with a newer sequence.
      if (vs->deadline && now >= vs->deadline) set_first(&vs->revert_error, VIDEO_SETTINGS_TIMED_OUT);
      if (!st.minimized && !st.applying && st.settled && shows && st.sequence > vs->apply_generation) {
        observe(vs, st);
        vs->edited = vs->committed = st.prefs;
        return finish(vs);
      }
      return leave(vs, 0);
    }
    case VIDEO_SETTINGS_CONFIRMING:
      if (!video_prefs_same_target(&st.prefs, &vs->requested)) {
        vs->revert_requested = 1;
        set_first(&vs->first_error, VIDEO_SETTINGS_NOT_REACHED);
      }
      if (!vs->revert_requested && now < vs->deadline) {
        // A confirmation that meets a minimized window is dropped and has to be given again before
        // the deadline.
        if (!vs->confirm_requested || st.minimized) {
          vs->confirm_requested = 0;
          return leave(vs, 0);
        }
        // While the mutex is free for the write, this state makes a new request, an edit or a
        // cancel return ZARN_EBUSY.
        vs->state = VIDEO_SETTINGS_SAVING;
        VideoPreferences keep = st.prefs;
        platform_mutex_unlock(&vs->mutex);
        uint32_t written = 0;
        int saved = video_prefs_save(&keep, &written);
        rc = platform_mutex_lock(&vs->mutex);
        if (rc != 0) return rc;
        // The mode is committed even when the save fails; the failure shows in save_result.
        vs->edited = vs->committed = vs->observed = keep;
        vs->save_result = (uint32_t)saved;
        vs->saved = written;
        return finish(vs);
      }
      if (now >= vs->deadline) set_first(&vs->first_error, VIDEO_SETTINGS_TIMED_OUT);
      start_revert(vs);
      // The local state has to follow, so that continue_change handles this same tick as a revert.
      s = VIDEO_SETTINGS_REVERTING;
      break;
    case VIDEO_SETTINGS_REQUESTED:
    case VIDEO_SETTINGS_APPLYING:
      if (vs->deadline && now >= vs->deadline) {
        vs->revert_requested = 1;
        set_first(&vs->first_error, VIDEO_SETTINGS_TIMED_OUT);
      }
      if (s == VIDEO_SETTINGS_APPLYING) {
        if (vs->revert_requested) {
          start_revert(vs);
          s = VIDEO_SETTINGS_REVERTING;
          break;
        }
        if (!video_prefs_same_target(&st.prefs, &vs->requested)) {
          set_first(&vs->first_error, VIDEO_SETTINGS_NOT_REACHED);
          start_revert(vs);
          return leave(vs, 0);
        }
        if (!st.applying && !st.minimized && st.settled && st.sequence > vs->apply_generation) {
          observe(vs, st);
          // A start-up request is committed as soon as it settles, with no confirmation and no
          // save.
          if (vs->initial_request) {
            vs->edited = vs->committed = st.prefs;
            return finish(vs);
          }
          vs->state = VIDEO_SETTINGS_CONFIRMING;
          vs->deadline = m;
        }
        return leave(vs, 0);
      }
      // The start-up request waits for the renderer while it would change the render source
      // and nothing can take the change yet.
      if (vs->initial_request && q == 0 && !vs->apply_issued && !st.producer_busy &&
          (st.prefs.render_width != vs->requested.render_width ||
           st.prefs.render_height != vs->requested.render_height ||
           st.prefs.antialiasing != vs->requested.antialiasing)) {
        return leave(vs, 0);
      }
      // The time starts on the first tick that gets past the wait above, so waiting for the
      // renderer uses none of it. The same deadline runs on through applying; confirming gets a
      // new one.
      if (vs->deadline == 0) vs->deadline = m;
      break;
    case VIDEO_SETTINGS_REVERTING:
      break;
    default:
      return leave(vs, 0);
  }
  return continue_change(vs, s, q, st, m);
}

int video_settings_stop(VideoSettings* vs) {
  if (!vs) return ZARN_EINVAL;
  if (!on_owner(vs)) return ZARN_EPERM;
  int rc = enter(vs);
  if (rc != 0) return rc;
  vs->stop_requested = 1;
  vs->confirm_requested = 0;
  // A requested or reverting change may be in the middle of its exchange with the host, so it is
  // not cut off here. Later ticks bring it to finish, which turns the stop request into the
  // stopped state.
  if (vs->state != VIDEO_SETTINGS_REQUESTED && vs->state != VIDEO_SETTINGS_REVERTING) {
    vs->state = VIDEO_SETTINGS_STOPPED;
  }
  return leave(vs, 0);
}

int video_settings_destroy(VideoSettings** slot) {
  if (!slot || !*slot) return ZARN_EINVAL;
  VideoSettings* vs = *slot;
  if (vs->slot != slot) return ZARN_EINVAL;
  if (!on_owner(vs)) return ZARN_EPERM;
  int rc = platform_mutex_lock(&vs->mutex);
  if (rc != 0) return rc;
  uint32_t s = vs->state;
  platform_mutex_unlock(&vs->mutex);
  // After a stop during a change, keep ticking until the state is stopped; until then destroy
  // returns ZARN_EBUSY and frees nothing.
  if (s != VIDEO_SETTINGS_IDLE && s != VIDEO_SETTINGS_STOPPED) return ZARN_EBUSY;
  display_list_clear(&vs->displays);
  platform_mutex_destroy(&vs->mutex);
  *slot = nullptr;
  free(vs);
  return 0;
}
