// The game renderer's description of one draw, shared by the batcher that fills it and the
// renderer that copies, admits and records it. The layout is fixed: both sides and the
// frame capture read it field by field.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum : uint32_t {
  DRAW_PACKET_KINDS = 20,
  DRAW_PACKET_MAX_VERTICES = 65536,
};

// The eleven kind blocks, in packet order.
enum : uint32_t {
  DRAW_BLOCK_KIND1_2 = 0,
  DRAW_BLOCK_KIND3 = 1,
  DRAW_BLOCK_KIND5_7 = 2,
  DRAW_BLOCK_KIND8 = 3,
  DRAW_BLOCK_KIND13 = 4,
  DRAW_BLOCK_KIND14 = 5,
  DRAW_BLOCK_KIND15 = 6,
  DRAW_BLOCK_KIND16 = 7,
  DRAW_BLOCK_KIND17 = 8,
  DRAW_BLOCK_KIND18 = 9,
  DRAW_BLOCK_KIND19 = 10,
  DRAW_BLOCK_COUNT = 11,
};

// One texture stage's sampler.
struct DrawSamplerDesc {
  uint32_t address_u;    // 0 repeat, 1 mirrored repeat, 2 clamp to edge
  uint32_t address_v;
  uint32_t min_filter;   // 0 nearest, 1 linear
  uint32_t mag_filter;
  uint32_t mipmap_mode;
  float min_lod;
  float max_lod;
  float lod_bias;
};

struct DrawPacket {
  const void* vertices;
  uint32_t vertex_count;  // 1..65,536
  uint32_t reserved0;
  const uint16_t* indices;
  uint32_t index_count;   // set together with indices
  uint32_t kind;          // 0..19
  const void* blocks[DRAW_BLOCK_COUNT];
  uint32_t kind14_constant;
  uint32_t disabled_stages;  // stages never sampled, whatever the program samples
  const void* block_kind10;
  const void* block_kind11;
  const void* extra;         // 32-byte record of kinds 10, 11 and 14
  uint32_t topology;         // VkPrimitiveTopology
  uint32_t cull_mode;
  uint32_t front_face;
  uint32_t target_width;
  uint32_t target_height;
  int32_t scissor_x;
  int32_t scissor_y;
  uint32_t scissor_width;
  uint32_t scissor_height;
  uint32_t virtual_width;
  uint32_t virtual_height;
  float aspect_factor;
  float second_scale;
  float viewport_x;
  float viewport_y;
  float viewport_width;
  float viewport_height;
  float viewport_min_depth;
  float viewport_max_depth;
  uint32_t color_write_mask;
  uint32_t depth_test;
  uint32_t depth_write;
  uint32_t depth_compare;
  uint32_t stencil_test;
  uint32_t stencil_fail;
  uint32_t stencil_pass;
  uint32_t stencil_depth_fail;
  uint32_t stencil_compare;
  uint32_t stencil_compare_mask;
  uint32_t stencil_write_mask;
  uint32_t stencil_reference;
  uint32_t blend_enable;
  uint32_t blend_src;
  uint32_t blend_dst;
  uint32_t blend_op;
  DrawSamplerDesc sampler0;
  float anisotropy;
  float mip_bias;
  uint32_t video_filtering;
  DrawSamplerDesc sampler1;
  DrawSamplerDesc sampler2;
  uint32_t program;
  uint32_t alpha_discard;
  uint32_t alpha_test;
  uint32_t alpha_reference;
  uint32_t alpha_compare;
  uint8_t blend_constants[4];
  uint32_t combiner[27];
  float fog_color[4];
  float fog_params[2];
  uint32_t fog_control[2];
  // Non-zero: read the target back after the draw (a replay clears it).
  int32_t readback;
  // Whether the draw records a visibility query; it is also the batch class: packets of
  // different class never share a batch.
  uint32_t visibility;
  // The draw may wait for its batch's submission; a capture replay sets it to mark the
  // packets it draws.
  uint32_t deferred;
};

static_assert(sizeof(DrawSamplerDesc) == 32, "sampler description is 32 bytes");
static_assert(sizeof(DrawPacket) == 576, "draw packet is 576 bytes");
static_assert(offsetof(DrawPacket, vertex_count) == 8);
static_assert(offsetof(DrawPacket, indices) == 16);
static_assert(offsetof(DrawPacket, index_count) == 24);
static_assert(offsetof(DrawPacket, kind) == 28);
static_assert(offsetof(DrawPacket, blocks) == 32);
static_assert(offsetof(DrawPacket, kind14_constant) == 120);
static_assert(offsetof(DrawPacket, disabled_stages) == 124);
static_assert(offsetof(DrawPacket, block_kind10) == 128);
static_assert(offsetof(DrawPacket, block_kind11) == 136);
static_assert(offsetof(DrawPacket, extra) == 144);
static_assert(offsetof(DrawPacket, topology) == 152);
static_assert(offsetof(DrawPacket, target_width) == 164);
static_assert(offsetof(DrawPacket, scissor_x) == 172);
static_assert(offsetof(DrawPacket, virtual_width) == 188);
static_assert(offsetof(DrawPacket, aspect_factor) == 196);
static_assert(offsetof(DrawPacket, viewport_x) == 204);
static_assert(offsetof(DrawPacket, color_write_mask) == 228);
static_assert(offsetof(DrawPacket, depth_test) == 232);
static_assert(offsetof(DrawPacket, stencil_fail) == 248);
static_assert(offsetof(DrawPacket, blend_enable) == 276);
static_assert(offsetof(DrawPacket, sampler0) == 292);
static_assert(offsetof(DrawPacket, anisotropy) == 324);
static_assert(offsetof(DrawPacket, sampler1) == 336);
static_assert(offsetof(DrawPacket, sampler2) == 368);
static_assert(offsetof(DrawPacket, program) == 400);
static_assert(offsetof(DrawPacket, blend_constants) == 420);
static_assert(offsetof(DrawPacket, combiner) == 424);
static_assert(offsetof(DrawPacket, fog_color) == 532);
static_assert(offsetof(DrawPacket, fog_params) == 548);
static_assert(offsetof(DrawPacket, fog_control) == 556);
static_assert(offsetof(DrawPacket, readback) == 564);
static_assert(offsetof(DrawPacket, visibility) == 568);
static_assert(offsetof(DrawPacket, deferred) == 572);
