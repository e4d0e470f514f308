// The contact list's current contact and queue as the control dispatch reads them.
#include "game/rider/contact/contact_current.h"

#include "game/rider/contact/rider_contact.h"
#include "host/common/status.h"

int rider_contact_current(const RiderContactList* l, int* found, int* with_object) {
  if (found != nullptr) *found = 0;
  if (with_object != nullptr) *with_object = 0;
  if (l == nullptr || found == nullptr || with_object == nullptr) return ZARN_EINVAL;
  if (l->busy) return ZARN_EBUSY;
  if (l->current.error != 0) return l->current.error;
  const RiderContact& cur = l->current;
  // The list records only contacts with world objects, so a live one is an object's.
  if (cur.hit.object == nullptr || cur.phase == RIDER_CONTACT_FINISHED) return ZARN_OK;
  *found = 1;
  *with_object = 1;
  return ZARN_OK;
}

int rider_contact_slot_held(const RiderContactList* l, int* held) {
  if (held != nullptr) *held = 0;
  if (l == nullptr || held == nullptr) return ZARN_EINVAL;
  *held = l->head != nullptr || l->count != 0 ? 1 : 0;
  return ZARN_OK;
}

int rider_contact_list_resolve(Rider* rider, const RiderStepContext* step) {
  return rider_contact_deliver_all(rider, step);
}
