/*
 * Loads the bank list text, takes the global base path and, for the frontend, the bank names out
 * of it at once, and leaves the world banks to be read step by step. The list keeps no position
 * for that walk: the caller's offset, in-world flag and strings carry it from call to call. So the
 * list has to be loaded before the walk starts and freed after its last step.
 */
#include "audio/engine/stream/bank_list.h"

#include <stdlib.h>
#include <string.h>

#include "audio/engine/stream/inf_tokenizer.h"
#include "files/mounted_archive.h"
#include "files/sync_load.h"

namespace {

struct WorldKey {
  const char* name;
  int32_t slot;
};

// SPUBOARD is matched like the other keys: its value is read and returned, and the slot alone
// tells the caller to pass it over.
const WorldKey kWorldKeys[] = {
    {"MAIN", 0},  {"BOARD", 1},     {"SPUBOARD", BANK_SLOT_SKIPPED}, {"CROWD", 5}, {"AUX", 6},
    {"FLOXEN", 7}, {"MOUNTAIN", 2}, {"TRANSPORT", 4},                {"LAND", 10},
};

// A quoted value into a new string replacing *slot. 0 with it; 1 when no '=' follows (no
// value, cursor unchanged); 22 for a missing or unclosed quote; 12 without memory.
int read_value(InfTokenizer* t, char** slot) {
  // Works on a copy, so a key without '=' leaves t right after the key, where the caller's scan
  // goes on.
  InfTokenizer probe = *t;
  inf_skip_blanks(&probe);
  if (probe.cursor >= probe.end || *probe.cursor != '=') return 1;
  probe.cursor++;
  inf_skip_blanks(&probe);
  if (probe.cursor >= probe.end || *probe.cursor != '"') {
    t->cursor = probe.cursor;
    return 22;
  }
  const char* start = probe.cursor + 1;
  const char* close = (const char*)memchr(start, '"', (size_t)(probe.end - start));
  if (!close) {
    t->cursor = probe.end;
    return 22;
  }
  size_t length = (size_t)(close - start);
  char* copy = (char*)malloc(length + 1);
  if (!copy) return 12;
  memcpy(copy, start, length);
  copy[length] = '\0';
  // The old string goes once the copy exists, so running out of memory keeps it; *slot must be
  // null or a malloc string.
  free(*slot);
  *slot = copy;
  t->cursor = close + 1;
  return 0;
}

// Positions t just past the first header named name (A-Z folded). 0 found, 2 absent, 22
// for a header without ']' met on the way.
int find_section(const BankList* list, const char* name, InfTokenizer* t) {
  inf_tokenizer_init(t, list->text, list->text_length);
  for (;;) {
    const char* header;
    uint32_t length;
    int r = inf_next_section(t, &header, &length);
    if (r < 0) return 22;
    if (r == 0) return 2;
    if (inf_key_equals(header, length, name)) return 0;
  }
}

// An absent section or a key without a value is no error. Other failures end the parse and leave
// what was gathered so far in the list for bank_list_free.
int parse(BankList* list, bool frontend) {
  InfTokenizer t;
  int r = find_section(list, "GLOBAL", &t);
  if (r == 22) return 22;
  if (r == 0) {
    const char* word;
    uint32_t length;
    while (inf_next_key(&t, &word, &length)) {
      if (!inf_key_equals(word, length, "BASEPATH")) continue;
      int v = read_value(&t, &list->global_base_path);
      if (v > 1) return v;
    }
  }
  if (!frontend) return 0;
  r = find_section(list, "FE", &t);
  if (r == 22) return 22;
  if (r != 0) return 0;
  const char* word;
  uint32_t length;
  while (inf_next_key(&t, &word, &length)) {
    if (!inf_key_equals(word, length, "MAIN")) continue;
    char* value = nullptr;
    int v = read_value(&t, &value);
    if (v == 1) continue;
    if (v != 0) return v;
    // A failed realloc leaves the old array valid and owned by the list, so just the new value has
    // to be freed.
    char** grown = (char**)realloc(list->frontend_entries, (list->frontend_count + 1) * sizeof(char*));
    if (!grown) {
      free(value);
      return 12;
    }
    list->frontend_entries = grown;
    list->frontend_entries[list->frontend_count++] = value;
  }
  return 0;
}

void fail(BankList* list, int32_t code) { list->file_status.code = code; }

int load(BankList* list, FileService* service, int32_t file_priority, bool frontend) {
  if (!list || !service || list->file_service) return 0;
  // Set before the file is touched, so a failed load also counts as loaded: a retry is refused
  // until bank_list_free zeroes the list.
  list->file_service = service;
  list->file_priority = file_priority;
  uint32_t size = 0;
  file_service_query_size(service, nullptr, BANK_LIST_PATH, &size, &list->file_status);
  if (size == 0) {
    if (list->file_status.code == 0) fail(list, 120);
    return 0;
  }
  list->text = (char*)malloc((size_t)size + 1);
  if (!list->text) {
    fail(list, 12);
    return 0;
  }
  bool ran = file_service_read_upto_sync(service, BANK_LIST_PATH, list->text, (uint64_t)size + 1, file_priority,
                                         &list->file_handle, &list->file_status);
  // A short read can leave the code at 0; bank_list_error then answers 5.
  if (!ran || list->file_status.kind != FILE_STATUS_OK || list->file_status.code != 0 ||
      list->file_status.transferred < size) {
    return 0;
  }
  // The read may fill all size + 1 bytes if the file grew since the query; the extra byte is
  // overwritten here.
  list->text[size] = '\0';
  list->text_length = strlen(list->text);
  int r = parse(list, frontend);
  if (r != 0) {
    fail(list, r);
    return 0;
  }
  return 1;
}

}  // namespace

int bank_list_load_fe(BankList* list, FileService* service, int32_t file_priority) {
  return load(list, service, file_priority, true);
}

int bank_list_load(BankList* list, FileService* service, int32_t file_priority) {
  return load(list, service, file_priority, false);
}

int32_t bank_list_error(const BankList* list) {
  if (!list) return 22;
  return list->file_status.code ? list->file_status.code : 5;
}

int bank_list_next_world_bank(const BankList* list, uint64_t* offset, int32_t* in_world, char** base_path,
                              char** bank_name, int32_t* slot) {
  if (slot) *slot = BANK_SLOT_NONE;
  if (!list || !list->text || !offset || !in_world || !base_path || !bank_name || !slot ||
      *offset > list->text_length) {
    return 22;
  }
  InfTokenizer t;
  inf_tokenizer_init(&t, list->text, list->text_length);
  // The offset is written just before the returns of 0, so after an error it still holds where
  // this call began.
  t.cursor += *offset;
  for (;;) {
    inf_skip_blanks(&t);
    if (t.cursor >= t.end) {
      *offset = list->text_length;
      return 0;
    }
    if (*t.cursor == '[') {
      const char* name = t.cursor + 1;
      const char* close = (const char*)memchr(name, ']', (size_t)(t.end - name));
      if (!close) return 22;
      t.cursor = close + 1;
      // Only the exact upper-case name opens the world banks.
      *in_world = close - name == 5 && memcmp(name, "WORLD", 5) == 0;
      if (!*in_world) continue;
      if (!list->global_base_path) return 120;
      // The caller gets its own copy, because a BASEPATH inside the section replaces that string
      // and must not touch the list's.
      char* copy = strdup(list->global_base_path);
      if (!copy) return 12;
      free(*base_path);
      *base_path = copy;
      *offset = (uint64_t)(t.cursor - list->text);
      *slot = BANK_SLOT_WORLD_BASE;
      return 0;
    }
    const char* word;
    uint32_t length;
    inf_next_key(&t, &word, &length);
    if (!*in_world) continue;
    if (inf_key_equals(word, length, "BASEPATH")) {
      // Not reported by itself: the new path applies to the banks that follow, and the walk goes
      // on to the next one.
      int v = read_value(&t, base_path);
      if (v > 1) return v;
      continue;
    }
    for (const WorldKey& key : kWorldKeys) {
      if (!inf_key_equals(word, length, key.name)) continue;
      // CROWD = "x" returns slot 5 with an offset just past the closing quote, where the next call
      // resumes. Without '=' no bank comes back and the walk continues.
      int v = read_value(&t, bank_name);
      if (v > 1) return v;
      if (v == 0) {
        *offset = (uint64_t)(t.cursor - list->text);
        *slot = key.slot;
        return 0;
      }
      break;
    }
  }
}

int bank_list_free(BankList* list) {
  if (!list) return 0;
  if (list->file_handle) {
    FileStatus status;
    if (!file_service_close_sync(list->file_service, list->file_priority, &list->file_handle, &status)) return 0;
  }
  for (uint32_t i = 0; i < list->frontend_count; ++i) free(list->frontend_entries[i]);
  free(list->frontend_entries);
  free(list->global_base_path);
  free(list->text);
  // Clearing the service lets the list be loaded again; a walk over the null text answers 22.
  memset(list, 0, sizeof *list);
  return 1;
}
