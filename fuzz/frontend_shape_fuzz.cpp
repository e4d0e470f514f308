// Outside shape bytes on a recording draw context. With the first byte even, the rest is a
// map picture as the slot read it: the header checks refuse it (22, latched) or one
// texture is made, which is released again. With it odd, the rest is a reward icon
// container standing loaded: its images become textures (at most 180) or the poll refuses
// it, and the release must leave nothing behind either way.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "files/scene_assets.h"
#include "frontend/core/fe_rewards.h"
#include "frontend/map/mapgfx.h"
#include "gfx/draw/texture_slots.h"
#include "tests/support/draw_rig.h"

namespace {

void map_picture(DrawRig& rig, const uint8_t* data, size_t size) {
  auto g = std::make_unique<MapGraphics>();
  *g = MapGraphics{};
  g->draw = rig.d;
  MapGfxSlot& s = g->slots[0];
  s.texture = -1;
  const size_t n = size > MAPGFX_BUFFER_BYTES + 1 ? MAPGFX_BUFFER_BYTES + 1 : size;
  s.buffer = static_cast<uint8_t*>(malloc(MAPGFX_BUFFER_BYTES + 1));
  if (!s.buffer) return;
  memcpy(s.buffer, data, n);
  s.size = n;
  s.texture_pending = 1;
  const int rc = mapgfx_texture_create(g.get(), &s);
  if (rc == 0) {
    if (s.texture < 0 || s.texture_pending) abort();
    if (!texture_slot_release(rig.d, s.texture)) abort();
  } else if (s.error != (uint32_t)rc || s.texture >= 0) {
    abort();
  }
  free(s.buffer);
}

void icon_container(DrawRig& rig, const uint8_t* data, size_t size) {
  auto table = std::make_unique<SceneAssetTable>();
  scene_asset_table_init(table.get());
  std::vector<uint8_t> bytes(data, data + size);
  SceneAsset& a = table->groups[2][5];
  strcpy(a.path, "data/char/rwrdxbx.big|poster_icon.xsh");
  a.data = bytes.data();
  a.size = (int32_t)bytes.size();
  a.state = SCENE_ASSET_IN_USE;
  a.references = 1;
  RewardIconSet set;
  reward_icons_init(&set);
  set.assets = table.get();
  set.draw = rig.d;
  set.group = 2;
  set.asset_index = 5;
  set.requested = 1;
  int32_t ready = 0;
  uint32_t err = 0;
  reward_icons_poll(&set, &ready, &err);
  for (int i = 0; i < 4 && !reward_icons_release(&set, &err); ++i) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DrawRig* rig = new DrawRig();
  if (size < 1) return 0;
  if (data[0] & 1) {
    icon_container(*rig, data + 1, size - 1);
  } else {
    map_picture(*rig, data + 1, size - 1);
  }
  return 0;
}
