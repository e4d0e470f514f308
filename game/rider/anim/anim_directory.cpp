/*
 * Keeps, for each entry of a fixed clip table, the place where that clip is loaded. Init copies
 * ids and records out of the static rows, and registering a bank matches its clip ids against them
 * to fill in locations. The slot table's lock is held while a bank is walked.
 */
#include "game/rider/anim/anim_directory.h"

namespace {

enum : uint8_t { ANIM_AUTHORED = 0, ANIM_PLACEHOLDER = 1 };

#define ANIM_ROW(id, kind, mode, end, layer, blend, start, fade, tag) \
  {id, {kind, mode, end, layer, blend, start, fade}, tag},
const AnimClipRow kRows[ANIM_DIRECTORY_CLIPS] = {
#include "game/rider/anim/anim_clip_rows.inc"
};
#undef ANIM_ROW

int walk(AnimDirectory* d, uint32_t slot, bool add) {
  if (!d || slot >= ANIM_BANK_SLOT_COUNT) return 0;
  if (anim_bank_lock(d->slots)) return 0;
  int ok = 0;
  const AnimBank* bank = d->slots->banks[slot];
  if (bank && bank->clip_count <= ANIM_DIRECTORY_MAX_BANK_CLIPS) {
    for (uint32_t k = 0; k < bank->clip_count; ++k) {
      int32_t index = anim_directory_find(d, bank->clips[k].id);
      if (index < 0) continue;
      // The slot takes the low byte and the clip index the 24 bits above it: clip 3 of slot 0
      // gives 0x300. The bank size limit of 2^24 keeps k within those bits.
      d->locations[index] = add ? (slot | k << 8) : ANIM_BANK_NO_SLOT;
    }
    ok = 1;
  }
  if (anim_bank_unlock(d->slots)) return 0;
  return ok;
}

}  // namespace

const AnimClipRow* anim_clip_rows(void) { return kRows; }

void anim_directory_init(AnimDirectory* d, AnimBankSlots* slots) {
  if (!d) return;
  d->slots = slots;
  for (uint32_t i = 0; i < ANIM_DIRECTORY_CLIPS; ++i) {
    d->clip_ids[i] = kRows[i].clip_id;
    d->locations[i] = ANIM_LOCATION_NONE;
  }
  // Locations reset on each init, but records are copied once, so later changes to them survive
  // another init.
  if (!d->records_filled) {
    for (uint32_t i = 0; i < ANIM_DIRECTORY_RECORDS; ++i) d->records[i] = kRows[i].record;
    d->records_filled = 1;
  }
}

int32_t anim_directory_find(const AnimDirectory* d, uint32_t clip_id) {
  if (!d || !clip_id) return -1;
  for (uint32_t i = 0; i < ANIM_DIRECTORY_CLIPS; ++i) {
    if (d->clip_ids[i] == clip_id) return (int32_t)i;
  }
  return -1;
}

int anim_directory_register_bank(AnimDirectory* d, uint32_t slot) { return walk(d, slot, true); }
int anim_directory_unregister_bank(AnimDirectory* d, uint32_t slot) { return walk(d, slot, false); }
