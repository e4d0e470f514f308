// A dispatch table for tests that stands between the device code and the loader: it counts
// every call, injects results, and fakes the loader version, the instance roster, the
// physical-device list (each fake backed by the real first device), memory types,
// timestamp bits and timestamp values. It forwards to the patient table (vk_patient.h):
// an injected timeout is reported as injected, a real one goes on waiting.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "vulkan/device/vk_dispatch.h"

enum VkWrapperCall : int {
#define ZARN_VK_WRAPPER_ENUM(name) VK_CALL_##name,
  ZARN_VK_DISPATCH_CALLS(ZARN_VK_WRAPPER_ENUM)
#undef ZARN_VK_WRAPPER_ENUM
  VK_CALL_COUNT
};

struct VkFakePhysical {
  VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  uint32_t api_version = 0;             // 0: the real device's
  bool no_graphics = false;             // its families offer no graphics queue
  bool own_extensions = false;          // serve `extensions` instead of the real roster
  std::vector<std::string> extensions;
};

struct VkWrapperInjection {
  VkResult result = VK_SUCCESS;
  uint32_t skip = 0;     // calls that pass before the injection takes effect
  uint32_t times = 0;    // calls that get `result`
  bool forward = false;  // make the real call first, then report `result`
};

struct VkWrapperState {
  uint64_t counts[VK_CALL_COUNT] = {};
  VkWrapperInjection injections[VK_CALL_COUNT];
  bool fake_loader = false;
  uint32_t loader_version = 0;
  std::vector<std::string> extra_instance_extensions;
  uint32_t incomplete_instance_lists = 0;  // list queries (not counts) answered VK_INCOMPLETE
  bool fake_devices = false;
  uint32_t fake_device_count = 0;  // reported count when above the list's size
  std::vector<VkFakePhysical> devices;
  VkPhysicalDevice backing = VK_NULL_HANDLE;
  uint32_t strip_memory_flags = 0;  // removed from every memory type
  bool fake_memory = false;
  VkPhysicalDeviceMemoryProperties memory = {};
  int32_t timestamp_bits = -1;      // -1: the real bits
  bool fake_stamps = false;
  uint64_t stamps[2] = {0, 0};
  bool fake_availability = false;  // the two availability words of a successful query read
  uint64_t availability[2] = {1, 1};
  // Surface queries: the capabilities pass through the edit; non-empty lists replace the
  // formats and present modes the driver reports.
  std::function<void(VkSurfaceCapabilitiesKHR*)> edit_capabilities;
  std::vector<VkSurfaceFormatKHR> surface_formats;
  std::vector<VkPresentModeKHR> present_modes;
  // Image format limits pass through the edit.
  std::function<void(VkImageFormatProperties*)> edit_image_format;
  int64_t acquire_index = -1;  // >= 0: the index every successful acquire reports
  // Runs after every forwarded call (also one whose result is injected), with the call.
  std::function<void(int call)> after_call;
  // Reports the surface and swapchain maintenance extensions and their feature on a driver
  // without them: their names and structures are taken out before the driver sees them,
  // the image release entry answers success (counted here), and a present's fences are
  // signalled by an empty submission queued right after it.
  bool maintenance = false;
  uint64_t release_calls = 0;
  uint64_t present_fences_signalled = 0;
};

// Installs the wrapper with a fresh state for its lifetime.
class VkWrapperScope {
 public:
  VkWrapperScope();
  ~VkWrapperScope();
  VkWrapperState& state();
  void inject(VkWrapperCall call, VkResult result, uint32_t skip = 0, uint32_t times = 1,
              bool forward = false);
  uint64_t count(VkWrapperCall call) const;
  // The handle the wrapper gives the nth fake device.
  VkPhysicalDevice fake_handle(size_t index) const;

 private:
  const VulkanDispatch* before_;
};
