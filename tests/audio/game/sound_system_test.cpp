// The sound system's creation over the real engine libraries and a scripted output: the
// fifteen stages with a failure at each, the outer checks, the re-attach of a live record,
// the loading-screen bank, the output modes; the borrow counters with their refusals,
// among them a world borrow from a second thread while the owner retires; the tuning.
#include "audio/game/sound_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio/engine/bank/bank_slot.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_system_rig.h"

namespace {

// A derived fixture that overrides SetUp has to call this one itself, as BorrowTest does, or its
// tests would run without the x87 environment.
struct SystemTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(x87_environment_init(), 1); }
};

}  // namespace

TEST_F(SystemTest, FifteenStagesMakeTheLiveRecordWithTheLoadingBank) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  ASSERT_EQ(rig.create(), 0);
  SoundSystem* s = rig.audio->sound_system;
  ASSERT_NE(s, nullptr);
  // Success is a hand-over: the record appears in sound_system and the staging pointer goes empty.
  // The failure test below checks for the reverse pair.
  EXPECT_EQ(rig.audio->staging_sound_system, nullptr);
  EXPECT_EQ(s->creation_stage, 15u);
  EXPECT_EQ(rig.audio->creating, 0u);
  EXPECT_EQ(s->services, rig.audio.get());
  EXPECT_EQ(rig.audio->context, &rig.device.context);
  EXPECT_EQ(rig.audio->owner_context, &rig.device.context);
  EXPECT_EQ(rig.audio->world_player, &s->world_player);
  EXPECT_EQ(rig.audio->music, &s->music.library);
  EXPECT_EQ(rig.audio->speech_runtime, &s->speech);
  EXPECT_EQ(s->host_owner.host, &s->host);
  EXPECT_EQ(s->output_mode, 1);
  EXPECT_EQ(s->music.library.song_count, 4u);
  EXPECT_EQ(s->config.playlist_count, 2u);
  EXPECT_EQ(s->config.enabled_songs, 3u);  // Rock: song00 and song01
  EXPECT_EQ(s->config.mix_group_count, 3u);
  EXPECT_EQ(s->config.language_mask, 1);
  EXPECT_NE(s->config.language_archive, nullptr);
  EXPECT_EQ(s->tick_hook_registered, 1u);
  EXPECT_EQ(s->event_end.chosen_kind, 23);
  EXPECT_EQ(s->event_end.next_kind, 23);
  EXPECT_EQ(s->level_request.kind, 23);
  EXPECT_EQ(s->level_request.handle[2], -1);
  EXPECT_EQ(s->mix_group_current, -1);
  EXPECT_EQ(s->commentary_mode, 1u);
  EXPECT_EQ(s->command_ring.capacity, 200u);
  // EXPECT_EQ on floats is an exact comparison, so even a last-digit change in how this level is
  // computed fails the test.
  EXPECT_EQ(s->mix.bus[5].requested, 0.90909094f);
  EXPECT_EQ(s->mix.buses9_10_link, 1u);
  EXPECT_EQ(s->speech.mix, &s->mix);
  EXPECT_EQ(s->speech.host, &s->host);
  // A marker address: it is compared here and never dereferenced.
  EXPECT_EQ(rig.audio->speech_system, reinterpret_cast<SpeechSystem*>(0x5150));
  // The loading-screen bank went into slot 13.
  const BankSlot& slot = s->host.banks.slots[SOUND_LOADING_BANK_SLOT];
  EXPECT_STREQ(slot.name, SOUND_LOADING_BANK_PATH);
  EXPECT_EQ(slot.state, 1);
  // Only the sign is checked, so the test does not depend on which blob the bank was given.
  EXPECT_GE(slot.blob_index, 0);
  // A second call re-attaches the timer table and builds nothing.
  uint32_t hooks = sound_device_hook_count(&rig.audio->device);
  ASSERT_EQ(rig.create(), 0);
  EXPECT_EQ(rig.audio->sound_system, s);
  EXPECT_EQ(sound_device_hook_count(&rig.audio->device), hooks);
  // The count covers both create calls; a second call that went through the speech output again
  // would push it past three.
  EXPECT_EQ(rig.speech.calls.size(), 3u);
  EXPECT_TRUE(rig.teardown());
}

TEST_F(SystemTest, AFailureAtEachStageStopsThereAndLeavesTheRecordStaging) {
  // Each stage needs a fresh rig, because a failed creation leaves its staging record behind and
  // that record blocks any further attempt.
  for (uint32_t stage = 1; stage <= 15; ++stage) {
    SCOPED_TRACE(stage);
    SoundSystemRig rig;
    ASSERT_TRUE(rig.start());
    // The code differs for each stage, 41 to 55, so the returned value proves which stage stopped.
    // With stage 3 the call returns 43 and creation_stage stays at 2.
    StageFault fault{stage, 40 + (int)stage};
    {
      // The fault ends with this block. The second create below therefore runs without it, and its
      // ZARN_EBUSY comes from the record left in staging.
      FaultScope scope(&fault);
      EXPECT_EQ(rig.create(), 40 + (int)stage);
    }
    SoundSystem* s = rig.audio->staging_sound_system;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(rig.audio->sound_system, nullptr);
    // creation_stage counts finished stages, not the one being tried: a fault at stage 1 leaves 0
    // and one at stage 15 leaves 14.
    EXPECT_EQ(s->creation_stage, stage - 1);
    EXPECT_EQ(rig.audio->creating, 0u);
    EXPECT_EQ(rig.create(), ZARN_EBUSY);  // nothing is retried
    EXPECT_EQ(s->creation_stage, stage - 1);
    EXPECT_TRUE(rig.teardown());
  }
}

TEST_F(SystemTest, RealFailuresStopAtTheirStage) {
  // Here stage is the last one that finished, so the missing catalogue with its 3 means that the
  // fourth stage failed. The files and the three scripted speech answers are the only inputs that
  // vary.
  struct Case {
    const char* what;
    const char* drop;  // a file left out
    int speech_create, speech_voices, voices_held;
    int rc;
    uint32_t stage;
  };
  // The last two rows differ only in voices_held. Running out of memory with no voice made is
  // tolerated and creation goes on to 15 with status 0; with one voice already made the same error
  // stops it at 13.
  const Case cases[] = {
      {"no music catalogue", MUSIC_LIBRARY_PATH, 0, 0, 0, ZARN_ENOENT, 3},
      {"no playlist file", SOUND_PLAYLIST_PATH, 0, 0, 0, ZARN_ENODATA, 8},
      {"no mix file", SOUND_MIX_PATH, 0, 0, 0, ZARN_ENODATA, 9},
      {"speech system unbuilt", nullptr, ZARN_ENOTSUP, 0, 0, ZARN_ENOTSUP, 12},
      {"voices short of memory", nullptr, 0, ZARN_ENOMEM, 0, 0, 15},
      {"voices short of memory with one made", nullptr, 0, ZARN_ENOMEM, 1, ZARN_ENOMEM, 13},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    SoundSystemRig rig;
    std::vector<XisoInputFile> files;
    for (XisoInputFile& f : sound_system_files()) {
      // A null drop keeps the whole file set, so those rows can only fail through the scripted
      // speech answers.
      if (!k.drop || f.path != k.drop) files.push_back(f);
    }
    ASSERT_TRUE(rig.start(files));
    // The answers have to be in place before create, which is where the speech stages ask for
    // them.
    rig.speech.create = k.speech_create;
    rig.speech.voices = k.speech_voices;
    rig.speech.voices_held = k.voices_held;
    EXPECT_EQ(rig.create(), k.rc);
    // One row succeeds and the others fail, so the record may be live or staging; the rig's
    // accessor is used in place of either pointer.
    SoundSystem* s = rig.record();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->creation_stage, k.stage);
    EXPECT_EQ(rig.audio->sound_system != nullptr, k.rc == 0);
    EXPECT_TRUE(rig.teardown());
  }
}

TEST_F(SystemTest, TheOuterChecksComeFirst) {
  SoundSystemRig rig;
  ASSERT_TRUE(rig.start());
  SoundSystemCreate a = rig.args();
  EXPECT_EQ(sound_system_create(nullptr, &a), ZARN_EINVAL);
  EXPECT_EQ(sound_system_create(rig.audio.get(), nullptr), ZARN_EINVAL);
  // Each variant is a copy of the complete arguments with one pointer removed, so a refusal can
  // only come from that pointer. The copy is refreshed before the second variant for the same
  // reason.
  SoundSystemCreate missing = a;
  missing.read_priority = nullptr;
  EXPECT_EQ(sound_system_create(rig.audio.get(), &missing), ZARN_EINVAL);
  missing = a;
  missing.module = nullptr;
  EXPECT_EQ(sound_system_create(rig.audio.get(), &missing), ZARN_EINVAL);
  // The flags are raised one at a time and lowered again, so each has to cause the refusal alone.
  for (uint32_t* flag : {&rig.audio->tearing_down, &rig.audio->retiring, &rig.audio->creating}) {
    *flag = 1;
    EXPECT_EQ(rig.create(), ZARN_EBUSY);
    *flag = 0;
  }
  // A refused call must leave no staging record, otherwise the valid create further down would
  // answer ZARN_EBUSY.
  EXPECT_EQ(rig.audio->staging_sound_system, nullptr);
  EXPECT_EQ(rig.audio->speech_tuning.filled, 0u);  // filled by the first call past the checks
  // Off the owner thread.
  int rc = 0;
  std::thread other([&] { rc = sound_system_create(rig.audio.get(), &a); });
  // The join comes before rc is read, which is why a plain int is enough to carry the result
  // between the threads.
  other.join();
  EXPECT_EQ(rc, ZARN_EPERM);
  ASSERT_EQ(rig.create(), 0);
  EXPECT_EQ(rig.audio->speech_tuning.filled, 1u);
  // A retired record blocks even the re-attach that a second create would otherwise perform. The
  // flag is lowered again before the teardown.
  rig.audio->sound_system->retired = 1;
  EXPECT_EQ(rig.create(), ZARN_EBUSY);
  rig.audio->sound_system->retired = 0;
  EXPECT_TRUE(rig.teardown());
}

TEST(SoundOutputMode, BitsTwelveAndThirteen) {
  // Indexed by the two-bit value: 0 and 3 both give mode 1, 1 gives mode 2 and 2 gives mode 0.
  const int32_t modes[4] = {1, 2, 0, 1};
  for (uint32_t v = 0; v < 4; ++v) {
    EXPECT_EQ(sound_output_mode_of(v << 12), modes[v]) << v;
    // The mask sets every bit except 12 and 13, so the answer must not depend on the rest of the
    // word. For v = 1 the input is 0xFFFFDFFF and the mode is still 2.
    EXPECT_EQ(sound_output_mode_of(v << 12 | 0xFFFFCFFFu), modes[v]) << v;
  }
}

// ---- borrows --------------------------------------------------------------------------------

struct BorrowTest : SystemTest {
  SoundSystemRig rig;
  // Points at the live record held by the rig's services; the fixture does not own it.
  SoundSystem* s = nullptr;
  void SetUp() override {
    SystemTest::SetUp();
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
  }
  void TearDown() override { EXPECT_TRUE(rig.teardown()); }
};

TEST_F(BorrowTest, EachCounterBorrowsReturnsAndRefuses) {
  // The three counters share one contract, so one body tests them all. word points at the real
  // counter in the services, which lets the test both read it and force it to a limit.
  struct Counter {
    const char* what;
    int (*borrow)(SoundSystem*);
    int (*give_back)(SoundSystem*);
    uint32_t* word;
  };
  const Counter counters[] = {
      {"requests", sound_system_borrow_requests, sound_system_return_requests, &rig.audio->request_borrows},
      {"avalanche", sound_system_borrow_avalanche, sound_system_return_avalanche, &rig.audio->avalanche_borrows},
      {"session", sound_system_borrow_session, sound_system_return_session, &rig.audio->session_borrows},
  };
  for (const Counter& c : counters) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.give_back(s), ZARN_EINVAL);  // at zero
    EXPECT_EQ(c.borrow(s), 0);
    EXPECT_EQ(c.borrow(s), 0);
    EXPECT_EQ(*c.word, 2u);
    EXPECT_EQ(c.give_back(s), 0);
    EXPECT_EQ(*c.word, 1u);
    *c.word = AUDIO_BORROWS_FULL;
    // At the limit the borrow is refused and the word stays as it was, so the count can never wrap
    // round to zero while borrows are out.
    EXPECT_EQ(c.borrow(s), ZARN_EOVERFLOW);
    EXPECT_EQ(*c.word, AUDIO_BORROWS_FULL);
    *c.word = 1;
    // Each round starts and ends with the word at 1: the refused borrow leaves 1, the return makes
    // it 0, the second refused borrow leaves 0, and the borrow after the flag is lowered brings
    // back 1.
    for (uint32_t* flag : {&rig.audio->tearing_down, &rig.audio->retiring, &s->retired}) {
      *flag = 1;
      EXPECT_EQ(c.borrow(s), ZARN_EBUSY);
      EXPECT_EQ(c.give_back(s), 0);  // returns do not look at the retirement
      EXPECT_EQ(c.borrow(s) == 0, false);
      *flag = 0;
      ASSERT_EQ(c.borrow(s), 0);
    }
    EXPECT_EQ(c.borrow(nullptr), ZARN_EINVAL);
    // With no live record in the services, s is no longer accepted, and here even the return is
    // refused. The pointer is put back because the rest of the test and the teardown need it.
    rig.audio->sound_system = nullptr;
    EXPECT_EQ(c.borrow(s), ZARN_EINVAL);
    EXPECT_EQ(c.give_back(s), ZARN_EINVAL);
    rig.audio->sound_system = s;
    int rc = 0;
    std::thread other([&] { rc = c.borrow(s); });
    other.join();
    EXPECT_EQ(rc, ZARN_EPERM);
    *c.word = 0;
  }
}

// A renderer's owner link that runs posted calls on the owner thread's pump.
// A race session's count and the services' session borrows move together or not at all.
TEST_F(BorrowTest, ARaceSessionsBorrowMovesWithTheServicesSessionBorrows) {
  std::unique_ptr<RaceSession> race(new RaceSession());
  // A reference, so the assignments below write the real counter in the services.
  uint32_t& services = rig.audio->session_borrows;
  EXPECT_EQ(sound_session_borrow_move(s, race.get(), 1), 0);
  EXPECT_EQ(race->borrows, 1u);
  EXPECT_EQ(services, 1u);
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side);
    (side == 0 ? race->borrows : services) = UINT32_MAX;
    // One side is full and the other stands at 1. Both limits have to be checked before either
    // count is written, or the other side would already read 2 here.
    EXPECT_EQ(sound_session_borrow_move(s, race.get(), 1), ZARN_EOVERFLOW);
    EXPECT_EQ(side == 0 ? services : race->borrows, 1u) << "the other does not move";
    race->borrows = services = 1;
  }
  EXPECT_EQ(sound_session_borrow_move(s, race.get(), -1), 0);
  EXPECT_EQ(race->borrows, 0u);
  EXPECT_EQ(services, 0u);
  // Going down, the two counts are not tied in the same way: with the session at 0 and the
  // services at 1 the call reports ZARN_EINVAL and still takes the services to 0.
  services = 1;
  EXPECT_EQ(sound_session_borrow_move(s, race.get(), -1), ZARN_EINVAL) << "the session's count at zero";
  EXPECT_EQ(services, 0u) << "the other still drops";
  EXPECT_EQ(sound_session_borrow_move(s, nullptr, 1), ZARN_EINVAL);
}

// Carries a call from a foreign thread to the test's thread. post stores the function, raises
// pending and spins; run_one executes it and lowers pending, which releases the poster. There is
// one slot, so a second post before run_one would overwrite the first.
struct OwnerPump {
  std::mutex lock;
  void (*fn)(void*) = nullptr;
  void* data = nullptr;
  // The handshake between the threads. It goes up only after fn and data are stored, and down only
  // after fn has returned, so the poster's data stays alive for the whole call.
  std::atomic<int> pending{0};
  std::atomic<int> ran{0};
  // Runs on the calling thread. It returns 1 once the function has run, or 0 with ZARN_EIO in
  // error if nobody pumped in time. The draw context is ignored, which is why a made-up pointer
  // can be used.
  static int post(void* c, DrawContext*, void (*fn)(void*), void* data, int32_t* error) {
    OwnerPump* p = static_cast<OwnerPump*>(c);
    {
      std::lock_guard<std::mutex> g(p->lock);
      p->fn = fn;
      p->data = data;
    }
    p->pending = 1;
    // A time limit turns a pump that is never run into a reported failure in place of a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (p->pending.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (p->pending.load()) {
      *error = ZARN_EIO;
      return 0;
    }
    return 1;
  }
  // Call this only after pending has been seen as 1, since before the first post fn is null.
  void run_one() {
    std::lock_guard<std::mutex> g(lock);
    fn(data);
    // Counted before pending drops, so a poster that has been released already sees its call in
    // ran.
    ++ran;
    pending = 0;
  }
};

TEST_F(BorrowTest, WorldFormsRunOnTheOwnerWhereverTheyAreCalled) {
  // Starts at a value the calls never write, so the 0 checked below shows that a refusal clears
  // the flag.
  int32_t changed = 7;
  EXPECT_EQ(sound_system_return_world(rig.audio.get(), &changed), ZARN_EINVAL);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(sound_system_borrow_world(rig.audio.get(), &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(rig.audio->world_borrows, 1u);
  rig.audio->world_borrows = AUDIO_BORROWS_FULL;
  EXPECT_EQ(sound_system_borrow_world(rig.audio.get(), &changed), ZARN_EOVERFLOW);
  EXPECT_EQ(changed, 0);
  rig.audio->world_borrows = 0;
  EXPECT_EQ(sound_system_borrow_world(nullptr, &changed), ZARN_EINVAL);
  EXPECT_EQ(sound_system_borrow_world(rig.audio.get(), nullptr), ZARN_EINVAL);

  // From another thread without the renderer's link: 1.
  int rc = 0;
  std::thread bare([&] { rc = sound_system_borrow_world(rig.audio.get(), &changed); });
  bare.join();
  EXPECT_EQ(rc, ZARN_EPERM);

  OwnerPump pump;
  // The table hands its context to the posted function, so it must be the pump while post is
  // installed. The last line of the test points it back at the slots for the teardown.
  rig.slots.ops.context = &pump;
  rig.slots.ops.draw_context_run_on_owner = OwnerPump::post;
  rig.audio->draw = reinterpret_cast<DrawContext*>(0x77);
  // The owner retires while the other thread's borrow is posted: 16, flag 0.
  std::atomic<int> other_rc{-1};
  int32_t other_changed = 9;
  std::thread other([&] { other_rc = sound_system_borrow_world(rig.audio.get(), &other_changed); });
  // Destroying a joinable std::thread ends the process, and the assertion below can return early.
  // Being declared after the thread, this guard is destroyed first and joins it; the poster leaves
  // through its own time limit.
  struct Join {
    std::thread* t;
    ~Join() {
      if (t->joinable()) t->join();
    }
  } join{&other};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!pump.pending.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(pump.pending.load(), 1);
  // Raised after the call was posted and before it runs. The borrow can only answer busy if it
  // looks at the flag on the owner thread, inside the posted function.
  rig.audio->retiring = 1;
  pump.run_one();
  other.join();
  EXPECT_EQ(other_rc.load(), ZARN_EBUSY);
  EXPECT_EQ(other_changed, 0);
  EXPECT_EQ(rig.audio->world_borrows, 0u);
  rig.audio->retiring = 0;
  // And a posted borrow that succeeds.
  std::thread again([&] { other_rc = sound_system_borrow_world(rig.audio.get(), &other_changed); });
  while (!pump.pending.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  pump.run_one();
  again.join();
  EXPECT_EQ(other_rc.load(), 0);
  EXPECT_EQ(other_changed, 1);
  EXPECT_EQ(rig.audio->world_borrows, 1u);
  // The refused borrow counts as well as the successful one: both were carried to the owner
  // thread.
  EXPECT_EQ(pump.ran.load(), 2);
  EXPECT_EQ(sound_system_return_world(rig.audio.get(), &changed), 0);
  EXPECT_EQ(rig.audio->world_borrows, 0u);
  rig.slots.ops.context = &rig.slots;
}

TEST_F(BorrowTest, TheTuningAnswersItsTwoLevels) {
  float v = 0.0f;
  EXPECT_EQ(sound_speech_tuning_get(s, 0, &v), 0);
  EXPECT_EQ(v, 100.0f);
  EXPECT_EQ(sound_speech_tuning_get(s, 3, &v), 0);
  EXPECT_EQ(v, 29.997713f);
  EXPECT_EQ(sound_speech_tuning_get(nullptr, 0, &v), ZARN_EINVAL);
  EXPECT_EQ(sound_speech_tuning_get(s, 0, nullptr), ZARN_EINVAL);
  // Until the table is marked as filled a reader gets ZARN_ENOTSUP, not whatever values it holds.
  rig.audio->speech_tuning.filled = 0;
  EXPECT_EQ(sound_speech_tuning_get(s, 0, &v), ZARN_ENOTSUP);
  rig.audio->speech_tuning.filled = 1;
  const SpeechTuning& t = rig.audio->speech_tuning;
  EXPECT_EQ(t.curve_distance[2], 550.0f);
  EXPECT_EQ(t.curve_value[0], 33.0f);
  // The speech runtime holds pointers to these two levels, so the check goes through them and not
  // through the table.
  EXPECT_EQ(*s->speech.duck_level, 0.9999025f);
  EXPECT_EQ(*s->speech.duck_time, 0.6499994f);
}
