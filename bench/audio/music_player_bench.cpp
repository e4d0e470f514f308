// The music player's per-frame work and the refresh of a sequence's stream tracks.
//
// MusicFrameStep: the open step of an opened song (low-pass and volume into the sequence),
// over the scripted sequence. Budget: under 0.05% of a 16.7 ms frame (8 us).
// StreamRefresh24: sound_stream_set_refresh of 24 channel tracks on a real channel group.
// Budget: under 0.2% of a frame (33 us).
// CreateToFirstSample: from music_player_create (asynchronous) of a song whose files the
// in-memory file service serves, to its first non-zero sample passing the output's play
// cursor, which follows the monotonic clock at 48 kHz. The engine thread runs one frame
// every 16.7 ms: the file service, the player's open step, the device's hooks (the channel
// pump's bind). Reported: first_sample_ms (mean, min and max; budget under 300 ms) and
// engine_frames, the mean count of frames that took.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/core/sound_core.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/core/sound_stream.h"
#include "bench/support/clocked_ring.h"
#include "files/file_service.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/inf_writer.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_output_doubles.h"
#include "tests/support/sound_sequence_doubles.h"
#include "tests/support/synthetic_volume.h"

namespace {

// The song is created once, outside the timing, and the loop pumps no file service, so each
// iteration times just one music_player_open_step and the trimming of the double's records.
void MusicFrameStep(benchmark::State& state) {
  x87_environment_init();
  InfFileRig rig;
  if (!rig.start({inf_file(MUSIC_LIBRARY_PATH, inf_write(music_inf_sections("/m/", 1))),
                  synthetic_generated_file("data/audio/music.big/m/song00.seq", 700, 3)})) {
    state.SkipWithError("no file service");
    return;
  }
  MusicLibrary library = {};
  MusicLibrary* owner = nullptr;
  int32_t priority = 30;
  SoundEngine* engine = nullptr;
  // The two calls report success in opposite ways: music_library_open returns non-zero,
  // sound_engine_create returns 0.
  if (!music_library_open(&library, &owner, rig.service, &priority) || sound_engine_create(&engine) != 0) {
    state.SkipWithError("no library");
    return;
  }
  SoundSequenceDouble seq;
  SoundPlayParams frame;
  sound_play_params_init(&frame);
  float mix = 0.5f;
  seq.top_frame = &frame;
  seq.mix_level = &mix;
  // The table that was installed before is kept and put back at the end, because this one lives
  // inside seq and must not stay installed once seq goes out of scope.
  const SoundMusicOps* before = sound_music_ops_install(&seq.ops);
  // Plain ints whose addresses are passed as the sequence and the system. No real object is behind
  // them, so the double's ops have to be installed before the player is created.
  int sequence = 0, system = 0;
  MusicPlayer* player = nullptr;
  int32_t error = 0, done = 0;
  if (!music_player_create(&player, &library, library.songs[0].detail, &sequence, engine, &rig.context,
                           (SoundSystem*)&system, &frame, 4, 100, 1, &error)) {
    // No return here, unlike the failures above: the ops, library and engine are already in place,
    // so this path must reach the shared teardown below.
    state.SkipWithError("no player");
  } else {
    for (auto _ : state) {
      music_player_open_step(player, &done, &error);
      // Keeps the double's records bounded however many iterations are run: each list is emptied
      // once it holds more than 4096 entries.
      if (seq.volumes.size() > 4096) seq.volumes.clear();
      if (seq.lowpasses.size() > 4096) seq.lowpasses.clear();
    }
    MusicRetireResult r = {};
    music_player_retire(&player, &r);
  }
  sound_music_ops_install(before);
  music_library_free(&library);
  sound_engine_destroy(&engine);
}
BENCHMARK(MusicFrameStep);

void StreamRefresh24(benchmark::State& state) {
  x87_environment_init();
  StreamServiceRig rig;
  SharedBlockProvider* provider = nullptr;
  SoundCore* core = nullptr;
  SoundDevice device = {};
  AdpcmTestItem item;
  item.blocks = {4};
  if (!rig.open({bytes_file_of("t.str", adpcm_test_item(item))}) || shared_block_provider_create(&provider) != 0) {
    state.SkipWithError("no rig");
    return;
  }
  // Held by a raw pointer so that it can be deleted at an exact point of the teardown, after the
  // core that plays through the ring and before the provider it was built on.
  SoundOutputDouble* output = new SoundOutputDouble(provider);
  if (sound_core_create(&core, &device.shared) != 0 || sound_core_start_mix_ring(core, provider) != 0 ||
      sound_engine_start_output(core->engine) != 0) {
    state.SkipWithError("no core");
    return;
  }
  // The device is put together by hand here, without sound_device_attach, so the flag is set
  // before the channel group is given the device.
  device.attached = 1;
  channel_group_init(&device.channels, &device, core->engine, rig.service, &core->feed, SOUND_STREAM_SLOTS);
  SoundStreamSet set = {};
  // Tracks and buffers are sized up front because the open calls take pointers into them; neither
  // vector may be resized until the tracks are released.
  std::vector<SoundStreamTrack> tracks(SOUND_STREAM_SLOTS);
  std::vector<std::vector<uint8_t>> buffers(SOUND_STREAM_SLOTS, std::vector<uint8_t>(1 << 16));
  for (uint32_t i = 0; i < SOUND_STREAM_SLOTS; ++i) {
    // Preset to -1 so that an open that leaves it unwritten counts as a failure.
    int32_t slot = -1;
    sound_stream_track_open_channel(&set, &tracks[i], &device.channels, "t", nullptr, 2, 16, buffers[i].data(),
                                    buffers[i].size(), &slot);
    if (slot < 0) state.SkipWithError("open failed");
  }
  // After a failed open the skip makes this loop run no iterations, and the teardown below still
  // releases the slots that did open.
  for (auto _ : state) benchmark::DoNotOptimize(sound_stream_set_refresh(&set, core->engine));
  ChannelReleaseResult record = {};
  // One minute for all the slots together, so a release that never finishes cannot hang the bench.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (uint32_t i = 0; i < SOUND_STREAM_SLOTS; ++i) {
    int32_t done = 0;
    while (set.slots[i] && !done && std::chrono::steady_clock::now() < deadline)
      sound_stream_track_release(&set, (int32_t)i, &record, &done);
  }
  channel_group_destroy(&device.channels);
  sound_core_destroy(&core);
  delete output;
  shared_block_provider_destroy(&provider);
}
BENCHMARK(StreamRefresh24)->Unit(benchmark::kMicrosecond);


// One song from creation to its first sample; false when a step failed. *out_ms is the
// time from the create call to the heard frame, *out_frames the engine frames run.
bool song_to_first_sample(double* out_ms, uint32_t* out_frames) {
  AdpcmTestItem item;
  item.blocks = std::vector<uint32_t>(40, 40);
  InfFileRig rig;
  if (!rig.start({inf_file(MUSIC_LIBRARY_PATH, inf_write(music_inf_sections("/m/", 1))),
                  synthetic_generated_file("data/audio/music.big/m/song00.seq", 2000, 3),
                  bytes_file_of("data/audio/music.big/m/song00.asf", adpcm_test_item(item))}))
    return false;
  MusicLibrary library = {};
  MusicLibrary* owner = nullptr;
  int32_t priority = 30;
  if (!music_library_open(&library, &owner, rig.service, &priority)) return false;
  auto doubles = std::make_unique<SoundDeviceDoubles>();
  auto device = std::make_unique<SoundDevice>();
  // The cursor hook and its start time are set before the attach, so the output follows the clock
  // from its first use.
  doubles->output.ops.output_voice_position = clocked_position;
  g_clock_start.store(clocked_now_ns());
  bool ok = sound_device_attach(device.get(), &doubles->context, &doubles->module, rig.service, nullptr) == 0;
  RingListener listener;
  // Started only when the attach succeeded, since the listener needs the device's provider and
  // ring block.
  std::thread output;
  if (ok) {
    listener.provider = device->provider;
    listener.block = device->core->ring->block;
    output = std::thread([&] { listener.run(); });
  }
  SoundSequenceDouble seq;
  SoundPlayParams frame;
  sound_play_params_init(&frame);
  float mix = 1.0f;
  seq.top_frame = &frame;
  seq.mix_level = &mix;
  SoundStreamSet set = {};
  int32_t enable = 1;
  set.music_enable = &enable;
  seq.set = &set;
  seq.group = ok ? device->group : nullptr;
  seq.engine = ok ? device->core->engine : nullptr;
  const SoundMusicOps* before = sound_music_ops_install(&seq.ops);
  int sequence = 0, system = 0;
  MusicPlayer* player = nullptr;
  int32_t error = 0;
  // Taken before the create call so that its cost is part of the latency. Arming the listener at
  // the same moment makes it ignore frames played earlier.
  uint64_t created_at = clocked_now_ns();
  listener.armed_frame.store(clock_frames(created_at));
  // The leading ok also keeps device->core from being read after a failed attach.
  ok = ok && music_player_create(&player, &library, library.songs[0].detail, &sequence, device->core->engine,
                                 &rig.context, (SoundSystem*)&system, &frame, 4, 127, 0, &error) == 1;
  uint32_t frames = 0;
  // This limit also covers the release, detach and cancel loops of the teardown, which share what
  // is left of the two minutes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (ok && listener.heard_frame.load() == UINT64_MAX && !listener.failed.load() &&
         std::chrono::steady_clock::now() < deadline) {
    int32_t pump_error = 0, done = 0;
    file_service_pump(rig.service, &pump_error);
    // Any result but 1 ends the wait as a failure.
    ok = music_player_open_step(player, &done, &error) == 1;
    host_context_tick(&doubles->context);
    host_context_notify_run(&doubles->context, 0);
    ++frames;
    // The sleep is added to the frame's own work, so a frame lasts at least 16.7 ms.
    std::this_thread::sleep_for(std::chrono::microseconds(16700));
  }
  // The loop also ends on a failed step, a failed listener or the deadline; only a heard frame
  // counts as success.
  ok = ok && listener.heard_frame.load() != UINT64_MAX && !listener.failed.load();
  // The time comes from the frame's number, not from when this sleeping loop notices it: a frame
  // 4800 after the one at creation gives about 100 ms at 48 kHz.
  if (ok) *out_ms = (clock_frame_ns(listener.heard_frame.load()) - (double)created_at) / 1e6;
  *out_frames = frames;

  MusicRetireResult r = {};
  if (player) music_player_retire(&player, &r);
  ChannelReleaseResult record = {};
  int32_t released = 0;
  // The set starts zeroed, so a song that never opened its stream skips this loop.
  while (set.slots[0] && !released && std::chrono::steady_clock::now() < deadline)
    sound_stream_track_release(&set, 0, &record, &released);
  // The listener reads the ring through the device's provider, so its thread is joined before the
  // device is detached. After a failed attach there is no thread to join.
  listener.quit.store(true);
  if (output.joinable()) output.join();
  SoundDetachResult d = {};
  while (device->attached && !d.done && std::chrono::steady_clock::now() < deadline) {
    int rc = sound_device_detach(device.get(), &d);
    // Busy and again mean the detach needs another call; any other code without done gives up.
    if (!d.done && rc != ZARN_EBUSY && rc != ZARN_EAGAIN) break;
  }
  sound_music_ops_install(before);
  // The file service is pumped between tries so that reads still in flight can finish. The library
  // is freed before the service stops.
  while (!music_library_cancel_sequence(&library) && std::chrono::steady_clock::now() < deadline) {
    library.error = 0;
    int32_t pump_error = 0;
    file_service_pump(rig.service, &pump_error);
  }
  music_library_free(&library);
  rig.stop();
  return ok;
}

void CreateToFirstSample(benchmark::State& state) {
  x87_environment_init();
  std::vector<double> latencies;
  double frames = 0;
  for (auto _ : state) {
    double ms = 0;
    uint32_t n = 0;
    // Returning here leaves the counters unset, so past the loop latencies holds one entry per
    // iteration, which the division, front and back below rely on.
    if (!song_to_first_sample(&ms, &n)) {
      state.SkipWithError("the song was never heard");
      return;
    }
    latencies.push_back(ms);
    frames += n;
  }
  std::sort(latencies.begin(), latencies.end());
  double sum = 0;
  for (double l : latencies) sum += l;
  state.counters["first_sample_ms"] = sum / (double)latencies.size();
  state.counters["first_sample_min_ms"] = latencies.front();
  state.counters["first_sample_max_ms"] = latencies.back();
  state.counters["engine_frames"] = frames / (double)latencies.size();
}
// Five whole songs, timed by the wall clock because most of the wait is sleep. The benchmark's own
// time includes setup and teardown; first_sample_ms does not.
BENCHMARK(CreateToFirstSample)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
