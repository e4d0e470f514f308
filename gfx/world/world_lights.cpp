/*
 * Computes the light record of a drawn object as its region's base light plus up to four of the
 * strongest lights nearby, and caches it per object key. world_object_light_update claims the
 * cache entry, finds the object's position and lets light_set_refresh decide whether the record is
 * still good. When it is not, lights are ranked from a candidate list that an octree query
 * gathered around the object. These lists live in a small set of slots reused by oldest stamp, and
 * each listed light holds a reference on its owner until its list is replaced or destroyed.
 */
#include "gfx/world/world_lights.h"

#include <stdlib.h>
#include <string.h>

#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

const float kRelightDistance = 10.0f;
const float kNewBaseDistance = 500.0f;
// A slot's box reaches 1000 units each way from the object; the zero leaves the fourth component
// equal to the position's.
const float kSlotHalf[4] = {1000.0f, 1000.0f, 1000.0f, 0.0f};
const float kValueMax = 5.0f;

// Bits 8 to 12 pick one of 32 chains, so keys 0x0301 and 0x2301 both land in chain 3 and are told
// apart by the full key.
inline uint32_t chain_of(uint32_t key) { return (key >> 8) & 31; }
inline bool is_light(const OctreeLink* l) { return ((const WorldLightEntry*)l)->type == WORLD_LIGHT_TYPE; }
inline const WorldLightEntry* light_of(const OctreeLink* l) { return (const WorldLightEntry*)l; }
// False when either value is a NaN, which decides how the range and distance tests below treat
// one.
inline bool above(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }
inline bool at_least(float a, float b) {
  const int c = x87_compare_f32(a, b);
  return c == X87_GREATER || c == X87_EQUAL;
}

// A count of zero means the owner is already released and cannot be revived; a full count would
// wrap. Both refuse, as does a light without an owner.
bool owner_retain(WorldOwnerRecord* o) {
  if (!o || o->count == 0 || o->count == UINT64_MAX) return false;
  ++o->count;
  return true;
}

void owner_release(WorldOwnerRecord* o) {
  if (!o || !o->count) return;
  if (--o->count == 0 && o->release) o->release(o->user);
}

// Skips entries that are not lights, matching light_candidates_rebuild, which retains only lights.
// It reads each entry's type, so the entries must still exist.
void release_list(OctreeLink* const* list, uint32_t count) {
  for (uint32_t i = count; i-- > 0;)
    if (is_light(list[i])) owner_release(light_of(list[i])->owner);
}

struct Geometry {
  bool reach;
  float dist, inv;
  float v[3];
  float dir[3];
};

// v runs from the point to the light. With the centre at (3, 4, 0), the point at the origin and
// radius 10, d2 is 25, dist 5, inv 0.2 and dir (0.6, 0.8, 0). A point exactly at the radius is
// still in reach.
Geometry geometry(const WorldLightEntry* e, const float p[3]) {
  Geometry g{};
  for (int i = 0; i < 3; ++i) g.v[i] = x87_expr_sub(e->centre[i], p[i]);
  const float d2 = x87_vec3_dot(g.v, g.v);
  if (above(d2, x87_expr_mul(e->radius, e->radius))) return g;
  g.reach = true;
  // At the light's own centre there is no direction: dist and inv become 1 to avoid dividing by
  // zero, and dir stays zero.
  if (x87_equal_f32(d2, 0.0f)) {
    g.dist = g.inv = 1.0f;
  } else {
    g.dist = x87_sqrt_f32(d2);
    g.inv = x87_expr_div(1.0f, g.dist);
  }
  for (int i = 0; i < 3; ++i) g.dir[i] = x87_expr_mul(g.inv, g.v[i]);
  return g;
}

// The attenuated value of a spot or point light at cosine cos; false when it gives nothing.
bool light_value(const WorldLightEntry* e, const Geometry& g, float cos, float* out) {
  const float fade = x87_expr_range_fade(e->radius, g.dist);
  const float a = x87_expr_pow_scale(g.inv, e->falloff_exp, e->falloff_scale, fade);
  if (e->mode == WORLD_LIGHT_POINT) {
    *out = a;
    return true;
  }
  // Outside the outer cone, or with a NaN cosine, a spot gives nothing. Inside the inner cone the
  // falloff follows the cosine itself; between the two, the value at the inner edge is scaled by a
  // ratio of the cosines.
  const int c = x87_compare_f32(cos, e->outer_cos);
  if (c == X87_LESS || c == X87_UNORDERED) return false;
  if (at_least(cos, e->inner_cos)) {
    *out = x87_powi_mul(cos, e->spot_exp, a);
  } else {
    *out = x87_expr_ratio_mul(cos, e->outer_cos, e->inner_cos, x87_powi_mul(e->inner_cos, e->spot_exp, a));
  }
  return true;
}

// Scales only the translation, elements 12 to 14; the rest of the matrix is copied as it is.
void scaled(const float in[16], float scale, float out[16]) {
  memcpy(out, in, 64);
  for (int i = 12; i < 15; ++i) out[i] = x87_expr_mul(in[i], scale);
}

void local_add(ObjectLightEntry* e, const float p[3]) {
  const LightSetSlot* s = e->slot;
  if (!s || !s->has_candidates) return;
  const LightCandidates& c = s->candidates;
  uint32_t n = 0;
  // The lights are gathered in scratch so that the slot's own list, which carries the references,
  // stays unchanged.
  for (uint32_t i = 0; i < c.count && n < c.scratch_capacity; ++i)
    if (is_light(c.current[i])) c.scratch[n++] = c.current[i];
  const WorldLightEntry* picked[4];
  const uint32_t k = world_lights_strongest(c.scratch, n, p, picked, 4);
  for (uint32_t i = 0; i < k; ++i) world_light_add(&e->current, picked[i], p);
}

}  // namespace

void object_light_cache_init(ObjectLightCache* c, const float position[4]) {
  if (!c) return;
  memset(c, 0, sizeof(*c));
  for (ObjectLightEntry& e : c->entries) {
    e.key = UINT32_MAX;
    if (position) memcpy(e.last, position, sizeof e.last);
  }
}

// Finds the entry of a key or takes one over, moving it to the head of its chain. is_new tells the
// caller that the entry's light data does not belong to this key yet.
ObjectLightEntry* object_light_cache_claim(ObjectLightCache* c, uint32_t key, int32_t stamp, int* is_new) {
  if (is_new) *is_new = 0;
  if (!c || !is_new) return nullptr;
  ObjectLightEntry** chain = &c->chains[chain_of(key)];
  for (ObjectLightEntry* e = *chain; e; e = e->next) {
    if (e->key == key) {
      e->stamp = stamp;
      return e;
    }
  }
  ObjectLightEntry* e = nullptr;
  if (c->used < LIGHT_CACHE_ENTRIES) {
    e = &c->entries[c->used++];
  } else {
    // With the cache full, the entry with the lowest stamp goes, the first one on a tie. Stamps
    // later than the current one are passed over: with stamps 5, 3, 3 and a current stamp of 4,
    // the second entry is taken.
    for (ObjectLightEntry& x : c->entries)
      if (x.stamp <= stamp && (!e || x.stamp < e->stamp)) e = &x;
    if (!e) return nullptr;
    // The old entry must leave its chain before its key is overwritten, because a head entry's
    // chain is found from that old key.
    if (e->prev) {
      e->prev->next = e->next;
    } else {
      c->chains[chain_of(e->key)] = e->next;
    }
    if (e->next) e->next->prev = e->prev;
  }
  e->key = key;
  e->prev = nullptr;
  e->next = *chain;
  if (e->next) e->next->prev = e;
  *chain = e;
  e->stamp = stamp;
  *is_new = 1;
  return e;
}

int light_set_slots_init(LightSetSlot slots[LIGHT_SET_SLOTS], LightWorld* world) {
  if (!slots) return 0;
  for (uint32_t i = 0; i < LIGHT_SET_SLOTS; ++i) {
    LightSetSlot& s = slots[i];
    memset(&s, 0, sizeof s);
    s.key = -1;
    // A slot without a world gets no candidate list, and light_set_refresh fails when it has to
    // fill one.
    if (!world || world->users == UINT32_MAX) continue;
    ++world->users;
    s.has_candidates = 1;
    s.candidates.world = world;
    s.candidates.cached[0] = s.candidates.cached[1] = -1;
  }
  return 1;
}

void light_set_slots_destroy(LightSetSlot slots[LIGHT_SET_SLOTS]) {
  if (!slots) return;
  for (uint32_t i = 0; i < LIGHT_SET_SLOTS; ++i) {
    LightSetSlot& s = slots[i];
    if (s.has_candidates) {
      LightCandidates& c = s.candidates;
      // Owners are released before the arrays are freed, since the references are found through
      // the list.
      release_list(c.current, c.count);
      if (c.world && c.world->users) --c.world->users;
      free(c.current);
      free(c.spare);
      free(c.scratch);
    }
    memset(&s, 0, sizeof s);
    s.key = -1;
  }
}

// Builds the new list beside the old one and swaps at the end, so every failure leaves the current
// list and its references as they were.
int light_candidates_rebuild(LightCandidates* c, const float box_min[4], const float box_max[4]) {
  if (!c || !c->world || !c->world->octree || !box_min || !box_max) return 0;
  // The slot's total entry count bounds what the query can return, so buffers of that size hold
  // any result.
  const uint64_t total = c->world->octree->counts[OCTREE_QUERY_SLOT];
  if (total > 0x7FFFFFFFu) return 0;
  const uint32_t need = (uint32_t)total;
  OctreeLink** spare = c->spare;
  OctreeLink** scratch = c->scratch;
  uint32_t spare_cap = c->spare_capacity, scratch_cap = c->scratch_capacity;
  const bool new_spare = spare_cap < need || !spare, new_scratch = scratch_cap < need || !scratch;
  if (new_spare) {
    // At least one element is requested, so that a null result means failure even when the
    // octree's slot is empty.
    spare = (OctreeLink**)malloc(sizeof(OctreeLink*) * (need ? need : 1));
    spare_cap = need;
  }
  if (new_scratch) {
    scratch = (OctreeLink**)malloc(sizeof(OctreeLink*) * (need ? need : 1));
    scratch_cap = need;
  }
  // Frees only buffers allocated by this call; reused ones still belong to the candidates.
  auto undo = [&](uint32_t retained) {
    release_list(spare, retained);
    if (new_spare) free(spare);
    if (new_scratch) free(scratch);
    return 0;
  };
  if (!spare || !scratch) return undo(0);
  float box[8];
  memcpy(box, box_min, 16);
  memcpy(box + 4, box_max, 16);
  OctreeResult r{spare, 0, spare_cap};
  if (world_octree_query(&r, c->world->octree, box) != 0) return undo(0);
  for (uint32_t i = 0; i < r.count; ++i) {
    if (is_light(r.items[i]) && !owner_retain(light_of(r.items[i])->owner)) {
      // Only the lights before i hold a reference.
      return undo(i);
    }
  }
  // The new references are taken before the old ones go. An owner in both lists with count 1 rises
  // to 2 and falls back to 1; the other order would reach zero and release it.
  release_list(c->current, c->count);
  if (new_spare) free(c->spare);
  if (new_scratch) free(c->scratch);
  // The old list's buffer becomes the spare for the next rebuild, so two buffers alternate without
  // allocating while they are large enough.
  c->spare = c->current;
  c->spare_capacity = c->current_capacity;
  c->current = spare;
  c->current_capacity = spare_cap;
  c->scratch = scratch;
  c->scratch_capacity = scratch_cap;
  c->count = r.count;
  c->version = c->world->version;
  c->cached[0] = c->cached[1] = -1;
  return 1;
}

// Returns -1 on failure, 0 when the cached record still serves and 1 when the local lights must be
// added again; new_base asks for the region's light as well.
int light_set_refresh(ObjectLightEntry* e, LightSetSlot slots[LIGHT_SET_SLOTS], uint32_t key, int32_t stamp,
                      int is_new, int moving, const float p[4], int* new_base) {
  if (new_base) *new_base = 0;
  if (!e || !slots || !p || !new_base) return -1;
  *new_base = is_new ? 1 : 0;
  if (!is_new) {
    if (!moving) return 0;
    const float d[3] = {x87_expr_sub(p[0], e->last[0]), x87_expr_sub(p[1], e->last[1]),
                        x87_expr_sub(p[2], e->last[2])};
    const float dist = x87_sqrt_f32(x87_vec3_dot(d, d));
    // Distance counts from the last accepted position, not the last call, so three steps of 4
    // units in a line trigger on the third, at 12. A move of 600 also asks for a new base.
    if (!above(dist, kRelightDistance)) return 0;
    *new_base = above(dist, kNewBaseDistance) ? 1 : 0;
  }
  memcpy(e->last, p, sizeof e->last);
  LightSetSlot* s = e->slot;
  // The slot may have passed to another object since this entry last used it, so its key is
  // compared before it is trusted.
  if (s && s->key == (int32_t)key) {
    s->stamp = stamp;
    bool inside = true;
    for (int a = 0; a < 3; ++a)
      inside = inside && above(p[a], s->box_min[a]) && above(s->box_max[a], p[a]);
    // Still inside the box, the candidates are kept and only their strengths at the new position
    // are worked out again.
    if (inside) return 1;
  } else {
    s = nullptr;
    for (uint32_t i = 0; i < LIGHT_SET_SLOTS && !s; ++i)
      if (slots[i].key == -1) s = &slots[i];
    if (!s) {
      // No slot is free, so the one with the oldest stamp is taken, never one stamped later than
      // the current call.
      for (uint32_t j = 0; j < LIGHT_SET_SLOTS; ++j)
        if (slots[j].stamp <= stamp && (!s || slots[j].stamp < s->stamp)) s = &slots[j];
    }
    if (!s) return -1;
    s->key = (int32_t)key;
    s->stamp = stamp;
    e->slot = s;
  }
  x87_vec4_sub(s->box_min, p, kSlotHalf);
  x87_vec4_add(s->box_max, p, kSlotHalf);
  if (!s->has_candidates || !light_candidates_rebuild(&s->candidates, s->box_min, s->box_max)) return -1;
  return 1;
}

const LightRecord* world_object_light_update(ObjectLightCache* cache, LightSetSlot slots[LIGHT_SET_SLOTS],
                                             RegionTable* regions, RegionLightState* region_state,
                                             const LitObject* o, const AnchorPose* pose, float pose_scale,
                                             int32_t stamp) {
  if (!cache || !slots || !o) return nullptr;
  int is_new = 0;
  ObjectLightEntry* e = object_light_cache_claim(cache, o->key, stamp, &is_new);
  if (!e) return nullptr;
  const int moving = (o->flags & LIGHT_OBJECT_MOVING) != 0;
  // An object that does not move keeps its first record; its position is not even looked up again.
  if (!moving && !is_new) return &e->current;
  float p[4];
  if (o->binding) {
    float m[16];
    if (!object_anchor_matrix(o->binding, pose, pose_scale, 0, m)) return nullptr;
    memcpy(p, m + 12, sizeof p);
  } else {
    memcpy(p, o->position, sizeof p);
  }
  int new_base = 0;
  const int r = light_set_refresh(e, slots, o->key, stamp, is_new, moving, p, &new_base);
  if (r < 0) return nullptr;
  if (r == 0) return &e->current;
  if (new_base) {
    const LightRecord* base = region_base_light(regions, region_state, p[0], p[1]);
    if (!base) return nullptr;
    e->base = *base;
  }
  // Restarting from the stored base keeps the local lights of earlier refreshes from piling up in
  // the record.
  e->current = e->base;
  local_add(e, p);
  return &e->current;
}

float world_light_strength(const WorldLightEntry* e, const float p[3]) {
  if (!e || !p) return 0.0f;
  if (e->mode == WORLD_LIGHT_CONSTANT) return e->intensity;
  if (e->mode != WORLD_LIGHT_SPOT && e->mode != WORLD_LIGHT_POINT) return 0.0f;
  const Geometry g = geometry(e, p);
  if (!g.reach) return 0.0f;
  // v points toward the light, so the negated dot compares the axis with the way from light to
  // point. A light at (0, 0, 10) with axis (0, 0, -1) gives the origin 10 times 0.1, a cosine of
  // 1.
  const float cos = x87_expr_mul(x87_expr_neg(x87_vec3_dot(g.v, e->axis)), g.inv);
  float v = 0.0f;
  if (!light_value(e, g, cos, &v)) return 0.0f;
  return x87_expr_mul(v, e->intensity);
}

// Keeps the n strongest in falling order by insertion. For n = 4, strengths 2, 5, 0, 3, 1, 4 end
// as 5, 4, 3, 2. n is limited to 4 or 8 because the strength array holds eight.
uint32_t world_lights_strongest(OctreeLink* const* entries, uint32_t count, const float p[3],
                                const WorldLightEntry** out, uint32_t n) {
  if (!out || (n != 4 && n != 8)) return 0;
  for (uint32_t i = 0; i < n; ++i) out[i] = nullptr;
  if (!entries || !p) return 0;
  float strength[8] = {};
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!entries[i] || !is_light(entries[i])) continue;
    const WorldLightEntry* e = light_of(entries[i]);
    const float s = world_light_strength(e, p);
    // Unused places hold zero, so a light of zero, negative or NaN strength is not kept, nor one
    // that only equals the last of a full list.
    if (!above(s, strength[n - 1])) continue;
    uint32_t at = 0;
    while (at < kept && above(strength[at], s)) ++at;
    // When the list is full the shift starts at the last place and the weakest light drops out.
    const uint32_t end = kept < n ? kept : n - 1;
    for (uint32_t k = end; k > at; --k) {
      strength[k] = strength[k - 1];
      out[k] = out[k - 1];
    }
    strength[at] = s;
    out[at] = e;
    if (kept < n) ++kept;
  }
  return kept;
}

int world_light_toward(const WorldLightEntry* e, const float p[3], float direction[3], float colour[3]) {
  if (!e || !p || !direction || !colour || (e->mode != WORLD_LIGHT_SPOT && e->mode != WORLD_LIGHT_POINT)) return 0;
  const Geometry g = geometry(e, p);
  if (!g.reach) return 0;
  const float cos = x87_expr_neg(x87_vec3_dot(g.dir, e->axis));
  float v = 0.0f;
  if (!light_value(e, g, cos, &v)) return 0;
  // The value is held between 0 and 5 before it meets the colour: 7.2 becomes 5, and a channel of
  // 0.5 then gives 2.5.
  if (x87_compare_f32(v, 0.0f) == X87_LESS) v = 0.0f;
  if (above(v, kValueMax)) v = kValueMax;
  for (int i = 0; i < 3; ++i) {
    colour[i] = x87_expr_mul(v, e->colour[i]);
    direction[i] = g.dir[i];
  }
  return 1;
}

void world_light_add(LightRecord* r, const WorldLightEntry* e, const float p[3]) {
  float colour[3], direction[3];
  if (!r || !world_light_toward(e, p, direction, colour)) return;
  light_record_add_direction(r, colour, 1.0f, direction);
}

// Adds one directional light to the record as constant, linear and quadratic terms of its
// direction, a column per colour channel. For d = (0, 0, 1), z3 is 2 and the x and y terms vanish,
// so only rows 0, 3 and 9 change. The direction should have unit length, which the quadratic terms
// assume.
void light_record_add_direction(LightRecord* r, const float colour[3], float w, const float d[3]) {
  if (!r || !colour || !d) return;
  const float x = d[0], y = d[1], z = d[2];
  const float z3 = x87_expr_three_square_minus_one(z);
  const float xy2 = x87_expr_diff_squares(x, y);
  for (int k = 0; k < 3; ++k) {
    float(*c)[4] = r->c;
    const float g = x87_expr_mul(w, colour[k]);
    const float h = x87_expr_mul(g, 0.28209499f);
    const float l = x87_expr_mul(g, 0.48860300f);
    const float ly = x87_expr_mul(l, y), lz = x87_expr_mul(l, z), lx = x87_expr_mul(l, x);
    const float t = x87_expr_mul(g, 1.0925480f);
    const float tx = x87_expr_mul(t, x);
    const float txy = x87_expr_mul(tx, y);
    const float tyz = x87_expr_mul_mul(t, y, z);
    const float txz = x87_expr_mul(tx, z);
    const float b = x87_expr_mul(z3, x87_expr_mul(g, 0.31539199f));
    const float dd = x87_expr_mul(xy2, x87_expr_mul(g, 0.54627401f));
    c[0][k] = x87_expr_cross_add(h, 0.886227f, b, 0.247708f, c[0][k]);
    // The difference of squares goes in with opposite signs, raising row 1 by what row 2 loses.
    const float d2 = x87_expr_mul(dd, 0.429043f);
    c[1][k] = x87_expr_add(c[1][k], d2);
    c[2][k] = x87_expr_sub(c[2][k], d2);
    c[3][k] = x87_expr_mul_add(b, 0.743125f, c[3][k]);
    c[4][k] = x87_expr_mul_add(txy, 0.858086f, c[4][k]);
    c[5][k] = x87_expr_mul_add(txz, 0.858086f, c[5][k]);
    c[6][k] = x87_expr_mul_add(tyz, 0.858086f, c[6][k]);
    c[7][k] = x87_expr_mul_add(lx, 1.023328f, c[7][k]);
    c[8][k] = x87_expr_mul_add(ly, 1.023328f, c[8][k]);
    c[9][k] = x87_expr_mul_add(lz, 1.023328f, c[9][k]);
  }
}

int object_anchor_matrix(const AnchorBinding* b, const AnchorPose* pose, float scale, uint32_t node, float out[16]) {
  if (!b || !out) return 0;
  // Ready matrices take precedence, and pose and scale are then ignored.
  if (b->matrices) {
    if (node >= b->matrix_count) return 0;
    memcpy(out, b->matrices[node], 64);
    return 1;
  }
  if (!pose || !pose->nodes || pose->node_count > pose->capacity || node >= pose->node_count) return 0;
  float acc[16], parent[16], tmp[16];
  scaled(pose->nodes[node].local, scale, acc);
  int32_t p = pose->nodes[node].parent;
  // Row vectors: a node's matrix goes before its parent's.
  for (uint32_t steps = 0; p != -1; p = pose->nodes[p].parent) {
    // Each parent index is checked before use, and the step count ends a chain that loops back on
    // itself, which would otherwise never reach -1.
    if (p < 0 || (uint32_t)p >= pose->node_count || ++steps > pose->node_count) return 0;
    scaled(pose->nodes[p].local, scale, parent);
    mat4_mul(tmp, acc, parent);
    memcpy(acc, tmp, 64);
  }
  // The base comes last, after the root, and its translation is not scaled.
  mat4_mul(out, acc, b->base);
  return 1;
}
