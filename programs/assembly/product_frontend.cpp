// The front-end screens' tables: the shell's screen table (the title, the side and
// transition screens, the map pictures' step, the 3D riders), the element builder's list
// element and the game module's map pictures; the riders' lines and their restart after a
// game-state reset.
#include "frontend/frontend_fill.h"
#include "frontend/lodge/lodge.h"
#include "frontend/saves/memcard_screens.h"
#include "frontend/scene/char_scene_ops.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "ui/core/ui_widget_neighbours.h"
#include "ui/shell/front_screen_ops.h"
#include "game/loop/game_neighbours.h"

namespace {

FrontScreenOps g_screens;
UiWidgetNeighbourOps g_widgets;
GameFrontendOps g_game_frontend;
LodgeOutfitOps g_outfits;

}  // namespace

void product_frontend_install(ProductState* p) {
  frontend_fill_screen_ops(&g_screens);
  front_screen_ops_install(&g_screens);
  frontend_fill_widget_ops(&g_widgets);
  ui_widget_neighbours_install(&g_widgets);
  frontend_fill_game_ops(&g_game_frontend);
  p->game.neighbours.frontend = &g_game_frontend;
  frontend_fill_lodge_outfit_ops(&g_outfits);
  lodge_outfit_ops_install(&g_outfits);
  // The rider stage the character scenes hang on the front end speaks through the game's
  // audio services, as the equipment shop's and the character select's lines do.
  char_scene_stage_sound_set(product_audio_services());
  saveload_scene_restart_install(fe_scene_restart);
}
