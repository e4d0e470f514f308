#include "audio/engine/core/sound_neighbours.h"

#include "host/common/status.h"

namespace {

int voice_create(void*, const SoundOutputFormat*, void** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}
int voice_set_buffer(void*, void*, SharedBlock*, uint64_t, uint64_t) { return ZARN_ENOTSUP; }
int voice_set_volume(void*, void*, int32_t, int32_t) { return ZARN_ENOTSUP; }
int voice_set_mixbins(void*, void*, const SoundMixbinSend*, uint32_t) { return ZARN_ENOTSUP; }
int voice_play(void*, void*, uint32_t) { return ZARN_ENOTSUP; }
int voice_position(void*, void*, uint32_t*) { return ZARN_ENOTSUP; }
int voice_stop(void*, void*) { return ZARN_ENOTSUP; }
int voice_destroy(void*, void*) { return ZARN_ENOTSUP; }

const SoundOutputOps kOutputUnbuilt = {nullptr,         voice_create, voice_set_buffer, voice_set_volume,
                                       voice_set_mixbins, voice_play,   voice_position,   voice_stop,
                                       voice_destroy};
const SoundNeighbours kUnbuilt = {&kOutputUnbuilt};
const SoundNeighbours* g_current = &kUnbuilt;

}  // namespace

const SoundNeighbours* sound_neighbours_unbuilt(void) { return &kUnbuilt; }

const SoundNeighbours* sound_neighbours_install(const SoundNeighbours* neighbours) {
  const SoundNeighbours* before = g_current;
  g_current = neighbours ? neighbours : &kUnbuilt;
  return before;
}

const SoundNeighbours* sound_neighbours(void) { return g_current; }
