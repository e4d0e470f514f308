#include "vulkan/core/render_core_backend.h"

#include <stddef.h>
#include <string.h>

#include "vulkan/core/render_command.h"
#include "vulkan/core/render_core.h"
#include "vulkan/core/render_target.h"

namespace {

// Core codes with a different host meaning; every other code goes across unchanged (the
// shared ones have the same numbers on both sides, the rest are failures to the host).
struct CodeMapping {
  int core;
  uint32_t host;
};

const CodeMapping k_codes[] = {
    {RENDER_BAD_PROFILE, 1},               // a refused value is a bad argument to the host
    {RENDER_UNSUPPORTED, 2},               // the host's "unsupported"
    {RENDER_RETIRING, RENDER_CORE_NOT_USABLE},
    {RENDER_BATCH_OPEN, RENDER_CORE_BUSY},
    {RENDER_TIMEOUT, RENDER_CORE_NOT_COMPLETE},  // the wait for the device ran out: not complete yet
};

// One ended frame: the core binding behind it. The frame is known by what it names, as the
// host may hand back a copy of it.
struct FrameEntry {
  uint32_t in_use;
  TargetBinding binding;
};

// One read-back: the record as handed out and the core lease behind it. The host keeps
// its own copy of the record, so the record names its entry (reserved: index + 1).
struct ReadbackEntry {
  uint32_t in_use;
  CoreReadback record;
  RenderTarget* target;
  TargetLease lease;
};

struct BackendState {
  RenderCore* core;
  uint32_t host_mode;
  FrameEntry frames[RENDER_BACKEND_FRAMES];
  ReadbackEntry readbacks[RENDER_BACKEND_READBACKS];
};

BackendState g_state;

int out(int core_code) { return (int)render_backend_code(core_code); }

bool ours(const RenderCore* core) { return core && core == g_state.core; }

FrameEntry* frame_entry(const RenderedFrame* frame) {
  for (FrameEntry& e : g_state.frames) {
    const TargetBinding& b = e.binding;
    if (e.in_use && frame->target == b.target && frame->image == (uint64_t)(uintptr_t)b.image &&
        frame->buffer == b.color_index) {
      return &e;
    }
  }
  return nullptr;
}

FrameEntry* frame_free(void) {
  for (FrameEntry& e : g_state.frames) {
    if (!e.in_use) return &e;
  }
  return nullptr;
}

ReadbackEntry* readback_entry(const CoreReadback* readback) {
  if (!readback || readback->reserved < 1 || readback->reserved > RENDER_BACKEND_READBACKS) return nullptr;
  ReadbackEntry* e = &g_state.readbacks[readback->reserved - 1];
  if (!e->in_use || memcmp(&e->record, readback, sizeof *readback) != 0) return nullptr;
  return e;
}

ReadbackEntry* readback_free(void) {
  for (ReadbackEntry& e : g_state.readbacks) {
    if (!e.in_use) return &e;
  }
  return nullptr;
}

void report_fill(const RenderFailureReport* from, const CoreDescription* description, CoreFailureReport* to) {
  memset(to, 0, sizeof *to);
  to->status = from->code ? render_backend_code(from->code) : 0;
  to->word1 = from->cause;
  to->word2 = (uint32_t)from->last_native_result;
  to->word3 = from->last_native_flag;
  to->vk_result = from->native_result;
  to->vk_valid = from->native_flag;
  to->words[0] = (uint32_t)from->code;  // the core's own code
  if (description) to->description = *description;
  // At most 63 bytes of the label; the cleared record keeps the terminator.
  memcpy(to->text, from->label, strnlen(from->label, sizeof to->text - 1));
}

int describe_core(RenderCore* core, CoreDescription* d) {
  memset(d, 0, sizeof *d);
  RenderCoreStatus status;
  const int rc = render_core_status(core, &status);
  if (rc) return rc;
  d->version = RENDER_CORE_CONFIG_VERSION;
  d->mode = g_state.host_mode;
  d->width = core->config.width;
  d->height = core->config.height;
  d->flags = 0x1000000u;
  d->device_lost = status.device_lost;
  d->device = (uint64_t)(uintptr_t)core->device;
  return RENDER_OK;
}

// ---- the table ----

int be_create(RenderCore** slot, uint64_t device, const CoreCreateRecord* record, CoreFailureReport* report) {
  if (slot) *slot = nullptr;
  if (report) memset(report, 0, sizeof *report);
  if (!slot || !record || !device) return 1;
  // The core reports its mode and never acts on it; the host's third mode is created as the
  // core's mode 1 and described as the host asked for it.
  if (record->version != RENDER_CORE_CONFIG_VERSION || record->mode > 2 || record->flags != 0x1000000u) return 2;
  RenderCoreConfig config = {RENDER_CORE_CONFIG_VERSION, 0, record->mode > 1 ? 1u : record->mode, record->width,
                             record->height, RENDER_BACKEND_BUDGET};
  RenderFailureReport failure;
  memset(&failure, 0, sizeof failure);
  const int rc = render_core_create(slot, (VulkanDevice*)(uintptr_t)device, &config, &failure);
  if (rc) {
    if (report) report_fill(&failure, nullptr, report);
    return out(rc);
  }
  memset(&g_state, 0, sizeof g_state);
  g_state.core = *slot;
  g_state.host_mode = record->mode;
  return 0;
}

int be_describe(RenderCore* core, CoreDescription* d) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  if (!d) return 1;
  return out(describe_core(core, d));
}

int be_failure_report(RenderCore* core, CoreFailureReport* to) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  if (!to) return 1;
  RenderFailureReport from;
  int rc = render_core_failure_copy(core, &from);
  if (rc) return out(rc);
  CoreDescription d;
  rc = describe_core(core, &d);
  if (rc) return out(rc);
  report_fill(&from, &d, to);
  return 0;
}

int be_stats(RenderCore* core, uint32_t to[3]) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  if (!to) return 1;
  RenderCoreStatus s;
  const int rc = render_core_status(core, &s);
  if (rc) return out(rc);
  to[0] = s.command_state;
  to[1] = s.device_lost;
  to[2] = s.slots_busy;
  return 0;
}

int be_destroy(RenderCore* core) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  for (const FrameEntry& e : g_state.frames) {
    if (e.in_use) return RENDER_CORE_BUSY;
  }
  for (const ReadbackEntry& e : g_state.readbacks) {
    if (e.in_use) return RENDER_CORE_BUSY;
  }
  const int rc = render_core_destroy(core->slot);
  if (rc) return out(rc);
  memset(&g_state, 0, sizeof g_state);
  return 0;
}

int be_target_create(RenderCore* core, const TargetDescription* d, const TargetSizes* sizes, RenderCoreTarget** slot) {
  if (slot) *slot = nullptr;
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  if (!d || !sizes || !slot) return 1;
  if (d->colour_format != RENDER_COLOR_FORMAT || d->depth_format != RENDER_DEPTH_STENCIL_FORMAT) return 2;
  const RenderTargetSpec spec = {RENDER_TARGET_SPEC_VERSION, 1, RENDER_TARGET_KIND, d->samples, d->width, d->height,
                                 sizes->reserved_colour, sizes->depth_bytes};
  return out(render_target_create(core, slot, &spec));
}

int be_target_describe(RenderCore* core, RenderCoreTarget* target, CoreTargetInfo* to) {
  if (to) memset(to, 0, sizeof *to);
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  if (!to) return 1;
  RenderTargetInfo info;
  const int rc = render_core_target_describe(core, target, &info);
  if (rc) return out(rc);
  to->target_id = info.resource_generation;
  to->images[0] = (uint64_t)(uintptr_t)&target->color[0];
  to->images[1] = (uint64_t)(uintptr_t)&target->color[1];
  to->resource_a = (uint64_t)(uintptr_t)&target->depth;
  to->resource_b = info.core_generation;
  to->width = info.width;
  to->height = info.height;
  to->row_pitch = info.width * 4;
  to->complete = info.valid && !info.uncertain && !info.closing;
  to->state[0] = info.pending_kind;
  to->state[1] = info.borrows;
  to->state[2] = info.closing;
  // An unsettled operation is not in flight: the host settles it before a close.
  to->busy = info.in_flight ? 1 : 0;
  to->device_lost = info.device_lost;
  return 0;
}

int be_target_clear(RenderCore* core, RenderCoreTarget* target, uint32_t buffer, const uint8_t colour[4],
                    double depth, uint32_t stencil) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  if (!colour) return 1;
  RenderTargetClear c = {};
  c.color_index = buffer;
  memcpy(c.color, colour, 4);
  c.depth = depth;
  c.stencil = stencil;
  return out(render_target_clear(core, target, &c));
}

int be_target_settle(RenderCore* core, RenderCoreTarget* target) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  return out(render_target_settle(core, target));
}

int be_target_destroy(RenderCore* core, RenderCoreTarget* target) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  RenderTarget* t = render_target_find(core, target);
  if (!t) return RENDER_CORE_NO_OBJECT;
  return out(render_target_close(core, t->owner_slot));
}

int be_target_draw(RenderCore* core, RenderCoreTarget* target, uint32_t buffer, uint32_t index, const void* batch) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  return out(render_target_draw(core, target, buffer, index, (const DrawPacket*)batch));
}

int be_target_submit(RenderCore* core, RenderCoreTarget* target) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  return out(render_target_draw_finish(core, target));
}

int be_target_flush(RenderCore* core, RenderCoreTarget* target) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  return out(render_target_batch_finish(core, target));
}

// A frame begins with depth and stencil cleared; its colour is drawn or uploaded after.
int be_buffer_begin(RenderCore* core, RenderCoreTarget* target, uint32_t buffer) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  return out(render_target_loading_clear(core, target, buffer));
}

int be_buffer_upload(RenderCore* core, RenderCoreTarget* target, uint32_t buffer, const void* pixels, uint64_t bytes) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  return out(render_target_initial_color(core, target, buffer, pixels, bytes));
}

void frame_fill(RenderCore* core, const FrameEntry* e, RenderedFrame* frame) {
  const TargetBinding* b = &e->binding;
  frame->core = core;
  frame->target = b->target;
  frame->device = (uint64_t)(uintptr_t)b->device;
  frame->image = (uint64_t)(uintptr_t)b->image;
  frame->width = b->width;
  frame->height = b->height;
  frame->buffer = b->color_index;
  frame->state = b->ready;
  frame->complete = b->ready && b->color_initialized;
  frame->packets = 0;
}

// Binds the buffer for the presenter. A bind that had to wait for a frame capture to seal
// leaves the binding in place: the host calls again with the same frame to finish it.
int be_buffer_end(RenderCore* core, RenderCoreTarget* target, uint32_t buffer, RenderedFrame* frame) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  if (!frame) return 1;
  FrameEntry* e = frame_entry(frame);
  if (!e) {
    if (frame->core || frame->image) return 1;
    e = frame_free();
    if (!e) return 3;
    memset(&e->binding, 0, sizeof e->binding);
  } else if (frame->target != target || frame->buffer != buffer) {
    return 1;
  }
  const int rc = render_target_bind(core, target, buffer, &e->binding);
  if (!e->binding.core) {
    memset(e, 0, sizeof *e);
    memset(frame, 0, sizeof *frame);
    return out(rc);
  }
  // The binding stands (made, or still waiting): the frame names it until it is released.
  e->in_use = 1;
  frame_fill(core, e, frame);
  return rc == RENDER_BUSY ? (int)RENDER_CORE_NOT_COMPLETE : out(rc);
}

int be_frame_release(RenderCore* core, RenderedFrame* frame) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  if (!frame) return 1;
  FrameEntry* e = frame_entry(frame);
  if (!e) return RENDER_CORE_NO_OBJECT;
  const int rc = render_target_unbind(&e->binding);
  if (rc) return out(rc);
  memset(e, 0, sizeof *e);
  return 0;
}

int be_buffer_capture(RenderCore* core, RenderCoreTarget* target, uint32_t buffer) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  return out(render_target_readback(core, target, buffer));
}

int be_buffer_copy(RenderCore* core, RenderCoreTarget* target, uint32_t buffer, void* first, void* second,
                   uint64_t bytes) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  return out(render_target_readback_copy(core, target, buffer, first, second, bytes));
}

// A read-back hands out a lease on the target's last capture, which must be of this buffer.
int be_readback_begin(RenderCore* core, RenderCoreTarget* target, uint32_t buffer, CoreReadback* to) {
  if (to) memset(to, 0, sizeof *to);
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  if (!to || buffer > 1) return 1;
  ReadbackEntry* e = readback_free();
  if (!e) return 3;
  memset(e, 0, sizeof *e);
  const int rc = render_target_lease(core, target, &e->lease);
  if (rc) {
    memset(e, 0, sizeof *e);
    return out(rc);
  }
  if (e->lease.readback_index != buffer || !e->lease.readback_valid) {
    render_target_lease_release(core, target, &e->lease);
    memset(e, 0, sizeof *e);
    return RENDER_CORE_NOT_USABLE;
  }
  e->in_use = 1;
  e->target = target;
  to->image = (uint64_t)(uintptr_t)&target->color[buffer];
  to->byte_count = e->lease.color_bytes;
  to->width = e->lease.width;
  to->height = e->lease.height;
  to->row_pitch = (uint32_t)e->lease.row_stride;
  to->buffer = buffer;
  to->state = 1;
  to->reserved = (uint32_t)(e - g_state.readbacks) + 1;
  e->record = *to;
  return 0;
}

// Kind 1 reads the colour, kind 2 the depth of the capture, from the start.
int be_readback_read(RenderCore* core, CoreReadback* readback, uint32_t kind, const void* source, void* destination,
                     uint64_t bytes, uint64_t* out_bytes) {
  if (out_bytes) *out_bytes = 0;
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  if (!readback || !out_bytes || source || (kind != 1 && kind != 2)) return 1;
  ReadbackEntry* e = readback_entry(readback);
  if (!e) return RENDER_CORE_NO_OBJECT;
  return out(render_target_lease_copy(core, e->target, &e->lease, kind, 0, destination, bytes, out_bytes));
}

int be_readback_end(RenderCore* core, CoreReadback* readback) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  ReadbackEntry* e = readback_entry(readback);
  if (!e) return RENDER_CORE_NO_OBJECT;
  const int rc = render_target_lease_release(core, e->target, &e->lease);
  if (rc) return out(rc);
  memset(e, 0, sizeof *e);
  return 0;
}

int be_slot_create(RenderCore* core, uint32_t slot, uint32_t width, uint32_t height, const void* pixels,
                   uint64_t bytes) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  return out(render_core_slot_stage(core, slot, width, height, pixels, bytes));
}

int be_slot_publish(RenderCore* core, uint32_t slot) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  return out(render_core_slot_promote(core, slot));
}

int be_slot_release(RenderCore* core, uint32_t slot) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  return out(render_core_slot_drop_current(core, slot));
}

int be_slot_drop(RenderCore* core, uint32_t slot) {
  if (!ours(core)) return RENDER_CORE_NO_OBJECT;
  return out(render_core_slot_drop_staged(core, slot));
}

// The host record carries the core's objects as plain pointers: every field the command
// path reads goes across, and every result comes back. The command path's codes are its
// own on both sides and go back unchanged.
static_assert(sizeof(CommandVisibility) == sizeof(RenderVisibility) &&
                  offsetof(CommandVisibility, value) == offsetof(RenderVisibility, value) &&
                  offsetof(CommandVisibility, flag) == offsetof(RenderVisibility, flag),
              "the host's visibility records are the core's");

int be_execute(RenderCore* core, RenderCoreTarget* target, RenderCommand* command) {
  if (!command) return 1;
  if (!ours(core)) return 12;
  const RenderCommandArgs& a = command->args;
  RenderCoreCommand c = {};
  c.kind = command->kind;
  c.texture_slot = (RenderTexture**)command->texture_slot;
  c.view_slot = (TextureLevelView**)command->view_slot;
  c.color_view = (TextureLevelView*)a.colour_view;
  c.depth_view = (TextureLevelView*)a.depth_view;
  c.clear = (TargetClear*)a.clear_record;
  c.capture_slot = (FrameCapture**)a.capture_slot;
  for (int i = 0; i < 3; i++) c.sampled[i] = (RenderTexture*)a.sampled[i];
  c.draw = (const DrawPacket*)a.draw;
  c.items = (const DrawPacket* const*)a.items;
  c.item_textures = (RenderTexture* const*)a.item_textures;
  c.item_count = a.batch_items;
  c.deferral_allowed = a.deferral_allowed;
  c.visibility = (RenderVisibility*)a.visibility;
  c.visibility_output = a.visibility_output;
  c.close_at_once = a.close_at_once;
  c.aa_mode = a.aa_mode;
  c.aa_slot = a.aa_slot;
  memcpy(c.rect, a.rect, sizeof c.rect);
  c.clear_flags = a.clear_flags;
  memcpy(c.clear_color, a.clear_colour, sizeof c.clear_color);
  c.clear_depth = a.clear_depth;
  c.clear_stencil = a.clear_stencil;
  c.transfer = (TransferScratch*)a.transfer_scratch;
  c.output = a.output;
  c.output_bytes = a.output_bytes;
  c.width = a.width;
  c.height = a.height;
  c.levels = a.levels;
  c.level = a.level;
  c.attachment = a.attachment;
  c.color_index = a.colour_index;
  c.extra_usage = a.extra_usage;
  c.pixel_levels = (const RgbaLevel*)a.pixel_levels;
  BatchTargetBinding binding = {};
  if (a.binding) {
    binding.color_view = c.color_view;
    binding.depth_view = c.depth_view;
    binding.drop[0] = (TextureLevelView*)a.binding->drop_views[0];
    binding.drop[1] = (TextureLevelView*)a.binding->drop_views[1];
    binding.acquired = a.binding->acquired;
    binding.dropped = a.binding->dropped;
    binding.done = a.binding->done;
    // An explicit image is drawn into through its level 0, in place of the two views.
    if (command->kind == RENDER_CMD_BATCH_TARGET_BIND && c.texture_slot) binding.texture = *c.texture_slot;
    c.binding = &binding;
  }
  // The core writes its results only once it holds the core, and some only for some kinds:
  // what it leaves alone goes back as the host had it.
  c.result = command->result;
  c.batch_open = a.batch_open;
  c.batch_deferred = a.batch_deferred;
  c.runtime_pass_open = a.runtime_pass_open;
  c.visibility_flag = a.visibility_flag;
  c.clear_open = a.clear_open;
  c.clear_complete = a.clear_complete;
  c.aa_busy = a.aa_busy;
  c.aa_slots_present = a.aa_slots_present;
  c.samples = a.samples;
  c.failure.code = (uint32_t)a.failure_detail[0];
  c.failure.native_result = a.failure_detail[1];
  c.failure.native_flag = (uint32_t)a.failure_detail[2];
  const int rc = render_core_execute(core, target, &c);
  RenderCommandArgs& r = command->args;
  command->result = c.result;
  r.width = c.width;
  r.height = c.height;
  r.batch_open = c.batch_open;
  r.batch_deferred = c.batch_deferred;
  r.runtime_pass_open = c.runtime_pass_open;
  r.visibility_flag = c.visibility_flag;
  r.clear_open = c.clear_open;
  r.clear_complete = c.clear_complete;
  r.aa_busy = c.aa_busy;
  r.aa_slots_present = c.aa_slots_present;
  r.samples = c.samples;
  r.failure_detail[0] = (int32_t)c.failure.code;
  r.failure_detail[1] = c.failure.native_result;
  r.failure_detail[2] = (int32_t)c.failure.native_flag;
  if (a.binding) {
    a.binding->acquired = binding.acquired;
    a.binding->dropped = binding.dropped;
    a.binding->done = binding.done;
    a.binding->drop_views[0] = binding.drop[0];
    a.binding->drop_views[1] = binding.drop[1];
    if (command->kind == RENDER_CMD_BATCH_TARGET_BIND) {
      // The pair the core now holds references on (none when it acquired nothing), its
      // size, and whether a clear of it may be deferred: what the caller keeps as current,
      // or releases as leftovers when the binding was refused.
      r.colour_view = binding.resolved_color;
      r.depth_view = binding.resolved_depth;
      r.width = binding.width;
      r.height = binding.height;
      r.deferral_allowed = binding.target_capable;
    }
  }
  return rc;
}

const RenderCoreBackend k_vulkan = {
    be_create,         be_describe,       be_failure_report, be_stats,          be_destroy,
    be_target_create,  be_target_describe, be_target_clear,  be_target_settle,  be_target_destroy,
    be_target_draw,    be_target_submit,  be_target_flush,   be_buffer_begin,   be_buffer_upload,
    be_buffer_end,     be_frame_release,  be_buffer_capture, be_buffer_copy,    be_readback_begin,
    be_readback_read,  be_readback_end,   be_slot_create,    be_slot_publish,   be_slot_release,
    be_slot_drop,      be_execute,
};

}  // namespace

uint32_t render_backend_code(int core_code) {
  for (const CodeMapping& m : k_codes) {
    if (m.core == core_code) return m.host;
  }
  return (uint32_t)core_code;
}

const RenderCoreBackend* render_core_backend_vulkan(void) { return &k_vulkan; }
