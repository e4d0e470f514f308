/*
 * Runs draw_packet_validate over a table of cases: each row starts from a valid packet, changes a
 * few fields or bytes, and states whether the result is still admitted. Inputs owns the vertex,
 * block, extra and index storage that the packet points into, so a row can spoil the data as well
 * as the packet's own words. For each row the loop resets Inputs, calls start with the row's kind
 * and program, applies the edit and validates. The texture stage mask is compared too, since a
 * refusal has to give zero.
 */
#include <math.h>
#include <string.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "vulkan/draw/draw_admit.h"
#include "vulkan/images/packet_arena.h"

namespace {

// Reinterprets a bit pattern through memcpy, which avoids the undefined behaviour of a pointer
// cast. The palette cases use it for 0x80000001, the negative denormal nearest zero.
float f32_bits(uint32_t bits) {
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

// Offsets are in bytes because a vertex can mix floats and 16-bit values. Nothing checks the
// range: the offset plus the value's size must stay within the vector.
void put_f32(std::vector<uint8_t>& bytes, size_t at, float v) { memcpy(&bytes[at], &v, 4); }
void put_i16(std::vector<uint8_t>& bytes, size_t at, int16_t v) { memcpy(&bytes[at], &v, 2); }

// Inputs that every case starts from: a valid packet of the case's kind over its own bytes.
struct Inputs {
  // 1024 zero bytes hold sixteen vertices at the 64-byte stride of program 1, the widest one
  // written below.
  std::vector<uint8_t> vertices = std::vector<uint8_t>(64 * 16, 0);
  std::vector<uint8_t> block = std::vector<uint8_t>(4096, 0);
  uint8_t extra[32] = {};
  uint16_t indices[3] = {0, 1, 2};
  DrawPacket p = {};

  // Builds the packet that the edit then alters. It stores raw pointers into the vectors, so it
  // has to run after Inputs is assigned; copying Inputs later would leave the copy's packet
  // pointing at the first one's storage.
  void start(uint32_t kind, uint32_t program) {
    p = {};
    p.kind = kind;
    p.program = program;
    p.vertices = vertices.data();
    p.vertex_count = 3;
    p.topology = kind >= 15 ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    p.target_width = 64;
    p.target_height = 48;
    p.scissor_width = 64;
    p.scissor_height = 48;
    p.viewport_width = 64;
    p.viewport_height = 48;
    p.viewport_max_depth = 1;
    p.color_write_mask = 15;
    p.sampler0 = {0, 0, 1, 1, 0, 0.0f, 1.0f, 0.0f};
    p.sampler1 = p.sampler0;
    p.sampler2 = p.sampler0;
    // packet_block_field gives the address of the block pointer that belongs to this kind, and the
    // null test covers a kind without one. The cast drops const so that the pointer can be set
    // through it.
    const void** field = const_cast<const void**>(packet_block_field(&p));
    if (field) *field = block.data();
    p.extra = extra;
    if (kind == 16) {
      // The rows further down refuse 6.9f moved by one ulp either way, so these literals have to
      // stay bit-exact.
      put_f32(block, 1040, 1.5f);
      put_f32(block, 1044, 6.9f);
      put_f32(block, 1048, 8.0f);
      put_f32(block, 1052, 9.0f);
      // The vertex values tested for this kind must be at least 1 and below 2, so zeroed vertices
      // would be refused.
      for (size_t i = 0; i + 4 <= vertices.size(); i += 4) put_f32(vertices, i, 1.0f);
    }
    // This float scales the 16-bit size at byte 36 of each vertex. With a scale of 1 and zeroed
    // vertices the sizes are 0, which passes.
    if (kind == 15 || kind == 17) put_f32(block, 60, 1.0f);
  }
  void target(uint32_t w, uint32_t h) {
    p.target_width = w;
    p.target_height = h;
  }
};

// edit runs on inputs already filled by start, and valid is the exact return value expected.
struct Case {
  const char* name;
  uint32_t kind;
  uint32_t program;
  std::function<void(Inputs&)> edit;
  int valid;
};

// This is 64 - 2^-18, as floats from 32 up to 64 are spaced 2^-18 apart.
const float kBelow64 = nextafterf(64.0f, 0.0f);
// 64 - 2^-19 and 42 - 2^-19 as products of a small integer and an exact f32.
const float kEdge64Over31 = 1082401.0f / 524288.0f;
// Both edge constants are exact floats, but 1082401 * 31 = 33554431 = 2^25 - 1 needs 25 bits, so
// that product lies halfway between two floats and rounds to the even one, 64. In the same way
// 4404019 * 5 = 22020095 is one less than 42 * 2^19, and its product rounds up to 42.
const float kEdge42Over5 = 4404019.0f / 524288.0f;

// The validator answers only 0 or 1, so a refused row does not show which rule refused it. An
// accepted neighbour that differs by one step or one ulp is what ties the refusal to its limit.
TEST(DrawPacketValidateTest, EveryRuleOnBothSidesOfItsBoundary) {
  const Case cases[] = {
      {"base", 4, 2, [](Inputs&) {}, 1},
      // Filtering, anisotropy and mip bias.
      {"video filtering 1", 4, 2, [](Inputs& in) { in.p.video_filtering = 1; }, 1},
      {"video filtering 2", 4, 2, [](Inputs& in) { in.p.video_filtering = 2; }, 0},
      {"anisotropy 16", 4, 2, [](Inputs& in) { in.p.anisotropy = 16.0f; }, 1},
      {"anisotropy 3", 4, 2, [](Inputs& in) { in.p.anisotropy = 3.0f; }, 0},
      {"mip bias -2", 4, 2, [](Inputs& in) { in.p.mip_bias = -2.0f; }, 1},
      {"mip bias 0.25", 4, 2, [](Inputs& in) { in.p.mip_bias = 0.25f; }, 1},
      {"mip bias 0.3", 4, 2, [](Inputs& in) { in.p.mip_bias = 0.3f; }, 0},
      {"mip bias 2.25", 4, 2, [](Inputs& in) { in.p.mip_bias = 2.25f; }, 0},
      {"mip bias nan", 4, 2, [](Inputs& in) { in.p.mip_bias = NAN; }, 0},
      // Virtual screen.
      {"virtual 640x480 on 1920x1080", 4, 2,
       [](Inputs& in) {
         // A 4:3 picture on a 16:9 target passes; the next row puts the same picture on 2560x1080,
         // which is 64:27, and is refused.
         in.target(1920, 1080);
         in.p.virtual_width = 640;
         in.p.virtual_height = 480;
       },
       1},
      {"virtual 640x480 on 2560x1080", 4, 2,
       [](Inputs& in) {
         in.target(2560, 1080);
         in.p.virtual_width = 640;
         in.p.virtual_height = 480;
       },
       0},
      {"virtual 640x480 on 1280x800", 4, 2,
       [](Inputs& in) {
         in.target(1280, 800);
         in.p.virtual_width = 640;
         in.p.virtual_height = 480;
       },
       1},
      {"virtual 320x200 on 640x400, same ratio", 4, 2,
       [](Inputs& in) {
         in.target(640, 400);
         in.p.virtual_width = 320;
         in.p.virtual_height = 200;
       },
       1},
      {"virtual 320x200 on 640x480", 4, 2,
       [](Inputs& in) {
         in.target(640, 480);
         in.p.virtual_width = 320;
         in.p.virtual_height = 200;
       },
       0},
      {"virtual larger than target", 4, 2,
       [](Inputs& in) {
         in.target(32, 24);
         in.p.virtual_width = 64;
         in.p.virtual_height = 48;
       },
       0},
      {"virtual width only", 4, 2, [](Inputs& in) { in.p.virtual_width = 64; }, 0},
      // Aspect and second scale.
      {"aspect 0.75 exact", 4, 2,
       [](Inputs& in) {
         // The factor equals the virtual ratio over the target ratio: (640 / 480) / (1280 / 720) =
         // (4 / 3) / (16 / 9) = 0.75, which a float holds exactly. The next two rows refuse both
         // neighbouring floats, so no tolerance applies.
         in.target(1280, 720);
         in.p.virtual_width = 640;
         in.p.virtual_height = 480;
         in.p.aspect_factor = 0.75f;
       },
       1},
      {"aspect next above 0.75", 4, 2,
       [](Inputs& in) {
         in.target(1280, 720);
         in.p.virtual_width = 640;
         in.p.virtual_height = 480;
         in.p.aspect_factor = nextafterf(0.75f, 1.0f);
       },
       0},
      {"aspect next below 0.75", 4, 2,
       [](Inputs& in) {
         in.target(1280, 720);
         in.p.virtual_width = 640;
         in.p.virtual_height = 480;
         in.p.aspect_factor = nextafterf(0.75f, 0.0f);
       },
       0},
      {"aspect without virtual", 4, 2, [](Inputs& in) { in.p.aspect_factor = 0.75f; }, 0},
      {"second scale 4/3", 4, 2, [](Inputs& in) { in.p.second_scale = 4.0f / 3.0f; }, 1},
      {"second scale above 4/3", 4, 2, [](Inputs& in) { in.p.second_scale = nextafterf(4.0f / 3.0f, 2.0f); }, 0},
      {"second scale with aspect", 4, 2,
       [](Inputs& in) {
         // The same aspect factor passes above with this target; adding a non-zero second scale
         // makes the packet refused, even at 1.
         in.target(1280, 720);
         in.p.virtual_width = 640;
         in.p.virtual_height = 480;
         in.p.aspect_factor = 0.75f;
         in.p.second_scale = 1.0f;
       },
       0},
      // Topology, vertices, kind.
      {"topology fan", 4, 2, [](Inputs& in) { in.p.topology = 5; }, 1},
      {"topology 6", 4, 2, [](Inputs& in) { in.p.topology = 6; }, 0},
      {"point list kind 12", 12, 13, [](Inputs& in) { in.p.topology = 0; }, 0},
      {"vertex count 0", 4, 2, [](Inputs& in) { in.p.vertex_count = 0; }, 0},
      {"no vertex data", 4, 2, [](Inputs& in) { in.p.vertices = nullptr; }, 0},
      {"kind 20", 4, 2, [](Inputs& in) { in.p.kind = 20; }, 0},
      // Viewport and scissor.
      {"viewport width 0", 4, 2, [](Inputs& in) { in.p.viewport_width = 0; }, 0},
      {"viewport x inf", 4, 2, [](Inputs& in) { in.p.viewport_x = INFINITY; }, 0},
      {"max depth above 1", 4, 2, [](Inputs& in) { in.p.viewport_max_depth = nextafterf(1.0f, 2.0f); }, 0},
      {"min depth below 0", 4, 2, [](Inputs& in) { in.p.viewport_min_depth = -0.01f; }, 0},
      {"cull 3", 4, 2, [](Inputs& in) { in.p.cull_mode = 3; }, 1},
      {"cull 4", 4, 2, [](Inputs& in) { in.p.cull_mode = 4; }, 0},
      {"front face 2", 4, 2, [](Inputs& in) { in.p.front_face = 2; }, 0},
      {"scissor to the edge", 4, 2,
       [](Inputs& in) {
         // 16 + 48 = 64 ends exactly at the target width; the next row reaches 65.
         in.p.scissor_x = 16;
         in.p.scissor_width = 48;
       },
       1},
      {"scissor past the edge", 4, 2,
       [](Inputs& in) {
         in.p.scissor_x = 16;
         in.p.scissor_width = 49;
       },
       0},
      {"scissor y negative", 4, 2, [](Inputs& in) { in.p.scissor_y = -1; }, 0},
      // Render state ranges.
      {"colour mask 16", 4, 2, [](Inputs& in) { in.p.color_write_mask = 16; }, 0},
      {"blend factor 14", 4, 2, [](Inputs& in) { in.p.blend_src = 14; }, 1},
      {"blend factor 15", 4, 2, [](Inputs& in) { in.p.blend_src = 15; }, 0},
      {"blend op 5", 4, 2, [](Inputs& in) { in.p.blend_op = 5; }, 0},
      {"stencil reference 256", 4, 2, [](Inputs& in) { in.p.stencil_reference = 256; }, 0},
      {"stencil op 8", 4, 2, [](Inputs& in) { in.p.stencil_pass = 8; }, 0},
      {"alpha compare 8 with test off", 4, 2, [](Inputs& in) { in.p.alpha_compare = 8; }, 1},
      {"alpha compare 8 with test on", 4, 2,
       [](Inputs& in) {
         // Compare operations run from 0 to 7. The row above passes with 8 because the word counts
         // only while the alpha test is on.
         in.p.alpha_test = 1;
         in.p.alpha_compare = 8;
       },
       0},
      {"deferred 2", 4, 2, [](Inputs& in) { in.p.deferred = 2; }, 0},
      {"visibility 2", 4, 2, [](Inputs& in) { in.p.visibility = 2; }, 0},
      // Kinds and programs.
      {"kind 4 program 3", 4, 3, [](Inputs&) {}, 0},
      {"kind 1 without block", 1, 7, [](Inputs& in) { in.p.blocks[DRAW_BLOCK_KIND1_2] = nullptr; }, 0},
      {"kind 11 as program 7 additive", 11, 7,
       [](Inputs& in) {
         // start leaves both factors at 0, so blend_src already has this value and blend_dst is
         // what separates this row from the refused one after it.
         in.p.blend_enable = 1;
         in.p.blend_src = VK_BLEND_FACTOR_ZERO;
         in.p.blend_dst = VK_BLEND_FACTOR_ONE;
       },
       1},
      {"kind 11 as program 7 not additive", 11, 7, [](Inputs& in) { in.p.blend_enable = 1; }, 0},
      {"kind 10 without extra", 10, 11, [](Inputs& in) { in.p.extra = nullptr; }, 0},
      {"kind 14 constant 4", 14, 16, [](Inputs& in) { in.p.kind14_constant = 4; }, 1},
      {"kind 14 constant 5", 14, 16, [](Inputs& in) { in.p.kind14_constant = 5; }, 0},
      {"kind 14 program 16 mask 3", 14, 16, [](Inputs& in) { in.p.disabled_stages = 3; }, 1},
      {"kind 14 program 16 mask 4", 14, 16, [](Inputs& in) { in.p.disabled_stages = 4; }, 0},
      {"kind 14 program 15 mask 2", 14, 15, [](Inputs& in) { in.p.disabled_stages = 2; }, 0},
      {"disabled stages outside kind 14", 4, 2, [](Inputs& in) { in.p.disabled_stages = 1; }, 0},
      // Kind 15 and 17 point sizes.
      {"kind 15 size just below 64", 15, 22, [](Inputs& in) {
         // Vertices of kind 15 are 40 bytes long with the size at byte 36. A size of 1 makes each
         // product kBelow64 itself.
         put_f32(in.block, 60, kBelow64);
         for (uint32_t v = 0; v < 3; v++) put_i16(in.vertices, v * 40 + 36, 1);
       }, 1},
      {"kind 15 size 64 - 2^-19", 15, 22, [](Inputs& in) {
         put_f32(in.block, 60, kEdge64Over31);
         put_i16(in.vertices, 40 + 36, 31);
       }, 0},
      {"kind 15 size just below 64 - 2^-19", 15, 22, [](Inputs& in) {
         // One float lower takes 31 * 2^-22 off the product, which moves it clear of the halfway
         // point, so it rounds to a value below 64.
         put_f32(in.block, 60, nextafterf(kEdge64Over31, 0.0f));
         put_i16(in.vertices, 40 + 36, 31);
       }, 1},
      {"kind 15 negative size", 15, 22, [](Inputs& in) { put_i16(in.vertices, 36, -1); }, 0},
      {"kind 15 negative scale", 15, 22, [](Inputs& in) { put_f32(in.block, 60, -1.0f); }, 0},
      {"kind 15 nan scale", 15, 22, [](Inputs& in) { put_f32(in.block, 60, NAN); }, 0},
      {"kind 15 triangles", 15, 22, [](Inputs& in) { in.p.topology = 3; }, 0},
      {"kind 17 size 42 - 2^-19", 17, 24, [](Inputs& in) {
         // The scale is about 8.4, and five times it rounds to 42, the limit of kind 17, where
         // kind 15 goes up to 64.
         put_f32(in.block, 60, kEdge42Over5);
         put_i16(in.vertices, 36, 5);
       }, 0},
      {"kind 17 size just below 42 - 2^-19", 17, 24, [](Inputs& in) {
         put_f32(in.block, 60, nextafterf(kEdge42Over5, 0.0f));
         put_i16(in.vertices, 36, 5);
       }, 1},
      // Kind 16 constants and vertex range.
      {"kind 16 block", 16, 23, [](Inputs&) {}, 1},
      {"kind 16 6.9 one ulp up", 16, 23, [](Inputs& in) { put_f32(in.block, 1044, nextafterf(6.9f, 7.0f)); }, 0},
      {"kind 16 6.9 one ulp down", 16, 23, [](Inputs& in) { put_f32(in.block, 1044, nextafterf(6.9f, 6.0f)); }, 0},
      {"kind 16 1.5 changed", 16, 23, [](Inputs& in) { put_f32(in.block, 1040, 1.25f); }, 0},
      {"kind 16 9.0 changed", 16, 23, [](Inputs& in) { put_f32(in.block, 1052, 9.5f); }, 0},
      {"kind 16 vertex just below 2", 16, 23, [](Inputs& in) { put_f32(in.vertices, 32 * 2 + 28, nextafterf(2, 0)); },
       1},
      {"kind 16 vertex 2", 16, 23, [](Inputs& in) { put_f32(in.vertices, 32 * 2 + 28, 2.0f); }, 0},
      {"kind 16 vertex below 1", 16, 23, [](Inputs& in) { put_f32(in.vertices, 4, nextafterf(1, 0)); }, 0},
      // Program 1 combiner.
      {"program 1 combiner limits", 0, 1, [](Inputs& in) {
         // Nine operands take three words each. Operands 0 to 3 get 2 in the first word and 7 in
         // the third, the others 4 and 1. The middle word has to be 1 for operands 2, 3 and 8,
         // that is at indices 7, 10 and 25.
         for (uint32_t i = 0; i < 9; i++) {
           in.p.combiner[3 * i] = i < 4 ? 2 : 4;
           in.p.combiner[3 * i + 1] = (i == 2 || i == 3 || i == 8) ? 1 : 0;
           in.p.combiner[3 * i + 2] = i < 4 ? 7 : 1;
         }
       }, 1},
      {"program 1 operand 2 without replicate", 0, 1, [](Inputs& in) {
         // Index 7 stays 0, while the two other required flags are set so that they cannot cause
         // the refusal.
         in.p.combiner[10] = 1;
         in.p.combiner[25] = 1;
       }, 0},
      {"program 1 operand 3 without replicate", 0, 1, [](Inputs& in) {
         in.p.combiner[7] = 1;
         in.p.combiner[25] = 1;
       }, 0},
      {"program 1 operand 8 without replicate", 0, 1, [](Inputs& in) {
         in.p.combiner[7] = 1;
         in.p.combiner[10] = 1;
       }, 0},
      {"program 1 operand 0 source 3", 0, 1, [](Inputs& in) {
         // With the three required flags set, what remains is source 3, one above the 2 that
         // passed for this operand.
         in.p.combiner[7] = in.p.combiner[10] = in.p.combiner[25] = 1;
         in.p.combiner[0] = 3;
       }, 0},
      {"program 1 operand 4 mapping 2", 0, 1, [](Inputs& in) {
         in.p.combiner[7] = in.p.combiner[10] = in.p.combiner[25] = 1;
         in.p.combiner[14] = 2;
       }, 0},
      // Samplers of sampled stages only.
      {"stage 0 min lod above max", 4, 2, [](Inputs& in) { in.p.sampler0.min_lod = 2.0f; }, 0},
      {"stage 1 unused by program 2", 4, 2, [](Inputs& in) { in.p.sampler1.address_u = 3; }, 1},
      {"stage 1 used by program 4", 6, 4, [](Inputs& in) { in.p.sampler1.address_u = 3; }, 0},
      {"stage 0 bias nan", 4, 2, [](Inputs& in) { in.p.sampler0.lod_bias = NAN; }, 0},
      // Indices.
      {"indices in range", 4, 2, [](Inputs& in) {
         in.p.indices = in.indices;
         in.p.index_count = 3;
       }, 1},
      {"index equal to the vertex count", 4, 2, [](Inputs& in) {
         in.indices[1] = 3;
         in.p.indices = in.indices;
         in.p.index_count = 3;
       }, 0},
      {"index count without indices", 4, 2, [](Inputs& in) { in.p.index_count = 3; }, 0},
      // Palette rows of kinds 8 and 13.
      {"palette row 124.99", 8, 8, [](Inputs& in) { put_f32(in.vertices, 48 + 32, 124.99f); }, 1},
      {"palette row 125", 8, 8, [](Inputs& in) { put_f32(in.vertices, 48 + 32, 125.0f); }, 0},
      {"palette row negative zero", 13, 14, [](Inputs& in) { put_f32(in.vertices, 32, -0.0f); }, 1},
      {"palette row negative denormal", 13, 14, [](Inputs& in) { put_f32(in.vertices, 32, f32_bits(0x80000001u)); },
       1},
      {"palette row negative smallest normal", 13, 14, [](Inputs& in) { put_f32(in.vertices, 32, -FLT_MIN); }, 0},
      {"palette row of an unused vertex", 8, 8, [](Inputs& in) {
         // Vertex 3 holds a row far above the limit of 125, but the indices name only vertices 0
         // to 2. The range therefore applies to the vertices a draw refers to, not to the whole
         // buffer.
         put_f32(in.vertices, 48 * 3 + 32, 200.0f);
         in.p.vertex_count = 4;
         in.p.indices = in.indices;
         in.p.index_count = 3;
       }, 1},
      // Kind-0 components.
      {"kind 0 component 10 nan", 0, 0, [](Inputs& in) { put_f32(in.vertices, 48 + 40, NAN); }, 1},
      {"kind 0 component 3 inf", 0, 0, [](Inputs& in) { put_f32(in.vertices, 48 + 12, INFINITY); }, 0},
      {"kind 0 component 11 nan", 0, 0, [](Inputs& in) { put_f32(in.vertices, 44, NAN); }, 0},
      {"kind 0 program 1 component 10 nan", 0, 1, [](Inputs& in) {
         in.p.combiner[7] = in.p.combiner[10] = in.p.combiner[25] = 1;
         // Program 1 checks component 10, which program 0 lets be NaN, and its vertices are 64
         // bytes long instead of 48.
         put_f32(in.vertices, 64 + 40, NAN);
       }, 0},
      {"kind 0 last vertex component 0 inf", 0, 0, [](Inputs& in) {
         put_f32(in.vertices, 48 * (in.p.vertex_count - 1), -INFINITY);
       }, 0},
      {"kind 0 program 1 last vertex component 15 nan", 0, 1, [](Inputs& in) {
         in.p.combiner[7] = in.p.combiner[10] = in.p.combiner[25] = 1;
         // 64 * 2 + 60 = 188 is the last float of the last vertex, so a scan that stops early
         // would miss it.
         put_f32(in.vertices, 64 * (in.p.vertex_count - 1) + 60, NAN);
       }, 0},
      // Fog.
      {"program 1 fog colour nan", 0, 1, [](Inputs& in) {
         in.p.combiner[7] = in.p.combiner[10] = in.p.combiner[25] = 1;
         // The fourth component is checked here, while program 3 accepts 7.0 in it below.
         in.p.fog_color[3] = NAN;
       }, 0},
      {"fogged program control 1 and 2", 5, 3, [](Inputs& in) {
         in.p.fog_control[0] = 1;
         in.p.fog_control[1] = 2;
         in.p.fog_color[0] = 1.0f;
       }, 1},
      {"fogged program control 3", 5, 3, [](Inputs& in) { in.p.fog_control[1] = 3; }, 0},
      {"fogged program colour above 1", 5, 3, [](Inputs& in) { in.p.fog_color[2] = 1.5f; }, 0},
      {"fogged program alpha free", 5, 3, [](Inputs& in) { in.p.fog_color[3] = 7.0f; }, 1},
      {"unfogged program control 3", 4, 2, [](Inputs& in) { in.p.fog_control[1] = 3; }, 1},
  };
  Inputs in;
  for (const Case& c : cases) {
    in = Inputs();
    // The assignment before this undoes the former row's edits to the vertices, block and indices.
    // start then points the packet at the new storage, and only after that can the edit run.
    in.start(c.kind, c.program);
    c.edit(in);
    // Starts non-zero so that a refusal which never writes the mask fails the comparison with 0.
    uint32_t mask = 99;
    const int got = draw_packet_validate(&in.p, &mask);
    EXPECT_EQ(got, c.valid) << c.name;
    EXPECT_EQ(mask, got ? packet_texture_stages(&in.p) : 0u) << c.name;
  }
}

TEST(DrawPacketValidateTest, NullPacketAndIndicesHelper) {
  uint32_t mask = 5;
  EXPECT_EQ(draw_packet_validate(nullptr, &mask), 0);
  EXPECT_EQ(mask, 0u);
  // The highest index, 65534, needs a vertex count of at least 65535, so a count equal to the
  // index is refused. At 65536 no 16-bit index can be out of range.
  const uint16_t idx[2] = {65534, 1};
  EXPECT_EQ(draw_indices_valid(idx, 2, 65535), 1);
  EXPECT_EQ(draw_indices_valid(idx, 2, 65534), 0);
  EXPECT_EQ(draw_indices_valid(idx, 2, 65536), 1);
}

}  // namespace
