// The loading-screen pass: one textured quad of a loading screen drawn into a render
// target's colour and depth-stencil images from a fully specified draw state, with one of
// two retained materials, alpha blending and depth writes that always pass.
// Host thread only; results are the Vulkan layer's codes. A pass is drawn once.
#pragma once

#include <stdint.h>
#include <vulkan/vulkan.h>

#include "vulkan/core/target_state.h"
#include "vulkan/device/vk_memory.h"
#include "vulkan/images/gpu_image.h"
#include "vulkan/images/image_transfer.h"

struct LoadingMaterialEntry {
  const void* handles[3];
  uint32_t material_id;
  uint32_t index;
  uint32_t width;
  uint32_t height;
  uint32_t stride;
  const void* pixels;
  uint64_t bytes;
};

// Entry 0: 32 x 32, stride 128; entry 1: 128 x 128, stride 512.
struct LoadingMaterial {
  LoadingMaterialEntry entries[2];
};

struct LoadingVertex {
  float x, y, z;
  uint8_t bgra[4];
  float offset_x, offset_y;
  float u, v;
};
static_assert(sizeof(LoadingVertex) == 32, "a loading vertex is 32 bytes");

struct LoadingDrawState {
  uint32_t selector;  // 0 or 1: the material
  uint32_t material_id;
  uint32_t unused;
  uint32_t state[5];  // A..E
  LoadingVertex vertices[4];
  float matrix1[16];  // rows
  float matrix2[16];
  float viewport_scale[4];
  float viewport_offset[4];
  uint32_t variant[2];
};

struct LoadingDrawInputs {
  GpuImage* color;
  GpuImage* depth;
  uint64_t resource_generation;
  uint64_t color_generation;
  uint64_t depth_generation;
  uint32_t width;
  uint32_t height;
};

enum : uint32_t {
  LOADING_NEW = 0,
  LOADING_UPLOAD_PENDING = 1,
  LOADING_SUBMITTED = 2,
  LOADING_COMPLETE = 3,
  LOADING_RECORDING = 4,
};

struct LoadingPass {
  LoadingPass** slot;
  VulkanDevice* device;
  uint64_t cookie;
  uint32_t child_counted;
  uint32_t state;
  uint32_t command_begun;
  uint32_t submitted;
  uint64_t attempt;
  uint64_t submission_id;
  LoadingMaterial material;
  LoadingDrawState draw;
  LoadingDrawInputs inputs;
  TargetRequestResult result;
  GpuImage material_image;
  TransferScratch upload;
  VulkanBuffer vertex_buffer;
  VulkanBuffer uniform_buffer;
  VkShaderModule vertex_module;
  VkShaderModule fragment_module;
  VkPipeline pipeline;
  VkRenderPass render_pass;
  VkFramebuffer framebuffer;
  VkSampler sampler;
  VkDescriptorSetLayout set_layout;
  VkPipelineLayout pipeline_layout;
  VkDescriptorPool pool;
  VkDescriptorSet set;
};

int loading_pass_open(VulkanDevice* device, LoadingPass** slot, const LoadingMaterial* material);
// Writes the result on every path past the argument checks.
int loading_pass_draw(VulkanDevice* device, LoadingPass* pass, const LoadingDrawInputs* inputs,
                      const LoadingDrawState* draw, TargetRequestResult* result);
int loading_pass_resume(VulkanDevice* device, LoadingPass* pass, TargetRequestResult* result);
int loading_pass_close(VulkanDevice* device, LoadingPass** slot);
void loading_pass_stats(const LoadingPass* pass, uint64_t* bytes, uint64_t* staging_bytes, uint32_t* in_flight);

// The aspect factor the vertex module applies to x: 1 for 4:3, else (h x 4) / (w x 3).
float loading_aspect_factor(uint32_t width, uint32_t height);
