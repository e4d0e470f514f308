/*
 * Builds the surroundings that sound slots need in a test: speech voices, listeners, crowd and
 * leaf sounds, voice players, a bank loader and a bare game module. Most callbacks follow one
 * pattern: log the call as text, ask answer() for a scripted result, and change state only if that
 * result is zero. Handles given out are addresses of plain members, cast to the engine's types.
 * The constructor installs the callbacks and registers the module, and the destructor undoes both
 * before freeing anything.
 */
#include "tests/support/sound_slot_doubles.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/platform/sync.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"

namespace {

SoundSlotDoubles* of(void* context) { return (SoundSlotDoubles*)context; }

std::string str(int32_t v) { return std::to_string(v); }

// Gets the index back by pointer subtraction, which is valid only for handles that sv_acquire gave
// out, as those point into the voices array.
int32_t voice_index(SoundSlotDoubles* d, SpeechChannel* v) {
  return (int32_t)((SpeechVoiceDouble*)(void*)v - d->voices);
}

// ---- speech --------------------------------------------------------------------------------------

int sv_acquire(void* c, SpeechChannelTable*, int32_t index, SpeechChannel** out) {
  SoundSlotDoubles* d = of(c);
  // Logged before the scripted answer and the range check, so refused and out-of-range requests
  // can be counted too.
  d->record("speech_voice_acquire " + str(index));
  *out = nullptr;
  if (int rc = d->answer("speech_voice_acquire")) return rc;
  if (index < 0 || index >= 4) return ZARN_EINVAL;
  // A reference is taken only once nothing can fail any more, so refs balances against successful
  // releases.
  d->voices[index].refs++;
  *out = (SpeechChannel*)(void*)&d->voices[index];
  return ZARN_OK;
}
int sv_release(void* c, SpeechChannel* v) {
  SoundSlotDoubles* d = of(c);
  d->record("speech_voice_release " + str(voice_index(d, v)));
  if (int rc = d->answer("speech_voice_release")) return rc;
  ((SpeechVoiceDouble*)(void*)v)->refs--;
  return ZARN_OK;
}
// Not logged, unlike the calls that change a voice. The status is cleared first, so a scripted
// failure leaves zeros in it.
int sv_query(void* c, SpeechChannel* v, int32_t, SpeechVoiceStatus* out) {
  SoundSlotDoubles* d = of(c);
  *out = {};
  if (int rc = d->answer("speech_voice_query")) return rc;
  SpeechVoiceDouble* s = (SpeechVoiceDouble*)(void*)v;
  out->state = s->state;
  out->code = s->code;
  return ZARN_OK;
}
int sv_volume(void* c, SpeechChannel* v, int32_t volume) {
  SoundSlotDoubles* d = of(c);
  d->record("speech_voice_set_volume " + str(volume));
  if (int rc = d->answer("speech_voice_set_volume")) return rc;
  ((SpeechVoiceDouble*)(void*)v)->volume = volume;
  return ZARN_OK;
}
int sv_pan(void* c, SpeechChannel* v, int32_t pan, int32_t second, int32_t* done) {
  SoundSlotDoubles* d = of(c);
  d->record("speech_voice_set_pan " + str(pan) + " " + str(second));
  *done = 0;
  // done is already 0 here, so a scripted failure reports an unfinished step and keeps the old
  // pan.
  if (int rc = d->answer("speech_voice_set_pan")) return rc;
  ((SpeechVoiceDouble*)(void*)v)->pan = pan;
  *done = 1;
  return ZARN_OK;
}
int sv_pitch(void* c, SpeechChannel* v, int32_t pitch, int32_t* done) {
  SoundSlotDoubles* d = of(c);
  d->record("speech_voice_set_pitch " + str(pitch));
  *done = 0;
  if (int rc = d->answer("speech_voice_set_pitch")) return rc;
  ((SpeechVoiceDouble*)(void*)v)->pitch = pitch;
  *done = 1;
  return ZARN_OK;
}
int sv_stop(void* c, SpeechChannel* v, SoundStepOut* out) {
  SoundSlotDoubles* d = of(c);
  d->record("speech_voice_stop");
  *out = {};
  // A busy answer leaves the voice unstopped with done at 0; otherwise the stop completes in this
  // one call.
  if (int rc = d->answer("speech_voice_stop")) return rc;
  ((SpeechVoiceDouble*)(void*)v)->stopped = 1;
  out->done = 1;
  return ZARN_OK;
}
int sv_stop_step(void* c, SpeechChannel* v, int32_t* done) {
  SoundSlotDoubles* d = of(c);
  d->record("speech_voice_stop_step");
  *done = 0;
  if (int rc = d->answer("speech_voice_stop_step")) return rc;
  ((SpeechVoiceDouble*)(void*)v)->stopped = 1;
  *done = 1;
  return ZARN_OK;
}

// ---- listeners and distances ------------------------------------------------------------------------

int focus_records(void* c, GameModule*, SoundFocus* out) {
  SoundSlotDoubles* d = of(c);
  *out = {};
  if (int rc = d->answer("focus_records")) return rc;
  out->count = d->listener_count;
  // At most two listener pointers are filled in, whatever the count. Each is the address of a
  // listener_bytes entry and serves as an identity for the code under test.
  for (uint32_t i = 0; i < d->listener_count && i < 2; ++i) out->listeners[i] = (SoundListener*)(void*)&d->listener_bytes[i];
  out->world = &d->world_value;
  return ZARN_OK;
}
// The source is read as a SoundPositionDouble, the type that SoundAttachmentDouble stores in its
// attachment, so the test sets pan, second value and distance directly instead of having them
// computed from a listener.
int listener_view(void* c, SoundListener*, const void* source, void*, uint8_t, int32_t, uint16_t* pan,
                  int16_t* second, float* distance) {
  SoundSlotDoubles* d = of(c);
  if (int rc = d->answer("listener_view")) return rc;
  const SoundPositionDouble* p = (const SoundPositionDouble*)source;
  *pan = p->pan;
  *second = p->second;
  *distance = p->distance;
  return ZARN_OK;
}
int attachment_distance_double(void* c, const SoundFocus*, const SoundParams*, int32_t, void*, float* out) {
  SoundSlotDoubles* d = of(c);
  if (int rc = d->answer("attachment_distance")) return rc;
  *out = d->attachment_distance;
  return ZARN_OK;
}
// The game audio's law: the square of the distance left inside the rolloff.
int distance_volume(void*, int32_t volume, float distance, float rolloff, int32_t* out) {
  // The first half unit counts as no distance. With volume 100, distance 10.5 and rolloff 20, dd
  // is 10, f is 0.5 and the result is 25.
  double dd = distance - 0.5 > 0 ? distance - 0.5 : 0.0;
  // Written as a negated comparison so that a NaN rolloff gives silence as well as zero or a
  // negative one. This also keeps the division below from having a zero divisor.
  if (!(rolloff > 0) || dd >= rolloff) {
    *out = 0;
    return ZARN_OK;
  }
  double f = (rolloff - dd) / rolloff;
  *out = (int32_t)(volume * f * f);
  return ZARN_OK;
}
int doppler_factor(void* c, float change, float seconds, float* out) {
  // A positive override replaces the computed factor, so a test can fix the pitch change without
  // working out speeds.
  if (of(c)->doppler_override > 0) {
    *out = of(c)->doppler_override;
    return ZARN_OK;
  }
  double v = change / seconds;
  // The clamp holds the factor between about 0.888 and 1.112. A change of 100 over 0.5 seconds is
  // a speed of 200, inside the limits, and gives 8200 / 8000 = 1.025.
  v = v < -894.08 ? -894.08 : v > 894.08 ? 894.08 : v;
  *out = (float)((8000.0 + v) / 8000.0);
  return ZARN_OK;
}

// ---- leaf and crowd --------------------------------------------------------------------------------

int leaf_open(void* c, CrowdSound** slot, void*, uint32_t listeners, int32_t) {
  SoundSlotDoubles* d = of(c);
  d->record("world_leaf_open " + str((int32_t)listeners));
  if (int rc = d->answer("world_leaf_open")) return rc;
  // Kept apart from the log so that a test can compare the listener mask or count as a number.
  d->leaf_listeners = listeners;
  *slot = (CrowdSound*)(void*)&d->leaf_word;
  return ZARN_OK;
}
// The three arguments are logged in call order, so a test can match the whole line, such as
// "world_leaf_trigger 1 2 0".
int leaf_trigger(void* c, CrowdSound*, int32_t a, int32_t b, int32_t index) {
  of(c)->record("world_leaf_trigger " + str(a) + " " + str(b) + " " + str(index));
  return of(c)->answer("world_leaf_trigger");
}
int leaf_group(void* c, CrowdSound*, int32_t a) {
  of(c)->record("world_leaf_group " + str(a));
  return of(c)->answer("world_leaf_group");
}
int leaf_close(void* c, CrowdSound** slot, int32_t* done) {
  SoundSlotDoubles* d = of(c);
  d->record("world_leaf_close");
  *done = 0;
  // On a scripted failure the slot keeps its pointer, so the caller still holds something to close
  // on the next try.
  if (int rc = d->answer("world_leaf_close")) return rc;
  *slot = nullptr;
  *done = 1;
  return ZARN_OK;
}
int crowd_load(void* c, CrowdSoundConfig** part, FileService*, int32_t, const char* path, SoundEngine*) {
  SoundSlotDoubles* d = of(c);
  d->record(std::string("crowd_config_load ") + path);
  // A failed load leaves the caller's part pointer untouched.
  if (int rc = d->answer("crowd_config_load")) return rc;
  *part = (CrowdSoundConfig*)(void*)&d->crowd_word;
  return ZARN_OK;
}
int crowd_close(void* c, CrowdSoundConfig** part, int32_t* done) {
  SoundSlotDoubles* d = of(c);
  d->record("crowd_config_close");
  *done = 0;
  if (int rc = d->answer("crowd_config_close")) return rc;
  *part = nullptr;
  *done = 1;
  return ZARN_OK;
}

// ---- voice players ------------------------------------------------------------------------------------

int player_bind(void* c, VoicePlayerRecord*, int32_t handle) {
  of(c)->record("voice_player_bind_instance " + str(handle));
  return of(c)->answer("voice_player_bind_instance");
}
int player_finish_stop(void* c, VoicePlayerRecord* p) {
  of(c)->record("voice_player_finish_stop");
  if (int rc = of(c)->answer("voice_player_finish_stop")) return rc;
  // Clearing stop_state marks the stop as finished. Records from player() start with it set, and a
  // busy answer leaves it set for another attempt.
  p->stop_state = nullptr;
  return ZARN_OK;
}
int player_restart(void* c, VoicePlayerRecord*, const SoundPlayParams*, int32_t* id, int32_t* value) {
  SoundSlotDoubles* d = of(c);
  d->record("voice_player_restart");
  if (int rc = d->answer("voice_player_restart")) return rc;
  *id = d->next_sequence++;
  d->sequences[*id] = PlayerSound{};
  *value = 0;
  return ZARN_OK;
}
int iface_init(void* c, VoicePlayerInterface** slot, MixThreadControl*) {
  of(c)->record("voice_player_interface_init");
  if (int rc = of(c)->answer("voice_player_interface_init")) return rc;
  *slot = (VoicePlayerInterface*)(void*)&of(c)->interface_word;
  return ZARN_OK;
}
int iface_close(void* c, VoicePlayerInterface** slot, SoundStepOut* out) {
  of(c)->record("voice_player_interface_close");
  *out = {};
  if (int rc = of(c)->answer("voice_player_interface_close")) return rc;
  *slot = nullptr;
  out->done = 1;
  return ZARN_OK;
}

// ---- bank loader ----------------------------------------------------------------------------------

int loader_init(void* c, SoundBankLoader** slot) {
  SoundSlotDoubles* d = of(c);
  d->record("bank_loader_init");
  if (int rc = d->answer("bank_loader_init")) return rc;
  // Raised on init and lowered on destroy, so a test can check for zero at the end to see that no
  // loader is left.
  d->loaders_live++;
  *slot = (SoundBankLoader*)(void*)&d->loader_word;
  return ZARN_OK;
}
int loader_finish(void* c, SoundBankLoader*, SoundStepOut* out) {
  of(c)->record("bank_loader_finish");
  *out = {};
  if (int rc = of(c)->answer("bank_loader_finish")) return rc;
  out->done = 1;
  return ZARN_OK;
}
// Adds nothing to the log, so polling does not change the calls a test counts.
int loader_idle(void* c, SoundBankLoader*) { return of(c)->answer("bank_loader_idle"); }
int loader_destroy(void* c, SoundBankLoader** slot) {
  SoundSlotDoubles* d = of(c);
  d->record("bank_loader_destroy");
  if (int rc = d->answer("bank_loader_destroy")) return rc;
  d->loaders_live--;
  *slot = nullptr;
  return ZARN_OK;
}
// Runs the function at once on the calling thread and returns 1. A scripted refusal returns 0 with
// the code in error and does not run it, though draw_runs has already counted the attempt.
int run_on_owner(void* c, DrawContext*, void (*fn)(void*), void* data, int32_t* error) {
  SoundSlotDoubles* d = of(c);
  d->draw_runs++;
  if (int rc = d->answer("draw_context_run_on_owner")) {
    *error = rc;
    return 0;
  }
  fn(data);
  return 1;
}

// ---- the player's nine operations (group: the doubles) ----------------------------------------------

PlayerSound* seq(SoundSlotDoubles* d, int32_t id) {
  auto it = d->sequences.find(id);
  return it == d->sequences.end() ? nullptr : &it->second;
}
int p_active(void* g, int32_t id, int32_t* out) {
  SoundSlotDoubles* d = of(g);
  d->record("is_active " + str(id));
  if (int rc = d->answer("is_active")) return rc;
  // An unknown id reads as inactive and is not an error.
  PlayerSound* s = seq(d, id);
  *out = s && s->active;
  return ZARN_OK;
}
int p_volume(void* g, int32_t id, int32_t volume, int32_t* out) {
  SoundSlotDoubles* d = of(g);
  d->record("set_volume " + str(id) + " " + str(volume));
  if (int rc = d->answer("set_volume")) return rc;
  // A volume for an unknown id is logged and then ignored with success, and the other setters
  // below treat such ids the same way.
  if (PlayerSound* s = seq(d, id)) s->volume = volume;
  *out = 0;
  return ZARN_OK;
}
int p_fade(void* g, int32_t id, uint32_t ticks, int32_t volume) {
  SoundSlotDoubles* d = of(g);
  d->record("fade " + str(id) + " " + str((int32_t)ticks) + " " + str(volume));
  if (int rc = d->answer("fade")) return rc;
  if (PlayerSound* s = seq(d, id)) {
    // The fade is only stored, not run: volume keeps its value and the test checks the requested
    // ticks and target.
    s->fade_ticks = ticks;
    s->fade_volume = volume;
  }
  return ZARN_OK;
}
int p_stop(void* g, int32_t id, int32_t* out) {
  SoundSlotDoubles* d = of(g);
  d->record("stop " + str(id));
  if (int rc = d->answer("stop")) return rc;
  // The entry stays in the map after a stop, so its last volume, pan and pitch can still be
  // inspected.
  if (PlayerSound* s = seq(d, id)) s->active = 0;
  *out = 0;
  return ZARN_OK;
}
int p_pan(void* g, int32_t id, int32_t pan, int32_t second, int32_t* out) {
  SoundSlotDoubles* d = of(g);
  d->record("pan " + str(id) + " " + str(pan) + " " + str(second));
  if (int rc = d->answer("pan")) return rc;
  if (PlayerSound* s = seq(d, id)) s->pan = pan;
  *out = 0;
  return ZARN_OK;
}
int p_pitch(void* g, int32_t id, int32_t pitch, int32_t* out) {
  SoundSlotDoubles* d = of(g);
  d->record("pitch " + str(id) + " " + str(pitch));
  if (int rc = d->answer("pitch")) return rc;
  if (PlayerSound* s = seq(d, id)) s->pitch = pitch;
  *out = 0;
  return ZARN_OK;
}
int p_pause(void* g, int32_t id, int32_t flag, int32_t* out) {
  SoundSlotDoubles* d = of(g);
  d->record("pause " + str(id) + " " + str(flag));
  if (int rc = d->answer("pause")) return rc;
  if (PlayerSound* s = seq(d, id)) s->paused = flag;
  *out = 0;
  return ZARN_OK;
}
int p_retain(void* g) {
  SoundSlotDoubles* d = of(g);
  d->record("retain");
  if (int rc = d->answer("retain")) return rc;
  d->player_retains++;
  return ZARN_OK;
}
// Does not ask answer(), so a release cannot be scripted to fail and player_retains drops each
// time.
int p_release(void* g) {
  SoundSlotDoubles* d = of(g);
  d->record("release");
  d->player_retains--;
  return ZARN_OK;
}

void attachment_release(SoundAttachmentObject* o) {
  // The callback gets only the embedded object, so the enclosing double is found by subtracting
  // the member's offset. The pointer must therefore be the object member of a
  // SoundAttachmentDouble.
  SoundAttachmentDouble* a = (SoundAttachmentDouble*)((uint8_t*)o - offsetof(SoundAttachmentDouble, object));
  a->released++;
}

}  // namespace

SoundSlotDoubles::SoundSlotDoubles() {
  // Starts from the unbuilt table, so entries not assigned below keep its behaviour. The copy has
  // to come before the assignments, the context included.
  ops = *sound_neighbour_ops_unbuilt();
  ops.context = this;
  ops.speech_voice_acquire = sv_acquire;
  ops.speech_voice_release = sv_release;
  ops.speech_voice_query = sv_query;
  ops.speech_voice_set_volume = sv_volume;
  ops.speech_voice_set_pan = sv_pan;
  ops.speech_voice_set_pitch = sv_pitch;
  ops.speech_voice_stop = sv_stop;
  ops.speech_voice_stop_step = sv_stop_step;
  ops.focus_records = focus_records;
  ops.listener_view = listener_view;
  ops.attachment_distance = attachment_distance_double;
  ops.distance_volume = distance_volume;
  ops.doppler_factor = doppler_factor;
  ops.world_leaf_open = leaf_open;
  ops.world_leaf_trigger = leaf_trigger;
  ops.world_leaf_group = leaf_group;
  ops.world_leaf_close = leaf_close;
  ops.crowd_config_load = crowd_load;
  ops.crowd_config_close = crowd_close;
  ops.voice_player_bind_instance = player_bind;
  ops.voice_player_finish_stop = player_finish_stop;
  ops.voice_player_restart = player_restart;
  ops.voice_player_interface_init = iface_init;
  ops.voice_player_interface_close = iface_close;
  ops.bank_loader_init = loader_init;
  ops.bank_loader_finish = loader_finish;
  ops.bank_loader_idle = loader_idle;
  ops.bank_loader_destroy = loader_destroy;
  ops.draw_context_run_on_owner = run_on_owner;
  // Positional, so the order must match the fields of the player's operation table.
  player_ops = {p_active, p_volume, p_fade, p_stop, p_pan, p_pitch, p_pause, p_retain, p_release};
  // Copies the neighbours current at this moment and replaces only the host table, so an output
  // double installed earlier stays in effect. Doubles stacked this way must be destroyed in
  // reverse order.
  neighbours = *sound_neighbours();
  neighbours.host = &ops;
  before = sound_neighbours_install(&neighbours);

  int error = 0;
  native_actor_create(&actor, &error);
  // calloc leaves the fields zeroed before the few that are needed get set.
  host = (HostContext*)calloc(1, sizeof(HostContext));
  host_context_init(host, actor);
  module = (GameModule*)calloc(1, sizeof(GameModule));
  module->host = host;
  module->created = 1;
  // The mutex is made ready before the module is registered, since registering makes the module
  // reachable by other code.
  platform_mutex_init(&module->mutex);
  game_module_register(module);
}

// The order matters: the neighbours are restored and the module unregistered while its memory is
// still valid, then the mutex is destroyed before the block that holds it is freed. The actor goes
// last because the host was initialised with it.
SoundSlotDoubles::~SoundSlotDoubles() {
  sound_neighbours_install(before);
  drop_module();
  platform_mutex_destroy(&module->mutex);
  free(module);
  free(host);
  int error = 0;
  native_actor_destroy(&actor, &error);
}

void SoundSlotDoubles::drop_module() {
  // Unregisters only when this module is the current one, so a different module registered since
  // is left alone.
  if (module && game_module_current_get() == module) {
    // A bare module holds nothing the unregister would wait for.
    game_module_unregister(module);
  }
}

// Busy counts are used up before a lasting failure applies. With busy for "stop" at 2 and a fail
// entry for it, two calls get ZARN_EBUSY and later ones get the fail code. A fail entry is not
// consumed, and a name in neither map succeeds.
int SoundSlotDoubles::answer(std::string_view name) {
  auto b = busy.find(name);
  if (b != busy.end() && b->second > 0) {
    b->second--;
    return ZARN_EBUSY;
  }
  auto f = fail.find(name);
  return f != fail.end() ? f->second : ZARN_OK;
}

// Matches by prefix, so "stop" counts every "stop 3" or "stop 7". It also means
// "speech_voice_stop" counts the "speech_voice_stop_step" entries, and "set_volume 1" counts
// "set_volume 12 50".
size_t SoundSlotDoubles::count(const std::string& prefix) const {
  size_t n = 0;
  for (const std::string& c : calls)
    if (c.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

VoicePlayerRecord SoundSlotDoubles::player() {
  VoicePlayerRecord r = {};
  r.ops = &player_ops;
  // The group is the pointer handed to the player operations, which cast it back to this double.
  // The record also points at members here, so it must not outlive the double.
  r.group = this;
  r.stop_state = &stop_state_word;
  return r;
}

SoundAttachmentDouble::SoundAttachmentDouble(SoundPositionDouble* source) {
  // The source is kept as a pointer, so changes the test makes to the position later are seen by
  // listener_view, and the position must live as long as the attachment is used.
  attachment.data.source = source;
  object.count = 1;
  object.release = attachment_release;
  // Points into this same instance, so the double has to stay at its address while the attachment
  // is in use.
  attachment.object = &object;
}
