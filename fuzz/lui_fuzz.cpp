// Attaches the bytes to a UI manager as a ".lui" layout file, finds every layout of its
// directory, parses its sequence table and builds its nodes into a page of a scripted
// screen whose element configurations answer 1, then frees everything. Inputs whose first
// byte is odd are also read as a remix guides file.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ui/core/ui_label.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_page.h"
#include "ui/core/ui_resources.h"

static int config_ok(UiScreen*, void*, uint32_t*) { return 1; }
static int destroy_screen(void*, UiScreen*) { return 1; }

static void run_layouts(const uint8_t* bytes, size_t size) {
  UiManager manager;
  ui_manager_init(&manager);
  if (!ui_lui_header_check(bytes, size, nullptr, nullptr, nullptr)) return;
  if (!ui_manager_attach_layouts(&manager, bytes, size)) return;
  // Labels and images are built only with a text style and a resource set: the images
  // bind to the file's own image list.
  static UiTextStyle style;
  style.break_char = '|';
  static UiLayoutLoader loader;
  memset(&loader, 0, sizeof loader);
  int32_t textures[4] = {1, 2, 3, 4};
  if (!ui_image_list_build(bytes, size, textures, 4, &loader.images, &loader.image_count)) {
    loader.images = nullptr;
    loader.image_count = 0;
  }
  manager.text_style = &style;
  manager.resources = &loader;
  static ScreenHandlerTable table;
  table = *ui_default_handlers();
  table.element_config = config_ok;
  UiScreen screen;
  ui_screen_init(&screen, &manager);
  screen.handlers = &table;
  screen.destroy = destroy_screen;
  uint32_t directory = 0;
  ui_lui_header_check(bytes, size, nullptr, &directory, nullptr);
  uint64_t count = 0;
  if ((uint64_t)directory + 4 <= size) memcpy(&count, bytes + directory, 4);
  const float origin[3] = {0, 0, 0};
  for (uint64_t i = 0; i < count && i < 64 && (uint64_t)directory + 8 + i * 8 <= size; ++i) {
    uint32_t hash;
    memcpy(&hash, bytes + directory + 4 + i * 8, 4);
    UiLayoutRecord record{};
    if (ui_layout_find(&record, bytes, size, hash) == UI_LAYOUT_FOUND) {
      UiSequenceTable sequences{};
      if (ui_sequence_table_parse(record.actions, record.actions_length, &sequences) == 0)
        ui_sequence_table_free(&sequences);
    }
    ui_layout_record_free(&record);
    UiPage* page = nullptr;
    if (ui_page_load(&manager, &page, &screen, hash, origin) == UI_PAGE_OK) {
      ui_page_request_action(&page->requests, 0, 0);
      for (int step = 0; step < 4; ++step) ui_page_step_sequences(page);
      // The input's own units as the labels' text: lengths, breaks and line counts.
      for (uint64_t k = 0; k < page->table.count; ++k) {
        UiElement* e = page->table.elements[k];
        if (!ui_is_label(e)) continue;
        uint32_t err = 0;
        ui_label_set_text((UiLabel*)e, (const uint16_t*)(const void*)bytes, (uint32_t)(size / 2), &style, &err);
      }
    }
  }
  ui_screen_free_pages(&screen);
  free(loader.images);
  if (!ui_manager_detach_layouts(&manager)) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* copy = (uint8_t*)malloc(size ? size : 1);
  if (!copy) return 0;
  if (size) memcpy(copy, data, size);
  run_layouts(copy, size);
  if (size && (copy[0] & 1)) {
    UiGuideTable* guides = (UiGuideTable*)calloc(1, sizeof(UiGuideTable));
    if (guides) {
      ui_guides_add(guides, copy, size);
      ui_guides_add(guides, copy, size);
      free(guides);
    }
  }
  free(copy);
  return 0;
}
