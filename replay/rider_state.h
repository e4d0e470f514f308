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
// The rider record's stages in order: owner, prefix, aux, hints, submodes, track. The
// image stages whose rider layouts are not in this build answer 129.
int rider_save(Rider* rider, SnapshotStream* stream, int capture);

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

// The six kind-12 parameter-blend sets: per set the 19 (current, target) pairs, twice; a
// load reads both runs into the same words, so the second run's values remain. 22 null or
// not format 2; 120 without the owner or for a set that is not a kind-12 set of it.
int blend_sets_save(RegionTable* owner, ParamBlendSet* const* sets, SnapshotStream* stream);
int blend_sets_load(RegionTable* owner, ParamBlendSet* const* sets, SnapshotStream* stream);
