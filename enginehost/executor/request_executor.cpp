/*
 * Serves render requests that arrive over a request channel, on the host thread that created the
 * executor. A step claims one item: a request is copied out of its descriptor, admitted against
 * the current core and target ids, dispatched to the render handle and answered with a packed
 * completion, while a retire claim gives back what the request's slot still holds. Dispatch, loans
 * and retirement share the slot state, so a slot is not released while its frame or payload is
 * out. An END that the core has not finished stays held, and the next step resumes it before
 * claiming anything new. Over a lifetime the order is create, bind a device, serve steps, close,
 * step until the slots are free, then destroy.
 */
#include "enginehost/executor/request_executor.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/log.h"
#include "host/platform/thread.h"
#include "host/runtime/host_thread.h"

namespace {

// Incremented before use, so the first executor gets id 1 and 0 names none. executor_create
// refuses at UINT64_MAX instead of wrapping round to ids already given out.
uint64_t g_executor_ids = 0;  // host thread only

// Acquire loads pair with the release stores below because executor_open_producer and
// executor_release_lease test these flags without a thread check, so plain accesses could race
// with executor_close.
uint32_t load_flag(const uint32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void store_flag(uint32_t* p, uint32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

void clear(ExecutorResult* r) { memset(r, 0, sizeof *r); }

// Returns false so that a bool caller can record the code and leave in one statement; void callers
// cast the value away.
bool fail(ExecutorResult* r, uint32_t code) {
  r->code = code;
  return false;
}

// Keeps the channel's own code, error and flag beside EXECUTOR_CHANNEL, so the caller can still
// tell which channel failure lies behind it.
bool channel_fail(ExecutorResult* r, RequestResult c) {
  r->code = EXECUTOR_CHANNEL;
  r->channel_code = c.code;
  r->channel_error = c.error;
  r->channel_flag = c.flag;
  return false;
}

bool render_fail(ExecutorResult* r, const HandleResult* h) {
  r->code = EXECUTOR_RENDER;
  r->handle = *h;
  return false;
}

// Being on the host thread is not enough: the identity must also equal the one recorded at
// creation, so an executor stays bound to its creating thread.
bool on_thread(const RequestExecutor* ex) {
  return host_thread_is_current() && ex->thread == platform_thread_identity();
}

// Clears the result before any test, so after a true return the code reads as success until
// something fails; executor_return_image depends on that when it checks the code after
// release_lease. It ignores the closed flag, which lets calls such as executor_report work on a
// closed executor.
bool enter(ExecutorResult* r, RequestExecutor* ex) {
  clear(r);
  if (!ex) return fail(r, EXECUTOR_BAD_ARGUMENT);
  if (!on_thread(ex)) return fail(r, EXECUTOR_WRONG_THREAD);
  return true;
}

// Adds the closed test to enter. closed is not close_requested: closed marks an executor whose
// channel creation failed, while close_requested still lets steps drain the channel.
bool enter_open(ExecutorResult* r, RequestExecutor* ex) {
  if (!enter(r, ex)) return false;
  if (load_flag(&ex->closed)) return fail(r, EXECUTOR_STATE);
  return true;
}

// Both reserved words must be zero, so a ticket with stray data there matches nothing, not even a
// bytewise equal one.
bool keys_equal(const RequestTicket* a, const RequestTicket* b) {
  return a->channel_id == b->channel_id && a->producer_token == b->producer_token &&
         a->slot_token == b->slot_token && a->slot_index == b->slot_index && a->reserved == 0 && b->reserved == 0;
}

// The index is range-checked before it selects a slot, because the ticket comes from a caller. A
// null ticket, a free slot, or a slot that now serves a request with other tokens all give null.
ExecutorSlot* slot_by_key(RequestExecutor* ex, const RequestTicket* key) {
  if (!key || key->slot_index >= ex->config.channel.slot_count) return nullptr;
  ExecutorSlot* s = &ex->slots[key->slot_index];
  return s->in_use && keys_equal(&s->key, key) ? s : nullptr;
}

// Null until a target is created and again after it is destroyed, so callers test it or rely on
// admission, which needs a nonzero target_id.
RenderTarget* current_target(RequestExecutor* ex) { return ex->targets[ex->current]; }

// ---- configuration ----

bool config_ok(const ExecutorConfig* c) {
  const RenderCoreOpenConfig* k = &c->core;
  // max_targets is held to 1 or 2, tighter than the 1 to 4 of the handle's configuration, because
  // the executor has two target places and finds the other one as 1 - current. The budgets and the
  // size are not tested here; they go to render_handle_open as given.
  return c->version == 1 && c->channel.slot_count >= 1 && c->channel.slot_count <= EXECUTOR_MAX_SLOTS &&
         c->channel.items_per_slot >= 2 && c->channel.payload_bytes >= EXECUTOR_MIN_PAYLOAD && k->version == 1 &&
         k->mode <= 2 && k->core_version == 1 && (k->max_targets == 1 || k->max_targets == 2);
}

// ---- admission ----

struct Request {
  uint32_t version;
  uint32_t type;
  uint64_t token;
  uint64_t core_id;
  uint64_t target_id;
  // The meaning depends on type: CREATE_TARGET uses the first five words, CLEAR three (buffer,
  // packed colour, stencil), and READBACK, BEGIN and END one (buffer).
  uint32_t args[16];
};

Request request_of(const RequestDescriptor* d) {
  Request q;
  q.version = d->version;
  q.type = d->kind;
  q.token = d->a;
  q.core_id = d->b;
  q.target_id = d->c;
  memcpy(q.args, d->parameters, sizeof q.args);
  return q;
}

// Words a request type does not use must be zero, so a malformed request is refused instead of
// partly obeyed. With first = 3 this tests words 3 to 15.
bool args_zero_from(const Request* q, uint32_t first) {
  for (uint32_t i = first; i < 16; i++) {
    if (q->args[i]) return false;
  }
  return true;
}

// An executor id of 0 matches nothing, so before a core is open a request with core_id 0 can pass
// as OPEN_CORE but as no other type. Ids left over from a destroyed or swapped-out target fail the
// current test. The check runs again each time a held END is resumed.
bool executor_admit(const RequestExecutor* ex, const Request* q) {
  if (q->version != 1) return false;
  bool core = ex->core_id != 0 && q->core_id == ex->core_id;
  bool current = ex->target_id != 0 && q->target_id == ex->target_id;
  switch (q->type) {
    case EXECUTOR_REQUEST_OPEN_CORE: return q->core_id == 0 && q->target_id == 0 && args_zero_from(q, 0);
    case EXECUTOR_REQUEST_CREATE_TARGET: return core && q->target_id == 0 && args_zero_from(q, 5);
    case EXECUTOR_REQUEST_CLEAR:
      // args[2] is the stencil value and must fit in eight bits: 255 passes, 256 is refused. The
      // packed colour in args[1] may be any value.
      return core && current && q->args[0] <= 1 && q->args[2] < 256 && args_zero_from(q, 3);
    case EXECUTOR_REQUEST_READBACK:
    case EXECUTOR_REQUEST_BEGIN:
    case EXECUTOR_REQUEST_END: return core && current && q->args[0] <= 1 && args_zero_from(q, 1);
    case EXECUTOR_REQUEST_RELEASE_TARGETS: {
      // While a swap is pending, the client may still know the target by its id from before the
      // switch, or the current id may already be 0 after a partly failed release. Either recorded
      // id is then accepted; the nonzero test keeps an empty swap_ids entry from matching.
      bool recorded = ex->swap_pending && q->target_id != 0 &&
                      (q->target_id == ex->swap_ids[0] || q->target_id == ex->swap_ids[1]);
      return core && (current || recorded) && args_zero_from(q, 0);
    }
    case EXECUTOR_REQUEST_CLOSE_CORE: return core && q->target_id == 0 && args_zero_from(q, 0);
    default: return false;
  }
}

// ---- dispatch ----

void resolve_render_failure(ExecutorResolution* res, const HandleResult* h) {
  // Handle codes are shifted into their own range so they cannot be confused with the executor's
  // own results: HANDLE_BUSY, 6, becomes RESOLVED_RENDER + 6.
  res->result = RESOLVED_RENDER + h->code;
  res->core_code = h->core_code;
  res->report_word1 = h->report.word1;
  res->report_word2 = h->report.word2;
  res->report_word3 = h->report.word3;
  if (h->report.vk_valid) {
    res->failure_kind = EXECUTOR_FAILURE_VULKAN;
    res->vk_result = h->report.vk_result;
    res->vk_valid = 1;
  }
}

// Ties the request to the handle until its slot is retired. With mark set it also counts in
// pending_references, which makes RELEASE_TARGETS answer busy; executor_retire_cause takes both
// back. On failure the result is already filled in and nothing is counted.
bool executor_register_reference(RequestExecutor* ex, ExecutorSlot* s, bool mark, ExecutorResolution* res) {
  HandleResult h;
  render_handle_ref_add(&h, ex->handle, &s->reference);
  if (h.code != HANDLE_OK) {
    resolve_render_failure(res, &h);
    return false;
  }
  if (mark) {
    s->reference_mark = 1;
    ex->pending_references++;
  }
  return true;
}

bool render_ok(const HandleResult* h, ExecutorResolution* res) {
  if (h->code == HANDLE_OK) return true;
  resolve_render_failure(res, h);
  return false;
}

struct Dispatched {
  uint64_t length;  // payload bytes to complete with
  // The request is unfinished: its claim stays in the slot and no completion is sent.
  bool held;
};

// Captures the buffer, begins a read-back, copies it into the shared payload buffer and ends the
// read-back before judging the outcome. out->length stays 0 on every failure path, so run_step
// attaches a payload and takes a lease for a complete image alone.
void dispatch_readback(RequestExecutor* ex, ExecutorSlot* s, const Request* q, ExecutorResolution* res,
                       Dispatched* out) {
  RenderTarget* t = current_target(ex);
  uint32_t buffer = q->args[0];
  HandleResult h;
  render_handle_buffer_capture(&h, ex->handle, t, buffer);
  if (!render_ok(&h, res)) return;
  // Read-back indexes start at 1, so buffer 0 is read as index 1 and buffer 1 as index 2.
  render_handle_readback_begin(&h, ex->handle, t, buffer + 1, &s->readback);
  if (!render_ok(&h, res)) return;
  HandleResult read;
  // Zero means HANDLE_OK, so a read that never ran, because the image was too large or memory ran
  // out, is not mistaken for a failed one below.
  memset(&read, 0, sizeof read);
  uint64_t got = 0;
  uint32_t outcome = RESOLVED_DONE;
  // An image of exactly payload_bytes still fits; one byte more is refused before anything is
  // copied.
  if (s->readback.byte_count > ex->config.channel.payload_bytes) {
    outcome = RESOLVED_PAYLOAD_TOO_SMALL;
  } else {
    // Allocated at the first read-back with the largest size a payload may have, then reused by
    // later ones and freed in executor_destroy. Each read overwrites it, so its content matters
    // only until the completion is sent.
    if (!ex->payload) ex->payload = (unsigned char*)malloc(ex->config.channel.payload_bytes);
    if (!ex->payload) {
      outcome = RESOLVED_NO_MEMORY;
    } else {
      render_handle_readback_read(&read, ex->handle, &s->readback, 1, nullptr, ex->payload,
                                  s->readback.byte_count, &got);
    }
  }
  // Taken before the read-back ends, because the record belongs to the read-back and is handed to
  // the end call, while the length is still needed afterwards.
  uint64_t expected = s->readback.byte_count;
  HandleResult end;
  // Reached with every outcome above, so a payload that is too small or a failed read does not
  // leave the read-back open.
  render_handle_readback_end(&end, ex->handle, &s->readback);
  if (end.code != HANDLE_OK) {
    // A read failure came first and is reported as the cause, with the end's own code kept apart
    // in release_code. The record stays in the slot, and retirement ends it again if its serial is
    // still set.
    resolve_render_failure(res, read.code != HANDLE_OK ? &read : &end);
    res->failure_kind = EXECUTOR_FAILURE_RELEASE;
    res->release_code = end.code;
    return;
  }
  if (outcome != RESOLVED_DONE) {
    res->result = outcome;
    return;
  }
  if (!render_ok(&read, res)) return;
  // A short read is refused outright, as the client would otherwise get stale bytes of an earlier
  // image at the end of the payload.
  if (got < expected) {
    res->result = RESOLVED_STATE;
    return;
  }
  TargetReport report;
  render_handle_target_report(&h, ex->handle, t, &report);
  // The reference is taken last, so the failures above leave none to undo.
  if (!render_ok(&h, res) || !executor_register_reference(ex, s, true, res)) return;
  ReadbackDescription* d = &s->image;
  // The description is what executor_lend_image copies out later. Its payload field stays zero
  // here and is filled by run_step once the lease exists.
  memset(d, 0, sizeof *d);
  d->executor_id = ex->id;
  d->core_id = ex->core_id;
  d->target_id = ex->target_id;
  d->resource_a = report.info.resource_a;
  d->image = report.info.images[buffer];
  d->resource_b = report.info.resource_b;
  d->key = s->key;
  d->width = report.info.width;
  d->height = report.info.height;
  d->row_pitch = report.info.row_pitch;
  d->buffer = buffer;
  d->byte_count = expected;
  res->results[0] = d->width;
  res->results[1] = d->height;
  res->results[2] = d->row_pitch;
  res->results[3] = buffer;
  res->result5 = d->resource_a;
  res->result6 = d->image;
  res->result7 = d->resource_b;
  out->length = expected;
}

// An empty place leaves h all zero, which reads as HANDLE_OK. That makes teardown repeatable: a
// second attempt passes over targets that are already gone.
void destroy_target(RequestExecutor* ex, uint32_t index, HandleResult* h) {
  memset(h, 0, sizeof *h);
  if (ex->targets[index]) render_handle_target_destroy(h, ex->handle, &ex->targets[index]);
}

// Destroys the current target and, during a swap, the other one first. It answers busy while a
// marked reference is pending, or while a swap is requested but not yet marked by
// executor_mark_swap. results[0] tells which places are now empty: 1 for the other, 2 for the
// current, 3 for both.
void dispatch_release_targets(RequestExecutor* ex, ExecutorResolution* res) {
  if (ex->pending_references) {
    res->result = RESOLVED_BUSY;
    return;
  }
  HandleResult h;
  if (ex->swap_requested) {
    if (!ex->swap_pending) {
      res->result = RESOLVED_BUSY;
      return;
    }
    destroy_target(ex, 1 - ex->current, &h);
    // Tests the place and not the code, because the target can be gone even though the call
    // reported a failure; the client then still learns of it.
    if (!ex->targets[1 - ex->current]) res->results[0] |= 1;
    if (!render_ok(&h, res)) return;
  }
  destroy_target(ex, ex->current, &h);
  if (!ex->targets[ex->current]) {
    res->results[0] |= 2;
    ex->target_id = 0;
    res->target_id = 0;
  }
  if (!render_ok(&h, res)) return;
  // The swap record is cleared after both targets went without error. On an early return it
  // survives, so a repeated request that names a recorded id is still admitted.
  if (ex->swap_pending) {
    ex->swap_requested = ex->second_ready = ex->swap_pending = 0;
    ex->swap_ids[0] = ex->swap_ids[1] = 0;
    memset(&ex->swap_description, 0, sizeof ex->swap_description);
    ex->current = 0;
    // The current index goes back to 0 unless place 1 is the one that still holds a target.
    if (!ex->targets[0] && ex->targets[1]) ex->current = 1;
  }
}

// Fills res for one request and never talks to the channel; run_step does that. A refused request
// returns before the ids are added, so its completion carries zero for core and target.
Dispatched executor_dispatch(RequestExecutor* ex, ExecutorSlot* s, const Request* q, ExecutorResolution* res) {
  Dispatched out = {0, false};
  memset(res, 0, sizeof *res);
  res->executor_id = ex->id;
  res->request_type = q->type;
  if (!executor_admit(ex, q)) {
    res->result = RESOLVED_REFUSED;
    return out;
  }
  HandleResult h;
  RenderTarget* t = current_target(ex);
  switch (q->type) {
    case EXECUTOR_REQUEST_OPEN_CORE: {
      if (ex->handle) {
        res->result = RESOLVED_STATE;
        break;
      }
      render_handle_open(&h, &ex->handle, ex->device, &ex->config.core);
      if (!render_ok(&h, res)) {
        // The open failed but left a handle behind. The mark makes retirement of this slot close
        // it; a describe failure below is handled in the same way.
        if (ex->handle) s->core_opened = 1;
        break;
      }
      HandleDescription d;
      render_handle_describe(&h, ex->handle, &d);
      if (!render_ok(&h, res)) {
        s->core_opened = 1;
        break;
      }
      ex->core_id = d.id;
      // Not marked: this reference must not count as pending, or RELEASE_TARGETS would answer busy
      // until the opening request is retired.
      executor_register_reference(ex, s, false, res);
      break;
    }
    case EXECUTOR_REQUEST_CREATE_TARGET: {
      if (t) {
        res->result = RESOLVED_STATE;
        break;
      }
      TargetDescription d = {q->args[0], q->args[1], q->args[2], q->args[3], q->args[4]};
      render_handle_target_create(&h, ex->handle, &ex->targets[ex->current], &d);
      if (!render_ok(&h, res)) {
        // A target left behind by a failed create, or one whose report fails below, never gets its
        // id published. The mark hands its destruction to the retirement of this slot.
        if (ex->targets[ex->current]) s->target_made = 1;
        break;
      }
      TargetReport report;
      render_handle_target_report(&h, ex->handle, ex->targets[ex->current], &report);
      if (!render_ok(&h, res)) {
        s->target_made = 1;
        break;
      }
      ex->target_id = report.target_id;
      executor_register_reference(ex, s, true, res);
      break;
    }
    case EXECUTOR_REQUEST_CLEAR: {
      // The colour is packed low byte first: 0x40302010 becomes {0x10, 0x20, 0x30, 0x40}. Depth is
      // cleared to 1.0.
      uint8_t colour[4] = {(uint8_t)q->args[1], (uint8_t)(q->args[1] >> 8), (uint8_t)(q->args[1] >> 16),
                           (uint8_t)(q->args[1] >> 24)};
      render_handle_target_clear(&h, ex->handle, t, q->args[0], colour, 1.0, q->args[2]);
      if (render_ok(&h, res)) executor_register_reference(ex, s, true, res);
      break;
    }
    case EXECUTOR_REQUEST_READBACK: dispatch_readback(ex, s, q, res, &out); break;
    case EXECUTOR_REQUEST_RELEASE_TARGETS: dispatch_release_targets(ex, res); break;
    case EXECUTOR_REQUEST_CLOSE_CORE:
      render_handle_close(&h, &ex->handle);
      // The id is dropped when the handle is gone, whatever the code says, so later requests for
      // this core are refused.
      if (!ex->handle) ex->core_id = 0;
      render_ok(&h, res);
      break;
    case EXECUTOR_REQUEST_BEGIN:
      render_handle_buffer_begin(&h, ex->handle, t, q->args[0]);
      if (render_ok(&h, res)) executor_register_reference(ex, s, true, res);
      break;
    case EXECUTOR_REQUEST_END: {
      // The reference is taken before the end is tried, and an END may pass here many times while
      // held. reference_mark shows that an earlier pass registered it, so it is counted once.
      if (!s->reference_mark && !executor_register_reference(ex, s, true, res)) break;
      render_handle_buffer_end(&h, ex->handle, t, q->args[0], &s->frame);
      // The core has begun the end but not finished it, and s->frame identifies it. The same frame
      // must be passed in again, so the slot is held instead of being completed with an error.
      if (h.core_code == RENDER_CORE_NOT_COMPLETE && s->frame.image) {
        out.held = true;
        break;
      }
      if (!render_ok(&h, res)) break;
      res->results[0] = s->frame.width;
      res->results[1] = s->frame.height;
      res->results[3] = q->args[0];
      break;
    }
  }
  // Read after the switch, so the client sees the ids as the request left them: new after a
  // create, 0 after a release or close.
  res->target_id = ex->target_id;
  res->core_id = ex->core_id;
  return out;
}

// ---- retirement ----

struct ReleaseStep {
  bool failed;
  // True when a target or core the request made could not be destroyed, which the client is told
  // apart from a failed release of a frame, read-back or reference.
  bool object;  // the failing step was a target or core the request made
  HandleResult h;
};

// Gives back what the slot holds in the order frame, read-back, reference, target, core: things
// made through the handle go before the handle itself. The first failure stops the chain. A
// finished stage clears its state, so a later attempt carries on at the stage that failed. release
// is set to 1 when nothing is left.
RequestResolution executor_retire_cause(RequestExecutor* ex, ExecutorSlot* s) {
  RequestResolution rr;
  memset(&rr, 0, sizeof rr);
  // A lent frame, a lent image or an unreleased payload lease still points into this slot, so
  // nothing is touched until the borrower has returned it.
  if (s->frame_lent || s->image_borrower || s->lease_held) {
    rr.code = RESOLVED_RENDER + HANDLE_BUSY;
    return rr;
  }
  ReleaseStep step = {false, false, {}};
  if (s->frame.image) {
    render_handle_frame_release(&step.h, ex->handle, &s->frame);
    step.failed = step.h.code != HANDLE_OK;
    if (!step.failed) {
      memset(&s->frame, 0, sizeof s->frame);
      s->frame_ready = 0;
    }
  }
  if (!step.failed && s->readback.serial) {
    render_handle_readback_end(&step.h, ex->handle, &s->readback);
    step.failed = step.h.code != HANDLE_OK;
  }
  if (!step.failed && s->reference.serial) {
    render_handle_ref_remove(&step.h, ex->handle, &s->reference);
    step.failed = step.h.code != HANDLE_OK;
    // Undoes the count from executor_register_reference. The unmarked reference of an OPEN_CORE
    // request was never counted, so it must not lower pending_references.
    if (!step.failed && s->reference_mark) {
      s->reference_mark = 0;
      ex->pending_references--;
    }
  }
  if (!step.failed && s->target_made) {
    // The failed create left its target in the current place, so that is the one to destroy.
    destroy_target(ex, ex->current, &step.h);
    step.failed = step.object = step.h.code != HANDLE_OK;
    if (!step.failed) {
      s->target_made = 0;
      ex->target_id = 0;
    }
  }
  if (!step.failed && s->core_opened) {
    render_handle_close(&step.h, &ex->handle);
    step.failed = step.object = step.h.code != HANDLE_OK;
    if (!step.failed) {
      s->core_opened = 0;
      ex->core_id = 0;
    }
  }
  if (!step.failed) {
    rr.release = 1;
    return rr;
  }
  const HandleResult* h = &step.h;
  rr.code = RESOLVED_RENDER + h->code;
  rr.detail_a = step.object ? EXECUTOR_FAILURE_OBJECT : EXECUTOR_FAILURE_RELEASE;
  // A Vulkan result is passed on for a failed target or core alone. run_step reads rr.error, so a
  // failure without one can count as worth another try.
  bool vk = step.object && h->report.vk_valid;
  if (vk) {
    rr.detail_a = EXECUTOR_FAILURE_VULKAN;
    rr.error = h->report.vk_result;
    rr.detail_c = 1;
  }
  zarn_log("ZARN_VULKAN_RETIRE_CAUSE current_backend=%u first_status=%u first_result=%d first_valid=%u "
           "wait_result=%d wait_valid=%u",
           h->core_code, h->report.status, (int)h->report.word2, h->report.word3, vk ? h->report.vk_result : 0,
           vk ? 1u : 0u);
  return rr;
}

// The report and result of one claim-dispatch-resolve or claim-retire step.
void run_step(ExecutorResult* r, RequestExecutor* ex, ExecutorStepReport* report, bool retire_only) {
  // A held END goes before any new claim: at most one request is in progress, and those behind it
  // wait for the frame to finish.
  ExecutorSlot* held = nullptr;
  for (uint32_t i = 0; i < ex->config.channel.slot_count && !held; i++) {
    if (ex->slots[i].held) held = &ex->slots[i];
  }
  RequestClaim claim;
  if (held) {
    // Retiring needs a claim of its own, which must not be taken while the held request's claim is
    // open.
    if (retire_only) return (void)fail(r, EXECUTOR_BUSY);
    claim = held->claim;
  } else {
    RequestResult c = retire_only ? request_channel_claim_retire(ex->channel, &claim)
                                  : request_channel_claim(ex->channel, &claim);
    // An idle or sealed channel is no error: the result stays clear and the report stays all zero,
    // which is how the caller sees that nothing was done.
    if (c.code == REQUEST_NOTHING || c.code == REQUEST_SEALED) return;
    if (c.code != REQUEST_OK) return (void)channel_fail(r, c);
  }
  report->version = 1;
  report->form = claim.mode;
  report->type = claim.descriptor.kind;
  report->key = claim.ticket;
  uint32_t index = claim.ticket.slot_index;
  ExecutorSlot* s = &ex->slots[index];
  if (claim.mode == REQUEST_CLAIM_RETIRE) {
    report->completion = claim.completion;
    RequestResolution rr;
    memset(&rr, 0, sizeof rr);
    // The slot serves another ticket than the one to retire. Releasing its contents would take
    // resources from a live request, so the claim is answered without a release.
    bool mismatch = s->in_use && !keys_equal(&s->key, &claim.ticket);
    if (mismatch) {
      rr.code = RESOLVED_RENDER + HANDLE_NOT_FOUND;  // kept back, so the channel does not stall
    } else if (s->in_use) {
      rr = executor_retire_cause(ex, s);
    } else {
      rr.release = 1;
    }
    RequestResult c = request_channel_resolve(ex->channel, &claim, &rr);
    // flag decides whether the slot is wiped, even when the channel reports a resolved failure.
    // Without it the marks stay, and the next retire attempt needs them.
    if ((c.code == REQUEST_OK || c.code == REQUEST_RESOLVED_FAILURE) && c.flag) memset(s, 0, sizeof *s);
    if (mismatch) return (void)fail(r, EXECUTOR_NOT_FOUND);
    if (c.code == REQUEST_OK) return;
    // A loan still out, or a release that failed without a Vulkan error, may succeed later. For a
    // retire step this becomes EXECUTOR_BUSY, so the caller can wait and call again; an ordinary
    // step reports the channel failure.
    bool retry_later = rr.code == RESOLVED_RENDER + HANDLE_BUSY ||
                       (rr.code >= RESOLVED_RENDER && (rr.error == 0) && !rr.release);
    if (retire_only && c.code == REQUEST_RESOLVED_FAILURE && !c.flag && retry_later) {
      r->code = EXECUTOR_BUSY;
      r->channel_code = c.code;
      r->channel_error = c.error;
      return;
    }
    channel_fail(r, c);
    return;
  }
  ExecutorResolution res;
  Dispatched d = {0, false};
  if (!held) {
    if (s->in_use) {
      // The channel handed out a slot this executor still serves: answer it, keep our state.
      memset(&res, 0, sizeof res);
      res.executor_id = ex->id;
      res.request_type = claim.descriptor.kind;
      res.result = RESOLVED_STATE;
      executor_completion_write(&res, &report->completion);
      request_channel_complete(ex->channel, &claim, &report->completion, nullptr, 0);
      return (void)fail(r, EXECUTOR_STATE);
    }
    s->in_use = 1;
    s->key = claim.ticket;
  }
  s->held = 0;
  // Stored before dispatch, because a held request needs it in the next step. It is wiped below
  // once the request is finished.
  s->claim = claim;
  Request q = request_of(&claim.descriptor);
  d = executor_dispatch(ex, s, &q, &res);
  if (d.held) {
    s->held = 1;
    return;
  }
  memset(&s->claim, 0, sizeof s->claim);
  executor_completion_write(&res, &report->completion);
  // The completion goes out before a lease is taken or a frame is marked ready, so nothing can be
  // lent for a request that has not been answered.
  RequestResult c = request_channel_complete(ex->channel, &claim, &report->completion,
                                             d.length ? ex->payload : nullptr, d.length);
  if (c.code != REQUEST_OK) return (void)channel_fail(r, c);
  if (d.length) {
    // Takes the host's own hold on the payload just sent. It blocks retirement until
    // executor_return_image or executor_release_payload gives it up.
    c = request_channel_take_host_item(ex->channel, &claim.ticket, &s->lease);
    if (c.code != REQUEST_OK) return (void)channel_fail(r, c);
    s->lease_held = 1;
    // Holds the address of the lease inside the slot, not of pixel data. It is valid while the
    // lease is held, and release_lease zeroes it.
    s->image.payload = (uint64_t)(uintptr_t)&s->lease;
    report->payload_attached = 1;
  }
  // executor_lend_frame tests frame_ready, so a frame whose end is still held or has failed cannot
  // be lent.
  if (res.result == RESOLVED_DONE && s->frame.image) {
    s->frame_ready = 1;
    report->frame_ready = 1;
  }
}

// The report is zeroed before any check, so a failed step never shows the data of an earlier one.
// The null test comes after enter, because enter clears the result and would erase an earlier
// code.
void step_with(ExecutorResult* r, RequestExecutor* ex, ExecutorStepReport* report, bool retire_only) {
  if (report) memset(report, 0, sizeof *report);
  if (!enter(r, ex)) return;
  if (!report) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  if (load_flag(&ex->closed)) return (void)fail(r, EXECUTOR_STATE);
  run_step(r, ex, report, retire_only);
}

// Callers name the core and target they mean, so a call made with ids from before a swap or
// release is refused instead of drawing into the new target.
bool handle_target_ids(ExecutorResult* r, RequestExecutor* ex, uint64_t core_id, uint64_t target_id) {
  if (!enter_open(r, ex)) return false;
  if (!ex->handle || core_id != ex->core_id || core_id == 0 || target_id != ex->target_id || !current_target(ex)) {
    return fail(r, EXECUTOR_NOT_FOUND);
  }
  return true;
}

bool slot_holds_lease(const ExecutorSlot* s) { return s->in_use && s->lease_held; }

// Finds the loan by the address of the caller's description, not by its content. The borrower must
// keep the structure in place until it is returned. A null image skips the loop and gives null, so
// it does not match slots that lend nothing.
ExecutorSlot* slot_lending(RequestExecutor* ex, const ReadbackDescription* image) {
  for (uint32_t i = 0; image && i < ex->config.channel.slot_count; i++) {
    if (ex->slots[i].image_borrower == image) return &ex->slots[i];
  }
  return nullptr;
}

// The marks change after the channel accepted the release. On failure the lease still counts as
// held, so the call can be repeated.
void release_lease(ExecutorResult* r, RequestExecutor* ex, ExecutorSlot* s) {
  RequestResult c = request_channel_release_item(ex->channel, &s->lease);
  if (c.code != REQUEST_OK) return (void)channel_fail(r, c);
  s->lease_held = 0;
  s->image.payload = 0;
}

}  // namespace

// ---- the completion table ----

void executor_completion_write(const ExecutorResolution* v, RequestCompletion* out) {
  memset(out, 0, sizeof *out);
  out->status = v->result;
  out->detail_a = v->core_code;
  out->detail_b = v->failure_kind;
  out->error = v->vk_result;
  out->flag = v->vk_valid ? 1 : 0;
  out->late_error = (int32_t)v->release_code;
  uint8_t* d = out->data;
  // The layout is packed, little-endian and 80 bytes long: three ids at 0 to 23, the type at 24,
  // four results at 28 to 43, three 64-bit results at 44 to 67 and three report words at 68 to 79.
  // executor_completion_read must change together with it.
  store_le64(d + 0, v->executor_id);
  store_le64(d + 8, v->target_id);
  store_le64(d + 16, v->core_id);
  store_le32(d + 24, v->request_type);
  for (int i = 0; i < 4; i++) store_le32(d + 28 + 4 * i, v->results[i]);
  store_le64(d + 44, v->result5);
  store_le64(d + 52, v->result6);
  store_le64(d + 60, v->result7);
  store_le32(d + 68, v->report_word1);
  store_le32(d + 72, v->report_word2);
  store_le32(d + 76, v->report_word3);
}

// Inverse of executor_completion_write. release_code travels as a signed late_error, and the cast
// back restores the same 32 bits.
void executor_completion_read(const RequestCompletion* c, ExecutorResolution* out) {
  memset(out, 0, sizeof *out);
  out->result = c->status;
  out->core_code = c->detail_a;
  out->failure_kind = c->detail_b;
  out->vk_result = c->error;
  out->vk_valid = c->flag;
  out->release_code = (uint32_t)c->late_error;
  const uint8_t* d = c->data;
  out->executor_id = load_le64(d + 0);
  out->target_id = load_le64(d + 8);
  out->core_id = load_le64(d + 16);
  out->request_type = load_le32(d + 24);
  for (int i = 0; i < 4; i++) out->results[i] = load_le32(d + 28 + 4 * i);
  out->result5 = load_le64(d + 44);
  out->result6 = load_le64(d + 52);
  out->result7 = load_le64(d + 60);
  out->report_word1 = load_le32(d + 68);
  out->report_word2 = load_le32(d + 72);
  out->report_word3 = load_le32(d + 76);
}

// ---- lifecycle ----

void executor_create(ExecutorResult* r, RequestExecutor** slot, const ExecutorConfig* config) {
  clear(r);
  // *slot must be null on entry, so an executor that is still alive cannot be overwritten and
  // lost.
  if (!slot || *slot || !config) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  if (!host_thread_is_current()) return (void)fail(r, EXECUTOR_WRONG_THREAD);
  if (!config_ok(config) || g_executor_ids == UINT64_MAX) return (void)fail(r, EXECUTOR_BAD_CONFIG);
  RequestExecutor* ex = (RequestExecutor*)calloc(1, sizeof *ex);
  if (!ex) return (void)fail(r, EXECUTOR_NO_MEMORY);
  ex->id = ++g_executor_ids;
  // The address is remembered because executor_destroy accepts the executor through this same
  // pointer variable alone.
  ex->slot = slot;
  ex->thread = platform_thread_identity();
  ex->config = *config;
  RequestResult c = request_channel_create(&ex->channel, &config->channel);
  ex->channel_create = c;
  if (c.code != REQUEST_OK) {
    channel_fail(r, c);
    // Nothing was built, so the executor is freed and *slot stays null. If a channel was left
    // behind despite the error, the executor is handed out closed: the result reports the failure,
    // yet the caller must still call executor_destroy to close that channel.
    if (!ex->channel) {
      free(ex);
      return;
    }
    store_flag(&ex->closed, 1);
    store_flag(&ex->close_requested, 1);
  }
  *slot = ex;
}

// A device can be bound once and not replaced, with 0 standing for none. It must happen before
// OPEN_CORE, which passes the stored device to render_handle_open.
int executor_bind_device(RequestExecutor* ex, uint64_t device) {
  if (!ex || !device || !on_thread(ex) || ex->handle || ex->device) return 0;
  if (load_flag(&ex->closed) || load_flag(&ex->close_requested)) return 0;
  ex->device = device;
  return 1;
}

int executor_attach_device(RequestExecutor* ex, uint64_t device) { return executor_bind_device(ex, device); }

void executor_step(ExecutorResult* r, RequestExecutor* ex, ExecutorStepReport* report) {
  step_with(r, ex, report, false);
}

void executor_retire_step(ExecutorResult* r, RequestExecutor* ex, ExecutorStepReport* report) {
  step_with(r, ex, report, true);
}

void executor_service(ExecutorStatus* status, RequestExecutor* ex, ExecutorStepReport* report) {
  step_with(status, ex, report, false);
}

// Makes no thread check, so it can be called off the host thread; that is why it reads the flags
// atomically. After executor_close it refuses new producers.
void executor_open_producer(ExecutorResult* r, RequestExecutor* ex, RequestProducer** holder) {
  clear(r);
  if (!ex || !holder) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  if (load_flag(&ex->closed) || load_flag(&ex->close_requested)) return (void)fail(r, EXECUTOR_STATE);
  RequestResult c = request_channel_attach(ex->channel, holder);
  if (c.code != REQUEST_OK) channel_fail(r, c);
}

void executor_release_producer_item(ExecutorResult* r, RequestExecutor* ex, RequestItem* item) {
  clear(r);
  if (!ex || !item) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  RequestResult c = request_channel_release_item(ex->channel, item);
  if (c.code != REQUEST_OK) channel_fail(r, c);
}

void executor_release_lease(ExecutorResult* r, RequestExecutor* ex, RequestItem* lease) {
  clear(r);
  if (!ex || !lease) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  if (load_flag(&ex->closed)) return (void)fail(r, EXECUTOR_STATE);
  RequestResult c = request_channel_release_item(ex->channel, lease);
  if (c.code != REQUEST_OK) channel_fail(r, c);
}

// ---- loans ----

void executor_lend_frame(ExecutorResult* r, RequestExecutor* ex, const RequestTicket* key,
                         const RenderedFrame** frame_out) {
  if (!enter(r, ex)) return;
  if (!key || !frame_out) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  ExecutorSlot* s = slot_by_key(ex, key);
  // frame.image doubles as the sign that the slot has a frame: it is set by END and zeroed when
  // the frame is released.
  if (!s || !s->frame.image) return (void)fail(r, EXECUTOR_NOT_FOUND);
  // A nonnull *frame_out means the caller may already hold a loan there, and overwriting it would
  // lose track of that one.
  if (*frame_out || !s->frame_ready || s->held || s->frame_lent) return (void)fail(r, EXECUTOR_BUSY);
  // The caller gets a pointer into the slot, not a copy. The mark keeps retirement from wiping the
  // slot under it.
  s->frame_lent = 1;
  *frame_out = &s->frame;
}

// Ends the loan by releasing the frame on the handle, so the borrowed pointer shows an all-zero
// frame afterwards. It also takes a ready frame that was never lent. If the release fails, frame
// and loan mark stay and the call can be repeated.
void executor_return_frame(ExecutorResult* r, RequestExecutor* ex, const RequestTicket* key) {
  if (!enter(r, ex)) return;
  if (!key) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  ExecutorSlot* s = slot_by_key(ex, key);
  if (!s || !s->frame.image) return (void)fail(r, EXECUTOR_NOT_FOUND);
  if (s->held) return (void)fail(r, EXECUTOR_BUSY);
  HandleResult h;
  render_handle_frame_release(&h, ex->handle, &s->frame);
  if (h.code != HANDLE_OK) return (void)render_fail(r, &h);
  memset(&s->frame, 0, sizeof s->frame);
  s->frame_ready = 0;
  s->frame_lent = 0;
}

void executor_release_target(ExecutorStatus* status, RequestExecutor* ex, const RequestTicket* key) {
  executor_return_frame(status, ex, key);
}

void executor_lend_image(ExecutorResult* r, RequestExecutor* ex, const RequestTicket* key, ReadbackDescription* out) {
  if (!enter_open(r, ex)) return;
  if (!key || !out) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  ExecutorSlot* s = slot_by_key(ex, key);
  if (!s || !slot_holds_lease(s)) return (void)fail(r, EXECUTOR_NOT_FOUND);
  // One borrower per slot, and its structure must be all zero, so a description that is still on
  // loan is not overwritten.
  if (s->image_borrower || !bytes_all_zero(out, sizeof *out)) return (void)fail(r, EXECUTOR_BUSY);
  *out = s->image;
  // From here on the address of out stands for the loan; executor_read_image and
  // executor_return_image look it up.
  s->image_borrower = out;
}

void executor_read_image(ExecutorResult* r, RequestExecutor* ex, const ReadbackDescription* image,
                         const void* reserved, void* pixels, uint64_t length) {
  if (!enter(r, ex)) return;
  if (!image || reserved || (!pixels && length)) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  ExecutorSlot* s = slot_lending(ex, image);
  // The copy must still equal the slot's own description, so a borrower that altered a field is
  // refused. A null pixels pointer is accepted with length 0.
  if (!s || memcmp(image, &s->image, sizeof *image) != 0) return (void)fail(r, EXECUTOR_NOT_FOUND);
  RequestResult c = request_channel_read_item(ex->channel, &s->lease, 0, pixels, length);
  if (c.code != REQUEST_OK) channel_fail(r, c);
}

// Releases the lease first and forgets the borrower after that. If the channel refuses, the
// description stays valid and the return can be tried again.
void executor_return_image(ExecutorResult* r, RequestExecutor* ex, ReadbackDescription* image) {
  if (!enter(r, ex)) return;
  if (!image) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  ExecutorSlot* s = slot_lending(ex, image);
  if (!s) return (void)fail(r, EXECUTOR_NOT_FOUND);
  release_lease(r, ex, s);
  if (r->code != EXECUTOR_OK) return;
  s->image_borrower = nullptr;
  memset(image, 0, sizeof *image);
}

// Gives up a payload that nobody borrowed. While an image is lent it answers busy, because the
// borrower reads through the same lease. A null key is answered as not found by slot_by_key.
void executor_release_payload(ExecutorResult* r, RequestExecutor* ex, const RequestTicket* key) {
  if (!enter(r, ex)) return;
  ExecutorSlot* s = slot_by_key(ex, key);
  if (!s || !slot_holds_lease(s)) return (void)fail(r, EXECUTOR_NOT_FOUND);
  if (s->image_borrower) return (void)fail(r, EXECUTOR_BUSY);
  release_lease(r, ex, s);
}

// ---- direct render calls ----

void executor_upload(ExecutorResult* r, RequestExecutor* ex, uint64_t core_id, uint64_t target_id, uint32_t buffer,
                     const void* data, uint64_t length) {
  if (!handle_target_ids(r, ex, core_id, target_id)) return;
  HandleResult h;
  render_handle_upload(&h, ex->handle, current_target(ex), buffer, data, length);
  if (h.code != HANDLE_OK) render_fail(r, &h);
}

void executor_configure_core(ExecutorResult* r, RequestExecutor* ex, uint64_t core_id, const HandleConfigure* c) {
  if (!enter_open(r, ex)) return;
  if (!c) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  // Kinds 3 and 4 release image slots and stay allowed after executor_close, so that teardown can
  // give them back; the other kinds are refused from then on.
  bool release = c->kind == 3 || c->kind == 4;
  if (!ex->handle || core_id != ex->core_id) return (void)fail(r, EXECUTOR_NOT_FOUND);
  if (!release && load_flag(&ex->close_requested)) return (void)fail(r, EXECUTOR_NOT_FOUND);
  HandleResult h;
  render_handle_configure(&h, ex->handle, c);
  if (h.code != HANDLE_OK) render_fail(r, &h);
}

void executor_draw(ExecutorResult* r, RequestExecutor* ex, uint64_t core_id, uint64_t target_id, uint32_t buffer,
                   const void* batch, uint32_t kind, uint32_t* busy_out) {
  if (busy_out) *busy_out = 0;
  if (!handle_target_ids(r, ex, core_id, target_id)) return;
  HandleResult h;
  render_handle_draw(&h, ex->handle, current_target(ex), buffer, 0, batch, kind);
  if (h.code != HANDLE_OK) return (void)render_fail(r, &h);
  TargetReport report;
  render_handle_target_report(&h, ex->handle, current_target(ex), &report);
  // The draw has already succeeded, so a failed report does not fail the call and leaves busy_out
  // at 0. A busy value of 6 gives 1 and any other value gives 0, while executor_upload_buffer
  // passes the value on unchanged.
  if (busy_out && h.code == HANDLE_OK) *busy_out = report.info.busy == 6 ? 1 : 0;
}

void executor_upload_buffer(ExecutorResult* r, RequestExecutor* ex, uint64_t core_id, uint64_t target_id,
                            uint32_t buffer, void* first, void* second, uint64_t length, uint32_t* busy_out) {
  if (busy_out) *busy_out = 0;
  if (!handle_target_ids(r, ex, core_id, target_id)) return;
  HandleResult h;
  render_handle_upload_buffer(&h, ex->handle, current_target(ex), buffer, first, second, length);
  if (h.code != HANDLE_OK) return (void)render_fail(r, &h);
  TargetReport report;
  render_handle_target_report(&h, ex->handle, current_target(ex), &report);
  if (busy_out && h.code == HANDLE_OK) *busy_out = report.info.busy;
}

// Answers with the numeric codes of render_handle_execute, not with an ExecutorResult. A null
// command is tested first, so it gives 1 on any thread; a null executor gives 11.
int executor_execute_command(RequestExecutor* ex, RenderCommand* command) {
  if (!command) return 1;
  if (!ex || !on_thread(ex)) return 11;
  if (!ex->handle) return 12;
  return render_handle_execute(ex->handle, current_target(ex), command);
}

int executor_execute(RequestExecutor* ex, RenderCommand* command) { return executor_execute_command(ex, command); }

// ---- the two-target swap ----

void executor_swap_target(ExecutorResult* r, RequestExecutor* ex, const TargetDescription* d, uint32_t step,
                          ExecutorSwapReport* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!enter(r, ex)) return;
  // The steps are: 0 requests the second target and creates it, 1 switches to it, 2 switches back
  // to the one current at the request, 3 ends the swap and destroys whichever target is not
  // current.
  if (!out || step > 3 || (step == 0 && !d)) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  if (load_flag(&ex->closed) || load_flag(&ex->close_requested) || !ex->handle || !current_target(ex)) {
    return (void)fail(r, EXECUTOR_STATE);
  }
  // No request may be in progress or waiting for retirement, because slots keep references and
  // marks that belong to the current target.
  for (uint32_t i = 0; i < ex->config.channel.slot_count; i++) {
    if (ex->slots[i].in_use) return (void)fail(r, EXECUTOR_BUSY);
  }
  // After executor_mark_swap the pair can only be taken down by RELEASE_TARGETS, so no further
  // step is accepted.
  if (ex->swap_pending) return (void)fail(r, EXECUTOR_BUSY);
  HandleResult h;
  render_handle_target_report(&h, ex->handle, current_target(ex), &out->target);
  if (h.code != HANDLE_OK) return (void)render_fail(r, &h);
  if (out->target.info.busy) return (void)fail(r, EXECUTOR_BUSY);
  uint32_t other = 1 - ex->current;
  if (step == 0) {
    if (ex->config.core.max_targets != 2) return (void)fail(r, EXECUTOR_STATE);
    if (ex->swap_requested) {
      // Repeating step 0 with the same description is harmless and answers from the saved create
      // result; another description is refused while the first request stands.
      if (memcmp(d, &ex->swap_description, sizeof *d) != 0) return (void)fail(r, EXECUTOR_BUSY);
    } else {
      if (ex->targets[other]) return (void)fail(r, EXECUTOR_BUSY);
      if (!d->width || !d->height) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
      if (d->colour_format != RENDER_COLOUR_FORMAT || d->depth_format != RENDER_DEPTH_FORMAT ||
          (d->samples != 1 && d->samples != 2 && d->samples != 4)) {
        return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
      }
      uint64_t bytes = 0;
      // Limits width * height * 4 to below 2^62 bytes. For example 0x40000000 x 0x40000000 pixels
      // come to exactly 2^62 and are refused, and 0x80000000 x 0x80000000 overflow 64 bits in the
      // second multiplication.
      if (__builtin_mul_overflow((uint64_t)d->width, (uint64_t)d->height, &bytes) ||
          __builtin_mul_overflow(bytes, 4u, &bytes) || bytes >= (1ull << 62)) {
        return (void)fail(r, EXECUTOR_STATE);
      }
      ex->swap_requested = 1;
      // swap_index and swap_ids[0] fix which target was current at the request. Steps 1 and 2 are
      // measured against them, not against the current index, so repeating a step does not switch
      // back and forth.
      ex->swap_index = ex->current;
      ex->swap_ids[0] = ex->target_id;
      ex->swap_description = *d;
    }
    if (!ex->targets[other]) {
      render_handle_target_create(&ex->swap_create, ex->handle, &ex->targets[other], &ex->swap_description);
      if (ex->swap_create.code == HANDLE_OK) {
        ex->second_ready = 1;
      } else if (ex->swap_create.code != HANDLE_BUSY || !ex->targets[other]) {
        ex->swap_requested = 0;
        ex->swap_ids[0] = 0;
        memset(&ex->swap_description, 0, sizeof ex->swap_description);
      }
    }
  } else if (!ex->swap_requested) {
    // Ending a swap that was never requested counts as done; steps 1 and 2 have nothing to switch
    // between.
    if (step != 3) return (void)fail(r, EXECUTOR_STATE);
  } else if (step == 1 || step == 2) {
    // With swap_index 0, step 1 chooses place 1 and step 2 place 0; with swap_index 1 it is the
    // other way round.
    uint32_t chosen = step == 1 ? (ex->swap_index == 0 ? 1u : 0u) : ex->swap_index;
    if (step == 1 && !ex->second_ready) return (void)fail(r, EXECUTOR_STATE);
    TargetReport report;
    if (!ex->targets[chosen]) return (void)fail(r, EXECUTOR_STATE);
    render_handle_target_report(&h, ex->handle, ex->targets[chosen], &report);
    // The switch happens after the chosen target has proved complete and idle; until then current
    // and target_id are unchanged.
    if (h.code != HANDLE_OK || !report.info.complete || report.info.busy) return (void)fail(r, EXECUTOR_STATE);
    ex->current = chosen;
    ex->target_id = report.target_id;
    // Records the second target's id, so that RELEASE_TARGETS is admitted under either id once the
    // swap is marked.
    if (chosen != ex->swap_index) ex->swap_ids[1] = report.target_id;
    out->target = report;
  } else {
    destroy_target(ex, 1 - ex->current, &h);
    if (h.code != HANDLE_OK) return (void)render_fail(r, &h);
    ex->swap_requested = ex->second_ready = ex->swap_pending = 0;
    ex->swap_ids[0] = ex->swap_ids[1] = 0;
    memset(&ex->swap_description, 0, sizeof ex->swap_description);
  }
  // The saved create result is reported without an early return, so the caller still gets the swap
  // state below along with the failure.
  if (r->code == EXECUTOR_OK && ex->swap_create.code != HANDLE_OK && step == 0) {
    render_fail(r, &ex->swap_create);
  }
  out->second_ready = ex->second_ready;
  out->swapped_away = ex->swap_requested && ex->current != ex->swap_index;
  out->requested = ex->swap_requested;
}

void executor_switch_target(ExecutorStatus* status, RequestExecutor* ex, const TargetDescription* d, uint32_t step,
                            ExecutorSwapReport* out) {
  executor_swap_target(status, ex, d, step, out);
}

// Allows RELEASE_TARGETS to take down both targets and blocks further swap steps. Without a
// requested swap there is nothing to mark.
void executor_mark_swap(ExecutorResult* r, RequestExecutor* ex) {
  if (!enter_open(r, ex)) return;
  if (!ex->swap_requested) return (void)fail(r, EXECUTOR_NOT_FOUND);
  ex->swap_pending = 1;
  // The id at the request stays recorded; the current one joins it when it differs.
  if (ex->target_id != ex->swap_ids[0]) ex->swap_ids[1] = ex->target_id;
}

void executor_release_target_switch(ExecutorStatus* status, RequestExecutor* ex) { executor_mark_swap(status, ex); }

// ---- reports and teardown ----

void executor_stats(ExecutorResult* r, RequestExecutor* ex, ExecutorStats* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!enter_open(r, ex)) return;
  if (!out) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  out->executor_id = ex->id;
  out->core_id = ex->core_id;
  out->target_id = ex->target_id;
  out->close_requested = load_flag(&ex->close_requested);
  out->pending_references = ex->pending_references;
  for (uint32_t i = 0; i < ex->config.channel.slot_count; i++) {
    const ExecutorSlot* s = &ex->slots[i];
    out->payload_leases += s->lease_held;
    out->core_opened_marks += s->core_opened;
    out->target_made_marks += s->target_made;
    out->frames_in_use += s->frame.image ? 1 : 0;
  }
  if (ex->handle && current_target(ex)) {
    TargetReport report;
    HandleResult h;
    render_handle_target_report(&h, ex->handle, current_target(ex), &report);
    if (h.code == HANDLE_OK) {
      // Compares what the handle reports with the ids kept here, so a caller can notice when the
      // two have drifted apart.
      out->target_matched = report.handle_id == ex->core_id && report.target_id == ex->target_id;
      out->target_words[0] = report.info.complete;
      memcpy(&out->target_words[1], report.info.state, sizeof report.info.state);
      out->target_words[4] = report.info.busy;
      out->target_values[0] = report.info.resource_a;
      out->target_values[1] = report.info.resource_b;
    }
    render_handle_stats(&h, ex->handle, out->handle_stats);
    out->handle_stats_read = h.code == HANDLE_OK;
  }
  // A channel failure is reported last, so the fields filled before it remain usable.
  RequestResult c = request_channel_stats(ex->channel, &out->channel);
  if (c.code != REQUEST_OK) channel_fail(r, c);
}

// Uses enter and not enter_open, so the channel_create result can be read from an executor that
// was handed out closed.
void executor_report(ExecutorResult* r, RequestExecutor* ex, ExecutorReport* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!enter(r, ex)) return;
  if (!out) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  out->executor_id = ex->id;
  out->closed = load_flag(&ex->closed);
  out->open = ex->handle != nullptr;
  out->channel_create = ex->channel_create;
  out->channel_destroy = ex->channel_destroy;
}

void executor_state(ExecutorStatus* status, RequestExecutor* ex, ExecutorState* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!enter(status, ex)) return;
  if (!out) return (void)fail(status, EXECUTOR_BAD_ARGUMENT);
  out->serial = ex->id;
  out->closing = load_flag(&ex->close_requested);
  out->not_closing = !out->closing;
  out->sealed = ex->sealed;
  out->closed = load_flag(&ex->closed);
}

// Seals the channel first and raises close_requested after that, so a failed seal leaves the
// executor open as before. Steps keep working afterwards and must drain the slots before
// executor_destroy succeeds.
void executor_close(ExecutorResult* r, RequestExecutor* ex, uint32_t mode) {
  if (!enter(r, ex)) return;
  if (mode != REQUEST_SEAL_STOP && mode != REQUEST_SEAL_ABORT) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  if (load_flag(&ex->closed)) return (void)fail(r, EXECUTOR_STATE);
  RequestResult c = request_channel_seal(ex->channel, mode);
  if (c.code != REQUEST_OK) return (void)channel_fail(r, c);
  ex->sealed = 1;
  store_flag(&ex->close_requested, 1);
}

void executor_seal(ExecutorStatus* status, RequestExecutor* ex, uint32_t mode) { executor_close(status, ex, mode); }

// Can be called again after any failure: each target or handle already gone is passed over. The
// executor is freed, and *slot cleared, after the channel itself has closed.
void executor_destroy(ExecutorResult* r, RequestExecutor** slot) {
  clear(r);
  if (!slot || !*slot) return (void)fail(r, EXECUTOR_BAD_ARGUMENT);
  RequestExecutor* ex = *slot;
  if (!on_thread(ex)) return (void)fail(r, EXECUTOR_WRONG_THREAD);
  if (ex->slot != slot) return (void)fail(r, EXECUTOR_NOT_FOUND);
  // An earlier call got as far as closing the channel and failed there. The checks and the render
  // teardown were finished then, so this call goes straight to the channel. An executor that was
  // created closed also skips them.
  bool retry = ex->channel_destroy.code != REQUEST_OK;
  if (!retry && ex->channel && !load_flag(&ex->closed)) {
    if (!load_flag(&ex->close_requested)) return (void)fail(r, EXECUTOR_STATE);
    RequestChannelStats st;
    RequestResult c = request_channel_stats(ex->channel, &st);
    if (c.code != REQUEST_OK) return (void)channel_fail(r, c);
    // Items out, an open claim or a waiter mean that someone still uses the channel, so nothing is
    // torn down yet.
    if (st.items_out || st.claim_outstanding || st.waiters) return (void)fail(r, EXECUTOR_BUSY);
    for (uint32_t i = 0; i < ex->config.channel.slot_count; i++) {
      if (ex->slots[i].in_use) return (void)fail(r, EXECUTOR_BUSY);
    }
    HandleResult h;
    // Both places are emptied before the handle closes, because the targets were made through it.
    for (uint32_t i = 0; i < 2; i++) {
      destroy_target(ex, i, &h);
      if (h.code != HANDLE_OK) return (void)render_fail(r, &h);
    }
    if (ex->handle) {
      render_handle_close(&h, &ex->handle);
      if (h.code != HANDLE_OK) return (void)render_fail(r, &h);
      ex->core_id = 0;
    }
  }
  if (ex->channel) {
    RequestResult c = request_channel_close(&ex->channel);
    ex->channel_destroy = c;
    if (c.code == REQUEST_BUSY) return (void)fail(r, EXECUTOR_STATE);
    if (c.code != REQUEST_OK) return (void)channel_fail(r, c);
  }
  ex->channel_destroy.code = REQUEST_OK;
  free(ex->payload);
  *slot = nullptr;
  free(ex);
}
