// Sound requests over the host's parameter stack and slots. The start's owner body runs on
// the engine thread; off it, the arguments travel in a call record through the renderer's
// owner link. A slot that follows a rider keeps the rider's voice reference alive through a
// hold of the sound system, a counted object the slot drops when it frees itself.
#include "audio/game/sound_request.h"

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"

namespace {

constexpr uint64_t kSettled = 1ull << 32;

// ---- holds ------------------------------------------------------------------------------------

void hold_release(SoundAttachmentObject* object) {
  // The cast needs object to stay the first member of the hold. The fields are cleared before the
  // rider reference goes, so the hold is already free for hold_take if that release leads back
  // here.
  SoundRequestHold* h = reinterpret_cast<SoundRequestHold*>(object);
  RiderVoiceRef* ref = h->rider_ref;
  h->rider_ref = nullptr;
  h->object.release = nullptr;
  rider_voice_ref_release(ref);
}

// The hold of this reference, taking a free one (with its own rider reference) when none is.
// The caller's count of 1 is given back by hold_drop once the slot has taken its own.
int hold_take(SoundSystem* s, RiderVoiceRef* ref, SoundRequestHold** out) {
  *out = nullptr;
  SoundRequestHold* free_hold = nullptr;
  // One pass looks for a hold already on this reference and remembers the first free one. Sounds
  // on the same rider thus share one hold and one rider reference, and the count tells how many
  // use it.
  for (SoundRequestHold& h : s->request_holds) {
    if (h.rider_ref == ref && h.object.count != 0) {
      if (h.object.count == UINT32_MAX) return ZARN_EOVERFLOW;
      ++h.object.count;
      *out = &h;
      return ZARN_OK;
    }
    if (!h.rider_ref && h.object.count == 0 && !free_hold) free_hold = &h;
  }
  if (!free_hold) return ZARN_EOVERFLOW;
  // Retained before the hold is filled in, so a refusal leaves it free.
  int rc = rider_voice_ref_retain_any(ref);
  if (rc != 0) return rc;
  free_hold->rider_ref = ref;
  free_hold->object.release = hold_release;
  free_hold->object.count = 1;
  *out = free_hold;
  return ZARN_OK;
}

// When the slot took its own count this goes from 2 to 1 for a new hold; when none was taken it
// goes from 1 to 0 and frees the hold at once.
void hold_drop(SoundRequestHold* h) {
  if (!h || h->object.count == 0) return;
  if (--h->object.count == 0) hold_release(&h->object);
}

// ---- the owner body ---------------------------------------------------------------------------

int32_t clamp_byte(int32_t v) { return v < 0 ? 0 : (v > 127 ? 127 : v); }

// start_error makes a later start on this request answer the same code until sound_request_finish
// has cleared it. The request stays active, so the finish is needed.
int fail(SoundRequest* q, int rc) {
  q->latched_error = rc;
  q->start_error = rc;
  return rc;
}

int listener_of(Rider* rider, int32_t* out) {
  *out = 0;
  GameplayContext* g = rider->embedded.params.gameplay;
  if (!g) return sound_listener_for_rider(nullptr, nullptr, rider, out);
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  int rc = gameplay_focus_records_get(g, &set, &replay);
  if (rc != 0) return rc;
  return sound_listener_for_rider(g, static_cast<const CameraViewSet*>(set), rider, out);
}

// The rider volume curve of a 0x08 start: bit 5 first, then bit 4, else the base board curve.
SoundFrameFn curve_hook(uint32_t flags) {
  // With both bits set the first test wins.
  if (flags & SOUND_REQUEST_CURVE_A) return character_three_hook;
  if (flags & SOUND_REQUEST_CURVE_B) return character_local_hook;
  return board_base_hook;
}

// From the frame push on; the request is active and holds its reference.
int start_frame(SoundSystem* s, Rider* rider, const SoundRequestArgs* a, SoundRequest* q, int32_t* out_handle) {
  SoundHost* host = &s->host;
  SoundParams* p = &host->params;
  int rc = sound_params_push(p);
  if (rc != 0) return fail(q, rc);
  // The depth after the push is the index of the new frame. The finish compares it again before it
  // pops.
  const int32_t d = p->depth;
  q->frame_index = d;
  q->frame_pushed = 1;
  SoundPlayParams* f = &p->frames[d];
  p->volume[d] = a->volume;
  // Clamped to 0..127 so it fits the signed byte: 200 becomes 127, -5 becomes 0.
  f->volume = static_cast<int8_t>(clamp_byte(a->volume));
  p->volume_scale[d] = a->gain;
  // The slot copies the attachment, so the one on this stack lives long enough.
  RiderVoiceRef* ref = q->rider_ref;
  SoundAttachment attachment = {};
  attachment.data.source = ref->position_link;
  // Fixes the sound at the place the rider has now. The copy lies in the reference and not on this
  // stack, and a missing link gives zeros.
  if (a->flags & SOUND_REQUEST_SNAPSHOT) {
    for (int i = 0; i < 4; ++i) ref->position_copy[i] = ref->position_link ? ref->position_link[i] : 0.0f;
    attachment.data.source = ref->position_copy;
  }
  p->attachment[d] = &attachment;
  p->attachment_inline[d] = 1;
  if (a->flags & SOUND_REQUEST_RIDER_OWNER) p->owner[d] = {1, rider, 0};
  // Applied in this order, a later one overriding an earlier one.
  if (a->flags & SOUND_REQUEST_FIXED_HOOK)
    p->frame_callback[d] = {a->instrument == SOUND_REQUEST_HOOK_INSTRUMENT ? instrument51_hook : plain_sound_hook, s};
  if (a->flags & SOUND_REQUEST_CURVE) p->frame_callback[d] = {curve_hook(a->flags), s};
  if (a->flags & SOUND_REQUEST_DISTANCE_CURVE) p->frame_callback[d] = {character_other_hook, s};
  // Comes after the rider owner above, so an owner value replaces it when both are given.
  if (a->owner_value) p->owner[d] = {2, const_cast<void*>(a->owner_value), 0};
  if (a->distance) {
    p->audible_distance[d] = *a->distance;
    p->rolloff_distance[d] = *a->distance;
  }
  // The side is ignored unless both fields are set; the forms that pass 0 for positional leave the
  // listener option as the push made it.
  if (a->positional && a->side_fixed) {
    p->listener_option[d] = 1;
    p->listener_value[d] = a->side;
  }
  const bool keep_only_started = !(a->flags & SOUND_REQUEST_TAKE_SLOT);
  auto abandon = [&](int code) {
    // The frame stays pushed for the finish, but must not name this stack.
    p->attachment[d] = nullptr;
    p->attachment_inline[d] = 0;
    return fail(q, code);
  };
  // This check and those below run with the frame pushed, so they leave through abandon and not a
  // plain return.
  if (!game_module_current_get()) return abandon(ZARN_ENODEV);
  if (!(a->flags & SOUND_REQUEST_NO_LISTENER)) {
    int32_t listener = 0;
    rc = listener_of(rider, &listener);
    if (rc != 0) return abandon(rc);
    p->listener_index[d] = listener;
  }
  // Always silent at first: the slot brings the voice up on its first update.
  p->volume[d] = 0;
  // The wanted volume reaches the slot as an argument of sound_slot_acquire_core, not through this
  // frame.
  f->volume = 0;
  const BankSlot* b = &host->banks.slots[a->bank_slot];
  // A bank whose state is not 1 is passed on as -1.
  const int32_t bank = b->state == 1 ? b->blob_index : -1;
  SoundResult r = {};
  sound_instrument_play(&r, host->blobs, host->banks.instances, host->listeners, host->random, bank,
                        static_cast<uint32_t>(a->instrument), f, &q->instances);
  // Set before the result is looked at, as is the handle below, so an error reported beside a
  // started voice still lets the finish stop it.
  q->instance_started = 1;
  // Nothing could be played (-9): no voice, not a failure; any other negative code is.
  const int32_t handle = r.code >= 0 ? r.code : -1;
  q->instance = handle;
  if (r.error != 0) return abandon(r.error);
  if (r.code < 0 && r.code != SOUND_CODE_NOTHING) return abandon(ZARN_EIO);
  // With SOUND_REQUEST_TAKE_SLOT a slot is asked for even when no voice started. Without it a
  // handle of -1 takes no slot, and the start still succeeds with -1.
  if (handle >= 0 || !keep_only_started) {
    SoundRequestHold* hold = nullptr;
    rc = hold_take(s, ref, &hold);
    if (rc != 0) return abandon(rc);
    attachment.object = &hold->object;
    SoundSlot* taken = nullptr;
    rc = sound_slot_acquire_core(host, p, handle, bank, a->instrument, a->volume, &taken);
    hold_drop(hold);  // the slot took its own count, or none was taken
    // The voice is already playing here; the finish stops it through q->instance, as no slot is
    // recorded.
    if (rc != 0) return abandon(rc);
    q->slot = taken;
    if (taken) taken->bank = bank;
  }
  // Cleared on the good path too, because the attachment leaves scope when this returns.
  p->attachment[d] = nullptr;
  p->attachment_inline[d] = 0;
  rc = sound_params_pop(p);
  if (rc != 0) return fail(q, rc);
  q->frame_pushed = 0;
  *out_handle = handle;
  // The request's own reference goes; a slot that follows the rider keeps it alive through the
  // hold.
  rider_voice_ref_release(ref);
  --s->services->request_count;
  *q = {};
  return ZARN_OK;
}

// Repeats the checks of sound_request_start because it runs later when posted, and the request may
// have changed meanwhile. Until active is set below, a refusal leaves the request as it was and
// needs no finish.
int owner_body(SoundSystem* s, Rider* rider, RiderVoiceRef* ref, const SoundRequestArgs* a, SoundRequest* q,
               int32_t* out_handle) {
  if (!out_handle) return ZARN_EINVAL;
  *out_handle = -1;
  if (!rider || !q || !a) return ZARN_EINVAL;
  if (q->start_error != 0) return q->start_error;
  if (q->active) return ZARN_EBUSY;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  SoundHost* host = &s->host;
  // The negative test comes before the cast to unsigned. A flag outside SOUND_REQUEST_FLAGS is
  // refused, not ignored.
  if (a->bank_slot < 0 || a->instrument < 0 || !a->gain || !host->banks.slots ||
      static_cast<uint64_t>(a->bank_slot) >= host->banks.count || !host->slots || (a->flags & ~SOUND_REQUEST_FLAGS))
    return ZARN_EINVAL;
  if (!ref || ref->rider != rider) return ZARN_ENODATA;
  int rc;
  // Without a link the plain retain decides. A link has to be valid and name this same rider and
  // reference before rider_voice_ref_retain_any is used.
  if (!a->link) {
    rc = rider_voice_ref_retain(ref);
  } else if (a->link->valid && a->link->rider == rider && a->link->rider_ref == ref) {
    rc = rider_voice_ref_retain_any(ref);
  } else {
    rc = ZARN_EINVAL;
  }
  if (rc != 0) return rc;
  AudioServices* audio = s->services;
  // Checked with the reference already taken, so it is given back. The count goes down again in
  // start_frame on success, or at the end of finish_steps.
  if (audio->request_count == SOUND_REQUEST_FULL) {
    rider_voice_ref_release(ref);
    return ZARN_EOVERFLOW;
  }
  ++audio->request_count;
  q->active = 1;
  q->owner = s;
  q->rider_ref = ref;
  // Set to -1 because 0 is a valid handle and a cleared request would name it.
  q->instance = -1;
  return start_frame(s, rider, a, q, out_handle);
}

// Lives on the stack of sound_request_start, which reads rc and ran right after post returns, so
// the owner thread must be finished with it by then.
struct StartCall {
  SoundSystem* system;
  Rider* rider;
  RiderVoiceRef* rider_ref;
  const SoundRequestArgs* args;
  SoundRequest* request;
  int32_t* out_handle;
  int rc;
  int ran;
};

void start_on_owner(void* data) {
  StartCall* c = static_cast<StartCall*>(data);
  c->rc = owner_body(c->system, c->rider, c->rider_ref, c->args, c->request, c->out_handle);
  c->ran = 1;
}

int post(AudioServices* audio, void (*fn)(void*), void* call, const int* ran) {
  if (!audio->draw) return ZARN_EPERM;
  const SoundNeighbourOps* n = sound_neighbours_host();
  int32_t error = 0;
  int posted = n->draw_context_run_on_owner(n->context, audio->draw, fn, call, &error);
  // Being accepted is not enough: a call that did not run is an error too, ZARN_EIO when the link
  // gave no code.
  if (!posted || !*ran) return error ? error : ZARN_EIO;
  return ZARN_OK;
}

bool has_owner(const AudioServices* audio) { return audio->owner_context || audio->context; }

// ---- the finish -------------------------------------------------------------------------------

void merge_second(StepResult* r, int rc) {
  if (rc != 0 && !r->error2) r->error2 = rc;
}

// Reports the errors gathered so far with done 0. The code is never 0, so a caller cannot take a
// waiting finish for a completed one.
int waiting(StepResult* out, const StepResult& kept, int rc) {
  *out = kept;
  out->done = 0;
  return rc != 0 ? rc : ZARN_EBUSY;
}

// Can be entered again after any waiting return. A completed step clears its field in the request
// and is skipped next time, while errors gather in finish_result. The slot and voice stop before
// the rider reference goes, and the request count drops last.
int finish_steps(SoundRequest* q, StepResult* out) {
  StepResult& r = q->finish_result;
  // Only the first try resets the result; resetting it on a retry would lose the errors already
  // kept.
  if (!q->finishing) {
    r = {};
    r.error = out->error;
    q->finishing = 1;
  }
  SoundSystem* s = q->owner;
  SoundHost* host = s ? &s->host : nullptr;
  if (q->slot) {
    // The slot may serve another sound by now. Unless kind and id still match, the pointer is just
    // forgotten and nothing is stopped.
    if (host && q->slot->kind == SOUND_SLOT_INSTANCE && q->slot->id == q->instance) {
      SoundStopStatus st = {};
      int rc = sound_slot_stop(host, q->slot, &st);
      merge_second(&r, rc);
      if (rc != 0 || !st.finished) return waiting(out, r, rc);
    }
    q->slot = nullptr;
  }
  if (q->instance_started && q->instance >= 0) {
    SoundInstanceTable* t = host ? host->banks.instances : nullptr;
    SoundEngine* e = s ? s->host_owner.engine : nullptr;
    if (t && e) {
      int rc = sound_engine_lock(e);
      if (rc != 0) {
        merge_second(&r, rc);
        return waiting(out, r, rc);
      }
      SoundInstance* i = sound_instance_lookup(t, q->instance);
      // An instance that can no longer be found counts as stopped. The lock has to be held over
      // both the lookup and the stop.
      int stop = i ? sound_instance_stop_held(t, i) : 0;
      int unlocked = sound_engine_unlock(e);
      merge_second(&r, stop);
      merge_second(&r, unlocked);
      // The handle is kept on either failure, so the next try looks the instance up again.
      if (stop != 0 || unlocked != 0) return waiting(out, r, stop ? stop : unlocked);
    }
    q->instance = -1;
  }
  if (q->frame_pushed) {
    SoundParams* p = host ? &host->params : nullptr;
    // Pops only when this request's frame is on top. With frame_index 2 and depth 3 somebody
    // else's frame would go, so the finish answers ZARN_EBUSY and waits.
    if (!p || p->depth != q->frame_index) return waiting(out, r, 0);
    int rc = sound_params_pop(p);
    merge_second(&r, rc);
    if (rc != 0) return waiting(out, r, rc);
    q->frame_pushed = 0;
  }
  if (q->rider_ref) {
    rider_voice_ref_release(q->rider_ref);
    q->rider_ref = nullptr;
  }
  if (q->instances.handles || q->instances.count || q->instances.busy || q->instances.error) {
    SoundListStop ls = {};
    int rc = sound_instance_list_stop(host ? host->banks.instances : nullptr, &q->instances, &ls);
    merge_second(&r, rc);
    if (!ls.done) return waiting(out, r, rc);
  }
  AudioServices* audio = s ? s->services : nullptr;
  // A count of 0 would wrap when lowered, so it is reported and the request stays active.
  if (!audio || audio->request_count == 0) return waiting(out, r, ZARN_EINVAL);
  --audio->request_count;
  *out = r;
  // The result was copied out first because r lies inside the request that is cleared next. The
  // return value may be an error with done at 1, so callers should test done before trying again.
  out->done = 1;
  *q = {};
  return out->error2;
}

struct FinishCall {
  SoundRequest* request;
  StepResult* out;
  int rc;
  int ran;
};

void finish_on_owner(void* data) {
  FinishCall* c = static_cast<FinishCall*>(data);
  c->rc = finish_steps(c->request, c->out);
  c->ran = 1;
}

// The play forms and sound_request_anim_event all come through here, using the rider's current
// voice reference.
int form(SoundSystem* s, Rider* rider, const SoundRequestArgs& a, SoundRequest* q, int32_t* out_handle) {
  return sound_request_start(s, rider, rider_voice_ref(rider), &a, q, out_handle);
}

}  // namespace

int sound_request_start(SoundSystem* s, Rider* rider, RiderVoiceRef* ref, const SoundRequestArgs* a, SoundRequest* q,
                        int32_t* out_handle) {
  if (!out_handle) return ZARN_EINVAL;
  *out_handle = -1;
  if (!rider || !q || !a) return ZARN_EINVAL;
  // Tested on the calling thread as well, so a refused request is never posted.
  if (q->start_error != 0) return q->start_error;
  if (q->active) return ZARN_EBUSY;
  if (!s || !s->services || !has_owner(s->services)) return ZARN_ENODATA;
  if (sound_services_on_owner(s->services)) return owner_body(s, rider, ref, a, q, out_handle);
  StartCall call = {s, rider, ref, a, q, out_handle, ZARN_EIO, 0};
  int rc = post(s->services, start_on_owner, &call, &call.ran);
  return rc != 0 ? rc : call.rc;
}

int sound_request_finish(SoundRequest* q, StepResult* out) {
  if (out) *out = {};
  if (!q || !out) return ZARN_EINVAL;
  out->error = q->latched_error ? q->latched_error : q->start_error;
  // Covers a request that never became active and one whose start succeeded and cleared it.
  // Nothing is held, so it is done at once on any thread.
  if (!q->active) {
    *q = {};
    out->done = 1;
    return ZARN_OK;
  }
  SoundSystem* s = q->owner;
  AudioServices* audio = s ? s->services : nullptr;
  // Without audio services or an owner there is no thread to post to, so the steps run right here.
  if (audio && has_owner(audio) && !sound_services_on_owner(audio)) {
    FinishCall call = {q, out, ZARN_EIO, 0};
    int rc = post(audio, finish_on_owner, &call, &call.ran);
    if (rc != 0) {
      // The steps ran although the post reported an error. The code is added to the result, and
      // also to the request for the next try unless it is done, since a completed request has just
      // been cleared.
      if (call.ran) {
        if (!out->error2) out->error2 = rc;
        if (!out->done && !q->finish_result.error2) q->finish_result.error2 = rc;
      } else if (q->finishing) {
        // The steps did not run this time, so the caller gets the errors kept from earlier tries.
        const StepResult kept = q->finish_result;
        *out = kept;
        out->done = 0;
      }
      return rc;
    }
    return call.rc;
  }
  if (q->finishing) {
    const int32_t first = q->finish_result.error;
    out->error = first;
  }
  return finish_steps(q, out);
}

int sound_request_play(SoundSystem* s, Rider* rider, int32_t bank_slot, int32_t instrument, int32_t volume,
                       float* gain, const SoundRequestLink* link, SoundRequest* q, int32_t* out_handle) {
  // The zeros after link are positional, side_fixed and side, then come owner value, distance and
  // flags. The values are matched by position, so a reordered SoundRequestArgs would break these
  // forms.
  SoundRequestArgs a = {bank_slot, instrument, volume, gain, link, 0, 0, 0, nullptr, nullptr, 0};
  return form(s, rider, a, q, out_handle);
}

int sound_request_play_snapshot(SoundSystem* s, Rider* rider, int32_t bank_slot, int32_t instrument, int32_t volume,
                                float* gain, SoundRequest* q, int32_t* out_handle) {
  SoundRequestArgs a = {bank_slot, instrument, volume, gain, nullptr, 0, 0, 0, nullptr, nullptr,
                        SOUND_REQUEST_SNAPSHOT};
  return form(s, rider, a, q, out_handle);
}

int sound_request_play_positional(SoundSystem* s, Rider* rider, int32_t bank_slot, int32_t instrument,
                                  int32_t volume, float* gain, int32_t side_fixed, int32_t side, SoundRequest* q,
                                  int32_t* out_handle) {
  SoundRequestArgs a = {bank_slot, instrument, volume, gain, nullptr, 1, side_fixed, side, nullptr, nullptr, 0};
  return form(s, rider, a, q, out_handle);
}

int sound_request_play_ranged(SoundSystem* s, Rider* rider, int32_t bank_slot, int32_t instrument, int32_t volume,
                              float* gain, int32_t side_fixed, int32_t side, float distance, SoundRequest* q,
                              int32_t* out_handle) {
  // Pointing at the parameter is enough, as start_frame copies the value into the frame before
  // this call returns.
  SoundRequestArgs a = {bank_slot, instrument, volume, gain, nullptr, 1, side_fixed, side, nullptr, &distance, 0};
  return form(s, rider, a, q, out_handle);
}

int sound_request_play_owned(SoundSystem* s, Rider* rider, int32_t bank_slot, int32_t instrument, int32_t volume,
                             float* gain, int32_t side_fixed, int32_t side, const void* owner_value, float distance,
                             SoundRequest* q, int32_t* out_handle) {
  SoundRequestArgs a = {bank_slot, instrument, volume, gain, nullptr, 1, side_fixed, side, owner_value, &distance, 0};
  return form(s, rider, a, q, out_handle);
}

int sound_request_play_loop(SoundSystem* s, Rider* rider, int32_t instrument, int32_t volume, float* gain,
                            int32_t side_fixed, int32_t side, SoundRequest* q, int32_t* out_handle) {
  // SOUND_REQUEST_TAKE_SLOT asks for a slot even if no voice starts. The owner is the rider, and
  // the instrument number picks the hook.
  SoundRequestArgs a = {0, instrument, volume, gain, nullptr, 1, side_fixed, side, nullptr, nullptr,
                        SOUND_REQUEST_TAKE_SLOT | SOUND_REQUEST_RIDER_OWNER | SOUND_REQUEST_FIXED_HOOK};
  return form(s, rider, a, q, out_handle);
}

int sound_request_anim_event(SoundSystem* s, Rider* rider, int32_t event, const SoundRequestLink* link,
                             SoundRequest* q, int32_t* out_handle) {
  if (out_handle) *out_handle = -1;
  if (!s) return ZARN_ENODATA;
  if (!rider) return ZARN_EINVAL;
  // An event outside the range, or a rider who is not the local player, is no error: the handle
  // stays -1 and the request is not touched.
  if (event < SOUND_REQUEST_EVENT_FIRST || event > SOUND_REQUEST_EVENT_LAST || !rider_is_local_player(rider))
    return ZARN_OK;
  // Indexed by the distance from the first event: the first plays 81, the second 80, the third 82.
  // A wider event range needs more entries here.
  static const int32_t kInstrument[3] = {81, 80, 82};
  // The gain goes in as a pointer into the system's mix, and start_frame stores that pointer, not
  // the number behind it. The volume of 127 is the top of clamp_byte's range.
  SoundRequestArgs a = {0,       kInstrument[event - SOUND_REQUEST_EVENT_FIRST],
                        127,     &s->mix.bus[SOUND_REQUEST_EVENT_BUS].final_gain,
                        link,    0,
                        0,       0,
                        nullptr, nullptr,
                        0};
  return form(s, rider, a, q, out_handle);
}

// The request lies inside the rider record, so it lasts no longer than the rider. The embedded
// storage has to keep the size and alignment of a SoundRequest for this cast.
SoundRequest* rider_sound_request(Rider* rider) {
  return rider ? reinterpret_cast<SoundRequest*>(rider->embedded.sound_request) : nullptr;
}

// These three hooks ignore their arguments and give the same constant, whose low 32 bits are 0.
// start_frame installs one of the two below for SOUND_REQUEST_FIXED_HOOK.
uint64_t speed_loop_hook(void*, SoundSlot*, float) { return kSettled; }
uint64_t instrument51_hook(void*, SoundSlot*, float) { return kSettled; }
uint64_t plain_sound_hook(void*, SoundSlot*, float) { return kSettled; }
