/*
 * Stores a presentation switch and a mode name, and edits a short ordered list of anchor
 * addresses, refusing edits while the list's busy flag is set.
 */
#include "game/rider/control/race_presentation.h"

#include <string.h>

#include "host/common/status.h"

int presentation_state_active_set(PresentationState* s, int32_t on) {
  if (!s) return ZARN_EINVAL;
  s->on = on ? 1 : 0;
  s->active = on ? 1u : 0u;
  return 0;
}

int presentation_state_mode_set(PresentationState* s, const char* mode) {
  if (!s) return ZARN_EINVAL;
  memset(s->mode, 0, sizeof s->mode);
  s->has_mode = mode ? 1 : 0;
  // A name of 16 or more characters fills the array and leaves no terminating zero.
  if (mode) memcpy(s->mode, mode, strnlen(mode, sizeof s->mode));
  return 0;
}

namespace {

int anchor_index(const RaceViewAnchorList* l, const float* anchor) {
  // Compares addresses, so two arrays with equal floats count as different anchors.
  for (uint32_t i = 0; i < l->count; ++i)
    if (l->anchors[i] == anchor) return (int)i;
  return -1;
}

}  // namespace

int race_view_anchor_add(RaceViewAnchorList* l, const float anchor[4]) {
  if (!l || !anchor || l->count > RACE_VIEW_ANCHORS) return ZARN_EINVAL;
  if (l->busy) return ZARN_EBUSY;
  // Tested before the capacity, so a held anchor on a full list gives ZARN_EINVAL, not
  // ZARN_ENOSPC.
  if (anchor_index(l, anchor) >= 0) return ZARN_EINVAL;
  if (l->count == RACE_VIEW_ANCHORS) return ZARN_ENOSPC;
  l->anchors[l->count++] = anchor;
  return 0;
}

int race_view_anchor_remove(RaceViewAnchorList* l, const float anchor[4]) {
  if (!l || !anchor || l->count > RACE_VIEW_ANCHORS) return ZARN_EINVAL;
  if (l->busy) return ZARN_EBUSY;
  const int i = anchor_index(l, anchor);
  if (i < 0) return ZARN_EINVAL;
  // Keeps the order the race added them in.
  memmove(&l->anchors[i], &l->anchors[i + 1], (l->count - (uint32_t)i - 1) * sizeof l->anchors[0]);
  l->anchors[--l->count] = nullptr;
  return 0;
}
