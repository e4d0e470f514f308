// Sound sequence banks: the "PFDx" files of the interactive music and their parsed form.
//
// A bank holds segments (pieces of a track with their bar and beat structure and the
// range tables that choose what plays next), event queues of timed commands, remap tables,
// the stream table and the cue table. The file comes from the music archive, so every
// offset is checked before anything is read through it; the parsed bank keeps a copy of
// the bytes, and every parsed array points into that copy or is its own allocation.
//
// All numbers of the file are little-endian; word offsets count 32-bit words from the start
// of the file.
#pragma once

#include <stdint.h>

struct SequenceBank;
struct SequenceTrack;

enum : uint32_t {
  SEQUENCE_BANK_MAGIC = 0x50464478u,  // "PFDx"
  SEQUENCE_BANK_VERSION = 4,
  SEQUENCE_BANK_HEADER_BYTES = 32,
  SEQUENCE_BANK_KINDS = 4,
  SEQUENCE_SEGMENT_BYTES = 16,
  SEQUENCE_RANGE_BYTES = 4,
  SEQUENCE_QUEUE_BYTES = 16,
  SEQUENCE_COMMAND_BYTES = 16,
  SEQUENCE_STREAM_BYTES = 8,
  SEQUENCE_OFFSET_NONE = 0x8000,  // bit 15 of a 16-bit word offset
  SEQUENCE_ACTIVE_MAX = 16,
  SEQUENCE_SLOTS = 24,
  SEQUENCE_REGISTERS = 16,
  SEQUENCE_RAMPS = 3,
  SEQUENCE_LOOKAHEAD_HOST = 50,  // ms, the host-tick refresh
  SEQUENCE_LOOKAHEAD_MIX = 10,   // ms, the mix-tick refresh
};

// The target bits of a bank: one kind bit (24 + kind) and one instance bit (28 + instance).
enum : uint32_t {
  SEQUENCE_TARGET_SLOTS = 0x00FFFFFFu,
  SEQUENCE_TARGET_KINDS = 0x0F000000u,
  SEQUENCE_TARGET_INSTANCES = 0xF0000000u,
  SEQUENCE_TARGET_BANK = 0xFF000000u,
};

struct SequenceRange {
  int8_t low;
  int8_t high;
  int16_t target;  // -1 the entry segment
};

struct SequenceCommand {
  uint32_t targets;
  uint32_t time;
  uint32_t operation;
  uint32_t argument;
};

struct SequenceRemapEntry {
  uint16_t from;
  uint16_t to;
};

struct SequenceRemap {
  const SequenceRemapEntry* entries;  // its own array
  uint64_t count;
};

struct SequenceStream {
  uint32_t start;   // streamed: 128-byte units; instrument tracks: group << 16 | instrument
  uint32_t length;  // ms
};

struct SegmentInfo {
  int16_t kind;         // > 0 stream number; 0 notify, -1 loop counter, -2 random, -3 queue start
  uint8_t stream_slot;
  uint8_t group;
  uint8_t remap;        // 1-based, 0 none
  uint16_t link;        // word 2 >> 20
  uint32_t words[4];
  const SequenceRange* ranges;  // inside the bank's copy
  uint64_t range_count;
};

struct QueueTemplate {
  uint32_t lifetime;  // ms, 0 unlimited
  uint32_t word3;     // linked queue, command count, cursor, disabled bit
  uint64_t command_count;
  SequenceCommand* commands;  // inside the bank's copy
};

// One running event. The bank's own runtimes (one per queue) point at its templates and
// into its copy and are never freed; a started event owns a copy of its commands.
struct QueueInstance {
  QueueTemplate* template_;
  SequenceCommand* commands;
  uint32_t start_time;
  uint32_t lifetime;
  uint32_t last_step;
  uint32_t word3;
  uint32_t budget_start;
  uint32_t budget_size;
  uint32_t* lifetime_ref;  // the template's lifetime
  uint32_t* word3_ref;     // the template's word 3
  SequenceBank* bank;
  uint32_t refcount;
  int32_t active;
  int32_t is_static;
};

struct SequenceBank {
  uint8_t kind;
  uint32_t targets;
  uint8_t* data;  // the copy; the bank is loaded while this is set
  uint64_t size;
  QueueTemplate* queues;
  uint64_t queue_count;
  QueueInstance* queue_runtimes;
  SegmentInfo* segments;
  uint64_t segment_count;
  SequenceRemap* remaps;
  uint64_t remap_count;
  SequenceStream* streams;
  uint64_t stream_count;
  SegmentInfo entry;
  uint8_t entry_present;
  uint32_t* cues;
  uint64_t cue_count;
  QueueInstance* active[SEQUENCE_ACTIVE_MAX];
  uint32_t active_count;
  SequenceTrack* slots[SEQUENCE_SLOTS];
  uint32_t ramp_duration[SEQUENCE_RAMPS];
  int32_t ramp_curve[SEQUENCE_RAMPS];
  uint32_t lookahead[2];  // host tick, mix tick
  uint32_t lead_group;
  int32_t lead_slot;
  uint32_t lead_time;
  int16_t registers[SEQUENCE_REGISTERS];
  int32_t error;  // the first failure of its refresh: the bank is no longer updated
};

// The byte offset of queue `queue` from the queue offset table at byte `table`: 1 when the
// table entry is inside the bytes, bit 15 is clear and a whole queue record follows it.
int sound_sequence_queue_offset(const uint8_t* bytes, uint64_t size, uint64_t table, uint32_t queue,
                                uint64_t* out_offset);

// Frees every array of a parsed bank and clears it (the slot is free again).
void sound_sequence_bank_free(SequenceBank* bank);

// Frees a started instance (one allocation for the instance, one for its commands) once
// nothing refers to it; the bank's own runtimes are never freed.
void sound_sequence_queue_free(QueueInstance* instance);

// Test hook: the countdown-th allocation of a bank load from now fails (0: none).
void sound_sequence_alloc_fault_install(uint32_t countdown);
