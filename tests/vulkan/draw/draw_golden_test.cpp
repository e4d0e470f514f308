// Pixels of small draws through a runtime pass and a batch against images computed on the
// CPU: a pass-through quad, textured by a flat texture, whose window edges sit a quarter
// pixel off the pixel centres, so no sample lies on a coverage tie; then one primitive of
// every kind, placed by the CPU copy of the console's vertex arithmetic.
#include <math.h>
#include <string.h>

#include <array>
#include <vector>

#include "tests/support/stderr_capture.h"
#include "tests/vulkan/draw/draw_fixture.h"
#include "vulkan/draw/runtime_pass.h"
#include "vulkan/images/image_transfer.h"
#include "vulkan/images/packet_arena.h"
#include "vulkan/shaders/native_gpu.h"

namespace {

// The same size as the fixture's images, so the viewport and scissor that packet() sets cover the
// whole target.
constexpr uint32_t W = 64, H = 48;
// Two different values, so the stencil left in the image tells which of two draws wrote last.
constexpr uint32_t kStencil = 0x5a, kSecondStencil = 0xa7;
// Window rectangle [x0, x1) x [y0, y1) in pixels.
constexpr float X0 = 8.25f, X1 = 24.25f, Y0 = 4.25f, Y1 = 20.25f;
// Window depth (z + w) / 2 of the clip z below.
constexpr float kClipZ = -0.5f;
// Whole multiples of 1/255, so a channel multiplied by a texel of 255 comes back as exactly 51,
// 102, 204 or 255.
const float kColor[4] = {51.0f / 255.0f, 102.0f / 255.0f, 204.0f / 255.0f, 1.0f};
const uint8_t kClearColor[4] = {0, 0, 0, 0};
// Green alone is below 255, which makes it the channel that shows whether the texture took part in
// the colour.
const uint8_t kTexel[4] = {255, 128, 255, 255};

// An image pair as the readback delivers it, row by row: four colour bytes a pixel, and one word
// with the stencil in the low 8 bits and the depth in the upper 24.
struct Golden {
  std::vector<uint8_t> rgba;
  std::vector<uint32_t> depth;
};

// The CPU reference: sample centres inside the rectangle take texel times primary colour
// (unorm rounding) and the fragment's 24-bit depth with the reference stencil; the rest
// keep the clear values.
Golden reference(uint32_t stencil = kStencil) {
  Golden g;
  g.rgba.assign(W * H * 4, 0);
  // The cleared word: depth 1.0 is 0xFFFFFF in the upper bits, and the stencil is 0.
  g.depth.assign(W * H, 0xFFFFFFu << 8);
  const double d = (kClipZ + 1.0f) * 0.5f;
  // Depth (-0.5 + 1) / 2 = 0.25 gives 4194303.75, which rounds to 4194304 or 0x400000. With
  // stencil 0x5a the word becomes 0x4000005a.
  const uint32_t written = (uint32_t)nearbyint(d * 16777215.0);
  for (uint32_t y = 0; y < H; y++) {
    for (uint32_t x = 0; x < W; x++) {
      const float cx = x + 0.5f, cy = y + 0.5f;
      // Left and top edges count as inside, right and bottom as outside. Column 8 has its centre
      // at 8.5 and is in, column 23 at 23.5 is the last one in, and 24.5 is out: 16 columns, and
      // likewise rows 4 to 19.
      if (cx < X0 || cx >= X1 || cy < Y0 || cy >= Y1) continue;
      for (int c = 0; c < 4; c++) {
        // For example green: 128/255 x 102/255 is 51.2/255, stored as 51. The pixel is 51, 51,
        // 204, 255.
        const float v = fminf(fmaxf(kTexel[c] / 255.0f * kColor[c], 0.0f), 1.0f);
        g.rgba[(y * W + x) * 4 + c] = (uint8_t)lrintf(v * 255.0f);
      }
      g.depth[y * W + x] = stencil | written << 8;
    }
  }
  return g;
}

// Counts the depth words that differ from the cleared word. This works because the quad's depth is
// never the clear depth.
uint32_t covered_count(const Golden& g) {
  uint32_t n = 0;
  for (uint32_t w : g.depth) n += w != 0xFFFFFFu << 8;
  return n;
}

// Draws into its own colour and depth images. The base fixture's depth image has no transfer
// usage, which clearing and reading back need. The flat texture is uploaded and the quad's
// vertices are built once in SetUp, and quad_packet() and attachments() hand them to the tests.
class GoldenTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    if (HasFatalFailure()) return;
    const uint32_t usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ASSERT_EQ(image_open(&dev_, &target_, W, H, 1, VK_FORMAT_R8G8B8A8_UNORM, usage, VK_IMAGE_ASPECT_COLOR_BIT,
                         IMAGE_ENCODING_COLOR, 1),
              0);
    ASSERT_EQ(image_open(&dev_, &zs_, W, H, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
                         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                             VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                         VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, IMAGE_ENCODING_DEPTH_STENCIL, 1),
              0);
    clear();
    std::vector<uint8_t> texels(16 * 8 * 4);
    // Every texel gets the same four bytes, so neither the texture coordinate nor the filter can
    // change the sampled colour.
    for (size_t i = 0; i < texels.size(); i++) texels[i] = kTexel[i % 4];
    const RgbaLevel level = {texels.data(), 16, 8, texels.size(), 16 * 4};
    ASSERT_EQ(upload_rgba_level(&dev_, &scratch_, &texture_, 0, &level), 0) << dev_.failure.message;
    // Clip x, y of the rectangle's corners; clip y is flipped by the pass-through module.
    const float cx0 = 2.0f * X0 / W - 1.0f, cx1 = 2.0f * X1 / W - 1.0f;
    // Top edge 4.25 becomes 1 - 8.5/48, about 0.823, so a smaller pixel y gives a larger clip y.
    const float cy0 = 1.0f - 2.0f * Y0 / H, cy1 = 1.0f - 2.0f * Y1 / H;
    // Triangle strip order: top left, top right, bottom left, bottom right.
    const float corners[4][2] = {{cx0, cy0}, {cx1, cy0}, {cx0, cy1}, {cx1, cy1}};
    // Twelve floats a vertex: clip position at 0, colour at 4, texture coordinates at 8. What is
    // not set below stays 0.
    quad_.assign(4 * 12, 0.0f);
    for (int v = 0; v < 4; v++) {
      float* f = &quad_[v * 12];
      f[0] = corners[v][0];
      f[1] = corners[v][1];
      f[2] = kClipZ;
      f[3] = 1.0f;
      memcpy(f + 4, kColor, sizeof kColor);
      f[8] = f[9] = 0.5f;
      f[11] = 1.0f;
    }
  }
  void TearDown() override {
    {
      StderrCapture quiet;
      // The batch and the draw states go before the images they draw into; batch_ is null in the
      // tests that use a runtime pass.
      EXPECT_EQ(draw_batch_close(&dev_, &batch_), 0);
      EXPECT_EQ(release_all(), 0);
      EXPECT_EQ(transfer_close(&dev_, &scratch_), 0);
      EXPECT_EQ(image_close(&dev_, &zs_), 0);
      EXPECT_EQ(image_close(&dev_, &target_), 0);
    }
    DrawTest::TearDown();
  }
  // Resets both images to the background that the references assume: colour 0, depth 1.0, stencil
  // 0. Pixels outside the primitive are compared too, so this must run before each picture that is
  // checked.
  void clear() {
    ASSERT_EQ(images_clear(&dev_, &scratch_, &target_, &zs_, kClearColor, 1.0, 0), 0) << dev_.failure.message;
  }
  DrawPacket quad_packet() {
    DrawPacket p = packet(0, 0);
    // Points into quad_, which must not be resized while the packet is in use.
    p.vertices = reinterpret_cast<const uint8_t*>(quad_.data());
    // The test has to be on even though the comparison always passes, because Vulkan writes no
    // depth while the depth test is disabled.
    p.depth_test = 1;
    p.depth_write = 1;
    p.depth_compare = VK_COMPARE_OP_ALWAYS;
    p.stencil_test = 1;
    p.stencil_compare = VK_COMPARE_OP_ALWAYS;
    // With both comparisons always passing, each covered sample gets the reference value, so the
    // stencil marks exactly the covered pixels.
    p.stencil_pass = VK_STENCIL_OP_REPLACE;
    p.stencil_fail = VK_STENCIL_OP_KEEP;
    p.stencil_depth_fail = VK_STENCIL_OP_KEEP;
    p.stencil_compare_mask = 255;
    // Full masks let all eight bits of the reference through.
    p.stencil_write_mask = 255;
    p.stencil_reference = kStencil;
    return p;
  }
  DrawAttachments attachments() {
    DrawAttachments a = {};
    a.color = &target_;
    a.depth = &zs_;
    a.stages[0] = &texture_;
    return a;
  }
  Golden read_images() {
    Golden g;
    // Filled with bytes found in neither the clear values nor the quad's reference, so anything
    // the readback leaves unwritten counts as a difference.
    g.rgba.assign(W * H * 4, 0xEE);
    g.depth.assign(W * H, 0xEEEEEEEEu);
    EXPECT_EQ(images_readback(&dev_, &scratch_, &target_, &zs_, g.rgba.data(), g.rgba.size(), g.depth.data(),
                              g.depth.size() * 4),
              0)
        << dev_.failure.message;
    return g;
  }
  // Counts differences and checks the two totals, which gives two failures at most instead of one
  // per byte. The loops run over the size of want, so got must be at least as large.
  static void expect_same(const Golden& got, const Golden& want) {
    uint32_t colour_diffs = 0, depth_diffs = 0;
    for (size_t i = 0; i < want.rgba.size(); i++) colour_diffs += got.rgba[i] != want.rgba[i];
    for (size_t i = 0; i < want.depth.size(); i++) depth_diffs += got.depth[i] != want.depth[i];
    EXPECT_EQ(colour_diffs, 0u);
    EXPECT_EQ(depth_diffs, 0u);
  }

  GpuImage target_{};
  GpuImage zs_{};
  TransferScratch scratch_{};
  std::vector<float> quad_;
  DrawBatch* batch_ = nullptr;
};

TEST_F(GoldenTest, RuntimePassReadbackMatchesReferenceAndCountsCoveredSamples) {
  const Golden want = reference();
  // Checks the reference itself first: if it were empty or of the wrong size, a match with it
  // would prove little.
  ASSERT_EQ(covered_count(want), 256u) << "a 16 x 16 quad";
  DrawPacket p = quad_packet();
  // One pass is asked for both results, the pixels and the number of samples that passed.
  p.readback = 1;
  p.visibility = 1;
  const DrawAttachments a = attachments();
  ASSERT_EQ(runtime_pass_execute(&dev_, &rd_, &slots_[0], &a, &p), 0) << dev_.failure.message;
  Golden got;
  got.rgba.assign(W * H * 4, 0xEE);
  got.depth.assign(W * H, 0xEEEEEEEEu);
  ASSERT_EQ(runtime_pass_readback_copy(&dev_, slots_[0], got.rgba.data(), got.depth.data(), got.rgba.size()), 0)
      << dev_.failure.message;
  expect_same(got, want);
  uint64_t value = 0;
  uint32_t flag = 0;
  ASSERT_EQ(draw_visibility_result(&dev_, slots_[0], &value, &flag), 0);
  EXPECT_EQ(flag, 1u);
  // One sample a pixel, so the count equals the 16 x 16 covered pixels.
  EXPECT_EQ(value, 256u);
}

TEST_F(GoldenTest, BatchAndRearmedBatchDrawTheReferencePixels) {
  // The second draw of the same quad differs only in its stencil reference, which it
  // leaves behind; one query read serves both results.
  const Golden want = reference(kSecondStencil);
  const DrawAttachments a = attachments();
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch_, &a), 0);
  DrawPacket p = quad_packet();
  p.deferred = 1;
  p.visibility = 1;
  ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0) << dev_.failure.message;
  // Depth comparison is always-pass, so the second quad covers every pixel of the first and its
  // stencil 0xa7 replaces 0x5a: the word ends as 0x400000a7.
  p.stencil_reference = kSecondStencil;
  ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0) << dev_.failure.message;
  ASSERT_EQ(draw_batch_submit(&dev_, batch_), 0) << dev_.failure.message;
  ASSERT_EQ(draw_batch_complete(&dev_, batch_), 0);
  // Taken before the first result is asked for. Asking for two results may add one read at most,
  // so the second has to be answered from what is already there.
  const uint64_t reads = calls(VK_CALL_vkGetQueryPoolResults);
  for (uint32_t i = 0; i < 2; i++) {
    uint64_t value = 0;
    uint32_t flag = 0;
    ASSERT_EQ(draw_batch_visibility_result(&dev_, batch_, i, &value, &flag), 0) << i;
    EXPECT_EQ(flag, 1u);
    // Both draws count 256, since the second passes everywhere although it lies on top of the
    // first.
    EXPECT_EQ(value, 256u) << i;
  }
  EXPECT_LE(calls(VK_CALL_vkGetQueryPoolResults) - reads, 1u);
  expect_same(read_images(), want);

  // Wipes the first picture, so that the match at the end can only come from the rearmed batch's
  // own drawing.
  clear();
  ASSERT_EQ(draw_batch_rearm(&dev_, batch_), 0);
  ASSERT_EQ(draw_batch_submit(&dev_, batch_), 0) << dev_.failure.message;
  ASSERT_EQ(draw_batch_complete(&dev_, batch_), 0);
  expect_same(read_images(), want);
}

// One runtime pass per kind. Each case places its primitive through its own module's
// inputs (vertex layout, kind block, payload, extra record) so that the emulated vertex
// arithmetic of the CPU oracle puts it on a rectangle whose edges sit a quarter pixel off
// the pixel centres; the reference fills that rectangle with the colour the kind's fragment
// formula gives for the flat texture and constant colours.
using V4 = std::array<float, 4>;

// A 28 x 28 square of pixels for the four-corner kinds. The point kinds take their centre from its
// top left corner.
constexpr float KX0 = 12.25f, KX1 = 40.25f, KY0 = 8.25f, KY1 = 36.25f;
// This is 2 to the power 22, a quarter of the 24-bit depth range and exact in a float.
constexpr float kWindowZ = 4194304.0f;
// Target width and height, then two factors of 1. The third is multiplied into the point diameter
// of kind 18 and leaves it unchanged.
const float kExtent[4] = {(float)W, (float)H, 1.0f, 1.0f};
// Primary colour as the modules read it (RGBA); U8 vertex colours are stored BGRA.
const uint8_t kPrimary[4] = {200, 100, 50, 255};

// The emulated operations take and return raw 32-bit patterns; these two convert at the border.
uint32_t bits(float f) { return native_gpu_bits(f); }
float flt(uint32_t b) { return native_gpu_float(b); }
// The short helpers send each step through the emulated arithmetic. Writing the oracle with plain
// float operators instead could round differently from the modules.
float gm(float a, float b) { return flt(native_gpu_mul(bits(a), bits(b))); }
float ga(float a, float b) { return flt(native_gpu_add(bits(a), bits(b))); }
// A multiply followed by a separate add, not a fused operation, so the product goes through the
// emulated multiply first.
float gmad(float a, float b, float c) { return ga(gm(a, b), c); }
float gdot(const V4& a, const V4& b) {
  NativeGpuVec4 x, y;
  for (int i = 0; i < 4; i++) {
    x.v[i] = bits(a[i]);
    y.v[i] = bits(b[i]);
  }
  return flt(native_gpu_dot(x, y));
}
// The two reciprocals are not interchangeable: projection and the kind 16 diameter use this one,
// while the other particle diameters and kind 18 use the unclamped one.
float grcp(float x) { return flt(native_gpu_reciprocal(bits(x))); }
float gurcp(float x) { return flt(native_gpu_unclamped_reciprocal(bits(x))); }

// A transform and viewport that map model (x - 9, 4 (y - 1), z) to window (x, y, kWindowZ).
struct Xform {
  // Four rows, each dotted with the position to give one clip component.
  V4 m[4];
  V4 scale;
  V4 bias;
};
// Traced for pixel (12.25, 8.25): model x is 3.25, 0.5 x 3.25 + 4 = 5.625, times scale 2 plus bias
// 1 is 12.25. Model y is 29, 0.25 x 29 + 2 = 9.25, times 1 minus 1 is 8.25. The z scale is 0, so
// model z drops out and the window depth is the bias, kWindowZ.
const Xform kXform = {{{0.5f, 0, 0, 4}, {0, 0.25f, 0, 2}, {0, 0, 1, 0}, {0, 0, 0, 1}}, {2, 1, 0, 0}, {1, -1, kWindowZ, 0}};
// Fills the first of two transforms where a kind has one that should change nothing.
const V4 kIdentity[4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
// These two invert kXform, so a case can start from the pixel it wants to hit.
float model_x(float x) { return x - 9.0f; }
float model_y(float y) { return 4.0f * (y - 1.0f); }

// The projection the transforming modules share.
NativeClip project(const V4& p, const Xform& t) {
  // With the last row of kXform w is 1, but the oracle still goes through the reciprocal, as the
  // steps should match those of the modules.
  const float w = gdot(p, t.m[3]);
  const float c[3] = {gdot(p, t.m[0]), gdot(p, t.m[1]), gdot(p, t.m[2])};
  const float r = grcp(w);
  // Scaling comes before the multiplication by 1/w and the bias after it. The order matters for
  // rounding, and the scaled values are also passed on to the clip conversion.
  const float scaled[3] = {gm(c[0], t.scale[0]), gm(c[1], t.scale[1]), gm(c[2], t.scale[2])};
  const float window[3] = {gmad(scaled[0], r, t.bias[0]), gmad(scaled[1], r, t.bias[1]),
                           gmad(scaled[2], r, t.bias[2])};
  return native_gpu_geometry_clip(window, scaled, w, kExtent);
}

V4 mul_rows(const V4 rows[4], const V4& p) {
  return {gdot(p, rows[0]), gdot(p, rows[1]), gdot(p, rows[2]), gdot(p, rows[3])};
}

// The point modules' window position of a clip position, on the viewport of kXform.
void point_window(const V4& clip, float window[3]) {
  // Takes the same steps as project() but stops at the window position, because the point kinds
  // convert to clip space together with their diameter.
  const float r = grcp(clip[3]);
  for (int i = 0; i < 3; i++) window[i] = gmad(gm(clip[i], kXform.scale[i]), r, kXform.bias[i]);
}

// The offset is in bytes and n counts floats. Nothing checks the range, so at + 4n must stay
// within the buffer that the case sized by stride or block_bytes.
void put(std::vector<uint8_t>& b, size_t at, const float* f, size_t n) { memcpy(&b[at], f, 4 * n); }
void put(std::vector<uint8_t>& b, size_t at, const V4& v) { put(b, at, v.data(), 4); }
// Rows lie 16 bytes apart.
void put_rows(std::vector<uint8_t>& b, size_t at, const V4* rows, int n) {
  for (int i = 0; i < n; i++) put(b, at + 16 * i, rows[i]);
}
// Takes 96 bytes: four rows, then scale at 64 and bias at 80. Placed at offset 64, as in kinds 1
// to 3, it ends exactly at their block size of 160.
void put_xform(std::vector<uint8_t>& b, size_t at, const Xform& t) {
  put_rows(b, at, t.m, 4);
  put(b, at + 64, t.scale);
  put(b, at + 80, t.bias);
}
// Stores 50, 100, 200, 255, which the modules read back as the RGBA of kPrimary.
void put_bgra(std::vector<uint8_t>& b, size_t at) {
  const uint8_t c[4] = {kPrimary[2], kPrimary[1], kPrimary[0], kPrimary[3]};
  memcpy(&b[at], c, 4);
}

float unit(uint8_t v) { return v / 255.0f; }
float sat(float v) { return fminf(fmaxf(v, 0.0f), 1.0f); }
// Clamps to [-1, 1]; it does not return a sign. The fragment formulas apply it between steps, so a
// sum may be cut to 1 before the next step uses it.
float sgn(float v) { return fminf(fmaxf(v, -1.0f), 1.0f); }
// Clamps to [0, 1] before rounding to a byte: 0.75 gives 191.25 and so 191, and 1.5 gives 255.
uint8_t unorm(float v) { return (uint8_t)lrintf(sat(v) * 255.0f); }

// One primitive kind with its inputs and its expected result. The vertex function both writes the
// bytes the GPU will read and computes on the CPU where they should land, so the two must be
// changed together. All corners share one block, and the four-corner cases write the same block
// bytes on each call.
struct KindCase {
  const char* name;
  uint32_t kind;
  uint32_t program;
  uint32_t stages;      // stage images bound (bit per stage)
  uint32_t stride;      // vertex bytes
  uint32_t block_bytes;  // kind block or payload
  // Fills corner v (0..3, strip order; one point for the point kinds) and the block and
  // extra record; returns the oracle's clip position of the vertex.
  NativeClip (*vertex)(uint32_t v, float x, float y, std::vector<uint8_t>& vertex, std::vector<uint8_t>& block,
                       std::vector<uint8_t>& extra);
  // The fragment formula over the texel and primary colour.
  void (*colour)(uint8_t out[4]);
  // Above 0 it also makes the test draw a single vertex as a point list instead of a strip of
  // four.
  float point_size;  // point kinds: the diameter the block asks for
  // Copied into the packet; 1 for kind 14 and 0 for the others.
  uint32_t kind14_constant;
};

// Red is 200 and green is 128/255 x 100, about 50.2, so 50. Blue is 50 and alpha is 255.
void colour_texel_times_primary(uint8_t out[4]) {
  for (int c = 0; c < 4; c++) out[c] = unorm(unit(kTexel[c]) * unit(kPrimary[c]));
}

// The particle kinds' payload: a particle at phase 0.5 of a lifetime 1 whose position is
// the two position seeds on the target basis plus half the destination, of size 6 plus 2
// drawn (size 8 on the track kinds, whose size term has no addend), coloured by the colour
// origin (times the first colour track entry, 1, on kind 17). Track kinds take entry 0.
NativeClip particle_vertex(uint32_t kind, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b) {
  // Kind 19 is the one particle kind here without track tables, so its block ends at 416, where
  // the tables of the others begin.
  const bool track = kind != 19;
  // Zero destination seeds leave no motion, so the position is just the two position seeds in
  // model space.
  const float seed[4] = {0, 0, 0, 0}, position_seed[2] = {model_x(x), model_y(y)}, destination_seed[3] = {0, 0, 0};
  const int16_t sequence = 0;
  put(v, 0, seed, 4);
  put(v, 16, destination_seed, 3);
  put(v, 28, position_seed, 2);
  memcpy(&v[36], &sequence, 2);
  put(b, 0, V4{1, 0, 0, 1});
  put(b, 16, V4{0.5f, 0, 1, 0});
  put(b, 32, V4{0, 0, 1, 2});
  put(b, 112, V4{1, 0, 0, 0});
  put(b, 128, V4{0, 1, 0, 0});
  // Both forms end at a diameter of 8: 8 x 1 with a track, 6 x 1 + 2 without.
  put(b, 208, V4{track ? 8.0f : 6.0f, 0, 0, 0});
  put(b, 224, V4{1, 0, 0, 0});
  // The colour origin; colour_particle repeats these four values and must follow any change.
  put(b, 272, V4{0.75f, 0.25f, 0.625f, 0.75f});
  put(b, 288, V4{0, 0, 0, 2});
  put_rows(b, 304, kXform.m, 4);
  put(b, 368, V4{0, 0, 0, 1});
  put(b, 384, kXform.scale);
  put(b, 400, kXform.bias);
  if (track) {
    // The number of 16-byte entries in a track table. For kind 15 the destination track starts at
    // 416 + 16 x 65 = 1456, for kind 17 at 416 + 16 x 43 = 1104.
    const size_t entries = kind == 15 ? 65 : 43;
    put(b, 416 + 16 * entries, V4{0, 0, 0, 1});  // destination track entry 0: live, depth scale 1
    if (kind == 17) put(b, 416 + 32 * entries, V4{1, 1, 1, 1});
  }
  // Position (seeds, 0.5, 1); depth scale 1 leaves the window depth as it is.
  const float phase = 0.5f;
  const V4 position = {gmad(phase, 0, position_seed[0]), gmad(phase, 0, position_seed[1]), gm(phase, 1.0f), 1.0f};
  const V4 clip = mul_rows(kXform.m, position);
  float window[3];
  point_window(clip, window);
  // Adding 1 and taking it away again changes nothing at this size, as 4194305 is still exact in a
  // float.
  window[2] = ga(gmad(window[2], 1.0f, 1.0f), -1.0f);
  const float diameter = track ? gm(gurcp(1.0f), 8.0f) : gmad(gurcp(1.0f), 6.0f, 2.0f);
  float size = 0;
  const NativeClip c = native_gpu_particle_clip(window, clip[3], 1.0f, diameter, kExtent, &size);
  // Checks that the conversion kept the requested diameter, since the test builds the expected
  // square from point_size and not from this value.
  EXPECT_EQ(size, 8.0f);
  return c;
}

// The colour origin times the texel: 0.75 gives 191, green 0.25 x 128 is 32, 0.625 gives 159 and
// alpha 191.
void colour_particle(uint8_t out[4]) {
  const float primary[4] = {0.75f, 0.25f, 0.625f, 0.75f};
  for (int c = 0; c < 4; c++) out[c] = unorm(sgn(unit(kTexel[c]) * primary[c]));
}

// Each row gives name, kind, program, stage mask, stride, block size, vertex function, colour
// function, point size and the kind 14 constant. The lambdas capture nothing, which lets them
// convert to plain function pointers.
const KindCase kKindCases[] = {
    {"kind 0 combiner", 0, 1, 0, 64, 0,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>&, std::vector<uint8_t>&) {
       const float cx = 2.0f * x / W - 1.0f, cy = 1.0f - 2.0f * y / H;
       // Sixteen floats fill the whole 64-byte stride. The position is already in clip space and
       // there is no kind block.
       const float f[16] = {cx, cy, kClipZ, 1.0f, 0.75f, 0.5f, 0.25f, 0.625f, 1.0f, 0, 0, 0, 0.5f, 0.875f, 1.0f, 1.0f};
       put(v, 0, f, 16);
       // The pass-through module flips y, hence the minus sign. Depth is 0.25, as for the plain
       // quad.
       return NativeClip{{cx, -cy, (kClipZ + 1.0f) * 0.5f, 1.0f}};
     },
     [](uint8_t out[4]) {
       const float primary[4] = {0.75f, 0.5f, 0.25f, 0.625f}, secondary[3] = {0.5f, 0.875f, 1.0f};
       // Primary times secondary, with no texture: 0.375, 0.4375 and 0.25 become 96, 112 and 64.
       // Alpha is the primary's alone, 0.625 or 159.
       for (int c = 0; c < 3; c++) out[c] = unorm(primary[c] * secondary[c]);
       out[3] = unorm(primary[3]);
     }, 0, 0},
    {"kind 1 glyph", 1, 0, 1, 24, 160,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       const float pos[3] = {model_x(x), model_y(y), 0.5f}, uv[2] = {0.5f, 0.5f};
       put(v, 0, pos, 3);
       put_bgra(v, 12);
       put(v, 16, uv, 2);
       // The first transform is the identity, so the model position reaches kXform unchanged.
       put_rows(b, 0, kIdentity, 4);
       put_xform(b, 64, kXform);
       return project({pos[0], pos[1], pos[2], 1.0f}, kXform);
     },
     colour_texel_times_primary, 0, 0},
    {"kind 2 billboard", 2, 0, 1, 48, 160,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       // The first transform doubles x; the offset is added after it.
       const V4 first[4] = {{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
       const float offset[2] = {3.0f, -2.0f}, uv[2] = {0.25f, 0.75f};
       // Undoes the transform and offset beforehand. For pixel x 12.25, model x is 3.25 and the
       // stored x is (3.25 - 3) / 2 = 0.125; doubling and adding 3 gives 3.25 again.
       const float pos[3] = {(model_x(x) - offset[0]) / 2.0f, model_y(y) - offset[1], 0.5f};
       put(v, 0, pos, 3);
       put_bgra(v, 12);
       put(v, 16, offset, 2);
       put(v, 24, uv, 2);
       put_rows(b, 0, first, 4);
       put_xform(b, 64, kXform);
       V4 p = mul_rows(first, {pos[0], pos[1], pos[2], 1.0f});
       p[0] = ga(p[0], offset[0]);
       p[1] = ga(p[1], offset[1]);
       return project(p, kXform);
     },
     colour_texel_times_primary, 0, 0},
    {"kind 3 sphere", 3, 6, 1, 20, 160,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       // Centre (1, 2, 0) and radius 2; facing parameters (0, 1) leave the alpha alone.
       const float pos[3] = {(model_x(x) - 1.0f) / 2.0f, (model_y(y) - 2.0f) / 2.0f, 0.25f}, uv[2] = {0.5f, 0.5f};
       put(v, 0, pos, 3);
       put(v, 12, uv, 2);
       put(b, 0, V4{1, 2, 0, 2});
       put(b, 16, V4{0.75f, 0.25f, 0.625f, 0.75f});
       put(b, 32, V4{0, 0, 1, 0});
       put(b, 48, V4{0, 1, 0, 0});
       put_xform(b, 64, kXform);
       const V4 p = {gmad(pos[0], 2, 1), gmad(pos[1], 2, 2), gmad(pos[2], 2, 0), 1.0f};
       return project(p, kXform);
     },
     [](uint8_t out[4]) {
       const float c[4] = {0.75f, 0.25f, 0.625f, 0.75f};
       // Only alpha uses the texture. Green is therefore 64 from 0.25 alone, where a texel
       // multiplied in would have given 32.
       for (int i = 0; i < 3; i++) out[i] = unorm(c[i]);
       out[3] = unorm(unit(kTexel[3]) * c[3]);
     }, 0, 0},
    {"kind 4 blit", 4, 2, 1, 16, 0,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>&, std::vector<uint8_t>&) {
       const float f[4] = {x, y, 8.0f, 4.0f};
       put(v, 0, f, 4);
       // The position is cut to sixteenths of a pixel. 12.25 x 16 = 196 is whole, so the
       // quarter-pixel edges survive unchanged.
       const float sx = truncf(x * 16.0f) / 16.0f, sy = truncf(y * 16.0f) / 16.0f;
       // Depth is 0 for this kind, so a covered word holds nothing but the stencil, 0x5a. Pixel y
       // maps straight to clip y without a flip.
       return NativeClip{{2.0f * sx / W - 1.0f, 2.0f * sy / H - 1.0f, 0.0f, 1.0f}};
     },
     [](uint8_t out[4]) {
       for (int c = 0; c < 3; c++) out[c] = kTexel[c];
       // Alpha is a constant 1 and the texel's alpha is not used.
       out[3] = 255;
     }, 0, 0},
    {"kind 5 lightmapped grid", 5, 3, 3, 36, 160,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       const float pos[3] = {model_x(x), model_y(y), 0.5f}, uv[2] = {0.5f, 0.5f}, normal[3] = {0, 0, 1};
       // Two 16-bit integers, four bytes in all, which fill the stride of 36 from offset 32.
       const int16_t lightmap[2] = {16384, 16384};
       put(v, 0, pos, 3);
       put(v, 12, uv, 2);
       put(v, 20, normal, 3);
       memcpy(&v[32], lightmap, 4);
       put_xform(b, 0, kXform);
       put(b, 128, V4{0.5f, 0.25f, 0, 0});
       return project({pos[0], pos[1], pos[2], 1.0f}, kXform);
     },
     [](uint8_t out[4]) {
       // Both stages hold the same flat texture, so the texel is squared and doubled. Red is cut
       // from 2 to 1, and green is 2 x 128 x 128 / 255, about 128.502, which rounds up to 129.
       for (int c = 0; c < 3; c++) out[c] = unorm(sgn(2.0f * unit(kTexel[c]) * unit(kTexel[c])));
       out[3] = 255;
     }, 0, 0},
    {"kind 6 reflective grid", 6, 4, 7, 36, 160,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       const float pos[3] = {model_x(x), model_y(y), 0.5f}, uv[2] = {0.5f, 0.5f}, normal[3] = {0, 0, 1};
       put(v, 0, pos, 3);
       put(v, 12, uv, 2);
       put(v, 20, normal, 3);
       put_xform(b, 0, kXform);
       put(b, 128, V4{0.5f, 0.25f, 0, 0});
       return project({pos[0], pos[1], pos[2], 1.0f}, kXform);
     },
     [](uint8_t out[4]) {
       for (int c = 0; c < 3; c++) {
         const float t = unit(kTexel[c]);
         // The inner clamp comes before the reflection is added. Green is 0.504 + 0.502, just over
         // 1, so all three colour channels end at 255.
         out[c] = unorm(sgn(sgn(2.0f * t * t) + t * unit(kTexel[3])));
       }
       out[3] = 255;
     }, 0, 0},
    {"kind 7 grid", 7, 5, 1, 36, 160,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       const float pos[3] = {model_x(x), model_y(y), 0.5f}, uv[2] = {0.5f, 0.5f}, normal[3] = {0, 0, 1};
       put(v, 0, pos, 3);
       put(v, 12, uv, 2);
       put(v, 20, normal, 3);
       put_xform(b, 0, kXform);
       // These two records lie directly behind the 96 bytes of the transform, at 96 and 112.
       put(b, 96, V4{0.01f, 0, 0, 0.5f});
       put(b, 112, V4{0, 0.01f, 0, 0.5f});
       return project({pos[0], pos[1], pos[2], 1.0f}, kXform);
     },
     [](uint8_t out[4]) { memcpy(out, kTexel, 4); }, 0, 0},
    {"kind 8 lit mesh", 8, 8, 1, 48, 2336,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       const float pos[3] = {model_x(x), model_y(y), 0.5f}, normal[3] = {0, 0, 1}, uv[2] = {0.5f, 0.5f};
       // Row 0 picks the matrix at the start of the block, the identity written below, and a zero
       // morph delta leaves the position alone.
       const float row = 0.0f, morph[3] = {0, 0, 0};
       put(v, 0, pos, 3);
       put(v, 12, normal, 3);
       put(v, 24, uv, 2);
       put(v, 32, &row, 1);
       put(v, 36, morph, 3);
       put_rows(b, 0, kIdentity, 4);
       put(b, 2048, V4{0.25f, 0.5f, 0.125f, 0.0625f});
       put_xform(b, 2240, kXform);
       return project({pos[0], pos[1], pos[2], 1.0f}, kXform);
     },
     [](uint8_t out[4]) {
       const float light[4] = {0.25f, 0.5f, 0.125f, 0.0625f};
       // Light colour times texel plus the light's fourth component: red 0.25 + 0.0625 = 0.3125 or
       // 80, green about 0.3135 and also 80, blue 0.1875 or 48.
       for (int c = 0; c < 3; c++) out[c] = unorm(fmaxf(sgn(unit(kTexel[c]) * light[c] + light[3]), 0.0f));
       out[3] = unorm(unit(kTexel[3]));
     }, 0, 0},
    {"kind 9 screen quad", 9, 10, 1, 28, 0,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>&, std::vector<uint8_t>&) {
       // The vertex is already in window space with w = 1, so no transform block is needed.
       const float pos[4] = {x, y, kWindowZ, 1.0f}, uv[2] = {0.5f, 0.5f};
       put(v, 0, pos, 4);
       put_bgra(v, 16);
       put(v, 20, uv, 2);
       return native_gpu_window_clip(pos, pos[3], kExtent);
     },
     colour_texel_times_primary, 0, 0},
    {"kind 10 strip", 10, 11, 1, 24, 96,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>& e) {
       const float pos[3] = {model_x(x), model_y(y), 0.5f}, uv[2] = {0.25f, 0.25f};
       put(v, 0, pos, 3);
       put_bgra(v, 12);
       put(v, 16, uv, 2);
       put(b, 0, V4{0.5f, 0.25f, 0, 0});
       put_rows(b, 16, kXform.m, 4);
       // This value replaces the vertex alpha, which is why the colour function uses 0.375 and not
       // kPrimary's 255.
       put(b, 80, V4{0.375f, 0, 0, 0});
       // Kinds 10, 11 and 14 read the viewport scale and bias from the extra record, 16 bytes
       // each, while the matrix stays in the block.
       put(e, 0, kXform.scale);
       put(e, 16, kXform.bias);
       return project({pos[0], pos[1], pos[2], 1.0f}, kXform);
     },
     [](uint8_t out[4]) {
       const float primary[4] = {unit(kPrimary[0]), unit(kPrimary[1]), unit(kPrimary[2]), 0.375f};
       // Doubled after the product: red passes 1 and is cut to 255, green is about 100.4 or 100,
       // blue is 100, and alpha is 0.75 or 191.
       for (int c = 0; c < 4; c++) out[c] = unorm(sgn(unit(kTexel[c]) * primary[c] * 2.0f));
     }, 0, 0},
    {"kind 11 indexed strip", 11, 12, 1, 20, 96,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>& e) {
       const float pos[3] = {model_x(x), model_y(y), 0.5f};
       const int16_t uv[2] = {8192, 8192};
       put(v, 0, pos, 3);
       put_bgra(v, 12);
       memcpy(&v[16], uv, 4);
       put_rows(b, 0, kXform.m, 4);
       put(b, 80, V4{2, 3, 0, 0});
       put(e, 0, kXform.scale);
       put(e, 16, kXform.bias);
       return project({pos[0], pos[1], pos[2], 1.0f}, kXform);
     },
     [](uint8_t out[4]) {
       for (int c = 0; c < 3; c++) {
         const float p = unit(kTexel[c]) * unit(kPrimary[c]);
         // The doubled value is clamped before the small gain is applied, and again after it. Blue
         // goes from 50 to 100, then to 100 x 1.05098 = 105.1, stored as 105.
         const float c1 = sgn(p + p);
         out[c] = unorm(fmaxf(sgn(c1 * 0.050980393f + c1), 0.0f));
       }
       out[3] = unorm(unit(kPrimary[3]));
     }, 0, 0},
    {"kind 12 window lines", 12, 13, 0, 16, 0,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>&, std::vector<uint8_t>&) {
       const float pos[3] = {x, y, kWindowZ};
       put(v, 0, pos, 3);
       put_bgra(v, 12);
       // The vertex carries no w, so 1 is passed in its place.
       return native_gpu_window_clip(pos, 1.0f, kExtent);
     },
     [](uint8_t out[4]) {
       // The vertex colour arrives unchanged as 200, 100, 50, with alpha forced to full.
       for (int c = 0; c < 3; c++) out[c] = kPrimary[c];
       out[3] = 255;
     }, 0, 0},
    {"kind 13 skinned mesh", 13, 14, 0, 48, 2160,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       // Palette row 4 moves x by 2; the morph delta moves y by -8.
       const float pos[3] = {model_x(x) - 2.0f, model_y(y) + 8.0f, 0.5f}, row = 4.0f, morph[3] = {0, -8.0f, 0};
       const V4 rows[4] = {{1, 0, 0, 2}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
       put(v, 0, pos, 3);
       put(v, 32, &row, 1);
       put(v, 36, morph, 3);
       // Rows are 16 bytes each, so palette row 4 starts at byte 64, matching the row number
       // stored in the vertex.
       put_rows(b, 16 * 4, rows, 4);
       put_xform(b, 2048, kXform);
       put(b, 2144, V4{0.75f, 0.25f, 0.625f, 1.0f});
       // The morph delta is added before the palette transform.
       const V4 p = {ga(pos[0], morph[0]), ga(pos[1], morph[1]), ga(pos[2], morph[2]), 1.0f};
       return project(mul_rows(rows, p), kXform);
     },
     [](uint8_t out[4]) {
       const float c[4] = {0.75f, 0.25f, 0.625f, 1.0f};
       for (int i = 0; i < 4; i++) out[i] = unorm(c[i]);
     }, 0, 0},
    {"kind 14 patch", 14, 15, 1, 60, 320,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>& e) {
       // Variant 1: the vertex colour doubled, its alpha scaled by the blend word.
       const float pos[3] = {model_x(x), model_y(y), 0.5f}, colour[4] = {0.25f, 0.375f, 0.0625f, 0.5f};
       const float uv[2] = {0.5f, 0.5f};
       put(v, 0, pos, 3);
       put(v, 36, colour, 4);
       put(v, 52, uv, 2);
       // Just three rows, since the next matrix begins at byte 48; a fourth row would overlap it.
       put_rows(b, 0, kIdentity, 3);
       put_rows(b, 48, kXform.m, 4);
       put(b, 272, V4{1, 0, 0, 0});
       put(b, 304, V4{0, 0, 0, 0.75f});
       put(e, 0, kXform.scale);
       put(e, 16, kXform.bias);
       return project({pos[0], pos[1], pos[2], 1.0f}, kXform);
     },
     [](uint8_t out[4]) {
       // Derived from the vertex colour: 0.25, 0.375 and 0.0625 doubled, and alpha 0.5 x 0.75 =
       // 0.375. The line below doubles once more, so green is 2 x 128 x 0.75 = 192.
       const float primary[4] = {0.5f, 0.75f, 0.125f, 0.375f};
       for (int c = 0; c < 4; c++) out[c] = unorm(sgn(2.0f * unit(kTexel[c]) * primary[c]));
     }, 0, 1},
    {"kind 18 wrapped points", 18, 24, 1, 12, 240,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       // The offset (1, 0, 0) is added before the bounds, which leave the point alone.
       const float pos[3] = {model_x(x) - 1.0f, model_y(y), 0.5f};
       put(v, 0, pos, 3);
       put(b, 0, V4{1, 0, 0, 0});
       put(b, 16, V4{1.0f, 0.75f, 0.25f, 0.625f});
       // Lower bound in the first three components and the point diameter of 8 in the fourth. The
       // bounds of plus and minus 1000 lie far outside the positions used.
       put(b, 32, V4{-1000, -1000, -1000, 8.0f});
       put(b, 48, V4{1000, 1000, 1000, 0});
       put_rows(b, 64, kIdentity, 4);
       put_rows(b, 128, kXform.m, 4);
       put(b, 192, V4{0, 0, 0, 1});
       put(b, 208, kXform.scale);
       put(b, 224, kXform.bias);
       // The offset goes on first, then the identity, then kXform; each goes through the emulated
       // arithmetic even where it changes nothing.
       const V4 s = {ga(pos[0], 1.0f), ga(pos[1], 0.0f), ga(pos[2], 0.0f), 1.0f};
       const V4 clip = mul_rows(kXform.m, mul_rows(kIdentity, s));
       float window[3];
       point_window(clip, window);
       const float diameter = gm(8.0f, gurcp(1.0f)) * kExtent[2];
       float size = 0;
       NativeClip c = native_gpu_particle_clip(window, clip[3], 1.0f, diameter, kExtent, &size);
       EXPECT_EQ(size, 8.0f);
       return c;
     },
     [](uint8_t out[4]) {
       // The colour record is read rotated: (y, z, w, x).
       const float primary[4] = {0.75f, 0.25f, 0.625f, 1.0f};
       for (int c = 0; c < 4; c++) out[c] = unorm(sgn(unit(kTexel[c]) * primary[c]));
     }, 8.0f, 0},
    {"kind 15 particles", 15, 22, 1, 40, 2496,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       return particle_vertex(15, x, y, v, b);
     },
     colour_particle, 8.0f, 0},
    {"kind 16 weather", 16, 23, 1, 32, 1184,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       // Cell seeds 1 pick patch position 0 with no step across or down; the opacity seed
       // less the sampling offset, along the opacity direction, gives alpha 0.75.
       const float cell[4] = {1, 1, 1, 1}, opacity[4] = {1.75f, 1.5f, 1.5f, 1.0f};
       // The vertex holds only seeds. The position comes from the block, which may depend on x and
       // y here because a point case writes it once.
       put(v, 0, cell, 4);
       put(v, 16, opacity, 4);
       const V4 origin = {model_x(x), model_y(y), 0.5f, 0};
       put(b, 0, origin);
       // The diameter of 8 and the limits 100 and 1, which the oracle applies below.
       put(b, 1024, V4{8, 100, 1, 0});
       put(b, 1040, V4{1.5f, 6.9f, 8.0f, 9.0f});
       put(b, 1056, V4{3, 0, 0, 0});
       put_rows(b, 1072, kXform.m, 4);
       put(b, 1136, V4{0, 0, 0, 1});
       put(b, 1152, kXform.scale);
       put(b, 1168, kXform.bias);
       const V4 position = {origin[0], origin[1], origin[2], 1.0f};
       const V4 clip = mul_rows(kXform.m, position);
       float window[3];
       point_window(clip, window);
       // The limits do nothing here: 8 lies between 1 and 100.
       const float diameter = fmaxf(fminf(gm(grcp(1.0f), 8.0f), 100.0f), 1.0f);
       float size = 0;
       const NativeClip c = native_gpu_particle_clip(window, clip[3], 1.0f, diameter, kExtent, &size);
       EXPECT_EQ(size, 8.0f);
       return c;
     },
     [](uint8_t out[4]) {
       for (int c = 0; c < 3; c++) out[c] = kTexel[c];
       // Only alpha is scaled: 255 x 0.75 rounds to 191.
       out[3] = unorm(unit(kTexel[3]) * 0.75f);
     }, 8.0f, 0},
    {"kind 17 coloured particles", 17, 24, 1, 40, 2480,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       return particle_vertex(17, x, y, v, b);
     },
     colour_particle, 8.0f, 0},
    {"kind 19 animated particles", 19, 24, 1, 40, 416,
     [](uint32_t, float x, float y, std::vector<uint8_t>& v, std::vector<uint8_t>& b, std::vector<uint8_t>&) {
       return particle_vertex(19, x, y, v, b);
     },
     colour_particle, 8.0f, 0},
};

TEST_F(GoldenTest, OneRuntimePassPerKindMatchesTheOracle) {
  for (const KindCase& k : kKindCases) {
    SCOPED_TRACE(k.name);
    const bool point = k.point_size > 0.0f;
    const uint32_t count = point ? 1 : 4;
    // A kind without a block still gets 16 bytes, so the buffer is never empty. The extra record
    // always has 32 bytes, enough for a scale and a bias.
    std::vector<uint8_t> vertices(k.stride * count, 0), block(k.block_bytes ? k.block_bytes : 16, 0), extra(32, 0);
    // The bounds start inverted, so the first vertex sets all four.
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f, depth = 0;
    for (uint32_t v = 0; v < count; v++) {
      // Bit 0 of the vertex number selects the right edge and bit 1 the lower one, which is strip
      // order. A point is centred at (20.25, 16.25), so with diameter 8 its square runs from 16.25
      // to 24.25 and from 12.25 to 20.25.
      const float x = point ? (KX0 + 8.0f) : (v & 1) ? KX1 : KX0;
      const float y = point ? (KY0 + 8.0f) : (v & 2) ? KY1 : KY0;
      // Each vertex function writes into a zeroed buffer of one stride, so its offsets start at 0
      // whatever the corner.
      std::vector<uint8_t> one(k.stride, 0);
      const NativeClip c = k.vertex(v, x, y, one, block, extra);
      memcpy(&vertices[v * k.stride], one.data(), k.stride);
      // Maps the oracle's clip position back to pixels. The rectangle compared below therefore
      // comes from the emulated arithmetic and not from the corners that were asked for.
      const float px = (c.v[0] / c.v[3] + 1.0f) * (W / 2.0f), py = (c.v[1] / c.v[3] + 1.0f) * (H / 2.0f);
      const float half = k.point_size / 2.0f;
      x0 = fminf(x0, px - half);
      x1 = fmaxf(x1, px + half);
      y0 = fminf(y0, py - half);
      y1 = fmaxf(y1, py + half);
      // Taken from the last vertex, as each case gives all its corners the same depth.
      depth = c.v[2] / c.v[3];
    }
    // The oracle must place the primitive off every pixel centre.
    for (float e : {x0, x1, y0, y1}) ASSERT_EQ(e - floorf(e), 0.25f) << e;
    // Rules out a collapsed primitive, whose reference would be little more than background.
    ASSERT_GT(x1 - x0, 4.0f);

    Golden want;
    want.rgba.assign(W * H * 4, 0);
    want.depth.assign(W * H, 0xFFFFFFu << 8);
    uint8_t rgba[4];
    k.colour(rgba);
    // The product is formed in double, so it is not rounded to a float before nearbyint rounds it
    // to a whole depth value.
    const uint32_t written = (uint32_t)nearbyint((double)depth * 16777215.0);
    for (uint32_t y = 0; y < H; y++) {
      for (uint32_t x = 0; x < W; x++) {
        const float cx = x + 0.5f, cy = y + 0.5f;
        if (cx < x0 || cx >= x1 || cy < y0 || cy >= y1) continue;
        memcpy(&want.rgba[(y * W + x) * 4], rgba, 4);
        want.depth[y * W + x] = kStencil | written << 8;
      }
    }

    // All kinds share the same images, so the previous kind's pixels have to go first.
    clear();
    // Supplies the depth and stencil state; kind, program, geometry and bindings are replaced
    // below.
    DrawPacket p = quad_packet();
    p.kind = k.kind;
    p.program = k.program;
    p.vertices = vertices.data();
    p.vertex_count = count;
    p.topology = point ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    // Has to follow the assignment of p.kind. quad_packet() looked the field up for kind 0, and
    // another kind keeps its block pointer elsewhere.
    const void** field = const_cast<const void**>(packet_block_field(&p));
    if (field) *field = block.data();
    p.extra = extra.data();
    if (k.kind == 0 && k.program == 1) {
      // rgb = primary x secondary + (1 - primary) x 0 + 0, alpha = primary alpha.
      const uint32_t ops[9][3] = {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0},
                                  {2, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 1, 0}};
      memcpy(p.combiner, ops, sizeof ops);
    }
    p.kind14_constant = k.kind14_constant;
    p.readback = 1;
    DrawAttachments a = attachments();
    // Stages outside the mask are null. Mask 3 binds the first two stages and 7 all three, always
    // to the same texture.
    for (uint32_t s = 0; s < 3; s++) a.stages[s] = (k.stages >> s) & 1 ? &texture_ : nullptr;
    ASSERT_EQ(runtime_pass_execute(&dev_, &rd_, &slots_[0], &a, &p), 0) << dev_.failure.message;
    Golden got;
    got.rgba.assign(W * H * 4, 0xEE);
    got.depth.assign(W * H, 0xEEEEEEEEu);
    ASSERT_EQ(runtime_pass_readback_copy(&dev_, slots_[0], got.rgba.data(), got.depth.data(), got.rgba.size()), 0)
        << dev_.failure.message;
    expect_same(got, want);
    // Frees the slot for the next kind's pass; the vectors this packet pointed to end with this
    // round.
    ASSERT_EQ(draw_state_release(&dev_, &slots_[0]), 0);
  }
}

TEST_F(GoldenTest, FourSampleRuntimePassReadsTheReferenceFromTheCompanions) {
  // Whole-pixel edges: no sample position of the 4-sample pattern lies on one, so every
  // pixel is covered by all its samples or by none and resolves to the single-sample value.
  constexpr float PX0 = 10.0f, PX1 = 30.0f, PY0 = 6.0f, PY1 = 22.0f;
  const uint32_t usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  GpuImage color = {}, depth = {};
  // Four samples with a single-sample companion, which receives the resolved picture and is the
  // one that gets read.
  ASSERT_EQ(image_open_with_companion(&dev_, &color, W, H, 1, VK_FORMAT_R8G8B8A8_UNORM, usage,
                                      VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 4),
            0);
  ASSERT_EQ(image_open_with_companion(&dev_, &depth, W, H, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
                                      VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                          VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                      VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
                                      IMAGE_ENCODING_DEPTH_STENCIL, 4),
            0);
  ASSERT_EQ(images_clear(&dev_, &scratch_, &color, &depth, kClearColor, 1.0, 0), 0) << dev_.failure.message;

  std::vector<float> quad(4 * 12, 0.0f);
  for (int v = 0; v < 4; v++) {
    float* f = &quad[v * 12];
    // The same layout and strip order as quad_, only with whole-pixel edges: x 10 becomes 20/64 -
    // 1 = -0.6875.
    f[0] = 2.0f * ((v & 1) ? PX1 : PX0) / W - 1.0f;
    f[1] = 1.0f - 2.0f * ((v & 2) ? PY1 : PY0) / H;
    f[2] = kClipZ;
    f[3] = 1.0f;
    memcpy(f + 4, kColor, sizeof kColor);
    f[8] = f[9] = 0.5f;
    f[11] = 1.0f;
  }
  DrawPacket p = quad_packet();
  // Replaces the quarter-pixel quad that quad_packet() points to; the depth and stencil state
  // stays.
  p.vertices = reinterpret_cast<const uint8_t*>(quad.data());
  p.readback = 1;
  DrawAttachments a = attachments();
  a.color = &color;
  a.depth = &depth;
  ASSERT_EQ(runtime_pass_execute(&dev_, &rd_, &slots_[0], &a, &p), 0) << dev_.failure.message;
  EXPECT_EQ(color.layout, (uint32_t)VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(color.companion->layout, (uint32_t)VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);

  Golden want;
  want.rgba.assign(W * H * 4, 0);
  want.depth.assign(W * H, 0xFFFFFFu << 8);
  // The same 4194304 as in reference(), since resolving four equal depths gives that depth again.
  const uint32_t written = (uint32_t)nearbyint((kClipZ + 1.0f) * 0.5f * 16777215.0);
  // With whole-pixel edges the covered pixels can be listed directly: columns 10 to 29 and rows 6
  // to 21, 320 in all.
  for (uint32_t y = (uint32_t)PY0; y < (uint32_t)PY1; y++) {
    for (uint32_t x = (uint32_t)PX0; x < (uint32_t)PX1; x++) {
      for (int c = 0; c < 4; c++) want.rgba[(y * W + x) * 4 + c] = unorm(unit(kTexel[c]) * kColor[c]);
      want.depth[y * W + x] = kStencil | written << 8;
    }
  }
  Golden got;
  got.rgba.assign(W * H * 4, 0xEE);
  got.depth.assign(W * H, 0xEEEEEEEEu);
  ASSERT_EQ(runtime_pass_readback_copy(&dev_, slots_[0], got.rgba.data(), got.depth.data(), got.rgba.size()), 0)
      << dev_.failure.message;
  expect_same(got, want);
  // The state is released before the local images, and the images are closed here because TearDown
  // does not know them.
  EXPECT_EQ(draw_state_release(&dev_, &slots_[0]), 0);
  EXPECT_EQ(image_close(&dev_, &depth), 0);
  EXPECT_EQ(image_close(&dev_, &color), 0);
}

}  // namespace
