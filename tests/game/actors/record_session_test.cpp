#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "game/actors/class_records.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/world_step.h"
#include "host/float/x87.h"
#include "tests/support/class_record_rig.h"
#include "tests/support/impulse_sway_rig.h"
#include "tests/support/step_digest.h"

namespace {

const uint32_t kSaveStep = 40;
const uint32_t kEndStep = 120;

bool two_stage(uint32_t klass) {
  return klass == BASIC_CLASS_TAKEOVER || klass == BASIC_CLASS_EMITTER || klass == BASIC_CLASS_PLAIN ||
         klass == IMPULSE_PROP_CLASS;
}

// Over 400 objects of table 0 (each with a model of 8 parts): 200 push zones of every mode
// touched by six riders, 60 sequence counters, 20 markers of class 19, 20 plain basic
// actors counting down their contact cooldown, 40 impulse props that the riders hit, 30
// takeovers of class 0 whose lifetimes run out on both sides of the save (leaving a
// marker of class 6 or 19, or nothing) and 10 emitter carriers of class 13 made just
// before the save, which go at their first update. At 60 the actors take frame updates
// only; at 90 each step also runs the world step of a stepping period, which the restored
// world begins anew after the restore.
struct RecordSession {
  ImpulseSwayRig rig{8, false};
  uint32_t rate;  // 60: frame updates only; 90: a stepping period with a world step each step
  std::vector<WorldObject*> objects;
  std::vector<Actor*> props;
  // The first id the registry hands out after the save (or the restore): ids from there
  // on are new actors', compared by their order.
  uint32_t base = 0, marker_base = 0;
  bool ok = true;

  RecordSession(bool with_actors, uint32_t step_rate) : rate(step_rate) {
    ok = rig.ok;
    for (uint32_t i = 0; i < 400; ++i) objects.push_back(rig.object());
    for (uint32_t i = 300; i < 340; ++i) objects[i]->lit.transform[14] = x87_u32_to_f32(i % 13);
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
    for (uint32_t i = 300; i < 340; ++i) {
      ImpulsePropParams q =
          impulse_params(x87_u32_to_f32(20 + i % 40), x87_store_f32(x87_mul_f32(x87_u32_to_f32(i % 5), 0.5f)),
                         x87_u32_to_f32(30 + i % 25), x87_store_f32(x87_mul_f32(x87_u32_to_f32(i % 7), 0.25f)), 0.01f,
                         x87_u32_to_f32(500 + 37 * (i % 11)));
      Actor* a = nullptr;
      ok = ok && impulse_prop_create(&a, &rig.context, objects[i], &q) == 0;
      props.push_back(a);
    }
    for (uint32_t i = 340; i < 370; ++i) {
      // Lifetimes of 10 to 109 steps; those ending before the save leave no class-6
      // marker, which lives in bucket 8 and is listed rather than written.
      uint32_t steps = 10 + (i * 37) % 100;
      int32_t end_mode = (int32_t)(i % 3 == 0 ? 0 : i % 3 == 1 ? 3 : 1);
      if (steps < kSaveStep + 5 && end_mode == 0) end_mode = 3;
      BasicTakeoverParams p = {WORLD_HANDLE_SELF, i % 10 == 9 ? -1.0f : x87_store_f32(x87_div_f32(steps, 60.0f)),
                               end_mode, (int32_t)(i % 3)};
      Actor* a = nullptr;
      ok = ok && basic_actor_take_over(&a, &rig.context, objects[i], &p) == 0;
    }
    begin();
  }

  // The stepping period at 90 starts over the settled bucket.
  void begin() {
    if (rate == 90) ok = ok && actor_registry_bucket_settle_self(&rig.registry, 1) == 0 && rig.stepping_begin() == 0;
  }

  // The carriers of class 13 made between a step and the save.
  void carriers() {
    for (uint32_t i = 370; i < 380; ++i) {
      Actor* a = nullptr;
      ok = ok && basic_actor_create(&a, &rig.context, objects[i], 0, 0, BASIC_CLASS_EMITTER) == 0;
      if (ok) reinterpret_cast<BasicActor*>(a)->contact_cooldown = (int32_t)i % 4;
    }
  }

  uint32_t who_id(const Actor* a) const {
    uint32_t from = a->klass == GENERIC_CLASS_MARKER ? marker_base : base;
    return a->id < from ? a->id : 0x80000000u + (a->id - from);
  }

  // One step: the riders move, touch zones and hit props, counters count, and the digest
  // of every object's transform, state and actor and of every push handed out.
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
    for (uint32_t h = 0; h < 6; ++h) {
      WorldObject* o = objects[300 + (step * 7 + h * 13) % 40];
      if (!o->actor) continue;
      PropHit hit = prop_hit(o, step, h);
      int rc = actor_contact_apply(o->actor, &hit.contact, hit.impulse, rate == 90 ? step % 2 : 0u,
                                   rate == 90 ? &rig.rate90 : &rig.rate60);
      EXPECT_EQ(rc, 0) << step;
      ok = ok && rc == 0;
    }
    for (uint32_t i = 200; i < 260; ++i)
      if (objects[i]->actor && objects[i]->actor->klass == GENERIC_CLASS_COUNTER)
        ok = ok && sequence_counter_message(objects[i]->actor, 500 + step % 3, x87_u32_to_f32(1 + step % 10)) == 0;
    int rc = rate == 90 ? rig.world_step_once() : 0;
    EXPECT_EQ(rc, 0) << step;
    rc = rig.update_bucket(1);
    EXPECT_EQ(rc, 0) << step;
    ok = ok && rc == 0;
    uint64_t h = 0xCBF29CE484222325ull;
    for (WorldObject* o : objects) {
      h = fnv(h, o->lit.transform, 64);
      h = fnv(h, &o->lit.state, 4);
      Actor* a = o->actor;
      // Flag bit 0 says the actor stepped; a restore sets it for the world step to come.
      uint32_t who[4] = {a ? a->kind : 99u, a ? a->klass : 99u, a ? who_id(a) : 0u, a ? a->flags & ~1u : 0u};
      h = fnv(h, who, sizeof who);
      if (!a) continue;
      h = fnv(h, &a->value, 4);
      if (a->kind == GENERIC_ACTOR_KIND) {
        GenericActor* g = reinterpret_cast<GenericActor*>(a);
        h = fnv(h, &g->countdown, 4);
        h = fnv(h, &g->count, 4);
        h = fnv(h, &g->step_mask, 4);
      }
      if (a->kind == BASIC_ACTOR_KIND) {
        BasicActor* b = reinterpret_cast<BasicActor*>(a);
        int32_t words[3] = {b->contact_cooldown, b->life, b->end_mode};
        h = fnv(h, words, sizeof words);
        h = fnv(h, &b->adopted, 1);
      }
      if (a->kind == IMPULSE_PROP_KIND) {
        ImpulseProp* p = impulse_prop_of(a);
        h = fnv(h, &p->state, sizeof p->state);
        h = fnv(h, p->box, sizeof p->box);
        uint32_t words[3] = {(uint32_t)p->contact_cooldown, p->box_valid, p->flag_byte};
        h = fnv(h, words, sizeof words);
        float part[16];
        for (int32_t i = 0; i < 8; ++i) {
          ok = ok && impulse_prop_part_get(a, i, part) == 0;
          h = fnv(h, part, sizeof part);
        }
      }
    }
    for (auto& p : rig.world.doubles.pushes) {
      h = fnv(h, &p.first, 4);
      h = fnv(h, p.second.data(), 16);
    }
    return h;
  }

  // The part poses of every prop as a draw would read them now.
  std::vector<float> poses() {
    std::vector<float> out;
    for (uint32_t i = 300; i < 340; ++i)
      for (int32_t part = 0; part < 8; ++part) {
        float m[16] = {};
        ok = ok && objects[i]->actor && impulse_prop_part_get(objects[i]->actor, part, m) == 0;
        out.insert(out.end(), m, m + 16);
      }
    return out;
  }

  // Every actor of bucket 1 from the tail, each record in a stream of its own, so that a
  // restore that puts each new actor at the head rebuilds the same order; the classes in
  // the order written.
  bool save(std::vector<MemoryStream>* streams, std::vector<uint32_t>* classes) {
    if (actor_registry_bucket_settle_self(&rig.registry, 1) != 0) return false;
    for (Actor* a = rig.registry.buckets[1].active_tail; a; a = a->prev) {
      streams->emplace_back();
      if (actor_record_write(a, &streams->back()) != 0) return false;
      classes->push_back(a->klass);
    }
    base = rig.registry.next_id;
    marker_base = rig.registry.next_marker_id;
    return true;
  }

  // In the inventory's order: the single-stage records and stage one of every basic actor
  // and impulse prop, then stage two of those.
  bool restore(std::vector<MemoryStream>* streams, const std::vector<uint32_t>& classes) {
    std::vector<Actor*> staged(classes.size(), nullptr);
    std::vector<ActorRestoreProgress> progress(classes.size(), ActorRestoreProgress{});
    for (size_t i = 0; i < classes.size(); ++i) {
      MemoryStream* s = &(*streams)[i];
      int rc = classes[i] == IMPULSE_PROP_CLASS ? kind5_restore_begin(&staged[i], &rig.context, 1, s, &progress[i])
               : two_stage(classes[i])
                   ? basic_actor_restore_begin(&staged[i], &rig.context, 1, classes[i], s, &progress[i])
                   : actor_record_read(classes[i], &staged[i], &rig.context, 1, s);
      EXPECT_EQ(rc, 0) << "record " << i << " class " << classes[i];
      if (rc != 0) return false;
    }
    for (size_t i = 0; i < classes.size(); ++i) {
      MemoryStream* s = &(*streams)[i];
      int rc = 0;
      if (classes[i] == IMPULSE_PROP_CLASS) rc = kind5_restore_finish(staged[i], s, &progress[i]);
      else if (two_stage(classes[i])) rc = basic_actor_restore_finish(staged[i], s, &progress[i]);
      EXPECT_EQ(rc, 0) << "record " << i << " class " << classes[i];
      if (rc != 0 || s->read_at != s->bytes.size()) return false;
      if (classes[i] == IMPULSE_PROP_CLASS) props.push_back(staged[i]);
    }
    base = rig.registry.next_id;
    marker_base = rig.registry.next_marker_id;
    begin();
    return ok;
  }
};

class RecordSessionAt : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RecordSessionAt, ARestoredWorldContinuesWithTheSameDigests) {
  const uint32_t rate = GetParam();
  RecordStreamDouble record_streams;
  std::vector<MemoryStream> streams;
  std::vector<uint32_t> classes;
  std::vector<uint64_t> a, b;
  std::vector<float> poses;
  uint32_t ended_before = 0, ended_after = 0, markers6 = 0;
  {
    // The rigs install the neighbour doubles for the whole program: one world at a time.
    RecordSession live(true, rate);
    ASSERT_TRUE(live.ok);
    for (uint32_t s = 0; s < kSaveStep; ++s) live.step(s);
    live.carriers();
    for (uint32_t i = 340; i < 370; ++i) {
      const Actor* t = live.objects[i]->actor;
      ended_before += !t || t->klass != BASIC_CLASS_TAKEOVER;
    }
    ASSERT_TRUE(live.save(&streams, &classes));
    poses = live.poses();
    for (uint32_t s = kSaveStep; s < kEndStep; ++s) a.push_back(live.step(s));
    ASSERT_TRUE(live.ok);
    for (uint32_t i = 340; i < 370; ++i) {
      const Actor* t = live.objects[i]->actor;
      ended_after += !t || t->klass != BASIC_CLASS_TAKEOVER;
      markers6 += t && t->klass == GENERIC_CLASS_MARKER;
    }
    for (uint32_t i = 370; i < 380; ++i) EXPECT_EQ(live.objects[i]->actor, nullptr);
    live.rig.retire_everything();
  }
  // Every kind of record went in, and lifetimes ran out on both sides of the save.
  for (uint32_t klass : {8u, 7u, 19u, 17u, 14u, 0u, 13u})
    EXPECT_NE(std::count(classes.begin(), classes.end(), klass), 0) << klass;
  EXPECT_GT(ended_before, 0u);
  EXPECT_GT(ended_after, ended_before);
  EXPECT_GT(markers6, 0u);
  RecordSession restored(false, rate);
  ASSERT_TRUE(restored.restore(&streams, classes));
  // Before any update the restored props are posed as the live ones were.
  EXPECT_EQ(restored.poses(), poses);
  for (uint32_t s = kSaveStep; s < kEndStep; ++s) b.push_back(restored.step(s));
  ASSERT_TRUE(restored.ok);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "step " << kSaveStep + i;
  EXPECT_NE(a.front(), a.back());
  if (rate == 90) {
    EXPECT_EQ(restored.rig.registry.stepping_rate, 90u);
    EXPECT_EQ(restored.rig.registry.step_counter, kEndStep - kSaveStep);
  }
  // The props moved under the riders' hits.
  uint32_t moving = 0;
  for (Actor* p : restored.props) moving += impulse_prop_of(p)->state.angle2 != 0.0f;
  EXPECT_GT(moving, 0u);
  restored.rig.retire_everything();
}

INSTANTIATE_TEST_SUITE_P(Rates, RecordSessionAt, ::testing::Values(60u, 90u));

}  // namespace
