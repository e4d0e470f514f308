/*
 * Puts its own dispatch table in front of the patient one while a VkWrapperScope lives, so a test
 * can count Vulkan calls, make them fail on cue and fake devices, extensions, memory and query
 * results. Forward builds the plain entry for a call: count it, take a due injection, translate
 * fake device handles, call the real table, run the hook. Overrides replace some entries, using
 * Forward's fn for a counted call and its call for an uncounted one. They share the settings in
 * g_state, so the table goes in after the state is made and comes out before it is deleted.
 */
#include "tests/support/vk_wrapper.h"

#include <string.h>

#include <mutex>
#include <type_traits>

#include "tests/support/vk_patient.h"

namespace {

// Owned by the living VkWrapperScope and null outside one. The constructor overwrites it and the
// destructor clears it, so one scope lives at a time.
VkWrapperState* g_state = nullptr;
// The table that forwarded calls end in, which is the patient one and not whatever was installed
// before the scope.
const VulkanDispatch* g_real = nullptr;
// Installed by address, so it has static storage and is refilled by each scope.
VulkanDispatch g_table;
// Some calls come from several threads at once (the pipeline warm-up): the counts, the
// injections and the after-call hook are reached under one lock, so they stay exact.
std::recursive_mutex g_calls;

// A fake handle is the address of an element of devices, so it is recognised by comparing
// addresses. Growing or reallocating that vector after handles were given out would make them look
// like real devices. Returns -1 for a handle that is not fake.
int fake_index(VkPhysicalDevice physical) {
  if (!g_state || !g_state->fake_devices) return -1;
  for (size_t i = 0; i < g_state->devices.size(); i++) {
    if ((void*)physical == (void*)&g_state->devices[i]) return (int)i;
  }
  return -1;
}

// Arguments pass through unchanged unless the overload below is the better match. Only direct
// arguments are translated, not handles stored inside structures.
template <typename T>
T unwrap(T value) {
  return value;
}
// backing is filled in by physical_devices, so the devices must be enumerated before a fake handle
// is passed on to the driver.
VkPhysicalDevice unwrap(VkPhysicalDevice physical) {
  return fake_index(physical) >= 0 ? g_state->backing : physical;
}

// An injection due now, or null.
const VkWrapperInjection* take(int call) {
  // Calls are skipped first, then hit. With skip 2 and times 1 the first two calls pass, the third
  // gets the injection and later ones pass again. With times 0 nothing is armed and skip is not
  // used up.
  VkWrapperInjection& inj = g_state->injections[call];
  if (!inj.times) return nullptr;
  if (inj.skip) {
    inj.skip--;
    return nullptr;
  }
  inj.times--;
  return &inj;
}

// Declared without a body: only function pointer types match the specialization that follows, so
// anything else fails to compile.
template <int Call, typename Pfn>
struct Forward;
// Splitting the pointer type into R and A gives fn exactly the signature of its table entry, and
// Call gives each entry a function of its own that knows its index without being told.
template <int Call, typename R, typename... A>
struct Forward<Call, R(VKAPI_PTR*)(A...)> {
  using Pfn = R(VKAPI_PTR*)(A...);
  // Reads the dispatch table as a plain array of function pointers. This holds only while the
  // VK_CALL_ numbers follow the order of the table's members and the table has nothing but such
  // pointers up to that index.
  static Pfn real() { return reinterpret_cast<const Pfn*>(g_real)[Call]; }
  // The bare driver call: no count, no injection, no hook. Overrides use it for queries of their
  // own, which must not show up in a test's numbers.
  static R call(A... args) { return real()(unwrap(args)...); }
  // The hook runs with the lock held. A hook that makes Vulkan calls itself locks again on the
  // same thread, which is why the mutex is recursive.
  static void after() {
    std::lock_guard<std::recursive_mutex> hold(g_calls);
    if (g_state->after_call) g_state->after_call(Call);
  }
  // The count and the injection due, taken together under the lock; the driver's call
  // itself runs outside it, so calls made side by side stay side by side.
  static bool counted(VkWrapperInjection* out) {
    // An injected call is counted like any other, because the count goes up before the injection
    // is looked up.
    std::lock_guard<std::recursive_mutex> hold(g_calls);
    g_state->counts[Call]++;
    // Only a call that returns VkResult can report an injected failure. For the others an armed
    // injection stays unused.
    if constexpr (std::is_same_v<R, VkResult>) {
      // Copied out, because another thread may change the stored injection once the lock is
      // released.
      if (const VkWrapperInjection* inj = take(Call)) {
        *out = *inj;
        return true;
      }
    }
    return false;
  }
  static R VKAPI_PTR fn(A... args) {
    VkWrapperInjection inj;
    const bool injected = counted(&inj);
    if constexpr (std::is_same_v<R, VkResult>) {
      if (injected) {
        // With forward set the driver does the work and fills the outputs, yet the caller still
        // sees the injected result. Without it the driver is not reached, the outputs stay as they
        // were and the hook does not run.
        if (inj.forward) {
          call(args...);
          after();
        }
        return inj.result;
      }
    }
    // A void result cannot be held in a variable while the hook runs, so it needs a branch of its
    // own.
    if constexpr (std::is_void_v<R>) {
      call(args...);
      after();
    } else {
      R r = call(args...);
      after();
      return r;
    }
  }
};
#define FWD(name) Forward<VK_CALL_##name, PFN_##name>

// Vulkan's two-step listing: a null out asks for the size, otherwise at most *count entries are
// written. With 5 entries and *count 3, three are copied, *count stays 3 and the result is
// VK_INCOMPLETE.
VkResult list_out(const std::vector<VkExtensionProperties>& list, uint32_t* count,
                  VkExtensionProperties* out) {
  if (!out) {
    *count = (uint32_t)list.size();
    return VK_SUCCESS;
  }
  uint32_t n = *count < list.size() ? *count : (uint32_t)list.size();
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (n) memcpy(out, list.data(), n * sizeof *out);
  *count = n;
  return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VkExtensionProperties named(const std::string& name) {
  VkExtensionProperties p = {};
  // The struct starts zeroed and the last byte is left out of the copy, so a name that is too long
  // is cut but still terminated.
  strncpy(p.extensionName, name.c_str(), sizeof p.extensionName - 1);
  p.specVersion = 1;
  return p;
}

VkResult VKAPI_PTR instance_version(uint32_t* version) {
  // The faked answer does not go through fn, so it is counted here by hand and takes no injection.
  if (g_state->fake_loader) {
    g_state->counts[VK_CALL_vkEnumerateInstanceVersion]++;
    *version = g_state->loader_version;
    return VK_SUCCESS;
  }
  return FWD(vkEnumerateInstanceVersion)::fn(version);
}

const char kSurfaceMaintenance[] = "VK_EXT_surface_maintenance1";
const char kSwapchainMaintenance[] = "VK_EXT_swapchain_maintenance1";

bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
  for (const VkExtensionProperties& e : list) {
    if (strcmp(e.extensionName, name) == 0) return true;
  }
  return false;
}

// The enabled names without `name`.
std::vector<const char*> without(const char* const* names, uint32_t count, const char* name) {
  // Keeps the order and drops repeated matches too. The result points at the caller's strings, so
  // it is valid only as long as they are.
  std::vector<const char*> kept;
  for (uint32_t i = 0; i < count; i++) {
    if (strcmp(names[i], name) != 0) kept.push_back(names[i]);
  }
  return kept;
}

// Unlinks every structure of type `type` from a pNext chain (the chain is the caller's).
void unlink(const void** next, VkStructureType type) {
  // next points at the link, not at the structure, so a match at the head is removed like one
  // further on. After a removal next stays put: in A, X, X, B the link of A moves to the second X
  // and then to B.
  while (*next) {
    const VkBaseInStructure* s = (const VkBaseInStructure*)*next;
    if (s->sType == type) {
      *next = s->pNext;
    } else {
      next = (const void**)&((VkBaseInStructure*)s)->pNext;
    }
  }
}

VkResult VKAPI_PTR instance_extensions(const char* layer, uint32_t* count, VkExtensionProperties* out) {
  // Only the filling call is cut short, not the size query. Neither *count nor out is written, and
  // each such answer uses one up, so a caller that retries gets through in the end.
  if (out && g_state->incomplete_instance_lists) {
    g_state->counts[VK_CALL_vkEnumerateInstanceExtensionProperties]++;
    g_state->incomplete_instance_lists--;
    return VK_INCOMPLETE;
  }
  if (g_state->extra_instance_extensions.empty() && !g_state->maintenance) {
    return FWD(vkEnumerateInstanceExtensionProperties)::fn(layer, count, out);
  }
  // The list is put together here, so counting and injection are done by hand. An injection
  // returns its result directly, whatever its forward flag says.
  g_state->counts[VK_CALL_vkEnumerateInstanceExtensionProperties]++;
  if (const VkWrapperInjection* inj = take(VK_CALL_vkEnumerateInstanceExtensionProperties)) {
    return inj->result;
  }
  uint32_t real = 0;
  // Both queries use the uncounted call, so one call by the test counts once.
  FWD(vkEnumerateInstanceExtensionProperties)::call(layer, &real, nullptr);
  std::vector<VkExtensionProperties> list(real);
  FWD(vkEnumerateInstanceExtensionProperties)::call(layer, &real, list.data());
  // The second query may return fewer entries than the first one announced.
  list.resize(real);
  for (const std::string& name : g_state->extra_instance_extensions) list.push_back(named(name));
  // The extension belongs to the implementation and not to a layer, so it is added only for a null
  // layer, and only if the driver does not list it already.
  if (g_state->maintenance && !layer && !has_extension(list, kSurfaceMaintenance)) {
    list.push_back(named(kSurfaceMaintenance));
  }
  return list_out(list, count, out);
}

VkResult VKAPI_PTR create_instance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator,
                                   VkInstance* out) {
  // In maintenance mode the extension is advertised even if the driver lacks it, and a driver
  // refuses to create an instance with an unknown extension. Its name is therefore taken out of a
  // copy of the info.
  if (!g_state->maintenance || !info) return FWD(vkCreateInstance)::fn(info, allocator, out);
  VkInstanceCreateInfo copy = *info;
  const std::vector<const char*> names =
      without(info->ppEnabledExtensionNames, info->enabledExtensionCount, kSurfaceMaintenance);
  copy.enabledExtensionCount = (uint32_t)names.size();
  copy.ppEnabledExtensionNames = names.data();
  return FWD(vkCreateInstance)::fn(&copy, allocator, out);
}

void VKAPI_PTR features2(VkPhysicalDevice physical, VkPhysicalDeviceFeatures2* out) {
  if (!g_state->maintenance || !out) return FWD(vkGetPhysicalDeviceFeatures2)::fn(physical, out);
  // Found before the chain is changed, since the structure can no longer be reached from out once
  // it is unlinked.
  VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT* asked = nullptr;
  for (VkBaseOutStructure* s = (VkBaseOutStructure*)out->pNext; s; s = s->pNext) {
    if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT) {
      asked = (VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT*)s;
    }
  }
  const void* saved = out->pNext;
  unlink((const void**)&out->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT);
  FWD(vkGetPhysicalDeviceFeatures2)::fn(physical, out);
  out->pNext = (void*)saved;
  // The driver did not see the structure, so the feature is answered here, always as supported.
  if (asked) asked->swapchainMaintenance1 = VK_TRUE;
}

VkResult VKAPI_PTR create_device(VkPhysicalDevice physical, const VkDeviceCreateInfo* info,
                                 const VkAllocationCallbacks* allocator, VkDevice* out) {
  // As with the instance, the advertised extension is hidden from the driver, here together with
  // its feature structure.
  if (!g_state->maintenance || !info) return FWD(vkCreateDevice)::fn(physical, info, allocator, out);
  VkDeviceCreateInfo copy = *info;
  const std::vector<const char*> names =
      without(info->ppEnabledExtensionNames, info->enabledExtensionCount, kSwapchainMaintenance);
  copy.enabledExtensionCount = (uint32_t)names.size();
  copy.ppEnabledExtensionNames = names.data();
  // The chain is the caller's: the kept structures are relinked for the call and their
  // own links restored after it.
  std::vector<const void*> kept;
  for (const VkBaseInStructure* s = (const VkBaseInStructure*)info->pNext; s; s = s->pNext) {
    if (s->sType != VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT) kept.push_back(s);
  }
  // Relink the kept structures through their own pNext for the call, then restore them.
  std::vector<const void*> saved;
  // All the links are read before the first one is rewritten, or the restore would put back
  // relinked values.
  for (const void* s : kept) saved.push_back(((const VkBaseInStructure*)s)->pNext);
  for (size_t i = 0; i < kept.size(); i++) {
    ((VkBaseInStructure*)kept[i])->pNext = i + 1 < kept.size() ? (const VkBaseInStructure*)kept[i + 1] : nullptr;
  }
  copy.pNext = kept.empty() ? nullptr : kept[0];
  // For a chain A, M, B with M the maintenance structure, the driver sees A, B. Afterwards A
  // points to M again, and M still points to B because its own link was never touched. The restore
  // runs whether or not creation succeeded.
  VkResult r = FWD(vkCreateDevice)::fn(physical, &copy, allocator, out);
  for (size_t i = 0; i < kept.size(); i++) ((VkBaseInStructure*)kept[i])->pNext = (const VkBaseInStructure*)saved[i];
  return r;
}

// Stands in for the driver's function: it succeeds without releasing anything and leaves a count
// for the test.
VkResult VKAPI_PTR release_images(VkDevice, const VkReleaseSwapchainImagesInfoEXT*) {
  g_state->release_calls++;
  return VK_SUCCESS;
}

PFN_vkVoidFunction VKAPI_PTR device_proc(VkDevice device, const char* name) {
  // The lookup by name has to agree with the advertised extension, so the local function is handed
  // out even where the driver has none.
  if (g_state->maintenance && name && strcmp(name, "vkReleaseSwapchainImagesEXT") == 0) {
    g_state->counts[VK_CALL_vkGetDeviceProcAddr]++;
    return (PFN_vkVoidFunction)release_images;
  }
  return FWD(vkGetDeviceProcAddr)::fn(device, name);
}

VkResult VKAPI_PTR queue_present(VkQueue queue, const VkPresentInfoKHR* info) {
  // The driver may not know present fences, so they are taken off the present and signalled here
  // instead.
  if (!g_state->maintenance || !info) return FWD(vkQueuePresentKHR)::fn(queue, info);
  std::vector<VkFence> fences;
  const VkSwapchainPresentFenceInfoEXT* fence_info = nullptr;
  for (const VkBaseInStructure* s = (const VkBaseInStructure*)info->pNext; s; s = s->pNext) {
    if (s->sType == VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_FENCE_INFO_EXT) {
      fence_info = (const VkSwapchainPresentFenceInfoEXT*)s;
    }
  }
  if (fence_info) {
    for (uint32_t i = 0; i < fence_info->swapchainCount; i++) {
      // Null entries are passed over. The handles are collected before the fence structure is
      // unlinked.
      if (fence_info->pFences[i]) fences.push_back(fence_info->pFences[i]);
    }
  }
  VkPresentInfoKHR copy = *info;
  unlink(&copy.pNext, VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_FENCE_INFO_EXT);
  VkResult r = FWD(vkQueuePresentKHR)::fn(queue, &copy);
  for (VkFence f : fences) {
    // A submit without batches signals its fence once the earlier work on the queue is done. This
    // happens whatever the present returned, so a wait on the fence ends even after an injected
    // failure. The submits do not appear in the counts.
    if (FWD(vkQueueSubmit)::call(queue, 0, nullptr, f) == VK_SUCCESS) g_state->present_fences_signalled++;
  }
  return r;
}

VkResult VKAPI_PTR physical_devices(VkInstance instance, uint32_t* count, VkPhysicalDevice* out) {
  if (!g_state->fake_devices) return FWD(vkEnumeratePhysicalDevices)::fn(instance, count, out);
  g_state->counts[VK_CALL_vkEnumeratePhysicalDevices]++;
  if (const VkWrapperInjection* inj = take(VK_CALL_vkEnumeratePhysicalDevices)) return inj->result;
  // One real device is enough to back all the fakes. VK_INCOMPLETE just means that the driver has
  // more and is accepted below.
  uint32_t real = 1;
  VkPhysicalDevice first = VK_NULL_HANDLE;
  VkResult r = FWD(vkEnumeratePhysicalDevices)::call(instance, &real, &first);
  if (r != VK_SUCCESS && r != VK_INCOMPLETE) return r;
  g_state->backing = first;
  const uint32_t listed = (uint32_t)g_state->devices.size();
  // More devices can be announced than can be listed. With 2 devices and fake_device_count 5 the
  // size query says 5; the filling call then writes 2 and returns VK_INCOMPLETE, since 2 is less
  // than 5.
  const uint32_t reported = g_state->fake_device_count > listed ? g_state->fake_device_count : listed;
  if (!out) {
    *count = reported;
    return VK_SUCCESS;
  }
  uint32_t n = *count < listed ? *count : listed;
  for (uint32_t i = 0; i < n; i++) out[i] = (VkPhysicalDevice)(void*)&g_state->devices[i];
  *count = n;
  return n < reported ? VK_INCOMPLETE : VK_SUCCESS;
}

// Changes only the type, version and name; everything else remains that of the backing device. An
// api_version of 0 keeps the backing device's version, and real devices are left alone.
void fake_properties(VkPhysicalDevice physical, VkPhysicalDeviceProperties* p) {
  int i = fake_index(physical);
  if (i < 0) return;
  const VkFakePhysical& f = g_state->devices[(size_t)i];
  p->deviceType = f.type;
  if (f.api_version) p->apiVersion = f.api_version;
  snprintf(p->deviceName, sizeof p->deviceName, "fake-%d", i);
}

void VKAPI_PTR properties(VkPhysicalDevice physical, VkPhysicalDeviceProperties* p) {
  FWD(vkGetPhysicalDeviceProperties)::fn(physical, p);
  fake_properties(physical, p);
}

void VKAPI_PTR properties2(VkPhysicalDevice physical, VkPhysicalDeviceProperties2* p) {
  FWD(vkGetPhysicalDeviceProperties2)::fn(physical, p);
  fake_properties(physical, &p->properties);
}

void VKAPI_PTR queue_families(VkPhysicalDevice physical, uint32_t* count, VkQueueFamilyProperties* out) {
  FWD(vkGetPhysicalDeviceQueueFamilyProperties)::fn(physical, count, out);
  // A size query has filled in only the count, so there are no families to edit.
  if (!out) return;
  int i = fake_index(physical);
  for (uint32_t f = 0; f < *count; f++) {
    // The timestamp setting applies to real and fake devices alike, and a negative value leaves
    // the driver's bits. Removing the graphics flag is a choice for each fake device.
    if (g_state->timestamp_bits >= 0) out[f].timestampValidBits = (uint32_t)g_state->timestamp_bits;
    if (i >= 0 && g_state->devices[(size_t)i].no_graphics) out[f].queueFlags &= ~VK_QUEUE_GRAPHICS_BIT;
  }
}

VkResult VKAPI_PTR device_extensions(VkPhysicalDevice physical, const char* layer, uint32_t* count,
                                     VkExtensionProperties* out) {
  int i = fake_index(physical);
  // A fake device with its own list takes precedence over maintenance mode, so it shows exactly
  // the extensions the test gave it, with nothing added. Lists built here are counted but take no
  // injection.
  if ((i < 0 || !g_state->devices[(size_t)i].own_extensions) && g_state->maintenance && !layer) {
    g_state->counts[VK_CALL_vkEnumerateDeviceExtensionProperties]++;
    uint32_t real = 0;
    FWD(vkEnumerateDeviceExtensionProperties)::call(physical, layer, &real, nullptr);
    std::vector<VkExtensionProperties> list(real);
    FWD(vkEnumerateDeviceExtensionProperties)::call(physical, layer, &real, list.data());
    list.resize(real);
    if (!has_extension(list, kSwapchainMaintenance)) list.push_back(named(kSwapchainMaintenance));
    return list_out(list, count, out);
  }
  if (i < 0 || !g_state->devices[(size_t)i].own_extensions) {
    return FWD(vkEnumerateDeviceExtensionProperties)::fn(physical, layer, count, out);
  }
  g_state->counts[VK_CALL_vkEnumerateDeviceExtensionProperties]++;
  std::vector<VkExtensionProperties> list;
  for (const std::string& name : g_state->devices[(size_t)i].extensions) list.push_back(named(name));
  return list_out(list, count, out);
}

void VKAPI_PTR memory_properties(VkPhysicalDevice physical, VkPhysicalDeviceMemoryProperties* out) {
  FWD(vkGetPhysicalDeviceMemoryProperties)::fn(physical, out);
  if (g_state->fake_memory) *out = g_state->memory;
  // Stripping comes after the replacement, so it also works on the faked memory types.
  for (uint32_t t = 0; t < out->memoryTypeCount; t++) {
    out->memoryTypes[t].propertyFlags &= ~g_state->strip_memory_flags;
  }
}

VkResult VKAPI_PTR query_results(VkDevice device, VkQueryPool pool, uint32_t first, uint32_t count,
                                 size_t size, void* data, VkDeviceSize stride, VkQueryResultFlags flags) {
  VkResult r = FWD(vkGetQueryPoolResults)::fn(device, pool, first, count, size, data, stride, flags);
  // The layout expected is two queries of 64-bit words, each a value followed by its availability:
  // 4 words, or 32 bytes. Stamps go to words 0 and 2, availability to words 1 and 3. Smaller reads
  // and results such as VK_NOT_READY are left as the driver gave them.
  if (r == VK_SUCCESS && g_state->fake_stamps && size >= 32) {
    uint64_t* words = (uint64_t*)data;
    words[0] = g_state->stamps[0];
    words[2] = g_state->stamps[1];
  }
  if (r == VK_SUCCESS && g_state->fake_availability && size >= 32) {
    uint64_t* words = (uint64_t*)data;
    words[1] = g_state->availability[0];
    words[3] = g_state->availability[1];
  }
  return r;
}

VkResult VKAPI_PTR image_format(VkPhysicalDevice physical, VkFormat format, VkImageType type, VkImageTiling tiling,
                                VkImageUsageFlags usage, VkImageCreateFlags flags, VkImageFormatProperties* out) {
  VkResult r = FWD(vkGetPhysicalDeviceImageFormatProperties)::fn(physical, format, type, tiling, usage, flags, out);
  // The edit works on the driver's own answer, so it runs only when there is one.
  if (r == VK_SUCCESS && g_state->edit_image_format) g_state->edit_image_format(out);
  return r;
}

VkResult VKAPI_PTR surface_capabilities(VkPhysicalDevice physical, VkSurfaceKHR surface,
                                        VkSurfaceCapabilitiesKHR* out) {
  VkResult r = FWD(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)::fn(physical, surface, out);
  if (r == VK_SUCCESS && g_state->edit_capabilities) g_state->edit_capabilities(out);
  return r;
}

// The same protocol as list_out, for any element type that can be assigned.
template <typename T>
VkResult own_list(const std::vector<T>& list, uint32_t* count, T* out) {
  if (!out) {
    *count = (uint32_t)list.size();
    return VK_SUCCESS;
  }
  uint32_t n = *count < list.size() ? *count : (uint32_t)list.size();
  for (uint32_t i = 0; i < n; i++) out[i] = list[i];
  *count = n;
  return n < list.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VkResult VKAPI_PTR surface_formats(VkPhysicalDevice physical, VkSurfaceKHR surface, uint32_t* count,
                                   VkSurfaceFormatKHR* out) {
  // Empty means no override, so a surface without formats cannot be faked this way. The faked list
  // is counted but takes no injection.
  if (g_state->surface_formats.empty()) {
    return FWD(vkGetPhysicalDeviceSurfaceFormatsKHR)::fn(physical, surface, count, out);
  }
  g_state->counts[VK_CALL_vkGetPhysicalDeviceSurfaceFormatsKHR]++;
  return own_list(g_state->surface_formats, count, out);
}

VkResult VKAPI_PTR present_modes(VkPhysicalDevice physical, VkSurfaceKHR surface, uint32_t* count,
                                 VkPresentModeKHR* out) {
  if (g_state->present_modes.empty()) {
    return FWD(vkGetPhysicalDeviceSurfacePresentModesKHR)::fn(physical, surface, count, out);
  }
  g_state->counts[VK_CALL_vkGetPhysicalDeviceSurfacePresentModesKHR]++;
  return own_list(g_state->present_modes, count, out);
}

VkResult VKAPI_PTR acquire_image(VkDevice device, VkSwapchainKHR swapchain, uint64_t timeout, VkSemaphore semaphore,
                                 VkFence fence, uint32_t* index) {
  VkResult r = FWD(vkAcquireNextImageKHR)::fn(device, swapchain, timeout, semaphore, fence, index);
  // VK_SUBOPTIMAL_KHR also delivers an image. Only the reported index changes: the driver has
  // still acquired its own image and signals the semaphore and fence for it.
  if ((r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) && g_state->acquire_index >= 0) {
    *index = (uint32_t)g_state->acquire_index;
  }
  return r;
}

}  // namespace

// The table is installed last, when the state exists and every entry is filled, because the
// entries use g_state without a check.
VkWrapperScope::VkWrapperScope() {
  // A scope made before the test environment still restores the patient table.
  vk_patient_install();
  g_state = new VkWrapperState();
  g_real = vk_patient_dispatch();
// Gives every call its plain forwarder first. The overrides must come after this, or they would be
// overwritten.
#define ZARN_VK_WRAPPER_FILL(name) g_table.name = FWD(name)::fn;
  ZARN_VK_DISPATCH_CALLS(ZARN_VK_WRAPPER_FILL)
#undef ZARN_VK_WRAPPER_FILL
  g_table.vkEnumerateInstanceVersion = instance_version;
  g_table.vkEnumerateInstanceExtensionProperties = instance_extensions;
  g_table.vkEnumeratePhysicalDevices = physical_devices;
  g_table.vkGetPhysicalDeviceProperties = properties;
  g_table.vkGetPhysicalDeviceProperties2 = properties2;
  g_table.vkGetPhysicalDeviceQueueFamilyProperties = queue_families;
  g_table.vkEnumerateDeviceExtensionProperties = device_extensions;
  g_table.vkGetPhysicalDeviceMemoryProperties = memory_properties;
  g_table.vkGetQueryPoolResults = query_results;
  g_table.vkGetPhysicalDeviceImageFormatProperties = image_format;
  g_table.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = surface_capabilities;
  g_table.vkGetPhysicalDeviceSurfaceFormatsKHR = surface_formats;
  g_table.vkGetPhysicalDeviceSurfacePresentModesKHR = present_modes;
  g_table.vkAcquireNextImageKHR = acquire_image;
  g_table.vkCreateInstance = create_instance;
  g_table.vkGetPhysicalDeviceFeatures2 = features2;
  g_table.vkCreateDevice = create_device;
  g_table.vkGetDeviceProcAddr = device_proc;
  g_table.vkQueuePresentKHR = queue_present;
  // The table that was active is remembered so that the destructor can put it back.
  before_ = vk_dispatch_install(&g_table);
}

VkWrapperScope::~VkWrapperScope() {
  // The old table returns before the state goes, so that new calls no longer reach entries that
  // need it. Calls on other threads must have finished by now.
  vk_dispatch_install(before_);
  delete g_state;
  g_state = nullptr;
}

VkWrapperState& VkWrapperScope::state() { return *g_state; }

void VkWrapperScope::inject(VkWrapperCall call, VkResult result, uint32_t skip, uint32_t times,
                            bool forward) {
  // There is one slot for each call: a new injection replaces the old one along with what was left
  // of its skip and times.
  g_state->injections[call] = VkWrapperInjection{result, skip, times, forward};
}

uint64_t VkWrapperScope::count(VkWrapperCall call) const { return g_state->counts[call]; }

// Gives the same handle that enumeration lists at this index. The index must be below the size of
// devices, and the handle holds only while that vector is not reallocated.
VkPhysicalDevice VkWrapperScope::fake_handle(size_t index) const {
  return (VkPhysicalDevice)(void*)&g_state->devices[index];
}
