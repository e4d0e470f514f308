// Recreating the actors of a module snapshot's inventories. Bucket-1 records can refer to
// dynamic world objects that other actors' path controllers own, so the owners are put
// first in dependency order; bucket 8's markers are recreated over their objects' handles.
// Engine thread only.
#pragma once

#include <stdint.h>

struct ActorScriptContext;
struct SnapshotStream;

enum : uint32_t {
  INVENTORY_DYNAMIC_TAG = 128,
  INVENTORY_DYNAMIC_SLOTS = 64,
  INVENTORY_DYNAMIC_HANDLE_MAX = 0x3FFF,
  INVENTORY_OWNERS_MAX = 64,
  INVENTORY_ORDER_CYCLE = 36,  // a dependency cycle, or an actor's object in a slot it owns
};

// One bucket-1 record of the index, with its masks over the 64 dynamic object slots.
struct ActorInventoryEntry {
  uint32_t offset;
  uint32_t length;
  uint32_t index;  // in stream order
  uint32_t klass;
  uint32_t id;
  uint32_t handle;
  uint8_t bound;
  uint8_t owned_list;
  uint8_t controller_code;
  uint8_t placed;
  uint64_t provides;  // its own object's slot and the slots code-4 and code-5 controllers name
  uint64_t refers;    // the slots its nodes, attachments and code-6 and code-7 controllers name
  uint64_t owns;      // the slots a code-2 controller lists
  uint64_t depends;   // bit k: owner number k first
};

// The dynamic slot a handle names: -1 for a handle of another table; 34 for a dynamic
// handle above 0x3FFF.
int actor_inventory_dynamic_slot(uint32_t handle, int32_t* slot);
// A handle into the provides (which 0) or refers (which 1) mask; other tables are ignored.
int actor_inventory_mask_add(ActorInventoryEntry* entry, int which, uint32_t handle);
// A handle a code-2 controller lists: 34 unless a dynamic handle, 42 listed twice.
int actor_inventory_owns_add(ActorInventoryEntry* entry, uint32_t handle);
// The creation order: the owners in dependency order, then everyone else in stream order.
// 132 for more than 64 owners; 42 for a slot owned twice or an id used twice; 36 for an
// entry whose object is in a slot it owns, or a cycle; 120 for a slot nobody owns; 5
// when the order does not cover every entry. *owner_count is the owners placed first.
int actor_inventory_index_order(ActorInventoryEntry* entries, uint32_t count, uint32_t* order,
                                uint32_t* owner_count);

// Bucket 8: the count, a zero word, then one handle per marker, each recreated over its
// object by the marker spawn; last handle first in a rebuilt (2) or saved-point (3)
// stream. 22 missing arguments or no registry; 16 while the registry is in replay mode;
// 42 for a negative count or a stream shorter than the handles; 120 for a handle that
// names no object; the spawn's code. On success the stream is past the record.
int actor_inventory_restore_bucket8(const ActorScriptContext* environment, SnapshotStream* stream, int* done);
