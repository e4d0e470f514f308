// A small Vulkan device for shader tests, opened on the raw loader: one graphics queue,
// geometry shaders, stores from the vertex stages and point size in the geometry stage.
// CPU implementations are taken only when ZARN_VK_ALLOW_CPU is exactly "1", which the
// shader tests set so they run on the software rasterizer, under the validation layer of
// the Vulkan test environment.
#pragma once

#include <vulkan/vulkan.h>

#include <stdint.h>

#include <string>
#include <vector>

struct VkTestDevice {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  uint32_t queue_family = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory = {};
};

// False with the reason when no device offers what the tests need.
bool vk_test_device_open(VkTestDevice *device, std::string *why);
void vk_test_device_close(VkTestDevice *device);

struct VkTestBuffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void *mapped = nullptr;
  VkDeviceSize size = 0;
};

// Host-visible, coherent, mapped, zero-filled.
bool vk_test_buffer_open(const VkTestDevice &device, VkDeviceSize size, VkBufferUsageFlags usage, VkTestBuffer *buffer);
void vk_test_buffer_close(const VkTestDevice &device, VkTestBuffer *buffer);

// One vertex attribute read from its own tightly packed buffer of 32-bit values: floats,
// or with integer set unsigned words (bit patterns the shader reads untouched).
struct VkTestAttribute {
  uint32_t location;
  uint32_t components;  // 1..4
  std::vector<float> values;
  bool integer = false;
};

struct VkTestSpecialization {
  uint32_t id;
  uint32_t value;
};

// Draws vertex_count points through the vertex module and a capture geometry module (none
// when geometry_code is null: the vertex stage alone, nothing captured) with
// rasterization discarded. Uniform blocks go to bindings 0 and 4 (empty: not bound); the
// geometry module writes its records into the storage buffer at binding 5, which is
// returned as words. False with a reason on any Vulkan failure.
struct VkTestCapture {
  const uint32_t *vertex_code;
  size_t vertex_size;
  const uint32_t *geometry_code;
  size_t geometry_size;
  std::vector<VkTestAttribute> attributes;
  std::vector<uint8_t> raster_block;   // binding 0
  std::vector<uint8_t> program_block;  // binding 4
  std::vector<VkTestSpecialization> specialization;
  uint32_t vertex_count;
  uint32_t record_words;  // per vertex
};
bool vk_test_capture_vertices(const VkTestDevice &device, const VkTestCapture &capture, std::vector<uint32_t> *records,
                              std::string *why);

// The same draw built once and submitted as often as wanted (for benchmarks): open builds
// and records it, each run submits it, waits and copies the records out when asked.
struct VkTestCaptureRun;
bool vk_test_capture_open(const VkTestDevice &device, const VkTestCapture &capture, VkTestCaptureRun **run, std::string *why);
bool vk_test_capture_run(VkTestCaptureRun *run, std::vector<uint32_t> *records, std::string *why);
void vk_test_capture_close(VkTestCaptureRun *run);

// An RGBA32F texture bound as a combined image sampler with nearest filtering and clamped
// coordinates; texels row by row, four floats each.
struct VkTestTexture {
  uint32_t binding;
  uint32_t width, height;
  std::vector<float> texels;
};

// Draws point_count 1-pixel points into a point_count x 1 RGBA32F colour target with a
// D32 depth target (depth test always passes, depth writes on), so every fragment input
// arrives exactly as the vertex stage delivered it. The raster block goes to binding 0
// and the push constants (empty: none) to the fragment stage; the colour and depth of each
// pixel come back, the clear values where a fragment was discarded.
struct VkTestFragmentDraw {
  const uint32_t *vertex_code;
  size_t vertex_size;
  const uint32_t *fragment_code;
  size_t fragment_size;
  std::vector<VkTestAttribute> attributes;
  std::vector<uint8_t> raster_block;
  std::vector<uint8_t> push_constants;
  std::vector<VkTestTexture> textures;
  std::vector<VkTestSpecialization> specialization;  // fragment stage
  uint32_t point_count;
  float clear_colour[4];
  float clear_depth;
};
bool vk_test_draw_fragments(const VkTestDevice &device, const VkTestFragmentDraw &draw, std::vector<float> *colours,
                            std::vector<float> *depths, std::string *why);
