/*
 * Brings finished frames and images from an executor to a swapchain in a window of its own, one
 * submission at a time. A submission is borrowed, paced by the frame clock, presented and reported
 * in the caller's block; it is `pending` until that succeeds, then `last` until retired or
 * abandoned, and no other is accepted meanwhile. A failed attempt stays pending, and its flags and
 * buffers let a retry skip finished steps. Calls run on the creating thread and only try the
 * mutex; the _locked forms expect it held. Packets of replaced submissions pass through `holder`,
 * which must be empty before the next present.
 */
#include "enginehost/present/presenter.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "enginehost/present/letterbox.h"
#include "enginehost/present/presenter_internal.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/trace_writer.h"

namespace {

// Presenter tokens are unique in the process; all ones marks the counter exhausted.
std::atomic<uint64_t> g_presenter_tokens{1};

// A compare-exchange loop rather than a plain increment, so the counter stops at its maximum
// instead of wrapping to tokens already given out. A failed exchange reloads v. Returns 1 for
// success, unlike the 0 used elsewhere.
int take_token(uint64_t* out) {
  uint64_t v = g_presenter_tokens.load();
  do {
    if (v == UINT64_MAX) return 0;
  } while (!g_presenter_tokens.compare_exchange_weak(v, v + 1));
  *out = v;
  return 1;
}

const SwapchainServices* sv() { return swapchain_services(); }
const WindowSystem* ws() { return window_system(); }

// 0 stands for a clock that gave no reading; write_pacing treats it as unknown.
uint64_t now_ns() {
  uint64_t t = 0;
  return monotonic_now_ns(&t) == 0 ? t : 0;
}

// Half-open ranges; a null or empty b overlaps nothing. The caller makes sure that a + an does not
// wrap.
bool range_overlaps(uintptr_t a, size_t an, const void* b, size_t bn) {
  if (!b || bn == 0) return false;
  uintptr_t bb = (uintptr_t)b;
  return a < bb + bn && bb < a + an;
}

// The upscaled, mapped and readback buffers all have the size of the output, so one byte count
// serves the three. Buffers not allocated yet are null and drop out.
bool submission_owns(const PresentSubmission* s, uintptr_t a, size_t n) {
  if (!s) return false;
  return range_overlaps(a, n, s, sizeof *s) || range_overlaps(a, n, s->pixels, s->pixel_bytes) ||
         range_overlaps(a, n, s->upscaled, s->output_bytes) || range_overlaps(a, n, s->mapped, s->output_bytes) ||
         range_overlaps(a, n, s->readback, s->output_bytes);
}

int clock_code(uint32_t kind) { return kind == FRAME_CLOCK_BUSY ? PRESENTER_BUSY : PRESENTER_CLOCK; }

// ---- the window ----

int window_fail(Presenter* p, uint32_t code) {
  presenter_status_write(p, code, PRESENTER_STAGE_WINDOW);
  return (int)code;
}

// Case 5 alone takes the window system's error text along; the others record just a code.
int map_state_error(Presenter* p, int error) {
  switch (error) {
    case 5:
      presenter_status_sdl(p, PRESENTER_WINDOW_SYSTEM, PRESENTER_STAGE_WINDOW);
      return PRESENTER_WINDOW_SYSTEM;
    case 12:
      return window_fail(p, PRESENTER_NO_MEMORY);
    case 34:
      return window_fail(p, PRESENTER_RANGE);
    default:
      return window_fail(p, PRESENTER_WINDOW_UNUSABLE);
  }
}

// Settles and closes the swapchain and destroys the window while its id still names it.
// 0, or the code of the step that refused (the window object then stays).
int window_close(Presenter* p) {
  PresenterWindow* w = p->window;
  if (!w) return 0;
  // The swapchain is settled first and its reports merged while it still exists to give them. A
  // busy answer leaves everything in place, so the close can simply be tried again.
  if (w->swapchain) {
    uint32_t ready = 0;
    int rc = sv()->settle(w->swapchain, &ready);
    presenter_merge_reports(p);
    if (rc == SWAPCHAIN_BUSY || rc == SWAPCHAIN_BUSY_PRESENT) return PRESENTER_BUSY;
    if (rc != 0) return presenter_fail_render(p, rc, PRESENTER_STAGE_SETTLE);
    rc = sv()->close(&w->swapchain);
    if (rc == SWAPCHAIN_BUSY || rc == SWAPCHAIN_BUSY_PRESENT) return PRESENTER_BUSY;
    if (rc != 0) return presenter_fail_render(p, rc, PRESENTER_STAGE_SETTLE);
    // Lets a later call skip straight to the window part.
    w->swapchain = nullptr;
  }
  // If the id no longer leads to this pointer, the window is already gone and must not be
  // destroyed a second time.
  if (w->window && w->id != 0 && ws()->window_from_id(w->id) == w->window) ws()->destroy_window(w->window);
  free(w);
  p->window = nullptr;
  return 0;
}

// The device goes before the instance, and p->device is cleared after both succeed, so a refused
// close can be repeated. With no device there is nothing to do.
int close_device(Presenter* p) {
  if (!p->device) return 0;
  int rc = sv()->device_close(p->device);
  if (rc == 0) rc = sv()->instance_close(&p->device);
  if (rc != 0) {
    presenter_fail_device(p, rc);
    presenter_status_write(p, PRESENTER_DEVICE, PRESENTER_STAGE_SETTLE);
    if (p->status.render_failure.kind == 0) sv()->device_failure(p->device, &p->status.render_failure);
    return PRESENTER_DEVICE;
  }
  p->device = nullptr;
  return 0;
}

int window_open(Presenter* p) {
  if (p->window) return window_fail(p, PRESENTER_BUSY);
  PresenterWindow* w = (PresenterWindow*)calloc(1, sizeof *w);
  if (!w) return window_fail(p, PRESENTER_NO_MEMORY);
  // Attached before anything else can fail, so a half-opened window remains on the presenter for
  // window_close to clean up.
  p->window = w;
  if (!window_driver_supported(ws(), ws()->current_driver())) return window_fail(p, PRESENTER_WINDOW_UNUSABLE);
  bool visible = (p->config.flags & PRESENTER_FLAG_WINDOW) != 0;
  uint32_t flags = visible ? WINDOW_FLAG_VULKAN | WINDOW_FLAG_SHOWN | WINDOW_FLAG_RESIZABLE
                           : WINDOW_FLAG_VULKAN | WINDOW_FLAG_HIDDEN;
  w->window = ws()->create_window("Native Vulkan paced output", WINDOW_POS_UNDEFINED, WINDOW_POS_UNDEFINED,
                                  (int32_t)p->config.width, (int32_t)p->config.height, flags);
  if (!w->window) {
    presenter_status_sdl(p, PRESENTER_WINDOW_SYSTEM, PRESENTER_STAGE_WINDOW);
    return PRESENTER_WINDOW_SYSTEM;
  }
  w->id = ws()->window_id(w->window);
  int32_t ww = 0, wh = 0;
  ws()->window_size(w->window, &ww, &wh);
  // A window that came out at another size than asked for is refused, not adopted.
  if (w->id == 0 || ww != (int32_t)p->config.width || wh != (int32_t)p->config.height) {
    return window_fail(p, PRESENTER_WINDOW_UNUSABLE);
  }
  uint32_t wf = ws()->window_flags(w->window);
  if (visible && ((wf & WINDOW_FLAG_SHOWN) == 0 || (wf & WINDOW_FLAG_RESIZABLE) == 0 || (wf & WINDOW_FLAG_HIDDEN) != 0)) {
    return window_fail(p, PRESENTER_RANGE);
  }
  int32_t dw = 0, dh = 0;
  // The drawable can have more pixels than the window has units on a high-density display. The
  // swapchain is opened at the drawable size, so that is the one checked against the limits.
  ws()->drawable_size(w->window, &dw, &dh);
  if (dw <= 0 || dh <= 0 || !presenter_size_fits(&p->config, (uint32_t)dw, (uint32_t)dh)) {
    return window_fail(p, PRESENTER_RANGE);
  }
  int rc = sv()->open(&w->swapchain, &p->device, w->window, (uint32_t)dw, (uint32_t)dh, p->present_mode);
  // Merged before rc is looked at, so a device loss during the open is recorded on the failure
  // path too.
  presenter_merge_reports(p);
  if (rc != 0) return presenter_fail_render(p, rc, PRESENTER_STAGE_WINDOW);
  // From here on the configured size is the drawable's, which frames must match or be scaled to;
  // the preferences start from the window size instead.
  p->config.width = (uint32_t)dw;
  p->config.height = (uint32_t)dh;
  video_prefs_defaults(&p->current_prefs, (uint32_t)ww, (uint32_t)wh);
  VideoState state;
  int e = presenter_read_video_state_locked(p, &state);
  if (e != 0) return map_state_error(p, e);
  p->video = state;
  p->video_known = 1;
  return 0;
}

// Keeps the status a first attempt left and notes a later failure in its apply block.
void restore_with(Presenter* p, const PresenterStatus* kept) {
  // Copied before the status is overwritten, since the later failure lives in the same record.
  PresenterStatus later = p->status;
  p->status = *kept;
  p->status.apply_code = later.code;
  p->status.apply_stage = later.stage;
  // The swapchain's own detail is preferred; without a valid one the render failure stands in.
  p->status.apply_failure = later.detail_valid ? later.swapchain_detail : later.render_failure;
  memcpy(p->status.apply_text, later.sdl_text, sizeof p->status.apply_text);
  p->status.device_loss = p->device_loss;
}

// Opens the window, and on failure tears everything down and tries once more at the fallback size.
// If both fail, the status keeps the first failure and carries the second in its apply block.
int open_with_fallback(Presenter* p, bool requested_fits) {
  int rc = window_open(p);
  if (rc == 0) {
    p->window_ready = 1;
    return 0;
  }
  bool has_fallback = p->config.fallback_width != 0;
  // A size that did not fit was already replaced by the fallback in presenter_create, so a second
  // try would repeat the first. After a device loss no second try is made either.
  if (!requested_fits || !has_fallback || p->device_loss.kind != 0) {
    p->failed = 1;
    return rc;
  }
  PresenterStatus kept = p->status;
  int step = window_close(p);
  // Closing the window merges reports and may reveal a loss that was unknown above, so it is
  // tested again before reopening.
  if (step == 0 && (p->device_loss.kind != 0 || p->failed)) {
    presenter_status_write(p, PRESENTER_DEVICE, PRESENTER_STAGE_SETTLE);
    step = PRESENTER_DEVICE;
  }
  // The device is closed as well, so the second open starts from a null device like the first.
  if (step == 0) step = close_device(p);
  if (step == 0) {
    p->config.width = p->config.fallback_width;
    p->config.height = p->config.fallback_height;
    step = window_open(p);
  }
  if (step == 0) {
    p->window_ready = 1;
    // Success still leaves the first failure in the status, which tells the caller why the output
    // has the fallback size.
    p->status = kept;
    p->status.device_loss = p->device_loss;
    return 0;
  }
  restore_with(p, &kept);
  p->failed = 1;
  return step;
}

// ---- presenting ----

int borrow_fail(Presenter* p, const ExecutorResult* r, uint32_t reason) {
  // The status write clears the record, so the executor result and the reason are added after it.
  // r is null when the loan itself worked but what came back is not usable; the reason is then
  // non-zero.
  presenter_status_write(p, PRESENTER_EXECUTOR, PRESENTER_STAGE_BORROW);
  if (r) p->status.executor = *r;
  p->status.reason = reason;
  return PRESENTER_EXECUTOR;
}

int window_checks(Presenter* p) {
  if (!presenter_window_usable(p)) {
    presenter_status_sdl(p, PRESENTER_WINDOW_SYSTEM, PRESENTER_STAGE_WINDOW);
    return PRESENTER_WINDOW_SYSTEM;
  }
  // A colour table bound to another window than the current one blocks presenting; 0 means no
  // table is bound.
  if (p->table_window != 0 && p->table_window != p->window->id) {
    presenter_status_write(p, PRESENTER_MISMATCH, PRESENTER_STAGE_IMAGE);
    return PRESENTER_MISMATCH;
  }
  return 0;
}

int pace(Presenter* p, PresentSubmission* sub) {
  // A non-zero sequence shows that this submission already has its clock frame, so a retry does
  // not wait for a second one.
  if (sub->timing.sequence != 0) return 0;
  FrameClockResult r = frame_clock_wait(p->clock, &sub->timing);
  // Busy is returned without touching the status.
  if (r.kind == FRAME_CLOCK_BUSY) return PRESENTER_BUSY;
  if (r.kind != FRAME_CLOCK_OK) return presenter_clock_fail(p, r.kind, r.error, PRESENTER_STAGE_CLOCK);
  return 0;
}

// Readings are taken only while the trace switch is on; a field left at 0 makes the spans that use
// it come out as 0.
struct PaceTrace {
  int on;
  uint64_t start;    // S
  uint64_t waited;   // V
  uint64_t begun;    // B
  uint64_t ended;    // E
};

void write_pacing(const Presenter* p, const PresentSubmission* sub, const PaceTrace& t, uint32_t width,
                  uint32_t height) {
  // Subtracts only when the start is known and not after the end; otherwise the unsigned
  // difference would be a huge number.
  uint64_t prepare = t.start != 0 && t.waited >= t.start ? t.waited - t.start : 0;
  uint64_t finish = t.begun != 0 && t.ended >= t.begun ? t.ended - t.begun : 0;
  trace_write_line(
      "NATIVE_FRAME_PACING monotonic_ns=%llu limit=%u early=%u attempts=%u width=%u height=%u scale=%u "
      "prepare_ns=%llu wait_ns=%llu late_ns=%llu missed=%llu finish_ns=%llu\n",
      (unsigned long long)t.ended, p->frame_limit, sub->early, sub->attempts, width, height, sub->scale,
      (unsigned long long)prepare, (unsigned long long)sub->timing.wait, (unsigned long long)sub->timing.late,
      (unsigned long long)sub->timing.missed, (unsigned long long)finish);
}

// Runs once the swapchain has accepted the present, and nothing in it can fail. It builds the
// completion, moves the packets along, publishes the block and turns the pending submission into
// the last one.
void complete(Presenter* p, PresentSubmission* sub, const PresentReport* rep, uint32_t frame_w, uint32_t frame_h) {
  PresentCompletion& c = sub->completion;
  // Fields that one kind does not set, such as value_g for a frame, must read as 0. Retiring later
  // compares the caller's block with this record byte for byte.
  memset(&c, 0, sizeof c);
  c.token = p->token;
  // One ahead of the counter, which is raised below; submitting is refused at the maximum, so this
  // cannot wrap.
  c.sequence = p->sequence + 1;
  c.generation = p->table_window != 0 ? p->table_generation : 0;
  c.kind = sub->kind;
  c.timing = sub->timing;
  c.output_width = p->config.width;
  c.output_height = p->config.height;
  c.window_id = p->window->id;
  c.value_a = rep->value_a;
  c.attempts = sub->attempts;
  presenter_window_identity(p, &c.window_flags, c.driver);
  c.scale_code = presenter_scale_code(p, sub->scale);
  c.scaled = presenter_scaled(p) ? 1 : 0;
  c.frame_width = frame_w;
  c.frame_height = frame_h;
  c.scale = sub->scale;
  c.rect = sub->rect;
  c.value_b = rep->value_b;
  c.value_c = rep->value_c;
  c.prepared = rep->prepared;
  c.value_d = rep->value_d;
  c.value_e = rep->value_e;
  c.value_f = rep->value_f;
  if (sub->kind == PRESENT_KIND_FRAME) {
    c.image.key = sub->key;
    c.present_form = rep->value_f == 0 ? 2 : 1;
  } else {
    c.executor_id = sub->image.executor_id;
    c.resource_a = sub->image.resource_a;
    c.image = sub->image;
    c.present_form = 1;
    c.value_g = rep->value_g;
  }
  p->sequence++;
  PacketSet* retained = sv()->retained(p->window->swapchain);
  // The submission's own set is still empty, so the swap hands the retained packets over and
  // leaves the swapchain an empty set.
  if (retained) sv()->packet_set_swap(&sub->packets, retained);
  if (p->last) {
    // The holder was released before this present, so the swap leaves the old submission with an
    // empty set. That matters because presenter_free_submission frees memory and does not release
    // packets.
    sv()->packet_set_swap(&p->holder.packets, &p->last->packets);
    presenter_free_submission(p->last);
    p->last = nullptr;
  }
  *sub->block = c;
  // Ownership passes from pending to last; both must change together or the submission would be
  // freed twice.
  p->last = sub;
  p->pending = nullptr;
  presenter_status_write(p, PRESENTER_OK, PRESENTER_STAGE_SUBMISSION);
}

int present_frame(Presenter* p, PresentSubmission* sub, PaceTrace* t) {
  // A retry keeps the loan of the first attempt and does not borrow again.
  if (!sub->borrowed) {
    ExecutorResult r;
    const RenderedFrame* frame = nullptr;
    executor_lend_frame(&r, sub->source, &sub->key, &frame);
    if (r.code != EXECUTOR_OK) return borrow_fail(p, &r, 0);
    // Noted before the frame pointer is examined, so a loan that brought no frame is still
    // returned on abandon.
    sub->borrowed = 1;
    sub->frame = frame;
  }
  if (!sub->frame) return borrow_fail(p, nullptr, 16);
  const RenderedFrame* f = sub->frame;
  if (presenter_scaled(p)) {
    // When scaling, the frame must have the logical size and is fitted into the output with bars;
    // otherwise it must match the output exactly and fills it.
    if (f->width != p->config.logical_width || f->height != p->config.logical_height ||
        present_aspect_fit(p->config.width, p->config.height, f->width, f->height, &sub->rect) != 0) {
      return borrow_fail(p, nullptr, 2);
    }
  } else {
    if (f->width != p->config.width || f->height != p->config.height) return borrow_fail(p, nullptr, 2);
    sub->rect = ImageRect{0, 0, f->width, f->height};
  }
  int rc = window_checks(p);
  if (rc != 0) return rc;
  SwapchainPresenter* sc = p->window->swapchain;
  const uint8_t* table = presenter_table_in_use(p);
  uint32_t mode = presenter_scale_mode(p);
  // Above a limit of 60, the frame is prepared before the clock wait, leaving less to do once the
  // wait is over. That happens once per submission, and not after its clock frame was opened.
  if (p->frame_limit >= 61 && !p->paused && sub->timing.sequence == 0 && !sub->early) {
    FrameClockInfo info;
    FrameClockResult cr = frame_clock_snapshot(p->clock, &info);
    if (cr.kind != FRAME_CLOCK_OK) return presenter_clock_fail(p, cr.kind, cr.error, PRESENTER_STAGE_CLOCK);
    // Preparing ahead pays off only if the clock will actually make us wait: paced, running and
    // with no frame open.
    if (info.descriptor.mode == FRAME_PACING_PACED && !info.paused && !info.frame_open) {
      PresentReport rep = {};
      rc = sv()->prepare_frame(sc, f, sub->rect, mode, table, sub->scale, &rep);
      presenter_merge_reports(p);
      if (rc != 0) return presenter_render_call_failed(p, rc, &rep);
      // Set after success, so a failed preparation is repeated on retry, while a failure further
      // down does not cause a second one.
      sub->early = 1;
    }
  }
  // Read after the early preparation, whose time therefore counts towards prepare_ns.
  if (t->on) t->waited = now_ns();
  rc = pace(p, sub);
  if (rc != 0) return rc;
  if (t->on) t->begun = now_ns();
  PresentReport rep = {};
  rc = sv()->present_frame(sc, f, sub->rect, mode, table, sub->scale, &rep);
  if (t->on) t->ended = now_ns();
  // Must precede the merge: a new serial clears the old render failure, and the merge fetches a
  // new one only into an empty record.
  presenter_note_serial(p, &rep);
  presenter_merge_reports(p);
  if (rc != 0) return presenter_render_call_failed(p, rc, &rep);
  if (t->on) write_pacing(p, sub, *t, f->width, f->height);
  complete(p, sub, &rep, f->width, f->height);
  return 0;
}

// Accepts tightly packed rows of 4-byte pixels only: 1920 x 1080 needs a row pitch of 7680 and
// 8294400 bytes. The side limits stand before the products, so the multiplications work on bounded
// values.
bool description_ok(const ReadbackDescription& d) {
  return d.executor_id != 0 && d.core_id != 0 && d.target_id != 0 && d.resource_a != 0 && d.resource_b != 0 &&
         d.image != 0 && d.buffer <= 1 && d.width >= 1 && d.width <= PRESENTER_MAX_SIDE && d.height >= 1 &&
         d.height <= PRESENTER_MAX_SIDE && d.row_pitch == d.width * 4 &&
         d.byte_count == (uint64_t)d.height * d.row_pitch && d.byte_count <= PRESENTER_MAX_IMAGE_BYTES &&
         d.layout == 0;
}

int image_fail(Presenter* p, uint32_t code, uint32_t stage) {
  presenter_status_write(p, code, stage);
  return (int)code;
}

// Works in stages that each leave a mark in the submission: the loan, the pixels read, the scaled
// copy, the clock frame. A retry passes over finished stages, so an attempt that failed late does
// not read or scale the image again.
int present_image(Presenter* p, PresentSubmission* sub, PaceTrace* t) {
  if (!sub->borrowed) {
    ExecutorResult r;
    executor_lend_image(&r, sub->source, &sub->key, &sub->image);
    if (r.code != EXECUTOR_OK) return borrow_fail(p, &r, 0);
    sub->borrowed = 1;
  }
  const ReadbackDescription& d = sub->image;
  if (!description_ok(d)) return borrow_fail(p, nullptr, 2);
  bool scaled = presenter_scaled(p);
  // Scaled images must have the logical size and stay within the configured byte limit; unscaled
  // ones must have the output size.
  if (scaled ? (d.width != p->config.logical_width || d.height != p->config.logical_height ||
                d.byte_count > p->config.image_byte_limit)
             : (d.width != p->config.width || d.height != p->config.height)) {
    return borrow_fail(p, nullptr, 3);
  }
  if (!sub->pixels) {
    sub->pixels = (uint8_t*)malloc((size_t)d.byte_count);
    if (!sub->pixels) return image_fail(p, PRESENTER_NO_MEMORY, PRESENTER_STAGE_BORROW);
    sub->pixel_bytes = (size_t)d.byte_count;
  }
  // Separate from the buffer test above, because the allocation can succeed and the read still
  // fail; the retry then reuses the buffer.
  if (!sub->pixels_read) {
    ExecutorResult r;
    executor_read_image(&r, sub->source, &sub->image, nullptr, sub->pixels, d.byte_count);
    if (r.code != EXECUTOR_OK) return borrow_fail(p, &r, 0);
    sub->pixels_read = 1;
  }
  uint32_t out_w = p->config.width, out_h = p->config.height;
  size_t out_bytes = (size_t)out_w * out_h * 4;
  const uint8_t* image = sub->pixels;
  if (scaled) {
    if (!sub->upscaled) {
      if (present_aspect_fit(out_w, out_h, d.width, d.height, &sub->rect) != 0 ||
          (uint64_t)out_bytes > p->config.scaled_byte_limit) {
        return image_fail(p, PRESENTER_RANGE, PRESENTER_STAGE_IMAGE);
      }
      uint8_t* buffer = (uint8_t*)malloc(out_bytes);
      if (!buffer) return image_fail(p, PRESENTER_NO_MEMORY, PRESENTER_STAGE_IMAGE);
      int e = (p->config.flags & PRESENTER_FLAG_SCALE_POINT)
                  ? image_scale_point(sub->pixels, sub->pixel_bytes, d.width, d.height, sub->scale, buffer,
                                      out_bytes, out_w, out_h, sub->rect)
                  : image_scale_filtered(sub->pixels, sub->pixel_bytes, d.width, d.height, sub->scale, buffer,
                                         out_bytes, out_w, out_h, sub->rect);
      if (e != 0) {
        free(buffer);
        return image_fail(p, PRESENTER_BAD_ARGUMENT, PRESENTER_STAGE_IMAGE);
      }
      // Stored only after the scaler succeeded, so a non-null pointer means a finished image.
      sub->upscaled = buffer;
    }
    image = sub->upscaled;
  } else {
    sub->rect = ImageRect{0, 0, d.width, d.height};
  }
  // submission_owns measures the output-sized buffers with this value, so it is set before the
  // next exit.
  sub->output_bytes = out_bytes;
  int rc = window_checks(p);
  if (rc != 0) return rc;
  // Mapping is repeated on every attempt with the table as it is then; only its buffer is kept.
  // Without a table for this window and at neutral brightness, the pixels go out unmapped.
  if (presenter_table_bound_here(p) || p->brightness != COLOUR_TABLE_BRIGHTNESS_NEUTRAL) {
    if (!sub->mapped) {
      sub->mapped = (uint8_t*)malloc(out_bytes);
      if (!sub->mapped) return image_fail(p, PRESENTER_NO_MEMORY, PRESENTER_STAGE_IMAGE);
    }
    colour_table_map_pixels(p->output_table, image, sub->mapped, out_bytes / 4);
    image = sub->mapped;
  }
  // Reading, scaling and mapping are all done by now, so after the wait little is left before the
  // upload.
  rc = pace(p, sub);
  if (rc != 0) return rc;
  if (!sub->readback) {
    sub->readback = (uint8_t*)malloc(out_bytes);
    if (!sub->readback) return image_fail(p, PRESENTER_NO_MEMORY, PRESENTER_STAGE_PRESENT_LATE);
  }
  if (t->on) t->begun = now_ns();
  PresentReport rep = {};
  rc = sv()->present_upload(p->window->swapchain, image, out_w, out_h, out_bytes, sub->readback, &rep);
  if (t->on) t->ended = now_ns();
  presenter_note_serial(p, &rep);
  presenter_merge_reports(p);
  if (rc != 0) return presenter_render_call_failed(p, rc, &rep);
  if (t->on) write_pacing(p, sub, *t, d.width, d.height);
  complete(p, sub, &rep, d.width, d.height);
  return 0;
}

int present(Presenter* p) {
  PresentSubmission* sub = p->pending;
  PaceTrace t = {};
  t.on = trace_switch_enabled();
  if (t.on) t.start = now_ns();
  // Refuses at the maximum instead of letting the attempt count wrap to 0.
  if (sub->attempts == UINT32_MAX) return image_fail(p, PRESENTER_RANGE, PRESENTER_STAGE_SUBMISSION);
  sub->attempts++;
  if (sub->kind == PRESENT_KIND_IMAGE) {
    // For an image the reading is taken before the loan and the scaling, so prepare_ns does not
    // include them; present_frame takes its own later.
    if (t.on) t.waited = now_ns();
    return present_image(p, sub, &t);
  }
  return present_frame(p, sub, &t);
}

bool unretired(const PresentSubmission* s) { return presenter_unretired(s) != 0; }

}  // namespace

// ---- shared helpers ----

int presenter_on_thread(const Presenter* p) { return p->thread == platform_thread_identity(); }

// Returns 0 with the mutex held. Any other code means it is not held, so the caller must return
// directly and not go through presenter_leave. The mutex is tried, not waited for, so a call made
// while another is under way gets a busy code.
uint32_t presenter_enter(Presenter* p) {
  if (!p) return PRESENTER_BAD_ARGUMENT;
  if (!presenter_on_thread(p)) return PRESENTER_WRONG_THREAD;
  if (platform_mutex_trylock(&p->mutex) != 0) return PRESENTER_BUSY;
  return 0;
}

// Hands the code through so that callers can wrap the locked call: the argument is evaluated
// first, and the mutex is released after the work is done.
int presenter_leave(Presenter* p, int code) {
  platform_mutex_unlock(&p->mutex);
  return code;
}

// Clears the whole status except the render failure, which lasts until presenter_note_serial drops
// it. Codes, texts and details must therefore be added after this call.
void presenter_status_write(Presenter* p, uint32_t code, uint32_t stage) {
  PresentFailureRecord kept = p->status.render_failure;
  memset(&p->status, 0, sizeof p->status);
  p->status.render_failure = kept;
  p->status.code = code;
  p->status.stage = stage;
  p->status.device_loss = p->device_loss;
}

void presenter_status_sdl(Presenter* p, uint32_t code, uint32_t stage) {
  presenter_status_write(p, code, stage);
  const char* text = ws()->error_text();
  // The record was just zeroed and the last byte is not written, so the text stays terminated even
  // when cut.
  if (text) strncpy(p->status.sdl_text, text, sizeof p->status.sdl_text - 1);
}

int presenter_clock_fail(Presenter* p, uint32_t kind, int32_t error, uint32_t stage) {
  int code = clock_code(kind);
  presenter_status_write(p, (uint32_t)code, stage);
  p->status.sub_code = kind;
  // Widened with its sign: an error of -1 is stored as all ones.
  p->status.detail = (uint64_t)(int64_t)error;
  return code;
}

// Pulls device loss, failure and detail out of the swapchain into the presenter. Call it after a
// swapchain step and before the swapchain is closed; without one, just the known loss is copied to
// the status.
void presenter_merge_reports(Presenter* p) {
  SwapchainPresenter* sc = p->window ? p->window->swapchain : nullptr;
  if (!sc) {
    p->status.device_loss = p->device_loss;
    return;
  }
  DeviceLossRecord loss;
  sv()->device_loss(sc, &loss);
  // The first loss stays, except that kind 1 replaces another kind: 2 followed by 1 becomes 1,
  // while 1 followed by 2 remains 1.
  if (loss.kind != 0 && (p->device_loss.kind == 0 || (p->device_loss.kind != 1 && loss.kind == 1))) {
    p->device_loss = loss;
  }
  // A loss marks the presenter as failed for good; nothing here resets it.
  if (p->device_loss.kind != 0) p->failed = 1;
  if (p->status.render_failure.kind == 0) sv()->failure(sc, &p->status.render_failure);
  sv()->detail(sc, &p->status.swapchain_detail, &p->status.detail_valid);
  p->status.device_loss = p->device_loss;
}

// Sorts render codes into core and device failures and keeps the raw code in sub_code. An already
// recorded render failure is left alone, so the earliest cause survives.
int presenter_fail_render(Presenter* p, int render_code, uint32_t stage) {
  uint32_t code = render_code == SWAPCHAIN_CORE_FAILURE ? PRESENTER_RENDER_CORE : PRESENTER_DEVICE;
  presenter_status_write(p, code, stage);
  p->status.sub_code = (uint32_t)render_code;
  SwapchainPresenter* sc = p->window ? p->window->swapchain : nullptr;
  if (sc) {
    if (p->status.render_failure.kind == 0) sv()->failure(sc, &p->status.render_failure);
    sv()->detail(sc, &p->status.swapchain_detail, &p->status.detail_valid);
  }
  return (int)code;
}

// The counterpart for calls on the device itself, which may have no swapchain to ask for the
// failure.
int presenter_fail_device(Presenter* p, int render_code) {
  uint32_t code =
      (render_code == SWAPCHAIN_BUSY || render_code == SWAPCHAIN_BUSY_PRESENT) ? PRESENTER_BUSY : PRESENTER_DEVICE;
  presenter_status_write(p, code, PRESENTER_STAGE_SETTLE);
  p->status.sub_code = (uint32_t)render_code;
  if (p->status.render_failure.kind == 0 && p->device) sv()->device_failure(p->device, &p->status.render_failure);
  return (int)code;
}

uint32_t presenter_stage_of_step(uint32_t step) {
  static const uint32_t kStages[8] = {1, 1, 4, 5, 6, 5, 7, 7};
  // Steps count from 1, so step 3 reads the third value, 4. A report without a step, or with an
  // unknown one, falls back to the general present stage.
  return step >= 1 && step <= 8 ? kStages[step - 1] : PRESENTER_STAGE_PRESENT;
}

int presenter_render_call_failed(Presenter* p, int render_code, const PresentReport* report) {
  // Not recorded as a failure: the submission stays pending and can be retried.
  if (render_code == SWAPCHAIN_BUSY_PRESENT) return PRESENTER_BUSY;
  return presenter_fail_render(p, render_code, presenter_stage_of_step(report->failure_step));
}

// A serial higher than any before belongs to newer work, so the failure noted for earlier work no
// longer applies. The window must exist.
void presenter_note_serial(Presenter* p, const PresentReport* report) {
  if (report->serial > p->window->highest_serial) {
    p->window->highest_serial = report->serial;
    memset(&p->status.render_failure, 0, sizeof p->status.render_failure);
  }
}

// Keeps callers from passing output blocks that lie in the presenter's own memory. An empty range
// is tested as one byte, and one that wraps counts as owned, so it is refused as well. A missing
// window or submission is null and overlaps nothing.
int presenter_owns_range(const Presenter* p, const void* address, size_t bytes) {
  uintptr_t a = (uintptr_t)address;
  if (bytes == 0) bytes = 1;
  if (a + bytes < a) return 1;
  return range_overlaps(a, bytes, p, sizeof *p) || range_overlaps(a, bytes, p->window, sizeof *p->window) ||
         submission_owns(p->pending, a, bytes) || submission_owns(p->last, a, bytes);
}

int presenter_scaled(const Presenter* p) {
  return (p->config.flags & (PRESENTER_FLAG_SCALE_POINT | PRESENTER_FLAG_SCALE_FILTERED)) != 0;
}

uint32_t presenter_scale_mode(const Presenter* p) {
  // Point scaling wins if both flags are set.
  if (p->config.flags & PRESENTER_FLAG_SCALE_POINT) return PRESENT_SCALE_POINT;
  if (p->config.flags & PRESENTER_FLAG_SCALE_FILTERED) return PRESENT_SCALE_FILTERED;
  return PRESENT_SCALE_NONE;
}

int presenter_table_bound_here(const Presenter* p) {
  return p->table_window != 0 && p->window && p->table_window == p->window->id;
}

// Null tells the swapchain to map nothing. A table bound to another window would still be returned
// here; present_frame runs window_checks first, which stops that case.
const uint8_t* presenter_table_in_use(const Presenter* p) {
  if (p->table_window == 0 && p->brightness == COLOUR_TABLE_BRIGHTNESS_NEUTRAL) return nullptr;
  return p->output_table;
}

int presenter_window_usable(const Presenter* p) {
  const PresenterWindow* w = p->window;
  // Looking the id up again catches a window that was destroyed while the pointer was still held.
  return w && w->window && w->swapchain && w->id != 0 && ws()->window_from_id(w->id) == w->window;
}

int presenter_unretired(const PresentSubmission* s) { return s && !s->retired && !s->released; }

// 0 when unscaled; point scaling gives the scale itself and filtering adds 2, so filtered at scale
// 2 is 4 and point at scale 2 is 2.
uint32_t presenter_scale_code(const Presenter* p, uint32_t scale) {
  if (!presenter_scaled(p)) return 0;
  return ((p->config.flags & PRESENTER_FLAG_SCALE_FILTERED) ? 2 : 0) + scale;
}

void presenter_window_identity(const Presenter* p, uint32_t* flags, char driver[16]) {
  // Without a visible window the outputs stay untouched, so callers zero them beforehand. The same
  // zeroing ends the driver name, of which at most 15 characters are written.
  if ((p->config.flags & PRESENTER_FLAG_WINDOW) == 0 || !p->window || !p->window->window) return;
  *flags = ws()->window_flags(p->window->window);
  const char* name = ws()->current_driver();
  if (name) strncpy(driver, name, 15);
}

// Exact cross-multiplication, with no tolerance: 1920 x 1080 gives 17280 on both sides and class
// 2, while 1366 x 768 gives 12294 against 12288 and falls into class 3.
uint32_t presenter_aspect_class(uint32_t width, uint32_t height) {
  uint64_t w = width, h = height;
  if (w * 3 == h * 4) return 0;
  if (w * 10 == h * 16) return 1;
  if (w * 9 == h * 16) return 2;
  return 3;
}

int presenter_completion_displayed(const PresentCompletion* c) {
  return c->value_a != 0 && c->prepared != 0 && c->value_f != 0;
}

// output_table is derived from the base table and the brightness, so it has to be rebuilt when
// either changes. With no table bound, brightness alone shapes it.
void presenter_colour_rebuild(Presenter* p) {
  colour_table_build(p->table_window != 0 ? p->base_table : nullptr, p->brightness, p->output_table);
}

// Success means the holder is empty, which the swaps in complete, flush and destroy rely on. On a
// busy or failed release the set stays where it is for the next try.
int presenter_release_holder(Presenter* p) {
  PacketSet* set = &p->holder.packets;
  if (set->handle == 0 && set->count == 0) return 0;
  int rc = sv()->packet_set_release(set);
  if (rc == 0) {
    memset(set, 0, sizeof *set);
    return 0;
  }
  if (rc == SWAPCHAIN_BUSY || rc == SWAPCHAIN_BUSY_PRESENT) return PRESENTER_BUSY;
  return presenter_fail_render(p, rc, PRESENTER_STAGE_SETTLE);
}

// Frees memory only. The loan, the clock frame and the packets must have been given back before.
void presenter_free_submission(PresentSubmission* sub) {
  if (!sub) return;
  free(sub->pixels);
  free(sub->upscaled);
  free(sub->mapped);
  free(sub->readback);
  free(sub);
}

// Undoes a submission in three steps: swapchain, loan, clock frame. Each finished step leaves its
// mark, so after a failure the same call can be repeated and continues where it stopped.
// Abandoning settles the swapchain and works after a device loss; retiring needs a working device.
int presenter_release_submission(Presenter* p, PresentSubmission* sub, uint32_t form) {
  SwapchainPresenter* sc = p->window ? p->window->swapchain : nullptr;
  if (form == RELEASE_ABANDON) {
    if (sc) {
      uint32_t ready = 0;
      int rc = sv()->settle(sc, &ready);
      presenter_merge_reports(p);
      if (rc == SWAPCHAIN_BUSY || rc == SWAPCHAIN_BUSY_PRESENT) return PRESENTER_BUSY;
      if (rc != 0) return presenter_fail_render(p, rc, PRESENTER_STAGE_SETTLE);
      // Settled without being ready: the loan must stay until a later call finds it ready.
      if (!ready) return image_fail(p, PRESENTER_NOTHING, PRESENTER_STAGE_SETTLE);
    }
  } else {
    if (p->device_loss.kind != 0) return image_fail(p, PRESENTER_DEVICE, PRESENTER_STAGE_RELEASE);
    if (sc) {
      int rc = sv()->cleanup(sc);
      presenter_merge_reports(p);
      if (rc == SWAPCHAIN_BUSY_PRESENT) return PRESENTER_BUSY;
      if (rc != 0) return presenter_fail_render(p, rc, PRESENTER_STAGE_SETTLE);
      // A loss the cleanup brought to light: the frame can only be abandoned now.
      if (p->device_loss.kind != 0) return image_fail(p, PRESENTER_DEVICE, PRESENTER_STAGE_RELEASE);
    }
  }
  if (sub->borrowed) {
    ExecutorResult r;
    if (sub->kind == PRESENT_KIND_FRAME) {
      executor_return_frame(&r, sub->source, &sub->key);
    } else {
      executor_return_image(&r, sub->source, &sub->image);
    }
    if (r.code != EXECUTOR_OK) {
      presenter_status_write(p, PRESENTER_EXECUTOR, PRESENTER_STAGE_SETTLE);
      p->status.executor = r;
      return PRESENTER_EXECUTOR;
    }
    // Cleared right away, so a failure of the clock step below does not lead to the loan being
    // returned twice.
    sub->borrowed = 0;
    sub->frame = nullptr;
  }
  // A submission that never got through pacing has no clock frame to end.
  if (sub->timing.sequence != 0) {
    FrameClockResult r = frame_clock_end(p->clock, &sub->timing);
    if (r.kind != FRAME_CLOCK_OK) return presenter_clock_fail(p, r.kind, r.error, PRESENTER_STAGE_RELEASE);
  }
  return 0;
}

// ---- operations ----

int presenter_create(Presenter** slot, const PresenterConfig* config, PresenterStatus* status_out) {
  // The slot must hold null, so an existing presenter is not overwritten and lost.
  if (!slot || !config || *slot) return PRESENTER_BAD_ARGUMENT;
  int rc = presenter_config_check(config);
  if (rc != 0) return rc;
  bool fits = presenter_size_fits(config, config->width, config->height) != 0;
  if (!fits && config->fallback_width == 0) return PRESENTER_RANGE;
  Presenter* p = (Presenter*)calloc(1, sizeof *p);
  if (!p) return PRESENTER_NO_MEMORY;
  p->physics_hz = 60;
  p->frame_limit = presenter_frame_limit(&config->pacing);
  p->scale = 1;
  p->scale_style = 1;
  p->brightness = COLOUR_TABLE_BRIGHTNESS_NEUTRAL;
  presenter_colour_rebuild(p);
  // Until the slot is set, a failure frees the object and leaves the caller with nothing. After
  // that, a failure leaves a presenter marked failed in the slot; its status can be read, and the
  // caller has to destroy it.
  if (!take_token(&p->token)) {
    free(p);
    return PRESENTER_RANGE;
  }
  if (platform_mutex_init(&p->mutex) != 0) {
    free(p);
    return PRESENTER_NO_MEMORY;
  }
  // Remembered because presenter_destroy accepts this very slot and no copy of the pointer.
  p->slot = slot;
  p->thread = platform_thread_identity();
  p->config = *config;
  if (!fits) {
    p->config.width = config->fallback_width;
    p->config.height = config->fallback_height;
  }
  *slot = p;
  FrameClockResult cr = frame_clock_create(&p->clock, &p->config.pacing);
  if (cr.kind != FRAME_CLOCK_OK) {
    rc = presenter_clock_fail(p, cr.kind, cr.error, PRESENTER_STAGE_WINDOW);
    p->failed = 1;
  } else if (ws()->video_init() != 0) {
    presenter_status_sdl(p, PRESENTER_WINDOW_SYSTEM, PRESENTER_STAGE_WINDOW);
    p->failed = 1;
    rc = PRESENTER_WINDOW_SYSTEM;
  } else {
    // Tells presenter_destroy that video_quit is owed.
    p->video_started = 1;
    rc = open_with_fallback(p, fits);
    // Returns success but notes that the requested size was out of range and the fallback was
    // used.
    if (rc == 0 && !fits) presenter_status_write(p, PRESENTER_RANGE, PRESENTER_STAGE_WINDOW);
    // Here the range problem came first and the failed open second, so the status is rebuilt in
    // that order: range on top, the open failure in the apply block. The failure is copied out
    // first because the status write wipes it.
    if (rc != 0 && !fits) {
      PresenterStatus failure = p->status;
      presenter_status_write(p, PRESENTER_RANGE, PRESENTER_STAGE_WINDOW);
      PresenterStatus kept = p->status;
      p->status = failure;
      restore_with(p, &kept);
    }
  }
  if (status_out) *status_out = p->status;
  return rc;
}

// Tests state before arguments, so a busy or failed presenter answers that even to a bad call.
// Once the submission is attached it stays pending whatever present returns, short of success, and
// the caller has to retry or abandon it.
int presenter_submit_locked(Presenter* p, uint32_t kind, RequestExecutor* source, const RequestTicket* key,
                            PresentCompletion* block) {
  if (p->apply_phase != 0) return PRESENTER_BUSY;
  if (p->failed) return PRESENTER_FAILED;
  if (p->paused) return PRESENTER_PAUSED;
  if (p->pending || unretired(p->last)) return PRESENTER_BUSY;
  // Has to be empty by the time complete swaps the previous packets into it.
  int rc = presenter_release_holder(p);
  if (rc != 0) return rc;
  if (!source || !key || !block || presenter_owns_range(p, block, sizeof *block)) return PRESENTER_BAD_ARGUMENT;
  static const PresentCompletion kZero = {};
  // A block that is not all zero may still hold a completion nobody has retired; retiring zeroes
  // it for the next use.
  if (memcmp(block, &kZero, sizeof kZero) != 0) return PRESENTER_BAD_ARGUMENT;
  if (p->sequence == UINT64_MAX) return PRESENTER_RANGE;
  PresentSubmission* sub = (PresentSubmission*)calloc(1, sizeof *sub);
  if (!sub) return PRESENTER_NO_MEMORY;
  sub->kind = kind;
  // Fixed at submission, so later attempts use the same scale as the first.
  sub->scale = p->scale;
  sub->source = source;
  sub->key = *key;
  sub->block = block;
  p->pending = sub;
  return present(p);
}

int presenter_submit_frame(Presenter* p, RequestExecutor* source, const RequestTicket* key,
                           PresentCompletion* block) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  return presenter_leave(p, presenter_submit_locked(p, PRESENT_KIND_FRAME, source, key, block));
}

int presenter_submit_image(Presenter* p, RequestExecutor* source, const RequestTicket* key,
                           PresentCompletion* block) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  int rc = presenter_submit_locked(p, PRESENT_KIND_IMAGE, source, key, block);
  // These codes can come back before a submission exists, when no status has been written yet.
  // With one pending, present has already recorded the failure and its stage.
  if ((rc == PRESENTER_BAD_ARGUMENT || rc == PRESENTER_RANGE || rc == PRESENTER_NO_MEMORY) && !p->pending) {
    presenter_status_write(p, (uint32_t)rc, PRESENTER_STAGE_SUBMISSION);
  }
  return presenter_leave(p, rc);
}

// Takes no source or block, since the pending submission holds them. Pausing is not tested because
// presenter_set_paused refuses while a submission is pending.
int presenter_retry_locked(Presenter* p) {
  if (p->apply_phase != 0) return PRESENTER_BUSY;
  if (p->failed) return PRESENTER_FAILED;
  if (!p->pending) return PRESENTER_NOTHING;
  int rc = presenter_release_holder(p);
  if (rc != 0) return rc;
  return present(p);
}

int presenter_retry(Presenter* p) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  return presenter_leave(p, presenter_retry_locked(p));
}

int presenter_retire_locked(Presenter* p, PresentCompletion* block) {
  if (p->apply_phase != 0) return PRESENTER_BUSY;
  PresentSubmission* last = p->last;
  // The caller must present the very block it submitted, with its contents unchanged; a copy at
  // another address or an edited block is a mismatch and releases nothing.
  if (!block || !last || last->block != block || !unretired(last) ||
      memcmp(block, &last->completion, sizeof *block) != 0) {
    return PRESENTER_MISMATCH;
  }
  int rc = presenter_release_holder(p);
  if (rc != 0) return rc;
  rc = presenter_release_submission(p, last, RELEASE_RETIRE);
  if (rc != 0) return rc;
  // The submission stays as last, because its packets are still to be passed on by the next
  // completion, a flush or the destroy.
  last->retired = 1;
  last->block = nullptr;
  // Stops at the maximum; the frame is already released, so the retire cannot be refused any more.
  if (p->retired != UINT64_MAX) p->retired++;
  memset(block, 0, sizeof *block);
  return 0;
}

int presenter_retire(Presenter* p, PresentCompletion* block) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  return presenter_leave(p, presenter_retire_locked(p, block));
}

int presenter_abandon_locked(Presenter* p) {
  if (p->apply_phase != 0) return PRESENTER_BUSY;
  int rc = presenter_release_holder(p);
  if (rc != 0) return rc;
  // Refused before anything is released, so the counter can be raised below without a test.
  if (p->retired == UINT64_MAX) return PRESENTER_RANGE;
  // A pending submission goes first and is freed at once: it was not completed, so no block has to
  // be cleared.
  if (p->pending) {
    rc = presenter_release_submission(p, p->pending, RELEASE_ABANDON);
    if (rc != 0) return rc;
    presenter_free_submission(p->pending);
    p->pending = nullptr;
    p->retired++;
    return 0;
  }
  PresentSubmission* last = p->last;
  // A presented submission can be abandoned only after a device loss, when retiring is impossible;
  // otherwise the caller has to retire it.
  if (p->device_loss.kind != 0 && unretired(last)) {
    if (last->block && memcmp(last->block, &last->completion, sizeof last->completion) != 0) {
      return PRESENTER_MISMATCH;
    }
    rc = presenter_release_submission(p, last, RELEASE_ABANDON);
    if (rc != 0) return rc;
    // Marked released, not retired; either mark lets the presenter go on.
    last->released = 1;
    if (last->block) memset(last->block, 0, sizeof *last->block);
    last->block = nullptr;
    p->retired++;
    return 0;
  }
  return PRESENTER_NOTHING;
}

int presenter_abandon(Presenter* p) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  return presenter_leave(p, presenter_abandon_locked(p));
}

// Answers with the ZARN codes, not the presenter's own. It empties the holder, moves the last
// submission's packets into it and empties it again. If that second release is busy, the packets
// wait in the holder and the next flush finishes the job.
int presenter_flush_locked(Presenter* p) {
  if (p->failed) return ZARN_ECANCELED;
  if (p->apply_phase != 0 || p->pending || unretired(p->last)) return ZARN_EAGAIN;
  int rc = presenter_release_holder(p);
  if (rc == 0 && p->last) {
    sv()->packet_set_swap(&p->holder.packets, &p->last->packets);
    presenter_free_submission(p->last);
    p->last = nullptr;
    rc = presenter_release_holder(p);
  }
  if (rc == PRESENTER_BUSY) return ZARN_EAGAIN;
  return rc == 0 ? ZARN_OK : ZARN_EIO;
}

int presenter_flush(Presenter* p) {
  if (!p || !presenter_on_thread(p)) return ZARN_EINVAL;
  if (platform_mutex_trylock(&p->mutex) != 0) return ZARN_EAGAIN;
  return presenter_leave(p, presenter_flush_locked(p));
}

int presenter_set_paused_locked(Presenter* p, uint32_t paused) {
  if (p->failed) return PRESENTER_FAILED;
  if (paused > 1) return PRESENTER_BAD_ARGUMENT;
  if (p->pending || unretired(p->last)) return PRESENTER_BUSY;
  // Repeating the current state succeeds without touching the clock.
  if (p->paused == paused) return 0;
  FrameClockResult r = paused ? frame_clock_pause(p->clock) : frame_clock_resume(p->clock);
  if (r.kind != FRAME_CLOCK_OK) return presenter_clock_fail(p, r.kind, r.error, PRESENTER_STAGE_CLOCK);
  // Recorded after the clock agreed, so both hold the same state when it refuses.
  p->paused = paused;
  return 0;
}

int presenter_set_paused(Presenter* p, uint32_t paused) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  return presenter_leave(p, presenter_set_paused_locked(p, paused));
}

int presenter_status_copy(Presenter* p, PresenterStatus* out) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  // An output block inside the presenter would be overwritten by its own copy, so it is refused.
  if (!out || presenter_owns_range(p, out, sizeof *out)) return presenter_leave(p, PRESENTER_BAD_ARGUMENT);
  p->status.device_loss = p->device_loss;
  *out = p->status;
  return presenter_leave(p, 0);
}

int presenter_stats_locked(Presenter* p, PresenterStats* out) {
  // Fields filled under a condition, such as the logical size of an unscaled output, then read as
  // 0.
  memset(out, 0, sizeof *out);
  if (p->clock) {
    FrameClockInfo info;
    FrameClockResult r = frame_clock_snapshot(p->clock, &info);
    if (r.kind != FRAME_CLOCK_OK) return presenter_clock_fail(p, r.kind, r.error, PRESENTER_STAGE_CLOCK);
  }
  out->token = p->token;
  out->sequence = p->sequence;
  out->retired = p->retired;
  out->output_width = p->config.width;
  out->output_height = p->config.height;
  out->window_id = p->window ? p->window->id : 0;
  out->holder_resources = p->holder.packets.count;
  out->paused = p->paused;
  out->failed = p->failed;
  out->pending = p->pending != nullptr;
  out->unretired = unretired(p->last);
  out->pending_early = p->pending ? p->pending->early : 0;
  presenter_window_identity(p, &out->window_flags, out->driver);
  if (presenter_scaled(p)) {
    out->scale_code = presenter_scale_code(p, p->scale);
    out->logical_width = p->config.logical_width;
    out->logical_height = p->config.logical_height;
  }
  out->applying = p->apply_phase != 0;
  out->last_apply_reverted = p->last_apply_reverted;
  out->last_apply_kind = p->apply_kind;
  out->window_ready = p->window_ready;
  // Describes the last completed submission, retired or not, until a flush drops it.
  out->displayed = p->last ? (uint32_t)presenter_completion_displayed(&p->last->completion) : 0;
  return 0;
}

int presenter_stats(Presenter* p, PresenterStats* out) {
  uint32_t e = presenter_enter(p);
  if (e != 0) return (int)e;
  if (!out || presenter_owns_range(p, out, sizeof *out)) return presenter_leave(p, PRESENTER_BAD_ARGUMENT);
  return presenter_leave(p, presenter_stats_locked(p, out));
}

// Gives null for a call from another thread, after a failure or while an apply is running. The
// device still belongs to the presenter, and the caller must not close it.
RenderDevice* presenter_device_handle(Presenter* p) {
  if (!p || !presenter_on_thread(p) || p->failed || p->apply_phase != 0) return nullptr;
  return p->device;
}

// Can be called again after any refusal: finished steps leave null pointers, cleared flags or
// empty sets that the next call passes over. The slot is cleared at the very end.
int presenter_destroy(Presenter** slot) {
  if (!slot || !*slot) return PRESENTER_BAD_ARGUMENT;
  Presenter* p = *slot;
  if (!presenter_on_thread(p)) return PRESENTER_WRONG_THREAD;
  if (p->slot != slot) return PRESENTER_MISMATCH;
  if (platform_mutex_trylock(&p->mutex) != 0) return PRESENTER_BUSY;
  int rc = presenter_release_holder(p);
  // A presented submission has to be retired or abandoned by the caller first, since its block is
  // still in use. A pending one does not block and is abandoned below.
  if (rc == 0 && unretired(p->last)) rc = PRESENTER_BUSY;
  if (rc == 0 && p->clock) {
    FrameClockInfo info;
    FrameClockResult r = frame_clock_snapshot(p->clock, &info);
    if (r.kind != FRAME_CLOCK_OK) rc = presenter_clock_fail(p, r.kind, r.error, PRESENTER_STAGE_RELEASE);
  }
  if (rc != 0) return presenter_leave(p, rc);
  // Teardown starts here. If a later step refuses, this flag keeps new submissions and retries out
  // of a half-dismantled presenter.
  p->failed = 1;
  if (p->pending) {
    rc = presenter_release_submission(p, p->pending, RELEASE_ABANDON);
    if (rc != 0) return presenter_leave(p, rc);
    presenter_free_submission(p->pending);
    p->pending = nullptr;
  }
  if (p->last) {
    // Packets are released while the swapchain is still open. The submission itself is kept until
    // all steps have passed; a repeated call swaps in an empty set.
    sv()->packet_set_swap(&p->holder.packets, &p->last->packets);
    rc = presenter_release_holder(p);
    if (rc != 0) return presenter_leave(p, rc);
  }
  if (p->clock) {
    FrameClockResult r = frame_clock_destroy(&p->clock);
    if (r.kind != FRAME_CLOCK_OK) {
      return presenter_leave(p, presenter_clock_fail(p, r.kind, r.error, PRESENTER_STAGE_RELEASE));
    }
    p->clock = nullptr;
  }
  // The window and its swapchain go before the device they were opened on.
  rc = window_close(p);
  if (rc == 0) rc = close_device(p);
  if (rc != 0) return presenter_leave(p, rc);
  presenter_free_submission(p->last);
  p->last = nullptr;
  if (p->video_started) ws()->video_quit();
  // The mutex lives inside the object, so it is unlocked and destroyed before the memory is freed.
  platform_mutex_unlock(&p->mutex);
  platform_mutex_destroy(&p->mutex);
  free(p);
  *slot = nullptr;
  return 0;
}
