#include "game/actors/actor_contacts.h"

#include <gtest/gtest.h>

#include "host/common/status.h"

// A world trigger takes contacts only as type 6 and while enabled; each one is counted and
// the last kept, and a full count refuses without changing the record.
TEST(WorldTrigger, TakesContactsByTypeAndEnabledFlag) {
  int first = 0, second = 0;
  struct Case {
    const char* name;
    uint32_t type, enabled;
    int rc;
    uint32_t contacts;
  } cases[] = {
      {"type 6, enabled", WORLD_TRIGGER_TYPE, 1, ZARN_OK, 1},
      {"disabled", WORLD_TRIGGER_TYPE, 0, ZARN_OK, 0},
      {"type 4", 4, 1, ZARN_ENOTSUP, 0},
      {"type 7", 7, 1, ZARN_ENOTSUP, 0},
  };
  for (const Case& c : cases) {
    WorldTrigger t = {c.type, -1, c.enabled, 0, nullptr};
    EXPECT_EQ(world_trigger_contact(&t, &first), c.rc) << c.name;
    EXPECT_EQ(t.contacts, c.contacts) << c.name;
    EXPECT_EQ(t.last_contact, c.contacts ? &first : nullptr) << c.name;
  }
  WorldTrigger t = {WORLD_TRIGGER_TYPE, -1, 1, 0, nullptr};
  EXPECT_EQ(world_trigger_contact(&t, &first), ZARN_OK);
  EXPECT_EQ(world_trigger_contact(&t, &second), ZARN_OK);
  EXPECT_EQ(t.contacts, 2u);
  EXPECT_EQ(t.last_contact, &second);
  t.contacts = UINT32_MAX;
  EXPECT_EQ(world_trigger_contact(&t, &first), ZARN_EOVERFLOW);
  EXPECT_EQ(t.last_contact, &second);
  EXPECT_EQ(world_trigger_contact(nullptr, &first), ZARN_EINVAL);
  EXPECT_EQ(world_trigger_contact(&t, nullptr), ZARN_EINVAL);
  EXPECT_EQ(actor_contact_forward(nullptr, &first), ZARN_EINVAL);
}
