/*
 * Checks how ai_step_state_get condenses the session's frame, input stage and physics record into
 * the few words that the computer rider's decision step looks at. A rig sets up a state in which
 * every condition holds, and one test reads all the words from it. The other test spoils one
 * condition at a time on a new rig and checks the words that must change, together with some that
 * must not. Missing links must give an error instead of a state.
 */
#include <gtest/gtest.h>

#include "game/rider/control/computer_step_state.h"
#include "game/rider/record/frame_session.h"
#include "game/rider/record/physics_step.h"
#include "tests/game/rider/control/control_rig.h"

namespace {

// The rider sits at frame position 2 of a split 90 Hz frame whose rider stages run, the
// session's record prepared and its input stage at this rider.
struct StepStateRig : ControlRig {
  // These riders only fill positions 0 and 1, so that the tested rider's position differs from
  // zero.
  Rider other[2];
  StepStateRig() {
    rider->links.race_session = session.get();
    PlayerFrameState& f = session->player_frame;
    f.active = 1;
    f.stage = 3;
    f.split = 1;
    f.rate = 90;
    f.count = 3;
    f.riders[0] = &other[0];
    f.riders[1] = &other[1];
    f.riders[2] = rider.get();
    PhysicsStepRecord* r = physics_step_record(session.get());
    physics_rate_init(&r->rate, PHYSICS_RATE_90);
    r->state = PHYSICS_STEP_PREPARED;
    session->physics.record = r;
    // The serial, step count and step number are all different, so a value read from the wrong
    // field would show.
    session->physics.serial = 41;
    session->physics.step_count = 7;
    session->physics.step_number = 12;
    // The control stage word needs both this state and an index equal to the rider's frame
    // position; the cases below break each in turn.
    session->input_stage.state = 2;
    session->input_stage.index = 2;
  }
  AiStepState get() {
    AiStepState st;
    EXPECT_EQ(ai_step_state_get(&c, &st), 0);
    return st;
  }
};

TEST(ComputerStepState, ReadsTheFrameTheStageWordsAndThePreparedStep) {
  StepStateRig s;
  const AiStepState st = s.get();
  EXPECT_EQ(st.split, 1u);
  EXPECT_EQ(st.pending, 0u);
  EXPECT_EQ(st.rate, 'Z');
  EXPECT_EQ(st.prepared, 1u);
  // The check value is compared with the function that computes it, so this test does not fix its
  // number, only that it is passed on.
  EXPECT_EQ(st.frame_check, player_frame_step_check(s.session.get()));
  EXPECT_EQ(st.frame_position, 2);
  EXPECT_EQ(st.frame_valid, race_session_rider_valid(s.session.get(), 2, s.rider.get()) ? 1 : 0);
  EXPECT_EQ(st.control_stage, 1);
  EXPECT_EQ(st.step_record, s.session->physics.record);
  EXPECT_EQ(st.counters[0], 41u);
  EXPECT_EQ(st.counters[1], 7u);
  EXPECT_EQ(st.step_number, 12);
}

// Each case has a change and a predicate over the result. Some predicates also name a word that
// must keep its value, which shows that the conditions are not folded into one.
TEST(ComputerStepState, EachConditionOfTheDecisionStepHasItsOwnWord) {
  struct Case {
    const char* name;
    void (*change)(StepStateRig&);
    bool (*holds)(const AiStepState&);
  } cases[] = {
      {"the input stage at another rider", [](StepStateRig& s) { s.session->input_stage.index = 1; },
       [](const AiStepState& st) { return st.control_stage == 0 && st.prepared == 1; }},
      {"the input stage not walking its riders", [](StepStateRig& s) { s.session->input_stage.state = 1; },
       [](const AiStepState& st) { return st.control_stage == 0; }},
      {"the phases running", [](StepStateRig& s) { physics_step_record(s.session.get())->running = 1; },
       [](const AiStepState& st) { return st.pending == 1 && st.prepared == 1; }},
      {"the phases begun", [](StepStateRig& s) { physics_step_record(s.session.get())->state = 3; },
       [](const AiStepState& st) { return st.prepared == 0 && st.frame_check == 0; }},
      {"the frame outside its rider stages", [](StepStateRig& s) { s.session->player_frame.stage = 4; },
       [](const AiStepState& st) { return st.prepared == 0; }},
      {"no step prepared, a 60 Hz frame",
       [](StepStateRig& s) {
         // Without a record the rate must still be known, and it then follows the frame: 60 is the
         // code of '<'.
         s.session->physics.record = nullptr;
         s.session->player_frame.rate = 60;
       },
       [](const AiStepState& st) { return st.prepared == 0 && st.rate == '<' && st.step_record == nullptr; }},
      {"not split", [](StepStateRig& s) { s.session->player_frame.split = 0; },
       [](const AiStepState& st) { return st.split == 0; }},
      {"the rider not in the frame", [](StepStateRig& s) { s.session->player_frame.count = 2; },
       [](const AiStepState& st) { return st.frame_position == -1 && st.control_stage == 0; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new rig for each case keeps one change from leaking into the next.
    StepStateRig s;
    k.change(s);
    EXPECT_TRUE(k.holds(s.get()));
  }
  StepStateRig s;
  // A rider without a session has no frame to read, which counts as an invalid argument just like
  // a null control.
  s.rider->links.race_session = nullptr;
  AiStepState st;
  EXPECT_EQ(ai_step_state_get(&s.c, &st), ZARN_EINVAL);
  EXPECT_EQ(ai_step_state_get(nullptr, &st), ZARN_EINVAL);
}

}  // namespace
