/*
 * Reads the bolt-on catalogue file into heap arrays, grouped by owner, and looks after that
 * content until it is freed or exchanged with another catalogue's. A load asks the file service
 * for the size, reads the whole file into a buffer held by the catalogue and parses it from there.
 * Parsing checks section sizes, group order, strings and parent chains, and marks the content
 * loaded as its last step, so a loaded content is a complete one. The counts of users, the busy
 * mark and the open file state decide when content may be freed or swapped. A failed parse leaves
 * the content empty.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "files/gamedata/bolt_on.h"
#include "files/gamedata/pool_string.h"
#include "files/mounted_archive.h"
#include "files/sync_load.h"
#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

const char BOLT_ON_PATH[] = "data/char/boltxbx.dat";

// The place of one row table in the file bytes, kept as an offset so the rows can be gone through
// twice: once to find the group ranges, once to copy them.
struct Section {
  uint64_t offset;  // of the first row
  uint64_t count;
};

// A row count at offset, then count rows of row_size; false when the file cannot hold them.
bool read_section(const uint8_t* data, uint64_t size, uint64_t* offset, uint64_t row_size, Section* out) {
  // The caller keeps the offset at or below size, so this subtraction cannot wrap.
  if (size - *offset < 4) return false;
  int32_t n = (int32_t)load_le32(data + *offset);
  *offset += 4;
  // Dividing the room left avoids a product that could overflow. With 100 bytes left and 12-byte
  // rows 8 fit, so a count of 9 is refused; a negative count is refused before its cast to
  // unsigned.
  if (n < 0 || (size - *offset) / row_size < (uint64_t)n) return false;
  out->offset = *offset;
  out->count = (uint64_t)n;
  *offset += (uint64_t)n * row_size;
  return true;
}

// The rows of one group must be contiguous: a group that ended may not start again.
bool scan_groups(const uint8_t* data, const Section& s, uint64_t row_size, BoltOnRange* ranges) {
  // The ranges must be zero on entry, as the counts are added up in place. Rows of groups
  // 0,0,3,3,1 give group 3 the range first 2, count 2; rows 0,3,0 are refused at the last one.
  // Groups may come in any order, and one without rows keeps a zero range.
  bool seen[BOLT_ON_GROUPS] = {};
  // No group byte equals -1, so the first row opens a group even when that is group 0.
  int32_t current = -1;
  for (uint64_t i = 0; i < s.count; ++i) {
    uint8_t g = data[s.offset + i * row_size];
    if (g >= BOLT_ON_GROUPS) return false;
    if (g != current) {
      if (seen[g]) return false;
      seen[g] = true;
      current = g;
      ranges[g].first = i;
    }
    ranges[g].count++;
  }
  return true;
}

// Within one group an item id names one item, and following parents never comes back to
// an item already on the way: the choice rules walk children and would not end.
bool group_tree_sound(const BoltOnContent* c, uint32_t g) {
  const BoltOnRange& r = c->ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + g];
  // A lone item can form a cycle only by naming itself as its parent.
  if (r.count < 2) {
    return r.count == 0 || c->entries[r.first].parent_id != (int32_t)c->keys[r.first].item_id;
  }
  struct IdAt {
    int32_t id;
    uint32_t index;
  };
  IdAt* ids = (IdAt*)malloc(r.count * sizeof(IdAt));
  uint8_t* state = (uint8_t*)calloc(r.count, 1);  // 0 new, 1 on the current walk, 2 done
  uint32_t* walk = (uint32_t*)malloc(r.count * sizeof(uint32_t));
  bool ok = ids && state && walk;
  if (ok) {
    // Sorting the ids with their places lets duplicates show up as neighbours and lets each parent
    // be found by binary search, not by a scan of the group.
    for (uint64_t i = 0; i < r.count; ++i) ids[i] = {c->keys[r.first + i].item_id, (uint32_t)i};
    std::sort(ids, ids + r.count, [](const IdAt& a, const IdAt& b) { return a.id < b.id; });
    for (uint64_t i = 1; ok && i < r.count; ++i) ok = ids[i].id != ids[i - 1].id;
  }
  for (uint64_t start = 0; ok && start < r.count; ++start) {
    uint64_t depth = 0;
    int64_t at = (int64_t)start;
    // Follows parents until the chain leaves the group or meets an item already seen. With parents
    // 5 to 6, 6 to 7 and 7 to 5, the walk from 5 comes back to 5 while its state is still 1, which
    // is a cycle. Meeting state 2 means joining a chain that an earlier walk followed to its end.
    while (at >= 0 && state[at] == 0) {
      state[at] = 1;
      walk[depth++] = (uint32_t)at;
      int32_t parent = c->entries[r.first + (uint64_t)at].parent_id;
      const IdAt* found = std::lower_bound(ids, ids + r.count, parent,
                                           [](const IdAt& a, int32_t id) { return a.id < id; });
      at = found != ids + r.count && found->id == parent ? (int64_t)found->index : -1;
    }
    if (at >= 0 && state[at] == 1) ok = false;
    // Each item is marked done once, so no part of a chain is walked again from another start.
    for (uint64_t i = 0; i < depth; ++i) state[walk[i]] = 2;
  }
  free(ids);
  free(state);
  free(walk);
  return ok;
}

void read_pair_rows(const uint8_t* data, const Section& s, BoltOnPairRow* rows) {
  for (uint64_t i = 0; i < s.count; ++i) {
    const uint8_t* p = data + s.offset + i * BOLT_ON_PAIR_ROW_SIZE;
    rows[i] = {p[0], p[1], (int16_t)load_le16(p + 2), (int16_t)load_le16(p + 4), (int16_t)load_le16(p + 6), 0};
  }
}

// Group ranges are not looked at here, which is why the parse zeroes the content before it counts
// into them.
bool content_empty(const BoltOnContent& c) {
  return !c.loaded && !c.pool && !c.keys && !c.entries && !c.links && !c.companions && !c.defaults;
}

// Parses into c, which is empty; on failure c is left holding what was allocated.
int parse_into(BoltOnContent* c, const uint8_t* data, uint64_t size) {
  // The caller has made sure of the 8 header bytes: the id count, then the entry count. The entry
  // table follows directly, while the three later tables each carry their own count in front.
  uint32_t id_count = load_le32(data);
  if (id_count > BOLT_ON_ITEM_ID_COUNT_MAX) return GAMEDATA_FAILED;
  int32_t n = (int32_t)load_le32(data + 4);
  if (n < 0 || (size - 8) / BOLT_ON_ENTRY_SIZE < (uint64_t)n) return GAMEDATA_FAILED;
  Section entries = {8, (uint64_t)n};
  uint64_t offset = 8 + (uint64_t)n * BOLT_ON_ENTRY_SIZE;
  Section links, companions, defaults;
  if (!read_section(data, size, &offset, BOLT_ON_LINK_ROW_SIZE, &links) ||
      !read_section(data, size, &offset, BOLT_ON_PAIR_ROW_SIZE, &companions) ||
      !read_section(data, size, &offset, BOLT_ON_PAIR_ROW_SIZE, &defaults) || size - offset < 4)
    return GAMEDATA_FAILED;
  // Four bytes between the last table and the string pool are stepped over; everything after them
  // is the pool.
  offset += 4;

  if (!scan_groups(data, entries, BOLT_ON_ENTRY_SIZE, c->ranges + BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS) ||
      !scan_groups(data, links, BOLT_ON_LINK_ROW_SIZE, c->ranges + BOLT_ON_LIST_LINKS * BOLT_ON_GROUPS) ||
      !scan_groups(data, companions, BOLT_ON_PAIR_ROW_SIZE, c->ranges + BOLT_ON_LIST_COMPANIONS * BOLT_ON_GROUPS) ||
      !scan_groups(data, defaults, BOLT_ON_PAIR_ROW_SIZE, c->ranges + BOLT_ON_LIST_DEFAULTS * BOLT_ON_GROUPS))
    return GAMEDATA_FAILED;

  c->count = entries.count;
  c->link_count = links.count;
  c->companion_count = companions.count;
  c->default_count = defaults.count;
  c->pool_size = size - offset;
  // An empty pool still gets one byte, so a null pointer here means that memory ran out.
  c->pool = (char*)malloc(c->pool_size ? c->pool_size : 1);
  if (!c->pool) return GAMEDATA_NO_MEMORY;
  memcpy(c->pool, data + offset, c->pool_size);
  if (c->count) {
    c->keys = (BoltOnItemKey*)calloc(c->count, sizeof(BoltOnItemKey));
    c->entries = (BoltOnEntry*)calloc(c->count, sizeof(BoltOnEntry));
    if (!c->keys || !c->entries) return GAMEDATA_NO_MEMORY;
  }
  for (uint64_t i = 0; i < c->count; ++i) {
    const uint8_t* p = data + entries.offset + i * BOLT_ON_ENTRY_SIZE;
    c->keys[i] = {load_le16(p + 4), p[17], p[18], p[19]};
    BoltOnEntry* e = &c->entries[i];
    e->parent_id = (int16_t)load_le16(p + 6);
    e->x1 = (int16_t)load_le16(p + 8);
    e->x2 = (int16_t)load_le16(p + 10);
    e->x3 = (int16_t)load_le16(p + 12);
    e->price = (int16_t)load_le16(p + 14);
    e->group = p[0];
    e->e1 = p[1];
    e->e2 = p[2];
    e->name_category = p[3];
    e->e16 = p[16];
    e->flags = load_le32(p + 52);
    for (uint32_t s = 0; s < BOLT_ON_STRINGS; ++s) {
      // Strings are resolved against the content's own copy of the pool, so they stay usable once
      // the file buffer is freed.
      if (!pool_string_at(c->pool, c->pool_size, load_le32(p + 20 + 4 * s), &e->strings[s])) return GAMEDATA_FAILED;
    }
  }
  // Runs when keys and entries are filled in, since it follows parent ids through both.
  for (uint32_t g = 0; g < BOLT_ON_GROUPS; ++g) {
    if (!group_tree_sound(c, g)) return GAMEDATA_FAILED;
  }

  if (c->link_count && !(c->links = (BoltOnLinkRow*)calloc(c->link_count, sizeof(BoltOnLinkRow))))
    return GAMEDATA_NO_MEMORY;
  if (c->companion_count && !(c->companions = (BoltOnPairRow*)calloc(c->companion_count, sizeof(BoltOnPairRow))))
    return GAMEDATA_NO_MEMORY;
  if (c->default_count && !(c->defaults = (BoltOnPairRow*)calloc(c->default_count, sizeof(BoltOnPairRow))))
    return GAMEDATA_NO_MEMORY;
  for (uint64_t i = 0; i < c->link_count; ++i) {
    const uint8_t* p = data + links.offset + i * BOLT_ON_LINK_ROW_SIZE;
    // Byte 0 of a row is the group, already taken up by the ranges. The ids lie at 2, 6 and 10,
    // and the state byte belonging to each lies at 1, 5 and 9.
    c->links[i] = {(int16_t)load_le16(p + 2), (int16_t)load_le16(p + 6), (int16_t)load_le16(p + 10), p[1], p[5], p[9]};
  }
  read_pair_rows(data, companions, c->companions);
  read_pair_rows(data, defaults, c->defaults);
  bolt_on_content_index(c);
  // An id count of 5 becomes 6 and 6 stays 6; the largest accepted count is even already, so
  // rounding never passes it.
  c->item_id_limit = (id_count + 1) & ~1u;
  c->loaded = 1;
  return GAMEDATA_OK;
}

}  // namespace

// The views point into the key array, so they must be filled again when the keys or the entry
// ranges change. Moving a content whole keeps them valid, as the heap arrays stay where they are.
void bolt_on_content_index(BoltOnContent* c) {
  for (uint32_t g = 0; g < BOLT_ON_GROUPS; ++g) {
    const BoltOnRange& r = c->ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + g];
    c->group_items[g] = {r.count ? c->keys + r.first : nullptr, r.count};
  }
}

// The zeroing makes the content count as empty, so it can be parsed into again or cleared twice.
void bolt_on_content_clear(BoltOnContent* c) {
  free(c->keys);
  free(c->entries);
  free(c->links);
  free(c->companions);
  free(c->defaults);
  free(c->pool);
  memset(c, 0, sizeof *c);
}

int bolt_on_catalogue_parse(BoltOnCatalogue* catalogue, const uint8_t* data, uint64_t size) {
  if (!catalogue || !data || size < 8 || !content_empty(catalogue->content)) return GAMEDATA_FAILED;
  BoltOnContent* c = &catalogue->content;
  memset(c, 0, sizeof *c);
  int rc = parse_into(c, data, size);
  if (rc != GAMEDATA_OK) bolt_on_content_clear(c);
  return rc;
}

// Does nothing when content is already loaded. After a failed read or parse the buffer stays with
// the catalogue, so the next load answers busy until bolt_on_catalogue_free has run; a failed size
// query leaves nothing behind and can be repeated at once.
int bolt_on_catalogue_load(BoltOnCatalogue* catalogue, FileService* service, const int32_t* priority) {
  if (!catalogue || !service || !priority) return GAMEDATA_FAILED;
  if (catalogue->content.loaded) return GAMEDATA_OK;
  // Busy is the game-data service's own mark while it works on the catalogue, this load included.
  if (catalogue->file_buffer || catalogue->handle) return GAMEDATA_BUSY;
  uint32_t size = 0;
  if (!file_service_query_size(service, nullptr, BOLT_ON_PATH, &size, &catalogue->status)) {
    return GAMEDATA_READ_FAILED;
  }
  if (size == 0) return GAMEDATA_FAILED;
  catalogue->file_buffer = (uint8_t*)malloc(size);
  if (!catalogue->file_buffer) {
    catalogue->status = FileStatus{};
    catalogue->status.kind = FILE_STATUS_SYSTEM;
    catalogue->status.code = ZARN_ENOMEM;
    return GAMEDATA_NO_MEMORY;
  }
  catalogue->file_size = size;
  catalogue->priority = *priority;
  if (!file_service_read_exact_sync(service, BOLT_ON_PATH, catalogue->file_buffer, size, *priority,
                                    &catalogue->handle, &catalogue->status)) {
    return GAMEDATA_READ_FAILED;
  }
  int rc = bolt_on_catalogue_parse(catalogue, catalogue->file_buffer, size);
  if (rc == GAMEDATA_OK) {
    free(catalogue->file_buffer);
    catalogue->file_buffer = nullptr;
    catalogue->file_size = 0;
  }
  return rc;
}

// The file is closed before its buffer is freed. When the close fails, or a handle is open and no
// service is given, content and buffer are kept and the call can be made again.
int bolt_on_catalogue_free(BoltOnCatalogue* catalogue, FileService* service) {
  if (!catalogue) return GAMEDATA_FAILED;
  if (catalogue->users || catalogue->busy) return GAMEDATA_BUSY;
  if (catalogue->handle &&
      (!service || !file_service_close_sync(service, catalogue->priority >= 1 && catalogue->priority <= 255
                                                          ? catalogue->priority : 255,
                                            &catalogue->handle, &catalogue->status))) {
    return GAMEDATA_READ_FAILED;
  }
  bolt_on_content_clear(&catalogue->content);
  free(catalogue->file_buffer);
  catalogue->file_buffer = nullptr;
  catalogue->file_size = 0;
  return GAMEDATA_OK;
}

// Drops the content of a catalogue whose file work is over; with a buffer or handle still held it
// answers busy and leaves them to bolt_on_catalogue_free.
int bolt_on_catalogue_release(BoltOnCatalogue* catalogue) {
  if (!catalogue) return GAMEDATA_FAILED;
  if (catalogue->users || catalogue->busy || catalogue->file_buffer || catalogue->handle) return GAMEDATA_BUSY;
  bolt_on_content_clear(&catalogue->content);
  return GAMEDATA_OK;
}

int bolt_on_catalogue_swap(BoltOnCatalogue* live, BoltOnCatalogue* other) {
  if (!live || !other || live == other || !live->content.loaded || !other->content.loaded) return GAMEDATA_FAILED;
  // The live catalogue must carry exactly 30 selections, three for each of the ten rider groups.
  if (live->busy || live->users != (int32_t)(3 * BOLT_ON_RIDER_GROUPS)) return GAMEDATA_FAILED;
  if (other->users || other->busy || other->file_buffer || other->handle) return GAMEDATA_FAILED;
  // Selections on the live catalogue still have records pointing into the former content, which
  // now belongs to the other one. That content must outlive them until new records are made with
  // bolt_on_bound_prepare and put in place with bolt_on_bound_install.
  BoltOnContent former = live->content;
  live->content = other->content;
  other->content = former;
  other->users = 0;
  other->busy = 0;
  return GAMEDATA_OK;
}
