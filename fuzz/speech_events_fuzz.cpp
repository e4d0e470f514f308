// Reads arbitrary bytes as the "eventdat\events.evt" member of a header archive held in
// memory: the load (twice, the second a duplicate), lookups and priority floors for codes
// taken from the input, and the clear, which must give the archive its count back.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/game/speech/speech_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  char name[] = "eventdat\\events.evt";
  BigDirectoryEntry entry = {name, 0, (uint32_t)bytes.size()};
  SpeechArchive archive = {};
  archive.file.data = bytes.data();
  archive.file.size = bytes.size();
  archive.entries = &entry;
  archive.entry_count = 1;
  SpeechEventTable tables[SPEECH_EVENT_TABLES] = {};
  int32_t loaded = 0;
  speech_event_table_load(tables, &archive, "EVENTDAT\\EVENTS.EVT", 1, &loaded);
  if (archive.event_tables != (uint64_t)loaded) abort();
  int32_t again = 0;
  speech_event_table_load(tables, &archive, "eventdat\\events.evt", 1, &again);
  if (again != 0 || archive.event_tables != (uint64_t)loaded) abort();
  uint8_t b2 = size > 9 ? data[9] : 0;
  uint8_t b3 = size > 8 ? data[8] : 0;
  for (size_t at = 0; at + 1 < size && at < 64; at += 2) {
    uint32_t id = (uint32_t)data[at] | (uint32_t)data[at + 1] << 8;
    int32_t tag = -1;
    const SpeechEvent* e = speech_event_find(tables, b2, b3, id, &tag);
    if (e && (e->id != id || tag != 1)) abort();
    if (loaded && tag != 1) abort();
    if (e) {
      for (uint32_t c = 0; c < e->choice_count; ++c) {
        for (uint32_t p = 0; p < e->choice_part_counts[c]; ++p) (void)e->choice_parts[c][p].bank_id;
        for (uint32_t v = 0; v < e->choice_variable_counts[c]; ++v) (void)e->choice_variables[c][v];
      }
      for (uint32_t i = 0; i < (uint32_t)e->choice_count * e->value_count; ++i) (void)e->value_masks[i];
      for (uint32_t i = 0; i < e->follow_count; ++i) (void)e->follow_ids[i];
    }
  }
  uint16_t floor = 0;
  if (speech_event_table_floor(tables, b2, b3, &floor) != loaded) abort();
  if (loaded && tables[0].memory_size && tables[0].memory[0] != 0xFF) abort();
  speech_event_tables_clear(tables);
  if (archive.event_tables != 0) abort();
  return 0;
}
