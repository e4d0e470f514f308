// The gameplay music's per-call work over a created sound system on the scripted output.
// TrackNext64 walks 64 tracks of which only the last is enabled (budget: under 0.03% of the
// 16.7 ms frame, 5 us). RandomChange is a whole random change of track, MixGroupApply puts
// one of two groups on the nine buses at once, RegionCue a focus rider's plain region cue,
// CueStop the drains' stop of an idle director, RequestPoll one call of a running music
// request whose pause is not yet taken (budget each: under 1% of the frame, 167 us).
// Run by hand on an idle machine:
// taskset -c 2 ./bench_audio --benchmark_filter=Music
#include <benchmark/benchmark.h>

#include <memory>

#include "audio/engine/core/music_ops.h"
#include "audio/engine/core/music_player.h"
#include "audio/game/game_music.h"
#include "audio/game/music_request.h"
#include "audio/game/sound_system.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "bench/support/sound_bench_rig.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_sequence_doubles.h"
#include "tests/support/sound_system_rig.h"

namespace {

struct MusicBench : SoundBenchModule {
  RiderHandle rider = rider_build(RIDER_KIND_COMPUTER);
  uint64_t kept_count = 0;
  bool start() {
    if (!SoundBenchModule::start()) return false;
    // The walk reads only the category bytes: the catalogue is widened to its 64 entries,
    // and put back before the teardown.
    kept_count = s->music.library.song_count;
    s->music.library.song_count = 64;
    gameplay->session.initialised = 1;
    gameplay->session.rider_count = 1;
    gameplay->session.riders[0] = rider.get();
    s->music.library.frontend_song_count = 64;
    return true;
  }
  ~MusicBench() {
    if (s && kept_count) s->music.library.song_count = kept_count;
  }
};

void TrackNext64(benchmark::State& state) {
  MusicBench b;
  if (!b.start()) return state.SkipWithError("no sound system");
  music_song_stats_update(b.s, 1ull << 63);
  GameMusicState* m = game_music_state(b.s);
  for (auto _ : state) {
    m->current_track = 63;
    benchmark::DoNotOptimize(music_track_next(b.s, 1, 2));
  }
}
BENCHMARK(TrackNext64);

void RandomChange(benchmark::State& state) {
  MusicBench b;
  if (!b.start()) return state.SkipWithError("no sound system");
  music_song_stats_update(b.s, 0x8000000000000001ull);
  MusicRandomChange r = {};
  for (auto _ : state) {
    int32_t done = 0;
    if (music_random_change(b.s, &r, &done) != 0 || !done) return state.SkipWithError("the change failed");
  }
}
BENCHMARK(RandomChange);

void MixGroupApply(benchmark::State& state) {
  MusicBench b;
  if (!b.start()) return state.SkipWithError("no sound system");
  b.s->config.mix_groups[1] = {{50, 60, 70, 80, 90, 40, 30, 20, 10}, 0.0f};
  b.s->config.mix_groups[2] = {{90, 80, 70, 60, 50, 40, 30, 20, 10}, 0.0f};
  int32_t group = 1;
  for (auto _ : state) {
    if (sound_mix_group_apply(b.s, group) != 0) return state.SkipWithError("the group failed");
    group = 3 - group;
  }
}
BENCHMARK(MixGroupApply);

void RegionCue(benchmark::State& state) {
  MusicBench b;
  if (!b.start()) return state.SkipWithError("no sound system");
  int requester = 0;
  int32_t cue = 1;
  for (auto _ : state) {
    MusicCuePair pair = {0, cue};
    int32_t is_current = 0, done = 0;
    StepResult result = {};
    if (music_region_cue(b.s, b.rider.get(), &pair, &requester, &is_current, &result, &done) != 0 || !done)
      return state.SkipWithError("the cue failed");
    cue = 3 - cue;
  }
}
BENCHMARK(RegionCue);

// The drains' stop of an idle director: its timers searched and the sequences cleared.
void CueStop(benchmark::State& state) {
  MusicBench b;
  if (!b.start()) return state.SkipWithError("no sound system");
  for (auto _ : state) {
    int32_t done = 0;
    if (music_cues_stop(b.s, &done) != 0 || !done) return state.SkipWithError("the stop failed");
  }
}
BENCHMARK(CueStop);

// A kind-0 request in its pause phase over a scripted sequence that never takes the pause:
// every call runs the entry checks and asks the player again.
void RequestPoll(benchmark::State& state) {
  MusicBench b;
  if (!b.start()) return state.SkipWithError("no sound system");
  SoundSequenceDouble seq;
  seq.paused_not_taken = 1 << 30;
  const SoundMusicOps* before = sound_music_ops_install(&seq.ops);
  uint32_t replay = 0;
  b.gameplay->replay_manager = &replay;
  MusicPlayer player = {};
  player.service = &b.rig.device.context;
  player.pending_cue = -1;
  b.s->music.player = &player;
  int requester = 0;
  MusicRequest& q = b.s->music_request;
  q = MusicRequest{};
  q.phase = 16;
  q.requester = &requester;
  q.race_session = &b.gameplay->session;
  b.s->current_request_active = 1;
  // Whatever ends the loop, the sound system forgets the stand-ins before its teardown.
  struct Restore {
    SoundSystem* s;
    const SoundMusicOps* ops;
    ~Restore() {
      s->music_request = MusicRequest{};
      s->current_request_active = 0;
      s->music.player = nullptr;
      sound_music_ops_install(ops);
    }
  } restore{b.s, before};
  for (auto _ : state) {
    int32_t is_current = 0;
    StepResult st = {};
    if (game_music_request(b.s, 0, 0, 0, &requester, &is_current, &st) != ZARN_EBUSY || !is_current)
      return state.SkipWithError("the request did not wait");
  }
}
BENCHMARK(RequestPoll);

}  // namespace
