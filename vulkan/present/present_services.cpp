/*
 * Implements the presenter's service table as thin adapters over the swapchain functions. A call
 * checks its arguments, clears its output record, runs the matching swapchain function with a
 * local PresentStatus, then copies that status into the caller's report and translates the return
 * code. Opening creates the shared RenderDevice on first use. It outlives the presenters opened on
 * it and is freed by the instance close. Failures are read back separately, from records kept in
 * the presenter or the device.
 */
#include "vulkan/present/present_services.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "vulkan/images/gpu_image.h"
#include "vulkan/present/swapchain.h"

// Allocated zeroed by open when the caller has none and freed in instance_close, so closing a
// presenter leaves the device ready for the next open.
struct RenderDevice {
  VulkanDevice vk;
};

namespace {

// A field of `size` bytes: the text cut to size - 1 bytes, zeros after it.
void copy_text(char* out, size_t size, const char* text) {
  memset(out, 0, size);
  if (text) memcpy(out, text, strnlen(text, size - 1));
}

// No failure, or one with code 0, leaves the record all zero. A real failure gets a nonzero kind:
// the phase passed in, or 8 when that phase is 0.
void record_from(const VulkanFailure* f, uint32_t kind, PresentFailureRecord* out) {
  memset(out, 0, sizeof *out);
  if (!f || f->code == 0) return;
  out->kind = kind ? kind : 8;
  out->code = (uint32_t)f->code;
  out->vk_result = f->native_result;
  out->vk_valid = f->native_flag;
  copy_text(out->operation, sizeof out->operation, f->label);
  copy_text(out->detail, sizeof out->detail, f->message);
}

// Runs after failed presents too, so failure_step and the flags show how far the attempt came
// before it stopped.
void report_from(const PresentStatus& st, uint32_t policy, PresentReport* out) {
  memset(out, 0, sizeof *out);
  out->failure_step = st.phase;
  out->value_a = st.present_accepted;
  // The present command was recorded and submitted.
  out->prepared = st.command_submitted;
  out->value_b = st.present_called;
  out->value_c = st.epoch;
  out->value_d = st.command_submitted;
  out->value_e = st.present_waited;
  out->serial = st.submission;
  out->value_f = policy;
  out->value_g = st.readback_done;
}

// Present styles by the presenter's scale mode: none and point sampling read the nearest
// texel (point opaque), filtered reads bilinear.
uint32_t style_of(uint32_t scale_mode) {
  return scale_mode == PRESENT_SCALE_FILTERED ? 2u : scale_mode == PRESENT_SCALE_POINT ? 1u : 0u;
}

int present_code(int rc) { return present_services_code(rc, 0); }

// On failure *device stays allocated, and *slot may hold a partly built presenter, because
// swapchain_presenter_create publishes it before building. The caller reads the failure from it
// and must still close it.
int open(SwapchainPresenter** slot, RenderDevice** device, WindowHandle* window, uint32_t width, uint32_t height,
         uint32_t present_mode) {
  if (!slot || !device || !window) return ZARN_VK_BAD_ARGUMENT;
  if (!*device) {
    RenderDevice* d = (RenderDevice*)calloc(1, sizeof(RenderDevice));
    if (!d) return ZARN_VK_HOST_MEMORY;
    *device = d;
  }
  // The window system's handle is the SDL window on every real window system.
  const int rc = swapchain_presenter_create(slot, &(*device)->vk, (SDL_Window*)window, width, height, present_mode);
  return present_services_code(rc, 1);
}

// An empty slot counts as closed, so closing twice returns 0. If the destroy fails the slot keeps
// its presenter and the close can be repeated.
int close(SwapchainPresenter** slot) {
  if (!slot || !*slot) return 0;
  return present_code(swapchain_presenter_destroy(slot));
}

// A frame's colour image, when the frame is one of this swapchain's device.
GpuImage* frame_image(SwapchainPresenter* sc, const RenderedFrame* frame) {
  // The device is compared as a plain number before the image address is followed, so a frame from
  // another device is refused without reading its image.
  if (!sc || !frame || frame->device != (uint64_t)(uintptr_t)sc->device || !frame->image) return nullptr;
  GpuImage* image = (GpuImage*)(uintptr_t)frame->image;
  // The self pointer must lead back to the same address, which rejects an image structure that was
  // moved or copied.
  return image->self == image && image->device == sc->device ? image : nullptr;
}

// The report is cleared before the argument checks, so a refused call leaves zeros and not the
// numbers of an earlier present.
int present_frame(SwapchainPresenter* sc, const RenderedFrame* frame, ImageRect rect, uint32_t scale_mode,
                  const uint8_t* table, uint32_t scale, PresentReport* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!sc || !out) return ZARN_VK_BAD_ARGUMENT;
  GpuImage* image = frame_image(sc, frame);
  if (!image) return ZARN_VK_BAD_ARGUMENT;
  const PresentRect r = {(int32_t)rect.x, (int32_t)rect.y, (int32_t)rect.width, (int32_t)rect.height};
  PresentStatus st = {};
  const int rc = swapchain_present_image(sc, image, &r, style_of(scale_mode), table, scale, &st);
  report_from(st, SWAPCHAIN_POLICY_IMAGE, out);
  return present_code(rc);
}

// Nothing is recorded ahead: the present records and presents in one call.
int prepare_frame(SwapchainPresenter* sc, const RenderedFrame* frame, ImageRect, uint32_t, const uint8_t*, uint32_t,
                  PresentReport* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!sc || !out) return ZARN_VK_BAD_ARGUMENT;
  // Applies the same frame test as present_frame; rectangle, scale and table go unchecked here.
  return frame_image(sc, frame) ? 0 : (int)ZARN_VK_BAD_ARGUMENT;
}

int present_upload(SwapchainPresenter* sc, const void* pixels, uint32_t width, uint32_t height, uint64_t bytes,
                   void* readback, PresentReport* out) {
  if (out) memset(out, 0, sizeof *out);
  // Pixels are not scaled on this path: their size must equal the presenter's own width and
  // height.
  if (!sc || !out || width != sc->width || height != sc->height) return ZARN_VK_BAD_ARGUMENT;
  PresentStatus st = {};
  // A readback buffer selects the checked present, and the report names the policy that was used.
  const int rc = readback ? swapchain_present_pixels_checked(sc, pixels, bytes, readback, &st)
                          : swapchain_present_pixels(sc, pixels, bytes, &st);
  report_from(st, readback ? SWAPCHAIN_POLICY_PIXELS_CHECKED : SWAPCHAIN_POLICY_PIXELS, out);
  return present_code(rc);
}

// Takes no frame; the image is left to swapchain_present_current. The report carries the same
// policy value as present_frame.
int represent(SwapchainPresenter* sc, ImageRect rect, uint32_t scale_mode, const uint8_t* table, uint32_t scale,
              PresentReport* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!sc || !out) return ZARN_VK_BAD_ARGUMENT;
  const PresentRect r = {(int32_t)rect.x, (int32_t)rect.y, (int32_t)rect.width, (int32_t)rect.height};
  PresentStatus st = {};
  const int rc = swapchain_present_current(sc, &r, style_of(scale_mode), table, scale, &st);
  report_from(st, SWAPCHAIN_POLICY_IMAGE, out);
  return present_code(rc);
}

// Ready only for normal use; a presenter that is merely disposable is not ready.
int settle(SwapchainPresenter* sc, uint32_t* ready) {
  if (ready) *ready = 0;
  if (!sc || !ready) return ZARN_VK_BAD_ARGUMENT;
  uint32_t out = 0;
  // A presenter that may only be destroyed also settles with code 0, so the caller has to test
  // *ready as well as the return value.
  const int rc = swapchain_settle(sc, &out);
  *ready = rc == 0 && out == SWAPCHAIN_READY ? 1u : 0u;
  return present_code(rc);
}

int cleanup(SwapchainPresenter* sc) { return present_code(swapchain_cleanup_preflight(sc)); }

int present_modes(SwapchainPresenter* sc, uint32_t* mask) {
  if (mask) *mask = 0;
  return present_code(swapchain_present_modes(sc, mask));
}

// Reports the earliest recorded failure, while detail reports the latest one. A null presenter
// yields a zeroed record.
void failure(const SwapchainPresenter* sc, PresentFailureRecord* out) {
  if (!out) return;
  record_from(sc ? swapchain_first_cause(sc) : nullptr, sc ? sc->phase : 0, out);
}

// Either output may be null. With no current failure the record is zeroed and *valid is 0.
void detail(const SwapchainPresenter* sc, PresentFailureRecord* out, uint32_t* valid) {
  const VulkanFailure* f = sc ? swapchain_current_failure(sc) : nullptr;
  if (out) record_from(f, sc ? sc->phase : 0, out);
  if (valid) *valid = f && f->code ? 1u : 0u;
}

void device_loss(const SwapchainPresenter* sc, DeviceLossRecord* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  if (!sc) return;
  const VulkanFailure* terminal = nullptr;
  const uint32_t kind = swapchain_terminal_result(sc, &terminal);
  if (kind == SWAPCHAIN_TERMINAL_NONE || !terminal) return;
  // 1 stands for a lost device and 2 for the other terminal kind; a record left at 0 means no
  // terminal result.
  out->kind = kind == SWAPCHAIN_TERMINAL_DEVICE_LOST ? 1u : 2u;
  out->code = (uint32_t)terminal->code;
  out->vk_result = terminal->native_result;
  out->vk_valid = terminal->native_flag;
  out->serial = sc->status.submission;
}

PacketSet* retained(SwapchainPresenter*) { return nullptr; }

// Swaps by value through a temporary, so passing the same set twice leaves it unchanged.
int packet_set_swap(PacketSet* a, PacketSet* b) {
  if (!a || !b) return ZARN_VK_BAD_ARGUMENT;
  const PacketSet t = *a;
  *a = *b;
  *b = t;
  return 0;
}

int packet_set_release(PacketSet* set) {
  if (!set) return ZARN_VK_BAD_ARGUMENT;
  // Releases nothing itself: an empty set succeeds, and a set with a count or a handle is refused
  // untouched.
  return set->count == 0 && set->handle == 0 ? 0 : (int)SWAPCHAIN_NOT_BUILT;
}

// A device has no presenter phase to report, so the kind is fixed at 8.
void device_failure(const RenderDevice* device, PresentFailureRecord* out) {
  if (!out) return;
  record_from(device ? &device->vk.failure : nullptr, 8, out);
}

int device_close(RenderDevice* device) { return device ? present_code(vk_device_close(&device->vk)) : 0; }

int instance_close(RenderDevice** device) {
  if (!device || !*device) return 0;
  const int rc = vk_instance_close(&(*device)->vk);
  // The memory is freed only after the instance closed. On failure *device stays valid, so its
  // failure can be read and the close repeated.
  if (rc) return present_code(rc);
  free(*device);
  *device = nullptr;
  return 0;
}

// Returns the largest power of two from 2 to 16 that does not exceed max, or 0 when max is below
// 2. For 12.0 the steps 2, 4 and 8 fit and 16 does not, giving 8.
uint32_t anisotropy_step(float max) {
  uint32_t step = 0;
  for (uint32_t a = 2; a <= 16; a *= 2) {
    if ((float)a <= max) step = a;
  }
  return step;
}

int device_caps(const RenderDevice* device, RenderCaps* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!device || !out || !device->vk.device) return ZARN_VK_BAD_ARGUMENT;
  VulkanDevice* d = (VulkanDevice*)&device->vk;
  const VkPhysicalDeviceLimits& l = d->properties.limits;
  // A render target is both an image and a framebuffer attachment, so the smaller of the two
  // limits counts, capped again by SWAPCHAIN_MAX_SIDE.
  uint32_t w = l.maxImageDimension2D < l.maxFramebufferWidth ? l.maxImageDimension2D : l.maxFramebufferWidth;
  uint32_t h = l.maxImageDimension2D < l.maxFramebufferHeight ? l.maxImageDimension2D : l.maxFramebufferHeight;
  out->max_render_width = w < SWAPCHAIN_MAX_SIDE ? w : SWAPCHAIN_MAX_SIDE;
  out->max_render_height = h < SWAPCHAIN_MAX_SIDE ? h : SWAPCHAIN_MAX_SIDE;
  uint32_t modes = 0;
  int rc = vk_aa_modes(d, &modes);
  // On this failure the sizes are already filled in and the later fields are still 0.
  if (rc) return present_code(rc);
  out->antialiasing_mask = modes;
  out->max_anisotropy = d->enabled_features.samplerAnisotropy ? anisotropy_step(l.maxSamplerAnisotropy) : 0;
  const float bias = l.maxSamplerLodBias < 2.0f ? l.maxSamplerLodBias : 2.0f;
  // Counted in quarter steps and rounded down: a limit of 1.6 gives 6, and limits of 2.0 or more
  // give 8.
  out->max_mip_bias = bias > 0.0f ? (uint32_t)(bias * 4.0f) : 0;
  return 0;
}

// Filled by position, so the entries must follow the order of the members in SwapchainServices.
const SwapchainServices kServices = {
    open,    close,         prepare_frame, present_frame, present_upload, represent,      settle,
    cleanup, present_modes, failure,       detail,        device_loss,    retained,       packet_set_swap,
    packet_set_release,     device_failure, device_close, instance_close, device_caps,
};

}  // namespace

// Codes without a case, 0 among them, pass through unchanged.
int present_services_code(int swapchain_code, int opening) {
  switch (swapchain_code) {
    case ZARN_VK_NOT_READY: return opening ? (int)SWAPCHAIN_REOPEN_BUSY : (int)SWAPCHAIN_BUSY_PRESENT;
    case ZARN_VK_READBACK: return ZARN_EIO;
    default: return swapchain_code;
  }
}

VulkanDevice* present_services_device(RenderDevice* device) { return device ? &device->vk : nullptr; }

// The table has static storage: the pointer stays valid for the whole run and is not freed.
const SwapchainServices* vulkan_present_services(void) { return &kServices; }
