/*
 * Fills a contact list by hand and checks two queries on it: the current-contact query follows the
 * phase of the current record, and the slot query follows the queue. A busy list, a latched error
 * and null arguments come back as error codes.
 */
#include "game/rider/contact/contact_current.h"

#include <gtest/gtest.h>

#include <memory>

#include "game/rider/contact/rider_contact.h"
#include "host/common/status.h"

TEST(ContactCurrent, ALiveRecordIsTheCurrentContactAndTheQueueHoldsTheSlot) {
  std::unique_ptr<RiderContactList> l(new RiderContactList());
  int found = -1, with_object = -1, held = -1;
  ASSERT_EQ(rider_contact_current(l.get(), &found, &with_object), ZARN_OK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(with_object, 0);
  int object = 0;
  l->current.hit.object = reinterpret_cast<WorldObject*>(&object);
  l->current.phase = RIDER_CONTACT_RECORDED;
  ASSERT_EQ(rider_contact_current(l.get(), &found, &with_object), ZARN_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(with_object, 1);
  l->current.phase = RIDER_CONTACT_FINISHED;
  ASSERT_EQ(rider_contact_current(l.get(), &found, &with_object), ZARN_OK);
  EXPECT_EQ(found, 0) << "a delivered record is no current contact";

  ASSERT_EQ(rider_contact_slot_held(l.get(), &held), ZARN_OK);
  EXPECT_EQ(held, 0);
  RiderContact queued = {};
  l->head = l->tail = &queued;
  l->count = 1;
  ASSERT_EQ(rider_contact_slot_held(l.get(), &held), ZARN_OK);
  EXPECT_EQ(held, 1);
  // The queued record is destroyed before the list, so the queue is emptied here to leave no
  // pointer to it.
  l->head = l->tail = nullptr;
  l->count = 0;

  l->busy = 1;
  EXPECT_EQ(rider_contact_current(l.get(), &found, &with_object), ZARN_EBUSY);
  l->busy = 0;
  l->current.error = 12;
  EXPECT_EQ(rider_contact_current(l.get(), &found, &with_object), 12) << "the latched error";
  EXPECT_EQ(found, 0);
  EXPECT_EQ(rider_contact_current(nullptr, &found, &with_object), ZARN_EINVAL);
  EXPECT_EQ(rider_contact_slot_held(l.get(), nullptr), ZARN_EINVAL);
  // Drops the pointer to the local object and the latched error before the list itself is
  // destroyed.
  l->current = RiderContact{};
}
