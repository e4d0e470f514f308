// Object sound events over the sound host: a trigger takes a free slot, a reference on the
// object and a counted record, plays the id's instrument from a parameter frame on mix bus 5
// whose position source is the record's position, and keeps a sound slot for the voice.
// Stops are resumable and owned (the system, or the event hold a script's stop runs under);
// the last reference on a record gives back what it holds.
#include "audio/game/object_sound.h"

#include <stdlib.h>

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/game/game_music.h"
#include "audio/game/sound_system.h"
#include "files/gamedata/game_data.h"
#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/event_mode.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "script/vm/script_instance.h"

namespace {

// Each value serves as both audible and rolloff distance. The wide pair, distance 400 at volume
// 50, is used just for id 201 on a course whose sound word is 8; other sounds get 300 at volume
// 80.
constexpr float kRange = 300.0f;
constexpr float kWideRange = 400.0f;
constexpr int32_t kVolume = 80;
constexpr int32_t kQuietVolume = 50;
constexpr int32_t kWideEntry = 8;
constexpr uint32_t kCourses = 23;

// These caps limit the two diagnostic lines. Lines beyond a cap are counted in the event block,
// and object_sound_event_lines_report prints the counts and resets both.
LogCap g_position_cap;
LogCap g_play_cap;

ObjectSoundEvents& events_of(SoundSystem* s) { return s->object_events; }

int gate(SoundSystem* s) {
  if (!s || !s->services) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  return ZARN_OK;
}

// The thread that drops the last reference runs the release. The acquire-release order makes
// writes by earlier holders visible before the record is freed.
void record_drop(ObjectSoundEvent* r) {
  if (r && __atomic_sub_fetch(&r->refs, 1, __ATOMIC_ACQ_REL) == 0 && r->release) r->release(r);
}

void record_release(ObjectSoundEvent* r) {
  // A second object is still held here only if the trigger failed, since a successful one has
  // given it back already. The retained main object is released in either case.
  if (r->other) world_object_return(r->other);
  r->other = nullptr;
  world_object_release(r->object);
  free(r);
}

// The course's object sound word: 120 without game data or event, 34 for a course above 22.
int course_entry(SoundSystem* s, const GameModule* m, int32_t* out) {
  *out = 0;
  GameDataService* gd = s->services->game_data;
  if (!gd) return ZARN_ENODATA;
  int32_t present = 0;
  int rc = game_data_has_section(gd, 0, &present);
  if (rc != 0) return rc;
  if (!present || !m->event_mode) return ZARN_ENODATA;
  const uint32_t c = m->event_mode->course_index;
  // The index is unsigned and selects from course_sound_flags, so 22 is the last value let
  // through.
  if (c >= kCourses) return ZARN_ERANGE;
  *out = m->course_sound_flags[c];
  return ZARN_OK;
}

void translation_of(const float m[16], float out[4]) {
  // Copies elements 12 to 15 of the matrix, its translation, fourth component included.
  for (int k = 0; k < 4; ++k) out[k] = m[12 + k];
}

int lock_engine(SoundSystem* s) {
  SoundEngine* e = s->host_owner.engine;
  if (!e) return ZARN_ENODEV;
  return sound_engine_lock(e);
}

// Use it only after lock_engine has succeeded, as the engine pointer is not tested again here.
int unlock_engine(SoundSystem* s) { return sound_engine_unlock(s->host_owner.engine); }


}  // namespace

int object_sound_event_instrument(int32_t id, int32_t* bank_slot, int32_t* instrument) {
  if (!bank_slot || !instrument) return ZARN_EINVAL;
  *bank_slot = -1;
  *instrument = -1;
  // The outputs are already -1 when a negative id is refused. Ids map by range: 99 is instrument
  // 99 of bank slot 2, 102 is instrument 2 of slot 8, 175 is instrument 25 of slot 9 and 230 is
  // instrument 30 of slot 4.
  if (id < 0) return ZARN_ERANGE;
  if (id < 100) *bank_slot = 2, *instrument = id;
  else if (id < 150) *bank_slot = 8, *instrument = id - 100;
  else if (id < 200) *bank_slot = 9, *instrument = id - 150;
  else if (id == 201) *bank_slot = 4, *instrument = 1;
  else *bank_slot = 4, *instrument = id - 200;
  return ZARN_OK;
}

int object_sound_event_position(const WorldObject* object, int32_t bone, float out[4]) {
  if (!object || !out) return ZARN_EINVAL;
  const Actor* a = object->actor;
  if (!a) return ZARN_ENODATA;
  const uint32_t kind = a->kind;
  // With a bone given, these actor kinds use the object's own transform and ignore which bone it
  // is. Kinds 2, 3 and 5 go on to read the part transform, and kinds above 10 are refused. With
  // bone -1, every kind takes the part transform.
  const bool own = kind <= 1 || kind == 4 || (kind >= 6 && kind <= 10);
  if (bone != -1 && own) {
    translation_of(object->lit.transform, out);
    return ZARN_OK;
  }
  if (bone != -1 && kind > 10) return ZARN_ENOTSUP;
  // The part is read from the actor's object, which need not be the object passed in.
  const WorldObject* self = a->object;
  if (!self) return ZARN_ENODATA;
  float m[16];
  int rc = world_object_part_transform_get(self, bone, m);
  if (rc != 0) return rc;
  translation_of(m, out);
  return ZARN_OK;
}

namespace {

// Steps 11 to 16: everything that fails from here on stays in the record.
int trigger_play(SoundSystem* s, ObjectSoundSlot* slot, ObjectSoundEvent* r, int32_t id, const GameModule* m) {
  // The record is already in its slot when this runs. An early return therefore undoes nothing but
  // the attachment pointers: the pushed frame, the instances and the second object stay noted in
  // the record, and object_sound_event_stop gives them back.
  int32_t bank_slot = -1, instrument = -1;
  int rc = object_sound_event_instrument(id, &bank_slot, &instrument);
  if (rc != 0) return rc;
  int32_t entry = 0;
  // Id 201 is the one sound here whose range and volume depend on the course, so it alone fails
  // when the course word cannot be read.
  if (id == 201) {
    rc = course_entry(s, m, &entry);
    if (rc != 0) return rc;
  }
  SoundHost* host = &s->host;
  if (!host->banks.slots || (uint64_t)bank_slot >= host->banks.count) return ZARN_ERANGE;
  SoundParams* p = &host->params;
  rc = sound_params_push(p);
  if (rc != 0) return rc;
  const int32_t d = p->depth;
  // The depth is kept so that a later stop pops this frame only when it is on top of the stack
  // again.
  r->params_depth = d;
  r->params_pushed = 1;
  const bool wide = id == 201 && entry == kWideEntry;
  SoundPlayParams* f = &p->frames[d];
  // The frame follows the bus gain through a pointer, not a copy.
  p->volume_scale[d] = &s->mix.bus[OBJECT_SOUND_BUS].final_gain;
  SoundAttachment attachment = {};  // the slot copies it
  // The source is the record's own position array, so object_sound_event_positions_update moves
  // the playing sound simply by writing there. The record must not be freed while a voice still
  // reads it.
  attachment.data.source = r->position_link;
  p->attachment[d] = &attachment;
  p->attachment_inline[d] = 1;
  p->audible_distance[d] = wide ? kWideRange : kRange;
  p->rolloff_distance[d] = wide ? kWideRange : kRange;
  p->volume[d] = wide ? kQuietVolume : kVolume;
  f->volume = 0;
  const BankSlot& b = host->banks.slots[bank_slot];
  // A bank slot in any state other than 1 yields bank -1, and the play call is still made with it.
  const int32_t bank = b.state == 1 ? b.blob_index : -1;
  SoundResult res = {};
  sound_instrument_play(&res, host->blobs, host->banks.instances, host->listeners, host->random, bank,
                        (uint32_t)instrument, f, &r->instances);
  // Set before the result is examined: a stop after a failed trigger uses it to tell whether an
  // instance may have been started.
  r->play_issued = 1;
  r->handle = res.code >= 0 ? res.code : -1;
  slot->handle = r->handle;
  // A handle below zero other than "nothing played" is a failure without its own code.
  if (res.error != 0 || (res.code < 0 && res.code != SOUND_CODE_NOTHING)) {
    rc = res.error != 0 ? res.error : ZARN_EIO;
    if (log_cap_take(&g_play_cap, ZARN_LOG_CAP_MOST))
      zarn_log("NATIVE31_SOUND_DIAG leaf=audio_event error=%d bank=%d slot=%d instrument=%d result=%d partial=%d "
               "retained=%zu\n",
               rc, bank_slot, bank, instrument, res.code, res.changed, (size_t)r->instances.count);
    else
      ++events_of(s).play_lines_dropped;
    // The attachment lives on this function's stack, so the frame, which stays pushed after a
    // failure, must not keep its address.
    p->attachment[d] = nullptr;
    p->attachment_inline[d] = 0;
    return rc;
  }
  if (r->handle >= 0) {
    SoundSlot* taken = nullptr;
    rc = sound_slot_acquire_core(host, p, r->handle, bank, instrument, p->volume[d], &taken);
    if (rc == 0 && taken) taken->bank = bank;
    // Stored even when the acquire failed, so that the stop can tell a voice with a sound slot
    // from one without.
    r->slot = taken;
  }
  // Cleared before the acquire's code is tested, so the failing path leaves no pointer into this
  // stack frame either.
  p->attachment[d] = nullptr;
  p->attachment_inline[d] = 0;
  if (rc != 0) return rc;
  rc = sound_params_pop(p);
  if (rc != 0) return rc;
  r->params_pushed = 0;
  // The script and second object matter only to a failed trigger, which
  // object_sound_events_stop_failed finds by that pair. After a success they are let go at once.
  if (r->other) world_object_return(r->other);
  r->other = nullptr;
  r->script = nullptr;
  return ZARN_OK;
}

int trigger_locked(SoundSystem* s, WorldObject* object, int32_t id, int32_t bone, ScriptInstance* script,
                   WorldObject* other) {
  ObjectSoundEvents& ev = events_of(s);
  // A failed-stop pass and an event hold both walk the slots with a saved cursor, and a new sound
  // in a slot they have already passed would be missed.
  if (ev.failed.busy || ev.hold.object) return ZARN_EBUSY;
  GameModule* m = game_module_current_get();
  if (!m) return ZARN_ENODEV;
  // Id 102 is silent on a course whose sound word is 0; that counts as success.
  if (id == 102) {
    int32_t entry = 0;
    int rc = course_entry(s, m, &entry);
    if (rc != 0) return rc;
    if (entry == 0) return ZARN_OK;
  }
  // With a reserved menu handle, or for an object without an actor, nothing is played and no error
  // is given.
  if (s->menu_music.reserved_handle >= 0 || !object->actor) return ZARN_OK;
  // The same object and id restarts: the playing one ends first.
  for (uint32_t i = 0; i < OBJECT_SOUND_EVENTS; ++i) {
    const ObjectSoundSlot& e = ev.slots[i];
    if (!e.live || e.id != id || !e.record || e.record->object != object) continue;
    int32_t done = 0;
    // The soft stop may need several calls. Until it is done the trigger returns 16 and has taken
    // neither a slot nor a reference, so the caller can simply try again.
    int rc = object_sound_event_stop_soft(s, i, &done);
    if (rc != 0) return rc;
    if (!done) return ZARN_EBUSY;
  }
  ObjectSoundSlot* slot = nullptr;
  for (uint32_t i = 0; i < OBJECT_SOUND_EVENTS && !slot; ++i)
    if (!ev.slots[i].live) slot = &ev.slots[i];
  // With all slots taken the sound is dropped without an error.
  if (!slot) return ZARN_OK;
  // Retained before the record exists, so an allocation failure has to release it by hand; from
  // then on record_drop does it.
  if (!world_object_retain(object)) return ZARN_EOVERFLOW;
  ObjectSoundEvent* r = (ObjectSoundEvent*)calloc(1, sizeof *r);
  if (!r) {
    world_object_release(object);
    return ZARN_ENOMEM;
  }
  // The single reference belongs to the slot and is dropped by the stop, or below if the record
  // never reaches a slot.
  r->refs = 1;
  r->release = record_release;
  r->release_data = r;
  r->self = r;
  r->position_link = r->position;
  r->object = object;
  r->handle = -1;
  // r->other is assigned only after the borrow succeeds. On failure it is still null, so dropping
  // the record does not return an object that was never borrowed.
  if (other && !world_object_borrow(other)) {
    record_drop(r);
    return ZARN_EOVERFLOW;
  }
  r->other = other;
  r->script = script;
  int rc = object_sound_event_position(object, bone, r->position);
  if (rc != 0) {
    const Actor* a = object->actor;
    if (log_cap_take(&g_position_cap, ZARN_LOG_CAP_MOST))
      zarn_log("NATIVE31_SOUND_DIAG leaf=position error=%d bone=%d actor=%d class=%d\n", rc, bone,
               a ? (int)a->kind : -1, a ? (int)a->klass : -1);
    else
      ++ev.position_lines_dropped;
    record_drop(r);
    return rc;
  }
  // The slot takes the record before anything is played, so whatever the play step leaves behind
  // can be reached by a stop.
  slot->live = 1;
  slot->record = r;
  slot->handle = -1;
  slot->id = id;
  slot->bone = bone;
  rc = trigger_play(s, slot, r, id, m);
  // Marks the record as a failed trigger: position updates skip it, and its stop starts with this
  // code as the first error.
  if (rc != 0) r->trigger_error = rc;
  return rc;
}

}  // namespace

int object_sound_event_trigger(SoundSystem* s, WorldObject* object, uint32_t id, int32_t bone,
                               ScriptInstance* script, WorldObject* other) {
  int rc = gate(s);
  if (rc != 0) return rc;
  if (!sound_system_usable(s)) return ZARN_EBUSY;
  if (!object) return ZARN_EINVAL;
  // Id 0 means no sound and succeeds without taking the lock.
  if (id == 0) return ZARN_OK;
  rc = game_sound_lock_idle(s);
  if (rc != 0) return rc;
  rc = trigger_locked(s, object, (int32_t)id, bone, script, other);
  const int u = game_sound_lock_release(s);
  // The trigger's code goes first; an unlock failure shows only when the trigger itself succeeded.
  return rc != 0 ? rc : u;
}

int object_sound_event_stop(SoundSystem* s, uint32_t index, const void* owner, int forced, StepResult* out) {
  if (out) step_result_clear(out);
  if (!out || index >= OBJECT_SOUND_EVENTS || !owner) return ZARN_EINVAL;
  int rc = gate(s);
  if (rc != 0) return rc;
  ObjectSoundEvents& ev = events_of(s);
  ObjectSoundSlot& slot = ev.slots[index];
  // Stopping an empty slot is done at once, which lets callers repeat a stop without checking
  // first.
  if (!slot.live) {
    out->done = 1;
    return ZARN_OK;
  }
  ObjectSoundEvent* r = slot.record;
  if (!r) return ZARN_ENODATA;
  // A stop handed over by a released hold has no owner: the next stop takes it.
  if (r->stopping && r->stopping_owner && r->stopping_owner != owner) return ZARN_EBUSY;
  // A forced stop stays forced for the rest of the record's life, even if later calls ask softly.
  if (forced) r->forced = 1;
  else if (r->forced && r->stopping) {
    // A soft stop waits for the force stop under way.
    return r->stop_error ? r->stop_error : ZARN_EBUSY;
  }
  SoundHost* host = &s->host;
  // Reached on the first call, or when an ownerless stop is adopted. An error already stored is
  // kept, so the trigger's code does not overwrite it.
  if (!r->stopping || !r->stopping_owner) {
    r->stopping_owner = owner;
    r->stopping = 1;
    r->waiting[0] = r->waiting[1] = 0;
    if (!r->stop_error) r->stop_error = r->trigger_error;
  }
  // Lets a release of the hold find the record whose stop it must hand over.
  if (owner == &ev.hold) ev.hold.current = r;
  out->error = r->stop_error;
  out->error2 = r->stop_second_error;
  auto not_done = [&](int code) {
    out->error = r->stop_error ? r->stop_error : code;
    out->error2 = r->stop_second_error;
    // Clean means just waiting for sound to end: one of the two waits is set and no error is
    // known. A stop held up by the parameter stack alone is not clean.
    out->clean = (r->waiting[0] || r->waiting[1]) && !out->error && !out->error2;
    return out->error ? out->error : ZARN_EBUSY;
  };
  // The flag keeps this step from being repeated on later calls. A stop that fails is noted as the
  // second error and the sequence goes on; one that is merely unfinished makes the caller come
  // back.
  if (!r->slots_stopped) {
    if (slot.handle >= 0) {
      SoundStopStatus st = {};
      const int src = sound_slot_stop_by_id(host, SOUND_SLOT_INSTANCE, slot.handle, 0.0f, &st);
      if (src != 0 && !r->stop_second_error) r->stop_second_error = src;
      if (!st.finished && src == 0) {
        r->waiting[0] = 1;
        return not_done(0);
      }
    }
    r->slots_stopped = 1;
    r->waiting[0] = 0;
  }
  // Covers a trigger that started an instance but failed to get a sound slot for it. The instance
  // is looked up and stopped directly, and the handle becomes -1 so a retry does not stop it
  // again.
  if (r->trigger_error && r->play_issued && !r->slot && r->handle >= 0) {
    rc = lock_engine(s);
    if (rc != 0) return not_done(rc);
    int stop_rc = 0;
    if (SoundInstance* in = sound_instance_lookup(host->banks.instances, r->handle))
      stop_rc = sound_instance_stop(host->banks.instances, in);
    const int u = unlock_engine(s);
    if (u != 0 && !r->stop_second_error) r->stop_second_error = u;
    if (stop_rc != 0) return not_done(stop_rc);
    r->handle = -1;
  }
  if (r->params_pushed) {
    // Another frame lies on top, so popping now would remove the wrong one; the stop waits with 16
    // instead.
    if (host->params.depth != r->params_depth) return not_done(0);
    sound_params_pop(&host->params);
    r->params_pushed = 0;
  }
  SoundListStop ls = {};
  rc = sound_instance_list_stop(host->banks.instances, &r->instances, &ls);
  if (!ls.done) {
    r->waiting[1] = 1;
    return not_done(rc);
  }
  if (ls.error && !r->stop_second_error) r->stop_second_error = ls.error;
  out->done = 1;
  out->error = r->stop_error;
  out->error2 = r->stop_second_error;
  slot = {};
  // Clearing the slot leaves handle 0, which the tests above would take for a real handle, so -1
  // is set explicitly.
  slot.handle = -1;
  if (ev.hold.current == r) ev.hold.current = nullptr;
  // A failed trigger still held its caller's pair: the stop ends it.
  r->script = nullptr;
  record_drop(r);
  return ZARN_OK;
}

int object_sound_event_stop_forced(SoundSystem* s, uint32_t index, StepResult* out) {
  return object_sound_event_stop(s, index, s, 1, out);
}

int object_sound_event_stop_soft(SoundSystem* s, uint32_t index, int32_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  StepResult r = {};
  const int rc = object_sound_event_stop(s, index, s, 0, &r);
  *done = (int32_t)r.done;
  // After completion the stop's own return code is 0, so the first error has to come from the
  // result.
  if (r.done) return r.error;
  return rc;
}

int object_sound_events_stop_failed(SoundSystem* s, ScriptInstance* script, WorldObject* other, StepResult* out) {
  if (out) step_result_clear(out);
  if (!out) return ZARN_EINVAL;
  int rc = gate(s);
  if (rc != 0) return rc;
  ObjectSoundFailedStop& g = events_of(s).failed;
  // One pass at a time: a different script and object pair must wait until the pass under way has
  // ended.
  if (g.busy && (g.script != script || g.other != other)) return ZARN_EBUSY;
  if (!g.busy) {
    g = {};
    g.busy = 1;
    g.script = script;
    g.other = other;
  }
  // The stop below may take the engine lock again while it is held here, so this relies on the
  // lock nesting on one thread.
  rc = lock_engine(s);
  if (rc != 0) return rc;
  int status = ZARN_OK;
  // The cursor is kept between calls, so slots already handled are not visited again. Only failed
  // triggers with the same pair are stopped.
  for (; g.cursor < OBJECT_SOUND_EVENTS; ++g.cursor) {
    const ObjectSoundSlot& e = events_of(s).slots[g.cursor];
    const ObjectSoundEvent* r = e.record;
    if (!e.live || !r || !r->trigger_error || r->script != script || r->other != other) continue;
    StepResult st = {};
    const int src = object_sound_event_stop(s, g.cursor, s, 1, &st);
    if (!st.done) {
      if (src != ZARN_EBUSY && !g.result.error) g.result.error = src;
      status = src;
      break;
    }
    if (st.error && !g.result.error) g.result.error = st.error;
    if (st.error2 && !g.result.error2) g.result.error2 = st.error2;
  }
  const int u = unlock_engine(s);
  if (u != 0 && !g.result.error2) g.result.error2 = u;
  *out = g.result;
  // Stopping short of the end leaves the pass busy with its cursor and errors in place; the same
  // pair must call again.
  if (g.cursor < OBJECT_SOUND_EVENTS) return status ? status : ZARN_EBUSY;
  out->done = 1;
  g = {};
  return out->error;
}

int object_sound_events_stop_for(SoundSystem* s, const WorldObject* object, const void* requester,
                                 int32_t* waiting, StepResult* out) {
  if (waiting) *waiting = 0;
  if (out) step_result_clear(out);
  if (!out || !waiting || !object || !requester) return ZARN_EINVAL;
  int rc = gate(s);
  if (rc != 0) return rc;
  rc = lock_engine(s);
  if (rc != 0) return rc;
  ObjectSoundEvents& ev = events_of(s);
  int status = ZARN_OK;
  bool done = true;
  // Each call starts from slot 0, which works because ended slots are no longer live. The walk
  // halts at the first slot that cannot be finished yet.
  for (uint32_t i = 0; i < OBJECT_SOUND_EVENTS && done; ++i) {
    const ObjectSoundSlot& e = ev.slots[i];
    ObjectSoundEvent* r = e.record;
    if (!e.live || !r || (r->object != object && r->other != object)) continue;
    StepResult st = {};
    int src = 0;
    // A failed trigger that still holds its pair is ended through the shared failed-stop pass, and
    // only when its script is not busy. Other records wait while such a pass is under way.
    if (r->trigger_error && r->script && r->other) {
      if (script_instance_is_busy(r->script)) {
        status = ZARN_EBUSY;
        done = false;
        break;
      }
      src = object_sound_events_stop_failed(s, r->script, r->other, &st);
    } else if (ev.failed.busy) {
      status = ZARN_EBUSY;
      done = false;
      break;
    } else {
      // A stop the system has begun must continue under the system's name, or the ownership test
      // would refuse it. Passing the record's forced flag on keeps this call from being turned
      // away as a soft stop.
      const void* owner = r->stopping && r->stopping_owner == s ? (const void*)s : requester;
      src = object_sound_event_stop(s, i, owner, r->forced ? 1 : 0, &st);
    }
    if (st.error && !out->error) out->error = st.error;
    if (st.error2 && !out->error2) out->error2 = st.error2;
    if (!st.done) {
      done = false;
      status = src;
      if (st.clean && !out->error && !out->error2) *waiting = 1;
    }
  }
  const int u = unlock_engine(s);
  if (u != 0 && !out->error2) out->error2 = u;
  if (!done) return status ? status : ZARN_EBUSY;
  out->done = 1;
  return out->error;
}

namespace {

// Gives back what the hold keeps and clears it; the script return's error comes back.
int hold_clear(ObjectSoundHold& h) {
  int rc = ZARN_OK;
  if (h.script) {
    rc = script_instance_return(h.script);
    if (h.script->sound_holds) --h.script->sound_holds;
  }
  world_object_release(h.object);
  h = {};
  return rc;
}

}  // namespace

int object_sound_event_hold(SoundSystem* s, ScriptInstance* script, WorldObject* object, int32_t id,
                            int32_t* done) {
  if (done) *done = 0;
  if (!s || !script || !object || !done) return ZARN_EINVAL;
  ObjectSoundEvents& ev = events_of(s);
  if (ev.failed.busy) return ZARN_EBUSY;
  if (!s->services || !s->services->owner_context) return ZARN_EPERM;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  ObjectSoundHold& h = ev.hold;
  if (h.finishing) return ZARN_EBUSY;
  if (h.object) {
    // A hold can be resumed only by the same script in the same outer call, with the same owner,
    // object and id; others get 16.
    if (h.script != script || h.call[0] != script->outer_call || h.call[1] != (uint64_t)(uintptr_t)script->outer_owner ||
        h.object != object || h.id != id)
      return ZARN_EBUSY;
  } else {
    // Everything that can fail is taken before the hold is written, and the script borrow is
    // undone if the object cannot be retained. h.object then marks the hold as taken.
    if (script->sound_holds == UINT32_MAX) return ZARN_EOVERFLOW;
    int rc = script_instance_borrow(script);
    if (rc != 0) return rc;
    if (!world_object_retain(object)) {
      script_instance_return(script);
      return ZARN_EOVERFLOW;
    }
    ++script->sound_holds;
    h = {};
    h.object = object;
    h.script = script;
    h.call[0] = script->outer_call;
    h.call[1] = (uint64_t)(uintptr_t)script->outer_owner;
    h.id = id;
  }
  int rc = lock_engine(s);
  if (rc != 0) return rc;
  int status = ZARN_OK;
  for (; h.cursor < OBJECT_SOUND_EVENTS; ++h.cursor) {
    const ObjectSoundSlot& e = ev.slots[h.cursor];
    if (!e.live || !e.record || e.record->object != object || e.id != id) continue;
    StepResult st = {};
    // The hold's address is the owner, so another caller cannot continue this stop unless the hold
    // is released first.
    const int src = object_sound_event_stop(s, h.cursor, &h, 0, &st);
    if (!st.done) {
      if (src != ZARN_EBUSY && !h.error) h.error = src;
      status = src ? src : ZARN_EBUSY;
      break;
    }
    if (st.error && !h.error) h.error = st.error;
  }
  const int u = unlock_engine(s);
  if (h.cursor < OBJECT_SOUND_EVENTS) return u != 0 ? u : status;
  // Read before hold_clear zeroes the hold. The stop's error is reported first, then the script
  // return's, then the unlock's.
  const int error = h.error;
  const int back = hold_clear(h);
  *done = 1;
  if (error) return error;
  return back != 0 ? back : u;
}

int object_sound_event_hold_release(SoundSystem* s, StepResult* out) {
  if (out) step_result_clear(out);
  if (!s || !out) return ZARN_EINVAL;
  ObjectSoundHold& h = events_of(s).hold;
  if (!h.object) {
    out->done = 1;
    return ZARN_OK;
  }
  if (!h.script || h.script->sound_holds == 0) return ZARN_EINVAL;
  StepResult result = {};
  result.error = h.error;
  if (ObjectSoundEvent* r = h.current) {
    bool held = false;
    // The record may be touched only if a live slot still has it and the hold owns its stop;
    // otherwise the release is refused with the hold unchanged.
    for (const ObjectSoundSlot& e : events_of(s).slots) held |= e.live && e.record == r;
    if (!held || r->stopping_owner != &h) return ZARN_EINVAL;
    if (!result.error) result.error = r->stop_error;
    result.error2 = r->stop_second_error;
    // Whoever stops the record next finishes it.
    r->stop_second_error = 0;
    r->stopping_owner = nullptr;
    // With stopping still set, this makes soft stops wait, while a forced stop adopts the record
    // and carries on from the steps already finished.
    r->forced = 1;
  }
  const int back = hold_clear(h);
  if (back != 0 && !result.error) result.error = back;
  result.done = 1;
  *out = result;
  return result.error;
}

int object_sound_event_hold_release_for(SoundSystem* s, uint64_t call, const void* call_owner, StepResult* out) {
  if (out) step_result_clear(out);
  if (!s || !out) return ZARN_EINVAL;
  const ObjectSoundHold& h = events_of(s).hold;
  // A hold that belongs to another call, or none, is left alone and reported as done.
  if (!h.object || h.call[0] != call || h.call[1] != (uint64_t)(uintptr_t)call_owner) {
    out->done = 1;
    return ZARN_OK;
  }
  return object_sound_event_hold_release(s, out);
}

int object_sound_event_count(SoundSystem* s, const WorldObject* object, uint64_t* as_object, uint64_t* as_other) {
  if (as_object) *as_object = 0;
  if (as_other) *as_other = 0;
  if (!as_object || !as_other) return ZARN_EINVAL;
  int rc = gate(s);
  if (rc != 0) return rc;
  rc = lock_engine(s);
  if (rc != 0) return rc;
  // Counted under the engine lock; a record with the same object in both roles adds to both
  // counts.
  for (const ObjectSoundSlot& e : events_of(s).slots) {
    if (!e.live || !e.record) continue;
    *as_object += e.record->object == object;
    *as_other += e.record->other == object;
  }
  return unlock_engine(s);
}

int object_sound_event_positions_update(SoundSystem* s) {
  int rc = gate(s);
  if (rc != 0) return rc;
  ObjectSoundEvents& ev = events_of(s);
  if (!sound_system_usable(s) || ev.failed.busy || ev.hold.object) return ZARN_EBUSY;
  for (uint32_t i = 0; i < OBJECT_SOUND_EVENTS; ++i) {
    const ObjectSoundSlot& e = ev.slots[i];
    if (!e.live) continue;
    ObjectSoundEvent* r = e.record;
    if (!r) return ZARN_ENODATA;
    // A failed trigger has returned its error already; its failed stop ends it.
    if (r->trigger_error) continue;
    // An object that has lost its actor has no position to follow, so its sound is stopped softly.
    // Until that stop is done the update returns 16 and the slots after it are not updated in this
    // call.
    if (r->object->actor) {
      rc = object_sound_event_position(r->object, e.bone, r->position);
      if (rc != 0) return rc;
      continue;
    }
    int32_t done = 0;
    rc = object_sound_event_stop_soft(s, i, &done);
    if (rc != 0) return rc;
    if (!done) return ZARN_EBUSY;
  }
  return ZARN_OK;
}

void object_sound_event_lines_report(SoundSystem* s) {
  if (!s) return;
  ObjectSoundEvents& ev = s->object_events;
  if (ev.position_lines_dropped)
    zarn_log("NATIVE31_SOUND_DIAG leaf=position suppressed=%llu\n", (unsigned long long)ev.position_lines_dropped);
  if (ev.play_lines_dropped)
    zarn_log("NATIVE31_SOUND_DIAG leaf=audio_event suppressed=%llu\n", (unsigned long long)ev.play_lines_dropped);
  // Counts and caps are reset together, so the diagnostics can be printed again up to the cap
  // after each report.
  ev.position_lines_dropped = ev.play_lines_dropped = 0;
  g_position_cap.used.store(0);
  g_play_cap.used.store(0);
}
