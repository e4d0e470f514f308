// A front end for the screen tests: a process over the widget rig's manager and its four
// pads, the shell context's links (sound holder, movie bits, the wait counter and the
// missing-controller index, menu memory), the renderer as the services' game record, and
// a layout file with the title, transition, white fade and side pages.
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include "files/boot/boot_neighbours.h"
#include "tests/support/loct_builder.h"
#include "tests/support/ui_widget_rig.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_layout.h"
#include "ui/shell/fe_process.h"
#include "ui/text/loc_text.h"

namespace ferig {

using lui::Bytes;

// The side layout, known by its hash only.
enum : uint32_t { kSideLayout = 91065277u };

// The process's destroy hooks: 0 while linked; else detached, its slot cleared while it
// still names the screen, freed.
inline int destroy_hook(void* user, UiScreen* s) {
  FrontEndProcess* p = reinterpret_cast<FrontEndProcess*>(static_cast<uint8_t*>(user) -
                                                          offsetof(FrontEndProcess, screen_hooks));
  if (s->linked) return 0;
  ui_screen_detach(s);
  if (p->transition_screen == s) p->transition_screen = nullptr;
  if (p->title == s) p->title = nullptr;
  free(s);
  return 1;
}

inline Bytes row(const char* name) { return uiwidget::label(name_hash(name)); }

// "06title": "Menu" over two rows, "tReal", and the opening action with an enter command
// at frame enter_frame (none when 0).
inline Bytes title_block(uint16_t enter_frame) {
  std::vector<Bytes> sequences = {lui::sequence(1, 0, {})};
  if (enter_frame) sequences.push_back(lui::sequence(2, enter_frame, {lui::command(66)}));
  return lui::block(lui::node_list({row("Menu0000"), row("Menu0001"),
                                    uiwidget::menu(name_hash("Menu"), 0x240,
                                                   {name_hash("Menu0000"), name_hash("Menu0001")}),
                                    uiwidget::label(name_hash("tReal"), 0x200)}),
                    lui::sequence_table(sequences));
}

inline Bytes plain_block() {
  return lui::block(lui::node_list({lui::group_node(5, 0x200, {})}), lui::sequence_table({lui::sequence(1, 0, {})}));
}

struct FeRig : uiwidget::WidgetRig {
  ShellContext ctx = {};
  ShellSoundHolder holder = {};
  ModuleServices services = {};
  FrontEndProcess* p = nullptr;
  UiPadRecord pads[4] = {};
  uint32_t ui_block[4] = {};  // the scene record's UI data block the page loads are handed
  Bytes layouts;

  explicit FeRig(uint16_t enter_frame = 0) {
    p = static_cast<FrontEndProcess*>(calloc(1, sizeof *p));
    p->ui = &manager;
    p->ctx = &ctx;
    for (auto& h : p->screen_hooks.hooks) h = destroy_hook;
    ctx.sound = &holder;
    ctx.counters[0] = 300;
    ctx.counters[1] = -1;
    ctx.movie_bits_link = &ctx.movie_bits;
    ctx.counter_links[0] = &ctx.counters[0];
    ctx.counter_links[1] = &ctx.counters[1];
    ctx.ui_data = ui_block;
    uint32_t err = 0;
    EXPECT_EQ(1, ui_menu_memory_create(&ctx.menu_memory, &err));
    ctx.services = &services;
    services.renderer = text.rig.renderer();
    pads[0] = record;
    input.pads = pads;
    layouts = lui::file({{name_hash("06title"), title_block(enter_frame)},
                         {name_hash("transition"), plain_block()},
                         {name_hash("whitefade"), plain_block()},
                         {kSideLayout, plain_block()}});
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, layouts.data(), layouts.size()));
  }
  ~FeRig() {
    ui_close_all(&manager);
    for (UiScreen* s = manager.side_first; s;) {
      UiScreen* next = s->next;
      ui_screen_unlink(s);
      s->destroy(s->destroy_data, s);
      s = next;
    }
    for (UiScreen** slot : {&p->title, &p->transition_screen})
      if (*slot) {
        ui_screen_unlink(*slot);
        (*slot)->destroy((*slot)->destroy_data, *slot);
      }
    ui_retire_flush(&manager);
    ui_menu_memory_free(&ctx.menu_memory);
    int32_t e = 0;
    if (loaded) loct_table_unload(&texts, 0, nullptr, &e);
    free(p);
  }
  // The two connect-controller texts and the press-start key in the text set.
  void load_texts(const char* second = "PAD %d") {
    LoctBuildShape shape;
    shape.rows = {{name_hash("kT_OVRCMNConnectControlXBOX"), "CONNECT"}, {name_hash("kT_OVRCMNConnectControl2"), second}};
    table = loct_build(shape);
    int32_t e = 0;
    EXPECT_EQ(1, loct_table_load_bytes(&texts, 0, table.data(), table.size(), &e));
    loaded = true;
  }
  std::vector<uint8_t> table;
  bool loaded = false;
  int frame(uint32_t* err) { return ui_manager_frame(&manager, &input, err); }
};

}  // namespace ferig
