/*
 * Turns a byte payload of emitters into world objects' sound shapes and, per listener, into gains
 * for the audio trigger. world_emitter_set_create parses entries and shape sets, links entries to
 * their objects and puts their boxes in the octree. world_emitters_evaluate first calls
 * world_listener_collect, which refills the listener's list from the octree once the listener has
 * moved far enough, then walks that list shape by shape. The record is reference counted: its
 * creator holds one reference and each linked object another, so entries can outlive
 * world_emitter_set_release. The listener lists hold plain entry pointers without a reference,
 * which is why release blanks them.
 */
#include "game/world/world_emitters.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/world_object.h"
#include "game/world/course_world.h"
#include "game/world/world_bytes.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"

using namespace world_bytes;

namespace {

int trigger_unbuilt(void*, void*, WorldObject*, EmitterListenerSet*, uint32_t, uint32_t, uint32_t, float, uint32_t,
                    const float*) {
  // The status goes straight back through world_emitters_evaluate, so without an installed trigger
  // the evaluation ends at the first shape that reaches a listener.
  return ZARN_ENOTSUP;
}
const WorldAudioTriggerOps kTriggerUnbuilt = {nullptr, trigger_unbuilt};
const WorldAudioTriggerOps* g_trigger = &kTriggerUnbuilt;

// Indexed by shape type, in bytes including the type word itself: 28 is seven words, the last
// being word(6), the sphere's mode.
const uint32_t kShapeBytes[4] = {28, 48, 48, 24};

// Frame of an axis: v the axis, u = (0, 0, 1) x v over |u|, w = v x u.
void axis_frame(const float axis[3], float v[3], float u[3], float w[3], float* u_length) {
  // v is the axis as given, not normalised. u has unit length and w takes the length of v. Axis
  // (1, 0, 0) gives the cross product (0, 1, 0) with length 1, so u = (0, 1, 0) and w = (0, 0, 1).
  v[0] = axis[0];
  v[1] = axis[1];
  v[2] = axis[2];
  // (0, 0, 1) x v, each component as a.y b.z - a.z b.y and so on.
  float c[3] = {sub(mul(0.0f, v[2]), mul(1.0f, v[1])), sub(mul(1.0f, v[0]), mul(0.0f, v[2])),
                sub(mul(0.0f, v[1]), mul(0.0f, v[0]))};
  float len = float_sqrt(add(add(mul(c[0], c[0]), mul(c[1], c[1])), mul(c[2], c[2])));
  // An axis along z gives length 0, an infinite inverse and then 0 times infinity, so u and w hold
  // NaN. Callers have to test the length or let a comparison reject the NaN.
  float inv = divf(1.0f, len);
  for (int i = 0; i < 3; ++i) u[i] = mul(c[i], inv);
  w[0] = sub(mul(v[1], u[2]), mul(v[2], u[1]));
  w[1] = sub(mul(v[2], u[0]), mul(v[0], u[2]));
  w[2] = sub(mul(v[0], u[1]), mul(v[1], u[0]));
  *u_length = len;
}

// An axis whose frame stays in the normal range all through: each component zero or
// within 2^-30..2^31, not both of x and y zero. Products are then at least 2^-60, the
// frame's u at least 2^-62 and w's products at least 2^-92 (their differences, when not
// zero, at least 2^-115), so nothing under- or overflows, 1 / length divides by no zero,
// and only inexact can be raised.
bool frame_keepable(const float axis[3]) {
  for (int i = 0; i < 3; ++i) {
    // The biased exponent: 1.0f gives 127 and 0.5f gives 126. Infinity and NaN give 255 and
    // denormals give 0, so both fall outside the window.
    const uint32_t e = x87_bits32(axis[i]) >> 23 & 0xFF;
    if ((x87_bits32(axis[i]) & 0x7FFFFFFFu) != 0 && (e < 127 - 30 || e > 127 + 30)) return false;
  }
  return (x87_bits32(axis[0]) & 0x7FFFFFFFu) != 0 || (x87_bits32(axis[1]) & 0x7FFFFFFFu) != 0;
}

// Clears the flag first and sets it last, so a rejected axis leaves no frame marked as kept. The
// local v is thrown away because it is only a copy of the axis; frame_axis records which bits the
// frame belongs to.
void frame_keep(WorldEmitterShape* sh) {
  sh->frame_kept = 0;
  if (!frame_keepable(sh->axis)) return;
  float v[3];
  axis_frame(sh->axis, v, sh->frame_u, sh->frame_w, &sh->frame_length);
  memcpy(sh->frame_axis, sh->axis, sizeof sh->frame_axis);
  sh->frame_kept = 1;
}

// The shape's axis frame: the kept one when it was made for these axis bits and the thread
// already holds inexact (making it again would raise nothing then), else made now.
void shape_frame(const WorldEmitterShape* sh, float v[3], float u[3], float w[3], float* len) {
  const uint32_t ready = (uint32_t)X87_KNOWN_OWNED | (uint32_t)X87_FLAG_INEXACT;
  // The comparison is by bits, so an axis changed after parsing, even from 0 to -0, falls through
  // to a fresh frame.
  if (sh->frame_kept && memcmp(sh->frame_axis, sh->axis, sizeof sh->frame_axis) == 0 &&
      (x87_known_flags & ready) == ready) {
    memcpy(v, sh->axis, 3 * sizeof(float));
    memcpy(u, sh->frame_u, 3 * sizeof(float));
    memcpy(w, sh->frame_w, 3 * sizeof(float));
    *len = sh->frame_length;
    return;
  }
  axis_frame(sh->axis, v, u, w, len);
}

// Adds x and z before y. Float addition rounds at each step, so another order can change the last
// bits of the result.
float dot_xzy(const float a[3], const float b[3]) { return add(add(mul(a[0], b[0]), mul(a[2], b[2])), mul(a[1], b[1])); }

// Elements 12 to 15 are the translation of the object's 4x4 transform.
void object_position(const WorldObject* o, float out[4]) {
  out[0] = o->lit.transform[12];
  out[1] = o->lit.transform[13];
  out[2] = o->lit.transform[14];
  out[3] = o->lit.transform[15];
}

// Reads one shape set at byte offset at: a value count, a shape count, the values, then shapes of
// varying size. Each read is preceded by a check against the bytes left, written as size - at so
// that a huge offset can't wrap. On failure the set may already own its values; set_free releases
// them.
int parse_shape_set(WorldShapeSet* s, const uint8_t* b, uint64_t size, uint64_t at) {
  if (at > size || size - at < 8) return ZARN_EINVAL;
  uint32_t values = u32_at(b + at);
  int32_t shapes;
  memcpy(&shapes, b + at + 4, 4);
  if (shapes < 0 || shapes > (int32_t)WORLD_EMITTER_SHAPES_MAX) return ZARN_EINVAL;
  at += 8;
  // Dividing the remaining bytes avoids overflow in 4 * values: 20 bytes left allow at most 5
  // values.
  if ((size - at) / 4 < values) return ZARN_EINVAL;
  if (values) {
    s->values = (uint32_t*)malloc(4 * (size_t)values);
    if (!s->values) return ZARN_ENOMEM;
    memcpy(s->values, b + at, 4 * (size_t)values);
  }
  s->value_count = values;
  // The sound description points into this same set, so the set must stay at its address as long
  // as an object's sound refers to it.
  s->sound_list.ids = (const int32_t*)s->values;
  s->sound_list.count = values;
  s->sound.list = &s->sound_list;
  at += 4 * (uint64_t)values;
  for (int32_t i = 0; i < shapes; ++i) {
    if (size - at < 4) return ZARN_EINVAL;
    uint32_t type = u32_at(b + at);
    // Must come before kShapeBytes is indexed, since the table ends at type 3.
    if (type > 3) return ZARN_EINVAL;
    if (size - at < kShapeBytes[type]) return ZARN_EINVAL;
    const uint8_t* w = b + at;
    auto word = [&](int n) { return f32_at(w + 4 * n); };
    WorldEmitterShape* sh = &s->shapes[i];
    // Clears the fields this type doesn't read, frame_kept among them, so a cone never appears to
    // have a kept frame.
    memset(sh, 0, sizeof *sh);
    sh->type = type;
    sh->trigger = u32_at(w + 4);
    for (int j = 0; j < 3; ++j) sh->offset[j] = word(2 + j);
    switch (type) {
      case WORLD_EMITTER_SHAPE_SPHERE:
        sh->radius = word(5);
        sh->mode = word(6);
        break;
      case WORLD_EMITTER_SHAPE_ELLIPSOID:
        for (int j = 0; j < 3; ++j) sh->radii[j] = word(5 + j);
        for (int j = 0; j < 3; ++j) sh->axis[j] = word(8 + j);
        sh->mode = word(11);
        // Has to follow the reading of the axis, which it uses.
        frame_keep(sh);
        break;
      case WORLD_EMITTER_SHAPE_CONE:
        sh->radius = word(5);
        for (int j = 0; j < 3; ++j) sh->axis[j] = word(6 + j);
        sh->mode = word(9);
        sh->cone_cos = word(10);
        sh->cone_mode = word(11);
        break;
      default:
        sh->radius = word(5);
        break;
    }
    at += kShapeBytes[type];
  }
  // Set only once all shapes have parsed; a set that failed halfway keeps a count of zero.
  s->shape_count = (uint32_t)shapes;
  return 0;
}

// Resolves a slot word to an object in the row's pool 3. 0x00000302 means row 2, index 3. The none
// value, the shared row, an absent table and an index past the count give null, which
// world_emitter_set_create takes as an entry without an object.
WorldObject* find_object(CourseWorld* world, uint32_t slot_word) {
  if (slot_word == 0xFFFFFFFFu) return nullptr;
  uint32_t row = slot_word & 0xFF, index = slot_word >> 8;
  if (row == WORLD_ROW_SHARED) return nullptr;
  WorldSlotTable* t = course_world_row(world, row);
  if (!t || !t->entries[3] || t->counts[3] < 0 || index >= (uint32_t)t->counts[3]) return nullptr;
  return (WorldObject*)t->entries[3][index].object;
}

// Runs when the last reference to the record is dropped. It copes with a half-built record: the
// array checks in the loops cover an allocation that failed, and set_count covers just the sets
// whose parsing was begun.
void set_free(void* self) {
  WorldEmitterSet* r = (WorldEmitterSet*)self;
  for (uint32_t i = 0; i < r->emitter_count && r->emitters; ++i) world_object_release(r->emitters[i].object);
  for (uint32_t i = 0; i < r->set_count && r->sets; ++i) free(r->sets[i].values);
  free(r->emitters);
  free(r->sets);
  free(r->offsets);
  free(r->payload);
  free(r);
}

// Blanks entries in place instead of closing the gap, so counts and order stay as they are.
// world_emitters_evaluate skips the nulls, and the next refill starts from a count of zero.
void lists_forget(EmitterListenerSet* set, const WorldEmitterEntry* e) {
  if (!set) return;
  for (uint32_t l = 0; l < WORLD_EMITTER_LISTENERS; ++l)
    for (uint64_t i = 0; i < set->counts[l]; ++i)
      if (set->lists[l][i] == e) set->lists[l][i] = nullptr;
}

// State shared by one walk of the octree. A non-zero rc stops the recursion at every depth.
struct Collect {
  EmitterListenerSet* set;
  uint32_t listener;
  const float* p;
  int rc;
};

// Tests the point against the cell widened by a fifth of its size on each side. For x = 2 at level
// 3 the size is 8, so x may run from 14.4 to 25.6. NaN needs its own test because both comparisons
// are false for it.
int inside_cell(const OctreeCell& c, const float p[4]) {
  // 2^L as a float: exact for every level of the tree.
  float size = x87_from_bits32((uint32_t)(127 + c.level) << 23);
  const int32_t at[3] = {c.x, c.y, c.z};
  for (int i = 0; i < 3; ++i) {
    float lo = mul(sub(x87_i32_to_f32(at[i]), 0.2f), size);
    float hi = mul(add(add(x87_i32_to_f32(at[i]), 1.0f), 0.2f), size);
    if (lt(p[i], lo) || lt(hi, p[i]) || x87_is_nan32(p[i])) return 0;
  }
  return 1;
}

// Appends an entry, growing the list from 16 to 32, 64 and so on. The realloc result is held apart
// until it is known to be good, so a failed growth keeps the old list and its capacity.
int list_append(EmitterListenerSet* set, uint32_t l, WorldEmitterEntry* e) {
  if (set->counts[l] == set->capacity[l]) {
    uint64_t cap = set->capacity[l] ? set->capacity[l] * 2 : (uint64_t)WORLD_EMITTER_LIST_FIRST;
    if (cap < set->capacity[l] || cap > (UINT64_MAX / sizeof(void*))) return ZARN_EOVERFLOW;
    WorldEmitterEntry** grown = (WorldEmitterEntry**)realloc(set->lists[l], cap * sizeof(void*));
    if (!grown) return ZARN_ENOMEM;
    set->lists[l] = grown;
    set->capacity[l] = cap;
  }
  set->lists[l][set->counts[l]++] = e;
  return 0;
}

// Gathers emitters from this node and then from its children. A child's widened cell lies within
// its parent's, so stopping at a cell that doesn't hold the point loses no match below it.
void visit(Collect* c, const WorldOctreeNode* node, const OctreeCell& cell) {
  if (c->rc || !inside_cell(cell, c->p)) return;
  for (OctreeLink* link = node->head[OCTREE_QUERY_SLOT]; link && !c->rc; link = link->next) {
    // Both casts depend on layout: the link leads the placement, and the placement leads the
    // emitter entry. The tag must be checked before the second cast, since other kinds of
    // placement share these lists.
    WorldPlacement* pl = (WorldPlacement*)link;
    if (pl->tag != WORLD_TAG_EMITTER) continue;
    if (!pl->inserted) {
      c->rc = ZARN_EINVAL;
      return;
    }
    c->rc = list_append(c->set, c->listener, (WorldEmitterEntry*)pl);
  }
  if (cell.level == OCTREE_LEVEL_MIN) return;
  // This fixed order decides the order of the list, and with it the order in which triggers are
  // called.
  static const uint8_t kOrder[8] = {0, 4, 6, 2, 3, 7, 5, 1};
  for (uint8_t k : kOrder) {
    const WorldOctreeNode* child = node->child[k];
    if (!child) continue;
    // Bits 2, 1 and 0 of k select the upper half in x, y and z. Cell (1, 0, 2) with k = 6 leads to
    // (3, 1, 4) one level down.
    OctreeCell cc = {cell.level - 1, 2 * cell.x + ((k >> 2) & 1), 2 * cell.y + ((k >> 1) & 1), 2 * cell.z + (k & 1)};
    visit(c, child, cc);
    if (c->rc) return;
  }
}

}  // namespace

const WorldAudioTriggerOps* world_audio_trigger_ops_unbuilt(void) { return &kTriggerUnbuilt; }
// Null restores the unbuilt table, so g_trigger is never null and the evaluation can call through
// it unchecked. The previous table is returned so a caller can put it back.
const WorldAudioTriggerOps* world_audio_trigger_ops_install(const WorldAudioTriggerOps* ops) {
  const WorldAudioTriggerOps* before = g_trigger;
  g_trigger = ops ? ops : &kTriggerUnbuilt;
  return before;
}

const WorldAudioTriggerOps* world_audio_trigger_ops(void) { return g_trigger; }

// Refused while a record is attached or the set is in use. Zeroing the set also clears the last
// positions, so the next collect on it does a full walk.
int emitter_listener_set_free(EmitterListenerSet* set) {
  if (!set) return ZARN_EINVAL;
  if (set->attached || set->uses) return ZARN_EBUSY;
  free(set->lists[0]);
  free(set->lists[1]);
  memset(set, 0, sizeof *set);
  return 0;
}

// Builds the union of the shape boxes around the origin, then moves it to the object. A sphere of
// radius 5 at offset x = 1 on an object at x = 100 spans 96 to 106. A set without shapes would
// leave the start values inverted, so world_emitter_set_create doesn't ask for its box.
void world_emitter_box(const WorldEmitterEntry* e, float box[8]) {
  float lo[3] = {10000.0f, 10000.0f, 10000.0f}, hi[3] = {-10000.0f, -10000.0f, -10000.0f};
  for (uint32_t s = 0; s < e->shapes->shape_count; ++s) {
    const WorldEmitterShape* sh = &e->shapes->shapes[s];
    float ext[3];
    if (sh->type == WORLD_EMITTER_SHAPE_ELLIPSOID) {
      float v[3], u[3], w[3], len;
      shape_frame(sh, v, u, w, &len);
      float a = sh->radii[0], b = sh->radii[1], c = sh->radii[2];
      if (x87_equal_f32(len, 0.0f) || x87_is_nan32(len)) {
        // No frame for an axis along (0, 0, 1): the largest semi-axis on every axis.
        float m = a;
        if (lt(m, b)) m = b;
        if (lt(m, c)) m = c;
        ext[0] = ext[1] = ext[2] = m;
      } else {
        // The extent of each frame vector's magnitude, so the box holds the whole shape.
        for (int j = 0; j < 3; ++j) ext[j] = add(add(mul(absf(v[j]), a), mul(absf(u[j]), b)), mul(absf(w[j]), c));
      }
    } else {
      ext[0] = ext[1] = ext[2] = sh->radius;
    }
    for (int j = 0; j < 3; ++j) {
      float l = sub(sh->offset[j], ext[j]), h = add(sh->offset[j], ext[j]);
      if (lt(l, lo[j])) lo[j] = l;
      if (lt(hi[j], h)) hi[j] = h;
    }
  }
  float p[4];
  object_position(e->object, p);
  for (int j = 0; j < 3; ++j) {
    box[j] = add(lo[j], p[j]);
    box[4 + j] = add(hi[j], p[j]);
  }
  box[3] = box[7] = 1.0f;
}

int world_emitter_set_create(WorldEmitterSet** slot, CourseWorld* world, EmitterListenerSet* set,
                             const uint8_t* payload, uint64_t size) {
  // The slot must be empty, and payload must be null exactly when size is zero.
  if (!slot || *slot || !world || !set || set->attached == UINT64_MAX || (!payload) != (size == 0))
    return ZARN_EINVAL;
  WorldEmitterSet* r = (WorldEmitterSet*)calloc(1, sizeof *r);
  if (!r) return ZARN_ENOMEM;
  // The record goes into the slot before the steps that can fail below, so the caller can release
  // whatever was built. The initial count of 1 is the creator's reference.
  r->head = WorldRecordHead{1, set_free, r};
  *slot = r;
  ++set->attached;
  r->listeners = set;
  r->octree = world->octree;
  if (size) {
    r->payload = (uint8_t*)malloc(size);
    if (!r->payload) return ZARN_ENOMEM;
    memcpy(r->payload, payload, size);
    r->size = size;
  }
  // An empty payload, or one whose first byte isn't zero, makes a valid record with no emitters.
  if (!size || r->payload[0] != 0) {
    r->ready = 1;
    return 0;
  }
  const uint8_t* b = r->payload;
  if (size < 16) return ZARN_EINVAL;
  int32_t count;
  memcpy(&count, b + 12, 4);
  if (count < 0) count = 0;
  // The count is checked by division before it sizes an allocation: 64 bytes leave 48 after the
  // header, room for two 24-byte entries.
  if ((size - 16) / WORLD_EMITTER_ENTRY < (uint64_t)count) return ZARN_EINVAL;
  if (count) {
    r->emitters = (WorldEmitterEntry*)calloc((size_t)count, sizeof(WorldEmitterEntry));
    r->sets = (WorldShapeSet*)calloc((size_t)count, sizeof(WorldShapeSet));
    r->offsets = (uint32_t*)calloc((size_t)count, sizeof(uint32_t));
    if (!r->emitters || !r->sets || !r->offsets) return ZARN_ENOMEM;
  }
  // Set after the arrays exist, because world_emitter_set_release walks this many entries.
  r->emitter_count = (uint32_t)count;
  for (uint32_t i = 0; i < r->emitter_count; ++i) {
    const uint8_t* w = b + 16 + (uint64_t)WORLD_EMITTER_ENTRY * i;
    WorldEmitterEntry* e = &r->emitters[i];
    e->record = r;
    e->word0 = u32_at(w);
    e->word4 = u32_at(w + 4);
    e->word8 = u32_at(w + 8);
    e->place.tag = e->word8;
    e->slot_word = u32_at(w + 12);
    uint32_t at = u32_at(w + 16);
    // Entries naming the same offset share one parsed set. There can be at most one new set per
    // entry, so arrays of count elements suffice.
    for (uint32_t s = 0; s < r->set_count && !e->shapes; ++s)
      if (r->offsets[s] == at) e->shapes = &r->sets[s];
    if (!e->shapes) {
      WorldShapeSet* s = &r->sets[r->set_count];
      // Counted before parsing, so set_free also reaches the values of a set that fails partway.
      r->offsets[r->set_count++] = at;
      int rc = parse_shape_set(s, b, size, at);
      if (rc) return rc;
      e->shapes = s;
    }
  }
  // Objects are touched only after the whole payload has parsed, so a malformed payload changes no
  // object's emitter or sound.
  for (uint32_t i = 0; i < r->emitter_count; ++i) {
    WorldEmitterEntry* e = &r->emitters[i];
    WorldObject* o = find_object(world, e->slot_word);
    if (!o) continue;
    // Taken before the object's older link is dropped: that drop may free the other record, which
    // then releases its own reference to this same object.
    if (!world_object_retain(o)) return ZARN_EOVERFLOW;
    e->object = o;
    if (world_record_retain(&r->head)) return ZARN_EOVERFLOW;
    if (o->emitter) world_emitter_release(o);
    o->emitter = e;
    // Points into this record's memory; the reference just taken for the object keeps it alive.
    o->sound = &e->shapes->sound;
  }
  for (uint32_t i = 0; i < r->emitter_count; ++i) {
    WorldEmitterEntry* e = &r->emitters[i];
    // Entries without an object or without shapes stay out of the octree, so no listener ever
    // collects them.
    if (!e->object || !e->shapes->shape_count) continue;
    world_emitter_box(e, e->place.box);
    // Until now the tag held the entry's word8; visit recognises emitters by this value. The
    // inserted mark follows only a successful insert, so release won't try to remove an entry that
    // never went in.
    e->place.tag = WORLD_TAG_EMITTER;
    if (!world_octree_insert(r->octree, &e->place.link, OCTREE_QUERY_SLOT, e->place.box)) return ZARN_ENOMEM;
    e->place.inserted = 1;
  }
  r->ready = 1;
  return 0;
}

// Takes the entries out of reach first and drops the creator's reference last. If a removal is
// refused, the listener set stays attached and the caller repeats the call. The record may be gone
// after the drop, so nothing may touch it afterwards.
int world_emitter_set_release(WorldEmitterSet* r) {
  if (!r) return ZARN_EINVAL;
  r->closing = 1;
  for (uint32_t i = 0; i < r->emitter_count; ++i) {
    WorldEmitterEntry* e = &r->emitters[i];
    if (e->place.inserted && !world_placement_remove(&e->place, r->octree)) return ZARN_EBUSY;
    lists_forget(r->listeners, e);
  }
  if (r->listeners && r->listeners->attached) --r->listeners->attached;
  r->listeners = nullptr;
  world_record_drop(&r->head);
  return 0;
}

// Fills missing shapes with 0. An emitter without a shape list still succeeds with four zeros,
// whereas world_object_sound_shape_ids rejects it.
int world_object_emitter_ids(const WorldObject* o, uint32_t out[4]) {
  if (!o || !out || !o->emitter) return ZARN_EINVAL;
  memset(out, 0, 16);
  const WorldShapeSet* s = o->emitter->shapes;
  for (uint32_t i = 0; s && i < s->shape_count; ++i) out[i] = s->shapes[i].trigger;
  return 0;
}

int world_object_sound_shape_ids(const WorldObject* o, int32_t ids[4]) {
  if (!o || !ids || !o->emitter || !o->emitter->shapes) return ZARN_EINVAL;
  memset(ids, 0, 4 * sizeof(int32_t));
  const WorldShapeSet* s = o->emitter->shapes;
  uint32_t n = s->shape_count < WORLD_EMITTER_SHAPES_MAX ? s->shape_count : WORLD_EMITTER_SHAPES_MAX;
  for (uint32_t i = 0; i < n; ++i) ids[i] = (int32_t)s->shapes[i].trigger;
  return 0;
}

int world_emitter_retain(WorldObject* o) {
  if (!o || !o->emitter || !o->emitter->record) return ZARN_EINVAL;
  return world_record_retain(&o->emitter->record->head);
}

// Both links are cleared before the reference is dropped, because the drop can free the entry and
// the sound description they point to.
int world_emitter_release(WorldObject* o) {
  if (!o || !o->emitter) return ZARN_EINVAL;
  WorldEmitterEntry* e = o->emitter;
  o->emitter = nullptr;
  o->sound = nullptr;
  if (e->record) world_record_drop(&e->record->head);
  return 0;
}

// Maps a normalised distance t, 0 at the centre and 1 at the edge, to a gain. The mode is
// truncated, so 2.9 counts as 2. At t = 0.5 modes 0 to 4 give 0.75, 0.6, 0.5, 0.4 and 0.25. Mode 5
// stays at 1 up to 0.7 and then falls, giving 0.5 at 0.85. Other modes are silent.
float world_emitter_falloff(float mode, float t) {
  int64_t m = x87_trunc64_f32(mode);
  switch (m) {
    case 0: return sub(1.0f, mul(t, t));
    case 1: return sub(1.0f, divf(t, sub(1.5f, mul(0.5f, t))));
    case 2: return sub(1.0f, t);
    case 3: {
      float u = sub(1.0f, t);
      return divf(u, sub(1.5f, mul(0.5f, u)));
    }
    case 4: {
      float u = sub(1.0f, t);
      return mul(u, u);
    }
    case 5: return x87_compare_f32(t, 0.7f) != X87_GREATER ? 1.0f : divf(sub(1.0f, t), 0.3f);
    default: return 0.0f;
  }
}

int world_listener_collect(EmitterListenerSet* set, uint32_t l, const WorldOctree* octree, const float p[4]) {
  if (!set || !octree || !p || l >= WORLD_EMITTER_LISTENERS) return ZARN_EINVAL;
  const float* last = set->last[l];
  // A zero fourth component marks a listener with no earlier position, as in a zeroed set, and
  // forces a walk.
  if (!x87_equal_f32(last[3], 0.0f)) {
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) {
      float d = sub(p[i], last[i]);
      sum = add(sum, mul(d, d));
    }
    // Within 10 units of the last walk the old list is kept. A NaN distance isn't greater than 10
    // either, so it is tested separately and leads to a new walk.
    if (x87_compare_f32(float_sqrt(sum), 10.0f) != X87_GREATER && !x87_is_nan32(sum)) return 0;
  }
  set->counts[l] = 0;
  Collect c = {set, l, p, 0};
  for (const WorldOctreeRoot& root : octree->roots)
    if (root.node) visit(&c, root.node, root.cell);
  memcpy(set->last[l], p, 16);
  return c.rc;
}

// Refreshes the listener's list, then triggers each shape that holds the listener. Positions are
// read from the objects now, not from the stored boxes. The first non-zero status from the trigger
// ends the pass, leaving later shapes untriggered.
int world_emitters_evaluate(EmitterListenerSet* set, uint32_t l, const WorldOctree* octree, const float p[4],
                            void* target) {
  if (!set || !octree || !p || l >= WORLD_EMITTER_LISTENERS) return ZARN_EINVAL;
  int rc = world_listener_collect(set, l, octree, p);
  if (rc) return rc;
  for (uint64_t i = 0; i < set->counts[l]; ++i) {
    const WorldEmitterEntry* e = set->lists[l][i];
    if (!e || !e->object || !e->shapes) continue;
    float pos[4];
    object_position(e->object, pos);
    for (uint32_t s = 0; s < e->shapes->shape_count; ++s) {
      const WorldEmitterShape* sh = &e->shapes->shapes[s];
      float centre[4] = {add(pos[0], sh->offset[0]), add(pos[1], sh->offset[1]), add(pos[2], sh->offset[2]), 0.0f};
      float diff[3] = {sub(p[0], centre[0]), sub(p[1], centre[1]), sub(p[2], centre[2])};
      float gain = 0.0f, d = 0.0f;
      uint32_t flag = 1;
      switch (sh->type) {
        case WORLD_EMITTER_SHAPE_SPHERE:
          d = float_sqrt(add(add(mul(diff[0], diff[0]), mul(diff[2], diff[2])), mul(diff[1], diff[1])));
          break;
        case WORLD_EMITTER_SHAPE_CONE:
          d = float_sqrt(add(add(mul(diff[0], diff[0]), mul(diff[1], diff[1])), mul(diff[2], diff[2])));
          break;
        case WORLD_EMITTER_SHAPE_NEAR: {
          float sum = 0.0f;
          for (int k = 0; k < 4; ++k) {
            float dk = sub(p[k], centre[k]);
            sum = add(sum, mul(dk, dk));
          }
          d = float_sqrt(sum);
          break;
        }
        default:
          break;
      }
      if (sh->type == WORLD_EMITTER_SHAPE_ELLIPSOID) {
        float v[3], u[3], w[3], len;
        shape_frame(sh, v, u, w, &len);
        const float proj[3] = {dot_xzy(diff, v), dot_xzy(diff, u), dot_xzy(diff, w)};
        float sum = 0.0f;
        for (int k = 0; k < 3; ++k)
          if (!x87_equal_f32(sh->radii[k], 0.0f))
            sum = add(sum, divf(mul(proj[k], proj[k]), mul(sh->radii[k], sh->radii[k])));
        if (!lt(sum, 1.0f)) continue;  // a frame without a number is skipped here too
        // sum is the square of the normalised distance. Halfway to the surface it is 0.25, so
        // linear mode 2 gives 0.75, where a sphere halfway out gets 0.5.
        gain = world_emitter_falloff(sh->mode, sum);
      } else {
        // The edge itself is outside, and a NaN distance fails the comparison too.
        if (!lt(absf(d), sh->radius)) continue;
        if (sh->type == WORLD_EMITTER_SHAPE_NEAR) {
          // Full gain up to 0.9, then a linear fall: a distance of 0.95 gives 0.5.
          gain = x87_compare_f32(d, 0.9f) != X87_GREATER ? 1.0f : divf(sub(1.0f, d), 0.1f);
          flag = 0;
        } else {
          gain = world_emitter_falloff(sh->mode, divf(d, sh->radius));
        }
        if (sh->type == WORLD_EMITTER_SHAPE_CONE) {
          // A listener exactly at the tip has d = 0, which makes the direction NaN; the cone test
          // below then skips the shape.
          float inv = divf(1.0f, d);
          float n[3] = {mul(diff[0], inv), mul(diff[1], inv), mul(diff[2], inv)};
          float c = dot_xzy(sh->axis, n);
          float k = sh->cone_cos;
          if (!lt(k, c)) continue;
          // Arc cosines by way of atan2. With cone_cos 0.5 the cone is 60 degrees, and a listener
          // 30 degrees off the axis gets 0.5 as the input to the falloff. c is a cosine only when
          // the axis has unit length.
          float angle = float_atan2(float_sqrt(sub(1.0f, mul(c, c))), c);
          float cone = float_atan2(float_sqrt(sub(1.0f, mul(k, k))), k);
          gain = mul(world_emitter_falloff(sh->cone_mode, divf(angle, cone)), gain);
        }
      }
      rc = g_trigger->trigger(g_trigger->context, target, e->object, set, s, sh->trigger, l, gain, flag, centre);
      if (rc) return rc;
    }
  }
  return 0;
}
