/*
 * Counts down the table's entries on the mix thread's tick and calls those that are due, while
 * game code fills and frees the same entries. The walk and the calls that change entries work
 * between enter and leave, which hold the engine lock once the table has an engine. A table is
 * initialised, attached to a control, used, then closed and detached; without the close, detaching
 * works only when no entry is active. Whichever path ends an entry hands its release to
 * run_release, so the user object is let go once.
 */
#include "audio/engine/bank/sound_timer.h"

#include <string.h>

#include "host/common/status.h"

namespace {

// The engine lock when the table has an engine (*locked: the engine taken, which a bind may
// change meanwhile); 22 when it is registered without one.
int enter(SoundTimerTable* t, SoundEngine** locked) {
  *locked = nullptr;
  if (t->registered && !t->engine) return ZARN_EINVAL;
  if (!t->engine) return ZARN_OK;
  int rc = sound_engine_lock(t->engine);
  if (rc == 0) *locked = t->engine;
  return rc;
}

// The call's result, else the unlock's.
int leave(SoundEngine* locked, int rc) {
  int unlocked = locked ? sound_engine_unlock(locked) : ZARN_OK;
  return rc != 0 ? rc : unlocked;
}

// Resets just the words that the walk and the search for a free entry go by. The release stays in
// place, so each caller must still run it.
void free_entry(SoundTimerEntry* e) {
  e->active = 0;
  e->period = SOUND_TIMER_FREE;
  e->refire = 0;
}

// Takes the entry's release and user object and runs the release once.
void run_release(SoundTimerEntry* e, int32_t error) {
  // Both are taken out of the entry before the call: a release that cancels cannot run itself
  // again, and one that schedules can refill this entry without its new release being wiped.
  SoundTimerReleaseFn release = e->release;
  void* user = e->user;
  e->release = nullptr;
  e->user = nullptr;
  if (release) release(user, error);
}

bool any_active(const SoundTimerTable* t) {
  for (const SoundTimerEntry& e : t->entries) {
    if (e.active) return true;
  }
  return false;
}

// Without a registration there is no error word to write to, and the error is dropped.
void latch(SoundTimerTable* t, int error) {
  if (error != 0 && t->registration) mix_thread_latch(t->registration, error);
}

// An outer walk sets run_depth to 1, so a tick run from a callback is recognised as nested. A
// nested walk starts at entry 0 and has no resume point of its own; if it stops early it sets
// stuck and leaves the outer walk to give up.
int walk(SoundTimerTable* t) {
  if (t->paused) return ZARN_OK;
  // Counted before the closed check, so a closed table still keeps time but calls nothing.
  t->tick_count++;
  if (t->closed) return ZARN_OK;
  if (!t->owner) return ZARN_EINVAL;
  if (t->run_depth == -1) return ZARN_EOVERFLOW;
  bool outer = t->run_depth == 0;
  int32_t start = 0;
  if (outer) {
    if (t->stuck) return ZARN_EBUSY;
    if (t->resume_pending) {
      if (t->resume_index >= SOUND_TIMER_ENTRIES || t->resume_index < 0) {
        t->resume_pending = 0;
        t->resume_index = 0;
        return ZARN_OK;
      }
      // This tick finishes the walk that was cut short: entries before the index were counted down
      // last time and are not counted again now.
      start = t->resume_index;
    }
    t->run_depth = 1;
  } else {
    t->run_depth++;
  }
  int err = ZARN_OK;
  int32_t stopped_at = -1;
  bool resumed = false;
  for (int32_t i = start; i < SOUND_TIMER_ENTRIES; ++i) {
    SoundTimerEntry* e = &t->entries[i];
    if (!e->active) continue;
    if (e->refire) {
      e->refire = 0;
    } else {
      e->countdown -= SOUND_TIMER_TICK_MS;
      // Due at 4 or less rather than at 0: a delay of 14 fires on the first tick (14 - 10 = 4), a
      // delay of 15 on the second (5, then -5).
      if (e->countdown > SOUND_TIMER_DUE_MS) continue;
    }
    if (!e->callback) {
      err = ZARN_EINVAL;
      stopped_at = i;
      break;
    }
    SoundTimerResult r = {0, 0, 0};
    e->callback(&r, e->argument, e);
    // The callback ran a nested tick that gave up. Stuck outlives this walk, so later outer ticks
    // fail with ZARN_EBUSY until it is cleared, as sound_timer_cancel_all and sound_timer_close do
    // outside a tick.
    if (outer && t->stuck) {
      e->refire = 1;
      err = ZARN_ENOTSUP;
      stopped_at = i;
      break;
    }
    if (r.resume && r.error == 0 && !r.done) {
      e->refire = 1;
      stopped_at = i;
      resumed = true;
      if (!outer) err = ZARN_ENOTSUP;
      break;
    }
    if (r.done) {
      // Freed before the release runs, so a release that schedules may take this very entry;
      // nothing below writes to it afterwards.
      free_entry(e);
      run_release(e, r.error);
      if (r.error != 0) {
        err = r.error;
        stopped_at = i;
        break;
      }
    } else if (r.error != 0) {
      // An error without done keeps the entry and its release; refire spares it a second countdown
      // if it is walked again.
      e->refire = 1;
      err = r.error;
      stopped_at = i;
      break;
    } else {
      // Added to the remainder, which keeps the average rate: a period of 25 goes 15, 5, -5 and
      // fires on the third tick, then 20 goes 10, 0 and fires two ticks later, so two calls take
      // 50 ms.
      e->countdown += e->period;  // periodic
      e->refire = 0;
    }
  }
  if (outer) {
    t->resume_pending = resumed ? 1 : 0;
    t->resume_index = resumed ? stopped_at : 0;
    t->run_depth = 0;
    return err;
  }
  t->run_depth--;
  if (stopped_at < 0) return ZARN_OK;
  t->stuck = 1;
  return err != 0 ? err : ZARN_EBUSY;
}

}  // namespace

int sound_timer_table_init(SoundTimerTable* t, SoundTimerOwner* owner) {
  // The registered and paused words are read before the memset, so the table's memory must hold
  // valid values, such as zeros, even before its first set-up.
  if (!t || !owner || t->registered) return ZARN_EINVAL;
  int32_t paused = t->paused;
  memset(t, 0, sizeof(*t));
  t->paused = paused;
  for (SoundTimerEntry& e : t->entries) e.period = SOUND_TIMER_FREE;
  t->engine = owner->engine;
  t->owner = owner;
  owner->table = t;
  return ZARN_OK;
}

int sound_timer_table_bind_engine(SoundTimerTable* t, SoundEngine* engine) {
  if (!t || !t->owner || !engine) return ZARN_EINVAL;
  SoundEngine* locked = nullptr;
  int rc = enter(t, &locked);
  if (rc != 0) return rc;
  if (t->engine && t->engine != engine) {
    rc = ZARN_EBUSY;
  } else {
    t->engine = engine;
  }
  return leave(locked, rc);
}

int sound_timer_attach(SoundTimerTable* t, MixThreadControl* control) {
  if (!t || !control || !control->engine || !t->owner) return ZARN_EINVAL;
  if (t->registered && !t->engine) return ZARN_EINVAL;
  if (t->engine && t->engine != control->engine) return ZARN_EINVAL;
  SoundTimerOwner* owner = t->owner;
  if (owner->registration && owner->registration != control) return ZARN_EBUSY;
  if (owner->registrations == -1) return ZARN_EOVERFLOW;
  // Locks the control's engine, not the table's, because the table may have none until this call
  // binds it.
  SoundEngine* engine = control->engine;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  if (!t->registered) {
    const MixThreadCallback tick = {sound_timer_tick, t};
    int added = 0;
    rc = mix_thread_add_tick_callback(control, &tick, &added);
    // With added still 0 nothing is linked or counted, and a later attach can try again.
    if (rc == 0 && added) {
      t->engine = engine;
      t->registration = control;
      owner->registration = control;
      owner->registrations++;
      t->registered = 1;
    }
  }
  int unlocked = sound_engine_unlock(engine);
  return rc != 0 ? rc : unlocked;
}

int sound_timer_schedule_ex(SoundTimerTable* t, int32_t delay, SoundTimerFn callback, void* argument, void* user,
                            SoundTimerReleaseFn release, const uint8_t payload[SOUND_TIMER_PAYLOAD],
                            int32_t* index, int32_t* done) {
  if (index) *index = -1;
  if (done) *done = 0;
  if (!t || !t->owner || !callback || !payload || !index || !done) return ZARN_EINVAL;
  // A period of -1 marks a free entry, so a negative delay would hide an active one.
  if (delay < 0) return ZARN_EINVAL;
  SoundEngine* locked = nullptr;
  int rc = enter(t, &locked);
  if (rc != 0) return rc;
  if (t->closed) return leave(locked, ZARN_EBUSY);
  // The n-th free entry: a schedule from inside a release run below never takes the
  // entry this call is filling.
  int32_t n = ++t->nesting;
  SoundTimerEntry* e = nullptr;
  int32_t at = -1;
  for (int32_t i = 0, seen = 0; i < SOUND_TIMER_ENTRIES; ++i) {
    if (t->entries[i].period != SOUND_TIMER_FREE) continue;
    if (++seen == n) {
      e = &t->entries[i];
      at = i;
      break;
    }
  }
  if (!e) {
    t->nesting--;
    *done = 1;
    return leave(locked, ZARN_OK);
  }
  // The entry is still marked free while this release runs; a schedule made inside it counts one
  // further (nesting 2 takes the second free entry) and so passes it by.
  run_release(e, 0);
  e->active = 0;
  e->refire = 0;
  e->period = delay;
  e->countdown = delay;
  e->callback = callback;
  e->argument = argument;
  e->user = user;
  e->release = release;
  memcpy(e->payload, payload, SOUND_TIMER_PAYLOAD);
  e->active = 1;
  t->nesting--;
  *index = at;
  *done = 1;
  return leave(locked, ZARN_OK);
}

int sound_timer_schedule_with_release(SoundTimerTable* t, int32_t delay, SoundTimerFn callback, void* argument,
                                      void* user, SoundTimerReleaseFn release,
                                      const uint8_t payload[SOUND_TIMER_PAYLOAD], int32_t* index) {
  int32_t done = 0;
  return sound_timer_schedule_ex(t, delay, callback, argument, user, release, payload, index, &done);
}

int sound_timer_schedule(SoundTimerTable* t, int32_t delay, SoundTimerFn callback, void* argument, void* user,
                         const uint8_t payload[SOUND_TIMER_PAYLOAD], int32_t* index) {
  return sound_timer_schedule_with_release(t, delay, callback, argument, user, nullptr, payload, index);
}

int sound_timer_cancel(SoundTimerTable* t, SoundTimerFn callback, void* argument, int32_t* done) {
  if (done) *done = 0;
  if (!t || !done) return ZARN_EINVAL;
  SoundEngine* locked = nullptr;
  int rc = enter(t, &locked);
  if (rc != 0) return rc;
  for (SoundTimerEntry& e : t->entries) {
    if (e.period == SOUND_TIMER_FREE || e.callback != callback || e.argument != argument) continue;
    free_entry(&e);
    // Cleared before the release runs; clearing afterwards would wipe a callback that the release
    // had just scheduled into this entry.
    e.callback = nullptr;
    e.argument = nullptr;
    run_release(&e, 0);
  }
  *done = 1;
  return leave(locked, ZARN_OK);
}

int sound_timer_cancel_all(SoundTimerTable* t, int32_t* done) {
  if (done) *done = 0;
  if (!t || !done) return ZARN_EINVAL;
  SoundEngine* locked = nullptr;
  int rc = enter(t, &locked);
  if (rc != 0) return rc;
  for (SoundTimerEntry& e : t->entries) {
    free_entry(&e);
    e.callback = nullptr;
    e.argument = nullptr;
    run_release(&e, 0);
  }
  // Inside a tick these words belong to the running walk, which writes its resume state when it
  // ends.
  if (t->run_depth == 0) {
    t->resume_index = 0;
    t->resume_pending = 0;
    t->stuck = 0;
  }
  *done = 1;
  return leave(locked, ZARN_OK);
}

int sound_timer_count_tick(SoundTimerTable* t, int32_t* done) {
  if (done) *done = 0;
  if (!t || !done || !t->owner || !t->registration) return ZARN_EINVAL;
  SoundEngine* locked = nullptr;
  int rc = enter(t, &locked);
  if (rc != 0) return rc;
  if (!t->paused) t->tick_count++;
  *done = 1;
  return leave(locked, ZARN_OK);
}

int sound_timer_table_idle(SoundTimerTable* t) {
  if (!t) return ZARN_EINVAL;
  SoundEngine* locked = nullptr;
  int rc = enter(t, &locked);
  if (rc != 0) return rc;
  bool busy = t->run_depth != 0 || (!t->closed && any_active(t));
  return leave(locked, busy ? ZARN_EBUSY : ZARN_OK);
}

int sound_timer_close(SoundTimerTable* t) {
  if (!t || !t->owner) return ZARN_EINVAL;
  SoundEngine* locked = nullptr;
  int rc = enter(t, &locked);
  if (rc != 0) return rc;
  if (t->run_depth != 0) return leave(locked, ZARN_EBUSY);
  // Set before the releases run, so a release that tries to schedule is refused.
  t->closed = 1;
  // The entries keep their active flag; the closed word stops the walk before it reaches them and
  // makes the idle and detach checks ignore them.
  for (SoundTimerEntry& e : t->entries) {
    e.argument = nullptr;
    run_release(&e, 0);
  }
  t->resume_index = 0;
  t->resume_pending = 0;
  t->stuck = 0;
  return leave(locked, ZARN_OK);
}

int sound_timer_detach(SoundTimerTable* t) {
  if (!t) return ZARN_EINVAL;
  SoundEngine* locked = nullptr;
  int rc = enter(t, &locked);
  if (rc != 0) return rc;
  if (t->run_depth != 0 || (!t->closed && any_active(t))) return leave(locked, ZARN_EBUSY);
  if (t->registered) {
    const MixThreadCallback tick = {sound_timer_tick, t};
    int removed = 0;
    // Until the tick is really removed the owner link stays, because a tick on a table without an
    // owner is an error. A failed removal leaves the table as it was, ready for another call.
    rc = mix_thread_remove_tick_callback(t->registration, &tick, &removed);
    if (rc != 0 || !removed) return leave(locked, rc != 0 ? rc : ZARN_EBUSY);
    SoundTimerOwner* owner = t->owner;
    if (owner && owner->registrations > 0 && --owner->registrations == 0) owner->registration = nullptr;
    t->registered = 0;
    t->registration = nullptr;
  }
  for (SoundTimerEntry& e : t->entries) run_release(&e, 0);
  if (t->owner) t->owner->table = nullptr;
  t->owner = nullptr;
  return leave(locked, ZARN_OK);
}

void sound_timer_tick(void* user) {
  SoundTimerTable* t = (SoundTimerTable*)user;
  if (!t) return;
  SoundEngine* locked = nullptr;
  // The mix thread calls with the engine lock already held and enter takes it again, so this code
  // counts on a lock that the same thread can take repeatedly.
  int rc = enter(t, &locked);
  if (rc != 0) {
    latch(t, rc);
    return;
  }
  latch(t, leave(locked, walk(t)));
}
