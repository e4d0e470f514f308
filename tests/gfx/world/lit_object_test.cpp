/*
 * Checks the processor side of lit objects: the table of sway matrices and its index, the light
 * colour and tint, and the building of 15-float vertices from decoded streams. Expected values are
 * recomputed in the tests or written out in case tables, and the sway and copy tests compare bits,
 * not values. Streams supplies the usual pair of decoded streams; tests that need other sizes
 * decode their own or point a copy of the struct at their own arrays.
 */
#include "gfx/world/lit_object.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "game/actors/actor_math.h"
#include "game/actors/world_object.h"
#include "gfx/world/mesh_resource.h"
#include "host/float/float_math.h"
#include "tests/support/mesh_writer.h"

namespace {

// Settings shared by the sway tests, which then change the members they are about. The three
// amplitudes differ from each other, as do the four rates, so a swapped pair would change the
// matrices.
SwayMatrices sway_table() {
  SwayMatrices t{};
  t.amplitude[0] = 0.5f;
  t.amplitude[1] = 0.25f;
  t.amplitude[2] = 0.125f;
  t.frequency = 1.0f;
  t.rate_a = 37;
  t.rate_c = 11.5f;
  t.rate_b1 = 23.0f;
  t.rate_b2 = 5.0f;
  t.offset_a = 0.0625f;
  t.direction_a = 30.0f;
  t.direction_b = 120.0f;
  return t;
}

TEST(SwayMatrices, EqualTheReferenceBitForBit) {
  const float base[16] = {1, 0, 0, 0, 0, 0.5f, 0.25f, 0, 0, -0.25f, 0.5f, 0, 10, 20, 30, 1};
  const float axis[3] = {0, 0, 1};
  // At time 0 the terms in n vanish, and the phase i / 8 alone tells the matrices apart.
  for (uint32_t time : {0u, 1u, 977u, 123456u}) {
    SwayMatrices t = sway_table();
    ASSERT_TRUE(sway_matrices_build(&t, time, base, axis)) << time;
    const float n = (float)time;
    for (uint32_t i = 0; i < 8; ++i) {
      // The sway in its documented order: A, B and C, the rotation by C, M = R base, the
      // moved copy of base and its product with M.
      const float c = (float)i / 8.0f;
      // The grouping is part of the expectation: single-precision arithmetic done in another order
      // can differ in the last bit, and the comparison is by bytes. Matrix 3 has the phase 3 / 8 =
      // 0.375.
      const float a = 0.5f * float_sin(37.0f * n / 600.0f + c) + 0.0625f;
      const float b = 0.25f * float_sin(5.0f * c / 600.0f + float_sin(23.0f * n / 600.0f + c));
      const float cr = 0.125f * float_sin(11.5f * n / 600.0f + c);
      float r[16], m[16], out[16], want[16];
      ASSERT_TRUE(mat4_from_axis_angle(r, 0, 0, 1, cr));
      mat4_mul(m, r, base);
      // A shifts a copy of base and B shifts the rotated product, so the two meet in the last
      // multiplication, with the moved copy on the left.
      memcpy(out, base, sizeof out);
      // The constant turns degrees into radians: 30 degrees adds 0.5 a here and about 0.866 a on
      // the next line.
      out[8] += float_sin(30.0f * 0.017453292f) * a;
      out[9] += float_cos(30.0f * 0.017453292f) * a;
      m[2] += float_sin(120.0f * 0.017453292f) * b;
      m[6] += float_cos(120.0f * 0.017453292f) * b;
      mat4_mul(want, out, m);
      EXPECT_EQ(memcmp(want, t.matrices[i], sizeof want), 0) << "time " << time << " matrix " << i;
    }
  }
  SwayMatrices t = sway_table();
  t.amplitude[2] = 1e30f;  // the rotation's angle is beyond the sine instruction
  t.rate_c = 0.0f;
  t.offset_a = 0.0f;
  // Matrix 0 has phase 0 and so angle 0, but matrix 1 already asks for about 1.2e29; one angle out
  // of range fails the whole build.
  EXPECT_FALSE(sway_matrices_build(&t, 5, base, axis));
}

TEST(SwayMatrices, IndexFromTheDistanceAndFrequency) {
  struct Case {
    float x, y, frequency;
    int ok;
    uint32_t index;
  };
  const Case cases[] = {
      {3, 4, 1, 1, 5}, {6, 8, 1, 1, 2}, {0, 0, 1, 1, 0}, {3, 4, 0.3f, 1, 1},
      {3, 4, -1, 0, 0},  // -5: below the table
      {-3, -4, 1.5f, 1, 7},
  };
  for (const Case& c : cases) {
    // The index is the distance times the frequency, cut to a whole number and wrapped at 8: (6,
    // 8) is 10 away and gives 2, and (3, 4) at 0.3 gives 1.5 and so 1.
    SwayMatrices t = sway_table();
    t.frequency = c.frequency;
    // 99 is outside the table, so an accepted call that wrote nothing would fail the comparison.
    uint32_t index = 99;
    EXPECT_EQ(sway_matrix_index(&t, c.x, c.y, &index), c.ok) << c.x << "," << c.y << " x " << c.frequency;
    if (c.ok) {
      EXPECT_EQ(index, c.index);
    }
  }
}

TEST(LitColour, SourcesAndTint) {
  const float fallback[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  const float override_colour[4] = {2, 3, 4, 5};
  const uint8_t bytes[3] = {64, 128, 255};
  struct Case {
    LitColourSource source;
    float want[4];
  };
  // The override wins over the bytes and comes back unscaled with its last component first. Bytes
  // are divided by 128 and multiplied by the scale of 2, so 64 gives 1 and 128 gives 2. With
  // neither, the fallback is copied as it is.
  const Case cases[] = {
      {{override_colour, bytes}, {5, 2, 3, 4}},
      {{nullptr, bytes}, {2.0f, 1.0f, 2.0f, 255.0f / 128.0f * 2.0f}},
      {{nullptr, nullptr}, {0.1f, 0.2f, 0.3f, 0.4f}},
  };
  for (const Case& c : cases) {
    float out[4];
    lit_object_colour(&c.source, fallback, 2.0f, out);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.want[i]) << i;
  }
  float block[LIGHT_BLOCK_FLOATS];
  for (uint32_t i = 0; i < LIGHT_BLOCK_FLOATS; ++i) block[i] = (float)(i + 1);
  const float colour[4] = {10, 2, 3, 4};
  // The colour has w first, so the multipliers are (2, 3, 4, 10): float 3 becomes 4 x 10 and float
  // 39 becomes 40 x 10.
  light_block_tint(block, colour);
  EXPECT_EQ(block[0], 2.0f);
  EXPECT_EQ(block[1], 6.0f);
  EXPECT_EQ(block[2], 12.0f);
  EXPECT_EQ(block[3], 40.0f);
  EXPECT_EQ(block[39], 400.0f);
}

// Two streams of different length, six full vertices and ten normals with colours, so a range
// check against the wrong stream gives another answer. The object owns both and clears them when
// it goes.
struct Streams {
  MeshVertexStream full{}, normals{};
  Streams() {
    std::vector<int16_t> pos, uv;
    std::vector<uint32_t> nor;
    for (int i = 0; i < 6; ++i) {
      pos.insert(pos.end(), {(int16_t)(1000 * i), (int16_t)(-1000 * i), 7});
      uv.insert(uv.end(), {(int16_t)(100 * i), (int16_t)(200 * i)});
      // 40 i is at most 200 and stays within its ten bits; it differs from vertex to vertex, so a
      // normal taken from the wrong one is caught.
      nor.push_back(0x000003FFu | (uint32_t)(40 * i) << 10 | (uint32_t)i << 24);  // x = 1, y by vertex, alpha byte i
    }
    const std::vector<uint8_t> blob = mesh_full_stream_blob(pos, nor, uv);
    EXPECT_EQ(mesh_stream_decode_full(&full, blob.data(), blob.size()), 0);
    std::vector<uint32_t> other;
    for (int i = 0; i < 10; ++i) other.push_back(0x1FFu << 22 | 0x10u * (uint32_t)i << 8);  // z = 1
    const std::vector<uint8_t> only = mesh_normal_stream_blob(other);
    EXPECT_EQ(mesh_stream_decode_normals(&normals, only.data(), only.size()), 0);
  }
  ~Streams() {
    mesh_stream_clear(&full);
    mesh_stream_clear(&normals);
  }
};

TEST(LitVertices, FifteenFloatsPerVertexByLightingClass) {
  Streams s;
  // The highest index, 2, makes three vertices. They are built in stream order from the base and
  // not in index order, so vertex i comes from stream vertex 2 + i.
  const uint16_t indices[] = {2, 0, 1};
  struct Case {
    uint32_t cls;
    bool normal, second, colour;
  };
  // Classes 0 and 1 carry the normal, 1 and 3 the second normal, 2 and 3 the colour, and 4 none of
  // these; what a class does not carry is zero.
  const Case cases[] = {{0, true, false, false}, {1, true, true, false}, {2, false, false, true},
                        {3, false, true, true},  {4, false, false, false}};
  for (const Case& c : cases) {
    // Lit classes read their normals from the full stream and have no colour base; the others are
    // given colour 5 of the separate stream as their start.
    LitVertexSource src{c.cls, 2, c.cls < 2 ? -1 : 5, indices, 3, &s.full, c.cls < 2 ? &s.full : &s.normals};
    float* v = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(lit_object_build_vertices(&v, &count, nullptr, nullptr, &src)) << c.cls;
    ASSERT_EQ(count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
      // Floats 0 to 2 are the position, 3 to 5 the normal, 6 to 8 the second normal, 9 to 12 the
      // colour, 13 and 14 the texture position.
      const float* o = v + i * LIT_VERTEX_FLOATS;
      EXPECT_EQ(o[0], s.full.positions[(2 + i) * 3]) << c.cls;
      EXPECT_EQ(o[1], s.full.positions[(2 + i) * 3 + 1]);
      EXPECT_EQ(o[3], c.normal ? 1.0f : 0.0f) << c.cls;
      EXPECT_EQ(o[6], c.second ? 1.0f : 0.0f) << c.cls;
      // Every vertex its own normals: the y components differ from vertex to vertex.
      EXPECT_EQ(o[4], c.normal ? s.full.normals[(2 + i) * MESH_NORMAL_FLOATS + 1] : 0.0f) << c.cls;
      EXPECT_EQ(o[7], c.second ? s.full.normals[(2 + i) * MESH_NORMAL_FLOATS + 1] : 0.0f) << c.cls;
      EXPECT_EQ(o[10], c.colour ? s.normals.normals[(5 + i) * MESH_NORMAL_FLOATS + 4] : 0.0f) << c.cls;
      EXPECT_EQ(o[13], s.full.uvs[(2 + i) * 2]);
      EXPECT_EQ(o[14], s.full.uvs[(2 + i) * 2 + 1]);
    }
    // Shows that the texture positions compared above are not just zeros matching zeros.
    EXPECT_NE(v[2 * LIT_VERTEX_FLOATS + 13], 0.0f);
    lit_vertices_release(v, nullptr);
  }
}

TEST(LitVertices, RangesAndTheScratchBuffer) {
  Streams s;
  const uint16_t in_range[] = {0, 3};
  const uint16_t past[] = {0, 4};
  // Six positions and texture positions but five normals.
  MeshVertexStream short_normals{};
  {
    std::vector<int16_t> pos(18, 1), uv(12, 1);
    const std::vector<uint8_t> blob = mesh_full_stream_blob(pos, std::vector<uint32_t>(5, 1), uv);
    ASSERT_EQ(mesh_stream_decode_full(&short_normals, blob.data(), blob.size()), 0);
  }
  struct Case {
    uint32_t cls;
    uint32_t base;
    int32_t colour_base;
    const uint16_t* indices;
    const MeshVertexStream* positions;
    int ok;
    const char* what;
  };
  const Case cases[] = {
      {0, 2, -1, in_range, &s.full, 1, "vertices 2..5 of 6"},
      {0, 2, -1, past, &s.full, 0, "vertex 6 of 6"},
      {2, 2, 6, in_range, &s.full, 1, "colours 6..9 of 10"},
      {2, 0, 7, in_range, &s.full, 0, "colour 10 of 10"},
      {2, 0, -1, in_range, &s.full, 0, "unlit without a colour base"},
      {2, 2, 0, in_range, &short_normals, 1, "no second normal read"},
      {3, 2, 0, in_range, &short_normals, 0, "second normal 5 of 5"},
      {5, 0, 0, in_range, &s.full, 0, "class 5"},
  };
  for (const Case& c : cases) {
    // The last vertex is the base plus the highest index: 2 + 3 = 5 fits six vertices, 2 + 4 = 6
    // does not. Colours are checked separately from colour_base. The short normals stop class 3
    // but not class 2, which reads none of the full stream's normals.
    LitVertexSource src{c.cls, c.base, c.colour_base, c.indices, 2, c.positions, c.cls < 2 ? &s.full : &s.normals};
    float* v = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(lit_object_build_vertices(&v, &count, nullptr, nullptr, &src), c.ok) << c.what;
    lit_vertices_release(v, nullptr);
  }
  mesh_stream_clear(&short_normals);
  // Without indices there is no highest one to take a count from.
  LitVertexSource none{0, 0, -1, in_range, 0, &s.full, &s.full};
  float* v = nullptr;
  uint32_t count = 0;
  EXPECT_FALSE(lit_object_build_vertices(&v, &count, nullptr, nullptr, &none)) << "no indices";

  // The scratch buffer grows to twice its capacity, at least 512 vertices, or the need.
  std::vector<uint16_t> many(1, 0);
  MeshVertexStream big{};
  std::vector<int16_t> pos(3 * 1500, 1), uv(2 * 1500, 1);
  const std::vector<uint8_t> blob = mesh_full_stream_blob(pos, std::vector<uint32_t>(1500, 1), uv);
  ASSERT_EQ(mesh_stream_decode_full(&big, blob.data(), blob.size()), 0);
  struct Grow {
    uint32_t capacity;
    uint16_t highest;
    uint32_t want;
  };
  // Needing 700 from 300 gives 700, since twice 300 is less; from 400 it gives 800. A capacity of
  // 400 already holds 300, and 512 holds exactly 512, so neither grows.
  const Grow grows[] = {{0, 9, 512}, {400, 299, 400}, {300, 699, 700}, {400, 699, 800}, {512, 511, 512}};
  for (const Grow& g : grows) {
    float* scratch = g.capacity ? (float*)malloc((size_t)g.capacity * LIT_VERTEX_FLOATS * sizeof(float)) : nullptr;
    uint32_t capacity = g.capacity;
    // One index is enough, since the highest alone sets the count.
    many[0] = g.highest;
    LitVertexSource src{0, 0, -1, many.data(), 1, &big, &big};
    ASSERT_TRUE(lit_object_build_vertices(&v, &count, &scratch, &capacity, &src));
    EXPECT_EQ(capacity, g.want) << g.capacity << " for " << g.highest + 1;
    EXPECT_EQ(v, scratch);
    EXPECT_EQ(count, (uint32_t)g.highest + 1);
    v[(count - 1) * LIT_VERTEX_FLOATS + 14] = 1.0f;  // the sanitizer checks the room
    // Given the scratch pointer, the release must leave the buffer alone: it is freed on the next
    // line.
    lit_vertices_release(v, &scratch);
    free(scratch);
  }
  mesh_stream_clear(&big);
}

// The packed copy moves raw bits: every float of every class, NaN payloads, denormals and
// infinities included, is the stream's own, up to a part whose last vertex is the last the
// stream holds (the sanitizer sees a read past it).
TEST(LitVertices, EveryClassCopiesTheStreamsBitForBit) {
  const uint32_t kVertices = 40, kColours = 50;
  Streams s;  // only for a decoded stream to borrow the layout of
  // Shallow copies. Their data pointers are replaced below and they are not cleared, while s still
  // frees what it decoded.
  MeshVertexStream full = s.full, colours = s.normals;
  std::vector<float> pos(kVertices * 3), nor(kVertices * MESH_NORMAL_FLOATS), uv(kVertices * 2);
  std::vector<float> col(kColours * MESH_NORMAL_FLOATS);
  const uint32_t edges[] = {0x7FC00001u, 0xFFA00002u, 0x00000001u, 0x807FFFFFu, 0x7F800000u, 0xFF800000u, 0x80000000u};
  uint64_t r = 12345;
  auto fill = [&](std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
      r = r * 6364136223846793005ull + 1442695040888963407ull;
      // Every fifth float takes one of the edge patterns. The generator runs on from one vector to
      // the next, so the four hold different data.
      const uint32_t bits = i % 5 == 0 ? edges[(r >> 40) % 7] : (uint32_t)(r >> 32);
      memcpy(&v[i], &bits, 4);
    }
  };
  fill(pos), fill(nor), fill(uv), fill(col);
  // Exactly as long as the data: no slack after the last vertex.
  std::vector<float*> blocks;
  auto exact = [&](const std::vector<float>& v) {
    // A vector may keep spare capacity behind its last element, where a read past the end could go
    // unseen.
    float* p = (float*)malloc(v.size() * sizeof(float));
    memcpy(p, v.data(), v.size() * sizeof(float));
    blocks.push_back(p);
    return p;
  };
  full.positions = exact(pos), full.normals = exact(nor), full.uvs = exact(uv);
  full.position_count = full.normal_count = full.uv_count = kVertices;
  colours.normals = exact(col);
  colours.normal_count = kColours;
  for (uint32_t cls = 0; cls <= LIT_CLASS_NONE; ++cls) {
    // Lengths below, at and above multiples of eight reach both full runs and a tail; 40 takes the
    // whole stream.
    for (const uint32_t n : {1u, 2u, 7u, 8u, 9u, 17u, 40u}) {
      const uint32_t base = kVertices - n;  // the part ends at the stream's end
      std::vector<uint16_t> indices;
      for (uint32_t i = 0; i < n; ++i) indices.push_back((uint16_t)(n - 1 - i));
      const bool lit = cls == LIT_CLASS_LIT || cls == LIT_CLASS_LIT_TRANSLUCENT;
      // For n = 7 the vertices are 33 to 39 of 40 and the colours 43 to 49 of 50, so using one
      // base for the other would show.
      const int32_t colour_base = lit ? -1 : (int32_t)(kColours - n);
      LitVertexSource src{cls, base, colour_base, indices.data(), (uint32_t)indices.size(), &full,
                          lit ? &full : &colours};
      float* v = nullptr;
      uint32_t count = 0;
      ASSERT_TRUE(lit_object_build_vertices(&v, &count, nullptr, nullptr, &src)) << cls << " " << n;
      ASSERT_EQ(count, n);
      const bool second = cls == LIT_CLASS_LIT_TRANSLUCENT || cls == LIT_CLASS_UNLIT_TRANSLUCENT;
      const bool unlit = cls == LIT_CLASS_UNLIT || cls == LIT_CLASS_UNLIT_TRANSLUCENT;
      for (uint32_t i = 0; i < n; ++i) {
        // Starts as zeros, so the floats a class does not fill are checked as well.
        float want[LIT_VERTEX_FLOATS] = {};
        const uint32_t at = base + i, c = lit ? at : (uint32_t)colour_base + i;
        memcpy(want, &pos[at * 3], 12);
        if (lit) memcpy(want + 3, &nor[at * MESH_NORMAL_FLOATS], 12);
        if (second) memcpy(want + 6, &nor[at * MESH_NORMAL_FLOATS], 12);
        // The colour is floats 3 to 6 of a stream element, behind the three of its normal.
        if (unlit) memcpy(want + 9, &col[c * MESH_NORMAL_FLOATS + 3], 16);
        memcpy(want + 13, &uv[at * 2], 8);
        // Bytes are compared because a NaN is unequal to itself as a float.
        ASSERT_EQ(memcmp(want, v + i * LIT_VERTEX_FLOATS, sizeof want), 0) << "class " << cls << " n " << n << " vertex " << i;
      }
      lit_vertices_release(v, nullptr);
    }
  }
  for (float* p : blocks) free(p);
}

// The vertex count is the highest index plus one wherever the highest stands: first, in a
// run of eight or in the tail after the last run.
TEST(LitVertices, TheCountIsTheHighestIndexWhereverItStands) {
  Streams s;
  MeshVertexStream big = s.full;
  std::vector<float> pos(3 * 70000), nor(MESH_NORMAL_FLOATS * 70000), uv(2 * 70000);
  // The copy borrows the vectors' memory, so it is not cleared; s still owns the decoded arrays.
  big.positions = pos.data(), big.normals = nor.data(), big.uvs = uv.data();
  // Index 0xFFFF needs 65536 vertices, which 70000 covers, so the range check refuses none of the
  // cases.
  big.position_count = big.normal_count = big.uv_count = 70000;
  for (const uint32_t length : {1u, 7u, 8u, 9u, 16u, 23u, 64u}) {
    for (uint32_t at = 0; at < length; ++at) {
      // 0x7FFF and 0x8000 stand on either side of the sign bit: a signed 16-bit comparison would
      // take 0x8000 for negative and miss it. 0xFFFF gives 65536, which does not fit a 16-bit
      // count.
      for (const uint16_t top : {(uint16_t)1, (uint16_t)0x7FFF, (uint16_t)0x8000, (uint16_t)0xFFFF}) {
        std::vector<uint16_t> indices(length);
        // The filler stays below top: at most 4, or 0 where top is 1.
        for (uint32_t i = 0; i < length; ++i) indices[i] = (uint16_t)(i % (top > 1 ? 5 : 1));
        indices[at] = top;
        LitVertexSource src{LIT_CLASS_LIT, 0, -1, indices.data(), length, &big, &big};
        uint32_t count = 0;
        ASSERT_TRUE(lit_vertices_count(&src, &count)) << length << " " << at << " " << top;
        ASSERT_EQ(count, (uint32_t)top + 1) << length << " " << at << " " << top;
      }
    }
  }
}

}  // namespace
