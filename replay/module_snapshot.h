// The module snapshot: the whole state of a running gameplay in one snapshot stream, the
// one picture of a race that every seek, demo attempt and saved point goes back to. It is
// a fixed sequence of stages, each appending what one part of the game owns; reordering
// them would make a restore read one part's bytes as another's, so the order lives in one
// table here. The full form carries the actors; the state form leaves the two actor
// stages out and reports where they would stand, so that a rebuild can splice them back.
//
// Engine thread only; the snapshot keeps no state between calls. Every refusal before the
// stages leaves the stream untouched; a failing stage prints one REPLAY_SNAPSHOT_FAILURE
// line and its code is returned.
#pragma once

#include <stdint.h>

struct FocusObjectSet;
struct FocusRecord;
struct GameplayContext;
struct SnapshotStream;

enum : uint32_t {
  MODULE_RECORD_SIZE = 122,
  MODULE_SLOT_RECORDS = 15,
  MODULE_SLOT_RECORD_SIZE = 96,
  MODULE_SLOT_OBJECTS_MAX = 60,
  MODULE_CROWD2D_BYTES = 512,
  MODULE_FOCUS_EMPTY_SIZE = 8,
  MODULE_FOCUS_MODULE_HEADER = 3,  // count, valid mask and mode in a content-3 stream
};

// The stages in stream order, by the names the failure record gives them.
enum ModuleSnapshotStage : uint32_t {
  MODULE_STAGE_REWIND,
  MODULE_STAGE_PROCESS,
  MODULE_STAGE_SERVICES,
  MODULE_STAGE_MODULE,
  MODULE_STAGE_PLAYERS,
  MODULE_STAGE_AVALANCHE,
  MODULE_STAGE_AVALANCHE_BYTES,
  MODULE_STAGE_WSCRIPT,
  MODULE_STAGE_CROWD2D,
  MODULE_STAGE_CROWD3D,
  MODULE_STAGE_EFFECT_GROUPS,
  MODULE_STAGE_BUCKET1,
  MODULE_STAGE_BUCKET8,
  MODULE_STAGE_FOCUS,
  MODULE_STAGE_COUNT,
};
const char* module_snapshot_stage_name(uint32_t stage);

// The parts of other owners that the stages append. The default table reaches the
// game-data service (process, services, wscript), the players part and the scene's crowds and
// effect groups directly; the two actor inventories answer 129 until their registry lookup
// is installed. Tests install doubles; null restores the default.
struct ModuleSnapshotParts {
  void* context;
  int (*process)(void* context, GameplayContext* gameplay, SnapshotStream* stream);
  int (*services)(void* context, GameplayContext* gameplay, SnapshotStream* stream);
  int (*players)(void* context, GameplayContext* gameplay, SnapshotStream* stream);
  int (*wscript)(void* context, GameplayContext* gameplay, SnapshotStream* stream);
  int (*crowd2d)(void* context, GameplayContext* gameplay, SnapshotStream* stream);
  int (*crowd3d)(void* context, GameplayContext* gameplay, SnapshotStream* stream);
  int (*effect_groups)(void* context, GameplayContext* gameplay, SnapshotStream* stream);
  int (*bucket1)(void* context, GameplayContext* gameplay, SnapshotStream* stream);
  int (*bucket8)(void* context, GameplayContext* gameplay, SnapshotStream* stream);
};
const ModuleSnapshotParts* module_snapshot_parts_default(void);
const ModuleSnapshotParts* module_snapshot_parts_install(const ModuleSnapshotParts* table);
const ModuleSnapshotParts* module_snapshot_parts(void);

// The full form: 22 unready links or a stream that is not format 2 or holds a replay state
// (content 1 or 2); 16 while a claimed stream, a prepared step, the registry's replay mode
// or a packet binding stands; content 3 only while a replay plays; 1 off the owner
// thread; the admission check's code; 16 while a restore, a deferred operation or the
// session's busy words stand; else the first failing stage's code.
int module_snapshot_capture(GameplayContext* gameplay, SnapshotStream* stream);
// The state form into the claimed stream: 22 without the length pointer; 16 unless the
// stream is the claimed one and the session, world and packet are ready. *length is the
// stream's used bytes after the effect groups, before the focus record.
int module_snapshot_write_state(GameplayContext* gameplay, SnapshotStream* stream, uint32_t* length);
int module_snapshot_write(GameplayContext* gameplay, SnapshotStream* stream, uint32_t* length);

// The module stage: the slot job's 15 slot records, then the 122-byte module record.
int module_stage_write(GameplayContext* gameplay, SnapshotStream* stream);
// 0 when the flow is at rest; own_stream is 1 for the claimed state-snapshot stream,
// which tolerates riders with pending contacts (the contact block carries them).
int module_stage_quiet(GameplayContext* gameplay, int own_stream);
// The module record written from (read 0) or read into (read 1) the gameplay: one field
// list for both directions. 22 for a missing argument or a stream not format 2.
int module_record_transfer(GameplayContext* gameplay, SnapshotStream* stream, int read);
int focus_record_write(const FocusRecord* record, const FocusObjectSet* set, SnapshotStream* stream);
// A format-1 module stage copied unchanged into a format-2 stream after its slot records
// are checked; the destination is untouched on a failure (34 for a slot of more than 60).
int module_stage_copy_format1(GameplayContext* gameplay, SnapshotStream* source, SnapshotStream* destination);
