// The world contacts of a rider. The impact resolution records the contact of a hit on a
// world object that asks for contact reports; each physics step closes the contact it
// recorded, the next preframe queues it, and the queued contacts are delivered later in a
// global order (physics step serial, then the rider's position in the frame) to the
// object's course script or its attached actor. A waiting contact holds a borrow of its
// object so that the object cannot be destroyed under it; after delivery the borrow is
// exchanged for references on the object's and its actor's lifetime tokens. Engine thread
// only; the busy flag refuses changes while a delivery calls out.
#pragma once

#include <stdint.h>

#include "game/actors/triangle_tests.h"

struct LifetimeToken;
struct RaceSession;
struct Rider;
struct RiderStepContext;

enum : uint32_t {
  RIDER_CONTACT_QUEUE_MAX = 64,
  RIDER_CONTACT_RECORDED = 0,
  RIDER_CONTACT_HANDED = 1,
  RIDER_CONTACT_FINISHED = 2,
};

// The step that recorded a contact: the session's physics step serial and the rider's
// position in that step's frame order (0..5). Empty outside a step.
struct ContactStamp {
  RaceSession* session;
  uint64_t serial;
  int32_t order;
  int32_t pad;
};

// The impact response the rider's hit response filled for the hit.
struct RiderContactResponse {
  float rows[3][4];
  uint32_t word;
};

// One contact. The hit's mesh record and mesh list are the world data entry and its
// world data block (both or neither); the block is retained by the record.
struct RiderContact {
  CollisionHit hit;
  RiderContactResponse response;
  ContactStamp stamp;
  LifetimeToken* object_token;
  LifetimeToken* actor_token;
  uint32_t borrowed;  // the record holds one borrow of the object
  uint32_t phase;     // RIDER_CONTACT_*
  int32_t error;      // the record's own; in the list's current record the list's sticky error
  uint32_t pad;
  RiderContact* next;  // queue link
};

// The current contact, then the queue of the earlier ones, oldest first.
struct RiderContactList {
  RiderContact current;
  RiderContact* head;
  RiderContact* tail;
  uint32_t count;  // queued records, at most 64
  uint32_t step_open;
  uint32_t ready;  // the current contact was closed by its step and waits to be queued
  uint32_t busy;   // a delivery runs
  uint32_t clear_requested;
  uint32_t pad;
};

// The rider's own list (kept in the rider record).
RiderContactList* rider_contact_list(Rider* rider);

int rider_contact_set(RiderContactList* list, const CollisionHit* hit, const RiderContactResponse* response);
int rider_contact_step_open(RiderContactList* list, RaceSession* session, uint64_t serial, uint32_t order);
int rider_contact_commit(RiderContactList* list);
int rider_contact_step_close(RiderContactList* list);
int rider_contact_pending(const RiderContactList* list);
// The simulation step's hand-over check over the session's frame riders.
int rider_contact_check_all(RaceSession* session);

int rider_contact_oldest_stamp(const RiderContactList* list, ContactStamp* out, uint32_t* has_stamp);
int rider_contact_deliver_all(Rider* rider, const RiderStepContext* context);
int rider_contact_deliver_stamped(Rider* rider, const RiderStepContext* context, const ContactStamp* stamp);
int rider_contact_deliver_one(RiderContact* record, Rider* rider, const RiderStepContext* context);
int rider_contact_finish(RiderContact* record, const void* table);

int rider_contact_clear(RiderContactList* list);
int rider_contact_reset_keep_step(RiderContactList* list);
void rider_contact_record_reset(RiderContact* record);
int rider_contact_holds_object(const RiderContactList* list, const WorldObject* object);

// Replays: the n-th record (the queued ones, then the current one while live), a restore
// into the queue or as the current record, and the exchange of two lists.
int rider_contact_at(const RiderContactList* list, uint32_t n, RiderContact* out);
int rider_contact_restore(RiderContactList* list, const CollisionHit* hit, const RiderContactResponse* response,
                          const ContactStamp* stamp, uint32_t phase, uint32_t as_current);
int rider_contact_list_swap(RiderContactList* a, RiderContactList* b);

struct SimRiderOps;
// The simulation's rider entry this library builds: rider_contact_check_all.
void rider_contact_sim_fill(SimRiderOps* ops);
