// The one Vulkan context of the renderer: instance, physical device and queue, logical
// device with its one command stream, the memory budget, buffers and GPU timing.
//
// Host thread only. Results are the Vulkan layer's own codes (below), not status codes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vulkan/vulkan.h>

enum : int {
  ZARN_VK_OK = 0,
  ZARN_VK_BAD_ARGUMENT = 1,    // bad argument, foreign or stale record, counter underflow
  ZARN_VK_UNSUPPORTED = 2,     // unsupported configuration
  ZARN_VK_BOUND = 3,           // a fixed bound, an exhausted counter, the memory budget
  ZARN_VK_HOST_MEMORY = 4,     // host allocation failed
  ZARN_VK_CPU_DEVICE = 5,      // the only physical device is a CPU implementation
  ZARN_VK_NO_DEVICE = 6,       // no usable physical device, or a count outside 1..32
  ZARN_VK_OLD_LOADER = 7,      // the loader is older than 1.1
  ZARN_VK_MISSING = 8,         // a required extension, function or feature is absent
  ZARN_VK_NO_MEMORY = 9,       // no memory type, not host-visible, reservation underflow
  ZARN_VK_WRONG_STATE = 10,    // busy, pending work, closing, or objects still open
  ZARN_VK_WRONG_THREAD = 11,   // off the Vulkan thread or the owner thread
  ZARN_VK_NOT_READY = 12,      // VK_NOT_READY, or a required object is absent
  ZARN_VK_TIMEOUT = 13,        // VK_TIMEOUT
  ZARN_VK_NATIVE = 14,         // any other native failure; uncertain execution
  ZARN_VK_LOST = 15,           // VK_ERROR_DEVICE_LOST
  ZARN_VK_READBACK = 16,       // present readback differs
};

enum : uint32_t {
  ZARN_VK_COMMAND_IDLE = 0,
  ZARN_VK_COMMAND_RECORDING = 1,
  ZARN_VK_COMMAND_EXECUTABLE = 2,
  ZARN_VK_COMMAND_PENDING = 3,
  ZARN_VK_COMMAND_UNCERTAIN = 4,
};

enum : uint64_t {
  ZARN_VK_BUDGET_BYTES = 0x80000000ull,
  ZARN_VK_BUFFER_MAX_BYTES = 0x40000000ull,
  ZARN_VK_WAIT_MAX_NS = 5000000000ull,
};

enum : uint32_t {
  ZARN_VK_API_1_1 = 0x401000,
  ZARN_VK_API_1_2 = 0x402000,
  ZARN_VK_SPIN_DEFAULT_US = 350,
  ZARN_VK_SPIN_MAX_US = 500,
  ZARN_VK_MAX_INSTANCE_EXTENSIONS_REQUESTED = 64,
  ZARN_VK_MAX_PHYSICAL_DEVICES = 32,
};

struct VulkanFailure {
  uint32_t code;
  int32_t native_result;
  uint32_t native_flag;
  char label[64];
  char message[256];
};

struct VulkanDevice;

// Two timestamps around each submission of one command, read back after its fence wait.
struct GpuTimingStream {
  VulkanDevice* device;
  uint64_t cookie;
  VkQueryPool query_pool;
  uint64_t cpu_begin_ns;
  uint64_t cpu_record_end_ns;
  uint64_t cpu_submit_ns;
  uint64_t cpu_wait_ns;
  uint64_t serial;
  uint64_t generation;
  uint64_t samples;
  uint64_t total_ticks;
  uint64_t max_ticks;
  uint64_t cpu_samples;
  uint64_t cpu_record_total_ns;
  uint64_t cpu_submit_total_ns;
  uint64_t cpu_wait_total_ns;
  uint64_t last_totals_ns;
  uint32_t valid_bits;
  uint32_t period_bits;
  uint32_t stream_number;
  uint32_t recording;
  uint32_t pending;
  uint32_t clock_invalid;
};

struct VulkanDevice {
  PFN_vkCmdSetCullModeEXT cmd_set_cull_mode;
  PFN_vkCmdSetFrontFaceEXT cmd_set_front_face;
  PFN_vkCmdSetDepthTestEnableEXT cmd_set_depth_test_enable;
  PFN_vkCmdSetDepthWriteEnableEXT cmd_set_depth_write_enable;
  PFN_vkCmdSetDepthCompareOpEXT cmd_set_depth_compare_op;
  PFN_vkCmdSetStencilTestEnableEXT cmd_set_stencil_test_enable;
  PFN_vkCmdSetStencilOpEXT cmd_set_stencil_op;
  PFN_vkCmdSetColorBlendEnableEXT cmd_set_color_blend_enable;
  PFN_vkCmdSetColorBlendEquationEXT cmd_set_color_blend_equation;
  PFN_vkCmdSetColorWriteMaskEXT cmd_set_color_write_mask;
  VulkanDevice* self;
  VkInstance instance;
  VkPhysicalDevice physical_device;
  VkDevice device;
  VkQueue queue;
  uint32_t queue_family;
  uint32_t timestamp_valid_bits;
  uint32_t gpu_timing_enabled;
  VkCommandPool command_pool;
  VkCommandBuffer command_buffer;
  VkFence fence;
  VkPhysicalDeviceProperties properties;
  VkPhysicalDeviceMemoryProperties memory_properties;
  VkPhysicalDeviceDriverProperties driver_properties;
  VkPhysicalDeviceFeatures enabled_features;
  uintptr_t owner_thread;
  uint64_t cookie;
  uint32_t api_version;
  uint32_t command_state;
  uint64_t submitted_count;
  uint64_t completed_count;
  uint32_t open;
  uint32_t closing;
  uint32_t lost;
  uint64_t submission_id;
  uint64_t retired_submission_id;
  uint32_t unretired_submission;
  int32_t last_fence_result;
  uint32_t fence_result_valid;
  uint32_t child_count;
  uint64_t reserved_bytes;
  uint64_t budget_bytes;
  uint64_t peak_reserved_bytes;
  uint64_t reserve_refusals;
  uint64_t geometry_arena_fallbacks;
  uint64_t uniform_arena_fallbacks;
  uint64_t timing_generation_counter;
  GpuTimingStream timing;
  uint64_t image_serial_counter;
  uint32_t surface_maintenance;
  // The instance offers VK_EXT_surface_maintenance1 at all. Where it does not (some
  // drivers), a surface device needs only VK_KHR_swapchain and presentation falls back.
  uint32_t surface_maintenance_offered;
  PFN_vkCreateRenderPass2 create_render_pass2;
  uint32_t depth_resolve_modes;
  uint32_t stencil_resolve_modes;
  uint32_t msaa_mask;
  uint32_t msaa_mask_cached;
  void* runtime_draw_head;
  // Called once when the device closes, after its own summary lines: the layers above use it
  // for the totals they keep (the draw layer's dropped refusal lines).
  void (*close_report)(void);
  uint32_t spin_us;
  uint64_t spin_ready;
  uint64_t spin_fallback;
  VulkanFailure failure;
};

// Failure recording. Both latch only the first failure and return the code.
int vk_failure_record(VulkanDevice* device, int code, const char* label, const char* message);
int vk_failure_record_native(VulkanDevice* device, VkResult result, const char* label,
                             const char* message);

// The owner gate (1 or 11, nothing recorded) every entry point starts with.
int vk_device_gate(const VulkanDevice* device);
// The gate, then lost, quarantine, closing and an absent device.
int vk_core_check(VulkanDevice* device);

int zarn_vk_instance_open(VulkanDevice* device, uint32_t extension_count,
                          const char* const* extension_names);
// surface may be VK_NULL_HANDLE: a device without presentation. CPU devices are taken
// only when ZARN_VK_ALLOW_CPU is exactly "1" (read here).
int zarn_vk_device_open(VulkanDevice* device, VkSurfaceKHR surface);

int zarn_vk_child_open(VulkanDevice* device);
int zarn_vk_child_close(VulkanDevice* device);

// Bit n set: n samples usable for colour and depth targets (2 and 4 only).
int vk_msaa_sample_mask(VulkanDevice* device, uint32_t* out_mask);
// Bit n set: antialiasing mode n available.
int vk_aa_modes(VulkanDevice* device, uint32_t* out_mask);

int vk_device_close(VulkanDevice* device);
int vk_instance_close(VulkanDevice* device);

// ZARN_VK_SPIN_US as instance open reads it: 350 unless it is 1..3 digits up to 500.
uint32_t vk_spin_us_parse(const char* text);
