// A rider's sounds heard through the real engine into the scripted output: the board and
// character loops brought up by their hooks, the take-off, the landing and the crash grunt,
// the character loop restarted with the new class's instrument after a surface change, and
// an avalanche's rumble played and stopped. Counts of slots and of sounding samples, never
// timing; the played output is written as a WAV file.
#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/game/avalanche_sound.h"
#include "audio/game/rider/rider_grunts.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/rider/rider_loop_requests.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/board_tuning.h"
#include "tests/support/files.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Plays rider and avalanche sounds through a whole sound system and judges them by two measures:
// which instruments hold slots, and how many non-zero samples reach the output double. SetUp
// points six bank slots at one loaded bank, so the instrument number is what identifies a sound.
// The test advances time itself, one slot update and one mix per step, and the loop hooks get the
// rider's motion from a global it sets. The steps build on each other: the loops started first
// must still play when the surface changes, and must be gone before the avalanche is measured.
RiderLoopMotion g_motion;
int motion_of(void*, Rider*, RiderLoopMotion* out) {
  *out = g_motion;
  return ZARN_OK;
}
const RiderLoopOps kMotion = {nullptr, motion_of};

constexpr int32_t kRumbleBank = 9;
constexpr int32_t kRumbleInstrument = 7;

std::vector<XisoInputFile> output_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  // Class c's instruments start at c * 8, so class 3 begins at 24 and class 5 at 40. Entries not
  // replaced below keep a single default layer.
  std::vector<std::vector<SoundLayerSpec>> instruments(124, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  // The loops play on for the whole ride: long samples, as the test bank has no loop points.
  SoundLayerSpec held;
  // 131072 samples, enough for a loop to outlast all the steps run on it.
  held.sample_count = 1u << 17;
  for (int32_t loop : {(int32_t)RIDER_LOOP_BASE_INSTRUMENT, 3 * 8 + (int32_t)RIDER_LOOP_LOCAL_OFFSET,
                       5 * 8 + (int32_t)RIDER_LOOP_LOCAL_OFFSET, kRumbleInstrument})
    instruments[loop] = {held};
  // The rest of the standard file set stays as it is; audio.big is rebuilt to hold just this one
  // bank.
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

struct RiderSoundOutput : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  static constexpr int kBanks = 6;
  const int32_t banks[kBanks] = {RIDER_SOUND_BANK_LOOPS, RIDER_LOOP_BANK,          RIDER_SOUND_BANK_BOARD,
                                 RIDER_GRUNT_BANK_OWN,   RIDER_GRUNT_BANK_SHARED, kRumbleBank};
  BankSlot saved[kBanks] = {};
  // Set once saved holds real contents. gtest runs TearDown even after a fatal failure in SetUp,
  // and without this flag the zeroed copies would be written over the bank slots.
  bool aliased = false;
  const RiderLoopOps* ops_before = nullptr;
  // Starts as a copy, so filling it in SetUp leaves the shared table alone. The installed pointer
  // refers to this member, so the earlier table has to be back before the fixture is destroyed.
  AvalancheNeighbourOps avalanche_ops = *avalanche_neighbours_unbuilt();
  const AvalancheNeighbourOps* avalanche_before = nullptr;
  SoundSessionFixture session;
  RiderProfileFixture profile = rider_profile_build();
  Rider* player = nullptr;
  RiderStepContext ctx = {};

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(output_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    // The aliased slots borrow the loading bank's blob and do not own it, so TearDown writes the
    // old contents back and does not unload anything through them.
    const int32_t blob = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    for (int i = 0; i < kBanks; ++i) {
      saved[i] = s->host.banks.slots[banks[i]];
      s->host.banks.slots[banks[i]].state = 1;
      s->host.banks.slots[banks[i]].blob_index = blob;
    }
    aliased = true;
    ops_before = rider_loop_ops_install(&kMotion);
    avalanche_sound_fill(&avalanche_ops);
    avalanche_before = avalanche_neighbours_install(&avalanche_ops);
    player = session.add(SoundRiderSpec{});
    session.session->initialised = 1;
    session.session->human_count = 1;
    ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(player), player), 0);
    player->links.race_session = session.session.get();
    player->embedded.params.game_data = rig.data.get();
    player->embedded.params.profile = profile.profile.get();
    player->embedded.params.session_state = profile.session.get();
    // The selection indexes the session's slot map, which in turn names the player record that the
    // voice bytes come from.
    player->select.selection = 0;
    ctx.session = session.session.get();
    // Buses at full gain keep the sample counts from depending on whatever levels the rig came up
    // with.
    for (uint32_t bus : {4u, 5u, 6u, (uint32_t)SOUND_RUMBLE_BUS}) s->mix.bus[bus].final_gain = 1.0f;
    board_tuning_build(rider_sound_block(s)->tuning.board);
  }
  void TearDown() override {
    rider_loop_ops_install(ops_before);
    if (avalanche_before) avalanche_neighbours_install(avalanche_before);
    if (!aliased || !s) return;
    // Slots still playing draw on the aliased banks, so they are stopped while the aliases stand
    // and the old bank slots return afterwards.
    stop_all();
    for (int i = 0; i < kBanks; ++i) s->host.banks.slots[banks[i]] = saved[i];
  }
  void stop_all() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      // One stop call need not free a slot, so it is repeated until the slot reads free. The limit
      // of 100 keeps a slot that never frees from hanging the test.
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
  }
  // Every bank slot plays the same bank: the instruments tell the sounds apart.
  int playing(int32_t instrument) const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      const SoundSlot& slot = s->host.slots[i];
      // A negative instrument matches every instance, which gives the total number playing.
      if (slot.kind == SOUND_SLOT_INSTANCE && (instrument < 0 || slot.instrument == instrument)) ++n;
    }
    return n;
  }
  // Counts by callback and not by instrument, so a loop is still found after a restart has given
  // it another instrument.
  int keyed(SoundFrameFn hook) const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind != SOUND_SLOT_FREE && s->host.slots[i].frame_callback.callback == hook) ++n;
    return n;
  }
};

}  // namespace

TEST_F(RiderSoundOutput, ARidersBoardJumpLandingCrashAndAnAvalancheAreHeard) {
  SoundDevice* device = &rig.audio->device;
  ASSERT_EQ(sound_device_hold_mix(device), 0);
  ASSERT_NE(device->core, nullptr);
  MixRing* ring = device->core->ring;
  SoundOutputDouble& output = rig.device.output;
  // Plays what lies between the output's cursor and the mixer's write position. The ring length is
  // added before subtracting so that a wrapped write position works: with 1000 frames, a write at
  // 100 and a cursor at 900 leave 200. Equal positions mean nothing to play, which counts as
  // success.
  auto play_ring = [&] {
    const uint32_t at = output.cursor.load() / MIX_RING_FRAME_BYTES;
    const uint32_t frames = (ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES;
    return frames == 0 || output.advance(frames);
  };
  // The sounding samples of some slot updates, each followed by a mix.
  auto run = [&](int ticks) {
    const size_t from = output.played.size();
    // A failing step returns -1, which fails a check for zero as well as one for more than zero,
    // so an engine error passes for neither silence nor sound.
    for (int tick = 0; tick < ticks; ++tick)
      if (sound_slots_monitor(&s->host, 0.01f) != 0 || sound_device_mix_tick(device) != 0 || !play_ring()) return -1;
    int loud = 0;
    for (size_t i = from; i < output.played.size(); ++i) loud += output.played[i] != 0;
    return loud;
  };
  // Drains what the ring already held, so the silence check below sees new mixes alone.
  ASSERT_TRUE(play_ring());
  EXPECT_EQ(run(20), 0) << "silence before the rider rides";

  // Riding on class 3 snow: the base and the local character loop, brought up by their hooks.
  player->ground.surface_id = 4;  // class 3
  player->ground.speed_ratio = 0.6f;
  g_motion = {0, 0.6f, 0.7f, 0.2f, 0.1f, -1.0f, 0};
  // These requests outlive the riding steps: they are finished by hand before the avalanche part.
  SoundRequest base = {}, character = {};
  int32_t handle = -1;
  ASSERT_EQ(sound_request_rider_base(s, player, &base, &handle), 0);
  ASSERT_EQ(sound_request_rider_character_4(s, player, 3, &character, &handle), 0);
  EXPECT_EQ(keyed(board_base_hook), 1);
  EXPECT_EQ(keyed(character_local_hook), 1);
  EXPECT_GT(run(40), 0) << "the board loops";
  EXPECT_EQ(playing(3 * 8 + RIDER_LOOP_LOCAL_OFFSET), 1);
  EXPECT_EQ(rider_sound_block(s)->restart.hook, nullptr) << "the first class's restart completed";

  // The jump, the landing and the crash.
  const RiderSoundFacts facts = {1, 0, 0.0f, -1.0f};
  // The slot is counted before any update runs, so the call itself must have started the sound.
  // The take-off is instrument 26 and the landing 25, both in class 3's group.
  ASSERT_EQ(rider_sound_takeoff(s, player, &ctx, &facts), 0);
  EXPECT_EQ(playing(3 * 8 + 2), 1) << "the take-off";
  EXPECT_GT(run(20), 0);
  player->ground.impact_speed = 550.0f;
  ASSERT_EQ(rider_sound_landing(s, player, &ctx, 0.5f), 0);
  EXPECT_EQ(playing(3 * 8 + 1), 1) << "the landing";
  EXPECT_GT(run(20), 0);
  // The grunt is recognised by the total going up by one, not by its instrument. No update runs
  // between the two counts, so no other sound can end and hide it.
  const int before_grunt = playing(-1);
  ASSERT_EQ(rider_grunt(s, player, &ctx, &facts, RIDER_GRUNT_BAIL, 0), 0);
  EXPECT_EQ(playing(-1), before_grunt + 1) << "the crash grunt";
  EXPECT_GT(run(20), 0);

  // Onto class 5: the character loop's hook restarts it with the class's instrument.
  player->ground.surface_id = 9;  // class 5
  EXPECT_GT(run(40), 0);
  EXPECT_EQ(playing(3 * 8 + RIDER_LOOP_LOCAL_OFFSET), 0) << "the old class's loop";
  EXPECT_EQ(playing(5 * 8 + RIDER_LOOP_LOCAL_OFFSET), 1) << "the new class's loop";
  EXPECT_EQ(keyed(character_local_hook), 1);
  EXPECT_EQ(rider_sound_block(s)->restart.hook, nullptr);
  EXPECT_EQ(rider_sound_block(s)->restart.borrowed, 0u);

  // The avalanche: a run's rumble plays and the last run's release stops it.
  stop_all();
  sound_queue_cancel(s, SOUND_RING_KIND_GRUNT, 0);
  for (SoundRequest* q : {&base, &character}) {
    StepResult done = {};
    // Finishing may take several calls, so it is polled with a limit that turns a stuck request
    // into a failed check.
    for (int i = 0; i < 1000 && !done.done; ++i) sound_request_finish(q, &done);
    EXPECT_EQ(done.done, 1);
  }
  // The count is ignored because leftovers may still sound in these steps; the next run must be
  // silent.
  run(40);
  EXPECT_EQ(run(20), 0) << "every rider sound stopped";
  s->avalanche.instrument = {1, kRumbleInstrument, kRumbleBank};
  GameModule* m = game_module_current_get();
  ASSERT_NE(m, nullptr);
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  GameplayContext* was = m->gameplay_context;
  m->gameplay_context = g.get();
  // Declared after g, so it is destroyed first: the module gets its old context back before g is
  // freed, also when an ASSERT leaves the test early.
  struct Restore {
    GameModule* m;
    GameplayContext* was;
    ~Restore() { m->gameplay_context = was; }
  } restore{m, was};
  g->course_slots.open = 1;
  g->session.initialised = 1;
  g->session.rider_count = 1;
  g->session.human_count = 1;
  g->session.riders[0] = player;
  player->links.race_session = &g->session;
  AvalancheSystem system = {};
  AvalancheGroup group = {};
  AvalancheRun avalanche_run = {};
  AvalancheChunk chunk = {};
  AvalancheMember member = {};
  system.initialised = 1;
  system.runs[0] = &avalanche_run;
  avalanche_run.group = &group;
  avalanche_run.chunks = &chunk;
  chunk.member = &member;
  chunk.scale = 1.0f;
  // The one chunk sits exactly at the only rider's position, so distance cannot make the rumble
  // inaudible.
  for (int k = 0; k < 4; ++k) chunk.display_position[k] = player->position.bounds.position.v[k];
  AvalancheRumble* r = &s->avalanche.rumble;
  ASSERT_EQ(avalanche_rumble_acquire(r, rig.audio.get(), &system), 0);
  EXPECT_EQ(playing(kRumbleInstrument), 1) << "the rumble";
  EXPECT_GT(run(40), 0) << "heard";
  int done = 0, rc = 0;
  // The release is polled with one update and mix between calls, since the stop needs time to
  // pass. rc keeps the last call's result, the one that reported done.
  for (int i = 0; i < 100000 && !done; ++i) {
    rc = avalanche_rumble_release(r, &done);
    if (!done) run(1);
  }
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(playing(kRumbleInstrument), 0) << "stopped by the last run";
  // 300 steps of 0.01 make three seconds.
  run(300);  // past the stop's two-second fade
  EXPECT_EQ(run(20), 0) << "silent again";
  player->links.race_session = session.session.get();
  TempDir dir("rider_sound_output");
  ASSERT_TRUE(output.write_wav(dir.at("rider.wav")));
}
