/*
 * Copies a script module's blob, reads its tables and binds its items to one row's world objects,
 * data blocks and chain tags. An install drops the row's old module, parses the new blob and links
 * it in stages, with the progress kept in the module so that a partial link can be undone. A
 * module that is still referenced, or has an item bound to an object it cannot reach, goes on the
 * set's deferred list, which the set's release sweeps. An install error stays on the row's item
 * and blocks further installs there until the item is cleared or the set is resized.
 */
#include "game/world/script_modules.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "game/world/course_world.h"
#include "game/world/types/world_types.h"
#include "game/world/world_bytes.h"
#include "game/world/world_data_block.h"
#include "game/world/world_records.h"
#include "gfx/world/world_slots.h"
#include "host/common/status.h"

// link_tags writes pool chains through a WorldChainTags pointer, so a shifted field would put the
// tags over other data.
static_assert(offsetof(WorldLinkedChain, tag_first) == offsetof(WorldChainTags, first) &&
                  offsetof(WorldLinkedChain, tag_second) == offsetof(WorldChainTags, second),
              "the chain record starts with the tag words the module writes");

using namespace world_bytes;

namespace {

// A negative count becomes 0, since widened to uint64_t it would turn into a huge number. The
// memcpy allows for any alignment within the blob.
int32_t count_at(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v < 0 ? 0 : v;
}
// Subtracts where at + bytes could wrap, and tests at first so that the subtraction cannot. With
// size 100 and at 96, 4 bytes fit and 8 do not.
int fits(uint64_t size, uint64_t at, uint64_t bytes) { return at <= size && size - at >= bytes; }

int slot_reset_unbuilt(void*, void*, uint32_t) { return ZARN_ENOTSUP; }
const ScriptModuleOps kUnbuilt = {nullptr, slot_reset_unbuilt};
// Shared by every module set and never null: installing null puts the unbuilt table back.
const ScriptModuleOps* g_ops = &kUnbuilt;

// A table of pointers into the blob from module offsets at a fixed place in each entry.
int pointer_table(ScriptModule* m, uint64_t count, uint32_t at, uint32_t entry, uint32_t word,
                  const uint8_t*** out) {
  if (!count) return 0;
  // Keeps count times an 8-byte pointer within 64 bits.
  if (count > (1ull << 61) - 1) return ZARN_EOVERFLOW;
  if (!fits(m->size, at, count * entry)) return ZARN_EINVAL;
  const uint8_t** t = (const uint8_t**)calloc(count, sizeof *t);
  if (!t) return ZARN_ENOMEM;
  *out = t;
  // The table already belongs to the module at this point, so a bad entry can simply return and
  // module_clear frees it.
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t off = u32_at(m->blob + at + i * entry + word);
    // An offset equal to the size passes and gives the blob's end, a pointer with no bytes behind
    // it.
    if (off > m->size) return ZARN_EINVAL;
    t[i] = m->blob + off;
  }
  return 0;
}

// May fail with the module half filled. Everything allocated is already stored in it, so
// module_clear can undo any partial parse.
int module_parse(ScriptModule* m, const XdbTable* table) {
  const uint8_t* b = m->blob;
  uint64_t size = m->size;
  // The head size has to cover every fixed field read below, the last being the 4 bytes at 88.
  if (size < SCRIPT_MODULE_HEAD) return ZARN_EINVAL;
  // Answers ZARN_ENODATA, unlike the other refusals: script_module_install takes that code as a
  // row without a module, not as a failure.
  if (b[0] != 0 || b[1] != 16 || u32_at(b + 12) != table->header_word) return ZARN_ENODATA;
  m->count_a = (uint64_t)count_at(b + 16);
  uint32_t a_at = u32_at(b + 20);
  m->handler_rows = (uint64_t)count_at(b + 24);
  uint32_t h_at = u32_at(b + 28);
  m->count_b = (uint64_t)count_at(b + 32);
  m->count_c = (uint64_t)count_at(b + 40);
  m->count_d = (uint64_t)count_at(b + 48);
  uint32_t d_at = u32_at(b + 52);
  m->count_e = (uint64_t)count_at(b + 56);
  uint32_t item_base = u32_at(b + 64);
  m->object_count = (uint64_t)count_at(b + 68);
  m->object_list_at = u32_at(b + 72);
  uint64_t items = (uint64_t)count_at(b + 76);
  uint32_t items_at = u32_at(b + 80);
  m->tag_count = (uint64_t)count_at(b + 84);
  m->tag_at = u32_at(b + 88);
  if (a_at > size || d_at > size || item_base > size) return ZARN_EINVAL;
  m->region_a = b + a_at;
  m->region_d = b + d_at;
  if (!fits(size, h_at, 24 * m->handler_rows) || !fits(size, m->object_list_at, 2 * m->object_count) ||
      !fits(size, items_at, 4 * items) || !fits(size, m->tag_at, 4 * m->tag_count))
    return ZARN_EINVAL;
  if (m->handler_rows) {
    // A row is 24 bytes, six 32-bit ids. script_object_handler_find steps by
    // SCRIPT_MODULE_HANDLERS, so that constant and this size have to agree.
    m->handlers = (int32_t*)malloc(24 * m->handler_rows);
    if (!m->handlers) return ZARN_ENOMEM;
    memcpy(m->handlers, b + h_at, 24 * m->handler_rows);
  }
  // The arguments after the table's offset are the entry size and the place of the offset word
  // within it: entry 2 here has its word at 2 * 84 + 8 = 176 bytes into the table. The tables
  // point into m->blob, which must live as long as they do.
  int rc = pointer_table(m, m->count_b, u32_at(b + 36), 84, 8, &m->table_b);
  if (!rc) rc = pointer_table(m, m->count_c, u32_at(b + 44), 64, 8, &m->table_c);
  if (!rc) rc = pointer_table(m, m->count_e, u32_at(b + 60), 4, 0, &m->table_e);
  if (rc) return rc;
  if (items) {
    m->items = (ScriptModuleItem*)calloc(items, sizeof(ScriptModuleItem));
    if (!m->items) return ZARN_ENOMEM;
  }
  // Set only once the array exists; the zeroed items let module_clear walk all of them even if the
  // loop below stops early.
  m->item_count = items;
  for (uint64_t i = 0; i < items; ++i) {
    // Item offsets count from item_base: base 1000 and word 200 give 1200. The sum is made in 64
    // bits, so it cannot wrap.
    uint64_t at = (uint64_t)item_base + u32_at(b + items_at + 4 * i);
    if (!fits(size, at, SCRIPT_MODULE_ITEM_HEAD)) return ZARN_EINVAL;
    ScriptModuleItem* it = &m->items[i];
    memcpy(&it->kind, b + at, 4);
    it->flags = u32_at(b + at + 4);
    it->binding = u32_at(b + at + 8);
    it->block_word = u32_at(b + at + 12);
    it->record = b + at;
    // The handler row sits above the low byte, so 0x203 means row 2; all ones means no binding.
    // Checking it here rejects a bad row before any lookup.
    if (it->binding != 0xFFFFFFFFu && (it->binding >> 8) >= m->handler_rows) return ZARN_EINVAL;
  }
  return 0;
}

// 255 stands for the shared row.
WorldSlotTable* row_of(CourseWorld* world, uint32_t row) {
  return course_world_row(world, row == 255 ? (uint32_t)WORLD_ROW_SHARED : row);
}

void* pool_object(WorldSlotTable* t, uint32_t pool, uint64_t index) {
  // The count is signed, so a negative one is ruled out before the cast would make it huge.
  if (!t || !t->entries[pool] || t->counts[pool] < 0 || index >= (uint64_t)t->counts[pool]) return nullptr;
  return t->entries[pool][index].object;
}

// Entry i of the list names the item for object i of the row's pool. The cursor moves past an
// object only after its bind, so it counts the bound objects, which objects_unbind relies on.
int link_objects(ScriptModule* m) {
  WorldSlotTable* t = row_of(m->world, m->row);
  // A module without objects links even when its row has no table.
  if (m->object_count && !t) return ZARN_ENODEV;
  for (; m->cursor[0] < m->object_count; ++m->cursor[0]) {
    uint64_t i = m->cursor[0];
    uint16_t index;
    memcpy(&index, m->blob + m->object_list_at + 2 * i, 2);
    if (index >= m->item_count) return ZARN_EINVAL;
    ScriptModuleItem* it = &m->items[index];
    WorldObject* o = (WorldObject*)pool_object(t, WORLD_POOL_OBJECTS, i);
    if (!o || !o->model_link) return ZARN_ENODEV;
    uint64_t points = o->model_link->node_count;
    // Several objects may share an item, so its buffer grows to the largest node count: after a
    // 10-node object, a 14-node one replaces it with 14 * 12 = 168 bytes, while a 6-node one
    // leaves it alone.
    if (it->point_count < points) {
      uint64_t at = (uint64_t)(it->record - m->blob) + SCRIPT_MODULE_ITEM_HEAD;
      if (!fits(m->size, at, 12 * points)) return ZARN_EINVAL;
      void* buffer = malloc(12 * points);
      if (!buffer) return ZARN_ENOMEM;
      memcpy(buffer, m->blob + at, 12 * points);
      // The old buffer goes only after the new one is filled, so a failed allocation leaves the
      // item as it was.
      free(it->buffer);
      it->buffer = buffer;
      it->point_count = points;
    }
    if (!world_object_bind_item(o, it)) return ZARN_ENODEV;
  }
  return 0;
}

int link_blocks(ScriptModule* m) {
  for (; m->cursor[1] < m->item_count; ++m->cursor[1]) {
    ScriptModuleItem* it = &m->items[m->cursor[1]];
    if (it->kind != 1 && it->kind != 3) continue;
    // The low byte is the row and the rest the index: 0x0502 is block 5 of row 2.
    WorldSlotTable* t = row_of(m->world, it->block_word & 0xFF);
    WorldDataBlock* block = (WorldDataBlock*)pool_object(t, WORLD_POOL_BLOCKS, it->block_word >> 8);
    // A missing block is skipped without an error, and an item that already holds one is not
    // retained twice.
    if (!block || it->retained_block) continue;
    int rc = world_data_block_retain(block);
    if (rc) return rc;
    it->block = block;
    // The reference that module_clear gives back.
    it->retained_block = block;
  }
  return 0;
}

int link_tags(ScriptModule* m) {
  WorldSlotTable* t = row_of(m->world, m->row);
  for (; m->cursor[2] < m->tag_count; ++m->cursor[2]) {
    uint64_t j = m->cursor[2];
    WorldChainTags* chain = (WorldChainTags*)pool_object(t, WORLD_POOL_CHAINS, j);
    if (!chain) return ZARN_ENODEV;
    uint32_t word = u32_at(m->blob + m->tag_at + 4 * j);
    // The high half goes to first, and the low half is repeated in both halves of second:
    // 0x00030007 gives 3 and 0x00070007.
    chain->first = word >> 16;
    chain->second = (word & 0xFFFFu) * 65537u;
  }
  return 0;
}

int module_link(ScriptModule* m, void* values) {
  // A failed link is final for this module: later calls repeat the code and do no work.
  if (m->error) return m->error;
  int rc = 0;
  while (!rc && m->stage < SCRIPT_MODULE_STAGE_DONE) {
    switch (m->stage) {
      case 0: rc = link_objects(m); break;
      case 1: rc = link_blocks(m); break;
      case 2: rc = link_tags(m); break;
      case 3:
        if (m->reset_flag) {
          // The row is also the value slot's index, so it has to lie within the slots.
          if (m->row >= SCRIPT_MODULE_VALUE_SLOTS) rc = ZARN_EINVAL;
          else rc = g_ops->value_slot_reset(g_ops->context, values, m->row);
        }
        break;
      default: break;
    }
    // Moves on only after success, so stage names the step that failed.
    if (!rc) ++m->stage;
  }
  m->error = rc;
  return rc;
}

// The objects stage bound object i of the row's pool to item list[i]; only items still
// counting objects are looked up, so a row whose objects are gone is never read. 0 while
// an item stays bound to an object the list does not reach: freeing it would leave that
// object pointing into freed items.
int objects_unbind(ScriptModule* m) {
  uint64_t bound = 0;
  for (uint64_t i = 0; m->items && i < m->item_count; ++i) bound += m->items[i].count ? 1 : 0;
  if (!bound) return 1;
  WorldSlotTable* t = row_of(m->world, m->row);
  // Only objects before the cursor were bound. If the link stopped at object 3, objects 0 to 2 are
  // unbound.
  uint64_t linked = m->cursor[0] < m->object_count ? m->cursor[0] : m->object_count;
  for (uint64_t i = 0; t && i < linked; ++i) {
    uint16_t index;
    memcpy(&index, m->blob + m->object_list_at + 2 * i, 2);
    if (index >= m->item_count || !m->items[index].count) continue;
    world_object_unbind_item((WorldObject*)pool_object(t, WORLD_POOL_OBJECTS, i), &m->items[index]);
  }
  // Counts again after the unbinding; an item still in use, for example because the row's table is
  // gone, keeps the module alive.
  for (uint64_t i = 0; i < m->item_count; ++i)
    if (m->items[i].count) return 0;
  return 1;
}

// Does not touch the world objects, so a linked module has to pass objects_unbind first. The
// module's pointers are left stale; callers zero or free the struct next.
void module_clear(ScriptModule* m) {
  for (uint64_t i = 0; m->items && i < m->item_count; ++i) {
    ScriptModuleItem* it = &m->items[i];
    if (it->retained_block) world_data_block_release((WorldDataBlock*)it->retained_block);
    it->retained_block = nullptr;
    module_item_release(it);
  }
  free(m->items);
  free(m->handlers);
  free(m->table_b);
  free(m->table_c);
  free(m->table_e);
  free(m->blob);
}

// Frees the module or parks it on the deferred list.
int module_drop(WorldScriptModuleSet* set, ScriptModule* m) {
  // On 0 the module is freed or belongs to the deferred list, and the caller must forget its
  // pointer. On ZARN_ENOMEM the caller still owns it.
  if (!m || script_module_free(m)) {
    free(m);
    return 0;
  }
  ScriptModuleDeferred* d = (ScriptModuleDeferred*)malloc(sizeof *d);
  if (!d) return ZARN_ENOMEM;
  d->module = m;
  d->next = set->deferred;
  set->deferred = d;
  return 0;
}

int items_release(WorldScriptModuleSet* set) {
  int first = 0;
  // Runs from the last row to the first and goes on past a failure. A row that fails keeps its
  // module for the next try, and the first error is returned.
  for (uint64_t i = set->item_count; i-- > 0;) {
    int rc = module_drop(set, set->items[i].module);
    if (rc) {
      if (!first) first = rc;
      continue;
    }
    set->items[i].module = nullptr;
  }
  return first;
}

void deferred_sweep(WorldScriptModuleSet* set) {
  // Walks the links rather than the nodes, so the head needs no special case. After an unlink the
  // position stays, since the same link already leads to the next node.
  for (ScriptModuleDeferred** at = &set->deferred; *at;) {
    ScriptModuleDeferred* d = *at;
    if (script_module_free(d->module)) {
      free(d->module);
      *at = d->next;
      free(d);
    } else {
      at = &d->next;
    }
  }
}

}  // namespace

const ScriptModuleOps* script_module_ops_unbuilt(void) { return &kUnbuilt; }
// Returns the table it replaces so that the caller can put it back. Only the pointer is kept, so
// the table has to outlive its use.
const ScriptModuleOps* script_module_ops_install(const ScriptModuleOps* ops) {
  const ScriptModuleOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const ScriptModuleOps* script_module_ops(void) { return g_ops; }

int script_module_retain(ScriptModule* m) {
  // 0 means that no reference was taken, also when the counter is full, and the caller must not
  // release one then.
  if (!m || m->refs == UINT64_MAX) return 0;
  ++m->refs;
  return 1;
}

void script_module_release(ScriptModule* m) {
  // Dropping the last reference frees nothing; the module waits for the next drop or sweep that
  // tries it.
  if (m && m->refs) --m->refs;
}

// Returns 1 when the contents are gone. The struct itself is only zeroed, and freeing it is left
// to the caller.
int script_module_free(ScriptModule* m) {
  if (!m || m->refs) return 0;
  if (!objects_unbind(m)) return 0;
  module_clear(m);
  memset(m, 0, sizeof *m);
  return 1;
}

int script_module_set_init(WorldScriptModuleSet* set, CourseWorld* world, const XdbTable* table, void* values) {
  // Reads the set before zeroing it, so a new set has to come in zeroed. One already in use is
  // refused, which keeps its modules from being lost.
  if (!set || !world || !table || set->items || set->deferred) return ZARN_EINVAL;
  memset(set, 0, sizeof *set);
  set->items = (ScriptModuleSetItem*)calloc(1, sizeof(ScriptModuleSetItem));
  if (!set->items) return ZARN_ENOMEM;
  set->items[0].word = -1;
  set->item_count = 1;
  set->world = world;
  set->table = table;
  set->values = values;
  return 0;
}

int script_module_set_resize(WorldScriptModuleSet* set, uint64_t rows) {
  if (!set || !set->world || rows > XDB_ROWS_MAX + 1) return ZARN_EINVAL;
  // Every row loses its module, even when the set grows, and starts again empty with word -1. If
  // the new array cannot be allocated, the old one stays without its modules.
  int rc = items_release(set);
  if (rc) return rc;
  ScriptModuleSetItem* items = rows ? (ScriptModuleSetItem*)calloc(rows, sizeof *items) : nullptr;
  if (rows && !items) return ZARN_ENOMEM;
  for (uint64_t i = 0; i < rows; ++i) items[i].word = -1;
  free(set->items);
  set->items = items;
  set->item_count = rows;
  return 0;
}

int script_module_install(WorldScriptModuleSet* set, uint32_t row, const uint8_t* blob, uint64_t size) {
  if (!set || !set->world || !set->table || !set->items || row >= set->item_count || (size && !blob))
    return ZARN_EINVAL;
  ScriptModuleSetItem* item = &set->items[row];
  // A row that failed refuses new blobs before its old module is touched.
  if (item->error) return item->error;
  int rc = module_drop(set, item->module);
  if (rc) return rc;
  item->module = nullptr;
  item->state = SCRIPT_MODULE_INSTALLING;
  item->loaded = 1;
  // No blob is a valid install: the row counts as installed and runs without a module.
  if (!blob) {
    item->state = SCRIPT_MODULE_INSTALLED;
    return 0;
  }
  ScriptModule* m = (ScriptModule*)calloc(1, sizeof *m);
  if (!m) return item->error = ZARN_ENOMEM;
  // malloc(0) may return null, which would look like running out of memory.
  m->blob = (uint8_t*)malloc(size ? size : 1);
  if (!m->blob) {
    free(m);
    return item->error = ZARN_ENOMEM;
  }
  memcpy(m->blob, blob, size);
  m->size = size;
  m->world = set->world;
  m->row = row;
  rc = module_parse(m, set->table);
  if (rc == ZARN_ENODATA) {
    // Another database's module: the row runs without one.
    module_clear(m);
    free(m);
    item->state = SCRIPT_MODULE_INSTALLED;
    return 0;
  }
  // Attached before the result is looked at, so a module that fails to parse or link stays owned
  // by the row and is dropped with it.
  item->module = m;
  if (!rc) rc = module_link(m, set->values);
  if (!rc) {
    item->state = SCRIPT_MODULE_INSTALLED;
    // The row is already marked installed here, so if the reset fails or there are no values,
    // handler lookups still fill in the id but return this error.
    rc = set->values ? g_ops->value_slot_reset(g_ops->context, set->values, row) : ZARN_ENODEV;
  }
  item->error = rc;
  return rc;
}

int script_module_item_clear(WorldScriptModuleSet* set, uint32_t row) {
  if (!set || !set->items || row >= set->item_count) return ZARN_EINVAL;
  ScriptModuleSetItem* item = &set->items[row];
  int rc = module_drop(set, item->module);
  if (rc) return rc;
  item->module = nullptr;
  item->state = SCRIPT_MODULE_EMPTY;
  // Clearing the error lets the row take an install again.
  item->error = 0;
  return 0;
}

int script_object_handler_find(const WorldScriptModuleSet* set, const WorldObject* o, uint32_t kind, int32_t* id) {
  if (id) *id = -1;
  if (!set || !o || !id || kind >= SCRIPT_MODULE_HANDLERS) return ZARN_EINVAL;
  // Only the low byte of the group selects the row. An object outside the set, without a script or
  // without a binding gets id -1, which on its own is no error.
  uint32_t row = (uint8_t)o->lit.group;
  if (row >= set->item_count) return 0;
  const ScriptModuleSetItem* item = &set->items[row];
  const ScriptModule* m = item->module;
  if (m && item->state == SCRIPT_MODULE_INSTALLED && o->script && o->script->binding != 0xFFFFFFFFu) {
    uint64_t h = o->script->binding >> 8;
    if (h < m->handler_rows) *id = m->handlers[h * SCRIPT_MODULE_HANDLERS + kind];
  }
  return item->error;
}

int script_module_set_release(WorldScriptModuleSet* set) {
  if (!set) return ZARN_EINVAL;
  // An open world that still links to this set would be left pointing at released modules.
  if (set->world && !set->world->closed && set->world->script_link == set) return ZARN_EBUSY;
  int rc = items_release(set);
  if (rc) return rc;
  free(set->items);
  set->items = nullptr;
  set->item_count = 0;
  deferred_sweep(set);
  // The rows are gone by now but the deferred modules remain. The caller drops their references
  // and calls again, which then only sweeps.
  if (set->deferred) return ZARN_EBUSY;
  memset(set, 0, sizeof *set);
  return 0;
}

int script_module_record_install(ScriptModuleRecord* r, WorldScriptModuleSet* set, uint32_t row, const uint8_t* blob,
                                 uint64_t size) {
  if (!r) return ZARN_EINVAL;
  // Runs once: later calls repeat the first result whatever arguments they bring.
  if (r->started) return r->result;
  if (size && !blob) return ZARN_EINVAL;
  if (size && !r->blob) {
    r->blob = (uint8_t*)malloc(size);
    // Fails before started is set, so this call can be tried again.
    if (!r->blob) return ZARN_ENOMEM;
    memcpy(r->blob, blob, size);
    r->size = size;
  }
  r->started = 1;
  r->result = script_module_install(set, row, r->blob, r->size);
  r->installed = r->result == 0;
  return r->result;
}

void script_module_record_free(ScriptModuleRecord* r) {
  if (!r) return;
  // script_module_install made its own copy of the blob, so an installed module outlives the
  // record. The zeroed record can be used for a new install.
  free(r->blob);
  memset(r, 0, sizeof *r);
}
