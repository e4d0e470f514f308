/*
 * Carries a front-end rider through its whole life: request, staged load, display, switch and
 * unload. A request or a select stores the wanted rider; the switch unloads the old one, fills in
 * the asset request and starts the load. Each later load step runs one unfinished stage, mesh,
 * then textures and actor, then equipment, and animates the rider once it is shown. The unload is
 * resumable and keeps its place in unload_step, where 0 lets the scene be posed and 7 means
 * unloaded. The busy flag keeps unloading and posing from running inside one another.
 */
#include "frontend/scene/char_scene.h"

#include <string.h>

// Each rider has a single bit of its own, but not in rider order: rider 1 has 4 and rider 3 has 2.
const uint32_t kCharSceneAnimMask[CHAR_SCENE_RIDERS] = {1, 4, 32, 2, 8, 256, 512, 128, 16, 64};

int character_scene_init(CharacterScene* scene, const CharSceneTransform* base) {
  if (!scene || !base) return 0;
  memset(scene, 0, sizeof(*scene));
  // Zero is a valid index for the fields set from here on, so after the memset they need -1 to
  // mean none. Left at 0, a texture entry would be released by the teardown as selector 0.
  for (CharSceneTexture& t : scene->textures) t.selector = -1;
  scene->pending_group = -1;
  scene->pending_index = -1;
  scene->orphan_texture = -1;
  scene->rider = -1;
  scene->career_set = -1;
  scene->anim_selection = CHAR_SCENE_NO_CLIP;
  for (int32_t& n : scene->nodes) n = -1;
  scene->switch_deadline = -1;
  scene->draw_layer = -1;
  scene->requested_rider = -1;
  scene->transform_a = *base;
  scene->transform_b = *base;
  return 1;
}

int character_scene_pair_init(CharacterScene* pair, const CharSceneTransform* base) {
  if (!pair) return 0;
  int first = character_scene_init(&pair[0], base);
  int second = character_scene_init(&pair[1], base);
  return first && second;
}

int character_scene_ready(const CharacterScene* scene) {
  return scene && scene->rider >= 0 && scene->rider < (int32_t)CHAR_SCENE_RIDERS && scene->textures_ready &&
         scene->actor_started;
}

// Selecting the loaded rider cancels a pending switch only when that rider is ready; otherwise
// only the request is recorded. Another rider is hidden behind a short delay, so quick scrolling
// loads just the last choice.
void character_scene_select_rider(CharacterScene* scene, int32_t rider, uint8_t all_items, int32_t frame) {
  if (!scene) return;
  if (rider == scene->rider && all_items == scene->all_items) {
    if (character_scene_ready(scene)) {
      scene->switch_deadline = -1;
      scene->shown = scene->shown || scene->show_after_load;
      scene->show_after_load = 0;
    }
  } else if (scene->switch_deadline < 0) {
    // A later select inside the delay only changes what the one switch loads.
    scene->switch_deadline = frame + (int32_t)CHAR_SCENE_SWITCH_DELAY;
    // Remembers whether the old rider was visible, so that the new one appears once its equipment
    // is published.
    scene->show_after_load = scene->shown;
    scene->shown = 0;
  }
  scene->requested_rider = rider;
  scene->requested_all_items = all_items;
}

// Showing a rider that is not fully loaded, or has a switch pending, is only noted in
// show_after_load and takes effect later. Hiding clears the note too, or the end of the load would
// bring the rider back.
void character_scene_show(CharacterScene* scene, int on) {
  if (!scene) return;
  if (!on) {
    scene->shown = 0;
    scene->show_after_load = 0;
  } else if (scene->equipment_published && scene->textures_ready && scene->actor_started &&
             scene->switch_deadline < 0) {
    scene->shown = 1;
  } else {
    scene->show_after_load = 1;
  }
}

int character_scene_switch_due(CharacterScene* scene, int32_t frame) {
  if (!scene || scene->switch_deadline < 0 || frame <= scene->switch_deadline) return 0;
  // Cleared here, so one deadline starts one switch.
  scene->switch_deadline = -1;
  return 1;
}

#include "gfx/model/model_pose.h"

// The poses are filled by memcpy from scene transforms, so a difference in size would read or
// leave out bytes.
static_assert(sizeof(CharSceneTransform) == sizeof(ModelPose), "a scene transform is a model pose");

int character_scene_apply_pose(CharacterScene* scene, const CharSceneView* view) {
  if (!scene || !view || !scene->handle || scene->busy || scene->unload_step != 0) return 0;
  // Holds a reference of its own while it works; every path after this line reaches the release at
  // the end.
  if (!model_handle_retain_live(scene->handle)) return 0;
  ModelHandle* held = scene->handle;
  int ok = 0;
  ModelInstance* m = scene->instance;
  // The scene's pointer is used only if the handle still holds that very instance.
  if (m && model_handle_instance(held) == m && scene->nodes_found) {
    // Entries 12 and 13 are board_rootg and board_childg. Either may be -1 when the model lacks
    // it, so the sign is tested before the unsigned range check.
    int32_t root = scene->nodes[12], child = scene->nodes[13];
    if (root >= 0 && child >= 0 && (uint32_t)root < m->node_count && (uint32_t)child < m->node_count &&
        m->local_rotation && m->local_position) {
      for (int32_t n : {root, child}) {
        memcpy(m->local_rotation[n], view->reference_rotation, sizeof(float) * 4);
        memcpy(m->local_position[n], view->reference_offset, sizeof(float) * 4);
      }
      // Root 0 places the rider and root 1 the board.
      ModelPose roots[2];
      memcpy(&roots[0], &scene->transform_a, sizeof(ModelPose));
      memcpy(&roots[1], &scene->transform_b, sizeof(ModelPose));
      // Published only when composing succeeded, so a failed compose is not passed on.
      if (model_instance_compose_pose(m, roots, nullptr) && model_instance_publish_pose(m)) {
        scene->pose_published = 1;
        ok = 1;
      }
    }
  }
  model_handle_release(&held);
  return ok;
}

#include "files/gamedata/bolt_on.h"
#include "files/scene_assets.h"
#include "game/rider/anim/anim_player.h"
#include "gfx/draw/texture_slots.h"
#include "host/common/status.h"

int character_scene_hold_catalogue(CharacterScene* scene, BoltOnCatalogue* catalogue) {
  if (!scene || !catalogue) return ZARN_EINVAL;
  // A second hold would overwrite the pointer and leave the first use count raised for good.
  if (scene->catalogue) return ZARN_EBUSY;
  // Both a negative count and one at its limit are refused, before anything changes.
  if (catalogue->users < 0 || catalogue->users == INT32_MAX) return ZARN_EOVERFLOW;
  // Step 6 of the unload takes this back.
  catalogue->users++;
  scene->catalogue = catalogue;
  return 0;
}

namespace {

// Steps 4 and 5: the cursor walks one attachment until it reports nothing left.
bool release_through_cursor(CharacterScene* s, CharSceneRelease** attachment) {
  // The first call starts at the attachment; after an unfinished release the cursor is still set
  // and the next call goes on from it. A null attachment finishes at once.
  if (!s->release_cursor) s->release_cursor = *attachment;
  if (s->release_cursor && !s->release_cursor->release(s->release_cursor)) return false;
  s->release_cursor = nullptr;
  *attachment = nullptr;
  return true;
}

// Each step stores its successor and falls into the next test, so one call goes as far as it can.
// On false the step number stays put: if the effect set is unfinished, the next call starts again
// at step 4.
bool unload_steps(CharacterScene* s, DrawContext* draw) {
  if (s->unload_step == 0) s->unload_step = 1;
  if (s->unload_step == 1) {
    if (s->handle && !s->instance) return false;  // a handle without its instance waits
    // A reference already held is not taken a second time.
    if (s->handle && !s->retained) {
      if (!model_handle_retain(s->handle)) return false;
      s->retained = s->handle;
    }
    s->unload_step = 2;
  }
  if (s->unload_step == 2) {
    // An instance is owned either through its handle or, before it has one, by the scene directly;
    // each case has its own way out.
    if (s->handle) {
      if (!model_handle_retire(&s->handle)) return false;
      // The retained reference keeps the handle, and with it the instance, until step 6.
      s->instance = nullptr;
    } else if (s->instance) {
      // Its textures go with it (released one by one, resumable).
      if (!model_instance_release(&s->instance, draw)) return false;
    }
    s->unload_step = 3;
  }
  if (s->unload_step == 3) {
    // The player goes before the animation model it poses.
    anim_player_destroy(&s->player);
    anim_model_release(&s->anim_model);
    memset(&s->anim_model, 0, sizeof(s->anim_model));
    s->unload_step = 4;
  }
  if (s->unload_step == 4) {
    if (!release_through_cursor(s, &s->effect_set)) return false;
    s->unload_step = 5;
  }
  if (s->unload_step == 5) {
    if (!release_through_cursor(s, &s->particles)) return false;
    s->instance = nullptr;
    s->player = nullptr;
    s->unload_step = 6;
  }
  if (s->unload_step == 6) {
    if (s->orphan_texture >= 0) {
      // Without a draw context the texture cannot be released, so the unload waits here.
      if (!draw || !texture_slot_release(draw, s->orphan_texture)) return false;
      s->orphan_texture = -1;
    }
    SceneAssetTable* table = s->request ? s->request->table : s->request_record.table;
    if (s->pending_group >= 0 && s->pending_index >= 0) {
      // Only -1 keeps the unload waiting. Without a table the pending pair is simply forgotten.
      if (table && scene_asset_release(table, (uint32_t)s->pending_group, (uint32_t)s->pending_index) == -1) {
        return false;
      }
      s->pending_group = -1;
      s->pending_index = -1;
    }
    // A request made without a table or registry registered nothing to give back.
    if (s->request && s->request->table && s->request->registry && s->rider >= 0 && s->career_set >= 0) {
      // 1 (an error) and 2 (stopped) both leave the unload waiting here.
      if (scene_asset_release_walk(s->request) != 0) return false;
    }
    s->request = nullptr;
    model_handle_release(&s->retained);
    if (s->catalogue) {
      if (s->catalogue->users > 0) s->catalogue->users--;
      s->catalogue = nullptr;
    }
    // The scene is emptied only after everything was given back. The stage flags are left for the
    // next switch to reset, and the texture list for the teardown.
    s->rider = -1;
    s->career_set = -1;
    s->switch_deadline = -1;
    s->shown = 0;
    s->load_failed = 0;
    s->part_tag_count = 0;
    s->visible_parts = 0;
    s->nodes_found = 0;
    // Set last, as this value makes later unload calls return true at once.
    s->unload_step = CHAR_SCENE_UNLOADED;
  }
  return true;
}

}  // namespace

bool character_scene_unload_step(CharacterScene* scene, DrawContext* draw) {
  // Busy is tested first, so even an unloaded scene answers false while it is in use.
  if (!scene || scene->busy) return false;
  if (scene->unload_step == CHAR_SCENE_UNLOADED) return true;
  scene->busy = 1;
  bool done = unload_steps(scene, draw);
  scene->busy = 0;
  return done;
}

bool character_scene_pair_unload_step(CharacterScene* pair, DrawContext* draw) {
  if (!pair) return false;
  bool first = character_scene_unload_step(&pair[0], draw);
  // Called before the results are combined, so scene 1 moves on even while scene 0 is unfinished.
  bool second = character_scene_unload_step(&pair[1], draw);
  return first && second;
}

int character_scene_teardown(CharacterScene* pair, DrawContext* draw) {
  if (!pair || !character_scene_pair_unload_step(pair, draw)) return 0;
  for (int which = 1; which >= 0; --which) {
    CharacterScene* s = &pair[which];
    s->busy = 1;
    for (CharSceneTexture& t : s->textures) {
      if (t.selector >= 0) {
        // Entries already released hold -1, so after a failure the next teardown goes on with this
        // one.
        if (!draw || !texture_slot_release(draw, t.selector)) {
          s->busy = 0;
          return 0;
        }
      }
      t.selector = -1;
      t.in_use = 0;
    }
    s->texture_count = 0;
    s->busy = 0;
  }
  return 1;
}

#include "files/gamedata/profile_state.h"
#include "host/common/log.h"

namespace {

int fail(uint32_t* err, int code) {
  if (err) *err = (uint32_t)code;
  return 0;
}

// Gives a block only when its selection is built and has a catalogue; the range tests come before
// the array is indexed.
const CareerBlock* career_block(const CharacterLoadContext* c, int32_t set, int32_t rider) {
  if (!c || !c->profile || set < 0 || set >= (int32_t)CHAR_SCENE_SETS || rider < 0 ||
      rider >= (int32_t)CHAR_SCENE_RIDERS) {
    return nullptr;
  }
  const CareerBlock* b = &c->profile->careers[set][rider];
  return b->selection.built && b->selection.catalogue ? b : nullptr;
}

// View, rig and effect_update are not required here; character_scene_animate checks the view, and
// only for a shown rider.
bool context_complete(const CharacterLoadContext* c) {
  return c && c->profile && c->registry && c->assets && c->files && c->load_parameters && c->draw &&
         c->model_arguments[0] && c->model_arguments[1] && c->model_arguments[2] && c->animation_set &&
         c->animation_bank && c->random;
}

// The first unfinished stage of a loading rider; each failure is reported once here and
// latched by the pair step.
int run_stage(CharacterScene* s, const CharacterLoadContext* c, uint32_t* err) {
  if (!s->mesh_ready) {
    uint32_t error = 0;
    const int r = character_scene_mesh_admit(s, c, &error);
    // Neither result sets mesh_ready here: the mesh stage runs again on each step until the flag
    // is set.
    if (r == 0 || r == 1) return 1;
    // The caller latches a failure by its code, so a result without one gets a code here: 2
    // becomes bad input, others an I/O error.
    if (r == 2 && !error) error = ZARN_EINVAL;
    if (!error) error = ZARN_EIO;
    ZARN_LOG_CAPPED(32, "character mesh admission: result=%d error=%u group=%d category=%d", r, error, s->rider,
                    s->career_set);
    return fail(err, (int)error);
  }
  if (!s->textures_ready) {
    int32_t partial = -1;
    const int r = character_scene_texture_admit(s, c, &partial);
    if (r == 1) return 1;
    if (r != 0) {
      ZARN_LOG_CAPPED(32, "character texture admission: result=%d group=%d category=%d partial=%d", r, s->rider,
                      s->career_set, partial);
      return fail(err, ZARN_EIO);
    }
    s->textures_ready = 1;
    // An actor already started means only the textures were loaded again; it keeps running.
    if (s->actor_started) return 1;
    // Set before the start is tried, so a start that fails is not repeated by a later step.
    s->actor_started = 1;
    const int started = character_scene_start_actor(s, c, &partial);
    if (started != 0) {
      ZARN_LOG_CAPPED(32, "character actor start: result=%d group=%d category=%d partial=%d", started, s->rider,
                      s->career_set, partial);
      return fail(err, ZARN_EIO);
    }
    return 1;
  }
  if (!s->equipment_published) {
    if (!character_scene_publish_equipment(s)) {
      ZARN_LOG_CAPPED(32, "character equipment publication: group=%d category=%d", s->rider, s->career_set);
      return fail(err, ZARN_EIO);
    }
    s->equipment_published = 1;
    // A show that was asked for during the load takes effect here, when the rider is fully
    // dressed.
    s->shown = s->shown || s->show_after_load;
    s->show_after_load = 0;
  }
  return 1;
}

int continue_shown(CharacterScene* s, const CharacterLoadContext* c, uint32_t* err) {
  if (!s->shown) return 1;
  if (!character_scene_animate(s, c->view, c->animation_bank, c->animation_set, c->random, c->rig)) {
    ZARN_LOG_CAPPED(32, "character animation/pose continuation: group=%d category=%d", s->rider, s->career_set);
    return fail(err, ZARN_EIO);
  }
  return 1;
}

}  // namespace

// Advances the player before composing, so the pose belongs to this frame. A scene without a
// player is still posed.
int character_scene_animate(CharacterScene* s, const CharSceneView* view, AnimDirectory* bank, const AnimSet* set,
                            GameRandom* random, const AnimRig* rig) {
  if (!s) return 0;
  if (!s->shown) return 1;
  if (!view || s->busy || s->unload_step != 0) return 0;
  if (s->player && !anim_player_update_scene(s->player, bank, set, random, s->anim_mask, rig, 1.0f)) return 0;
  return character_scene_apply_pose(s, view);
}

// Replaces the loaded rider in one call: check the request, unload, hold the new catalogue, reset
// the stages, register the assets and run the first load step. Asking for what is already loaded
// succeeds without any of this.
int character_scene_switch(CharacterScene* s, const CharacterLoadContext* c, uint32_t* err) {
  if (err) *err = 0;
  if (!s || !c) return fail(err, ZARN_EINVAL);
  if (s->requested_rider == s->rider && s->requested_all_items == s->all_items) return 1;
  if (s->requested_rider < 0 || s->requested_rider >= (int32_t)CHAR_SCENE_RIDERS || s->career_set < 0 ||
      s->career_set >= (int32_t)CHAR_SCENE_SETS) {
    return fail(err, ZARN_EINVAL);
  }
  // Copied out first because a finished unload sets career_set to -1.
  int32_t set = s->career_set, rider = s->requested_rider;
  uint8_t all_items = s->requested_all_items;
  if (s->rider >= 0) {
    if (!character_scene_unload_step(s, c->draw)) return fail(err, ZARN_EIO);
    // The unload forgets the set; the request keeps it.
    s->career_set = set;
  }
  const CareerBlock* b = career_block(c, set, rider);
  if (!b) return fail(err, ZARN_EINVAL);
  if (s->catalogue) return fail(err, ZARN_EBUSY);
  // An unloaded scene must not hold leftovers, as the new load would overwrite these pointers.
  if (s->unload_step == CHAR_SCENE_UNLOADED && (s->retained || s->release_cursor || s->player)) {
    return fail(err, ZARN_EBUSY);
  }
  s->loading = 0;
  s->unload_step = 0;
  // Comes after the unload, which lets go of the old catalogue; before that the hold would answer
  // busy.
  int rc = character_scene_hold_catalogue(s, b->selection.catalogue);
  if (rc) return fail(err, rc);
  s->rider = rider;
  s->all_items = all_items;
  s->pose_published = 0;
  s->requested_rider = -1;
  s->requested_all_items = 0;
  // Visibility is carried over as a wish, and the scene stays hidden until the new equipment is
  // published.
  s->show_after_load = s->show_after_load || s->shown;
  s->shown = 0;
  s->actor_started = s->textures_ready = s->mesh_ready = s->equipment_published = 0;
  // The equipment entries are (id, flags) pairs of 16 bits each, as the release walk reads.
  static_assert(sizeof(SelectionSlot) == sizeof(int16_t[2]), "an equipment entry is an id pair");
  // A count beyond the slot limit becomes 0, so the walk never reads past the slots.
  s->request_count = b->selection.used <= BOLT_ON_SELECTION_SLOTS ? (uint32_t)b->selection.used : 0;
  SceneAssetWalk& w = s->request_record;
  memset(&w, 0, sizeof(w));
  w.table = c->assets;
  w.registry = c->registry;
  // Points into the profile's selection rather than at a copy, so those slots must stay in place
  // until the unload has walked them.
  w.ids = reinterpret_cast<const int16_t(*)[2]>(b->selection.slots);
  // This and the two pointers below lead to fields of the scene itself, so a scene must not be
  // moved or copied while its request is registered.
  w.count_source = &s->request_count;
  w.kind = &s->rider;
  w.key_kind = &s->career_set;
  s->request = &w;
  if (!character_scene_admit(s, c->draw)) {
    ZARN_LOG_CAPPED(32, "character particle scene admission failed: group=%d category=%d", s->rider, s->career_set);
    return fail(err, ZARN_EIO);
  }
  rc = character_scene_request_assets(s, c);
  if (rc) {
    ZARN_LOG_CAPPED(32,
                    "character asset request failed: group=%d category=%d error=%d file_status=%d file_native=%d",
                    s->rider, s->career_set, rc, c->assets ? (int)c->assets->last_error.kind : 0,
                    c->assets ? (int)c->assets->last_error.code : 0);
    return fail(err, rc);
  }
  // The idle clip the actor start picks is the new rider's.
  s->anim_mask = kCharSceneAnimMask[rider];
  return character_scene_load_step(s, c, err);
}

// For a scene without a rider. It supplies the career set, which a select does not carry and the
// switch needs.
int character_scene_request(CharacterScene* s, int32_t career_set, int32_t rider, uint8_t all_items,
                            const CharacterLoadContext* c, uint32_t* err) {
  if (err) *err = 0;
  if (!s || !c || rider < 0 || rider >= (int32_t)CHAR_SCENE_RIDERS || career_set < 0 ||
      career_set >= (int32_t)CHAR_SCENE_SETS || s->rider >= 0) {
    return fail(err, ZARN_EINVAL);
  }
  s->career_set = career_set;
  s->requested_rider = rider;
  s->requested_all_items = all_items;
  return character_scene_switch(s, c, err);
}

// First settles the cases that need no work, then either runs a due switch or one stage of the
// current load.
int character_scene_load_step(CharacterScene* s, const CharacterLoadContext* c, uint32_t* err) {
  if (err) *err = 0;
  if (!s) return fail(err, ZARN_EINVAL);
  int32_t d = s->switch_deadline;
  if (d < 0 && (s->rider < 0 || s->rider >= (int32_t)CHAR_SCENE_RIDERS)) return 1;
  // An idle scene may be stepped without a context; frame 0 then stands in.
  int32_t frame = c ? c->frame : 0;
  // With a deadline of 104, a hidden scene waits through frame 104 and switches on 105.
  if (d >= 0 && frame <= d && !s->shown) return 1;
  if (!context_complete(c)) return fail(err, ZARN_EINVAL);
  if (d >= 0) {
    // A switch runs the new rider's first load step itself.
    if (character_scene_switch_due(s, frame)) return character_scene_switch(s, c, err);
    return continue_shown(s, c, err);
  }
  if (!career_block(c, s->career_set, s->rider)) return fail(err, ZARN_EINVAL);
  if (!run_stage(s, c, err)) return 0;
  return continue_shown(s, c, err);
}

int character_scene_pair_load_step(CharacterScene* pair, const CharacterLoadContext* c, uint32_t* err) {
  if (err) *err = 0;
  if (!pair || !c) return fail(err, ZARN_EINVAL);
  for (int which = 0; which < 2; ++which) {
    CharacterScene* s = &pair[which];
    // Only a finished unload clears this latch. A latched or failing scene 0 ends the call, so
    // scene 1 is not stepped in it.
    if (s->load_failed) return fail(err, ZARN_EIO);
    if (!character_scene_load_step(s, c, err)) {
      s->load_failed = 1;
      return 0;
    }
  }
  return 1;
}

#include "gfx/model/model_data.h"

// The order is fixed: entries 0 to 11 are looked up in the body part, 12 and 13 in the board part,
// and character_scene_apply_pose reads the last two by number.
const char* const kCharSceneNodeNames[CHAR_SCENE_NODES] = {
    "head",     "hips",       "handleft",  "forearmleft", "thighleft",   "shinleft",    "footleft",
    "handright", "forearmright", "thighright", "shinright", "footright", "board_rootg", "board_childg"};

namespace {

// The body holds nodes 0..11, the board the last two.
uint32_t node_part(uint32_t node) { return node < 12 ? 0u : 1u; }

// The last part carrying the part number, with a node table.
const ModelPart* last_part_of_kind(const ModelInstance* m, uint32_t kind) {
  // With part kinds 0, 1, 0 a search for 0 gives the third part. If that one has no node table the
  // result is null, not the first part.
  const ModelPart* found = nullptr;
  for (uint32_t p = 0; m->parts && p < m->part_count; ++p) {
    if (m->parts[p].kind == kind) found = &m->parts[p];
  }
  return found && found->nodes && found->nodes->nodes ? found : nullptr;
}

}  // namespace

int character_scene_find_nodes(CharacterScene* s) {
  if (!s || !s->handle || !model_handle_retain_live(s->handle)) return 0;
  ModelHandle* held = s->handle;
  int ok = 0;
  ModelInstance* m = s->instance;
  const ModelPart* parts[2] = {};
  if (m && model_handle_instance(held) == m) {
    parts[0] = last_part_of_kind(m, 0);
    parts[1] = last_part_of_kind(m, 1);
  }
  if (parts[0] && parts[1]) {
    ok = 1;
    for (uint32_t n = 0; n < CHAR_SCENE_NODES && ok; ++n) {
      const ModelPart* part = parts[node_part(n)];
      int32_t at = model_data_find_node(part->nodes, kCharSceneNodeNames[n]);
      // A missing name is stored as -1 and does not fail the lookup, so users must test each
      // index.
      if (at < 0) {
        s->nodes[n] = -1;
        continue;
      }
      // Index 3 in a part whose first node is 20 gives 23. The sum is made in 64 bits so that one
      // too large for int32_t is seen before it is stored.
      int64_t sum = (int64_t)at + (int64_t)part->first_node;
      if (sum > INT32_MAX) {
        ok = 0;
      } else {
        s->nodes[n] = (int32_t)sum;
      }
    }
    // After an overflow the entries before it are already written, but this call does not mark
    // them as found.
    if (ok) s->nodes_found = 1;
  }
  model_handle_release(&held);
  return ok;
}

// Composes without publishing; the first character_scene_apply_pose that succeeds publishes the
// pose.
int character_scene_initial_pose(CharacterScene* s, const CharSceneTransform* base) {
  if (!s || !base || !s->handle || s->busy || s->unload_step != 0) return 0;
  if (!model_handle_retain(s->handle)) return 0;
  ModelHandle* held = s->handle;
  int ok = 0;
  ModelInstance* m = s->instance;
  if (m && model_handle_instance(held) == m) {
    ModelPose roots[2];
    memcpy(&roots[0], base, sizeof(ModelPose));
    memcpy(&roots[1], base, sizeof(ModelPose));
    // The nodes are looked up only after the pose was composed. The lookup takes and drops its own
    // reference while this one is held.
    ok = model_instance_compose_pose(m, roots, nullptr) && character_scene_find_nodes(s);
  }
  model_handle_release(&held);
  return ok;
}
