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
  for (uint32_t time : {0u, 1u, 977u, 123456u}) {
    SwayMatrices t = sway_table();
    ASSERT_TRUE(sway_matrices_build(&t, time, base, axis)) << time;
    const float n = (float)time;
    for (uint32_t i = 0; i < 8; ++i) {
      // The sway in its documented order: A, B and C, the rotation by C, M = R base, the
      // moved copy of base and its product with M.
      const float c = (float)i / 8.0f;
      const float a = 0.5f * float_sin(37.0f * n / 600.0f + c) + 0.0625f;
      const float b = 0.25f * float_sin(5.0f * c / 600.0f + float_sin(23.0f * n / 600.0f + c));
      const float cr = 0.125f * float_sin(11.5f * n / 600.0f + c);
      float r[16], m[16], out[16], want[16];
      ASSERT_TRUE(mat4_from_axis_angle(r, 0, 0, 1, cr));
      mat4_mul(m, r, base);
      memcpy(out, base, sizeof out);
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
    SwayMatrices t = sway_table();
    t.frequency = c.frequency;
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
  light_block_tint(block, colour);
  EXPECT_EQ(block[0], 2.0f);
  EXPECT_EQ(block[1], 6.0f);
  EXPECT_EQ(block[2], 12.0f);
  EXPECT_EQ(block[3], 40.0f);
  EXPECT_EQ(block[39], 400.0f);
}

struct Streams {
  MeshVertexStream full{}, normals{};
  Streams() {
    std::vector<int16_t> pos, uv;
    std::vector<uint32_t> nor;
    for (int i = 0; i < 6; ++i) {
      pos.insert(pos.end(), {(int16_t)(1000 * i), (int16_t)(-1000 * i), 7});
      uv.insert(uv.end(), {(int16_t)(100 * i), (int16_t)(200 * i)});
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
  const uint16_t indices[] = {2, 0, 1};
  struct Case {
    uint32_t cls;
    bool normal, second, colour;
  };
  const Case cases[] = {{0, true, false, false}, {1, true, true, false}, {2, false, false, true},
                        {3, false, true, true},  {4, false, false, false}};
  for (const Case& c : cases) {
    LitVertexSource src{c.cls, 2, c.cls < 2 ? -1 : 5, indices, 3, &s.full, c.cls < 2 ? &s.full : &s.normals};
    float* v = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(lit_object_build_vertices(&v, &count, nullptr, nullptr, &src)) << c.cls;
    ASSERT_EQ(count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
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
    LitVertexSource src{c.cls, c.base, c.colour_base, c.indices, 2, c.positions, c.cls < 2 ? &s.full : &s.normals};
    float* v = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(lit_object_build_vertices(&v, &count, nullptr, nullptr, &src), c.ok) << c.what;
    lit_vertices_release(v, nullptr);
  }
  mesh_stream_clear(&short_normals);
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
  const Grow grows[] = {{0, 9, 512}, {400, 299, 400}, {300, 699, 700}, {400, 699, 800}, {512, 511, 512}};
  for (const Grow& g : grows) {
    float* scratch = g.capacity ? (float*)malloc((size_t)g.capacity * LIT_VERTEX_FLOATS * sizeof(float)) : nullptr;
    uint32_t capacity = g.capacity;
    many[0] = g.highest;
    LitVertexSource src{0, 0, -1, many.data(), 1, &big, &big};
    ASSERT_TRUE(lit_object_build_vertices(&v, &count, &scratch, &capacity, &src));
    EXPECT_EQ(capacity, g.want) << g.capacity << " for " << g.highest + 1;
    EXPECT_EQ(v, scratch);
    EXPECT_EQ(count, (uint32_t)g.highest + 1);
    v[(count - 1) * LIT_VERTEX_FLOATS + 14] = 1.0f;  // the sanitizer checks the room
    lit_vertices_release(v, &scratch);
    free(scratch);
  }
  mesh_stream_clear(&big);
}

}  // namespace
