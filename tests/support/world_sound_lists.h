// World objects with sound lists, as the emitter sets leave them: the object's emitter link
// over a shape set without shapes whose values are the list, and the sound description
// pointing at it. Everything is held by pointer, so the record moves; the fields are public
// so that a test can take a part away (the list, the id array, the description).
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "game/actors/world_object.h"
#include "game/world/world_emitters.h"

struct WorldSoundObject {
  std::unique_ptr<WorldObject> object{new WorldObject()};
  std::vector<int32_t> ids;
  std::unique_ptr<WorldSoundList> list{new WorldSoundList()};
  std::unique_ptr<WorldSoundDescription> description{new WorldSoundDescription()};
  std::unique_ptr<WorldShapeSet> shapes{new WorldShapeSet()};
  std::unique_ptr<WorldEmitterEntry> emitter{new WorldEmitterEntry()};
  WorldObject* get() const { return object.get(); }
};

// The list's ids in part order (an empty list has a count of 0 and an id array).
inline WorldSoundObject world_sound_object(const std::vector<int32_t>& ids) {
  WorldSoundObject o;
  o.ids = ids;
  o.ids.reserve(1);
  o.list->ids = o.ids.data();
  o.list->count = (uint32_t)ids.size();
  o.description->list = o.list.get();
  o.object->refs = 1;
  o.emitter->shapes = o.shapes.get();
  o.object->emitter = o.emitter.get();
  o.object->sound = o.description.get();
  return o;
}
