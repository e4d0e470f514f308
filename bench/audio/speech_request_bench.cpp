// The speech request queue as gameplay calls it under the sound engine lock, and the
// speech configuration load of start-up.
//
// SpeechRequestEvict: speech_event_request with all 16 slots active and none expired, so
// every request takes the eviction path (the event the last of 200). Budget: under 0.02% of
// the 10 ms mix period (2 us), since the mix thread waits on the same lock.
// SpeechRequestNext: speech_request_next over 16 active requests. Budget: under 0.01% of
// the mix period (1 us).
// SpeechConfigLoad: speech_config_load of four base paths with 500 bank members each, their
// event tables and 20 BANK files from an in-memory package, then the banks released and
// the teardown run. Budget: under 30 ms.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_config.h"
#include "audio/game/speech/speech_system.h"
#include "host/services/host_context.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/speech_writers.h"

namespace {

const char* const kEvents = "eventdat\\events.evt";

std::vector<uint8_t> event_table(uint8_t id8, uint32_t count) {
  SpeechEventFileSpec file;
  file.id8 = id8;
  for (uint32_t i = 0; i < count; ++i) {
    SpeechEventSpec e;
    e.id = (uint16_t)i;
    e.priority = 5;
    e.choices.resize(1);
    e.choices[0].parts.resize(1);
    file.events.push_back(e);
  }
  return speech_events_write(file);
}

// A speech system over one event table parsed straight out of memory.
struct QueueRig {
  std::vector<uint8_t> table = event_table(1, 200);
  char name[32] = "eventdat\\events.evt";
  BigDirectoryEntry entry = {name, 0, 0};
  SpeechArchive archive = {};
  SpeechEventTable tables[SPEECH_EVENT_TABLES] = {};
  HostContext context = {};
  GameRandom random = {};
  SpeechSystem system = {};
  bool ready = false;
  QueueRig() {
    entry.size = (uint32_t)table.size();
    archive.file.data = table.data();
    archive.file.size = table.size();
    archive.entries = &entry;
    archive.entry_count = 1;
    int32_t loaded = 0;
    ready = speech_system_create(&system, &context, tables, &random) == 0 &&
            speech_event_table_load(tables, &archive, kEvents, 0, &loaded) == 0 && loaded;
    SpeechEventRequest r = {};
    r.code = 0x01000000u + 199;
    r.count = 3;
    int32_t queued = 0;
    for (int i = 0; i < 16 && ready; ++i) ready = speech_event_request(&system, &r, &queued) == 0 && queued;
  }
  ~QueueRig() {
    speech_system_reset(&system);
    speech_event_tables_clear(tables);
  }
};

void SpeechRequestEvict(benchmark::State& state) {
  QueueRig rig;
  if (!rig.ready) {
    state.SkipWithError("set-up failed");
    return;
  }
  SpeechEventRequest r = {};
  r.code = 0x01000000u + 199;
  r.words[0] = 1;
  r.count = 3;
  int32_t queued = 0;
  for (auto _ : state) {
    speech_event_request(&rig.system, &r, &queued);
    benchmark::DoNotOptimize(queued);
  }
}
BENCHMARK(SpeechRequestEvict)->Unit(benchmark::kNanosecond);

void SpeechRequestNext(benchmark::State& state) {
  QueueRig rig;
  if (!rig.ready) {
    state.SkipWithError("set-up failed");
    return;
  }
  int32_t slot = -1;
  for (auto _ : state) {
    speech_request_next(&rig.system, 0, &slot);
    benchmark::DoNotOptimize(slot);
  }
}
BENCHMARK(SpeechRequestNext)->Unit(benchmark::kNanosecond);

std::vector<uint8_t> bank_header(uint16_t id) {
  SpeechBankSpec spec;
  spec.bank_id = id;
  spec.layer_count = 2;
  spec.layer_masks = {1, 2};
  spec.records.resize(40);
  return speech_bank_write(spec);
}

void SpeechConfigLoad(benchmark::State& state) {
  std::vector<XisoInputFile> files;
  std::string inf = "[CHAR]\n";
  for (int b = 0; b < 4; ++b) {
    std::string base = "speech" + std::to_string(b) + "/";
    SpeechArchiveSpec spec;
    for (int i = 0; i < 500; ++i) spec.members.push_back(big_member("bank" + std::to_string(i) + ".hdr", bank_header((uint16_t)i)));
    spec.members.push_back(big_member(base + kEvents, event_table((uint8_t)(b + 1), 100)));
    std::vector<uint8_t> bytes = speech_archive_write(spec);
    files.push_back(inf_file((base + "headers.big").c_str(), std::string(bytes.begin(), bytes.end())));
    inf += "BASEPATH = \"" + base + "\"\n";
  }
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> bytes = bank_header((uint16_t)(1000 + i));
    files.push_back(inf_file(("speech3/solo" + std::to_string(i) + ".hdr").c_str(), std::string(bytes.begin(), bytes.end())));
    inf += "BANK = \"solo" + std::to_string(i) + "\"\n";
  }
  files.push_back(inf_file("data/config/speech.inf", inf));
  InfFileRig rig;
  if (!rig.start(files)) {
    state.SkipWithError("no file service");
    return;
  }
  SpeechBankTable banks = {};
  speech_bank_table_create(&banks);
  SpeechChannelTable channels = {};
  speech_channels_init(&channels, SPEECH_CHANNELS);
  const uint32_t priority = 20;
  const int32_t key = 3;
  for (auto _ : state) {
    SpeechConfig config = {};
    SpeechEventTable tables[SPEECH_EVENT_TABLES] = {};
    if (speech_config_load(&config, rig.service, &priority, &channels, 0, tables, &banks, &key, 0, 0) != 0 ||
        config.base_count != 4 || config.bank_file_count != 20) {
      state.SkipWithError("load failed");
    }
    speech_config_release_banks(&config);
    speech_event_tables_clear(tables);
    SpeechCloseStatus status = {};
    for (int i = 0; i < 64 && !status.done; ++i) speech_config_close_step(&config, &status);
  }
  SpeechChannelStep step = {};
  for (int i = 0; i < 8 && !step.done; ++i) speech_channels_close_all(&channels, &step);
  speech_bank_table_destroy(&banks);
}
BENCHMARK(SpeechConfigLoad)->Unit(benchmark::kMillisecond);

}  // namespace
