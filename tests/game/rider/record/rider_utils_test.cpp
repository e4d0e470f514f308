// Bounds, light sets, the course tracker's position entries, surface hints and bone
// transforms.
#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/rider/record/rider_utils.h"
#include "host/common/status.h"

namespace {

// Exercises the small helpers around a rider: the bounding box and sphere, the light set, the
// tracker's position entries, the surface hint list and the bone transforms. They work on plain
// structures that the caller owns, so the tests build those on the stack and read the fields
// directly. Where a helper must reset or leave memory alone, the structure is first filled with a
// pattern or copied and then compared byte by byte. The light set and the tracker have a fixed
// capacity, and both must refuse a further entry without harming the ones they hold.
TEST(RiderBounds, BoxAroundThePositionAlongTheAxes) {
  RiderBounds b = {};
  b.position = {{10.0f, 20.0f, 30.0f, 1.0f}};
  // The old minimum is far outside the new box, so a computation that extended the previous bounds
  // instead of starting afresh would keep -1e9. The fourth component must come back as 1.
  b.min = {{-1e9f, -1e9f, -1e9f, 7.0f}};
  BoundingSphere s = {};
  const float side[4] = {1, 0, 0, 0}, fwd[4] = {0, 1, 0, 0}, up[4] = {0, 0, 1, 0};
  rider_frame_vectors_compute(&b, &s, side, fwd, up, nullptr);
  // The box reaches 100 to either side, 150 forward and back, 50 down and 250 up. From the
  // position (10, 20, 30) that gives x from -90 to 110, y from -130 to 170 and z from -20 to 280.
  const float want_min[4] = {-90.0f, -130.0f, -20.0f, 1.0f}, want_max[4] = {110.0f, 170.0f, 280.0f, 1.0f};
  EXPECT_EQ(memcmp(b.min.v, want_min, sizeof want_min), 0);
  EXPECT_EQ(memcmp(b.max.v, want_max, sizeof want_max), 0);
  EXPECT_EQ(s.centre[0], 10.0f);
  EXPECT_EQ(s.centre[2], 30.0f);
  EXPECT_EQ(s.radius, 250.0f);

  // A given centre and turned axes: sideways along y, forward along -x, up along z.
  const float centre[4] = {0, 0, 0, 1};
  const float side2[4] = {0, 1, 0, 0}, fwd2[4] = {-1, 0, 0, 0};
  rider_frame_vectors_compute(&b, &s, side2, fwd2, up, centre);
  // The forward axis now runs along -x, so the reach of 150 moves to x and the 100 to y. A
  // negative axis swaps the two ends, and the minimum must still be the smaller one.
  const float min2[4] = {-150.0f, -100.0f, -50.0f, 1.0f}, max2[4] = {150.0f, 100.0f, 250.0f, 1.0f};
  EXPECT_EQ(memcmp(b.min.v, min2, sizeof min2), 0);
  EXPECT_EQ(memcmp(b.max.v, max2, sizeof max2), 0);
  EXPECT_EQ(s.centre[0], 0.0f);
  EXPECT_EQ(b.position.v[0], 10.0f);  // the position itself stays
}

// The point's x lies below the box and moves the minimum, its z lies above and moves the maximum,
// and its y lies inside and changes nothing. The fourth component keeps its 5 although the point
// carries 100.
TEST(RiderBounds, ExtendTakesOnlyPointsOutside) {
  float mn[4] = {0, 0, 0, 5}, mx[4] = {1, 1, 1, 5};
  const float p[4] = {-1.0f, 0.5f, 2.0f, 100.0f};
  bounds_extend(mn, mx, p);
  const float wmn[4] = {-1, 0, 0, 5}, wmx[4] = {1, 1, 2, 5};
  EXPECT_EQ(memcmp(mn, wmn, sizeof mn), 0);
  EXPECT_EQ(memcmp(mx, wmx, sizeof mx), 0);
  // Comparisons with NaN are false, so a NaN coordinate has to leave the bounds as they are
  // instead of spreading into them.
  const float nan_p[4] = {__builtin_nanf(""), __builtin_nanf(""), __builtin_nanf(""), 0};
  bounds_extend(mn, mx, nan_p);
  EXPECT_EQ(memcmp(mn, wmn, sizeof mn), 0);
}

// A log of the calls made through the light operations. The arrays hold eight entries, more than
// the five lights a set can apply.
struct LightCalls {
  int calls = 0;
  int rc = 0;
  float weights[8] = {};
  float first_colour[8] = {};
};

// The call is logged before the scripted code is returned, so a failing call is counted too.
int record_light(void* c, float* lighting, const float colour[4], const float*, float weight) {
  LightCalls* l = (LightCalls*)c;
  l->weights[l->calls] = weight;
  l->first_colour[l->calls] = colour[0];
  ++l->calls;
  lighting[3] += colour[0];
  return l->rc;
}

TEST(RiderLights, AddKeepsFiveAndApplyAddsEach) {
  RiderLightSet set;
  // The pattern makes the zero count and the zero cleared word below the work of light_set_clear.
  memset(&set, 0x55, sizeof set);
  light_set_clear(&set);
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(set.cleared, 0);
  set.ambient[0] = 0.25f;
  const float dir[3] = {0, 0, 1};
  for (int i = 0; i < 5; ++i) {
    const float colour[4] = {(float)i, 0, 0, 1};
    ASSERT_EQ(light_set_add(&set, colour, dir), 0);
  }
  const float sixth[4] = {9, 9, 9, 9};
  EXPECT_EQ(light_set_add(&set, sixth, dir), ZARN_ERANGE);
  EXPECT_EQ(set.count, 5);
  EXPECT_EQ(set.colours[4][0], 4.0f);
  EXPECT_EQ(light_set_add(nullptr, sixth, dir), ZARN_EINVAL);
  light_set_flag_set(&set, 3);
  EXPECT_EQ(set.flag, 3);

  LightCalls calls;
  RiderLightOps ops = {&calls, record_light};
  float lighting[4] = {1.0f, 2.0f, 3.0f, 0.0f};
  ASSERT_EQ(light_set_apply(&set, lighting, &ops), 0);
  // The set's ambient value is added to the light already there: 1.0 + 0.25 = 1.25.
  EXPECT_EQ(lighting[0], 1.25f);
  EXPECT_EQ(calls.calls, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(calls.weights[i], 1.0f);
    EXPECT_EQ(calls.first_colour[i], (float)i);  // index order
  }
  // A count above the capacity is set by hand, and apply must refuse it rather than read a sixth
  // light.
  set.count = 6;
  EXPECT_EQ(light_set_apply(&set, lighting, &ops), ZARN_ERANGE);
  set.count = 2;
  calls = LightCalls();
  calls.rc = ZARN_EBUSY;
  EXPECT_EQ(light_set_apply(&set, lighting, &ops), ZARN_EBUSY);
  // Two lights are in the set, so a single logged call shows that apply stops at the first error
  // and hands its code back.
  EXPECT_EQ(calls.calls, 1);
  EXPECT_EQ(light_set_apply(&set, lighting, rider_light_ops_unbuilt()), ZARN_ENOTSUP);
}

// Entries lie packed in order of registration, six at most. The created record takes index 0 and
// own[i] takes index i + 1. A created record starts with fresh and queried at 0, while an added
// one has both at 1 and its position copied into the entry's centre.
TEST(RiderTracker, PositionEntries) {
  TrackerBlock block;
  memset(&block, 0x33, sizeof block);
  tracker_block_init(&block);
  EXPECT_EQ(block.query.last_query_tick, -1);
  EXPECT_EQ(block.query.parity, 1);
  EXPECT_EQ(block.query.count, 0u);

  PositionRecord own[6] = {};
  for (int i = 0; i < 6; ++i) own[i].position[0] = (float)i;
  PositionRecord* mine = nullptr;
  ASSERT_EQ(tracker_position_create(&block, &mine), 0);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->fresh, 0u);
  EXPECT_EQ(block.query.entries[0].queried, 0u);
  EXPECT_EQ(tracker_position_create(&block, &mine), ZARN_EINVAL);  // the pointer is set
  for (int i = 0; i < 5; ++i) {
    // A pretended earlier query shows that adding an entry resets the tick to -1.
    block.query.last_query_tick = 40;
    ASSERT_EQ(tracker_position_add(&block, &own[i]), 0);
    EXPECT_EQ(block.query.last_query_tick, -1);
    EXPECT_EQ(own[i].fresh, 1u);
    EXPECT_EQ(block.query.entries[i + 1].queried, 1u);
    EXPECT_EQ(block.query.entries[i + 1].centre[0], (float)i);
  }
  EXPECT_EQ(tracker_position_add(&block, &own[5]), ZARN_ENOSPC);  // the seventh
  PositionRecord* extra = nullptr;
  EXPECT_EQ(tracker_position_create(&block, &extra), ZARN_ENOSPC);
  EXPECT_EQ(extra, nullptr);

  // Removing an unregistered record changes only the last query tick.
  TrackerBlock before = block;
  block.query.last_query_tick = 12;
  ASSERT_EQ(tracker_position_remove(&block, &own[5]), 0);
  EXPECT_EQ(block.query.last_query_tick, -1);
  EXPECT_EQ(memcmp(&before, &block, sizeof block), 0);

  // Removing one moves the later ones down.
  ASSERT_EQ(tracker_position_remove(&block, &own[1]), 0);
  EXPECT_EQ(block.query.count, 5u);
  // own[1] stood at index 2, so own[2] slides into its place and own[4] ends at index 4.
  EXPECT_EQ(block.query.entries[2].record, &own[2]);
  EXPECT_EQ(block.query.entries[4].record, &own[4]);

  // Busy: nothing changes, and a destroy keeps the record.
  for (uint32_t* busy : {&block.query.busy, &block.tracker.busy}) {
    *busy = 1;
    // The copy is made after the busy word is set, so that word does not count as a difference.
    // Either of the two busy words alone must block all four operations.
    before = block;
    EXPECT_EQ(tracker_position_add(&block, &own[5]), ZARN_EBUSY);
    EXPECT_EQ(tracker_position_remove(&block, &own[2]), ZARN_EBUSY);
    EXPECT_EQ(tracker_position_create(&block, &extra), ZARN_EBUSY);
    EXPECT_EQ(tracker_position_destroy(&block, &mine), ZARN_EBUSY);
    EXPECT_NE(mine, nullptr);
    EXPECT_EQ(memcmp(&before, &block, sizeof block), 0);
    *busy = 0;
  }
  ASSERT_EQ(tracker_position_destroy(&block, &mine), 0);
  EXPECT_EQ(mine, nullptr);
  EXPECT_EQ(block.query.count, 4u);
  // The destroyed record stood at index 0, so own[0] moves down from index 1 to the front.
  EXPECT_EQ(block.query.entries[0].record, &own[0]);
  EXPECT_EQ(tracker_position_destroy(&block, &mine), 0);  // null: nothing
  EXPECT_EQ(tracker_position_destroy(&block, nullptr), ZARN_EINVAL);
  EXPECT_EQ(tracker_position_add(nullptr, &own[0]), ZARN_EINVAL);
  EXPECT_EQ(tracker_position_remove(&block, nullptr), ZARN_EINVAL);
}

// A hint's link field holds the address of the pointer that leads to it, either the head or the
// next field of the hint before. That lets a hint leave the list without a walk from the head.
TEST(RiderSurfaceHints, ConstantTimeUnlink) {
  SurfaceHint* pair[2] = {nullptr, nullptr};
  ASSERT_EQ(surface_hints_create(pair), 0);
  ASSERT_NE(pair[0], nullptr);
  ASSERT_NE(pair[1], nullptr);
  // Creation refuses a pair that is already filled, since overwriting the pointers would lose the
  // hints they own.
  EXPECT_EQ(surface_hints_create(pair), ZARN_EINVAL);
  SurfaceHint other = {};
  SurfaceHint* head = nullptr;
  int patch = 0;
  surface_hint_set(&other, &patch, &head, 1, 2, 3, 4);
  surface_hint_set(pair[0], &patch, &head, 5, 6, 7, 8);
  surface_hint_set(pair[1], &patch, &head, 9, 10, 11, 12);
  // head -> pair1 -> pair0 -> other
  ASSERT_EQ(head, pair[1]);
  EXPECT_EQ(pair[1]->next, pair[0]);
  EXPECT_EQ(pair[0]->next, &other);
  EXPECT_EQ(pair[0]->cell_b, 6);
  // Out of the middle.
  surface_hint_clear(pair[0]);
  EXPECT_EQ(pair[1]->next, &other);
  // The hint after the removed one must learn its new predecessor. With a stale link, its own
  // later removal would write into the hint that has already left the list.
  EXPECT_EQ(other.link, &pair[1]->next);
  EXPECT_EQ(pair[0]->patch, nullptr);
  EXPECT_EQ(pair[0]->value2, 0u);
  // Setting again relinks at the head; moving a linked hint unlinks it first.
  surface_hint_set(pair[0], &patch, &head, 1, 1, 1, 1);
  surface_hint_set(&other, &patch, &head, 1, 1, 1, 1);
  ASSERT_EQ(head, &other);
  EXPECT_EQ(other.next, pair[0]);
  EXPECT_EQ(pair[0]->next, pair[1]);
  EXPECT_EQ(pair[1]->next, nullptr);
  // Freeing has to unlink both hints first, or head and the remaining hint would lead to released
  // memory.
  surface_hints_free(pair);
  EXPECT_EQ(pair[0], nullptr);
  EXPECT_EQ(pair[1], nullptr);
  EXPECT_EQ(head, &other);
  EXPECT_EQ(other.next, nullptr);
}

TEST(RiderTransforms, RelativeAndFrame) {
  // A quarter turn about z.
  const float axis[4] = {0, 0, 1, 0};
  Transform parent = {{10, 0, 0, 1}, {}};
  // The angle is the float nearest to a quarter turn, so its sine and cosine are not exact and the
  // positions are compared with a tolerance. The orientations are compared exactly: the local one
  // is the identity, and the frame only flips signs.
  ASSERT_EQ(quat_from_axis_angle(axis, 1.5707964f, parent.orientation), 0);
  Transform local = {{3, 1, 0, 1}, {0, 0, 0, 1}};
  const float origin[4] = {1, 1, 0, 1};
  Transform out;
  rider_bone_relative(&out, &parent, &local, origin);
  // (3,1) - (1,1) = (2,0) turned a quarter: (0,2), plus the parent's (10,0).
  EXPECT_NEAR(out.position[0], 10.0f, 1e-5f);
  EXPECT_NEAR(out.position[1], 2.0f, 1e-5f);
  EXPECT_EQ(out.position[3], 1.0f);
  EXPECT_EQ(memcmp(out.orientation, parent.orientation, sizeof out.orientation), 0);

  Transform frame;
  const float anchor[4] = {5, 5, 5, 1};
  rider_bone_frame(&frame, &parent, origin, anchor);
  EXPECT_EQ(frame.orientation[0], -parent.orientation[0]);
  EXPECT_EQ(frame.orientation[2], -parent.orientation[2]);
  EXPECT_EQ(frame.orientation[3], parent.orientation[3]);
  // (10,0,0) - (1,1,0) = (9,-1) turned back a quarter: (-1,-9); origin + anchor - that.
  EXPECT_NEAR(frame.position[0], 1.0f + 5.0f + 1.0f, 1e-5f);
  EXPECT_NEAR(frame.position[1], 1.0f + 5.0f + 9.0f, 1e-5f);
  EXPECT_NEAR(frame.position[2], 5.0f, 1e-5f);
}

}  // namespace
