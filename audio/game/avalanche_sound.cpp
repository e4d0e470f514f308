// The rumble sound over the sound host: one looping voice started at the avalanche's
// volume, placed at the rumble's position and kept by a slot whose update is the
// avalanche's; its stop fades it by id over 2 seconds, then stops any slot still keyed by
// the rumble's hook, then whatever instances a failed start recorded.
#include "audio/game/avalanche_sound.h"

#include "audio/engine/bank/sound_params.h"
#include "audio/game/audio_services.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"

namespace {

constexpr float kStopFade = 2.0f;
constexpr float kAudible = 100.0f;
// The rumble's tuning gives no fade distance of its own (-1): it fades over the distance it is
// heard at. Taken as it stands, every distance would be beyond a negative fade and the rumble
// never heard.
constexpr float kRolloff = kAudible;
constexpr uint32_t kRumbleBanks = 8;  // the bank table must hold more than these

// The neighbour table passes the sound as an untyped pointer. This cast has no check, so the
// caller must hand over an AudioServices record or null.
AudioServices* services_of(void* sound) { return static_cast<AudioServices*>(sound); }

// The sound system a rumble call reaches: the services' current one, retiring or not.
SoundSystem* system_of(void* sound) {
  AudioServices* a = services_of(sound);
  return a ? a->sound_system : nullptr;
}

// Finds the block around a rumble by address: the rumble must be the very record embedded in the
// current sound system. A null rumble, or one that belongs to another system, gives null, and play
// and stop then answer ZARN_EINVAL.
SoundRumbleBlock* block_of(AvalancheRumble* r) {
  SoundSystem* s = r ? system_of(r->sound) : nullptr;
  return s && &s->avalanche.rumble == r ? &s->avalanche : nullptr;
}

GameplayContext* current_context() {
  GameModule* m = game_module_current_get();
  return m ? m->gameplay_context : nullptr;
}

// The session is embedded in the context by value, so its address says nothing about whether it is
// in use; the initialised flag decides.
RaceSession* session_of(GameplayContext* g) { return g && g->session.initialised ? &g->session : nullptr; }

}  // namespace

uint64_t avalanche_rumble_hook(void* rumble, SoundSlot* slot, float) {
  return avalanche_rumble_update(static_cast<AvalancheRumble*>(rumble), slot);
}

// The borrow asks sound_system_live for the system, while the return below takes whatever system
// is current. A borrow can therefore still be handed back once retirement has begun.
int avalanche_sound_borrow(void*, void* sound) {
  SoundSystem* s = sound_system_live(services_of(sound));
  return s ? sound_system_borrow_avalanche(s) : ZARN_EINVAL;
}

int avalanche_sound_return(void*, void* sound) {
  SoundSystem* s = system_of(sound);
  return s ? sound_system_return_avalanche(s) : ZARN_EINVAL;
}

// An acquire needs the owner thread and a usable system that is not retiring. A release checks
// just the owner and the thread, so it still passes during retirement; missing services give
// ZARN_EPERM there, not ZARN_EINVAL.
int avalanche_rumble_sound_check(void*, void* sound, int acquire) {
  AudioServices* a = services_of(sound);
  if (acquire) {
    if (!a || !a->owner_context) return ZARN_EINVAL;
    if (!sound_services_on_owner(a)) return ZARN_EPERM;
    SoundSystem* s = a->sound_system;
    if (a->retiring || !s || s->retired || !sound_system_usable(s)) return ZARN_EBUSY;
    return ZARN_OK;
  }
  if (!a || !a->owner_context || !sound_services_on_owner(a)) return ZARN_EPERM;
  return ZARN_OK;
}

AvalancheRumble* avalanche_sound_rumble(void*, void* sound) {
  SoundSystem* s = system_of(sound);
  return s ? &s->avalanche.rumble : nullptr;
}

// With pick set, chooses the rider the rumble is heard by and stores its index in the rumble;
// without it, follows the index stored earlier. The position is written only when ZARN_OK is
// returned.
int avalanche_rumble_rider(void*, AvalancheRumble* r, int pick, float position[4], float origin[4]) {
  if (!r || !position || !origin) return ZARN_EINVAL;
  GameplayContext* g = current_context();
  RaceSession* session = session_of(g);
  if (!session) return ZARN_ENODATA;
  if (session->rider_count < 0 || session->rider_count > (int32_t)RACE_MAX_RIDERS) return ZARN_ERANGE;
  Rider* rider = nullptr;
  if (pick) {
    void* set = nullptr;
    const uint32_t* replay = nullptr;
    int rc = gameplay_focus_records_get(g, &set, &replay);
    if (rc != 0) return rc;
    // Without replay words the value is 15, which is above 9 and so passes -1 as the next
    // argument. A first word of 4 passes 0, and a first word of 0 passes -1 again.
    const int32_t a = replay ? (int32_t)replay[0] : 15;
    rc = race_session_pick_sound_rider(session, a, a == 0 || a > 9 ? -1 : 0, &rider);
    if (rc != 0) return rc;
    if (!rider) return ZARN_ENODATA;
    // Cleared before the search, so a picked rider that is not in the session's list leaves -1
    // behind and is refused, not followed under an old index.
    r->rider_index = -1;
    for (int32_t i = 0; i < session->rider_count; ++i)
      if (session->riders[i] == rider) r->rider_index = i;
    if (r->rider_index < 0) return ZARN_ENODATA;
  } else {
    if (r->rider_index < 0) return ZARN_ERANGE;
    if (r->rider_index >= session->rider_count) return 1;  // gone: the caller keeps the volume
    rider = session->riders[r->rider_index];
    // The index may outlive the rider it was taken for, so the entry must also link back to this
    // session.
    if (!rider || rider->links.race_session != session) return ZARN_ENODATA;
  }
  for (int k = 0; k < 4; ++k) {
    position[k] = rider->position.bounds.position.v[k];
    origin[k] = 0.0f;  // the avalanche's particles are placed in world space
  }
  return ZARN_OK;
}

// Pushes a parameter frame, starts the looping instrument, gives its voice to a slot and pops the
// frame. Once the push has succeeded no path returns early: errors collect in rc so that the frame
// is popped in each case.
int avalanche_rumble_play(void*, AvalancheRumble* r, int32_t volume, int32_t* sound_id) {
  if (sound_id) *sound_id = -1;
  if (!r || !sound_id) return ZARN_EINVAL;
  SoundSystem* s = system_of(r->sound);
  SoundRumbleBlock* b = block_of(r);
  if (!s || !b) return ZARN_EINVAL;
  SoundHost* host = &s->host;
  if (!host->banks.slots || host->banks.count <= kRumbleBanks || !host->slots) return ZARN_ENODATA;
  GameplayContext* g = current_context();
  RaceSession* session = session_of(g);
  if (!session || r->rider_index < 0 || r->rider_index >= session->rider_count) return ZARN_ENODATA;
  Rider* rider = session->riders[r->rider_index];
  void* set = nullptr;
  const uint32_t* replay = nullptr;
  int rc = gameplay_focus_records_get(g, &set, &replay);
  if (rc != 0) return rc;
  int32_t listener = 0;
  rc = sound_listener_for_rider(g, static_cast<const CameraViewSet*>(set), rider, &listener);
  if (rc != 0) return rc;
  SoundParams* p = &host->params;
  rc = sound_params_push(p);
  if (rc != 0) return rc;
  const int32_t d = p->depth;
  r->params_depth = d;
  SoundPlayParams* f = &p->frames[d];
  p->volume[d] = volume;
  // The instrument starts with frame volume 0; the requested volume travels in the stack's own
  // volume entry and in the slot's acquire call.
  f->volume = 0;
  // The frame holds the address of the bus gain, not its value, so the mix must stay in place for
  // as long as the pointer is used.
  p->volume_scale[d] = &s->mix.bus[SOUND_RUMBLE_BUS].final_gain;
  SoundAttachment attachment = {};  // the slot copies it
  attachment.data.source = r->position;
  p->attachment[d] = &attachment;
  p->attachment_inline[d] = 1;
  p->audible_distance[d] = kAudible;
  p->rolloff_distance[d] = kRolloff;
  p->frame_callback[d] = {avalanche_rumble_hook, r};
  p->listener_index[d] = listener;
  const SoundRumbleInstrument& in = b->instrument;
  // Any kind but 1 leaves the instrument at -1: nothing is started, the id stays -1 and the call
  // still succeeds if the pop does.
  const int32_t instrument = in.kind == 1 ? in.index : -1;
  int32_t bank = -1;
  if (in.kind == 1 && in.bank_slot >= 0 && (uint64_t)in.bank_slot < host->banks.count &&
      host->banks.slots[in.bank_slot].state == 1)
    bank = host->banks.slots[in.bank_slot].blob_index;
  // The block's list records what the instrument starts, so a start that fails halfway leaves its
  // instances where the last phase of the stop finds them.
  r->instances = &b->instances;
  int32_t handle = -1;
  if (instrument >= 0) {
    SoundResult res = {};
    sound_instrument_play(&res, host->blobs, host->banks.instances, host->listeners, host->random, bank,
                          (uint32_t)instrument, f, &b->instances);
    handle = res.code >= 0 ? res.code : -1;
    // A negative code without an error becomes ZARN_EIO, except SOUND_CODE_NOTHING, which means no
    // voice and counts as success with handle -1.
    if (res.error != 0) rc = res.error;
    else if (res.code < 0 && res.code != SOUND_CODE_NOTHING) rc = ZARN_EIO;
  }
  if (rc == 0 && handle >= 0) {
    SoundSlot* slot = nullptr;
    // Must come before the pop, because the slot takes its parameters from the frame pushed above.
    rc = sound_slot_acquire_core(host, p, handle, bank, instrument, volume, &slot);
    if (rc == 0 && slot) slot->bank = bank;
  }
  // The attachment is a local of this call. Its pointer is removed before the pop so that the
  // stack does not keep an address that dies on return.
  p->attachment[d] = nullptr;
  p->attachment_inline[d] = 0;
  const int popped = sound_params_pop(p);
  *sound_id = handle;
  // The first failure wins over the pop's result. The id is reported even then, so a voice that
  // got no slot is still known to the caller.
  return rc != 0 ? rc : popped;
}

int avalanche_rumble_volume_set(void*, void* slot, int32_t volume) {
  if (!slot) return ZARN_EINVAL;
  static_cast<SoundSlot*>(slot)->base_volume = volume;
  return ZARN_OK;
}

// Resumable: the phase and cursor live in the block, and the caller repeats the call until done is
// 1. A return of ZARN_OK with done 0 means that the stop is still running.
int avalanche_rumble_stop(void*, AvalancheRumble* r, int32_t sound_id, int* done) {
  if (done) *done = 0;
  if (!r || !done) return ZARN_EINVAL;
  SoundSystem* s = system_of(r->sound);
  SoundRumbleBlock* b = block_of(r);
  if (!s || !b) return ZARN_EINVAL;
  SoundHost* host = &s->host;
  // Each phase waits (done 0) until it has finished: the fade first, so that the owned
  // stop does not cut it short.
  if (b->stop_phase == 0) {
    if (sound_id >= 0) {
      SoundStopStatus st = {};
      int rc = sound_slot_stop_by_id(host, SOUND_SLOT_INSTANCE, sound_id, kStopFade, &st);
      if (!st.finished) return rc;
    }
    b->stop_phase = 1;
    // The owned stop walks the slots from this cursor over several calls, so it has to start empty
    // here and must not be reset while phase 1 runs.
    b->cursor = {};
  }
  if (b->stop_phase == 1) {
    SoundStopStatus st = {};
    int rc = sound_slot_stop_owned(host, avalanche_rumble_hook, &b->cursor, &st);
    if (rc != 0 || !st.finished) return rc;
    b->cursor = {};
    b->stop_phase = 2;
  }
  int rc = ZARN_OK;
  const SoundInstanceList& l = b->instances;
  if (l.handles || l.count || l.error) {
    SoundListStop ls = {};
    rc = sound_instance_list_stop(host->banks.instances, &b->instances, &ls);
    if (!ls.done) return rc;
  }
  // Back to the first phase, so that the next rumble's stop begins with its fade. An error from
  // the list stop is returned together with done 1.
  b->stop_phase = 0;
  *done = 1;
  return rc;
}

// Writes the sound entries alone; the table's context and its other entries keep what they held.
void avalanche_sound_fill(AvalancheNeighbourOps* ops) {
  ops->sound_borrow = avalanche_sound_borrow;
  ops->sound_return = avalanche_sound_return;
  ops->rumble_sound_check = avalanche_rumble_sound_check;
  ops->sound_rumble = avalanche_sound_rumble;
  ops->rumble_rider = avalanche_rumble_rider;
  ops->rumble_play = avalanche_rumble_play;
  ops->rumble_volume_set = avalanche_rumble_volume_set;
  ops->rumble_stop = avalanche_rumble_stop;
}
