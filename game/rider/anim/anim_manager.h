// The game's animation services as the boot service brings them up: the animation sets,
// the clip directory, the bank slot table with the registry of the read queue's banks, and
// the loader of slot 0; and the boot service's table entries over them.
#pragma once

#include <stdint.h>

#include "files/leaf_targets.h"
#include "game/rider/anim/anim_directory.h"
#include "game/rider/anim/anim_loader.h"
#include "game/rider/anim/anim_registry.h"

struct AnimSet;
struct BootNeighbours;

// How the animation sets are built: the player's built-in variant table. 0 with *out
// set; 12 out of memory; 129 until the player is built.
struct AnimSetOps {
  int32_t (*build)(AnimSet** out);
  void (*free)(AnimSet* set);
};
const AnimSetOps* anim_set_ops_unbuilt(void);
// The sets every manager without its own builds: the stand-ins until the product installs
// the real table (null puts the stand-ins back).
void anim_set_ops_install(const AnimSetOps* ops);
const AnimSetOps* anim_set_ops_installed(void);

struct AnimManager {
  const AnimSetOps* set_ops;  // null: the installed sets
  AnimSet* set;
  AnimDirectory* directory;
  AnimBankSlots* slots;
  AnimBankRegistry* registry;  // the slots' own
  AnimBankLoader loader;
  int32_t last_error;
};

// The boot service's three create steps, in this order: 0, 1 (already created or missing
// input), 2 (out of memory), or 6 with the last error set.
int boot_anim_set_create(AnimManager* manager);
int boot_anim_directory_create(AnimManager* manager);
// Stores the slot table in the directory and binds the manager's loader to both. The
// table itself comes first from anim_slot_table_create, whose registry is then bound.
int boot_anim_slots_create(AnimManager* manager, AnimBankSlots* slots);

// A slot table with its registry of `count` entries from `first`: 1, or 0 out of memory or
// for a range the table cannot hold.
int anim_slot_table_create(AnimBankSlots** slot, uint32_t first, uint32_t count);
// Releases the registry's banks and frees the table: 1 done (the slot cleared); 0 with 16
// while a bank cannot go or a loader is still bound.
int anim_slot_table_free(AnimBankSlots** slot, int32_t* error);

// The load wrappers on the manager's loader; each copies the loader's error into the
// manager's last error.
int anim_bank_loader_load_basic(AnimManager* manager, FileService* service, int32_t option);
int anim_bank_loader_load_frontend(AnimManager* manager, FileService* service, int32_t option);
int anim_manager_unload(AnimManager* manager, FileService* service);
int anim_manager_close(AnimManager* manager, FileService* service);
// Releases the loader, the directory and the sets (resumable, as the loader's release).
int anim_manager_release(AnimManager* manager, FileService* service, StepResult* result);

// The read queue's animation leaves, installed through the slots' registry.
const AnimLeafOps* anim_leaf_ops(void);

// Fills the animation entries of the boot service's table.
void anim_fill_boot_neighbours(BootNeighbours* table);
