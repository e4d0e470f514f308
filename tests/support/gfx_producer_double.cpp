/*
 * Puts a scripted producer behind the graphics code: the constructor installs a table of static
 * functions, which log what they are asked and answer as the test has arranged. Render commands
 * pass through execute() to execute_recorded(), which logs the request first and then writes the
 * answer into the command, including made-up handles. The main frame calls meet in frame(), which
 * has its own queue of status codes. The static functions ignore their producer argument and find
 * the object through current_, so one instance can be in use at a time.
 */
#include "tests/support/gfx_producer_double.h"

#include "vulkan/images/image_transfer.h"

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>

#include "enginehost/title/title_host.h"
#include "gfx/image/shpx.h"
#include "vulkan/draw/draw_admit.h"

// Null outside the lifetime of an instance, so the table must not be called then.
GfxRecordingProducer* GfxRecordingProducer::current_ = nullptr;

namespace {
GfxProducerCall make_call(uint32_t kind, uint64_t image) {
  GfxProducerCall c;
  c.kind = kind;
  c.image = image;
  return c;
}
}  // namespace

// The table is filled by position, so this list has to follow the member order of GfxProducerOps.
// current_ is set before the install because the functions depend on it.
GfxRecordingProducer::GfxRecordingProducer()
    : ops_{execute,      frame_active,       frame_open,           frame_resize,   frame_draw,     frame_close,
           frame_continue, set_frame_callback, clear_frame_callback, render_options, resources_flag, report_totals,
           stop_requested, output_size, capture_requested, targets_open} {
  current_ = this;
  before_ = gfx_producer_ops_install(&ops_);
}

// The earlier table goes back first; until then a call could still arrive here and need current_.
GfxRecordingProducer::~GfxRecordingProducer() {
  gfx_producer_ops_install(before_);
  current_ = nullptr;
}

uint32_t GfxRecordingProducer::count(uint32_t kind) const {
  uint32_t n = 0;
  for (const GfxProducerCall& c : calls_) n += c.kind == kind;
  return n;
}

// The timer surrounds the whole recording, so refused commands count towards the time as well.
TitleStatus GfxRecordingProducer::execute(TitleProducer*, RenderCommand* command) {
  const auto start = std::chrono::steady_clock::now();
  const TitleStatus s = execute_recorded(command);
  current_->inside_s_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return s;
}

TitleStatus GfxRecordingProducer::execute_recorded(RenderCommand* command) {
  GfxRecordingProducer* p = current_;
  // Read before the answer is applied: a release logs the handle it is about to clear, and a
  // creation logs what the cell held before.
  const uint64_t image = command->texture_slot ? (uint64_t)(uintptr_t)*command->texture_slot : 0;
  // Kinds 2 and 7 count as releases only when their cell already holds a handle.
  const bool release = title_command_is_release(command->kind) ||
                       (command->kind == 2 && command->texture_slot && *command->texture_slot) ||
                       (command->kind == 7 && command->view_slot && *command->view_slot);
  // A refused command logs only its kind and image. Its arguments and result word are not written.
  if (p->refuse_ && !release) {
    p->calls_.push_back(make_call(command->kind, image));
    TitleStatus s = {};
    s.code = TITLE_STOPPED;
    return s;
  }
  // Answers are used up in the order they were queued. With two queued and three commands sent,
  // the third gets the default.
  GfxProducerAnswer a = p->default_;
  if (!p->scripted_.empty()) {
    a = p->scripted_.front();
    p->scripted_.erase(p->scripted_.begin());
  }
  GfxProducerCall call = make_call(command->kind, image);
  if (command->kind == 0) {
    call.width = command->args.width;
    call.height = command->args.height;
    call.levels = command->args.levels;
    call.usage = command->args.extra_usage;
  }
  // Only the first level record is read. The log keeps the caller's pointer, which lasts no longer
  // than the caller's records, but a copy of the first pixel; the size test keeps that copy from
  // reading past a shorter level.
  if ((command->kind == 0 || command->kind == 15) && command->args.pixel_levels) {
    const ShpxMip* level = static_cast<const ShpxMip*>(command->args.pixel_levels);
    call.pixel_levels = level;
    call.level_width = level->width;
    call.level_height = level->height;
    if (level->pixels && level->size >= 4) memcpy(&call.first_pixel, level->pixels, 4);
  }
  if (command->kind != 17 && command->kind != 18) {
    const RenderCommandArgs& g = command->args;
    call.colour = g.colour_view;
    call.depth = g.depth_view;
    call.clear_flags = g.clear_flags;
    memcpy(call.clear_colour, g.clear_colour, 4);
    call.clear_depth = g.clear_depth;
    call.clear_stencil = g.clear_stencil;
    call.view = command->view_slot ? *command->view_slot : nullptr;
  }
  p->calls_.push_back(call);
  // The entry is filled in place after it is pushed. The pointer stays good because record_batch()
  // adds nothing to calls_.
  if (command->kind == 17 || command->kind == 18) p->record_batch(&p->calls_.back(), command);
  TitleStatus s = {};
  // Status and result are separate: the result word is written only with status 0, and a new
  // handle needs both to be 0.
  s.code = a.status;
  s.native = a.native;
  if (a.detail) command->args.failure_detail[0] = a.detail;
  if (a.status == 0) command->result = a.result;
  if (a.status == 0 && a.result == 0 && (command->kind == 0 || command->kind == 6) && command->texture_slot) {
    // The counter steps before use, so the first handle is 0x10100 and the next 0x10200. Images
    // and views share it, which keeps their handles distinct; none points to memory.
    p->next_image_ += 0x100;
    *command->texture_slot = (void*)(uintptr_t)p->next_image_;
  }
  if (a.status == 0 && (command->kind == 17 || command->kind == 18)) {
    command->args.batch_open = a.incomplete;
    command->args.batch_deferred = a.results_deferred;
    if (a.results && command->args.visibility) {
      for (uint32_t i = 0; i < command->args.batch_items; ++i) {
        const DrawPacket* packet = (const DrawPacket*)command->args.items[i];
        if (!packet || !packet->visibility) continue;
        // Entries follow the item's position, not a running count. If only items 0 and 2 ask for
        // visibility, entries 0 and 2 get 1 and 3, and entry 1 keeps its contents.
        command->args.visibility[i].value = i + 1;
        command->args.visibility[i].flag = 1;
      }
    }
  }
  if (a.status == 0 && a.result == 0 && command->kind == 3 && a.clear_handle && command->texture_slot)
    *command->texture_slot = nullptr;
  // A view is made only for an empty cell, whereas kinds 0 and 6 overwrite whatever theirs holds.
  if (a.status == 0 && a.result == 0 && command->kind == 4 && command->view_slot &&
      !*command->view_slot) {
    p->next_image_ += 0x100;
    *command->view_slot = (void*)(uintptr_t)p->next_image_;
  }
  if (a.status == 0 && a.result == 0 && command->kind == 5 && a.clear_handle && command->view_slot)
    *command->view_slot = nullptr;
  // These words need status 0 only, so most are written even when the result word reports a
  // failure.
  if (a.status == 0) {
    RenderCommandArgs& g = command->args;
    switch (command->kind) {
      case 8: case 10: g.clear_open = a.pending; break;
      case 21: case 23: case 24:
        // The host marks a transfer it keeps open in its own record.
        if (g.transfer_scratch) ((TransferScratch*)g.transfer_scratch)->active = a.pending;
        break;
      // The sense is reversed here: a pending answer of 1 gives clear_complete 0.
      case 9: g.clear_complete = a.pending ? 0 : 1; break;
      case 14:
        g.width = a.width ? a.width : p->width_;
        g.height = a.height ? a.height : p->height_;
        g.attachment = a.format;
        break;
      case 13: g.runtime_pass_open = a.pending; break;
      case 25: case 26: case 27:
        g.aa_busy = a.tokens[0];
        g.aa_slots_present = a.tokens[1];
        break;
      case 28:
        if (g.binding) g.binding->done = a.result == 0 ? a.binding_done : 0;
        // An explicit image comes back as the colour the host draws into (its level 0).
        if (command->texture_slot && *command->texture_slot) g.colour_view = *command->texture_slot;
        g.width = p->width_;
        g.height = p->height_;
        g.deferral_allowed = a.deferral;
        break;
      default: break;
    }
  }
  return s;
}

// Packets are copied by value, so the log outlives the caller's. A null packet is counted and
// skipped, which leaves the packet list shorter than items; one that fails validation is counted
// but still kept.
void GfxRecordingProducer::record_batch(GfxProducerCall* call, const RenderCommand* c) {
  const RenderCommandArgs& a = c->args;
  call->items = a.batch_items;
  call->colour = a.colour_view;
  call->depth = a.depth_view;
  call->deferral_allowed = a.deferral_allowed;
  call->clear_flags = a.clear_flags;
  memcpy(call->clear_colour, a.clear_colour, 4);
  for (uint32_t i = 0; i < 3; ++i) call->sampled[i] = a.sampled[i];
  for (uint32_t i = 0; i < a.batch_items && a.items; ++i) {
    const DrawPacket* packet = (const DrawPacket*)a.items[i];
    if (!packet) {
      ++refused_;
      ADD_FAILURE() << "batch item " << i << " has no packet";
      continue;
    }
    call->packets.push_back(*packet);
    uint32_t stages = 0;
    if (!draw_packet_validate(packet, &stages) || packet->deferred != 1 || packet->readback != 0) {
      ++refused_;
      ADD_FAILURE() << "batch item " << i << " of kind " << packet->kind << " is refused (deferred "
                    << packet->deferred << ", readback " << packet->readback << ")";
    }
    if (a.item_textures)
      for (uint32_t k = 0; k < 3; ++k) call->item_textures.push_back(a.item_textures[3 * i + k]);
  }
}

// Later rules win: a size mismatch gives a bad argument, a stop request replaces that, and a
// queued code replaces both, even when it is 0. The call is logged in each case, but the record
// changes only on success.
TitleStatus GfxRecordingProducer::frame(uint32_t kind, TitleFrameRecord* record, const TargetSpec* spec) {
  calls_.push_back(make_call(kind, 0));
  TitleStatus s = {};
  if (spec) {
    spec_ = *spec;
    if (spec->width != width_ || spec->height != height_) s.code = TITLE_BAD_ARGUMENT;
  }
  if (stopping_) s.code = TITLE_STOPPED;
  if (!frame_codes_.empty()) {
    s.code = frame_codes_.front();
    frame_codes_.erase(frame_codes_.begin());
  }
  last_frame_code_ = s.code;
  if (record && s.code == TITLE_OK) {
    record->finished = finished_ ? 1 : 0;
    record->present_acknowledged = finished_ ? 1 : 0;
    ++record->sequence;
  }
  return s;
}

// A frame whose last call answered "not now" or "timed out" is still in progress.
int GfxRecordingProducer::frame_active(TitleProducer*) {
  return current_->last_frame_code_ == TITLE_NOT_NOW || current_->last_frame_code_ == TITLE_TIMED_OUT ? 1 : 0;
}
TitleStatus GfxRecordingProducer::frame_open(TitleProducer*, const TargetSpec* spec, TitleFrameRecord* r) {
  return current_->frame(GFX_CALL_FRAME_OPEN, r, spec);
}
int GfxRecordingProducer::targets_open(TitleProducer*) { return current_->targets_open_ ? 1 : 0; }
TitleStatus GfxRecordingProducer::frame_resize(TitleProducer*, const TargetSpec* spec, TitleFrameRecord* r) {
  return current_->frame(GFX_CALL_FRAME_RESIZE, r, spec);
}
TitleStatus GfxRecordingProducer::frame_draw(TitleProducer*, uint32_t flag, TitleFrameRecord* r) {
  // The real producer takes no flag.
  if (flag != 0) {
    // This path bypasses frame(), so no queued code is used and the last frame code stays as it
    // was.
    current_->calls_.push_back(make_call(GFX_CALL_FRAME_DRAW, 0));
    TitleStatus s = {};
    s.code = TITLE_BAD_ARGUMENT;
    return s;
  }
  return current_->frame(GFX_CALL_FRAME_DRAW, r);
}
TitleStatus GfxRecordingProducer::frame_close(TitleProducer*, TitleFrameRecord* r) {
  const TitleStatus s = current_->frame(GFX_CALL_FRAME_CLOSE, r);
  // A close that fails leaves the targets open.
  if (s.code == TITLE_OK) current_->targets_open_ = false;
  return s;
}
TitleStatus GfxRecordingProducer::frame_continue(TitleProducer*, TitleFrameRecord* r) {
  return current_->frame(GFX_CALL_FRAME_CONTINUE, r);
}
// The callback is logged but neither kept nor called.
int GfxRecordingProducer::set_frame_callback(TitleProducer*, void*, TitleFrameCallback) {
  current_->calls_.push_back(make_call(GFX_CALL_SET_CALLBACK, 0));
  return 1;
}
int GfxRecordingProducer::clear_frame_callback(TitleProducer*, void*) {
  current_->calls_.push_back(make_call(GFX_CALL_CLEAR_CALLBACK, 0));
  return 1;
}
void GfxRecordingProducer::render_options(TitleProducer*, RenderOptions* out) {
  if (out) *out = current_->options_;
}
int GfxRecordingProducer::resources_flag(TitleProducer*) { return 0; }
int GfxRecordingProducer::stop_requested(TitleProducer*) { return current_->stopping_ ? 1 : 0; }
// The reported size can be made to differ from the one frame() accepts. On failure the outputs are
// left untouched.
int GfxRecordingProducer::output_size(TitleProducer*, uint32_t* width, uint32_t* height) {
  GfxRecordingProducer* p = current_;
  if (!width || !height || !p->query_ok_) return 0;
  *width = p->query_set_ ? p->query_width_ : p->width_;
  *height = p->query_set_ ? p->query_height_ : p->height_;
  return 1;
}
int GfxRecordingProducer::capture_requested(TitleProducer*) { return current_->capture_ ? 1 : 0; }
void GfxRecordingProducer::report_totals(TitleProducer*, uint64_t, uint32_t) {
  current_->calls_.push_back(make_call(GFX_CALL_REPORT_TOTALS, 0));
}
