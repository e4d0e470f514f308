/*
 * Builds emitter sets from payload bytes over a small course world and checks the whole path from
 * payload to sound trigger. Creating a set links emitters to pool objects, shares the parsed shape
 * sets between them and places the emitters in an octree. A listener position then collects
 * emitters from the tree into a list, and evaluation turns distance and angle into gains that go
 * to the installed trigger callback. The set, the objects' links and the listener set hold on to
 * one another, so teardown order matters: set first, then links, then lists, then tree.
 */
#include "game/world/world_emitters.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <thread>
#include <vector>

#include "game/actors/world_object.h"
#include "game/world/course_world.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"
#include "tests/support/split_mix.h"
#include "tests/support/world_payload_builder.h"

namespace {

// A course world of one row whose object pool holds four objects, over its own octree.
struct EmitterWorld {
  WorldOctree tree;
  CourseWorld world = {};
  WorldSlotTable row = {};
  WorldSlotTable* rows[1] = {&row};
  WorldSlotEntry entries[4] = {};
  WorldObject objects[4] = {};
  EmitterListenerSet listeners = {};
  EmitterWorld() {
    world_octree_init(&tree);
    world.octree = &tree;
    world.rows = rows;
    world.row_count = 1;
    row.entries[3] = entries;
    row.counts[3] = 4;
    for (int i = 0; i < 4; ++i) {
      objects[i].refs = 1;
      // The objects stand at x = 100, 200, 300 and 400, with y and z at 100. Later tests count on
      // object 1 being at (200, 100, 100).
      objects[i].lit.transform[12] = 100.0f * (float)(i + 1);
      objects[i].lit.transform[13] = 100.0f;
      objects[i].lit.transform[14] = 100.0f;
      objects[i].lit.transform[15] = 1.0f;
      entries[i].object = &objects[i];
    }
  }
  // The links go first because they keep the emitter record alive. Freeing the listener set must
  // return 0, which it does not do while an emitter set is still attached, so a test that forgets
  // its release fails here.
  ~EmitterWorld() {
    for (WorldObject& o : objects)
      if (o.emitter) world_emitter_release(&o);
    EXPECT_EQ(emitter_listener_set_free(&listeners), 0);
    world_octree_destroy(&tree);
  }
  // Counts what the tree holds by querying a box that covers everything. There is room for 16
  // links, and the tests that call this place two emitters at most.
  uint32_t placed() const {
    OctreeLink* items[16];
    OctreeResult r = {items, 0, 16};
    const float everywhere[8] = {-1e30f, -1e30f, -1e30f, 1, 1e30f, 1e30f, 1e30f, 1};
    world_octree_query(&r, &tree, everywhere);
    return r.count;
  }
};

struct Trigger {
  uint32_t shape, id, listener, flag;
  float gain;
  WorldObject* object;
};
// The callback captures nothing, so it records into globals. Tests that use threads join one
// before they start the next, so the vector is touched by one thread at a time.
std::vector<Trigger> g_triggers;
int g_trigger_answer = 0;

// Stands in for the audio side for the length of a scope: it notes the calls and answers with
// g_trigger_answer. Install returns the ops that were there before, and the destructor puts them
// back for the next test.
struct TriggerDouble {
  WorldAudioTriggerOps ops = {nullptr, [](void*, void*, WorldObject* o, EmitterListenerSet*, uint32_t shape,
                                          uint32_t id, uint32_t listener, float gain, uint32_t flag, const float*) {
                                g_triggers.push_back({shape, id, listener, flag, gain, o});
                                return g_trigger_answer;
                              }};
  const WorldAudioTriggerOps* before;
  TriggerDouble() {
    g_triggers.clear();
    g_trigger_answer = 0;
    before = world_audio_trigger_ops_install(&ops);
  }
  ~TriggerDouble() { world_audio_trigger_ops_install(before); }
};

EmitterShapeSpec sphere(float radius, float mode, uint32_t trigger = 1) {
  EmitterShapeSpec s;
  s.type = 0;
  s.radius = radius;
  s.mode = mode;
  s.trigger = trigger;
  return s;
}

TEST(WorldEmitterSet, ReadyWithoutEmittersForAnEmptyOrSkippedPayload) {
  EmitterWorld w;
  uint8_t skipped[16] = {1};
  WorldEmitterSet* r = nullptr;
  ASSERT_EQ(world_emitter_set_create(&r, &w.world, &w.listeners, skipped, sizeof skipped), 0);
  EXPECT_EQ(r->ready, 1u);
  EXPECT_EQ(r->emitter_count, 0u);
  EXPECT_EQ(w.placed(), 0u);
  EXPECT_EQ(w.listeners.attached, 1u);
  // The attached count guards the lists: they cannot be freed while a live set may still have
  // emitters in them.
  EXPECT_EQ(emitter_listener_set_free(&w.listeners), ZARN_EBUSY);
  ASSERT_EQ(world_emitter_set_release(r), 0);
  EXPECT_EQ(w.listeners.attached, 0u);
  r = nullptr;
  ASSERT_EQ(world_emitter_set_create(&r, &w.world, &w.listeners, nullptr, 0), 0);
  EXPECT_EQ(r->ready, 1u);
  ASSERT_EQ(world_emitter_set_release(r), 0);
  r = nullptr;
  // A null payload of length 0 is ready and empty, but a real pointer with length 0 is too short
  // to read and is refused.
  EXPECT_EQ(world_emitter_set_create(&r, &w.world, &w.listeners, skipped, 0), ZARN_EINVAL);
  // Another attachment would wrap the counter, so create refuses. It has to go back to 0 before
  // the fixture frees the listener set.
  w.listeners.attached = UINT64_MAX;
  EXPECT_EQ(world_emitter_set_create(&r, &w.world, &w.listeners, skipped, sizeof skipped), ZARN_EINVAL);
  w.listeners.attached = 0;
}

TEST(WorldEmitterSet, EmittersShareAParseLinkTheirObjectsAndArePlaced) {
  EmitterWorld w;
  std::vector<EmitterShapeSpec> shapes = {sphere(10.0f, 0.0f, 7), sphere(30.0f, 2.0f, 8)};
  shapes[1].offset[2] = 5.0f;
  // Bits 8 and up of the first word pick the object in the pool, and the second number picks the
  // shape set. So 1 << 8 is object 1, 9 << 8 is past the pool of four, and 0xFFFFFFFF names no
  // object.
  std::vector<uint8_t> p = emitter_payload({{0 | 1 << 8, 0}, {0 | 2 << 8, 0}, {0xFFFFFFFFu, 0}, {9 << 8, 0}}, {shapes});
  WorldEmitterSet* r = nullptr;
  ASSERT_EQ(world_emitter_set_create(&r, &w.world, &w.listeners, p.data(), p.size()), 0);
  EXPECT_EQ(r->ready, 1u);
  EXPECT_EQ(r->set_count, 1u);
  EXPECT_EQ(r->emitters[0].shapes, r->emitters[1].shapes);
  EXPECT_EQ(r->sets[0].value_count, 2u);
  EXPECT_EQ(r->sets[0].values[1], 0xBBBBu);
  EXPECT_EQ(w.objects[1].emitter, &r->emitters[0]);
  EXPECT_EQ(w.objects[2].emitter, &r->emitters[1]);
  EXPECT_EQ(w.objects[1].refs, 2u);
  EXPECT_EQ(r->emitters[2].object, nullptr);
  EXPECT_EQ(r->emitters[3].object, nullptr) << "index beyond the pool";
  // One reference is the creator's and one belongs to each of the two linked objects. The two
  // emitters without an object add none.
  EXPECT_EQ(r->head.refs, 3u);
  EXPECT_EQ(w.placed(), 2u);
  EXPECT_EQ(r->emitters[0].place.tag, (uint32_t)WORLD_TAG_EMITTER);
  EXPECT_EQ(r->emitters[2].place.tag, 0x99u);
  // Object 1 at (200, 100, 100): the shapes reach 30 around, the second raised by 5.
  const float* box = r->emitters[0].place.box;
  // The offset shows in z: 100 + 5 - 30 = 75 and 100 + 5 + 30 = 135. The first shape alone would
  // span 90 to 110, so the box is the union of both.
  EXPECT_EQ(box[0], 170.0f);
  EXPECT_EQ(box[2], 75.0f);
  EXPECT_EQ(box[4], 230.0f);
  EXPECT_EQ(box[6], 135.0f);
  // Starting from 9 shows that slots without a shape are written as 0 and not just left alone.
  uint32_t ids[4] = {9, 9, 9, 9};
  ASSERT_EQ(world_object_emitter_ids(&w.objects[1], ids), 0);
  EXPECT_EQ(ids[0], 7u);
  EXPECT_EQ(ids[1], 8u);
  EXPECT_EQ(ids[2], 0u);
  EXPECT_EQ(world_object_emitter_ids(&w.objects[0], ids), ZARN_EINVAL);
  // The sound world's reading: the same ids, 22 without an emitter or a shape list.
  int32_t sound_ids[4] = {9, 9, 9, 9};
  ASSERT_EQ(world_object_sound_shape_ids(&w.objects[1], sound_ids), 0);
  EXPECT_EQ(sound_ids[0], 7);
  EXPECT_EQ(sound_ids[1], 8);
  EXPECT_EQ(sound_ids[3], 0);
  EXPECT_EQ(world_object_sound_shape_ids(&w.objects[0], sound_ids), ZARN_EINVAL);
  WorldEmitterEntry bare = {};
  WorldObject shapeless = {};
  shapeless.emitter = &bare;
  EXPECT_EQ(world_object_sound_shape_ids(&shapeless, sound_ids), ZARN_EINVAL);
  // Retaining through the object raises the record's own count from 3 to 4. The drop takes it
  // back, so that the releases below come out even.
  EXPECT_EQ(world_emitter_retain(&w.objects[1]), 0);
  EXPECT_EQ(r->head.refs, 4u);
  world_record_drop(&r->head);

  float listener[4] = {200.0f, 100.0f, 100.0f, 1.0f};
  ASSERT_EQ(world_listener_collect(&w.listeners, 0, &w.tree, listener), 0);
  // Collecting goes by tree cell and not by reach: object 2 at x = 300 reaches only 30, yet its
  // emitter is listed for a listener at x = 200.
  ASSERT_EQ(w.listeners.counts[0], 2u);
  uint32_t changes = w.tree.changes;
  ASSERT_EQ(world_emitter_set_release(r), 0);
  EXPECT_EQ(w.placed(), 0u);
  EXPECT_EQ(w.tree.changes, changes + 2);
  // The release clears the list slots that point at its emitters. Otherwise a listener that keeps
  // its list after a short move would follow dangling pointers.
  EXPECT_EQ(w.listeners.lists[0][0], nullptr);
  EXPECT_EQ(w.listeners.lists[0][1], nullptr);
  EXPECT_EQ(w.listeners.attached, 0u);
  // The objects' links keep the record until they let go.
  EXPECT_EQ(world_emitter_release(&w.objects[1]), 0);
  EXPECT_EQ(w.objects[1].emitter, nullptr);
  EXPECT_EQ(world_emitter_release(&w.objects[2]), 0);
  EXPECT_EQ(w.objects[1].refs, 1u);
}

// The emitter set is the objects' sound description: a linked object's touch reads its
// shape set's values as the list, until the object lets go of its emitter link.
TEST(WorldEmitterSet, ALinkedObjectsSoundListIsItsShapeSetsValues) {
  EmitterWorld w;
  // Objects 1 and 2 use shape set 0 and object 3 uses set 1, so the first two must share one sound
  // description while the third has its own.
  std::vector<uint8_t> p = emitter_payload({{1 << 8, 0}, {2 << 8, 0}, {3 << 8, 1}},
                                           {{sphere(10.0f, 0.0f, 7)}, {sphere(20.0f, 0.0f, 8)}});
  WorldEmitterSet* r = nullptr;
  ASSERT_EQ(world_emitter_set_create(&r, &w.world, &w.listeners, p.data(), p.size()), 0);
  ASSERT_EQ(r->set_count, 2u);
  EXPECT_EQ(w.objects[3].sound, &r->emitters[2].shapes->sound) << "each object its own emitter's set";
  EXPECT_NE(w.objects[3].sound, w.objects[1].sound);
  for (int i : {1, 2, 3}) {
    const WorldSoundDescription* d = w.objects[i].sound;
    ASSERT_NE(d, nullptr) << i;
    ASSERT_NE(d->list, nullptr) << i;
    ASSERT_EQ(d->list->count, 2u) << i;
    EXPECT_EQ(d->list->ids[0], 0xAAAA) << i;
    EXPECT_EQ(d->list->ids[1], 0xBBBB) << i;
  }
  EXPECT_EQ(w.objects[1].sound, w.objects[2].sound) << "one shape set, one description";
  EXPECT_EQ(w.objects[0].sound, nullptr) << "an object no emitter names stays silent";
  ASSERT_EQ(world_emitter_set_release(r), 0);
  EXPECT_EQ(world_emitter_release(&w.objects[1]), 0);
  // The description lives inside the shape set, so the pointer has to go together with the link
  // that keeps the set alive.
  EXPECT_EQ(w.objects[1].sound, nullptr);
  EXPECT_EQ(world_emitter_release(&w.objects[2]), 0);
  EXPECT_EQ(w.objects[2].sound, nullptr);
  EXPECT_EQ(world_emitter_release(&w.objects[3]), 0);
}

TEST(WorldEmitterSet, MalformedPayloads) {
  std::vector<EmitterShapeSpec> five(5, sphere(1.0f, 0.0f));
  std::vector<EmitterShapeSpec> bad_type = {sphere(1.0f, 0.0f)};
  bad_type[0].type = 4;
  std::vector<uint8_t> cut = emitter_payload({{1 << 8, 0}}, {{sphere(1.0f, 0.0f)}});
  cut.resize(cut.size() - 1);
  std::vector<uint8_t> many = emitter_payload({{1 << 8, 0}}, {{sphere(1.0f, 0.0f)}});
  // The word at byte 12 is raised to 100 while the payload still carries a single emitter, so a
  // reader that believed it would run past the end.
  int32_t lots = 100;
  memcpy(many.data() + 12, &lots, 4);
  std::vector<std::vector<uint8_t>> cases = {
      emitter_payload({{1 << 8, 0}}, {five}),
      emitter_payload({{1 << 8, 0}}, {bad_type}),
      emitter_payload({{1 << 8, 5}}, {{sphere(1.0f, 0.0f)}}),  // set offset beyond the payload
      cut,
      many,
      std::vector<uint8_t>(15, 0),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EmitterWorld w;
    WorldEmitterSet* r = nullptr;
    EXPECT_EQ(world_emitter_set_create(&r, &w.world, &w.listeners, cases[i].data(), cases[i].size()), ZARN_EINVAL)
        << i;
    // A payload that fails to parse still yields a record, with ready at 0, and the caller has to
    // release it like any other.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->ready, 0u);
    EXPECT_EQ(world_emitter_set_release(r), 0);
  }
}

TEST(WorldEmitterBox, EllipsoidBoxHoldsTheShape) {
  struct Case {
    float axis[3];
    float ext[3];
  } cases[] = {
      {{1, 0, 0}, {10, 2, 3}},
      {{-1, 0, 0}, {10, 2, 3}},  // a negative frame still gives a box around the shape
      {{0, 0, 1}, {10, 10, 10}},  // no frame: the largest semi-axis everywhere
      {{0, 0, 0}, {10, 10, 10}},
  };
  for (const Case& c : cases) {
    // The object's transform is all zero, so the box is centred on the origin and its lower corner
    // is the negated extent.
    WorldObject o = {};
    WorldShapeSet set = {};
    set.shape_count = 1;
    set.shapes[0].type = WORLD_EMITTER_SHAPE_ELLIPSOID;
    set.shapes[0].radii[0] = 10.0f;
    set.shapes[0].radii[1] = 2.0f;
    set.shapes[0].radii[2] = 3.0f;
    memcpy(set.shapes[0].axis, c.axis, 12);
    WorldEmitterEntry e = {};
    e.object = &o;
    e.shapes = &set;
    float box[8];
    world_emitter_box(&e, box);
    for (int j = 0; j < 3; ++j) {
      EXPECT_FLOAT_EQ(box[j], -c.ext[j]) << c.axis[0] << c.axis[2] << j;
      EXPECT_FLOAT_EQ(box[4 + j], c.ext[j]) << c.axis[0] << c.axis[2] << j;
    }
  }
}

TEST(WorldEmitterFalloff, Modes) {
  struct Case {
    float mode, t, gain;
  } cases[] = {
      {0.0f, 0.0f, 1.0f},   {0.0f, 0.5f, 0.75f},    {1.0f, 0.5f, 1.0f - 0.5f / 1.25f}, {2.0f, 0.25f, 0.75f},
      {3.0f, 0.5f, 0.4f},   {4.0f, 0.5f, 0.25f},    {5.0f, 0.7f, 1.0f},               {5.0f, 0.85f, 0.5f},
      {5.9f, 0.85f, 0.5f},  {6.0f, 0.1f, 0.0f},     {-1.0f, 0.1f, 0.0f},              {2.99f, 0.25f, 0.75f},
  };
  // The fraction of a mode is dropped: 5.9 acts as 5 and 2.99 as 2, while -1 and 6 fall outside
  // the table and give 0. Mode 5 is still full at t = 0.7 and down to half at 0.85, midway between
  // 0.7 and 1.
  for (const Case& c : cases) EXPECT_NEAR(world_emitter_falloff(c.mode, c.t), c.gain, 1e-6f) << c.mode << " " << c.t;
}

struct Evaluated {
  EmitterWorld w;
  WorldEmitterSet* r = nullptr;
  // The payload vector dies with the constructor while evaluation goes on, so the set must hold
  // its own copy of what it needs.
  explicit Evaluated(const std::vector<EmitterShapeSpec>& shapes) {
    std::vector<uint8_t> p = emitter_payload({{1 << 8, 0}}, {shapes});
    EXPECT_EQ(world_emitter_set_create(&r, &w.world, &w.listeners, p.data(), p.size()), 0);
  }
  ~Evaluated() { EXPECT_EQ(world_emitter_set_release(r), 0); }
  // Listener relative to object 1 at (200, 100, 100).
  int at(float x, float y, float z, float wv = 1.0f) {
    float p[4] = {200.0f + x, 100.0f + y, 100.0f + z, wv};
    // A zero in the fourth component marks the last position as unset. Without it, a move of 10 or
    // less would reuse the list from the previous call.
    w.listeners.last[0][3] = 0.0f;  // collect again
    return world_emitters_evaluate(&w.listeners, 0, &w.tree, p, nullptr);
  }
};

TEST(WorldEmitterEvaluate, SphereAndNearFieldGains) {
  TriggerDouble trigger;
  Evaluated e({sphere(10.0f, 0.0f, 3), sphere(20.0f, 5.0f, 4)});
  ASSERT_EQ(e.at(0, 0, 0), 0);
  ASSERT_EQ(g_triggers.size(), 2u);
  EXPECT_EQ(g_triggers[0].gain, 1.0f);
  EXPECT_EQ(g_triggers[0].id, 3u);
  EXPECT_EQ(g_triggers[0].flag, 1u);
  EXPECT_EQ(g_triggers[0].object, &e.w.objects[1]);
  EXPECT_EQ(g_triggers[1].shape, 1u);
  g_triggers.clear();
  ASSERT_EQ(e.at(10.0f, 0, 0), 0);  // d = radius of the first: only the second
  // At d = 10 the first sphere has t = 1 and is silent, since the radius itself is already
  // outside. The second has t = 10 / 20 = 0.5 and still sounds.
  ASSERT_EQ(g_triggers.size(), 1u);
  EXPECT_EQ(g_triggers[0].shape, 1u);
  g_triggers.clear();
  ASSERT_EQ(e.at(14.0f, 0, 0), 0);  // t = 0.7 for the second
  ASSERT_EQ(g_triggers.size(), 1u);
  EXPECT_EQ(g_triggers[0].gain, 1.0f);
  g_triggers.clear();
  ASSERT_EQ(e.at(0, 0, 17.0f), 0);  // t = 0.85
  ASSERT_EQ(g_triggers.size(), 1u);
  EXPECT_NEAR(g_triggers[0].gain, 0.5f, 1e-5f);

  EmitterShapeSpec near;
  near.type = WORLD_EMITTER_SHAPE_NEAR;
  near.radius = 1.0f;
  Evaluated n({near});
  g_triggers.clear();
  ASSERT_EQ(n.at(0.95f, 0, 0, 0.0f), 0);
  ASSERT_EQ(g_triggers.size(), 1u);
  // Floats near 200 are about 1.5e-5 apart, so 0.95 does not come back exactly once the object's
  // position is subtracted. Hence a wider tolerance than for the spheres.
  EXPECT_NEAR(g_triggers[0].gain, 0.5f, 1e-4f);  // 200.95 - 200 in single precision
  EXPECT_EQ(g_triggers[0].flag, 0u);
  g_triggers.clear();
  ASSERT_EQ(n.at(0.5f, 0, 0, 0.0f), 0);
  ASSERT_EQ(g_triggers.size(), 1u);
  EXPECT_EQ(g_triggers[0].gain, 1.0f);
}

TEST(WorldEmitterEvaluate, ConeAndEllipsoidAgainstWorkedValues) {
  TriggerDouble trigger;
  EmitterShapeSpec cone;
  cone.type = WORLD_EMITTER_SHAPE_CONE;
  cone.radius = 100.0f;
  cone.mode = 2.0f;
  cone.cone_cos = 0.5f;  // 60 degrees
  cone.cone_mode = 2.0f;
  EmitterShapeSpec ell;
  ell.type = WORLD_EMITTER_SHAPE_ELLIPSOID;
  ell.radii[0] = 10.0f;
  ell.radii[1] = 5.0f;
  ell.radii[2] = 2.0f;
  ell.mode = 2.0f;
  Evaluated e({cone, ell});
  // 30 degrees off the axis at 50: (1 - 0.5) * (1 - 30 / 60).
  ASSERT_EQ(e.at(50.0f * 0.8660254f, 25.0f, 0.0f), 0);
  // The ellipsoid stays silent here because (43.3 / 10)^2 alone is far above 1, so the one trigger
  // is the cone's.
  ASSERT_EQ(g_triggers.size(), 1u);
  EXPECT_NEAR(g_triggers[0].gain, 0.25f, 1e-5f);
  g_triggers.clear();
  // The angle is atan(40 / 20), about 63.4 degrees, just past the cone's 60, though the distance
  // of 44.7 is well within its radius.
  ASSERT_EQ(e.at(20.0f, 40.0f, 0.0f), 0);  // outside the cone's angle
  EXPECT_EQ(g_triggers.size(), 0u);
  // The ellipsoid: (5 / 10)^2 + (1 / 2)^2 = 0.5 and mode 2 gives 0.5; the cone gives
  // (1 - |(5, 0, 1)| / 100) * (1 - angle / 60 degrees).
  ASSERT_EQ(e.at(5.0f, 0.0f, 1.0f), 0);
  ASSERT_EQ(g_triggers.size(), 2u);
  EXPECT_EQ(g_triggers[1].shape, 1u);
  EXPECT_NEAR(g_triggers[1].gain, 0.5f, 1e-6f);
  // In numbers: d is about 5.099 and the angle 0.1974 radians, so the gain is about 0.949 * 0.8115
  // = 0.770.
  float d = sqrtf(26.0f), angle = atan2f(1.0f, 5.0f), cone60 = 1.0471976f;
  EXPECT_NEAR(g_triggers[0].gain, (1.0f - d / 100.0f) * (1.0f - angle / cone60), 1e-5f);

  // A zero semi-axis leaves its term out: (5 / 10)^2 = 0.25.
  EmitterShapeSpec flat = ell;
  flat.radii[2] = 0.0f;
  Evaluated f({flat});
  g_triggers.clear();
  ASSERT_EQ(f.at(5.0f, 0.0f, 1.0f), 0);
  ASSERT_EQ(g_triggers.size(), 1u);
  EXPECT_NEAR(g_triggers[0].gain, 0.75f, 1e-6f);

  // Along (0, 0, 1) the frame has no number: the shape is skipped, not triggered.
  EmitterShapeSpec up = ell;
  up.axis[0] = 0.0f;
  up.axis[2] = 1.0f;
  Evaluated u({up});
  g_triggers.clear();
  ASSERT_EQ(u.at(1.0f, 0.0f, 0.0f), 0);
  EXPECT_EQ(g_triggers.size(), 0u);
}

// An ellipsoid's axis frame kept when its set is read gives the bits of the frame made at
// each evaluation: the gains a game thread finds (the kept frames taken) are the gains of a
// thread left to the strict form (every frame made), over axes in and out of the kept
// range: ordinary ones, components at the range's ends and past them, zero, negative zero,
// denormal, infinite and not a number.
std::vector<uint32_t> ellipsoid_gains(const std::vector<EmitterShapeSpec>& shapes, uint32_t* kept) {
  // For each point the result holds one separator word, then the shape index and the gain's bits
  // for each trigger. Comparing bits tells 0 from -0 and lets a NaN equal itself, which comparing
  // floats would not.
  std::vector<uint32_t> out;
  Evaluated e(shapes);
  *kept = 0;
  if (e.r)
    for (uint32_t i = 0; i < e.r->sets[0].shape_count; ++i) *kept += e.r->sets[0].shapes[i].frame_kept;
  const float points[4][3] = {{3.0f, 1.0f, 0.5f}, {-20.0f, 7.0f, 2.0f}, {0.25f, -0.5f, 9.0f}, {40.0f, 30.0f, -6.0f}};
  for (const auto& p : points) {
    g_triggers.clear();
    EXPECT_EQ(e.at(p[0], p[1], p[2]), 0);
    // Without the separator, a trigger that moved from one point to the next could leave the two
    // lists equal.
    out.push_back(0xFFFFFFFFu);  // between the points
    for (const Trigger& t : g_triggers) {
      out.push_back(t.shape);
      out.push_back(x87_bits32(t.gain));
    }
  }
  return out;
}

TEST(WorldEmitterEvaluate, KeptEllipsoidFramesGiveTheMadeFramesBits) {
  TriggerDouble trigger;
  const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, 0x1p-30f, -0x1p-30f, 0x1.fffffep30f, 0x1p-31f, 0x1p31f,
                         0x1p-100f, 0x1p100f, 1e-40f, INFINITY, NAN, 0.6f, -0.8f, 3.0e-5f, 7.5e4f};
  const uint32_t n_edges = sizeof edges / sizeof edges[0];
  // The seed is fixed, so each run draws the same 60 sets of four ellipsoids, 240 in all.
  SplitMix64 rng{187};
  std::vector<std::vector<EmitterShapeSpec>> sets;
  for (int k = 0; k < 60; ++k) {
    std::vector<EmitterShapeSpec> shapes;
    for (int i = 0; i < 4; ++i) {
      EmitterShapeSpec ell;
      ell.type = WORLD_EMITTER_SHAPE_ELLIPSOID;
      ell.radii[0] = 50.0f;
      ell.radii[1] = 20.0f;
      ell.radii[2] = 10.0f;
      ell.mode = (float)(i % 3);
      ell.trigger = (uint32_t)i + 1;
      for (float& a : ell.axis) {
        // About one component in three comes from the edge table, so special values also meet
        // ordinary ones within a single axis.
        if (rng.below(3) == 0) {
          a = edges[rng.below(n_edges)];
        } else {
          // A random float of an exponent about the kept range.
          const uint32_t e = 127 - 40 + (uint32_t)rng.below(80);
          // Sign, exponent and fraction are put together by hand. The biased exponent runs from 87
          // to 166, which is 2^-40 to 2^39 and so passes both ends of the kept range.
          a = x87_from_bits32((uint32_t)rng.below(2) << 31 | e << 23 | (uint32_t)rng.below(1u << 23));
        }
      }
      shapes.push_back(ell);
    }
    sets.push_back(shapes);
  }
  std::vector<std::vector<uint32_t>> game, strict;
  uint32_t kept = 0, kept_strict = 0;
  std::thread([&] {
    // The floating-point environment belongs to a thread, so each form gets a thread of its own. A
    // failed ASSERT leaves just the lambda, but game would then be shorter than strict and the
    // comparison below would fail.
    ASSERT_EQ(x87_environment_init(), 1);
    // With inexact already raised, skipping a computation that could raise nothing else changes no
    // flag.
    ASSERT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
    for (const auto& shapes : sets) {
      uint32_t k = 0;
      game.push_back(ellipsoid_gains(shapes, &k));
      kept += k;
    }
  }).join();
  // This thread does not set up the x87 environment, which is what leaves it to the strict form.
  // The sets are the same ones, in the same order.
  std::thread([&] {
    for (const auto& shapes : sets) {
      uint32_t k = 0;
      strict.push_back(ellipsoid_gains(shapes, &k));
      kept_strict += k;
    }
  }).join();
  EXPECT_EQ(game, strict);
  // Whether a frame is kept is settled by the axis when the set is read, so both threads must
  // count the same number.
  EXPECT_EQ(kept, kept_strict);
  EXPECT_GT(kept, 40u);    // the kept frames were taken ...
  EXPECT_LT(kept, 230u);   // ... and the axes past the range made theirs
  size_t triggered = 0;
  // Taking away the four separators leaves two words a trigger, so more than 40 words means more
  // than 20 triggers. This keeps the equality above from holding over empty lists.
  for (const auto& g : game) triggered += g.size() - 4;
  EXPECT_GT(triggered, 40u);

  // Which axes keep their frame: those whose making can raise nothing but inexact.
  struct Case {
    float axis[3];
    uint32_t kept;
  };
  // One zero among x and y is fine, but with both zero there is no frame. The smallest magnitude
  // kept is 2^-30 and the largest is the float just below 2^31. A bad z is enough to refuse the
  // axis.
  const Case cases[] = {
      {{1.0f, 0.0f, 0.0f}, 1},         {{0.0f, 0.0f, 1.0f}, 0},          {{0.0f, -0.0f, 5.0f}, 0},
      {{-0.0f, 1.0f, 0.0f}, 1},        {{0x1p-30f, 1.0f, 0.0f}, 1},      {{0x1.fffffep-31f, 1.0f, 0.0f}, 0},
      {{0x1.fffffep30f, 1.0f, 2.0f}, 1}, {{0x1p31f, 1.0f, 0.0f}, 0},     {{1e-40f, 1.0f, 0.0f}, 0},
      {{1.0f, NAN, 0.0f}, 0},          {{1.0f, 0.0f, INFINITY}, 0},      {{0.6f, -0.8f, 0x1p-30f}, 1},
  };
  std::thread([&] {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
    for (const Case& c : cases) {
      EmitterShapeSpec ell;
      ell.type = WORLD_EMITTER_SHAPE_ELLIPSOID;
      memcpy(ell.axis, c.axis, sizeof ell.axis);
      uint32_t k = 0;
      ellipsoid_gains({ell}, &k);
      EXPECT_EQ(k, c.kept) << c.axis[0] << " " << c.axis[1] << " " << c.axis[2];
    }
    // An axis written after the set was read is not the kept frame's: its own frame is made.
    EmitterShapeSpec ell;
    ell.type = WORLD_EMITTER_SHAPE_ELLIPSOID;
    ell.radii[0] = 50.0f;
    ell.radii[1] = 20.0f;
    ell.radii[2] = 10.0f;
    ell.mode = 2.0f;
    ell.trigger = 1;
    std::vector<uint32_t> moved, direct;
    {
      Evaluated e({ell});
      ASSERT_NE(e.r, nullptr);
      WorldEmitterShape& sh = e.r->sets[0].shapes[0];
      ASSERT_EQ(sh.frame_kept, 1u);
      // The axis changes while frame_kept stays 1, so evaluation has to compare the axis and not
      // rely on the flag alone.
      sh.axis[0] = 0.6f, sh.axis[1] = -0.8f;
      g_triggers.clear();
      ASSERT_EQ(e.at(3.0f, 4.0f, 1.0f), 0);
      for (const Trigger& t : g_triggers) moved.push_back(x87_bits32(t.gain));
    }
    ell.axis[0] = 0.6f, ell.axis[1] = -0.8f;
    {
      Evaluated e({ell});
      g_triggers.clear();
      ASSERT_EQ(e.at(3.0f, 4.0f, 1.0f), 0);
      for (const Trigger& t : g_triggers) direct.push_back(x87_bits32(t.gain));
    }
    // Two empty lists would also compare equal, so this makes sure that there is a gain to
    // compare.
    ASSERT_EQ(direct.size(), 1u);
    EXPECT_EQ(moved, direct);
  }).join();
}

TEST(WorldEmitterEvaluate, TriggerFailureEndsTheEvaluation) {
  TriggerDouble trigger;
  Evaluated e({sphere(10.0f, 0.0f), sphere(10.0f, 0.0f)});
  g_trigger_answer = ZARN_EBUSY;
  EXPECT_EQ(e.at(0, 0, 0), ZARN_EBUSY);
  // Both spheres hold the listener, but the first failure is returned at once and the second is
  // not triggered.
  EXPECT_EQ(g_triggers.size(), 1u);
  world_audio_trigger_ops_install(nullptr);
  EXPECT_EQ(e.at(0, 0, 0), ZARN_ENOTSUP);
  world_audio_trigger_ops_install(&trigger.ops);
}

TEST(WorldListenerCollect, LooseCellBoundaryAndHysteresis) {
  Evaluated e({sphere(10.0f, 0.0f)});
  EmitterListenerSet& s = e.w.listeners;
  // The object sits in the cell of level 11 at (0, 0, 0); the loose cell ends at 1.2 cells.
  float edge = 1.2f * 2048.0f;
  float p[4] = {edge, 100.0f, 100.0f, 1.0f};
  ASSERT_EQ(world_listener_collect(&s, 1, &e.w.tree, p), 0);
  // The edge is 2457.6 and counts as inside. The next float above it is already outside.
  EXPECT_EQ(s.counts[1], 1u);
  s.last[1][3] = 0.0f;
  float beyond[4] = {nextafterf(edge, 1e9f), 100.0f, 100.0f, 1.0f};
  ASSERT_EQ(world_listener_collect(&s, 1, &e.w.tree, beyond), 0);
  EXPECT_EQ(s.counts[1], 0u);
  // Moving exactly 10 keeps the list; more than 10 rebuilds it.
  float in[4] = {2450.0f, 100.0f, 100.0f, 1.0f};
  s.last[1][3] = 0.0f;
  ASSERT_EQ(world_listener_collect(&s, 1, &e.w.tree, in), 0);
  ASSERT_EQ(s.counts[1], 1u);
  float ten[4] = {2460.0f, 100.0f, 100.0f, 1.0f};  // outside the loose cell
  ASSERT_EQ(world_listener_collect(&s, 1, &e.w.tree, ten), 0);
  // 2460 lies beyond the loose cell at 2457.6, so a fresh collect would find nothing. The old list
  // stands because the move from 2450 is exactly 10.
  EXPECT_EQ(s.counts[1], 1u);
  EXPECT_EQ(s.last[1][0], in[0]);
  // The distance is taken from the last collect at 2450 and not from the last call at 2460: 10.5
  // rebuilds the list, though the listener moved just 0.5 since then.
  float more[4] = {2460.5f, 100.0f, 100.0f, 1.0f};
  ASSERT_EQ(world_listener_collect(&s, 1, &e.w.tree, more), 0);
  EXPECT_EQ(s.counts[1], 0u);
  EXPECT_EQ(world_listener_collect(&s, 2, &e.w.tree, more), ZARN_EINVAL);
  // An emitter entry in the tree that says it is not inserted is refused.
  e.r->emitters[0].place.inserted = 0;
  s.last[1][3] = 0.0f;
  EXPECT_EQ(world_listener_collect(&s, 1, &e.w.tree, in), ZARN_EINVAL);
  // Put back before the fixture goes, because releasing the set still has to take this emitter out
  // of the tree.
  e.r->emitters[0].place.inserted = 1;
}

TEST(WorldListenerCollect, ListsGrowByDoubling) {
  EmitterWorld w;
  std::vector<EmitterSpec> many(40, EmitterSpec{1 << 8, 0});
  std::vector<uint8_t> p = emitter_payload(many, {{sphere(10.0f, 0.0f)}});
  WorldEmitterSet* r = nullptr;
  ASSERT_EQ(world_emitter_set_create(&r, &w.world, &w.listeners, p.data(), p.size()), 0);
  EXPECT_EQ(w.objects[1].emitter, &r->emitters[39]) << "each later emitter takes the object's link";
  // Only emitters whose objects are linked and shaped are placed; every one here is.
  EXPECT_EQ(r->head.refs, 2u) << "earlier links were given back";
  float p0[4] = {200.0f, 100.0f, 100.0f, 1.0f};
  ASSERT_EQ(world_listener_collect(&w.listeners, 0, &w.tree, p0), 0);
  EXPECT_EQ(w.listeners.counts[0], 40u);
  // 32 slots are too few for 40 emitters, and the next doubling gives 64.
  EXPECT_EQ(w.listeners.capacity[0], 64u);
  ASSERT_EQ(world_emitter_set_release(r), 0);
}

TEST(WorldListenerCollect, ChildCellsInTheirOrder) {
  // One emitter in each of the eight level-11 cells under the level-12 cell at the origin;
  // the listener at their common corner lies in every loose cell.
  WorldOctree tree;
  world_octree_init(&tree);
  CourseWorld world = {};
  WorldSlotTable row = {};
  WorldSlotTable* rows[1] = {&row};
  WorldSlotEntry entries[8] = {};
  WorldObject objects[8] = {};
  for (int c = 0; c < 8; ++c) {
    objects[c].refs = 1;
    // Bit 2 of c chooses x, bit 1 y and bit 0 z. So c = 6 stands at (3072, 3072, 1024), the middle
    // of its cell of 2048.
    objects[c].lit.transform[12] = 1024.0f + 2048.0f * (float)((c >> 2) & 1);
    objects[c].lit.transform[13] = 1024.0f + 2048.0f * (float)((c >> 1) & 1);
    objects[c].lit.transform[14] = 1024.0f + 2048.0f * (float)(c & 1);
    entries[c].object = &objects[c];
  }
  row.entries[3] = entries;
  row.counts[3] = 8;
  world.octree = &tree;
  world.rows = rows;
  world.row_count = 1;
  std::vector<EmitterSpec> specs;
  for (uint32_t c = 0; c < 8; ++c) specs.push_back({c << 8, 0});
  std::vector<uint8_t> p = emitter_payload(specs, {{sphere(10.0f, 0.0f)}});
  EmitterListenerSet set = {};
  WorldEmitterSet* r = nullptr;
  ASSERT_EQ(world_emitter_set_create(&r, &world, &set, p.data(), p.size()), 0);
  float at[4] = {2048.0f, 2048.0f, 2048.0f, 1.0f};
  ASSERT_EQ(world_listener_collect(&set, 0, &tree, at), 0);
  ASSERT_EQ(set.counts[0], 8u);
  // Neighbours in this order differ in a single bit, so the walk steps from a cell to one that
  // shares a face with it: 000, 100, 110, 010, 011, 111, 101, 001.
  const int order[8] = {0, 4, 6, 2, 3, 7, 5, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(set.lists[0][i]->object, &objects[order[i]]) << i;
  // There is no fixture here, so the teardown is spelled out: the set detaches from the lists and
  // the tree while both still exist, and the objects' links go after it.
  ASSERT_EQ(world_emitter_set_release(r), 0);
  for (WorldObject& o : objects) world_emitter_release(&o);
  EXPECT_EQ(emitter_listener_set_free(&set), 0);
  world_octree_destroy(&tree);
}

}  // namespace
