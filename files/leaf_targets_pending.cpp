// Link-time stand-ins for the sound bank slots until they are built: nothing can be
// loaded, so nothing needs releasing.
#include "files/leaf_targets.h"
#include "host/common/status.h"

int sound_bank_load_leaf(SoundBankSlots*, int32_t, ArchiveIndex*, ArchiveNode*, int32_t* slot, int32_t* error) {
  if (slot) *slot = -1;
  if (error) *error = ZARN_ENOTSUP;
  return 0;
}

int32_t sound_bank_slot_error(SoundBankSlots*, int32_t) { return 0; }

int sound_bank_unload_leaf(SoundBankSlots*, int32_t, int32_t* done) {
  if (done) *done = 1;
  return 0;
}
