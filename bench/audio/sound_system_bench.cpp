// The sound system's start-up work the player waits through, and its front-end calls.
//
// CreationStages7To12: creation stages 7 to 12 (the request words and bus defaults, a
// playlist.inf of 20 lists over a 64-song catalogue, a 25-section mix.inf, the tick hook and
// the language archive's mount) of a full creation over the scripted output. Budget: under
// 5 ms of the boot.
// PlaylistSelect: sound_playlist_select of the next of 20 playlists of 10 songs each over
// the 64-song catalogue. Budget: under 2 ms.
// LanguageSwitchCall: one sound_language_switch call (alternately to French and back to
// English, each a full switch with the unmount and mount jobs) over a scripted speech
// system. Budget: each call under 1% of the 16.7 ms frame (167 us).
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "audio/game/sound_config.h"
#include "audio/game/sound_system.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/sound_config_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

std::string playlists_of(uint32_t lists, uint32_t songs) {
  std::vector<std::pair<std::string, std::vector<std::string>>> l;
  for (uint32_t i = 0; i < lists; ++i) {
    std::vector<std::string> names;
    for (uint32_t k = 0; k < songs; ++k) {
      char name[16];
      snprintf(name, sizeof name, "song%02u", (i * 3 + k) % 64);
      names.push_back(name);
    }
    l.push_back({"List" + std::to_string(i), names});
  }
  return inf_write(playlist_inf_sections(l), {.comments = true});
}

std::vector<XisoInputFile> startup_files() {
  std::vector<XisoInputFile> files = sound_system_files(64, 25);
  for (XisoInputFile& f : files) {
    if (f.path == SOUND_PLAYLIST_PATH) f = inf_file(SOUND_PLAYLIST_PATH, playlists_of(20, 10));
  }
  return files;
}

struct StageClock {
  std::chrono::steady_clock::time_point start, end;
  static int mark(void* c, uint32_t stage) {
    StageClock* k = static_cast<StageClock*>(c);
    if (stage == 7) k->start = std::chrono::steady_clock::now();
    if (stage == 13) k->end = std::chrono::steady_clock::now();
    return 0;
  }
};

void CreationStages7To12(benchmark::State& state) {
  x87_environment_init();
  std::vector<XisoInputFile> files = startup_files();
  StageClock clock;
  sound_system_stage_fault_install(StageClock::mark, &clock);
  for (auto _ : state) {
    SoundSystemRig rig;
    if (!rig.start(files) || rig.create() != 0) {
      state.SkipWithError("creation failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(clock.end - clock.start).count());
    if (rig.audio->sound_system->music.library.song_count != 64 ||
        rig.audio->sound_system->config.mix_group_count != 25)
      state.SkipWithError("not the files served");
  }
  sound_system_stage_fault_install(nullptr, nullptr);
}
BENCHMARK(CreationStages7To12)->UseManualTime()->Unit(benchmark::kMillisecond);

void PlaylistSelect(benchmark::State& state) {
  SoundConfigRig rig;
  if (!rig.start({inf_file(SOUND_PLAYLIST_PATH, playlists_of(20, 10))})) {
    state.SkipWithError("no file service");
    return;
  }
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 64; ++i) names.push_back("song" + std::to_string(100 + i).substr(1));
  rig.catalogue(names);
  if (sound_playlist_names_read(rig.system.get(), rig.files.service, &rig.priority) != 0) {
    state.SkipWithError("no names");
    return;
  }
  uint32_t index = 0;
  for (auto _ : state) {
    index = (index + 1) % 20;
    if (sound_playlist_select(rig.system.get(), index, &rig.priority) != 0) state.SkipWithError("select failed");
  }
  state.counters["songs"] = rig.system->config.playlist_song_count;
}
BENCHMARK(PlaylistSelect)->Unit(benchmark::kMicrosecond);

void LanguageSwitchCall(benchmark::State& state) {
  SoundConfigRig rig;
  ScriptedAudioData speech;
  std::vector<XisoInputFile> files;
  for (const char* path : {"data/audio/english.big", "data/audio/french.big"}) {
    XisoInputFile f;
    f.path = path;
    std::vector<BigMember> members;
    for (int i = 0; i < 200; ++i) members.push_back({"speech\\line" + std::to_string(i) + ".dat", {1, 2, 3, 4}});
    f.data = big_build(members);
    files.push_back(f);
  }
  if (!rig.start(files) || sound_language_archive_mount(rig.system.get()) != 0) {
    state.SkipWithError("no archive");
    return;
  }
  uint32_t language = 0;
  for (auto _ : state) {
    language ^= 1;
    state.PauseTiming();
    rig.language(language);
    state.ResumeTiming();
    int32_t out = 0;
    if (sound_language_switch(rig.system.get(), &out) != 0) state.SkipWithError("switch failed");
  }
  sound_language_archive_unmount(rig.system.get(), nullptr);
}
BENCHMARK(LanguageSwitchCall)->Unit(benchmark::kMicrosecond);

}  // namespace
