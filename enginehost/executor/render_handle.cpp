#include "enginehost/executor/render_handle.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/common/bytes.h"
#include "host/platform/thread.h"
#include "host/runtime/host_thread.h"

namespace {

// ---- the backend that is not built yet ----

int not_built_create(RenderCore** out, uint64_t, const CoreCreateRecord*, CoreFailureReport*) {
  if (out) *out = nullptr;
  return RENDER_CORE_NOT_BUILT;
}
int not_built_core(RenderCore*) { return RENDER_CORE_NOT_BUILT; }
int not_built_describe(RenderCore*, CoreDescription*) { return RENDER_CORE_NOT_BUILT; }
int not_built_report(RenderCore*, CoreFailureReport*) { return RENDER_CORE_NOT_BUILT; }
int not_built_stats(RenderCore*, uint32_t*) { return RENDER_CORE_NOT_BUILT; }
int not_built_target_create(RenderCore*, const TargetDescription*, const TargetSizes*, RenderCoreTarget** out) {
  if (out) *out = nullptr;
  return RENDER_CORE_NOT_BUILT;
}
int not_built_target_describe(RenderCore*, RenderCoreTarget*, CoreTargetInfo*) { return RENDER_CORE_NOT_BUILT; }
int not_built_clear(RenderCore*, RenderCoreTarget*, uint32_t, const uint8_t*, double, uint32_t) {
  return RENDER_CORE_NOT_BUILT;
}
int not_built_target(RenderCore*, RenderCoreTarget*) { return RENDER_CORE_NOT_BUILT; }
int not_built_draw(RenderCore*, RenderCoreTarget*, uint32_t, uint32_t, const void*) { return RENDER_CORE_NOT_BUILT; }
int not_built_buffer(RenderCore*, RenderCoreTarget*, uint32_t) { return RENDER_CORE_NOT_BUILT; }
int not_built_upload(RenderCore*, RenderCoreTarget*, uint32_t, const void*, uint64_t) { return RENDER_CORE_NOT_BUILT; }
int not_built_end(RenderCore*, RenderCoreTarget*, uint32_t, RenderedFrame*) { return RENDER_CORE_NOT_BUILT; }
int not_built_frame(RenderCore*, RenderedFrame*) { return RENDER_CORE_NOT_BUILT; }
int not_built_copy(RenderCore*, RenderCoreTarget*, uint32_t, void*, void*, uint64_t) { return RENDER_CORE_NOT_BUILT; }
int not_built_rb_begin(RenderCore*, RenderCoreTarget*, uint32_t, CoreReadback*) { return RENDER_CORE_NOT_BUILT; }
int not_built_rb_read(RenderCore*, CoreReadback*, uint32_t, const void*, void*, uint64_t, uint64_t*) {
  return RENDER_CORE_NOT_BUILT;
}
int not_built_rb_end(RenderCore*, CoreReadback*) { return RENDER_CORE_NOT_BUILT; }
int not_built_slot_create(RenderCore*, uint32_t, uint32_t, uint32_t, const void*, uint64_t) {
  return RENDER_CORE_NOT_BUILT;
}
int not_built_slot(RenderCore*, uint32_t) { return RENDER_CORE_NOT_BUILT; }
int not_built_execute(RenderCore*, RenderCoreTarget*, RenderCommand*) { return RENDER_CORE_NOT_BUILT; }

const RenderCoreBackend k_not_built = {
    not_built_create,   not_built_describe,     not_built_report,      not_built_stats,
    not_built_core,     not_built_target_create, not_built_target_describe, not_built_clear,
    not_built_target,   not_built_target,       not_built_draw,        not_built_target,
    not_built_target,   not_built_buffer,       not_built_upload,      not_built_end,
    not_built_frame,    not_built_buffer,       not_built_copy,        not_built_rb_begin,
    not_built_rb_read,  not_built_rb_end,       not_built_slot_create, not_built_slot,
    not_built_slot,     not_built_slot,         not_built_execute,
};

std::atomic<const RenderCoreBackend*> g_backend{&k_not_built};

const RenderCoreBackend* core_ops() { return g_backend.load(std::memory_order_acquire); }

// ---- the process-wide list (host thread only) ----

RenderCoreHandle* g_handles = nullptr;
uint32_t g_open_count = 0;
uint64_t g_handle_ids = 0;

bool listed(const RenderCoreHandle* handle) {
  for (RenderCoreHandle* h = g_handles; h; h = h->next) {
    if (h == handle) return true;
  }
  return false;
}

void unlink_handle(RenderCoreHandle* handle) {
  for (RenderCoreHandle** at = &g_handles; *at; at = &(*at)->next) {
    if (*at == handle) {
      *at = handle->next;
      g_open_count--;
      return;
    }
  }
}

void clear(HandleResult* result) { memset(result, 0, sizeof *result); }

bool fail(HandleResult* result, uint32_t code) {
  result->code = code;
  return false;
}

// The checks every operation starts with: host thread, an open handle, its creating thread.
bool enter(HandleResult* result, const RenderCoreHandle* handle) {
  clear(result);
  if (!host_thread_is_current()) return fail(result, HANDLE_WRONG_THREAD);
  if (!handle || !listed(handle)) return fail(result, HANDLE_NOT_FOUND);
  if (handle->thread != platform_thread_identity()) return fail(result, HANDLE_WRONG_THREAD);
  return true;
}

bool target_listed(const RenderCoreHandle* handle, const RenderTarget* target) {
  for (RenderTarget* t = handle->targets; t; t = t->next) {
    if (t == target) return true;
  }
  return false;
}

bool enter_target(HandleResult* result, const RenderCoreHandle* handle, const RenderTarget* target) {
  if (!enter(result, handle)) return false;
  if (!target || !target_listed(handle, target)) return fail(result, HANDLE_NOT_FOUND);
  return true;
}

uint32_t fold_code(int code) {
  switch (code) {
    case 0: return HANDLE_OK;
    case 1: return HANDLE_BAD_ARGUMENT;
    case 2: return HANDLE_UNSUPPORTED;
    case 3: return HANDLE_LIMIT;
    case RENDER_CORE_BUSY: return HANDLE_BUSY;
    case RENDER_CORE_NO_OBJECT: return HANDLE_NOT_FOUND;
    case RENDER_CORE_BAD_OUTPUT: return HANDLE_BAD_OUTPUT;
    case RENDER_CORE_WRONG_THREAD: return HANDLE_WRONG_THREAD;
    case RENDER_CORE_NOT_USABLE: return HANDLE_NOT_USABLE;
    default: return HANDLE_CORE_FAILED;
  }
}

void device_loss_rule(RenderCoreHandle* handle, int code, const CoreFailureReport* report) {
  if (code == (int)RENDER_CORE_DEVICE_LOST || (report->vk_valid && report->vk_result == VK_RESULT_DEVICE_LOST)) {
    handle->usable = 0;
    handle->open = 0;
  }
}

// Folds a core answer into the result, with the core's first-failure report.
void fold(HandleResult* result, RenderCoreHandle* handle, int code) {
  clear(result);
  result->core_code = (uint32_t)code;
  result->code = fold_code(code);
  if (handle->core) core_ops()->failure_report(handle->core, &result->report);
  device_loss_rule(handle, code, &result->report);
  if (code != 0 && result->report.status == 0) {
    result->report.status = (uint32_t)code;
    result->report.description = handle->description;
  }
}

bool handle_usable(const RenderCoreHandle* h) {
  return h->usable && !h->closing && h->slot && *h->slot == h && h->open;
}

bool need_usable(HandleResult* result, const RenderCoreHandle* handle) {
  return handle_usable(handle) || fail(result, HANDLE_NOT_USABLE);
}

bool need_open(HandleResult* result, const RenderCoreHandle* handle) {
  return (handle->open && !handle->closing) || fail(result, HANDLE_NOT_USABLE);
}

bool config_versions_ok(const RenderCoreOpenConfig* c) {
  return c->version == 1 && c->core_version == 1 && c->mode <= 2;
}

bool budget_ok(const RenderCoreOpenConfig* c) {
  return c->max_targets >= 1 && c->max_targets <= 4 && c->colour_budget >= 1 && c->colour_budget <= 0x80000000u &&
         c->depth_budget >= 1 && c->depth_budget <= 0x40000000u;
}

// The read-back entry that registered this record with these contents.
ReadbackEntry* readback_entry(RenderCoreHandle* handle, const ReadbackRecord* record) {
  for (RenderTarget* t = handle->targets; t; t = t->next) {
    for (uint32_t i = 0; i < RENDER_TARGET_READBACKS; i++) {
      ReadbackEntry* e = &t->readbacks[i];
      if (e->record == record && memcmp(&e->copy, record, sizeof *record) == 0) return e;
    }
  }
  return nullptr;
}

void released(HandleResult* result) { result->released = result->code == HANDLE_OK ? 1 : 0; }

}  // namespace

const RenderCoreBackend* render_core_backend_install(const RenderCoreBackend* backend) {
  return g_backend.exchange(backend ? backend : &k_not_built, std::memory_order_acq_rel);
}

const RenderCoreBackend* render_core_backend(void) { return core_ops(); }

uint32_t render_handle_open_count(void) { return g_open_count; }

uint32_t render_target_sizes(const TargetDescription* d, TargetSizes* out) {
  memset(out, 0, sizeof *out);
  uint64_t f = 0, g = 0, two_g = 0, depth = 0;
  uint64_t factor = d->samples > 1 ? (uint64_t)d->samples + 1 : 1;
  if (__builtin_mul_overflow((uint64_t)d->width, (uint64_t)d->height, &f) || __builtin_mul_overflow(f, 4u, &f) ||
      __builtin_mul_overflow(f, 2u * factor, &g) || __builtin_mul_overflow(g, 2u, &two_g) ||
      __builtin_mul_overflow(f, 4u, &depth)) {
    return HANDLE_LIMIT;
  }
  out->row_pitch = (uint64_t)d->width * 4;
  out->image_bytes = f;
  out->colour_bytes = g;
  out->reserved_colour = two_g;
  out->depth_bytes = depth;
  return HANDLE_OK;
}

void render_handle_open(HandleResult* result, RenderCoreHandle** slot, uint64_t device,
                        const RenderCoreOpenConfig* config) {
  clear(result);
  if (!host_thread_is_current()) return (void)fail(result, HANDLE_WRONG_THREAD);
  if (!slot || *slot || !config || !device) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  if (!config_versions_ok(config)) return (void)fail(result, HANDLE_UNSUPPORTED);
  if ((config->width == 0) != (config->height == 0)) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  if (!budget_ok(config) || g_open_count >= RENDER_HANDLE_MAX_OPEN || g_handle_ids == UINT64_MAX) {
    return (void)fail(result, HANDLE_LIMIT);
  }
  RenderCoreHandle* h = (RenderCoreHandle*)calloc(1, sizeof *h);
  if (!h) return (void)fail(result, HANDLE_NO_MEMORY);
  h->id = ++g_handle_ids;
  h->slot = slot;
  h->thread = platform_thread_identity();
  h->config = *config;
  h->next = g_handles;
  g_handles = h;
  g_open_count++;
  *slot = h;
  CoreCreateRecord record = {2, config->mode, config->width ? config->width : 640u,
                             config->height ? config->height : 480u, 0x1000000u};
  CoreFailureReport report;
  memset(&report, 0, sizeof report);
  int rc = core_ops()->create(&h->core, device, &record, &report);
  if (rc == 0 && h->core) rc = core_ops()->describe(h->core, &h->description);
  fold(result, h, rc);
  if (!h->core) {
    result->report = report;
    device_loss_rule(h, rc, &report);
    if (rc != 0 && result->report.status == 0) result->report.status = (uint32_t)rc;
  }
  if (rc == 0 && !h->core) result->code = HANDLE_CORE_FAILED;
  if (result->code == HANDLE_OK) {
    h->usable = 1;
    h->open = 1;
  }
}

int render_handle_usable(const RenderCoreHandle* handle) {
  if (!host_thread_is_current() || !handle || !listed(handle)) return 0;
  return handle_usable(handle) ? 1 : 0;
}

void render_handle_describe(HandleResult* result, RenderCoreHandle* handle, HandleDescription* out) {
  if (!enter(result, handle)) return;
  if (!out) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  out->id = handle->id;
  out->config = handle->config;
  out->core = handle->description;
}

void render_handle_ref_add(HandleResult* result, RenderCoreHandle* handle, CoreReference* reference) {
  if (!enter(result, handle) || !need_open(result, handle)) return;
  if (!reference || !bytes_all_zero(reference, sizeof *reference)) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  ReferenceEntry* free_entry = nullptr;
  for (uint32_t i = 0; i < RENDER_HANDLE_REFERENCES && !free_entry; i++) {
    if (!handle->references[i].reference) free_entry = &handle->references[i];
  }
  if (!free_entry || handle->reference_serial == UINT64_MAX) return (void)fail(result, HANDLE_LIMIT);
  free_entry->reference = reference;
  free_entry->handle_id = handle->id;
  free_entry->serial = ++handle->reference_serial;
  reference->handle_id = handle->id;
  reference->serial = free_entry->serial;
  handle->reference_count++;
}

void render_handle_ref_remove(HandleResult* result, RenderCoreHandle* handle, CoreReference* reference) {
  if (!enter(result, handle)) return;
  if (!reference) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  for (uint32_t i = 0; i < RENDER_HANDLE_REFERENCES; i++) {
    ReferenceEntry* e = &handle->references[i];
    if (e->reference == reference && e->handle_id == reference->handle_id && e->serial == reference->serial) {
      memset(e, 0, sizeof *e);
      memset(reference, 0, sizeof *reference);
      handle->reference_count--;
      result->released = 1;
      return;
    }
  }
  fail(result, HANDLE_NOT_FOUND);
}

void render_handle_target_create(HandleResult* result, RenderCoreHandle* handle, RenderTarget** slot,
                                 const TargetDescription* d) {
  if (!enter(result, handle) || !need_open(result, handle)) return;
  if (!slot || *slot || !d) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  if (!d->width || !d->height) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  if (d->colour_format != RENDER_COLOUR_FORMAT || d->depth_format != RENDER_DEPTH_FORMAT ||
      (d->samples != 1 && d->samples != 2 && d->samples != 4)) {
    return (void)fail(result, HANDLE_UNSUPPORTED);
  }
  TargetSizes sizes;
  if (d->width > 0x3FFFFFFFu || render_target_sizes(d, &sizes) != HANDLE_OK || sizes.image_bytes >= (1ull << 62) ||
      handle->target_count >= handle->config.max_targets ||
      sizes.reserved_colour > handle->config.colour_budget - handle->colour_reserved ||
      sizes.depth_bytes > handle->config.depth_budget - handle->depth_reserved) {
    return (void)fail(result, HANDLE_LIMIT);
  }
  RenderTarget* t = (RenderTarget*)calloc(1, sizeof *t);
  if (!t) return (void)fail(result, HANDLE_NO_MEMORY);
  int rc = core_ops()->target_create(handle->core, d, &sizes, &t->core_target);
  fold(result, handle, rc);
  if (!t->core_target) {
    free(t);
    if (rc == 0) result->code = HANDLE_CORE_FAILED;
    return;
  }
  CoreTargetInfo info;
  memset(&info, 0, sizeof info);
  core_ops()->target_describe(handle->core, t->core_target, &info);
  t->target_id = info.target_id;
  t->slot = slot;
  t->handle = handle;
  t->description = *d;
  t->sizes = sizes;
  t->next = handle->targets;
  handle->targets = t;
  handle->target_count++;
  handle->colour_reserved += sizes.reserved_colour;
  handle->depth_reserved += sizes.depth_bytes;
  *slot = t;
}

void render_handle_target_report(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                                 TargetReport* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!enter_target(result, handle, target)) return;
  if (!out) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  int rc = core_ops()->target_describe(handle->core, target->core_target, &out->info);
  fold(result, handle, rc);
  out->handle_id = handle->id;
  out->target_id = target->target_id;
  if (out->info.device_lost) {
    handle->usable = 0;
    handle->open = 0;
  }
}

void render_handle_target_clear(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                                uint32_t buffer, const uint8_t colour[4], double depth, uint32_t stencil) {
  if (!enter_target(result, handle, target) || !need_usable(result, handle)) return;
  if (!colour || buffer > 1) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  fold(result, handle, core_ops()->target_clear(handle->core, target->core_target, buffer, colour, depth, stencil));
}

void render_handle_buffer_begin(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                                uint32_t buffer) {
  if (!enter_target(result, handle, target) || !need_usable(result, handle)) return;
  if (buffer > 1) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  fold(result, handle, core_ops()->buffer_begin(handle->core, target->core_target, buffer));
}

void render_handle_upload(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target, uint32_t buffer,
                          const void* pixels, uint64_t bytes) {
  if (!enter_target(result, handle, target) || !need_usable(result, handle)) return;
  if (!pixels || buffer > 1 || bytes != target->sizes.image_bytes) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  fold(result, handle, core_ops()->buffer_upload(handle->core, target->core_target, buffer, pixels, bytes));
}

void render_handle_buffer_end(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                              uint32_t buffer, RenderedFrame* frame) {
  if (!enter_target(result, handle, target) || !need_usable(result, handle)) return;
  if (!frame || buffer > 1) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  bool fresh = bytes_all_zero(frame, sizeof *frame);
  if (!fresh && (frame->core != handle->core || frame->target != target->core_target || frame->buffer != buffer)) {
    return (void)fail(result, HANDLE_BAD_ARGUMENT);
  }
  fold(result, handle, core_ops()->buffer_end(handle->core, target->core_target, buffer, frame));
}

void render_handle_frame_release(HandleResult* result, RenderCoreHandle* handle, RenderedFrame* frame) {
  if (!enter(result, handle)) return;
  if (!frame) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  if (frame->core != handle->core) return (void)fail(result, HANDLE_NOT_FOUND);
  fold(result, handle, core_ops()->frame_release(handle->core, frame));
  released(result);
}

void render_handle_buffer_capture(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                                  uint32_t buffer) {
  if (!enter_target(result, handle, target) || !need_usable(result, handle)) return;
  if (buffer > 1) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  fold(result, handle, core_ops()->buffer_capture(handle->core, target->core_target, buffer));
}

void render_handle_readback_begin(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                                  uint32_t index, ReadbackRecord* record) {
  if (!enter_target(result, handle, target) || !need_usable(result, handle)) return;
  if (index < 1 || index > 3) return (void)fail(result, HANDLE_UNSUPPORTED);
  if (!record || !bytes_all_zero(record, sizeof *record)) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  ReadbackEntry* entry = nullptr;
  for (uint32_t i = 0; i < RENDER_TARGET_READBACKS && !entry; i++) {
    if (!target->readbacks[i].record) entry = &target->readbacks[i];
  }
  if (!entry || handle->readback_serial == UINT64_MAX) return (void)fail(result, HANDLE_LIMIT);
  TargetReport report;
  render_handle_target_report(result, handle, target, &report);
  if (result->code != HANDLE_OK) return;
  CoreReadback core;
  memset(&core, 0, sizeof core);
  uint32_t buffer = index == 2 ? 1 : 0;
  fold(result, handle, core_ops()->readback_begin(handle->core, target->core_target, buffer, &core));
  if (result->code != HANDLE_OK) return;
  record->handle_id = handle->id;
  record->target_id = target->target_id;
  record->target = target;
  record->image = core.image;
  record->serial = ++handle->readback_serial;
  record->byte_count = core.byte_count;
  record->index = index;
  record->width = core.width;
  record->height = core.height;
  record->row_pitch = core.row_pitch;
  record->state = core.state;
  entry->record = record;
  entry->copy = *record;
  entry->core = core;
  handle->readback_count++;
}

void render_handle_readback_read(HandleResult* result, RenderCoreHandle* handle, ReadbackRecord* record,
                                 uint32_t kind, const void* source, void* destination, uint64_t bytes,
                                 uint64_t* out_bytes) {
  if (out_bytes) *out_bytes = 0;
  if (!enter(result, handle)) return;
  if (!record || !out_bytes || (!destination && bytes)) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  ReadbackEntry* entry = readback_entry(handle, record);
  if (!entry) return (void)fail(result, HANDLE_NOT_FOUND);
  if (!need_usable(result, handle)) return;
  if ((kind != 1 && kind != 2) || (kind == 2) != (record->index == 3)) return (void)fail(result, HANDLE_UNSUPPORTED);
  fold(result, handle, core_ops()->readback_read(handle->core, &entry->core, kind, source, destination, bytes,
                                                 out_bytes));
}

void render_handle_readback_end(HandleResult* result, RenderCoreHandle* handle, ReadbackRecord* record) {
  if (!enter(result, handle)) return;
  if (!record) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  ReadbackEntry* entry = readback_entry(handle, record);
  if (!entry) return (void)fail(result, HANDLE_NOT_FOUND);
  int rc = core_ops()->readback_end(handle->core, &entry->core);
  fold(result, handle, rc);
  if (result->code != HANDLE_OK) return;
  memset(record, 0, sizeof *record);
  memset(entry, 0, sizeof *entry);
  handle->readback_count--;
  result->released = 1;
}

void render_handle_target_destroy(HandleResult* result, RenderCoreHandle* handle, RenderTarget** slot) {
  if (!enter(result, handle)) return;
  if (!slot || !*slot || !target_listed(handle, *slot) || (*slot)->slot != slot) {
    return (void)fail(result, HANDLE_NOT_FOUND);
  }
  RenderTarget* t = *slot;
  for (uint32_t i = 0; i < RENDER_TARGET_READBACKS; i++) {
    if (t->readbacks[i].record) return (void)fail(result, HANDLE_BUSY);
  }
  TargetReport report;
  render_handle_target_report(result, handle, t, &report);
  if (result->code == HANDLE_OK && report.info.busy) return (void)fail(result, HANDLE_BUSY);
  int rc = core_ops()->target_settle(handle->core, t->core_target);
  if (rc == 0) rc = core_ops()->target_destroy(handle->core, t->core_target);
  fold(result, handle, rc);
  if (result->code != HANDLE_OK) return;
  for (RenderTarget** at = &handle->targets; *at; at = &(*at)->next) {
    if (*at == t) {
      *at = t->next;
      break;
    }
  }
  handle->target_count--;
  handle->colour_reserved -= t->sizes.reserved_colour;
  handle->depth_reserved -= t->sizes.depth_bytes;
  *slot = nullptr;
  free(t);
  result->released = 1;
}

void render_handle_close(HandleResult* result, RenderCoreHandle** slot) {
  clear(result);
  if (!host_thread_is_current()) return (void)fail(result, HANDLE_WRONG_THREAD);
  if (!slot || !*slot) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  RenderCoreHandle* h = *slot;
  if (!enter(result, h)) return;
  if (h->slot != slot) return (void)fail(result, HANDLE_NOT_FOUND);
  if (h->target_count || h->readback_count || h->reference_count) return (void)fail(result, HANDLE_BUSY);
  h->usable = 0;
  h->open = 0;
  h->closing = 1;
  if (h->core) {
    int rc = core_ops()->destroy(h->core);
    if (rc != 0) {
      fold(result, h, rc);
      return;
    }
    h->core = nullptr;
  }
  unlink_handle(h);
  *slot = nullptr;
  free(h);
  result->released = 1;
}

void render_handle_configure(HandleResult* result, RenderCoreHandle* handle, const HandleConfigure* c) {
  if (!enter(result, handle)) return;
  if (!c || c->slot > 3) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  const RenderCoreBackend* ops = core_ops();
  int rc;
  switch (c->kind) {
    case 1:
      if (!need_usable(result, handle)) return;
      if (!c->pixels || c->byte_count != (uint64_t)c->width * c->height * 4) {
        return (void)fail(result, HANDLE_BAD_ARGUMENT);
      }
      rc = ops->image_slot_create(handle->core, c->slot, c->width, c->height, (const void*)(uintptr_t)c->pixels,
                                  c->byte_count);
      break;
    case 2:
      if (!need_usable(result, handle)) return;
      rc = ops->image_slot_publish(handle->core, c->slot);
      break;
    case 3: rc = ops->image_slot_drop(handle->core, c->slot); break;
    case 4: rc = ops->image_slot_release(handle->core, c->slot); break;
    default: return (void)fail(result, HANDLE_BAD_ARGUMENT);
  }
  fold(result, handle, rc);
}

void render_handle_stats(HandleResult* result, RenderCoreHandle* handle, uint32_t out[3]) {
  if (!enter(result, handle)) return;
  if (!out) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  fold(result, handle, core_ops()->stats(handle->core, out));
}

void render_handle_draw(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target, uint32_t buffer,
                        uint32_t index, const void* batch, uint32_t kind) {
  if (!enter_target(result, handle, target)) return;
  if (buffer > 1) return (void)fail(result, HANDLE_BAD_ARGUMENT);
  const RenderCoreBackend* ops = core_ops();
  int rc;
  if (kind == HANDLE_DRAW_BATCH || kind == HANDLE_DRAW_SUBMIT) {
    if (!need_usable(result, handle)) return;
    rc = kind == HANDLE_DRAW_BATCH ? ops->target_draw(handle->core, target->core_target, buffer, index, batch)
                                   : ops->target_submit(handle->core, target->core_target);
  } else if (kind == HANDLE_DRAW_SETTLE) {
    rc = ops->target_settle(handle->core, target->core_target);
  } else {
    rc = ops->target_flush(handle->core, target->core_target);
  }
  fold(result, handle, rc);
}

void render_handle_upload_buffer(HandleResult* result, RenderCoreHandle* handle, RenderTarget* target,
                                 uint32_t buffer, void* first, void* second, uint64_t bytes) {
  if (!enter_target(result, handle, target) || !need_usable(result, handle)) return;
  if (buffer > 1 || !first || !second || bytes != target->sizes.image_bytes) {
    return (void)fail(result, HANDLE_BAD_ARGUMENT);
  }
  int rc = core_ops()->buffer_capture(handle->core, target->core_target, buffer);
  if (rc == 0) rc = core_ops()->buffer_copy(handle->core, target->core_target, buffer, first, second, bytes);
  fold(result, handle, rc);
}

int render_handle_execute(RenderCoreHandle* handle, RenderTarget* target, RenderCommand* command) {
  const int not_ready = 12;
  if (!command) return 1;
  if (!host_thread_is_current()) return 11;
  if (!handle || !listed(handle)) return not_ready;
  if (handle->thread != platform_thread_identity()) return 11;
  static const uint32_t k_release_kinds[] = {1, 3, 5, 9, 10, 12, 13, 18, 20, 22, 23, 26, 27};
  bool release_kind = false;
  for (uint32_t k : k_release_kinds) release_kind = release_kind || command->kind == k;
  bool names_object = (command->kind == 2 && command->texture_slot && *command->texture_slot) ||
                      (command->kind == 7 && command->view_slot && *command->view_slot);
  bool needs_usable = command->kind > 27 || (!release_kind && !names_object);
  if (needs_usable && !handle_usable(handle)) return not_ready;
  if (target && !target_listed(handle, target)) return not_ready;
  if (command->kind == 6 && !target) return not_ready;
  return core_ops()->execute(handle->core, target ? target->core_target : nullptr, command);
}
