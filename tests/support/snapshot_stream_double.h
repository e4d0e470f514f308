// An in-memory snapshot stream for the script snapshot: bytes with a read cursor, a mode
// word (2 for the script stage), a function list that holds one reference per entry, and
// the replay control's busy answer. A write or read call can be made to fail. For a
// stream read in another run, carry() turns the list into encoded chunks that the next
// reader restores into its instance's prototype cache over the loaded module, as the
// replays do. Install() puts it in force; the destructor restores the table and drops
// every reference the list holds.
#pragma once

#include <stdint.h>

#include <vector>

#include "script/vm/script_chunk.h"
#include "script/vm/script_snapshot.h"

struct SnapshotStreamDouble {
  std::vector<uint8_t> bytes;
  uint64_t cursor = 0;
  uint32_t mode = SCRIPT_SNAPSHOT_STREAM_MODE;
  std::vector<ScriptFuncRef*> functions;  // number n is functions[n - 1]
  int replay_busy = 0;
  int64_t calls = 0;       // stream write and read calls so far
  int64_t fail_call = -1;  // the call that fails
  int fail_error = 104;
  uint64_t write_limit = UINT64_MAX;  // bytes a write may grow the stream to; 28 beyond
  // Carried function list: encoded chunks restored on first use into `cache`.
  struct Carried {
    ScriptPrototypeIdentity identity;
    std::vector<uint8_t> chunk;
    ScriptFuncRef* restored = nullptr;
  };
  std::vector<Carried> carried;
  ScriptPrototype** cache = nullptr;
  ScriptModule* module = nullptr;  // the loaded module restored chunks bind to

  ScriptSnapshotOps ops;
  const ScriptSnapshotOps* before = nullptr;
  SnapshotStreamDouble();
  ~SnapshotStreamDouble();
  SnapshotStreamDouble(const SnapshotStreamDouble&) = delete;
  SnapshotStreamDouble& operator=(const SnapshotStreamDouble&) = delete;
  void install();
  SnapshotStream* stream() { return reinterpret_cast<SnapshotStream*>(this); }
  // Encodes the function list for a reader in another run (0, or the encoder's code).
  int carry();
  // Releases the list's references and the restored prototypes.
  void drop_functions();
  uint32_t u32_at(uint64_t offset) const;
};
