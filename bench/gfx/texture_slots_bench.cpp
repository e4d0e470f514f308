// Texture slots over the recording producer: a course's texture load (128 images of
// 256 x 256 with mips, half 32-bit and half BC1, a quarter LZ-compressed) parsed, decoded
// and created, which must stay under 100 ms per load; and the creation and release of all
// 512 special slots, reported per slot. Run by hand on an idle machine.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "gfx/draw/texture_slots.h"
#include "tests/support/draw_rig.h"
#include "tests/support/shpx_builder.h"

namespace {

ShpxTestImage course_image(int i) {
  ShpxTestImage t;
  t.type = i % 2 ? 0x60 : 0x7D;
  t.width = 256;
  t.height = 256;
  t.mips = 9;
  t.data = shpx_test_pattern(shpx_test_chain_bytes(t.type, 256, 256, 9), uint32_t(i));
  t.compress = i % 4 == 0;
  if (t.compress)
    for (size_t k = 0; k < t.data.size(); ++k) t.data[k] = uint8_t(t.data[k / 16 * 16] & 3);
  return t;
}

void CourseTextureLoad(benchmark::State& state) {
  ShpxTestFile file;
  for (int i = 0; i < 128; ++i) {
    ShpxTestEntry e;
    char tag[8];
    snprintf(tag, sizeof tag, "t%d", 100 + i);
    e.tag = tag;
    e.block = shpx_image_block(course_image(i));
    file.entries.push_back(e);
  }
  std::vector<uint8_t> bytes = shpx_file(file);
  DrawRig rig;
  for (auto _ : state) {
    ShpxDirectory directory = {};
    if (shpx_parse(&directory, bytes.data(), bytes.size()) != SHPX_OK) state.SkipWithError("parse");
    for (uint64_t i = 0; i < directory.count; ++i) {
      int32_t selector = -1;
      if (!texture_slot_create(rig.d, (int32_t)i, 1, directory.entries[i].block, directory.entries[i].remaining,
                               &selector, nullptr))
        state.SkipWithError("create");
    }
    shpx_free(&directory);
    state.PauseTiming();
    for (int32_t s = 0; s < 128; ++s) texture_slot_release(rig.d, s);
    rig.producer.clear();
    state.ResumeTiming();
  }
}

void SpecialSlotCreateRelease(benchmark::State& state) {
  DrawRig rig;
  uint8_t pixels[16 * 16 * 4] = {};
  ShpxMip level = {pixels, 16, 16, sizeof pixels, 16 * 4};
  for (auto _ : state) {
    int32_t selector = -1;
    for (int i = 0; i < 512; ++i)
      if (!texture_slot_create_raw(rig.d, -1, 16, 16, 1, 0, TEXTURE_USAGE_SAMPLED, &level, &selector, nullptr))
        state.SkipWithError("create");
    for (int32_t s = 1536; s < 2048; ++s)
      if (!texture_slot_release(rig.d, s)) state.SkipWithError("release");
    rig.producer.clear();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 512);
}

}  // namespace

BENCHMARK(CourseTextureLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(SpecialSlotCreateRelease)->Unit(benchmark::kMicrosecond);
