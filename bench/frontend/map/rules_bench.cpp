// A rules row change (the blocks of the changed rule and the greying of eleven rows) must
// stay under 50 us, and a stakes panel's recolour under 20 us.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "frontend/map/brag_rights.h"
#include "frontend/map/event_rules.h"
#include "host/common/name_hash.h"
#include "tests/support/ui_widget_rig.h"
#include "ui/core/ui_choice.h"

namespace {

using lui::Bytes;

// Times a rule change on a generated eleven-row page and the recolouring of a stakes panel made of
// bare choices. These names are hashed to identify the rows, and with a suffix their parts, so the
// layout needs no shipped file. The rule benchmark loads that page and builds its list once, then
// repeats only the change.
const char* const kRows[RULE_ROWS] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a"};

// Each row yields a label, a choice and an element joining them by hash: row a uses at and ab.
// With the closing menu, which lists the row hashes, that makes 34 nodes.
Bytes rules_layout() {
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  for (const char* r : kRows) {
    const std::string t = std::string(r) + "t", b = std::string(r) + "b";
    nodes.push_back(uiwidget::label(name_hash(t.c_str())));
    nodes.push_back(uiwidget::choice(name_hash(b.c_str())));
    nodes.push_back(uiwidget::two_part(21, name_hash(r), 0x200, name_hash(t.c_str()), name_hash(b.c_str())));
    rows.push_back(name_hash(r));
  }
  nodes.push_back(uiwidget::menu(name_hash("Menu"), 0x240, rows));
  return lui::block(lui::node_list(nodes), lui::sequence_table({lui::sequence(1, 0, {})}));
}

void RulesRowChange(benchmark::State& state) {
  uiwidget::WidgetRig rig;
  const Bytes file = lui::file({{name_hash("11my_rules"), rules_layout()}});
  uint32_t n = 0, err = 0;
  const uint8_t* list = rules_list_for_slot(0, &n);
  EventRules rules = {};
  uint8_t blocks[RULE_BLOCKS] = {};
  uint8_t row_rules[RULE_ROWS] = {};
  if (!ui_manager_attach_layouts(&rig.manager, file.data(), file.size()) ||
      ui_page_load(&rig.manager, &rig.page, rig.screen->screen(), name_hash("11my_rules"), uirig::UiRig::kOrigin) !=
          UI_PAGE_OK ||
      !rules_list_build(rig.page, &rules, list, n, 0, blocks, row_rules, &err)) {
    state.SkipWithError("no rules page");
    return;
  }
  int32_t value = 0;
  int ok = 1;
  for (auto _ : state) {
    // Flipping between 0 and 1 makes every iteration a real change of the rule.
    value ^= 1;
    rules_set(&rules, 4, value);
    // The block update gets the value itself, so it must be the one just set. It runs before the
    // greying, which reads the blocks.
    rules_block_update(&rules, blocks, 4, value);
    ok &= rules_grey_update(rig.page, n, row_rules, blocks, &err);
  }
  if (!ok) state.SkipWithError("greying failed");
}
BENCHMARK(RulesRowChange)->Unit(benchmark::kMicrosecond);

void BragPanelRecolour(benchmark::State& state) {
  static const float kBase[3] = {0, 0, 0};
  UiChoice choices[BRAG_ITEMS];
  BragPanel panel = {};
  for (uint32_t i = 0; i < BRAG_ITEMS; ++i) {
    ui_choice_init(&choices[i], nullptr, kBase);
    panel.items[i] = &choices[i];
  }
  // 0x7F sets the seven lowest bits of the mask.
  panel.mask = 0x7F;
  for (auto _ : state) {
    brag_panel_colour(&panel);
    // Reading a colour back keeps the compiler from dropping the recolouring as unused work.
    benchmark::DoNotOptimize(choices[0].base.color[1]);
  }
}
BENCHMARK(BragPanelRecolour)->Unit(benchmark::kMicrosecond);

}  // namespace
