// The computer riders' record of a replay-state snapshot: what every computer rider was
// doing, the session's rider grouping and the game's random words, as a fixed in-memory
// record and as the packed little-endian "PAI1" bytes kept inside replay files. One cursor
// walks the fields for both directions, so the reader and the writer cannot disagree on a
// field; every width is checked against the bytes left before it is moved, since the
// bytes come from other players' files. Engine thread only; nothing here logs.
#pragma once

#include <stdint.h>

#include "replay/actor_grid.h"

enum : uint32_t {
  AI_RECORD_MAGIC = 0x31494150u,  // "PAI1"
  AI_RECORD_VERSION = 1,
  AI_RECORD_RIDERS_MAX = 6,
  AI_RECORD_HEADER_SIZE = 96,
  AI_RECORD_PAIR_SIZE = 8,
  AI_RECORD_ENTRY_SIZE = 302,
  AI_RECORD_RUN_WORDS = 45,
  AI_RECORD_LAYOUT_MAX = 0x3FFFF,
};

// A computer rider's controller state in the record's field order and widths.
struct AiRecordBlock {
  float unit;  // 1.0 after set-up
  float speed[2];
  uint16_t behaviour;  // 0..2
  uint8_t flag1, flag2;  // 0 or 1
  int32_t path_node;     // -1 after set-up
  uint8_t opaque[7];
  uint32_t words[5];
  float vector1[4];
  float vector2[4];
  int32_t ints[5];  // the last is the rival's selection, -1 for none
  uint32_t run[AI_RECORD_RUN_WORDS];
  uint16_t slot_copy;  // the profile slot again
  uint32_t word;
  uint8_t flag3;  // 0 or 1
};

struct AiRecordEntry {
  uint32_t group;      // 0 computer group 1, 1 computer group 2
  uint32_t index;      // position in that group's list
  uint32_t selection;  // 0..5
  uint32_t profile_slot;  // 0..3
  AiRecordBlock block;
};

struct AiRecord {
  uint32_t magic, version, length, count;
  CaptureIdentity identity;
  uint32_t random[6];  // the five state words and the step counter
  uint32_t rider_count;
  uint32_t replay_count;
  uint32_t group2_flag;
  uint32_t replay_flag;
  uint32_t path_id[AI_RECORD_RIDERS_MAX];
  uint32_t path_flags[AI_RECORD_RIDERS_MAX];
  AiRecordEntry entries[AI_RECORD_RIDERS_MAX];
};

enum : uint32_t { AI_CURSOR_READ = 0, AI_CURSOR_WRITE = 1 };

struct AiRecordCursor {
  uint8_t* bytes;  // may be null in write mode: the walk then only measures
  uint64_t capacity;
  uint64_t position;
  uint32_t mode;
  uint32_t error;  // latched: 104 once a field would pass the capacity or a count is bad
};

// Walks the record's fields in order, reading into or writing from the record.
void ai_record_transfer(AiRecordCursor* cursor, AiRecord* record);
// 22 for null bytes or identity; else 0 or 104 for bytes that are not a valid record of
// that capture.
int ai_record_validate(const uint8_t* bytes, uint64_t length, const CaptureIdentity* identity);
// The record's bytes in a new buffer (the caller frees it): 22 for a missing argument or
// a non-null *out; 132 over 2^32 - 1 bytes; 12; the validation's 104. Stamps the magic,
// the version, the identity and the length into the record.
int ai_record_encode(AiRecord* record, const CaptureIdentity* identity, uint8_t** out, uint32_t* length);
// Decodes validated bytes: 104 for an error or a length that does not match.
int ai_record_decode(const uint8_t* bytes, uint64_t length, const CaptureIdentity* identity, AiRecord* record);

struct GameplayContext;
struct RaceSession;
struct Rider;

// What the landed rider and game module keep of each record field. A computer rider's
// controller state is its AiRiderState; a field the landed game has no place for travels
// as its set-up value (the path words 0, the profile slot 1, the path node -1, the second
// vector, the spare words and the 45-word run 0), and a record that brings another value
// there is refused with 104 before anything is written.
enum : uint32_t {
  AI_RECORD_PROFILE_SLOT = 1,
  AI_RECORD_BEHAVIOUR_MAX = 4,  // the landed behaviour slot + 1, 0 the start behaviour
};

// 120 without a session, its gameplay or game module; 16 while the session is busy; 34
// group counts out of bounds or not adding up; 16385 a rider slot below the total that is
// empty, of another session or at another selection; 129 a rider stage with a state or
// error.
int ai_record_session_check(RaceSession* session);
// The session's computer riders, group 1 then group 2 in list order; magic, version and
// length stay 0. 22 for a null record; the session check; 16385 a rider out of place or a
// rival naming an empty slot or one past the riders.
int ai_record_collect(RaceSession* session, AiRecord* record);
// The rider at index of group 0 (the opponents) or 1 (the event riders): 22 for a null out
// or a group above 1; 16385 an empty entry, lists that disagree or a rider out of place.
int ai_record_rider_find(RaceSession* session, uint32_t group, uint32_t index, Rider** out);
// 22 for null arguments or a flag above 1; the session check; 16385 a record that does not
// fit the session (apply 1 also compares the group-2 and replay-rider flags); 104 a field
// without a landed place that holds another value than its set-up one. Flag 0 only checks;
// flag 1 writes the controller states and the game's random words. A refusal writes
// nothing.
int ai_record_apply(RaceSession* session, const AiRecord* record, uint32_t apply);
// 22 for a flag above 1 or null bytes or identity; the validation's 104; the apply's codes.
int ai_record_decode_apply(RaceSession* session, const CaptureIdentity* identity, const uint8_t* bytes,
                           uint64_t length, uint32_t apply);
// The record of the capture identity's moment, encoded: 22 for null outs (both cleared
// first); the session check; 16385 unless the session stands at the identity (its tick one
// past the identity's, its epoch and step index, a started clock with no cancelled ticks
// whose start lies epoch_start_ns past its base time, the staging bound to this session,
// and every layout code naming its rider); then collect and encode.
int ai_record_capture(RaceSession* session, const CaptureIdentity* identity, uint8_t** bytes, uint32_t* length);

// The product's entries over a gameplay's session.
int ai_record_gameplay_capture(void* context, GameplayContext* gameplay, const CaptureIdentity* identity,
                               uint8_t** bytes, uint32_t* length);
int ai_record_gameplay_collect(void* context, GameplayContext* gameplay, AiRecord* out);
int ai_record_gameplay_apply(void* context, GameplayContext* gameplay, const AiRecord* record, uint32_t apply);

struct SimStepCapture;

// What the replay loader keeps of one replay's riders, checked against every snapshot.
struct ReplayRiderPlan {
  uint32_t human_count;  // 1 or 2
  uint32_t pad_ports[2];
  uint32_t total;  // 0 until the first snapshot was checked
  uint32_t replay_count;
  uint32_t selections[2][5];  // by group and index: selection + 1, 0 empty
};

// A replay's snapshot record against its segment's staging and the replay's plan: 22 for
// null staging or plan; 104 an invalid record; 42 riders or layout codes that do not fit;
// 129 a group-2 entry past index 1 or a second snapshot that disagrees with the first.
// On success the plan holds the record's riders.
int ai_record_plan_check(const uint8_t* bytes, uint64_t length, const CaptureIdentity* identity,
                         const SimStepCapture* staging, ReplayRiderPlan* plan);
