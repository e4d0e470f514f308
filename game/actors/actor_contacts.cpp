/*
 * Counts the contacts of a trigger or sway strip and keeps the last one; every refusal comes
 * before the first write, so a refused contact leaves the record as it was.
 */
#include "game/actors/actor_contacts.h"

#include "game/actors/actor.h"
#include "game/actors/sway_strip.h"
#include "host/common/status.h"

int world_trigger_contact(WorldTrigger* t, const void* contact) {
  if (t == nullptr || contact == nullptr) return ZARN_EINVAL;
  if (t->type != WORLD_TRIGGER_TYPE) return ZARN_ENOTSUP;
  if (t->enabled == 0) return ZARN_OK;
  // Refusing at the maximum keeps the count from wrapping to 0.
  if (t->contacts == UINT32_MAX) return ZARN_EOVERFLOW;
  ++t->contacts;
  t->last_contact = contact;
  return ZARN_OK;
}

int actor_contact_forward(Actor* a, const void* contact) {
  if (a == nullptr || contact == nullptr) return ZARN_EINVAL;
  SwayStrip* s = sway_strip_of(a);
  if (s == nullptr || a->bound == 0) return ZARN_EINVAL;
  if (s->retiring) return ZARN_EBUSY;
  if (s->error) return s->error;
  if (s->contacts == UINT32_MAX) return ZARN_EOVERFLOW;
  ++s->contacts;
  s->last_contact = contact;
  return ZARN_OK;
}
