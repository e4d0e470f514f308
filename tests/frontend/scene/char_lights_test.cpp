// The light set a rider is drawn under: the name by rider and the lookup's fallback.
#include <gtest/gtest.h>

#include "frontend/scene/char_lights.h"
#include "frontend/scene/char_scene.h"
#include "gfx/world/light_table.h"

namespace {

// Rider 0 moves to entry 6 when the other-light byte is set, while rider 3 keeps its own entry
// with the same byte set. Riders 7 and 8 use entry 6 even with the byte clear. -1 and 10 sit just
// outside the range 0 to 9 and get "fe_map".
TEST(CharSceneLightName, ByRiderAndTheOtherLightByte) {
  const CharSceneTransform base = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  CharacterScene s;
  character_scene_init(&s, &base);
  struct Case {
    int32_t rider;
    uint8_t other;
    const char* name;
  } cases[] = {
      {0, 0, kCharSceneLightNames[0]}, {0, 1, kCharSceneLightNames[6]}, {7, 0, kCharSceneLightNames[6]},
      {8, 0, kCharSceneLightNames[6]}, {3, 1, kCharSceneLightNames[3]}, {9, 0, kCharSceneLightNames[9]},
      {6, 0, kCharSceneLightNames[6]}, {-1, 0, "fe_map"},                {10, 0, "fe_map"},
  };
  for (const Case& c : cases) {
    s.rider = c.rider;
    s.other_light = c.other;
    EXPECT_STREQ(character_scene_light_name(&s), c.name) << c.rider << " " << (int)c.other;
  }
  EXPECT_STREQ(character_scene_light_name(nullptr), "fe_map");
}

TEST(LightSetFind, ByNameWithTheFirstSetAsFallback) {
  const char* names[3] = {"rider00", "rider06", "fe_map"};
  LightRecord records[3] = {};
  WorldLightTable t = {};
  t.count = 3;
  t.names = names;
  t.records = records;
  EXPECT_EQ(light_set_find(&t, "rider06"), &records[1]);
  EXPECT_EQ(light_set_find(&t, "fe_map"), &records[2]);
  // An unknown name and a null name both give the first record, so the order of the table decides
  // which set is the fallback.
  EXPECT_EQ(light_set_find(&t, "nobody"), &records[0]);
  EXPECT_EQ(light_set_find(&t, nullptr), &records[0]);
  WorldLightTable empty = t;
  empty.count = 0;
  EXPECT_EQ(light_set_find(&empty, "rider06"), nullptr);
  WorldLightTable negative = t;
  // The top bit makes this count negative when read as a signed 32-bit number; the lookup must
  // treat it as empty, although the arrays are valid.
  negative.count = 0x80000000u;
  EXPECT_EQ(light_set_find(&negative, "rider06"), nullptr);
  WorldLightTable no_names = t;
  no_names.names = nullptr;
  EXPECT_EQ(light_set_find(&no_names, "rider06"), nullptr);
  // With either array missing there is no fallback, only null.
  WorldLightTable no_records = t;
  no_records.records = nullptr;
  EXPECT_EQ(light_set_find(&no_records, "rider06"), nullptr);
  EXPECT_EQ(light_set_find(nullptr, "rider06"), nullptr);
}

}  // namespace
