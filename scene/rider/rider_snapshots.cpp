/*
 * Keeps a ring of three frames, one per simulation row, each holding copies of every roster
 * rider's trail, pulse, wake and effect records. A capture picks the frame for the newest row,
 * empties it, fills it rider by rider and sets its row and count last, which is what makes it
 * findable by row. The set is allocated on the first capture and hangs from the scene's
 * per-gameplay record, whose release hook frees it together with the overlay snapshot and the held
 * shadow textures.
 */
#include "scene/rider/rider_snapshots.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_snapshot.h"
#include "gfx/texture/effect_textures.h"
#include "host/common/status.h"
#include "scene/effects/scene_state.h"

namespace {

void frame_clear(RiderSnapshotFrame* f) {
  // Goes over the whole array and not just count entries: a capture that fails midway has filled
  // entries while count is still 0, and their trail references must be dropped too.
  for (RiderSnapshotEntry& e : f->entries) rider_snapshot_entry_release(&e);
  f->count = 0;
  f->row = 0;
  f->epoch = nullptr;
  f->epoch_count = 0;
}

// The slots of a ring's live entries, walking back from the head.
template <class Fn>
void ring_walk(int32_t head, int32_t count, int32_t size, Fn fn) {
  // Head 1, count 3 and size 8 visit slots 1, 0 and 7. Adding size keeps the index from going
  // negative, provided head is in range and count is no larger than size, so callers check both
  // first.
  for (int32_t k = 0; k < count; k++) fn((head - k + size) % size);
}

// The ring exists, its counts are in range and every used entry is valid.
bool boost_ring_ok(const BoostRing* b) {
  if (!b->ring || !b->valid) return false;
  // The range test must come before the walk below, which indexes valid with the slots it derives
  // from head and count.
  if (b->count < 0 || b->count > (int32_t)RIDER_BOOST_ENTRIES || b->head < 0 ||
      b->head >= (int32_t)RIDER_BOOST_ENTRIES)
    return false;
  bool ok = true;
  ring_walk(b->head, b->count, RIDER_BOOST_ENTRIES, [&](int32_t i) { ok = ok && b->valid[i] != 0; });
  return ok;
}

// The selector table the live draw reads its trail choice from.
const int8_t* selector_table(const DrawContext* d) {
  return d->effect_textures ? d->effect_textures : (d->renderer ? d->renderer->effect_texture_table : nullptr);
}

}  // namespace

static_assert(RIDER_TRAIL_CHOICE_MAX == 80, "the trail choice bound");

RiderSnapshotSet** rider_snapshots_slot(const GameplayContext* g) {
  SceneGameplayState* st = scene_state_of(g);
  return st ? reinterpret_cast<RiderSnapshotSet**>(&st->rider_snapshots) : nullptr;
}

const RiderSnapshotSource** rider_snapshot_source_slot(const GameplayContext* g) {
  SceneGameplayState* st = scene_state_of(g);
  return st ? reinterpret_cast<const RiderSnapshotSource**>(&st->rider_snapshot_source) : nullptr;
}

static_assert(sizeof(RiderStepRows) <= SCENE_STEP_ROWS_BYTES, "the scene record's rows area");

RiderStepRows* rider_step_rows(const GameplayContext* g) {
  SceneGameplayState* st = scene_state_of(g);
  return st ? reinterpret_cast<RiderStepRows*>(st->step_rows) : nullptr;
}

void rider_step_rows_push(RiderStepRows* r, uint64_t row) {
  if (!r) return;
  if (r->count >= RIDER_SNAPSHOT_STEP_ROWS) {
    // With rows 5, 6, 7 held, pushing 8 leaves 6, 7, 8; the newest row stays at count - 1, where
    // the capture reads it.
    memmove(r->rows, r->rows + 1, sizeof(r->rows[0]) * (RIDER_SNAPSHOT_STEP_ROWS - 1));
    r->count = RIDER_SNAPSHOT_STEP_ROWS - 1;
  }
  r->rows[r->count++] = row;
  r->prepared = 1;
}

void rider_snapshot_entry_release(RiderSnapshotEntry* e) {
  if (!e) return;
  if (e->trail) trail_snapshot_release(e->trail);
  // Clearing the entry makes a second release harmless, since the trail pointer is then null.
  memset(e, 0, sizeof *e);
}

int rider_effects_snapshot(RiderSnapshotEntry* e, const RiderEffectRecords* fx, const RiderEffectSettings* settings) {
  if (!e || !settings) return ZARN_EINVAL;
  RiderEffectsCopy* c = &e->effects;
  memset(c, 0, sizeof *c);
  c->settings = *settings;
  if (!fx) return ZARN_OK;
  c->air_value = fx->rider.air;
  if (const AirRing* a = fx->air) {
    c->air = *a;
    // The struct copy brought along the live ring's pointer, so it is redirected to the storage in
    // this entry. The boost pointers below get the same treatment; an entry copied bytewise
    // elsewhere would still point into the old one.
    c->air.entries = c->air_entries;
    // A ring with fewer than two entries keeps its copied count, but its entries stay zero and its
    // head goes unchecked.
    if (a->count >= 2) {
      if (a->count > (int32_t)RIDER_AIR_ENTRIES || !a->entries || a->head < 0 ||
          a->head >= (int32_t)RIDER_AIR_ENTRIES)
        return ZARN_ENODATA;
      ring_walk(a->head, a->count, RIDER_AIR_ENTRIES,
                [&](int32_t i) { memcpy(c->air_entries[i], a->entries[i], sizeof c->air_entries[i]); });
    }
  }
  if (const BoostRing* b = fx->boost) {
    c->boost = *b;
    c->boost.ring = c->boost_entries;
    c->boost.valid = c->boost_valid;
    c->boost.streaks = c->boost_streaks;
    // When the boost does not show, boost_shown stays 0, the ring is not validated and its entry,
    // valid and streak arrays remain zero.
    if (rider_boost_shows(b, settings->boost_enable)) {
      if (!boost_ring_ok(b)) return ZARN_ENODATA;
      c->boost_shown = 1;
      ring_walk(b->head, b->count, RIDER_BOOST_ENTRIES, [&](int32_t i) {
        memcpy(c->boost_entries[i], b->ring[i], sizeof c->boost_entries[i]);
        c->boost_valid[i] = b->valid[i];
      });
      if (b->streaks) memcpy(c->boost_streaks, b->streaks, sizeof c->boost_streaks);
    }
  }
  if (const PlanesRing* p = fx->planes) {
    // Head is checked only when count is above 1; a shorter ring is copied as it is.
    if (p->count > 1 && (p->count > (int32_t)RIDER_PLANE_ENTRIES || p->head < 0 ||
                         p->head >= (int32_t)RIDER_PLANE_ENTRIES))
      return ZARN_ERANGE;
    c->planes = *p;
  }
  return ZARN_OK;
}

int rider_snapshot_entry_capture(RiderSnapshotEntry* e, RiderDrawRider* r, const RiderSnapshotSource* src) {
  if (!e || !r || !src || !src->context || !src->settings) return ZARN_EINVAL;
  if (!r->model || r->state != (int32_t)RIDER_STATE_ACTIVE || r->error != 0 || r->reset != 0) return ZARN_ENODATA;
  // Overwrites without releasing, so the entry must not hold a trail on entry; the frame capture
  // clears its frame beforehand for this reason.
  memset(e, 0, sizeof *e);
  e->rider = r;
  e->model = r->model;
  e->second_box = r->second_box;
  e->generation = r->generation;
  const int8_t* selectors = selector_table(src->context);
  if (!selectors) return ZARN_ENODATA;
  const int32_t choice = effect_texture_choice(selectors, RIDER_TRAIL_CHOICE_ENTRY);
  // The choice becomes the index of the selector lookup below, so it is bounded before use.
  if (choice < 0 || choice > (int32_t)RIDER_TRAIL_CHOICE_MAX) return ZARN_ERANGE;
  const RiderEffectRecords* fx = r->effects;
  int rc = 0;
  if (fx && fx->trail) {
    if (!src->trail_tuning) return ZARN_ENODATA;
    const int32_t entry = effect_texture_selector(src->context, (uint32_t)choice);
    TrailSettings settings;
    // Only the low 16 bits of the selector are kept, as a signed slot number.
    rc = trail_settings_build(&settings, src->trail_word, src->trail_tuning, (int16_t)(uint16_t)(entry & 0xFFFF));
    if (rc == 0) rc = rider_trail_snapshot(fx->trail, &settings, &e->trail);
  }
  if (rc == 0 && fx && fx->pulse_colour) {
    if (!src->pulse_session) {
      rc = ZARN_ENODATA;
    } else {
      rc = rider_pulse_views_compute(&e->pulse, fx->pulse_colour, &fx->rider, src->pulse_session, nullptr);
      e->pulse.texture_selector = effect_texture_selector(src->context, RIDER_PULSE_TEXTURE);
    }
  }
  if (rc == 0 && r->wake)
    rc = rider_wake_snapshot(r->wake, src->wake_word != 0, effect_texture_selector(src->context, RIDER_WAKE_TEXTURE),
                             &e->wake);
  if (rc == 0) rc = rider_effects_snapshot(e, fx, src->settings);
  // Has to follow rider_effects_snapshot, which zeroes the whole effects record before filling it.
  e->effects.planes_selector = effect_texture_selector(src->context, RIDER_PLANES_TEXTURE);
  // A later stage can fail after the trail snapshot was taken; the release returns that reference
  // and leaves the entry zeroed.
  if (rc != 0) rider_snapshot_entry_release(e);
  return rc;
}

int rider_draw_snapshots_capture_into(RiderSnapshotSet** slot, const RiderSnapshotSource* src,
                                      const RiderStepRows* rows) {
  if (!slot || !src || !src->settings || !src->context || !src->roster || !rows) return ZARN_EINVAL;
  if (!rows->prepared || rows->count < 1 || rows->count > RIDER_SNAPSHOT_STEP_ROWS) return ZARN_EBUSY;
  RiderDrawRider* roster[RIDER_DRAW_MAX] = {};
  uint32_t count = 0;
  if (int rc = race_session_draw_roster(src->roster, roster, &count)) return rc;
  if (count == 0) return ZARN_ENODATA;
  if (!*slot) {
    *slot = (RiderSnapshotSet*)calloc(1, sizeof(RiderSnapshotSet));
    if (!*slot) return ZARN_ENOMEM;
  }
  RiderSnapshotSet* set = *slot;
  const uint64_t row = rows->rows[rows->count - 1];
  // A single row means the sampling has just restarted, so the frames of the previous run are
  // dropped and the ring begins again at frame 0.
  if (rows->count == 1) {
    for (RiderSnapshotFrame& f : set->frames) frame_clear(&f);
    set->current = 0;
  } else {
    const RiderSnapshotFrame* cur = &set->frames[set->current % RIDER_SNAPSHOT_FRAMES];
    // Capturing the same row twice refills the current frame instead of advancing. Rows 10 and 11
    // use frames 0 and 1; a repeat for 11 stays on 1, and row 12 moves to 2.
    if (!(cur->count != 0 && cur->row == row)) set->current = (set->current + 1) % RIDER_SNAPSHOT_FRAMES;
  }
  RiderSnapshotFrame* f = &set->frames[set->current % RIDER_SNAPSHOT_FRAMES];
  // From here until count is set the frame counts as empty, so a lookup cannot return a partly
  // filled one.
  frame_clear(f);
  for (uint32_t i = 0; i < count; i++) {
    if (int rc = rider_snapshot_entry_capture(&f->entries[i], roster[i], src)) {
      frame_clear(f);
      return rc;
    }
  }
  f->row = row;
  f->count = count;
  f->epoch = src->epoch;
  f->epoch_count = src->epoch_count;
  return ZARN_OK;
}

int rider_draw_snapshots_capture(GameplayContext* g) {
  RiderSnapshotSet** slot = rider_snapshots_slot(g);
  const RiderSnapshotSource** src = rider_snapshot_source_slot(g);
  if (!slot || !src || !*src) return ZARN_EINVAL;
  // The code is kept and not returned at once, because a failed capture may already have allocated
  // the set, which needs the release hook below.
  const int rc = rider_draw_snapshots_capture_into(slot, *src, rider_step_rows(g));
  // The record frees the set it holds, with its overlay snapshot, when it goes.
  if (*slot) scene_state_of(g)->rider_release = rider_scene_state_release;
  return rc;
}

static_assert(sizeof(HeldShadows) == SCENE_HELD_SHADOWS_BYTES, "the scene record's held shadows");

void rider_snapshots_overlay_release(void* overlay) {
  DrawSnapshot* snapshot = static_cast<DrawSnapshot*>(overlay);
  draw_snapshot_free(&snapshot);
}

void rider_scene_state_release(SceneGameplayState* st) {
  if (!st) return;
  RiderSnapshotSet* set = static_cast<RiderSnapshotSet*>(st->rider_snapshots);
  // The scene frame's overlay snapshot goes with the set that holds it.
  rider_draw_snapshots_free(&set, rider_snapshots_overlay_release);
  // The free above cleared only the local pointer, so the record's own pointer is nulled here to
  // keep a later release from freeing the set again.
  st->rider_snapshots = nullptr;
  gameplay_shadow_textures_release(reinterpret_cast<HeldShadows*>(st->held_shadows));
}

HeldShadows* rider_held_shadows_of(const GameplayContext* g) {
  SceneGameplayState* st = scene_state_of(g);
  if (!st) return nullptr;
  // Installed here as well as in the capture, because held shadows can be in use before any
  // snapshot set exists.
  st->rider_release = rider_scene_state_release;
  return reinterpret_cast<HeldShadows*>(st->held_shadows);
}

void rider_draw_snapshots_free(RiderSnapshotSet** slot, void (*overlay_release)(void*)) {
  if (!slot || !*slot) return;
  RiderSnapshotSet* set = *slot;
  if (set->overlay && overlay_release) overlay_release(set->overlay);
  for (RiderSnapshotFrame& f : set->frames) frame_clear(&f);
  free(set);
  *slot = nullptr;
}

void** rider_snapshots_overlay_slot(RiderSnapshotSet* set) { return set ? &set->overlay : nullptr; }

const RiderSnapshotFrame* rider_snapshots_find_row(const RiderSnapshotSet* set, uint64_t row) {
  // The count test in the loop matters for row 0: a cleared frame also has row 0 and would
  // otherwise match.
  if (!set) return nullptr;
  for (const RiderSnapshotFrame& f : set->frames)
    if (f.count != 0 && f.row == row) return &f;
  return nullptr;
}
