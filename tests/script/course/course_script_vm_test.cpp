// The course control's VM entries over a real instance's tasks: the module rows' task and
// challenge tables are read through the VM's neighbours, made into tasks and started.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/world/script_modules.h"
#include "host/common/status.h"
#include "script/course/course_script_control.h"
#include "script/vm/script_chunk.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "script/vm/script_value.h"
#include "script/vm/script_vm_neighbours.h"
#include "script/vm/script_vm_threads.h"
#include "tests/support/lun_assembler.h"

struct ScriptModuleRegistry {
  ScriptModule* rows[3];
};

namespace {

void put(std::vector<uint8_t>& b, size_t at, uint32_t w) { memcpy(&b[at], &w, sizeof w); }

// A module whose task table (offset at 44, 64-byte entries) and challenge table (offset at
// 36, 84-byte entries) hold the given ids, every handler none.
struct Module {
  std::vector<uint8_t> blob;
  ScriptModule m = {};
  uint32_t tasks = 0, challenges = 0;
  uint32_t chunk_at = 0;  // one chunk that returns 5, after the tables
  // Lays the blob out as a 48-byte head, the task entries, the challenge entries and one code
  // chunk. Row 2, with one task and two challenges, gets its challenges at 48 + 64 = 112 and its
  // chunk at 112 + 84 * 2 = 280.
  Module(uint32_t row, const std::vector<uint32_t>& task_ids, const std::vector<uint32_t>& challenge_ids) {
    tasks = (uint32_t)task_ids.size();
    challenges = (uint32_t)challenge_ids.size();
    const size_t task_at = 48, challenge_at = task_at + 64 * tasks;
    LunAsm as;
    as.function(2).load_int(2, 5).op("ret", 2);
    const std::vector<uint8_t> chunk = as.bytes();
    chunk_at = (uint32_t)(challenge_at + 84 * challenges);
    // Every byte starts as 0xFF, so an entry word that is not written below reads as all ones,
    // which is how a handler says none. The entries must therefore be written after this fill.
    blob.assign(chunk_at + chunk.size(), 0xFF);
    memcpy(&blob[chunk_at], chunk.data(), chunk.size());
    // The head is cleared before the two offsets go in; the other way round the loop would wipe
    // them.
    for (size_t i = 0; i < 48; ++i) blob[i] = 0;
    put(blob, 44, (uint32_t)task_at);
    put(blob, 36, (uint32_t)challenge_at);
    for (uint32_t k = 0; k < tasks; ++k) {
      put(blob, task_at + 64 * k, task_ids[k]);
      put(blob, task_at + 64 * k + 4, 0);
    }
    for (uint32_t k = 0; k < challenges; ++k) {
      put(blob, challenge_at + 84 * k, challenge_ids[k]);
      put(blob, challenge_at + 84 * k + 4, 0);
      // The last word of a challenge entry; the start-entries test expects it back as
      // challenge_kind 2.
      put(blob, challenge_at + 84 * k + 80, 2);
    }
    // m points into the vector's own storage, so blob must not be resized from here on, and a
    // copied Module would still point at the bytes of the one it was copied from.
    m.blob = blob.data();
    m.size = blob.size();
    m.row = row;
  }
};

// The modules of the running test, for their table counts.
std::vector<const Module*> g_modules;
// Finds the fixture's module by the address of its m. An address that is not listed gives null,
// which the callbacks turn into a count of 0.
const Module* module_of(const ScriptModule* m) {
  for (const Module* x : g_modules)
    if (&x->m == m) return x;
  return nullptr;
}

// Registry row 1 stays null, so a walk over the rows has to pass a gap. The neighbour tables are
// members because their addresses are installed for the length of a test.
struct CourseTasks : ::testing::Test {
  Module row0{0, {11, 12}, {}};
  Module row2{2, {21}, {31, 32}};
  ScriptModuleRegistry registry = {{&row0.m, nullptr, &row2.m}};
  ScriptValueTable values = {};
  ScriptModuleSet vm_set = {};
  ScriptInstance in = {};
  ScriptModuleSetItem items[3] = {};
  WorldScriptModuleSet set = {};
  int world_marker = 0;
  CourseScriptControl c = {};
  CourseScriptVmOps ops = *course_script_vm_ops_unbuilt();
  ScriptVmNeighbourOps vm = *script_vm_neighbours_unbuilt();
  ScriptInstanceNeighbourOps inst = *script_instance_neighbours_unbuilt();
  const CourseScriptVmOps* ops_before = nullptr;
  const ScriptVmNeighbourOps* vm_before = nullptr;
  const ScriptInstanceNeighbourOps* inst_before = nullptr;
  int owner = 0, engine = 0;

  // The neighbour tables go in first, then ops is filled with the VM entries, and only after that
  // are context and course_control set, so the fill cannot replace them. course_control reaches
  // this fixture's c through the context pointer.
  void SetUp() override {
    g_modules = {&row0, &row2};
    vm.module_data = [](void*, const ScriptModule* m, const uint8_t** data, uint64_t* size) {
      *data = m->blob;
      *size = m->size;
      return 0;
    };
    vm.module_id = [](void*, const ScriptModule* m, uint32_t* id) {
      *id = m->row;
      return 0;
    };
    vm.module_retain = [](void*, ScriptModule* m) {
      ++m->refs;
      return 0;
    };
    vm.module_release = [](void*, ScriptModule* m) { --m->refs; };
    // Ids 0 and 2 come back loaded; id 1 gives null with state 0, and so does an id from 3 up,
    // without reading past rows.
    vm.registry_row = [](void*, const ScriptModuleRegistry* r, uint32_t id, uint32_t* state, ScriptModule** out) {
      *out = id < 3 ? r->rows[id] : nullptr;
      *state = *out ? (uint32_t)SCRIPT_MODULE_LOADED : 0u;
      return 0;
    };
    inst.registry_rows = [](void*, const ScriptModuleRegistry*, uint32_t* count) {
      *count = 3;
      return 0;
    };
    inst.module_task_count = [](void*, const ScriptModule* m, int challenge, uint32_t* count) {
      const Module* x = module_of(m);
      *count = !x ? 0 : challenge ? x->challenges : x->tasks;
      return 0;
    };
    inst.module_chunks = [](void*, const ScriptModule* m, const uint32_t** offsets, uint32_t* count) {
      const Module* x = module_of(m);
      *offsets = x ? &x->chunk_at : nullptr;
      *count = x ? 1 : 0;
      return 0;
    };
    vm_before = script_vm_neighbours_install(&vm);
    inst_before = script_instance_neighbours_install(&inst);
    course_script_fill_vm(&ops);
    ops.context = this;
    ops.course_control = [](void* k, GameplayContext*, CourseScriptControl** out) {
      *out = &static_cast<CourseTasks*>(k)->c;
      return 0;
    };
    ops_before = course_script_vm_ops_install(&ops);

    script_instance_reset(&in);
    in.initialised = 1;
    in.waiting_id = -1;
    in.instruction_budget = 10000;
    vm_set.registry = &registry;
    vm_set.values = &values;
    in.modules = &vm_set;
    items[0] = {SCRIPT_MODULE_INSTALLED, 1, 0, 0, &row0.m};
    items[2] = {SCRIPT_MODULE_INSTALLED, 1, 0, 0, &row2.m};
    // Only an address to pass along: no CourseWorld lies behind it, so the code these tests reach
    // must not read through it.
    set.world = (CourseWorld*)(void*)&world_marker;
    set.values = &values;
    set.items = items;
    set.item_count = 3;
    c.instance = &in;
    c.modules = &set;
    c.values = &values;
  }
  // Threads, prototypes and values go while the test's tables are still installed, so the modules
  // they release are counted by the lambda of SetUp. Restoring the tables comes after, and refs
  // must then be back at 0.
  void TearDown() override {
    script_vm_threads_reset(&in);
    script_prototype_drop_module(&in.prototypes, &row0.m);
    script_prototype_drop_module(&in.prototypes, &row2.m);
    script_value_table_clear(&values);
    course_script_vm_ops_install(ops_before);
    script_instance_neighbours_install(inst_before);
    script_vm_neighbours_install(vm_before);
    EXPECT_EQ(row0.m.refs, 0u);
    EXPECT_EQ(row2.m.refs, 0u);
    g_modules.clear();
  }
  std::vector<uint32_t> ids(ScriptTask* head) const {
    std::vector<uint32_t> out;
    for (ScriptTask* t = head; t; t = t->next) out.push_back(t->id);
    return out;
  }
  // Makes a single call without repeating on ZARN_EBUSY, so a test sees whether this very call was
  // held back.
  int restart(StepResult* r) {
    int32_t active = 0;
    return course_script_restart_request(&c, &engine, &owner, COURSE_SCRIPT_RESTART, &active, r);
  }
};

// The stale task is made from entry 0 of row 0, so it carries id 11 like one of the tasks the
// restart makes; a list of exactly 21, 12, 11 shows that the old one is gone and not doubled.
TEST_F(CourseTasks, ARestartDropsTheOldTasksAndTheWaitAndStartsEachRowsEntries) {
  // A stale task of an earlier run, and a wait nothing needs any more.
  ScriptTaskDescs descs = {};
  ASSERT_EQ(script_task_desc_read(&descs, &registry, 0, 0), 0);
  ScriptTask* stale = nullptr;
  ASSERT_EQ(script_task_create(&in, &descs.entries[0], 0, -1, 0, 0, &stale), 0);
  ASSERT_EQ(script_task_start(&in, stale), 0);
  script_task_desc_free(&descs);
  in.waiting_id = 5;

  StepResult r = {};
  ASSERT_EQ(restart(&r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(c.stage, COURSE_SCRIPT_STAGE_DONE);
  EXPECT_EQ(in.waiting_id, -1);
  // Newest first: row 0's two, then row 2's one; every one started from its own row.
  EXPECT_EQ(ids(in.active), (std::vector<uint32_t>{21, 12, 11}));
  EXPECT_TRUE(ids(in.inactive).empty());
  for (ScriptTask* t = in.active; t; t = t->next) {
    EXPECT_EQ(t->state, SCRIPT_TASK_STARTED) << t->id;
    // The tens digit of an id tells its row: 21 / 10 is 2 for row 2, while 11 and 12 give 1 and
    // belong to row 0.
    EXPECT_EQ(t->module_row, t->id / 10 == 2 ? 2u : 0u) << t->id;
    EXPECT_EQ(t->challenge, 0u);
  }
}

TEST_F(CourseTasks, TheInstancesWaitsAndRequestsHoldTheRestartAsThePendingRecordSays) {
  struct Case {
    const char* what;
    void (*set)(ScriptInstance*);
  };
  const Case cases[] = {
      {"a dispatch round runs", [](ScriptInstance* i) { i->dispatch_busy = 1; }},
      {"a deferred request restores", [](ScriptInstance* i) { i->request_kind = 3; }},
      {"a suspended native call", [](ScriptInstance* i) { i->continuation = (ScriptContinuation*)(void*)i; }},
      {"the instance stops", [](ScriptInstance* i) { i->stop_running = 1; }},
  };
  for (const Case& k : cases) {
    // A plain copy is enough to undo a case, since a refused restart leaves no active task behind.
    // It also removes the continuation that points at the instance itself before TearDown resets
    // the threads.
    ScriptInstance saved = in;
    k.set(&in);
    StepResult r = {};
    EXPECT_EQ(restart(&r), ZARN_EBUSY) << k.what;
    EXPECT_EQ(c.stage, 0u) << k.what;
    EXPECT_TRUE(ids(in.active).empty()) << k.what;
    in = saved;
  }
  CourseScriptPending p = {};
  in.waiting_id = 4;
  in.cstart_step = 1;
  ASSERT_EQ(ops.pending(ops.context, &c, &p), 0);
  EXPECT_EQ(p.waits, 1u);
  EXPECT_EQ(p.callbacks, 1u);
  EXPECT_EQ(p.threads, 0u);
  in.cstart_step = 0;
  // A wait that a deferred request still needs is not skipped, and not dropped.
  in.request_kind = 1;
  EXPECT_EQ(ops.wait_skippable(ops.context, &c), 0);
  EXPECT_EQ(ops.wait_drop(ops.context, &c), ZARN_EBUSY);
  EXPECT_EQ(in.waiting_id, 4);
  in.request_kind = 0;
  EXPECT_EQ(ops.wait_skippable(ops.context, &c), 1);
  EXPECT_EQ(ops.wait_drop(ops.context, &c), ZARN_OK);
  EXPECT_EQ(in.waiting_id, -1);
}

// Challenges are made but not started, so they are found in the inactive list, newest first: 31 is
// made before 32 and so ends up behind it.
TEST_F(CourseTasks, TheStartEntriesAreTheRowsChallengesWaitingForTheirStartOnce) {
  ASSERT_EQ(ops.start_entries_start(ops.context, &c, &row2.m, 2), 0);
  ASSERT_EQ(ops.start_entries_start(ops.context, &c, &row2.m, 2), 0) << "a second start makes no twins";
  EXPECT_EQ(ids(in.inactive), (std::vector<uint32_t>{32, 31}));
  EXPECT_TRUE(ids(in.active).empty());
  for (ScriptTask* t = in.inactive; t; t = t->next) {
    EXPECT_EQ(t->challenge, 1u);
    EXPECT_EQ(t->challenge_id, (int32_t)t->id);
    EXPECT_EQ(t->challenge_kind, 2u);
    EXPECT_EQ(t->module_row, 2u);
  }
  EXPECT_EQ(ops.start_entries_start(ops.context, &c, &row0.m, 7), 34) << "a row beyond the registry";
  EXPECT_EQ(ops.init_start(ops.context, &c, &row0.m, (uint32_t)row0.m.size), ZARN_ERANGE);
  EXPECT_EQ(ops.table_entry_build(ops.context, &c, &row0.m, SCRIPT_FUNCTION_NONE, row0.blob.data()), ZARN_ENODATA);
  ASSERT_EQ(ops.waits_clear(ops.context, &c), 0);
  // The reset frees every list.
  script_vm_threads_reset(&in);
  EXPECT_TRUE(ids(in.inactive).empty());
}

// Slot 2 is given a table first, as the result is kept in the table of the entry's row. The
// entry's first word, 77, becomes the key, and the 5 that chunk 0 returns becomes the value.
TEST_F(CourseTasks, ATableEntryCallsItsNamedFunctionAndKeepsTheResultUnderTheEntrysWord) {
  ASSERT_EQ(script_value_table_slot_reset(&values, 2), 0);
  std::vector<uint8_t> entry(COURSE_SCRIPT_TABLE_B_ENTRY, 0);
  put(entry, 0, 77);
  // Function word: row 2 in the low byte, chunk 0 above it.
  ASSERT_EQ(ops.table_entry_build(ops.context, &c, &row2.m, 2u | (0u << 8), entry.data()), 0);
  const ScriptValue key = script_value_int(77);
  const ScriptValue nil = script_value_nil();
  const ScriptValue* v = script_table_get(script_value_table_get(&values, 2), &key, &nil);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, (uint32_t)SCRIPT_VALUE_INT);
  EXPECT_EQ((int32_t)script_value_low(v), 5);
  // 2 | (1 << 8) is 258: the low byte still names row 2, but the bits above it ask for chunk 1,
  // and the module has only chunk 0.
  EXPECT_EQ(ops.table_entry_build(ops.context, &c, &row2.m, 2u | (1u << 8), entry.data()), 34) << "no chunk 1";
  // The init function at the chunk's module offset runs with the row's table as its self.
  EXPECT_EQ(ops.init_start(ops.context, &c, &row2.m, row2.chunk_at), 0);
  ASSERT_EQ(script_value_table_slot_clear(&values, 2), 0);
  EXPECT_EQ(ops.init_start(ops.context, &c, &row2.m, row2.chunk_at), 120) << "the row has no table";
}

}  // namespace
