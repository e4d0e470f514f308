// The pages' share of the screen life: a screen has no pages until layouts can be loaded,
// so there is no sequence to run, nothing to free, no input to offer and nothing to draw.
#include "ui/core/ui_manager.h"

int ui_page_update_sequences(UiScreen*, uint32_t* err) {
  if (err) *err = 0;
  return 1;
}

void ui_screen_free_pages(UiScreen* screen) {
  if (!screen) return;
  screen->pages_first = nullptr;
  screen->pages_last = nullptr;
}

int ui_default_input_update(UiInputContext*, UiScreen*) { return 1; }

void ui_default_draw(UiScreen*, void*, void*) {}
