// The replay records of the actor classes: the common 16-byte header every record of an
// actor bound to a world object starts with, the record sizes by class, the fixed-size
// records written through a 520-byte buffer (sequence counters, push zones, sway strips,
// waving mesh members, break-apart and the markers), the fade record written to the
// stream, and the class table the replay inventory writes and reads through. Every value
// is little-endian; records follow one another with no padding. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/actor.h"
#include "game/actors/attachment_records.h"

struct ActorScriptContext;

enum : uint32_t {
  ACTOR_RECORD_HEADER_SIZE = 16,
  ACTOR_RECORD_BUFFER_SIZE = 520,
  ACTOR_RECORD_STATE_MASK = 0xFCFFu,  // the state bits a record restores
  ACTOR_RECORD_MEMORY_MODE = 2,       // the stream mode actor records need
  COUNTER_RECORD_SIZE = 24,
  PUSH_RECORD_SIZE = 64,
  SWAY_RECORD_SIZE = 52,
  MARKER_RECORD_SIZE = 16,
  BREAK_RECORD_SIZE = 28,
  HIDDEN_SPLINE_RECORD_SIZE = 520,
  FADE_RECORD_HEAD_SIZE = 44,
  FADE_PARTS_MAX = 0x3FFFFFF,
  KIND5_RECORD_HEAD_SIZE = 26,
  KIND5_RECORD_STATE_SIZE = 72,
};

// A two-stage restore's progress, owned by the caller: fresh is all zero.
enum : uint8_t {
  RESTORE_STAGE_NONE = 0,
  RESTORE_STAGE_READING = 1,
  RESTORE_STAGE_FIRST_DONE = 2,
  RESTORE_STAGE_FINISHING = 3,
  RESTORE_STAGE_DONE = 4,
};
struct ActorRestoreProgress {
  uint8_t attached;  // the record carries an attachments set
  uint8_t stage;
  int32_t error;  // the first error, latched
  AttachmentReadProgress attachments;  // the block's header, from stage one to stage two
};

struct ActorRecordHeader {
  uint16_t klass;
  uint16_t flags;  // the actor's flag word
  uint32_t id;
  uint32_t handle;  // table tag in the low byte, slot above
  uint32_t state;   // the bound object's state word
};

void actor_record_header_encode(const ActorRecordHeader* header, uint8_t out[ACTOR_RECORD_HEADER_SIZE]);
void actor_record_header_decode(const uint8_t in[ACTOR_RECORD_HEADER_SIZE], ActorRecordHeader* out);
// The state word a restore gives the object: the record's bits but 8 and 9 and the upper
// half, which stay the live object's.
uint32_t actor_record_state_merge(uint32_t record, uint32_t live);

// The record size of an actor by its class: 0 for a record written to the stream
// directly, the fixed size otherwise; 129 for a class without a record or a kind that
// does not match it.
int actor_record_size(const Actor* actor, uint32_t* out);
// The same for the inventory: bucket 1 by class, bucket 8 only a bound class-6 kind-7
// actor (size 0; it is listed, not written); 129 otherwise.
int actor_record_size_check(const Actor* actor, uint32_t* out);

// Fixed-record writers: (actor, buffer, buffer size, out size). 22 for a short buffer, an
// unbound actor, another class or kind; the actor's latched error; 120 for an object that
// is not bound to it, is retired or (classes 8, 10, 11) is not what its handle resolves
// to in the course's tables, which must not be busy.
int generic_record_write(Actor* actor, uint8_t* buffer, uint32_t size, uint32_t* out);
int push_zone_record_write(Actor* actor, uint8_t* buffer, uint32_t size, uint32_t* out);
int sway_record_write(Actor* actor, uint8_t* buffer, uint32_t size, uint32_t* out);
int wave_member_record_write(Actor* actor, uint8_t* buffer, uint32_t size, uint32_t* out);
int break_apart_record_write(Actor* actor, uint8_t* buffer, uint32_t size, uint32_t* out);

// Fixed-record readers: (out slot, context, bucket, record, record size, out consumed).
// 120 for a short record; 22 for another class; 19 for a handle that resolves to
// nothing; 16 for a retired object or one that has an actor, and for classes 7, 16 and
// 19 a bucket other than 1 or a busy table (120 for classes 8, 10 and 11, which also answer
// 120 when the context's tables are not the course's). An actor that fails after it was
// registered stays registered with its first error for the cleanup.
int generic_record_read(Actor** slot, const ActorScriptContext* context, uint32_t bucket, const uint8_t* record,
                        uint32_t size, uint32_t* consumed);
int push_zone_record_read(Actor** slot, const ActorScriptContext* context, uint32_t bucket, const uint8_t* record,
                          uint32_t size, uint32_t* consumed);
int sway_record_read(Actor** slot, const ActorScriptContext* context, uint32_t bucket, const uint8_t* record,
                     uint32_t size, uint32_t* consumed);
int wave_member_record_read(Actor** slot, const ActorScriptContext* context, uint32_t bucket, const uint8_t* record,
                            uint32_t size, uint32_t* consumed);
int break_apart_record_read(Actor** slot, const ActorScriptContext* context, uint32_t bucket, const uint8_t* record,
                            uint32_t size, uint32_t* consumed);

// The fade record, on a memory stream (22 for another mode). With the stream's
// state-only switch the reader restores only the object's state word and makes no actor.
int fade_record_write(Actor* actor, void* stream);
int fade_record_read(Actor** slot, const ActorScriptContext* context, uint32_t bucket, void* stream);

// The basic actors' record, on a memory stream: the 26-byte head (contact cooldown,
// opacity, pose flag, attachments flag), the attachment block when the actor has a set,
// and for class 0 its lifetime and end mode. 22 for another kind or class; the latched
// errors; 16 while retiring or holding a transient controller or a source; 120 for an
// object not bound to it or an actor whose tables are not the course's (its handle would
// name another world's object). A failed write (the block's included) prints
// REPLAY_CLASS0_FAILURE.
int basic_actor_record_write(Actor* actor, void* stream);
int basic_actor_record_write_class0(Actor* actor, void* stream);
// Stage one (16 while the context's tables are busy or not the course's) reads the head of
// the class asked for, registers the actor under its id and, for an attached record,
// reads the block's header and controller (the controller held as the actor's transient
// one); stage two hands the controller to the set, reads the rest of the block, sets flag
// bit 0 and (class 0) reads the two words. Errors are latched as for the impulse prop's
// stages.
int basic_actor_restore_begin(Actor** slot, const ActorScriptContext* context, uint32_t bucket, uint32_t klass,
                              void* stream, ActorRestoreProgress* progress);
int basic_actor_restore_finish(Actor* actor, void* stream, ActorRestoreProgress* progress);
int basic_actor_restore(uint32_t klass, Actor** slot, const ActorScriptContext* context, uint32_t bucket,
                        void* stream);

// The impulse prop's record, on a memory stream: the 26-byte head, the attachment block
// when the prop has a set, the box flag and the 72-byte state. The writer answers 16 while
// the prop retires, has lost its box, holds a transient controller or the replay grid is
// bound to another stream; 120 for an object that is not bound to it or tables that are
// not the course's.
int kind5_record_write(Actor* actor, void* stream);
// Stage one (16 as for the basic actors) reads the head, registers the prop under its id
// and reads the block's first part as the basic actors do; stage two reads the rest of
// the block, the box flag and the state. Errors are latched in the progress record; a
// prop that fails after it was registered stays in *slot, registered, with its first
// error for the cleanup.
int kind5_restore_begin(Actor** slot, const ActorScriptContext* context, uint32_t bucket, void* stream,
                        ActorRestoreProgress* progress);
int kind5_restore_finish(Actor* actor, void* stream, ActorRestoreProgress* progress);
int kind5_restore(Actor** slot, const ActorScriptContext* context, uint32_t bucket, void* stream);

// What the records ask of a snapshot stream beyond its bytes: its mode word and the
// state-only switch. Until the replays exist the table answers 129; tests install one.
struct ActorRecordStreamOps {
  void* context;
  int (*mode)(void* context, void* stream, uint32_t* mode, uint32_t* state_only);
};
const ActorRecordStreamOps* actor_record_stream_ops_unbuilt(void);
const ActorRecordStreamOps* actor_record_stream_ops_install(const ActorRecordStreamOps* ops);
const ActorRecordStreamOps* actor_record_stream_ops(void);
// 0 for a memory stream (*state_only its switch), 22 for another mode, the table's error.
int actor_record_stream_check(void* stream, uint32_t* state_only);

// A class's writer and reader: fixed records (size > 0) go through a buffer, the others
// take the stream. A class the table does not fill falls to the generic writer.
struct ActorRecordClassOps {
  uint32_t size;
  int (*write_fixed)(Actor* actor, uint8_t* buffer, uint32_t size, uint32_t* out);
  int (*read_fixed)(Actor** slot, const ActorScriptContext* context, uint32_t bucket, const uint8_t* record,
                    uint32_t size, uint32_t* consumed);
  int (*write_stream)(Actor* actor, void* stream);
  int (*read_stream)(Actor** slot, const ActorScriptContext* context, uint32_t bucket, void* stream);
};
// Installs the entry of a class (null restores the built-in one); returns the one before.
const ActorRecordClassOps* actor_record_class_install(uint32_t klass, const ActorRecordClassOps* ops);
const ActorRecordClassOps* actor_record_class(uint32_t klass);
// Writes the actor's record to the stream by its class.
int actor_record_write(Actor* actor, void* stream);
// Reads one record of the class from the stream; 5 when a fixed reader leaves part of
// its record unread, 129 for a class without a reader.
int actor_record_read(uint32_t klass, Actor** slot, const ActorScriptContext* context, uint32_t bucket, void* stream);
