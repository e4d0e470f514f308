// The avalanche rumble over a created sound system through the avalanche's own acquire,
// update and release: the looping sound placed at the rumble's position with the listened
// rider's volume, the slot's update following the chunks, the users counted, the stop
// that fades the sound out and leaves no slot keyed by the rumble, the avalanche borrow,
// and the refusals of the sound side.
#include "audio/game/avalanche_sound.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// The slot index the rumble's instrument names. SetUp points this slot at the loading bank's data
// and TearDown puts the saved entry back, so both depend on the same index.
constexpr int32_t kBankSlot = 9;
constexpr int32_t kInstrument = 5;

// Takes the standard sound system files and swaps in a loading bank of eight one-layer
// instruments. The tests need indices 5 (the rumble) and 6 (the stray sound), so eight entries, 0
// to 7, cover both.
std::vector<XisoInputFile> rumble_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(8, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  // The archive is found by its path, and a list without that path comes back unchanged.
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// Builds a one-rider race session and a one-chunk avalanche around a real sound system. Because
// the module's gameplay context, the avalanche neighbour table and one bank slot are replaced for
// the test, the previous value of each is kept in a field for TearDown.
struct RumbleSound : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  // Starts as a copy of the unbuilt table, so an entry that avalanche_sound_fill leaves alone
  // still has that table's value.
  AvalancheNeighbourOps ops = *avalanche_neighbours_unbuilt();
  const AvalancheNeighbourOps* before = nullptr;
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  GameplayContext* module_context = nullptr;
  // The handle keeps the rider alive for the whole test, while the session stores just its raw
  // pointer.
  RiderHandle player = rider_build(RIDER_KIND_HUMAN);
  // These five objects form the smallest avalanche the rumble can walk: the system points at the
  // run, and the run at its group and its chunk, which points at its member. They are fixture
  // fields so that the pointers stay valid through the test.
  AvalancheSystem system = {};
  AvalancheGroup group = {};
  AvalancheRun run = {};
  AvalancheChunk chunk = {};
  AvalancheMember member = {};
  AvalancheRumble* r = nullptr;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(rumble_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    // The count is checked first because the next lines index the slot table directly.
    ASSERT_GT(s->host.banks.count, (uint64_t)kBankSlot);
    saved = s->host.banks.slots[kBankSlot];
    s->host.banks.slots[kBankSlot].state = 1;
    // Slot 9 borrows the loading slot's blob, so instrument 5 in slot 9 resolves to the bank built
    // by rumble_files without a second bank being loaded.
    s->host.banks.slots[kBankSlot].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    s->avalanche.instrument = {1, kInstrument, kBankSlot};
    // The table is filled before it is installed, and install returns the one it replaces, which
    // TearDown needs.
    avalanche_sound_fill(&ops);
    before = avalanche_neighbours_install(&ops);
    GameModule* m = game_module_current_get();
    ASSERT_NE(m, nullptr);
    module_context = m->gameplay_context;
    m->gameplay_context = g.get();
    g->course_slots.open = 1;
    g->session.initialised = 1;
    g->session.rider_count = 1;
    g->session.human_count = 1;
    g->session.riders[0] = player.get();
    player->links.race_session = &g->session;
    // Gives the rider the position 10, 20, 30. The distinct values let a test tell the components
    // apart: position[2] is later expected to be 30.
    for (int k = 0; k < 3; ++k) player->position.bounds.position.v[k] = 10.0f * (float)(k + 1);
    player->position.bounds.position.v[3] = 1.0f;
    system.initialised = 1;
    system.runs[0] = &run;
    run.group = &group;
    run.chunks = &chunk;
    chunk.member = &member;
    chunk.scale = 1.0f;
    // place() reads the rider's position, so it has to come after the loop that sets it.
    place(0.0f);
    r = &s->avalanche.rumble;
  }
  void TearDown() override {
    if (GameModule* m = game_module_current_get()) m->gameplay_context = module_context;
    avalanche_neighbours_install(before);
    if (!s) return;
    // Sounds are stopped before the bank slot is restored, since they may still play from its
    // borrowed blob. A stop can take several calls, so it is repeated with the same status until
    // the slot is free, with 100 as the bound against a hang.
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
    s->host.banks.slots[kBankSlot] = saved;
  }
  // The chunk at distance d along x from the rider.
  void place(float d) {
    // Copies the rider's four components and then shifts x, so the distance is exactly d. With the
    // rider at x = 10, place(9500) puts the chunk at x = 9510.
    for (int k = 0; k < 4; ++k) chunk.display_position[k] = player->position.bounds.position.v[k];
    chunk.display_position[0] += d;
  }
  // Finds the rumble's slot by its frame callback rather than by id, so it also finds a slot that
  // r->sound_id doesn't name. The first match is returned, or null when no slot has the hook.
  SoundSlot* rumble_slot() const {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].frame_callback.callback == avalanche_rumble_hook)
        return &s->host.slots[i];
    return nullptr;
  }
  // Calls release until it reports done and returns the last call's result. Running out of calls
  // gives -1, which keeps a release that doesn't finish apart from one that ends with an error.
  int release_all(int limit = 100000) {
    int done = 0, rc = 0, calls = 0;
    while (!done && calls++ < limit) rc = avalanche_rumble_release(r, &done);
    return done ? rc : -1;
  }
};

}  // namespace

TEST_F(RumbleSound, TheFirstRunStartsTheLoopAtTheRidersDistanceAndTheLastStopsIt) {
  ASSERT_EQ(avalanche_rumble_acquire(r, rig.audio.get(), &system), 0);
  EXPECT_EQ(r->playing, 1);
  EXPECT_EQ(r->users, 1u);
  EXPECT_EQ(r->rider_index, 0);
  SoundSlot* slot = rumble_slot();
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->id, r->sound_id);
  EXPECT_EQ(slot->instrument, kInstrument);
  EXPECT_EQ(slot->base_volume, 127) << "the chunk is at the rider";
  EXPECT_EQ(slot->frame_callback.user, (void*)r);
  EXPECT_EQ(slot->volume_scale_ptr, &s->mix.bus[SOUND_RUMBLE_BUS].final_gain);
  EXPECT_EQ(slot->audible_distance, 100.0f);
  EXPECT_EQ(slot->rolloff_distance, 100.0f) << "it fades over the distance it is heard at";
  ASSERT_NE(slot->attachment, nullptr);
  // Compares addresses: the attachment must refer to the rumble's own position array, not to a
  // copy that would stop following it.
  EXPECT_EQ(slot->attachment->data.source, (const void*)r->position);
  EXPECT_EQ(s->host.params.depth, -1) << "the start's frame is popped";
  // A second run only counts a user.
  ASSERT_EQ(avalanche_rumble_acquire(r, rig.audio.get(), &system), 0);
  EXPECT_EQ(r->users, 2u);
  uint32_t hooked = 0;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) hooked += s->host.slots[i].frame_callback.callback == avalanche_rumble_hook;
  EXPECT_EQ(hooked, 1u);
  // The slot's update follows the chunks.
  place(9500.0f);
  // The hook is called by hand with a 0.016 step, so no mixing has to run. Its 64-bit result holds
  // two words, checked separately: 0 in the low half and 1 in the high half.
  const uint64_t u = slot->frame_callback.callback(slot->frame_callback.user, slot, 0.016f);
  EXPECT_EQ((uint32_t)u, 0u);
  EXPECT_EQ(u >> 32, 1u);
  // Read after the hook has run, because the hook refreshes r->proximity from the moved chunk. The
  // bounds show that 9500 lies in the fading range, neither full nor silent.
  const int32_t want = avalanche_rumble_volume(&r->proximity);
  EXPECT_GT(want, 0);
  EXPECT_LT(want, 127);
  EXPECT_EQ(slot->base_volume, want);
  place(20000.0f);
  slot->frame_callback.callback(slot->frame_callback.user, slot, 0.016f);
  EXPECT_EQ(slot->base_volume, 0) << "out of hearing";
  // The first stop leaves the other run's sound playing; the last fades it out.
  int done = 0;
  // Users go from 2 to 1 here, so the release is done in one call with nothing to stop.
  ASSERT_EQ(avalanche_rumble_release(r, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_NE(rumble_slot(), nullptr);
  // A stray slot keyed by the rumble's hook is stopped too.
  ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(player.get()), player.get()), 0);
  SoundRequest q = {};
  int32_t stray = -1;
  // The stray starts as an ordinary request for instrument 6 by the rider. Replacing its callback
  // below makes it look like a second rumble slot, one whose id the rumble has not recorded.
  ASSERT_EQ(sound_request_play(s, player.get(), kBankSlot, 6, 50, &s->mix.bus[3].final_gain, nullptr, &q, &stray), 0);
  SoundSlot* other = nullptr;
  ASSERT_EQ(sound_slot_find(&s->host, SOUND_SLOT_INSTANCE, stray, &other), 0);
  ASSERT_NE(other, nullptr);
  other->frame_callback = {avalanche_rumble_hook, r};
  EXPECT_EQ(release_all(), 0);
  EXPECT_EQ(rumble_slot(), nullptr) << "no slot keyed by the rumble";
  EXPECT_EQ(r->playing, 0);
  EXPECT_EQ(r->sound, nullptr);
  EXPECT_EQ(s->avalanche.stop_phase, 0u);
  // And a new run starts it again.
  place(0.0f);
  ASSERT_EQ(avalanche_rumble_acquire(r, rig.audio.get(), &system), 0);
  EXPECT_NE(rumble_slot(), nullptr);
  EXPECT_EQ(release_all(), 0);
}

// With the instrument's first field at 0, acquire still succeeds but leaves sound_id at -1 and
// takes no slot. A single release call is then enough, as there is no sound to fade.
TEST_F(RumbleSound, WithoutItsInstrumentTheRumblePlaysNothingAndStopsAtOnce) {
  s->avalanche.instrument = {0, kInstrument, kBankSlot};
  ASSERT_EQ(avalanche_rumble_acquire(r, rig.audio.get(), &system), 0);
  EXPECT_EQ(r->sound_id, -1);
  EXPECT_EQ(rumble_slot(), nullptr);
  int done = 0;
  EXPECT_EQ(avalanche_rumble_release(r, &done), 0);
  EXPECT_EQ(done, 1);
}

TEST_F(RumbleSound, TheSoundSideRefuses) {
  AudioServices* a = rig.audio.get();
  // Off the owner thread.
  int off = -1, off_release = -1;
  // Results are stored and checked after the join, so the assertions run on the test's thread. The
  // same call with the same services passes on the owner thread just below.
  std::thread([&] {
    off = avalanche_rumble_sound_check(nullptr, a, 1);
    off_release = avalanche_rumble_sound_check(nullptr, a, 0);
  }).join();
  EXPECT_EQ(off, ZARN_EPERM);
  EXPECT_EQ(off_release, ZARN_EPERM);
  EXPECT_EQ(avalanche_rumble_sound_check(nullptr, a, 1), 0);
  // Null services give a different error depending on the last argument: EINVAL for an acquire
  // (1), EPERM for a release (0).
  EXPECT_EQ(avalanche_rumble_sound_check(nullptr, nullptr, 1), ZARN_EINVAL);
  EXPECT_EQ(avalanche_rumble_sound_check(nullptr, nullptr, 0), ZARN_EPERM);
  // Retiring blocks new acquires but still lets a release through, so sounds already held can be
  // given back during shutdown.
  a->retiring = 1;
  EXPECT_EQ(avalanche_rumble_sound_check(nullptr, a, 1), ZARN_EBUSY);
  EXPECT_EQ(avalanche_rumble_acquire(r, a, &system), ZARN_EBUSY);
  EXPECT_EQ(r->users, 0u) << "a refused acquire counts no user";
  EXPECT_EQ(avalanche_rumble_sound_check(nullptr, a, 0), 0) << "a release still may";
  a->retiring = 0;
  EXPECT_EQ(avalanche_sound_rumble(nullptr, a), r);
  EXPECT_EQ(avalanche_sound_rumble(nullptr, nullptr), nullptr);
  // The avalanche borrow.
  const uint32_t borrows = a->avalanche_borrows;
  ASSERT_EQ(avalanche_sound_borrow(nullptr, a), 0);
  EXPECT_EQ(a->avalanche_borrows, borrows + 1);
  ASSERT_EQ(avalanche_sound_return(nullptr, a), 0);
  EXPECT_EQ(a->avalanche_borrows, borrows);
  EXPECT_EQ(avalanche_sound_borrow(nullptr, nullptr), ZARN_EINVAL);
  // The rider: a session index past the riders is "gone" (1), a negative one 34, no
  // session 120.
  float position[4], origin[4];
  r->rider_index = 1;
  EXPECT_EQ(avalanche_rumble_rider(nullptr, r, 0, position, origin), 1);
  r->rider_index = -1;
  EXPECT_EQ(avalanche_rumble_rider(nullptr, r, 0, position, origin), ZARN_ERANGE);
  r->rider_index = 0;
  ASSERT_EQ(avalanche_rumble_rider(nullptr, r, 0, position, origin), 0);
  EXPECT_EQ(position[2], 30.0f);
  player->links.race_session = nullptr;
  EXPECT_EQ(avalanche_rumble_rider(nullptr, r, 0, position, origin), ZARN_ENODATA) << "not the session's rider";
  player->links.race_session = &g->session;
  g->session.initialised = 0;
  EXPECT_EQ(avalanche_rumble_rider(nullptr, r, 1, position, origin), ZARN_ENODATA);
  g->session.initialised = 1;
  // The rider index is still 0 here, so the refusal comes from the count of 7 itself. The count
  // goes back to 1 because the acquires below need a valid session.
  g->session.rider_count = 7;
  EXPECT_EQ(avalanche_rumble_rider(nullptr, r, 1, position, origin), ZARN_ERANGE);
  g->session.rider_count = 1;
  // A failed start (the parameter stack full) is cleaned up by the release: the next
  // acquire starts afresh.
  SoundParams* p = &s->host.params;
  // Counts the successful pushes so that exactly as many are popped later, leaving the stack at
  // the depth it had.
  int pushed = 0;
  while (sound_params_push(p) == 0) ++pushed;
  // The error is kept rather than compared with a fixed code, because the release must later hand
  // back this same value.
  const int failed = avalanche_rumble_acquire(r, a, &system);
  EXPECT_NE(failed, 0);
  EXPECT_EQ(r->starting, 1);
  EXPECT_EQ(avalanche_rumble_acquire(r, a, &system), ZARN_EBUSY) << "while the failed start is kept";
  // The stack is emptied before the release, so the fresh acquire at the end has room to push its
  // own frame.
  for (int i = 0; i < pushed; ++i) sound_params_pop(p);
  EXPECT_EQ(release_all(), failed) << "the release returns the start's error once";
  EXPECT_EQ(r->starting, 0);
  EXPECT_EQ(r->sound, nullptr);
  s->avalanche.instrument = {1, kInstrument, kBankSlot};
  ASSERT_EQ(avalanche_rumble_acquire(r, a, &system), 0);
  EXPECT_NE(rumble_slot(), nullptr);
  EXPECT_EQ(release_all(), 0);
}
