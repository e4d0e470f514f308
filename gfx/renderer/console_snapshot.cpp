#include "gfx/renderer/console_snapshot.h"

#include <stdlib.h>

#include "game/loop/game_neighbours.h"
#include "host/common/status.h"

// The game module's anchor is the snapshot of its start: no console settings words of its
// own, the loop's update count as the owner word.
struct ConsoleClockAnchor {
  ConsoleSettingsSnapshot* snapshot;
};

int console_settings_snapshot_create(ConsoleSettingsSnapshot** slot, const uint32_t* owner,
                                     const ConsoleSourceSettings* s, const ConsoleClockQuery* clock) {
  if (!slot || !owner || !s || !clock) return ZARN_EINVAL;
  if (*slot) return ZARN_EBUSY;
  if (!clock->query || (s->display_query && !s->query)) return ZARN_ENOTSUP;
  ConsoleSettingsSnapshot* n = (ConsoleSettingsSnapshot*)calloc(1, sizeof *n);
  if (!n) return ZARN_ENOMEM;
  *slot = n;
  n->owner = owner;
  n->words[0] = s->words[0];
  n->words[1] = s->words[1];
  n->byte = s->byte;
  n->flag = s->flag;
  n->stage = SNAPSHOT_STAGE_COPIED;
  if (s->display_query) {
    uint32_t m = 0, v = 0;
    const int rc = s->query(s->query_data, &m, &v);
    if (rc != 0) return rc;
    n->flag = (v == 0 || m != 2) ? 1 : 0;
  }
  n->stage = SNAPSHOT_STAGE_FLAG;
  ConsoleDateTime t = {};
  const int rc = clock->query(clock->data, &t);
  if (rc != 0) return rc;
  n->year = t.year;
  n->month = t.month;
  n->day = t.day;
  n->hour = t.hour;
  n->minute = t.minute;
  n->second = t.second;
  n->owner_word = *owner;
  n->stage = SNAPSHOT_STAGE_COMPLETE;
  return ZARN_OK;
}

void console_settings_snapshot_free(ConsoleSettingsSnapshot** slot) {
  if (!slot) return;
  free(*slot);
  *slot = nullptr;
}

namespace {

int anchor_create(void*, ConsoleClockAnchor** slot, ConsoleTimeFn time, void* data, const uint32_t* update_count) {
  if (!slot || !update_count) return ZARN_EINVAL;
  if (*slot) return ZARN_EBUSY;
  if (!time) return ZARN_ENOTSUP;
  ConsoleClockAnchor* a = (ConsoleClockAnchor*)calloc(1, sizeof *a);
  if (!a) return ZARN_ENOMEM;
  const ConsoleSourceSettings none = {};
  const ConsoleClockQuery clock = {data, time};
  const int rc = console_settings_snapshot_create(&a->snapshot, update_count, &none, &clock);
  if (rc == ZARN_ENOMEM) {
    free(a);
    return rc;
  }
  // A failed query leaves the partial snapshot in the anchor for the module to free.
  *slot = a;
  return rc;
}

void anchor_free(void*, ConsoleClockAnchor** slot) {
  if (!slot || !*slot) return;
  console_settings_snapshot_free(&(*slot)->snapshot);
  free(*slot);
  *slot = nullptr;
}

}  // namespace

void gfx_fill_game_console_snapshot(GameGraphicsOps* t) {
  if (!t) return;
  t->console_clock_anchor_create = anchor_create;
  t->console_clock_anchor_free = anchor_free;
}
