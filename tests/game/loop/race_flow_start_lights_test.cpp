/*
 * Drives the start lights, the flow that leads from the pre-event screen in state 2 into state 3.
 * One function is called again and again while it answers ZARN_EBUSY; it leaves the pre-event
 * block, changes the state and, for categories such as 1, borrows the sound system and plays the
 * countdown. Its phase, its sound borrow and a latched error are kept in the context's
 * start_lights block. The teardown tests stop this flow at different points and expect every
 * borrow, slot and mode entry to be given back, first for the lights alone and then together with
 * the pre-event block.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/loop/race_flow.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "tests/support/race_flow_doubles.h"

namespace {

using Log = std::vector<std::string>;

// The pre-event screen set up, and the start lights asked for.
void lights_pending(RaceFlowRig* rig) {
  // A fatal assertion returns from this helper only, so after a failed setup the calling test
  // still runs on.
  ASSERT_EQ(rig->setup(), 0);
  // The step accepts just this request with argument 0; another pending value or argument is
  // answered with ZARN_ENOTSUP.
  rig->ctx()->pending = 3;
  rig->ctx()->pending_arg = 0;
}

// Repeats the step until it answers something other than busy. If 32 calls are not enough, the
// last ZARN_EBUSY is returned, so a stuck flow fails the caller's check instead of looping
// forever.
int lights_all(RaceFlowRig* rig) {
  int rc = 0;
  for (int i = 0; i < 32; ++i) {
    rc = gameplay_start_lights_step(rig->ctx());
    if (rc != ZARN_EBUSY) break;
  }
  return rc;
}

// Builds the log line of the start event. The same text serves as an expected log entry and as the
// key that makes that call fail, so both uses must go through here.
std::string startlight_call() { return "event_call 3 " + std::to_string(name_hash("StartlightBegin")); }

// Takes the real route to the request: the skip is asked for, and the skip check turns it into
// pending 3. The other tests write that value themselves.
TEST(StartLights, ASkipInStateTwoLeadsThroughTheCountdownIntoStateThree) {
  RaceFlowRig rig;
  rig.module()->category = 1;
  GameplayContext* c = rig.ctx();
  ASSERT_EQ(rig.setup(), 0);
  ASSERT_EQ(gameplay_skip_request(c), 0);
  ASSERT_EQ(gameplay_pre_event_skip_check(c), 0);
  ASSERT_EQ(c->pending, 3u);
  // Three frames of lights, so the first step cannot finish and the state in the middle of the
  // countdown can be looked at.
  rig.lights_steps = 3;
  EXPECT_EQ(gameplay_start_lights_step(c), ZARN_EBUSY);
  EXPECT_EQ(c->start_lights.running, 1u);
  // A single call gets this far: by the time it first answers busy, the sound is borrowed and the
  // state is already 3.
  EXPECT_EQ(c->start_lights.phase, 10u);
  EXPECT_EQ(rig.sound_borrows, 1u);
  EXPECT_EQ(c->current, 3u);
  EXPECT_EQ(c->session.phase, RACE_PHASE_COUNTDOWN);
  ASSERT_EQ(lights_all(&rig), 0);
  EXPECT_EQ(c->start_lights.running, 0u);
  EXPECT_EQ(c->start_lights.phase, 0u);
  EXPECT_EQ(c->entry, 0u);
  EXPECT_EQ(c->pending, 0u);
  EXPECT_EQ(rig.sound_borrows, 0u);
  // Leaving the pre-event block is part of this flow, so its host borrow, its active mark and its
  // mode entry must be gone as well.
  EXPECT_EQ(rig.host_borrows, 0u);
  EXPECT_EQ(c->pre_event.two_active, 0u);
  EXPECT_EQ(rig.module()->mode_depth, 0u);
  EXPECT_EQ(rig.g.calls("event_call"), (Log{startlight_call()}));
  EXPECT_EQ(rig.g.calls("lights_step").size(), 3u);
  EXPECT_EQ(rig.g.calls("replay_restart"), (Log{"replay_restart 1"}));
  EXPECT_EQ(rig.g.calls("layout"), (Log{"layout 2 0 0", "layout 3 0 0"}));
  EXPECT_EQ(rig.g.calls("close_all").size(), 1u);
}

// These categories reach state 3 too, but without lights, start event or countdown phase. They end
// with pending 4 as the next request, where category 1 ends with pending 0.
TEST(StartLights, CategoriesFourToSixSkipTheCountdownAndAskForTheRace) {
  for (uint8_t category : {4, 5, 6}) {
    RaceFlowRig rig;
    rig.module()->category = category;
    lights_pending(&rig);
    ASSERT_EQ(lights_all(&rig), 0) << int(category);
    GameplayContext* c = rig.ctx();
    EXPECT_EQ(c->current, 3u);
    EXPECT_EQ(c->pending, 4u);
    EXPECT_EQ(c->pending_arg, 0u);
    EXPECT_NE(c->session.phase, RACE_PHASE_COUNTDOWN);
    EXPECT_TRUE(rig.g.calls("lights_step").empty());
    EXPECT_TRUE(rig.g.calls("event_call").empty());
    EXPECT_EQ(rig.sound_borrows, 0u);
    EXPECT_EQ(c->entry, 0u);
  }
}

// The flow remembers what it started with. If one of these differs on a later step, the step waits
// with ZARN_EBUSY and latches no error, so restoring the old value lets the same run finish.
TEST(StartLights, ASoundSystemSessionOrCategoryThatChangesAnswers16UntilTheyMatch) {
  struct Case {
    const char* name;
    void (*change)(RaceFlowRig*, bool back);
  };
  const Case cases[] = {
      {"sound", [](RaceFlowRig* r, bool back) {
         r->g.links->sound_system = back ? reinterpret_cast<AudioServices*>(&r->g.sound_word)
                                         : reinterpret_cast<AudioServices*>(&r->sound_word2);
       }},
      {"session", [](RaceFlowRig* r, bool back) { r->module()->session = back ? 0 : 1; }},
      {"category", [](RaceFlowRig* r, bool back) { r->module()->category = back ? 1 : 2; }},
  };
  for (const Case& k : cases) {
    RaceFlowRig rig;
    rig.module()->category = 1;
    lights_pending(&rig);
    // Two frames keep the lights running after the first step, so the change falls in the middle
    // of the countdown.
    rig.lights_steps = 2;
    EXPECT_EQ(gameplay_start_lights_step(rig.ctx()), ZARN_EBUSY) << k.name;
    k.change(&rig, false);
    // Taken after the change; an unchanged log length shows that the waiting steps made no logged
    // call.
    size_t calls = rig.g.log.size();
    EXPECT_EQ(gameplay_start_lights_step(rig.ctx()), ZARN_EBUSY) << k.name;
    EXPECT_EQ(gameplay_start_lights_step(rig.ctx()), ZARN_EBUSY) << k.name;
    EXPECT_EQ(rig.g.log.size(), calls) << k.name;  // nothing ran
    k.change(&rig, true);
    EXPECT_EQ(lights_all(&rig), 0) << k.name;
    // Going on after the wait must not send the start event a second time.
    EXPECT_EQ(rig.g.calls("event_call").size(), 1u) << k.name;
  }
}

// Each refusal must come before the flow owns anything: the phase stays 0 and no sound borrow
// remains, even when the borrow itself is what fails. There is then nothing for a teardown to give
// back.
TEST(StartLights, RefusesWhatIsNotItsToStart) {
  struct Case {
    const char* name;
    void (*edit)(RaceFlowRig*);
    int expected;
  };
  const Case cases[] = {
      {"no sound system", [](RaceFlowRig* r) { r->g.links->sound_system = nullptr; }, ZARN_ENODATA},
      {"no ui", [](RaceFlowRig* r) { r->ctx()->ui_manager = nullptr; }, ZARN_ENODATA},
      {"no game data", [](RaceFlowRig* r) { r->g.links->services.game_data = nullptr; }, ZARN_EINVAL},
      {"not ready", [](RaceFlowRig* r) { r->ctx()->ready = 0; }, ZARN_EINVAL},
      {"teardown", [](RaceFlowRig* r) { r->ctx()->teardown[GAMEPLAY_SLOT_START_LIGHTS].active = 1; }, ZARN_EBUSY},
      {"another pending", [](RaceFlowRig* r) { r->ctx()->pending = 4; }, ZARN_ENOTSUP},
      {"pending argument", [](RaceFlowRig* r) { r->ctx()->pending_arg = 1; }, ZARN_ENOTSUP},
      {"session 3", [](RaceFlowRig* r) { r->module()->session = 3; }, ZARN_ENOTSUP},
      {"overlay closing", [](RaceFlowRig* r) { r->ctx()->overlay_closing = 1; }, ZARN_ENOTSUP},
      {"not set up", [](RaceFlowRig* r) { r->ctx()->pre_event.two_stage = 24; }, ZARN_ENOTSUP},
      {"sound refused", [](RaceFlowRig* r) { r->g.fail["sound_borrow"] = ZARN_EOVERFLOW; }, ZARN_EOVERFLOW},
  };
  for (const Case& k : cases) {
    RaceFlowRig rig;
    rig.module()->category = 1;
    lights_pending(&rig);
    // After lights_pending, which writes pending and pending_arg and would otherwise overwrite two
    // of these edits.
    k.edit(&rig);
    EXPECT_EQ(gameplay_start_lights_step(rig.ctx()), k.expected) << k.name;
    EXPECT_EQ(rig.ctx()->start_lights.phase, 0u) << k.name;
    EXPECT_EQ(rig.sound_borrows, 0u) << k.name;
  }
  EXPECT_EQ(gameplay_start_lights_step(nullptr), ZARN_EINVAL);
}

TEST(StartLights, ARefusedLeaveWithTheBlockStillThereIsAnsweredNotLatched) {
  RaceFlowRig rig;
  rig.module()->category = 1;
  lights_pending(&rig);
  rig.module()->modes[1] = 2;  // someone else's entry on top
  // The pre-event block cannot be left while another mode lies above its own. That is a reason to
  // wait, so error stays 0 and phase 1 is tried again once the mode entry is restored.
  EXPECT_EQ(gameplay_start_lights_step(rig.ctx()), ZARN_EBUSY);
  EXPECT_EQ(rig.ctx()->start_lights.error, 0);
  EXPECT_EQ(rig.ctx()->start_lights.phase, 1u);
  rig.module()->modes[1] = 1;
  EXPECT_EQ(lights_all(&rig), 0);
  EXPECT_EQ(rig.ctx()->current, 3u);
  EXPECT_EQ(rig.sound_borrows, 0u);
}

// Each name makes one call of the flow fail, from leaving the pre-event block to handing back the
// sound. Wherever it stops, the teardown must end with the same empty state.
TEST(StartLightsTeardown, AfterAFailureAtEachPhaseGivesEverythingBackOnce) {
  const std::string failing[] = {"slot_run 0",  "section 0", "quiesce",  "layout 3 0 0",   "context 0",
                                 "replay_restart 1", "replay_end", "lights_step", startlight_call(),
                                 "close_all",   "sound_return"};
  for (const std::string& name : failing) {
    RaceFlowRig rig;
    rig.module()->category = 1;
    rig.keeps_slot[0] = true;
    lights_pending(&rig);
    // Set after the setup, so that only the lights flow can run into it.
    rig.g.fail[name] = ZARN_EIO;
    // None of the four calls may succeed: a step answers busy or the error until the failure is
    // reached, and the latched error from then on.
    for (int i = 0; i < 4; ++i) EXPECT_NE(gameplay_start_lights_step(rig.ctx()), 0) << name;
    rig.g.fail.clear();
    StepResult r = {};
    int rc = 0;
    for (int i = 0; i < 16 && r.done == 0; ++i) rc = gameplay_start_lights_teardown(rig.ctx(), &r);
    EXPECT_EQ(rc, 0) << name;
    EXPECT_EQ(r.done, 1u) << name;
    EXPECT_EQ(rig.sound_borrows, 0u) << name;
    EXPECT_EQ(rig.host_borrows, 0u) << name;
    // Once the block is left, its screen goes with the overlays' close-all.
    if (rig.ctx()->current == 2) {
      EXPECT_EQ(rig.screens_open, 0u) << name;
    }
    EXPECT_FALSE(rig.slot_held[0]) << name;
    EXPECT_FALSE(rig.slot_held[1]) << name;
    EXPECT_EQ(rig.module()->mode_depth, 0u) << name;
    EXPECT_EQ(rig.ctx()->start_lights.running, 0u) << name;
    EXPECT_EQ(rig.ctx()->pre_event.two_active, 0u) << name;
    EXPECT_EQ(rig.ctx()->teardown[GAMEPLAY_SLOT_START_LIGHTS].active, 0u) << name;
    // At most once, because a failure before the lights began leaves none to finish.
    EXPECT_LE(rig.g.calls("lights_finish").size(), 1u) << name;
  }
}

TEST(StartLightsTeardown, ReportsTheLatchedErrorAndARefusedReturnOnce) {
  RaceFlowRig rig;
  rig.module()->category = 1;
  lights_pending(&rig);
  rig.g.fail["layout 3 0 0"] = ZARN_ENOTSUP;
  EXPECT_EQ(gameplay_start_lights_step(rig.ctx()), ZARN_ENOTSUP);
  rig.g.fail.clear();
  EXPECT_EQ(gameplay_start_lights_step(rig.ctx()), ZARN_ENOTSUP);  // latched
  // A second, different failure during teardown: the result must still carry the first error,
  // ZARN_ENOTSUP, and not this ZARN_EIO.
  rig.g.fail["sound_return"] = ZARN_EIO;
  StepResult r = {};
  // The call itself answers 0 because the teardown got through; what went wrong is told by error
  // and by clean being 0. The refused return is tried once and the sound pointer is dropped
  // anyway, so no later call can return it twice.
  ASSERT_EQ(gameplay_start_lights_teardown(rig.ctx(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENOTSUP);
  EXPECT_EQ(r.clean, 0u);
  EXPECT_EQ(rig.g.calls("sound_return").size(), 1u);
  EXPECT_EQ(rig.ctx()->start_lights.sound, nullptr);
}

}  // namespace

namespace {

// With neither block held, the combined teardown is done at the first call.
TEST(StartFlowsTeardown, TakesTheLightsThenThePreEventBlockAndIsDoneWhenNeitherIsLeft) {
  StepResult r = {};
  RaceFlowRig idle;
  EXPECT_FALSE(gameplay_start_flows_active(idle.ctx()));
  ASSERT_EQ(gameplay_start_flows_teardown(idle.ctx(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  // The lights begun, the leave not yet through: both blocks are held.
  RaceFlowRig rig;
  rig.module()->category = 1;
  lights_pending(&rig);
  // Enough busy answers to keep the leave from completing, so the lights block exists while the
  // pre-event block is still held.
  rig.g.busy["slot_run 0"] = 100;
  EXPECT_EQ(gameplay_start_lights_step(rig.ctx()), ZARN_EBUSY);
  ASSERT_TRUE(gameplay_start_flows_active(rig.ctx()));
  rig.g.busy.clear();
  rig.ctx()->closing[0] = 1;
  int calls = 0;
  // The result still says done from the idle rig; without clearing it the loop below would not run
  // at all.
  step_result_clear(&r);
  while (r.done == 0 && calls < 32) {
    // The return value is passed over on purpose of the loop: only done decides when to stop, and
    // the counters below show whether everything came back.
    gameplay_start_flows_teardown(rig.ctx(), &r);
    ++calls;
  }
  EXPECT_EQ(r.done, 1u);
  EXPECT_FALSE(gameplay_start_flows_active(rig.ctx()));
  EXPECT_EQ(rig.sound_borrows, 0u);
  EXPECT_EQ(rig.host_borrows, 0u);
  EXPECT_EQ(rig.screens_open, 0u);
  EXPECT_EQ(rig.module()->mode_depth, 0u);
  // Only the pre-event block: its closing form runs.
  RaceFlowRig pre;
  ASSERT_EQ(pre.setup(), 0);
  pre.ctx()->closing[0] = 1;
  step_result_clear(&r);
  for (int i = 0; i < 32 && r.done == 0; ++i) gameplay_start_flows_teardown(pre.ctx(), &r);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(pre.host_borrows, 0u);
  EXPECT_EQ(pre.screens_open, 0u);
  EXPECT_FALSE(gameplay_results_active(pre.ctx()));
}

}  // namespace
