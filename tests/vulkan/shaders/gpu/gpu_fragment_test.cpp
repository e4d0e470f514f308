// The fragment modules, one 1-pixel point per case into an RGBA32F target with D32 depth:
// the inputs arrive uninterpolated, textures are nearest-sampled at texel centres, and the
// results must equal the CPU formulas of each combiner, the alpha test and the 24-bit
// depth grid.
#include "tests/vulkan/shaders/gpu/gpu_harness.h"

namespace {

using GpuFragmentModules = GpuShaders;

constexpr uint32_t POINTS = 64;
constexpr uint32_t TEXTURE = 9;  // odd, so the point coordinate 0.5 is a texel centre
// Outside what the combiner formulas can give: the unclamped product of module 57 stays above -1
// for these inputs. A pixel that still holds -7 was therefore not written.
const float CLEAR[4] = {-7.0f, -7.0f, -7.0f, -7.0f};
// 0.75 is exact in float, so a pixel that no fragment reached reads back equal to it.
constexpr float CLEAR_DEPTH = 0.75f;

V4 operator+(const V4 &a, const V4 &b) { return {{a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}}; }
V4 operator-(const V4 &a, const V4 &b) { return {{a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]}}; }
V4 operator*(const V4 &a, const V4 &b) { return {{a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3]}}; }
V4 operator*(float s, const V4 &a) { return {{s * a[0], s * a[1], s * a[2], s * a[3]}}; }
V4 operator*(const V4 &a, float s) { return {{a[0] * s, a[1] * s, a[2] * s, a[3] * s}}; }
V4 operator+(const V4 &a, float s) { return {{a[0] + s, a[1] + s, a[2] + s, a[3] + s}}; }
V4 splat(float s) { return {{s, s, s, s}}; }
// fmaxf drops a NaN in favour of the other operand, so a NaN comes out as lo.
float clampf(float v, float lo, float hi) { return fminf(fmaxf(v, lo), hi); }
V4 clamp4(const V4 &v, float lo, float hi) {
  return {{clampf(v[0], lo, hi), clampf(v[1], lo, hi), clampf(v[2], lo, hi), clampf(v[3], lo, hi)}};
}
V4 sat(const V4 &v) { return clamp4(v, 0.0f, 1.0f); }
// Not a sign function: it limits to [-1, 1], so 0.3 stays 0.3 and 1.4 becomes 1.
V4 sgn(const V4 &v) { return clamp4(v, -1.0f, 1.0f); }
V4 max0(const V4 &v) { return {{fmaxf(v[0], 0.0f), fmaxf(v[1], 0.0f), fmaxf(v[2], 0.0f), fmaxf(v[3], 0.0f)}}; }
V4 with_alpha(const V4 &rgb, float a) { return {{rgb[0], rgb[1], rgb[2], a}}; }
// What a combiner works with where it has no texture: black with alpha 1, so a product with its
// alpha changes nothing while a product with its colour gives 0.
const V4 MISSING = {{0, 0, 0, 1}};

// One point's inputs: its colours, the texels its coordinates name (per location 1, 3, 4
// and 5), the fog factor and the depth.
struct Case {
  V4 primary, secondary;
  uint32_t texel[4];  // index into the texture of each coordinate location
  float fog, depth;
};

struct Scene {
  std::vector<VkTestTexture> textures;  // bindings 1, 2, 3
  std::vector<Case> cases;
  V4 fog_colour;
  // Bindings count from 1 and the vector from 0. The index runs row by row over RGBA texels.
  V4 texel(uint32_t binding, uint32_t index) const {
    const float *t = &textures[binding - 1].texels[4 * index];
    return {{t[0], t[1], t[2], t[3]}};
  }
};

// Draws from (lo, hi]: the + 1 leaves out lo and lets hi occur. For -0.25 to 1.25 the largest
// draw, 65536 of 65536, gives 1.25 exactly.
float value(SplitMix64 &rng, float lo, float hi) { return lo + (hi - lo) * float(rng.below(1 << 16) + 1) / float(1 << 16); }

// The same seed gives the same scene, so a failing module can be run again alone. Colours, texels
// and fog go beyond [0, 1] so that the clamps in the formulas have something to do. Adding or
// moving a draw changes all the values after it.
Scene random_scene(uint64_t seed) {
  SplitMix64 rng{seed};
  Scene s;
  for (uint32_t binding = 1; binding <= 3; ++binding) {
    VkTestTexture t{binding, TEXTURE, TEXTURE, {}};
    for (uint32_t i = 0; i < 4 * TEXTURE * TEXTURE; ++i) t.texels.push_back(value(rng, -0.25f, 1.25f));
    s.textures.push_back(t);
  }
  s.fog_colour = {{value(rng, 0, 1), value(rng, 0, 1), value(rng, 0, 1), 1}};
  for (uint32_t i = 0; i < POINTS; ++i) {
    Case c;
    for (int k = 0; k < 4; ++k) {
      c.primary[k] = value(rng, -0.5f, 1.5f);
      c.secondary[k] = value(rng, -1.5f, 1.5f);
      c.texel[k] = rng.below(TEXTURE * TEXTURE);
    }
    c.fog = value(rng, -0.25f, 1.25f);
    c.depth = float(rng.below(1000001)) / 1000000.0f;
    s.cases.push_back(c);
  }
  // 0.5 x 16777215 is 8388607.5, halfway between two grid steps, and the even one is 8388608.
  // Depths 0 and 1 are the ends of the range.
  s.cases[0].depth = 0.5f;
  s.cases[1].depth = 0.0f;
  s.cases[2].depth = 1.0f;
  s.cases[3].fog = 1.0f;  // what a vertex stage with fog off delivers
  s.cases[4].depth = 0.3f;  // 0.3 x 16777215 is 5033164.5 in float: a tie that goes down
  return s;
}

// The fields left at zero keep the alpha test off; AlphaTestFunctions switches it on by writing
// alpha_test itself.
Raster fragment_raster(const Scene &s) {
  Raster r = {};
  r.target_extent[0] = float(POINTS);
  r.target_extent[1] = 1.0f;
  memcpy(r.fog_color, s.fog_colour.v, 16);
  return r;
}

// Packs the cases into five attributes of four floats. Attribute 3 holds the coordinates of
// texel[1] and texel[2], attribute 4 that of texel[3] and then the fog factor. The secondary flag
// must be true for module 3, whose feed shader takes the secondary colour from attribute 2.
std::vector<VkTestAttribute> feed(const Scene &s, bool secondary = false) {
  VkTestAttribute position{0, 4, {}}, primary{1, 4, {}}, second{2, 4, {}}, third{3, 4, {}}, fourth{4, 4, {}};
  auto coordinate = [](uint32_t index, float *out) {
    // Index 40 is column 4, row 4 of the 9 x 9 texture and gives (0.5, 0.5), the centre of that
    // texel, so nearest sampling cannot land on a neighbour.
    out[0] = (float(index % TEXTURE) + 0.5f) / float(TEXTURE);
    out[1] = (float(index / TEXTURE) + 0.5f) / float(TEXTURE);
  };
  for (uint32_t i = 0; i < POINTS; ++i) {
    const Case &c = s.cases[i];
    // Puts point i on the centre of pixel i: x is -0.984375 for i = 0 and 0.984375 for i = 63, and
    // y = 0 is the middle of the single row. With w = 1 the depth arrives undivided.
    const float at[4] = {(2.0f * float(i) + 1.0f) / float(POINTS) - 1.0f, 0.0f, c.depth, 1.0f};
    position.values.insert(position.values.end(), at, at + 4);
    primary.values.insert(primary.values.end(), c.primary.v, c.primary.v + 4);
    float uv[8];
    for (int k = 0; k < 4; ++k) coordinate(c.texel[k], uv + 2 * k);
    // Location 1 carries either the coordinate or the secondary colour, chosen per module.
    second.values.insert(second.values.end(), c.secondary.v, c.secondary.v + 4);
    // Overwrites the first two floats just added; the other two keep the secondary colour's
    // values.
    if (!secondary) memcpy(&second.values[4 * i], uv, 8);
    third.values.insert(third.values.end(), uv + 2, uv + 6);
    const float rest[4] = {uv[6], uv[7], c.fog, 0.0f};
    fourth.values.insert(fourth.values.end(), rest, rest + 4);
  }
  return {position, primary, second, third, fourth};
}

struct Drawn {
  std::vector<float> colours, depths;
  V4 colour(uint32_t i) const { return {{colours[4 * i], colours[4 * i + 1], colours[4 * i + 2], colours[4 * i + 3]}}; }
};

// Runs one registry module over the 64 points, with `discard` passed as specialization constant 0.
// On false, `why` holds the reason and the contents of `out` are not to be used.
bool draw(const VkTestDevice &device, uint32_t module, const Scene &s, const Raster &r, std::vector<VkTestAttribute> attributes,
          const std::vector<uint8_t> &push, bool discard, Drawn *out, std::string *why) {
  ShaderModuleEntry fragment;
  if (shader_registry_entry(module, &fragment) != 0) {
    *why = "no module";
    return false;
  }
  SpirvCode vertex = module == 3 ? ZARN_SPIRV(fragment_feed_secondary) : ZARN_SPIRV(fragment_feed);
  VkTestFragmentDraw d{vertex.code, vertex.size, fragment.code, fragment.size, std::move(attributes), bytes_of(r), push,
                       s.textures,  {{0, discard ? 1u : 0u}}, POINTS, {}, CLEAR_DEPTH};
  // The initializer above leaves the clear colour empty, so it has to be filled before the draw.
  memcpy(d.clear_colour, CLEAR, sizeof CLEAR);
  return vk_test_draw_fragments(device, d, &out->colours, &out->depths, why);
}

// NaN is unequal to itself, yet the alpha test lets NaN alphas through to the target, so two NaNs
// count as a match here. +0 and -0 match as well.
bool same(float a, float b) { return a == b || (isnan(a) && isnan(b)); }

void expect_colour(const V4 &got, const V4 &want, uint32_t module, uint32_t point) {
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(same(got[k], want[k])) << "module " << module << " point " << point << " channel " << k << ": got "
                                       << got[k] << " want " << want[k];
  }
}

// nearbyintf follows the current rounding mode, ties to even by default. The division is in float
// too, because the result is compared for equality with the D32 value read back.
float depth_grid(float z) { return nearbyintf(fminf(fmaxf(z, 0.0f), 1.0f) * 16777215.0f) / 16777215.0f; }

// The CPU formulas of the texture combiners, alpha test off.
V4 formula(uint32_t m, const Scene &s, const Case &c) {
  const V4 P = c.primary;
  const float f = clampf(c.fog, 0.0f, 1.0f);
  // f = 1 keeps k and f = 0 gives the fog colour. The alpha is mixed as well, but the callers
  // replace it through with_alpha.
  auto fogmix = [&](const V4 &k) { return sat(k * f + s.fog_colour * (1.0f - f)); };
  // `location` is an index into Case::texel, 0 to 3, and not a shader location.
  auto tex = [&](uint32_t binding, int location) { return s.texel(binding, c.texel[location]); };
  const V4 b = tex(1, 0);
  // Results are compared for equality, so the grouping of products and sums and the place of each
  // clamp matter: regrouping a sum can move the last bit and fail the test.
  switch (m) {
    case 1: return with_alpha(b, 1.0f);
    case 5: return with_alpha(sat(b * f), clampf(b[3], 0, 1));
    case 6:
    case 7: {
      V4 k = sgn(2.0f * b * tex(2, 1));
      // Module 7 is module 6 without the third texture, whose share is weighted by the alpha of
      // the first.
      if (m == 6) k = sgn(k + tex(3, 2) * b[3]);
      return with_alpha(fogmix(k), 1.0f);
    }
    case 9: {
      V4 p = b * P;
      V4 c1 = sgn(p + p);
      V4 c2 = sgn(c1 * 0.050980393f + c1);
      return with_alpha(fogmix(max0(c2)), clampf(P[3], 0, 1));
    }
    case 11: return with_alpha(fogmix(P), clampf(P[3], 0, 1));
    case 13:
    case 14: {
      V4 k = sgn(b * P + P[3]);
      if (m == 14) k = sgn(tex(2, 2) * tex(3, 3) + k);
      return with_alpha(fogmix(max0(k)), clampf(b[3], 0, 1));
    }
    case 15: return sat(P);
    case 17: {
      V4 k = sgn(b * P * 2.0f);
      return with_alpha(fogmix(k), clampf(k[3], 0, 1));
    }
    case 20: return with_alpha(sat(P), 1.0f);
    case 22:
    case 25:
    case 27: {
      // These modules sample at the point coordinate, which is 0.5 at the centre of a 1-pixel
      // point. That is texel 40, the middle one, for all points, whatever their texel indices say.
      const V4 sprite = s.texel(1, (TEXTURE / 2) * TEXTURE + TEXTURE / 2);
      V4 k = sgn(sprite * P);
      // Module 22 mixes the colour with itself, written out because the two rounded products need
      // not add up to exactly k. Module 25 fades to black and module 27 to the fog colour.
      V4 rgb = m == 22 ? sat(k * f + k * (1.0f - f)) : m == 25 ? sat(k * f) : fogmix(k);
      return with_alpha(rgb, clampf(k[3], 0, 1));
    }
    case 47: return sat(2.0f * MISSING * P);
    case 48: return sat(2.0f * b * P);
    case 49:
    case 50:
    case 51:
    case 52: {
      const V4 base = (m == 50 || m == 52) ? b : MISSING;
      V4 k = sgn(2.0f * base * P);
      // Modules 49 and 50 scale the colour by the base alpha and return that alpha unclamped,
      // which the float target keeps. Modules 51 and 52 return the clamped alpha of the product.
      if (m <= 50) return with_alpha(fogmix(max0(k) * base[3]), base[3]);
      return with_alpha(fogmix(max0(k)), clampf(k[3], 0, 1));
    }
    case 53: return sat(b * P);
    case 55: return with_alpha(fogmix(P), clampf(b[3] * P[3], 0, 1));
    case 57: return b * P;
  }
  // The terrain combiners: four formulas, each over four texture presences.
  const uint32_t group = (m - 31) / 4, presence = (m - 31) % 4;
  // Presence 0 has the detail texture alone, 1 the base alone, 2 neither and 3 both. Module 38,
  // for example, is 7 past 31: group 1, presence 3.
  const V4 base = (presence == 1 || presence == 3) ? b : MISSING;
  const V4 detail = (presence == 0 || presence == 3) ? tex(2, 2) : MISSING;
  V4 k;
  float alpha = 1.0f;
  if (group == 0) {
    V4 q = sgn(2.0f * base * P);
    k = sgn(q * base[3] + detail);
    alpha = base[3];
  } else {
    // Here the doubled primary is clamped before the base multiplies it, while group 0 clamps
    // after. With base 0.5 and primary 0.8, group 0 gets 0.8 and these groups get 0.5.
    V4 q = sgn(2.0f * P);
    if (group == 1) k = sgn(base * q + detail);
    if (group == 2) k = sgn(base * q + detail) * base[3];
    if (group == 3) k = sgn(base * q + detail * base[3]);
    if (group == 2) alpha = base[3];
  }
  return with_alpha(fogmix(max0(k)), alpha);
}

TEST_F(GpuFragmentModules, CombinersMatchTheirFormulas) {
  // Module 3 is left out because it needs push constants and the secondary feed; GeneralCombiner
  // covers it.
  const uint32_t modules[] = {1, 5, 6, 7, 9, 11, 13, 14, 15, 17, 20, 22, 25, 27, 31, 32, 33, 34, 35, 36, 37, 38, 39,
                              40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 55, 57};
  for (uint32_t m : modules) {
    Scene s = random_scene(500 + m);
    Raster r = fragment_raster(s);
    Drawn got;
    std::string why;
    ASSERT_TRUE(draw(device_, m, s, r, feed(s), {}, false, &got, &why)) << "module " << m << ": " << why;
    for (uint32_t i = 0; i < POINTS; ++i) {
      expect_colour(got.colour(i), formula(m, s, s.cases[i]), m, i);
      EXPECT_EQ(got.depths[i], depth_grid(s.cases[i].depth)) << "module " << m << " point " << i;
      // Stops at the first bad point, since a wrong formula would otherwise report most of the 64.
      if (HasFailure()) return;
    }
    EXPECT_EQ(got.depths[0], 8388608.0f / 16777215.0f) << "depth 0.5 lands on the grid above it (ties to even)";
    EXPECT_EQ(got.depths[4], 5033164.0f / 16777215.0f) << "depth 0.3 lands on the grid below it (ties to even)";
  }
}

// The general combiner over random operand set-ups, every source, replicate and mapping.
TEST_F(GpuFragmentModules, GeneralCombiner) {
  SplitMix64 rng{600};
  for (int setup = 0; setup < 6; ++setup) {
    Scene s = random_scene(610 + setup);
    Raster r = fragment_raster(s);
    // Nine operands of three words: source, replicate-alpha flag and mapping. Operands 0 to 3 feed
    // the first stage, 4 to 7 the final colour and 8 the final alpha.
    uint32_t operands[27];
    for (int i = 0; i < 9; ++i) {
      operands[3 * i] = rng.below(6);      // 0 and 5: nothing
      operands[3 * i + 1] = rng.below(3) == 0;
      operands[3 * i + 2] = (setup * 9 + i) % 8;  // every mapping, 7 the negation
    }
    V4 combiner_fog = {{0.125f, 0.625f, 0.875f, 0.0f}};
    // The 27 operand words end at byte 108, and the fog colour starts at the next multiple of 16,
    // byte 112.
    std::vector<uint8_t> push(128, 0);
    memcpy(push.data(), operands, sizeof operands);
    memcpy(push.data() + 112, combiner_fog.v, 16);
    Drawn got;
    std::string why;
    ASSERT_TRUE(draw(device_, 3, s, r, feed(s, true), push, false, &got, &why)) << why;
    for (uint32_t i = 0; i < POINTS; ++i) {
      const Case &c = s.cases[i];
      auto operand = [&](int k, const V4 &r0) {
        // Sources 0 and 5 leave zero, which still goes through the mapping: under mapping 1 an
        // empty operand becomes 1.
        V4 v = splat(0.0f);
        switch (operands[3 * k]) {
          case 1: v = c.primary; break;
          case 2: v = c.secondary; break;
          case 3: v = with_alpha(combiner_fog, clampf(c.fog, 0, 1)); break;
          case 4: v = r0; break;
        }
        if (operands[3 * k + 1]) v = splat(v[3]);
        V4 q = sgn(v);
        // For q = 0.25, mappings 0 to 5 give 0.25, 0.75, -0.5, 0.5, -0.25 and 0.25. A negative q
        // counts as 0 in those; mappings 6 and 7 alone keep its magnitude, so -0.5 gives -0.5 and
        // 0.5.
        switch (operands[3 * k + 2]) {
          case 0: return max0(q);
          case 1: return splat(1.0f) - sat(q);
          case 2: return 2.0f * max0(q) - splat(1.0f);
          case 3: return splat(1.0f) - 2.0f * max0(q);
          case 4: return max0(q) - splat(0.5f);
          case 5: return splat(0.5f) - max0(q);
          case 6: return q;
        }
        return splat(0.0f) - q;
      };
      const V4 none = splat(0.0f);
      // The first stage is given zero for r0, as r0 is what it computes: colour from the first
      // product, alpha from the second.
      V4 a = operand(0, none) * operand(1, none), b = operand(2, none) * operand(3, none);
      V4 r0 = sgn(with_alpha(a, b[3]));
      V4 A = operand(4, r0), B = operand(5, r0), C = operand(6, r0), D = operand(7, r0), G = operand(8, r0);
      // A blends between C and B, and D is added: A = 0.25, B = 1, C = 0.5 and D = 0 give 0.625.
      V4 rgb = A * B + (splat(1.0f) - A) * C + D;
      expect_colour(got.colour(i), with_alpha(sat(rgb), clampf(G[3], 0, 1)), 3, i);
      if (HasFailure()) return;
    }
  }
}

// The alpha test on a colour that reaches it unclamped (texture of ones times primary):
// each function against alphas below, at and above the reference, and NaN.
TEST_F(GpuFragmentModules, AlphaTestFunctions) {
  const float reference = 128.0f / 255.0f;
  // The neighbours one float step away from the reference fail a test that rounds the alpha or
  // compares with a tolerance.
  const float alphas[4] = {nextafterf(reference, 0.0f), reference, nextafterf(reference, 1.0f), NAN};
  // Which of the four pass, per function; 8 is out of range and fails everything.
  const bool pass[9][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}, {0, 0, 1, 0},
                           {1, 0, 1, 1}, {0, 1, 1, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}};
  Scene s = random_scene(700);
  for (VkTestTexture &t : s.textures) std::fill(t.texels.begin(), t.texels.end(), 1.0f);
  // NaN passes functions 5 and 7 alone: it is unequal to the reference, and no ordered or equal
  // comparison holds for it.
  for (uint32_t i = 0; i < POINTS; ++i) s.cases[i].primary[3] = alphas[i % 4];
  for (uint32_t function = 0; function < 9; ++function) {
    Raster r = fragment_raster(s);
    const uint32_t test[4] = {1, function, 128, 0};
    memcpy(r.alpha_test, test, sizeof test);
    Drawn got;
    std::string why;
    ASSERT_TRUE(draw(device_, 57, s, r, feed(s), {}, false, &got, &why)) << why;
    // Eight points take each of the four alphas twice. A rejected point must leave both the clear
    // colour and the clear depth.
    for (uint32_t i = 0; i < 8; ++i) {
      const bool passes = pass[function][i % 4];
      const V4 want = passes ? s.cases[i].primary : V4{{CLEAR[0], CLEAR[1], CLEAR[2], CLEAR[3]}};
      SCOPED_TRACE(testing::Message() << "function " << function << " alpha " << alphas[i % 4]);
      expect_colour(got.colour(i), want, 57, i);
      EXPECT_EQ(got.depths[i], passes ? depth_grid(s.cases[i].depth) : CLEAR_DEPTH) << "point " << i;
    }
    if (HasFailure()) return;
  }
}

TEST_F(GpuFragmentModules, DiscardConstantAndFogOff) {
  Scene s = random_scene(800);
  Raster r = fragment_raster(s);
  // The discard constant drops every fragment, whatever the alpha test says.
  for (uint32_t m : {1u, 15u, 57u}) {
    Drawn got;
    std::string why;
    ASSERT_TRUE(draw(device_, m, s, r, feed(s), {}, true, &got, &why)) << why;
    for (uint32_t i = 0; i < POINTS; ++i) {
      expect_colour(got.colour(i), V4{{CLEAR[0], CLEAR[1], CLEAR[2], CLEAR[3]}}, m, i);
      EXPECT_EQ(got.depths[i], CLEAR_DEPTH);
    }
  }
  // A fog factor of 1 (fog off in the vertex stage) leaves the colour as it is.
  for (Case &c : s.cases) {
    c.fog = 1.0f;
    // The module saturates its result, so the primary has to lie in [0, 1] already to come back
    // unchanged.
    for (int k = 0; k < 4; ++k) c.primary[k] = fminf(fmaxf(c.primary[k], 0.0f), 1.0f);
  }
  Drawn got;
  std::string why;
  ASSERT_TRUE(draw(device_, 11, s, r, feed(s), {}, false, &got, &why)) << why;
  for (uint32_t i = 0; i < POINTS; ++i) expect_colour(got.colour(i), s.cases[i].primary, 11, i);
}

}  // namespace
