// What the slot, monitor and host files share inside the library.
#pragma once

#include "audio/engine/bank/sound_slot.h"

SoundEngine* slot_engine(SoundHost* host);
SoundInstanceTable* slot_instances(SoundHost* host);
// Whether the slot's sound still plays, by kind.
int slot_plays(SoundHost* host, SoundSlot* slot, int32_t* out);
