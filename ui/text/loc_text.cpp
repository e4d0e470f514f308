/*
 * Loads localized string tables into the slots of a set and finds UTF-16 text by identifier. A
 * load claims the slot in table_begin, then parse checks the bytes, copies them and points the
 * rows into that copy; a refused table stays in its slot with its error. Lookups walk the slots in
 * order, and loct_acquire adds a use that makes unloading answer busy until loct_release drops it.
 * A language change that reloads tables must first unload them, so held references block it.
 * loct_set_init has to run first, because it fills the blank text that lookups fall back to.
 */
#include "ui/text/loc_text.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/bytes.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// Rows are groups and columns are languages, so the index is group * 4 + language: slot 6 is group
// 1, language 2, and gives fegrmn.loc.
const char* const kFiles[LOCT_SLOTS] = {
    "data/locale/cmnamer.loc", "data/locale/cmnfren.loc", "data/locale/cmngrmn.loc", "data/locale/cmnspan.loc",
    "data/locale/feamer.loc",  "data/locale/fefren.loc",  "data/locale/fegrmn.loc",  "data/locale/fespan.loc",
    "data/locale/cramer.loc",  "data/locale/crfren.loc",  "data/locale/crgrmn.loc",  "data/locale/crspan.loc",
    "data/locale/ovamer.loc",  "data/locale/ovfren.loc",  "data/locale/ovgrmn.loc",  "data/locale/ovspan.loc",
};

int fail(int32_t* err, int32_t code) {
  if (err) *err = code;
  return 0;
}

// Callers read 0 in err as no error, so a failure that brought no code of its own is turned into
// ZARN_EIO.
int32_t or_io(int32_t code) { return code != 0 ? code : ZARN_EIO; }

// Why a file was refused, for its one line.
int32_t refuse(const char** why, const char* what) {
  *why = what;
  return ZARN_EINVAL;
}

// Leaves t->file alone, since its release needs the file service. The cleared pointers let unload
// call this again on a table whose load has already failed.
void table_free_parsed(LocTextTable* t) {
  free(t->rows);
  free(t->units);
  t->rows = nullptr;
  t->units = nullptr;
  t->unit_count = 0;
  t->row_count = 0;
}

// The string index of an identifier entry through the pair table: the pairs are sorted by
// key; an unpaired key has no string.
uint32_t remap(const uint8_t* pairs, uint32_t count, uint32_t index) {
  // Pair keys are 16 bits wide, so the high half of the index is dropped: 0x00010005 searches for
  // 5.
  uint32_t key = index & 0xFFFFu;
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint32_t k = load_le16(pairs + 4u * mid);
    if (k == key) return load_le16(pairs + 4u * mid + 2);
    if (k < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // Larger than any row count parse accepts, so its range check leaves the row without text.
  return 0xFFFFFFFFu;
}

// Every offset sum is taken in 64 bits: a file's 32-bit offsets must not wrap past a check.
int32_t parse(LocTextTable* t, const uint8_t* d, uint64_t n, const char** why) {
  // Covers the 16-byte head and one 32-bit word, so the fixed reads at 4, 8 and 14 stay inside the
  // file.
  if (n < 20) return refuse(why, "short");
  uint64_t k = load_le16(d + 14);
  // A list of k words follows the head, and the word behind it holds the string section's offset.
  // With k = 2 that word is at byte 24, so the file needs at least 28 bytes.
  if (16 + 4 * k + 4 > n) return refuse(why, "sections");
  uint64_t L = load_le32(d + 4);
  if (L + 16 > n || memcmp(d + L, "LOCT", 4) != 0) return refuse(why, "chunk");
  uint64_t S = load_le32(d + 16 + 4 * k);
  if (S + 16 > n) return refuse(why, "strings");
  int32_t count = (int32_t)load_le32(d + S + 12);
  // Refusing a set top bit keeps N below 2^31, so it fits row_count and 8 * N stays small in 64
  // bits.
  if (count < 0) return refuse(why, "count");
  uint64_t N = (uint64_t)count;
  uint64_t I = load_le32(d + L + 4);
  uint32_t P = load_le32(d + L + 8);
  // Each row takes 8 bytes, an id and a string index, and 8 more bytes behind them begin with the
  // sentinel.
  if (L + I + 8 * N + 8 > n) return refuse(why, "identifiers");
  if (S + 16 + 4 * N > n) return refuse(why, "offsets");
  bool remapped = (d[8] & LOCT_FILE_REMAPPED) != 0;
  if (remapped && N > 0 && L + 16 + 4 * (uint64_t)P > n) return refuse(why, "pairs");

  if (n > (uint64_t)SIZE_MAX - 1) return ZARN_EOVERFLOW;
  uint64_t units = (n + 1) / 2;
  // Asks for at least one row, because a null from a zero-sized request would look like a lack of
  // memory. The zeroed rows start with no text.
  t->rows = (LocTextRow*)calloc(N ? (size_t)N : 1, sizeof(LocTextRow));
  t->units = (uint16_t*)malloc((size_t)units * sizeof(uint16_t));
  if (!t->rows || !t->units) {
    table_free_parsed(t);
    return ZARN_ENOMEM;
  }
  // With an odd size the file fills just half of the last unit: 21 bytes make 11 units, and the
  // unused byte of the last one stays zero.
  t->units[units - 1] = 0;
  memcpy(t->units, d, (size_t)n);
  t->unit_count = units;
  t->row_count = (uint32_t)N;
  t->sentinel = load_le32(d + L + I + 8 * N);
  const uint8_t* ids = d + L + I;
  const uint8_t* offsets = d + S + 16;
  uint64_t whole_units = n / 2;  // a terminator must lie wholly inside the file
  for (uint64_t i = 0; i < N; ++i) {
    LocTextRow* row = &t->rows[i];
    row->id = load_le32(ids + 8 * i);
    uint32_t index = load_le32(ids + 8 * i + 4);
    if (remapped) index = remap(d + L + 16, P, index);
    if (index >= N) continue;  // no text: the lookup goes on with the next table
    uint64_t at = S + load_le32(offsets + 4ull * index);
    if (at >= n) return refuse(why, "string outside");
    // Texts are addressed as 16-bit units of the copy, so an odd byte offset has no place to point
    // to.
    if (at & 1) return refuse(why, "string odd");
    uint64_t u = at / 2;
    while (u < whole_units && t->units[u] != 0) ++u;
    if (u >= whole_units) return refuse(why, "string unterminated");
    row->text = t->units + at / 2;
  }
  return 0;
}

// Checks the table's bytes and builds its rows; a refused file is a failed table.
int finish_load(LocTextTable* t, uint32_t slot, const uint8_t* bytes, uint64_t size, int32_t* err) {
  const char* why = "memory";
  int32_t rc = parse(t, bytes, size, &why);
  // Cleared on failure too, since unload answers busy for a table that is still loading.
  t->loading = 0;
  if (rc != 0) {
    table_free_parsed(t);
    t->error = rc;
    if (rc == ZARN_EINVAL) {
      ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "LOCT_LOAD_FAILURE slot=%u error=%d check=\"%s\" size=%llu", slot, rc, why,
                      (unsigned long long)size);
    }
    return fail(err, rc);
  }
  t->loaded = 1;
  return 1;
}

// The slot's table: 1 with an existing usable one, 0 with a failed one's error, else a new
// empty table stored in the slot and marked loading (2).
int table_begin(LocTextSet* set, uint32_t slot, LocTextTable** out, int32_t* err) {
  LocTextTable* t = set->tables[slot];
  if (t) {
    // A table still being read also answers 1, so this result does not promise that its texts can
    // be found yet.
    if (t->loading || t->loaded) return 1;
    return fail(err, or_io(t->error));
  }
  t = (LocTextTable*)calloc(1, sizeof *t);
  if (!t) return fail(err, ZARN_ENOMEM);
  t->language = (uint8_t)(slot & 3);
  t->loading = 1;
  // Stored before the read, so that a failure has a place to keep its error and a later load
  // answers it without reading again.
  set->tables[slot] = t;
  *out = t;
  return 2;
}

int load_group(LocTextSet* set, uint32_t group, FileService* files, const int32_t* priority, int32_t* err) {
  // Without this check a language of 5 in group 0 would reach slot 5, which belongs to the
  // front-end group.
  if (set->language >= LOCT_LANGUAGES) return 1;
  return loct_table_load(set, group * 4 + set->language, files, priority, err);
}

bool in_table(const LocTextTable* t, const uint16_t* text) {
  return t->units && text >= t->units && text < t->units + t->unit_count;
}

}  // namespace

const char* loct_file_name(uint32_t slot) { return slot < LOCT_SLOTS ? kFiles[slot] : nullptr; }

void loct_set_init(LocTextSet* set) {
  if (!set) return;
  memset(set, 0, sizeof *set);
  // 32 is the space character.
  set->blank[0] = 32;
  set->blank[1] = 0;
}

int loct_table_load(LocTextSet* set, uint32_t slot, FileService* files, const int32_t* priority, int32_t* err) {
  if (!err) return 0;
  *err = 0;
  if (!set || slot >= LOCT_SLOTS || !files || !priority) return fail(err, ZARN_EINVAL);
  LocTextTable* t = nullptr;
  int begun = table_begin(set, slot, &t, err);
  if (begun != 2) return begun;
  if (!asset_file_load(&t->file, files, kFiles[slot], *priority)) {
    t->loading = 0;
    // Takes the file's last error first, then its status code, then ZARN_EIO.
    t->error = or_io(t->file.last_error != 0 ? t->file.last_error : t->file.status.code);
    // A file that cannot be read (missing, or a read fault) fails its table like a bad one.
    ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "LOCT_LOAD_FAILURE slot=%u error=%d check=\"read\" size=%llu", slot, t->error,
                    (unsigned long long)t->file.size);
    return fail(err, t->error);
  }
  return finish_load(t, slot, t->file.data, t->file.size, err);
}

int loct_table_load_bytes(LocTextSet* set, uint32_t slot, const uint8_t* bytes, uint64_t size, int32_t* err) {
  if (!err) return 0;
  *err = 0;
  // Null bytes pass here with size 0; parse then refuses them as too short.
  if (!set || slot >= LOCT_SLOTS || (!bytes && size)) return fail(err, ZARN_EINVAL);
  LocTextTable* t = nullptr;
  int begun = table_begin(set, slot, &t, err);
  if (begun != 2) return begun;
  return finish_load(t, slot, bytes, size, err);
}

int loct_table_unload(LocTextSet* set, uint32_t slot, FileService* files, int32_t* err) {
  if (!err) return 0;
  *err = 0;
  if (!set || slot >= LOCT_SLOTS) return fail(err, ZARN_EINVAL);
  LocTextTable* t = set->tables[slot];
  if (!t) return 1;
  if (t->loading || t->uses != 0) return fail(err, ZARN_EBUSY);
  // The file lives inside the table, so it must be released before the table is freed. An
  // unfinished release leaves the table in its slot, and the call can be repeated.
  if (t->file.data || t->file.handle || t->file.release_state) {
    if (!files) return fail(err, ZARN_EINVAL);
    AssetReleaseResult r = {};
    int rc = asset_file_release_status(&t->file, files, &r);
    if (rc != 0 || !r.done) return fail(err, or_io(rc));
  }
  table_free_parsed(t);
  free(t);
  set->tables[slot] = nullptr;
  return 1;
}

int loct_unload_all(LocTextSet* set, FileService* files, int32_t* err) {
  if (!err) return 0;
  *err = 0;
  if (!set) return fail(err, ZARN_EINVAL);
  for (uint32_t slot = 0; slot < LOCT_SLOTS; ++slot) {
    if (!loct_table_unload(set, slot, files, err)) return 0;
  }
  if (set->blank_uses != 0) return fail(err, ZARN_EBUSY);
  return 1;
}

int loct_unload_frontend(LocTextSet* set, FileService* files, int32_t* err) {
  if (!err) return 0;
  *err = 0;
  if (!set) return fail(err, ZARN_EINVAL);
  if (set->flags & LOCT_FLAG_LANGUAGE_ONLY) return 1;
  for (uint32_t slot = 4; slot < 8; ++slot) {
    if (!loct_table_unload(set, slot, files, err)) return 0;
  }
  return 1;
}

int loct_load_frontend(LocTextSet* set, FileService* files, const int32_t* priority, int32_t* err) {
  if (!err) return 0;
  *err = 0;
  if (!set) return fail(err, ZARN_EINVAL);
  // Recorded before loading, so a later language change picks this group even if the load fails.
  set->mode = LOCT_MODE_FRONTEND;
  if (!load_group(set, LOCT_GROUP_FRONTEND, files, priority, err)) return 0;
  return load_group(set, LOCT_GROUP_CREDITS, files, priority, err);
}

int loct_load_overlay(LocTextSet* set, FileService* files, const int32_t* priority, int32_t* err) {
  if (!err) return 0;
  *err = 0;
  if (!set) return fail(err, ZARN_EINVAL);
  set->mode = LOCT_MODE_OVERLAY;
  return load_group(set, LOCT_GROUP_OVERLAY, files, priority, err);
}

int loct_set_language(LocTextSet* set, uint32_t language, FileService* files, const int32_t* priority,
                      int32_t* err) {
  if (!err) return 0;
  *err = 0;
  if (!set || language > 0xFF) return fail(err, ZARN_EINVAL);
  if (language == set->language) return 1;
  uint8_t before = set->language;
  // Stored before the loads, because load_group picks its slot from set->language.
  set->language = (uint8_t)language;
  if (set->flags & LOCT_FLAG_LANGUAGE_ONLY) return 1;
  if (!loct_unload_all(set, files, err)) {
    set->language = before;
    return 0;
  }
  if (!load_group(set, LOCT_GROUP_COMMON, files, priority, err)) return 0;
  // Any other mode, including the zero left by loct_set_init, takes the overlay path and becomes
  // overlay mode.
  if (set->mode == LOCT_MODE_FRONTEND) return loct_load_frontend(set, files, priority, err);
  return loct_load_overlay(set, files, priority, err);
}

int loct_set_language_and_common(LocTextSet* set, uint32_t language, FileService* files, const int32_t* priority,
                                 int32_t* err) {
  if (!loct_set_language(set, language, files, priority, err)) return 0;
  // Matters when loct_set_language returned early without loading; otherwise the common table is
  // already there and this answers 1.
  return load_group(set, LOCT_GROUP_COMMON, files, priority, err);
}

int loct_lookup(const LocTextSet* set, uint32_t id, const uint16_t** text, int32_t* err) {
  if (!err) return 0;
  *err = 0;
  if (!set || !text) return fail(err, ZARN_EINVAL);
  *text = nullptr;
  if (!set->disabled) {
    for (uint32_t slot = 0; slot < LOCT_SLOTS; ++slot) {
      const LocTextTable* t = set->tables[slot];
      if (!t || t->language != set->language || t->loading) continue;
      if (!t->loaded) return fail(err, or_io(t->error));
      uint32_t n = t->row_count;
      // An empty table has no rows[0] for the range test below, so only its sentinel is compared.
      if (n == 0) {
        if (id == t->sentinel) return fail(err, ZARN_EINVAL);
        continue;
      }
      // The range test and the search rely on ids that ascend up to the sentinel.
      if (id < t->rows[0].id || id > t->sentinel) continue;
      // Over the rows and the sentinel behind them (index n).
      int64_t lo = 0, hi = n;
      // The bounds are signed because hi becomes -1 when the search steps below row 0.
      while (lo <= hi) {
        int64_t mid = lo + (hi - lo) / 2;
        uint32_t key = mid == (int64_t)n ? t->sentinel : t->rows[mid].id;
        if (key == id) {
          if (mid == (int64_t)n) return fail(err, ZARN_EINVAL);
          if (t->rows[mid].text) {
            *text = t->rows[mid].text;
            return 1;
          }
          // Leaves only the binary search: an identifier without text here may still have one in a
          // later slot.
          break;
        }
        if (key < id) {
          lo = mid + 1;
        } else {
          hi = mid - 1;
        }
      }
    }
  }
  *text = set->blank;
  return 1;
}

int loct_acquire(LocTextSet* set, uint32_t id, LocTextRef* ref, int32_t* err) {
  if (!err) return 0;
  *err = 0;
  // A filled reference is refused, since overwriting it would lose the use it holds.
  if (!set || !ref || ref->set || ref->table || ref->text) return fail(err, ZARN_EINVAL);
  const uint16_t* text = nullptr;
  if (!loct_lookup(set, id, &text, err)) return 0;
  // Compared by address, so a table string that also reads " " still counts on its own table.
  if (text == set->blank) {
    if (set->blank_uses == UINT64_MAX) return fail(err, ZARN_EOVERFLOW);
    set->blank_uses++;
    *ref = LocTextRef{set, nullptr, text};
    return 1;
  }
  // The lookup gives no owner, so the table is found by the address range of its units.
  for (uint32_t slot = 0; slot < LOCT_SLOTS; ++slot) {
    LocTextTable* t = set->tables[slot];
    if (!t || !in_table(t, text)) continue;
    if (t->uses == UINT64_MAX) return fail(err, ZARN_EOVERFLOW);
    t->uses++;
    *ref = LocTextRef{set, t, text};
    return 1;
  }
  return fail(err, ZARN_ENODATA);
}

void loct_release(LocTextRef* ref) {
  if (!ref || !ref->text) return;
  // A null table marks the blank text, whose uses are counted on the set.
  if (ref->table) {
    if (ref->table->uses) ref->table->uses--;
  } else if (ref->set && ref->set->blank_uses) {
    ref->set->blank_uses--;
  }
  *ref = LocTextRef{};
}
