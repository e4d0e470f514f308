// Speech event tables: "eventdat\events.evt" members of a SpeechArchive turn a 32-bit event
// code into an event description (lifetime, priority, chance, repeats; the choices with their
// weights and gates; each choice's parts, drawn from speech banks). Up to eight tables are
// loaded at once, parsed out of the archive's loaded bytes; an event code's bytes 3 and 2 name
// the table (against file bytes 8 and 9), its low 16 bits the event.
//
// The file is little-endian throughout; every offset counts from the start of the member,
// events in 4-byte units from the file, choices in 4-byte units from their event and parts in
// 4-byte units from their choice. Engine thread only.
#pragma once

#include <stdint.h>

#include "audio/game/speech/speech_archive.h"

enum : uint32_t {
  SPEECH_EVENT_TABLES = 8,
  SPEECH_EVENT_MAX_CHOICES = 100,
  SPEECH_PART_MAX_CONDITIONS = 4,
};

struct SpeechPart {
  uint16_t bank_id;
  uint8_t selector_parameter;
  uint8_t selector_kind;       // 0 by id, 1 by id and second id, 2 by id with a variant
  int8_t condition_count;      // at most 4 in use
  uint8_t sources[4];          // what the file does not give stays 0
  uint8_t operands[4];
  uint32_t masks[4];
};

struct SpeechEvent {
  uint16_t id;
  uint16_t lifetime;           // 60 Hz ticks, 0 = no limit
  uint16_t priority;
  int8_t chance;
  int8_t repeat_limit;
  uint8_t flags;               // bit 0 mode-1 rules, 2 not superseded, 3 patterns, 4 follow list, 5 follow-up
  // Per choice, n entries each.
  SpeechPart** choice_parts;
  uint32_t** choice_variables;
  uint8_t* choice_variable_counts;
  int32_t* choice_weights;
  uint8_t* choice_chances;
  uint8_t* choice_mode_gates;
  uint8_t* choice_part_counts;
  uint8_t* choice_gate_masks;
  uint8_t* choice_gate_values;
  uint8_t choice_count;
  uint8_t* value_parameters;   // B
  uint32_t* value_masks;       // n x B, choice-major
  uint8_t value_count;         // B, 0 when the file's signed B is below 1
  uint8_t* flag_parameters;    // A
  uint8_t flag_count;
  uint32_t* pattern_codes;     // one word with flags bit 3: 2 bits per parameter word 0..15
  uint16_t* choice_patterns;   // n with flags bit 3
  uint16_t* follow_ids;
  uint8_t follow_count;
};

struct SpeechEventTable {
  SpeechArchive* archive;
  const uint8_t* data;         // marks the slot as used
  uint32_t size;
  uint8_t* memory;             // run-time memory, M bytes
  uint32_t memory_size;
  SpeechEvent* events;
  uint32_t event_count;
  uint8_t id8;                 // file byte 8, against code byte 3
  uint8_t id9;                 // file byte 9, against code byte 2
  uint16_t floor;
  uint16_t size_limit;
  int32_t voice_tag;
};

// Parses the member into a free slot of the eight tables. A missing member, wrong format
// bytes, a table already loaded and a full set load nothing and answer 0 (loaded stays 0);
// a full set still resets the memories of the tag's tables, as every new table does.
int speech_event_table_load(SpeechEventTable* tables, SpeechArchive* archive, const char* member,
                            int32_t voice_tag, int32_t* loaded);
// Frees every used slot and gives its archive its count back.
void speech_event_tables_clear(SpeechEventTable* tables);
// The event of the first table whose ids match; that table's tag is written even when the id
// is absent, and not written when no table matches.
const SpeechEvent* speech_event_find(const SpeechEventTable* tables, uint8_t code_byte2, uint8_t code_byte3,
                                     uint32_t event_id, int32_t* voice_tag);
// 1 with the matching table's priority floor, 0 when none matches.
int speech_event_table_floor(const SpeechEventTable* tables, uint8_t code_byte2, uint8_t code_byte3,
                             uint16_t* floor);
