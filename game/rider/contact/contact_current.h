// What the control dispatch asks of a rider's contact list before it picks the contact
// resolution: the current contact, whether queued contacts wait in the list, and the
// resolution of the rider's own list. Engine thread only.
#pragma once

struct Rider;
struct RiderContactList;
struct RiderStepContext;

// 22 for null arguments; 16 while a delivery runs; the list's
// latched error. Otherwise *found when the current record holds a live contact and
// *with_object when that contact is with a world object.
int rider_contact_current(const RiderContactList* list, int* found, int* with_object);
// Whether the list holds queued contacts waiting for their delivery: 22 for null.
int rider_contact_slot_held(const RiderContactList* list, int* held);
// The rider's own list delivered in its order with the step context.
int rider_contact_list_resolve(Rider* rider, const RiderStepContext* step);
