// The release of a scene's registered assets, one id and one step at a time, so a release
// that fails leaves the walk where it stopped.
#include "files/scene_assets.h"
#include "game/rider/model/rider_model.h"

namespace {

enum : int { WALK_DONE = 0, WALK_ERROR = 1, WALK_STOPPED = 2 };

// True when released; false stops the walk.
bool release(SceneAssetWalk* w, int32_t index) {
  // The range check runs first, so a bad index does not reach the asset table. Either failure
  // latches stopped, and later calls then return WALK_STOPPED at once.
  if (index < 0 || index >= SCENE_ASSET_ENTRIES || scene_asset_release(w->table, (uint32_t)*w->kind, (uint32_t)index) < 0) {
    w->stopped = 1;
    return false;
  }
  return true;
}

void advance(SceneAssetWalk* w) {
  ++w->cursor;
  w->step = 0;
}

}  // namespace

int scene_asset_release_walk(SceneAssetWalk* w) {
  if (!w || !w->kind || !w->key_kind) return WALK_ERROR;
  if (w->stopped) return WALK_STOPPED;
  // A negative kind means nothing to release, so it is answered before the table, registry and ids
  // are required.
  if (*w->kind < 0) return WALK_DONE;
  if (*w->kind >= SCENE_ASSET_GROUPS || !w->table || !w->registry || !w->ids) return WALK_ERROR;
  if (!w->started) {
    if (!w->count_source) return WALK_ERROR;
    // The count is copied once; a resumed walk keeps its end even if the source changes.
    w->count = *w->count_source;
    w->cursor = 0;
    w->step = 0;
    w->started = 1;
  }
  if (w->cursor > w->count || w->step > 3) return WALK_ERROR;
  while (w->cursor < w->count) {
    AssetKey key;
    if (asset_key_make(&key, *w->key_kind, w->ids[w->cursor][0]) != 0) return WALK_ERROR;
    switch (w->step) {
      case 0: {
        int32_t index = asset_registry_get_primary(w->registry, &key);
        // No primary asset, so steps 0 and 1 are skipped.
        if (index < 0) {
          w->step = 2;
          break;
        }
        if (!release(w, index)) return WALK_STOPPED;
        // Moved on before the registry entry is cleared: if that clearing fails, the next call
        // repeats only step 1 and does not release the asset twice.
        w->step = 1;
        break;
      }
      case 1:
        if (asset_registry_set_primary(w->registry, &key, -1) != 0) return WALK_ERROR;
        w->step = 2;
        break;
      case 2: {
        int32_t index = asset_registry_get_secondary(w->registry, &key);
        if (index < 0) {
          advance(w);
          break;
        }
        if (!release(w, index)) return WALK_STOPPED;
        w->step = 3;
        break;
      }
      default:
        // Step 3, the only value left after the check above the loop.
        if (asset_registry_set_secondary(w->registry, &key, -1) != 0) return WALK_ERROR;
        advance(w);
        break;
    }
  }
  return WALK_DONE;
}
