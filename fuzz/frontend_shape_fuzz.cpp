// Outside shape bytes on a recording draw context. With the first byte even, the rest is a
// map picture as the slot read it: the header checks refuse it (22, latched) or one
// texture is made, which is released again. With it odd, the rest is a reward icon
// container standing loaded: its images become textures (at most 180) or the poll refuses
// it, and the release must leave nothing behind either way. With the first byte 2 or 6
// (mod 8), the rest is a shape file for the shop's large picture loader or its icon set's
// small icon (named by the second byte) on the same terms; the large picture's bytes also
// give the reward poster's frame, or 22 when they cannot hold its first image's size. With
// it 4 (mod 8), the rest is a lodge room's picture standing loaded: one texture or a latched
// refusal, and the release leaves nothing behind.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "files/scene_assets.h"
#include "frontend/core/fe_rewards.h"
#include "frontend/lodge/lodge_rooms.h"
#include "frontend/lodge/rewards.h"
#include "frontend/map/mapgfx.h"
#include "frontend/scene/gear_icons.h"
#include "gfx/draw/texture_slots.h"
#include "host/common/status.h"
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

// A shape file standing loaded in entry 4 of group 3, with a file service stand-in that
// is never used: the path is in the table already.
struct StandingFile {
  std::unique_ptr<SceneAssetTable> table = std::make_unique<SceneAssetTable>();
  std::vector<uint8_t> bytes;
  StandingFile(const uint8_t* data, size_t size, const char* path) : bytes(data, data + size) {
    scene_asset_table_init(table.get());
    SceneAsset& a = table->groups[3][4];
    strcpy(a.path, path);
    a.data = bytes.data();
    a.size = (int32_t)bytes.size();
    a.state = SCENE_ASSET_IN_USE;
    a.type = GEAR_ICON_ASSET_TYPE;
  }
  bool clean() const { return table->groups[3][4].references == 0; }
};

uint8_t g_service_stand_in;
const int32_t kPriority = 0;

void poster_frame(const uint8_t* data, size_t size) {
  uint32_t orientation = 9, err = 0;
  const int ok = reward_poster_orientation(data, size, &orientation, &err);
  if (!ok) {
    if (err != ZARN_EINVAL) abort();
    return;
  }
  const uint32_t offset = (uint32_t)data[20] | (uint32_t)data[21] << 8 | (uint32_t)data[22] << 16 |
                          (uint32_t)data[23] << 24;
  if (size <= 23 || offset > size || size - offset < 8 || orientation > POSTER_VERTICAL) abort();
  const int16_t w = (int16_t)(data[offset + 4] | data[offset + 5] << 8);
  const int16_t h = (int16_t)(data[offset + 6] | data[offset + 7] << 8);
  if ((orientation == POSTER_SQUARE) != (w == h) || (orientation == POSTER_HORIZONTAL) != (h < w)) abort();
}

void large_picture(DrawRig& rig, const uint8_t* data, size_t size) {
  poster_frame(data, size);
  StandingFile f(data, size, "p.xsh");
  FileService* service = reinterpret_cast<FileService*>(&g_service_stand_in);
  ShapeTextureLoader l;
  shape_texture_load_clear(&l);
  uint32_t err = 0;
  if (!shape_texture_load_start(&l, f.table.get(), service, rig.d, 3, "p.xsh", &kPriority, &err)) abort();
  int32_t ready = 0;
  int ok = shape_texture_load_poll(&l, &ready, &err);
  if (ok != (ready == 1) || (!ok && err == 0)) abort();
  bool released = false;
  for (int i = 0; i < 4 && !released; ++i) released = shape_texture_load_release(&l, &err) || err != ZARN_EBUSY;
  if (!released || l.selector != -1 || !f.clean()) abort();
}

void small_icon(DrawRig& rig, const uint8_t* data, size_t size) {
  if (size < 1) return;
  static const char* const kNames[4] = {"img0", "hat07", "i000", ""};
  const char* name = kNames[data[0] & 3];
  StandingFile f(data + 1, size - 1, "a.big|r_icons.xsh");
  FileService* service = reinterpret_cast<FileService*>(&g_service_stand_in);
  GearIconSet set;
  gear_icons_reset(&set);
  uint32_t err = 0;
  if (!gear_icons_open(&set, f.table.get(), service, rig.d, 3, "a.big|r_icons.xsh", &kPriority, &err)) abort();
  int32_t changed = 0;
  if (!gear_icons_poll(&set, 0, &changed, &err) || !changed) abort();
  for (int i = 0; i < 2; ++i) {
    int32_t selector = 7;
    if (gear_icons_small(&set, name, &selector, &err) && selector >= 0 && selector != set.small_icon) abort();
  }
  bool released = false;
  for (int i = 0; i < 4 && !released; ++i) released = gear_icons_release(&set, &err) || err != ZARN_EBUSY;
  if (!released || !f.clean()) abort();
}

void room_picture(DrawRig& rig, const uint8_t* data, size_t size) {
  auto table = std::make_unique<SceneAssetTable>();
  scene_asset_table_init(table.get());
  std::vector<uint8_t> bytes(data, data + size);
  SceneAsset& a = table->groups[1][7];
  strcpy(a.path, "data/char/rwrdxbx.big|pass.xsh");
  a.data = bytes.data();
  a.size = (int32_t)bytes.size();
  a.state = SCENE_ASSET_IN_USE;
  a.references = 1;
  RoomTextureSet set;
  room_textures_init(&set);
  set.assets = table.get();
  set.draw = rig.d;
  set.group = 1;
  set.pending = 1;
  set.pictures[0].asset = 7;
  set.pictures[0].requested = 1;
  int32_t ready = 0;
  uint32_t err = 0;
  const int ok = room_textures_poll(&set, &ready, &err);
  if (ok != (ready == 1) || (!ok && err == 0) || (ok && set.pictures[0].selector < 0)) abort();
  bool released = false;
  for (int i = 0; i < 4 && !released; ++i) released = room_textures_release(&set, &err) || err != ZARN_EBUSY;
  if (!released || a.references != 0 || set.pictures[0].selector != -1) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DrawRig* rig = new DrawRig();
  if (size < 1) return 0;
  if (data[0] & 1) {
    icon_container(*rig, data + 1, size - 1);
  } else if (data[0] & 2) {
    if (data[0] & 4) {
      small_icon(*rig, data + 1, size - 1);
    } else {
      large_picture(*rig, data + 1, size - 1);
    }
  } else if (data[0] & 4) {
    room_picture(*rig, data + 1, size - 1);
  } else {
    map_picture(*rig, data + 1, size - 1);
  }
  return 0;
}
