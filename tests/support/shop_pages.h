// The layouts of the trick shop, the audio menu and the song list, built from the element
// names the screens look up: labels, the icon and button images and the menus.
#pragma once

#include <string>
#include <vector>

#include "tests/support/lodge_rig.h"

namespace shoprig {

using lodgerig::numbered;
using lui::Bytes;

// The name goes in only as a hash, so a spelling that differs from the one a screen looks up gives
// a node that is never found.
inline Bytes image_node(const char* name) {
  Bytes d = {0, 0, 0, 0};
  lui::put32(d, 1);
  lui::put16(d, 100);
  lui::put16(d, 100);
  return lui::node(17, name_hash(name), 0x200, d);
}

// Each row is used twice, as a node of its own and as a name hash in the menu's list. Both follow
// the order of rows, so a row's index is also its place in the menu. Labels and images are plain
// nodes outside the menu.
inline Bytes layout(const std::vector<std::string>& labels, const std::vector<std::string>& images, const char* menu,
                    const std::vector<std::string>& rows) {
  std::vector<Bytes> nodes;
  for (const std::string& l : labels) nodes.push_back(ferig::row(l.c_str()));
  for (const std::string& i : images) nodes.push_back(image_node(i.c_str()));
  std::vector<uint32_t> ids;
  for (const std::string& r : rows) {
    nodes.push_back(ferig::row(r.c_str()));
    ids.push_back(name_hash(r.c_str()));
  }
  nodes.push_back(uiwidget::menu(name_hash(menu), 0x240, ids));
  return lui::block(lui::node_list(nodes), lui::sequence_table({lui::sequence(1, 0, {})}));
}

inline Bytes audio_page() {
  std::vector<std::string> images;
  // Gives 0box to 3box, one image fewer than the menu has rows.
  for (uint32_t b = 0; b < 4; ++b) images.push_back(numbered("%ubox", b));
  return layout({"helptext"}, images, "Menu", {"radio big", "request line", "big mountain", "playlist", "edit req"});
}

inline Bytes radio_page() {
  std::vector<std::string> labels = {"helptext", "song list", "CurrentSong", "CurrentArtist", "cost_answer",
                                     "you have_answer", "singer", "song by", "cost", "you have", "free songs",
                                     "num_songs", "btext_select", "btext_preview", "xby", "xba", "arr_up",
                                     "arr_down"};
  std::vector<std::string> images, rows;
  for (uint32_t t = 0; t < 6; ++t) labels.push_back(numbered("%ufree", t));
  // Image and row share a number, so 3box goes with songs3, and the menu holds the rows songs0 to
  // songs7 in order.
  for (uint32_t i = 0; i < 8; ++i) {
    images.push_back(numbered("%ubox", i));
    rows.push_back(numbered("songs%u", i));
  }
  return layout(labels, images, "Menu0000", rows);
}

// Assembled by hand because layout makes a single menu, while this page needs two: MenuMain over
// the seven grab rows and MenuTrick over the nine trick rows.
inline Bytes shop_page() {
  std::vector<Bytes> nodes;
  for (const char* l : {"helptext_choose", "helptext_custom", "cost_num", "cost_text", "have_num", "have_text",
                        "btext5", "xby", "inst0", "inst1", "inst2_xbox", "hilite left", "hilite right",
                        "To Execute info", "Checkboxes"})
    nodes.push_back(ferig::row(l));
  for (const char* i : {"InstBtn0", "InstBtn1", "InstBtn2"}) nodes.push_back(image_node(i));
  std::vector<uint32_t> grabs, tricks;
  // This order becomes the order of MenuMain's entries, with done as the seventh and last.
  for (const char* g : {"mute", "indy", "stalefish", "method", "nose", "tail", "done"}) {
    nodes.push_back(ferig::row(g));
    grabs.push_back(name_hash(g));
  }
  nodes.push_back(uiwidget::menu(name_hash("MenuMain"), 0x240, grabs));
  // Each trick adds an image and a row with the same two-digit number, such as ck03 and Trick03.
  // Only the row's hash goes into the menu, so the images are reached by name alone. The temporary
  // strings live until the end of each full expression, which covers the calls using their c_str.
  for (uint32_t i = 0; i < 9; ++i) {
    nodes.push_back(image_node(numbered("ck%02u", i).c_str()));
    nodes.push_back(ferig::row(numbered("Trick%02u", i).c_str()));
    tricks.push_back(name_hash(numbered("Trick%02u", i).c_str()));
  }
  nodes.push_back(uiwidget::menu(name_hash("MenuTrick"), 0x240, tricks));
  return lui::block(lui::node_list(nodes), lui::sequence_table({lui::sequence(1, 0, {})}));
}

}  // namespace shoprig
