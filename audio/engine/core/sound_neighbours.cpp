/*
 * Supplies default operation tables whose entries do no work, and keeps the one process-wide
 * pointer to the tables in use. Until something is installed, callers that fetch the tables reach
 * these defaults, so a call gets a plain error code instead of a null function pointer. Installing
 * swaps the whole set and hands back the previous one, which lets a caller put it back later. The
 * module and host tables are looked up with a fallback to the defaults, while the output table is
 * read straight from the set.
 */
#include "audio/engine/core/sound_neighbours.h"

#include "host/common/status.h"

namespace {

// The handle is cleared before the error returns, so a caller that tests or frees it later sees
// null, not an old value.
int voice_create(void*, const SoundOutputFormat*, void** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}
int voice_set_buffer(void*, void*, SharedBlock*, uint64_t, uint64_t) { return ZARN_ENOTSUP; }
int voice_set_volume(void*, void*, int32_t, int32_t) { return ZARN_ENOTSUP; }
int voice_set_mixbins(void*, void*, const SoundMixbinSend*, uint32_t) { return ZARN_ENOTSUP; }
int voice_play(void*, void*, uint32_t) { return ZARN_ENOTSUP; }
// The byte count is left unwritten, so it means nothing unless the return code is 0.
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
// Leaves the link unfilled; its function pointers may be used only after a 0 return.
int dsp_hooks(void*, void*, SoundDspLink*) { return ZARN_ENOTSUP; }
int dsp_set_params(void*, void*, const SoundDspParams*) { return ZARN_ENOTSUP; }
int dsp_destroy(void*, void**) { return ZARN_ENOTSUP; }
int state_defaults(void*, const void*, SoundDspState*) { return ZARN_ENOTSUP; }
int mix_defaults(void*, SoundDspState*) { return ZARN_ENOTSUP; }
int compute_reverb(void*, const SoundDspState*, const SoundI3dl2*, SoundDspParams*) { return ZARN_ENOTSUP; }

// Success with *registered 0 is the same answer a full module table gives, so callers need no
// separate path for it.
int add_retire_hook(void*, GameModule*, SoundRetireFn, void*, int* registered) {
  if (registered) *registered = 0;
  return ZARN_OK;
}
// Returns 0 because the add above stored nothing, so a removal has nothing left to undo.
int remove_retire_hook(void*, GameModule*, SoundRetireFn, void*) { return ZARN_OK; }

int sv_acquire(void*, SpeechChannelTable*, int32_t, SpeechChannel** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}
int sv_release(void*, SpeechChannel*) { return ZARN_ENOTSUP; }
int sv_query(void*, SpeechChannel*, int32_t, SpeechVoiceStatus*) { return ZARN_ENOTSUP; }
int sv_volume(void*, SpeechChannel*, int32_t) { return ZARN_ENOTSUP; }
int sv_pan(void*, SpeechChannel*, int32_t, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int sv_pitch(void*, SpeechChannel*, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int sv_stop(void*, SpeechChannel*, SoundStepOut*) { return ZARN_ENOTSUP; }
int sv_stop_step(void*, SpeechChannel*, int32_t*) { return ZARN_ENOTSUP; }
// An empty focus has count 0 and null listeners, so a loop over the listeners runs zero times even
// if the error is ignored.
int focus_records(void*, GameModule*, SoundFocus* out) {
  if (out) *out = {};
  return ZARN_ENOTSUP;
}
int listener_view(void*, SoundListener*, const void*, void*, uint8_t, int32_t, uint16_t*, int16_t*, float*) {
  return ZARN_ENOTSUP;
}
int attachment_distance(void*, const SoundFocus*, const SoundParams*, int32_t, void*, float*) { return ZARN_ENOTSUP; }
int distance_volume(void*, int32_t, float, float, int32_t*) { return ZARN_ENOTSUP; }
int doppler_factor(void*, float, float, float*) { return ZARN_ENOTSUP; }
int leaf_open(void*, CrowdSound**, void*, uint32_t, int32_t) { return ZARN_ENOTSUP; }
int leaf_trigger(void*, CrowdSound*, int32_t, int32_t, int32_t) { return ZARN_ENOTSUP; }
int leaf_group(void*, CrowdSound*, int32_t) { return ZARN_ENOTSUP; }
int leaf_close(void*, CrowdSound**, int32_t*) { return ZARN_ENOTSUP; }
int crowd_load(void*, CrowdSoundConfig**, FileService*, int32_t, const char*, SoundEngine*) { return ZARN_ENOTSUP; }
int crowd_close(void*, CrowdSoundConfig**, int32_t*) { return ZARN_ENOTSUP; }
int player_bind(void*, VoicePlayerRecord*, int32_t) { return ZARN_ENOTSUP; }
int player_finish_stop(void*, VoicePlayerRecord*) { return ZARN_ENOTSUP; }
int player_restart(void*, VoicePlayerRecord*, const SoundPlayParams*, int32_t*, int32_t*) { return ZARN_ENOTSUP; }
int player_iface_init(void*, VoicePlayerInterface**, MixThreadControl*) { return ZARN_ENOTSUP; }
int player_iface_close(void*, VoicePlayerInterface**, SoundStepOut*) { return ZARN_ENOTSUP; }
int loader_init(void*, SoundBankLoader**) { return ZARN_ENOTSUP; }
int loader_finish(void*, SoundBankLoader*, SoundStepOut*) { return ZARN_ENOTSUP; }
int loader_idle(void*, SoundBankLoader*) { return ZARN_ENOTSUP; }
int loader_destroy(void*, SoundBankLoader**) { return ZARN_ENOTSUP; }
// The return value here is a ran flag, not a status: 0 means fn was not called and the reason is
// in *error. Returning the error code itself would be non-zero and could read as having run.
int run_on_owner(void*, DrawContext*, void (*)(void*), void*, int32_t* error) {
  if (error) *error = ZARN_ENOTSUP;
  return 0;
}

// Entries are matched to the struct by position, with the context first. Some share a type, such
// as loader_init and loader_destroy, so swapping those two would still compile; keep this order in
// step with the header.
const SoundNeighbourOps kHostUnbuilt = {
    nullptr,        sv_acquire,         sv_release,         sv_query,         sv_volume,         sv_pan,
    sv_pitch,       sv_stop,            sv_stop_step,       focus_records,    listener_view,     attachment_distance,
    distance_volume, doppler_factor,    leaf_open,          leaf_trigger,     leaf_group,        leaf_close,
    crowd_load,     crowd_close,        player_bind,        player_finish_stop, player_restart,  player_iface_init,
    player_iface_close, loader_init,    loader_finish,      loader_idle,      loader_destroy,    run_on_owner};

// Positional too: voice_stop and voice_destroy have one signature, as do output_destroy and
// dsp_destroy, so the compiler can't catch a mix-up between them.
const SoundOutputOps kOutputUnbuilt = {nullptr,        voice_create,      voice_set_buffer, voice_set_volume,
                                       voice_set_mixbins, voice_play,     voice_position,   voice_stop,
                                       voice_destroy,  output_create,     output_destroy,   output_attach_dsp,
                                       output_call_idle, dsp_create,      dsp_hooks,        dsp_set_params,
                                       dsp_destroy,    state_defaults,    mix_defaults,     compute_reverb};
const SoundModuleOps kModuleUnbuilt = {nullptr, add_retire_hook, remove_retire_hook};
const SoundNeighbours kUnbuilt = {&kOutputUnbuilt, &kModuleUnbuilt, &kHostUnbuilt};
// Never null, since it starts at the defaults and install replaces null with them; the lookups
// below dereference it unchecked. It is a plain pointer without a lock.
const SoundNeighbours* g_current = &kUnbuilt;

}  // namespace

const SoundNeighbours* sound_neighbours_unbuilt(void) { return &kUnbuilt; }

// Keeps the pointer, not a copy, so the set and its tables must outlive their installation. For
// example, the first install(&a) returns the default set, and passing that result back in restores
// it.
const SoundNeighbours* sound_neighbours_install(const SoundNeighbours* neighbours) {
  const SoundNeighbours* before = g_current;
  g_current = neighbours ? neighbours : &kUnbuilt;
  return before;
}

// A caller that takes the output table from here gets it as installed, with no fallback if it is
// null.
const SoundNeighbours* sound_neighbours(void) { return g_current; }

const SoundModuleOps* sound_neighbours_module(void) { return g_current->module ? g_current->module : &kModuleUnbuilt; }

// The fallback covers a whole missing table, not single entries: a null function inside an
// installed table stays null.
const SoundNeighbourOps* sound_neighbours_host(void) { return g_current->host ? g_current->host : &kHostUnbuilt; }

const SoundNeighbourOps* sound_neighbour_ops_unbuilt(void) { return &kHostUnbuilt; }
