/*
 * Exercises the object pool, the spline cursor and the matrix and quaternion helpers. The pool
 * tests follow a slot from the free list to an instance that borrows its source and back again,
 * checking the counts on both sides. The spline tests open a cursor, which takes a reference,
 * evaluate it at wrapped distances and close it. The maths tests pin down the row layout, the
 * signs and the treatment of zero and out-of-range input.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/object_pool.h"
#include "game/actors/spline_cursor.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "tests/support/controller_doubles.h"

namespace {

struct PoolFixture : ::testing::Test {
  ActorWorldDouble neighbours;
  WorldFixture fixture;
  WorldObjectPool pool = {};
  WorldOctreeRecord octree = {};
  WorldObject* source = nullptr;
  void SetUp() override {
    actor_world_double_install(&neighbours);
    ASSERT_EQ(object_pool_init(&pool), 0);
    source = fixture.add();
    ASSERT_NE(source, nullptr);
  }
  // Instances have to go first, because object_pool_free answers ZARN_EBUSY while one is in use.
  void TearDown() override {
    StepResult r;
    for (uint64_t i = 0; i < pool.capacity; ++i)
      if (pool.entries && pool.entries[i].in_use) object_instance_remove(&pool, &pool.entries[i].instance, &octree, &r);
    object_pool_free(&pool);
    actor_world_double_uninstall(&neighbours);
  }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. A failed creation
  // is recorded and normally comes back as the null pointer set here, so some callers check for it
  // before going on.
  ObjectInstance* next(int as_car = 0) {
    ObjectInstance* in = nullptr;
    EXPECT_EQ(object_instance_create_next(&pool, source, as_car, &in), 0);
    return in;
  }
};

TEST_F(PoolFixture, InstancesComeFromTheTopSlotDownAndCopyTheirSource) {
  ObjectInstance* a = next();
  ASSERT_NE(a, nullptr);
  // A handle has the slot in its upper byte and the tag 0x80 in the lower one: 0x3F80 is slot 63,
  // the last of the 64.
  EXPECT_EQ(a->handle, 0x3F80u);
  EXPECT_EQ(world_object_handle_resolve(&pool, 0x3F80u), &a->object);
  EXPECT_EQ(memcmp(a->object.bounds, source->bounds, 32), 0);
  EXPECT_EQ(memcmp(a->object.lit.transform, source->lit.transform, 64), 0);
  EXPECT_EQ(a->object.lit.state, source->lit.state | OBJECT_INSTANCE_FLAG);
  EXPECT_EQ(source->borrows, 1u);
  // One user is the source itself and the other is the new instance.
  EXPECT_EQ(source->model_link->users, 2u);
  ObjectInstance* b = next(1);
  EXPECT_EQ(b->handle, 0x3E80u);
  // An instance made as a car loses the bits 0x100, 0x40 and 0x20 and then gets 0x20 back,
  // whatever the source had.
  EXPECT_EQ(b->object.lit.state, ((source->lit.state | OBJECT_INSTANCE_FLAG) & ~0x160u) | 0x20u);
  EXPECT_EQ(object_instance_count(&pool, source), 2u);
  // Another tag, a slot past the table or a free slot resolve to nothing.
  EXPECT_EQ(world_object_handle_resolve(&pool, 0x3F81u), nullptr);
  // 0x40 is slot 64, one past the table. The next handle has a valid form, but its slot 10 is
  // free.
  EXPECT_EQ(world_object_handle_resolve(&pool, 0x4080u), nullptr);
  EXPECT_EQ(world_object_handle_resolve(&pool, 0x0A80u), nullptr);
}

TEST_F(PoolFixture, AWantedSlotIsUnlinkedFromTheMiddleOfTheFreeList) {
  ObjectInstance* ten = nullptr;
  ASSERT_EQ(object_instance_create_at(&pool, source, 0x0A80u, &ten), 0);
  EXPECT_EQ(ten->handle, 0x0A80u);
  // Slot 10 came out of the middle, so the head of the free list still is slot 63.
  EXPECT_EQ(pool.free_head, 63);
  ObjectInstance* again = nullptr;
  EXPECT_EQ(object_instance_create_at(&pool, source, 0x0A80u, &again), ZARN_EBUSY);
  // Slots 63 down to 0 without 10.
  for (int32_t want = 63; want >= 0; --want) {
    // The walk skips 10 because that slot is taken. Every other slot must still be reachable,
    // which shows that its neighbours were joined up again.
    if (want == 10) continue;
    ObjectInstance* in = next();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->handle >> 8, (uint32_t)want);
  }
  ObjectInstance* full = nullptr;
  EXPECT_EQ(object_instance_create_next(&pool, source, 0, &full), ZARN_ENOMEM);
  EXPECT_EQ(object_instance_create_at(&pool, source, 0x4080u, &full), ZARN_EINVAL);
  // Slot 10 is in use and the pool is full, yet the wrong tag 0x7F decides the answer: the
  // handle's form is checked ahead of both.
  EXPECT_EQ(object_instance_create_at(&pool, source, 0x0A7Fu, &full), ZARN_EINVAL);
}

TEST_F(PoolFixture, ARemovedSlotIsTheNextOneHandedOut) {
  ObjectInstance* at5 = nullptr;
  ASSERT_EQ(object_instance_create_at(&pool, source, 0x0580u, &at5), 0);
  ObjectInstance* top = next();
  // Set by hand so that the removal has an octree entry to take out.
  at5->object.registered = 1;
  StepResult r;
  // Still referenced: out of the octree (counted once) but not handed back.
  at5->object.refs = 1;
  EXPECT_EQ(object_instance_remove(&pool, &at5, &octree, &r), ZARN_EBUSY);
  EXPECT_EQ(octree.changes, 1u);
  EXPECT_EQ(at5->object.registered, 0u);
  // With the last reference gone the same call can be repeated. The refused one left at5 pointing
  // to the instance.
  at5->object.refs = 0;
  ASSERT_EQ(object_instance_remove(&pool, &at5, &octree, &r), 0);
  EXPECT_EQ(at5, nullptr);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(source->borrows, 1u);  // top's
  EXPECT_EQ(source->model_link->users, 2u);
  // Slot 62 is free as well, but a returned slot goes to the head of the free list and is handed
  // out first.
  EXPECT_EQ(next()->handle, 0x0580u);
  // The result pointer is required. The instance stays in the pool, and TearDown removes it.
  EXPECT_EQ(object_instance_remove(&pool, &top, &octree, nullptr), ZARN_EINVAL);
}

TEST_F(PoolFixture, RefusalsLeaveThePoolAsItWas) {
  ObjectInstance* in = nullptr;
  pool.busy = 1;
  EXPECT_EQ(object_instance_create_next(&pool, source, 0, &in), ZARN_EBUSY);
  EXPECT_EQ(object_pool_free(&pool), ZARN_EBUSY);
  pool.busy = 0;
  // One more user would wrap the 32-bit count to 0, so the creation is refused before that
  // happens.
  source->model_link->users = UINT32_MAX;
  EXPECT_EQ(object_instance_create_next(&pool, source, 0, &in), ZARN_EOVERFLOW);
  source->model_link->users = 1;
  source->borrows = UINT64_MAX;
  EXPECT_EQ(object_instance_create_next(&pool, source, 0, &in), ZARN_EBUSY);
  // The refusal over the borrow count must not leave an extra user on the model.
  EXPECT_EQ(source->model_link->users, 1u);
  source->borrows = 0;
  // None of the refused creations took a slot.
  EXPECT_EQ(pool.free_head, 63);
  EXPECT_EQ(object_pool_init(&pool), ZARN_EINVAL);
  in = next();
  EXPECT_EQ(object_pool_free(&pool), ZARN_EBUSY);
}

// ---- spline cursor -------------------------------------------------------------------------------

TEST(SplineCursor, DistancesWrapOverTheLengthAndANodeStartSelectsThatNode) {
  const float start[3] = {0, 0, 0}, step[3] = {100, 0, 0};
  SplineFixture f(10, start, step);
  SplineCursor c = {};
  ASSERT_EQ(spline_cursor_open(&c, &f.spline), 0);
  // Ten nodes of 100 each.
  EXPECT_EQ(c.length, 1000.0f);
  EXPECT_EQ(f.spline.refs, 2u);
  EXPECT_EQ(f.spline.uses, 1u);
  float p[4], d[4], k[4];
  ASSERT_EQ(spline_cursor_eval(&c, -10.0f, p, d, k), 0);
  // -10 wraps to 1000 - 10 = 990, which lies in node 9, the one from 900 to 1000.
  EXPECT_EQ(p[0], 990.0f);
  EXPECT_EQ(c.index, 9);
  // The direction is taken by the node's own parameter, which runs from 0 to 1, so it is the full
  // step of 100 and not a unit vector.
  EXPECT_EQ(d[0], 100.0f);
  EXPECT_EQ(k[0], 0.0f);
  ASSERT_EQ(spline_cursor_eval(&c, 300.0f, p, d, k), 0);
  EXPECT_EQ(c.index, 3);
  EXPECT_EQ(p[0], 300.0f);
  // Walking forward from the first node: exactly at node 1's start is node 1.
  ASSERT_EQ(spline_cursor_eval(&c, 0.0f, p, d, k), 0);
  ASSERT_EQ(c.index, 0);
  ASSERT_EQ(spline_cursor_eval(&c, 100.0f, p, d, k), 0);
  EXPECT_EQ(c.index, 1);
  ASSERT_EQ(spline_cursor_eval(&c, 2250.0f, p, d, k), 0);
  // 2250 goes twice over the length and leaves 250, in node 2.
  EXPECT_EQ(c.index, 2);
  EXPECT_EQ(p[0], 250.0f);
  spline_cursor_close(&c);
  EXPECT_EQ(f.spline.refs, 1u);
  EXPECT_EQ(f.releases, 0u);
}

TEST(SplineCursor, ACurvedNodeGivesDirectionAndCurvatureOfItsCubic) {
  SplineNode n = {};
  n.length = 2.0f;
  n.e = 0.5f;  // t = c / 2
  // The terms are h * t^2, g * t^3 and i * t. Each gets an axis of its own here, so a mix-up of
  // coefficients shows in the component it affects.
  n.h[0] = 4.0f;
  n.g[1] = 8.0f;
  n.i[2] = 2.0f;
  float p[4], d[4], k[4];
  spline_node_eval(&n, 1.0f, p, d, k);  // t = 0.5, t' = 0.5
  EXPECT_EQ(p[0], 1.0f);   // 0.25 * 4
  EXPECT_EQ(p[1], 1.0f);   // 0.125 * 8
  EXPECT_EQ(p[2], 1.0f);   // 0.5 * 2
  EXPECT_EQ(d[0], 4.0f);   // 2t * 4
  EXPECT_EQ(d[1], 6.0f);   // 3t^2 * 8
  EXPECT_EQ(d[2], 2.0f);
  // The second derivative by t is multiplied once by e, which makes this the change of d per unit
  // of distance.
  EXPECT_EQ(k[0], 4.0f);   // 0.5 * (2 * 4)
  EXPECT_EQ(k[1], 12.0f);  // 0.5 * (6 * 0.5 * 8)
}

TEST(SplineCursor, OpenRefusesAndALastCloseRunsTheRelease) {
  const float start[3] = {0, 0, 0}, step[3] = {0, 50, 0};
  SplineFixture f(3, start, step);
  SplineCursor c = {};
  f.spline.uses = UINT64_MAX;
  EXPECT_EQ(spline_cursor_open(&c, &f.spline), ZARN_EOVERFLOW);
  f.spline.uses = 0;
  f.spline.refs = 0;
  EXPECT_EQ(spline_cursor_open(&c, &f.spline), ZARN_EBUSY);
  f.spline.refs = 1;
  f.spline.node_count = 4;  // one link short
  EXPECT_EQ(spline_cursor_open(&c, &f.spline), ZARN_ENODATA);
  // The refused open kept no reference, although it failed only on walking the nodes.
  EXPECT_EQ(f.spline.refs, 1u);
  f.spline.node_count = 3;
  f.spline.ready = 0;
  EXPECT_EQ(spline_cursor_open(&c, &f.spline), ZARN_EINVAL);
  f.spline.ready = 1;
  ASSERT_EQ(spline_cursor_open(&c, &f.spline), 0);
  // A cursor that is already open can't be opened again, as that would lose track of the reference
  // it holds.
  EXPECT_EQ(spline_cursor_open(&c, &f.spline), ZARN_EINVAL);
  // Opening had raised the count to 2. At 1 the cursor is the last holder, so closing it takes the
  // count to 0 and runs the release.
  f.spline.refs = 1;  // the course let go of it meanwhile
  spline_cursor_close(&c);
  EXPECT_EQ(f.releases, 1u);
  EXPECT_EQ(c.spline, nullptr);
}

TEST(SplineCursor, AZeroLengthSplineEvaluatesAtZero) {
  const float start[3] = {5, 0, 0}, step[3] = {0, 0, 0};
  SplineFixture f(1, start, step);
  // With e at 0 the parameter is 0 for any distance, and the result is the node's start.
  f.nodes[0]->e = 0.0f;
  SplineCursor c = {};
  ASSERT_EQ(spline_cursor_open(&c, &f.spline), 0);
  float p[4], d[4], k[4];
  ASSERT_EQ(spline_cursor_eval(&c, 7.0f, p, d, k), 0);
  EXPECT_EQ(p[0], 5.0f);
  EXPECT_EQ(p[1], 0.0f);
  spline_cursor_close(&c);
}

// ---- euler matrix ------------------------------------------------------------------------------

TEST(EulerMatrix, RowsFollowTheThreeAnglesAndTheTranslationIsTheLastRow) {
  const float t[3] = {1, 2, 3};
  float m[16];
  ASSERT_EQ(euler_matrix(t, 0, 0, 0, m), 0);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], identity[i]) << i;
  // A turn turn of the third angle sends x to -y: row 0 is (c, -s, 0).
  float c, s;
  ASSERT_TRUE(x87_sincos_f32(0.5f, &c, &s));
  ASSERT_EQ(euler_matrix(t, 0, 0, 0.5f, m), 0);
  EXPECT_EQ(m[0], c);
  EXPECT_EQ(m[1], -s);
  EXPECT_EQ(m[4], s);
  EXPECT_EQ(m[5], c);
  EXPECT_EQ(m[10], 1.0f);
  // The first angle alone turns about x: row 1 is (0, c, -s), row 2 (0, s, c).
  ASSERT_EQ(euler_matrix(t, 0.5f, 0, 0, m), 0);
  EXPECT_EQ(m[5], c);
  EXPECT_EQ(m[6], -s);
  EXPECT_EQ(m[9], s);
  EXPECT_EQ(m[10], c);
  // Zero angles of either sign give what the instruction gives for them.
  float c0, s0;
  ASSERT_TRUE(x87_sincos_f32(-0.0f, &c0, &s0));
  ASSERT_EQ(euler_matrix(t, -0.0f, -0.0f, -0.0f, m), 0);
  // Bits are compared because 0.0f == -0.0f holds for floats. The sine of -0 is -0, so m[2] is -0
  // while the negated product in m[6] is +0.
  EXPECT_EQ(x87_bits32(m[2]), x87_bits32(s0));
  EXPECT_EQ(x87_bits32(m[6]), x87_bits32(-(c0 * s0)));
  EXPECT_EQ(m[0], c0 * c0);
  // Out of the instruction's range the angles cannot be formed.
  float before[16];
  // The failing call must leave the matrix untouched, so its previous content is kept for
  // comparison.
  memcpy(before, m, 64);
  EXPECT_EQ(euler_matrix(t, 1e30f, 0, 0, m), ZARN_EDOM);
  EXPECT_EQ(memcmp(m, before, 64), 0);
}

TEST(ActorMath, NormalisingAZeroVectorGivesZero) {
  const float zero[4] = {0, 0, 0, 0}, v[4] = {3, 0, 4, 0};
  // Starts at ones so that a component left unwritten isn't taken for a zero result.
  float out[4] = {1, 1, 1, 1};
  vec3_normalise(zero, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  vec3_normalise(v, out);
  EXPECT_NEAR(out[0], 0.6f, 1e-6);
  EXPECT_NEAR(out[2], 0.8f, 1e-6);
}

TEST(ActorMath, QuaternionsAndMatricesAgree) {
  float m[16];
  const float t[3] = {0, 0, 0};
  ASSERT_EQ(euler_matrix(t, 0.3f, -0.7f, 1.9f, m), 0);
  float q[4], back[16];
  quat_from_mat4(m, q);
  mat4_from_quat(q, back);
  // Twelve values cover the three rotation rows. The trip through a quaternion rounds, hence the
  // tolerance.
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(back[i], m[i], 2e-6) << i;
  const float x[4] = {1, 0, 0, 0};
  float r[4];
  quat_rotate_vector(q, x, r);
  // Turning the x axis must give row 0 of the matrix. A quaternion of the opposite sense would
  // give column 0 instead.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[k], m[k], 2e-6);
}

}  // namespace
