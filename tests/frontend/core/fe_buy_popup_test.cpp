/*
 * Opens the purchase popup on a screen rig with a synthetic layout and follows it through
 * activation, menu events, drawing and close. Opening fills the rig's popup slot, activation finds
 * the page and sets its labels, and the handler table then serves events on that page. A popup
 * must be unlinked before it can be closed or destroyed. The last tests cover the pad check, which
 * leaves the port of a missing pad in counters[1] and latches its failures in the manager.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_routing.h"
#include "host/common/name_hash.h"
#include "tests/support/fe_data_rig.h"
#include "tests/support/fe_screen_rig.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/shell/screen_switchboard.h"

namespace {

using ferig::row;
using lui::Bytes;

// Places the language number at bit 22 of the options word: language(2) is 0x800000.
uint32_t language(uint32_t n) { return n << 22; }

// "139buy_popup": its eight labels and a "Menu" of "yes" and "no".
Bytes popup_block(bool type_is_label = true) {
  std::vector<Bytes> nodes;
  for (const char* n : {"item name", "question", "group credit", "group cash", "cost_answer", "you have_answer",
                        "credits remain", "yes", "no"})
    nodes.push_back(row(n));
  // The group node keeps the name hash of the label, so a lookup succeeds but finds an element of
  // the wrong type.
  nodes.push_back(type_is_label ? row("item type") : lui::group_node(name_hash("item type"), 0x200, {}));
  nodes.push_back(uiwidget::menu(name_hash("Menu"), 0x240, {name_hash("yes"), name_hash("no")}));
  return lui::block(lui::node_list(nodes), lui::sequence_table({lui::sequence(1, 0, {})}));
}

// The screen rig with the routing record, a game-data service whose first player rides on
// port 0, a disconnected pad on port 1 and the popup's layout.
struct BuyRig : ferig::FeRig {
  fedata::DataRig data;
  FeInputRouting routing = {};
  std::unique_ptr<PadState> absent = std::make_unique<PadState>();
  Bytes file;
  BuyPopup* popup = nullptr;
  // ASSERT macros return from the function and cannot be used in a constructor, so the outcome is
  // kept here for the tests to assert.
  bool started = false;

  explicit BuyRig(bool with_layout = true, bool type_is_label = true) {
    fe_routing_init(&routing, nullptr);
    ui_manager_set_routing(&routing, &manager);
    pads[1] = {record.input_map, record.input_state, absent.get()};
    ctx.pads = pads;
    // The base rig's layouts are detached first so that the file built below takes their place.
    ui_manager_detach_layouts(&manager);
    std::vector<lui::Layout> pages = {{name_hash("transition"), ferig::plain_block()}};
    // Without this page the popup still opens, but its activation fails.
    if (with_layout) pages.push_back({name_hash("139buy_popup"), popup_block(type_is_label)});
    // Kept in a member because the manager is handed a pointer to these bytes; they last as long
    // as the rig.
    file = lui::file(pages);
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, file.data(), file.size()));
    started = data.start();
    EXPECT_TRUE(started) << data.error;
    services.game_data = data.service;
    data.session.players[0].port = 0;
    data.session.players[1].port = 1;
  }
  // Unlinks first, because the close refuses a linked popup. If a test has already closed it, the
  // slot is null and nothing is done here.
  ~BuyRig() {
    if (popup) {
      ui_screen_unlink(&popup->base);
      uint32_t err = 0;
      EXPECT_EQ(1, buy_popup_close(&popup, &err));
    }
  }
  UiScreen* parent() { return screen->screen(); }
  // Opens into the rig's own slot, so a second call without a close in between is refused.
  int open(const BuyRequest& r, uint32_t player = 0, uint32_t* err = nullptr) {
    uint32_t e = 0;
    return buy_popup_open(&popup, p, parent(), player, &r, err ? err : &e);
  }
  int activate(uint32_t* err) { return popup->base.handlers->activate(&popup->base, err); }
  UiLabel* label(const char* name) {
    // The cast checks nothing, so pass only names that the layout defines as labels.
    return reinterpret_cast<UiLabel*>(ui_page_find_element(&popup->page->table, name_hash(name)));
  }
  std::string shown(const char* name) {
    std::string s;
    const UiLabel* l = label(name);
    if (!l || !l->text) return s;
    // Stops at a zero or before the last unit of the buffer: with a buffer_length of 4, indexes 0
    // to 2 are read. A length of 0 gives an empty string. Narrowing to char suits the ASCII texts
    // expected here.
    for (uint32_t i = 0; i + 1 < l->buffer_length && l->text[i]; ++i) s += (char)l->text[i];
    return s;
  }
  bool visible(const char* name) { return (label(name)->base.flags & UI_ELEMENT_VISIBLE) != 0; }
};

// The default of zero credits selects the cash display; a nonzero count selects the credit
// display.
BuyRequest request(uint32_t credits = 0, int32_t cost = 5000, int32_t have = 12000) {
  return BuyRequest{"Red Board", "kT_CMNItemColon", "kT_OVRCMNBuyItem", cost, have, credits};
}

TEST(BuyPopup, OpensAsAChildWithItsPlayerAndPadMask) {
  BuyRig rig;
  ASSERT_TRUE(rig.started);
  uint32_t err = 0;
  // Set before the open, which copies the mask of player 1 into the screen.
  ASSERT_EQ(1, fe_routing_set_pad_mask(&rig.routing, 1, 0x5, &err));
  // A stale value, to show that opening resets the missing-pad index to -1.
  rig.ctx.counters[1] = 3;
  ASSERT_EQ(1, rig.open(request(), 1, &err)) << err;
  BuyPopup* b = rig.popup;
  EXPECT_EQ((uint32_t)SCREEN_BUY_POPUP, b->base.identity);
  EXPECT_EQ(1, b->player);
  EXPECT_EQ(1, b->base.player);
  EXPECT_EQ(0x5, b->base.pad_mask);
  EXPECT_EQ(-1, rig.ctx.counters[1]);
  EXPECT_EQ(b->owner, &rig.popup);
  EXPECT_EQ(rig.parent(), b->base.parent);
  EXPECT_TRUE(b->base.linked);
  EXPECT_EQ(rig.manager.stack_first, &b->base);
  EXPECT_STREQ("Red Board", b->name);
  EXPECT_EQ(name_hash("kT_CMNItemColon"), b->type_text);
  EXPECT_EQ(&b->base, buy_popup_identity(b));
  EXPECT_EQ(nullptr, buy_popup_identity(nullptr));
  EXPECT_EQ(0, buy_popup_confirmed(nullptr));
  // A taken slot refuses a second popup; a linked one cannot be closed.
  EXPECT_EQ(0, rig.open(request(), 0, &err));
  EXPECT_EQ(22u, err);
  // A second pointer to the same popup. Closing through it must also clear rig.popup, which the
  // popup reaches through its owner field.
  BuyPopup* holder = b;
  EXPECT_EQ(0, buy_popup_close(&holder, &err));
  EXPECT_EQ(16u, err);
  // Unlinked, the close frees it, clears the owner's slot and the holder.
  ui_screen_unlink(&b->base);
  EXPECT_EQ(1, buy_popup_close(&holder, &err));
  EXPECT_EQ(nullptr, holder);
  EXPECT_EQ(nullptr, rig.popup);
  EXPECT_EQ(1, buy_popup_close(&holder, &err));  // empty: done
}

TEST(BuyPopup, RefusalsBeforeAnythingIsMade) {
  BuyRig rig;
  ASSERT_TRUE(rig.started);
  // The two lengths straddle the limit: 127 characters are accepted at the end of the test and 128
  // are refused with 132.
  std::string name127(127, 'n'), name128(128, 'n');
  // Supplies a parent screen that belongs to a different manager.
  uiwidget::WidgetRig other;
  struct Case {
    const char* what;
    BuyRequest r;
    uint32_t player;
    bool other_parent, no_routing;
    uint32_t err;
  } cases[] = {
      {"player 2", request(), 2, false, false, 22},
      {"no name", {nullptr, "k", "q", 0, 0, 0}, 0, false, false, 22},
      {"no type", {"n", nullptr, "q", 0, 0, 0}, 0, false, false, 22},
      {"no question", {"n", "k", nullptr, 0, 0, 0}, 0, false, false, 22},
      {"another manager's parent", request(), 0, true, false, 22},
      {"no routing", request(), 0, false, true, 22},
      {"128 characters", {name128.c_str(), "k", "q", 0, 0, 0}, 0, false, false, 132},
  };
  for (const Case& c : cases) {
    // The popup finds its routing through the manager's event sink, so a null sink stands for
    // missing routing.
    rig.manager.event_sink = c.no_routing ? nullptr : &rig.routing;
    uint32_t err = 0;
    UiScreen* parent = c.other_parent ? other.screen->screen() : rig.parent();
    EXPECT_EQ(0, buy_popup_open(&rig.popup, rig.p, parent, c.player, &c.r, &err)) << c.what;
    EXPECT_EQ(c.err, err) << c.what;
    // A refusal must leave the slot empty; otherwise the next case would be refused for a taken
    // slot and prove nothing.
    EXPECT_EQ(nullptr, rig.popup) << c.what;
  }
  rig.manager.event_sink = &rig.routing;
  uint32_t err = 0;
  EXPECT_EQ(0, buy_popup_open(&rig.popup, nullptr, rig.parent(), 0, &cases[0].r, &err));
  EXPECT_EQ(22u, err);
  const BuyRequest r = {name127.c_str(), "k", "q", 0, 0, 0};
  ASSERT_EQ(1, rig.open(r, 0, &err)) << err;
  EXPECT_EQ(127u, strlen(rig.popup->name));
}

TEST(BuyPopup, ElementsShowCreditsOrCostAndCash) {
  struct Case {
    uint32_t credits;
    int32_t cost, have;
    uint32_t options;
    const char *cost_text, *have_text, *credits_text;
  } cases[] = {
      {3, 5000, 100, 0, "", "", "3"},
      {0, 5000, 1234567, language(0), "$ 5,000", "$ 1,234,567", ""},
      {0, 5000, -1234, language(1), "5 000 $", "-1 234 $", ""},
      {0, 5000, 1234567, language(2), "$ 5.000", "$ 1.234.567", ""},
  };
  for (const Case& c : cases) {
    BuyRig rig;
    ASSERT_TRUE(rig.started);
    // Set before the open and the activation, so the amounts are formatted in the language of the
    // case.
    rig.data.options.words[0] = c.options;
    uint32_t err = 0;
    ASSERT_EQ(1, rig.open(request(c.credits, c.cost, c.have), 0, &err)) << err;
    ASSERT_EQ(1, rig.activate(&err)) << err;
    ASSERT_NE(nullptr, rig.popup->page);
    EXPECT_EQ(c.cost_text, rig.shown("cost_answer")) << c.credits << " " << c.options;
    EXPECT_EQ(c.have_text, rig.shown("you have_answer")) << c.credits << " " << c.options;
    EXPECT_EQ(c.credits_text, rig.shown("credits remain")) << c.credits;
    EXPECT_EQ(c.credits != 0, rig.visible("group credit")) << c.credits;
    EXPECT_EQ(c.credits == 0, rig.visible("group cash")) << c.credits;
    EXPECT_EQ("Red Board", rig.shown("item name"));
    EXPECT_EQ(name_hash("kT_CMNItemColon"), rig.label("item type")->text_id);
    EXPECT_EQ(name_hash("kT_OVRCMNBuyItem"), rig.label("question")->text_id);
  }
}

TEST(BuyPopup, AnEmptyQuestionKeyGivesAnEmptyTextAndLiteralsNeedTheFont) {
  {
    BuyRig rig;
    ASSERT_TRUE(rig.started);
    uint32_t err = 0;
    BuyRequest r = request();
    r.question_key = "";
    ASSERT_EQ(1, rig.open(r, 0, &err)) << err;
    ASSERT_EQ(1, rig.activate(&err)) << err;
    EXPECT_EQ(0u, rig.label("question")->text_id);
    EXPECT_EQ("", rig.shown("question"));
  }
  {
    BuyRig rig;
    ASSERT_TRUE(rig.started);
    uint32_t err = 0;
    ASSERT_EQ(1, rig.open(request(), 0, &err)) << err;
    ASSERT_EQ(1, rig.activate(&err)) << err;
    // Removed after a successful activation, then the elements are configured again directly. The
    // item name is literal text and fails without a style.
    rig.manager.text_style = nullptr;
    UiScreen* s = &rig.popup->base;
    EXPECT_EQ(0, s->handlers->element_config(s, rig.label("item name"), &err));
    EXPECT_EQ(22u, err);
    EXPECT_EQ(1, s->handlers->element_config(s, rig.label("item type"), &err));  // a key needs no font
    EXPECT_EQ(0, s->handlers->element_config(s, nullptr, &err));
  }
}

TEST(BuyPopup, TheActivationLatchesItsFirstFailure) {
  {
    BuyRig rig(false);
    ASSERT_TRUE(rig.started);
    uint32_t err = 0;
    ASSERT_EQ(1, rig.open(request(), 0, &err)) << err;
    EXPECT_EQ(0, rig.activate(&err));
    // The test does not fix the code itself, only that it is nonzero, is stored in the popup and
    // comes back from a second activation.
    const uint32_t first = err;
    EXPECT_NE(0u, first);
    EXPECT_EQ(first, rig.popup->error);
    EXPECT_EQ(0, rig.activate(&err));
    EXPECT_EQ(first, err);
  }
  {
    BuyRig rig(true, false);  // "item type" is no label
    ASSERT_TRUE(rig.started);
    uint32_t err = 0;
    ASSERT_EQ(1, rig.open(request(), 0, &err)) << err;
    EXPECT_EQ(0, rig.activate(&err));
    EXPECT_EQ(22u, err);
  }
  {
    BuyRig rig;
    ASSERT_TRUE(rig.started);
    uint32_t err = 0;
    ASSERT_EQ(1, rig.open(request(), 0, &err)) << err;
    ASSERT_EQ(1, rig.activate(&err)) << err;
    EXPECT_EQ(2u, rig.popup->activate_step);
    ASSERT_EQ(1, rig.activate(&err));  // done stays done
    // Release takes the activation back: the step returns to 0 and the page pointer is cleared,
    // while the popup itself stays allocated.
    ASSERT_EQ(1, rig.popup->base.handlers->release(&rig.popup->base, &err));
    EXPECT_EQ(0u, rig.popup->activate_step);
    EXPECT_EQ(nullptr, rig.popup->page);
  }
}

TEST(BuyPopup, OnlyYesConfirmsAndTheMenuQueries) {
  BuyRig rig;
  ASSERT_TRUE(rig.started);
  uint32_t err = 0;
  ASSERT_EQ(1, rig.open(request(), 0, &err)) << err;
  ASSERT_EQ(1, rig.activate(&err)) << err;
  const ScreenHandlerTable* t = rig.popup->base.handlers;
  UiScreen* s = &rig.popup->base;
  UiElement* yes = ui_page_find_element(&rig.popup->page->table, name_hash("yes"));
  UiElement* no = ui_page_find_element(&rig.popup->page->table, name_hash("no"));
  // Event 4 is accepted but changes nothing; event 5 is the one that records the choice. A later
  // "no" withdraws an earlier "yes".
  EXPECT_EQ(1, t->item_event(s, yes, 4, &err));  // not UINext
  EXPECT_EQ(0, buy_popup_confirmed(rig.popup));
  EXPECT_EQ(1, t->item_event(s, yes, 5, &err));
  EXPECT_EQ(1, buy_popup_confirmed(rig.popup));
  EXPECT_EQ(1, t->item_event(s, no, 5, &err));
  EXPECT_EQ(0, buy_popup_confirmed(rig.popup));
  for (uint32_t kind = 0; kind < 12; ++kind) {
    uint32_t flags = 0;
    EXPECT_EQ(1, t->menu_scroll(s, nullptr, kind, 0, &flags, &err));
    // 257 is 256 plus bit 0. Kinds 7 to 9 leave bit 0 out, and the other kinds below 12 set it.
    EXPECT_EQ(kind >= 7 && kind <= 9 ? 256u : 257u, flags) << kind;
  }
  uint32_t flags = 0;
  EXPECT_EQ(1, t->toggle_changed(s, nullptr, 1, &flags, &err));
  EXPECT_EQ(257u, flags);
  flags = 0;
  EXPECT_EQ(1, t->choice_changed(s, nullptr, 1, &flags, &err));
  EXPECT_EQ(257u, flags);
  EXPECT_EQ(0, t->layout_event(s, rig.popup->page, 3));
  // The cursor of "Menu" survives a close and a new enter.
  UiMenu* menu = reinterpret_cast<UiMenu*>(ui_page_find_element(&rig.popup->page->table, name_hash("Menu")));
  menu->cursor = 1;
  // This is the screen's close handler, not buy_popup_close: it saves the cursor in the menu
  // memory and leaves the popup allocated.
  t->close(s, 0);
  EXPECT_EQ(1, rig.ctx.menu_memory.bytes[SCREEN_BUY_POPUP]);
  // Both fields are wiped so that the 1 found after the enter can only have come from the memory.
  menu->cursor = 0;
  menu->pending = UI_MENU_NO_CURSOR;
  ASSERT_EQ(1, t->enter(s, 0, &err)) << err;
  // The restored cursor may already be applied or still be pending, and either is accepted.
  EXPECT_EQ(1, menu->cursor == 1 || menu->pending == 1);
  EXPECT_TRUE(rig.popup->page->root.flags & UI_ELEMENT_ACTIVE);

}

TEST(BuyPopup, TheDestroyCallbackFreesOnceUnlinked) {
  BuyRig rig;
  ASSERT_TRUE(rig.started);
  uint32_t err = 0;
  ASSERT_EQ(1, rig.open(request(), 0, &err)) << err;
  UiScreen* s = &rig.popup->base;
  // While linked, the callback refuses and returns 0. Once unlinked, it frees the popup and clears
  // rig.popup, so the rig's destructor has nothing left to close.
  EXPECT_EQ(0, s->destroy(s->destroy_data, s));
  ui_screen_unlink(s);
  EXPECT_EQ(1, s->destroy(s->destroy_data, s));
  EXPECT_EQ(nullptr, rig.popup);
}

// Adds what drawing needs on top of the popup rig: a usable font under the name "fefont", the
// texts and a 640 by 480 output.
struct DrawRig : BuyRig {
  DrawRig() {
    fonts.entries[0].hash = name_hash("fefont");
    font.font.usable = 1;
    font.font.style.reserved[0] = font.font.style.reserved[1] = 1.0f;
    load_texts();
    output(640, 480);
  }
};

TEST(FePlayerPadCheck, ADisconnectedPadBecomesTheMissingIndexAndItsMessageIsDrawn) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  uint32_t err = 0;
  ASSERT_EQ(1, rig.open(request(), 0, &err)) << err;
  ASSERT_EQ(1, rig.activate(&err)) << err;
  UiScreen* s = &rig.popup->base;
  // Starts from a stale index, so the -1 below shows that the update cleared it.
  rig.ctx.counters[1] = 2;
  // Player 0's port 0 is connected.
  EXPECT_EQ(1, s->handlers->input_update(&rig.input, s));
  EXPECT_EQ(-1, rig.ctx.counters[1]);
  s->handlers->draw(s, rig.d(), &rig.text.list);
  const uint32_t without = rig.vertex_count();
  // Port 1's pad is gone.
  rig.data.session.players[0].port = 1;
  EXPECT_EQ(1, s->handlers->input_update(&rig.input, s));
  EXPECT_EQ(1, rig.ctx.counters[1]);
  s->handlers->draw(s, rig.d(), &rig.text.list);
  // The vertex count accumulates over both draws. If the first draw gave 100, 252 are expected
  // now: 200 for the two pages and 52 for the notice.
  EXPECT_EQ(2 * without + 4u * 12 + 4, rig.vertex_count()) << without;  // the page again, then the notice
  EXPECT_EQ(0u, rig.manager.error);
  // A failed notice latches in the manager.
  rig.fonts.entries[0].hash = 0;
  s->handlers->draw(s, rig.d(), &rig.text.list);
  EXPECT_EQ(120u, rig.manager.error);
}

TEST(FePlayerPadCheck, PortsWithoutAPadAndGameDataFailuresLatch) {
  struct Case {
    int32_t port;
    bool pads;
    int result;
    int32_t missing;
    uint32_t latched;
  } cases[] = {
      {-1, true, 1, -1, 0}, {0, true, 1, -1, 0}, {1, true, 1, 1, 0},
      {4, true, 0, -1, 19}, {2, false, 0, -1, 19}, {3, true, 1, 3, 0},  // a record without pad state: gone
  };
  for (const Case& c : cases) {
    BuyRig rig;
    ASSERT_TRUE(rig.started);
    uint32_t err = 0;
    ASSERT_EQ(1, rig.open(request(), 0, &err)) << err;
    rig.data.session.players[0].port = c.port;
    if (!c.pads) rig.ctx.pads = nullptr;
    // 7 is not an expected result, so each case must write the index itself, the failing ones
    // included.
    rig.ctx.counters[1] = 7;
    EXPECT_EQ(c.result, fe_player_pad_check(&rig.popup->base, rig.p, 0)) << c.port;
    EXPECT_EQ(c.missing, rig.ctx.counters[1]) << c.port;
    EXPECT_EQ(c.latched, rig.manager.error) << c.port;
  }
  BuyRig rig;
  ASSERT_TRUE(rig.started);
  uint32_t err = 0;
  ASSERT_EQ(1, rig.open(request(), 0, &err)) << err;
  rig.services.game_data = nullptr;
  EXPECT_EQ(0, fe_player_pad_check(&rig.popup->base, rig.p, 0));
  EXPECT_NE(0u, rig.manager.error);
  // Cleared so that the 22 below must come from the next call, not from the failure already
  // latched.
  rig.manager.error = 0;
  rig.services.game_data = rig.data.service;
  EXPECT_EQ(0, fe_player_pad_check(&rig.popup->base, rig.p, 2));  // no third local player
  EXPECT_EQ(22u, rig.manager.error);
}

}  // namespace
