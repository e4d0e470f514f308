// Timeline tracks of script masters: curve tracks (a value following cubic segments over
// time) and event tracks (records active from a start time to an end time, one per slot),
// parsed from their stored blobs, and their players, carved from the host's record arena.
// Engine thread only; arithmetic through the strict float helpers.
//
// Calls answer 1 done, 0 refused with the error in *error (0 for a plain refusal).
#pragma once

#include <stdint.h>

#include "script/host/script_arena.h"

enum : uint32_t {
  SCRIPT_CURVE_RECORD_MIN = 20,
  SCRIPT_EVENT1_FIXED = 24,
  SCRIPT_EVENT2_FIXED = 16,
  SCRIPT_CURVE_PLAYER_BLOCK = 40,
  SCRIPT_EVENT1_PLAYER_BLOCK = 40,
  SCRIPT_EVENT2_PLAYER_BLOCK = 44,
  SCRIPT_EVENT1_NODE_BLOCK = 36,  // per slot
  SCRIPT_EVENT2_NODE_BLOCK = 28,  // per slot
};

// What an event advance saw happen.
enum : uint32_t {
  SCRIPT_EVENT_KIND1_STARTED = 1u << 0,
  SCRIPT_EVENT_KIND1_ENDED = 1u << 1,
  SCRIPT_EVENT_KIND2_STARTED = 1u << 2,
  SCRIPT_EVENT_KIND2_ENDED = 1u << 3,
};

struct ScriptCurveEntry {
  int16_t key_time;
  float a, b, c, d;
  uint8_t* payload;  // copied; null when the record has none
  uint32_t payload_length;
  ScriptCurveEntry* next;  // null for the last
};

struct ScriptCurveTrack {
  ScriptCurveEntry* entries;
  uint32_t count;
  uint32_t users;
};

struct ScriptCurvePlayer {
  ScriptRecordArena* arena;
  ScriptArenaHandle self;
  void* owner;
  ScriptCurveTrack* track;
  ScriptCurveEntry* first;
  ScriptCurveEntry* current;
  ScriptCurveEntry* next;
  const uint8_t* payload;
  uint32_t entry_count;
  uint32_t entries_passed;
  float value;
};

struct ScriptEventEntry {
  uint16_t slot, start, end;
  int32_t value;
  uint32_t duration;
  int32_t start_amount;  // kind 1 only, as stored
  float rate;            // kind 1 only
  uint8_t* payload;      // copied; null when the record has none
  uint32_t payload_length;
};

struct ScriptEventTrack {
  ScriptEventEntry* entries;  // null when count is 0
  uint32_t count;
  uint32_t slot_count;
  uint32_t users;
  uint32_t kind;  // 1 or 2
};

struct ScriptEventNode {
  int32_t value;
  uint16_t start, end, slot;
  uint32_t duration;
  float amount;  // kind 1
  float rate;    // kind 1
  const uint8_t* payload;
  uint32_t payload_length;
  uint32_t active;
  uint32_t claimed;  // taken by the batch being checked
  ScriptEventNode* next_active;
};

struct ScriptEventPlayer {
  ScriptRecordArena* arena;
  ScriptArenaHandle self;
  ScriptArenaHandle node_handle;
  ScriptEventTrack* track;
  ScriptEventNode* nodes;  // one per slot
  uint32_t consumed;
  ScriptEventNode* active;
  uint32_t active_count;
};

int script_curve_track_parse(ScriptCurveTrack* track, const uint8_t* blob, uint64_t length, int* error);
int script_curve_track_free(ScriptCurveTrack* track);
int script_curve_player_create(ScriptRecordArena* arena, ScriptCurveTrack* track, void* owner,
                               ScriptCurvePlayer** out_player, int* more, int* error);
int script_curve_player_rewind(ScriptCurvePlayer* player, int* more, int* error);
int script_curve_player_advance(ScriptCurvePlayer* player, float t);
const float* script_curve_player_value(const ScriptCurvePlayer* player);
const uint8_t* script_curve_player_payload(const ScriptCurvePlayer* player);
int script_curve_player_release(ScriptCurvePlayer** slot);

int script_event_track_parse(ScriptEventTrack* track, const uint8_t* blob, uint64_t length, uint32_t kind,
                             int* error);
int script_event_track_free(ScriptEventTrack* track);
int script_event_player_create(ScriptRecordArena* arena, ScriptEventTrack* track, ScriptEventPlayer** out_player,
                               int* more, uint32_t* flags, int* error);
int script_event_player_rewind(ScriptEventPlayer* player, int* more, uint32_t* flags, int* error);
int script_event_player_advance(ScriptEventPlayer* player, float t, float step, uint32_t* flags, int* more,
                                int* error);
int32_t script_event_player_next_time(const ScriptEventPlayer* player);
uint32_t script_event_player_active_count(const ScriptEventPlayer* player);
ScriptEventNode* script_event_player_active_list(const ScriptEventPlayer* player);
int script_event_player_release(ScriptEventPlayer** slot);
