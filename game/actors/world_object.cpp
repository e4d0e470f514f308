/*
 * Keeps placed model instances from set-up to destruction, works out their part matrices and hands
 * them to the lit draw. Init fills an object from its placement record, links a model and enters
 * it in the octree; destroy takes this apart and can be called again after a refusal. Borrows hold
 * destruction back, while references only keep the memory. Object sets hold one borrow per entry,
 * and their member count lives in the set's owner. Part transforms climb the model's parent list
 * through mat4_mul, which picks a fast or a strict product with the same bits.
 */
#include "game/actors/world_object.h"

#include <stdlib.h>
#include <string.h>

#include <emmintrin.h>
#include <xmmintrin.h>

#include "game/actors/actor.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/lifetime_token.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/platform/aligned.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"

namespace {

const uint32_t kObjectSlotKind = 0;

float load_f32(const uint8_t* p) { return x87_from_bits32(load_le32(p)); }

// The placement record's words.
void copy_placement(WorldObject* o, const uint8_t* r) {
  for (int i = 0; i < 16; ++i) o->lit.transform[i] = load_f32(r + 0x10 + 4 * i);
  for (int i = 0; i < 4; ++i) o->floats50[i] = load_f32(r + 0x50 + 4 * i);
  for (int i = 0; i < 3; ++i) {
    o->bounds[i] = load_f32(r + 0x60 + 4 * i);
    o->bounds[4 + i] = load_f32(r + 0x6C + 4 * i);
  }
  o->bounds[3] = 1.0f;
  o->bounds[7] = 1.0f;
  o->lit.group = load_le32(r + 0x78);
  o->light_id = load_le32(r + 0x0C);
  o->lit.word7c = load_le32(r + 0x7C);
  o->draw_key = load_le32(r + 0x94);
  o->word9c = load_le32(r + 0x9C);
  o->lit.part_scale = load_f32(r + 0x84);
  o->lit.byte96 = r[0x96];
}

// Clears both model pointers together. A second call finds no link and so cannot lower the user
// count twice.
void unlink_model(WorldObject* o) {
  if (o->model_link && o->model_link->users) --o->model_link->users;
  o->model_link = nullptr;
  o->lit.model = nullptr;
}

// A part's own matrix with its translation row scaled by the part scale.
int part_matrix(const WorldObject* o, int32_t index, float out[16]) {
  const WorldModel* m = o->model_link;
  // The sign is tested before the casts, since -1 would turn into a huge unsigned index. The
  // hierarchy and the matrix table have separate lengths, and the index must lie within both.
  if (index < 0 || (uint32_t)index >= m->node_count || (uint32_t)index >= m->matrix_count) return ZARN_ERANGE;
  const float* src = m->parts ? m->parts[index] : nullptr;
  if (!src) return ZARN_ENODATA;
  memcpy(out, src, 64);
  for (int c = 0; c < 3; ++c) out[12 + c] = x87_store_f32(x87_mul_f32_f32(out[12 + c], o->lit.part_scale));
  return ZARN_OK;
}

// Starts with the part's own matrix and multiplies each ancestor on the right, then base, because
// row vectors meet the innermost matrix first. out is zeroed before base is read, so the two must
// not overlap; an error leaves out zeroed.
int part_chain(const WorldObject* o, int32_t part, const float base[16], float out[16]) {
  if (out) memset(out, 0, 64);
  if (!o || !out || !base) return ZARN_EINVAL;
  if (part < 0) {
    memcpy(out, base, 64);
    return ZARN_OK;
  }
  const WorldModel* m = o->model_link;
  if (!m) return ZARN_ENODATA;
  float acc[16], parent[16], tmp[16];
  int rc = part_matrix(o, part, acc);
  if (rc != ZARN_OK) return rc;
  uint32_t steps = 0;
  for (int32_t p = m->parents ? m->parents[part] : -1; p != -1; p = m->parents[p]) {
    // Checked before p indexes the parent list again. The step count ends a list that loops: with
    // 3 nodes, the fourth ancestor gives ZARN_ERANGE.
    if (p < 0 || (uint32_t)p >= m->node_count || ++steps > m->node_count) return ZARN_ERANGE;
    rc = part_matrix(o, p, parent);
    if (rc != ZARN_OK) return rc;
    mat4_mul(tmp, acc, parent);
    memcpy(acc, tmp, 64);
  }
  mat4_mul(out, acc, base);
  return ZARN_OK;
}

}  // namespace

// The shift is signed, so a set top bit fills the upper half with ones whatever keep says. With
// keep 0xFFFF0000, 0x00050000 gives 0x00050007: the kept upper half, its copy 5 below, and bit 1.
uint32_t world_object_state_compute(uint32_t old_word, uint32_t keep) {
  return (old_word & keep) | (uint32_t)((int32_t)old_word >> 16) | 2u;
}

namespace {

// x87_round24_gather on two lanes.
inline __m128d round24_lanes(__m128d v, __m128i* dropped) {
  const __m128i low = _mm_set1_epi64x((long long)X87_F64_DROPPED);
  __m128i b = _mm_castpd_si128(v);
  *dropped = _mm_or_si128(*dropped, _mm_and_si128(b, low));
  // Rounds to nearest, ties to even. An exact half is 0x10000000 in the 29 dropped bits: adding
  // 0x0FFFFFFF alone stops just short of a carry, and the extra 1 for an odd last kept bit tips it
  // over. A carry out of the mantissa moves into the exponent, which is the right result there.
  __m128i odd = _mm_and_si128(_mm_srli_epi64(b, 29), _mm_set1_epi64x(1));
  b = _mm_add_epi64(b, _mm_add_epi64(_mm_set1_epi64x(0x0FFFFFFF), odd));
  return _mm_castsi128_pd(_mm_andnot_si128(low, b));
}

bool all_finite(const float* v, int n) {
  uint32_t bad = 0;
  // An exponent field of all ones marks an infinity or a NaN. Testing the bits does no float
  // arithmetic and so raises no flag.
  for (int i = 0; i < n; ++i) bad |= (x87_bits32(v[i]) & 0x7F800000u) == 0x7F800000u;
  return !bad;
}

}  // namespace

void mat4_mul_strict(float out[16], const float a[16], const float b[16]) {
  // The product is built here and copied at the end, so out may be the same array as a or b.
  float r[16];
  if (all_finite(a, 16) && all_finite(b, 16)) {
    // Finite floats give finite products and sums: the helpers' roundings two columns at
    // a time, with the dropped bits gathered so that inexact is raised once.
    __m128d rows[4][2];
    for (int k = 0; k < 4; ++k) {
      // Widening a float to a double is exact, so no rounding happens before the first product.
      // Each row of b is split into columns 0-1 and 2-3.
      rows[k][0] = _mm_cvtps_pd(_mm_setr_ps(b[4 * k], b[4 * k + 1], 0.0f, 0.0f));
      rows[k][1] = _mm_cvtps_pd(_mm_setr_ps(b[4 * k + 2], b[4 * k + 3], 0.0f, 0.0f));
    }
    __m128i dropped = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
      __m128d x = _mm_set1_pd((double)a[4 * i]);
      __m128d lo = round24_lanes(_mm_mul_pd(x, rows[0][0]), &dropped);
      __m128d hi = round24_lanes(_mm_mul_pd(x, rows[0][1]), &dropped);
      for (int k = 1; k < 4; ++k) {
        x = _mm_set1_pd((double)a[4 * i + k]);
        // The product is rounded before it is added, and the sum is rounded again. Merging the two
        // roundings or changing the order of k could change the last bit.
        lo = round24_lanes(_mm_add_pd(lo, round24_lanes(_mm_mul_pd(x, rows[k][0]), &dropped)), &dropped);
        hi = round24_lanes(_mm_add_pd(hi, round24_lanes(_mm_mul_pd(x, rows[k][1]), &dropped)), &dropped);
      }
      double v[4];
      _mm_storeu_pd(v, lo);
      _mm_storeu_pd(v + 2, hi);
      // Rounded lanes in the normal float range (or zero) convert exactly.
      bool plain = true;
      for (int j = 0; j < 4; ++j) {
        uint64_t bits = x87_bits64(v[j]);
        // The shift drops the sign bit, so both zeros count as plain.
        plain &= x87_in_normal_float_range(bits) || (bits << 1) == 0;
      }
      if (plain) {
        _mm_storeu_ps(r + 4 * i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
        continue;
      }
      // Some lane of this row lies outside the normal float range, so the row is stored one
      // element at a time. Zeros convert directly and keep their sign; the rest go through
      // x87_store_f32.
      for (int j = 0; j < 4; ++j) r[4 * i + j] = (x87_bits64(v[j]) << 1) == 0 ? (float)v[j] : x87_store_f32(v[j]);
    }
    // A mask of 0xFFFF means that all the gathered bits are zero, so no product or sum was cut.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(dropped, _mm_setzero_si128())) != 0xFFFF) x87_raise_inexact();
  } else {
    // One infinity or NaN in either matrix sends the whole product through the scalar helpers,
    // with the same order of products and sums.
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        double acc = x87_mul_f32_f32(a[4 * i], b[j]);
        for (int k = 1; k < 4; ++k) acc = x87_add(acc, x87_mul_f32_f32(a[4 * i + k], b[4 * k + j]));
        r[4 * i + j] = x87_store_f32(acc);
      }
  }
  memcpy(out, r, 64);
}

// Native single precision where it gives the strict bits. On a thread that owns the float
// environment and already holds inexact, the helpers above raise nothing more for finite
// operands whose products and sums stay normal, and each of their roundings is then the
// processor's single-precision one (the exact product of two floats, or the double sum of
// two, rounded once more to 24 bits rounds as the float operation does). With every element
// zero or of magnitude 2^-40 .. 2^40 the products are zero or at least 2^-80, hence
// multiples of 2^-103, and so is every sum of them: nothing but zero falls below the normal
// range, and nothing comes near its top (four products below 2^82). Only the operands' bits
// are read before deciding, so a declined call has raised nothing.
namespace {

inline bool native_element(float v) {
  const uint32_t bits = x87_bits32(v) & 0x7FFFFFFFu;
  const uint32_t e = bits >> 23;
  // Exponent fields 87 to 167 pass. 1.0 has 127 and is accepted; subnormals have 0, infinities and
  // NaNs 255, and all of these are refused.
  return bits == 0 || (e >= 127 - 40 && e <= 127 + 40);
}

}  // namespace

int mat4_mul_native(float out[16], const float a[16], const float b[16]) {
  const uint32_t want = (uint32_t)X87_KNOWN_OWNED | (uint32_t)X87_FLAG_INEXACT;
  // Both bits have to be set, hence the comparison with want and not a test for nonzero.
  if ((x87_known_flags & want) != want) return 0;
  uint32_t bad = 0;
  for (int i = 0; i < 16; ++i) bad |= (uint32_t)!native_element(a[i]) | (uint32_t)!native_element(b[i]);
  if (bad) return 0;
  const __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + 4), b2 = _mm_loadu_ps(b + 8), b3 = _mm_loadu_ps(b + 12);
  __m128 rows[4];
  for (int i = 0; i < 4; ++i) {
    // The strict order: ((a0 b0 + a1 b1) + a2 b2) + a3 b3, each step rounded.
    __m128 acc = _mm_mul_ps(_mm_set1_ps(a[4 * i]), b0);
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(a[4 * i + 1]), b1));
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(a[4 * i + 2]), b2));
    rows[i] = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(a[4 * i + 3]), b3));
  }
  // Stored only after the last read of a and b, so out may be either of them here too.
  for (int i = 0; i < 4; ++i) _mm_storeu_ps(out + 4 * i, rows[i]);
  return 1;
}

void mat4_mul(float out[16], const float a[16], const float b[16]) {
  if (!mat4_mul_native(out, a, b)) mat4_mul_strict(out, a, b);
}

WorldObject* world_object_create(void) {
  // On a cache line, so the words every actor touches share one line.
  const size_t bytes = (sizeof(WorldObject) + 63) / 64 * 64;
  // This memory must go back through platform_aligned_free, which destroy or the last release
  // calls.
  WorldObject* o = (WorldObject*)platform_aligned_alloc(64, bytes);
  if (o) memset(o, 0, sizeof *o);
  return o;
}

int world_object_init(WorldObject* o, const uint8_t* record, uint32_t size, WorldModel* model,
                      const WorldBindingRecord* binding, void* light_context, WorldObjectWorld* world) {
  if (!o || !record || !model || !binding || !light_context || !world) return 0;
  // copy_placement reads up to 0x9C + 4 = 160 bytes, so a shorter record would be read past its
  // end. An object that still has a model or is still in the octree must be destroyed before it is
  // set up again.
  if (size < WORLD_OBJECT_RECORD_SIZE || o->model_link || o->registered) return 0;
  // A full user count is refused because one more would wrap it to 0.
  if (model->users == UINT32_MAX || load_le32(record + 0x88) != 0) return 0;
  // A retired object whose memory is still there can be placed again once it has no references and
  // no owner. The wipe clears the retired flag and old counters that would otherwise carry over.
  if (o->retired) {
    if (o->refs || o->owner) return 0;
    memset(o, 0, sizeof(*o));
  }
  const ActorNeighbourOps* ops = actor_neighbours();
  // Looked up before the model is counted, so a missing light refuses the call with no link to
  // take back.
  void* lighting = ops->light_lookup(ops->context, light_context, load_le32(record + 0x0C));
  if (!lighting) return 0;
  copy_placement(o, record);
  o->lit.lighting = lighting;
  o->binding = binding;
  world_object_state_set(o, world_object_state_compute(binding->flags, 0xFFFF0000u));
  o->model_link = model;
  o->lit.model = model;
  ++model->users;
  o->self = o;
  // The bounds must be filled by now; destroy passes them again for the removal. From here on a
  // failure undoes the earlier steps in reverse, leaving no model user, octree entry or self link,
  // so the call can be repeated.
  if (!ops->octree_insert(ops->context, world->octree, o, kObjectSlotKind, o->bounds)) {
    unlink_model(o);
    o->self = nullptr;
    return 0;
  }
  o->token = lifetime_token_create();
  if (!o->token) {
    ops->octree_remove(ops->context, world->octree, o, kObjectSlotKind, o->bounds);
    unlink_model(o);
    o->self = nullptr;
    return 0;
  }
  o->registered = 1;
  return 1;
}

int world_object_retain(WorldObject* o) {
  // A retired object can still gain references unless keep_alive is set. Borrowing is stricter and
  // refuses a retired object outright.
  if (!o || (o->retired && o->keep_alive) || o->refs == UINT64_MAX) return 0;
  ++o->refs;
  return 1;
}

void world_object_release(WorldObject* o) {
  if (!o || !o->refs) return;
  // Dropping the last reference of an object that is not yet retired frees nothing; destroy does
  // that later.
  if (--o->refs == 0 && o->retired && !o->keep_alive) platform_aligned_free(o);
}

// Works in stages that record their progress, so a call refused halfway can be repeated with the
// same slot without doing a finished stage twice.
int world_object_destroy(WorldObject** slot, WorldObjectWorld* world) {
  if (!slot || !*slot || !world) return 0;
  WorldObject* o = *slot;
  // The owner step below needs one spare reference, so a full count is refused before anything
  // changes.
  if (o->owner && o->refs == UINT64_MAX) return 0;
  if (o->registered) {
    // Marked before the octree is asked, so a removal that is refused and tried again still counts
    // once.
    if (!o->world_counted) {
      ++world->removals;
      o->world_counted = 1;
    }
    const ActorNeighbourOps* ops = actor_neighbours();
    if (!ops->octree_remove(ops->context, world->octree, o, kObjectSlotKind, o->bounds)) return 0;
    o->registered = 0;
  }
  // Borrowers still hold the object. It is already out of the octree but keeps its model, script
  // item and token; the next call skips the removal and comes back to this test.
  if (o->borrows) return 0;
  if (o->script) {
    if (o->script->count) --o->script->count;
    o->script = nullptr;
  }
  unlink_model(o);
  // Set before the owner's callback runs, so a borrow attempted from inside it is refused.
  o->retired = 1;
  lifetime_token_end(&o->token);
  if (WorldOwnerRecord* owner = o->owner) {
    // The callback may release references to this object. The extra one keeps the count above
    // zero, so the object cannot be freed while it is still in use here.
    ++o->refs;
    o->owner = nullptr;
    if (owner->count && --owner->count == 0 && owner->release) owner->release(owner->user);
    --o->refs;
  }
  *slot = nullptr;
  // With references left, the memory stays until world_object_release drops the last one. With
  // keep_alive set, neither path frees it.
  if (o->refs == 0 && !o->keep_alive) platform_aligned_free(o);
  return 1;
}

int world_object_bind_item(WorldObject* o, ScriptModuleItem* item) {
  if (!o || !item || !o->model_link) return 0;
  // Binding the same item again leaves the counts alone but still refreshes the state word, which
  // picks up a changed item value. Flags of 0x00040000 give the state 0x00040006.
  if (item != o->script) {
    if (item->count == UINT64_MAX) return 0;
    ++item->count;
    if (o->script && o->script->count) --o->script->count;
    o->script = item;
  }
  world_object_state_set(o, world_object_state_compute(item->flags, 0xFFFF0000u));
  return 1;
}

int world_object_unbind_item(WorldObject* o, ScriptModuleItem* item) {
  if (!o || !item || o->script != item) return 0;
  if (item->count) --item->count;
  o->script = nullptr;
  return 1;
}

int module_item_release(ScriptModuleItem* item) {
  if (!item || item->count) return 0;
  free(item->buffer);
  // Also clears the buffer pointer, so a second call frees only a null pointer.
  memset(item, 0, sizeof *item);
  return 1;
}

int world_object_model_part_transform(const WorldObject* o, int32_t part, float out[16]) {
  if (!o) {
    if (out) memset(out, 0, 64);
    return ZARN_EINVAL;
  }
  return part_chain(o, part, o->lit.transform, out);
}

int world_object_part_transform_from(const WorldObject* o, int32_t part, const float base[16], float out[16]) {
  return part_chain(o, part, base, out);
}

int world_object_part_transform_get(const WorldObject* o, int32_t part, float out[16]) {
  if (out) memset(out, 0, 64);
  if (!o || !out) return ZARN_EINVAL;
  const Actor* a = o->actor;
  if (!a) return world_object_model_part_transform(o, part, out);
  switch (a->kind) {
    // These kinds answer from the model's own hierarchy, but only while the actor has its kind
    // object; otherwise out stays zeroed. The other kinds work out the part themselves.
    case 0: case 1: case 4: case 7: case 10:
      if (!actor_kind_object(a)) return ZARN_ENOTSUP;
      return world_object_model_part_transform(o, part, out);
    default:
      return actor_kind_part_transform(a, o, part, out);
  }
}

void world_object_lit_request(const WorldObject* o, WorldLitRecord* copy, LitDrawRequest* request) {
  *copy = o->lit;
  *request = LitDrawRequest{};
  // The request points at the caller's copy, while its transform points into the object, so both
  // must outlive the draw. The object must have a model link, which world_object_draw checks
  // first.
  request->lit = copy;
  request->mesh_words[0] = o->model_link->mesh_words[0];
  request->mesh_words[1] = o->model_link->mesh_words[1];
  request->transform = o->lit.transform;
  request->alpha = 1.0f;
}

int world_object_draw(const WorldObject* o, void* draw_context, void* view, void* a, void* b, void* c, void* d,
                      uint64_t override_word) {
  if (!o || !o->registered || !o->model_link || !draw_context || !view) return 0;
  WorldLitRecord copy;
  LitDrawRequest request;
  world_object_lit_request(o, &copy, &request);
  // Written to the copy only, so the override lasts for this draw and the object's own record
  // stays as it was.
  copy.draw_override = override_word;
  request.a = a;
  request.b = b;
  request.c = c;
  request.d = d;
  const ActorNeighbourOps* ops = actor_neighbours();
  return ops->model_draw_lit(ops->context, draw_context, &request) ? 1 : 0;
}

// ---- sets --------------------------------------------------------------------------------------

int world_object_set_bind(WorldObjectSet* set, WorldObjectSetOwner* owner) {
  // The member count belongs to the owner, so an owner that already counts members cannot take on
  // a set with an empty array.
  if (!set || !owner || set->owner || set->members || owner->count) return ZARN_EINVAL;
  set->owner = owner;
  set->cursor = 0;
  return ZARN_OK;
}

int world_object_set_add(WorldObjectSet* set, WorldObject* o) {
  if (!set || !o || !set->owner) return ZARN_EINVAL;
  WorldObjectSetOwner* owner = set->owner;
  if (owner->busy) return ZARN_EBUSY;
  if (owner->count >= WORLD_OBJECT_SET_MAX) return ZARN_EOVERFLOW;
  if (owner->count >= set->capacity) {
    // Capacity runs 16, 32, 64 and so on up to 512. The new pointer is kept apart until it is
    // known to be good, so a failed realloc leaves the old array and its members in place.
    uint32_t capacity = set->capacity ? set->capacity * 2 : 16;
    if (capacity > WORLD_OBJECT_SET_MAX) capacity = WORLD_OBJECT_SET_MAX;
    WorldObject** grown = (WorldObject**)realloc(set->members, capacity * sizeof(WorldObject*));
    if (!grown) return ZARN_ENOMEM;
    set->members = grown;
    set->capacity = capacity;
  }
  // Taken after the array has room, so no later step can fail and leave a borrow to give back.
  // Adding an object twice is allowed, and each entry then holds its own borrow.
  if (!world_object_borrow(o)) return ZARN_EBUSY;
  uint32_t word = o->lit.state;
  // Marking turns 0x00010302 into 0x00010102; without it 0x00010002 becomes 0x00010302.
  word = owner->marking ? ((word & ~WORLD_OBJECT_BINDING_KEEP) | WORLD_OBJECT_SET_MEMBER)
                        : (word | WORLD_OBJECT_BINDING_KEEP);
  world_object_state_set(o, word);
  set->members[owner->count++] = o;
  return ZARN_OK;
}

namespace {

int set_check(const WorldObjectSet* set) {
  if (!set || !set->owner) return ZARN_EINVAL;
  if (set->owner->busy || set->owner->world_busy) return ZARN_EBUSY;
  uint32_t count = set->owner->count;
  // The owner's count is checked against this set's array, and each entry for null, before
  // set_compact reads members without further tests.
  if (count > set->capacity || (count && !set->members)) return ZARN_ENODATA;
  for (uint32_t i = 0; i < count; ++i)
    if (!set->members[i]) return ZARN_ENODATA;
  return ZARN_OK;
}

// Drops the members the predicate picks, giving back one borrow each.
template <typename Pick>
void set_compact(WorldObjectSet* set, Pick pick) {
  // Kept members slide down in their old order; kept never passes i, so no unread entry is
  // overwritten. The reset marker is set even when nothing was picked.
  uint32_t kept = 0, count = set->owner->count;
  for (uint32_t i = 0; i < count; ++i) {
    WorldObject* m = set->members[i];
    if (pick(m)) {
      world_object_return(m);
    } else {
      set->members[kept++] = m;
    }
  }
  set->owner->count = kept;
  set->owner->reset_marker = -1;
}

}  // namespace

int world_object_set_remove(WorldObjectSet* set, WorldObject* o) {
  int rc = set_check(set);
  if (rc != ZARN_OK) return rc;
  if (!o) return ZARN_EINVAL;
  uint64_t occurrences = 0;
  // The compaction gives back one borrow per entry, so the object must hold at least as many as it
  // has entries. Otherwise the call is refused with the set unchanged.
  for (uint32_t i = 0; i < set->owner->count; ++i) occurrences += set->members[i] == o;
  if (o->borrows < occurrences) return ZARN_EINVAL;
  set_compact(set, [o](WorldObject* m) { return m == o; });
  return ZARN_OK;
}

int world_object_set_remove_group(WorldObjectSet* set, uint8_t group) {
  int rc = set_check(set);
  if (rc != ZARN_OK) return rc;
  // Only the low byte of the group word is compared: 0x1203 matches group 3.
  set_compact(set, [group](WorldObject* m) { return (uint8_t)m->lit.group == group; });
  return ZARN_OK;
}

int world_object_set_clear(WorldObjectSet* set) {
  int rc = set_check(set);
  if (rc != ZARN_OK) return rc;
  // Done while the set still holds its borrows; once they are returned, an object may be
  // destroyed.
  for (uint32_t i = 0; i < set->owner->count; ++i)
    world_object_state_set(set->members[i], set->members[i]->lit.state & ~WORLD_OBJECT_SET_MEMBER);
  set_compact(set, [](WorldObject*) { return true; });
  set->cursor = 0;
  return ZARN_OK;
}

int world_object_set_release(WorldObjectSet* set) {
  if (!set) return ZARN_EINVAL;
  if (set->owner) {
    int rc = world_object_set_clear(set);
    // A busy or inconsistent set keeps its array and owner, so the release can be tried again.
    // After a successful one the set can be bound anew.
    if (rc != ZARN_OK) return rc;
  }
  free(set->members);
  set->members = nullptr;
  set->capacity = 0;
  set->owner = nullptr;
  return ZARN_OK;
}

int world_object_corners(const WorldObject* object, uint32_t mode, float out[4][4]) {
  if (!object || !out || mode != 0) return ZARN_EINVAL;
  const float* lo = object->bounds;
  const float* hi = object->bounds + 4;
  // In the corner index, bit 1 picks the maximum x and bit 0 the maximum y: corner 2 is maximum x
  // with minimum y.
  const float xy[4][2] = {{lo[0], lo[1]}, {lo[0], hi[1]}, {hi[0], lo[1]}, {hi[0], hi[1]}};
  for (int i = 0; i < 4; ++i) {
    out[i][0] = xy[i][0];
    out[i][1] = xy[i][1];
    out[i][2] = lo[2];
    out[i][3] = 1.0f;
  }
  return ZARN_OK;
}
