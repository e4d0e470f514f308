/*
 * Applies new video settings to a running title host: it replaces the render source when size,
 * sample count or scale changes, then hands the settings to the window session. The work is
 * polled: a call that must wait returns ZARN_EAGAIN or ZARN_EBUSY, and the next call with the same
 * settings resumes from the phase kept in the host. Work for the engine goes through a one-command
 * mailbox, and a gate holds back producer frames meanwhile. A failure after the new target is
 * allocated goes through recover phases towards the old one. The settings code enters through
 * callbacks bound to the host.
 */
#include "enginehost/title/title_video.h"

#include <string.h>

#include "enginehost/executor/render_handle.h"
#include "enginehost/executor/request_executor.h"
#include "enginehost/present/presenter.h"
#include "enginehost/title/title_internal.h"
#include "enginehost/title/title_producer.h"
#include <stdio.h>
#include "host/common/status.h"
#include "host/platform/thread.h"

namespace {

const TitleSessionOps* ops(const TitleHost* t) { return t->config.session_ops; }

// A host counts as current while its holder still points back at it and the caller is on the
// owning thread; the public calls here answer ZARN_EPERM otherwise.
bool current(const TitleHost* t) {
  return t->holder && *t->holder == t && platform_thread_identity() == t->owner;
}

bool gone(const TitleHost* t) { return !t->session || t->sealed || t->failed || t->closing; }

// Packs four options into one byte each, from the low byte up: anisotropy, mip bias, terrain
// detail, antialiasing. The mask keeps a negative bias inside its byte: anisotropy 16, bias -2,
// terrain 3 and antialiasing 4 give 0x0403FE10.
uint32_t pack_options(const VideoPreferences& p) {
  return (p.anisotropy & 0xFFu) | (((uint32_t)p.mip_bias_quarters & 0xFFu) << 8) | ((p.terrain_detail & 0xFFu) << 16) |
         ((p.antialiasing & 0xFFu) << 24);
}

void take_options(TitleHost* t, const VideoPreferences& p) {
  t->render_options = pack_options(p);
  // A frame limit of 0 leaves the earlier refresh rate standing.
  if (p.frame_limit != 0) t->refresh_rate = p.frame_limit;
}

// Antialiasing modes 4 and 5 give 2 and 4 samples, while mode 1 keeps one sample and doubles the
// scale instead, so sample count and scale are never both raised.
uint32_t samples_of(uint32_t aa) { return aa == 4 ? 2u : aa == 5 ? 4u : 1u; }
uint32_t scale_of(uint32_t aa) { return aa == 1 ? 2u : 1u; }

// The names are indexed by phase value, so they follow the numbering and not the running order:
// display_quiesce and filter_dispose come last here but run between source_park and allocate. A
// new phase needs its name here and a new upper bound below.
const char* phase_name(uint32_t phase) {
  static const char* const kNames[] = {"window",      "source_park",    "allocate",       "detach",
                                       "select",      "attach",         "retire_old",     "source_done",
                                       "recover_detach", "recover_select", "recover_attach", "display_quiesce",
                                       "filter_dispose"};
  return phase <= TITLE_APPLY_FILTER_DISPOSE ? kNames[phase] : "unknown";
}

bool info_shows_lost(const TitleSessionInfo& i) {
  return i.sealed || i.window_closed || i.presenter_failed || i.close_received || i.executor_closing ||
         i.channel_failed;
}

// The first word of the presenter's first-failure block, whether or not the rest of the
// session information could be taken.
bool presenter_failure_latched(TitleHost* t) {
  if (!ops(t)->info) return false;
  TitleSessionInfo info;
  memset(&info, 0, sizeof info);
  ops(t)->info(ops(t)->context, t->session, &info);
  return info.presenter_failure != 0;
}

// Lets producer frames post again but keeps the request and its phase, so the next apply call with
// the same settings carries on instead of starting over.
void gate_close(TitleHost* t) {
  if (title_lock(t) != 0) return;
  t->apply_gate = 0;
  title_wake_all(t);
  title_unlock(t);
}

}  // namespace

// Forgets the whole request, its error and its phase, and wakes the waiters so that they see the
// gate at 0.
void title_host_apply_reset(TitleHost* t) {
  if (!t || title_lock(t) != 0) return;
  t->apply_gate = 0;
  t->apply_request = 0;
  t->apply_error = 0;
  memset(&t->apply_prefs, 0, sizeof t->apply_prefs);
  uint32_t parked = t->apply.parked;
  memset(&t->apply, 0, sizeof t->apply);
  t->apply.parked = parked;  // the engine thread's own mark
  title_wake_all(t);
  title_unlock(t);
}

int title_host_video_state(TitleHost* t, VideoStateReport* out) {
  if (!t || !out) return ZARN_EINVAL;
  if (!current(t)) return ZARN_EPERM;
  memset(out, 0, sizeof *out);
  // A host on its way down is reported as a successful answer with failed set, while a missing
  // session or a failed host gives an error code.
  if (t->closing || t->producer_stop || t->sealed) {
    out->failed = 1;
    return 0;
  }
  if (!t->session || t->failed) return ZARN_ECANCELED;
  if (!ops(t)->video_state) return ZARN_ENOTSUP;
  int rc = ops(t)->video_state(ops(t)->context, t->session, out);
  if (rc != 0) {
    // A presenter that latched a failure will not come back: the host closes.
    if (presenter_failure_latched(t)) title_host_close(t);
    // The session may have filled part of the report before it failed, so the caller gets zeros
    // instead.
    memset(out, 0, sizeof *out);
    return rc;
  }
  // While the presenter is still applying, the reported settings are not taken over as the host's
  // render options.
  if (!out->applying) take_options(t, out->prefs);
  // Past the parking phase the source is being replaced, which the window session cannot know, so
  // the report is corrected here. It also keeps the reset below from wiping a replacement halfway
  // through.
  if (t->apply.phase > TITLE_APPLY_SOURCE_PARK && t->apply_request) out->applying = 1;
  if (title_lock(t) == 0) {
    out->producer_busy = t->producer && t->producer->video_callback ? 1u : 0u;
    title_unlock(t);
  }
  if (out->failed) title_host_close(t);
  // A window change that was still running when apply returned leaves the gate up; this poll takes
  // it down once the presenter reports that it has finished.
  if (t->apply_gate && !out->applying) title_host_apply_reset(t);
  return 0;
}

namespace {

// One line now and then while an apply keeps answering busy: at least 1 s after the first
// wait, at most one every 2 s.
void wait_report(TitleHost* t, int result) {
  if ((result != ZARN_EAGAIN && result != ZARN_EBUSY) || !t->apply_request) return;
  TitleApplyBlock& a = t->apply;
  uint64_t now = window_system()->ticks();
  if (a.first_wait == 0) {
    // Zero stands for no wait yet, so a tick count of 0 is stored as 1.
    a.first_wait = now ? now : 1;
    return;
  }
  // With a first wait at tick 5000, the first line can come at 6000 and the next at 8000.
  if (now < a.first_wait + 1000 || (a.last_report != 0 && now < a.last_report + 2000)) return;
  a.last_report = now;
  uint32_t rw = 0, rh = 0;
  video_prefs_render_size(&t->apply_prefs, &rw, &rh);
  fprintf(stderr,
          "VIDEO_APPLY_WAIT phase=%s source_phase=%u elapsed_ms=%llu error=%d gate=%u requested=%u parked=%u "
          "command=%u/%u dispatch=%u query=%u draw=0 gamma=%u present=%u loading=0 requested_render=%ux%u aa=%u "
          "actual_source=%ux%u scale=%u samples=%u\n",
          phase_name(a.phase), a.phase, (unsigned long long)(now - a.first_wait), result, t->apply_gate,
          a.engine_needed, a.parked, a.command, a.done, a.dispatch, t->area.pending, t->area.gamma_kind,
          t->present.pending, rw, rh, t->apply_prefs.antialiasing, t->source_width, t->source_height, t->scale,
          t->samples);
}

}  // namespace

// A mailbox with one slot, where command 0 means empty. The first call posts and returns
// ZARN_EAGAIN; repeating the same command and arguments keeps returning that until done is set,
// then yields the result once. A different command or argument meanwhile gets ZARN_EINVAL.
int title_host_engine_command(TitleHost* t, uint32_t command, uint32_t a1, uint32_t a2) {
  int e = title_lock(t);
  if (e != 0) return e;
  TitleApplyBlock& a = t->apply;
  int rc = ZARN_EAGAIN;
  if (a.command == 0) {
    a.command = command;
    a.args[0] = a1;
    a.args[1] = a2;
    a.done = 0;
    a.result = 0;
    title_wake_all(t);
  } else if (a.command != command || a.args[0] != a1 || a.args[1] != a2) {
    rc = ZARN_EINVAL;
  } else if (a.done) {
    rc = a.result;
    // Taking the result frees the slot, so asking again would post the command a second time; the
    // caller has to move to another phase first.
    a.command = 0;
    a.done = 0;
  }
  title_unlock(t);
  return rc;
}

namespace {

int engine_command(TitleHost* t, uint32_t command, uint32_t a1, uint32_t a2) {
  return title_host_engine_command(t, command, a1, a2);
}

}  // namespace

// Closes the host as a side effect when the session is lost. A latched presenter failure counts
// even if the information call failed, which is why the record is zeroed before it.
bool title_host_session_lost(TitleHost* t) {
  if (!t || !t->session || !ops(t)->info) return false;
  TitleSessionInfo info;
  memset(&info, 0, sizeof info);
  TitleSessionResult r = ops(t)->info(ops(t)->context, t->session, &info);
  bool lost = (r.kind == TITLE_SESSION_OK && info_shows_lost(info)) || info.presenter_failure != 0;
  if (lost) title_host_close(t);
  return lost;
}

// Turns a session result into an error code. Loss is tested before the busy codes, because a lost
// session that also answers busy would otherwise be polled without end.
int title_host_switch_result(TitleHost* t, const TitleSessionResult& r) {
  if (r.kind == TITLE_SESSION_OK) return 0;
  if (r.cause_stage == RENDER_CORE_DEVICE_LOST) {
    title_host_close(t);
    return ZARN_ENODEV;
  }
  if (title_host_session_lost(t)) return ZARN_ENODEV;
  if (r.kind == TITLE_SESSION_BUSY || r.executor_code == EXECUTOR_BUSY || r.report_code == HANDLE_BUSY ||
      r.cause_stage == RENDER_CORE_BUSY || r.cause_stage == RENDER_CORE_NOT_COMPLETE)
    return ZARN_EAGAIN;
  if (r.report_code == HANDLE_NO_MEMORY) return ZARN_ENOMEM;
  return ZARN_EIO;
}

namespace {

// The first error wins, so a later failure during recovery does not hide what started it.
void keep_error(TitleHost* t, int code) {
  if (t->apply_error == 0) t->apply_error = code;
}

// The description holds the size and sample count but not the scale, which reaches the session
// later through set_output_size.
TargetDescription target_for(const VideoPreferences& p, uint32_t samples) {
  TargetDescription d = {};
  video_prefs_render_size(&p, &d.width, &d.height);
  d.colour_format = 37;
  d.depth_format = 130;
  d.samples = samples;
  return d;
}

// The machine that replaces the render source; 0 when done, 11 while it must wait.
int apply_step(TitleHost* t) {
  TitleApplyBlock& a = t->apply;
  const TitleSessionOps* o = ops(t);
  const VideoPreferences& want = t->apply_prefs;
  uint32_t want_samples = samples_of(want.antialiasing);
  // A break leaves the switch and runs the next phase in the same call. Returning ZARN_EAGAIN
  // keeps the phase, so the next call repeats that step.
  for (;;) {
    switch (a.phase) {
      case TITLE_APPLY_SOURCE_PARK: {
        TitleSessionInfo info;
        memset(&info, 0, sizeof info);
        TitleSessionResult r = o->info(o->context, t->session, &info);
        if (r.kind != TITLE_SESSION_OK) {
          int c = title_host_switch_result(t, r);
          if (c == ZARN_EAGAIN || t->closing) return c;
          keep_error(t, c);
          // Nothing has been changed yet, so there is nothing to recover and the machine goes
          // straight to its end.
          a.phase = TITLE_APPLY_SOURCE_DONE;
          break;
        }
        if (info.presenter_applying) return ZARN_EAGAIN;
        int e = title_lock(t);
        if (e != 0) return e;
        // The engine must be parked, the producer inside its video callback, and no area request,
        // present or producer frame outstanding. The test and the gate share one lock hold, so no
        // frame can slip in between.
        bool ready = a.parked && t->producer && t->producer->video_callback && !t->opening && !t->sealing &&
                     !(t->area.pending && !t->area.done) && !t->present.pending && t->producer_frame == 0;
        if (ready) {
          t->apply_gate = 1;
          t->saved_width = t->source_width;
          t->saved_height = t->source_height;
          // Scale and sample count are kept because recovery needs them: the session returns the
          // old target's id and size, but these two come from here.
          t->saved_scale = t->scale;
          t->saved_samples = t->samples;
          a.phase = TITLE_APPLY_DISPLAY_QUIESCE;
        }
        title_unlock(t);
        if (!ready) return ZARN_EAGAIN;
        break;
      }
      case TITLE_APPLY_DISPLAY_QUIESCE: {
        int rc = o->restore_render_resources ? o->restore_render_resources(o->context, t->session) : ZARN_ENOTSUP;
        if (rc == ZARN_EAGAIN || rc == ZARN_EBUSY) return ZARN_EAGAIN;
        if (rc != 0) {
          if (title_host_session_lost(t)) return ZARN_ENODEV;
          keep_error(t, rc);
          a.phase = TITLE_APPLY_SOURCE_DONE;
          break;
        }
        a.phase = TITLE_APPLY_FILTER_DISPOSE;
        break;
      }
      case TITLE_APPLY_FILTER_DISPOSE: {
        int rc = engine_command(t, TITLE_VIDEO_DISPOSE, 0, 0);
        if (rc == ZARN_EAGAIN) return rc;
        if (rc != 0) {
          if (t->closing || title_host_session_lost(t)) return ZARN_ENODEV;
          keep_error(t, rc);
          a.phase = TITLE_APPLY_SOURCE_DONE;
          break;
        }
        a.phase = TITLE_APPLY_ALLOCATE;
        break;
      }
      case TITLE_APPLY_ALLOCATE: {
        TargetDescription d = target_for(want, want_samples);
        TitleSwitchRecord rec;
        int c = title_host_switch_result(t, o->switch_target(o->context, t->session, &d, 0, &rec));
        if (c == ZARN_EAGAIN) return c;
        if (c != 0) {
          if (t->closing) return c;
          keep_error(t, c);
          a.phase = TITLE_APPLY_RETIRE_OLD;  // gives back only what was made of the new target
          break;
        }
        if (t->closing) return ZARN_ENODEV;
        // The allocation was accepted but is not finished; the phase stays, so step 0 is asked
        // again with the same description.
        if (!rec.second_ready) return ZARN_EAGAIN;
        a.phase = TITLE_APPLY_DETACH;
        break;
      }
      case TITLE_APPLY_DETACH:
      case TITLE_APPLY_RECOVER_DETACH: {
        bool recover = a.phase == TITLE_APPLY_RECOVER_DETACH;
        int rc = engine_command(t, TITLE_VIDEO_DETACH, 0, 0);
        if (rc == ZARN_EAGAIN) return rc;
        if (rc != 0) {
          if (t->closing || title_host_session_lost(t)) return ZARN_ENODEV;
          keep_error(t, rc);
          // A failed detach turns to recovery, but a failed recovery detach moves on to the next
          // recover phase, so the machine cannot circle.
          a.phase = recover ? TITLE_APPLY_RECOVER_SELECT : TITLE_APPLY_RECOVER_DETACH;
          break;
        }
        a.phase = recover ? TITLE_APPLY_RECOVER_SELECT : TITLE_APPLY_SELECT;
        break;
      }
      case TITLE_APPLY_SELECT:
      case TITLE_APPLY_RECOVER_SELECT: {
        bool recover = a.phase == TITLE_APPLY_RECOVER_SELECT;
        TargetDescription d = target_for(want, want_samples);
        TitleSwitchRecord rec;
        // Step 1 selects the new target and step 2 brings back the old one.
        int c = title_host_switch_result(t, o->switch_target(o->context, t->session, &d, recover ? 2 : 1, &rec));
        if (c == ZARN_EAGAIN) return c;
        // Success without a target id is treated as a failure, since the producer would be given
        // id 0.
        if (c == 0 && rec.target_id == 0) c = ZARN_EIO;
        uint32_t scale = recover ? t->saved_scale : scale_of(want.antialiasing);
        uint32_t samples = recover ? t->saved_samples : want_samples;
        if (c == 0) {
          c = o->set_output_size ? o->set_output_size(o->context, t->session, rec.width, rec.height, scale, samples)
                                 : ZARN_ENOTSUP;
          // The phase is unchanged here, so the next call repeats the target switch as well as the
          // output size.
          if (c == ZARN_EAGAIN || c == ZARN_EBUSY) return ZARN_EAGAIN;
        }
        if (c != 0) {
          if (c == ZARN_ENODEV || t->closing) return ZARN_ENODEV;
          keep_error(t, c);
          // The old target back, or, when even that fails, the source attached again as it is.
          a.phase = recover ? TITLE_APPLY_RECOVER_ATTACH : TITLE_APPLY_RECOVER_SELECT;
          break;
        }
        int e = title_lock(t);
        if (e != 0) return e;
        if (t->producer) t->producer->target_id = rec.target_id;  // the producer is parked
        t->source_width = rec.width;
        t->source_height = rec.height;
        t->scale = scale;
        t->samples = samples;
        title_unlock(t);
        a.phase = recover ? TITLE_APPLY_RECOVER_ATTACH : TITLE_APPLY_ATTACH;
        break;
      }
      case TITLE_APPLY_ATTACH:
      case TITLE_APPLY_RECOVER_ATTACH: {
        bool recover = a.phase == TITLE_APPLY_RECOVER_ATTACH;
        // The size is whatever the last successful select stored: the new one on the normal path,
        // the old one after a successful recovery.
        int rc = engine_command(t, TITLE_VIDEO_ATTACH, t->source_width, t->source_height);
        if (rc == ZARN_EAGAIN) return rc;
        if (rc != 0) {
          if (t->closing || title_host_session_lost(t)) return ZARN_ENODEV;
          keep_error(t, rc);
          a.phase = recover ? TITLE_APPLY_RETIRE_OLD : TITLE_APPLY_RECOVER_DETACH;
          break;
        }
        a.phase = TITLE_APPLY_RETIRE_OLD;
        break;
      }
      // Both outcomes meet here. Step 3 takes no description, and the return value is the first
      // kept error, or 0 if the new source is in place.
      case TITLE_APPLY_RETIRE_OLD: {
        TitleSwitchRecord rec;
        TitleSessionResult r = o->switch_target(o->context, t->session, nullptr, 3, &rec);
        int c = title_host_switch_result(t, r);
        if (c == ZARN_EAGAIN) return c;
        if (c != 0) return c;
        a.phase = TITLE_APPLY_SOURCE_DONE;
        return t->apply_error;
      }
      case TITLE_APPLY_SOURCE_DONE:
        return t->apply_error;
      default:
        return ZARN_EAGAIN;
    }
  }
}

int apply(TitleHost* t, const VideoPreferences* prefs, uint32_t* unchanged) {
  uint32_t w = 0, h = 0;
  int rc = video_prefs_validate(prefs);
  if (rc == 0) rc = video_prefs_render_size(prefs, &w, &h);
  if (rc != 0) return rc;
  if (gone(t)) {
    title_host_apply_reset(t);
    return ZARN_ECANCELED;
  }
  const TitleSessionOps* o = ops(t);
  if (!o->video_state || !o->apply_video) return ZARN_ENOTSUP;
  // One request at a time: other settings are refused until this one ends or is released.
  if (t->apply_request && !video_prefs_equal(&t->apply_prefs, prefs)) return ZARN_EBUSY;
  if (!t->apply_request) {
    // The source as the frames made it; before any, the one the window shows.
    uint32_t cw = t->source_width, ch = t->source_height;
    uint32_t cs = t->samples ? t->samples : 1, cscale = t->scale ? t->scale : 1;
    if (cw == 0) {
      VideoStateReport st;
      memset(&st, 0, sizeof st);
      rc = o->video_state(o->context, t->session, &st);
      if (rc != 0) return rc;
      video_prefs_render_size(&st.prefs, &cw, &ch);
      cs = samples_of(st.prefs.antialiasing);
      cscale = scale_of(st.prefs.antialiasing);
    }
    // Going from antialiasing 4 to 5 at the same size changes 2 samples to 4 and needs a new
    // source; a change of frame limit alone does not.
    bool new_source = w != cw || h != ch || samples_of(prefs->antialiasing) != cs || scale_of(prefs->antialiasing) != cscale;
    if ((rc = title_lock(t)) != 0) return rc;
    t->apply_prefs = *prefs;
    t->apply_request = 1;
    memset(&t->apply, 0, sizeof t->apply);
    t->apply_error = 0;
    if (new_source) {
      t->apply.phase = TITLE_APPLY_SOURCE_PARK;
      t->apply.engine_needed = 1;
    }
    title_wake_all(t);
    title_unlock(t);
  }
  if (t->apply.phase != TITLE_APPLY_WINDOW) {
    rc = apply_step(t);
    if (rc != 0) {
      // A machine that reached its end with an error is reset whatever the code; before that, the
      // two waiting codes keep the request for the next call.
      if (t->apply.phase == TITLE_APPLY_SOURCE_DONE || (rc != ZARN_EAGAIN && rc != ZARN_EBUSY)) title_host_apply_reset(t);
      return rc;
    }
  }
  if ((rc = title_lock(t)) != 0) return rc;
  // After a source replacement the gate is already up from the parking phase; a change to the
  // window alone has to find the host idle first.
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
  rc = o->apply_video(o->context, t->session, prefs, unchanged);
  if (rc == 0) {
    // A new source needs its options taken over even when the window reports that nothing changed
    // for it.
    if (!*unchanged || t->apply.engine_needed) take_options(t, *prefs);
    title_host_apply_reset(t);
    return 0;
  }
  TitleSessionInfo info;
  memset(&info, 0, sizeof info);
  TitleSessionResult r = o->info(o->context, t->session, &info);
  if (r.kind != TITLE_SESSION_OK) {
    if (info.presenter_failure) title_host_close(t);
    return rc;
  }
  if (info.sealed || info.window_closed || info.presenter_failed || info.close_received) {
    title_host_close(t);
    return rc;
  }
  // If the presenter is still applying, the gate and the request both stay. Otherwise a waiting
  // code lowers the gate so that frames run between tries, and any other error drops the request.
  if (!info.presenter_applying) {
    if (rc == ZARN_EAGAIN || rc == ZARN_EBUSY) gate_close(t);
    else title_host_apply_reset(t);
  }
  return rc;
}

}  // namespace

// The flag is cleared before the other checks, so a refused call does not leave an old value in
// it.
int title_host_video_apply(TitleHost* t, const VideoPreferences* prefs, uint32_t* unchanged) {
  if (unchanged) *unchanged = 0;
  if (!t || !prefs || !unchanged) return ZARN_EINVAL;
  if (!current(t)) return ZARN_EPERM;
  int rc = apply(t, prefs, unchanged);
  wait_report(t, rc);
  return rc;
}

void title_host_apply_gate_close(TitleHost* t) {
  if (t) gate_close(t);
}

// Withdraws a request that has not raised the gate, such as one still waiting for the engine to
// park. Once the gate is up the change is under way and the answer is ZARN_EBUSY.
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
  uint32_t parked = t->apply.parked;
  memset(&t->apply, 0, sizeof t->apply);
  t->apply.parked = parked;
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

// The callbacks get the raw host pointer back as their first argument, so the returned table may
// be used only while the host exists.
VideoSettingsHost title_host_video_callbacks(TitleHost* t) { return VideoSettingsHost{t, cb_state, cb_apply, cb_release, cb_list}; }
