// The course's script instance: the event queue and its bound, the dispatch round's phases
// (pending starts, events to tasks and items, updates), latched failures, per-object
// handlers and their re-entry rule, object lookup, binding rules, and the stop sequence.
#include <gtest/gtest.h>

#include <memory>

#include "game/actors/world_object.h"
#include "script/vm/script_actor_seams.h"
#include "tests/support/script_course_fixture.h"

namespace {

using Markers = std::vector<uint32_t>;

// Handlers keep their layout defaults, so each test fills in only the slots whose calls it wants
// to see.
ScriptTaskLayout plain(uint32_t id, uint32_t items) {
  ScriptTaskLayout s;
  s.id = id;
  s.items.resize(items);
  return s;
}

// The 32 accepted posts fill the queue. The next one gets 132 and must leave the count at 32. No
// task is built here, so the round has nothing to call, but it still has to empty the queue for
// another 32 posts to fit.
TEST(ScriptInstance, The33rdPostIsRefusedUntilTheNextRound) {
  ScriptCourse c;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(script_event1_post(&c.in), 0) << i;
  EXPECT_EQ(script_event2_post(&c.in), 132);
  EXPECT_EQ(c.in.queued, 32u);
  EXPECT_EQ(c.dispatch(), 0);
  EXPECT_EQ(c.in.queued, 0u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(script_event5_post(&c.in), 0) << i;
  EXPECT_EQ(script_event4_post(&c.in), 132);
  EXPECT_EQ(script_event1_post(nullptr), 22);
  // The second fill starts again at slot 0. That slot held an event 1 from the first fill and now
  // holds the kind left by the first event 5. The two refused posts, the event 4 and the one on a
  // null instance, wrote nothing there.
  EXPECT_EQ(c.in.queue[0].kind, 0x70005u);
}

// Native 6 posts event 2 from inside a handler.
int post_event2(RecordingNatives*, ScriptInstance* in, uint32_t id, ScriptNativeArg*, uint32_t, ScriptValue*) {
  // The post's own status is handed back, so a refused post would fail the calling handler. Other
  // natives, the marker native 5 among them, just succeed.
  return id == 6 ? script_event2_post(in) : 0;
}

TEST(ScriptInstance, AnEventPostedInPhase1ArrivesInTheNextRound) {
  ScriptCourse c;
  ScriptTaskLayout s = plain(1, 0);
  LunAsm post;
  post.function(0).op("native", 2, 6, 0).op("retnil");
  // An event's handler sits at slot 3 plus the event number, for tasks and for items alike. The
  // tests below also use slot 0 for the start handler and slot 1 for the update handler.
  s.handlers[3 + 1] = script_fh(1, 0);  // event 1: posts event 2
  s.handlers[3 + 2] = script_fh(1, 1);  // event 2: marker 1
  c.chunk_override[0] = post.bytes();
  ASSERT_EQ(c.build(1, 2, {s}), 0);
  c.d.natives.hook = post_event2;
  ASSERT_EQ(script_task_start(&c.in, c.task(1)), 0);
  ASSERT_EQ(script_event1_post(&c.in), 0);
  ASSERT_EQ(c.dispatch(), 0);
  // The one entry left is the event 2 posted during the round. Event 1 has been taken out, and
  // event 2 has not reached its handler yet, so no marker call is on record.
  EXPECT_EQ(c.in.queued, 1u);
  size_t marker_calls = 0;
  for (const RecordedNativeCall& k : c.d.natives.calls) marker_calls += k.id == 5;
  EXPECT_EQ(marker_calls, 0u);
  ASSERT_EQ(c.dispatch(), 0);
  EXPECT_EQ(c.in.queued, 0u);
  // The recorded calls pile up over both rounds, so the count starts again from zero and covers
  // the whole record. One call in total means that event 2 was delivered once, and only in the
  // second round.
  marker_calls = 0;
  for (const RecordedNativeCall& k : c.d.natives.calls) marker_calls += k.id == 5;
  EXPECT_EQ(marker_calls, 1u);
}

TEST(ScriptInstance, AnEventReachesTheTaskBeforeItsUpdatingItem) {
  ScriptCourse c;
  ScriptTaskLayout s = plain(1, 1);
  // The markers show the path through the round: 1 is the task's event handler, 2 the item's event
  // handler and 3 the task's update handler.
  s.handlers[3 + 4] = script_fh(1, 1);
  s.items[0].handlers[3 + 4] = script_fh(1, 2);
  s.handlers[1] = script_fh(1, 3);
  ASSERT_EQ(c.build(1, 4, {s}), 0);
  ScriptTask* t = c.task(1);
  ASSERT_EQ(script_task_start(&c.in, t), 0);
  // The item is entered, not updating: only the task hears the event; then phase 2 updates.
  ASSERT_EQ(script_event4_post(&c.in), 0);
  ASSERT_EQ(c.dispatch(), 0);
  // Event first, then update. The item was not updating when the event was handed out, so marker 2
  // is absent, but by the end of this round the item has reached the updating state.
  EXPECT_EQ(c.d.markers(), (Markers{1, 3}));
  EXPECT_EQ(t->items[0].state, SCRIPT_TASK_UPDATING);
  ASSERT_EQ(script_event4_post(&c.in), 0);
  ASSERT_EQ(c.dispatch(), 0);
  // The first two markers belong to the round before. The second round adds 1, 2, 3: the task,
  // then its item that is now updating, then the update.
  EXPECT_EQ(c.d.markers(), (Markers{1, 3, 1, 2, 3}));
  EXPECT_EQ(c.in.current_task, nullptr);
  EXPECT_EQ(c.in.dispatch_busy, 0);
}

TEST(ScriptInstance, APendingChallengeShowsMessage26OnceBeforeItsStart) {
  ScriptCourse c;
  ScriptTaskLayout ch = plain(70, 1);
  ch.handlers[0] = script_fh(1, 0);
  ScriptTaskLayout pl = plain(71, 0);
  pl.handlers[0] = script_fh(1, 1);
  ASSERT_EQ(c.build(1, 2, {pl}, {ch}), 0);
  // Each task is pushed on the front, so the pending list ends up as 71, then 70. The plain task
  // therefore starts first and the challenge second, which is the order the markers check.
  for (int32_t id : {70, 71}) {
    ScriptTask* t = c.task(id);
    // A task has a single next link, so it must leave the inactive list before that link is
    // rewritten for the pending list. Otherwise the two lists would run into each other.
    ASSERT_TRUE(script_task_unlink(&c.in.inactive, t));
    t->next = c.in.pending;
    c.in.pending = t;
  }
  c.in.player = 3;
  ASSERT_EQ(c.dispatch(), 0);
  // Marker 1 is the start of plain task 71, which shows no message. Entry 1026 is message 26, and
  // it comes before marker 0, the challenge's start handler.
  EXPECT_EQ(c.d.markers(), (Markers{1, 1026, 0}));
  EXPECT_EQ(c.d.log, (std::vector<std::string>{"hud 3 26"}));
  EXPECT_EQ(c.in.pending, nullptr);
  // The task started last stands at the head of the active list.
  EXPECT_EQ(c.in.active->id, 70u);
  ASSERT_EQ(c.dispatch(), 0);
  EXPECT_EQ(c.d.log.size(), 1u);
}

TEST(ScriptInstance, ADispatchFailureIsLatchedUntilReset) {
  ScriptCourse c;
  ScriptTaskLayout s = plain(1, 0);
  s.handlers[1] = script_fh(1, 0);
  ASSERT_EQ(c.build(1, 1, {s}), 0);
  ASSERT_EQ(script_task_start(&c.in, c.task(1)), 0);
  // Makes the marker native fail, so the update handler fails and takes the round with it.
  c.d.natives.status[5] = 33;
  EXPECT_EQ(c.dispatch(), 33);
  // With the cause gone, a second 33 can only come from the latch. The unchanged number of native
  // calls shows that the latched round ran no script at all.
  c.d.natives.status[5] = 0;
  const size_t calls = c.d.natives.calls.size();
  EXPECT_EQ(c.dispatch(), 33);
  EXPECT_EQ(c.d.natives.calls.size(), calls);
  script_instance_reset(&c.in);
  // The failed round may have stopped partway, so the test zeroes the busy flag and the phase
  // itself before it asks for a new round.
  c.in.dispatch_busy = 0;
  c.in.dispatch_phase = 0;
  EXPECT_EQ(c.dispatch(), 0);
}

TEST(ScriptInstance, DispatchRefusesBadStateAndLatchesAnUnknownDeferredKind) {
  ScriptCourse c;
  EXPECT_EQ(script_instance_dispatch(&c.in, nullptr), 22);
  // One more than the queue can hold. This refusal and the one for a closing world are not
  // latched: the round with request kind 7 further down still gets as far as its own status.
  c.in.queued = 33;
  EXPECT_EQ(c.dispatch(), 22);
  c.in.queued = 0;
  c.d.world_closing = 1;
  EXPECT_EQ(c.dispatch(), 22);
  c.d.world_closing = 0;
  c.in.request_kind = 7;
  EXPECT_EQ(c.dispatch(), 129);
  // The request is withdrawn, yet 129 comes back again, so an unknown kind is latched until the
  // reset.
  c.in.request_kind = 0;
  EXPECT_EQ(c.dispatch(), 129);
  script_instance_reset(&c.in);
  c.in.request_kind = 2;
  c.d.request_status = 16;
  EXPECT_EQ(c.dispatch(), 16);  // not latched
  c.d.request_status = 0;
  EXPECT_EQ(c.dispatch(), 0);
  // The round that got 16 kept its request, and the next round served it again, hence two entries.
  // Once served, the request goes back to its empty state, kind 0 with argument -1.
  EXPECT_EQ(c.d.requests_served, (std::vector<uint32_t>{2, 2}));
  EXPECT_EQ(c.in.request_kind, 0u);
  EXPECT_EQ(c.in.request_argument, -1);
}

TEST(ScriptInstance, ObjectLookup) {
  ScriptCourse c;
  WorldObject a = {}, b = {};
  c.d.tables[255] = {&a, nullptr, &b};
  c.d.tables[0] = {};
  WorldObject* out = &a;
  struct Case {
    uint32_t handle;
    int rc;
    WorldObject* want;
  };
  // The low byte of a handle picks the table and the bits above it the slot. 255 | (2u << 8) is
  // slot 2 of table 255, which holds b. Slot 1 there is null and slot 3 lies past the end, so both
  // give 120, as does handle 1, whose table was never set up. Slot 5 of the empty table 0 gives
  // status 0 with a null object.
  const Case cases[] = {
      {255 | (2u << 8), 0, &b}, {255, 0, &a},        {255 | (1u << 8), 120, nullptr},
      {255 | (3u << 8), 120, nullptr}, {0 | (5u << 8), 0, nullptr}, {1, 120, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.handle);
    EXPECT_EQ(script_object_lookup(&c.world, k.handle, &out), k.rc);
    // The variable carries over from row to row, so a failed lookup has to write null. The third
    // row would otherwise still show the object found by the second.
    EXPECT_EQ(out, k.want);
  }
}

// Carries the inner object to the native hook and the outcome of the nested call back to the test.
// Both results start at -1, so a nested call that never happened can be told from one that was
// refused.
struct Nested {
  ScriptCourse* course;
  WorldObject* other;
  int rc = -1;
  int ran = -1;
};

int run_nested(RecordingNatives* self, ScriptInstance* in, uint32_t id, ScriptNativeArg*, uint32_t, ScriptValue*) {
  Nested* n = static_cast<Nested*>(self->user);
  // The nested status is stored and not returned. The outer handler therefore still ends with 0
  // while the inner call was refused.
  if (id == 6) n->rc = script_object_handler_run(in, n->other, 3, &n->ran);
  return 0;
}

TEST(ScriptInstance, AnObjectHandlerInsideAnotherGives16AndRunsNothing) {
  ScriptCourse c;
  LunAsm nest;
  nest.function(0).op("native", 2, 6, 0).op("retnil");
  c.chunk_override[0] = nest.bytes();
  ASSERT_EQ(c.build(1, 2, {}), 0);
  // Gives module 1 the global table that its object handlers need. The end of the test clears the
  // slot again and gets 120.
  ASSERT_EQ(script_value_table_slot_reset(&c.values, 1), 0);
  WorldObject outer = {}, inner = {};
  // The list is indexed by handler number, so the fourth entry is handler 3.
  c.d.object_handlers[&outer] = {SCRIPT_FUNCTION_NONE, SCRIPT_FUNCTION_NONE, SCRIPT_FUNCTION_NONE, script_fh(1, 0)};
  c.d.object_handlers[&inner] = {SCRIPT_FUNCTION_NONE, SCRIPT_FUNCTION_NONE, SCRIPT_FUNCTION_NONE, script_fh(1, 1)};
  Nested n{&c, &inner};
  c.d.natives.user = &n;
  c.d.natives.hook = run_nested;
  int ran = 0;
  EXPECT_EQ(script_object_handler3_run(&c.in, &outer, &ran), 0);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(n.rc, 16);
  // The refused call wrote 0 over the initial -1, so the out flag is set on this refusal too.
  EXPECT_EQ(n.ran, 0);
  EXPECT_TRUE(c.d.markers().empty());
  EXPECT_EQ(c.in.event_object, nullptr);
  // Outside another handler the inner one runs, with the module's global table as self.
  EXPECT_EQ(script_object_handler3_run(&c.in, &inner, &ran), 0);
  EXPECT_EQ(c.d.markers(), (Markers{1}));
  // No handler of that kind: nothing runs, out stays 0.
  EXPECT_EQ(script_object_handler4_run(&c.in, &inner, &ran), 0);
  EXPECT_EQ(ran, 0);
  // A module without a global table.
  script_value_table_slot_clear(&c.values, 1);
  EXPECT_EQ(script_object_handler3_run(&c.in, &inner, &ran), 120);
  // The event object is given up after a failure as well. If it stayed set, the next handler 3
  // would be refused with 16.
  EXPECT_EQ(c.in.event_object, nullptr);
}

TEST(ScriptInstance, WaitsCancelIsBusyDuringASuspendedCall) {
  ScriptCourse c;
  ASSERT_EQ(c.build(1, 1, {plain(1, 0)}, {plain(50, 1)}), 0);
  ASSERT_EQ(script_task_start(&c.in, c.task(1)), 0);
  ASSERT_EQ(script_task_start(&c.in, c.task(50)), 0);
  ScriptContinuation fake = {};
  // A set pointer is enough to make the instance busy. The test takes it away again before going
  // on, since the continuation is a local.
  c.in.continuation = &fake;
  EXPECT_EQ(script_instance_waits_cancel(&c.in), 16);
  c.in.continuation = nullptr;
  c.in.waiting_id = 50;
  c.in.request_kind = 1;
  EXPECT_EQ(script_instance_waits_cancel(&c.in), 16);
  c.in.request_kind = 0;
  c.in.trigger_write = 5;
  EXPECT_EQ(script_instance_waits_cancel(&c.in), 0);
  EXPECT_EQ(c.in.active, nullptr);
  // The two active tasks end differently. Challenge 50, the one waited for, is ended, while plain
  // task 1 goes back to the created state.
  EXPECT_EQ(c.task(50)->state, SCRIPT_TASK_ENDED);
  EXPECT_EQ(c.task(1)->state, SCRIPT_TASK_CREATED);
  EXPECT_EQ(c.in.waiting_id, -1);
  EXPECT_EQ(c.in.trigger_write, 0u);
}

TEST(ScriptInstance, StopResumesEachStepAfter16AndFinishesAStartingTask) {
  ScriptCourse c;
  ASSERT_EQ(c.build(1, 1, {plain(1, 0)}), 0);
  ScriptTask* t = c.task(1);
  // Sets up an instance that is stopped in the middle of a start phase, with a task half started
  // and a deferred request still open.
  c.in.dispatch_busy = 1;
  c.in.dispatch_phase = SCRIPT_PHASE_START;
  c.in.dispatch_task = t;
  c.in.request_kind = 3;
  c.in.request_argument = 9;
  c.d.replay_active = 1;
  for (int s : {0, 1, 2, 5, 6}) c.d.step_status[s] = 16;
  c.in.cstart_step = 2;  // a challenge start makes step 4 run
  c.d.step_status[4] = 16;
  StepResult r = {};
  int sixteens = 0;
  int rc = 0;
  // Six calls get 16 and the seventh finishes. The bound of 20 keeps a stop that never completes
  // from hanging the test.
  for (int i = 0; i < 20; ++i) {
    rc = script_instance_stop(&c.in, &r);
    if (rc != 16) break;
    ++sixteens;
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(sixteens, 6);
  EXPECT_EQ(r.done, 1u);
  // Each step appears twice in a row, once for the call that got 16 and once for the call that got
  // through. A resumed stop repeats the waiting step only, never the finished ones before it.
  EXPECT_EQ(c.d.log, (std::vector<std::string>{"challenge-release", "challenge-release", "sound-instance-stop",
                                               "sound-instance-stop", "sound-object-stop", "sound-object-stop",
                                               "challenge-stop", "challenge-stop", "transport-finish",
                                               "transport-finish", "replay-poll", "replay-poll"}));
  // The task caught in its start is given error 105 and is no longer the dispatch task.
  EXPECT_EQ(t->start_error, 105);
  EXPECT_EQ(c.in.dispatch_busy, 0);
  EXPECT_EQ(c.in.dispatch_task, nullptr);
  EXPECT_EQ(c.in.request_kind, 0u);
  EXPECT_EQ(c.in.request_argument, -1);
  c.in.cstart_step = 0;
  c.d.replay_active = 0;
  // Nothing running: done at once.
  EXPECT_EQ(script_instance_stop(&c.in, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST(ScriptInstance, BindingRules) {
  ScriptCourse c;
  ScriptModuleSet other = {&c.d.registry, &c.values, 0};
  EXPECT_EQ(script_instance_bind_modules(&c.in, &other), 22);  // already bound
  ScriptInstance fresh;
  script_instance_vm_init(&fresh);
  // The user count is at its maximum, so one more user cannot be counted and the bind is refused.
  other.users = UINT64_MAX;
  EXPECT_EQ(script_instance_bind_modules(&fresh, &other), 132);
  // These integers only supply distinct addresses. The binding has to match the links set on the
  // next line, which is why a different effects pointer is refused, as is a different instance.
  int world = 0, link = 0, effects = 0, actors = 0, game = 0;
  c.d.links = {&world, &link, &effects};
  ScriptOwnerBinding b = {&world, &link, nullptr, &actors, &effects, &game, &c.in};
  ScriptOwnerBinding wrong = b;
  wrong.instance = &fresh;
  EXPECT_EQ(script_instance_bind_owner(&c.in, &wrong), 22);
  wrong = b;
  wrong.effects = &game;
  EXPECT_EQ(script_instance_bind_owner(&c.in, &wrong), 22);
  EXPECT_EQ(script_instance_bind_owner(&c.in, &b), 0);
  // Bindings come off in reverse order: the modules cannot be unbound while the owner is. A borrow
  // blocks the owner's unbinding in turn and makes the instance busy until it is returned.
  EXPECT_EQ(script_instance_unbind_modules(&c.in), 16);
  EXPECT_EQ(script_instance_borrow(&c.in), 0);
  EXPECT_EQ(script_instance_unbind_owner(&c.in), 16);
  EXPECT_EQ(script_instance_is_busy(&c.in), 1);
  EXPECT_EQ(script_instance_return(&c.in), 0);
  EXPECT_EQ(script_instance_return(&c.in), 22);
  EXPECT_EQ(script_instance_is_busy(&c.in), 0);
  // Listed tasks keep the owner bound unless the gameplay's scene record is active.
  ScriptTaskDesc desc = {};
  ScriptTask* t = nullptr;
  ASSERT_EQ(script_task_create(&c.in, &desc, 1, -1, 0, 0, &t), 0);
  EXPECT_EQ(script_instance_unbind_owner(&c.in), 16);
  c.d.scene_active = 1;
  EXPECT_EQ(script_instance_unbind_owner(&c.in), 0);
  // The task is still on the inactive list after the owner has gone, so it is unlinked before it
  // is freed and the list keeps no dangling pointer.
  ASSERT_TRUE(script_task_unlink(&c.in.inactive, t));
  script_task_free(&t);
  EXPECT_EQ(c.set.users, 1u);
  EXPECT_EQ(script_instance_unbind_modules(&c.in), 0);
  EXPECT_EQ(c.set.users, 0u);
  EXPECT_EQ(script_instance_borrow(&c.in), 22);
}

TEST(ScriptInstance, ModuleUnloadRemovesItsTasksAndReleasesTheRow) {
  ScriptCourse c;
  ASSERT_EQ(c.build(1, 1, {plain(1, 0), plain(2, 0)}), 0);
  ASSERT_EQ(script_task_start(&c.in, c.task(1)), 0);
  // Any activity counted for the module holds off the unload with 16. Module 50 was never built
  // and gives 34.
  c.in.module_activity[1] = 1;
  EXPECT_EQ(script_instance_module_unload(&c.in, 1), 16);
  c.in.module_activity[1] = 0;
  EXPECT_EQ(script_instance_module_unload(&c.in, 50), 34);
  EXPECT_EQ(script_instance_module_unload(&c.in, 1), 0);
  EXPECT_EQ(c.in.active, nullptr);
  EXPECT_EQ(c.in.inactive, nullptr);
  // Task 1 was active and task 2 inactive, and both are gone after one unload. The row is released
  // once, not once per task, and the two refused unloads released nothing.
  EXPECT_EQ(c.d.log, (std::vector<std::string>{"release 1"}));
  EXPECT_EQ(c.image.module.references, 0u);
}

}  // namespace

namespace {

using Markers = std::vector<uint32_t>;

// The actors' script seams as the product fills them, over a real instance.
TEST(ScriptInstance, TheActorSeamsRunTheInstance) {
  ScriptCourse c;
  ASSERT_EQ(c.build(1, 6, {}), 0);
  ASSERT_EQ(script_value_table_slot_reset(&c.values, 1), 0);
  WorldObject o = {};
  // Handlers 3, 4 and 5 are given markers of the same number, so the marker list reads directly as
  // the handlers that ran.
  c.d.object_handlers[&o] = {SCRIPT_FUNCTION_NONE, SCRIPT_FUNCTION_NONE, SCRIPT_FUNCTION_NONE, script_fh(1, 3),
                             script_fh(1, 4), script_fh(1, 5)};
  // The unbuilt tables are copied, so the fills below change these locals and not the tables
  // behind the returned pointers.
  ScriptActorNeighbourOps actor = *script_actor_neighbours_unbuilt();
  ControllerNeighbourOps controller = *controller_neighbours_unbuilt();
  PropScriptOps prop = {};
  script_actor_seams_fill(&actor);
  script_controller_seam_fill(&controller);
  script_prop_seam_fill(&prop);
  EXPECT_EQ(actor.script_borrow(actor.context, &c.in), 0);
  EXPECT_EQ(c.in.borrows, 1);
  actor.script_return(actor.context, &c.in);
  EXPECT_EQ(c.in.borrows, 0);
  int ran = 0;
  EXPECT_EQ(actor.handler3(actor.context, &c.in, &o, &ran), 0);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(actor.handler4(actor.context, &c.in, &o, &ran), 0);
  ran = 0;
  EXPECT_EQ(controller.script_handler4(controller.context, &c.in, &o, &ran), 0);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(prop.handler5(prop.context, &c.in, &o), 0);
  // The second 4 comes from the controller's seam and the first from the actor's, so both reach
  // the same handler of the object.
  EXPECT_EQ(c.d.markers(), (Markers{3, 4, 4, 5}));
  // Handler 5 runs even inside another object's handler and leaves no event object.
  c.in.event_object = &o;
  EXPECT_EQ(prop.handler5(prop.context, &c.in, &o), 0);
  EXPECT_EQ(c.in.event_object, nullptr);
  EXPECT_EQ(c.d.markers().size(), 5u);
}

}  // namespace

namespace {

TEST(ScriptInstance, TrackedDistance) {
  ScriptCourse c;
  int gameplay = 0;
  float out = -1.0f;
  // With nothing tracked the distance is 0 and the call succeeds without asking for any position.
  EXPECT_EQ(script_instance_tracked_distance_get(&c.in, &gameplay, &out), 0);
  EXPECT_EQ(out, 0.0f);
  EXPECT_TRUE(c.d.tracked.empty());
  c.in.tracking = 1;
  c.in.tracked_handle = 255 | (4u << 8);
  c.in.tracked_player = 2;
  struct Case {
    float rider, object;
    int status;
    float want;
  };
  // The distance is the rider's z minus the object's, never below 0: 10.5 - 4.0 gives 6.5, while
  // 4.0 - 10.5 gives 0. In the last row the query fails, so the result is 0 and not 8.
  const Case cases[] = {{10.5f, 4.0f, 0, 6.5f}, {4.0f, 10.5f, 0, 0.0f}, {3.0f, 3.0f, 0, 0.0f}, {9.0f, 1.0f, 120, 0.0f}};
  for (const Case& k : cases) {
    c.d.rider_z = k.rider;
    c.d.object_z = k.object;
    c.d.tracked_status = k.status;
    out = -1.0f;
    EXPECT_EQ(script_instance_tracked_distance_get(&c.in, &gameplay, &out), k.status);
    EXPECT_EQ(out, k.want);
  }
  // Each of the four calls adds the tracked handle and the player, so both are passed on unchanged
  // every time.
  EXPECT_EQ(c.d.tracked, (std::vector<uint32_t>{255 | (4u << 8), 2, 255 | (4u << 8), 2, 255 | (4u << 8), 2,
                                                255 | (4u << 8), 2}));
  EXPECT_EQ(script_instance_tracked_distance_get(&c.in, nullptr, &out), 22);
}

}  // namespace

namespace {

TEST(ScriptInstance, RunningMeansAnActiveTaskIsUpdatingAndTheHudFieldsStartEmpty) {
  std::unique_ptr<ScriptInstance> in(new ScriptInstance());
  EXPECT_EQ(script_instance_is_running(nullptr), 0);
  EXPECT_EQ(script_instance_is_running(in.get()), 0);
  ScriptTask a = {}, b = {}, idle = {};
  a.state = 1;
  b.state = 3;
  a.next = &b;
  // The list is a, then b. Only b is moved to state 2, so the search must go past the head.
  in->active = &a;
  EXPECT_EQ(script_instance_is_running(in.get()), 0);
  b.state = 2;
  EXPECT_EQ(script_instance_is_running(in.get()), 1) << "any task of the active list";
  b.state = 3;
  idle.state = 2;
  in->inactive = &idle;
  in->pending = &idle;
  EXPECT_EQ(script_instance_is_running(in.get()), 0) << "only the active list counts";
  // The tasks are locals, so every list is emptied before the instance is reset and destroyed.
  in->active = in->inactive = in->pending = nullptr;
  // A reset leaves no script panel and the switches and timer clear.
  in->hud_panel = 4;
  in->hud_switches[2] = 1;
  in->hud_timer_ticks = 9;
  in->hud_timer_direction = -1;
  script_instance_reset(in.get());
  EXPECT_EQ(in->hud_panel, -1);
  EXPECT_EQ(in->hud_switches[2], 0);
  EXPECT_EQ(in->hud_timer_ticks, 0u);
  EXPECT_EQ(in->hud_timer_direction, 0);
}

TEST(ScriptInstance, TheHudPanelIsTheScriptsOwnElseItsUpdatingChallenge) {
  std::unique_ptr<ScriptInstance> in(new ScriptInstance());
  script_instance_reset(in.get());
  EXPECT_EQ(script_instance_hud_panel(nullptr), -1);
  EXPECT_EQ(script_instance_hud_panel(in.get()), -1);
  ScriptTask plain = {}, starting = {}, challenge = {};
  plain.state = 2;
  plain.challenge_id = -1;
  starting.state = 1;
  starting.challenge = 1;
  starting.challenge_id = 5;
  challenge.state = 2;
  challenge.challenge = 1;
  challenge.challenge_id = 31;
  plain.next = &starting;
  in->active = &plain;
  EXPECT_EQ(script_instance_hud_panel(in.get()), -1) << "an updating plain task and a starting challenge";
  // The list is now plain, starting, challenge. The first has no challenge and the second is still
  // in state 1, so its 5 is passed over and the answer is 31.
  starting.next = &challenge;
  EXPECT_EQ(script_instance_hud_panel(in.get()), 31);
  in->hud_panel = 7;
  EXPECT_EQ(script_instance_hud_panel(in.get()), 7) << "the script's own panel first";
  in->hud_panel = -1;
  in->inactive = &challenge;
  in->active = nullptr;
  EXPECT_EQ(script_instance_hud_panel(in.get()), -1) << "only the active list counts";
  in->inactive = nullptr;
}

}  // namespace
