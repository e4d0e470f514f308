/*
 * Puts a real sequencer and a mixed operations table in place for the length of a test. start()
 * must come first, since it sets the context the sequencer runs on and keeps the previous table
 * for stop(). Between them, retire_player() drains a player while stepping the host by hand.
 */
#include "tests/support/music_sequencer_rig.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/core/music_player.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/sound_engine_wiring.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_neighbours.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

namespace {

int top_frame(void*, SoundSystem* s, SoundPlayParams** frame, int32_t* depth) {
  *depth = s->host.params.depth;
  *frame = *depth >= 0 ? &s->host.params.frames[*depth] : nullptr;
  return 0;
}
int scale_volume(void*, SoundSystem* s, float factor) { return sound_params_scale_volume(&s->host.params, factor); }
// A negative depth gives a null level and ZARN_ENODATA, whereas top_frame answers it with a null
// frame and success.
int mix_level(void*, SoundSystem* s, int32_t depth, const float** level) {
  *level = depth >= 0 ? s->host.params.volume_scale[depth] : nullptr;
  return *level ? 0 : ZARN_ENODATA;
}

}  // namespace

void MusicSequencerRig::start(SoundSystemRig& rig, bool wired) {
  tick.context = &rig.device.context;
  tick.rate = 60;
  holder.set.music_enable = &enable;
  sound_stream_registry_init(&map);
  int32_t error = 0;
  // ASSERT leaves start() at once, so a failed create never reaches the table install; kept_ops
  // stays null and stop() skips the restore.
  ASSERT_EQ(sound_sequencer_create(&seq, &tick, &error), 1) << error;
  SoundDevice& d = rig.audio->device;
  ASSERT_EQ(sound_sequencer_bind(seq, d.core->engine, d.group, &d.control, &holder, &map), 0);
  rig.audio->frontend.sequencer = seq;
  // Later assignments win: the double's table, then the engine's entries if wired, and last the
  // three functions above, which read the live sound system.
  ops = dbl.ops;
  if (wired) sound_engine_music_sequence_fill(&ops);
  ops.system_top_frame = top_frame;
  ops.system_scale_volume = scale_volume;
  ops.system_mix_level = mix_level;
  kept_ops = sound_music_ops_install(&ops);
}

void MusicSequencerRig::retire_player(SoundSystemRig& rig, SoundSystem* s) {
  MusicPlayer* p = s->music.player;
  s->music.player = nullptr;
  dbl.main_bound = 0;
  MusicRetireResult rr = {};
  // Bounded by a deadline, not a count of passes: the retirement waits for the stream's
  // reads, which a busy machine's file service thread may serve late.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // A pass may leave the retirement unfinished, so the host is stepped and the call repeated until
  // p is null. A null player skips the loop.
  while (p && std::chrono::steady_clock::now() < deadline) {
    music_player_retire(&p, &rr);
    host_context_tick(&rig.device.context);
    host_context_notify_run(&rig.device.context, 0);
    if (p) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_EQ(p, nullptr);
}

void MusicSequencerRig::stop(SoundSystemRig& rig) {
  if (kept_ops) sound_music_ops_install(kept_ops);
  kept_ops = nullptr;
  // Cleared before the destroy so the front end is not left pointing at a dead sequencer.
  rig.audio->frontend.sequencer = nullptr;
  if (seq) {
    SequenceStatus st = {};
    EXPECT_EQ(sound_sequencer_destroy(&seq, &st), 1) << st.first_error;
  }
}
