/*
 * Runs script_host_slot_run against a fake step and checks ownership, refusals and error
 * reporting. Slots sets up a slot set whose callback is machine_step and whose step_user is its
 * own Machine, so a test plans the next step by setting the Machine's fields before a run. The
 * step writes run_state and error into the slot, and the run derives the still value, the owner
 * and the result from them. Set-up must come first, with host_open already 1.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "host/common/status.h"
#include "script/host/script_host_slots.h"

namespace {

// A scripted slot machine: each step answers the next planned activity of the slot.
struct Machine {
  int steps = 0;
  int stay_active = 1;  // run state left after a step
  int status = 0;
  uint32_t done = 0;
  int32_t slot_error = 0;
  // Goes true when a step finds the slot's running flag at 0, so false after a run means the flag
  // was up during the step.
  bool ran_while_running = false;
};

int machine_step(void* user, ScriptHostSlot* slot, uint32_t, StepResult* result) {
  Machine* m = (Machine*)user;
  m->steps++;
  if (!slot->running) m->ran_while_running = true;
  slot->run_state = m->stay_active;
  slot->error = m->slot_error;
  result->done = m->done;
  // Set to 1 on each step, so a 0 seen by the test must come from script_host_slot_run.
  result->clean = 1;
  return m->status;
}

// The set points at the host and machine members of this same object, so a copy would still drive
// the original's machine.
struct Slots {
  int host = 0;
  Machine machine;
  ScriptHostSlotSet set = {};
  Slots() {
    set.host = &host;
    set.host_open = 1;
    set.step = machine_step;
    set.step_user = &machine;
    EXPECT_EQ(script_host_slots_init(&set), 0);
  }
};

TEST(ScriptHostSlots, InitSetsStartValuesOnce) {
  ScriptHostSlotSet closed = {};
  EXPECT_EQ(script_host_slots_init(&closed), ZARN_EINVAL);
  EXPECT_EQ(script_host_slots_init(nullptr), ZARN_EINVAL);
  Slots s;
  for (uint32_t i = 0; i < SCRIPT_HOST_SLOTS; ++i) {
    EXPECT_EQ(s.set.slots[i].host, &s.host);
    EXPECT_EQ(s.set.slots[i].result_word, -1);
    EXPECT_EQ(s.set.slots[i].ring_first_flag, i < 2 ? 1 : 0);
    EXPECT_EQ(s.set.slots[i].after_phase, i == 3 ? 1 : 0);
  }
  s.set.slots[1].error = 42;
  EXPECT_EQ(script_host_slots_init(&s.set), ZARN_EALREADY);
  EXPECT_EQ(s.set.slots[1].error, 42) << "a second set-up changes nothing";
}

TEST(ScriptHostSlots, OneOwnerAtATimeUntilTheSlotGoesInactive) {
  Slots s;
  int first = 0, second = 0;
  int still = -1;
  StepResult r;
  EXPECT_EQ(script_host_slot_run(&s.set, 0, &first, &still, &r), 0);
  EXPECT_EQ(still, 1);
  EXPECT_EQ(s.set.slots[0].owner, &first);
  EXPECT_FALSE(s.machine.ran_while_running) << "the running flag is set while the step runs";
  EXPECT_EQ(s.set.slots[0].running, 0);

  // The first owner's step left run_state at 1, so slot 0 stays held; the step count of 1 shows
  // the refusal comes before the callback.
  EXPECT_EQ(script_host_slot_run(&s.set, 0, &second, &still, &r), ZARN_EBUSY);
  EXPECT_EQ(still, 0);
  EXPECT_EQ(s.machine.steps, 1);
  EXPECT_EQ(script_host_slot_run(&s.set, 1, &second, &still, &r), 0) << "other slots are free";

  s.machine.stay_active = 0;
  s.machine.done = 1;
  EXPECT_EQ(script_host_slot_run(&s.set, 0, &first, &still, &r), 0);
  EXPECT_EQ(still, 0);
  EXPECT_EQ(s.set.slots[0].owner, nullptr);
  s.machine.stay_active = 1;
  EXPECT_EQ(script_host_slot_run(&s.set, 0, &second, &still, &r), 0) << "any owner after the slot ended";
  EXPECT_EQ(s.set.slots[0].owner, &second);
}

TEST(ScriptHostSlots, RefusalsAndErrors) {
  Slots s;
  int owner = 0, other = 0;
  int still = -1;
  StepResult r;
  EXPECT_EQ(script_host_slot_run(&s.set, 4, &owner, &still, &r), ZARN_EINVAL);
  EXPECT_EQ(script_host_slot_run(&s.set, 0, nullptr, &still, &r), ZARN_EINVAL);
  EXPECT_EQ(script_host_slot_run(&s.set, 0, &owner, nullptr, &r), ZARN_EINVAL);
  EXPECT_EQ(script_host_slot_run(&s.set, 0, &owner, &still, nullptr), ZARN_EINVAL);

  s.set.slots[2].run_state = 1;
  EXPECT_EQ(script_host_slot_run(&s.set, 2, &owner, &still, &r), ZARN_EBUSY) << "free but still active";
  s.set.slots[2].run_state = 0;
  s.set.slots[2].end_owner = &other;
  EXPECT_EQ(script_host_slot_run(&s.set, 2, &owner, &still, &r), ZARN_EBUSY) << "another end owner";
  // The end owner now matches, so ending_busy alone causes the next refusal.
  s.set.slots[2].end_owner = &owner;
  s.set.slots[2].ending_busy = 1;
  s.set.slots[2].error2 = 7;
  EXPECT_EQ(script_host_slot_run(&s.set, 2, &owner, &still, &r), ZARN_EBUSY);
  EXPECT_EQ(r.error2, 7) << "the slot's errors are reported before the busy words";
  EXPECT_EQ(s.machine.steps, 0);
  s.set.slots[2].ending_busy = 0;

  s.machine.slot_error = 5;
  s.machine.status = ZARN_EBUSY;
  EXPECT_EQ(script_host_slot_run(&s.set, 2, &owner, &still, &r), ZARN_EBUSY) << "the step's status";
  EXPECT_EQ(r.error, 5);
  EXPECT_EQ(r.clean, 0u) << "an error of an unfinished step clears the flag";
  EXPECT_EQ(still, 1);

  // A set without a step callback passes set-up; the run refuses it and leaves the slot without an
  // owner.
  ScriptHostSlotSet unbuilt = {};
  unbuilt.host_open = 1;
  ASSERT_EQ(script_host_slots_init(&unbuilt), 0);
  EXPECT_EQ(script_host_slot_run(&unbuilt, 0, &owner, &still, &r), ZARN_ENOTSUP);
  EXPECT_EQ(unbuilt.slots[0].owner, nullptr);
}

}  // namespace
