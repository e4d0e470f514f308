/*
 * Holds three tables of function pointers, for speech and world data, for replay state and for UI,
 * through which audio code calls its neighbours. Each table starts as a built-in default whose
 * functions do no work: they return ZARN_ENOTSUP and, in some cases, first reset an output. An
 * installer swaps another table in and hands back the previous one, while a getter returns
 * whichever is current. The three current-table pointers are atomic and independent, so replacing
 * one leaves the other two as they were.
 */
#include "audio/game/audio_neighbours.h"

#include <atomic>

#include "host/common/status.h"

namespace {

// Shared by the defaults that hand out a pointer: a caller that reads the output despite the
// status finds null, not a stale address. A null out is accepted.
template <typename T>
int clear_out(T** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}

int create(void*, SpeechSystem** slot, HostContext*, SpeechArchiveList*, GameRandom*) {
  (void)slot;  // the slot stays as it was: nothing was made
  return ZARN_ENOTSUP;
}
int config_load_system(void*, SpeechSystem*, SpeechArchiveList*, FileService*, const int32_t*) {
  return ZARN_ENOTSUP;
}
int system_free(void*, SpeechSystem**) { return ZARN_ENOTSUP; }
int system_busy(void*, SpeechSystem*) { return ZARN_ENOTSUP; }
int system_holds(void*, SpeechSystem*) { return ZARN_ENOTSUP; }
int system_words(void*, SpeechSystem*, const SpeechSystemWords** out) { return clear_out(out); }
int on_speech(void*, SpeechSystem*) { return ZARN_ENOTSUP; }
int on_archives(void*, SpeechArchiveList*) { return ZARN_ENOTSUP; }
int config_load(void*, SpeechVoice*, FileService*, const int32_t*, SpeechChannelTable*, int32_t, SpeechArchiveList*,
                uint32_t) {
  return ZARN_ENOTSUP;
}
// The step result is left unwritten here and in the other defaults that take one, so it still
// holds whatever the caller put there. Check the status before reading it.
int config_stop(void*, SpeechVoice*) { return ZARN_ENOTSUP; }
int config_release(void*, SpeechVoice*, StepResult*) { return ZARN_ENOTSUP; }
int bank_name(void*, SpeechVoice*, int32_t, const char** out) { return clear_out(out); }
// The count is zeroed before the failure is reported, so a caller adding it to a total adds
// nothing.
int event_request(void*, SpeechSystem*, const int32_t*, uint32_t, int32_t* queued) {
  if (queued) *queued = 0;
  return ZARN_ENOTSUP;
}
int prefetch(void*, SpeechSystem*, SpeechVoice*, int32_t* prefetched) {
  if (prefetched) *prefetched = 0;
  return ZARN_ENOTSUP;
}
int play(void*, SpeechSystem*, SpeechRuntime*, SpeechVoice*, int32_t* played) {
  if (played) *played = 0;
  return ZARN_ENOTSUP;
}
// No output is touched here, unlike in prefetch and play; the status alone tells that no voices
// were made.
int voices_create(void*, SpeechRuntime*, SoundParams*, SpeechChannelTable*, ChannelGroup*, FileService*,
                  const int32_t*, SpeechSystem*, const float*) {
  return ZARN_ENOTSUP;
}
int voices_held(void*, SpeechRuntime*) { return ZARN_ENOTSUP; }
int voices_stop(void*, SpeechRuntime*, int32_t*, SpeechStepResult*) { return ZARN_ENOTSUP; }
int voices_release(void*, SpeechRuntime*, SpeechStepResult*) { return ZARN_ENOTSUP; }
int world_update(void*, SoundWorld*, uint8_t) { return ZARN_ENOTSUP; }
int group_update(void*, SoundWorld*, uint32_t) { return ZARN_ENOTSUP; }
int world_step(void*, SoundWorld*, StepResult*) { return ZARN_ENOTSUP; }
int leaf_clear(void*, SoundWorldLeaf*) { return ZARN_ENOTSUP; }
int cue_finish(void*, SoundWorldLeaf*, int32_t, StepResult*) { return ZARN_ENOTSUP; }
int midx_retain(void*, MidxSequenceSet*) { return ZARN_ENOTSUP; }
int midx_release(void*, MidxSequenceSet*) { return ZARN_ENOTSUP; }

// Every function named here ignores its context argument, which is why a null context is enough.
// Entries with the same signature share one function, such as on_speech. An entry left out of the
// list would be a null pointer and calling it would crash, so a new operation needs a default here
// too.
const AudioDataOps kUnbuiltData = {
    .context = nullptr,
    .speech_system_create = create,
    .speech_system_config_load = config_load_system,
    .speech_system_free = system_free,
    .speech_system_busy = system_busy,
    .speech_system_holds = system_holds,
    .speech_system_words = system_words,
    .speech_events_release = on_speech,
    .speech_requests_reset = on_speech,
    .speech_banks_release = on_archives,
    .speech_archives_free = on_archives,
    .speech_config_load = config_load,
    .speech_config_stop = config_stop,
    .speech_config_release = config_release,
    .speech_bank_name = bank_name,
    .speech_event_request = event_request,
    .speech_selection_reset = on_speech,
    .speech_system_clear = on_speech,
    .speech_slots_release = on_speech,
    .speech_groups_free = on_speech,
    .speech_prefetch = prefetch,
    .speech_play = play,
    .speech_voices_create = voices_create,
    .speech_voices_held = voices_held,
    .speech_voices_stop = voices_stop,
    .speech_voices_release = voices_release,
    .sound_world_update = world_update,
    .sound_world_leaf_group_update = group_update,
    .sound_world_leaf_group_finish = world_step,
    .sound_world_leaf_retire = world_step,
    .sound_world_leaf_clear = leaf_clear,
    .sound_world_leaf_cue_finish = cue_finish,
    .midx_set_retain = midx_retain,
    .midx_set_release = midx_release,
};

// Serves both the play position and the play end, so by default the two read as an equal 0.
int replay_word(void*, int32_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
int replay_live(void*, uint8_t* out) {
  if (out) *out = 0;
  return ZARN_ENOTSUP;
}
const AudioReplayOps kUnbuiltReplay = {
    .context = nullptr, .replay_play_position = replay_word, .replay_play_end = replay_word, .replay_live = replay_live};

// The slot is set to -1, not 0, since 0 could pass for a real index; the screen pointer becomes
// null.
int screen_find(void*, const char*, UiScreen** screen, int32_t* slot) {
  if (slot) *slot = -1;
  return clear_out(screen);
}
int sound_load(void*, int32_t, int32_t* handle) {
  if (handle) *handle = -1;
  return ZARN_ENOTSUP;
}
int sound_unload(void*, int32_t) { return ZARN_ENOTSUP; }
int screen_command(void*, UiScreen*, uint32_t, uint32_t) { return ZARN_ENOTSUP; }
const AudioUiOps kUnbuiltUi = {.context = nullptr,
                               .ui_screen_find = screen_find,
                               .loading_sound_load = sound_load,
                               .loading_sound_unload = sound_unload,
                               .ui_screen_command = screen_command};

// These start with the defaults' addresses, so a getter returns a usable table even before the
// first install.
std::atomic<const AudioDataOps*> g_data{&kUnbuiltData};
std::atomic<const AudioReplayOps*> g_replay{&kUnbuiltReplay};
std::atomic<const AudioUiOps*> g_ui{&kUnbuiltUi};

// Null selects the default, so the slot never holds null and callers can use a getter's result
// without testing it. Only the pointer is stored: the installed table must stay alive while it is
// current or a caller still holds it.
template <typename T>
const T* swap_in(std::atomic<const T*>* slot, const T* table, const T* unbuilt) {
  // Exchange stores the new pointer and fetches the old one in a single step, so two concurrent
  // installs can't both receive the same predecessor. For example, installing A over the default
  // returns the default; passing that back later restores it and returns A.
  return slot->exchange(table ? table : unbuilt);
}

}  // namespace

// The pointer is a snapshot: a caller that keeps it goes on using the old table after an install.
const AudioDataOps* audio_data_ops(void) { return g_data.load(); }
const AudioReplayOps* audio_replay_ops(void) { return g_replay.load(); }
const AudioUiOps* audio_ui_ops(void) { return g_ui.load(); }
const AudioDataOps* audio_data_ops_install(const AudioDataOps* t) { return swap_in(&g_data, t, &kUnbuiltData); }
const AudioReplayOps* audio_replay_ops_install(const AudioReplayOps* t) {
  return swap_in(&g_replay, t, &kUnbuiltReplay);
}
const AudioUiOps* audio_ui_ops_install(const AudioUiOps* t) { return swap_in(&g_ui, t, &kUnbuiltUi); }
// Gives the default's address whatever is installed, so comparing it with audio_data_ops() tells
// whether the default is current.
const AudioDataOps* audio_data_ops_unbuilt(void) { return &kUnbuiltData; }
const AudioReplayOps* audio_replay_ops_unbuilt(void) { return &kUnbuiltReplay; }
const AudioUiOps* audio_ui_ops_unbuilt(void) { return &kUnbuiltUi; }
