/*
 * Runs course_setting_open and course_setting_close against a scripted ops table, so a test
 * decides what the light sets answer. SettingRig builds a holder and a setting that open accepts,
 * and its callbacks read SettingDouble, whose fields a test changes between calls. The holder's
 * setting counter and the setting's light_state together show whether a call took effect: both
 * change on success and neither on a refusal.
 */
#include "game/world/course_setting.h"

#include <gtest/gtest.h>

#include "game/world/world_holder.h"
#include "host/common/status.h"

namespace {

struct SettingDouble {
  CourseSettingWords words{};
  int state = 0;
  int create_rc = 0, destroy_rc = 0;
  uint32_t creates = 0, destroys = 0;
  RegionTable* region_seen = nullptr;
  CourseSettingOps ops{};
};
SettingDouble* sd(void* c) { return static_cast<SettingDouble*>(c); }

struct SettingRig {
  SettingDouble d;
  WorldHolder holder{};
  GameplayCourseSetting setting{};
  int region = 0;
  SettingRig() {
    holder.open = 1;
    holder.bound = 1;
    holder.render_settings = reinterpret_cast<RenderSettings*>(&holder);
    holder.region_node.region = reinterpret_cast<RegionTable*>(&region);
    // The context is the address of this rig's own member, so a copied rig would still report to
    // the double of the original. Use a rig where it was built.
    d.ops.context = &d;
    d.ops.words = [](void* c, CourseSettingWords* out) {
      *out = sd(c)->words;
      return 0;
    };
    d.ops.light_state = [](void* c) -> void* { return &sd(c)->state; };
    d.ops.light_sets_create = [](void* c, void*, RegionTable* region) {
      sd(c)->region_seen = region;
      // A refused create returns before the count but after region_seen is stored, so region_seen
      // alone does not show that sets were made.
      if (sd(c)->create_rc) return sd(c)->create_rc;
      sd(c)->creates++;
      return 0;
    };
    d.ops.light_sets_destroy = [](void* c, void*) {
      if (sd(c)->destroy_rc) return sd(c)->destroy_rc;
      sd(c)->destroys++;
      return 0;
    };
    setting.holder = &holder;
    setting.ops = &d.ops;
  }
};

TEST(CourseSetting, OpenCountsOnTheHolderAndCloseGivesItBack) {
  SettingRig rig;
  ASSERT_EQ(course_setting_open(&rig.setting), 0);
  EXPECT_EQ(rig.holder.setting, 1u);
  EXPECT_EQ(rig.setting.light_state, &rig.d.state);
  EXPECT_EQ(rig.d.region_seen, reinterpret_cast<RegionTable*>(&rig.region));
  EXPECT_EQ(course_setting_open(&rig.setting), ZARN_EBUSY);
  ASSERT_EQ(course_setting_close(&rig.setting), 0);
  EXPECT_EQ(rig.holder.setting, 0u);
  EXPECT_EQ(rig.d.destroys, 1u);
  EXPECT_EQ(course_setting_close(&rig.setting), 0);  // none: nothing to do
  EXPECT_EQ(rig.d.destroys, 1u);
}

TEST(CourseSetting, OpenRefusalsLeaveTheCounter) {
  struct Case {
    const char* what;
    void (*arrange)(SettingRig*);
    int rc;
  } cases[] = {
      {"holder closing", [](SettingRig* r) { r->holder.closing = 1; }, ZARN_EINVAL},
      {"holder unbound", [](SettingRig* r) { r->holder.bound = 0; }, ZARN_EINVAL},
      {"no region record", [](SettingRig* r) { r->holder.region_node.region = nullptr; }, ZARN_EINVAL},
      {"lights ready", [](SettingRig* r) { r->d.words.light_ready = 1; }, ZARN_EBUSY},
      {"zone source", [](SettingRig* r) { r->d.words.light_zone_source = 1; }, ZARN_EBUSY},
      {"counter full", [](SettingRig* r) { r->holder.setting = UINT32_MAX; }, ZARN_EOVERFLOW},
      {"sets fail", [](SettingRig* r) { r->d.create_rc = ZARN_ENOMEM; }, ZARN_ENOMEM},
  };
  for (const Case& c : cases) {
    SettingRig rig;
    c.arrange(&rig);
    // Read after arrange, because the "counter full" case sets the counter itself: before is
    // UINT32_MAX there and 0 in the others.
    const uint32_t before = rig.holder.setting;
    EXPECT_EQ(course_setting_open(&rig.setting), c.rc) << c.what;
    EXPECT_EQ(rig.holder.setting, before) << c.what;
    EXPECT_EQ(rig.setting.light_state, nullptr) << c.what;
  }
}

// In the two script cases the third word is 2 and the fourth decides: 1 holds the close back, 3
// lets it through.
TEST(CourseSetting, CloseWaitsWhileRidersAreLit) {
  struct Case {
    const char* what;
    void (*arrange)(CourseSettingWords*);
    int rc;
  } cases[] = {
      {"world borrows", [](CourseSettingWords* w) { w->world_borrows = 1; }, ZARN_EBUSY},
      {"script phase, race phase 1", [](CourseSettingWords* w) { w->script = {0, 0, 2, 1}; }, ZARN_EBUSY},
      {"script phase, race phase 3", [](CourseSettingWords* w) { w->script = {0, 0, 2, 3}; }, 0},
      {"session busy", [](CourseSettingWords* w) { w->session_busy = 1; }, ZARN_EBUSY},
      {"player frame", [](CourseSettingWords* w) { w->player_frame = 1; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SettingRig rig;
    ASSERT_EQ(course_setting_open(&rig.setting), 0);
    // Changed only after the open has succeeded, so the code under test comes from the close.
    c.arrange(&rig.d.words);
    EXPECT_EQ(course_setting_close(&rig.setting), c.rc) << c.what;
    EXPECT_EQ(rig.holder.setting, c.rc ? 1u : 0u) << c.what;
    rig.d.words = CourseSettingWords{};
    // Where the first close already returned 0, this one finds nothing open and returns 0 as well.
    EXPECT_EQ(course_setting_close(&rig.setting), 0) << c.what;
  }
  SettingRig rig;
  ASSERT_EQ(course_setting_open(&rig.setting), 0);
  // The setting still counts as open while the counter is 0. Taking one away would wrap it to
  // UINT32_MAX, so the close refuses and keeps its state for the calls below.
  rig.holder.setting = 0;  // given back behind its back
  EXPECT_EQ(course_setting_close(&rig.setting), ZARN_EINVAL);
  rig.d.destroy_rc = ZARN_EBUSY;
  rig.holder.setting = 1;
  EXPECT_EQ(course_setting_close(&rig.setting), ZARN_EBUSY);
  // A failed destroy keeps light_state, which lets the same close be tried again.
  EXPECT_NE(rig.setting.light_state, nullptr);
  rig.d.destroy_rc = 0;
  EXPECT_EQ(course_setting_close(&rig.setting), 0);
}

}  // namespace
