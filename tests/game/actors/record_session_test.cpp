#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "game/actors/class_records.h"
#include "host/float/x87.h"
#include "tests/support/class_record_rig.h"
#include "tests/support/script_actor_rig.h"

namespace {

uint64_t fnv(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}

// 200 push zones of every mode touched by six riders, 60 sequence counters, 20 markers
// of class 19 and 20 plain basic actors, over 300 objects of table 0.
struct RecordSession {
  ScriptActorRig rig{false};
  std::vector<WorldObject*> objects;
  bool ok = true;

  explicit RecordSession(bool with_actors) {
    ok = rig.ok;
    for (uint32_t i = 0; i < 300; ++i) objects.push_back(rig.object());
    if (!with_actors) return;
    for (uint32_t i = 0; i < 200; ++i) {
      Actor* a = nullptr;
      PushZoneParams p = {i % 3, x87_u32_to_f32(i % 5), i % 7 == 0 ? -0.5f : 1.0f, x87_u32_to_f32(20 + i % 30),
                          {x87_u32_to_f32(i % 2), x87_u32_to_f32(i % 3), 0.0f}};
      ok = ok && push_zone_create(&a, &rig.context, objects[i], &p) == 0;
    }
    for (uint32_t i = 200; i < 260; ++i) {
      Actor* a = nullptr;
      ok = ok && sequence_counter_create(&a, &rig.context, objects[i], 40 + i % 50) == 0;
    }
    for (uint32_t i = 260; i < 280; ++i) {
      Actor* a = nullptr;
      ok = ok && actor_generic_spawn(&a, &rig.context, objects[i], GENERIC_CLASS_MARKER19) == 0;
    }
    for (uint32_t i = 280; i < 300; ++i) {
      Actor* a = nullptr;
      ok = ok && basic_actor_create_plain(&a, &rig.context, objects[i], 0, 0) == 0;
      if (ok) reinterpret_cast<BasicActor*>(a)->contact_cooldown = (int32_t)(i % 7) * 5;
    }
  }

  // One step: the riders move and touch zones, counters count, and the digest of every
  // object's transform, state and actor and of every push handed out.
  uint64_t step(uint32_t step) {
    for (uint32_t r = 0; r < 6; ++r) {
      rig.world.doubles.velocities[r][0] = x87_u32_to_f32((step * 7 + r * 31) % 400);
      rig.world.doubles.velocities[r][1] = x87_u32_to_f32((step * 3 + r * 17) % 300);
      std::vector<uint32_t>& list = rig.world.doubles.touched[r];
      list.clear();
      for (uint32_t k = 0; k < 8; ++k)
        list.insert(list.end(), {rig.handle_of(objects[(step + r * 29 + k * 11) % 200]), 0});
    }
    rig.world.doubles.rider_count = 6;
    rig.world.doubles.pushes.clear();
    for (uint32_t i = 200; i < 260; ++i)
      if (objects[i]->actor && objects[i]->actor->klass == GENERIC_CLASS_COUNTER)
        ok = ok && sequence_counter_message(objects[i]->actor, 500 + step % 3, x87_u32_to_f32(1 + step % 10)) == 0;
    ok = ok && rig.update_bucket(1) == 0;
    uint64_t h = 0xCBF29CE484222325ull;
    for (WorldObject* o : objects) {
      h = fnv(h, o->lit.transform, 64);
      h = fnv(h, &o->lit.state, 4);
      uint32_t who[3] = {o->actor ? o->actor->kind : 99u, o->actor ? o->actor->klass : 99u,
                         o->actor ? o->actor->id : 0u};
      h = fnv(h, who, sizeof who);
      if (o->actor && o->actor->kind == GENERIC_ACTOR_KIND) {
        GenericActor* g = reinterpret_cast<GenericActor*>(o->actor);
        h = fnv(h, &g->countdown, 4);
        h = fnv(h, &g->count, 4);
        h = fnv(h, &g->step_mask, 4);
      }
      if (o->actor && o->actor->kind == BASIC_ACTOR_KIND)
        h = fnv(h, &reinterpret_cast<BasicActor*>(o->actor)->contact_cooldown, 4);
    }
    for (auto& p : rig.world.doubles.pushes) {
      h = fnv(h, &p.first, 4);
      h = fnv(h, p.second.data(), 16);
    }
    return h;
  }

  // Every actor of bucket 1 from the tail, so that a restore that puts each new actor at
  // the head rebuilds the same order; the classes in the order written.
  bool save(MemoryStream* s, std::vector<uint32_t>* classes) {
    if (actor_registry_bucket_settle_self(&rig.registry, 1) != 0) return false;
    for (Actor* a = rig.registry.buckets[1].active_tail; a; a = a->prev) {
      if (actor_record_write(a, s) != 0) return false;
      classes->push_back(a->klass);
    }
    return true;
  }
  bool restore(MemoryStream* s, const std::vector<uint32_t>& classes) {
    for (uint32_t klass : classes) {
      Actor* a = nullptr;
      if (actor_record_read(klass, &a, &rig.context, 1, s) != 0) return false;
    }
    return s->read_at == s->bytes.size();
  }
};

TEST(RecordSession, ARestoredWorldContinuesWithTheSameDigests) {
  RecordStreamDouble streams;
  MemoryStream stream;
  std::vector<uint32_t> classes;
  std::vector<uint64_t> a, b;
  {
    // The rigs install the neighbour doubles for the whole program: one world at a time.
    RecordSession live(true);
    ASSERT_TRUE(live.ok);
    for (uint32_t s = 0; s < 40; ++s) live.step(s);
    ASSERT_TRUE(live.save(&stream, &classes));
    for (uint32_t s = 40; s < 120; ++s) a.push_back(live.step(s));
    ASSERT_TRUE(live.ok);
    live.rig.retire_everything();
  }
  EXPECT_GT(classes.size(), 200u);
  RecordSession restored(false);
  ASSERT_TRUE(restored.restore(&stream, classes));
  for (uint32_t s = 40; s < 120; ++s) b.push_back(restored.step(s));
  ASSERT_TRUE(restored.ok);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "step " << 40 + i;
  EXPECT_NE(a.front(), a.back());
  restored.rig.retire_everything();
}

}  // namespace
