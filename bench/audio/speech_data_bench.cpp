// The speech data readers, over a file service on a synthetic package.
//
// SpeechHeadersLoad600K: speech_archive_load of a 600 KB headers.big (500 bank members of
// 200 records and a 2,000-event table), the 500 banks added, the event table loaded, then
// everything removed, cleared and released: the start-up the player waits through. Budget:
// under 10 ms. SpeechIndexOpen64K: speech_archive_index_open of a speech data archive with a
// 64 KB header and the close. Budget: under 2 ms. SpeechEventFindLast2000 and
// SpeechArchiveFindLast500: the last event of 2,000 and the last name of 500, both linear
// searches made under the sound engine lock. Budget: under 20 us each.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "audio/game/speech/speech_archive.h"
#include "audio/game/speech/speech_bank.h"
#include "audio/game/speech/speech_events.h"
#include "tests/support/inf_file_rig.h"
#include "tests/support/speech_writers.h"

namespace {

// The writer and both event table loads share this member name, so the name stored and the name
// looked up cannot drift apart.
const char* const kEvents = "eventdat\\events.evt";

// Records start 20 apart, so the last one, 199, starts at 3,980 and the 200 of them span exactly
// the bank length of 4,000. The three masks and the three layer values of each record match
// layer_count.
std::vector<uint8_t> bank_header(uint16_t id) {
  SpeechBankSpec spec;
  spec.bank_id = id;
  spec.layer_count = 3;
  spec.layer_masks = {1, 2, 4};
  spec.bank_length = 4000;
  for (uint16_t r = 0; r < 200; ++r) {
    SpeechBankRecordSpec record;
    record.start = (uint16_t)(r * 20);
    record.layers = {(uint8_t)r, (uint8_t)(r >> 1), 3};
    spec.records.push_back(record);
  }
  return speech_bank_write(spec);
}

// Ids run from 0 to count - 1, which makes the last event's id known to the search benchmark. Bank
// ids wrap at 500 to stay within the banks headers_big() writes: event 1999 refers to bank 499.
std::vector<uint8_t> event_table(uint32_t count) {
  SpeechEventFileSpec file;
  file.id8 = 1;
  file.id9 = 2;
  file.memory_size = 64;
  for (uint32_t i = 0; i < count; ++i) {
    SpeechEventSpec e;
    e.id = (uint16_t)i;
    e.value_parameters = {1};
    SpeechChoiceSpec c;
    c.value_masks = {3};
    c.parts.resize(1);
    c.parts[0].bank_id = (uint16_t)(i % 500);
    e.choices = {c};
    file.events.push_back(e);
  }
  return speech_events_write(file);
}

std::vector<uint8_t> headers_big() {
  SpeechArchiveSpec spec;
  for (uint16_t i = 0; i < 500; ++i) spec.members.push_back(big_member("bank" + std::to_string(i) + ".hdr", bank_header(i)));
  // The event table goes in after the 500 banks, and the load loop relies on that place to leave
  // it out.
  spec.members.push_back(big_member(kEvents, event_table(2000)));
  return speech_archive_write(spec);
}

void SpeechHeadersLoad600K(benchmark::State& state) {
  std::vector<uint8_t> bytes = headers_big();
  InfFileRig rig;
  if (!rig.start({inf_file("speech/headers.big", std::string(bytes.begin(), bytes.end()))})) {
    state.SkipWithError("no file service");
    return;
  }
  // This table lives across iterations, unlike the archive and the event tables, so each pass has
  // to empty it before the next one adds the same 500 banks.
  SpeechBankTable banks = {};
  speech_bank_table_create(&banks);
  for (auto _ : state) {
    SpeechArchive archive = {};
    SpeechEventTable tables[SPEECH_EVENT_TABLES] = {};
    int32_t loaded = 0;
    if (speech_archive_load(&archive, rig.service, "speech/headers.big", 20) != 0) state.SkipWithError("load failed");
    // The last entry, the event table, is skipped: with 501 entries i stops at 499. Comparing i +
    // 1 also ends the loop at once when the count is 0, with no subtraction that could wrap.
    for (uint32_t i = 0; i + 1 < archive.entry_count; ++i) {
      int32_t slot = -1;
      speech_bank_add_member(&banks, &archive, &archive.entries[i], 7, &slot);
    }
    // A return of 0 is not enough here: the loaded flag must be set as well, and the archive must
    // count all 500 banks.
    if (speech_event_table_load(tables, &archive, kEvents, 0, &loaded) != 0 || !loaded || archive.banks != 500)
      state.SkipWithError("parse failed");
    // The slots handed out above were not kept, so every slot is removed. Banks and events go
    // first, because they were read from the archive that is released last.
    for (uint32_t i = 0; i < SPEECH_BANK_SLOTS; ++i) speech_bank_remove(&banks, (int32_t)i);
    speech_event_tables_clear(tables);
    SpeechCloseStatus status = {};
    // The release reports its end through status.done. The cap of 8 steps keeps a release that
    // never finishes from hanging the benchmark.
    for (int i = 0; i < 8 && !status.done; ++i) speech_archive_release_step(&archive, &status);
  }
  speech_bank_table_destroy(&banks);
  state.counters["bytes"] = (double)bytes.size();
}
BENCHMARK(SpeechHeadersLoad600K)->Unit(benchmark::kMicrosecond);

void SpeechIndexOpen64K(benchmark::State& state) {
  SpeechArchiveSpec spec;
  // The loop ends on the member count, and i only numbers the names, from line0 to line1999.
  for (int i = 0; spec.members.size() < 2000; ++i) spec.members.push_back(big_member("speech/line" + std::to_string(i) + ".str", "x"));
  spec.header_length = 65536;
  std::vector<uint8_t> bytes = speech_archive_write(spec);
  InfFileRig rig;
  if (!rig.start({inf_file("speech/bigfile.big", std::string(bytes.begin(), bytes.end()))})) {
    state.SkipWithError("no file service");
    return;
  }
  for (auto _ : state) {
    SpeechArchiveIndex index = {};
    if (speech_archive_index_open(&index, rig.service, "speech/bigfile.big", 40) != 0) state.SkipWithError("open failed");
    SpeechIndexCloseStatus status = {};
    // The close is stepped inside the timed loop, so its cost is part of the figure.
    for (int i = 0; i < 8 && !status.done; ++i) speech_archive_index_close(&index, &status);
  }
}
BENCHMARK(SpeechIndexOpen64K)->Unit(benchmark::kMicrosecond);

void SpeechEventFindLast2000(benchmark::State& state) {
  std::vector<uint8_t> table = event_table(2000);
  char name[] = "eventdat\\events.evt";
  // A one-entry directory built by hand: offset 0 and the full size make the table itself the
  // whole archive file, so no file service is needed. The archive only borrows the name and the
  // vector's bytes, which is why the end clears the event tables but runs no archive release.
  BigDirectoryEntry entry = {name, 0, (uint32_t)table.size()};
  SpeechArchive archive = {};
  archive.file.data = table.data();
  archive.file.size = table.size();
  archive.entries = &entry;
  archive.entry_count = 1;
  SpeechEventTable tables[SPEECH_EVENT_TABLES] = {};
  int32_t loaded = 0;
  speech_event_table_load(tables, &archive, kEvents, 0, &loaded);
  int32_t tag = 0;
  // Id 1999 belongs to the last of the 2,000 events, so a linear search passes all the others
  // first. DoNotOptimize keeps the result in use, so the compiler cannot drop the call.
  for (auto _ : state) benchmark::DoNotOptimize(speech_event_find(tables, 2, 1, 1999, &tag));
  speech_event_tables_clear(tables);
}
BENCHMARK(SpeechEventFindLast2000)->Unit(benchmark::kNanosecond);

void SpeechArchiveFindLast500(benchmark::State& state) {
  SpeechArchiveSpec spec;
  for (int i = 0; i < 500; ++i) spec.members.push_back(big_member("speech\\Bank" + std::to_string(i) + ".hdr", "x"));
  std::vector<uint8_t> bytes = speech_archive_write(spec);
  InfFileRig rig;
  if (!rig.start({inf_file("speech/headers.big", std::string(bytes.begin(), bytes.end()))})) {
    state.SkipWithError("no file service");
    return;
  }
  SpeechArchive archive = {};
  speech_archive_load(&archive, rig.service, "speech/headers.big", 20);
  int32_t error = 0;
  // The name is stored as speech\Bank499.hdr, so the search finds it only by ignoring case. All
  // 500 names share their first 11 characters, so each failed comparison must get past those
  // before the digits differ.
  for (auto _ : state) benchmark::DoNotOptimize(speech_archive_find(&archive, "SPEECH\\BANK499.HDR", &error));
  SpeechCloseStatus status = {};
  for (int i = 0; i < 8 && !status.done; ++i) speech_archive_release_step(&archive, &status);
}
BENCHMARK(SpeechArchiveFindLast500)->Unit(benchmark::kNanosecond);

}  // namespace
