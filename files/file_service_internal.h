// The inside of the file service, shared by the sources of this folder (path resolution
// and archive mounts run on the volume's worker and walk these records).
#pragma once

#include "files/file_service.h"
#include "files/recursive_lock.h"

struct HostContext;

struct FileVolume {
  FileVolume* next;
  FileService* service;
  XisoFilesystem* filesystem;
  XisoHandle* lease;
  PlatformThread thread;
  uintptr_t worker_identity;
  RecursiveLock gate_lock;    // held for the whole of an exclusive run
  FileJob* queue;             // ascending key order
  FileJob* running;
  FileJob* in_callback;
  FileJob* pinned;
  uint32_t next_sequence;     // the low 24 bits of every key; never 0
  int32_t gate;               // jobs above this priority wait
  int32_t worker_started;
  int32_t thread_created;
  int32_t thread_joined;
  int32_t first_error;
  int32_t failed;
  int32_t closing;
  int32_t open_handles;
  int32_t jobs;
  int32_t callbacks_running;
  int32_t exclusive_runs;
  int32_t waiters;
  uint64_t read_attempts;      // filesystem reads tried by read jobs
};

struct FileService {
  HostContext* owner;          // first member: service_host_context reads it
  RecursiveLock lock;          // guards the service, its volumes, jobs, handles, archives
  PlatformCond cond;           // broadcast after every change a waiter may watch
  FileVolume* volumes;         // newest first
  FileVolume* default_volume;
  MountedArchive* archives_head;
  MountedArchive* archives_tail;
  uint64_t completions;
  int32_t progress;
  uint32_t owner_waiters;  // owner-thread waits pumping its calls meanwhile
  int32_t closing;
  int32_t open_handles;
  int32_t callbacks_running;
  int32_t jobs_pending;
  MediaErrorFn error_fn;
  void* error_user;
  int32_t read_retries;
  int32_t handler_running;
};

// The service lock. A failure to take it back after it was dropped, or to broadcast,
// leaves the service in an unknown state: those print one line and abort.
int file_service_lock(FileService* service);
void file_service_relock(FileService* service);
void file_service_unlock(FileService* service);
void file_service_broadcast(FileService* service);

// A new, unreferenced handle (calloc'd) or null.
FileHandle* file_handle_new(const XisoEntryRef* entry, uint64_t base, uint64_t size,
                            MountedArchive* archive, FileVolume* volume);
