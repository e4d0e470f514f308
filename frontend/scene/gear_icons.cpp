/*
 * Loads the shop's item pictures from rider shape files into texture slots. A GearIconSet holds
 * the rider's icon file, from which gear_icons_small takes the equip view's icon, and a
 * ShapeTextureLoader that fetches one large picture at a time for the buy view.
 * gear_icons_request_large schedules a load; gear_icons_poll, called once per frame, counts down,
 * drives the loader and takes over its finished texture. Sets and loaders must be reset before
 * use, because selector 0 counts as a live texture and -1 as none. The release calls may answer
 * busy and are then repeated.
 */
#include "frontend/scene/gear_icons.h"

#include <string.h>

#include "host/common/status.h"

namespace {

const char* const kIconShapePaths[10] = {
    "data/char/rider00tx.big|rider00_icons.xsh", "data/char/rider01tx.big|rider01_icons.xsh",
    "data/char/rider02tx.big|rider02_icons.xsh", "data/char/rider03tx.big|rider03_icons.xsh",
    "data/char/rider04tx.big|rider04_icons.xsh", "data/char/rider05tx.big|rider05_icons.xsh",
    "data/char/rider06tx.big|rider06_icons.xsh", "data/char/rider07tx.big|rider07_icons.xsh",
    "data/char/rider08tx.big|rider08_icons.xsh", "data/char/rider09tx.big|rider09_icons.xsh",
};

}  // namespace

const char* gear_icon_shape_path(uint32_t rider) { return rider < 10 ? kIconShapePaths[rider] : nullptr; }

int gear_icon_variant_path(char* out, uint32_t capacity, const char* base, const char* icon) {
  if (out && capacity) out[0] = '\0';
  if (!out || !base || !icon || !base[0]) return ZARN_EINVAL;
  // Searching from the second character keeps a leading dot from counting as the start of the
  // extension.
  const char* dot = strrchr(base + 1, '.');
  if (!dot) return ZARN_EINVAL;
  const char* digits = icon;
  while (*digits && !(*digits >= '0' && *digits <= '9')) ++digits;
  size_t stem = (size_t)(dot - base), rest = strlen(digits), ext = strlen(dot);
  // Counts the underscore and the closing zero: x_icons.xsh with hat07 needs 7 + 1 + 2 + 4 + 1 =
  // 15 bytes. An icon name without digits leaves rest at 0, and the underscore then stands right
  // before the extension.
  size_t need = stem + 1 + rest + ext + 1;
  if (need > capacity) return ZARN_ENAMETOOLONG;
  memcpy(out, base, stem);
  out[stem] = '_';
  memcpy(out + stem + 1, digits, rest);
  memcpy(out + stem + 1 + rest, dot, ext + 1);
  return 0;
}

#include "files/scene_assets.h"
#include "gfx/image/shpx.h"

namespace {

int fail(uint32_t* err, int32_t code) {
  if (err) *err = (uint32_t)code;
  return 0;
}

// Keeps the first error: a later code does not replace it, and the caller gets the stored one
// back.
int latch(int32_t* slot, uint32_t* err, int32_t code) {
  if (!*slot) *slot = code;
  return fail(err, *slot);
}

bool valid_entry(int32_t group, int32_t entry) {
  return group >= 0 && group < SCENE_ASSET_GROUPS && entry >= 0 && entry < SCENE_ASSET_ENTRIES;
}

}  // namespace

void shape_texture_load_clear(ShapeTextureLoader* loader) {
  if (!loader) return;
  memset(loader, 0, sizeof(*loader));
  loader->entry = -1;
  loader->selector = -1;
}

int shape_texture_load_start(ShapeTextureLoader* l, SceneAssetTable* assets, FileService* files, DrawContext* owner,
                             uint32_t group, const char* path, const int32_t* priority, uint32_t* err) {
  if (err) *err = 0;
  if (!l || l->started || !assets || !owner || !path || group >= (uint32_t)SCENE_ASSET_GROUPS) {
    return fail(err, ZARN_EINVAL);
  }
  l->assets = assets;
  l->owner = owner;
  l->group = (int32_t)group;
  int32_t index = -1, e = 0;
  bool ok = scene_asset_acquire(assets, files, group, path, GEAR_ICON_ASSET_TYPE, 0, priority, &index, &e);
  l->entry = index;
  // Records whether an entry is held even when the acquire failed, so that release gives back what
  // was taken.
  l->started = index >= 0;
  if (!ok || index < 0) return fail(err, e ? e : (int32_t)ZARN_EIO);
  return 1;
}

int shape_texture_load_poll(ShapeTextureLoader* l, int32_t* ready, uint32_t* err) {
  if (err) *err = 0;
  if (ready) *ready = 0;
  if (!l || !ready) return fail(err, ZARN_EINVAL);
  if (l->error) return fail(err, l->error);
  if (l->made) {
    *ready = 1;
    return 1;
  }
  if (!l->started || !l->assets || !valid_entry(l->group, l->entry)) return fail(err, ZARN_EINVAL);
  const SceneAsset& a = l->assets->groups[l->group][l->entry];
  // Still on its way: success with *ready left at 0, so the caller polls again.
  if (a.state == SCENE_ASSET_LOADING || a.state == SCENE_ASSET_CLAIMED) return 1;
  if (a.state != SCENE_ASSET_IN_USE) return latch(&l->error, err, ZARN_EIO);
  // The directory's first image offset sits at byte 20; the image runs to the end.
  if (!a.data || a.size <= 23) return latch(&l->error, err, ZARN_EINVAL);
  // The least significant byte comes first: 0x40, 0x01, 0, 0 read as offset 320. Putting the bytes
  // together by hand avoids depending on alignment or the machine's byte order.
  uint32_t offset = (uint32_t)a.data[20] | (uint32_t)a.data[21] << 8 | (uint32_t)a.data[22] << 16 |
                    (uint32_t)a.data[23] << 24;
  if (offset >= (uint32_t)a.size) return latch(&l->error, err, ZARN_EINVAL);
  // Set before the attempt, so creation is tried once; a failure below is latched and later polls
  // stop at the error.
  l->made = 1;
  bool created = texture_slot_create(l->owner, -1, 1, a.data + offset, (uint64_t)a.size - offset, &l->selector,
                                     &l->report);
  l->result = created ? 1 : 0;
  // Marked before the release call, whose failure would otherwise lead shape_texture_load_release
  // to give the file back a second time.
  l->released = 1;
  if (scene_asset_release(l->assets, (uint32_t)l->group, (uint32_t)l->entry) == -1) {
    return latch(&l->error, err, ZARN_EIO);
  }
  if (!created) return latch(&l->error, err, ZARN_EIO);
  *ready = 1;
  return 1;
}

int shape_texture_load_release(ShapeTextureLoader* l, uint32_t* err) {
  if (err) *err = 0;
  if (!l) return fail(err, ZARN_EINVAL);
  if (l->started && !l->released && l->assets && valid_entry(l->group, l->entry)) {
    if (scene_asset_release(l->assets, (uint32_t)l->group, (uint32_t)l->entry) == -1 && !l->error) {
      l->error = ZARN_EIO;
    }
    l->released = 1;
  }
  if (l->selector >= 0) {
    // Busy leaves the loader as it is, and with released already set a repeated call takes up
    // again at the texture.
    if (!texture_slot_release(l->owner, l->selector)) return fail(err, ZARN_EBUSY);
    l->selector = -1;
  }
  // Saved first, because clearing wipes the latched error. After a reported error the loader is
  // therefore empty and can be started again.
  int32_t error = l->error;
  shape_texture_load_clear(l);
  if (error) return fail(err, error);
  return 1;
}

void gear_icons_reset(GearIconSet* set) {
  if (!set) return;
  memset(set, 0, sizeof(*set));
  set->entry = -1;
  set->small_icon = -1;
  set->current = -1;
  set->previous = -1;
  set->countdown = -1;
  shape_texture_load_clear(&set->loader);
}

int gear_icons_open(GearIconSet* set, SceneAssetTable* assets, FileService* files, DrawContext* owner, uint32_t rider,
                    const char* path, const int32_t* priority, uint32_t* err) {
  if (err) *err = 0;
  // set->assets is filled even when an earlier acquire failed, so a set takes one open until it is
  // released or reset.
  if (!set || set->started || set->assets || !assets || !owner || !path || rider >= (uint32_t)SCENE_ASSET_GROUPS) {
    return fail(err, ZARN_EINVAL);
  }
  size_t length = strnlen(path, sizeof(set->base));
  if (length >= sizeof(set->base)) return fail(err, ZARN_ENAMETOOLONG);
  set->assets = assets;
  set->files = files;
  set->owner = owner;
  set->priority = priority;
  set->group = (int32_t)rider;
  memcpy(set->base, path, length + 1);
  int32_t index = -1, e = 0;
  bool ok = scene_asset_acquire(assets, files, rider, path, GEAR_ICON_ASSET_TYPE, 0, priority, &index, &e);
  set->entry = index;
  set->started = index >= 0;
  if (!ok || index < 0) return fail(err, e ? e : (int32_t)ZARN_EIO);
  return 1;
}

int gear_icons_small(GearIconSet* set, const char* icon, int32_t* selector, uint32_t* err) {
  if (err) *err = 0;
  if (selector) *selector = -1;
  if (!set || !icon || !selector) return fail(err, ZARN_EINVAL);
  // Not an error: *selector stays -1 and the caller asks again after gear_icons_poll reports the
  // file.
  if (!set->loaded) return 1;
  if (!valid_entry(set->group, set->entry)) return fail(err, ZARN_EINVAL);
  const SceneAsset& a = set->assets->groups[set->group][set->entry];
  ShpxDirectory directory = {};
  int rc = shpx_parse(&directory, a.data, a.data && a.size > 0 ? (uint64_t)a.size : 0);
  if (rc) return fail(err, rc == SHPX_PARSE_NO_MEMORY ? ZARN_ENOMEM : ZARN_EINVAL);
  const ShpxEntry* found = nullptr;
  for (uint64_t i = 0; i < directory.count && !found; ++i) {
    if (directory.entries[i].name && strcmp(directory.entries[i].name, icon) == 0) found = &directory.entries[i];
  }
  int result = 1;
  if (found) {
    TextureCreateReport report = {};
    bool ok = set->small_icon < 0
                  ? texture_slot_create(set->owner, -1, 1, found->block, found->remaining, &set->small_icon, &report)
                  : texture_slot_update_image(set->owner, set->small_icon, found->block, found->remaining, &report);
    if (ok) {
      *selector = set->small_icon;
    } else {
      result = fail(err, ZARN_EIO);
    }
  }
  // Freed after the upload, since found points into the directory's entries.
  shpx_free(&directory);
  return result;
}

int gear_icons_request_large(GearIconSet* set, const char* icon, int delayed, uint32_t* err) {
  if (err) *err = 0;
  if (!set) return fail(err, ZARN_EINVAL);
  uint32_t e = 0;
  // A load still under way is dropped here. Busy ends the call with the schedule unchanged;
  // another error is kept in the set, and the loader is empty by then.
  if (!shape_texture_load_release(&set->loader, &e)) {
    if (e == ZARN_EBUSY) return fail(err, ZARN_EBUSY);
    if (!set->error) set->error = (int32_t)e;
  }
  if (set->previous >= 0) {
    if (!texture_slot_release(set->owner, set->previous)) return fail(err, ZARN_EBUSY);
    set->previous = -1;
  }
  // The picture on show stays until the next one is there.
  set->previous = set->current;
  set->current = -1;
  set->countdown = -1;
  if (!icon) return 1;
  int rc = gear_icon_variant_path(set->large, sizeof(set->large), set->base, icon);
  if (rc) return fail(err, rc);
  set->countdown = delayed ? GEAR_LARGE_DELAY : 1;
  return 1;
}

int gear_icons_poll(GearIconSet* set, int buy_view, int32_t* changed, uint32_t* err) {
  if (err) *err = 0;
  if (changed) *changed = 0;
  if (!set || !changed) return fail(err, ZARN_EINVAL);
  if (set->error) return fail(err, set->error);
  if (set->started && !set->loaded && valid_entry(set->group, set->entry) &&
      set->assets->groups[set->group][set->entry].state == SCENE_ASSET_IN_USE) {
    set->loaded = 1;
    *changed = 1;
  }
  if (!buy_view) return 1;
  // The load starts on the poll that finds 1: a delayed request goes from 20 to 1 in nineteen
  // polls and starts on the twentieth, an undelayed one on the next. Outside the buy view the
  // return above halts the count.
  if (set->countdown == 1) {
    set->countdown = -1;
    uint32_t e = 0;
    if (!shape_texture_load_start(&set->loader, set->assets, set->files, set->owner, (uint32_t)set->group,
                                  set->large, set->priority, &e)) {
      return latch(&set->error, err, (int32_t)e);
    }
  } else if (set->countdown > 0) {
    --set->countdown;
  }
  if (set->loader.started) {
    int32_t ready = 0;
    uint32_t e = 0;
    if (!shape_texture_load_poll(&set->loader, &ready, &e)) return latch(&set->error, err, (int32_t)e);
    if (ready) {
      // The loader has already given the file back, so once the selector has moved to current
      // nothing is lost by clearing it, and loader.started at 0 ends the polling.
      set->current = set->loader.selector;
      set->loader.selector = -1;  // handed over to the set
      shape_texture_load_clear(&set->loader);
      *changed = 1;
    }
  }
  return 1;
}

int gear_icons_release(GearIconSet* set, uint32_t* err) {
  if (err) *err = 0;
  if (!set) return fail(err, ZARN_EINVAL);
  if (set->started && !set->released && set->assets && valid_entry(set->group, set->entry)) {
    if (scene_asset_release(set->assets, (uint32_t)set->group, (uint32_t)set->entry) == -1 && !set->error) {
      set->error = ZARN_EIO;
    }
    // The flag survives a busy return below, so repeated calls do not give the file back twice.
    set->released = 1;
  }
  if (set->small_icon >= 0) {
    if (!texture_slot_release(set->owner, set->small_icon)) return fail(err, ZARN_EBUSY);
    set->small_icon = -1;
  }
  uint32_t e = 0;
  if (!shape_texture_load_release(&set->loader, &e)) {
    if (e == ZARN_EBUSY) return fail(err, ZARN_EBUSY);
    if (!set->error) set->error = (int32_t)e;
  }
  for (int32_t* s : {&set->current, &set->previous}) {
    if (*s >= 0) {
      if (!texture_slot_release(set->owner, *s)) return fail(err, ZARN_EBUSY);
      *s = -1;
    }
  }
  // The reset wipes the error too, hence the copy: the call reports it once and a second call on
  // the set succeeds.
  int32_t error = set->error;
  gear_icons_reset(set);
  if (error) return fail(err, error);
  return 1;
}
