// The sound world and the crowd configuration over a file service on a synthetic package.
//
// SoundTriggersLoadLz5000: sound_world_load of an LZ-packed watrig.adl of 5,000 triggers of
// every kind, and the destroy. Budget: under 5 ms of the boot. SoundWorldQueryKnown:
// sound_world_query_object of the focus object (already admitted). Budget: under 1.1 us
// (0.01% of the 11.1 ms step). CrowdConfigLoad45x2000: crowd_config_load of a crowd.inf
// with 45 sequences of 2,000 events each, and the retirement. Budget: under 10 ms of the
// course start.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "audio/engine/voice/sound_engine.h"
#include "audio/game/world/crowd_config.h"
#include "audio/game/world/sound_triggers.h"
#include "game/actors/world_object.h"
#include "game/loop/game_random.h"
#include "game/world/world_emitters.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/lz_builder.h"
#include "tests/support/sound_trigger_writer.h"

namespace {

// The length comes from the iterator pair, so zero bytes inside the packed data stay in the string
// instead of ending it.
std::string text_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// The four kinds take turns by i % 4, so 5,000 records hold 1,250 of each and 400 hold 100 of
// each.
std::vector<uint8_t> triggers(uint32_t count) {
  const int32_t ins[4] = {1, 2, 3, 4}, weights[4] = {4, 3, 2, 1};
  std::vector<SoundTriggerRecord> records;
  for (uint32_t i = 0; i < count; ++i) {
    switch (i % 4) {
      case 0: records.push_back(sound_trigger_fixed(5, (int32_t)i, (int32_t)(i & 1))); break;
      case 1: records.push_back(sound_trigger_weighted(4, ins, weights, 10)); break;
      // Names repeat: i runs 2, 6, 10, 14 and so on, with remainders by 7 of 2, 6, 3, 0, 4, 1, 5,
      // so seven names serve all the named records.
      case 2: records.push_back(sound_trigger_named("crowd" + std::to_string(i % 7))); break;
      default: records.push_back(sound_trigger_hook()); break;
    }
  }
  return sound_trigger_file(records);
}

void SoundTriggersLoadLz5000(benchmark::State& state) {
  std::vector<uint8_t> packed = lz_compress(triggers(5000));
  InfFileRig rig;
  if (!rig.start({inf_file(SOUND_TRIGGER_PATH, text_of(packed))})) {
    state.SkipWithError("no file service");
    return;
  }
  int32_t priority = 30;
  for (auto _ : state) {
    SoundWorld world = {};
    // The leaf is read only once the load has returned 0. The expected count is two more than the
    // 5,000 records asked of triggers(), so a change to that number has to be made here too.
    if (sound_world_load(&world, rig.service, &priority) != 0 || world.leaf->entry_count != 5002)
      state.SkipWithError("load failed");
    sound_world_destroy(&world);
  }
  state.counters["bytes"] = (double)packed.size();
}
BENCHMARK(SoundTriggersLoadLz5000)->Unit(benchmark::kMicrosecond);

void SoundWorldQueryKnown(benchmark::State& state) {
  InfFileRig rig;
  if (!rig.start({inf_file(SOUND_TRIGGER_PATH, text_of(triggers(400)))})) {
    state.SkipWithError("no file service");
    return;
  }
  int32_t priority = 30;
  SoundWorld world = {};
  SoundSystemOwner owner = {};
  if (sound_world_load(&world, rig.service, &priority) != 0 || sound_world_attach(&world, &owner) != 0) {
    state.SkipWithError("load failed");
    return;
  }
  WorldShapeSet shapes = {};
  shapes.shape_count = 2;
  shapes.shapes[0].trigger = 3;
  shapes.shapes[1].trigger = 2;
  WorldEmitterEntry entry = {};
  entry.shapes = &shapes;
  WorldObject object = {};
  // The object points to the entry and the entry to the shapes. All three are locals, so they
  // outlive the loop and the teardown after it.
  object.emitter = &entry;
  object.refs = 1;
  SoundGameplayRequest request = {};
  GameRandom random;
  // A fixed seed gives each run the same starting state for its draws, which keeps timings
  // comparable.
  random_seed(&random, 9);
  int32_t bank = 0, instrument = 0;
  uint8_t valid = 0;
  // No query is made before the loop, so the first pass is the one that meets a new object; later
  // passes repeat the same call.
  for (auto _ : state) {
    int rc = sound_world_query_object(&world, &owner, &request, &object, 3, &random, &bank, &instrument, &valid);
    benchmark::DoNotOptimize(rc);
  }
  sound_world_leaf_clear(&world);
  sound_world_detach(&world, &owner);
  sound_world_destroy(&world);
}
BENCHMARK(SoundWorldQueryKnown)->Unit(benchmark::kNanosecond);

void CrowdConfigLoad45x2000(benchmark::State& state) {
  std::string sequence = "MIDx";
  for (int i = 0; i < 1999; ++i) {
    // Each event is four bytes: a wait of 0 to 7, a MIDI note-on, a note from 40 to 69 and a
    // velocity of 100. Event 31 is 7, 0x91, 41, 100. The explicit length is needed because the
    // array has no terminator and every eighth event starts with a zero byte.
    const char on[] = {(char)(i & 7), (char)0x91, (char)(40 + i % 30), (char)100};
    sequence.append(on, 4);
  }
  // The MIDI end-of-track event is the 2,000th, making the sequence 4 + 2,000 x 4 = 8,004 bytes.
  sequence.append({(char)0, (char)0xFF, (char)0x2F, (char)0});
  std::string inf = "[GLOBAL]\n";
  const char* lists[] = {"TRICK", "FALL", "ANTICIPATE"};
  std::vector<XisoInputFile> files;
  for (int g = 1; g <= 3; ++g) {
    inf += "ATTACK" + std::to_string(g) + " = 0.5\nMAXBEND" + std::to_string(g) + " = 20\n";
    for (const char* list : lists) {
      for (int k = 0; k < 5; ++k) {
        std::string path = "seq/" + std::string(list) + std::to_string(g) + "_" + std::to_string(k) + ".mid";
        inf += std::string(list) + std::to_string(g) + " = \"" + path + "\"\n";
        files.push_back(inf_file(path.c_str(), sequence));
      }
    }
  }
  files.push_back(inf_file(CROWD_CONFIG_PATH, inf));
  InfFileRig rig;
  SoundEngine* engine = nullptr;
  if (!rig.start(files) || sound_engine_create(&engine) != 0) {
    state.SkipWithError("no file service or engine");
    return;
  }
  for (auto _ : state) {
    CrowdSoundConfig* config = new CrowdSoundConfig();
    // Three numbers by three lists make nine groups, so index 8 is the last one, and it must hold
    // its five files.
    if (crowd_config_load(config, rig.service, 30, "WORLD", engine) != 0 || config->set.group_counts[8] != 5)
      state.SkipWithError("load failed");
    StepResult r = {};
    // Retirement goes in steps: the call repeats until it reports done or returns an error, and
    // only then is the configuration deleted.
    while (!r.done && crowd_config_retire(config, &r) == 0) {
    }
    delete config;
  }
  sound_engine_destroy(&engine);
}
BENCHMARK(CrowdConfigLoad45x2000)->Unit(benchmark::kMicrosecond);

}  // namespace
