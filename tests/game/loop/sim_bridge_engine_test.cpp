#include <gtest/gtest.h>

#include "game/loop/sim_bridge_engine.h"
#include "host/common/status.h"
#include "tests/support/bridge_rig.h"

namespace {

// The staging's channel table over a real engine bridge: the binding, a lease at it, the
// replay and live frames, and the close.
TEST(SimBridgeEngine, LeasesTheFramesOfTheBinding) {
  BridgeRig rig;
  ASSERT_EQ(bridge_rig_open(&rig), 0);
  ASSERT_EQ(bridge_rig_publish(&rig, 1000000, 2000000, 0xF, 0, 1), 0);
  uint32_t consumed = 0;
  ASSERT_EQ(engine_bridge_sample_step(rig.bridge, &consumed), 0);
  SimBridgeOps ops;
  sim_bridge_engine_fill(&ops, rig.bridge);
  EXPECT_GT(ops.now(ops.context), 0u);
  uint64_t end = 0, token = 0;
  ASSERT_EQ(ops.query_binding(ops.context, nullptr, &end, &token), 0);
  EXPECT_EQ(end, 2000000u);
  uint64_t own_end = 0, own_token = 0;
  ASSERT_EQ(ops.query_binding(ops.context, rig.bridge, &own_end, &own_token), 0);
  EXPECT_EQ(own_end, end);
  EXPECT_EQ(own_token, token);
  EXPECT_EQ(ops.deadline_passed(ops.context, rig.bridge, end), 0);
  void* lease = nullptr;
  EXPECT_EQ(ops.lease_open(ops.context, rig.bridge, end, token + 1, &lease), ZARN_NOT_NOW);
  EXPECT_EQ(lease, nullptr);
  ASSERT_EQ(ops.lease_open(ops.context, nullptr, end, token, &lease), 0);
  InputFrameLease frame = {};
  ASSERT_EQ(ops.acquire_replay(ops.context, lease, end, &frame), 0);
  const InputFrame* got = nullptr;
  ASSERT_EQ(ops.frame_get(ops.context, lease, &frame, &got), 0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->end_ns, end);
  ASSERT_EQ(ops.release(ops.context, lease, &frame), 0);
  ASSERT_EQ(bridge_rig_publish(&rig, 3000000, 4000000, 0xF, 200, 2), 0);
  frame = {};
  ASSERT_EQ(ops.acquire_next(ops.context, lease, 4000000, &frame), 0);
  ASSERT_EQ(ops.frame_get(ops.context, lease, &frame, &got), 0);
  EXPECT_EQ(got->end_ns, 4000000u);
  ASSERT_EQ(ops.commit(ops.context, lease, &frame), 0);
  ASSERT_EQ(bridge_rig_publish(&rig, 5000000, 6000000, 0xF, 0, 3), 0);
  ASSERT_EQ(ops.catch_up(ops.context, lease, 6000000), 0);
  frame = {};
  EXPECT_EQ(ops.acquire_next(ops.context, lease, UINT64_MAX, &frame), ZARN_EAGAIN);
  ASSERT_EQ(ops.lease_close(ops.context, lease), 0);
  EXPECT_EQ(bridge_rig_close(&rig), 0);
}

}  // namespace
