// Reads arbitrary bytes as a speech bank header (the first four bytes are the partition
// key), once without an owner and once as a member of an archive holding the bytes; then
// every record, a borrow and return, and the removal, which must give the archive its
// count back. Every record must name a range with a size of 0 or more.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/game/speech/speech_bank.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t key = 0;
  memcpy(&key, data, 4);
  std::vector<uint8_t> header(data + 4, data + size);
  SpeechBankTable table = {};
  if (speech_bank_table_create(&table) != 0) abort();
  SpeechArchive archive = {};
  archive.file.data = header.data();
  archive.file.size = header.size();
  BigDirectoryEntry entry = {nullptr, 0, (uint32_t)header.size()};
  int32_t slots[2] = {-1, -1};
  int rc0 = speech_bank_add_file(&table, header.data(), (uint32_t)header.size(), key, &slots[0]);
  int rc1 = speech_bank_add_member(&table, &archive, &entry, key, &slots[1]);
  if (rc0 != rc1) abort();
  if (archive.banks != (slots[1] >= 0 ? 1u : 0u)) abort();
  for (int32_t slot : slots) {
    if (slot < 0) continue;
    SpeechBank* bank = nullptr;
    if (speech_bank_borrow(&table, slot, &bank) != 0 || !bank) abort();
    for (uint32_t r = 0; r <= bank->record_count; ++r) {
      const SpeechBankRecord* record = speech_bank_record(bank, r);
      if ((record == nullptr) != (r == bank->record_count)) abort();
      if (record && (record->offset < 0 || record->size < 0)) abort();
    }
    int32_t found = speech_bank_find(&table, (uint16_t)bank->identity, bank->identity >> 16, 1);
    if (found < 0 || found > slot) abort();
    if (speech_bank_remove(&table, slot) != 16) abort();
    speech_bank_return(bank);
    if (speech_bank_remove(&table, slot) != 0) abort();
  }
  if (archive.banks != 0) abort();
  if (speech_bank_table_destroy(&table) != 0) abort();
  return 0;
}
