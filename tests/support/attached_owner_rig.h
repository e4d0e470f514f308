// Owners of an attachments set for the record tests and seeds: a world whose handles every
// build repeats (the owner's object in slot 0 of table 0, a spare object in slot 1, one
// straight spline of three nodes in spline slot 0), the owners of every class that carries
// a set (basic actors 0, 13 and 17, the impulse prop, the hinged prop), and a set with one
// of each part.
#pragma once

#include <stdint.h>

#include <vector>

#include "game/actors/prop_actor.h"
#include "tests/support/class_record_rig.h"
#include "tests/support/impulse_sway_rig.h"

// A one-part model without animation for hinged props.
extern const PropModel kAttachedPropModel;

struct AttachedWorld {
  RecordStreamDouble streams;
  ImpulseSwayRig rig;
  const ActorKindOps* before2 = nullptr;
  WorldObject* o = nullptr;
  WorldObject* spare = nullptr;
  uint32_t spline = 0;
  uint64_t spare_borrows = 0;
  int16_t frames[4] = {10, 11, 12, 13};
  TextureSlotDescriptor animated = {frames, 4, 1, 77, 1};

  AttachedWorld();
  ~AttachedWorld();
  AttachedWorld(const AttachedWorld&) = delete;
  AttachedWorld& operator=(const AttachedWorld&) = delete;
  ActorSpawnContext* spawn() { return rig.context.spawn; }
};

// The owner of the class (0, 13, 17, 14 or the hinged prop's 4) on the world's object with
// values of its own; null when it could not be made.
Actor* attached_owner_make(AttachedWorld& w, uint32_t klass);
// One of each part on the object's set: a controller following the spare object, a UV
// scroll, a texture animation, an impulse on the spare object, a sprite, an emitter (last,
// so it leads the particle list) and a carried spline. Without texture or emitter when
// asked, for worlds that have neither.
int attached_owner_dress(AttachedWorld& w, bool texture = true, bool emitter = true);
// The owner's record: the class table's writer, or the hinged prop's with the world's tables.
std::vector<uint8_t> attached_owner_write(AttachedWorld& w, Actor* a, int* rc, size_t capacity = SIZE_MAX);
// One record of the class read back; *left the bytes not read.
int attached_owner_read(AttachedWorld& w, uint32_t klass, const std::vector<uint8_t>& bytes, Actor** slot,
                        size_t* left = nullptr);
