/*
 * Approximates a rider's body and board by small sets of spheres and finds where two such sets
 * touch. A body set is created, bound to a model's bones and then posed, which copies bone
 * positions into the sphere centres; a board set is created and then placed from one position and
 * rotation, with no bones involved. The valid flag ties these steps together: binding clears it,
 * posing or placing sets it, and the contact test refuses a set without it. The translate and move
 * calls shift centres already computed, until the next pose or placement writes them afresh.
 */
#include "scene/effects/collision_spheres.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/rider/record/rider_record.h"
#include "gfx/model/model_data.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"

// The order is shared with the radii below and with the sphere indices of a bound set. Entry 0
// also supplies the root bone, so another name in front would move the bounding sphere.
const char* const collision_body_bone_names[COLLISION_BODY_SPHERES] = {
    "lowerspine", "head", "bicepleft", "forearmleft", "bicepright",
    "forearmright", "thighleft", "shinleft", "thighright", "shinright",
};
// Not mirrored: the left leg is thigh 15, shin 25 and the right thigh 20, shin 15.
const float collision_body_radii[COLLISION_BODY_SPHERES] = {25.0f, 20.0f, 15.0f, 15.0f, 15.0f,
                                                            15.0f, 15.0f, 25.0f, 20.0f, 15.0f};

namespace {

// The zeroed memory leaves valid, count and bones at 0, so a new set is refused by the pose and
// the contact test until it is bound or placed.
CollisionSpheres* spheres_new(void) {
  CollisionSpheres* s = (CollisionSpheres*)calloc(1, sizeof(CollisionSpheres));
  if (s == nullptr) return nullptr;
  s->root_bone = -1;
  s->mask = 0xFFFFFFFFu;
  return s;
}

int create_into(void** slot) {
  // A set already in the slot is kept with its contents and counts as success, so creating twice
  // neither leaks nor resets it.
  if (*slot != nullptr) return 0;
  CollisionSpheres* s = spheres_new();
  if (s == nullptr) return ZARN_ENOMEM;
  *slot = s;
  return 0;
}

// Works lane by lane, so out may be the same array as a; the moves below rely on that.
void add4(float out[4], const float a[4], const float b[4]) {
  for (int l = 0; l < 4; l++) out[l] = a[l] + b[l];
}

// Squared distance over all four lanes, the lanes summed in order.
float dist2(const float u[4], const float v[4]) {
  float d[4];
  for (int l = 0; l < 4; l++) d[l] = v[l] - u[l];
  for (int l = 0; l < 4; l++) d[l] = d[l] * d[l];
  // Float addition is not associative: regrouping this sum could change its last bits and flip a
  // test between spheres that barely touch.
  float s = d[0] + d[1];
  s = s + d[2];
  return s + d[3];
}

// Apart only when the squared distance is greater than the squared radius sum.
int apart(const float u[4], float r, const float v[4], float s) {
  // Comparing squares avoids a square root. Radii 25 and 20 give 45 and 2025, so a squared
  // distance of exactly 2025 still counts as touching.
  const double sum = x87_add_f32(x87_load_f32(r), s);
  const double sq = x87_mul(sum, sum);
  return x87_compare(x87_load_f32(dist2(u, v)), sq) == X87_GREATER;
}

int count_of(const CollisionSpheres* s) {
  int n = s->count;
  if (n < 0) n = 0;
  if (n > (int)COLLISION_SPHERES_MAX) n = (int)COLLISION_SPHERES_MAX;
  return n;
}

}  // namespace

int collision_spheres_create_body(RiderPositionBlock* owner) {
  if (owner == nullptr) return ZARN_EINVAL;
  return create_into(&owner->collision_spheres);
}

int collision_spheres_create_board(RiderPositionBlock* owner) {
  if (owner == nullptr) return ZARN_EINVAL;
  return create_into(&owner->board_spheres);
}

void collision_spheres_free_body(RiderPositionBlock* owner) {
  if (owner == nullptr) return;
  free(owner->collision_spheres);
  owner->collision_spheres = nullptr;
}

// Frees the board set. The slot is nulled, so a second call does nothing and a later create can
// fill it again.
void collision_spheres_free_ext(RiderPositionBlock* owner) {
  if (owner == nullptr) return;
  free(owner->board_spheres);
  owner->board_spheres = nullptr;
}

int collision_spheres_bind_body(RiderPositionBlock* owner, const ModelInstance* model, float scale) {
  if (owner == nullptr || model == nullptr || owner->collision_spheres == nullptr) return ZARN_EINVAL;
  if (!model->loaded || model->parts == nullptr || model->part_count == 0 || model->world == nullptr)
    return ZARN_EINVAL;
  const ModelPart* part = &model->parts[0];
  if (part->nodes == nullptr) {
    fprintf(stderr, "SPHERES_BIND error=120 reason=no-node-names\n");
    return ZARN_ENODATA;
  }
  const uint64_t base = part->first_node;
  const uint64_t n = model->node_count;
  // The indices are gathered here first and written to the set after all ten have passed, which is
  // what keeps a failed bind from leaving it half changed.
  int32_t bones[COLLISION_BODY_SPHERES];
  for (int i = 0; i < COLLISION_BODY_SPHERES; i++) {
    const int32_t index = model_data_find_node(part->nodes, collision_body_bone_names[i]);
    // The test n > base comes before the subtraction because both are unsigned and n - base would
    // wrap. With base 4 and 20 nodes, the accepted indices are 0 to 15.
    if (index < 0 || !(n > base) || (uint64_t)index >= n - base) {
      fprintf(stderr, "SPHERES_BIND error=120 bone=%s index=%d base=%llu count=%llu\n", collision_body_bone_names[i],
              (int)index, (unsigned long long)base, (unsigned long long)n);
      return ZARN_ENODATA;
    }
    if (base + (uint64_t)index > 2147483647ull) {
      fprintf(stderr, "SPHERES_BIND error=132 bone=%s index=%d base=%llu\n", collision_body_bone_names[i], (int)index,
              (unsigned long long)base);
      return ZARN_EOVERFLOW;
    }
    bones[i] = (int32_t)(base + (uint64_t)index);
  }
  CollisionSpheres* s = (CollisionSpheres*)owner->collision_spheres;
  // The set borrows the model's pose array rather than copying it, so the array must stay in place
  // for as long as the set is posed from it.
  s->bones = (const float(*)[8])(const void*)model->world;
  s->bone_count = n;
  s->count = COLLISION_BODY_SPHERES;
  for (int i = 0; i < COLLISION_BODY_SPHERES; i++) {
    s->sphere_bones[i] = bones[i];
    s->spheres[i].radius = collision_body_radii[i];
  }
  s->root_bone = bones[0];
  // The scale reaches the root radius alone: 1.5 gives 138, while the member radii keep their
  // table values.
  s->root_radius = x87_store_f32(x87_mul_f32(x87_load_f32(scale), 92.0f));
  // The centres still belong to the former binding, or are zero, so the set stays unusable until
  // the next pose.
  s->valid = 0;
  return 0;
}

int collision_spheres_pose(RiderPositionBlock* owner) {
  if (owner == nullptr || owner->collision_spheres == nullptr) return ZARN_EINVAL;
  CollisionSpheres* s = (CollisionSpheres*)owner->collision_spheres;
  if (s->bones == nullptr) return ZARN_EINVAL;
  const int n = count_of(s);
  // The first 16 bytes of a bone record are its four position lanes; the rotation behind them is
  // not needed for a sphere.
  for (int i = 0; i < n; i++) memcpy(s->spheres[i].centre, s->bones[s->sphere_bones[i]], 16);
  memcpy(s->root_centre, s->bones[s->root_bone], 16);
  s->valid = 1;
  return 0;
}

int collision_spheres_place_board(RiderPositionBlock* owner, const float frame[8], float scale) {
  if (owner == nullptr || frame == nullptr || owner->board_spheres == nullptr) return ZARN_EINVAL;
  CollisionSpheres* s = (CollisionSpheres*)owner->board_spheres;
  const float* p = frame;
  const float x = frame[4], y = frame[5], z = frame[6], w = frame[7];
  float a[4];
  // Builds the direction of the board as the x axis turned by the quaternion: 1 - 2(yy + zz), 2(wz
  // + xy), 2(xz - yw). The identity rotation 0, 0, 0, 1 gives 1, 0, 0.
  const double yz = x87_add(x87_mul_f32_f32(y, y), x87_mul_f32_f32(z, z));
  a[0] = x87_store_f32(x87_subr_f32(x87_add(yz, yz), 1.0f));
  const double wy = x87_add(x87_mul_f32_f32(w, z), x87_mul_f32_f32(y, x));
  a[1] = x87_store_f32(x87_add(wy, wy));
  const double xz = x87_sub(x87_mul_f32_f32(x, z), x87_mul_f32_f32(y, w));
  a[2] = x87_store_f32(x87_add(xz, xz));
  a[3] = 0.0f;
  float d[4];
  for (int l = 0; l < 4; l++) d[l] = scale * a[l];
  // Distances from the board's position along that axis before scaling. At scale 1, unrotated and
  // with x at 100, the centres lie at x 170, 130, 70 and 30.
  static const float kAlong[COLLISION_BOARD_SPHERES] = {70.0f, 30.0f, -30.0f, -70.0f};
  for (int i = 0; i < COLLISION_BOARD_SPHERES; i++) {
    const float f = kAlong[i] < 0.0f ? -kAlong[i] : kAlong[i];
    for (int l = 0; l < 4; l++) {
      const float t = f * d[l];
      s->spheres[i].centre[l] = kAlong[i] < 0.0f ? p[l] - t : p[l] + t;
    }
    s->spheres[i].radius = 20.0f;
  }
  memcpy(s->root_centre, p, 16);
  // At scale 1 the outermost spheres reach 70 + 20 = 90 along the board, exactly the root radius.
  s->root_radius = x87_store_f32(x87_mul_f32(x87_load_f32(scale), 90.0f));
  s->count = COLLISION_BOARD_SPHERES;
  s->valid = 1;
  return 0;
}

int collision_spheres_translate(RiderPositionBlock* owner, const float offset[4]) {
  if (owner == nullptr || offset == nullptr || owner->collision_spheres == nullptr) return ZARN_EINVAL;
  CollisionSpheres* s = (CollisionSpheres*)owner->collision_spheres;
  // The check comes before the bounds are touched, so a refused call moves neither them nor the
  // spheres.
  if (!s->valid) return ZARN_EINVAL;
  RiderBounds* b = &owner->bounds;
  add4(b->position.v, b->position.v, offset);
  add4(b->collision_reference.v, b->collision_reference.v, offset);
  add4(b->min.v, b->min.v, offset);
  add4(b->max.v, b->max.v, offset);
  add4(s->root_centre, s->root_centre, offset);
  const int n = count_of(s);
  for (int i = 0; i < n; i++) add4(s->spheres[i].centre, s->spheres[i].centre, offset);
  return 0;
}

int collision_spheres_move_board(RiderPositionBlock* owner, const float offset[4]) {
  if (owner == nullptr || offset == nullptr || owner->board_spheres == nullptr) return ZARN_EINVAL;
  CollisionSpheres* s = (CollisionSpheres*)owner->board_spheres;
  add4(s->root_centre, s->root_centre, offset);
  const int n = count_of(s);
  for (int i = 0; i < n; i++) add4(s->spheres[i].centre, s->spheres[i].centre, offset);
  return 0;
}

int collision_spheres_contact(const CollisionSpheres* a, const CollisionSpheres* b, const float k[4],
                              const float h[4], float push[4], float point[4], int* flag) {
  if (a == nullptr || b == nullptr || k == nullptr || h == nullptr || push == nullptr || point == nullptr ||
      flag == nullptr)
    return ZARN_EINVAL;
  if (!a->valid || !b->valid) return ZARN_EINVAL;
  // A larger count would read past the sphere array, so it is refused here, whereas the pose and
  // the moves clamp it.
  if (a->count > (int)COLLISION_SPHERES_MAX || b->count > (int)COLLISION_SPHERES_MAX) return ZARN_ERANGE;
  *flag = 0;
  // The root spheres act as bounds: members are compared only after the roots touch, so a root
  // radius has to cover its members. Without a contact, push and point are left unwritten.
  if (apart(a->root_centre, a->root_radius, b->root_centre, b->root_radius)) return 0;
  for (int i = 0; i < a->count; i++) {
    const CollisionSphere* si = &a->spheres[i];
    if (apart(si->centre, si->radius, b->root_centre, b->root_radius)) continue;
    for (int j = 0; j < b->count; j++) {
      const CollisionSphere* sj = &b->spheres[j];
      if (apart(si->centre, si->radius, sj->centre, sj->radius)) continue;
      float v[4];
      for (int l = 0; l < 4; l++) v[l] = sj->centre[l] - si->centre[l];
      const float q = dist2(si->centre, sj->centre);
      float n[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      // Coincident centres have no direction: no normal and no push, the contact at i.
      if (q != 0.0f) {
        // One Newton step sharpens the estimate e of 1 / sqrt(q). With k 3, h 0.5, q 100 and e
        // 0.099, q * e * e is 0.9801, t is about 0.19997 and half of it about 0.099985, much
        // closer to the true 0.1. Multiplied by v this gives a nearly unit normal from i towards
        // j.
        const float e = x87_rsqrt_estimate_f32(q);
        for (int l = 0; l < 4; l++) {
          const float qe = q * e;
          const float qee = qe * e;
          const float t = (k[l] - qee) * e;
          n[l] = (h[l] * t) * v[l];
        }
      }
      const float root = x87_sqrt_f32(q);
      // The depth is the radius sum less the distance: radii 25 and 20 at distance 40 overlap by
      // 5, so push is 5 long for a unit normal.
      const float depth = x87_store_f32(x87_sub_f32(x87_add_f32(x87_load_f32(sj->radius), si->radius), root));
      const float back = x87_store_f32(x87_sub_f32(x87_load_f32(si->radius), depth));
      for (int l = 0; l < 4; l++) {
        push[l] = depth * n[l];
        point[l] = si->centre[l] - back * n[l];
      }
      if (q == 0.0f) {
        for (int l = 0; l < 4; l++) push[l] = 0.0f;
      }
      *flag = 1;
      // The search ends at the first touching pair in index order, which need not be the deepest
      // one.
      return 0;
    }
  }
  return 0;
}
