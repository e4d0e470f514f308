/*
 * Creates, updates and releases texture slots by sending image commands to the title producer and
 * keeping the slot table in step with the results. Block data is decoded on the calling thread,
 * then the slot work is handed to the context's owner thread with a small call record. A slot
 * enters the table before its image is created, so a failed creation can still leave a slot to
 * release. Release refuses a slot with readers, parks one that queued commands still hold, and
 * destroys the rest at once. Parked slots are reaped at the start of later releases, and most
 * command failures latch the context's sticky error.
 */
#include "gfx/draw/texture_slots.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/producer_ops.h"
#include "host/assets/asset_override.h"
#include "host/common/status.h"

namespace {

// Codes a slot's work reports besides the table's.
enum : uint32_t {
  UPDATE_BAD = 1,
  UPDATE_UNSUPPORTED = 2,
  UPDATE_SIZE = 3,
  UPDATE_SHORT_SECOND = 1,
  UPDATE_NO_MEMORY = 4,
  UPDATE_DECODE_SECOND = 16,
  // The result of a reported release on a selector that has no slot, which tells it apart from a
  // slot that could not be released.
  RELEASE_EMPTY = 120,
};

void report_reset(TextureCreateReport* report, uint32_t result, uint32_t second) {
  if (!report) return;
  memset(report, 0, sizeof *report);
  report->result = result;
  report->second = second;
}

// Changes the two code words only; unlike report_reset it leaves the host status and the detail as
// they are.
void report_codes(TextureCreateReport* report, uint32_t result, uint32_t second) {
  if (!report) return;
  report->result = result;
  report->second = second;
}

// A result of 0 with the command's own result in the second word marks the outcome as the
// producer's, not the decoder's. The detail is cleared first because the command's array may be
// shorter than the report's.
void report_command(TextureCreateReport* report, const TitleStatus& status, const RenderCommand& command) {
  if (!report) return;
  report->result = 0;
  report->second = (uint32_t)command.result;
  report->status = status;
  memset(report->detail, 0, sizeof report->detail);
  memcpy(report->detail, command.args.failure_detail, sizeof command.args.failure_detail);
}

// A failed post: the report says so unless the host had already spoken.
void report_handoff(TextureCreateReport* report, int32_t error) {
  if (!report || report->status.code != TITLE_OK) return;
  report->status.code = TEXTURE_HANDOFF_FAILED;
  report->status.native = error != 0 ? error : ZARN_EIO;
}

bool retired(const DrawContext* d) { return d->renderer && d->renderer->retired; }

// Prints only once the renderer is retired. Just the last slot is remembered, so repeated attempts
// on one slot print once, while two slots tried in turn print each time.
void report_retained(DrawContext* d, int32_t selector, const TextureSlot* slot) {
  if (!retired(d) || d->textures.retained_reported == slot) return;
  d->textures.retained_reported = slot;
  fprintf(stderr, "FATAL_TEXTURE_RETAINED selector=%u readers=%zu commands=%zu movie=%u\n", (unsigned)selector,
          (size_t)slot->readers, (size_t)slot->commands, slot->movie ? 1u : 0u);
}

void report_release_failure(DrawContext* d, const TextureSlot* slot, uint32_t selector, int32_t result,
                            const TitleStatus& status, const RenderCommand& command) {
  if (!retired(d) || d->textures.failure_reported == slot) return;
  d->textures.failure_reported = slot;
  // The buffer has one byte more than the host's detail, so the text is terminated even when it
  // fills its array.
  char detail[sizeof status.render.detail + 1];
  memcpy(detail, status.render.detail, sizeof status.render.detail);
  detail[sizeof status.render.detail] = 0;
  fprintf(stderr, "FATAL_TEXTURE_RELEASE_FAILURE selector=%u status=%d vk=%d detail=\"%s\"\n", (unsigned)selector,
          result, command.args.failure_detail[0], detail);
}

// One command through the producer with its result word preset to 12. Executed: true.
// Otherwise the batcher keeps its first failure and the sticky error latches.
bool run_command(DrawContext* d, RenderCommand* c, TitleStatus* status) {
  *status = TitleStatus{};
  // The preset keeps a command that the producer never reached from reading as a success, which is
  // 0. Success needs both an OK status and a result of 0.
  c->result = 12;
  if (!d->batcher) {
    draw_context_fail(d);
    return false;
  }
  *status = gfx_producer_ops()->execute(d->batcher->producer, c);
  if (status->code == TITLE_OK && c->result == 0) return true;
  graphics_batcher_latch_failure(d->batcher, status, c);
  draw_context_fail(d);
  return false;
}

// Kind 3 for the slot's image: the batcher's cache lets go of it first.
bool destroy_image(DrawContext* d, TextureSlot* slot, uint32_t selector) {
  if (slot->image == 0) return true;
  if (!d->batcher || !image_cache_release(d->batcher, slot->image)) {
    draw_context_fail(d);
    return false;
  }
  // The producer works on the handle through this cell. Whatever it leaves there goes back into
  // the slot, even after a failure, so a later attempt starts from the handle that is really left.
  void* cell = (void*)(uintptr_t)slot->image;
  RenderCommand c = {};
  c.kind = RENDER_KIND_IMAGE_RELEASE;
  c.texture_slot = &cell;
  TitleStatus s;
  bool ok = run_command(d, &c, &s);
  slot->image = (uint64_t)(uintptr_t)cell;
  if (!ok) {
    // Only the earliest failure is kept. The native code is preferred, then the status code, and
    // ZARN_EIO stands in when the command result alone was bad.
    if (slot->first_failure == 0) slot->first_failure = s.native ? (uint32_t)s.native : s.code ? s.code : (uint32_t)ZARN_EIO;
    report_release_failure(d, slot, selector, c.result, s, c);
  }
  return ok;
}

void free_slot(TextureSlot* slot) {
  free(slot->staging);
  free(slot);
}

// The resumable destroy: true when finished (*code the slot's first failure), false with
// the code to hand back.
bool destroy_image_report(DrawContext* d, TextureSlot* slot, uint32_t selector, int32_t* code) {
  // A slot without an image, for example after a failed creation, is finished at once, and its
  // recorded failure is what the caller gets.
  if (slot->image == 0) {
    *code = (int32_t)slot->first_failure;
    return true;
  }
  if (!d->batcher || !image_cache_release(d->batcher, slot->image)) {
    if (d->batcher && d->batcher->failure_latched && slot->first_failure == 0)
      slot->first_failure = d->batcher->failure.native ? (uint32_t)d->batcher->failure.native : (uint32_t)ZARN_EIO;
    *code = ZARN_EBUSY;
    return false;
  }
  void* cell = (void*)(uintptr_t)slot->image;
  RenderCommand c = {};
  c.kind = RENDER_KIND_IMAGE_RELEASE;
  c.texture_slot = &cell;
  c.result = 12;
  TitleStatus s = gfx_producer_ops()->execute(d->batcher->producer, &c);
  slot->image = (uint64_t)(uintptr_t)cell;
  int32_t r = c.result;
  // Results 10 and 12 are left out because they are retryable. With a native code of 0, result 10
  // and an OK status gives ZARN_EBUSY, and result 12 with TITLE_NOT_NOW gives ZARN_EAGAIN; neither
  // latches anything.
  bool failed = r > 12 || (r >= 1 && r <= 9) || r == 11 || (s.code != TITLE_OK && s.code != TITLE_NOT_NOW) ||
                s.native != 0;
  if (failed) {
    graphics_batcher_latch_failure(d->batcher, &s, &c);
    draw_context_fail(d);
    if (slot->first_failure == 0) slot->first_failure = s.native ? (uint32_t)s.native : s.code ? s.code : (uint32_t)ZARN_EIO;
    report_release_failure(d, slot, selector, r, s, c);
  }
  // Result 0 finishes the destroy even when the status carried an error. That error has been
  // latched above and reaches the caller through first_failure.
  if (r == 0) {
    *code = (int32_t)slot->first_failure;
    return true;
  }
  *code = s.native ? s.native : r == 10 ? ZARN_EBUSY : r == 12 ? ZARN_EAGAIN : ZARN_EIO;
  return false;
}

// Frees a selector whose slot has left the table entry (destroyed or pending).
void free_selector(TextureSlotTable* t, int32_t selector) {
  t->slots[selector] = nullptr;
  if (selector >= (int32_t)TEXTURE_SPECIAL_FIRST) {
    TextureSpecialRecord* r = &t->special[selector - TEXTURE_SPECIAL_FIRST];
    r->free = 1;
    r->next = t->free_head;
    t->free_head = r;
    --t->special_used;
  } else {
    --t->fixed_used;
  }
  t->live_marks[selector] = 0;
}

// A parked slot is reachable only through the pending list. Its selector can be used again at
// once, while the image lives on until the queued commands have dropped their references.
void park(TextureSlotTable* t, TextureSlot* slot) {
  slot->next = t->pending;
  t->pending = slot;
}

bool owner_selector(const DrawContext* d, int32_t selector) {
  return d && draw_context_on_owner_thread(d) && selector >= 0 && selector < (int32_t)TEXTURE_SELECTORS;
}

// ---- creation bodies ---------------------------------------------------------------------

struct CreateCall {
  DrawContext* context;
  int32_t selector;
  int32_t mode;
  int decoded;  // the decode's result
  ShpxImage* image;
  int32_t* out;
  TextureCreateReport* report;
  bool ok;
};

// Runs on the owner thread, so the refusals of the mode, the decode and the YUY2 format are
// latched here and not where the block was decoded. The mode is tested first because decoded holds
// only a filler value for other modes.
void create_body(void* data) {
  CreateCall* call = static_cast<CreateCall*>(data);
  DrawContext* d = call->context;
  if (call->mode != (int32_t)TEXTURE_MODE_DECODE) {
    report_codes(call->report, 1, 2);
    draw_context_fail(d);
    return;
  }
  if (call->decoded != SHPX_OK) {
    report_codes(call->report, (uint32_t)call->decoded, 0);
    draw_context_fail(d);
    return;
  }
  ShpxImage* image = call->image;
  if (image->format == SHPX_FORMAT_YUY2) {
    report_codes(call->report, 2, 2);
    draw_context_fail(d);
    return;
  }
  // The slot keeps the picture's nominal size while the image takes the size of level 0. A 256 x
  // 128 picture with a remix of scale 2 gives a 256 x 128 slot over a 512 x 256 image.
  call->ok = texture_slot_create_owned(d, call->selector, image->width, image->height, image->mip_count,
                                       image->format, TEXTURE_USAGE_SAMPLED, image->mips, call->out, call->report,
                                       TEXTURE_ORIGIN_BLOCK, image->mips[0].width, image->mips[0].height);
  TextureSlot* slot = texture_slot_at(&d->textures, *call->out);
  // The staging data moves to the slot whenever one was entered, even if its image failed.
  // Clearing the source pointer leaves a single owner, since create_from_block frees the decoded
  // image afterwards and free_slot frees the slot's copy.
  if (*call->out >= 0 && slot) {
    slot->staging = image->staging;
    slot->staging_size = image->staging_size;
    slot->staging_width = image->width;
    slot->staging_height = image->height;
    slot->staging_format = image->format;
    image->staging = nullptr;
    image->staging_size = 0;
  }
}

// Replaces level 0 by the remix picture when there is one.
void apply_remix(ShpxImage* image, const char* category, const char* name, const char* digest_name,
                 char* digest_out) {
  if (image->mip_count != 1 || image->format == SHPX_FORMAT_YUY2) return;
  uint32_t scale = 0;
  uint8_t* pixels = remix_ui_image_load(category, name, digest_name, image->width, image->height, &scale);
  if (!pixels) return;
  if (scale == 0) {
    free(pixels);
    return;
  }
  uint32_t width = image->width * scale, height = image->height * scale;
  uint64_t size = (uint64_t)width * height * 4;
  if (digest_out) remix_digest_name(pixels, size, digest_out);
  // The image takes over the loaded pixels in place of the old ones. Its nominal width and height
  // stay unchanged, and so does the staging data, which still holds the original picture.
  free(image->mips[0].pixels);
  image->mips[0] = ShpxMip{pixels, width, height, size, (uint64_t)width * 4};
}

bool create_from_block(DrawContext* d, int32_t selector, int32_t mode, const uint8_t* block, uint64_t size,
                       int32_t* out, TextureCreateReport* report, const char* category, const char* name,
                       const char* digest_name, char* digest_out) {
  if (digest_out) digest_out[0] = 0;
  if (!d || !out) return false;
  *out = -1;
  ShpxImage image = {};
  int decoded = mode == (int32_t)TEXTURE_MODE_DECODE ? shpx_image_decode(&image, block, size) : 1;
  report_reset(report, (uint32_t)decoded, 0);
  if (decoded == SHPX_OK && digest_name) apply_remix(&image, category, name, digest_name, digest_out);
  CreateCall call = {d, selector, mode, decoded, &image, out, report, false};
  int32_t error = 0;
  // False means the body's result cannot be used, so ok is forced to false. The decoded image is
  // freed on both paths, less the staging data the body may have moved out.
  if (!draw_context_run_on_owner(d, create_body, &call, &error)) {
    report_handoff(report, error);
    call.ok = false;
  }
  shpx_image_free(&image);
  return call.ok;
}

struct RawCall {
  DrawContext* context;
  int32_t selector;
  uint32_t width, height, mip_count, format, usage;
  const ShpxMip* levels;
  int32_t* out;
  TextureCreateReport* report;
  bool ok;
};

void raw_body(void* data) {
  RawCall* c = static_cast<RawCall*>(data);
  c->ok = texture_slot_create_owned(c->context, c->selector, c->width, c->height, c->mip_count, c->format, c->usage,
                                    c->levels, c->out, c->report, TEXTURE_ORIGIN_RAW, c->width, c->height);
}

// ---- release bodies ----------------------------------------------------------------------

struct ReleaseCall {
  DrawContext* context;
  int32_t selector;
  TextureReleaseReport* report;
  bool ok;
  int result;
};

void release_body(void* data) {
  ReleaseCall* c = static_cast<ReleaseCall*>(data);
  c->ok = texture_slot_release(c->context, c->selector);
}

// Reaps the pending list with reports; a finished slot's code goes to *first. True when
// nothing is left unfinished, else *code is what to hand back.
bool reap_with_reports(DrawContext* d, uint32_t* first, int32_t* code) {
  TextureSlot** link = &d->textures.pending;
  while (*link) {
    TextureSlot* p = *link;
    if (p->commands != 0) {
      link = &p->next;
      continue;
    }
    int32_t got = 0;
    // A parked slot has given up its selector, so the invalid selector is passed for the failure
    // message.
    bool finished = destroy_image_report(d, p, TEXTURE_SELECTOR_INVALID, &got);
    if (got != 0 && *first == 0) *first = (uint32_t)got;
    if (!finished) {
      *code = got != 0 ? got : ZARN_EBUSY;
      return false;
    }
    *link = p->next;
    free_slot(p);
  }
  return true;
}

void release_report_body(void* data) {
  ReleaseCall* c = static_cast<ReleaseCall*>(data);
  DrawContext* d = c->context;
  TextureReleaseReport* report = c->report;
  memset(report, 0, sizeof *report);
  if (!d || c->selector < 0 || c->selector >= (int32_t)TEXTURE_SELECTORS) {
    c->result = ZARN_EINVAL;
    return;
  }
  if (!draw_context_on_owner_thread(d)) {
    c->result = ZARN_EPERM;
    return;
  }
  TextureSlot* slot = d->textures.slots[c->selector];
  if (!slot) {
    c->result = RELEASE_EMPTY;
    return;
  }
  int32_t code = 0;
  if (!reap_with_reports(d, &slot->first_failure, &code)) {
    c->result = code;
    return;
  }
  int32_t result = (int32_t)slot->first_failure;
  // A slot with readers stays. A movie slot must also wait for its commands, because it is never
  // parked while it still points at its movie.
  if (slot->readers != 0 || (slot->commands != 0 && slot->movie)) {
    report_retained(d, c->selector, slot);
    c->result = ZARN_EBUSY;
    return;
  }
  if (slot->commands != 0) {
    // The recorded failure is returned by this call, so it is cleared here; when the parked slot
    // is reaped later, only a new failure is reported.
    slot->first_failure = 0;
    park(&d->textures, slot);
  } else {
    // An unfinished destroy leaves the slot in the table with its selector taken, so the same call
    // can be repeated until it completes.
    if (!destroy_image_report(d, slot, (uint32_t)c->selector, &code)) {
      c->result = code != 0 ? code : ZARN_EBUSY;
      return;
    }
    result = code;
    free_slot(slot);
  }
  free_selector(&d->textures, c->selector);
  report->released = 1;
  report->result = (uint32_t)result;
  c->result = result;
}

struct MarkCall {
  DrawContext* context;
  bool commit;
};

// Creation sets pending marks, and a commit copies them over the live marks that
// texture_slots_release_all follows. Beginning a new set clears only the pending marks, so the
// earlier live set stays in force until the next commit.
void marks_body(void* data) {
  MarkCall* c = static_cast<MarkCall*>(data);
  TextureSlotTable* t = &c->context->textures;
  if (c->commit)
    memcpy(t->live_marks, t->pending_marks, sizeof t->live_marks);
  else
    memset(t->pending_marks, 0, sizeof t->pending_marks);
}

int run_marks(DrawContext* d, bool commit) {
  if (!d) return ZARN_EINVAL;
  MarkCall call = {d, commit};
  int32_t error = 0;
  if (!draw_context_run_on_owner(d, marks_body, &call, &error)) return error != 0 ? error : ZARN_EIO;
  return ZARN_OK;
}

// Bytes of the slot format's data per pixel, in halves (BC1 takes half a byte).
uint32_t half_bytes_per_pixel(uint32_t format) {
  switch (format) {
    case SHPX_FORMAT_BGRA8: return 8;
    case SHPX_FORMAT_R5G6B5:
    case SHPX_FORMAT_A1R5G5B5:
    case SHPX_FORMAT_A4R4G4B4: return 4;
    case SHPX_FORMAT_BC1: return 1;
    default: return 2;
  }
}

uint32_t read_u32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

}  // namespace

// The host's native code wins. Without one, only a second word of 9 becomes ZARN_ENOMEM;
// everything else, a missing report included, is ZARN_EIO.
int texture_create_report_status(const TextureCreateReport* report) {
  if (!report) return ZARN_EIO;
  if (report->status.native != 0) return report->status.native;
  return report->second == 9 ? ZARN_ENOMEM : ZARN_EIO;
}

// False does not mean that nothing was made: when *out is 0 or more, the slot is in the table
// without a working image and the caller must release it. Bad sizes, formats or an already failed
// context return before the sticky error is touched; the later refusals latch it.
bool texture_slot_create_owned(DrawContext* d, int32_t selector, uint32_t width, uint32_t height, uint32_t mip_count,
                               uint32_t format, uint32_t usage, const ShpxMip* levels, int32_t* out,
                               TextureCreateReport* report, uint32_t origin, uint32_t pixel_width,
                               uint32_t pixel_height) {
  report_reset(report, 0, TEXTURE_SECOND_NOT_TRIED);
  if (out) *out = -1;
  if (format >= SHPX_FORMAT_COUNT || mip_count == 0 || mip_count > SHPX_MAX_MIPS || width == 0 || height == 0 ||
      !d || !out || draw_context_failed(d))
    return false;
  TextureSlotTable* t = &d->textures;
  TextureSpecialRecord* special = nullptr;
  if (selector == -1) {
    // The record is only looked at here. It leaves the free list after the slot's memory has been
    // obtained, so a refusal in between loses no selector.
    special = t->free_head;
    if (!special) {
      report_codes(report, 0, TEXTURE_SECOND_NO_ROOM);
      draw_context_fail(d);
      return false;
    }
    selector = special->selector;
  } else if (selector < 0 || selector > (int32_t)TEXTURE_FIXED_LAST) {
    report_codes(report, 0, TEXTURE_SECOND_NOT_TRIED);
    draw_context_fail(d);
    return false;
  }
  if (t->slots[selector]) {
    report_codes(report, 0, TEXTURE_SECOND_IN_USE);
    draw_context_fail(d);
    return false;
  }
  TextureSlot* slot = static_cast<TextureSlot*>(calloc(1, sizeof *slot));
  if (!slot) {
    report_codes(report, 0, TEXTURE_SECOND_NO_ROOM);
    draw_context_fail(d);
    return false;
  }
  if (special) {
    t->free_head = special->next;
    special->next = nullptr;
    special->free = 0;
    ++t->special_used;
  } else {
    ++t->fixed_used;
  }
  t->slots[selector] = slot;
  *out = selector;
  slot->width = width;
  slot->height = height;
  slot->mip_count = mip_count;
  slot->format = format;
  slot->origin = origin;
  // Marked in the set being gathered. The mark becomes live only with texture_marks_commit.
  t->pending_marks[selector] = 1;

  void* cell = nullptr;
  RenderCommand c = {};
  c.kind = RENDER_KIND_IMAGE_CREATE;
  c.texture_slot = &cell;
  c.args.width = pixel_width;
  c.args.height = pixel_height;
  c.args.levels = mip_count;
  c.args.extra_usage = usage;
  c.args.pixel_levels = const_cast<ShpxMip*>(levels);
  TitleStatus s;
  bool ok = run_command(d, &c, &s);
  // Stored whether or not the command succeeded, so that a release can destroy any handle the
  // producer left behind.
  slot->image = (uint64_t)(uintptr_t)cell;
  report_command(report, s, c);
  return ok;
}

bool texture_slot_create(DrawContext* d, int32_t selector, int32_t mode, const uint8_t* block, uint64_t size,
                         int32_t* out, TextureCreateReport* report) {
  return create_from_block(d, selector, mode, block, size, out, report, nullptr, nullptr, nullptr, nullptr);
}

// *assigned is written as soon as a slot exists, even when its image failed; otherwise it keeps
// the caller's earlier value.
bool texture_slot_create_ex(DrawContext* d, int32_t selector, int32_t mode, const uint8_t* block, uint64_t size,
                            int32_t* out, TextureCreateReport* report, int32_t* assigned) {
  if (!assigned) {
    if (out) *out = -1;
    report_reset(report, 0, TEXTURE_SECOND_NOT_TRIED);
    return false;
  }
  bool ok = create_from_block(d, selector, mode, block, size, out, report, nullptr, nullptr, nullptr, nullptr);
  if (out && *out >= 0) *assigned = *out;
  return ok;
}

// A null digest_name turns the replacement off. With a digest_out buffer, an empty string on
// return means that the decoded picture was used as it is.
bool texture_slot_create_remix(DrawContext* d, int32_t selector, const uint8_t* block, uint64_t size, int32_t* out,
                               TextureCreateReport* report, const char* category, const char* name,
                               const char* digest_name, char* digest_out) {
  return create_from_block(d, selector, (int32_t)TEXTURE_MODE_DECODE, block, size, out, report, category, name,
                           digest_name, digest_out);
}

// On the owner thread the creation runs directly; from another thread it goes through raw_body.
// The levels are passed by pointer, not copied here, so they must stay valid until the call
// returns.
bool texture_slot_create_raw(DrawContext* d, int32_t selector, uint32_t width, uint32_t height, uint32_t mip_count,
                             uint32_t format, uint32_t usage, const ShpxMip* levels, int32_t* out,
                             TextureCreateReport* report) {
  if (draw_context_on_owner_thread(d))
    return texture_slot_create_owned(d, selector, width, height, mip_count, format, usage, levels, out, report,
                                     TEXTURE_ORIGIN_RAW, width, height);
  report_reset(report, 0, TEXTURE_SECOND_NOT_TRIED);
  if (out) *out = -1;
  if (!d || !out) return false;
  RawCall call = {d, selector, width, height, mip_count, format, usage, levels, out, report, false};
  int32_t error = 0;
  if (!draw_context_run_on_owner(d, raw_body, &call, &error)) {
    report_handoff(report, error);
    return false;
  }
  return call.ok;
}

bool texture_slot_create_movie(DrawContext* d, void* movie, uint32_t width, uint32_t height, int32_t* out,
                               TextureCreateReport* report) {
  report_reset(report, 0, TEXTURE_SECOND_NOT_TRIED);
  if (out) *out = -1;
  // The width must be even and above 0: 640 passes, 641 is refused without a slot or a latched
  // error.
  if (!draw_context_on_owner_thread(d) || !out || width == 0 || (width & 1) != 0 || height == 0) return false;
  if (!texture_slot_create_owned(d, -1, width, height, 1, SHPX_FORMAT_BGRA8, TEXTURE_USAGE_SAMPLED, nullptr, out,
                                 report, TEXTURE_ORIGIN_MOVIE, width, height)) {
    // A slot whose image failed stays for the caller to release; it is the movie's all the same.
    if (*out >= 0) d->textures.slots[*out]->movie = movie;
    return false;
  }
  d->textures.slots[*out]->movie = movie;
  return true;
}

// Sends a caller's level into the existing image. The staging data describes the previous picture,
// so it is dropped whatever the command's outcome; the level itself stays the caller's.
bool texture_slot_upload(DrawContext* d, int32_t selector, const ShpxMip* level) {
  if (!d || selector < 0 || selector >= (int32_t)TEXTURE_SELECTORS || !level) return false;
  TextureSlot* slot = d->textures.slots[selector];
  if (!slot) return false;
  void* cell = (void*)(uintptr_t)slot->image;
  RenderCommand c = {};
  c.kind = RENDER_KIND_IMAGE_UPLOAD;
  c.texture_slot = &cell;
  c.args.pixel_levels = const_cast<ShpxMip*>(level);
  TitleStatus s;
  bool ok = run_command(d, &c, &s);
  slot->image = (uint64_t)(uintptr_t)cell;
  free(slot->staging);
  slot->staging = nullptr;
  slot->staging_size = 0;
  slot->staging_width = 0;
  slot->staging_height = 0;
  slot->staging_format = 0;
  return ok;
}

// Checks the block, brings its pixels into swizzled order, decodes them, refreshes the staging
// copy and uploads the result into the existing image. The slot's own size and format decide how
// many bytes are read. Every refusal latches the sticky error, so a bad block is not a harmless
// miss.
bool texture_slot_update_image(DrawContext* d, int32_t selector, const uint8_t* block, uint64_t size,
                               TextureCreateReport* report) {
  report_reset(report, 0, TEXTURE_SECOND_NOT_TRIED);
  TextureSlot* slot = d ? texture_slot_at(&d->textures, selector) : nullptr;
  auto refuse = [&](uint32_t result, uint32_t second) {
    report_codes(report, result, second);
    draw_context_fail(d);
    return false;
  };
  if (!d || selector < 0 || !block || size < SHPX_IMAGE_HEADER_BYTES || !slot) return refuse(UPDATE_BAD, 1);
  if (slot->origin != TEXTURE_ORIGIN_BLOCK || slot->image == 0 || slot->format > SHPX_FORMAT_BC3)
    return refuse(UPDATE_UNSUPPORTED, 2);

  // No accepted size has more than 2^31 - 1 pixels, so the byte count cannot overflow.
  uint64_t pixels = (uint64_t)slot->width * slot->height;
  if (pixels == 0 || pixels > 0x7FFFFFFFu) return refuse(UPDATE_SIZE, 3);
  uint64_t expected = pixels * half_bytes_per_pixel(slot->format) / 2;
  // BC1 needs no upper test, since half of 0x7FFFFFFF pixels is 0x3FFFFFFF bytes already. A BC1
  // picture of one pixel rounds down to 0 bytes and is refused.
  if (expected == 0 || (slot->format != SHPX_FORMAT_BC1 && expected > 0x3FFFFFFFu)) return refuse(UPDATE_SIZE, 3);

  const uint8_t type = block[0];
  const uint32_t flags = read_u32(block + 12);
  // The pixels are read as stored: a compressed block has none to read.
  if (type & SHPX_TYPE_COMPRESSED) return refuse(UPDATE_UNSUPPORTED, 2);
  uint64_t offset = SHPX_IMAGE_HEADER_BYTES;
  if (flags & SHPX_FLAG_DATA_OFFSET) {
    // The data offset is stored in bytes 16 to 19, so the block must hold at least 20.
    if (size < 20) return refuse(UPDATE_SIZE, UPDATE_SHORT_SECOND);
    offset = read_u32(block + 16);
  }
  const bool linear = shpx_type_swizzle_capable(type) && (flags & SHPX_FLAG_SWIZZLED) == 0;
  // BC1 takes half a byte per pixel, so the swizzle below would get a pixel size of 1 / 2 = 0.
  if (linear && slot->format == SHPX_FORMAT_BC1) return refuse(UPDATE_UNSUPPORTED, 2);
  // The order matters: with size 100 and offset 120 the subtraction would wrap to a huge number,
  // so the offset is tested first.
  if (offset > size || expected > size - offset) return refuse(UPDATE_SIZE, UPDATE_SHORT_SECOND);
  const uint8_t* data = block + offset;

  // The console keeps the data of these types swizzled.
  uint8_t* console = static_cast<uint8_t*>(malloc((size_t)expected));
  if (!console) return refuse(UPDATE_NO_MEMORY, 4);
  if (linear) {
    uint32_t pixel_bytes = half_bytes_per_pixel(slot->format) / 2;
    if (shpx_swizzle(console, data, slot->width, slot->height, pixel_bytes) != SHPX_OK) {
      free(console);
      return refuse(UPDATE_UNSUPPORTED, 2);
    }
  } else {
    memcpy(console, data, (size_t)expected);
  }

  ShpxMip level = {};
  int rc = shpx_mip_decode(slot->format, slot->width, slot->height, console, expected,
                           slot->format <= SHPX_FORMAT_A4R4G4B4, &level);
  if (rc != SHPX_OK) {
    free(console);
    return refuse((uint32_t)rc, UPDATE_DECODE_SECOND);
  }

  // The staging copy takes the new data at its front, grown first when it is shorter.
  if (slot->staging_size < expected || !slot->staging) {
    // A failed realloc leaves the old block valid, and the slot still points to it, so the
    // previous staging data survives the refusal.
    void* grown = realloc(slot->staging, (size_t)expected);
    if (!grown) {
      free(console);
      free(level.pixels);
      return refuse(UPDATE_NO_MEMORY, 4);
    }
    slot->staging = grown;
    slot->staging_size = expected;
  }
  // The staging size is not lowered for shorter data, so it can exceed the picture's bytes. The
  // copy is also made before the upload; if that fails, staging already holds the new picture.
  memcpy(slot->staging, console, (size_t)expected);
  free(console);
  slot->staging_width = slot->width;
  slot->staging_height = slot->height;
  slot->staging_format = slot->format;

  void* cell = (void*)(uintptr_t)slot->image;
  RenderCommand c = {};
  c.kind = RENDER_KIND_IMAGE_UPLOAD;
  c.texture_slot = &cell;
  c.args.pixel_levels = &level;
  TitleStatus s;
  bool ok = run_command(d, &c, &s);
  slot->image = (uint64_t)(uintptr_t)cell;
  report_command(report, s, c);
  free(level.pixels);
  return ok;
}

// True means that no destroy failed, not that the list is empty: slots still held by commands are
// passed over. On a failure the slot stays linked, and the next call tries it again.
bool texture_slots_reap(DrawContext* d) {
  if (!d) return false;
  TextureSlot** link = &d->textures.pending;
  while (*link) {
    TextureSlot* p = *link;
    if (p->commands != 0) {
      link = &p->next;
      continue;
    }
    if (!destroy_image(d, p, TEXTURE_SELECTOR_INVALID)) return false;
    *link = p->next;
    free_slot(p);
  }
  return true;
}

bool texture_slot_release(DrawContext* d, int32_t selector) {
  // Reaping comes first, so a parked slot whose destroy keeps failing blocks the release of other
  // selectors too.
  if (!d || !texture_slots_reap(d)) return false;
  if (selector < 0 || selector >= (int32_t)TEXTURE_SELECTORS) return false;
  TextureSlotTable* t = &d->textures;
  TextureSlot* slot = t->slots[selector];
  if (!slot) return false;
  if (slot->readers != 0 || (slot->commands != 0 && slot->movie)) {
    report_retained(d, selector, slot);
    return false;
  }
  if (slot->commands != 0) {
    park(t, slot);
  } else {
    if (!destroy_image(d, slot, (uint32_t)selector)) return false;
    free_slot(slot);
  }
  free_selector(t, selector);
  return true;
}

// When the release body refuses, *status takes the context's sticky error if there is one and
// ZARN_EBUSY otherwise. A slot with readers and an empty selector thus both give ZARN_EBUSY on a
// healthy context.
bool texture_slot_release_owned(DrawContext* d, int32_t selector, int32_t* status) {
  if (status) *status = ZARN_EINVAL;
  if (!d || !status) return false;
  ReleaseCall call = {d, selector, nullptr, false, 0};
  int32_t error = 0;
  if (!draw_context_run_on_owner(d, release_body, &call, &error)) {
    *status = error != 0 ? error : ZARN_EIO;
    return false;
  }
  *status = call.ok ? ZARN_OK : d->sticky_error != 0 ? d->sticky_error : ZARN_EBUSY;
  return call.ok;
}

// The returned code can be nonzero although the slot is gone, because an earlier failure of the
// slot is passed on. The report's released field tells whether the selector was freed.
int texture_slot_release_report(DrawContext* d, int32_t selector, TextureReleaseReport* report) {
  if (!report) return ZARN_EINVAL;
  memset(report, 0, sizeof *report);
  if (!d) return ZARN_EINVAL;
  ReleaseCall call = {d, selector, report, false, 0};
  int32_t error = 0;
  if (!draw_context_run_on_owner(d, release_report_body, &call, &error)) {
    int code = error != 0 ? error : ZARN_EIO;
    if (report->result == 0) report->result = (uint32_t)code;
    return code;
  }
  return call.result;
}

bool texture_slots_release_all(DrawContext* d) {
  if (!d) return false;
  // The current state is cleared first so that it no longer names slots about to go.
  if (d->state)
    for (int16_t& s : d->state->textures) s = -1;
  for (int32_t s = 0; s < (int32_t)TEXTURE_SELECTORS; ++s) {
    // Only committed slots are released. A slot released earlier can still have had its mark
    // committed, so a live mark without a slot is just cleared. Each release clears its own mark,
    // so a call repeated after a failure goes on with what is left.
    if (!d->textures.live_marks[s]) continue;
    if (!d->textures.slots[s]) {
      d->textures.live_marks[s] = 0;
      continue;
    }
    if (!texture_slot_release(d, s)) return false;
  }
  return true;
}

// Ignores the marks and carries on past slots that refuse. The last reap covers the slots parked
// by the final releases. The result speaks for the pending list alone, so a slot kept by a reader
// stays in the table without turning it false.
bool texture_slots_shutdown(DrawContext* d) {
  if (!d) return false;
  for (int32_t s = 0; s < (int32_t)TEXTURE_SELECTORS; ++s)
    if (d->textures.slots[s]) texture_slot_release(d, s);
  texture_slots_reap(d);
  return d->textures.pending == nullptr;
}

int texture_marks_begin(DrawContext* d) { return run_marks(d, false); }
int texture_marks_commit(DrawContext* d) { return run_marks(d, true); }

// Only the pointer is stored and the slot never frees it, so the text must outlive the slot or be
// replaced first.
bool texture_slot_set_name(DrawContext* d, int32_t selector, const char* name) {
  if (!owner_selector(d, selector) || !d->textures.slots[selector]) return false;
  d->textures.slots[selector]->name = name;
  return true;
}

bool texture_bindings_reset(DrawContext* d) {
  if (!d || !draw_context_on_owner_thread(d) || !d->batcher) return false;
  // The terrain binding names images the release below gives back.
  terrain_source_unbind(d);
  if (!image_cache_release_all(d->batcher)) return false;
  // The applied selectors are forgotten only after the cache has let go of its entries; a failed
  // release leaves them as they were.
  for (int16_t& s : d->applied.textures) s = -1;
  return true;
}
