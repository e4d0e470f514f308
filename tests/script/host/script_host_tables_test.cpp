#include "script/host/script_host_tables.h"

#include <gtest/gtest.h>

#include "host/common/status.h"
#include "script/host/script_host.h"
#include "tests/support/script_archive.h"

namespace {

TEST(ScriptHostTables, TheBootServiceBringsTheHostUpAndTakesItDown) {
  BootNeighbours t = *boot_neighbours_unbuilt();
  script_host_fill_boot_neighbours(&t);
  ScriptFiles files;
  ScriptArchive archive;
  archive.master(script_master_bytes({{1, 2, 0}}));
  ASSERT_TRUE(files.start(archive));
  ScriptHost* host = nullptr;
  int32_t error = -1;
  ASSERT_EQ(t.script_host_init(t.context, &host, &error), 1);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->active_slot.load(), 2);
  ScriptHost* other = host;
  EXPECT_EQ(t.script_host_init(t.context, &other, &error), 0) << "an occupied slot";
  const ScriptLeafOps* leaf = script_host_leaf_ops();
  EXPECT_EQ(leaf->targets(leaf->context, host), &host->targets);
  EXPECT_EQ(leaf->ready(leaf->context, host), 0) << "not bound yet";
  int32_t priority = 20;
  ASSERT_EQ(t.script_host_bind(t.context, host, files.service, &priority, &error), 1) << error;
  EXPECT_EQ(leaf->ready(leaf->context, host), 1);
  EXPECT_EQ(host->master.count, 1u);
  EXPECT_EQ(t.script_host_bind(t.context, host, files.service, &priority, &error), 0) << "bound twice";
  EXPECT_NE(error, 0);
  EXPECT_EQ(t.script_host_busy(t.context, host), 0);
  host->load_busy = 1;
  EXPECT_EQ(t.script_host_busy(t.context, host), 1);
  host->load_busy = 0;
  host->slots_open = 1;
  EXPECT_EQ(t.script_host_release_master(t.context, host, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  host->slots_open = 0;
  int anim = 0;
  host->package_animation = (AnimBankSet*)&anim;
  t.script_host_clear_pending(t.context, host);
  EXPECT_EQ(host->package_animation, nullptr);
  EXPECT_EQ(t.script_host_release_master(t.context, host, &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(host->files, nullptr);
  t.script_host_close(t.context, &host);
  EXPECT_EQ(host, nullptr);
}

TEST(ScriptHostTables, BorrowsSlotsAndTheHold) {
  ScriptHost host;
  script_host_init(&host);
  GameScriptOps game = {};
  script_host_fill_game_script(&game);
  RaceFlowOps flow = *race_flow_ops_unbuilt();
  script_host_fill_race_flow(&flow);
  GameplayNeighbourOps play = *gameplay_neighbours_unbuilt()->ops;
  script_host_fill_gameplay(&play);
  EXPECT_EQ(play.script_borrow(play.context, &host), 0);
  EXPECT_EQ(flow.host_borrow_add(flow.context, &host, 1), 0);
  EXPECT_EQ(game.script_host_borrow_count(game.context, &host), 2u);
  EXPECT_EQ(play.script_return(play.context, &host), 0);
  EXPECT_EQ(flow.host_borrow_add(flow.context, &host, -1), 0);
  EXPECT_EQ(flow.host_borrow_add(flow.context, &host, -1), ZARN_EINVAL) << "below zero";
  host.borrows = UINT32_MAX - 1;
  EXPECT_EQ(flow.host_borrow_add(flow.context, &host, 1), ZARN_EOVERFLOW) << "the full mark";
  host.borrows = 0;
  RaceFlowHostWords words = {};
  EXPECT_EQ(flow.host_words(flow.context, &host, &words), 0);
  EXPECT_EQ(words.ready, 0u);
  EXPECT_EQ(game.script_host_active_player(game.context, &host), 2);
  host.active_slot.store(1);
  EXPECT_EQ(game.script_host_active_player(game.context, &host), 1);
  EXPECT_EQ(flow.hold_set(flow.context, &host, 30), ZARN_EINVAL) << "not open";
  host.open = 1;
  host.slots.host_open = 1;
  EXPECT_EQ(flow.hold_set(flow.context, &host, 30), 0);
  EXPECT_EQ(script_host_hold(&host), 30);
  ASSERT_EQ(script_host_slots_init(&host.slots), 0);
  // A continue for an owner that does not hold the slot is done at once without a step.
  int owner = 0;
  StepResult r = {};
  EXPECT_EQ(flow.slot_continue(flow.context, &host, 0, &owner, &r), 0);
  EXPECT_EQ(r.done, 1u);
  int32_t still = -1;
  EXPECT_EQ(flow.slot_run(flow.context, &host, 0, &owner, &still, &r), ZARN_ENOTSUP) << "the stand-in step";
  EXPECT_EQ(still, 0);
}

}  // namespace

namespace {

int accept_none(ScriptHandlerMember*, ScriptTrackSet*, uint32_t, int* accept, int*) {
  *accept = 0;
  return 1;
}

TEST(ScriptHostTables, TheBootServiceReadsAndEmptiesRegistrySlots) {
  BootNeighbours t = *boot_neighbours_unbuilt();
  script_host_fill_boot_neighbours(&t);
  ScriptHost host;
  script_host_init(&host);
  ScriptHandlerMemberOps ops = {};
  ops.accept = accept_none;
  ScriptHandlerMember member = {};
  member.ops = &ops;
  member.entry = -1;
  ScriptHandlerMember* members[] = {&member};
  ScriptHandlerGroup group = {};
  group.members = members;
  group.capacity = 1;
  group.slot = -1;
  group.direct = 1;
  int32_t slot = -1;
  int status = -1;
  ASSERT_EQ(script_object_registry_add(&host.registry, &group, &slot, &status), 1);
  EXPECT_EQ(t.script_object_registry_get(t.context, &host, (uint32_t)slot), &group);
  EXPECT_EQ(t.script_object_registry_get(t.context, &host, 1), nullptr);
  EXPECT_EQ(t.script_object_registry_get(t.context, &host, 20), nullptr);
  member.held = 1;
  int32_t error = -1;
  EXPECT_EQ(t.script_object_registry_remove(t.context, &host, (uint32_t)slot, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY) << "a held member keeps the group";
  member.held = 0;
  EXPECT_EQ(t.script_object_registry_remove(t.context, &host, (uint32_t)slot, &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(t.script_object_registry_get(t.context, &host, (uint32_t)slot), nullptr);
  EXPECT_EQ(member.entry, -1);
  EXPECT_EQ(t.script_object_registry_remove(t.context, &host, 3, &error), 1) << "a free slot";
}

}  // namespace
