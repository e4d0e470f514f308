// The world sound emitters: the refresh from the world code, the per-frame update with its
// restart rule, the launch of a voice, the admission into the crowd, the release of an idle
// emitter, and the SOUND_WORLD_LEAF records.
#include "audio/game/world/sound_world_emitter.h"

#include <string.h>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/game/audio_services.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_sound.h"
#include "audio/game/world_bank.h"
#include "files/gamedata/game_data.h"
#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_emitters.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/services/host_context.h"

namespace {

constexpr float kRestartFade = 0.1f;
// Passed as the focus when the gameplay context supplies no replay record, so the rider pick still
// gets a defined number.
constexpr int32_t kNoFocus = 15;

const char* const kRecordNames[SOUND_LEAF_RECORD_KINDS] = {"event_admission", "event_voice", "event_phase",
                                                          "group_admission", "group_add"};
// A latched failure fails every later update, so each kind is capped.
LogCapFamily g_records = {"SOUND_WORLD_LEAF", kRecordNames, SOUND_LEAF_RECORD_KINDS, ZARN_LOG_CAP_MOST, {}, {}};

// False once the kind has used up its cap. Callers test this before formatting, so a failure that
// repeats on each frame stops costing log lines.
bool record_take(uint32_t kind) { return log_cap_family_take(&g_records, kind) != 0; }

// SoundParams::depth is the index of the top frame, so adding 1 gives the number of frames.
// Emitters store this count after a push and compare it before the pop.
int32_t depth_of(const SoundParams* p) { return p->depth + 1; }

int32_t volume_of(float strength) { return x87_low32(x87_f32_to_int(x87_store_f32(x87_mul_f32_f32(strength, 127.0f)))); }

int32_t clamp_volume(int32_t v) { return v < 0 ? 0 : v > 127 ? 127 : v; }

// The caller must have checked bank against banks.count, because the index is used as it comes. A
// bank whose state is not 1 gives -1 instead of a blob index.
int32_t engine_slot(const SoundHost* h, int32_t bank) {
  const BankSlot& b = h->banks.slots[bank];
  return b.state == 1 ? b.blob_index : -1;
}

CrowdSound* crowd_of(SoundSystem* s) { return s->world_player.leaf; }

// The frame values shared by the launch and the group admission.
void frame_fill(SoundSystem* s, SoundParams* p, const SoundWorldEmitter* e) {
  // Writes into the top frame, so it must run after a successful sound_params_push. The two
  // volumes can differ: strength 2.0 gives 254 in p->volume, while the frame's int8_t volume is
  // clamped to 127.
  const int32_t d = p->depth;
  const int32_t v = volume_of(e->strength);
  p->volume[d] = v;
  p->frames[d].volume = (int8_t)clamp_volume(v);
  // Stores the address of the bus gain and not its value, so whoever reads through it sees the
  // gain of that moment.
  p->volume_scale[d] = &s->mix.bus[SOUND_WORLD_MIX_BUS].final_gain;
  p->listener_index[d] = e->listener;
  // A nonzero mode makes the sound follow the emitter's position. Clearing flat also lets the
  // launch acquire a slot when the instrument returned a negative handle.
  if (e->mode != 0) {
    p->attachment_inline[d] = 1;
    p->flat[d] = 0;
  }
}

int pop_checked(SoundParams* p, int32_t depth) {
  // Pops only when the top frame is the one the caller pushed. With another frame above it, a pop
  // would remove that one instead, so the answer is busy and the stack stays as it is.
  if (depth_of(p) != depth) return ZARN_EBUSY;
  return sound_params_pop(p);
}

void phase_record(int line, int error, const SoundWorldEmitter* e, int32_t bank, int32_t instrument,
                  const SoundParams* p) {
  if (record_take(SOUND_LEAF_RECORD_PHASE))
    zarn_log("SOUND_WORLD_LEAF stage=event_phase line=%d error=%d bank=%d instrument=%d phase=%u depth=%d handle=%d\n",
             line, error, bank, instrument, (unsigned)e->launch_phase, depth_of(p), e->handle);
}

int latch_launch(SoundWorldEmitter* e, int rc) {
  // The first error wins and is returned from then on. sound_world_emitter_update and the launch
  // both stop on it, so a failed launch is not tried again and its frame is not pushed twice.
  if (e->launch_error == 0) e->launch_error = rc;
  return e->launch_error;
}

int latch_group(SoundWorldEmitter* e, int rc) {
  // Same rule as latch_launch, kept in a separate field for the crowd path. A busy answer from the
  // crowd is not latched, because it is meant to be tried again.
  if (e->group_error == 0) e->group_error = rc;
  return e->group_error;
}

// The restart rule: true on the sample after the object's state value wrapped.
bool sample_changed(SoundWorldEmitter* e) {
  // Without an actor or a readable value the sample is skipped, and both the latch and the last
  // value stay as they were.
  const Actor* a = e->object ? e->object->actor : nullptr;
  float v = 0.0f;
  if (!a || actor_state_value_get(a, &v) != 0) return false;
  const int cmp = x87_compare_f32(v, e->sampled_state);
  e->sampled_state = v;
  // A drop only arms the latch, and the first later sample that is not lower fires. From the start
  // value -1, the samples 0.4, 0.9, 0.1, 0.2 return false, false, false, true: 0.1 arms it and 0.2
  // fires. While the value keeps falling the latch stays armed.
  if (e->restart_latch && cmp != X87_LESS) {
    e->restart_latch = 0;
    return true;
  }
  e->restart_latch = cmp == X87_LESS ? 1 : 0;
  return false;
}

bool another_active(const SoundWorldLeaf* leaf, const SoundWorldEmitter* e) {
  // Looks for the same object and shape under another emitter. Refresh keeps one emitter per
  // object, shape and listener, so a hit normally belongs to a different listener.
  for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) {
    const SoundWorldEmitter* o = &leaf->emitters[i];
    if (o != e && o->active && o->object == e->object && o->shape == e->shape) return true;
  }
  return false;
}

bool named_elsewhere(const SoundWorldLeaf* leaf, const SoundWorldEmitter* e) {
  for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) {
    const SoundWorldEmitter* o = &leaf->emitters[i];
    // Emitters of the same trigger may share the name. Only an active one holding a name for a
    // different trigger counts, since there is a single slot for named banks.
    if (o != e && o->active && o->cue_name[0] != 0 && o->trigger_id != e->trigger_id) return true;
  }
  return false;
}

int gameplay_of(GameplayContext** context, RaceSession** session) {
  GameModule* m = game_module_current_get();
  GameplayContext* g = m ? m->gameplay_context : nullptr;
  if (!g) return ZARN_ENODATA;
  *context = g;
  *session = &g->session;
  return ZARN_OK;
}

// The rider hook of trigger 77: -9999 when it handled the trigger, else the emitter goes.
int rider_hook(SoundSystem* s, SoundWorldEmitter* e) {
  e->bank = 0;
  e->instrument = 0;
  GameplayContext* g = nullptr;
  RaceSession* race = nullptr;
  int rc = gameplay_of(&g, &race);
  // Returning an error here leaves the handle at no voice, so the next update runs the hook again
  // from the start.
  if (rc != 0) return rc;
  SoundSystemOwner* owner = &s->services->world_owner;
  SoundGameplayRequest request = {g, race, nullptr, nullptr};
  rc = game_data_get_state(owner->game_data, &request.profile, &request.state);
  if (rc != 0) return rc;
  const SoundOwnerHooks* h = owner->hooks;
  // A missing hook is an error and not an unhandled trigger, so the emitter is kept.
  if (!h || !h->speech_trigger) return ZARN_ENOTSUP;
  int32_t handled = 0;
  rc = h->speech_trigger(owner, &request, e->listener, &handled);
  if (rc != 0) return rc;
  if (handled) {
    // Silent means the emitter is settled without a voice of its own. It leaves the update_new
    // path, so the hook does not run again on each frame.
    e->handle = SOUND_EMITTER_SILENT;
    return ZARN_OK;
  }
  return sound_world_emitter_release(e);
}

// The named bank of a kind-3 trigger, for the nearer human rider's listener only and one
// name at a time: 0 with *ready; *released when the emitter went.
int named_bank(SoundSystem* s, SoundWorldLeaf* leaf, SoundWorldEmitter* e, const WorldAudioTrigger* def,
               int32_t* ready, int* released) {
  *ready = 0;
  *released = 0;
  GameplayContext* g = nullptr;
  RaceSession* race = nullptr;
  int rc = gameplay_of(&g, &race);
  if (rc != 0) return rc;
  void* views = nullptr;
  const uint32_t* replay = nullptr;
  rc = gameplay_focus_records_get(g, &views, &replay);
  if (rc != 0) return rc;
  const int32_t focus = replay ? (int32_t)replay[0] : kNoFocus;
  Rider* rider = nullptr;
  rc = race_session_pick_sound_rider(race, focus, -1, &rider);
  if (rc != 0) return rc;
  // The listener test below reads the rider, so a race that yields none ends here with an error.
  if (!rider) return ZARN_ENODATA;
  // Three cases give the emitter up: its listener is not the picked rider's, another trigger
  // already holds a name, or it has no name yet and the definition cannot supply one.
  if (rider->select.player_index != e->listener || named_elsewhere(leaf, e) ||
      (e->cue_name[0] == 0 && (!def || def->kind != SOUND_TRIGGER_NAMED))) {
    *released = 1;
    return sound_world_emitter_release(e);
  }
  if (e->cue_name[0] == 0) {
    memcpy(e->cue_name, def->name, SOUND_TRIGGER_NAME);
    // The copy takes all 32 bytes, so the last one is forced to 0. A name therefore keeps at most
    // 31 characters, even if the table entry has no terminator.
    e->cue_name[SOUND_TRIGGER_NAME - 1] = 0;
  }
  // A failed bank request sticks to the emitter, and later updates return the same error without
  // asking again. Refresh clears it when the slot is taken for a new sound.
  if (e->cue_error) return e->cue_error;
  int32_t state = -1;
  rc = sound_world_bank_request(s, e->cue_name, &state);
  if (rc != 0) {
    e->cue_error = rc;
    return rc;
  }
  *ready = state == 1;
  // A state other than 1 is not an error: ready stays 0, the emitter keeps its name and no voice,
  // and the next update asks again.
  return ZARN_OK;
}

// Step 3: an emitter with no voice yet.
int update_new(SoundSystem* s, SoundWorld* w, SoundWorldLeaf* leaf, SoundWorldEmitter* e,
               const WorldAudioTrigger* def) {
  // Unfinished work is resumed before anything is resolved, so a half-done admission or launch
  // keeps the bank and instrument it started with.
  if (e->group_phase != 0) return sound_world_group_admit(s, e, e->instrument);
  if (e->launch_phase == 1 || e->launch_phase == 2) return sound_world_event_launch(s, e, e->bank, e->instrument);
  GameRandom* random = s->services->world_owner.random;
  int32_t bank = 0, instrument = 0;
  uint8_t valid = 0;
  bool grouped = false;
  if (def && def->kind == SOUND_TRIGGER_FIXED) {
    grouped = def->bank == SOUND_EMITTER_CROWD_BANK;
  } else if (def && def->kind == SOUND_TRIGGER_WEIGHTED) {
    // The weighted pick needs the random source, so its absence is reported before the resolve.
    if (!random) return ZARN_ENODATA;
    int rc = sound_world_trigger_resolve(leaf, e->trigger_id, random, &bank, &instrument, &valid);
    if (rc != 0) return rc;
    grouped = valid && bank == SOUND_EMITTER_CROWD_BANK;
  }
  // Crowd sounds skip the duplicate test, so each listener can have its own member. Other sounds
  // play once per object and shape: the emitter updated first while still without a voice gives
  // way to the other. From here on def is not null, because grouped is only set with a definition.
  if (!grouped) {
    if (another_active(leaf, e)) return sound_world_emitter_release(e);
    if (!def) return sound_world_emitter_release(e);
  }
  if (def->kind == SOUND_TRIGGER_HOOK) {
    if (e->trigger_id == (int32_t)SOUND_TRIGGER_RIDER_HOOK) return rider_hook(s, e);
    // Hook triggers with other ids have nothing to play, so the emitter is given back at once.
    e->bank = 0;
    e->instrument = 0;
    return sound_world_emitter_release(e);
  }
  int rc = sound_world_trigger_resolve(leaf, e->trigger_id, random, &bank, &instrument, &valid);
  if (rc != 0) return rc;
  e->bank = bank;
  e->instrument = instrument;
  if (!valid) return sound_world_emitter_release(e);
  int32_t ready = 1;
  if (bank == (int32_t)SOUND_TRIGGER_NAMED_BANK) {
    int released = 0;
    rc = named_bank(s, leaf, e, def, &ready, &released);
    // When named_bank has released the emitter, rc holds the result of that release and the
    // emitter's fields must not be used further.
    if (rc != 0 || released) return rc;
  }
  // Condition a is checked even while a named bank is still loading, so an object that is not
  // admitted frees its emitter, and with it the name, without waiting.
  if (def->member == 1 && !sound_world_leaf_has_object(leaf, e->object)) return sound_world_emitter_release(e);
  if (!ready) return ZARN_OK;
  // A fresh emitter starts at -1 with the latch clear, so its first sample cannot fire. It goes
  // silent here, and update_voiced launches it once the object's state value has wrapped.
  if (def->restart == 1 && !sample_changed(e)) {
    e->handle = SOUND_EMITTER_SILENT;
    return ZARN_OK;
  }
  (void)w;
  if (grouped) return sound_world_group_admit(s, e, e->instrument);
  return sound_world_event_launch(s, e, e->bank, e->instrument);
}

// Step 4: an emitter with a voice, or silent.
int update_voiced(SoundSystem* s, SoundWorldEmitter* e, const WorldAudioTrigger* def) {
  if (!def) return ZARN_ENOTSUP;
  // A launch under way comes first; a restart or a volume change would otherwise act on a voice
  // that is not settled.
  if (e->launch_phase == 1 || e->launch_phase == 2) return sound_world_event_launch(s, e, e->bank, e->instrument);
  if (def->restart == 1 && (e->restart_pending || sample_changed(e))) {
    // sample_changed reports a wrap only once, and the fade may take several updates. This flag
    // keeps the restart going while the stop still answers busy.
    e->restart_pending = 1;
    if (e->handle != SOUND_EMITTER_SILENT) {
      SoundStopStatus st = {};
      int rc = sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, e->handle, kRestartFade, &st);
      if (rc != 0) return rc;
      if (st.first_error != 0) return st.first_error;
      if (!st.finished) return ZARN_EBUSY;
    }
    e->handle = SOUND_EMITTER_SILENT;
    // The old slot is finished, so the pointer to it is dropped before the launch stores the next
    // one.
    e->monitor = nullptr;
    e->restart_pending = 0;
    e->launch_phase = 0;
    return sound_world_event_launch(s, e, e->bank, e->instrument);
  }
  // Silent emitters have no voice whose volume could be set.
  if (e->handle == SOUND_EMITTER_SILENT) return ZARN_OK;
  const int32_t v = volume_of(e->strength);
  if (e->grouped) {
    CrowdSound* c = crowd_of(s);
    if (!c) return ZARN_ENODATA;
    // For a grouped emitter the handle is a crowd member number and not a slot id, so it must not
    // reach sound_slot_find.
    return crowd_member_set_weight(c, e->handle, v);
  }
  SoundSlot* slot = nullptr;
  int rc = sound_slot_find(&s->host, SOUND_SLOT_INSTANCE, e->handle, &slot);
  if (rc != 0) return rc;
  // A voice that has ended gives no slot, and that counts as success. The handle keeps its old
  // value, so the finished sound is not launched again through update_new.
  if (slot) slot->base_volume = v;
  return ZARN_OK;
}

}  // namespace

int sound_world_emitter_refresh(SoundWorld* w, WorldObject* object, EmitterListenerSet* source, int32_t shape,
                                int32_t trigger_id, int32_t listener, float strength, uint8_t mode,
                                const float position[3]) {
  if (!w || !object || !source || shape < 0 || !position) return ZARN_EINVAL;
  if (w->retiring) return ZARN_EBUSY;
  // From here each path must reach sound_world_give at the end, so failures set rc instead of
  // returning.
  if (sound_world_take(w)) return ZARN_EBUSY;
  SoundWorldLeaf* leaf = w->leaf;
  int rc = ZARN_OK;
  SoundWorldEmitter* match = nullptr;
  SoundWorldEmitter* free_one = nullptr;
  if (!leaf || !leaf->loaded || !leaf->emitters) {
    rc = ZARN_ENODEV;
  } else {
    // The scan remembers the first free slot but goes on until it finds a match, because the
    // matching emitter may sit behind a free slot.
    for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS && !match; ++i) {
      SoundWorldEmitter* e = &leaf->emitters[i];
      if (e->active && e->object == object && e->shape == shape && e->listener == listener) match = e;
      else if (!e->active && !e->retiring && !free_one) free_one = e;
    }
    if (match) {
      // A match only takes the new strength and the refreshed mark. Its position, trigger and mode
      // stay as they were when the slot was filled.
      match->strength = strength;
      match->refreshed = 1;
    } else if (!free_one) {
      rc = ZARN_ENOSPC;
    } else {
      SoundWorldEmitter* e = free_one;
      // An inactive slot can still hold a pushed frame, an error or instances from its last sound.
      // Reusing it would lose track of them, so the caller is told to wait.
      if (e->launch_pushed || e->launch_error || e->instances.handles || e->instances.count || e->group_pushed ||
          e->group_error || e->stopping || e->group_removing) {
        rc = ZARN_EBUSY;
      } else if (source->uses == UINT64_MAX) {
        // Tested before the retain, so no failure leaves an object reference to undo. The use
        // count goes up only after the retain has succeeded, and sound_world_emitter_release takes
        // both back.
        rc = ZARN_EOVERFLOW;
      } else if (!world_object_retain(object)) {
        rc = ZARN_EBUSY;
      } else {
        ++source->uses;
        e->monitor = nullptr;
        e->launch_phase = 0;
        e->handle = SOUND_EMITTER_NO_VOICE;
        e->cue_error = 0;
        e->cue_name[0] = 0;
        e->restart_latch = 0;
        e->restart_pending = 0;
        // Below any state value of 0 or more, so the first such sample reads as a rise and does
        // not arm the restart latch.
        e->sampled_state = -1.0f;
        e->object = object;
        e->requested_object = object;
        e->source = source;
        e->requested_source = source;
        e->shape = shape;
        e->trigger_id = trigger_id;
        e->listener = listener;
        e->strength = strength;
        e->mode = mode;
        e->position.x = position[0];
        e->position.y = position[1];
        e->position.z = position[2];
        e->position.w = 1.0f;
        e->active = 1;
        e->refreshed = 1;
      }
    }
  }
  sound_world_give(w);
  return rc;
}

int sound_world_check_source(SoundWorld* w, SoundSystemOwner* owner, EmitterListenerSet* source, uint64_t* count) {
  if (!w || !owner || !source || !count) return ZARN_EINVAL;
  *count = 0;
  if (w->owner != owner || owner->world != w) return ZARN_ENODATA;
  SoundWorldLeaf* leaf = w->leaf;
  if (!leaf || !leaf->emitters) return ZARN_ENODATA;
  if (w->update_running) return ZARN_EBUSY;
  if (sound_world_take(w)) return ZARN_EBUSY;
  int rc = ZARN_OK;
  uint64_t n = 0;
  for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS && rc == 0; ++i) {
    const SoundWorldEmitter* e = &leaf->emitters[i];
    // Retiring emitters still count as holders of the source. A holder that is neither active nor
    // retiring, or has no object, ends the check with 22 and leaves the count at 0.
    if (e->source != source) continue;
    if ((!e->active && !e->retiring) || !e->object) rc = ZARN_EINVAL;
    ++n;
  }
  sound_world_give(w);
  if (rc != 0) return rc;
  *count = n;
  // The count is handed out even when it differs. With 2 emitters found and uses at 3, the caller
  // gets 2 and a busy result, meaning someone else still holds the source.
  return n == source->uses ? ZARN_OK : ZARN_EBUSY;
}

int sound_world_emitter_update(SoundSystem* s, SoundWorld* w, SoundWorldEmitter* e) {
  int rc = sound_world_system_gate(s);
  if (rc != 0) return rc;
  if (!w || !e || !e->active || !e->object) return ZARN_EINVAL;
  if (w->retiring) return ZARN_EBUSY;
  SoundWorldLeaf* leaf = w->leaf;
  if (!leaf || !leaf->loaded || !leaf->has_table || !leaf->table || !leaf->emitters) return ZARN_ENODATA;
  if (e->trigger_id < 0) return ZARN_EINVAL;
  // An entry that carries no definition (kind 0) counts as undefined, like one outside.
  const WorldAudioTrigger* def = nullptr;
  // The unsigned comparison is sound because negative ids were refused above. An id outside the
  // table leaves def null: update_new then releases the emitter unless work is under way, and
  // update_voiced returns an error.
  if ((uint32_t)e->trigger_id < leaf->entry_count && leaf->table[e->trigger_id].kind != 0)
    def = &leaf->table[e->trigger_id];
  if (def && def->kind > SOUND_TRIGGER_HOOK) return ZARN_ENOTSUP;
  if (e->stopping || e->retiring) return ZARN_EBUSY;
  // Latched errors are returned before any new work, so a failed emitter changes nothing more
  // here.
  if (e->launch_error) return e->launch_error;
  if (e->group_error) return e->group_error;
  // The handle alone picks the path: -1 still looks for a voice, while a voice, a crowd member or
  // the silent mark goes to update_voiced.
  if (e->handle == SOUND_EMITTER_NO_VOICE) return update_new(s, w, leaf, e, def);
  return update_voiced(s, e, def);
}

int sound_world_event_launch(SoundSystem* s, SoundWorldEmitter* e, int32_t bank, int32_t instrument) {
  int rc = sound_world_system_gate(s);
  if (rc != 0) return rc;
  SoundHost* h = &s->host;
  SoundParams* p = &h->params;
  // The bank must be below the bank count before engine_slot uses it as an index. The pointer is
  // tested first, so a null emitter is logged and refused.
  if (!e || !e->active || bank < 0 || instrument < 0 || (uint64_t)bank >= h->banks.count) {
    if (record_take(SOUND_LEAF_RECORD_ADMISSION))
      zarn_log("SOUND_WORLD_LEAF stage=event_admission bank=%d instrument=%d bank_count=%zu instance=%p active=%d\n",
               bank, instrument, (size_t)h->banks.count, (void*)e, e ? (int)e->active : 0);
    return ZARN_EINVAL;
  }
  if (e->stopping || e->retiring) return ZARN_EBUSY;
  if (e->launch_error) return e->launch_error;
  // Phases 0 and 3 start a new launch. Phase 1 means the frame is ready, 2 that the instrument has
  // answered, and 3 that the slot step is over.
  if (e->launch_phase == 0 || e->launch_phase == 3) {
    rc = sound_params_push(p);
    if (rc != 0) return rc;
    e->launch_depth = depth_of(p);
    e->launch_pushed = 1;
    frame_fill(s, p, e);
    const int32_t d = p->depth;
    // Saved before the frame is zeroed or scaled below, because the slot needs the plain volume. A
    // positional sound starts with 0 in its frame and passes this value to sound_slot_acquire.
    e->launch_volume = p->volume[d];
    if (e->mode != 0) {
      p->volume[d] = 0;
      p->frames[d].volume = 0;
    } else {
      rc = sound_params_scale_volume(p, *p->volume_scale[d]);
      if (rc != 0) {
        phase_record(54, rc, e, bank, instrument, p);
        // The phase is still 0 and the frame still pushed here. The latched error is what keeps
        // the next call from pushing a second one.
        return latch_launch(e, rc);
      }
    }
    e->launch_phase = 1;
  }
  const int32_t slot = engine_slot(h, bank);
  if (e->launch_phase == 1) {
    SoundResult r = {};
    sound_instrument_play(&r, h->blobs, h->banks.instances, h->listeners, h->random, slot, (uint32_t)instrument,
                          &p->frames[p->depth], &e->instances);
    e->handle = r.code;
    e->launch_phase = 2;
    // A result marked as changed counts as a failure even with error 0, and is then latched as 5.
    // The handle and any instances already stored stay with the emitter.
    if (r.error != 0 || r.changed) {
      if (record_take(SOUND_LEAF_RECORD_VOICE))
        zarn_log("SOUND_WORLD_LEAF stage=event_voice bank=%d slot=%d instrument=%d error=%d partial=%u result=%d "
                 "retained=%zu\n",
                 bank, slot, instrument, r.error, (unsigned)r.changed, r.code, (size_t)e->instances.count);
      return latch_launch(e, r.error != 0 ? r.error : ZARN_EIO);
    }
  }
  if (e->launch_phase == 2) {
    const int32_t d = p->depth;
    if (e->handle >= 0 || !p->flat[d]) {
      SoundAttachment at = {};
      if (e->mode != 0) {
        at.data.source = &e->position;
        p->attachment[d] = &at;
      }
      SoundSlot* taken = nullptr;
      rc = sound_slot_acquire(h, e->handle, slot, instrument, e->launch_volume, &taken);
      // The attachment lives on this function's stack, so the pointer must be cleared before
      // returning, on failure as well.
      p->attachment[d] = nullptr;
      e->monitor = taken;
      if (rc != 0) {
        phase_record(72, rc, e, bank, instrument, p);
        e->launch_phase = 3;
        return latch_launch(e, rc);
      }
    }
    e->launch_phase = 3;
  }
  if (e->handle == SOUND_EMITTER_NO_VOICE) {
    // Starting over with this frame still pushed would fill the 4-deep stack in 4 rounds.
    if (e->launch_pushed) {
      rc = pop_checked(p, e->launch_depth);
      if (rc != 0) {
        phase_record(77, rc, e, bank, instrument, p);
        return latch_launch(e, rc);
      }
      e->launch_pushed = 0;
    }
    e->launch_phase = 0;
    // No voice came out, so phase 0 and the unchanged handle send the next update through
    // update_new to resolve the trigger afresh.
    return ZARN_EBUSY;
  }
  if (e->launch_pushed) {
    if (depth_of(p) != e->launch_depth) return ZARN_EBUSY;
    rc = sound_params_pop(p);
    if (rc != 0) {
      phase_record(77, rc, e, bank, instrument, p);
      return latch_launch(e, rc);
    }
    e->launch_pushed = 0;
  }
  return ZARN_OK;
}

int sound_world_group_admit(SoundSystem* s, SoundWorldEmitter* e, int32_t event) {
  int rc = sound_world_system_gate(s);
  if (rc != 0) return rc;
  if (!e || !e->active || e->listener < 0) {
    if (record_take(SOUND_LEAF_RECORD_GROUP_ADMISSION))
      zarn_log("SOUND_WORLD_LEAF stage=group_admission event=%d instance=%p active=%d listener=%d\n", event,
               (void*)e, e ? (int)e->active : 0, e ? e->listener : -1);
    return ZARN_EINVAL;
  }
  // Set before the admission is complete, so that update_voiced later reads the handle as a crowd
  // member.
  e->grouped = 1;
  if (e->group_removing || e->retiring) return ZARN_EBUSY;
  if (e->group_error) return e->group_error;
  SoundParams* p = &s->host.params;
  if (e->group_phase == 0) {
    rc = sound_params_push(p);
    if (rc != 0) return rc;
    e->group_depth = depth_of(p);
    e->group_pushed = 1;
    frame_fill(s, p, e);
    e->group_phase = 1;
  }
  CrowdSound* c = crowd_of(s);
  // Without a crowd the member step is skipped, but the frame must still be popped below.
  if (!c) e->handle = SOUND_EMITTER_NO_VOICE;
  if (c && e->group_phase == 1) {
    e->handle = SOUND_EMITTER_NO_VOICE;
    if (e->mode != 0) {
      int32_t member = -1;
      const int32_t base = p->volume[p->depth];
      rc = crowd_member_add(c, e->listener, &e->position, base, event, &member);
      // The crowd is busy for now. The frame stays pushed and the phase stays 1, so the next
      // update comes straight back to this step without a second push.
      if (rc == ZARN_EBUSY) return rc;
      if (rc != 0) {
        if (record_take(SOUND_LEAF_RECORD_GROUP_ADD))
          zarn_log("SOUND_WORLD_LEAF stage=group_add error=%d event=%d listener=%d mode=%u depth=%d base_volume=%d "
                   "handle=%d\n",
                   rc, event, e->listener, (unsigned)e->mode, depth_of(p), base, member);
        return latch_group(e, rc);
      }
      e->handle = member;
    }
    e->group_phase = 2;
  }
  if (e->group_pushed) {
    if (depth_of(p) != e->group_depth) return ZARN_EBUSY;
    rc = sound_params_pop(p);
    if (rc != 0) return latch_group(e, rc);
    e->group_pushed = 0;
  }
  // Back to 0 also when no member was added. With no crowd or with mode 0 the handle is still -1,
  // so the next update begins the admission again.
  e->group_phase = 0;
  return ZARN_OK;
}

int sound_world_emitter_release(SoundWorldEmitter* e) {
  if (!e || !e->active || !e->object || !e->source) return ZARN_EINVAL;
  EmitterListenerSet* source = static_cast<EmitterListenerSet*>(e->source);
  if (source->uses == 0) return ZARN_EINVAL;
  // Idle means no voice, no pushed frame, no instances and no latched error. A silent emitter
  // fails this too, since its handle is -9999 and not -1. A busy answer changes nothing.
  const bool idle = e->handle == SOUND_EMITTER_NO_VOICE && !e->retiring && e->retire_phase == 0 &&
                    !e->launch_error && (e->launch_phase == 0 || e->launch_phase == 3) && !e->launch_pushed &&
                    !e->instances.handles && !e->instances.count && !e->monitor && !e->group_phase &&
                    !e->group_pushed && !e->group_error;
  if (!idle) return ZARN_EBUSY;
  --source->uses;
  world_object_release(e->object);
  e->object = nullptr;
  e->source = nullptr;
  e->active = 0;
  e->refreshed = 0;
  e->grouped = 0;
  e->restart_latch = 0;
  e->restart_pending = 0;
  e->bank = 0;
  e->instrument = 0;
  e->cue_error = 0;
  // Clearing the name lets an emitter of another trigger claim the named bank, since
  // named_elsewhere looks for a name that is set.
  e->cue_name[0] = 0;
  e->requested_object = nullptr;
  e->requested_source = nullptr;
  e->launch_phase = 0;
  e->launch_error = 0;
  e->retiring = 0;
  e->retire_phase = 0;
  e->handle = SOUND_EMITTER_NO_VOICE;
  e->sampled_state = -1.0f;
  return ZARN_OK;
}

uint64_t sound_world_leaf_records_dropped(uint32_t kind) { return log_cap_family_dropped(&g_records, kind); }

void sound_world_leaf_records_report(void) { log_cap_family_report(&g_records); }

void sound_world_leaf_records_reset(void) { log_cap_family_reset(&g_records); }

int sound_world_system_gate(SoundSystem* s) {
  if (!s || !s->services) return ZARN_EINVAL;
  const SoundSystemOwner* o = &s->services->world_owner;
  // The owner must point back at this same system and have a context. Only the thread that owns
  // the context gets through; others receive a permission error before any sound state is touched.
  if (o->system != s || !o->context) return ZARN_EINVAL;
  return host_context_is_owner(o->context) ? ZARN_OK : ZARN_EPERM;
}
