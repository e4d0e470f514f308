// The product's entries over the course script's sound: a native's object sound at a world
// object, its stop from the instance's and the challenge's stop sequences, the sound side of
// a challenge's end, the sound work an instance leaves to its stop, a native's event hold
// tied to its outer call, and what the script sound handler reads and drives of the game sound
// and, through the live record's sound host, of the sound engine.
#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/object_sound.h"
#include "audio/game/script_sound.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_sound_handler.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_challenge.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"

namespace {

// The speech cue levels and the instrument level are the current mix's bus gains: the
// announcer's bus, the riders' voice bus and the effects bus.
constexpr uint32_t kAnnouncerBus = 10;
constexpr uint32_t kVoiceBus = 4;
constexpr uint32_t kEffectsBus = 5;

SoundSystem* live(AudioServices* audio) { return audio ? sound_system_live(audio) : nullptr; }

SoundSystem* module_system() {
  GameModule* m = game_module_current_get();
  return m && m->links ? live(m->links->sound_system) : nullptr;
}

SoundSystem* system_of(ScriptInstance* in) {
  SoundSystem* s = live(in->sound);
  return s ? s : module_system();
}

int object_event(void*, ScriptInstance* in, WorldObject* object, uint32_t event) {
  if (!in || !object) return ZARN_EINVAL;
  SoundSystem* s = system_of(in);
  if (!s) return ZARN_ENODATA;
  return game_sound_object_play(s, in, object, (int32_t)event);
}

// A stop step: 16 until done, then its stored error once.
int object_stop(void*, ScriptInstance* in) {
  if (!in) return ZARN_EINVAL;
  SoundSystem* s = system_of(in);
  if (!s) return ZARN_OK;
  StepResult r = {};
  const int rc = game_sound_object_stop(s, in, &r);
  if (r.done) return r.error;
  return rc != 0 ? rc : ZARN_EBUSY;
}

// The sound work an instance leaves with the object sound events: the event hold it took
// (its stop is handed over to whoever stops the record next) and the events whose trigger
// failed for it, which keep the instance until their failed stop. A step: 16 until none is
// left; the stops' own failures then, not the triggers' errors (the trigger returned them).
int instance_stop(void*, ScriptInstance* in) {
  if (!in) return ZARN_EINVAL;
  SoundSystem* s = system_of(in);
  if (!s) return ZARN_OK;
  ObjectSoundEvents& ev = s->object_events;
  int32_t failure = 0;
  if (ev.hold.object && ev.hold.script == in) {
    StepResult r = {};
    const int rc = object_sound_event_hold_release(s, &r);
    if (!r.done) return rc != 0 ? rc : ZARN_EBUSY;
    failure = r.error2;
  }
  for (uint32_t i = 0; i < OBJECT_SOUND_EVENTS; ++i) {
    const ObjectSoundSlot& e = ev.slots[i];
    const ObjectSoundEvent* r = e.record;
    if (!e.live || !r || !r->trigger_error || r->script != in) continue;
    StepResult st = {};
    const int rc = object_sound_events_stop_failed(s, in, r->other, &st);
    if (!st.done) return rc != 0 && rc != r->trigger_error ? rc : ZARN_EBUSY;
    if (!failure) failure = st.error2;
  }
  return failure;
}

// A sound call start is the event hold of the instance's outer call: it stops the object's
// events of that id and stays until they ended or the call returns. Not started while
// another call holds it or its stops wait (the native then answers 16). The value word
// has no use here.
int call_start(void*, ScriptInstance* in, WorldObject* object, uint32_t event, uint32_t, int* started, int* held) {
  if (started) *started = 0;
  if (held) *held = 0;
  if (!in || !started || !held) return ZARN_EINVAL;
  SoundSystem* s = system_of(in);
  if (!s) return ZARN_ENODATA;
  int32_t done = 0;
  const int rc = object_sound_event_hold(s, in, object, (int32_t)event, &done);
  if (done) {
    *started = 1;
    return rc;
  }
  if (rc == ZARN_EBUSY) {
    *held = 1;
    return ZARN_OK;
  }
  return rc;
}

// ---- the script sound handler's game sound -------------------------------------------------

int game_sound_state(void*, AudioServices* sound, ScriptGameSoundState* out) {
  if (!out) return ZARN_EINVAL;
  *out = {};
  SoundSystem* s = live(sound);
  if (!s) return ZARN_OK;
  out->system = 1;
  out->owner_record = sound->owner_context != nullptr;
  out->lock = s->host_owner.engine != nullptr;
  out->on_owner = sound_services_on_owner(sound);
  out->current_owner = sound_system_usable(s);
  const ScriptSoundBlock& b = s->script_sound;
  out->busy = b.busy;
  out->changing = b.changing;
  out->changing2 = b.changing2;
  out->level_a = s->mix.bus[kAnnouncerBus].final_gain;
  out->level_b = s->mix.bus[kVoiceBus].final_gain;
  out->instrument_level = s->mix.bus[kEffectsBus].final_gain;
  out->hold = b.hold;
  return ZARN_OK;
}

int users_add(void*, AudioServices* sound, int32_t delta) {
  SoundSystem* s = live(sound);
  return s ? script_sound_users_add(s, delta) : ZARN_EINVAL;
}

SoundEngine* engine_of(AudioServices* sound) {
  SoundSystem* s = live(sound);
  return s ? s->host_owner.engine : nullptr;
}

// The live record's host, null without an engine.
SoundHost* host_of(AudioServices* sound) { return engine_of(sound) ? &live(sound)->host : nullptr; }

int engine_lock(void*, AudioServices* sound) {
  SoundEngine* e = engine_of(sound);
  return e ? sound_engine_lock(e) : ZARN_ENODEV;
}

int engine_unlock(void*, AudioServices* sound) {
  SoundEngine* e = engine_of(sound);
  return e ? sound_engine_unlock(e) : ZARN_ENODEV;
}

int bank_count(void*, AudioServices* sound, uint32_t* count) {
  if (!count) return ZARN_EINVAL;
  *count = 0;
  SoundHost* h = host_of(sound);
  if (!h || !h->banks.slots) return ZARN_ENODEV;
  *count = (uint32_t)h->banks.count;
  return ZARN_OK;
}

int params_depth(void*, AudioServices* sound, uint32_t* depth) {
  if (!depth) return ZARN_EINVAL;
  SoundHost* h = host_of(sound);
  if (!h) return ZARN_ENODEV;
  *depth = (uint32_t)h->params.depth;
  return ZARN_OK;
}

int params_push(void*, AudioServices* sound) {
  SoundHost* h = host_of(sound);
  return h ? sound_params_push(&h->params) : ZARN_ENODEV;
}

int params_volume(void*, AudioServices* sound, int32_t volume, float scale) {
  SoundHost* h = host_of(sound);
  if (!h) return ZARN_ENODEV;
  SoundParams* p = &h->params;
  const int32_t d = p->depth;
  if (d < 0 || d >= SOUND_PARAMS_FRAMES || !p->volume) return ZARN_EINVAL;
  p->volume[d] = volume;
  p->frames[d].volume = (int8_t)(volume < 0 ? 0 : (volume > 127 ? 127 : volume));
  return sound_params_scale_volume(p, scale);
}

int params_pop(void*, AudioServices* sound) {
  SoundHost* h = host_of(sound);
  return h ? sound_params_pop(&h->params) : ZARN_ENODEV;
}

// The bank is the handler's bank slot record; a slot index below 0 plays from no bank.
int instrument_play(void*, AudioServices* sound, void* bank, int32_t bank_slot, uint32_t instrument,
                    SoundInstanceList* list, int32_t* started) {
  if (started) *started = -1;
  if (!started) return ZARN_EINVAL;
  SoundHost* h = host_of(sound);
  if (!h || h->params.depth < 0) return ZARN_ENODEV;
  const BankSlot* b = static_cast<const BankSlot*>(bank);
  const int32_t blob = bank_slot >= 0 && b ? b->blob_index : -1;
  SoundResult r = {};
  sound_instrument_play(&r, h->blobs, h->banks.instances, h->listeners, h->random, blob, instrument,
                        &h->params.frames[h->params.depth], list);
  *started = r.code;
  return r.error;
}

int slot_acquire(void*, AudioServices* sound, int32_t id, int32_t instrument, int32_t volume) {
  SoundHost* h = host_of(sound);
  if (!h) return ZARN_ENODEV;
  SoundSlot* taken = nullptr;
  return sound_slot_acquire(h, id, -1, instrument, volume, &taken);
}

int slot_find(void*, AudioServices* sound, int32_t id, int32_t* found) {
  if (!found) return ZARN_EINVAL;
  *found = 0;
  SoundHost* h = host_of(sound);
  if (!h) return ZARN_ENODEV;
  SoundSlot* v = nullptr;
  const int rc = sound_slot_find(h, SOUND_SLOT_INSTANCE, id, &v);
  *found = v != nullptr;
  return rc;
}

int slot_stop_by_id(void*, AudioServices* sound, int32_t id, int32_t* done) {
  if (!done) return ZARN_EINVAL;
  *done = 0;
  SoundHost* h = host_of(sound);
  if (!h) return ZARN_ENODEV;
  SoundStopStatus st = {};
  const int rc = sound_slot_stop_by_id(h, SOUND_SLOT_INSTANCE, id, 0.0f, &st);
  *done = st.finished;
  return rc;
}

int handler_instance_stop(void*, AudioServices* sound, int32_t id) {
  SoundHost* h = host_of(sound);
  if (!h || !h->banks.instances) return ZARN_ENODEV;
  SoundEngine* e = engine_of(sound);
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  SoundInstance* in = sound_instance_lookup(h->banks.instances, id);
  rc = in ? sound_instance_stop(h->banks.instances, in) : ZARN_OK;
  const int u = sound_engine_unlock(e);
  return rc != 0 ? rc : u;
}

int instance_list_stop(void*, AudioServices* sound, SoundInstanceList* list, SoundListStop* out) {
  SoundHost* h = host_of(sound);
  if (!h) return ZARN_ENODEV;
  return sound_instance_list_stop(h->banks.instances, list, out);
}

// ---- the challenge end's sound side ------------------------------------------------------------

int end_begin(void*, ScriptInstance* in, int32_t* active) {
  if (active) *active = 0;
  if (!in) return ZARN_EINVAL;
  SoundSystem* s = system_of(in);
  return s ? game_sound_challenge_end_begin(s, in, active) : ZARN_ENODATA;
}

int end_step(void*, ScriptInstance* in, uint32_t step) {
  if (!in) return ZARN_EINVAL;
  SoundSystem* s = system_of(in);
  return s ? game_sound_challenge_end_step(s, in, step) : ZARN_ENODATA;
}

int end_release(void*, ScriptInstance* in) {
  if (!in) return ZARN_EINVAL;
  SoundSystem* s = system_of(in);
  return s ? game_sound_challenge_end_release(s, in) : ZARN_OK;
}

ScriptChallengeGameOps g_challenge;

}  // namespace

void product_script_sound_install(ProductState* p) {
  p->script_world.sound_object_event = object_event;
  p->script_world.sound_call_start = call_start;
  script_world_natives_install(&p->script_world);
  p->script_instance.sound_instance_stop = instance_stop;
  p->script_instance.sound_object_stop = object_stop;
  script_instance_neighbours_install(&p->script_instance);
  g_challenge = *script_challenge_game();
  g_challenge.sound_stop = instance_stop;
  g_challenge.sound_object_stop = object_stop;
  g_challenge.end_begin = end_begin;
  g_challenge.end_step = end_step;
  g_challenge.end_release = end_release;
  script_challenge_game_install(&g_challenge);
  ScriptSoundNeighbours& n = p->script_sound;
  n.game_sound_state = game_sound_state;
  n.script_users_add = users_add;
  n.sound_engine_lock = engine_lock;
  n.sound_engine_unlock = engine_unlock;
  n.sound_engine_bank_count = bank_count;
  n.sound_params_depth = params_depth;
  n.sound_params_push = params_push;
  n.sound_params_volume = params_volume;
  n.sound_params_pop = params_pop;
  n.sound_instrument_play = instrument_play;
  n.sound_slot_acquire = slot_acquire;
  n.sound_slot_find = slot_find;
  n.sound_slot_stop_by_id = slot_stop_by_id;
  n.sound_instance_stop = handler_instance_stop;
  n.sound_instance_list_stop = instance_list_stop;
  script_sound_neighbours_install(&n);
}
