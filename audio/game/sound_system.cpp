// The sound system's record, its fifteen creation stages and the borrow counters through
// which other objects hold it.
#include "audio/game/sound_system.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/sequencer/voice_player.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/rider/rider_object_contact.h"
#include "audio/game/speech/speech_system.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

namespace {

// Both are read by stage_fault before each creation stage and written by
// sound_system_stage_fault_install.
std::atomic<SoundSystemStageFault> g_stage_fault{nullptr};
std::atomic<void*> g_stage_fault_context{nullptr};

// The function is loaded once, so the null test and the call use the same pointer even if another
// thread installs a different one in between.
int stage_fault(uint32_t stage) {
  SoundSystemStageFault fault = g_stage_fault.load();
  return fault ? fault(g_stage_fault_context.load(), stage) : 0;
}

// The two arrays pair up by index: distance 200 goes with 33, 550 with 100, and the last two
// points are both 800 with 127. Only sound_system_create calls this, and only while `filled` is 0,
// so values already in the services survive a later creation.
void tuning_fill(SpeechTuning* t) {
  static const float kDistance[SPEECH_TUNING_CURVE] = {200.0f, 400.0f, 550.0f, 800.0f, 800.0f};
  static const float kValue[SPEECH_TUNING_CURVE] = {33.0f, 70.0f, 100.0f, 127.0f, 127.0f};
  t->near_level = 100.0f;
  t->far_level = 29.997713f;
  t->runtime_decay = 0.9999025f;
  t->runtime_floor = 0.6499994f;
  memcpy(t->curve_distance, kDistance, sizeof kDistance);
  memcpy(t->curve_value, kValue, sizeof kValue);
  // Until this is set, sound_speech_tuning_get answers ZARN_ENOTSUP.
  t->filled = 1;
}

// The mix buses call it around a bus 1 change while music plays; the music's own volume
// follows in the sound frame.
int music_gain_hook(void*) { return ZARN_OK; }

// Null while the device has no core, so callers in the creation stages depend on the device attach
// that precedes stage 1. `audio` itself must not be null.
SoundEngine* engine_of(const AudioServices* audio) {
  return audio->device.core ? audio->device.core->engine : nullptr;
}

int stage_host(SoundSystem* s, AudioServices* audio) {
  SoundDevice* device = &audio->device;
  SoundEngine* engine = engine_of(audio);
  if (!device->core || !engine) return ZARN_ENODEV;
  // The owner block is filled before sound_host_create, which receives its address. It sits inside
  // the record, so that address stays good as long as the record does.
  s->host_owner.device = device;
  s->host_owner.engine = engine;
  s->host_owner.draw = audio->draw;
  int rc = sound_host_create(&s->host, &s->host_owner, sound_device_blob_table(device), &device->core->table,
                             sound_device_voice_setup(device), SOUND_SYSTEM_BANK_SLOTS);
  if (rc != 0) return rc;
  rc = sound_params_init(&s->timed_cue_params);
  if (rc != 0) return rc;
  // Set only once the init has succeeded; the flag thus tells an initialised parameter block from
  // one that is merely zero-filled.
  s->timed_cue_params_present = 1;
  return sound_timer_table_bind_engine(&s->host.timers, engine);
}

int stage_world_player(SoundSystem* s, AudioServices* audio) {
  int rc = sound_world_link_init(&s->world_player, &s->host_owner, &audio->device.control, &s->host.timers);
  if (rc != 0) return rc;
  s->world_player_made = 1;
  // The services now point into the record itself, so this pointer must not outlive the record.
  audio->world_player = &s->world_player;
  return ZARN_OK;
}

// Needs stage 3, which sets up the world link whose player interface is bound here. The bank view
// is filled first because the bind takes it.
int stage_music(SoundSystem* s, AudioServices* audio, FileService* files, const int32_t* read_priority) {
  VoicePlayerInterface* players = s->world_player.players;
  if (!players) return ZARN_ENODATA;
  voice_player_banks_of_device(&players->banks, &audio->device);
  int rc = voice_player_bind(&players->player, &players->banks, &players->serial, &players->note_cursor);
  if (rc != 0) return rc;
  // This open reports failure as zero and leaves its code in the library. A failure without a code
  // becomes ZARN_EIO, since passing on 0 would let creation continue without music.
  if (!music_library_open(&s->music.library, &audio->music, files, read_priority)) {
    s->music.error = s->music.library.error;
    return s->music.library.error ? s->music.library.error : ZARN_EIO;
  }
  s->music.loaded = 1;
  return ZARN_OK;
}

// The ring's capacity is set only after its cells exist, so a record that failed here never claims
// room it lacks. The levels are set to 1.0 before sound_mix_create gets the array, and the mix is
// given the address of the music player field rather than its current value.
int stage_mix(SoundSystem* s, AudioServices* audio) {
  s->command_ring.items = static_cast<SoundRingCell*>(calloc(SOUND_RING_CELLS, sizeof(SoundRingCell)));
  if (!s->command_ring.items) return ZARN_ENOMEM;
  s->command_ring.capacity = SOUND_RING_CELLS;
  for (float& level : s->mix_levels) level = 1.0f;
  int rc = sound_mix_create(&s->mix, engine_of(audio), s->mix_levels, &s->music.player);
  if (rc != 0) return rc;
  s->mix.music_hook = music_gain_hook;
  s->mix.music_argument = s;
  return ZARN_OK;
}

// Joins the parts made earlier: the speech runtime from stage 5 gets pointers to the host's
// timers, the mix of stage 6 and the record. Moving this stage ahead of either would wire up parts
// that are not initialised yet.
int stage_words(SoundSystem* s, AudioServices* audio) {
  event_end_block_reset(&s->event_end);
  s->event_end.next_kind = SOUND_KIND_NONE;
  s->commentary_mode = 1;
  s->results_announce = 1;
  SpeechRuntime* r = &s->speech;
  r->timers = &s->host.timers;
  r->mix = &s->mix;
  r->host = &s->host;
  r->game_data = audio->game_data;
  r->context = audio->owner_context;
  r->owner = s;
  // These two are addresses inside the services' tuning, not copies, so the runtime refers to the
  // shared values. sound_system_create fills the tuning before any stage runs.
  r->duck_level = &audio->speech_tuning.runtime_decay;
  r->duck_time = &audio->speech_tuning.runtime_floor;
  return sound_bus_defaults_apply(&s->mix);
}

int stage_tick_hook(SoundSystem* s, AudioServices* audio) {
  SoundEngine* engine = engine_of(audio);
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  // The hook is added and its flag set under one hold of the engine lock. The unlock runs even
  // when the add failed, and the add's error takes precedence over the unlock's.
  rc = sound_device_hook_add(&audio->device, sound_system_tick_hook, s);
  if (rc == 0) s->tick_hook_registered = 1;
  int unlocked = sound_engine_unlock(engine);
  return rc != 0 ? rc : unlocked;
}

int stage_speech_system(SoundSystem* s, AudioServices* audio, FileService* files, const int32_t* read_priority) {
  // The archive list outlives a language switch's speech systems: made once, here.
  int rc = speech_archive_list_create(&audio->speech_archives);
  if (rc != 0) return rc;
  const AudioDataOps* ops = audio_data_ops();
  rc = ops->speech_system_create(ops->context, &audio->speech_system, audio->owner_context, audio->speech_archives,
                                 audio->random);
  if (rc != 0) return rc;
  (void)s;
  return ops->speech_system_config_load(ops->context, audio->speech_system, audio->speech_archives, files,
                                        read_priority);
}

// The last stage publishes the record. If the bank fails to load, the record is still in staging;
// once it loads, staging is cleared and the record becomes live before the timers are attached. An
// attach that fails therefore leaves a live record, and the next create call only repeats the
// attach.
int stage_loading_bank(SoundSystem* s, AudioServices* audio, FileService* files, const int32_t* read_priority) {
  int32_t loaded = 0;
  int error = 0;
  if (!sound_bank_slot_load_file(&s->host.banks, SOUND_LOADING_BANK_SLOT, SOUND_LOADING_BANK_PATH, files,
                                 *read_priority, &loaded, &error))
    return error ? error : ZARN_EIO;
  audio->staging_sound_system = nullptr;
  audio->sound_system = s;
  audio->world_owner.system = s;
  // Set here because create_inner returns this stage's result directly and never reaches its own
  // update of the counter.
  s->creation_stage = SOUND_SYSTEM_STAGES;
  return sound_timer_attach(&s->host.timers, &audio->device.control);
}

int create_inner(AudioServices* audio, const SoundSystemCreate* a) {
  if (!audio || !a) return ZARN_EINVAL;
  if (audio->tearing_down) return ZARN_EBUSY;
  // With a live record nothing is rebuilt: of the arguments only the owner is looked at.
  if (SoundSystem* live = audio->sound_system) {
    if (!host_context_is_owner(a->owner)) return ZARN_EPERM;
    return sound_timer_attach(&live->host.timers, &audio->device.control);
  }
  // A record left over from a failed creation blocks every further attempt until the staging
  // pointer is cleared.
  if (audio->staging_sound_system) return ZARN_EBUSY;
  SoundSystem* s = static_cast<SoundSystem*>(calloc(1, sizeof(SoundSystem)));
  if (!s) return ZARN_ENOMEM;
  // The record comes zero-filled, and 0 would not read as "none" in these three fields, so they
  // are set to -1 by hand.
  s->mix_group_current = -1;
  s->focus_state_mark = -1;
  s->menu_music_handle = -1;
  s->world_ready = 1;
  s->enable_a = 1;
  s->enable_b = 1;
  s->services = audio;
  ui_audio_init(&s->menu_music, s);
  s->config.file_service = a->file_service;
  s->config.language_mask = SOUND_LANGUAGE_NONE;
  s->output_mode = a->output_mode;
  audio->game_data = a->game_data;
  audio->random = a->random;
  audio->owner_context = a->owner;
  audio->world_owner.context = a->owner;
  audio->world_owner.random = a->random;
  audio->world_owner.game_data = a->game_data;
  audio->world_owner.hooks = rider_sound_owner_hooks();
  // Stored before the first step that can fail, so from here on the services can always reach the
  // record and its memory is not lost on an error return.
  audio->staging_sound_system = s;

  FileService* files = a->file_service;
  const int32_t* priority = a->read_priority;
  // Must come before stage 1, which answers ZARN_ENODEV without a device core and engine.
  int rc = sound_device_attach(&audio->device, a->owner, a->module, files, a->dsp_settings);
  if (rc != 0) return rc;
  audio->context = a->owner;
  // The stages run in a fixed order because later ones use what earlier ones made.
  // `creation_stage` moves only after a success: a failure in stage 7 leaves it at 6.
  for (uint32_t stage = 1; stage <= SOUND_SYSTEM_STAGES; ++stage) {
    rc = stage_fault(stage);
    if (rc != 0) return rc;
    switch (stage) {
      case 1: rc = stage_host(s, audio); break;
      case 2: rc = speech_channels_init(&s->speech_channels, SOUND_SYSTEM_SPEECH_CHANNELS); break;
      case 3: rc = stage_world_player(s, audio); break;
      case 4: rc = stage_music(s, audio, files, priority); break;
      case 5: rc = speech_runtime_init(&s->speech, &audio->speech_runtime); break;
      case 6: rc = stage_mix(s, audio); break;
      case 7: rc = stage_words(s, audio); break;
      case 8: rc = sound_playlist_names_read(s, files, priority); break;
      case 9: rc = sound_playlist_songs_read(s, files, priority, s->config.playlist_names[0]); break;
      case 10: rc = sound_mix_groups_read(s, files, priority); break;
      case 11: rc = stage_tick_hook(s, audio); break;
      case 12:
        for (int32_t& h : s->level_request.handle) h = -1;
        s->level_request.kind = SOUND_KIND_NONE;
        rc = sound_language_archive_mount(s);
        break;
      case 13: rc = stage_speech_system(s, audio, files, priority); break;
      case 14: rc = sound_speech_voices_create(s, priority); break;
      default: return stage_loading_bank(s, audio, files, priority);
    }
    if (rc != 0) return rc;
    // These flags follow the error check, so they are set only for parts whose init succeeded.
    if (stage == 2) s->speech_channels_made = 1;
    if (stage == 5) s->speech_made = 1;
    s->creation_stage = stage;
  }
  return ZARN_OK;
}

// The checks every borrow and return of the system's own counters make first.
int counter_check(const SoundSystem* s) {
  // A record still in staging fails here too, because the services name it as live only in stage
  // 15.
  if (!s || !s->services || s->services->sound_system != s) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  return ZARN_OK;
}

int counter_borrow(const SoundSystem* s, uint32_t* counter) {
  const AudioServices* audio = s->services;
  // Only borrowing is refused during a retirement. counter_return makes no such check, so holders
  // can still give back what the retirement is waiting for.
  if (audio->tearing_down || audio->retiring || s->retired) return ZARN_EBUSY;
  // Refusing at the top keeps the counter from wrapping to 0, which would look as if nobody held
  // the sound.
  if (*counter == AUDIO_BORROWS_FULL) return ZARN_EOVERFLOW;
  ++*counter;
  return ZARN_OK;
}

int counter_return(uint32_t* counter) {
  if (*counter == 0) return ZARN_EINVAL;
  --*counter;
  return ZARN_OK;
}

// The request and its answer for a world borrow posted to the owner thread. It lives on the stack
// of world_form, which reads `ran` and `rc` after the posting call returns.
struct WorldCall {
  AudioServices* audio;
  int borrow;
  int rc;
  int ran;
};

// Makes no thread check of its own: world_form either is on the owner thread already or posts
// world_on_owner there. The counter is therefore changed without a lock.
int world_change(AudioServices* audio, int borrow) {
  SoundSystem* s = audio->sound_system;
  if (!s || s->services != audio) return ZARN_EINVAL;
  return borrow ? counter_borrow(s, &audio->world_borrows) : counter_return(&audio->world_borrows);
}

void world_on_owner(void* data) {
  WorldCall* call = static_cast<WorldCall*>(data);
  call->rc = world_change(call->audio, call->borrow);
  call->ran = 1;
}

int world_form(AudioServices* audio, int borrow, int32_t* changed) {
  if (changed) *changed = 0;
  if (!audio || !changed) return ZARN_EINVAL;
  if (sound_services_on_owner(audio)) {
    int rc = world_change(audio, borrow);
    *changed = rc == 0;
    return rc;
  }
  // Off the owner thread the draw context is the only way to reach it, so without one the call is
  // refused.
  if (!audio->draw) return ZARN_EPERM;
  const SoundNeighbourOps* n = sound_neighbours_host();
  // `rc` starts as an error and `ran` as 0, so a call that was never executed cannot pass for a
  // success.
  WorldCall call = {audio, borrow, ZARN_EIO, 0};
  int32_t error = 0;
  int posted = n->draw_context_run_on_owner(n->context, audio->draw, world_on_owner, &call, &error);
  if (!posted || !call.ran) return error ? error : ZARN_EIO;
  *changed = call.rc == 0;
  return call.rc;
}

}  // namespace

// The tick hook of stage 11: the device runs it with its others; it has nothing to do.
int sound_system_tick_hook(void*) { return ZARN_OK; }

void sound_system_stage_fault_install(SoundSystemStageFault fault, void* context) {
  // The context goes in before the function, and stage_fault reads them in the opposite order, so
  // a newly installed function is not called with the context from before it.
  g_stage_fault_context.store(context);
  g_stage_fault.store(fault);
}

int32_t sound_output_mode_of(uint32_t option_flags) {
  uint32_t value = (option_flags >> 12) & 3;
  // For example, flags 0x1000 give value 1 and answer 2, 0x2000 give 2 and answer 0, while 0x0000
  // and 0x3000 both answer 1.
  return value == 1 ? 2 : value == 2 ? 0 : 1;
}

int sound_services_on_owner(const AudioServices* audio) {
  // create_inner sets `owner_context` early and `context` only after the device attach, so the
  // first is preferred. With neither set the answer is 0, and the counters then refuse with
  // ZARN_EPERM.
  const HostContext* owner = audio->owner_context ? audio->owner_context : audio->context;
  return owner && host_context_is_owner(owner);
}

SoundSystem* sound_system_live(const AudioServices* audio) { return audio ? audio->sound_system : nullptr; }

int sound_system_usable(const SoundSystem* s) {
  return s && s->services && s->services->sound_system == s && !s->retired && !s->services->retiring &&
         !s->services->tearing_down;
}

int sound_system_create(AudioServices* audio, const SoundSystemCreate* a) {
  if (!audio || !a || !a->owner || !a->module || !a->file_service || !a->game_data || !a->random ||
      !a->read_priority || !a->dsp_settings)
    return ZARN_EINVAL;
  if (!host_context_is_owner(a->owner)) return ZARN_EPERM;
  // A retired record counts as busy; without this test create_inner would take it for a live one
  // and attach its timers again.
  if (audio->tearing_down || audio->retiring || audio->creating ||
      (audio->sound_system && audio->sound_system->retired))
    return ZARN_EBUSY;
  if (!audio->speech_tuning.filled) tuning_fill(&audio->speech_tuning);
  // Held for the whole of create_inner and cleared on failure as well, so a failed creation does
  // not leave the services marked as creating.
  audio->creating = 1;
  int rc = create_inner(audio, a);
  audio->creating = 0;
  return rc;
}

// Draws on the channels of stage 2, the runtime of stage 5, the mix of stage 6 and the speech
// system of stage 13, so it cannot run before them.
int sound_speech_voices_create(SoundSystem* s, const int32_t* read_priority) {
  if (!s || !s->services) return ZARN_EINVAL;
  AudioServices* audio = s->services;
  const AudioDataOps* ops = audio_data_ops();
  int rc = ops->speech_voices_create(ops->context, &s->speech, &s->host.params, &s->speech_channels,
                                     audio->device.group, s->config.file_service, read_priority,
                                     audio->speech_system, &s->mix.duck_level);
  // Short of memory with no voice made is a game without speech, not a failure.
  if (rc == ZARN_ENOMEM && ops->speech_voices_held(ops->context, &s->speech) != 1) return ZARN_OK;
  return rc;
}

int sound_system_borrow_requests(SoundSystem* s) {
  int rc = counter_check(s);
  return rc != 0 ? rc : counter_borrow(s, &s->services->request_borrows);
}

int sound_system_return_requests(SoundSystem* s) {
  int rc = counter_check(s);
  return rc != 0 ? rc : counter_return(&s->services->request_borrows);
}

int sound_session_borrow_move(SoundSystem* s, RaceSession* race, int32_t delta) {
  // One test covers a null record, a null race and a record whose stage 1 has not filled in the
  // engine.
  SoundEngine* engine = s && race ? s->host_owner.engine : nullptr;
  if (!engine) return ZARN_EINVAL;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  AudioServices* a = s->services;
  // Only the sign of `delta` counts: 5 still adds one, and 0 is handled as a return.
  if (delta > 0) {
    // Both counters are tested before either moves, so a refused borrow leaves them in step.
    if (race->borrows == UINT32_MAX || a->session_borrows == UINT32_MAX) {
      rc = ZARN_EOVERFLOW;
    } else {
      ++race->borrows;
      ++a->session_borrows;
    }
  } else {
    // With the race at 0 and the services at 3, the answer is ZARN_EINVAL and the services' count
    // still goes to 2.
    if (race->borrows == 0 || a->session_borrows == 0) rc = ZARN_EINVAL;
    if (race->borrows) --race->borrows;
    if (a->session_borrows) --a->session_borrows;
  }
  const int unlock = sound_engine_unlock(engine);
  return rc != 0 ? rc : unlock;
}

int sound_system_borrow_avalanche(SoundSystem* s) {
  int rc = counter_check(s);
  return rc != 0 ? rc : counter_borrow(s, &s->services->avalanche_borrows);
}

int sound_system_return_avalanche(SoundSystem* s) {
  int rc = counter_check(s);
  return rc != 0 ? rc : counter_return(&s->services->avalanche_borrows);
}

// Unlike the request and avalanche counters, this one is also changed by
// sound_session_borrow_move, which makes no thread check. The owner check alone is thus not
// enough, and the change is made under the engine lock.
int sound_system_borrow_session(SoundSystem* s) {
  int rc = counter_check(s);
  if (rc != 0) return rc;
  SoundEngine* engine = engine_of(s->services);
  rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  rc = counter_borrow(s, &s->services->session_borrows);
  int unlocked = sound_engine_unlock(engine);
  return rc != 0 ? rc : unlocked;
}

int sound_system_return_session(SoundSystem* s) {
  int rc = counter_check(s);
  if (rc != 0) return rc;
  SoundEngine* engine = engine_of(s->services);
  rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  rc = counter_return(&s->services->session_borrows);
  int unlocked = sound_engine_unlock(engine);
  return rc != 0 ? rc : unlocked;
}

int sound_system_borrow_world(AudioServices* audio, int32_t* changed) { return world_form(audio, 1, changed); }

int sound_system_return_world(AudioServices* audio, int32_t* changed) { return world_form(audio, 0, changed); }

int sound_speech_tuning_get(const SoundSystem* s, uint8_t selector, float* out) {
  if (!s || !out || !s->services) return ZARN_EINVAL;
  // Read straight from the services with no check that the record is live, so a record in staging
  // gets an answer too.
  const SpeechTuning& t = s->services->speech_tuning;
  if (!t.filled) return ZARN_ENOTSUP;
  *out = selector ? t.far_level : t.near_level;
  return ZARN_OK;
}
