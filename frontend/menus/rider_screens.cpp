/*
 * Gives the rider screens shared helpers for reaching game data, setting labels, driving the rider
 * scenes and drawing the controller notice. Most start from the FrontEndProcess and test the links
 * they follow for null, so a partly built context gives a null, a default or an error code. The
 * public functions that take err clear it on entry, so it reports only the latest call.
 */
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/fe_routing.h"
#include "frontend/menus/fe_charselect.h"
#include "frontend/menus/fe_rider_screens.h"
#include "frontend/scene/fe_rider_stage.h"
#include "frontend/core/fe_title.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_module.h"
#include "host/services/host_context.h"
#include "ui/core/ui_manager.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_page.h"
#include "ui/shell/fe_process.h"

namespace {

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

// The rider screens' field of view, 25 degrees.
const float kRiderFov = 0.4363323f;

}  // namespace

GameDataService* fe_rider_data(const FrontEndProcess* p) {
  return p && p->ctx && p->ctx->services ? p->ctx->services->game_data : nullptr;
}

FeInputRouting* fe_rider_routing(const FrontEndProcess* p) {
  return p ? static_cast<FeInputRouting*>(p->transition) : nullptr;
}

int32_t* fe_rider_missing_index(const FrontEndProcess* p) { return p && p->ctx ? p->ctx->counter_links[1] : nullptr; }

ProfileState* fe_rider_profile(const FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  GameDataService* data = fe_rider_data(p);
  const int rc = data ? game_data_get_state_local(data, &profile, &session) : 22;
  // A success code without a profile still fails, as 22; a nonzero service code is passed on
  // unchanged.
  if (rc != 0 || !profile) {
    fail(err, rc ? (uint32_t)rc : 22u);
    return nullptr;
  }
  return profile;
}

// Returns 0 both for a stored mode of 0 and when the event setup can't be reached, so a caller
// can't tell the two apart.
uint32_t fe_rider_session_mode(const FrontEndProcess* p) {
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  GameDataService* data = fe_rider_data(p);
  if (!data || game_data_get_state_local(data, &profile, &session) != 0 || !session || !session->event_setup) return 0;
  return session->event_setup->mode;
}

UiElement* fe_rider_find(UiPage* page, const char* name) {
  return page ? ui_page_find_element(&page->table, name_hash(name)) : nullptr;
}

// Compares name hashes and returns base plus the position in names: with base 4, a match on
// names[2] gives 6. The first match wins, and value is left untouched on a miss.
int fe_rider_item_value(const UiElement* e, const char* const* names, uint32_t count, uint32_t base,
                        uint32_t* value) {
  if (!e || !names) return 0;
  for (uint32_t i = 0; i < count; ++i)
    if (e->identifier == name_hash(names[i])) {
      if (value) *value = base + i;
      return 1;
    }
  return 0;
}

int fe_label_set_text_bytes(UiElement* e, const char* text, uint32_t* err) {
  if (err) *err = 0;
  if (!e || !ui_is_label(e)) return fail(err, 22);
  UiLabel* label = reinterpret_cast<UiLabel*>(e);
  if (!ui_label_font(label)) return fail(err, 22);
  uint16_t wide[CHARSELECT_TEXT_BYTES];
  const int32_t n = charselect_widen_text(text, wide, CHARSELECT_TEXT_BYTES);
  if (n < 0) return 1;  // too long: the label keeps its text
  // The bytes stand for themselves: no key reloads them.
  label->text_id = 0;
  e->flags |= UI_ELEMENT_TEXT_KEPT;
  // A label that is not on a screen has no manager, so its text is set with a null style.
  UiManager* m = e->page && e->page->screen ? e->page->screen->manager : nullptr;
  return ui_label_set_text(label, wide, (uint32_t)n, m ? m->text_style : nullptr, err);
}

int fe_label_set_text_key(UiElement* e, const char* key, uint32_t* err) {
  if (err) *err = 0;
  if (!e || !ui_is_label(e) || !key) return fail(err, 22);
  // Only the key's hash is stored; no text is set here. Clearing the flag undoes the mark left by
  // fe_label_set_text_bytes.
  reinterpret_cast<UiLabel*>(e)->text_id = name_hash(key);
  e->flags &= ~(uint32_t)UI_ELEMENT_TEXT_KEPT;
  return 1;
}

int fe_rider_place_camera(FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  FeRiderStage* stage = fe_rider_stage(p);
  // Having no stage is a success with nothing to place, while a stage without a view is an error.
  if (!stage) return 1;
  if (!stage->view) return fail(err, 22);
  if (!fe_camera_place_near(&p->camera, stage->view, nullptr)) return fail(err, 34);
  p->camera.fov = kRiderFov;
  return 1;
}

int fe_rider_select(FrontEndProcess* p, uint32_t player, int32_t rider, uint32_t* err) {
  if (err) *err = 0;
  FeRiderStage* stage = fe_rider_stage(p);
  if (!stage) return 1;
  CharacterScene* scene = fe_rider_scene(p, player);
  // The frame is read through a pointer below, so it must be present as well as the scene.
  if (!scene || !stage->frame) return fail(err, 22);
  character_scene_select_rider(scene, rider, 0, *stage->frame);
  return 1;
}

void fe_rider_show(FrontEndProcess* p, uint32_t player, int on) {
  CharacterScene* scene = fe_rider_scene(p, player);
  if (scene) character_scene_show(scene, on);
}

void fe_rider_cue_chosen(FrontEndProcess* p, uint32_t player) {
  CharacterScene* scene = fe_rider_scene(p, player);
  if (!scene) return;
  scene->chosen_cue = 1;
  scene->equipment_cue = 0;
}

// With no module or host there is no owner to check against, so the answer is true.
bool fe_rider_on_owner(const FrontEndProcess* p) {
  GameModule* m = p && p->ctx && p->ctx->services ? p->ctx->services->module : nullptr;
  return !m || !m->host || host_context_is_owner(m->host);
}

// The first error sticks: later codes are dropped while the manager holds one. A code of 0 is
// stored as 5, since 0 would read as no error.
void fe_rider_latch(UiScreen* s, uint32_t code) {
  if (s && s->manager && !s->manager->error) s->manager->error = code ? code : 5u;
}

void fe_rider_draw(UiScreen* s, FrontEndProcess* p, void* draw, void* list) {
  ui_default_draw(s, draw, list);
  const int32_t* missing = fe_rider_missing_index(p);
  // A null link or a negative index draws the page alone. The upper limit keeps the shift below
  // within 32 bits; index 3 gives the mask 8.
  if (!missing || *missing < 0 || *missing > 31) return;
  uint32_t e = 0;
  if (!fe_draw_connect_controller(p, static_cast<DrawContext*>(draw), static_cast<DrawCommandList*>(list),
                                  1u << *missing, &e))
    fe_rider_latch(s, e ? e : 22u);
}
