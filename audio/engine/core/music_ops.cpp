/*
 * Holds the one table pointer through which music code reaches the layers above. It starts at a
 * built-in table whose functions refuse their work, and installing another table swaps the pointer
 * and returns the previous one. The pointer is neither atomic nor locked, so an install must not
 * overlap with use from other threads.
 */
#include "audio/engine/core/music_ops.h"

#include "host/common/status.h"

namespace {

int load(void*, void*, const uint8_t*, uint64_t, int32_t* out_slot) {
  // Slots count from 0, so -1 cannot be mistaken for a real one.
  if (out_slot) *out_slot = -1;
  return ZARN_ENOTSUP;
}
int open_stream(void*, void*, void** out_stream, uint32_t, const char*, int32_t, const SoundPlayParams*, uint32_t,
                int32_t, void*, uint64_t, int32_t* out_slot, int32_t* out_error) {
  if (out_stream) *out_stream = nullptr;
  if (out_slot) *out_slot = -1;
  if (out_error) *out_error = ZARN_ENOTSUP;
  // This entry reports failure as 0 with the code in *out_error; returning the code itself would
  // not read as a refusal.
  return 0;
}
// The one-line stubs leave their output arguments untouched, so callers must check the code before
// reading them.
int close_stream(void*, void*, void**, int32_t*) { return ZARN_ENOTSUP; }
int cue(void*, void*, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int command(void*, void*, uint32_t, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int event_time(void*, void*, uint32_t, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int position(void*, void*, float*) { return ZARN_ENOTSUP; }
int set_lowpass(void*, void*, int32_t) { return ZARN_ENOTSUP; }
int set_volume(void*, void*, float) { return ZARN_ENOTSUP; }
int set_paused(void*, void*, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int pause_event(void*, void*, uint32_t, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int cancel_pause(void*, void*, int32_t*) { return ZARN_ENOTSUP; }
int stop_id(void*, void*, uint32_t) { return ZARN_ENOTSUP; }
int slot_load(void*, SoundSystem*, int32_t, const char*, FileService*, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int slot_retire(void*, SoundSystem*, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int top_frame(void*, SoundSystem*, SoundPlayParams** out_frame, int32_t* out_depth) {
  if (out_frame) *out_frame = nullptr;
  // Matches what an empty parameter stack reports.
  if (out_depth) *out_depth = -1;
  return ZARN_ENOTSUP;
}
int scale_volume(void*, SoundSystem*, float) { return ZARN_ENOTSUP; }
int mix_level(void*, SoundSystem*, int32_t, const float** out_level) {
  if (out_level) *out_level = nullptr;
  return ZARN_ENOTSUP;
}
int uses_player(void*, SoundSystem*, const MusicPlayer*, MusicPlayer* const*, int32_t*) { return ZARN_ENOTSUP; }

// Filled by position, so the order must follow the struct. command, event_time and pause_event
// share one signature, and swapping them would still compile.
const SoundMusicOps kUnbuilt = {nullptr,    load,        open_stream, close_stream, cue,          command,
                                event_time, position,    set_lowpass, set_volume,   set_paused,   pause_event,
                                cancel_pause, stop_id,   slot_load,   slot_retire,  top_frame,    scale_volume,
                                mix_level,  uses_player};
const SoundMusicOps* g_current = &kUnbuilt;

}  // namespace

const SoundMusicOps* sound_music_ops_unbuilt(void) { return &kUnbuilt; }

const SoundMusicOps* sound_music_ops_install(const SoundMusicOps* ops) {
  const SoundMusicOps* before = g_current;
  // Null falls back to the built-in table, so the getter never returns null. The table is not
  // copied and must outlive its installation.
  g_current = ops ? ops : &kUnbuilt;
  return before;
}

const SoundMusicOps* sound_music_ops(void) { return g_current; }
