/*
 * Keeps the current table of list element functions. It starts with entries that fail with
 * ZARN_ENOTSUP, so callers get a table even before one is installed.
 */
#include "ui/core/ui_widget_neighbours.h"

#include "host/common/status.h"

namespace {

int list_init_unbuilt(void*, UiPage*, const float*, UiElement** element, uint32_t* err) {
  if (element) *element = nullptr;
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}

int list_configure_unbuilt(void*, UiElement*, const uint8_t*, uint64_t, uint32_t* err) {
  if (err) *err = ZARN_ENOTSUP;
  return 0;
}

const UiWidgetNeighbourOps kUnbuilt = {nullptr, list_init_unbuilt, list_configure_unbuilt};
const UiWidgetNeighbourOps* g_ops = &kUnbuilt;

}  // namespace

const UiWidgetNeighbourOps* ui_widget_neighbours_unbuilt(void) { return &kUnbuilt; }

const UiWidgetNeighbourOps* ui_widget_neighbours(void) { return g_ops; }

const UiWidgetNeighbourOps* ui_widget_neighbours_install(const UiWidgetNeighbourOps* ops) {
  const UiWidgetNeighbourOps* before = g_ops;
  // Only the pointer is kept, so the table must outlive its use here.
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}
