// The "popup" page the popup box is built from, as the tests lay it out: its labels, the
// entry field and the option menu over the entry row and Option0..Option4.
#pragma once

#include <vector>

#include "host/common/name_hash.h"
#include "tests/support/ui_widget_rig.h"

namespace popuppage {

inline std::vector<lui::Bytes> nodes(bool with_entry_box = true) {
  std::vector<lui::Bytes> n;
  for (const char* s : {"popupTitle", "popupText", "popupPost", "StaticTextBoxLabel", "TextBoxPair", "buttons",
                        "Option0", "Option1", "Option2", "Option3", "Option4"})
    n.push_back(uiwidget::label(name_hash(s)));
  if (with_entry_box) n.push_back(uiwidget::label(name_hash("EnterTextBox")));
  n.push_back(uiwidget::menu(name_hash("Menu0000"), 0x240 | 0x200,
                             {name_hash("TextBoxPair"), name_hash("Option0"), name_hash("Option1"),
                              name_hash("Option2"), name_hash("Option3"), name_hash("Option4")}));
  return n;
}

// The layout file holding only that page.
inline lui::Bytes file(bool with_entry_box = true) {
  return lui::file(
      {{name_hash("popup"), lui::block(lui::node_list(nodes(with_entry_box)), lui::sequence_table({})), false}});
}

}  // namespace popuppage
