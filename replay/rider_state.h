// The players part of a module snapshot: the race session's header, one record per rider
// of the three groups in order, the replay rider where the stream needs it. Records are
// fixed images assembled from slices of the rider's state in local buffers, every gap
// written as zero, so two saves of one state are the same bytes.
//
// Engine thread only; the stream must be format 2. A failing rider prints one
// REPLAY_PLAYER_FAILURE line, the walk one REPLAY_ROSTER_FAILURE line.
#pragma once

#include <stdint.h>

struct AirborneMotion;
struct CoursePath;
struct ParamBlendSet;
struct RegionTable;
struct GameModule;
struct RaceSession;
struct Rider;
struct SnapshotStream;

enum : uint32_t {
  PLAYERS_HEADER_SIZE = 36,
  RIDER_TRACK_SIZE = 72,
  AIRBORNE_IMAGE_SIZE = 176,
  BLEND_SET_IMAGE_SIZE = 304,
  SLICE_IMAGE_MAX = 4096,
  RIDER_REPLAY_MISMATCH = 16385,
};

// One run of an image: length bytes at address, at offset in the image.
struct StateSlice {
  void* address;
  uint32_t offset;
  uint32_t length;
};

// Saving assembles a zeroed image from the slices and writes it; loading reads the image
// and scatters the slices. 22 when a slice lies outside the image.
int slice_transfer(SnapshotStream* stream, int load, uint32_t image_length, const StateSlice* slices,
                   uint32_t count);

// The game module's two path-record tables: the lines (first) and the routes (second).
struct PathTables {
  const CoursePath* tables[2];
  int32_t counts[2];
};
// 120 unless ready and owned by this session or none; 16 while attaching; 132 for a count
// beyond the int range; 120 for a non-empty table without its array.
int path_tables_get(const GameModule* module, const RaceSession* session, PathTables* out);
// The rider's two path references with their search hints. Saving answers 120 for a
// reference its table does not hold; loading 104 below -1 and 34 at or past the count.
int rider_track_save(Rider* rider, SnapshotStream* stream);
int rider_track_load(Rider* rider, SnapshotStream* stream);

// The 36-byte session header. Restoring sets the previous phase, then the phase through
// the session's phase setter, so a 0 keeps the phase it had; in a rebuilt or saved-point
// stream the group-2 and replay-rider bytes must be 0 or 1 (42).
int players_header_save(RaceSession* session, SnapshotStream* stream, int conditional);
int players_header_restore(RaceSession* session, SnapshotStream* stream, int conditional);

// Whether the stream carries the replay rider's record: the replay manager's capture
// stream when saving (capture 1), a rebuilt stream when restoring, a saved point both ways.
int players_stream_needs_replay_rider(const SnapshotStream* stream, int capture, int restore);

// One rider's record and its restore; see the stages of REPLAY_PLAYER_FAILURE.
typedef int (*RiderRecordFn)(Rider* rider, SnapshotStream* stream, int restore);
// The walk over humans, computer group 1 and computer group 2, then the replay rider when
// needed (16385 for a replay-rider count other than 1 or a foreign replay rider).
int roster_walk(RaceSession* session, SnapshotStream* stream, int restore, int replay_rider, RiderRecordFn record);
// The rider record's stages in order: owner, prefix, aux, hints, submodes, track.
int rider_save(Rider* rider, SnapshotStream* stream, int capture);
// The same stages read back, then rider_restore_finish; it prints no line of its own.
int rider_restore(Rider* rider, SnapshotStream* stream);

// The rider's airborne motion as its 176-byte image: the eight vectors, the landing patch,
// cell, surface and patch bits, the four times, the speed limit and state, five zero bytes
// and one packed byte (the three flag bits, 8 when the valid word is set). Loading refuses
// a packed byte above 15 (42) before the record changes.
int airborne_motion_transfer(SnapshotStream* stream, AirborneMotion* motion, int load);

// 22 null or not format 2; 120 a session that is not live or not its gameplay's, or no
// course world; 16 while the world closes; 34 for more than 2 humans or 5 riders in a
// computer group; 16 while the session is busy or has path work pending; saving into the
// capture stream then answers 0, anything else 16 while a rider has pending contacts.
int players_check(RaceSession* session, SnapshotStream* stream, int save, int capture);
// The players part: the check, the header, the walk, then the gameplay's six
// parameter-blend sets.
int players_save(RaceSession* session, SnapshotStream* stream, int capture);

// The players part read back: the check in restore mode, a new step epoch with the step
// mark cleared, the header, the walk and the blend sets.
int players_restore(RaceSession* session, SnapshotStream* stream);

// The six kind-12 parameter-blend sets: per set the 19 (current, target) pairs, twice; a
// load reads both runs into the same words, so the second run's values remain. 22 null or
// not format 2; 120 without the owner or for a set that is not a kind-12 set of it.
int blend_sets_save(RegionTable* owner, ParamBlendSet* const* sets, SnapshotStream* stream);
int blend_sets_load(RegionTable* owner, ParamBlendSet* const* sets, SnapshotStream* stream);

// ---- the rider's fixed images ----

struct AnimPlayer;
struct RiderScope;
struct TrickFeedback;
enum : uint32_t {
  RIDER_IMAGE_SIZE = 1680,
  RIDER_MODES_SIZE = 657,
  TRICK_FEEDBACK_IMAGE_SIZE = 420,
  ANIM_HEADER_SIZE = 80,
  ANIM_CLIP_RECORD_SIZE = 176,
  ANIM_SUB_ITEM_SIZE = 16,
  RIDER_BONE_IMAGE_SIZE = 32,
  RIDER_BONES_MAX = 0x7FFFFFF,
  SURFACE_HINT_IMAGE_SIZE = 20,
};

// The 1680-byte state image: mode 0 fills image from the rider, 1 writes it into the
// rider, 2 writes the presence mask (1 for every byte a field occupies, 0 in the gaps).
int rider_image_transfer(Rider* rider, RiderScope* scope, uint8_t* image, int mode);
// The animation player: its header, then per layer its queued clips with their sub-items.
// Loading frees every queued clip first; 120 when the stream ends before a promised clip
// or sub-item, 12 out of memory; 22 without the player's model.
int anim_player_save(AnimPlayer* player, SnapshotStream* stream);
int anim_player_load(AnimPlayer* player, SnapshotStream* stream);
// The 420-byte trick feedback image; loading leaves the record's first 24 bytes (its
// links) as they are.
int trick_feedback_transfer(SnapshotStream* stream, TrickFeedback* feedback, int load);
// The player, the bone poses (the live model's bone count x 32 bytes), the airborne
// record and the trick feedback image. 120 unless all four are the rider's; 132 for more
// than 0x7FFFFFF bones, 22 for bones without their arrays.
int rider_aux_save(SnapshotStream* stream, Rider* rider);
int rider_aux_load(SnapshotStream* stream, Rider* rider);

// How a surface hint names the object it lies on: an id word (all ones for none) and the
// object with its hint list head. No object table that holds the hints' terrain patches is
// reachable from here yet, so the default resolves nothing: saving a hint that lies on an
// object answers 120 until a table is installed, loading leaves such a hint cleared.
struct RiderHintWorld {
  void* context;
  uint32_t (*object_id)(void* context, RaceSession* session, const void* object);
  void* (*object_get)(void* context, RaceSession* session, uint32_t id, struct SurfaceHint*** head);
};
const RiderHintWorld* rider_hint_world_install(const RiderHintWorld* table);  // null: the default
int surface_hints_save(Rider* rider, SnapshotStream* stream);
int surface_hints_load(Rider* rider, SnapshotStream* stream);

// Mode, submode, the 15 submode images and a final word: 657 bytes. Loading runs
// rider_effects_reset before the final word. 120 unless the physics part is set up, the
// effects set-up has finished and the player poses the rider's model.
int rider_modes_transfer(SnapshotStream* stream, Rider* rider, int load);
// 120 unless the effects set-up has finished; the unsaved visual effects are the effect
// parts' own and are rebuilt by them on the next frame.
int rider_effects_reset(Rider* rider);
// After a restore: 120 unless the player, its model and the rider's model match; the
// player is evaluated (its failure mapped to 5, or 129 for an unsupported request) and the
// pose published; a failed publish answers the model's latched error, or 5.
int rider_restore_finish(Rider* rider);
// The state image's stage: the rider's scope, then the image written or read.
int rider_prefix_transfer(Rider* rider, SnapshotStream* stream, int load);
// The finish a rider restore ends with; tests of riders without a posable model install
// their own (null restores rider_restore_finish).
typedef int (*RiderFinishFn)(Rider* rider);
RiderFinishFn rider_restore_finish_install(RiderFinishFn fn);
int rider_restore_finish_run(Rider* rider);
// The set-up that makes a new rider serializable: 22 null; 16 already set up.
int rider_physics_setup(Rider* rider);
