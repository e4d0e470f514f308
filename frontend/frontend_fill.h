// The tables the front-end screens fill for the shell and the UI core below them. Each
// fill starts from the table's unbuilt entries and replaces those built so far; the
// product assembly installs the results.
#pragma once

struct CareerLink;
struct FrontScreenOps;
struct GameFrontendOps;
struct LodgeOutfitOps;
struct UiWidgetNeighbourOps;

void frontend_fill_screen_ops(FrontScreenOps* ops);
// The map pictures' open, retire, close and load step for the game module.
void frontend_fill_game_ops(GameFrontendOps* ops);
void frontend_fill_widget_ops(UiWidgetNeighbourOps* ops);
// The career rider details' outfit screen: the menus' outfit screen.
void frontend_fill_lodge_outfit_ops(LodgeOutfitOps* ops);
// Puts the peak goal totals into a career table the other fills compose.
void frontend_fill_career_link(CareerLink* link);
