// The sound world's update walk, the emitters' voice stop, their ungrouped and grouped
// retirement with the crowd member's removal, the leaf retirement and the
// SOUND_WORLD_FAILURE records.
#include "audio/game/world/sound_world_walk.h"

#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/engine/voice/sound_instance.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/game/audio_services.h"
#include "audio/game/sound_system.h"
#include "audio/game/world/crowd_sound.h"
#include "audio/game/world/sound_world_emitter.h"
#include "game/actors/world_object.h"
#include "game/world/world_emitters.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

namespace {

// Retires and updates emitters through resumable steps: a function that has to wait leaves its
// phase, cursor and collected errors in the emitter or the world, and the same call made again
// goes on from there. The walk updates refreshed emitters and hands the other occupied ones to
// retire_step, while leaf retirement runs that step over the whole table. Both retirement paths
// end in retire_finish, where the object and the source's use go back. Callers read done in a
// StepResult, not the return code, to learn whether a step has ended.
constexpr float kRetireFade = 0.25f;

// Indexed by the SOUND_WORLD_RECORD_ values, so the order here must follow that enum.
const char* const kStageNames[SOUND_WORLD_RECORD_KINDS] = {"update", "retire"};
// A waiting retirement step fails every frame, so each stage is capped.
LogCapFamily g_records = {"SOUND_WORLD_FAILURE", kStageNames, SOUND_WORLD_RECORD_KINDS, ZARN_LOG_CAP_MOST, {}, {}};

bool record_take(uint32_t stage) { return log_cap_family_take(&g_records, stage) != 0; }

// The first non-zero error goes first, the next one second.
void keep(StepResult* r, int32_t error) {
  if (error == 0) return;
  if (r->error == 0) r->error = error;
  else if (r->error2 == 0) r->error2 = error;
}

// Keeps the order of arrival and at most two errors: with 5 already in place, merging 7 and 9
// leaves 5 and 7, and 9 is lost.
void merge(StepResult* into, const StepResult& from) {
  keep(into, from.error);
  keep(into, from.error2);
}

int32_t params_depth(const SoundParams* p) { return p->depth + 1; }

CrowdSound* crowd_of(SoundSystem* s) { return s->world_player.leaf; }

// The pointer alone proves nothing: the slot must still hold an instance with this emitter's
// handle. A monitor that fails the test is not stopped, and voice_stop merely forgets it.
bool monitor_matches(const SoundWorldEmitter* e) {
  return e->monitor && e->monitor->kind == (uint32_t)SOUND_SLOT_INSTANCE && e->monitor->id == e->handle;
}

// The trigger and bank indexes are checked before each lookup, since a bad one may be the reason
// for the record. What cannot be resolved prints as -1.
void update_record(SoundSystem* s, const SoundWorldLeaf* leaf, uint32_t cursor, int error,
                   const SoundWorldEmitter* e) {
  if (!record_take(SOUND_WORLD_RECORD_UPDATE)) return;
  const WorldAudioTrigger* def = nullptr;
  if (leaf->table && e->trigger_id >= 0 && (uint32_t)e->trigger_id < leaf->entry_count)
    def = &leaf->table[e->trigger_id];
  int32_t bank_state = -1, bank_slot = -1;
  const SoundHost* h = &s->host;
  if (def && def->bank >= 0 && (uint64_t)def->bank < h->banks.count && h->banks.slots) {
    bank_state = (int32_t)h->banks.slots[def->bank].state;
    bank_slot = h->banks.slots[def->bank].blob_index;
  }
  zarn_log("SOUND_WORLD_FAILURE stage=update cursor=%u error=%d id=%d listener=%d shape=%d object=%p source=%p "
           "active=%u refreshed=%u grouped=%u mode=%u handle=%d strength=%g def_count=%zu def_kind=%d "
           "condition=%d/%d/%d effect=%d/%d bank_state=%d bank_slot=%d context_depth=%d launch_phase=%u "
           "launch_error=%d group_phase=%u group_error=%d pushed=%u/%u retained=%zu monitor=%p\n",
           cursor, error, e->trigger_id, e->listener, e->shape, (void*)e->object, e->source, (unsigned)e->active,
           (unsigned)e->refreshed, (unsigned)e->grouped, (unsigned)e->mode, e->handle, (double)e->strength,
           (size_t)leaf->entry_count, def ? (int)def->kind : -1, def ? def->member : -1, def ? def->restart : -1,
           def ? def->note : -1, def ? def->bank : -1, def ? def->instrument : -1, bank_state, bank_slot,
           params_depth(&h->params), (unsigned)e->launch_phase, e->launch_error, (unsigned)e->group_phase,
           e->group_error, (unsigned)e->launch_pushed, (unsigned)e->group_pushed, (size_t)e->instances.count,
           (void*)e->monitor);
}

void retire_record(uint32_t cursor, int error, const SoundWorldEmitter* e) {
  if (!record_take(SOUND_WORLD_RECORD_RETIRE)) return;
  zarn_log("SOUND_WORLD_FAILURE stage=retire cursor=%u error=%d grouped=%u retiring=%u retire_phase=%u "
           "launch_phase=%u launch_error=%d group_phase=%u group_error=%d handle=%d\n",
           cursor, error, (unsigned)e->grouped, (unsigned)e->retiring, (unsigned)e->retire_phase,
           (unsigned)e->launch_phase, e->launch_error, (unsigned)e->group_phase, e->group_error, e->handle);
}

// Resumable: the emitter's voice stopped at once (slot, instance list, instance) and its
// launch frame popped.
int voice_stop(SoundSystem* s, SoundWorldEmitter* e, StepResult* out) {
  step_result_clear(out);
  SoundHost* h = &s->host;
  // An alias of the result stored in the emitter, so errors gathered before a wait are still there
  // when a later call finishes the stop.
  StepResult& r = e->stop_result;
  // Runs on the first call only. The launch error goes in before the slot's latched error, which
  // makes it the one reported first.
  if (!e->stopping) {
    step_result_clear(&r);
    e->stopping = 1;
    r.error = e->launch_error;
    if (monitor_matches(e)) {
      int32_t latched = 0;
      int rc = sound_slot_take_error(h, SOUND_SLOT_INSTANCE, e->handle, &latched);
      keep(&r, rc != 0 ? rc : latched);
    }
  }
  if (monitor_matches(e)) {
    SoundStopStatus st = {};
    int rc = sound_slot_stop_by_id(h, SOUND_SLOT_INSTANCE, e->handle, 0.0f, &st);
    keep(&r, st.first_error);
    // Leaves stopping set and the monitor in place, so the next call comes back to this same stop.
    if (rc != 0 || !st.finished) return rc != 0 ? rc : ZARN_EBUSY;
  }
  e->monitor = nullptr;
  if (e->instances.handles || e->instances.count) {
    SoundListStop ls = {};
    int rc = sound_instance_list_stop(h->banks.instances, &e->instances, &ls);
    if (!ls.done) return rc != 0 ? rc : ZARN_EBUSY;
    keep(&r, ls.error);
  }
  // From launch phase 2 on, the handle may name a live instance. Lookup and stop share one hold of
  // the engine lock, and an instance that is already gone counts as stopped.
  if (e->launch_phase > 1 && e->handle >= 0) {
    SoundEngine* engine = s->host_owner.engine;
    if (!engine) return ZARN_ENODEV;
    int rc = sound_engine_lock(engine);
    if (rc != 0) return rc;
    SoundInstance* in = sound_instance_lookup(h->banks.instances, e->handle);
    int stopped = in ? sound_instance_stop_held(h->banks.instances, in) : 0;
    int unlocked = sound_engine_unlock(engine);
    // An unlock error is only recorded; the stop's own answer decides whether this step is
    // repeated. The handle is cleared after a successful stop, so a retry that waits further down
    // does not stop it twice.
    keep(&r, unlocked);
    if (stopped != 0) return stopped;
    e->handle = SOUND_EMITTER_NO_VOICE;
  }
  if (e->launch_pushed) {
    SoundParams* p = &h->params;
    // Frames are popped strictly from the top. With launch_depth 3 the pop goes ahead only when
    // p->depth is 2; at 3 another frame lies above, and popping would take that one instead.
    if (params_depth(p) != e->launch_depth) return ZARN_EBUSY;
    int rc = sound_params_pop(p);
    if (rc != 0) return rc;
    e->launch_pushed = 0;
  }
  // The launch state is reset only after every wait above has passed. Clearing it earlier would
  // make a resumed call skip work that is still open.
  e->launch_phase = 0;
  e->stopping = 0;
  e->launch_error = 0;
  out->done = 1;
  out->error = r.error;
  out->error2 = r.error2;
  step_result_clear(&r);
  return ZARN_OK;
}

// Resumable: the crowd admission undone (a pending add cancelled, the member removed at
// once) and the admission frame popped.
int group_removal(SoundSystem* s, SoundWorldEmitter* e, StepResult* out) {
  step_result_clear(out);
  StepResult& r = e->group_result;
  if (!e->group_removing) {
    // No admission was started, so there is nothing to undo and no removal is opened.
    if (!e->group_phase && !e->group_pushed && !e->group_error) {
      out->done = 1;
      return ZARN_OK;
    }
    step_result_clear(&r);
    e->group_removing = 1;
    r.error = e->group_error;
  }
  CrowdSound* c = crowd_of(s);
  if (c && e->listener >= 0) {
    if ((uint64_t)e->listener < c->entry_count) {
      // A pending add for this listener is cancelled before the member is removed. On a retry the
      // cancel is asked for again, because no phase marks it as finished.
      StepResult cancel = {};
      int rc = crowd_add_cancel(c, e->listener, &cancel);
      if (!cancel.done) return rc != 0 ? rc : ZARN_EBUSY;
      merge(&r, cancel);
      // Phase 2 with a handle means the member has joined, and it leaves without a fade. Clearing
      // the handle keeps a call that resumes at the frame pop from removing it again, and makes
      // the grouped retirement skip its own fade.
      if (e->group_phase == 2 && e->handle >= 0) {
        StepResult gone = {};
        rc = crowd_member_remove(c, e->handle, 0.0f, &gone);
        if (!gone.done) return rc != 0 ? rc : ZARN_EBUSY;
        merge(&r, gone);
        e->handle = SOUND_EMITTER_NO_VOICE;
      }
    } else if (e->handle >= 0 || (c->operation != CROWD_OP_NONE && c->current_entry == e->listener)) {
      // A listener outside the crowd's entries is an error only if a handle is held or the crowd
      // is working on that entry. Otherwise the removal just goes on to the frame.
      return ZARN_EINVAL;
    }
  }
  if (e->group_pushed) {
    SoundParams* p = &s->host.params;
    if (params_depth(p) != e->group_depth) return ZARN_EBUSY;
    int rc = sound_params_pop(p);
    if (rc != 0) return rc;
    e->group_pushed = 0;
  }
  e->group_removing = 0;
  e->group_phase = 0;
  e->group_error = 0;
  out->done = 1;
  out->error = r.error;
  out->error2 = r.error2;
  step_result_clear(&r);
  return ZARN_OK;
}

// The first call of a retirement: the emitter leaves the active set and keeps its error.
void retire_begin(SoundWorldEmitter* e, int32_t first) {
  // Repeated calls pass through here without resetting the phase or the errors. A free emitter
  // stays untouched, and the callers then see retiring at 0 and answer ZARN_EINVAL.
  if (!e->active || e->retiring) return;
  e->active = 0;
  e->retiring = 1;
  e->retire_phase = 0;
  step_result_clear(&e->retire_result);
  e->retire_result.error = first != 0 ? first : e->cue_error;
}

// The source and object given back and the record back in its free state.
int retire_finish(SoundWorldEmitter* e, StepResult* out) {
  EmitterListenerSet* source = static_cast<EmitterListenerSet*>(e->source);
  // Tested before anything changes, so a refused finish leaves the emitter retiring and the count
  // does not drop below zero.
  if (!source || source->uses == 0) return ZARN_EINVAL;
  --source->uses;
  e->source = nullptr;
  if (e->object) world_object_release(e->object);
  e->object = nullptr;
  e->active = 0;
  e->refreshed = 0;
  e->grouped = 0;
  e->restart_latch = 0;
  e->restart_pending = 0;
  e->bank = 0;
  e->instrument = 0;
  e->cue_error = 0;
  e->cue_name[0] = 0;
  e->requested_object = nullptr;
  e->requested_source = nullptr;
  e->launch_phase = 0;
  e->launch_error = 0;
  e->handle = SOUND_EMITTER_NO_VOICE;
  e->sampled_state = -1.0f;
  e->monitor = nullptr;
  e->launch_pushed = 0;
  e->retiring = 0;
  e->retire_phase = 0;
  out->done = 1;
  out->error = e->retire_result.error;
  out->error2 = e->retire_result.error2;
  step_result_clear(&e->retire_result);
  return ZARN_OK;
}

// The handle means different things on the two paths: a crowd member when grouped, an instance in
// a voice slot when not. The wrong path would pass it to the wrong owner.
int retire_step(SoundSystem* s, SoundWorldEmitter* e, StepResult* out) {
  return e->grouped ? sound_world_emitter_retire_grouped(s, e, out) : sound_world_emitter_retire(s, e, out);
}

int walk(SoundSystem* s, SoundWorld* w, uint8_t poll) {
  if (w->retiring) return ZARN_EBUSY;
  if (poll) return w->update_running ? ZARN_EBUSY : ZARN_OK;
  SoundWorldLeaf* leaf = w->leaf;
  if (!leaf || !leaf->emitters) return ZARN_ENODATA;
  // A walk that had to wait goes on at the stored cursor and keeps its first error. Only a new
  // walk clears both.
  if (w->update_running) {
    if (w->update_cursor >= SOUND_WORLD_EMITTERS) {
      w->update_running = 0;
      w->update_cursor = 0;
      return ZARN_OK;
    }
  } else {
    w->update_running = 1;
    w->update_cursor = 0;
    w->update_error = 0;
  }
  for (; w->update_cursor < SOUND_WORLD_EMITTERS; ++w->update_cursor) {
    SoundWorldEmitter* e = &leaf->emitters[w->update_cursor];
    if (e->active && !e->retiring && e->refreshed) {
      const int rc = sound_world_emitter_update(s, w, e);
      // The cursor stays on this emitter and refreshed stays set, so the next call updates it
      // again before moving on.
      if (rc == ZARN_EBUSY) return rc;
      // A failing emitter is passed so the rest of the course still sounds; its refresh is
      // spent, so it retires once the world code stops refreshing it.
      e->refreshed = 0;
      if (rc != 0) {
        update_record(s, leaf, w->update_cursor, rc, e);
        if (w->update_error == 0) w->update_error = rc;
      }
    } else if (e->active || e->retiring) {
      StepResult r = {};
      const int rc = retire_step(s, e, &r);
      // A finished retirement can return 0 and still carry an error in its result, so that error
      // is preferred here.
      const int outcome = r.done && r.error != 0 ? r.error : rc;
      if (!r.done) {
        retire_record(w->update_cursor, outcome, e);
        // Unlike a failed update, an unfinished retirement holds the cursor, and the emitters
        // behind it wait for a later call.
        return outcome != 0 ? outcome : ZARN_EBUSY;
      }
      if (outcome != 0 && w->update_error == 0) w->update_error = outcome;
    }
  }
  w->update_running = 0;
  w->update_cursor = 0;
  const int rc = w->update_error;
  w->update_error = 0;
  return rc;
}

// A failing latched-error take answers its code.
int take_phase1_errors(SoundSystem* s, SoundWorldLeaf* leaf, StepResult* stored) {
  // Moves the second errors of emitters already retiring into the world's result. They are zeroed
  // here so the later merge does not report them again.
  for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) {
    SoundWorldEmitter* e = &leaf->emitters[i];
    if (e->retiring) {
      if (stored->error == 0) stored->error = e->retire_result.error2;
      e->retire_result.error2 = 0;
    }
  }
  for (uint32_t i = 0; i < SOUND_WORLD_EMITTERS; ++i) {
    SoundWorldEmitter* e = &leaf->emitters[i];
    // Phase 1 outlasts a call only while a voice is fading, so these are the voices whose latched
    // errors are still to be collected.
    if (e->grouped || e->retire_phase != 1 || e->handle == SOUND_EMITTER_SILENT) continue;
    int32_t latched = 0;
    int rc = sound_slot_take_error(&s->host, SOUND_SLOT_INSTANCE, e->handle, &latched);
    if (rc != 0) return rc;
    if (stored->error == 0) stored->error = latched;
  }
  return ZARN_OK;
}

int leaf_retire(SoundSystem* s, SoundWorld* w, StepResult* out) {
  SoundWorldLeaf* leaf = w->leaf ? w->leaf : w->pending;
  StepResult* stored = &w->retire_result;
  if (!w->retiring) {
    w->retire_cursor = 0;
    w->retire_leaf = leaf;
    step_result_clear(stored);
    stored->error = w->latched_failure;
    w->latched_failure = 0;
    // Set before the errors are taken: the update walk answers busy from here on, and if the take
    // fails, the next call goes straight to the emitters without repeating it.
    w->retiring = 1;
    if (leaf && leaf->emitters) {
      int rc = take_phase1_errors(s, leaf, stored);
      if (rc != 0) return rc;
    }
  } else if (leaf != w->retire_leaf) {
    // The cursor belongs to the leaf the retirement began with and must not be applied to another.
    return ZARN_EBUSY;
  }
  if (leaf && leaf->emitters) {
    for (; w->retire_cursor < SOUND_WORLD_EMITTERS; ++w->retire_cursor) {
      SoundWorldEmitter* e = &leaf->emitters[w->retire_cursor];
      if (!e->active && !e->retiring) continue;
      StepResult r = {};
      const int rc = retire_step(s, e, &r);
      // An unfinished step returns an empty result, as only retire_finish fills it, so merging
      // before the test counts no error twice.
      merge(stored, r);
      if (!r.done) {
        *out = *stored;
        out->done = 0;
        return rc != 0 ? rc : ZARN_EBUSY;
      }
    }
  }
  // An update walk cut short by the retirement is forgotten; otherwise the next one would resume
  // in the middle of the table with an old error.
  w->update_running = 0;
  w->update_cursor = 0;
  w->update_error = 0;
  *out = *stored;
  out->done = 1;
  w->retiring = 0;
  w->retire_cursor = 0;
  w->retire_leaf = nullptr;
  step_result_clear(stored);
  sound_world_records_report();
  return ZARN_OK;
}

}  // namespace

int sound_world_update(SoundSystem* s, SoundWorld* w, uint8_t poll) {
  int rc = sound_world_system_gate(s);
  if (rc != 0) return rc;
  if (!w) return ZARN_EINVAL;
  if (sound_world_take(w)) return ZARN_EBUSY;
  // The world is held only around the walk and given back whatever the walk answers.
  rc = walk(s, w, poll);
  sound_world_give(w);
  return rc;
}

int sound_world_emitter_retire(SoundSystem* s, SoundWorldEmitter* e, StepResult* out) {
  if (out) step_result_clear(out);
  int rc = sound_world_system_gate(s);
  if (rc != 0) return rc;
  if (!e || !out) return ZARN_EINVAL;
  retire_begin(e, e->launch_error);
  if (!e->retiring) return ZARN_EINVAL;
  if (e->retire_phase == 0) {
    // Decides between a fade and an immediate stop. A handle at launch phase 3 with no error and
    // nothing left over fades; the same handle at phase 2 goes through voice_stop. Once that has
    // begun, stopping keeps this false, so a retry does not switch to the fade.
    const bool clean = !e->launch_error && !e->launch_pushed && !e->instances.handles && !e->instances.count &&
                       !e->stopping && e->launch_phase != 1 && e->launch_phase != 2;
    if (clean) {
      e->retire_phase = 1;
    } else {
      StepResult st = {};
      rc = voice_stop(s, e, &st);
      if (!st.done) return rc != 0 ? rc : ZARN_EBUSY;
      merge(&e->retire_result, st);
      e->retire_phase = 2;
    }
  }
  if (e->retire_phase == 1) {
    // Negative handles, both the missing and the silent voice, have nothing to fade.
    if (e->handle >= 0) {
      SoundStopStatus st = {};
      rc = sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, e->handle, kRetireFade, &st);
      if (rc != 0 || !st.finished) return rc != 0 ? rc : ZARN_EBUSY;
      keep(&e->retire_result, st.first_error);
    }
    e->retire_phase = 2;
  }
  return retire_finish(e, out);
}

int sound_world_emitter_retire_grouped(SoundSystem* s, SoundWorldEmitter* e, StepResult* out) {
  if (out) step_result_clear(out);
  int rc = sound_world_system_gate(s);
  if (rc != 0) return rc;
  if (!e || !out) return ZARN_EINVAL;
  retire_begin(e, e->group_error);
  if (!e->retiring) return ZARN_EINVAL;
  // An open admission is undone before the fade below, which is then left for a member whose
  // handle is still held.
  if (e->group_phase || e->group_pushed || e->group_error || e->group_removing) {
    StepResult g = {};
    rc = group_removal(s, e, &g);
    if (!g.done) return rc != 0 ? rc : ZARN_EBUSY;
    merge(&e->retire_result, g);
  }
  if (e->handle >= 0) {
    CrowdSound* c = crowd_of(s);
    if (!c) return ZARN_ENODATA;
    StepResult gone = {};
    rc = crowd_member_remove(c, e->handle, kRetireFade, &gone);
    if (!gone.done) return rc != 0 ? rc : ZARN_EBUSY;
    merge(&e->retire_result, gone);
    e->handle = SOUND_EMITTER_NO_VOICE;
  }
  return retire_finish(e, out);
}

int sound_world_leaf_retire(SoundSystem* s, SoundWorld* w, StepResult* out) {
  if (out) step_result_clear(out);
  int rc = sound_world_system_gate(s);
  if (rc != 0) return rc;
  if (!w || !out) return ZARN_EINVAL;
  // Copied before the take, so a caller turned away as busy still sees the errors gathered so far,
  // with done at 0.
  if (w->retiring) *out = w->retire_result;
  if (sound_world_take(w)) return ZARN_EBUSY;
  rc = leaf_retire(s, w, out);
  sound_world_give(w);
  return rc;
}

int sound_world_leaf_retire_status(SoundSystem* s, SoundWorld* w, int32_t* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  StepResult r = {};
  int rc = sound_world_leaf_retire(s, w, &r);
  *done = (int32_t)r.done;
  // A non-zero return can therefore come with *done at 1. The second error is not passed on.
  if (r.done && r.error != 0) return r.error;
  return rc;
}

uint64_t sound_world_records_dropped(uint32_t stage) { return log_cap_family_dropped(&g_records, stage); }

void sound_world_records_report(void) { log_cap_family_report(&g_records); }

void sound_world_records_reset(void) { log_cap_family_reset(&g_records); }
