// The game graphics' entries of the riders', the course load's and the course sky's tables:
// a posed model's bone, the rider model handle's and skin texture's releases, the
// renderer's loading claim, the fog pass's renderer side (but its draw), the debug font's
// load over the module's services, and the sky's render-state stack and lit object draw.
// Each fill starts from the table in force and sets only its own entries, so that the
// other owners' entries stay.
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/font_set.h"
#include "game/actors/world_object.h"
#include "game/course/course_checks.h"
#include "game/course/course_ops.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "files/boot/boot_service.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/model/rider_release.h"
#include "game/world/course_sections.h"
#include "game/world/debug_font.h"
#include "game/world/fog_pass.h"
#include "game/world/types/world_types.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/font/font.h"
#include "gfx/model/model_pose.h"
#include "gfx/texture/effect_textures.h"
#include "gfx/world/lit_model.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

RiderContactNeighbours g_contacts;
CourseSkyDrawOps g_sky;
FogPassOps g_fog;

// ---- the riders ----------------------------------------------------------------------------

int model_bone(void*, ModelInstance* model, int32_t bone, float position[4], float orientation[4]) {
  if (!model || !position || !orientation) return ZARN_EINVAL;
  if (!model->world || bone < 0 || (uint32_t)bone >= model->node_count) return ZARN_ENODATA;
  memcpy(position, model->world[bone].position, sizeof model->world[bone].position);
  memcpy(orientation, model->world[bone].rotation, sizeof model->world[bone].rotation);
  return ZARN_OK;
}

// The handle's textures go back from where the last pass stopped; a handle another owner
// already retired only loses the rider's reference.
int model_handle_release_step(Rider* rider, StepResult* step) {
  if (!rider || !step) return ZARN_EINVAL;
  *step = StepResult{};
  ModelHandle** slot = reinterpret_cast<ModelHandle**>(&rider->visuals.model);
  if (*slot) {
    TextureReleaseReport report = {};
    int rc = model_handle_retire_report(slot, &report);
    if (rc == ZARN_EBUSY) return ZARN_OK;
    if (rc == ZARN_EINVAL) {
      model_handle_release(slot);
      rc = ZARN_OK;
    }
    step->error = rc;
  }
  step->done = 1;
  return ZARN_OK;
}

// Posted to the renderer's owner: a wait, or a call from a thread that cannot post, is not
// done; a selector already free is done; another failure gives the selector up.
int skin_texture_release_step(Rider* rider, StepResult* step) {
  if (!rider || !step) return ZARN_EINVAL;
  *step = StepResult{};
  DrawContext* draw = static_cast<DrawContext*>(rider->draw.draw_context);
  const int32_t selector = rider->draw.skin_texture_slot;
  if (draw && selector >= 0) {
    TextureReleaseReport report = {};
    int rc = texture_slot_release_report(draw, selector, &report);
    if (rc == ZARN_EBUSY) return ZARN_OK;
    if (rc == ZARN_EPERM) {
      step->error = rc;
      return ZARN_OK;
    }
    step->error = rc == ZARN_ENODATA ? ZARN_OK : rc;
  }
  step->done = 1;
  return ZARN_OK;
}

// ---- the course load: the renderer's loading claim -----------------------------------------

GameRenderer* players_renderer(const PlayersLoad* players) {
  const ModuleServices* s = players ? course_module_services(players->context) : nullptr;
  return s ? s->renderer : nullptr;
}

int renderer_claimed_elsewhere(void*, PlayersLoad* players) {
  return game_renderer_claimed_by_other(players_renderer(players), players);
}

int renderer_claim(void*, PlayersLoad* players) {
  GameRenderer* r = players_renderer(players);
  return r ? game_renderer_claim(r, players) : ZARN_EINVAL;
}

// A renderer that is gone took its claim with it.
int renderer_release(void*, PlayersLoad* players) {
  if (!players) return ZARN_EINVAL;
  GameRenderer* r = players_renderer(players);
  return r ? game_renderer_claim_release(r, players) : ZARN_OK;
}

// ---- the fog pass: the renderer of the game's open render module ---------------------------

DrawContext* module_draw(void) {
  const RenderModule* m = product_state()->gfx_engine.module;
  return m && m->renderer ? &m->renderer->draw : nullptr;
}

int fog_on_renderer(void*) { return draw_context_on_owner_thread(module_draw()) ? 1 : 0; }

struct FogCall {
  int (*fn)(void* arg);
  void* arg;
  int rc;
};

void fog_trampoline(void* data) {
  FogCall* c = static_cast<FogCall*>(data);
  c->rc = c->fn(c->arg);
}

int fog_run_on_renderer(void*, int (*fn)(void* arg), void* arg) {
  DrawContext* draw = module_draw();
  if (!fn) return ZARN_EINVAL;
  if (!draw) return ZARN_ENODATA;
  FogCall call = {fn, arg, 0};
  int32_t status = 0;
  if (draw_context_run_on_owner(draw, fog_trampoline, &call, &status)) return call.rc;
  return status ? status : ZARN_EIO;
}

int fog_links_ready(void*) {
  const DrawContext* draw = module_draw();
  if (!draw || !draw->renderer->settings || !draw->state_block || !draw->effect_textures) return ZARN_ENODATA;
  return ZARN_OK;
}

// The settings' default record: its state and blend words as one word (state low), and its
// control word as the companion.
int fog_sprite_state(void*, uint64_t* state, uint32_t* companion) {
  if (!state || !companion) return ZARN_EINVAL;
  const DrawContext* draw = module_draw();
  if (!draw || !draw->state_block) return ZARN_ENODATA;
  const RenderStateRecord& d = draw->state_block->defaults;
  *state = (uint64_t)d.state | (uint64_t)d.blend << 32;
  *companion = d.control;
  return ZARN_OK;
}

// The selector the table holds for the tag; 0xFFFF while that texture is not loaded.
int fog_effect_texture(void*, const char* name, uint16_t* selector) {
  if (!name || !selector) return ZARN_EINVAL;
  const DrawContext* draw = module_draw();
  if (!draw || !draw->effect_textures) return ZARN_ENODATA;
  for (uint32_t i = 0; i < EFFECT_TEXTURE_TAGS; i++) {
    if (strcmp(effect_texture_tags[i], name) == 0) {
      *selector = (uint16_t)effect_texture_selector(draw, i);
      return ZARN_OK;
    }
  }
  return ZARN_EINVAL;
}

// Model data for the lit draw, and the object's model link the same model.
int fog_object_drawable(void*, const void* object) {
  const WorldObject* o = static_cast<const WorldObject*>(object);
  return o && o->lit.model && o->lit.model->mesh_words[0] && o->model_link == o->lit.model ? 1 : 0;
}

int fog_sticky_error(void*) {
  const DrawContext* draw = module_draw();
  return draw ? draw->sticky_error : 0;
}

// ---- the debug font: the current game module's gameplay context and services -------------

GameplayContext* module_gameplay(void) {
  GameModule* m = game_module_current_get();
  return m ? m->gameplay_context : nullptr;
}

const ModuleServices* module_services(void) {
  GameplayContext* g = module_gameplay();
  return g ? course_module_services(g) : nullptr;
}

// The owner rule is the course load's (the engine and file service owner, or the module's
// worker job). The product makes no menu skin, so it never holds the font open. The archive
// the font needs is the game's, which the boot mounts: the course's own archive is mounted
// only after the font has loaded (the course load opens the font long before its cell).
int debug_font_words(void*, DebugFontWords* out) {
  if (!out) return ZARN_EINVAL;
  *out = DebugFontWords{};
  GameplayContext* g = module_gameplay();
  if (!g) return ZARN_OK;
  const CourseOps* ops = course_ops();
  // The link is the first member of the course loader that holds it.
  const CourseLoader* loader = reinterpret_cast<const CourseLoader*>(g->course_slots.loader);
  const ModuleServices* s = course_module_services(g);
  const BootService* boot = g->module && g->module->links ? g->module->links->boot : nullptr;
  out->active = g->course_slots.open;
  // The load's threads, or the engine thread owning the file service, where the module
  // close retires a load that failed with its job still attached.
  out->owner_thread = loader && (ops->load_thread_check(ops->context, loader) == ZARN_OK ||
                                 (course_on_engine_thread(g) && course_on_file_thread(g)));
  out->file_service = s && s->file_service;
  out->archive = boot && boot->archives.service;
  out->world_holder = g->course_slots.world != nullptr;
  out->skin_closed = 1;
  return ZARN_OK;
}

int debug_font_load_step(void*, FontSet* set, int32_t* error) {
  const ModuleServices* s = module_services();
  if (!s || !s->draw_context || !s->file_service || !s->read_priority) {
    if (error) *error = ZARN_EINVAL;
    return 0;
  }
  return font_set_load_step(set, reinterpret_cast<RendererContext*>(s->draw_context), s->file_service,
                            *s->read_priority, error);
}

int debug_font_unload(void*, FontSet* set, int32_t* error) {
  const ModuleServices* s = module_services();
  if (!s || !s->draw_context || !s->file_service) {
    if (error) *error = ZARN_EINVAL;
    return 0;
  }
  return font_set_unload(set, reinterpret_cast<RendererContext*>(s->draw_context), s->file_service, error);
}

// The font's own text scales.
int debug_font_base_sizes(void*, const GameFont* font, float out[2]) {
  if (!font || !out) return ZARN_EINVAL;
  out[0] = font->style.scale[0];
  out[1] = font->style.scale[1];
  return ZARN_OK;
}

const DebugFontOps kDebugFont = {nullptr, debug_font_words, debug_font_load_step, debug_font_unload,
                                 debug_font_base_sizes};

// ---- the course sky ------------------------------------------------------------------------

int sky_state_push(void*, DrawContext* draw, const RenderStateRecord* record) {
  if (!draw || !record || !draw->state) return ZARN_EINVAL;
  int rc = draw_context_state_push(draw);
  if (rc != ZARN_OK) return rc;
  *draw->state = *record;
  return ZARN_OK;
}

void sky_state_pop(void*, DrawContext* draw) {
  if (draw) draw_context_state_pop(draw);
}

// The object's lit record at the given transform, with the parameter as its alpha (0 draws
// nothing) and the mode as its draw flags.
int sky_object_draw(void*, DrawContext* draw, WorldObject* object, const float transform[16], float parameter,
                    uint32_t mode, int32_t* error) {
  if (error) *error = 0;
  if (!draw || !object || !object->model_link || !transform) {
    if (error) *error = ZARN_EINVAL;
    return 0;
  }
  if (parameter == 0.0f) return 1;
  WorldLitRecord copy;
  LitDrawRequest request;
  world_object_lit_request(object, &copy, &request);
  request.transform = transform;
  request.alpha = parameter;
  request.flags = mode;
  if (lit_model_draw_entry(nullptr, draw, &request)) return 1;
  if (error) *error = draw->sticky_error;
  return 0;
}

}  // namespace

void product_gfx_install(ProductState* p) {
  g_contacts = *rider_contact_neighbours();
  g_contacts.model_bone = model_bone;
  rider_contact_neighbours_install(&g_contacts);

  // After product_riders_install and product_course_install, whose tables these join.
  p->rider_release.model_handle_release = model_handle_release_step;
  p->rider_release.skin_texture_release = skin_texture_release_step;
  rider_graphics_release_ops_install(&p->rider_release);

  g_fog = *fog_pass_ops_unbuilt();
  g_fog.on_renderer = fog_on_renderer;
  g_fog.run_on_renderer = fog_run_on_renderer;
  g_fog.links_ready = fog_links_ready;
  g_fog.sprite_state = fog_sprite_state;
  g_fog.effect_texture = fog_effect_texture;
  g_fog.object_drawable = fog_object_drawable;
  g_fog.sticky_error = fog_sticky_error;
  p->course.renderer_claimed_elsewhere = renderer_claimed_elsewhere;
  p->course.renderer_claim = renderer_claim;
  p->course.renderer_release = renderer_release;
  p->course.fog_ops = &g_fog;
  p->course.debug_font_ops = &kDebugFont;
  course_ops_install(&p->course);

  g_sky = *course_sky_draw_ops();
  g_sky.state_push = sky_state_push;
  g_sky.state_pop = sky_state_pop;
  g_sky.object_draw = sky_object_draw;
  course_sky_draw_ops_install(&g_sky);
}
