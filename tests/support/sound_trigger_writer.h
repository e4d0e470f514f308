// Builds "watrig.adl" trigger files for tests, fuzz seeds and benchmarks: records of the
// four kinds (and others), a chosen first byte and record count, and cut-short tails.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct SoundTriggerRecord {
  uint32_t kind = 1;
  int32_t member = 0;
  int32_t restart = 0;
  int32_t note = 0;
  int32_t bank = 0;
  int32_t instruments[4] = {};  // kind 1: the first is the instrument
  int32_t weights[4] = {};
  int32_t total = 0;
  std::string name;      // kind 3
  bool name_nul = true;  // false: 32 name bytes without a NUL
};

SoundTriggerRecord sound_trigger_fixed(int32_t bank, int32_t instrument, int32_t member = 0);
SoundTriggerRecord sound_trigger_weighted(int32_t bank, const int32_t instruments[4], const int32_t weights[4],
                                          int32_t total);
SoundTriggerRecord sound_trigger_named(const std::string& name);
SoundTriggerRecord sound_trigger_hook();

// count < 0: the number of records; cut > 0: that many bytes dropped from the end.
std::vector<uint8_t> sound_trigger_file(const std::vector<SoundTriggerRecord>& records, uint8_t first = 0,
                                        int64_t count = -1, uint32_t cut = 0);
