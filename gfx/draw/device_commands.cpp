/*
 * Turns drawing requests into producer commands and keeps, in the batcher's cells and tokens, what
 * the host has handed out. Most operations flush the batcher's queue first, so earlier draws stay
 * ahead, then fill a zeroed RenderCommand and copy its in/out fields back into the batcher. A
 * non-zero cell is a reference still held, and a non-zero token or pending mark is an operation
 * still open; several entry points refuse to start while one is set. Set-up opens the targets,
 * creates the main images, clears both colour buffers and selects the main pair. The release
 * sequence at the end of a frame closes what is open, empties the cells and lets the next set-up
 * find the batcher idle.
 */
#include "gfx/draw/device_commands.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/producer_ops.h"
#include "host/platform/clock.h"
#include "host/runtime/trace_writer.h"

namespace {

const GfxProducerOps* ops() { return gfx_producer_ops(); }

// Only a positive answer counts as a stop; zero and negative answers both read as no stop.
bool stop_requested(const GraphicsBatcher* b) { return ops()->stop_requested(b->producer) > 0; }

// A failure state of the batcher's own.
void latch_state(GraphicsBatcher* b, uint32_t state) {
  // The batcher's own state code travels in an otherwise zeroed status, so it is latched by the
  // same route as a producer failure.
  TitleStatus s = {};
  s.code = state;
  graphics_batcher_latch_failure(b, &s, nullptr);
}

// One image-reference command (acquire 7, release 5) over a handle cell; 1 when it
// succeeded. A refused acquire leaves the cell empty; a release empties it.
int ref_command(GraphicsBatcher* b, uint32_t kind, uint64_t* cell) {
  // An empty cell counts as done, so the release sequences can pass every cell without testing it
  // and can be repeated after a partial failure.
  if (!cell || *cell == 0) return 1;
  // The command gets the address of a local copy, so the cell changes only by the rules below and
  // not by what the host may write into the slot.
  void* handle = (void*)(uintptr_t)*cell;
  RenderCommand c = {};
  c.kind = kind;
  c.view_slot = &handle;
  const int ok = graphics_batcher_command(b, &c, nullptr);
  // An acquire is judged by its result word and a release by the command's success. Callers that
  // acquire therefore test both the return value and the cell. A release that failed keeps its
  // handle, so a later sequence can try it again.
  if (kind == RENDER_KIND_REF_ACQUIRE) {
    if (c.result != 0) *cell = 0;
  } else if (ok) {
    *cell = 0;
  }
  return ok;
}

// Gives back an image through the texture slot, where ref_command uses the view slot. The cell is
// emptied only on success, so a failed image stays recorded as held.
int image_release(GraphicsBatcher* b, uint64_t* cell) {
  if (!cell || *cell == 0) return 1;
  void* handle = (void*)(uintptr_t)*cell;
  RenderCommand c = {};
  c.kind = RENDER_KIND_IMAGE_RELEASE;
  c.texture_slot = &handle;
  const int ok = graphics_batcher_command(b, &c, nullptr);
  if (ok) *cell = 0;
  return ok;
}

// The command with its result word preset, without the result rule: for the commands
// whose result 13 means "send the next part".
TitleStatus send_raw(GraphicsBatcher* b, RenderCommand* c) {
  // The preset is neither 0 nor 13, the two results graphics_view_rect_output acts on, so a result
  // word the host left unwritten is taken for neither success nor a request to continue.
  c->result = 12;
  return ops()->execute(b->producer, c);
}

// The null test matters: without it, colour 0 would match a main view that has not been made yet.
bool main_colour(const DrawContext* d, uint64_t image) {
  return d->main_colour_view && image == (uint64_t)(uintptr_t)d->main_colour_view;
}

// Shared by both selection calls. The requested views go in through the command's arguments and
// the views actually selected come back in the same fields; the batcher's current pair changes
// only when the command succeeded and the host marked the binding done.
int select_pair(DrawContext* d, uint64_t colour, uint64_t depth, uint64_t explicit_image) {
  if (!d || !d->batcher) return 0;
  GraphicsBatcher* b = d->batcher;
  BatcherDevice& v = b->device;
  // Leftover cells from a refused selection block the next one, because its own refusal would
  // overwrite handles that are still to be released.
  if (b->failure_latched || v.clear_token || v.leftover_colour || v.leftover_depth) return 0;
  if (!graphics_batcher_flush(b, BATCHER_FLUSH_TARGET)) return 0;
  // The same pair needs no new command, unless the width is 0: graphics_device_release zeroes it
  // so that the next selection goes to the host again. An explicit image is sent each time.
  if (colour == b->colour_target && depth == b->depth_target && explicit_image == 0 && b->target_width != 0) return 1;
  RenderBinding binding = {};
  // The outgoing pair travels with the selection, so the host can drop its references in the same
  // command that brings in the new ones.
  binding.drop_views[0] = (void*)(uintptr_t)b->colour_target;
  binding.drop_views[1] = (void*)(uintptr_t)b->depth_target;
  void* image = (void*)(uintptr_t)explicit_image;
  RenderCommand c = {};
  c.kind = RENDER_KIND_SELECT_TARGETS;
  c.args.binding = &binding;
  c.args.colour_view = (void*)(uintptr_t)colour;
  c.args.depth_view = (void*)(uintptr_t)depth;
  if (explicit_image) c.texture_slot = &image;
  const int sent = graphics_batcher_command(b, &c, nullptr);
  const uint64_t new_colour = (uint64_t)(uintptr_t)c.args.colour_view, new_depth = (uint64_t)(uintptr_t)c.args.depth_view;
  // The request and the answer are stored apart. For an image target the request is 0 and 0, while
  // the current pair is whatever views the host returned.
  if (sent && binding.done) {
    v.requested_colour = colour;
    v.requested_depth = depth;
    b->colour_target = new_colour;
    b->depth_target = new_depth;
    b->target_width = c.args.width;
    b->target_height = c.args.height;
    b->queue.deferred_clear_allowed = c.args.deferral_allowed;
    // The output size follows the main colour view only; selecting another target leaves it alone.
    // The class needs both numbers to match: 1280 by 960 gives OUTPUT_CLASS_1280X960, while 1280
    // by 720 gives the default.
    if (main_colour(d, new_colour)) {
      b->output_width = c.args.width;
      b->output_height = c.args.height;
      v.output_class = c.args.width == 1280 && c.args.height == 960 ? OUTPUT_CLASS_1280X960 : OUTPUT_CLASS_DEFAULT;
    }
    return 1;
  }
  if (sent) {
    // Refused: what the host handed back is released, never kept as current.
    v.leftover_colour = new_colour;
    v.leftover_depth = new_depth;
    // If either release fails, its cell stays set and further selections are refused until
    // graphics_device_release has emptied it.
    ref_command(b, RENDER_KIND_REF_RELEASE, &v.leftover_colour);
    ref_command(b, RENDER_KIND_REF_RELEASE, &v.leftover_depth);
  }
  return 0;
}

// Polls a frame operation of the producer to its end: 1 when it reported its flag.
int frame_finish(GraphicsBatcher* b, TitleStatus s, uint32_t* pending) {
  TitleStatus out = {};
  title_status_poll(&out, b->producer, &b->device.record, s);
  *pending = stop_requested(b) ? 1 : 0;
  if (out.code != TITLE_OK) {
    // Running out of time while a stop is requested is an expected end and is not latched; the
    // pending mark stays set for the release sequence. Any other code that is not TITLE_OK becomes
    // a latched failure.
    if (!((out.code == TITLE_NOT_NOW || out.code == TITLE_TIMED_OUT) && *pending)) {
      graphics_batcher_latch_failure(b, &out, nullptr);
    }
    return 0;
  }
  // A status of TITLE_OK is not enough: the record must carry its finished flag too, otherwise the
  // operation is latched as incomplete.
  if (!b->device.record.finished) {
    latch_state(b, BATCHER_STATE_INCOMPLETE);
    return 0;
  }
  // A finished operation still reports 0 when a stop was requested, and its pending mark stays
  // set.
  return *pending ? 0 : 1;
}

}  // namespace

// The words are width, height, colour format and depth format, and both formats must be exactly
// the supported ones.
int graphics_target_description_valid(const uint32_t t[4]) {
  if (!t || t[0] == 0 || t[1] == 0 || t[2] != RENDER_COLOUR_FORMAT || t[3] != RENDER_DEPTH_FORMAT) return 0;
  if (t[0] > TARGET_WIDTH_MAX) return 0;
  // The width is widened before the multiplication, so the product of two 32-bit values cannot
  // wrap. 640 by 480 gives 307200, whose bits 60 and 61 are clear, so it passes.
  const uint64_t pixels = (uint64_t)t[0] * t[1];
  return (pixels >> 60 & 3u) == 0;
}

// ---- targets ----------------------------------------------------------------------------

int graphics_targets_open(GraphicsBatcher* b, const uint32_t t[4]) {
  if (!b || !graphics_target_description_valid(t)) return 0;
  uint32_t w = 0, h = 0;
  // The size comes from the producer's output; the width and height in the description are only
  // validated, and just its two formats go into the spec.
  if (!ops()->output_size(b->producer, &w, &h) || stop_requested(b)) return 0;
  // One zero replaces both numbers, so an answer of 0 by 720 becomes 640 by 480 and not 640 by
  // 720.
  if (w == 0 || h == 0) {
    w = 640;
    h = 480;
  }
  TargetSpec spec = {w, h, t[2], t[3], 1};
  b->device.record = TitleFrameRecord{};
  // Targets an earlier frame opened (the engine's first) are the ones drawn into: the host
  // would refuse to open them twice, and to resize them under the images made on them.
  if (ops()->targets_open(b->producer)) {
    b->device.target_open_pending = 0;
    return 1;
  }
  TitleStatus s = ops()->frame_open(b->producer, &spec, &b->device.record);
  return frame_finish(b, s, &b->device.target_open_pending);
}

// Takes up an opening that graphics_targets_open left pending, using the same device record, so
// that record must not be reset in between. With nothing pending it succeeds at once.
int graphics_targets_wait(GraphicsBatcher* b) {
  if (!b) return 0;
  if (!b->device.target_open_pending) return 1;
  TitleStatus s = ops()->frame_continue(b->producer, &b->device.record);
  return frame_finish(b, s, &b->device.target_open_pending);
}

int graphics_select_targets(DrawContext* d, uint64_t colour, uint64_t depth) { return select_pair(d, colour, depth, 0); }

// The image alone: the host draws into its level 0 and refuses it beside a requested view.
int graphics_select_image_target(DrawContext* d, uint64_t image) {
  // Zero means "no explicit image" to select_pair, so without this test the call would select an
  // empty pair.
  if (!image) return 0;
  return select_pair(d, 0, 0, image);
}

int graphics_target_view_create(GraphicsBatcher* b, uint64_t image, uint32_t word, uint64_t* out) {
  // The output must be empty on entry, so that a view already held there is not overwritten and
  // lost.
  if (!b || !image || !out || *out) return 0;
  void* texture = (void*)(uintptr_t)image;
  void* view = nullptr;
  RenderCommand c = {};
  c.kind = RENDER_KIND_TARGET_VIEW;
  c.texture_slot = &texture;
  c.view_slot = &view;
  c.args.level = word;
  if (!graphics_batcher_command(b, &c, nullptr)) return 0;
  *out = (uint64_t)(uintptr_t)view;
  // A command that succeeded but left a null view is still a failure.
  return *out != 0;
}

// ---- main targets ----------------------------------------------------------------------

namespace {

// Render command kind 6: a target image of the class.
int target_image_open(DrawContext* d, uint32_t image_class, uint64_t* out) {
  void* image = nullptr;
  RenderCommand c = {};
  c.kind = RENDER_KIND_TARGET_IMAGE;
  c.texture_slot = &image;
  c.args.attachment = image_class;
  if (!graphics_batcher_command(d->batcher, &c, nullptr) || !image) {
    draw_context_fail(d);
    return 0;
  }
  *out = (uint64_t)(uintptr_t)image;
  return 1;
}

int view_of(DrawContext* d, uint64_t image, void** out) {
  uint64_t view = 0;
  if (!graphics_target_view_create(d->batcher, image, 0, &view)) {
    draw_context_fail(d);
    return 0;
  }
  *out = (void*)(uintptr_t)view;
  return 1;
}

}  // namespace

// Needs all five handles empty. The chain stops at the first failure and keeps what was made
// before it, so another call is refused until main_targets_destroy has emptied the handles.
int main_targets_create(DrawContext* d) {
  if (!d || !d->renderer || !d->batcher) return 0;
  GameRenderer* r = d->renderer;
  if (d->main_image || r->main_images[0] || r->main_images[1] || d->main_colour_view || d->main_depth_view) return 0;
  return target_image_open(d, 1, &d->main_image) && target_image_open(d, 0, &r->main_images[0]) &&
         view_of(d, r->main_images[0], &d->main_colour_view) && target_image_open(d, 2, &r->main_images[1]) &&
         view_of(d, r->main_images[1], &d->main_depth_view);
}

int main_targets_destroy(DrawContext* d) {
  if (!d || !d->renderer || !d->batcher) return 0;
  GraphicsBatcher* b = d->batcher;
  // The release sequence comes first because the batcher may still hold the main views as its
  // current pair, and may hold cached images as well.
  if (!graphics_device_release(b)) return 0;
  // The views are stored as pointers while ref_command works on 64-bit cells. They are copied out
  // and written back, so a view whose release failed is still recorded in the draw context.
  uint64_t views[2] = {(uint64_t)(uintptr_t)d->main_colour_view, (uint64_t)(uintptr_t)d->main_depth_view};
  for (uint64_t& v : views) ref_command(b, RENDER_KIND_REF_RELEASE, &v);
  d->main_colour_view = (void*)(uintptr_t)views[0];
  d->main_depth_view = (void*)(uintptr_t)views[1];
  uint64_t* images[3] = {&d->renderer->main_images[0], &d->renderer->main_images[1], &d->main_image};
  // Each image leaves the image cache before it is released itself. On a failure the images
  // already released have empty cells, so a repeated call skips them and goes on with the rest.
  for (uint64_t* i : images) {
    if (!*i) continue;
    if (!image_cache_release(b, *i)) return 0;
    if (!image_release(b, i)) {
      draw_context_fail(d);
      return 0;
    }
  }
  return 1;
}

namespace {

// The host takes a target as usable (drawn into, presented, read back) only once every image
// of it is defined, and a clear of the current pair defines one of its two colour buffers:
// the other one, the class 1 image, is cleared through a view of its own first.
int other_buffer_clear(DrawContext* d, const ClearRecord* r) {
  GraphicsBatcher* b = d->batcher;
  uint64_t view = 0;
  if (!graphics_target_view_create(b, d->main_image, 0, &view)) {
    draw_context_fail(d);
    return 0;
  }
  const int ok = graphics_select_targets(d, view, (uint64_t)(uintptr_t)d->main_depth_view) && graphics_clear_now(d, r);
  // The selection keeps its own reference until the next one drops it.
  const int released = ref_command(b, RENDER_KIND_REF_RELEASE, &view);
  // The view's release is tried even when the selection or the clear failed, so the temporary
  // reference does not stay behind on those paths.
  return ok && released;
}

}  // namespace

int graphics_targets_setup(GameRenderer* r) {
  if (!r || !r->settings || !r->draw.batcher) return 0;
  DrawContext* d = &r->draw;
  const uint32_t* t = r->settings->target;
  if (!graphics_target_description_valid(t)) return 0;
  const bool exist = d->main_colour_view && d->main_depth_view && d->main_image;
  // Targets that exist and are not marked dirty need no work, so calling this again is cheap and
  // does not require an idle batcher.
  if (exist && r->targets_dirty == 0) return 1;
  GraphicsBatcher* b = d->batcher;
  // The batcher must hold nothing from an earlier frame here; when it still does, the call returns
  // 0 and leaves the dirty mark as it was.
  if (!graphics_batcher_idle(b)) return 0;
  // A rebuild makes them again; the first set-up keeps the ones it just made.
  if (exist && r->targets_dirty > 0 && !main_targets_destroy(d)) return 0;
  if (!graphics_targets_open(b, t)) return 0;
  if (!(d->main_colour_view && d->main_depth_view && d->main_image) && !main_targets_create(d)) return 0;
  const ClearRecord black = {CLEAR_MASK_FULL, {0, 0, 0, 255}, 1.0f, 0};
  // This clear selects the other buffer, so it has to come before the main pair is selected; in
  // the reverse order drawing would go on in the wrong image.
  if (!other_buffer_clear(d, &black)) return 0;
  if (!graphics_select_targets(d, (uint64_t)(uintptr_t)d->main_colour_view, (uint64_t)(uintptr_t)d->main_depth_view))
    return 0;
  if (!graphics_clear_now(d, &black)) return 0;
  // The main pair takes the colour channels, as a target sequence leaves it: the zeroed
  // batcher would otherwise send every draw before the first such sequence with no channel.
  b->pipeline.colour_write_mask = 7;
  // The mark is cleared only after all steps succeeded, so a rebuild that failed part-way is not
  // taken for finished.
  r->targets_dirty = 0;
  return 1;
}

int graphics_first_frame(DrawContext* d, const uint8_t block[256]) {
  if (!d || !d->batcher || !block) return 0;
  GraphicsBatcher* b = d->batcher;
  int ok = graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT);
  // The callback is registered before the first frame_draw, and the flag keeps graphics_present
  // and graphics_clear from registering it again.
  if (ok && !b->queue.callback_registered) {
    ok = ops()->set_frame_callback(b->producer, b, graphics_batcher_frame_callback);
    if (ok) b->queue.callback_registered = 1;
  }
  if (ok) {
    memcpy(d->frame_words, block, sizeof d->frame_words);
    b->device.record = TitleFrameRecord{};
    TitleStatus s = ops()->frame_draw(b->producer, 0, &b->device.record);
    // Polls in place for as long as the producer calls the frame active. There is no time limit of
    // the kind title_status_poll applies.
    while ((s.code == TITLE_NOT_NOW || s.code == TITLE_TIMED_OUT) && ops()->frame_active(b->producer) == 1)
      s = ops()->frame_continue(b->producer, &b->device.record);
    if (s.code != TITLE_OK) graphics_batcher_latch_failure(b, &s, nullptr);
    else if (!b->device.record.finished) latch_state(b, BATCHER_STATE_INCOMPLETE);
    ok = s.code == TITLE_OK && b->device.record.finished;
  }
  // Each failure past the argument checks, from the flush to an unfinished record, also marks the
  // draw context as failed.
  if (!ok) draw_context_fail(d);
  return ok;
}

// ---- state of the requests ----------------------------------------------------------------

void graphics_batcher_set_depth_test(DrawContext* d, uint32_t value) {
  if (d && d->batcher) d->batcher->pipeline.depth_test = value;
}

int graphics_batcher_set_write_mask(DrawContext* d, uint32_t mask) {
  if (d && d->batcher) d->batcher->pipeline.colour_write_mask = mask;
  return 1;
}

int graphics_batcher_full_viewport(DrawContext* d, uint32_t w, uint32_t h, float depth_min, float depth_max) {
  if (!d || !d->batcher) return 0;
  return graphics_batcher_set_viewport(d->batcher, 0, 0, (int32_t)w, (int32_t)h, depth_min, depth_max);
}

void graphics_batcher_set_fog_colour(DrawContext* d, const uint8_t rgba[4]) {
  if (d && d->batcher && rgba) memcpy(d->batcher->fog_colour, rgba, 4);
}

// ---- clears -------------------------------------------------------------------------------

int graphics_clear_command(GraphicsBatcher* b, const ClearRecord* r) {
  // Sends the clear without a flush and without looking at the latch or an open token;
  // graphics_clear_now makes those checks before it calls this.
  if (!b || !r) return 0;
  RenderCommand c = {};
  c.kind = RENDER_KIND_CLEAR_BEGIN;
  c.args.colour_view = (void*)(uintptr_t)b->colour_target;
  c.args.depth_view = (void*)(uintptr_t)b->depth_target;
  // The record lives in the batcher and not on the stack, because graphics_clear_finish hands the
  // same one back to the host when the clear stays open.
  c.args.clear_record = &b->device.clear_cell;
  c.args.close_at_once = 1;
  c.args.clear_flags = r->mask;
  memcpy(c.args.clear_colour, r->colour, 4);
  c.args.clear_depth = r->depth;
  // Only the low 8 bits are sent: a stencil value of 0x1FF goes out as 0xFF.
  c.args.clear_stencil = r->stencil & 0xFFu;
  if (!graphics_batcher_command(b, &c, nullptr)) return 0;
  // A clear the host could not close at once is finished at the end of the frame.
  b->device.clear_token = c.args.clear_open;
  return 1;
}

int graphics_clear_finish(GraphicsBatcher* b) {
  if (!b) return 0;
  if (!b->device.clear_token) return 1;
  RenderCommand c = {};
  c.kind = RENDER_KIND_CLEAR_FINISH;
  c.args.clear_record = &b->device.clear_cell;
  c.args.clear_open = b->device.clear_token;
  if (!graphics_batcher_command(b, &c, nullptr)) return 0;
  // The host may answer that the clear is still open. The new token is then kept and 0 is
  // returned, so the finish can be tried again.
  b->device.clear_token = c.args.clear_open;
  return b->device.clear_token == 0;
}

int graphics_clear_now(DrawContext* d, const ClearRecord* r) {
  if (!d || !d->batcher || !r) return 0;
  GraphicsBatcher* b = d->batcher;
  // One clear token is kept, so a second clear must not start before the first is closed.
  if (b->failure_latched || b->device.clear_token) return 0;
  if (!graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT)) return 0;
  return graphics_clear_command(b, r);
}

int graphics_clear(DrawContext* d, const uint8_t rgba[4], float depth, uint32_t stencil) {
  if (!d || !d->batcher || !rgba) return 0;
  GraphicsBatcher* b = d->batcher;
  BatcherQueue& q = b->queue;
  ClearRecord r = {CLEAR_MASK_FULL, {rgba[0], rgba[1], rgba[2], rgba[3]}, depth, stencil};
  // A clear may wait in the queue only for a colour target without depth, when the last selection
  // allowed it, and with no capture, open operation, running flush or release sequence. In all
  // other cases it is sent at once.
  const bool deferred = q.deferred_clear_allowed && b->colour_target != 0 && b->depth_target == 0 &&
                        q.capture_target == 0 && !b->device.capture_a && !b->failure_latched &&
                        !b->device.clear_token && !b->view_rect_open && !b->device.state_token && !q.in_flush &&
                        !b->end_of_frame;
  if (!deferred) return graphics_clear_now(d, &r);
  // A deferred clear that still waits goes out first, alone or with its batch.
  if (!graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT)) return 0;
  // The frame callback must be in place before a clear is left waiting in the queue; if it cannot
  // be registered, nothing is recorded.
  if (!q.callback_registered) {
    if (!ops()->set_frame_callback(b->producer, b, graphics_batcher_frame_callback)) return 0;
    q.callback_registered = 1;
  }
  memcpy(q.clear_colour, r.colour, 4);
  q.clear_depth = depth;
  q.clear_stencil = stencil;
  q.deferred_clear = 1;
  return 1;
}

// ---- present ------------------------------------------------------------------------------

// A present the host has not confirmed within one request wait (a busy machine, a slow
// driver) is waited for again while the frame is still under way, for up to five seconds:
// a host that went away without confirming it must not hold the frame much longer.
const uint64_t kPresentWaitNs = 5ull * 1000000000ull;

void title_status_poll(TitleStatus* out, TitleProducer* p, TitleFrameRecord* record, TitleStatus s) {
  if (!out) return;
  uint64_t start = 0;
  const bool clock = platform_perf_counter_ns(&start) == 0;
  for (;;) {
    // Only "not now" and "timed out" are worth another call; every other code, success included,
    // ends the wait at once.
    if (s.code != TITLE_NOT_NOW && s.code != TITLE_TIMED_OUT) break;
    // With a stop requested, both codes are polled on without a time limit. Otherwise "not now"
    // ends the wait, and "timed out" goes on only while the frame is active, the clock works and
    // the limit is not passed. An elapsed time of exactly 5000000000 ns still gets one more call;
    // one nanosecond more does not.
    if (ops()->stop_requested(p) != 1) {
      uint64_t now = 0;
      if (s.code != TITLE_TIMED_OUT || ops()->frame_active(p) != 1 || !clock ||
          platform_perf_counter_ns(&now) != 0 || now - start > kPresentWaitNs)
        break;
    }
    s = ops()->frame_continue(p, record);
  }
  *out = s;
}

int graphics_present(DrawContext* d) {
  if (!d || !d->batcher) return 0;
  GraphicsBatcher* b = d->batcher;
  BatcherDevice& v = b->device;
  // An earlier present, a target opening, a clear or another open operation must be settled first;
  // graphics_device_release does that between frames.
  if (b->failure_latched || v.present_pending || v.target_open_pending || v.state_token || v.clear_token ||
      b->view_rect_open)
    return 0;
  // The switch is read once, so the start and end halves of the trace agree even if it changes
  // during the frame.
  const int tracing = trace_switch_enabled();
  uint64_t start[2] = {};
  if (tracing) trace_times(start);
  int ok = graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT);
  if (ok && !b->queue.callback_registered) {
    ok = ops()->set_frame_callback(b->producer, b, graphics_batcher_frame_callback);
    if (ok) b->queue.callback_registered = 1;
  }
  if (ok) {
    // Set before the frame is drawn and left set afterwards; a successful graphics_device_release
    // clears it.
    b->presenting = d;
    ok = !stop_requested(b);
  }
  if (ok) {
    v.record = TitleFrameRecord{};
    TitleStatus s = ops()->frame_draw(b->producer, 0, &v.record);
    // When a stop cuts the present short, the pending mark stays set, and further presents are
    // refused until the release sequence has dealt with it.
    ok = frame_finish(b, s, &v.present_pending);
  }
  if (tracing) {
    uint64_t end[2] = {};
    trace_times(end);
    // A duration counts only when the start was read and the end is not before it; otherwise 0 is
    // printed. clock_valid has 1 for the wall time and 2 for the CPU time, so 3 means both are
    // usable.
    const bool wall = start[0] != 0 && start[0] <= end[0];
    const bool cpu = start[1] != 0 && start[1] <= end[1];
    typedef unsigned long long ull;
    trace_write_line(
        "NATIVE_SOURCE_FRAME renderer=%llu core=%llu owner=%llu publication=%llu cycle=%u frame_number=%d "
        "start_ns=%llu monotonic_ns=%llu wall_ns=%llu cpu_ns=%llu clock_valid=%u result=%d complete=%u "
        "acknowledged=%u\n",
        (ull)(uintptr_t)d, (ull)v.record.core_id, (ull)v.record.target_id, (ull)v.record.sequence, d->frame_counter,
        d->frame_index, (ull)start[0], (ull)end[0], (ull)(wall ? end[0] - start[0] : 0),
        (ull)(cpu ? end[1] - start[1] : 0), (wall ? 1u : 0u) + (cpu ? 2u : 0u), ok, v.record.finished,
        v.record.present_acknowledged);
  }
  return ok;
}

int graphics_capture_begin(GraphicsBatcher* b) {
  if (!b) return 0;
  // A capture already running, or none requested, counts as success.
  if (b->queue.capture_target || !ops()->capture_requested(b->producer)) return 1;
  RenderCommand c = {};
  c.kind = RENDER_KIND_CAPTURE_BEGIN;
  c.args.capture_slot = &b->queue.capture_cell;
  if (!graphics_batcher_command(b, &c, nullptr)) return 0;
  // The host fills capture_cell, while capture_target is the mark the rest of the code tests; it
  // is set only after the command succeeded.
  b->queue.capture_target = (uint64_t)(uintptr_t)b->queue.capture_cell;
  return 1;
}

// ---- copies -------------------------------------------------------------------------------

namespace {

// Whether the host left the transfer open is in its own record.
uint32_t transfer_open(const GraphicsBatcher* b) { return b->device.transfer_cell.active ? 1u : 0u; }

int transfer_finish(GraphicsBatcher* b) {
  BatcherDevice& v = b->device;
  // The finish names capture_a again, so callers must run it before they release that reference.
  if (!v.copy_pending) return 1;
  RenderCommand c = {};
  c.kind = RENDER_KIND_TRANSFER_FINISH;
  c.args.colour_view = (void*)(uintptr_t)v.capture_a;
  c.args.transfer_scratch = &v.transfer_cell;
  const int ok = graphics_batcher_command(b, &c, nullptr);
  // The pending mark is taken from the host's record even after a failed command, so a transfer
  // that is still open is not forgotten.
  v.copy_pending = transfer_open(b);
  return ok && v.copy_pending == 0;
}

}  // namespace

int graphics_output_copy(GraphicsBatcher* b, uint64_t source, uint64_t* destination) {
  if (!b || !source || !destination || !*destination) return 0;
  BatcherDevice& v = b->device;
  if (b->failure_latched || v.capture_a || v.capture_b) return 0;
  if (!graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT)) return 0;
  // The handle is put into the cell before the acquire because ref_command works on the cell. A
  // refused acquire empties it again, which the second half of the next test catches.
  v.capture_a = source;
  int ok = ref_command(b, RENDER_KIND_REF_ACQUIRE, &v.capture_a) && v.capture_a;
  if (ok) {
    v.capture_b = *destination;
    ok = ref_command(b, RENDER_KIND_REF_ACQUIRE, &v.capture_b) && v.capture_b;
  }
  if (ok) {
    RenderCommand c = {};
    c.kind = RENDER_KIND_COPY;
    c.args.colour_view = (void*)(uintptr_t)v.capture_a;
    c.args.depth_view = (void*)(uintptr_t)v.capture_b;
    c.args.transfer_scratch = &v.transfer_cell;
    ok = graphics_batcher_command(b, &c, nullptr);
    v.copy_pending = transfer_open(b);
    if (ok) ok = transfer_finish(b);
  }
  // Both releases run whatever happened above; a cell that was never filled counts as released.
  // They follow transfer_finish because an open transfer still uses the images.
  const int released_b = ref_command(b, RENDER_KIND_REF_RELEASE, &v.capture_b);
  const int released_a = ref_command(b, RENDER_KIND_REF_RELEASE, &v.capture_a);
  return ok && released_a && released_b;
}

int graphics_output_read_back(GraphicsBatcher* b, uint64_t image, void* buffer, uint64_t size) {
  if (!b || !image || !buffer || size == 0) return 0;
  BatcherDevice& v = b->device;
  if (b->failure_latched || v.capture_a) return 0;
  v.capture_a = image;
  int ok = ref_command(b, RENDER_KIND_REF_ACQUIRE, &v.capture_a) && v.capture_a;
  // The buffer size goes along in bytes, and the result counts only once the transfer is closed,
  // not when the command was merely accepted.
  if (ok) {
    RenderCommand c = {};
    c.kind = RENDER_KIND_READ_BACK;
    c.args.colour_view = (void*)(uintptr_t)v.capture_a;
    c.args.output = buffer;
    c.args.output_bytes = size;
    c.args.transfer_scratch = &v.transfer_cell;
    ok = graphics_batcher_command(b, &c, nullptr);
    v.copy_pending = transfer_open(b);
    if (ok) ok = transfer_finish(b);
  }
  const int released = ref_command(b, RENDER_KIND_REF_RELEASE, &v.capture_a);
  return ok && released;
}

int graphics_renderer_open(DrawContext* d) {
  if (!d || !d->batcher) return 0;
  RenderCommand c = {};
  c.kind = RENDER_KIND_RENDERER_OPEN;
  if (graphics_batcher_command(d->batcher, &c, nullptr)) return 1;
  draw_context_fail(d);
  return 0;
}

// ---- view-rectangle output -------------------------------------------------------------------

int graphics_view_rect_output(GraphicsBatcher* b, uint32_t mode, uint32_t flag, const int32_t rect[4]) {
  if (!b || !rect || (mode != 1 && mode != 2) || flag > 1) return 0;
  BatcherDevice& v = b->device;
  if (b->failure_latched || b->view_rect_open || v.state_token || v.clear_token || b->colour_target == 0) return 0;
  if (!graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT)) return 0;
  RenderCommand c = {};
  c.kind = RENDER_KIND_VIEW_RECT_BEGIN;
  c.args.colour_view = (void*)(uintptr_t)b->colour_target;
  c.args.aa_mode = mode;
  c.args.aa_slot = flag;
  // The cast keeps the bit pattern, so a negative coordinate such as -1 is sent as 0xFFFFFFFF.
  for (uint32_t i = 0; i < 4; i++) c.args.rect[i] = (uint32_t)rect[i];
  for (uint32_t round = 0;; round++) {
    // The same command is sent each round, so what the host wrote into its fields goes back with
    // the next part. Example: result 13 with first token 1 sends a continue; result 0 with first
    // token 0 then ends the loop with success.
    TitleStatus s = send_raw(b, &c);
    v.view_rect_tokens[0] = c.args.aa_busy;
    v.view_rect_tokens[1] = c.args.aa_slots_present;
    if (s.code != TITLE_OK) {
      // The host may hold the output: it stays open until the end-of-frame release.
      v.view_rect_tokens[0] = 1;
      b->view_rect_open = 1;
      graphics_batcher_latch_failure(b, &s, &c);
      return 0;
    }
    // The first token is the output in progress; the second names what the host keeps for
    // the next output (its slots), given back by the end-of-frame release.
    b->view_rect_open = v.view_rect_tokens[0] != 0;
    if (c.result == 13 && b->view_rect_open) {
      c.kind = RENDER_KIND_VIEW_RECT_CONTINUE;
      continue;
    }
    // A second token that is still set does not spoil the success; it stays stored for
    // graphics_view_rect_release.
    if (c.result == 0 && !b->view_rect_open) return 1;
    // A refused output may leave either held: nothing is drawn until the release.
    b->view_rect_open = v.view_rect_tokens[0] || v.view_rect_tokens[1];
    if (!b->failure_latched) graphics_batcher_latch_failure(b, nullptr, &c);
    // Makes sure the latched failure carries a non-zero code, even when the command itself
    // supplied none.
    if (b->failure.code == 0) b->failure.code = BATCHER_STATE_INCOMPLETE;
    return 0;
  }
}

int graphics_view_rect_release(GraphicsBatcher* b) {
  if (!b) return 0;
  BatcherDevice& v = b->device;
  if (!v.view_rect_tokens[0] && !v.view_rect_tokens[1]) {
    b->view_rect_open = 0;
    return 1;
  }
  // Both tokens are sent and read back. If the command fails they keep their old values, so the
  // output stays marked open and the release can be repeated.
  RenderCommand c = {};
  c.kind = RENDER_KIND_VIEW_RECT_RELEASE;
  c.args.aa_busy = v.view_rect_tokens[0];
  c.args.aa_slots_present = v.view_rect_tokens[1];
  const int ok = graphics_batcher_command(b, &c, nullptr);
  if (ok) {
    v.view_rect_tokens[0] = c.args.aa_busy;
    v.view_rect_tokens[1] = c.args.aa_slots_present;
  }
  b->view_rect_open = v.view_rect_tokens[0] || v.view_rect_tokens[1];
  return ok && !b->view_rect_open;
}

// ---- end of frame and teardown -----------------------------------------------------------------

int graphics_end_images_release(GraphicsBatcher* b) {
  if (!b) return 0;
  int ok = 1;
  // The &= form tries each cell even after one has failed, where && would stop at the first.
  for (uint64_t& r : b->device.end_refs) ok &= ref_command(b, RENDER_KIND_REF_RELEASE, &r);
  for (uint64_t& i : b->device.end_images) ok &= image_release(b, &i);
  return ok;
}

int graphics_kind13_finish(GraphicsBatcher* b) {
  if (!b) return 0;
  if (b->device.state_token) {
    RenderCommand c = {};
    c.kind = RENDER_KIND_STATE_FINISH;
    c.args.runtime_pass_open = b->device.state_token;
    if (!graphics_batcher_command(b, &c, nullptr)) return 0;
    b->device.state_token = c.args.runtime_pass_open;
    // The end images are released only after the host has closed the state operation; while its
    // token remains, they are kept.
    if (b->device.state_token) return 0;
  }
  return graphics_end_images_release(b);
}

// Looks without sending any command. A selected target, a cached image or a stage image is enough
// to make the batcher busy, so after drawing it becomes idle only through a release sequence.
bool graphics_batcher_idle(const GraphicsBatcher* b) {
  if (!b || !b->producer || b->failure_latched) return false;
  const BatcherDevice& v = b->device;
  if (v.target_open_pending || v.clear_token || v.state_token || b->view_rect_open || v.view_rect_tokens[0] ||
      v.view_rect_tokens[1])
    return false;
  if (b->colour_target || b->depth_target || v.leftover_colour || v.leftover_depth) return false;
  if (b->making_usable || b->releasing || v.capture_a || v.capture_b || b->queue.capture_target) return false;
  for (uint64_t r : v.end_refs)
    if (r) return false;
  for (uint64_t i : v.end_images)
    if (i) return false;
  if (b->cache_count) return false;
  for (uint64_t s : b->stage_images)
    if (s) return false;
  return !stop_requested(b);
}

int graphics_device_release(GraphicsBatcher* b) {
  if (!b || b->end_of_frame) return 0;
  // Refuses a nested call, and makes a clear requested meanwhile go out at once instead of being
  // deferred. Each later exit resets it.
  b->end_of_frame = 1;
  // Reset here so that a non-zero value further down belongs to this sequence.
  b->stop = 0;
  // A failure of an earlier frame stays latched for its report, but does not keep the
  // batcher from giving back what it holds: only a failure of this sequence does.
  const uint32_t latched_before = b->failure_latched;
  BatcherDevice& v = b->device;
  int ok = graphics_batcher_flush(b, BATCHER_FLUSH_EXPLICIT);
  if (!ok && b->stop) {
    // The host refuses everything but releases once the producer is asked to stop: what is
    // still queued can never be sent, and keeping it would fail every later sequence.
    graphics_batcher_clear_queue(b);
    b->pending_submission = 0;
    b->stop = 0;
    ok = 1;
  }
  // A present that ended while a stop was requested keeps its pending mark; with no frame
  // left in flight there is nothing to poll, and polling it would end every sequence.
  if (ok && v.present_pending && ops()->frame_active(b->producer) == 0) v.present_pending = 0;
  if (ok && v.present_pending) {
    TitleStatus s = ops()->frame_continue(b->producer, &v.record);
    TitleStatus out = {};
    title_status_poll(&out, b->producer, &v.record, s);
    const bool stopping = stop_requested(b);
    if (out.code != TITLE_OK || stopping) {
      if (!((out.code == TITLE_NOT_NOW || out.code == TITLE_TIMED_OUT) && stopping) && out.code != TITLE_OK)
        graphics_batcher_latch_failure(b, &out, nullptr);
      // Leaves before anything is released: the frame may still be using the references, so the
      // cells and the pending mark stay for the next call.
      b->end_of_frame = 0;
      return 0;
    }
    v.present_pending = 0;
  }
  // These four steps run in order, and the first failure skips the rest; their tokens stay set for
  // a later call.
  if (ok) ok = graphics_targets_wait(b);
  if (ok) ok = graphics_view_rect_release(b);
  if (ok) ok = graphics_kind13_finish(b);
  if (ok) ok = graphics_clear_finish(b);
  // From here every item is tried: a failure is kept and the next one still goes.
  if (v.copy_pending && !transfer_finish(b)) ok = 0;
  // The captures are released after the transfer above, which needs capture_a to finish.
  if (!ref_command(b, RENDER_KIND_REF_RELEASE, &v.capture_b)) ok = 0;
  if (!ref_command(b, RENDER_KIND_REF_RELEASE, &v.capture_a)) ok = 0;
  if (b->queue.capture_target) {
    RenderCommand c = {};
    c.kind = RENDER_KIND_CAPTURE_END;
    c.args.capture_slot = &b->queue.capture_cell;
    if (graphics_batcher_command(b, &c, nullptr)) b->queue.capture_target = 0;
    else ok = 0;
  }
  // The end references were already released if graphics_kind13_finish ran. They are listed again
  // for the case where an earlier failure skipped it; empty cells cost nothing.
  uint64_t* refs[] = {&v.image_ref,        &v.leftover_colour, &v.leftover_depth, &v.requested_colour,
                      &v.requested_depth,  &v.end_refs[0],     &v.end_refs[1],    &b->colour_target,
                      &b->depth_target};
  for (uint64_t* r : refs)
    if (!ref_command(b, RENDER_KIND_REF_RELEASE, r)) ok = 0;
  uint64_t* images[] = {&b->making_usable, &b->releasing, &v.end_images[0], &v.end_images[1], &v.end_images[2]};
  for (uint64_t* i : images)
    if (!image_release(b, i)) ok = 0;
  if (!image_cache_release_all(b)) ok = 0;
  const bool failed_now = b->failure_latched && !latched_before;
  // The callback is taken off only after a clean run with nothing queued or waiting, since queued
  // work may still depend on it. The queue's memory is freed last, and only when it is empty.
  if (ok && !failed_now && !b->stop) {
    b->presenting = nullptr;
    if (b->queue.callback_registered) {
      if (b->queue.count || b->pending_submission || b->queue.deferred_clear || b->queue.in_flush) {
        ok = 0;
      } else if (!ops()->clear_frame_callback(b->producer, b)) {
        ok = 0;
      } else {
        b->queue.callback_registered = 0;
      }
    }
    if (ok && b->queue.count == 0) graphics_batcher_queue_free(b);
  }
  // A zero width makes the next select_pair send its command even for the same handles.
  b->target_width = 0;
  b->target_height = 0;
  b->end_of_frame = 0;
  return ok && !failed_now && !b->stop;
}

// ---- traces -------------------------------------------------------------------------------------

void trace_printf(const char* format, ...) {
  // The caller's errno is put back at the end, so adding a trace does not change error handling
  // around it.
  const int saved = errno;
  char line[TRACE_LINE_BYTES];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first formatting uses up the argument list, so the fallback needs a copy taken beforehand.
  va_copy(again, args);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // A result equal to the buffer size is already too long, because the terminating null needs a
  // byte. Such a line, or a formatting error, goes to stderr in full instead of being cut. The
  // "%s" keeps percent signs in the finished text from being read as a format.
  if (n >= 0 && (size_t)n < sizeof line) trace_write_line("%s", line);
  else vfprintf(stderr, format, again);
  va_end(again);
  errno = saved;
}

namespace {
const TraceClockOps kPlatformClocks = {platform_perf_counter_ns, platform_thread_cpu_ns};
const TraceClockOps* g_clocks = &kPlatformClocks;
}  // namespace

// Returns the table that was in use, so a caller can put it back later; null selects the platform
// clocks. title_status_poll reads the platform counter directly and is not affected.
const TraceClockOps* trace_clock_ops_install(const TraceClockOps* c) {
  const TraceClockOps* before = g_clocks;
  g_clocks = c ? c : &kPlatformClocks;
  return before;
}

void trace_times(uint64_t out[2]) {
  if (!out) return;
  out[0] = 0;
  out[1] = 0;
  if (!trace_switch_enabled()) return;
  // A clock that fails leaves 0, which graphics_present treats as "no reading". The two clocks are
  // independent, so one can fail while the other is still reported.
  if (g_clocks->monotonic_ns(&out[0]) != 0) out[0] = 0;
  if (g_clocks->thread_cpu_ns(&out[1]) != 0) out[1] = 0;
}
