// Stand-ins until the screens, the boot service, the replays and the script VM are built:
// nothing can be applied, checked or streamed, and no memory-card screen exists to attach.
#include "files/saves/save_neighbours.h"

#include <string.h>

#include "host/common/status.h"

namespace {

// Fills every entry of the neighbour table with a refusal, so callers can go through
// save_neighbours() without testing entries for null. Boolean entries pass through this helper,
// which returns 0 and stores the code if the caller gave an error pointer; status entries return
// their code directly. Output parameters are optional and are set even on refusal, so a caller
// never reads leftover values. One shared pointer selects the table in use, and installing another
// only swaps that pointer.
int unsupported(int* error) {
  if (error) *error = ZARN_ENOTSUP;
  return 0;
}

void settings_backup(GameOptions*) {}
int apply_language(SaveServices*, const GameOptions*, int* error) { return unsupported(error); }
int apply_display(SaveServices*, const GameOptions*, int* error) { return unsupported(error); }
int replay_validate(const uint8_t*, uint64_t) { return ZARN_ENOTSUP; }
int stream_write(SnapshotStream*, const void*, uint64_t) { return ZARN_ENOTSUP; }
int stream_read(SnapshotStream*, void*, uint64_t) { return ZARN_ENOTSUP; }
// Answers as for a module without replay items, not as unsupported, and clears the pointers so no
// stale address can be followed.
int replay_items(GameModule*, uint8_t** random, uint32_t** first, uint32_t** second) {
  if (random) *random = nullptr;
  if (first) *first = nullptr;
  if (second) *second = nullptr;
  return ZARN_ENODATA;
}
int script_current(GameModule*, ScriptState*) { return 0; }
int script_write(ScriptState*, SnapshotStream*) { return ZARN_ENOTSUP; }
int script_read(ScriptState*, SnapshotStream*) { return ZARN_ENOTSUP; }
int attach(MemcardScreen*, SaveManager*, int* error) { return unsupported(error); }
int detach(MemcardScreen*, SaveManager*, int* error) { return unsupported(error); }
SaveManager* manager_of(MemcardScreen*) { return nullptr; }
uint8_t* signature_of(MemcardScreen*) { return nullptr; }
int load_start(MemcardScreen*, uint32_t, const PlatformWChar*, uint32_t, int* error) { return unsupported(error); }
int target_check(MemcardScreen*, uint32_t, int* refused) {
  if (refused) *refused = 1;
  return ZARN_ENOTSUP;
}
int save_start(MemcardScreen*, uint32_t, uint32_t, int* error) { return unsupported(error); }
// The third status field stays 0 here, unlike in transfer_poll, so only the return value carries
// the refusal.
int transfer_cancel(MemcardScreen*, int* requested, SaveOpStatus* status) {
  if (requested) *requested = 0;
  if (status) *status = {1, 0, 0};
  return ZARN_ENOTSUP;
}
int transfer_finish(MemcardScreen*, SaveIoResult* result, int* applied, int* error) {
  if (result) memset(result, 0, sizeof *result);
  if (applied) *applied = 0;
  return unsupported(error);
}
int transfer_poll(MemcardScreen*, SaveIoResult* result, SaveOpStatus* status) {
  if (result) memset(result, 0, sizeof *result);
  if (status) *status = {1, 0, ZARN_ENOTSUP};
  return ZARN_ENOTSUP;
}
int transfer_step(MemcardScreen*, int* completed, SaveIoResult* result, int* error) {
  if (completed) *completed = 0;
  if (result) memset(result, 0, sizeof *result);
  return unsupported(error);
}
// With done fixed at 0, a loop that waits on done alone would never end; the 0 return must stop
// it.
int write_status(MemcardScreen*, int* ready, int* done, SaveIoResult* result, int* error) {
  if (ready) *ready = 0;
  if (done) *done = 0;
  if (result) memset(result, 0, sizeof *result);
  return unsupported(error);
}
int write_confirm(MemcardScreen*, int* error) { return unsupported(error); }
// Slot 0 is also a real index, so only the empty mask says that nothing was chosen.
uint32_t answers(MemcardScreen*, uint32_t* slot) {
  if (slot) *slot = 0;
  return 0;
}
void message(MemcardScreen*, const char*) {}
void action(MemcardScreen*, uint32_t) {}

// Initialised by position: the order must match SaveNeighbours. Neighbours such as attach and
// detach share a signature, so swapping them would still compile.
const SaveNeighbours kPending = {
    settings_backup, apply_language,  apply_display,  replay_validate, stream_write,    stream_read,
    replay_items,    script_current,  script_write,   script_read,     attach,          detach,
    manager_of,      signature_of,    load_start,     target_check,    save_start,      transfer_cancel,
    transfer_finish, transfer_poll,   transfer_step,  write_status,    write_confirm,   answers,
    message,         action};

const SaveNeighbours* g_table = &kPending;

}  // namespace

const SaveNeighbours* save_neighbours(void) { return g_table; }

// Keeps the pointer, not a copy, so the table must outlive its use. Passing the returned pointer
// back restores the earlier table.
const SaveNeighbours* save_neighbours_install(const SaveNeighbours* table) {
  const SaveNeighbours* before = g_table;
  g_table = table ? table : &kPending;
  return before;
}
