// Laying out a centred five-option popup whose body is a 300-character UTF-16 text wrapped
// to its box: under 1 ms, as it runs inside one frame whenever a screen changes the content.
#include <benchmark/benchmark.h>

#include "tests/support/ui_widget_rig.h"
#include "ui/core/shell_context.h"
#include "ui/dialogs/popup.h"

namespace {

using lui::Bytes;

int answer(UiScreen*, UiScreen*, uint32_t, uint32_t* err) {
  *err = 0;
  return 1;
}

void PopupLayoutFiveOptionsWrappedBody(benchmark::State& state) {
  uirig::UiRig rig;
  rig.screen->table.child_event = answer;
  std::vector<Bytes> nodes;
  for (const char* s : {"popupTitle", "popupText", "popupPost", "StaticTextBoxLabel", "TextBoxPair", "buttons",
                        "EnterTextBox", "Option0", "Option1", "Option2", "Option3", "Option4"})
    nodes.push_back(uiwidget::label(name_hash(s)));
  nodes.push_back(uiwidget::menu(name_hash("Menu0000"), 0x240 | 0x200,
                                 {name_hash("TextBoxPair"), name_hash("Option0"), name_hash("Option1"),
                                  name_hash("Option2"), name_hash("Option3"), name_hash("Option4")}));
  Bytes file = lui::file({{name_hash("popup"), lui::block(lui::node_list(nodes), lui::sequence_table({})), false}});
  if (!ui_manager_attach_layouts(&rig.manager, file.data(), file.size())) {
    state.SkipWithError("the layout did not attach");
    return;
  }
  ShellContext shell{};
  int ui_block = 0;  // the page-load data a popup requires
  shell.ui_data = &ui_block;
  PopupBox* p = nullptr;
  uint32_t err = 0;
  if (!popup_init(&p, nullptr, &shell, nullptr, &rig.manager, rig.screen->screen(), &err)) {
    state.SkipWithError("no popup");
    return;
  }
  std::vector<uint16_t> body;
  while (body.size() < 300) {
    for (const char* w : {"Overwrite ", "the ", "saved ", "career ", "on ", "this ", "memory ", "unit? "})
      for (const char* c = w; *c && body.size() < 300; ++c) body.push_back((uint8_t)*c);
  }
  body.push_back(0);
  PopupContent c{};
  c.title = ui_text_bytes("Save");
  c.body = ui_text_wide(body.data());
  for (int i = 0; i < 5; ++i) c.options[i] = ui_text_bytes("Option text");
  c.option_count = 5;
  c.cancellable = 1;
  c.centred = 1;
  const ScreenHandlerTable* t = popup_handlers();
  int done = 0;
  if (!popup_set_content(p, &c, &err) || !t->activate(&p->base, &err) ||
      !t->show_step(&p->base, 1, &done, &err)) {
    state.SkipWithError("the popup did not lay out");
    return;
  }
  ui_page_find_element(&p->page->table, name_hash("popupText"))->size[0] = 300.0f;
  for (auto _ : state) {
    if (!popup_apply_content(p, &c, &err)) {
      state.SkipWithError("layout failed");
      break;
    }
    benchmark::DoNotOptimize(p->height);
  }
  ui_screen_free_pages(&p->base);
  p->page = nullptr;
  popup_destroy(&p, &err);
}
BENCHMARK(PopupLayoutFiveOptionsWrappedBody)->Unit(benchmark::kMicrosecond);

}  // namespace
