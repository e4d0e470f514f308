/*
 * Keeps a session's contact and area watches and turns them into one alert level per rider slot.
 * Adds and removals edit two fixed tables and are refused while a step or stop is in progress, so
 * the step can keep its place in them between calls. The step is a phase machine: it finds the
 * value of the watches one rider touches, takes the borrows, computes the level, runs the hold
 * timers, walks the area slots and gives the borrows back. An error in a phase above 0 leaves that
 * phase stored, and the next call resumes there. rider_alert_level_update then copies a stored
 * level to its rider and mixes in the ground slope.
 */
#include "game/rider/watch/contact_watch.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/watch/watch_ops.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Rounded to single precision, the limits are about 1200.446 here and 2999.697 for the far one.
float near_distance() { return x87_store_f32(x87_mul_f32_f32(12.00446f, 100.0f)); }
float far_distance() { return x87_store_f32(x87_mul_f32_f32(29.996969f, 100.0f)); }

// Mirrors phase and stop into the session's physics block, so it has to run after a change to
// either.
void busy_mark(ContactWatchHub* h) {
  if (h->session) h->session->physics.watch_hub_busy = (h->phase != 0 || h->stop.active) ? 1 : 0;
}

// Shared gate of the four add and remove calls. Resolving the id back to the same pointer rejects
// an object whose id now leads elsewhere.
int common(ContactWatchHub* h, WorldObject* o, uint32_t* id) {
  if (!h || !o || !h->session) return ZARN_EINVAL;
  if (h->phase != 0 || h->stop.active) return ZARN_EBUSY;
  if (h->error) return h->error;
  const WatchOps* w = watch_ops();
  *id = w->object_id(w->context, o);
  if (contact_watch_object_find(h->session, *id) != o) return ZARN_ENODATA;
  return ZARN_OK;
}

bool any_watch(const ContactWatchHub* h) { return h->contact_watches || h->watch_count; }

// The counters are checked before anything is taken, so a refusal takes nothing.
int borrows_take(ContactWatchHub* h) {
  // With no watches nothing is taken, which borrows_give allows for by testing each pointer. A
  // world already held means the set was taken before, so the counters are not raised twice.
  if (!any_watch(h) || h->held_world) return ZARN_OK;
  const WatchOps* w = watch_ops();
  WatchBorrowTargets t = {};
  int rc = w->borrow_targets(w->context, h->session, &t);
  if (rc != ZARN_OK) return rc;
  if (!t.holder || !t.object_counter) return ZARN_ENODATA;
  if (*t.object_counter == UINT32_MAX || (t.script_world && *t.script_world == UINT32_MAX)) return ZARN_EOVERFLOW;
  // Area watches require the tracker binding. With contact watches alone it is counted if there is
  // one and left out otherwise.
  const bool need_binding = h->watch_count != 0 || t.binding;
  if (h->watch_count && !t.binding) return ZARN_ENODATA;
  if (need_binding && *t.binding == UINT32_MAX) return ZARN_EOVERFLOW;
  // The borrow can fail while the increments after it cannot, so it goes first and a failure
  // leaves nothing to undo.
  rc = w->holder_borrow(w->context, t.holder);
  if (rc != ZARN_OK) return rc;
  h->held_world = t.holder;
  if (t.script_world) {
    ++*t.script_world;
    h->held_script_world = t.script_world;
  }
  ++*t.object_counter;
  h->held_world_count = t.object_counter;
  if (need_binding) {
    ++*t.binding;
    h->held_tracker = t.binding;
  }
  return ZARN_OK;
}

// In the order binding, script world, object counter, world holder; 22 (and nothing given
// back) when a counter held is already 0.
int borrows_give(ContactWatchHub* h) {
  if ((h->held_tracker && *h->held_tracker == 0) || (h->held_script_world && *h->held_script_world == 0) ||
      (h->held_world_count && *h->held_world_count == 0))
    return ZARN_EINVAL;
  // Clearing each pointer after its decrement makes a second call a no-op that returns ZARN_OK.
  if (h->held_tracker) --*h->held_tracker;
  h->held_tracker = nullptr;
  if (h->held_script_world) --*h->held_script_world;
  h->held_script_world = nullptr;
  if (h->held_world_count) --*h->held_world_count;
  h->held_world_count = nullptr;
  int rc = ZARN_OK;
  if (h->held_world) {
    const WatchOps* w = watch_ops();
    rc = w->holder_return(w->context, h->held_world);
    // Forgotten even when the return failed, so a retry does not return the holder twice.
    h->held_world = nullptr;
  }
  return rc;
}

// The id list ends at the first UINT32_MAX or at the array limit; ids behind a terminator are not
// seen.
bool in_list(const Rider* r, uint32_t id) {
  for (uint32_t i = 0; i < 64 && i < RIDER_CONTACT_IDS; ++i) {
    if (r->select.contact_ids[i] == UINT32_MAX) return false;
    if (r->select.contact_ids[i] == id) return true;
  }
  return false;
}

// Looks the pointer up in the three rosters, with each count capped by its array size.
bool session_rider(const RaceSession* s, const Rider* r) {
  for (int32_t i = 0; i < s->human_count && i < (int32_t)RACE_MAX_HUMANS; ++i)
    if (s->humans[i] == r) return true;
  for (int32_t i = 0; i < s->opponent_count && i < (int32_t)RACE_MAX_GROUP; ++i)
    if (s->opponents[i] == r) return true;
  for (int32_t i = 0; i < s->event_rider_count && i < (int32_t)RACE_MAX_GROUP; ++i)
    if (s->event_riders[i] == r) return true;
  return false;
}

float strict_sq(float a, float b) {
  const float d = x87_store_f32(x87_sub_f32_f32(a, b));
  return x87_store_f32(x87_mul_f32_f32(d, d));
}

// The id stays behind in the slot, so readers must test the state before they use watch_ids.
void area_free(ContactWatchHub* h, uint32_t slot) {
  h->watch_states[slot] = WATCH_AREA_FREE;
  if (h->watch_count) --h->watch_count;
}

}  // namespace

int contact_watch_hub_init(ContactWatchHub* h, RaceSession* s) {
  if (!h) return ZARN_EINVAL;
  memset(h, 0, sizeof *h);
  h->session = s;
  // The memset leaves state 0, which is WATCH_AREA_WATCHING, so the slots have to be marked free
  // explicitly.
  for (uint32_t i = 0; i < WATCH_AREA_SLOTS; ++i) {
    h->watch_ids[i] = UINT32_MAX;
    h->watch_states[i] = WATCH_AREA_FREE;
  }
  for (uint32_t i = 0; i < WATCH_CONTACT_NODES; ++i) h->nodes[i].next = i + 1 < WATCH_CONTACT_NODES ? &h->nodes[i + 1] : nullptr;
  h->free_nodes = &h->nodes[0];
  return ZARN_OK;
}

int contact_watch_hub_create(RaceSession* s) {
  if (!s) return ZARN_EINVAL;
  RiderWatchWords* ww = &rider_session_blocks(s)->watch;
  if (ww->hub) return ZARN_EINVAL;
  ContactWatchHub* h = (ContactWatchHub*)calloc(1, sizeof(ContactWatchHub));
  if (!h) return ZARN_ENOMEM;
  contact_watch_hub_init(h, s);
  // From here the session's watch words own the block, until contact_watch_hub_destroy frees it.
  ww->hub = h;
  return ZARN_OK;
}

int contact_watch_hub_destroy(RaceSession* s) {
  if (!s) return ZARN_EINVAL;
  RiderWatchWords* ww = &rider_session_blocks(s)->watch;
  ContactWatchHub* h = (ContactWatchHub*)ww->hub;
  if (!h) return ZARN_OK;
  if (h->phase || h->stop.active || h->borrow_count) return ZARN_EBUSY;
  free(h);
  ww->hub = nullptr;
  // The busy word lives outside the hub, so freeing the hub does not reset it.
  s->physics.watch_hub_busy = 0;
  return ZARN_OK;
}

ContactWatchHub* contact_watch_hub_of(RaceSession* s) {
  return s ? (ContactWatchHub*)rider_session_blocks(s)->watch.hub : nullptr;
}

int contact_watch_hub_reset(ContactWatchHub* h) {
  if (!h) return ZARN_EINVAL;
  if (h->phase || h->stop.active || h->borrow_count) return ZARN_EBUSY;
  // The init below wipes the whole struct, so this setting is carried across by hand.
  const uint32_t check = h->avalanche_check;
  RaceSession* s = h->session;
  contact_watch_hub_init(h, s);
  h->avalanche_check = check;
  return ZARN_OK;
}

int contact_watch_hub_borrow(ContactWatchHub* h) {
  if (!h) return ZARN_EINVAL;
  if (h->borrow_count == UINT32_MAX) return ZARN_EOVERFLOW;
  ++h->borrow_count;
  return ZARN_OK;
}

int contact_watch_hub_return(ContactWatchHub* h) {
  if (!h || h->borrow_count == 0) return ZARN_EINVAL;
  --h->borrow_count;
  return ZARN_OK;
}

WorldObject* contact_watch_object_find(RaceSession* s, uint32_t id) {
  if (!s) return nullptr;
  const WatchOps* w = watch_ops();
  return w->object_resolve(w->context, s, id);
}

// Kind 3 in states 1 to 3 is the one case that can write 0; the other accepted pairs of kind and
// state write 1. Kind 0 in state 20 gives 1, while kind 0 in state 5 gives ZARN_ENOTSUP.
int watch_object_ready(const Actor* a, int* ready) {
  if (!ready) return ZARN_EINVAL;
  if (!a) {
    *ready = 1;
    return ZARN_OK;
  }
  if (!a->bound || !a->object) return ZARN_ENODATA;
  if (a->kind > 10) return ZARN_ENOTSUP;
  const WatchOps* w = watch_ops();
  WatchActorState st = {};
  int rc = w->actor_state(w->context, a, &st);
  if (rc != ZARN_OK) return rc;
  if (!st.has_record) return ZARN_ENOTSUP;
  // The low half of the state word alone takes part, so 0x00010014 is compared as 20.
  const uint32_t v = st.state & 0xFFFFu;
  bool hit = false;
  switch (a->kind) {
    case 0: hit = v == 20; break;
    case 1: hit = v == 21; break;
    case 2: hit = v == 4; break;
    case 3:
      if (v >= 1 && v <= 3) {
        *ready = st.finished ? 1 : 0;
        return ZARN_OK;
      }
      break;
    case 4: hit = v == 15; break;
    case 5: hit = v == 14; break;
    case 6: hit = v == 0 || v == 13 || v == 17; break;
    case 7: hit = v == 6 || v == 7 || v == 8 || v == 10 || v == 11 || v == 16 || v == 19 || v == 22; break;
    case 8: hit = v == 5; break;
    case 9: hit = v == 9; break;
    default: hit = true; break;
  }
  if (!hit) return ZARN_ENOTSUP;
  *ready = 1;
  return ZARN_OK;
}

int watch_object_position(const WorldObject* o, float out[3]) {
  if (!o || !out) return ZARN_EINVAL;
  float m[16];
  int rc = world_object_part_transform_get(o, -1, m);
  if (rc != ZARN_OK) return rc;
  // Elements 12 to 14 hold the translation. A failed lookup returns earlier and leaves out
  // unchanged.
  out[0] = m[12];
  out[1] = m[13];
  out[2] = m[14];
  return ZARN_OK;
}

int contact_watch_area_add(ContactWatchHub* h, WorldObject* o, float radius, float linger) {
  uint32_t id = 0;
  int rc = common(h, o, &id);
  if (rc != ZARN_OK) return rc;
  int ready = 0;
  rc = watch_object_ready(o->actor, &ready);
  if (rc != ZARN_OK) return rc;
  // A finished object needs no watch, so this succeeds without using a slot. An object without an
  // actor ends here too.
  if (ready) return ZARN_OK;
  // The readiness query may have called out through the ops table, so the hub and the id are
  // checked again before the table changes.
  rc = common(h, o, &id);
  if (rc != ZARN_OK) return rc;
  uint32_t free_slot = UINT32_MAX, same = UINT32_MAX;
  for (uint32_t i = 0; i < WATCH_AREA_SLOTS; ++i) {
    if (h->watch_states[i] == WATCH_AREA_FREE) {
      if (free_slot == UINT32_MAX) free_slot = i;
    } else if (same == UINT32_MAX && h->watch_ids[i] == id) {
      same = i;
    }
  }
  // A full table refuses before the old watch of the object is dropped: nothing changes.
  if (same == UINT32_MAX && free_slot == UINT32_MAX) return ZARN_ENOSPC;
  if (same != UINT32_MAX) {
    area_free(h, same);
    // The lower slot wins. With the old watch in slot 2 and the first free slot 5 the watch stays
    // in 2; with the old one in 7 it moves to 5.
    if (free_slot == UINT32_MAX || same < free_slot) free_slot = same;
  }
  AreaWatch& a = h->watch_slots[free_slot];
  h->watch_states[free_slot] = WATCH_AREA_WATCHING;
  h->watch_ids[free_slot] = id;
  a.radius = radius;
  a.linger = linger;
  ++h->watch_count;
  rc = watch_object_position(o, a.position);
  // The slot stays taken without a recorded position, so the error is kept and blocks adds,
  // removals and steps until a reset.
  if (rc != ZARN_OK) h->error = rc;
  return rc;
}

int contact_watch_area_remove(ContactWatchHub* h, WorldObject* o) {
  uint32_t id = 0;
  int rc = common(h, o, &id);
  if (rc != ZARN_OK) return rc;
  uint32_t seen = 0;
  // Ends once all occupied slots were seen: with watches in slots 0 and 9 it stops after 9. An
  // object without a watch is still a success.
  for (uint32_t i = 0; i < WATCH_AREA_SLOTS && seen < h->watch_count; ++i) {
    if (h->watch_states[i] == WATCH_AREA_FREE) continue;
    ++seen;
    if (h->watch_ids[i] == id) {
      area_free(h, i);
      break;
    }
  }
  return ZARN_OK;
}

int contact_watch_add(ContactWatchHub* h, WorldObject* o, int32_t value) {
  uint32_t id = 0;
  int rc = common(h, o, &id);
  if (rc != ZARN_OK) return rc;
  for (ContactWatch* c = h->contact_watches; c; c = c->next)
    if ((uint32_t)c->id == id) {
      if (c->count == INT32_MAX) return ZARN_EOVERFLOW;
      // A repeated add keeps the first value. Adding with 2 and then with 3 leaves value 2 and
      // count 2, and two releases are needed to remove the watch.
      ++c->count;
      return ZARN_OK;
    }
  ContactWatch* c = h->free_nodes;
  if (!c) return ZARN_ENOSPC;
  // Nodes move between the free and the active list, so an add allocates nothing and a 65th
  // distinct object gets ZARN_ENOSPC.
  h->free_nodes = c->next;
  c->id = (int32_t)id;
  c->value = value;
  c->count = 1;
  c->next = h->contact_watches;
  h->contact_watches = c;
  return ZARN_OK;
}

int contact_watch_release(ContactWatchHub* h, WorldObject* o) {
  uint32_t id = 0;
  int rc = common(h, o, &id);
  if (rc != ZARN_OK) return rc;
  // link is the pointer that leads to the node, so unlinking the first node needs no special case.
  for (ContactWatch** link = &h->contact_watches; *link; link = &(*link)->next) {
    ContactWatch* c = *link;
    if ((uint32_t)c->id != id) continue;
    if (--c->count > 0) return ZARN_OK;
    *link = c->next;
    c->next = h->free_nodes;
    h->free_nodes = c;
    // With the last watch gone the levels end at once instead of running out their hold time. Old
    // timer numbers may stay, since the countdown skips a slot whose value is 0.
    if (!h->contact_watches)
      for (uint32_t s = 0; s < WATCH_RIDER_SLOTS; ++s) h->alert_values[s] = h->alert_levels[s] = 0;
    return ZARN_OK;
  }
  return ZARN_OK;
}

int rider_alert_level(ContactWatchHub* h, uint32_t slot, int32_t* out) {
  if (out) *out = 0;
  if (!h || !out || !h->session) return ZARN_EINVAL;
  if (slot >= WATCH_RIDER_SLOTS) return ZARN_ERANGE;
  const int32_t v = h->alert_values[slot];
  // The contact value gates everything below: without one, even a close avalanche gives level 0.
  if (v == 0) return ZARN_OK;
  Rider* r = h->session->riders[slot];
  if (!r) return ZARN_ENODATA;
  const float* p = r->position.bounds.position.v;
  if (h->avalanche_check) {
    const WatchOps* w = watch_ops();
    float d = 0.0f;
    int rc = w->avalanche_distance(w->context, h->session, p, &d);
    if (rc != ZARN_OK) return rc;
    const int32_t c = x87_compare_f32(d, near_distance()) == X87_LESS  ? 3
                      : x87_compare_f32(d, far_distance()) == X87_LESS ? 2
                                                                         : 1;
    // The distance counts when it gives more than the contact value. Value 2 at distance 1000
    // becomes 3; value 2 at distance 2000 goes on to the area test.
    if (c > v) {
      *out = c;
      return ZARN_OK;
    }
  }
  // A value of 2 or more holds inside an area watch, lingering ones included, and falls to 1
  // outside them all.
  if (v >= 2) {
    uint32_t seen = 0;
    for (uint32_t i = 0; i < WATCH_AREA_SLOTS && seen < h->watch_count; ++i) {
      if (h->watch_states[i] == WATCH_AREA_FREE) continue;
      ++seen;
      const AreaWatch& a = h->watch_slots[i];
      const float r2 = x87_store_f32(x87_mul_f32_f32(a.radius, a.radius));
      const float dx2 = strict_sq(a.position[0], p[0]);
      const float dy2 = strict_sq(a.position[1], p[1]);
      const float dz2 = strict_sq(a.position[2], p[2]);
      if (x87_compare_f32(dx2, r2) == X87_GREATER || x87_compare_f32(dy2, r2) == X87_GREATER) continue;
      const float sum = x87_store_f32(x87_add_f32(x87_add_f32(x87_load_f32(dz2), dy2), dx2));
      // The edge counts as inside: radius 1000 with offsets 600, 800 and 0 compares 1000000 with
      // 1000000, which is a hit.
      if (x87_compare_f32(sum, r2) != X87_GREATER) {
        *out = v;
        return ZARN_OK;
      }
    }
  }
  *out = 1;
  return ZARN_OK;
}

int contact_watch_hub_step(ContactWatchHub* h) {
  if (!h || !h->session) return ZARN_EINVAL;
  if (h->stop.active) return ZARN_EBUSY;
  if (h->error) return h->error;
  RaceSession* s = h->session;
  if (s->rider_count < 0 || s->rider_count > (int32_t)RACE_MAX_RIDERS || s->human_count < 0 ||
      s->human_count > (int32_t)RACE_MAX_HUMANS || s->opponent_count < 0 || s->opponent_count > (int32_t)RACE_MAX_GROUP ||
      s->event_rider_count < 0 || s->event_rider_count > (int32_t)RACE_MAX_GROUP)
    return ZARN_ENODATA;
  const WatchOps* w = watch_ops();
  int rc = ZARN_OK;
  for (;;) {
    switch (h->phase) {
      case 0: {
        // Without contact watches no rider is evaluated, but timers and area slots still have to
        // be processed.
        if (!h->contact_watches) {
          rc = borrows_take(h);
          if (rc != ZARN_OK) return rc;
          h->phase = 2;
          break;
        }
        if (s->rider_count == 0) return ZARN_ENODATA;
        const uint32_t slot = h->player_cursor < (uint32_t)s->rider_count ? h->player_cursor : 0;
        Rider* r = s->riders[slot];
        if (!r) return ZARN_ENODATA;
        if (!session_rider(s, r)) return ZARN_ENOTSUP;
        int32_t value = 0;
        // The highest value among the touched watches wins. Each watch must still resolve to an
        // object, touched or not.
        for (ContactWatch* c = h->contact_watches; c; c = c->next) {
          if (!contact_watch_object_find(s, (uint32_t)c->id)) return ZARN_ENODATA;
          if (in_list(r, (uint32_t)c->id) && c->value > value) value = c->value;
        }
        // Taken after the lookups, so an error up to here leaves phase 0 with nothing held.
        rc = borrows_take(h);
        if (rc != ZARN_OK) return rc;
        if (value != 0) {
          h->alert_values[slot] = value;
          // Contact restarts the hold. Phase 2 of the same step lowers 60 to 59, so without new
          // contact the value is cleared in the 60th step, this one included.
          h->alert_timers[slot] = (int32_t)WATCH_HOLD_FRAMES;
        }
        h->current_slot = slot;
        h->phase = 1;
        break;
      }
      case 1: {
        int32_t level = 0;
        rc = rider_alert_level(h, h->current_slot, &level);
        if (rc != ZARN_OK) {
          busy_mark(h);
          return rc;
        }
        h->alert_levels[h->current_slot] = level;
        h->phase = 2;
        break;
      }
      case 2:
        for (uint32_t i = 0; i < WATCH_RIDER_SLOTS; ++i) {
          if (h->alert_values[i] == 0) continue;
          if (--h->alert_timers[i] <= 0) {
            h->alert_timers[i] = 0;
            h->alert_values[i] = h->alert_levels[i] = 0;
          }
        }
        h->cursor = 0;
        // A copy, because freeing an expired slot lowers watch_count during the walk.
        h->remaining = h->watch_count;
        h->phase = 3;
        break;
      case 3:
      case 4: {
        // Phase 4 marks a slot whose share of remaining and linger is already spent, so a retry
        // after an error does not charge it twice. The loop has to accept phase 4 with remaining
        // at 0, as happens for the last slot.
        while (h->cursor < WATCH_AREA_SLOTS && (h->phase == 4 || h->remaining != 0)) {
          const uint32_t i = h->cursor;
          if (h->phase == 3) {
            if (h->watch_states[i] == WATCH_AREA_FREE) {
              ++h->cursor;
              continue;
            }
            --h->remaining;
            if (h->watch_states[i] == WATCH_AREA_LINGERING) {
              AreaWatch& a = h->watch_slots[i];
              // One frame is 1/60 second. A linger of 0 survives the step that marks the slot and
              // is freed in the next, when 0 minus 1/60 is not above 0.
              a.linger = x87_store_f32(x87_sub_f32(x87_load_f32(a.linger), x87_store_f32(x87_div(1.0, 60.0))));
              if (x87_compare_f32(a.linger, 0.0f) != X87_GREATER) {
                area_free(h, i);
                ++h->cursor;
                continue;
              }
            }
            h->phase = 4;
          }
          WorldObject* o = contact_watch_object_find(s, h->watch_ids[i]);
          if (!o) {
            busy_mark(h);
            return ZARN_ENODATA;
          }
          int ready = 0;
          rc = watch_object_ready(o->actor, &ready);
          if (rc != ZARN_OK) {
            busy_mark(h);
            return rc;
          }
          if (ready) {
            // The position is no longer refreshed while the object reports ready, and the linger
            // time starts counting in the next step.
            h->watch_states[i] = WATCH_AREA_LINGERING;
          } else {
            rc = watch_object_position(o, h->watch_slots[i].position);
            if (rc != ZARN_OK) {
              busy_mark(h);
              return rc;
            }
          }
          ++h->cursor;
          h->phase = 3;
        }
        h->phase = 5;
        break;
      }
      case 5:
        // After a failed holder return, phase 5 remains and the next step finishes, as nothing is
        // held any more. A counter found at 0 keeps the step here with its borrows in place.
        rc = borrows_give(h);
        if (rc != ZARN_OK) {
          busy_mark(h);
          return rc;
        }
        h->phase = 0;
        busy_mark(h);
        (void)w;
        return ZARN_OK;
      default:
        return ZARN_ENOTSUP;
    }
    busy_mark(h);
  }
}

int contact_watch_hub_stop(ContactWatchHub* h, StepResult* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!h || !out) return ZARN_EINVAL;
  // A repeated call continues the open stop and keeps the result gathered so far.
  if (!h->stop.active) {
    h->stop.active = 1;
    h->stop.phase = 0;
    memset(&h->stop.result, 0, sizeof h->stop.result);
  }
  busy_mark(h);
  int rc = borrows_give(h);
  if (rc == ZARN_EINVAL) return rc;
  if (rc != ZARN_OK && !h->stop.result.error) h->stop.result.error = rc;
  // The interrupted step is dropped, not resumed; the next one begins at phase 0.
  h->phase = 0;
  *out = h->stop.result;
  out->done = 1;
  // Cleared before the last busy_mark, which would otherwise still see an active stop.
  memset(&h->stop, 0, sizeof h->stop);
  busy_mark(h);
  return out->error2;
}

int rider_alert_level_update(Rider* r, RaceSession* s) {
  ContactWatchHub* h = contact_watch_hub_of(s);
  if (!r || !s || !h || !s->context || !s->context->module) return ZARN_EINVAL;
  const WatchOps* w = watch_ops();
  float blend = 0.0f, threshold = 0.0f;
  int rc = w->slope_settings(w->context, s, &blend, &threshold);
  if (rc != ZARN_OK) return rc;
  const bool grounded = r->mode.mode == 0 || (r->mode.mode == 2 && !r->mode.tumble_airborne);
  // A reference into the rider: the smoothed angle carries over between calls and rests while the
  // rider is not grounded.
  float& angle = r->ground.slope_angle;
  if (grounded) {
    const float* n = r->ground.ground_normal.v;
    const float horizontal =
        float_sqrt(x87_store_f32(x87_add_f32(x87_mul_f32_f32(n[1], n[1]), x87_store_f32(x87_mul_f32_f32(n[0], n[0])))));
    // Angle between the normal and the vertical: (0, 0, 1) gives 0, and (0.6, 0, 0.8) gives about
    // 0.6435 radians, or 36.9 degrees.
    const float target = float_atan2(horizontal, n[2]);
    float diff = x87_store_f32(x87_sub_f32_f32(target, angle));
    // Takes the short way round the circle: a difference of 4 becomes about -2.283.
    if (x87_compare_f32(diff, kPi) == X87_GREATER)
      diff = x87_store_f32(x87_sub_f32_f32(diff, kTwoPi));
    else if (x87_compare_f32(diff, -kPi) == X87_LESS)
      diff = x87_store_f32(x87_add_f32(x87_load_f32(diff), kTwoPi));
    // Moves by a fraction of the difference: blend 0.1 with difference 0.5 adds 0.05.
    angle = x87_store_f32(x87_add_f32(x87_mul_f32_f32(blend, diff), angle));
  }
  if (r->select.selection < 0 || r->select.selection > 5) return ZARN_ERANGE;
  int32_t level = h->alert_levels[r->select.selection];
  // The slope can raise level 0 to 1 and leaves other levels alone. The threshold is in degrees,
  // so 30 becomes about 0.5236 radians.
  if (grounded && level == 0) {
    const float limit = x87_store_f32(x87_mul_f32_f32(threshold, 0.017453292f));
    if (x87_compare_f32(angle, limit) == X87_GREATER || x87_compare_f32(angle, -limit) == X87_LESS) level = 1;
  }
  const int32_t before = r->motion.alert_level;
  // Stored before the check below, so the new level stands even when ZARN_ENODATA is returned.
  r->motion.alert_level = level;
  if (level != before && !r->attached.trick_feedback) return ZARN_ENODATA;
  return ZARN_OK;
}
