// The overlays' entries: the game module's radar track and HUD tuning blocks, the race
// flow's and the presentations' moves of the overlay render layer, and the computer
// riders' empty name, which needs no overlay work (the module makes it).
#include "game/loop/game_launch.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/overlay_neighbours.h"
#include "gfx/draw/draw_context.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "ui/core/ui_manager.h"
#include "overlay/hud/hud_module_records.h"
#include "overlay/layer/overlay_layer.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "script/host/script_presentation.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "ui/dialogs/ui_overlay_ops.h"

namespace {

// How long a script's HUD message shows: the kind message's second.
constexpr float kScriptMessageTime = 1.0f;

int restore_view(void*, GameplayContext* gameplay) { return overlay_layer_restore_view(gameplay); }
int transition_in(void*, GameplayContext* gameplay, float seconds) { return overlay_layer_begin_in(gameplay, seconds); }
int transition_out(void*, GameplayContext* gameplay, float seconds) {
  return overlay_layer_begin_out(gameplay, seconds);
}
int pause(void*, GameplayContext* gameplay, int32_t on) { return overlay_layer_hold(gameplay, on ? 1 : 0); }

// The "hud" screen of the gameplay UI manager; its commands 0 and 1 hide and show it.
UiScreen* hud_screen(GameplayContext* gameplay) {
  UiManager* m = gameplay != nullptr ? static_cast<UiManager*>(gameplay->ui_manager) : nullptr;
  return m != nullptr ? ui_screen_find(m, name_hash("hud")) : nullptr;
}
int hud_present(void*, GameplayContext* gameplay, int32_t* present) {
  if (gameplay == nullptr || present == nullptr) return ZARN_EINVAL;
  if (gameplay->ui_manager == nullptr) return ZARN_ENODATA;
  *present = hud_screen(gameplay) != nullptr ? 1 : 0;
  return 0;
}
int hud_message(void*, GameplayContext* gameplay, int32_t value) {
  UiScreen* hud = hud_screen(gameplay);
  if (hud == nullptr) return ZARN_ENODATA;
  return ui_screen_command(hud, value != 0 ? 1 : 0, 0);
}

// Tricks show their messages while the HUD is there and the gameplay's HUD record holds
// neither busy mark (a presentation's pause, the word after it).
int hud_up(void*, GameplayContext* gameplay, int32_t* up) {
  if (gameplay == nullptr || up == nullptr) return ZARN_EINVAL;
  const GameplayHudFlags* busy = gameplay->hud_flags;
  *up = hud_screen(gameplay) != nullptr && (busy == nullptr || (busy->flags == 0 && busy->word == 0)) ? 1 : 0;
  return 0;
}

int empty_text(void*, const RiderControlContext* ctx) {
  if (ctx == nullptr || ctx->gameplay == nullptr) return ZARN_EINVAL;
  return game_module_empty_text_ensure(ctx->gameplay->module);
}

// The layer switches the view of the renderer the module's launch holds.
int layer_create(void*, GameplayContext* gameplay) {
  if (gameplay == nullptr || gameplay->module == nullptr) return ZARN_EINVAL;
  const GameModule* m = gameplay->module;
  GameRenderer* r = m->launch != nullptr && m->launch->render != nullptr ? m->launch->render->renderer : nullptr;
  if (r == nullptr) return ZARN_ENODATA;
  return overlay_layer_create(gameplay, &r->draw);
}
int layer_release(void*, GameplayContext* gameplay) { return overlay_layer_destroy(gameplay); }

// The course script's challenge messages go to the message queue of the instance's
// player's rider, which the HUD update reads.
int script_hud_message(void*, ScriptInstance* in, uint32_t player, uint32_t message) {
  if (in == nullptr) return ZARN_EINVAL;
  const GameModule* m = in->owner != nullptr ? static_cast<const GameModule*>(in->owner->game_module) : nullptr;
  GameplayContext* g = m != nullptr ? m->gameplay_context : nullptr;
  if (g == nullptr) return ZARN_ENODATA;
  const RaceSession* s = &g->session;
  if (player >= RACE_MAX_RIDERS || (int32_t)player >= s->rider_count || s->riders[player] == nullptr)
    return ZARN_ENODATA;
  TrickFeedback* tf = static_cast<TrickFeedback*>(s->riders[player]->attached.trick_feedback);
  if (tf == nullptr) return ZARN_ENODATA;
  int32_t slot = -1;
  return hud_message_show(tf, (int32_t)message, 0, kScriptMessageTime, 1, &slot);
}

// The dialogs' references on the layer while they stand over a gameplay.
const UiOverlayOps kDialogs = {overlay_layer_retain, overlay_layer_release};

GameOverlayOps g_overlay;
TrickNeighbourOps g_tricks;
OverlayNeighbourOps g_neighbours;
ScriptPresentationOps g_presentation;

}  // namespace

void product_overlay_install(ProductState* p) {
  g_overlay = *p->game.neighbours.overlay;
  g_overlay.hud_radar_init = hud_radar_record_init;
  g_overlay.hud_tuning_init = hud_tuning_record_init;
  p->game.neighbours.overlay = &g_overlay;

  g_neighbours = *overlay_neighbours();
  g_neighbours.layer_create = layer_create;
  g_neighbours.layer_release = layer_release;
  overlay_neighbours_install(&g_neighbours);
  ui_overlay_ops_install(&kDialogs);

  p->race_flow.overlay_restore_view = restore_view;

  g_presentation = *script_presentation_ops();
  g_presentation.overlay_restore_view = restore_view;
  g_presentation.overlay_transition_in = transition_in;
  g_presentation.overlay_transition_out = transition_out;
  g_presentation.overlay_pause = pause;
  g_presentation.hud_present = hud_present;
  g_presentation.hud_message = hud_message;
  script_presentation_ops_install(&g_presentation);

  g_tricks = *trick_neighbours();
  g_tricks.hud_up = hud_up;
  trick_neighbours_install(&g_tricks);

  p->script_instance.hud_message_show = script_hud_message;
  script_instance_neighbours_install(&p->script_instance);

  p->computer_controller.empty_text = empty_text;
  computer_controller_ops_install(&p->computer_controller);
}
