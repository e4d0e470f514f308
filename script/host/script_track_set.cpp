/*
 * Runs the curve, event and timed players of one playing item as a unit and passes what they saw
 * to the handler member of the item's request. Init decodes the element's tracks, creates a player
 * per part and keeps the creation flags for flush. Step and start move or rewind the players,
 * merge their flags and end in deliver, which calls the member. A player's failure is latched in
 * set->error, and step, start and flush then answer that error instead of working. Close ends the
 * member's request before it gives back players and memory, and is called again while it answers
 * ZARN_EBUSY.
 */
#include "script/host/script_track_set.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "script/host/script_registry.h"

namespace {

void set_status(int* status, int v) {
  if (status) *status = v;
}

// A set without an owner counts as not busy.
int owner_busy(const ScriptTrackSet* set) { return set->owner && set->owner->busy ? 1 : 0; }

// The first error stays in set->error while the caller gets the current one. A missing code
// becomes ZARN_EIO, so a failure is not mistaken for a plain refusal. The answer is 0, so callers
// can return it directly.
int latch(ScriptTrackSet* set, int err, int* status) {
  if (!err) err = ZARN_EIO;
  if (!set->error) set->error = err;
  set_status(status, err);
  return 0;
}

// Creates the player of one part over its decoded track.
int part_player_create(ScriptTrackSet* set, ScriptTrackPart* part, int* more, uint32_t* flags, int* err) {
  if (part->kind == SCRIPT_PART_CURVE)
    return script_curve_player_create(set->arena, part->curve, set, &part->curve_player, more, err);
  if (part->kind == SCRIPT_PART_EVENT1 || part->kind == SCRIPT_PART_EVENT2)
    return script_event_player_create(set->arena, part->event, &part->event_player, more, flags, err);
  // The cursor reports its flags in a byte, so they go through a local before being merged into
  // the wider word.
  uint8_t f = 0;
  int ok = script_event_cursor_create(set->arena, part->timed, &part->cursor, more, &f, err);
  *flags |= f;
  if (!ok && !*err) *err = ZARN_EINVAL;
  return ok;
}

// Calls one member function with the member marked busy; 16 while it already is.
int member_call(ScriptTrackSet* set, int tick, float time, float step, uint32_t flags, int* status) {
  ScriptHandlerMember* m = set->member;
  if (m->busy) {
    set_status(status, ZARN_EBUSY);
    return 0;
  }
  // Update and tick are both required of a member: a missing function is refused with ZARN_ENOTSUP
  // when it is called for, not skipped.
  if (!m->ops || !(tick ? (void*)m->ops->tick : (void*)m->ops->update)) {
    set_status(status, ZARN_ENOTSUP);
    return 0;
  }
  int err = 0;
  // Busy covers just the call itself, so a handler that comes back here for the same member is
  // refused instead of nesting.
  m->busy = 1;
  int ok = tick ? m->ops->tick(m, set, time, step, flags, &err) : m->ops->update(m, set, time, flags, &err);
  m->busy = 0;
  if (!ok) {
    set_status(status, err ? err : ZARN_EIO);
    return 0;
  }
  return 1;
}

}  // namespace

// Refuses a set that is still active, with no error code: it must be closed before it is used
// again.
int script_track_set_init(ScriptTrackSet* set, ScriptRecordArena* arena, ScriptMasterElement* element, int* status) {
  if (!set || !status) return 0;
  *status = 0;
  if (set->active) return 0;
  if (!arena || !element) {
    *status = ZARN_EINVAL;
    return 0;
  }
  // Set before anything can fail, because close treats a set with a null active as unused and
  // would not take down a partly built one.
  set->active = element;
  set->arena = arena;
  set->request_index = -1;
  set->part_count = element->track_count;
  // Without tracks there is no parts block. Step and start then loop over nothing and go straight
  // to deliver.
  if (element->track_count == 0) {
    set->loaded = 1;
    return 1;
  }
  int err = 0;
  // The arena takes two sizes: the charge of 4 per part and the real bytes. Three tracks are
  // charged 12, whatever sizeof(ScriptTrackPart) is.
  if (!script_arena_alloc_payload(arena, element->track_count * SCRIPT_TRACK_PART_CHARGE,
                                  element->track_count * (uint32_t)sizeof(ScriptTrackPart), &set->parts_handle,
                                  &err))
    return latch(set, err, status);
  set->parts = (ScriptTrackPart*)set->parts_handle.data;
  for (uint32_t i = 0; i < element->track_count; ++i) {
    ScriptTrack* track = &element->tracks[i];
    if (!script_track_decode(track, &err)) return latch(set, err, status);
    ScriptTrackPart* part = &set->parts[i];
    part->kind = track->type;
    // The decoded tracks belong to the master object and are freed with it.
    part->shared = 1;
    if (track->type == SCRIPT_TRACK_CURVE) part->curve = (ScriptCurveTrack*)track->object;
    else if (track->type == SCRIPT_TRACK_TIMED) part->timed = (ScriptTimedList*)track->object;
    else part->event = (ScriptEventTrack*)track->object;
    part->active = 1;
    int more = 0;
    uint32_t flags = 0;
    if (!part_player_create(set, part, &more, &flags, &err)) return latch(set, err, status);
    // script_node_item_bind starts the member's request after init, so these flags wait here until
    // script_track_set_flush delivers them.
    set->pending_flags |= flags;
    if (more) set->data = 1;
  }
  set->loaded = 1;
  return 1;
}

// Update runs just when there are flags, tick on each delivery, and a failed update skips the
// tick. A set without a member answers 1. A member's failure goes to the caller but is not latched
// in set->error.
int script_track_set_deliver(ScriptTrackSet* set, float time, float step, uint32_t flags, int* status) {
  set_status(status, 0);
  if (!set) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  if (!set->member) return 1;
  // While this is set, a handler calling step, start or flush on its own set gets ZARN_EBUSY.
  set->busy = 1;
  int ok = 1;
  if (flags) ok = member_call(set, 0, time, step, flags, status);
  if (ok) ok = member_call(set, 1, time, step, flags, status);
  set->busy = 0;
  return ok;
}

// Moves the active parts to the same time before the member is called, so a handler reading views
// sees them in step with each other. A set that is not loaded is refused without an error code.
int script_track_set_step(ScriptTrackSet* set, float time, float step, int* more, uint32_t* flags, int* status) {
  set_status(status, 0);
  if (!set || !more || !flags || !set->loaded) return 0;
  *more = 0;
  *flags = 0;
  if (set->busy || owner_busy(set)) {
    set_status(status, ZARN_EBUSY);
    return 0;
  }
  if (set->error) {
    set_status(status, set->error);
    return 0;
  }
  for (uint32_t i = 0; i < set->part_count; ++i) {
    ScriptTrackPart* part = &set->parts[i];
    if (!part->active) continue;
    int part_more = 0;
    int err = 0;
    if (part->kind == SCRIPT_PART_CURVE) {
      // A curve advance has no error path; its answer is itself the more flag.
      part_more = script_curve_player_advance(part->curve_player, time);
    } else if (part->kind == SCRIPT_PART_EVENT1 || part->kind == SCRIPT_PART_EVENT2) {
      uint32_t f = 0;  // the player clears what it is given
      if (!script_event_player_advance(part->event_player, time, step, &f, &part_more, &err))
        return latch(set, err, status);
      *flags |= f;
    } else {
      uint8_t f = 0;
      if (!script_event_cursor_advance(part->cursor, time, &f, &part_more, &err)) return latch(set, err, status);
      *flags |= f;
    }
    if (part_more) *more = 1;
  }
  return script_track_set_deliver(set, time, step, *flags, status);
}

// Rewinds the players and delivers at time 0 with step 0; script_node_step uses it to loop. A set
// that is not loaded answers 1 here, unlike in step.
int script_track_set_start(ScriptTrackSet* set, int* more, int* status) {
  if (!set || !more || !status) return 0;
  *more = 0;
  *status = 0;
  if (!set->loaded) return 1;
  if (set->busy || set->closing || owner_busy(set)) {
    *status = ZARN_EBUSY;
    return 0;
  }
  if (set->error) {
    *status = set->error;
    return 0;
  }
  uint32_t flags = 0;
  for (uint32_t i = 0; i < set->part_count; ++i) {
    ScriptTrackPart* part = &set->parts[i];
    int part_more = 0;
    int err = 0;
    int ok;
    if (part->kind == SCRIPT_PART_CURVE) {
      ok = script_curve_player_rewind(part->curve_player, &part_more, &err);
    } else if (part->kind == SCRIPT_PART_EVENT1 || part->kind == SCRIPT_PART_EVENT2) {
      // Rewind flags are delivered at the end of this call and do not pass through pending_flags.
      uint32_t f = 0;
      ok = script_event_player_rewind(part->event_player, &part_more, &f, &err);
      flags |= f;
    } else {
      uint8_t f = 0;
      ok = script_event_cursor_reset(part->cursor, &part_more, &f, &err);
      flags |= f;
    }
    if (!ok) return latch(set, err, status);
    if (part_more) *more = 1;
  }
  return script_track_set_deliver(set, 0.0f, 0.0f, flags, status);
}

int script_track_set_flush(ScriptTrackSet* set, int* finished, int* status) {
  if (!set || !finished || !status) return 0;
  *finished = 0;
  *status = 0;
  if (set->busy || set->closing || owner_busy(set)) {
    *status = ZARN_EBUSY;
    return 0;
  }
  if (set->error) {
    *status = set->error;
    return 0;
  }
  // The pending flags are cleared after a successful delivery, so a refused flush keeps them for
  // the next try.
  if (!script_track_set_deliver(set, 0.0f, 0.0f, set->pending_flags, status)) return 0;
  *finished = set->finished;
  set->finished = 0;
  set->pending_flags = 0;
  set->flag2 = 0;
  return 1;
}

namespace {

// Gives back the part's player and, unless shared, its track; 0 when a release refuses.
int part_close(ScriptTrackPart* part) {
  if (part->kind == SCRIPT_PART_CURVE) {
    // The player goes before the track because it holds pointers into the track's entries.
    if (part->curve_player && !script_curve_player_release(&part->curve_player)) return 0;
    if (part->curve && !part->shared) {
      if (!script_curve_track_free(part->curve)) return 0;
      free(part->curve);
    }
    // With the pointer cleared, a repeated close does not free the track twice.
    part->curve = nullptr;
  } else if (part->kind == SCRIPT_PART_EVENT1 || part->kind == SCRIPT_PART_EVENT2) {
    if (part->event_player && !script_event_player_release(&part->event_player)) return 0;
    if (part->event && !part->shared) {
      if (!script_event_track_free(part->event)) return 0;
      free(part->event);
    }
    part->event = nullptr;
  } else {
    script_event_cursor_free(&part->cursor);
    if (part->timed && !part->shared) {
      script_timed_list_free(part->timed);
      free(part->timed);
    }
    part->timed = nullptr;
  }
  return 1;
}

// Copies the errors out before the set is zeroed for reuse. The return value is the second error,
// so callers must look at result->done to know whether the close completed.
int close_done(ScriptTrackSet* set, StepResult* result) {
  result->done = 1;
  result->error = set->first_error;
  result->error2 = set->second_error;
  result->clean = 1;
  int second = set->second_error;
  memset(set, 0, sizeof(*set));
  return second;
}

}  // namespace

int script_track_set_close(ScriptTrackSet* set, int owner_flag, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  step_result_clear(result);
  if (!set) return ZARN_EBUSY;
  if (!set->active) {
    // An unused set must be empty. One that still holds a member, parts or a count is inconsistent
    // and is not wiped.
    if (set->member || set->parts || set->parts_handle.block || set->part_count) return ZARN_EINVAL;
    return close_done(set, result);
  }
  // The owner check belongs to the first call. An owned close needs the owner marked busy, as
  // items_close does, and a plain close needs it not busy. Later calls resume without asking
  // again.
  if (!set->closing) {
    if (owner_flag && !owner_busy(set)) return ZARN_EINVAL;
    if (!owner_flag && owner_busy(set)) return ZARN_EBUSY;
    set->closing = 1;
    if (set->error && !set->first_error) set->first_error = set->error;
  }
  if (set->member) {
    ScriptObjectRegistry* registry = (ScriptObjectRegistry*)set->registry;
    StepResult inner;
    int code = owner_flag ? script_object_registry_request_finish_owned(registry, set->member, &inner)
                          : script_object_registry_request_finish(registry, set->member, &inner);
    if (inner.error && !set->first_error) set->first_error = inner.error;
    if (inner.error2 && !set->second_error) set->second_error = inner.error2;
    // The member may still be using the parts, so nothing is given back until its request is done.
    if (!inner.done) return code ? code : ZARN_EBUSY;
    set->member = nullptr;
  }
  for (uint32_t i = 0; set->parts && i < set->part_count; ++i) {
    if (!part_close(&set->parts[i])) return ZARN_EBUSY;
  }
  // Freed last, because the parts being closed live in this block.
  if (set->parts_handle.block && !script_arena_free(set->arena, &set->parts_handle)) return ZARN_EBUSY;
  set->parts = nullptr;
  return close_done(set, result);
}

int script_track_set_close_owned(ScriptTrackSet* set, StepResult* result) {
  return script_track_set_close(set, 1, result);
}

int script_track_part_view(const ScriptTrackPart* part, ScriptTrackView* view) {
  if (!part || !view) return 0;
  view->type = (uint32_t)part->kind;
  view->value = 0;
  view->pointer = nullptr;
  if (part->kind == SCRIPT_PART_CURVE) {
    if (part->curve_player) {
      // Copies the bits of the float, not its number: a curve value of 1.0 arrives as 0x3F800000,
      // and the reader must turn it back into a float.
      memcpy(&view->value, script_curve_player_value(part->curve_player), 4);
      view->pointer = script_curve_player_payload(part->curve_player);
    }
  } else if (part->kind == SCRIPT_PART_EVENT1 || part->kind == SCRIPT_PART_EVENT2) {
    if (part->event_player) {
      // For event parts the value is the number of active nodes and the pointer is the head of
      // their list.
      view->value = script_event_player_active_count(part->event_player);
      view->pointer = script_event_player_active_list(part->event_player);
    }
  } else {
    view->pointer = script_event_cursor_output(part->cursor, &view->value);
  }
  return 1;
}

int script_track_set_view_first(const ScriptTrackSet* set, ScriptTrackView* view) {
  if (!set || !view || !set->parts || set->part_count == 0) return 0;
  return script_track_part_view(&set->parts[0], view);
}

// Answers 0 for success, unlike the calls that answer 1 for done. With a count of 0, views may be
// null.
int script_track_set_views_copy(const ScriptTrackSet* set, ScriptTrackView* views, uint32_t count) {
  if (!set || (!views && count) || !set->loaded || count > set->part_count) return ZARN_EINVAL;
  for (uint32_t i = 0; i < count; ++i) script_track_part_view(&set->parts[i], &views[i]);
  return 0;
}
