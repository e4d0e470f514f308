/*
 * Writes actors to a replay stream and rebuilds them from it, with a table indexed by class
 * choosing the codec. actor_record_write and actor_record_read look the class up in g_classes: an
 * entry with a size goes through a stack buffer and a fixed codec, while one of size 0 works on
 * the stream itself. The fixed readers defined here pass read_begin before they create an actor,
 * so a record refused there leaves its object unbound. Basic actors and impulse props are restored
 * in two stages that must run in order, with ActorRestoreProgress carrying the stage and the first
 * error between them. The shared state is g_stream and g_classes, which the install functions
 * replace without taking a lock.
 */
#include "game/actors/class_records.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/basic_actor.h"
#include "game/actors/chain_actor.h"
#include "game/actors/controller_internal.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/generic_actor.h"
#include "game/actors/generic_actor_internal.h"
#include "game/actors/hidden_splines.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/slot_job.h"
#include "game/actors/spawn_target.h"
#include "game/actors/sway_strip.h"
#include "game/actors/world_object.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// ---- small codecs ----------------------------------------------------------------------------------

void put_f32(uint8_t* p, float v) { store_le32(p, x87_bits32(v)); }
float get_f32(const uint8_t* p) { return x87_from_bits32(load_le32(p)); }
void put_i32(uint8_t* p, int32_t v) { store_le32(p, (uint32_t)v); }
int32_t get_i32(const uint8_t* p) { return (int32_t)load_le32(p); }
// Runs of floats (the fade's matrices).
void put_f32s(uint8_t* p, const float* v, uint32_t count) {
  // The count is in floats, not bytes; one matrix is 16 floats and takes 64 bytes.
  for (uint32_t i = 0; i < count; ++i) put_f32(p + 4 * i, v[i]);
}
void get_f32s(float* v, const uint8_t* p, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) v[i] = get_f32(p + 4 * i);
}

int stream_write(void* stream, const void* bytes, uint32_t length) {
  const ControllerNeighbourOps* n = controller_neighbours();
  return n->stream_write(n->context, stream, bytes, length);
}
int stream_read(void* stream, void* bytes, uint32_t length) {
  const ControllerNeighbourOps* n = controller_neighbours();
  return n->stream_read(n->context, stream, bytes, length);
}

// ---- the stream's mode -----------------------------------------------------------------------------

int unbuilt_mode(void*, void*, uint32_t* mode, uint32_t* state_only) {
  *mode = 0;
  *state_only = 0;
  // Until real ops are installed, every mode check ends here, which stops the writers and the
  // stream readers that ask for the mode.
  return ZARN_ENOTSUP;
}
const ActorRecordStreamOps kUnbuiltStream = {nullptr, unbuilt_mode};
// Never null: the install function puts kUnbuiltStream back when it is given null, so
// actor_record_stream_check can call through it untested.
const ActorRecordStreamOps* g_stream = &kUnbuiltStream;

// ---- the writers' common part ----------------------------------------------------------------------

// The kind-7 actor of the class behind a fixed writer, with its object's handle.
struct WriteTarget {
  GenericActor* g;
  WorldObject* o;
  uint32_t handle;
};

// The object's handle: the one the actor keeps when it still names the object (*resolved
// set: it was just resolved to the object), else a search of the tables, kept for the
// next record.
[[gnu::always_inline]] inline bool object_handle(GenericActor* g, const ActorSpawnContext* spawn,
                                                 const WorldObject* o, uint32_t* out, bool* resolved = nullptr) {
  if (resolved) *resolved = false;
  // A kept handle is used only if it still resolves to this very object, since a table slot may
  // have come to name another one. An identity of WORLD_HANDLE_SELF goes directly to the search.
  if (spawn && g->identity != WORLD_HANDLE_SELF && world_handle_object(spawn, g->identity, nullptr) == o) {
    *out = g->identity;
    if (resolved) *resolved = true;
    return true;
  }
  if (!world_object_identity(spawn, o, out)) return false;
  // Writing a record therefore changes the actor: the handle found is kept, and the next record
  // can skip the search.
  g->identity = *out;
  return true;
}

// Missing tables count as busy, so callers need no null test of their own.
bool table_busy(const ActorSpawnContext* spawn) { return !spawn || !spawn->tables || spawn->tables->busy; }

// Accepts either of two classes; a caller with one class passes it twice. On success the 16 header
// bytes are in the buffer and the caller fills the record from offset 16. On failure t is left
// empty, or untouched since its clearing, and must not be used.
[[gnu::always_inline]] inline int write_begin(Actor* a, uint32_t klass_a, uint32_t klass_b, uint8_t* buffer,
                                              uint32_t size, uint32_t need, bool resolve, WriteTarget* t) {
  *t = {};
  if (!a || !buffer || size < need) return ZARN_EINVAL;
  GenericActor* g = generic_of(a);
  if (!g || !a->bound || (a->klass != klass_a && a->klass != klass_b)) return ZARN_EINVAL;
  // An actor that has already failed returns its kept error instead of a record, with the generic
  // error ahead of the actor's own.
  if (g->error) return g->error;
  if (a->first_error) return a->first_error;
  WorldObject* o = actor_object(a);
  // The actor and the object must name each other. A record of a half-unbound pair could not be
  // restored to the same object.
  if (!o || o != g->object || o->actor != a || o->retired) return ZARN_ENODATA;
  const ActorSpawnContext* spawn = g->context ? g->context->spawn : nullptr;
  uint32_t handle = WORLD_HANDLE_SELF;
  bool resolved = false;
  if (!object_handle(g, spawn, o, &handle, &resolved)) return ZARN_ENODATA;
  // With resolve set, the record must be restorable: the tables have to allow it and the handle
  // has to lead back to the object. The second lookup is skipped when object_handle has just done
  // the same one with the kept handle.
  if (resolve && (!world_tables_restorable(spawn) || (!resolved && world_handle_object(spawn, handle, nullptr) != o)))
    return ZARN_ENODATA;
  // No clearing: every writer fills each byte of its record.
  ActorRecordHeader h = {a->klass, a->flags, a->id, handle, o->lit.state};
  actor_record_header_encode(&h, buffer);
  *t = {g, o, handle};
  return ZARN_OK;
}

// ---- the readers' common part ----------------------------------------------------------------------

enum ReadRules : uint32_t {
  // The rules are compared for equality, not tested as bits, so the two cannot be combined. The
  // sway strip passes 0 and gets neither.
  READ_MARKER = 1,  // classes 7, 16, 19: bucket 1 only, a busy table answers 16
  READ_COURSE = 2,  // classes 8, 10, 11: a busy table or one not the course's answers 120
};

// Runs every check that needs no actor and changes nothing in the world. The order decides which
// error a bad record gives: arguments, length, class, rule, then the object.
[[gnu::always_inline]] inline int read_begin(Actor** slot, const ActorScriptContext* c, uint32_t bucket,
                                             const uint8_t* record, uint32_t size, uint32_t* consumed, uint32_t need,
                                             uint32_t klass, uint32_t rules, ActorRecordHeader* h,
                                             WorldObject** object) {
  if (consumed) *consumed = 0;
  *object = nullptr;
  // A null record is let through only with size 0, and then the length check below answers
  // ZARN_ENODATA.
  if (!slot || *slot || !consumed || !c || !c->spawn || !c->registry || (!record && size)) return ZARN_EINVAL;
  // A longer buffer is accepted; the caller learns from *consumed how much of it the record took.
  if (size < need) return ZARN_ENODATA;
  actor_record_header_decode(record, h);
  if (h->klass != klass) return ZARN_EINVAL;
  if (rules == READ_MARKER && bucket != BASIC_ACTOR_BUCKET) return ZARN_EBUSY;
  if (rules == READ_COURSE && !world_tables_restorable(c->spawn)) return ZARN_ENODATA;
  WorldObject* o = world_handle_object(c->spawn, h->handle, nullptr);
  if (!o) return ZARN_ENODEV;
  // Stands after the handle lookup, so for the marker classes an unknown object answers
  // ZARN_ENODEV even while the table is busy.
  if (rules == READ_MARKER && table_busy(c->spawn)) return ZARN_EBUSY;
  if (o->retired || o->actor) return ZARN_EBUSY;
  *object = o;
  return ZARN_OK;
}

// The kind-7 actor of a record, under its id, with its flags and the object's state.
[[gnu::always_inline]] inline int read_create(Actor** slot, const ActorScriptContext* c, uint32_t bucket,
                                              const ActorRecordHeader* h, WorldObject* o, int with_script,
                                              GenericActor** made) {
  // The caller has checked the slot, the context and the object.
  int rc = generic_create(slot, made, c, o, h->klass, with_script ? c->script_instance : nullptr, bucket, &h->id);
  // The recorded id is passed into the creation, so the actor is registered under it from the
  // start rather than renumbered later.
  if (rc != ZARN_OK) return rc;
  (*made)->actor.flags = h->flags;
  (*made)->identity = h->handle;
  // Must come before the membership test below, which reads the merged state to see whether the
  // object is already in the set.
  world_object_state_set(o, actor_record_state_merge(h->state, o->lit.state));
  // As at creation, the scripted classes put their object into the registry's set.
  if (h->klass == GENERIC_CLASS_MARKER16 || !c->set || (o->lit.state & WORLD_OBJECT_SET_MEMBER)) return ZARN_OK;
  // If this fails the actor already exists and remains in the slot with the error latched. The
  // caller then returns without filling the fields of its class.
  rc = world_object_set_add(c->set, o);
  if (rc != ZARN_OK && !(*made)->actor.first_error) (*made)->actor.first_error = rc;
  return rc;
}

// The readers reach this only on success, so *consumed stays 0 after any failure.
int read_done(uint32_t* consumed, uint32_t size) {
  *consumed = size;
  return ZARN_OK;
}

// ---- the class table -------------------------------------------------------------------------------

int chain_write(Actor* a, void* stream) { return chain_replay_write(a, stream); }
int chain_read(Actor** slot, const ActorScriptContext* c, uint32_t bucket, void* stream) {
  return chain_replay_read(slot, c, bucket, stream);
}

// An entry is either fixed, with a size and the first pair of functions, or streamed, with size 0
// and the last pair. The readers and writers are chosen by that size, so the two forms must not be
// mixed.
constexpr ActorRecordClassOps kGeneric = {MARKER_RECORD_SIZE, generic_record_write, generic_record_read, nullptr,
                                          nullptr};
// Has the same functions as kGeneric and differs only in size, because the counter record carries
// two more words after the header.
constexpr ActorRecordClassOps kCounter = {COUNTER_RECORD_SIZE, generic_record_write, generic_record_read, nullptr,
                                          nullptr};
constexpr ActorRecordClassOps kPush = {PUSH_RECORD_SIZE, push_zone_record_write, push_zone_record_read, nullptr,
                                       nullptr};
constexpr ActorRecordClassOps kSway = {SWAY_RECORD_SIZE, sway_record_write, sway_record_read, nullptr, nullptr};
constexpr ActorRecordClassOps kWave = {MARKER_RECORD_SIZE, wave_member_record_write, wave_member_record_read, nullptr,
                                   nullptr};
constexpr ActorRecordClassOps kBreak = {BREAK_RECORD_SIZE, break_apart_record_write, break_apart_record_read, nullptr,
                                    nullptr};
constexpr ActorRecordClassOps kFade = {0, nullptr, nullptr, fade_record_write, fade_record_read};
constexpr ActorRecordClassOps kChain = {0, nullptr, nullptr, chain_write, chain_read};
constexpr ActorRecordClassOps kKind5 = {0, nullptr, nullptr, kind5_record_write, kind5_restore};
// Declared ahead because the constexpr entries below need their addresses.
int basic_read_class0(Actor** slot, const ActorScriptContext* c, uint32_t bucket, void* stream);
int basic_read_emitter(Actor** slot, const ActorScriptContext* c, uint32_t bucket, void* stream);
int basic_read_plain(Actor** slot, const ActorScriptContext* c, uint32_t bucket, void* stream);
constexpr ActorRecordClassOps kBasic0 = {0, nullptr, nullptr, basic_actor_record_write_class0, basic_read_class0};
// Shares its writer with kBasic17 but not its reader: the writer finds the class in the actor,
// while a reader has to be told which class to expect.
constexpr ActorRecordClassOps kBasic13 = {0, nullptr, nullptr, basic_actor_record_write, basic_read_emitter};
constexpr ActorRecordClassOps kBasic17 = {0, nullptr, nullptr, basic_actor_record_write, basic_read_plain};
constexpr ActorRecordClassOps kHiddenSplines = {HIDDEN_SPLINE_RECORD_SIZE, hidden_splines_record_write,
                                            hidden_splines_record_read, nullptr, nullptr};

// Used twice: to fill the table at compile time, and to bring an entry back when
// actor_record_class_install is given null.
constexpr const ActorRecordClassOps* builtin(uint32_t klass) {
  switch (klass) {
    case GENERIC_CLASS_COUNTER: return &kCounter;
    case GENERIC_CLASS_PUSH: return &kPush;
    case SWAY_STRIP_CLASS: return &kSway;
    case GENERIC_CLASS_WAVE: return &kWave;
    case GENERIC_CLASS_BREAK: return &kBreak;
    case GENERIC_CLASS_MARKER16:
    case GENERIC_CLASS_MARKER19: return &kGeneric;
    case GENERIC_CLASS_FADE: return &kFade;
    case CHAIN_CLASS_ANCHORED:
    case CHAIN_CLASS_HANGING: return &kChain;
    case HIDDEN_SPLINE_CLASS: return &kHiddenSplines;
    case IMPULSE_PROP_CLASS: return &kKind5;
    case BASIC_CLASS_TAKEOVER: return &kBasic0;
    case BASIC_CLASS_EMITTER: return &kBasic13;
    case BASIC_CLASS_PLAIN: return &kBasic17;
    // A class without an entry cannot be read. On writing it falls back to the generic writer,
    // which checks the class itself.
    default: return nullptr;
  }
}

// Filled before anything runs, so a record's lookup needs no first-use check.
struct ClassTable {
  const ActorRecordClassOps* ops[ACTOR_CLASS_COUNT];
};
constexpr ClassTable builtin_classes() {
  ClassTable t = {};
  for (uint32_t k = 0; k < ACTOR_CLASS_COUNT; ++k) t.ops[k] = builtin(k);
  return t;
}
// Initialised at compile time but not const, since actor_record_class_install replaces entries
// while the program runs.
constinit ClassTable g_classes = builtin_classes();

}  // namespace

// ---- header and sizes ------------------------------------------------------------------------------

void actor_record_header_encode(const ActorRecordHeader* h, uint8_t out[ACTOR_RECORD_HEADER_SIZE]) {
  // The class and the flags share the first word.
  store_le32(out, (uint32_t)h->klass | (uint32_t)h->flags << 16);
  store_le32(out + 4, h->id);
  store_le32(out + 8, h->handle);
  store_le32(out + 12, h->state);
}

// The class is the low half of the first word: 0x00030008 gives class 8 and flags 3. Stored
// little-endian it fills the first two bytes, so other readers can peek at it with load_le16.
void actor_record_header_decode(const uint8_t in[ACTOR_RECORD_HEADER_SIZE], ActorRecordHeader* out) {
  uint32_t word = load_le32(in);
  out->klass = (uint16_t)word;
  out->flags = (uint16_t)(word >> 16);
  out->id = load_le32(in + 4);
  out->handle = load_le32(in + 8);
  out->state = load_le32(in + 12);
}

// Bits inside the mask come from the record and all others from the live object. If the mask were
// 0x0F, a record of 0x35 and a live state of 0xA2 would give 0xA5.
uint32_t actor_record_state_merge(uint32_t record, uint32_t live) {
  return (record & ACTOR_RECORD_STATE_MASK) | (live & ~ACTOR_RECORD_STATE_MASK);
}

// Answers from its own table and not from g_classes, so installed ops do not change the result. A
// new class needs a row here as well as an entry in builtin.
int actor_record_size(const Actor* a, uint32_t* out) {
  if (out) *out = 0;
  if (!a || !out) return ZARN_EINVAL;
  // {class, kind, size}; size 0 is a record written to the stream directly.
  static const uint32_t kTable[][3] = {
      {0, 6, 0},   {13, 6, 0},  {17, 6, 0},  {1, 3, 0},   {2, 3, 0},   {3, 3, 0},   {4, 2, 0},
      {5, 8, 0},   {14, 5, 0},  {15, 4, 0},  {20, 0, 0},  {21, 1, 0},  {22, 7, 0},  {7, 7, COUNTER_RECORD_SIZE},
      {8, 7, PUSH_RECORD_SIZE}, {9, 9, SWAY_RECORD_SIZE}, {10, 7, MARKER_RECORD_SIZE},
      {16, 7, MARKER_RECORD_SIZE}, {19, 7, MARKER_RECORD_SIZE}, {11, 7, BREAK_RECORD_SIZE},
      {18, 10, HIDDEN_SPLINE_RECORD_SIZE},
  };
  for (const auto& e : kTable)
    if (e[0] == a->klass) {
      // The class alone is not enough: the kind must match the row and the actor must have its
      // kind object.
      if (a->kind != e[1] || !actor_kind_object(a)) return ZARN_ENOTSUP;
      *out = e[2];
      return ZARN_OK;
    }
  // Reached by classes without a row, such as 6 and 12.
  return ZARN_ENOTSUP;
}

int actor_record_size_check(const Actor* a, uint32_t* out) {
  if (out) *out = 0;
  if (!a || !out) return ZARN_EINVAL;
  if (a->bucket == BASIC_ACTOR_BUCKET) return actor_record_size(a, out);
  // Outside the basic bucket this one bound marker is accepted, and *out keeps the 0 it was given
  // above.
  if (a->bucket == 8 && a->klass == GENERIC_CLASS_MARKER && a->kind == GENERIC_ACTOR_KIND && a->bound)
    return ZARN_OK;
  return ZARN_ENOTSUP;
}

// ---- stream mode -----------------------------------------------------------------------------------

const ActorRecordStreamOps* actor_record_stream_ops_unbuilt(void) { return &kUnbuiltStream; }
// Keeps the pointer and not a copy, so the ops must outlive their use. The previous ops are
// returned, and passing them in again undoes the install.
const ActorRecordStreamOps* actor_record_stream_ops_install(const ActorRecordStreamOps* ops) {
  const ActorRecordStreamOps* before = g_stream;
  g_stream = ops ? ops : &kUnbuiltStream;
  return before;
}
const ActorRecordStreamOps* actor_record_stream_ops(void) { return g_stream; }

// Succeeds only for the memory mode. A failing mode call returns its own error, and any other mode
// answers ZARN_EINVAL.
int actor_record_stream_check(void* stream, uint32_t* state_only) {
  if (state_only) *state_only = 0;
  if (!stream || !state_only) return ZARN_EINVAL;
  uint32_t mode = 0;
  int rc = g_stream->mode(g_stream->context, stream, &mode, state_only);
  if (rc != ZARN_OK) return rc;
  return mode == ACTOR_RECORD_MEMORY_MODE ? ZARN_OK : ZARN_EINVAL;
}

// ---- fixed records ---------------------------------------------------------------------------------

namespace {

// The kind-7 classes most records are: the dispatch below calls these directly so that
// they inline into it.
[[gnu::always_inline]] inline int generic_write(Actor* a, uint8_t* buffer, uint32_t size, uint32_t* out) {
  if (out) *out = 0;
  if (!out) return ZARN_EINVAL;
  // A null actor is tolerated up to write_begin, which refuses it; that is why each use of a
  // before then is guarded.
  uint32_t need = a && a->klass == GENERIC_CLASS_COUNTER ? (uint32_t)COUNTER_RECORD_SIZE : MARKER_RECORD_SIZE;
  if (a && a->klass != GENERIC_CLASS_COUNTER && a->klass != GENERIC_CLASS_MARKER16 &&
      a->klass != GENERIC_CLASS_MARKER19)
    return ZARN_EINVAL;
  WriteTarget t;
  // The class has already been narrowed to the three allowed ones, so the actor's own class serves
  // as both accepted values.
  int rc = write_begin(a, a ? a->klass : 0u, a ? a->klass : 0u, buffer, size, need, false, &t);
  if (rc != ZARN_OK) return rc;
  // The marker classes add nothing after the header, while the counter adds these two words at 16
  // and 20.
  if (a->klass == GENERIC_CLASS_COUNTER) {
    put_i32(buffer + 16, t.g->count);
    store_le32(buffer + 20, t.g->step_mask);
  }
  *out = need;
  return ZARN_OK;
}

[[gnu::always_inline]] inline int generic_read(Actor** slot, const ActorScriptContext* c, uint32_t bucket,
                                               const uint8_t* record, uint32_t size, uint32_t* consumed) {
  if (consumed) *consumed = 0;
  // The class is peeked at before the header is checked, because it decides how many bytes are
  // needed. A one-byte record becomes a marker and fails on length; a full-length record of class
  // 8 becomes one and fails on class.
  uint32_t klass = record && size >= 2 ? load_le16(record) : 0u;
  if (klass != GENERIC_CLASS_COUNTER && klass != GENERIC_CLASS_MARKER16 && klass != GENERIC_CLASS_MARKER19)
    klass = GENERIC_CLASS_MARKER16;  // a short or foreign record fails the common checks
  uint32_t need = klass == GENERIC_CLASS_COUNTER ? (uint32_t)COUNTER_RECORD_SIZE : MARKER_RECORD_SIZE;
  ActorRecordHeader h;
  WorldObject* o = nullptr;
  int rc = read_begin(slot, c, bucket, record, size, consumed, need, klass, READ_MARKER, &h, &o);
  if (rc != ZARN_OK) return rc;
  GenericActor* g = nullptr;
  // The counter alone is given the script instance; both marker classes are created without one.
  rc = read_create(slot, c, bucket, &h, o, klass == GENERIC_CLASS_COUNTER, &g);
  if (rc != ZARN_OK) return rc;
  if (klass == GENERIC_CLASS_COUNTER) {
    g->count = get_i32(record + 16);
    g->step_mask = load_le32(record + 20);
  }
  return read_done(consumed, need);
}

[[gnu::always_inline]] inline int push_zone_write(Actor* a, uint8_t* buffer, uint32_t size, uint32_t* out) {
  if (out) *out = 0;
  if (!out) return ZARN_EINVAL;
  WriteTarget t;
  // Passing true for resolve matches the reader's READ_COURSE rule, so a record is refused here if
  // its handle or tables would not serve a restore.
  int rc = write_begin(a, GENERIC_CLASS_PUSH, GENERIC_CLASS_PUSH, buffer, size, PUSH_RECORD_SIZE, true, &t);
  if (rc != ZARN_OK) return rc;
  const GenericActor* g = t.g;
  // The fields run without gaps from 16 to 63: four floats of direction, five single words, then
  // the three reserved words. push_zone_read uses the same offsets.
  for (int k = 0; k < 4; ++k) put_f32(buffer + 16 + 4 * k, g->direction[k]);
  put_f32(buffer + 32, g->speed);
  put_f32(buffer + 36, g->factor);
  put_i32(buffer + 40, g->duration);
  put_i32(buffer + 44, g->countdown);
  put_i32(buffer + 48, g->mode);
  for (int k = 0; k < 3; ++k) store_le32(buffer + 52 + 4 * k, g->reserved[k]);
  *out = PUSH_RECORD_SIZE;
  return ZARN_OK;
}

[[gnu::always_inline]] inline int push_zone_read(Actor** slot, const ActorScriptContext* c, uint32_t bucket,
                                                 const uint8_t* record, uint32_t size, uint32_t* consumed) {
  ActorRecordHeader h;
  WorldObject* o = nullptr;
  int rc = read_begin(slot, c, bucket, record, size, consumed, PUSH_RECORD_SIZE, GENERIC_CLASS_PUSH, READ_COURSE,
                      &h, &o);
  if (rc != ZARN_OK) return rc;
  GenericActor* g = nullptr;
  rc = read_create(slot, c, bucket, &h, o, 1, &g);
  if (rc != ZARN_OK) return rc;
  // Assigned after the creation has succeeded, so the recorded values replace whatever
  // generic_create put in these fields.
  for (int k = 0; k < 4; ++k) g->direction[k] = get_f32(record + 16 + 4 * k);
  g->speed = get_f32(record + 32);
  g->factor = get_f32(record + 36);
  g->duration = get_i32(record + 40);
  g->countdown = get_i32(record + 44);
  g->mode = get_i32(record + 48);
  // The reserved words are carried through unchanged, so writing a restored actor again gives the
  // same bytes for them.
  for (int k = 0; k < 3; ++k) g->reserved[k] = load_le32(record + 52 + 4 * k);
  return read_done(consumed, PUSH_RECORD_SIZE);
}

}  // namespace

// The class table holds this function's address, and actor_record_write compares against it to
// pick the inlined generic_write.
int generic_record_write(Actor* a, uint8_t* buffer, uint32_t size, uint32_t* out) {
  return generic_write(a, buffer, size, out);
}
int generic_record_read(Actor** slot, const ActorScriptContext* c, uint32_t bucket, const uint8_t* record,
                        uint32_t size, uint32_t* consumed) {
  return generic_read(slot, c, bucket, record, size, consumed);
}
int push_zone_record_write(Actor* a, uint8_t* buffer, uint32_t size, uint32_t* out) {
  return push_zone_write(a, buffer, size, out);
}
int push_zone_record_read(Actor** slot, const ActorScriptContext* c, uint32_t bucket, const uint8_t* record,
                          uint32_t size, uint32_t* consumed) {
  return push_zone_read(slot, c, bucket, record, size, consumed);
}

// Writes the common header alone. The link to the job is not recorded; wave_member_record_read
// takes the job from the context it is given.
int wave_member_record_write(Actor* a, uint8_t* buffer, uint32_t size, uint32_t* out) {
  if (out) *out = 0;
  if (!out) return ZARN_EINVAL;
  WriteTarget t;
  int rc = write_begin(a, GENERIC_CLASS_WAVE, GENERIC_CLASS_WAVE, buffer, size, MARKER_RECORD_SIZE, true, &t);
  if (rc != ZARN_OK) return rc;
  *out = MARKER_RECORD_SIZE;
  return ZARN_OK;
}

int wave_member_record_read(Actor** slot, const ActorScriptContext* c, uint32_t bucket, const uint8_t* record,
                            uint32_t size, uint32_t* consumed) {
  ActorRecordHeader h;
  WorldObject* o = nullptr;
  int rc = read_begin(slot, c, bucket, record, size, consumed, MARKER_RECORD_SIZE, GENERIC_CLASS_WAVE, READ_COURSE,
                      &h, &o);
  if (rc != ZARN_OK) return rc;
  SlotJob* job = wave_member_job(c);
  if (!job) return ZARN_ENODATA;
  // A job that is closing or restoring takes no members, and a count already at the top of its
  // range has no room for one more.
  if (job->closing || job->restoring || job->members == UINT64_MAX) return ZARN_EBUSY;
  // Joined before the actor exists, so a refusal here leaves nothing to take down. From here on
  // each failure has to give the membership back.
  rc = slot_job_member_join(job);
  if (rc != ZARN_OK) return rc;
  GenericActor* g = nullptr;
  rc = read_create(slot, c, bucket, &h, o, 1, &g);
  if (rc != ZARN_OK) {
    // The creation can fail after the actor was made, when its object cannot be added to the set.
    // g->job has not been assigned by then, so the actor does not claim the membership returned
    // here.
    slot_job_member_leave(job);
    return rc;
  }
  g->job = job;
  // in_slot is not in the record; it is worked out again by looking for the object in every slot.
  // The loop is bounded by the array size as well as by the slot's count.
  for (const WaveSlot& s : job->slots)
    for (uint64_t i = 0; i < s.object_count && i < WAVE_SLOT_OBJECTS; ++i)
      if (s.objects[i] == o) g->in_slot = 1;
  return read_done(consumed, MARKER_RECORD_SIZE);
}

int break_apart_record_write(Actor* a, uint8_t* buffer, uint32_t size, uint32_t* out) {
  if (out) *out = 0;
  if (!out) return ZARN_EINVAL;
  WriteTarget t;
  int rc = write_begin(a, GENERIC_CLASS_BREAK, GENERIC_CLASS_BREAK, buffer, size, BREAK_RECORD_SIZE, true, &t);
  if (rc != ZARN_OK) return rc;
  // The life is written to keep the layout, but break_apart_record_read does not use bytes 16 to
  // 19.
  put_f32(buffer + 16, t.g->life);
  put_f32(buffer + 20, t.g->spin_step);
  put_f32(buffer + 24, t.g->fade_time);
  *out = BREAK_RECORD_SIZE;
  return ZARN_OK;
}

int break_apart_record_read(Actor** slot, const ActorScriptContext* c, uint32_t bucket, const uint8_t* record,
                            uint32_t size, uint32_t* consumed) {
  ActorRecordHeader h;
  WorldObject* o = nullptr;
  int rc = read_begin(slot, c, bucket, record, size, consumed, BREAK_RECORD_SIZE, GENERIC_CLASS_BREAK, READ_COURSE,
                      &h, &o);
  if (rc != ZARN_OK) return rc;
  GenericActor* g = nullptr;
  rc = read_create(slot, c, bucket, &h, o, 1, &g);
  if (rc != ZARN_OK) return rc;
  // The parts are not recorded: a restored break-apart has none, does not update and is
  // not drawn, whatever life the record carries.
  g->life = -1.0f;
  g->spin_step = get_f32(record + 20);
  g->fade_time = get_f32(record + 24);
  return read_done(consumed, BREAK_RECORD_SIZE);
}

// Repeats the checks of write_begin instead of calling it, because the actor behind this class is
// a SwayStrip and not a GenericActor.
int sway_record_write(Actor* a, uint8_t* buffer, uint32_t size, uint32_t* out) {
  if (out) *out = 0;
  if (!a || !buffer || !out || size < SWAY_RECORD_SIZE) return ZARN_EINVAL;
  SwayStrip* s = sway_strip_of(a);
  if (!s || !a->bound || a->klass != SWAY_STRIP_CLASS) return ZARN_EINVAL;
  if (s->error) return s->error;
  if (a->first_error) return a->first_error;
  WorldObject* o = actor_object(a);
  if (!o || o != s->object || o->actor != a || o->retired) return ZARN_ENODATA;
  // The strip records the handle it was made for rather than the object's own.
  ActorRecordHeader h = {a->klass, a->flags, a->id, s->handle, o->lit.state};
  actor_record_header_encode(&h, buffer);
  // Bytes 16 to 31 hold the setup the strip was made with, and bytes 32 to 51 its moving state:
  // the sway and the spring.
  put_i32(buffer + 16, s->setup.word0);
  store_le32(buffer + 20, s->setup.both_rows);
  put_f32(buffer + 24, s->setup.scale);
  store_le32(buffer + 28, s->setup.word3);
  put_f32(buffer + 32, s->sway);
  put_f32(buffer + 36, s->spring.amplitude);
  put_f32(buffer + 40, s->spring.velocity);
  put_i32(buffer + 44, s->spring.left);
  put_i32(buffer + 48, s->spring.right);
  *out = SWAY_RECORD_SIZE;
  return ZARN_OK;
}

int sway_record_read(Actor** slot, const ActorScriptContext* c, uint32_t bucket, const uint8_t* record,
                     uint32_t size, uint32_t* consumed) {
  ActorRecordHeader h;
  WorldObject* o = nullptr;
  int rc = read_begin(slot, c, bucket, record, size, consumed, SWAY_RECORD_SIZE, SWAY_STRIP_CLASS, 0, &h, &o);
  if (rc != ZARN_OK) return rc;
  // Checked after read_begin, so a malformed record or a missing object is reported ahead of a
  // wrong bucket.
  if (bucket != SWAY_STRIP_BUCKET) return ZARN_EBUSY;
  SwayStripRecord r = {};
  r.flags = h.flags;
  r.id = h.id;
  r.handle = h.handle;
  // The merged state is handed to the creation in the struct instead of being set on the object
  // here, so a failure before that call leaves the object as it was.
  r.object_state = actor_record_state_merge(h.state, o->lit.state);
  r.setup.word0 = get_i32(record + 16);
  r.setup.both_rows = load_le32(record + 20);
  r.setup.scale = get_f32(record + 24);
  r.setup.word3 = load_le32(record + 28);
  r.sway = get_f32(record + 32);
  r.spring.amplitude = get_f32(record + 36);
  r.spring.velocity = get_f32(record + 40);
  r.spring.left = get_i32(record + 44);
  r.spring.right = get_i32(record + 48);
  rc = sway_strip_restore_create(slot, c, o, &r);
  if (rc != ZARN_OK) return rc;
  return read_done(consumed, SWAY_RECORD_SIZE);
}

// ---- fade ------------------------------------------------------------------------------------------

namespace {

// stream_checked: the dispatch has just found the stream in the memory mode.
[[gnu::always_inline]] inline int fade_write(Actor* a, void* stream, bool stream_checked) {
  if (!a || !stream) return ZARN_EINVAL;
  GenericActor* g = generic_of(a);
  if (!g || !a->bound || a->klass != GENERIC_CLASS_FADE) return ZARN_EINVAL;
  int rc = ZARN_OK;
  // fade_record_write can be called directly and then has to ask for the mode; actor_record_write
  // has just asked and skips it.
  if (!stream_checked) {
    uint32_t state_only = 0;
    rc = actor_record_stream_check(stream, &state_only);
    if (rc != ZARN_OK) return rc;
  }
  if (g->error) return g->error;
  if (a->first_error) return a->first_error;
  const ActorSpawnContext* spawn = g->context ? g->context->spawn : nullptr;
  // Refused while the actor has a source or the tables are busy, before any byte is written.
  if (g->source || table_busy(spawn)) return ZARN_EBUSY;
  WorldObject* o = actor_object(a);
  if (!o || o != g->object || o->actor != a || o->retired || !o->model_link) return ZARN_ENODATA;
  const WorldModel* m = o->model_link;
  if (m->node_count > m->matrix_count) return ZARN_EINVAL;
  // The reader compares the recorded count with the node count of the object's model, so a
  // difference here would give a record that cannot be restored.
  if (m->node_count != g->matrix_count) return ZARN_ENODATA;
  if (g->matrix_count > FADE_PARTS_MAX) return ZARN_EOVERFLOW;
  uint32_t handle = WORLD_HANDLE_SELF;
  if (!object_handle(g, spawn, o, &handle)) return ZARN_ENODATA;
  uint8_t head[FADE_RECORD_HEAD_SIZE];  // every byte is written below
  ActorRecordHeader h = {a->klass, a->flags, a->id, handle, o->lit.state};
  actor_record_header_encode(&h, head);
  put_i32(head + 16, g->word0);
  put_i32(head + 20, g->end_mode);
  put_f32(head + 24, g->alpha);
  put_f32(head + 28, g->alpha_step);
  put_f32(head + 32, g->light);
  put_f32(head + 36, g->light_step);
  store_le32(head + 40, g->matrix_count);
  rc = stream_write(stream, head, sizeof head);
  // Holds 16 matrices of 64 bytes. With 40 matrices the loop writes 1024, 1024 and 512 bytes.
  uint8_t chunk[64 * 16];
  for (uint32_t i = 0; rc == ZARN_OK && i < g->matrix_count;) {
    uint32_t n = g->matrix_count - i < 16 ? g->matrix_count - i : 16u;
    // The index is in floats, so matrix i starts at i * 16. It is widened first so that the
    // product is made in 64 bits.
    put_f32s(chunk, g->matrices + (uint64_t)i * 16, n * 16);
    rc = stream_write(stream, chunk, n * 64);
    i += n;
  }
  return rc;
}

}  // namespace

int fade_record_write(Actor* a, void* stream) { return fade_write(a, stream, false); }

int fade_record_read(Actor** slot, const ActorScriptContext* c, uint32_t bucket, void* stream) {
  if (!slot || *slot || !c || !c->spawn || !c->registry || !stream) return ZARN_EINVAL;
  uint32_t state_only = 0;
  int rc = actor_record_stream_check(stream, &state_only);
  if (rc != ZARN_OK) return rc;
  uint8_t head[FADE_RECORD_HEAD_SIZE];
  // In the state-only mode just the 16 header bytes are read, so nothing past offset 15 of head
  // may be used until that mode has been ruled out.
  rc = stream_read(stream, head, state_only ? ACTOR_RECORD_HEADER_SIZE : FADE_RECORD_HEAD_SIZE);
  if (rc != ZARN_OK) return rc;
  ActorRecordHeader h;
  actor_record_header_decode(head, &h);
  // The error for a foreign class depends on the mode: ZARN_EILSEQ when only the state is read,
  // ZARN_EINVAL for a full record.
  if (h.klass != GENERIC_CLASS_FADE) return state_only ? ZARN_EILSEQ : ZARN_EINVAL;
  if (h.handle == WORLD_HANDLE_SELF) return ZARN_ENODATA;
  WorldObject* o = world_handle_object(c->spawn, h.handle, nullptr);
  if (!o) return ZARN_ENODATA;
  if (o->retired || o->actor) return ZARN_EBUSY;
  if (state_only) {
    // No actor is made, so the object is left as unbinding leaves it.
    uint32_t state = actor_record_state_merge(h.state, o->lit.state);
    world_object_state_set(o, world_object_state_compute(state, 0xFFFF0300u));
    return ZARN_OK;
  }
  const WorldModel* m = o->model_link;
  uint32_t n = load_le32(head + 40);
  if (!m) return ZARN_ENODATA;
  if (m->node_count > m->matrix_count) return ZARN_EINVAL;
  // The count must equal the model's node count and stay within FADE_PARTS_MAX before it sizes the
  // allocation, so the record alone cannot ask for an arbitrary amount of memory.
  if (n != m->node_count) return ZARN_ENODATA;
  if (n > FADE_PARTS_MAX) return ZARN_EOVERFLOW;
  // Not cleared: the reads below fill every byte, and a failed read frees the block.
  float* matrices = nullptr;
  // With no matrices nothing is allocated and the actor gets a null pointer with a count of 0.
  if (n) {
    matrices = (float*)malloc((size_t)n * 64);
    if (!matrices) return ZARN_ENOMEM;
  }
  uint8_t chunk[64 * 16];
  // All matrices are read before the actor is created, so a short stream leaves the slot empty and
  // the object unbound.
  for (uint32_t i = 0; rc == ZARN_OK && i < n;) {
    uint32_t k = n - i < 16 ? n - i : 16u;
    rc = stream_read(stream, chunk, k * 64);
    if (rc == ZARN_OK) get_f32s(matrices + (uint64_t)i * 16, chunk, k * 16);
    i += k;
  }
  if (rc != ZARN_OK) {
    free(matrices);
    return rc;
  }
  GenericActor* g = nullptr;
  rc = read_create(slot, c, bucket, &h, o, 1, &g);
  if (rc != ZARN_OK) {
    // The block still belongs to this function. Even if an actor was made before the failure, it
    // has not been given the pointer, so there is no second owner.
    free(matrices);
    return rc;
  }
  // Ownership of the block passes to the actor here; it must not be freed in this function after
  // this.
  g->matrices = matrices;
  g->matrix_count = n;
  g->word0 = get_i32(head + 16);
  g->end_mode = get_i32(head + 20);
  g->alpha = get_f32(head + 24);
  g->alpha_step = get_f32(head + 28);
  g->light = get_f32(head + 32);
  g->light_step = get_f32(head + 36);
  return ZARN_OK;
}

// ---- basic actors and impulse props ---------------------------------------------------------------

namespace {

// The state as the record's 18 words; words 11 and 15 are written as zero and read as zero.
void impulse_state_encode(const ImpulseState* s, uint8_t out[KIND5_RECORD_STATE_SIZE]) {
  uint32_t words[18];
  // Copies the state as raw words, so the order of the fields in ImpulseState is part of the
  // record format. Moving one within the first 72 bytes would change how existing records are
  // read.
  memcpy(words, s, sizeof words);
  words[11] = words[15] = 0;
  for (uint32_t i = 0; i < 18; ++i) store_le32(out + 4 * i, words[i]);
}
void impulse_state_decode(const uint8_t in[KIND5_RECORD_STATE_SIZE], ImpulseState* s) {
  uint32_t words[18];
  for (uint32_t i = 0; i < 18; ++i) words[i] = load_le32(in + 4 * i);
  // Cleared on reading too, so whatever a record holds in these two words does not reach the
  // state.
  words[11] = words[15] = 0;
  memcpy(s, words, sizeof words);
}

// The first error is kept in both places and later ones do not replace it. The return value is the
// error of this call, which may differ from the kept one. The actor may be null, as it is before
// one has been created.
int progress_fail(ActorRestoreProgress* progress, Actor* a, int rc) {
  if (!progress->error) progress->error = rc;
  if (a && !a->first_error) a->first_error = rc;
  return rc;
}

// The 26-byte head both records start with.
int head_encode(Actor* a, const ActorSpawnContext* spawn, const WorldObject* o, int32_t cooldown, uint8_t byte24,
                bool attached, uint8_t out[KIND5_RECORD_HEAD_SIZE]) {
  // The tables are searched each time; unlike object_handle, this keeps no handle for the next
  // record.
  uint32_t handle = WORLD_HANDLE_SELF;
  if (!world_object_identity(spawn, o, &handle)) return ZARN_ENODATA;
  ActorRecordHeader h = {a->klass, a->flags, a->id, handle, o->lit.state};
  actor_record_header_encode(&h, out);
  // After the 16 header bytes come the cooldown at 16, the value at 20 and two single bytes at 24
  // and 25, which makes 26.
  put_i32(out + 16, cooldown);
  put_f32(out + 20, a->value);
  out[24] = byte24;
  out[25] = attached ? 1 : 0;
  return ZARN_OK;
}

// The head, the attachment block when there is a set, then the class's own tail.
int record_write(void* stream, const uint8_t head[KIND5_RECORD_HEAD_SIZE], const ActorAttachments* set,
                 const WorldObject* o, const ActorSpawnContext* spawn, const uint8_t* tail, uint32_t tail_size) {
  // The reader learns from byte 25 of the head whether an attachment block follows. The set passed
  // here must therefore be null exactly when that byte is 0, or the tail would be read from the
  // wrong place.
  int rc = stream_write(stream, head, KIND5_RECORD_HEAD_SIZE);
  if (rc == ZARN_OK && set) rc = attachment_set_record_write(set, o, spawn, stream);
  if (rc == ZARN_OK && tail_size) rc = stream_write(stream, tail, tail_size);
  return rc;
}

// Stage one's reading: the head of the class, its object resolved and free.
int head_read(const ActorScriptContext* c, uint32_t bucket, uint32_t klass, void* stream,
              ActorRestoreProgress* progress, uint8_t head[KIND5_RECORD_HEAD_SIZE], ActorRecordHeader* h,
              WorldObject** object) {
  // A progress already in use is refused without being changed, so its stage and first error
  // survive a repeated call.
  if (progress->stage != RESTORE_STAGE_NONE || progress->error) return ZARN_EINVAL;
  if (bucket != BASIC_ACTOR_BUCKET) return progress_fail(progress, nullptr, ZARN_EINVAL);
  uint32_t state_only = 0;
  int rc = actor_record_stream_check(stream, &state_only);
  if (rc != ZARN_OK) return progress_fail(progress, nullptr, rc);
  // Checked before the first read, so busy tables leave the stream where it was.
  if (!world_tables_restorable(c->spawn)) return progress_fail(progress, nullptr, ZARN_EBUSY);
  rc = stream_read(stream, head, KIND5_RECORD_HEAD_SIZE);
  if (rc != ZARN_OK) return progress_fail(progress, nullptr, rc);
  actor_record_header_decode(head, h);
  if (h->klass != klass) return progress_fail(progress, nullptr, ZARN_EINVAL);
  progress->attached = head[25];
  // The byte is a flag with the values 0 and 1. Anything larger is refused before it can decide
  // whether an attachment block is read.
  if (head[25] > 1) return progress_fail(progress, nullptr, ZARN_EINVAL);
  WorldObject* o = world_handle_object(c->spawn, h->handle, nullptr);
  if (!o) return progress_fail(progress, nullptr, ZARN_ENODEV);
  if (o->retired || o->actor) return progress_fail(progress, nullptr, ZARN_EBUSY);
  *object = o;
  return ZARN_OK;
}

// Stage one's actor, as the head gives it.
void head_apply(Actor* a, WorldObject* o, const ActorRecordHeader* h, const uint8_t* head, int32_t* cooldown,
                uint8_t* byte24) {
  // Replaces the flags whole; the finish functions set their own bit afterwards, on top of the
  // recorded ones.
  a->flags = h->flags;
  world_object_state_set(o, actor_record_state_merge(h->state, o->lit.state));
  *cooldown = get_i32(head + 16);
  a->value = get_f32(head + 20);
  *byte24 = head[24];
}

// Stage one's part of the attachment block: the header and the controller, which stays
// the actor's transient one (the actor neither updates nor writes) until stage two.
int block_begin(Actor* a, ControllerOwner* owner, ActorController** transient, WorldObject* o,
                const ActorScriptContext* c, void* stream, ActorRestoreProgress* progress) {
  if (!progress->attached) return ZARN_OK;
  return attachment_set_record_read_begin(&owner->attachments, transient, a, o, c, stream, &progress->attachments);
}

// Stage two's: the set takes the controller, then the rest of the block.
int block_finish(ControllerOwner* owner, ActorController** transient, WorldObject* o, const ActorScriptContext* c,
                 void* stream, ActorRestoreProgress* progress) {
  // Without an attachment block there is nothing to read, and the stream already stands at the
  // class's own tail.
  if (!progress->attached) return ZARN_OK;
  ActorAttachments* set = owner->attachments;
  if (!set || !c) return ZARN_EINVAL;
  // The controller moves from the transient pointer to the set, and the pointer is cleared so that
  // it has one holder. This is done before the rest of the block is read, so after a failed read
  // the set still has it.
  if (*transient) {
    set->controller = *transient;
    *transient = nullptr;
  }
  return attachment_set_record_read_finish(set, o, c, stream, &progress->attachments);
}

BasicActor* basic_of(Actor* a) {
  // The kind is not taken alone: the kind object must also lie exactly where a BasicActor keeps
  // its owner, which shows that the cast below fits this memory.
  if (!a || a->kind != BASIC_ACTOR_KIND || actor_kind_object(a) != (void*)((uint8_t*)a + offsetof(BasicActor, owner)))
    return nullptr;
  // Relies on the Actor standing at the very start of a BasicActor.
  return (BasicActor*)(void*)a;
}

// The one line of a record that could not be written whole; bytes is what the stream holds.
void failure_line(const Actor* a, void* stream, int rc, const uint8_t head[KIND5_RECORD_HEAD_SIZE]) {
  uint64_t bytes = 0;
  const ControllerNeighbourOps* n = controller_neighbours();
  // This op is optional here; without it the line reports 0 bytes.
  if (n->stream_remaining) n->stream_remaining(n->context, stream, &bytes);
  // The label is the same for every caller, impulse props included, so the class field tells which
  // record failed.
  fprintf(stderr, "REPLAY_CLASS0_FAILURE class=%u id=%u error=%d bytes=%u attached=%u\n", (unsigned)a->klass,
          (unsigned)a->id, rc, (unsigned)bytes, (unsigned)head[25]);
}

int basic_write(Actor* a, void* stream, bool class0) {
  if (!a || !stream) return ZARN_EINVAL;
  BasicActor* b = basic_of(a);
  // Each writer accepts only its own classes, because they differ in the tail: the takeover class
  // has one and the other two do not.
  bool klass_ok = class0 ? a->klass == BASIC_CLASS_TAKEOVER
                         : (a->klass == BASIC_CLASS_EMITTER || a->klass == BASIC_CLASS_PLAIN);
  if (!b || !a->bound || !klass_ok) return ZARN_EINVAL;
  uint32_t state_only = 0;
  int rc = actor_record_stream_check(stream, &state_only);
  if (rc != ZARN_OK) return rc;
  if (b->owner.error) return b->owner.error;
  if (b->update_error) return b->update_error;
  if (a->first_error) return a->first_error;
  // A transient controller means that the first restore stage is done and the second is not, so an
  // actor between the stages cannot be recorded.
  if (b->owner.retiring || b->transient || b->source) return ZARN_EBUSY;
  WorldObject* o = actor_object(a);
  const ActorSpawnContext* spawn = b->context ? b->context->spawn : nullptr;
  if (!o || o != b->object || o->actor != a || o->retired || !world_tables_of_course(spawn)) return ZARN_ENODATA;
  const ActorAttachments* set = b->owner.attachments;
  uint8_t head[KIND5_RECORD_HEAD_SIZE] = {};
  rc = head_encode(a, spawn, o, b->contact_cooldown, b->adopted, set != nullptr, head);
  if (rc != ZARN_OK) return rc;
  uint8_t tail[8];
  put_i32(tail, b->life);
  put_i32(tail + 4, b->end_mode);
  // The tail of life and end mode is built for every class, but a size of 0 keeps it out of the
  // record for all except the takeover class.
  rc = record_write(stream, head, set, o, spawn, tail, class0 ? sizeof tail : 0u);
  // Printed only once writing has started, when the stream may hold part of a record; the refusals
  // above it are silent.
  if (rc != ZARN_OK) failure_line(a, stream, rc, head);
  return rc;
}

// The table's reader signature has no class parameter, so this function and the two after it each
// supply one.
int basic_read_class0(Actor** slot, const ActorScriptContext* c, uint32_t bucket, void* stream) {
  return basic_actor_restore(BASIC_CLASS_TAKEOVER, slot, c, bucket, stream);
}
int basic_read_emitter(Actor** slot, const ActorScriptContext* c, uint32_t bucket, void* stream) {
  return basic_actor_restore(BASIC_CLASS_EMITTER, slot, c, bucket, stream);
}
int basic_read_plain(Actor** slot, const ActorScriptContext* c, uint32_t bucket, void* stream) {
  return basic_actor_restore(BASIC_CLASS_PLAIN, slot, c, bucket, stream);
}

}  // namespace

int basic_actor_record_write(Actor* a, void* stream) { return basic_write(a, stream, false); }
int basic_actor_record_write_class0(Actor* a, void* stream) { return basic_write(a, stream, true); }

int basic_actor_restore_begin(Actor** slot, const ActorScriptContext* c, uint32_t bucket, uint32_t klass,
                              void* stream, ActorRestoreProgress* progress) {
  if (!slot || *slot || !c || !c->spawn || !c->registry || !stream || !progress) return ZARN_EINVAL;
  uint8_t head[KIND5_RECORD_HEAD_SIZE];
  ActorRecordHeader h;
  WorldObject* o = nullptr;
  int rc = head_read(c, bucket, klass, stream, progress, head, &h, &o);
  if (rc != ZARN_OK) return rc;
  // The stage advances only after the head is accepted. A failure from here on leaves it short of
  // RESTORE_STAGE_FIRST_DONE, which makes the finish function refuse.
  progress->stage = RESTORE_STAGE_READING;
  rc = basic_actor_restore_create(slot, c, o, klass, h.id);
  // The slot may or may not hold an actor at this point; progress_fail takes either and latches
  // the error on the actor if there is one.
  if (rc != ZARN_OK) return progress_fail(progress, *slot, rc);
  BasicActor* b = basic_of(*slot);
  // The recorded flags, state and values go in before the attachment block is begun, so that step
  // works on an actor that already carries them.
  head_apply(*slot, o, &h, head, &b->contact_cooldown, &b->adopted);
  rc = block_begin(*slot, &b->owner, &b->transient, o, c, stream, progress);
  if (rc != ZARN_OK) return progress_fail(progress, *slot, rc);
  progress->stage = RESTORE_STAGE_FIRST_DONE;
  return ZARN_OK;
}

int basic_actor_restore_finish(Actor* a, void* stream, ActorRestoreProgress* progress) {
  if (!progress) return ZARN_EINVAL;
  BasicActor* b = basic_of(a);
  // Accepts only a progress that stopped cleanly after stage one, so neither a skipped first stage
  // nor a second finish gets through. The error goes onto the actor only if it really is a basic
  // one.
  if (!b || !stream || progress->stage != RESTORE_STAGE_FIRST_DONE || progress->error)
    return progress_fail(progress, b ? a : nullptr, ZARN_EINVAL);
  progress->stage = RESTORE_STAGE_FINISHING;
  int rc = block_finish(&b->owner, &b->transient, b->object, b->context, stream, progress);
  if (rc != ZARN_OK) return progress_fail(progress, a, rc);
  a->flags |= 1;
  // Mirrors basic_write: the takeover class alone has these 8 bytes, and reading them for another
  // class would eat into whatever follows.
  if (a->klass == BASIC_CLASS_TAKEOVER) {
    uint8_t words[8];
    rc = stream_read(stream, words, sizeof words);
    if (rc != ZARN_OK) return progress_fail(progress, a, rc);
    b->life = get_i32(words);
    b->end_mode = get_i32(words + 4);
  }
  progress->stage = RESTORE_STAGE_DONE;
  return ZARN_OK;
}

// Runs both stages at once on the same stream. After a failure an actor that was already created
// stays in the slot with its first error, for the caller to deal with.
int basic_actor_restore(uint32_t klass, Actor** slot, const ActorScriptContext* c, uint32_t bucket, void* stream) {
  ActorRestoreProgress progress = {};
  int rc = basic_actor_restore_begin(slot, c, bucket, klass, stream, &progress);
  if (rc == ZARN_OK) rc = basic_actor_restore_finish(*slot, stream, &progress);
  return rc;
}

int kind5_record_write(Actor* a, void* stream) {
  if (!a || !stream) return ZARN_EINVAL;
  ImpulseProp* p = impulse_prop_of(a);
  if (!p || !a->bound || a->kind != IMPULSE_PROP_KIND || a->klass != IMPULSE_PROP_CLASS) return ZARN_EINVAL;
  uint32_t state_only = 0;
  int rc = actor_record_stream_check(stream, &state_only);
  if (rc != ZARN_OK) return rc;
  if (p->update_error) return p->update_error;
  if (a->first_error) return a->first_error;
  const ControllerNeighbourOps* n = controller_neighbours();
  // Same rule as for chains: during a step the stream has to be one that the neighbour ops accept.
  if (a->registry && a->registry->stepping_rate && !n->stream_accepted(n->context, stream)) return ZARN_EBUSY;
  if (p->owner.retiring || p->box_lost || p->transient) return ZARN_EBUSY;
  WorldObject* o = actor_object(a);
  if (!o || o != p->object || o->actor != a || o->retired || !p->context || !world_tables_of_course(p->context->spawn))
    return ZARN_ENODATA;
  const ActorAttachments* set = p->owner.attachments;
  const ActorSpawnContext* spawn = p->context->spawn;
  uint8_t head[KIND5_RECORD_HEAD_SIZE] = {};
  rc = head_encode(a, spawn, o, p->contact_cooldown, p->flag_byte, set != nullptr, head);
  if (rc != ZARN_OK) return rc;
  uint8_t tail[1 + KIND5_RECORD_STATE_SIZE];
  // Only whether the box is valid is recorded, not the box; kind5_restore_finish takes it from the
  // object's bounds.
  tail[0] = p->box_valid ? 1 : 0;
  impulse_state_encode(&p->state, tail + 1);
  rc = record_write(stream, head, set, o, spawn, tail, sizeof tail);
  if (rc != ZARN_OK) failure_line(a, stream, rc, head);
  return rc;
}

// Goes through the same stages as basic_actor_restore_begin and differs only in the actor it
// creates and in where the head's cooldown and byte are kept.
int kind5_restore_begin(Actor** slot, const ActorScriptContext* c, uint32_t bucket, void* stream,
                        ActorRestoreProgress* progress) {
  if (!slot || *slot || !c || !c->spawn || !c->registry || !stream || !progress) return ZARN_EINVAL;
  uint8_t head[KIND5_RECORD_HEAD_SIZE];
  ActorRecordHeader h;
  WorldObject* o = nullptr;
  int rc = head_read(c, bucket, IMPULSE_PROP_CLASS, stream, progress, head, &h, &o);
  if (rc != ZARN_OK) return rc;
  progress->stage = RESTORE_STAGE_READING;
  rc = impulse_prop_restore_create(slot, c, o, h.id);
  if (rc != ZARN_OK) return progress_fail(progress, *slot, rc);
  ImpulseProp* p = impulse_prop_of(*slot);
  head_apply(*slot, o, &h, head, &p->contact_cooldown, &p->flag_byte);
  rc = block_begin(*slot, &p->owner, &p->transient, o, c, stream, progress);
  if (rc != ZARN_OK) return progress_fail(progress, *slot, rc);
  progress->stage = RESTORE_STAGE_FIRST_DONE;
  return ZARN_OK;
}

int kind5_restore_finish(Actor* a, void* stream, ActorRestoreProgress* progress) {
  if (!progress) return ZARN_EINVAL;
  ImpulseProp* p = impulse_prop_of(a);
  if (!p || !stream || progress->stage != RESTORE_STAGE_FIRST_DONE || progress->error)
    return progress_fail(progress, p ? a : nullptr, ZARN_EINVAL);
  progress->stage = RESTORE_STAGE_FINISHING;
  int rc = block_finish(&p->owner, &p->transient, p->object, p->context, stream, progress);
  if (rc != ZARN_OK) return progress_fail(progress, a, rc);
  uint8_t rest[1 + KIND5_RECORD_STATE_SIZE];
  rc = stream_read(stream, rest, sizeof rest);
  if (rc != ZARN_OK) return progress_fail(progress, a, rc);
  // Checked before any of the tail is applied, so a bad flag leaves the box and the impulse state
  // as the creation made them.
  if (rest[0] > 1) return progress_fail(progress, a, ZARN_EINVAL);
  p->box_valid = rest[0];
  if (rest[0]) {
    // 32 bytes are two vectors of four floats. The fourth component of each, at 3 and 7, is then
    // set to 1 whatever the bounds hold there.
    memcpy(p->box, p->object->bounds, 32);
    p->box[3] = p->box[7] = 1.0f;
  }
  impulse_state_decode(rest + 1, &p->state);
  // Set after the recorded flags were applied in stage one, so the bit is on even if the record
  // had it off.
  a->flags |= IMPULSE_PARTS_DIRTY;
  progress->stage = RESTORE_STAGE_DONE;
  return ZARN_OK;
}

int kind5_restore(Actor** slot, const ActorScriptContext* c, uint32_t bucket, void* stream) {
  ActorRestoreProgress progress = {};
  int rc = kind5_restore_begin(slot, c, bucket, stream, &progress);
  if (rc == ZARN_OK) rc = kind5_restore_finish(*slot, stream, &progress);
  return rc;
}

// ---- dispatch --------------------------------------------------------------------------------------

const ActorRecordClassOps* actor_record_class_install(uint32_t klass, const ActorRecordClassOps* ops) {
  // Null is returned for a class out of range and also for a class that had no entry, so the
  // result alone does not tell the two apart.
  if (klass >= ACTOR_CLASS_COUNT) return nullptr;
  const ActorRecordClassOps* before = g_classes.ops[klass];
  // The pointer is stored, not the struct, so installed ops must stay alive as long as they are in
  // the table.
  g_classes.ops[klass] = ops ? ops : builtin(klass);
  return before;
}

const ActorRecordClassOps* actor_record_class(uint32_t klass) {
  return klass < ACTOR_CLASS_COUNT ? g_classes.ops[klass] : nullptr;
}

int actor_record_write(Actor* a, void* stream) {
  if (!a || !stream) return ZARN_EINVAL;
  uint32_t state_only = 0;
  int rc = actor_record_stream_check(stream, &state_only);
  if (rc != ZARN_OK) return rc;
  const ActorRecordClassOps* ops = actor_record_class(a->klass);
  // The built-in entries of the common classes are called by name: they inline here, and
  // the fade writer need not ask for the stream's mode again.
  if (ops && !ops->size && ops->write_stream)
    return ops->write_stream == fade_record_write ? fade_write(a, stream, true) : ops->write_stream(a, stream);
  uint8_t buffer[ACTOR_RECORD_BUFFER_SIZE];
  uint32_t size = 0;
  // A class without a fixed writer tries the generic one, which refuses everything except the
  // counter and the two marker classes.
  auto write = ops && ops->write_fixed ? ops->write_fixed : generic_record_write;
  if (write == generic_record_write)
    rc = generic_write(a, buffer, sizeof buffer, &size);
  else if (write == push_zone_record_write)
    rc = push_zone_write(a, buffer, sizeof buffer, &size);
  else
    rc = write(a, buffer, sizeof buffer, &size);
  // The fixed record is complete in the buffer before the stream is touched, so an actor that is
  // refused writes nothing.
  if (rc != ZARN_OK) return rc;
  return stream_write(stream, buffer, size);
}

int actor_record_read(uint32_t klass, Actor** slot, const ActorScriptContext* c, uint32_t bucket, void* stream) {
  if (!slot || *slot || !stream) return ZARN_EINVAL;
  const ActorRecordClassOps* ops = actor_record_class(klass);
  if (!ops) return ZARN_ENOTSUP;
  if (!ops->size) return ops->read_stream ? ops->read_stream(slot, c, bucket, stream) : ZARN_ENOTSUP;
  // Installed ops can name any size, so one that does not fit the stack buffer is refused before
  // the read.
  if (!ops->read_fixed || ops->size > ACTOR_RECORD_BUFFER_SIZE) return ZARN_ENOTSUP;
  // A fixed reader takes the record's bytes, not the stream: the bytes read the same
  // from a stream in any mode, so unlike the writers and the stream readers this path
  // does not ask for the mode.
  uint8_t buffer[ACTOR_RECORD_BUFFER_SIZE];
  // These bytes are gone from the stream even if the reader then refuses the record; nothing here
  // moves the stream back.
  int rc = stream_read(stream, buffer, ops->size);
  if (rc != ZARN_OK) return rc;
  uint32_t consumed = 0;
  // As for the writers: the common built-in readers inline here. The marker and counter
  // classes share a reader that takes the class from the record, so the class asked for
  // is matched here.
  if (ops->read_fixed == generic_record_read)
    rc = load_le16(buffer) == klass ? generic_read(slot, c, bucket, buffer, ops->size, &consumed) : ZARN_EINVAL;
  else if (ops->read_fixed == push_zone_record_read)
    rc = push_zone_read(slot, c, bucket, buffer, ops->size, &consumed);
  else
    rc = ops->read_fixed(slot, c, bucket, buffer, ops->size, &consumed);
  // A reader that succeeds without using exactly the size of its entry disagrees with the table.
  // The actor it made stays in the slot, marked with the error unless it already has one.
  if (rc == ZARN_OK && consumed != ops->size) {
    rc = ZARN_EIO;
    if (*slot && !(*slot)->first_error) (*slot)->first_error = rc;
  }
  return rc;
}
