/*
 * Decides whether a packet can be drawn on this device with these images and, if so, builds its
 * DrawState. draw_admit checks the packet's own rules, then device limits, attachments and sampled
 * images, and only then fills the state and places its geometry, raster inputs, payload, readback
 * buffer and pipeline. A malformed packet gives ZARN_VK_BAD_ARGUMENT without a line, while
 * something the device or images cannot serve goes through draw_refusal_report. Two process-wide
 * counters cap the printed lines and remember how many were dropped. Once a draw has finished,
 * runtime_pass_readback_copy hands its colour and depth to the caller.
 */
#include "vulkan/draw/draw_admit.h"

#include <fenv.h>
#include <float.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/float/x87_env.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/draw/draw_resources.h"
#include "vulkan/images/image_transfer.h"
#include "vulkan/images/packet_arena.h"

namespace {

// Both count the lines asked for, printed or not, over all devices; they go on rising past the cap
// so that dropped() can subtract it.
std::atomic<uint64_t> g_refusal_lines{0};
std::atomic<uint64_t> g_attachment_lines{0};

// Both ends are included, and NaN fails.
bool finite_in(float v, float lo, float hi) { return isfinite(v) && v >= lo && v <= hi; }

// Copied bytewise because a block or vertex offset need not be aligned for a float.
float load_f32(const void* base, uint64_t offset) {
  float v;
  memcpy(&v, (const uint8_t*)base + offset, 4);
  return v;
}

int16_t load_i16(const void* base, uint64_t offset) {
  int16_t v;
  memcpy(&v, (const uint8_t*)base + offset, 2);
  return v;
}

// Both sizes zero means there is no virtual size. Otherwise the target must be at least as large
// each way and of the same shape, compared by cross products in 64 bits: 640x480 on 1280x960 gives
// 480 * 1280 = 640 * 960 = 614400.
bool virtual_size_valid(const DrawPacket* p) {
  const uint32_t vw = p->virtual_width, vh = p->virtual_height;
  if ((vw == 0) != (vh == 0)) return false;
  if (vw == 0) return true;
  const uint64_t tw = p->target_width, th = p->target_height;
  if (tw < vw || th < vh) return false;
  if ((uint64_t)vh * tw == (uint64_t)vw * th) return true;
  // The one exception to equal shape is 640x480, which may also go to 16:10 and 16:9 targets: for
  // 1920x1080, 1920 * 9 = 1080 * 16 = 17280.
  if (vw != 640 || vh != 480 || th == 0) return false;
  return tw * 3 == th * 4 || tw * 10 == th * 16 || tw * 9 == th * 16;
}

bool scale_factors_valid(const DrawPacket* p) {
  if (!finite_in(p->aspect_factor, 0.0f, 1.0f)) return false;
  if (!finite_in(p->second_scale, 0.0f, 4.0f / 3.0f)) return false;
  // At most one of the two factors may be set.
  if (p->second_scale != 0.0f && p->aspect_factor != 0.0f) return false;
  if (p->aspect_factor == 0.0f) return true;
  if (!p->virtual_width || !p->target_width || !p->target_height) return false;
  // The virtual height is not zero here, because virtual_size_valid ran first and lets a width
  // stand only with a height. For 640x480 on 1920x1080 this is 691200 / 921600 = 0.75.
  const double want = ((double)p->target_height * p->virtual_width) / ((double)p->target_width * p->virtual_height);
  // An exact match after rounding to float, so the sender has to derive the factor from the same
  // sizes; a close value is refused.
  return p->aspect_factor == (float)want;
}

bool viewport_and_scissor_valid(const DrawPacket* p) {
  const float v[6] = {p->viewport_x,      p->viewport_y,         p->viewport_width,
                      p->viewport_height, p->viewport_min_depth, p->viewport_max_depth};
  for (float f : v) {
    if (!isfinite(f)) return false;
  }
  if (!(p->viewport_width > 0.0f) || !(p->viewport_height > 0.0f)) return false;
  // Each depth bound is tested alone, so a minimum above the maximum is accepted.
  if (!finite_in(p->viewport_min_depth, 0.0f, 1.0f) || !finite_in(p->viewport_max_depth, 0.0f, 1.0f)) return false;
  if (p->cull_mode > 3 || p->front_face > 1 || !p->target_width || !p->target_height) return false;
  if (p->scissor_x < 0 || p->scissor_y < 0) return false;
  const uint32_t x = (uint32_t)p->scissor_x, y = (uint32_t)p->scissor_y;
  if (x > p->target_width || y > p->target_height) return false;
  // Subtracting cannot wrap because x and y were just bounded, whereas x plus the width could
  // overflow. With a target 640 wide and x at 600, the width may be at most 40.
  return p->scissor_width <= p->target_width - x && p->scissor_height <= p->target_height - y;
}

bool render_state_valid(const DrawPacket* p) {
  if (p->color_write_mask > 15 || p->depth_test > 1 || p->depth_write > 1 || p->blend_enable > 1) return false;
  // Blend factors and operations are Vulkan's own values, so 14 is the last of the basic factors,
  // SRC_ALPHA_SATURATE, and 4 is the operation MAX.
  if (p->depth_compare > 7 || p->blend_src > 14 || p->blend_dst > 14 || p->blend_op > 4) return false;
  if (p->program > 24 || p->alpha_discard > 1 || p->alpha_test > 1 || p->alpha_reference > 255) return false;
  if (p->stencil_test > 1 || p->visibility > 1) return false;
  if (p->stencil_fail > 7 || p->stencil_pass > 7 || p->stencil_depth_fail > 7 || p->stencil_compare > 7) return false;
  if (p->stencil_compare_mask > 255 || p->stencil_write_mask > 255 || p->stencil_reference > 255) return false;
  // The alpha comparison is checked just when the test is on; otherwise it may hold anything.
  if (p->alpha_test && p->alpha_compare > 7) return false;
  return p->deferred <= 1;
}

// Every vertex's signed word at byte 36 times the block's scale lies in [0, limit).
bool point_scales_valid(const DrawPacket* p, const void* block, double limit) {
  const float scale = load_f32(block, 60);
  if (!isfinite(scale) || !(scale >= 0.0f)) return false;
  const uint32_t stride = packet_vertex_stride(p);
  for (uint32_t v = 0; v < p->vertex_count; v++) {
    // A 16-bit integer times a float needs at most 40 significant bits, so the product in double
    // is exact and the limit test is not blurred by rounding.
    const double size = (double)load_i16(p->vertices, (uint64_t)v * stride + 36) * (double)scale;
    // Written as a negation so that NaN would fail. With a scale of 0.5 and the limit just under
    // 64, a word of 127 gives 63.5 and passes, while 128 gives 64 and fails.
    if (!(size >= 0.0 && size < limit)) return false;
  }
  return true;
}

// Ties each kind to the programs it may use and to the blocks it cannot do without. Null tests
// come before the reads of block or vertex data in the same case, so their order matters. The
// vertices themselves must already be known to exist.
bool kind_program_valid(const DrawPacket* p) {
  const void* const* blocks = p->blocks;
  const uint32_t pr = p->program;
  switch (p->kind) {
    case 0: return pr == 0 || pr == 1;
    case 1: return blocks[DRAW_BLOCK_KIND1_2] && (pr == 0 || pr == 7);
    case 2: return blocks[DRAW_BLOCK_KIND1_2] && pr == 0;
    case 3: return blocks[DRAW_BLOCK_KIND3] && pr == 6;
    case 4: return pr == 2;
    case 5:
    case 6:
    // Kind 5 goes with program 3, kind 6 with 4 and kind 7 with 5.
    case 7: return blocks[DRAW_BLOCK_KIND5_7] && pr == p->kind - 2;
    case 8: return blocks[DRAW_BLOCK_KIND8] && (pr == 8 || pr == 9);
    case 9: return pr == 10;
    case 10: return p->block_kind10 && p->extra && pr == 11;
    case 11:
      if (!p->block_kind11 || !p->extra) return false;
      // Program 7 is allowed when the blend leaves the target colour as it was: source times zero
      // plus destination times one.
      return pr == 12 || (pr == 7 && p->blend_enable == 1 && p->blend_src == VK_BLEND_FACTOR_ZERO &&
                          p->blend_dst == VK_BLEND_FACTOR_ONE && p->blend_op == VK_BLEND_OP_ADD);
    case 12: return pr == 13;
    case 13: return blocks[DRAW_BLOCK_KIND13] && pr == 14;
    case 14: {
      if (!blocks[DRAW_BLOCK_KIND14] || !p->extra || p->kind14_constant > 4) return false;
      if (pr < 15 || pr > 21) return false;
      // Programs 15, 18 and 21 accept 0 or 1 in disabled_stages, the others in this range 0 to 3.
      const uint32_t limit = (pr == 15 || pr == 18 || pr == 21) ? 2 : 4;
      return p->disabled_stages < limit;
    }
    case 15:
      // The limit lies 2^-19, about 0.0000019, below 64, so sizes that reach 64 or come that close
      // are refused.
      return p->topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST && blocks[DRAW_BLOCK_KIND15] && pr == 22 &&
             point_scales_valid(p, blocks[DRAW_BLOCK_KIND15], 64.0 - ldexp(1.0, -19));
    case 16: {
      const void* b = blocks[DRAW_BLOCK_KIND16];
      if (p->topology != VK_PRIMITIVE_TOPOLOGY_POINT_LIST || !b || pr != 23) return false;
      // Compared exactly: the block must hold these very float values, not near ones.
      if (load_f32(b, 1040) != 1.5f || load_f32(b, 1044) != 6.9f || load_f32(b, 1048) != 8.0f ||
          load_f32(b, 1052) != 9.0f) {
        return false;
      }
      const uint32_t stride = packet_vertex_stride(p);
      for (uint32_t v = 0; v < p->vertex_count; v++) {
        // The first eight floats of each vertex must lie in [1, 2); the negated test also refuses
        // NaN.
        for (uint32_t c = 0; c < 8; c++) {
          const float f = load_f32(p->vertices, (uint64_t)v * stride + 4ull * c);
          if (!(f >= 1.0f && f < 2.0f)) return false;
        }
      }
      return true;
    }
    case 17:
      return p->topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST && blocks[DRAW_BLOCK_KIND17] && pr == 24 &&
             point_scales_valid(p, blocks[DRAW_BLOCK_KIND17], 42.0 - ldexp(1.0, -19));
    case 18: return p->topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST && blocks[DRAW_BLOCK_KIND18] && pr == 24;
    case 19: return p->topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST && blocks[DRAW_BLOCK_KIND19] && pr == 24;
    default: return false;
  }
}

// Applies to program 1 alone. The combiner is nine rows of source, replicate and mapping, with row
// i at words 3i to 3i + 2; rows 0 to 3 take fewer sources but more mappings than rows 4 to 8.
bool combiner_valid(const DrawPacket* p) {
  if (p->program != 1) return true;
  for (uint32_t i = 0; i < 9; i++) {
    const uint32_t source = p->combiner[3 * i], replicate = p->combiner[3 * i + 1], mapping = p->combiner[3 * i + 2];
    const bool color = i < 4;
    if (source > (color ? 2u : 4u) || replicate > 1 || mapping > (color ? 7u : 1u)) return false;
    // These three rows must replicate: row 2, for example, is refused unless word 7 is 1.
    if ((i == 2 || i == 3 || i == 8) && replicate != 1) return false;
  }
  return true;
}

// Any stage other than 0 or 1 yields the third sampler, so callers keep the stage below 3.
const DrawSamplerDesc* stage_sampler(const DrawPacket* p, uint32_t stage) {
  return stage == 0 ? &p->sampler0 : stage == 1 ? &p->sampler1 : &p->sampler2;
}

// Kinds 8 and 13 carry a value at byte 32 of each used vertex that must lie in [0, 125);
// negative zero and negative denormals count as zero.
bool palette_rows_valid(const DrawPacket* p) {
  const uint32_t stride = packet_vertex_stride(p);
  const uint32_t used = p->indices ? p->index_count : p->vertex_count;
  for (uint32_t i = 0; i < used; i++) {
    // The indices were already tested against vertex_count in packet_validate, so this read stays
    // inside the vertex array.
    const uint32_t v = p->indices ? p->indices[i] : i;
    const float f = load_f32(p->vertices, (uint64_t)v * stride + 32);
    // The lower bound is exclusive: -0.0 and -1e-40 pass, -FLT_MIN itself fails, and so does NaN.
    if (!(f > -FLT_MIN && f < 125.0f)) return false;
  }
  return true;
}

// One pass over the vertices of a pre-transformed draw, four components at a time: any
// component whose exponent bits are all ones (infinity or NaN) among the first
// `Components` floats of each vertex, except component 10 without the combiner, which may
// hold anything; and whether the colours lie in [0, 1] and, without the combiner, texture
// W is exactly 1. The first is a structural fault, the second a refusal that admission
// reports later with the offending vertex; doing both here reads every vertex once.
typedef uint32_t Lanes __attribute__((vector_size(16)));
typedef float FloatLanes __attribute__((vector_size(16)));
// Comparing vectors gives -1, all bits set, in a lane that holds and 0 in one that does not, so
// results combine with bit operations and no branch.
typedef int32_t MaskLanes __attribute__((vector_size(16)));

// Both answers cover the whole vertex array and do not tell which vertex was at fault;
// pretransformed_values looks for that.
struct PretransformedScan {
  bool finite;
  bool in_range;
};

template <uint32_t Components>
PretransformedScan pretransformed_scan(const uint8_t* vertices, uint32_t count) {
  static_assert(Components == 12 || Components == 16, "packed pre-transformed layouts");
  const Lanes exponent = {0x7F800000u, 0x7F800000u, 0x7F800000u, 0x7F800000u};
  const FloatLanes zero = {0.0f, 0.0f, 0.0f, 0.0f}, one = {1.0f, 1.0f, 1.0f, 1.0f};
  // Component 10 (lane 2 of the third group) is not read without the combiner; texture W
  // is lane 3 of the same group.
  const MaskLanes unread_10 = {-1, -1, 0, -1}, texture_w = {0, 0, 0, -1};
  MaskLanes nonfinite = {0, 0, 0, 0}, outside = {0, 0, 0, 0};
  for (uint32_t v = 0; v < count; v++) {
    // The vertices are read as packed, 48 or 64 bytes each, whatever other stride a caller might
    // have in mind.
    const uint8_t* q = vertices + (size_t)v * Components * 4;
    Lanes w[Components / 4];
    // One 16-byte load a group: a single copy of the whole vertex becomes a string move.
    for (uint32_t i = 0; i < Components / 4; i++) memcpy(&w[i], q + 16 * i, 16);
    for (uint32_t i = 0; i < Components / 4; i++) {
      // Infinity is 0x7F800000 and NaN has the same exponent bits, so both match the mask; 1.0,
      // which is 0x3F800000, does not.
      MaskLanes bad = (MaskLanes)((w[i] & exponent) == exponent);
      if (Components == 12 && i == 2) bad &= unread_10;
      nonfinite |= bad;
    }
    FloatLanes primary;
    memcpy(&primary, &w[1], sizeof primary);
    // Negating the test for being inside makes NaN count as outside, since its comparisons are
    // false.
    outside |= ~((primary >= zero) & (primary <= one));
    if (Components == 16) {
      FloatLanes secondary;
      // Group 3 holds components 12 to 15, which exist just in the 16-float layout.
      memcpy(&secondary, &w[3], sizeof secondary);
      outside |= ~((secondary >= zero) & (secondary <= one));
    } else {
      FloatLanes texture;
      memcpy(&texture, &w[2], sizeof texture);
      // The mask keeps lane 3 of group 2, component 11 at byte 44, the same value that
      // pretransformed_values reads.
      outside |= (texture != one) & texture_w;
    }
  }
  // One bad lane in any vertex leaves a bit set here, so zero means that the whole array passed.
  const bool finite = (nonfinite[0] | nonfinite[1] | nonfinite[2] | nonfinite[3]) == 0;
  const bool in_range = (outside[0] | outside[1] | outside[2] | outside[3]) == 0;
  return {finite, in_range};
}

PretransformedScan pretransformed_check(const DrawPacket* p) {
  // Kind 0 vertices are packed: 16 floats with the combiner program, else 12.
  const uint8_t* vertices = (const uint8_t*)p->vertices;
  return p->program == 1 ? pretransformed_scan<16>(vertices, p->vertex_count)
                         : pretransformed_scan<12>(vertices, p->vertex_count);
}

// Program 1 needs finite fog colours but sets no range on them. Kind 11 and the listed programs
// need valid controls and three colours in [0, 1]; for the remaining draws the fog fields are
// ignored.
bool fog_valid(const DrawPacket* p) {
  if (p->program == 1) {
    for (float f : p->fog_color) {
      if (!isfinite(f)) return false;
    }
  }
  const uint32_t pr = p->program;
  const bool fogged = p->kind == 11 || (pr >= 3 && pr <= 9) || pr == 11 || (pr >= 15 && pr <= 21);
  if (!fogged) return true;
  if (p->fog_control[0] > 1 || p->fog_control[1] > 2) return false;
  for (uint32_t i = 0; i < 3; i++) {
    if (!finite_in(p->fog_color[i], 0.0f, 1.0f)) return false;
  }
  return true;
}

// The rounding mode is asked for twice because the C environment and the SSE control register can
// differ; bits 13 and 14 of MXCSR are zero for rounding to nearest.
bool rounding_nearest(void) { return fegetround() == FE_TONEAREST && (x87_read_mxcsr() & 0x6000u) == 0; }

// Every device that saw a refusal line, printed or dropped, names the dropped ones when it
// closes.
bool line_allowed(VulkanDevice* device, std::atomic<uint64_t>* counter) {
  if (device) device->close_report = draw_refusal_suppressed_report;
  // fetch_add returns the count before this call, so exactly the first DRAW_REFUSAL_LINE_CAP
  // callers are allowed, even across threads. Nothing else is ordered by the counter, hence
  // relaxed.
  return counter->fetch_add(1, std::memory_order_relaxed) < DRAW_REFUSAL_LINE_CAP;
}

uint64_t dropped(const std::atomic<uint64_t>& counter) {
  const uint64_t n = counter.load(std::memory_order_relaxed);
  // Below or at the cap nothing was dropped, and testing first keeps the unsigned subtraction from
  // wrapping.
  return n > DRAW_REFUSAL_LINE_CAP ? n - DRAW_REFUSAL_LINE_CAP : 0;
}

// Two null images do not count as the same one.
bool same_image(const GpuImage* a, const GpuImage* b) { return a && b && a == b; }

int attachment_mismatch(VulkanDevice* device, const DrawPacket* packet, const DrawAttachments* a, int color_valid,
                        int depth_valid) {
  if (line_allowed(device, &g_attachment_lines)) {
    const GpuImage* c = a->color;
    const GpuImage* d = a->depth;
    // Fields of an image that failed draw_image_usable are printed as 0 and not read from it.
    // Depth details also need a valid colour image.
    const bool show_color = color_valid && c;
    const bool show_depth = d && depth_valid && color_valid;
    fprintf(stderr,
            "NATIVE_DRAW_ATTACHMENTS color_valid=%d color_format=%u color_size=%u/%u color_levels=%u "
            "selected_level=%u selected_view=%u depth_present=%u depth_valid=%d depth_format=%u depth_size=%u/%u "
            "depth_levels=%u same=%u\n",
            color_valid, show_color ? c->format : 0, show_color ? c->width : 0, show_color ? c->height : 0,
            show_color ? c->levels : 0, a->level, a->color_view ? 1u : 0u, d ? 1u : 0u,
            !d ? 1 : (color_valid ? depth_valid : 0), show_depth ? d->format : 0, show_depth ? d->width : 0,
            show_depth ? d->height : 0, show_depth ? d->levels : 0, same_image(c, d) ? 1u : 0u);
  }
  return draw_refusal_report(device, packet, "attachment format, level or dimensions do not match draw");
}

// The format capabilities admission asks about, from the runtime draw's cache when there is one.
void format_caps(VulkanDevice* device, RuntimeDraw* draw, uint32_t* sscaled, uint32_t* linear) {
  // With a runtime draw the two format queries are made once; without one they are repeated on
  // each call.
  if (draw && draw->formats_cached) {
    *sscaled = draw->sscaled_vertex;
    *linear = draw->rgba8_linear;
    return;
  }
  const VulkanDispatch* vk = vk_dispatch();
  VkFormatProperties props = {};
  vk->vkGetPhysicalDeviceFormatProperties(device->physical_device, VK_FORMAT_R16_SSCALED, &props);
  *sscaled = (props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) ? 1 : 0;
  props = {};
  vk->vkGetPhysicalDeviceFormatProperties(device->physical_device, VK_FORMAT_R8G8B8A8_UNORM, &props);
  *linear = (props.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) ? 1 : 0;
  if (draw) {
    draw->sscaled_vertex = *sscaled;
    draw->rgba8_linear = *linear;
    draw->formats_cached = 1;
  }
}

// Asks for a feature just when the packet uses it, so a device lacking it can still serve other
// draws. The first shortfall is reported and ends the check.
int capability_refusal(VulkanDevice* device, RuntimeDraw* draw, const DrawPacket* p) {
  const VkPhysicalDeviceFeatures& f = device->enabled_features;
  const VkPhysicalDeviceLimits& l = device->properties.limits;
  if (p->visibility && !f.occlusionQueryPrecise) {
    return draw_refusal_report(device, p, "precise occlusion queries unavailable");
  }
  if (p->topology == VK_PRIMITIVE_TOPOLOGY_POINT_LIST && !f.largePoints) {
    return draw_refusal_report(device, p, "large points unavailable");
  }
  uint32_t sscaled = 0, linear = 0;
  if (p->kind == 15 || p->kind == 17 || p->kind == 19) {
    format_caps(device, draw, &sscaled, &linear);
    if (!sscaled) return draw_refusal_report(device, p, "R16_SSCALED vertex buffers unavailable");
  }
  // Zero means no anisotropy and asks nothing of the device; another value needs the feature and
  // must not exceed the device's limit.
  if (p->anisotropy > 0.0f && (!f.samplerAnisotropy || p->anisotropy > l.maxSamplerAnisotropy)) {
    return draw_refusal_report(device, p, "requested sampler anisotropy unavailable");
  }
  if (draw_payload_size(p) > l.maxUniformBufferRange) {
    return draw_refusal_report(device, p, "uniform payload exceeds device range");
  }
  // Size and position have separate limits: a viewport small enough by itself may still lie
  // outside the bounds range.
  if (p->viewport_width > (float)l.maxViewportDimensions[0] || p->viewport_height > (float)l.maxViewportDimensions[1] ||
      p->viewport_x < l.viewportBoundsRange[0] || p->viewport_y < l.viewportBoundsRange[0] ||
      p->viewport_x + p->viewport_width > l.viewportBoundsRange[1] ||
      p->viewport_y + p->viewport_height > l.viewportBoundsRange[1]) {
    return draw_refusal_report(device, p, "viewport exceeds device bounds");
  }
  return ZARN_VK_OK;
}

// The companion must be single-sampled, usable in the same format and of exactly the given size. A
// null image or one without a companion fails.
bool companion_usable(const VulkanDevice* device, const GpuImage* image, uint32_t format, uint32_t usage,
                      uint32_t width, uint32_t height) {
  const GpuImage* c = image ? image->companion : nullptr;
  return c && c->samples == 1 && draw_image_usable(device, c, format, usage) && c->width == width &&
         c->height == height;
}

// Checks colour and the optional depth image against each other and the packet. Images of unequal
// sample counts and unfit multisample sets get their own reasons; other faults go through
// attachment_mismatch, which prints the sizes and formats. The order of the tests decides which
// reason is reported.
int attachments_check(VulkanDevice* device, const DrawAttachments* a, const DrawPacket* p) {
  GpuImage* color = a->color;
  GpuImage* depth = a->depth;
  const int color_valid =
      draw_image_usable(device, color, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  const int depth_valid =
      draw_image_usable(device, depth, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
  // No depth image is fine. One that is present must be usable, have a single level and differ
  // from the colour image.
  const bool depth_unfit = depth && (!depth_valid || depth->levels > 1 || depth == color);
  if (!color_valid) {
    if (depth && depth->samples != 1) return draw_refusal_report(device, p, "attachment sample counts differ");
    return attachment_mismatch(device, p, a, color_valid, depth_valid);
  }
  if (color->samples == 1) {
    if (depth && depth->samples != 1) return draw_refusal_report(device, p, "attachment sample counts differ");
    if (depth_unfit) return attachment_mismatch(device, p, a, color_valid, depth_valid);
  } else {
    uint32_t mask = 0;
    bool ok = color->samples == 2 || color->samples == 4;
    if (ok) {
      // An error from the query itself is passed on as it is, not turned into a refusal.
      const int rc = vk_msaa_sample_mask(device, &mask);
      if (rc) return rc;
      ok = (mask & (1u << color->samples)) != 0;
    }
    ok = ok && companion_usable(device, color, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                                p->target_width, p->target_height);
    // Multisample drawing is limited to level 0 through the image's own view.
    ok = ok && a->level == 0 && (!a->color_view || a->color_view == color->view);
    if (ok && depth) {
      // Depth needs the colour's sample count and a companion of its own, equal in size to the
      // colour's companion.
      ok = depth->samples == color->samples &&
           companion_usable(device, depth, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                            color->companion->width, color->companion->height);
    }
    if (!ok) return draw_refusal_report(device, p, "multisample attachments or resolve unsupported");
    if (depth_unfit) return attachment_mismatch(device, p, a, color_valid, depth_valid);
  }
  // Shifting a 32-bit value by 32 or more is undefined, so the shift stops at 31; a level that
  // large is refused below in any case unless the image really had it.
  const uint32_t w = color->width >> (a->level < 32 ? a->level : 31);
  const uint32_t h = color->height >> (a->level < 32 ? a->level : 31);
  // A level is at least one pixel each way: a width of 640 is 160 at level 2, and a width of 1 is
  // still 1 at level 3.
  const uint32_t level_w = w ? w : 1, level_h = h ? h : 1;
  // With several levels the caller must supply a view, since the image's own view does not pick
  // the level.
  bool ok = a->level < color->levels && (color->levels == 1 || a->color_view);
  ok = ok && level_w == p->target_width && level_h == p->target_height;
  // Depth has one level, so it must match the size of the selected colour level, not that of the
  // whole colour image.
  ok = ok && (!depth || (depth->width == level_w && depth->height == level_h));
  if (!ok) return attachment_mismatch(device, p, a, color_valid, depth_valid);
  return ZARN_VK_OK;
}

bool is_companion_of(const GpuImage* image, const GpuImage* owner) {
  return image && owner && owner->companion == image;
}

int sampled_check(VulkanDevice* device, RuntimeDraw* draw, const DrawAttachments* a, const DrawPacket* p,
                  uint32_t stage_mask) {
  const VkPhysicalDeviceLimits& l = device->properties.limits;
  for (uint32_t i = 0; i < 3; i++) {
    // Stages the packet does not use are passed over, so their images may be null or unusable.
    if (!(stage_mask & (1u << i))) continue;
    const GpuImage* img = a->stages[i];
    const bool same_color = img && img == a->color;
    const bool same_depth = img && img == a->depth;
    // A companion of an attachment is excluded like the attachment itself, so a draw cannot sample
    // an image tied to what it is writing.
    const bool companion = is_companion_of(img, a->color) || is_companion_of(img, a->depth);
    if (!draw_image_usable(device, img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT) || same_color ||
        same_depth || companion) {
      char reason[256];
      snprintf(reason, sizeof reason,
               "sample invalid layout=%u stage=%u exists=%d same_color=%d same_depth=%d format=%u usage=%u "
               "known=%u value=%u registered=%u",
               p->kind, i, img ? 1 : 0, same_color ? 1 : 0, same_depth ? 1 : 0, img ? img->format : 0,
               img ? img->usage : 0, img ? img->layout_known : 0, img ? img->layout : 0, img ? img->live : 0);
      return draw_refusal_report(device, p, reason);
    }
    // The bias may be negative, so its size is compared.
    if (fabsf(stage_sampler(p, i)->lod_bias) > l.maxSamplerLodBias) {
      return draw_refusal_report(device, p, "sampler LOD bias exceeds device limit");
    }
    DrawSamplerEffective eff;
    const int rc = draw_sampler_effective(p, i, &l, &eff);
    if (rc) return rc;
    // Decided by the effective filters, not those in the packet, because the packet's other
    // settings may change them.
    if (eff.min_filter == VK_FILTER_LINEAR || eff.mag_filter == VK_FILTER_LINEAR) {
      uint32_t sscaled = 0, linear = 0;
      format_caps(device, draw, &sscaled, &linear);
      if (!linear) return draw_refusal_report(device, p, "linear sampling unsupported for image format");
    }
  }
  return ZARN_VK_OK;
}

// Names the first vertex out of range for a pre-transformed draw whose scan found one.
int pretransformed_values(VulkanDevice* device, const DrawPacket* p) {
  const uint32_t stride = packet_vertex_stride(p);
  char reason[128];
  for (uint32_t v = 0; v < p->vertex_count; v++) {
    const uint64_t base = (uint64_t)v * stride;
    for (uint32_t c = 4; c < 8; c++) {
      const float f = load_f32(p->vertices, base + 4ull * c);
      // These ranges must stay equal to those in pretransformed_scan. If this test were looser, a
      // draw that the scan had flagged would come out of here with ZARN_VK_OK and be admitted.
      if (!(f >= 0.0f && f <= 1.0f)) {
        // The %a format prints the exact bits, so a value just above 1 does not show as 1.
        snprintf(reason, sizeof reason, "pretransformed primary vertex=%u component=%u value=%a", v, c, (double)f);
        return draw_refusal_report(device, p, reason);
      }
    }
    if (p->program != 1) {
      const float w = load_f32(p->vertices, base + 44);
      if (w != 1.0f) {
        snprintf(reason, sizeof reason, "pretransformed texture W vertex=%u component=11 value=%a", v, (double)w);
        return draw_refusal_report(device, p, reason);
      }
    } else {
      for (uint32_t c = 12; c < 16; c++) {
        const float f = load_f32(p->vertices, base + 4ull * c);
        if (!(f >= 0.0f && f <= 1.0f)) {
          snprintf(reason, sizeof reason, "pretransformed secondary vertex=%u component=%u value=%a", v, c,
                   (double)f);
          return draw_refusal_report(device, p, reason);
        }
      }
    }
  }
  return ZARN_VK_OK;
}

// Gives the state an occlusion query. A batched draw with a runtime takes a place in one pool
// shared by the batch; any other draw gets a pool of its own with a single query.
int visibility_prepare(VulkanDevice* device, DrawState* s, int batched) {
  const VulkanDispatch* vk = vk_dispatch();
  RuntimeDraw* draw = s->runtime;
  VkQueryPoolCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
  info.queryType = VK_QUERY_TYPE_OCCLUSION;
  if (batched && draw) {
    // The shared pool has BATCH_STATES queries, so the highest valid index is one less.
    if (draw->batch_query_count >= BATCH_STATES) return ZARN_VK_BOUND;
    if (!draw->batch_queries) {
      info.queryCount = BATCH_STATES;
      const VkResult r = vk->vkCreateQueryPool(device->device, &info, nullptr, &draw->batch_queries);
      if (r != VK_SUCCESS) {
        draw->batch_queries = VK_NULL_HANDLE;
        return vk_failure_record_native(device, r, "vkCreateQueryPool", "batch visibility queries");
      }
    }
    s->query_pool = draw->batch_queries;
    // Marks the pool as the runtime's, since the state merely holds a copy of the handle.
    s->query_shared = 1;
    // The next free index is the number already in use; the count itself is not advanced here.
    s->query_index = draw->batch_query_count;
    return ZARN_VK_OK;
  }
  info.queryCount = 1;
  const VkResult r = vk->vkCreateQueryPool(device->device, &info, nullptr, &s->query_pool);
  if (r != VK_SUCCESS) {
    s->query_pool = VK_NULL_HANDLE;
    return vk_failure_record_native(device, r, "vkCreateQueryPool", "runtime visibility query");
  }
  s->query_index = 0;
  return ZARN_VK_OK;
}

int readback_prepare(VulkanDevice* device, DrawState* s) {
  // Stays set on each early return below and is cleared once the scratch memory and the buffer
  // both exist.
  s->readback_pending = 1;
  const DrawPacket* p = &s->packet;
  const GpuImage* color = image_resolved(s->attachments.color);
  const GpuImage* depth = image_resolved(s->attachments.depth);
  // Colour and depth are read back together, so a draw without depth cannot ask for it.
  if (p->readback != 1 || !depth || !color) return ZARN_VK_UNSUPPORTED;
  if (!(color->usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) || !(depth->usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) ||
      depth->encoding != IMAGE_ENCODING_DEPTH_STENCIL) {
    return ZARN_VK_UNSUPPORTED;
  }
  // Widened before multiplying, so that large sizes cannot wrap under the pixel limit.
  const uint64_t pixels = (uint64_t)p->target_width * p->target_height;
  if (pixels > DRAW_READBACK_MAX_PIXELS) return ZARN_VK_BOUND;
  s->readback_color_size = 4 * pixels;
  // Nine bytes a pixel: four of colour, four of depth and one of stencil, in three blocks one
  // after another. For 640x480 that is 307200 * 9 = 2764800 bytes, with depth starting at 1228800.
  s->readback_host = malloc(9 * pixels);
  if (!s->readback_host) return ZARN_VK_HOST_MEMORY;
  const int rc = zarn_vk_buffer_open(device, &s->readback, 9 * pixels, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                     VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
  if (rc) return rc;
  s->readback_pending = 0;
  return ZARN_VK_OK;
}

// The stored packet may outlive the caller's arrays, so the copy keeps no pointer to them. Steps
// that need the data must be given the original packet.
void packet_strip(DrawPacket* p) {
  p->vertices = nullptr;
  p->indices = nullptr;
  for (const void*& b : p->blocks) b = nullptr;
  p->block_kind10 = p->block_kind11 = p->extra = nullptr;
}

}  // namespace

int draw_sampler_desc_valid(const DrawSamplerDesc* d) {
  if (!d) return 0;
  if (d->address_u > 2 || d->address_v > 2 || d->min_filter > 1 || d->mag_filter > 1 || d->mipmap_mode > 1) return 0;
  if (!isfinite(d->min_lod) || !isfinite(d->max_lod) || !isfinite(d->lod_bias)) return 0;
  // Equal limits are valid and pin sampling to one level.
  return d->min_lod <= d->max_lod ? 1 : 0;
}

int draw_indices_valid(const uint16_t* indices, uint32_t index_count, uint32_t vertex_count) {
  // A 16-bit index is at most 65535, so with 65536 or more vertices none can be out of range and
  // the scan is skipped.
  if (vertex_count > 65535) return 1;
  if (!indices) return index_count == 0 ? 1 : 0;
  for (uint32_t i = 0; i < index_count; i++) {
    if (indices[i] >= vertex_count) return 0;
  }
  return 1;
}

namespace {

// The packet's own rules; *values_in_range says whether a pre-transformed draw's colours
// and texture W are in range (always for other kinds), from the same pass over the
// vertices as the finite check.
int packet_validate(const DrawPacket* p, uint32_t* out_stage_mask, bool* values_in_range) {
  // Cleared first, so a packet that fails reports no stages.
  if (out_stage_mask) *out_stage_mask = 0;
  *values_in_range = true;
  if (!p || p->video_filtering > 1) return 0;
  const float a = p->anisotropy;
  if (a != 0.0f && a != 2.0f && a != 4.0f && a != 8.0f && a != 16.0f) return 0;
  // The bias moves in quarter steps: 0.75 * 4 = 3 passes, 0.3 * 4 = 1.2 does not.
  if (!finite_in(p->mip_bias, -2.0f, 2.0f) || p->mip_bias * 4.0f != floorf(p->mip_bias * 4.0f)) return 0;
  if (!virtual_size_valid(p) || !scale_factors_valid(p)) return 0;
  // Topology 0 is the point list. Kinds 15 to 19 alone may use it, and kind_program_valid in turn
  // refuses them any other topology.
  const bool point_kind = p->kind >= 15 && p->kind <= 19;
  if (!((p->topology >= 1 && p->topology <= 5) || (p->topology == 0 && point_kind))) return 0;
  // Has to come before kind_program_valid, which reads the vertices of some kinds.
  if (!p->vertices || p->vertex_count < 1 || p->vertex_count > DRAW_PACKET_MAX_VERTICES || p->kind > 19) return 0;
  if (!viewport_and_scissor_valid(p) || !render_state_valid(p)) return 0;
  if (!kind_program_valid(p)) return 0;
  if (p->kind != 14 && p->disabled_stages != 0) return 0;
  if (!combiner_valid(p)) return 0;
  const uint32_t stages = packet_texture_stages(p);
  for (uint32_t i = 0; i < 3; i++) {
    if ((stages & (1u << i)) && !draw_sampler_desc_valid(stage_sampler(p, i))) return 0;
  }
  // An index pointer and a nonzero count come together or not at all.
  if ((p->indices != nullptr) != (p->index_count != 0)) return 0;
  // Must precede palette_rows_valid, which follows the indices into the vertices.
  if (p->indices && !draw_indices_valid(p->indices, p->index_count, p->vertex_count)) return 0;
  if ((p->kind == 8 || p->kind == 13) && !palette_rows_valid(p)) return 0;
  if (p->kind == 0) {
    const PretransformedScan scan = pretransformed_check(p);
    if (!scan.finite) return 0;
    *values_in_range = scan.in_range;
  }
  if (!fog_valid(p)) return 0;
  if (out_stage_mask) *out_stage_mask = stages;
  return 1;
}

// Admission reads the packet and every vertex and writes the state; a frame's packets
// and vertices have usually left the cache, so every line is asked for at once rather
// than missed one after another.
void admission_prefetch(const DrawPacket* p, DrawState* storage) {
  if (!p) return;
  const char* packet = (const char*)p;
  for (size_t at = 0; at < sizeof *p; at += 64) __builtin_prefetch(packet + at);
  // This runs before the packet is validated, so the vertex count is bounded here as well. At most
  // 16384 bytes, or 256 lines of 64, are requested.
  if (p->vertices && p->vertex_count <= DRAW_PACKET_MAX_VERTICES) {
    const uint64_t length = (uint64_t)p->vertex_count * packet_vertex_stride(p);
    const char* v = (const char*)p->vertices;
    for (uint64_t at = 0; at < length && at < 16384; at += 64) __builtin_prefetch(v + at);
  }
  if (storage) {
    // The second argument asks for the line for writing.
    for (size_t at = 0; at < sizeof *storage; at += 64) __builtin_prefetch((char*)storage + at, 1);
  }
}

}  // namespace

// The outside form drops the range result, so a pre-transformed packet with colours beyond [0, 1]
// is valid here and is refused later by draw_admit.
int draw_packet_validate(const DrawPacket* p, uint32_t* out_stage_mask) {
  bool values_in_range = true;
  return packet_validate(p, out_stage_mask, &values_in_range);
}

// Identity comes first: the self pointer, device and cookie must match before the handles are
// considered. The image must then have all the usage bits asked for and a known layout other than
// UNDEFINED.
int draw_image_usable(const VulkanDevice* device, const GpuImage* image, uint32_t format, uint32_t usage) {
  if (!device || !image || image->self != image || image->device != device || image->cookie != device->cookie) {
    return 0;
  }
  if (!image->live || !image->image || !image->view || !image->memory) return 0;
  if (image->format != format || image->levels == 0 || (image->usage & usage) != usage) return 0;
  return image->layout_known && image->layout != VK_IMAGE_LAYOUT_UNDEFINED ? 1 : 0;
}

int draw_admission_fail(VulkanDevice* device, const char* message) {
  return vk_failure_record(device, ZARN_VK_UNSUPPORTED, "native draw admission", message);
}

// Returns the admission error whether or not the line was printed, so callers can return its
// result directly. Without a packet nothing is printed or counted.
int draw_refusal_report(VulkanDevice* device, const DrawPacket* p, const char* reason) {
  if (p && line_allowed(device, &g_refusal_lines)) {
    fprintf(stderr,
            "NATIVE_DRAW_REFUSAL reason=\"%s\" layout=%u fragment=%u samples=%u topology=%u vertices=%u indices=%u "
            "size=%ux%u viewport=%g/%g/%g/%g lod=%g/%g/%g filters=%u/%u/%u depth=%u/%u visibility=%u deferred=%u\n",
            reason, p->kind, p->program, packet_texture_stages(p), p->topology, p->vertex_count, p->index_count,
            p->target_width, p->target_height, (double)p->viewport_x, (double)p->viewport_y,
            (double)p->viewport_width, (double)p->viewport_height, (double)p->sampler0.min_lod,
            (double)p->sampler0.max_lod, (double)p->sampler0.lod_bias, p->sampler0.min_filter,
            p->sampler0.mag_filter, p->sampler0.mipmap_mode, p->depth_test, p->depth_write, p->visibility,
            p->deferred);
  }
  return draw_admission_fail(device, reason);
}

void draw_refusal_suppressed(uint64_t* refusals, uint64_t* attachments) {
  if (refusals) *refusals = dropped(g_refusal_lines);
  if (attachments) *attachments = dropped(g_attachment_lines);
}

// The totals belong to the process, so with two devices each report covers the refusals of both.
void draw_refusal_suppressed_report(void) {
  const uint64_t r = dropped(g_refusal_lines), a = dropped(g_attachment_lines);
  if (r || a) {
    fprintf(stderr, "NATIVE_DRAW_REFUSAL_SUPPRESSED refusals=%llu attachments=%llu\n", (unsigned long long)r,
            (unsigned long long)a);
  }
}

int draw_admit(VulkanDevice* device, RuntimeDraw** runtime_slot, DrawState** out, const DrawAttachments* attachments,
               const DrawPacket* packet, VkFramebuffer borrowed, DrawState* storage, int batched) {
  // The output slot must be empty, which keeps a live state from being overwritten and lost.
  if (!device || device->self != device || !device->cookie || !device->device || !out || *out || !attachments) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  admission_prefetch(packet, storage);
  uint32_t stage_mask = 0;
  bool values_in_range = true;
  if (!packet_validate(packet, &stage_mask, &values_in_range)) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (device->lost) return ZARN_VK_LOST;
  // Admission needs an idle device: nothing closing, being recorded or still in flight.
  if (device->closing || device->command_state != ZARN_VK_COMMAND_IDLE || device->unretired_submission) {
    return ZARN_VK_WRONG_STATE;
  }
  // A slot may be given while still empty; the runtime is then opened further down, after the
  // checks have passed.
  RuntimeDraw* draw = runtime_slot ? *runtime_slot : nullptr;
  rc = capability_refusal(device, draw, packet);
  if (rc) return rc;
  rc = attachments_check(device, attachments, packet);
  if (rc) return rc;
  rc = sampled_check(device, draw, attachments, packet, stage_mask);
  if (rc) return rc;
  // Held back until now so that a draw failing several checks is reported for its device or images
  // first.
  if (!values_in_range) {
    rc = pretransformed_values(device, packet);
    if (rc) return rc;
  }

  DrawState* s = storage;
  if (s) {
    // A batch's states are reused every frame: everything but the packet, which is copied
    // over next, is cleared once.
    const size_t packet_at = offsetof(DrawState, packet), packet_end = packet_at + sizeof(DrawPacket);
    // Clears the bytes on either side of the packet, so a field added before or after it in
    // DrawState is still zeroed.
    memset(s, 0, packet_at);
    memset((uint8_t*)s + packet_end, 0, sizeof *s - packet_end);
    s->embedded = 1;
  } else {
    static_assert(sizeof(DrawState) <= DRAW_STATE_BYTES, "the draw state fits its allocation");
    s = (DrawState*)calloc(1, DRAW_STATE_BYTES);
    if (!s) return ZARN_VK_HOST_MEMORY;
  }
  s->stage_mask = stage_mask;
  s->slot = out;
  s->device = device;
  s->cookie = device->cookie;
  s->attachments = *attachments;
  s->packet = *packet;
  // From here on the state's own packet has no data pointers, which is why the calls below take
  // the caller's packet.
  packet_strip(&s->packet);
  *out = s;

  // The state is already in the caller's slot, so this and later failures leave it there, partly
  // built, for the caller to close. Flags such as child_counted record how far it got.
  rc = zarn_vk_child_open(device);
  if (rc) return rc;
  s->child_counted = 1;
  if (runtime_slot) {
    rc = runtime_draw_open(device, runtime_slot, &s->runtime);
    if (rc) return rc;
  }
  if (packet->visibility) {
    rc = visibility_prepare(device, s, batched);
    if (rc) return rc;
  }
  rc = draw_geometry_place(device, s, packet, batched);
  if (rc) return rc;
  uint8_t raster[RASTER_INPUTS_BYTES];
  draw_raster_inputs_build(packet, attachments, stage_mask, raster);
  rc = draw_raster_inputs_place(device, s, raster, batched);
  if (rc) return rc;
  rc = draw_payload_place(device, s, packet, batched);
  if (rc) return rc;
  if (packet->readback) {
    rc = readback_prepare(device, s);
    if (rc) return rc;
  }
  if (borrowed) {
    s->framebuffer = borrowed;
    // Tells a framebuffer lent by the caller from one that the state owns.
    s->framebuffer_borrowed = 1;
  }
  // Offsets of 2^32 or more are refused, so either one fits in 32 bits without loss.
  if (s->offsets[POOL_UNIFORM] > 0xFFFFFFFFull || s->offsets[POOL_PAYLOAD] > 0xFFFFFFFFull) return ZARN_VK_BOUND;
  return draw_pipeline_prepare(device, s, batched, attachments->depth ? 1 : 0, attachments->color->samples, 0);
}

// Copies a finished draw's colour and packed depth to the caller. All work is done in the host
// scratch memory and the outputs are written at the very end, so an error leaves both untouched.
int runtime_pass_readback_copy(VulkanDevice* device, DrawState* s, void* color, void* depth, uint64_t length) {
  if (!device || !s || s->slot == nullptr || *s->slot != s || s->device != device || s->cookie != device->cookie) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  if (!s->finished || !s->packet.readback || !s->readback_host || !color || !depth) return ZARN_VK_BAD_ARGUMENT;
  // Each output is exactly four bytes a pixel, so one length serves for both.
  if (length != s->readback_color_size || length == 0) return ZARN_VK_BAD_ARGUMENT;
  const uintptr_t c = (uintptr_t)color, d = (uintptr_t)depth;
  if (c > UINTPTR_MAX - length || d > UINTPTR_MAX - length) return ZARN_VK_BAD_ARGUMENT;
  // The two outputs must not overlap, and the test above keeps these sums from wrapping. With
  // colour at 1000, depth at 1400 and a length of 500, 1000 < 1900 and 1400 < 1500, so they are
  // refused.
  if (c < d + length && d < c + length) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (!rounding_nearest()) {
    return vk_failure_record(device, ZARN_VK_UNSUPPORTED, "images_readback", "FE/MXCSR rounding must be nearest");
  }
  uint8_t* host = (uint8_t*)s->readback_host;
  // Two blocks of length bytes and a quarter more make up the nine bytes a pixel that
  // readback_prepare laid out.
  rc = zarn_vk_buffer_read(device, &s->readback, 0, host, 2 * length + length / 4);
  if (rc) return rc;
  const uint64_t pixels = length / 4;
  for (uint64_t i = 0; i < pixels; i++) {
    const float v = load_f32(host + length, 4 * i);
    // The negated test catches NaN too. One bad pixel fails the whole readback before anything is
    // packed.
    if (!(v >= 0.0f && v <= 1.0f)) {
      return vk_failure_record(device, ZARN_VK_READBACK, "images_readback",
                               "actual copied depth nonfinite/outside0..1");
    }
  }
  // Tested again right before packing, in case the rounding mode changed during the read.
  if (!rounding_nearest()) {
    return vk_failure_record(device, ZARN_VK_UNSUPPORTED, "images_readback", "FE/MXCSR rounding must remain nearest");
  }
  // Packs the stencil bytes into the depth block in place, which is why depth is copied from there
  // below. A second call reads the buffer afresh and so does not pack twice.
  depth_stencil_pack(host + length, host + 2 * length, pixels);
  memcpy(color, host, length);
  memcpy(depth, host + length, length);
  return ZARN_VK_OK;
}

// Starting again from zero lets lines print once more and forgets the dropped ones.
void draw_refusal_counts_reset(void) {
  g_refusal_lines.store(0, std::memory_order_relaxed);
  g_attachment_lines.store(0, std::memory_order_relaxed);
}
