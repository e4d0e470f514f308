#include "files/font_set.h"

#include <stdlib.h>
#include <string.h>

#include "host/assets/asset_override.h"
#include "host/common/log.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"

namespace {

int fail(int32_t* error, int32_t code) {
  *error = code;
  return 0;
}

int32_t file_error(const AssetFile& f) { return f.status.code ? f.status.code : ZARN_EIO; }

void entry_init(FontEntry* e, const char* path, const char* name) {
  e->path = path;
  e->name = name;
  e->hash = name_hash(name);
}

// The graphics keep a font object whose texture they could not release, so a made font is
// deleted only once destroyed; until then it stays the entry's to try again.
bool drop_building(FontEntry* e, RendererContext* context) {
  GameFont* font = e->building;
  if (!font) return true;
  if (!font_renderer()->font_destroy(context, font)) return false;
  e->building = nullptr;
  font_renderer()->font_delete(context, font);
  return true;
}

}  // namespace

void font_set_init(FontSet* set) {
  if (!set) return;
  memset(set, 0, sizeof *set);
  entry_init(&set->entries[0], "data/fonts/fefont.ffn", "fefont");
  entry_init(&set->entries[1], "data/fonts/hudfont.ffn", "hudfont");
  set->count = 2;
}

int font_set_load_step(FontSet* set, RendererContext* context, FileService* service, int32_t priority,
                       int32_t* error) {
  if (error) *error = 0;
  if (!error) return 0;
  if (!set || !context || !service || set->count > FONT_SET_CAPACITY) return fail(error, ZARN_EINVAL);
  while (set->next_load < set->count) {
    FontEntry* e = &set->entries[set->next_load];
    if (e->file.data || e->file.handle || e->file.release_state) return fail(error, ZARN_EBUSY);
    // What a failed build left is dropped before the entry is built again.
    if (e->building && !drop_building(e, context)) return fail(error, ZARN_EBUSY);
    // Without a font object the entry stays where it is, so the set never counts as loaded
    // with a font missing.
    GameFont* font = font_renderer()->font_new(context);
    if (!font) return fail(error, ZARN_ENOMEM);
    e->building = font;
    uint8_t* override_bytes = nullptr;
    uint64_t size = 0;
    int rc = asset_override_read("fonts", e->name, "ffn", &override_bytes, &size);
    if (rc != 0 && rc != ZARN_ENOENT) {
      drop_building(e, context);
      return fail(error, rc);
    }
    const uint8_t* bytes = override_bytes;
    bool from_override = override_bytes != nullptr;
    if (!from_override) {
      if (!asset_file_load(&e->file, service, e->path, priority)) {
        drop_building(e, context);
        // A font file that cannot be read (missing, or a read fault): its one line.
        ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "FONT_READ_FAILURE path=%s error=%d", e->path, file_error(e->file));
        return fail(error, file_error(e->file));
      }
      bytes = e->file.data;
      size = e->file.size;
    }
    int32_t status = 0;
    bool built = font_renderer()->font_create(context, font, e->name, bytes, size, &status);
    free(override_bytes);
    bool released = from_override || asset_file_release(&e->file, service);
    if (!built) {
      drop_building(e, context);
      // A build the quitting host cancelled says so; any other failure is the font's.
      return fail(error, !released ? file_error(e->file) : status == ZARN_ECANCELED ? ZARN_ECANCELED : ZARN_EIO);
    }
    if (!released) return fail(error, file_error(e->file));  // the font is dropped by the unload
    e->loaded = font;
    e->building = nullptr;
    set->next_load++;
  }
  return 1;
}

int font_set_unload(FontSet* set, RendererContext* context, FileService* service, int32_t* error) {
  if (error) *error = 0;
  if (!error) return 0;
  if (!set || !context || !service || set->count > FONT_SET_CAPACITY) return fail(error, ZARN_EINVAL);
  while (set->next_unload < set->count) {
    FontEntry* e = &set->entries[set->next_unload];
    if (e->references != 0) return fail(error, ZARN_EBUSY);
    if (e->file.data || e->file.handle || e->file.release_state) {
      AssetReleaseResult r;
      asset_file_release_status(&e->file, service, &r);
      if (!r.done) return fail(error, file_error(e->file));
    }
    GameFont* font = e->loaded ? e->loaded : e->building;
    if (font) {
      if (!font_renderer()->font_destroy(context, font)) return fail(error, ZARN_EIO);
      font_renderer()->font_delete(context, font);
      e->loaded = nullptr;
      e->building = nullptr;
    }
    e->path = nullptr;
    e->name = nullptr;
    e->hash = 0;
    set->next_unload++;
  }
  set->count = 0;
  return 1;
}
