/*
 * Does shared groundwork on rider data: grows the rider's box, fills and applies its light set,
 * keeps the table of tracked positions, links surface hints into patch lists and composes
 * transforms. The tracker block lives inside the race session's raw further blocks, where
 * rider_session_blocks finds it. Its entries stay packed from index 0, and each successful change
 * sets the last query tick to -1. Because entries move when one is removed, changes are refused
 * while the query or the tracker is busy.
 */
#include "game/rider/record/rider_utils.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87.h"

// The further blocks start on an odd boundary of the session; the rider blocks begin at
// the first offset inside them aligned for their widest member.
namespace {
// Bytes from the start of the further blocks to the next aligned offset. With an alignment of 8
// and a start at 13, 13 % 8 is 5 and the pad is 3; the outer modulo turns a pad of 8 into 0 when
// the start is already aligned.
constexpr size_t kBlocksPad =
    (alignof(RiderSessionBlocks) - offsetof(RaceSession, further_blocks) % alignof(RiderSessionBlocks)) %
    alignof(RiderSessionBlocks);
}  // namespace
static_assert(kBlocksPad + sizeof(RiderSessionBlocks) <= sizeof(RaceSession::further_blocks),
              "the rider blocks fit the session's further blocks");
// The cast in rider_session_blocks rests on this: an offset aligned within the session is aligned
// in memory only if the session itself is aligned at least as strictly.
static_assert(alignof(RaceSession) >= alignof(RiderSessionBlocks) &&
                  (offsetof(RaceSession, further_blocks) + kBlocksPad) % alignof(RiderSessionBlocks) == 0,
              "the rider blocks are aligned inside the session");

RiderSessionBlocks* rider_session_blocks(RaceSession* session) {
  return session ? (RiderSessionBlocks*)(void*)(session->further_blocks + kBlocksPad) : nullptr;
}

// ---- bounds ---------------------------------------------------------------------------------------

void bounds_extend(float min[4], float max[4], const float p[4]) {
  for (int i = 0; i < 3; ++i) {
    // Both ends are tested for each axis, since the first point added to an inverted box, with min
    // above max, has to replace both.
    if (x87_compare_f32(p[i], min[i]) == X87_LESS) min[i] = p[i];
    if (x87_compare_f32(p[i], max[i]) == X87_GREATER) max[i] = p[i];
  }
}

namespace {

void scaled(float k, const float v[4], float out[4]) {
  const float f = x87_reload_f32(k);
  for (int i = 0; i < 4; ++i) out[i] = f * v[i];
}

}  // namespace

void rider_frame_vectors_compute(RiderBounds* bounds, BoundingSphere* sphere, const float a[4], const float b[4],
                                 const float c[4], const float centre[4]) {
  float C[4];
  // The centre is copied before min and max are written, so it may point into the bounds
  // themselves. Starting both ends at the centre gives bounds_extend a valid box to grow.
  memcpy(C, centre ? centre : bounds->position.v, sizeof C);
  memcpy(bounds->min.v, C, sizeof C);
  memcpy(bounds->max.v, C, sizeof C);
  float A[4], F[4], U[4], D[4];
  scaled(100.0f, a, A);
  scaled(150.0f, b, F);
  scaled(250.0f, c, U);
  scaled(50.0f, c, D);
  static const int kSigns[8][3] = {{1, 1, 1},   {1, 1, -1},  {1, -1, 1},  {1, -1, -1},
                                   {-1, 1, 1},  {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}};
  // Visits the eight corners; the signs choose the side along b, a and c in that order. With a, b
  // and c as the x, y and z axes and the centre at 0, the box becomes -100..100, -150..150 and
  // -50..250.
  for (const auto& s : kSigns) {
    float p[4];
    for (int i = 0; i < 4; ++i) {
      float q = s[0] > 0 ? C[i] + F[i] : C[i] - F[i];
      q = s[1] > 0 ? q + A[i] : q - A[i];
      p[i] = s[2] > 0 ? q + U[i] : q - D[i];
    }
    bounds_extend(bounds->min.v, bounds->max.v, p);
  }
  sphere->centre[0] = C[0];
  sphere->centre[1] = C[1];
  sphere->centre[2] = C[2];
  // With unit axes at right angles the upper corners lie about 308 from the centre, so this sphere
  // does not enclose the box.
  sphere->radius = 250.0f;
}

// ---- light sets -----------------------------------------------------------------------------------

namespace {

// Makes light_set_apply fail at its first light; a set with ambient colour alone still succeeds,
// as this is not called for it.
int light_unbuilt(void*, float*, const float*, const float*, float) { return ZARN_ENOTSUP; }
const RiderLightOps kLightUnbuilt = {nullptr, light_unbuilt};

}  // namespace

const RiderLightOps* rider_light_ops_unbuilt(void) { return &kLightUnbuilt; }

void light_set_clear(RiderLightSet* set) {
  if (!set) return;
  set->ambient[0] = set->ambient[1] = set->ambient[2] = 0.0f;
  // The old colours and directions stay in the arrays; the count of 0 is what hides them. The flag
  // keeps its value.
  set->count = 0;
  set->cleared = 0;
}

int light_set_add(RiderLightSet* set, const float colour[4], const float direction[3]) {
  if (!set || !colour || !direction) return ZARN_EINVAL;
  // A negative count is refused too, because it would index in front of the arrays.
  if (set->count < 0 || set->count >= (int32_t)RIDER_LIGHTS) return ZARN_ERANGE;
  memcpy(set->colours[set->count], colour, sizeof set->colours[0]);
  memcpy(set->directions[set->count], direction, sizeof set->directions[0]);
  ++set->count;
  return ZARN_OK;
}

void light_set_flag_set(RiderLightSet* set, uint8_t value) {
  if (set) set->flag = value;
}

int light_set_apply(const RiderLightSet* set, float* lighting, const RiderLightOps* ops) {
  if (!set || !lighting || !ops) return ZARN_EINVAL;
  // The ambient colour goes in first and is not taken back when a light fails below, so after such
  // an error the lighting record is partly filled.
  for (int i = 0; i < 3; ++i) lighting[i] = x87_store_f32(x87_add_f32(x87_load_f32(lighting[i]), set->ambient[i]));
  if (set->count <= 0) return ZARN_OK;
  if (set->count > (int32_t)RIDER_LIGHTS) return ZARN_ERANGE;
  for (int32_t i = 0; i < set->count; ++i) {
    int rc = ops->sh_light_add_directional(ops->context, lighting, set->colours[i], set->directions[i], 1.0f);
    if (rc != 0) return rc;
  }
  return ZARN_OK;
}

// ---- the course tracker block ---------------------------------------------------------------------

namespace {

int busy(const TrackerBlock* b) { return b->query.busy != 0 || b->tracker.busy != 0; }

// The entry of a record; count when none.
uint64_t find(const TrackerQuery& q, const PositionRecord* record) {
  // The scan stops at the table's size even if the count is larger. As q.count means not found,
  // callers must test the index against it before use.
  uint64_t n = q.count < TRACKER_POSITIONS ? q.count : (uint64_t)TRACKER_POSITIONS;
  for (uint64_t i = 0; i < n; ++i)
    if (q.entries[i].record == record) return i;
  return q.count;
}

// Closes the gap by moving later entries down, so their order holds: removing B from A, B, C
// leaves A, C and a zeroed third slot. Callers rule out a busy block first.
void unregister(TrackerQuery& q, const PositionRecord* record) {
  uint64_t i = find(q, record);
  if (i < q.count && i < TRACKER_POSITIONS) {
    for (uint64_t k = i + 1; k < q.count && k < TRACKER_POSITIONS; ++k) q.entries[k - 1] = q.entries[k];
    --q.count;
    memset(&q.entries[q.count], 0, sizeof q.entries[0]);
  }
  q.last_query_tick = -1;
}

}  // namespace

void tracker_block_init(TrackerBlock* block) {
  if (!block) return;
  memset(block, 0, sizeof *block);
  block->query.last_query_tick = -1;
  block->query.parity = 1;
}

int tracker_position_add(TrackerBlock* block, PositionRecord* record) {
  if (!block || !record) return ZARN_EINVAL;
  if (busy(block)) return ZARN_EBUSY;
  TrackerQuery& q = block->query;
  if (q.count >= TRACKER_POSITIONS) return ZARN_ENOSPC;
  TrackerEntry& e = q.entries[q.count++];
  e.record = record;
  // A caller's record already has a position, so its entry starts out as queried there and the
  // record as fresh. tracker_position_create leaves both at 0, as its new record holds no position
  // yet.
  memcpy(e.centre, record->position, sizeof e.centre);
  e.queried = 1;
  record->fresh = 1;
  q.last_query_tick = -1;
  return ZARN_OK;
}

int tracker_position_create(TrackerBlock* block, PositionRecord** out) {
  if (!block || !out || *out) return ZARN_EINVAL;
  PositionRecord* record = (PositionRecord*)calloc(1, sizeof *record);
  if (!record) return ZARN_ENOMEM;
  int rc = busy(block) ? (int)ZARN_EBUSY : block->query.count >= TRACKER_POSITIONS ? (int)ZARN_ENOSPC : (int)ZARN_OK;
  if (rc != 0) {
    // Busy and full are tested after the allocation, so the record has to be given back here; *out
    // stays null.
    free(record);
    return rc;
  }
  TrackerQuery& q = block->query;
  TrackerEntry& e = q.entries[q.count++];
  memset(&e, 0, sizeof e);
  e.record = record;
  q.last_query_tick = -1;
  *out = record;
  return ZARN_OK;
}

int tracker_position_remove(TrackerBlock* block, PositionRecord* record) {
  if (!block || !record) return ZARN_EINVAL;
  if (busy(block)) return ZARN_EBUSY;
  unregister(block->query, record);
  return ZARN_OK;
}

int tracker_position_destroy(TrackerBlock* block, PositionRecord** record) {
  if (!block || !record) return ZARN_EINVAL;
  if (!*record) return ZARN_OK;
  // Freeing a record a running query still lists would leave it a dangling entry.
  if (busy(block)) return ZARN_EBUSY;
  // The entry must go before the memory does, since it holds the same pointer.
  unregister(block->query, *record);
  free(*record);
  *record = nullptr;
  return ZARN_OK;
}

// ---- surface hints --------------------------------------------------------------------------------

namespace {

// link is the address of whichever pointer leads to this hint, the list head or the previous
// hint's next, so no walk is needed. In head, A, B, removing A writes B into the head and the
// head's address into B's link. An unlinked hint passes through unchanged.
void unlink(SurfaceHint* h) {
  if (h->link) {
    *h->link = h->next;
    if (h->next) h->next->link = h->link;
  }
  h->next = nullptr;
  h->link = nullptr;
}

}  // namespace

int surface_hints_create(SurfaceHint* pair[2]) {
  if (!pair || pair[1]) return ZARN_EINVAL;
  if (!pair[0]) {
    pair[0] = (SurfaceHint*)calloc(1, sizeof(SurfaceHint));
    if (!pair[0]) return ZARN_ENOMEM;
  }
  pair[1] = (SurfaceHint*)calloc(1, sizeof(SurfaceHint));
  // The first hint stays allocated in pair[0], and a later call goes on from there.
  if (!pair[1]) return ZARN_ENOMEM;
  return ZARN_OK;
}

void surface_hint_clear(SurfaceHint* hint) {
  if (!hint) return;
  unlink(hint);
  hint->patch = nullptr;
  hint->cell_a = hint->cell_b = 0;
  hint->value1 = hint->value2 = 0;
}

void surface_hint_set(SurfaceHint* hint, void* patch, SurfaceHint** head, int16_t cell_a, int16_t cell_b,
                      uint32_t value1, uint32_t value2) {
  if (!hint || !head) return;
  // The hint may still sit in another patch's list, or in this one; linking it again without this
  // would leave its old neighbours pointing at it.
  unlink(hint);
  hint->next = *head;
  if (*head) (*head)->link = &hint->next;
  *head = hint;
  hint->link = head;
  hint->patch = patch;
  hint->cell_a = cell_a;
  hint->cell_b = cell_b;
  hint->value1 = value1;
  hint->value2 = value2;
}

void surface_hints_clear(SurfaceHint* pair[2]) {
  if (!pair) return;
  surface_hint_clear(pair[0]);
  surface_hint_clear(pair[1]);
}

void surface_hints_free(SurfaceHint* pair[2]) {
  if (!pair) return;
  surface_hint_clear(pair[1]);
  // Both hints leave their lists before either is freed, because list heads and neighbours still
  // hold their addresses.
  surface_hint_clear(pair[0]);
  free(pair[0]);
  free(pair[1]);
  pair[0] = pair[1] = nullptr;
}

// ---- transforms -----------------------------------------------------------------------------------

void rider_bone_relative(Transform* out, const Transform* parent, const Transform* local, const float origin[4]) {
  // Results are built in locals, so out may be the same transform as parent or local. Without
  // rotation, a parent at x = 10, a local at x = 3 and an origin at x = 1 give x = 10 + (3 - 1) =
  // 12.
  float q[4], d[4], r[4];
  quat_multiply(parent->orientation, local->orientation, q);
  for (int i = 0; i < 4; ++i) d[i] = local->position[i] - origin[i];
  quat_rotate_vector(parent->orientation, d, r);
  for (int i = 0; i < 4; ++i) out->position[i] = parent->position[i] + r[i];
  memcpy(out->orientation, q, sizeof q);
}

void rider_bone_frame(Transform* out, const Transform* t, const float origin[4], const float anchor[4]) {
  float c[4], d[4], v[4];
  // Negating x, y and z inverts the rotation only for a quaternion of unit length.
  for (int i = 0; i < 3; ++i) c[i] = x87_store_f32(-x87_load_f32(t->orientation[i]));
  c[3] = t->orientation[3];
  for (int i = 0; i < 4; ++i) d[i] = t->position[i] - origin[i];
  quat_rotate_vector(c, d, v);
  // Without rotation, a bone at x = 5, an origin at x = 1 and an anchor at 0 give x = 1 + (0 - 4)
  // = -3.
  for (int i = 0; i < 4; ++i) out->position[i] = origin[i] + (anchor[i] - v[i]);
  memcpy(out->orientation, c, sizeof c);
}
