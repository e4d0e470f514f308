/*
 * Builds a voice player over a test engine with two small banks, plays sequences on it and reads
 * back what came of them. Construction binds everything, start or start_ok begins a sequence, tick
 * moves time on, and the remaining queries observe the result. Destruction shuts the player down
 * unless the test already has, then checks that no reference to the sequence set is left.
 */
#include "tests/support/voice_player_rig.h"

#include <gtest/gtest.h>

namespace {

SoundLayerSpec layer(int32_t ticks, int32_t note_low = -1, int32_t note_high = -1) {
  SoundLayerSpec s;
  s.envelope = {{ticks, 127}};
  s.note_low = note_low;
  s.note_high = note_high;
  return s;
}

}  // namespace

VoicePlayerRig::VoicePlayerRig() {
  voice_player_failures_reset();
  melodic = (int16_t)sound.add_bank(sound_instrument_bank({{layer(30000)}, {layer(4)}}));
  // Five empty instruments, 0 to 4, come first so that the pushed one lands at index 5.
  std::vector<std::vector<SoundLayerSpec>> drum(kVoiceDrum);
  drum.push_back({layer(30000, 60, 60)});
  drums = (int16_t)sound.add_bank(sound_instrument_bank(drum));
  mix.engine = sound.engine;
  mix.table = &sound.table;
  EXPECT_EQ(voice_player_init(&player, &mix), 0);
  // Holds addresses of the rig's own members, so the rig has to stay where it was built.
  banks = VoicePlayerBanks{&mix, &sound.blobs, &sound.listeners, &sound.random};
  EXPECT_EQ(voice_player_bind(&player, &banks, &serial, &cursor), 0);
}

VoicePlayerRig::~VoicePlayerRig() {
  if (!shut) shutdown();
  EXPECT_EQ(set.set.references.load(), 0u);
}

void VoicePlayerRig::shutdown() {
  VoicePlayerStatus st = {};
  EXPECT_EQ(voice_player_shutdown(&player, &st), 0);
  EXPECT_EQ(st.done, 1);
  shut = true;
}

void VoicePlayerRig::tick(uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) {
    ASSERT_EQ(sound_engine_lock(sound.engine), 0);
    for (uint32_t i = 0; i < mix.tick_callback_count; ++i) mix.tick_callbacks[i].callback(mix.tick_callbacks[i].user);
    ASSERT_EQ(sound_instance_table_tick_held(&sound.table), 0);
    ASSERT_EQ(sound_engine_unlock(sound.engine), 0);
  }
}

int VoicePlayerRig::start(const MidxSequence* seq, int32_t* handle, uint16_t pitch, int16_t drum) {
  SoundPlayParams params;
  sound_play_params_init(&params);
  params.pitch = pitch;
  return voice_player_start(&player, &set.set, seq, melodic, drum, &params, handle);
}

int32_t VoicePlayerRig::start_ok(const std::vector<MidxEvent>& events, uint16_t pitch, int16_t drum) {
  int32_t h = 0;
  EXPECT_EQ(start(set.add(0, events), &h, pitch, drum), 0);
  EXPECT_GE(h, 0);
  return h;
}

int32_t VoicePlayerRig::active(int32_t h) {
  // -5 shows up in a failing test if the call leaves its output unwritten.
  int32_t out = -5;
  EXPECT_EQ(voice_player_is_active(&player, h, &out), 0);
  return out;
}

uint32_t VoicePlayerRig::live_notes() {
  uint32_t n = 0;
  // A note counts only while the table still finds its instance; a negative instance is not looked
  // up.
  for (const VoiceNoteSlot& s : player.notes) n += s.instance >= 0 && sound_instance_lookup(&sound.table, s.instance);
  return n;
}

uint32_t VoicePlayerRig::starts() const { return (uint32_t)sound.shared.serial / SOUND_SERIAL_STEP; }

std::vector<MidxEvent> voice_rig_long_note(uint8_t channel) {
  // The second program change picks the instrument already in use, so it only carries the wait.
  return MidxWriter()
      .program(channel, kVoiceLong)
      .note_on(channel, 60, 100, 1)
      .program(channel, kVoiceLong, 200)
      .end()
      .events;
}
