// From the media error handler's call to the presented message: the handler runs on the
// file service's worker, the engine thread's next notification pass loads the error font,
// makes its atlas, draws the box and the two lines and presents them into the recording
// draw context. The notification has no period of its own (it runs on every pass), so the
// whole path must fit in one frame (16.7 ms) after the pass that sees the error.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <thread>

#include "files/gamedata/game_data.h"
#include "files/recursive_lock.h"
#include "gfx/draw/graphics_batcher.h"
#include "host/platform/thread.h"
#include "host/services/host_context.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/font_builder.h"
#include "ui/shell/disc_error.h"

namespace {

std::string table_block() {
  TestFontShape shape;
  shape.ffn_magic = false;
  shape.width = 32;
  shape.height = 8;
  shape.glyphs.clear();
  for (uint16_t c = 32; c < 127; ++c) shape.glyphs.push_back(TestGlyph{c, 8, 0});
  const std::string font = font_build(shape);
  std::string block(639864, '\0');
  memcpy(&block[0], "ZARNTBL1", 8);
  memcpy(&block[627656], font.data(), font.size() < 12112 ? font.size() : 12112);
  return block;
}

struct DiscBench {
  FileServiceRig files{file_service_one_file()};
  DrawRig draw;
  GameOptions options = {};
  GameDataContext data_context = {};
  GameDataService data = {};
  std::string block = table_block();
  bool ok = true;
  DiscBench() {
    ok = files.started && draw.started;
    draw.bind_main_output(640, 480);
    draw.batcher->target_width = 640;
    draw.batcher->target_height = 480;
    ok = ok && game_renderer_mutex_create(draw.renderer()) == 1;
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data_context.options = &options;
    data.active_context = &data_context;
  }
  ~DiscBench() {
    graphics_batcher_clear_queue(draw.batcher);
    draw.d->main_colour_view = nullptr;
    recursive_lock_destroy(&draw.renderer()->mutex);
    draw.renderer()->mutex_created = 0;
  }
};

void BM_DiscErrorHandlerToPresent(benchmark::State& state) {
  DiscBench b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  uint64_t drawn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DiscErrorScreen screen = {};
    const int opened = disc_error_open(&screen, b.draw.d, b.draw.producer.producer(), &b.files.context,
                                     b.files.service, &b.data, b.block.data(), b.block.size());
    if (opened != 0) {
      state.SkipWithError("open failed");
      break;
    }
    state.ResumeTiming();
    // The worker's call, then the engine thread's next pass.
    std::thread worker([&] { disc_error_flag(&screen); });
    worker.join();
    host_context_notify_run(&b.files.context, 0);
    state.PauseTiming();
    drawn += screen.drawn;
    const int closed = disc_error_close(&screen);
    b.draw.producer.clear();
    state.ResumeTiming();
    if (closed != 0) {
      state.SkipWithError("close failed");
      break;
    }
  }
  // Every pass must have drawn the message for the figure to mean anything.
  state.counters["drawn_per_pass"] =
      benchmark::Counter((double)drawn / (double)(state.iterations() ? state.iterations() : 1));
}
BENCHMARK(BM_DiscErrorHandlerToPresent)->Unit(benchmark::kMicrosecond);

}  // namespace
