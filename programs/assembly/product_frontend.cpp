// The front-end screens' tables: the shell's screen table (the title, the side and
// transition screens) and the element builder's list element.
#include "frontend/frontend_fill.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "ui/core/ui_widget_neighbours.h"
#include "ui/shell/front_screen_ops.h"

namespace {

FrontScreenOps g_screens;
UiWidgetNeighbourOps g_widgets;

}  // namespace

void product_frontend_install(ProductState*) {
  frontend_fill_screen_ops(&g_screens);
  front_screen_ops_install(&g_screens);
  frontend_fill_widget_ops(&g_widgets);
  ui_widget_neighbours_install(&g_widgets);
}
