// The character scene's load pipeline: admission of an empty model, the rider's item assets
// and textures asked of the scene asset table, then the model parts, the textures, the actor
// and the worn equipment's visibility as the assets arrive. Engine thread only.
//
// The rider's particle and effect attachments belong to the scene drawing, which is not
// built: the admission makes none, so the unload has none to release.
#include <stdlib.h>
#include <string.h>

#include "files/gamedata/bolt_on.h"
#include "files/gamedata/profile_state.h"
#include "files/scene_assets.h"
#include "frontend/scene/char_scene.h"
#include "game/rider/anim/anim_set.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/image/shpx.h"
#include "gfx/model/model_pose.h"
#include "gfx/texture/texture_names.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

// What the pipeline reads of a catalogue row. Strings: 1 the item asset (a model pack), 3
// the mesh in it; e1 the pass the mesh is drawn in, e2 the mesh-part byte (0xFF none), e16
// the variant.
struct ItemRow {
  const BoltOnEntry* entry;
  uint64_t index;  // into the catalogue content
};

const char* row_asset(const BoltOnEntry* e) { return e->strings[1] ? e->strings[1] : ""; }
const char* row_mesh(const BoltOnEntry* e) { return e->strings[3] ? e->strings[3] : ""; }
uint32_t row_kind(const BoltOnEntry* e) { return (e->flags & BOLT_ON_ITEM_KIND_MASK) >> BOLT_ON_ITEM_KIND_SHIFT; }
int32_t row_part(const BoltOnEntry* e) { return e->e2 == 0xFF ? -1 : (int32_t)e->e2; }

const CareerBlock* block_of(const CharacterScene* s, const CharacterLoadContext* c) {
  if (!s || !c || !c->profile || s->career_set < 0 || s->career_set >= (int32_t)CHAR_SCENE_SETS || s->rider < 0 ||
      s->rider >= (int32_t)CHAR_SCENE_RIDERS) {
    return nullptr;
  }
  const CareerBlock* b = &c->profile->careers[s->career_set][s->rider];
  return b->selection.built && b->selection.catalogue ? b : nullptr;
}

// The rider's catalogue range, checked against the content; false when it does not fit.
bool rider_range(const BoltOnCatalogue* cat, int32_t rider, BoltOnRange* out) {
  const BoltOnContent& c = cat->content;
  const BoltOnRange r = c.ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + (uint32_t)rider];
  if (r.first > c.count || r.count > c.count - r.first || !c.keys || !c.entries) return false;
  *out = r;
  return true;
}

// The row of a bolt-on id within the rider's range.
bool find_row(const BoltOnCatalogue* cat, const BoltOnRange& range, int16_t id, ItemRow* out) {
  for (uint64_t k = 0; k < range.count; ++k) {
    const uint64_t at = range.first + k;
    if ((int16_t)cat->content.keys[at].item_id == id) {
      *out = ItemRow{&cat->content.entries[at], at};
      return true;
    }
  }
  return false;
}

bool loaded(const SceneAsset* a) { return a->state == SCENE_ASSET_IN_USE && a->data && a->size > 0; }

// Acquires an asset of the rider's group, held as the pending asset until registered under
// the key (primary or secondary): 0, 28 registry full, or the acquire's code.
int acquire_registered(CharacterScene* s, const CharacterLoadContext* c, const char* path, int32_t kind,
                       const AssetKey& key, bool secondary) {
  int32_t index = -1, error = 0;
  if (!scene_asset_acquire(c->assets, c->files, (uint32_t)s->rider, path, kind, 1, &c->load_parameters[1], &index,
                           &error)) {
    return error ? error : ZARN_EIO;
  }
  s->pending_group = s->rider;
  s->pending_index = index;
  const int rc = secondary ? asset_registry_set_secondary(c->registry, &key, index)
                           : asset_registry_set_primary(c->registry, &key, index);
  if (rc != 0) return rc == 3 ? ZARN_ENOSPC : ZARN_EINVAL;
  s->pending_group = -1;
  s->pending_index = -1;
  return 0;
}

// Gives up a registered asset and clears its index: 0, 22 an index out of the group, 5 a
// release that failed.
int release_registered(CharacterScene* s, const CharacterLoadContext* c, const AssetKey& key, int32_t index,
                       bool secondary) {
  if (index < 0 || index >= SCENE_ASSET_ENTRIES) return ZARN_EINVAL;
  if (scene_asset_release(c->assets, (uint32_t)s->rider, (uint32_t)index) == -1) return ZARN_EIO;
  const int rc = secondary ? asset_registry_set_secondary(c->registry, &key, -1)
                           : asset_registry_set_primary(c->registry, &key, -1);
  return rc == 0 ? 0 : ZARN_EINVAL;
}

int group_load(CharacterScene* s, const CharacterLoadContext* c, int32_t kind) {
  int32_t error = 0;
  if (!scene_asset_order_deferred(c->assets, (uint32_t)s->rider, kind, c->files, nullptr, &c->load_parameters[1],
                                  &error)) {
    return error ? error : ZARN_EIO;
  }
  return 0;
}

// The item textures: in all-items mode every kind-6 row without one gets one; rows of other
// kinds give theirs up; every worn item without one gets one. Named by the item's display
// text; an empty text asks for none.
int request_textures(CharacterScene* s, const CharacterLoadContext* c, const BoltOnSelection* sel,
                     const BoltOnCatalogue* cat, const BoltOnRange& range) {
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 0 && !s->all_items) continue;
    for (uint64_t k = 0; k < range.count; ++k) {
      const uint64_t at = range.first + k;
      const uint16_t item = cat->content.keys[at].item_id;
      if (!sel->item_map || item >= sel->map_size) return ZARN_EINVAL;
      const uint16_t slot = sel->item_map[item];
      if (slot == 0xFFFF) continue;
      if (slot >= sel->used || slot >= CHAR_SCENE_EQUIPMENT_MAX) return ZARN_EINVAL;
      const uint32_t kind = row_kind(&cat->content.entries[at]);
      const bool worn = (sel->slots[slot].flags & CHAR_SCENE_WORN) != 0;
      AssetKey key;
      if (asset_key_make(&key, s->career_set, sel->slots[slot].item_id) != 0) return ZARN_EINVAL;
      const int32_t held = asset_registry_get_secondary(c->registry, &key);
      if (pass == 1) {
        if (kind != CHAR_SCENE_TEXTURE_KIND && held >= 0) {
          const int rc = release_registered(s, c, key, held, true);
          if (rc) return rc;
        }
        continue;
      }
      if (held >= 0 || (pass == 0 && kind != CHAR_SCENE_TEXTURE_KIND) || (pass == 2 && !worn)) continue;
      char name[BOLT_ON_NAME_MAX];
      const uint32_t r = bolt_on_format_name(sel, cat, (uint32_t)s->rider, at, name);
      if (r == BOLT_ON_NAME_FAILED) return ZARN_EINVAL;
      if (r == 0 || name[0] == 0) continue;
      const int rc = acquire_registered(s, c, name, CHAR_SCENE_ITEM_TEXTURE, key, true);
      if (rc) return rc;
    }
  }
  return 0;
}

bool request_context(const CharacterScene* s, const CharacterLoadContext* c) {
  return s && c && c->assets && c->registry && c->load_parameters && s->rider >= 0 &&
         s->rider < (int32_t)CHAR_SCENE_RIDERS && s->career_set >= 0 && s->career_set < (int32_t)CHAR_SCENE_SETS;
}

// The item textures of one asset (a shape container) into the work list, one slot per
// image: 0, 2 bad input or a full list, 3 a slot that could not be made (*partial).
int build_textures(CharacterScene* s, DrawContext* draw, const SceneAsset* asset, int32_t* partial) {
  ShpxDirectory dir = {};
  const int parsed = shpx_parse(&dir, asset->data, (uint64_t)asset->size);
  if (parsed != 0) return parsed == SHPX_PARSE_NO_MEMORY ? 3 : 2;
  int result = 0;
  for (uint64_t i = 0; i < dir.count && result == 0; ++i) {
    uint64_t free_entry = CHAR_SCENE_TEXTURES;
    for (uint64_t k = 0; k < CHAR_SCENE_TEXTURES && free_entry == CHAR_SCENE_TEXTURES; ++k) {
      if (!s->texture_work[k].in_use) free_entry = k;
    }
    if (free_entry == CHAR_SCENE_TEXTURES) {
      result = 2;
      break;
    }
    int32_t selector = -1;
    TextureCreateReport report = {};
    if (!texture_slot_create(draw, -1, 1, dir.entries[i].block, dir.entries[i].remaining, &selector, &report)) {
      *partial = selector;
      result = 3;
      break;
    }
    s->texture_work[free_entry] = CharSceneTexture{1, selector};
    ++s->texture_work_count;
  }
  shpx_free(&dir);
  return result;
}

bool listed(const CharacterScene* s, int32_t selector) {
  for (const CharSceneTexture& t : s->textures) {
    if (t.in_use && t.selector == selector) return true;
  }
  return false;
}

// A selector a failed build made but did not list is freed by the unload.
void keep_partial(CharacterScene* s, int32_t partial) {
  if (partial >= 0 && !listed(s, partial) && s->orphan_texture < 0) s->orphan_texture = partial;
}

// The scene's textures go to the instance, which releases them with itself (the handle's
// retirement or the instance's release).
bool hand_textures(CharacterScene* s) {
  ModelInstance* m = s->instance;
  uint32_t extra = 0;
  for (const CharSceneTexture& t : s->textures) extra += t.in_use && t.selector >= 0;
  if (extra == 0) return true;
  ModelTextureRecord* grown = static_cast<ModelTextureRecord*>(
      realloc(m->textures, sizeof(ModelTextureRecord) * ((size_t)m->texture_count + extra)));
  if (!grown) return false;
  m->textures = grown;
  for (CharSceneTexture& t : s->textures) {
    if (t.in_use && t.selector >= 0) m->textures[m->texture_count++] = ModelTextureRecord{{0, 0}, t.selector};
    t = CharSceneTexture{0, -1};
  }
  s->texture_count = 0;
  return true;
}

int32_t part_id_of(const CharacterScene* s, int32_t channel, uint32_t pass) {
  for (uint32_t i = 0; i < s->part_tag_count; ++i) {
    if (s->part_tags[i].channel == channel && s->part_tags[i].pass == pass) return s->part_tags[i].part_id;
  }
  return -1;
}

// A group's part number is the part id of its mesh in the first pass holding one.
int32_t group_part_id(const CharacterScene* s, const RiderModelGroup& g) {
  for (uint32_t p = 0; p < MODEL_PACK_PASSES; ++p) {
    const int32_t id = part_id_of(s, g.channel_id, p);
    if (id >= 0) return id;
  }
  return -1;
}

const int32_t kNoEnvironment[MODEL_ENV_SELECTORS] = {};
const float kBindPivot[4] = {0.0f, 0.0f, 0.0f, 1.0f};
const AnimRig kStill = {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};

}  // namespace

int character_scene_admit(CharacterScene* s, DrawContext* draw) {
  if (!s || !draw || s->busy || s->instance || s->handle || s->effect_set || s->particles) return 0;
  if (s->unload_step == CHAR_SCENE_UNLOADED) {
    if (s->retained || s->release_cursor || s->player) return 0;
    s->unload_step = 0;
    s->loading = 0;
  } else if (s->unload_step != 0) {
    return 0;
  }
  // Without the rider model's loader installed an instance's parts would never be freed.
  if (model_rider_loader_ops() != rider_model_loader_ops()) return 0;
  s->nodes_found = 0;
  for (int32_t& n : s->nodes) n = -1;
  s->part_tag_count = 0;
  s->visible_parts = 0;
  if (!model_instance_create(&s->instance)) return 0;
  // The rider model is the instance's room for its parts; the build sizes its bones.
  RiderModel* model = nullptr;
  if (rider_model_attach(s->instance, RIDER_MODEL_MASK_BITS, 1, &model) != 0) {
    model_instance_free(s->instance);
    s->instance = nullptr;
    return 0;
  }
  return 1;
}

int character_scene_request_assets(CharacterScene* s, const CharacterLoadContext* c) {
  const CareerBlock* b = block_of(s, c);
  if (!b || !request_context(s, c) || !c->files) return ZARN_EINVAL;
  const BoltOnSelection* sel = &b->selection;
  const BoltOnCatalogue* cat = sel->catalogue;
  BoltOnRange range;
  if (!cat->content.loaded || sel->used > CHAR_SCENE_EQUIPMENT_MAX || !rider_range(cat, s->rider, &range)) {
    return ZARN_EINVAL;
  }
  for (uint64_t i = 0; i < sel->used; ++i) {
    const SelectionSlot& e = sel->slots[i];
    const bool worn = (e.flags & CHAR_SCENE_WORN) != 0;
    AssetKey key;
    if (asset_key_make(&key, s->career_set, e.item_id) != 0) return ZARN_EINVAL;
    const int32_t held = asset_registry_get_primary(c->registry, &key);
    if (!s->all_items && !worn && held >= 0) {
      const int rc = release_registered(s, c, key, held, false);
      if (rc) return rc;
      continue;
    }
    if (held >= 0 || (!worn && !s->all_items)) continue;
    ItemRow row;
    if (!find_row(cat, range, e.item_id, &row)) return ZARN_EINVAL;
    if (row_asset(row.entry)[0] == 0) continue;
    const int rc = acquire_registered(s, c, row_asset(row.entry), CHAR_SCENE_ITEM_ASSET, key, false);
    if (rc) return rc;
  }
  int rc = group_load(s, c, CHAR_SCENE_ITEM_ASSET);
  if (!rc) rc = request_textures(s, c, sel, cat, range);
  if (!rc) rc = group_load(s, c, CHAR_SCENE_ITEM_TEXTURE);
  return rc;
}

int character_scene_mesh_admit(CharacterScene* s, const CharacterLoadContext* c, uint32_t* err) {
  if (err) *err = 0;
  const CareerBlock* b = block_of(s, c);
  if (!b || !request_context(s, c) || !s->instance || !err) return 2;
  const BoltOnSelection* sel = &b->selection;
  BoltOnRange range;
  if (sel->used > CHAR_SCENE_EQUIPMENT_MAX || !rider_range(sel->catalogue, s->rider, &range)) return 2;
  SceneAsset* group = c->assets->groups[s->rider];
  for (int pass = 0; pass < 2; ++pass) {
    for (uint64_t i = 0; i < sel->used; ++i) {
      AssetKey key;
      if (asset_key_make(&key, s->career_set, sel->slots[i].item_id) != 0) return 2;
      const int32_t index = asset_registry_get_primary(c->registry, &key);
      if (index < 0) continue;
      if (index >= SCENE_ASSET_ENTRIES) return 2;
      if (pass == 0) {
        if (!loaded(&group[index])) return 1;
        continue;
      }
      ItemRow row;
      if (!find_row(sel->catalogue, range, sel->slots[i].item_id, &row)) return 2;
      int32_t channel = -1, error = 0;
      if (!model_instance_add_part(s->instance, &group[index], row_mesh(row.entry), row.entry->e1, &channel, &error)) {
        *err = (uint32_t)error;
        return 3;
      }
      const uint32_t pass_of = row.entry->e1;
      if (channel >= 0 && part_id_of(s, channel, pass_of) < 0 && row_part(row.entry) >= 0) {
        if (s->part_tag_count >= CHAR_SCENE_PART_TAGS) return 3;
        s->part_tags[s->part_tag_count++] = CharScenePartTag{channel, pass_of, row_part(row.entry)};
      }
      const int rc = release_registered(s, c, key, index, false);
      if (rc) {
        *err = (uint32_t)rc;
        return rc == ZARN_EINVAL ? 2 : 3;
      }
    }
  }
  s->mesh_ready = 1;
  return 0;
}

int character_scene_texture_admit(CharacterScene* s, const CharacterLoadContext* c, int32_t* partial) {
  if (partial) *partial = -1;
  const CareerBlock* b = block_of(s, c);
  if (!b || !request_context(s, c) || !c->draw || !partial) return 2;
  const BoltOnSelection* sel = &b->selection;
  if (sel->used > CHAR_SCENE_EQUIPMENT_MAX) return 2;
  SceneAsset* group = c->assets->groups[s->rider];
  for (int pass = 0; pass < 2; ++pass) {
    for (uint64_t i = 0; i < sel->used; ++i) {
      AssetKey key;
      if (asset_key_make(&key, s->career_set, sel->slots[i].item_id) != 0) return 2;
      const int32_t index = asset_registry_get_secondary(c->registry, &key);
      if (index < 0) continue;
      if (index >= SCENE_ASSET_ENTRIES) return 2;
      if (pass == 0) {
        if (!loaded(&group[index])) return 1;
        continue;
      }
      memcpy(s->texture_work, s->textures, sizeof(s->textures));
      s->texture_work_count = s->texture_count;
      const int built = build_textures(s, c->draw, &group[index], partial);
      memcpy(s->textures, s->texture_work, sizeof(s->textures));
      s->texture_count = s->texture_work_count;
      if (built) {
        keep_partial(s, *partial);
        return built;
      }
      if (release_registered(s, c, key, index, true) != 0) return 3;
    }
  }
  // Textures built again after an equipment change go to the running model.
  if (s->actor_started && !hand_textures(s)) return 3;
  return 0;
}

int character_scene_start_actor(CharacterScene* s, const CharacterLoadContext* c, int32_t* partial) {
  if (partial) *partial = -1;
  if (!s || !c || !s->instance || s->busy || (s->unload_step >= 1 && s->unload_step <= 6) ||
      s->texture_count > CHAR_SCENE_TEXTURES) {
    return 1;
  }
  if (s->loading && s->unload_step == CHAR_SCENE_UNLOADED) {
    if (!s->handle && !s->player && !s->retained) s->unload_step = 0;
    return 1;
  }
  RiderModel* model = rider_model_of(s->instance);
  if (!model || !c->draw) return 1;
  s->loading = 1;
  // The model loader takes the textures; the instance frees them with itself.
  if (!hand_textures(s)) {
    ZARN_LOG_CAPPED(32, "character scene load: result=%d group=%d category=%d", ZARN_ENOMEM, s->rider, s->career_set);
    return 2;
  }
  TextureNameTable names = {};
  RiderModelStatus status = {};
  int32_t texture = -1;
  const int loaded_model = rider_model_load(model, c->draw, &names, kNoEnvironment, kBindPivot, &status, &texture);
  if (loaded_model != 0) {
    if (partial) *partial = texture;
    keep_partial(s, texture);
    ZARN_LOG_CAPPED(32, "character scene load: result=%d group=%d category=%d", loaded_model, s->rider,
                    s->career_set);
    return 2;
  }
  // Each part carries the part id of its item: the body is part 0, the board part 1.
  for (uint32_t g = 0; g < s->instance->part_count && g < model->assembly.group_count; ++g) {
    const int32_t id = group_part_id(s, model->assembly.groups[g]);
    s->instance->parts[g].kind = id < 0 ? UINT32_MAX : (uint32_t)id;
  }
  SharedBuffer* resources[2];
  uint32_t resource_count = 0;
  for (void* r : s->resources) {
    if (r) resources[resource_count++] = static_cast<SharedBuffer*>(r);
  }
  if (!model_handle_create(&s->handle, s->instance, c->draw, resources, resource_count)) return 4;
  const AnimRig* rig = c->rig ? c->rig : &kStill;
  s->anim_model.view = &model->view;
  s->anim_model.instance = s->instance;
  if (!anim_player_create(&s->player, &s->anim_model, rig)) return 5;
  uint32_t clip = CHAR_SCENE_NO_CLIP;
  const int picked = anim_set_pick_weighted(c->animation_set, CHAR_SCENE_IDLE_GROUP, s->anim_mask, c->random, &clip);
  if (picked != 0) {
    ZARN_LOG_CAPPED(32, "character animation selection: result=%d group=%d mask=%u", picked, s->rider, s->anim_mask);
    return 5;
  }
  s->anim_selection = clip;
  if (clip != CHAR_SCENE_NO_CLIP) {
    uint32_t playing = 0;
    if (!anim_player_start_locked(c->animation_bank, s->player, CHAR_SCENE_IDLE_GROUP, clip, 0, -1.0f, rig,
                                  &playing)) {
      ZARN_LOG_CAPPED(32, "character animation apply: selection=%u group=%d", clip, s->rider);
      return 5;
    }
  }
  const int evaluated = anim_player_evaluate_default(s->player);
  if (evaluated != 0) {
    ZARN_LOG_CAPPED(32, "character animation evaluate: result=%d group=%d selection=%u", evaluated, s->rider, clip);
    return 5;
  }
  if (!character_scene_initial_pose(s, &s->transform_a)) {
    ZARN_LOG_CAPPED(32, "character initial pose: group=%d", s->rider);
    return 5;
  }
  return 0;
}

int character_scene_publish_equipment(CharacterScene* s) {
  if (!s || !s->instance || !s->catalogue || s->rider < 0 || s->rider >= (int32_t)CHAR_SCENE_RIDERS) return 0;
  ModelInstance* m = s->instance;
  RiderModel* model = rider_model_of(m);
  if (!model || !m->parts) return 0;
  for (uint32_t p = 0; p < m->part_count; ++p) memset(m->parts[p].enable, 0, sizeof(m->parts[p].enable));
  s->visible_parts = 0;
  const SceneAssetWalk& w = s->request_record;
  BoltOnRange range;
  if (!w.ids || !rider_range(s->catalogue, s->rider, &range)) return 0;
  for (uint32_t i = 0; i < s->request_count; ++i) {
    if (!(w.ids[i][1] & CHAR_SCENE_WORN)) continue;
    ItemRow row;
    if (!find_row(s->catalogue, range, w.ids[i][0], &row)) return 0;
    const int32_t part = row_part(row.entry);
    if (part < 0) continue;
    // The first mesh of that part id is shown, in its pass, with the row's variant.
    bool shown = false;
    for (uint32_t p = 0; p < m->part_count && p < model->assembly.group_count && !shown; ++p) {
      const RiderModelGroup& g = model->assembly.groups[p];
      for (uint32_t k = 0; k < MODEL_PACK_PASSES && !shown; ++k) {
        if (!((g.pass_flags >> k) & 1u) || part_id_of(s, g.channel_id, k) != part) continue;
        // A mesh's variants are its part's slots in the pass.
        const uint32_t variant = row.entry->e16;
        if (variant >= m->parts[p].sets[k].count) return 0;
        m->parts[p].enable[k] = 1;
        m->parts[p].level = variant;
        s->visible_parts |= 1ull << (p & 63u);
        shown = true;
      }
    }
  }
  return 1;
}

int character_scene_refresh_equipment(CharacterScene* s, const BoltOnSelection* sel, const CharacterLoadContext* c,
                                      uint32_t* err) {
  if (err) *err = 0;
  if (!s || !sel || !sel->built || !sel->catalogue || !sel->catalogue->content.loaded || !request_context(s, c) ||
      !c->files || !c->profile || !c->draw || sel->used > CHAR_SCENE_EQUIPMENT_MAX) {
    if (err) *err = ZARN_EINVAL;
    return 0;
  }
  BoltOnRange range;
  if (!rider_range(sel->catalogue, s->rider, &range)) {
    if (err) *err = ZARN_EINVAL;
    return 0;
  }
  s->textures_ready = 0;
  s->equipment_published = 0;
  if (range.count == 0) return 1;
  // Only the give-up of other kinds' textures and the worn items' requests run: what an
  // all-items load took of the unworn kind-6 rows is not asked again.
  const uint8_t all_items = s->all_items;
  s->all_items = 0;
  int rc = request_textures(s, c, sel, sel->catalogue, range);
  s->all_items = all_items;
  if (!rc) rc = group_load(s, c, CHAR_SCENE_ITEM_TEXTURE);
  if (rc) {
    if (err) *err = (uint32_t)rc;
    return 0;
  }
  return 1;
}
