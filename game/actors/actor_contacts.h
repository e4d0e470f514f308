// Rider contacts that an object's actor takes itself rather than a script: the world
// trigger (a trigger state of type 6, the head of its record) and the sway strip (kind 9),
// each counting the contacts it takes and keeping the last. Engine thread only.
#pragma once

#include <stdint.h>

struct Actor;

enum : uint32_t { WORLD_TRIGGER_TYPE = 6 };

struct WorldTrigger {
  // The trigger state every scripted kind links to: type, bound player (-1 none), enabled.
  uint32_t type;
  int32_t player;
  uint32_t enabled;
  uint32_t contacts;
  const void* last_contact;
};

// 22 for a missing trigger or contact, 129 for a trigger of another type; a disabled
// trigger takes nothing (0); else the contact is recorded (132 once the count is full).
int world_trigger_contact(WorldTrigger* trigger, const void* contact);
// The sway strip of a kind-9 actor: 22 for missing arguments or an actor that is not a
// bound strip, 16 while it retires, its latched error, else the contact is recorded.
int actor_contact_forward(Actor* actor, const void* contact);
