/*
 * Builds, settles and tears down the presenter that owns a window's surface and swapchain, and
 * keeps its failure records. Creation publishes the presenter in the caller's slot and then builds
 * in dependency order; if a step fails, the part-built presenter stays there until it is
 * destroyed. Between presents, the cleanup preflight waits for pending work, hands back an
 * unpresented image and resets the attempt. Failures go to three records: the first cause, the
 * current failure and a terminal loss. A terminal loss or a quarantine ends normal use, and
 * settling then decides whether the presenter may still be destroyed.
 */
#include "vulkan/present/swapchain.h"

#include <SDL.h>
#include <SDL_vulkan.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/platform/thread.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/device/vk_timing.h"
#include "vulkan/present/swapchain_internal.h"

namespace {

const char kTerminalMessage[] =
    "Actual terminal native result; distinct from first cause and current disposal wait; no normal reuse";
const char kCurrentNative[] = "Actual current native refusal; same-attempt first cause retained separately";
// Takes one string, the reason this particular call refused or failed.
const char kDisposalFormat[] =
    "%s; original native cause remains separate; all applicable use proofs required before disposal";

uint32_t sdl_flags(SDL_Window* window) { return SDL_GetWindowFlags(window); }
const SwapchainWindowCalls kSdlCalls = {sdl_flags};
// One table for the whole process, shared by all presenters until the next install.
const SwapchainWindowCalls* g_calls = &kSdlCalls;

void copy_text(char* out, size_t size, const char* text) {
  snprintf(out, size, "%s", text ? text : "");
}

// Clears the whole record first, so a caller with a native result must store it after this call.
void fill(VulkanFailure* f, int code, const char* label, const char* message) {
  memset(f, 0, sizeof *f);
  f->code = (uint32_t)code;
  copy_text(f->label, sizeof f->label, label);
  copy_text(f->message, sizeof f->message, message);
}

// Code 0 means no cause yet. The recording functions test this so that a later failure cannot
// overwrite the first.
bool first_cause_set(const SwapchainPresenter* p) { return p->first_cause.code != 0; }

// Overwrites the previous current failure; the first cause is left alone.
void set_current(SwapchainPresenter* p, int code, int32_t native, uint32_t native_flag, const char* label,
                 const char* message) {
  fill(&p->current_failure, code, label, message);
  p->current_failure.native_result = native;
  p->current_failure.native_flag = native_flag;
  p->current_failure_valid = 1;
}

// The device's latest record, or code and label when it holds none.
void first_cause_from_device(SwapchainPresenter* p, int code, const char* label) {
  // Copying the device's record keeps its native result, which the fallback cannot supply and
  // leaves at 0.
  if (p->device->failure.code) {
    p->first_cause = p->device->failure;
  } else {
    fill(&p->first_cause, code, label, "");
  }
}

// Guards the public calls that wait or change state. The slot must still point back at this
// presenter, so a copied structure is refused, and the caller must be on the thread that created
// it. It reads through p, so p must be live memory.
int gate(const SwapchainPresenter* p) {
  if (!p || !p->slot || *p->slot != p) return ZARN_VK_BAD_ARGUMENT;
  if (platform_thread_identity() != p->owner_thread) return ZARN_VK_WRONG_THREAD;
  return ZARN_VK_OK;
}

// Meaningful only once terminal_kind is set; with no terminal kind it would still return
// ZARN_VK_NATIVE.
int terminal_code(const SwapchainPresenter* p) {
  return p->terminal_kind == SWAPCHAIN_TERMINAL_DEVICE_LOST ? ZARN_VK_LOST : ZARN_VK_NATIVE;
}

// The index is also the bit number in the present mode masks: 0 is FIFO, 1 immediate, 2 mailbox
// and 3 relaxed FIFO. An index above 3 returns false and leaves *out untouched.
bool present_mode_of(uint32_t index, VkPresentModeKHR* out) {
  static const VkPresentModeKHR kModes[4] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR,
                                             VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR};
  if (index > 3) return false;
  *out = kModes[index];
  return true;
}

bool has_name(const char* const* names, unsigned count, const char* name) {
  for (unsigned i = 0; i < count; i++) {
    if (strcmp(names[i], name) == 0) return true;
  }
  return false;
}

// Errors, more than 512 extensions, or a list that grew between the two calls all count as not
// offered. The caller then leaves the extension out, and creation goes on.
bool instance_offers(const char* name) {
  const VulkanDispatch* vk = vk_dispatch();
  uint32_t count = 0;
  if (vk->vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS || count > 512) return false;
  VkExtensionProperties list[512];
  if (vk->vkEnumerateInstanceExtensionProperties(nullptr, &count, list) != VK_SUCCESS) return false;
  for (uint32_t i = 0; i < count; i++) {
    if (strcmp(list[i].extensionName, name) == 0) return true;
  }
  return false;
}

// Uses the limits of the opened device, so it can run only after the device exists. The drawable
// must fit as image, framebuffer and viewport alike, since presenting may use it as each of them.
int output_limits(SwapchainPresenter* p) {
  const VkPhysicalDeviceLimits& l = p->device->properties.limits;
  const uint32_t w = p->width, h = p->height;
  bool ok = w <= l.maxImageDimension2D && h <= l.maxImageDimension2D && w <= l.maxFramebufferWidth &&
            h <= l.maxFramebufferHeight && w <= l.maxViewportDimensions[0] && h <= l.maxViewportDimensions[1] &&
            (float)w <= l.viewportBoundsRange[1] && (float)h <= l.viewportBoundsRange[1] &&
            l.viewportBoundsRange[0] <= 0.0f;
  if (ok) return ZARN_VK_OK;
  return swapchain_record_failure(p, ZARN_VK_BOUND, 1, "output limits",
                                  "drawable exceeds actual image, framebuffer or viewport limits");
}

// Checks what the surface offers before creating the swapchain and its per-image objects. A
// failure midway leaves the objects made so far in the presenter, where
// swapchain_presenter_destroy finds them.
int configure_surface(SwapchainPresenter* p) {
  const VulkanDispatch* vk = vk_dispatch();
  VkPhysicalDevice physical = p->device->physical_device;
  VkSurfaceCapabilitiesKHR caps = {};
  VkResult r = vk->vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, p->surface, &caps);
  if (r != VK_SUCCESS) return swapchain_record_native(p, r, 1, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
  char message[256];
  if (!(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) ||
      !(caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) ||
      !(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)) {
    snprintf(message, sizeof message, "usage=0x%x transform=0x%x alpha=0x%x require transferDST/identity/opaque",
             caps.supportedUsageFlags, caps.supportedTransforms, caps.supportedCompositeAlpha);
    return swapchain_record_failure(p, ZARN_VK_UNSUPPORTED, 1, "surface capabilities", message);
  }
  // Vulkan reports 0xFFFFFFFF in both fields when the swapchain, and not the window, decides the
  // size.
  const bool special = caps.currentExtent.width == 0xFFFFFFFFu && caps.currentExtent.height == 0xFFFFFFFFu;
  const bool equal = caps.currentExtent.width == p->width && caps.currentExtent.height == p->height;
  // The extent is never clamped to fit: a surface that has moved to another size is refused,
  // because the presenter's width and height are fixed at creation.
  if (!(special || equal) || p->width < caps.minImageExtent.width || p->height < caps.minImageExtent.height ||
      p->width > caps.maxImageExtent.width || p->height > caps.maxImageExtent.height) {
    snprintf(message, sizeof message, "current=%ux%u min=%ux%u max=%ux%u required=%ux%u", caps.currentExtent.width,
             caps.currentExtent.height, caps.minImageExtent.width, caps.minImageExtent.height,
             caps.maxImageExtent.width, caps.maxImageExtent.height, p->width, p->height);
    return swapchain_record_failure(p, ZARN_VK_UNSUPPORTED, 1, "surface extent", message);
  }
  VkSurfaceFormatKHR formats[256];
  uint32_t count = 256;
  r = vk->vkGetPhysicalDeviceSurfaceFormatsKHR(physical, p->surface, &count, formats);
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) return swapchain_record_native(p, r, 1, "vkGetPhysicalDeviceSurfaceFormatsKHR");
  // VK_INCOMPLETE means more formats exist than the array holds. Choosing from a cut list could
  // miss the wanted one, so it is refused.
  if (r == VK_INCOMPLETE || count < 1 || count > 256) {
    return swapchain_record_failure(p, ZARN_VK_BOUND, 1, "surface formats", "required complete1..256 formats");
  }
  bool rgba = false, bgra = false;
  for (uint32_t i = 0; i < count; i++) {
    if (formats[i].colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) continue;
    rgba |= formats[i].format == VK_FORMAT_R8G8B8A8_UNORM;
    bgra |= formats[i].format == VK_FORMAT_B8G8R8A8_UNORM;
  }
  // A single undefined entry is Vulkan's older way of saying that the surface has no preferred
  // format, so RGBA can be chosen.
  const bool undefined = count == 1 && formats[0].format == VK_FORMAT_UNDEFINED &&
                         formats[0].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  // RGBA wins when both orders are offered; BGRA is taken only when RGBA is absent.
  if (rgba || (!bgra && undefined)) {
    p->surface_format = VK_FORMAT_R8G8B8A8_UNORM;
  } else if (bgra) {
    p->surface_format = VK_FORMAT_B8G8R8A8_UNORM;
  } else {
    return swapchain_record_failure(p, ZARN_VK_UNSUPPORTED, 1, "surface format",
                                    "required RGBA8/BGRA8 UNORM SRGB_NONLINEAR");
  }
  VkFormatProperties props = {};
  vk->vkGetPhysicalDeviceFormatProperties(physical, (VkFormat)p->surface_format, &props);
  // The swapchain image is filled by transfer commands, a copy or a blit, and is not rendered to,
  // so these features matter and colour attachment support does not.
  const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_TRANSFER_DST_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
  if ((props.optimalTilingFeatures & need) != need) {
    return swapchain_record_failure(p, ZARN_VK_UNSUPPORTED, 1, "surface format features",
                                    "required optimal transferDST and blitDST");
  }
  // Reading back from a swapchain image is optional. It needs both the format feature and the
  // surface usage; without them creation still succeeds and the usage bit is left out below.
  p->transfer_source_capable = (props.optimalTilingFeatures & VK_FORMAT_FEATURE_TRANSFER_SRC_BIT) &&
                               (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
  uint32_t mask = 0;
  int rc = swapchain_present_modes_query(p, &mask);
  if (rc) return rc;
  if (!(mask & (1u << p->mode_index))) {
    return swapchain_record_failure(p, ZARN_VK_UNSUPPORTED, 1, "surface present mode", "requested mode unsupported");
  }
  // Asks for one image more than the minimum, so that an acquire waits less on the presentation
  // engine. A minimum of 2 gives 3 and 15 gives 16; from 16 upwards nothing is added, which keeps
  // a minimum of 16 within the limit.
  uint32_t images = caps.minImageCount >= 16 ? caps.minImageCount : caps.minImageCount + 1;
  // A maximum of 0 means the surface sets no upper bound. With minimum and maximum both 3, the 4
  // from above falls back to 3.
  if (caps.maxImageCount && caps.maxImageCount < images) images = caps.maxImageCount;
  if (images > SWAPCHAIN_MAX_IMAGES || images == 0) {
    return swapchain_record_failure(p, ZARN_VK_BOUND, 1, "surface image count", "required1..16 images");
  }
  VkSwapchainCreateInfoKHR info = {};
  info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
  info.surface = p->surface;
  info.minImageCount = images;
  info.imageFormat = (VkFormat)p->surface_format;
  info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  info.imageExtent = {p->width, p->height};
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                    (p->transfer_source_capable ? (uint32_t)VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0u);
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  present_mode_of(p->mode_index, &info.presentMode);
  // Without clipping, pixels hidden behind other windows keep defined contents in the image.
  info.clipped = VK_FALSE;
  r = vk->vkCreateSwapchainKHR(p->device->device, &info, nullptr, &p->swapchain);
  if (r != VK_SUCCESS) {
    // Destruction tests this handle, so it must be null after a failed create.
    p->swapchain = VK_NULL_HANDLE;
    return swapchain_record_native(p, r, 1, "vkCreateSwapchainKHR");
  }
  // The driver may create more images than requested, so the real count is read back and must fit
  // the fixed arrays.
  count = SWAPCHAIN_MAX_IMAGES;
  r = vk->vkGetSwapchainImagesKHR(p->device->device, p->swapchain, &count, p->images);
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) return swapchain_record_native(p, r, 1, "vkGetSwapchainImagesKHR");
  if (r == VK_INCOMPLETE || count < 1 || count > SWAPCHAIN_MAX_IMAGES) {
    return swapchain_record_failure(p, ZARN_VK_BOUND, 1, "swapchain images", "required complete1..16 images");
  }
  p->image_count = count;
  for (uint32_t i = 0; i < count; i++) {
    // Semaphores are kept per image and used by the index of the acquired image, so one still held
    // by an earlier present is not signalled for another image.
    rc = swapchain_semaphore_ensure(p, i);
    if (rc) return rc;
    // Present fences need the maintenance extension. Without it they stay null, and drain_queue is
    // used before the swapchain is destroyed.
    if (!p->maintenance) continue;
    VkFenceCreateInfo fence = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
    r = vk->vkCreateFence(p->device->device, &fence, nullptr, &p->present_fences[i]);
    if (r != VK_SUCCESS) return swapchain_record_native(p, r, 1, "vkCreateFence present");
  }
  VkFenceCreateInfo fence = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
  r = vk->vkCreateFence(p->device->device, &fence, nullptr, &p->acquire_fence);
  if (r != VK_SUCCESS) return swapchain_record_native(p, r, 1, "vkCreateFence acquire");
  return ZARN_VK_OK;
}

// The order matters: the instance needs SDL's extension names, the surface needs the instance,
// opening the device needs the surface, and the command objects and swapchain need the device. An
// instance or device that is already open is reused, so a presenter can be reopened on the same
// VulkanDevice.
int create_body(SwapchainPresenter* p) {
  const VulkanDispatch* vk = vk_dispatch();
  if (!swapchain_driver_accepted(SDL_GetCurrentVideoDriver()) ||
      !(g_calls->flags(p->window) & SDL_WINDOW_VULKAN)) {
    return swapchain_record_failure(p, ZARN_VK_UNSUPPORTED, 1, "SDL Vulkan driver",
                                    "required a supported native SDL Vulkan window");
  }
  int rc = swapchain_drawable_check(p);
  if (rc) return rc;
  const char* names[64] = {};
  // The first call gets the count, the second the names. Up to 61 names are accepted, so the three
  // added below at most fill the 64 entries.
  unsigned count = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(p->window, &count, nullptr) || count >= 62 ||
      !SDL_Vulkan_GetInstanceExtensions(p->window, &count, names)) {
    return swapchain_record_failure(p, ZARN_VK_MISSING, 1, "SDL_Vulkan_GetInstanceExtensions", SDL_GetError());
  }
  const char* extra[] = {"VK_KHR_surface", "VK_KHR_get_surface_capabilities2", "VK_EXT_surface_maintenance1"};
  for (const char* name : extra) {
    if (has_name(names, count, name)) continue;
    // Drivers without the maintenance extension present through the fallback.
    if (strcmp(name, "VK_EXT_surface_maintenance1") == 0 && !instance_offers(name)) continue;
    names[count++] = name;
  }
  VulkanDevice* d = p->device;
  // An instance that is already open keeps the extensions it was opened with; the list above is
  // then unused.
  if (!d->instance) {
    rc = zarn_vk_instance_open(d, count, names);
    if (rc) return swapchain_record_result(p, rc, 1, "zarn_vk_instance_open");
  }
  if (!SDL_Vulkan_CreateSurface(p->window, d->instance, &p->surface)) {
    p->surface = VK_NULL_HANDLE;
    return swapchain_record_failure(p, ZARN_VK_NATIVE, 1, "SDL_Vulkan_CreateSurface", SDL_GetError());
  }
  // A reused device was opened for an earlier surface, so its queue family must be tested against
  // the new one.
  if (d->device) {
    VkBool32 supported = VK_FALSE;
    VkResult r = vk->vkGetPhysicalDeviceSurfaceSupportKHR(d->physical_device, d->queue_family, p->surface, &supported);
    if (r != VK_SUCCESS) return swapchain_record_native(p, r, 1, "vkGetPhysicalDeviceSurfaceSupportKHR");
    if (!supported) {
      return swapchain_record_failure(p, ZARN_VK_UNSUPPORTED, 1, "present queue",
                                      "shared queue cannot present to replacement surface");
    }
  } else {
    // Sampled before the call: a lost surface recorded by an earlier failure must not be taken for
    // a loss in this one.
    const bool clean = d->failure.code == 0;
    rc = zarn_vk_device_open(d, p->surface);
    if (rc) {
      // The terminal record is made first, while the native result is still in the device's
      // failure record.
      if (clean && d->failure.native_flag && d->failure.native_result == VK_ERROR_SURFACE_LOST_KHR) {
        swapchain_record_terminal(p, SWAPCHAIN_TERMINAL_SURFACE_LOST, VK_ERROR_SURFACE_LOST_KHR, "zarn_vk_device_open");
      }
      return swapchain_record_result(p, rc, 1, "zarn_vk_device_open");
    }
  }
  p->maintenance = d->surface_maintenance;
  rc = output_limits(p);
  if (rc) return rc;
  // Registers this presenter with the device before creating device objects. child_held is set
  // only on success, so destruction makes the matching zarn_vk_child_close exactly when one is
  // due.
  rc = zarn_vk_child_open(d);
  if (rc) return swapchain_record_result(p, rc, 1, "zarn_vk_child_open");
  p->child_held = 1;
  if (p->maintenance) {
    // An extension function has to be fetched from the device at run time. If the device reports
    // the extension but gives no function, creation fails instead of using the fallback, since
    // later code goes by p->maintenance.
    p->release_images = (PFN_vkReleaseSwapchainImagesEXT)vk->vkGetDeviceProcAddr(d->device, "vkReleaseSwapchainImagesEXT");
    if (!p->release_images) {
      return swapchain_record_failure(p, ZARN_VK_MISSING, 1, "vkReleaseSwapchainImagesEXT",
                                      "required enabled EXT maintenance1 function");
    }
  } else {
    fprintf(stderr, "NATIVE_PRESENT_FALLBACK surface_maintenance1=0 swapchain_maintenance1=0\n");
  }
  VkCommandPoolCreateInfo pool = {};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets the single command buffer be reset on its own and recorded again for the next present.
  pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool.queueFamilyIndex = d->queue_family;
  VkResult r = vk->vkCreateCommandPool(d->device, &pool, nullptr, &p->command_pool);
  if (r != VK_SUCCESS) {
    p->command_pool = VK_NULL_HANDLE;
    return swapchain_record_native(p, r, 1, "vkCreateCommandPool present");
  }
  VkCommandBufferAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = p->command_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  r = vk->vkAllocateCommandBuffers(d->device, &alloc, &p->command_buffer);
  if (r != VK_SUCCESS) return swapchain_record_native(p, r, 1, "vkAllocateCommandBuffers present");
  VkFenceCreateInfo fence = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, 0};
  r = vk->vkCreateFence(d->device, &fence, nullptr, &p->command_fence);
  if (r != VK_SUCCESS) return swapchain_record_native(p, r, 1, "vkCreateFence present command");
  rc = configure_surface(p);
  if (rc) return rc;
  // The phase is nonzero during creation and returns to 0 only here, so a failed create keeps the
  // phase it stopped in.
  p->phase = 0;
  p->status.phase = 0;
  return ZARN_VK_OK;
}

// Refuses without calling Vulkan, as the state of the native objects is unknown. It writes the
// current failure only, so the cause of the quarantine stays readable.
int quarantine_refusal(SwapchainPresenter* p, const char* what) {
  char message[256];
  snprintf(message, sizeof message, kDisposalFormat, what);
  set_current(p, ZARN_VK_WRONG_STATE, 0, 0, "quarantined native state", message);
  p->phase = 8;
  p->status.phase = 8;
  return ZARN_VK_WRONG_STATE;
}

// Adds no new record: the terminal one already holds the reason, and the caller gets the code that
// matches it.
int terminal_refusal(SwapchainPresenter* p) {
  p->phase = 8;
  p->status.phase = 8;
  return terminal_code(p);
}

// An owned image that was never presented goes back to the presentation engine.
int release_owned_image(SwapchainPresenter* p) {
  // Nothing to do when no image is held, or when presenting has already handed it back.
  if (!p->image_owned || p->presented) return ZARN_VK_OK;
  if (!p->maintenance) {
    // Carried into the next attempt, which signals the semaphore afresh.
    if (p->submitted) {
      // The command signalled this semaphore and no present waited on it, and Vulkan does not
      // allow signalling it again. The null handle makes swapchain_semaphore_ensure create a new
      // one. The command must have finished first, which the preflight's earlier steps see to.
      vk_dispatch()->vkDestroySemaphore(p->device->device, p->semaphores[p->acquired_index], nullptr);
      p->semaphores[p->acquired_index] = VK_NULL_HANDLE;
    }
    return ZARN_VK_OK;
  }
  VkReleaseSwapchainImagesInfoEXT info = {};
  info.sType = VK_STRUCTURE_TYPE_RELEASE_SWAPCHAIN_IMAGES_INFO_EXT;
  info.swapchain = p->swapchain;
  info.imageIndexCount = 1;
  info.pImageIndices = &p->acquired_index;
  VkResult r = p->release_images(p->device->device, &info);
  if (r != VK_SUCCESS) {
    int rc = swapchain_record_native(p, r, 8, "vkReleaseSwapchainImagesEXT");
    // After any other error it is unknown who owns the image, so normal use stops. The two loss
    // results are left out because they have a terminal record of their own.
    if (r != VK_ERROR_SURFACE_LOST_KHR && r != VK_ERROR_DEVICE_LOST) p->quarantined = 1;
    return rc;
  }
  // Cleared only after a successful release; on failure the presenter still counts the image as
  // its own.
  p->image_owned = 0;
  if (p->submitted) {
    // Signalled by the command and never waited: not reusable.
    vk_dispatch()->vkDestroySemaphore(p->device->device, p->semaphores[p->acquired_index], nullptr);
    p->semaphores[p->acquired_index] = VK_NULL_HANDLE;
  }
  return ZARN_VK_OK;
}

// Empties the queue behind the last present when there are no present fences, so the
// swapchain and its semaphores are no longer in use.
int drain_queue(SwapchainPresenter* p) {
  // Needed only without present fences and after a present that asked for it. A lost device runs
  // nothing more, so there is nothing to drain.
  if (p->maintenance || !p->queue_drain_needed || p->device->lost) return ZARN_VK_OK;
  const VulkanDispatch* vk = vk_dispatch();
  VkDevice dev = p->device->device;
  // A wait that timed out is resumed on the same submission.
  if (!p->drain_pending) {
    // Borrows the command fence, so the present command must already be finished: Vulkan forbids
    // resetting a fence that is still in use.
    VkResult r = vk->vkResetFences(dev, 1, &p->command_fence);
    if (r != VK_SUCCESS) return swapchain_record_native(p, r, 8, "vkResetFences present drain");
    // A submission with no command buffers signals its fence once the earlier submissions on this
    // queue have completed.
    r = vk->vkQueueSubmit(p->device->queue, 0, nullptr, p->command_fence);
    if (r != VK_SUCCESS) return swapchain_record_native(p, r, 8, "vkQueueSubmit present drain");
    p->drain_pending = 1;
  }
  VkResult r = vk->vkWaitForFences(dev, 1, &p->command_fence, VK_TRUE, ZARN_VK_WAIT_MAX_NS);
  // A lost device counts as drained. On a timeout drain_pending stays 1, so the next call waits
  // again without submitting twice.
  if (r != VK_SUCCESS && r != VK_ERROR_DEVICE_LOST) return swapchain_record_native(p, r, 8, "vkWaitForFences present drain");
  p->drain_pending = 0;
  p->queue_drain_needed = 0;
  return ZARN_VK_OK;
}

}  // namespace

// Null restores the SDL calls. The previous table is returned so that the caller can put it back
// later.
const SwapchainWindowCalls* swapchain_window_calls_install(const SwapchainWindowCalls* calls) {
  const SwapchainWindowCalls* before = g_calls;
  g_calls = calls ? calls : &kSdlCalls;
  return before;
}

// SDL reports a null driver when its video part is not running, and that is refused. Elsewhere
// than on Windows, x11 is accepted directly and wayland only if SDL also lists it among its
// drivers.
int swapchain_driver_accepted(const char* driver) {
  if (!driver) return 0;
#ifdef _WIN32
  return strcmp(driver, "windows") == 0;
#else
  if (strcmp(driver, "x11") == 0) return 1;
  if (strcmp(driver, "wayland") != 0) return 0;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); i++) {
    const char* offered = SDL_GetVideoDriver(i);
    if (offered && strcmp(offered, "wayland") == 0) return 1;
  }
  return 0;
#endif
}

int swapchain_drawable_check(SwapchainPresenter* p) {
  // Looks the window up by its id first, because the stored pointer may belong to a window that
  // SDL has destroyed. The pointer is only compared here, not followed.
  if (SDL_GetWindowFromID(p->window_id) != p->window) {
    return swapchain_record_failure(p, ZARN_VK_NOT_READY, 2, "SDL window", "window withdrawn");
  }
  int w = 0, h = 0;
  SDL_Vulkan_GetDrawableSize(p->window, &w, &h);
  const uint32_t flags = g_calls->flags(p->window);
  // The size must match exactly, in pixels. A presenter made for 1920x1080 on a window now at
  // 1280x720 gets ZARN_VK_NOT_READY, as does a minimized window.
  if (w != (int)p->width || h != (int)p->height || (flags & SDL_WINDOW_MINIMIZED)) {
    char message[256];
    snprintf(message, sizeof message, "actual drawable=%dx%d flags=0x%x required=%ux%u nonminimized", w, h, flags,
             p->width, p->height);
    return swapchain_record_failure(p, ZARN_VK_NOT_READY, 2, "SDL_Vulkan_GetDrawableSize", message);
  }
  return ZARN_VK_OK;
}

// Does nothing when the semaphore exists. Otherwise it fills the gap left by release_owned_image,
// or the empty entry of a new swapchain.
int swapchain_semaphore_ensure(SwapchainPresenter* p, uint32_t index) {
  if (p->semaphores[index]) return ZARN_VK_OK;
  VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
  VkResult r = vk_dispatch()->vkCreateSemaphore(p->device->device, &info, nullptr, &p->semaphores[index]);
  if (r != VK_SUCCESS) {
    p->semaphores[index] = VK_NULL_HANDLE;
    return swapchain_record_native(p, r, 1, "vkCreateSemaphore");
  }
  return ZARN_VK_OK;
}

int swapchain_presenter_create(SwapchainPresenter** slot, VulkanDevice* device, SDL_Window* window,
                               uint32_t width, uint32_t height, uint32_t mode_index) {
  // The slot must be empty, or the presenter in it would be lost. The area is computed in 64 bits
  // so that the product cannot wrap before it is compared.
  if (!slot || *slot || !window || !device || width < 1 || height < 1 || width > SWAPCHAIN_MAX_SIDE ||
      height > SWAPCHAIN_MAX_SIDE || (uint64_t)width * height > SWAPCHAIN_MAX_AREA || mode_index > 3) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  SwapchainPresenter* p = (SwapchainPresenter*)calloc(1, sizeof *p);
  if (!p) return ZARN_VK_HOST_MEMORY;
  p->slot = slot;
  p->device = device;
  p->owner_thread = platform_thread_identity();
  p->mode_index = mode_index;
  p->window = window;
  p->window_id = SDL_GetWindowID(window);
  p->width = width;
  p->height = height;
  // Four bytes per pixel, rows without padding: 1920 x 1080 gives 8294400 bytes.
  p->transport_bytes = (uint64_t)width * height * 4;
  p->phase = 1;
  p->status.phase = 1;
  *slot = p;
  // The slot is filled before building starts. If this fails, the caller still has the presenter,
  // can read its first cause and must destroy it.
  return create_body(p);
}

int swapchain_presenter_create_fifo(SwapchainPresenter** slot, VulkanDevice* device, SDL_Window* window,
                                    uint32_t width, uint32_t height) {
  return swapchain_presenter_create(slot, device, window, width, height, SWAPCHAIN_MODE_FIFO);
}

int swapchain_present_modes(SwapchainPresenter* p, uint32_t* out_mask) {
  int rc = gate(p);
  if (rc) return rc;
  if (!out_mask) return ZARN_VK_BAD_ARGUMENT;
  *out_mask = 0;
  // A terminal loss is answered before the general state checks, so the caller learns the lasting
  // reason and not just a wrong state.
  if (p->terminal_kind) return terminal_refusal(p);
  if (p->device->lost) return ZARN_VK_LOST;
  if (p->closing || p->quarantined || !p->surface || !p->swapchain || !p->device->physical_device ||
      SDL_GetWindowFromID(p->window_id) != p->window) {
    return ZARN_VK_WRONG_STATE;
  }
  return swapchain_present_modes_query(p, out_mask);
}

// Leaves *out_mask at 0 on failure. It skips the gate and state checks, so configure_surface can
// call it before the swapchain exists.
int swapchain_present_modes_query(SwapchainPresenter* p, uint32_t* out_mask) {
  VkPresentModeKHR modes[256];
  uint32_t count = 256;
  *out_mask = 0;
  VkResult r = vk_dispatch()->vkGetPhysicalDeviceSurfacePresentModesKHR(p->device->physical_device, p->surface,
                                                                         &count, modes);
  // More modes than the array holds is refused without writing a failure record.
  if (r == VK_INCOMPLETE) return ZARN_VK_WRONG_STATE;
  if (r != VK_SUCCESS) return swapchain_record_native(p, r, 1, "vkGetPhysicalDeviceSurfacePresentModesKHR");
  if (count < 1 || count > 256) {
    return swapchain_record_failure(p, ZARN_VK_BOUND, 1, "surface present modes", "required complete 1..256 modes");
  }
  uint32_t mask = 0;
  for (uint32_t i = 0; i < count; i++) {
    for (uint32_t m = 0; m < 4; m++) {
      VkPresentModeKHR mode;
      present_mode_of(m, &mode);
      // Modes outside the table are ignored. A surface with FIFO and mailbox gives bits 0 and 2, a
      // mask of 5.
      if (modes[i] == mode) mask |= 1u << m;
    }
  }
  // Vulkan requires every surface to offer FIFO, so a list without it is not relied on.
  if (!(mask & 1u)) {
    return swapchain_record_failure(p, ZARN_VK_UNSUPPORTED, 1, "surface present modes", "required FIFO baseline");
  }
  *out_mask = mask;
  return ZARN_VK_OK;
}

// For failures without a native Vulkan result. The first one becomes the first cause; later ones
// replace the current failure. Returns code, so callers can record and return in one statement.
int swapchain_record_failure(SwapchainPresenter* p, int code, uint32_t phase, const char* label,
                             const char* message) {
  if (!first_cause_set(p)) {
    fill(&p->first_cause, code, label, message);
  } else {
    set_current(p, code, 0, 0, label, message);
  }
  p->phase = phase;
  p->status.phase = phase;
  return code;
}

void swapchain_record_terminal(SwapchainPresenter* p, uint32_t kind, VkResult result, const char* label) {
  // Losses only get worse: a lost device may replace a lost surface, but not the reverse, and a
  // repeat of the same kind keeps the first record.
  if (p->terminal_kind == SWAPCHAIN_TERMINAL_DEVICE_LOST) return;
  if (kind == SWAPCHAIN_TERMINAL_SURFACE_LOST && p->terminal_kind) return;
  p->terminal_kind = kind;
  fill(&p->terminal, kind == SWAPCHAIN_TERMINAL_DEVICE_LOST ? ZARN_VK_LOST : ZARN_VK_NATIVE, label, kTerminalMessage);
  p->terminal.native_result = (int32_t)result;
  p->terminal.native_flag = 1;
}

// For codes from device helpers, which may have left details in the device's own record. Code 0
// changes nothing, not even the phase.
int swapchain_record_result(SwapchainPresenter* p, int code, uint32_t phase, const char* label) {
  if (code == 0) return 0;
  // The helper gives only its code, so the loss is recorded with VK_ERROR_DEVICE_LOST as the
  // native result.
  if (code == ZARN_VK_LOST && p->terminal_kind != SWAPCHAIN_TERMINAL_DEVICE_LOST) {
    swapchain_record_terminal(p, SWAPCHAIN_TERMINAL_DEVICE_LOST, VK_ERROR_DEVICE_LOST, label);
  }
  if (first_cause_set(p)) {
    set_current(p, code, 0, 0, label,
                "Current cooperating backend refusal; no current raw VkResult asserted; same-attempt first cause retained");
  } else {
    first_cause_from_device(p, code, label);
  }
  p->phase = phase;
  p->status.phase = phase;
  // If it is unclear whether the command reached the queue, its objects may still be in use, so
  // the presenter is quarantined. On a lost device this no longer matters.
  if (p->command_state == ZARN_VK_COMMAND_UNCERTAIN && !p->device->lost) p->quarantined = 1;
  return code;
}

// For raw Vulkan results. It notes a terminal loss first, then has the device translate the result
// into a code, and files that as first cause or current failure.
int swapchain_record_native(SwapchainPresenter* p, VkResult result, uint32_t phase, const char* label) {
  // A lost surface becomes terminal only in these phases, and only while no terminal result
  // exists.
  if (result == VK_ERROR_SURFACE_LOST_KHR && (phase == 1 || phase == 2 || phase == 6 || phase == 8) &&
      !p->terminal_kind) {
    swapchain_record_terminal(p, SWAPCHAIN_TERMINAL_SURFACE_LOST, result, label);
  }
  if (result == VK_ERROR_DEVICE_LOST) swapchain_record_terminal(p, SWAPCHAIN_TERMINAL_DEVICE_LOST, result, label);
  int code = vk_failure_record_native(p->device, result, label, "");
  if (code) {
    if (first_cause_set(p)) {
      set_current(p, code, (int32_t)result, 1, label, kCurrentNative);
    } else {
      p->first_cause = p->device->failure;
      // If the device kept no record, one is built here so that the native result is not lost.
      if (!p->first_cause.code) {
        fill(&p->first_cause, code, label, "");
        p->first_cause.native_result = (int32_t)result;
        p->first_cause.native_flag = 1;
      }
    }
  }
  p->phase = phase;
  p->status.phase = phase;
  // These results do not say what state the objects are in. From here on, cleanup and settling
  // refuse to touch them unless the device is lost.
  if (result == VK_ERROR_UNKNOWN || result == VK_ERROR_VALIDATION_FAILED_EXT) p->quarantined = 1;
  return code;
}

const VulkanFailure* swapchain_first_cause(const SwapchainPresenter* p) { return p ? &p->first_cause : nullptr; }

// Null means that no failure is current, even though a first cause may exist.
const VulkanFailure* swapchain_current_failure(const SwapchainPresenter* p) {
  return p && p->current_failure_valid ? &p->current_failure : nullptr;
}

// The record pointer is set even when nothing terminal happened, so the returned kind has to be
// checked before reading it.
uint32_t swapchain_terminal_result(const SwapchainPresenter* p, const VulkanFailure** out_record) {
  if (out_record) *out_record = p ? &p->terminal : nullptr;
  return p ? p->terminal_kind : 0;
}

void swapchain_clear_current(SwapchainPresenter* p) {
  memset(&p->current_failure, 0, sizeof p->current_failure);
  p->current_failure_valid = 0;
}

void swapchain_attempt_reset(SwapchainPresenter* p) {
  // Without image release, an acquired image that was never presented stays ours and is
  // presented by the next attempt.
  const bool carry = !p->maintenance && p->image_owned && !p->presented;
  p->acquired = 0;
  p->image_owned = carry ? 1 : 0;
  p->submitted = 0;
  p->readback_verified = 0;
  p->presented = 0;
  p->fresh_attempt = 0;
  p->acquire_pending = 0;
  p->present_pending = 0;
  p->acquire_wait_result = 0;
  p->present_wait_result = 0;
  p->acquire_wait_valid = 0;
  p->present_wait_valid = 0;
  p->overlap = 0;
  p->policy = SWAPCHAIN_POLICY_NONE;
  p->frozen_loan = nullptr;
  p->frozen_image = nullptr;
  p->frozen_image_serial = 0;
  // Only per-attempt state is reset. The first cause, terminal kind, quarantine and
  // queue_drain_needed survive, and so does acquired_index, which a carried image still needs.
  memset(&p->status, 0, sizeof p->status);
  p->status.epoch = p->attempt_counter;
}

// Brings the presenter back to a state where a new attempt can start. Stops at the first step that
// fails and leaves the attempt's state in place, so a later call can continue.
int swapchain_cleanup_preflight(SwapchainPresenter* p) {
  int rc = gate(p);
  if (rc) return rc;
  swapchain_clear_current(p);
  if (p->terminal_kind) return terminal_refusal(p);
  if (p->device->lost) {
    return swapchain_record_failure(p, ZARN_VK_LOST, 8, "present settle", "Lost context is not normal readiness");
  }
  if (p->quarantined) return quarantine_refusal(p, "Current cleanup preflight refused without a native wait/result");
  // The order follows the attempt: the acquire, then the command, then the present. Only after
  // these waits may the image be released and the flags cleared.
  rc = swapchain_acquire_wait(p);
  if (!rc) rc = swapchain_command_release(p);
  if (!rc) rc = swapchain_present_wait(p);
  if (!rc) rc = swapchain_command_cleanup(p);
  if (rc) return rc;
  // A wait may return 0 and still have recorded a loss, as swapchain_cleanup_fence_wait does, so
  // the kind is tested again before the image is touched.
  if (p->terminal_kind) return terminal_refusal(p);
  rc = release_owned_image(p);
  if (rc) return rc;
  swapchain_attempt_reset(p);
  return ZARN_VK_OK;
}

// Tells whether the presenter can be used again, or only destroyed after a loss. Without a
// terminal loss it is the preflight; with one, it waits for what is still pending and then reports
// a disposable state.
int swapchain_settle(SwapchainPresenter* p, uint32_t* out_ready) {
  int rc = gate(p);
  if (rc) return rc;
  // An output inside the presenter itself is refused, as writing the answer would overwrite its
  // state.
  if (!out_ready || ((const uint8_t*)out_ready + sizeof *out_ready > (const uint8_t*)p &&
                     (const uint8_t*)out_ready < (const uint8_t*)(p + 1))) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  *out_ready = SWAPCHAIN_NOT_READY;
  swapchain_clear_current(p);
  if (!p->terminal_kind) {
    rc = swapchain_cleanup_preflight(p);
    if (rc == 0) {
      *out_ready = SWAPCHAIN_READY;
      return 0;
    }
    // An ordinary failure is returned as it is. If the preflight ran into a terminal loss, control
    // goes on to the disposal path below.
    if (p->terminal_kind != SWAPCHAIN_TERMINAL_DEVICE_LOST) {
      if (!p->terminal_kind) return rc;
    }
  }
  const bool lost = p->device->lost != 0;
  // A quarantine blocks disposal while the device lives, because pending work cannot be ruled out.
  // A lost device lifts that block.
  if (p->quarantined && !lost) return quarantine_refusal(p, "Current settle refused without a native wait/result");
  const VulkanDispatch* vk = vk_dispatch();
  if (p->acquire_pending) {
    rc = swapchain_cleanup_fence_wait(p, p->acquire_fence, 2, "vkWaitForFences acquire cleanup");
    if (rc) return rc;
    p->acquire_pending = 0;
  }
  rc = swapchain_command_cleanup(p);
  if (rc) return rc;
  // Without the maintenance extension there is no fence to wait on here; destruction drains the
  // queue instead.
  if (p->present_pending && p->maintenance && p->present_fences[p->acquired_index]) {
    rc = swapchain_cleanup_fence_wait(p, p->present_fences[p->acquired_index], 7, "vkWaitForFences present cleanup");
    if (rc) return rc;
    p->present_pending = 0;
  }
  (void)vk;
  if (!lost) {
    *out_ready = SWAPCHAIN_DISPOSABLE_SURFACE_LOST;
    return 0;
  }
  if (p->terminal_kind == SWAPCHAIN_TERMINAL_DEVICE_LOST) {
    *out_ready = SWAPCHAIN_DISPOSABLE_DEVICE_LOST;
    return 0;
  }
  // Reached when the device is marked lost but this presenter recorded only a lost surface, so it
  // has no device loss of its own to justify disposal.
  return swapchain_record_failure(p, ZARN_VK_WRONG_STATE, 8, "terminal provenance",
                                  "Cached loss without an actual establishing cause cannot authorize disposal");
}

// Phase 2 stores the result in the acquire fields, any other phase in the present fields. Returns
// 0 when the work is over, whether the fence signalled or the device was lost.
int swapchain_cleanup_fence_wait(SwapchainPresenter* p, VkFence fence, uint32_t phase, const char* label) {
  VkResult r = vk_dispatch()->vkWaitForFences(p->device->device, 1, &fence, VK_TRUE, ZARN_VK_WAIT_MAX_NS);
  if (phase == 2) {
    p->acquire_wait_result = (int32_t)r;
    p->acquire_wait_valid = 1;
  } else {
    p->present_wait_result = (int32_t)r;
    p->present_wait_valid = 1;
  }
  p->phase = phase;
  if (r == VK_SUCCESS) {
    swapchain_clear_current(p);
    return 0;
  }
  // A lost device will do no more work, so the wait counts as finished. The loss itself stays in
  // the terminal record, which callers have to check.
  if (r == VK_ERROR_DEVICE_LOST) {
    swapchain_record_terminal(p, SWAPCHAIN_TERMINAL_DEVICE_LOST, r, label);
    int code = vk_failure_record_native(p->device, r, label, "");
    if (first_cause_set(p)) {
      set_current(p, code, (int32_t)r, 1, label, kCurrentNative);
    } else {
      p->first_cause = p->device->failure;
    }
    swapchain_clear_current(p);
    return 0;
  }
  int code = swapchain_record_native(p, r, phase, label);
  char message[256];
  snprintf(message, sizeof message, kDisposalFormat, "Actual current disposal wait refused");
  // Written after swapchain_record_native, so the current failure carries the disposal wording
  // even when the result also became the first cause.
  set_current(p, code, (int32_t)r, 1, label, message);
  return code;
}

// Can be called again after a failure: handles are nulled once destroyed, and the slot and memory
// are given up only at the very end. Meanwhile closing stays 1, so swapchain_present_modes
// refuses.
int swapchain_presenter_destroy(SwapchainPresenter** slot) {
  if (!slot || !*slot || (*slot)->slot != slot) return ZARN_VK_BAD_ARGUMENT;
  SwapchainPresenter* p = *slot;
  int rc = gate(p);
  if (rc) return rc;
  p->closing = 1;
  VulkanDevice* d = p->device;
  const VulkanDispatch* vk = vk_dispatch();
  // With neither a swapchain nor a command pool, creation stopped before anything could be
  // submitted, so there is nothing to settle.
  if (p->swapchain || p->command_pool) {
    uint32_t ready = 0;
    rc = swapchain_settle(p, &ready);
    if (rc) return rc;
    if (ready == SWAPCHAIN_NOT_READY) return ZARN_VK_WRONG_STATE;
  }
  rc = swapchain_command_cleanup(p);
  if (rc) return rc;
  if (p->timing.pending) return ZARN_VK_WRONG_STATE;
  if (d->device) {
    // The device is shared with the renderer. While a renderer command is outstanding, nothing is
    // destroyed and the close is refused.
    if (d->unretired_submission || (d->command_state != ZARN_VK_COMMAND_IDLE && !d->lost)) {
      return swapchain_record_failure(p, ZARN_VK_WRONG_STATE, 8, "present close", "renderer command remains owned");
    }
    // Must come before the semaphores and the swapchain are destroyed, as the last present may
    // still be using them.
    rc = drain_queue(p);
    if (rc) return rc;
    rc = swapchain_passes_close(p);
    if (rc) return rc;
    if (p->command_fence) vk->vkDestroyFence(d->device, p->command_fence, nullptr);
    p->command_fence = VK_NULL_HANDLE;
    // Destroying the pool also frees its command buffer, so that handle is only cleared.
    if (p->command_pool) vk->vkDestroyCommandPool(d->device, p->command_pool, nullptr);
    p->command_pool = VK_NULL_HANDLE;
    p->command_buffer = VK_NULL_HANDLE;
    vk_timing_close(d, &p->timing);
    if (p->readback.open) {
      rc = zarn_vk_buffer_close(d, &p->readback);
      if (rc) return swapchain_record_result(p, rc, 8, "zarn_vk_buffer_close");
    }
    if (p->upload.open) {
      rc = zarn_vk_buffer_close(d, &p->upload);
      if (rc) return swapchain_record_result(p, rc, 8, "zarn_vk_buffer_close");
    }
    // Goes through all entries, not just image_count, and skips null ones; this also covers a
    // creation that stopped partway.
    for (uint32_t i = 0; i < SWAPCHAIN_MAX_IMAGES; i++) {
      if (p->semaphores[i]) vk->vkDestroySemaphore(d->device, p->semaphores[i], nullptr);
      if (p->present_fences[i]) vk->vkDestroyFence(d->device, p->present_fences[i], nullptr);
      p->semaphores[i] = VK_NULL_HANDLE;
      p->present_fences[i] = VK_NULL_HANDLE;
    }
    if (p->acquire_fence) vk->vkDestroyFence(d->device, p->acquire_fence, nullptr);
    p->acquire_fence = VK_NULL_HANDLE;
    // Vulkan requires the swapchain to be destroyed before its surface, which follows below.
    if (p->swapchain) vk->vkDestroySwapchainKHR(d->device, p->swapchain, nullptr);
    p->swapchain = VK_NULL_HANDLE;
    // Given back last, once this presenter's objects on the device are gone.
    if (p->child_held) {
      rc = zarn_vk_child_close(d);
      if (rc) return swapchain_record_result(p, rc, 8, "zarn_vk_child_close");
      p->child_held = 0;
    }
  }
  // Outside the device block, because creation can fail after the surface was made and before a
  // device was opened.
  if (p->surface && d->instance) vk->vkDestroySurfaceKHR(d->instance, p->surface, nullptr);
  free(p->scratch);
  free(p);
  *slot = nullptr;
  return ZARN_VK_OK;
}
