// Writers of the speech data files for tests, benchmarks and the fuzz corpus: header
// archives (over big_build, with the magic, the entry count and the header length chosen
// freely), bank headers (layers, aliases, partition, history and variant blocks, unit code)
// and event tables (events, choices, parts, pattern block, follow list, a signed value count).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/big_builder.h"
#include "tests/support/xiso_builder.h"

struct SpeechArchiveSpec {
  std::vector<BigMember> members;
  char magic = 'F';             // "BIGF"; '4' gives "BIG4", anything else a damaged magic
  int64_t count = -1;           // >= 0: written in place of the member count
  int64_t header_length = -1;   // >= 0: the directory is padded with zeros to this length
  int64_t header_field = -1;    // >= 0: written as the header length without any padding
};

std::vector<uint8_t> speech_archive_write(const SpeechArchiveSpec& spec);

struct SpeechBankRecordSpec {
  uint16_t start = 0;           // in units, stored high byte first (bit 15 must stay clear)
  bool alias = false;           // byte 0 bit 7; byte 1 names the target record
  uint8_t target = 0;
  std::vector<uint8_t> layers;  // the record's L layer bytes (missing ones are 0)
};

struct SpeechBankSpec {
  uint16_t bank_id = 1;
  uint16_t second_id = 0;
  uint8_t layer_count = 0;
  std::vector<uint32_t> layer_masks;
  std::vector<SpeechBankRecordSpec> records;
  int64_t record_count = -1;    // >= 0: written in place of the number of records
  uint8_t unit_code = 0;
  uint16_t bank_length = 0;
  bool partition = false;
  uint8_t partition_count = 0;
  std::vector<uint8_t> partition_bitmap;  // ceil(N/8) bytes (missing ones are 0)
  uint8_t history_length = 0;
  uint8_t history_cursor = 0;
  uint8_t history_fill = 0xFF;
  uint16_t variant_count = 0xFFFF;
  std::vector<uint8_t> variant_bitmap;    // ceil(N x V / 8) bytes (missing ones are 0)
  int64_t cut = -1;             // >= 0: the header is cut to this many bytes
};

std::vector<uint8_t> speech_bank_write(const SpeechBankSpec& spec);

struct SpeechPartSpec {
  uint16_t bank_id = 0;
  uint8_t selector_parameter = 0;
  uint8_t selector_kind = 0;
  int8_t condition_count = 0;
  uint8_t sources[4] = {};
  uint8_t operands[4] = {};
  uint32_t masks[4] = {};
};

struct SpeechChoiceSpec {
  uint8_t weight_code = 1;
  uint8_t chance = 100;
  uint8_t gate_mask = 0;
  uint8_t gate_value = 0;
  uint8_t mode_gate = 0;
  std::vector<SpeechPartSpec> parts;
  std::vector<uint32_t> value_masks;   // one per value item of the event
  int32_t slot_count = -1;             // >= 0: written as S (else the event's B)
  std::vector<uint32_t> variables;
};

struct SpeechEventSpec {
  uint16_t id = 0;
  uint16_t lifetime = 0;
  uint16_t priority = 0;
  uint8_t repeat_limit = 0;
  int8_t chance = 100;
  uint8_t flags = 0;
  std::vector<uint8_t> flag_parameters;   // A items
  std::vector<uint8_t> value_parameters;  // B items
  int32_t value_nibble = -1;              // >= 0: written as the high nibble of byte 7
  std::vector<SpeechChoiceSpec> choices;
  int32_t choice_count = -1;              // >= 0: written as n (with that many offsets)
  uint32_t pattern_code = 0;              // with flags bit 3
  std::vector<uint16_t> choice_patterns;  // with flags bit 3, one per choice
  std::vector<uint16_t> follow_ids;       // with flags bit 4
};

struct SpeechEventFileSpec {
  uint8_t format0 = 3;
  uint8_t format1 = 12;
  uint8_t id8 = 0;
  uint8_t id9 = 0;
  uint8_t memory_size = 0;
  uint16_t size_limit = 0;
  uint16_t floor = 0;
  std::vector<SpeechEventSpec> events;
  int64_t event_count = -1;               // >= 0: written as E (offsets past the events are 0)
};

// Where the writer put things, for tests that damage them.
struct SpeechEventLayout {
  std::vector<uint32_t> event_offset;     // bytes from the file's start
  std::vector<uint32_t> x2;               // each event's value items, from the event
};

std::vector<uint8_t> speech_events_write(const SpeechEventFileSpec& spec, SpeechEventLayout* layout = nullptr);

