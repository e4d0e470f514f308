// The product's rider sound entries over a created sound system whose board and loop bank
// slots play every instrument: the control's landing and wipe-out end, the crash table's
// bail impact, loop stops and rail surface, the course reset's loop voices, the ground
// stage's wall sound held back by the command ring, and riders without a sound system
// playing nothing, the control's one-shots, the loop hooks' motion values off the rider
// record and a base loop they bring up.
#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/avalanche_sound.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/rider/rider_loop_requests.h"
#include "audio/game/rider/rider_sound_tables.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/course_reset.h"
#include "game/loop/game_module.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/big_builder.h"
#include "tests/support/board_tuning.h"
#include "tests/support/current_module.h"
#include "tests/support/rider_builder.h"
#include "tests/support/rider_lines.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Fixed motion values for the loop hooks. A test that installs kMotion fills these, and the hooks
// then see them whatever the rider record says.
RiderLoopMotion g_motion;
// Ignores the rider and copies g_motion, so changes to the player's mode or speed do not reach a
// hook while this is installed.
int motion_double(void*, Rider*, RiderLoopMotion* out) {
  *out = g_motion;
  return ZARN_OK;
}
const RiderLoopOps kMotion = {nullptr, motion_double};

// Takes the ordinary sound system files and swaps the contents of audio.big for an archive with
// one bank, the loading screen's. That bank has 124 instruments of one default layer each, so
// instrument numbers used in these tests must stay below 124.
std::vector<XisoInputFile> rider_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(124, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// Installed before the rig, whose scripted output the first install would replace.
struct Installed {
  // The result is not looked at here; SetUp installs again and asserts it.
  Installed() { product_assembly_install(); }
};

// Builds a live sound system with one local human rider and a control bound to it. Member order
// matters: installed is constructed before rig, so the product's first install cannot overwrite
// the output that the rig scripts.
struct ProductRiderSounds : ::testing::Test {
  Installed installed;
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved[3] = {};
  SoundSessionFixture session;
  Rider* player = nullptr;
  std::unique_ptr<RiderControl> control{new RiderControl()};
  alignas(16) uint8_t body_storage[64] = {};  // the guards only ask that a body is linked
  RiderControl* c = nullptr;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(product_assembly_install(), 0);
    ASSERT_TRUE(rig.start(rider_files()));
    ASSERT_EQ(rig.create(), 0);
    s = sound_system_live(rig.audio.get());
    ASSERT_NE(s, nullptr);
    // The loading bank is the one bank the files supply. Its blob is lent to the three rider bank
    // slots, so a request to any of them finds an instrument to play.
    const int32_t blob = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    const uint32_t slots[3] = {RIDER_SOUND_BANK_LOOPS, RIDER_SOUND_BANK_BOARD, RIDER_LOOP_BANK};
    for (int i = 0; i < 3; ++i) {
      // Saved before being overwritten, in the order loops, board, loop bank; TearDown restores by
      // the same indexes.
      saved[i] = s->host.banks.slots[slots[i]];
      s->host.banks.slots[slots[i]].state = 1;
      s->host.banks.slots[slots[i]].blob_index = blob;
    }
    SoundRiderSpec local;
    player = session.add(local);
    session.session->initialised = 1;
    session.session->human_count = 1;
    // The rider's voice reference has to be open before a sound can be requested through it, as
    // the wall sound test does directly.
    ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(player), player), 0);
    player->links.race_session = session.session.get();
    player->embedded.params.game_data = rig.data.get();
    player->select.selection = 0;
    c = control.get();
    c->rider = player;
    c->body = reinterpret_cast<RiderBody*>(body_storage);
    // The flag and the pointer together say that the rider has a sound system. Tests clear the
    // flag, or both, to get a silent rider.
    c->sound_bound = 1;
    c->sound_system = rig.audio.get();
    player->attached.control = c;
  }
  void TearDown() override {
    // The control belongs to the fixture's unique_ptr, so the rider's link to it is cut before
    // that memory is freed.
    player->attached.control = nullptr;
    if (!s) return;
    // Voices are stopped while the lent bank slots are still in place, since they were started
    // from those slots.
    stop_all();
    s->host.banks.slots[RIDER_SOUND_BANK_LOOPS] = saved[0];
    s->host.banks.slots[RIDER_SOUND_BANK_BOARD] = saved[1];
    s->host.banks.slots[RIDER_LOOP_BANK] = saved[2];
  }
  // Stops each slot until it reports free. One stop call may not be enough, so the status is
  // carried from call to call, and the limit of 100 keeps a stuck slot from hanging the run.
  void stop_all() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
  }
  // Counts live instances by instrument number alone. The bank is not compared, so equal numbers
  // from two banks would be added together.
  int playing(int32_t instrument) const {
    int n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == instrument) ++n;
    return n;
  }
};

}  // namespace

TEST_F(ProductRiderSounds, LandingsBailsAndTheRailSurface) {
  const RiderControlOps* k = rider_control_ops();
  const RiderCrashOps* x = rider_crash_ops();
  // The class picks a group of eight instruments and landings use the second of the group: class 3
  // gives 3 * 8 + 1 = 25.
  player->ground.surface_id = 4;  // class 3
  player->ground.impact_speed = 2000.0f;
  ASSERT_EQ(k->sound_land(k->context, c, 0.5f), 0);
  EXPECT_EQ(playing(3 * 8 + 1), 1) << "a local player's landing";
  ASSERT_EQ(x->sound_wipeout_land(x->context, c, 1), 0);
  // The wipe-out landing uses the same instrument and does not replace the first voice, so two now
  // play together.
  EXPECT_EQ(playing(3 * 8 + 1), 2);
  player->ground.surface_id = 3;
  ASSERT_EQ(x->sound_board_hit(x->context, c, 0, 0), 0);
  EXPECT_EQ(playing(9), 1) << "surfaces 2 and 3 bail on the board bank's 9";
  // This entry stores the surface in the sound system's rider block, and the stored number is what
  // gets checked.
  ASSERT_EQ(x->sound_surface_record(x->context, c, 11), 0);
  EXPECT_EQ(s->rider_sounds.mode4_surface, 11);
  ASSERT_EQ(x->sound_impact_voice(x->context, c, -0.3f), 0);
}

TEST_F(ProductRiderSounds, LoopVoicesStopAndTheCourseResetSeesThem) {
  const RiderControlOps* k = rider_control_ops();
  const RiderCrashOps* x = rider_crash_ops();
  ASSERT_EQ(x->sound_loop_stop(x->context, c, 0), 0) << "no voice: nothing to stop";
  ASSERT_EQ(rider_sound_loop_start(s, player, nullptr, 0), 0);
  ASSERT_EQ(rider_sound_loop_start(s, player, nullptr, 1), 0);
  // Loops 0 and 1 play instruments 51 and 52.
  EXPECT_EQ(playing(51), 1);
  EXPECT_EQ(playing(52), 1);
  // The course reset is reached through the product's state, so its view of the voices is checked
  // against ids recorded by a different module.
  const CourseResetOps* r = &product_state()->course_reset;
  RaceSession* of = nullptr;
  uint32_t ids[2] = {};
  ASSERT_EQ(r->rider_loop_voices(r->context, player, &of, ids), 0);
  EXPECT_EQ(of, session.session.get());
  // The reset hands out ids as unsigned words while the loop record is signed with -1 for none,
  // hence the cast.
  EXPECT_EQ((int32_t)ids[0], rider_loop_voice(player, 0));
  ASSERT_EQ(r->rider_loop_voice_forget(r->context, player, 0), 0);
  // Forgetting clears the recorded id to -1, which is what lets the next start of loop 0 go ahead.
  EXPECT_EQ(rider_loop_voice(player, 0), -1);
  ASSERT_EQ(rider_sound_loop_start(s, player, nullptr, 0), 0) << "forgotten: started again";
  // Loop 0 has been started again and loop 1 was never stopped, so both ids going to -1 shows that
  // the wipe-out's end handles both loops.
  ASSERT_EQ(k->sound_wipeout_end(k->context, c, rig.audio.get()), 0);
  EXPECT_EQ(rider_loop_voice(player, 0), -1);
  EXPECT_EQ(rider_loop_voice(player, 1), -1);
  ASSERT_EQ(k->sound_wipeout_start(k->context, c, rig.audio.get()), 0);
}

// The wipe-out's end (the rider code calls it on even ticks only) stops both loops and asks
// for the recover line of the event's class with the speaker mask and the mode value.
TEST_F(ProductRiderSounds, TheWipeoutsEndSaysTheRecoverLine) {
  RiderProfileFixture profile = rider_profile_build();
  RiderPlayerSpec spec;
  spec.character = 4;
  profile.player(0, spec);
  // The line's speaker is found through the rider's profile and session state, so both are linked
  // before the request.
  player->embedded.params.profile = profile.profile.get();
  player->embedded.params.session_state = profile.session.get();
  RiderLinesRig lines;
  ASSERT_TRUE(lines.attach(s, {player}));
  CurrentModule current;
  GameModule* m = current.enter(&rig.files.context);
  ASSERT_NE(m, nullptr);
  // Puts the module's event and category back even when an ASSERT leaves the test early. The
  // fields are restored first, while m is still the current module, and only then is the previous
  // module brought back.
  struct Restore {
    CurrentModule* current;
    GameModule* m;
    uint8_t event, category;
    ~Restore() {
      m->event = event;
      m->category = category;
      current->restore();
    }
  } restore{&current, m, m->event, m->category};
  m->event = 2;  // class B
  m->category = 0;
  const RiderControlOps* k = rider_control_ops();
  // With the gain of bus 4 at 0 the call must still succeed but ask for no line.
  s->mix.bus[4].final_gain = 0.0f;
  ASSERT_EQ(k->sound_wipeout_end(k->context, c, rig.audio.get()), 0);
  EXPECT_TRUE(lines.requests().empty()) << "bus 4 at 0: nothing said";
  s->mix.bus[4].final_gain = 1.0f;
  ASSERT_EQ(rider_sound_loop_start(s, player, nullptr, 0), 0);
  ASSERT_EQ(rider_sound_loop_start(s, player, nullptr, 1), 0);
  ASSERT_EQ(k->sound_wipeout_end(k->context, c, rig.audio.get()), 0);
  EXPECT_EQ(rider_loop_voice(player, 0), -1);
  EXPECT_EQ(rider_loop_voice(player, 1), -1);
  // Character 4 matches the profile's player above; the mask is worked out by the same function so
  // that the expected request follows the table.
  const int32_t mask = (int32_t)character_speech_mask(4, 0);
  // Comparing the whole list also proves that exactly one line was asked for, and that the call at
  // zero gain left nothing behind.
  EXPECT_EQ(lines.requests(), (std::vector<RiderLineRequest>{{0x1000000u | 8352u, {mask, 3}}}));
}

TEST_F(ProductRiderSounds, TheWallSoundWaitsForItsHold) {
  const GroundOps* g = ground_ops();
  void* audio = rig.audio.get();
  // Starts at 1 so that the 0 expected below must have been written by the call.
  int pending = 1;
  ASSERT_EQ(g->sound_pending(g->context, audio, GROUND_WALL_SOUND_KIND, &pending), 0);
  EXPECT_EQ(pending, 0);
  uint32_t handle = 0, clock = 0;
  ASSERT_EQ(g->sound_play(g->context, audio, rider_voice_ref(player), rider_sound_request(player), GROUND_WALL_SOUND,
                          90.0f, &handle),
            0);
  EXPECT_EQ(playing(GROUND_WALL_SOUND), 1);
  ASSERT_EQ(g->sound_clock(g->context, audio, &clock), 0);
  // The clock is the sound host's tick count, so holds are measured in those ticks.
  EXPECT_EQ(clock, s->host.timers.tick_count);
  // Queues the handle with an expiry of the current tick plus the hold. The clock has not moved
  // when pending is asked again, so the entry is still live.
  ASSERT_EQ(g->sound_queue_push(g->context, audio, GROUND_WALL_SOUND_KIND, handle, clock + GROUND_WALL_SOUND_HOLD), 0);
  ASSERT_EQ(g->sound_pending(g->context, audio, GROUND_WALL_SOUND_KIND, &pending), 0);
  EXPECT_EQ(pending, 1) << "the next wall sound is held back";
}

TEST_F(ProductRiderSounds, RidersWithoutASoundSystemAreSilent) {
  // Just the flag is cleared; the control still points at a live sound system, so the flag alone
  // must silence these entries.
  c->sound_bound = 0;
  const RiderControlOps* k = rider_control_ops();
  const RiderCrashOps* x = rider_crash_ops();
  EXPECT_EQ(k->sound_land(k->context, c, 0.5f), 0);
  EXPECT_EQ(x->sound_grunt(x->context, c), 0);
  EXPECT_EQ(x->sound_stumble(x->context, c, 1), 0);
  EXPECT_EQ(x->sound_board_hit(x->context, c, 0, 0), 0);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) EXPECT_EQ(s->host.slots[i].kind, (uint32_t)SOUND_SLOT_FREE);
}

// Follows last_class through each entry that can change it. A 9 marks the rider in the air, -1
// asks the next hook call for a restart, and a class number means the loop is running for that
// class.
TEST_F(ProductRiderSounds, TheBoardEntriesRestartTheCharacterLoopOnTheBoardAndMarkItInTheAir) {
  // g_motion stays the same for the whole test, so the changes in last_class come from the entries
  // called and from the player's own mode, not from new motion values.
  const RiderLoopOps* before = rider_loop_ops_install(&kMotion);
  // The product's motion table returns on leaving the test, including by a failed ASSERT, so later
  // tests do not run on the fixed values.
  struct Restore {
    const RiderLoopOps* ops;
    ~Restore() { rider_loop_ops_install(ops); }
  } restore{before};
  g_motion = {0, 0.5f, 0.7f, 0.2f, 0.1f, -1.0f, 0};
  player->ground.surface_id = 9;  // class 5
  player->mode.mode = RIDER_MODE_GROUND;
  SoundRequest q = {};
  int32_t handle = -1;
  ASSERT_EQ(sound_request_rider_character_4(s, player, 5, &q, &handle), 0);
  // Searches again on each call, because a restart ends the old voice and may put the new one in
  // another slot. Class 5 gives instrument 5 * 8 + 4 = 44.
  auto loop = [&]() -> SoundSlot* {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == 5 * 8 + 4)
        return &s->host.slots[i];
    return nullptr;
  };
  ASSERT_NE(loop(), nullptr);
  // Checks that the request attached this hook, since the test then calls it directly in place of
  // the sound system's frame.
  ASSERT_EQ(loop()->frame_callback.callback, (SoundFrameFn)character_local_hook);
  character_local_hook(s, loop(), 0.016f);  // the first class seen: a restart into it
  // A reference to the live entry: writing it sets the state the next call starts from, and
  // reading it shows what that call left.
  int32_t& last = s->rider_sounds.last_class[0][0];
  ASSERT_EQ(last, 5);
  const RiderControlOps* k = rider_control_ops();
  const SubmodeBlockOps* b = submode_block_ops();
  const GroundOps* g = ground_ops();
  player->mode.mode = RIDER_MODE_AIR;
  ASSERT_EQ(k->sound_board_update(k->context, c, rig.audio.get()), 0);
  EXPECT_EQ(last, 9) << "the control's update in the air";
  // Set back to 5 before each entry, so that the 9 must come from that entry and not from the one
  // before.
  last = 5;
  ASSERT_EQ(b->board_sound(b->context, c, nullptr), 0);
  EXPECT_EQ(last, 9) << "the prewind's take-off";
  last = 5;
  player->mode.mode = RIDER_MODE_GROUND;  // the ground stage calls it as the mode changes
  ASSERT_EQ(g->board_sound_stop(g->context, player), 0);
  EXPECT_EQ(last, 9) << "the ground stage's stop";
  // On a rail the board is under the rider too.
  player->mode.mode = RIDER_MODE_MODE4;
  ASSERT_EQ(k->sound_board_update(k->context, c, rig.audio.get()), 0);
  EXPECT_EQ(last, -1) << "mode 4";
  // Puts the loop back in its in-the-air state, so the update on the ground has a change to act
  // on.
  last = 9;
  player->mode.mode = RIDER_MODE_GROUND;
  // Back on the board: the next hook call restarts the loop through the restart block.
  ASSERT_EQ(k->sound_board_update(k->context, c, rig.audio.get()), 0);
  EXPECT_EQ(last, -1);
  SoundSlot* old = loop();
  ASSERT_NE(old, nullptr);
  // The id is kept by value before the hook runs, because the old slot may be freed or used again
  // by the restart.
  const int32_t old_id = old->id;
  const uint64_t r = character_local_hook(s, old, 0.016f);
  EXPECT_EQ((int)(uint32_t)r, 0);
  // Still one voice of the class: the restart replaces the old one and does not add to it.
  EXPECT_EQ(playing(5 * 8 + 4), 1);
  ASSERT_NE(loop(), nullptr);
  EXPECT_NE(loop()->id, old_id) << "a new voice of the class";
  // The restart block is used up by the hook call; a hook left in it would mean a restart still
  // pending.
  EXPECT_EQ(s->rider_sounds.restart.hook, nullptr);
  EXPECT_EQ(last, 5);
  // Without a sound system nothing is done.
  c->sound_system = nullptr;
  // Pointer and flag are both cleared here, and each board entry must accept that and return 0.
  c->sound_bound = 0;
  EXPECT_EQ(b->board_sound(b->context, c, nullptr), 0);
  EXPECT_EQ(g->board_sound_stop(g->context, player), 0);
  EXPECT_EQ(k->sound_board_update(k->context, c, nullptr), 0);
}

TEST_F(ProductRiderSounds, TheAvalancheRumblePlaysAndStopsThroughTheProductsNeighbours) {
  const AvalancheNeighbourOps* n = avalanche_neighbours();
  // Pins the product's own functions in the neighbour table, so the test below goes through the
  // real rumble and not a default.
  ASSERT_EQ(n->rumble_play, avalanche_rumble_play);
  ASSERT_EQ(n->sound_rumble, avalanche_sound_rumble);
  const int32_t blob = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
  const BankSlot kept = s->host.banks.slots[9];
  // Bank slot 9 is outside the three that SetUp lends, so it gets the loading blob here and its
  // old contents at the end.
  s->host.banks.slots[9].state = 1;
  s->host.banks.slots[9].blob_index = blob;
  // The 7 is the instrument number that playing(7) counts below.
  s->avalanche.instrument = {1, 7, 9};
  GameModule* m = game_module_current_get();
  ASSERT_NE(m, nullptr);
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  // The current module outlives this test, so its gameplay context is remembered and put back
  // before g is destroyed.
  GameplayContext* was = m->gameplay_context;
  m->gameplay_context = g.get();
  g->course_slots.open = 1;
  g->session.initialised = 1;
  g->session.rider_count = 1;
  g->session.human_count = 1;
  g->session.riders[0] = player;
  // The rider joins the session inside g, so that rider and avalanche share one gameplay context.
  // The link returns to the fixture's session at the end, as g owns this one.
  player->links.race_session = &g->session;
  AvalancheSystem system = {};
  AvalancheGroup group = {};
  AvalancheRun run = {};
  AvalancheChunk chunk = {};
  AvalancheMember member = {};
  system.initialised = 1;
  system.runs[0] = &run;
  run.group = &group;
  run.chunks = &chunk;
  chunk.member = &member;
  chunk.scale = 1.0f;
  // The chunk is placed exactly at the rider's position, so the distance between them is zero.
  for (int k = 0; k < 4; ++k) chunk.display_position[k] = player->position.bounds.position.v[k];
  AvalancheRumble* r = n->sound_rumble(n->context, rig.audio.get());
  ASSERT_EQ(r, &s->avalanche.rumble);
  ASSERT_EQ(avalanche_rumble_acquire(r, rig.audio.get(), &system), 0);
  EXPECT_EQ(playing(7), 1) << "the rumble";
  int done = 0, rc = 0;
  // Release works in steps and says through done when it has finished. The limit turns a release
  // that never ends into a failed check, and rc keeps the result of the last step.
  for (int i = 0; i < 100000 && !done; ++i) rc = avalanche_rumble_release(r, &done);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(playing(7), 0) << "stopped by the last run";
  m->gameplay_context = was;
  player->links.race_session = session.session.get();
  s->host.banks.slots[9] = kept;
}

// The press creak, both attack kinds and the reset each start one sound through the
// rider's request; a computer rider no listener hears plays none of them.
TEST_F(ProductRiderSounds, TheControlsOneShotsPlayOneSoundEach) {
  const RiderControlOps* k = rider_control_ops();
  // Installing returns the table that was in place, so this pair of calls reads the product's
  // reset table and puts it straight back.
  const RiderResetOps* reset = rider_reset_ops_install(nullptr);
  rider_reset_ops_install(reset);
  ASSERT_NE(reset, rider_reset_ops_unbuilt());
  ASSERT_EQ(k->sound_press_creak(k->context, c, rig.audio.get()), 0);
  EXPECT_EQ(playing(RIDER_SOUND_CREAK), 1);
  ASSERT_EQ(k->sound_attack(k->context, c, 0), 0);
  EXPECT_EQ(playing(RIDER_SOUND_ATTACK), 1);
  ASSERT_EQ(k->sound_attack(k->context, c, 1), 0);
  // The attack kind is added to the base instrument, so kind 1 plays RIDER_SOUND_ATTACK + 1.
  EXPECT_EQ(playing(RIDER_SOUND_ATTACK + 1), 1) << "the second kind";
  ASSERT_EQ(reset->sound_on_reset(reset->context, rig.audio.get(), c, nullptr), 0);
  EXPECT_EQ(playing(RIDER_SOUND_RESET), 1);
  // Clears the voices started so far, otherwise the check for free slots below would find them.
  stop_all();
  const int32_t kind = player->embedded.kind;
  // A computer rider is heard through a listener, so an open gameplay context without one must
  // leave it silent.
  player->embedded.kind = RIDER_KIND_COMPUTER;  // and no listener set
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  g->course_slots.open = 1;
  player->embedded.params.gameplay = g.get();
  // The three results are joined with a bitwise or, so one nonzero code is enough to fail the
  // check. That check waits until the rider's kind and gameplay link are restored.
  int silent = k->sound_press_creak(k->context, c, rig.audio.get());
  silent |= k->sound_attack(k->context, c, 1);
  silent |= reset->sound_on_reset(reset->context, rig.audio.get(), c, nullptr);
  // Unlinked before g goes out of scope, so the rider does not keep a pointer to freed memory.
  player->embedded.params.gameplay = nullptr;
  player->embedded.kind = kind;
  EXPECT_EQ(silent, 0);
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) EXPECT_EQ(s->host.slots[i].kind, (uint32_t)SOUND_SLOT_FREE);
  c->sound_bound = 0;
  EXPECT_EQ(k->sound_attack(k->context, c, 0), 0) << "no sound system: nothing";
  EXPECT_EQ(reset->sound_on_reset(reset->context, nullptr, c, nullptr), 0);
}

// The product's motion values: the control's mode (an inactive rider as a crashed one), the
// speed ratio held to 0..1 as the speed fraction and the pitch input, half the press weight
// and half the chatter as the loads, a gap below 0 on the board and the selection slot.
TEST_F(ProductRiderSounds, TheLoopHooksReadTheirMotionOffTheRiderRecord) {
  const RiderLoopOps* ops = rider_loop_ops();
  ASSERT_NE(ops, rider_loop_ops_unbuilt());
  // The first five fields go into the rider record, and the rest are what the motion entry must
  // return for them.
  struct Case {
    int32_t mode;
    float speed, press, chatter, height;
    int rc;
    int32_t motion_mode;
    float fraction, load_a, load_b, gap;
  };
  // A NaN compares false with everything, so a careless clamp could let it through; the rows below
  // expect 0 for it.
  const float nan = __builtin_nanf("");
  // In the second row a speed of 1.5 is held to 1, a press of 2 is held to 1 and halved to 0.5,
  // and a chatter of -1 becomes 0. The gap is -1 on the ground and in mode 4 whatever the height;
  // in the air a height of 4 stays 4, and -2 is raised to 0.
  const Case cases[] = {
      {RIDER_MODE_GROUND, 0.5f, 0.6f, 0.2f, 3.0f, 0, 0, 0.5f, 0.3f, 0.1f, -1.0f},
      {RIDER_MODE_MODE4, 1.5f, 2.0f, -1.0f, 0.0f, 0, 4, 1.0f, 0.5f, 0.0f, -1.0f},
      {RIDER_MODE_AIR, -0.2f, nan, nan, 4.0f, 0, 1, 0.0f, 0.0f, 0.0f, 4.0f},
      {RIDER_MODE_AIR, nan, 0.0f, 0.0f, -2.0f, 0, 1, 0.0f, 0.0f, 0.0f, 0.0f},
      {RIDER_MODE_INACTIVE, 0.5f, 0.0f, 0.0f, 1.0f, 0, 2, 0.5f, 0.0f, 0.0f, 1.0f},
      {RIDER_MODE_INACTIVE + 1, 0.5f, 0.0f, 0.0f, 0.0f, ZARN_ERANGE, 0, 0.0f, 0.0f, 0.0f, 0.0f},
      {-1, 0.5f, 0.0f, 0.0f, 0.0f, ZARN_ERANGE, 0, 0.0f, 0.0f, 0.0f, 0.0f},
  };
  player->select.selection = 3;
  for (const Case& k : cases) {
    player->mode.mode = k.mode;
    player->ground.speed_ratio = k.speed;
    player->ground.press_weight = k.press;
    player->ground.chatter = k.chatter;
    player->ground.ground_height = k.height;
    RiderLoopMotion m = {};
    // A value no mode uses, so the 0 expected after a refused mode shows that the output was
    // cleared and not just left alone.
    m.mode = 99;
    ASSERT_EQ(ops->motion(ops->context, player, &m), k.rc) << "mode " << k.mode;
    if (k.rc != 0) {
      EXPECT_EQ(m.mode, 0) << "cleared";
      continue;
    }
    EXPECT_EQ(m.mode, k.motion_mode);
    EXPECT_EQ(m.speed_fraction, k.fraction);
    // The speed fraction and the pitch input come from the same held ratio, so one expected value
    // serves for both.
    EXPECT_EQ(m.pitch_input, k.fraction);
    EXPECT_EQ(m.load_a, k.load_a);
    EXPECT_EQ(m.load_b, k.load_b);
    EXPECT_EQ(m.ground_gap, k.gap);
    EXPECT_EQ(m.player_slot, 3);
  }
  EXPECT_EQ(ops->motion(ops->context, nullptr, nullptr), ZARN_EINVAL);
}

// Over the product's motion values a riding rider's base loop comes up from its silent
// start and falls silent in the air.
TEST_F(ProductRiderSounds, TheBaseLoopFollowsTheRiderOnTheBoard) {
  // Fills the board tuning before the loop is requested, as the base hook takes its volume from
  // it.
  board_tuning_build(rider_sound_block(s)->tuning.board);
  player->mode.mode = RIDER_MODE_GROUND;
  player->ground.speed_ratio = 0.6f;
  SoundRequest q = {};
  int32_t handle = -1;
  ASSERT_EQ(sound_request_rider_base(s, player, &q, &handle), 0);
  SoundSlot* loop = nullptr;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == RIDER_LOOP_BASE_INSTRUMENT)
      loop = &s->host.slots[i];
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->base_volume, 0) << "started silent";
  // Calls the hook until the upper half of its result is nonzero, which marks a call that has done
  // its update. At most eight calls are made, so a hook that never gets there fails the comparison
  // below instead of looping.
  auto settle = [&] {
    uint64_t r = 0;
    for (int i = 0; i < 8 && !(r >> 32); ++i) r = board_base_hook(s, loop, 0.016f);
    return r;
  };
  // The whole word is compared, so the lower half must be 0 as well as the upper half 1.
  ASSERT_EQ(settle(), 1ull << 32);
  EXPECT_GT(loop->base_volume, 0) << "riding";
  // No double is installed here, so the change of mode reaches the hook through the product's own
  // motion entry.
  player->mode.mode = RIDER_MODE_AIR;
  ASSERT_EQ(settle(), 1ull << 32);
  EXPECT_EQ(loop->base_volume, 0) << "in the air";
  StepResult r = {};
  // The request is a local, so it is finished before the test leaves its scope; the limit keeps an
  // unfinished one from hanging the run.
  for (int i = 0; i < 1000 && !r.done; ++i) sound_request_finish(&q, &r);
}
