/*
 * Drives the rider roster through creation, refusal, teardown and session entries while its
 * neighbours are replaced by doubles. The fixture installs a table of function pointers that log
 * their step names and answer from one `Double`, reached through the global `g`. A test scripts
 * that `Double` with failures, unfinished steps or refusals, calls the roster, and then compares
 * the logged order and the returned codes. Destroy calls work in passes, so tests repeat them
 * until the slot becomes null. Tests that tear riders down finish by checking that the hold counts
 * and the block count are back at zero.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "game/loop/race_session.h"
#include "game/loop/sim_packet_queue.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/roster/rider_roster.h"
#include "host/common/status.h"
#include "game/rider/tricks/trick_feedback.h"
#include "tests/support/race_doubles.h"
#include "tests/support/step_log.h"

namespace {

// Every neighbour step logs its name; a step named in `fail` answers its code, one named in
// `pending` stays not done that many times. Live counts show what is still held.
struct Double : StepLog {
  std::map<std::string, int> pending;
  // Goes up in `allocate` and down in `release`, so a leaked rider leaves it above zero and a
  // second release takes it below.
  int blocks = 0;
  int allocate_fails = 0;
  // Returned by `session_quiet` as it stands; a nonzero value makes the destroy entries refuse.
  int quiet_answer = 0;
  std::set<uint32_t> playing;
  std::map<std::string, int> sub_error;  // the error a done step reports
  // Copied out whole by `sound_request_state` when that step succeeds.
  RiderSoundRequestState request = {};
  int read_answer = 0, pending_answer = 0;
  int owner_runs = 0;
  int32_t owner_refuse = -1;  // >= 0: the owner call fails with this status
  RiderRosterServices services = {};
};
// The table's lambdas capture nothing and ignore their context argument, so this pointer is how
// they reach the fixture's `Double`. It has to be set before the roster calls into the table.
Double* g = nullptr;

int step(const char* name) { return g->step(name); }
// `take` and `give` pair up by the second argument, not by step name: "world_borrow" and
// "world_return" both count under "world". A mismatched label would leave two counts off zero.
int take(const char* name, const char* what) { return g->take(name, what); }
int give(const char* name, const char* what) { return g->give(name, what); }
// Models a step that may need several calls. While `pending` has a count it answers 0 and leaves
// `out` alone, so the caller must clear `out` first and test `done`, not the code. With a count of
// 2, the first two calls stay unfinished and the third sets `done`.
int resumable(const char* name, StepResult* out, const char* what = nullptr) {
  int rc = step(name);
  if (rc != 0) return rc;
  // A step that was never scripted gets a new entry of 0 here, so it finishes on its first call.
  int& p = g->pending[name];
  if (p > 0) {
    p--;
    return 0;
  }
  out->done = 1;
  // A finished step can still carry an error, which is separate from `rc`: `fail` means the call
  // itself failed and must be repeated, `sub_error` means it ended with a bad result.
  out->error = g->sub_error.count(name) ? g->sub_error[name] : 0;
  if (what) g->held[what]--;
  return 0;
}

// Builds the neighbour table. Entries using `step`, `take`, `give` or `resumable` appear in the
// call log; the others answer silently, so they never show up in the expected sequences.
RiderRosterOps double_ops() {
  RiderRosterOps o = {};
  // Real memory comes from the unbuilt table's allocator, and `release` hands it back to the same
  // table, so the two must stay matched.
  o.allocate = [](void*, size_t size) -> void* {
    if (g->allocate_fails) return nullptr;
    g->blocks++;
    return rider_roster_ops_unbuilt()->allocate(nullptr, size);
  };
  o.release = [](void*, void* b) {
    g->blocks--;
    rider_roster_ops_unbuilt()->release(nullptr, b);
  };
  o.services = [](void*, GameplayContext*, RiderRosterServices* out) {
    // Looks in `fail` directly instead of calling `step`, so a services failure leaves the log
    // empty. The refusal test relies on that when it expects no calls.
    int rc = g->fail.count("services") ? g->fail["services"] : 0;
    if (rc == 0) *out = g->services;
    return rc;
  };
  // The first word of each record must hold the other's address. Breaking either direction alone
  // is enough for ZARN_EINVAL.
  o.sound_link_check = [](void*, void* system, void* state) {
    return *(void**)state == system && *(void**)system == state ? 0 : ZARN_EINVAL;
  };
  o.gameplay_borrow = [](void*, GameplayContext*) { return take("gameplay_borrow", "gameplay"); };
  o.gameplay_return = [](void*, GameplayContext*) { return give("gameplay_return", "gameplay"); };
  o.world_borrow = [](void*, void*) { return take("world_borrow", "world"); };
  o.world_return = [](void*, void*) { return give("world_return", "world"); };
  o.replay_borrow = [](void*, void*) { return take("replay_borrow", "replay"); };
  o.replay_return = [](void*, void*) { return give("replay_return", "replay"); };
  o.sound_requests_borrow = [](void*, void*, Rider*) { return take("sound_requests_borrow", "requests"); };
  o.sound_requests_return = [](void*, void*, Rider*) { return give("sound_requests_return", "requests"); };
  o.voice_open = [](void*, Rider*) { return take("voice_open", "voice"); };
  o.voice_close = [](void*, Rider*) { return step("voice_close"); };
  o.voice_release = [](void*, Rider*) { return give("voice_release", "voice"); };
  o.pose_init = [](void*, Rider*) { return step("pose_init"); };
  o.scope_setup = [](void*, Rider*, const RiderRosterServices*) { return step("scope_setup"); };
  o.graphics_setup = [](void*, Rider*, const RiderRosterServices*) { return step("graphics_setup"); };
  o.scope_bind = [](void*, Rider*, void*) { return step("scope_bind"); };
  o.visual_open = [](void*, Rider* r, const RiderRosterServices*) {
    int rc = take("visual_open", "visual");
    // The flag is set only on success, so `visual_close` can tell whether there is anything to
    // give back.
    if (rc == 0) r->open.visual_open = 1;
    return rc;
  };
  o.controller_install = [](void*, Rider* r, uint32_t group, const RiderRosterServices*) {
    // The logged name carries the kind and the group, so a test can see from the log which install
    // was chosen.
    int rc = step(r->embedded.kind == 1 ? (group ? "install_computer_1" : "install_computer") : "install_human");
    // Only riders of a kind other than 1 take a stream. Returning one for an active computer rider
    // would drive the count to -1 and fail the final check.
    if (rc == 0 && r->embedded.kind != 1) g->held["stream"]++;
    return rc;
  };
  o.input_stream_return = [](void*, Rider* r) {
    // A rider whose install failed holds no stream.
    int rc = step("input_stream_return");
    if (rc == 0 && r->life.active) g->held["stream"]--;
    return rc;
  };
  o.port_release = [](void*, Rider*) { return step("port_release"); };
  o.shutdown_step = [](void*, Rider*, StepResult* out) { return resumable("shutdown", out); };
  o.sound_request_finish = [](void*, Rider*, StepResult* out) { return resumable("request_finish", out); };
  o.visual_close = [](void*, Rider* r) {
    // Answers 0 without logging when the visual was never opened, so a teardown after an early
    // creation failure neither logs this step nor lowers the count.
    if (!r->open.visual_open) return 0;
    int rc = give("visual_close", "visual");
    if (rc == 0) r->open.visual_open = 0;
    return rc;
  };
  o.sound_release_rider = [](void*, Rider*, StepResult* out) { return resumable("sound_release", out); };
  o.scope_destroy = [](void*, Rider*, StepResult* out) { return resumable("scope_destroy", out); };
  o.graphics_release = [](void*, Rider*, void*, StepResult* out) { return resumable("graphics_release", out); };
  o.sound_slots_present = [](void*, void*) { return step("sound_slots"); };
  o.speech_abort_voice = [](void*, void*, void*, StepResult* out) { return resumable("speech_abort", out); };
  // The slots in `playing` play for the rider until stopped.
  o.sound_slot_holds = [](void*, void*, uint32_t i, const void*) { return g->playing.count(i) ? 1 : 0; };
  o.sound_slot_stop = [](void*, void*, uint32_t i, StepResult* out) {
    char name[32];
    // The slot number is part of the step name, so a test can script one slot alone, as with
    // "slot_stop 17".
    snprintf(name, sizeof name, "slot_stop %u", i);
    int rc = resumable(name, out);
    // The slot falls silent once the stop is done, even if it reports an error; while the stop is
    // pending or its call fails, the slot still counts as playing.
    if (out->done) g->playing.erase(i);
    return rc;
  };
  o.replay_flush = [](void*, GameplayContext*, Rider*) { return step("replay_flush"); };
  o.replay_track_destroy = [](void*, Rider*) { return step("replay_track_destroy"); };
  o.session_quiet = [](void*, GameplayContext*, Rider*) { return g->quiet_answer; };
  o.script_call_pending = [](void*, const RiderScope*) { return 0; };
  o.sound_request_state = [](void*, void*, RiderSoundRequestState* out) {
    int rc = step("request_state");
    if (rc == 0) *out = g->request;
    return rc;
  };
  // Fills the record with the track's own address and the count with 3 whatever the answer is, so
  // a test can see that outputs come through alongside an error code.
  o.replay_track_read_input = [](void*, void* track, void** record, void**, uint32_t* count) {
    *record = track;
    *count = 3;
    return g->read_answer;
  };
  o.replay_input_take = [](void*, Rider*) { return g->pending_answer; };
  // Answers 1 after running `fn` at once on the calling thread, or 0 with `status` filled when
  // refused. On a refusal `fn` is not run, so the step inside it is not logged.
  o.run_on_owner = [](void*, void*, void (*fn)(void*), void* data, int32_t* status) {
    if (g->owner_refuse >= 0) {
      *status = g->owner_refuse;
      return 0;
    }
    g->owner_runs++;
    fn(data);
    return 1;
  };
  return o;
}

// The order matters twice: the creation test compares the log with it, and the failure test
// derives both the error code and the expected call count from a step's index.
const std::vector<std::string> kCreateSteps = {
    "gameplay_borrow", "world_borrow", "replay_borrow", "sound_requests_borrow", "voice_open", "pose_init",
    "scope_setup",     "graphics_setup", "scope_bind",  "visual_open",           "install_human"};

// Holds the doubles, the gameplay and the valid creation parameters that tests start from. Many
// neighbours are plain ints or words, as the doubles need only their addresses.
struct Rig : ::testing::Test {
  Double d;
  RiderRosterOps ops = {};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  void* sound_system[1];
  void* sound_state[1];
  int registry = 0;
  int world = 0, settings = 0, replay = 0, draw = 0;
  RiderCreateParams params = {};

  // Also called by hand after `d = Double{}`, because that assignment wipes the services as well.
  // `g` remains valid then, since `d` is overwritten in place.
  void SetUp() override {
    g = &d;
    ops = double_ops();
    rider_roster_ops_install(&ops);
    // The two words point at each other, which is the link `sound_link_check` demands.
    sound_system[0] = sound_state;
    sound_state[0] = sound_system;
    params.gameplay = gameplay.get();
    params.script_registry = &registry;
    params.sound_system = sound_system;
    params.sound_state = sound_state;
    d.services.world_holder = &world;
    d.services.render_settings = &settings;
    d.services.draw_context = &draw;
    d.services.race_session = &gameplay->session;
    d.services.replay_manager = &replay;
    d.services.module = (GameModule*)&world;
  }
  void TearDown() override {
    // The table goes first, since its entries read `g`, which is cleared next.
    rider_roster_ops_install(nullptr);
    g = nullptr;
  }
  // Runs destroy passes until done (bounded), returning the last code.
  int destroy_all(Rider** slot, int (*entry)(Rider**, StepResult*), StepResult* out) {
    int rc = 0;
    for (int i = 0; i < 50 && *slot; i++) rc = entry(slot, out);
    return rc;
  }
  void expect_nothing_held(const char* what) {
    EXPECT_EQ(d.blocks, 0) << what;
    // Comparing with zero catches both errors: a hold never returned stays positive, one returned
    // twice goes negative.
    for (auto& [k, v] : d.held) EXPECT_EQ(v, 0) << what << ": " << k;
  }
};

// Follows one human rider from creation to release, checking the exact step order both ways and
// the starting values in between.
TEST_F(Rig, CreationRunsItsStepsInOrderAndLeavesTheCreationValues) {
  Rider* slot = nullptr;
  ASSERT_EQ(rider_create_human(&slot, &params), 0);
  ASSERT_NE(slot, nullptr);
  // The whole log is compared, so an added, missing or swapped step fails.
  EXPECT_EQ(d.calls, kCreateSteps);
  Rider* r = slot;
  EXPECT_EQ(r->links.self, r);
  EXPECT_EQ(r->embedded.kind, 0);
  EXPECT_EQ(r->embedded.params.script_registry, &registry);
  EXPECT_EQ(r->links.voice_ref, r->embedded.voice_ref);
  const RiderLife& l = r->life;
  // Seven flags are added up; with flags of 0 or 1, one that creation forgot would bring the sum
  // to 6.
  EXPECT_EQ(l.holds_gameplay + l.holds_world + l.holds_replay_manager + l.holds_sound_requests + l.voice_ref_open +
                l.sound_registered + l.active,
            7);
  EXPECT_EQ(r->ground.words[0], -1);
  EXPECT_EQ(r->ground.words[1], -1);
  EXPECT_EQ(r->ground.boost_mode, 1);
  EXPECT_EQ(r->ground.start_mask_b, 31);
  EXPECT_FLOAT_EQ(r->ground.speed_cap, 4000.0f);
  EXPECT_EQ(r->select.selection, -1);
  EXPECT_EQ(r->select.second_selection, -1);
  EXPECT_EQ(d.owner_runs, 2) << "the sound requests and the scope binding run on the owner";
  // The control record is made with the rider, its own context naming the gameplay, so
  // the race session's control entries work on created riders.
  RiderControl* c = rider_control_of(r);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->own_context, rider_own_context(r));
  ASSERT_NE(c->body, nullptr);
  EXPECT_EQ(c->body->rider, r) << "the body leads back to its rider";
  EXPECT_EQ(c->own_context->gameplay, gameplay.get());
  EXPECT_EQ(c->own_context->session, &gameplay->session);
  RaceSessionOps race = {};
  rider_control_race_ops_fill(&race);
  RiderStatus st;
  EXPECT_EQ(race.rider_status(nullptr, r, &st), 0);
  EXPECT_EQ(st.selection_index, -1);

  StepResult res;
  // Drops the creation steps so that the comparison below sees the teardown alone.
  d.calls.clear();
  EXPECT_EQ(destroy_all(&slot, rider_destroy_request, &res), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(res.done, 1u);
  // The voice is closed early but released only after the sound requests are returned, and the
  // gameplay, borrowed first, goes back last. No speech steps appear here; they show up in the
  // test that sets `closing[1]`.
  const std::vector<std::string> teardown = {"shutdown", "voice_close", "request_finish", "input_stream_return",
                                             "visual_close", "sound_release", "scope_destroy", "graphics_release",
                                             "sound_requests_return", "voice_release", "world_return",
                                             "replay_return", "gameplay_return"};
  EXPECT_EQ(d.calls, teardown);
  expect_nothing_held("after teardown");
}

// Fails one creation step per round. At index 0 the code is 40 and one call is logged; at index
// 10, `install_human`, the code is 50 and eleven calls are logged. A failed creation still leaves
// a rider in the slot, which the caller has to destroy.
TEST_F(Rig, AFailureAtEachStepLatchesItsCodeAndTheTeardownReleasesWhatWasTaken) {
  for (size_t i = 0; i < kCreateSteps.size(); i++) {
    const std::string& name = kCreateSteps[i];
    // Each round needs an empty log and zero counts, or the call count and hold checks would
    // include the earlier rounds.
    d = Double{};
    SetUp();
    const int code = 40 + (int)i;
    d.fail[name] = code;
    Rider* slot = nullptr;
    EXPECT_EQ(rider_create_human(&slot, &params), code) << name;
    ASSERT_NE(slot, nullptr) << name;
    EXPECT_EQ(slot->life.error, code) << name;
    EXPECT_EQ(slot->life.active, 0) << name;
    EXPECT_EQ(d.calls.size(), i + 1) << name << ": stops at the failing step";
    // The teardown runs without failures, so the error it reports can come only from the one
    // latched during creation.
    d.fail.clear();
    StepResult res;
    destroy_all(&slot, rider_destroy_request, &res);
    EXPECT_EQ(slot, nullptr) << name;
    EXPECT_EQ(res.done, 1u) << name;
    EXPECT_EQ(res.error, code) << name << ": the latch carries the creation error";
    expect_nothing_held(name.c_str());
  }
}

// These refusals come before the first logged step and, unlike a step failure, leave no rider
// behind. The memory case shows that the allocation comes before the first borrow.
TEST_F(Rig, RefusedCreationLeavesTheSlotEmpty) {
  Rider other;
  // A slot that is already filled is refused and its pointer kept, so creation cannot overwrite a
  // live rider.
  Rider* full = &other;
  EXPECT_EQ(rider_create_human(&full, &params), ZARN_EINVAL);
  EXPECT_EQ(full, &other);
  Rider* slot = nullptr;
  EXPECT_EQ(rider_create_human(nullptr, &params), ZARN_EINVAL);
  EXPECT_EQ(rider_create_human(&slot, nullptr), ZARN_EINVAL);
  struct Case {
    const char* name;
    void (*spoil)(Rig& r);
    int code;
  } cases[] = {
      {"no registry", [](Rig& r) { r.params.script_registry = nullptr; }, ZARN_EINVAL},
      {"no sound state", [](Rig& r) { r.params.sound_state = nullptr; }, ZARN_EINVAL},
      {"state names another system", [](Rig& r) { r.sound_state[0] = &r.registry; }, ZARN_EINVAL},
      {"system names another state", [](Rig& r) { r.sound_system[0] = &r.registry; }, ZARN_EINVAL},
      {"no world holder", [](Rig& r) { r.d.services.world_holder = nullptr; }, ZARN_ENODATA},
      {"no replay manager", [](Rig& r) { r.d.services.replay_manager = nullptr; }, ZARN_ENODATA},
      {"services missing", [](Rig& r) { r.d.fail["services"] = ZARN_ENODATA; }, ZARN_ENODATA},
      {"loading", [](Rig& r) { r.d.services.loading = 1; }, ZARN_EBUSY},
      {"no memory", [](Rig& r) { r.d.allocate_fails = 1; }, ZARN_ENOMEM},
  };
  for (const Case& k : cases) {
    // `spoil` changes the shared rig, so the services and parameters are saved here and put back
    // after the case; the two sound words are relinked by hand.
    RiderRosterServices keep = d.services;
    RiderCreateParams keep_params = params;
    k.spoil(*this);
    EXPECT_EQ(rider_create_human(&slot, &params), k.code) << k.name;
    EXPECT_EQ(slot, nullptr) << k.name;
    EXPECT_TRUE(d.calls.empty()) << k.name;
    d.services = keep;
    params = keep_params;
    d.fail.clear();
    d.allocate_fails = 0;
    sound_system[0] = sound_state;
    sound_state[0] = sound_system;
  }
  // Group 2 is refused, and so is a final argument of 0; the accepted call in the destroy entries
  // test passes 0 and 1.
  EXPECT_EQ(rider_create_computer(&slot, &params, 2, 1), ZARN_EINVAL);
  EXPECT_EQ(rider_create_computer(&slot, &params, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(d.blocks, 0);
}

// Covers two kinds of waiting: refusals before the teardown has begun, which leave the rider
// unchanged, and unfinished or failing steps, which keep the progress made so far.
TEST_F(Rig, TeardownWaitsForWhatHoldsTheRiderAndResumesEachPhase) {
  Rider* slot = nullptr;
  ASSERT_EQ(rider_create_human(&slot, &params), 0);
  Rider* r = slot;
  StepResult res;
  r->attach.camera_refs = 1;
  d.calls.clear();
  EXPECT_EQ(rider_destroy(r, r, &res), ZARN_EBUSY);
  EXPECT_TRUE(d.calls.empty());
  EXPECT_EQ(r->life.teardown_started, 0) << "a refused pass changes nothing";
  r->attach.camera_refs = 0;
  r->select.frame_busy = 1;
  EXPECT_EQ(rider_destroy(r, r, &res), ZARN_EBUSY);
  EXPECT_TRUE(d.calls.empty());
  r->select.frame_busy = 0;
  EXPECT_EQ(rider_destroy(r, nullptr, &res), ZARN_EINVAL);

  // Each resumable phase stays once; a failing call is repeated on the next pass.
  d.pending = {{"shutdown", 1}, {"request_finish", 1}, {"sound_release", 1}, {"scope_destroy", 1},
               {"graphics_release", 1}};
  d.fail["world_return"] = 5;
  int passes = 0;
  // Passes 1 to 5 each stop at one of the five pending steps. Pass 6 gets past graphics and fails
  // at the world return, and pass 7 fails there again. Pass 8 returns the world but fails at the
  // replay manager, and pass 9 finishes.
  while (slot && passes < 20) {
    int rc = rider_destroy_request(&slot, &res);
    passes++;
    // The world returned, the replay manager's return fails once: the world is not
    // returned again.
    if (passes == 7) d.fail = {{"replay_return", 5}};
    if (passes == 8) d.fail.clear();
    if (slot) {
      // While the rider still exists a pass must answer nonzero, so a caller never takes an
      // unfinished teardown for a finished one.
      EXPECT_NE(rc, 0) << "pass " << passes;
    }
  }
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(passes, 9);
  int shutdowns = 0, world_returns = 0, voice_closes = 0;
  for (auto& c : d.calls) {
    // The log counts attempts, not successes: one pending and one finished shutdown make 2. The
    // voice close is not repeated, although pass 3 resumes just after it.
    shutdowns += c == "shutdown";
    world_returns += c == "world_return";
    voice_closes += c == "voice_close";
  }
  EXPECT_EQ(shutdowns, 2);
  EXPECT_EQ(voice_closes, 1);
  EXPECT_EQ(world_returns, 3) << "the failing return is repeated, the others not";
  expect_nothing_held("resumed teardown");
}

TEST_F(Rig, DestroyEntriesCheckKindSlotAndQuietSession) {
  StepResult res;
  Rider* empty = nullptr;
  // Destroying an empty slot counts as done, so a caller may keep asking after the rider is gone;
  // a null slot pointer is an error.
  EXPECT_EQ(rider_destroy_request(&empty, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(rider_destroy_computer(&empty, &res), 0);
  EXPECT_EQ(rider_destroy_replay(&empty, &res), 0);
  EXPECT_EQ(rider_destroy_request(nullptr, &res), ZARN_EINVAL);

  RaceSession& s = gameplay->session;
  // References, not copies: the destroy entries check the address of the slot, so the calls must
  // pass the session's own handles.
  Rider*& human = s.human_handles[0];
  Rider*& computer = s.opponent_handles[2];
  ASSERT_EQ(rider_create_human(&human, &params), 0);
  ASSERT_EQ(rider_create_computer(&computer, &params, 0, 1), 0);
  human->links.race_session = &s;
  computer->links.race_session = &s;
  // The group list must name the same rider as the handle at that index. Clearing this entry
  // further down is enough to get a refusal.
  s.opponents[2] = computer;
  // The kind is checked against the entry: a computer rider given to the human entry, or the
  // reverse, answers ZARN_EINVAL.
  EXPECT_EQ(rider_destroy_request(&computer, &res), ZARN_EINVAL);
  EXPECT_EQ(rider_destroy_computer(&human, &res), ZARN_EINVAL);

  // A human in slot 0 stays while the gameplay has a replay control; the guard line prints
  // once, and only while the gameplay closes.
  int control = 0;
  gameplay->replay_control = &control;
  testing::internal::CaptureStderr();
  // Refused without a guard line, because the gameplay is not closing yet. The next two refusals
  // happen while it closes and together print one line.
  EXPECT_EQ(rider_destroy_request(&human, &res), ZARN_EBUSY);
  gameplay->closing[0] = 1;
  EXPECT_EQ(rider_destroy_request(&human, &res), ZARN_EBUSY);
  EXPECT_EQ(rider_destroy_request(&human, &res), ZARN_EBUSY);
  std::string err = testing::internal::GetCapturedStderr();
  size_t first = err.find("MODULE_HUMAN_GUARD camera=0 ");
  // The second search starts one character past the first match, so it finds only a further guard
  // line.
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("MODULE_HUMAN_GUARD", first + 1), std::string::npos) << err;
  EXPECT_NE(err.find(" index=0 slot_matches=0\n"), std::string::npos) << err;
  EXPECT_NE(human, nullptr);
  gameplay->closing[0] = 0;
  gameplay->replay_control = nullptr;

  // A busy session refuses both; a computer slot whose group list names another rider too.
  d.quiet_answer = ZARN_EBUSY;
  EXPECT_EQ(rider_destroy_request(&human, &res), ZARN_EBUSY);
  EXPECT_EQ(rider_destroy_computer(&computer, &res), ZARN_EBUSY);
  d.quiet_answer = 0;
  s.opponents[2] = nullptr;
  EXPECT_EQ(rider_destroy_computer(&computer, &res), ZARN_EBUSY);
  s.opponents[2] = computer;
  // Same rider, other address: the local variable is not the slot the rider was created in, so the
  // entry refuses it.
  Rider* moved = computer;
  EXPECT_EQ(rider_destroy_computer(&moved, &res), ZARN_EBUSY) << "not a creation slot";
  EXPECT_EQ(destroy_all(&human, rider_destroy_request, &res), 0);
  EXPECT_EQ(destroy_all(&computer, rider_destroy_computer, &res), 0);
  EXPECT_EQ(human, nullptr);
  EXPECT_EQ(computer, nullptr);
  expect_nothing_held("entries");
}

// A replay rider adds two steps of its own to the teardown: the flush runs while the gameplay is
// still held, and the track is destroyed after the gameplay has gone back.
TEST_F(Rig, ReplayRiderFlushesAndDestroysItsTrack) {
  RaceSession& s = gameplay->session;
  ASSERT_EQ(rider_create_replay(&s.replay_rider, &params), 0);
  int track = 0;
  s.replay_rider->driving.input.replay_track = &track;
  s.replay_rider->links.race_session = &s;
  StepResult res;
  // A copy of the handle is refused, as the rider must be destroyed through the session's
  // `replay_rider` slot.
  Rider* elsewhere = s.replay_rider;
  EXPECT_EQ(rider_destroy_replay(&elsewhere, &res), ZARN_EBUSY);
  d.calls.clear();
  EXPECT_EQ(destroy_all(&s.replay_rider, rider_destroy_replay, &res), 0);
  EXPECT_EQ(s.replay_rider, nullptr);
  std::vector<std::string> tail(d.calls.end() - 4, d.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"replay_return", "replay_flush", "gameplay_return",
                                            "replay_track_destroy"}));
  expect_nothing_held("replay");
}

// Reaches the roster through the race session's function table, which takes its sound and script
// services from an installed set instead of a parameter.
TEST_F(Rig, RaceSessionEntriesCreateLinkAndDestroy) {
  RaceSessionOps race = {};
  rider_roster_race_ops_fill(&race);
  RaceSession& s = gameplay->session;
  s.context = gameplay.get();
  RiderCreationParams loop = {};
  loop.context = gameplay.get();
  // Depends on no set being installed at this point, which is why tests that install one remove it
  // at their end.
  EXPECT_EQ(race.rider_create_human(nullptr, &s.human_handles[0], &s, &loop, -1), ZARN_ENOTSUP)
      << "without the installed services";
  RiderRosterParams services = {&registry, sound_system, sound_state, nullptr, {nullptr, nullptr}, nullptr};
  rider_roster_params_install(&services);
  ASSERT_EQ(race.rider_create_human(nullptr, &s.human_handles[0], &s, &loop, -1), 0);
  ASSERT_EQ(race.rider_create_computer(nullptr, &s.event_rider_handles[1], &s, 1), 0);
  EXPECT_EQ(d.calls.back(), "install_computer_1") << "the event riders' slots are group 1";
  EXPECT_EQ(s.event_rider_handles[1]->ground.computer_group1, 1);
  Rider* h = s.human_handles[0];
  EXPECT_EQ(race.rider_link(nullptr, h, &s, 0, 0), 0);
  // Index 2 is out of range, and the selection is still 0 below, so the refused link did not
  // disturb the earlier one.
  EXPECT_EQ(race.rider_link(nullptr, h, &s, 2, 0), ZARN_ERANGE);
  EXPECT_EQ(h->select.selection, 0);
  EXPECT_EQ(h->links.race_session, &s);
  const RiderCreationParams* got = nullptr;
  EXPECT_EQ(race.rider_creation_params(nullptr, h, &got), 0);
  // The rider gives back the caller's own address, not a copy, so `loop` has to outlive the uses
  // of that pointer.
  EXPECT_EQ(got, &loop);
  EXPECT_EQ(race.rider_creation_params(nullptr, s.event_rider_handles[1], &got), ZARN_EINVAL);
  EXPECT_EQ(race.rider_link(nullptr, s.event_rider_handles[1], &s, -1, 4), 0);
  // Linking is not relied on to fill the group list; the test writes the entry itself so that list
  // and handle agree at destroy time.
  s.event_riders[1] = s.event_rider_handles[1];
  int32_t ready = 0;
  RiderStepContext step = {};
  EXPECT_EQ(race.rider_human_load_step(nullptr, h, &step, nullptr, &ready), ZARN_ENOTSUP) << "no file service";
  EXPECT_EQ(race.rider_computer_profile_setup(nullptr, h), ZARN_EBUSY) << "not a computer rider";
  StepResult res;
  // Both entries are called in each round, even when one slot is already null, and the loop ends
  // when both are.
  for (int i = 0; i < 20 && (s.human_handles[0] || s.event_rider_handles[1]); i++) {
    race.rider_destroy_request(nullptr, &s.human_handles[0], &res);
    race.rider_group_destroy_request(nullptr, &s.event_rider_handles[1], &res);
  }
  EXPECT_EQ(s.human_handles[0], nullptr);
  EXPECT_EQ(s.event_rider_handles[1], nullptr);
  rider_roster_params_install(nullptr);
  expect_nothing_held("race entries");
}

}  // namespace

namespace {

// Packets still queued at teardown are counted as dropped, but only after the queue stops being
// busy.
TEST_F(Rig, QueuedPacketsCountAsDroppedOnceTheQueueIsIdle) {
  Rider* slot = nullptr;
  ASSERT_EQ(rider_create_human(&slot, &params), 0);
  // The rider holds the queue as plain storage, so it is viewed through a cast and must be
  // initialised before the first push.
  SimPacketQueue* queue = reinterpret_cast<SimPacketQueue*>(slot->driving.input.packet_queue);
  ASSERT_EQ(sim_packet_queue_init(queue), 0);
  InputPortFrame frame = {};
  InputPortBinding b = {};
  b.frame = &frame;
  b.port = 1;
  ASSERT_EQ(sim_packet_queue_push(queue, &b), 0);
  ASSERT_EQ(sim_packet_queue_push(queue, &b), 0);
  queue->busy = 1;
  StepResult res;
  // Five passes do not get beyond phase 2 while the queue is busy, and the drop count stays 0
  // until then, so the waiting passes count nothing early.
  for (int i = 0; i < 5; i++) EXPECT_NE(rider_destroy_request(&slot, &res), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->life.teardown_phase, 2);
  EXPECT_EQ(rider_destroy_request(&slot, &res), ZARN_EBUSY);
  EXPECT_EQ(gameplay->session.sim.dropped_packets, 0u);
  queue->busy = 0;
  EXPECT_EQ(destroy_all(&slot, rider_destroy_request, &res), 0);
  EXPECT_EQ(slot, nullptr);
  // One for each of the two pushes; the repeated passes did not add the packets again.
  EXPECT_EQ(gameplay->session.sim.dropped_packets, 2u);
  expect_nothing_held("packets");
}

}  // namespace

namespace {

// Gives the log from the first match to the end, that step included. A step that was never called
// gives an empty list, which tests also use to prove absence.
std::vector<std::string> calls_from(const std::vector<std::string>& calls, const std::string& first) {
  for (size_t i = 0; i < calls.size(); i++)
    if (calls[i] == first) return std::vector<std::string>(calls.begin() + (long)i, calls.end());
  return {};
}

// With the gameplay closing, the rider's speech must end between returning the sound requests and
// releasing the voice.
TEST_F(Rig, ClosingGameplayReleasesTheSpeechOfTheVoiceBeforeTheVoice) {
  Rider* slot = nullptr;
  ASSERT_EQ(rider_create_human(&slot, &params), 0);
  gameplay->closing[1] = 1;
  d.playing = {0, 17, 63};
  d.pending["speech_abort"] = 1;
  // Two unfinished answers, so slot 17 is stopped three times in the log, while slots 0 and 63 are
  // stopped once each.
  d.pending["slot_stop 17"] = 2;
  // This stop finishes but reports 77. The teardown carries on to the end and hands the error back
  // with its final pass.
  d.sub_error["slot_stop 63"] = 77;
  d.calls.clear();
  StepResult res;
  int passes = 0;
  int rc = 0;
  for (; passes < 20 && slot; passes++) rc = rider_destroy_request(&slot, &res);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(rc, 77) << "a stop error is the teardown's second error";
  EXPECT_EQ(res.error2, 77);
  EXPECT_TRUE(d.playing.empty());
  std::vector<std::string> speech;
  for (const std::string& c : calls_from(d.calls, "sound_requests_return"))
    if (c != "sound_slots") speech.push_back(c);
  EXPECT_EQ(speech, (std::vector<std::string>{"sound_requests_return", "speech_abort", "speech_abort",
                                              "slot_stop 0", "slot_stop 17", "slot_stop 17", "slot_stop 17",
                                              "slot_stop 63", "voice_release", "world_return", "replay_return",
                                              "gameplay_return"}))
      << "the abort is asked until done, once; a running stop is retried, the slots already stopped not";
  expect_nothing_held("speech released");
}

// Calls the speech release directly to see what it remembers between calls: whether the abort was
// asked, and the next slot to look at.
TEST_F(Rig, SpeechReleaseRefusalsKeepItsCursor) {
  Rider* slot = nullptr;
  ASSERT_EQ(rider_create_human(&slot, &params), 0);
  d.fail["sound_slots"] = ZARN_ENODATA;
  EXPECT_EQ(rider_speech_release(slot), ZARN_ENODATA) << "no slot table";
  // Without the slot table nothing is marked as started, so a later call begins afresh.
  EXPECT_EQ(slot->life.speech_stop_started, 0);
  d.fail.clear();
  d.sub_error["speech_abort"] = 61;
  d.playing = {5};
  d.fail["slot_stop 5"] = 62;
  // Two errors at once: the stop call's 62 is returned because the work is unfinished, while the
  // abort's 61 is kept on the rider.
  EXPECT_EQ(rider_speech_release(slot), 62);
  EXPECT_EQ(slot->life.shutdown_error, 61) << "the abort's error";
  EXPECT_EQ(slot->life.speech_slot_cursor, 5u);
  d.fail.clear();
  d.calls.clear();
  // Resumes at slot 5 without asking for the abort again, then runs the cursor to 64, one past the
  // last slot, 63.
  EXPECT_EQ(rider_speech_release(slot), 0);
  EXPECT_EQ(calls_from(d.calls, "speech_abort").size(), 0u) << "asked once";
  EXPECT_EQ(slot->life.speech_slot_cursor, 64u);
  EXPECT_EQ(rider_speech_release(nullptr), ZARN_EINVAL);
  slot->embedded.params.sound_system = nullptr;
  EXPECT_EQ(rider_speech_release(slot), ZARN_ENODATA);
  // Put back so that the teardown finds the sound system again.
  slot->embedded.params.sound_system = sound_system;
  StepResult res;
  destroy_all(&slot, rider_destroy_request, &res);
  expect_nothing_held("refusals");
}

// Checks how a sound request's state becomes one code, and how replay input is read from a track.
TEST_F(Rig, SoundRequestStatusAndReplayInput) {
  Rider* human = nullptr;
  Rider* replay = nullptr;
  ASSERT_EQ(rider_create_human(&human, &params), 0);
  ASSERT_EQ(rider_create_replay(&replay, &params), 0);
  const struct {
    RiderSoundRequestState state;
    int code;
  } cases[] = {{{0, 0, 0}, 0}, {{7, 1, 36}, 7}, {{0, 1, 36}, 36}, {{0, 1, 0}, ZARN_EBUSY}, {{9, 0, 0}, 9}};
  for (const auto& c : cases) {
    d.request = c.state;
    EXPECT_EQ(rider_sound_request_status(human), c.code) << c.state.error << " " << c.state.busy;
  }
  EXPECT_EQ(rider_sound_request_status(nullptr), ZARN_EINVAL);
  human->links.sound_request = nullptr;
  EXPECT_EQ(rider_sound_request_status(human), ZARN_ENODATA);
  human->links.sound_request = human->embedded.sound_request;

  int track = 0;
  replay->driving.input.replay_track = &track;
  void* record = nullptr;
  void* buffer = nullptr;
  uint32_t count = 0;
  d.read_answer = 5;
  // The track's code is passed on unchanged, and the outputs are filled even though it is nonzero.
  EXPECT_EQ(rider_replay_input_read(replay, &record, &buffer, &count), 5) << "the track's answer";
  EXPECT_EQ(record, &track);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(rider_replay_input_read(human, &record, &buffer, &count), ZARN_ENOENT);
  EXPECT_EQ(rider_replay_input_read(replay, nullptr, &buffer, &count), ZARN_EINVAL);
  d.pending_answer = 1;
  EXPECT_EQ(rider_replay_input_pending(replay), 1);
  EXPECT_EQ(rider_replay_input_pending(human), 0);
  EXPECT_EQ(rider_replay_input_pending(nullptr), 0);
  replay->life.closing = 1;
  // A closing rider refuses to read although its track is still set.
  EXPECT_EQ(rider_replay_input_read(replay, &record, &buffer, &count), ZARN_ECANCELED);
  replay->life.closing = 0;
  // The track is a local int, so it is detached before the teardown could flush or destroy it as a
  // real one.
  replay->driving.input.replay_track = nullptr;

  StepResult res;
  destroy_all(&human, rider_destroy_request, &res);
  destroy_all(&replay, rider_destroy_replay, &res);
  expect_nothing_held("status");
}

}  // namespace

namespace {

// The race session's players load, reset and roster removal with its rider entries taken
// from the product's fills: the riders are real records made and unmade by the roster, their
// neighbours the roster doubles; the session's other entries stay the race doubles.
TEST_F(Rig, RaceSessionFillResetAndRemovalOverTheRealTable) {
  RaceRig rig;
  ASSERT_EQ(rig.init(), 0);
  RaceSession* s = rig.session();
  RaceSessionOps& race = rig.doubles.ops;
  // `race` refers to the rig's own table, so the fills overwrite its doubles in place. The
  // assignments further down must come after both fills, or the fills would replace them.
  rider_control_race_ops_fill(&race);
  rider_roster_race_ops_fill(&race);
  // The model load and the trick feedback belong to other libraries: a load step marks the
  // rider loaded, the feedback is a real record the test frees.
  static std::vector<TrickFeedback*> feedbacks;
  // The list is static because a lambda used as a function pointer cannot capture, so it outlives
  // the test and has to be emptied for a repeated run.
  feedbacks.clear();
  race.rider_human_load_step = [](void*, Rider* r, const RiderStepContext*, const void*, int32_t* ready) {
    r->lifecycle.load_state = 7;
    *ready = 1;
    return 0;
  };
  // The rider's own reset and retire are the control library's, whose neighbours are not
  // filled here.
  static int resets;
  resets = 0;
  race.rider_retire = [](void*, Rider*, StepResult* out) {
    out->done = 1;
    return 0;
  };
  race.rider_reset = [](void*, Rider* r, const RiderStepContext*, StepResult* out) {
    // Counts only riders that pass their self check, so the later 1 also proves that the session
    // handed over a real roster rider.
    resets += rider_check_self(r) == 0 ? 1 : 0;
    out->done = 1;
    out->clean = 1;
    return 0;
  };
  race.trick_feedback_open = [](void*, Rider* r) {
    TrickFeedback* tf = nullptr;
    int rc = trick_feedback_create(&tf);
    if (rc == 0) feedbacks.push_back(tf);
    r->attached.trick_feedback = tf;
    return rc;
  };
  // The table was installed in `SetUp`, yet entries added now still take effect, because the
  // roster reads through the installed address.
  ops.tracker_attach = [](void*, Rider*, RacePositionTracker*) { return step("tracker_attach"); };
  ops.start_entries = [](void*, GameplayContext*, RiderStartEntry out[3]) {
    out[0] = {0x10, 12, 4};
    out[1] = {0, 0, 0};
    out[2] = {2, 0, 9};
    return step("start_entries");
  };
  // Points the roster at the race rig's session, replacing the gameplay's own session that `SetUp`
  // had set.
  d.services.race_session = s;
  RiderRosterParams services = {&registry, sound_system, sound_state, nullptr, {nullptr, nullptr}, nullptr};
  rider_roster_params_install(&services);

  ASSERT_EQ(rig.load_players(1), 0);
  EXPECT_EQ(resets, 1) << "the pre-race reset of the load";
  Rider* human = s->human_handles[0];
  ASSERT_NE(human, nullptr);
  EXPECT_EQ(rider_check_self(human), 0);
  EXPECT_EQ(s->humans[0], human);
  EXPECT_EQ(s->riders[0], human);
  EXPECT_EQ(human->links.race_session, s);
  EXPECT_EQ(human->select.player_index, 0);
  EXPECT_EQ(human->select.selection, 0);
  EXPECT_EQ(human->ground.start_mask_c, 0) << "player 0's own start flags";
  EXPECT_EQ(human->ground.start_delay, 5);
  const RiderCreationParams* made_with = nullptr;
  ASSERT_EQ(race.rider_creation_params(nullptr, human, &made_with), 0);
  EXPECT_EQ(made_with, &rig.doubles.human_params);
  EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "tracker_attach"), 1);
  RiderStatus status = {};
  ASSERT_EQ(race.rider_status(nullptr, human, &status), 0);
  EXPECT_EQ(status.active, 1u);
  EXPECT_EQ(status.selection_index, 0);

  // The index flags follow the session's value and a flavour-one reset clears them.
  ASSERT_EQ(race_session_rider_index_flag_set(s, 1), 0);
  EXPECT_EQ(human->select.index_flag, 0) << "rider index 0";
  // Set by hand because the flag was already 0; otherwise the reset would have nothing visible to
  // clear.
  human->select.index_flag = 3;
  int owner = 0;
  int32_t is_owner = 0;
  StepResult reset = {};
  ASSERT_EQ(race_session_reset_step(s, rig.module(), 1, &owner, &is_owner, &reset), 0);
  EXPECT_EQ(human->select.index_flag, 0);

  StepResult removed = {};
  int rc = 0;
  d.pending["scope_destroy"] = 2;  // the teardown takes several passes
  // The loop watches `done`, not the code, since the two unfinished scope steps make earlier
  // passes end without the release being complete.
  for (int i = 0; i < 50 && !removed.done; i++)
    rc = race_session_roster_release(s, rig.module(), rig.load_args, &removed);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(removed.done, 1u);
  // Freed only after the riders are gone, as each rider holds a pointer to its feedback.
  for (TrickFeedback* tf : feedbacks) trick_feedback_destroy(&tf);
  EXPECT_EQ(s->human_handles[0], nullptr);
  EXPECT_EQ(race_session_tables_empty(s), 1);
  expect_nothing_held("the real table");
  rider_roster_params_install(nullptr);
}

}  // namespace

namespace {

// Some work must run on the owner thread's side through `run_on_owner`; this covers a refusal of
// that call, missing services, and errors from the request itself.
TEST_F(Rig, OwnerRequestsNeedTheDrawContextAndAnswerTheOwnerCall) {
  // The owner call refused: its status, or 5 without one, latched at the sound requests.
  const struct {
    int32_t status;
    int code;
  } refusals[] = {{36, 36}, {0, ZARN_EIO}};
  for (const auto& c : refusals) {
    d = Double{};
    SetUp();
    // With 36 the refusal's own status becomes the creation error; with 0 there is no code to pass
    // on, so ZARN_EIO is used and the failure cannot look like success.
    d.owner_refuse = c.status;
    Rider* slot = nullptr;
    EXPECT_EQ(rider_create_human(&slot, &params), c.code) << c.status;
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->life.error, c.code);
    EXPECT_EQ(slot->life.holds_sound_requests, 0);
    // The refused call never ran its function, so the borrow was not even attempted and there is
    // nothing to return.
    EXPECT_EQ(std::count(d.calls.begin(), d.calls.end(), "sound_requests_borrow"), 0);
    d.owner_refuse = -1;
    StepResult res;
    destroy_all(&slot, rider_destroy_request, &res);
    expect_nothing_held("owner refused");
  }
  d = Double{};
  SetUp();
  Rider* slot = nullptr;
  ASSERT_EQ(rider_create_human(&slot, &params), 0);
  RiderOwnerRequest q = {slot, nullptr, nullptr, 0, 0, RIDER_OWNER_SCOPE_BIND, 0};
  // Changing the services after creation has an effect, so they are fetched again for the request
  // and not remembered by the rider.
  d.services.draw_context = nullptr;
  EXPECT_EQ(rider_owner_request(slot, &q), ZARN_ENODATA) << "no draw context";
  d.services.draw_context = &draw;
  d.services.render_settings = nullptr;
  EXPECT_EQ(rider_owner_request(slot, &q), ZARN_ENODATA) << "no render settings";
  d.services.render_settings = &settings;
  // The owner call itself succeeds here; the step inside it fails, and its 44 is both stored in
  // `q.result` and returned.
  d.fail["scope_bind"] = 44;
  EXPECT_EQ(rider_owner_request(slot, &q), 44) << "the request's own result";
  EXPECT_EQ(q.result, 44);
  q.kind = 3;
  EXPECT_EQ(rider_owner_request(slot, &q), ZARN_EINVAL);
  q.kind = RIDER_OWNER_INPUT_PORT;
  EXPECT_EQ(rider_owner_request(slot, &q), ZARN_EINVAL) << "a port request without its set";
  d.fail.clear();
  StepResult res;
  destroy_all(&slot, rider_destroy_request, &res);
  expect_nothing_held("owner requests");
}

}  // namespace
