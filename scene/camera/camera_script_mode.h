// The cameras a course script drives through a view script: the algorithm record the script
// host binds (its call with the parameter block and the typed arguments, re-read every tick),
// the four script camera kinds 'V' placed, 'W' aimed, 'X' watching a rider and 'Y' following
// one, their shared evaluation and two-channel shake, and the rider choice of the race.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "scene/camera/camera_view_script.h"

struct RaceSession;
struct Rider;

enum : uint32_t {
  CAMERA_SCRIPT_TABLE = 30,  // a host object's algorithm table
  CAMERA_SCRIPT_ARG_TYPES = 4,
};

enum : int32_t {
  CAMERA_SCRIPT_PLACED = 'V',
  CAMERA_SCRIPT_AIMED = 'W',
  CAMERA_SCRIPT_WATCHING = 'X',
  CAMERA_SCRIPT_FOLLOWING = 'Y',
};

struct CameraScriptArg {
  uint32_t type;  // 0..3
  float value;
};

// The script call an algorithm runs: the parameter header (its kind byte first), the block,
// the argument list, the link whose busy flag holds the modes and the rider selector table.
struct CameraScriptCall {
  const uint8_t* header;  // null: no header
  const uint8_t* block;
  uint32_t block_size;
  const CameraScriptArg* args;
  uint32_t arg_count;
  const int32_t* busy;  // null: no link
  const int32_t* selectors;
  uint32_t selector_count;
};

struct CameraScriptAlgorithm {
  uint32_t index;  // in its host object's table
  CameraScriptCall* call;
  uint32_t borrows;  // UINT32_MAX is full
  // Brings the call up to date with its script before each read; null: it stands as it is.
  int (*refresh)(CameraScriptAlgorithm* algorithm);
  void* source;  // what the script host bound
};

struct CameraScriptHostEntry {
  CameraScriptAlgorithm* record;
  int32_t state;  // 1 while the record may be bound
  int32_t value;
};

// The host object a view script is attached to, with its algorithm table.
struct CameraScriptHost {
  CameraScriptHostEntry* table;  // CAMERA_SCRIPT_TABLE entries, or null
};

struct CameraScriptMode {
  CameraMode head;
  CameraViewScript* owner;
  CameraScriptAlgorithm* algorithm;  // its call's busy flag holds the mode
  CameraWorldFrame* frame;
  float lens[3];  // field of view, near, far
  alignas(16) float eye[4];
  float target[4];
  float roll, heading, pitch;
  CameraScriptShake shake;
  Rider* rider;  // borrowed by 'X' and 'Y'
};

// One creator per kind: 22 for null arguments, a full slot, no bound algorithm or no call,
// 129 when the kind byte is not the creator's, 12 without memory.
int camera_script_mode_create(CameraViewScript* script, CameraWorldFrame* frame, int32_t code, CameraMode** slot);
int camera_script_mode_evaluate(CameraMode* mode, const CameraWorldFrame* frame, CameraSample* out);
// 120 when the owner's view, gameplay or frame is missing; 16 for a mode of another kind or
// while the call is busy. Steps both channels one tick.
int camera_script_shake_set(CameraMode* mode, float offset_amplitude, float roll_amplitude);
// The stack weight of a script mode: its view script's weight.
float camera_script_mode_weight(CameraMode* mode, int* status);
extern const CameraModeOps camera_script_mode_ops;

// The rider a selector names: 0..2 the rider index in the table (negative none; above 5 or
// past the race's riders 34), 3..4 the local players, 5..14 the opponents then the event
// riders, 15..20 riders 0..5, above 20 none. *out cleared first; 22 for null arguments.
int race_session_rider_select(const RaceSession* session, const int32_t* table, uint32_t table_count,
                              uint32_t selector, Rider** out);
// The rider the script cameras watch when the selector names none: the session's seventh list
// slot, after the six riders (its replay rider). Null when there is none.
Rider* race_session_rider_slot6(const RaceSession* session);

// Course anchors named outside the riders; null until the course objects answer (120).
typedef int (*ScopeAnchorSource)(uint32_t selector, uint32_t flags, int32_t course_value, float position[4],
                                 float angles[3]);
extern ScopeAnchorSource scope_anchor_course_source;
// Anchor selectors 1..21 name the rider of rider selector (selector - 1): its position and its
// heading and pitch; 22..59 the course's anchors; others the zero transform. position starts
// (0, 0, 0, 1) and angles (roll, pitch, heading) 0; 22 for null outputs.
int scope_anchor_resolve(uint32_t selector, uint32_t flags, int32_t course_value, const RaceSession* session,
                         const int32_t* table, uint32_t table_count, float position[4], float angles[3]);
