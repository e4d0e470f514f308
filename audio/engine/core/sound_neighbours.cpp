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

int output_create(void*, SharedBlockProvider*, void** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}
int output_destroy(void*, void**) { return ZARN_ENOTSUP; }
int output_attach_dsp(void*, void*, const SoundDspLink*) { return ZARN_ENOTSUP; }
int output_call_idle(void*, void*, int (*)(void*), void*) { return ZARN_ENOTSUP; }
int dsp_create(void*, const SoundDspState*, void** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}
int dsp_hooks(void*, void*, SoundDspLink*) { return ZARN_ENOTSUP; }
int dsp_set_params(void*, void*, const SoundDspParams*) { return ZARN_ENOTSUP; }
int dsp_destroy(void*, void**) { return ZARN_ENOTSUP; }
int state_defaults(void*, const void*, SoundDspState*) { return ZARN_ENOTSUP; }
int mix_defaults(void*, SoundDspState*) { return ZARN_ENOTSUP; }
int compute_reverb(void*, const SoundDspState*, const SoundI3dl2*, SoundDspParams*) { return ZARN_ENOTSUP; }

int add_retire_hook(void*, GameModule*, SoundRetireFn, void*, int* registered) {
  if (registered) *registered = 0;
  return ZARN_OK;
}
int remove_retire_hook(void*, GameModule*, SoundRetireFn, void*) { return ZARN_OK; }

const SoundOutputOps kOutputUnbuilt = {nullptr,        voice_create,      voice_set_buffer, voice_set_volume,
                                       voice_set_mixbins, voice_play,     voice_position,   voice_stop,
                                       voice_destroy,  output_create,     output_destroy,   output_attach_dsp,
                                       output_call_idle, dsp_create,      dsp_hooks,        dsp_set_params,
                                       dsp_destroy,    state_defaults,    mix_defaults,     compute_reverb};
const SoundModuleOps kModuleUnbuilt = {nullptr, add_retire_hook, remove_retire_hook};
const SoundNeighbours kUnbuilt = {&kOutputUnbuilt, &kModuleUnbuilt};
const SoundNeighbours* g_current = &kUnbuilt;

}  // namespace

const SoundNeighbours* sound_neighbours_unbuilt(void) { return &kUnbuilt; }

const SoundNeighbours* sound_neighbours_install(const SoundNeighbours* neighbours) {
  const SoundNeighbours* before = g_current;
  g_current = neighbours ? neighbours : &kUnbuilt;
  return before;
}

const SoundNeighbours* sound_neighbours(void) { return g_current; }

const SoundModuleOps* sound_neighbours_module(void) { return g_current->module ? g_current->module : &kModuleUnbuilt; }
