/*
 * Resolves keys to selectors through a cache kept in the table itself: a lookup scans the recorded
 * entries, then the directories, creates a slot through the installed operations when it finds the
 * name, and appends the outcome, misses included. record_span_init must run first, since lookups
 * read the list and count it sets, and before any preset, because it empties the entries. The bulk
 * fill is a loop of single lookups, so the same caching and limits apply to it.
 */
#include "gfx/texture/texture_names.h"

#include <string.h>

#include "gfx/texture/texture_slot_ops.h"

static_assert(sizeof(TextureNameEntry) == 12, "a name entry is 12 bytes");

namespace {

// The NUL test makes the match exact: key "ab" does not match a stored "abc". Lengths are at most
// 4 here, inside the 8-byte name.
bool key_matches(const char* stored, const char* key, size_t length) {
  return memcmp(stored, key, length) == 0 && stored[length] == 0;
}

// The first directory entry whose name is the key exactly.
const ShpxEntry* find_in_directories(const TextureNameTable* table, const char* key) {
  if (!table->directories) return nullptr;
  for (uint64_t d = 0; d < table->directory_count; ++d) {
    const ShpxDirectory* dir = table->directories[d];
    if (!dir || !dir->entries) continue;
    for (uint64_t i = 0; i < dir->count; ++i) {
      const ShpxEntry* e = &dir->entries[i];
      if (e->name && strcmp(e->name, key) == 0) return e;
    }
  }
  return nullptr;
}

}  // namespace

void record_span_init(TextureNameTable* table, ShpxDirectory** directories, uint64_t directory_count) {
  if (!table) return;
  table->directories = directories;
  table->directory_count = directory_count;
  table->count = 0;
}

bool texture_name_table_preset(TextureNameTable* table, const TextureNameEntry* entries, uint64_t count) {
  if (!table || count > TEXTURE_NAME_ENTRIES || (!entries && count != 0)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    table->entries[i] = entries[i];
    table->entries[i].name[sizeof table->entries[i].name - 1] = 0;
  }
  table->count = count;
  return true;
}

bool texture_name_lookup(DrawContext* context, TextureNameTable* table, const char* name, int32_t* selector,
                         TextureCreateReport* report) {
  if (selector) *selector = -1;
  if (!table || !name || !selector) return false;
  // The zeroed fifth byte ends the key for strcmp even when the name is cut: "mist01" is looked up
  // as "mist".
  char key[TEXTURE_NAME_KEY + 1] = {};
  size_t length = strnlen(name, TEXTURE_NAME_KEY);
  memcpy(key, name, length);

  uint64_t count = table->count < TEXTURE_NAME_ENTRIES ? table->count : uint64_t(TEXTURE_NAME_ENTRIES);
  for (uint64_t i = 0; i < count; ++i) {
    if (key_matches(table->entries[i].name, key, length)) {
      *selector = table->entries[i].selector;
      return true;
    }
  }
  const TextureSlotOps* ops = texture_slot_ops();
  // Only a new key reaches this test, so a full table still answers for the names it holds.
  if (table->count >= TEXTURE_NAME_ENTRIES) {
    ops->fail(context);
    return false;
  }
  // The entry is filled beyond the count and joins the table only at the increment below, so a
  // failed creation records nothing and the next lookup tries again.
  TextureNameEntry* entry = &table->entries[table->count];
  memset(entry->name, 0, sizeof entry->name);
  memcpy(entry->name, key, length);
  entry->selector = -1;
  const ShpxEntry* found = find_in_directories(table, key);
  if (found) {
    int32_t created = -1;
    if (!ops->create(context, -1, 1, found->block, found->remaining, &created, report) || created < 0) {
      *selector = -1;
      return false;
    }
    entry->selector = created;
  }
  table->count++;
  *selector = entry->selector;
  return true;
}

bool texture_name_table_fill(DrawContext* context, TextureNameTable* table, ShpxDirectory** directories,
                             const uint64_t* directory_count, TextureCreateReport* report,
                             int32_t* failed_selector) {
  if (failed_selector) *failed_selector = -1;
  if (!table || !directory_count || (!directories && *directory_count != 0)) return false;
  for (uint64_t d = 0; d < *directory_count; ++d) {
    const ShpxDirectory* dir = directories[d];
    if (!dir) continue;
    for (uint64_t i = 0; i < dir->count && dir->entries; ++i) {
      int32_t selector = -1;
      // The lookup searches the table's own directories, not the list passed here; a tag they lack
      // is recorded with -1 and does not stop the fill.
      if (!texture_name_lookup(context, table, dir->entries[i].tag, &selector, report)) {
        if (failed_selector) *failed_selector = selector;
        return false;
      }
    }
  }
  return true;
}
