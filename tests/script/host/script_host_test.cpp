/*
 * Drives a script host from open to close and checks its update, error latch, hold and transition
 * query. The fixture opens a host over a small archive through a file service; the close is a step
 * call, repeated until its result says done, and it has to finish before the file service stops.
 * The remaining tests set the fields and links of a host by hand, so that one guard can be tripped
 * at a time. A busy answer leaves the host usable, so the tests call again on the same host.
 */
#include "script/host/script_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_handlers.h"
#include "tests/script/host/script_presentation_double.h"
#include "tests/support/poll.h"
#include "tests/support/script_archive.h"

namespace {

// The names are built first even when the debug file is left out, because the master entries need
// their offsets. Each entry is play count, id and name offset, so the second one reads back with
// play count 2 and id 101.
ScriptArchive masters_archive(bool with_debug) {
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> names = script_master_debug_bytes({"intro", "finish"}, &offsets);
  ScriptArchive a;
  a.master(script_master_bytes({{4, 100, offsets[0]}, {2, 101, offsets[1]}}));
  if (with_debug) a.master_debug(names);
  return a;
}

// A host opened over a script archive, closed to the end afterwards.
class ScriptHostTest : public ::testing::Test {
 public:
  // Returns void because the ASSERT macros leave the enclosing function with a plain return.
  void open(const ScriptArchive& archive) {
    ASSERT_TRUE(files.start(archive));
    script_host_init(&host);
    // Starts at -1 so that the check for 0 below proves that the open wrote the status.
    int32_t status = -1;
    ASSERT_EQ(script_host_open(&host, files.service, 20, &status), 1) << status;
    EXPECT_EQ(status, 0);
  }
  // Calls the close again and again with the same host until done is set. The check after the loop
  // catches a poll that ended without it. The result is handed back so that a test can look at the
  // error of the last step.
  StepResult close() {
    StepResult r = {};
    poll_until_done([&] { script_host_close(&host, &r); return r.done != 0; });
    EXPECT_TRUE(r.done);
    return r;
  }
  void TearDown() override {
    // A host that a test has closed itself has a null file service link and is skipped. The host
    // goes first because it is linked to the service that is stopped next.
    if (host.files) close();
    EXPECT_TRUE(files.stop());
  }
  ScriptFiles files;
  ScriptHost host;
};

TEST_F(ScriptHostTest, OpenBuildsTheMastersAndTenFreeNodesAndCloseUndoesIt) {
  open(masters_archive(true));
  ASSERT_EQ(host.master.count, 2u);
  EXPECT_STREQ(host.master.entries[0].debug_name, "intro");
  EXPECT_STREQ(host.master.entries[1].debug_name, "finish");
  EXPECT_EQ(host.master.entries[1].play_count, 2u);
  // 2 is the value with which the skip query, further down, finds nothing active.
  EXPECT_EQ(host.active_slot.load(), 2);
  EXPECT_EQ(host.open, 1);
  EXPECT_EQ(host.masters_ready, 1);
  ASSERT_NE(host.master.bindings, nullptr);
  // The node block is charged 808 bytes of the arena.
  ASSERT_NE(host.node_block.block, nullptr);
  EXPECT_EQ(host.node_block.block->size, 808u);
  uint32_t k = 0;
  // Walks the free list from its head. Index k, the back link to nodes[k - 1] and the final count
  // of 10 together show that the list runs through the nodes in array order, with no node lost or
  // repeated.
  for (const ScriptObjectNode* n = host.free_nodes; n; n = n->next, ++k) {
    EXPECT_EQ(n->index, k);
    EXPECT_EQ(n->master_id, -1);
    EXPECT_EQ(n->words[0], -1);
    EXPECT_EQ(n->words[1], -1);
    EXPECT_EQ(n->speed, 1.0f);
    EXPECT_EQ(n->prev, k ? &host.nodes[k - 1] : nullptr);
  }
  EXPECT_EQ(k, 10u);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(host.visible[i].index, i);
    EXPECT_EQ(host.visible[i].none[0], -1);
  }
  // A second open of an open host, or of one whose file service is linked, is refused and
  // leaves the status alone.
  int32_t status = -7;
  EXPECT_EQ(script_host_open(&host, files.service, 20, &status), 0);
  EXPECT_EQ(status, -7);
  StepResult r = close();
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(host.files, nullptr);
  EXPECT_EQ(host.open, 0);
  EXPECT_EQ(host.arena.buffer, nullptr);
  EXPECT_EQ(host.master.entries, nullptr);
  // The visible slots still carry their own index after the close, unlike the links and buffers,
  // which are cleared.
  EXPECT_EQ(host.visible[5].index, 5u);
}

// The master entries still hold name offsets here, but with no debug file to point into the open
// succeeds and leaves the names null.
TEST_F(ScriptHostTest, WithoutTheDebugFileEveryNameIsNull) {
  open(masters_archive(false));
  EXPECT_EQ(host.master.entries[0].debug_name, nullptr);
  EXPECT_EQ(host.master.entries[1].debug_name, nullptr);
}

TEST_F(ScriptHostTest, AMasterFileOfNoEntriesOpensAnEmptyTable) {
  ScriptArchive empty;
  empty.master(script_master_bytes({}));
  open(empty);
  EXPECT_EQ(host.master.count, 0u);
  // One binding slot is made even for zero entries, so binding_count is not the number of masters.
  EXPECT_EQ(host.master.binding_count, 1u);
  EXPECT_EQ(close().error, 0);
}

TEST_F(ScriptHostTest, AMasterFileShortOfItsEntriesFailsTheOpen) {
  ScriptArchive bad;
  // An empty master file is just its four-byte count, low byte first, so writing 1 into byte 0
  // turns a count of 0 into 1.
  bad.master(script_master_bytes({})).master_debug({'x'});
  bad.members[0].data[0] = 1;  // one entry promised in four bytes
  ASSERT_TRUE(files.start(bad));
  script_host_init(&host);
  int32_t status = 0;
  EXPECT_EQ(script_host_open(&host, files.service, 20, &status), 0);
  EXPECT_NE(status, 0);
  // A caller has to run the close after a failed open too, since only that takes the link away
  // again.
  EXPECT_EQ(host.files, files.service) << "the failed host stays linked for its close";
  EXPECT_EQ(host.open, 0);
  StepResult r = close();
  EXPECT_EQ(host.files, nullptr);
  (void)r;
}

TEST(ScriptHostClose, ANeverOpenedHostIsDoneAtOnceAndBusyHostsWait) {
  ScriptHost host;
  script_host_init(&host);
  StepResult r = {};
  EXPECT_EQ(script_host_close(&host, &r), 0);
  EXPECT_EQ(r.done, 1u);
  int dummy = 0;
  // An open host must have a file service; without one the close answers with an error instead of
  // done.
  host.open = 1;
  EXPECT_EQ(script_host_close(&host, &r), ZARN_EINVAL) << "open without a file service";
  host.open = 0;

  // Linked hosts wait for every one of these, and for idle visible slots.
  host.files = (FileService*)&dummy;
  struct Case {
    const char* what;
    int32_t* word;
  } busy[] = {{"reserved busy word", &host.reserved_busy}, {"gameplay enabled", &host.gameplay_enabled},
              {"second gameplay flag", &host.gameplay_flag2}, {"slots open", &host.slots_open},
              {"filter phase", &host.filter.phase}, {"load busy", &host.load_busy},
              {"load closing", &host.load_closing}};
  // One word is set at a time and cleared again, so each of them is shown to hold the close by
  // itself.
  for (const Case& c : busy) {
    *c.word = 1;
    EXPECT_EQ(script_host_close(&host, &r), ZARN_EBUSY) << c.what;
    EXPECT_EQ(r.done, 0u);
    *c.word = 0;
  }
  // The cell lies well inside the table, so a look at the first record alone would miss it.
  host.package_records[9][4] = 1;
  EXPECT_EQ(script_host_close(&host, &r), ZARN_EBUSY) << "a package record in use";
  host.package_records[9][4] = 0;
  ScriptFrameContext frame = {};
  host.frame = &frame;
  EXPECT_EQ(script_host_close(&host, &r), ZARN_EBUSY) << "a frame context";
  host.frame = nullptr;
  // A visible slot in use gets a different code from the busy words above, and closing stays 0
  // because the close has not begun.
  host.visible[3].in_use = 1;
  EXPECT_EQ(script_host_close(&host, &r), ZARN_ENOTSUP);
  EXPECT_EQ(host.closing, 0) << "nothing changed";
  EXPECT_EQ(host.files, (FileService*)&dummy);
}

// The slots' step machine, scripted: slot 1 is still ending on its first run.
struct SlotScript {
  // Slot indexes in the order in which the step was called, collected over repeated closes.
  std::vector<uint32_t> runs;
  // Number of calls for slot 1 still to be answered with busy; it counts down to 0, after which
  // the slot finishes.
  int slot1_busy = 1;
  int slot2_unfinished = 0;  // answers 0 without being done
};

// Stands in for the slots' step function, with the SlotScript as its user pointer. It gives three
// kinds of answer: busy and not done, 0 and not done, or 0 and done. The middle one shows that the
// return value alone does not tell whether a slot has finished.
int scripted_step(void* user, ScriptHostSlot* slot, uint32_t index, StepResult* result) {
  SlotScript* s = (SlotScript*)user;
  s->runs.push_back(index);
  if (index == 1 && s->slot1_busy > 0) {
    s->slot1_busy--;
    slot->run_state = 1;
    result->done = 0;
    return ZARN_EBUSY;
  }
  if (index == 2 && s->slot2_unfinished > 0) {
    s->slot2_unfinished--;
    slot->run_state = 1;
    result->done = 0;
    return 0;
  }
  slot->run_state = 0;
  result->done = 1;
  return 0;
}

// A host with the links that an update asks for, made without opening any file. Host and gameplay
// context point at each other, the frame names the gameplay's own session, and the registry has an
// owner. These links are addresses inside the object, so it must stay where it was built.
struct LinkedHost {
  ScriptHost host;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext{}};
  ScriptFrameContext frame = {};
  ScriptHandlerSet handlers;
  PresentationDouble presentation;
  // Only its address is used, as a non-null UI manager.
  int ui = 0;
  LinkedHost() {
    script_host_init(&host);
    script_handler_set_init(&handlers);
    handlers.host = &host;
    for (ScriptViewRow& row : handlers.rows) row.host = &host;
    host.open = 1;
    // Set before the slots are initialised, in the same order as when closed slots are set up
    // again further down.
    host.slots.host_open = 1;
    EXPECT_EQ(script_host_slots_init(&host.slots), 0);
    host.slots_open = 1;
    host.gameplay = gameplay.get();
    host.gameplay_enabled = 1;
    host.registry.owner = &handlers.owner;
    gameplay->ready = 1;
    gameplay->script_host = &host;
    gameplay->ui_manager = &ui;
    frame.session = &gameplay->session;
  }
};

TEST(ScriptHostSlotsClose, ASlotStillEndingHoldsTheCloseUntilAllFourAreDone) {
  LinkedHost l;
  ScriptHost& h = l.host;
  SlotScript script;
  h.slots.step = scripted_step;
  h.slots.step_user = &script;
  h.gameplay_enabled = 1;
  EXPECT_EQ(script_host_slots_close(&h), ZARN_EBUSY) << "while gameplay is enabled";
  EXPECT_TRUE(script.runs.empty());
  h.gameplay_enabled = 0;
  // Slot 0 finishes and slot 1 is busy, so the close stops there and slots 2 and 3 are not
  // stepped.
  EXPECT_EQ(script_host_slots_close(&h), ZARN_EBUSY);
  EXPECT_EQ(script.runs, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(h.slots_open, 1);
  EXPECT_EQ(h.slots.slots[1].host, &h) << "the records stay until all four are done";
  EXPECT_EQ(h.slots.slots[1].owner, &h) << "the host keeps its claim on the ending slot";
  EXPECT_EQ(script_host_slots_close(&h), 0);
  // The second attempt starts again at slot 0 instead of resuming at slot 1, so a step function
  // must cope with a slot that it has already finished.
  EXPECT_EQ(script.runs, (std::vector<uint32_t>{0, 1, 0, 1, 2, 3}));
  EXPECT_EQ(h.slots_open, 0);
  for (const ScriptHostSlot& s : h.slots.slots) {
    EXPECT_EQ(s.host, nullptr);
    EXPECT_EQ(s.result_word, 0);
  }
  EXPECT_EQ(script_host_slots_close(&h), 0) << "closed slots close at once";
  EXPECT_EQ(script.runs.size(), 6u);

  // A slot that answers 0 without being done holds the close as well.
  h.slots.host_open = 1;
  ASSERT_EQ(script_host_slots_init(&h.slots), 0);
  h.slots_open = 1;
  script.runs.clear();
  script.slot1_busy = 0;
  script.slot2_unfinished = 1;
  // Slot 1 now finishes at once and slot 2 answers 0 without done. The close turns that into busy
  // and does not reach slot 3.
  EXPECT_EQ(script_host_slots_close(&h), ZARN_EBUSY);
  EXPECT_EQ(script.runs, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(h.slots_open, 1);
  EXPECT_EQ(script_host_slots_close(&h), 0);
  EXPECT_EQ(h.slots_open, 0);
}

TEST(ScriptHostSlotsClose, ASlotDoneWithAnErrorStopsTheCloseAndLatches) {
  LinkedHost l;
  ScriptHost& h = l.host;
  h.gameplay_enabled = 0;
  // A step machine that finishes every slot with 129.
  h.slots.step = [](void*, ScriptHostSlot* slot, uint32_t, StepResult* result) {
    slot->run_state = 0;
    result->done = 1;
    result->error = ZARN_ENOTSUP;
    return (int)ZARN_ENOTSUP;
  };
  EXPECT_EQ(script_host_slots_close(&h), ZARN_ENOTSUP);
  EXPECT_EQ(h.error, ZARN_ENOTSUP);
  EXPECT_EQ(h.object_error, ZARN_ENOTSUP);
  // The slots stay open although the slot reported done, because it reported an error with it.
  EXPECT_EQ(h.slots_open, 1);
}

TEST(ScriptHostUpdate, TheHoldCountsDownOncePerUpdate) {
  LinkedHost l;
  ScriptHost& h = l.host;
  ASSERT_EQ(script_host_hold_set(&h, 30), 0);
  for (int i = 1; i <= 30; ++i) {
    // Starting from 30, the first update leaves 29 and the thirtieth leaves 0.
    ASSERT_EQ(script_host_update(&h, &l.frame), 0) << i;
    EXPECT_EQ(script_host_hold(&h), 30 - i);
    // A frame left behind would make the next update look re-entered and answer busy.
    EXPECT_EQ(h.frame, nullptr);
  }
  EXPECT_EQ(script_host_update(&h, &l.frame), 0);
  EXPECT_EQ(script_host_hold(&h), 0) << "never below zero";
  int32_t out = -1;
  h.active_slot.store(0);
  h.hold.store(1);
  EXPECT_EQ(script_host_skip_query(&h, &out), 0);
  EXPECT_EQ(out, 0) << "no skip while held";
  // The hold is still 1 here, so having nothing active outweighs the hold.
  h.active_slot.store(2);
  EXPECT_EQ(script_host_skip_query(&h, &out), 0);
  EXPECT_EQ(out, 1) << "nothing active: skippable";
  h.open = 0;
  EXPECT_EQ(script_host_hold_set(&h, 1), ZARN_EINVAL);
}

TEST(ScriptHostUpdate, GuardsAndLinks) {
  LinkedHost l;
  ScriptHost& h = l.host;
  ScriptFrameContext other = {};
  h.frame = &other;
  EXPECT_EQ(script_host_update(&h, &l.frame), ZARN_EBUSY) << "re-entered";
  h.frame = nullptr;
  h.slots.slots[2].running = 1;
  EXPECT_EQ(script_host_update(&h, &l.frame), ZARN_EBUSY);
  h.slots.slots[2].running = 0;
  // Each case cuts one link or flag of an otherwise complete host, and all of them give the same
  // code.
  struct Case {
    const char* what;
    void (*breaks)(LinkedHost*);
  } cases[] = {
      {"no gameplay link", [](LinkedHost* x) { x->host.gameplay = nullptr; }},
      {"gameplay not ready", [](LinkedHost* x) { x->gameplay->ready = 0; }},
      {"names another host", [](LinkedHost* x) { x->gameplay->script_host = nullptr; }},
      {"gameplay disabled", [](LinkedHost* x) { x->host.gameplay_enabled = 0; }},
      {"another race session", [](LinkedHost* x) { x->frame.session = nullptr; }},
      {"no UI manager", [](LinkedHost* x) { x->gameplay->ui_manager = nullptr; }},
      {"no registry owner", [](LinkedHost* x) { x->host.registry.owner = nullptr; }},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that the breaks do not add up.
    LinkedHost x;
    c.breaks(&x);
    EXPECT_EQ(script_host_update(&x.host, &x.frame), ZARN_ENODATA) << c.what;
    EXPECT_EQ(x.host.frame, nullptr) << c.what;
  }
  h.error = ZARN_ERANGE;
  EXPECT_EQ(script_host_update(&h, &l.frame), ZARN_ERANGE) << "the latched host error";
  // The latched error is still set, so this also shows that closed slots are reported before it.
  h.slots_open = 0;
  EXPECT_EQ(script_host_update(&h, &l.frame), ZARN_EINVAL);
}

TEST(ScriptHostLatch, FirstErrorsStickAtEachLevel) {
  ScriptHost h;
  script_host_init(&h);
  // The fields are done, first error, second error and one more word. Here only the second error
  // is set, and it reaches both object_error2 and the overall error.
  StepResult second_only = {1, 0, 7, 0};
  script_host_error_latch(&h, &second_only);
  EXPECT_EQ(h.object_error, 0);
  EXPECT_EQ(h.object_error2, 7);
  EXPECT_EQ(h.error, 7) << "the first non-zero of the two";
  // The first error finds its own place empty and is stored as 5. The second, 6, finds 7 there and
  // is dropped, and so the overall error stays 7.
  StepResult both = {1, 5, 6, 0};
  script_host_error_latch(&h, &both);
  EXPECT_EQ(h.object_error, 5);
  EXPECT_EQ(h.object_error2, 7);
  EXPECT_EQ(h.error, 7);
  ScriptHost fresh;
  script_host_init(&fresh);
  script_host_error_latch(&fresh, &both);
  EXPECT_EQ(fresh.error, 5) << "the first error before the second";
}

TEST(ScriptHostTransition, BusyWhileATransportHasNotSettled) {
  // The rows show the order of the checks. An active transport is not busy even with a transition
  // pending, while an inactive one with a pending transition is. With nothing pending the kind
  // decides: kind 1 is busy at step 3 and settled at step 4, kind 3 is busy at step 2 and settled
  // at step 3.
  struct Case {
    uint32_t active, pending, kind, step;
    int busy;
  } cases[] = {{0, 0, 0, 0, 0}, {0, 1, 0, 9, 1}, {1, 1, 1, 0, 0}, {0, 0, 1, 3, 1}, {0, 0, 1, 4, 0},
               {0, 0, 3, 2, 1}, {0, 0, 3, 3, 0}, {0, 0, 2, 0, 0}};
  for (const Case& c : cases) {
    LinkedHost l;
    l.gameplay->transport.active = c.active;
    l.gameplay->transport.transition_pending = c.pending;
    l.gameplay->transport.transition = c.kind;
    l.gameplay->transport.step = c.step;
    // The message runs the four values together, so 0013 means kind 1 at step 3.
    EXPECT_EQ(script_host_transition_busy(&l.host), c.busy) << c.active << c.pending << c.kind << c.step;
  }
  ScriptHost lone;
  script_host_init(&lone);
  EXPECT_EQ(script_host_transition_busy(&lone), 0) << "without a gameplay link";
}

}  // namespace
