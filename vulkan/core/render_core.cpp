/*
 * Creates and destroys the process's one render core, turns device-layer codes into render codes
 * with a failure report, and manages the slot textures. Public calls on a live core first take its
 * hold, on the owner thread, and give it back on each return except a completed destroy. Work that
 * needs an idle device then passes an admission check, which refuses while a target operation,
 * device command or target batch is open. A slot texture is uploaded into a staged place and then
 * promoted into the current place by moving its pointer. Failures overwrite the core's report,
 * which stays readable until the next one replaces it.
 */
#include "vulkan/core/render_core.h"

#include <fenv.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/float/x87_env.h"
#include "host/platform/thread.h"
#include "host/runtime/host_thread.h"
#include "vulkan/core/render_target.h"
#include "vulkan/draw/runtime_draw.h"

namespace {

// Set from a successful create until destroy has freed the core; a create that fails before the
// core reaches the caller's slot puts it back to 0.
std::atomic<uint8_t> g_one_live{0};
// Starts at 1 so that 0 can mean that no generation was left.
std::atomic<uint64_t> g_generation{1};

// Spans are half-open, so neighbours do not overlap: 16 bytes at 100 and a span starting at 116
// give 116 < 116, which is false. A null or empty span overlaps nothing, which lets callers pass
// unset buffers.
bool spans_overlap(uintptr_t a, uint64_t a_len, const void* b, uint64_t b_len) {
  if (!b || !b_len || !a_len) return false;
  const uintptr_t bb = (uintptr_t)b;
  return a < bb + b_len && bb < a + a_len;
}

// The precision limits how much of the source is read to size - 1 characters, leaving room for the
// terminator; null becomes an empty string.
void copy_name(char* out, size_t size, const char* in) {
  snprintf(out, size, "%.*s", (int)(size - 1), in ? in : "");
}

void info_fill(RenderCore* core) {
  RenderDeviceInfo* info = &core->info;
  const VulkanDevice* d = core->device;
  memset(info, 0, sizeof *info);
  info->mode = core->config.mode;
  info->api_version = d->properties.apiVersion;
  info->driver_version = d->properties.driverVersion;
  info->vendor_id = d->properties.vendorID;
  info->device_id = d->properties.deviceID;
  info->device_type = (uint32_t)d->properties.deviceType;
  info->driver_id = (uint32_t)d->driver_properties.driverID;
  info->queue_family = d->queue_family;
  info->sub_pixel_bits = d->properties.limits.subPixelPrecisionBits;
  info->sub_texel_bits = d->properties.limits.subTexelPrecisionBits;
  copy_name(info->device_name, sizeof info->device_name, d->properties.deviceName);
  copy_name(info->driver_name, sizeof info->driver_name, d->driver_properties.driverName);
  copy_name(info->driver_info, sizeof info->driver_info, d->driver_properties.driverInfo);
}

// The stored result counts only while the device marks it valid; otherwise 0 is reported with the
// flag clear.
void report_last_native(RenderCore* core) {
  const VulkanDevice* d = core->device;
  core->report.last_native_flag = d->fence_result_valid;
  core->report.last_native_result = d->fence_result_valid ? d->last_fence_result : 0;
}

// Codes 1 to 4 are shared by both layers and pass through; a device code not listed becomes the
// general RENDER_DEVICE.
int map_device_code(int code) {
  switch (code) {
    case 1: case 2: case 3: case 4: return code;
    case ZARN_VK_CPU_DEVICE: return RENDER_DEVICE_CPU;
    case ZARN_VK_NO_DEVICE: return RENDER_DEVICE_NONE;
    case ZARN_VK_OLD_LOADER: return RENDER_DEVICE_LOADER;
    case ZARN_VK_MISSING: return RENDER_UNSUPPORTED;
    case ZARN_VK_WRONG_STATE: return RENDER_BUSY;
    case ZARN_VK_WRONG_THREAD: return RENDER_WRONG_THREAD;
    case ZARN_VK_NOT_READY: return RENDER_NOT_READY;
    case ZARN_VK_TIMEOUT: return RENDER_TIMEOUT;
    case ZARN_VK_LOST: return RENDER_LOST;
    case ZARN_VK_READBACK: return RENDER_DEVICE_READBACK;
    default: return RENDER_DEVICE;
  }
}

// True while anything of the command path is unfinished, a running antialiasing state or retained
// textures included. render_core_enter turns this into RENDER_BUSY.
bool core_command_path_open(const RenderCore* core) {
  return core->aa.state || core->open_transfer || core->runtime_pass || core->open_clear || core->pending_upload ||
         core->batch || core->batch_color_texture || core->batch_depth_texture || core->retained_count;
}

// Takes a place in the whole array, current or staged; an empty place is success. The transfer is
// closed before the image it fills. If either close fails, the texture stays in its place, so it
// is still owned and the call can be repeated.
int slot_free(RenderCore* core, uint32_t place) {
  SlotTexture* t = core->slots[place];
  if (!t) return RENDER_OK;
  int rc = render_core_fail_from_device(core, transfer_close(core->device, &t->transfer), RENDER_STAGE_CLOSE);
  if (rc) return rc;
  rc = render_core_fail_from_device(core, image_close(core->device, &t->image), RENDER_STAGE_CLOSE);
  if (rc) return rc;
  free(t);
  core->slots[place] = nullptr;
  return RENDER_OK;
}

// Gives the hold back and passes the code through, so that a return after a successful enter is
// one statement.
int leave(RenderCore* core, int code) {
  render_core_leave(core);
  return code;
}

}  // namespace

// Hands out each value once: with the counter at 7 it stores 8 and returns 7. A failed exchange
// reloads v, and the loop tries again. The counter stops at UINT64_MAX instead of wrapping, so
// exhaustion returns 0 and a value is never reused.
uint64_t render_generation_take(void) {
  uint64_t v = g_generation.load(std::memory_order_relaxed);
  while (v != UINT64_MAX) {
    if (g_generation.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) return v;
  }
  return 0;
}

void render_core_report_clear(RenderCore* core) {
  memset(&core->report, 0, sizeof core->report);
  core->report.info = core->info;
  report_last_native(core);
}

// Clears the device's copy as well as the report's; otherwise the next report_last_native would
// bring the old fence result back.
void render_core_native_clear(RenderCore* core) {
  core->report.last_native_result = 0;
  core->report.last_native_flag = 0;
  core->device->last_fence_result = 0;
  core->device->fence_result_valid = 0;
}

// Success refreshes only the last native result and leaves the rest of the report, so the code and
// label of an earlier failure survive later successes. A failure rewrites the whole report from
// the device's failure record.
int render_core_fail_from_device(RenderCore* core, int device_code, uint32_t stage) {
  if (device_code == 0) {
    report_last_native(core);
    return RENDER_OK;
  }
  const int code = map_device_code(device_code);
  const VulkanFailure* f = &core->device->failure;
  uint32_t cause = stage;
  // The failed Vulkan call decides the cause over the caller's stage: a close that fails with
  // WaitForFences in its label is reported as RENDER_STAGE_COMPLETE, not RENDER_STAGE_CLOSE.
  if (strstr(f->label, "WaitForFences")) {
    cause = RENDER_STAGE_COMPLETE;
  } else if (strstr(f->label, "QueueSubmit")) {
    cause = RENDER_STAGE_SUBMIT;
  }
  RenderFailureReport* r = &core->report;
  memset(r, 0, sizeof *r);
  r->code = code;
  r->cause = cause;
  r->info = core->info;
  report_last_native(core);
  r->native_result = f->native_result;
  r->native_flag = f->native_flag;
  snprintf(r->label, sizeof r->label, "%s", f->label);
  snprintf(r->detail, sizeof r->detail, "%.191s", f->message);
  return code;
}

// Reports a refusal made by the core itself, so native_result and native_flag stay 0 while the
// last fence result is still carried over. Null texts become empty.
int render_core_refuse(RenderCore* core, int code, uint32_t cause, const char* label, const char* detail) {
  RenderFailureReport* r = &core->report;
  memset(r, 0, sizeof *r);
  r->code = code;
  r->cause = cause;
  r->info = core->info;
  report_last_native(core);
  snprintf(r->label, sizeof r->label, "%s", label ? label : "");
  snprintf(r->detail, sizeof r->detail, "%.191s", detail ? detail : "");
  return code;
}

// On RENDER_OK the caller holds the core and must leave it; on any other code nothing is held. The
// thread is checked before the hold is tried. A refusal here does not touch the report, so the
// previous failure can still be read.
int render_core_enter(RenderCore* core) {
  if (!core) return RENDER_BAD_ARGUMENT;
  if (core->owner_thread != platform_thread_identity()) return RENDER_WRONG_THREAD;
  if (!render_core_hold(core)) return RENDER_BUSY;
  if (core_command_path_open(core)) return leave(core, RENDER_BUSY);
  return RENDER_OK;
}

// Needs the hold and does not release it, so the caller leaves the core on refusal too. A lost
// device is tested first and wins over the busy codes.
int render_core_admit(RenderCore* core) {
  VulkanDevice* d = core->device;
  if (d->lost) return render_core_fail_from_device(core, ZARN_VK_LOST, RENDER_STAGE_CREATE);
  if (core->pending_target || d->command_state != ZARN_VK_COMMAND_IDLE) {
    char detail[192];
    snprintf(detail, sizeof detail,
             "Required no pending resource/command; resource_operation=%u command_state=%u submitted=%llu "
             "completed=%llu",
             core->pending_target ? core->pending_target->pending_kind : 0u, d->command_state,
             (unsigned long long)d->submitted_count, (unsigned long long)d->completed_count);
    return render_core_refuse(core, RENDER_BUSY, RENDER_STAGE_ADMIT, "render-core-admit", detail);
  }
  if (core->batch_target) {
    return render_core_refuse(core, RENDER_BATCH_OPEN, RENDER_STAGE_ADMIT, "render-core-admit",
                              "Required no batched draw open on a target");
  }
  if (core->ready) {
    // Drops the old failure record, whose label could otherwise steer the cause of a later
    // failure.
    memset(&d->failure, 0, sizeof d->failure);
    return RENDER_OK;
  }
  return render_core_refuse(core, RENDER_NOT_READY, RENDER_STAGE_CREATE, "render-core-admit",
                            "Required a ready render core");
}

// Tells whether the caller's output memory stays clear of the core, its slot, and the targets with
// their buffers and lease keys. Null is refused, so callers that do not test for it themselves
// answer RENDER_OVERLAP.
bool render_core_span_is_free(const RenderCore* core, const void* pointer, uint64_t length) {
  if (!pointer) return false;
  const uintptr_t p = (uintptr_t)pointer;
  // A span running past the end of the address space is refused first, so the end address computed
  // in spans_overlap cannot wrap.
  if (length > UINTPTR_MAX - p) return false;
  if (!core) return true;
  if (spans_overlap(p, length, core, sizeof *core)) return false;
  if (spans_overlap(p, length, core->slot, sizeof(void*))) return false;
  for (const RenderTarget* t = core->targets; t; t = t->next) {
    if (spans_overlap(p, length, t, sizeof *t)) return false;
    if (spans_overlap(p, length, t->owner_slot, sizeof(void*))) return false;
    // The cast makes the product 64-bit; each buffer is taken as four bytes per pixel, and buffers
    // not allocated are null and skipped.
    const uint64_t bytes = (uint64_t)t->width * t->height * 4;
    const uint8_t* buffers[6] = {t->readback_color, t->readback_depth, t->pending_color,
                                 t->pending_depth,  t->spare_color,    t->spare_depth};
    for (const uint8_t* b : buffers) {
      if (spans_overlap(p, length, b, bytes)) return false;
    }
    for (const TargetLeaseSlot& l : t->leases) {
      if (spans_overlap(p, length, l.key, sizeof(TargetLease))) return false;
    }
  }
  return true;
}

// Refuses unless floating point rounds to nearest; the detail text gives the mode found.
int render_core_rounding_check(RenderCore* core, uint32_t stage) {
  int actual = 0;
  switch (fegetround()) {
    case FE_TONEAREST: actual = 0; break;
    case FE_DOWNWARD: actual = 1; break;
    case FE_UPWARD: actual = 2; break;
    default: actual = 3; break;
  }
  // The SSE unit has its own rounding field in MXCSR bits 13 and 14, numbered like the switch
  // above. 0x1F80 gives 0, nearest; 0x3F80 gives 1, downward.
  if (actual == 0) actual = (int)((x87_read_mxcsr() >> 13) & 3u);
  if (actual == 0) return RENDER_OK;
  char detail[96];
  snprintf(detail, sizeof detail, "predicate=FE_TONEAREST actual_round=%d required_round=%d", actual, 0);
  return render_core_refuse(core, RENDER_ROUNDING, stage, "logical-depth-rounding", detail);
}

// Refusals before the core is built leave report_out untouched. Once the core is in the slot, a
// device failure returns its code but leaves a core that is not ready there, and the caller must
// destroy it before another can be created.
int render_core_create(RenderCore** slot, VulkanDevice* device, const RenderCoreConfig* config,
                       RenderFailureReport* report_out) {
  if (!slot || !config || !device || *slot) return RENDER_BAD_ARGUMENT;
  if (!host_thread_is_current()) return RENDER_WRONG_THREAD;
  if (config->version != RENDER_CORE_CONFIG_VERSION || config->reserved != 0 || config->mode > 1) {
    return RENDER_BAD_PROFILE;
  }
  // The budget must hold at least one four-byte image of the configured size: 640 x 480 needs
  // 1,228,800 bytes.
  if (config->width < 1 || config->width > RENDER_CORE_MAX_SIZE || config->height < 1 ||
      config->height > RENDER_CORE_MAX_SIZE || config->budget < 1 || config->budget > RENDER_CORE_MAX_BUDGET ||
      config->budget < (uint64_t)config->width * config->height * 4) {
    return RENDER_RANGE;
  }
  if (report_out && (spans_overlap((uintptr_t)report_out, sizeof *report_out, slot, sizeof *slot) ||
                     spans_overlap((uintptr_t)report_out, sizeof *report_out, config, sizeof *config))) {
    return RENDER_OVERLAP;
  }
  // The exchange tests and claims in one step. Returns from here until the slot is filled must
  // reset the flag, or no core could be created again.
  if (g_one_live.exchange(1)) return RENDER_BUSY;
  RenderCore* core = (RenderCore*)calloc(1, sizeof *core);
  if (!core) {
    g_one_live.store(0);
    return RENDER_NO_MEMORY;
  }
  core->generation = render_generation_take();
  if (!core->generation) {
    free(core);
    g_one_live.store(0);
    return RENDER_RANGE;
  }
  core->slot = slot;
  core->device = device;
  core->owner_thread = platform_thread_identity();
  core->config = *config;
  // Set ahead of info_fill so that a report of a failed device open already carries the mode.
  core->info.mode = config->mode;
  *slot = core;
  const int opened = zarn_vk_child_open(device);
  // Remembers that the device counted this core, so destroy closes only a child that was opened.
  if (opened == 0) core->child_counted = 1;
  const int rc = render_core_fail_from_device(core, opened, RENDER_STAGE_CREATE);
  if (rc == 0) {
    info_fill(core);
    core->ready = 1;
    // Comes after info_fill because the report takes its own copy of the info.
    render_core_report_clear(core);
  }
  if (report_out) *report_out = core->report;
  return rc;
}

// Refuses while targets, a capture, slot textures or open commands remain; the caller releases
// those first. A failure after retiring is set leaves the core in its slot with the flag still
// set, and staging and promoting are refused from then on.
int render_core_destroy(RenderCore** slot) {
  if (!slot || !*slot) return RENDER_BAD_ARGUMENT;
  RenderCore* core = *slot;
  if (core->owner_thread != platform_thread_identity()) return RENDER_WRONG_THREAD;
  if (!render_core_hold(core)) return RENDER_BUSY;
  // The antialiasing state is left out of this list because it is aborted below instead of
  // blocking the destroy.
  if (core->open_transfer || core->runtime_pass || core->open_clear || core->pending_upload || core->batch ||
      core->batch_color_texture || core->batch_depth_texture || core->retained_count) {
    return leave(core, RENDER_BUSY);
  }
  if (core->batch_target) return leave(core, RENDER_BATCH_OPEN);
  render_core_native_clear(core);
  // Only the variable given to create may destroy the core; a copy of the pointer held elsewhere
  // gets RENDER_UNKNOWN.
  if (core->slot != slot) return leave(core, RENDER_UNKNOWN);
  bool slots_held = false;
  for (SlotTexture* t : core->slots) slots_held = slots_held || t;
  if (core->target_count || core->pending_target || core->capture || slots_held) return leave(core, RENDER_BUSY);
  core->retiring = 1;
  int rc = render_core_fail_from_device(core, render_core_aa_abort(core), RENDER_STAGE_CLOSE);
  if (rc) return leave(core, rc);
  // Skipped when the device open failed in create. The runtime draw is closed while the core still
  // counts as a child of the device.
  if (core->child_counted) {
    rc = render_core_fail_from_device(core, runtime_draw_close(core->device, &core->runtime_draw),
                                      RENDER_STAGE_CLOSE);
    if (rc) return leave(core, rc);
    rc = render_core_fail_from_device(core, zarn_vk_child_close(core->device), RENDER_STAGE_CLOSE);
    if (rc) return leave(core, rc);
    core->child_counted = 0;
  }
  // The hold is not given back on this path, since leaving would touch freed memory. The live flag
  // falls last, after the slot is empty.
  free(core);
  *slot = nullptr;
  g_one_live.store(0);
  return RENDER_OK;
}

int render_core_info_copy(RenderCore* core, RenderDeviceInfo* out) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  if (!render_core_span_is_free(core, out, sizeof *out)) return leave(core, RENDER_OVERLAP);
  *out = core->info;
  return leave(core, RENDER_OK);
}

// Neither the enter nor the overlap refusal writes a report, so the copy shows the state left by
// the last reporting call.
int render_core_failure_copy(RenderCore* core, RenderFailureReport* out) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  if (!render_core_span_is_free(core, out, sizeof *out)) return leave(core, RENDER_OVERLAP);
  *out = core->report;
  return leave(core, RENDER_OK);
}

// Does not ask for admission, so it also answers on a lost device or with a command pending.
int render_core_status(RenderCore* core, RenderCoreStatus* out) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  if (!out) return leave(core, RENDER_BAD_ARGUMENT);
  if (!render_core_span_is_free(core, out, sizeof *out)) return leave(core, RENDER_OVERLAP);
  memset(out, 0, sizeof *out);
  out->command_state = core->device->command_state;
  out->device_lost = core->device->lost;
  for (uint32_t i = 0; i < RENDER_CORE_SLOTS; i++) {
    // The first RENDER_CORE_SLOTS places hold the current textures and the next as many the staged
    // ones, so slot i pairs places i and RENDER_CORE_SLOTS + i. A staged texture that never became
    // ready also counts as busy.
    const SlotTexture* staged = core->slots[RENDER_CORE_SLOTS + i];
    const SlotTexture* current = core->slots[i];
    if ((staged && (!staged->ready || staged->transfer.active)) || (current && current->transfer.active)) {
      out->slots_busy = 1;
    }
  }
  return leave(core, RENDER_OK);
}

// Pixels are tightly packed at four bytes each and the size must match exactly: 4 x 2 needs 32
// bytes. An occupied staged place is not overwritten; it must be promoted or dropped first.
int render_core_slot_stage(RenderCore* core, uint32_t index, uint32_t width, uint32_t height, const void* pixels,
                           uint64_t bytes) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  if (index >= RENDER_CORE_SLOTS || !width || !height || !pixels || bytes != (uint64_t)width * height * 4) {
    return leave(core, RENDER_BAD_ARGUMENT);
  }
  if (core->retiring || core->slots[RENDER_CORE_SLOTS + index]) return leave(core, RENDER_BUSY);
  rc = render_core_admit(core);
  if (rc) return leave(core, rc);
  SlotTexture* t = (SlotTexture*)calloc(1, sizeof *t);
  if (!t) {
    return leave(core, render_core_refuse(core, RENDER_NO_MEMORY, RENDER_STAGE_IMAGE, "slot-texture",
                                          "slot texture allocation"));
  }
  // Stored before anything is opened, so that after a failed step the partly built texture is
  // still owned and render_core_slot_drop_staged can close it.
  core->slots[RENDER_CORE_SLOTS + index] = t;
  t->width = width;
  t->height = height;
  rc = render_core_fail_from_device(
      core,
      image_open(core->device, &t->image, width, height, 1, RENDER_COLOR_FORMAT,
                 VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                 VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 1),
      RENDER_STAGE_IMAGE);
  if (rc) return leave(core, rc);
  const RgbaLevel level = {pixels, width, height, bytes, (uint64_t)width * 4};
  rc = render_core_fail_from_device(core, upload_rgba_all(core->device, &t->transfer, &t->image, 1, &level),
                                    RENDER_STAGE_IMAGE);
  if (rc) return leave(core, rc);
  rc = render_core_fail_from_device(core, transfer_close(core->device, &t->transfer), RENDER_STAGE_CLOSE);
  if (rc) return leave(core, rc);
  // Set only after the upload is done and its transfer closed; promotion refuses a texture without
  // it.
  t->ready = 1;
  return leave(core, RENDER_OK);
}

// Replaces the current texture without copying pixels. If the old one cannot be freed, the staged
// one stays where it is and promotion can be tried again.
int render_core_slot_promote(RenderCore* core, uint32_t index) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  if (index >= RENDER_CORE_SLOTS) return leave(core, RENDER_BAD_ARGUMENT);
  SlotTexture* staged = core->slots[RENDER_CORE_SLOTS + index];
  if (core->retiring || !staged || !staged->ready) return leave(core, RENDER_BUSY);
  rc = render_core_admit(core);
  if (rc) return leave(core, rc);
  rc = slot_free(core, index);
  if (rc) return leave(core, rc);
  core->slots[index] = staged;
  core->slots[RENDER_CORE_SLOTS + index] = nullptr;
  return leave(core, RENDER_OK);
}

// Skips admission, so a staged texture can be dropped from a retiring core or one whose device is
// lost; the batch test that admission would make is therefore done here. An empty place succeeds.
int render_core_slot_drop_staged(RenderCore* core, uint32_t index) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  if (core->batch_target) return leave(core, RENDER_BATCH_OPEN);
  if (index >= RENDER_CORE_SLOTS) return leave(core, RENDER_BAD_ARGUMENT);
  return leave(core, slot_free(core, RENDER_CORE_SLOTS + index));
}

int render_core_slot_drop_current(RenderCore* core, uint32_t index) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  if (core->batch_target) return leave(core, RENDER_BATCH_OPEN);
  if (index >= RENDER_CORE_SLOTS) return leave(core, RENDER_BAD_ARGUMENT);
  // A current texture is kept while the pending target operation includes a runtime pass or a
  // runtime batch.
  const RenderTarget* p = core->pending_target;
  if (p && (p->runtime_pass || p->runtime_batch)) return leave(core, RENDER_BUSY);
  return leave(core, slot_free(core, index));
}
