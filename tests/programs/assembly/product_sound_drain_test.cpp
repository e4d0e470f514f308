// The product's drain entries over a created sound system: the greeting through the script
// sound neighbours, the quiesce of a script requester and of the presentation, and the
// presentation's hold mark.
#include <gtest/gtest.h>

#include <memory>

#include "audio/game/sound_system.h"
#include "audio/game/speech/event_end.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/loop/state_entry_neighbours.h"
#include "game/rider/record/rider_record.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_presentation.h"
#include "script/host/script_sequences.h"
#include "script/host/script_sound_handler.h"
#include "tests/support/current_module.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Installed before the rig, whose scripted output the first install would replace.
struct Installed {
  // A constructor cannot use ASSERT, so the result is dropped here; SetUp installs again and
  // checks that call.
  Installed() { product_assembly_install(); }
};

struct ProductDrainTest : ::testing::Test {
  // Members are built in the order they are declared, so this has to stay above rig for its
  // install to run first.
  Installed installed;
  SoundSystemRig rig;
  // Borrowed from the rig: it is valid from the end of SetUp until the rig is torn down, and a
  // test must not free it.
  SoundSystem* s = nullptr;
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(product_assembly_install(), 0);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.create(), 0);
    s = sound_system_live(rig.audio.get());
    ASSERT_NE(s, nullptr);
  }
  // GoogleTest runs TearDown even when an ASSERT ended SetUp early, so the rig can be asked to
  // tear down after an incomplete start.
  void TearDown() override { EXPECT_TRUE(rig.teardown()); }
};

}  // namespace

TEST_F(ProductDrainTest, TheGreetingWithThePublicAddressOffIsHandledWithoutSpeech) {
  const ScriptSoundNeighbours* n = script_sound_neighbours();
  // With bus 3 requested at 0 the announcement still has to report handled = 1, so the script does
  // not see it as unanswered.
  s->mix.bus[3].requested = 0.0f;
  int32_t handled = 0;
  ASSERT_EQ(n->game_sound_announce(n->context, rig.audio.get(), &handled), 0);
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(n->game_sound_announce(n->context, nullptr, &handled), ZARN_EINVAL);
}

TEST_F(ProductDrainTest, TheQuiesceDrainsOnlyForTheEventEndsOwner) {
  const ScriptSequenceNeighbours* q = script_sequence_neighbours();
  const ScriptPresentationOps* p = script_presentation_ops();
  // Only the addresses of these two matter. They act as the identities of two requesters, and the
  // ints are never read.
  int owner = 0, other = 0;
  s->event_end.requester = &owner;
  s->event_end.end_error = ZARN_EIO;
  StepResult r = {};
  // A requester that does not own the event end is told done = 1 at once. Nothing is drained for
  // it, so the owner's ZARN_EIO is still there afterwards.
  ASSERT_EQ(q->sound_quiesce(q->context, rig.audio.get(), &other, &r), 0);
  EXPECT_EQ(r.done, 1u);
  // This entry takes no requester. While an owner is recorded it returns 0 and leaves the sequence
  // and its error to that owner.
  EXPECT_EQ(p->sound_quiesce(p->context, rig.audio.get()), 0);
  EXPECT_EQ(s->event_end.end_error, (uint32_t)ZARN_EIO);
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 100 && !r.done; ++i) {
    r = StepResult{};
    rc = q->sound_quiesce(q->context, rig.audio.get(), &owner, &r);
  }
  // Clearing r first means that the done word checked below comes from this call. The owner's
  // quiesce returns 0 and wipes both the stored error and the requester.
  r = StepResult{};
  rc = q->sound_quiesce(q->context, rig.audio.get(), &owner, &r);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(s->event_end.end_error, 0u);
  EXPECT_EQ(s->event_end.requester, nullptr);
}

TEST_F(ProductDrainTest, ThePresentationsHoldMarkIsTheEventEndsFlag) {
  const ScriptPresentationOps* p = script_presentation_ops();
  int32_t held = -1;
  ASSERT_EQ(p->sound_held(p->context, rig.audio.get(), &held), 0);
  EXPECT_EQ(held, 0);
  // The flag is set directly in the sound system, so the change from 0 to 1 in the answer shows
  // that the entry reads this field. The clear must then write the same one.
  s->event_end.event_end_flag = 1;
  ASSERT_EQ(p->sound_held(p->context, rig.audio.get(), &held), 0);
  EXPECT_EQ(held, 1);
  ASSERT_EQ(p->sound_held_clear(p->context, rig.audio.get()), 0);
  EXPECT_EQ(s->event_end.event_end_flag, 0);
}

// The event end through the installed entries: the award sequence's kind 20 owned by its
// requester, the presentation's end request (kind 19) and the state entry's end cue.
TEST_F(ProductDrainTest, TheEventEndCommandsRunThroughTheScriptAndStateEntryTables) {
  CurrentModule module;
  GameModule* current = module.enter(&rig.device.context);
  ASSERT_NE(current, nullptr);
  std::unique_ptr<EventMode> event{new EventMode()};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  uint8_t section0 = 1;
  // The module only borrows the event mode and the gameplay context; the unique_ptrs above keep
  // them alive until the test ends.
  current->event_mode = event.get();
  current->gameplay_context = gameplay.get();
  current->mode_depth = 0;
  current->modes[0] = 4;
  rig.data->sections[0] = &section0;
  gameplay->session.rider_count = 1;
  gameplay->session.riders[0] = rider.get();
  const ScriptSequenceNeighbours* q = script_sequence_neighbours();
  int award = 0;
  int32_t value = 0;
  StepResult r = {};
  // Kind 21 is refused and must leave r.done at 0, because the loop below starts only while done
  // is 0.
  EXPECT_EQ(q->sound_request(q->context, rig.audio.get(), &award, 21, &value, &r), ZARN_ENOTSUP);
  int rc = ZARN_EBUSY;
  // The request may need several calls, so it is repeated with the same requester and value until
  // done. The limit of 100 turns a request that never ends into a failure, and rc starts busy so
  // that a loop which never ran fails too.
  for (int i = 0; i < 100 && !r.done; ++i) rc = q->sound_request(q->context, rig.audio.get(), &award, 20, &value, &r);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(s->event_end.event_end_flag, 1);
  // The sequence may borrow the session while it runs, but the count has to be back at 0 once the
  // request is done.
  EXPECT_EQ(gameplay->session.borrows, 0u);
  // The presentation's end: the follow-up's cue 19, recorded without a player.
  const ScriptPresentationOps* p = script_presentation_ops();
  EXPECT_EQ(p->sound_end_request(p->context, rig.audio.get()), 0);
  EXPECT_EQ(game_music_state(s)->music_last_cue, EVENT_END_CUE_FOLLOW_UP);
  // The end cue: another owner's sequence is left alone until the entry has started it.
  const StateEntryOps* states = product_state()->gameplay.states;
  ASSERT_NE(states, nullptr);
  int32_t cue_set = 0, done = 0;
  // With award as requester the step sets cue_set to 1 but is not done. The second call passes
  // that 1 back in with the requester cleared, and then reports done.
  s->event_end.requester = &award;
  ASSERT_EQ(states->end_cue_step(states->context, rig.audio.get(), 0, &cue_set, &done), 0);
  EXPECT_EQ(cue_set, 1);
  EXPECT_EQ(done, 0);
  s->event_end.requester = nullptr;
  ASSERT_EQ(states->end_cue_step(states->context, rig.audio.get(), 0, &cue_set, &done), 0);
  EXPECT_EQ(done, 1);
  // The rider and section0 are locals, while rig belongs to the fixture and lives on into
  // TearDown. The pointers to them are removed here, before the locals go.
  gameplay->session.riders[0] = nullptr;
  rig.data->sections[0] = nullptr;
  module.restore();
}
