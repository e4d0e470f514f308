// Script tasks: descriptions read from module data with every range checked, function
// handles, creation and freeing with their module references, the start, update, event,
// advance and end state machines, and removal of one module's tasks from a list.
#include <gtest/gtest.h>

#include "tests/support/script_course_fixture.h"

namespace {

using Markers = std::vector<uint32_t>;

// Makes a layout with the given id and number of items; everything else keeps the layout's
// defaults, so each test fills in only the handlers it is about.
ScriptTaskLayout plain(uint32_t id, uint32_t items) {
  ScriptTaskLayout s;
  s.id = id;
  s.items.resize(items);
  return s;
}

TEST(ScriptTask, EmptyHandlesMakeEmptySourcesThatRunAndSucceed) {
  ScriptCourse c;
  ScriptTaskLayout s = plain(7, 1);
  s.handlers[0] = SCRIPT_FUNCTION_NONE;
  s.handlers[1] = script_fh(2, 0);  // row 2 is not loaded
  // The item's handle names the row that is not loaded as well, so an unresolved handle is tried
  // at both levels, task and item.
  s.items[0].handlers[0] = script_fh(2, 3);
  ASSERT_EQ(c.build(1, 1, {s}), 0);
  ScriptTask* t = c.task(7);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->handlers[0].chunk, nullptr);
  EXPECT_EQ(t->handlers[1].chunk, nullptr);
  EXPECT_EQ(t->handlers[1].module, nullptr);
  EXPECT_EQ(script_task_start(&c.in, t), 0);
  EXPECT_EQ(script_task_update(&c.in, t), 0);
  // None of the handles has a chunk behind it, so start and update change the task's state without
  // calling a native.
  EXPECT_TRUE(c.d.natives.calls.empty());
  EXPECT_EQ(t->state, SCRIPT_TASK_UPDATING);
  EXPECT_EQ(c.in.active, t);
}

TEST(ScriptTask, AdvancingATwoItemPlainTaskTwiceEndsIt) {
  ScriptCourse c;
  ScriptTaskLayout s = plain(3, 2);
  s.handlers[0] = script_fh(1, 0);
  s.handlers[2] = script_fh(1, 1);
  // For i = 0 the item gets functions 2 and 3, for i = 1 functions 4 and 5. With the task's own 0
  // and 1 that makes the six functions asked of build, and each marker names the function that
  // ran.
  for (uint32_t i = 0; i < 2; ++i) {
    s.items[i].handlers[0] = script_fh(1, 2 + 2 * i);  // enter: 2, 4
    s.items[i].handlers[2] = script_fh(1, 3 + 2 * i);  // exit: 3, 5
  }
  ASSERT_EQ(c.build(1, 6, {s}), 0);
  ScriptTask* t = c.task(3);
  ASSERT_EQ(script_task_start(&c.in, t), 0);
  // Start runs the task's enter handler before that of its first item.
  EXPECT_EQ(c.d.markers(), (Markers{0, 2}));
  ASSERT_EQ(script_task_advance(&c.in, 3), 0);
  // One advance leaves item 0 (marker 3) and enters item 1 (marker 4); the task's own handlers do
  // not run between items.
  EXPECT_EQ(c.d.markers(), (Markers{0, 2, 3, 4}));
  EXPECT_EQ(t->item_index, 1);
  EXPECT_EQ(c.in.active, t);
  ASSERT_EQ(script_task_advance(&c.in, 3), 0);
  // Advancing past the last item runs that item's exit first and the task's exit last, hence 5
  // before 1.
  EXPECT_EQ(c.d.markers(), (Markers{0, 2, 3, 4, 5, 1}));
  EXPECT_EQ(t->state, SCRIPT_TASK_ENDED);
  EXPECT_EQ(c.in.active, nullptr);
  // An ended task is not freed: it goes back to the inactive list, with its arguments released.
  EXPECT_EQ(c.in.inactive, t);
  EXPECT_EQ(t->arguments, nullptr);
  // An ended task no longer advances.
  EXPECT_EQ(script_task_advance(&c.in, 3), 0);
  EXPECT_EQ(c.d.markers().size(), 6u);
}

TEST(ScriptTask, AdvanceRefusesAChallengesLastItemOutsideASuspendableCall) {
  ScriptCourse c;
  ScriptTaskLayout s = plain(40, 1);
  ASSERT_EQ(c.build(1, 1, {}, {s}), 0);
  ScriptTask* t = c.task(40);
  ASSERT_EQ(script_task_start(&c.in, t), 0);
  // Stands for an advance made from inside a running script. With one item, this advance would
  // complete the challenge, which is refused with 129 while may_suspend is unset.
  c.in.execution_depth = 1;
  EXPECT_EQ(script_task_advance(&c.in, 40), 129);
  // The refusal comes before any state changes, so the same advance can succeed once suspension is
  // allowed.
  EXPECT_EQ(t->items[0].state, SCRIPT_TASK_STARTED);
  c.in.may_suspend = 1;
  EXPECT_EQ(script_task_advance(&c.in, 40), 0);
  ASSERT_EQ(c.d.completions.size(), 1u);
  EXPECT_EQ(c.d.completions[0], t);
  // The depth was set by hand with no call running, so it is put back before the fixture is torn
  // down.
  c.in.execution_depth = 0;
}

TEST(ScriptTask, EventsGoToTheTaskAndToAnUpdatingItemOnly) {
  ScriptCourse c;
  ScriptTaskLayout s = plain(5, 1);
  // Event handlers follow the first three slots: event 9 uses slot 3 + 9 = 12, in the task and in
  // the item alike.
  s.handlers[3 + 9] = script_fh(1, 1);
  s.items[0].handlers[3 + 9] = script_fh(1, 2);
  ASSERT_EQ(c.build(1, 3, {s}), 0);
  ScriptTask* t = c.task(5);
  ASSERT_EQ(script_task_start(&c.in, t), 0);
  const ScriptEvent e9 = {SCRIPT_EVENT_KIND_BASE | 9, {}};
  const ScriptEvent e10 = {SCRIPT_EVENT_KIND_BASE | 10, {}};
  // The last argument picks the receiver: 0 is the task, 1 its current item. An event the item
  // cannot take yet is dropped with status 0; it is not queued, as the single marker 2 at the end
  // shows.
  EXPECT_EQ(script_task_event_deliver(&c.in, t, &e9, 1), 0);  // item entered, not updating
  EXPECT_TRUE(c.d.markers().empty());
  EXPECT_EQ(script_task_update(&c.in, t), 0);
  EXPECT_EQ(script_task_event_deliver(&c.in, t, &e9, 0), 0);
  EXPECT_EQ(script_task_event_deliver(&c.in, t, &e9, 1), 0);
  // Slot 13 was not filled for event 10, so both deliveries succeed and leave no marker.
  EXPECT_EQ(script_task_event_deliver(&c.in, t, &e10, 0), 0);
  EXPECT_EQ(script_task_event_deliver(&c.in, t, &e10, 1), 0);
  EXPECT_EQ(c.d.markers(), (Markers{1, 2}));
}

TEST(ScriptTask, RemoveModuleKeepsTheOtherRowsTasksInOrder) {
  ScriptCourse c;
  ScriptTaskLayout s = plain(1, 0);
  ScriptTaskDesc desc = {};
  for (int i = 0; i < 6; ++i) {
    desc.id = 10 + i;
    ScriptTask* t = nullptr;
    // The row alternates: ids 10, 12 and 14 belong to row 1, ids 11, 13 and 15 to row 2. The
    // description is zeroed apart from its id, so no module has to be loaded.
    ASSERT_EQ(script_task_create(&c.in, &desc, 1 + (i % 2), -1, 0, 0, &t), 0);
  }
  // Takes the address of the list head, since removal may have to replace the head itself.
  script_task_remove_module(&c.in.inactive, 1);
  std::vector<uint32_t> ids;
  for (ScriptTask* t = c.in.inactive; t; t = t->next) {
    EXPECT_EQ(t->module_row, 2u);
    ids.push_back(t->id);
  }
  // New tasks go to the front, so the list ran from 15 down to 10. Taking out 14, 12 and 10
  // removes entries from the middle and the tail, and the rest keep their order.
  EXPECT_EQ(ids, (std::vector<uint32_t>{15, 13, 11}));
}

TEST(ScriptTask, CreationTakesAndGivesBackOneReferencePerSource) {
  ScriptCourse c;
  ScriptTaskLayout s = plain(9, 2);
  s.handlers[0] = script_fh(1, 0);
  s.items[1].handlers[4] = script_fh(1, 0);
  ASSERT_EQ(c.build(1, 1, {s}), 0);
  // Two sources have a function, the task and its second item, and each holds one reference. The
  // first item has none and takes none.
  EXPECT_EQ(c.image.module.references, 2u);
  ScriptTaskDescs descs = {};
  ASSERT_EQ(script_task_desc_read_tasks(&descs, &c.d.registry, 1), 0);
  // The descriptions hold references of their own, two more, independent of the task that build
  // made.
  EXPECT_EQ(c.image.module.references, 4u);
  c.image.module.refuse_retain = true;
  ScriptTask* t = nullptr;
  EXPECT_EQ(script_task_create(&c.in, &descs.entries[0], 1, -1, 0, 0, &t), 132);
  EXPECT_EQ(t, nullptr);
  // The failed creation leaves the count at 4: it keeps nothing for itself and does not give back
  // what the descriptions hold.
  EXPECT_EQ(c.image.module.references, 4u);
  c.image.module.refuse_retain = false;
  script_task_desc_free(&descs);
  EXPECT_EQ(c.image.module.references, 2u);
  ScriptTask* made = c.task(9);
  // The task must leave the list before it is freed, or the list would keep a pointer to freed
  // memory.
  ASSERT_TRUE(script_task_unlink(&c.in.inactive, made));
  script_task_free(&made);
  // The last two references were the task's, so the count reaches zero only if creation and
  // freeing balance.
  EXPECT_EQ(c.image.module.references, 0u);
}

TEST(ScriptTask, BadModuleDataIsRefusedAndNothingIsKept) {
  struct Case {
    const char* name;
    void (*spoil)(ScriptModuleImage*);
    // The status expected from the reader. The cases tell apart data too short for its header
    // (120), an offset or index out of range (34) and a count too large to allocate for (132).
    int want;
  };
  // The table offset is the four bytes at 44, which end at 48; 47 bytes is therefore the longest
  // data that is still too short.
  const Case cases[] = {
      {"data under 48 bytes", [](ScriptModuleImage* m) { m->module.data.resize(47); }, 120},
      {"table offset beyond the data",
       [](ScriptModuleImage* m) { lun_write_u32(&m->module.data, 44, (uint32_t)m->module.data.size() + 4); }, 34},
      {"entries past the end", [](ScriptModuleImage* m) { m->task_count = 1000; }, 34},
      {"items past the end",
       [](ScriptModuleImage* m) {
         // The first item fits the data, the second lies past its end (in readable zeros).
         const uint64_t end = m->module.data.size();
         m->module.data.resize(end + 112, 0);
         m->task_items[0] = end;
         // Of the 112 added bytes the limit admits 56. A check against the buffer's size instead
         // of the limit would accept the second item.
         m->data_limit = end + 56;
       },
       34},
      {"a chunk index past the table",
       [](ScriptModuleImage* m) { lun_write_u32(&m->module.data, m->task_table + 12, script_fh(1, 9)); }, 34},
      {"a row beyond the registry",
       [](ScriptModuleImage* m) { lun_write_u32(&m->module.data, m->task_table + 16, script_fh(60, 0)); }, 34},
      {"a chunk outside the data", [](ScriptModuleImage* m) { m->chunk_offsets[0] = 0x7FFFFFF0u; }, 34},
      {"a count that would overflow", [](ScriptModuleImage* m) { m->task_count = 0x80000000u; }, 132},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptCourse c;
    ScriptTaskLayout s = plain(1, 2);
    s.handlers[0] = script_fh(1, 0);
    ASSERT_EQ(c.build(1, 1, {s}), 0);
    // The baseline is taken after build, because the task made there already holds references.
    const uint64_t refs = c.image.module.references;
    k.spoil(&c.image);
    ScriptTaskDescs descs = {};
    EXPECT_EQ(script_task_desc_read_tasks(&descs, &c.d.registry, 1), k.want);
    EXPECT_EQ(descs.entries, nullptr);
    EXPECT_EQ(descs.count, 0u);
    // The reader may have resolved good handles before it meets the bad field; those references
    // have to be given back too.
    EXPECT_EQ(c.image.module.references, refs);
  }
  ScriptCourse c;
  ScriptTaskDescs descs = {};
  // Row 50 lies outside the registry and is an error, while row 4 is a valid row with nothing
  // loaded and reads as an empty list.
  EXPECT_EQ(script_task_desc_read_tasks(&descs, &c.d.registry, 50), 34);
  EXPECT_EQ(script_task_desc_read_tasks(&descs, &c.d.registry, 4), 0);  // not loaded
  EXPECT_EQ(descs.count, 0u);
}

TEST(ScriptTask, RequestsEndStartAdvanceAndEndSilently) {
  ScriptCourse c;
  ScriptTaskLayout s = plain(2, 2);
  s.handlers[0] = script_fh(1, 0);
  s.handlers[2] = script_fh(1, 1);
  ASSERT_EQ(c.build(1, 2, {s}), 0);
  ScriptTask* t = c.task(2);
  EXPECT_EQ(script_task_request(&c.in, 2, 0), 0);  // not active: nothing
  EXPECT_EQ(script_task_request(&c.in, 2, 1), 0);
  EXPECT_EQ(c.in.active, t);
  EXPECT_EQ(script_task_request(&c.in, 2, 2), 0);
  EXPECT_EQ(t->item_index, 1);
  // Request 18 ends the task without its exit handler: function 1 leaves no marker, unlike the
  // plain end (request 0) below.
  EXPECT_EQ(script_task_request(&c.in, 2, 18), 0);
  EXPECT_EQ(t->state, SCRIPT_TASK_ENDED);
  EXPECT_EQ(c.in.inactive, t);
  EXPECT_EQ(c.d.markers(), (Markers{0}));
  // An ended task can be started again, which runs its enter handler a second time; ending it with
  // request 0 then adds marker 1.
  EXPECT_EQ(script_task_request(&c.in, 2, 1), 0);
  EXPECT_EQ(script_task_request(&c.in, 2, 0), 0);
  EXPECT_EQ(c.d.markers(), (Markers{0, 0, 1}));
  EXPECT_EQ(script_task_request(&c.in, 2, 7), 0);
}

TEST(ScriptTask, AFailedStartIsLatched) {
  ScriptCourse c;
  ScriptTaskLayout s = plain(2, 1);
  s.handlers[0] = script_fh(1, 0);
  ASSERT_EQ(c.build(1, 1, {s}), 0);
  ScriptTask* t = c.task(2);
  // Makes native 5, which the handler calls, fail with status 5; start passes that status on.
  c.d.natives.status[5] = 5;
  EXPECT_EQ(script_task_start(&c.in, t), 5);
  // The native would succeed from here on, so the second 5 can only be the remembered failure. The
  // call count of 1 confirms that the handler was not run again.
  c.d.natives.status[5] = 0;
  EXPECT_EQ(script_task_start(&c.in, t), 5);
  EXPECT_EQ(c.d.natives.calls.size(), 1u);
  EXPECT_EQ(c.in.active, nullptr);
}

TEST(ScriptTask, Kind2ChallengeActive) {
  ScriptCourse c;
  ScriptTaskLayout a = plain(60, 1), b = plain(61, 1);
  b.kind = 2;
  ASSERT_EQ(c.build(1, 1, {}, {a, b}), 0);
  ASSERT_EQ(script_task_start(&c.in, c.task(60)), 0);
  // An active challenge of another kind does not count; only starting 61 turns the answer to 1.
  EXPECT_EQ(script_challenge_kind2_active(&c.in), 0);
  ASSERT_EQ(script_task_start(&c.in, c.task(61)), 0);
  EXPECT_EQ(script_challenge_kind2_active(&c.in), 1);
}

}  // namespace

namespace {

struct Reentry {
  ScriptCourse* course;
  // Starts at -1 so that a hook that never ran is not mistaken for an advance that returned 0.
  int rc = -1;
};

int advance_from_exit(RecordingNatives* self, ScriptInstance* in, uint32_t id, ScriptNativeArg*, uint32_t,
                      ScriptValue*) {
  // Only native 6 advances the task; the other natives pass through with status 0, so the marker
  // functions still work.
  if (id == 6) static_cast<Reentry*>(self->user)->rc = script_task_advance(in, 4);
  return 0;
}

// An item's exit handler that advances its own task: that advance stands, and the outer
// one does not move the task a second time (nor past its last item).
TEST(ScriptTask, AnAdvanceFromTheExitHandlerIsTheOnlyOne) {
  ScriptCourse c;
  LunAsm nest;
  // Replaces function 0 with one that calls native 6 and returns, which is how the hook gets to
  // run inside the exit handler.
  nest.function(0).op("native", 2, 6, 0).op("retnil");
  c.chunk_override[0] = nest.bytes();
  ScriptTaskLayout s;
  s.id = 4;
  s.items.resize(2);
  s.items[0].handlers[2] = script_fh(1, 0);
  s.items[1].handlers[0] = script_fh(1, 1);
  ASSERT_EQ(c.build(1, 2, {s}), 0);
  Reentry r{&c};
  c.d.natives.user = &r;
  c.d.natives.hook = advance_from_exit;
  ScriptTask* t = c.task(4);
  ASSERT_EQ(script_task_start(&c.in, t), 0);
  // The outer advance runs item 0's exit, whose nested advance enters item 1. Back in the outer
  // call the task has already moved, so it stops there; a second move would leave the last item
  // and end the task.
  EXPECT_EQ(script_task_advance(&c.in, 4), 0);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(t->item_index, 1);
  EXPECT_EQ(t->items[1].state, SCRIPT_TASK_STARTED);
  // Item 1 was entered exactly once. The replaced function 0 leaves no marker of its own.
  EXPECT_EQ(c.d.markers(), (std::vector<uint32_t>{1}));
}

}  // namespace
