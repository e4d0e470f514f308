/*
 * Covers the life of a game-data service: creation, the one-time load on first use, context
 * switches, calls from other threads, and release. Many accessors load the data on demand, and a
 * load failure is kept and repeated to later callers; the peek, state, marker and high-score
 * getters do not start a load. Calls run on the owner thread, with those from the bound worker
 * handed over to it and a third thread refused. Some functions return a status with 0 for success,
 * others return 1 or 0 and put the reason in error, so the checks differ in form.
 */
#include "files/gamedata/game_data.h"

#include <gtest/gtest.h>

#include "host/platform/thread.h"
#include "tests/files/gamedata/game_data_fixture.h"

namespace {

// Creation raises the module's two use counts and links the session to the service in both
// directions; destroying the service undoes this. The data itself is not read yet.
TEST(GameData, CreationChecksItsSlotSessionAndModule) {
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  EXPECT_EQ(f.module.data_count, 1);
  EXPECT_EQ(f.module.event_mode_count, 1);
  EXPECT_EQ(f.session.service, f.service);
  EXPECT_EQ(f.session.event_setup, &f.module.event_mode.setup);
  EXPECT_EQ(f.module.settings_calls.load(), 0u);  // nothing loaded yet
  int error = 0;
  // A copy of the pointer fills the slot, so the refusal of an occupied slot is tested without
  // putting f.service at risk.
  GameDataService* full = f.service;
  EXPECT_EQ(game_data_create(&full, f.volume.service, &f.priority, &f.module, &f.options, &f.session,
                             &f.high_scores, &f.locations, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  GameDataService* other = nullptr;
  EXPECT_EQ(game_data_create(&other, f.volume.service, &f.priority, &f.module, &f.options, &f.session,
                             &f.high_scores, &f.locations, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);  // the session belongs to the first service
  // A fresh session rules out the ownership refusal above, which leaves the null priority as the
  // reason for ZARN_EINVAL.
  SessionState second = {};
  EXPECT_EQ(game_data_create(&other, f.volume.service, nullptr, &f.module, &f.options, &second, &f.high_scores,
                             &f.locations, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  // Destroy refuses while gameplay is current, then frees and lowers the counts.
  int32_t present = 0;
  // Loads the data, so that the destroy below has loaded sections to free.
  ASSERT_EQ(game_data_has_section(f.service, 0, &present), 0);
  f.module.gameplay_current = true;
  EXPECT_EQ(game_data_destroy(&f.service, &error), 0);
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_NE(f.service, nullptr);
  // A refused destroy must take back its retiring mark, because a retiring service answers its
  // callers with ZARN_EBUSY.
  EXPECT_EQ(f.service->retiring, 0u);
  f.module.gameplay_current = false;
  EXPECT_EQ(game_data_destroy(&f.service, &error), 1) << error;
  EXPECT_EQ(f.service, nullptr);
  EXPECT_EQ(f.module.data_count, 0);
  EXPECT_EQ(f.session.service, nullptr);
  EXPECT_EQ(f.session.event_setup, nullptr);
  EXPECT_EQ(game_data_destroy(&f.service, &error), 1);  // an empty slot is done
}

TEST(GameData, LoadFillsSectionsContextsAndSession) {
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  // The value changes from -1 to 0 in the peek, which clears its out parameter even when it
  // refuses. The out-of-range call after it must leave that 0 alone.
  int32_t present = -1;
  EXPECT_EQ(game_data_peek_section(f.service, 0, &present), ZARN_EBUSY);  // never loads
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  // Before a load, the state getter answers ZARN_ENODATA where the peek answers ZARN_EBUSY, so
  // callers cannot treat the two codes alike.
  EXPECT_EQ(game_data_get_state(f.service, &profile, &session), ZARN_ENODATA);
  EXPECT_EQ(game_data_has_section(f.service, 14, &present), ZARN_EINVAL);
  EXPECT_EQ(present, 0);  // index checked before the out is touched
  present = 7;
  EXPECT_EQ(game_data_has_section(f.service, 14, &present), ZARN_EINVAL);
  EXPECT_EQ(present, 7);
  // Section 13 is the last valid index. This is the first call that gets past the argument checks
  // to the load, as the settings count of 1 confirms.
  ASSERT_EQ(game_data_has_section(f.service, 13, &present), 0);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(f.module.settings_calls.load(), 1u);
  // After the load, the enable bytes are on for the sections except 8 and 10.
  for (uint32_t s = 0; s < GAME_DATA_SECTIONS; ++s) EXPECT_EQ(f.enable(s), s == 8 || s == 10 ? 0 : 1) << s;
  ASSERT_EQ(game_data_get_state(f.service, &profile, &session), 0);
  EXPECT_EQ(session, &f.session);
  // The load also copies the player records into the session, byte for byte, so both copies start
  // out equal.
  for (uint32_t i = 0; i < PROFILE_PLAYERS; ++i) {
    EXPECT_TRUE(profile->players[i].flags & PLAYER_FLAG_SETTING) << i;
    EXPECT_EQ(profile->players[i].control_scheme, 0) << i;
    EXPECT_EQ(memcmp(&f.session.players[i], &profile->players[i], sizeof(PlayerRecord)), 0) << i;
  }
  // Rider attributes are copied from the profile's careers into the session, indexed by the same
  // kind and rider.
  EXPECT_EQ(memcmp(f.session.loadout[2][9], profile->careers[2][9].attributes, PROFILE_STATS), 0);
  EXPECT_EQ(memcmp(f.session.attribute_slots[1][3], profile->careers[1][3].attribute_slots,
                   sizeof f.session.attribute_slots[1][3]), 0);
  EXPECT_EQ(f.session.result[1], -1);
  EXPECT_EQ(f.session.result[98], -1);
  // Not the whole result array is set to -1: entry 3 stays 0.
  EXPECT_EQ(f.session.result[3], 0);
  EXPECT_EQ(f.module.event_mode.from_profile_calls, 1u);
  EXPECT_EQ(f.options.words[0], 0x00400025u);  // the defaults of kind 1
  int error = 0;
  GameOptions* options = nullptr;
  ASSERT_TRUE(game_data_get_options(f.service, &options, &error));
  EXPECT_EQ(options, &f.options);
  EXPECT_EQ(f.module.settings_calls.load(), 1u);  // loaded once
}

// Leaving a context clears the enable bytes on its list and entering one sets those on the new
// list. The bytes therefore depend on the context left as well as on the one entered, and the
// order of the switches below matters.
TEST(GameData, ContextsSwitchTheirEnableLists) {
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  int error = 0;
  ASSERT_TRUE(game_data_set_context(f.service, 0, &error)) << error;
  // A snapshot to compare with after context 0 is selected again, which must not clear and rebuild
  // the list.
  uint8_t before[GAME_DATA_SECTIONS];
  for (uint32_t s = 0; s < GAME_DATA_SECTIONS; ++s) before[s] = f.enable(s);
  ASSERT_TRUE(game_data_set_context(f.service, 0, &error));  // the current one: nothing changes
  for (uint32_t s = 0; s < GAME_DATA_SECTIONS; ++s) EXPECT_EQ(f.enable(s), before[s]) << s;
  ASSERT_TRUE(game_data_set_context(f.service, 1, &error));
  // Leaving context 0 clears its own list, so the race context stores back names only.
  const uint8_t want1[GAME_DATA_SECTIONS] = {0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1};
  for (uint32_t s = 0; s < GAME_DATA_SECTIONS; ++s) EXPECT_EQ(f.enable(s), want1[s]) << s;
  // Leaving context 1 clears sections 0 and 1 as well; context 2 does not enable 0.
  ASSERT_TRUE(game_data_set_context(f.service, 2, &error));
  // Compared with context 1, sections 8 and 10 go off again and 1, 2, 3, 6 and 7 come back.
  // Section 0 stays off.
  const uint8_t want2[GAME_DATA_SECTIONS] = {0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1};
  for (uint32_t s = 0; s < GAME_DATA_SECTIONS; ++s) EXPECT_EQ(f.enable(s), want2[s]) << s;
  int32_t present = 0;
  ASSERT_EQ(game_data_has_section(f.service, 0, &present), 0);
  EXPECT_EQ(present, 1);  // storage, not the enable byte
  EXPECT_FALSE(game_data_set_context(f.service, 3, &error));
  EXPECT_EQ(error, ZARN_EINVAL);
  // The error pointer is required: without it the call returns 0 even for a valid context.
  EXPECT_EQ(game_data_set_context(f.service, 1, nullptr), 0);
}

// From the worker thread every accessor hands its work to the owner and gives the owner's
// answers; owner-only forms and a third thread get 1.
TEST(GameData, WorkerCallsMarshalAndAThirdThreadIsRefused) {
  // The harness is declared first and so destroyed last, which keeps the worker alive until the
  // fixture has destroyed the service bound to it.
  WorkerHarness w;
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  EXPECT_EQ(game_data_bind_source(f.service, nullptr), ZARN_EINVAL);
  ASSERT_EQ(game_data_bind_source(f.service, &w.worker), 0);
  // Binding the same slot twice is accepted. The service goes by the address of the worker pointer
  // and not by the worker: other holds the same worker in a different variable and gets
  // ZARN_EBUSY.
  ASSERT_EQ(game_data_bind_source(f.service, &w.worker), 0);
  SourceWorker* other = w.worker;
  EXPECT_EQ(game_data_bind_source(f.service, &other), ZARN_EBUSY);

  // Collects what the worker saw, to be checked on the test thread once the job has ended. The
  // status fields start at -1, so a call that did not run cannot pass for a success.
  struct Seen {
    int has = -1, has_error = -1, peek_local = -1, state_local = -1, ready = -1, ready_error = -1;
    int32_t present = 0, ready_flag = 0;
    ProfileState* profile = nullptr;
    int profile_ok = 0, profile_error = 0, context_ok = 0, set10 = -1, get10 = -1, marker_local = -1;
    uint32_t value10 = 0;
    uint64_t thread = 0;
  } seen;
  ASSERT_TRUE(w.run([&] {
    seen.thread = platform_thread_identity();
    seen.has = game_data_has_section(f.service, 13, &seen.present);
    seen.profile_ok = game_data_get_profile(f.service, &seen.profile, &seen.profile_error);
    seen.context_ok = game_data_set_context(f.service, 1, &seen.ready_error);
    seen.set10 = game_data_set_section10_value(f.service, 7);
    seen.get10 = game_data_get_section10_value(f.service, &seen.value10);
    seen.ready = game_data_is_ready(f.service, &seen.ready_flag, &seen.ready_error);
    int32_t flag = 0;
    // The forms ending in _local do not hand over to the owner, so on the worker they must fail
    // with ZARN_EPERM instead of touching the data.
    seen.peek_local = game_data_peek_section_local(f.service, 0, &flag);
    ProfileState* p = nullptr;
    SessionState* s = nullptr;
    seen.state_local = game_data_get_state_local(f.service, &p, &s);
    MarkerRecord* m = nullptr;
    seen.marker_local = game_data_get_marker_record_local(f.service, &m);
  }));
  // Proves that the job ran on another thread; otherwise the calls would have been plain owner
  // calls and shown nothing about the hand-over.
  EXPECT_NE(seen.thread, (uint64_t)platform_thread_identity());
  EXPECT_EQ(seen.has, 0);
  EXPECT_EQ(seen.present, 1);
  EXPECT_EQ(seen.profile_ok, 1);
  EXPECT_EQ(seen.profile, f.service->profile);
  EXPECT_EQ(seen.context_ok, 1);
  // The context switch asked for by the worker took effect in the service itself.
  EXPECT_EQ(f.service->active_context, &f.service->contexts[1]);
  EXPECT_EQ(seen.set10, 0);
  EXPECT_EQ(seen.get10, 0);
  EXPECT_EQ(seen.value10, 7u);
  EXPECT_EQ(seen.ready, 1);
  EXPECT_EQ(seen.ready_flag, 1);
  EXPECT_EQ(seen.peek_local, ZARN_EPERM);
  EXPECT_EQ(seen.state_local, ZARN_EPERM);
  EXPECT_EQ(seen.marker_local, ZARN_EPERM);
  // The hand-overs must leave the busy mark clear, or the owner calls that follow would be
  // refused.
  EXPECT_EQ(f.service->busy, 0);
  // The same calls on the owner give the same answers.
  uint32_t value = 0;
  EXPECT_EQ(game_data_get_section10_value(f.service, &value), 0);
  EXPECT_EQ(value, 7u);

  // This thread is neither the owner nor the bound worker. Its results travel through the struct
  // because the thread function is a plain function pointer and cannot capture.
  struct Third {
    GameDataService* service;
    int has = -1, ensure = -1, error = -1;
  } third{f.service};
  PlatformThread t = {};
  ASSERT_EQ(platform_thread_start(&t, [](void* raw) {
              Third* a = (Third*)raw;
              int32_t present = 0;
              a->has = game_data_has_section(a->service, 0, &present);
              a->ensure = game_data_ensure_loaded(a->service, &a->error);
            }, &third), 0);
  // The join must come before the results are read, since the other thread writes them without a
  // lock.
  ASSERT_EQ(platform_thread_join(&t), 0);
  // The same refusal in both styles: a status of ZARN_EPERM, and a return of 0 with ZARN_EPERM in
  // error.
  EXPECT_EQ(third.has, ZARN_EPERM);
  EXPECT_EQ(third.ensure, 0);
  EXPECT_EQ(third.error, ZARN_EPERM);
}

// The worker's first call is posted before the owner's own first call starts the load; the
// load runs once and both see the same data.
TEST(GameData, ConcurrentFirstCallsFromBothThreadsLoadOnce) {
  // The order is forced, not left to timing. The worker posts its call and waits, the owner's own
  // call then performs the load, and run() afterwards serves the posted call, which finds the data
  // present. One settings call in total shows that the second request did not load again.
  WorkerHarness w;
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  ASSERT_EQ(game_data_bind_source(f.service, &w.worker), 0);
  ProfileState* from_worker = nullptr;
  ProfileState* from_owner = nullptr;
  int worker_ok = 0, worker_error = 0, owner_ok = 0, owner_error = 0;
  ASSERT_TRUE(w.run([&] { worker_ok = game_data_get_profile(f.service, &from_worker, &worker_error); },
                    [&] {
                      // An ASSERT inside this lambda leaves just the lambda, so the results start
                      // at 0 and the checks below fail if the wait times out.
                      ASSERT_TRUE(w.wait_posted());
                      owner_ok = game_data_get_profile(f.service, &from_owner, &owner_error);
                    }));
  EXPECT_EQ(worker_ok, 1) << worker_error;
  EXPECT_EQ(owner_ok, 1) << owner_error;
  EXPECT_NE(from_owner, nullptr);
  EXPECT_EQ(from_worker, from_owner);
  EXPECT_EQ(f.module.settings_calls.load(), 1u);
  // The service is not destroyed while the bound worker runs a job.
  int destroy_ok = -1, destroy_error = 0;
  int32_t present = 0;
  ASSERT_TRUE(w.run([&] { game_data_has_section(f.service, 0, &present); },
                    [&] {
                      ASSERT_TRUE(w.wait_posted());
                      // Tried while the worker's call is posted but not yet served. Destroying the
                      // service here would pull it away from under that call.
                      destroy_ok = game_data_destroy(&f.service, &destroy_error);
                    }));
  EXPECT_EQ(destroy_ok, 0);
  EXPECT_EQ(destroy_error, ZARN_EBUSY);
  ASSERT_NE(f.service, nullptr);
  EXPECT_EQ(f.service->retiring, 0u);
  // The worker's call was still served normally after the refused destroy.
  EXPECT_EQ(present, 1);
}

// A call that reaches the service while its load runs (as a pumped engine-thread call would)
// is told to come back; the load goes on and nothing is latched.
TEST(GameData, ACallDuringTheLoadIsBusyWithoutLatching) {
  // The module double calls in_load from within the load, on the same thread, which stands for a
  // call that re-enters the service halfway through.
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  // Holds the address of the fixture's service pointer, since the callback is a plain function
  // pointer and gets its data through raw.
  struct Inner {
    GameDataService** service;
    int rc = -1, ensure = -1, error = -1, state = -1;
  } inner{&f.service};
  f.module.in_load = [](void* raw) {
    Inner* in = (Inner*)raw;
    int32_t present = 0;
    in->rc = game_data_has_section(*in->service, 0, &present);
    in->ensure = game_data_ensure_loaded(*in->service, &in->error);
    ProfileState* profile = nullptr;
    SessionState* session = nullptr;
    in->state = game_data_get_state(*in->service, &profile, &session);  // busy, not "not loaded"
  };
  f.module.in_load_data = &inner;
  int error = 0;
  ASSERT_TRUE(game_data_ensure_loaded(f.service, &error)) << error;
  EXPECT_EQ(inner.rc, ZARN_EBUSY);
  EXPECT_EQ(inner.ensure, 0);
  EXPECT_EQ(inner.error, ZARN_EBUSY);
  EXPECT_EQ(inner.state, ZARN_EBUSY);
  // A latched error would make later accessors fail, so refusing the inner call must leave
  // sticky_error at 0 and let the outer load finish.
  EXPECT_EQ(f.service->sticky_error, 0);
  EXPECT_EQ(f.service->loaded, 1u);
  EXPECT_EQ(f.service->busy, 0);
}

// A failed load is latched: every later accessor reports the same error and nothing is read
// again.
TEST(GameData, LoadFailuresAreLatched) {
  // Each case breaks one input of the load. Creation still succeeds, because it does not read the
  // data, and the failure appears at the first ensure_loaded.
  struct Case {
    const char* name;
    void (*edit)(GameDataFixture&);
    int error;
  } cases[] = {
      {"no characters", [](GameDataFixture& f) { f.data.with_characters = false; }, ZARN_ENOENT},
      {"no rewards", [](GameDataFixture& f) { f.data.with_rewards = false; }, ZARN_ENOENT},
      {"bad catalogue", [](GameDataFixture& f) { f.data.bolt_ons.resize(8); }, ZARN_EINVAL},
      {"no settings", [](GameDataFixture& f) { f.module.has_settings = false; }, ZARN_EFAULT},
      {"no event set-up", [](GameDataFixture& f) { f.module.event_mode.has_setup = false; }, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameDataFixture f;
    // The edit has to come before start(), which builds the volume from the data files as they
    // stand.
    c.edit(f);
    ASSERT_TRUE(f.start());
    int error = 0;
    EXPECT_FALSE(game_data_ensure_loaded(f.service, &error));
    EXPECT_EQ(error, c.error);
    // The count after the failed load; it must not rise during the calls below, each of which
    // could otherwise have started a second load.
    uint32_t settings = f.module.settings_calls.load();
    // Starts at 1 to show that the failing call clears its out parameter.
    int32_t present = 1;
    EXPECT_EQ(game_data_has_section(f.service, 0, &present), c.error);
    EXPECT_EQ(present, 0);
    ProfileState* profile = nullptr;
    EXPECT_FALSE(game_data_get_profile(f.service, &profile, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(game_data_select_event_mode(f.service, 1, &error));
    EXPECT_EQ(error, c.error);
    uint32_t value = 0;
    EXPECT_EQ(game_data_get_section10_value(f.service, &value), c.error);
    // The two calls that do not load keep the answers they give before a load, ZARN_EBUSY and
    // ZARN_ENODATA, and do not pass on the latched error.
    EXPECT_EQ(game_data_peek_section(f.service, 0, &present), ZARN_EBUSY);
    SessionState* session = nullptr;
    EXPECT_EQ(game_data_get_state(f.service, &profile, &session), ZARN_ENODATA);
    EXPECT_EQ(f.module.settings_calls.load(), settings);  // not tried again
    EXPECT_EQ(f.service->busy, 0);
  }
}

// The error code alone loses detail, so the service also keeps the file layer's status, here the
// not-found kind for the missing characters file.
TEST(GameData, AFileFailureKeepsItsStatus) {
  GameDataFixture f;
  f.data.with_characters = false;
  ASSERT_TRUE(f.start());
  int error = 0;
  EXPECT_FALSE(game_data_ensure_loaded(f.service, &error));
  EXPECT_EQ(f.service->load_failure.status.kind, FILE_STATUS_NOT_FOUND);
  // The catalogue stays loaded and the destroy releases it.
  EXPECT_TRUE(f.service->catalogue.content.loaded);
}

// Release checks the catalogue before it frees anything. After the refusal the service must still
// be whole, with its loaded mark, sections and profile in place, so that the caller can try again.
TEST(GameData, ReleaseWaitsForABusyCatalogue) {
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  int error = 0;
  ASSERT_TRUE(game_data_ensure_loaded(f.service, &error));
  f.service->catalogue.busy = 1;
  EXPECT_FALSE(game_data_release(f.service, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  EXPECT_EQ(f.service->loaded, 1u);
  EXPECT_NE(f.service->sections[0], nullptr);
  EXPECT_NE(f.service->profile, nullptr);
  // Destroy meets the same obstacle and passes on the same ZARN_EBUSY.
  EXPECT_FALSE(game_data_destroy(&f.service, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  // Cleared so that the fixture's destructor, which expects the destroy to succeed, can do its
  // work.
  f.service->catalogue.busy = 0;
}

// Being loaded does not help once the service is retiring: ensure_loaded turns from success to
// ZARN_EBUSY.
TEST(GameData, RetiringServiceAnswersBusy) {
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  int error = 0;
  ASSERT_TRUE(game_data_ensure_loaded(f.service, &error));
  f.service->retiring = 1;
  EXPECT_FALSE(game_data_ensure_loaded(f.service, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  // Event selection gives the load's own error, never the retiring mark.
  EXPECT_FALSE(game_data_select_event_mode(f.service, 1, &error));
  // The load succeeded and left no error of its own to report, so the general ZARN_EIO comes back.
  EXPECT_EQ(error, ZARN_EIO);
  EXPECT_FALSE(game_data_set_event_name(f.service, "x", &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  f.service->retiring = 0;
}

TEST(GameData, EventSelectionGoesThroughTheEventSetUp) {
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  int error = 0;
  ASSERT_TRUE(game_data_select_event_mode(f.service, 2, &error)) << error;
  EXPECT_EQ(f.module.event_mode.setup.mode, 2);
  int32_t available = -1;
  // The event set-up also receives section 1's enable byte, which is 1 in the context the load
  // leaves active.
  ASSERT_TRUE(game_data_select_event_type(f.service, 3, &available, &error));
  EXPECT_EQ(available, 1);
  EXPECT_EQ(f.module.event_mode.last_section1_enable, 1);
  // Slot 5 is given type 3, the type selected above, so selecting the slot reports a match.
  f.module.event_mode.slot_types[5] = 3;
  int32_t match = -1;
  ASSERT_TRUE(game_data_select_event_slot(f.service, 5, &match, &error));
  EXPECT_EQ(match, 1);
  uint8_t slot = 0;
  ASSERT_TRUE(game_data_get_event_slot(f.service, &slot, &error));
  EXPECT_EQ(slot, 5);
  int32_t within = -1;
  // Too high a count is an answer and not a failure: the call returns 1 with error 0, and within
  // says 0. Callers must look at within.
  ASSERT_TRUE(game_data_set_event_count(f.service, 9, &within, &error));  // above the maximum
  EXPECT_EQ(within, 0);
  EXPECT_EQ(error, 0);
  ASSERT_TRUE(game_data_set_event_count(f.service, 2, &within, &error));
  EXPECT_EQ(within, 1);
  // Mode 3 is refused with ZARN_ENOTSUP, the code that a missing event set-up also gives below.
  EXPECT_FALSE(game_data_select_event_mode(f.service, 3, &error));
  EXPECT_EQ(error, ZARN_ENOTSUP);
  ASSERT_TRUE(game_data_set_event_name(f.service, "track7", &error));
  EXPECT_STREQ(f.module.event_mode.name, "track7");
  ASSERT_TRUE(game_data_set_event_option(f.service, 0xABCD, &error));
  EXPECT_EQ(f.module.event_mode.setup.option, 0xABCDu);
  ASSERT_TRUE(game_data_apply_event_setup(f.service, &error)) << error;
  EXPECT_EQ(f.module.event_mode.to_profile_calls, 1u);
  // While the image is reserved, the set-up must not be applied to the profile.
  f.service->image_reserved = 1;
  EXPECT_FALSE(game_data_apply_event_setup(f.service, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  f.service->image_reserved = 0;
  // Without an event set-up every selection is unsupported.
  f.module.event_mode.has_setup = false;
  EXPECT_FALSE(game_data_select_event_mode(f.service, 1, &error));
  EXPECT_EQ(error, ZARN_ENOTSUP);
  EXPECT_FALSE(game_data_set_event_count(f.service, 1, &within, &error));
  EXPECT_EQ(error, ZARN_ENOTSUP);
}

TEST(GameData, SectionValueMarkerHighScoresAndLocations) {
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  MarkerRecord* marker = nullptr;
  // The marker and high-score getters do not start a load, so before one they answer ZARN_EBUSY.
  EXPECT_EQ(game_data_get_marker_record(f.service, &marker), ZARN_EBUSY);  // no load
  HighScoreTables* scores = nullptr;
  EXPECT_EQ(game_data_get_high_scores(f.service, &scores), ZARN_EBUSY);
  // Starts at 99 so that the 0 below shows the out value is cleared even though the call fails.
  uint32_t value = 99;
  EXPECT_EQ(game_data_get_section10_value(f.service, &value), ZARN_ENODATA);  // loads, never set
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(game_data_set_section10_value(f.service, 7), 0);
  ASSERT_EQ(game_data_get_section10_value(f.service, &value), 0);
  EXPECT_EQ(value, 7u);
  ASSERT_EQ(game_data_get_marker_record(f.service, &marker), 0);
  // The state of a marker that has not been set: index -1 and set 0.
  EXPECT_EQ(marker->index, -1);
  EXPECT_EQ(marker->set, 0);
  int error = 0;
  ASSERT_TRUE(game_data_set_context(f.service, 1, &error));
  ASSERT_EQ(game_data_get_high_scores(f.service, &scores), 0);
  // The 777 that the fixture put into the caller's tables before creation has reached the
  // service's copy.
  EXPECT_EQ(scores->tables[3][1].score, 777);
  EXPECT_NE(scores, &f.high_scores);  // the service's own copy
  ASSERT_EQ(game_data_get_high_scores_local(f.service, &scores), 0);
  // The fixture fills 22 entries with key 100 + i and count 1000 + i, so key 105 is entry 5 with
  // value 1005, and key 121 below is the last entry, 21, with 1021.
  ASSERT_EQ(game_data_get_location_value(f.service, 105, &value), 0);
  EXPECT_EQ(value, 1005u);
  // An unknown key is no error in either lookup: the value form gives 0, the entry form gives
  // entry 0. Callers of the entry form have to compare entry.key with the key they asked for.
  ASSERT_EQ(game_data_get_location_value(f.service, 7, &value), 0);
  EXPECT_EQ(value, 0u);
  LocationEntry entry = {};
  ASSERT_EQ(game_data_get_location_entry(f.service, 121, &entry), 0);
  EXPECT_EQ(entry.count, 1021u);
  ASSERT_EQ(game_data_get_location_entry(f.service, 7, &entry), 0);
  EXPECT_EQ(entry.key, 100u);  // entry 0 when no key matches
  EXPECT_EQ(game_data_get_location_value(f.service, 7, nullptr), ZARN_EINVAL);
}

}  // namespace
