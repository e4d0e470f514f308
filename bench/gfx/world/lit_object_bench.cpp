// The lit vertices of a frame of world objects: 200 objects of 5 parts of 200 vertices,
// each part built from its full stream into the draw's scratch buffer. The whole lit draw
// must stay under 5% of the 16.7 ms frame (835 us); this is its vertex share, reported
// per vertex.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <vector>

#include "gfx/world/lit_object.h"
#include "gfx/world/mesh_resource.h"
#include "host/float/x87_env.h"
#include "tests/support/mesh_writer.h"

namespace {

void lit_vertices_frame(benchmark::State& state) {
  x87_environment_init();
  const uint32_t kParts = 1000, kVertices = 200;
  std::vector<int16_t> pos, uv;
  std::vector<uint32_t> nor;
  for (uint32_t i = 0; i < kVertices * 5; ++i) {
    pos.insert(pos.end(), {(int16_t)(i * 7), (int16_t)(i * 13), (int16_t)(-(int32_t)i)});
    uv.insert(uv.end(), {(int16_t)i, (int16_t)(2 * i)});
    nor.push_back(0x3FFu | i << 24);
  }
  const std::vector<uint8_t> blob = mesh_full_stream_blob(pos, nor, uv);
  MeshVertexStream s{};
  if (mesh_stream_decode_full(&s, blob.data(), blob.size()) != 0) state.SkipWithError("no stream");
  std::vector<uint16_t> indices;
  for (uint32_t t = 0; t + 2 < kVertices; ++t) indices.insert(indices.end(), {(uint16_t)t, (uint16_t)(t + 1), (uint16_t)(t + 2)});
  float* scratch = nullptr;
  uint32_t capacity = 0;
  for (auto _ : state) {
    for (uint32_t p = 0; p < kParts; ++p) {
      const LitVertexSource src{p % 4 == 1 ? LIT_CLASS_LIT_TRANSLUCENT : LIT_CLASS_LIT, (p % 5) * kVertices, -1,
                                indices.data(), (uint32_t)indices.size(), &s, &s};
      float* v = nullptr;
      uint32_t count = 0;
      if (!lit_object_build_vertices(&v, &count, &scratch, &capacity, &src)) state.SkipWithError("refused");
      benchmark::DoNotOptimize(v[count * LIT_VERTEX_FLOATS - 1]);
    }
  }
  free(scratch);
  mesh_stream_clear(&s);
  state.SetItemsProcessed(state.iterations() * kParts * kVertices);
  state.counters["budget_us"] = 835.0;
  state.counters["ns_per_vertex"] =
      benchmark::Counter((double)(kParts * kVertices), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(lit_vertices_frame)->Unit(benchmark::kMicrosecond);

}  // namespace
