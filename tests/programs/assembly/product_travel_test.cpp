// The course transport's, the tick's, the retire hooks' and the saves' options entries
// through the installed tables, each reaching the landed object it reads or drives: the
// script host's player slots, the event mode's record, the course streaming holder, the
// game module's retire hook table and the boot service's display and language apply over
// a real game-data service and a draw context owned by this thread.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "audio/engine/core/sound_neighbours.h"
#include "files/boot/boot_service.h"
#include "files/file_service.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/game_module_link.h"
#include "files/saves/save_neighbours.h"
#include "game/course/course_types.h"
#include "game/loop/course_phase.h"
#include "game/loop/course_switch.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/game_tick.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/loop/transport_ops.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/world_types.h"
#include "gfx/draw/draw_context.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "programs/assembly/product_assembly.h"
#include "scene/camera/camera_view.h"
#include "script/host/script_host.h"
#include "script/host/script_host_commands.h"
#include "script/vm/script_chunk.h"
#include "script/vm/script_value.h"
#include "tests/support/draw_rig.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/script_course_fixture.h"
#include "tests/support/synthetic_volume.h"
#include "ui/text/loc_text.h"

namespace {

// Installs the product's tables again on each call, so a test can start here without an earlier
// install. The EXPECT does not stop the caller, and a missing flow table comes back as null, which
// is why tests assert on the result before calling through it.
const TravelOps* travel() {
  EXPECT_EQ(product_assembly_install(), 0);
  const RaceFlowOps* flow = gameplay_neighbours()->flow;
  return flow ? flow->travel : nullptr;
}

// A host with its command slots open over a gameplay link.
struct SlotHost {
  ScriptHost host{};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext{}};
  // Host and gameplay point at each other, as the entries take the host while the step needs the
  // gameplay's session. The open flags are written after script_host_init, so nothing that call
  // sets can undo them, and the slots are initialised before slots_open says they are.
  SlotHost() {
    script_host_init(&host);
    host.open = 1;
    host.slots.host_open = 1;
    EXPECT_EQ(script_host_slots_init(&host.slots), 0);
    host.slots_open = 1;
    host.gameplay = gameplay.get();
    gameplay->script_host = &host;
  }
  ScriptHostSlot& slot(uint32_t i) { return host.slots.slots[i]; }
  void push(uint32_t s, int32_t number) { script_host_ring_push(&slot(s).ring, number, 0, nullptr); }
};

TEST(ProductTravel, TheNextCommandIsTheOneAfterARunningHeadElseTheHead) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  SlotHost h;
  int32_t out = 0;
  // An empty ring is an answer and not an error: the call returns 0 and writes -1, so a caller has
  // to look at the number and not just the status.
  EXPECT_EQ(t->next_command(t->context, &h.host, 1, &out), 0);
  EXPECT_EQ(out, -1) << "an empty ring has no next command";
  // Slot 1 now holds 13 then 14 and slot 0 holds 20. The different numbers show which slot and
  // which place in its ring an answer came from.
  h.push(1, 13);
  h.push(1, 14);
  h.push(0, 20);
  EXPECT_EQ(t->next_command(t->context, &h.host, 1, &out), 0);
  EXPECT_EQ(out, 13) << "a head not yet presented comes next";
  // Only the phase changes here; the ring still holds 13 then 14. With the head running at phase 3
  // the answer moves on by one, from 13 to 14, without anything being taken from the ring.
  h.slot(1).command_phase = 3;
  EXPECT_EQ(t->next_command(t->context, &h.host, 1, &out), 0);
  EXPECT_EQ(out, 14);
  EXPECT_EQ(t->next_command(t->context, &h.host, 0, &out), 0);
  EXPECT_EQ(out, 20) << "slot 0's own ring";
  // The valid slots are 0 and 1, so 2 is the first index past the end. It is refused, as is a null
  // host.
  EXPECT_EQ(t->next_command(t->context, &h.host, 2, &out), ZARN_EINVAL);
  EXPECT_EQ(t->next_command(t->context, nullptr, 1, &out), ZARN_EINVAL);
}

TEST(ProductTravel, ThePlayerIsBusyWhileTheActivePlayersCommandRuns) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  SlotHost h;
  // Busy is 1 just when the active slot's own phase is 3. In the row {1, 3, 2, 0} slot 0 is at 3,
  // but slot 1 is active and at 2, so the player is free; in {1, 0, 3, 1} the active slot itself
  // is at 3. With no active slot, two running phases still give 0.
  struct Case {
    int32_t active;
    int32_t phase0, phase1;
    int32_t busy;
  } cases[] = {
      {(int32_t)SCRIPT_HOST_NO_SLOT, 3, 3, 0}, {0, 3, 0, 1}, {1, 3, 2, 0}, {1, 0, 3, 1}, {0, 2, 3, 0},
  };
  for (const Case& c : cases) {
    h.host.active_slot.store(c.active);
    h.slot(0).command_phase = c.phase0;
    h.slot(1).command_phase = c.phase1;
    // Starts at -1, which is neither answer, so a call that returned 0 without writing the result
    // would fail the comparison.
    int32_t busy = -1;
    EXPECT_EQ(t->player_busy(t->context, &h.host, &busy), 0);
    EXPECT_EQ(busy, c.busy) << "active " << c.active << " phases " << c.phase0 << "," << c.phase1;
  }
}

TEST(ProductTravel, ThePlayerStepStartStepsTheSlotItNames) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  SlotHost h;
  // A movie head loading in both slots: one step makes the named slot's ready.
  h.push(0, 29);
  h.push(1, 29);
  h.slot(0).command_phase = 1;
  h.slot(1).command_phase = 1;
  RaceFlowHostStep step = {};
  // The step carries the session of the same gameplay the host is linked to, so both ways of
  // reaching the session agree.
  step.session = &h.gameplay->session;
  EXPECT_EQ(t->player_step_start(t->context, &h.host, 1, &step), 0);
  // One call moves the phase by one, from 1 to 2. Both slots were set up alike, so a step sent to
  // the wrong slot would show in the next check.
  EXPECT_EQ(h.slot(1).command_phase, 2);
  EXPECT_EQ(h.slot(0).command_phase, 1) << "slot 0 is not stepped for slot 1";
  EXPECT_EQ(t->player_step_start(t->context, &h.host, 0, &step), 0);
  EXPECT_EQ(h.slot(0).command_phase, 2);
  EXPECT_EQ(t->player_step_start(t->context, &h.host, 2, &step), ZARN_EINVAL);
  EXPECT_EQ(t->player_step_start(t->context, &h.host, 1, nullptr), ZARN_EINVAL);
}

TEST(ProductTravel, TheCommandStartReportsWhetherTheSlotIsStillOwned) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  SlotHost h;
  RaceFlowHostStep step = {};
  // The ownership answer is separate from the status: it is written even when the start is
  // refused, so -1 must be gone after the first call.
  int32_t owned = -1;
  // The gameplay is not ready: the start is refused, the slot stays unowned.
  EXPECT_EQ(t->player_command_start(t->context, &h.host, 1, &step, 1, &owned), ZARN_ENODATA);
  EXPECT_EQ(owned, 0);
  int marker = 0;
  // Any non-null address makes the slot owned here. The status stays ZARN_ENODATA as before, and
  // just the reported ownership turns from 0 to 1.
  h.slot(1).owner = &marker;
  EXPECT_EQ(t->player_command_start(t->context, &h.host, 1, &step, 0, &owned), ZARN_ENODATA);
  EXPECT_EQ(owned, 1);
  // The owner points at a local that is destroyed before the host, so the link is dropped while
  // the local still exists. The call after it is about the slot index, 3, which is out of range.
  h.slot(1).owner = nullptr;
  EXPECT_EQ(t->player_command_start(t->context, &h.host, 3, &step, 0, &owned), ZARN_EINVAL);
}

TEST(ProductTravel, TheFirstFlagIsTheEventsFifthDisplayFlag) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  std::unique_ptr<GameModule> module(new GameModule{});
  std::unique_ptr<EventMode> mode(new EventMode{});
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  g->module = module.get();
  int32_t out = -1;
  EXPECT_EQ(t->event_first_flag(t->context, g.get(), &out), ZARN_ENODATA) << "no event mode";
  // The two ZARN_ENODATA cases differ in how far the lookup gets: first the module has no event
  // mode, now it has one whose current event is still null.
  module->event_mode = mode.get();
  EXPECT_EQ(t->event_first_flag(t->context, g.get(), &out), ZARN_ENODATA) << "no current event";
  EventRecord* record = nullptr;
  // The record comes from the event mode's own storage, so it is given back through
  // event_mode_storage_release at the end and not deleted by the test.
  ASSERT_EQ(event_mode_record_get(mode.get(), &record), 0);
  mode->current = record;
  // A neighbouring flag is raised first while the display flags stay 0. A read of the wrong field
  // would give 1 here, where 0 is expected.
  record->results_ready = 1;
  EXPECT_EQ(t->event_first_flag(t->context, g.get(), &out), 0);
  EXPECT_EQ(out, 0) << "the results flag is not the first flag";
  // Index 4 is the fifth flag, counting from 0.
  record->display_flags[4] = 1;
  EXPECT_EQ(t->event_first_flag(t->context, g.get(), &out), 0);
  EXPECT_EQ(out, 1);
  event_mode_storage_release(mode.get());
}

TEST(ProductTravel, ThePhaseStepAndEntryRunTheContextsCoursePhaseRecord) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  std::unique_ptr<GameModule> module(new GameModule{});
  std::unique_ptr<ModuleLinks> links(new ModuleLinks{});
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  std::unique_ptr<CoursePhase> r(new CoursePhase{});
  course_phase_init(r.get());
  int32_t done = -1;
  // Without a record the entries answer ZARN_ENODATA. Once a record is linked, the refusal becomes
  // the record's own ZARN_EINVAL, so the two codes tell an absent record from one that is not
  // ready.
  EXPECT_EQ(t->phase_step(t->context, g.get()), ZARN_ENODATA) << "no record";
  EXPECT_EQ(t->phase_entry_run(t->context, g.get(), &done), ZARN_ENODATA);
  g->phase_record = r.get();
  g->module = module.get();
  // The record's own gates answer: no host borrowed, not entered.
  EXPECT_EQ(t->phase_step(t->context, g.get()), ZARN_EINVAL);
  EXPECT_EQ(t->phase_entry_run(t->context, g.get(), &done), ZARN_EINVAL);
  EXPECT_EQ(done, 0);
  // An entered record with its links: the entry is done, the step runs its finished phase.
  ScriptHost host{};
  uint32_t replay_word = 0;
  int course = 0;
  module->links = links.get();
  // The service pointer is really the address of an int. It meets a check for a missing link, but
  // the test holds only as long as this path does not read through it.
  links->services.game_data = reinterpret_cast<GameDataService*>(&course);
  g->replay_manager = &replay_word;
  g->session_link = &g->session;
  g->course_record = &course;
  r->host = &host;
  // Marking the record entered by hand skips the entry's states, so phase_entry_run has nothing
  // left to do and reports done at once.
  r->entry_state = COURSE_PHASE_ENTERED;
  r->sub_step = 0;
  EXPECT_EQ(t->phase_entry_run(t->context, g.get(), &done), 0);
  EXPECT_EQ(done, 1);
  // The count is read just before the step, and the check is for one more, so it does not depend
  // on what the calls above did to it.
  const uint32_t passes = r->pass_count;
  EXPECT_EQ(t->phase_step(t->context, g.get()), 0);
  EXPECT_EQ(r->pass_count, passes + 1) << "the record's step counted a pass";
  // The host was linked by hand and not borrowed, so there is no borrow to return. It is a local
  // declared after the record and is destroyed first, so the pointer is cleared before it would
  // dangle.
  r->host = nullptr;
}

// The switch's acceptance steps a record it has just loaded: the step enters it first.
TEST(ProductTravel, ThePhaseStepEntersARecordNotYetEntered) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  std::unique_ptr<GameModule> module(new GameModule{});
  std::unique_ptr<ModuleLinks> links(new ModuleLinks{});
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  std::unique_ptr<CoursePhase> r(new CoursePhase{});
  course_phase_init(r.get());
  ScriptHost host{};
  uint32_t replay_word = 0;
  int course = 0;
  module->links = links.get();
  links->services.game_data = reinterpret_cast<GameDataService*>(&course);
  g->module = module.get();
  g->replay_manager = &replay_word;
  g->session_link = &g->session;
  g->course_record = &course;
  g->phase_record = r.get();
  r->host = &host;
  // The host's filter table is still on its way: the first pass waits there (16), before
  // the script entry reads the players' state.
  host.filter.phase = 1;
  // The entry's last state: no players and a plain course, so it only starts the phase.
  r->entry_state = 5;
  // The phase that will run is fixed in advance, so the pass goes to the finished phase's waiting
  // step, which the unfinished filter table holds up.
  r->phase_state = COURSE_PHASE_FINISHED;
  // ZARN_EBUSY comes from the waiting pass and is no refusal of the entry. In this one call
  // entry_state goes from 5 to entered and the first pass is counted, so a caller seeing the code
  // must not take the record as untouched.
  EXPECT_EQ(t->phase_step(t->context, g.get()), ZARN_EBUSY);
  EXPECT_EQ(r->entry_state, COURSE_PHASE_ENTERED);
  EXPECT_EQ(r->pass_count, 1u) << "the entered record's step ran its first pass";
  r->host = nullptr;
}

// A gameplay context in a valid state 6 asked for state 10, with the module's real host
// ready to lend and the context's own course phase record.
struct HandOverRig {
  // The module and the context are zeroed raw memory: no constructor runs, so fields not set below
  // are zero or null. They must be given back with free, as the destructor does, and never with
  // delete.
  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  GameplayContext* g = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  ModuleLinks links{};
  ScriptHost host{};
  CoursePhase record;
  uint32_t replay_word = 0;
  int streaming = 0;
  CameraViewSet* views = (CameraViewSet*)calloc(1, sizeof(CameraViewSet));  // no views
  // The tables are installed before the context takes its neighbours pointer. The host is
  // initialised before its open flags and count are written, and the record before it is linked,
  // so neither initialisation can wipe what is set here.
  HandOverRig() {
    EXPECT_EQ(product_assembly_install(), 0);
    EXPECT_EQ(platform_mutex_init(&module->mutex), 0);
    script_host_init(&host);
    host.open = 1;
    host.slots_open = 1;
    host.master.count = 1;
    module->links = &links;
    module->script_host = &host;
    g->module = module;
    g->neighbours = gameplay_neighbours();
    g->initialised = 1;
    g->ready = 1;
    g->streaming = &streaming;
    g->view_set = views;
    g->replay_manager = &replay_word;
    g->state_valid = 1;
    // The switch under test is 6 to 10: a valid current state with the next one pending. A test of
    // another path overwrites both numbers.
    g->current = 6;
    g->pending = 10;
    course_phase_init(&record);
    g->phase_record = &record;
  }
  ~HandOverRig() {
    // A record that borrowed the host has to return it while the context, the module and its mutex
    // still exist, so this comes first. Where the entry was refused, host is null and there is
    // nothing to return.
    if (record.host) {
      EXPECT_EQ(course_phase_return_host(g, &record), 0);
    }
    // The count was set by hand in the constructor and is taken back by hand. The mutex is
    // destroyed before the module that contains it is freed.
    host.master.count = 0;
    platform_mutex_destroy(&module->mutex);
    free(views);
    free(g);
    free(module);
  }
};

TEST(ProductTravel, TheStateTenEntryLoadsTheRecordWithTheModulesHostAndMarksItsStage) {
  HandOverRig rig;
  rig.record.next_kind = 7;  // an earlier run's set-up handed state 7
  // The landed state-10 entry drives the installed entries up to the camera layout.
  (void)gameplay_course_phase_entry(rig.g);
  EXPECT_EQ(rig.record.host, &rig.host) << "the load borrowed the module's host";
  EXPECT_EQ(rig.host.borrows, 1u);
  // The 7 planted above is gone, which shows that the load ran over the record and did not just
  // keep what was there.
  EXPECT_EQ(rig.record.next_kind, 0u) << "the load clears the next kind";
  EXPECT_EQ(rig.record.loaded, 0u) << "the entry's first mark clears the loaded word";
  // Only a lower bound is checked, because the entry may mark more than one stage before it stops.
  // Stage 1 is enough to show that marking began.
  EXPECT_GE(rig.record.entry_stage, 1u);
  // The state has already moved to 10 although the entry's result is not looked at, so current
  // alone does not say that the entry completed.
  EXPECT_EQ(rig.g->current, 10u);
  // A record held by a running entry refuses the switch's request; the words say why.
  EXPECT_EQ(gameplay_course_phase_request(rig.g), ZARN_EBUSY);
  const TravelOps* t = travel();
  TravelPhaseWords w = {};
  ASSERT_EQ(t->phase_words(t->context, rig.g, &w), 0);
  EXPECT_EQ(w.host, &rig.host);
  EXPECT_EQ(w.loaded, 0u);
  // Compared with the record and not with a fixed number, since the test does not pin down how far
  // the entry got.
  EXPECT_EQ(w.entry_stage, rig.record.entry_stage);
  EXPECT_EQ(w.state, COURSE_PHASE_FINISHED);
}

TEST(ProductTravel, TheStateTenEntryRefusesALoadedOrBusyRecord) {
  struct Case {
    // Each row spoils one field of an otherwise acceptable record, and the name is printed on
    // failure to tell which one was missed.
    const char* name;
    void (*set)(CoursePhase*);
  } cases[] = {
      {"loaded", [](CoursePhase* r) { r->loaded = 1; }},
      {"busy", [](CoursePhase* r) { r->busy = 1; }},
      {"speech release", [](CoursePhase* r) { r->release_words[1] = 1; }},
      {"sound request", [](CoursePhase* r) { r->sound_request_pending = 1; }},
      {"event end", [](CoursePhase* r) { r->event_end_pending = 1; }},
      {"script operation", [](CoursePhase* r) { r->script_op.active = 1; }},
      {"fresh record's next kind 4", [](CoursePhase* r) { r->next_kind = 4; }},
  };
  for (const Case& c : cases) {
    // A new rig for each row keeps one row's field from refusing the next.
    HandOverRig rig;
    // Cleared before the row's change, so the row is the sole cause of the refusal. The last row
    // then writes 4 over this 0. A next kind of 7 is accepted in the hand-over test above, so not
    // every non-zero kind is refused.
    rig.record.next_kind = 0;
    c.set(&rig.record);
    EXPECT_EQ(gameplay_course_phase_entry(rig.g), ZARN_ENOTSUP) << c.name;
    // The refusal comes before the borrow. This also matters to the rig, whose destructor returns
    // a host only when the record holds one.
    EXPECT_EQ(rig.record.host, nullptr) << c.name << ": nothing borrowed";
  }
}

TEST(ProductTravel, ThePhaseWordsMapTheRecordsFields) {
  HandOverRig rig;
  const TravelOps* t = travel();
  TravelPhaseWords w = {};
  // With no record linked, all four record entries give the same ZARN_ENODATA, so a caller can
  // treat them alike.
  rig.g->phase_record = nullptr;
  EXPECT_EQ(t->phase_words(t->context, rig.g, &w), ZARN_ENODATA);
  EXPECT_EQ(t->phase_load(t->context, rig.g), ZARN_ENODATA);
  EXPECT_EQ(t->phase_mark(t->context, rig.g, 1, 0), ZARN_ENODATA);
  EXPECT_EQ(t->phase_script_clear(t->context, rig.g), ZARN_ENODATA);
  rig.g->phase_record = &rig.record;
  // The fields get different numbers, so a swapped pair would show: entry_state 4 is read back as
  // ready_stage, phase_state 2 as state, and 7 as next_kind.
  rig.record.entry_state = 4;
  rig.record.phase_state = 2;
  rig.record.next_kind = 7;
  rig.record.setup_error = ZARN_ERANGE;
  ASSERT_EQ(t->phase_words(t->context, rig.g, &w), 0);
  EXPECT_EQ(w.ready_stage, 4u);
  EXPECT_EQ(w.state, 2u);
  EXPECT_EQ(w.next_kind, 7u);
  EXPECT_EQ(w.busy, 0u);
  EXPECT_EQ(w.error, ZARN_ERANGE) << "the set-up error without a first error";
  // Both errors are now set, and the first error wins: the word changes from ZARN_ERANGE to
  // ZARN_EIO while setup_error still holds its value.
  rig.record.first_error = ZARN_EIO;
  ASSERT_EQ(t->phase_words(t->context, rig.g, &w), 0);
  EXPECT_EQ(w.error, ZARN_EIO);
  EXPECT_EQ(t->phase_mark(t->context, rig.g, 4, 0), ZARN_EINVAL) << "stages end at 3";
  // One call writes two words, the stage and the loaded mark. Stage 3 is the highest accepted, and
  // the refused 4 before it must leave no trace.
  ASSERT_EQ(t->phase_mark(t->context, rig.g, 3, 1), 0);
  ASSERT_EQ(t->phase_words(t->context, rig.g, &w), 0);
  EXPECT_EQ(w.entry_stage, 3u);
  EXPECT_EQ(w.loaded, 1u);
  // The script area the course-change script used is forgotten; the rest stays.
  rig.record.script_op.active = 1;
  // A word inside the script area is set as well as its active flag, so clearing the flag alone
  // would not pass.
  rig.record.script_op.words[2] = 9;
  ASSERT_EQ(t->phase_script_clear(t->context, rig.g), 0);
  EXPECT_EQ(rig.record.script_op.active, 0u);
  EXPECT_EQ(rig.record.script_op.words[2], 0u);
  // next_kind lies outside the script area and still holds the 7 from above, which shows that the
  // clear does not reset the whole record.
  EXPECT_EQ(rig.record.next_kind, 7u);
}

TEST(ProductTravel, TheSwitchsAcceptanceLoadsEntersAndReturnsTheHostWithTheRecord) {
  HandOverRig rig;
  // The rig's 6 to 10 switch is replaced by state 11 with nothing pending. The wish for state 10
  // is now carried by course_phase_request, which the acceptance acts on.
  rig.g->current = 11;
  rig.g->pending = 0;
  rig.g->course_phase_request = 10;
  // The acceptance loads the record and steps it; the step's entry needs its links, which
  // this context lacks, so the record stays loaded and holding the host.
  EXPECT_EQ(gameplay_course_phase_accept(rig.g), ZARN_EINVAL);
  EXPECT_EQ(rig.record.host, &rig.host);
  EXPECT_EQ(rig.record.loaded, 1u);
  // The phase counts as active although the acceptance returned an error, so a failed step does
  // not undo the load or the borrow.
  EXPECT_EQ(rig.g->course_phase_active, 1u);
  int32_t ready = -1;
  EXPECT_EQ(gameplay_course_phase_ready(rig.g, &ready), ZARN_EBUSY) << "not entered yet";
  // Returning the host leaves the record taken by no hand-over.
  ASSERT_EQ(course_phase_return_host(rig.g, &rig.record), 0);
  // Returning the host does more than drop the pointer: the loaded mark goes back to 0 and the
  // host's borrow count falls from 1 to 0.
  EXPECT_EQ(rig.record.loaded, 0u);
  EXPECT_EQ(rig.host.borrows, 0u);
}

// A course whose script instance runs over a value table, its loader's event record
// naming the script module's row 1 for course 3.
struct WorldEventRig {
  // The product's tables first: the course's doubles are installed over them.
  int installed = product_assembly_install();
  ScriptCourse c;
  std::unique_ptr<GameModule> module{new GameModule{}};
  std::unique_ptr<ModuleLinks> links{new ModuleLinks{}};
  std::unique_ptr<GameplayContext> g{new GameplayContext{}};
  std::unique_ptr<CourseLoader> loader{new CourseLoader{}};
  int world = 0;
  WorldEventRig() {
    EXPECT_EQ(installed, 0);
    EXPECT_EQ(c.build(1, 2, {}), 0);
    module->links = links.get();
    module->course_id = 3;
    g->module = module.get();
    g->neighbours = gameplay_neighbours();
    g->world_holder_link = &world;
    g->course = &world;
    g->course_slots.loader = &loader->link;
    // A slot of -1 means the course has no row. All of them are cleared first and then slot 3 is
    // set to 1, so course 3 leads to row 1 and any other course to none.
    for (int32_t& slot : loader->course.event_slots) slot = -1;
    loader->course.event_slots[3] = 1;
    g->course_slots.script = &c.in;
    g->course_slots.script_open = 1;
  }
  // Resets row 1 to get a fresh table there and hands it out. The row has to match the 1 in
  // event_slots[3], or the events would look in a different row from the one the test fills.
  ScriptTable* row_table() {
    EXPECT_EQ(script_value_table_slot_reset(&c.values, 1), 0);
    return script_value_table_get(&c.values, 1);
  }
  void set(ScriptTable* t, uint32_t hash, const ScriptValue& v) {
    // The key is an id value made from the name's hash, the same hash the test passes to
    // world_event_fire, so no string is stored or compared.
    ScriptValue key = script_value_id(hash);
    EXPECT_EQ(script_table_set(t, &key, &v), 0);
  }
  // Makes a function value from one chunk of the built script image. Running chunk n leaves the
  // number n in the markers, which is how the tests see what ran and in which order.
  ScriptValue marker_function(uint32_t chunk) {
    const uint64_t off = c.image.chunk_offsets[chunk];
    // The source starts at the chunk's offset and reaches to the end of the module, not to the end
    // of the chunk. In a module of 100 bytes with the chunk at 40 it is given 60 bytes.
    const ScriptChunkSource src = {&c.image.module, c.image.module.data.data() + off, c.image.module.data.size() - off};
    ScriptFuncRef* fn = nullptr;
    EXPECT_EQ(script_prototype_get(&c.in.prototypes, &src, &fn), 0);
    // Starting from nil gives a fully initialised value before its type and payload are replaced.
    // The value merely points at the function, which was obtained through the instance's
    // prototypes, so it must not be used after the course is gone.
    ScriptValue v = script_value_nil();
    v.type = SCRIPT_VALUE_FUNCTION;
    v.payload.funcref = fn;
    return v;
  }
};

TEST(ProductTravel, AWorldEventCallsTheFunctionOfItsNameInTheCourseRowsTable) {
  WorldEventRig rig;
  const uint32_t begin = name_hash("StartlightBegin"), open = name_hash("StartgateOpen");
  // An event with nothing to call succeeds. This check and the next two cover a missing table, a
  // missing name and a value that cannot be called, and they return 0 without running anything.
  EXPECT_EQ(world_event_fire(rig.g.get(), begin), 0) << "no table in the course's row";
  ScriptTable* t = rig.row_table();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(world_event_fire(rig.g.get(), begin), 0) << "no entry of that name";
  rig.set(t, begin, script_value_int(5));
  EXPECT_EQ(world_event_fire(rig.g.get(), begin), 0) << "an entry that is no function";
  EXPECT_TRUE(rig.c.d.markers().empty());
  rig.set(t, begin, rig.marker_function(1));
  rig.set(t, open, rig.marker_function(0));
  // Read after both entries are set, so storing them cannot disturb the comparison. A borrow not
  // given back would leave the count one higher after the call.
  const uint64_t references = t->references;
  EXPECT_EQ(world_event_fire(rig.g.get(), begin), 0);
  EXPECT_EQ(rig.c.d.markers(), std::vector<uint32_t>({1})) << "only the named function ran";
  EXPECT_EQ(t->references, references) << "the table's borrow was given back";
  EXPECT_EQ(world_event_fire(rig.g.get(), open), 0);
  EXPECT_EQ(rig.c.d.markers(), std::vector<uint32_t>({1, 0}));
  // Another course's event names no row here; a course id beyond the record is refused.
  rig.module->course_id = 4;
  // Course 4 has -1 in its slot, so the id is in range but has no row, which is ZARN_ENOTSUP.
  EXPECT_EQ(world_event_fire(rig.g.get(), begin), ZARN_ENOTSUP);
  // The slot count is the first index past the end of event_slots, so it must be refused before
  // the array is read. The error differs from that of a course without a row.
  rig.module->course_id = (int32_t)COURSE_EVENT_SLOTS;
  EXPECT_EQ(world_event_fire(rig.g.get(), begin), ZARN_ERANGE);
  EXPECT_EQ(rig.c.d.markers().size(), 2u);
}

TEST(ProductTravel, AWorldEventNeedsTheCoursesOpenInstanceAndItsValueTable) {
  WorldEventRig rig;
  const uint32_t begin = name_hash("StartlightBegin");
  // One requirement is broken at a time and restored before the next, so each error has a single
  // cause.
  rig.g->course_slots.script_open = 0;
  EXPECT_EQ(world_event_fire(rig.g.get(), begin), ZARN_EINVAL) << "not open";
  rig.g->course_slots.script_open = 1;
  rig.c.set.values = nullptr;
  EXPECT_EQ(world_event_fire(rig.g.get(), begin), ZARN_ENODATA) << "no value table";
  rig.c.set.values = &rig.c.values;
  rig.g->course_slots.loader = nullptr;
  EXPECT_EQ(world_event_fire(rig.g.get(), begin), ZARN_ENODATA) << "no course loader";
  rig.g->course_slots.loader = &rig.loader->link;
  ScriptTable* t = rig.row_table();
  rig.set(t, begin, rig.marker_function(1));
  // At the highest 64-bit value one more reference would wrap to 0, and the table would look
  // unused. The borrow is refused instead.
  t->references = UINT64_MAX;
  EXPECT_EQ(world_event_fire(rig.g.get(), begin), ZARN_EBUSY) << "the table cannot be borrowed";
  // The count is put back to 1 so that the rig's teardown does not meet the forced maximum. The
  // function was in place all the while, so the empty markers show that the refused borrow stopped
  // the call.
  t->references = 1;
  EXPECT_TRUE(rig.c.d.markers().empty());
}

TEST(ProductTravel, TheSwitchClearDropsOnlyTheHoldersSwitchByte) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  std::unique_ptr<CourseStreamingRecord> r(new CourseStreamingRecord{});
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  EXPECT_EQ(t->streaming_switch_clear(t->context, g.get()), ZARN_ENODATA);
  g->streaming = r.get();
  // The switch byte and two others are set, so the clear has something to spare. The read then
  // gives 0 for the switch, 5 from groups.row as the course id and 1 for the busy sections.
  r->sections.switch_state = 1;
  r->groups.row = 5;
  r->section_busy = 1;
  EXPECT_EQ(t->streaming_switch_clear(t->context, g.get()), 0);
  TravelStreamingWords w = {};
  EXPECT_EQ(t->streaming_read(t->context, g.get(), &w), 0);
  EXPECT_EQ(w.switch_requested, 0);
  EXPECT_EQ(w.course_id, 5);
  EXPECT_EQ(w.sections_busy, 1);
}

TEST(ProductTravel, TheQuiesceLeavesARiderWithoutWorkAlone) {
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  int32_t had = -1;
  EXPECT_EQ(t->rider_quiesce(t->context, g.get(), &had), 0);
  EXPECT_EQ(had, 0) << "no human rider";
  EXPECT_EQ(t->rider_quiesce(t->context, g.get(), nullptr), ZARN_EINVAL);
  // The first human rider with a latched reset error has work: its quiesce runs through.
  std::unique_ptr<Rider> rider(new Rider{});
  std::unique_ptr<RiderControl> control(new RiderControl{});
  RiderCreateParams params = {};
  params.gameplay = g.get();
  ASSERT_EQ(rider_record_init(rider.get(), 0, &params), 0);
  // Rider and control must point at each other, since the quiesce starts from the session's rider
  // and works on its control.
  rider->attached.control = control.get();
  rider->links.sound_request = nullptr;  // no sound request to finish
  control->rider = rider.get();
  g->session.humans[0] = rider.get();
  // A linked rider is not work in itself: with no error latched the call succeeds and reports 0,
  // the same as with no rider at all.
  EXPECT_EQ(t->rider_quiesce(t->context, g.get(), &had), 0);
  EXPECT_EQ(had, 0) << "nothing pending";
  control->reset_error = ZARN_EIO;
  // Raised so that the run leaves a visible trace. The rider's quiesce puts it back to 0, which a
  // call that only reported the pending work would not do.
  control->quiescing = 1;
  EXPECT_EQ(t->rider_quiesce(t->context, g.get(), &had), 0);
  EXPECT_EQ(had, 1);
  EXPECT_EQ(control->quiescing, 0) << "the rider's own quiesce ran";
  // The context outlives the rider here, because it was declared first, so the session's link is
  // cleared before the rider is destroyed.
  g->session.humans[0] = nullptr;
}

TEST(ProductTravel, TheTickStageBeginIsTheProductsOwn) {
  EXPECT_EQ(product_assembly_install(), 0);
  const GameplayNeighbourOps* o = gameplay_neighbours()->ops;
  ASSERT_NE(o, nullptr);
  // Comparing with the unbuilt table's function shows that the install replaced this entry. The
  // call below returns nothing to check, so it passes simply by coming back.
  ASSERT_NE(o->stage_begin, gameplay_neighbours_unbuilt()->ops->stage_begin);
  o->stage_begin(o->context, nullptr, 3);  // a no-op, also without a gameplay
}

// The sound engine registers its retire callback in the module's own table.
int retire_a(void*) { return 0; }
// The two hooks are never called by the test. They serve as two different addresses to find in the
// table.
int retire_b(void*) { return 0; }

TEST(ProductTravel, TheSoundRetireHooksLandInTheModulesTable) {
  EXPECT_EQ(product_assembly_install(), 0);
  const SoundModuleOps* m = sound_neighbours_module();
  std::unique_ptr<GameModule> module(new GameModule{});
  int registered = -1, argument = 0, other = 0;
  EXPECT_EQ(m->add_retire_hook(m->context, module.get(), retire_a, &argument, &registered), 0);
  EXPECT_EQ(registered, 1);
  EXPECT_EQ(module->retire_hooks.pairs[0].fn, retire_a);
  EXPECT_EQ(module->retire_hooks.pairs[0].argument, &argument);
  // The same function is refused even with another argument, so the function alone decides what
  // counts as a duplicate. A different function with that same argument is accepted next.
  EXPECT_EQ(m->add_retire_hook(m->context, module.get(), retire_a, &other, &registered), ZARN_EBUSY);
  EXPECT_EQ(m->add_retire_hook(m->context, module.get(), retire_b, &other, &registered), 0);
  EXPECT_EQ(module->retire_hooks.pairs[1].fn, retire_b);
  EXPECT_EQ(m->remove_retire_hook(m->context, module.get(), retire_a, &argument), 0);
  // Removal empties the pair in place. The second hook stays at index 1 and does not move down, so
  // a reader of the table has to pass over null entries.
  EXPECT_EQ(module->retire_hooks.pairs[0].fn, nullptr);
  EXPECT_EQ(module->retire_hooks.pairs[1].fn, retire_b) << "only the named pair goes";
  EXPECT_EQ(m->add_retire_hook(m->context, nullptr, retire_a, &argument, &registered), ZARN_EINVAL);
}

// ---- the saves' options apply over the boot service -------------------------------------------

XisoInputFile game_file(const char* path, const std::vector<uint8_t>& bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = bytes;
  return f;
}

// The settings object belongs to the front end: for the load the link answers kind 1.
struct SettingsKindScope {
  // A full copy of the current link, so that replacing one function leaves the others as they
  // were.
  GameModuleLink link = *game_module_link();
  const GameModuleLink* before = nullptr;
  SettingsKindScope() {
    link.settings_kind = [](GameModule*, int32_t* kind) {
      *kind = 1;
      // The 1 returned means success and is separate from the kind written above, which happens to
      // be 1 too.
      return 1;
    };
    // The installed table is this object's own member, so the previous one has to be put back
    // before the object goes. The destructor does that at the end of the enclosing block.
    before = game_module_link_install(&link);
  }
  ~SettingsKindScope() { game_module_link_install(before); }
};

// A loaded game-data service of a module registered as current, its links' services
// drawing through a draw context whose renderer this thread owns.
struct OptionsRig {
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* files = nullptr;
  std::unique_ptr<GameModule> module{new GameModule{}};
  std::unique_ptr<ModuleLinks> links{new ModuleLinks{}};
  std::unique_ptr<EventMode> mode{new EventMode{}};
  GameOptions options = {};
  SessionState session = {};
  HighScoreTables high_scores = {};
  LocationTable locations = {};
  int32_t priority = 10;
  GameDataService* service = nullptr;
  DrawRig draw;
  SaveServices saves = {};
  bool registered = false;

  // A method and not the constructor, because ASSERT macros return early and cannot be used in a
  // constructor. A failure ends just this method, so tests check HasFatalFailure before going on.
  void start() {
    ASSERT_EQ(product_assembly_install(), 0);
    RewardFileBuilder b;
    // The reward file gets one string and one table row that refers to it.
    uint32_t gold = b.str("Gold");
    b.table(0, {{gold, 0, 0}});
    ASSERT_TRUE(media.open({game_file("data/char/boltxbx.dat", bolt_on_file_build(bolt_on_standard_spec())),
                            game_file("data/be/charDB.dbl", character_database_build(character_standard_names())),
                            game_file("data/be/rwrdxbx.dat", b.finish())}));
    int error = 0;
    // Built from the bottom up: the actor, the host context on it, the file service on that, then
    // the game data that reads through the files. The destructor takes them down the other way.
    ASSERT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&context, actor);
    FileStatus status;
    ASSERT_TRUE(file_service_create(&files, media.filesystem, &context, &status));
    module->created = 1;
    module->event_mode = mode.get();
    // The event mode is marked as set up and linked to the module before the game data is created
    // with that module.
    mode->setup_present = 1;
    ASSERT_EQ(game_data_create(&service, files, &priority, module.get(), &options, &session, &high_scores,
                               &locations, &error),
              1);
    {
      SettingsKindScope settings;
      // The files are read inside this small block so that the changed settings answer lasts for
      // the load alone.
      ASSERT_EQ(game_data_ensure_loaded(service, &error), 1) << error;
    }
    module->host = &context;
    module->links = links.get();
    links->services.module = module.get();
    links->services.game_data = service;
    links->services.draw_context = draw.d;
    links->services.renderer = draw.renderer();
    draw.renderer()->owner = platform_thread_identity();
    ASSERT_EQ(game_module_register(module.get()), 0);
    // Set only after registration succeeded, so the destructor does not unregister a module that
    // start never got to.
    registered = true;
    saves.game_data = service;
  }
  // Returns the options record that lives in the game data, not a copy. That matters because the
  // apply entries refuse a record at another address. It stays null if the service gives none, so
  // callers assert on it.
  GameOptions* held() {
    GameOptions* o = nullptr;
    int error = 0;
    EXPECT_EQ(game_data_get_options(service, &o, &error), 1);
    return o;
  }
  ~OptionsRig() {
    int error = 0;
    // start may have stopped at any of its steps, so what it made is checked before it is
    // destroyed. The game data goes before the file service it reads through, and that before the
    // actor.
    if (service) {
      EXPECT_EQ(game_data_destroy(&service, &error), 1) << error;
    }
    event_mode_storage_release(mode.get());
    if (registered) {
      // The links still name the game data destroyed above, so they are taken off the module
      // before it is unregistered.
      module->links = nullptr;
      EXPECT_EQ(game_module_unregister(module.get()), 0);
    }
    FileStatus status;
    if (files) {
      EXPECT_TRUE(file_service_destroy(&files, &status));
    }
    if (actor) {
      EXPECT_TRUE(native_actor_destroy(&actor, &error));
    }
  }
};

TEST(ProductTravel, ASaveLoadsDisplayIsAppliedByTheBootServiceToTheRenderer) {
  OptionsRig rig;
  rig.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  GameOptions* o = rig.held();
  ASSERT_NE(o, nullptr);
  // Screen format 1 in bits 20..21, offsets (5, -3) in word 1: horizontal in bits 16..23,
  // vertical in bits 8..15.
  o->words[0] = 1u << 20;
  // The cast to uint8_t keeps the negative offset inside its byte: -3 becomes 253, or 0xFD, and
  // the word is 0x0005FD00. Without it the sign bits would run into bits 16..23 and spoil the 5.
  // Reading it back must extend the sign to give -3 again.
  o->words[1] = (5u << 16) | ((uint32_t)(uint8_t)-3 << 8);
  const SaveNeighbours* n = save_neighbours();
  int error = -1;
  EXPECT_EQ(n->game_options_apply_display(&rig.saves, o, &error), 1) << error;
  GameRenderer* r = rig.draw.renderer();
  EXPECT_EQ(r->layout, 1u);
  EXPECT_FLOAT_EQ(r->screen_offset[0], 5.0f);
  EXPECT_FLOAT_EQ(r->screen_offset[1], -3.0f);
}

TEST(ProductTravel, TheOptionsApplyRefusesAnotherRecordOrAnotherGameData) {
  OptionsRig rig;
  rig.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  GameOptions* o = rig.held();
  ASSERT_NE(o, nullptr);
  o->words[0] = 2u << 20;
  // Copied after the change, so both records hold the same contents and differ only in address.
  // The refusal therefore rests on identity, not on the values.
  GameOptions copy = *o;
  const SaveNeighbours* n = save_neighbours();
  const uint32_t layout = rig.draw.renderer()->layout;
  // The options ask for layout 2. If the renderer already had it, the last check could not tell a
  // refused apply from one that went through.
  ASSERT_NE(layout, 2u);
  int error = 0;
  // The boot applies what the game data holds: a copy would be silently ignored.
  EXPECT_EQ(n->game_options_apply_display(&rig.saves, &copy, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(n->game_options_apply_language(&rig.saves, &copy, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  SaveServices other = {};
  // Just an address that differs from the boot's game data. It has to be refused by comparison, as
  // there is no service behind it to read.
  other.game_data = reinterpret_cast<GameDataService*>(&copy);
  EXPECT_EQ(n->game_options_apply_display(&other, o, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(n->game_options_apply_display(nullptr, o, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  EXPECT_EQ(rig.draw.renderer()->layout, layout) << "nothing was applied";
}

TEST(ProductTravel, ASaveLoadsLanguageReachesTheModuleTexts) {
  OptionsRig rig;
  rig.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  GameOptions* o = rig.held();
  ASSERT_NE(o, nullptr);
  // The language sits above the two screen format bits, from bit 22 on, so this word asks for
  // language 3 and leaves the format at 0.
  o->words[0] = 3u << 22;
  // The module's texts exist; their language load reads through the module's file service,
  // which this module does not name.
  LocTextSet texts;
  loct_set_init(&texts);
  rig.links->services.texts = &texts;
  int error = 0;
  EXPECT_EQ(save_neighbours()->game_options_apply_language(&rig.saves, o, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL) << "the boot service asked the texts for the language";
  // The set keeps the requested language although the load failed, so the number alone does not
  // show that the texts of that language are there.
  EXPECT_EQ(texts.language, 3);
  // The text set is a local that is destroyed before the rig, so the rig's links must let go of it
  // first.
  rig.links->services.texts = nullptr;
}

}  // namespace

namespace {

TEST(ProductTravel, TheEventSetUpAndPlayerStoreRunOnTheModulesGameData) {
  OptionsRig rig;
  rig.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const TravelOps* t = travel();
  ASSERT_NE(t, nullptr);
  std::unique_ptr<GameplayContext> g(new GameplayContext{});
  g->module = rig.module.get();
  // The set-up wants an owner that is not null, and the address of a local is enough for that.
  int owner = 0;
  int32_t done = -1;
  EXPECT_EQ(t->event_setup(t->context, g.get(), nullptr, &done), ZARN_EINVAL) << "no owner";
  // The set-up itself answers: the race session holds no riders yet.
  EXPECT_EQ(t->event_setup(t->context, g.get(), &owner, &done), ZARN_ENODATA);
  EXPECT_EQ(done, 0) << "a refused set-up is not done";
  // Storing the players of a session without riders succeeds, unlike the set-up, which needs them.
  EXPECT_EQ(t->players_store(t->context, g.get()), 0);
  std::unique_ptr<GameplayContext> bare(new GameplayContext{});
  EXPECT_EQ(t->players_store(t->context, bare.get()), ZARN_ENODATA);
  // A valid owner is passed, so the error comes from the context having no module and not from the
  // owner check above.
  EXPECT_EQ(t->event_setup(t->context, bare.get(), &owner, &done), ZARN_ENODATA);
}

}  // namespace
