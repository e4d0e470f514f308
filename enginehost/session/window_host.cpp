/*
 * Drives a presenter and the event binding of its window for one owner thread. An operation
 * normally enters through a thread check and a try-lock, tests that the parts it needs exist,
 * calls the presenter or the binding, records the result code in the host status, and leaves
 * through a helper that refreshes the presenter report and unlocks. Calls returning a result kind
 * and calls returning errno values have their own entry and exit helpers over the same mutex. A
 * video apply leaves a rebind of the event binding pending, which some operations carry out before
 * their own work. Teardown runs binding first, presenter second, and can be repeated after a
 * failing step.
 */
#include "enginehost/session/window_host.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "enginehost/session/session_common.h"
#include "host/common/status.h"
#include "host/platform/thread.h"

namespace {

// Starts at 1, since window_host_create reads a serial of 0 as a failed draw.
std::atomic<uint64_t> g_window_host_serials{1};

// The owner is written once, before the host is published in its slot, so this compare needs no
// lock.
bool on_owner(const WindowHost* h) { return h->owner == platform_thread_identity(); }

// A zero return means the mutex is held and must be given back through leave; with a nonzero
// return it is not held. The thread is tested before the lock, so a foreign thread never takes the
// mutex here. A failed try-lock reads as busy, and the caller is not blocked.
uint32_t enter(WindowHost* h) {
  if (!h) return WINDOW_HOST_BAD_ARGUMENT;
  if (!on_owner(h)) return WINDOW_HOST_WRONG_THREAD;
  if (platform_mutex_trylock(&h->mutex) != 0) return WINDOW_HOST_BUSY;
  return WINDOW_HOST_OK;
}

// Reads into a local first: when there is no presenter or the read fails, the previous report
// stays whole.
void refresh_report(WindowHost* h) {
  if (!h->presenter) return;
  PresenterReport r;
  if (presenter_report(h->presenter, &r) == 0) h->status.report = r;
}

// Every operation ends here: the report follows the presenter, then the lock goes.
uint32_t leave(WindowHost* h, uint32_t kind) {
  refresh_report(h);
  platform_mutex_unlock(&h->mutex);
  return kind;
}

// The code goes back to the caller without being stored in the status; just the report is
// refreshed.
int leave_errno(WindowHost* h, int code) {
  refresh_report(h);
  platform_mutex_unlock(&h->mutex);
  return code;
}

// Gives session_bad_output the output range along with the host object and the caller's holder
// pointer. Run it before the first write through an output pointer; nonzero means the pointer must
// not be used.
int bad_out(const WindowHost* h, const void* out, size_t n) {
  return session_bad_output(out, n, h, sizeof *h, h->slot, sizeof *h->slot);
}

// Clears the whole status first, so a binding code from an earlier operation does not linger
// beside the new result. For example, PRESENTER_WINDOW_UNUSABLE (15) is stored as presenter_code
// 15 with kind 5, WINDOW_HOST_WINDOW_GONE. On success the cleared report is filled again when the
// operation leaves.
uint32_t note_presenter(WindowHost* h, int c) {
  memset(&h->status, 0, sizeof h->status);
  h->status.presenter_code = (uint32_t)c;
  if (c == 0) return WINDOW_HOST_OK;
  h->status.kind = c == PRESENTER_BUSY ? WINDOW_HOST_BUSY
                   : c == PRESENTER_WINDOW_UNUSABLE ? WINDOW_HOST_WINDOW_GONE
                                                    : WINDOW_HOST_PRESENTER;
  refresh_report(h);
  return h->status.kind;
}

// Counterpart of note_presenter: the presenter code is wiped here as well, and stays 0 unless the
// binding blames the presenter.
uint32_t note_binding(WindowHost* h, int b) {
  memset(&h->status, 0, sizeof h->status);
  h->status.binding_code = (uint32_t)b;
  if (b == 0) return WINDOW_HOST_OK;
  h->status.kind = b == BINDING_BUSY ? WINDOW_HOST_BUSY : WINDOW_HOST_BINDING;
  // The binding's own code says merely that the presenter failed, so the underlying presenter code
  // is fetched from the binding's info. If that read fails, presenter_code stays 0.
  if (b == BINDING_PRESENTER && h->binding) {
    WindowEventBindingInfo bi;
    if (window_event_binding_info(h->binding, &bi) == 0) h->status.presenter_code = bi.last_presenter_code;
  }
  refresh_report(h);
  return h->status.kind;
}

// 0 when the presenting operations may go on.
uint32_t presenting_gate(const WindowHost* h) {
  // Closed is tested first, so a host whose creation failed reports WINDOW_HOST_CLOSED even though
  // a part is missing too.
  if (h->closed) return WINDOW_HOST_CLOSED;
  if (!h->presenter || !h->binding) return WINDOW_HOST_UNAVAILABLE;
  return WINDOW_HOST_OK;
}

// The flag is cleared on success alone, so after a failure the next operation that calls this
// tries again. Callers must have made sure that the binding exists.
uint32_t rebind_if_pending(WindowHost* h) {
  if (!h->rebind_pending) return WINDOW_HOST_OK;
  int rc = window_event_binding_rebind(h->binding, &h->presenter);
  if (rc == 0) {
    h->rebind_pending = 0;
    return WINDOW_HOST_OK;
  }
  return note_binding(h, rc);
}

// Collects into a local and copies it out at the end, so a failed read leaves the caller's output
// untouched. Failures are noted in the status; a success leaves the last noted result as it was.
uint32_t info_fill(WindowHost* h, WindowHostInfo* out) {
  WindowHostInfo i;
  memset(&i, 0, sizeof i);
  i.serial = h->serial;
  i.reserved[0] = h->reserved[0];
  i.reserved[1] = h->reserved[1];
  int rc = presenter_info(h->presenter, &i.presenter);
  if (rc != 0) return note_presenter(h, rc);
  // A missing binding is treated like a failing one and comes back as WINDOW_HOST_BINDING, not as
  // half-filled info.
  rc = h->binding ? window_event_binding_info(h->binding, &i.binding) : BINDING_BAD_ARGUMENT;
  if (rc != 0) return note_binding(h, rc);
  i.rebind_pending = h->rebind_pending;
  i.closed = h->closed;
  *out = i;
  return WINDOW_HOST_OK;
}

// The presenting operations without arguments of their own.
uint32_t forward(WindowHost* h, int (*op)(Presenter*)) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  uint32_t g = presenting_gate(h);
  // A refusal by the gate is returned but not noted: the status keeps the codes of the last noted
  // operation.
  if (g != 0) return leave(h, g);
  return leave(h, note_presenter(h, op(h->presenter)));
}

// With rebind set, a pending rebind is done first and its failure ends the call before op runs.
// Pumping asks for this; engaging and draining use the binding as it stands.
uint32_t forward_binding(WindowHost* h, int (*op)(WindowEventBinding*), bool rebind) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  uint32_t g = presenting_gate(h);
  if (g != 0) return leave(h, g);
  if (rebind) {
    g = rebind_if_pending(h);
    if (g != 0) return leave(h, g);
  }
  return leave(h, note_binding(h, op(h->binding)));
}

// The errno-style entry of the render-resource calls.
int enter_errno(WindowHost* h) {
  if (!h || !on_owner(h)) return ZARN_EINVAL;
  if (platform_mutex_trylock(&h->mutex) != 0) return ZARN_EAGAIN;
  // From here on the lock is held, so refusals must leave through leave_errno. The caller unlocks
  // only after a zero return.
  if (h->closed) return leave_errno(h, ZARN_ECANCELED);
  if (!h->presenter) return leave_errno(h, ZARN_ENODEV);
  return 0;
}

// window_host_create rejects modes above 2, so the default branch serves mode 0: mode 0 gives the
// window flag alone, mode 1 adds point scaling, mode 2 filtered scaling.
uint32_t presenter_mode_flags(uint32_t mode) {
  switch (mode) {
    case 1:
      return PRESENTER_FLAG_WINDOW | PRESENTER_FLAG_SCALE_POINT;
    case 2:
      return PRESENTER_FLAG_WINDOW | PRESENTER_FLAG_SCALE_FILTERED;
    default:
      return PRESENTER_FLAG_WINDOW;
  }
}

}  // namespace

// Failures up to the mutex setup leave *slot null and status_out unwritten. After that *slot is
// set even if the presenter or binding cannot be created: the caller then holds a host marked
// closed and must still pass it to window_host_close to free it.
uint32_t window_host_create(WindowHost** slot, const WindowHostConfig* config, WindowHostStatus* status_out) {
  if (!slot || !config || *slot || config->version != WINDOW_HOST_VERSION || config->presentation_mode > 2 ||
      config->capacity < 1 || config->capacity > WINDOW_EVENT_CAPACITY_MAX) {
    return WINDOW_HOST_BAD_ARGUMENT;
  }
  WindowHost* h = (WindowHost*)calloc(1, sizeof *h);
  if (!h) return WINDOW_HOST_NO_MEMORY;
  h->serial = session_take_serial(&g_window_host_serials);
  if (h->serial == 0 || platform_mutex_init(&h->mutex) != 0) {
    free(h);
    return WINDOW_HOST_NO_MEMORY;
  }
  // Remembered so that window_host_close can insist on the same holder address; the holder must
  // therefore stay where it is for the life of the host.
  h->slot = slot;
  h->owner = platform_thread_identity();
  *slot = h;
  platform_mutex_lock(&h->mutex);
  PresenterConfig pc = config->presenter;
  pc.version = PRESENTER_CONFIG_VERSION;
  pc.flags = presenter_mode_flags(config->presentation_mode);
  PresenterStatus created;
  memset(&created, 0, sizeof created);
  uint32_t kind = note_presenter(h, presenter_create(&h->presenter, &pc, &created));
  // Without a presenter there is no report to read, so the creation status is put there by hand.
  // This has to follow note_presenter, which clears the status.
  if (!h->presenter) h->status.report.status = created;
  if (kind == 0) {
    WindowEventBindingConfig bc = {WINDOW_EVENT_BINDING_VERSION, 0, config->capacity};
    kind = note_binding(h, window_event_binding_create(&h->binding, &h->presenter, &bc));
  }
  // A half-built host refuses presenting operations, while the parts that were created wait for
  // the close.
  if (kind != 0) h->closed = 1;
  // A successful note_binding has just cleared the report, so it is read again before the status
  // is copied out.
  refresh_report(h);
  if (status_out) *status_out = h->status;
  platform_mutex_unlock(&h->mutex);
  return kind;
}

// Success frees the host and nulls the slot. On failure the host stays allocated and the call can
// be made again; once closed is set, presenting operations are refused in the meantime.
uint32_t window_host_close(WindowHost** slot) {
  if (!slot || !*slot) return WINDOW_HOST_BAD_ARGUMENT;
  WindowHost* h = *slot;
  uint32_t e = enter(h);
  if (e != 0) return e;
  if (h->slot != slot) return leave(h, WINDOW_HOST_UNAVAILABLE);
  // The idle test needs info from both parts. A host left with one part or none, such as after a
  // failed create, goes straight to teardown.
  if (h->presenter && h->binding) {
    WindowHostInfo info;
    uint32_t k = info_fill(h, &info);
    if (k != 0) return leave(h, k);
    const PresenterInfo& p = info.presenter;
    // A present in flight alone does not hold the close: destroying the presenter ends it.
    if (info.binding.queued || p.in_flight || p.frame_held || p.busy[0] || p.busy[1]) {
      // Returned before closed is set, so the host stays usable: the caller can take the queued
      // events or retire the held frame and then close again.
      return leave(h, WINDOW_HOST_BUSY);
    }
  }
  h->closed = 1;
  // The binding was created on the presenter, so it goes first. Both parts are passed by address,
  // and the null tests let a repeated close skip a part whose pointer has been cleared.
  if (h->binding) {
    uint32_t k = note_binding(h, window_event_binding_close(&h->binding));
    if (k != 0) return leave(h, k);
  }
  if (h->presenter) {
    uint32_t k = note_presenter(h, presenter_destroy(&h->presenter));
    if (k != 0) return leave(h, k);
  }
  // Does not go through leave, since no presenter remains to report on. The mutex must be unlocked
  // before it is destroyed, and destroyed before its memory is freed.
  platform_mutex_unlock(&h->mutex);
  platform_mutex_destroy(&h->mutex);
  free(h);
  *slot = nullptr;
  return WINDOW_HOST_OK;
}

uint32_t window_host_present_target(WindowHost* h, RequestExecutor* source, const RequestTicket* key,
                                    PresentCompletion* token) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  uint32_t g = presenting_gate(h);
  if (g != 0) return leave(h, g);
  if (bad_out(h, token, sizeof *token)) return leave(h, WINDOW_HOST_BAD_ARGUMENT);
  // Must come before the info is read, so that the queue and close state tested below are those of
  // the rebound binding.
  g = rebind_if_pending(h);
  if (g != 0) return leave(h, g);
  WindowHostInfo info;
  g = info_fill(h, &info);
  if (g != 0) return leave(h, g);
  // Never present into a window whose size change has not been applied.
  if (info.binding.queued) return leave(h, WINDOW_HOST_BUSY);
  // A window that has been asked to close takes no new present, even with an empty queue.
  if (info.binding.close_received) return leave(h, WINDOW_HOST_UNAVAILABLE);
  return leave(h, note_presenter(h, presenter_present_target(h->presenter, source, key, token)));
}

// These four reach the presenter once the gate lets them through; they look at neither the event
// queue nor a pending rebind.
uint32_t window_host_continue_present(WindowHost* h) { return forward(h, presenter_continue_present); }
uint32_t window_host_retire_present(WindowHost* h) { return forward(h, presenter_retire_present); }
uint32_t window_host_represent(WindowHost* h) { return forward(h, presenter_represent); }
uint32_t window_host_represent_presented(WindowHost* h) { return forward(h, presenter_represent_presented); }

uint32_t window_host_cancel_present(WindowHost* h, PresentCompletion* token) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  uint32_t g = presenting_gate(h);
  if (g != 0) return leave(h, g);
  if (bad_out(h, token, sizeof *token)) return leave(h, WINDOW_HOST_BAD_ARGUMENT);
  return leave(h, note_presenter(h, presenter_cancel_present(h->presenter, token)));
}

uint32_t window_host_gamma_ramp(WindowHost* h, const uint8_t* ramp, uint32_t flag, uint32_t* out) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  uint32_t g = presenting_gate(h);
  if (g != 0) return leave(h, g);
  // Refuses instead of rebinding here; an operation that does rebind, such as
  // window_host_pump_events, has to succeed first.
  if (h->rebind_pending) return leave(h, WINDOW_HOST_UNAVAILABLE);
  // The output is optional here, and is checked just when given.
  if (out && bad_out(h, out, sizeof *out)) return leave(h, WINDOW_HOST_BAD_ARGUMENT);
  return leave(h, note_presenter(h, presenter_gamma_ramp(h->presenter, ramp, flag, out)));
}

// Skips the gate and asks for a presenter alone, so a ramp can still be finished on a host that is
// marked closed or has no binding.
uint32_t window_host_gamma_ramp_finish(WindowHost* h, const uint8_t* ramp, uint32_t* out) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  if (!h->presenter || bad_out(h, out, sizeof *out)) return leave(h, WINDOW_HOST_BAD_ARGUMENT);
  return leave(h, note_presenter(h, presenter_gamma_ramp_finish(h->presenter, ramp, out)));
}

// Also works without the gate, so resources can be released after closed has been set as long as
// the presenter exists.
uint32_t window_host_release_render_resources(WindowHost* h) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  if (!h->presenter) return leave(h, WINDOW_HOST_UNAVAILABLE);
  return leave(h, note_presenter(h, presenter_release_render_resources(h->presenter)));
}

uint32_t window_host_frame_shown(WindowHost* h, uint32_t* out) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  if (!h->presenter) return leave(h, WINDOW_HOST_UNAVAILABLE);
  if (bad_out(h, out, sizeof *out)) return leave(h, WINDOW_HOST_BAD_ARGUMENT);
  return leave(h, note_presenter(h, presenter_frame_shown(h->presenter, out)));
}

uint32_t window_host_engage(WindowHost* h) { return forward_binding(h, window_event_binding_engage, false); }
uint32_t window_host_pump_events(WindowHost* h) { return forward_binding(h, window_event_binding_pump, true); }
uint32_t window_host_drain_events(WindowHost* h) { return forward_binding(h, window_event_binding_drain, false); }

// Rebinds first, so the answer comes from a binding that has followed the last video apply.
uint32_t window_host_close_requested(WindowHost* h, uint32_t* out) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  uint32_t g = presenting_gate(h);
  if (g != 0) return leave(h, g);
  if (bad_out(h, out, sizeof *out)) return leave(h, WINDOW_HOST_BAD_ARGUMENT);
  g = rebind_if_pending(h);
  if (g != 0) return leave(h, g);
  return leave(h, note_binding(h, window_event_binding_close_check(h->binding, out)));
}

uint32_t window_host_take_event(WindowHost* h, WindowEventResult* out) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  uint32_t g = presenting_gate(h);
  if (g != 0) return leave(h, g);
  if (bad_out(h, out, sizeof *out)) return leave(h, WINDOW_HOST_BAD_ARGUMENT);
  return leave(h, note_binding(h, window_event_binding_take(h->binding, out)));
}

// Maps the binding's codes directly instead of calling note_binding, so a peek does not overwrite
// the last noted result. Nothing queued and no binding both give WINDOW_HOST_UNAVAILABLE.
uint32_t window_host_peek_event(WindowHost* h, WindowEvent* out) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  if (bad_out(h, out, sizeof *out)) return leave(h, WINDOW_HOST_BAD_ARGUMENT);
  if (!h->binding) return leave(h, WINDOW_HOST_UNAVAILABLE);
  switch (window_event_binding_peek(h->binding, out)) {
    case BINDING_OK:
      return leave(h, WINDOW_HOST_OK);
    case BINDING_BAD_ARGUMENT:
      return leave(h, WINDOW_HOST_BAD_ARGUMENT);
    case BINDING_WRONG_THREAD:
      return leave(h, WINDOW_HOST_WRONG_THREAD);
    case BINDING_BUSY:
      return leave(h, WINDOW_HOST_BUSY);
    case BINDING_NOTHING:
      return leave(h, WINDOW_HOST_UNAVAILABLE);
    default:
      return leave(h, WINDOW_HOST_BINDING);
  }
}

uint32_t window_host_info(WindowHost* h, WindowHostInfo* out) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  if (bad_out(h, out, sizeof *out)) return leave(h, WINDOW_HOST_BAD_ARGUMENT);
  return leave(h, info_fill(h, out));
}

// The copy is taken before leave refreshes the report, so it shows the report as of the previous
// refresh.
uint32_t window_host_status(WindowHost* h, WindowHostStatus* out) {
  uint32_t e = enter(h);
  if (e != 0) return e;
  if (bad_out(h, out, sizeof *out)) return leave(h, WINDOW_HOST_BAD_ARGUMENT);
  *out = h->status;
  return leave(h, WINDOW_HOST_OK);
}

// The thread test comes first because closed and presenter change on the owner thread; past it,
// both can be read without the mutex.
RenderDevice* window_host_device(WindowHost* h) {
  if (!h || !on_owner(h) || h->closed || !h->presenter) return nullptr;
  return presenter_device(h->presenter);
}

// Unlike the calls that use enter_errno, this one still answers on a closed host, but marks the
// report as failed.
int window_host_video_state(WindowHost* h, VideoStateReport* out) {
  if (!h) return ZARN_EINVAL;
  if (!on_owner(h)) return ZARN_EPERM;
  if (platform_mutex_trylock(&h->mutex) != 0) return ZARN_EAGAIN;
  if (bad_out(h, out, sizeof *out)) return leave_errno(h, ZARN_EINVAL);
  if (!h->presenter) return leave_errno(h, ZARN_ENODEV);
  int rc = presenter_video_state(h->presenter, out);
  if (rc == 0 && h->closed) out->failed = 1;
  return leave_errno(h, rc);
}

// Runs only when no present is under way and no frame is held. A nonzero return does not prove
// that nothing changed: the presenter may have applied the settings before the rebind failed.
int window_host_apply_video(WindowHost* h, const VideoPreferences* prefs, uint32_t* out) {
  if (!h) return ZARN_EINVAL;
  if (!on_owner(h)) return ZARN_EPERM;
  if (platform_mutex_trylock(&h->mutex) != 0) return ZARN_EAGAIN;
  if (!prefs || bad_out(h, out, sizeof *out)) return leave_errno(h, ZARN_EINVAL);
  *out = 0;
  if (h->closed || !h->presenter || !h->binding) return leave_errno(h, ZARN_ECANCELED);
  uint32_t k = rebind_if_pending(h);
  if (k != 0) return leave_errno(h, k == WINDOW_HOST_BUSY ? ZARN_EAGAIN : ZARN_EIO);
  WindowHostInfo info;
  k = info_fill(h, &info);
  if (k != 0) return leave_errno(h, k == WINDOW_HOST_BUSY ? ZARN_EAGAIN : ZARN_EIO);
  const PresenterInfo& p = info.presenter;
  // Queued events normally hold the apply back, except while the presenter is already applying
  // with apply_mode 0. With two events queued and applying at 0 the call returns ZARN_EAGAIN; with
  // applying at 1 and apply_mode 0 it goes on.
  bool events_ok = info.binding.queued == 0 || (p.applying && p.apply_mode == 0);
  if (!events_ok || p.in_flight || p.present_in_flight || p.frame_held) return leave_errno(h, ZARN_EAGAIN);
  if (info.binding.close_received) return leave_errno(h, ZARN_ECANCELED);
  int rc = presenter_apply_video(h->presenter, prefs, out);
  if (rc == 0) {
    // The apply may have replaced the window: the binding must follow before the next use.
    h->rebind_pending = 1;
    k = rebind_if_pending(h);
    if (k != 0) rc = k == WINDOW_HOST_BUSY ? ZARN_EAGAIN : ZARN_EIO;
  }
  return leave_errno(h, rc);
}

// A busy lock, a closed host and a missing presenter all give ZARN_EBUSY here, unlike in the
// neighbouring calls.
int window_host_list_displays(WindowHost* h, DisplayList* list) {
  if (!h) return ZARN_EINVAL;
  if (!on_owner(h)) return ZARN_EPERM;
  if (platform_mutex_trylock(&h->mutex) != 0) return ZARN_EBUSY;
  if (h->closed || !h->presenter) return leave_errno(h, ZARN_EBUSY);
  return leave_errno(h, presenter_list_displays(h->presenter, list));
}

int window_host_restore_render_resources(WindowHost* h) {
  int rc = enter_errno(h);
  if (rc != 0) return rc;
  return leave_errno(h, presenter_restore_render_resources(h->presenter));
}

int window_host_set_output_size(WindowHost* h, uint32_t width, uint32_t height, uint32_t scale, uint32_t kind) {
  int rc = enter_errno(h);
  if (rc != 0) return rc;
  return leave_errno(h, presenter_set_output_size(h->presenter, width, height, scale, kind));
}
