/*
 * Fills the function tables that the boot, gameplay, race flow, state entry, course phase and
 * travel code call, and checks that their entries work on a real ScriptHost. Each test copies a
 * default table, lets a script_host_fill function put in the host's entries, then calls through
 * the copy and looks at the host's fields. The boot entries follow a fixed life: init, bind, clear
 * pending, release of the master data, close. Boot entries that return 1 for success and 0 for
 * failure give the reason in an error word, while the flow entries return 0 or a ZARN code.
 */
#include "script/host/script_host_tables.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <vector>

#include "files/boot/boot_service.h"
#include "files/read_queue.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "gfx/renderer/screen_fade_process.h"
#include "host/common/status.h"
#include "script/host/script_handlers.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "tests/support/gameplay_doubles.h"
#include "tests/support/script_archive.h"

namespace {

// The host's leaf table in the process-wide slot while a test runs, as the program has it.
struct HostLeafOps {
  // The install call returns the table that was there before, and the destructor puts it back even
  // when an ASSERT leaves the test early. Declared first in a test, it is destroyed last, after
  // the objects that may still use the table.
  const ScriptLeafOps* before = script_leaf_ops_install(script_host_leaf_ops());
  ~HostLeafOps() { script_leaf_ops_install(before); }
};

TEST(ScriptHostTables, TheBootServiceBringsTheHostUpAndTakesItDown) {
  // The table is copied by value, so the fill changes this local copy and not the shared default.
  BootNeighbours t = *boot_neighbours_unbuilt();
  script_host_fill_boot_neighbours(&t);
  ScriptFiles files;
  ScriptArchive archive;
  // One master record goes into the archive, which is why the bind below ends with a master count
  // of 1.
  archive.master(script_master_bytes({{1, 2, 0}}));
  ASSERT_TRUE(files.start(archive));
  ScriptHost* host = nullptr;
  int32_t error = -1;
  ASSERT_EQ(t.script_host_init(t.context, &host, &error), 1);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->active_slot.load(), 2);
  // Init wants an empty pointer to write to. Here it already holds a host, so the call fails
  // instead of overwriting it.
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
  // Open slots block the release of the master data. The refusal is ZARN_EBUSY and the same call
  // succeeds later, once the slots are closed and the pending links are cleared.
  host->slots_open = 1;
  EXPECT_EQ(t.script_host_release_master(t.context, host, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  host->slots_open = 0;
  int anim = 0;
  // Any non-null address will do, as the test compares the pointer and does not read through it.
  host->package_animation = (AnimBankSlots*)&anim;
  t.script_host_clear_pending(t.context, host);
  EXPECT_EQ(host->package_animation, nullptr);
  EXPECT_EQ(t.script_host_release_master(t.context, host, &error), 1);
  EXPECT_EQ(error, 0);
  // The release drops the host's link to the file service, and the close that follows sets the
  // caller's pointer to null.
  EXPECT_EQ(host->files, nullptr);
  t.script_host_close(t.context, &host);
  EXPECT_EQ(host, nullptr);
}

// The loader link takes the boot's read queue and the leaf targets the read queue set:
// the bank records and the current-channel word become the publishing links.
TEST(ScriptHostTables, TheLoaderLinkTakesTheReadQueueAndTheLeafTargets) {
  // The leaf table has to be installed before the read queue sets its targets, since it is what
  // leads from a host to the host's targets.
  HostLeafOps leaf;
  ScriptFiles files;
  ASSERT_TRUE(files.start(ScriptArchive{}));
  AsyncReadQueue reads = {};
  int32_t error = 0;
  ASSERT_TRUE(async_read_queue_init(&reads, files.service, &error));
  ScriptHost host;
  script_host_init(&host);
  ScriptPackageQueue loader = {};
  // The link is refused while the host has no targets, and it leaves host.loader null so that a
  // later try can still succeed.
  EXPECT_EQ(script_host_loader_link(&host, &loader, &reads), ZARN_EINVAL) << "no targets yet";
  EXPECT_EQ(host.loader, nullptr);
  int banks[2] = {};
  // The host keeps the address of this word, not its value, so the word must live as long as the
  // link is used.
  int32_t channel = SCRIPT_HOST_NO_CHANNEL;
  ASSERT_EQ(
      async_read_queue_set_targets(&host, (AnimBankSlots*)&banks[0], nullptr, (SoundBankSlots*)&banks[1], &channel), 0);
  // These three refusals come after the targets are set, so the null argument is the cause. They
  // leave nothing half linked: the proper call after them gets 0 and not ZARN_EALREADY.
  EXPECT_EQ(script_host_loader_link(nullptr, &loader, &reads), ZARN_EINVAL);
  EXPECT_EQ(script_host_loader_link(&host, nullptr, &reads), ZARN_EINVAL);
  EXPECT_EQ(script_host_loader_link(&host, &loader, nullptr), ZARN_EINVAL);
  ASSERT_EQ(script_host_loader_link(&host, &loader, &reads), 0);
  EXPECT_EQ(host.loader, &loader);
  EXPECT_EQ(loader.reads, &reads);
  EXPECT_TRUE(script_package_queue_idle(&loader));
  EXPECT_EQ(host.package_animation, (AnimBankSlots*)&banks[0]);
  EXPECT_EQ(host.package_sound, (SoundBankSlots*)&banks[1]);
  EXPECT_EQ(host.current_channel, &channel);
  // A host takes one loader. The second link fails and the first loader stays in place.
  ScriptPackageQueue other = {};
  EXPECT_EQ(script_host_loader_link(&host, &other, &reads), ZARN_EALREADY);
  EXPECT_EQ(host.loader, &loader);
  EXPECT_TRUE(async_read_queue_shutdown(&reads, &error)) << error;
}

// The boot's bind links the loader of the read queue of the boot service that holds the
// host, found through the current game module the mount attached the host to.
TEST(ScriptHostTables, TheBootsBindLinksTheLoaderOfItsService) {
  HostLeafOps leaf;
  BootNeighbours t = *boot_neighbours_unbuilt();
  script_host_fill_boot_neighbours(&t);
  ScriptFiles files;
  ScriptArchive archive;
  archive.master(script_master_bytes({{1, 2, 0}}));
  ASSERT_TRUE(files.start(archive));
  GameplayRig rig;
  // The zeroed block gives a null script_host pointer, which the init below needs, and it stays
  // owned by the test until the free at the end.
  BootService* boot = (BootService*)calloc(1, sizeof(BootService));
  ASSERT_NE(boot, nullptr);
  int32_t error = 0;
  ASSERT_TRUE(async_read_queue_init(&boot->read_queue, files.service, &error));
  // The host is created straight into the boot service's own field, because the bind compares that
  // field with its host to decide whether this service's read queue belongs to it.
  ASSERT_EQ(t.script_host_init(t.context, &boot->script_host, &error), 1);
  ScriptHost* host = boot->script_host;
  int banks[2] = {};
  boot->slot_count = SCRIPT_HOST_NO_CHANNEL;
  ASSERT_EQ(async_read_queue_set_targets(host, (AnimBankSlots*)&banks[0], nullptr, (SoundBankSlots*)&banks[1],
                                         &boot->slot_count),
            0);
  // The boot link, the module's host and the registration must all be in place before the bind,
  // which starts its search for the read queue at the current module.
  rig.links->boot = boot;
  rig.module->script_host = host;
  ASSERT_EQ(game_module_register(rig.module.get()), 0);
  // The handler set is made before the bind and installed by it.
  ScriptHandlers* handlers = nullptr;
  ASSERT_EQ(t.script_handlers_init(t.context, host, &handlers, &error), 1) << error;
  ASSERT_NE(handlers, nullptr);
  ScriptHandlers* second = nullptr;
  EXPECT_EQ(t.script_handlers_init(t.context, host, &second, &error), 0) << "one set per host";
  EXPECT_EQ(second, nullptr);
  // The handle the table gives out is the handler set under another type, so the cast lets the
  // test reach its rows.
  ScriptHandlerSet* set = (ScriptHandlerSet*)handlers;
  // Making the set does not touch the registry. The bind gives the registry its owner and puts the
  // group of row 0 into slot 0.
  EXPECT_EQ(host->registry.owner, nullptr);
  int32_t priority = 20;
  EXPECT_EQ(t.script_host_bind(t.context, host, files.service, &priority, &error), 1) << error;
  EXPECT_EQ(script_handlers_of(&host->registry), set);
  EXPECT_EQ(host->registry.slots[0], &set->rows[0].group);
  EXPECT_EQ(t.script_handlers_busy(t.context, host, handlers), 0);
  ASSERT_NE(host->loader, nullptr);
  EXPECT_EQ(host->loader->reads, &boot->read_queue);
  EXPECT_EQ(host->current_channel, &boot->slot_count);
  EXPECT_EQ(host->package_sound, (SoundBankSlots*)&banks[1]);
  EXPECT_EQ(t.script_host_busy(t.context, host), 0);
  // A host neither the current module nor its boot service holds binds without a loader.
  ScriptHost* lone = nullptr;
  ASSERT_EQ(t.script_host_init(t.context, &lone, &error), 1);
  // This host gets the same targets as the first one, so missing targets are not why its loader
  // stays null.
  ASSERT_EQ(async_read_queue_set_targets(lone, (AnimBankSlots*)&banks[0], nullptr, (SoundBankSlots*)&banks[1],
                                         &boot->slot_count),
            0);
  EXPECT_EQ(t.script_host_bind(t.context, lone, files.service, &priority, &error), 1) << error;
  EXPECT_EQ(lone->loader, nullptr);
  // The rig's context and the host go before the module may leave.
  rig.module->gameplay_context = nullptr;
  rig.module->script_host = nullptr;
  EXPECT_EQ(game_module_unregister(rig.module.get()), 0);
  EXPECT_EQ(game_module_current_get(), nullptr);
  // A row's fade keeps the set busy, and the release of the master data waits for it: the
  // handler groups leave the registry before the host's close.
  ScreenFadeProcess fade = {};
  // The fade carries no request of its own, with kind SCREEN_FADE_KIND_NONE, yet a row that points
  // to it is enough to make the set busy.
  fade.request.word = -1;
  fade.request.kind = SCREEN_FADE_KIND_NONE;
  ASSERT_EQ(script_handler_row_fade_set(set, 0, &fade), 0);
  EXPECT_EQ(t.script_handlers_busy(t.context, host, handlers), 1);
  t.script_host_clear_pending(t.context, host);
  // A refused release leaves the registry as it was: slot 0 still holds the group of row 0, and
  // the call can be repeated once the row lets go of its fade.
  EXPECT_EQ(t.script_host_release_master(t.context, host, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(host->registry.slots[0], &set->rows[0].group);
  ASSERT_EQ(script_handler_row_fade_set(set, 0, nullptr), 0);
  for (ScriptHost* h : {host, lone}) {
    // Clearing the pending work unlinks the loader, which comes before the release for both hosts,
    // including the one that had no loader.
    t.script_host_clear_pending(t.context, h);
    EXPECT_EQ(h->loader, nullptr);
    EXPECT_EQ(t.script_host_release_master(t.context, h, &error), 1) << error;
  }
  // The release empties the registry but does not free the handler set, so the uninstall still has
  // a set to free afterwards.
  EXPECT_EQ(host->registry.owner, nullptr);
  for (const ScriptHandlerGroup* g : host->registry.slots) EXPECT_EQ(g, nullptr);
  EXPECT_EQ(t.script_handlers_uninstall(t.context, host, &handlers, &error), 1) << error;
  EXPECT_EQ(handlers, nullptr);
  // The handle is null by now and the uninstall still reports success, so calling it twice does no
  // harm.
  EXPECT_EQ(t.script_handlers_uninstall(t.context, host, &handlers, &error), 1) << "nothing left";
  // A set its host never installed is only freed.
  ASSERT_EQ(t.script_handlers_init(t.context, lone, &handlers, &error), 1);
  EXPECT_EQ(t.script_handlers_busy(t.context, lone, handlers), 0);
  EXPECT_EQ(t.script_handlers_uninstall(t.context, lone, &handlers, &error), 1) << error;
  EXPECT_EQ(handlers, nullptr);
  // Both hosts are closed before the read queue shuts down, and the boot block is freed last
  // because the queue and the first host's pointer live inside it.
  t.script_host_close(t.context, &boot->script_host);
  t.script_host_close(t.context, &lone);
  EXPECT_TRUE(async_read_queue_shutdown(&boot->read_queue, &error)) << error;
  free(boot);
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
  // Two tables add to the same counter: one borrow from gameplay and one from the race flow read
  // back as 2 through the game script table.
  EXPECT_EQ(play.script_borrow(play.context, &host), 0);
  EXPECT_EQ(flow.host_borrow_add(flow.context, &host, 1), 0);
  EXPECT_EQ(game.script_host_borrow_count(game.context, &host), 2u);
  EXPECT_EQ(play.script_return(play.context, &host), 0);
  EXPECT_EQ(flow.host_borrow_add(flow.context, &host, -1), 0);
  EXPECT_EQ(flow.host_borrow_add(flow.context, &host, -1), ZARN_EINVAL) << "below zero";
  // One more borrow would reach UINT32_MAX, which the counter keeps as its full mark, so the add
  // is refused before it gets there.
  host.borrows = UINT32_MAX - 1;
  EXPECT_EQ(flow.host_borrow_add(flow.context, &host, 1), ZARN_EOVERFLOW) << "the full mark";
  host.borrows = 0;
  RaceFlowHostWords words = {};
  EXPECT_EQ(flow.host_words(flow.context, &host, &words), 0);
  EXPECT_EQ(words.ready, 0u);
  // The start value of active_slot is 2, and the entry passes on whatever the field holds, as the
  // stored 1 shows next.
  EXPECT_EQ(game.script_host_active_player(game.context, &host), 2);
  host.active_slot.store(1);
  EXPECT_EQ(game.script_host_active_player(game.context, &host), 1);
  EXPECT_EQ(flow.hold_set(flow.context, &host, 30), ZARN_EINVAL) << "not open";
  host.open = 1;
  host.slots.host_open = 1;
  EXPECT_EQ(flow.hold_set(flow.context, &host, 30), 0);
  EXPECT_EQ(script_host_hold(&host), 30);
  // Slot set-up needs host_open, which was set just above. The slots_open word is separate and
  // stays 0 for now, so the next calls show which entries depend on it.
  ASSERT_EQ(script_host_slots_init(&host.slots), 0);
  // A continue for an owner that does not hold the slot is done at once without a step.
  int owner = 0;
  StepResult r = {};
  EXPECT_EQ(flow.slot_continue(flow.context, &host, 0, &owner, &r), 0);
  EXPECT_EQ(r.done, 1u);
  int32_t still = -1;
  // A refused run still writes its output: still goes from -1 to 0.
  EXPECT_EQ(flow.slot_run(flow.context, &host, 0, &owner, &still, &r), ZARN_ENODATA) << "the slots are not open";
  EXPECT_EQ(still, 0);
  int32_t empty = -1;
  EXPECT_EQ(flow.command_ring_empty(flow.context, &host, 0, &empty), ZARN_EINVAL) << "the slots are not open";
  host.slots_open = 1;
  // With the slots open and nothing in the ring, the run finishes at once and leaves the slot
  // inactive.
  EXPECT_EQ(flow.slot_run(flow.context, &host, 0, &owner, &still, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(still, 0);
  EXPECT_EQ(flow.command_ring_empty(flow.context, &host, 0, &empty), 0);
  EXPECT_EQ(empty, 1);
  // Command 4 stays at the head of the ring through the checks below, until slot_run_self retires
  // it.
  script_host_ring_push(&host.slots.slots[0].ring, 4, SCRIPT_COMMAND_LOOPS, nullptr);
  EXPECT_EQ(flow.command_ring_empty(flow.context, &host, 0, &empty), 0);
  EXPECT_EQ(empty, 0);
  EXPECT_EQ(flow.command_ring_empty(flow.context, &host, 5, &empty), ZARN_EINVAL);
  int32_t status = -1;
  EXPECT_EQ(play.script_player_status(play.context, &host, 0, &status), 0);
  EXPECT_EQ(status, 0) << "not running";
  // The queued command alone gives status 0. Phase 3 together with the loop flag of the command at
  // the head gives 2.
  host.slots.slots[0].command_phase = 3;
  EXPECT_EQ(play.script_player_status(play.context, &host, 0, &status), 0);
  EXPECT_EQ(status, 2) << "a looping command waits";
  // Slot 2 exists in the set, but the player status entry does not accept it.
  EXPECT_EQ(play.script_player_status(play.context, &host, 2, &status), ZARN_EINVAL);

  StateEntryOps entry = *state_entry_ops_unbuilt();
  script_host_fill_state_entry(&entry);
  int32_t queued = 0;
  EXPECT_EQ(entry.queued_command(entry.context, &host, 0, &queued), 0);
  EXPECT_EQ(queued, 4);
  // The index is checked before the ring is read. Head and phase are then put back to 0 so that
  // the run below starts from a sound ring.
  host.slots.slots[0].ring.head = 6;
  EXPECT_EQ(entry.queued_command(entry.context, &host, 0, &queued), ZARN_ERANGE) << "a ring index past the ring";
  host.slots.slots[0].ring.head = 0;
  host.slots.slots[0].command_phase = 0;
  EXPECT_EQ(entry.slot_run_self(entry.context, &host, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(flow.command_ring_empty(flow.context, &host, 0, &empty), 0);
  EXPECT_EQ(empty, 1) << "the run retired the command";
  EXPECT_EQ(entry.slot_run_self(entry.context, &host, 4, &r), ZARN_EINVAL);
}

// The end commands the game flow queues on slot 0: the finish pushes from the state entry
// and the transport (on the game module's host), the event sequence pushes from the course
// phase.
TEST(ScriptHostTables, EndCommandsGoIntoSlotZero) {
  enum Table { ENTRY, PHASE, TRAVEL };
  struct Case {
    Table table;
    uint32_t count;
    int code;
    // Flattened pairs in queue order: {4, 3, 5, 0} is command 4 with flags 3, then command 5 with
    // flags 0.
    std::vector<int32_t> pushed;  // number, flags
  };
  // Each accepted count ends with command 5 and flags 0. A count of 1 puts command 4 before it in
  // all three tables, while 0 adds nothing before it except in the course phase, which queues
  // commands 2 and 3 first. A refused count leaves the ring empty, so no partial sequence can run.
  const Case cases[] = {
      {ENTRY, 0, 0, {5, 0}},           {ENTRY, 1, 0, {4, 3, 5, 0}},        {ENTRY, 2, ZARN_EINVAL, {}},
      {PHASE, 0, 0, {2, 0, 3, 3, 5, 0}}, {PHASE, 1, 0, {4, 3, 5, 0}},      {PHASE, 2, 0, {4, 3, 5, 0}},
      {PHASE, 3, ZARN_ENOTSUP, {}},    {TRAVEL, 0, 0, {5, 0}},             {TRAVEL, 1, 0, {4, 3, 5, 0}},
  };
  StateEntryOps entry = *state_entry_ops_unbuilt();
  script_host_fill_state_entry(&entry);
  CoursePhaseNeighbours phase = *course_phase_neighbours_default();
  script_host_fill_course_phase(&phase);
  TravelOps travel = *travel_ops_unbuilt();
  script_host_fill_travel(&travel);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "table " << c.table << " count " << c.count);
    ScriptHost host;
    script_host_init(&host);
    host.open = 1;
    host.slots.host_open = 1;
    ASSERT_EQ(script_host_slots_init(&host.slots), 0);
    host.slots_open = 1;
    GameModule module = {};
    module.script_host = &host;
    std::unique_ptr<GameplayContext> gameplay(new GameplayContext{});
    // The travel entry gets no host argument; it goes from the gameplay context to the module and
    // from there to the host.
    gameplay->module = &module;
    int rc = 0;
    if (c.table == ENTRY) rc = entry.queue_end_commands(entry.context, &host, c.count);
    if (c.table == PHASE) rc = phase.queue_end_commands(phase.context, &host, c.count);
    if (c.table == TRAVEL) rc = travel.end_commands_queue(travel.context, gameplay.get(), c.count);
    EXPECT_EQ(rc, c.code);
    std::vector<int32_t> pushed;
    // Reading by index leaves the commands queued, so the count stays the same while the loop
    // runs.
    for (uint32_t i = 0; i < script_host_ring_count(&host.slots.slots[0].ring); ++i) {
      pushed.push_back(script_host_ring_at(&host.slots.slots[0].ring, i)->number);
      pushed.push_back((int32_t)script_host_ring_at(&host.slots.slots[0].ring, i)->flags);
    }
    EXPECT_EQ(pushed, c.pushed);
    EXPECT_EQ(script_host_ring_count(&host.slots.slots[1].ring), 0u);
  }
  // A fresh context has a null module, so there is no host to queue on and the entry reports
  // ZARN_ENODATA.
  std::unique_ptr<GameplayContext> orphan(new GameplayContext{});
  EXPECT_EQ(travel.end_commands_queue(travel.context, orphan.get(), 0), ZARN_ENODATA) << "no game module";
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
  // The -1 in entry and in the group's slot means not registered; removing the group brings entry
  // back to -1.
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
  // An index without a group reads as null, whether it is a free slot like 1 or a number as large
  // as 20.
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
  // Removing from a slot that holds nothing counts as success, so a caller need not check the slot
  // first.
  EXPECT_EQ(t.script_object_registry_remove(t.context, &host, 3, &error), 1) << "a free slot";
}

}  // namespace

namespace {

// A game-flow step lends the host its own session, game data and sound, and the random
// source is the game module's of the gameplay the host serves (none without a gameplay).
TEST(ScriptHostFlowFrame, CarriesTheStepsRecordsAndTheModulesRandom) {
  GameplayRig gameplay;
  std::unique_ptr<ScriptHost> host = std::make_unique<ScriptHost>();
  // Four separate words give four distinct addresses, so a frame with two fields swapped would
  // fail the comparisons. The casts are for the types alone.
  int words[4] = {};
  RaceFlowHostStep step = {};
  step.session = (RaceSession*)&words[0];
  step.session_state = &words[1];
  step.profile = &words[2];
  step.sound = (AudioServices*)&words[3];
  ScriptFrameContext f = script_host_flow_frame(host.get(), &step);
  EXPECT_EQ(f.session, step.session);
  EXPECT_EQ(f.game_data_state, step.session_state);
  EXPECT_EQ(f.game_data_record, step.profile);
  EXPECT_EQ(f.sound, step.sound);
  EXPECT_EQ(f.random, nullptr);
  host->gameplay = gameplay.ctx.get();
  // The frame is a value built at the call, so it has to be made again to pick up the gameplay
  // just set. The random source is then the module's own object, not a copy.
  f = script_host_flow_frame(host.get(), &step);
  EXPECT_EQ(f.random, &gameplay.ctx->module->random);
}

}  // namespace
