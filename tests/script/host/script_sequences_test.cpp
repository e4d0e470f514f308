/*
 * Checks how commands enter the script host's rings: native commands push into slot 0 or start its
 * presentation, while the cue, result and choosing pushes fill slot 1. The slot 1 calls are made
 * to be repeated: they keep their progress in a ScriptSequenceRecord, return ZARN_EBUSY to wait
 * and go on from the record next time. While they run they lend a frame context to the host, and
 * host.frame has to be null again afterwards. SequenceHost records the calls to the presentation
 * start and the prefetch, and ChooseHost adds a filter table to draw masters from.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "script/host/script_host.h"
#include "game/loop/game_random.h"
#include "script/host/script_filter.h"
#include "script/host/script_host_commands.h"
#include "script/host/script_sequences.h"

namespace {

// A host open with its command slots, linked from a gameplay context; the master table
// holds ids 5 and 9, and the presentation start is recorded.
struct SequenceHost {
  ScriptHost host;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext{}};
  // A command stores the index into this array as its master, not the id: id 5 is master 0 and id
  // 9 is master 1.
  ScriptMasterEntry entries[2] = {{0, 5, nullptr}, {0, 9, nullptr}};
  std::vector<std::vector<int32_t>> starts;  // slot, fade, bind
  std::vector<std::vector<int32_t>> prefetches;  // position, direct
  // How many times the prefetch answers busy before it records a call.
  int prefetch_waits = 0;
  uint64_t view = 0;
  ScriptSequenceNeighbours table = {};
  const ScriptSequenceNeighbours* before = nullptr;
  // Opens the host by hand and links host and gameplay in both directions, since the calls under
  // test refuse a missing link either way. The slot setup is checked with EXPECT because ASSERT
  // cannot return from a constructor.
  SequenceHost() {
    script_host_init(&host);
    host.open = 1;
    host.slots.host_open = 1;
    EXPECT_EQ(script_host_slots_init(&host.slots), 0);
    host.slots_open = 1;
    host.gameplay = gameplay.get();
    gameplay->script_host = &host;
    host.master.entries = entries;
    host.master.count = 2;
    table.context = this;
    table.player_command_start = [](void* c, ScriptHost*, uint32_t slot, int32_t fade, int32_t bind,
                                    ScriptFrameContext* frame, int32_t* wait) {
      EXPECT_NE(frame, nullptr);
      EXPECT_NE(wait, nullptr);
      ((SequenceHost*)c)->starts.push_back({(int32_t)slot, fade, bind});
      return 0;
    };
    table.secondary_prefetch = [](void* c, ScriptHost* h, ScriptFrameContext* frame, uint32_t position,
                                  int32_t direct) {
      SequenceHost* s = (SequenceHost*)c;
      EXPECT_EQ(h->frame, frame) << "the frame context is lent to the host";
      // A busy answer records nothing, so prefetches lists only the calls that went through.
      if (s->prefetch_waits > 0) {
        s->prefetch_waits--;
        return (int)ZARN_EBUSY;
      }
      s->prefetches.push_back({(int32_t)position, direct});
      return 0;
    };
    before = script_sequence_neighbours_install(&table);
    gameplay->view = &view;
    host.gameplay_enabled = 1;
  }
  ~SequenceHost() {
    // host is declared first and so destroyed last, after the entries array, so its pointer to the
    // array is dropped here. The installed neighbour table also lives in this object and gives way
    // to the earlier one.
    host.master.entries = nullptr;
    host.master.count = 0;
    script_sequence_neighbours_install(before);
  }
  ScriptHostSlot& slot0() { return host.slots.slots[0]; }
  ScriptHostSlot& slot1() { return host.slots.slots[1]; }
  // Slot 1's commands as number, flags pairs.
  std::vector<int32_t> secondary() {
    std::vector<int32_t> out;
    for (uint32_t i = 0; i < script_host_ring_count(&slot1().ring); ++i) {
      out.push_back(script_host_ring_at(&slot1().ring, i)->number);
      out.push_back((int32_t)script_host_ring_at(&slot1().ring, i)->flags);
    }
    return out;
  }
  uint32_t count() { return script_host_ring_count(&slot0().ring); }
  const ScriptCommand* at(uint32_t i) { return script_host_ring_at(&slot0().ring, i); }
};

// Without a filter table the step that follows a push reports it (120); the push stays.
constexpr int kStepWithoutFilter = ZARN_ENODATA;

// A number goes into the ring as it is. A master id is looked up and pushed as command 28 with the
// table index, so id 9 becomes master 1. An unknown id such as 7 pushes nothing and is no error.
TEST(ScriptNativeCommand, PushesANumberOrAMasterIntoSlotZero) {
  struct Case {
    uint32_t type;
    int32_t value;
    int pushed;
    int32_t number, master;
  };
  const Case cases[] = {
      {SCRIPT_NATIVE_COMMAND_NUMBER, 17, 1, 17, -1},
      {SCRIPT_NATIVE_COMMAND_MASTER, 9, 1, 28, 1},
      {SCRIPT_NATIVE_COMMAND_MASTER, 5, 1, 28, 0},
      {SCRIPT_NATIVE_COMMAND_MASTER, 7, 0, 0, 0},  // no such master: nothing pushed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " value " << c.value);
    SequenceHost s;
    // A successful push is followed by a step that fails with ZARN_ENODATA in this setup, so that
    // code together with a count of 1 means the push worked. Without a push the step's error does
    // not appear and the result is 0.
    EXPECT_EQ(script_host_native_command(s.gameplay.get(), c.value, c.type), c.pushed ? kStepWithoutFilter : 0);
    ASSERT_EQ(s.count(), (uint32_t)c.pushed);
    if (!c.pushed) continue;
    EXPECT_EQ(s.at(0)->number, c.number);
    EXPECT_EQ(s.at(0)->master, c.master);
    EXPECT_EQ(s.at(0)->flags, 3u);
    EXPECT_EQ(s.at(0)->handle, -1);
    EXPECT_TRUE(s.starts.empty());
  }
}

// The ring holds five commands, and a native push into a full one is dropped. The master form must
// also leave the entries already there alone, so each of them is checked for master -1.
TEST(ScriptNativeCommand, AFullRingSkipsThePush) {
  SequenceHost s;
  for (int32_t i = 0; i < 5; ++i) script_host_ring_push(&s.slot0().ring, i, 0, nullptr);
  script_host_native_command(s.gameplay.get(), 9, SCRIPT_NATIVE_COMMAND_MASTER);
  script_host_native_command(s.gameplay.get(), 20, SCRIPT_NATIVE_COMMAND_NUMBER);
  ASSERT_EQ(s.count(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.at(i)->number, (int32_t)i);
    EXPECT_EQ(s.at(i)->master, -1) << "a skipped master push changes no entry";
  }
}

// START pushes nothing and calls the presentation start for slot 0 with fade 1 and bind 0. Type 3
// is ignored with result 0 and not refused. Without a neighbour table the start returns
// ZARN_ENOTSUP.
TEST(ScriptNativeCommand, StartAndOtherTypes) {
  SequenceHost s;
  EXPECT_EQ(script_host_native_command(s.gameplay.get(), 0, SCRIPT_NATIVE_COMMAND_START), 0);
  EXPECT_EQ(s.starts, (std::vector<std::vector<int32_t>>{{0, 1, 0}}));
  EXPECT_EQ(script_host_native_command(s.gameplay.get(), 4, 3), 0);
  EXPECT_EQ(s.count(), 0u);
  EXPECT_EQ(s.starts.size(), 1u);
  script_sequence_neighbours_install(nullptr);
  EXPECT_EQ(script_host_native_command(s.gameplay.get(), 0, SCRIPT_NATIVE_COMMAND_START), ZARN_ENOTSUP)
      << "the presentation start is not built here";
}

// A broken link or ring index gives ZARN_EINVAL and a slot in use gives ZARN_EBUSY. The loop runs
// types 0 to 2 through each case, so the answer must not depend on the type.
TEST(ScriptNativeCommand, RefusesBadLinksAndABusySlot) {
  struct Case {
    const char* what;
    void (*setup)(SequenceHost*);
    int code;
  };
  const Case cases[] = {
      {"no host", [](SequenceHost* s) { s->gameplay->script_host = nullptr; }, ZARN_EINVAL},
      {"slots closed", [](SequenceHost* s) { s->host.slots_open = 0; }, ZARN_EINVAL},
      {"ring out of range", [](SequenceHost* s) { s->slot0().ring.head = 5; }, ZARN_EINVAL},
      {"slot running", [](SequenceHost* s) { s->slot0().running = 1; }, ZARN_EBUSY},
      {"slot machine active", [](SequenceHost* s) { s->slot0().run_state = 1; }, ZARN_EBUSY},
      {"slot ending", [](SequenceHost* s) { s->slot0().ending_busy = 1; }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SequenceHost s;
    c.setup(&s);
    for (uint32_t type = 0; type < 3; ++type) {
      EXPECT_EQ(script_host_native_command(s.gameplay.get(), 9, type), c.code) << type;
    }
    EXPECT_TRUE(s.starts.empty());
    // One case moved head out of range; it goes back to 0 so that the ring can be counted.
    s.slot0().ring.head = 0;
    EXPECT_EQ(s.count(), 0u);
  }
  EXPECT_EQ(script_host_native_command(nullptr, 9, 1), ZARN_EINVAL);
}

// Variant 1 of a cue pushes a single command numbered cue + 15, so 14, 15 and 16 give 29, 30 and
// 31; the other cue variants listed push pairs. Result variant 1 pushes nothing and still
// completes with done at 1.
TEST(ScriptSlotOneSequences, CueAndResultPushes) {
  struct Case {
    bool result;
    uint32_t cue, variant;
    std::vector<int32_t> pushed;  // number, flags
  };
  const Case cases[] = {
      {false, 15, 1, {30, 3}},          {false, 14, 1, {29, 3}},          {false, 16, 1, {31, 3}},
      {false, 14, 0, {0, 3, 1, 3}},     {false, 14, 2, {16, 3, 17, 3}},   {false, 15, 0, {16, 3, 17, 3}},
      {true, 0, 0, {22, 3, 23, 1}},     {true, 0, 1, {}},                 {true, 0, 2, {11, 3}},
      {true, 0, 3, {11, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.result ? "result " : "cue ") << c.cue << " variant " << c.variant);
    SequenceHost s;
    ScriptSequenceRecord record = {};
    int32_t done = 0;
    const int rc = c.result ? script_host_result_sequence(s.gameplay.get(), &s.host, &record, c.variant, &done)
                            : script_host_event_cue_sequence(s.gameplay.get(), &s.host, &record, c.cue, c.variant, &done);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(s.secondary(), c.pushed);
    EXPECT_EQ(record.state, 0) << "a completed record is zeroed";
    EXPECT_EQ(record.host, nullptr);
    EXPECT_EQ(s.host.frame, nullptr) << "the lent frame context is taken back";
    EXPECT_TRUE(s.prefetches.empty()) << "nothing presents in slot 1";
  }
}

// Phase 3 marks slot 1 as presenting, so each pushed command also has to be prefetched at its ring
// position before the sequence completes.
TEST(ScriptSlotOneSequences, APresentingSlotPrefetchesEachPush) {
  SequenceHost s;
  s.slot1().command_phase = 3;
  s.prefetch_waits = 1;
  ScriptSequenceRecord record = {};
  int32_t done = 0;
  // The command is pushed before the prefetch answers busy, and the record remembers that. The
  // next call repeats only the prefetch; without that memory command 30 would be queued twice.
  EXPECT_EQ(script_host_event_cue_sequence(s.gameplay.get(), &s.host, &record, 15, 1, &done), ZARN_EBUSY);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(s.secondary(), (std::vector<int32_t>{30, 3})) << "pushed once";
  EXPECT_EQ(record.error, 0) << "waiting latches nothing";
  EXPECT_EQ(script_host_event_cue_sequence(s.gameplay.get(), &s.host, &record, 15, 1, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(s.secondary(), (std::vector<int32_t>{30, 3})) << "not pushed again";
  EXPECT_EQ(s.prefetches, (std::vector<std::vector<int32_t>>{{0, 1}})) << "the movie is prefetched directly";
  // Commands 30 and 2 now fill positions 0 and 1, so the result's 22 and 23 land at positions 2
  // and 3. Unlike the movie, they are prefetched with direct 0.
  script_host_ring_push(&s.slot1().ring, 2, 0, nullptr);
  EXPECT_EQ(script_host_result_sequence(s.gameplay.get(), &s.host, &record, 0, &done), 0);
  EXPECT_EQ(s.prefetches, (std::vector<std::vector<int32_t>>{{0, 1}, {2, 0}, {3, 0}}));
  // A prefetch that fails latches its error in the record until it is zeroed.
  script_sequence_neighbours_install(nullptr);
  record = ScriptSequenceRecord{};
  s.slot1().ring = ScriptCommandRing{};
  EXPECT_EQ(script_host_result_sequence(s.gameplay.get(), &s.host, &record, 2, &done), ZARN_ENOTSUP);
  // The repeated call returns the stored error and pushes nothing more, so command 11 is in the
  // ring only once.
  EXPECT_EQ(script_host_result_sequence(s.gameplay.get(), &s.host, &record, 2, &done), ZARN_ENOTSUP);
  EXPECT_EQ(s.secondary(), (std::vector<int32_t>{11, 3}));
}

// Both sequences are expected to refuse each case with the same code, to set done to 0 and to
// leave the ring empty.
TEST(ScriptSlotOneSequences, Refusals) {
  struct Case {
    const char* what;
    void (*setup)(SequenceHost*, ScriptSequenceRecord*);
    int code;
  };
  const Case cases[] = {
      {"no player view", [](SequenceHost* s, ScriptSequenceRecord*) { s->gameplay->view = nullptr; }, ZARN_ENODATA},
      {"no gameplay link", [](SequenceHost* s, ScriptSequenceRecord*) { s->host.gameplay = nullptr; }, ZARN_ENODATA},
      {"not enabled", [](SequenceHost* s, ScriptSequenceRecord*) { s->host.gameplay_enabled = 0; }, ZARN_EBUSY},
      {"stopping", [](SequenceHost*, ScriptSequenceRecord* r) { r->stopping = 1; }, ZARN_EBUSY},
      {"sticky error", [](SequenceHost*, ScriptSequenceRecord* r) { r->error2 = 34; }, 34},
      {"started with other arguments", [](SequenceHost*, ScriptSequenceRecord* r) { r->state = 1; r->args[0] = 16; },
       ZARN_EBUSY},
      {"slot 1 not linked", [](SequenceHost* s, ScriptSequenceRecord*) { s->slot1().host = nullptr; }, ZARN_EINVAL},
      {"slot 1 ring out of range", [](SequenceHost* s, ScriptSequenceRecord*) { s->slot1().ring.tail = 9; },
       ZARN_EINVAL},
      {"slot 1 running", [](SequenceHost* s, ScriptSequenceRecord*) { s->slot1().run_state = 1; }, ZARN_EBUSY},
      {"another host operation", [](SequenceHost* s, ScriptSequenceRecord*) {
         // Static because the host keeps this pointer after the lambda has returned.
         static ScriptFrameContext other;
         s->host.frame = &other;
       }, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SequenceHost s;
    ScriptSequenceRecord record = {};
    c.setup(&s, &record);
    // Copied after the setup, because one case begins with state 1 and the record cannot simply be
    // compared with zero.
    const ScriptSequenceRecord before = record;
    int32_t done = 7;
    EXPECT_EQ(script_host_event_cue_sequence(s.gameplay.get(), &s.host, &record, 15, 0, &done), c.code);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(record.state, before.state) << "a refused first call records nothing";
    EXPECT_EQ(script_host_result_sequence(s.gameplay.get(), &s.host, &record, 0, &done), c.code);
    s.slot1().ring.tail = 0;
    EXPECT_TRUE(s.secondary().empty());
    s.host.frame = nullptr;
  }
  SequenceHost s;
  ScriptSequenceRecord record = {};
  int32_t done = 0;
  // Cues run from 14 to 16, cue variants from 0 to 2 and result variants from 0 to 3; this call
  // and the ones below lie just outside these ranges or pass no record.
  for (uint32_t cue : {13u, 17u}) {
    EXPECT_EQ(script_host_event_cue_sequence(s.gameplay.get(), &s.host, &record, cue, 0, &done), ZARN_EINVAL);
  }
  EXPECT_EQ(script_host_event_cue_sequence(s.gameplay.get(), &s.host, &record, 14, 3, &done), ZARN_EINVAL);
  EXPECT_EQ(script_host_result_sequence(s.gameplay.get(), &s.host, &record, 4, &done), ZARN_EINVAL);
  EXPECT_EQ(script_host_result_sequence(s.gameplay.get(), &s.host, nullptr, 0, &done), ZARN_EINVAL);
  // A full ring waits instead of dropping the cue.
  for (int32_t i = 0; i < 5; ++i) script_host_ring_push(&s.slot1().ring, i, 0, nullptr);
  // A native command is dropped in the same situation. Here state 1 with no error means that the
  // sequence has started and can be called again with the same arguments once there is room.
  EXPECT_EQ(script_host_event_cue_sequence(s.gameplay.get(), &s.host, &record, 16, 1, &done), ZARN_EBUSY);
  EXPECT_EQ(record.error, 0);
  EXPECT_EQ(record.state, 1);
}

// Groups 12 (masters 1 and 0, whose play counts are 9 and 5), 13 (empty) and 14 (a record
// that needs a character at position 0) of a 20-group table.
struct ChooseHost : SequenceHost {
  ScriptFilterGroup groups[20] = {};
  uint8_t records12[2 * SCRIPT_FILTER_RECORD_BYTES] = {};
  uint8_t record14[SCRIPT_FILTER_RECORD_BYTES] = {};
  std::unique_ptr<RaceSession> session{new RaceSession{}};
  GameRandom random;
  int state = 0, data_record = 0;
  ScriptFrameContext frame = {};
  // A filter record begins with its master's index. Group 12 lists master 1 with 9 plays before
  // master 0 with 5, so taking the first record gives a different answer from taking the lowest
  // count.
  ChooseHost() {
    entries[0].play_count = 5;
    entries[1].play_count = 9;
    records12[0] = 1;
    records12[SCRIPT_FILTER_RECORD_BYTES] = 0;
    groups[12] = {2, records12};
    record14[0] = 1;
    record14[4] = 1;
    groups[14] = {1, record14};
    host.filter.table.groups = groups;
    host.filter.table.count = 20;
    session->initialised = 1;
    // A fixed seed makes each draw repeat from run to run.
    random_seed(&random, 7);
    frame = {session.get(), &state, &data_record, &random, nullptr};
  }
  ~ChooseHost() {
    // This destructor runs before the base's, and groups is gone by the time host is destroyed, so
    // the host has to let go of the table here.
    host.filter.table.groups = nullptr;
    host.filter.table.count = 0;
  }
};

// With choose set, the filter runs at push time and the command carries the master's index; with 0
// it goes in with master -1. A group that is empty or has no match pushes nothing and returns 0,
// while -1 and 20 lie outside the 20 groups and give ZARN_ERANGE.
TEST(ScriptSlotOneSequences, PushWithChoiceDrawsTheMasterNow) {
  struct Case {
    int32_t command;
    int32_t choose;
    int code;
    std::vector<int32_t> pushed;  // number, master
  };
  const Case cases[] = {
      {12, 1, 0, {12, 0}},       // the lower play count wins
      {12, 0, 0, {12, -1}},      // chosen at the start instead
      {13, 1, 0, {}},            // an empty group
      {14, 1, 0, {}},            // no master matches the empty cast
      {20, 1, ZARN_ERANGE, {}},  // no such group
      {-1, 1, ZARN_ERANGE, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "command " << c.command << " choose " << c.choose);
    ChooseHost s;
    ScriptSequenceRecord record = {};
    // Set to -1 so that a case without a choice can be told from the choice of master 0.
    record.master = -1;
    EXPECT_EQ(script_host_secondary_push_choose(&s.host, 1, &record, &s.frame, c.command, 8, c.choose), c.code);
    std::vector<int32_t> pushed;
    for (uint32_t i = 0; i < script_host_ring_count(&s.slot1().ring); ++i) {
      const ScriptCommand* k = script_host_ring_at(&s.slot1().ring, i);
      pushed.push_back(k->number);
      pushed.push_back(k->master);
      EXPECT_EQ(k->flags, 8u);
      EXPECT_EQ(k->cast[0], -1);
    }
    EXPECT_EQ(pushed, c.pushed);
    EXPECT_EQ(record.master, c.pushed.empty() ? -1 : c.pushed[1]);
    EXPECT_EQ(s.host.frame, nullptr) << "the lent frame context is taken back";
  }
  // A presenting slot keeps the chosen master across the prefetch's wait.
  ChooseHost s;
  s.slot1().command_phase = 3;
  s.prefetch_waits = 1;
  ScriptSequenceRecord record = {};
  // The choice and the push happen on this first call. The second has only the prefetch left to
  // do, and the ring count of 1 rules out a second push.
  EXPECT_EQ(script_host_secondary_push_choose(&s.host, 1, &record, &s.frame, 12, 0, 1), ZARN_EBUSY);
  EXPECT_EQ(script_host_secondary_push_choose(&s.host, 1, &record, &s.frame, 12, 0, 1), 0);
  ASSERT_EQ(script_host_ring_count(&s.slot1().ring), 1u);
  EXPECT_EQ(script_host_ring_at(&s.slot1().ring, 0)->master, 0);
  EXPECT_EQ(s.prefetches, (std::vector<std::vector<int32_t>>{{0, 0}}));
  EXPECT_EQ(script_host_secondary_push_choose(&s.host, 0, &record, &s.frame, 12, 0, 1), ZARN_EINVAL) << "slot 1 only";
}

}  // namespace
