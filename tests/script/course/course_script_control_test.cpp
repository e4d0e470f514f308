// The course script's control over a scripted VM: restart and restore requests with their
// stages, the close, the value table rebuild from table B, the module start, and the
// course reset's entries.
#include "script/course/course_script_control.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/course_reset.h"
#include "game/world/script_modules.h"
#include "game/world/types/avalanche_types.h"
#include "host/common/status.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_value.h"

namespace {

// The VM's side: what is pending, and a log of every start and build in call order.
struct Vm {
  CourseScriptPending pending = {};
  // Returned as the answer to whether the restore list is complete: 0 lets stage 0 pass,
  // ZARN_EBUSY holds it.
  int ready = 0;
  int skippable = 0;
  // Results handed back by the matching operations. Each call is logged before its code is
  // returned, so a failing or busy call still appears in the log.
  int entries_code = 0, init_code = 0, build_code = 0;
  int32_t course = 3;
  int course_code = 0;
  int32_t replay_done = 1;
  // What the course reset's entries receive as the script control; null stands for a course
  // without one.
  CourseScriptControl* control = nullptr;
  std::vector<std::string> log;
  // Starts as a copy of the unbuilt table, so an operation the constructor does not replace keeps
  // that table's entry.
  CourseScriptVmOps ops = *course_script_vm_ops_unbuilt();
  const CourseScriptVmOps* before = nullptr;

  // The operations are plain function pointers and their lambdas capture nothing, so the context
  // pointer is their only way back to this object.
  static Vm* of(void* c) { return (Vm*)c; }
  Vm() {
    // The installed table holds this object's address, so a Vm must stay where it was built and
    // must not be copied while in use.
    ops.context = this;
    ops.pending = [](void* c, CourseScriptControl*, CourseScriptPending* out) {
      *out = of(c)->pending;
      return 0;
    };
    ops.restore_ready = [](void* c, CourseScriptControl*, void*) { return of(c)->ready; };
    ops.wait_skippable = [](void* c, CourseScriptControl*) { return of(c)->skippable; };
    // Dropping also zeroes the pending waits, so a later look at what is pending no longer finds
    // the one just let go.
    ops.wait_drop = [](void* c, CourseScriptControl*) {
      of(c)->log.push_back("wait dropped");
      of(c)->pending.waits = 0;
      return 0;
    };
    ops.threads_reset = [](void* c, CourseScriptControl*) {
      of(c)->log.push_back("threads reset");
      return 0;
    };
    ops.waits_clear = [](void* c, CourseScriptControl*) {
      of(c)->log.push_back("waits cleared");
      return 0;
    };
    ops.entries_start = [](void* c, CourseScriptControl*, ScriptModule*, uint32_t row) {
      of(c)->log.push_back("entries " + std::to_string(row));
      return of(c)->entries_code;
    };
    ops.start_entries_start = [](void* c, CourseScriptControl*, ScriptModule*, uint32_t row) {
      of(c)->log.push_back("start " + std::to_string(row));
      return 0;
    };
    // Records the handler as it stands during the call, which lets the tests see that init
    // functions run with it cleared to -1.
    ops.init_start = [](void* c, CourseScriptControl* k, ScriptModule*, uint32_t offset) {
      of(c)->log.push_back("init " + std::to_string(offset) + " handler " + std::to_string(k->handler));
      return of(c)->init_code;
    };
    ops.table_entry_build = [](void* c, CourseScriptControl*, ScriptModule*, uint32_t name, const uint8_t*) {
      of(c)->log.push_back("build " + std::to_string(name));
      return of(c)->build_code;
    };
    ops.course_id = [](void* c, GameplayContext*, int32_t* course) {
      *course = of(c)->course;
      return of(c)->course_code;
    };
    ops.course_name_hand = [](void* c, GameplayContext*, int32_t course) {
      of(c)->log.push_back("course " + std::to_string(course));
      return 0;
    };
    ops.replay_restore_wait = [](void* c, GameplayContext*, int32_t* done) {
      *done = of(c)->replay_done;
      return 0;
    };
    ops.course_control = [](void* c, GameplayContext*, CourseScriptControl** out) {
      *out = of(c)->control;
      return 0;
    };
    before = course_script_vm_ops_install(&ops);
  }
  // Puts back the table that was installed before, since the current one points into an object
  // that is about to go away.
  ~Vm() { course_script_vm_ops_install(before); }
};

// Writes one 32-bit word in host byte order at any alignment. There is no bounds check, so the
// caller must leave four bytes after the offset.
void put(std::vector<uint8_t>& b, size_t at, uint32_t w) { memcpy(&b[at], &w, sizeof w); }

// Rows 0 and 2 hold installed modules; row 1 is empty. Row 0's region A names two init
// functions; row 2's table B has three entries, the middle one the instance's own.
struct Course : ::testing::Test {
  Vm vm;
  // Only the addresses of these matter: they serve as distinct identities for a world, an engine
  // and two competing owners.
  int world_marker = 0, engine = 0, owner = 0, other = 0;
  ScriptValueTable values = {};
  // The second blob holds a 64-byte lead and exactly three 84-byte rows, 316 bytes in all, so a
  // fourth row would run past its end.
  std::vector<uint8_t> blob0 = std::vector<uint8_t>(128), blob2 = std::vector<uint8_t>(64 + 3 * 84);
  ScriptModule m0 = {}, m2 = {};
  ScriptModuleSetItem items[3] = {};
  WorldScriptModuleSet set = {};
  std::unique_ptr<AvalancheSystem> avalanche{new AvalancheSystem()};
  CourseScriptControl c = {};

  void SetUp() override {
    // Region A is two words at offset 96 holding 0x40 and 0x48, which the log later shows as init
    // 64 and init 72.
    put(blob0, 96, 0x40);
    put(blob0, 100, 0x48);
    m0.blob = blob0.data();
    m0.size = blob0.size();
    m0.region_a = blob0.data() + 96;
    m0.count_a = 2;
    put(blob2, COURSE_SCRIPT_TABLE_B_AT, 64);
    for (uint32_t k = 0; k < 3; ++k) {
      // The middle entry's name equals own_id, set to 7 below, so a rebuild has to skip it. The
      // others are named 100 and 102.
      put(blob2, 64 + k * 84, k == 1 ? 7u : 100u + k);
      // The function words are 500, 501 and 502, and the build log prints these, not the entry
      // names.
      put(blob2, 64 + k * 84 + COURSE_SCRIPT_TABLE_B_FUNCTION, 500u + k);
    }
    m2.blob = blob2.data();
    m2.size = blob2.size();
    m2.count_b = 3;
    items[0] = {SCRIPT_MODULE_INSTALLED, 1, 0, 0, &m0};
    items[2] = {SCRIPT_MODULE_INSTALLED, 1, 0, 0, &m2};
    set.world = (CourseWorld*)(void*)&world_marker;
    set.values = &values;
    set.items = items;
    set.item_count = 3;
    avalanche->initialised = 1;
    c.modules = &set;
    c.values = &values;
    c.avalanche = avalanche.get();
    c.own_id = 7;
    // Neither 0 nor -1, so a test can tell an untouched handler from one that was cleared or set
    // afterwards.
    c.handler = 4;
    vm.control = &c;
  }
  void TearDown() override { script_value_table_clear(&values); }
  // A null owner means the fixture's usual one, and a caller that does not care about the active
  // flag gets a throwaway local.
  int request(uint32_t type, StepResult* r, const void* who = nullptr, int32_t* active = nullptr) {
    int32_t a = 0;
    return course_script_restart_request(&c, &engine, who ? who : &owner, type, active ? active : &a, r);
  }
  int close(StepResult* r, const void* who = nullptr) { return course_script_request_close(&c, who ? who : &owner, r); }
};

TEST_F(Course, ARestartRunsEveryStageInOrderAndTheCloseClearsIt) {
  // Two chained records make sure the restart has to empty a list with more than a head.
  c.records[1] = (ScriptRecord*)calloc(1, sizeof(ScriptRecord));
  c.records[1]->next = (ScriptRecord*)calloc(1, sizeof(ScriptRecord));
  c.handlers[5] = 9;
  // Row 1 has no module but is given a value table here. The restart must release it and, unlike
  // for rows 0 and 2, must not make a new one.
  ASSERT_EQ(script_value_table_slot_reset(&values, 1), 0);
  StepResult r = {};
  int32_t active = 0;
  // Nothing is busy in this set-up, so a single call carries the request through all its stages.
  ASSERT_EQ(request(COURSE_SCRIPT_RESTART, &r, nullptr, &active), 0);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c.stage, COURSE_SCRIPT_STAGE_DONE);
  // Threads are reset before any entry function starts, and both modules' entries come before the
  // first init function. Row 1 is empty and leaves no line.
  const std::vector<std::string> want = {"threads reset", "entries 0", "entries 2", "init 64 handler -1",
                                         "init 72 handler -1"};
  EXPECT_EQ(vm.log, want);
  // Every table released, then fresh ones for the installed rows only.
  EXPECT_NE(script_value_table_get(&values, 0), nullptr);
  EXPECT_EQ(script_value_table_get(&values, 1), nullptr);
  EXPECT_NE(script_value_table_get(&values, 2), nullptr);
  for (ScriptRecord* head : c.records) EXPECT_EQ(head, nullptr);
  EXPECT_EQ(c.handlers[5], -1);
  EXPECT_EQ(c.next_handler, -1);
  EXPECT_EQ(c.handler, 0);  // the current handler was cleared at stage 0, then restored
  EXPECT_EQ(avalanche->retiring, 0);

  // Another owner is refused while the request is held, then the owner closes it.
  EXPECT_EQ(request(COURSE_SCRIPT_RESTART, &r, &other), ZARN_EBUSY);
  ASSERT_EQ(close(&r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c.owner, nullptr);
  EXPECT_EQ(c.stage, 0u);
}

TEST_F(Course, ARestoreStopsOnceItsEntriesRunAndAContinueFinishesIt) {
  StepResult r = {};
  // A refused continue must not claim the control, or its caller would block the restore that
  // follows.
  EXPECT_EQ(request(COURSE_SCRIPT_CONTINUE, &r), ZARN_EBUSY);  // nothing to continue
  EXPECT_EQ(c.owner, nullptr);
  ASSERT_EQ(request(COURSE_SCRIPT_RESTORE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c.stage, 3u);
  EXPECT_EQ(vm.log.back(), "entries 2");
  // A restart by the same owner is another type; a continue by another owner is refused.
  EXPECT_EQ(request(COURSE_SCRIPT_RESTART, &r), ZARN_EBUSY);
  EXPECT_EQ(request(COURSE_SCRIPT_CONTINUE, &r, &other), ZARN_EBUSY);
  // The continue picks up at stage 3, where the restore stopped, and runs the init functions the
  // restore left out.
  ASSERT_EQ(request(COURSE_SCRIPT_CONTINUE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c.stage, COURSE_SCRIPT_STAGE_DONE);
  EXPECT_EQ(vm.log.back(), "init 72 handler -1");
  ASSERT_EQ(close(&r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST_F(Course, AContinueWaitsUntilTheRestoreHasStartedItsEntries) {
  // A busy entry function parks the request at stage 2, short of the stage 3 a continue needs.
  vm.entries_code = ZARN_EBUSY;
  StepResult r = {};
  EXPECT_EQ(request(COURSE_SCRIPT_RESTORE, &r), ZARN_EBUSY);
  ASSERT_EQ(c.stage, 2u);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(request(COURSE_SCRIPT_CONTINUE, &r), ZARN_EBUSY);
  // The refused continue must leave the held type alone; otherwise the repeated restore below
  // would no longer match its own request.
  EXPECT_EQ(c.type, COURSE_SCRIPT_RESTORE);
  vm.entries_code = 0;
  ASSERT_EQ(request(COURSE_SCRIPT_RESTORE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // The busy item is asked again.
  const std::vector<std::string> want = {"threads reset", "entries 0", "entries 0", "entries 2"};
  EXPECT_EQ(vm.log, want);
  ASSERT_EQ(close(&r), 0);
}

TEST_F(Course, RegionAMayEndWhereItsModuleEnds) {
  // Two words at offset 120 fill bytes 120 to 127 of a 128-byte blob. Ending exactly at the
  // module's end is allowed, and the last word, 0x14, gives init 20.
  put(blob0, 120, 0x10);
  put(blob0, 124, 0x14);
  m0.region_a = blob0.data() + 120;
  StepResult r = {};
  ASSERT_EQ(request(COURSE_SCRIPT_RESTART, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(vm.log.back(), "init 20 handler -1");
  ASSERT_EQ(close(&r), 0);
}

TEST_F(Course, AStageZeroRefusalForgetsTheRequest) {
  struct Case {
    const char* name;
    void (*set)(Course*);
  } cases[] = {
      {"avalanches retiring", [](Course* t) { t->avalanche->retiring = 1; }},
      {"a callback pending", [](Course* t) { t->vm.pending.callbacks = 1; }},
      {"a child list pending", [](Course* t) { t->vm.pending.children = 1; }},
      {"a wait pending", [](Course* t) { t->vm.pending.waits = 1; }},
      {"an incomplete restore list", [](Course* t) { t->vm.ready = ZARN_EBUSY; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // All rows share one fixture, so everything an earlier row may have changed is reset before
    // the next condition is applied.
    c.handler = 4;
    c.avalanche->retiring = 0;
    vm.pending = {};
    vm.ready = 0;
    vm.log.clear();
    k.set(this);
    StepResult r = {};
    // Starts at 1 so that the 0 checked below proves the refused call wrote the flag.
    int32_t active = 1;
    EXPECT_EQ(request(COURSE_SCRIPT_RESTART, &r, nullptr, &active), ZARN_EBUSY);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(c.owner, nullptr);
    // The handler still being 4 shows that the refusal comes before stage 0 clears anything, so a
    // refused restart leaves the running script as it was.
    EXPECT_EQ(c.handler, 4);
    EXPECT_TRUE(vm.log.empty());
  }
  // A wait the context lets go of does not hold the restart.
  avalanche->retiring = 0;
  vm.ready = 0;
  vm.pending = {};
  vm.pending.waits = 1;
  // The same pending wait that blocked a row above now passes, because the VM says it may be
  // skipped and it is dropped instead.
  vm.skippable = 1;
  StepResult r = {};
  EXPECT_EQ(request(COURSE_SCRIPT_RESTART, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST_F(Course, FailuresAreLatchedUntilTheClose) {
  struct Case {
    const char* name;
    void (*set)(Course*);
    int want;
    uint32_t stage;
  } cases[] = {
      {"region A past its module", [](Course* t) { t->m0.region_a = t->blob0.data() + 124; }, ZARN_ERANGE, 5},
      {"region A missing", [](Course* t) { t->m0.region_a = nullptr; }, ZARN_ENODATA, 5},
      {"an init function fails", [](Course* t) { t->vm.init_code = ZARN_EIO; }, ZARN_EIO, 5},
      {"an entry function fails", [](Course* t) { t->vm.entries_code = ZARN_ENOMEM; }, ZARN_ENOMEM, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Running the set-up again repairs the module's region A but does not reset the VM's result
    // codes, hence the next line. The request itself is released by the close that ends each pass.
    SetUp();
    vm.init_code = vm.entries_code = 0;
    k.set(this);
    StepResult r = {};
    EXPECT_EQ(request(COURSE_SCRIPT_RESTART, &r), k.want);
    EXPECT_EQ(r.done, 0u);
    EXPECT_EQ(r.error, k.want);
    EXPECT_EQ(c.stage, k.stage);
    // Latched: the next call answers it without running anything.
    vm.log.clear();
    // With the failure codes back at 0, an error from the next call can only be the latched one.
    vm.init_code = vm.entries_code = 0;
    EXPECT_EQ(request(COURSE_SCRIPT_RESTART, &r), k.want);
    EXPECT_TRUE(vm.log.empty());
    // The close itself succeeds and passes the latched error on through the result, then clears it
    // so that the next request starts fresh.
    ASSERT_EQ(close(&r), 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.error, k.want);
    EXPECT_EQ(c.owner, nullptr);
    EXPECT_EQ(c.request_error, 0);
  }
}

TEST_F(Course, EveryOperationRefusesWhileBusyOrHeldByAnother) {
  StepResult r = {};
  // A close by an owner holding nothing is done at once.
  EXPECT_EQ(close(&r, &other), 0);
  EXPECT_EQ(r.done, 1u);
  // The busy flag turns away new work even though no owner holds a request yet.
  c.busy = 1;
  EXPECT_EQ(request(COURSE_SCRIPT_RESTART, &r), ZARN_EBUSY);
  EXPECT_EQ(course_script_tables_begin(&c), ZARN_EBUSY);
  EXPECT_EQ(course_script_modules_start(&c, nullptr, &owner), ZARN_EBUSY);
  EXPECT_EQ(course_script_restore_finish(&c), ZARN_EBUSY);
  c.busy = 0;
  ASSERT_EQ(request(COURSE_SCRIPT_RESTORE, &r), 0);
  // A busy control refuses even the owner's close, and reports it as not done so the owner knows
  // to ask again.
  c.busy = 1;
  EXPECT_EQ(close(&r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  c.busy = 0;
  // Busy is 0 again here, so it is the held restore that keeps a table rebuild from starting.
  EXPECT_EQ(course_script_tables_begin(&c), ZARN_EBUSY);
  c.mode = 6;
  // These calls name their owner, and one that does not hold the request is refused.
  EXPECT_EQ(course_script_tables_restore(&c, &other), ZARN_EBUSY);
  EXPECT_EQ(course_script_modules_start(&c, nullptr, &other), ZARN_EBUSY);
  EXPECT_EQ(course_script_restore_finish_for(&c, &other), ZARN_EBUSY);
  // A running thread holds the close.
  vm.pending.threads = 1;
  EXPECT_EQ(close(&r), ZARN_EBUSY);
  vm.pending.threads = 0;
  // A missing module set is answered as an invalid argument, even to the owner repeating its own
  // request.
  c.modules = nullptr;
  EXPECT_EQ(request(COURSE_SCRIPT_RESTORE, &r), ZARN_EINVAL);
  EXPECT_EQ(course_script_tables_begin(&c), ZARN_EINVAL);
  c.modules = &set;
  // An unknown request type is refused as invalid and does not disturb the held restore, which the
  // owner can still close.
  EXPECT_EQ(request(3, &r), ZARN_EINVAL);
  ASSERT_EQ(close(&r), 0);
}

TEST_F(Course, TheTableRebuildCallsEachForeignEntrysFunction) {
  EXPECT_EQ(course_script_tables_build(&c), ZARN_EINVAL);  // not begun
  ASSERT_EQ(course_script_tables_begin(&c), 0);
  ASSERT_EQ(course_script_tables_build(&c), 0);
  // Function 501 is absent because its entry carries the instance's own id. The waits are cleared
  // only after the last build.
  const std::vector<std::string> want = {"build 500", "build 502", "waits cleared"};
  EXPECT_EQ(vm.log, want);
  EXPECT_EQ(c.table_stage, 2u);
  // A finished rebuild with nothing latched clears.
  EXPECT_EQ(course_script_restore_finish(&c), 0);
  EXPECT_EQ(c.table_stage, 0u);

  // Table B reaching past its module is refused and latched.
  m2.count_b = 4;
  vm.log.clear();
  ASSERT_EQ(course_script_tables_begin(&c), 0);
  EXPECT_EQ(course_script_tables_build(&c), ZARN_ERANGE);
  EXPECT_EQ(course_script_tables_build(&c), ZARN_ERANGE);
  // The latched error also answers a new begin, so a failed rebuild cannot be quietly started
  // over.
  EXPECT_EQ(course_script_tables_begin(&c), ZARN_ERANGE);
  // The range is checked before any entry is built: the three rows that do fit are not run either.
  EXPECT_TRUE(vm.log.empty());
  // Finishing does not clear a latched failure; it stays refused.
  EXPECT_EQ(course_script_restore_finish(&c), ZARN_EBUSY);
}

TEST_F(Course, TheModuleStartHandsTheCourseToTheReplay) {
  // Course 22 is out of range and 21, used below, is accepted, which fixes the upper limit.
  vm.course = 22;
  EXPECT_EQ(course_script_modules_start_self(&c, nullptr), ZARN_ERANGE);
  EXPECT_EQ(course_script_modules_start_self(&c, nullptr), ZARN_ERANGE);  // latched
  // Both modules had already started when the course was refused, and the latched second call
  // started neither again.
  const std::vector<std::string> started = {"start 0", "start 2"};
  EXPECT_EQ(vm.log, started);
  // Clearing the latch by hand lets the start resume from the stage it reached. The final log size
  // of 3 confirms that the modules' start functions were not run twice.
  c.start_error = 0;
  vm.course = 21;
  EXPECT_EQ(course_script_modules_start_self(&c, nullptr), 0);
  EXPECT_EQ(c.start_stage, 3u);
  EXPECT_EQ(vm.log.back(), "course 21");
  EXPECT_EQ(vm.log.size(), 3u);
}

TEST_F(Course, TheCourseResetRestartsAndClosesTheScript) {
  CourseResetOps ops = *course_reset_ops_unbuilt();
  course_script_fill_reset(&ops);
  // The address is only passed along: the VM's operations ignore the gameplay pointer and hand out
  // vm.control.
  GameplayContext* gameplay = (GameplayContext*)(void*)&engine;
  StepResult r = {};
  // An unsupported step must return before it takes ownership, or the restart below would find the
  // control held.
  EXPECT_EQ(ops.course_script_step(ops.context, gameplay, COURSE_SCRIPT_STEP_REWIND, &owner, &r), ZARN_ENOTSUP);
  EXPECT_EQ(c.owner, nullptr);
  EXPECT_EQ(ops.course_script_step(ops.context, gameplay, COURSE_SCRIPT_STEP_RESTART, &owner, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c.owner, nullptr);  // closed once done
  EXPECT_EQ(vm.log.back(), "init 72 handler -1");
  // The cancel closes whatever the owner holds.
  vm.init_code = ZARN_EIO;
  EXPECT_EQ(ops.course_script_step(ops.context, gameplay, COURSE_SCRIPT_STEP_RESTART, &owner, &r), ZARN_EIO);
  // Unlike a finished restart, a failed one keeps its owner, so the caller has to cancel before
  // the control is free.
  EXPECT_EQ(c.owner, (const void*)&owner);
  vm.pending.callbacks = 1;
  // A pending callback holds the cancel back without losing the request, so the same call succeeds
  // once the callback is gone.
  EXPECT_EQ(ops.course_script_cancel(ops.context, gameplay, &owner), ZARN_EBUSY);
  vm.pending.callbacks = 0;
  EXPECT_EQ(ops.course_script_cancel(ops.context, gameplay, &owner), 0);
  EXPECT_EQ(c.owner, nullptr);
  vm.control = nullptr;
  EXPECT_EQ(ops.course_script_cancel(ops.context, gameplay, &owner), ZARN_ENODATA);
}

TEST(ScriptRecordList, FreesEveryRecord) {
  ScriptRecord* head = nullptr;
  for (int k = 0; k < 3; ++k) {
    ScriptRecord* r = (ScriptRecord*)calloc(1, sizeof *r);
    // Each record is pushed in front of the previous one, giving a chain of three.
    r->next = head;
    head = r;
  }
  script_record_list_free(&head);
  EXPECT_EQ(head, nullptr);
  // Freeing an already emptied list, or passing no list at all, must do nothing.
  script_record_list_free(&head);
  script_record_list_free(nullptr);
}

}  // namespace
