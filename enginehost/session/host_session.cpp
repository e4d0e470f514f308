/*
 * Joins a request executor, a window host and an optional input service into one session owned by
 * the thread that created it. Host-thread operations pass a gate that checks the thread and tries
 * the lock; most leave through finish, which refreshes the window snapshot and unlocks. The two
 * producer calls at the end take no lock and read the shared words atomically. A session that
 * fails while its parts are being built stays in the caller's slot, marked failed, until
 * host_session_destroy takes it down. A healthy session must have its input stopped, be sealed and
 * have no work outstanding before it can be destroyed.
 */
#include "enginehost/session/host_session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "enginehost/session/session_common.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/host_thread.h"

namespace {

std::atomic<uint64_t> g_session_serials{1};

// The words the engine thread reads in the producer-side operations.
template <typename T>
T load(const T* word) {
  // Pairs with the release in store: a thread that sees a stored value also sees the writes made
  // before it.
  return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
template <typename T>
void store(T* word, T value) {
  __atomic_store_n(word, value, __ATOMIC_RELEASE);
}

HostSessionStatus status_of(uint32_t kind) {
  HostSessionStatus st;
  // Zeroed as a whole, so the executor, window and input details read as 0 unless a caller fills
  // them in.
  memset(&st, 0, sizeof st);
  st.kind = kind;
  return st;
}

// Executor kind 0 is success, 4 is "not now"; anything else is an executor failure.
HostSessionStatus from_executor(const ExecutorStatus& es) {
  HostSessionStatus st = status_of(HOST_SESSION_OK);
  if (es.code == EXECUTOR_OK) return st;
  st.kind = es.code == EXECUTOR_BUSY ? HOST_SESSION_BUSY : HOST_SESSION_EXECUTOR;
  st.executor = es;
  return st;
}

// The raw window code is kept for busy as well as for failures; on success it stays 0.
HostSessionStatus from_window(uint32_t code) {
  HostSessionStatus st = status_of(HOST_SESSION_OK);
  if (code == WINDOW_HOST_OK) return st;
  st.kind = code == WINDOW_HOST_BUSY ? HOST_SESSION_BUSY : HOST_SESSION_WINDOW;
  st.window_code = code;
  return st;
}

bool on_owner(const HostSession* s) { return host_thread_is_current() && s->owner == platform_thread_identity(); }

// The session and the caller's pointer must still refer to each other. The slot address is tested
// first because a session without one cannot be bound.
bool bound(const HostSession* s) {
  HostSession** slot = load(&s->slot);
  return slot && load(slot) == s;
}

bool failed(const HostSession* s) { return load(&s->failure.failed) != 0; }

bool latched(const WindowHostStatus& st) { return st.report.failure.latched != 0; }

// Non-zero refuses the output. The extents of the session and of the caller's slot go along with
// it, the slot's as 0 when there is none.
int bad_out(const HostSession* s, const void* out, size_t n) {
  return session_bad_output(out, n, s, sizeof *s, s->slot, s->slot ? sizeof *s->slot : 0);
}

// The gate of the host-thread operations; 0 with the session locked.
uint32_t gate(HostSession* s, bool check_failed) {
  if (!s) return HOST_SESSION_BAD_ARGUMENT;
  if (!on_owner(s)) return HOST_SESSION_WRONG_THREAD;
  if (platform_mutex_trylock(&s->mutex) != 0) return HOST_SESSION_BUSY;
  if (check_failed && failed(s)) {
    platform_mutex_unlock(&s->mutex);
    return HOST_SESSION_UNAVAILABLE;
  }
  return HOST_SESSION_OK;
}

// The snapshot follows the window host; a latched presenter failure ends "window current".
void refresh(HostSession* s) {
  if (!s->window_host) return;
  if (window_host_status(s->window_host, &s->snapshot) == WINDOW_HOST_OK && latched(s->snapshot)) {
    // Only host_session_create sets this word to 1, so once cleared it stays 0 for the life of the
    // session.
    store(&s->window_current, 0u);
  }
}

// Call with the lock held, as the last step. The refresh comes before the unlock because the
// snapshot belongs to the locked state, and s is not touched afterwards.
HostSessionStatus finish(HostSession* s, const HostSessionStatus& st) {
  refresh(s);
  platform_mutex_unlock(&s->mutex);
  return st;
}

// The counterpart of finish for operations that return an int code; the same locking rule applies.
int finish_code(HostSession* s, int code) {
  refresh(s);
  platform_mutex_unlock(&s->mutex);
  return code;
}

// A sealed session, a failed one, one detached from its slot and one without a current window are
// all not live.
bool live(const HostSession* s) { return !s->sealed && !failed(s) && bound(s) && load(&s->window_current); }

// The input service follows the presenter's window and its logical size; the pointer is
// paused while the window cannot take frames.
int sync_input(HostSession* s) {
  // Having no input service is not a failure, so this counts as synced.
  if (!s->input) return 1;
  WindowHostInfo info;
  // window_host is set here: input starts only with a window host, and destroy refuses to run
  // while input exists.
  if (window_host_info(s->window_host, &info) != WINDOW_HOST_OK) return 0;
  // Window id 0 means there is no window to look up, and the service is then bound to null.
  SDL_Window* w = info.presenter.window_id ? SDL_GetWindowFromID(info.presenter.window_id) : nullptr;
  const PresenterInfo& p = info.presenter;
  uint32_t paused = p.applying || p.suspended || p.failed || info.binding.close_received;
  // The size and the pause state are passed on only if binding the window succeeded.
  return input_service_bind_window(s->input, w) &&
         input_service_set_aspect(s->input, p.logical_width, p.logical_height, paused);
}

// Needs the lock and a non-null executor. The session counts as sealed only once the executor has
// accepted; after a refusal sealed and window_current keep their values, so the call can be
// repeated. Clearing window_current stops new producers and every command that is not a release.
uint32_t seal_locked(HostSession* s, uint32_t mode, ExecutorStatus* es) {
  executor_seal(es, s->executor, mode);
  if (es->code != EXECUTOR_OK) return es->code;
  s->sealed = 1;
  store(&s->window_current, 0u);
  return EXECUTOR_OK;
}

// Gathers whatever must drain before a healthy session may be destroyed: executor frames and
// references, requests at each stage, presents in flight or held, and queued window events. One
// non-zero value is enough to hold destruction back.
bool outstanding(const HostSessionInfo& info) {
  const ExecutorStats& e = info.executor;
  const RequestChannelStats& c = e.channel;
  const PresenterInfo& p = info.window.presenter;
  return e.frames_in_use || e.pending_references || c.attached || c.posted || c.executing || c.completed ||
         c.released || c.items_out || c.waiters || c.claim_outstanding || p.in_flight || p.present_in_flight ||
         p.frame_held || p.busy[0] || p.busy[1] || info.window.binding.queued;
}

// Fills a local record and copies it out at the end, so a failing query leaves the caller's output
// untouched. A missing executor or window host is not an error; its part stays zero.
HostSessionStatus info_locked(HostSession* s, HostSessionInfo* out) {
  HostSessionInfo i;
  memset(&i, 0, sizeof i);
  i.serial = s->serial;
  i.sealed = s->sealed;
  i.has_executor = s->executor != nullptr;
  i.has_window_host = s->window_host != nullptr;
  if (s->executor) {
    ExecutorStatus es;
    executor_stats(&es, s->executor, &i.executor);
    if (es.code != EXECUTOR_OK) {
      HostSessionStatus st = from_executor(es);
      if (st.kind == HOST_SESSION_BUSY) st.executor = es;
      return st;
    }
  }
  if (s->window_host) {
    uint32_t c = window_host_info(s->window_host, &i.window);
    if (c != WINDOW_HOST_OK) return from_window(c);
  }
  *out = i;
  return status_of(HOST_SESSION_OK);
}

// One round of host work: sync and pump the input, service the executor, handle at most one window
// event, then act on a close. Later steps still run when an earlier one fails. The status kind
// goes to the executor first, then the window, then the input. Once the gate and the argument
// checks have passed, the report is written even if the status is a failure.
HostSessionStatus pump(HostSession* s, HostSessionPumpReport* report, bool quiet) {
  uint32_t g = gate(s, true);
  if (g != 0) return status_of(g);
  if (bad_out(s, report, sizeof *report)) return finish(s, status_of(HOST_SESSION_BAD_ARGUMENT));
  if (!s->executor || !s->window_host) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  HostSessionPumpReport r;
  memset(&r, 0, sizeof r);
  InputServiceResult detail;
  memset(&detail, 0, sizeof detail);

  int synced = sync_input(s);
  // Runs even after a failed sync; the two results are combined below.
  bool pumped = s->input ? input_service_pump(s->input, &detail) != 0 : true;
  bool input_bad = !synced || !pumped;
  // A failed sync leaves no error in detail by itself, so one is filled in unless the pump already
  // recorded its own.
  if (!synced && detail.system_error == 0) detail.system_error = ZARN_EINVAL;

  ExecutorStatus es;
  executor_service(&es, s->executor, &r.service);
  HostSessionStatus st = from_executor(es);
  // from_executor keeps the record only for failures; here the caller gets it on success too.
  st.executor = es;

  uint32_t window_result = WINDOW_HOST_OK;
  WindowHostInfo info;
  uint32_t c = window_host_info(s->window_host, &info);
  if (c != WINDOW_HOST_OK) {
    window_result = c;
  } else if (quiet) {
    // The report shows both event steps as busy, while window_result stays OK, so skipping them
    // does not turn the status into busy.
    r.event_step_code = WINDOW_HOST_BUSY;
    r.take_code = WINDOW_HOST_BUSY;
  } else if (s->engaged && info.binding.close_received) {
    // The caller acts on the close; whatever the window still sends is of no use.
    if (info.binding.queued) window_result = window_host_drain_events(s->window_host);
  } else {
    bool go = true;
    // The window is pumped only when nothing is queued, so a backlog is worked off first, one
    // event per call.
    if (info.binding.queued == 0) {
      r.event_step_code = window_host_pump_events(s->window_host);
      // The info is read again because pumping may have changed the queue and the close flag. A
      // failed step shows in event_step_code and does not alter window_result.
      go = r.event_step_code == WINDOW_HOST_OK && window_host_info(s->window_host, &info) == WINDOW_HOST_OK;
    }
    if (go && info.binding.queued) {
      WindowEvent peeked;
      // Peeked before the take so that the event can still be reported if the take fails.
      uint32_t pc = window_host_peek_event(s->window_host, &peeked);
      r.take_code = window_host_take_event(s->window_host, &r.event);
      r.taken = r.take_code == WINDOW_HOST_OK;
      if (!r.taken) {
        window_result = r.take_code;
        // The event is filled in although taken stays 0, so a reader must test taken before
        // treating it as consumed.
        if (pc == WINDOW_HOST_OK) memcpy(&r.event.event, &peeked, sizeof peeked);
      }
    }
  }

  // The binding info dates from before the take, so a close carried by the event just taken has to
  // be checked separately.
  r.close = info.binding.close_received || (r.taken && r.event.close_received);
  // A session that is not engaged seals itself on a close, using the mode from its configuration.
  // If the executor refuses, sealed stays 0 and a later pump that sees the close tries again. The
  // refusal becomes the status only when servicing the executor went well.
  if (r.close && !s->sealed && !s->engaged) {
    ExecutorStatus seal;
    if (seal_locked(s, s->seal_mode, &seal) != EXECUTOR_OK && st.kind == HOST_SESSION_OK) {
      st = from_executor(seal);
      st.executor = seal;
    }
  }

  // An executor failure keeps its kind; the window code is still recorded below. For example, a
  // busy executor with a failing window gives HOST_SESSION_BUSY with a non-zero window_code.
  if (st.kind == HOST_SESSION_OK && window_result != WINDOW_HOST_OK) {
    st.kind = window_result == WINDOW_HOST_BUSY ? HOST_SESSION_BUSY : HOST_SESSION_WINDOW;
  }
  st.window_code = window_result;
  if (input_bad) {
    st.input = detail;
    // Input comes last: its details are stored in either case, but they set the kind only when the
    // executor and the window were both fine.
    if (st.kind == HOST_SESSION_OK) st.kind = HOST_SESSION_INPUT;
  }
  *report = r;
  return finish(s, st);
}

// The window-host operations that take nothing but the host.
HostSessionStatus forward_window(HostSession* s, uint32_t (*op)(WindowHost*), bool check_failed) {
  uint32_t g = gate(s, check_failed);
  if (g != 0) return status_of(g);
  if (!s->window_host) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  return finish(s, from_window(op(s->window_host)));
}

// The int-coded gate: null session 22, off thread 1, lock busy 11.
int gate_code(HostSession* s) {
  if (!s) return ZARN_EINVAL;
  if (!on_owner(s)) return ZARN_EPERM;
  if (platform_mutex_trylock(&s->mutex) != 0) return ZARN_EAGAIN;
  return 0;
}

// Stricter than gate_code: a failed session gives EINVAL, a sealed one ECANCELED and a missing
// window host ENODEV. Those refusals happen under the lock and so leave through finish_code; on 0
// the lock stays held.
int gate_render(HostSession* s) {
  if (!s || !on_owner(s)) return ZARN_EINVAL;
  if (platform_mutex_trylock(&s->mutex) != 0) return ZARN_EAGAIN;
  if (failed(s)) return finish_code(s, ZARN_EINVAL);
  if (s->sealed) return finish_code(s, ZARN_ECANCELED);
  if (!s->window_host) return finish_code(s, ZARN_ENODEV);
  return 0;
}

RequestResult request_result(uint32_t code) {
  RequestResult r;
  memset(&r, 0, sizeof r);
  r.code = code;
  return r;
}

// A code from the request channel wins and brings its error and flag along. Without one, a state
// error becomes 3, the same code host_session_open_producer gives when the window is not current,
// and any other failure becomes 1.
RequestResult from_producer_call(const ExecutorResult& er) {
  if (er.code == EXECUTOR_OK) return request_result(REQUEST_OK);
  if (er.channel_code != 0) {
    RequestResult r = request_result(er.channel_code);
    r.error = er.channel_error;
    r.flag = er.channel_flag;
    return r;
  }
  return request_result(er.code == EXECUTOR_STATE ? 3u : 1u);
}

// Stores the status in the failure record before unlocking, so it can be read later. The session
// stays allocated and destroy can be called again.
HostSessionStatus teardown(HostSession* s, const HostSessionStatus& st) {
  s->failure.teardown = st;
  return finish(s, st);
}

}  // namespace

// The slot must hold null on entry. Failures up to the mutex set-up leave it null. From then on
// the session is in the slot even when the returned status is a failure, and the caller has to
// destroy it.
HostSessionStatus host_session_create(HostSession** slot, const HostSessionConfig* config) {
  if (!slot || !config || *slot || config->version != HOST_SESSION_VERSION || config->seal_mode < 1 ||
      config->seal_mode > 2) {
    return status_of(HOST_SESSION_BAD_ARGUMENT);
  }
  if (!host_thread_is_current()) return status_of(HOST_SESSION_WRONG_THREAD);
  HostSession* s = (HostSession*)calloc(1, sizeof *s);
  if (!s) return status_of(HOST_SESSION_NO_MEMORY);
  s->serial = session_take_serial(&g_session_serials);
  // Both failures are reported as lack of memory, before the slot is written, so the allocation
  // can simply be freed.
  if (s->serial == 0 || platform_mutex_init(&s->mutex) != 0) {
    free(s);
    return status_of(HOST_SESSION_NO_MEMORY);
  }
  s->owner = platform_thread_identity();
  s->failure.serial = s->serial;
  s->seal_mode = config->seal_mode;
  // The two are linked before any part is built, so that destroy, which compares this address with
  // its argument, also accepts a half-built session.
  store(&s->slot, slot);
  store(slot, s);
  platform_mutex_lock(&s->mutex);

  ExecutorStatus es;
  executor_create(&es, &s->executor, &config->executor);
  HostSessionStatus st = from_executor(es);
  if (st.kind != HOST_SESSION_OK) {
    // seal_owed stays 0 from calloc, so destroy will not try to seal after a failed executor
    // creation.
    s->sealed = 1;
    store(&s->failure.failed, 1u);
    s->failure.creation = st;
    return finish(s, st);
  }

  uint32_t wc = window_host_create(&s->window_host, &config->window, nullptr);
  if (wc != WINDOW_HOST_OK) {
    st = status_of(wc == WINDOW_HOST_BUSY ? HOST_SESSION_BUSY : HOST_SESSION_WINDOW);
    st.window_code = wc;
    if (s->window_host) window_host_status(s->window_host, &s->snapshot);
    s->sealed = 1;
    store(&s->failure.failed, 1u);
    s->failure.creation = st;
    // The debt is noted before the attempt and cleared only when the abort seal succeeds.
    // Otherwise destroy repeats it before taking the executor down.
    s->seal_owed = 1;
    ExecutorStatus seal;
    executor_seal(&seal, s->executor, REQUEST_SEAL_ABORT);
    if (seal.code != EXECUTOR_OK) {
      HostSessionStatus t = from_executor(seal);
      t.executor = seal;
      s->failure.teardown = t;
    } else {
      s->seal_owed = 0;
    }
    return finish(s, st);
  }

  RenderDevice* device = window_host_device(s->window_host);
  // The device travels as a 64-bit integer, and only a result of 1 counts as attached.
  if (device && executor_attach_device(s->executor, (uint64_t)(uintptr_t)device) == 1) {
    s->failure.target_attached = 1;
    // From here on producers can open and commands other than releases are accepted.
    store(&s->window_current, 1u);
    return finish(s, st);
  }
  s->sealed = 1;
  // No seal is tried on this path; the debt leaves it to destroy.
  s->seal_owed = 1;
  store(&s->failure.failed, 1u);
  st = status_of(HOST_SESSION_UNAVAILABLE);
  s->failure.creation = st;
  return finish(s, st);
}

// Can be called repeatedly. Parts already taken down are skipped, so a call after a failed
// teardown continues with what is left.
HostSessionStatus host_session_destroy(HostSession** slot) {
  if (!slot || !*slot) return status_of(HOST_SESSION_BAD_ARGUMENT);
  HostSession* s = *slot;
  if (!on_owner(s)) return status_of(HOST_SESSION_WRONG_THREAD);
  if (platform_mutex_trylock(&s->mutex) != 0) return status_of(HOST_SESSION_BUSY);
  // The address must be the one given at creation; passing a copy of the session pointer is
  // refused.
  if (load(&s->slot) != slot) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  if (s->input) return finish(s, status_of(HOST_SESSION_BUSY));
  // Only a healthy session has to meet these conditions. Outstanding work answers busy before the
  // seal is looked at, so an unsealed session with a frame in use gets busy, and gets unavailable
  // once that frame is gone.
  if (!failed(s)) {
    HostSessionInfo info;
    HostSessionStatus st = info_locked(s, &info);
    if (st.kind != HOST_SESSION_OK) return finish(s, st);
    if (outstanding(info)) return finish(s, status_of(HOST_SESSION_BUSY));
    if (!s->sealed) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
    store(&s->window_current, 0u);
    s->failure.target_attached = 0;
    // Marking the session failed commits to the teardown: if a step below fails, the next call
    // skips the checks above and goes on from there.
    store(&s->failure.failed, 1u);
  }
  if (s->executor) {
    ExecutorStatus es;
    if (s->seal_owed) {
      ExecutorState state;
      executor_state(&es, s->executor, &state);
      // An executor that is already closing is not sealed a second time.
      if (es.code == EXECUTOR_OK && !state.closing) executor_seal(&es, s->executor, REQUEST_SEAL_ABORT);
      if (es.code != EXECUTOR_OK) {
        HostSessionStatus t = from_executor(es);
        t.executor = es;
        return teardown(s, t);
      }
      s->seal_owed = 0;
    }
    // The executor goes before the window host because the device attached to it comes from that
    // host.
    executor_destroy(&es, &s->executor);
    if (es.code != EXECUTOR_OK) {
      HostSessionStatus t = from_executor(es);
      t.executor = es;
      return teardown(s, t);
    }
    // Stored atomically because the producer calls read this pointer without the lock.
    store(&s->executor, (RequestExecutor*)nullptr);
  }
  if (s->window_host) {
    uint32_t wc = window_host_close(&s->window_host);
    if (wc != WINDOW_HOST_OK) {
      HostSessionStatus t = from_window(wc);
      // If the host is still there after the failed close, its status is saved and the next
      // destroy tries the close again.
      if (s->window_host) window_host_status(s->window_host, &s->snapshot);
      s->failure.teardown = t;
      platform_mutex_unlock(&s->mutex);
      return t;
    }
  }
  platform_mutex_unlock(&s->mutex);
  platform_mutex_destroy(&s->mutex);
  free(s);
  // Uses the argument, since s->slot went with the session.
  store(slot, (HostSession*)nullptr);
  return status_of(HOST_SESSION_OK);
}

// Hands the handling of a close to the caller: pump then no longer seals on one and merely drains
// later events. That is why a session that is sealed or has already received a close is refused.
// Nothing clears engaged again.
HostSessionStatus host_session_engage(HostSession* s) {
  uint32_t g = gate(s, true);
  if (g != 0) return status_of(g);
  if (s->sealed || s->engaged || !s->window_host) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  WindowHostInfo info;
  uint32_t c = window_host_info(s->window_host, &info);
  if (c != WINDOW_HOST_OK) return finish(s, from_window(c));
  if (info.binding.close_received) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  c = window_host_engage(s->window_host);
  if (c != WINDOW_HOST_OK) return finish(s, from_window(c));
  s->engaged = 1;
  return finish(s, status_of(HOST_SESSION_OK));
}

HostSessionStatus host_session_pump(HostSession* s, HostSessionPumpReport* report) { return pump(s, report, false); }

// Input and executor are still serviced, and a close already received still seals a session that
// is not engaged; only window events wait.
HostSessionStatus host_session_pump_quiet(HostSession* s, HostSessionPumpReport* report) {
  return pump(s, report, true);
}

HostSessionStatus host_session_seal(HostSession* s, uint32_t mode) {
  uint32_t g = gate(s, true);
  if (g != 0) return status_of(g);
  if (mode < 1 || mode > 2) return finish(s, status_of(HOST_SESSION_BAD_ARGUMENT));
  // Input has to be stopped first. The seal that pump makes on a close does not ask for this.
  if (s->input) return finish(s, status_of(HOST_SESSION_BUSY));
  if (!s->executor) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  ExecutorStatus es;
  seal_locked(s, mode, &es);
  return finish(s, from_executor(es));
}

HostSessionStatus host_session_info(HostSession* s, HostSessionInfo* out) {
  uint32_t g = gate(s, true);
  if (g != 0) return status_of(g);
  if (bad_out(s, out, sizeof *out)) return finish(s, status_of(HOST_SESSION_BAD_ARGUMENT));
  return finish(s, info_locked(s, out));
}

HostSessionStatus host_session_window_status(HostSession* s, WindowHostStatus* out) {
  uint32_t g = gate(s, false);
  if (g != 0) return status_of(g);
  if (bad_out(s, out, sizeof *out)) return finish(s, status_of(HOST_SESSION_BAD_ARGUMENT));
  // A failed session may have lost its window host, so it answers from the snapshot last saved.
  if (failed(s)) {
    *out = s->snapshot;
    return finish(s, status_of(HOST_SESSION_OK));
  }
  if (!s->window_host) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  return finish(s, from_window(window_host_status(s->window_host, out)));
}

// Open to failed sessions, where the creation and teardown statuses it holds matter most.
HostSessionStatus host_session_failure_record(HostSession* s, HostSessionFailureRecord* out) {
  uint32_t g = gate(s, false);
  if (g != 0) return status_of(g);
  if (bad_out(s, out, sizeof *out)) return finish(s, status_of(HOST_SESSION_BAD_ARGUMENT));
  *out = s->failure;
  return finish(s, status_of(HOST_SESSION_OK));
}

HostSessionStatus host_session_start_input(HostSession* s, const InputServiceConfig* config, const InputWake* wake) {
  uint32_t g = gate(s, true);
  if (g != 0) return status_of(g);
  if (!config || !wake || !wake->fn) return finish(s, status_of(HOST_SESSION_BAD_ARGUMENT));
  if (s->input || s->sealed || !s->window_host) return finish(s, status_of(HOST_SESSION_BUSY));
  WindowHostInfo info;
  uint32_t c = window_host_info(s->window_host, &info);
  if (c != WINDOW_HOST_OK) return finish(s, from_window(c));
  SDL_Window* w = info.presenter.window_id ? SDL_GetWindowFromID(info.presenter.window_id) : nullptr;
  // Null when the presenter has no window yet or SDL does not know the id.
  if (!w) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  // The window and wake of the caller's config are replaced in a copy, so values set there have no
  // effect.
  InputServiceConfig ic = *config;
  ic.window = w;
  ic.wake = *wake;
  InputServiceResult res;
  memset(&res, 0, sizeof res);
  if (!input_service_create(&s->input, &ic, &res)) {
    HostSessionStatus st = status_of(HOST_SESSION_INPUT);
    st.input = res;
    return finish(s, st);
  }
  return finish(s, status_of(HOST_SESSION_OK));
}

HostSessionStatus host_session_stop_input(HostSession* s) {
  // A failed session is let through because destroy answers busy for as long as input exists.
  uint32_t g = gate(s, false);
  if (g != 0) return status_of(g);
  if (!s->input) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  InputServiceResult res;
  memset(&res, 0, sizeof res);
  if (!input_service_destroy(&s->input, &res)) {
    HostSessionStatus st = status_of(HOST_SESSION_INPUT);
    st.input = res;
    return finish(s, st);
  }
  return finish(s, status_of(HOST_SESSION_OK));
}

// Services input alone, without the executor or window events, and also on a failed session.
// Having no input service counts as success.
HostSessionStatus host_session_pump_input(HostSession* s) {
  uint32_t g = gate(s, false);
  if (g != 0) return status_of(g);
  if (!s->input) return finish(s, status_of(HOST_SESSION_OK));
  int synced = sync_input(s);
  InputServiceResult res;
  memset(&res, 0, sizeof res);
  bool pumped = input_service_pump(s->input, &res) != 0;
  if (synced && pumped) return finish(s, status_of(HOST_SESSION_OK));
  if (!synced && res.system_error == 0) res.system_error = ZARN_EINVAL;
  HostSessionStatus st = status_of(HOST_SESSION_INPUT);
  st.input = res;
  return finish(s, st);
}

HostSessionStatus host_session_pad(HostSession* s, uint32_t port, PadState** out) {
  // Cleared ahead of the checks, so a refused call leaves null behind.
  if (out) *out = nullptr;
  uint32_t g = gate(s, true);
  if (g != 0) return status_of(g);
  if (port > 3 || bad_out(s, out, sizeof *out) || !s->input) return finish(s, status_of(HOST_SESSION_BAD_ARGUMENT));
  *out = input_service_pad(s->input, port);
  return finish(s, status_of(*out ? HOST_SESSION_OK : HOST_SESSION_UNAVAILABLE));
}

HostSessionStatus host_session_present_target(HostSession* s, const RequestTicket* key, PresentCompletion* token) {
  uint32_t g = gate(s, true);
  if (g != 0) return status_of(g);
  if (!s->executor || !s->window_host) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  if (bad_out(s, token, sizeof *token)) return finish(s, status_of(HOST_SESSION_BAD_ARGUMENT));
  return finish(s, from_window(window_host_present_target(s->window_host, s->executor, key, token)));
}

HostSessionStatus host_session_release_target(HostSession* s, const RequestTicket* key) {
  uint32_t g = gate(s, true);
  if (g != 0) return status_of(g);
  if (!s->executor) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  ExecutorStatus es;
  executor_release_target(&es, s->executor, key);
  return finish(s, from_executor(es));
}

HostSessionStatus host_session_continue_present(HostSession* s) {
  return forward_window(s, window_host_continue_present, true);
}

HostSessionStatus host_session_retire_present(HostSession* s) {
  return forward_window(s, window_host_retire_present, true);
}

HostSessionStatus host_session_cancel_present(HostSession* s, PresentCompletion* token) {
  uint32_t g = gate(s, true);
  if (g != 0) return status_of(g);
  if (!s->window_host) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  if (bad_out(s, token, sizeof *token)) return finish(s, status_of(HOST_SESSION_BAD_ARGUMENT));
  return finish(s, from_window(window_host_cancel_present(s->window_host, token)));
}

HostSessionStatus host_session_drain_window_events(HostSession* s) {
  return forward_window(s, window_host_drain_events, true);
}

// A live session takes the normal path. One that is sealed, failed or without a current window can
// only finish a ramp, and gets unavailable when finish_flag is 0.
HostSessionStatus host_session_gamma_ramp(HostSession* s, const uint8_t* ramp, uint32_t finish_flag, uint32_t* out) {
  uint32_t g = gate(s, false);
  if (g != 0) return status_of(g);
  if (!s->window_host) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  if (live(s)) return finish(s, from_window(window_host_gamma_ramp(s->window_host, ramp, finish_flag, out)));
  if (finish_flag) return finish(s, from_window(window_host_gamma_ramp_finish(s->window_host, ramp, out)));
  return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
}

HostSessionStatus host_session_switch_target(HostSession* s, const TargetDescription* description, uint32_t step,
                                             ExecutorSwapReport* out) {
  uint32_t g = gate(s, true);
  if (g != 0) return status_of(g);
  // A sealed session cannot switch, though host_session_release_target_switch still works on it.
  if (s->sealed || !s->window_host || !s->executor) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  ExecutorStatus es;
  executor_switch_target(&es, s->executor, description, step, out);
  return finish(s, from_executor(es));
}

HostSessionStatus host_session_represent(HostSession* s) { return forward_window(s, window_host_represent, true); }

HostSessionStatus host_session_represent_presented(HostSession* s) {
  return forward_window(s, window_host_represent_presented, true);
}

HostSessionStatus host_session_release_render_resources(HostSession* s) {
  return forward_window(s, window_host_release_render_resources, false);
}

HostSessionStatus host_session_frame_shown(HostSession* s, uint32_t* out) {
  uint32_t g = gate(s, false);
  if (g != 0) return status_of(g);
  if (!s->window_host) return finish(s, status_of(HOST_SESSION_UNAVAILABLE));
  if (bad_out(s, out, sizeof *out)) return finish(s, status_of(HOST_SESSION_BAD_ARGUMENT));
  return finish(s, from_window(window_host_frame_shown(s->window_host, out)));
}

bool host_session_has_input(const HostSession* s) { return s && s->input != nullptr; }

// Gives 1 for no command, 10 for no session or a busy lock, 11 off the owner's thread and 12
// without a current window or an executor; otherwise the executor's own result. It unlocks
// directly, so the snapshot is not refreshed.
int host_session_execute(HostSession* s, RenderCommand* command) {
  if (!command) return 1;
  if (!s) return 10;
  if (!on_owner(s)) return 11;
  if (platform_mutex_trylock(&s->mutex) != 0) return 10;
  // The kind selects a bit of the release mask, so kind 5 tests bit 5. The limit of 27 is checked
  // before the shift, which keeps a large kind from shifting past the width of the word.
  uint32_t kind = command->kind;
  // Releases run even after the window was lost, so that nothing stays behind.
  bool release = kind <= 27 && ((HOST_SESSION_RELEASE_KINDS >> kind) & 1u);
  // Kinds 2 and 7 count as releases only when their slot already holds something; with an empty
  // slot they need a current window.
  if (kind == 2 && command->texture_slot && *command->texture_slot) release = true;
  if (kind == 7 && command->view_slot && *command->view_slot) release = true;
  int rc;
  if (!release && !(bound(s) && load(&s->window_current))) {
    rc = 12;
  } else if (!s->executor) {
    rc = 12;
  } else {
    rc = executor_execute(s->executor, command);
  }
  platform_mutex_unlock(&s->mutex);
  return rc;
}

// Works on sealed and failed sessions, and having no executor means there is nothing to release.
// Off the owner's thread it gives EINVAL, where gate_code gives EPERM.
int host_session_release_target_switch(HostSession* s) {
  if (!s || !on_owner(s)) return ZARN_EINVAL;
  if (platform_mutex_trylock(&s->mutex) != 0) return ZARN_EAGAIN;
  int rc = 0;
  if (s->executor) {
    ExecutorStatus es;
    executor_release_target_switch(&es, s->executor);
    rc = es.code == EXECUTOR_OK ? 0 : es.code == EXECUTOR_BUSY ? ZARN_EAGAIN : ZARN_EIO;
  }
  platform_mutex_unlock(&s->mutex);
  return rc;
}

int host_session_video_state(HostSession* s, VideoStateReport* out) {
  int g = gate_code(s);
  if (g != 0) return g;
  if (failed(s) || bad_out(s, out, sizeof *out) || !bound(s) || !s->window_host) return finish_code(s, ZARN_EINVAL);
  int rc = window_host_video_state(s->window_host, out);
  // The seal is reported through reserved0, and only when the query itself succeeded.
  if (rc == 0 && s->sealed) out->reserved0 = 1;
  return finish_code(s, rc);
}

int host_session_apply_video(HostSession* s, const VideoPreferences* prefs, uint32_t* out) {
  int g = gate_code(s);
  if (g != 0) return g;
  if (failed(s) || !prefs || bad_out(s, out, sizeof *out) || !bound(s) || !s->window_host) {
    return finish_code(s, ZARN_EINVAL);
  }
  *out = 0;
  if (!s->sealed && load(&s->window_current)) return finish_code(s, window_host_apply_video(s->window_host, prefs, out));
  // Refreshed first because the result depends on the latch: a latched presenter failure gives
  // ENODEV, while a session that is merely sealed or has lost its current window gives ECANCELED.
  refresh(s);
  platform_mutex_unlock(&s->mutex);
  return latched(s->snapshot) ? ZARN_ENODEV : ZARN_ECANCELED;
}

int host_session_list_displays(HostSession* s, DisplayList* list) {
  int g = gate_code(s);
  if (g != 0) return g;
  if (failed(s) || bad_out(s, list, sizeof *list) || !bound(s) || !s->window_host) return finish_code(s, ZARN_EINVAL);
  return finish_code(s, window_host_list_displays(s->window_host, list));
}

int host_session_close_requested(HostSession* s, uint32_t* out) {
  int g = gate_code(s);
  if (g != 0) return g;
  if (failed(s) || bad_out(s, out, sizeof *out) || !bound(s) || !s->window_host) return finish_code(s, ZARN_EINVAL);
  uint32_t c = window_host_close_requested(s->window_host, out);
  int rc;
  switch (c) {
    case WINDOW_HOST_OK:
      rc = 0;
      break;
    case WINDOW_HOST_BAD_ARGUMENT:
      rc = ZARN_EINVAL;
      break;
    case WINDOW_HOST_WRONG_THREAD:
      rc = ZARN_EPERM;
      break;
    case WINDOW_HOST_BUSY:
      rc = ZARN_EAGAIN;
      break;
    case WINDOW_HOST_NO_MEMORY:
      rc = ZARN_ENOMEM;
      break;
    case WINDOW_HOST_CLOSED:
      rc = ZARN_ECANCELED;
      break;
    default: {
      // Indexed by presenter code minus one: code 3 reads entry 2 and gives ERANGE. The range test
      // below keeps the index within the eight entries.
      static const int kPresenter[8] = {ZARN_EINVAL, ZARN_EIO, ZARN_ERANGE, ZARN_ENOMEM,
                                        ZARN_EIO,    ZARN_EAGAIN, ZARN_EIO, ZARN_ECANCELED};
      WindowHostStatus st;
      if (window_host_status(s->window_host, &st) != WINDOW_HOST_OK) {
        rc = ZARN_EIO;
      } else if (st.kind == WINDOW_HOST_PRESENTER && st.presenter_code == PRESENTER_REVERTED) {
        rc = 0;
      } else if (latched(st)) {
        rc = ZARN_ENODEV;
      } else if (st.presenter_code >= 1 && st.presenter_code <= 8) {
        rc = kPresenter[st.presenter_code - 1];
      } else {
        rc = ZARN_EIO;
      }
    }
  }
  return finish_code(s, rc);
}

int host_session_restore_render_resources(HostSession* s) {
  int g = gate_render(s);
  if (g != 0) return g;
  return finish_code(s, window_host_restore_render_resources(s->window_host));
}

int host_session_set_output_size(HostSession* s, uint32_t width, uint32_t height, uint32_t scale, uint32_t kind) {
  int g = gate_render(s);
  if (g != 0) return g;
  return finish_code(s, window_host_set_output_size(s->window_host, width, height, scale, kind));
}

// Called without the lock or a thread check, so it relies on the atomic words alone. A failed,
// unbound or windowless session gives 3; a null session or a missing executor gives 1.
RequestResult host_session_open_producer(HostSession* s, RequestProducer** producer) {
  if (!s) return request_result(1);
  if (failed(s) || !bound(s) || !load(&s->window_current)) {
    fprintf(stderr,
            "ZARN_NATIVE_CURRENT_FIRST_REFUSAL stage=producer_open predicate=window_current actual=0 required=1\n");
    return request_result(3);
  }
  RequestExecutor* ex = load(&s->executor);
  if (!ex) return request_result(1);
  ExecutorResult er;
  executor_open_producer(&er, ex, producer);
  return from_producer_call(er);
}

// Unlike opening a producer, this does not ask for a current window, so items can still be handed
// back after a seal or a lost window. Items still out would otherwise keep destroy busy.
RequestResult host_session_release_producer_item(HostSession* s, RequestItem* item) {
  if (!s) return request_result(1);
  if (failed(s)) return request_result(3);
  RequestExecutor* ex = load(&s->executor);
  if (!ex) return request_result(1);
  ExecutorResult er;
  executor_release_producer_item(&er, ex, item);
  return from_producer_call(er);
}
