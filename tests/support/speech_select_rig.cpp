/*
 * Sets up a speech system whose event tables and banks are parsed from buffers the rig itself
 * owns, so those buffers must outlive the tables. A test loads events and banks, queues requests
 * and hands the recording player to the code under test. The script search at the end picks a
 * generator state whose next draws are known beforehand.
 */
#include "tests/support/speech_select_rig.h"

namespace {

int submit(void* context, const SpeechPlayRecord* record, int32_t* out) {
  RecordingVoicePlayer* p = static_cast<RecordingVoicePlayer*>(context);
  *out = -1;
  // Refused calls count too but leave no record: with fail_at 2 and fail_once, calls 1 and 3 are
  // recorded and answer 1 and 2 in *out.
  ++p->calls;
  if (p->fail_at != 0 && (p->fail_once ? p->calls == p->fail_at : p->calls >= p->fail_at)) return p->fail_code;
  p->records.push_back(*record);
  *out = (int32_t)p->records.size();
  return 0;
}

// The speech random's unkeyed draw of n below 65,537.
uint32_t draw_of(GameRandom* g, uint32_t n) { return ((random_next(g) >> 16) * n) >> 16; }

}  // namespace

SpeechSelectRig::SpeechSelectRig(uint32_t seed) {
  random_seed(&random, seed);
  ready = speech_bank_table_create(&banks) == 0 && speech_system_create(&system, &context, tables, &random) == 0;
  list.system = &system;
}

SpeechSelectRig::~SpeechSelectRig() {
  // The plan's bank goes back while the bank table still exists; the loop below then removes what
  // the slots hold. The event buffers are members, so they are freed only after this body has
  // cleared the tables.
  if (system.plan.bank) speech_bank_return(system.plan.bank);
  system.plan.bank = nullptr;
  system.play_busy = 0;
  system.queue_busy = 0;
  system.plan.prefetch_busy = 0;
  speech_system_reset(&system);
  for (uint32_t i = 0; banks.slots && i < banks.length; ++i) speech_bank_remove(&banks, (int32_t)i);
  speech_bank_table_destroy(&banks);
  speech_event_tables_clear(tables);
}

int SpeechSelectRig::load_events(const SpeechEventFileSpec& spec, int32_t tag) {
  for (uint32_t i = 0; i < SPEECH_EVENT_TABLES; ++i) {
    // A non-empty buffer marks a used slot. It stays filled when the load fails, so the next call
    // moves on to the next slot.
    if (!event_bytes[i].empty()) continue;
    event_bytes[i] = speech_events_write(spec);
    entries[i] = BigDirectoryEntry{member_name, 0, (uint32_t)event_bytes[i].size()};
    SpeechArchive& a = archives[i];
    a.file.data = event_bytes[i].data();
    a.file.size = event_bytes[i].size();
    a.entries = &entries[i];
    a.entry_count = 1;
    int32_t loaded = 0;
    if (speech_event_table_load(tables, &a, member_name, tag, &loaded) != 0) return 0;
    return loaded;
  }
  return 0;
}

int32_t SpeechSelectRig::add_bank(const SpeechBankSpec& spec, uint32_t key) {
  // The table is given a bare pointer, so the bytes stay in bank_bytes for the rig's life.
  bank_bytes.push_back(std::make_unique<std::vector<uint8_t>>(speech_bank_write(spec)));
  const std::vector<uint8_t>& b = *bank_bytes.back();
  int32_t slot = -1;
  if (speech_bank_add_file(&banks, b.data(), (uint32_t)b.size(), key, &slot) != 0) return -1;
  return slot;
}

int32_t SpeechSelectRig::request(uint32_t code, const std::vector<int32_t>& words) {
  SpeechEventRequest r = {};
  r.code = code;
  for (size_t i = 0; i < words.size() && i < SPEECH_REQUEST_WORDS; ++i) r.words[i] = words[i];
  r.count = words.size();
  // Taken before the request, so that a slot it activates can be told from one already active.
  bool used[SPEECH_REQUEST_SLOTS];
  for (uint32_t i = 0; i < SPEECH_REQUEST_SLOTS; ++i) used[i] = system.slots[i].active;
  int32_t queued = 0;
  if (speech_event_request(&system, &r, &queued) != 0 || !queued) return -1;
  for (uint32_t i = 0; i < SPEECH_REQUEST_SLOTS; ++i) {
    if (system.slots[i].active && (!used[i] || system.slots[i].code == code)) {
      if (!used[i]) return (int32_t)i;
    }
  }
  // No slot became active, so the answer is the first active one with the same code.
  for (uint32_t i = 0; i < SPEECH_REQUEST_SLOTS; ++i)
    if (system.slots[i].active && system.slots[i].code == code) return (int32_t)i;
  return -1;
}

SpeechVoicePlayer RecordingVoicePlayer::player() { return SpeechVoicePlayer{this, submit}; }

bool speech_random_script(SpeechRandom* random, const std::vector<ScriptedDraw>& draws) {
  // Whole states from a second generator: seeds alone start too alike.
  GameRandom states;
  // The fixed seed makes a script find the same state on every run. Two draws of 100 need about
  // 10,000 tries, so the product of the n values must stay well below the limit of ten million.
  random_seed(&states, 0x5EED);
  for (uint32_t tries = 0; tries < 10000000u; ++tries) {
    GameRandom g;
    for (uint32_t& w : g.w) w = random_next(&states);
    GameRandom start = g;
    bool match = true;
    for (const ScriptedDraw& d : draws) {
      // A draw scales the upper 16 bits to 0..n-1: 0x8000 with n = 10 gives 327,680 >> 16 = 5. A
      // value of n or more can never match.
      if (draw_of(&g, d.n) != d.value) {
        match = false;
        break;
      }
    }
    if (match) {
      // The match test has advanced g, so the state from before the draws is stored.
      random->random = start;
      return true;
    }
  }
  return false;
}
