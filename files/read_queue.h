// The loading context of script packages: a pool of bookkeeping records and ten channels in
// which the script package loader loads packages with whole-file requests (the eight
// numbered packages "data/scripts/scdat.big|data/scripts/%08d.big", the main package, one
// named package), and the walker that hands every leaf of a loaded package, depth first in
// directory order, to the target its name's first three letters choose: "scr" the script
// host, "snd" the sound bank slots, "anm" the animation bank set. Closing the walker waits
// until each target has finished with its leaves.
#pragma once

#include <stdint.h>

#include "files/archive_index.h"
#include "files/file_request.h"
#include "files/file_service.h"
#include "files/leaf_targets.h"
#include "files/shared_buffer.h"

enum : uint32_t {
  ASYNC_READ_RECORDS = 256,
  ASYNC_READ_CHANNELS = 10,
};

enum : int32_t {
  LEAF_SCRIPT = 0,
  LEAF_ANIMATION = 1,
  LEAF_SOUND = 2,
};

struct ArchiveWalker;

// Zeroed whenever it is taken or returned.
struct AsyncReadRecord {
  AsyncReadRecord* next;
  ArchiveWalker** walker_slot;  // set on a walker's registration record
  ArchiveNode* leaf;
  void* script_object;
  int32_t id;
  int32_t kind;
  int32_t active;
  int32_t loaded;
  int32_t id_set;
};

struct AsyncReadPool {
  AsyncReadRecord* records;
  AsyncReadRecord* free_head;
  uint64_t capacity;
  uint64_t in_use;
  int32_t first_error;
};

struct AsyncReadChannel {
  FileRequest* request;
  void* slots[2];
  SharedBuffer* buffer;
  int32_t package;  // -1 free
  int32_t busy[3];
};

struct AsyncReadQueue {
  FileService* service;
  AsyncReadPool pool;
  AsyncReadChannel channels[ASYNC_READ_CHANNELS];
  int32_t first_error;
};

struct ArchiveWalkerLevel {
  ArchiveNode* node;
  uint64_t next;
};

struct ArchiveWalker {
  ArchiveIndex* index;
  AnimBankSlots* animation;
  SoundBankSlots* sound;
  ScriptHost* script;
  const int32_t* key;
  ArchiveWalkerLevel* stack;
  uint64_t depth;
  uint64_t capacity;
  AsyncReadPool* pool;
  AsyncReadRecord* registration;
  AsyncReadRecord* current;
  AsyncReadRecord* head;
  AsyncReadRecord* tail;
  char* root_name;
  int32_t root_pending;
  int32_t done;
  int32_t closing;
  int32_t first_error;
};

bool async_read_queue_init(AsyncReadQueue* queue, FileService* service, int32_t* error);
// 16 while a channel is busy or a walker cannot close yet.
bool async_read_queue_shutdown(AsyncReadQueue* queue, int32_t* error);
// 0, 22 for a null argument, 103 when the host already has targets, 129 when the host keeps
// no targets record.
int async_read_queue_set_targets(ScriptHost* host, AnimBankSlots* animation, const AnimLeafOps* animation_ops,
                                 SoundBankSlots* sound, int32_t* slot_count);

bool async_read_pool_init(AsyncReadPool* pool, uint64_t count, int32_t* error);
bool async_read_pool_free(AsyncReadPool* pool, int32_t* error);

bool archive_walker_open(ArchiveWalker** slot, ArchiveIndex* index, const char* root_name, AnimBankSlots* animation,
                         const int32_t* key, SoundBankSlots* sound, ScriptHost* script, AsyncReadPool* pool,
                         int32_t* error);
bool archive_walker_step(ArchiveWalker* walker, int32_t* error);
bool archive_walker_dispatch_leaf(ArchiveWalker* walker, const char* name, ArchiveNode* leaf, int32_t is_root,
                                  int32_t* error);
bool archive_walker_finish_leaf(ArchiveWalker* walker, AsyncReadRecord* record, int32_t* error);
// The walker's first error; done is 1 once it was freed and the slot cleared, 0 while a
// target has not finished (16 or its error).
int archive_walker_close(ArchiveWalker** slot, int32_t* done);
bool archive_walker_close_all(AsyncReadPool* pool, int32_t* error);
int archive_walker_error(const ArchiveWalker* walker);
int archive_walker_push(ArchiveWalker* walker, ArchiveNode* node);
