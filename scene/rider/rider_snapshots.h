// The riders' non-pose draw state of the last three simulation steps: after each step every
// roster rider's trail, pulse, wake and effect records are copied into the frame of that
// step's row, so that a frame drawn between two steps can draw each rider's effects with
// the poses sampled for the same row. Engine thread only; trail snapshots are shared with
// the draw lists through their atomic counts.
#pragma once

#include <stdint.h>

#include "scene/effects/rider_wake.h"
#include "scene/rider/rider_draw.h"
#include "scene/rider/rider_effect_stages.h"
#include "scene/rider/rider_trail_draw.h"

struct GameplayContext;
struct SceneGameplayState;
struct RiderTrailParams;

enum : uint32_t {
  RIDER_SNAPSHOT_FRAMES = 3,
  RIDER_SNAPSHOT_STEP_ROWS = 3,
};

// The copied effect records of one rider; the ring pointers point into this record.
struct RiderEffectsCopy {
  AirRing air;
  float air_entries[RIDER_AIR_ENTRIES][2][4];
  BoostRing boost;
  uint32_t boost_shown;
  float boost_entries[RIDER_BOOST_ENTRIES][2][4];
  uint8_t boost_valid[RIDER_BOOST_ENTRIES];
  BoostStreak boost_streaks[RIDER_BOOST_STREAKS];
  PlanesRing planes;
  RiderEffectSettings settings;
  float air_value;          // the rider's air float
  int32_t planes_selector;  // selector entry 62 at capture: the planes draw only with the same
};

enum : uint32_t { RIDER_PLANES_TEXTURE = 62 };

struct RiderSnapshotEntry {
  RiderDrawRider* rider;
  ModelHandle* model;
  uint32_t second_box;
  uint64_t generation;
  TrailSnapshot* trail;  // counted; null for no trail
  RiderPulseSnapshot pulse;
  RiderWakeSnapshot wake;
  RiderEffectsCopy effects;
};

struct RiderSnapshotFrame {
  RiderSnapshotEntry entries[RIDER_DRAW_MAX];
  uint64_t row;  // the step row the frame was captured for
  uint64_t epoch_count;
  const void* epoch;
  uint32_t count;
};

// The keys of the last scheduled draw.
struct RiderLastDraw {
  const void* epoch;
  uint64_t epoch_count;
  uint64_t slot;
  uint64_t anchor_row;
  uint64_t pair_time;
  uint32_t rate_a, rate_b;
};

struct RiderSnapshotSet {
  RiderSnapshotFrame frames[RIDER_SNAPSHOT_FRAMES];
  void* overlay;  // the scene frame's held overlay draw snapshot
  RiderLastDraw last_draw;
  uint32_t current;  // 0..2
};

// What a capture reads of the gameplay besides its rows: filled by the side that maps the
// session's riders for the draw. Null members are the missing links.
struct RiderSnapshotSource {
  const RiderRosterSource* roster;
  const DrawContext* context;  // the effect texture selector table
  const RiderEffectSettings* settings;
  const RiderPulseSession* pulse_session;
  const RiderTrailParams* trail_tuning;
  int32_t trail_word;
  uint32_t wake_word;
  const void* epoch;  // the session's pose epoch pointer and count
  uint64_t epoch_count;
};

// The simulation rows the sampling has been offered since its last reset, newest last.
struct RiderStepRows {
  uint64_t rows[RIDER_SNAPSHOT_STEP_ROWS];
  uint32_t count;  // 0..3
  uint32_t prepared;
};

// The gameplay's snapshot set slot, source link and rows in the scene's per-gameplay
// record; null while that record is not made.
RiderSnapshotSet** rider_snapshots_slot(const GameplayContext* gameplay);
const RiderSnapshotSource** rider_snapshot_source_slot(const GameplayContext* gameplay);
RiderStepRows* rider_step_rows(const GameplayContext* gameplay);
// Records an offered row: the oldest drops when three are held.
void rider_step_rows_push(RiderStepRows* rows, uint64_t row);

// After a step: 0; 22 without the scene record, source, settings or selector table; 16
// without a prepared row or with a row count outside 1..3; 120 for an empty roster; 12;
// the roster's or an entry's failure (the frame is left empty, the other two stay).
int rider_draw_snapshots_capture(GameplayContext* gameplay);
// The same over explicit parts, for callers that hold them.
int rider_draw_snapshots_capture_into(RiderSnapshotSet** slot, const RiderSnapshotSource* source,
                                      const RiderStepRows* rows);
// Releases the held overlay snapshot (through the release given, may be null), every
// frame's references and the set, and clears the slot.
void rider_draw_snapshots_free(RiderSnapshotSet** slot, void (*overlay_release)(void* overlay));
// The overlay slot's release: the draw snapshot the scene frame keeps there.
void rider_snapshots_overlay_release(void* overlay);

// The scene record's release of what the rider draw keeps in it: the snapshot set with the
// draw snapshot its overlay slot holds, and the held shadows' texture references.
void rider_scene_state_release(SceneGameplayState* state);
// The gameplay's held shadows in the scene's record, null while none is made; the record
// then releases them when it goes.
HeldShadows* rider_held_shadows_of(const GameplayContext* gameplay);

void** rider_snapshots_overlay_slot(RiderSnapshotSet* set);
// The frame with entries captured for the row, tried in order 0, 1, 2; null for none.
const RiderSnapshotFrame* rider_snapshots_find_row(const RiderSnapshotSet* set, uint64_t row);

// One entry from the rider's present state: 0; 22 null; 120 for a rider without a model,
// not active, with an error or a reset; 34 for a trail choice above 80; the copies' codes.
int rider_snapshot_entry_capture(RiderSnapshotEntry* entry, RiderDrawRider* rider, const RiderSnapshotSource* source);
// Drops the entry's trail snapshot and clears it.
void rider_snapshot_entry_release(RiderSnapshotEntry* entry);
// The air ring's live entries, the boost (when it shows) and the planes into the entry:
// 120 for a broken air or boost ring, 34 for planes out of range.
int rider_effects_snapshot(RiderSnapshotEntry* entry, const RiderEffectRecords* effects,
                           const RiderEffectSettings* settings);
