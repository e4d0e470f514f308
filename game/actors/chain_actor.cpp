/*
 * Builds, steps, queries and retires chains of nodes whose positions carry one cubic curve segment
 * per gap. A spawn runs from chain_spawn through previous_actor, chain_create, spawn_nodes and
 * chain_build, and a failure after creation is unwound through chain_retire. Contacts add to the
 * impulse array between steps; the next successful step consumes and clears it, moves the nodes
 * and calls refresh, which brings curves, box and octree entry back in line with the positions.
 * Runtime failures are latched on the chain, and step_gate then refuses further steps. The table
 * at the end exposes all this to the generic actor code, with chain_of checking that an actor
 * really is a chain.
 */
#include "game/actors/chain_actor.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/chain_actor_internal.h"
#include "game/actors/controller_internal.h"
#include "game/actors/world_step.h"
#include "host/common/status.h"
#include "host/float/x87_estimate.h"

using namespace ctl;

namespace {

// Margin added to both ends of the node box on each axis, because a Catmull-Rom curve can bulge
// outside the box of its own nodes.
const float kWiden = 200.0f;
// Longest contact impulse a hanging chain takes, measured before the contact's scale is applied.
const float kImpulseLimit = 200.0f;

int unbuilt_closest(void*, const ChainSegmentCurve*, const float*, const float*, const float*, float*, int32_t*,
                    ControllerContact*, int* improved) {
  *improved = 0;
  return ZARN_ENOTSUP;
}
int unbuilt_property(void*, const WorldObject*, uint32_t, uint32_t* word) {
  *word = 0;
  return ZARN_ENOTSUP;
}
const ChainRailOps kUnbuiltRail = {nullptr, unbuilt_closest, unbuilt_property};
// Never null: installing null puts the table above back, so chain_rail_query calls through it
// without a check.
const ChainRailOps* g_rail = &kUnbuiltRail;

// ---- small vector helpers (x, y, z; w left alone) ----

void v3_add(float out[4], const float a[4], const float b[4]) {
  // Each component is read before it is written, so out may be the same vector as a or b;
  // hanging_step relies on this for its running bend.
  for (int i = 0; i < 3; ++i) out[i] = add(a[i], b[i]);
}
void v3_sub(float out[4], const float a[4], const float b[4]) {
  for (int i = 0; i < 3; ++i) out[i] = sub(a[i], b[i]);
}
void v3_scale(float out[4], const float a[4], float s) {
  for (int i = 0; i < 3; ++i) out[i] = mul(a[i], s);
}
// out += a * s
void v3_add_scaled(float out[4], const float a[4], float s) {
  for (int i = 0; i < 3; ++i) out[i] = add(out[i], mul(a[i], s));
}
void v3_zero(float v[4]) { v[0] = v[1] = v[2] = 0.0f; }
float v3_length(const float v[4]) { return x87_sqrt_f32(vec3_dot(v, v)); }
// The length through the refined reciprocal root; 0 for a zero vector.
float v3_length_refined(const float v[4]) {
  // n times 1/sqrt(n) is sqrt(n): a squared length of 25 gives 25 * 0.2 = 5. Zero is split off
  // because it has no finite reciprocal root.
  float n = vec3_dot(v, v);
  return x87_equal_f32(n, 0.0f) ? 0.0f : mul(n, x87_rsqrt_refined_f32(n));
}

// w p as the strict multiply gives it, without the multiply for the weights 0 and 1 of the
// basis when p is finite.
float weighted(float w, float p) {
  // An infinite or NaN coordinate must take the real multiply, since 0 times infinity is NaN and
  // not 0.
  if (!isfinite(p)) return mul(w, p);
  uint32_t bits = x87_bits32(w);
  // Only +0 matches here; the product keeps the sign of p. A weight of -0 has other bits and falls
  // through to the multiply.
  if (bits == 0) return signbit(p) ? -0.0f : 0.0f;
  if (bits == 0x3F800000u) return p;
  return mul(w, p);
}

// Keeps the first failure, on the chain and on the actor separately, and hands rc back unchanged
// so that callers can return the call directly.
int latch(ChainActor* ch, int rc) {
  if (rc != ZARN_OK && !ch->error) ch->error = rc;
  if (rc != ZARN_OK && !ch->actor.first_error) ch->actor.first_error = rc;
  return rc;
}

// Gives back the borrowed objects and clears the pointers, so the second call, from chain_free
// after chain_retire, returns nothing twice. Slots of retained may be null when chain_build
// stopped part way.
void release_objects(ChainActor* ch) {
  if (ch->retained) {
    for (uint64_t i = 0; i < ch->count; ++i)
      if (ch->retained[i]) world_object_return(ch->retained[i]);
    free(ch->retained);
    ch->retained = nullptr;
  }
  if (ch->object) {
    world_object_return(ch->object);
    ch->object = nullptr;
  }
}

// The release callback that chain_create stores in the chain's lifetime. It copes with a
// half-built chain because the arrays start out null and free accepts null. The chain itself goes
// last, since the calls before it read its fields.
void chain_free(void* user) {
  ChainActor* ch = static_cast<ChainActor*>(user);
  actor_unlink(&ch->actor);
  actor_unbind(&ch->actor);
  release_objects(ch);
  free(ch->nodes);
  free(ch->impulses);
  free(ch->curves);
  free(ch->link_lengths);
  free(ch);
}

int part_translation(const WorldObject* o, int32_t part, float out[4]) {
  float m[16];
  // On failure out is left untouched, so a node keeps its former position.
  int rc = world_object_part_transform_get(o, part, m);
  if (rc != ZARN_OK) return rc;
  out[0] = m[12];
  out[1] = m[13];
  out[2] = m[14];
  out[3] = 1.0f;
  return ZARN_OK;
}

void bounds_compute(const ChainActor* ch, float out[8]) {
  // Starts from node 0, so the chain must have at least one node. With x values 10, 50 and 30 the
  // range is 10..50 and the stored box -190..250.
  const float* p = ch->nodes[0].position;
  float lo[3] = {p[0], p[1], p[2]}, hi[3] = {p[0], p[1], p[2]};
  for (uint64_t i = 1; i < ch->count; ++i)
    for (int k = 0; k < 3; ++k) {
      float v = ch->nodes[i].position[k];
      if (less(v, lo[k])) lo[k] = v;
      if (greater(v, hi[k])) hi[k] = v;
    }
  for (int k = 0; k < 3; ++k) {
    out[k] = sub(lo[k], kWiden);
    out[4 + k] = add(hi[k], kWiden);
  }
  out[3] = out[7] = 1.0f;
}

// The module's basis as catmull_rom_basis_init sets it.
bool basis_is_standard(const CurveBasis* b) {
  // Listed column by column, one column per control point. The comparison is on bits, so a -0 in
  // place of a +0 is not the standard basis; the shortcuts in curves_compute_standard depend on
  // the sign of those zeros.
  static const uint32_t kBits[16] = {0xBF000000u, 0x3F800000u, 0xBF000000u, 0, 0x3FC00000u, 0xC0200000u, 0,
                                     0x3F800000u, 0xBFC00000u, 0x40000000u, 0x3F000000u, 0, 0x3F000000u,
                                     0xBF000000u, 0,           0};
  for (int i = 0; i < 16; ++i)
    if (x87_bits32(b->columns[i / 4][i % 4]) != kBits[i]) return false;
  return true;
}

// A +0 weight times a finite p is a zero with the sign of p. Adding it changes nothing unless the
// sum is itself a zero, where -0 plus +0 gives +0; that is why the helpers below still add in that
// one case.
float signed_zero(float p) { return signbit(p) ? -0.0f : 0.0f; }
// v plus a +0 weight times a finite p, as the generic sum takes it.
float add_zero_term(float v, float p) { return v != 0.0f ? v : add(v, signed_zero(p)); }
// A zero z plus x: x itself unless x is a zero too.
float add_to_zero(float z, float x) { return x != 0.0f ? x : add(z, x); }

// The products of one node coordinate with the standard basis' weights (the negative
// weights are their negations: the strict multiply rounds the magnitude).
struct NodeProducts {
  float p, half, one_half, two_half, two;
};

const uint64_t kAllMoved = UINT64_MAX;

// Whether segment i (nodes i - 1 .. i + 2, clamped) reads a node that moved; chains of more
// than 64 nodes count every node as moved.
bool segment_dirty(uint64_t moved, uint64_t i, uint64_t last) {
  if (moved == kAllMoved) return true;
  uint64_t from = i ? i - 1 : 0, to = i + 2 <= last ? i + 2 : last;
  // Sets the bits from..to. For i = 3 and last = 7 the segment reads nodes 2 to 5, so span is
  // 0x3C; for i = 0 it reads nodes 0 to 2 and span is 7.
  uint64_t span = ((to - from + 1 >= 64) ? UINT64_MAX : ((1ull << (to - from + 1)) - 1)) << from;
  return (moved & span) != 0;
}

void products_of(const float p[4], NodeProducts out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = {p[k], mul(0.5f, p[k]), mul(1.5f, p[k]), mul(2.5f, p[k]), mul(2.0f, p[k])};
}

// The standard basis' segments over finite nodes: each node's products are taken once,
// and every row adds them in the generic order, so the rows come out bit for bit the same.
void curves_compute_standard(ChainActor* ch, uint64_t moved) {
  uint64_t last = ch->count - 1;
  // Sized for 64 nodes, which curves_compute checks before coming here. An entry holds nothing
  // valid until its bit in have is set.
  NodeProducts products[64][3];
  // Neighbouring segments share control points, so this mask lets a node's products be computed
  // once and reused by the next segments.
  uint64_t have = 0;
  for (uint64_t i = 0; i < last; ++i) {
    if (!segment_dirty(moved, i, last)) continue;
    // The ends are clamped by repeating the end node: with three nodes, segment 0 reads 0, 0, 1, 2
    // and segment 1 reads 0, 1, 2, 2.
    uint64_t at[4] = {i ? i - 1 : 0, i, i + 1, i + 2 <= last ? i + 2 : last};
    for (uint64_t n : at)
      if (!(have >> n & 1)) {
        products_of(ch->nodes[n].position, products[n]);
        have |= 1ull << n;
      }
    ChainSegmentCurve* c = &ch->curves[i];
    for (int k = 0; k < 3; ++k) {
      const NodeProducts& a = products[at[0]][k];
      const NodeProducts& b = products[at[1]][k];
      const NodeProducts& d = products[at[2]][k];
      const NodeProducts& e = products[at[3]][k];
      c->rows[0][k] = add(add(add(neg(a.half), b.one_half), neg(d.one_half)), e.half);
      c->rows[1][k] = add(add(add(a.p, neg(b.two_half)), d.two), neg(e.half));
      c->rows[2][k] = add_zero_term(add(add_zero_term(neg(a.half), b.p), d.half), e.p);
      c->rows[3][k] = add_zero_term(add_zero_term(add_to_zero(signed_zero(a.p), b.p), d.p), e.p);
    }
    c->rows[0][3] = c->rows[1][3] = c->rows[2][3] = 0.0f;
    c->rows[3][3] = 1.0f;
  }
}

// Looks at all nodes, not only the moved ones: a single infinity or NaN makes the zero-weight
// shortcuts differ from the true products.
bool nodes_finite(const ChainActor* ch) {
  for (uint64_t i = 0; i < ch->count; ++i)
    for (int k = 0; k < 3; ++k)
      if (!isfinite(ch->nodes[i].position[k])) return false;
  return true;
}

// The segments that read a moved node (bit i for node i) again.
void curves_compute(ChainActor* ch, uint64_t moved) {
  // The mask has one bit per node, so a longer chain cannot say which node moved and recomputes
  // everything.
  if (ch->count > 64) moved = kAllMoved;
  if (!moved) return;
  // The shortcut holds only for the exact standard weights and finite points; anything else goes
  // through the general sum below, which clamps the ends in the same way.
  if (ch->count <= 64 && basis_is_standard(ch->basis) && nodes_finite(ch)) {
    curves_compute_standard(ch, moved);
    return;
  }
  uint64_t last = ch->count - 1;
  for (uint64_t i = 0; i < last; ++i) {
    if (!segment_dirty(moved, i, last)) continue;
    const float* p0 = ch->nodes[i ? i - 1 : 0].position;
    const float* p1 = ch->nodes[i].position;
    const float* p2 = ch->nodes[i + 1].position;
    const float* p3 = ch->nodes[i + 2 <= last ? i + 2 : last].position;
    catmull_rom_segment_coeffs(ch->basis, p0, p1, p2, p3, &ch->curves[i]);
  }
}

// Bit i set when node i's position differs from before (all bits past 64 nodes).
uint64_t moved_bit(uint64_t i, const float before[3], const float after[3]) {
  if (i >= 64) return kAllMoved;
  // Compares the bits of x, y and z, so a change from -0 to +0 counts as a move and the curve rows
  // stay exact.
  return memcmp(before, after, 12) != 0 ? 1ull << i : 0;
}

// The curves and the box again, and the octree entry moved to the new box.
int refresh(ChainActor* ch, uint64_t moved) {
  curves_compute(ch, moved);
  float box[8];
  bounds_compute(ch, box);
  // Counted before the move is tried, so a failed move raises the counter too.
  ++ch->octree->changes;
  const ActorNeighbourOps* ops = actor_neighbours();
  bool dropped = false;
  // The call needs both the box the entry is filed under and the new one, so ch->bounds may be
  // overwritten only once the move has succeeded.
  if (ops->octree_move(ops->context, ch->octree->octree, &ch->entry, CHAIN_OCTREE_SLOT_KIND, ch->bounds, box,
                       &dropped)) {
    memcpy(ch->bounds, box, sizeof box);
    return ZARN_OK;
  }
  // The entry is no longer in the octree. Clearing the flag keeps chain_retire from trying to
  // remove it, and step_gate from stepping the chain.
  if (dropped) ch->registered = 0;
  return latch(ch, ZARN_EIO);
}

// The pending contact rate of a contact applied now: contacts at 90 come only inside the
// registry's stepping period.
uint32_t contact_rate(const Actor* a) {
  // chain_contact_apply stores this in velocity_rate, and step_gate then refuses a step at the
  // other rate until a matching step has consumed the impulses.
  return a->registry && a->registry->stepping_rate == 90 ? 90 : 60;
}

// The gates both variants pass before they step at hz.
int step_gate(ChainActor* ch, uint32_t hz, int32_t mode) {
  Actor* a = &ch->actor;
  // A 90 step is allowed only while the registry is in the middle of stepping at 90. These
  // refusals are not latched, so a later call may succeed.
  if (hz == 90) {
    const ActorRegistry* r = a->registry;
    if (!r || r->stepping_rate != 90 || !r->step_running) return ZARN_EBUSY;
  }
  if (a->velocity_rate != 0 && a->velocity_rate != hz) return ZARN_EBUSY;
  if (ch->mode != mode || (int32_t)a->kind != mode || !ch->nodes || !ch->impulses || !ch->curves ||
      !ch->registered || ch->count < 2 || (mode == CHAIN_HANGING && !ch->link_lengths))
    return ZARN_EINVAL;
  if (ch->retiring) return ZARN_EBUSY;
  // A latched error is returned again on each later call, so a chain that failed once does not
  // step any more.
  return ch->error;
}

// An anchored node on its anchor with no velocity and no impulse, all +0, and a finite
// position without a zero. The step would then give it the same position (p plus a zero),
// a velocity of +0 (+0 plus a zero) and an impulse of +0, exactly and with no flag raised.
bool node_at_rest(const ChainNode* n, const float impulse[4]) {
  uint32_t any = 0;
  for (int k = 0; k < 3; ++k) {
    uint32_t p = x87_bits32(n->position[k]);
    // A zero position is excluded because adding a zero can change its sign (-0 plus +0 is +0),
    // and an infinite or NaN one because the arithmetic would not leave it alone.
    if ((p & 0x7FFFFFFFu) == 0 || (p & 0x7F800000u) == 0x7F800000u || p != x87_bits32(n->rest[k])) return false;
    // Gathers the raw bits, so even a -0 velocity or impulse sends the node through the full step,
    // which would turn it into something else.
    any |= x87_bits32(n->velocity[k]) | x87_bits32(impulse[k]);
  }
  return any == 0;
}

int anchored_step(ChainActor* ch, uint32_t hz, float h) {
  int rc = step_gate(ch, hz, CHAIN_ANCHORED);
  if (rc != ZARN_OK) return rc;
  if (!ch->retained) return ZARN_ENODATA;
  // With finite gains and step a node at rest stays exactly where it is.
  const bool calm = isfinite(ch->c) && isfinite(ch->g) && isfinite(ch->k) && isfinite(h);
  uint64_t moved = 0;
  for (uint64_t i = 0; i < ch->count; ++i) {
    ChainNode* n = &ch->nodes[i];
    float before[4];
    // Taken before the anchor is followed, so a node carried along by its object is also marked as
    // moved.
    memcpy(before, n->position, sizeof before);
    WorldObject* o = world_handle_object(&ch->links, n->handle, nullptr);
    // The handle must still lead to the very object borrowed in chain_build. If its slot is empty
    // or names another object, the chain stops for good.
    if (!o || o != ch->retained[i]) return latch(ch, ZARN_ENODEV);
    // An object with an actor may move: the node and its anchor follow its part.
    if (o->actor) {
      if (!o->actor->bound) return latch(ch, ZARN_EINVAL);
      float anchor[4];
      rc = part_translation(o, n->part, anchor);
      if (rc != ZARN_OK) return latch(ch, rc);
      // The node is put back on its anchor before the step, so its stretch is zero and only
      // damping and impulses change its velocity.
      memcpy(n->position, anchor, sizeof anchor);
      memcpy(n->rest, anchor, sizeof anchor);
    }
    if (calm && node_at_rest(n, ch->impulses[i])) {
      // Still on its anchor, which may have moved it.
      moved |= moved_bit(i, before, n->position);
      continue;
    }
    float p[4], v[4], stretch[4], force[4];
    memcpy(p, n->position, sizeof p);
    memcpy(v, n->velocity, sizeof v);
    v3_sub(stretch, p, n->rest);
    // Damping, gained impulse, then spring. With c = 2, v = 4, g = 1, impulse 5, k = 10 and
    // stretch 3 this is -8 + 5 - 30 = -33.
    for (int k = 0; k < 3; ++k)
      force[k] = sub(add(mul(neg(ch->c), v[k]), mul(ch->g, ch->impulses[i][k])), mul(ch->k, stretch[k]));
    // The position advances with the velocity from before this step, kept in v. Continuing the
    // example with h = 0.5, it moves by 2 and the velocity goes from 4 to -12.5.
    v3_add_scaled(n->position, v, h);
    v3_add_scaled(n->velocity, force, h);
    v3_zero(ch->impulses[i]);
    moved |= moved_bit(i, before, n->position);
  }
  // The gathered impulses are used up, so the next step may come at either rate.
  ch->actor.velocity_rate = 0;
  return refresh(ch, moved);
}

int hanging_step(ChainActor* ch, uint32_t hz, float h) {
  int rc = step_gate(ch, hz, CHAIN_HANGING);
  if (rc != ZARN_OK) return rc;
  // Guards the fixed accel array: at most 9 nodes, which is 8 links. The subtraction cannot wrap
  // because step_gate has refused counts below 2.
  if (ch->count - 1 > CHAIN_HANGING_MAX_NODES - 1) return latch(ch, ZARN_ERANGE);
  uint64_t links = ch->count - 1;
  float accel[CHAIN_HANGING_MAX_NODES][4];
  for (uint64_t i = 0; i < links; ++i) {
    const ChainNode* n = &ch->nodes[i];
    // The impulse is added without the gain g, because chain_contact_apply has already multiplied
    // it in for hanging chains.
    for (int k = 0; k < 3; ++k)
      accel[i][k] = add(sub(mul(neg(ch->c), n->spin[k]), mul(ch->k, n->angle[k])), ch->impulses[i][k]);
  }
  for (uint64_t i = 0; i < links; ++i) {
    ChainNode* n = &ch->nodes[i];
    // The angle takes the old spin, and accel was computed from the old angle and spin, so both
    // advance from the same state.
    v3_add_scaled(n->angle, n->spin, h);
    v3_add_scaled(n->spin, accel[i], h);
  }
  // Re-placed from the root, which keeps its spawn position.
  float bend[4] = {0, 0, 0, 0};
  uint64_t moved = 0;
  for (uint64_t i = 0; i < links; ++i) {
    ChainNode* n = &ch->nodes[i];
    ChainNode* next = &ch->nodes[i + 1];
    float before[4];
    memcpy(before, next->position, sizeof before);
    // Angles add up along the chain, so a bend near the root carries on to the links after it:
    // angles of 0.1 and 0.2 turn the first link by 0.1 and the second by 0.3.
    v3_add(bend, bend, n->angle);
    float turn[4], v[4];
    // A first-order turn, which lengthens the link a little, hence the rescaling below. A rest of
    // length 10 with a perpendicular bend of 0.1 gives a vector of about 10.05, brought back to
    // 10.
    vec3_cross(n->rest, bend, turn);
    v3_add(v, n->rest, turn);
    float v2 = vec3_dot(v, v);
    if (x87_equal_f32(v2, 0.0f)) {
      // A link of length 0: the next node sits on this one.
      memcpy(next->position, n->position, 12);
    } else {
      float scale = mul(x87_rsqrt_refined_f32(v2), ch->link_lengths[i]);
      for (int k = 0; k < 3; ++k) next->position[k] = add(n->position[k], mul(v[k], scale));
    }
    // Bit i + 1, since it is the next node that was placed; the root's bit is never set here.
    moved |= moved_bit(i + 1, before, next->position);
  }
  for (uint64_t i = 0; i < ch->count; ++i) v3_zero(ch->impulses[i]);
  ch->actor.velocity_rate = 0;
  return refresh(ch, moved);
}

int advance(Actor* a, uint32_t hz, float h) {
  // Null for an actor that is not a chain. step_gate checks again that the chain's own mode agrees
  // with the actor's kind.
  ChainActor* ch = chain_of(a);
  if (!ch) return ZARN_EINVAL;
  return a->kind == CHAIN_ANCHORED ? anchored_step(ch, hz, h) : hanging_step(ch, hz, h);
}

}  // namespace

// ---- shared with the record ----

int chain_create(ChainActor** out, const ActorScriptContext* context, WorldObject* object, uint32_t variant,
                 const ChainIdentity* identity) {
  *out = nullptr;
  // Zeroed memory matters: null arrays, count 0 and registered 0 let the release paths run over a
  // chain at any stage of building.
  ChainActor* ch = static_cast<ChainActor*>(calloc(1, sizeof(ChainActor)));
  if (!ch) return ZARN_ENOMEM;
  ch->entry.word = CHAIN_ENTRY_WORD;
  ch->entry.lifetime = &ch->lifetime;
  ch->lifetime = {1, chain_free, ch};
  ch->octree = context->spawn->octree;
  ch->links = *context->spawn;
  // Points into the module rather than copying, so the module must outlive the chain.
  ch->basis = &context->spawn->module->curve_basis;
  ch->mode = (int32_t)variant;
  // The object is borrowed before the actor is registered. The failure paths below undo the steps
  // in reverse and free the chain directly, since nobody else holds its lifetime yet.
  if (!world_object_borrow(object)) {
    free(ch);
    return ZARN_EBUSY;
  }
  ch->object = object;
  uint32_t klass = variant == CHAIN_ANCHORED ? CHAIN_CLASS_ANCHORED : CHAIN_CLASS_HANGING;
  // With an identity, the bucket, id and state flags come from it; without one, the actor goes
  // into CHAIN_BUCKET by the ordinary registration.
  int rc = identity ? actor_register_as(context->registry, &ch->actor, identity->bucket, klass, identity->id)
                    : actor_register(context->registry, &ch->actor, CHAIN_BUCKET, klass);
  if (rc != ZARN_OK) {
    world_object_return(object);
    free(ch);
    return rc;
  }
  rc = identity ? actor_bind_chain_flags(&ch->actor, ch, object, variant, &ch->lifetime, identity->state)
                : actor_bind_chain(&ch->actor, ch, object, variant, &ch->lifetime);
  if (rc != ZARN_OK) {
    actor_unlink(&ch->actor);
    world_object_return(object);
    free(ch);
    return rc;
  }
  *out = ch;
  return ZARN_OK;
}

// Only allocates; ch->count is left to the caller, who raises it as nodes are filled. If one of
// the two arrays fails, the other stays on the chain and is freed with it.
int chain_nodes_alloc(ChainActor* ch, uint64_t count) {
  if (count > CHAIN_MAX_NODES) return ZARN_EOVERFLOW;
  ch->nodes = static_cast<ChainNode*>(calloc(count, sizeof(ChainNode)));
  ch->impulses = static_cast<float(*)[4]>(calloc(count, 16));
  return ch->nodes && ch->impulses ? ZARN_OK : ZARN_ENOMEM;
}

// Needs the nodes filled and count set. A failure leaves what was allocated or borrowed so far on
// the chain for the caller to retire, and registered stays 0, so the octree is not touched then.
int chain_build(ChainActor* ch) {
  if (ch->count > CHAIN_MAX_NODES) return ZARN_EOVERFLOW;
  if (ch->count < 2) return ZARN_ENODATA;
  if (ch->mode == CHAIN_ANCHORED) {
    ch->retained = static_cast<WorldObject**>(calloc(ch->count, sizeof(WorldObject*)));
    if (!ch->retained) return ZARN_ENOMEM;
    for (uint64_t i = 0; i < ch->count; ++i) {
      WorldObject* o = world_handle_object(&ch->links, ch->nodes[i].handle, nullptr);
      if (!o) return ZARN_ENODEV;
      if (!world_object_borrow(o)) return ZARN_EBUSY;
      // Stored only after the borrow succeeded, so release_objects gives back exactly what was
      // borrowed.
      ch->retained[i] = o;
    }
  }
  if (ch->mode == CHAIN_HANGING) {
    ch->link_lengths = static_cast<float*>(calloc(ch->count, sizeof(float)));
    if (!ch->link_lengths) return ZARN_ENOMEM;
    // The last node starts no link, so its entry stays 0.
    for (uint64_t i = 0; i + 1 < ch->count; ++i) ch->link_lengths[i] = v3_length_refined(ch->nodes[i].rest);
  }
  ch->curves = static_cast<ChainSegmentCurve*>(calloc(ch->count - 1, sizeof(ChainSegmentCurve)));
  if (!ch->curves) return ZARN_ENOMEM;
  // The curves and the box must exist before the insertion below, which files the entry under that
  // box.
  curves_compute(ch, kAllMoved);
  bounds_compute(ch, ch->bounds);
  const ActorNeighbourOps* ops = actor_neighbours();
  if (!ops->octree_insert(ops->context, ch->octree->octree, &ch->entry, CHAIN_OCTREE_SLOT_KIND, ch->bounds))
    return ZARN_ENOMEM;
  ++ch->octree->changes;
  ch->registered = 1;
  return ZARN_OK;
}

int chain_latch(ChainActor* ch, int rc) { return latch(ch, rc); }

// ---- public ----

const ChainRailOps* chain_rail_ops_install(const ChainRailOps* ops) {
  // Returns the former table so that a caller can put it back. The pointer itself is kept, so the
  // installed table must stay alive while it is in use.
  const ChainRailOps* before = g_rail;
  g_rail = ops ? ops : &kUnbuiltRail;
  return before;
}

ChainActor* chain_of(const Actor* a) {
  if (!a || a->kind > CHAIN_HANGING) return nullptr;
  ChainActor* ch = static_cast<ChainActor*>(actor_kind_object(a));
  // The bound object must embed this very actor; otherwise the answer is null and not a chain
  // belonging to another actor.
  return ch && &ch->actor == a ? ch : nullptr;
}

void catmull_rom_segment_coeffs(const CurveBasis* b, const float p0[4], const float p1[4], const float p2[4],
                                const float p3[4], ChainSegmentCurve* out) {
  // The general form: each row is the sum over the four points of the basis column's weight for
  // that row times the point, from left to right. curves_compute_standard copies this order, so
  // the two must change together.
  const float* p[4] = {p0, p1, p2, p3};
  for (int row = 0; row < 4; ++row) {
    for (int k = 0; k < 3; ++k) {
      float v = weighted(b->columns[0][row], p[0][k]);
      for (int j = 1; j < 4; ++j) {
        float w = b->columns[j][row];
        // A +0 weight on a finite point adds a zero, which leaves any non-zero sum as it is.
        if (x87_bits32(w) == 0 && v != 0.0f && isfinite(p[j][k])) continue;
        v = add(v, weighted(w, p[j][k]));
      }
      out->rows[row][k] = v;
    }
    out->rows[row][3] = row == 3 ? 1.0f : 0.0f;
  }
}

void chain_native_params_default(ChainNativeParams* p) {
  memset(p, 0, sizeof *p);
  p->object = WORLD_HANDLE_SELF;
  for (uint32_t i = 0; i < CHAIN_SPAWN_NODES; ++i) {
    // UINT32_MAX marks an empty slot, which spawn_nodes and previous_actor skip, so a key that is
    // never set adds no node.
    p->params.handles[i] = UINT32_MAX;
    p->params.parts[i] = -1;
  }
}

int chain_native_param_set(ChainNativeParams* p, uint32_t native, uint32_t key, bool is_int, int32_t ivalue,
                           float fvalue) {
  if (!p || (native != CHAIN_NATIVE_ANCHORED && native != CHAIN_NATIVE_HANGING) || key > 21) return ZARN_EINVAL;
  if (key <= 17 && !is_int) return ZARN_EINVAL;
  if (key == 21) return ZARN_OK;
  if (key >= 18) {
    // An integer is converted, not reinterpreted: key 20 set to the integer 500 for the hanging
    // native becomes 500.0 and then 0.5.
    float v = is_int ? x87_i32_to_f32(ivalue) : fvalue;
    if (key == 20 && native == CHAIN_NATIVE_HANGING) v = div(v, 1000.0f);
    (key == 18 ? p->params.k : key == 19 ? p->params.c : p->params.g) = v;
  } else if (key == 0) {
    p->object = (uint32_t)ivalue;
  } else if (key <= 8) {
    // Key 1 goes to slot 0 and key 8 to slot 7; the parts follow in the same way from key 9 to key
    // 16.
    p->params.handles[key - 1] = (uint32_t)ivalue;
  } else if (key <= 16) {
    p->params.parts[key - 9] = ivalue;
  } else {
    p->params.mask = (uint32_t)ivalue;
  }
  return ZARN_OK;
}

int chain_native_spawn(const ActorScriptContext* context, WorldObject* self, uint32_t native,
                       const ChainNativeParams* params) {
  if (!context || !context->spawn || !params) return ZARN_EINVAL;
  if (native != CHAIN_NATIVE_ANCHORED && native != CHAIN_NATIVE_HANGING) return ZARN_EINVAL;
  WorldObject* o = world_handle_object(context->spawn, params->object, self);
  if (!o) return ZARN_ENODEV;
  // chain_spawn insists on an empty slot, so it gets a fresh local one. The caller receives only
  // the status; the object's own actor pointer leads to the chain.
  Actor* slot = nullptr;
  int created = 0;
  return chain_spawn(&slot, &created, context, o, native == CHAIN_NATIVE_ANCHORED ? CHAIN_ANCHORED : CHAIN_HANGING,
                     &params->params);
}

namespace {

// The actor the object already carries, before a new chain takes its place: 0 with *done
// when the spawn ends here.
int previous_actor(Actor** slot, const ActorScriptContext* ctx, WorldObject* o, uint32_t variant,
                   const ChainSpawnParams* p, bool* done) {
  *done = false;
  Actor* cur = o->actor;
  if (!cur) return ZARN_OK;
  if (!cur->bound) return ZARN_EINVAL;
  if (actor_object(cur) != o) return ZARN_EDEADLK;
  if (cur->klass == 6 || cur->klass == 9 || cur->klass == 22) {
    *done = true;
    return ZARN_OK;
  }
  // The existing chain is handed back as it is; the new nodes, mask and gains are not applied to
  // it.
  if (cur->kind == variant) {
    *slot = cur;
    *done = true;
    return ZARN_OK;
  }
  ActorController* c = actor_controller_get(cur);
  if (c && c->type == CONTROLLER_SPLINE_TRAIN) {
    // Checked before anything is retired, so a refused spawn leaves the spline train in place.
    for (uint32_t i = 0; i < CHAIN_SPAWN_NODES; ++i) {
      if (p->handles[i] == UINT32_MAX) continue;
      WorldObject* node = world_handle_object(ctx->spawn, p->handles[i], nullptr);
      if (!node) return ZARN_ENODEV;
      for (uint64_t s = 0; c->objects && s < c->sample_count; ++s)
        if (c->objects[s] == node) return ZARN_EDEADLK;
    }
  }
  int rc = actor_retire(cur);
  if (rc != ZARN_OK) return rc;
  // Retirement can report success while the object still carries an actor; no chain is created
  // then.
  return o->actor ? ZARN_EBUSY : ZARN_OK;
}

int spawn_nodes(ChainActor* ch, const ChainSpawnParams* p) {
  int rc = chain_nodes_alloc(ch, CHAIN_SPAWN_NODES);
  if (rc != ZARN_OK) return rc;
  for (uint32_t i = 0; i < CHAIN_SPAWN_NODES; ++i) {
    if (p->handles[i] == UINT32_MAX) continue;
    WorldObject* o = world_handle_object(&ch->links, p->handles[i], nullptr);
    if (!o) return ZARN_ENODEV;
    // Empty slots are closed up: handles in slots 0, 2 and 5 become nodes 0, 1 and 2. count rises
    // only after the node is complete, so a failure never leaves a partly filled node inside the
    // counted range.
    ChainNode* n = &ch->nodes[ch->count];
    rc = part_translation(o, p->parts[i], n->position);
    if (rc != ZARN_OK) return rc;
    if (ch->mode == CHAIN_ANCHORED) memcpy(n->rest, n->position, sizeof n->rest);
    n->handle = p->handles[i];
    n->part = p->parts[i];
    ++ch->count;
  }
  if (ch->count < CHAIN_MIN_NODES) return ZARN_ENODATA;
  // The offsets need both end positions, hence a second pass. The last node's rest stays zero.
  if (ch->mode == CHAIN_HANGING)
    for (uint64_t i = 0; i + 1 < ch->count; ++i) v3_sub(ch->nodes[i].rest, ch->nodes[i + 1].position, ch->nodes[i].position);
  return ZARN_OK;
}

}  // namespace

int chain_spawn(Actor** slot, int* created, const ActorScriptContext* ctx, WorldObject* o, uint32_t variant,
                const ChainSpawnParams* p) {
  if (created) *created = 0;
  // *slot must be null on entry, so an actor the caller still holds is not overwritten.
  if (!slot || *slot || !created || !ctx || !ctx->spawn || !ctx->registry || !ctx->spawn->octree ||
      !ctx->spawn->module || !o || !p || variant > CHAIN_HANGING)
    return ZARN_EINVAL;
  bool done = false;
  int rc = previous_actor(slot, ctx, o, variant, p, &done);
  // Ends here on an error, for an object whose actor is left alone, and for an object that already
  // has this kind of chain.
  if (rc != ZARN_OK || done) return rc;
  ChainActor* ch = nullptr;
  rc = chain_create(&ch, ctx, o, variant, nullptr);
  if (rc != ZARN_OK) return rc;
  if (ctx->set && !(o->lit.state & WORLD_OBJECT_SET_MEMBER)) rc = world_object_set_add(ctx->set, o);
  if (rc == ZARN_OK) rc = spawn_nodes(ch, p);
  if (rc == ZARN_OK) rc = chain_build(ch);
  // The error is latched first, so it stays on the chain if retiring cannot finish. made comes
  // back null after a full retirement, and *slot then tells the caller that nothing is left to
  // clean up.
  if (rc != ZARN_OK) {
    latch(ch, rc);
    Actor* made = &ch->actor;
    chain_retire(&made);
    *slot = made;
    return rc;
  }
  // Set only on success; neither spawn_nodes nor chain_build reads these values.
  ch->k = p->k;
  ch->c = p->c;
  ch->g = p->g;
  ch->rail_mask = p->mask;
  *slot = &ch->actor;
  *created = 1;
  return ZARN_OK;
}

int chain_step(Actor* a, const PhysicsStepRate* rate) {
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  return advance(a, physics_rate_value(rate), rate->step_seconds);
}

int chain_update(Actor* a, float step_seconds) { return advance(a, 60, step_seconds); }

int chain_motion_get(Actor* a, ControllerContact* contact) {
  ChainActor* ch = chain_of(a);
  if (!ch || !contact) return ZARN_EINVAL;
  // A negative segment means the contact is on no chain segment; its velocity stays as it was.
  if (contact->segment < 0) return ZARN_OK;
  if (!ch->nodes) return ZARN_ENODATA;
  uint64_t seg = (uint64_t)contact->segment;
  float t = contact->parameter;
  if (ch->mode == CHAIN_ANCHORED) {
    if (seg + 1 >= ch->count) return ZARN_ERANGE;
    const float* va = ch->nodes[seg].velocity;
    const float* vb = ch->nodes[seg + 1].velocity;
    float u = sub(1.0f, t);
    for (int k = 0; k < 3; ++k) contact->velocity[k] = add(contact->velocity[k], add(mul(t, va[k]), mul(u, vb[k])));
    return ZARN_OK;
  }
  if (seg >= ch->count) return ZARN_ERANGE;
  // Each joint up to the contact's link adds the velocity its spin gives at the point, matching
  // the way hanging_step passes bends down the chain.
  for (uint64_t i = 0; i <= seg; ++i) {
    float lever[4], v[4];
    v3_sub(lever, contact->point, ch->nodes[i].position);
    vec3_cross(lever, ch->nodes[i].spin, v);
    v3_add(contact->velocity, contact->velocity, v);
  }
  return ZARN_OK;
}

int chain_contact_apply(Actor* a, const ControllerContact* contact, const float impulse[4], float scale) {
  ChainActor* ch = chain_of(a);
  if (!ch || !contact || !impulse) return ZARN_EINVAL;
  if (contact->segment < 0) return ZARN_OK;
  if (!ch->nodes || !ch->impulses) return ZARN_ENODATA;
  uint64_t seg = (uint64_t)contact->segment;
  // Both end nodes of the segment must exist, so the last node does not count as a segment.
  if (seg + 1 >= ch->count) return ZARN_ERANGE;
  float j[4] = {impulse[0], impulse[1], impulse[2], 0.0f};
  if (ch->mode == CHAIN_ANCHORED) {
    if (scale != 1.0f) v3_scale(j, j, scale);
    float t = contact->parameter;
    // The impulse is shared by closeness along the segment: with t = 0.25 an impulse of 8 gives 6
    // to the first node and 2 to the second.
    v3_add_scaled(ch->impulses[seg], j, sub(1.0f, t));
    v3_add_scaled(ch->impulses[seg + 1], j, t);
  } else {
    float length = v3_length(j);
    // The cap comes before the scale, so the result can exceed it: an impulse of length 500 is cut
    // to 200 and a scale of 1.5 makes it 300.
    if (greater(length, kImpulseLimit)) v3_scale(j, j, div(kImpulseLimit, length));
    v3_scale(j, j, scale);
    float m[4], torque[4];
    v3_sub(m, contact->point, ch->nodes[0].position);
    float reach = v3_length(m);
    // A contact at the root turns nothing.
    if (x87_equal_f32(reach, 0.0f)) return ZARN_OK;
    vec3_cross(j, m, torque);
    for (uint64_t i = 0; i <= seg; ++i) {
      float w[4];
      if (i < seg)
        memcpy(w, ch->nodes[i].rest, sizeof w);
      else
        v3_sub(w, contact->point, ch->nodes[seg].position);
      // The link's length over the distance from root to contact. On a straight chain with links
      // of 100, a contact 50 into the third link has a reach of 250 and shares of 0.4, 0.4 and
      // 0.2.
      float share = div(v3_length(w), reach);
      for (int k = 0; k < 3; ++k) ch->impulses[i][k] = add(ch->impulses[i][k], mul(mul(share, torque[k]), ch->g));
    }
  }
  // Reached only when impulses were added; the early returns above leave the pending rate alone.
  a->velocity_rate = contact_rate(a);
  return ZARN_OK;
}

int chain_rail_query(Actor* a, const WorldConstants* constants, const float point[4], uint32_t mask,
                     float* best_distance, int32_t* best_side, ChainRailResult* result) {
  ChainActor* ch = chain_of(a);
  if (!ch || !constants || !point || !best_distance || !best_side || !result) return ZARN_EINVAL;
  if (ch->retiring) return ZARN_EBUSY;
  if (!(ch->rail_mask & mask)) return ZARN_OK;
  if (!ch->object || !ch->nodes || !ch->curves) return ZARN_ENODATA;
  if (ch->count < 2) return ZARN_OK;
  for (uint64_t i = 0; i + 1 < ch->count; ++i) {
    int improved = 0;
    // The best distance and side carry over from segment to segment and from earlier calls, so the
    // result is rewritten only by a closer segment.
    int rc = g_rail->closest_point(g_rail->context, &ch->curves[i], point, constants->three, constants->half,
                                   best_distance, best_side, &result->contact, &improved);
    if (rc != ZARN_OK) return rc;
    if (!improved) continue;
    int32_t part = ch->nodes[i].part;
    uint32_t word = 0;
    // Part -1, the object itself, looks up entry 0, while the contact below keeps the -1.
    rc = g_rail->part_property(g_rail->context, ch->object, part > 0 ? (uint32_t)part : 0, &word);
    if (rc != ZARN_OK) return rc;
    result->kind = CHAIN_RAIL_KIND;
    // The material is the upper half of the word, with 0xFFFF there read as 0: 0x00050003 gives 5
    // and 0xFFFF0000 gives 0.
    result->material = word > 0xFFFEFFFFu ? 0 : word >> 16;
    result->second = nullptr;
    // chain_motion_get adds to the contact's velocity, so it has to start from zero.
    memset(result->contact.velocity, 0, sizeof result->contact.velocity);
    memset(result->contact.angular, 0, sizeof result->contact.angular);
    result->contact.object = ch->object;
    result->contact.part = part;
    result->contact.segment = (int32_t)i;
  }
  return ZARN_OK;
}

int chain_retire(Actor** slot) {
  if (!slot) return ZARN_EINVAL;
  if (!*slot) return ZARN_OK;
  Actor* a = *slot;
  ChainActor* ch = chain_of(a);
  if (!ch) return ZARN_EINVAL;
  // Comes before any change, so a blocked chain stays fully usable.
  int rc = actor_retire_blocked(a);
  if (rc != ZARN_OK) return rc;
  // Set before the removal, so steps and rail queries are refused even if the octree call fails.
  // In that case *slot and registered are kept, and the caller can retire again to retry the
  // removal.
  ch->retiring = 1;
  if (ch->registered) {
    ++ch->octree->changes;
    const ActorNeighbourOps* ops = actor_neighbours();
    if (!ops->octree_remove(ops->context, ch->octree->octree, &ch->entry, CHAIN_OCTREE_SLOT_KIND, ch->bounds))
      return ZARN_EIO;
    ch->registered = 0;
  }
  actor_unlink(a);
  actor_unbind(a);
  // The objects are given back now, not when the last holder lets go of the lifetime.
  release_objects(ch);
  *slot = nullptr;
  // This may free the chain, so nothing after it may touch ch or a.
  actor_lifetime_release(&ch->lifetime);
  return ZARN_OK;
}

// ---- the kind table ----

namespace {

int k_retire(Actor* a, int* done) {
  *done = 0;
  Actor* slot = a;
  // Works on a local slot, since the caller passes no slot of its own; done needs both a zero
  // status and the slot cleared.
  int rc = chain_retire(&slot);
  *done = rc == ZARN_OK && !slot;
  return rc;
}
int k_sync(Actor*) { return ZARN_OK; }
int k_update(Actor* a, const EffectUpdateRecord*, int stepping, float seconds) {
  // While the world is stepping, k_pre_step advances the chain, and doing it here too would step
  // it twice.
  return stepping ? ZARN_OK : chain_update(a, seconds);
}
// Chains draw nothing of their own in this build.
int k_draw(Actor*, void*, void*, void*) { return ZARN_OK; }
int k_pre_step(Actor* a, const PhysicsStepRate* rate) { return chain_step(a, rate); }
// The impulses contacts gathered since the last step are what a rate change converts.
int k_motion(Actor* a, float** v, uint32_t* n) {
  *v = nullptr;
  *n = 0;
  ChainActor* ch = chain_of(a);
  if (!ch || !ch->impulses) return ZARN_OK;
  // Four floats are reported per node, and the product has to fit the 32-bit count.
  if (ch->count > UINT32_MAX / 4) return ZARN_EOVERFLOW;
  *v = &ch->impulses[0][0];
  *n = (uint32_t)ch->count * 4;
  return ZARN_OK;
}
int k_contact(Actor* a, void* contact, float* impulse, float scale) {
  return chain_contact_apply(a, static_cast<const ControllerContact*>(contact), impulse, scale);
}
ActorController* k_controller(Actor*) { return nullptr; }
int k_step(Actor*, const PhysicsStepRate*, int* moved) {
  *moved = 0;
  return ZARN_OK;
}
int k_stage(Actor*, const PhysicsStepRate*) { return ZARN_OK; }
int k_references(Actor* a, void* world, void* course) {
  ChainActor* ch = chain_of(a);
  if (!ch) return ZARN_EINVAL;
  // Confirms that the chain's handles resolve in the same world and course the caller works with.
  return ch->links.step_world == world && ch->links.step_course == course ? ZARN_OK : ZARN_EINVAL;
}
int k_part(const Actor*, const WorldObject* o, int32_t part, float out[16]) {
  return world_object_model_part_transform(o, part, out);
}
int k_motion_get(Actor* a, void* motion) { return chain_motion_get(a, static_cast<ControllerContact*>(motion)); }
float k_swing(Actor*) { return 0.0f; }

// Filled by position, so the order must match the members of ActorKindOps.
const ActorKindOps kChainKind = {k_retire,     k_sync,    k_update,     k_draw,  k_pre_step,
                                 k_motion,     k_contact, k_controller, k_step,  k_stage,
                                 k_references, k_part,    k_motion_get, k_swing};

}  // namespace

const ActorKindOps* chain_kind_ops(void) { return &kChainKind; }
