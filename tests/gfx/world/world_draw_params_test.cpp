/*
 * Checks that world_draw_params_get gathers the holder, settings, renderer and avalanche parts
 * into one WorldDrawParams, and that a refused call leaves that record untouched. Each test starts
 * from Sources, a complete valid set of parts, and then removes or changes one thing.
 */
#include "gfx/world/world_draw_params.h"

#include <gtest/gtest.h>
#include <string.h>

#include "host/common/status.h"

namespace {

// The plain ints only lend distinct addresses to compare. The parts point into this same object,
// so a copy would still refer to the original's members.
struct Sources {
  int region = 0, record = 0, terrain = 0, caches = 0, avalanche_system = 0, sound[3] = {};
  WorldDrawHolderPart holder{1, 0, &region, {&sound[0], &sound[1], &sound[2]}, &caches};
  WorldDrawSettingsPart settings{0x55, &record, &terrain, {1.0f, 2.0f, 3.0f, 4.0f}};
  WorldDrawRendererPart renderer{0x1800000000020015ull, 12, 977};
  WorldDrawAvalanchePart avalanche{0.75f, &avalanche_system};
  WorldDrawInputs in{1, 1, &holder, &settings, &renderer, &avalanche};
};

TEST(WorldDrawParams, CopiesEachSourceIntoItsPlace) {
  Sources s;
  WorldDrawParams p;
  // Filling the record with a pattern exposes a field the call forgets to write, the zero field
  // included.
  memset(&p, 0xA5, sizeof p);
  ASSERT_EQ(world_draw_params_get(&s.in, &p), 0);
  EXPECT_EQ(p.state, 0x1800000000020015ull);
  EXPECT_EQ(p.world_draw_word, 0x55u);
  EXPECT_EQ(p.world_draw_record, &s.record);
  EXPECT_EQ(p.zero, 0u);
  EXPECT_EQ(p.world_draw_count, 12u);
  EXPECT_EQ(p.terrain_record, &s.terrain);
  EXPECT_EQ(p.world_vector[3], 4.0f);
  EXPECT_EQ(p.avalanche_level, 0.75f);
  EXPECT_EQ(p.avalanche, &s.avalanche_system);
  for (int k = 0; k < 3; k++) EXPECT_EQ(p.sound[k], &s.sound[k]);
  EXPECT_EQ(p.light_caches, &s.caches);
  EXPECT_EQ(p.region, &s.region);
  EXPECT_EQ(p.frame, 977u);
  s.in.avalanche = nullptr;  // a course without avalanche
  // p still holds the pointer and the 0.75 from the first call, so both have to be overwritten,
  // not skipped.
  ASSERT_EQ(world_draw_params_get(&s.in, &p), 0);
  EXPECT_EQ(p.avalanche, nullptr);
  EXPECT_EQ(p.avalanche_level, 0.0f);
}

TEST(WorldDrawParams, RefusalsLeaveTheRecord) {
  struct Case {
    const char* name;
    void (*spoil)(Sources*);
    int rc;
  } cases[] = {
      {"closed context", [](Sources* s) { s->in.context_open = 0; }, ZARN_EINVAL},
      {"no holder", [](Sources* s) { s->in.holder = nullptr; }, ZARN_EINVAL},
      {"no settings", [](Sources* s) { s->in.settings = nullptr; }, ZARN_EINVAL},
      {"no draw context", [](Sources* s) { s->in.renderer = nullptr; }, ZARN_EINVAL},
      {"off the renderer thread", [](Sources* s) { s->in.renderer_thread = 0; }, ZARN_EPERM},
      {"holder not bound", [](Sources* s) { s->holder.bound = 0; }, ZARN_EBUSY},
      {"no region data", [](Sources* s) { s->holder.region = nullptr; }, ZARN_EBUSY},
      {"holder closing", [](Sources* s) { s->holder.closing = 1; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    // Spoiling changes the parts for good, so each case gets its own set.
    Sources s;
    c.spoil(&s);
    WorldDrawParams p{};
    // 5 differs from the 977 a successful call would store.
    p.frame = 5;
    EXPECT_EQ(world_draw_params_get(&s.in, &p), c.rc) << c.name;
    EXPECT_EQ(p.frame, 5u) << c.name;
  }
  Sources s;
  EXPECT_EQ(world_draw_params_get(&s.in, nullptr), ZARN_EINVAL);
}

}  // namespace
