// The two small jobs between a save store transfer and the game data, driven once per frame
// by the memory-card screens on the game-data service's owner thread.
//
// SaveLoadApplyJob turns a loaded options or game record into game state, and only a
// complete transfer with a valid signature and a matching CRC gets that far.
//
// SaveReplayReadJob streams a replay save into the session save image: the 48016-byte
// header first, then chunks of 16384 bytes (512 KiB replays) or 65536 bytes (larger ones).
// The header's CRC is checked as soon as it is in (a mismatch stops the read with 104 and
// detaches the image), but the header is applied to the profile only by finish, once the
// whole file has arrived, its signature is valid and the replay file check passed; a short
// or tampered file never reaches the game state.
//
// Both use the boolean style (1 done, 0 failed with the error) unless marked status.
#pragma once

#include <stdint.h>

#include "files/saves/save_neighbours.h"
#include "host/saves/save_store.h"

enum : int32_t {
  SAVE_APPLY_GAME = 0,
  SAVE_APPLY_OPTIONS = 2,
};

enum : int32_t {
  SAVE_OUTCOME_APPLIED = 0,
  SAVE_OUTCOME_SIGNATURE = 1,
  SAVE_OUTCOME_CRC = 2,
  SAVE_OUTCOME_FAILED = 3,
};

enum : uint64_t {
  SAVE_REPLAY_SMALL = 0x80000,      // 512 KiB: the smallest replay
  SAVE_REPLAY_SMALL_CHUNK = 16384,
  SAVE_REPLAY_LARGE_CHUNK = 65536,
};

struct SaveLoadApplyJob {
  SaveServices* services;  // null while idle
  const uint8_t* record;     // the caller's
  uint64_t size;
  int32_t kind;
  int32_t set;
  int32_t phase;  // 0 read, 1 language, 2 display, 3 finishing, 4 done
  int32_t outcome;
};

int save_load_apply_begin(SaveLoadApplyJob* job, SaveServices* services, int32_t kind, int32_t set,
                          const uint8_t* record, uint64_t size, const SaveIoResult* result, int* error);
// 1 when done or moved on; 0 with the error when a step failed (the next call repeats it).
int save_load_apply_step(SaveLoadApplyJob* job, int* error);
// Status: 22 idle, 16 until done; clears the job.
int save_load_apply_reset(SaveLoadApplyJob* job);

struct SaveReplayReadJob {
  SaveServices* services;
  SaveStore* store;
  uint8_t* image;
  uint64_t capacity;
  uint64_t received;
  uint64_t requested;
  uint64_t last_chunk;
  uint64_t pending_request;
  uint8_t signature[SAVE_SIGNATURE_SIZE];
  int32_t phase;  // 0 idle, 1 reading, 2 store transfer finished
  int32_t header_applied;
  int32_t image_detached;
  int32_t completed_seen;
  int32_t cancelled;
  int32_t chunk_seen;
  int32_t started;
  int32_t callback_removed;
  int32_t file_checked;
  int32_t job_error;
  SaveOpStatus status;
  SaveIoResult result;
};

int save_replay_read_begin(SaveReplayReadJob* job, SaveServices* services, SaveStore* store,
                           const PlatformWChar* save_name, uint64_t capacity, int* error);
// completed tells whether the store transfer has ended.
int save_replay_read_poll(SaveReplayReadJob* job, int* completed, SaveIoResult* result, int* error);
// Status: 16 until it can finish; then the job is idle and status has the first outcome and
// error. The image stays reserved in the session only with an applied header.
int save_replay_read_finish(SaveReplayReadJob* job, int free_on_cancel, SaveIoResult* result, SaveOpStatus* status);
// Status: 22 unless reading.
int save_replay_read_cancel(SaveReplayReadJob* job, int* requested, SaveOpStatus* status);
// The store's chunk callback of a replay read (user = the job).
int save_replay_chunk_received(void* user, uint64_t offset, uint8_t* data, uint64_t length);
