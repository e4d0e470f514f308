// The runtime draw: what every draw of the game shares across draws and frames on one
// device (the 59 program modules, six render passes, the pipeline cache, and the caches,
// pools and arenas of the draw resources), and the preparation of one admitted draw into
// render pass, framebuffer, samplers, descriptor set, layouts and pipeline.
//
// Host thread only; results are the Vulkan layer's codes.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <vulkan/vulkan.h>

#include "vulkan/device/vk_device.h"
#include "vulkan/device/vk_memory.h"
#include "vulkan/images/draw_packet.h"
#include "vulkan/images/gpu_image.h"
#include "vulkan/shaders/shader_registry.h"

enum : uint32_t {
  PIPELINE_SETS = 512,
  PIPELINE_WAYS = 8,
  PIPELINE_ENTRIES = PIPELINE_SETS * PIPELINE_WAYS,
  POOLED_BUFFERS = 16,
  SAMPLER_SETS = 128,
  SAMPLER_WAYS = 4,
  SAMPLER_ENTRIES = SAMPLER_SETS * SAMPLER_WAYS,
  SINGLE_DESCRIPTOR_POOLS = 16,
  FRAMEBUFFER_ENTRIES = 32,
  LAYOUT_CLASSES = 16,
  BATCH_SET_NODES = 4096,
  BATCH_POOL_SAMPLERS = 12288,
  BATCH_POOL_UNIFORMS = 8192,
  SHARE_SLOTS = 512,
  BATCH_STATES = 2048,
  GEOMETRY_SLOTS = 8192,
  GEOMETRY_MIN_BYTES = 64,
  GEOMETRY_MAX_BYTES = 0x40000,
  RASTER_INPUTS_BYTES = 256,
  PAYLOAD_MEMO_BYTES = 4096,
  WARM_ROWS = 23,
};

enum : uint64_t {
  GEOMETRY_CACHE_BYTES = 0x400000,
  DRAW_ARENA_START_BYTES = 0x800000,
  // Above this the arena stops doubling and carries no geometry cache.
  DRAW_ARENA_GROW_LIMIT = 0x1FFFFFF,
};

// The buffer pool classes.
enum : uint32_t {
  POOL_VERTEX = 0,
  POOL_UNIFORM = 1,
  POOL_PAYLOAD = 2,
  POOL_INDEX = 3,
  POOL_CLASSES = 4,
};

// The 23 words of a pipeline's identity, in hash order.
struct PipelineKey {
  uint32_t topology;
  uint32_t cull_mode;
  uint32_t front_face;
  uint32_t depth;
  uint32_t samples;
  uint32_t kind;
  uint32_t program;
  uint32_t kind14_constant;
  uint32_t variant;
  uint32_t alpha_discard;
  uint32_t color_write_mask;
  uint32_t depth_test;
  uint32_t depth_write;
  uint32_t depth_compare;
  uint32_t blend_enable;
  uint32_t blend_src;
  uint32_t blend_dst;
  uint32_t blend_op;
  uint32_t stencil_test;
  uint32_t stencil_fail;
  uint32_t stencil_pass;
  uint32_t stencil_depth_fail;
  uint32_t stencil_compare;
};
static_assert(sizeof(PipelineKey) == 23 * 4, "23 key words");

struct PipelineEntry {
  PipelineKey key;
  uint64_t hash;
  uint64_t stamp;
  uint32_t refs;
  uint32_t valid;
  VkRenderPass render_pass;  // one of the runtime draw's six, not owned
  VkDescriptorSetLayout set_layout;
  VkPipelineLayout layout;
  VkPipeline pipeline;
};

struct PooledBuffer {
  VulkanBuffer buffer;
  uint32_t in_use;
  uint32_t allocated;
};

struct SamplerEntry {
  VkSampler sampler;
  uint64_t tag;
  uint32_t min_filter;
  uint32_t mag_filter;
  uint32_t mipmap_mode;
  uint32_t address_u;
  uint32_t address_v;
  float min_lod;
  float max_lod;
  float lod_bias;
  float anisotropy;
  uint64_t stamp;
  uint32_t refs;
};

struct FramebufferEntry {
  VkFramebuffer framebuffer;
  uint64_t color_serial;
  uint64_t depth_serial;
  VkImageView color_view;
  VkImageView depth_view;
  VkImageView color_resolve_view;
  VkImageView depth_resolve_view;
  VkRenderPass render_pass;
  uint32_t width;
  uint32_t height;
  uint32_t depth;
  uint32_t refs;
  uint64_t stamp;
};

struct SingleDescriptorPool {
  VkDescriptorPool pool;
  uint32_t in_use;
};

struct BatchSetNode {
  VkDescriptorSet set;
  BatchSetNode* next;
};

// class = stage mask | 8 when the kind has a payload block. The free list is always the
// tail of the list of all sets: batch open restarts it at the head, new sets are appended.
struct BatchLayoutClass {
  VkDescriptorSetLayout layout;
  BatchSetNode* all_head;
  BatchSetNode* all_tail;
  BatchSetNode* free_head;
};

struct GeometrySlot {
  uint64_t tag;        // 0 empty, else odd
  uint32_t offset;
  uint32_t length;     // 0: claimed, nothing stored yet
  uint64_t alignment;
};

struct GeometryCache {
  GeometrySlot slots[GEOMETRY_SLOTS];
  uint64_t used;
  uint32_t full;
  uint32_t reserved;
  uint8_t shadow[GEOMETRY_CACHE_BYTES];  // a copy of every stored range at its arena offset
};
static_assert(sizeof(GeometryCache) == 4390928, "geometry cache layout");

struct DrawArena {
  VulkanBuffer buffer;
  uint64_t target;
  uint64_t bump;
  uint32_t overflow;
};

struct PayloadMemo {
  uint64_t length;
  uint64_t offset;
  uint8_t bytes[PAYLOAD_MEMO_BYTES];
};

struct DrawState;
struct DrawBatch;

struct RuntimeDraw {
  // Identity.
  RuntimeDraw** slot;
  VulkanDevice* device;
  RuntimeDraw* next;
  uint64_t cookie;
  VkDevice vk_device;
  uint32_t child_counted;
  VkPipelineCache pipeline_cache;
  // Indexed by sample index (1, 2, 4 samples) x 2 + depth.
  VkRenderPass render_passes[6];
  uint64_t use_stamp;
  VkShaderModule modules[SHADER_REGISTRY_COUNT];
  PipelineEntry pipelines[PIPELINE_ENTRIES];
  PipelineEntry* recent;
  // Draw resources.
  PooledBuffer pools[POOL_CLASSES][POOLED_BUFFERS];
  SamplerEntry samplers[SAMPLER_ENTRIES];
  SingleDescriptorPool single_pools[SINGLE_DESCRIPTOR_POOLS];
  FramebufferEntry framebuffers[FRAMEBUFFER_ENTRIES];
  VkDescriptorPool batch_pool;
  BatchLayoutClass classes[LAYOUT_CLASSES];
  BatchSetNode nodes[BATCH_SET_NODES];
  uint32_t batch_sets;
  DrawState* share[SHARE_SLOTS];
  uint8_t uniform_memo[RASTER_INPUTS_BYTES];
  uint64_t uniform_memo_offset;
  uint32_t uniform_memo_valid;
  PayloadMemo payload_memo[4];
  VkQueryPool batch_queries;
  uint32_t batch_query_count;
  DrawArena vertex_arena;
  DrawArena uniform_arena;
  GeometryCache* geometry;
  uint32_t geometry_enabled;
  uint32_t geometry_local;
  uint64_t geometry_hits;
  uint64_t geometry_saved_bytes;
  uint64_t geometry_stored_bytes;
  uint64_t geometry_resets;
  uint64_t sets_allocated;
  uint64_t sets_reused;
  uint64_t sets_shared;
  uint64_t vertex_binds_saved;
  uint64_t index_binds_saved;
  uint64_t semantic_hits;
  uint64_t semantic_bytes_saved;
  // The batch that holds the arenas, and the states of its draws.
  DrawBatch* batch;
  DrawState* batch_states;
  // Format capabilities, queried once.
  uint32_t formats_cached;
  uint32_t sscaled_vertex;
  uint32_t rgba8_linear;
};

// What a draw is drawn into and samples.
struct DrawAttachments {
  GpuImage* color;
  GpuImage* depth;
  GpuImage* stages[3];
  VkImageView color_view;  // a one-level view of the level drawn into, or null
  uint32_t level;
};

// One admitted draw, owned by the slot it was admitted into or embedded in the runtime
// draw's batch array.
struct DrawState {
  DrawState** slot;
  VulkanDevice* device;
  uint64_t cookie;
  DrawAttachments attachments;
  DrawPacket packet;  // every data pointer cleared
  VulkanBuffer own[POOL_CLASSES];  // vertex, raster inputs, payload, index
  VulkanBuffer readback;
  VulkanBuffer* buffers[POOL_CLASSES];
  PooledBuffer* pooled[POOL_CLASSES];
  uint64_t offsets[POOL_CLASSES];
  uint32_t first_vertex;
  uint32_t first_index;
  uint32_t share_slot;
  uint32_t stage_mask;
  uint64_t stage_serials[3];
  VkImageView stage_views[3];
  uint64_t bytes[POOL_CLASSES];
  uint32_t in_arena[POOL_CLASSES];
  uint32_t embedded;
  uint32_t batch_set;
  uint32_t render_pass_borrowed;
  void* readback_host;
  uint64_t readback_color_size;
  VkShaderModule vertex_module;
  VkShaderModule fragment_module;
  VkPipeline pipeline;
  VkPipelineLayout pipeline_layout;
  VkRenderPass render_pass;
  VkFramebuffer framebuffer;
  VkSampler samplers[3];
  VkQueryPool query_pool;
  uint32_t query_shared;
  uint32_t query_index;
  RuntimeDraw* runtime;
  PipelineEntry* pipeline_entry;
  SamplerEntry* sampler_entries[3];
  SingleDescriptorPool* pool_entry;
  FramebufferEntry* framebuffer_entry;
  VkDescriptorSetLayout set_layout;
  VkDescriptorPool descriptor_pool;
  VkDescriptorSet descriptor_set;
  uint64_t submission_id;
  uint64_t submitted_count;
  uint32_t child_counted;
  uint32_t recorded;
  uint32_t submitted;
  uint32_t finished;
  uint32_t readback_pending;
  uint32_t vertex_module_shared;
  uint32_t fragment_module_shared;
  uint32_t framebuffer_borrowed;
};

// Registry index of a packet's vertex and fragment programs.
uint32_t draw_vertex_program(uint32_t kind, uint32_t program);
uint32_t draw_fragment_program(uint32_t program, uint32_t variant);

int runtime_draw_open(VulkanDevice* device, RuntimeDraw** slot, RuntimeDraw** out);
int runtime_draw_preload(VulkanDevice* device, RuntimeDraw** slot);
// Without a runtime draw the module is created for the caller; with one only registry code
// is accepted (2 otherwise) and the shared module is returned.
int runtime_draw_module(VulkanDevice* device, RuntimeDraw* draw, const VkShaderModuleCreateInfo* info,
                        VkShaderModule* out);
int runtime_draw_warm_pipelines(VulkanDevice* device, RuntimeDraw* draw);
int runtime_draw_close(VulkanDevice* device, RuntimeDraw** slot);

// Extended dynamic state: all ten entry points present.
int draw_dynamic_state(const VulkanDevice* device);
void pipeline_key_build(const VulkanDevice* device, const DrawPacket* packet, uint32_t depth, uint32_t samples,
                        PipelineKey* out);
uint64_t pipeline_key_hash(const PipelineKey* key);
int pipeline_key_equal(const PipelineKey* a, const PipelineKey* b);

// Undoes a preparation that went no further than the pipeline (the warm-up's): the entry's
// reference, or the state's own pipeline, layouts, render pass and modules.
void draw_pipeline_drop(VulkanDevice* device, DrawState* state);

int draw_set_layout_create(VulkanDevice* device, const DrawState* state, VkDescriptorSetLayout* out);
int draw_pipeline_prepare(VulkanDevice* device, DrawState* state, int batched, uint32_t depth, uint32_t samples,
                          int warm);
