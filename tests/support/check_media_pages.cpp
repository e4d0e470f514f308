#include "tests/support/check_media_pages.h"

#include <string>

#include "frontend/core/fe_routing.h"
#include "frontend/menus/fe_menus.h"
#include "host/common/name_hash.h"
#include "tests/support/lui_builder.h"

const char kCheckMediaBonusMovie[] = "data/movies/vykxsell.mad";

namespace {

using lui::Bytes;

// Layout opcodes: stop the request, move the screen to its enter phase, close it.
enum : uint8_t { OP_STOP = 16, OP_CLOSE = 65, OP_ENTER = 66 };
// The frame of every page's "TransitionOut": past what an opening ever reaches (each stops).
const uint16_t kLeaveFrame = 100;
const uint16_t kNone = 0xFFFF;
// The image the settings page's glyphs copy (texture 0 of the front end's container).
const uint32_t kGlyphImage = 0x51;

// A label node: font 0, no shadow, the text of that key.
Bytes label(uint32_t id, uint32_t flags = 0x240, uint32_t text = 0, const std::vector<uint16_t>& slots = {}) {
  Bytes d = {0, 0, 0, 0};
  lui::put32(d, text);
  return lui::node(23, id, flags, d, slots);
}

Bytes menu(uint32_t id, const std::vector<uint32_t>& rows) {
  Bytes d;
  lui::put32(d, (uint32_t)rows.size());
  for (uint32_t r : rows) lui::put32(d, r);
  return lui::node(19, id, 0x240, d);
}

Bytes image(uint32_t id) {
  Bytes d = {0, 0, 0, 0};
  lui::put32(d, kGlyphImage);
  lui::put16(d, 100);
  lui::put16(d, 100);
  return lui::node(17, id, 0x240, d);
}

// A row's press actions (slots 2 and 3: UINext and UIPrevious) that leave the page.
std::vector<uint16_t> leaves(bool next, bool previous) {
  return {kNone, kNone, next ? kLeaveFrame : kNone, previous ? kLeaveFrame : kNone};
}

// The opening (stopped at once, after the enter command when the page moves its screen on)
// and "TransitionOut", which closes the page's screen.
Bytes sequences(bool enters) {
  std::vector<Bytes> opening;
  if (enters) opening.push_back(lui::command(OP_ENTER));
  opening.push_back(lui::command(OP_STOP));
  return lui::sequence_table({lui::sequence(1, 0, opening),
                              lui::sequence(name_hash("TransitionOut"), kLeaveFrame, {lui::command(OP_CLOSE)})});
}

lui::Layout page(const char* name, const std::vector<Bytes>& nodes, bool enters = true) {
  return {name_hash(name), lui::block(lui::node_list(nodes), sequences(enters)), false};
}

// The title: the menu "Menu" over its one row "Menu0000" (the row the title makes active once
// its wait ends), a plain group, and the start prompt "tReal", whose text the title names.
// The title's own wait moves it on; the row's press leaves it for the screen it opened.
lui::Layout title() {
  return page("06title",
              {lui::group_node(name_hash("Menu0000"), 0x200, {}, leaves(true, false)),
               menu(name_hash("Menu"), {name_hash("Menu0000")}), label(name_hash("tReal"), 0x200)},
              false);
}

// The start-up autoload: its menu and its message line; the screen steps itself.
lui::Layout autoload() {
  return page("06bAutoload",
              {label(name_hash("0"), 0x240), menu(name_hash("Menu0000"), {name_hash("0")}),
               label(name_hash("mc messages"), 0x240)},
              false);
}

const char* const kModes[5] = {"1conquer", "2quick play", "3multi play", "4bonus material", "5online"};
const char* const kModeKeys[5] = {"kT_07Conquer", "kT_07QuickPlay", "kT_07MultiPlay", "kT_07Bonus", "kT_07Online"};
const char* const kModeTexts[5] = {"CONQUER THE MOUNTAIN", "QUICK PLAY", "MULTIPLAYER", "BONUS MATERIAL", "ONLINE"};

uint32_t mode_text(uint32_t i) { return name_hash(kModeKeys[i]); }

// The main menu: the five modes, the hint template the settings hint copies, the highlight
// and the two button glyphs the settings page shows.
lui::Layout main_menu() {
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  for (uint32_t i = 0; i < 5; ++i) {
    nodes.push_back(label(name_hash(kModes[i]), 0x240, mode_text(i), leaves(true, true)));
    rows.push_back(name_hash(kModes[i]));
  }
  nodes.push_back(menu(name_hash("Menu"), rows));
  nodes.push_back(label(MAIN_MENU_HINT_TEMPLATE, 0x240));
  nodes.push_back(label(name_hash("hl"), 0x240));
  nodes.push_back(image(name_hash("xba")));
  nodes.push_back(image(name_hash("xbb")));
  return page("07main_men", nodes);
}

// The video settings page: its template labels, the highlight and the panel shape behind it.
// It runs its frames 0 and 1 (plays and sets only) and steps itself.
lui::Layout settings() {
  Bytes panel = {4, 2, 1, 0, 0, 1, 2, 0, 2, 3};
  std::vector<Bytes> nodes = {label(156101203u, 0x205), label(196522436u, 0x21F), label(54620532u, 0x204),
                              label(110808947u, 0x206), label(207312628u, 0x200), lui::node(24, 1772u, 0x200, panel)};
  return {name_hash("19game_opt"),
          lui::block(lui::node_list(nodes), lui::sequence_table({lui::sequence(1, 0, {}), lui::sequence(2, 1, {})})),
          false};
}

// The bonus material: three rows, one movie each; back leaves.
lui::Layout bonus() {
  std::vector<Bytes> nodes;
  for (const char* row : {"1", "2", "3"}) nodes.push_back(label(name_hash(row), 0x240, 0, leaves(false, true)));
  nodes.push_back(menu(name_hash("Menu"), {name_hash("1"), name_hash("2"), name_hash("3")}));
  return page("146Bonusmat", nodes);
}

// The options menu: its eight rows (the seventh the credits); a row leads on and leaves.
lui::Layout options() {
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  for (const char* row : {"1", "2", "3", "4", "5", "6", "7", "8"}) {
    nodes.push_back(label(name_hash(row), 0x240, 0, leaves(true, false)));
    rows.push_back(name_hash(row));
  }
  nodes.push_back(menu(name_hash("Menu"), rows));
  return page("18options", nodes);
}

// The credits: the scrolling list the screen draws its lines from, the marker picture and a
// menu whose one row takes the back press.
lui::Layout credits() {
  Bytes list = {0, 0, 0, 0};
  lui::put32(list, 0);
  for (uint8_t c : {255, 255, 255, 255}) list.push_back(c);
  return page("26credits", {lui::node(32, name_hash("TextScroll"), 0x200, list), label(name_hash("Bitmap0001"), 0x200),
                            label(name_hash("back"), 0x240, 0, leaves(false, true)),
                            menu(name_hash("Menu"), {name_hash("back")})});
}

// A meter "name" over its frame and fill parts.
void meter(std::vector<Bytes>& nodes, const std::string& name) {
  const uint32_t frame = name_hash((name + " frame").c_str()), fill = name_hash((name + " fill").c_str());
  nodes.push_back(lui::group_node(frame, 0x200, {}));
  nodes.push_back(lui::group_node(fill, 0x200, {}));
  Bytes d;
  lui::put32(d, frame);
  lui::put32(d, fill);
  nodes.push_back(lui::node(25, name_hash(name.c_str()), 0x200, d));
}

// The character select: the seven attribute pairs and the overall one, each a number and a
// meter, the ten riders' rows (a row's press leaves for the screen it opened) and the titles.
lui::Layout character_select() {
  std::vector<Bytes> nodes;
  for (uint32_t j = 0; j < 7; ++j) {
    nodes.push_back(label(name_hash(("NumAttr" + std::to_string(j)).c_str()), 0x200));
    meter(nodes, std::to_string(j) + "pb");
  }
  nodes.push_back(label(name_hash("NumAttrOver"), 0x200));
  meter(nodes, "overall");
  std::vector<uint32_t> rows;
  for (uint32_t f = 0; f < 10; ++f) {
    nodes.push_back(label(name_hash(std::to_string(f).c_str()), 0x240, 0, leaves(true, true)));
    rows.push_back(name_hash(std::to_string(f).c_str()));
  }
  nodes.push_back(menu(name_hash("Menu"), rows));
  for (const char* n : {"titlesel_character", "titlesel_character_multi"}) nodes.push_back(label(name_hash(n), 0x200));
  return page("08sel_char", nodes);
}

// The rider set-up: the rider's name, the title and the four choices (a press leaves for the
// screen it opened).
lui::Layout rider_setup() {
  std::vector<Bytes> nodes = {label(name_hash("rider name"), 0x200), label(name_hash("title"), 0x200)};
  std::vector<uint32_t> rows;
  for (const char* item : {"Option_Continue", "Option_Equip", "Option_Rider", "Option_Radio"}) {
    nodes.push_back(label(name_hash(item), 0x240, 0, leaves(true, true)));
    rows.push_back(name_hash(item));
  }
  nodes.push_back(menu(name_hash("Menu"), rows));
  return page("09set_char", nodes);
}

}  // namespace

std::vector<uint8_t> check_media_frontend_layouts() {
  std::vector<lui::Layout> layouts = {title(),   autoload(), main_menu(),        settings(),   bonus(),
                                      options(), credits(),  character_select(), rider_setup()};
  for (uint32_t hash : {name_hash("transition"), name_hash("whitefade"), (uint32_t)FE_SIDE_LAYOUT})
    layouts.push_back({hash, lui::block(lui::node_list({}), lui::sequence_table({})), false});
  return lui::file(layouts, lui::animation_table({}), {{kGlyphImage, 0, 0.0f, 0.0f, 1.0f, 1.0f}});
}

std::vector<LoctBuildRow> check_media_frontend_texts() {
  std::vector<LoctBuildRow> rows = {{1000, "text 0"}, {name_hash("kT_FEPressSTARTXBOX"), "PRESS START"}};
  for (uint32_t i = 0; i < 5; ++i) rows.push_back({mode_text(i), kModeTexts[i]});
  return rows;
}
