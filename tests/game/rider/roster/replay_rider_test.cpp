// The replay rider's resumable add and remove over a race session with doubled neighbours.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/gamedata/game_data.h"
#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/roster/replay_rider.h"
#include "game/rider/roster/rider_roster.h"
#include "host/common/status.h"
#include "tests/support/rider_builder.h"
#include "tests/support/step_log.h"

namespace {

// The steps' journal (with what is taken and not given back yet) and what the neighbours
// answer.
struct World : StepLog {
  // Looked up with operator[], so a section that is not listed is inserted as 0 and reads as
  // absent. Tests drop a section by writing 0 to it.
  std::map<uint32_t, int> sections{{0, 1}, {3, 1}};
  RiderRosterServices services = {};
  int32_t admitted = 0;
  uint32_t replay_state = 0;
  int32_t own_ok = 0;
  // Counts allocations less releases. SetUp does not reset it after building the first human, so
  // that rider's own block stays in the count.
  int blocks = 0;
  // Lets the feedback step raise the loading service, so that an add gets as far as its load step
  // and has to wait there.
  bool loading_after_feedback = false;
};
// The op tables hold plain function pointers, and lambdas that convert to those cannot capture.
// They reach the current test's world through this global, which has to be set before any op runs.
World* w = nullptr;
int track = 0;

int step(const char* name) { return w->step(name); }
int take(const char* name, const char* what) { return w->take(name, what); }
int give(const char* name, const char* what) { return w->give(name, what); }
// Marks the step done only when it succeeds. A failure put into the journal's fail map leaves the
// caller's result as it was.
int done_step(const char* name, StepResult* out) {
  int rc = step(name);
  if (rc == 0) out->done = 1;
  return rc;
}

RiderRosterOps roster_double() {
  RiderRosterOps o = {};
  // Counts the block and passes the request on to the unbuilt table, so riders live in real memory
  // while the test can still see one left behind.
  o.allocate = [](void*, size_t size) -> void* {
    w->blocks++;
    return rider_roster_ops_unbuilt()->allocate(nullptr, size);
  };
  o.release = [](void*, void* b) {
    w->blocks--;
    rider_roster_ops_unbuilt()->release(nullptr, b);
  };
  // Hands out a copy on each call, so a change a test makes to the services between two calls is
  // seen by the next one.
  o.services = [](void*, GameplayContext*, RiderRosterServices* out) {
    *out = w->services;
    return 0;
  };
  o.sound_link_check = [](void*, void*, void*) { return 0; };
  // Each borrow and its return share one key, so a balanced pair brings the held count back to
  // zero.
  o.gameplay_borrow = [](void*, GameplayContext*) { return take("gameplay_borrow", "gameplay"); };
  o.gameplay_return = [](void*, GameplayContext*) { return give("gameplay_return", "gameplay"); };
  o.world_borrow = [](void*, void*) { return take("world_borrow", "world"); };
  o.world_return = [](void*, void*) { return give("world_return", "world"); };
  o.replay_borrow = [](void*, void*) { return take("replay_borrow", "replay"); };
  o.replay_return = [](void*, void*) { return give("replay_return", "replay"); };
  o.sound_requests_borrow = [](void*, void*, Rider*) { return 0; };
  o.sound_requests_return = [](void*, void*, Rider*) { return 0; };
  o.voice_open = [](void*, Rider*) { return 0; };
  o.voice_close = [](void*, Rider*) { return 0; };
  o.voice_release = [](void*, Rider*) { return 0; };
  o.pose_init = [](void*, Rider*) { return 0; };
  o.scope_setup = [](void*, Rider*, const RiderRosterServices*) { return 0; };
  o.graphics_setup = [](void*, Rider*, const RiderRosterServices*) { return 0; };
  o.scope_bind = [](void*, Rider*, void*) { return 0; };
  // The open flag is set only on success, so a failed open leaves nothing marked for closing.
  o.visual_open = [](void*, Rider* r, const RiderRosterServices*) {
    int rc = step("visual_open");
    if (rc == 0) r->open.visual_open = 1;
    return rc;
  };
  o.controller_install = [](void*, Rider*, uint32_t, const RiderRosterServices*) { return 0; };
  o.input_stream_return = [](void*, Rider*) { return 0; };
  o.port_release = [](void*, Rider*) { return 0; };
  o.shutdown_step = [](void*, Rider*, StepResult* out) { return done_step("shutdown", out); };
  o.sound_request_finish = [](void*, Rider*, StepResult* out) { return done_step("request_finish", out); };
  o.visual_close = [](void*, Rider* r) {
    r->open.visual_open = 0;
    return 0;
  };
  o.sound_release_rider = [](void*, Rider*, StepResult* out) { return done_step("sound_release", out); };
  o.scope_destroy = [](void*, Rider*, StepResult* out) { return done_step("scope_destroy", out); };
  // The graphics part's release detaches the rider from the course tracker.
  o.graphics_release = [](void*, Rider* r, void*, StepResult* out) {
    // Only the replay rider took the tracker. The test for a positive count keeps it from going
    // below zero when an add is undone before the tracker was attached.
    if (r->embedded.kind == (int32_t)RIDER_KIND_REPLAY && w->held["tracker"] > 0) w->held["tracker"]--;
    return done_step("graphics_release", out);
  };
  o.sound_slots_present = [](void*, void*) { return 0; };
  o.speech_abort_voice = [](void*, void*, void*, StepResult* out) {
    out->done = 1;
    return 0;
  };
  o.sound_slot_holds = [](void*, void*, uint32_t, const void*) { return 0; };
  o.script_call_pending = [](void*, const RiderScope*) { return 0; };
  // Runs the function at once on the calling thread, so its work is finished when the call
  // returns.
  o.run_on_owner = [](void*, void*, void (*fn)(void*), void* data, int32_t*) {
    fn(data);
    return 1;
  };
  o.replay_flush = [](void*, GameplayContext*, Rider*) { return step("replay_flush"); };
  // Gives back under the same "track" key as the add's own track_destroy. One reference is
  // therefore counted, whether the session or the rider ends up returning it.
  o.replay_track_destroy = [](void*, Rider*) { return give("rider_track_destroy", "track"); };
  o.session_quiet = [](void*, GameplayContext*, Rider*) { return 0; };
  o.load_inputs = [](void*, Rider*, const RiderStepContext*, RiderLoadInputs*) { return step("load"); };
  o.load_wait_link = [](void*, GameplayContext*, NativeActor**, int32_t*) -> int { return ZARN_ENODATA; };
  return o;
}

ReplayRiderOps replay_double() {
  ReplayRiderOps o = {};
  // One take covers both pointers, which name the same track. On failure neither pointer is
  // written.
  o.track_share = [](void*, void*, void** first, void** second) {
    int rc = take("track_share", "track");
    if (rc == 0) *first = *second = &track;
    return rc;
  };
  o.track_destroy = [](void*, void*) { return give("track_destroy", "track"); };
  o.control_is_busy = [](void*, void*, int32_t* out) {
    *out = w->admitted;
    return 0;
  };
  o.replay_state = [](void*, GameplayContext*, uint32_t* state, int32_t* own_ok) {
    *state = w->replay_state;
    *own_ok = w->own_ok;
    return 0;
  };
  return o;
}

// The creation_params op hands out this object's address, so it has to outlive the call. It also
// outlives each test, which is why SetUp fills it afresh.
RiderCreationParams g_first_params = {};

// Starts from the unbuilt table and replaces a few entries, so an op not named here keeps its
// unbuilt behaviour.
RaceSessionOps race_double() {
  RaceSessionOps o = *race_session_ops_unbuilt();
  o.rider_creation_params = [](void*, Rider*, const RiderCreationParams** out) {
    *out = &g_first_params;
    return step("creation_params");
  };
  o.game_data_has_section = [](void*, uint32_t section, int32_t* out) {
    *out = w->sections[section];
    return 0;
  };
  // What is taken here is given back in graphics_release, so the count shows whether a cancelled
  // add released its rider.
  o.rider_position_tracker_attach = [](void*, Rider* r, RacePositionTracker*) {
    // The model stands in as loaded and reset, so that the load step finishes at once.
    r->lifecycle.load_state = 7;
    r->select.reset_pending = 0;
    return take("tracker", "tracker");
  };
  // Raising the flag here and not earlier lets the states before the load pass undisturbed. The
  // add then stops in state 9.
  o.trick_feedback_open = [](void*, Rider*) {
    if (w->loading_after_feedback) w->services.loading = 1;
    return step("feedback");
  };
  // Writes to the journal directly, not through step, so the fail map cannot make this op fail.
  // The entry reads "map", the rider and the slot, as in "map 1 1".
  o.module_player_map_set = [](void*, GameModule*, uint32_t rider, uint32_t slot) {
    w->calls.push_back("map " + std::to_string(rider) + " " + std::to_string(slot));
    return 0;
  };
  return o;
}

struct ReplayRig : ::testing::Test {
  // The world and the op tables are members, so their addresses stay valid from the install in
  // SetUp to the uninstall in TearDown.
  World world;
  RiderRosterOps roster = {};
  ReplayRiderOps replay = {};
  RaceSessionOps race = {};
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  RiderProfileFixture profile = rider_profile_build();
  void* sound[2] = {};
  // Plain integers that lend distinct addresses to be passed as opaque handles.
  int registry = 0, holder = 0, module = 0, file_service = 0, tracker = 0;
  GameDataService* service = reinterpret_cast<GameDataService*>(&registry);
  // Tokens are told apart by address, so these two act as two different requesters.
  int token_a = 0, token_b = 0;
  RaceSession* s = nullptr;

  void SetUp() override {
    w = &world;
    roster = roster_double();
    replay = replay_double();
    race = race_double();
    // The tables go in before the first rider is created, because its creation already allocates
    // through the roster ops.
    rider_roster_ops_install(&roster);
    replay_rider_ops_install(&replay);
    world.services.race_session = &gameplay->session;
    world.services.world_holder = &holder;
    world.services.render_settings = &holder;
    world.services.replay_manager = &holder;
    world.services.draw_context = &holder;
    world.services.module = reinterpret_cast<GameModule*>(&module);
    gameplay->race_ops = &race;
    gameplay->module = reinterpret_cast<GameModule*>(&module);
    gameplay->world_holder = &holder;
    gameplay->profile = profile.profile.get();
    gameplay->session_state = profile.session.get();
    s = &gameplay->session;
    s->context = gameplay.get();
    s->initialised = 1;
    s->tracker = reinterpret_cast<RacePositionTracker*>(&tracker);
    RiderRosterParams rp = {&registry, &sound[0], &sound[1], service, {nullptr, nullptr}, nullptr};
    rider_roster_params_install(&rp);
    g_first_params = {};
    g_first_params.context = gameplay.get();
    g_first_params.profile = profile.profile.get();
    g_first_params.session_state = profile.session.get();
    // The first human rider, loaded, with its load context.
    RiderCreateParams p = {gameplay.get(), &registry, &sound[0], &sound[1], service,
                           profile.session.get(), profile.profile.get(), {nullptr, nullptr}};
    // A fatal failure here ends SetUp and skips the test body, but TearDown still runs. The
    // session pointer is set earlier, so TearDown can use it.
    ASSERT_EQ(rider_create_human(&s->human_handles[0], &p), 0);
    Rider* h = s->human_handles[0];
    h->load.load_context_set = 1;
    h->load.file_service = reinterpret_cast<FileService*>(&file_service);
    h->load.step_context.context = gameplay.get();
    h->load.step_context.session = s;
    h->load.step_context.world_path = &holder;
    h->load.step_context.profile = profile.profile.get();
    // The human is entered in the session by hand at index 0, which leaves index 1 for the replay
    // rider.
    s->riders[0] = h;
    s->rider_count = 1;
    // Forgets the steps and borrows of the human's creation. From here a held count of zero means
    // that the test's own takes and gives balance.
    world.calls.clear();
    world.held.clear();
  }
  // Unwinds in order: a pending add, the replay rider, then the human. The tables and the world
  // pointer go last because the destroy steps still run through them.
  void TearDown() override {
    StepResult res;
    // A failure left over from the test would otherwise stop the cleanup steps too.
    world.fail.clear();
    // Cancelling with the stored token works whichever of the two tokens the test began the add
    // with.
    if (replay_rider_words(s)->add_token) cancel_until_done(replay_rider_words(s)->add_token);
    for (int i = 0; i < 20 && s->replay_rider; i++) rider_destroy_replay(&s->replay_rider, &res);
    s->riders[0] = nullptr;
    for (int i = 0; i < 20 && s->human_handles[0]; i++) rider_destroy_request(&s->human_handles[0], &res);
    rider_roster_params_install(nullptr);
    replay_rider_ops_install(nullptr);
    rider_roster_ops_install(nullptr);
    w = nullptr;
  }
  // Drives the add with one token until it reports done or fails (bounded).
  int add_until_done(const void* token, StepResult* res, int32_t* done) {
    int32_t in_progress = 0, wait = 0;
    int rc = 0;
    *done = 0;
    // Ends on done or on the first nonzero code, ZARN_EBUSY included. After twenty rounds without
    // either it returns 0 with done still 0, so callers check both.
    for (int i = 0; i < 20 && !*done; i++) {
      rc = race_session_replay_rider_add(s, service, token, &in_progress, done, &wait, res);
      if (rc != 0) break;
    }
    return rc;
  }
  int cancel_until_done(const void* token) {
    StepResult res = {};
    int rc = 0;
    // Running out of rounds also returns 0, so tests confirm the cancel through the add's words as
    // well.
    for (int i = 0; i < 20; i++) {
      rc = race_session_replay_rider_add_cancel(s, token, &res);
      if (rc != 0 || res.done) break;
    }
    return rc;
  }
  void expect_nothing_held(const std::string& what) {
    // The three borrows that the first human also makes are left out of the loop. Every other key,
    // such as the track and the tracker, has to be at zero.
    for (auto& [k, v] : world.held) {
      if (k == "gameplay" || k == "world" || k == "replay") continue;
      EXPECT_EQ(v, 0) << what << ": " << k;
    }
    // The first human keeps its own borrows: one of each.
    EXPECT_EQ(world.held["gameplay"], 0) << what;
    EXPECT_EQ(world.held["replay"], 0) << what;
  }
};

TEST_F(ReplayRig, AddRunsItsStatesAndRegistersTheRider) {
  StepResult res;
  int32_t done = 0;
  // On failure the message shows the state the add reached and the last step journalled.
  ASSERT_EQ(add_until_done(&token_a, &res, &done), 0) << replay_rider_words(s)->add_state << " " << world.calls.back();
  ASSERT_EQ(done, 1);
  Rider* r = s->replay_rider;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->embedded.kind, (int32_t)RIDER_KIND_REPLAY);
  // With the human at index 0 and a count of 1, the new rider takes index 1 and the count becomes
  // 2.
  EXPECT_EQ(s->riders[1], r);
  EXPECT_EQ(s->rider_count, 2);
  EXPECT_EQ(s->replay_rider_count, 1u);
  EXPECT_EQ(r->links.race_session, s);
  EXPECT_EQ(r->select.selection, 1);
  EXPECT_EQ(r->select.player_index, 0);
  EXPECT_EQ(r->driving.input.replay_track, &track);
  EXPECT_EQ(r->select.port_binding, &track);
  EXPECT_EQ(world.held["track"], 1) << "the one reference is the rider's";
  // Only these steps are compared. Borrows and the creation_params query may move without breaking
  // the test, while a listed step that ran twice would appear twice and fail it.
  const std::vector<std::string> order = {"track_share", "visual_open", "tracker", "feedback", "load", "map 1 1"};
  std::vector<std::string> got;
  for (auto& c : world.calls)
    for (auto& o : order)
      if (c == o) got.push_back(c);
  EXPECT_EQ(got, order);
  // All seven attribute bytes of the slot's loadout at level 5.
  const SessionState* ss = profile.session.get();
  // The slot is first mapped through the player order to a record. That record gives the
  // character, and its port picks the table: 2 for port -1, otherwise 0.
  uint32_t record = (uint32_t)profile.profile->player_order[1];
  int32_t character = ss->players[record].character;
  uint32_t table = profile.profile->players[record].port == -1 ? 2u : 0u;
  for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(ss->loadout[table][character][i], 25) << i;
  EXPECT_EQ(replay_rider_words(s)->add_token, nullptr) << "a finished add frees its requester";

  // The second add uses another token, and the empty journal shows that it returns before even
  // asking for the creation parameters.
  world.calls.clear();
  ASSERT_EQ(add_until_done(&token_b, &res, &done), 0);
  EXPECT_EQ(done, 1) << "a replay rider present: done at once";
  EXPECT_TRUE(world.calls.empty());
}

// A busy answer keeps the state and records no error, so the same token can carry on. A real
// failure is kept and answered again until the add is cancelled.
TEST_F(ReplayRig, ALoadThatWaitsIsResumedNotLatched) {
  int32_t ip = 0, done = 0, wait = 0;
  StepResult res;
  world.loading_after_feedback = true;
  // A single call runs through all the states before 9, since each earlier step succeeds at once.
  EXPECT_EQ(race_session_replay_rider_add(s, service, &token_a, &ip, &done, &wait, &res), ZARN_EBUSY);
  EXPECT_EQ(replay_rider_words(s)->add_state, 9u);
  EXPECT_EQ(replay_rider_words(s)->add_error, 0);
  EXPECT_EQ(ip, 1);
  // Cleared together with the loading service, so that a repeated feedback step could not raise it
  // again.
  world.loading_after_feedback = false;
  world.services.loading = 0;
  ASSERT_EQ(add_until_done(&token_a, &res, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_NE(s->replay_rider, nullptr);
}

TEST_F(ReplayRig, AddRefusals) {
  int32_t ip = 0, done = 0, wait = 0;
  StepResult res;
  // This refusal leaves nothing behind: once the count is back at 1, the same token gets as far as
  // the check for the first human.
  s->rider_count = 6;
  EXPECT_EQ(race_session_replay_rider_add(s, service, &token_a, &ip, &done, &wait, &res), ZARN_ERANGE);
  s->rider_count = 1;
  // The first human missing latches 120 until cancelled.
  Rider* h = s->human_handles[0];
  s->human_handles[0] = nullptr;
  EXPECT_EQ(race_session_replay_rider_add(s, service, &token_a, &ip, &done, &wait, &res), ZARN_ENODATA);
  EXPECT_EQ(ip, 1);
  s->human_handles[0] = h;
  // The human is back in place, yet the kept error is answered without looking again.
  EXPECT_EQ(race_session_replay_rider_add(s, service, &token_a, &ip, &done, &wait, &res), ZARN_ENODATA) << "latched";
  EXPECT_EQ(race_session_replay_rider_add(s, service, &token_b, &ip, &done, &wait, &res), ZARN_EBUSY);
  GameDataService* other = reinterpret_cast<GameDataService*>(&module);
  // The add is bound to its service as well as to its token, so the right token with another
  // service is still refused.
  EXPECT_EQ(race_session_replay_rider_add(s, other, &token_a, &ip, &done, &wait, &res), ZARN_EBUSY);
  EXPECT_EQ(cancel_until_done(&token_a), 0);
  EXPECT_EQ(replay_rider_words(s)->add_token, nullptr);
  // A missing game-data section latches 120.
  world.sections[0] = 0;
  EXPECT_EQ(race_session_replay_rider_add(s, service, &token_a, &ip, &done, &wait, &res), ZARN_ENODATA);
  EXPECT_EQ(cancel_until_done(&token_a), 0);
  world.sections[0] = 1;
  // The replay hold refuses adds.
  replay_rider_words(s)->hold = &token_b;
  EXPECT_EQ(race_session_replay_rider_add(s, service, &token_a, &ip, &done, &wait, &res), ZARN_EBUSY);
  replay_rider_words(s)->hold = nullptr;
  // A null add_token means that no add is running, so null cannot serve as a requester.
  EXPECT_EQ(race_session_replay_rider_add(s, service, nullptr, &ip, &done, &wait, &res), ZARN_EINVAL);
  expect_nothing_held("refusals");
}

TEST_F(ReplayRig, CancelAtEachStateGivesEverythingBack) {
  struct Case {
    const char* fail;
    // The add_state in which the failure leaves the add.
    uint32_t state;
    int code;
    // Whether the rider already owns the track by then. If so, the session's own track pointer is
    // null and the cancel must give the track back through the rider.
    bool handed;
  } cases[] = {
      {"visual_open", 2, ZARN_EIO, false}, {"section3", 5, ZARN_ENODATA, true}, {"occupied", 6, ZARN_EEXIST, true},
      {"tracker", 7, ZARN_EIO, true},      {"feedback", 8, ZARN_EIO, true},     {"load", 9, ZARN_EIO, true},
  };
  for (const Case& c : cases) {
    world.fail.clear();
    world.sections[3] = 1;
    // Two cases are not failing steps: "section3" removes a game-data section and "occupied" fills
    // the rider's index. The others go through the fail map.
    if (std::string(c.fail) == "section3") world.sections[3] = 0;
    else if (std::string(c.fail) != "occupied") world.fail[c.fail] = ZARN_EIO;
    Rider* squatter = nullptr;
    if (std::string(c.fail) == "occupied") {
      // The human serves as the other occupant because it is a live rider at hand. The cancel may
      // clear index 1 only if the entry is its own.
      squatter = s->human_handles[0];
      s->riders[1] = squatter;
    }
    StepResult res;
    int32_t done = 0;
    EXPECT_EQ(add_until_done(&token_a, &res, &done), c.code) << c.fail;
    ReplayRiderWords* rw = replay_rider_words(s);
    EXPECT_EQ(rw->add_state, c.state) << c.fail;
    EXPECT_EQ(rw->track[0] == nullptr, c.handed) << c.fail;
    EXPECT_EQ(add_until_done(&token_a, &res, &done), c.code) << c.fail << ": latched";
    // Cleared before the cancel, so that the failure cannot also hit the steps that undo the add.
    world.fail.clear();
    EXPECT_EQ(cancel_until_done(&token_a), 0) << c.fail;
    EXPECT_EQ(rw->add_state, 0u) << c.fail;
    EXPECT_EQ(rw->slot, nullptr) << c.fail;
    EXPECT_EQ(s->replay_rider, nullptr) << c.fail;
    if (squatter) {
      EXPECT_EQ(s->riders[1], squatter) << "another rider's entry stays";
      s->riders[1] = nullptr;
    }
    // Starts at 1 because index 0 belongs to the first human.
    for (uint32_t i = 1; i < RACE_MAX_RIDERS; i++) EXPECT_EQ(s->riders[i], nullptr) << c.fail;
    EXPECT_EQ(world.blocks, 1) << c.fail << ": only the first human's block remains";
    // The track count has to be zero in both ownership cases, so it is given back exactly once, by
    // the session or by the rider.
    expect_nothing_held(c.fail);
  }
}

TEST_F(ReplayRig, RemoveTokensHoldAndFinish) {
  StepResult res;
  int32_t done = 0, ip = 0;
  ASSERT_EQ(add_until_done(&token_a, &res, &done), 0);
  // Set by hand so that the finished remove can be seen to clear it.
  s->replay_flag = 1;
  // The replay manager's entry only continues a remove its token holds.
  world.calls.clear();
  // This token holds no remove, so the call reports done and leaves the rider alone.
  EXPECT_EQ(race_session_replay_rider_remove_for_replay(s, &token_b, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_NE(s->replay_rider, nullptr);
  // With the hold set only the session's own token proceeds.
  ReplayRiderWords* rw = replay_rider_words(s);
  rw->hold = &token_b;
  EXPECT_EQ(race_session_replay_rider_remove(s, &token_a, &ip, &res), ZARN_EBUSY);
  EXPECT_NE(s->replay_rider, nullptr);
  // The replay running without the admission refuses the race flow's remove.
  rw->hold = nullptr;
  world.replay_state = 1;
  EXPECT_EQ(race_session_replay_rider_remove(s, &token_a, &ip, &res), ZARN_EBUSY);
  // Now the replay is admitted, so its running no longer blocks the remove. The hold set next
  // still has to let the session's own token through.
  world.admitted = 1;
  rw->hold = &token_b;
  // One call is enough, because each teardown step in the tables reports done the first time.
  ASSERT_EQ(race_session_replay_rider_remove(s, race_session_own_remove_token(s), &ip, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(ip, 0);
  EXPECT_EQ(s->replay_rider, nullptr);
  EXPECT_EQ(s->riders[1], nullptr);
  EXPECT_EQ(s->rider_count, 1);
  EXPECT_EQ(s->replay_rider_count, 0u);
  EXPECT_EQ(s->replay_flag, 0);
  EXPECT_EQ(rw->remove_token, nullptr);
  expect_nothing_held("remove");
}

TEST_F(ReplayRig, RemoveWaitsForAnAddAndTheRaceEntryRemoves) {
  int32_t ip = 0, done = 0, wait = 0;
  StepResult res;
  // The failure keeps the add in progress under the first token while the remove below is asked
  // for with the second.
  world.fail["load"] = ZARN_EIO;
  s->replay_rider_count = 0;
  EXPECT_NE(race_session_replay_rider_add(s, service, &token_a, &ip, &done, &wait, &res), 0);
  // A remove with no replay rider is done; one with a leftover pointer waits.
  EXPECT_EQ(race_session_replay_rider_remove(s, &token_b, &ip, &res), 0);
  EXPECT_EQ(res.done, 1u);
  world.fail.clear();
  EXPECT_EQ(cancel_until_done(&token_a), 0);
  ASSERT_EQ(add_until_done(&token_a, &res, &done), 0);
  // An add in progress makes the remove wait.
  replay_rider_words(s)->add_state = 4;
  EXPECT_EQ(race_session_replay_rider_remove(s, &token_b, &ip, &res), ZARN_EBUSY);
  replay_rider_words(s)->add_state = 0;
  RaceSessionOps product = *race_session_ops_unbuilt();
  replay_rider_race_ops_fill(&product);
  // The race entry takes no token and no result, and the whole removal is finished when it
  // returns.
  EXPECT_EQ(product.replay_rider_remove(nullptr, s), 0);
  EXPECT_EQ(s->replay_rider, nullptr);
  EXPECT_EQ(s->rider_count, 1);
  expect_nothing_held("race entry");
}

}  // namespace
