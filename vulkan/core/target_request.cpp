/*
 * Runs one prepared request at a time on a render target: a loading draw, a viewport, a clear, a
 * stored value or a readback, chosen by opcode. A client attaches a binding, and prepare checks
 * the request against the binding's registry and the target's present state, then runs it at once.
 * When the device times out, resolve continues the same work; once the request is done, resolve
 * only hands back the stored result. A finished readback can be leased and copied out. Token,
 * request, result and the done and resumable marks live in the target and are used under the
 * core's lock. Leases go first, then retire frees the token, then detach releases the binding.
 */
#include "vulkan/core/target_request.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vulkan/core/loading_pass.h"

namespace {

enum : uint32_t {
  kResultBytes = sizeof(TargetRequestResult),
};

// The locked body is written as the code argument, so it has run to its end before the lock is
// released here. Call it only after render_core_enter has succeeded.
int leave(RenderCore* core, int code) {
  render_core_leave(core);
  return code;
}

// Bytes of one image at four bytes a pixel, so 640 x 480 gives 1228800. The cast comes first so
// that the whole product is computed in 64 bits.
uint64_t image_bytes(const RenderTarget* t) { return (uint64_t)t->width * t->height * 4; }

// Counters at their maximum refuse the operation instead of wrapping. A wrapped epoch would be 0
// again, which run_readback takes to mean that nothing was ever written.
bool saturated(uint64_t v) { return v == UINT64_MAX; }

// The predicate record of a refusal, latched as the target's first failure.
int request_refuse(RenderCore* core, RenderTarget* t, int code, const char* predicate, uint64_t actual,
                   uint64_t required) {
  char detail[192];
  snprintf(detail, sizeof detail, "predicate=%s actual=%llu required=%llu token=%llu opcode=%u", predicate,
           (unsigned long long)actual, (unsigned long long)required, (unsigned long long)t->token,
           t->request.opcode);
  render_core_refuse(core, code, RENDER_STAGE_REQUEST, "target-request", detail);
  if (code) render_target_latch(core, t);
  return code;
}

// Accepts a null target, so callers can pass the result of render_target_find unchecked. The self
// pointer must equal the binding's address, which rejects a binding copied to another place, and
// the resource generation ties it to this very target.
int binding_check(const RenderTarget* t, const TargetRequestBinding* b) {
  if (!t || !b || t->request_binding != b || !b->owner || b->self != b || !b->identity ||
      b->resource_generation != t->resource_generation) {
    return RENDER_UNKNOWN;
  }
  return RENDER_OK;
}

// Asks the binding's owner, and a binding without a callback counts as invalid. Nonzero means
// valid here, whereas the registry callback reports success with 0. The pointer is used unchecked,
// so binding_check has to come first.
bool binding_valid(const TargetRequestBinding* b) { return b->validate && b->validate(b->user, b) != 0; }

// The checks resolve, lease and lease copy share.
int held_check(const RenderTarget* t, const TargetRequestBinding* b, uint64_t token) {
  // The order matters: binding_check rules out null pointers before binding_valid calls through
  // the binding. A zero token is refused by itself, because t->token is also 0 while no request is
  // held.
  if (binding_check(t, b) || !binding_valid(b) || !token || token != t->token) return RENDER_UNKNOWN;
  return RENDER_OK;
}

// A device failure of a request: resumable after a timeout of its own submission.
int request_fail(RenderCore* core, RenderTarget* t, int device_code, uint32_t stage) {
  const int rc = render_core_fail_from_device(core, device_code, stage);
  render_target_stats_refresh(t);
  if (rc == 0) return RENDER_OK;
  VulkanDevice* d = core->device;
  TargetRequestResult* r = &t->result;
  render_target_latch(core, t);
  // Only a timeout whose command is still pending can be waited for again. An uncertain command
  // has no known submission, so the attempt number is kept for it instead; of pending_attempt and
  // pending_submission at most one is filled.
  t->request_resumable = device_code == ZARN_VK_TIMEOUT && d->command_state == ZARN_VK_COMMAND_PENDING;
  t->pending_kind = TARGET_PENDING_REQUEST;
  t->pending_attempt = d->command_state == ZARN_VK_COMMAND_UNCERTAIN ? d->submission_id : 0;
  t->pending_submission = d->command_state == ZARN_VK_COMMAND_PENDING ? d->submitted_count : 0;
  core->pending_target = t;
  r->native_result = core->report.native_result;
  r->native_flag = core->report.native_flag;
  const TransferScratch* s = &t->transfer;
  const LoadingPass* pass = t->loading_pass;
  // The device's last fence result may belong to someone else's work. It is taken into the result
  // only when attempt and submission of this request's transfer or loading pass are the device's
  // latest ones, and only when it agrees with the device code.
  const bool own = (s->submitted && s->attempt == d->submission_id && s->serial == d->submitted_count) ||
                   (pass && (r->flags & TARGET_REQUEST_SUBMITTED) && pass->attempt == d->submission_id &&
                    pass->submission_id == d->submitted_count);
  if (own && d->fence_result_valid) {
    if (device_code == ZARN_VK_TIMEOUT && d->last_fence_result == VK_TIMEOUT) {
      r->native_result = VK_TIMEOUT;
      r->native_flag = 1;
    } else if (device_code == ZARN_VK_LOST && d->last_fence_result == VK_ERROR_DEVICE_LOST) {
      r->native_result = VK_ERROR_DEVICE_LOST;
      r->native_flag = 1;
    }
  }
  return rc;
}

// The attempt and submission of the transfer that just completed, before it is closed.
void transfer_done(RenderTarget* t) {
  TargetRequestResult* r = &t->result;
  r->flags |= TARGET_REQUEST_RECORDED | TARGET_REQUEST_SUBMITTED | TARGET_REQUEST_COMPLETED;
  r->attempt = t->transfer.attempt;
  r->submission_id = t->transfer.serial;
  r->native_result = 0;
  r->native_flag = 1;
}

// In either state it cannot be told whether recorded work ran, so the callers must treat the
// images as possibly changed.
bool device_unsettled(const VulkanDevice* d) { return d->lost || d->command_state == ZARN_VK_COMMAND_UNCERTAIN; }

// The request must carry exactly the fixed 640 x 480 viewport with depth 0 to 1, but what is
// recorded covers the target. On a 1280 x 720 target the device gets a 1280 x 720 viewport and
// scissor. No image content or epoch changes here.
int run_viewport(RenderCore* core, RenderTarget* t, int resume) {
  VulkanDevice* d = core->device;
  TargetRequestResult* r = &t->result;
  int code = 0;
  if (!resume) {
    TargetRequestViewport v;
    memcpy(&v, t->request.parameters, sizeof v);
    if (v.x != 0.0f || v.y != 0.0f || v.width != 640.0f || v.height != 480.0f || v.min_depth != 0.0f ||
        v.max_depth != 1.0f) {
      return RENDER_BAD_PROFILE;
    }
    const VkViewport viewport = {0.0f, 0.0f, (float)t->width, (float)t->height, 0.0f, 1.0f};
    const VkRect2D scissor = {{0, 0}, {t->width, t->height}};
    ViewportProbe probe;
    const uint64_t before = d->submission_id;
    code = viewport_record(d, &viewport, &scissor, &probe);
    if (probe.recorded) r->flags |= TARGET_REQUEST_RECORDED;
    if (probe.submitted) {
      r->flags |= TARGET_REQUEST_SUBMITTED;
      r->submission_id = probe.serial;
    }
    if (probe.completed) r->flags |= TARGET_REQUEST_COMPLETED;
    // The attempt is taken only when the device's number moved, so a failure before any submission
    // does not claim the attempt of earlier work.
    if (d->submission_id != before) r->attempt = d->submission_id;
  } else {
    // The wait below is for the device's current command. If other work has been submitted since,
    // waiting would complete that work in this request's name, so both numbers must still match.
    if (!(r->flags & TARGET_REQUEST_SUBMITTED) || r->attempt != d->submission_id ||
        r->submission_id != d->submitted_count) {
      return request_refuse(core, t, RENDER_UNKNOWN, "viewport_attempt", r->attempt, d->submission_id);
    }
    code = vk_command_wait(d, ZARN_VK_WAIT_MAX_NS);
    if (!code) r->flags |= TARGET_REQUEST_COMPLETED;
  }
  const int rc = request_fail(core, t, code, RENDER_STAGE_REQUEST);
  if (rc) return rc;
  r->native_result = 0;
  r->native_flag = 1;
  return RENDER_OK;
}

// Clears depth and stencil to 1 and 0, and with the 0xF0 bits of the mask colour image i as well.
// Mask 3 leaves the colour alone and therefore needs it to be initialised already. Resuming
// repeats the same images_loading_clear call on the same transfer.
int run_loading_clear(RenderCore* core, RenderTarget* t, uint32_t i, int resume) {
  VulkanDevice* d = core->device;
  TargetRequestClear c;
  memcpy(&c, t->request.parameters, sizeof c);
  if ((c.mask != 0xF3 && c.mask != 3) || c.depth != 1.0f || c.stencil != 0) return RENDER_BAD_PROFILE;
  // These checks belong to the first run only. The epochs advance after success, so a resumed
  // clear still has the room that was found here.
  if (!resume) {
    if (c.mask == 3 && (!t->color_initialized[i] || !render_target_image_defined(&t->color[i]))) return RENDER_NOT_READY;
    if (saturated(t->content_epoch) || saturated(t->clear_generation)) return RENDER_RANGE;
  }
  // The colour word is packed with alpha on top, then red, green and blue, while the clear takes
  // RGBA bytes. For example 0x80402010 becomes 40 20 10 80 in hexadecimal.
  const uint8_t rgba[4] = {(uint8_t)(c.color >> 16), (uint8_t)(c.color >> 8), (uint8_t)c.color,
                           (uint8_t)(c.color >> 24)};
  int rc = request_fail(core, t, images_loading_clear(d, &t->transfer, &t->color[i], &t->depth, c.mask, rgba, 1.0, 0),
                        RENDER_STAGE_CLEAR);
  if (!rc) {
    transfer_done(t);
    rc = request_fail(core, t, transfer_close(d, &t->transfer), RENDER_STAGE_CLOSE);
  }
  if (rc) {
    // Once work may have reached the device the old contents can't be relied on, so the marks are
    // dropped. A failure before that point leaves the target's contents and marks as they were.
    // With mask 3 the colour mark stays, though uncertain still covers the whole target.
    if (t->transfer.submitted || device_unsettled(d)) {
      t->readback_valid = 0;
      t->uncertain = 1;
      t->depth_initialized = 0;
      if (c.mask & 0xF0) t->color_initialized[i] = 0;
    }
    return rc;
  }
  t->readback_valid = 0;
  // The new content epoch is stamped on what was written. From epoch 5, mask 0xF3 leaves content,
  // depth and colour i at 6; mask 3 leaves colour i at its older epoch.
  t->content_epoch++;
  t->clear_generation++;
  t->depth_epoch = t->content_epoch;
  t->depth_initialized = 1;
  if (c.mask & 0xF0) {
    t->color_epoch[i] = t->content_epoch;
    t->color_initialized[i] = 1;
  }
  t->uncertain = !render_target_is_complete(t);
  t->result.flags |= TARGET_REQUEST_WRITTEN;
  return RENDER_OK;
}

// Stores a value without any device work, so it cannot become resumable. Opcodes 7 and 8 take up
// to 255, opcodes 10 and 11 accept one fixed value each, and opcode 6 takes any.
int run_value(RenderTarget* t, uint32_t opcode) {
  uint32_t v;
  memcpy(&v, t->request.parameters, sizeof v);
  if (((opcode == 7 || opcode == 8) && v > 255) || (opcode == 10 && v != 16) || (opcode == 11 && v != 17)) {
    return RENDER_BAD_PROFILE;
  }
  // Opcodes 6, 7, 8, 10 and 11 go to places 0 to 4. Opcode 9 is the readback, which is why 10
  // follows directly after 8.
  const uint32_t place = opcode == 6 ? 0 : opcode == 7 ? 1 : opcode == 8 ? 2 : opcode == 10 ? 3 : 4;
  t->opcode_values[place] = v;
  t->result.flags |= TARGET_REQUEST_VALUE_SET;
  return RENDER_OK;
}

// Mode 1 reads colour and depth of a target with settled contents. Mode 2 transports colour only,
// from a target that was never written. Both read into the pending buffers, and only success
// publishes them, so a failed attempt does not replace the current readback.
int run_readback(RenderCore* core, RenderTarget* t, uint32_t i, int resume) {
  VulkanDevice* d = core->device;
  const TargetRequest* q = &t->request;
  const uint32_t mode = q->readback_mode;
  const uint64_t n = image_bytes(t);
  int code = 0;
  if (!resume) {
    if (mode != 1 && mode != 2) return RENDER_BAD_PROFILE;
    // Mode 2 wants every epoch, counter and initialised mark listed here to be zero. A single
    // clear or draw beforehand, which would set content_epoch to 1, is enough to refuse it.
    if (mode == 2 && (q->frame_epoch != 1 || !q->transport || t->content_epoch || t->color_epoch[i] ||
                      t->depth_epoch || t->clear_generation || t->draw_generation || t->color_initialized[i] ||
                      t->depth_initialized || t->uncertain)) {
      return RENDER_BAD_PROFILE;
    }
    if (mode == 1 && (!t->color_initialized[i] || !t->depth_initialized || t->uncertain || !t->clear_generation)) {
      return RENDER_NOT_READY;
    }
    if (saturated(t->readback_generation)) return RENDER_RANGE;
    // Allocated on the first run only; a resumed readback continues into the same buffers. After a
    // failure they stay with the target until the request succeeds or request_reset frees them.
    if (!render_target_pending_alloc(t, mode == 1)) {
      return render_core_refuse(core, RENDER_NO_MEMORY, RENDER_STAGE_READBACK, "target-request",
                                "readback buffer allocation");
    }
    code = mode == 2 ? image_undefined_color_transport(d, &t->transfer, &t->color[i], t->pending_color, n)
                     : images_readback(d, &t->transfer, &t->color[i], &t->depth, t->pending_color, n,
                                       t->pending_depth, n);
  } else {
    code = mode == 2 ? image_undefined_color_transport(d, &t->transfer, &t->color[i], t->pending_color, n)
                     : images_readback_continue(d, &t->transfer, &t->color[i], &t->depth, t->pending_color, n,
                                                t->pending_depth, n);
  }
  int rc = request_fail(core, t, code, RENDER_STAGE_READBACK);
  if (!rc) {
    transfer_done(t);
    rc = request_fail(core, t, transfer_close(d, &t->transfer), RENDER_STAGE_CLOSE);
  }
  if (rc) {
    if (t->transfer.submitted || d->lost) t->uncertain = 1;
    return rc;
  }
  TargetRequestResult* r = &t->result;
  r->flags |= TARGET_REQUEST_READ_BACK;
  render_target_readback_publish(t, i, mode);
  // A timed-out first attempt may have set uncertain below its submission. Completion settles
  // that, so the mark is taken back here.
  t->uncertain = 0;
  r->readback_generation = t->readback_generation;
  r->content_epoch = t->content_epoch;
  r->color_epoch = t->color_epoch[i];
  r->depth_epoch = t->depth_epoch;
  r->readback_mode = mode;
  r->readback_flag = t->readback_flag;
  r->data_present = 1;
  return RENDER_OK;
}

// Draws through a loading pass that is opened from the material on the first run and then kept in
// the target, since a resume needs the same pass. It is closed by request_reset. The material is
// null on resume and is not used there.
int run_loading_draw(RenderCore* core, RenderTarget* t, uint32_t i, const LoadingMaterial* material, int resume) {
  VulkanDevice* d = core->device;
  TargetRequestResult pass_result = {};
  int code = 0;
  if (!resume) {
    // Must not be repeated on resume: a draw that timed out after submission has cleared both
    // initialised marks and set uncertain, so the resumed request would be refused as not ready.
    if (!t->color_initialized[i] || !t->depth_initialized || t->uncertain) return RENDER_NOT_READY;
    if (saturated(t->content_epoch) || saturated(t->draw_generation)) return RENDER_RANGE;
    int rc = request_fail(core, t, loading_pass_open(d, &t->loading_pass, material), RENDER_STAGE_DRAW);
    if (rc) return rc;
    LoadingDrawState draw;
    memcpy(&draw, t->request.parameters, sizeof draw);
    const LoadingDrawInputs inputs = {&t->color[i], &t->depth, t->resource_generation, t->color_generation[i],
                                      t->depth_generation, t->width, t->height};
    code = loading_pass_draw(d, t->loading_pass, &inputs, &draw, &pass_result);
  } else {
    code = loading_pass_resume(d, t->loading_pass, &pass_result);
  }
  TargetRequestResult* r = &t->result;
  // Flags, attempt and submission have to be in the result before request_fail runs, because it
  // compares them with the device to decide whether the last fence result is this draw's own.
  r->flags |= pass_result.flags;
  r->attempt = pass_result.attempt;
  r->submission_id = pass_result.submission_id;
  memcpy(r->detail, pass_result.detail, sizeof r->detail);
  r->native_result = pass_result.native_result;
  r->native_flag = pass_result.native_flag;
  const int rc = request_fail(core, t, code, RENDER_STAGE_DRAW);
  if (rc) {
    // A submitted draw, or an attempt whose outcome is uncertain, may have written part of the
    // images. Both are then marked as uninitialised until a later success.
    if ((r->flags & TARGET_REQUEST_SUBMITTED) ||
        (r->attempt && d->command_state == ZARN_VK_COMMAND_UNCERTAIN) || d->lost) {
      t->readback_valid = 0;
      t->uncertain = 1;
      t->color_initialized[i] = 0;
      t->depth_initialized = 0;
    }
    return rc;
  }
  t->readback_valid = 0;
  t->content_epoch++;
  t->draw_generation++;
  // Colour i and depth share the new content epoch, as the draw counts as a write to both.
  t->depth_epoch = t->color_epoch[i] = t->content_epoch;
  t->color_initialized[i] = 1;
  t->depth_initialized = 1;
  t->uncertain = 0;
  r->flags |= TARGET_REQUEST_WRITTEN;
  return RENDER_OK;
}

// Dispatches by opcode and does the completion work common to all of them. On failure it returns
// before any of that, leaving the pending and resumable marks as request_fail set them.
int request_run(RenderCore* core, RenderTarget* t, const LoadingMaterial* material, int resume) {
  const uint32_t opcode = t->request.opcode;
  const uint32_t i = t->request.color_index;
  int rc = RENDER_BAD_PROFILE;
  switch (opcode) {
    case 1: case 2: rc = run_loading_draw(core, t, i, material, resume); break;
    case 3: case 4: rc = run_viewport(core, t, resume); break;
    case 5: rc = run_loading_clear(core, t, i, resume); break;
    case 6: case 7: case 8: case 10: case 11: rc = run_value(t, opcode); break;
    case 9: rc = run_readback(core, t, i, resume); break;
    default: break;
  }
  if (rc) return rc;
  TargetRequestResult* r = &t->result;
  t->request_done = 1;
  t->request_resumable = 0;
  render_target_pending_clear(core, t);
  if (opcode == 1 || opcode == 2 || opcode == 5) {
    // For draws and the clear this field tells whether colour and depth are both initialised; for
    // a readback run_readback has already filled it from the target.
    r->readback_flag = t->color_initialized[i] && t->depth_initialized;
    r->reserved = 0;
  }
  r->done = 1;
  render_target_state_capture(t, &r->after);
  render_target_stats_refresh(t);
  render_core_report_clear(core);
  return RENDER_OK;
}

// Gives up the held request, finished or not. The token is cleared only after every device step
// has succeeded, so when one fails the request is still held and retire can be called again. The
// published readback buffers and the stored opcode values are left alone.
int request_reset(RenderCore* core, RenderTarget* t) {
  // Leases count as borrows, so they must be released before the request that produced them can
  // go.
  if (t->borrows) return RENDER_BUSY;
  VulkanDevice* d = core->device;
  int rc = render_target_fail(core, t, loading_pass_close(d, &t->loading_pass), RENDER_STAGE_CLOSE);
  if (!rc) rc = render_target_fail(core, t, transfer_close(d, &t->transfer), RENDER_STAGE_CLOSE);
  if (rc) return rc;
  if (t->pending_kind == TARGET_PENDING_REQUEST && d->command_state != ZARN_VK_COMMAND_IDLE) {
    // Uncertain work of another attempt is not ours to discard; a lost device runs nothing.
    if (d->command_state == ZARN_VK_COMMAND_UNCERTAIN && !d->lost && t->result.attempt != d->submission_id) {
      return RENDER_BUSY;
    }
    rc = render_target_fail(core, t, vk_retire_for_cleanup(d), RENDER_STAGE_COMPLETE);
    // On a lost device the discard is skipped and the bookkeeping below is still cleaned up.
    if (!rc && !d->lost) rc = render_target_fail(core, t, vk_command_discard(d), RENDER_STAGE_CLOSE);
    if (rc) return rc;
  }
  render_target_pending_free(t);
  t->token = 0;
  t->request_done = 0;
  t->request_resumable = 0;
  render_target_pending_clear(core, t);
  memset(&t->request, 0, sizeof t->request);
  memset(&t->result, 0, sizeof t->result);
  render_target_stats_refresh(t);
  return RENDER_OK;
}

// Checks come in stages: identity, form of the request, availability, registry, then the target's
// state. Until the token is stored a refusal leaves the target without a request and the output
// unwritten. Afterwards the result is written on failure as well, and the token stays held until
// it is retired.
int prepare_locked(RenderCore* core, RenderTarget* target, TargetRequestBinding* b, uint64_t token,
                   const TargetRequest* q, TargetRequestResult* out) {
  if (core->batch_target) return RENDER_BATCH_OPEN;
  RenderTarget* t = render_target_find(core, target);
  if (binding_check(t, b) || !binding_valid(b)) return RENDER_UNKNOWN;
  render_core_report_clear(core);
  if (!token) return request_refuse(core, t, RENDER_BAD_PROFILE, "token_nonzero", 0, 1);
  if (!q) return request_refuse(core, t, RENDER_BAD_PROFILE, "request_nonnull", 0, 1);
  // The result is written through this pointer at the end, so it must not lie over memory the core
  // is using.
  if (!out || !render_core_span_is_free(core, out, kResultBytes)) {
    return request_refuse(core, t, RENDER_BAD_PROFILE, "output_disjoint", 0, 1);
  }
  if (q->version != 1) return request_refuse(core, t, RENDER_BAD_PROFILE, "version", q->version, 1);
  if (q->profile != 1) return request_refuse(core, t, RENDER_BAD_PROFILE, "profile", q->profile, 1);
  if (!q->frame_epoch) return request_refuse(core, t, RENDER_BAD_PROFILE, "frame_epoch_nonzero", 0, 1);
  if (q->color_index > 1) return request_refuse(core, t, RENDER_BAD_PROFILE, "color_index_max", q->color_index, 1);
  if (!q->source_sequence) {
    return request_refuse(core, t, RENDER_BAD_PROFILE, "actual_source_sequence_nonzero", 0, 1);
  }
  // One request at a time: a held token, any lease or external binding, or unsettled work anywhere
  // in the core makes the caller wait.
  if (t->token || t->borrows || core->pending_target) return RENDER_BUSY;
  if (!b->registry) return request_refuse(core, t, RENDER_UNKNOWN, "resolve_callback_present", 0, 1);
  const TargetRequestDescription description = {1, q->opcode, token, b->frame_identity, q->color_index, 0};
  const TargetRequest* registered = nullptr;
  LoadingMaterial material = {};
  const int registry = b->registry(b->user, b, token, &description, &registered, &material);
  if (registry) return request_refuse(core, t, RENDER_UNKNOWN, "prepared_token_registry_code", (uint32_t)registry, 0);
  // The registry has to return the very record the client passed, by address. An equal copy
  // elsewhere is refused.
  if (registered != q) return request_refuse(core, t, RENDER_UNKNOWN, "request_original_slot", 0, 1);
  TargetState now;
  render_target_state_capture(t, &now);
  const char* field = nullptr;
  uint64_t actual = 0, expected = 0;
  // The request names the state it was built for. If it expects content epoch 4 and a clear has
  // since moved the target to 5, it is refused with field content_epoch, actual 5 and required 4.
  if (!target_state_compare(&now, &q->expected, &field, &actual, &expected)) {
    return request_refuse(core, t, RENDER_UNKNOWN, field, actual, expected);
  }
  if (q->opcode != 9 && q->readback_mode != 0) return RENDER_BAD_PROFILE;
  int rc = render_core_admit(core);
  if (rc) return rc;
  t->token = token;
  // A resumed run reads its opcode and parameters from this copy, not from the client's record.
  t->request = *q;
  t->request_done = 0;
  t->request_resumable = 0;
  TargetRequestResult* r = &t->result;
  memset(r, 0, sizeof *r);
  r->binding_identity = b->identity;
  r->frame_epoch = q->frame_epoch;
  r->token = token;
  r->source_sequence = q->source_sequence;
  r->binding_second_identity = b->second_identity;
  r->binding_frame_identity = b->frame_identity;
  r->opcode = q->opcode;
  r->color_index = q->color_index;
  r->extra = q->extra;
  r->before = now;
  r->after = now;
  rc = request_run(core, t, &material, 0);
  // Several opcode checks return a bare code without a report. They get a general record here,
  // while a more exact report that already exists is kept.
  if (rc && core->report.code == 0) rc = request_refuse(core, t, rc, "opcode_profile_preflight", (uint32_t)rc, 0);
  render_target_state_capture(t, &r->after);
  *out = *r;
  return rc;
}

// Can be called repeatedly: a finished request returns its stored result without touching the
// device. An unfinished one is continued only when its last failure was a resumable timeout.
int resolve_locked(RenderCore* core, RenderTarget* target, TargetRequestBinding* b, uint64_t token,
                   TargetRequestResult* out) {
  if (core->batch_target) return RENDER_BATCH_OPEN;
  RenderTarget* t = render_target_find(core, target);
  if (held_check(t, b, token)) return RENDER_UNKNOWN;
  if (!render_core_span_is_free(core, out, kResultBytes)) return RENDER_OVERLAP;
  if (t->request_done) {
    *out = t->result;
    return RENDER_OK;
  }
  if (!t->request_resumable) return RENDER_NOT_READY;
  // Used up before the run. Another timeout of the same submission sets it again in request_fail;
  // any other failure leaves retirement as the only way on.
  t->request_resumable = 0;
  const int rc = request_run(core, t, nullptr, 1);
  render_target_state_capture(t, &t->result.after);
  *out = t->result;
  return rc;
}

int retire_locked(RenderCore* core, RenderTarget* target, TargetRequestBinding* b, uint64_t token) {
  if (core->batch_target) return RENDER_BATCH_OPEN;
  RenderTarget* t = render_target_find(core, target);
  // The owner's validate callback is not asked here, so a request can still be retired after its
  // binding has stopped being valid.
  if (binding_check(t, b) || !token) return RENDER_UNKNOWN;
  // With no request held there is nothing to undo, so retiring twice succeeds.
  if (!t->token) return RENDER_OK;
  if (token != t->token) return RENDER_UNKNOWN;
  return request_reset(core, t);
}

int lease_locked(RenderCore* core, RenderTarget* target, TargetRequestBinding* b, uint64_t token, TargetLease* out) {
  if (core->batch_target) return RENDER_BATCH_OPEN;
  RenderTarget* t = render_target_find(core, target);
  if (held_check(t, b, token)) return RENDER_UNKNOWN;
  if (!t->request_done || t->request.opcode != 9 || !t->data_present || !t->readback_color) return RENDER_NOT_READY;
  // The lease adds a borrow, which keeps the request from being retired and the binding from being
  // detached until it is released.
  return render_target_lease_take(core, t, out, 1);
}

int lease_copy_locked(RenderCore* core, RenderTarget* target, TargetRequestBinding* b, uint64_t token,
                      const TargetLease* lease, uint64_t offset, void* out, uint64_t length, uint64_t* length_out) {
  if (core->batch_target) return RENDER_BATCH_OPEN;
  RenderTarget* t = render_target_find(core, target);
  if (held_check(t, b, token) || !lease) return RENDER_UNKNOWN;
  bool found = false;
  for (const TargetLeaseSlot& s : t->leases) {
    // Both the address of the client's record and its contents must match the registered slot, so
    // a copied or edited lease is not accepted. Leases taken in the ordinary form are refused too.
    found = found || (s.key == lease && memcmp(&s.copy, lease, sizeof *lease) == 0 && s.copy.request_form == 1);
  }
  if (!found) return RENDER_UNKNOWN;
  // Checked before the length is zeroed. From then on a failure leaves 0 there, and a success the
  // full length.
  if (!render_core_span_is_free(core, length_out, sizeof *length_out)) return RENDER_OVERLAP;
  *length_out = 0;
  if (!t->request_done || !t->data_present || !t->readback_color) return RENDER_NOT_READY;
  const uint64_t n = lease->color_bytes;
  // Written as a subtraction because offset + length could wrap; the first test keeps n - offset
  // from going below zero. With n = 100 and offset 60, a length of 40 passes and 41 is refused.
  if (offset > n || length > n - offset) return RENDER_RANGE;
  if (!render_core_span_is_free(core, out, length)) return RENDER_OVERLAP;
  memcpy(out, t->readback_color + offset, length);
  *length_out = length;
  return RENDER_OK;
}

int attach_locked(RenderCore* core, RenderTarget* target, TargetRequestBinding* b) {
  RenderTarget* t = render_target_find(core, target);
  if (!t) return RENDER_UNKNOWN;
  if (!b || b->self != b || !b->owner || !b->identity) return RENDER_BAD_ARGUMENT;
  if (core->retiring || t->closing) return RENDER_RETIRING;
  if (!t->valid) return RENDER_NOT_READY;
  if (b->resource_generation != t->resource_generation) return RENDER_UNKNOWN;
  if (t->request_binding || t->token || t->borrows) return RENDER_BUSY;
  // The target keeps the caller's pointer, not a copy, so the binding must stay alive at the same
  // address until it is detached.
  t->request_binding = b;
  return RENDER_OK;
}

int detach_locked(RenderCore* core, RenderTarget* target, TargetRequestBinding* b) {
  RenderTarget* t = render_target_find(core, target);
  if (!t || !b || t->request_binding != b) return RENDER_UNKNOWN;
  // The binding is still needed to retire a token, so it cannot leave while one is held.
  if (t->token || t->borrows) return RENDER_BUSY;
  t->request_binding = nullptr;
  return RENDER_OK;
}

}  // namespace

// Returns 1 when all listed fields agree, without touching the outputs. Otherwise it returns 0 and
// reports the first difference in table order, so an earlier row hides later ones. Each output
// pointer may be null.
int target_state_compare(const TargetState* a, const TargetState* e, const char** field, uint64_t* actual_value,
                         uint64_t* expected_value) {
  const struct {
    const char* name;
    uint64_t actual;
    uint64_t expected;
  } fields[] = {
      {"resource_generation", a->resource_generation, e->resource_generation},
      {"color_generation[0]", a->color_generation[0], e->color_generation[0]},
      {"color_generation[1]", a->color_generation[1], e->color_generation[1]},
      {"depth_generation", a->depth_generation, e->depth_generation},
      {"content_epoch", a->content_epoch, e->content_epoch},
      {"color_epoch[0]", a->color_epoch[0], e->color_epoch[0]},
      {"color_epoch[1]", a->color_epoch[1], e->color_epoch[1]},
      {"depth_epoch", a->depth_epoch, e->depth_epoch},
      {"clear_generation", a->clear_generation, e->clear_generation},
      {"draw_generation", a->draw_generation, e->draw_generation},
      {"color_initialized[0]", a->color_initialized[0], e->color_initialized[0]},
      {"color_initialized[1]", a->color_initialized[1], e->color_initialized[1]},
      {"depth_initialized", a->depth_initialized, e->depth_initialized},
      {"uncertain", a->uncertain, e->uncertain},
  };
  for (const auto& f : fields) {
    if (f.actual != f.expected) {
      if (field) *field = f.name;
      if (actual_value) *actual_value = f.actual;
      if (expected_value) *expected_value = f.expected;
      return 0;
    }
  }
  return 1;
}

int render_target_request_attach(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding) {
  // When entering fails the lock is not held, so the code is returned directly and not through
  // leave. The other entry points do the same.
  int rc = render_core_enter(core);
  if (rc) return rc;
  return leave(core, attach_locked(core, target, binding));
}

int render_target_request_detach(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  return leave(core, detach_locked(core, target, binding));
}

int render_target_request_prepare(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding,
                                  uint64_t token, const TargetRequest* request, TargetRequestResult* result_out) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  // Prepare, resolve and retire can reach the device, so they drop the native result of an earlier
  // operation first. Attach, detach and the lease calls leave it as it is.
  render_core_native_clear(core);
  return leave(core, prepare_locked(core, target, binding, token, request, result_out));
}

int render_target_request_resolve(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding,
                                  uint64_t token, TargetRequestResult* result_out) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, resolve_locked(core, target, binding, token, result_out));
}

int render_target_request_retire(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding,
                                 uint64_t token) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, retire_locked(core, target, binding, token));
}

int render_target_request_lease(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding,
                                uint64_t token, TargetLease* out) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  return leave(core, lease_locked(core, target, binding, token, out));
}

int render_target_request_lease_copy(RenderCore* core, RenderTarget* target, TargetRequestBinding* binding,
                                     uint64_t token, const TargetLease* lease, uint64_t offset, void* out,
                                     uint64_t length, uint64_t* length_out) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  return leave(core, lease_copy_locked(core, target, binding, token, lease, offset, out, length, length_out));
}
