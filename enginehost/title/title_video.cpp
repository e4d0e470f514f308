#include "enginehost/title/title_video.h"

#include <string.h>

#include "enginehost/present/presenter.h"
#include "enginehost/title/title_internal.h"
#include "host/common/status.h"
#include "host/platform/thread.h"

namespace {

const TitleSessionOps* ops(const TitleHost* t) { return t->config.session_ops; }

bool current(const TitleHost* t) {
  return t->holder && *t->holder == t && platform_thread_identity() == t->owner;
}

bool gone(const TitleHost* t) { return !t->session || t->sealed || t->failed || t->closing; }

uint32_t pack_options(const VideoPreferences& p) {
  return (p.anisotropy & 0xFFu) | (((uint32_t)p.mip_bias_quarters & 0xFFu) << 8) | ((p.terrain_detail & 0xFFu) << 16) |
         ((p.antialiasing & 0xFFu) << 24);
}

void take_options(TitleHost* t, const VideoPreferences& p) {
  t->render_options = pack_options(p);
  if (p.frame_limit != 0) t->refresh_rate = p.frame_limit;
}

// Everything that decides the render source: its size and its sample count.
bool same_source(const VideoPreferences& a, const VideoPreferences& b) {
  uint32_t aw = 0, ah = 0, bw = 0, bh = 0;
  if (video_prefs_render_size(&a, &aw, &ah) != 0 || video_prefs_render_size(&b, &bw, &bh) != 0) return false;
  return aw == bw && ah == bh && a.antialiasing == b.antialiasing;
}

void gate_close(TitleHost* t) {
  if (title_lock(t) != 0) return;
  t->apply_gate = 0;
  title_wake_all(t);
  title_unlock(t);
}

}  // namespace

void title_host_apply_reset(TitleHost* t) {
  if (!t || title_lock(t) != 0) return;
  t->apply_gate = 0;
  t->apply_request = 0;
  t->apply_error = 0;
  memset(&t->apply_prefs, 0, sizeof t->apply_prefs);
  title_wake_all(t);
  title_unlock(t);
}

int title_host_video_state(TitleHost* t, VideoStateReport* out) {
  if (!t || !out) return ZARN_EINVAL;
  if (!current(t)) return ZARN_EPERM;
  memset(out, 0, sizeof *out);
  if (t->closing || t->producer_stop || t->sealed) {
    out->failed = 1;
    return 0;
  }
  if (!t->session || t->failed) return ZARN_ECANCELED;
  if (!ops(t)->video_state) return ZARN_ENOTSUP;
  int rc = ops(t)->video_state(ops(t)->context, t->session, out);
  if (rc != 0) return rc;
  if (!out->applying) take_options(t, out->prefs);
  out->producer_busy = 0;  // no producer takes render-source changes yet
  if (out->failed) title_host_close(t);
  if (t->apply_gate && !out->applying) title_host_apply_reset(t);
  return 0;
}

int title_host_video_apply(TitleHost* t, const VideoPreferences* prefs, uint32_t* unchanged) {
  if (unchanged) *unchanged = 0;
  if (!t || !prefs || !unchanged) return ZARN_EINVAL;
  if (!current(t)) return ZARN_EPERM;
  uint32_t w = 0, h = 0;
  int rc = video_prefs_validate(prefs);
  if (rc == 0) rc = video_prefs_render_size(prefs, &w, &h);
  if (rc != 0) return rc;
  if (gone(t)) {
    title_host_apply_reset(t);
    return ZARN_ECANCELED;
  }
  if (!ops(t)->video_state || !ops(t)->apply_video) return ZARN_ENOTSUP;
  if (t->apply_request && !video_prefs_equal(&t->apply_prefs, prefs)) return ZARN_EBUSY;
  if (!t->apply_request) {
    VideoStateReport st;
    memset(&st, 0, sizeof st);
    rc = ops(t)->video_state(ops(t)->context, t->session, &st);
    if (rc != 0) return rc;
    if (!same_source(st.prefs, *prefs)) return ZARN_ENOTSUP;
    if ((rc = title_lock(t)) != 0) return rc;
    t->apply_prefs = *prefs;
    t->apply_request = 1;
    title_unlock(t);
  }
  if ((rc = title_lock(t)) != 0) return rc;
  if (!t->apply_gate) {
    bool busy = t->opening || t->sealing || (t->area.pending && !t->area.done) || t->present.pending ||
                t->producer_frame != 0;
    if (busy) {
      title_unlock(t);
      return ZARN_EAGAIN;
    }
    t->apply_gate = 1;  // no producer frame begins posting while the window changes
  }
  title_unlock(t);
  rc = ops(t)->apply_video(ops(t)->context, t->session, prefs, unchanged);
  if (rc == 0) {
    if (!*unchanged) take_options(t, *prefs);
    title_host_apply_reset(t);
    return 0;
  }
  if (rc == ZARN_EAGAIN || rc == ZARN_EBUSY) gate_close(t);
  else title_host_apply_reset(t);
  return rc;
}

int title_host_apply_release(TitleHost* t) {
  if (!t) return ZARN_EINVAL;
  if (!current(t)) return ZARN_EPERM;
  int rc = title_lock(t);
  if (rc != 0) return rc;
  if (t->apply_gate) {
    title_unlock(t);
    return ZARN_EBUSY;
  }
  t->apply_request = 0;
  memset(&t->apply_prefs, 0, sizeof t->apply_prefs);
  title_wake_all(t);
  title_unlock(t);
  return 0;
}

int title_host_list_displays(TitleHost* t, DisplayList* list) {
  if (!t || !list) return ZARN_EINVAL;
  if (!current(t)) return ZARN_EPERM;
  if (gone(t)) return ZARN_ECANCELED;
  if (!ops(t)->list_displays) return ZARN_ENOTSUP;
  return ops(t)->list_displays(ops(t)->context, t->session, list);
}

namespace {

int cb_state(void* d, void* out) { return title_host_video_state((TitleHost*)d, (VideoStateReport*)out); }
int cb_apply(void* d, const VideoPreferences* p, uint32_t* unchanged) {
  return title_host_video_apply((TitleHost*)d, p, unchanged);
}
int cb_release(void* d) { return title_host_apply_release((TitleHost*)d); }
int cb_list(void* d, void* list) { return title_host_list_displays((TitleHost*)d, (DisplayList*)list); }

}  // namespace

VideoSettingsHost title_host_video_callbacks(TitleHost* t) { return VideoSettingsHost{t, cb_state, cb_apply, cb_release, cb_list}; }
