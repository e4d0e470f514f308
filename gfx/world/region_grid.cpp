/*
 * Turns a region file into sections that can be searched by position, and moves a follower's light
 * state toward the item found there. Loading runs from region_table_load through region_file_parse
 * to section_parse, which builds the quadtree, reads the items and walks the tree twice before its
 * view is published. At run time region_base_light picks the current set's light section, updates
 * the state from region_lookup's answer and then chooses a light record. Lookups rely on the
 * checks made at load, and views borrow memory owned by the sets, so a set and its view must
 * change together.
 */
#include "gfx/world/region_grid.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// Marks an absent entry both in the file's section table and in a section's item table.
const uint32_t kNone = 0xFFFFFFFFu;
// Parameter words per kind 4..12 (kind 11 carries lights instead).
const uint32_t kParamCount[REGION_KIND_COUNT] = {0, 0, 0, 0, 1, 6, 7, 6, 1, 9, 1, 0, 19};
const uint32_t kIntParam = 6;  // kind 9's integer parameter
const float kDefaultPair[2] = {1.0f, 0.75f};

inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline float lef(const uint8_t* p) { return x87_from_bits32(load_le32(p)); }

// Clearing the whole section also drops the view pointers, which refer to the grid inside it and
// to the items just freed.
void release_section(RegionSection* s) {
  free(s->grid.nodes);
  free(s->items);
  memset(s, 0, sizeof(*s));
}

// Walks every (node, depth) pair reachable from the root the way a lookup can go: children
// at depth + 1 up to the cap, and at the cap only the first child. Fails on a missing child
// of a branch or a pair met again on its own path (a cycle); with items, also on a leaf
// naming neither -1 nor a valid item.
bool walk(const LightRegionGrid* g, const RegionItem* items, uint32_t item_count) {
  // A node may be shared by several parents and reached at different depths, where the children a
  // lookup can take differ, so progress is marked per node and depth, not per node.
  const uint32_t depths = REGION_DEPTH_CAP + 1;
  const uint64_t pairs = (uint64_t)g->node_count * depths;
  uint8_t* mark = (uint8_t*)calloc(pairs, 1);  // 1 on the path, 2 done
  struct Frame {
    const RegionNode* node;
    uint32_t depth;
    uint32_t next;
  };
  // A pair is pushed only while its mark is 0 and is marked at once, so the stack can't hold more
  // frames than there are pairs.
  Frame* stack = (Frame*)malloc(sizeof(Frame) * (pairs + 1));
  bool ok = mark && stack;
  uint64_t top = 0;
  auto pair = [&](const RegionNode* n, uint32_t d) { return (uint64_t)(n - g->nodes) * depths + d; };
  // Visits one pair: leaves and finished pairs are settled here, while a branch is pushed for the
  // loop below. An explicit stack is used because a path can be long: past the cap, first children
  // may chain through many nodes.
  auto enter = [&](const RegionNode* n, uint32_t d) {
    const uint64_t k = pair(n, d);
    if (mark[k] == 2) return true;
    if (mark[k] == 1) return false;
    if (!n->branch) {
      mark[k] = 2;
      if (!items) return true;
      // The cast folds the sign check into the range check: -2 becomes 4294967294 and fails
      // against item_count.
      return n->value == -1 || ((uint32_t)n->value < item_count && items[n->value].valid);
    }
    mark[k] = 1;
    stack[top++] = Frame{n, d, 0};
    return true;
  };
  if (ok) ok = g->root && enter(g->root, 0);
  while (ok && top) {
    Frame& f = stack[top - 1];
    // A cell index has 15 bits and each level uses one, so at depth 15 a lookup has none left and
    // can only pick child 0.
    const uint32_t children = f.depth >= REGION_DEPTH_CAP ? 1 : 4;
    if (f.next >= children) {
      mark[pair(f.node, f.depth)] = 2;
      --top;
      continue;
    }
    const RegionNode* c = f.node->child[f.next++];
    // Depth sticks at the cap, so a chain of first children that loops meets one of its own pairs
    // again and is refused.
    const uint32_t d = f.depth + 1 > REGION_DEPTH_CAP ? REGION_DEPTH_CAP : f.depth + 1;
    ok = c && enter(c, d);
  }
  free(mark);
  free(stack);
  return ok;
}

// Expands the 8-byte file nodes into linked ones. On failure the node array stays in g, for the
// owner's release to free.
bool quadtree_build(LightRegionGrid* g, const uint8_t* nodes, uint32_t k, uint32_t root) {
  const uint64_t bytes = (uint64_t)k * 8;
  // With 8 bytes a node the limit is 65536 nodes; zero nodes are refused, as there would be no
  // root.
  if (bytes < 1 || bytes > REGION_NODE_BYTES_MAX || root >= k) return false;
  g->nodes = (RegionNode*)calloc(k, sizeof(RegionNode));
  if (!g->nodes) return false;
  g->node_count = k;
  for (uint32_t i = 0; i < k; ++i) {
    const uint8_t* p = nodes + (uint64_t)i * 8;
    RegionNode* n = &g->nodes[i];
    // Bit 0 of the first byte is the branch flag and shares its 16-bit word with the first child's
    // index, hence the shift below: a first word of 7 means a branch whose child 0 is node 3.
    n->branch = p[0] & 1;
    if (!n->branch) {
      n->value = (int32_t)load_le32(p + 4);
      continue;
    }
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t index = le16(p + 2 * c) >> 1;
      // An index out of range becomes null, which walk refuses only where a lookup could reach it.
      n->child[c] = index < k ? &g->nodes[index] : nullptr;
    }
  }
  g->root = &g->nodes[root];
  // This pass checks shape alone; leaf values wait until section_parse has the items.
  return walk(g, nullptr, 0);
}

// The first four bytes are stored both as name and as index; the second word decides which one
// refs_equal compares.
void parse_ref(LightRef* r, const uint8_t* p) {
  memcpy(r->name, p, LIGHT_NAME_BYTES);
  r->index = (int32_t)load_le32(p);
  r->resolved = load_le32(p + 4) == LIGHT_REF_INDEX_MARKER;
}

// The item's payload from s (n bytes); an item without enough payload stays invalid.
void parse_item(RegionItem* it, const uint8_t* s, uint64_t n, uint32_t kind, uint32_t offset) {
  memset(it, 0, sizeof(*it));
  it->kind = kind;
  // These kinds have no payload to read, so they are valid at once and leaves may name them.
  if (kind == 3 || kind >= REGION_KIND_COUNT) {
    it->valid = 1;
    return;
  }
  // Offsets count from the start of the section. Refusing those at or past n keeps the subtraction
  // below from wrapping.
  if (offset == kNone || offset >= n) return;
  const uint8_t* p = s + offset;
  const uint64_t have = n - offset;
  if (kind <= 2) {
    const uint64_t need = kind == 0 ? 12 : 8;
    if (have < need) return;
    it->blend = lef(p);
    it->words[0] = load_le32(p + 4);
    if (kind == 0) it->words[1] = load_le32(p + 8);
  } else if (kind == REGION_KIND_LIGHT) {
    // 44 bytes are the blend (4), four references of 8 each (32) and the pair (8).
    if (have < 44) return;
    it->blend = lef(p);
    for (uint32_t i = 0; i < 4; ++i) parse_ref(&it->lights[i], p + 4 + 8 * i);
    it->pair[0] = lef(p + 36);
    it->pair[1] = lef(p + 40);
  } else {
    const uint32_t count = kParamCount[kind];
    // The blend comes first, then a word per parameter: kind 9 has nine parameters and needs 40
    // bytes.
    if (have < 4 + 4ull * count) return;
    it->blend = lef(p);
    for (uint32_t i = 0; i < count; ++i) {
      // The integer keeps its place in the file's order, so params[6] stays 0 for kind 9 and later
      // parameters keep their index.
      if (kind == 9 && i == kIntParam) {
        it->param_int = (int32_t)load_le32(p + 4 + 4 * i);
      } else {
        it->params[i] = lef(p + 4 + 4 * i);
      }
    }
  }
  it->valid = 1;
}

// Fills sec from the n bytes starting at s. A failure can leave nodes and items allocated in sec;
// region_file_parse then releases the whole set.
bool section_parse(RegionSection* sec, const uint8_t* s, uint64_t n) {
  if (n < 12) return false;
  // The section opens with the grid's offset, the item count and the item table's offset. A
  // negative count is taken as 0.
  const uint64_t g = load_le32(s), items = (int32_t)load_le32(s + 4) > 0 ? load_le32(s + 4) : 0, t = load_le32(s + 8);
  // Testing g > n first keeps n - g from wrapping; 40 is the grid header's size, with the nodes
  // right behind it.
  if (g > n || n - g < 40) return false;
  if (items > 0 && (t > n || n - t < 8 * items)) return false;
  const uint8_t* h = s + g;
  const uint32_t k = load_le32(h + 12);
  if (n - g - 40 < 8ull * k) return false;
  LightRegionGrid* grid = &sec->grid;
  grid->scale = lef(h);
  grid->origin_x = lef(h + 4);
  grid->origin_y = lef(h + 8);
  grid->outside = (int32_t)load_le32(h + 28);
  if (!quadtree_build(grid, h + 40, k, le16(h + 20))) return false;
  if (items) {
    sec->items = (RegionItem*)calloc(items, sizeof(RegionItem));
    if (!sec->items) return false;
    sec->item_count = (uint32_t)items;
    for (uint64_t i = 0; i < items; ++i) {
      // A table entry is 8 bytes: the kind, then the payload's offset.
      const uint8_t* e = s + t + 8 * i;
      parse_item(&sec->items[i], s, n, load_le32(e), load_le32(e + 4));
    }
  }
  const int32_t out = grid->outside;
  // region_lookup returns this value for positions off the grid, so it must meet the same rule as
  // a leaf: -1 or a valid item.
  if (out != -1 && ((uint32_t)out >= sec->item_count || !sec->items[out].valid)) return false;
  // With the items known, the second walk also checks each reachable leaf, so one that names an
  // invalid item fails the section.
  if (!walk(grid, sec->items, sec->item_count)) return false;
  sec->loaded = 1;
  sec->view_valid = 1;
  // The view points into the section itself, so a section must not be moved once parsed. Copying a
  // RegionSet is fine, since its sections stay where they are on the heap.
  sec->view_grid = grid;
  sec->view_items = sec->items;
  return true;
}

bool refs_equal(const LightRef& a, const LightRef& b) {
  if (a.resolved != b.resolved) return false;
  return a.resolved ? a.index == b.index : memcmp(a.name, b.name, LIGHT_NAME_BYTES) == 0;
}

// Takes over the references and the target at once; blended is left to the caller, which snaps or
// blends it.
void copy_item_lights(RegionLightState* s, const RegionItem* it) {
  memcpy(s->refs, it->lights, sizeof s->refs);
  s->target[0] = it->pair[0];
  s->target[1] = it->pair[1];
}

}  // namespace

// Overwrites the table without freeing anything, so a table that holds sets must be destroyed
// first.
void region_table_init(RegionTable* t, const WorldLightTable* lights) {
  if (!t) return;
  memset(t, 0, sizeof(*t));
  t->lights = lights;
}

// The old sets are gone before the new arrays are allocated, so running out of memory leaves an
// empty table, not the former one.
int region_table_resize(RegionTable* t, uint32_t count) {
  if (!t || count > 0x7FFFFFFFu) return 0;
  for (uint32_t i = t->count; i-- > 0;) region_set_release(&t->sets[i]);
  free(t->sets);
  free(t->views);
  t->sets = nullptr;
  t->views = nullptr;
  t->count = 0;
  if (!count) return 1;
  t->sets = (RegionSet*)calloc(count, sizeof(RegionSet));
  t->views = (RegionSetRef*)calloc(count, sizeof(RegionSetRef));
  if (!t->sets || !t->views) {
    free(t->sets);
    free(t->views);
    t->sets = nullptr;
    t->views = nullptr;
    return 0;
  }
  t->count = count;
  return 1;
}

int region_table_load(RegionTable* t, uint32_t index, const uint8_t* data, uint64_t size) {
  if (!t || index >= t->count) return 0;
  // Parsing goes into a separate empty set, because region_file_parse refuses one in use and the
  // old set must survive a failure.
  RegionSet fresh{};
  if (!region_file_parse(&fresh, data, size)) return 0;
  region_set_release(&t->sets[index]);
  t->sets[index] = fresh;
  const RegionSet& s = t->sets[index];
  // The view borrows section_ptrs from the set, which is why region_table_clear wipes the view
  // along with the set.
  t->views[index] = RegionSetRef{s.kind, (int32_t)s.section_count, t->count, s.section_ptrs};
  return 1;
}

int region_table_clear(RegionTable* t, uint32_t index) {
  if (!t || index >= t->count) return 0;
  region_set_release(&t->sets[index]);
  t->views[index] = RegionSetRef{};
  return 1;
}

void region_table_destroy(RegionTable* t) {
  if (!t) return;
  region_table_resize(t, 0);
  // Nodes belong to their followers, so they are only detached here, not freed. Clearing list lets
  // them be linked again.
  for (RegionSubscriber* n = t->subscribers.head; n;) {
    RegionSubscriber* next = n->next;
    n->next = n->prev = nullptr;
    n->list = nullptr;
    n = next;
  }
  t->subscribers.head = nullptr;
}

int region_file_parse(RegionSet* set, const uint8_t* data, uint64_t size) {
  if (!set || set->loaded || set->sections) return 0;
  set->kind = REGION_SET_KIND;
  if (!data) {
    set->loaded = 1;
    return 1;
  }
  if (size < 4) return 0;
  if (load_le32(data) != REGION_FORMAT) {
    set->loaded = 1;
    return 1;
  }
  if (size < 8) return 0;
  const int32_t count = (int32_t)load_le32(data + 4);
  if (count <= 0) {
    set->loaded = 1;
    return 1;
  }
  // Dividing the room left avoids a multiplication that might overflow: a size of 20 has room for
  // 3 offsets.
  if ((size - 8) / 4 < (uint64_t)count) return 0;
  set->sections = (RegionSection*)calloc((uint32_t)count, sizeof(RegionSection));
  set->section_ptrs = (RegionSection**)calloc((uint32_t)count, sizeof(RegionSection*));
  set->section_count = (uint32_t)count;
  bool ok = set->sections && set->section_ptrs;
  for (uint32_t i = 0; ok && i < (uint32_t)count; ++i) {
    const uint32_t offset = load_le32(data + 8 + 4ull * i);
    // An absent section leaves its pointer null, so the others keep the index that is their kind.
    if (offset == kNone) continue;
    // The section gets only the bytes from its own start to the end of the file, and its inner
    // offsets are relative to that start.
    ok = offset < size && section_parse(&set->sections[i], data + offset, size - offset);
    if (ok) set->section_ptrs[i] = &set->sections[i];
  }
  // One bad section discards the whole set, including those already parsed.
  if (!ok) {
    region_set_release(set);
    return 0;
  }
  set->loaded = 1;
  return 1;
}

void region_set_release(RegionSet* set) {
  if (!set) return;
  if (set->sections)
    for (uint32_t i = 0; i < set->section_count; ++i) release_section(&set->sections[i]);
  free(set->sections);
  free(set->section_ptrs);
  memset(set, 0, sizeof(*set));
}

// Maps the position to a cell, then descends by taking the top bit of both cell indices at each
// level.
int32_t region_lookup(const LightRegionGrid* g, float x, float y) {
  if (!g || !g->root) return -1;
  // The origin is subtracted before scaling, so scale is cells per unit: with origin -1000 and
  // scale 0.5, x = 3000 falls in cell 2000.
  const int64_t ix = x87_trunc64(x87_mul_f32(x87_sub_f32(x87_load_f32(x), g->origin_x), g->scale));
  const int64_t iy = x87_trunc64(x87_mul_f32(x87_sub_f32(x87_load_f32(y), g->origin_y), g->scale));
  if (ix < 0 || ix >= REGION_GRID_CELLS || iy < 0 || iy >= REGION_GRID_CELLS) return g->outside;
  uint32_t ux = (uint32_t)ix, uy = (uint32_t)iy;
  const RegionNode* n = g->root;
  // A validated tree ends every path: past depth 15 the indices are 0 and child 0 is taken.
  for (uint32_t steps = 0; n && n->branch && steps <= g->node_count * (REGION_DEPTH_CAP + 1u); ++steps) {
    // Bit 14 is the highest of a 15-bit index. For cell x 20000 and y 100 it is 1 and 0, giving
    // child 2; the shifts then bring the next bit into place.
    n = n->child[(uy >> 14 & 1) | (ux >> 14 & 1) << 1];
    ux = ux << 1 & 0xFFFF;
    uy = uy << 1 & 0xFFFF;
  }
  // If the step limit or a null child ends the descent without a leaf, the result is -1.
  return n && !n->branch ? n->value : -1;
}

const RegionItem* region_section_item(const RegionSection* s, float x, float y, int32_t* index) {
  if (index) *index = -1;
  if (!s || !s->view_valid || !s->view_grid) return nullptr;
  const int32_t i = region_lookup(s->view_grid, x, y);
  // Covers -1 from a leaf or from the grid's outside value; an outside value that names an item
  // passes and is returned like one from a leaf.
  if (i < 0 || (uint32_t)i >= s->item_count) return nullptr;
  if (index) *index = i;
  return &s->view_items[i];
}

// Leaves travelled unset, so the first update that finds a kind-11 item takes its values without
// blending.
void region_light_state_init(RegionLightState* s, const LightRef* d) {
  if (!s || !d) return;
  memset(s, 0, sizeof(*s));
  for (uint32_t i = 0; i < 4; ++i) s->refs[i] = s->kept[i] = *d;
  memcpy(s->blended, kDefaultPair, sizeof kDefaultPair);
  memcpy(s->target, kDefaultPair, sizeof kDefaultPair);
  s->travelled = REGION_UNSET;
}

void region_light_state_open(RegionLightState* s, const LightRef* d) {
  if (!s || !d) return;
  region_light_state_init(s, d);
  // The far position doesn't count as distance on the first update, because update adds none while
  // travelled is unset.
  s->last[0] = s->last[1] = REGION_FAR_POSITION;
}

// Unlike init this sets travelled to 0, so the next light item is blended in, not snapped to.
// target, kept and last stay as they are.
void region_light_state_reset(RegionLightState* s, const LightRef* d) {
  if (!s || !d) return;
  for (LightRef& r : s->refs) r = *d;
  memcpy(s->blended, kDefaultPair, sizeof kDefaultPair);
  s->travelled = 0.0f;
}

void region_light_state_apply(RegionLightState* s, const RegionItem* it, float w) {
  if (!s || !it) return;
  // Source and result are the same array, so repeated calls continue from the value reached so
  // far.
  x87_vec2_lerp_squared(w, s->blended, it->pair, s->blended);
  copy_item_lights(s, it);
}

// Compares blended, not target, so a state still on its way to the item's pair doesn't count as
// equal.
int region_light_state_equal(const RegionLightState* s, const RegionItem* it) {
  if (!s || !it) return 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (!refs_equal(s->refs[i], it->lights[i])) return 0;
  return x87_equal_f32(s->blended[0], it->pair[0]) && x87_equal_f32(s->blended[1], it->pair[1]);
}

RegionLightState* region_light_state_update(RegionLightState* s, const RegionSection* sec, const LightRef* d,
                                            float x, float y, float w) {
  if (!s || !d) return s;
  const float here[2] = {x, y};
  // Distance must be added before last is overwritten. An unset value is left alone, or the later
  // test for it would miss.
  if (!x87_equal_f32(s->travelled, REGION_UNSET)) s->travelled = x87_vec2_distance_add(s->last, here, s->travelled);
  s->last[0] = x;
  s->last[1] = y;
  int32_t index = -1;
  const RegionItem* it = region_section_item(sec, x, y, &index);
  if (!it) {
    region_light_state_reset(s, d);
    return s;
  }
  // An item of another kind changes neither lights nor values, though position and distance have
  // already been updated.
  if (it->kind != REGION_KIND_LIGHT) return s;
  // While the state matches the item the distance is held at 0, so it measures travel since the
  // last match.
  if (region_light_state_equal(s, it)) s->travelled = 0.0f;
  if (x87_equal_f32(s->travelled, REGION_UNSET)) {
    s->blended[0] = it->pair[0];
    s->blended[1] = it->pair[1];
    copy_item_lights(s, it);
    s->travelled = 0.0f;
  } else if (!x87_equal_f32(w, REGION_UNSET)) {
    // A weight given by the caller is applied as it is, and travelled keeps counting.
    region_light_state_apply(s, it, w);
  } else {
    const int c = x87_compare_f32(s->travelled, it->blend);
    const int v = x87_compare_f32(it->blend, 0.0f);
    // A blend of 0 or more is a distance: at blend 50, a state that has travelled 60 gets weight 1
    // and starts counting anew. Otherwise the negated blend is the weight, so -0.25 gives 0.25.
    if ((v == X87_GREATER || v == X87_EQUAL) && (c == X87_GREATER || c == X87_EQUAL)) {
      region_light_state_apply(s, it, 1.0f);
      s->travelled = 0.0f;
    } else {
      region_light_state_apply(s, it, x87_expr_neg(it->blend));
    }
  }
  return s;
}

// A result of 1 with a null section is a normal case: region_base_light passes the null on, and
// the update falls back to the default reference.
int region_table_section(const RegionTable* t, uint32_t kind, const RegionSection** section) {
  if (section) *section = nullptr;
  // Testing current against count also covers an empty table, where count is 0.
  if (!t || !section || !t->views || t->current >= t->count) return 0;
  const RegionSetRef& v = t->views[t->current];
  if (v.kind != REGION_SET_KIND) return 1;  // not loaded: no view
  if (v.section_count > 0) {
    if ((uint32_t)v.section_count <= kind) return 0;
    *section = v.sections[kind];
  }
  return 1;
}

// The first reference that is set decides alone: its lookup result is returned as it comes,
// without trying the next one.
const LightRecord* world_light_for_state(const WorldLightTable* t, RegionLightState* s, int32_t default_index) {
  if (!t || !s) return nullptr;
  if (light_ref_set(&s->refs[3])) return world_light_find(t, &s->refs[3]);
  if (light_ref_set(&s->refs[0])) return world_light_find(t, &s->refs[0]);
  return world_light_record(t, (uint32_t)default_index);
}

const LightRecord* region_base_light(RegionTable* t, RegionLightState* s, float x, float y) {
  if (!t || !s) return nullptr;
  // While a fixed light is on, the state isn't updated, so its position and distance stand still.
  if (t->fixed_light) return world_light_find_or_default(t->lights, &t->fixed_ref, t->default_index);
  const RegionSection* sec = nullptr;
  if (!region_table_section(t, REGION_KIND_LIGHT, &sec)) return nullptr;
  region_light_state_update(s, sec, &t->default_ref, x, y, REGION_UNSET);
  return world_light_for_state(t->lights, s, t->default_index);
}

// Inserts at the head. The list keeps the data pointer and region_values_reset writes through it,
// so the float must stay alive until the node is unlinked.
int region_subscriber_link(RegionSubscriberList* list, RegionSubscriber* n, float* data) {
  if (!list || !n || !data) return ZARN_EINVAL;
  if (n->list) return ZARN_EBUSY;
  n->list = list;
  n->data = data;
  n->prev = nullptr;
  n->next = list->head;
  if (n->next) n->next->prev = n;
  list->head = n;
  return ZARN_OK;
}

void region_subscriber_unlink(RegionSubscriber* n) {
  if (!n || !n->list) return;
  if (n->prev) {
    n->prev->next = n->next;
  } else {
    n->list->head = n->next;
  }
  if (n->next) n->next->prev = n->prev;
  // Clearing the node makes a second unlink do nothing and lets the node be linked again.
  memset(n, 0, sizeof(*n));
}

// Only the distance is overwritten; lights and blended values stay until the follower's next
// update.
void region_values_reset(RegionSubscriberList* list) {
  if (!list) return;
  for (RegionSubscriber* n = list->head; n; n = n->next) *n->data = REGION_UNSET;
}
