// A course load's sky textures and stream binding: 45 sky textures of 256 x 256 pixels in
// the remix style (one content digest each; target: under 15 ms for the 45), and one stream
// bind with its release (the reader's ring and the section buffer, nothing per frame).
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/draw/draw_context.h"
#include "host/userdata/user_settings.h"
#include "scene/frame/sky_textures.h"
#include "scene/frame/stream_binding.h"
#include "game/world/world_holder.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/media_identity.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/user_env.h"

namespace {

void BM_SkyTexturesRemix45(benchmark::State& state) {
  UserEnv env;
  user_env_open(&env);
  UserSettings settings;
  if (user_settings_load(&settings, "x.iso", 1, 0, &kNoReleaseIdentity) != 0) {
    state.SkipWithError("settings");
    user_env_close(&env);
    return;
  }
  settings.interface_style = 2;
  {
    DrawRig rig;
    ShpxTestImage image;
    image.width = 256;
    image.height = 256;
    const std::vector<uint8_t> block = shpx_image_block(image);
    std::vector<SkyTextureRecord> records(45);
    for (auto _ : state) {
      for (uint32_t i = 0; i < 45; i++) {
        records[i] = SkyTextureRecord{};
        // The five replaceable sets, nine textures each.
        const uint32_t first[5] = {281, 420, 508, 630, 766};
        const uint32_t number = first[i / 9] + i % 9;
        benchmark::DoNotOptimize(
            sky_texture_create(&records[i], rig.d, 9, number << 8, 0, block.data(), block.size()));
      }
      state.PauseTiming();
      for (SkyTextureRecord& r : records) sky_texture_release(&r);
      state.ResumeTiming();
    }
    state.counters["block_bytes"] = (double)block.size();
  }
  user_settings_close(&settings);
  user_env_close(&env);
}
BENCHMARK(BM_SkyTexturesRemix45)->Unit(benchmark::kMillisecond);

void BM_StreamBindAndRelease(benchmark::State& state) {
  FileServiceRig files{file_service_one_file()};
  RenderSettings settings = {};
  const uint32_t counts[3] = {4, 8, 16}, sizes[3] = {4096, 16384, 65536};
  for (auto _ : state) {
    CourseSoundWorld w = {};
    benchmark::DoNotOptimize(course_sound_world_bind(&w, &settings, files.service, 1, counts, sizes));
    course_sound_world_stream_release(&w);
  }
}
BENCHMARK(BM_StreamBindAndRelease)->Unit(benchmark::kMicrosecond);

}  // namespace
