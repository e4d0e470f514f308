// The voice player entries of the sound host's table as the product fills them, reached
// through a real sound host's sequence slot: the bind captures the playing sequence, the
// slot's stop fades it out and the release gives the set back; a restart starts the
// captured sequence again; the world link's player goes only once no slot holds it.
#include <gtest/gtest.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/sound_engine_wiring.h"
#include "host/common/status.h"
#include "tests/support/sound_slot_doubles.h"
#include "tests/support/voice_player_rig.h"

namespace {

// The scripted neighbours of the slot tests with the product's voice player entries.
struct Wired {
  SoundSlotDoubles d;
  SoundNeighbourOps& ops = d.ops;
  Wired() { sound_engine_player_ops_fill(&d.ops); }
};

TEST(SoundEnginePlayers, ASequenceSlotCapturesStopsAndReleasesItsSequence) {
  VoicePlayerRig r;
  Wired w;
  SoundHostOwner owner = {};
  owner.engine = r.sound.engine;
  SoundHost host = {};
  ASSERT_EQ(sound_host_create(&host, &owner, &r.sound.blobs, &r.sound.table, &r.sound.listeners, BANK_SLOT_HOST_SLOTS),
            0);
  int32_t h = r.start_ok(voice_rig_long_note());
  r.tick();
  VoicePlayerRecord ref = {};
  ASSERT_EQ(voice_player_ref_init(&r.player, &ref), 0);
  ASSERT_EQ(sound_params_push(&host.params), 0);
  SoundSlot* slot = nullptr;
  ASSERT_EQ(sound_slot_start_sequence(&host, h, &ref, 100, &slot), 0);
  ASSERT_EQ(sound_params_pop(&host.params), 0);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->player.stop_state, &slot->player.captured);
  EXPECT_EQ(slot->player.captured.sequence, r.voice(h).sequence);
  EXPECT_EQ(r.set.set.references.load(), 2u);
  EXPECT_EQ(r.player.retain_count.load(), 1u);

  // A restart while the slot holds its capture starts the sequence once more.
  SoundPlayParams params;
  sound_play_params_init(&params);
  int32_t again = -1, attempted = 0;
  ASSERT_EQ(w.ops.voice_player_restart(w.ops.context, &slot->player, &params, &again, &attempted), 0);
  EXPECT_EQ(attempted, 1);
  EXPECT_EQ(r.active(again), 1);
  int32_t out = 0;
  EXPECT_EQ(r.locked([&] { return voice_player_stop(&r.player, again, &out); }), 0);
  VoicePlayerRecord bare = ref;
  EXPECT_EQ(w.ops.voice_player_restart(w.ops.context, &bare, &params, &again, &attempted), ZARN_ENOTSUP);

  // The slot's stop fades the voice out over 25 ticks; then the slot lets the set go.
  SoundStopStatus st = {};
  int rc = sound_slot_stop(&host, slot, &st);
  EXPECT_TRUE(rc == 0 || rc == ZARN_EBUSY) << rc;
  r.tick(24);
  EXPECT_EQ(r.active(h), 1);
  r.tick();
  EXPECT_EQ(r.active(h), 0);
  for (int n = 0; n < 4 && slot->kind != SOUND_SLOT_FREE; ++n) sound_slot_stop(&host, slot, &st);
  int32_t free = 0;
  ASSERT_EQ(sound_slot_check(&host, slot, &free), 0);
  EXPECT_EQ(slot->player.stop_state, nullptr);
  EXPECT_EQ(r.set.set.references.load(), 0u);
  EXPECT_EQ(r.player.retain_count.load(), 0u);
  SoundHostResult hr = {};
  ASSERT_EQ(sound_host_teardown(&host, &hr), 0);
  EXPECT_EQ(hr.done, 1);
}

TEST(SoundEnginePlayers, NothingToCaptureIsNoFailure) {
  VoicePlayerRig r;
  Wired w;
  VoicePlayerRecord ref = {};
  ASSERT_EQ(voice_player_ref_init(&r.player, &ref), 0);
  EXPECT_EQ(w.ops.voice_player_bind_instance(w.ops.context, &ref, VOICE_CODE_NO_VOICE), 0);
  EXPECT_EQ(w.ops.voice_player_bind_instance(w.ops.context, &ref, 7 * 32 + 3), 0);  // never started
  EXPECT_EQ(ref.stop_state, nullptr);
  VoicePlayerRecord other = {};
  EXPECT_EQ(w.ops.voice_player_bind_instance(w.ops.context, &other, 0), ZARN_EINVAL);
  EXPECT_EQ(w.ops.voice_player_finish_stop(w.ops.context, &ref), 0);
}

TEST(SoundEnginePlayers, TheWorldLinksPlayerGoesWhenNoSlotHoldsIt) {
  VoicePlayerRig r;
  Wired w;
  VoicePlayerInterface* iface = nullptr;
  ASSERT_EQ(w.ops.voice_player_interface_init(w.ops.context, &iface, &r.mix), 0);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(w.ops.voice_player_interface_init(w.ops.context, &iface, &r.mix), ZARN_EBUSY);
  EXPECT_EQ(r.mix.tick_callback_count, 2u);
  EXPECT_EQ(r.mix.quiesce_user, &iface->player);
  ASSERT_EQ(voice_player_bind(&iface->player, &r.banks, &iface->serial, &iface->note_cursor), 0);
  ASSERT_EQ(voice_player_retain(&iface->player), 0);
  SoundStepOut so = {};
  EXPECT_EQ(w.ops.voice_player_interface_close(w.ops.context, &iface, &so), ZARN_EBUSY);
  EXPECT_EQ(so.done, 0);
  EXPECT_NE(iface, nullptr);
  EXPECT_EQ(r.mix.tick_callback_count, 1u);
  ASSERT_EQ(voice_player_release(&iface->player), 0);
  EXPECT_EQ(w.ops.voice_player_interface_close(w.ops.context, &iface, &so), 0);
  EXPECT_EQ(so.done, 1);
  EXPECT_EQ(iface, nullptr);
  EXPECT_EQ(w.ops.voice_player_interface_close(w.ops.context, &iface, &so), 0);
  EXPECT_EQ(so.done, 1);
  // The rig's own player was the hook before; the world link's shutdown left it alone.
  r.mix.quiesce = voice_player_quiesce_hook;
  r.mix.quiesce_user = &r.player;
}

}  // namespace
