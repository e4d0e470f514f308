// The avalanche system's state: init and shutdown, the two-pass data parse and its apply,
// member registration, the resumable retire of everything, the load and unload requests,
// and the chunk pose and colour lookups of the actors and the object renderer.
#include <stdlib.h>
#include <string.h>

#include "game/actors/controller_neighbours.h"
#include "game/actors/world_object.h"
#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_internal.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "host/common/status.h"

// Keeps the pool of chunks, the groups with their members and the data their paths point into.
// Members are registered first, avalanche_data_apply then gives them their paths, and
// avalanche_retire_all stops the runs and frees groups and members. Load and unload requests move
// through numbered phases and hold active_request meanwhile, which turns other callers away with
// ZARN_EBUSY; in_request is raised just around their own nested calls so that these get through.
// Retire, load and unload are repeated by the caller until they report done. The lookups at the
// end read the display values that the run code has published.
static_assert(sizeof(AvalancheEvent) == 4, "an event is a frame then a member index");

namespace {

// One instance shared by all runs and handed out by pointer, so a change takes effect at the next
// read. The values are positional and must follow the order of the fields.
AvalancheControl g_control = {1, 0.009f, 1.0f, 0, 0, 0, 1};

// Lies below 2147483648, so a frame count at the limit still fits a signed 32-bit integer.
const float kFramesMax = x87_from_bits32(0x4D4CCCCCu);  // 214748352.0

// Uses the same three conditions by which avalanche_run_start passes over a chunk.
bool any_chunk_in_use(const AvalancheSystem* s) {
  for (const AvalancheChunk& c : s->chunks)
    if (c.member || c.reset_pending || c.first_error) return true;
  return false;
}

bool any_run(const AvalancheSystem* s) {
  for (const AvalancheRun* r : s->runs)
    if (r) return true;
  return false;
}

void keep(uint32_t* slot, int value) {
  if (!*slot && value) *slot = (uint32_t)value;
}

void keep_i(int32_t* slot, int32_t value) {
  if (!*slot && value) *slot = value;
}

// Accepts null and a half-built group, since free ignores null. The members are not freed here;
// the caller does that first.
void group_free(AvalancheGroup* g) {
  if (!g) return;
  free(g->values);
  free(g->events);
  free(g);
}

// Frames of the member, checked for the parse: finite, 0..214748352.0.
bool frames_ok(float f) { return avalanche_finite(f) && !avalanche_lt(f, 0.0f) && !avalanche_lt(kFramesMax, f); }

}  // namespace

float avalanche_frames_max(void) { return kFramesMax; }

AvalancheControl* avalanche_control_get(void) { return &g_control; }

int avalanche_system_init(AvalancheSystem* s) {
  if (!s) return ZARN_EINVAL;
  // Read before the record is cleared, so the caller must hand in memory whose flag is already
  // meaningful, such as zeroed memory.
  if (s->initialised) return ZARN_EBUSY;
  memset((void*)s, 0, sizeof *s);
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  for (uint32_t k = 0; k < AVALANCHE_CHUNKS; ++k) {
    void* e = nullptr;
    const int rc = n->trail_create(n->context, &e);
    if (rc != ZARN_OK || !e) {
      // Gives back the emitters made so far, from k - 1 down to 0; a failure at k = 0 leaves
      // nothing to release.
      for (uint32_t j = k; j-- > 0;) {
        n->emitter_release(n->context, s->chunks[j].emitter);
        s->chunks[j].emitter = nullptr;
      }
      // A create that reports success but delivers no emitter counts as ZARN_EIO.
      return rc != ZARN_OK ? rc : ZARN_EIO;
    }
    s->chunks[k].emitter = e;
  }
  s->initialised = 1;
  return ZARN_OK;
}

int avalanche_record_init(void*, void* record, uint32_t size) {
  if (!record || size < sizeof(AvalancheSystem)) return ZARN_EINVAL;
  return avalanche_system_init((AvalancheSystem*)record);
}

int avalanche_record_shutdown(void*, void* record, uint32_t size) {
  if (!record || size < sizeof(AvalancheSystem)) return ZARN_EINVAL;
  return avalanche_system_shutdown((AvalancheSystem*)record);
}

int avalanche_system_shutdown(AvalancheSystem* s) {
  if (!s || !s->initialised) return ZARN_EINVAL;
  // The system must be empty first: data, groups, runs and chunks all have to be gone, so a retire
  // or an unload comes before this.
  if (s->restore_busy || s->retiring || s->active_request || s->data || s->groups || any_run(s) ||
      any_chunk_in_use(s))
    return ZARN_EBUSY;
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  for (AvalancheChunk& c : s->chunks) {
    // An emitter released by an earlier attempt is already null, so a shutdown that failed midway
    // can be called again.
    if (!c.emitter) continue;
    const int rc = n->emitter_release(n->context, c.emitter);
    if (rc != ZARN_OK) return rc;
    c.emitter = nullptr;
  }
  memset((void*)s, 0, sizeof *s);
  return ZARN_OK;
}

// Reads the data in list order: for each group the head and points of each member, then two
// counts, the values and the events. Nothing in the data is matched against a group id, so the
// order of the lists alone decides which bytes a member gets. With write at 0 it only checks.
int avalanche_data_parse(AvalancheSystem* s, int write) {
  if (s->data_size < 8 || !s->data) return ZARN_EINVAL;
  if (!s->groups) return ZARN_OK;
  const uint8_t* d = s->data;
  const uint64_t size = s->data_size;
  uint64_t at = 8;
  for (AvalancheGroup* g = s->groups; g; g = g->next) {
    for (AvalancheMember* m = g->members; m; m = m->next) {
      if (!frames_ok(m->frames)) return ZARN_ENOTSUP;
      const uint64_t n = (uint64_t)x87_f32_to_int(m->frames);
      // at never passes size, because each part is checked before it is skipped; the subtraction
      // cannot wrap.
      const uint64_t left = size - at;
      // Divides the room left instead of multiplying n, so a large count cannot overflow the test.
      if (left < AVALANCHE_MEMBER_HEAD || (left - AVALANCHE_MEMBER_HEAD) / AVALANCHE_POINT_SIZE < n)
        return ZARN_EINVAL;
      if (write) {
        memcpy(m->start, d + at + 4, 12);
        m->start[3] = 1.0f;
        // The path points into the data and is no copy, so the data must outlive the members.
        m->path = d + at + AVALANCHE_MEMBER_HEAD;
      }
      at += AVALANCHE_MEMBER_HEAD + AVALANCHE_POINT_SIZE * n;
    }
    const uint64_t left = size - at;
    if (left < 4) return ZARN_EINVAL;
    uint16_t c, e;
    memcpy(&c, d + at, 2);
    memcpy(&e, d + at + 2, 2);
    // The tables were allocated once with a fixed capacity, and a count above it is refused, not
    // grown.
    if (c > g->values_capacity || e > g->events_capacity || (c && !g->values) || (e && !g->events))
      return ZARN_ENOTSUP;
    if ((left - 4) / 8 < c) return ZARN_EINVAL;
    // What is left after the counts and values must hold the events: 2 values and 3 events need 4
    // + 16 + 12 = 32 bytes.
    if ((left - 4 - 8ull * c) / 4 < e) return ZARN_EINVAL;
    const uint8_t* v = d + at + 4;
    const uint8_t* ev = v + 8ull * c;
    if (write) {
      for (uint32_t k = 0; k < c; ++k) {
        memcpy(&g->values[k].value, v + 8 * k, 4);
        g->values[k].word = 0;
      }
      for (uint32_t k = 0; k < e; ++k) {
        // In the data the member number comes before the frame, so the two fields are copied one
        // by one and not as a block.
        memcpy(&g->events[k].member, ev + 4 * k, 2);
        memcpy(&g->events[k].frame, ev + 4 * k + 2, 2);
      }
      g->event_count = e;
    }
    at += 4 + 8ull * c + 4ull * e;
  }
  return ZARN_OK;
}

// Safe to repeat: without groups, without data or when already applied it returns ZARN_OK and does
// nothing. In the first two cases applied stays as it is, so a later call can still do the work.
int avalanche_data_apply(AvalancheSystem* s) {
  if (!s || !s->initialised) return ZARN_EINVAL;
  // A request in progress blocks everyone except the call it makes itself with in_request raised.
  if (s->retiring || (s->active_request && !s->in_request) || (s->restore_busy && !s->restore_allowed))
    return ZARN_EBUSY;
  if (!s->groups || s->applied) return ZARN_OK;
  // The data was taken away by an unload, and groups added since then cannot get paths until
  // another load.
  if (s->dropped) return ZARN_ENOTSUP;
  if (!s->data) return ZARN_OK;
  // The whole data is checked before anything is written, so a rejected data changes no member.
  int rc = avalanche_data_parse(s, 0);
  if (rc != ZARN_OK) return rc;
  rc = avalanche_data_parse(s, 1);
  if (rc != ZARN_OK) return rc;
  s->applied = 1;
  return ZARN_OK;
}

// Nothing is linked until all allocations and the borrow have succeeded, so a failing call leaves
// the lists and the object's group word as they were.
int avalanche_member_add(AvalancheSystem* s, int32_t group_id, WorldObject* object, float duration, float fade_in,
                         float fade_out, float speed, int32_t kind) {
  if (!s || !object || !s->initialised || object->retired) return ZARN_EINVAL;
  if (s->restore_busy || s->retiring || s->active_request) return ZARN_EBUSY;
  // The member number goes into one byte of the object's group word, so 255 is the highest and 256
  // members are the limit.
  if (s->member_count > 255) return ZARN_ENOTSUP;
  AvalancheGroup* g = s->groups;
  while (g && g->id != group_id) g = g->next;
  AvalancheGroup* fresh = nullptr;
  if (!g) {
    fresh = (AvalancheGroup*)calloc(1, sizeof *fresh);
    if (fresh) {
      fresh->values = (AvalancheValue*)calloc(AVALANCHE_VALUES, sizeof(AvalancheValue));
      fresh->events = (AvalancheEvent*)calloc(AVALANCHE_EVENTS, sizeof(AvalancheEvent));
    }
    if (!fresh || !fresh->values || !fresh->events) {
      group_free(fresh);
      return ZARN_ENOMEM;
    }
    fresh->id = group_id;
    fresh->values_capacity = AVALANCHE_VALUES;
    fresh->events_capacity = AVALANCHE_EVENTS;
    g = fresh;
  }
  AvalancheMember* m = (AvalancheMember*)calloc(1, sizeof *m);
  if (!m) {
    group_free(fresh);
    return ZARN_ENOMEM;
  }
  // Taken after the allocations, so that a failure here has only memory to free.
  // avalanche_retire_all returns the borrow.
  if (!world_object_borrow(object)) {
    free(m);
    group_free(fresh);
    return ZARN_EBUSY;
  }
  m->object = object;
  m->borrowed = 1;
  // Times come in seconds and are stored in frames at 30 per second: a duration of 3 becomes 90.
  m->frames = avalanche_mul(duration, 30.0f);
  m->fade_in = avalanche_mul(fade_in, 30.0f);
  m->fade_out = avalanche_mul(fade_out, 30.0f);
  m->speed = speed;
  m->persistent = kind == (int32_t)AVALANCHE_KIND_PERSISTENT;
  if (fresh) {
    fresh->next = s->groups;
    s->groups = fresh;
  }
  // New members go to the front, so the one added last is the first to be read by
  // avalanche_data_parse.
  m->next = g->members;
  g->members = m;
  s->members[s->member_count] = m;
  // The mask clears the top byte and bit 17, so the additions cannot carry: number 5 gives
  // 0x05020000 plus the bits kept. avalanche_chunk_colour_get reads the number back from the top
  // byte.
  object->lit.group = (object->lit.group & 0x00FDFFFFu) + 0x20000u + ((uint32_t)s->member_count << 24);
  object->lit.byte96 |= 2;
  s->member_count += 1;
  // Another member shifts the layout of the whole data, so it must be parsed again.
  s->applied = 0;
  return ZARN_OK;
}

// Can be called over and over until result->done is 1. The first requester owns the retire, and a
// different one gets ZARN_EBUSY until it is through. *started is 1 while it is under way.
int avalanche_retire_all(AvalancheSystem* s, const void* requester, int* started, StepResult* result) {
  if (started) *started = 0;
  if (result) memset(result, 0, sizeof *result);
  if (!started || !result || !s || !requester || !s->initialised) return ZARN_EINVAL;
  if (s->retiring && s->retire_requester != requester) return ZARN_EBUSY;
  if (s->retiring) {
    *started = 1;
    *result = s->retire_result;
  }
  if ((s->active_request && !s->in_request) || (s->restore_busy && !s->restore_allowed)) return ZARN_EBUSY;
  if (!s->retiring) {
    s->retiring = 1;
    s->retire_requester = requester;
    *started = 1;
    s->retire_cursor = 0;
    s->retire_first_error = 0;
    memset(&s->retire_result, 0, sizeof s->retire_result);
  }
  for (; s->retire_cursor < AVALANCHE_RUNS; ++s->retire_cursor) {
    const uint32_t slot = (uint32_t)s->retire_cursor;
    StepResult stop = {};
    const int rc = avalanche_run_stop_result(s, slot, &stop);
    keep_i(&s->retire_result.error, stop.error);
    keep_i(&s->retire_result.error2, stop.error2);
    // A run that is not through yet still exists, and its first error is picked up now.
    if (s->runs[slot] && s->runs[slot]->first_error) keep(&s->retire_first_error, (int)s->runs[slot]->first_error);
    *result = s->retire_result;
    if (!stop.done) {
      result->clean = stop.clean && !result->error && !s->retire_first_error;
      return rc != ZARN_OK ? rc : ZARN_EBUSY;
    }
    // The slot is empty by now, so the error is kept and the loop moves on to the remaining runs.
    if (rc != ZARN_OK) {
      const bool reported = stop.error || stop.error2;
      keep(&s->retire_first_error, rc);
      // Used only when the stop itself reported nothing, so one error is not entered twice.
      if (!reported) keep_i(&s->retire_result.error2, rc);
    }
  }
  *result = s->retire_result;
  if (any_chunk_in_use(s)) {
    // A chunk with a member would point at memory freed below, so the retire has to wait. A chunk
    // that merely awaits its emitter reset does not hold it up.
    for (const AvalancheChunk& c : s->chunks)
      if (c.member) return ZARN_EBUSY;
  }
  for (AvalancheGroup* g = s->groups; g;) {
    for (AvalancheMember* m = g->members; m;) {
      AvalancheMember* next = m->next;
      // The object goes back before the member that names it is freed.
      if (m->borrowed) world_object_return(m->object);
      free(m);
      m = next;
    }
    AvalancheGroup* next = g->next;
    group_free(g);
    g = next;
  }
  s->applied = 0;
  s->groups = nullptr;
  memset(s->members, 0, sizeof s->members);
  s->member_count = 0;
  // Borrowed data stays in place, because it belongs to the load request and is dropped by the
  // unload.
  if (s->owns_data) {
    free((void*)s->data);
    s->data = nullptr;
    s->data_size = 0;
    s->owns_data = 0;
  }
  // Saved before the state is cleared, since it may still have to go into the result below.
  const uint32_t first = s->retire_first_error;
  s->no_data = 0;
  s->retire_cursor = 0;
  s->retire_first_error = 0;
  s->retiring = 0;
  s->retire_requester = nullptr;
  *started = 0;
  *result = s->retire_result;
  result->done = 1;
  if (!result->error && !result->error2) result->error2 = (int32_t)first;
  memset(&s->retire_result, 0, sizeof s->retire_result);
  return result->error2;
}

// Drives a retire only for the requester that began it. With none under way for this requester it
// reports done at once.
int avalanche_retire_poll(AvalancheSystem* s, const void* requester, StepResult* result) {
  if (result) memset(result, 0, sizeof *result);
  if (!s || !requester || !result) return ZARN_EINVAL;
  if (s->retiring && s->retire_requester == requester) {
    int started = 0;
    return avalanche_retire_all(s, requester, &started, result);
  }
  result->done = 1;
  return ZARN_OK;
}

// The system's own address serves as requester, which keeps this retire apart from one begun by
// someone else.
int avalanche_retire_self(AvalancheSystem* s, int* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  int started = 0;
  StepResult r = {};
  const int rc = avalanche_retire_all(s, s, &started, &r);
  *done = (int)r.done;
  // avalanche_retire_all returns error2, so the main error is put first here.
  if (r.done && r.error) return r.error;
  return rc;
}

// Phase 1 retires the old content, 2 installs the data, 3 means installed and 4 complete; 0 is an
// idle request. The caller repeats the call with the same arguments until *done is 1, and keeps
// the data alive afterwards because it is only borrowed.
int avalanche_load_request(AvalancheLoadRequest* q, AvalancheSystem* s, const uint8_t* data, uint64_t size,
                           int* done) {
  if (done) *done = 0;
  if (!q || !s || !data || !done || size < 4 || !s->initialised) return ZARN_EINVAL;
  if (q->phase == 0) {
    if (s->restore_busy || s->retiring || s->active_request) return ZARN_EBUSY;
    memset(q, 0, sizeof *q);
    q->system = s;
    q->data = data;
    q->size = size;
    q->phase = 1;
    s->active_request = q;
  } else {
    // A call that continues a request must name the same system, data and size.
    if (q->system != s || q->data != data || q->size != size) return ZARN_EBUSY;
    if (q->phase == 4) {
      *done = 1;
      return (int)q->load_error;
    }
    if (s->active_request != q) return ZARN_EINVAL;
  }
  if (q->started) return ZARN_EBUSY;
  // A failed load stays failed and keeps holding active_request; avalanche_unload_request is what
  // clears it.
  if (q->load_error) return (int)q->load_error;
  if (q->phase == 1) {
    s->in_request = 1;
    int retired = 0;
    int rc = avalanche_retire_self(s, &retired);
    s->in_request = 0;
    keep(&q->load_error, (int)s->retire_first_error);
    // Still in phase 1, so the next call carries on with the same retire.
    if (!retired) return rc != ZARN_OK ? rc : ZARN_EBUSY;
    q->phase = 2;
    keep(&q->load_error, rc);
    if (q->load_error) return (int)q->load_error;
  }
  if (q->phase == 2) {
    s->data = q->data;
    s->data_size = q->size;
    s->owns_data = 0;
    s->dropped = 0;
    q->phase = 3;
    uint32_t magic;
    memcpy(&magic, q->data, 4);
    // Data with another first word is no error: the load completes with no_data set and without
    // any data installed.
    if (magic == AVALANCHE_MAGIC) {
      s->no_data = 0;
      s->in_request = 1;
      // With no groups registered yet this does nothing, and avalanche_run_start applies the data
      // later.
      const int rc = avalanche_data_apply(s);
      s->in_request = 0;
      if (rc != ZARN_OK) {
        keep(&q->load_error, rc);
        return rc;
      }
    } else {
      s->no_data = 1;
      s->data = nullptr;
      s->data_size = 0;
    }
  }
  s->active_request = nullptr;
  q->phase = 4;
  *done = 1;
  return ZARN_OK;
}

// Undoes a load, whether complete or stopped partway, and returns the request to phase 0 for
// another use. Like the load it is repeated until *done is 1.
int avalanche_unload_request(AvalancheLoadRequest* q, int* done) {
  if (done) *done = 0;
  if (!q || !done || q->phase == 0 || !q->system) return ZARN_EINVAL;
  AvalancheSystem* s = q->system;
  if (q->phase == 4) {
    // The system no longer holds this request's data, so there is nothing to retire and just the
    // request is reset.
    if (s->data != q->data) {
      q->system = nullptr;
      q->data = nullptr;
      q->size = 0;
      q->phase = 0;
      *done = 1;
      return (int)q->unload_error;
    }
    if ((s->active_request && s->active_request != q) || s->restore_busy || s->retiring) return ZARN_EBUSY;
    s->active_request = q;
    // A completed load is put back to the installed phase, which makes the block below retire it.
    q->phase = 3;
  }
  if (s->active_request != q) return ZARN_EINVAL;
  if (!q->started) {
    q->started = 1;
    // Decided once, on the first call: an error already kept by the load's own retire is not
    // reported again as an error of the unload.
    q->keep_errors = q->phase == 1 && s->retire_first_error;
  }
  // The retire comes before the data is dropped, because member paths point into it. In phase 2 it
  // has already been done.
  if (q->phase == 1 || q->phase == 3) {
    s->in_request = 1;
    int retired = 0;
    const int rc = avalanche_retire_self(s, &retired);
    s->in_request = 0;
    if (!q->keep_errors) keep(&q->unload_error, (int)s->retire_first_error);
    if (!retired) return rc != ZARN_OK ? rc : ZARN_EBUSY;
    if (!q->keep_errors) keep(&q->unload_error, rc);
    q->phase = 2;
  }
  if (s->data == q->data) {
    s->owns_data = 0;
    s->data = nullptr;
    s->data_size = 0;
    // Makes avalanche_data_apply refuse groups that are added before the next load.
    s->dropped = 1;
  }
  s->active_request = nullptr;
  q->system = nullptr;
  q->data = nullptr;
  q->size = 0;
  q->phase = 0;
  q->started = 0;
  q->keep_errors = 0;
  *done = 1;
  return (int)q->unload_error;
}

// An object without a chunk also gives ZARN_OK and leaves out untouched, so the caller fills it
// beforehand.
int avalanche_chunk_matrix_get(AvalancheSystem* s, const WorldObject* object, float out[16]) {
  if (!s || !object || !out || !s->initialised) return ZARN_EINVAL;
  for (const AvalancheChunk& c : s->chunks) {
    if (!c.member || c.member->object != object) continue;
    for (int k = 0; k < 16; ++k) out[k] = avalanche_mul(c.display_matrix[k], c.scale);
    // Written after the scaling, so the fade shrinks the chunk but does not pull it towards the
    // origin.
    memcpy(out + 12, c.display_position, sizeof c.display_position);
    return ZARN_OK;
  }
  return ZARN_OK;
}

// Both results are borrowed pointers, into the chunk and into the data, and either can be null
// with ZARN_OK: the first when no chunk is attached, the second before a path is set. point_colour
// is at the colour bytes of the first path point.
int avalanche_chunk_colour_get(AvalancheSystem* s, const WorldObject* object, const float** colour,
                               const uint8_t** point_colour) {
  if (colour) *colour = nullptr;
  if (point_colour) *point_colour = nullptr;
  if (!s || !object || !colour || !point_colour || !s->initialised || object->retired) return ZARN_EINVAL;
  const uint32_t index = object->lit.group >> 24;
  if (index >= s->member_count || !s->members[index]) return ZARN_ENODATA;
  const AvalancheMember* m = s->members[index];
  // World objects carry no parent link of their own: only the member's object matches.
  if (m->object != object) return ZARN_ENODATA;
  *colour = m->chunk ? m->chunk->display_colour : nullptr;
  *point_colour = m->path ? m->path + 3 : nullptr;
  return ZARN_OK;
}

// Copies matrix and scale separately, without multiplying them as avalanche_chunk_matrix_get does.
// A free chunk also returns true, with a null object.
bool avalanche_chunk_view(void*, const void* record, uint32_t index, AvalancheChunkView* out) {
  if (!record || !out || index >= AVALANCHE_CHUNKS) return false;
  const AvalancheSystem* s = (const AvalancheSystem*)record;
  const AvalancheChunk& c = s->chunks[index];
  out->object = c.member ? c.member->object : nullptr;
  memcpy(out->rows, c.display_matrix, sizeof out->rows);
  out->scale = c.scale;
  memcpy(out->position, c.display_position, sizeof out->position);
  return true;
}

// A missing record counts as stopped, as does one that was never initialised or has been shut
// down.
int avalanche_view_stopped(void*, const void* record) {
  return !record || !((const AvalancheSystem*)record)->initialised;
}
