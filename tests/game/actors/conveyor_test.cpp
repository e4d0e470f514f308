/*
 * Tests a conveyor actor from its parameters through creation, spawning, updating, contacts,
 * drawing and retirement to its replay record. An update advances two scroll offsets, which the
 * draw passes on, while a motion query changes a contact's velocity according to whether the
 * touched part turns or slides. Part flags, rates and offsets form one run of bytes, and both the
 * contact lookup and the record depend on that layout. Most refusal tests break one condition,
 * check the status code and restore the condition, so the order of statements matters.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "game/actors/world_step.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/conveyor_rig.h"

namespace {

// Works on the x87 path and rounds to float once, at the store. Expected offsets are built this
// way so that they can be compared bit for bit.
float strict_add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float strict_sub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }

// Places the contact relative to the object's origin, not the part's. The velocity starts as (1,
// 2, 3), so a test can tell an untouched component from one that was added to, and angular starts
// at zero.
ControllerContact contact_at(const Actor* a, int32_t part, const float offset[3], const float axis[3]) {
  const WorldObject* o = actor_object(a);
  ControllerContact c = {};
  for (int i = 0; i < 3; ++i) {
    c.point[i] = o->lit.transform[12 + i] + offset[i];
    c.axis[i] = axis[i];
    c.velocity[i] = (float)(i + 1);
  }
  c.part = part;
  return c;
}

TEST(ConveyorParams, DefaultsAndKeys) {
  ConveyorParams p;
  conveyor_params_default(&p);
  EXPECT_EQ(p.object, -1);
  EXPECT_EQ(p.speed, 100.0f);
  EXPECT_EQ(p.rate_u, 0.0f);
  EXPECT_EQ(p.flags[7], 0);
  // The flag says which of the two values counts: true takes the integer, false the float.
  ASSERT_EQ(conveyor_param_set(&p, 2, true, 3, 0.0f), ZARN_OK);
  EXPECT_EQ(p.rate_u, 3.0f) << "keys 1..3 take integers as floats";
  ASSERT_EQ(conveyor_param_set(&p, 3, false, 0, -2.5f), ZARN_OK);
  EXPECT_EQ(p.rate_v, -2.5f);
  // Part flags start at key 4, so key 11 is flags[7] and key 12 is the first one past the end.
  ASSERT_EQ(conveyor_param_set(&p, 11, true, 7, 0.0f), ZARN_OK);
  EXPECT_EQ(p.flags[7], 7);
  // Flag keys take integers only, and so does the object key 0; a float is refused rather than
  // converted.
  EXPECT_EQ(conveyor_param_set(&p, 4, false, 0, 1.0f), ZARN_EINVAL);
  EXPECT_EQ(conveyor_param_set(&p, 0, false, 0, 1.0f), ZARN_EINVAL);
  EXPECT_EQ(conveyor_param_set(&p, 12, true, 0, 0.0f), ZARN_EINVAL);
}

TEST(Conveyor, CreationBindsTheObjectInBucketOneAndShowsIt) {
  ConveyorRig c;
  WorldObject* o = c.object();
  world_object_state_set(o, 0x2);
  // Borrow counts are compared with this starting value because the object may already be borrowed
  // before the conveyor exists.
  uint64_t borrows = o->borrows;
  ConveyorParams p;
  conveyor_params_default(&p);
  // Only the low byte of a flag is kept: 0x201 is stored as 1, as checked below.
  p.flags[3] = 0x201;
  Actor* a = nullptr;
  ASSERT_EQ(conveyor_create(&a, &c.rig.context, o, &p), ZARN_OK);
  EXPECT_EQ(a->kind, CONVEYOR_KIND);
  EXPECT_EQ(a->klass, CONVEYOR_CLASS);
  EXPECT_EQ(a->bucket, CONVEYOR_BUCKET);
  EXPECT_EQ(o->actor, a);
  EXPECT_EQ(actor_kind_object(a), (void*)a);
  EXPECT_EQ(o->borrows, borrows + 2) << "the conveyor's and the object set's";
  // Equality under the mask 0x6 fixes both bits, so a wrong neighbour bit fails too, not just a
  // missing drawable one.
  EXPECT_EQ(o->lit.state & 0x6u, WORLD_OBJECT_DRAWABLE);
  EXPECT_TRUE(o->lit.state & WORLD_OBJECT_SET_MEMBER);
  EXPECT_EQ(conveyor_of(a)->part_flags[3], 1u);
  Actor* again = nullptr;
  EXPECT_EQ(conveyor_create(&again, &c.rig.context, o, &p), ZARN_EINVAL) << "the object has an actor";
  EXPECT_EQ(conveyor_create(&a, &c.rig.context, c.object(), &p), ZARN_EINVAL) << "a filled slot";
  WorldObject* bare = c.object();
  WorldModel* model = bare->model_link;
  bare->model_link = nullptr;
  EXPECT_EQ(conveyor_create(&again, &c.rig.context, bare, &p), ZARN_EINVAL) << "no model";
  bare->model_link = model;
  // One more borrow would overflow the counter. The refusal must come before the object is bound,
  // so its actor is still null afterwards.
  bare->borrows = UINT64_MAX;
  EXPECT_EQ(conveyor_create(&again, &c.rig.context, bare, &p), ZARN_EBUSY) << "the borrow is refused";
  bare->borrows = 0;
  EXPECT_EQ(bare->actor, nullptr);
  // Retiring through the slot clears the slot and the object's actor pointer, and gives back the
  // conveyor's own borrow.
  ASSERT_EQ(conveyor_retire(&a), ZARN_OK);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(o->borrows, borrows + 1) << "the set keeps its own";
  EXPECT_EQ(c.rig.live(1), 0u);
}

TEST(Conveyor, CreationNeedsTheObjectSet) {
  ConveyorRig c(false);
  ConveyorParams p;
  conveyor_params_default(&p);
  Actor* a = nullptr;
  EXPECT_EQ(conveyor_create(&a, &c.rig.context, c.object(), &p), ZARN_EINVAL);
}

TEST(Conveyor, SpawnLeavesMarkersAndConveyorsAloneAndRetiresOtherActors) {
  ConveyorRig c;
  ConveyorParams p;
  conveyor_params_default(&p);
  WorldObject* self = c.object();
  // Spawning takes its target from p.object, and the default of -1 selects the object passed in.
  ASSERT_EQ(conveyor_spawn(&c.rig.context, self, &p), ZARN_OK);
  ASSERT_NE(self->actor, nullptr) << "-1 names the calling object";
  Actor* first = self->actor;
  ASSERT_EQ(conveyor_spawn(&c.rig.context, self, &p), ZARN_OK);
  EXPECT_EQ(self->actor, first) << "a conveyor is left alone";
  p.object = (int32_t)(9999u << 8);
  EXPECT_EQ(conveyor_spawn(&c.rig.context, self, &p), ZARN_OK) << "an unresolved handle spawns nothing";
  // Actors of these three classes keep their object: the spawn reports success and changes
  // nothing.
  for (uint32_t klass : {6u, 9u, 22u}) {
    WorldObject* o = c.object();
    TestActor* t = c.rig.source(o, 8, klass);
    ASSERT_NE(t, nullptr);
    p.object = (int32_t)c.rig.handle_of(o);
    ASSERT_EQ(conveyor_spawn(&c.rig.context, self, &p), ZARN_OK);
    EXPECT_EQ(o->actor, &t->actor) << "class " << klass;
  }
  WorldObject* o = c.object();
  // Class 17 is not one of the protected ones, so the spawn retires this actor once and then binds
  // a conveyor in its place.
  TestActor* t = c.rig.source(o, 8, 17);
  p.object = (int32_t)c.rig.handle_of(o);
  ASSERT_EQ(conveyor_spawn(&c.rig.context, self, &p), ZARN_OK);
  EXPECT_EQ(t->retires, 1u);
  ASSERT_NE(o->actor, nullptr);
  EXPECT_EQ(o->actor->klass, CONVEYOR_CLASS);
  WorldObject* stuck = c.object();
  TestActor* s = c.rig.source(stuck, 8, 17);
  // The old actor's retirement returns no error and yet is unfinished. The spawn has to notice
  // that the object is still bound and report busy itself, leaving the old actor in place.
  s->retire_pending = 1;
  s->retire_busy = 0;  // not done, without a code
  p.object = (int32_t)c.rig.handle_of(stuck);
  EXPECT_EQ(conveyor_spawn(&c.rig.context, self, &p), ZARN_EBUSY) << "the old actor is still retiring";
  EXPECT_EQ(stuck->actor, &s->actor);
}

// After adding the rate, an offset past 1 loses 1 and an offset below -1 gains 1, once per update.
// Rate 0.3 gives 0.3, 0.6, 0.9, then 1.2 - 1 = 0.2.
TEST(Conveyor, OffsetsScrollOncePerFrameWithASingleWrap) {
  ConveyorRig c;
  Actor* a = c.make(0.3f, -2.5f);
  ASSERT_NE(a, nullptr);
  ConveyorActor* k = conveyor_of(a);
  float u = 0.0f;
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_EQ(conveyor_update(a), ZARN_OK);
    u = strict_add(u, 0.3f);
    EXPECT_EQ(x87_bits32(k->offset_u), x87_bits32(u)) << "frame " << frame;
  }
  EXPECT_NEAR(k->offset_u, 0.9f, 1e-6f);
  ASSERT_EQ(conveyor_update(a), ZARN_OK);
  // The sum is rounded to float before the wrap is subtracted. Doing both in one expression could
  // round differently and fail the bit comparison.
  EXPECT_EQ(x87_bits32(k->offset_u), x87_bits32(strict_sub(strict_add(u, 0.3f), 1.0f)));
  EXPECT_NEAR(k->offset_u, 0.2f, 1e-6f);
  // Rate v: -2.5 + 1 on the first frame, and it stays below -1 while the rate outruns the wrap.
  EXPECT_EQ(k->offset_v, -6.0f) << "-1.5, -3, -4.5, -6: one wrap a frame";
  // A fresh conveyor shows the first steps singly: -2.5 + 1 = -1.5, then -1.5 - 2.5 + 1 = -3.
  Actor* fresh = c.make(0.0f, -2.5f);
  ASSERT_EQ(conveyor_update(fresh), ZARN_OK);
  EXPECT_EQ(conveyor_of(fresh)->offset_v, -1.5f);
  ASSERT_EQ(conveyor_update(fresh), ZARN_OK);
  EXPECT_EQ(conveyor_of(fresh)->offset_v, -3.0f);
  EXPECT_EQ(conveyor_update(nullptr), ZARN_EINVAL);
}

TEST(Conveyor, UpdatesRunThroughTheWorldStepDispatch) {
  ConveyorRig c;
  Actor* a = c.make(0.25f, 0.5f);
  ASSERT_EQ(c.rig.update_bucket(1), ZARN_OK);
  ASSERT_EQ(c.rig.update_bucket(1), ZARN_OK);
  EXPECT_EQ(conveyor_of(a)->offset_u, 0.5f);
  EXPECT_EQ(conveyor_of(a)->offset_v, 1.0f) << "exactly 1 is not past the wrap";
  // The third step reaches 1.5, which is past 1, and wraps to 0.5.
  ASSERT_EQ(c.rig.update_bucket(1), ZARN_OK);
  EXPECT_EQ(conveyor_of(a)->offset_v, 0.5f);
  EXPECT_EQ(actor_sync(a), ZARN_OK);
  // The impulse starts nonzero so that a resolver that cleared or changed it would be noticed.
  float impulse[4] = {1, 2, 3, 0};
  ControllerContact contact = {};
  EXPECT_EQ(actor_contact_resolve(a, &contact, impulse), ZARN_OK);
  EXPECT_EQ(impulse[0], 1.0f) << "contacts push nothing into a conveyor";
}

// The angular velocity is the axis times speed over the distance to the part's origin, and its
// cross product with the lever is added to the contact. With speed 100 and distance 5 that is 20
// about z, which adds 5 * 20 = 100 to x. The surface speed is therefore the same at any distance
// past the cutoff.
TEST(Conveyor, ATurningPartCarriesTheContactRoundItsOrigin) {
  ConveyorRig c;
  Actor* a = c.make();
  const float up[3] = {0, 0, 1};
  const float off[3] = {10, 5, 0};  // part 0 sits at (10, 0, 0)
  ControllerContact k = contact_at(a, 0, off, up);
  ASSERT_EQ(actor_motion_get(a, &k), ZARN_OK);
  EXPECT_EQ(k.velocity[0], 101.0f) << "(0, 5, 0) x (0, 0, 100 / 5)";
  EXPECT_EQ(k.velocity[1], 2.0f);
  EXPECT_EQ(k.velocity[2], 3.0f);
  EXPECT_EQ(k.angular[2], 20.0f);
  // At the origin there is no lever: nothing is added, and nothing becomes NaN.
  for (float d : {0.0f, 0.0009f}) {
    // The lever is 0 or 0.0009 long, below the cutoff, so the division by the distance is skipped.
    const float at[3] = {10, d, 0};
    ControllerContact z = contact_at(a, 0, at, up);
    ASSERT_EQ(actor_motion_get(a, &z), ZARN_OK);
    EXPECT_EQ(z.velocity[0], 1.0f) << d;
    EXPECT_EQ(z.angular[2], 0.0f) << d;
  }
  // A lever of 0.002 is past the cutoff: 100 / 0.002 = 50000, and 0.002 * 50000 is again 100. The
  // tolerances allow for rounding in the small coordinate.
  const float near[3] = {10, 0.002f, 0};
  ControllerContact n = contact_at(a, 0, near, up);
  ASSERT_EQ(actor_motion_get(a, &n), ZARN_OK);
  EXPECT_NEAR(n.velocity[0], 101.0f, 0.01f) << "just past the limit the part turns";
  EXPECT_NEAR(n.angular[2], 50000.0f, 1.0f);
}

// A part that does not turn adds the cross product of its unit y axis and the contact axis, times
// the speed. For part 1 that is (0, 1, 0) x (0, 0, 1) = (1, 0, 0), so x goes from 1 to 51. Part 2
// has y = (-1, 0, 0), which gives (0, 1, 0) and raises the second component to 52.
TEST(Conveyor, ASlidingPartCarriesTheContactAcrossItsYAxis) {
  ConveyorRig c;
  Actor* a = c.make(0.0f, 0.0f, 50.0f);
  // Element 5 is the y component of the matrix's y axis. Without normalising, this part would
  // carry four times as fast.
  c.matrices[4][5] = 4.0f;  // part 4 stretched along its y axis
  const float off[3] = {0, 5, 0};
  struct Case {
    int32_t part;
    float axis[3];
    float velocity[3];
    const char* what;
  } cases[] = {
      {1, {0, 0, 1}, {51, 2, 3}, "y x z"},
      {1, {0, 3, 0}, {1, 2, 3}, "an axis parallel to the part's y axis gives nothing"},
      {2, {0, 0, 1}, {1, 52, 3}, "a quarter turn under part 0: y is -x"},
      {3, {1, 0, 0}, {1, 2, -47}, "y x x"},
      {4, {0, 0, 1}, {51, 2, 3}, "a stretched y axis counts as its unit vector"},
  };
  for (const Case& cs : cases) {
    ControllerContact k = contact_at(a, cs.part, off, cs.axis);
    ASSERT_EQ(actor_motion_get(a, &k), ZARN_OK) << cs.what;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(k.velocity[i], cs.velocity[i]) << cs.what << " " << i;
    // Angular stays zero for sliding parts, and the byte test below uses that to tell the two
    // kinds apart.
    EXPECT_EQ(k.angular[2], 0.0f) << cs.what;
  }
}

TEST(Conveyor, PartsBeyondTheFlagsReadTheBytesOfTheRateAndOffsetWords) {
  ConveyorRig c;
  Actor* a = c.make(0.5f, 0.0f);  // rate u 0x3F000000: only its top byte is set
  const float up[3] = {0, 0, 1}, off[3] = {0, 5, 0};
  // Reports turning by the angular velocity. The contact must lie away from the part's origin,
  // because inside the cutoff a turning part leaves angular at zero too.
  auto turns = [&](int32_t part) {
    ControllerContact k = contact_at(a, part, off, up);
    EXPECT_EQ(actor_motion_get(a, &k), ZARN_OK) << part;
    return k.angular[2] != 0.0f;
  };
  for (int32_t part = 24; part < 40; ++part) EXPECT_EQ(turns(part), part == 27) << part;
  // One update moves offset u from 0 to 0.5, so part 35 changes from sliding to turning although
  // no flag was touched.
  ASSERT_EQ(conveyor_update(a), ZARN_OK);  // offset u becomes 0.5 too
  for (int32_t part = 24; part < 40; ++part) EXPECT_EQ(turns(part), part == 27 || part == 35) << part;
  EXPECT_FALSE(turns(1));
  EXPECT_TRUE(turns(0));
}

TEST(Conveyor, ContactsOnPartsWithoutFlagsOrOutsideTheModelAreRefused) {
  ConveyorRig c;
  Actor* a = c.make();
  const float up[3] = {0, 0, 1}, off[3] = {0, 5, 0};
  struct Case {
    int32_t part;
    int rc;
  } cases[] = {{-1, ZARN_OK}, {8, ZARN_ENOTSUP}, {23, ZARN_ENOTSUP}, {5, ZARN_ERANGE},
               {6, ZARN_ERANGE}, {40, ZARN_ERANGE}, {7, ZARN_OK}, {24, ZARN_OK}};
  for (const Case& cs : cases) {
    ControllerContact k = contact_at(a, cs.part, off, up);
    EXPECT_EQ(actor_motion_get(a, &k), cs.rc) << cs.part;
    if (cs.part < 0) {
      EXPECT_EQ(k.velocity[0], 1.0f);
    }
  }
  // Two bounds apply: 40, whatever the model's size, and the model's own part count. The 48-part
  // model isolates the first and the 4-part model the second.
  ConveyorRig big(true, 48);
  Actor* b = big.make();
  ControllerContact k = contact_at(b, 40, off, up);
  EXPECT_EQ(actor_motion_get(b, &k), ZARN_ERANGE) << "40 is past the limit even in a larger model";
  k.part = 39;
  EXPECT_EQ(actor_motion_get(b, &k), ZARN_OK);
  ConveyorRig small(true, 4);
  Actor* s = small.make();
  k = contact_at(s, 4, off, up);
  EXPECT_EQ(actor_motion_get(s, &k), ZARN_ERANGE) << "past the model";
}

TEST(Conveyor, RetirementWaitsWhileTheRegistryBlocksIt) {
  ConveyorRig c;
  Actor* a = c.make();
  c.rig.registry.step_running = 1;
  // The call clears the slot only on success, so a separate pointer shows that a refused
  // retirement leaves it unchanged.
  Actor* slot = a;
  EXPECT_EQ(conveyor_retire(&slot), ZARN_EBUSY);
  EXPECT_EQ(slot, a);
  c.rig.registry.step_running = 0;
  // The object is fetched first because the actor cannot be asked for it once retired.
  WorldObject* o = actor_object(a);
  ASSERT_EQ(actor_retire(a), ZARN_OK) << "through the kind table";
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(c.rig.live(1), 0u);
}

TEST(Conveyor, TheDrawPassesTheScrollOffsetsToTheObjectsDraw) {
  ConveyorRig c;
  Actor* a = c.make(0.25f, -0.5f);
  ASSERT_EQ(conveyor_update(a), ZARN_OK);
  int dc = 0, view = 0;
  // Held by reference, so the counters read below are the live ones that the draw updates.
  ActorWorldDouble& world = c.rig.world.neighbours;
  ASSERT_EQ(actor_draw(a, &dc, &view, nullptr), ZARN_OK);
  EXPECT_EQ(world.draws, 1u);
  EXPECT_EQ(world.last_scroll[0], 0.25f);
  EXPECT_EQ(world.last_scroll[1], -0.5f);
  // Each condition is switched off alone and restored before the next. The draw returns success in
  // all three cases, so only the unchanged count shows that nothing was drawn.
  c.rig.script.section_shown = 0;
  ASSERT_EQ(actor_draw(a, &dc, &view, nullptr), ZARN_OK);
  c.rig.script.section_shown = 1;
  c.rig.script.in_view = 0;
  ASSERT_EQ(actor_draw(a, &dc, &view, nullptr), ZARN_OK);
  c.rig.script.in_view = 1;
  WorldObject* o = actor_object(a);
  o->lit.state &= ~WORLD_OBJECT_DRAWABLE;
  ASSERT_EQ(actor_draw(a, &dc, &view, nullptr), ZARN_OK);
  EXPECT_EQ(world.draws, 1u) << "hidden sections, objects out of view and hidden objects draw nothing";
  o->lit.state |= WORLD_OBJECT_DRAWABLE;
  world.draw_ok = false;
  EXPECT_EQ(actor_draw(a, &dc, &view, nullptr), ZARN_EIO);
}

// ---- replay records ------------------------------------------------------------------------------

TEST(ConveyorRecord, TheRecordRoundTripsByteForByte) {
  ConveyorRig c;
  Actor* a = c.make(0.3f, -2.5f, 75.0f);
  // Three updates give both offsets nonzero values, about 0.9 and -4.5, so a record that dropped
  // them would fail.
  for (int i = 0; i < 3; ++i) conveyor_update(a);
  a->flags = 0x8001;
  WorldObject* o = actor_object(a);
  // Kept now, because the actor is retired before the read that has to bring the same id back.
  uint32_t id = a->id;
  MemoryStream first;
  ASSERT_EQ(conveyor_replay_write(a, &first), ZARN_OK);
  ASSERT_EQ(first.bytes.size(), (size_t)CONVEYOR_RECORD_SIZE);
  const uint8_t* b = first.bytes.data();
  EXPECT_EQ(load_le16(b), CONVEYOR_CLASS);
  EXPECT_EQ(load_le16(b + 2), 0x8001u);
  EXPECT_EQ(load_le32(b + 4), id);
  // The record names the object by handle, not by pointer, and the reader resolves it again
  // through the tables.
  EXPECT_EQ(load_le32(b + 8), c.rig.handle_of(o));
  EXPECT_EQ(load_le32(b + 12), o->lit.state);
  EXPECT_EQ(load_le32(b + 16), x87_bits32(75.0f));
  // The byte for part n sits at 20 + n. Part 0 is the turning one here, and part 24, the first
  // byte of rate u, lands at 44.
  EXPECT_EQ(b[20], 1u);
  EXPECT_EQ(b[21], 0u);
  // These sixteen bytes are the places of parts 8 to 23, which hold no flags and are written as
  // zero.
  for (int i = 28; i < 44; ++i) EXPECT_EQ(b[i], 0u) << i;
  EXPECT_EQ(load_le32(b + 44), x87_bits32(0.3f));
  EXPECT_EQ(load_le32(b + 48), x87_bits32(-2.5f));
  EXPECT_EQ(load_le32(b + 52), x87_bits32(conveyor_of(a)->offset_u));
  EXPECT_EQ(load_le32(b + 56), x87_bits32(conveyor_of(a)->offset_v));
  uint32_t state = o->lit.state;
  ASSERT_EQ(conveyor_retire(&a), ZARN_OK);
  // Gives bits 8 and 9 a known value after the write, so the test can see that the reader keeps
  // them from the object and takes the other state bits from the record.
  o->lit.state = (o->lit.state & ~0x300u) | 0x200u;
  Actor* back = nullptr;
  ASSERT_EQ(conveyor_replay_read(&back, &c.rig.context, 1, &first), ZARN_OK);
  EXPECT_EQ(back->id, id);
  EXPECT_EQ(back->flags, 0x8001u);
  EXPECT_EQ(o->actor, back);
  EXPECT_EQ(o->lit.state, (state & ~0x300u) | 0x200u) << "bits 8 and 9 stay the object's";
  MemoryStream second;
  ASSERT_EQ(conveyor_replay_write(back, &second), ZARN_OK);
  // The two records are compared around the state word at 12, since its bits 8 and 9 come from the
  // object and may differ from the first record.
  EXPECT_EQ(memcmp(first.bytes.data(), second.bytes.data(), 12), 0);
  EXPECT_EQ(load_le32(second.bytes.data() + 12), o->lit.state);
  EXPECT_EQ(memcmp(first.bytes.data() + 16, second.bytes.data() + 16, CONVEYOR_RECORD_SIZE - 16), 0);
}

TEST(ConveyorRecord, TheWriterRefusesWhatItCannotRecord) {
  ConveyorRig c;
  Actor* a = c.make();
  MemoryStream s;
  EXPECT_EQ(conveyor_replay_write(a, nullptr), ZARN_EINVAL);
  s.write_error = ZARN_EINVAL;  // not a memory stream
  EXPECT_EQ(conveyor_replay_write(a, &s), ZARN_EINVAL);
  s.write_error = 0;
  WorldObject* o = actor_object(a);
  o->actor = nullptr;
  EXPECT_EQ(conveyor_replay_write(a, &s), ZARN_ENODATA) << "the object is bound elsewhere";
  o->actor = a;
  // The rig's newest object is the last table entry, so clearing that entry hides this conveyor's
  // object from the handle lookup.
  c.rig.world.table_objects[c.rig.world.table_objects.size() - 1] = nullptr;
  EXPECT_EQ(conveyor_replay_write(a, &s), ZARN_ENODATA) << "the object is not in the tables";
  c.rig.world.table_objects.back() = o;
  // The refusal depends on the rate: accepted stays false to the end of the test, yet the last
  // write succeeds once the rate is 0 again.
  c.rig.registry.stepping_rate = 90;
  c.rig.world.doubles.accepted = false;
  EXPECT_EQ(conveyor_replay_write(a, &s), ZARN_EBUSY);
  c.rig.registry.stepping_rate = 0;
  a->klass = 14;
  EXPECT_EQ(conveyor_replay_write(a, &s), ZARN_EINVAL);
  a->klass = CONVEYOR_CLASS;
  // A refused write must leave no partial record in the stream, whichever check stopped it.
  EXPECT_TRUE(s.bytes.empty());
  ASSERT_EQ(conveyor_replay_write(a, &s), ZARN_OK);
}

TEST(ConveyorRecord, TheReaderRefusesBadRecordsAndBusyTables) {
  ConveyorRig c;
  Actor* a = c.make();
  WorldObject* o = actor_object(a);
  MemoryStream s;
  ASSERT_EQ(conveyor_replay_write(a, &s), ZARN_OK);
  const std::vector<uint8_t> good = s.bytes;
  Actor* out = nullptr;
  EXPECT_EQ(conveyor_replay_read(&out, &c.rig.context, 1, &s), ZARN_EBUSY) << "the object is bound";
  ASSERT_EQ(conveyor_retire(&a), ZARN_OK);
  // Reads a private copy from a new stream, so one attempt cannot affect the next. It also
  // requires an actor to come back exactly on success, and retires it so the object is free again.
  auto read = [&](std::vector<uint8_t> bytes, uint32_t bucket) {
    MemoryStream m;
    m.bytes = std::move(bytes);
    Actor* r = nullptr;
    int rc = conveyor_replay_read(&r, &c.rig.context, bucket, &m);
    EXPECT_EQ(rc == ZARN_OK, r != nullptr);
    if (r) conveyor_retire(&r);
    return rc;
  };
  EXPECT_EQ(read(good, 8), ZARN_EBUSY);
  c.rig.world.table.busy = 1;
  EXPECT_EQ(read(good, 1), ZARN_EBUSY);
  c.rig.world.table.busy = 0;
  std::vector<uint8_t> bad = good;
  store_le16(bad.data(), 14);
  EXPECT_EQ(read(bad, 1), ZARN_EINVAL);
  // One byte short counts as missing data; the reader does not accept a partial record.
  EXPECT_EQ(read(std::vector<uint8_t>(good.begin(), good.end() - 1), 1), ZARN_ENODATA);
  bad = good;
  store_le32(bad.data() + 8, 9999u << 8);
  EXPECT_EQ(read(bad, 1), ZARN_ENODATA);
  WorldModel* model = o->model_link;
  // Here a missing model is missing data, while direct creation answers the same condition with
  // EINVAL.
  o->model_link = nullptr;
  EXPECT_EQ(read(good, 1), ZARN_ENODATA);
  o->model_link = model;
  o->retired = 1;
  EXPECT_EQ(read(good, 1), ZARN_EBUSY);
  o->retired = 0;
  ActorScriptContext partial = c.rig.context;
  partial.set = nullptr;
  MemoryStream m;
  m.bytes = good;
  EXPECT_EQ(conveyor_replay_read(&out, &partial, 1, &m), ZARN_EINVAL);
  // The same bytes still load, so none of the refusals above left the object bound or the tables
  // changed.
  EXPECT_EQ(read(good, 1), ZARN_OK);
}

}  // namespace
