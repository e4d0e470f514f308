// A replay restore resolves its handles only in the course's own object tables. A context
// that names other tables (here a copy holding the very same objects, so that every handle
// still resolves) restores nothing, and the writers that check their handles refuse too.
#include <gtest/gtest.h>

#include <vector>

#include "game/actors/class_records.h"
#include "game/actors/generic_actor.h"
#include "game/actors/impulse_prop.h"
#include "host/common/status.h"
#include "tests/support/class_record_rig.h"
#include "tests/support/impulse_sway_rig.h"
#include "tests/support/slot_job_rig.h"

namespace {

// How a context misses the course's tables: it names a copy of them, or there is no
// course world at all.
enum class Miss { kOtherTables, kNoCourse };

// The rig's spawn context pointed at a copy of its table, or its course world taken away,
// for the scope.
struct NotTheCourse {
  ControllerRig* world;
  WorldObjectTable copy;
  NotTheCourse(ControllerRig* w, Miss miss) : world(w), copy(w->table) {
    if (miss == Miss::kOtherTables) world->context.tables = &copy;
    else world->neighbours.course_tables = nullptr;
  }
  ~NotTheCourse() {
    world->context.tables = &world->table;
    world->neighbours.course_tables = &world->table;
  }
};

const Miss kMisses[] = {Miss::kOtherTables, Miss::kNoCourse};

std::vector<uint8_t> header_only(uint32_t klass, uint32_t size, uint32_t id, uint32_t handle, uint32_t state) {
  std::vector<uint8_t> b(size, 0);
  ActorRecordHeader h = {(uint16_t)klass, 0, id, handle, state};
  actor_record_header_encode(&h, b.data());
  return b;
}

TEST(RecordTables, TheCourseClassesAnswer120AndMakeNothing) {
  RecordStreamDouble streams;
  SlotJobRig rig;
  ScriptActorRig& r = rig.actors;
  WorldObject* plain = r.object();
  WorldObject* quad = rig.object();
  struct Case {
    uint32_t klass, size;
    WorldObject* object;
  } cases[] = {{GENERIC_CLASS_PUSH, 64, plain}, {GENERIC_CLASS_WAVE, 16, quad}, {GENERIC_CLASS_BREAK, 28, plain}};
  for (const Case& c : cases)
    for (Miss miss : kMisses) {
      std::vector<uint8_t> b = header_only(c.klass, c.size, 40, r.handle_of(c.object), c.object->lit.state);
      uint64_t borrows = c.object->borrows;  // the registry's set keeps one once an actor was made
      {
        NotTheCourse other(&r.world, miss);
        Actor* a = nullptr;
        EXPECT_EQ(class_record_restore(c.klass, &a, &r.context, b), ZARN_ENODATA) << c.klass;
        EXPECT_EQ(a, nullptr) << c.klass;
        EXPECT_EQ(c.object->actor, nullptr) << c.klass;
        EXPECT_EQ(c.object->borrows, borrows) << c.klass;
        EXPECT_EQ(r.live(1), 0u) << c.klass;
        EXPECT_EQ(rig.job()->members, 0u) << c.klass;
        EXPECT_EQ(r.script.borrows, 0) << c.klass;
      }
      // The course's own tables take the same record.
      Actor* a = nullptr;
      ASSERT_EQ(class_record_restore(c.klass, &a, &r.context, b), 0) << c.klass;
      EXPECT_EQ(c.object->actor, a);
      ASSERT_EQ(generic_actor_retire(&a), 0);
    }

  // The writers that check their handle, and a new wave member, refuse actors of tables
  // that are not the course's.
  Actor* zone = nullptr;
  PushZoneParams p = {1, 2.0f, 0.5f, 36.0f, {0.0f, 1.0f, 0.0f}};
  ASSERT_EQ(push_zone_create(&zone, &r.context, plain, &p), 0);
  Actor* wave = nullptr;
  std::vector<uint8_t> params = wave_params_lively().bytes();
  ASSERT_EQ(wave_member_create(&wave, &r.context, quad, params.data(), params.size()), 0);
  WorldObject* second = rig.object();
  for (Miss miss : kMisses) {
    NotTheCourse other(&r.world, miss);
    int rc = -1;
    EXPECT_TRUE(class_record_of(zone, &rc).empty());
    EXPECT_EQ(rc, ZARN_ENODATA);
    EXPECT_TRUE(class_record_of(wave, &rc).empty());
    EXPECT_EQ(rc, ZARN_ENODATA);
    Actor* late = nullptr;
    EXPECT_EQ(wave_member_create(&late, &r.context, second, params.data(), params.size()), ZARN_ENODATA);
    EXPECT_EQ(late, nullptr);
    EXPECT_EQ(second->actor, nullptr);
    EXPECT_EQ(rig.job()->members, 1u);
  }
  int rc = -1;
  EXPECT_EQ(class_record_of(zone, &rc).size(), 64u);
  EXPECT_EQ(rc, 0);
  rig.teardown();
}

int retire(Actor** a) { return (*a)->kind == IMPULSE_PROP_KIND ? impulse_prop_retire(a) : actor_kind6_retire(a); }

TEST(RecordTables, BasicActorsAndImpulsePropsAnswer16AtStageOneAndReadNothing) {
  RecordStreamDouble streams;
  ImpulseSwayRig rig;
  WorldObject* o = rig.object();
  for (uint32_t klass : {(uint32_t)BASIC_CLASS_TAKEOVER, (uint32_t)BASIC_CLASS_EMITTER, (uint32_t)BASIC_CLASS_PLAIN,
                         (uint32_t)IMPULSE_PROP_CLASS}) {
    Actor* live = nullptr;
    if (klass == IMPULSE_PROP_CLASS) {
      ImpulsePropParams q = impulse_params(40.0f, 2.0f, 30.0f, 1.5f, 0.25f, 0.5f);
      ASSERT_EQ(impulse_prop_create(&live, &rig.context, o, &q), 0);
    } else {
      ASSERT_EQ(basic_actor_create(&live, &rig.context, o, 0, 0, klass), 0) << klass;
    }
    live->flags |= 1;  // as a restore leaves it
    int rc = -1;
    std::vector<uint8_t> record = class_record_of(live, &rc);
    ASSERT_EQ(rc, 0) << klass;
    for (Miss miss : kMisses) {
      NotTheCourse other(&rig.world, miss);
      EXPECT_TRUE(class_record_of(live, &rc).empty()) << klass;
      EXPECT_EQ(rc, ZARN_ENODATA) << klass;
    }
    ASSERT_EQ(retire(&live), 0) << klass;
    uint64_t borrows = o->borrows;  // the registry's set keeps one

    for (Miss miss : kMisses) {
      NotTheCourse other(&rig.world, miss);
      MemoryStream s;
      s.bytes = record;
      ActorRestoreProgress progress = {};
      Actor* a = nullptr;
      rc = klass == IMPULSE_PROP_CLASS ? kind5_restore_begin(&a, &rig.context, 1, &s, &progress)
                                       : basic_actor_restore_begin(&a, &rig.context, 1, klass, &s, &progress);
      EXPECT_EQ(rc, ZARN_EBUSY) << klass;
      EXPECT_EQ(progress.error, ZARN_EBUSY) << klass;
      EXPECT_EQ(progress.stage, RESTORE_STAGE_NONE) << klass;
      EXPECT_EQ(s.read_at, 0u) << klass;
      EXPECT_EQ(a, nullptr) << klass;
      EXPECT_EQ(o->actor, nullptr) << klass;
      EXPECT_EQ(o->borrows, borrows) << klass;
      EXPECT_EQ(rig.live(1), 0u) << klass;
      EXPECT_EQ(rig.script.borrows, 0) << klass;
    }
    Actor* back = nullptr;
    ASSERT_EQ(class_record_restore(klass, &back, &rig.context, record), 0) << klass;
    EXPECT_EQ(class_record_of(back), record) << klass;
    ASSERT_EQ(retire(&back), 0) << klass;
  }
}

}  // namespace
