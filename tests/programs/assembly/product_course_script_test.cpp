/*
 * Drives the product's course script tables through their whole life, from bind to retire. One rig
 * opens a real script host over a small archive and registers a game module; binding climbs
 * through stages up to 5, and unbinding is polled back down to 0 because it may answer busy. The
 * other rig attaches a hand-built control to a bare context, and the state entries, the race flow
 * and the course reset must all reach that same control. The remaining tests call single entries
 * directly on a value table or an unopened host.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <thread>
#include <vector>

#include "files/read_queue.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/loop/course_reset.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/state_entry_neighbours.h"
#include "game/world/script_modules.h"
#include "game/world/course_script_bind.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_host.h"
#include "script/host/script_host_tables.h"
#include "script/course/course_script_control.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_value.h"
#include "tests/support/poll.h"
#include "tests/support/script_archive.h"

namespace {

// The debug names are built first because the master record stores the offset at which "intro"
// landed in them.
ScriptArchive course_archive() {
  std::vector<uint32_t> offsets;
  std::vector<uint8_t> names = script_master_debug_bytes({"intro"}, &offsets);
  ScriptArchive a;
  a.master(script_master_bytes({{1, 100, offsets[0]}}));
  a.master_debug(names);
  // A member no target takes: the main archive's read has nothing to hand over.
  a.main_package(big_build({big_member("notes", "course")}));
  return a;
}

// The engine's script host, opened over a script archive with its package loader, in a
// registered game module whose gameplay context loads a course on this thread.
struct BindRig {
  // The host, queues and links are members that the zeroed module and context point into. The
  // module and context come from calloc, so the destructor must free them itself, and only after
  // the module is unregistered.
  ScriptFiles files;
  ScriptHost host;
  AsyncReadQueue reads = {};
  ScriptPackageQueue queue = {};
  int32_t channel_word = 10;
  uint64_t bank_words[2] = {};
  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  GameplayContext* context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  std::unique_ptr<CourseLoader> loader{new CourseLoader()};
  ModuleLinks links{};
  bool registered = false;

  // Stops at the first step that fails and returns false. The destructor copes with any such stop,
  // because registered is set only by the last step and the host and the read queue are checked
  // through their own pointers.
  bool start() {
    if (product_assembly_install() != 0 || !files.start(course_archive())) return false;
    script_host_init(&host);
    int32_t status = 0;
    if (!script_host_open(&host, files.service, 20, &status)) return false;
    host.targets.set = 1;
    // The two bank targets are just the addresses of plain words, which is enough because the
    // archive's main package has no member for them. The slot count points at channel_word, so a
    // test can watch what the bind writes there.
    host.targets.animation = reinterpret_cast<AnimBankSlots*>(&bank_words[0]);
    host.targets.sound = reinterpret_cast<SoundBankSlots*>(&bank_words[1]);
    host.targets.slot_count = &channel_word;
    int32_t error = 0;
    if (!async_read_queue_init(&reads, files.service, &error)) return false;
    if (script_host_loader_link(&host, &queue, &reads) != 0) return false;
    links.services.file_service = files.service;
    module->created = 1;
    module->host = &files.context;
    module->links = &links;
    module->gameplay_context = context;
    module->script_host = &host;
    context->module = module;
    context->course_slots.open = 1;
    loader->link.context = context;
    context->course_slots.loader = &loader->link;
    // Registration comes last, once the host, the links and the context are all in place in the
    // module.
    registered = game_module_register(module) == 0;
    return registered;
  }
  // The order matters: the module lets go of the context and the host before it is unregistered,
  // the host is closed until done, and only then does the read queue its loader was linked to shut
  // down. The memory is freed at the end.
  ~BindRig() {
    if (registered) {
      module->gameplay_context = nullptr;
      module->script_host = nullptr;
      EXPECT_EQ(game_module_unregister(module), 0);
    }
    if (host.files) {
      StepResult r = {};
      poll_until_done([&] { script_host_close(&host, &r); return r.done != 0; });
    }
    int32_t error = 0;
    if (reads.service) async_read_queue_shutdown(&reads, &error);
    free(context);
    free(module);
  }
  // Calls the unbind again while it answers OK or busy without being done. It returns the last
  // code, so an error other than busy ends the polling at once and reaches the caller.
  int unbind(CourseScriptBind* b, StepResult* r) {
    int rc = ZARN_EBUSY;
    poll_until_done([&] {
      rc = course_script_host_unbind(b, course_ops()->script_bind_ops, r);
      return r->done != 0 || (rc != ZARN_OK && rc != ZARN_EBUSY);
    });
    return rc;
  }
};

// True only if no channel of the queue is still taken, which is how the tests see that a retire
// left no package open.
bool channels_free(const ScriptPackageQueue& q) {
  for (const ScriptPackageChannel& c : q.channels)
    if (!script_package_channel_free(&c)) return false;
  return true;
}

TEST(ProductCourseScript, TheCourseLoadBindsTheEnginesHostAndTheRetireTakesItApartToZero) {
  BindRig rig;
  ASSERT_TRUE(rig.start());
  const CourseScriptBindOps* ops = course_ops()->script_bind_ops;
  ASSERT_NE(ops, nullptr);
  ASSERT_NE(ops, course_script_bind_ops_unbuilt());

  CourseScriptBind b{};
  int off_thread = 0;
  // The bind is tried on a foreign thread first and joined. It must fail before touching anything,
  // so the same b is still at stage 0 and can be used for the real bind below.
  std::thread([&] { off_thread = course_script_host_bind(&b, ops); }).join();
  EXPECT_EQ(off_thread, ZARN_EPERM) << "only the course load's threads bind";
  EXPECT_EQ(b.stage, 0u);

  ASSERT_EQ(course_script_host_bind(&b, ops), ZARN_OK);
  // Stage 5 is the fully bound state, and the checks that follow look at what the stages left in
  // the context, the host and the queue.
  EXPECT_EQ(b.stage, 5u);
  ASSERT_NE(b.commands, nullptr);
  EXPECT_EQ(rig.context->script_host, &rig.host);
  EXPECT_EQ(rig.host.gameplay, rig.context);
  EXPECT_NE(rig.queue.channels[SCRIPT_PACKAGE_MAIN].index, nullptr) << "the main package is open";
  EXPECT_EQ(rig.queue.outstanding, 0);
  EXPECT_EQ(rig.channel_word, (int32_t)COURSE_SCRIPT_OUTPUT_MASTERS) << "the output word is back after the masters";
  EXPECT_NE(rig.host.registry.owner, nullptr) << "the handler classes are in the registry";
  EXPECT_EQ(rig.host.slots_open, 1);
  EXPECT_EQ(rig.host.slots.set_up, 1);

  // A second bind record on the same context is refused without getting commands, so the first
  // binding stays the only one.
  CourseScriptBind again{};
  EXPECT_EQ(course_script_host_bind(&again, ops), ZARN_EBUSY) << "the context already has its host";
  EXPECT_EQ(again.commands, nullptr);

  // A visible slot with work holds the retire until its release has run.
  rig.host.visible[3].busy = 1;
  StepResult r = {};
  // Called directly and not through rig.unbind, which would keep polling against a slot that stays
  // busy. The refused call leaves the stage at 5, so the retire can simply be tried again.
  EXPECT_EQ(course_script_host_unbind(&b, ops, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(b.stage, 5u);
  rig.host.visible[3].busy = 0;

  ASSERT_EQ(rig.unbind(&b, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.error2, 0);
  EXPECT_EQ(b.stage, 0u);
  EXPECT_EQ(b.commands, nullptr);
  EXPECT_EQ(rig.context->script_host, nullptr);
  EXPECT_EQ(rig.host.gameplay, nullptr);
  EXPECT_TRUE(channels_free(rig.queue));
  EXPECT_EQ(rig.queue.outstanding, 0);
  // No read may remain in the pool after the retire, as the course's packages were loaded through
  // this queue.
  EXPECT_EQ(rig.reads.pool.in_use, 0u);
  EXPECT_EQ(rig.host.registry.owner, nullptr);
  EXPECT_EQ(rig.host.slots_open, 0);
  EXPECT_EQ(rig.channel_word, (int32_t)COURSE_SCRIPT_OUTPUT_MASTERS);

  // Everything is back: the same course binds once more, and comes apart again.
  ASSERT_EQ(course_script_host_bind(&b, ops), ZARN_OK);
  EXPECT_EQ(b.stage, 5u);
  ASSERT_EQ(rig.unbind(&b, &r), ZARN_OK);
  EXPECT_EQ(b.stage, 0u);
  EXPECT_TRUE(channels_free(rig.queue));
}

TEST(ProductCourseScript, TheBindStopsAtTheFirstFailingStepAndTheRetireUndoesWhatItDid) {
  BindRig rig;
  ASSERT_TRUE(rig.start());
  const CourseScriptBindOps* ops = course_ops()->script_bind_ops;
  // The masters are gone: the bind gets past the archive and no further.
  rig.host.masters_ready = 0;
  // The failed bind keeps its record at stage 2. The caller must still run the unbind with that
  // record, because it undoes only the steps that were reached, including the cleared output word.
  CourseScriptBind b{};
  EXPECT_EQ(course_script_host_bind(&b, ops), ZARN_ENODATA);
  EXPECT_EQ(b.stage, 2u);
  EXPECT_EQ(rig.channel_word, 0) << "the output word stays cleared for the reload";
  EXPECT_EQ(rig.host.registry.owner, nullptr);
  EXPECT_EQ(rig.host.slots_open, 0);
  StepResult r = {};
  ASSERT_EQ(rig.unbind(&b, &r), ZARN_OK);
  EXPECT_EQ(b.stage, 0u);
  EXPECT_EQ(rig.channel_word, (int32_t)COURSE_SCRIPT_OUTPUT_MASTERS) << "the reload flag puts the word back";
  EXPECT_TRUE(channels_free(rig.queue));
  EXPECT_EQ(rig.context->script_host, nullptr);

  // Another context's host is refused outright.
  rig.host.masters_ready = 1;
  GameplayContext other{};
  // The host remembers the context it serves, so a host held by another one answers busy. The
  // pointer is cleared again below because other is destroyed before the rig closes the host.
  rig.host.gameplay = &other;
  EXPECT_EQ(course_script_host_bind(&b, ops), ZARN_EBUSY);
  rig.host.gameplay = nullptr;
  // A host that is not the engine's is not bound.
  rig.module->script_host = nullptr;
  EXPECT_NE(course_script_host_bind(&b, ops), ZARN_OK);
  // Put back so that the rig ends with the module and host linked as start() left them.
  rig.module->script_host = &rig.host;
  EXPECT_EQ(b.stage, 0u);
}

TEST(ProductCourseScript, TheLatchedErrorsComeBackOnceAndTheSlotChecksCountEveryVisibleSlot) {
  BindRig rig;
  ASSERT_TRUE(rig.start());
  const CourseScriptBindOps* ops = course_ops()->script_bind_ops;
  CourseScriptBind b{};
  ASSERT_EQ(course_script_host_bind(&b, ops), ZARN_OK);
  // Two different numbers show which error goes where: the unbind returns 9, the result carries 7
  // and 9, and both fields on the host are back at 0, so a later retire does not report them
  // again.
  rig.host.object_error = 7;
  rig.host.object_error2 = 9;
  StepResult r = {};
  EXPECT_EQ(rig.unbind(&b, &r), 9) << "the second error is returned";
  EXPECT_EQ(r.error, 7);
  EXPECT_EQ(r.error2, 9);
  EXPECT_EQ(rig.host.object_error, 0);
  EXPECT_EQ(rig.host.object_error2, 0);

  // Slots 0 and 15 are the two ends of the visible range. Here in_use alone makes a slot count as
  // busy, while the first test did the same through the busy field.
  for (uint32_t slot : {0u, 15u}) {
    rig.host.visible[slot].in_use = 1;
    EXPECT_NE(ops->object_slot_busy(ops->context, slot), 0) << slot;
    rig.host.visible[slot].in_use = 0;
    EXPECT_EQ(ops->object_slot_busy(ops->context, slot), 0) << slot;
  }
  // The index just past the range is treated differently by the two entries: the query answers not
  // busy, while the release refuses it with a range error.
  EXPECT_EQ(ops->object_slot_busy(ops->context, 16), 0);
  EXPECT_EQ(ops->object_slot_release(ops->context, 16), ZARN_ERANGE);
  // Part 9 is accepted and part 10 refused, so 9 is the highest part number.
  EXPECT_EQ(ops->archive_close(ops->context, 10), ZARN_ERANGE);
  EXPECT_EQ(ops->archive_close(ops->context, 9), ZARN_OK) << "a free part closes at once";
}

TEST(ProductCourseScript, TheWorldHoldersValueTablesAreReleasedByTheScriptMachine) {
  ASSERT_EQ(product_assembly_install(), 0);
  const WorldMapsOps* maps = world_maps_ops();
  ASSERT_NE(maps, world_maps_ops_unbuilt());
  ScriptTable* table = nullptr;
  ASSERT_EQ(script_table_create(&table, 8), 0);
  ASSERT_EQ(script_table_retain(table), 1);
  // The release gets a copy of the pointer because it nulls the slot it is given. The table itself
  // lives on through the second reference, which keep drops at the end.
  void* slot = table;
  EXPECT_EQ(maps->table_release(maps->context, &slot), ZARN_OK);
  EXPECT_EQ(slot, nullptr) << "the slot lets go of its reference";
  ScriptTable* keep = table;
  script_table_release(&keep);  // the last reference
  EXPECT_EQ(maps->table_release(maps->context, nullptr), ZARN_EINVAL);
}

// A course script control over an instance with no module rows, attached to a context.
struct ControlRig {
  // The destructor detaches the control before freeing the context, since the attachment would
  // otherwise outlive both.
  GameplayContext* context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  ScriptInstance in = {};
  ScriptValueTable values = {};
  int world_marker = 0;
  WorldScriptModuleSet set = {};
  CourseScriptControl c = {};
  int owner = 0;
  ControlRig() {
    EXPECT_EQ(product_assembly_install(), 0);
    script_instance_reset(&in);
    in.initialised = 1;
    in.waiting_id = -1;
    // The world is only a non-null address of an int, so entries run through this rig must not
    // read from it.
    set.world = (CourseWorld*)(void*)&world_marker;
    set.values = &values;
    c.instance = &in;
    // The control and its module set share one value table, which the destructor clears once the
    // control is detached.
    c.modules = &set;
    c.values = &values;
  }
  ~ControlRig() {
    EXPECT_EQ(product_course_script_attach(context, nullptr), ZARN_OK);
    script_value_table_clear(&values);
    free(context);
  }
};

TEST(ProductCourseScript, TheStateEntriesAndTheRaceFlowReachTheControlTheContextAttached) {
  ControlRig rig;
  const StateEntryOps* s = gameplay_neighbours()->states;
  const RaceFlowOps* f = gameplay_neighbours()->flow;
  const CourseScriptVmOps* vm = course_script_vm_ops();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(f, nullptr);
  GameplayContext* g = rig.context;
  int32_t out = -1;
  EXPECT_EQ(s->course_script_busy(s->context, g, &out), ZARN_ENODATA) << "no control attached";
  ASSERT_EQ(product_course_script_attach(g, &rig.c), ZARN_OK);
  // A context holds one control at a time: attaching another is refused, and the lookup still
  // finds the first.
  CourseScriptControl other = {};
  EXPECT_EQ(product_course_script_attach(g, &other), ZARN_EBUSY);
  CourseScriptControl* found = nullptr;
  ASSERT_EQ(vm->course_control(vm->context, g, &found), ZARN_OK);
  EXPECT_EQ(found, &rig.c);

  ASSERT_EQ(s->course_script_busy(s->context, g, &out), ZARN_OK);
  EXPECT_EQ(out, 0);
  // Any effect here comes from the instance, as the control itself is unchanged: host state 3
  // turns the answer from 0 to 1.
  rig.in.host_state = 3;
  ASSERT_EQ(s->course_script_busy(s->context, g, &out), ZARN_OK);
  EXPECT_EQ(out, 1) << "the instance's host state is not idle";
  rig.in.host_state = 0;

  // The run's begin starts the table rebuild; the end waits for it.
  ASSERT_EQ(f->course_script_begin(f->context, g), ZARN_OK);
  EXPECT_EQ(rig.c.table_stage, 1u);
  EXPECT_EQ(f->course_script_end(f->context, g), ZARN_EBUSY);
  // The build moves the table stage from 1 to 2. The end answers busy at stage 1 and is accepted
  // after this call.
  ASSERT_EQ(course_script_tables_build(&rig.c), ZARN_OK);
  EXPECT_EQ(rig.c.table_stage, 2u);
  rig.c.mode = 6;
  ASSERT_EQ(s->course_script_operation(s->context, g, &out), ZARN_OK);
  EXPECT_EQ(out, 6);
  ASSERT_EQ(f->course_script_end(f->context, g), ZARN_OK);
  ASSERT_EQ(s->course_script_operation(s->context, g, &out), ZARN_OK);
  EXPECT_EQ(out, 0) << "the end closes the operation";

  // A restart owned by the state's block, then its finish for that owner.
  StepResult r = {};
  // The restart completes within this one step, yet the owner stays recorded. A request is held
  // until its owner finishes it, so done alone does not free the control for others.
  ASSERT_EQ(s->course_script_step(s->context, g, &rig.owner, COURSE_SCRIPT_RESTART, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig.c.owner, &rig.owner);
  EXPECT_EQ(rig.c.stage, COURSE_SCRIPT_STAGE_DONE);
  // Only the address identifies an owner, so a different local is enough to be turned away by both
  // the step and the finish.
  int stranger = 0;
  EXPECT_EQ(s->course_script_step(s->context, g, &stranger, COURSE_SCRIPT_RESTART, &r), ZARN_EBUSY);
  EXPECT_EQ(s->course_script_finish(s->context, g, &stranger), ZARN_EBUSY) << "another owner's request";
  ASSERT_EQ(s->course_script_finish(s->context, g, &rig.owner), ZARN_OK);
  EXPECT_EQ(rig.c.owner, nullptr);
  EXPECT_EQ(rig.c.table_stage, 0u);

  // The self-owned request goes with the cancel; nobody else's does.
  ASSERT_EQ(s->course_script_step(s->context, g, &rig.c, COURSE_SCRIPT_RESTART, &r), ZARN_OK);
  ASSERT_EQ(rig.c.owner, &rig.c);
  ASSERT_EQ(s->course_script_cancel(s->context, g), ZARN_OK);
  EXPECT_EQ(rig.c.owner, nullptr);

  EXPECT_EQ(s->course_script_single_player_step(s->context, g), ZARN_OK);
  rig.c.busy = 1;
  EXPECT_EQ(s->course_script_single_player_step(s->context, g), ZARN_EBUSY);
  rig.c.busy = 0;

  // The course reset's restart reaches the same control.
  const CourseResetOps* reset = f->reset;
  ASSERT_NE(reset, nullptr);
  // Unlike the state entry's restart, this one leaves no owner behind when done, so no finish call
  // has to follow it.
  ASSERT_EQ(reset->course_script_step(reset->context, g, COURSE_SCRIPT_STEP_RESTART, &rig.owner, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig.c.owner, nullptr) << "the reset keeps no request";
}

TEST(ProductCourseScript, TheRaceFlowReadsTheHostsFilterStatusAndSetsUpTheRidersPairRecord) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RaceFlowOps* f = gameplay_neighbours()->flow;
  ScriptHost host;
  script_host_init(&host);
  int32_t status = -1;
  // The status follows the host's filter fields: 0 with no table, 1 while the phase is 3, and 2
  // once the phase is 0 and groups are present.
  ASSERT_EQ(f->filter_status(f->context, &host, 0, &status), ZARN_OK);
  EXPECT_EQ(status, 0) << "no table asked for";
  host.filter.phase = 3;
  ASSERT_EQ(f->filter_status(f->context, &host, 0, &status), ZARN_OK);
  EXPECT_EQ(status, 1) << "the table still loads";
  host.filter.phase = 0;
  ScriptFilterGroup group = {};
  host.filter.table.groups = &group;
  host.filter.table.count = 1;
  // With a count of 1, index 3 is accepted and index 4 refused, so one group covers the four
  // indices 0 to 3.
  ASSERT_EQ(f->filter_status(f->context, &host, 3, &status), ZARN_OK);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(f->filter_status(f->context, &host, 4, &status), ZARN_ERANGE);
  // The error wins over the table that is still present, so index 0 now returns 22 and not a ready
  // status.
  host.filter_error = 22;
  EXPECT_EQ(f->filter_status(f->context, &host, 0, &status), 22) << "a failed load is reported, not waited for";
  // The group is a local of this test, so the host's pointer to it is dropped before either goes
  // away.
  host.filter.table.groups = nullptr;
  host.filter.table.count = 0;

  // A zeroed context has no race session linked, which is what makes both the setup and the step
  // answer that there is no data.
  GameplayContext* g = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  RiderStepContext step = {};
  RiderPairRecord record = {{9, 9, 9, 9}};
  EXPECT_EQ(f->rider_pair_setup(f->context, g, &step, &record), ZARN_ENODATA) << "no race session";
  EXPECT_EQ(f->rider_pair_step(f->context, g, &step, &record), ZARN_ENODATA);
  free(g);
}

}  // namespace
