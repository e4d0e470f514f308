#include "frontend/scene/char_scene_ops.h"

#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "game/rider/anim/anim_player.h"
#include "gfx/draw/draw_context.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/runtime/trace_writer.h"
#include "ui/core/shell_context.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"

namespace {

CharSceneAttachment* g_attached[CHAR_SCENE_ATTACHMENTS];
void* g_stage_sound;

const CharSceneTransform kDefaultTransform = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
// The board bones keep their bind rotation with no offset until a view gives another.
const CharSceneView kDefaultView = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};

// Untinted lights until the front end's view gives a colour.
const CharSceneLighting kDefaultLighting = {{1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};

int fail(uint32_t* err, int code) {
  if (err) *err = (uint32_t)code;
  return 0;
}

// The slot index of a slot pointer inside its process, or -1.
int slot_index(const CharSceneAttachment* a, const FeCharacterSlot* slot) {
  for (int i = 0; i < 2; ++i) {
    if (slot == &a->process->characters[i]) return i;
  }
  return -1;
}

void mirror(CharSceneAttachment* a) {
  for (int i = 0; i < 2; ++i) {
    FeCharacterSlot* slot = &a->process->characters[i];
    slot->load_stage = char_scene_slot_stage(&a->pair[i]);
    slot->shown = a->pair[i].shown;
  }
}

DrawContext* draw_of(const CharSceneAttachment* a) {
  if (a->draw) return a->draw;
  const ShellContext* ctx = a->process->ctx;
  return ctx && ctx->services ? ctx->services->draw_context : nullptr;
}

// The rider stage follows the scene record's view, the draw context in use and the last
// binding; the screens read it between steps.
void refresh_stage(CharSceneAttachment* a, const FeCharacterBinding* b) {
  FePreviewView& v = a->preview_view;
  if (a->record) memcpy(v.base, a->record->base_view, sizeof(v.base));
  static const float kKeep[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  memcpy(v.reference, kKeep, sizeof(v.reference));
  v.pose = a->view;
  v.rig = &a->rig;
  FeRiderStage& st = a->stage;
  if (b) {
    if (b->animation_set) st.animation_set = static_cast<const AnimSet*>(b->animation_set);
    if (b->animation_bank) st.animation_bank = static_cast<AnimDirectory*>(b->animation_bank);
    if (b->random) v.random = static_cast<GameRandom*>(b->random);
  }
  DrawContext* d = draw_of(a);
  // The counter is read as the frame word the scenes compare their switch deadlines with.
  st.frame = d ? reinterpret_cast<const int32_t*>(&d->frame_counter) : &a->no_frame;
  st.scenes = a->pair;
  st.view = &v;
  st.sound = g_stage_sound;
  // The riders are offered to the screens only while the shell can bind their loads (its
  // character set with both model links); until then the screens run their menus alone
  // rather than ask for riders whose loads could only fail.
  const ShellContext* ctx = a->process->ctx;
  const ShellCharacterSet* set = ctx ? ctx->characters : nullptr;
  const bool loadable = set && set->models[0] && set->models[1];
  if (loadable) {
    a->process->rider_stage = &st;
  } else if (a->process->rider_stage == &st) {
    a->process->rider_stage = nullptr;
  }
}

// What a load step reads, from the shell's binding record and the process. The binding
// carries the animation bank's slots, not the directory the actor start reads, and no
// third model argument: a load step that needs them refuses with 22 until it does.
CharacterLoadContext load_context(CharSceneAttachment* a, const FeCharacterBinding* b) {
  CharacterLoadContext c = {};
  const ShellContext* ctx = a->process->ctx;
  c.profile = static_cast<ProfileState*>(b->profile);
  c.registry = static_cast<AssetRegistry*>(b->asset_index);
  c.assets = static_cast<SceneAssetTable*>(b->asset_table);
  c.files = static_cast<FileService*>(b->file_service);
  a->load_parameters[0] = 0;
  a->load_parameters[1] = b->read_priority ? *b->read_priority : 0;
  c.load_parameters = b->read_priority ? a->load_parameters : nullptr;
  c.draw = draw_of(a);
  if (ctx && ctx->characters) {
    c.model_arguments[0] = ctx->characters->models[0];
    c.model_arguments[1] = ctx->characters->models[1];
    c.model_arguments[2] = b->texture_area;
  }
  c.animation_set = static_cast<const AnimSet*>(b->animation_set);
  c.animation_bank = static_cast<AnimDirectory*>(b->animation_bank);
  c.random = static_cast<GameRandom*>(b->random);
  c.frame = c.draw ? (int32_t)(c.draw->frame_counter & 0x7FFFFFFFu) : 0;
  c.view = &a->view;
  c.rig = &a->rig;
  return c;
}

int scene_attach(void*, FrontEndProcess* p, const void* scene_record) {
  if (!p || !scene_record) return 0;
  if (CharSceneAttachment* held = char_scene_attachment_of(p)) return held->record == scene_record;
  int free_entry = -1;
  for (int i = 0; i < (int)CHAR_SCENE_ATTACHMENTS && free_entry < 0; ++i) {
    if (!g_attached[i]) free_entry = i;
  }
  if (free_entry < 0) {
    zarn_log("character scene attach refused: attachments=%u", (unsigned)CHAR_SCENE_ATTACHMENTS);
    return 0;
  }
  CharSceneAttachment* a = static_cast<CharSceneAttachment*>(calloc(1, sizeof(CharSceneAttachment)));
  if (!a) return 0;
  a->process = p;
  a->record = static_cast<const ShellSceneRecord*>(scene_record);
  a->view = kDefaultView;
  a->lighting = kDefaultLighting;
  a->rig = AnimRig{{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}};
  if (!character_scene_pair_init(a->pair, &kDefaultTransform)) {
    free(a);
    return 0;
  }
  g_attached[free_entry] = a;
  refresh_stage(a, nullptr);
  for (int i = 0; i < 2; ++i) {
    p->characters[i].load_stage = CHAR_SLOT_IDLE;
    p->characters[i].generation = -1;
    p->characters[i].shown = 0;
  }
  return 1;
}

int scene_bind(void*, void* slot, DrawContext* draw, uint32_t* err) {
  FeCharacterSlot* s = static_cast<FeCharacterSlot*>(slot);
  CharSceneAttachment* a = char_scene_attachment_of_slot(s);
  if (!a || !draw) return fail(err, ZARN_EINVAL);
  a->draw = draw;
  s->generation = (int32_t)(draw->frame_counter & 0x7FFFFFFFu);
  refresh_stage(a, nullptr);
  return 1;
}

// The player word is the career set the rider's equipment comes from; a non-zero value asks
// for every catalogue item of the rider, not only the worn ones.
int scene_slot_load(void*, void* slot, uint32_t player, uint32_t rider, int32_t value, const FeCharacterBinding* b,
                    uint32_t* err) {
  if (err) *err = 0;
  FeCharacterSlot* s = static_cast<FeCharacterSlot*>(slot);
  CharSceneAttachment* a = char_scene_attachment_of_slot(s);
  if (!a || !b || s->load_stage != CHAR_SLOT_IDLE || player >= CHAR_SCENE_SETS || rider >= CHAR_SCENE_RIDERS) {
    return fail(err, ZARN_EINVAL);
  }
  CharacterScene* scene = &a->pair[slot_index(a, s)];
  s->player = player;
  CharacterLoadContext c = load_context(a, b);
  int ok = character_scene_request(scene, (int32_t)player, (int32_t)rider, value != 0, &c, err);
  mirror(a);
  return ok;
}

int scene_step(void*, FrontEndProcess* p, const FeCharacterBinding* b, uint32_t* err) {
  if (err) *err = 0;
  CharSceneAttachment* a = char_scene_attachment_of(p);
  if (!a || !b) return fail(err, ZARN_EINVAL);
  refresh_stage(a, b);
  // Only a profile load requests the two riders; a screen that selects a rider on a scene
  // never requested (quick play, straight from the main menu) loads it from its slot's
  // player word, the career set the front end's load gave each slot.
  for (int i = 0; i < 2; ++i) {
    CharacterScene* s = &a->pair[i];
    const uint32_t player = p->characters[i].player;
    if (s->rider < 0 && s->career_set < 0 && s->switch_deadline >= 0 && player < CHAR_SCENE_SETS) {
      s->career_set = (int32_t)player;
    }
  }
  CharacterLoadContext c = load_context(a, b);
  const int32_t was[2] = {char_scene_slot_stage(&a->pair[0]), char_scene_slot_stage(&a->pair[1])};
  int ok = character_scene_pair_load_step(a->pair, &c, err);
  mirror(a);
  // A line each time a rider's load moves on (a few a load, not one a frame).
  for (int i = 0; i < 2 && trace_switch_enabled(); ++i) {
    const CharacterScene* s = &a->pair[i];
    if (p->characters[i].load_stage == was[i]) continue;
    trace_write_line("NATIVE_CHAR_SCENE_STAGE slot=%d rider=%d set=%d stage=%d frame=%d\n", i, (int)s->rider,
                     (int)s->career_set, (int)p->characters[i].load_stage, (int)c.frame);
  }
  return ok;
}

// The pose record of a shop screen: transform A (the rider) then transform B (the board).
int scene_slot_pose(void*, void* slot, const void* pose, const FeCharacterBinding* b, uint32_t* err) {
  if (err) *err = 0;
  FeCharacterSlot* s = static_cast<FeCharacterSlot*>(slot);
  CharSceneAttachment* a = char_scene_attachment_of_slot(s);
  if (!a || !pose || !b) return fail(err, ZARN_EINVAL);
  CharacterScene* scene = &a->pair[slot_index(a, s)];
  const CharSceneTransform* t = static_cast<const CharSceneTransform*>(pose);
  scene->transform_a = t[0];
  scene->transform_b = t[1];
  // A rider still loading takes the transforms at its first pose.
  if (!character_scene_ready(scene) || !scene->handle) return 1;
  if (!character_scene_apply_pose(scene, &a->view)) return fail(err, ZARN_EIO);
  return 1;
}

// The light table is the world lights' table; extra frames draw the published pose as it
// stands, the frame itself through the instance's current one.
int scene_draw(void*, void* slot, DrawContext* draw, DrawCommandList* list, const void* lights, MatrixStack*,
               int32_t extra, uint32_t* err) {
  if (err) *err = 0;
  FeCharacterSlot* s = static_cast<FeCharacterSlot*>(slot);
  CharSceneAttachment* a = char_scene_attachment_of_slot(s);
  if (!a || !draw) return fail(err, ZARN_EINVAL);
  if (draw->sticky_error) return 1;
  character_scene_draw(&a->pair[slot_index(a, s)], draw, list, static_cast<const WorldLightTable*>(lights),
                       &a->lighting, extra != 0);
  return draw->sticky_error ? fail(err, ZARN_EIO) : 1;
}

int scene_release(void*, FrontEndProcess* p, DrawContext* draw) {
  CharSceneAttachment* a = char_scene_attachment_of(p);
  if (!a) return 1;
  if (!character_scene_teardown(a->pair, draw ? draw : draw_of(a))) {
    mirror(a);
    return 0;
  }
  for (CharSceneAttachment*& held : g_attached) {
    if (held == a) held = nullptr;
  }
  if (p->rider_stage == &a->stage) p->rider_stage = nullptr;
  for (FeCharacterSlot& slot : p->characters) {
    slot.load_stage = CHAR_SLOT_IDLE;
    slot.generation = -1;
    slot.shown = 0;
  }
  free(a);
  return 1;
}

}  // namespace

CharSceneAttachment* char_scene_attachment_of(const FrontEndProcess* process) {
  if (!process) return nullptr;
  for (CharSceneAttachment* a : g_attached) {
    if (a && a->process == process) return a;
  }
  return nullptr;
}

CharSceneAttachment* char_scene_attachment_of_slot(const FeCharacterSlot* slot) {
  if (!slot) return nullptr;
  for (CharSceneAttachment* a : g_attached) {
    if (a && slot_index(a, slot) >= 0) return a;
  }
  return nullptr;
}

uint32_t char_scene_attachment_count(void) {
  uint32_t n = 0;
  for (CharSceneAttachment* a : g_attached) n += a != nullptr;
  return n;
}

int32_t char_scene_slot_stage(const CharacterScene* s) {
  if (!s) return CHAR_SLOT_IDLE;
  if (s->rider < 0 && s->switch_deadline < 0) return CHAR_SLOT_IDLE;
  if (s->switch_deadline >= 0 || s->rider < 0) return CHAR_SLOT_REQUESTED;
  if (s->shown) return CHAR_SLOT_SHOWN;
  if (s->equipment_published) return CHAR_SLOT_PUBLISHED;
  if (s->actor_started) return CHAR_SLOT_ACTOR;
  if (s->textures_ready) return CHAR_SLOT_TEXTURES;
  if (s->mesh_ready) return CHAR_SLOT_MESH;
  return CHAR_SLOT_REQUESTED;
}

void char_scene_fill_screen_ops(FrontScreenOps* ops) {
  if (!ops) return;
  ops->charscene_attach = scene_attach;
  ops->charscene_bind = scene_bind;
  ops->charscene_slot_load = scene_slot_load;
  ops->charscene_step = scene_step;
  ops->charscene_slot_pose = scene_slot_pose;
  ops->charscene_draw = scene_draw;
  ops->charscene_release = scene_release;
}

void char_scene_stage_sound_set(void* sound) {
  g_stage_sound = sound;
  for (CharSceneAttachment* a : g_attached) {
    if (a) a->stage.sound = sound;
  }
}

int fe_scene_restart(FrontEndProcess* p) {
  if (!p || !p->ctx || !p->ctx->services) return ZARN_EINVAL;
  CharSceneAttachment* a = char_scene_attachment_of(p);
  if (!a) return ZARN_EINVAL;
  // Each scene is emptied first; one still busy or holding its objects answers 5 and the
  // restart may be asked again.
  bool unloaded = character_scene_pair_unload_step(a->pair, draw_of(a));
  mirror(a);
  if (!unloaded) {
    zarn_log("character scene restart: unload not finished (stages %d, %d)", p->characters[0].load_stage,
             p->characters[1].load_stage);
    return ZARN_EIO;
  }
  for (FeCharacterSlot& slot : p->characters) slot.generation = -1;
  return fe_character_preview(p);
}
