// The loading page's sound over the sound system: the loading-screen bank's one instrument
// (bank slot 13), started detached at full volume scaled by the loading mix level and kept
// in a sound slot so that the stop can fade it out by its handle.
#include <string.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_params.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "ui/shell/loading_pictures.h"

namespace {

// The sound holds the slot's instrument word as the loading sound's own mark.
constexpr int32_t kSlotInstrument = 13;
constexpr uint32_t kInstrument = 0;
// The mix level the loading sound follows: the sound effects' group level.
constexpr uint32_t kLoadingMixLevel = 7;

// 22 not the usable live record, 1 off its owner thread, 16 while it or its host retires or
// is busy, 19 without its bank table or engine link.
int refusal(const SoundSystem* s) {
  if (!s || !s->services || !sound_system_usable(s)) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  if (s->host.retiring || s->host.busy || s->exiting) return ZARN_EBUSY;
  const BankSlotTable& b = s->host.banks;
  if (!b.slots || !b.blobs || !b.instances || b.count <= SOUND_LOADING_BANK_SLOT || !s->host.slots ||
      !s->host.params_made) {
    return ZARN_ENODEV;
  }
  return 0;
}

int32_t loading_bank(const SoundSystem* s) {
  const BankSlot& slot = s->host.banks.slots[SOUND_LOADING_BANK_SLOT];
  return slot.state == 1 ? slot.blob_index : -1;
}

int sound_start(void*, SoundSystem* system, int32_t* handle, uint32_t* second_status, uint32_t* slot_taken) {
  *handle = -1;
  *second_status = 0;
  *slot_taken = 0;
  int rc = refusal(system);
  if (rc) return rc;
  SoundHost* host = &system->host;
  SoundParams* params = &host->params;
  rc = sound_params_push(params);
  if (rc) return rc;
  const int32_t f = params->depth;
  params->volume[f] = SOUND_PARAMS_REFERENCE_VOLUME;
  params->frames[f].volume = (int8_t)SOUND_PARAMS_REFERENCE_VOLUME;
  float* level = &system->mix_levels[kLoadingMixLevel];
  params->volume_scale[f] = level;
  rc = sound_params_scale_volume(params, *level);
  if (!rc) {
    const int32_t bank = loading_bank(system);
    SoundResult played = {};
    sound_instrument_play_detached(&played, host->banks.blobs, host->banks.instances, host->banks.listeners,
                                   host->random, bank, kInstrument, &params->frames[f]);
    *handle = played.code;
    *second_status = (uint32_t)played.changed;
    if (played.error) {
      rc = played.error;
    } else if (played.code < 0) {
      rc = ZARN_EIO;  // nothing could be played
    } else if (played.changed) {
      rc = ZARN_EIO;
    } else {
      SoundSlot* slot = nullptr;
      rc = sound_slot_acquire(host, played.code, -1, kSlotInstrument, SOUND_PARAMS_REFERENCE_VOLUME, &slot);
      if (!rc && slot) {
        slot->bank = bank;
        *slot_taken = 1;
      }
    }
  }
  const int popped = sound_params_pop(params);
  return rc ? rc : popped;
}

int sound_stop(void*, SoundSystem* system, int32_t handle, uint32_t* stopped) {
  *stopped = 0;
  int rc = refusal(system);
  if (rc) return rc;
  SoundStopStatus status = {};
  rc = sound_slot_stop_by_id(&system->host, SOUND_SLOT_INSTANCE, handle, 1.0f, &status);
  // A handle no slot holds any longer reports finished: nothing is left to stop.
  if (status.finished) *stopped = 1;
  return rc;
}

const LoadingSoundOps kLoadingSound = {nullptr, sound_start, sound_stop};

}  // namespace

const LoadingSoundOps* product_loading_sound_ops(void) { return &kLoadingSound; }
