/*
 * Records the impacts of a rider's physics steps and hands them on later, once each, to the actor
 * or script concerned. Opening a step moves the previous finished contact from the current slot to
 * the queue, impacts during the step overwrite the current slot, and closing it marks the slot
 * ready. Delivery takes the queue from its head and then the current slot. Each record owns a
 * block reference, an object borrow and lifetime tokens, which move with it or are given back
 * exactly once. While a delivery is busy, changes to the list are refused or put off until it
 * ends.
 */
#include "game/rider/contact/rider_contact.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor.h"
#include "game/actors/lifetime_token.h"
#include "game/actors/world_object.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/loop/sim_neighbours.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"

// The list lives inside reserved bytes of the rider record and is reached by a cast, so a list
// that outgrows them would overwrite neighbouring fields.
static_assert(sizeof(RiderContactList) <= sizeof(((Rider*)nullptr)->contacts.reserved),
              "the contact list fits the rider's contact block");
static_assert(alignof(RiderContactList) <= 16, "the contact list is aligned in the rider");

namespace {

void* entry_of(const CollisionHit& h) { return h.mesh_record; }
void* block_of(const CollisionHit& h) { return h.mesh_list; }

// A finished contact may stay in the current slot with its tokens; it no longer counts as
// something to deliver.
bool live(const RiderContact& r) { return r.hit.object && r.phase != RIDER_CONTACT_FINISHED; }

bool stamp_equal(const ContactStamp& a, const ContactStamp& b) {
  return a.session == b.session && a.serial == b.serial && a.order == b.order;
}

// Gives back what a record holds (block, borrow, tokens) from a copy of its fields.
void give_back(void* block, WorldObject* object, uint32_t borrowed, LifetimeToken* ot, LifetimeToken* at) {
  const RiderWorldOps* w = rider_world_ops();
  if (block) w->block_release(w->context, block);
  if (borrowed) world_object_return(object);
  lifetime_token_release(ot);
  lifetime_token_release(at);
}

// The entry must be one of the block's type-3 entries.
int entry_check(const CollisionHit& h) {
  void* entry = entry_of(h);
  void* block = block_of(h);
  // Both pointers null means a contact without mesh data and passes; one without the other is
  // refused.
  if (!entry != !block) return ZARN_EINVAL;
  if (!block) return ZARN_OK;
  const RiderWorldOps* w = rider_world_ops();
  ContactDataTable t = {};
  int rc = w->block_table(w->context, block, &t);
  if (rc != ZARN_OK || t.type != 3 || t.count == 0 || !t.entries || t.entry_size == 0) return ZARN_EINVAL;
  const char* first = (const char*)t.entries;
  const char* e = (const char*)entry;
  // The entry must lie on an entry boundary inside the table. With 4 entries of 16 bytes, offsets
  // 0, 16, 32 and 48 pass, while 8 and 64 fail.
  if (e < first || e >= first + (size_t)t.count * t.entry_size || (size_t)(e - first) % t.entry_size != 0)
    return ZARN_EINVAL;
  return ZARN_OK;
}

void unlink_head(RiderContactList* l) {
  RiderContact* r = l->head;
  l->head = r->next;
  if (!l->head) l->tail = nullptr;
  --l->count;
  r->next = nullptr;
  // The record is already off the list here, so whatever the release calls do, the list no longer
  // leads to it.
  rider_contact_record_reset(r);
  free(r);
}

int oldest_error(const RiderContactList* l) {
  // Queued records are delivered from the head, so a failed one stays there and blocks those
  // behind it until the list is cleared.
  if (l->current.error) return l->current.error;
  if (l->head && l->head->error) return l->head->error;
  return ZARN_OK;
}

// The hand-over check of one record against (session, order, previous serial).
int record_check(const RiderContact& r, const RiderContactList* flags, RaceSession* s, int32_t order,
                 uint64_t previous) {
  if (r.error) return r.error;
  if (flags && (flags->busy || flags->step_open || flags->clear_requested)) return ZARN_EBUSY;
  if (r.phase > RIDER_CONTACT_HANDED) return ZARN_EBUSY;
  // Serials must rise strictly along the queue and into the current slot, and may not pass the
  // last finished step. After serial 7, a second 7 is refused and 8 is accepted once step 8 has
  // finished.
  if (r.stamp.session != s || r.stamp.order != order || r.stamp.serial <= previous ||
      r.stamp.serial > s->physics.last_finished_serial)
    return ZARN_NOT_NOW;
  const WorldObject* o = r.hit.object;
  if (!o || o->retired) return ZARN_NOT_NOW;
  // A borrowed record needs a live borrow count on the object. One without a borrow relies on its
  // tokens, which must be the object's own and still counted.
  if (r.borrowed) {
    if (o->borrows == 0 || (r.object_token && r.object_token->count == 0)) return ZARN_NOT_NOW;
  } else {
    if (r.object_token != o->token || !r.object_token || r.object_token->count == 0) return ZARN_NOT_NOW;
    if (o->actor && r.actor_token != o->actor->token) return ZARN_NOT_NOW;
  }
  if (r.actor_token && r.actor_token->count == 0) return ZARN_NOT_NOW;
  const RiderWorldOps* w = rider_world_ops();
  if (!entry_of(r.hit) != !block_of(r.hit)) return ZARN_NOT_NOW;
  if (block_of(r.hit) && !w->block_loaded(w->context, block_of(r.hit))) return ZARN_NOT_NOW;
  return ZARN_OK;
}

int check_entry(void*, RaceSession* session) { return rider_contact_check_all(session); }

// Ends a delivery: a clear asked for meanwhile runs now and latches the outcome.
int delivery_end(RiderContactList* l, int rc) {
  // Busy is dropped first because the clear refuses a busy list. The outcome is stored after the
  // clear, which would otherwise wipe it with the current record.
  l->busy = 0;
  if (!l->clear_requested) return rc;
  int cleared = rider_contact_clear(l);
  l->current.error = rc != ZARN_OK ? rc : cleared;
  return l->current.error;
}

bool context_usable(const RiderStepContext* c) { return c && c->context && c->context->script_host; }

}  // namespace

RiderContactList* rider_contact_list(Rider* rider) {
  return rider ? (RiderContactList*)(void*)rider->contacts.reserved : nullptr;
}

void rider_contact_record_reset(RiderContact* r) {
  if (!r) return;
  void* block = block_of(r->hit);
  WorldObject* object = r->hit.object;
  uint32_t borrowed = r->borrowed;
  LifetimeToken* ot = r->object_token;
  LifetimeToken* at = r->actor_token;
  RiderContact* next = r->next;
  memset(r, 0, sizeof *r);
  // The link survives the reset, and the fields are emptied before anything is released, so the
  // record never shows a reference that has been given back.
  r->next = next;
  give_back(block, object, borrowed, ot, at);
}

int rider_contact_set(RiderContactList* l, const CollisionHit* hit, const RiderContactResponse* response) {
  if (!l || !hit || !response || !hit->object) return ZARN_EINVAL;
  if (l->busy) return ZARN_EBUSY;
  if (l->current.error) return l->current.error;
  // Outside a step a contact is accepted only with an empty queue and no ready contact waiting, so
  // an undelivered one is not overwritten.
  if (!l->step_open && !(l->count == 0 && !(l->ready && live(l->current)))) return ZARN_EBUSY;
  int rc = entry_check(*hit);
  if (rc != ZARN_OK) return rc;
  const RiderWorldOps* w = rider_world_ops();
  void* block = block_of(*hit);
  if (block) {
    rc = w->block_retain(w->context, block);
    if (rc != ZARN_OK) return rc;
  }
  if (!world_object_borrow(hit->object)) {
    if (block) w->block_release(w->context, block);
    return ZARN_EBUSY;
  }
  // A second impact on the same object keeps the tokens the first one carried.
  LifetimeToken* ot = nullptr;
  LifetimeToken* at = nullptr;
  RiderContact& cur = l->current;
  // The same object keeps its tokens by taking each once more; the old record's share is released
  // at the end. A count of 1 goes to 2 and back to 1 without touching zero.
  if (hit->object == cur.hit.object && cur.object_token) {
    if (lifetime_token_take(cur.object_token) != ZARN_OK) {
      give_back(block, hit->object, 1, nullptr, nullptr);
      return ZARN_EOVERFLOW;
    }
    ot = cur.object_token;
    if (cur.actor_token) {
      if (lifetime_token_take(cur.actor_token) != ZARN_OK) {
        give_back(block, hit->object, 1, ot, nullptr);
        return ZARN_EOVERFLOW;
      }
      at = cur.actor_token;
    }
  }
  // The old references are released only after the new ones are held and stored. When both
  // contacts name the same object or block, releasing first could drop its last reference.
  void* old_block = block_of(cur.hit);
  WorldObject* old_object = cur.hit.object;
  uint32_t old_borrowed = cur.borrowed;
  LifetimeToken* old_ot = cur.object_token;
  LifetimeToken* old_at = cur.actor_token;
  cur.hit = *hit;
  cur.response = *response;
  cur.borrowed = 1;
  cur.object_token = ot;
  cur.actor_token = at;
  cur.phase = RIDER_CONTACT_RECORDED;
  cur.error = 0;
  l->ready = 0;
  // A contact set outside a step belongs to no session, and the empty stamp sends it to the
  // unstamped delivery.
  if (!l->step_open) cur.stamp = {};
  give_back(old_block, old_object, old_borrowed, old_ot, old_at);
  return ZARN_OK;
}

int rider_contact_commit(RiderContactList* l) {
  if (!l) return ZARN_EINVAL;
  if (l->step_open || l->busy) return ZARN_EBUSY;
  int rc = oldest_error(l);
  if (rc != ZARN_OK) return rc;
  RiderContact& cur = l->current;
  if (l->ready && live(cur)) {
    // A full queue fails before anything is changed, so the waiting contact stays in the current
    // slot.
    if (l->count >= RIDER_CONTACT_QUEUE_MAX) return ZARN_ENOBUFS;
    RiderContact* r = (RiderContact*)calloc(1, sizeof(RiderContact));
    if (!r) return ZARN_ENOMEM;
    *r = cur;
    r->error = 0;
    r->next = nullptr;
    if (l->tail) l->tail->next = r;
    else l->head = r;
    l->tail = r;
    ++l->count;
    // The references moved with the record.
    RiderContact* keep = cur.next;
    // A plain wipe, not a record reset: the queued copy now owns the references, and a reset would
    // release them a second time.
    memset(&cur, 0, sizeof cur);
    cur.next = keep;
    l->ready = 0;
  } else {
    // Nothing here waits for delivery, so what the slot still holds, such as the tokens of a
    // finished contact, is released.
    rider_contact_record_reset(&cur);
    l->ready = 0;
  }
  l->step_open = 1;
  return ZARN_OK;
}

int rider_contact_step_open(RiderContactList* l, RaceSession* s, uint64_t serial, uint32_t order) {
  if (!l || !s || serial == 0 || order > 5) return ZARN_EINVAL;
  const PhysicsStepRecord* r = physics_step_record(s);
  if (!r->running || r->state != PHYSICS_STEP_PREPARED || r->session != s || r->serial != serial ||
      order >= r->count)
    return ZARN_EBUSY;
  // The order is the rider's index in the running step, and the list must be that very rider's;
  // otherwise the stamp would name someone else.
  if (rider_contact_list(r->riders[order]) != l) return ZARN_EBUSY;
  // A contact still pending from another session would be mixed into the same queue, so the step
  // is refused.
  if (l->current.stamp.session && l->current.stamp.session != s && rider_contact_pending(l)) return ZARN_EBUSY;
  int rc = rider_contact_commit(l);
  if (rc != ZARN_OK) return rc;
  // The stamp goes in after the commit, which empties the current record. Impacts set during the
  // step leave it in place.
  l->current.stamp = {s, serial, (int32_t)order, 0};
  return ZARN_OK;
}

int rider_contact_step_close(RiderContactList* l) {
  if (!l) return ZARN_EINVAL;
  if (!l->step_open || l->busy) return ZARN_EBUSY;
  l->step_open = 0;
  // Ready is set even when no impact occurred; whether there is something to deliver is decided by
  // the object in the slot.
  l->ready = 1;
  return ZARN_OK;
}

int rider_contact_pending(const RiderContactList* l) {
  if (!l) return 0;
  return l->head || l->step_open || l->busy || l->current.error || live(l->current) ? 1 : 0;
}

int rider_contact_check_all(RaceSession* s) {
  if (!s || !s->initialised) return ZARN_EINVAL;
  const PhysicsStepRecord* step = physics_step_record(s);
  // The check applies only between steps: no step prepared or running, no player frame active, and
  // the last serial issued also finished.
  if (s->physics.halted || step->state != PHYSICS_STEP_IDLE || step->running ||
      s->quiesce[RACE_QUIESCE_PHYSICS_STOP].active || s->player_frame.active ||
      s->physics.serial != s->physics.last_finished_serial)
    return ZARN_EBUSY;
  Rider* riders[RACE_MAX_RIDERS];
  uint32_t n = 0;
  int rc = player_frame_collect_riders(s, riders, &n);
  if (rc != ZARN_OK) return rc;
  // A rider in a session slot that was not collected would escape the checks below, so pending
  // contacts on it refuse the hand-over.
  for (Rider* slot : s->riders) {
    if (!slot || !rider_contact_pending(rider_contact_list(slot))) continue;
    bool listed = false;
    for (uint32_t i = 0; i < n; ++i) listed = listed || riders[i] == slot;
    if (!listed) return ZARN_EBUSY;
  }
  for (uint32_t i = 0; i < n; ++i) {
    Rider* rider = riders[i];
    if (rider->links.race_session != s) return ZARN_NOT_NOW;
    for (uint32_t k = 0; k < i; ++k)
      if (riders[k] == rider) return ZARN_EEXIST;
    const RiderContactList* l = rider_contact_list(rider);
    if (l->current.error) return l->current.error;
    if (l->busy || l->step_open || l->clear_requested) return ZARN_EBUSY;
    if (l->count > RIDER_CONTACT_QUEUE_MAX) return ZARN_ERANGE;
    uint64_t previous = 0;
    uint32_t seen = 0;
    const RiderContact* last = nullptr;
    for (const RiderContact* r = l->head; r; r = r->next) {
      // Counting against the stored length ends the walk even if the links form a loop.
      if (++seen > l->count) return ZARN_NOT_NOW;
      // A stamp's order must equal the rider's position in the collected list, so a changed rider
      // order is refused too.
      rc = record_check(*r, nullptr, s, (int32_t)i, previous);
      if (rc != ZARN_OK) return rc;
      previous = r->stamp.serial;
      last = r;
    }
    if (seen != l->count || last != l->tail) return ZARN_NOT_NOW;
    if (live(l->current)) {
      if (!l->ready) return ZARN_EBUSY;
      rc = record_check(l->current, l, s, (int32_t)i, previous);
      if (rc != ZARN_OK) return rc;
      // The next step has to move this live contact into the queue, which would fail with no room
      // left, so it is reported now.
      if (l->count == RIDER_CONTACT_QUEUE_MAX) return ZARN_ENOBUFS;
    }
  }
  return ZARN_OK;
}

int rider_contact_oldest_stamp(const RiderContactList* l, ContactStamp* out, uint32_t* has) {
  if (out) *out = {};
  if (has) *has = 0;
  if (!l || !out || !has) return ZARN_EINVAL;
  if (l->step_open || l->busy) return ZARN_EBUSY;
  int rc = oldest_error(l);
  if (rc != ZARN_OK) return rc;
  const RiderContact& r = l->head ? *l->head : l->current;
  if (live(r)) {
    *out = r.stamp;
    *has = 1;
  }
  return ZARN_OK;
}

int rider_contact_finish(RiderContact* r, const void* table) {
  if (!r) return ZARN_EINVAL;
  WorldObject* o = r->hit.object;
  const RiderWorldOps* w = rider_world_ops();
  // An object that no longer resolves, or lacks a token, leaves the record unchanged and still
  // returns success; the borrow is given back later by the reset.
  if (!o || !table || !r->borrowed || w->object_resolves(w->context, table, o) != 1 || !o->token ||
      (o->actor && !o->actor->token))
    return ZARN_OK;
  // Both tokens are taken before the borrow is returned, so the object is held throughout. If the
  // second take fails, the first is undone and the borrow stays.
  if (lifetime_token_take(o->token) != ZARN_OK) return ZARN_EOVERFLOW;
  LifetimeToken* at = o->actor ? o->actor->token : nullptr;
  if (at && lifetime_token_take(at) != ZARN_OK) {
    lifetime_token_release(o->token);
    return ZARN_EOVERFLOW;
  }
  LifetimeToken* old_ot = r->object_token;
  LifetimeToken* old_at = r->actor_token;
  r->object_token = o->token;
  r->actor_token = at;
  r->borrowed = 0;
  // The object is not read after this return, which may end the last borrow on it.
  world_object_return(o);
  lifetime_token_release(old_ot);
  lifetime_token_release(old_at);
  return ZARN_OK;
}

int rider_contact_deliver_one(RiderContact* r, Rider* rider, const RiderStepContext* c) {
  if (!r || !rider || !context_usable(c)) return ZARN_EINVAL;
  if (r->error) return r->error;
  WorldObject* o = r->hit.object;
  if (!o) return ZARN_OK;
  const RiderWorldOps* w = rider_world_ops();
  // The phase makes a repeated call resume where it stopped. If the exchange of the borrow fails,
  // the record stays handed, and the next call retries the exchange without calling the handler
  // again.
  if (r->phase == RIDER_CONTACT_RECORDED) {
    int rc = o->actor ? w->actor_contact_deliver(w->context, o->actor, rider, r, &r->response)
                      : w->script_contact_deliver(w->context, c->context->script_host, c->context, rider, r,
                                                  &r->response);
    // A handler failure is kept in the record and returned by later calls, so the handler does not
    // run a second time.
    if (rc != ZARN_OK) return r->error = rc;
    r->phase = RIDER_CONTACT_HANDED;
  }
  if (r->phase == RIDER_CONTACT_HANDED) {
    int rc = rider_contact_finish(r, c->context->course);
    if (rc != ZARN_OK) return rc;
    r->phase = RIDER_CONTACT_FINISHED;
  }
  return ZARN_OK;
}

int rider_contact_deliver_all(Rider* rider, const RiderStepContext* c) {
  RiderContactList* l = rider_contact_list(rider);
  if (!l || !context_usable(c)) return ZARN_EINVAL;
  if (l->busy || l->step_open) return ZARN_EBUSY;
  if (l->current.error) return l->current.error;
  ContactStamp oldest;
  uint32_t has = 0;
  int rc = rider_contact_oldest_stamp(l, &oldest, &has);
  if (rc != ZARN_OK) return rc;
  // Contacts stamped by a physics step go through the stamped delivery, which checks the session,
  // the serial and the halted physics.
  if (has && oldest.session) return ZARN_EBUSY;
  l->busy = 1;
  rc = ZARN_OK;
  while (l->head) {
    rc = rider_contact_deliver_one(l->head, rider, c);
    // On a requested clear the head is left linked, because ending the delivery clears the whole
    // list and frees it there.
    if (rc != ZARN_OK || l->clear_requested) break;
    unlink_head(l);
  }
  // The current contact is newer than the queued ones and goes last. It stays in its slot
  // afterwards, where a new impact on the same object can take over its tokens.
  if (rc == ZARN_OK && !l->head && !l->clear_requested) rc = rider_contact_deliver_one(&l->current, rider, c);
  return delivery_end(l, rc);
}

int rider_contact_deliver_stamped(Rider* rider, const RiderStepContext* c, const ContactStamp* stamp) {
  RiderContactList* l = rider_contact_list(rider);
  if (!l || !context_usable(c) || !stamp || !stamp->session || stamp->session != rider->links.race_session)
    return ZARN_EINVAL;
  if (l->step_open || l->busy) return ZARN_EBUSY;
  int rc = oldest_error(l);
  if (rc != ZARN_OK) return rc;
  const bool queued = l->head != nullptr;
  RiderContact* r = queued ? l->head : &l->current;
  // Only the oldest contact can be delivered, so a caller that skips one or repeats a finished one
  // is turned away.
  if (!live(*r) || !stamp_equal(r->stamp, *stamp)) return ZARN_NOT_NOW;
  RaceSession* s = stamp->session;
  // Handlers run only while physics is halted and the step that made the contact has finished.
  if (!s->physics.halted || s->physics.last_finished_serial < r->stamp.serial) return ZARN_EBUSY;
  l->busy = 1;
  rc = rider_contact_deliver_one(r, rider, c);
  if (rc == ZARN_OK && queued && !l->clear_requested) unlink_head(l);
  return delivery_end(l, rc);
}

int rider_contact_clear(RiderContactList* l) {
  if (!l) return ZARN_OK;
  // A running delivery still uses its record, so it must not be freed here.
  if (l->busy) return ZARN_EBUSY;
  while (l->head) unlink_head(l);
  l->clear_requested = 0;
  l->tail = nullptr;
  l->count = 0;
  l->step_open = 0;
  l->ready = 0;
  rider_contact_record_reset(&l->current);
  return ZARN_OK;
}

int rider_contact_reset_keep_step(RiderContactList* l) {
  if (!l) return ZARN_EINVAL;
  if (l->busy) {
    // The delivery in progress sees this flag and clears the list when it ends; success here means
    // only that the clear is noted.
    l->clear_requested = 1;
    return ZARN_OK;
  }
  const uint32_t open = l->step_open;
  const ContactStamp stamp = l->current.stamp;
  int rc = rider_contact_clear(l);
  if (rc != ZARN_OK) return rc;
  l->step_open = open;
  // Clearing also wipes the stamp, but later impacts of the open step rely on it being there
  // already.
  if (open) l->current.stamp = stamp;
  return ZARN_OK;
}

int rider_contact_holds_object(const RiderContactList* l, const WorldObject* o) {
  if (!l || !o) return 0;
  // Only borrows count; a finished contact that holds tokens alone does not report the object as
  // held.
  if (l->current.borrowed && l->current.hit.object == o) return 1;
  for (const RiderContact* r = l->head; r; r = r->next)
    if (r->borrowed && r->hit.object == o) return 1;
  return 0;
}

int rider_contact_at(const RiderContactList* l, uint32_t n, RiderContact* out) {
  if (out) *out = {};
  if (!l || !out) return ZARN_EINVAL;
  if (l->busy || l->step_open || l->clear_requested || l->current.error) return ZARN_EBUSY;
  // Queued contacts come first and the current one last. With two queued, 0 and 1 read the queue,
  // 2 the current slot, and 3 is out of range.
  if (n < l->count) {
    const RiderContact* r = l->head;
    for (uint32_t i = 0; r && i < n; ++i) r = r->next;
    if (!r) return ZARN_EINVAL;
    *out = *r;
    // The copy takes no references of its own, so it must not be reset and is good only while the
    // list keeps the record.
    out->next = nullptr;
    return ZARN_OK;
  }
  if (n > l->count) return ZARN_ERANGE;
  if (!live(l->current)) return ZARN_ENOENT;
  *out = l->current;
  out->next = nullptr;
  return ZARN_OK;
}

int rider_contact_restore(RiderContactList* l, const CollisionHit* hit, const RiderContactResponse* response,
                          const ContactStamp* stamp, uint32_t phase, uint32_t as_current) {
  if (!l || !hit || !response || !stamp || !stamp->session || stamp->serial == 0 || stamp->order < 0 ||
      stamp->order > 5 || phase > 1 || as_current > 1)
    return ZARN_EINVAL;
  // An occupied current slot refuses the restore, so queued contacts have to be restored first,
  // oldest to newest, and the current one last.
  if (l->busy || l->step_open || l->clear_requested || l->current.hit.object || l->count >= RIDER_CONTACT_QUEUE_MAX)
    return ZARN_EBUSY;
  // Built by the set on a fresh list of its own, then moved into place.
  RiderContactList fresh = {};
  // The usual set does the entry check and takes the references. The fresh list is not reset on
  // success, because its references pass to the target.
  int rc = rider_contact_set(&fresh, hit, response);
  if (rc != ZARN_OK) return rc;
  fresh.current.stamp = *stamp;
  // A contact restored as handed resumes at the borrow exchange, without a second call to its
  // handler.
  fresh.current.phase = phase;
  if (as_current) {
    RiderContact* keep = l->current.next;
    l->current = fresh.current;
    l->current.next = keep;
    l->ready = 1;
    return ZARN_OK;
  }
  RiderContact* r = (RiderContact*)calloc(1, sizeof(RiderContact));
  if (!r) {
    // Without memory for the queue record the references just taken have no owner, so they are
    // released here.
    rider_contact_record_reset(&fresh.current);
    return ZARN_ENOMEM;
  }
  *r = fresh.current;
  r->next = nullptr;
  if (l->tail) l->tail->next = r;
  else l->head = r;
  l->tail = r;
  ++l->count;
  return ZARN_OK;
}

int rider_contact_list_swap(RiderContactList* a, RiderContactList* b) {
  if (!a || !b || a == b) return ZARN_EINVAL;
  if (a->busy || a->step_open || a->clear_requested || b->busy || b->step_open || b->clear_requested)
    return ZARN_EBUSY;
  // The structures trade contents, queue pointers included, so no reference count changes. Stamps
  // travel with their contacts and keep their old rider order.
  RiderContactList t = *a;
  *a = *b;
  *b = t;
  return ZARN_OK;
}

void rider_contact_sim_fill(SimRiderOps* ops) {
  if (ops) ops->rider_contact_check_all = check_entry;
}
