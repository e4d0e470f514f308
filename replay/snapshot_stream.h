// Snapshot streams: the byte streams that every part of a running race saves itself into
// and reads itself back from. A stream is one flat buffer with a write cursor and a read
// cursor, and two tables of counted references (script functions and world data blocks)
// that saved bytes name by their 1-based id, since pointers cannot be saved. A stream may
// instead be a read-only view of part of another stream's written bytes; streams chain into
// lists and sit in the replay manager's fixed ring of capture slots.
//
// Every read is bounds-checked against the written length, never the capacity, because
// the bytes may come from a replay file. All sizes and positions are computed in 64 bits.
// No operation logs; errors are returned and leave the stream as it was. Engine thread
// only: the counters are plain words.
#pragma once

#include <stdint.h>

struct ScriptFuncRef;
struct WorldDataBlock;

enum : uint32_t {
  SNAPSHOT_FORMAT_NONE = 0,
  SNAPSHOT_FORMAT_LEGACY = 1,  // filled from a legacy replay file
  SNAPSHOT_FORMAT_CURRENT = 2,
  SNAPSHOT_RING_SLOTS = 16,
  SNAPSHOT_RING_IN_USE = 10,
  SNAPSHOT_RING_SLOT_BYTES = 81920,
  SNAPSHOT_STATE_BYTES = 0x40000,  // captures holding a replay state, saved points, undo
  SNAPSHOT_TABLE_FIRST = 8,        // a reference table's first array
  SNAPSHOT_ID_LIMIT = 0xFFFFFFFEu,
};

// What a stream holds (its content word).
enum : int32_t {
  SNAPSHOT_CONTENT_CAPTURE = 0,
  SNAPSHOT_CONTENT_STATE = 1,    // a replay-state snapshot
  SNAPSHOT_CONTENT_REBUILT = 2,  // rebuilt from such a snapshot
  SNAPSHOT_CONTENT_MODULE = 3,   // a full module snapshot taken while a replay plays
};

struct SnapshotScriptTable {
  ScriptFuncRef** refs;
  uint64_t count;
  uint64_t capacity;
};

struct SnapshotWorldTable {
  WorldDataBlock** refs;
  uint64_t count;
  uint64_t capacity;
};

struct SnapshotStream {
  uint8_t* data;       // null without a buffer
  uint8_t* write_pos;  // null in a borrowed view
  uint8_t* read_pos;
  uint64_t capacity;
  uint32_t used;  // the readable length
  uint32_t format;
  uint32_t legacy_mark;  // migrated from a legacy snapshot that carried the mark record
  SnapshotScriptTable scripts;  // id = index + 1
  SnapshotWorldTable worlds;    // id = index + 1
  SnapshotStream* parent;       // the stream this view borrows from
  uint32_t borrows;             // views borrowing from this stream; all ones is full
  uint32_t external;            // the buffer is not this stream's to free
  SnapshotStream* next;
  SnapshotStream* prev;
  void* owner;  // the replay-state rebuild record that owns the stream, or null
  int32_t content;
  uint32_t keyframe;  // bit 0: a keyframe capture; the rest the replay manager's
  uint32_t marks[4];  // all ones after init and clear
  int32_t tick;       // the frame of the capture
  uint32_t aux;       // all ones when unset
};

struct SnapshotList {
  SnapshotStream* head;
  SnapshotStream* tail;
  uint64_t count;
};

struct SnapshotRing {
  SnapshotStream slots[SNAPSHOT_RING_SLOTS];
  SnapshotList captured;  // kept in ascending tick order by its users
  SnapshotList free_list;
  uint32_t slot_count;  // in use: 10 once allocated
  uint32_t slot_size;   // 81920 once allocated
  uint64_t reserved;
};

void snapshot_stream_init(SnapshotStream* stream);
// A fresh owned buffer of size bytes, format 2. 22 null or size 0; 16 when the stream has a
// buffer, a table array, a parent or borrows; 12.
int snapshot_stream_alloc(SnapshotStream* stream, uint32_t size);
// A read-only view of len written bytes of source from start. 22 bad arguments or a source
// that is not a plain format-2 stream with a buffer; 132 wrap; 104 damaged source; 16 a view
// already in use; 34 a range outside the written bytes; 132 borrows full.
int snapshot_stream_borrow(SnapshotStream* view, SnapshotStream* source, const uint8_t* start, uint32_t len);
// Returns the borrow, every reference and the buffer (unless external); list links and
// the capture metadata stay. 22; 16 while borrowed; 104; 22 a parent showing no borrows.
int snapshot_stream_release(SnapshotStream* stream);
// Keeps the buffer; references, cursors and metadata are reset. Restart before writing.
int snapshot_stream_clear(SnapshotStream* stream);
// Writing starts over at the buffer's start; the read cursor stays.
int snapshot_stream_restart(SnapshotStream* stream);
void snapshot_stream_rewind_read(SnapshotStream* stream);
// 22; 16 borrowed or borrowing; 132; 104; 28 a displaced cursor or too little room.
int snapshot_stream_write(SnapshotStream* stream, const void* bytes, uint32_t len);
// 22; 132; 104; 120 a cursor outside the written bytes or too few of them left.
int snapshot_stream_read(SnapshotStream* stream, void* bytes, uint32_t len);
int snapshot_stream_remaining(const SnapshotStream* stream, uint32_t* out);
// The reference's id, retaining it on its first use.
int snapshot_stream_add_script_ref(SnapshotStream* stream, ScriptFuncRef* ref, uint32_t* id);
// A view answers from its parent's table; 120 for an id the table does not hold.
int snapshot_stream_get_script_ref(const SnapshotStream* stream, uint32_t id, ScriptFuncRef** out);
int snapshot_stream_add_world_ref(SnapshotStream* stream, WorldDataBlock* block, uint32_t* id);
int snapshot_stream_get_world_ref(const SnapshotStream* stream, uint32_t id, WorldDataBlock** out);
// 104 when either table is damaged.
int snapshot_stream_check_refs(const SnapshotStream* stream);
void snapshot_stream_drop_refs(SnapshotStream* stream);

void snapshot_list_init(SnapshotList* list);
void snapshot_list_push_back(SnapshotList* list, SnapshotStream* stream);
void snapshot_list_unlink(SnapshotList* list, SnapshotStream* stream);
SnapshotStream* snapshot_list_pop_front(SnapshotList* list);
// The capture at the wanted tick, or the one before it when the next is beyond it; a tick
// at or past the last (or below the first) answers the last, so compare the answer's tick.
SnapshotStream* snapshot_list_find_tick(SnapshotStream* const* head, int32_t tick);

void snapshot_ring_init(SnapshotRing* ring);
int snapshot_ring_alloc(SnapshotRing* ring);
int snapshot_ring_reset(SnapshotRing* ring);
int snapshot_ring_check_idle(const SnapshotRing* ring);
// As the idle check, but the slot the stream borrows from holds exactly that one borrow.
int snapshot_ring_check_idle_except(const SnapshotRing* ring, const SnapshotStream* stream);
int snapshot_ring_release(SnapshotRing* ring);
