/*
 * Keeps the pointer to the swapchain operation table in force and supplies a fallback table of
 * stubs. While nothing is installed, swapchain_services hands out the fallback, so callers get a
 * usable table and never null. The stubs for status queries clear their non-null outputs, so a
 * caller that reads them regardless of the result sees zeros.
 */
#include "enginehost/present/swapchain_services.h"

#include <string.h>

namespace {

int open(SwapchainPresenter**, RenderDevice**, WindowHandle*, uint32_t, uint32_t, uint32_t) {
  return SWAPCHAIN_NOT_BUILT;
}
int close(SwapchainPresenter**) { return SWAPCHAIN_NOT_BUILT; }
// Serves as both prepare_frame and present_frame; the report is left as the caller passed it.
int frame(SwapchainPresenter*, const RenderedFrame*, ImageRect, uint32_t, const uint8_t*, uint32_t, PresentReport*) {
  return SWAPCHAIN_NOT_BUILT;
}
int upload(SwapchainPresenter*, const void*, uint32_t, uint32_t, uint64_t, void*, PresentReport*) {
  return SWAPCHAIN_NOT_BUILT;
}
int represent(SwapchainPresenter*, ImageRect, uint32_t, const uint8_t*, uint32_t, PresentReport*) {
  return SWAPCHAIN_NOT_BUILT;
}
int settle(SwapchainPresenter*, uint32_t* ready) {
  if (ready) *ready = 0;
  return SWAPCHAIN_NOT_BUILT;
}
int cleanup(SwapchainPresenter*) { return SWAPCHAIN_NOT_BUILT; }
int present_modes(SwapchainPresenter*, uint32_t* mask) {
  if (mask) *mask = 0;
  return SWAPCHAIN_NOT_BUILT;
}
void failure(const SwapchainPresenter*, PresentFailureRecord* out) {
  if (out) memset(out, 0, sizeof *out);
}
void detail(const SwapchainPresenter*, PresentFailureRecord* out, uint32_t* valid) {
  if (out) memset(out, 0, sizeof *out);
  if (valid) *valid = 0;
}
void device_loss(const SwapchainPresenter*, DeviceLossRecord* out) {
  if (out) memset(out, 0, sizeof *out);
}
PacketSet* retained(SwapchainPresenter*) { return nullptr; }
// Only exchanges two records, so it works without a renderer; a null set gives 1 and changes
// nothing.
int packet_set_swap(PacketSet* a, PacketSet* b) {
  if (!a || !b) return 1;
  PacketSet t = *a;
  *a = *b;
  *b = t;
  return 0;
}
// An empty set counts as released. A null set, or one with a count or a handle, gets 129.
int packet_set_release(PacketSet* set) { return set && set->count == 0 && set->handle == 0 ? 0 : (int)SWAPCHAIN_NOT_BUILT; }
void device_failure(const RenderDevice*, PresentFailureRecord* out) {
  if (out) memset(out, 0, sizeof *out);
}
int device_close(RenderDevice* device) { return device ? (int)SWAPCHAIN_NOT_BUILT : 0; }
int instance_close(RenderDevice** device) { return device && *device ? (int)SWAPCHAIN_NOT_BUILT : 0; }

int device_caps(const RenderDevice*, RenderCaps* out) {
  if (out) memset(out, 0, sizeof *out);
  return SWAPCHAIN_NOT_BUILT;
}

// The entries are positional and must follow the member order of SwapchainServices.
const SwapchainServices kUnbuilt = {
    open,    close,         frame,   frame,       upload,       represent,      settle,
    cleanup, present_modes, failure, detail,      device_loss,  retained,       packet_set_swap,
    packet_set_release, device_failure, device_close, instance_close, device_caps,
};

const SwapchainServices* g_services = nullptr;  // host thread only

}  // namespace

const SwapchainServices* swapchain_services(void) { return g_services ? g_services : &kUnbuilt; }

const SwapchainServices* swapchain_services_install(const SwapchainServices* table) {
  // Read through the accessor, so the first install gives back &kUnbuilt instead of null.
  const SwapchainServices* before = swapchain_services();
  g_services = table;
  return before;
}
