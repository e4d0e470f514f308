/*
 * Moves a gameplay context between numbered states on a transport rig: a course switch from state
 * 4 to 11, a course phase handshake that leads to state 10, and the frame of state 11 that loads
 * another course. Each operation is called again until it gets through and keeps its progress in
 * context fields such as switch_phase, entry and stream_step, which the tests read between calls.
 * The pending field holds the state asked for, and current changes only when the entry gets that
 * far.
 */
#include "game/loop/course_switch.h"

#include <gtest/gtest.h>

#include "host/common/status.h"
#include "tests/support/transport_doubles.h"

namespace {

TEST(CourseSwitch, AMissingPadRestartsTheEntryEveryFrameUntilItIsBack) {
  TransportRig r;
  r.in_state(4);
  GameplayContext* c = r.ctx();
  c->lost_pads = 1;
  for (int frame = 0; frame < 3; ++frame) {
    // Cleared each frame so that the layout check covers this frame alone.
    r.f.g.log.clear();
    // A lost pad is not an error: the call returns 0 with state 11 pending and state 4 still
    // current, and the entry starts again at phase 0.
    ASSERT_EQ(gameplay_course_switch(c, 5), 0);
    EXPECT_EQ(c->pending, 11u);
    EXPECT_EQ(c->pending_arg, 0u);
    EXPECT_EQ(c->switch_phase, 0u) << "frame " << frame;
    EXPECT_EQ(c->current, 4u);
    EXPECT_TRUE(r.f.g.calls("layout 11").empty());
  }
  // Another course while this one runs is refused.
  EXPECT_EQ(gameplay_course_switch(c, 6), ZARN_EBUSY);
  c->lost_pads = 0;
  r.module()->event_count = 3;
  // With the pad back, one more call for the same course runs the whole switch and clears its
  // phases.
  ASSERT_EQ(gameplay_course_switch(c, 5), 0);
  EXPECT_EQ(c->current, 11u);
  EXPECT_EQ(c->previous, 4u);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(c->select_phase, 0u);
  EXPECT_EQ(c->switch_phase, 0u);
  EXPECT_EQ(r.module()->course_id, 5);
  EXPECT_EQ(r.module()->course_changed, 1u);
  // One record for each of the three events set above.
  EXPECT_EQ(r.event_records, 3u);
  EXPECT_EQ(c->course_phase_request, 10u);
  EXPECT_TRUE(r.logged("setup_apply"));
}

TEST(CourseSwitch, TheSessionByteFinishesAfterSectionZeroWithoutEventRecords) {
  TransportRig r;
  r.in_state(4);
  // The session byte ends the switch early: four events are set up, yet no record is made and
  // section 1 is not reached.
  r.module()->session = 1;
  r.module()->event_count = 4;
  ASSERT_EQ(gameplay_course_switch(r.ctx(), 7), 0);
  EXPECT_EQ(r.ctx()->current, 11u);
  EXPECT_EQ(r.event_records, 0u);
  EXPECT_TRUE(r.logged("section 0"));
  EXPECT_FALSE(r.logged("section 1"));
}

TEST(CourseSwitch, BadInputAndRefusals) {
  TransportRig r;
  r.in_state(4);
  GameplayContext* c = r.ctx();
  EXPECT_EQ(gameplay_course_switch(nullptr, 1), ZARN_EINVAL);
  // Course 23 and course -1 are both refused as out of range, before select_phase is touched.
  EXPECT_EQ(gameplay_course_switch(c, 23), ZARN_EINVAL);
  EXPECT_EQ(gameplay_course_switch(c, -1), ZARN_EINVAL);
  EXPECT_EQ(c->select_phase, 0u);
  // A state the switch does not leave from.
  c->current = 5;
  EXPECT_EQ(gameplay_course_switch(c, 2), ZARN_ENOTSUP);
  EXPECT_EQ(c->switch_phase, 0u);
  // Put back by hand before each further case, so that none of them continues the switch refused
  // before it.
  c->select_phase = 0;
  c->current = 4;
  c->course_phase_active = 1;
  EXPECT_EQ(gameplay_course_switch(c, 2), ZARN_ENOTSUP);
  c->course_phase_active = 0;
  c->select_phase = 0;
  c->ui_manager = nullptr;
  EXPECT_EQ(gameplay_course_switch(c, 2), ZARN_ENODATA);
}

TEST(CourseSwitch, ANegativeViewIndexIs34AndTheTeardownStillEndsCleanly) {
  TransportRig r;
  r.in_state(4);
  GameplayContext* c = r.ctx();
  r.f.g.views = 2;
  // The second of two views has player index -1, which stops the entry in phase 2.
  r.f.g.second_view_player = -1;
  EXPECT_EQ(gameplay_course_switch(c, 3), ZARN_ERANGE);
  EXPECT_EQ(c->switch_phase, 2u);
  EXPECT_EQ(gameplay_course_switch(c, 3), ZARN_ERANGE);
  EXPECT_EQ(c->switch_phase, 2u) << "a refused entry keeps its phase";
  StepResult out{};
  EXPECT_EQ(gameplay_course_switch_teardown(c, &out), ZARN_EBUSY) << "only once the module tears down";
  c->closing[0] = 1;
  ASSERT_EQ(gameplay_course_switch_teardown(c, &out), 0);
  EXPECT_EQ(out.done, 1u);
  // The refusal is not latched: the switch returned ZARN_ERANGE twice, yet the teardown reports no
  // error.
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(c->switch_phase, 0u);
  EXPECT_EQ(c->select_phase, 0u);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(c->teardown[GAMEPLAY_SLOT_COURSE_SWITCH].active, 0u);
}

TEST(CoursePhaseHandOver, AnEntryFromStateSixWithTheRecordLoadedIs129) {
  TransportRig r;
  GameplayContext* c = r.ctx();
  c->state_valid = 1;
  c->current = 6;
  c->pending = 10;
  // Coming from state 6, a record that is already loaded is refused and the state stays 6. With
  // nothing loaded, next_kind decides: 3 is refused and 7 goes through.
  r.phase.loaded = 1;
  EXPECT_EQ(gameplay_course_phase_entry(c), ZARN_ENOTSUP);
  EXPECT_EQ(c->current, 6u);
  r.phase.loaded = 0;
  r.phase.next_kind = 3;
  EXPECT_EQ(gameplay_course_phase_entry(c), ZARN_ENOTSUP);
  r.phase.next_kind = 7;
  // The state changes to 10 before the entry is complete. An unfinished phase entry leaves entry
  // at 1 and the stage at 2, and the next call goes on from there.
  r.phase_entry_done = 0;
  ASSERT_EQ(gameplay_course_phase_entry(c), 0);
  EXPECT_EQ(c->current, 10u);
  EXPECT_EQ(c->entry, 1u);
  EXPECT_EQ(r.phase.entry_stage, 2u);
  r.phase_entry_done = 1;
  ASSERT_EQ(gameplay_course_phase_entry(c), 0);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(r.phase.entry_stage, 3u);
  // The layout ran once over both calls, so the second did not repeat the first stage.
  EXPECT_EQ(r.f.g.calls("layout 10").size(), 1u);
}

TEST(CoursePhaseHandOver, ANegativeViewIndexIs34) {
  TransportRig r;
  GameplayContext* c = r.ctx();
  c->state_valid = 1;
  c->current = 6;
  c->pending = 10;
  r.f.g.views = 2;
  r.f.g.second_view_player = -1;
  EXPECT_EQ(gameplay_course_phase_entry(c), ZARN_ERANGE);
  EXPECT_EQ(r.phase.entry_stage, 1u) << "the layout is tried again";
}

TEST(CoursePhaseHandOver, TheHandshakeFromRequestToReady) {
  TransportRig r;
  GameplayContext* c = r.ctx();
  c->state_valid = 1;
  c->current = 11;
  // Starts at -1, a value the call does not give, so that the 1 below proves it was written.
  int32_t ready = -1;
  ASSERT_EQ(gameplay_course_phase_ready(c, &ready), 0);
  EXPECT_EQ(ready, 1) << "nothing is active";
  ASSERT_EQ(gameplay_course_phase_request(c), 0);
  ASSERT_EQ(gameplay_course_phase_ready(c, &ready), 0);
  EXPECT_EQ(ready, 0) << "the request is not accepted yet";
  // Accepting turns the request into an active phase and loads the record; from here until the
  // entry, a second request is refused.
  ASSERT_EQ(gameplay_course_phase_accept(c), 0);
  EXPECT_EQ(c->course_phase_active, 1u);
  EXPECT_EQ(c->course_phase_request, 0u);
  EXPECT_EQ(r.phase.loaded, 1u);
  EXPECT_EQ(gameplay_course_phase_request(c), ZARN_EBUSY);
  // An active phase whose record is not ready answers ZARN_EBUSY, whereas a request not yet
  // accepted returned 0 with ready at 0.
  EXPECT_EQ(gameplay_course_phase_ready(c, &ready), ZARN_EBUSY);
  r.phase.ready_stage = 6;
  r.phase.state = 5;
  ASSERT_EQ(gameplay_course_phase_ready(c, &ready), 0);
  EXPECT_EQ(ready, 1);
  c->course_phase_kind = 4;
  EXPECT_EQ(gameplay_course_phase_ready(c, &ready), ZARN_ENOTSUP);
  c->course_phase_kind = 10;
  // The entry from state 11 once the record is ready.
  EXPECT_EQ(gameplay_course_phase_transition_request(c, 1), ZARN_ENOTSUP);
  // The request only sets pending. The entry then makes state 10 current and clears the active
  // flag, which ends the handshake.
  ASSERT_EQ(gameplay_course_phase_transition_request(c, 0), 0);
  EXPECT_EQ(c->pending, 10u);
  ASSERT_EQ(gameplay_course_phase_entry(c), 0);
  EXPECT_EQ(c->current, 10u);
  EXPECT_EQ(c->course_phase_active, 0u);
  EXPECT_EQ(c->entry, 0u);
}

TEST(StateEleven, WaitsForTheSectionsAndTheListenerThenLoadsTheNewCourse) {
  TransportRig r;
  GameplayContext* c = r.ctx();
  c->state_valid = 1;
  c->current = 11;
  EXPECT_EQ(gameplay_state11_frame(c), 0) << "no switch requested";
  r.holder.switch_requested = 1;
  r.holder.mode = 1;
  r.holder.course_id = 9;
  // Sections still loading are waited for: the frame returns 0 and stays at step 0.
  r.sections_loaded = 0;
  ASSERT_EQ(gameplay_state11_frame(c), 0);
  EXPECT_EQ(c->stream_step, 0u);
  r.sections_loaded = 1;
  // Just under the limit: 19999 holds the load back, while 20000 below is far enough.
  r.distance = 19999.0f;
  ASSERT_EQ(gameplay_state11_frame(c), 0);
  EXPECT_EQ(c->stream_step, 1u);
  EXPECT_EQ(r.listener_radius, 45000.0f);
  EXPECT_EQ(r.sections_loads, 0u) << "the listener is still near the old course";
  r.distance = 20000.0f;
  r.f.g.fail["sections_load 9"] = ZARN_EIO;
  EXPECT_EQ(gameplay_state11_frame(c), ZARN_EIO);
  EXPECT_EQ(c->streaming_step, 1u);
  // The request is already used up when the load fails. The retry therefore depends on
  // streaming_step staying at 1, and the next frame loads the course without a new request.
  EXPECT_EQ(r.holder.switch_requested, 0u);
  r.f.g.fail.clear();
  ASSERT_EQ(gameplay_state11_frame(c), 0);
  EXPECT_EQ(r.sections_loads, 1u);
  EXPECT_EQ(c->stream_step, 2u);
  EXPECT_EQ(c->streaming_step, 0u);
  EXPECT_EQ(c->streamed_course, 9);
  // Step 1 without an emitter is refused with ZARN_ENOTSUP.
  r.emitter = 0;
  c->stream_step = 1;
  r.holder.switch_requested = 1;
  EXPECT_EQ(gameplay_state11_frame(c), ZARN_ENOTSUP);
}

}  // namespace

namespace {

TEST(StateEleven, ABusyCommandRingHoldsTheLoad) {
  TransportRig r;
  GameplayContext* c = r.ctx();
  c->state_valid = 1;
  c->current = 11;
  r.holder.switch_requested = 1;
  r.holder.course_id = 2;
  // A ring that is not empty holds the load without an error, however often the frame runs; both
  // calls return 0.
  r.f.ring_empty = 0;
  ASSERT_EQ(gameplay_state11_frame(c), 0);
  ASSERT_EQ(gameplay_state11_frame(c), 0);
  EXPECT_EQ(r.sections_loads, 0u);
  r.f.ring_empty = 1;
  ASSERT_EQ(gameplay_state11_frame(c), 0);
  EXPECT_EQ(r.sections_loads, 1u);
}

TEST(CourseSwitch, TheTeardownEndsTheScriptOfTheRecordAndClearsItsArea) {
  TransportRig r;
  GameplayContext* c = r.ctx();
  c->closing[0] = 1;
  // Set directly, with no switch running, to show that the teardown also ends the streaming left
  // at step 2.
  c->streaming_step = 2;
  StepResult out{};
  ASSERT_EQ(gameplay_course_switch_teardown(c, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(c->streaming_step, 0u);
  EXPECT_FALSE(r.f.g.calls("slot_run 1").empty());
  EXPECT_FALSE(r.f.g.calls("phase_script_clear").empty());
}

}  // namespace
