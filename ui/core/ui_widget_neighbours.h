// What the element builder reaches of the widgets built above the UI core: the list
// element, whose constructor and configuration belong to the front-end screens. The
// unbuilt entries answer 129.
#pragma once

#include <stdint.h>

struct UiElement;
struct UiPage;

struct UiWidgetNeighbourOps {
  void* context;
  // Allocates (with malloc or calloc: the page frees it with free) and constructs a list
  // element at the base vector: 1 with *element, else 0 with *err.
  int (*list_init)(void* context, UiPage* page, const float base[3], UiElement** element, uint32_t* err);
  // Configures a list from its whole node record, after its items were adopted: 1, else 0
  // with *err.
  int (*list_configure)(void* context, UiElement* list, const uint8_t* node, uint64_t length, uint32_t* err);
};

const UiWidgetNeighbourOps* ui_widget_neighbours_unbuilt(void);
const UiWidgetNeighbourOps* ui_widget_neighbours(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const UiWidgetNeighbourOps* ui_widget_neighbours_install(const UiWidgetNeighbourOps* ops);
