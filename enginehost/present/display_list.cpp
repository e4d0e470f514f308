/*
 * Takes snapshots of the window system's displays, copies and frees them, and ties a stored
 * display identity to one entry. Fill and copy build their entries aside and write the list after
 * the last step that can fail; both demand an all-zero list, so a used one has to be cleared
 * first. Checking preferences joins the rest on a working copy: find the display, complete the
 * sizes for the mode, validate, compare with the limits, then let select write the identity before
 * the copy goes back to the caller.
 */
#include "enginehost/present/display_list.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"

namespace {

// Compares the whole struct, so a list without entries but with a renderer limit set does not
// count as empty.
bool list_empty(const DisplayList* l) {
  static const DisplayList kEmpty = {};
  return memcmp(l, &kEmpty, sizeof kEmpty) == 0;
}

// Initialises by position: the order must follow the fields of DisplayMode, where a swap of width,
// height and refresh rate would still compile.
DisplayMode mode_of(const WindowDisplayMode& m) { return DisplayMode{m.format, m.width, m.height, m.refresh_rate}; }

// Copes with a partly filled array: the entries come from calloc, so names and modes not reached
// yet are null, which free accepts. Pass the allocated count, not the number filled.
void free_entries(DisplayEntry* entries, uint64_t count) {
  if (!entries) return;
  for (uint64_t i = 0; i < count; i++) {
    free(entries[i].name);
    free(entries[i].modes);
  }
  free(entries);
}

// The result belongs to the caller and is null when memory runs out; n + 1 takes the terminator
// along.
char* copy_name(const char* name) {
  size_t n = strlen(name);
  char* out = (char*)malloc(n + 1);
  if (out) memcpy(out, name, n + 1);
  return out;
}

// On failure, whatever was already allocated stays in the entry, and the caller frees it with the
// whole array.
int fill_entry(const WindowSystem* ws, int i, DisplayEntry* e) {
  const char* name = ws->display_name(i);
  if (!name) return ZARN_EIO;
  e->name = copy_name(name);
  if (!e->name) return ZARN_ENOMEM;
  WindowDisplayMode desktop, current;
  if (ws->display_bounds(i, &e->bounds) != 0 || ws->display_usable_bounds(i, &e->usable) != 0 ||
      ws->desktop_mode(i, &desktop) != 0 || ws->current_mode(i, &current) != 0) {
    return ZARN_EIO;
  }
  e->desktop = mode_of(desktop);
  e->current = mode_of(current);
  int n = ws->display_mode_count(i);
  if (n < 0) return ZARN_EIO;
  // A display that lists no modes is still valid; its modes pointer stays null and its count 0.
  if (n == 0) return ZARN_OK;
  e->modes = (DisplayMode*)calloc((size_t)n, sizeof *e->modes);
  if (!e->modes) return ZARN_ENOMEM;
  for (int k = 0; k < n; k++) {
    WindowDisplayMode m;
    if (ws->display_mode(i, k, &m) != 0) return ZARN_EIO;
    e->modes[k] = mode_of(m);
  }
  // Set after the last mode was read, so a non-zero count goes with a complete array.
  e->mode_count = (uint64_t)n;
  return ZARN_OK;
}

// Looks at no more than 255 bytes, so names that differ only later count as equal here; the hash
// of the full name, which the caller compares first, tells those apart.
bool names_equal(const char* entry, const char* stored) { return strncmp(entry, stored, 255) == 0; }

}  // namespace

// The result is stored in preferences and compared later, so constants and order (xor, then
// multiply) must not change. Reading bytes as unsigned keeps values above 0x7F from being
// sign-extended. An empty name gives the start value, not 0.
uint64_t display_name_hash(const char* name) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const unsigned char* c = (const unsigned char*)name; *c; ++c) {
    h ^= *c;
    h *= 0x100000001B3ull;
  }
  return h;
}

// Sets entries and count alone; the limit fields are still zero afterwards, for the presenter to
// fill.
int display_list_fill(DisplayList* list) {
  if (!list) return ZARN_EINVAL;
  if (!list_empty(list)) return ZARN_EBUSY;
  const WindowSystem* ws = window_system();
  int n = ws->display_count();
  if (n < 0) return ZARN_EIO;
  if (n == 0) return ZARN_ENODEV;
  DisplayEntry* entries = (DisplayEntry*)calloc((size_t)n, sizeof *entries);
  if (!entries) return ZARN_ENOMEM;
  for (int i = 0; i < n; i++) {
    int rc = fill_entry(ws, i, &entries[i]);
    if (rc != ZARN_OK) {
      // Frees all n slots, since the entry that failed may already own a name or a mode array.
      free_entries(entries, (uint64_t)n);
      return rc;
    }
  }
  list->entries = entries;
  list->count = (uint64_t)n;
  return ZARN_OK;
}

// Zeroing the limits too is what makes the list acceptable to fill and copy again.
void display_list_clear(DisplayList* list) {
  if (!list) return;
  free_entries(list->entries, list->count);
  memset(list, 0, sizeof *list);
}

int display_list_copy(DisplayList* out, const DisplayList* source) {
  if (!out || !source || out == source) return ZARN_EINVAL;
  if (source->count && !source->entries) return ZARN_EINVAL;
  // Before the entries are read: a count this large cannot name real entries.
  if (source->count > SIZE_MAX / sizeof(DisplayEntry)) return ZARN_EOVERFLOW;
  // The source is examined before out is tested, so a malformed source gives the argument error
  // even if out is in use.
  for (uint64_t i = 0; i < source->count; i++) {
    const DisplayEntry& e = source->entries[i];
    if (!e.name || (e.mode_count && !e.modes)) return ZARN_EINVAL;
  }
  if (!list_empty(out)) return ZARN_EBUSY;
  // The struct copy carries the limits over; the entries pointer still belongs to the source and
  // is dropped at once.
  DisplayList copy = *source;
  copy.entries = nullptr;
  copy.count = 0;
  if (source->count) {
    // With every mode count checked before the first allocation, the multiplications below cannot
    // overflow and this exit has nothing to free.
    for (uint64_t i = 0; i < source->count; i++) {
      if (source->entries[i].mode_count > SIZE_MAX / sizeof(DisplayMode)) return ZARN_EOVERFLOW;
    }
    copy.entries = (DisplayEntry*)calloc((size_t)source->count, sizeof(DisplayEntry));
    if (!copy.entries) return ZARN_ENOMEM;
    for (uint64_t i = 0; i < source->count; i++) {
      const DisplayEntry& from = source->entries[i];
      DisplayEntry& to = copy.entries[i];
      // Copies the source's two pointers as well. Both must be replaced before free_entries can
      // run on the copy, or it would free the source's memory.
      to = from;
      to.name = copy_name(from.name);
      to.modes = nullptr;
      if (to.name && from.mode_count) {
        to.modes = (DisplayMode*)malloc((size_t)from.mode_count * sizeof(DisplayMode));
        if (to.modes) memcpy(to.modes, from.modes, (size_t)from.mode_count * sizeof(DisplayMode));
      }
      if (!to.name || (from.mode_count && !to.modes)) {
        free_entries(copy.entries, source->count);
        return ZARN_ENOMEM;
      }
    }
    copy.count = source->count;
  }
  *out = copy;
  return ZARN_OK;
}

// All tests come before the first write, so a refused entry leaves prefs as they were.
int display_list_select(VideoPreferences* prefs, const DisplayList* list, uint64_t index) {
  if (!prefs || !list || !list->entries || list->count == 0) return ZARN_EINVAL;
  // The index is stored as a 32-bit ordinal.
  if (index > 0xFFFFFFFFull) return ZARN_EOVERFLOW;
  if (index >= list->count) return ZARN_EINVAL;
  const DisplayEntry& e = list->entries[index];
  if (!e.name || !e.name[0] || e.bounds.width <= 0 || e.bounds.height <= 0) return ZARN_ENODATA;
  uint64_t hash = display_name_hash(e.name);
  // A stored hash of 0 means "no identity" to display_list_find_display, so such a name could not
  // be found again.
  if (hash == 0) return ZARN_ERANGE;
  prefs->hash = hash;
  // Zeroing first and copying one byte less than the buffer guarantees the terminator that the
  // find function insists on.
  memset(prefs->name, 0, sizeof prefs->name);
  strncpy(prefs->name, e.name, sizeof prefs->name - 1);
  prefs->x = e.bounds.x;
  prefs->y = e.bounds.y;
  prefs->bounds_width = (uint32_t)e.bounds.width;
  prefs->bounds_height = (uint32_t)e.bounds.height;
  prefs->ordinal = (uint32_t)index;
  return ZARN_OK;
}

// Counts matches at three nested levels in one pass. Two displays of the same name at x 0 and x
// 1920, with 1920 stored and the size since changed, give full 0, by_position 1 and by_name 2: the
// strictest level is empty, the next has one match, and the second display is returned.
int display_list_find_display(const DisplayList* list, const VideoPreferences* id, uint64_t* out) {
  if (!list || !id || !out || (list->count && !list->entries)) return ZARN_EINVAL;
  if (!memchr(id->name, 0, sizeof id->name)) return ZARN_EINVAL;
  if (id->hash == 0 || id->name[0] == 0 || list->count == 0) return ZARN_ENOENT;
  uint64_t by_name = 0, by_position = 0, full = 0;
  uint64_t name_at = 0, position_at = 0, full_at = 0;
  for (uint64_t i = 0; i < list->count; i++) {
    const DisplayEntry& e = list->entries[i];
    if (!e.name) return ZARN_EINVAL;
    if (display_name_hash(e.name) != id->hash || !names_equal(e.name, id->name)) continue;
    by_name++;
    name_at = i;
    if (e.bounds.x != id->x || e.bounds.y != id->y) continue;
    by_position++;
    position_at = i;
    if (e.bounds.width > 0 && e.bounds.height > 0 && (uint32_t)e.bounds.width == id->bounds_width &&
        (uint32_t)e.bounds.height == id->bounds_height) {
      full++;
      full_at = i;
    }
  }
  uint64_t counts[3] = {full, by_position, by_name};
  uint64_t at[3] = {full_at, position_at, name_at};
  for (int level = 0; level < 3; level++) {
    if (counts[level] == 1) {
      *out = at[level];
      return ZARN_OK;
    }
    // A looser level contains these same matches and could not settle the tie, so the search ends
    // here.
    if (counts[level] > 1) return ZARN_EEXIST;
  }
  return ZARN_ENOENT;
}

int display_list_check_preferences(const DisplayList* list, VideoPreferences* prefs) {
  if (!list || !prefs) return ZARN_EINVAL;
  VideoPreferences work = *prefs;
  uint64_t index = 0;
  int rc = display_list_find_display(list, &work, &index);
  if (rc != ZARN_OK) return rc;
  const DisplayEntry& e = list->entries[index];
  switch (work.mode) {
    case 0:
      // In mode 0 the window takes the chosen size and the refresh rate has no meaning, so it is
      // cleared.
      work.window_width = work.width;
      work.window_height = work.height;
      work.refresh = 0;
      break;
    case 1:
      if (e.desktop.width <= 0 || e.desktop.height <= 0) return ZARN_ENODATA;
      work.width = (uint32_t)e.desktop.width;
      work.height = (uint32_t)e.desktop.height;
      work.refresh = 0;
      break;
    case 2: {
      if (e.mode_count && !e.modes) return ZARN_EINVAL;
      bool found = false;
      // Stops at the first hit; going on would overwrite found with the result of a later mode.
      for (uint64_t k = 0; k < e.mode_count && !found; k++) {
        const DisplayMode& m = e.modes[k];
        found = m.width > 0 && m.height > 0 && m.refresh_rate > 0 && (uint32_t)m.width == work.width &&
                (uint32_t)m.height == work.height && (uint32_t)m.refresh_rate == work.refresh &&
                m.format == work.format;
      }
      if (!found) return ZARN_ENOTSUP;
      break;
    }
    default:
      return ZARN_EINVAL;
  }
  rc = video_prefs_validate(&work);
  if (rc != ZARN_OK) return rc;
  uint32_t render_w = 0, render_h = 0;
  rc = video_prefs_render_size(&work, &render_w, &render_h);
  if (rc != ZARN_OK) return rc;
  // Widened to 64 bits before negating, because the most negative 32-bit value has no positive
  // counterpart.
  uint32_t bias = work.mip_bias_quarters < 0 ? (uint32_t)(-(int64_t)work.mip_bias_quarters)
                                             : (uint32_t)work.mip_bias_quarters;
  // A zero mask or render size means no limit, but anisotropy and mip bias are compared directly,
  // so a zero there admits only 0. With mask 0x5, antialiasing 2 tests bit 0x4 and passes, while 1
  // tests 0x2 and is refused.
  if ((list->antialiasing_mask != 0 && (list->antialiasing_mask & (1u << (work.antialiasing % 32))) == 0) ||
      (list->max_render_width != 0 && list->max_render_width < render_w) ||
      (list->max_render_height != 0 && list->max_render_height < render_h) ||
      list->max_anisotropy < work.anisotropy || list->max_mip_bias < bias) {
    return ZARN_ENOTSUP;
  }
  // The match may rest on the name alone, so position, size and ordinal are brought up to date
  // from the entry found.
  rc = display_list_select(&work, list, index);
  if (rc != ZARN_OK) return rc;
  *prefs = work;
  return ZARN_OK;
}
