// A crowd sequence over outside bytes: the whole records of 6 bytes become one sequence
// (in an exact-size copy), played by a voice player with a synthetic bank as both its
// melodic and drum bank on the real instance table for 800 mix ticks (each tick walks the
// whole instance table twice: 2,000 ticks held the target near 100 inputs a second).
// Nothing may read past the events; every tick must return; the notes must stay within the 24 slots and
// the voice end playing, stopped, or stopped with its error; the shutdown must leave no
// instance, voice record or set reference behind.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "audio/engine/sequencer/voice_player.h"
#include "audio/engine/voice/sound_play.h"
#include "files/shared_buffer.h"
#include "host/float/x87_env.h"
#include "tests/support/sound_instance_rig.h"

namespace {

SoundLayerSpec layer(int32_t ticks, int32_t release) {
  SoundLayerSpec s;
  s.envelope = {{ticks, 127}, {ticks, 0}};
  s.release_segment = release;
  return s;
}

struct Fixture {
  SoundEngine* engine = nullptr;
  SoundInstanceShared shared = {};
  SoundInstanceTable table = {};
  BankBlobTable blobs = {};
  PatchListeners listeners = {};
  GameRandom random = {};
  MixThreadControl mix{};
  Fixture() {
    if (!x87_environment_init()) abort();
    if (sound_engine_create(&engine) != 0 || sound_engine_start_output(engine) != 0) abort();
    if (sound_instance_table_attach(&table, engine, &shared) != 0) abort();
    int error = 0;
    if (!bank_blob_table_init(&blobs, engine, 1, &error)) abort();
    std::vector<uint8_t> bank = sound_instrument_bank({{layer(3000, 1)}, {layer(4, -128)}, {layer(40, 1), layer(9, 1)}});
    SharedBuffer* b = shared_buffer_create(bank.size());
    memcpy(shared_buffer_data(b), bank.data(), bank.size());
    uint32_t index = 0;
    if (!bank_blob_table_add_shared(&blobs, b, bank.size(), &index, &error) || index != 0) abort();
    shared_buffer_release(&b);
    listeners.engine = engine;
    sound_random_seed(&random, 99);
    mix.engine = engine;
    mix.table = &table;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  size_t count = size / MIDX_EVENT_BYTES;
  std::vector<MidxEvent> events(count);
  if (count) memcpy(events.data(), data, count * MIDX_EVENT_BYTES);
  MidxSequenceSet set = {};
  set.loaded = 1;
  set.groups[0][0] = MidxSequence{events.data(), count};
  set.group_counts[0] = 1;

  VoicePlayer player{};
  if (voice_player_init(&player, &f.mix) != 0) abort();
  VoicePlayerBanks banks = {&f.mix, &f.blobs, &f.listeners, &f.random};
  int32_t serial = 0;
  uint32_t cursor = 0;
  if (voice_player_bind(&player, &banks, &serial, &cursor) != 0) abort();
  SoundPlayParams params;
  sound_play_params_init(&params);
  params.pitch = (uint16_t)(2048 + (size % 7) * 1024);
  int32_t handle = -1;
  int rc = voice_player_start(&player, &set, &set.groups[0][0], 0, (int16_t)(size % 2 ? 0 : -1), &params, &handle);
  if (count == 0) {
    if (rc != 22) abort();
  } else if (rc != 0 || handle < 0) {
    abort();
  }
  for (int tick = 0; tick < 800 && handle >= 0; ++tick) {
    if (sound_engine_lock(f.engine) != 0) abort();
    for (uint32_t i = 0; i < f.mix.tick_callback_count; ++i) f.mix.tick_callbacks[i].callback(f.mix.tick_callbacks[i].user);
    if (sound_instance_table_tick_held(&f.table) != 0) abort();
    if (sound_engine_unlock(f.engine) != 0) abort();
    if (f.mix.error.load() != 0) abort();
    const PlayerVoice& v = player.voices[handle & 31];
    if (v.handle != handle) break;
    if (v.state != VOICE_STATE_PLAYING || v.cursor > count) abort();
  }
  for (const VoiceNoteSlot& n : player.notes) {
    if (n.instance >= 0 && (n.voice < 0 || n.voice > 15 || n.channel < 0 || n.channel > 15)) abort();
  }
  const PlayerVoice& v = player.voices[handle >= 0 ? handle & 31 : 0];
  if (v.state == VOICE_STATE_STOPPED && v.handle != -1) abort();
  if (v.error != 0 && v.error != 22 && v.state != VOICE_STATE_STOPPED) abort();
  VoicePlayerStatus st = {};
  for (int n = 0; n < 8 && !st.done; ++n) voice_player_shutdown(&player, &st);
  if (!st.done || set.references.load() != 0) abort();
  while (f.table.instances) {
    if (sound_instance_stop(&f.table, f.table.instances) != 0) abort();
  }
  for (uint64_t r = 0; r < f.table.record_count; ++r) {
    if (f.table.records[r].kind != SOUND_RECORD_FREE) abort();
  }
  return 0;
}
