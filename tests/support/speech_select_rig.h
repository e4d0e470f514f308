// A speech system over event tables and banks written in memory, for the line selection's
// tests, benchmark and fuzz target; a recording voice player; and a scripted speech random
// that makes the next unkeyed draws give chosen values.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "audio/game/speech/speech_select.h"
#include "host/services/host_context.h"
#include "tests/support/speech_writers.h"

struct SpeechSelectRig {
  std::vector<uint8_t> event_bytes[SPEECH_EVENT_TABLES];
  char member_name[24] = "eventdat\\events.evt";
  BigDirectoryEntry entries[SPEECH_EVENT_TABLES] = {};
  SpeechArchive archives[SPEECH_EVENT_TABLES] = {};
  // The tables and banks live in an archive list, as the sound system keeps them.
  SpeechArchiveList list = {};
  SpeechEventTable* tables = list.tables;
  SpeechBankTable& banks = list.banks;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> bank_bytes;
  HostContext context = {};
  GameRandom random = {};
  SpeechSystem system = {};
  bool ready = false;

  explicit SpeechSelectRig(uint32_t seed = 1234);
  ~SpeechSelectRig();
  SpeechSelectRig(const SpeechSelectRig&) = delete;
  SpeechSelectRig& operator=(const SpeechSelectRig&) = delete;

  // Loads an event table into the next free slot (voice tag `tag`); 1 when it loaded.
  int load_events(const SpeechEventFileSpec& spec, int32_t tag = 0);
  // Adds a bank; its slot, or -1.
  int32_t add_bank(const SpeechBankSpec& spec, uint32_t key = 0);
  SpeechBank* bank_in(int32_t slot) const { return slot >= 0 ? banks.slots[slot] : nullptr; }
  // Queues a request; the slot it took, or -1.
  int32_t request(uint32_t code, const std::vector<int32_t>& words = {});
};

// What the voice player was given, and how it answers: the n-th submission (counting from
// 1) answers fail_code; with fail_once only that one, else every one from there on.
struct RecordingVoicePlayer {
  std::vector<SpeechPlayRecord> records;
  uint32_t calls = 0;
  uint32_t fail_at = 0;  // 0: never
  int fail_code = 16;
  bool fail_once = true;
  SpeechVoicePlayer player();
};

// Sets the speech random's generator so that its next unkeyed draws of n give the values
// (found by a search over seeds; small scripts only). False when none was found.
struct ScriptedDraw {
  uint32_t n;
  uint32_t value;
};
bool speech_random_script(SpeechRandom* random, const std::vector<ScriptedDraw>& draws);
