// A whole game file in a heap buffer, loaded synchronously under the volume's gate and
// optionally decoded from the back-reference format. A load that fails after opening may
// leave its handle open; only a release closes it, and a release can take several calls.
#pragma once

#include <stdint.h>

#include "files/file_service.h"

enum : int32_t {
  ASSET_RELEASE_NONE = 0,
  ASSET_RELEASE_CLOSE_PENDING = 1,
  ASSET_RELEASE_CLOSE_SUBMITTED = 2,
  ASSET_RELEASE_CLOSE_DONE = 3,
  ASSET_RELEASE_NOTHING_TO_CLOSE = 4,
};

struct AssetReleaseResult {
  int32_t done;
  int32_t error;
};

// Caller-owned, zeroed before first use.
struct AssetFile {
  uint8_t* data;             // the file's bytes (malloc'd), null when empty
  uint64_t size;
  int32_t priority;          // of the exclusive runs of the load and the release, 1..255
  int32_t last_error;
  FileHandle* handle;        // open while a load or release is under way, or after a failed close
  FileStatus status;         // of the load: kind 7 until a run starts
  FileStatus read_status;    // of the read step, with its cancelled flag
  int32_t release_state;
  FileService* release_service;
  AssetReleaseResult release_result;
  int32_t sticky_error;      // the load's error, kept through a release
  FileJob close_job;
};

// The whole file into data; true when it is there and the handle was closed. Refused
// (false, nothing changed) for a missing argument, a priority outside 1..255, a file that
// already has data or a handle, or a release under way.
bool asset_file_load(AssetFile* file, FileService* service, const char* path, int32_t priority);
// As asset_file_load, but true once the steps ran and the close succeeded; the caller checks
// the status and size.
bool asset_file_load_lenient(AssetFile* file, FileService* service, const char* path, int32_t priority);
// asset_file_load, then, when the bytes start with a back-reference header, the decoded
// bytes in their place. A header or stream that does not decode to exactly its declared
// size: status kind 2, false.
bool asset_file_load_unpacked(AssetFile* file, FileService* service, const char* path, int32_t priority);

// Closes a handle left open (under the gate at the file's priority), frees the data and
// resets the file. Resumable: 16, or the close's error, while the close has not completed;
// 16 while another service's release is under way; 22 for null arguments. On completion 0
// with result {1, the load's error, or the close's}.
int asset_file_release_status(AssetFile* file, FileService* service, AssetReleaseResult* result);
// The done flag of asset_file_release_status.
bool asset_file_release(AssetFile* file, FileService* service);
