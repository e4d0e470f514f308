/*
 * Carries one title's pad samples from the host's input devices to the engine's steps, through one
 * bridge object shared by the host thread, the engine thread and the source worker's job. The host
 * opens devices and a sample channel, the engine attaches that channel and opens the ports, and
 * the source job binds. Each engine step then feeds the live ports by one history entry, publishes
 * a frame set and may record that sample as the binding, from which frame channels are opened or
 * restored. Two locks guard this: input_lock keeps the sample job off the history and state_lock
 * covers the lifecycle flags. Teardown runs the other way: unbind, engine close, then the host
 * side.
 */
#include "enginehost/bridge/engine_bridge.h"

#include <stdlib.h>
#include <string.h>

#include "enginehost/input/host_input_mailbox.h"
#include "enginehost/input/input_device.h"
#include "enginehost/input/input_service.h"
#include "enginehost/input/sdl_pad_backend.h"
#include "enginehost/title/title_host.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/host_thread.h"
#include "host/runtime/monotonic.h"

namespace {

// Only tells the creating thread from others. It takes no lock, since engine_thread is written
// once, in engine_bridge_create, before the bridge is handed out.
bool on_engine(const EngineBridge* b) { return platform_thread_identity() == b->engine_thread; }

// Turns an error code into the 1-for-success return of the calls that take a BridgeCallResult. The
// other calls here return the code itself, with 0 for success, so the two kinds of return must not
// be mixed.
int answer(BridgeCallResult* out, int32_t code) {
  out->ok = code == 0 ? 1 : 0;
  out->error = code;
  return out->ok;
}

// Any one of the three flags is enough. None of them is ever cleared here, so a bridge that has
// begun to close stays closing even when a teardown call fails and has to be repeated.
bool closing(const EngineBridge* b) { return b->engine_closing || b->engine_closed || b->host_closing; }

// The bridge's two locks as one call holds them.
struct Held {
  // Each flag is set only after its lock was taken, so unlock_bridge releases exactly what this
  // call holds.
  EngineBridge* bridge;
  bool input;
  bool state;
};

// Takes input_lock (trying only, unless wait_input) and then state_lock. With
// need_input a held input_lock answers 16; without it the call goes on under state_lock.
int lock_bridge(EngineBridge* b, Held* h, bool need_input, bool wait_input) {
  *h = Held{b, false, false};
  // input_lock comes before state_lock in every call that takes both. Taking them the other way
  // round elsewhere could deadlock against this function.
  int rc = wait_input ? platform_mutex_lock(&b->input_lock) : platform_mutex_trylock(&b->input_lock);
  if (rc == 0) {
    h->input = true;
  } else if (rc != ZARN_EBUSY || need_input) {
    return rc;
  }
  rc = platform_mutex_lock(&b->state_lock);
  if (rc != 0) {
    // A failure returns with nothing held, so callers may return at once without calling
    // unlock_bridge.
    if (h->input) platform_mutex_unlock(&b->input_lock);
    h->input = false;
    return rc;
  }
  h->state = true;
  return 0;
}

// The call's result, unless it was 0 and an unlock failed.
int unlock_bridge(Held* h, int result) {
  // Both unlocks are tried even when the first fails. The call's own error outranks an unlock
  // error, so a result of 16 stays 16 whatever the unlocks report.
  int first = 0;
  if (h->state) {
    int rc = platform_mutex_unlock(&h->bridge->state_lock);
    if (rc != 0) first = rc;
  }
  if (h->input) {
    int rc = platform_mutex_unlock(&h->bridge->input_lock);
    if (rc != 0 && first == 0) first = rc;
  }
  h->state = h->input = false;
  return result != 0 ? result : first;
}

// Only the first failure of the per-step path is kept.
void latch_binding(EngineBridge* b, int rc) {
  // The exchange succeeds only while the stored error is 0. A 5 followed by a 7 leaves 5, and
  // step_gate keeps answering 5 until engine_bridge_open_ports or engine_bridge_bind stores 0
  // again.
  int32_t expected = 0;
  if (rc != 0) b->binding_error.compare_exchange_strong(expected, rc);
}

// A port is either absent, with count 0, or holds the full INPUT_PORT_VALUES. Anything between the
// two keeps the sample from being bound.
bool binding_ports_whole(const EngineBridge* b) {
  for (const InputPortFrame& p : b->live_ports) {
    if (p.count != 0 && p.count != INPUT_PORT_VALUES) return false;
  }
  return true;
}

// After a consumption: the sample just consumed becomes the binding only when exactly one
// entry was consumed since the previous step, under the input lock, and published.
void record_binding(EngineBridge* b, uint64_t pre_sequence, bool input_held, bool published) {
  // Cleared first, so each early return below leaves no binding, even if the previous step had
  // one.
  b->binding_valid = 0;
  const InputSampleChannel* ch = b->service;
  uint64_t c = ch->read_sequence;
  uint64_t p = b->last_sequence;
  // Moved on even when nothing gets bound, so that the next step can bind again. With
  // last_sequence 4, a skip that leaves the read position at 7 and a step to 8 fail the test 7 ==
  // 4; the step after that starts at 8, matches, and binds 9.
  b->last_sequence = c;
  // The test against UINT64_MAX keeps p + 1 from wrapping to 0.
  if (!input_held || !published || pre_sequence != p || pre_sequence == UINT64_MAX || c != p + 1) return;
  const InputSampleHistoryMark& mark = ch->marks[ch->read_index];
  // The channels opened from the binding read the ring after this sample, so a sample the
  // ring had no room for cannot be bound.
  if (mark.sequence != c || !mark.complete || !mark.in_ring || mark.end_ns < mark.start_ns) return;
  if (!binding_ports_whole(b)) return;
  InputFrame& f = b->bound_frame;
  memset(&f, 0, sizeof(f));
  // Two numberings meet here. The frame carries the ring's sequence, from which attach_after_bound
  // places a reader, while binding_token below is the channel's read sequence, which binding_check
  // compares.
  f.sequence = mark.ring_sequence;
  f.start_ns = mark.start_ns;
  f.end_ns = mark.end_ns;
  for (uint32_t i = 0; i < INPUT_FRAME_PORTS; ++i) {
    // The live ports are copied by value, so the bound frame keeps this sample when the next step
    // overwrites them.
    f.port_present[i] = b->live_ports[i].count != 0 ? 1 : 0;
    f.ports[i] = b->live_ports[i];
  }
  b->binding_token = c;
  b->binding_tag = mark.tag;
  // Set last, after the frame, token and tag are in place.
  b->binding_valid = 1;
}

// Feeds the live ports by one entry and, when one came, publishes and binds. Returns the
// failure to latch (only after a consumption).
int consume_locked(EngineBridge* b, uint64_t pre_sequence, bool input_held, uint32_t* consumed) {
  int rc = input_sample_channel_feed_frames(&b->port_view, consumed);
  if (rc != 0 || !*consumed) return rc;
  const InputPortFrame* ports[INPUT_FRAME_PORTS];
  for (uint32_t i = 0; i < INPUT_FRAME_PORTS; ++i) ports[i] = &b->live_ports[i];
  // A failed publish still goes through record_binding, which clears the binding and advances
  // last_sequence, so the bookkeeping follows the history in either case.
  int published = input_frame_set_publish(b->frame_owner, ports);
  record_binding(b, pre_sequence, input_held, published == 0);
  return published;
}

// The state the per-step calls share: the latched error, 105 while closing.
int step_gate(const EngineBridge* b) {
  // The latched error is looked at before the closing flags, so a bridge that failed and is now
  // closing still reports the original failure.
  int32_t e = b->binding_error.load();
  if (e != 0) return e;
  if (closing(b)) return ZARN_ECANCELED;
  return 0;
}

// engine_bridge_unbind destroys frame_owner but leaves ports_open set, so steps consume nothing
// after an unbind until engine_bridge_bind makes a new owner.
bool step_ready(const EngineBridge* b) { return b->service != nullptr && b->ports_open && b->frame_owner != nullptr; }

// What both per-step calls do first: arguments, thread, the locks (input only tried), the
// history position before the step and the step gate. Nothing is held when h->state is
// clear.
int step_begin(EngineBridge* b, uint32_t* consumed, Held* h, uint64_t* pre) {
  *h = Held{b, false, false};
  // Zeroed before any check, so the caller sees 0 consumed on every early error.
  if (consumed) *consumed = 0;
  if (b == nullptr || consumed == nullptr) return ZARN_EINVAL;
  if (!on_engine(b)) return ZARN_EPERM;
  if (!b->locks_ready) return ZARN_ECANCELED;
  // A busy input_lock is not an error at this point: the call goes on with h->input clear, and
  // each of the two step calls decides what that means for it.
  int rc = lock_bridge(b, h, false, false);
  if (rc != 0) return rc;
  *pre = b->service != nullptr ? b->service->read_sequence : 0;
  // The gate's error comes back with state_lock still held. Callers therefore test h->state, not
  // the return value, to know whether they must unlock.
  return step_gate(b);
}

// The frame-set calls' gate, under state_lock: the latched error, 16 without an owner or
// while closing.
int frame_set_gate(const EngineBridge* b) {
  int rc = b->binding_error.load();
  if (rc == 0 && (b->frame_owner == nullptr || closing(b))) rc = ZARN_EBUSY;
  return rc;
}

// Needs both locks. The binding is compared with the channel afresh on every call, so it lapses by
// itself once the read position moves, with no one having to clear binding_valid.
int binding_check(const EngineBridge* b, bool newest) {
  int rc = step_gate(b);
  if (rc != 0) return rc;
  const InputSampleChannel* ch = b->service;
  if (ch == nullptr || !b->bound || !b->host_input_open || b->frame_owner == nullptr || !b->binding_valid) {
    return ZARN_NOT_NOW;
  }
  uint64_t t = b->binding_token;
  // Token 0 means no sample. The other two tests require that the bound sample is both the last
  // one a step consumed and the one the channel still stands on.
  if (t == 0 || t != b->last_sequence || t != ch->read_sequence) return ZARN_NOT_NOW;
  const InputSampleHistoryMark& mark = ch->marks[ch->read_index];
  // The history entry must still describe the bound sample: if its sequence, completeness or times
  // no longer agree with bound_frame, the binding is refused.
  if (mark.sequence != t || !mark.complete || mark.start_ns != b->bound_frame.start_ns ||
      mark.end_ns != b->bound_frame.end_ns) {
    return ZARN_NOT_NOW;
  }
  // With newest, the bound sample must also be the last one written. If the channel has written up
  // to 9 and the binding is 8, a plain query succeeds and this one does not.
  if (newest && t != ch->sequence) return ZARN_NOT_NOW;
  return 0;
}

// Common body of the three binding queries. The outputs are zeroed first and filled only on
// success, and a tick holding input_lock answers 16 instead of making the caller wait.
int query(EngineBridge* b, bool newest, uint64_t* end_ns, uint64_t* token, uint64_t* tag) {
  if (end_ns) *end_ns = 0;
  if (token) *token = 0;
  if (tag) *tag = 0;
  if (b == nullptr || end_ns == nullptr || token == nullptr) return ZARN_EINVAL;
  if (!b->locks_ready) return ZARN_ECANCELED;
  Held h;
  int rc = lock_bridge(b, &h, true, false);
  if (rc != 0) return rc;
  rc = binding_check(b, newest);
  if (rc == 0) {
    *end_ns = b->bound_frame.end_ns;
    *token = b->binding_token;
    if (tag) *tag = b->binding_tag;
  }
  return unlock_bridge(&h, rc);
}

// Carries the ring and the bound frame through the void context of input_frame_channel_open. It
// lives on the caller's stack, so it is valid only during that call.
struct AttachAfter {
  InputSampleRing* ring;
  const InputFrame* frame;
};

int attach_after_bound(void* context, InputSampleRing** ring, InputSampleReader* reader) {
  AttachAfter* a = static_cast<AttachAfter*>(context);
  // The reader starts at the sample after the bound one.
  int rc = input_sample_ring_attach_after(a->ring, a->frame->sequence + 1, a->frame->start_ns, a->frame->end_ns,
                                          reader);
  // The ring is handed back only once the reader is attached. For a bound frame with ring sequence
  // 12, that reader begins at 13.
  if (rc == 0) *ring = a->ring;
  return rc;
}

// Shows that a channel belongs to this bridge: it must read the ring of the channel currently
// attached, which also refuses every channel once engine_bridge_close has cleared service.
bool channel_of(const EngineBridge* b, const InputFrameChannel* c) {
  return b->service != nullptr && b->service->ring != nullptr && input_frame_channel_reads(c, b->service->ring);
}

// ---- host side ---------------------------------------------------------------------------------

// The host thread check of the host side: the first call records the thread.
bool host_side_thread(EngineBridge* b) {
  // Recording happens here only for a bridge on which engine_bridge_host_open_input never got as
  // far as recording the thread itself. After that, being a host thread is not enough; it must be
  // the same one.
  if (!b->host_thread_known) {
    if (!host_thread_is_current()) return false;
    b->host_thread = platform_thread_identity();
    b->host_thread_known = 1;
    return true;
  }
  return host_thread_is_current() && platform_thread_identity() == b->host_thread;
}

// The window session the title host runs on, or null when it runs on another.
HostSession* session_of(TitleHost* title) {
  const TitleSessionOps* ops = title->config.session_ops;
  // The cast below holds only for the host's own session type, so a foreign set of session
  // operations gives null. Null operations are taken as the host's own.
  if (ops != nullptr && ops != title_session_host_ops()) return nullptr;
  return static_cast<HostSession*>(title->session);
}

// Matches the callback type of InputWake; the title host passed as user must outlive the session's
// input.
void title_wake(void* user) { title_host_wake(static_cast<TitleHost*>(user)); }

// Unlike answer, this returns the error itself, so 0 is success; done mirrors it inside the
// result.
int host_result(EngineBridgeHostResult* r, int error) {
  r->error = error;
  r->done = error == 0 ? 1 : 0;
  return error;
}

// Stops the session's input and takes the devices down; resumes where it failed.
int close_devices(EngineBridge* b, TitleHost* title, EngineBridgeHostResult* r) {
  // The session goes first because its input service was given the registry, the backend and the
  // mailbox, which are destroyed below. Taking those away earlier would leave a running service
  // with dangling pointers.
  if (b->session_input) {
    HostSession* s = title != nullptr ? session_of(title) : nullptr;
    if (s == nullptr) return ZARN_ENODATA;
    r->session = host_session_stop_input(s);
    if (r->session.kind != 0) return ZARN_EIO;
    b->session_input = 0;
    // The rumble cells point at pads obtained from the session, so they are dropped together with
    // its input.
    for (PadState*& cell : b->rumble_cells) cell = nullptr;
  }
  if (b->device_registry != nullptr) {
    int rc = input_registry_destroy(&b->device_registry);
    if (rc != 0) {
      r->device_error = rc;
      return ZARN_EIO;
    }
  }
  if (b->device_backend != nullptr) {
    int rc = sdl_pad_backend_destroy(&b->device_backend);
    if (rc != 0) {
      r->device_error = rc;
      return ZARN_EIO;
    }
  }
  if (b->mailbox != nullptr) host_input_mailbox_destroy(&b->mailbox);
  return 0;
}

}  // namespace

// ---- engine-side lifecycle ---------------------------------------------------------------------

int engine_bridge_create(EngineBridge** slot, TitleHost* title, BridgeCallResult* out) {
  if (out == nullptr) return 0;
  *out = BridgeCallResult{};
  if (slot == nullptr || *slot != nullptr || title == nullptr) return answer(out, ZARN_EINVAL);
  // The creating thread becomes the engine thread, so the host thread is refused.
  if (host_thread_is_current()) return answer(out, ZARN_EPERM);
  // The zero fill matters: the lifecycle flags, service, frame_owner and the device pointers are
  // all expected to start at zero or null and are not set one by one below.
  EngineBridge* b = static_cast<EngineBridge*>(calloc(1, sizeof(EngineBridge)));
  if (b == nullptr) return answer(out, ZARN_ENOMEM);
  int rc = platform_mutex_init(&b->state_lock);
  if (rc != 0) {
    free(b);
    return answer(out, rc);
  }
  rc = platform_mutex_init(&b->input_lock);
  if (rc != 0) {
    platform_mutex_destroy(&b->state_lock);
    free(b);
    return answer(out, rc);
  }
  b->locks_ready = 1;
  b->engine_thread = platform_thread_identity();
  b->title_host = title;
  // The view gets the address of service, not its value, because service is still null here.
  // Attaching and closing then take effect through this one pointer, as they do for the sample job
  // below.
  b->port_view.channel = &b->service;
  b->binding_error.store(0);
  b->borrow_count.store(0);
  input_sample_job_init(&b->sample_job, &b->service, &b->input_lock);
  *slot = b;
  return answer(out, 0);
}

int engine_bridge_start_source(EngineBridge* b, TimerService* timers, int32_t rate, BridgeCallResult* out) {
  if (out == nullptr) return 0;
  *out = BridgeCallResult{};
  if (b == nullptr || timers == nullptr || rate <= 0) return answer(out, ZARN_EINVAL);
  if (!on_engine(b)) return answer(out, ZARN_EPERM);
  // The worker is created without state_lock held. source_changing stands in for the lock
  // meanwhile: another start or stop, and the host's destroy, answer 16 while it is set.
  int rc = platform_mutex_lock(&b->state_lock);
  if (rc != 0) return answer(out, rc);
  if (b->source_started || b->source_changing || b->host_closing || b->engine_closed) {
    platform_mutex_unlock(&b->state_lock);
    return answer(out, ZARN_EBUSY);
  }
  b->source_changing = 1;
  platform_mutex_unlock(&b->state_lock);
  int error = 0;
  source_worker_create(&b->source_worker, timers, &b->sample_job.accumulator, static_cast<uint32_t>(rate), &error);
  platform_mutex_lock(&b->state_lock);
  b->source_changing = 0;
  // The worker pointer, not the error code, decides whether the source counts as started.
  b->source_started = b->source_worker != nullptr ? 1 : 0;
  platform_mutex_unlock(&b->state_lock);
  // A creation that left neither a worker nor an error still has to be reported as a failure.
  if (b->source_worker == nullptr && error == 0) error = ZARN_EIO;
  return answer(out, b->source_worker != nullptr ? 0 : error);
}

int engine_bridge_stop_source(EngineBridge* b, BridgeCallResult* out, SourceWorkerErrors* detail) {
  if (out == nullptr) return 0;
  *out = BridgeCallResult{};
  if (detail) *detail = SourceWorkerErrors{};
  if (b == nullptr) return answer(out, ZARN_EINVAL);
  if (!on_engine(b)) return answer(out, ZARN_EPERM);
  int rc = platform_mutex_lock(&b->state_lock);
  if (rc != 0) return answer(out, rc);
  if (!b->source_started || b->source_changing) {
    platform_mutex_unlock(&b->state_lock);
    return answer(out, ZARN_EBUSY);
  }
  b->source_changing = 1;
  platform_mutex_unlock(&b->state_lock);
  int error = 0;
  SourceWorkerErrors errors = {};
  // As in the start call, this runs outside state_lock with source_changing set.
  int done = source_worker_destroy(&b->source_worker, &error, &errors);
  if (detail) *detail = errors;
  platform_mutex_lock(&b->state_lock);
  // If the destroy failed and left the worker in place, source_started stays 1, so the stop can be
  // called again and the host's destroy keeps being refused.
  b->source_started = b->source_worker != nullptr ? 1 : 0;
  b->source_changing = 0;
  platform_mutex_unlock(&b->state_lock);
  if (done) return answer(out, 0);
  return answer(out, error != 0 ? error : ZARN_EIO);
}

SourceWorker* engine_bridge_source_worker(EngineBridge* b) { return b != nullptr ? b->source_worker : nullptr; }

HostInputMailbox* engine_bridge_input_mailbox(EngineBridge* b) { return b != nullptr ? b->mailbox : nullptr; }

int engine_bridge_attach_input(EngineBridge* b, BridgeCallResult* out) {
  if (out == nullptr) return 0;
  *out = BridgeCallResult{};
  if (b == nullptr) return answer(out, ZARN_EINVAL);
  if (!on_engine(b)) return answer(out, ZARN_EPERM);
  Held h;
  // Waits for input_lock, so service changes from null to the channel between ticks and never
  // during one. The host must have opened the input and the source must be running.
  int rc = lock_bridge(b, &h, true, true);
  if (rc != 0) return answer(out, rc);
  if (!b->source_started || !b->host_input_open || b->service != nullptr || closing(b)) {
    rc = ZARN_EINVAL;
  } else {
    b->service = &b->sample_channel;
  }
  return answer(out, unlock_bridge(&h, rc));
}

int engine_bridge_open_ports(EngineBridge* b, BridgeCallResult* out) {
  if (out == nullptr) return 0;
  *out = BridgeCallResult{};
  if (b == nullptr) return answer(out, ZARN_EINVAL);
  if (!on_engine(b)) return answer(out, ZARN_EPERM);
  int rc = platform_mutex_lock(&b->state_lock);
  if (rc != 0) return answer(out, rc);
  if (b->service == nullptr || b->ports_open || closing(b)) {
    rc = ZARN_EINVAL;
  } else {
    // An owner that already exists is kept. If creating one fails, the block below is skipped and
    // the ports stay closed, so the call can be repeated.
    rc = b->frame_owner != nullptr ? 0 : input_frame_owner_create(&b->frame_owner);
  }
  if (rc == 0) {
    b->binding_error.store(0);
    b->binding_valid = 0;
    // Starting at 0 lets the very first sample bind: with the channel at 0, the first step sees 0
    // before and 1 after it, which passes the tests in record_binding.
    b->last_sequence = 0;
    for (uint32_t i = 0; i < ENGINE_BRIDGE_PORTS; ++i) {
      input_port_frame_clear(&b->live_ports[i]);
      b->port_view.ports[i] = &b->live_ports[i];
    }
    b->ports_open = 1;
  }
  int un = platform_mutex_unlock(&b->state_lock);
  return answer(out, rc != 0 ? rc : un);
}

int engine_bridge_bind(EngineBridge* b, const SourceJob* job, BridgeCallResult* out) {
  if (out == nullptr) return 0;
  *out = BridgeCallResult{};
  if (b == nullptr || job == nullptr) return answer(out, ZARN_EINVAL);
  // This call belongs to the source worker's current job, not to the engine thread, so the job
  // check takes the place of on_engine.
  if (b->source_worker == nullptr || !source_worker_job_is_current(b->source_worker, job)) {
    return answer(out, ZARN_EPERM);
  }
  int rc = platform_mutex_lock(&b->state_lock);
  if (rc != 0) return answer(out, rc);
  if (b->service == nullptr || !b->ports_open || b->bound || closing(b)) {
    rc = ZARN_EINVAL;
  } else if (b->frame_owner == nullptr) {
    // Reached after an earlier unbind destroyed the owner. The latched error is cleared along with
    // it, since it spoke of the old owner's frames.
    rc = input_frame_owner_create(&b->frame_owner);
    if (rc == 0) b->binding_error.store(0);
  }
  if (rc == 0) b->bound = 1;
  int un = platform_mutex_unlock(&b->state_lock);
  return answer(out, rc != 0 ? rc : un);
}

int engine_bridge_unbind(EngineBridge* b, BridgeCallResult* out) {
  if (out == nullptr) return 0;
  *out = BridgeCallResult{};
  if (b == nullptr) return answer(out, ZARN_EINVAL);
  if (!on_engine(b)) return answer(out, ZARN_EPERM);
  int rc = platform_mutex_lock(&b->state_lock);
  if (rc != 0) return answer(out, rc);
  if (!b->bound) {
    rc = ZARN_EINVAL;
  } else if (b->borrow_count.load() != 0) {
    rc = ZARN_EBUSY;
  } else {
    if (b->frame_owner != nullptr) rc = input_frame_owner_destroy(&b->frame_owner);
    if (rc == 0) {
      b->bound = 0;
      b->binding_valid = 0;
      // After a rebind the first step usually only realigns. With the channel at 40, the step to
      // 41 finds 40 != 0 and binds nothing but stores 41; the step to 42 then binds.
      b->last_sequence = 0;
    }
  }
  int un = platform_mutex_unlock(&b->state_lock);
  return answer(out, rc != 0 ? rc : un);
}

int engine_bridge_port_borrow(EngineBridge* b) {
  if (b == nullptr) return ZARN_EINVAL;
  int rc = platform_mutex_lock(&b->state_lock);
  if (rc != 0) return rc;
  if (!b->bound || !b->session_input || b->host_closing || b->engine_closed ||
      b->borrow_count.load() == ENGINE_BRIDGE_BORROW_FULL) {
    rc = ZARN_EBUSY;
  } else {
    b->borrow_count.fetch_add(1);
  }
  int un = platform_mutex_unlock(&b->state_lock);
  return rc != 0 ? rc : un;
}

int engine_bridge_port_return(EngineBridge* b) {
  if (b == nullptr) return ZARN_EINVAL;
  uint32_t n = b->borrow_count.load();
  // Lock-free, so a borrower can return its port without waiting on state_lock. A failed exchange
  // reloads n, and the test for 0 is repeated each time, so the count cannot wrap below zero.
  do {
    if (n == 0) return ZARN_EINVAL;
  } while (!b->borrow_count.compare_exchange_weak(n, n - 1));
  return 0;
}

int engine_bridge_close(EngineBridge* b, BridgeCallResult* out) {
  if (out == nullptr) return 0;
  *out = BridgeCallResult{};
  if (b == nullptr) return answer(out, ZARN_EINVAL);
  if (!on_engine(b)) return answer(out, ZARN_EPERM);
  if (!b->locks_ready) return answer(out, ZARN_EBUSY);
  int rc = platform_mutex_lock(&b->state_lock);
  if (rc != 0) return answer(out, rc);
  bool bound = b->bound != 0;
  // Set under the same hold of state_lock as the test of bound. engine_bridge_bind checks closing
  // under that lock too, so no bind can slip in after this point.
  if (!bound) b->engine_closing = 1;
  platform_mutex_unlock(&b->state_lock);
  if (bound) return answer(out, ZARN_EBUSY);
  // Done before the wait for input_lock below, so the job is already disabled when this call gets
  // the channel to itself.
  input_sample_job_disable(&b->sample_job);
  // A tick may be sampling: wait it out so the channel goes away between ticks.
  Held h;
  rc = lock_bridge(b, &h, true, true);
  if (rc != 0) return answer(out, rc);
  if (b->sample_channel.ring != nullptr) rc = input_sample_channel_close(&b->sample_channel);
  if (rc == 0 && b->frame_owner != nullptr) rc = input_frame_owner_destroy(&b->frame_owner);
  // On a failure engine_closed stays 0 while engine_closing stays 1: steps remain cancelled, and
  // this call may be made again to finish.
  if (rc == 0) {
    b->service = nullptr;
    b->engine_closed = 1;
    for (InputPortFrame*& p : b->port_view.ports) p = nullptr;
  }
  return answer(out, unlock_bridge(&h, rc));
}

// ---- per-step input ----------------------------------------------------------------------------

int engine_bridge_sample_step(EngineBridge* b, uint32_t* consumed) {
  Held h;
  uint64_t pre = 0;
  int rc = step_begin(b, consumed, &h, &pre);
  if (!h.state) return rc;
  if (rc == 0 && step_ready(b)) {
    if (!h.input) {
      // The sample job is writing the history: nothing is read now, and the binding no
      // longer tells where the input stands.
      b->binding_valid = 0;
    } else {
      rc = consume_locked(b, pre, true, consumed);
      // Only a failure after an entry was taken is latched; one that consumed nothing is returned,
      // and the next step may try again.
      if (rc != 0 && *consumed) latch_binding(b, rc);
    }
  }
  return unlock_bridge(&h, rc);
}

int engine_bridge_take_sample(EngineBridge* b, uint64_t deadline_ns, uint32_t* consumed) {
  Held h;
  uint64_t pre = 0;
  int rc = step_begin(b, consumed, &h, &pre);
  if (!h.state) return rc;
  if (rc == 0 && !step_ready(b)) rc = ZARN_EAGAIN;
  // A tick in progress: the next sample is not readable yet.
  if (rc == 0 && !h.input) rc = ZARN_EAGAIN;
  uint64_t end = 0;
  if (rc == 0) rc = input_sample_channel_peek_end(b->service, &end);
  // A sample ending exactly at the deadline is still taken. With a deadline of 1000, an end of
  // 1000 is consumed and an end of 1001 answers EAGAIN, staying in the history for a later call.
  if (rc == 0 && end > deadline_ns) rc = ZARN_EAGAIN;
  if (rc == 0) {
    rc = consume_locked(b, pre, true, consumed);
    if (rc != 0 && *consumed) {
      latch_binding(b, rc);
    } else if (rc == 0 && !*consumed) {
      // The peek above found an entry and input_lock has been held since, so a feed that takes
      // nothing contradicts it.
      rc = ZARN_EPROTO;
    }
  }
  return unlock_bridge(&h, rc);
}

// Only peeks, so neither the read position nor the binding changes, and it may be called from any
// thread.
int engine_bridge_next_sample_end(EngineBridge* b, uint64_t* end_ns) {
  if (end_ns) *end_ns = 0;
  if (b == nullptr || end_ns == nullptr) return ZARN_EINVAL;
  if (!b->locks_ready) return ZARN_ECANCELED;
  Held h;
  int rc = lock_bridge(b, &h, true, false);
  if (rc != 0) return rc;
  if (closing(b)) {
    rc = ZARN_ECANCELED;
  } else if (!step_ready(b)) {
    rc = ZARN_EAGAIN;
  } else {
    rc = input_sample_channel_peek_end(b->service, end_ns);
  }
  return unlock_bridge(&h, rc);
}

// Returns 0 both when nothing was passed and when the locks could not be had. It leaves
// binding_valid alone: once read_sequence moves, binding_check refuses the old token, and the next
// step does not bind either.
uint32_t engine_bridge_skip_to_latest(EngineBridge* b) {
  if (b == nullptr || !b->locks_ready) return 0;
  Held h;
  if (lock_bridge(b, &h, true, false) != 0) return 0;
  uint32_t passed = b->service != nullptr ? input_sample_channel_skip_to_latest(b->service) : 0;
  unlock_bridge(&h, 0);
  return passed;
}

int engine_bridge_deadline_passed(EngineBridge* b, uint64_t deadline_ns) {
  if (b == nullptr) return ZARN_EINVAL;
  if (!b->locks_ready) return ZARN_EBUSY;
  Held h;
  int rc = lock_bridge(b, &h, true, false);
  // A tick in progress is turned into EAGAIN, because EBUSY here means that there is no input or
  // that the bridge is closing. Callers can retry on the first and stop on the second.
  if (rc == ZARN_EBUSY) return ZARN_EAGAIN;
  if (rc != 0) return rc;
  if (b->service == nullptr || closing(b)) {
    rc = ZARN_EBUSY;
  } else {
    uint64_t now = 0;
    rc = monotonic_now_ns(&now);
    // The deadline has to be strictly past: at exactly deadline_ns the answer is still EAGAIN.
    // Reading the clock under input_lock means that no tick is half done at that moment.
    if (rc == 0 && now <= deadline_ns) rc = ZARN_EAGAIN;
  }
  return unlock_bridge(&h, rc);
}

int engine_bridge_query_binding(EngineBridge* b, uint64_t* end_ns, uint64_t* token) {
  return query(b, false, end_ns, token, nullptr);
}

int engine_bridge_query_binding_tagged(EngineBridge* b, uint64_t* end_ns, uint64_t* token, uint64_t* tag) {
  // The shared query treats a null tag as not wanted, so the demand for one is made here, with the
  // other outputs zeroed as the query would do.
  if (tag == nullptr) {
    if (end_ns) *end_ns = 0;
    if (token) *token = 0;
    return ZARN_EINVAL;
  }
  return query(b, false, end_ns, token, tag);
}

int engine_bridge_bound_frame(EngineBridge* b, uint64_t* end_ns, uint64_t* token) {
  return query(b, true, end_ns, token, nullptr);
}

int engine_bridge_binding_state(EngineBridge* b) { return b != nullptr ? b->binding_error.load() : ZARN_EINVAL; }

int engine_bridge_open_channel(EngineBridge* b, uint64_t end_ns, uint64_t token, InputFrameChannel** slot) {
  if (b == nullptr || slot == nullptr || *slot != nullptr || token == 0) return ZARN_EINVAL;
  if (!on_engine(b)) return ZARN_EPERM;
  if (!b->locks_ready) return ZARN_ECANCELED;
  Held h;
  int rc = lock_bridge(b, &h, true, false);
  if (rc != 0) return rc;
  rc = binding_check(b, false);
  // end_ns and token come from an earlier query, and a step may have consumed another sample
  // since. Both must still name the present binding, or the channel would start from a different
  // sample than the caller expects.
  if (rc == 0 && (end_ns != b->bound_frame.end_ns || token != b->binding_token)) rc = ZARN_NOT_NOW;
  if (rc == 0) {
    AttachAfter attach = {b->service->ring, &b->bound_frame};
    rc = input_frame_channel_open(slot, &b->dead_zones, attach_after_bound, &attach);
    if (rc == 0) rc = input_frame_channel_set_current(*slot, &b->bound_frame);
    // An opened channel that could not be given its current frame is closed again, so a failure
    // does not leave a half-prepared channel with the caller.
    if (rc != 0 && *slot != nullptr) input_frame_channel_close(slot);
  }
  return unlock_bridge(&h, rc);
}

int engine_bridge_restore_channel(EngineBridge* b, InputFrameChannel* channel, uint64_t end_ns) {
  if (b == nullptr || channel == nullptr) return ZARN_EINVAL;
  if (!on_engine(b)) return ZARN_EPERM;
  if (!b->locks_ready) return ZARN_ECANCELED;
  Held h;
  int rc = lock_bridge(b, &h, true, false);
  if (rc != 0) return rc;
  rc = binding_check(b, false);
  // Besides a current binding with the expected end time, the channel must read this bridge's
  // ring, since rebind places it at a frame numbered by that ring.
  if (rc == 0 && (end_ns != b->bound_frame.end_ns || !channel_of(b, channel))) rc = ZARN_NOT_NOW;
  if (rc == 0) rc = input_frame_channel_rebind(channel, &b->bound_frame);
  return unlock_bridge(&h, rc);
}

int input_frame_get(EngineBridge* b, const InputFrameChannel* channel, const InputFrameLease* lease,
                    const InputFrame** frame) {
  if (frame) *frame = nullptr;
  if (b == nullptr || channel == nullptr || lease == nullptr || frame == nullptr) return ZARN_EINVAL;
  // No lock is taken. The engine thread is the only one that attaches or clears service, so on
  // that thread the pointer cannot change during this call.
  if (!on_engine(b) || b->service == nullptr || closing(b)) return ZARN_EBUSY;
  if (!channel_of(b, channel)) return ZARN_EINVAL;
  return input_frame_lease_get(channel, lease, frame);
}

int engine_bridge_capture_channels(const EngineBridgeCaptureItem* items, uint32_t count, uint64_t time_base_ns,
                                   uint64_t not_before_ns) {
  if (items == nullptr || count == 0 || count > ENGINE_BRIDGE_CAPTURE_MAX) return ZARN_EINVAL;
  for (uint32_t i = 0; i < count; ++i) {
    if (items[i].bridge == nullptr || items[i].channel == nullptr || items[i].capture == nullptr) return ZARN_EINVAL;
    if (!items[i].bridge->locks_ready) return ZARN_ECANCELED;
    for (uint32_t j = 0; j < i; ++j) {
      // The same bridge twice would mean trying an input_lock this call already holds, and the
      // same capture twice would overwrite one result with another.
      if (items[j].bridge == items[i].bridge || items[j].capture == items[i].capture) return ZARN_EINVAL;
    }
  }
  // Lock in ascending address order, so two captures over the same bridges never deadlock.
  uint32_t order[ENGINE_BRIDGE_CAPTURE_MAX];
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  for (uint32_t i = 1; i < count; ++i) {
    // Insertion sort of indices by bridge address. For bridges at 0x300, 0x100 and 0x200, order
    // goes from 0,1,2 to 1,0,2 and ends as 1,2,0, while items itself keeps the caller's order.
    for (uint32_t j = i; j > 0 && items[order[j]].bridge < items[order[j - 1]].bridge; --j) {
      uint32_t t = order[j];
      order[j] = order[j - 1];
      order[j - 1] = t;
    }
  }
  // Results are gathered here first, so a failure on a later item leaves every caller's capture
  // untouched.
  InputFrameCapture* scratch = static_cast<InputFrameCapture*>(calloc(count, sizeof(InputFrameCapture)));
  if (scratch == nullptr) return ZARN_ENOMEM;
  Held held[ENGINE_BRIDGE_CAPTURE_MAX];
  uint32_t locked = 0;
  int rc = 0;
  for (; locked < count && rc == 0; ++locked) {
    rc = lock_bridge(items[order[locked]].bridge, &held[locked], true, false);
    // The break skips the increment, so locked counts only the bridges really held; a failed
    // lock_bridge has already released its own.
    if (rc != 0) break;
  }
  if (rc == 0) {
    uint64_t now = 0;
    rc = monotonic_now_ns(&now);
    // The clock is read once, after every lock is held, so one moment serves all the items. It
    // must lie strictly after not_before_ns.
    if (rc == 0 && !(not_before_ns < now)) rc = ZARN_EAGAIN;
  }
  for (uint32_t i = 0; i < count && rc == 0; ++i) {
    const EngineBridgeCaptureItem& it = items[i];
    if (closing(it.bridge)) {
      rc = ZARN_ECANCELED;
    } else if (!channel_of(it.bridge, it.channel)) {
      rc = ZARN_NOT_NOW;
    } else {
      rc = input_frame_channel_capture(it.channel, time_base_ns, &scratch[i]);
    }
  }
  // Released in the reverse order of locking. rc is passed through each unlock, so an earlier
  // error is kept and a first unlock failure also stops the copy below.
  for (uint32_t i = locked; i > 0; --i) rc = unlock_bridge(&held[i - 1], rc);
  if (rc == 0) {
    for (uint32_t i = 0; i < count; ++i) memcpy(items[i].capture, &scratch[i], sizeof(InputFrameCapture));
  }
  free(scratch);
  return rc;
}

int input_frame_channels_from_captures(InputFrameChannel** slots, const InputFrameCapture* const* captures,
                                       uint32_t count, uint64_t time_base_ns) {
  if (slots == nullptr || captures == nullptr || count == 0 || count > ENGINE_BRIDGE_CAPTURE_MAX) return ZARN_EINVAL;
  for (uint32_t i = 0; i < count; ++i) {
    // Each slot must be empty on entry. That is what allows the cleanup below to close every
    // non-null slot without touching a channel this call did not make.
    if (slots[i] != nullptr || captures[i] == nullptr) return ZARN_EINVAL;
    for (uint32_t j = 0; j < i; ++j) {
      if (&slots[j] == &slots[i]) return ZARN_EINVAL;
    }
  }
  int rc = 0;
  uint32_t built = 0;
  for (; built < count && rc == 0; ++built) {
    rc = input_frame_channel_from_capture(&slots[built], captures[built], time_base_ns);
    if (rc != 0) break;
  }
  if (rc != 0) {
    for (uint32_t i = 0; i < count; ++i) {
      if (slots[i] != nullptr) input_frame_channel_close(&slots[i]);
    }
  }
  return rc;
}

// ---- frame sets, ports and rumble --------------------------------------------------------------

int engine_bridge_acquire_frame_set(EngineBridge* b, InputFrameSet** holder) {
  if (b == nullptr || holder == nullptr || *holder != nullptr) return ZARN_EINVAL;
  int rc = platform_mutex_lock(&b->state_lock);
  if (rc != 0) return rc;
  rc = frame_set_gate(b);
  if (rc == 0) rc = input_frame_set_acquire(b->frame_owner, holder);
  int un = platform_mutex_unlock(&b->state_lock);
  return rc != 0 ? rc : un;
}

namespace {

// The port's record of a referenced set under the gate; current_only: 18 once the set is no
// longer the bridge's current one.
int locked_set_port(EngineBridge* b, const InputFrameSet* set, uint32_t port, const InputPortFrame** out,
                    bool current_only) {
  int rc = platform_mutex_lock(&b->state_lock);
  if (rc != 0) return rc;
  rc = frame_set_gate(b);
  // Reached only when the gate returned 0, which also means that frame_owner is not null. The
  // comparison is by pointer, so a set becomes stale as soon as another one takes its place.
  if (rc == 0 && current_only && set != b->frame_owner->current) rc = ZARN_EXDEV;
  if (rc == 0) rc = input_frame_set_port(b->frame_owner, set, port, out);
  int un = platform_mutex_unlock(&b->state_lock);
  return rc != 0 ? rc : un;
}

}  // namespace

// Serves a set that is no longer the current one as well, unlike engine_bridge_input_port_record,
// and can be called off the engine thread.
int engine_bridge_frame_set_port(EngineBridge* b, const InputFrameSet* set, uint32_t port,
                                 const InputPortFrame** out) {
  if (b == nullptr || set == nullptr || out == nullptr || *out != nullptr) return ZARN_EINVAL;
  return locked_set_port(b, set, port, out, false);
}

int engine_bridge_input_ref_take(EngineBridge* b, InputFrameSet** holder) {
  if (b == nullptr || holder == nullptr || *holder != nullptr) return ZARN_EINVAL;
  if (!on_engine(b)) return ZARN_EPERM;
  return engine_bridge_acquire_frame_set(b, holder);
}

int engine_bridge_input_port_record(EngineBridge* b, const InputFrameSet* set, uint32_t port,
                                    const InputPortFrame** out) {
  if (b == nullptr || set == nullptr || out == nullptr || *out != nullptr || port >= ENGINE_BRIDGE_PORTS) {
    return ZARN_EINVAL;
  }
  if (!on_engine(b)) return ZARN_EPERM;
  return locked_set_port(b, set, port, out, true);
}

// Gives the live record, which the next consumption rewrites in place. A caller that needs values
// to stay put across steps should hold a frame set instead.
const InputPortFrame* engine_bridge_port_frame(EngineBridge* b, uint32_t port) {
  if (b == nullptr || port >= ENGINE_BRIDGE_PORTS || !b->ports_open) return nullptr;
  return &b->live_ports[port];
}

PadState* engine_bridge_port_rumble(EngineBridge* b, uint32_t port) {
  if (b == nullptr || port >= ENGINE_BRIDGE_PORTS || !b->session_input) return nullptr;
  return b->rumble_cells[port];
}

// Compares the pointer with the bridge's own cells without reading through it, so a stale pointer
// is refused harmlessly. The return value is the bridge's writable pointer to the same pad.
PadState* engine_bridge_rumble_check(EngineBridge* b, const PadState* cell, int32_t* error) {
  if (error) *error = 0;
  if (b == nullptr || cell == nullptr || error == nullptr) {
    if (error) *error = ZARN_EINVAL;
    return nullptr;
  }
  if (!on_engine(b)) {
    *error = ZARN_EPERM;
    return nullptr;
  }
  if (b->session_input) {
    for (PadState* c : b->rumble_cells) {
      if (c != nullptr && c == cell) return c;
    }
  }
  *error = ZARN_ENODEV;
  return nullptr;
}

int engine_bridge_rumble_set(EngineBridge* b, uint32_t port, float low, float high, BridgeCallResult* out) {
  if (out == nullptr) return 0;
  *out = BridgeCallResult{};
  if (b == nullptr || port >= ENGINE_BRIDGE_PORTS) return answer(out, ZARN_EINVAL);
  if (!on_engine(b)) return answer(out, ZARN_EPERM);
  PadState* cell = b->session_input ? b->rumble_cells[port] : nullptr;
  if (cell == nullptr) return answer(out, ZARN_ENODEV);
  if (!pad_state_set_rumble(cell, 0, low) || !pad_state_set_rumble(cell, 1, high)) return answer(out, ZARN_EIO);
  return answer(out, 0);
}

// The cursor counts motors, two per port, and lives with the caller. Motor 5 is port 2, motor 1.
// On a failure it stays on the motor that failed, so the next call resumes there and does not
// repeat the ones already stopped.
int engine_bridge_rumble_stop_all(EngineBridge* b, uint32_t* cursor) {
  if (b == nullptr || cursor == nullptr || *cursor > ENGINE_BRIDGE_RUMBLE_MOTORS) return ZARN_EINVAL;
  // A finished cursor answers 0 before the input is looked at, so repeating a completed stop
  // succeeds even after the session's input is gone.
  if (*cursor == ENGINE_BRIDGE_RUMBLE_MOTORS) return 0;
  if (!b->session_input) return ZARN_ENODEV;
  for (; *cursor < ENGINE_BRIDGE_RUMBLE_MOTORS; ++*cursor) {
    PadState* cell = b->rumble_cells[*cursor / 2];
    if (cell == nullptr) return ZARN_ENODEV;
    if (!pad_state_set_rumble(cell, *cursor & 1u, 0.0f)) return ZARN_EIO;
  }
  return 0;
}

// ---- host side ---------------------------------------------------------------------------------

int engine_bridge_host_open_pads(EngineBridge* b, PadState* const pads[ENGINE_BRIDGE_PORTS], uint32_t session_input) {
  if (b == nullptr || pads == nullptr) return ZARN_EINVAL;
  if (b->host_input_open || b->sample_channel.ring != nullptr) return ZARN_EBUSY;
  // All pads are checked before anything is changed, so a missing one leaves the bridge as it was.
  for (uint32_t i = 0; i < ENGINE_BRIDGE_PORTS; ++i) {
    if (pads[i] == nullptr) return ZARN_EINVAL;
  }
  // The table must be ready before the channel is opened, because the channel is given its
  // address; channels opened later from the binding use the same table.
  pad_dead_zone_table_init(&b->dead_zones);
  int rc = input_sample_channel_open(&b->sample_channel, b->history, pads, ENGINE_BRIDGE_PORTS, &b->dead_zones);
  if (rc != 0) return rc;
  b->session_input = session_input ? 1 : 0;
  for (uint32_t i = 0; i < ENGINE_BRIDGE_PORTS; ++i) b->rumble_cells[i] = pads[i];
  // Set last, since engine_bridge_attach_input takes it as the sign that the sample channel is
  // ready.
  b->host_input_open = 1;
  return 0;
}

int engine_bridge_host_open_input(EngineBridge** slot, TitleHost* title, uint32_t device_flag, uint32_t first,
                                  uint32_t last, EngineBridgeHostResult* result) {
  if (result == nullptr) return ZARN_EINVAL;
  memset(result, 0, sizeof(*result));
  if (slot == nullptr || *slot == nullptr || title == nullptr) return host_result(result, ZARN_EINVAL);
  EngineBridge* b = *slot;
  if (!host_thread_is_current()) return host_result(result, ZARN_EPERM);
  HostSession* s = session_of(title);
  // host_thread_known also makes this a one-time call: it is set just below, before any device is
  // created, so a second attempt answers 16 even if the first one failed.
  if (b->title_host != title || b->host_thread_known || s == nullptr || host_session_has_input(s)) {
    return host_result(result, ZARN_EBUSY);
  }
  b->host_thread = platform_thread_identity();
  b->host_thread_known = 1;
  InputDeviceOps ops = {};
  int rc = sdl_pad_backend_create(&b->device_backend, last);
  if (rc == 0) rc = sdl_pad_backend_ops(b->device_backend, &ops);
  InputRegistryConfig config = {ENGINE_BRIDGE_REGISTRY_DEVICES, device_flag};
  if (rc == 0) rc = input_registry_create(&b->device_registry, &config, &ops);
  if (rc == 0) rc = host_input_mailbox_create(&b->mailbox);
  // Whatever was created before the failure stays in the bridge, and engine_bridge_host_destroy
  // takes it down through close_devices.
  if (rc != 0) {
    result->device_error = rc;
    return host_result(result, ZARN_EIO);
  }
  InputServiceConfig input = {b->device_registry, b->device_backend, nullptr, b->mailbox, {}, {}, first, last};
  InputWake wake = {title_wake, title};
  result->session = host_session_start_input(s, &input, &wake);
  if (result->session.kind != 0) return host_result(result, ZARN_EIO);
  PadState* pads[ENGINE_BRIDGE_PORTS] = {};
  for (uint32_t i = 0; i < ENGINE_BRIDGE_PORTS; ++i) {
    result->session = host_session_pad(s, i, &pads[i]);
    if (result->session.kind != 0) return host_result(result, ZARN_EIO);
  }
  return host_result(result, engine_bridge_host_open_pads(b, pads, host_session_has_input(s) ? 1 : 0));
}

int engine_bridge_host_close_input(EngineBridge** slot, TitleHost* title, EngineBridgeHostResult* result) {
  if (result == nullptr) return ZARN_EINVAL;
  memset(result, 0, sizeof(*result));
  if (slot == nullptr || *slot == nullptr || title == nullptr) return host_result(result, ZARN_EINVAL);
  EngineBridge* b = *slot;
  if (!host_side_thread(b)) return host_result(result, ZARN_EPERM);
  // The engine must have closed first, so that no step or channel on its side still relies on the
  // pads when they go away.
  if (b->title_host != title || !b->engine_closed) return host_result(result, ZARN_EBUSY);
  return host_result(result, close_devices(b, title, result));
}

int engine_bridge_host_destroy(EngineBridge** slot, TitleHost* title, EngineBridgeHostResult* result) {
  if (result == nullptr) return ZARN_EINVAL;
  memset(result, 0, sizeof(*result));
  if (slot == nullptr || *slot == nullptr || title == nullptr) return host_result(result, ZARN_EINVAL);
  EngineBridge* b = *slot;
  if (!host_side_thread(b)) return host_result(result, ZARN_EPERM);
  // The source must be stopped and the binding released. The engine's close is demanded only if
  // input was opened, so a bridge whose opening failed early can be destroyed directly.
  if (b->title_host != title || b->source_started || b->source_changing || b->bound ||
      (b->host_input_open && !b->engine_closed)) {
    return host_result(result, ZARN_EBUSY);
  }
  // Stays set when a step below fails. The bridge then refuses new work while the host repeats
  // this call.
  b->host_closing = 1;
  int rc = close_devices(b, title, result);
  if (rc == 0 && b->frame_owner != nullptr) rc = input_frame_owner_destroy(&b->frame_owner);
  if (rc == 0 && b->sample_channel.ring != nullptr) rc = input_sample_channel_close(&b->sample_channel);
  if (rc != 0) return host_result(result, rc);
  if (b->locks_ready) {
    int m = platform_mutex_destroy(&b->input_lock);
    // A failed mutex destroy does not stop the teardown. The first such error is kept and handed
    // out in teardown_error, while the call itself still reports success and frees the bridge.
    if (m != 0 && b->teardown_error == 0) b->teardown_error = m;
  }
  int m = platform_mutex_destroy(&b->state_lock);
  if (m != 0 && b->teardown_error == 0) b->teardown_error = m;
  // Copied out before the free, as the bridge cannot be read afterwards.
  result->teardown_error = b->teardown_error;
  free(b);
  *slot = nullptr;
  return host_result(result, 0);
}
