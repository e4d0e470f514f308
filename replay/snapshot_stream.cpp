/*
 * Stores snapshot bytes in fixed-size heap buffers, reads them back, and keeps retained script and
 * world references beside them under ids. A stream is allocated, filled at its write cursor,
 * rewound and read. A borrowed view shares a range of another stream's bytes and looks references
 * up in that parent's tables; until the view is released, the parent refuses writes, new
 * references, clearing and release. The ring owns a set of such streams and moves them between a
 * free and a captured list, linked through the streams themselves, so a stream can be in one list
 * at a time.
 */
#include "replay/snapshot_stream.h"

#include <stdlib.h>
#include <string.h>

#include "game/world/world_data_block.h"
#include "host/common/status.h"
#include "script/vm/script_chunk.h"

namespace {

// With 8-byte pointers, 2^61 entries would take 2^64 bytes, which a 64-bit size cannot hold.
constexpr uint64_t kTableLimit = 1ull << 61;  // a capacity at or above it cannot be sized

// A capacity of 0 forces the count to 0 and needs no array; any other capacity needs one. The
// loops and lookups index refs up to count on the strength of this test.
bool table_ok(const void* refs, uint64_t count, uint64_t capacity) {
  if (count > capacity) return false;
  if (capacity == 0) return true;
  return capacity < kTableLimit && refs != nullptr;
}

bool tables_ok(const SnapshotStream* s) {
  return table_ok(s->scripts.refs, s->scripts.count, s->scripts.capacity) &&
         table_ok(s->worlds.refs, s->worlds.count, s->worlds.capacity);
}

// True when data plus capacity would pass the end of the address space. Cursor arithmetic and
// offsets are meaningful once this is ruled out.
bool wraps(const SnapshotStream* s) {
  uintptr_t base = reinterpret_cast<uintptr_t>(s->data);
  return s->capacity > static_cast<uint64_t>(UINTPTR_MAX - base);
}

// Covers both sides of a borrow: a stream that has been lent out and a view of another one.
bool shared(const SnapshotStream* s) { return s->borrows != 0 || s->parent != nullptr; }

bool has_tables(const SnapshotStream* s) { return s->scripts.refs != nullptr || s->worlds.refs != nullptr; }

// Releases what a table holds and frees its array; the table is left empty.
void scripts_drop(SnapshotScriptTable* t) {
  // Each entry holds one retain taken when it was added, given back here. Since the table is then
  // reset, a second drop finds nothing to release.
  for (uint64_t i = 0; t->refs && i < t->count; ++i) script_funcref_release(t->refs[i]);
  free(t->refs);
  *t = SnapshotScriptTable{};
}

void worlds_drop(SnapshotWorldTable* t) {
  for (uint64_t i = 0; t->refs && i < t->count; ++i) world_data_block_release(t->refs[i]);
  free(t->refs);
  *t = SnapshotWorldTable{};
}

void refs_drop(SnapshotStream* s) {
  scripts_drop(&s->scripts);
  worlds_drop(&s->worlds);
}

// A larger array for a full table, not yet installed: 8 entries first, then twice as many.
// *grown stays null when there is room already.
int table_grow(void* const* refs, uint64_t count, uint64_t capacity, void*** grown, uint64_t* new_capacity) {
  *grown = nullptr;
  *new_capacity = capacity;
  if (count < capacity) return 0;
  uint64_t next = capacity == 0 ? static_cast<uint64_t>(SNAPSHOT_TABLE_FIRST) : capacity * 2;
  // Refuses a doubling that would wrap or reach the limit: a capacity of 2^60 would become 2^61
  // and fails here. Usual growth is 0 to 8, then 16, then 32.
  if (capacity != 0 && (capacity > UINT64_MAX / 2 || next >= kTableLimit)) return ZARN_EOVERFLOW;
  // Matters where size_t is narrower than 64 bits, since the product below is computed in it.
  if (next > SIZE_MAX / sizeof(void*)) return ZARN_EOVERFLOW;
  void** array = static_cast<void**>(malloc(static_cast<size_t>(next) * sizeof(void*)));
  if (!array) return ZARN_ENOMEM;
  if (count) memcpy(array, refs, static_cast<size_t>(count) * sizeof(void*));
  *grown = array;
  *new_capacity = next;
  return 0;
}

// The table that answers a lookup: a view's is its parent's.
const SnapshotStream* answering(const SnapshotStream* s) { return s->parent ? s->parent : s; }

int lookup_check(const SnapshotStream* s, const void* out) {
  if (!s || !out || s->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_EINVAL;
  return 0;
}

// The caller has already ruled out a null stream. Views cannot add because lookups go to the
// parent, and a lent stream cannot because its tables must hold still for its views.
int add_check(const SnapshotStream* s) {
  if (!s->data || s->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_EINVAL;
  if (shared(s)) return ZARN_EBUSY;
  if (!tables_ok(s)) return ZARN_EBADMSG;
  return 0;
}

}  // namespace

// Overwrites the fields without freeing anything, so it is for a stream that holds no buffer,
// references or borrow. All ones in aux and marks is the starting value that snapshot_stream_clear
// puts back.
void snapshot_stream_init(SnapshotStream* s) {
  if (!s) return;
  *s = SnapshotStream{};
  s->aux = UINT32_MAX;
  for (uint32_t& m : s->marks) m = UINT32_MAX;
}

int snapshot_stream_alloc(SnapshotStream* s, uint32_t size) {
  if (!s || size == 0) return ZARN_EINVAL;
  // A stream that still has a buffer or tables has to be released first, or they would leak.
  // Content, tick, marks and list links are not touched by the allocation.
  if (s->data || has_tables(s) || shared(s)) return ZARN_EBUSY;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(size));
  if (!buffer) return ZARN_ENOMEM;
  s->data = s->write_pos = s->read_pos = buffer;
  s->capacity = size;
  s->used = 0;
  s->external = 0;
  s->format = SNAPSHOT_FORMAT_CURRENT;
  s->legacy_mark = 0;
  return 0;
}

// Opens a read-only window on bytes already written. The view's content, tick and marks are left
// as they were, which matters because players_restore decides by content.
int snapshot_stream_borrow(SnapshotStream* view, SnapshotStream* source, const uint8_t* start, uint32_t len) {
  if (!view || !source || view == source || !start || !source->data) return ZARN_EINVAL;
  // A view cannot be lent on, so a parent is one step away at most; the lookups count on that when
  // they take the parent's tables.
  if (source->format != SNAPSHOT_FORMAT_CURRENT || source->parent) return ZARN_EINVAL;
  if (wraps(source)) return ZARN_EOVERFLOW;
  if (source->used > source->capacity || !tables_ok(source)) return ZARN_EBADMSG;
  if (view->data || has_tables(view) || shared(view)) return ZARN_EBUSY;
  uintptr_t base = reinterpret_cast<uintptr_t>(source->data);
  uintptr_t at = reinterpret_cast<uintptr_t>(start);
  if (at < base) return ZARN_ERANGE;
  uint64_t offset = static_cast<uint64_t>(at - base);
  // Subtracting avoids a sum that could overflow. With 100 bytes used and a start at offset 40, a
  // length of 60 passes and 61 is refused.
  if (offset > source->used || source->used - offset < len) return ZARN_ERANGE;
  if (source->borrows == UINT32_MAX) return ZARN_EOVERFLOW;
  // Taken after the last check, so a refused borrow leaves no count behind. The matching decrement
  // is in snapshot_stream_release.
  ++source->borrows;
  view->data = view->read_pos = const_cast<uint8_t*>(start);
  // The null write cursor makes snapshot_stream_write refuse the view, which is what keeps the
  // const_cast above from leading to a write.
  view->write_pos = nullptr;
  view->capacity = len;
  view->used = len;
  view->external = 1;
  view->parent = source;
  view->legacy_mark = source->legacy_mark;
  view->format = SNAPSHOT_FORMAT_CURRENT;
  return 0;
}

// Works on owners, views and empty streams alike; the ring uses the last case for slots without a
// buffer. List links are not changed, so unlinking remains the caller's job.
int snapshot_stream_release(SnapshotStream* s) {
  if (!s) return ZARN_EINVAL;
  if (s->borrows) return ZARN_EBUSY;
  if (!tables_ok(s)) return ZARN_EBADMSG;
  // A view whose parent counts no borrows is inconsistent; going on would wrap the parent's
  // unsigned counter to its maximum.
  if (s->parent && s->parent->borrows == 0) return ZARN_EINVAL;
  if (s->parent) --s->parent->borrows;
  s->parent = nullptr;
  refs_drop(s);
  // A view's bytes belong to its parent, so they are not freed here. For an empty stream this
  // frees null, which does nothing.
  if (!s->external) free(s->data);
  s->external = 0;
  s->owner = nullptr;
  s->content = 0;
  s->data = s->write_pos = s->read_pos = nullptr;
  s->capacity = 0;
  s->used = 0;
  s->format = 0;
  s->legacy_mark = 0;
  return 0;
}

// Empties the stream but keeps its buffer, capacity and format for reuse. The tests come first, so
// a refusal changes nothing.
int snapshot_stream_clear(SnapshotStream* s) {
  if (!s) return ZARN_EINVAL;
  if (shared(s)) return ZARN_EBUSY;
  if (!tables_ok(s)) return ZARN_EBADMSG;
  refs_drop(s);
  s->legacy_mark = 0;
  s->used = 0;
  // With both cursors null, writing fails until snapshot_stream_restart and reading until
  // snapshot_stream_rewind_read.
  s->write_pos = s->read_pos = nullptr;
  s->owner = nullptr;
  s->content = 0;
  s->tick = 0;
  s->aux = UINT32_MAX;
  for (uint32_t& m : s->marks) m = UINT32_MAX;
  s->keyframe = 0;
  return 0;
}

// Begins a new recording in the same buffer. The old bytes are not erased, but used drops to 0 so
// they can no longer be read. The read cursor is not moved; rewind it before reading the new data.
int snapshot_stream_restart(SnapshotStream* s) {
  if (!s || !s->data) return ZARN_EINVAL;
  if (shared(s)) return ZARN_EBUSY;
  if (!tables_ok(s)) return ZARN_EBADMSG;
  if (wraps(s)) return ZARN_EOVERFLOW;
  refs_drop(s);
  s->legacy_mark = 0;
  s->write_pos = s->data;
  s->used = 0;
  return 0;
}

void snapshot_stream_rewind_read(SnapshotStream* s) {
  if (s) s->read_pos = s->data;
}

// Appends all of the bytes or none: each refusal comes before the copy and leaves cursor and used
// as they were.
int snapshot_stream_write(SnapshotStream* s, const void* bytes, uint32_t len) {
  if (!s || !s->data || !s->write_pos || (!bytes && len > 0)) return ZARN_EINVAL;
  if (shared(s)) return ZARN_EBUSY;
  if (wraps(s)) return ZARN_EOVERFLOW;
  if (s->used > s->capacity) return ZARN_EBADMSG;
  // The cursor must sit exactly at the end of the written bytes, since used is advanced with it
  // and the two would otherwise describe different data.
  if (s->write_pos != s->data + s->used) return ZARN_ENOSPC;
  // Added in 64 bits so that a large length cannot wrap. With capacity 100 and 90 used, 10 bytes
  // fit and 11 are refused.
  uint64_t end = static_cast<uint64_t>(s->used) + len;
  if (end > UINT32_MAX || end > s->capacity) return ZARN_ENOSPC;
  // Returns before memcpy because the source may be null when the length is 0.
  if (len == 0) return 0;
  memcpy(s->write_pos, bytes, len);
  s->write_pos += len;
  s->used = static_cast<uint32_t>(end);
  return 0;
}

namespace {

// The read cursor's offset when it lies inside the written bytes.
bool read_offset(const SnapshotStream* s, uint64_t* offset) {
  uintptr_t base = reinterpret_cast<uintptr_t>(s->data);
  uintptr_t at = reinterpret_cast<uintptr_t>(s->read_pos);
  if (at < base) return false;
  *offset = static_cast<uint64_t>(at - base);
  // Equality is allowed: a cursor at the very end is valid with nothing left, so a read of 0 bytes
  // there succeeds and one of 1 byte fails.
  return *offset <= s->used;
}

}  // namespace

// Has no borrow test, so views and lent streams can both be read. A request for more than remains
// answers ZARN_ENODATA without moving the cursor, so there is no partial read.
int snapshot_stream_read(SnapshotStream* s, void* bytes, uint32_t len) {
  if (!s || !s->data || !s->read_pos || (!bytes && len > 0)) return ZARN_EINVAL;
  if (wraps(s)) return ZARN_EOVERFLOW;
  if (s->used > s->capacity) return ZARN_EBADMSG;
  uint64_t offset = 0;
  if (!read_offset(s, &offset) || s->used - offset < len) return ZARN_ENODATA;
  if (len == 0) return 0;
  memcpy(bytes, s->read_pos, len);
  s->read_pos += len;
  return 0;
}

int snapshot_stream_remaining(const SnapshotStream* s, uint32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!s || !s->data) return ZARN_EINVAL;
  if (wraps(s)) return ZARN_EOVERFLOW;
  if (s->used > s->capacity) return ZARN_EBADMSG;
  if (!s->read_pos) return ZARN_EINVAL;
  uint64_t offset = 0;
  if (!read_offset(s, &offset)) return ZARN_ENODATA;
  *out = static_cast<uint32_t>(s->used - offset);
  return 0;
}

// Adding a reference that is already present returns its first id and takes no second retain, so
// one release per entry balances the count.
int snapshot_stream_add_script_ref(SnapshotStream* s, ScriptFuncRef* ref, uint32_t* id) {
  if (!s || !ref || !id) return ZARN_EINVAL;
  if (!ref->prototype) return ZARN_EINVAL;
  if (int rc = add_check(s)) return rc;
  SnapshotScriptTable* t = &s->scripts;
  for (uint64_t i = 0; i < t->count; ++i) {
    if (t->refs[i] == ref) {
      *id = static_cast<uint32_t>(i + 1);
      return 0;
    }
  }
  if (t->count + 1 > SNAPSHOT_ID_LIMIT) return ZARN_EOVERFLOW;
  void** grown = nullptr;
  uint64_t capacity = 0;
  if (int rc = table_grow(reinterpret_cast<void* const*>(t->refs), t->count, t->capacity, &grown, &capacity)) {
    return rc;
  }
  // Retained after the larger array is ready but before it is installed, so either failure leaves
  // the table as it was. Freeing grown is fine when it is null because no growth was needed.
  if (!script_funcref_retain(ref)) {
    free(grown);
    return ZARN_EOVERFLOW;
  }
  if (grown) {
    free(t->refs);
    t->refs = reinterpret_cast<ScriptFuncRef**>(grown);
    t->capacity = capacity;
  }
  // With two entries present, the new one goes to index 2, the count becomes 3 and the id is 3.
  t->refs[t->count++] = ref;
  *id = static_cast<uint32_t>(t->count);
  return 0;
}

// The pointer is handed out without a retain of its own; the table's hold ends when the answering
// stream is cleared, restarted or released.
int snapshot_stream_get_script_ref(const SnapshotStream* s, uint32_t id, ScriptFuncRef** out) {
  if (int rc = lookup_check(s, out)) return rc;
  *out = nullptr;
  const SnapshotStream* a = answering(s);
  if (!tables_ok(a)) return ZARN_EBADMSG;
  // The answering stream must itself be an owner in the current format, even when the view passed
  // the first check.
  if (a->parent || a->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_EINVAL;
  if (id == 0 || id > a->scripts.count || !a->scripts.refs[id - 1]) return ZARN_ENODATA;
  *out = a->scripts.refs[id - 1];
  return 0;
}

int snapshot_stream_add_world_ref(SnapshotStream* s, WorldDataBlock* block, uint32_t* id) {
  if (!s || !block || !id) return ZARN_EINVAL;
  // Limited to loaded volume blocks with at least one entry; the test comes before the search, so
  // a block already in the table is refused too once it no longer qualifies.
  if (!block->loaded || block->type != WORLD_BLOCK_VOLUMES || block->count == 0) return ZARN_EINVAL;
  if (int rc = add_check(s)) return rc;
  SnapshotWorldTable* t = &s->worlds;
  for (uint64_t i = 0; i < t->count; ++i) {
    if (t->refs[i] == block) {
      *id = static_cast<uint32_t>(i + 1);
      return 0;
    }
  }
  if (t->count + 1 > SNAPSHOT_ID_LIMIT) return ZARN_EOVERFLOW;
  void** grown = nullptr;
  uint64_t capacity = 0;
  if (int rc = table_grow(reinterpret_cast<void* const*>(t->refs), t->count, t->capacity, &grown, &capacity)) {
    return rc;
  }
  // Unlike the script retain, which answers true on success, this one answers 0 on success and an
  // error code otherwise. The order of growth, retain and install is the same.
  if (int rc = world_data_block_retain(block)) {
    free(grown);
    return rc;
  }
  if (grown) {
    free(t->refs);
    t->refs = reinterpret_cast<WorldDataBlock**>(grown);
    t->capacity = capacity;
  }
  t->refs[t->count++] = block;
  *id = static_cast<uint32_t>(t->count);
  return 0;
}

int snapshot_stream_get_world_ref(const SnapshotStream* s, uint32_t id, WorldDataBlock** out) {
  if (int rc = lookup_check(s, out)) return rc;
  *out = nullptr;
  const SnapshotStream* a = answering(s);
  if (!tables_ok(a)) return ZARN_EBADMSG;
  if (a->parent || a->format != SNAPSHOT_FORMAT_CURRENT) return ZARN_EINVAL;
  if (id == 0 || id > a->worlds.count || !a->worlds.refs[id - 1]) return ZARN_ENODATA;
  *out = a->worlds.refs[id - 1];
  return 0;
}

int snapshot_stream_check_refs(const SnapshotStream* s) { return s && tables_ok(s) ? 0 : ZARN_EBADMSG; }

void snapshot_stream_drop_refs(SnapshotStream* s) {
  if (s) refs_drop(s);
}

// ---- lists ---------------------------------------------------------------------------------

void snapshot_list_init(SnapshotList* list) {
  if (list) *list = SnapshotList{};
}

// Overwrites the stream's links, so it must not be in a list at this point; otherwise its old
// neighbours would still point at it.
void snapshot_list_push_back(SnapshotList* list, SnapshotStream* s) {
  if (!list || !s) return;
  s->prev = list->tail;
  s->next = nullptr;
  if (list->tail) list->tail->next = s;
  list->tail = s;
  if (!list->head) list->head = s;
  ++list->count;
}

// The ends are tested separately from the neighbours, so a lone entry leaves both head and tail
// null. The cleared links make the stream ready for another push.
void snapshot_list_unlink(SnapshotList* list, SnapshotStream* s) {
  if (!list || !s) return;
  if (s->prev) s->prev->next = s->next;
  if (s->next) s->next->prev = s->prev;
  if (list->head == s) list->head = s->next;
  if (list->tail == s) list->tail = s->prev;
  s->next = s->prev = nullptr;
  if (list->count) --list->count;
}

SnapshotStream* snapshot_list_pop_front(SnapshotList* list) {
  if (!list || !list->head) return nullptr;
  SnapshotStream* s = list->head;
  snapshot_list_unlink(list, s);
  return s;
}

// Expects ticks in ascending order and gives the entry in force at the tick. With 10, 20 and 30, a
// tick of 25 gives 20 and 40 gives 30; a walk that finds no match ends at the last entry.
SnapshotStream* snapshot_list_find_tick(SnapshotStream* const* head, int32_t tick) {
  if (!head || !*head) return nullptr;
  SnapshotStream* node = *head;
  while (node->next) {
    if (node->tick == tick || (node->tick < tick && node->next->tick > tick)) break;
    node = node->next;
  }
  return node;
}

// ---- the capture ring ----------------------------------------------------------------------

namespace {

// Pops one by one instead of just resetting the head, so that the links inside the streams are
// cleared as well.
void list_empty(SnapshotList* list) {
  while (snapshot_list_pop_front(list)) {
  }
  snapshot_list_init(list);
}

// The checks every ring operation but the allocation starts with: 34 a slot count past the
// slots, 16 a borrowed or borrowing slot, 104 a damaged table.
int ring_check(const SnapshotRing* r, const SnapshotStream* except) {
  if (r->slot_count > SNAPSHOT_RING_SLOTS) return ZARN_ERANGE;
  for (const SnapshotStream& s : r->slots) {
    // A slot may carry exactly one borrow if it is the parent of the excepted view, and none
    // otherwise. A second view on the same slot therefore still counts as busy.
    uint32_t allowed = except && except->parent == &s ? 1u : 0u;
    if (s.borrows != allowed || s.parent) return ZARN_EBUSY;
  }
  // A second pass, so that a busy slot is reported ahead of a damaged table wherever the two lie.
  for (const SnapshotStream& s : r->slots) {
    if (!tables_ok(&s)) return ZARN_EBADMSG;
  }
  return 0;
}

}  // namespace

void snapshot_ring_init(SnapshotRing* r) {
  if (!r) return;
  for (SnapshotStream& s : r->slots) snapshot_stream_init(&s);
  snapshot_list_init(&r->captured);
  snapshot_list_init(&r->free_list);
  r->slot_count = 0;
  r->slot_size = 0;
  r->reserved = 0;
}

// Gives the slots their buffers but leaves the lists alone; snapshot_ring_reset is what queues the
// slots as free.
int snapshot_ring_alloc(SnapshotRing* r) {
  if (!r) return ZARN_EINVAL;
  for (const SnapshotStream& s : r->slots) {
    if (s.data || has_tables(&s) || shared(&s)) return ZARN_EBUSY;
  }
  r->slot_count = SNAPSHOT_RING_IN_USE;
  r->slot_size = SNAPSHOT_RING_SLOT_BYTES;
  for (uint32_t i = 0; i < SNAPSHOT_RING_IN_USE; ++i) {
    if (r->slots[i].data) continue;
    // Slots allocated before a failure keep their buffers. snapshot_ring_release goes over all
    // slots and takes them back.
    if (int rc = snapshot_stream_alloc(&r->slots[i], SNAPSHOT_RING_SLOT_BYTES)) return rc;
  }
  return 0;
}

int snapshot_ring_reset(SnapshotRing* r) {
  if (!r) return ZARN_EINVAL;
  // Covers what snapshot_stream_clear would refuse, so the loop below does not stop halfway with
  // some slots cleared.
  if (int rc = ring_check(r, nullptr)) return rc;
  if (r->slot_count == 0) {
    list_empty(&r->captured);
    list_empty(&r->free_list);
    return 0;
  }
  for (uint32_t i = 0; i < r->slot_count; ++i) {
    if (int rc = snapshot_stream_clear(&r->slots[i])) return rc;
  }
  // Both lists are emptied before the slots are queued again, because a push rewrites the links
  // that a list still in use would depend on.
  list_empty(&r->captured);
  list_empty(&r->free_list);
  for (uint32_t i = 0; i < r->slot_count; ++i) snapshot_list_push_back(&r->free_list, &r->slots[i]);
  return 0;
}

int snapshot_ring_check_idle(const SnapshotRing* r) {
  if (!r) return ZARN_EINVAL;
  return ring_check(r, nullptr);
}

// Lets an operation go ahead while the caller itself holds one view into the ring. If that view's
// parent is not a slot, this is the plain idle test.
int snapshot_ring_check_idle_except(const SnapshotRing* r, const SnapshotStream* s) {
  if (!r || !s) return ZARN_EINVAL;
  return ring_check(r, s);
}

int snapshot_ring_release(SnapshotRing* r) {
  if (!r) return ZARN_EINVAL;
  if (int rc = ring_check(r, nullptr)) return rc;
  for (SnapshotStream& s : r->slots) {
    if (int rc = snapshot_stream_release(&s)) return rc;
  }
  // The links are still intact here because releasing a stream does not touch them, and the
  // streams live in the ring and not in the freed buffers.
  list_empty(&r->captured);
  list_empty(&r->free_list);
  r->slot_count = 0;
  r->slot_size = 0;
  r->reserved = 0;
  return 0;
}
