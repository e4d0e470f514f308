#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/actors/world_step.h"
#include "host/float/x87.h"
#include "tests/support/impulse_sway_rig.h"
#include "tests/support/step_digest.h"

namespace {

// 200 impulse props of 8 parts with varied springs and 100 sway strips in chains of ten
// (each chain ending at a bare object, so hits make new strips there), at 90 steps per
// second for 150 steps: every step riders hit 12 props and 3 strips, the world step runs
// and every actor takes its frame update. One digest per step of every state, part, box,
// sway, spring and vertex.
std::vector<uint64_t> run_session(bool* ok) {
  ImpulseSwayRig rig;
  *ok = rig.ok;
  std::vector<Actor*> props;
  for (uint32_t i = 0; i < 200; ++i) {
    WorldObject* o = rig.object();
    o->lit.transform[14] = x87_u32_to_f32(i % 17);
    ImpulsePropParams q = impulse_params(x87_u32_to_f32(20 + i % 40), x87_store_f32(x87_mul_f32(x87_u32_to_f32(i % 5), 0.5f)),
                                         x87_u32_to_f32(30 + i % 25), x87_store_f32(x87_mul_f32(x87_u32_to_f32(i % 7), 0.25f)),
                                         0.01f, x87_u32_to_f32(500 + 37 * (i % 11)));
    Actor* a = nullptr;
    *ok = *ok && impulse_prop_create(&a, &rig.context, o, &q) == 0;
    props.push_back(a);
  }
  std::vector<Actor*> strips;
  std::vector<WorldObject*> strip_objects;
  for (uint32_t chain = 0; chain < 10; ++chain) {
    std::vector<WorldObject*> line;
    for (uint32_t k = 0; k < 11; ++k) line.push_back(rig.strip_object());
    for (uint32_t k = 0; k < 10; ++k) {
      SwayStripSetup setup = {(int32_t)k, (chain + k) % 2, x87_store_f32(x87_mul_f32(x87_u32_to_f32(1 + chain % 3), 0.5f)), 0};
      Actor* a = nullptr;
      *ok = *ok && sway_strip_create(&a, &rig.context, line[k], rig.handle_of(line[k]), &setup) == 0;
      strips.push_back(a);
    }
    for (uint32_t k = 0; k < 10; ++k) {
      uint32_t left = k ? rig.handle_of(line[k - 1]) : WORLD_HANDLE_SELF;
      *ok = *ok && sway_strip_links_set(strips[chain * 10 + k], left, rig.handle_of(line[k + 1])) == 0;
    }
    strip_objects.insert(strip_objects.end(), line.begin(), line.end());
  }
  *ok = *ok && actor_registry_bucket_settle_self(&rig.registry, 1) == 0 && rig.stepping_begin() == 0;
  std::vector<uint64_t> digests;
  for (uint32_t step = 0; step < 150 && *ok; ++step) {
    for (uint32_t h = 0; h < 12; ++h) {
      Actor* a = props[(step * 13 + h * 17) % 200];
      PropHit hit = prop_hit(actor_object(a), step, h);
      *ok = *ok && actor_contact_apply(a, &hit.contact, hit.impulse, step % 2, &rig.rate90) == 0;
    }
    for (uint32_t h = 0; h < 3; ++h) {
      // Strips retire at rest: each hit goes to whatever strip holds the object now.
      WorldObject* o = strip_objects[(step * 7 + h * 31) % 110];
      ControllerContact k = {};
      k.axis[0] = 1.0f;
      k.velocity[0] = x87_u32_to_f32(400 + (step * 11 + h) % 600);
      k.scalar = h % 2 ? -1.0f : 1.0f;
      if (o->actor) *ok = *ok && sway_strip_contact(o->actor, &k) == 0;
    }
    int rc = rig.world_step_once();
    int ru = rig.update_bucket(1);
    EXPECT_EQ(rc, 0) << step;
    EXPECT_EQ(ru, 0) << step;
    *ok = *ok && rc == 0 && ru == 0;
    uint64_t h = 0xCBF29CE484222325ull;
    for (Actor* a : props) {
      ImpulseProp* p = impulse_prop_of(a);
      h = fnv(h, &p->state, sizeof p->state);
      h = fnv(h, p->box, sizeof p->box);
      float part[16];
      for (int32_t i = 0; i < 8; ++i) {
        *ok = *ok && impulse_prop_part_get(a, i, part) == 0;
        h = fnv(h, part, sizeof part);
      }
    }
    for (WorldObject* o : strip_objects) {
      SwayStrip* s = o->actor ? sway_strip_of(o->actor) : nullptr;
      uint32_t id = s ? s->actor.id : 0;
      h = fnv(h, &id, 4);
      h = fnv(h, &o->lit.state, 4);
      if (!s) continue;
      h = fnv(h, &s->sway, 4);
      h = fnv(h, &s->spring, sizeof s->spring);
      h = fnv(h, s->vertices, sizeof s->vertices);
    }
    digests.push_back(h);
  }
  // Hits reached the bare ends of some chains.
  uint32_t made = 0;
  for (uint32_t chain = 0; chain < 10; ++chain) made += strip_objects[chain * 11 + 10]->actor != nullptr;
  EXPECT_GT(made, 0u);
  return digests;
}

TEST(ImpulseSwaySession, TwoRunsGiveTheSameDigestsEveryStep) {
  bool ok1 = false, ok2 = false;
  std::vector<uint64_t> a = run_session(&ok1);
  std::vector<uint64_t> b = run_session(&ok2);
  ASSERT_TRUE(ok1);
  ASSERT_TRUE(ok2);
  ASSERT_EQ(a.size(), 150u);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "step " << i;
  EXPECT_NE(a[0], a[1]);
  EXPECT_NE(a[148], a[149]);
}

}  // namespace
