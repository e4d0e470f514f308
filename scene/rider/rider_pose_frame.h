// The rider draw sets of display frames: one sampled between the last two simulation steps
// (the camera from the view history, each rider's pose between two published poses, the
// rest of its draw state from the snapshot frame of the same row), and one built from the
// riders' current state for frames held by an event or an overlay, smoothed between two
// event frames of one 60 Hz frame. A frame without a consistent sample is deferred (11)
// with a cause word. Engine thread only.
#pragma once

#include <stdint.h>

#include "scene/rider/rider_pose_sample.h"

struct CameraViewSet;
struct GameplayContext;
struct PoseTimeline;

// What the sampling reads of the gameplay, its session, its packet and its links. Filled
// from the gameplay by rider_pose_frame_source_of; tests script it.
struct RiderPoseFrameSource {
  RiderSampleGameplay gameplay;  // the session's epoch pair, clock start, step, row, history, rates, links
  const void* owner;             // the gameplay: the sets' owner and the view set's
  uint32_t owner_thread;         // 1 on the engine thread
  uint32_t busy;                 // the gameplay or the session is busy
  int32_t session_error, packet_error;  // latched
  uint32_t session_ready;               // the session is ready and its gameplay is this one
  uint32_t packet_prepared;             // a simulation packet is prepared (live step or replay feed)
  const void* packet_epoch;             // the epoch pair the packet's owner answers
  uint64_t packet_epoch_count;
  uint64_t session_step;  // the session's completed steps
  uint32_t phase;         // the session phase: the sample traces print in the race (5)
  // The current-state set's cases.
  uint32_t event_state;     // 0, 3 (PreRace) or 6 (EndRace)
  uint32_t in_event_phase;  // the session is in the event state's phase
  uint32_t hold_flag;       // the gameplay's hold flag
  uint32_t module_hold;     // the game module's hold bit
  uint32_t held_snapshot;   // a held draw snapshot exists
  uint32_t holds_set;       // the gameplay holds a current draw set
  uint32_t draw_hold;       // the gameplay's draw-hold word: a sampled set draws only at 0
  uint64_t* shown_step;     // the gameplay's shown step; null: none kept
  HeldShadows* held_shadows;  // the intro's and countdown's held shadows; null: none kept
  uint64_t anchor_step, anchor_row_time;  // 0 without an anchor
  uint64_t serial;                        // the gameplay serial
  uint8_t view_key[64];                   // the render settings' view key
  const FixedClock* clock;                // the clock the frame samples
  uint64_t now;                           // monotonic ns
  const RiderRosterSource* roster;
  const CameraViewHistory* history;
  const CameraViewSet* views;
  RiderSnapshotSet* snapshots;
  const RiderSnapshotSource* snapshot_source;  // the current-state set's entry captures
  DrawContext* context;
  void** pose_history;  // the gameplay's pose history slot
  // The rider's published pose timeline; null reads the caller's Rider.
  const PoseTimeline* (*timeline)(void* context, const RiderDrawRider* rider);
  void* timeline_context;
};

// From the gameplay, its session and the scene's per-gameplay record at `now`. The links no
// landed record holds (the owner thread, the event state's holds, the view key) are left
// for the caller; the roster and draw context come from the snapshot source link. 22 null.
int rider_pose_frame_source_of(GameplayContext* gameplay, uint64_t now, RiderPoseFrameSource* out);

// 0 with the set in the empty *slot; 11 deferred (*wake the time to try again, 0 none); 16
// busy; 16385 for changed clocks, epochs, keys or world; 22; 1 off the owner thread; 120;
// 12; the latched errors. Rate words a (the display rate) and b (1); source 1 fallback,
// 0 overlay. Every failure after the allocation frees the set.
int rider_pose_sample(const RiderPoseFrameSource* source, uint32_t rate_a, uint32_t rate_b, uint32_t frame_source,
                      RiderDrawSet** slot, uint64_t* wake);

// The current-state set: 0; 16 outside the allowed event and overlay cases or busy; 120; 11
// for a model without a current pose; 12; 16385; a capture's code. With an event state the
// pose history advances.
int rider_draw_set_build_current(const RiderPoseFrameSource* source, uint32_t frame_source, RiderDrawSet** slot);

// 0 and the set's sampled camera in *out when nothing changed; else 16385. 22 null.
int rider_draw_set_camera_check(const RiderDrawSet* set, const RiderPoseFrameSource* source, CameraViewSnapshot* out);

// 1 when the scene may rejoin the sampled draw at the anchor step, recording the anchor in
// the snapshot set and scheduling the scene wake; else 0.
int rider_snapshot_anchor_check(const RiderPoseFrameSource* source);

// The poses of the last two event frames, older then newer.
struct RiderPoseHalf {
  CameraViewSnapshot camera;
  uint64_t serial;
  uint64_t time;
  const void* epoch;
  uint64_t epoch_count;
  uint32_t event_state;
  uint8_t view_key[64];
  uint32_t count;
  PoseBuffer* poses[RIDER_DRAW_MAX];  // retained
  ModelHandle* models[RIDER_DRAW_MAX];  // compared only
  RiderDrawHeader headers[RIDER_DRAW_MAX];
};
struct RiderPoseHistory {
  RiderPoseHalf halves[2];  // older, newer
};

// Advances the history with a current-state set and smooths it within one 60 Hz frame of
// the last event frame: 0; 16385 without a history for an overlay set or for halves that
// no longer match; 12; 132 at a full count; 22 null.
int rider_pose_history_advance(const RiderPoseFrameSource* source, RiderDrawSet* set);
// Releases both halves' poses, frees the history and clears the slot.
void rider_pose_history_clear(void** slot);
// The gameplay's slot in the scene's per-gameplay record; null while none is made.
void** rider_pose_history_slot(const GameplayContext* gameplay);

// The pose draw header of a published pose: position, orientation, the up axis of its
// matrix, the box (bounds centre and half size), the occlusion sphere (state), the second
// box only with its flag, valid when sampled.
void rider_draw_header_of_entry(const struct PoseTimelineEntry* entry, RiderDrawHeader* out);
