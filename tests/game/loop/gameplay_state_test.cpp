/*
 * Drives the gameplay state machine on a rig of doubles and checks it by return codes, context
 * words and the rig's call log. A request stores a kind and an argument in the context, and
 * gameplay_state_step or gameplay_tick_step later turns that pending kind into entry calls, which
 * the log shows as lines such as "entry FINISH 0". The entry protocol test calls begin, layout and
 * end directly and watches current, previous and pending move. Many tests write context words by
 * hand to reach a state without playing through the earlier ones, so the table-driven tests build
 * a fresh rig for each row.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "game/loop/gameplay_neighbours.h"
#include "game/loop/gameplay_state.h"
#include "host/common/status.h"
#include "tests/support/gameplay_doubles.h"

namespace {

using Log = std::vector<std::string>;

// An entry sequence as the state entries run it: begin, then the layout, then done.
void enter_state(GameplayRig* r, uint32_t state) {
  // The context's own state_valid is handed on, so a first entry and a later one both go through
  // this helper with the right word.
  gameplay_entry_begin(r->ctx.get(), state, r->ctx->state_valid);
  // The last argument is the error the layout gives back when the second view has no player, as
  // the protocol test below shows.
  ASSERT_EQ(gameplay_entry_layout(r->ctx.get(), state, ZARN_ENODATA), 0);
  gameplay_entry_end(r->ctx.get());
}

// The rig has already run the setup, so this test reads its results and then checks that neither
// setup nor bind can be repeated with a different outcome.
TEST(GameplayContext, SetupWritesTheDefaults) {
  GameplayRig rig;
  GameplayContext* g = rig.ctx.get();
  EXPECT_EQ(g->pause_port, -1);
  EXPECT_EQ(g->mode, 4u);
  EXPECT_EQ(g->mode_completion.kind, 2u);
  EXPECT_EQ(g->mode_completion.arg, 0u);
  EXPECT_EQ(g->results_sub_state, 2u);
  EXPECT_EQ(g->transport.target, 23);
  EXPECT_EQ(g->course_slots.course_row, 23) << "no course row of the game flow yet";
  EXPECT_EQ(g->course_slots.open, 1u);
  // Indexed by the state being left: successor[12] is 7, which is why a finished command in state
  // 12 leads to STATE7_ENTRY in a later test. A new state needs a value here at its own index.
  const uint32_t successor[GAMEPLAY_STATES] = {0, 2, 3, 4, 5, 7, 8, 8, 11, 10, 0, 10, 7, 1, 4, 10, 4};
  for (uint32_t s = 0; s < GAMEPLAY_STATES; ++s) EXPECT_EQ(g->successor[s].kind, successor[s]) << s;
  // A second setup is refused rather than resetting a context that may be in use.
  EXPECT_EQ(gameplay_context_setup(g), ZARN_EBUSY);
  EXPECT_EQ(gameplay_context_setup(nullptr), ZARN_EINVAL);
  GameplayRig other;
  // Once bound, the context refuses another module, but binding the same module again succeeds, so
  // a repeated bind does no harm.
  EXPECT_EQ(gameplay_context_bind(g, other.module.get()), ZARN_EBUSY);
  EXPECT_EQ(gameplay_context_bind(g, nullptr), ZARN_EINVAL);
  EXPECT_EQ(gameplay_context_bind(g, rig.module.get()), 0);
}

// A context set up without neighbours takes the installed table; one that has its own
// keeps it; installing null gives the stand-ins back.
TEST(GameplayContext, SetupTakesTheInstalledNeighbours) {
  GameplayNeighbours installed = *gameplay_neighbours_unbuilt();
  ASSERT_EQ(gameplay_neighbours_install(&installed), gameplay_neighbours_unbuilt());
  EXPECT_EQ(gameplay_neighbours(), &installed);
  // The contexts are made by hand and zeroed, because setup looks at the neighbours pointer: null
  // takes the installed table, anything else is kept.
  GameplayContext* fresh = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  GameplayContext* own = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  ASSERT_TRUE(fresh && own);
  GameplayNeighbours mine = *gameplay_neighbours_unbuilt();
  own->neighbours = &mine;
  EXPECT_EQ(gameplay_context_setup(fresh), 0);
  EXPECT_EQ(gameplay_context_setup(own), 0);
  EXPECT_EQ(fresh->neighbours, &installed);
  EXPECT_EQ(own->neighbours, &mine);
  // The table is process-wide and points at a local of this test, so it has to be taken out before
  // the test returns.
  EXPECT_EQ(gameplay_neighbours_install(nullptr), &installed);
  EXPECT_EQ(gameplay_neighbours(), gameplay_neighbours_unbuilt());
  GameplayContext* later = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  ASSERT_TRUE(later);
  EXPECT_EQ(gameplay_context_setup(later), 0);
  EXPECT_EQ(later->neighbours, gameplay_neighbours_unbuilt());
  free(fresh);
  free(own);
  free(later);
}

// A request overwrites an earlier one while the context is idle, and a refused request must leave
// the stored kind and argument exactly as they were.
TEST(GameplayRequest, StoresOrRefusesWhileBusy) {
  GameplayRig rig;
  GameplayContext* g = rig.ctx.get();
  ASSERT_EQ(gameplay_request_transition(g, 2, 0), 0);
  ASSERT_EQ(gameplay_request_transition(g, 14, 2), 0);  // replaces the earlier request
  EXPECT_EQ(g->pending, 14u);
  EXPECT_EQ(g->pending_arg, 2u);
  // Each of these words alone must block a request. They are set one at a time and cleared again,
  // so a refusal can be traced to a single word; a new phase word that should block requests
  // belongs in this list.
  uint32_t* const busy_words[] = {&g->entry,           &g->overlay_closing, &g->select_phase,      &g->one_entry_phase,
                                  &g->one_stage,       &g->start_gate.phase, &g->race_entry_phase, &g->leave_phase,
                                  &g->replay_hold[1],  &g->replay_restore_hold[0]};
  // The attempted kind 5 with argument 1 differs from the stored 14 with 2, so a partial overwrite
  // would show in either word.
  for (uint32_t* w : busy_words) {
    *w = 1;
    EXPECT_EQ(gameplay_request_transition(g, 5, 1), ZARN_EBUSY);
    EXPECT_EQ(g->pending, 14u);
    EXPECT_EQ(g->pending_arg, 2u);
    *w = 0;
  }
  // The teardown slots are not the request's concern.
  g->teardown[3].active = 1;
  EXPECT_EQ(gameplay_request_transition(g, 5, 0), 0);
  // A context that is not ready is an invalid argument, not a busy one: a caller that retries on
  // ZARN_EBUSY would otherwise wait on it.
  g->ready = 0;
  EXPECT_EQ(gameplay_request_transition(g, 6, 0), ZARN_EINVAL);
  EXPECT_EQ(gameplay_request_transition(nullptr, 6, 0), ZARN_EINVAL);
}

// A lost pad delays the transition without an error: the step returns 0, runs no entry and keeps
// the kind for a later frame.
TEST(GameplayStep, MissingPadsHoldThePendingKind) {
  GameplayRig rig;
  GameplayContext* g = rig.ctx.get();
  ASSERT_EQ(gameplay_request_transition(g, 2, 0), 0);
  g->lost_pads = 0x2;
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(gameplay_state_step(g), 0);
    EXPECT_EQ(g->pending, 2u);
  }
  EXPECT_TRUE(rig.calls("entry").empty());
  // The section 7 peek still runs in each of the three held frames, so the hold comes after the
  // peek and does not stop it.
  EXPECT_EQ(rig.calls("peek 7").size(), 3u);
  // The override lets it go, as does the pad's return.
  g->lost_pads = 0;
  EXPECT_EQ(gameplay_state_step(g), 0);
  // With the pad back, state 1 runs its own frame entry first and then the entry of the kind that
  // waited, both in one step.
  EXPECT_EQ(rig.calls("entry"), (Log{"entry STATE1_FRAME 0", "entry PRE_EVENT 0"}));
  GameplayRig over;
  // Here the pad is still missing, and the override word alone lets kind 14 through with its
  // argument 1.
  over.words.controller_override = 1;
  over.ctx->lost_pads = 1;
  ASSERT_EQ(gameplay_request_transition(over.ctx.get(), 14, 1), 0);
  EXPECT_EQ(gameplay_state_step(over.ctx.get()), 0);
  EXPECT_EQ(over.calls("entry"), (Log{"entry STATE1_FRAME 0", "entry TRANSPORT_ENTRY 1"}));
  // The section 7 peek's error comes first.
  GameplayRig peek;
  // The error comes back unchanged, and not even the STATE1_FRAME entry is reached.
  peek.fail["peek 7"] = ZARN_EBUSY;
  ASSERT_EQ(gameplay_request_transition(peek.ctx.get(), 2, 0), 0);
  EXPECT_EQ(gameplay_state_step(peek.ctx.get()), ZARN_EBUSY);
  EXPECT_TRUE(peek.calls("entry").empty());
}

// An unaccepted kind gives ZARN_ENOTSUP and stays pending, so the caller sees the same answer
// again until something else changes.
TEST(GameplayStep, KindsAStateDoesNotTakeStayPending) {
  struct Case {
    uint32_t state;
    uint32_t kind;
  };
  // Pairs of current state and requested kind that have no transition. State 2 with kind 7 is
  // refused, for example, while state 2 with kind 3 is dispatched in the next test.
  const Case cases[] = {{1, 8}, {1, 9}, {1, 5}, {2, 7}, {3, 12}, {4, 3}, {14, 1}, {15, 4}};
  // State 1 takes none while the course phase is requested or active.
  for (int which = 0; which < 2; ++which) {
    GameplayRig rig;
    (which == 0 ? rig.ctx->course_phase_request : rig.ctx->course_phase_active) = 10;
    ASSERT_EQ(gameplay_request_transition(rig.ctx.get(), 2, 0), 0);
    EXPECT_EQ(gameplay_state_step(rig.ctx.get()), ZARN_ENOTSUP);
    EXPECT_TRUE(rig.calls("entry").empty());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " kind " << c.kind);
    GameplayRig rig;
    GameplayContext* g = rig.ctx.get();
    g->current = c.state;
    // State 2 looks at the pending kind once two_stage is 25; with the rig's default it would run
    // PRE_EVENT instead. The words are set for all rows, as the other states' rows are not
    // disturbed by them.
    g->pre_event.two_stage = 25;
    g->transport.active = 1;
    g->state15.active = 1;
    ASSERT_EQ(gameplay_request_transition(g, c.kind, 0), 0);
    // The second frame shows that the first refusal did not use up the request.
    for (int frame = 0; frame < 2; ++frame) {
      EXPECT_EQ(gameplay_state_step(g), ZARN_ENOTSUP);
      EXPECT_EQ(g->pending, c.kind);
    }
  }
}

// Each row sets up one situation and names the exact entries, in order, that a single step must
// run. The comparison is of the whole list, so an extra entry fails as well as a missing one.
TEST(GameplayStep, DispatchesByStateAndKind) {
  struct Case {
    const char* name;
    void (*setup)(GameplayContext*);
    Log entries;
  };
  const Case cases[] = {
      {"state 2 start lights",
       [](GameplayContext* g) {
         g->current = 2;
         g->pre_event.two_stage = 25;
         g->pending = 3;
       },
       {"entry PRE_EVENT_SKIP 0", "entry START_LIGHTS 0"}},
      {"state 2 unfinished set-up", [](GameplayContext* g) { g->current = 2; }, {"entry PRE_EVENT 0"}},
      {"state 2 state 13 unheld",
       [](GameplayContext* g) {
         g->current = 2;
         g->pre_event.two_stage = 25;
         g->pending = 13;
         // Kind 13 goes through with a pad missing, unlike kind 2 in the hold test above.
         g->lost_pads = 1;
       },
       {"entry STATE13_ENTRY 0"}},
      {"state 3 start gate then finish",
       [](GameplayContext* g) {
         g->current = 3;
         g->pending = 5;
       },
       {"entry FINISH 0"}},
      {"state 3 start gate with nothing pending", [](GameplayContext* g) { g->current = 3; }, {"entry START_GATE 0"}},
      {"state 4 return to 1",
       [](GameplayContext* g) {
         g->current = 4;
         g->pending = 1;
         g->pending_arg = 2;
         // An entry under way does not stop this return, although the same word gives ZARN_EBUSY
         // in state 1. The kind is written directly because gameplay_request_transition would
         // refuse it while entry is set.
         g->entry = 1;
       },
       {"entry RETURN_TO_ONE 2"}},
      {"state 10 race", [](GameplayContext* g) {
         g->current = 10;
         g->pending = 4;
       },
       {"entry COURSE_PHASE_FRAME 0", "entry RACE_ENTRY 0"}},
      {"state 10 with nothing pending", [](GameplayContext* g) { g->current = 10; }, {"entry RETURN_TO_ONE 0"}},
      {"start lights running",
       [](GameplayContext* g) {
         g->current = 2;
         g->start_lights.running = 1;
       },
       {"entry START_LIGHTS 0"}},
      {"race entry 1..7 keeps its argument",
       [](GameplayContext* g) {
         g->current = 2;
         g->race_entry_phase = 3;
         // The number after the entry's name is this stored argument, since pending_arg is not set
         // here.
         g->race_entry_arg = 9;
       },
       {"entry RACE_ENTRY 9"}},
      {"state 16 before any entry",
       [](GameplayContext* g) {
         // With no valid state the value of current carries no meaning, and kind 16 is taken as
         // the first entry.
         g->state_valid = 0;
         g->current = 0;
         g->pending = 16;
       },
       {"entry STATE16_ENTRY 0"}},
      {"state 16 leave",
       [](GameplayContext* g) {
         g->current = 16;
         g->pending = 6;
       },
       {"entry LEAVE 0"}},
      {"state 13 finishing",
       [](GameplayContext* g) {
         g->current = 13;
         g->state13.active = 1;
         // The sub-state becomes the argument of the return: 3 here gives RETURN_TO_ONE 3.
         g->state13.sub_state = 3;
       },
       {"entry RETURN_TO_ONE 3"}},
      {"state 11 transport",
       [](GameplayContext* g) {
         g->current = 11;
         g->pending = 14;
         g->pending_arg = 1;
       },
       {"entry STATE11_FRAME 0", "entry TRANSPORT_ENTRY 1"}},
      {"course phase tail in state 11",
       [](GameplayContext* g) {
         g->current = 11;
         g->pending = 10;
         g->course_phase_active = 1;
         g->course_phase_kind = 10;
         // A course phase at state 6 lets both the phase's frame and its entry run after the
         // state's own frame.
         g->course_phase->state = 6;
       },
       {"entry STATE11_FRAME 0", "entry COURSE_PHASE_FRAME 0", "entry COURSE_PHASE_ENTRY 0"}},
      {"start gate running, then the race",
       [](GameplayContext* g) {
         g->current = 3;
         g->start_gate.running = 1;
         // The running gate has priority: kind 4 is pending, yet this step runs START_GATE and no
         // RACE_ENTRY.
         g->pending = 4;
       },
       {"entry START_GATE 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameplayRig rig;
    // The rows write the context directly, past the checks of gameplay_request_transition, so they
    // can also build situations a request could not.
    c.setup(rig.ctx.get());
    EXPECT_EQ(gameplay_state_step(rig.ctx.get()), 0);
    EXPECT_EQ(rig.calls("entry"), c.entries);
  }
  // State 13 finishing: the request is made for the return and the frame counted.
  GameplayRig rig;
  rig.ctx->current = 13;
  rig.ctx->state13.active = 1;
  rig.ctx->state13.sub_state = 3;
  ASSERT_EQ(gameplay_state_step(rig.ctx.get()), 0);
  // The kind is readable after the step because the recorded entry does not clear it, so the test
  // can see that the step made a request of its own.
  EXPECT_EQ(rig.ctx->pending, 1u);
  EXPECT_EQ(rig.ctx->pending_arg, 3u);
  EXPECT_EQ(rig.ctx->frame_counter, 101u);
  GameplayRig none;
  // Without section 0 the return cannot be made, and the step reports ZARN_ENODATA.
  none.section0 = 0;
  none.ctx->current = 13;
  none.ctx->state13.active = 1;
  none.ctx->state13.sub_state = 3;
  EXPECT_EQ(gameplay_state_step(none.ctx.get()), ZARN_ENODATA);
}

// Statuses 0 and 5 both count as finished and 1 as still running, so the step tests for the
// running value and not for success.
TEST(GameplayStep, State12RequestsItsSuccessorOnAFinishedCommand) {
  for (int32_t status : {0, 5, 1}) {
    SCOPED_TRACE(status);
    GameplayRig rig;
    rig.player_status = status;
    rig.ctx->current = 12;
    ASSERT_EQ(gameplay_state_step(rig.ctx.get()), 0);
    if (status == 1) {
      EXPECT_EQ(rig.ctx->pending, 0u);
      EXPECT_TRUE(rig.calls("entry").empty());
    } else {
      // The 7 comes from successor[12], and the entry runs in the same step that finds the command
      // finished.
      EXPECT_EQ(rig.calls("entry"), (Log{"entry STATE7_ENTRY 0"}));
    }
  }
  GameplayRig rig;
  rig.ctx->current = 12;
  // State 12 has to ask the script host for the player's status, so a missing host is an error and
  // not a finished command.
  rig.ctx->script_host = nullptr;
  EXPECT_EQ(gameplay_state_step(rig.ctx.get()), ZARN_ENODATA);
}

// A guard must answer before any entry runs and must leave the pending kind alone. Suspension is
// the one row that returns 0, and the row with a teardown slot as well shows that the teardown
// check comes before it.
TEST(GameplayStep, GuardsComeFirst) {
  struct Case {
    const char* name;
    void (*setup)(GameplayRig*);
    int rc;
  };
  const Case cases[] = {
      {"teardown slot", [](GameplayRig* r) { r->ctx->teardown[14].active = 1; }, ZARN_EBUSY},
      {"replay hold", [](GameplayRig* r) { r->ctx->replay_hold[0] = 1; }, ZARN_EBUSY},
      {"course stage", [](GameplayRig* r) { r->ctx->course_stage = 3; }, ZARN_EBUSY},
      {"step suspended", [](GameplayRig* r) { r->ctx->step_suspend = 1; }, 0},
      {"teardown while suspended",
       [](GameplayRig* r) {
         r->ctx->step_suspend = 1;
         r->ctx->teardown[4].active = 1;
       },
       ZARN_EBUSY},
      {"not ready", [](GameplayRig* r) { r->ctx->ready = 0; }, ZARN_EINVAL},
      {"no streaming holder", [](GameplayRig* r) { r->ctx->streaming = nullptr; }, ZARN_EINVAL},
      {"no game data", [](GameplayRig* r) { r->links->services.game_data = nullptr; }, ZARN_EINVAL},
      {"entry in state 1", [](GameplayRig* r) { r->ctx->entry = 1; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameplayRig rig;
    // Kind 2 would be dispatched from state 1, so a guard that let the step through would show up
    // as an entry in the log.
    rig.ctx->pending = 2;
    c.setup(&rig);
    EXPECT_EQ(gameplay_state_step(rig.ctx.get()), c.rc);
    EXPECT_TRUE(rig.calls("entry").empty());
    EXPECT_EQ(rig.ctx->pending, 2u);
  }
  EXPECT_EQ(gameplay_state_step(nullptr), ZARN_EINVAL);
}

// The tick step takes fewer kinds than the state step: kind 4 is refused here with no valid state,
// and kinds 10 and 16 depend on the course phase flags in opposite ways.
TEST(GameplayTickStep, TakesOnlyItsKindsAndPeeksInTheRace) {
  GameplayRig rig;
  GameplayContext* g = rig.ctx.get();
  g->state_valid = 0;
  g->current = 0;
  g->pending = 4;
  EXPECT_EQ(gameplay_tick_step(g), ZARN_ENOTSUP);
  g->pending = 10;
  EXPECT_EQ(gameplay_tick_step(g), ZARN_ENOTSUP);  // 10 needs the course phase flags
  g->pending = 16;
  g->course_phase_request = 10;
  EXPECT_EQ(gameplay_tick_step(g), ZARN_ENOTSUP);  // 16 needs them clear
  // The request, kind and active flag together with phase state 6 complete what kind 10 needs, and
  // one tick then accepts the phase, runs its frame and enters it.
  g->pending = 10;
  g->course_phase_request = 10;
  g->course_phase_kind = 10;
  g->course_phase_active = 1;
  g->course_phase->state = 6;
  EXPECT_EQ(gameplay_tick_step(g), 0);
  EXPECT_EQ(rig.calls("entry"), (Log{"entry COURSE_PHASE_ACCEPT 0", "entry COURSE_PHASE_FRAME 0",
                                     "entry COURSE_PHASE_ENTRY 0"}));
  // In the race with nothing to do it only peeks section 7.
  GameplayRig race;
  race.ctx->current = 4;
  race.fail["peek 7"] = ZARN_EAGAIN;
  EXPECT_EQ(gameplay_tick_step(race.ctx.get()), ZARN_EAGAIN);
  // The whole log is compared, not just the entries, so any other call in the race tick would fail
  // this.
  EXPECT_EQ(race.log, (Log{"peek 7"}));

  struct Case {
    const char* name;
    void (*setup)(GameplayRig*);
    int rc;
  };
  const Case cases[] = {
      {"teardown slot", [](GameplayRig* r) { r->ctx->teardown[0].active = 1; }, ZARN_EBUSY},
      {"not initialised", [](GameplayRig* r) { r->ctx->initialised = 0; }, ZARN_EINVAL},
      {"no data link", [](GameplayRig* r) { r->links->services.game_data = nullptr; }, ZARN_EINVAL},
      {"not ready", [](GameplayRig* r) { r->ctx->ready = 0; }, ZARN_EINVAL},
      {"closing", [](GameplayRig* r) { r->ctx->closing[1] = 1; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameplayRig r;
    c.setup(&r);
    EXPECT_EQ(gameplay_tick_step(r.ctx.get()), c.rc);
  }
  GameplayRig off;
  int rc = 0;
  // The tick belongs to the thread that owns the rig, and another one gets ZARN_EPERM. The join
  // comes before rc is read, so there is no race on it.
  std::thread([&] { rc = gameplay_tick_step(off.ctx.get()); }).join();
  EXPECT_EQ(rc, ZARN_EPERM);
  EXPECT_EQ(gameplay_tick_step(nullptr), ZARN_EINVAL);
}

// Both checks share one contract, so the same steps run over each function: 1 with success when
// input may pass, 0 with ZARN_ENOTSUP when a finish is pending.
TEST(GameplayInput, GateAndConsumeChecks) {
  for (auto check : {gameplay_input_gate, gameplay_input_consume}) {
    GameplayRig rig;
    int32_t out = -1;
    EXPECT_EQ(check(rig.ctx.get(), &out), 0);
    EXPECT_EQ(out, 1);
    rig.pending_finish = 1;
    EXPECT_EQ(check(rig.ctx.get(), &out), ZARN_ENOTSUP);
    EXPECT_EQ(out, 0);
    int rc = 0;
    // The finish is still pending here, so ZARN_EPERM shows that the thread is checked before the
    // finish.
    std::thread([&] { rc = check(rig.ctx.get(), &out); }).join();
    EXPECT_EQ(rc, ZARN_EPERM);
    // The finish is pending here too, and ZARN_EINVAL shows that the context is checked before it.
    rig.ctx->initialised = 0;
    EXPECT_EQ(check(rig.ctx.get(), &out), ZARN_EINVAL);
    EXPECT_EQ(check(nullptr, &out), ZARN_EINVAL);
  }
}

// Follows one entry through its three calls. Begin moves current to previous, clears the pending
// kind with its argument and raises the entry word, which blocks new requests until end lowers it.
TEST(GameplayEntry, ProtocolAndCameraLayout) {
  GameplayRig rig;
  GameplayContext* g = rig.ctx.get();
  ASSERT_EQ(gameplay_request_transition(g, 3, 7), 0);
  gameplay_entry_begin(g, 3, 1);
  EXPECT_EQ(g->previous, 1u);
  EXPECT_EQ(g->current, 3u);
  EXPECT_EQ(g->pending, 0u);
  EXPECT_EQ(g->pending_arg, 0u);
  EXPECT_EQ(g->entry, 1u);
  EXPECT_EQ(gameplay_request_transition(g, 4, 0), ZARN_EBUSY);
  rig.replay_state = 2;
  EXPECT_EQ(gameplay_entry_layout(g, 3, ZARN_ENODATA), 0);
  rig.views = 2;
  rig.second_view_player = 1;
  EXPECT_EQ(gameplay_entry_layout(g, 4, ZARN_ENODATA), 0);
  // The last number goes from 0 to 1 once there are two views and the second belongs to player 1.
  EXPECT_EQ(rig.calls("layout"), (Log{"layout 3 2 0", "layout 4 2 1"}));
  rig.second_view_player = -1;
  // With two views and no player for the second, the caller's own error comes back: ZARN_ENODATA
  // here, ZARN_ERANGE on the next call.
  EXPECT_EQ(gameplay_entry_layout(g, 4, ZARN_ENODATA), ZARN_ENODATA);
  EXPECT_EQ(gameplay_entry_layout(g, 4, ZARN_ERANGE), ZARN_ERANGE);
  // The capacity is raised along with the count, so the refusal comes from the number of views
  // itself. ZARN_ERANGE is then returned although the caller passed ZARN_ENODATA.
  rig.views = 3;
  rig.view_capacity = 3;
  EXPECT_EQ(gameplay_entry_layout(g, 4, ZARN_ENODATA), ZARN_ERANGE);
  gameplay_entry_end(g);
  EXPECT_EQ(g->entry, 0u);
  // One view needs no second player, so the layout succeeds with second_view_player still at -1.
  rig.views = 1;
  enter_state(&rig, 4);
  EXPECT_EQ(g->previous, 3u);
  EXPECT_EQ(g->current, 4u);
}

// Clean needs the clean word set and all three error slots at zero. Each slot is tried alone, and
// a null context counts as not clean.
TEST(GameplayState16, CleanOnlyWithoutErrors) {
  GameplayRig rig;
  EXPECT_EQ(gameplay_state16_clean(rig.ctx.get()), 0);
  rig.ctx->state16.clean = 1;
  EXPECT_EQ(gameplay_state16_clean(rig.ctx.get()), 1);
  for (int i = 0; i < 3; ++i) {
    rig.ctx->state16.errors[i] = 5;
    EXPECT_EQ(gameplay_state16_clean(rig.ctx.get()), 0);
    rig.ctx->state16.errors[i] = 0;
  }
  EXPECT_EQ(gameplay_state16_clean(nullptr), 0);
}

}  // namespace
