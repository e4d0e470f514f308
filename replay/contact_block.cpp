/*
 * Saves the riders' contact lists as a block of rows and puts them back. Capturing turns object
 * pointers into world handles and mesh records into a stream reference with a part index; encoding
 * writes the rows and validates the result. A restore builds working lists beside the live ones,
 * and its commit swaps the two and sets the session's step words. Closing a committed restore
 * swaps them back unless a clear has already dropped the old contacts. Checkpoints follow the same
 * open, commit, clear and close order with rows kept in memory, and both paths resolve objects
 * through one installed set of world tables.
 */
#include "replay/contact_block.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/world_object.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/record/rider_record.h"
#include "game/world/course_world_objects.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/replay_token.h"
#include "replay/track_block.h"

// The response is copied as raw words into a row's result and back, so its size is part of the
// block format.
static_assert(sizeof(RiderContactResponse) == 52, "13 result words");
// The rows copy runs of words that start at named members of this struct; a change of its layout
// would change what they carry.
static_assert(sizeof(CollisionHit) == 128, "the contact description");

namespace {

const uint8_t kMagic[4] = {'S', 'P', 'M', 'I'};

// ---- world tables -----------------------------------------------------------------------

CourseWorld* course_of(RaceSession* s) {
  return s && s->context ? static_cast<CourseWorld*>(s->context->course) : nullptr;
}

uint32_t course_handle(void*, RaceSession* s, const WorldObject* object) {
  uint32_t h = 0xFFFFFFFFu;
  // All lookup failures become 0xFFFFFFFF, the one value the gathering treats as no handle.
  if (course_world_object_handle(course_of(s), object, &h) != ZARN_OK) return 0xFFFFFFFFu;
  return h;
}

WorldObject* course_get(void*, RaceSession* s, uint32_t handle) {
  CourseWorld* w = course_of(s);
  return w ? course_world_object_get(w, handle) : nullptr;
}

const ContactWorldTables kCourseTables = {nullptr, course_handle, course_get};
// Kept by pointer, so an installed table must stay alive until another one replaces it.
const ContactWorldTables* g_tables = &kCourseTables;

// ---- session words ----------------------------------------------------------------------

uint64_t prepared_step(const RaceSession* s) { return s->physics.serial; }
uint64_t committed_step(const RaceSession* s) { return s->physics.last_finished_serial; }
void set_steps(RaceSession* s, uint64_t prepared, uint64_t committed) {
  s->physics.serial = prepared;
  s->physics.last_finished_serial = committed;
}

bool same_identity(const CaptureIdentity& a, const CaptureIdentity& b) {
  return a.epoch == b.epoch && a.ticks == b.ticks && a.step == b.step && a.epoch_start_ns == b.epoch_start_ns &&
         a.tick == b.tick && a.layout == b.layout;
}

// The frame riders with their layout codes; 34 for a selection above 5.
int frame_riders(RaceSession* s, Rider** riders, uint32_t* count, uint32_t* layout) {
  *layout = 0;
  int rc = player_frame_collect_riders(s, riders, count);
  if (rc != ZARN_OK) return rc;
  // Packs the riders in frame order, three bits each: selections 2 then 0 give 3 | 1 << 3 = 11.
  // The limit of 5 keeps each code within its three bits.
  for (uint32_t i = 0; i < *count; ++i) {
    const int32_t sel = riders[i]->select.selection;
    if (sel < 0 || sel > 5) return ZARN_ERANGE;
    *layout |= (uint32_t)(sel + 1) << (3 * i);
  }
  return ZARN_OK;
}

// The block's type-3 table, as the rider contacts check it.
int block_parts(const void* block, ContactDataTable* t) {
  const RiderWorldOps* w = rider_world_ops();
  int rc = w->block_table(w->context, block, t);
  if (rc != ZARN_OK) return rc;
  // An entry size of 0 is refused here because the gathering divides by it.
  if (t->type != 3 || t->count == 0 || !t->entries || t->entry_size == 0) return ZARN_NOT_NOW;
  return ZARN_OK;
}

// ---- cursor fields ----------------------------------------------------------------------

bool room(const ContactCursor* c, uint64_t n) { return c->pos <= c->length && c->length - c->pos >= n; }

// The field helpers do no bounds check of their own. Callers test the room for a whole header,
// rider head or row first.
void u32_field(ContactCursor* c, uint32_t* v, int write) {
  if (write) store_le32(c->bytes + c->pos, *v);
  else *v = load_le32(c->bytes + c->pos);
  c->pos += 4;
}

void u64_field(ContactCursor* c, uint64_t* v, int write) {
  if (write) store_le64(c->bytes + c->pos, *v);
  else *v = load_le64(c->bytes + c->pos);
  c->pos += 8;
}

void words_field(ContactCursor* c, uint32_t* v, uint32_t n, int write) {
  for (uint32_t i = 0; i < n; ++i) u32_field(c, &v[i], write);
}

// The rows of a capture from a rider's list.
void row_from(const RiderContact& r, uint32_t object_id, uint32_t world_ref, uint32_t part_index, ContactRow* row) {
  // Clears the links as well, which the encoder insists on.
  memset(row, 0, sizeof(*row));
  row->tick = r.stamp.serial;
  row->state = r.phase;
  row->object_id = object_id;
  row->world_ref = world_ref;
  row->part_index = part_index;
  // The copy lengths come from the row's arrays and run over the members that follow the named
  // one. contact_restore_add copies the same runs back, so the two must change together.
  memcpy(row->words, &r.hit.point, sizeof(row->words));
  memcpy(row->more, &r.hit.depth, sizeof(row->more));
  memcpy(row->tail, r.hit.cell, sizeof(row->tail));
  memcpy(row->result, &r.response, sizeof(row->result));
}

bool row_has_link(const ContactRow& r) { return r.links[0] || r.links[1] || r.links[2] || r.links[3]; }

}  // namespace

const ContactWorldTables* contact_world_tables_default(void) { return &kCourseTables; }

// Null puts the course tables back. The earlier table is returned so that a caller can reinstall
// it afterwards.
const ContactWorldTables* contact_world_tables_install(const ContactWorldTables* tables) {
  const ContactWorldTables* before = g_tables;
  g_tables = tables ? tables : &kCourseTables;
  return before;
}

const ContactWorldTables* contact_world_tables(void) { return g_tables; }

// ---- block layout -----------------------------------------------------------------------

int contact_block_header(ContactCursor* c, CaptureIdentity* id, uint64_t* step, uint32_t* count, int write) {
  if (!c || !c->bytes || !id || !step || !count) return ZARN_EINVAL;
  if (!room(c, CONTACT_BLOCK_HEADER)) return ZARN_EILSEQ;
  uint8_t* h = c->bytes + c->pos;
  if (write) {
    memcpy(h, kMagic, 4);
    store_le32(h + 4, CONTACT_BLOCK_VERSION);
    store_le32(h + 8, *count);
    store_le32(h + 12, 0);
    store_le64(h + 16, id->epoch);
    store_le64(h + 24, id->ticks);
    store_le64(h + 32, id->step);
    store_le64(h + 40, id->epoch_start_ns);
    store_le32(h + 48, id->tick);
    store_le32(h + 52, id->layout);
    store_le64(h + 56, *step);
    c->pos += CONTACT_BLOCK_HEADER;
    return ZARN_OK;
  }
  // The values are matched by position, so this list depends on the order in which CaptureIdentity
  // declares its members.
  const CaptureIdentity got = {load_le64(h + 16), load_le64(h + 24), load_le64(h + 32), load_le64(h + 40),
                               load_le32(h + 48), load_le32(h + 52)};
  const uint32_t riders = load_le32(h + 8);
  const uint64_t s = load_le64(h + 56);
  // The identity is compared with the caller's, not merely read, so a block of another moment is
  // refused. The outs and the position change only after all of it holds.
  if (memcmp(h, kMagic, 4) != 0 || load_le32(h + 4) != CONTACT_BLOCK_VERSION || load_le32(h + 12) != 0 ||
      !same_identity(got, *id) || riders == 0 || riders > CONTACT_RIDERS_MAX || s == 0)
    return ZARN_EILSEQ;
  *count = riders;
  *step = s;
  c->pos += CONTACT_BLOCK_HEADER;
  return ZARN_OK;
}

int contact_block_row(ContactCursor* c, ContactRow* row, int write) {
  if (!c || !c->bytes || !row) return ZARN_EINVAL;
  // One test covers the whole row: 8 bytes of tick, 16 of words and 36 four-byte contact words,
  // 168 in all.
  if (!room(c, CONTACT_ROW_SIZE)) return ZARN_EILSEQ;
  // The links are not in the bytes, so a row that is read must not keep old ones.
  if (!write) memset(row, 0, sizeof(*row));
  u64_field(c, &row->tick, write);
  u32_field(c, &row->state, write);
  u32_field(c, &row->object_id, write);
  u32_field(c, &row->world_ref, write);
  u32_field(c, &row->part_index, write);
  words_field(c, row->words, 16, write);
  words_field(c, row->more, 5, write);
  words_field(c, row->tail, 2, write);
  words_field(c, row->result, 13, write);
  return ZARN_OK;
}

namespace {

// Walks a block: the header, then each rider record with its rows. With a visitor, each
// rider record and row is handed over as it is read.
struct BlockVisit {
  // Passed through untouched to both callbacks. A callback's non-zero result stops the walk and
  // becomes its result.
  void* context;
  int (*rider)(void* context, uint32_t index, uint32_t selection, uint32_t queued, uint32_t current);
  int (*row)(void* context, uint32_t index, const ContactRow* row, uint32_t current);
};

int walk_block(const uint8_t* bytes, size_t length, const CaptureIdentity* id, uint64_t* out_step,
               uint32_t* out_count, const SnapshotStream* stream, const BlockVisit* visit) {
  if (!bytes || !id || length < CONTACT_BLOCK_HEADER) return ZARN_EINVAL;
  if (id->epoch == 0 || id->ticks == 0 || id->step == 0) return ZARN_EILSEQ;
  TrackPoint p = {};
  p.ticks = id->ticks;
  p.epoch_start_ns = id->epoch_start_ns;
  uint64_t t = 0;
  // Only the result code counts here: a moment that cannot be turned into a time is refused.
  if (track_point_time(&p, &t) != ZARN_OK) return ZARN_EILSEQ;
  // The cast is needed because one cursor type serves both directions; this walk only reads.
  ContactCursor c = {const_cast<uint8_t*>(bytes), length, 0};
  CaptureIdentity want = *id;
  uint64_t step = 0;
  uint32_t riders = 0;
  int rc = contact_block_header(&c, &want, &step, &riders, 0);
  if (rc != ZARN_OK) return rc;
  uint32_t seen = 0, layout = 0;
  for (uint32_t i = 0; i < riders; ++i) {
    if (!room(&c, CONTACT_RIDER_HEAD)) return ZARN_EILSEQ;
    uint32_t sel = 0, queued = 0, current = 0;
    u32_field(&c, &sel, 0);
    u32_field(&c, &queued, 0);
    u32_field(&c, &current, 0);
    // The selection is bounded before the shift, and queued is bounded alone before the sum.
    // Otherwise queued 0xFFFFFFFF with current 1 would wrap to 0 and pass.
    if (sel > 5 || (seen & (1u << sel)) || current > 1 || queued > CONTACT_ROWS_MAX ||
        queued + current > CONTACT_ROWS_MAX)
      return ZARN_EILSEQ;
    seen |= 1u << sel;
    layout |= (sel + 1) << (3 * i);
    if (visit && visit->rider) {
      rc = visit->rider(visit->context, i, sel, queued, current);
      if (rc != ZARN_OK) return rc;
    }
    // Restarts for each rider. Ticks must rise strictly and stay at or below the block's step, so
    // tick 0 and repeats are refused, and a current row, being last, is the rider's newest: 5, 7,
    // then 9.
    uint64_t previous = 0;
    for (uint32_t k = 0; k < queued + current; ++k) {
      ContactRow row;
      rc = contact_block_row(&c, &row, 0);
      if (rc != ZARN_OK) return rc;
      if (row.tick <= previous || row.tick > step || row.state > 1 || (row.part_index && !row.world_ref))
        return ZARN_EILSEQ;
      previous = row.tick;
      // Mesh references are resolved only when there is a stream. The encoder validates its own
      // bytes without one and so checks their form alone.
      if (stream && row.world_ref) {
        WorldDataBlock* block = nullptr;
        rc = snapshot_stream_get_world_ref(stream, row.world_ref, &block);
        if (rc != ZARN_OK) return rc;
        ContactDataTable table = {};
        if (block_parts(block, &table) != ZARN_OK || table.count <= row.part_index) return ZARN_NOT_NOW;
      }
      if (visit && visit->row) {
        // The current contact is the row after the queued ones. With 2 queued and 1 current, rows
        // 0 and 1 are queued and row 2 is current; without a current one the loop ends before k
        // reaches queued.
        rc = visit->row(visit->context, i, &row, k == queued ? 1u : 0u);
        if (rc != ZARN_OK) return rc;
      }
    }
  }
  // Refuses trailing bytes, and also the right riders in the wrong order, since the rebuilt layout
  // depends on their position.
  if (c.pos != length || layout != id->layout) return ZARN_EILSEQ;
  if (out_step) *out_step = step;
  if (out_count) *out_count = riders;
  return ZARN_OK;
}

}  // namespace

int contact_block_validate(const uint8_t* bytes, size_t length, const CaptureIdentity* id, uint64_t* out_step,
                           uint32_t* out_count, const SnapshotStream* stream) {
  if (out_step) *out_step = 0;
  if (out_count) *out_count = 0;
  if (!out_step || !out_count) return ZARN_EINVAL;
  return walk_block(bytes, length, id, out_step, out_count, stream, nullptr);
}

int contact_block_check(const uint8_t* bytes, size_t length, const CaptureIdentity* id,
                        const SnapshotStream* stream) {
  // The stream is required so that mesh references are resolved against real blocks, not just
  // checked for form.
  if (!stream) return ZARN_EINVAL;
  uint64_t step = 0;
  uint32_t count = 0;
  return contact_block_validate(bytes, length, id, &step, &count, stream);
}

int contact_block_encode(const ContactCapture* caps, uint32_t count, uint64_t contact_step,
                         const CaptureIdentity* id, uint8_t** out, size_t* out_length) {
  if (out_length) *out_length = 0;
  if (!caps || !id || !out || *out || !out_length || count == 0 || count > CONTACT_RIDERS_MAX) return ZARN_EINVAL;
  // The size is computed exactly, not estimated; the position after writing must land on it.
  uint64_t size = CONTACT_BLOCK_HEADER + (uint64_t)CONTACT_RIDER_HEAD * count;
  for (uint32_t i = 0; i < count; ++i) {
    // The current flag is limited to 0 or 1 first, so the subtraction cannot go below zero.
    if (caps[i].current > 1 || caps[i].queued > CONTACT_ROWS_MAX - caps[i].current) return ZARN_ERANGE;
    size += (uint64_t)CONTACT_ROW_SIZE * (caps[i].queued + caps[i].current);
  }
  uint8_t* b = static_cast<uint8_t*>(calloc(1, (size_t)size));
  if (!b) return ZARN_ENOMEM;
  ContactCursor c = {b, size, 0};
  CaptureIdentity copy = *id;
  uint64_t step = contact_step;
  uint32_t riders = count;
  int rc = contact_block_header(&c, &copy, &step, &riders, 1);
  for (uint32_t i = 0; rc == ZARN_OK && i < count; ++i) {
    const ContactCapture& cap = caps[i];
    uint32_t sel = cap.selection, queued = cap.queued, current = cap.current;
    if (!room(&c, CONTACT_RIDER_HEAD)) rc = ZARN_EILSEQ;
    if (rc != ZARN_OK) break;
    u32_field(&c, &sel, 1);
    u32_field(&c, &queued, 1);
    u32_field(&c, &current, 1);
    for (uint32_t k = 0; rc == ZARN_OK && k < queued + current; ++k) {
      // Works on a copy because the field helpers take a writable pointer in both directions.
      ContactRow row = cap.rows[k];
      // The byte row has no place for links, so writing a linked row would lose them without
      // notice; it is refused instead.
      if (row_has_link(row)) rc = ZARN_EINVAL;
      else rc = contact_block_row(&c, &row, 1);
    }
  }
  if (rc == ZARN_OK && c.pos != size) rc = ZARN_EILSEQ;
  uint64_t got_step = 0;
  uint32_t got_count = 0;
  // The fresh bytes must pass the reader's own checks, which also catches rows out of order or
  // riders that do not match the identity's layout.
  if (rc == ZARN_OK) rc = contact_block_validate(b, (size_t)size, id, &got_step, &got_count, nullptr);
  if (rc != ZARN_OK) {
    free(b);
    return rc;
  }
  *out = b;
  *out_length = (size_t)size;
  return ZARN_OK;
}

// ---- capture ----------------------------------------------------------------------------

int contact_capture_gather(RaceSession* s, Rider* const* riders, uint32_t count, SnapshotStream* stream,
                           ContactCapture* caps) {
  if (!s || !riders || !stream || !caps || count > CONTACT_RIDERS_MAX) return ZARN_EINVAL;
  const ContactWorldTables* tables = contact_world_tables();
  for (uint32_t i = 0; i < count; ++i) {
    ContactCapture& cap = caps[i];
    memset(&cap, 0, sizeof(cap));
    const RiderContactList* l = rider_contact_list(riders[i]);
    if (!l || riders[i]->select.selection < 0 || riders[i]->select.selection > 5) return ZARN_EINVAL;
    cap.selection = (uint32_t)riders[i]->select.selection;
    if (l->count > CONTACT_ROWS_MAX) return ZARN_ERANGE;
    cap.queued = l->count;
    // An unfinished current contact with an object is kept as one more row; a finished or empty
    // one is left out.
    cap.current = l->current.hit.object && l->current.phase != RIDER_CONTACT_FINISHED ? 1 : 0;
    if (cap.queued + cap.current > CONTACT_ROWS_MAX) return ZARN_ERANGE;
    for (uint32_t k = 0; k < cap.queued + cap.current; ++k) {
      // Position queued, just past the list, is expected to yield the current contact.
      RiderContact r;
      int rc = rider_contact_at(l, k, &r);
      if (rc != ZARN_OK) return rc;
      // A row can name only a world object, so a contact without one, or with a patch, cannot be
      // captured.
      if (!r.hit.object || r.hit.patch) return ZARN_ENOTSUP;
      const uint32_t handle = tables->object_handle(tables->context, s, r.hit.object);
      // The handle must lead back to the same object. Otherwise a restore would attach the contact
      // to another one.
      if (handle == 0xFFFFFFFFu || tables->object_get(tables->context, s, handle) != r.hit.object)
        return ZARN_NOT_NOW;
      uint32_t ref = 0, part = 0;
      if (r.hit.mesh_list) {
        ContactDataTable t = {};
        if (block_parts(r.hit.mesh_list, &t) != ZARN_OK) return ZARN_NOT_NOW;
        const char* first = static_cast<const char*>(t.entries);
        const char* e = static_cast<const char*>(r.hit.mesh_record);
        // The record must sit on an entry boundary inside the table. With 32-byte entries, offset
        // 64 is part 2 and needs a count of at least 3; offset 70 is refused.
        if (!e || e < first || e >= first + (size_t)t.count * t.entry_size || (size_t)(e - first) % t.entry_size)
          return ZARN_NOT_NOW;
        part = (uint32_t)((size_t)(e - first) / t.entry_size);
        rc = snapshot_stream_add_world_ref(stream, static_cast<WorldDataBlock*>(r.hit.mesh_list), &ref);
        if (rc != ZARN_OK) return rc;
      } else if (r.hit.mesh_record) {
        // A mesh record without its list has no table to be indexed in, so it cannot be stored.
        return ZARN_NOT_NOW;
      }
      row_from(r, handle, ref, part, &cap.rows[k]);
    }
  }
  return ZARN_OK;
}

int contact_block_capture(RaceSession* s, const CaptureIdentity* id, SnapshotStream* stream, uint8_t** out,
                          size_t* out_length) {
  if (out) *out = nullptr;
  if (out_length) *out_length = 0;
  if (!out || !out_length || !id || !stream || !s || !s->context || !s->context->course) return ZARN_EINVAL;
  int rc = rider_contact_check_all(s);
  if (rc != ZARN_OK) return rc;
  Rider* riders[CONTACT_RIDERS_MAX] = {};
  uint32_t count = 0, layout = 0;
  rc = frame_riders(s, riders, &count, &layout);
  if (rc != ZARN_OK) return rc;
  if (count == 0 || layout != id->layout) return ZARN_NOT_NOW;
  // The session must rest between steps, with its last finished step at the identity's tick;
  // otherwise the lists would belong to another moment than the block claims.
  if (prepared_step(s) != committed_step(s) || committed_step(s) == 0 || s->epoch != id->epoch ||
      s->staging.step_index != id->ticks || !s->physics.last_finished || s->physics.last_finished_tick != id->tick)
    return ZARN_EBUSY;
  ContactCapture* caps = static_cast<ContactCapture*>(calloc(count, sizeof(ContactCapture)));
  if (!caps) return ZARN_ENOMEM;
  rc = contact_capture_gather(s, riders, count, stream, caps);
  // On a failure the out pointer stays null from the clearing above, and the gathered rows are
  // freed either way.
  if (rc == ZARN_OK) rc = contact_block_encode(caps, count, committed_step(s), id, out, out_length);
  free(caps);
  return rc;
}

// ---- restore ----------------------------------------------------------------------------

namespace {

// Compares the list's ends, counts, flags and current contact, not the queued contacts one by one.
// It tells whether a list was touched since it was saved.
bool list_same(const RiderContactList& a, const RiderContactList& b) {
  return a.head == b.head && a.tail == b.tail && a.count == b.count && a.step_open == b.step_open &&
         a.ready == b.ready && a.busy == b.busy && a.clear_requested == b.clear_requested &&
         a.current.hit.object == b.current.hit.object && a.current.stamp.serial == b.current.stamp.serial &&
         a.current.phase == b.current.phase && a.current.error == b.current.error;
}

bool session_usable(const RaceSession* s) { return s && s->initialised && s->context && s->context->course; }

void work_clear(ContactRestore* r) {
  // Walks all six lists, used or not; the restore is allocated zeroed, so the unused ones are
  // empty.
  for (uint32_t i = 0; i < CONTACT_RIDERS_MAX; ++i) rider_contact_clear(&r->work[i]);
}

// Each rider's list exchanged with its working list; the first n only.
int swap_lists(ContactRestore* r, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    int rc = rider_contact_list_swap(rider_contact_list(r->riders[i]), &r->work[i]);
    if (rc != ZARN_OK) {
      // Swapping again undoes a swap, so a failure at rider 2 puts riders 1 and 0 back and the
      // lists change together or not at all.
      for (uint32_t k = i; k > 0; --k) rider_contact_list_swap(rider_contact_list(r->riders[k - 1]), &r->work[k - 1]);
      return rc;
    }
  }
  return ZARN_OK;
}

}  // namespace

int contact_restore_open(RaceSession* s, ContactRestore** out) {
  if (!out || *out) return ZARN_EINVAL;
  // Lists are replaced only during playback; a live race answers busy.
  if (!session_usable(s) || !replay_is_playing(s->context)) return ZARN_EBUSY;
  int rc = rider_contact_check_all(s);
  if (rc != ZARN_OK) return rc;
  Rider* riders[CONTACT_RIDERS_MAX] = {};
  uint32_t count = 0;
  rc = player_frame_collect_riders(s, riders, &count);
  if (rc != ZARN_OK) return rc;
  if (count == 0 || count > CONTACT_RIDERS_MAX) return ZARN_ENODATA;
  ContactRestore* r = static_cast<ContactRestore*>(calloc(1, sizeof(ContactRestore)));
  if (!r) return ZARN_ENOMEM;
  r->session = s;
  r->count = count;
  for (uint32_t i = 0; i < count; ++i) {
    r->riders[i] = riders[i];
    // A plain copy for later comparison. It does not own the contacts, so it is not cleared.
    r->saved[i] = *rider_contact_list(riders[i]);
  }
  r->saved_prepared = prepared_step(s);
  r->saved_committed = committed_step(s);
  // Defaults to the current step, which suits a checkpoint being created; the block's restore and
  // the checkpoint's apply overwrite it with their own before committing.
  r->contact_step = committed_step(s);
  *out = r;
  return ZARN_OK;
}

int contact_restore_add(ContactRestore* r, const ContactWorldTables* tables, const SnapshotStream* stream,
                        const ContactRow* row, uint32_t position, uint32_t current) {
  if (!r || !tables || !stream || !row || position >= r->count || current > 1) return ZARN_EINVAL;
  WorldObject* object = tables->object_get(tables->context, r->session, row->object_id);
  // The handle is resolved and turned back, as in the capture, so a retired or replaced object is
  // refused.
  if (!object || object->retired || tables->object_handle(tables->context, r->session, object) != row->object_id)
    return ZARN_NOT_NOW;
  // Starts zeroed, so members a row does not carry are null; the object and mesh pointers are
  // filled from the looked-up ones.
  CollisionHit hit = {};
  memcpy(&hit.point, row->words, sizeof(row->words));
  memcpy(&hit.depth, row->more, sizeof(row->more));
  memcpy(hit.cell, row->tail, sizeof(row->tail));
  hit.object = object;
  if (row->world_ref) {
    WorldDataBlock* block = nullptr;
    int rc = snapshot_stream_get_world_ref(stream, row->world_ref, &block);
    if (rc != ZARN_OK) return ZARN_NOT_NOW;
    ContactDataTable t = {};
    if (block_parts(block, &t) != ZARN_OK || t.count <= row->part_index) return ZARN_NOT_NOW;
    hit.mesh_list = block;
    // The reverse of the capture's division: part 2 of 32-byte entries is the record 64 bytes past
    // the first.
    hit.mesh_record = const_cast<char*>(static_cast<const char*>(t.entries)) + (size_t)row->part_index * t.entry_size;
  } else if (row->part_index) {
    return ZARN_EILSEQ;
  }
  RiderContactResponse response;
  memcpy(&response, row->result, sizeof(response));
  // The rider's position in frame order serves as the stamp's rider index, so rows must be added
  // under the same order the restore was opened with.
  const ContactStamp stamp = {r->session, row->tick, (int32_t)position, 0};
  // Goes into the working list; the rider's live list is not touched before the commit.
  return rider_contact_restore(&r->work[position], &hit, &response, &stamp, row->state, current);
}

int contact_restore_verify(const ContactRestore* r) {
  if (!r) return ZARN_EINVAL;
  RaceSession* s = r->session;
  if (!session_usable(s) || s->player_frame.active || s->split_frame_busy) return ZARN_EBUSY;
  // What counts as unchanged depends on the side of the commit: before it the steps found at
  // opening, after it the restored step in both words.
  const uint64_t want_prepared = r->committed ? r->contact_step : r->saved_prepared;
  const uint64_t want_committed = r->committed ? r->contact_step : r->saved_committed;
  if (prepared_step(s) != want_prepared || committed_step(s) != want_committed) return ZARN_NOT_NOW;
  Rider* riders[CONTACT_RIDERS_MAX] = {};
  uint32_t count = 0;
  if (player_frame_collect_riders(s, riders, &count) != ZARN_OK || count != r->count) return ZARN_NOT_NOW;
  for (uint32_t i = 0; i < count; ++i) {
    if (riders[i] != r->riders[i]) return ZARN_NOT_NOW;
    // A list that changed since it was saved means that a swap would lose or revive contacts, so
    // the caller is refused.
    if (!list_same(*rider_contact_list(riders[i]), r->saved[i])) return ZARN_NOT_NOW;
  }
  return ZARN_OK;
}

int contact_restore_commit(ContactRestore* r) {
  if (!r || r->committed || r->finished) return ZARN_EINVAL;
  int rc = contact_restore_verify(r);
  if (rc != ZARN_OK) return rc;
  rc = swap_lists(r, r->count);
  if (rc != ZARN_OK) return rc;
  // The live lists are now the restored ones, so they are saved anew; without this the next verify
  // would refuse. The working lists hold the old contacts from here on.
  for (uint32_t i = 0; i < r->count; ++i) r->saved[i] = *rider_contact_list(r->riders[i]);
  set_steps(r->session, r->contact_step, r->contact_step);
  r->committed = 1;
  return ZARN_OK;
}

int contact_restore_clear(ContactRestore* r) {
  // Only between commit and close: before the commit the working lists hold the new contacts, not
  // the old.
  if (!r || !r->committed || r->finished) return ZARN_EINVAL;
  int rc = contact_restore_verify(r);
  if (rc != ZARN_OK) return rc;
  for (uint32_t i = 0; i < r->count; ++i) {
    rc = rider_contact_clear(&r->work[i]);
    if (rc != ZARN_OK) return rc;
  }
  // Set only after all the old contacts are gone. It is the point of no return, since the close no
  // longer swaps back.
  r->finished = 1;
  return ZARN_OK;
}

int contact_restore_close(ContactRestore** slot) {
  if (!slot) return ZARN_EINVAL;
  ContactRestore* r = *slot;
  if (!r) return ZARN_OK;
  // Committed but not finished means the caller gives up: the old lists are swapped in and the old
  // step words put back.
  if (r->committed && !r->finished) {
    int rc = contact_restore_verify(r);
    if (rc == ZARN_OK) rc = swap_lists(r, r->count);
    // Returns with the slot still set, so the restore and the old contacts it holds are not lost.
    if (rc != ZARN_OK) return rc;
    set_steps(r->session, r->saved_prepared, r->saved_committed);
  }
  // Frees whichever contacts ended up on the working side: the unused new ones, or nothing after a
  // clear.
  work_clear(r);
  free(r);
  *slot = nullptr;
  return ZARN_OK;
}

namespace {

struct PrepareVisit {
  ContactRestore* restore;
  const SnapshotStream* stream;
};

int prepare_rider(void* c, uint32_t index, uint32_t selection, uint32_t, uint32_t) {
  const PrepareVisit* v = static_cast<const PrepareVisit*>(c);
  // The block's riders must stand in the same order as the session's, since the rows that follow
  // are filed by index alone.
  if (index >= v->restore->count || v->restore->riders[index]->select.selection != (int32_t)selection)
    return ZARN_NOT_NOW;
  return ZARN_OK;
}

int prepare_row(void* c, uint32_t index, const ContactRow* row, uint32_t current) {
  const PrepareVisit* v = static_cast<const PrepareVisit*>(c);
  return contact_restore_add(v->restore, contact_world_tables(), v->stream, row, index, current);
}

}  // namespace

int contact_restore_prepare(RaceSession* s, const CaptureIdentity* id, const SnapshotStream* stream,
                            const uint8_t* bytes, size_t length, ContactRestore** out) {
  if (!out || *out || !stream) return ZARN_EINVAL;
  uint64_t step = 0;
  uint32_t count = 0;
  // Checks the whole block before the session is looked at; the second walk below then only builds
  // lists.
  int rc = contact_block_validate(bytes, length, id, &step, &count, stream);
  if (rc != ZARN_OK) return rc;
  if (!s || !s->context || !s->context->course) return ZARN_EINVAL;
  rc = rider_contact_check_all(s);
  if (rc != ZARN_OK) return rc;
  Rider* riders[CONTACT_RIDERS_MAX] = {};
  uint32_t n = 0, layout = 0;
  rc = frame_riders(s, riders, &n, &layout);
  if (rc != ZARN_OK) return rc;
  if (n != count || layout != id->layout) return ZARN_NOT_NOW;
  ContactRestore* r = nullptr;
  rc = contact_restore_open(s, &r);
  if (rc != ZARN_OK) return rc;
  r->contact_step = step;
  PrepareVisit pv = {r, stream};
  const BlockVisit visit = {&pv, prepare_rider, prepare_row};
  rc = walk_block(bytes, length, id, nullptr, nullptr, stream, &visit);
  // Building the working lists must have left the live ones alone; this is checked before the
  // restore is handed out.
  if (rc == ZARN_OK) rc = contact_restore_verify(r);
  if (rc != ZARN_OK) {
    // Nothing has been committed, so there is no swap to undo and the restore can be freed
    // directly.
    work_clear(r);
    free(r);
    return rc;
  }
  *out = r;
  return ZARN_OK;
}

// ---- checkpoint -------------------------------------------------------------------------

int contact_checkpoint_create(RaceSession* s, ContactCheckpoint** slot) {
  if (!slot || *slot) return ZARN_EINVAL;
  ContactCheckpoint* cp = static_cast<ContactCheckpoint*>(calloc(1, sizeof(ContactCheckpoint)));
  if (!cp) return ZARN_ENOMEM;
  // Done before the first step that can fail, because the failure path releases the stream.
  snapshot_stream_init(&cp->stream);
  int rc = contact_restore_open(s, &cp->restore);
  if (rc == ZARN_OK) {
    cp->session = s;
    cp->committed_step = committed_step(s);
    cp->source = s->session_serial;
    cp->count = cp->restore->count;
    rc = snapshot_stream_alloc(&cp->stream, 1);
  }
  // Must come before the commit, which swaps empty working lists in: afterwards the riders have no
  // contacts to gather.
  if (rc == ZARN_OK) rc = contact_capture_gather(s, cp->restore->riders, cp->count, &cp->stream, cp->captures);
  if (rc == ZARN_OK) rc = contact_restore_commit(cp->restore);
  if (rc != ZARN_OK) {
    // Also right when the opening failed, since closing an empty slot does nothing.
    contact_restore_close(&cp->restore);
    snapshot_stream_release(&cp->stream);
    free(cp);
    return rc;
  }
  *slot = cp;
  return ZARN_OK;
}

int contact_checkpoint_keep(ContactCheckpoint* cp) {
  if (!cp || !cp->restore || cp->kept || !replay_is_playing(cp->session->context)) return ZARN_EINVAL;
  // The commit is still open, so this close hands the riders their own contacts and step words
  // back.
  int rc = contact_restore_close(&cp->restore);
  if (rc != ZARN_OK) return rc;
  cp->kept = 1;
  // The captures still hold every row: a kept checkpoint is applied when its moment returns.
  cp->armed = 1;
  return ZARN_OK;
}

int contact_checkpoint_detach(ContactCheckpoint* cp) {
  if (!cp || !cp->restore || !cp->restore->committed || cp->restore->finished || cp->armed ||
      !replay_is_playing(cp->session->context))
    return ZARN_EINVAL;
  // The opposite of keeping: the riders stay with empty lists, and the old contacts live on only
  // as captured rows.
  int rc = contact_restore_clear(cp->restore);
  if (rc != ZARN_OK) return rc;
  cp->armed = 1;
  // After the clear this close has nothing to swap back and only frees the restore.
  return contact_restore_close(&cp->restore);
}

int contact_checkpoint_apply(ContactCheckpoint* cp) {
  // An apply works once, and only after a keep or a detach has armed the checkpoint and released
  // its first restore.
  if (!cp || !cp->armed || cp->applied || cp->restore) return ZARN_EINVAL;
  // The captured handles and references belong to one session run; a new serial means another run
  // at the same address.
  if (cp->session->session_serial != cp->source) return ZARN_NOT_NOW;
  int rc = contact_restore_open(cp->session, &cp->restore);
  if (rc != ZARN_OK) return rc;
  ContactRestore* r = cp->restore;
  // Brings the step words back to the captured moment together with the contacts.
  r->contact_step = cp->committed_step;
  if (r->count != cp->count) rc = ZARN_NOT_NOW;
  for (uint32_t i = 0; rc == ZARN_OK && i < cp->count; ++i) {
    const ContactCapture& cap = cp->captures[i];
    if (r->riders[i]->select.selection != (int32_t)cap.selection) rc = ZARN_NOT_NOW;
    for (uint32_t k = 0; rc == ZARN_OK && k < cap.queued + cap.current; ++k)
      rc = contact_restore_add(r, contact_world_tables(), &cp->stream, &cap.rows[k], i, k == cap.queued ? 1u : 0u);
  }
  if (rc == ZARN_OK) rc = contact_restore_commit(r);
  // Clearing straight after the commit drops the contacts being replaced, so the close below keeps
  // the new lists.
  if (rc == ZARN_OK) rc = contact_restore_clear(r);
  if (rc == ZARN_OK) cp->applied = 1;
  // Runs on success and failure alike: if the commit passed but the clear did not, this tries to
  // swap the earlier lists back. The first error is the one returned.
  int closed = contact_restore_close(&cp->restore);
  return rc != ZARN_OK ? rc : closed;
}

void contact_checkpoint_destroy(ContactCheckpoint** slot) {
  if (!slot || !*slot) return;
  ContactCheckpoint* cp = *slot;
  // A checkpoint that was neither kept nor detached still has an open commit, and this close is
  // what gives the riders their own lists back.
  contact_restore_close(&cp->restore);
  snapshot_stream_release(&cp->stream);
  free(cp);
  *slot = nullptr;
}
