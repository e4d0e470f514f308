// The focus stage of a module snapshot read back: the race session's focus record and the
// world's set of borrowed focus objects. The new objects are resolved and borrowed before
// the old ones are given back, so a failure leaves the set as it was. Engine thread only.
#pragma once

#include <stdint.h>

struct ActorSpawnContext;
struct FocusObjectSet;
struct FocusRecord;
struct SnapshotStream;
struct WorldObject;

enum : uint32_t {
  FOCUS_STATE_MASK = 0x300,
  FOCUS_STATE_HELD = 0x100,
};

// Zero when idle.
struct FocusRestore {
  FocusRecord* record;
  FocusObjectSet* set;
  const ActorSpawnContext* tables;
  SnapshotStream* stream;
  uint32_t started;
  uint32_t header_read;
  WorldObject** objects;
  uint32_t* handles;
  uint32_t* saved;  // the objects' state words before the restore
  uint32_t count;
  uint32_t taken;
  int32_t index;
  int32_t latched;
};

// Resumable: 22 missing arguments, a set not linked to the record, tables without their
// object tables or a stream not format 2; 16 when resumed with other arguments, while the
// record or set is busy, or while an object cannot be borrowed (call again); 120 for more
// than 6 entries or 512 objects, a set smaller than the record's count, an entry without
// its object or a handle that names nothing; 42 for a saved point's header that does not
// fit the record; 34 for more than 512 objects in the stream; 12. Failures are latched.
int focus_record_restore_step(FocusRestore* restore, FocusRecord* record, FocusObjectSet* set,
                              const ActorSpawnContext* tables, SnapshotStream* stream, int* done);
// The objects taken so far put back (last first) and given back; returns the latched error.
int focus_record_restore_cancel(FocusRestore* restore);
// Gives back the set's borrows and frees arrays a restore installed.
void focus_object_set_release(FocusObjectSet* set);
