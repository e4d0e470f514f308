// The program's loop links over a real engine bridge: the ports, the intake of samples in
// order and by time limit, the next sample's time, the jump to the newest, the binding's
// state and the deadline.
#include <gtest/gtest.h>

#include "game/loop/game_loop.h"
#include "host/common/status.h"
#include "tests/support/bridge_rig.h"

namespace {

TEST(GameLoopLinks, TakeTheBridgesSamplesInOrderAndByTime) {
  BridgeRig rig;
  ASSERT_EQ(bridge_rig_open(&rig), 0);
  const GameLoopLinks* l = game_loop_links_bridge();
  EngineBridge* b = rig.bridge;
  EXPECT_EQ(l->engine_bridge_source_worker(l->context, b), engine_bridge_source_worker(b));
  for (uint32_t port = 0; port < 4; ++port) {
    EXPECT_EQ(l->engine_bridge_port_frame(l->context, b, port), engine_bridge_port_frame(b, port));
    EXPECT_NE(l->engine_bridge_port_frame(l->context, b, port), nullptr);
  }
  EXPECT_EQ(l->engine_bridge_port_frame(l->context, b, 4), nullptr);

  uint32_t taken = 7;
  uint64_t t = 1;
  EXPECT_EQ(l->engine_bridge_input_poll(l->context, b, &taken), 0) << "nothing pending is no failure";
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(l->engine_bridge_input_next_time(l->context, b, &t), ZARN_EAGAIN);

  ASSERT_EQ(bridge_rig_publish(&rig, 1000000, 2000000, 0x1, 0, 1), 0);
  ASSERT_EQ(bridge_rig_publish(&rig, 2000000, 3000000, 0x1, 100, 2), 0);
  ASSERT_EQ(l->engine_bridge_input_next_time(l->context, b, &t), 0);
  EXPECT_EQ(t, 2000000u);
  // A limit before the oldest sample's end takes nothing; at its end it is taken.
  EXPECT_EQ(l->engine_bridge_input_take_until(l->context, b, 1999999, &taken), ZARN_EAGAIN);
  EXPECT_EQ(taken, 0u);
  ASSERT_EQ(l->engine_bridge_input_take_until(l->context, b, 2000000, &taken), 0);
  EXPECT_EQ(taken, 1u);
  ASSERT_EQ(l->engine_bridge_input_poll(l->context, b, &taken), 0);
  EXPECT_EQ(taken, 1u);
  EXPECT_EQ(l->engine_bridge_binding_state(l->context, b), 0);

  // Three more: the jump passes over all of them, and nothing is left to take.
  for (uint64_t i = 0; i < 3; ++i) {
    ASSERT_EQ(bridge_rig_publish(&rig, 3000000 + i * 1000000, 4000000 + i * 1000000, 0x1, 0, 3 + i), 0);
  }
  EXPECT_EQ(l->engine_bridge_input_skip_to_latest(l->context, b), 3u);
  EXPECT_EQ(l->engine_bridge_input_next_time(l->context, b, &t), ZARN_EAGAIN);
  EXPECT_EQ(l->engine_bridge_input_poll(l->context, b, &taken), 0);
  EXPECT_EQ(taken, 0u);

  EXPECT_EQ(l->engine_bridge_deadline_passed(l->context, b, 0), 0);
  EXPECT_EQ(l->engine_bridge_deadline_passed(l->context, b, UINT64_MAX), ZARN_EAGAIN);
  EXPECT_EQ(bridge_rig_close(&rig), 0);
}

TEST(GameLoopLinks, RefuseMissingArgumentsWithoutTouchingTheBridge) {
  const GameLoopLinks* l = game_loop_links_bridge();
  uint32_t taken = 0;
  uint64_t t = 0;
  EXPECT_EQ(l->engine_bridge_input_poll(l->context, nullptr, &taken), ZARN_EINVAL);
  EXPECT_EQ(l->engine_bridge_input_take_until(l->context, nullptr, 0, &taken), ZARN_EINVAL);
  EXPECT_EQ(l->engine_bridge_input_next_time(l->context, nullptr, &t), ZARN_EINVAL);
  EXPECT_EQ(l->engine_bridge_input_skip_to_latest(l->context, nullptr), 0u);
  EXPECT_EQ(l->engine_bridge_binding_state(l->context, nullptr), ZARN_EINVAL);
  EXPECT_EQ(l->engine_bridge_deadline_passed(l->context, nullptr, 0), ZARN_EINVAL);
  EXPECT_EQ(l->engine_bridge_port_frame(l->context, nullptr, 0), nullptr);
  EXPECT_EQ(l->engine_bridge_source_worker(l->context, nullptr), nullptr);
}

}  // namespace
