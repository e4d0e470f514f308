// Speech banks: a bank header cuts one recorded stream into spoken fragments (records),
// each a byte range tagged with a few layer values. All banks live in one table of 500
// slots, and the slot index is a bank's handle everywhere else.
//
// Header, little-endian except the record starts (high byte first):
//   0 u16 bank id, 2 u16 second id, 4 flags (bits 0-3 layer count L, bit 7 partition
//   block), 5 record count N, 6 history length H, 7 unit code u (a unit is (u + 1) x 256
//   bytes), 8 u16 bank length in units, 10 u16 variant count V (0xFFFF: no variant table),
//   12 the N records of 2 + L bytes, then at A = 12 + N(L + 2) rounded up to 4 the L u32
//   layer masks, the partition block (count P, ceil(N/8) bitmap bytes; with flags bit 7),
//   the history block (a cursor byte 0 and H bytes 0xFF; when H != 0) and the variant
//   bitmap (ceil(N x V / 8) bytes; when V != 0xFFFF).
//
// A record whose byte 0 has bit 7 set is an alias of record (byte 1): it takes that record's
// range and keeps its own layer bytes. Engine thread only.
#pragma once

#include <stdint.h>

#include "audio/game/speech/speech_archive.h"

enum : uint32_t {
  SPEECH_BANK_SLOTS = 500,
  SPEECH_BANK_MAX_LAYERS = 15,
};

struct SpeechBankRecord {
  int32_t offset;      // bytes into the stream
  int32_t size;
  uint8_t layers[16];
};

struct SpeechBank {
  SpeechArchive* owner;        // null for a ".hdr" file
  const uint8_t* header;       // owned by the archive or the file's record; outlives the bank
  uint32_t header_length;
  uint8_t* history;            // H bytes
  uint8_t* partition;          // only with flags bit 7 (and N != 0)
  uint8_t* variants;           // only with a variant table (and N x V != 0)
  uint32_t history_length;
  uint32_t partition_size;
  uint32_t variant_size;
  uint8_t history_cursor;
  uint8_t flags;
  uint8_t record_count;
  uint8_t partition_count;
  uint32_t slot;
  uint32_t identity;           // bank id in the low half, second id in the high half
  uint16_t variant_count;
  uint32_t variant_block;      // unit x bank length: how far variant v + 1 lies past v
  SpeechBankRecord* records;
  uint8_t layer_count;
  uint32_t layer_masks[SPEECH_BANK_MAX_LAYERS];
  uint64_t borrows;
};

struct SpeechBankTable {
  SpeechBank** slots;
  uint32_t length;
};

int speech_bank_table_create(SpeechBankTable* table);
// 16 while any slot holds a bank.
int speech_bank_table_destroy(SpeechBankTable* table);

// Parses a bank header into the first free slot. A history block not in its empty form, or a
// full table, leaves the bank out: 0 with slot -1. key picks the slice of a partitioned bank.
int speech_bank_add(SpeechBankTable* table, SpeechArchive* owner, const uint8_t* header, uint32_t length,
                    uint32_t key, int32_t* slot);
// A member of the archive's loaded data; 22 unless it lies inside that data.
int speech_bank_add_member(SpeechBankTable* table, SpeechArchive* archive, const BigDirectoryEntry* entry,
                           uint32_t key, int32_t* slot);
// A stand-alone header without an owner.
int speech_bank_add_file(SpeechBankTable* table, const uint8_t* header, uint32_t length, uint32_t key,
                         int32_t* slot);
// 22 for a bad slot, 0 for an empty one, 16 while borrowed.
int speech_bank_remove(SpeechBankTable* table, int32_t slot);

const SpeechBankRecord* speech_bank_record(const SpeechBank* bank, uint32_t index);
// The lowest slot with the bank id (and, with match_second, the second id's low 16 bits); -1.
int32_t speech_bank_find(const SpeechBankTable* table, uint16_t bank_id, uint32_t second_id, int match_second);
// 22, 2 for an empty slot, 132 at the count's maximum.
int speech_bank_borrow(SpeechBankTable* table, int32_t slot, SpeechBank** bank);
void speech_bank_return(SpeechBank* bank);
