/*
 * Handles the release, resize and poll events by sending commands to the producer, without waiting
 * inside: a busy answer goes back to the caller, who calls again. Progress lives in the shared
 * state, as resize_phase and the clear ticket in the batcher's device and as image and view
 * handles that are non-zero once opened. Resize opens and checks the targets, clears them, clears
 * the output and then lets the output view go. Release first refuses while work is outstanding,
 * then gives up views before images.
 */
#include "gfx/renderer/main_targets.h"

#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/producer_ops.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// One command of the host events: the host's state, then the result word.
int event_command(GraphicsBatcher* b, RenderCommand* c) {
  // Preset to a value that maps to busy below, so a command accepted without a result being
  // written reads as not yet rather than as done.
  c->result = 12;
  const TitleStatus s = gfx_producer_ops()->execute(b->producer, c);
  // A non-zero native code is passed on as it is; only without one is the status reduced to busy
  // or a general failure.
  if (s.code != TITLE_OK) {
    if (s.native != 0) return s.native;
    return s.code == TITLE_NOT_NOW || s.code == TITLE_TIMED_OUT ? ZARN_EBUSY : ZARN_EIO;
  }
  switch (c->result) {
    case 0: return ZARN_OK;
    case 10: case 12: case 13: return ZARN_EBUSY;
    case 9: return ZARN_ENOMEM;
    default: return ZARN_EIO;
  }
}

// An image already held is a success without a command, which lets a repeated phase 0 skip what it
// opened before. The handle is stored only on success.
int open_image(GraphicsBatcher* b, uint32_t image_class, uint64_t* out) {
  if (*out) return ZARN_OK;
  void* image = nullptr;
  RenderCommand c = {};
  c.kind = RENDER_KIND_TARGET_IMAGE;
  c.texture_slot = &image;
  c.args.attachment = image_class;
  const int rc = event_command(b, &c);
  if (rc == 0) *out = (uint64_t)(uintptr_t)image;
  return rc;
}

// Follows the same rule as open_image: an existing view is kept, and a new one is stored only when
// the command succeeds.
int open_view(GraphicsBatcher* b, uint64_t image, void** out) {
  if (*out) return ZARN_OK;
  void* texture = (void*)(uintptr_t)image;
  void* view = nullptr;
  RenderCommand c = {};
  c.kind = RENDER_KIND_TARGET_VIEW;
  c.texture_slot = &texture;
  c.view_slot = &view;
  const int rc = event_command(b, &c);
  if (rc == 0) *out = view;
  return rc;
}

// The three outputs are written even when the command fails, so callers check the return code
// before using them.
int query_view(GraphicsBatcher* b, void* view, uint32_t* w, uint32_t* h, uint32_t* format) {
  RenderCommand c = {};
  c.kind = RENDER_KIND_VIEW_QUERY;
  c.view_slot = &view;
  const int rc = event_command(b, &c);
  *w = c.args.width;
  *h = c.args.height;
  *format = c.args.attachment;
  return rc;
}

// The ticket travels in and out through clear_open and is updated only on success, so a failed
// command leaves the caller's ticket usable. A wait that succeeds without the clear being complete
// is reported as busy.
int simple(GraphicsBatcher* b, uint32_t kind, void* view, uint32_t* ticket) {
  RenderCommand c = {};
  c.kind = kind;
  c.view_slot = &view;
  c.args.clear_open = ticket ? *ticket : 0;
  const int rc = event_command(b, &c);
  if (rc == 0 && ticket) *ticket = c.args.clear_open;
  if (rc == 0 && kind == RENDER_KIND_CLEAR_WAIT && !c.args.clear_complete) return ZARN_EBUSY;
  return rc;
}

int clear(GraphicsBatcher* b, void* colour, void* depth, uint32_t flags, const uint8_t rgba[4], uint32_t* ticket) {
  RenderCommand c = {};
  c.kind = RENDER_KIND_CLEAR_BEGIN;
  c.args.colour_view = colour;
  c.args.depth_view = depth;
  c.args.clear_flags = flags;
  for (uint32_t i = 0; i < 4; i++) c.args.clear_colour[i] = rgba[i];
  c.args.clear_depth = 1.0f;
  const int rc = event_command(b, &c);
  if (rc != 0) return rc;
  *ticket = c.args.clear_open;
  // The wait and finish phases work on this ticket, so a zero one counts as a failure even though
  // the command succeeded.
  return *ticket ? ZARN_OK : ZARN_EIO;
}

uint8_t byte_of(float v) {
  const double s = x87_mul_f32(x87_load_f32(v), 255.0f);
  // Written as a negated comparison so that NaN gives 0 too, like negative input. In range the
  // value is truncated: 0.5 gives 127.5 and so 127.
  if (!(s > 0.0)) return 0;
  if (s >= 255.0) return 255;
  return (uint8_t)x87_trunc64(s);
}

int resize_phase0(DrawContext* d, uint32_t w, uint32_t h) {
  GraphicsBatcher* b = d->batcher;
  GameRenderer* r = d->renderer;
  BatcherDevice& v = b->device;
  // Each image has to exist before the view made from it. Every step runs only while rc is 0, so
  // the first error is the one returned.
  int rc = open_image(b, 1, &d->main_image);
  if (rc == 0) rc = open_image(b, 0, &r->main_images[0]);
  if (rc == 0) rc = open_view(b, r->main_images[0], &d->main_colour_view);
  if (rc == 0) rc = open_image(b, 2, &r->main_images[1]);
  if (rc == 0) rc = open_view(b, r->main_images[1], &d->main_depth_view);
  void* output = (void*)(uintptr_t)v.output_view;
  if (rc == 0) rc = open_view(b, d->main_image, &output);
  // Stored before the error check, so a view that was opened is kept in the device state and not
  // lost with the local.
  v.output_view = (uint64_t)(uintptr_t)output;
  if (rc != 0) return rc;
  uint32_t ow = 0, oh = 0, of = 0, tw = 0, th = 0, tf = 0;
  rc = query_view(b, output, &ow, &oh, &of);
  if (rc != 0) return rc;
  // The output must have the requested size, both targets must match it, and the colour target
  // must also share the output's format.
  if (ow != w || oh != h) return ZARN_EMISMATCH;
  for (void* view : {d->main_colour_view, d->main_depth_view}) {
    rc = query_view(b, view, &tw, &th, &tf);
    if (rc != 0) return rc;
    if (tw != w || th != h || (view == d->main_colour_view && tf != of)) return ZARN_EMISMATCH;
  }
  // The batcher's targets name the same views as the context does, so each view takes a second
  // reference. release_everything drops both by listing each view twice.
  for (void* view : {d->main_colour_view, d->main_depth_view}) {
    rc = simple(b, RENDER_KIND_REF_ACQUIRE, view, nullptr);
    if (rc != 0) return rc;
  }
  b->colour_target = (uint64_t)(uintptr_t)d->main_colour_view;
  b->depth_target = (uint64_t)(uintptr_t)d->main_depth_view;
  b->output_width = w;
  b->output_height = h;
  b->target_width = w;
  b->target_height = h;
  v.output_format = of;
  v.output_class = w == 1280 && h == 960 ? OUTPUT_CLASS_1280X960 : OUTPUT_CLASS_DEFAULT;
  v.virtual_size[0] = 640;
  v.virtual_size[1] = 480;
  b->viewport.depth_min = 0.0f;
  b->viewport.depth_max = 1.0f;
  const RenderStateBlock* sb = d->state_block;
  // The colour comes from the context, but the alpha comes from the state block when there is one
  // and is otherwise opaque.
  const uint8_t rgba[4] = {byte_of(d->clear_colour[0]), byte_of(d->clear_colour[1]), byte_of(d->clear_colour[2]),
                           sb ? sb->clear_alpha : (uint8_t)255};
  return clear(b, d->main_colour_view, d->main_depth_view, CLEAR_MASK_FULL, rgba, &v.resize_ticket);
}

int resize(DrawContext* d, uint32_t w, uint32_t h) {
  GraphicsBatcher* b = d->batcher;
  BatcherDevice& v = b->device;
  if (w == 0 || h == 0 || b->pending_submission || v.present_pending || b->capture_open) return ZARN_EINVAL;
  // Phase 0 opens the targets and begins their clear, 1 waits and 2 finishes it; 3 begins the
  // output clear, 4 waits and 5 finishes it; 6 ends the resize. Each success moves on within the
  // same call, while a busy or failed step returns with the phase kept, so the next call repeats
  // that step.
  for (;;) {
    int rc = ZARN_OK;
    switch (v.resize_phase) {
      case 0: rc = resize_phase0(d, w, h); break;
      case 1: case 4: rc = simple(b, RENDER_KIND_CLEAR_WAIT, nullptr, &v.resize_ticket); break;
      case 2: case 5:
        rc = simple(b, RENDER_KIND_CLEAR_FINISH, nullptr, &v.resize_ticket);
        // A ticket still set after the finish command means the clear is not closed yet, so the
        // phase must not advance.
        if (rc == 0 && v.resize_ticket) rc = ZARN_EBUSY;
        break;
      case 3: {
        const uint8_t black[4] = {0, 0, 0, 255};
        rc = clear(b, (void*)(uintptr_t)v.output_view, nullptr, CLEAR_MASK_COLOUR, black, &v.resize_ticket);
        break;
      }
      default: {
        rc = simple(b, RENDER_KIND_REF_RELEASE, (void*)(uintptr_t)v.output_view, nullptr);
        if (rc != 0) return rc;
        v.output_view = 0;
        // Reset before the view is reapplied: if that fails the caller gets an error, but the next
        // resize starts again at phase 0.
        v.resize_phase = 0;
        return draw_view_reapply_after_resize(d) ? ZARN_OK : ZARN_EIO;
      }
    }
    if (rc != 0) return rc;
    ++v.resize_phase;
  }
}

int release_everything(DrawContext* d) {
  GraphicsBatcher* b = d->batcher;
  BatcherDevice& v = b->device;
  GameRenderer* r = d->renderer;
  // Nothing has been changed at this point, so the caller can let the work drain and ask again.
  if (b->pending_submission || b->queue.count || b->making_usable || b->releasing || b->capture_open ||
      v.capture_a || v.capture_b)
    return ZARN_EBUSY;
  if (v.view_rect_tokens[0] || v.view_rect_tokens[1]) {
    if (!graphics_view_rect_release(b)) return ZARN_EBUSY;
  }
  const uint64_t colour = (uint64_t)(uintptr_t)d->main_colour_view, depth = (uint64_t)(uintptr_t)d->main_depth_view;
  // The batcher may be drawing into other targets; only empty ones or the main views may be
  // released here.
  if ((b->colour_target && b->colour_target != colour) || (b->depth_target && b->depth_target != depth))
    return ZARN_EBUSY;
  if (v.clear_token && !graphics_clear_finish(b)) return ZARN_EBUSY;
  if (v.end_refs[0] || v.end_refs[1]) return ZARN_EBUSY;
  if (b->queue.capture_target) {
    RenderCommand c = {};
    c.kind = RENDER_KIND_CAPTURE_END;
    c.args.capture_slot = &b->queue.capture_cell;
    const int rc = event_command(b, &c);
    if (rc != 0) return rc;
    // Cleared only after the end command succeeded, so a busy answer makes the next call send it
    // again.
    b->queue.capture_target = 0;
  }
  // The main views normally appear twice, once for the batcher's reference and once for the
  // context's; null entries are skipped.
  void* views[] = {(void*)(uintptr_t)v.output_view, (void*)(uintptr_t)b->colour_target,
                   (void*)(uintptr_t)b->depth_target, d->main_colour_view, d->main_depth_view};
  for (void* view : views) {
    if (!view) continue;
    const int rc = simple(b, RENDER_KIND_REF_RELEASE, view, nullptr);
    if (rc != 0) return rc;
  }
  v.output_view = 0;
  b->colour_target = b->depth_target = 0;
  d->main_colour_view = d->main_depth_view = nullptr;
  uint64_t* images[] = {&r->main_images[0], &r->main_images[1], &d->main_image};
  // Each handle is zeroed once its own release succeeds, so a call after a busy answer goes on
  // with the images that remain.
  for (uint64_t* image : images) {
    if (!*image) continue;
    image_cache_release(b, *image);
    void* cell = (void*)(uintptr_t)*image;
    RenderCommand c = {};
    c.kind = RENDER_KIND_IMAGE_RELEASE;
    c.texture_slot = &cell;
    const int rc = event_command(b, &c);
    if (rc != 0) return rc;
    *image = 0;
  }
  b->output_width = b->output_height = 0;
  v.output_class = 0;
  v.output_format = 0;
  return ZARN_OK;
}

int poll(DrawContext* d) {
  BatcherDevice& v = d->batcher->device;
  // A non-zero first token is busy without sending a command, and two zero tokens are done. For
  // tokens 0 and 1 the command runs, and both values are read back even if it fails; 0 and 0 then
  // means done.
  if (v.view_rect_tokens[0]) return ZARN_EBUSY;
  if (v.view_rect_tokens[1] == 0) return ZARN_OK;
  RenderCommand c = {};
  c.kind = RENDER_KIND_VIEW_RECT_RELEASE;
  c.args.aa_busy = v.view_rect_tokens[0];
  c.args.aa_slots_present = v.view_rect_tokens[1];
  const int rc = event_command(d->batcher, &c);
  v.view_rect_tokens[0] = c.args.aa_busy;
  v.view_rect_tokens[1] = c.args.aa_slots_present;
  if (rc != 0) return rc;
  return v.view_rect_tokens[0] || v.view_rect_tokens[1] ? ZARN_EBUSY : ZARN_OK;
}

}  // namespace

int main_targets_host_event(DrawContext* d, uint32_t kind, uint32_t width, uint32_t height) {
  if (!d || !d->renderer || !d->batcher) return ZARN_EINVAL;
  if (d->batcher->failure_latched || d->sticky_error) return ZARN_EIO;
  switch (kind) {
    case HOST_EVENT_RELEASE: return release_everything(d);
    case HOST_EVENT_RESIZE: return resize(d, width, height);
    case HOST_EVENT_POLL: return poll(d);
    default: return ZARN_EINVAL;
  }
}
