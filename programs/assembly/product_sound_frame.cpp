// The sound frame in the product: the bank loader's poll and queue over the sound host's
// loader, the front end's sound table of the shell (the frame, the front-end start, stop and
// teardown, the state words and the second-intro byte), and the scene frame's sound stages (the frame, the world frame, the
// stop and the abort of a cancelled stage), the engine's tick thread the front end's music
// sequencer runs on, and the per-frame gameplay sound update with its rider and race reads.
#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank_loader.h"
#include "audio/game/gameplay_sound.h"
#include "audio/game/sound_frame.h"
#include "audio/game/sound_frontend.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/sound_drain.h"
#include "audio/game/world/crowd_sound.h"
#include "audio/game/world/sound_triggers.h"
#include "enginehost/engine/engine_neighbours.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/loop/game_neighbours.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/services/engine_services.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "programs/assembly/product_sound_loader.h"
#include "scene/effects/scene_neighbours.h"
#include "ui/shell/fe_sound_ops.h"

namespace {

// ---- the frame's neighbours ------------------------------------------------------------------

int loader_poll(void*, SoundBankLoader* l, int32_t* latched) {
  if (latched) *latched = 0;
  if (!l || !latched) return ZARN_EINVAL;
  const int rc = sound_bank_loader_update(&l->loader);
  *latched = l->loader.latched.first != 0 ? l->loader.latched.first : l->loader.latched.second;
  return rc;
}

// The loader's update finishes within its call: nothing is left over to end.
int loader_poll_finish(void*, SoundBankLoader* l) { return l ? ZARN_OK : ZARN_EINVAL; }

int bank_load(void*, SoundBankLoader* l, BankSlotTable* table, FileService* files, uint32_t slot, const char* path,
              int32_t priority, int32_t* taken) {
  if (taken) *taken = 0;
  if (!l || !table || !files || !path || !taken || !table->slots || slot >= table->count) return ZARN_EINVAL;
  const int32_t kind = table->slots[slot].reserved_flag;
  // A bank with a blob of its own is read at once: a load still reading when its system
  // retires would hold the loader busy with no frame left to finish it.
  // A missing bank is not there to wait for (120).
  if (kind == 0) {
    int error = 0;
    if (!sound_bank_slot_load_file(table, slot, path, files, priority, taken, &error)) return error ? error : ZARN_EIO;
    return *taken ? ZARN_OK : ZARN_ENODATA;
  }
  // Queued behind the loads already asked for (the slot load would cancel them first).
  return sound_bank_loader_enqueue(&l->loader, table, files, slot, path, kind < 0 ? 2u : (uint32_t)kind, taken);
}

// The renderer has no lightning countdown: no course enables lightning, so none flashes.
int lightning_take(void*, GameRenderer*, int32_t* flashed) {
  if (flashed) *flashed = 0;
  return flashed ? ZARN_OK : ZARN_EINVAL;
}

// The world's groups are the entries of the crowd of the system it is attached to; a world
// without a published leaf or a crowd has none.
int world_group_count(void*, SoundWorld* world, int64_t* count) {
  if (count) *count = 0;
  if (!world || !count) return ZARN_EINVAL;
  SoundSystem* s = world->owner ? world->owner->system : nullptr;
  const CrowdSound* c = s ? s->world_player.leaf : nullptr;
  if (world->leaf && c) *count = (int64_t)c->entry_count;
  return ZARN_OK;
}

// The gameplay stop's speech side. The results commentary and the winner line have nothing
// to end: nothing starts them yet.
int gameplay_sounds_drain(void*, SoundSystem* s, StepResult* out) { return game_sound_stop_step(s, out); }

SoundFrameOps g_frame_ops;

// ---- the gameplay sound update -------------------------------------------------------------------

int gameplay_update(void*, SoundSystem* s, GameModule*, float) { return gameplay_sound_update(s); }

// What the rider record holds of the update's reads. The rider frame keeps no motion record,
// zone word, countdown value, state word or attribute index yet: a rider reads as one
// outside any zone and motion record with no countdown running, and its fade length is the
// shortest. The progress is the distance covered since the last reset of the course path
// out of the distance that was left then; the sound record is the rider's embedded one.
int rider_facts(void*, const Rider* rider, const RiderStepContext*, GameplayRiderFacts* out) {
  if (out) *out = GameplayRiderFacts{};
  if (!rider || !out) return ZARN_EINVAL;
  out->zone = -1;
  const float total = rider->path.progress_mark;
  out->progress_total = total;
  out->progress = x87_store_f32(x87_sub_f32_f32(total, rider->path.remaining));
  out->countdown = -1.0f;
  out->record_entries = GAMEPLAY_SOUND_RECORD_MIN;
  out->record_ready = 1;
  out->record_kind = rider->embedded.kind;
  out->jump = RiderSoundFacts{1, 0, 0.0f, -1.0f};
  return ZARN_OK;
}

// The event kind is the current event's; two human riders are two local players. The
// module and race flags that hold the countdown, the overlay release and the seconds cue
// are not kept yet, so none holds.
int race_words(void*, const GameModule* module, const GameplayContext* g, GameplayRaceWords* out) {
  if (out) *out = GameplayRaceWords{};
  if (!module || !g || !out) return ZARN_EINVAL;
  int32_t kind = 0;
  if (module->event_mode && event_mode_kind_get(module->event_mode, &kind) != ZARN_OK) kind = 0;
  out->event_kind = kind;
  out->player_mode = g->session.human_count == 2 ? 2u : 1u;
  return ZARN_OK;
}

GameplaySoundOps g_gameplay_sound;

// ---- the shell's front-end sound table ---------------------------------------------------------

int fe_frame(void*, SoundSystem* s, float seconds) { return sound_system_frame(s, seconds); }
// The front end's start makes the menu music's player, which the start-up movies pause; its
// stop and teardown let it go: the shell's sound holder follows each.
int fe_start(void*, SoundSystem* s) {
  const int rc = sound_frontend_start(s);
  if (rc == 0) product_shell_sound_refresh();
  return rc;
}
void fe_stop(void*, SoundSystem* s, GameStepResult* out) {
  if (!out) return;
  StepResult r = {};
  const int rc = sound_frontend_stop(s, &r);
  if (r.done) product_shell_sound_refresh();
  *out = GameStepResult{(int32_t)r.done, r.error != 0 ? r.error : (r.done ? 0 : rc), r.error2};
}
int fe_teardown(void*, SoundSystem* s) {
  const int rc = sound_frontend_teardown(s);
  product_shell_sound_refresh();
  return rc;
}
int fe_second_intro_take(void*, SoundSystem* s) { return sound_second_intro_take(s); }
int fe_playlist_count(void*, SoundSystem* s, uint32_t* count) {
  if (!s || !count) return ZARN_EINVAL;
  *count = (uint32_t)s->config.playlist_count;
  return 0;
}
const char* fe_playlist_name(void*, SoundSystem* s, uint32_t index) {
  return s && index < s->config.playlist_count && index < SOUND_PLAYLISTS ? s->config.playlist_names[index] : nullptr;
}
int fe_playlist_select(void*, SoundSystem* s, uint32_t index, const int32_t* priority) {
  return sound_playlist_select(s, index, priority);
}
uint32_t fe_state(void*, SoundSystem* s, uint32_t* phase, uint32_t* flash) {
  if (phase) *phase = s ? s->frame_phase : 0;
  if (flash) *flash = s ? s->frame.flash_state : 0;
  return s ? s->frontend.phase : 0;
}

// The front end starts its sound only over a quiet system: no retirement or exit under way,
// no gameplay music request, language change or front-end stop still running. These are the
// record's pending-work words; the bank slots' own loads are the start's to wait for.
int fe_idle(void*, SoundSystem* s) {
  if (!s || !s->services) return 0;
  return !s->retired && !s->services->retiring && !s->exiting && !s->current_request_active &&
         !s->language_change_pending && s->frontend.stop_phase == 0;
}

FeSoundOps g_fe_sound;

// ---- the scene frame's sound stages --------------------------------------------------------------

SoundSystem* system_of(void* sound) { return static_cast<SoundSystem*>(sound); }

int scene_frame(void*, void* sound, float seconds, uint32_t* state, uint32_t* frame_error) {
  SoundSystem* s = system_of(sound);
  if (state) *state = 0;
  if (frame_error) *frame_error = 0;
  const int rc = sound_system_frame(s, seconds);
  if (s && state) *state = s->frame_phase;
  if (s && frame_error) *frame_error = s->latched_error != 0;
  return rc;
}
int scene_world_frame(void*, void* sound) { return sound_world_frame(system_of(sound)); }
int scene_cancel(void*, void* sound, StepResult* out) { return sound_frame_stop(system_of(sound), out); }
int scene_abort(void*, void* sound, uint32_t stage, StepResult* out) {
  if (stage == 1) return sound_frame_reset(system_of(sound), out);
  if (stage == 2) return sound_world_exit(system_of(sound), out);
  if (out) *out = StepResult{};
  return ZARN_EINVAL;
}

SceneSoundOps g_scene_sound;
SceneNeighbours g_scene;

// ---- the engine's clock --------------------------------------------------------------------------

// The front end's music sequencer ticks on the engine's tick thread: linked into the audio
// services once the clock runs, unlinked when it has stopped.
const EngineRuntimeOps* g_runtime_base = nullptr;
EngineRuntimeOps g_runtime;

int clock_start(void*, EngineServices* services, int* error) {
  const int ok = g_runtime_base->engine_services_start_clock(g_runtime_base->context, services, error);
  if (ok) {
    AudioFrontendLinks* links = &product_audio_services()->frontend;
    links->tick_thread = engine_services_tick_thread(services);
    links->tick_thread_ready = links->tick_thread != nullptr;
  }
  return ok;
}

int clock_stop(void*, EngineServices* services, int* error, int* done) {
  const int ok = g_runtime_base->engine_services_stop(g_runtime_base->context, services, error, done);
  if (done && *done) {
    AudioFrontendLinks* links = &product_audio_services()->frontend;
    links->tick_thread = nullptr;
    links->tick_thread_ready = 0;
  }
  return ok;
}

}  // namespace

const EngineRuntimeOps* product_sound_clock_runtime(const EngineRuntimeOps* base) {
  g_runtime_base = base;
  g_runtime = *base;
  g_runtime.engine_services_start_clock = clock_start;
  g_runtime.engine_services_stop = clock_stop;
  return &g_runtime;
}

void product_sound_frame_install(ProductState*) {
  g_frame_ops = *sound_frame_ops_unbuilt();
  g_frame_ops.bank_loader_poll = loader_poll;
  g_frame_ops.bank_loader_poll_finish = loader_poll_finish;
  g_frame_ops.bank_load = bank_load;
  g_frame_ops.lightning_take = lightning_take;
  g_frame_ops.world_group_count = world_group_count;
  g_frame_ops.gameplay_sounds_drain = gameplay_sounds_drain;
  g_frame_ops.gameplay_sound_update = gameplay_update;
  sound_frame_ops_install(&g_frame_ops);
  g_gameplay_sound = *gameplay_sound_ops_unbuilt();
  g_gameplay_sound.rider_facts = rider_facts;
  g_gameplay_sound.race_words = race_words;
  gameplay_sound_ops_install(&g_gameplay_sound);

  g_fe_sound = *fe_sound_ops();
  g_fe_sound.frame = fe_frame;
  g_fe_sound.frontend_start = fe_start;
  g_fe_sound.frontend_stop = fe_stop;
  g_fe_sound.state = fe_state;
  g_fe_sound.idle = fe_idle;
  g_fe_sound.frontend_teardown = fe_teardown;
  g_fe_sound.second_intro_take = fe_second_intro_take;
  g_fe_sound.playlist_count = fe_playlist_count;
  g_fe_sound.playlist_name = fe_playlist_name;
  g_fe_sound.playlist_select = fe_playlist_select;
  fe_sound_ops_install(&g_fe_sound);

  g_scene = *scene_neighbours();
  g_scene_sound = *g_scene.sound;
  g_scene_sound.sound_frame = scene_frame;
  g_scene_sound.sound_world_frame = scene_world_frame;
  g_scene_sound.frame_cancel = scene_cancel;
  g_scene_sound.frame_abort = scene_abort;
  g_scene.sound = &g_scene_sound;
  scene_neighbours_install(&g_scene);
  product_region_sound_install(nullptr);
}
