/*
 * Brings one VulkanDevice record from blank to a usable Vulkan device and back again, with the
 * failure recording and state checks used along the way. zarn_vk_instance_open claims the record
 * for the host thread and creates the instance; zarn_vk_device_open then picks a physical device
 * and creates the logical device, queue, command pool, command buffer and fence. Closing runs the
 * other way: children first, then vk_device_close, then vk_instance_close, which blanks the record
 * for another open. The functions share the record's failure slot, which keeps the first failure,
 * and its lost, closing and command_state fields, which decide what is still allowed.
 */
#include "vulkan/device/vk_device.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/platform/thread.h"
#include "host/runtime/host_thread.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/device/vk_memory.h"
#include "vulkan/device/vk_timing.h"

namespace {

// Per-thread mark set by zarn_vk_instance_open once the host thread check passes. vk_device_gate
// refuses a thread without it, before comparing thread identities.
thread_local uint32_t t_vulkan_thread = 0;
// Next context identity. It starts at 1 because a zero cookie means the record is not open.
std::atomic<uint64_t> g_cookie_counter{1};

// These arrays have static storage, so zarn_vk_device_open can keep pointers to them in its
// extension name list after the roster that proved them present has been freed.
const char kSurfaceMaintenance[] = "VK_EXT_surface_maintenance1";
const char kSurface[] = "VK_KHR_surface";
const char kSurfaceCapabilities2[] = "VK_KHR_get_surface_capabilities2";
const char kSwapchain[] = "VK_KHR_swapchain";
const char kSwapchainMaintenance[] = "VK_EXT_swapchain_maintenance1";
const char kDriverProperties[] = "VK_KHR_driver_properties";
const char kRenderPass2[] = "VK_KHR_create_renderpass2";
const char kDepthStencilResolve[] = "VK_KHR_depth_stencil_resolve";
const char kDynamicState[] = "VK_EXT_extended_dynamic_state";
const char kDynamicState3[] = "VK_EXT_extended_dynamic_state3";

// Copies with truncation and terminates the result; null text becomes an empty string. The size
// must be at least 1, since size - 1 would wrap at 0. With size 8, a ten-character text keeps its
// first 7 characters.
void copy_text(char* out, size_t size, const char* text) {
  if (!text) text = "";
  size_t n = strlen(text);
  if (n > size - 1) n = size - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

// An extension list read with bounded retries; items is null when empty.
struct Roster {
  // Heap block owned by the roster and released by roster_free. Copying a Roster copies the
  // pointer, so just one of the copies may be freed.
  VkExtensionProperties* items;
  uint32_t count;
};

// Leaves the roster empty, so freeing it twice or searching it afterwards does no harm.
void roster_free(Roster* roster) {
  free(roster->items);
  roster->items = nullptr;
  roster->count = 0;
}

// Linear search by exact name; an empty roster gives false.
bool roster_has(const Roster* roster, const char* name) {
  for (uint32_t i = 0; i < roster->count; i++) {
    if (strcmp(roster->items[i].extensionName, name) == 0) return true;
  }
  return false;
}

// The instance roster when physical is null, else that device's.
int roster_read(VulkanDevice* device, VkPhysicalDevice physical, Roster* out) {
  const VulkanDispatch* vk = vk_dispatch();
  const bool inst = physical == VK_NULL_HANDLE;
  // Upper bounds on the count the driver reports, checked before the allocation is sized from it.
  const uint32_t bound = inst ? 1024 : 4096;
  const char* label = inst ? "instance-extensions" : "device-extensions";
  out->items = nullptr;
  out->count = 0;
  // The list can grow between the count call and the list call, which then returns VK_INCOMPLETE.
  // That round's block is dropped and both calls are repeated, up to four rounds.
  for (int round = 1; round <= 4; round++) {
    uint32_t count = 0;
    VkResult r = inst ? vk->vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr)
                      : vk->vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
    if (r != VK_SUCCESS) {
      return vk_failure_record_native(device, r,
                                      inst ? "vkEnumerateInstanceExtensionProperties/count"
                                           : "vkEnumerateDeviceExtensionProperties/count",
                                      nullptr);
    }
    if (count > bound) {
      return vk_failure_record(device, ZARN_VK_BOUND, label,
                               inst ? "Actual extension count exceeds required bound1024"
                                    : "Actual extension count exceeds required bound4096");
    }
    // An empty list still allocates one entry, because calloc with zero elements may return null
    // and would then look like an allocation failure.
    VkExtensionProperties* items =
        (VkExtensionProperties*)calloc(count ? count : 1, sizeof(VkExtensionProperties));
    if (!items) {
      return vk_failure_record(device, ZARN_VK_HOST_MEMORY, label,
                               "Host extension roster allocation failed");
    }
    r = inst ? vk->vkEnumerateInstanceExtensionProperties(nullptr, &count, items)
             : vk->vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, items);
    if (r == VK_SUCCESS) {
      out->items = items;
      // The second call rewrites count with the number of entries it filled in, so a list that
      // shrank between the calls is still described correctly.
      out->count = count;
      return ZARN_VK_OK;
    }
    free(items);
    if (r != VK_INCOMPLETE) {
      return vk_failure_record_native(device, r,
                                      inst ? "vkEnumerateInstanceExtensionProperties/list"
                                           : "vkEnumerateDeviceExtensionProperties/list",
                                      nullptr);
    }
  }
  return vk_failure_record(device, ZARN_VK_BOUND, label,
                           "VK_INCOMPLETE persisted after4 bounded enumeration attempts");
}

// Tells whether a record can be opened or has nothing left to close. The failure field is not
// looked at, so a record that vk_instance_close cleared but left with its failure still counts as
// blank. It must hold zeroes before the first open, as uninitialised memory would be taken for a
// live record.
bool record_is_blank(const VulkanDevice* d) {
  return !d->self && !d->cookie && !d->open && !d->instance && !d->physical_device &&
         !d->device && !d->queue && !d->command_pool && !d->command_buffer && !d->fence &&
         !d->child_count && !d->reserved_bytes && !d->unretired_submission;
}

// True when value contains the whole set of flags, not merely one of them.
bool has_flags(uint32_t value, uint32_t flags) { return (value & flags) == flags; }

// The qualification of one candidate; on success the family and its roster are kept.
struct Candidate {
  // Filled in by the caller before candidate_check, which reads the API version from it.
  VkPhysicalDeviceProperties properties;
  uint32_t family;
  // The chosen family's timestampValidBits; Vulkan uses 0 for a family without timestamp support.
  uint32_t timestamp_bits;
  // Filled by candidate_check and owned by the candidate while it qualifies; a rejected candidate
  // has its roster freed there.
  Roster roster;
};

// 0 and *qualifies when the device may be chosen; a non-zero code aborts the open.
int candidate_check(VulkanDevice* device, VkPhysicalDevice physical, VkSurfaceKHR surface,
                    Candidate* c, bool* qualifies) {
  const VulkanDispatch* vk = vk_dispatch();
  *qualifies = false;
  if (c->properties.apiVersion < ZARN_VK_API_1_1) return ZARN_VK_OK;
  uint32_t family_count = 0;
  vk->vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, nullptr);
  // A device reporting more families than the array below holds is passed over, not treated as an
  // error, so the search goes on with the next device.
  if (family_count < 1 || family_count > 64) return ZARN_VK_OK;
  VkQueueFamilyProperties families[64];
  vk->vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, families);
  uint32_t chosen = UINT32_MAX;
  // Takes the first family with graphics support that can also present to the surface, if there is
  // one. A single queue does both jobs later, so a graphics family that cannot present is skipped
  // in favour of a later one.
  for (uint32_t i = 0; i < family_count && chosen == UINT32_MAX; i++) {
    if (families[i].queueCount == 0 || !(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT)) {
      continue;
    }
    if (surface != VK_NULL_HANDLE) {
      VkBool32 supported = VK_FALSE;
      VkResult r = vk->vkGetPhysicalDeviceSurfaceSupportKHR(physical, i, surface, &supported);
      if (r != VK_SUCCESS) {
        return vk_failure_record_native(device, r, "vkGetPhysicalDeviceSurfaceSupportKHR",
                                        nullptr);
      }
      if (!supported) continue;
    }
    chosen = i;
  }
  // No suitable family means the device is unsuitable, not that the open failed. Returning here
  // also avoids reading its extension list.
  if (chosen == UINT32_MAX) return ZARN_VK_OK;
  int rc = roster_read(device, physical, &c->roster);
  if (rc) return rc;
  // Driver properties, render pass 2 and depth-stencil resolve became core in Vulkan 1.2, but both
  // the version requested for the instance and the device's own version must reach 1.2. A 1.2
  // device under an instance opened for 1.1 still needs the extensions.
  const bool core12 =
      device->api_version >= ZARN_VK_API_1_2 && c->properties.apiVersion >= ZARN_VK_API_1_2;
  bool ok = core12 || roster_has(&c->roster, kDriverProperties);
  if (ok && surface != VK_NULL_HANDLE) {
    ok = roster_has(&c->roster, kSwapchain);
    if (ok && device->surface_maintenance) {
      ok = roster_has(&c->roster, kSwapchainMaintenance);
      // The extension being listed does not prove that its feature is supported, so the feature
      // bit is queried too. zarn_vk_device_open later enables it without asking again.
      if (ok) {
        VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT maintenance = {};
        maintenance.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT;
        VkPhysicalDeviceFeatures2 features = {};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &maintenance;
        vk->vkGetPhysicalDeviceFeatures2(physical, &features);
        ok = maintenance.swapchainMaintenance1 == VK_TRUE;
      }
    }
  }
  if (!ok) {
    // A rejected device's roster is released here, since the caller keeps the roster of a
    // qualifying candidate only.
    roster_free(&c->roster);
    return ZARN_VK_OK;
  }
  c->family = chosen;
  c->timestamp_bits = families[chosen].timestampValidBits;
  *qualifies = true;
  return ZARN_VK_OK;
}

// Opt-in for software devices: exactly "1" enables them, while unset, empty or other text leaves
// them out.
bool allow_cpu_devices(void) {
  const char* value = getenv("ZARN_VK_ALLOW_CPU");
  return value && strcmp(value, "1") == 0;
}

// Reads the devices into list, which must have room for ZARN_VK_MAX_PHYSICAL_DEVICES entries. A
// count of zero or above that limit is refused before the list call can write. If devices appear
// between the two calls, the read is repeated; a fourth VK_INCOMPLETE is reported as a native
// failure.
int physical_devices_read(VulkanDevice* device, VkPhysicalDevice* list, uint32_t* out_count) {
  const VulkanDispatch* vk = vk_dispatch();
  for (int round = 1; round <= 4; round++) {
    uint32_t count = 0;
    VkResult r = vk->vkEnumeratePhysicalDevices(device->instance, &count, nullptr);
    if (r != VK_SUCCESS) {
      return vk_failure_record_native(device, r, "vkEnumeratePhysicalDevices/count", nullptr);
    }
    if (count < 1 || count > ZARN_VK_MAX_PHYSICAL_DEVICES) {
      char message[128];
      snprintf(message, sizeof message, "Required physical device count1..32 actual=%u", count);
      return vk_failure_record(device, ZARN_VK_NO_DEVICE, "physical-devices", message);
    }
    r = vk->vkEnumeratePhysicalDevices(device->instance, &count, list);
    if (r == VK_SUCCESS) {
      *out_count = count;
      return ZARN_VK_OK;
    }
    if (r != VK_INCOMPLETE || round == 4) {
      return vk_failure_record_native(device, r, "vkEnumeratePhysicalDevices/list", nullptr);
    }
  }
  return ZARN_VK_NATIVE;
}

}  // namespace

// Accepts one to three decimal digits up to ZARN_VK_SPIN_MAX_US; everything else gives the default
// rather than an error or a clamped value. The length limit keeps the sum at 999 or below, so it
// cannot overflow. "007" parses as 7, while "12a", "-5" and "1000" fall back to the default.
uint32_t vk_spin_us_parse(const char* text) {
  if (!text || !text[0] || strlen(text) > 3) return ZARN_VK_SPIN_DEFAULT_US;
  uint32_t value = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return ZARN_VK_SPIN_DEFAULT_US;
    value = value * 10 + (uint32_t)(*p - '0');
  }
  return value <= ZARN_VK_SPIN_MAX_US ? value : ZARN_VK_SPIN_DEFAULT_US;
}

// Keeps the first failure and ignores later ones, so the root cause survives the errors it
// provokes. The caller's own code is returned either way, which lets callers write return
// vk_failure_record(...). No gate is applied, so it also works on a record that is not open yet.
int vk_failure_record(VulkanDevice* device, int code, const char* label, const char* message) {
  if (!device) return code;
  if (device->failure.code == 0) {
    memset(&device->failure, 0, sizeof device->failure);
    device->failure.code = (uint32_t)code;
    copy_text(device->failure.label, sizeof device->failure.label, label);
    copy_text(device->failure.message, sizeof device->failure.message, message);
  }
  return code;
}

// Maps a VkResult to a core code, updates the device state and records the failure. The record
// must pass the gate first; if it does not, the gate's code replaces the native one and nothing is
// written.
int vk_failure_record_native(VulkanDevice* device, VkResult result, const char* label,
                             const char* message) {
  int gate = vk_device_gate(device);
  if (gate) return gate;
  if (result == VK_SUCCESS) return ZARN_VK_OK;
  int code = ZARN_VK_NATIVE;
  // Not ready and timeout leave the command state alone, so work may still be waited for. A lost
  // device, an unknown error or a validation failure makes it uncertain, because what the GPU
  // executed can no longer be known; vk_core_check then refuses further work.
  if (result == VK_NOT_READY) {
    code = ZARN_VK_NOT_READY;
  } else if (result == VK_TIMEOUT) {
    code = ZARN_VK_TIMEOUT;
  } else if (result == VK_ERROR_DEVICE_LOST) {
    code = ZARN_VK_LOST;
    device->lost = 1;
    device->command_state = ZARN_VK_COMMAND_UNCERTAIN;
  } else if (result == VK_ERROR_UNKNOWN || result == VK_ERROR_VALIDATION_FAILED_EXT) {
    device->command_state = ZARN_VK_COMMAND_UNCERTAIN;
  }
  // Tested here as well as in vk_failure_record, so that the native result is written only beside
  // the failure it belongs to. Without the test, a later error would overwrite the native code of
  // the first one.
  if (device->failure.code == 0) {
    vk_failure_record(device, code, label, message);
    device->failure.native_result = (int32_t)result;
    device->failure.native_flag = 1;
  }
  return code;
}

// Basic admission test: an open record used on its owner thread. The self pointer must equal the
// record's address, so a record copied or moved in memory is refused. It neither records a failure
// nor looks at lost or closing, which is why the cleanup paths can use it.
int vk_device_gate(const VulkanDevice* device) {
  if (!device || device->self != device || !device->open || !device->cookie) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  if (!t_vulkan_thread || platform_thread_identity() != device->owner_thread) {
    return ZARN_VK_WRONG_THREAD;
  }
  return ZARN_VK_OK;
}

// Stricter than the gate: the logical device must exist and must not be lost, uncertain or
// closing. A lost device returns its code without a new record, since the loss was noted when it
// was detected.
int vk_core_check(VulkanDevice* device) {
  int gate = vk_device_gate(device);
  if (gate) return gate;
  if (device->lost) return ZARN_VK_LOST;
  if (device->command_state == ZARN_VK_COMMAND_UNCERTAIN) {
    return vk_failure_record(device, ZARN_VK_NATIVE, "core-state",
                             "Uncertain native execution is quarantined");
  }
  if (device->closing) {
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "core-state", "Owner is closing");
  }
  if (device->device == VK_NULL_HANDLE) {
    return vk_failure_record(device, ZARN_VK_NOT_READY, "core-state",
                             "Required logical device is absent");
  }
  return ZARN_VK_OK;
}

int zarn_vk_instance_open(VulkanDevice* device, uint32_t extension_count,
                          const char* const* extension_names) {
  // Argument, thread and blank-record refusals return bare codes, because the record cannot yet be
  // written to, or may belong to a live device.
  if (!device || extension_count > ZARN_VK_MAX_INSTANCE_EXTENSIONS_REQUESTED ||
      (extension_count && !extension_names)) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  if (!host_thread_is_current()) return ZARN_VK_WRONG_THREAD;
  t_vulkan_thread = 1;
  if (!record_is_blank(device)) return ZARN_VK_WRONG_STATE;
  // A blank record may still hold the failure of an earlier session; clearing the whole record
  // removes it.
  memset(device, 0, sizeof *device);

  // Takes a cookie by advancing the shared counter atomically, so two records opened in one
  // process get different ones. A failed exchange reloads v and the limits are checked again. The
  // counter stops at UINT64_MAX instead of wrapping to 0, which would mean no cookie.
  uint64_t v = g_cookie_counter.load();
  for (;;) {
    if (v == 0 || v == UINT64_MAX) {
      return vk_failure_record(device, ZARN_VK_BOUND, "context-cookie",
                               "No fresh context identity remains");
    }
    if (g_cookie_counter.compare_exchange_weak(v, v + 1)) break;
  }
  // The environment is read once per open, so changing these variables later does not affect an
  // open device.
  device->spin_us = vk_spin_us_parse(getenv("ZARN_VK_SPIN_US"));
  const char* frames = getenv("ZARN_PROFILE_FRAMES");
  device->gpu_timing_enabled = frames && strcmp(frames, "1") == 0;
  // The record becomes open before the first native call, because vk_failure_record_native refuses
  // a record that fails the gate. It follows that a failure from here on leaves the record open:
  // it must go through vk_instance_close before it can be opened again.
  device->self = device;
  device->owner_thread = platform_thread_identity();
  device->open = 1;
  device->budget_bytes = ZARN_VK_BUDGET_BYTES;
  device->cookie = v;

  const VulkanDispatch* vk = vk_dispatch();
  uint32_t version = 0;
  VkResult r = vk->vkEnumerateInstanceVersion(&version);
  if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkEnumerateInstanceVersion", nullptr);
  if (version < ZARN_VK_API_1_1) {
    char message[128];
    snprintf(message, sizeof message, "Required loader api>=%u actual=%u", ZARN_VK_API_1_1, version);
    return vk_failure_record(device, ZARN_VK_OLD_LOADER, "loader-api", message);
  }
  // The requested version is capped at 1.2: a 1.3 loader gives 1.2 and a 1.1 loader gives 1.1.
  device->api_version = version >= ZARN_VK_API_1_2 ? ZARN_VK_API_1_2 : ZARN_VK_API_1_1;

  Roster roster;
  int rc = roster_read(device, VK_NULL_HANDLE, &roster);
  if (rc) return rc;
  // Remembered even when the caller did not request the extension, so that zarn_vk_device_open can
  // tell "not offered" from "offered but not enabled".
  device->surface_maintenance_offered = roster_has(&roster, kSurfaceMaintenance);
  bool want_maintenance = false, want_surface = false, want_capabilities2 = false;
  for (uint32_t i = 0; i < extension_count && rc == 0; i++) {
    const char* name = extension_names[i];
    // Vulkan extension names occupy at most 256 bytes with the terminator, so 255 characters is
    // the longest name accepted.
    if (!name || !name[0] || strnlen(name, 256) >= 256) {
      rc = vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "instance-extension",
                             "Extension name must be a bounded nonempty string");
      break;
    }
    // Compares with the names before it, which have already passed the checks above. The break
    // leaves just this inner loop; the rc test after it ends the outer one.
    for (uint32_t j = 0; j < i; j++) {
      if (strcmp(extension_names[j], name) == 0) {
        rc = vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "instance-extension",
                               "Duplicate extension requested");
        break;
      }
    }
    if (rc) break;
    if (!roster_has(&roster, name)) {
      char message[320];
      snprintf(message, sizeof message, "Required instance extension absent: %s", name);
      rc = vk_failure_record(device, ZARN_VK_MISSING, "instance-extension", message);
      break;
    }
    want_maintenance |= strcmp(name, kSurfaceMaintenance) == 0;
    want_surface |= strcmp(name, kSurface) == 0;
    want_capabilities2 |= strcmp(name, kSurfaceCapabilities2) == 0;
  }
  // Freed before rc is examined, so the success path and the refusals inside the loop release the
  // roster alike.
  roster_free(&roster);
  if (rc) return rc;
  // The maintenance extension depends on the other two. They must be named by the caller; they are
  // not added silently.
  if (want_maintenance && !(want_surface && want_capabilities2)) {
    return vk_failure_record(device, ZARN_VK_MISSING, "surface-maintenance",
                             "EXTsurfaceMaintenance1 requires explicit KHRsurface and KHRgetSurfaceCapabilities2");
  }

  VkApplicationInfo app = {};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "ZARN Vulkan native";
  app.apiVersion = device->api_version;
  VkInstanceCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  info.enabledExtensionCount = extension_count;
  info.ppEnabledExtensionNames = extension_names;
  VkInstance instance = VK_NULL_HANDLE;
  r = vk->vkCreateInstance(&info, nullptr, &instance);
  if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkCreateInstance", nullptr);
  // Stored only after creation succeeds. After a failed vkCreateInstance the field stays null and
  // vk_instance_close skips the destroy call.
  device->instance = instance;
  device->surface_maintenance = want_maintenance;
  return ZARN_VK_OK;
}

// Creates the logical device and its command objects for an opened instance. A null surface gives
// a device without the swapchain extensions. A failure after vkCreateDevice leaves the objects
// made so far in the record for vk_device_close to destroy, and a second call is refused while
// they exist.
int zarn_vk_device_open(VulkanDevice* device, VkSurfaceKHR surface) {
  int gate = vk_device_gate(device);
  if (gate) return gate;
  if (device->instance == VK_NULL_HANDLE) {
    return vk_failure_record(device, ZARN_VK_NOT_READY, "device-open", "Required instance is absent");
  }
  if (device->device || device->command_pool || device->fence || device->closing ||
      device->lost || device->command_state == ZARN_VK_COMMAND_UNCERTAIN) {
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "device-open",
                             "Owner already contains device effects or is closing/quarantined");
  }
  // An attempt that got this far starts with an empty failure slot, so its own error is recorded
  // instead of one left from an earlier attempt, such as a search that found no suitable device.
  memset(&device->failure, 0, sizeof device->failure);
  // With a surface, surface maintenance must be enabled if the loader offers it. If it is not
  // offered, the open continues without swapchain maintenance.
  if (surface != VK_NULL_HANDLE && !device->surface_maintenance &&
      device->surface_maintenance_offered) {
    return vk_failure_record(device, ZARN_VK_MISSING, "device-open",
                             "Surface requires enabled EXTsurfaceMaintenance1 with dependencies");
  }
  const VulkanDispatch* vk = vk_dispatch();
  VkPhysicalDevice list[ZARN_VK_MAX_PHYSICAL_DEVICES];
  uint32_t count = 0;
  int rc = physical_devices_read(device, list, &count);
  if (rc) return rc;

  // Discrete, then integrated devices; CPU devices last and only when allowed.
  const VkPhysicalDeviceType passes[3] = {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
                                          VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
                                          VK_PHYSICAL_DEVICE_TYPE_CPU};
  const int pass_count = allow_cpu_devices() ? 3 : 2;
  Candidate winner = {};
  VkPhysicalDevice chosen = VK_NULL_HANDLE;
  VkPhysicalDeviceType only_type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
  // Device type outranks list order: a discrete device listed last is preferred to an integrated
  // one listed first. Within one type the first qualifying device wins. Virtual and other types
  // match no pass and are not chosen.
  for (int pass = 0; pass < pass_count && chosen == VK_NULL_HANDLE; pass++) {
    for (uint32_t i = 0; i < count && chosen == VK_NULL_HANDLE; i++) {
      Candidate c = {};
      vk->vkGetPhysicalDeviceProperties(list[i], &c.properties);
      // With a single device its type is noted, so that a refusal can say it was a CPU device
      // instead of reporting no device at all.
      if (count == 1) only_type = c.properties.deviceType;
      if (c.properties.deviceType != passes[pass]) continue;
      bool qualifies = false;
      rc = candidate_check(device, list[i], surface, &c, &qualifies);
      if (rc) return rc;
      if (qualifies) {
        // The copy takes over the roster's heap block. c goes out of scope without freeing it, and
        // winner's copy is released further down.
        winner = c;
        chosen = list[i];
      }
    }
  }
  if (chosen == VK_NULL_HANDLE) {
    if (count == 1 && only_type == VK_PHYSICAL_DEVICE_TYPE_CPU) {
      return vk_failure_record(device, ZARN_VK_CPU_DEVICE, "physical-device",
                               "No compatible hardware Vulkan 1.1 graphics queue with required driver and presentation support");
    }
    return vk_failure_record(device, ZARN_VK_NO_DEVICE, "physical-device",
                             "No compatible hardware Vulkan 1.1 graphics queue with required driver and presentation support");
  }
  device->physical_device = chosen;
  device->properties = winner.properties;
  device->queue_family = winner.family;
  device->timestamp_valid_bits = winner.timestamp_bits;
  Roster* roster = &winner.roster;

  const bool core12 =
      device->api_version >= ZARN_VK_API_1_2 && winner.properties.apiVersion >= ZARN_VK_API_1_2;
  // The extension route needs both names, because the resolve modes and the render pass entry
  // point are used together; one without the other counts as no support.
  const bool khr_rp2 = roster_has(roster, kRenderPass2) && roster_has(roster, kDepthStencilResolve);
  const bool rp2 = core12 || khr_rp2;
  VkPhysicalDeviceDepthStencilResolveProperties resolve = {};
  resolve.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_STENCIL_RESOLVE_PROPERTIES;
  device->driver_properties = {};
  device->driver_properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
  // The resolve structure is chained only where the device knows it; otherwise its modes stay 0.
  // The chain runs from a field of the record to a local variable, so the link is cut after the
  // query to avoid leaving a dangling pointer in the record.
  device->driver_properties.pNext = rp2 ? &resolve : nullptr;
  VkPhysicalDeviceProperties2 properties2 = {};
  properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
  properties2.pNext = &device->driver_properties;
  vk->vkGetPhysicalDeviceProperties2(chosen, &properties2);
  device->driver_properties.pNext = nullptr;
  device->properties = properties2.properties;

  // Seven is the exact maximum: three names for a device below 1.2, two for a surface with
  // maintenance and two for dynamic state. A new optional extension needs a larger array.
  const char* names[7];
  uint32_t name_count = 0;
  if (!core12) {
    if (khr_rp2) {
      names[name_count++] = kRenderPass2;
      names[name_count++] = kDepthStencilResolve;
    }
    names[name_count++] = kDriverProperties;
  }
  const bool maintenance = surface != VK_NULL_HANDLE && device->surface_maintenance;
  VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT swapchain_maintenance = {};
  swapchain_maintenance.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT;
  swapchain_maintenance.swapchainMaintenance1 = VK_TRUE;
  if (surface != VK_NULL_HANDLE) {
    names[name_count++] = kSwapchain;
    if (maintenance) names[name_count++] = kSwapchainMaintenance;
  }
  // Head of the feature chain passed to vkCreateDevice. Structures are added in front of it, and
  // they must stay alive until that call.
  void* chain = maintenance ? &swapchain_maintenance : nullptr;

  VkPhysicalDeviceExtendedDynamicStateFeaturesEXT dynamic = {};
  dynamic.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT;
  VkPhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic3 = {};
  dynamic3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT;
  bool dynamic_on = false;
  // Dynamic state is used as a whole or not at all: both extensions and the four features tested
  // below must be present.
  if (roster_has(roster, kDynamicState) && roster_has(roster, kDynamicState3)) {
    dynamic.pNext = &dynamic3;
    VkPhysicalDeviceFeatures2 features = {};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    features.pNext = &dynamic;
    vk->vkGetPhysicalDeviceFeatures2(chosen, &features);
    dynamic_on = dynamic.extendedDynamicState && dynamic3.extendedDynamicState3ColorBlendEnable &&
                 dynamic3.extendedDynamicState3ColorBlendEquation &&
                 dynamic3.extendedDynamicState3ColorWriteMask;
    if (dynamic_on) {
      names[name_count++] = kDynamicState;
      names[name_count++] = kDynamicState3;
      // The query filled these structures with whatever the driver supports. Resetting them
      // requests just the four features in use, and the links are rebuilt as dynamic, then
      // dynamic3, then the swapchain structure if there is one.
      dynamic = {};
      dynamic.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT;
      dynamic.extendedDynamicState = VK_TRUE;
      dynamic3 = {};
      dynamic3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_3_FEATURES_EXT;
      dynamic3.extendedDynamicState3ColorBlendEnable = VK_TRUE;
      dynamic3.extendedDynamicState3ColorBlendEquation = VK_TRUE;
      dynamic3.extendedDynamicState3ColorWriteMask = VK_TRUE;
      dynamic.pNext = &dynamic3;
      dynamic3.pNext = chain;
      chain = &dynamic;
    }
  }
  // Last use of the roster; the name list points at the static constants and stays valid.
  roster_free(roster);

  vk->vkGetPhysicalDeviceMemoryProperties(chosen, &device->memory_properties);
  VkPhysicalDeviceFeatures supported = {};
  vk->vkGetPhysicalDeviceFeatures(chosen, &supported);
  // Optional features are enabled by copying the driver's answer, because requesting an
  // unsupported one makes vkCreateDevice fail. Code using them must check enabled_features.
  device->enabled_features = {};
  device->enabled_features.largePoints = supported.largePoints;
  device->enabled_features.samplerAnisotropy = supported.samplerAnisotropy;
  device->enabled_features.occlusionQueryPrecise = supported.occlusionQueryPrecise;

  const float priority = 1.0f;
  VkDeviceQueueCreateInfo queue_info = {};
  queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  queue_info.queueFamilyIndex = device->queue_family;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  VkDeviceCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  info.pNext = chain;
  info.queueCreateInfoCount = 1;
  info.pQueueCreateInfos = &queue_info;
  info.enabledExtensionCount = name_count;
  info.ppEnabledExtensionNames = names;
  info.pEnabledFeatures = &device->enabled_features;
  VkDevice logical = VK_NULL_HANDLE;
  VkResult r = vk->vkCreateDevice(chosen, &info, nullptr, &logical);
  if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkCreateDevice", nullptr);
  // Recorded at once, so that failures in the steps below leave a device that vk_device_close can
  // find and destroy.
  device->device = logical;

  device->cmd_set_cull_mode = nullptr;
  device->cmd_set_front_face = nullptr;
  device->cmd_set_depth_test_enable = nullptr;
  device->cmd_set_depth_write_enable = nullptr;
  device->cmd_set_depth_compare_op = nullptr;
  device->cmd_set_stencil_test_enable = nullptr;
  device->cmd_set_stencil_op = nullptr;
  device->cmd_set_color_blend_enable = nullptr;
  device->cmd_set_color_blend_equation = nullptr;
  device->cmd_set_color_write_mask = nullptr;
  if (dynamic_on) {
    static const char* const kEntries[10] = {
        "vkCmdSetCullModeEXT",         "vkCmdSetFrontFaceEXT",         "vkCmdSetDepthTestEnableEXT",
        "vkCmdSetDepthWriteEnableEXT", "vkCmdSetDepthCompareOpEXT",    "vkCmdSetStencilTestEnableEXT",
        "vkCmdSetStencilOpEXT",        "vkCmdSetColorBlendEnableEXT",  "vkCmdSetColorBlendEquationEXT",
        "vkCmdSetColorWriteMaskEXT"};
    PFN_vkVoidFunction found[10];
    // The ten entry points are stored only if they are all found. Otherwise the pointers stay
    // null, so a caller never sees a partial set even though the extensions were enabled.
    bool all = true;
    for (int i = 0; i < 10; i++) {
      found[i] = vk->vkGetDeviceProcAddr(logical, kEntries[i]);
      all = all && found[i];
    }
    if (all) {
      device->cmd_set_cull_mode = (PFN_vkCmdSetCullModeEXT)found[0];
      device->cmd_set_front_face = (PFN_vkCmdSetFrontFaceEXT)found[1];
      device->cmd_set_depth_test_enable = (PFN_vkCmdSetDepthTestEnableEXT)found[2];
      device->cmd_set_depth_write_enable = (PFN_vkCmdSetDepthWriteEnableEXT)found[3];
      device->cmd_set_depth_compare_op = (PFN_vkCmdSetDepthCompareOpEXT)found[4];
      device->cmd_set_stencil_test_enable = (PFN_vkCmdSetStencilTestEnableEXT)found[5];
      device->cmd_set_stencil_op = (PFN_vkCmdSetStencilOpEXT)found[6];
      device->cmd_set_color_blend_enable = (PFN_vkCmdSetColorBlendEnableEXT)found[7];
      device->cmd_set_color_blend_equation = (PFN_vkCmdSetColorBlendEquationEXT)found[8];
      device->cmd_set_color_write_mask = (PFN_vkCmdSetColorWriteMaskEXT)found[9];
    }
  }
  if (rp2) {
    // The core name is looked up on a 1.2 device and the KHR name otherwise. The lookup may give
    // null, which vk_msaa_sample_mask tests before offering multisampling.
    device->create_render_pass2 = (PFN_vkCreateRenderPass2)vk->vkGetDeviceProcAddr(
        logical, core12 ? "vkCreateRenderPass2" : "vkCreateRenderPass2KHR");
    device->depth_resolve_modes = resolve.supportedDepthResolveModes;
    device->stencil_resolve_modes = resolve.supportedStencilResolveModes;
  }

  VkQueue queue = VK_NULL_HANDLE;
  vk->vkGetDeviceQueue(logical, device->queue_family, 0, &queue);
  if (queue == VK_NULL_HANDLE) {
    return vk_failure_record(device, ZARN_VK_NATIVE, "vkGetDeviceQueue",
                             "Native queue handle absent after device creation");
  }
  device->queue = queue;

  VkCommandPoolCreateInfo pool_info = {};
  pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  // Lets the command buffer be reset on its own, without resetting the whole pool.
  pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pool_info.queueFamilyIndex = device->queue_family;
  r = vk->vkCreateCommandPool(logical, &pool_info, nullptr, &device->command_pool);
  if (r != VK_SUCCESS) {
    // Vulkan does not promise a usable handle after a failed create, so it is set to null and
    // vk_device_close will not try to destroy it. The command buffer and fence below follow the
    // same rule.
    device->command_pool = VK_NULL_HANDLE;
    return vk_failure_record_native(device, r, "vkCreateCommandPool", nullptr);
  }
  VkCommandBufferAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = device->command_pool;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  r = vk->vkAllocateCommandBuffers(logical, &alloc, &device->command_buffer);
  if (r != VK_SUCCESS) {
    device->command_buffer = VK_NULL_HANDLE;
    return vk_failure_record_native(device, r, "vkAllocateCommandBuffers", nullptr);
  }
  // No flags are set, so the fence starts unsignalled.
  VkFenceCreateInfo fence_info = {};
  fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  r = vk->vkCreateFence(logical, &fence_info, nullptr, &device->fence);
  if (r != VK_SUCCESS) {
    device->fence = VK_NULL_HANDLE;
    return vk_failure_record_native(device, r, "vkCreateFence", nullptr);
  }
  return ZARN_VK_OK;
}

// Counts one more object that depends on the device, which keeps vk_device_close from running
// before it is gone. Each successful call needs one zarn_vk_child_close. It is refused while a
// command is pending.
int zarn_vk_child_open(VulkanDevice* device) {
  int rc = vk_core_check(device);
  if (rc) return rc;
  if (device->command_state == ZARN_VK_COMMAND_PENDING) {
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "child-open",
                             "Pending command owns native resources");
  }
  // Refused at the limit because wrapping to 0 would let the device close under its children.
  if (device->child_count == UINT32_MAX) {
    return vk_failure_record(device, ZARN_VK_BOUND, "child-open", "Child counter exhausted");
  }
  device->child_count++;
  return ZARN_VK_OK;
}

// Uses the gate rather than vk_core_check, so a lost or uncertain device is not turned away before
// vk_retire_for_cleanup has decided.
int zarn_vk_child_close(VulkanDevice* device) {
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (device->child_count == 0) {
    return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "child-close",
                             "Child counter underflow refused");
  }
  // Submitted work may still use the child's resources, so it is retired first. If that fails the
  // count stays as it was, and the close can be tried again.
  rc = vk_retire_for_cleanup(device);
  if (rc) return rc;
  device->child_count--;
  return ZARN_VK_OK;
}

namespace {

// Format features required of the colour format, tested as a set by both the multisampling and the
// antialiasing query.
const VkFormatFeatureFlags kColorTargetFeatures =
    VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
    VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
    VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
// The usage goes into the image format query because the sample counts and extents returned hold
// for that exact combination.
const VkImageUsageFlags kColorUsage =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

// 0 and *supported, or the native failure under label.
int image_format_query(VulkanDevice* device, VkFormat format, VkImageUsageFlags usage,
                       const char* label, VkImageFormatProperties* out, bool* supported) {
  *supported = false;
  VkResult r = vk_dispatch()->vkGetPhysicalDeviceImageFormatProperties(
      device->physical_device, format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0, out);
  // An unsupported format is an ordinary answer here: 0 is returned with *supported false, and no
  // failure is recorded.
  if (r == VK_ERROR_FORMAT_NOT_SUPPORTED) return ZARN_VK_OK;
  if (r != VK_SUCCESS) return vk_failure_record_native(device, r, label, nullptr);
  *supported = true;
  return ZARN_VK_OK;
}

}  // namespace

// Gives the usable multisample counts with bit n standing for n samples: 2 samples set 4, 4
// samples set 16, both give 20. These are not VkSampleCountFlagBits values. A mask of 0 means no
// multisampling, and it is a success.
int vk_msaa_sample_mask(VulkanDevice* device, uint32_t* out_mask) {
  int rc = vk_core_check(device);
  if (rc) return rc;
  if (!out_mask) {
    return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "msaa-capabilities", "output required");
  }
  // A separate flag marks the cache as filled, since 0 is a valid cached mask. A failed query
  // returns before the cache is written, so the next call asks again.
  if (device->msaa_mask_cached) {
    *out_mask = device->msaa_mask;
    return ZARN_VK_OK;
  }
  uint32_t mask = 0;
  // Depth and stencil must both resolve by taking sample zero, and the render pass 2 entry point
  // must exist to set up such a resolve. Otherwise the mask stays 0.
  if (device->create_render_pass2 &&
      (device->depth_resolve_modes & VK_RESOLVE_MODE_SAMPLE_ZERO_BIT) &&
      (device->stencil_resolve_modes & VK_RESOLVE_MODE_SAMPLE_ZERO_BIT)) {
    const VulkanDispatch* vk = vk_dispatch();
    VkFormatProperties color = {}, depth = {};
    vk->vkGetPhysicalDeviceFormatProperties(device->physical_device, VK_FORMAT_R8G8B8A8_UNORM, &color);
    vk->vkGetPhysicalDeviceFormatProperties(device->physical_device, VK_FORMAT_D32_SFLOAT_S8_UINT, &depth);
    VkImageFormatProperties color_image = {}, depth_image = {};
    bool color_ok = false, depth_ok = false;
    rc = image_format_query(device, VK_FORMAT_R8G8B8A8_UNORM, kColorUsage, "msaa-color-format",
                            &color_image, &color_ok);
    if (rc) return rc;
    rc = image_format_query(device, VK_FORMAT_D32_SFLOAT_S8_UINT,
                            VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                            "msaa-depth-format", &depth_image, &depth_ok);
    if (rc) return rc;
    const VkFormatFeatureFlags depth_features = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                                VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
                                                VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
    if (color_ok && depth_ok && has_flags(color.optimalTilingFeatures, kColorTargetFeatures) &&
        has_flags(depth.optimalTilingFeatures, depth_features) &&
        (color_image.sampleCounts & VK_SAMPLE_COUNT_1_BIT) &&
        (depth_image.sampleCounts & VK_SAMPLE_COUNT_1_BIT)) {
      const VkPhysicalDeviceLimits& limits = device->properties.limits;
      // A count is usable only if both formats and the three framebuffer limits allow it. If
      // colour allows 1, 2 and 4 samples (7) but depth allows 1 and 4 (5), the intersection is 5
      // and the mask becomes 16. Higher counts are ignored.
      uint32_t d = color_image.sampleCounts & depth_image.sampleCounts &
                   limits.framebufferColorSampleCounts & limits.framebufferDepthSampleCounts &
                   limits.framebufferStencilSampleCounts;
      if (d & VK_SAMPLE_COUNT_2_BIT) mask |= 1u << 2;
      if (d & VK_SAMPLE_COUNT_4_BIT) mask |= 1u << 4;
    }
  }
  device->msaa_mask = mask;
  device->msaa_mask_cached = 1;
  *out_mask = mask;
  return ZARN_VK_OK;
}

// Reports antialiasing modes as a bit mask, where 0 means none and is still a success. Unlike
// vk_msaa_sample_mask it does not consult command_state and caches nothing. A bad argument or
// wrong thread leaves *out_mask untouched; later refusals leave it 0.
int vk_aa_modes(VulkanDevice* device, uint32_t* out_mask) {
  if (!device || device->self != device || !device->device || !device->physical_device || !out_mask) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  if (platform_thread_identity() != device->owner_thread) return ZARN_VK_WRONG_THREAD;
  *out_mask = 0;
  if (device->lost) return ZARN_VK_LOST;
  if (device->closing) return ZARN_VK_WRONG_STATE;
  VkFormatProperties color = {};
  vk_dispatch()->vkGetPhysicalDeviceFormatProperties(device->physical_device,
                                                     VK_FORMAT_R8G8B8A8_UNORM, &color);
  // Linear filtering is required here in addition to the colour target features.
  if (!has_flags(color.optimalTilingFeatures,
                 kColorTargetFeatures | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)) {
    return ZARN_VK_OK;
  }
  VkImageFormatProperties image = {};
  bool supported = false;
  int rc = image_format_query(device, VK_FORMAT_R8G8B8A8_UNORM, kColorUsage,
                              "aa image capabilities", &image, &supported);
  if (rc) return rc;
  if (!supported || !(image.sampleCounts & VK_SAMPLE_COUNT_1_BIT)) return ZARN_VK_OK;
  *out_mask = image.maxExtent.width >= 160 && image.maxExtent.height >= 560 ? 6 : 2;
  return ZARN_VK_OK;
}

// Destroys the logical device and the objects made with it, leaving the instance. It can be called
// again after a failure: handles already destroyed are null and are skipped. A blank record closes
// successfully on the host thread.
int vk_device_close(VulkanDevice* device) {
  if (!device) return ZARN_VK_BAD_ARGUMENT;
  if (record_is_blank(device)) return host_thread_is_current() ? ZARN_VK_OK : ZARN_VK_WRONG_THREAD;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  // Checked before closing is set, so a refusal here leaves the device fully usable while the
  // owner closes its children and returns reserved memory.
  if (device->child_count || device->reserved_bytes) {
    char message[160];
    snprintf(message, sizeof message, "Required children=0 reserved=0; actual children=%u reserved=%llu",
             device->child_count, (unsigned long long)device->reserved_bytes);
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "device-close", message);
  }
  // Stays set from here on, even if a later step fails, so vk_core_check admits no new work.
  // zarn_vk_device_open refuses it too; another device needs vk_instance_close and a fresh
  // instance.
  device->closing = 1;
  if (device->device == VK_NULL_HANDLE) return ZARN_VK_OK;
  // The fence and command buffer may still be in use by the GPU, so outstanding work is retired
  // before they are destroyed.
  rc = vk_retire_for_cleanup(device);
  if (rc) return rc;
  if (device->timing.pending) {
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "device-close",
                             "Pending GPU timing sample");
  }
  const VulkanDispatch* vk = vk_dispatch();
  if (device->fence) vk->vkDestroyFence(device->device, device->fence, nullptr);
  device->fence = VK_NULL_HANDLE;
  if (device->command_pool) vk->vkDestroyCommandPool(device->device, device->command_pool, nullptr);
  device->command_pool = VK_NULL_HANDLE;
  // Destroying the pool frees its command buffers, so the handle is just forgotten.
  device->command_buffer = VK_NULL_HANDLE;
  rc = vk_timing_close(device, &device->timing);
  if (rc) return rc;
  if (device->gpu_timing_enabled) {
    fprintf(stderr, "NATIVE_FENCE_POLL us=%u ready=%llu fallback=%llu\n", device->spin_us,
            (unsigned long long)device->spin_ready, (unsigned long long)device->spin_fallback);
  }
  fprintf(stderr,
          "NATIVE_VULKAN_RESOURCES peak_reserved_bytes=%llu budget_bytes=%llu reserve_refusals=%llu "
          "geometry_arena_fallbacks=%llu uniform_arena_fallbacks=%llu\n",
          (unsigned long long)device->peak_reserved_bytes, (unsigned long long)device->budget_bytes,
          (unsigned long long)device->reserve_refusals,
          (unsigned long long)device->geometry_arena_fallbacks,
          (unsigned long long)device->uniform_arena_fallbacks);
  // Called while the logical device still exists, then cleared so that it runs once.
  if (device->close_report) device->close_report();
  device->close_report = nullptr;
  vk->vkDestroyDevice(device->device, nullptr);
  device->device = VK_NULL_HANDLE;
  device->queue = VK_NULL_HANDLE;
  // The entry point and the cached capabilities belong to the destroyed device and must not be
  // used with another one.
  device->create_render_pass2 = nullptr;
  device->depth_resolve_modes = 0;
  device->stencil_resolve_modes = 0;
  device->msaa_mask = 0;
  device->msaa_mask_cached = 0;
  return ZARN_VK_OK;
}

// Destroys the instance and blanks the record. The logical device must be closed first, and a
// surface made from the instance must already be destroyed by its owner. After this the record
// fails the gate until it is opened again.
int vk_instance_close(VulkanDevice* device) {
  if (!device) return ZARN_VK_BAD_ARGUMENT;
  if (record_is_blank(device)) return host_thread_is_current() ? ZARN_VK_OK : ZARN_VK_WRONG_THREAD;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (device->device || device->child_count || device->reserved_bytes || device->unretired_submission) {
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "instance-close",
                             "Required actual device/children/memory closed; borrowed surface owner must close surface first");
  }
  if (device->instance) vk_dispatch()->vkDestroyInstance(device->instance, nullptr);
  // The failure is carried across the clearing, so the caller can still read why a session ended.
  VulkanFailure failure = device->failure;
  memset(device, 0, sizeof *device);
  device->failure = failure;
  return ZARN_VK_OK;
}
