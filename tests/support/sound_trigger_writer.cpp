/*
 * Writes trigger records as file bytes: a 12-byte header with the chosen first byte and the record
 * count at offset 8, then four common words per record and a tail that depends on its kind.
 */
#include "tests/support/sound_trigger_writer.h"

#include <string.h>

namespace {

// Lowest byte first whatever the host's order: 0x01020304 becomes 04 03 02 01.
void put(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(v >> (8 * i)));
}

}  // namespace

SoundTriggerRecord sound_trigger_fixed(int32_t bank, int32_t instrument, int32_t member) {
  SoundTriggerRecord r;
  r.kind = 1;
  r.bank = bank;
  r.instruments[0] = instrument;
  r.member = member;
  return r;
}

SoundTriggerRecord sound_trigger_weighted(int32_t bank, const int32_t instruments[4], const int32_t weights[4],
                                          int32_t total) {
  SoundTriggerRecord r;
  r.kind = 2;
  r.bank = bank;
  memcpy(r.instruments, instruments, sizeof r.instruments);
  memcpy(r.weights, weights, sizeof r.weights);
  r.total = total;
  return r;
}

SoundTriggerRecord sound_trigger_named(const std::string& name) {
  SoundTriggerRecord r;
  r.kind = 3;
  r.name = name;
  return r;
}

SoundTriggerRecord sound_trigger_hook() {
  SoundTriggerRecord r;
  r.kind = 4;
  return r;
}

std::vector<uint8_t> sound_trigger_file(const std::vector<SoundTriggerRecord>& records, uint8_t first,
                                        int64_t count, uint32_t cut) {
  std::vector<uint8_t> out(8, 0);
  out[0] = first;
  // The count written may differ from the records that follow, for example 5 over two records, to
  // build a file that promises too much.
  put(out, count < 0 ? (uint32_t)records.size() : (uint32_t)count);
  for (const SoundTriggerRecord& r : records) {
    put(out, r.kind);
    put(out, (uint32_t)r.member);
    put(out, (uint32_t)r.restart);
    put(out, (uint32_t)r.note);
    switch (r.kind) {
      case 1:
        put(out, (uint32_t)r.bank);
        put(out, (uint32_t)r.instruments[0]);
        break;
      case 2:
        put(out, (uint32_t)r.bank);
        for (int32_t v : r.instruments) put(out, (uint32_t)v);
        for (int32_t v : r.weights) put(out, (uint32_t)v);
        put(out, (uint32_t)r.total);
        break;
      case 3: {
        uint8_t name[32];
        // With name_nul false, "ab" becomes ab and thirty x bytes, so no NUL ends it. With it
        // true, a name of 32 bytes or more keeps 31 and a NUL.
        memset(name, r.name_nul ? 0 : 'x', sizeof name);
        memcpy(name, r.name.data(), r.name.size() < 32 ? r.name.size() : 32);
        if (r.name_nul && r.name.size() >= 32) name[31] = 0;
        out.insert(out.end(), name, name + 32);
        break;
      }
      // Other kinds carry just the 16 common bytes.
      default: break;
    }
  }
  // One kind 1 record makes 12 + 24 = 36 bytes; a cut of 4 leaves 32, and a cut of 36 or more
  // leaves an empty file.
  out.resize(out.size() > cut ? out.size() - cut : 0);
  return out;
}
