// The module state record: prepared once, tied to one module start, and released only when
// that start has not begun or has retired.
#include <gtest/gtest.h>

#include "game/loop/module_state.h"
#include "host/common/status.h"

namespace {

TEST(ModuleState, PrepareOnceAndReleaseClears) {
  GameModuleState st = {};
  EXPECT_EQ(game_module_state_prepare(nullptr), ZARN_EINVAL);
  ASSERT_EQ(game_module_state_prepare(&st), 0);
  EXPECT_EQ(st.prepared, 1u);
  EXPECT_EQ(game_module_state_prepare(&st), ZARN_EBUSY);
  game_module_state_record_end(&st, 5);
  EXPECT_EQ(game_module_state_release(&st), 0);
  EXPECT_EQ(st.prepared, 0u);
  EXPECT_EQ(st.end_code, 0);
  // A record never prepared has nothing to free; a released one can be prepared again.
  EXPECT_EQ(game_module_state_release(&st), 0);
  EXPECT_EQ(game_module_state_release(nullptr), ZARN_EINVAL);
  EXPECT_EQ(game_module_state_prepare(&st), 0);
}

TEST(ModuleState, AttachRefusals) {
  GameModuleStart a = {}, b = {};
  GameModuleState st = {};
  EXPECT_EQ(game_module_state_attach(&st, &a), ZARN_EINVAL);  // not prepared
  ASSERT_EQ(game_module_state_prepare(&st), 0);
  EXPECT_EQ(game_module_state_attach(nullptr, &a), ZARN_EINVAL);
  EXPECT_EQ(game_module_state_attach(&st, nullptr), ZARN_EINVAL);
  EXPECT_EQ(game_module_state_attach(&st, &a), 0);
  EXPECT_EQ(game_module_state_attach(&st, &a), 0);  // the same start again is no change
  EXPECT_EQ(game_module_state_attach(&st, &b), ZARN_EBUSY);
  EXPECT_EQ(st.start, &a);
}

// The start's flags decide whether the record is in use: release refuses with 16 and keeps
// the record while the start has begun and not retired.
TEST(ModuleState, InUseFollowsTheStart) {
  struct Case {
    uint32_t started, retired;
    int release;
    uint32_t state;
  };
  const Case cases[] = {
      {0, 0, 0, MODULE_STATE_IDLE},           // a start refused before it began
      {1, 0, ZARN_EBUSY, MODULE_STATE_RUNNING},
      {1, 1, 0, MODULE_STATE_IDLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "started=" << c.started << " retired=" << c.retired);
    GameModuleStart start = {};
    start.started = c.started;
    start.retired = c.retired;
    GameModuleState st = {};
    ASSERT_EQ(game_module_state_prepare(&st), 0);
    ASSERT_EQ(game_module_state_attach(&st, &start), 0);
    game_module_state_record_end(&st, ZARN_ECANCELED);
    ModuleStateEnd end = {};
    game_module_state_end(&st, &end);
    EXPECT_EQ(end.end_code, ZARN_ECANCELED);
    EXPECT_EQ(end.state, c.state);
    EXPECT_EQ(game_module_state_release(&st), c.release);
    EXPECT_EQ(st.prepared, c.release == 0 ? 0u : 1u);
    EXPECT_EQ(st.start, c.release == 0 ? nullptr : &start);
  }
}

TEST(ModuleState, EndKeepsTheFirstCode) {
  GameModuleState st = {};
  ASSERT_EQ(game_module_state_prepare(&st), 0);
  game_module_state_record_end(&st, 0);
  game_module_state_record_end(&st, ZARN_ECANCELED);
  game_module_state_record_end(&st, ZARN_EIO);
  ModuleStateEnd end = {7, 7};
  game_module_state_end(&st, &end);
  EXPECT_EQ(end.end_code, ZARN_ECANCELED);
  EXPECT_EQ(end.state, MODULE_STATE_IDLE);
  game_module_state_end(nullptr, &end);
  EXPECT_EQ(end.end_code, 0);
  EXPECT_EQ(end.state, 0u);
}

}  // namespace
