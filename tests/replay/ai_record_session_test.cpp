// The computer riders' record over a real race session of two humans and four computer
// riders (two in each group): collect, encode, validate, decode and apply give back every
// controller state and the game's random words bit for bit; a record or session that does
// not fit is refused and nothing is written.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/sim_step_capture.h"
#include "game/rider/control/computer_controller.h"
#include "host/common/status.h"
#include "replay/ai_record.h"
#include "tests/support/step_session.h"

namespace {

// A session whose computer riders hold distinct values and whose staging matches id, so that a
// capture succeeds until a test changes one thing. The rig is declared before s because s is
// initialised from it.
struct AiSession {
  StepSession rig;
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  Rider* riders[6] = {};
  CaptureIdentity id = {};
  RaceSession* s = rig.s;

  AiSession() {
    for (int i = 0; i < 2; ++i) riders[i] = rig.add_human();
    for (int i = 2; i < 6; ++i) riders[i] = rig.add_computer();
    // Riders 4 and 5 move to the second group; both groups keep their parallel lists.
    s->opponent_count = 2;
    s->event_riders[0] = riders[4];
    s->event_riders[1] = riders[5];
    s->opponents[2] = s->opponents[3] = nullptr;
    s->event_rider_count = 2;
    for (int i = 0; i < 2; ++i) {
      // The handle lists have to name the same riders in the same order as the pointer lists; a
      // collect refuses the session when they disagree.
      s->opponent_handles[i] = s->opponents[i];
      s->event_rider_handles[i] = s->event_riders[i];
      s->human_handles[i] = s->humans[i];
    }
    // The selection equals the rider's slot, which the session check demands of humans and
    // computer riders alike.
    for (int i = 0; i < 6; ++i) riders[i]->select.selection = i;
    rig.context->module = module.get();
    // Six different nonzero words; the multiplication wraps in unsigned arithmetic, so word 0 is
    // the constant times 3.
    for (uint32_t i = 0; i < 6; ++i) module->random.w[i] = 0x9E3779B9u * (i + 3);
    for (int i = 2; i < 6; ++i) {
      AiRiderState* a = ai_state(riders[i]);
      EXPECT_EQ(ai_state_start(riders[i]), 0);
      // The values depend on i where possible, so states swapped between riders would show. Rider
      // 2 has 2.75 here and rider 5 has 5.75.
      a->speed_factor = 0.75f + (float)i;
      a->rubber_mode = (uint32_t)i & 3;
      a->lead_distance = 10.5f * (float)i;
      // Negative zero equals 0.0f in a float comparison but differs in its bits, so it shows a
      // round trip that loses the sign.
      a->trail_distance = -0.0f;
      // Only rider 3 has a rival, the human in slot 0; -1 means none.
      a->rival_slot = i == 3 ? 0 : -1;
      a->last_attack_step = 1000 + i;
      a->skill = 12.25f * (float)i;
      a->aggression = 0.125f;
      a->stuck_count = i;
      a->wrong_way_count = 2 * i;
      a->reaction_timer = 0.5f;
      a->trick_window = 1.75f;
      // Runs from 1 to 4 for riders 2 to 5, below the 5 that an apply refuses.
      a->behaviour = i - 1;
      a->lane = (uint16_t)(0x0100 + i);
      a->rival_mode = 1;
      a->special_lines = (uint8_t)(i & 1);
      a->random_lines = 1;
      a->reaction_attack = (uint8_t)(i & 1);
      a->has_target = 1;
      a->jump_hold = (uint8_t)(i == 5);
    }
    // Writing a record into the session is refused with ZARN_NOT_NOW while this is 0.
    s->event_riders_placed = 1;
    // The staging stands at the capture: the next step has claimed the manager.
    SimStepStaging& st = s->staging;
    st.owner = this;
    // The staging has to name this session by both its serial and its epoch; a difference in
    // either stops the capture.
    st.session_id = s->session_serial;
    st.session_generation = s->epoch;
    st.step_index = 50;
    st.base_time = 1000;
    st.clock.started = 1;
    // The start less the base time is 333, which must equal the start offset in id below.
    st.clock.start = 1000 + 333;
    // One past the capture's tick of 40, because the next step has already begun; a session still
    // at 40 is refused.
    s->tick = 41;
    // The layout packs three bits per rider, lowest first, and rider i has the code i + 1. Shifts
    // bind tighter than the bitwise or, so no brackets are needed.
    id = {s->epoch, 50, 77, 333, 40, 1 | 2 << 3 | 3 << 6 | 4 << 9 | 5 << 12 | 6 << 15};
  }

  // Takes whole structs and the random words as raw bytes, so a field that an apply misses, or a
  // changed sign of zero, breaks the comparison.
  std::vector<uint8_t> states() {
    std::vector<uint8_t> out;
    for (int i = 2; i < 6; ++i) {
      const uint8_t* p = reinterpret_cast<const uint8_t*>(ai_state(riders[i]));
      out.insert(out.end(), p, p + sizeof(AiRiderState));
    }
    const uint8_t* r = reinterpret_cast<const uint8_t*>(module->random.w);
    out.insert(out.end(), r, r + sizeof module->random.w);
    return out;
  }
  void scramble() {
    // Two patterns unlike the values set up above, so whatever an apply does not write stays
    // visible.
    for (int i = 2; i < 6; ++i) memset(ai_state(riders[i]), 0x5A, sizeof(AiRiderState));
    memset(module->random.w, 0xA5, sizeof module->random.w);
  }
  std::vector<uint8_t> capture(int expect = 0) {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // On success the buffer belongs to the caller and is released with free. A refusal leaves a
    // null pointer and length 0, which makes an empty vector and a free that does nothing.
    EXPECT_EQ(ai_record_capture(s, &id, &bytes, &length), expect);
    std::vector<uint8_t> v(bytes, bytes + length);
    free(bytes);
    return v;
  }
};

TEST(AiRecordSession, ARaceOfTwoHumansAndFourComputersComesBackBitForBit) {
  AiSession a;
  const std::vector<uint8_t> before = a.states();
  std::vector<uint8_t> bytes = a.capture();
  // 96 fixed bytes, 8 for each of the 6 riders and 302 for each of the 4 computer riders: 96 + 48
  // + 1208 = 1352.
  ASSERT_EQ(bytes.size(), 96u + 8u * 6 + 302u * 4);
  ASSERT_EQ(ai_record_validate(bytes.data(), bytes.size(), &a.id), 0);
  AiRecord r;
  ASSERT_EQ(ai_record_decode(bytes.data(), bytes.size(), &a.id, &r), 0);
  // Group 1 in list order, then group 2; the rival is the first human.
  const uint32_t want[4][3] = {{0, 0, 2}, {0, 1, 3}, {1, 0, 4}, {1, 1, 5}};
  for (uint32_t j = 0; j < 4; ++j) {
    EXPECT_EQ(r.entries[j].group, want[j][0]);
    EXPECT_EQ(r.entries[j].index, want[j][1]);
    EXPECT_EQ(r.entries[j].selection, want[j][2]);
    EXPECT_EQ(r.entries[j].profile_slot, (uint32_t)AI_RECORD_PROFILE_SLOT);
  }
  // Entry 1 is rider 3, and ints[4] carries its rival slot, 0.
  EXPECT_EQ(r.entries[1].block.ints[4], 0);
  EXPECT_EQ(r.group2_flag, 1u);
  EXPECT_EQ(r.random[5], a.module->random.w[5]);

  // Without this the states would already equal the saved ones and an apply that did nothing would
  // pass.
  a.scramble();
  ASSERT_EQ(ai_record_decode_apply(a.s, &a.id, bytes.data(), bytes.size(), 1), 0);
  EXPECT_EQ(a.states(), before);
  // Collecting again gives the same bytes.
  EXPECT_EQ(a.capture(), bytes);
}

TEST(AiRecordSession, TheFlagsMatterOnlyWhenApplying) {
  AiSession a;
  AiRecord r;
  ASSERT_EQ(ai_record_collect(a.s, &r), 0);
  // A collect leaves the magic and the length at zero.
  EXPECT_EQ(r.magic, 0u);
  EXPECT_EQ(r.length, 0u);
  a.s->event_riders_placed = 0;
  a.scramble();
  const std::vector<uint8_t> scrambled = a.states();
  // With 0 as the last argument the record is checked against the session and nothing is written,
  // so the two session flags do not matter. With 1 it is written, and either flag in the wrong
  // state refuses it. Another value is a bad argument.
  EXPECT_EQ(ai_record_apply(a.s, &r, 0), 0);
  EXPECT_EQ(ai_record_apply(a.s, &r, 1), ZARN_NOT_NOW);
  a.s->event_riders_placed = 1;
  a.s->replay_flag = 1;
  EXPECT_EQ(ai_record_apply(a.s, &r, 1), ZARN_NOT_NOW);
  EXPECT_EQ(a.states(), scrambled);
  EXPECT_EQ(ai_record_apply(a.s, &r, 2), ZARN_EINVAL);
  EXPECT_EQ(ai_record_apply(a.s, nullptr, 0), ZARN_EINVAL);
}

TEST(AiRecordSession, RecordsThatDoNotFitTheSessionChangeNothing) {
  struct Case {
    const char* name;
    void (*edit)(AiRecord* r);
    // ZARN_NOT_NOW marks a record that does not match this session, ZARN_EBADMSG a value in a
    // field the controller cannot hold. The vector case uses -0.0f, so such a field must be zero
    // in its bits and not just compare equal to zero.
    int rc;
  } cases[] = {
      {"a rider count of another session", [](AiRecord* r) { r->rider_count = 5; }, ZARN_NOT_NOW},
      {"a replay rider the session lacks", [](AiRecord* r) { r->replay_count = 1; }, ZARN_NOT_NOW},
      {"fewer entries than computer riders", [](AiRecord* r) { r->count = 3; }, ZARN_NOT_NOW},
      {"a group above 1", [](AiRecord* r) { r->entries[3].group = 2; }, ZARN_NOT_NOW},
      {"an index that skips", [](AiRecord* r) { r->entries[3].index = 0; }, ZARN_NOT_NOW},
      {"another selection", [](AiRecord* r) { r->entries[0].selection = 3; }, ZARN_NOT_NOW},
      {"a slot copy that differs", [](AiRecord* r) { r->entries[0].block.slot_copy = 2; }, ZARN_NOT_NOW},
      {"a rival past the riders", [](AiRecord* r) { r->entries[2].block.ints[4] = 6; }, ZARN_NOT_NOW},
      {"a rival of -2", [](AiRecord* r) { r->entries[2].block.ints[4] = -2; }, ZARN_NOT_NOW},
      // Fields the landed controller has no place for.
      {"a run word", [](AiRecord* r) { r->entries[1].block.run[44] = 1; }, ZARN_EBADMSG},
      {"a second vector", [](AiRecord* r) { r->entries[1].block.vector2[0] = -0.0f; }, ZARN_EBADMSG},
      {"a path node", [](AiRecord* r) { r->entries[0].block.path_node = 3; }, ZARN_EBADMSG},
      {"a spare word", [](AiRecord* r) { r->entries[0].block.words[4] = 1; }, ZARN_EBADMSG},
      {"the last opaque byte", [](AiRecord* r) { r->entries[0].block.opaque[6] = 1; }, ZARN_EBADMSG},
      {"the fourth int", [](AiRecord* r) { r->entries[3].block.ints[3] = -1; }, ZARN_EBADMSG},
      {"the trailing word", [](AiRecord* r) { r->entries[3].block.word = 9; }, ZARN_EBADMSG},
      {"the third flag", [](AiRecord* r) { r->entries[3].block.flag3 = 1; }, ZARN_EBADMSG},
      {"another profile slot", [](AiRecord* r) {
         r->entries[0].profile_slot = 2;
         // The copy changes along with the slot. Left at its old value it would be refused as a
         // differing copy with ZARN_NOT_NOW, and the slot itself would go untested.
         r->entries[0].block.slot_copy = 2;
       }, ZARN_EBADMSG},
      {"a behaviour past the slots", [](AiRecord* r) { r->entries[0].block.behaviour = 5; }, ZARN_EBADMSG},
      {"a path id word", [](AiRecord* r) { r->path_id[5] = 1; }, ZARN_EBADMSG},
      {"a path flag word", [](AiRecord* r) { r->path_flags[0] = 1; }, ZARN_EBADMSG},
  };
  for (const Case& c : cases) {
    AiSession a;
    AiRecord r;
    // The record is collected before the edit and the scramble, so the edit is the one thing wrong
    // with it.
    ASSERT_EQ(ai_record_collect(a.s, &r), 0);
    c.edit(&r);
    a.scramble();
    const std::vector<uint8_t> scrambled = a.states();
    // The check alone and the real apply must agree on the code, and neither may touch the states,
    // even when the bad field is in the last entry.
    EXPECT_EQ(ai_record_apply(a.s, &r, 0), c.rc) << c.name;
    EXPECT_EQ(ai_record_apply(a.s, &r, 1), c.rc) << c.name;
    EXPECT_EQ(a.states(), scrambled) << c.name;
  }
}

TEST(AiRecordSession, TheSessionCheckGuardsCollectAndApply) {
  struct Case {
    const char* name;
    void (*edit)(AiSession* a);
    int rc;
  } cases[] = {
      {"no game module", [](AiSession* a) { a->rig.context->module = nullptr; }, ZARN_ENODATA},
      {"no gameplay", [](AiSession* a) { a->s->context = nullptr; }, ZARN_ENODATA},
      {"a busy word", [](AiSession* a) { a->s->busy_words[2] = 1; }, ZARN_EBUSY},
      {"an operation under way", [](AiSession* a) { a->s->operations.ops[RACE_OP_GROUP_REMOVE].active = 1; },
       ZARN_EBUSY},
      {"counts that do not add up", [](AiSession* a) { a->s->rider_count = 5; }, ZARN_ERANGE},
      {"three humans", [](AiSession* a) { a->s->human_count = 3; }, ZARN_ERANGE},
      {"a replay rider count of 2", [](AiSession* a) { a->s->replay_rider_count = 2; }, ZARN_ERANGE},
      {"an empty slot", [](AiSession* a) { a->s->riders[4] = nullptr; }, ZARN_NOT_NOW},
      {"a rider of another session", [](AiSession* a) { a->riders[1]->links.race_session = nullptr; },
       ZARN_NOT_NOW},
      {"a human at another selection", [](AiSession* a) { a->riders[1]->select.selection = 0; }, ZARN_NOT_NOW},
      {"a computer rider at another selection", [](AiSession* a) { a->riders[3]->select.selection = 2; },
       ZARN_NOT_NOW},
      {"a stage with an error", [](AiSession* a) { a->s->control_stage.error = 5; }, ZARN_ENOTSUP},
      {"a stage running", [](AiSession* a) { a->s->animation_stage.state = 1; }, ZARN_ENOTSUP},
      // Beyond the session check: a collect finds its riders through both lists.
      {"lists that disagree", [](AiSession* a) { a->s->event_rider_handles[1] = a->riders[4]; }, ZARN_NOT_NOW},
      {"a rival past the riders over a stale slot", [](AiSession* a) {
         // The counts still add up, 2 + 2 + 1 = 5, so the session check passes. Slot 5 still holds
         // a rider pointer, so only a comparison with rider_count can tell that rival 5 is out of
         // range.
         a->s->event_rider_count = 1;
         a->s->rider_count = 5;
         ai_state(a->riders[2])->rival_slot = 5;
       }, ZARN_NOT_NOW},
      {"a rival in an empty slot", [](AiSession* a) {
         ai_state(a->riders[2])->rival_slot = 5;
         a->s->riders[5] = nullptr;
       }, ZARN_NOT_NOW},
  };
  for (const Case& c : cases) {
    AiSession a;
    AiRecord good;
    // Collected before the edit, so that the apply further down has a sound record and can fail
    // only because of the session.
    ASSERT_EQ(ai_record_collect(a.s, &good), 0);
    c.edit(&a);
    AiRecord r;
    // A known fill shows whether a failed collect wrote to the caller's record; it must leave it
    // exactly as it was.
    memset(&r, 0x77, sizeof r);
    const AiRecord untouched = r;
    EXPECT_EQ(ai_record_collect(a.s, &r), c.rc) << c.name;
    EXPECT_EQ(memcmp(&r, &untouched, sizeof r), 0) << c.name;
    // The case of disagreeing lists is left out of the apply check, and it is picked by the first
    // five letters of its name. Renaming it, or naming another ZARN_NOT_NOW case the same way,
    // changes what is checked.
    if (c.rc != ZARN_NOT_NOW || strncmp(c.name, "lists", 5) != 0) {
      const int applied = ai_record_apply(a.s, &good, 1);
      EXPECT_NE(applied, 0) << c.name;
    }
  }
  EXPECT_EQ(ai_record_session_check(nullptr), ZARN_ENODATA);
}

TEST(AiRecordSession, ACaptureBelongsToItsMoment) {
  struct Case {
    const char* name;
    // No code is kept per case: each of these mismatches between session and identity answers
    // ZARN_NOT_NOW.
    void (*edit)(AiSession* a);
  } cases[] = {
      {"the tick of the capture itself", [](AiSession* a) { a->s->tick = 40; }},
      {"another epoch", [](AiSession* a) { a->id.epoch += 1; }},
      {"another step index", [](AiSession* a) { a->s->staging.step_index = 51; }},
      {"no staging owner", [](AiSession* a) { a->s->staging.owner = nullptr; }},
      {"a staging of another session", [](AiSession* a) { a->s->staging.session_id = 8; }},
      {"a staging of another epoch", [](AiSession* a) { a->s->staging.session_generation = 9; }},
      {"a clock not started", [](AiSession* a) { a->s->staging.clock.started = 0; }},
      {"a cancelled tick", [](AiSession* a) { a->s->staging.clock.cancelled = 1; }},
      {"a clock before its base", [](AiSession* a) { a->s->staging.clock.start = 999; }},
      {"another start offset", [](AiSession* a) { a->id.epoch_start_ns = 334; }},
      {"a layout code of 7", [](AiSession* a) { a->id.layout = 1 | 7 << 3; }},
      {"a layout code past the riders", [](AiSession* a) {
         // The session shrinks to five riders with matching counts, but the layout still has the
         // code 6, which now names nobody.
         a->s->riders[5] = nullptr;
         a->s->event_rider_count = 1;
         a->s->rider_count = 5;
       }},
  };
  for (const Case& c : cases) {
    AiSession a;
    c.edit(&a);
    EXPECT_TRUE(a.capture(ZARN_NOT_NOW).empty()) << c.name;
  }
  AiSession a;
  // Starts as a non-null pointer, so the check for null proves that the refused call cleared it.
  // The length of 9 serves the same purpose in the second call.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&a);
  uint32_t length = 9;
  EXPECT_EQ(ai_record_capture(a.s, &a.id, &bytes, nullptr), ZARN_EINVAL);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(ai_record_capture(a.s, &a.id, nullptr, &length), ZARN_EINVAL);
  EXPECT_EQ(length, 0u);
  // A layout that names fewer riders than the session holds still captures.
  a.id.layout = 1 | 3 << 3;
  EXPECT_FALSE(a.capture().empty());
}

TEST(AiRecordSession, ASessionWithoutComputerRidersHasNoEntries) {
  AiSession a;
  // The rider count must equal humans plus both groups, so the groups, the total and the slots are
  // changed together.
  a.s->opponent_count = a.s->event_rider_count = 0;
  a.s->rider_count = 2;
  a.s->riders[2] = a.s->riders[3] = a.s->riders[4] = a.s->riders[5] = nullptr;
  a.id.layout = 1 | 2 << 3;
  std::vector<uint8_t> bytes = a.capture();
  // No 302-byte entries remain: 96 + 16 = 112.
  EXPECT_EQ(bytes.size(), 96u + 8u * 2);
  EXPECT_EQ(ai_record_validate(bytes.data(), bytes.size(), &a.id), 0);
  a.scramble();
  ASSERT_EQ(ai_record_decode_apply(a.s, &a.id, bytes.data(), bytes.size(), 1), 0);
  // The random words come back even without computer riders. The scramble had overwritten word 0,
  // whose value was the constant times 0 + 3.
  EXPECT_EQ(a.module->random.w[0], 0x9E3779B9u * 3);
  EXPECT_EQ(ai_record_decode_apply(a.s, &a.id, bytes.data(), bytes.size(), 2), ZARN_EINVAL);
  EXPECT_EQ(ai_record_decode_apply(a.s, &a.id, nullptr, 0, 0), ZARN_EINVAL);
  // A single extra byte is refused, so the length given must be that of the record exactly.
  bytes.push_back(0);
  EXPECT_EQ(ai_record_decode_apply(a.s, &a.id, bytes.data(), bytes.size(), 1), ZARN_EBADMSG);
}

// Two humans on pads 2 and 0, then computer riders at selections 2 (group 1) and 3 (group 2).
struct PlanCase {
  CaptureIdentity id = {3, 90, 500, 7, 12, 1 | 2 << 3 | 3 << 6 | 4 << 9};
  AiRecord r = {};
  SimStepCapture st = {};
  // Two humans on pads 2 and 0. A total of 0 marks a plan with no rider table yet, which the first
  // accepted snapshot fills in.
  ReplayRiderPlan plan = {2, {2, 0}, 0, 0, {}};
  PlanCase() {
    r.count = 2;
    r.rider_count = 4;
    r.entries[0] = {0, 0, 2, 1, {}};
    r.entries[1] = {1, 0, 3, 1, {}};
    // The slot copy has to equal the profile slot of 1 set above, and -1 stands for no rival. The
    // loop also covers the entries that are not in use yet.
    for (AiRecordEntry& e : r.entries) e.block.slot_copy = 1, e.block.ints[4] = -1;
    st.player_count = 4;
    st.channel_count = 2;
    // The channel order need not follow the rider order: player 0 uses channel 1 and pad 2, player
    // 1 channel 0 and pad 0. The computer riders have neither.
    const int32_t channels[4] = {1, 0, SIM_CHANNEL_NONE, SIM_CHANNEL_NONE}, ports[4] = {2, 0, -1, -1};
    for (int k = 0; k < 4; ++k) st.players[k] = {k, channels[k], ports[k], nullptr, 0, nullptr, 0};
  }
  int check() {
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    // The encoder takes a pointer it may write through, so it works on a copy and r stays as the
    // case set it up for another check.
    AiRecord copy = r;
    int rc = ai_record_encode(&copy, &id, &bytes, &length);
    // Reached only when the encoding succeeds; otherwise the encoder's own error is returned and
    // the plan is not looked at.
    if (rc == 0) rc = ai_record_plan_check(bytes, length, &id, &st, &plan);
    free(bytes);
    return rc;
  }
};

TEST(AiRecordPlan, ASnapshotMustFitItsStagingAndTheFirstSnapshot) {
  PlanCase p;
  ASSERT_EQ(p.check(), 0);
  EXPECT_EQ(p.plan.total, 4u);
  // The plan stores the selection plus one, by group and index: selection 2 becomes 3 and
  // selection 3 becomes 4.
  EXPECT_EQ(p.plan.selections[0][0], 3u);
  EXPECT_EQ(p.plan.selections[1][0], 4u);
  // This time the plan is already filled, so the snapshot is compared with the table and accepted
  // because it is the same.
  EXPECT_EQ(p.check(), 0);  // the same riders again
  struct Case {
    const char* name;
    void (*edit)(PlanCase* p);
    int rc;
  } cases[] = {
      {"a group-2 entry at index 2", [](PlanCase* p) {
         p->r.count = 4;
         p->r.rider_count = 6;
         p->r.entries[1] = {1, 0, 3, 1, p->r.entries[0].block};
         p->r.entries[2] = {1, 1, 4, 1, p->r.entries[0].block};
         p->r.entries[3] = {1, 2, 5, 1, p->r.entries[0].block};
         // Clearing the total makes this a first snapshot. The refusal then comes from the third
         // entry in group 2, not from a difference with the earlier table.
         p->plan.total = 0;
       }, ZARN_ENOTSUP},
      {"another table than the first snapshot's", [](PlanCase* p) {
         // The riders and counts stay the same, but the table would read 4 and 3 where the plan
         // has 3 and 4.
         std::swap(p->r.entries[0].selection, p->r.entries[1].selection);
       }, ZARN_ENOTSUP},
      {"a computer rider among the humans", [](PlanCase* p) {
         p->plan.human_count = 1;
         p->r.count = 3;
         // Selection 1 is given to a computer rider although the staging has that player on
         // channel 0 and pad 0, as a human.
         p->r.entries[1] = {0, 1, 1, 1, p->r.entries[0].block};
         p->r.entries[2] = {1, 0, 3, 1, p->r.entries[0].block};
       }, ZARN_EILSEQ},
      {"the replay rider at a human's selection", [](PlanCase* p) {
         p->plan = {1, {2, 0}, 0, 0, {}};
         // One human, one replay rider and the two entries still make 4, so the counts agree. The
         // fault is that the staging has the replay channel at selection 0, the human's place.
         p->r.replay_count = 1;
         p->st.player_count = 1;
         p->st.channel_count = 0;
         p->st.players[0].channel = SIM_CHANNEL_REPLAY;
         p->st.players[0].port = -1;
         p->id.layout = 1;
       }, ZARN_EILSEQ},
      {"a human count of 3", [](PlanCase* p) { p->plan.human_count = 3; }, ZARN_EILSEQ},
      {"another pad port", [](PlanCase* p) { p->plan.pad_ports[1] = 3; }, ZARN_EILSEQ},
      {"a layout code that differs", [](PlanCase* p) { p->id.layout = 2 | 1 << 3 | 3 << 6 | 4 << 9; },
       ZARN_EILSEQ},
      {"codes past the staging's riders", [](PlanCase* p) { p->st.player_count = 3; }, ZARN_EILSEQ},
      {"a computer rider with a channel", [](PlanCase* p) { p->st.players[3].channel = 1; }, ZARN_EILSEQ},
      {"more captures than humans", [](PlanCase* p) { p->st.channel_count = 3; }, ZARN_EILSEQ},
      {"a human on a channel past the captures", [](PlanCase* p) { p->st.players[0].channel = 2; },
       ZARN_EILSEQ},
  };
  for (const Case& c : cases) {
    PlanCase q;
    // Starts from the plan filled by the first snapshot, so unless a case resets it, the check
    // runs against an existing table.
    q.plan = p.plan;
    c.edit(&q);
    const ReplayRiderPlan before = q.plan;
    EXPECT_EQ(q.check(), c.rc) << c.name;
    // A refusal must leave the plan byte for byte as it was. The copy is taken after the edit
    // because some cases change the plan itself.
    EXPECT_EQ(memcmp(&q.plan, &before, sizeof before), 0) << c.name;
  }
  EXPECT_EQ(ai_record_plan_check(nullptr, 0, &p.id, &p.st, &p.plan), ZARN_EINVAL);
  EXPECT_EQ(ai_record_plan_check(nullptr, 0, &p.id, nullptr, &p.plan), ZARN_EINVAL);
}

}  // namespace
