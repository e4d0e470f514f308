/*
 * Creates, finds, lists, measures and retires save slots, each a folder holding a meta file with
 * the slot's name, an optional image and the save data. The folder name is derived from the save
 * name, but lookups walk the directory and go by the name written in the meta file. Creating,
 * deleting, listing and the info and size queries first pass store_ready, so they are refused
 * while a transfer runs. save_slots_find_in takes just a folder, which lets the transfer thread
 * search while its store is active.
 */
#include <stdlib.h>
#include <string.h>

#include "host/common/log.h"
#include "host/common/status.h"
#include "host/saves/save_store.h"
#include "host/saves/save_store_internal.h"

namespace {

const char kMetaName[] = "SaveMeta.xbx";
const char kImageName[] = "SaveImage.xbx";
const char kDataName[] = "Data.zrn";
const uint64_t kHashModulus = 0xFFFFFFFFFFC5ull;  // the largest prime below 2^48
// At most 72 characters of prefix, one closing dash, 12 hex digits and the terminator add up to
// the 86 bytes of the output buffers.
const size_t kPrefixLimit = 72;
// Counted in units from the start of a line: the key, its value and the closing CR LF must all lie
// within this window to give a name.
const size_t kMetaWindow = 140;
// A meta file holds one short line; anything this large is not one of ours.
const uint64_t kMetaFileLimit = 65536;
const PlatformWChar kCR = 0x0D;
const PlatformWChar kLF = 0x0A;

// Keeps the earlier failure, so a close that fails as well does not hide why the work stopped.
// Both arguments are evaluated, so a close written as the second one runs even after a failure.
int first_error(int a, int b) { return a != 0 ? a : b; }

// One line per refused slot operation; busy is a normal answer and is not reported.
int slot_result(int rc, const char* op) {
  if (rc != 0 && rc != ZARN_EBUSY) ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "SAVE_SLOT_FAILURE error=%d op=%s", rc, op);
  return rc;
}

bool ascii_alnum(PlatformWChar u) {
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// Compares exact units, so case matters; a count of zero is settled without calling memcmp.
bool units_equal(const PlatformWChar* a, size_t an, const PlatformWChar* b, size_t bn) {
  return an == bn && (an == 0 || memcmp(a, b, an * sizeof(PlatformWChar)) == 0);
}

// Entries that cannot be a slot folder of ours: gone, a file, a link, a name we refuse.
bool slot_open_skippable(int rc) {
  return rc == ZARN_ENOENT || rc == ZARN_ENOTDIR || rc == ZARN_ELOOP || rc == ZARN_EINVAL || rc == ZARN_EILSEQ;
}

// A missing or malformed meta file passes the entry over; other failures, such as ZARN_EIO or
// ZARN_ENOMEM, end the walk.
bool meta_skippable(int rc) { return rc == ZARN_ENOENT || rc == ZARN_EILSEQ; }

// A store without a folder answers ZARN_ENODEV before busy is considered. The listing and
// in_callback flags refuse calls made from inside a visitor or a callback.
int store_ready(const SaveStore* s) {
  if (!s->folder) return ZARN_ENODEV;
  if (s->active || s->closed || s->listing || s->closing || s->in_callback) return ZARN_EBUSY;
  return ZARN_OK;
}

// A store with a backup count of 0 still keeps SAVE_RECOVERY_KEEP_MIN retired slots.
uint32_t recovery_keep(const SaveStore* s) {
  return s->backup_count > SAVE_RECOVERY_KEEP_MIN ? s->backup_count : SAVE_RECOVERY_KEEP_MIN;
}

// State of one search. out is the caller's buffer, filled at the first match, and found turns a
// second match into an error.
struct FindWalk {
  UserDir* folder;
  const PlatformWChar* name;
  size_t units;
  char* out;
  int found;
};

int slot_info_read(UserDir* slot, SaveSlotInfo* info);

// Opens an entry of the folder as a slot and reads its name (matched against expected when
// given) and, when info is given, its description. 0 with *skip set for an entry that is
// no readable slot; another status stops the walk.
int slot_entry_read(UserDir* folder, const char* entry, const PlatformWChar* expected, size_t expected_units,
                    int* match, PlatformWChar name[SAVE_NAME_UNITS_MAX + 1], size_t* units, SaveSlotInfo* info,
                    int* skip) {
  *skip = 1;
  UserDir* slot = nullptr;
  int created = 0;
  int rc = user_dir_open_child(&slot, folder, entry, 0, &created);
  if (rc != 0) return slot_open_skippable(rc) ? 0 : rc;
  rc = save_meta_read_name(slot, expected, expected_units, match, name, units);
  if (rc == 0 && info) rc = slot_info_read(slot, info);
  // Closing comes before the read's status is looked at, so a skipped entry leaves no open handle.
  // A failed close ends the walk even for an entry that would have been skipped.
  int close_rc = user_dir_close(&slot);
  if (close_rc != 0) return close_rc;
  if (rc != 0) return meta_skippable(rc) ? 0 : rc;
  *skip = 0;
  return 0;
}

int find_visit(void* user, const char* entry) {
  FindWalk* w = (FindWalk*)user;
  int match = 0;
  int skip = 0;
  PlatformWChar name[SAVE_NAME_UNITS_MAX + 1];
  size_t units = 0;
  int rc = slot_entry_read(w->folder, entry, w->name, w->units, &match, name, &units, nullptr, &skip);
  if (rc != 0 || skip || !match) return rc;
  // Two folders that carry the same save name are ambiguous, so neither is chosen;
  // save_slots_find_in then clears the folder name copied from the first.
  if (w->found) return ZARN_EEXIST;
  rc = save_slot_folder_copy(entry, w->out);
  if (rc != 0) return rc;
  w->found = 1;
  return 0;
}

// Fills the record from the folder's modified time and one stat for each known file. A missing
// file is no error and leaves its fields zero; another failure returns with the record partly
// filled.
int slot_info_read(UserDir* slot, SaveSlotInfo* info) {
  memset(info, 0, sizeof *info);
  int rc = user_dir_modified(slot, &info->modified);
  if (rc != 0) return rc;
  struct Entry {
    const char* name;
    int32_t* present;
    int32_t* plain;
    uint64_t* size;
  };
  // The meta file's size is not reported; this local takes it so that the three files can share
  // one loop.
  uint64_t meta_size = 0;
  Entry entries[3] = {
      {kMetaName, &info->meta_present, &info->meta_plain, &meta_size},
      {kImageName, &info->image_present, &info->image_plain, &info->image_size},
      {kDataName, &info->data_present, &info->data_plain, &info->data_size},
  };
  for (const Entry& e : entries) {
    int plain = 0;
    uint64_t size = 0;
    rc = user_dir_stat(slot, e.name, &plain, &size);
    if (rc == ZARN_ENOENT) continue;
    if (rc != 0) return rc;
    *e.present = 1;
    *e.plain = plain;
    *e.size = size;
  }
  return ZARN_OK;
}

// A slot folder with none of its files is what an interrupted creation leaves behind.
int slot_is_bare(UserDir* slot, int* bare) {
  *bare = 0;
  const char* names[3] = {kMetaName, kImageName, kDataName};
  for (const char* name : names) {
    int plain = 0;
    uint64_t size = 0;
    int rc = user_dir_stat(slot, name, &plain, &size);
    // One of the three files is enough to make the folder not bare, whatever kind of entry it is.
    if (rc == 0) return 0;
    if (rc != ZARN_ENOENT) return rc;
  }
  *bare = 1;
  return 0;
}

// "SaveMeta.xbx" goes in through a pending file, so it is either absent or whole.
int meta_write(UserDir* slot, const uint8_t* bytes, size_t length) {
  UserFile* file = nullptr;
  char pending[USER_PENDING_NAME_SIZE];
  int rc = user_file_create_pending(&file, slot, pending);
  if (rc != 0) return rc;
  uint64_t wrote = 0;
  rc = user_file_write_all(file, 0, bytes, length, &wrote);
  int committed = 0;
  // The commit call is made after a failed write too, with a flag of 0, so the pending file is
  // handled on both paths and the write's error is the one returned.
  return first_error(rc, user_file_commit(&file, pending, kMetaName, rc == 0 ? 1 : 0, &committed));
}

struct ListWalk {
  UserDir* folder;
  SaveSlotVisit visit;
  void* user;
};

int list_visit(void* user, const char* entry) {
  ListWalk* w = (ListWalk*)user;
  int match = 0;
  int skip = 0;
  PlatformWChar name[SAVE_NAME_UNITS_MAX + 1];
  size_t units = 0;
  SaveSlotInfo info;
  int rc = slot_entry_read(w->folder, entry, nullptr, 0, &match, name, &units, &info, &skip);
  if (rc != 0 || skip) return rc;
  // The visitor's answer is passed on as the walk's status, so a nonzero value is how it ends the
  // listing.
  return w->visit(w->user, name, entry, &info);
}

}  // namespace

// Derives the folder name from the whole save name. A primary store puts a readable prefix before
// the hash; other stores use the hash alone. "AB" gives "AB-000000410042" in a primary store and
// "000000410042" elsewhere. Cut or simplified prefixes can be equal for different names, so the
// hash is what tells them apart.
int save_slot_folder_name(const PlatformWChar* save_name, size_t units, int primary, char out[86]) {
  if (!out) return ZARN_EINVAL;
  out[0] = 0;
  if (!save_name && units) return ZARN_EINVAL;
  size_t n = 0;
  if (primary) {
    // Runs of other characters become one dash and leading ones are dropped: "My  Save!" gives
    // "My-Save-".
    for (size_t i = 0; i < units && n < kPrefixLimit; ++i) {
      PlatformWChar u = save_name[i];
      if (ascii_alnum(u)) {
        out[n++] = (char)u;
      } else if (n > 0 && out[n - 1] != '-') {
        out[n++] = '-';
      }
    }
    // A name without ASCII letters or digits has an empty prefix and gets no dash.
    if (n > 0 && out[n - 1] != '-') out[n++] = '-';
  }
  // The remainder stays below 2^48, so shifting in the next 16-bit unit cannot overflow 64 bits
  // and the result fits 12 hex digits.
  uint64_t h = 0;
  for (size_t i = 0; i < units; ++i) h = ((h << 16) | save_name[i]) % kHashModulus;
  static const char kHex[] = "0123456789ABCDEF";
  // Leading zeros are written too, so the hash part has a fixed length.
  for (int d = 11; d >= 0; --d) out[n++] = kHex[(h >> (4 * d)) & 15];
  out[n] = 0;
  return ZARN_OK;
}

int save_meta_compose(const PlatformWChar* save_name, size_t units, uint8_t out[SAVE_META_BUFFER_SIZE],
                      size_t* length) {
  if (length) *length = 0;
  if (!out || !length || (!save_name && units)) return ZARN_EINVAL;
  // The 16 bytes set aside are 2 for the byte order mark, 10 for "Name=" and 4 for CR LF. With
  // this check the writes below need no bounds test; "AB" takes 20 bytes.
  if (units > (SAVE_META_BUFFER_SIZE - 16) / 2) return ZARN_EOVERFLOW;
  size_t k = 0;
  out[k++] = 0xFF;
  out[k++] = 0xFE;
  auto put = [&](PlatformWChar u) {
    out[k++] = (uint8_t)(u & 0xFF);
    out[k++] = (uint8_t)(u >> 8);
  };
  for (const char* p = "Name="; *p; ++p) put((PlatformWChar)*p);
  for (size_t i = 0; i < units; ++i) put(save_name[i]);
  put(kCR);
  put(kLF);
  *length = k;
  return ZARN_OK;
}

// Looks through little-endian UTF-16 text, line by line, for "Name=", a value and CR LF. In the 20
// bytes composed for "AB" there are 10 units: the key is found at 1, the value starts at 6 and CR
// is at 8, so 2 units are copied. The byte order mark needs no case of its own, since the key may
// start anywhere in the window.
int save_meta_parse(const uint8_t* bytes, size_t length, PlatformWChar name[SAVE_NAME_UNITS_MAX + 1], size_t* units) {
  if (units) *units = 0;
  if (!bytes || !name || !units) return ZARN_EINVAL;
  name[0] = 0;
  if (length < 2 || (length & 1)) return ZARN_EILSEQ;
  size_t count = length / 2;
  auto at = [&](size_t i) { return (PlatformWChar)(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
  static const PlatformWChar kKey[4] = {'N', 'a', 'm', 'e'};
  size_t line = 0;
  while (line < count) {
    size_t window_end = count - line > kMetaWindow ? line + kMetaWindow : count;
    // Stays at window_end when the key is absent, which makes the test after the search fail.
    size_t key = window_end;
    for (size_t i = line; i + 4 <= window_end; ++i) {
      if (at(i) == kKey[0] && at(i + 1) == kKey[1] && at(i + 2) == kKey[2] && at(i + 3) == kKey[3]) {
        key = i;
        break;
      }
    }
    if (key + 4 < window_end && at(key + 4) == '=') {
      size_t value = key + 5;
      for (size_t j = value; j + 1 < window_end; ++j) {
        PlatformWChar u = at(j);
        if (u == 0) break;
        if (u == kCR && at(j + 1) == kLF) {
          size_t n = j - value;
          // A longer value is cut to fit the caller's array, so it no longer equals the full name
          // it came from.
          if (n > SAVE_NAME_UNITS_MAX) n = SAVE_NAME_UNITS_MAX;
          for (size_t t = 0; t < n; ++t) name[t] = at(value + t);
          name[n] = 0;
          *units = n;
          return ZARN_OK;
        }
      }
    }
    // Skip this line, up to and including its CR LF wherever that lies.
    size_t k = line;
    while (k + 1 < count && !(at(k) == kCR && at(k + 1) == kLF)) ++k;
    // No further CR LF means no further line. A last line without its line ending is not accepted
    // as a name.
    if (k + 1 >= count) break;
    line = k + 2;
  }
  return ZARN_EILSEQ;
}

// Reads the whole meta file and parses it. ZARN_ENOENT for no file and ZARN_EILSEQ for a bad size
// or no name line are kept apart because create_slot may complete a slot that has no meta file.
// match can become 1 only when the read and the close succeeded.
int save_meta_read_name(UserDir* slot, const PlatformWChar* expected, size_t expected_units, int* match,
                        PlatformWChar name[SAVE_NAME_UNITS_MAX + 1], size_t* units) {
  *match = 0;
  *units = 0;
  name[0] = 0;
  UserFile* file = nullptr;
  uint32_t result = 0;
  int rc = user_file_open(&file, slot, kMetaName, USER_FILE_READ, USER_FILE_OPEN_EXISTING, &result);
  if (rc != 0) return rc;
  uint64_t size = 0;
  uint8_t* bytes = nullptr;
  rc = user_file_size(file, &size);
  if (rc == 0 && (size < 2 || (size & 1) || size > kMetaFileLimit)) rc = ZARN_EILSEQ;
  if (rc == 0 && !(bytes = (uint8_t*)malloc((size_t)size))) rc = ZARN_ENOMEM;
  for (uint64_t k = 0; rc == 0 && k < size;) {
    uint64_t got = 0;
    rc = user_file_read_at(file, (int64_t)k, bytes + k, size - k, &got);
    // The file ended before the size it reported; without this check the loop would go round
    // forever.
    if (rc == 0 && got == 0) rc = ZARN_EIO;
    k += got;
  }
  if (rc == 0) rc = save_meta_parse(bytes, (size_t)size, name, units);
  free(bytes);
  rc = first_error(rc, user_file_close(&file));
  if (rc == 0 && expected) *match = units_equal(name, *units, expected, expected_units);
  return rc;
}

int save_slot_folder_copy(const char* name, char out[SAVE_SLOT_FOLDER_SIZE]) {
  if (!name || !out) return ZARN_EINVAL;
  out[0] = 0;
  size_t n = strlen(name);
  if (n >= SAVE_SLOT_FOLDER_SIZE) return ZARN_ENAMETOOLONG;
  memcpy(out, name, n + 1);
  return ZARN_OK;
}

// The walk goes on after a match so that a duplicate is noticed. On failure out is emptied,
// because find_visit may already have filled it.
int save_slots_find_in(UserDir* folder, const PlatformWChar* name, size_t units, char out[SAVE_SLOT_FOLDER_SIZE]) {
  out[0] = 0;
  FindWalk walk = {folder, name, units, out, 0};
  int rc = user_dir_list(folder, find_visit, &walk);
  if (rc != 0) {
    out[0] = 0;
    return rc;
  }
  return walk.found ? ZARN_OK : ZARN_ENOENT;
}

namespace {

int create_slot(SaveStore* store, const PlatformWChar* save_name, int* created) {
  if (created) *created = 0;
  if (!store || !save_name || !created) return ZARN_EINVAL;
  size_t units = save_name_units(save_name);
  // A longer name is never found again by the meta reader, so its slot could be neither
  // loaded nor deleted.
  if (units > SAVE_NAME_UNITS_MAX) return ZARN_EOVERFLOW;
  int rc = store_ready(store);
  if (rc != 0) return rc;
  uint8_t meta[SAVE_META_BUFFER_SIZE];
  size_t meta_length = 0;
  rc = save_meta_compose(save_name, units, meta, &meta_length);
  if (rc != 0) return rc;
  char folder_name[86];
  save_slot_folder_name(save_name, units, store->primary, folder_name);
  UserDir* slot = nullptr;
  int made = 0;
  rc = user_dir_open_child(&slot, store->folder, folder_name, 1, &made);
  if (rc != 0) return rc;
  // The folder was there before. With the same name inside, a primary store accepts it with
  // created left 0 and other stores answer ZARN_EEXIST; a different name is ZARN_EILSEQ. A bare
  // folder is completed and counts as created.
  if (!made) {
    int match = 0;
    PlatformWChar name[SAVE_NAME_UNITS_MAX + 1];
    size_t name_units = 0;
    rc = save_meta_read_name(slot, save_name, units, &match, name, &name_units);
    int bare = 0;
    if (rc == ZARN_ENOENT && slot_is_bare(slot, &bare) == 0 && bare) {
      rc = meta_write(slot, meta, meta_length);
      if (rc == 0) *created = 1;
      return first_error(rc, user_dir_close(&slot));
    }
    if (rc == 0) rc = !match ? ZARN_EILSEQ : store->primary ? ZARN_OK : ZARN_EEXIST;
    return first_error(rc, user_dir_close(&slot));
  }
  rc = meta_write(slot, meta, meta_length);
  int close_rc = user_dir_close(&slot);
  if (rc != 0) {
    // A failed creation leaves nothing behind.
    rc = first_error(rc, close_rc);
    // Removal is tried once the slot has closed, and its own status is dropped so that the caller
    // learns why the creation failed.
    if (close_rc == 0) user_dir_remove(store->folder, folder_name, 1);
    return rc;
  }
  if (close_rc == 0) *created = 1;
  return close_rc;
}

}  // namespace

int save_store_create_slot(SaveStore* store, const PlatformWChar* save_name, int* created) {
  return slot_result(create_slot(store, save_name, created), "create");
}

// Needs a folder but not an idle store, so unlike create and delete it also answers during a
// transfer.
int save_store_find_slot(SaveStore* store, const PlatformWChar* save_name, char folder[SAVE_SLOT_FOLDER_SIZE]) {
  if (folder) folder[0] = 0;
  if (!store || !save_name || !folder) return ZARN_EINVAL;
  if (!store->folder) return ZARN_ENODEV;
  return save_slots_find_in(store->folder, save_name, save_name_units(save_name), folder);
}

namespace {

int delete_slot(SaveStore* store, const PlatformWChar* save_name) {
  if (!store || !save_name) return ZARN_EINVAL;
  int rc = store_ready(store);
  if (rc != 0) return rc;
  size_t units = save_name_units(save_name);
  char computed[86];
  save_slot_folder_name(save_name, units, store->primary, computed);
  char found[SAVE_SLOT_FOLDER_SIZE];
  rc = save_slots_find_in(store->folder, save_name, units, found);
  if (rc != 0) return rc;
  // The folder found by its meta file must also have the name derived from the save name; one that
  // was renamed is refused, not retired.
  if (strcmp(found, computed) != 0) return ZARN_EILSEQ;
  UserDir* slot = nullptr;
  int created = 0;
  rc = user_dir_open_child(&slot, store->folder, found, 0, &created);
  if (rc != 0) return rc;
  int match = 0;
  PlatformWChar name[SAVE_NAME_UNITS_MAX + 1];
  size_t name_units = 0;
  // The name is read once more from the opened slot, since the folder may have changed after the
  // walk found it.
  rc = save_meta_read_name(slot, save_name, units, &match, name, &name_units);
  if (rc == 0 && !match) rc = ZARN_EILSEQ;
  rc = first_error(rc, user_dir_close(&slot));
  if (rc != 0) return rc;
  // Every store keeps what it deletes in ".recovery" for a while.
  return user_dir_retire(store->folder, found, recovery_keep(store));
}

}  // namespace

int save_store_delete_slot(SaveStore* store, const PlatformWChar* save_name) {
  return slot_result(delete_slot(store, save_name), "delete");
}

int save_store_list_slots(SaveStore* store, SaveSlotVisit visit, void* user) {
  if (!store || !visit) return ZARN_EINVAL;
  int rc = store_ready(store);
  if (rc != 0) return rc;
  // While this is set, a visitor that tries to create or delete a slot gets ZARN_EBUSY, so the
  // walk is not disturbed from inside.
  store->listing = 1;
  ListWalk walk = {store->folder, visit, user};
  rc = user_dir_list(store->folder, list_visit, &walk);
  store->listing = 0;
  return rc;
}

// Takes the folder name a listing reports, not the save name, and does not read the meta file's
// contents.
int save_store_slot_info(SaveStore* store, const char* folder_name, SaveSlotInfo* info) {
  if (info) memset(info, 0, sizeof *info);
  if (!store || !folder_name || !info) return ZARN_EINVAL;
  int rc = store_ready(store);
  if (rc != 0) return rc;
  UserDir* slot = nullptr;
  int created = 0;
  rc = user_dir_open_child(&slot, store->folder, folder_name, 0, &created);
  if (rc != 0) return rc;
  rc = slot_info_read(slot, info);
  return first_error(rc, user_dir_close(&slot));
}

// Three fixed blocks plus the data and its signature rounded up. If both together fill exactly one
// block the answer is 4; one byte more makes it 5.
uint64_t save_size_blocks(uint64_t n) {
  if (n > SAVE_SIZE_BLOCKS_LIMIT) return 4;
  return 3 + (n + SAVE_SIGNATURE_SIZE + SAVE_BLOCK_BYTES - 1) / SAVE_BLOCK_BYTES;
}

// The product is formed in 128 bits so it cannot overflow; the quotient is rounded down and capped
// at UINT64_MAX.
uint64_t save_blocks_of_bytes(uint64_t a, uint64_t b) {
  unsigned __int128 q = ((unsigned __int128)a * b) / SAVE_BLOCK_BYTES;
  return q > UINT64_MAX ? UINT64_MAX : (uint64_t)q;
}

// Tells how many blocks a save of n bytes needs. blocks stays 0 on failure. A primary store that
// keeps backups adds the size of the present data file; a slot or data file that does not exist
// yet adds nothing.
int save_store_size_blocks(SaveStore* store, const PlatformWChar* save_name, uint64_t n, uint64_t* blocks) {
  if (blocks) *blocks = 0;
  if (!store || !save_name || !blocks || n == 0 || n > SAVE_SIZE_BLOCKS_LIMIT || !save_name[0]) return ZARN_EINVAL;
  int rc = store_ready(store);
  if (rc != 0) return rc;
  uint64_t total = save_size_blocks(n);
  if (store->primary && store->backup_count > 0) {
    char folder_name[86];
    // The slot is reached by its derived folder name here, without the walk over meta files.
    save_slot_folder_name(save_name, save_name_units(save_name), 1, folder_name);
    UserDir* slot = nullptr;
    int created = 0;
    rc = user_dir_open_child(&slot, store->folder, folder_name, 0, &created);
    if (rc == ZARN_ENOENT) {
      rc = 0;
    } else if (rc == 0) {
      int plain = 0;
      uint64_t size = 0;
      rc = user_dir_stat(slot, kDataName, &plain, &size);
      if (rc == ZARN_ENOENT) {
        rc = 0;
      } else if (rc == 0 && !plain) {
        rc = ZARN_EINVAL;
      } else if (rc == 0) {
        // The current data stays as a backup once the new save is committed.
        total += (size + SAVE_BLOCK_BYTES - 1) / SAVE_BLOCK_BYTES;
      }
      rc = first_error(rc, user_dir_close(&slot));
    }
    if (rc != 0) return rc;
  }
  *blocks = total;
  return ZARN_OK;
}
