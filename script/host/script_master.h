// Script master objects: the timelines that script-visible slots play, parsed once from
// the master blobs of the script packages and kept in the master table's slots. Groups of
// elements carry typed tracks (curves, event tracks, timed lists) that are decoded when a
// node first uses them; timed lists are read through event cursors carved from the
// record arena. Engine thread only.
//
// Calls answer 1 done, 0 refused with the error in *status (0 for a plain refusal).
#pragma once

#include <stdint.h>

#include "files/archive_index.h"
#include "script/host/script_arena.h"
#include "script/host/script_master_table.h"
#include "script/host/script_track.h"

enum : uint32_t {
  SCRIPT_MASTER_HEADER_BYTES = 44,
  SCRIPT_MASTER_HEADER_MIN = 13,
  SCRIPT_MASTER_GROUP_HEADER = 12,
  SCRIPT_MASTER_ELEMENT_HEADER = 8,
  SCRIPT_MASTER_KIND5 = 5,
  SCRIPT_MASTER_KIND5_MIN = 40,
  SCRIPT_MASTER_CHANNELS = 10,
  SCRIPT_TRACK_HEADER = 4,
  SCRIPT_TRACK_CURVE = 0,
  SCRIPT_TRACK_EVENT1 = 1,
  SCRIPT_TRACK_EVENT2 = 2,
  SCRIPT_TRACK_TIMED = 3,
  SCRIPT_TIMED_ENTRY_MIN = 8,
  SCRIPT_EVENT_CURSOR_BLOCK = 40,
  SCRIPT_EVENT_CURSOR_ENTRY = 8,  // arena charge per output entry
  SCRIPT_CURSOR_EMITTED = 1u << 4,  // flags byte: an entry was emitted
};

struct ScriptFadeSpec {
  uint8_t kind;     // 1..6
  uint8_t variant;  // colour 0..1
  int16_t in_frames, hold_frames, out_frames;
};

struct ScriptMasterParams {
  uint8_t mask_word;  // 0 = any
  uint8_t byte1;
  uint16_t condition_bits;
  uint32_t word;
  uint32_t words[6];
};

struct ScriptTrack {
  uint16_t type;
  const uint8_t* data;  // in the blob
  uint32_t length;
  uint32_t decoded;
  void* object;  // ScriptCurveTrack, ScriptEventTrack or ScriptTimedList by type
};

struct ScriptMasterElement {
  uint32_t length;  // frames
  uint8_t kind;
  uint8_t track_count;
  const uint8_t* payload;
  uint32_t payload_size;
  ScriptTrack* tracks;
  uint32_t tracks_parsed;
  ScriptMasterParams params;  // kind 5 only
};

struct ScriptMasterGroup {
  ScriptMasterElement* elements;
  uint32_t element_count;  // at least 1
  uint32_t elements_parsed;
  uint32_t raw_element_count;
};

struct ScriptMasterObject {
  ArchiveIndex* archive;  // one reference: the blob lives in its memory
  ScriptMasterGroup* groups;
  uint32_t group_count;
  uint32_t groups_parsed;
  uint64_t use_count;  // nodes playing it; UINT64_MAX is the full mark
  uint32_t word_a, word_b;
  uint32_t master_index;
  uint32_t channel;
  uint8_t transparent;
  ScriptFadeSpec entry_fade, exit_fade;
  const uint8_t* params;  // the parameter block at offset 12
  const uint8_t* extra;
  uint32_t extra_size;
  uint64_t refs;
};

struct ScriptTimedEntry {
  uint16_t frame;
  int32_t value;
  uint8_t* payload;  // own copy; null when empty
  uint32_t payload_size;
};

struct ScriptTimedList {
  ScriptTimedEntry* entries;
  uint32_t count;
  uint32_t capacity;  // the batch capacity of a cursor's output
};

struct ScriptEventCursor {
  ScriptRecordArena* arena;
  ScriptArenaHandle self;
  ScriptArenaHandle output_handle;
  const ScriptTimedList* list;
  const ScriptTimedEntry** output;  // capacity entries
  uint32_t next;
  uint32_t output_count;
  float last_time;
};

int script_master_object_create(ScriptMasterTable* table, ArchiveIndex* archive, const uint8_t* blob, uint64_t size,
                                uint32_t channel, int* status);
// Resumable: 16 while nodes still use the object, which then stays in *object for the next
// call; with *object null the blob names the slot to take it from.
int script_master_object_release(ScriptMasterTable* table, const uint8_t* blob, uint64_t size,
                                 ScriptMasterObject** object, int* status);
int script_master_object_parse(ScriptMasterObject* object, ArchiveIndex* archive, const uint8_t* blob, uint64_t size,
                               uint32_t channel, int* status);
// Only while no node uses it; 0 when a decoded track refuses its free.
int script_master_object_free(ScriptMasterObject* object);
int script_master_object_retain(ScriptMasterObject* object, int* status);
int script_master_object_drop(ScriptMasterObject** object, int* status);
int script_master_object_unref(ScriptMasterObject** object, int* status);

int script_track_decode(ScriptTrack* track, int* status);
int script_timed_list_decode(ScriptTimedList* list, const uint8_t* data, uint64_t length, int* status);
void script_timed_list_free(ScriptTimedList* list);

int script_event_cursor_create(ScriptRecordArena* arena, const ScriptTimedList* list, ScriptEventCursor** cursor,
                               int* more, uint8_t* flags, int* status);
int script_event_cursor_reset(ScriptEventCursor* cursor, int* more, uint8_t* flags, int* status);
int script_event_cursor_advance(ScriptEventCursor* cursor, float time, uint8_t* flags, int* more, int* status);
const ScriptTimedEntry* const* script_event_cursor_output(const ScriptEventCursor* cursor, uint32_t* count);
void script_event_cursor_free(ScriptEventCursor** cursor);
