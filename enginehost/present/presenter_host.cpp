/*
 * Gives the window host its own set of calls over the presenter, many of them plain forwards to
 * presenter functions under other names. The calls that work on presenter state here begin with
 * presenter_enter; once that succeeds they must return through presenter_leave, while a failed
 * entry is returned without it. Retire and cancel choose the frame they act on from p->pending
 * first and p->last second. The two record calls copy presenter state out to a buffer of the
 * caller's.
 */
#include "enginehost/present/presenter_host.h"

#include <string.h>

#include "enginehost/present/presenter_internal.h"
#include "host/common/status.h"

namespace {

bool unretired(const PresentSubmission* s) { return presenter_unretired(s) != 0; }

}  // namespace

int presenter_present_target(Presenter* p, RequestExecutor* source, const RequestTicket* key,
                             PresentCompletion* token) {
  return presenter_submit_frame(p, source, key, token);
}

int presenter_continue_present(Presenter* p) { return presenter_retry(p); }

int presenter_retire_present(Presenter* p) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  int rc;
  PresentSubmission* last = p->last;
  // A pending submission takes precedence: it is abandoned, and last is not looked at in this
  // call.
  if (p->pending) {
    rc = presenter_abandon_locked(p);
  } else if (!unretired(last)) {
    rc = PRESENTER_NOTHING;
  } else if (last->block && memcmp(last->block, &last->completion, sizeof last->completion) != 0) {
    // The caller's token must still equal the kept completion byte for byte. This comes before the
    // device-loss test, so an altered token gives a mismatch even when the device is gone.
    rc = PRESENTER_MISMATCH;
  } else if (p->device_loss.kind != 0) {
    // The device is gone: nothing can be retired any more, but the frame must still go back.
    rc = presenter_abandon_locked(p);
  } else if (last->block) {
    rc = presenter_retire_locked(p, last->block);
  } else {
    // With no caller token left, as after presenter_cancel_present, a local copy of the completion
    // serves as the block to retire.
    PresentCompletion own = last->completion;
    last->block = &own;
    rc = presenter_retire_locked(p, &own);
    // own ends with this call, so after a failed retire last must not keep pointing at it. With
    // block null again, a repeated call takes this same branch.
    if (rc != 0) last->block = nullptr;
  }
  return presenter_leave(p, rc);
}

int presenter_cancel_present(Presenter* p, PresentCompletion* token) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  // Refused before the comparisons below: a cancelled last present has a null block, which a null
  // token would match.
  if (!token) return presenter_leave(p, PRESENTER_BAD_ARGUMENT);
  int rc = PRESENTER_MISMATCH;
  if (p->pending && p->pending->block == token) {
    rc = presenter_abandon_locked(p);
  } else if (unretired(p->last) && p->last->block == token) {
    p->last->block = nullptr;  // the presenter's own copy retires it
    rc = 0;
  }
  // Cleared on success only, which makes the token fit for presenter_present_target again; on a
  // mismatch its contents stay as they were.
  if (rc == 0) memset(token, 0, sizeof *token);
  return presenter_leave(p, rc);
}

int presenter_set_suspended(Presenter* p, uint32_t suspended) { return presenter_set_paused(p, suspended); }

int presenter_info(Presenter* p, PresenterInfo* out) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  // A record overlapping the presenter or its buffers would be zeroed below together with live
  // state.
  if (!out || presenter_owns_range(p, out, sizeof *out)) return presenter_leave(p, PRESENTER_BAD_ARGUMENT);
  PresenterStats st;
  // The statistics go to a local first, so a failure here leaves the caller's record untouched.
  int rc = presenter_stats_locked(p, &st);
  if (rc != 0) return presenter_leave(p, rc);
  memset(out, 0, sizeof *out);
  out->serial = st.token;
  out->present_count = st.sequence;
  out->retired_count = st.retired;
  out->width = st.output_width;
  out->height = st.output_height;
  out->window_id = st.window_id;
  out->in_flight = st.pending + st.unretired;
  out->suspended = st.paused;
  out->failed = st.failed;
  out->present_in_flight = st.pending;
  out->frame_held = st.unretired;
  out->busy[0] = st.holder_resources;
  out->busy[1] = st.pending_early;
  out->present_done = st.displayed;
  out->window_flags = st.window_flags;
  memcpy(out->driver, st.driver, sizeof out->driver);
  out->presentation_kind = st.scale_code;
  out->logical_width = st.logical_width;
  out->logical_height = st.logical_height;
  out->applying = st.applying;
  out->apply_mode = st.last_apply_kind;
  out->window_ready = st.window_ready;
  out->last_apply_reverted = st.last_apply_reverted;
  return presenter_leave(p, 0);
}

int presenter_report(Presenter* p, PresenterReport* out) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  if (!out || presenter_owns_range(p, out, sizeof *out)) return presenter_leave(p, PRESENTER_BAD_ARGUMENT);
  memset(out, 0, sizeof *out);
  // Brings the copy inside the status up to date before the whole status is handed out.
  p->status.device_loss = p->device_loss;
  out->status = p->status;
  PresenterFailureBlock f = {};
  f.latched = p->failed ? 1 : 0;
  // These five fields stay 0 until a failure is latched, even if the status holds values; the
  // device-loss and render records below are filled either way.
  if (p->failed) {
    f.code = p->status.code;
    f.stage = p->status.stage;
    f.reason = p->status.reason;
    f.sub_code = p->status.sub_code;
    f.detail = p->status.detail;
  }
  f.device_lost = p->device_loss.kind != 0;
  f.render_failure = p->status.render_failure;
  f.device_loss = p->device_loss;
  f.swapchain_detail = p->status.swapchain_detail;
  f.detail_valid = p->status.detail_valid;
  out->failure = f;
  PresenterStats stats;
  presenter_stats_locked(p, &stats);
  out->stats = stats;
  return presenter_leave(p, 0);
}

int presenter_gamma_ramp(Presenter* p, const uint8_t* ramp, uint32_t commit, uint32_t* out) {
  return presenter_set_colour_table(p, ramp, commit, out);
}

int presenter_gamma_ramp_finish(Presenter* p, const uint8_t* ramp, uint32_t* out) {
  return presenter_colour_table_result(p, ramp, out);
}

int presenter_represent(Presenter* p) { return presenter_redraw_step(p); }

int presenter_represent_presented(Presenter* p) { return presenter_redraw_step_forced(p); }

int presenter_frame_shown(Presenter* p, uint32_t* out) { return presenter_redraw_busy(p, out); }

// The flush answers in errno codes; the window host reads presenter codes, in which 11 is
// an executor failure: a frame not retired yet is busy, to be asked again, not a failure.
int presenter_release_render_resources(Presenter* p) {
  const int rc = presenter_flush(p);
  if (rc == ZARN_OK) return PRESENTER_OK;
  if (rc == ZARN_EAGAIN) return PRESENTER_BUSY;
  // One errno code covers two cases, told apart by p: null is a bad argument, anything else is
  // taken as a call from the wrong thread.
  if (rc == ZARN_EINVAL) return p ? PRESENTER_WRONG_THREAD : PRESENTER_BAD_ARGUMENT;
  return PRESENTER_FAILED;
}

// Rebuilds nothing itself; it reports whether the presenter can go on. Unlike the release call it
// answers in errno-style codes.
int presenter_restore_render_resources(Presenter* p) {
  if (!p || !presenter_on_thread(p)) return ZARN_EINVAL;
  uint32_t e = presenter_enter(p);
  // Null and the wrong thread were ruled out above, which leaves the lock as the reason for a
  // failed entry.
  if (e != 0) return ZARN_EAGAIN;
  return presenter_leave(p, p->failed ? ZARN_ECANCELED : ZARN_OK);
}

RenderDevice* presenter_device(Presenter* p) { return presenter_device_handle(p); }
