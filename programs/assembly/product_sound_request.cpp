// The product's entries over the sound requests: the finishes the rider control, scope and
// roster run on a rider's embedded request, its busy and state words, the scope's voice cue
// (a request on the riders' mix bus with the rider's voice reference), and the roster's
// look at the sound slots that still follow a rider's voice.
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

constexpr uint32_t kRiderBus = 6;  // the riders' own sounds

RiderControlOps g_control;
RiderScopeOps g_scope;
RiderRosterOps g_roster;

SoundSystem* live(void* audio) { return audio ? sound_system_live(static_cast<AudioServices*>(audio)) : nullptr; }

int control_finish(void*, void* request, StepResult* out) {
  return sound_request_finish(static_cast<SoundRequest*>(request), out);
}

int scope_finish(void* request, StepResult* out) { return sound_request_finish(static_cast<SoundRequest*>(request), out); }

int scope_busy(void* request) {
  const SoundRequest* q = static_cast<const SoundRequest*>(request);
  return q && q->active ? 1 : 0;
}

// The scope hands the live record it was given and the rider's voice reference.
int scope_voice_play(void* sound, Rider* rider, void* handle, uint32_t bank, int32_t index, uint8_t byte,
                     void* request, int32_t* out_id) {
  if (out_id) *out_id = -1;
  SoundSystem* s = static_cast<SoundSystem*>(sound);
  if (!s) return ZARN_ENODATA;
  SoundRequestArgs a = {static_cast<int32_t>(bank), index, byte, &s->mix.bus[kRiderBus].final_gain,
                        nullptr, 0, 0, 0, nullptr, nullptr, 0};
  return sound_request_start(s, rider, static_cast<RiderVoiceRef*>(handle), &a, static_cast<SoundRequest*>(request),
                             out_id);
}

int roster_finish(void*, Rider* rider, StepResult* out) {
  if (out) *out = {};
  if (!rider || !out) return ZARN_EINVAL;
  return sound_request_finish(static_cast<SoundRequest*>(rider->links.sound_request), out);
}

// The failed start's error; busy while a start or a finish holds the record.
int roster_state(void*, void* request, RiderSoundRequestState* out) {
  if (!out) return ZARN_EINVAL;
  *out = {};
  const SoundRequest* q = static_cast<const SoundRequest*>(request);
  if (!q) return ZARN_ENODATA;
  out->error = q->latched_error ? q->latched_error : q->start_error;
  out->busy = q->active ? 1 : 0;
  out->pending_code = q->finishing ? ZARN_EBUSY : 0;
  return ZARN_OK;
}

SoundSlot* slot_at(void* system, uint32_t index, SoundSystem** out) {
  SoundSystem* s = live(system);
  *out = s;
  return s && s->host.slots && index < SOUND_SLOTS ? &s->host.slots[index] : nullptr;
}

// A slot follows the voice when the hold it counts is that reference's.
int roster_slot_holds(void*, void* system, uint32_t index, const void* voice_ref) {
  SoundSystem* s = nullptr;
  SoundSlot* slot = slot_at(system, index, &s);
  if (!s) return ZARN_ENODATA;
  if (!slot) return ZARN_ERANGE;
  if (slot->kind == SOUND_SLOT_FREE || !slot->attachment_object) return 0;
  for (const SoundRequestHold& h : s->request_holds)
    if (&h.object == slot->attachment_object) return h.rider_ref == voice_ref ? 1 : 0;
  return 0;
}

int roster_slot_stop(void*, void* system, uint32_t index, StepResult* out) {
  if (out) *out = {};
  if (!out) return ZARN_EINVAL;
  SoundSystem* s = nullptr;
  SoundSlot* slot = slot_at(system, index, &s);
  if (!s) return ZARN_ENODATA;
  if (!slot) return ZARN_ERANGE;
  SoundStopStatus st = {};
  int rc = sound_slot_stop(&s->host, slot, &st);
  out->error = rc;
  out->done = rc == 0 && st.finished ? 1u : 0u;
  return rc;
}

}  // namespace

void product_sound_request_install(ProductState*) {
  g_control = *rider_control_ops();
  g_control.sound_request_finish = control_finish;
  rider_control_ops_install(&g_control);
  g_scope = *rider_scope_ops();
  g_scope.sound_request_finish = scope_finish;
  g_scope.sound_request_busy = scope_busy;
  g_scope.voice_play = scope_voice_play;
  rider_scope_ops_install(&g_scope);
  g_roster = *rider_roster_ops();
  g_roster.sound_request_finish = roster_finish;
  g_roster.sound_request_state = roster_state;
  g_roster.sound_slot_holds = roster_slot_holds;
  g_roster.sound_slot_stop = roster_slot_stop;
  rider_roster_ops_install(&g_roster);
}
