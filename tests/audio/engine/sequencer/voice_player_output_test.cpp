// A crowd sequence end to end: the voice player ticked by the mix ticks of an attached
// device plays its notes through the engine render and the mix ring into the scripted
// output, which writes them to a WAV file. Each note must begin in the output where the
// ring was filled in the mix tick the sequence names for it. The test runs the ticks
// itself (the device's thread held), so what it plays between two ticks is the tick's
// fill and never depends on how the machine schedules a thread.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <vector>

#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/sequencer/voice_player.h"
#include "files/shared_buffer.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/audio_stream_rig.h"
#include "tests/support/files.h"
#include "tests/support/midx_writer.h"
#include "tests/support/sound_device_doubles.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_teardown.h"

namespace {

constexpr uint32_t kOut = 6;
constexpr uint8_t kGap = 20;  // sequence ticks between notes

// Runs after the player's tick in the same mix tick: where the ring's fill of this tick
// starts in the output, against the voice's mix tick count.
struct TickRecorder {
  SoundOutputDouble* output;
  MixRing* ring;
  VoicePlayer* player;
  std::vector<std::pair<uint64_t, uint64_t>> ticks;  // {voice ticks, output frame}
};

void record_tick(void* user) {
  TickRecorder* r = (TickRecorder*)user;
  const PlayerVoice& v = r->player->voices[0];
  if (v.state != VOICE_STATE_PLAYING) return;
  uint64_t played = r->output->frames_played;
  uint64_t ahead = (r->ring->write_position + MIX_RING_FRAMES - played % MIX_RING_FRAMES) % MIX_RING_FRAMES;
  r->ticks.push_back({v.ticks, played + ahead});
}

TEST(VoicePlayerOutput, ACrowdSequencePlaysItsNotesAtTheirMixTicks) {
  ASSERT_EQ(x87_environment_init(), 1);
  // Everything the device reaches outlives the guard, declared last.
  StreamServiceRig files;
  ASSERT_TRUE(files.open({bytes_file_of("sound/unused.bin", std::vector<uint8_t>(64, 1))}));
  auto doubles = std::make_unique<SoundDeviceDoubles>();
  auto device = std::make_unique<SoundDevice>();
  auto player = std::make_unique<VoicePlayer>();
  TickRecorder recorder = {};
  MixThreadCallback entry = {record_tick, &recorder};
  MidxTestSet set;
  ASSERT_EQ(sound_device_attach(device.get(), &doubles->context, &doubles->module, files.service, nullptr), 0);
  SoundDeviceGuard guard(device.get());
  ASSERT_EQ(sound_device_hold_mix(device.get()), 0);
  ASSERT_EQ(device->thread, nullptr);
  MixRing* ring = device->core->ring;

  SoundLayerSpec note;
  note.envelope = {{6, 127}};  // 60 ms, well inside the gap
  std::vector<uint8_t> bank = sound_instrument_bank({{note}});
  SharedBuffer* buffer = shared_buffer_create(bank.size());
  memcpy(shared_buffer_data(buffer), bank.data(), bank.size());
  uint32_t index = 0;
  int error = 0;
  ASSERT_EQ(bank_blob_table_add_shared(&device->blobs, buffer, bank.size(), &index, &error), 1);
  shared_buffer_release(&buffer);

  ASSERT_EQ(voice_player_init(player.get(), &device->control), 0);
  ASSERT_EQ(player->tick_registered, 1);
  VoicePlayerBanks banks = {};
  voice_player_banks_of_device(&banks, device.get());
  int32_t serial = 0;
  uint32_t cursor = 0;
  ASSERT_EQ(voice_player_bind(player.get(), &banks, &serial, &cursor), 0);
  recorder = {&doubles->output, ring, player.get(), {}};
  int added = 0;
  ASSERT_EQ(mix_thread_add_tick_callback(&device->control, &entry, &added), 0);
  ASSERT_EQ(added, 1);

  // Notes at sequence ticks 0, 20, 40 and 60; at speed 100 those are the voice's mix ticks.
  MidxWriter w;
  w.program(0, 0);
  for (int i = 0; i < 4; ++i) w.note_on(0, 60, 127, 1).note_off(0, 60, kGap - 1);
  const MidxSequence* seq = set.add(0, w.end().events);
  SoundPlayParams params;
  sound_play_params_init(&params);
  int32_t handle = -1;
  ASSERT_EQ(voice_player_start(player.get(), &set.set, seq, (int16_t)index, -1, &params, &handle), 0);
  ASSERT_GE(handle, 0);

  // Plays everything the ring holds past the play cursor; the frames played.
  auto play_ring = [&](uint32_t* frames) {
    uint32_t at = doubles->output.cursor.load() / MIX_RING_FRAME_BYTES;
    *frames = (ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES;
    return *frames == 0 || doubles->output.advance(*frames);
  };
  // Each tick, then everything its fill wrote plays, as an output keeping up with its ring
  // does; so every tick's fill renders (a tick that finds its ring full renders nothing and
  // loses what the tick started). What the thread filled before it was held plays first.
  // The sequence ends within 80 ticks; the cap only ends a sequence that never does.
  uint32_t ahead = 0;
  ASSERT_TRUE(play_ring(&ahead));
  uint64_t after = 0;
  for (uint32_t ticks = 0; after < 4 * MIX_RING_FRAMES && ticks < 2000; ++ticks) {
    host_context_tick(&doubles->context);
    host_context_notify_run(&doubles->context, 0);
    ASSERT_EQ(device->hook_error.load(), 0);
    ASSERT_EQ(sound_device_mix_tick(device.get()), 0);
    ASSERT_EQ(device->control.error.load(), 0);
    ASSERT_TRUE(play_ring(&ahead));
    ASSERT_GT(ahead, 0u);
    if (player->voices[handle & 31].handle != handle) after += ahead;
  }
  ASSERT_GE(after, 4u * MIX_RING_FRAMES) << "the sequence never ended";

  // Each burst of sound starts where its tick's fill began (a ramp may hold its first
  // frames at silence), and nothing sounds between bursts.
  const std::vector<int16_t>& played = doubles->output.played;
  size_t frames = played.size() / kOut;
  auto silent = [&](size_t f) {
    for (uint32_t p = 0; p < kOut; ++p)
      if (played[f * kOut + p] != 0) return false;
    return true;
  };
  std::vector<size_t> onsets;
  for (size_t f = 0; f < frames; ++f) {
    if (!silent(f) && (onsets.empty() || f > onsets.back() + 2400)) onsets.push_back(f);
  }
  ASSERT_EQ(onsets.size(), 4u);
  for (uint32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    uint64_t tick = (uint64_t)k * kGap + 1;  // the voice's count once note k's tick ran
    uint64_t fill = UINT64_MAX;
    for (const auto& t : recorder.ticks)
      if (t.first == tick) fill = t.second;
    ASSERT_NE(fill, UINT64_MAX);
    EXPECT_GE(onsets[k], fill);
    EXPECT_LT(onsets[k], fill + 32);
  }

  std::string dir = temp_dir_make("voice_player_output");
  std::string path = dir + "/crowd.wav";
  ASSERT_TRUE(doubles->output.write_wav(path));
  std::vector<uint8_t> wav = file_bytes(path);
  temp_dir_remove(dir);
  ASSERT_EQ(wav.size(), 44 + played.size() * 2);

  int removed = 0;
  ASSERT_EQ(mix_thread_remove_tick_callback(&device->control, &entry, &removed), 0);
  MixQuiesceResult q = {};
  ASSERT_EQ(mix_thread_quiesce(&device->control, &q), 0);
  EXPECT_EQ(q.done, 1);
  EXPECT_EQ(q.error, 0);
  EXPECT_EQ(set.set.references.load(), 0u);
  EXPECT_EQ(sound_device_detach_by(device.get(), std::chrono::steady_clock::now() + std::chrono::minutes(2)), 1);
}

}  // namespace
