// A UI manager over the recording draw context: a test font in slot 0 of its font set, a
// text style, a text set, an image list, one screen drawn by the default draw and a page
// loaded from a built layout file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "files/font_set.h"
#include "gfx/draw/frame_vertices.h"
#include "host/common/name_hash.h"
#include "tests/support/lui_builder.h"
#include "tests/support/text_rig.h"
#include "tests/support/ui_screen_doubles.h"
#include "ui/core/ui_draw.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_resources.h"
#include "ui/text/loc_text.h"

namespace uirig {

using lui::Bytes;

inline Bytes label_data(uint32_t text_id = 0, uint8_t font = 0, bool shadow = false,
                        std::vector<uint8_t> shadow_colour = {}) {
  Bytes b = {font, 0, (uint8_t)(shadow ? 1 : 0), 0};
  lui::put32(b, text_id);
  for (uint8_t c : shadow_colour) b.push_back(c);
  return b;
}

inline Bytes image_data(uint32_t hash, uint8_t options = 0, uint16_t a = 100, uint16_t b = 100) {
  Bytes d = {options, 0, 0, 0};
  lui::put32(d, hash);
  lui::put16(d, a);
  lui::put16(d, b);
  return d;
}

inline std::vector<uint16_t> wide(const char* s) {
  std::vector<uint16_t> out;
  while (*s) out.push_back((uint8_t)*s++);
  return out;
}

struct UiRig {
  TextRig text;
  TestFontObject font;
  FontSet fonts = {};
  UiTextStyle style = {};
  LocTextSet texts;
  UiLayoutLoader loader = {};
  std::vector<UiImageRecord> images;
  UiManager manager;
  ScreenLog log;
  std::unique_ptr<ScreenDouble> screen;
  Bytes file;
  UiPage* page = nullptr;

  UiRig() {
    EXPECT_EQ(1, prims_2d_pool_create(text.d()));
    font.font.line_height = 10;
    fonts.count = 1;
    fonts.entries[0].loaded = &font.font;
    style.break_char = '|';
    for (float& c : style.colour) c = 1.0f;
    loct_set_init(&texts);
    ui_manager_init(&manager);
    manager.fonts = &fonts;
    manager.text_style = &style;
    manager.texts = &texts;
    manager.resources = &loader;
    screen = std::make_unique<ScreenDouble>(&manager, "a", &log);
    screen->table.draw = ui_default_draw;
  }
  ~UiRig() {
    ui_screen_free_pages(screen->screen());
    ui_manager_detach_layouts(&manager);
    prims_2d_pool_destroy(text.d());
  }
  DrawContext* d() { return text.d(); }
  void set_images(std::vector<UiImageRecord> records) {
    images = std::move(records);
    loader.images = images.data();
    loader.image_count = (uint32_t)images.size();
  }
  int load(const char* layout, const std::vector<Bytes>& nodes) { return load(name_hash(layout), nodes); }
  int load(uint32_t layout, const std::vector<Bytes>& nodes) {
    file = lui::file({{layout, lui::block(lui::node_list(nodes), lui::sequence_table({})), false}});
    if (!ui_manager_attach_layouts(&manager, file.data(), file.size())) return -1;
    return ui_page_load(&manager, &page, screen->screen(), layout, kOrigin);
  }
  UiElement* find(const char* name) { return find(name_hash(name)); }
  UiElement* find(uint32_t id) { return ui_page_find_element(&page->table, id); }
  // The main output of that size selected.
  void output(uint32_t w, uint32_t h) { text.rig.bind_main_output(w, h); }
  FrameVertex* vertices() { return (FrameVertex*)d()->frame_vertices; }
  uint32_t vertex_count() { return d()->frame_vertex_count; }

  static constexpr float kOrigin[3] = {0, 0, 0};
};

// The pen x of glyph i of the recorded sprites (their quads are centred on pen + 4 for the
// 8-wide test glyphs).
inline float glyph_left(const FrameVertex* v, uint32_t i) { return (v[4 * i].x + v[4 * i + 1].x) * 0.5f - 4.0f; }
inline float glyph_top(const FrameVertex* v, uint32_t i) { return (v[4 * i].y + v[4 * i + 2].y) * 0.5f - 5.0f; }

}  // namespace uirig
