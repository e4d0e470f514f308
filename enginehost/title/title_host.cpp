/*
 * Runs a title host from the host thread: a pump pass answers the request that another thread has
 * placed in the single request area, drives the session through its operation table and publishes
 * a frame to be presented. Host-thread entry points check holder and thread first. Fields shared
 * with other threads are guarded by the mutex, which is released during session calls, and the
 * condition variable announces answers and changes. A published present is ended by confirm,
 * complete or finish. Shutdown starts with title_host_close, after which pumping goes on until
 * title_host_destroy stops answering not now.
 */
#include "enginehost/title/title_host.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "enginehost/title/title_internal.h"
#include "enginehost/title/title_producer.h"
#include "host/common/status.h"
#include "host/platform/clock.h"
#include "host/platform/thread.h"
#include "host/runtime/host_thread.h"

namespace {

std::atomic<uint64_t> g_generation{1};

const TitleSessionOps* ops(const TitleHost* t) { return t->config.session_ops; }

int valid_wait(uint32_t ms) { return ms <= TITLE_WAIT_MAX_MS || ms == TITLE_WAIT_FOREVER; }

// Hands out the current value and stores the next one, so a counter at 1 gives 1 and becomes 2. A
// failed exchange reloads v, which is why the limits are tested inside the loop. At 0 or
// TITLE_COUNTER_FULL the counter is spent and stays so.
int draw_generation(uint64_t* out) {
  uint64_t v = g_generation.load();
  for (;;) {
    if (v == 0 || v == TITLE_COUNTER_FULL) return ZARN_EOVERFLOW;
    if (g_generation.compare_exchange_weak(v, v + 1)) break;
  }
  *out = v;
  return 0;
}

// The calling thread and holder slot must be the title host's.
TitleStatus check(const TitleHost* t) {
  // The holder must still point back at this host, so a host that is not the one in its holder is
  // refused before its owner is compared.
  if (!t || !t->holder || *t->holder != t) return title_status(TITLE_WRONG_THREAD);
  if (platform_thread_identity() != t->owner) return title_status(TITLE_WRONG_THREAD);
  return title_status(TITLE_OK);
}

// A session result as a status: an executor time-out is a time-out, busy is not now,
// anything else a session failure (latched).
TitleStatus from_session(TitleHost* t, const TitleSessionResult& r) {
  if (r.kind == TITLE_SESSION_OK) return title_status(TITLE_OK);
  uint32_t code = TITLE_SESSION;
  // An executor result with code 9 becomes TITLE_TIMED_OUT and carries the queue fields; an
  // executor result with another code stays TITLE_SESSION and marks the host failed below.
  if (r.kind == TITLE_SESSION_EXECUTOR && r.executor_code == 9) code = TITLE_TIMED_OUT;
  if (r.kind == TITLE_SESSION_BUSY) code = TITLE_NOT_NOW;
  TitleStatus s = title_status(code);
  if (code == TITLE_TIMED_OUT) {
    s.queue_code = r.executor_code;
    s.queue_error = r.error;
    s.queue_flag = r.detail;
  }
  s.session.kind = r.kind;
  memcpy(s.session.input, r.input, sizeof s.session.input);
  // The window_status entry is optional in the operation table, so it is tested before the call.
  if (r.kind == TITLE_SESSION_WINDOW && ops(t)->window_status) ops(t)->window_status(ops(t)->context, t->session, &s.window);
  // Takes the mutex, so from_session must be called with it released. Busy and timed-out results
  // skip this and leave the host working.
  if (code == TITLE_SESSION && title_lock(t) == 0) {
    t->failed = 1;
    title_latch_locked(t, s);
    title_unlock(t);
  }
  return s;
}

// Marks the host failed and latches the error. title_latch locks the mutex, so callers must not
// hold it.
TitleStatus system_failure(TitleHost* t, int error) {
  TitleStatus s = title_status(TITLE_SYSTEM, error);
  t->failed = 1;
  return title_latch(t, s);
}

// A command that must run even while the host closes or has failed.
int command_must_run(const RenderCommand* c) {
  if (title_command_is_release(c->kind)) return 1;
  // Kinds 2 and 7 count only when their slot already holds something: kind 2 with an empty texture
  // slot can be cancelled, with a filled one it has to run.
  if (c->kind == 2 && c->texture_slot && *c->texture_slot) return 1;
  if (c->kind == 7 && c->view_slot && *c->view_slot) return 1;
  return 0;
}

// A bridge request always has to be answered by its serve function; of the gamma requests only the
// finish has to run.
int area_must_run(const TitleRequestArea& a) {
  if (a.bridge) return 1;
  if (a.command) return command_must_run(a.command);
  return a.gamma_kind == TITLE_GAMMA_FINISH;
}

// Under the mutex: answers the pending request with the stop.
void cancel_pending_locked(TitleHost* t) {
  TitleRequestArea& a = t->area;
  // Requests that must run are left pending here, and the pump still serves them after the close.
  if (!a.pending || a.done || area_must_run(a)) return;
  if (a.command) {
    // The command carries its own result beside the answer, so both have to show the failure. A
    // detail that is already set is kept, since it tells of the earlier error.
    a.command->result = ZARN_ENOMEM;
    if (a.command->args.failure_detail[0] == 0) a.command->args.failure_detail[0] = ZARN_ENOMEM;
  }
  a.answer = title_stopped();
  a.done = 1;
  title_wake_all(t);
}

TitleStatus pump_input(TitleHost* t) {
  if (!t->session) return title_status(TITLE_OK);
  return from_session(t, ops(t)->pump_input(ops(t)->context, t->session));
}

// The info is zeroed first, so callers that go on after a failure do not read old values.
TitleStatus take_info(TitleHost* t, TitleSessionInfo* info) {
  memset(info, 0, sizeof *info);
  if (!t->session) return title_status(TITLE_REFUSED);
  return from_session(t, ops(t)->info(ops(t)->context, t->session, info));
}

// Runs a bridge request and answers it.
TitleStatus serve_bridge(TitleHost* t, TitleBridgeRequest* bridge) {
  // The serve function runs with the mutex released, so it may take the lock itself.
  TitleStatus st = bridge->serve ? bridge->serve(t, bridge) : title_status(TITLE_BAD_ARGUMENT);
  int e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  TitleRequestArea& a = t->area;
  // The area is tested again after the unlocked stretch, so the answer goes only to the request
  // that was served.
  if (a.pending && !a.done && a.bridge == bridge) {
    t->answered = 1;
    a.answer = st;
    a.done = 1;
    title_wake_all(t);
  }
  title_unlock(t);
  return st;
}

// Serves the request area; *ran is set when a render command ran.
TitleStatus serve_request(TitleHost* t, uint32_t* ran, uint32_t* served_release) {
  *ran = 0;
  *served_release = 0;
  TitleStatus st = title_status(TITLE_OK);
  // Works in three steps: copy the request under the mutex, run it unlocked, then lock again to
  // post the answer. The command is used by pointer while unlocked, so it must stay alive until
  // done is set.
  int e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  uint32_t wake = t->wake;
  t->wake = 0;
  (void)wake;
  TitleRequestArea& a = t->area;
  // On a closing or failed host a request that need not run is answered here, and pending then
  // reads 0 below.
  if (a.pending && !a.done && (t->closing || t->failed)) cancel_pending_locked(t);
  uint32_t pending = a.pending && !a.done;
  uint32_t must_run = pending ? (uint32_t)area_must_run(a) : 0;
  RenderCommand* command = a.command;
  uint32_t gamma_kind = a.gamma_kind;
  TitleBridgeRequest* bridge = a.bridge;
  uint8_t ramp[TITLE_GAMMA_RAMP_BYTES];
  memcpy(ramp, a.ramp, sizeof ramp);
  title_unlock(t);
  if (!pending) return st;
  // Leaves before served_release is set, so a bridge request does not count as a release in the
  // pump.
  if (bridge) return serve_bridge(t, bridge);
  *served_release = must_run;

  TitleSessionInfo info;
  TitleStatus is = take_info(t, &info);
  if (is.code == TITLE_NOT_NOW && !must_run) return title_status(TITLE_OK);  // deferred to a later pass
  // A command that must run goes ahead even when the info could not be read; for other requests
  // that failure becomes the answer.
  if (is.code != TITLE_OK && !must_run) st = is;

  uint64_t w0 = 0, c0 = 0, w1 = 0, c1 = 0;
  uint32_t gamma_out = 0;
  int32_t code = 0;
  if (command && (st.code == TITLE_OK || must_run)) {
    title_time_sample(&w0, &c0);
    code = ops(t)->execute(ops(t)->context, t->session, command);
    title_time_sample(&w1, &c1);
    command->result = code;
    if (command->args.failure_detail[0] == 0) command->args.failure_detail[0] = code;
    // Codes 10 and 13 are passed on as not now and timed out without being latched; another
    // nonzero code is recorded as a system failure.
    if (code == 10) st = title_status(TITLE_NOT_NOW, code);
    else if (code == 13) st = title_status(TITLE_TIMED_OUT, code);
    else if (code != 0) st = title_latch(t, title_status(TITLE_SYSTEM, code));
    *ran = 1;
  } else if (!command && gamma_kind != TITLE_GAMMA_NONE && st.code == TITLE_OK) {
    st = from_session(t, ops(t)->gamma_ramp(ops(t)->context, t->session, ramp, gamma_kind == TITLE_GAMMA_FINISH,
                                            &gamma_out));
  }

  e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  // A gamma request that met a busy session stays pending for a later pass. A command is answered
  // even with not now, because its result has already been written into the command.
  if (a.pending && !a.done && !(!command && st.code == TITLE_NOT_NOW)) {
    t->answered = 1;
    a.answer = st;
    a.start_wall = w0;
    a.start_cpu = c0;
    a.end_wall = w1;
    a.end_cpu = c1;
    // The samples stay 0 while tracing is off, so the timing is then marked invalid.
    a.timing_valid = command && w0 != 0;
    a.command_code = code;
    a.info = info;
    a.gamma_out = gamma_out;
    a.done = 1;
    title_wake_all(t);
  }
  title_unlock(t);
  return st;
}

// The present request, under the mutex.
TitleStatus present_check_locked(TitleHost* t, const TitleTicket* ticket) {
  if (!ticket) return title_status(TITLE_BAD_ARGUMENT);
  const TitlePresentRequest& p = t->present;
  // A present can be ended once: after confirmed or completed is set, the same ticket is refused,
  // as is a ticket from another frame.
  if (!p.pending || p.confirmed || p.completed || memcmp(&p.ticket, ticket, sizeof p.ticket) != 0)
    return title_status(TITLE_REFUSED);
  return title_status(TITLE_OK);
}

TitleStatus present_check(TitleHost* t, const TitleTicket* ticket) {
  int e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  TitleStatus s = present_check_locked(t, ticket);
  title_unlock(t);
  return s;
}

// Shows the pending frame and marks it confirmed. It may take several calls: a present that is
// still in flight is continued by the next one. The token lives in the host and not on the stack,
// so it survives between those calls.
TitleStatus confirm(TitleHost* t, const TitleSessionInfo& info) {
  const TitleSessionOps* o = ops(t);
  RequestTicket ticket = t->present.ticket;  // host-thread field
  TitlePresentToken& token = t->token_area;
  TitleStatus s = title_status(TITLE_OK);
  if (info.present_in_flight) {
    s = from_session(t, o->continue_present(o->context, t->session));
  } else {
    // The frame still held from the last present is given back before the newer one is
    // shown; the presenter takes one new present only once it holds none.
    if (info.frame_held) s = from_session(t, o->retire_present(o->context, t->session));
    if (s.code != TITLE_OK) return s;
    memset(&token, 0, sizeof token);
    s = from_session(t, o->present_target(o->context, t->session, &ticket, &token));
  }
  if (s.code != TITLE_OK) return s;
  // Confirming needs proof that the token belongs to this very ticket; otherwise the present stays
  // pending.
  if (!(token.active && token.kind == TITLE_PRESENT_TARGET && title_ticket_equal(token.ticket, ticket)))
    return title_status(TITLE_REFUSED);
  int e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  // The token is saved before cancel_present receives the working copy by address.
  t->present.token = token;
  title_unlock(t);
  // The present is done; the presenter's own copy retires it.
  s = from_session(t, o->cancel_present(o->context, t->session, &token));
  if (s.code != TITLE_OK) return s;
  e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  // Set only after the session accepted the cancel, so a thread woken here does not find the
  // presenter still busy with this token.
  t->present.confirmed = 1;
  title_wake_all(t);
  title_unlock(t);
  return title_status(TITLE_OK);
}

// Ends a present without confirming it, and stores in completed which way it ended: 1 from
// title_host_present_complete, 2 from title_host_present_finish. What has to be given back depends
// on how far the frame got: retire it once the presenter has it, else release the target by its
// ticket.
TitleStatus settle(TitleHost* t, const TitleSessionInfo& info, uint32_t completed) {
  const TitleSessionOps* o = ops(t);
  RequestTicket ticket = t->present.ticket;
  TitleStatus s;
  if (info.frame_held) {
    // A held frame is retired here only if presenter_failure is 1 or 2. With 0 the call answers
    // not now and the present stays pending.
    if (info.presenter_failure != 1 && info.presenter_failure != 2) return title_status(TITLE_NOT_NOW);
    s = from_session(t, o->retire_present(o->context, t->session));
  } else if (info.present_in_flight) {
    s = from_session(t, o->retire_present(o->context, t->session));
  } else {
    s = from_session(t, o->release_target(o->context, t->session, &ticket));
  }
  if (s.code != TITLE_OK) return s;
  int e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  t->present.completed = completed;
  title_wake_all(t);
  title_unlock(t);
  return s;
}

// Gives back the frame the presenter still holds from a finished present, before the
// session pump meets the retire of its slot: the executor cannot retire a slot whose frame
// is still lent, nor release a target shown from. The presenter keeps what it needs to
// show the frame again.
TitleStatus retire_held(TitleHost* t) {
  TitleSessionInfo info;
  TitleStatus s = take_info(t, &info);
  // A present still in flight is left alone, as is a presenter that holds no frame.
  if (s.code != TITLE_OK || !info.frame_held || info.present_in_flight) return s;
  return from_session(t, ops(t)->retire_present(ops(t)->context, t->session));
}

// Clears each flag only when its part is really gone, so a repeated call resumes at the part that
// failed. The mutex goes last, which lets title_host_destroy still latch an earlier failure.
TitleStatus destroy_parts(TitleHost* t) {
  int e = 0;
  if (t->has_cond) {
    e = platform_cond_destroy(&t->cond);
    if (e == 0) t->has_cond = 0;
  }
  if (e == 0 && t->has_attr) {
    e = platform_condattr_destroy(&t->attr);
    if (e == 0) t->has_attr = 0;
  }
  if (e == 0 && t->has_mutex) {
    e = platform_mutex_destroy(&t->mutex);
    if (e == 0) t->has_mutex = 0;
  }
  return title_status(e == 0 ? TITLE_OK : TITLE_SYSTEM, e);
}

}  // namespace

// Through command_must_run this list decides which commands run on a closing or failed host. A
// kind missing from it can be cancelled there, so a new releasing command has to be added.
int title_command_is_release(uint32_t kind) {
  switch (kind) {
    case 1: case 3: case 5: case 9: case 10: case 12: case 13: case 18: case 20: case 22: case 23: case 26: case 27:
      return 1;
    default:
      return 0;
  }
}

// The next host created draws the value given here; 0 or TITLE_COUNTER_FULL makes
// title_host_create answer TITLE_EXHAUSTED.
uint64_t title_generation_exchange(uint64_t next) { return g_generation.exchange(next); }

// Early failures free the memory and leave *holder null. Later ones destroy the host through the
// holder, except when the session's create failed but left a session behind: then the host stays
// in *holder, marked failed, for the caller to destroy.
TitleStatus title_host_create(TitleHost** holder, const TitleHostConfig* config, uint32_t mode) {
  if (!holder || *holder || !config || config->version != TITLE_CONFIG_VERSION || !valid_wait(config->request_wait_ms) ||
      mode != 1)
    return title_status(TITLE_BAD_ARGUMENT);
  if (!host_thread_is_current()) return title_status(TITLE_WRONG_THREAD);
  TitleHost* t = (TitleHost*)calloc(1, sizeof(TitleHost));
  if (!t) return title_status(TITLE_SYSTEM, ZARN_ENOMEM);
  t->holder = holder;
  t->owner = platform_thread_identity();
  t->mode = mode;
  t->config = *config;
  if (!t->config.session_ops) t->config.session_ops = title_session_host_ops();
  // A frame limit of 75 with both switches at 1 gives a refresh rate of 75. With a limit of 0, or
  // either switch at another value, the default is used.
  t->refresh_rate =
      config->limit_switch == 1 && config->pacing_switch == 1 && config->frame_limit ? config->frame_limit : TITLE_DEFAULT_REFRESH;
  if (draw_generation(&t->generation) != 0) {
    free(t);
    return title_status(TITLE_EXHAUSTED, ZARN_EOVERFLOW);
  }
  t->frame_sequence = 1;
  int e = platform_mutex_init(&t->mutex);
  if (e != 0) {
    free(t);
    return title_status(TITLE_SYSTEM, e);
  }
  t->has_mutex = 1;
  *holder = t;
  e = platform_condattr_init(&t->attr);
  if (e == 0) {
    t->has_attr = 1;
    e = platform_cond_init(&t->cond, &t->attr);
    if (e == 0) t->has_cond = 1;
    // The attribute is needed just for creating the condition variable. It is destroyed whether or
    // not that worked, and a failure to destroy it fails the creation as well.
    int d = platform_condattr_destroy(&t->attr);
    if (d == 0) t->has_attr = 0;
    if (e == 0) e = d;
  }
  if (e != 0) {
    TitleStatus s = title_status(TITLE_SYSTEM, e);
    t->failed = 1;
    t->first_failure = s;
    TitleStatus d = title_host_destroy(holder);
    // The first error stays the result; an error from the cleanup is carried beside it in cleanup,
    // with ZARN_EIO standing in when it has no native code.
    if (d.code != TITLE_OK) s.cleanup = d.native ? d.native : ZARN_EIO;
    return s;
  }
  const TitleSessionOps* o = ops(t);
  TitleSessionResult r = o->create(o->context, &t->session, config->session_config);
  if (r.kind != TITLE_SESSION_OK) {
    TitleStatus s = from_session(t, r);
    // from_session does not mark the host failed for a busy or timed-out result, but a host
    // without a finished session cannot be used, so it is done here.
    t->failed = 1;
    if (!t->session) {
      TitleStatus d = title_host_destroy(holder);
      if (d.code != TITLE_OK) s.cleanup = d.native ? d.native : ZARN_EIO;
    }
    return s;
  }
  return title_status(TITLE_OK);
}

// Succeeds once for a host; a failed attempt leaves engaged at 0 and, if the host has not failed,
// can be repeated.
TitleStatus title_host_engage(TitleHost* t) {
  TitleStatus s = check(t);
  if (s.code) return s;
  if (!t->session || t->engaged || t->sealed || t->failed) return title_status(TITLE_REFUSED);
  s = from_session(t, ops(t)->engage(ops(t)->context, t->session));
  if (s.code == TITLE_OK) t->engaged = 1;
  return s;
}

// Take the count before looking for work and hand it to title_host_wait_change: a change that
// comes in between makes that wait return at once.
TitleStatus title_host_change_count(TitleHost* t, uint64_t* out) {
  if (out) *out = 0;
  TitleStatus s = check(t);
  if (s.code) return s;
  if (!out) return title_status(TITLE_BAD_ARGUMENT);
  if (t->failed || !t->has_cond) return title_status(TITLE_REFUSED);
  int e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  *out = t->change_count;
  title_unlock(t);
  return s;
}

TitleStatus title_host_wait_change(TitleHost* t, uint64_t last) {
  TitleStatus s = check(t);
  if (s.code) return s;
  if (!t->has_cond) return title_status(TITLE_REFUSED);
  uint64_t now = 0;
  int e = platform_perf_counter_ns(&now);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  // The wait lasts at most about 1,000,000 ns, which is 1 ms, so the host thread gets back to its
  // pump even when nothing changes.
  uint64_t deadline = now + 1000000u;
  e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  int rc = 0;
  // With last at 5 and the count at 6 the wait is skipped. A count that has reached
  // TITLE_COUNTER_FULL can no longer show a change, so then it waits in any case and relies on the
  // wake.
  if (last == TITLE_COUNTER_FULL || last == t->change_count) {
    rc = platform_cond_wait_until_ns(&t->cond, &t->mutex, deadline);
    // A time-out is dropped if the count moved meanwhile. A plain wake counts as success even with
    // an unchanged count, so the caller has to look for work itself.
    if (rc == 0 || (rc == ZARN_ETIMEDOUT && t->change_count != last && last != TITLE_COUNTER_FULL)) rc = 0;
  }
  title_unlock(t);
  if (rc == ZARN_ETIMEDOUT) return title_status(TITLE_TIMED_OUT);
  if (rc != 0) return title_status(TITLE_SYSTEM, rc);
  return s;
}

// Has no owner check and can be called from other threads. The wake flag is for the pump, the
// raised count for title_host_wait_change.
void title_host_wake(TitleHost* t) {
  if (!t || title_lock(t) != 0) return;
  t->wake = 1;
  title_raise_change_locked(t);
  title_wake_all(t);
  title_unlock(t);
}

// Places a request from another thread and blocks until the host's pump has answered it. The area
// holds one request at a time, so a second caller gets TITLE_NOT_NOW and has to try again.
TitleStatus title_host_bridge_request(TitleHost* t, TitleBridgeRequest* request) {
  if (!t || !t->holder || *t->holder != t || !t->has_mutex || !t->has_cond || !request || !request->serve) {
    return title_status(TITLE_BAD_ARGUMENT);
  }
  // The pump that serves it runs on the host thread: asking from there would never end.
  if (host_thread_is_current() || platform_thread_identity() == t->owner) return title_status(TITLE_WRONG_THREAD);
  int e = title_lock(t);
  if (e != 0) return title_status(TITLE_SYSTEM, e);
  TitleRequestArea& a = t->area;
  // Kind 1 is also turned away once the host is sealed or has failed; other kinds are still taken.
  if (a.pending || !t->session || (request->kind == 1 && (t->sealed || t->failed))) {
    title_unlock(t);
    return title_status(TITLE_NOT_NOW);
  }
  memset(&a, 0, sizeof a);
  a.pending = 1;
  a.bridge = request;
  title_raise_change_locked(t);
  title_wake_all(t);
  // Does not return before the answer is there, even if waiting fails, so the request stays valid
  // while the pump uses it.
  int first_error = title_wait_area_done_locked(t);
  TitleStatus answer = a.answer;
  // Emptying the area makes room for the next request, so the answer is copied out first.
  memset(&a, 0, sizeof a);
  title_unlock(t);
  return first_error != 0 ? title_status(TITLE_SYSTEM, first_error) : answer;
}

// One pass: let a stranded apply go, serve the request area, then either return early or pump the
// session and publish its frame. It must be called repeatedly, since requests and presents advance
// by passes. A not-now result asks for another pass and is not a failure.
TitleStatus title_host_pump(TitleHost* t, TitlePumpReport* report) {
  TitleStatus s = check(t);
  if (s.code) return s;
  if (!report) return title_status(TITLE_BAD_ARGUMENT);
  memset(report, 0, sizeof *report);
  if ((t->sealed || t->failed) && (t->apply_gate || t->apply_request)) {
    // An apply cannot go on without the session: the engine thread is let go.
    if (title_lock(t) == 0) {
      // The parked mark outlives the clearing, so it is still known whether the engine thread is
      // parked.
      uint32_t parked = t->apply.parked;
      t->apply_gate = 0;
      t->apply_request = 0;
      t->apply_error = 0;
      memset(&t->apply, 0, sizeof t->apply);
      t->apply.parked = parked;
      title_wake_all(t);
      title_unlock(t);
    }
  }
  // Tells title_host_represent whether the latest pass answered a request.
  t->answered = 0;
  if (t->session && !t->closing && !t->failed) {
    uint32_t shown = 0;
    s = from_session(t, ops(t)->frame_shown(ops(t)->context, t->session, &shown));
    if (s.code != TITLE_OK) return s;
    // While the session reports a nonzero value here, the pass handles input and ends; requests
    // wait for a later pass.
    if (shown) {
      s = pump_input(t);
      return s.code == TITLE_OK ? title_status(TITLE_NOT_NOW) : s;
    }
  }
  uint32_t wake_at_entry = 0;
  int e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  // Read before serve_request, which clears the flag, so that a wake from before this pass is not
  // lost.
  wake_at_entry = t->wake;
  title_unlock(t);

  uint32_t ran = 0, served_release = 0;
  TitleStatus served = serve_request(t, &ran, &served_release);

  e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  uint32_t wake_now = t->wake;
  t->wake = 0;
  uint32_t present_pending = t->present.pending;
  uint32_t frame = t->producer_frame;
  uint32_t closing = t->closing;
  uint32_t failed = t->failed;
  uint32_t producer_open = t->producer != nullptr || t->opening;
  title_unlock(t);

  // After a command has run, the pass may end without pumping the session, so that a row of
  // commands is served quickly. The limit ends such a row: at TITLE_QUICK_PASS_LIMIT the pass
  // falls through to the full pump, which sets the count back to 0. A pending present or a
  // producer frame rules the short way out.
  if (ran && !failed && t->quick_passes < TITLE_QUICK_PASS_LIMIT && !present_pending && frame == 0) {
    t->quick_passes++;
    // A wake seen before or during the request still gets its input pumped on the short way.
    if (wake_at_entry || wake_now) return pump_input(t);
    return title_status(TITLE_OK);
  }
  // While closing no new frame is served, only the one in flight (posted before the close, its
  // producer waits for it) and the close frame; once the producer is gone the session pump runs
  // again so that the slots it gave back are retired and the session can be destroyed.
  if ((served_release && (closing || failed)) || (closing && producer_open && frame == 0)) {
    // A release the session refused because the last present still holds its frame would be
    // posted again for ever: no session pump runs here to retire that frame, so the closing
    // host gives it back itself.
    if (served_release && served.code == TITLE_NOT_NOW && closing && !failed) {
      TitleStatus r = retire_held(t);
      if (r.code != TITLE_OK) return r;
    }
    TitleStatus in = pump_input(t);
    return in.code != TITLE_OK ? in : served;
  }
  t->quick_passes = 0;
  if (!t->session) return title_status(TITLE_REFUSED);
  s = retire_held(t);
  if (s.code != TITLE_OK) return s;
  s = from_session(t, ops(t)->pump(ops(t)->context, t->session, t->apply_gate, &report->session));
  if (t->engaged && report->session.close) {
    // A close during a video apply ends the apply too, so that the parked engine thread
    // finishes.
    if (t->apply_gate || t->apply_request) {
      t->close_requested = 1;
      title_host_close(t);
    }
    // Only asks the producer to stop; the host itself is not yet closing unless the apply case
    // above closed it.
    title_host_stop_producer(t);
    report->close = 1;
  }
  e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  TitleStatus result = s;
  if (report->session.frame_to_present) {
    // A frame is taken only while the producer is drawing and no other present is pending;
    // otherwise the pass answers TITLE_REFUSED. The clearing also drops the confirmed and
    // completed marks of the previous present.
    if (!t->present.pending && t->producer_frame == TITLE_FRAME_DRAW) {
      memset(&t->present, 0, sizeof t->present);
      t->present.pending = 1;
      t->present.ticket = report->session.ticket;
      title_wake_all(t);
    } else if (result.code == TITLE_OK) {
      result = title_status(TITLE_REFUSED);
    }
  }
  // A claim that wants a slot retired while the producer has a frame wakes the waiting threads,
  // and the raised count lets title_host_wait_change notice it.
  if (s.code == TITLE_OK && report->session.claim_mode == REQUEST_CLAIM_RETIRE && t->producer_frame != 0) {
    title_raise_change_locked(t);
    title_wake_all(t);
  }
  const TitlePresentRequest& p = t->present;
  report->present_awaited = p.pending && !p.confirmed && !p.completed;
  if (p.pending) memcpy(&report->ticket, &p.ticket, sizeof report->ticket);
  title_unlock(t);
  return result;
}

TitleStatus title_host_seal(TitleHost* t, uint32_t mode) {
  TitleStatus s = check(t);
  if (s.code) return s;
  if (t->failed) return title_status(TITLE_REFUSED);
  int e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  if ((t->area.pending && !t->area.done) || t->sealing) {
    title_unlock(t);
    return title_status(TITLE_NOT_NOW);
  }
  // Set under the mutex and kept while the session seals unlocked: a second seal and
  // title_host_destroy both answer not now until it is cleared.
  t->sealing = 1;
  title_unlock(t);
  s = t->session ? from_session(t, ops(t)->seal(ops(t)->context, t->session, mode)) : title_status(TITLE_REFUSED);
  e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  // Cleared on failure too, so that a seal which met a busy session can be tried again.
  t->sealing = 0;
  if (s.code == TITLE_OK) t->sealed = 1;
  title_wake_all(t);
  title_unlock(t);
  return s;
}

TitleStatus title_host_info(TitleHost* t, TitleHostInfo* out) {
  if (out) memset(out, 0, sizeof *out);
  TitleStatus s = check(t);
  if (s.code) return s;
  if (!out) return title_status(TITLE_BAD_ARGUMENT);
  TitleSessionInfo info;
  memset(&info, 0, sizeof info);
  // A failing session info does not stop the call: the host's own fields are still filled in and
  // the failure is returned with them.
  if (t->session) s = from_session(t, ops(t)->info(ops(t)->context, t->session, &info));
  int e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  out->generation = t->generation;
  out->producer_live = t->opening || (t->producer != nullptr);
  out->sealed = t->sealed;
  out->present_awaited = t->present.pending && !t->present.confirmed && !t->present.completed;
  out->present_completed = t->present.completed;
  memcpy(&out->ticket, &t->present.ticket, sizeof out->ticket);
  out->window_id = info.window_id;
  out->first_failure = t->first_failure;
  title_unlock(t);
  return s;
}

// Reads fresh session info on each call, since that decides whether confirm starts a present or
// continues one.
TitleStatus title_host_present_confirm(TitleHost* t, const TitleTicket* ticket) {
  TitleStatus s = check(t);
  if (s.code) return s;
  s = present_check(t, ticket);
  if (s.code) return s;
  TitleSessionInfo info;
  s = take_info(t, &info);
  if (s.code) return s;
  return confirm(t, info);
}

TitleStatus title_host_present_complete(TitleHost* t, const TitleTicket* ticket) {
  TitleStatus s = check(t);
  if (s.code) return s;
  s = present_check(t, ticket);
  if (s.code) return s;
  TitleSessionInfo info;
  s = take_info(t, &info);
  if (s.code) return s;
  return settle(t, info, 1);
}

TitleStatus title_host_present_finish(TitleHost* t, const TitleTicket* ticket) {
  TitleStatus s = check(t);
  if (s.code) return s;
  // Meant for the end of a run: the producer must already have been told to stop.
  if (!t->engaged || !t->producer_stop) return title_status(TITLE_REFUSED);
  s = present_check(t, ticket);
  if (s.code) return s;
  TitleSessionInfo info;
  s = take_info(t, &info);
  if (s.code) return s;
  // A frame that reached the presenter is confirmed as usual; one that did not is settled with the
  // value 2.
  if (info.frame_held || info.present_done) return confirm(t, info);
  return settle(t, info, 2);
}

TitleStatus title_host_represent(TitleHost* t) {
  TitleStatus s = check(t);
  if (s.code) return s;
  if (t->failed || !t->session) return title_status(TITLE_REFUSED);
  if (t->closing) return title_stopped();
  const TitleSessionOps* o = ops(t);
  if (!t->apply_gate || t->sealed) {
    // If the latest pass answered a request, the frame is shown again only when the session
    // reports it as shown. Without an answered request it is shown again directly.
    if (t->answered) {
      uint32_t shown = 0;
      s = from_session(t, o->frame_shown(o->context, t->session, &shown));
      if (s.code != TITLE_OK || !shown) return s;
    }
    return from_session(t, o->represent(o->context, t->session, 0));
  }
  // Reached only with an apply gate open on an unsealed host; the last argument tells the session
  // of this case.
  return from_session(t, o->represent(o->context, t->session, 1));
}

TitleStatus title_host_release_render_resources(TitleHost* t) {
  TitleStatus s = check(t);
  if (s.code) return s;
  if (!t->session) return title_status(TITLE_REFUSED);
  s = from_session(t, ops(t)->release_render_resources(ops(t)->context, t->session));
  if (s.code == TITLE_OK && title_lock(t) == 0) {
    t->resources = 0;
    title_unlock(t);
  }
  return s;
}

TitleStatus title_host_frame_shown(TitleHost* t, uint32_t* out) {
  if (out) *out = 0;
  TitleStatus s = check(t);
  if (s.code) return s;
  if (!out) return title_status(TITLE_BAD_ARGUMENT);
  if (!t->session) return title_status(TITLE_REFUSED);
  return from_session(t, ops(t)->frame_shown(ops(t)->context, t->session, out));
}

TitleStatus title_host_stop_producer(TitleHost* t) {
  TitleStatus s = check(t);
  if (s.code) return s;
  int e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  // This is a request that the producer has to notice by itself after the wake; title_host_destroy
  // keeps answering not now while the producer exists.
  if (!t->producer_stop) t->producer_stop = 1;
  title_wake_all(t);
  title_unlock(t);
  return s;
}

// Starts the shutdown but frees nothing, and can be called again. The caller goes on pumping until
// title_host_destroy succeeds.
TitleStatus title_host_close(TitleHost* t) {
  TitleStatus s = check(t);
  if (s.code) return s;
  // A switch that cannot be released (none may be pending) is kept as the apply error; the
  // close goes on, since the engine thread waits for it to finish cleanly.
  if (t->session && ops(t)->release_target_switch) {
    int rc = ops(t)->release_target_switch(ops(t)->context, t->session);
    if (rc != 0 && t->apply_error == 0) t->apply_error = rc;
  }
  int e = title_lock(t);
  if (e != 0) return system_failure(t, e);
  t->apply_gate = 0;
  t->apply_request = 0;
  t->closing = 1;
  t->producer_stop = 1;
  // Comes after closing is set, under the same lock, so no request is judged by the old state.
  // Releases and bridge requests stay pending for the pump.
  cancel_pending_locked(t);
  title_wake_all(t);
  title_unlock(t);
  return s;
}

// Frees the host only when nothing uses it any more. On TITLE_NOT_NOW the host is unchanged and
// the caller tries again later; *holder is nulled in the last step, so a failed destroy can be
// repeated through it.
TitleStatus title_host_destroy(TitleHost** holder) {
  if (!holder) return title_status(TITLE_BAD_ARGUMENT);
  TitleHost* t = *holder;
  TitleStatus s = check(t);
  if (s.code) return s;
  if (t->has_mutex) {
    int e = title_lock(t);
    if (e != 0) return system_failure(t, e);
    // A pending present blocks as well, even one already confirmed, until its pending mark is
    // cleared.
    uint32_t busy = t->opening || t->producer || t->sealing || t->present.pending || t->area.pending ||
                    t->live_references != 0;
    title_unlock(t);
    if (busy) return title_status(TITLE_NOT_NOW);
  }
  if (t->session) {
    const TitleSessionOps* o = ops(t);
    // The has_input entry is optional; while it reports input, the session must not be destroyed.
    if (o->has_input && o->has_input(o->context, t->session)) return title_status(TITLE_NOT_NOW);
    TitleSessionResult r = o->destroy(o->context, &t->session);
    // Handled apart from the other results, so that a busy session does not mark the host failed.
    if (r.kind == TITLE_SESSION_BUSY) return title_status(TITLE_NOT_NOW);
    if (r.kind != TITLE_SESSION_OK) {
      t->failed = 1;
      return from_session(t, r);
    }
  }
  s = destroy_parts(t);
  if (s.code != TITLE_OK) {
    t->failed = 1;
    // Latching needs the mutex, which may be the part that is already gone.
    if (t->has_mutex) title_latch(t, s);
    return s;
  }
  *holder = nullptr;
  free(t);
  return title_status(TITLE_OK);
}
