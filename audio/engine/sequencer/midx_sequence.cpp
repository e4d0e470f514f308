/*
 * Keeps the reference count of a shared sequence set through compare-exchange loops, and tells by
 * address, not by content, whether a sequence belongs to the set.
 */
#include "audio/engine/sequencer/midx_sequence.h"

#include "host/common/status.h"

int midx_set_retain(MidxSequenceSet* set) {
  if (!set || set->retiring || !set->loaded) return 0;
  uint32_t count = set->references.load();
  do {
    // One more would wrap to 0. A failed exchange reloads the count, so this limit is tested on
    // every try.
    if (count == UINT32_MAX) return 0;
  } while (!set->references.compare_exchange_weak(count, count + 1));
  return 1;
}

int midx_set_release(MidxSequenceSet* set) {
  if (!set) return ZARN_EINVAL;
  uint32_t count = set->references.load();
  do {
    if (count == 0) return ZARN_EINVAL;
  } while (!set->references.compare_exchange_weak(count, count - 1));
  return ZARN_OK;
}

int midx_set_has_sequence(const MidxSequenceSet* set, const MidxSequence* sequence) {
  if (!set || !sequence) return 0;
  for (uint32_t g = 0; g < MIDX_SET_GROUPS; ++g) {
    uint32_t n = set->group_counts[g] < MIDX_GROUP_SEQUENCES ? set->group_counts[g] : MIDX_GROUP_SEQUENCES;
    for (uint32_t i = 0; i < n; ++i) {
      if (&set->groups[g][i] == sequence) return 1;
    }
  }
  return 0;
}
