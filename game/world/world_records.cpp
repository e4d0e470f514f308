/*
 * Turns byte payloads of a course into heap records and links those with a box into the world
 * octree. The marker, zone, definition, volume and chain creators fill the caller's slot before
 * parsing, so after a later failure the slot still owns a partial record with ready at 0, for the
 * matching release to take apart. Releasing a placed record unlinks it first, then drops one
 * reference; the last drop frees it. Definitions must exist before the volumes that retain them.
 * These creators answer 1 on success, while the parameter and index triple functions answer 0 or a
 * ZARN code.
 */
#include "game/world/world_records.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/game_neighbours.h"
#include "game/world/course_world.h"
#include "game/world/world_bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"

using namespace world_bytes;

namespace {

void box_from(float box[8], const uint8_t* lo, const uint8_t* hi) {
  for (int i = 0; i < 3; ++i) {
    box[i] = f32_at(lo + 4 * i);
    box[4 + i] = f32_at(hi + 4 * i);
  }
  box[3] = box[7] = 1.0f;
}

void free_self(void* self) { free(self); }

// Shared start of the marker and zone creators. An occupied slot is refused, so a live record is
// not overwritten. The zeroed allocation leaves inserted at 0, which lets release_placed handle a
// record whose creator stopped before placing it.
template <class T>
T* record_new(T** slot, const uint8_t* payload, uint64_t size, uint64_t minimum, WorldOctree* octree) {
  if (!slot || *slot || !payload || size < minimum || !octree) return nullptr;
  T* r = (T*)calloc(1, sizeof(T));
  if (!r) return nullptr;
  r->head = WorldRecordHead{1, free_self, r};
  r->octree = octree;
  *slot = r;
  return r;
}

// The box must be filled before this call, since the insert is given it. The inserted mark is set
// after the insert succeeds, so a later removal skips a placement that never got in.
int place(WorldPlacement* p, WorldOctree* octree, uint32_t tag) {
  p->tag = tag;
  if (!world_octree_insert(octree, &p->link, OCTREE_QUERY_SLOT, p->box)) return 0;
  p->inserted = 1;
  return 1;
}

// A failed removal returns before the drop: the octree still links to memory inside the record, so
// freeing it then would leave a dangling link. The caller keeps the record and can ask again. If
// others hold references, the record outlives this call, but outside the octree.
template <class T>
int release_placed(T* r) {
  if (!r) return 0;
  if (r->place.inserted && !world_placement_remove(&r->place, r->octree)) return 0;
  world_record_drop(&r->head);
  return 1;
}

}  // namespace

int world_record_retain(WorldRecordHead* head) {
  if (!head) return ZARN_EINVAL;
  if (head->refs == UINT64_MAX) return ZARN_EOVERFLOW;
  ++head->refs;
  return 0;
}

// A count already at 0 is ignored. The release callback gets the self pointer stored at creation,
// so a drop through the head alone reaches the right destructor for the record's type.
void world_record_drop(WorldRecordHead* head) {
  if (!head || !head->refs) return;
  if (--head->refs == 0 && head->release) head->release(head->self);
}

int world_placement_remove(WorldPlacement* p, WorldOctree* octree) {
  if (!p || !octree) return 0;
  if (!p->inserted) return 1;
  // The octree's change count rises once per placement, before the first removal attempt. The
  // counted mark keeps a retry after a failed removal from raising it again.
  if (!p->counted) {
    ++octree->changes;
    p->counted = 1;
  }
  if (!world_octree_remove(octree, &p->link, OCTREE_QUERY_SLOT, p->box)) return 0;
  p->inserted = 0;
  return 1;
}

int world_marker_volume_create(WorldMarkerVolume** slot, const uint8_t* b, uint64_t size, WorldOctree* octree) {
  WorldMarkerVolume* r = record_new(slot, b, size, WORLD_MARKER_PAYLOAD, octree);
  if (!r) return 0;
  // An unplaced marker keeps this tag from the payload; placing it below overwrites the tag with
  // WORLD_TAG_MARKER.
  r->place.tag = u32_at(b + 8);
  r->type = u32_at(b + 12);
  r->flags = u32_at(b + 16);
  memcpy(r->pair, b + 20, 8);
  r->radius = f32_at(b + 28);
  memcpy(r->copied8a, b + 32, 8);
  r->word40 = u32_at(b + 40);
  r->word44 = u32_at(b + 44);
  memcpy(r->copied8b, b + 48, 8);
  memcpy(r->copied8c, b + 56, 8);
  r->word64 = u32_at(b + 64);
  box_from(r->place.box, b + 68, b + 80);
  r->word92 = u32_at(b + 92);
  r->word96 = u32_at(b + 96);
  r->byte100 = b[100];
  r->byte101 = b[101];
  // Only types 1 and 2 without the unplaced flag enter the octree, and only they get the radius
  // limit. Other markers are still created and become ready, with their radius as read.
  if (!(r->flags & WORLD_MARKER_UNPLACED) && (r->type == 1 || r->type == 2)) {
    if (x87_compare_f32(WORLD_MARKER_RADIUS_MAX, r->radius) == X87_LESS) r->radius = WORLD_MARKER_RADIUS_MAX;
    if (!place(&r->place, octree, WORLD_TAG_MARKER)) return 0;
  }
  r->ready = 1;
  return 1;
}

int world_zone_volume_create(WorldZoneVolume** slot, const uint8_t* b, uint64_t size, WorldOctree* octree) {
  WorldZoneVolume* r = record_new(slot, b, size, WORLD_ZONE_PAYLOAD, octree);
  if (!r) return 0;
  r->flags = u32_at(b + 12);
  memcpy(r->copied16, b + 16, 8);
  r->word24 = u32_at(b + 24);
  for (int i = 0; i < 3; ++i) r->centre[i] = f32_at(b + 28 + 4 * i);
  memcpy(r->copied72, b + 72, 8);
  // The size applies when exactly one of the three bits is set. A combination such as 0x30 matches
  // no case and gets 0, which shrinks the box to the centre point.
  switch (r->flags & 0x70u) {
    case 0x10: r->half_size = 180.0f; break;
    case 0x20: r->half_size = 100.0f; break;
    case 0x40: r->half_size = 350.0f; break;
    default: r->half_size = 0.0f; break;
  }
  // The zone's box is derived, not read: with flags 0x20 and a centre coordinate of 250, the half
  // size 100 gives 150 to 350 on that axis.
  for (int i = 0; i < 3; ++i) {
    r->place.box[i] = S(x87_sub_f32(x87_load_f32(r->centre[i]), r->half_size));
    r->place.box[4 + i] = S(x87_add_f32(x87_load_f32(r->centre[i]), r->half_size));
  }
  r->place.box[3] = r->place.box[7] = 1.0f;
  if (!place(&r->place, octree, WORLD_TAG_ZONE)) return 0;
  r->ready = 1;
  return 1;
}

namespace {

// Also runs on a half-built definition: the entries come zeroed, so those the parser never reached
// have a null detail and are passed over.
void definition_free(void* self) {
  WorldVolumeDefinition* d = (WorldVolumeDefinition*)self;
  for (uint32_t i = 0; d->entries && i < d->entry_count; ++i) {
    if (d->entries[i].detail) free(d->entries[i].detail->items);
    free(d->entries[i].detail);
  }
  free(d->entries);
  free(d);
}

// Tests the offset before subtracting, so the check cannot wrap. With size 100 and offset 90, 10
// bytes remain and a request for 16 fails.
int fits(uint64_t size, uint64_t at, uint64_t bytes) { return at <= size && size - at >= bytes; }

}  // namespace

int world_volume_definition_create(WorldVolumeDefinition** slot, const uint8_t* b, uint64_t size,
                                   const float default_parameters[16]) {
  if (!slot || *slot || !b || size < WORLD_DEFINITION_PAYLOAD || !default_parameters) return 0;
  WorldVolumeDefinition* d = (WorldVolumeDefinition*)calloc(1, sizeof *d);
  if (!d) return 0;
  d->head = WorldRecordHead{1, definition_free, d};
  *slot = d;
  int32_t count;
  memcpy(&count, b + 8, 4);
  // A negative count is read as an empty table, not as an error.
  if (count < 0) count = 0;
  uint64_t table = u32_at(b + 12);
  if (!fits(size, table, (uint64_t)WORLD_DEFINITION_ENTRY * (uint64_t)count)) return 0;
  if (count) {
    d->entries = (WorldVolumeDefinitionEntry*)calloc((size_t)count, sizeof(WorldVolumeDefinitionEntry));
    if (!d->entries) return 0;
  }
  d->entry_count = (uint32_t)count;
  for (uint32_t i = 0; i < d->entry_count; ++i) {
    const uint8_t* e = b + table + (uint64_t)WORLD_DEFINITION_ENTRY * i;
    WorldVolumeDefinitionEntry* out = &d->entries[i];
    out->id = u32_at(e);
    uint32_t detail = u32_at(e + 4), params = u32_at(e + 12);
    if (u32_at(e + 8) != 0) return 0;
    if (params == WORLD_DEFINITION_DEFAULT) {
      memcpy(out->parameter_copy, default_parameters, 64);
    } else {
      if (!fits(size, params, 64)) return 0;
      memcpy(out->parameter_copy, b + params, 64);
    }
    // Points into the entry itself, so the entries array must not be moved or copied elsewhere
    // while these pointers are in use.
    out->parameters = out->parameter_copy;
    if (!detail) continue;
    if (!fits(size, detail, WORLD_DEFINITION_DETAIL)) return 0;
    // Two entries may not name the same detail offset; a repeat fails the whole definition. Offset
    // 0 means no detail and may occur many times.
    for (uint32_t j = 0; j < i; ++j)
      if (u32_at(b + table + (uint64_t)WORLD_DEFINITION_ENTRY * j + 4) == detail) return 0;
    const uint8_t* r = b + detail;
    int32_t items;
    memcpy(&items, r + 32, 4);
    if (items < 0) items = 0;
    // The items' offset counts from the detail, not from the payload's start. The sum is made in
    // 64 bits so that two large 32-bit offsets cannot wrap past the check.
    uint64_t items_at = (uint64_t)detail + u32_at(r + 36);
    if (!fits(size, items_at, (uint64_t)WORLD_DEFINITION_ITEM * (uint64_t)items)) return 0;
    WorldVolumeDetail* c = (WorldVolumeDetail*)calloc(1, sizeof *c);
    if (!c) return 0;
    // Attached before its items are allocated, so that definition_free finds the detail if that
    // allocation fails.
    out->detail = c;
    c->word0 = u32_at(r);
    memcpy(c->bytes4, r + 4, 8);
    c->word12 = u32_at(r + 12);
    memcpy(c->bytes16, r + 16, 8);
    c->word24 = u32_at(r + 24);
    c->word28 = u32_at(r + 28);
    if (items) {
      c->items = (uint32_t(*)[7])malloc((size_t)WORLD_DEFINITION_ITEM * (size_t)items);
      if (!c->items) return 0;
      memcpy(c->items, b + items_at, (size_t)WORLD_DEFINITION_ITEM * (size_t)items);
    }
    c->item_count = (uint32_t)items;
  }
  d->ready = 1;
  return 1;
}

void world_volume_definition_release(WorldVolumeDefinition* d) {
  if (d) world_record_drop(&d->head);
}

namespace {

void volume_free(void* self) {
  WorldVolume* v = (WorldVolume*)self;
  if (v->definition) world_record_drop(&v->definition->head);
  free(v);
}

}  // namespace

int world_volume_create(WorldVolume** slot, const uint8_t* b, uint64_t size, CourseWorld* world) {
  if (!slot || *slot || !b || size < WORLD_VOLUME_PAYLOAD || !world || !world->octree) return 0;
  WorldVolume* v = (WorldVolume*)calloc(1, sizeof *v);
  if (!v) return 0;
  v->head = WorldRecordHead{1, volume_free, v};
  v->octree = world->octree;
  *slot = v;
  memcpy(v->transform, b + 16, 64);
  // The translation is the last 16 bytes of the 64-byte transform copied above, kept a second time
  // on its own.
  memcpy(v->translation, b + 16 + 48, 16);
  memcpy(v->copied80, b + 80, 16);
  v->word96 = u32_at(b + 96);
  v->row = b[100];
  uint16_t high;
  memcpy(&high, b + 102, 2);
  // Bytes 101 to 103 form one 24-bit index, low byte first: 5, 1, 0 gives 1 * 256 + 5 = 261. Byte
  // 100 before them picks the row.
  v->entry_index = (uint32_t)high * 256u + b[101];
  box_from(v->place.box, b + 104, b + 116);
  memcpy(v->box_copy, v->place.box, sizeof v->box_copy);
  v->word128 = u32_at(b + 128);
  memcpy(v->copied136, b + 136, 8);
  WorldSlotTable* t = course_world_row(world, v->row);
  if (!t || !t->entries[WORLD_POOL_DEFINITIONS] || t->counts[WORLD_POOL_DEFINITIONS] < 0 ||
      v->entry_index >= (uint32_t)t->counts[WORLD_POOL_DEFINITIONS])
    return 0;
  WorldVolumeDefinition* d = (WorldVolumeDefinition*)t->entries[WORLD_POOL_DEFINITIONS][v->entry_index].object;
  // The reference is taken before the pointer is stored, so volume_free never drops one that was
  // not obtained. A definition whose parsing failed is not ready and is refused here.
  if (!d || !d->ready || world_record_retain(&d->head)) return 0;
  v->definition = d;
  // Borrowed from the definition's first entry and kept valid by the reference held above; the
  // volume must not free it.
  v->detail = d->entry_count ? d->entries[0].detail : nullptr;
  if (!place(&v->place, v->octree, WORLD_TAG_VOLUME)) return 0;
  v->ready = 1;
  return 1;
}

int world_volume_release(WorldVolume* v) { return release_placed(v); }

namespace {

void chain_free(void* self) {
  WorldLinkedChain* c = (WorldLinkedChain*)self;
  free(c->items);
  free(c);
}

}  // namespace

int world_linked_chain_create(WorldLinkedChain** slot, const uint8_t* b, uint64_t size, WorldOctree* octree) {
  if (!slot || *slot || !b || size < WORLD_CHAIN_HEAD || !octree) return 0;
  WorldLinkedChain* c = (WorldLinkedChain*)calloc(1, sizeof *c);
  if (!c) return 0;
  c->head = WorldRecordHead{1, chain_free, c};
  c->octree = octree;
  *slot = c;
  memcpy(c->header, b, WORLD_CHAIN_HEAD);
  c->tag_first = u32_at(b + 28);
  c->tag_second = u32_at(b + 40);
  int32_t count;
  memcpy(&count, b + 32, 4);
  if (count < 0) count = 0;
  // Dividing the remaining bytes by the item size bounds the count without a multiplication.
  if ((size - WORLD_CHAIN_HEAD) / WORLD_CHAIN_ITEM < (uint64_t)count) return 0;
  if (count) {
    c->items = (WorldChainItem*)calloc((size_t)count, sizeof(WorldChainItem));
    if (!c->items) return 0;
  }
  c->item_count = (uint32_t)count;
  for (uint32_t i = 0; i < c->item_count; ++i) {
    const uint8_t* w = b + WORLD_CHAIN_HEAD + (uint64_t)WORLD_CHAIN_ITEM * i;
    WorldChainItem* it = &c->items[i];
    it->record = c;
    it->place.tag = WORLD_TAG_LINKED_ITEM;
    it->word12 = u32_at(w + 12);
    memcpy(it->matrix, w + 16, 64);
    memcpy(it->copied80, w + 80, 16);
    it->word132 = u32_at(w + 132);
    memcpy(it->raw, w, WORLD_CHAIN_ITEM);
    box_from(it->place.box, w + 108, w + 120);
    // The stored link words serve only as present or absent; the neighbour comes from the item's
    // position, wrapping at the ends. In a chain of three, item 0 with a previous link gets item
    // 2, and item 2 with a next link gets item 0. A single item links to itself.
    if (u32_at(w + 96) != 0xFFFFFFFFu) it->previous = &c->items[(i + c->item_count - 1) % c->item_count];
    if (u32_at(w + 100) != 0xFFFFFFFFu) it->next = &c->items[(i + 1) % c->item_count];
    // A chain of several items is linked through to its last.
    if (c->item_count > 1 && i + 1 < c->item_count && !it->next) return 0;
  }
  // Placing waits until all items have parsed, so a malformed chain leaves nothing in the octree.
  for (uint32_t i = 0; i < c->item_count; ++i) {
    if (!place(&c->items[i].place, octree, WORLD_TAG_LINKED_ITEM)) return 0;
    ++c->placed;
  }
  c->ready = 1;
  return 1;
}

// Refused while either use count is nonzero. The cursor lives in the chain, so after a failed
// removal the next call resumes at that item. The memory goes only after the last item is out,
// since the items' links lie inside it.
int world_linked_chain_release(WorldLinkedChain* c) {
  if (!c || c->uses[0] || c->uses[1]) return 0;
  for (; c->release_cursor < c->item_count; ++c->release_cursor) {
    WorldChainItem* it = &c->items[c->release_cursor];
    if (it->place.inserted && !world_placement_remove(&it->place, c->octree)) return 0;
  }
  world_record_drop(&c->head);
  return 1;
}

int world_marker_volume_release(WorldMarkerVolume* r) { return release_placed(r); }
int world_zone_volume_release(WorldZoneVolume* r) { return release_placed(r); }

// Checks the whole payload before allocating, and sets the output only on success, so a failure
// leaves the caller nothing to free.
int world_parameter_table_parse(WorldParameterTable** out, const uint8_t* b, uint64_t size) {
  if (!out || *out || !b || size < WORLD_PARAMETER_PAYLOAD) return ZARN_EINVAL;
  int32_t bands;
  memcpy(&bands, b, 4);
  uint64_t band_at = u32_at(b + 4), pairs = u32_at(b + 8), pair_at = u32_at(b + 12);
  float value = f32_at(b + 16);
  if (bands < 1 || !finite(value)) return ZARN_EINVAL;
  if (band_at > size || (size - band_at) / 20 < (uint64_t)bands) return ZARN_EINVAL;
  if (pair_at > size || (size - pair_at) / 8 < pairs) return ZARN_EINVAL;
  for (int32_t i = 0; i < bands; ++i) {
    float level = f32_at(b + band_at + 20 * (uint64_t)i + 16);
    if (!finite(level)) return ZARN_EINVAL;
    // The first level must not be above 0, and later ones must not fall; equal neighbours pass.
    // Levels -5, 0, 0, 10 are accepted, while 0, 10, 5 fails at the third.
    if (i == 0 && x87_compare_f32(0.0f, level) == X87_LESS) return ZARN_EINVAL;
    if (i > 0 && x87_compare_f32(level, f32_at(b + band_at + 20 * (uint64_t)(i - 1) + 16)) == X87_LESS)
      return ZARN_EINVAL;
  }
  for (uint64_t i = 0; i < pairs; ++i)
    if (u32_at(b + pair_at + 8 * i) > 2) return ZARN_EINVAL;
  WorldParameterTable* t = (WorldParameterTable*)calloc(1, sizeof *t);
  if (!t) return ZARN_ENOMEM;
  t->bands = (WorldParameterBand*)malloc(sizeof(WorldParameterBand) * (size_t)bands);
  t->pairs = pairs ? (WorldParameterPair*)malloc(sizeof(WorldParameterPair) * pairs) : nullptr;
  if (!t->bands || (pairs && !t->pairs)) {
    world_parameter_table_free(t);
    return ZARN_ENOMEM;
  }
  for (int32_t i = 0; i < bands; ++i) {
    memcpy(t->bands[i].data, b + band_at + 20 * (uint64_t)i, 16);
    t->bands[i].level = f32_at(b + band_at + 20 * (uint64_t)i + 16);
  }
  for (uint64_t i = 0; i < pairs; ++i) {
    t->pairs[i].kind = u32_at(b + pair_at + 8 * i);
    memcpy(t->pairs[i].data, b + pair_at + 8 * i + 4, 4);
  }
  t->band_count = (uint32_t)bands;
  t->pair_count = (uint32_t)pairs;
  t->value = value;
  *out = t;
  return 0;
}

void world_parameter_table_free(WorldParameterTable* t) {
  if (!t) return;
  free(t->bands);
  free(t->pairs);
  free(t);
}

// Forgets the table without freeing it, as the record does not own it.
void world_parameter_record_reset(WorldParameterRecord* r) {
  if (!r) return;
  static const uint32_t kDefaults[7] = {0x43960000u /* 300 */, 0x42C80000u /* 100 */, 0x3F000000u /* 0.5 */,
                                        0x40AFFC2Bu,           0x41A00000u /* 20 */,  0x41200000u /* 10 */,
                                        0x41A00000u /* 20 */};
  r->table = nullptr;
  memset(r->slots, 0, sizeof r->slots);
  r->changed = 0;
  r->flag = 0;
  memcpy(r->defaults, kDefaults, sizeof kDefaults);
}

// Stores the pointer without taking ownership, so the table must outlive the binding; clear the
// record or bind another table before freeing it. Every slot is marked changed, even when the same
// table is bound again.
int world_parameter_record_bind(WorldParameterRecord* r, const WorldParameterTable* t) {
  if (!r) return ZARN_EINVAL;
  r->table = t;
  for (uint32_t i = 0; i < WORLD_PARAMETER_SLOTS; ++i) r->slots[i].changed = 1;
  r->changed = 1;
  return 0;
}

int world_parameter_record_clear(WorldParameterRecord* r) {
  if (!r) return ZARN_EINVAL;
  r->table = nullptr;
  return 0;
}

// Marks the one slot and leaves the record-wide mark as it was.
int world_parameter_record_mark(WorldParameterRecord* r, uint32_t slot) {
  if (!r || slot >= WORLD_PARAMETER_SLOTS) return ZARN_EINVAL;
  r->slots[slot].changed = 1;
  return 0;
}

int world_parameter_record_set_flag(WorldParameterRecord* r, uint8_t flag) {
  if (!r) return ZARN_EINVAL;
  r->flag = flag;
  return 0;
}

namespace {

// A block too small for the record is left untouched, and the caller is not told.
void parameters_init(void*, void* block, uint32_t size) {
  if (block && size >= sizeof(WorldParameterRecord)) world_parameter_record_reset((WorldParameterRecord*)block);
}

}  // namespace

void world_records_fill_game_world(GameWorldOps* ops) {
  if (ops) ops->world_parameters_init = parameters_init;
}

// Unlike the slot creators, this overwrites the output with null at once, so a record already held
// there must be dropped first. An empty payload is valid and gives a count of 0.
int world_index_triples_create(WorldIndexTriples** out, const uint8_t* payload, uint64_t size) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (size % 12 != 0 || size > UINT64_MAX - 24 || (size && !payload)) return ZARN_EINVAL;
  if (size > SIZE_MAX - sizeof(WorldIndexTriples)) return ZARN_ENOMEM;
  // Header and copied triples share one block, so a single free releases both and the payload need
  // not outlive the call. A payload of 36 bytes gives 3 triples.
  WorldIndexTriples* r = (WorldIndexTriples*)malloc(sizeof(WorldIndexTriples) + (size_t)size);
  if (!r) return ZARN_ENOMEM;
  uint8_t* copy = (uint8_t*)(r + 1);
  if (size) memcpy(copy, payload, (size_t)size);
  r->triples = copy;
  r->count = size / 12;
  r->refs = 1;
  *out = r;
  return 0;
}

int world_index_triples_retain(WorldIndexTriples* r) {
  if (!r || !r->refs) return ZARN_EINVAL;
  if (r->refs == UINT64_MAX) return ZARN_EOVERFLOW;
  ++r->refs;
  return 0;
}

void world_index_triples_drop(WorldIndexTriples* r) {
  if (!r || !r->refs) return;
  if (--r->refs == 0) free(r);
}
