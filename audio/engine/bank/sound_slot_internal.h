// What the slot, monitor and host files share inside the library.
#pragma once

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "host/common/status.h"

SoundEngine* slot_engine(SoundHost* host);
SoundInstanceTable* slot_instances(SoundHost* host);

// A player operation under the engine lock.
template <typename F>
int locked(SoundHost* host, F f) {
  SoundEngine* e = slot_engine(host);
  if (!e) return ZARN_ENODEV;
  int rc = sound_engine_lock(e);
  if (rc != 0) return rc;
  rc = f();
  int u = sound_engine_unlock(e);
  return rc != 0 ? rc : u;
}

// Whether the slot's sound still plays, by kind.
int slot_plays(SoundHost* host, SoundSlot* slot, int32_t* out);
