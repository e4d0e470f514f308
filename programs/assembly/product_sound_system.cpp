// The game's sound system over the game audio library: the boot service's sound step and
// its mix settings, and the music player's reach into the sound system that owns it (its
// bank slots, the parameter stack and the current music).
//
// The game module hands the boot service one audio services record, kept here; the boot's
// start arguments carry the module's hook table (the game module), the game random and the
// DSP settings in its three other words.
#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/core/music_ops.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_retire.h"
#include "audio/game/sound_system.h"
#include "files/boot/boot_neighbours.h"
#include "game/course/gameplay_loader.h"
#include "game/loop/game_module.h"
#include "game/loop/game_module_start.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/race_session.h"
#include "game/loop/course_reset.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "gfx/draw/draw_context.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

AudioServices g_audio;

int boolean(int rc, int32_t* error) {
  if (error) *error = rc;
  return rc == 0;
}

// ---- the boot service's sound step ----------------------------------------------------------

int boot_sound_start(void*, const SoundSystemStart* start, int32_t* error) {
  if (!start) return boolean(ZARN_EINVAL, error);
  SoundSystemCreate args = {};
  args.owner = start->owner;
  args.module = static_cast<GameModule*>(start->others[0]);
  args.random = static_cast<GameRandom*>(start->others[1]);
  args.dsp_settings = start->others[2];
  args.file_service = start->file_service;
  args.game_data = start->game_data;
  args.read_priority = start->read_priority;
  args.output_mode = start->output_mode;
  // The renderer's owner link carries the calls other threads post to the sound system.
  AudioServices* audio = start->system;
  if (audio && args.module && args.module->links) {
    audio->renderer = args.module->links->services.renderer;
    audio->draw = args.module->links->services.draw_context;
  }
  int rc = sound_system_create(start->system, &args);
  if (rc == 0) {
    // The riders reach their sound through the services and the live record.
    RiderRosterParams params = {};
    rider_roster_params_get(&params);
    params.sound_system = audio;
    params.sound_state = sound_system_live(audio);
    rider_roster_params_install(&params);
  }
  return boolean(rc, error);
}

SoundSystem* boot_sound_runtime(void*, AudioServices* audio) { return sound_system_live(audio); }

int boot_sound_busy(void*, AudioServices* audio) { return audio && (audio->creating || audio->tearing_down); }

void boot_sound_set_borrowed(void*, AudioServices* audio, int32_t borrowed) {
  if (audio) audio->boot_borrowed = borrowed != 0;
}

int boot_sound_holds(void*, AudioServices* audio) {
  return audio && (audio->sound_system || audio->staging_sound_system || audio->device.attached ||
                   audio->device.core || audio->device.provider);
}

int mix_call(int (*fn)(MixBuses*, int32_t), SoundSystem* runtime, uint32_t value, int32_t* error) {
  if (!runtime) return boolean(ZARN_EINVAL, error);
  return boolean(fn(&runtime->mix, (int32_t)value), error);
}

int boot_volume_a(void*, SoundSystem* r, uint32_t v, int32_t* e) { return mix_call(sound_mix_set_volume_a, r, v, e); }
int boot_volume_b(void*, SoundSystem* r, uint32_t v, int32_t* e) { return mix_call(sound_mix_set_volume_b, r, v, e); }
int boot_volume_c(void*, SoundSystem* r, uint32_t v, int32_t* e) { return mix_call(sound_mix_set_volume_c, r, v, e); }

int boot_link_bus2(void*, SoundSystem* r, uint32_t v, int32_t* e) {
  if (!r) return boolean(ZARN_EINVAL, e);
  return boolean(sound_mix_link_bus2(&r->mix, v), e);
}

int boot_link_buses9_10(void*, SoundSystem* r, uint32_t v, int32_t* e) {
  if (!r) return boolean(ZARN_EINVAL, e);
  return boolean(sound_mix_link_buses9_10(&r->mix, v), e);
}

// ---- the music player's reach into its sound system ---------------------------------------

// The load is synchronous: a bank that is not there is an error, not a load still to come.
int music_bank_load(void*, SoundSystem* s, int32_t slot, const char* path, FileService* files, int32_t priority,
                    int32_t* loaded) {
  if (loaded) *loaded = 0;
  if (!s || !loaded || slot < 0) return ZARN_EINVAL;
  int error = 0;
  if (!sound_bank_slot_load_file(&s->host.banks, (uint32_t)slot, path, files, priority, loaded, &error))
    return error ? error : ZARN_EIO;
  return *loaded ? ZARN_OK : ZARN_ENOENT;
}

int music_bank_retire(void*, SoundSystem* s, int32_t slot, int32_t* done) {
  if (done) *done = 0;
  if (!s || !done || slot < 0) return ZARN_EINVAL;
  return sound_bank_slot_unload(&s->host.banks, (uint32_t)slot, done);
}

int music_top_frame(void*, SoundSystem* s, SoundPlayParams** out_frame, int32_t* out_depth) {
  if (out_frame) *out_frame = nullptr;
  if (out_depth) *out_depth = -1;
  if (!s || !out_frame || !out_depth) return ZARN_EINVAL;
  int32_t depth = s->host.params.depth;
  *out_depth = depth;
  if (depth >= 0 && depth < (int32_t)SOUND_PARAMS_FRAMES) *out_frame = &s->host.params.frames[depth];
  return ZARN_OK;
}

int music_scale_volume(void*, SoundSystem* s, float factor) {
  return s ? sound_params_scale_volume(&s->host.params, factor) : ZARN_EINVAL;
}

int music_mix_level(void*, SoundSystem* s, int32_t depth, const float** out_level) {
  if (out_level) *out_level = nullptr;
  if (!s || !out_level || depth < 0 || depth >= (int32_t)SOUND_PARAMS_FRAMES) return ZARN_EINVAL;
  if (!s->host.params.volume_scale) return ZARN_ENODATA;
  *out_level = s->host.params.volume_scale[depth];
  return *out_level ? ZARN_OK : ZARN_ENODATA;
}

// The mix buses read the current player through the system's slot: retired from any other
// slot it stays in use; retired from that one, the retirement clears it under the engine lock.
int music_uses_player(void*, SoundSystem* s, const MusicPlayer* player, MusicPlayer* const* slot, int32_t* uses) {
  if (uses) *uses = 0;
  if (!s || !uses) return ZARN_EINVAL;
  *uses = player && s->music.player == player && slot != &s->music.player;
  return ZARN_OK;
}

// ---- the loans of the game session, the race flow, the riders and the course world ---------

AudioServices* module_audio(GameplayContext* gameplay) {
  GameModule* module = gameplay ? gameplay->module : nullptr;
  return module && module->links ? module->links->sound_system : nullptr;
}

SoundSystem* live_of(void* audio) { return audio ? static_cast<AudioServices*>(audio)->sound_system : nullptr; }

int loan(GameplayContext* gameplay, AudioServices** out, int (*take)(SoundSystem*)) {
  if (out) *out = nullptr;
  AudioServices* audio = module_audio(gameplay);
  if (!out || !audio) return ZARN_EINVAL;
  int rc = take(audio->sound_system);
  if (rc == 0) *out = audio;
  return rc;
}

int session_borrow(void*, GameplayContext* g, AudioServices** out) { return loan(g, out, sound_system_borrow_session); }
int session_return(void*, AudioServices* a) { return sound_system_return_session(live_of(a)); }
int requests_borrow(void*, GameplayContext* g, AudioServices** out) {
  return loan(g, out, sound_system_borrow_requests);
}
int requests_return(void*, AudioServices* a) { return sound_system_return_requests(live_of(a)); }
int rider_requests_borrow(void*, void* audio, Rider*) { return sound_system_borrow_requests(live_of(audio)); }
int rider_requests_return(void*, void* audio, Rider*) { return sound_system_return_requests(live_of(audio)); }

RenderSettings* world_settings(void*, void* audio) {
  GameRenderer* renderer = audio ? static_cast<AudioServices*>(audio)->renderer : nullptr;
  return renderer ? renderer->settings : nullptr;
}
int world_borrow(void*, void* audio, int32_t* borrowed) {
  return sound_system_borrow_world(static_cast<AudioServices*>(audio), borrowed);
}
int world_return(void*, void* audio, int32_t* returned) {
  return sound_system_return_world(static_cast<AudioServices*>(audio), returned);
}

// ---- the riders' and the course reset's view of the record --------------------------------

int link_check(void*, void* audio, void* state) {
  const AudioServices* a = static_cast<const AudioServices*>(audio);
  const SoundSystem* s = static_cast<const SoundSystem*>(state);
  return a && s && s->services == a && a->sound_system == s ? ZARN_OK : ZARN_EINVAL;
}

int slots_present(void*, void* audio) {
  const SoundSystem* s = live_of(audio);
  return s && s->host.slots ? ZARN_OK : ZARN_ENODATA;
}

int scope_audio_owner(void* audio) {
  return audio && sound_services_on_owner(static_cast<AudioServices*>(audio)) ? 0 : 1;
}

int scope_sound_busy(void* audio) { return sound_system_usable(live_of(audio)) ? ZARN_OK : ZARN_EBUSY; }

uint32_t scope_bank_count(void* audio) {
  const SoundSystem* s = live_of(audio);
  return s ? (uint32_t)s->host.banks.count : 0;
}

int quiesce_record(void*, AudioServices* audio, RaceSoundQuiesce** out) {
  if (out) *out = nullptr;
  SoundSystem* s = live_of(audio);
  if (!s || !out) return ZARN_EINVAL;
  *out = &s->quiesce;
  return ZARN_OK;
}

// What the course reset and the race sound quiesce read of the live record. The engine has
// no gameplay slot a second sound system could hold: it reads as free. The rider queue is
// the command ring's rider records. The cue counter is the trick counter's last value.
int reset_sound_words(void*, AudioServices* audio, CourseResetSoundWords* out) {
  if (out) *out = {};
  if (!audio || !out) return ZARN_EINVAL;
  SoundSystem* s = live_of(audio);
  if (!s) return ZARN_OK;
  out->engine_linked = s->host_owner.engine != nullptr;
  out->owner_linked = s->services == audio;
  out->owner_thread = (uint32_t)sound_services_on_owner(audio);
  out->busy = !sound_system_usable(s);
  out->ring_busy = (uint32_t)sound_queue_pending(s);
  out->work_pending = out->ring_busy;
  out->rider_queue_entries = sound_queue_rider_count(s);
  out->cue_counter = s->cues.counter_last;
  return ZARN_OK;
}

int mix_duck(void*, AudioServices* audio, uint32_t mode, float seconds, float level) {
  SoundSystem* s = live_of(audio);
  return s ? sound_mix_duck(&s->mix, mode, seconds, level) : ZARN_EINVAL;
}

// The riders' scope holds the live record through the request counter while it is bound.
int scope_borrow(void* state, int delta) {
  SoundSystem* s = static_cast<SoundSystem*>(state);
  if (delta == 1) return sound_system_borrow_requests(s);
  if (delta == -1) return sound_system_return_requests(s);
  return ZARN_EINVAL;
}

int trick_sound_system(void*, Rider* rider, void** out) {
  if (out) *out = nullptr;
  if (!rider || !out) return ZARN_EINVAL;
  *out = rider->embedded.params.sound_system;
  return ZARN_OK;
}

// ---- the retirement: the game module's two audio steps and the engine's last sound check ----

// The quiesce of the live record; without one there is nothing left to stop.
int sources_stop(void*, AudioServices* audio, SoundStopReport* out) {
  if (out) *out = SoundStopReport{};
  SoundSystem* s = sound_system_live(audio);
  if (!s) {
    if (out) out->flagged = 1;
    return ZARN_OK;
  }
  int rc = sound_system_quiesce(s);
  if (out) {
    out->error = rc;
    out->executing = s->frame_executing;
    out->flash = 0;  // no flash state is kept by the frame yet
    out->flagged = s->retired;
  }
  return rc;
}

void system_retire(void*, AudioServices** holder, GameStepResult* out) {
  if (!out) return;
  *out = GameStepResult{};
  if (!holder || !*holder) {
    out->done = 1;
    return;
  }
  const SoundSystem* before = sound_system_live(*holder);
  StepResult r{};
  int rc = sound_system_retire(*holder, &r);
  out->done = (int32_t)r.done;
  out->error = r.done ? r.error : (rc != 0 && rc != ZARN_EBUSY ? rc : r.error);
  out->second_error = r.error2;
  if (!r.done) return;
  // The riders' parameters named the record the boot made; it is gone now.
  RiderRosterParams params = {};
  rider_roster_params_get(&params);
  if (params.sound_system == *holder || (before && params.sound_state == before)) {
    params.sound_system = nullptr;
    params.sound_state = nullptr;
    rider_roster_params_install(&params);
  }
  *holder = nullptr;
}

int device_present(const AudioServices* a) { return a->device.attached || a->device.core || a->device.provider; }

int host_attached(void*) { return device_present(&g_audio) || g_audio.device.retire_registered; }

// The module's retirement detached the chain as its teardown's last step; what is left here
// is a chain whose sound system never came to be (16 while a record still hangs from it,
// since its members run on the chain).
int host_detach(void*) {
  AudioServices* a = &g_audio;
  if (a->sound_system || a->staging_sound_system) return ZARN_EBUSY;
  SoundDevice* d = &a->device;
  if (device_present(a) || d->retire_registered) {
    int rc = sound_device_retire_callback(d);
    if (!d->retired) return rc != 0 ? rc : ZARN_EBUSY;
  }
  return d->context ? sound_device_unregister(d) : ZARN_OK;
}

uint32_t sound_retiring(void*) { return g_audio.retiring; }

const SoundOps kSoundOps = {nullptr, host_attached, host_detach, sound_retiring};

GameAudioOps g_game_audio;

RiderRosterOps g_roster;
RiderScopeOps g_scope;
TrickNeighbourOps g_tricks;

}  // namespace

namespace {

// The course loader hands back the world loan its course took from the sound service.
int load_return_world(void*, GameplayLoader* loader, GameplayCall, uint32_t, StepResult* out) {
  if (out) step_result_clear(out);
  if (!loader || !out) return ZARN_EINVAL;
  int32_t changed = 0;
  int rc = sound_system_return_world(static_cast<AudioServices*>(loader->load.sound), &changed);
  out->done = changed ? 1u : 0u;
  out->error = rc;
  return rc;
}

}  // namespace

void product_sound_system_load_fill(GameplayLoadOps* ops) { ops->sound_return_world = load_return_world; }

AudioServices* product_audio_services(void) { return &g_audio; }

void product_sound_system_config(GameModuleStartConfig* config) {
  if (config) config->sound.system = &g_audio;
}

void product_sound_system_install(ProductState* p) {
  p->boot.sound_system_start = boot_sound_start;
  p->boot.sound_system_runtime = boot_sound_runtime;
  p->boot.sound_system_busy = boot_sound_busy;
  p->boot.sound_system_set_borrowed = boot_sound_set_borrowed;
  p->boot.sound_system_holds = boot_sound_holds;
  p->boot.sound_mix_set_volume_a = boot_volume_a;
  p->boot.sound_mix_set_volume_b = boot_volume_b;
  p->boot.sound_mix_set_volume_c = boot_volume_c;
  p->boot.sound_mix_link_bus2 = boot_link_bus2;
  p->boot.sound_mix_link_buses9_10 = boot_link_buses9_10;
  p->music.bank_slot_load = music_bank_load;
  p->music.bank_slot_retire = music_bank_retire;
  p->music.system_top_frame = music_top_frame;
  p->music.system_scale_volume = music_scale_volume;
  p->music.system_mix_level = music_mix_level;
  p->music.system_uses_player = music_uses_player;
  p->gameplay_ops.sound_borrow = session_borrow;
  p->gameplay_ops.sound_return = session_return;
  p->race_flow.sound_borrow_requests = requests_borrow;
  p->race_flow.sound_return_requests = requests_return;
  p->world_service.sound_system_settings = world_settings;
  p->world_service.sound_system_borrow_world = world_borrow;
  p->world_service.sound_system_return_world = world_return;
  g_roster = *rider_roster_ops();
  g_roster.sound_requests_borrow = rider_requests_borrow;
  g_roster.sound_requests_return = rider_requests_return;
  g_roster.sound_link_check = link_check;
  g_roster.sound_slots_present = slots_present;
  rider_roster_ops_install(&g_roster);
  g_scope = *rider_scope_ops();
  g_scope.audio_owner = scope_audio_owner;
  g_scope.sound_busy = scope_sound_busy;
  g_scope.bank_count = scope_bank_count;
  g_scope.scope_borrow = scope_borrow;
  rider_scope_ops_install(&g_scope);
  g_tricks = *trick_neighbours();
  g_tricks.sound_system = trick_sound_system;
  trick_neighbours_install(&g_tricks);
  p->course_reset.sound_words = reset_sound_words;
  p->course_reset.sound_quiesce_record = quiesce_record;
  p->course_reset.sound_mix_duck = mix_duck;
  g_game_audio = *p->game.neighbours.audio;
  g_game_audio.sound_sources_stop = sources_stop;
  g_game_audio.sound_system_retire = system_retire;
  p->game.neighbours.audio = &g_game_audio;
  p->engine.sound = &kSoundOps;
}
