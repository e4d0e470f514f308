// The riders' draw snapshots: the frame each step's row is captured into, the entry
// checks that leave a frame empty, and the copies of the effect records.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "game/rider/model/rider_effects.h"
#include "gfx/draw/draw_context.h"
#include "gfx/texture/effect_textures.h"
#include "scene/rider/rider_snapshots.h"

namespace {

struct Freed {
  void operator()(void* p) const { free(p); }
};

// Six active riders (two humans, four computers) with a model each, a context whose
// selector table gives trail choice 3, and the render settings' values.
struct Rig {
  std::unique_ptr<DrawContext, Freed> context{(DrawContext*)calloc(1, sizeof(DrawContext))};
  int8_t table[EFFECT_TEXTURE_TABLE_SIZE] = {};
  int models[RIDER_DRAW_MAX] = {};
  RiderDrawRider riders[RIDER_DRAW_MAX] = {};
  RiderRosterSource roster{};
  RiderEffectSettings settings{};
  RiderSnapshotSource source{};
  RiderStepRows rows{};
  RiderSnapshotSet* set = nullptr;

  Rig() {
    effect_texture_choice_set(table, RIDER_TRAIL_CHOICE_ENTRY, 3);
    context->effect_textures = table;
    for (uint32_t i = 0; i < RIDER_DRAW_MAX; i++) {
      riders[i].model = reinterpret_cast<ModelHandle*>(&models[i]);
      riders[i].state = RIDER_STATE_ACTIVE;
      riders[i].generation = 100 + i;
      riders[i].second_box = i & 1;
    }
    roster.humans[0] = &riders[0];
    roster.humans[1] = &riders[1];
    roster.human_count = 2;
    for (int i = 0; i < 4; i++) roster.computers[i] = &riders[2 + i];
    roster.computer_count = 4;
    roster.computers_drawn = 1;
    source.roster = &roster;
    source.context = context.get();
    source.settings = &settings;
    source.epoch = this;
    source.epoch_count = 7;
  }
  ~Rig() { rider_draw_snapshots_free(&set, nullptr); }
  int capture(uint64_t row) {
    rider_step_rows_push(&rows, row);
    return rider_draw_snapshots_capture_into(&set, &source, &rows);
  }
  void restart() { rows = {}; }
};

TEST(RiderSnapshotCapture, FrameChoiceFollowsTheRows) {
  Rig r;
  ASSERT_EQ(r.capture(10), 0);
  EXPECT_EQ(r.set->current, 0u);
  ASSERT_EQ(r.capture(11), 0);
  EXPECT_EQ(r.set->current, 1u);
  r.riders[3].generation = 555;
  ASSERT_EQ(r.capture(11), 0);  // the same row overwrites the current frame
  EXPECT_EQ(r.set->current, 1u);
  EXPECT_EQ(r.set->frames[1].entries[3].generation, 555u);
  ASSERT_EQ(r.capture(12), 0);
  ASSERT_EQ(r.capture(13), 0);  // round to frame 0
  EXPECT_EQ(r.set->current, 0u);
  EXPECT_EQ(r.rows.count, 3u);

  const RiderSnapshotFrame* f = rider_snapshots_find_row(r.set, 12);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f, &r.set->frames[2]);
  EXPECT_EQ(f->count, 6u);
  EXPECT_EQ(f->epoch, (const void*)&r);
  EXPECT_EQ(f->epoch_count, 7u);
  EXPECT_EQ(f->entries[2].rider, &r.riders[2]);
  EXPECT_EQ(f->entries[2].model, r.riders[2].model);
  EXPECT_EQ(f->entries[1].second_box, 1u);
  EXPECT_EQ(rider_snapshots_find_row(r.set, 10), nullptr);  // overwritten
  EXPECT_NE(rider_snapshots_find_row(r.set, 11), nullptr);

  // A history of one again: every frame cleared, frame 0 used.
  r.restart();
  ASSERT_EQ(r.capture(40), 0);
  EXPECT_EQ(r.set->current, 0u);
  EXPECT_EQ(r.set->frames[1].count, 0u);
  EXPECT_EQ(r.set->frames[2].count, 0u);
  EXPECT_EQ(rider_snapshots_find_row(r.set, 40), &r.set->frames[0]);
  EXPECT_EQ(rider_snapshots_find_row(r.set, 13), nullptr);
}

TEST(RiderSnapshotCapture, ARiderThatCannotBeCapturedLeavesTheFrameEmpty) {
  struct Case {
    const char* name;
    void (*change)(RiderDrawRider*);
  } cases[] = {
      {"not active", [](RiderDrawRider* d) { d->state = 6; }},
      {"error", [](RiderDrawRider* d) { d->error = 5; }},
      {"reset", [](RiderDrawRider* d) { d->reset = 1; }},
      {"no model", [](RiderDrawRider* d) { d->model = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    ASSERT_EQ(r.capture(10), 0);
    ASSERT_EQ(r.capture(11), 0);
    c.change(&r.riders[4]);
    EXPECT_EQ(r.capture(12), 120);
    EXPECT_EQ(r.set->current, 2u);
    EXPECT_EQ(r.set->frames[2].count, 0u);
    EXPECT_EQ(r.set->frames[2].entries[0].rider, nullptr);  // cleared again
    EXPECT_EQ(r.set->frames[0].count, 6u);
    EXPECT_EQ(r.set->frames[1].count, 6u);
    EXPECT_EQ(rider_snapshots_find_row(r.set, 12), nullptr);
  }
}

TEST(RiderSnapshotCapture, Preconditions) {
  Rig r;
  EXPECT_EQ(rider_draw_snapshots_capture_into(&r.set, &r.source, &r.rows), 16);  // no row
  r.rows.prepared = 1;
  EXPECT_EQ(rider_draw_snapshots_capture_into(&r.set, &r.source, &r.rows), 16);  // count 0
  r.rows.count = 4;
  EXPECT_EQ(rider_draw_snapshots_capture_into(&r.set, &r.source, &r.rows), 16);
  r.rows = {};
  r.source.settings = nullptr;
  EXPECT_EQ(r.capture(1), 22);
  r.source.settings = &r.settings;
  r.roster.human_count = 0;
  r.roster.computer_count = 0;
  EXPECT_EQ(r.capture(2), 120);
  EXPECT_EQ(r.set, nullptr);  // nothing made before the roster holds riders
  r.roster.human_count = 2;
  effect_texture_choice_set(r.table, RIDER_TRAIL_CHOICE_ENTRY, 81);
  EXPECT_EQ(r.capture(3), 34);
  effect_texture_choice_set(r.table, RIDER_TRAIL_CHOICE_ENTRY, 80);
  EXPECT_EQ(r.capture(4), 0);
}

TEST(RiderSnapshotEffects, RingsCopyTheirLiveEntries) {
  float air[RIDER_AIR_ENTRIES][2][4] = {};
  for (int i = 0; i < (int)RIDER_AIR_ENTRIES; i++) air[i][0][0] = (float)(i + 1);
  AirRing ring{air, 1, 3, 0.0f, 4};  // entries 1, 0 and 24
  float boost_ring[RIDER_BOOST_ENTRIES][2][4] = {};
  uint8_t valid[RIDER_BOOST_ENTRIES] = {};
  for (int i = 0; i < (int)RIDER_BOOST_ENTRIES; i++) boost_ring[i][1][2] = (float)(i + 1);
  valid[5] = valid[4] = 1;
  BoostRing boost{};
  boost.speed = 4.0f;
  boost.intensity = 1.0f;
  boost.head = 5;
  boost.count = 2;
  boost.ring = boost_ring;
  boost.valid = valid;
  PlanesRing planes{};
  planes.count = 3;
  planes.head = 2;
  planes.apex[1][3] = 9.0f;
  RiderEffectRecords fx{};
  fx.rider.air = 0.25f;
  fx.air = &ring;
  fx.boost = &boost;
  fx.planes = &planes;
  RiderEffectSettings settings{};
  settings.boost_enable = 1;

  RiderSnapshotEntry e{};
  ASSERT_EQ(rider_effects_snapshot(&e, &fx, &settings), 0);
  const RiderEffectsCopy& c = e.effects;
  EXPECT_EQ(c.air.entries, c.air_entries);
  EXPECT_EQ(c.air_entries[1][0][0], 2.0f);
  EXPECT_EQ(c.air_entries[0][0][0], 1.0f);
  EXPECT_EQ(c.air_entries[24][0][0], 25.0f);
  EXPECT_EQ(c.air_entries[2][0][0], 0.0f);  // not live
  EXPECT_EQ(c.air_entries[23][0][0], 0.0f);
  EXPECT_EQ(c.air_value, 0.25f);
  EXPECT_EQ(c.boost_shown, 1u);
  EXPECT_EQ(c.boost.ring, c.boost_entries);
  EXPECT_EQ(c.boost_entries[4][1][2], 5.0f);
  EXPECT_EQ(c.boost_entries[3][1][2], 0.0f);
  EXPECT_EQ(c.planes.apex[1][3], 9.0f);

  // A hidden boost is not checked nor copied.
  valid[4] = 0;
  settings.boost_enable = 0;
  ASSERT_EQ(rider_effects_snapshot(&e, &fx, &settings), 0);
  EXPECT_EQ(c.boost_shown, 0u);
  EXPECT_EQ(c.boost_entries[5][1][2], 0.0f);
  settings.boost_enable = 1;
  EXPECT_EQ(rider_effects_snapshot(&e, &fx, &settings), 120);  // a used entry not valid
  valid[4] = 1;
  boost.head = 20;
  EXPECT_EQ(rider_effects_snapshot(&e, &fx, &settings), 120);
  boost.head = 5;

  ring.count = 26;
  EXPECT_EQ(rider_effects_snapshot(&e, &fx, &settings), 120);
  ring.count = 2;
  ring.head = 25;
  EXPECT_EQ(rider_effects_snapshot(&e, &fx, &settings), 120);
  ring.head = 0;
  ring.entries = nullptr;
  EXPECT_EQ(rider_effects_snapshot(&e, &fx, &settings), 120);
  ring.count = 1;  // one entry needs no ring
  EXPECT_EQ(rider_effects_snapshot(&e, &fx, &settings), 0);

  planes.count = 4;
  EXPECT_EQ(rider_effects_snapshot(&e, &fx, &settings), 34);
  planes.count = 2;
  planes.head = 3;
  EXPECT_EQ(rider_effects_snapshot(&e, &fx, &settings), 34);
  planes.count = 1;  // one plane: no ring checks
  EXPECT_EQ(rider_effects_snapshot(&e, &fx, &settings), 0);
}

// A rider with a trail long enough to draw and a pulse colour: the entry holds a trail
// snapshot of its own, with the trail texture of the choice and the pulse's selector.
TEST(RiderSnapshotCapture, EntriesHoldTrailSnapshotsAndThePulseSelector) {
  Rig r;
  RiderTrail trail = {};
  const float u[3] = {0.25f, 0.5f, 0.125f}, point[4] = {1, 2, 3, 0}, dir[4] = {0, 0, 1, 0};
  ASSERT_EQ(rider_trail_create(&trail, u, point, dir), 0);
  trail.count = 40;
  trail.head = 39;
  RiderTrailParams params;
  rider_trail_params_defaults(&params);
  const float colour[4] = {1, 0.5f, 0.25f, 0.125f};
  RiderPulseSession session{};
  RiderEffectRecords fx{};
  fx.trail = &trail;
  fx.pulse_colour = colour;
  r.riders[1].effects = &fx;
  r.source.trail_tuning = &params;
  r.source.pulse_session = &session;
  const int32_t slot = 12, pulse = 0x55, planes = 0x66;
  memcpy(r.table + 4 * 3, &slot, 4);  // the texture of trail choice 3
  memcpy(r.table + 4 * RIDER_PULSE_TEXTURE, &pulse, 4);
  memcpy(r.table + 4 * RIDER_PLANES_TEXTURE, &planes, 4);

  ASSERT_EQ(r.capture(1), 0);
  const RiderSnapshotEntry& e = r.set->frames[0].entries[1];
  ASSERT_NE(e.trail, nullptr);
  EXPECT_EQ(e.trail->count, 1);
  EXPECT_EQ(e.trail->texture_slot, 12);
  EXPECT_EQ(e.pulse.texture_selector, 0x55);
  EXPECT_EQ(e.effects.planes_selector, 0x66);  // the planes draw only with the same
  EXPECT_EQ(memcmp(e.pulse.colour, colour, sizeof colour), 0);
  EXPECT_EQ(r.set->frames[0].entries[0].trail, nullptr);  // no trail record
  // A failing rider after the trail rider: the frame's snapshots are released (the leak
  // check at exit sees any left).
  r.riders[4].error = 1;
  EXPECT_EQ(r.capture(2), 120);
  EXPECT_EQ(r.set->frames[1].entries[1].trail, nullptr);
  r.riders[4].error = 0;
  // Without the trail tuning the trail cannot be built.
  r.source.trail_tuning = nullptr;
  EXPECT_EQ(r.capture(3), 120);
  r.source.trail_tuning = &params;
  ASSERT_EQ(r.capture(4), 0);
  rider_draw_snapshots_free(&r.set, nullptr);
  rider_trail_free(&trail);
}

int g_overlay_released = 0;
void overlay_release(void*) { g_overlay_released++; }

TEST(RiderSnapshotCapture, FreeReleasesTheOverlayAndClearsTheSlot) {
  Rig r;
  ASSERT_EQ(r.capture(1), 0);
  int overlay = 0;
  void** slot = rider_snapshots_overlay_slot(r.set);
  ASSERT_NE(slot, nullptr);
  *slot = &overlay;
  g_overlay_released = 0;
  rider_draw_snapshots_free(&r.set, overlay_release);
  EXPECT_EQ(r.set, nullptr);
  EXPECT_EQ(g_overlay_released, 1);
  rider_draw_snapshots_free(&r.set, overlay_release);  // an empty slot: nothing
  EXPECT_EQ(g_overlay_released, 1);
  EXPECT_EQ(rider_snapshots_overlay_slot(nullptr), nullptr);
}

}  // namespace
