// The movie player over a 640 x 480, 30 pictures-a-second movie with its sound between the
// pictures, read through the real file service and stream reader, drawn into the recording
// draw context, the sound on a channel group mixed by the benchmark in 10 ms steps:
// - BM_MoviePlayerPlay640: 60 updates a second. Counters: the player's own work per update
//   (update and draw, decoding included) on average and at the 99th percentile, and as a
//   share of the 16.7 ms frame (targets under 25 % on average, under 50 % at p99); beside
//   it the mix's work for the movie's stream as a share of one core.
// - BM_MoviePlayerOpen640: open to the first picture drawn (target under 50 ms; the file
//   is in memory, as a movie in the page cache).
// - BM_MoviePlayerSkip640: the close after a skip, the renderer's drain included (target
//   under two frames, 33.3 ms).
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "audio/engine/core/channel_group.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_core.h"
#include "audio/engine/core/sound_device.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slot_table.h"
#include "host/services/tick_thread.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/channel_core_rig.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/mad_writer.h"
#include "ui/movie/movie_player.h"
#include "ui/movie/movie_surface.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kPath = "data/movies/bench.mad";
const uint32_t kW = 640, kH = 480;

uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Seconds of pictures with as long a sound: a key picture every 15, copying pictures
// between, and a 100 ms sound block before every third picture (two ahead at the start).
std::vector<uint8_t> movie_bytes(uint32_t seconds) {
  const uint32_t pictures = seconds * 30;
  AdpcmTestItem item;
  item.rate = 28000;
  item.blocks.assign(seconds * 10, 100);
  const std::vector<uint8_t> sound = adpcm_test_item(item);
  std::vector<std::vector<uint8_t>> blocks;  // header, data blocks; the end block last
  for (size_t at = 0; at + 8 <= sound.size();) {
    const uint32_t length = le32(sound.data() + at + 4);
    blocks.emplace_back(sound.begin() + (long)at, sound.begin() + (long)(at + length));
    at += length;
  }
  MadPicture key = mad_flat_picture(kW, kH, 0);
  for (size_t i = 0; i < key.blocks.size(); ++i) key.blocks[i] = (uint8_t)(16 + (i * 53) % 220);
  std::vector<uint8_t> out;
  auto add = [&out](const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); };
  size_t next = 0;
  for (; next < 3 && next + 1 < blocks.size(); ++next) add(blocks[next]);
  for (uint32_t i = 0; i < pictures; ++i) {
    if (i % 3 == 0 && next + 1 < blocks.size()) add(blocks[next++]);
    add(i % 15 == 0 ? mad_key_chunk(key) : mad_inter_chunk(i % 2 ? 'm' : 'e', kW, kH));
  }
  while (next < blocks.size()) add(blocks[next++]);
  return out;
}

struct PlayerBench {
  FileServiceRig files;
  TickThread ticks = {};
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  const TextureMovieOps* before = nullptr;
  ChannelCoreRig sound;
  MoviePlayer* p = nullptr;
  uint32_t offset = 0;
  bool ok = true;
  bool dropped = false;

  explicit PlayerBench(const std::vector<uint8_t>& movie) : files({bytes_file_of(kPath, movie)}) {
    av_log_set_level(AV_LOG_QUIET);
    ok = files.started;
    ticks.context = &files.context;
    ticks.rate = TICK_THREAD_RATE;
    files.context.tick_count.store(1000);
    rig.start_frame(&list, &first);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
    before = texture_movie_ops_install(movie_texture_ops());
    rig.renderer()->retired = 1;
    sound.start_channels(files.service, 4);
    sound.device.running = 1;
    ok = ok && movie_player_create(&p, &ticks, files.service, rig.d) == 0;
  }
  ~PlayerBench() {
    close_all();
    sound.device.running = 0;
    ChannelReleaseResult record = {};
    ChannelReleaseAllResult all = {};
    channel_group_release_all(&sound.device.channels, &record, &all);
    channel_group_destroy(&sound.device.channels);
    sound.stop_core();
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->main_colour_view = nullptr;
    texture_movie_ops_install(before);
  }
  int open() {
    return movie_player_open(p, &ticks, &sound.device.channels, files.service, rig.d, kPath, nullptr, 0, 32);
  }
  // The feed and one 10 ms mix step, as the sound device's threads run them.
  void mix() {
    sound_device_hooks_run(&sound.device);
    offset = (offset + 480 * 12) % MIX_RING_BYTES;
    sound_core_mix(sound.core, offset);
  }
  // The renderer's drain of the recorded frame, then the close until done: the close's code.
  int close_all() {
    if (!dropped) {
      dropped = true;
      graphics_batcher_clear_queue(rig.batcher);
      rig.renderer()->draw_list = nullptr;
      draw_list_destroy(&list);
    }
    MovieCloseResult r = {};
    int rc = 0;
    for (int i = 0; i < 100000 && p; ++i) rc = movie_player_close(&p, &r);
    return rc;
  }
};

double us_since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

void BM_MoviePlayerPlay640(benchmark::State& state) {
  const std::vector<uint8_t> movie = movie_bytes(4);
  std::vector<double> work;
  double mix_us = 0, played_ms = 0;
  uint32_t pictures = 0;
  int32_t finished_runs = 0;
  for (auto _ : state) {
    PlayerBench b(movie);
    if (!b.ok || b.open() != 0) {
      state.SkipWithError("the movie did not open");
      return;
    }
    double iteration = 0;
    uint64_t mixed_ms = 0;
    for (uint32_t update = 0; update < 4 * 60 + 30; ++update) {
      b.files.context.tick_count.store(b.files.context.tick_count.load() + 1);
      const uint64_t due_ms = (uint64_t)(update + 1) * 1000 / 60;
      const Clock::time_point m = Clock::now();
      for (; mixed_ms < due_ms; mixed_ms += 10) b.mix();
      mix_us += us_since(m);
      const Clock::time_point t = Clock::now();
      int32_t finished = 0;
      const int rc = movie_player_update(b.p, &finished);
      pictures += rc == 0 && b.p->new_frame ? 1 : 0;
      if (rc == 0 && !finished) movie_player_draw(b.p, &b.list, &b.rig.stack, 0);
      const double us = us_since(t);
      finished_runs += finished;
      if (rc) state.SkipWithError("the movie failed");
      work.push_back(us);
      iteration += us;
      if (rc || finished) break;
    }
    played_ms += (double)mixed_ms;
    state.SetIterationTime(iteration / 1e6);
  }
  if (work.empty()) return;
  std::sort(work.begin(), work.end());
  double sum = 0;
  for (double w : work) sum += w;
  const double mean = sum / (double)work.size();
  const double p99 = work[std::min(work.size() - 1, work.size() * 99 / 100)];
  state.counters["update_mean_us"] = mean;
  state.counters["update_p99_us"] = p99;
  state.counters["frame_share_mean"] = mean / 16666.7;
  state.counters["frame_share_p99"] = p99 / 16666.7;
  state.counters["pictures_per_run"] = (double)pictures / (double)state.iterations();
  state.counters["finished_runs"] = finished_runs;
  state.counters["mix_core_share"] = played_ms > 0 ? mix_us / (played_ms * 1000.0) : 0;
}
BENCHMARK(BM_MoviePlayerPlay640)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MoviePlayerOpen640(benchmark::State& state) {
  const std::vector<uint8_t> movie = movie_bytes(1);
  for (auto _ : state) {
    PlayerBench b(movie);
    const Clock::time_point t = Clock::now();
    if (!b.ok || b.open() != 0 || movie_player_draw(b.p, &b.list, &b.rig.stack, 0) != 0) {
      state.SkipWithError("the movie did not open");
      return;
    }
    state.SetIterationTime(us_since(t) / 1e6);
  }
}
BENCHMARK(BM_MoviePlayerOpen640)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MoviePlayerSkip640(benchmark::State& state) {
  const std::vector<uint8_t> movie = movie_bytes(2);
  for (auto _ : state) {
    PlayerBench b(movie);
    if (!b.ok || b.open() != 0) {
      state.SkipWithError("the movie did not open");
      return;
    }
    for (int update = 0; update < 20; ++update) {
      b.files.context.tick_count.store(b.files.context.tick_count.load() + 1);
      b.mix();
      b.mix();
      int32_t finished = 0;
      if (movie_player_update(b.p, &finished) == 0 && !finished) movie_player_draw(b.p, &b.list, &b.rig.stack, 0);
    }
    const Clock::time_point t = Clock::now();
    b.close_all();
    state.SetIterationTime(us_since(t) / 1e6);
    if (b.p) {
      state.SkipWithError("the close did not finish");
      return;
    }
  }
}
BENCHMARK(BM_MoviePlayerSkip640)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
