/*
 * Carries controller requests from other threads to the one thread that owns the queue, and runs
 * that thread's SDL input work. A requester fills a request on its stack, links it into the queue,
 * wakes the owner with an SDL event and waits until the request is completed or withdrawn. The
 * owner's pump updates window geometry and focus, drops device events, then services the queue. A
 * host link ties ports to device identities and open serials. Teardown goes from the pads to the
 * queue to the link, and a failed step leaves the slot set so that the call can be repeated.
 */
#include "enginehost/input/input_service.h"

#include <SDL2/SDL_vulkan.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/cond.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/trace_writer.h"

static_assert(sizeof(InputDeviceDescription) + sizeof(InputDeviceState) <= INPUT_REQUEST_DATA,
              "the request's data area holds a description and a state");

namespace {

// A requester rechecks its request this often, so a closed queue never strands it.
const uint32_t kWaitSliceMs = 50;
const int kReclaim = 32;
// The request result for a closed queue; the system error beside it is ZARN_ECANCELED.
const uint32_t kClosedQueue = 8;

bool on_owner(uintptr_t owner) { return platform_thread_identity() == owner; }

uint64_t trace_now() {
  uint64_t ns = 0;
  monotonic_now_ns(&ns);
  return ns;
}

InputDeviceDescription* request_description(InputRequest* r) {
  return reinterpret_cast<InputDeviceDescription*>(r->data);
}
// The state follows the description in the data area, so the two never overlap, and the assertion
// above keeps both inside it.
InputDeviceState* request_state(InputRequest* r) {
  return reinterpret_cast<InputDeviceState*>(r->data + sizeof(InputDeviceDescription));
}

// A read or rumble can end with the registry itself closing the device. The port must then forget
// the serial, or it would still count as open when ports are next assigned.
void note_detach(InputRequestQueue* q, const InputRequest* r) {
  if (r->report.closed && r->report.close_succeeded && q->callbacks.note_binding != nullptr) {
    q->callbacks.note_binding(q->callbacks.user, nullptr, r->serial, 0);
  }
}

// Runs one request on the owner thread, either straight from run or from the service loop. The
// outcome stays in the request, and the requester copies it out afterwards.
void execute(InputRequestQueue* q, InputRequest* r) {
  // Sampling is done before exec_mutex is taken. Its result is 0 whatever the pads report, because
  // the status of a single pad belongs in the sample set.
  if (r->operation == INPUT_OP_SAMPLE) {
    pad_sample_all(r->pad_set, r->samples);
    r->result = 0;
    return;
  }
  const InputRequestCallbacks& cb = q->callbacks;
  platform_mutex_lock(&q->exec_mutex);
  switch (r->operation) {
    case INPUT_OP_OPEN:
      r->result = input_registry_open(q->registry, &r->identity, &r->serial, &r->report);
      // The binding is noted as soon as there is a serial, before the description is fetched. If
      // describing then fails, the requester gets the error together with the serial and can still
      // close the device.
      if (r->serial != 0) cb.note_binding(cb.user, &r->identity, r->serial, 1);
      if (r->result == 0) r->result = cb.describe(cb.user, &r->identity, request_description(r));
      break;
    case INPUT_OP_READ:
      r->result = input_registry_read(q->registry, r->serial, request_state(r),
                                      cb.background_events(cb.user), &r->report);
      note_detach(q, r);
      break;
    case INPUT_OP_RUMBLE:
      r->result = input_registry_set_output(q->registry, r->serial, r->motors,
                                            cb.background_events(cb.user), &r->report);
      note_detach(q, r);
      break;
    case INPUT_OP_ASSIGN:
      r->result = cb.assign_port(cb.user, r->port, &r->identity, &r->assigned);
      break;
    // INPUT_OP_CLOSE lands here. The port's serial is cleared only if the registry did close the
    // device.
    default:
      r->result = input_registry_close(q->registry, r->serial);
      if (r->result == 0) cb.note_binding(cb.user, nullptr, r->serial, 0);
      break;
  }
  platform_mutex_unlock(&q->exec_mutex);
}

// The caller holds the queue mutex. The walk keeps the address of the link that leads to each
// request, so the head needs no special case. With A then B queued, removing B stops at A's next
// field and tail moves back to it; removing a lone request puts tail back at head. A request no
// longer in the list changes nothing.
void unlink_request(InputRequestQueue* q, InputRequest* r) {
  for (InputRequest** p = &q->head; *p != nullptr; p = &(*p)->next) {
    if (*p == r) {
      *p = r->next;
      if (q->tail == &r->next) q->tail = p;
      r->next = nullptr;
      return;
    }
  }
}

// Hands a request to the owner and returns its result, with queue, wake and wait errors in
// system_error. The request lies on the requester's stack, so this must not return while the owner
// may still write to it: it leaves only once the request is completed, or unlinked before being
// claimed.
int run(InputRequestQueue* q, InputRequest* r, int32_t* system_error) {
  *system_error = 0;
  if (q == nullptr) {
    *system_error = ZARN_EINVAL;
    return ZARN_EINVAL;
  }
  platform_mutex_lock(&q->mutex);
  if (q->closed) {
    platform_mutex_unlock(&q->mutex);
    *system_error = ZARN_ECANCELED;
    return kClosedQueue;
  }
  // Counted from here until the requester leaves, on the owner's own path too, so that destroying
  // the queue can tell that someone is still using it.
  q->active += 1;
  // The owner runs its own request at once, ahead of queued ones. If it waited it would block the
  // only thread that can service the queue.
  if (on_owner(q->owner)) {
    platform_mutex_unlock(&q->mutex);
    execute(q, r);
    platform_mutex_lock(&q->mutex);
    q->active -= 1;
    platform_mutex_unlock(&q->mutex);
    return r->result;
  }
  bool traced = trace_switch_enabled() != 0;
  // A non-zero start time also tells the owner to stamp this request, so it has to be set before
  // the request becomes visible in the list.
  if (traced) r->start_ns = trace_now();
  r->next = nullptr;
  *q->tail = r;
  q->tail = &r->next;
  platform_mutex_unlock(&q->mutex);

  // The wake is sent after the request is linked, so an owner that reacts at once finds it, and
  // without the mutex held, since the owner needs that to take the request.
  int wake = q->callbacks.wake(q->callbacks.user);
  if (wake < 0) wake = ZARN_EIO;
  uint64_t notified_ns = traced ? trace_now() : 0;

  platform_mutex_lock(&q->mutex);
  // With no wake the owner may not come round soon, so an unclaimed request is taken back. A
  // claimed one is already being executed and must be waited for; its real result is then returned
  // with the wake error in system_error.
  if (wake != 0 && !r->claimed) {
    unlink_request(q, r);
    q->active -= 1;
    platform_cond_broadcast(&q->cond);
    platform_mutex_unlock(&q->mutex);
    *system_error = wake;
    return INPUT_WITHDRAWN;
  }
  int wait_error = 0;
  while (!r->completed) {
    // Closing the queue frees only requesters whose request is still in the list. After a claim
    // the loop goes on until the owner marks completion.
    if (q->closed && !r->claimed) {
      unlink_request(q, r);
      r->result = kClosedQueue;
      wait_error = ZARN_ECANCELED;
      break;
    }
    int rc = platform_cond_wait_for(&q->cond, &q->mutex, 0, kWaitSliceMs);
    // A wait that fails outright is no reason to leave, because the owner may hold the request.
    // The first error is kept, and the mutex is let go for a moment so that the owner can get in
    // and set completed.
    if (rc != 0 && rc != ZARN_ETIMEDOUT) {
      if (wait_error == 0) wait_error = rc;
      platform_mutex_unlock(&q->mutex);
      platform_thread_yield();
      platform_mutex_lock(&q->mutex);
    }
  }
  q->active -= 1;
  // Wakes a destroy call that waits for the active count to reach zero.
  platform_cond_broadcast(&q->cond);
  platform_mutex_unlock(&q->mutex);
  *system_error = wake != 0 ? wake : wait_error;
  if (traced) {
    trace_write_line(
        "NATIVE_INPUT_REQUEST operation=%d start_ns=%llu notified_ns=%llu claimed_ns=%llu "
        "completed_ns=%llu monotonic_ns=%llu result=%d error=%d\n",
        (int)r->operation, (unsigned long long)r->start_ns, (unsigned long long)notified_ns,
        (unsigned long long)r->claimed_ns, (unsigned long long)r->completed_ns,
        (unsigned long long)trace_now(), r->result, *system_error);
  }
  return r->result;
}

void init_request(InputRequest* r, uint32_t operation) {
  memset(r, 0, sizeof(*r));
  r->operation = operation;
}

}  // namespace

// The calling thread becomes the owner, the only one that may service the queue. The slot must
// hold null on entry and is written only on success; each failure undoes the steps before it.
int input_request_queue_create(InputRequestQueue** slot, InputDeviceRegistry* registry,
                               const InputRequestCallbacks* callbacks) {
  if (slot == nullptr || *slot != nullptr || registry == nullptr || callbacks == nullptr ||
      callbacks->wake == nullptr || callbacks->background_events == nullptr ||
      callbacks->describe == nullptr || callbacks->assign_port == nullptr ||
      callbacks->note_binding == nullptr) {
    return ZARN_EINVAL;
  }
  InputRequestQueue* q = static_cast<InputRequestQueue*>(calloc(1, sizeof(InputRequestQueue)));
  if (q == nullptr) return ZARN_ENOMEM;
  int rc = platform_mutex_init(&q->mutex);
  if (rc != 0) {
    free(q);
    return rc;
  }
  rc = platform_mutex_init(&q->exec_mutex);
  if (rc == 0) {
    rc = cond_create(&q->cond);
    if (rc != 0) platform_mutex_destroy(&q->exec_mutex);
  }
  if (rc != 0) {
    platform_mutex_destroy(&q->mutex);
    free(q);
    return rc;
  }
  q->registry = registry;
  q->owner = platform_thread_identity();
  // An empty queue has tail pointing at head, so appending through tail works the same for the
  // first request as for later ones.
  q->tail = &q->head;
  q->callbacks = *callbacks;
  *slot = q;
  return ZARN_OK;
}

// Closes the queue and frees it once the requesters have left. After ZARN_EBUSY the queue exists
// but stays closed: new requests get the closed result, and the call can be repeated.
int input_request_queue_destroy(InputRequestQueue** slot) {
  if (slot == nullptr || *slot == nullptr) return ZARN_OK;
  InputRequestQueue* q = *slot;
  platform_mutex_lock(&q->mutex);
  q->closed = 1;
  uint32_t waiting = 0;
  for (InputRequest* r = q->head; r != nullptr; r = r->next) ++waiting;
  // Requests still in the list can withdraw, but one that was claimed has left the list and still
  // counts as active. With three active and two listed, one is in the owner's hands or its
  // requester has not yet returned, so the memory must stay.
  if (q->active > waiting) {  // one is running
    platform_mutex_unlock(&q->mutex);
    return ZARN_EBUSY;
  }
  // Unclaimed requesters see the closed flag, withdraw and leave; wait until they have.
  platform_cond_broadcast(&q->cond);
  while (q->active > 0) platform_cond_wait_for(&q->cond, &q->mutex, 0, kWaitSliceMs);
  platform_mutex_unlock(&q->mutex);
  cond_destroy(&q->cond);
  platform_mutex_destroy(&q->exec_mutex);
  platform_mutex_destroy(&q->mutex);
  free(q);
  *slot = nullptr;
  return ZARN_OK;
}

// Runs the queued requests in order of arrival. The mutex is released around each one, so others
// can queue meanwhile, and the loop picks those up before it returns. Returns 0 only for a null
// queue or a thread other than the owner.
int input_request_queue_service(InputRequestQueue* queue) {
  if (queue == nullptr || !on_owner(queue->owner)) return 0;
  platform_mutex_lock(&queue->mutex);
  while (queue->head != nullptr) {
    InputRequest* r = queue->head;
    queue->head = r->next;
    // Tail still points into the request just taken, which will vanish with its requester's stack
    // frame, so it goes back to head when the list runs empty.
    if (queue->head == nullptr) queue->tail = &queue->head;
    r->next = nullptr;
    r->claimed = 1;
    if (r->start_ns != 0) r->claimed_ns = trace_now();
    platform_mutex_unlock(&queue->mutex);
    execute(queue, r);
    // Stamped before completed is set, while the request is certain to exist.
    if (r->start_ns != 0) r->completed_ns = trace_now();
    platform_mutex_lock(&queue->mutex);
    r->completed = 1;  // the requester may return at once: r is not touched after this
    platform_cond_broadcast(&queue->cond);
  }
  platform_mutex_unlock(&queue->mutex);
  return 1;
}

bool input_request_queue_idle(InputRequestQueue* queue) {
  if (queue == nullptr || !on_owner(queue->owner)) return false;
  platform_mutex_lock(&queue->mutex);
  // An empty list is not enough: a claimed request, or a requester that has not yet left run,
  // still counts as active.
  bool idle = queue->head == nullptr && queue->active == 0;
  platform_mutex_unlock(&queue->mutex);
  return idle;
}

int input_request_open(InputRequestQueue* queue, const InputDeviceIdentity* identity,
                       uint64_t* serial, InputDeviceDescription* description,
                       InputDeviceReport* report, int32_t* system_error) {
  // Outputs that were passed are cleared before the argument check, so even a rejected call leaves
  // zeros in them.
  if (serial) *serial = 0;
  if (description) memset(description, 0, sizeof(*description));
  if (report) memset(report, 0, sizeof(*report));
  if (system_error) *system_error = 0;
  if (identity == nullptr || serial == nullptr || description == nullptr || report == nullptr ||
      system_error == nullptr) {
    return INPUT_BAD_ARGUMENT;
  }
  InputRequest r;
  init_request(&r, INPUT_OP_OPEN);
  r.identity = *identity;
  // The outputs are copied whatever the result. A request that never ran still holds zeros from
  // init_request, and one that failed midway may carry a serial and a report worth having.
  int rc = run(queue, &r, system_error);
  *serial = r.serial;
  *description = *request_description(&r);
  *report = r.report;
  return rc;
}

int input_request_read(InputRequestQueue* queue, uint64_t serial, InputDeviceState* state,
                       InputDeviceReport* report, int32_t* system_error) {
  if (state) memset(state, 0, sizeof(*state));
  if (report) memset(report, 0, sizeof(*report));
  if (system_error) *system_error = 0;
  if (state == nullptr || report == nullptr || system_error == nullptr) return INPUT_BAD_ARGUMENT;
  InputRequest r;
  init_request(&r, INPUT_OP_READ);
  r.serial = serial;
  int rc = run(queue, &r, system_error);
  *state = *request_state(&r);
  *report = r.report;
  return rc;
}

int input_request_rumble(InputRequestQueue* queue, uint64_t serial,
                         const uint16_t motors[INPUT_MAX_MOTORS], InputDeviceReport* report,
                         int32_t* system_error) {
  if (report) memset(report, 0, sizeof(*report));
  if (system_error) *system_error = 0;
  if (motors == nullptr || report == nullptr || system_error == nullptr) return INPUT_BAD_ARGUMENT;
  InputRequest r;
  init_request(&r, INPUT_OP_RUMBLE);
  r.serial = serial;
  // The size comes from the request's array, because motors is only a pointer here, whatever its
  // declared bound.
  memcpy(r.motors, motors, sizeof(r.motors));
  int rc = run(queue, &r, system_error);
  *report = r.report;
  return rc;
}

int input_request_close(InputRequestQueue* queue, uint64_t serial, int32_t* system_error) {
  if (system_error) *system_error = 0;
  if (system_error == nullptr) return INPUT_BAD_ARGUMENT;
  InputRequest r;
  init_request(&r, INPUT_OP_CLOSE);
  r.serial = serial;
  return run(queue, &r, system_error);
}

// A result of 0 does not mean that a device was found. With no controller for the port, assigned
// stays 0 and the identity stays zeroed.
int input_request_assign_port(InputRequestQueue* queue, uint32_t port,
                              InputDeviceIdentity* identity, uint32_t* assigned,
                              int32_t* system_error) {
  if (identity) memset(identity, 0, sizeof(*identity));
  if (assigned) *assigned = 0;
  if (system_error) *system_error = 0;
  if (port >= PAD_PORTS || identity == nullptr || assigned == nullptr || system_error == nullptr) {
    return INPUT_BAD_ARGUMENT;
  }
  InputRequest r;
  init_request(&r, INPUT_OP_ASSIGN);
  r.port = port;
  int rc = run(queue, &r, system_error);
  *identity = r.identity;
  *assigned = r.assigned;
  return rc;
}

// The owner reads the set and fills the samples through these pointers, so both must stay valid
// for the whole call. False means that the request did not run; a pad that failed is reported in
// the samples, not here.
bool input_request_sample(InputRequestQueue* queue, const PadSet* set, PadSampleSet* out,
                          int32_t* system_error) {
  if (system_error) *system_error = 0;
  if (set == nullptr || out == nullptr || system_error == nullptr) return false;
  memset(out, 0, sizeof(*out));
  InputRequest r;
  init_request(&r, INPUT_OP_SAMPLE);
  r.pad_set = set;
  r.samples = out;
  int rc = run(queue, &r, system_error);
  return rc == 0;
}

// ---- the host link --------------------------------------------------------------------------

int input_wake_post(uint32_t event_type) {
  if (event_type < 0x8000u || event_type > 0xFFFFu) return ZARN_EINVAL;
  SDL_Event e;
  memset(&e, 0, sizeof(e));
  e.type = event_type;
  int pushed = SDL_PushEvent(&e);
  // A push can fail because SDL's queue is full. Up to 32 input events are then taken out, from
  // the first of the ranges that has any, and the push is tried once more. The pump drops these
  // same ranges, so nothing is lost that it would have kept.
  if (pushed < 0) {
    static const uint32_t kRanges[3][2] = {{0x600, 0x604}, {0x650, 0x652}, {0x656, 0x659}};
    SDL_Event reclaimed[kReclaim];
    int removed = 0;
    for (const auto& range : kRanges) {
      removed = SDL_PeepEvents(reclaimed, kReclaim, SDL_GETEVENT, range[0], range[1]);
      if (removed != 0) break;
    }
    if (removed > 0) {
      pushed = SDL_PushEvent(&e);
      if (trace_switch_enabled()) {
        trace_write_line("NATIVE_INPUT_RETRY reclaimed=%d result=%d\n", removed, pushed);
      }
    }
  }
  // SDL_PushEvent gives 1 when the event was queued, 0 when an event filter refused it and a
  // negative value on error; only 1 counts as a wake.
  if (pushed == 1) return ZARN_OK;
  fprintf(stderr, "native input wake failed: result=%d type=%u SDL=%s\n", pushed, event_type,
          pushed < 0 ? SDL_GetError() : "event filtered");
  return ZARN_EIO;
}

namespace {

// The event is posted before the host's own wake function is called, so a loop that this function
// wakes already has the event in its queue.
int link_wake(void* user) {
  InputHostLink* link = static_cast<InputHostLink*>(user);
  int rc = input_wake_post(link->event_type);
  if (rc != 0) return rc;
  if (link->wake.fn != nullptr) link->wake.fn(link->wake.user);
  return 0;
}

uint32_t link_background(void*) {
  return SDL_GetHintBoolean("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", SDL_FALSE) ? 1u : 0u;
}

int link_describe(void* user, const InputDeviceIdentity* identity, InputDeviceDescription* out) {
  return sdl_pad_backend_describe_open(static_cast<InputHostLink*>(user)->backend, identity, out);
}

bool same_identity(const InputDeviceIdentity& a, const InputDeviceIdentity& b) {
  return a.kind == b.kind && a.value == b.value;
}

// Assigns controllers to ports and reports the device on one of them. Ports keep their device
// across calls: if A on port 0 is unplugged and closed while B is on port 1, a new controller C
// takes port 0 and B does not move.
int link_assign_port(void* user, uint32_t port, InputDeviceIdentity* identity, uint32_t* assigned) {
  InputHostLink* link = static_cast<InputHostLink*>(user);
  static thread_local SdlJoystickEntry entries[SDLPAD_MAX_ENTRIES];
  uint32_t count = 0;
  int rc = sdl_pad_backend_enumerate(link->backend, entries, SDLPAD_MAX_ENTRIES, &count);
  if (rc != 0) return rc;
  if (count > SDLPAD_MAX_ENTRIES) count = SDLPAD_MAX_ENTRIES;
  for (InputServicePort& b : link->ports) {
    if (b.identity.kind == 0) continue;
    bool found = false;
    for (uint32_t i = 0; i < count && !found; ++i) {
      InputDeviceIdentity id{entries[i].kind, 0, entries[i].identity_value};
      found = entries[i].is_game_controller && same_identity(id, b.identity);
    }
    // A missing device keeps its port as long as its serial is open; the port is freed by the
    // first assignment after the close.
    if (!found && b.serial == 0) b = InputServicePort{};
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!entries[i].is_game_controller) continue;
    InputDeviceIdentity id{entries[i].kind, 0, entries[i].identity_value};
    bool bound = false;
    // A controller that already has a port is passed over, so none is given two.
    for (const InputServicePort& b : link->ports) bound = bound || same_identity(b.identity, id);
    if (bound) continue;
    // The lowest free port is taken. When no port is free, the controller goes without one until a
    // later call.
    for (InputServicePort& b : link->ports) {
      if (b.identity.kind == 0) {
        b.identity = id;
        b.serial = 0;
        break;
      }
    }
  }
  if (link->ports[port].identity.kind != 0) {
    *identity = link->ports[port].identity;
    *assigned = 1;
  }
  return 0;
}

// Attaching finds the port by identity and stores the serial; detaching finds it by serial and
// clears only that. The identity stays, so a device that is reopened gets the same port.
void link_note_binding(void* user, const InputDeviceIdentity* identity, uint64_t serial,
                       uint32_t attach) {
  InputHostLink* link = static_cast<InputHostLink*>(user);
  for (InputServicePort& b : link->ports) {
    if (attach ? (identity != nullptr && b.identity.kind != 0 && same_identity(b.identity, *identity))
               : (serial != 0 && b.serial == serial)) {
      b.serial = attach ? serial : 0;
      return;
    }
  }
}

// Removes the queued wake events in batches of 16. A short batch shows that the queue has run dry:
// 40 events take reads of 16, 16 and 8.
int drain_wake_events(uint32_t type) {
  SDL_Event events[16];
  for (;;) {
    int n = SDL_PeepEvents(events, 16, SDL_GETEVENT, type, type);
    if (n < 0) return ZARN_EIO;
    if (n < 16) return 0;
  }
}

int link_create(InputHostLink** slot, InputDeviceRegistry* registry, SdlPadBackend* backend,
                InputWake wake) {
  InputHostLink* link = static_cast<InputHostLink*>(calloc(1, sizeof(InputHostLink)));
  if (link == nullptr) return ZARN_ENOMEM;
  *slot = link;
  link->owner = platform_thread_identity();
  link->backend = backend;
  link->wake = wake;
  uint32_t type = SDL_RegisterEvents(1);
  if (type == static_cast<uint32_t>(-1)) return ZARN_EIO;
  link->event_type = type;
  InputRequestCallbacks cb{link_wake, link_background, link_describe, link_assign_port,
                           link_note_binding, link};
  return input_request_queue_create(&link->queue, registry, &cb);
}

// The queue goes first, so no requester is left to post another wake when the events are drained.
// If draining fails, a repeated call passes over the queue, whose slot is already null.
int link_destroy(InputHostLink** slot) {
  InputHostLink* link = *slot;
  if (link == nullptr) return 0;
  int rc = input_request_queue_destroy(&link->queue);
  if (rc != 0) return rc;
  if (link->event_type != 0 && drain_wake_events(link->event_type) != 0) return ZARN_EIO;
  free(link);
  *slot = nullptr;
  return 0;
}

void copy_status(const PadStatus& s, InputServiceResult* r) {
  r->host_error = s.host_error;
  r->rumble_result = s.rumble_result;
  r->absent_code = s.absent_code;
  r->cleanup_error = s.cleanup_error;
  r->map_error = s.map_error;
  r->system_error = s.system_error;
}

int link_service(InputHostLink* link, PadState* const pads[PAD_PORTS], InputServiceResult* result) {
  // Drained before the queue is serviced, not after. A request linked in between has its event
  // posted after the drain and so wakes the owner again, where a later drain could swallow the
  // event of a request nobody had served.
  int rc = drain_wake_events(link->event_type);
  if (rc != 0) result->system_error = rc;
  if (!input_request_queue_service(link->queue) && result->system_error == 0) {
    result->system_error = ZARN_EIO;
  }
  bool recorded = result->host_error != 0 || result->system_error != 0 || result->cleanup_error != 0;
  // Each pad gets its rumble refresh even after a failure, but only the first failure is written
  // to the result.
  for (uint32_t i = 0; i < PAD_PORTS; ++i) {
    if (pads[i] == nullptr) {
      if (!recorded) result->system_error = ZARN_EINVAL;
      recorded = true;
      continue;
    }
    PadStatus s;
    if (!pad_state_refresh_rumble(pads[i], &s) && !recorded) {
      copy_status(s, result);
      recorded = true;
    }
  }
  return result->host_error == 0 && result->system_error == 0 && result->cleanup_error == 0;
}

// The stored pointer is only compared with what SDL finds under the id, so a destroyed window is
// noticed without being touched.
bool window_matches(const InputService* s) {
  return s->window_id != 0 && SDL_GetWindowFromID(s->window_id) == s->window;
}

uint32_t window_focused(const InputService* s) {
  if (!window_matches(s)) return 0;
  // A focus function from the host takes the place of SDL's keyboard focus, but the window must
  // still be shown and not minimized.
  uint32_t keyboard = s->focus.fn != nullptr ? s->focus.fn(s->focus.user, s->window)
                                             : (SDL_GetKeyboardFocus() == s->window ? 1u : 0u);
  uint32_t flags = SDL_GetWindowFlags(s->window);
  return keyboard && (flags & SDL_WINDOW_SHOWN) && !(flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED))
             ? 1u
             : 0u;
}

HostInputGeometry build_geometry(const InputService* s, uint32_t focused) {
  HostInputGeometry g{};
  g.window_id = s->window_id;
  if (window_matches(s)) {
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(s->window, &w, &h);
    SDL_Vulkan_GetDrawableSize(s->window, &dw, &dh);
    g.window_width = w > 0 ? static_cast<uint32_t>(w) : 0;
    g.window_height = h > 0 ? static_cast<uint32_t>(h) : 0;
    g.drawable_width = dw > 0 ? static_cast<uint32_t>(dw) : 0;
    g.drawable_height = dh > 0 ? static_cast<uint32_t>(dh) : 0;
  }
  g.aspect_width = s->aspect_width;
  g.aspect_height = s->aspect_height;
  g.focused = focused;
  // The pointer counts as unavailable until proven usable: the caller must allow it, an aspect
  // must be set and each size must be non-zero. A 1280x720 window with a 2560x1440 drawable and
  // aspect 16:9 passes; a drawable height of 0 does not.
  g.pointer_unavailable = 1;
  if (!s->pointer_unavailable && s->aspect_width != 0) {
    bool bad = g.window_width == 0 || g.window_height == 0 || g.drawable_width == 0 ||
               g.drawable_height == 0 || g.aspect_height == 0;
    g.pointer_unavailable = bad ? 1u : 0u;
  }
  return g;
}

struct DropCounts {
  uint32_t window_id;
  uint32_t drop_motion;
  uint32_t joystick, controller, motion, retained;
};

// SDL calls this for each queued event and removes those that get 0. Mouse motion goes only if the
// pump asks for it and it belongs to this window.
int drop_device_events(void* user, SDL_Event* e) {
  DropCounts* c = static_cast<DropCounts*>(user);
  uint32_t t = e->type;
  if (t >= 0x600 && t <= 0x604) {
    c->joystick += 1;
    return 0;
  }
  if ((t >= 0x650 && t <= 0x652) || (t >= 0x656 && t <= 0x659)) {
    c->controller += 1;
    return 0;
  }
  if (c->drop_motion && t == SDL_MOUSEMOTION && e->motion.windowID == c->window_id) {
    c->motion += 1;
    return 0;
  }
  c->retained += 1;
  return 1;
}

}  // namespace

int input_service_create(InputService** slot, const InputServiceConfig* config,
                         InputServiceResult* result) {
  if (result == nullptr) return 0;
  memset(result, 0, sizeof(*result));
  if (slot == nullptr || *slot != nullptr || config == nullptr || config->registry == nullptr ||
      config->backend == nullptr || config->window == nullptr || config->mailbox == nullptr ||
      config->wake.fn == nullptr) {
    result->system_error = ZARN_EINVAL;
    return 0;
  }
  InputService* s = static_cast<InputService*>(calloc(1, sizeof(InputService)));
  if (s == nullptr) {
    result->system_error = ZARN_ENOMEM;
    return 0;
  }
  s->owner = platform_thread_identity();
  s->registry = config->registry;
  s->window = config->window;
  s->mailbox = config->mailbox;
  s->focus = config->focus;
  s->window_id = SDL_GetWindowID(config->window);
  s->filter.mailbox = config->mailbox;
  s->filter.window_id = s->window_id;
  *slot = s;
  if (!window_matches(s)) {
    result->system_error = ZARN_EINVAL;
    return 0;
  }
  // The link comes before the pads because they are created on its queue.
  int rc = link_create(&s->link, config->registry, config->backend, config->wake);
  if (rc != 0) {
    result->system_error = rc;
    return 0;
  }
  for (uint32_t i = 0; i < PAD_PORTS; ++i) {
    int32_t code = 0;
    if (!pad_state_create(&s->pads[i], s->link->queue, config->refresh_ms, config->rumble_ms, &code) ||
        !pad_state_assign_port(s->pads[i], i)) {
      result->system_error = code != 0 ? code : ZARN_EINVAL;
      return 0;
    }
  }
  return 1;
}

PadState* input_service_pad(InputService* service, uint32_t port) {
  if (service == nullptr || port >= PAD_PORTS) return nullptr;
  return service->pads[port];
}

InputRequestQueue* input_service_queue(InputService* service) {
  return service != nullptr && service->link != nullptr ? service->link->queue : nullptr;
}

int input_service_bind_window(InputService* service, SDL_Window* window) {
  if (service == nullptr || window == nullptr || !on_owner(service->owner)) return 0;
  uint32_t id = SDL_GetWindowID(window);
  if (id == 0 || SDL_GetWindowFromID(id) != window) return 0;
  // A button latched in the old window must not carry over to the new one.
  if (id != service->window_id) service->filter.button_latch = 0;
  service->window = window;
  service->window_id = id;
  service->filter.window_id = id;
  return 1;
}

// Takes effect at the next pump, which builds the geometry from these values. An aspect width of 0
// makes the pointer unavailable.
int input_service_set_aspect(InputService* service, uint32_t aspect_width, uint32_t aspect_height,
                             uint32_t pointer_unavailable) {
  if (service == nullptr || !on_owner(service->owner)) return 0;
  service->aspect_width = aspect_width;
  service->aspect_height = aspect_height;
  service->pointer_unavailable = pointer_unavailable ? 1u : 0u;
  return 1;
}

// One pass of the owner's input work. It returns 1 only if the focus was set, the window still
// matches and the link service succeeded.
int input_service_pump(InputService* service, InputServiceResult* result) {
  if (result == nullptr) return 0;
  memset(result, 0, sizeof(*result));
  if (service == nullptr || !on_owner(service->owner)) {
    result->system_error = ZARN_EPERM;
    return 0;
  }
  SDL_PumpEvents();
  uint32_t focused = window_focused(service);

  HostInputGeometry g = build_geometry(service, focused);
  // The first pump and any change of size, aspect, focus or window clear the button latch, since a
  // held button was judged against the old geometry.
  if (!service->sent_valid || memcmp(&g, &service->sent, sizeof(g)) != 0) {
    service->filter.button_latch = 0;
    service->sent = g;
    service->sent_valid = 1;
  }
  int rc = host_input_mailbox_set_geometry(service->mailbox, &g);
  uint32_t attached = 0;
  uint64_t generation = 0;
  if (rc == 0) rc = host_input_mailbox_query(service->mailbox, &attached, &generation);
  // A mailbox failure ends the pass here, before events are dropped or requests serviced.
  if (rc != 0) {
    result->system_error = rc;
    return 0;
  }
  // The pointer filter needs an attached mailbox, focus and a usable pointer. When it does not
  // run, the window's mouse motion is dropped below instead, so it cannot pile up in the queue.
  bool filtered = attached && focused && !g.pointer_unavailable;
  if (filtered) host_input_filter_run(&service->filter, generation);

  DropCounts counts{};
  counts.window_id = service->window_id;
  counts.drop_motion = filtered ? 0u : 1u;
  SDL_FilterEvents(drop_device_events, &counts);
  service->joystick_total += counts.joystick;
  service->controller_total += counts.controller;
  service->motion_total += counts.motion;
  if (counts.retained > service->peak_retained) service->peak_retained = counts.retained;
  if (trace_switch_enabled()) {
    uint64_t now = trace_now();
    // At most one trace line per second; the totals run on, while the retained count is for this
    // pass.
    if (now - service->last_trace_ns >= 1000000000ull) {
      trace_write_line("NATIVE_INPUT_QUEUE joystick=%llu controller=%llu motion=%llu retained=%u peak=%u\n",
                       (unsigned long long)service->joystick_total,
                       (unsigned long long)service->controller_total,
                       (unsigned long long)service->motion_total, counts.retained,
                       service->peak_retained);
      service->last_trace_ns = now;
    }
  }

  int focus_rc = input_registry_set_focus(service->registry, focused);
  if (focus_rc == 0) {
    // Rumble is marked dirty when focus is lost, and also when the first known state is unfocused.
    // This precedes link_service, which refreshes the pads in the same pass. If setting the focus
    // failed, last_focus stays as it was and the change is seen again next time.
    if (!focused && (!service->focus_known || service->last_focus)) {
      for (PadState* pad : service->pads) pad_state_mark_rumble_dirty(pad);
    }
    service->focus_known = 1;
    service->last_focus = focused;
  }
  int ok = service->link != nullptr ? link_service(service->link, service->pads, result) : 0;
  if (service->link == nullptr && result->system_error == 0) result->system_error = ZARN_EINVAL;
  if (focus_rc != 0) result->host_error = focus_rc;
  bool matches = window_matches(service);
  if (!matches && result->system_error == 0) result->system_error = ZARN_EINVAL;
  return focus_rc == 0 && matches && ok ? 1 : 0;
}

// Must run on the owner thread. A null service counts as success, and the registry, backend,
// window and mailbox are left to their owners.
int input_service_destroy(InputService** slot, InputServiceResult* result) {
  if (result != nullptr) memset(result, 0, sizeof(*result));
  if (slot == nullptr || *slot == nullptr) return 1;
  InputService* s = *slot;
  InputServiceResult scratch{};
  if (result == nullptr) result = &scratch;
  if (!on_owner(s->owner)) {
    result->system_error = ZARN_EPERM;
    return 0;
  }
  int rc = host_input_mailbox_clear(s->mailbox);
  if (rc != 0) {
    result->system_error = rc;
    return 0;
  }
  s->filter.button_latch = 0;
  // The pads go before the link because they use its queue.
  for (PadState*& pad : s->pads) {
    PadStatus status;
    if (!pad_state_destroy(&pad, &status)) {
      copy_status(status, result);
      return 0;
    }
  }
  rc = link_destroy(&s->link);
  if (rc != 0) {
    result->system_error = rc;
    return 0;
  }
  free(s);
  *slot = nullptr;
  return 1;
}
