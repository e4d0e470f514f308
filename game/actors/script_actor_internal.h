// Steps the basic and generic actors share.
#pragma once

#include <stdint.h>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"

// Retires the actor a creation took over, held through its lifetime record. Once it has
// gone both links are cleared and a retirement error is kept in *retire_error (first one
// only); until then the answer is the retire's, or 16.
int script_source_retire(Actor** source, ActorLifetime** lifetime, int32_t* retire_error);
// The object's state word back from its saved high half with bit 1 set; the bits of keep
// stay as they are.
void script_object_state_restore(WorldObject* object, uint32_t keep);
