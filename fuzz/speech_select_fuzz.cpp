// Speech line selection over outside bytes: the input holds an events.evt member and two bank
// headers (each behind a 16-bit length), a mode byte, then requests (code low byte, word
// count, words as signed bytes). Each request is queued, and the voice prefetches and plays
// into a recording player until its plan is empty. No borrow may be left behind and the
// plan's records must lie inside their banks.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/game/speech/speech_select.h"
#include "host/services/host_context.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool take(size_t n, const uint8_t** out) {
    if (size - at < n) return false;
    *out = data + at;
    at += n;
    return true;
  }
  int byte() { return at < size ? data[at++] : -1; }
  std::vector<uint8_t> blob() {
    const uint8_t* p = nullptr;
    if (!take(2, &p)) return {};
    size_t n = (size_t)p[0] | (size_t)p[1] << 8;
    if (n > size - at) n = size - at;
    const uint8_t* b = nullptr;
    take(n, &b);
    return std::vector<uint8_t>(b, b + n);
  }
};

struct Player {
  const SpeechBankTable* banks;
  uint32_t calls = 0;
};

int submit(void* context, const SpeechPlayRecord* r, int32_t* out) {
  Player* p = static_cast<Player*>(context);
  *out = -1;
  const SpeechBank* b = r->bank_slot >= 0 && (uint32_t)r->bank_slot < p->banks->length ? p->banks->slots[r->bank_slot] : nullptr;
  if (!b || r->record >= b->record_count || b->borrows == 0) abort();
  // Every fifth call is busy, every seventh fails: the retry and the abandon paths.
  ++p->calls;
  if (p->calls % 5 == 0) return 16;
  if (p->calls % 7 == 0) return 2;
  *out = 0;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  std::vector<uint8_t> events = in.blob();
  std::vector<uint8_t> bank_a = in.blob();
  std::vector<uint8_t> bank_b = in.blob();
  int mode = in.byte();
  char name[] = "eventdat\\events.evt";
  BigDirectoryEntry entry = {name, 0, (uint32_t)events.size()};
  SpeechArchive archive = {};
  archive.file.data = events.data();
  archive.file.size = events.size();
  archive.entries = &entry;
  archive.entry_count = 1;
  SpeechArchiveList* list = static_cast<SpeechArchiveList*>(calloc(1, sizeof(SpeechArchiveList)));
  SpeechSystem* system = static_cast<SpeechSystem*>(calloc(1, sizeof(SpeechSystem)));
  HostContext* context = new HostContext();
  GameRandom random;
  random_seed(&random, 99);
  if (speech_bank_table_create(&list->banks) != 0 ||
      speech_system_create(system, context, list->tables, &random) != 0)
    abort();
  list->system = system;
  int32_t loaded = 0;
  speech_event_table_load(list->tables, &archive, name, 0, &loaded);
  int32_t slot = -1;
  if (bank_a.size() >= 12) speech_bank_add_file(&list->banks, bank_a.data(), (uint32_t)bank_a.size(), 7, &slot);
  if (bank_b.size() >= 12) speech_bank_add_file(&list->banks, bank_b.data(), (uint32_t)bank_b.size(), 8, &slot);
  speech_voice_mode_set(system, 0, mode < 0 ? 0 : mode % 3);
  Player rec{&list->banks};
  SpeechVoicePlayer player = {&rec, submit};
  const int32_t consume = mode >= 0 && (mode & 4) ? 1 : 0;
  uint32_t code_high = loaded ? (uint32_t)list->tables[0].id8 << 24 | (uint32_t)list->tables[0].id9 << 16 : 0;
  for (int requests = 0; requests < 16; ++requests) {
    int low = in.byte();
    int count = in.byte();
    if (low < 0 || count < 0) break;
    SpeechEventRequest r = {};
    r.code = code_high | (uint32_t)low;
    r.count = (uint32_t)count % (SPEECH_REQUEST_WORDS + 1);
    for (uint64_t i = 0; i < r.count; ++i) {
      int w = in.byte();
      r.words[i] = w < 0 ? 0 : (int8_t)w;
    }
    int32_t queued = 0;
    speech_event_request(system, &r, &queued);
    for (int step = 0; step < 64; ++step) {
      int32_t played = 0;
      speech_voice_play(system, &list->banks, &player, 0, &consume, &played);
      if (system->plan.voice == -1) break;
    }
  }
  if (system->plan.bank) speech_system_return_bank(system);
  for (uint32_t i = 0; i < list->banks.length; ++i) {
    if (list->banks.slots[i] && list->banks.slots[i]->borrows != 0) abort();
  }
  speech_system_reset(system);
  for (uint32_t i = 0; i < list->banks.length; ++i) speech_bank_remove(&list->banks, (int32_t)i);
  if (speech_bank_table_destroy(&list->banks) != 0) abort();
  speech_event_tables_clear(list->tables);
  free(system);
  free(list);
  delete context;
  return 0;
}
