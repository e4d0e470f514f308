// The riders' contact lists across a replay rebuild: the "SPMI" block, the last part of a
// replay-state snapshot, with one record per frame rider and one 168-byte row per queued
// (and current) contact; the two-step restore (prepare the working lists, then commit by
// swapping them in, undoable until cleared); and the in-memory checkpoint that the saved
// points keep. Objects and world data blocks are named by their world handle and by their
// id in the stream's world table, never by pointer, and are resolved again on restore: a
// contact given back to the wrong object throws a rider off a rail never touched. Blocks
// come from replay files, so every count is checked against the bytes left. Engine thread
// only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "game/rider/contact/rider_contact.h"
#include "replay/actor_grid.h"
#include "replay/snapshot_stream.h"

struct RaceSession;
struct Rider;
struct WorldObject;

enum : uint32_t {
  CONTACT_BLOCK_VERSION = 1,
  CONTACT_BLOCK_HEADER = 64,
  CONTACT_RIDER_HEAD = 12,
  CONTACT_ROW_SIZE = 168,
  CONTACT_ROWS_MAX = 64,
  CONTACT_RIDERS_MAX = 6,
};

// One contact as the block carries it; links stay empty while captured.
struct ContactRow {
  uint64_t tick;       // the contact step at which it was queued
  uint32_t state;      // 0 or 1
  uint32_t object_id;  // world handle: low byte the table tag, upper 24 bits the slot
  uint32_t world_ref;  // 1-based id in the stream's world table, 0 none
  uint32_t part_index;
  uint32_t words[16];  // the description's first words
  uint32_t more[5];
  void* links[4];      // part, world data block, object, reserved
  uint32_t tail[2];    // the words after the links
  uint32_t result[13];
};

struct ContactCapture {
  uint32_t selection;
  uint32_t queued;
  uint32_t current;
  ContactRow rows[CONTACT_ROWS_MAX];
};

struct ContactCursor {
  uint8_t* bytes;  // written through only when writing
  uint64_t length;
  uint64_t pos;
};

// How contact rows name world objects: a handle for an object (all ones for none) and the
// object of a handle (null for none). The default is the gameplay's course world.
struct ContactWorldTables {
  void* context;
  uint32_t (*object_handle)(void* context, RaceSession* session, const WorldObject* object);
  WorldObject* (*object_get)(void* context, RaceSession* session, uint32_t handle);
};
const ContactWorldTables* contact_world_tables_default(void);
// Installs a table (null restores the default); returns the one before.
const ContactWorldTables* contact_world_tables_install(const ContactWorldTables* tables);
const ContactWorldTables* contact_world_tables(void);

int contact_block_capture(RaceSession* session, const CaptureIdentity* identity, SnapshotStream* stream,
                          uint8_t** out_bytes, size_t* out_length);
int contact_capture_gather(RaceSession* session, Rider* const* riders, uint32_t count, SnapshotStream* stream,
                           ContactCapture* captures);
int contact_block_encode(const ContactCapture* captures, uint32_t count, uint64_t contact_step,
                         const CaptureIdentity* identity, uint8_t** out_bytes, size_t* out_length);
int contact_block_header(ContactCursor* cursor, CaptureIdentity* identity, uint64_t* contact_step,
                         uint32_t* rider_count, int write);
int contact_block_row(ContactCursor* cursor, ContactRow* row, int write);
int contact_block_validate(const uint8_t* bytes, size_t length, const CaptureIdentity* identity,
                           uint64_t* out_contact_step, uint32_t* out_rider_count, const SnapshotStream* stream);
int contact_block_check(const uint8_t* bytes, size_t length, const CaptureIdentity* identity,
                        const SnapshotStream* stream);

struct ContactRestore {
  RaceSession* session;
  Rider* riders[CONTACT_RIDERS_MAX];
  uint32_t count;
  RiderContactList work[CONTACT_RIDERS_MAX];
  // Before the commit the riders' lists as they were; after it their new lists.
  RiderContactList saved[CONTACT_RIDERS_MAX];
  uint64_t saved_prepared;
  uint64_t saved_committed;
  uint64_t contact_step;
  uint32_t committed;
  uint32_t finished;
};

int contact_restore_open(RaceSession* session, ContactRestore** out);
int contact_restore_prepare(RaceSession* session, const CaptureIdentity* identity, const SnapshotStream* stream,
                            const uint8_t* bytes, size_t length, ContactRestore** out);
int contact_restore_add(ContactRestore* restore, const ContactWorldTables* tables, const SnapshotStream* stream,
                        const ContactRow* row, uint32_t position, uint32_t current);
int contact_restore_verify(const ContactRestore* restore);
int contact_restore_commit(ContactRestore* restore);
int contact_restore_clear(ContactRestore* restore);
int contact_restore_close(ContactRestore** slot);

struct ContactCheckpoint {
  RaceSession* session;
  SnapshotStream stream;  // for its world table only
  ContactRestore* restore;
  ContactCapture captures[CONTACT_RIDERS_MAX];
  uint64_t committed_step;
  uint64_t source;
  uint32_t count;
  uint32_t kept;
  uint32_t armed;
  uint32_t applied;
};

int contact_checkpoint_create(RaceSession* session, ContactCheckpoint** slot);
int contact_checkpoint_keep(ContactCheckpoint* checkpoint);
int contact_checkpoint_detach(ContactCheckpoint* checkpoint);
int contact_checkpoint_apply(ContactCheckpoint* checkpoint);
void contact_checkpoint_destroy(ContactCheckpoint** slot);
