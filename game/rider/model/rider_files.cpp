// The name lists of a rider model's files, their reads, decodes and release.
#include "game/rider/model/rider_files.h"

#include <stdlib.h>
#include <string.h>

#include "files/lz.h"
#include "game/rider/model/rider_model.h"
#include "game/rider/record/rider_record.h"
#include "gfx/texture/texture_names.h"

namespace {

// These numbers go back to callers as plain ints. The constants of errno.h are no substitute,
// since their values differ by platform: ENAMETOOLONG is 36 on Linux, not 38.
enum : int { E_BUSY = 16, E_NOMEM = 12, E_INVAL = 22, E_NOSPC = 28, E_NAMETOOLONG = 38, E_FAIL = 5 };

// Folds ASCII letters only, so the order of names does not depend on the locale.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

bool nonempty(const char* s) { return s && s[0]; }

// 0, or 38 for a name longer than 255 characters.
int name_fits(const char* name) { return strnlen(name, RIDER_FILE_NAME) < RIDER_FILE_NAME ? 0 : E_NAMETOOLONG; }

// Looks in the half-open range from first to end and compares exactly, unlike the sort, which
// ignores case. Names that differ only in case therefore get separate entries.
bool listed(const RiderFileList* list, uint64_t first, uint64_t end, const char* name) {
  for (uint64_t i = first; i < end; ++i)
    if (strcmp(list->entries[i].name, name) == 0) return true;
  return false;
}

void swap_entries(RiderFileEntry* a, RiderFileEntry* b) {
  RiderFileEntry t = *a;
  *a = *b;
  *b = t;
}

// The error of a finished read's status: its code, else 5.
int status_code(const FileStatus& status) { return status.code ? status.code : E_FAIL; }

// Codes 11 and 16 (E_BUSY) do not count as failures of a close. Whether the request is really gone
// is told by its pointer, which the callers test separately.
bool ok_close(int code) { return code == 0 || code == 11 || code == 16; }

// Only the first error is kept in the list, but the code passed in is returned, so a caller can
// latch and report in one step. Zero changes nothing.
int latch(RiderFileList* list, int code) {
  if (code && !list->error) list->error = code;
  return code;
}

// The two kinds of error are kept apart, each with its first nonzero value, because the release
// treats a list with only the second kind differently.
void fold_result(RiderFileList* list, const FileRequestResult& r) {
  if (r.first_error && !list->error1) list->error1 = r.first_error;
  if (r.sticky_error && !list->error2) list->error2 = r.sticky_error;
}

}  // namespace

// Swaps the entry's data for its decoded form. The old buffer is freed only after a complete
// decode, so on any failure the entry still owns its original data.
int rider_texture_decode(RiderFileEntry* e) {
  if (!e || (!e->data && e->size)) return E_INVAL;
  uint64_t size = 0;
  int header = lz_get_decoded_size(e->data, e->size, &size);
  if (header == LZ_NOT_STREAM) return 0;  // not compressed: used as read
  if (header != LZ_OK) return E_INVAL;
  // The size comes from the stream's own header, so it is bounded before being used for an
  // allocation.
  if (size > RIDER_TEXTURE_DECODED_MAX) return E_INVAL;
  // malloc(0) may return null, which would look like a lack of memory; an empty result therefore
  // gets one byte.
  uint8_t* out = (uint8_t*)malloc(size ? size : 1);
  if (!out) return E_NOMEM;
  uint64_t produced = 0;
  // A decode that succeeds but yields a different length than the header promised is refused too.
  if (lz_decode(e->data, e->size, out, size, &produced) != LZ_OK || produced != size) {
    free(out);
    return E_INVAL;
  }
  free(e->data);
  e->data = out;
  e->size = size;
  return 0;
}

// Compares without regard to ASCII case and as unsigned characters, so bytes above 127 sort after
// the letters. A name that is the start of another comes first.
int rider_file_name_compare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = fold(*a), y = fold(*b);
    if (x != y) return (unsigned char)x < (unsigned char)y ? -1 : 1;
    if (!x) return 0;
  }
}

// Sorts the inclusive range from first to last. The indices are signed because last can fall below
// first, even to -1, when a side is empty; both loops then do nothing.
void rider_file_names_sort(RiderFileEntry* e, int64_t first, int64_t last) {
  while (last - first + 1 >= 8) {
    int64_t mid = first + (last - first) / 2;
    // Median of three to the middle, then partition around it.
    if (rider_file_name_compare(e[mid].name, e[first].name) < 0) swap_entries(&e[mid], &e[first]);
    if (rider_file_name_compare(e[last].name, e[first].name) < 0) swap_entries(&e[last], &e[first]);
    if (rider_file_name_compare(e[last].name, e[mid].name) < 0) swap_entries(&e[last], &e[mid]);
    // Parks the pivot next to the end. With first 0 and last 7, mid is 3, the pivot goes to 6, and
    // the scans start at 1 and 5; entries 0 and 7 are already on their proper sides.
    swap_entries(&e[mid], &e[last - 1]);
    const RiderFileEntry* pivot = &e[last - 1];
    int64_t i = first, j = last - 1;
    for (;;) {
      // Needs no bound: the scan stops at the pivot itself at the latest, since a name is not less
      // than itself.
      while (rider_file_name_compare(e[++i].name, pivot->name) < 0) {
      }
      while (j > first && rider_file_name_compare(e[--j].name, pivot->name) > 0) {
      }
      if (i >= j) break;
      swap_entries(&e[i], &e[j]);
    }
    // Puts the pivot at its final place i, so neither side includes it again.
    swap_entries(&e[i], &e[last - 1]);
    // The smaller side recursively, the larger one in the loop.
    if (i - first < last - i) {
      // Recursing into the smaller side at most halves the range each time, so the depth stays
      // logarithmic even for badly split lists.
      rider_file_names_sort(e, first, i - 1);
      first = i + 1;
    } else {
      rider_file_names_sort(e, i + 1, last);
      last = i - 1;
    }
  }
  // Fewer than eight: selection of the maximum into the end.
  for (int64_t end = last; end > first; --end) {
    int64_t best = first;
    for (int64_t k = first + 1; k <= end; ++k)
      if (rider_file_name_compare(e[k].name, e[best].name) > 0) best = k;
    if (best != end) swap_entries(&e[best], &e[end]);
  }
}

int rider_file_names_build(RiderFileList* list, const RiderPartList* parts) {
  // Wants a cleared list. The counts are stored only on success, but names are written as they are
  // found, so a build that failed after its first name is refused here until the list is cleared.
  if (!list || !parts || list->model_count || list->texture_count || list->entries[0].name[0] || parts->count == 0 ||
      !parts->parts)
    return E_INVAL;
  uint64_t m = 0;
  for (uint64_t i = 0; i < parts->count; ++i) {
    const RiderPartRecord* p = parts->parts[i];
    // Parts can share a model file; one entry then serves them all.
    if (!p || !nonempty(p->model) || listed(list, 0, m, p->model)) continue;
    if (m == RIDER_FILES_MAX) return E_NOSPC;
    if (int r = name_fits(p->model)) return r;
    strcpy(list->entries[m++].name, p->model);
  }
  // Sorted before the textures are added, so the models keep entries 0 to m - 1 and the textures
  // follow in a sorted range of their own. The loader tells the two kinds apart by that index.
  if (m > 1) rider_file_names_sort(list->entries, 0, (int64_t)m - 1);
  uint64_t t = 0;
  char name[RIDER_FILE_NAME + 1];
  for (uint64_t i = 0; i < parts->count; ++i) {
    const RiderPartRecord* p = parts->parts[i];
    if (!p) continue;
    // Outfit parts carry their texture name; for others the callback supplies it: negative fails
    // the build, 0 or an empty name skips the part, and other results use the name.
    if (parts->outfit) {
      if (!nonempty(p->texture)) continue;
      if (int r = name_fits(p->texture)) return r;
      strcpy(name, p->texture);
    } else {
      if (!parts->texture_name) return 129;
      memset(name, 0, sizeof name);
      int r = parts->texture_name(parts->texture_name_context, p, name);
      if (r < 0) return E_INVAL;
      if (r == 0 || !name[0]) continue;
      if (int fits = name_fits(name)) return fits;
    }
    // Searched among the textures only, so a texture may have the same name as a model file.
    if (listed(list, m, m + t, name)) continue;
    if (m + t == RIDER_FILES_MAX) return E_NOSPC;
    strcpy(list->entries[m + t++].name, name);
  }
  if (t > 1) rider_file_names_sort(list->entries, (int64_t)m, (int64_t)(m + t) - 1);
  list->model_count = m;
  list->texture_count = t;
  return 0;
}

int rider_model_file_scan(uint64_t cursor[2], const RiderPartList* parts, ModelAssembly* assembly, const uint8_t* data,
                          uint64_t size, int32_t* ok) {
  if (ok) *ok = 0;
  if (!cursor || !parts || !assembly || !data || !ok || (parts->count && !parts->parts)) return E_INVAL;
  if (cursor[0] > parts->count || cursor[1] > RIDER_MESH_NAMES) return E_INVAL;
  ModelPack pack = {data, size, 1};
  // The cursor holds the part and the mesh slot to go on from. The first part starts at the given
  // slot, later ones at 0. After an error it still points at the mesh that failed; after a full
  // pass it is at parts->count, 0.
  for (; cursor[0] < parts->count; ++cursor[0], cursor[1] = 0) {
    const RiderPartRecord* p = parts->parts[cursor[0]];
    if (!p) continue;
    for (; cursor[1] < RIDER_MESH_NAMES; ++cursor[1]) {
      if (!nonempty(p->meshes[cursor[1]])) continue;
      int32_t added = 0, error = 0;
      if (rider_model_add_mesh(assembly, &pack, p->meshes[cursor[1]], p->pass, 0, &added, &error) != 1)
        return error ? error : E_FAIL;
    }
  }
  *ok = 1;
  return 0;
}

int rider_files_load_step_ex(RiderFileList* list, FileService* service, const RiderPartList* parts,
                             ModelAssembly* assembly, int32_t* done, int32_t* waiting, int32_t* pending,
                             int32_t* working, int32_t* error1, int32_t* error2) {
  if (done) *done = 0;
  if (waiting) *waiting = 0;
  if (pending) *pending = 0;
  if (working) *working = 0;
  if (error1) *error1 = 0;
  if (error2) *error2 = 0;
  if (!list || !service || !parts || !assembly || !done) return E_INVAL;
  const uint64_t m = list->model_count, total = list->model_count + list->texture_count;
  if (total > RIDER_FILES_MAX || total < m) return E_INVAL;
  if (list->release_started) return E_BUSY;
  // A latched error skips both loops, so after the first real failure later steps report it again
  // without touching the files.
  int code = list->error;
  bool wait_close = false;
  uint64_t in_flight = 0;
  // One pass can carry an entry through several states, from a finished read to closed and then
  // scanned or decoded, as each block falls through to the next.
  for (uint64_t i = 0; i < total && !code; ++i) {
    RiderFileEntry* e = &list->entries[i];
    if (e->state == RIDER_FILE_REQUESTED) {
      int32_t finished = 0, busy = 0;
      FileStatus status = {};
      int polled = file_request_poll_ex(e->request, &finished, &busy, &status);
      if (polled) {
        code = latch(list, polled);
        break;
      }
      if (!finished) {
        if (pending && !busy) {
          // Not latched, so the next step polls this read again. Without the pending output an
          // unfinished read is simply counted as in flight.
          code = E_BUSY;
          break;
        }
        ++in_flight;
        if (pending) *pending = 1;
        continue;
      }
      uint64_t total_read = 0;
      uint8_t* data = nullptr;
      uint64_t length = 0;
      if (!file_request_wait(e->request, &total_read, &status) || !file_request_take_data(e->request, &data, &length) ||
          length != total_read) {
        // Ownership has not passed to the entry yet, so the buffer is freed here; it is still null
        // if the wait or the take failed.
        free(data);
        code = latch(list, status.kind || status.code ? status_code(status) : E_FAIL);
        break;
      }
      e->data = data;
      e->size = length;
      // From here the entry owns the data, and a repeated step resumes at the close instead of
      // taking the data twice.
      e->state = RIDER_FILE_TAKEN;
    }
    if (e->state == RIDER_FILE_TAKEN) {
      FileStatus status = {};
      FileRequestResult r = {};
      int closed = file_request_close_status(&e->request, &status, &r);
      fold_result(list, r);
      int error = r.first_error ? r.first_error : (ok_close(closed) ? 0 : closed);
      if (e->request) {
        if (error) {
          code = latch(list, error);
          break;
        }
        // The request is still open without an error: the step returns a nonzero code with
        // *waiting set, and the entry stays in its taken state so the next step closes it again.
        wait_close = true;
        if (waiting) *waiting = 1;
        code = closed ? closed : E_BUSY;
        break;
      }
      // Set before the error test because the request is gone either way.
      e->state = RIDER_FILE_CLOSED;
      if (error) {
        code = latch(list, error);
        break;
      }
    }
    if (e->state == RIDER_FILE_CLOSED) {
      if (i < m) {
        int32_t ok = 0;
        uint64_t cursor[2] = {e->cursor_part, e->cursor_mesh};
        int scanned = rider_model_file_scan(cursor, parts, assembly, e->data, e->size, &ok);
        // Stored even when the scan fails, so the entry shows the part and mesh where it stopped.
        e->cursor_part = cursor[0];
        e->cursor_mesh = cursor[1];
        if (scanned || !ok) {
          code = latch(list, scanned ? scanned : E_FAIL);
          break;
        }
        // The model's file data is dropped right after the scan, while decoded textures keep
        // theirs for rider_textures_bind.
        free(e->data);
        e->data = nullptr;
        e->size = 0;
        e->state = RIDER_FILE_SCANNED;
      } else {
        int decoded = rider_texture_decode(e);
        if (decoded) {
          code = latch(list, decoded);
          break;
        }
        e->state = RIDER_FILE_DECODED;
      }
    }
  }
  // Start the next reads while fewer than ten are in flight.
  for (uint64_t i = 0; i < total && !code && in_flight < RIDER_READS_MAX; ++i) {
    RiderFileEntry* e = &list->entries[i];
    if (e->state != RIDER_FILE_NOT_STARTED) continue;
    FileStatus status = {};
    if (!file_request_load(&e->request, service, e->name, &status)) {
      code = latch(list, status_code(status));
      break;
    }
    // Marked before the first poll, so the entry already counts as requested if that poll ends the
    // step.
    e->state = RIDER_FILE_REQUESTED;
    ++in_flight;
    if (pending) {
      *pending = 1;
      int32_t finished = 0, busy = 0;
      FileStatus polled = {};
      int p = file_request_poll_ex(e->request, &finished, &busy, &polled);
      if (p) {
        code = latch(list, p);
        break;
      }
      if (!finished && !busy) {
        code = E_BUSY;
        break;
      }
    }
  }
  if (code) {
    if (error1) *error1 = list->error1 ? list->error1 : code;
    if (error2) *error2 = list->error2;
    // Remembers that only the second kind of error was recorded; the release then starts from 0
    // instead of the latched error.
    if (!list->error1 && list->error2) list->from_second = 1;
    if (waiting && !wait_close) *waiting = 0;
    if (pending) *pending = 0;
    if (working) *working = 0;
    return code;
  }
  if (error1) *error1 = list->error1;
  if (error2) *error2 = list->error2;
  bool open = false;
  // Relies on the order of the state values: the scanned and decoded states must not come before
  // any unfinished one. An empty list is done at once.
  for (uint64_t i = 0; i < total; ++i)
    if (list->entries[i].state < RIDER_FILE_SCANNED) open = true;
  if (working) *working = in_flight ? 1 : 0;
  *done = open ? 0 : 1;
  return 0;
}

int rider_files_load_step(RiderFileList* list, FileService* service, const RiderPartList* parts,
                          ModelAssembly* assembly, int32_t* done, int32_t* waiting, int32_t* pending,
                          int32_t* working) {
  return rider_files_load_step_ex(list, service, parts, assembly, done, waiting, pending, working, nullptr, nullptr);
}

int rider_textures_bind(RiderFileList* list, TextureNameTable* table) {
  if (!list || !table) return E_INVAL;
  const uint64_t m = list->model_count, total = list->model_count + list->texture_count;
  if (total > RIDER_FILES_MAX || total < m || (list->bound && list->bound != table)) return E_INVAL;
  // A table that already holds directories is refused unless this list put them there, since the
  // assignment below would replace them.
  if (list->release_started || (!list->bound && table->directory_count)) return E_BUSY;
  // directory_count doubles as the resume point: textures parsed by an earlier call that ended
  // with E_BUSY are not parsed again.
  for (uint64_t i = m + list->directory_count; i < total; ++i) {
    RiderFileEntry* e = &list->entries[i];
    if (e->state != RIDER_FILE_DECODED) return E_BUSY;
    uint64_t d = list->directory_count;
    int parsed = shpx_parse(&list->directories[d], e->data, e->size);
    if (parsed != SHPX_OK) return latch(list, parsed == SHPX_PARSE_NO_MEMORY ? E_NOMEM : E_INVAL);
    list->directory_pointers[d] = &list->directories[d];
    list->directory_count = d + 1;
  }
  // The table gets a pointer into the list itself, so the list must stay in place until
  // rider_file_list_release detaches it.
  table->directories = list->directory_pointers;
  table->directory_count = list->directory_count;
  list->bound = table;
  return 0;
}

int rider_file_list_release(RiderFileList* list, TextureNameTable* table, StepResult* result) {
  if (result) step_result_clear(result);
  if (!list) return E_INVAL;
  // Done once, although the release may take several calls. From here on loading and binding
  // answer E_BUSY, and the errors gathered in list->release survive between calls.
  if (!list->release_started) {
    list->release_started = 1;
    step_result_clear(&list->release);
    list->release.error = list->from_second ? 0 : list->error;
  }
  StepResult& r = list->release;
  if (list->bound) {
    if (!table) return E_INVAL;
    if (table != list->bound || table->directories != list->directory_pointers) return E_BUSY;
    // The table is detached before the directories are freed, so it is not left pointing at
    // released memory.
    table->directories = nullptr;
    table->directory_count = 0;
    list->bound = nullptr;
  }
  for (uint64_t d = 0; d < list->directory_count; ++d) shpx_free(&list->directories[d]);
  // Zeroed so that a repeated call after a busy one does not free the directories twice.
  list->directory_count = 0;
  int busy = 0;
  // Goes over all slots, not just the counted ones; for an unused, zeroed slot the free gets null
  // and does nothing.
  for (uint32_t i = 0; i < RIDER_FILES_MAX; ++i) {
    RiderFileEntry* e = &list->entries[i];
    if (e->request) {
      uint64_t total = 0;
      FileStatus status = {};
      FileRequestResult w = {};
      int waited = file_request_wait_status(e->request, &total, &status, &w);
      if (w.first_error && !r.error) r.error = w.first_error;
      FileRequestResult c = {};
      int closed = file_request_close_status(&e->request, &status, &c);
      if (c.first_error && !r.error) r.error = c.first_error;
      if (!ok_close(closed) && !r.error2) r.error2 = closed;
      if (e->request) {
        // An entry whose request is still open keeps its data, and the loop goes on with the
        // others. The first busy code is returned at the end, and the caller has to call again.
        if (!busy) busy = waited ? waited : (closed ? closed : E_BUSY);
        continue;
      }
    }
    free(e->data);
    e->data = nullptr;
    e->size = 0;
  }
  if (busy) return busy;
  // Copied out because r refers to memory inside the list, which the memset below clears.
  StepResult out = r;
  out.done = 1;
  memset(list, 0, sizeof *list);
  if (result) *result = out;
  // A close failure takes precedence over a read error; either way the list is already cleared and
  // *result is marked done.
  return out.error2 ? out.error2 : out.error;
}

// Either output may be null. The flag changes only a, whose last three values become 0.3 instead
// of 0; b is the same in both cases.
void rider_tint_defaults(int32_t flag, float a[4], float b[4]) {
  if (b) {
    b[0] = 1.0f;
    b[1] = b[2] = b[3] = 0.3f;
  }
  if (a) {
    a[0] = 1.0f;
    a[1] = a[2] = a[3] = flag ? 0.3f : 0.0f;
  }
}

int rider_draw_binding_init(RiderDrawBinding* binding, void* draw_context) {
  if (!binding || !draw_context) return E_INVAL;
  // The context pointer doubles as the mark of an initialised binding, so the binding must be
  // zeroed before its first use, and a second call leaves it unchanged.
  if (binding->draw_context) return E_BUSY;
  binding->draw_context = draw_context;
  binding->skin_texture_slot = -1;
  binding->skin_texture_width = 128;
  binding->skin_texture_height = 128;
  return 0;
}

void rider_draw_bones_set(RiderDrawBinding* binding, const int32_t bones[6]) {
  // With a null argument the bones set earlier stay in force.
  if (!binding || !bones) return;
  memcpy(binding->draw_bones, bones, sizeof binding->draw_bones);
}
