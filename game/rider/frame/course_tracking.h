// Course tracking, the course stage of the rider chain: after each physics step, for each
// rider of the frame, its place on its course path, the checkpoint keys and markers it
// passes, path switches at forks, the finish with its time-out and disqualification, and
// the finish handling (time, camera shot, sound). Also the ordered resolution of rider
// contacts across the session's riders. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/contact/path_follow.h"
#include "host/common/results.h"

struct CoursePath;
struct RaceSession;
struct RaceSessionOps;
struct Rider;
struct RiderPathMarker;
struct RiderStepContext;

// A checkpoint key of a path: the remaining distance at which it lies.
struct CoursePathKey {
  float remaining;  // 0 ends the list
  int32_t value;
};

// What tracking reads of the game module and its event.
struct CourseInfo {
  int32_t course_id;    // 0..22
  int8_t category;
  uint8_t session_byte;
  uint8_t config3;       // 1: checkpoints are passed
  int32_t game_state;    // the gameplay's state word
  uint32_t has_game_data;
  uint8_t data_flags;    // bit 1: no data slot check, no time-out
  uint32_t data_flag_word;
  const int32_t* course_kinds;  // 23 entries
};

struct CourseEventInfo {
  int32_t current;
  int32_t round;
  uint8_t flag_a;
  uint32_t elapsed;
  uint8_t flag_b;
};

// The neighbours of course tracking; the unbuilt entries answer 129 (the path queries
// default to the course path library's own).
struct CourseTrackingOps {
  void* context;
  int (*step_context)(void* context, RaceSession* session, RiderStepContext* out);
  int (*physics_run)(void* context, RaceSession* session, uint32_t* done);
  int (*physics_stop)(void* context, RaceSession* session, StepResult* out);
  int (*contacts_apply)(void* context, RaceSession* session, Rider* rider, const RiderStepContext* step);
  int (*course_info)(void* context, RaceSession* session, CourseInfo* out);
  int (*event_get)(void* context, RaceSession* session, CourseEventInfo* out);
  int (*event_finish_flag)(void* context, RaceSession* session, uint8_t* out);
  int (*data_slot_ready)(void* context, Rider* rider, int32_t* ready);
  // The path's key list (null with 0 when it has none).
  int (*path_keys)(void* context, const CoursePath* path, const CoursePathKey** keys, uint32_t* count);
  // Up to 3 candidate paths near the point.
  int (*paths_near)(void* context, const RiderStepContext* step, const float point[4], const CoursePath** out,
                    uint32_t* count);
  float (*lookahead)(void* context, const RiderStepContext* step);
  int (*path_step)(void* context, Rider* rider, const RiderStepContext* step);
  // The checkpoint: the event's test for the rider's slot, the HUD message, the speech.
  int (*checkpoint_test)(void* context, RaceSession* session, int32_t slot, int32_t argument, int32_t* hit);
  int (*hud_show)(void* context, Rider* rider, int32_t message, float seconds);
  // The game module's sound system (null when missing).
  int (*module_sound)(void* context, RaceSession* session, void** out);
  int (*split_record)(void* context, RaceSession* session, int32_t slot, int32_t value);
  int (*finish_prepare)(void* context, Rider* rider);
  int (*finish_commit)(void* context, Rider* rider);
  int (*camera_finish)(void* context, RaceSession* session, int32_t player, uint32_t tick);
  int (*camera_release)(void* context, RaceSession* session, int32_t player, StepResult* out);
  // *bound 1 when the rider has a sound system; *done 1 when the finish sound is over.
  int (*finish_sound)(void* context, Rider* rider, uint32_t* done, uint32_t* bound);
  int (*finish_sound_stop)(void* context, Rider* rider, StepResult* out);
  int (*sound_cue)(void* context, Rider* rider, uint32_t cue);
  int (*feedback_step)(void* context, Rider* rider);
  void (*position_publish)(void* context, Rider* rider);
};
const CourseTrackingOps* course_tracking_ops_unbuilt(void);
const CourseTrackingOps* course_tracking_ops(void);
// Installs a table (null: the unbuilt one) and gives back the previous one.
const CourseTrackingOps* course_tracking_ops_install(const CourseTrackingOps* ops);

// The course stage entries: a whole frame, and the end of a tick-begun split frame.
int course_tracking_run(RaceSession* session, uint32_t* done);
int course_tracking_run_split(RaceSession* session, uint32_t* done);
int course_tracking_step(RaceSession* session, uint32_t* done, uint32_t split);
int course_tracking_stop(RaceSession* session, StepResult* out);

int course_path_switch(RaceSession* session, Rider* rider, const RiderStepContext* step, uint32_t near_end);
int course_region_enter(RaceSession* session, Rider* rider, const RiderPathMarker* marker,
                        const RiderStepContext* step);
// One pass of the finish handling from the session's finish state; 22 above state 6.
int rider_finish_step(RaceSession* session, Rider* rider, const RiderStepContext* step);

// The path length the remaining distances count down from.
float course_path_track_length(const CoursePath* path);
// The path's markers overlapping the distances between two remaining distances, in path
// order, at most 12; the count.
uint32_t course_path_markers_between(const CoursePath* path, float previous, float current, RiderPathMarker* out);
// The same with a and b as distances from the start.
uint32_t ai_path_collect_points(const CoursePath* path, float a, float b, RiderPathMarker* out);
// 1 when a fork marker (kind 18 or 20) lies between the two remaining distances.
int course_path_fork_between(const CoursePath* path, float previous, float current);

int rider_checkpoint_pass(RaceSession* session, Rider* rider, int32_t argument);

// What the checkpoint speech reads of the sound system and the speech gate; unbuilt
// entries answer 129.
struct CheckpointSoundState {
  uint32_t complete;
  uint32_t owner_thread;  // called on the sound system's owner thread
  uint32_t busy;
  float level;
  int32_t focus_player;   // the gameplay's focus record, 0 for none
};
struct CheckpointSoundOps {
  void* context;
  int (*state)(void* context, void* sound, RaceSession* session, CheckpointSoundState* out);
  int (*lock)(void* context, void* sound);
  void (*unlock)(void* context, void* sound);
  int (*admit)(void* context, void* sound, uint32_t cue, uint32_t group, uint8_t priority, Rider* rider,
               int32_t* admitted);
  int (*request)(void* context, void* sound, uint32_t event, const uint32_t* words, uint32_t count);
};
const CheckpointSoundOps* checkpoint_sound_ops_unbuilt(void);
const CheckpointSoundOps* checkpoint_sound_ops(void);
const CheckpointSoundOps* checkpoint_sound_ops_install(const CheckpointSoundOps* ops);
// The checkpoint speech: 22 while the sound system is incomplete, 1 off its owner thread,
// 16 while busy; nothing at level 0, for a rider with contact time, or while the focus
// names player 1 to 9; 19 without a game module; else cue 8361 of group 0 at priority 12
// through the gate and, when admitted, speech event 0x010020A9, under the sound lock.
int rider_checkpoint_sound(void* sound, RaceSession* session, Rider* rider);

// The race session's rider_progress_mark: the rider's current remaining distance becomes
// its progress mark and its last contact is forgotten; 22 for a null or foreign rider.
void course_tracking_race_ops_fill(RaceSessionOps* ops);

enum : uint32_t {
  CHECKPOINT_SPEECH_CUE = 8361,
  CHECKPOINT_SPEECH_EVENT = 0x010020A9u,
  PATH_MARKER_FINISH = 1,
  PATH_MARKER_SPLIT = 11,  // the forks are the path follower's PATH_MARKER_FORK_A and _B
};

// A queued contact as the ordered resolution sees it.
struct PeekedContact {
  const RaceSession* session;
  uint64_t serial;
  uint32_t order;  // 0..5
};
// out = the earliest eligible contact, -1 for none. flags[i] non-zero: contact i is queued.
int contact_pick_earliest(const RaceSession* session, uint64_t serial, uint32_t order, const PeekedContact* contacts,
                          const uint8_t* flags, uint32_t count, int32_t* out);

// The session-wide contact resolution's neighbours: peek a rider's next contact, apply it.
struct OrderedContactOps {
  void* context;
  int (*peek)(void* context, Rider* rider, PeekedContact* out, uint8_t* flagged);
  int (*apply)(void* context, Rider* rider, const RiderStepContext* step);
};
const OrderedContactOps* ordered_contact_ops_unbuilt(void);
const OrderedContactOps* ordered_contact_ops(void);
const OrderedContactOps* ordered_contact_ops_install(const OrderedContactOps* ops);
int rider_contacts_resolve_ordered(RaceSession* session, Rider* rider, const RiderStepContext* step);
