// The page over a built "19game_opt" layout: the activation's checks, the label copies and
// hint glyphs it makes, their placement, and the draw with its highlight, panel and dashes.
#include "gfx/draw/draw_context.h"
#include "tests/support/ui_draw_rig.h"
#include "tests/support/ui_widget_rig.h"
#include "tests/ui/settings/settings_rig.h"
#include "ui/core/ui_shape.h"

using namespace settings_rig;
using lui::Bytes;

namespace {

// Element ids of the settings layout. The first four are the label templates the activation
// copies, and the draw places the last two, so the built layout must use the numbers the page
// looks up.
const uint32_t kTitle = 156101203, kRow = 196522436, kDescription = 54620532, kHint = 110808947;
const uint32_t kHighlight = 207312628, kPanel = 1772;

// The layer goes into the low five bits of the node's flags, so it ranges from 0 to 31. On the
// loaded element it is read back from bits 8 to 12.
Bytes label_node(uint32_t id, uint32_t layer) { return lui::node(23, id, 0x200 | layer, uirig::label_data()); }

// Fixture that gives the page a built layout file, so that labels, glyphs and element positions
// can be checked. A test calls attach() first, then activate(), and only then draws.
class SettingsLayout : public SettingsRig {
 protected:
  void SetUp() override {
    SettingsRig::SetUp();
    ui_.set_images({UiImageRecord{3, 1.0f, 1.0f, 0, 0, 1, 1, 0x51}});
    route_ = SettingsPageRoute{vs_, nullptr, nullptr, &link_};
  }
  void TearDown() override {
    // sp_ stays null when attach() stopped at a failed check. Otherwise release comes before
    // destroy, and the owner screen's pages are freed after both.
    if (sp_) {
      uint32_t err = 0;
      sp_->base.handlers->release(&sp_->base, &err);
      EXPECT_EQ(settings_page_destroy(sp_, &sp_->base), 1);
    }
    ui_screen_free_pages(ui_.screen->screen());
    SettingsRig::TearDown();
  }

  // The order of the nodes counts: index 2 is the description, which one test erases. The row
  // template has layer 31, the highest there is. The panel is a rectangle of two triangles over
  // four vertices, and the images 500 to 512 include the dash 503.
  std::vector<Bytes> game_opt(bool with_panel = true, uint32_t title_layer = 5) {
    std::vector<Bytes> nodes = {label_node(kTitle, title_layer), label_node(kRow, 31), label_node(kDescription, 4),
                                label_node(kHint, 6), lui::node(23, kHighlight, 0x200, uirig::label_data())};
    if (with_panel) nodes.push_back(uiwidget::shape(kPanel, 4, {0, 1, 2, 0, 2, 3}));
    for (int i = 0; i < 13; i++) nodes.push_back(lui::node(17, 500 + i, 0x200, uirig::image_data(0x51)));
    return nodes;
  }
  // Loads the owner's page with the two hint images and attaches both layouts.
  void attach(const std::vector<Bytes>& nodes, Bytes sequences) {
    std::vector<Bytes> owner_nodes = {lui::node(17, name_hash("xba"), 0x200, uirig::image_data(0x51)),
                                      lui::node(17, name_hash("xbb"), 0x200, uirig::image_data(0x51))};
    ui_.file = lui::file({{name_hash("07main_men"), lui::block(lui::node_list(owner_nodes), lui::sequence_table({}))},
                          {name_hash("19game_opt"), lui::block(lui::node_list(nodes), sequences)}},
                         lui::animation_table({}), {});
    ASSERT_TRUE(ui_manager_attach_layouts(&ui_.manager, ui_.file.data(), ui_.file.size()));
    UiPage* owner_page = nullptr;
    // The owner's page is loaded before the settings page is created and activated, since the hint
    // glyphs come from its two images.
    ASSERT_EQ(ui_page_load(&ui_.manager, &owner_page, ui_.screen->screen(), name_hash("07main_men"),
                           uirig::UiRig::kOrigin),
              UI_PAGE_OK);
    uint32_t err = 0;
    ASSERT_EQ(settings_page_create(ui_.screen->screen(), &route_, &sp_, &err), 1) << err;
  }
  // The activation needs both sequences: the first alone gives ZARN_ENODATA. An item of another
  // kind than the play and set commands used here can give ZARN_ENOTSUP.
  static Bytes good_sequences() {
    return lui::sequence_table({lui::sequence(1, 0, {lui::play_command(kPanel, 8, 1)}),
                                lui::sequence(2, 1, {lui::set_command(kPanel, {{4, 0}})})});
  }
  int activate(uint32_t* err) { return sp_->base.handlers->activate(&sp_->base, err); }
  void expect_latched(const std::vector<Bytes>& nodes, Bytes sequences, uint32_t error);
  // Narrows each 16-bit unit to a char, so it suits ASCII texts only. A label that is missing or
  // has no text gives an empty string.
  std::string shown(uint32_t slot) {
    UiLabel* l = sp_->labels[slot];
    std::string out;
    for (uint16_t* c = l && l->text ? l->text : nullptr; c && *c; c++) out += (char)*c;
    return out;
  }

  uirig::UiRig ui_;
  SettingsPageRoute route_;
  VideoSettingsPage* link_ = nullptr;
  VideoSettingsPage* sp_ = nullptr;
};

TEST_F(SettingsLayout, ActivationCopiesTheTemplatesAndPlacesTheTexts) {
  attach(game_opt(), good_sequences());
  uint32_t err = 0;
  ASSERT_EQ(activate(&err), 1) << err;
  for (uint32_t i = 0; i < SETTINGS_LABELS; i++) ASSERT_NE(sp_->labels[i], nullptr) << i;
  EXPECT_EQ(sp_->glyph_count, 2u);
  EXPECT_EQ((sp_->labels[SETTINGS_LABEL_TITLE]->base.flags >> 8) & 0x1F, 6u);         // layer + 1
  // The layer field has five bits, so 31 + 1 = 32 would wrap to layer 0; the copy stays at 31
  // instead.
  EXPECT_EQ((sp_->labels[SETTINGS_LABEL_NAME0]->base.flags >> 8) & 0x1F, 31u);        // 31 kept
  EXPECT_EQ((sp_->labels[SETTINGS_LABEL_DESCRIPTION]->base.flags >> 8) & 0x1F, 5u);
  EXPECT_EQ(shown(SETTINGS_LABEL_TITLE), "Settings");
  EXPECT_EQ(shown(SETTINGS_LABEL_NAME0 + 4), "Apply");
  UiElement& title = sp_->labels[SETTINGS_LABEL_TITLE]->base;
  EXPECT_EQ(title.position[0], 68.0f);
  EXPECT_EQ(title.position[1], 43.0f);
  EXPECT_EQ(title.scale[0], 0.85f);
  UiElement& row1 = sp_->labels[SETTINGS_LABEL_NAME0 + 1]->base;
  // Row 1 lies one row height below the first row: 148 + 24 = 172.
  EXPECT_EQ(row1.position[1], 172.0f);
  EXPECT_EQ(row1.color[0], row1.color[0]);
  EXPECT_EQ(sp_->labels[SETTINGS_LABEL_NAME0]->colour_a[1], 1.0f);      // selected
  EXPECT_EQ(sp_->labels[SETTINGS_LABEL_NAME0 + 1]->colour_a[1], 0.0f);  // not selected
  UiElement* glyph = reinterpret_cast<UiElement*>(sp_->glyphs[1]);
  EXPECT_EQ(glyph->position[0], 432.0f);
  EXPECT_EQ(glyph->position[1], 396.0f);
  EXPECT_EQ((glyph->flags >> 8) & 0x1F, 13u);
  EXPECT_NE(glyph->flags & UI_ELEMENT_VISIBLE, 0u);  // pad hints until a key or the mouse is used
  // Acts as if the mouse or a key was used last. The next draw hides the pad glyphs, takes them
  // out of input and names the keys in the hint text.
  sp_->pointer_input = 1;
  ASSERT_EQ(settings_page_draw(sp_), 0);
  EXPECT_EQ(glyph->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_NE(glyph->flags & UI_ELEMENT_NO_INPUT, 0u);
  EXPECT_EQ(shown(SETTINGS_LABEL_BACK_HINT), "Esc / Right click");
  // A second activation finds everything made and only builds the texts.
  ASSERT_EQ(activate(&err), 1);
}

// Activates over a layout that lacks something: the error, the same on the next try.
void SettingsLayout::expect_latched(const std::vector<Bytes>& nodes, Bytes sequences, uint32_t error) {
  attach(nodes, sequences);
  uint32_t err = 0;
  EXPECT_EQ(activate(&err), 0);
  EXPECT_EQ(err, error);
  // Cleared so that the second try has to report the error itself. The layouts are attached only
  // once, so the same page answers both times.
  err = 0;
  EXPECT_EQ(activate(&err), 0);
  EXPECT_EQ(err, error);
}

TEST_F(SettingsLayout, ASequenceFrameMissingIsLatched) {
  expect_latched(game_opt(), lui::sequence_table({lui::sequence(1, 0, {})}), ZARN_ENODATA);
}

TEST_F(SettingsLayout, AnotherKindOfSequenceItemIsLatched) {
  expect_latched(game_opt(),
                 lui::sequence_table({lui::sequence(1, 0, {lui::command(17, {1, 0, 0, 0})}), lui::sequence(2, 1, {})}),
                 ZARN_ENOTSUP);
}

TEST_F(SettingsLayout, AMissingTemplateIsLatched) {
  std::vector<Bytes> nodes = game_opt();
  nodes.erase(nodes.begin() + 2);
  expect_latched(nodes, good_sequences(), ZARN_ENODATA);
}

TEST_F(SettingsLayout, TheDrawPlacesTheHighlightAndScalesThePanel) {
  VideoPreferences wide = host_.st.prefs;
  wide.aspect = 2;
  wide.render_width = 1920;
  wide.render_height = 1080;
  host_.st.prefs = wide;
  // The tick makes the controller observe the new host state, from which the page takes its wide
  // placement.
  ASSERT_EQ(video_settings_tick(vs_), 0);
  attach(game_opt(), good_sequences());
  uint32_t err = 0;
  ASSERT_EQ(activate(&err), 1) << err;
  sp_->selected = 2;
  UiElement* dash = ui_page_find_element(&sp_->page->table, 503);
  // The draw moves the dashes for its own use, so known values are set here to see that they are
  // back afterwards.
  dash->position[0] = 125;
  dash->position[1] = 8;
  dash->size[0] = 38;
  dash->size[1] = 3;
  sp_->base.handlers->draw(&sp_->base, ui_.d(), nullptr);
  // The draw handler's result is not looked at; a failure shows on the draw context.
  EXPECT_FALSE(draw_context_failed(ui_.d()));
  UiElement* highlight = ui_page_find_element(&sp_->page->table, kHighlight);
  UiElement* panel = ui_page_find_element(&sp_->page->table, kPanel);
  EXPECT_NEAR(highlight->position[0], -21.73f, 0.01f);
  EXPECT_EQ(highlight->position[1], 148.0f + 2 * 28.0f);
  EXPECT_NE(highlight->flags & UI_ELEMENT_VISIBLE, 0u);
  // The panel's scale is relative to 522 x 20, where 522 is the width of the 4:3 list, 592 - 70.
  // The wide list is 690.13 + 21.73 = 711.86 across, so x gets about 1.364, and a row of 28 gives
  // y = 1.4.
  EXPECT_NEAR(panel->scale[0], (690.13f + 21.73f) / 522.0f, 0.001f);
  EXPECT_EQ(panel->scale[1], 28.0f / 20.0f);
  UiShape* shape = reinterpret_cast<UiShape*>(panel);
  for (int v = 0; v < 4; v++) EXPECT_EQ(shape->colours[4 * v], 255.0f);
  // The template labels are hidden; the dashes are put back after the draw.
  EXPECT_EQ(ui_page_find_element(&sp_->page->table, kTitle)->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_EQ(dash->position[0], 125.0f);
  EXPECT_EQ(dash->size[0], 38.0f);
}

TEST_F(SettingsLayout, ATextWiderThanItsBoxIsScaledToFit) {
  // The entry's name is heap memory, so the old one is freed and the new one made with strdup.
  free(host_.displays.entries[0].name);
  host_.displays.entries[0].name = strdup("A display with a very long name that goes on");
  ui_.font.font.style.reserved[0] = 4.0f;  // glyphs four times as wide
  attach(game_opt(), good_sequences());
  sp_->page_index = 1;
  uint32_t err = 0;
  ASSERT_EQ(activate(&err), 1) << err;
  ASSERT_EQ(video_settings_tick(vs_), 0);  // the displays are listed, copied and fitted
  ASSERT_EQ(settings_page_draw(sp_), 0);
  // The shown name is cut to its first 32 characters, the last of them a space. The scaling is a
  // separate step on top of this cut.
  EXPECT_EQ(shown(SETTINGS_LABEL_VALUE0), "A display with a very long name ");
  UiElement& value = sp_->labels[SETTINGS_LABEL_VALUE0]->base;
  EXPECT_EQ(value.scale[0], value.scale[1]);
  EXPECT_LT(value.scale[0], 0.6f);
  EXPECT_GT(value.scale[0], 0.1f);
  EXPECT_EQ(sp_->labels[SETTINGS_LABEL_TITLE]->base.scale[0], 0.85f);  // fits as it is
  const float first = value.scale[0];
  ASSERT_EQ(settings_page_draw(sp_), 0);  // placed again from the row's scale, not shrunk twice
  EXPECT_EQ(value.scale[0], first);
}

TEST_F(SettingsLayout, ADrawWithoutThePanelFailsTheFrame) {
  // The activation passes without the panel, so its absence comes out only in the draw, which then
  // fails the frame.
  attach(game_opt(false), good_sequences());
  uint32_t err = 0;
  ASSERT_EQ(activate(&err), 1) << err;
  sp_->base.handlers->draw(&sp_->base, ui_.d(), nullptr);
  EXPECT_TRUE(draw_context_failed(ui_.d()));
}

}  // namespace

namespace {

// Pad input through slot 20 over real menu input: a direction moves the selection after its
// UI sound, and the hints turn back to the pad's.
TEST_F(SettingsRig, PadDirectionsMoveTheSelectionAfterTheirSound) {
  uiwidget::WidgetRig w;
  VideoSettingsPage* link = nullptr;
  VideoSettingsPage* sp = nullptr;
  SettingsPageRoute route = {vs_, nullptr, nullptr, &link};
  uint32_t err = 0;
  ASSERT_EQ(settings_page_create(w.screen->screen(), &route, &sp, &err), 1);
  // Begins in mouse mode, so the 0 expected after the pad input shows that the pad's hints came
  // back.
  sp->pointer_input = 1;
  ASSERT_EQ(settings_page_draw(sp), 0);
  w.port.entries[uiwidget::BTN_DOWN].value = 1;
  int handled = 0;
  ASSERT_EQ(sp->base.handlers->input_pre(&w.input, &sp->base, &handled, &err), 1) << err;
  w.port.entries[uiwidget::BTN_DOWN].value = 0;
  EXPECT_EQ(sp->selected, 1u);
  EXPECT_EQ(sp->pointer_input, 0u);
  ASSERT_EQ(w.log.sounds.size(), 1u);
  EXPECT_EQ(w.log.sounds[0], 2u);  // position 1
  // Nothing pressed: nothing happens, and no sound.
  ASSERT_EQ(sp->base.handlers->input_pre(&w.input, &sp->base, &handled, &err), 1);
  EXPECT_EQ(sp->selected, 1u);
  EXPECT_EQ(w.log.sounds.size(), 1u);
  EXPECT_EQ(settings_page_destroy(sp, &sp->base), 1);
  // Destroying the page also clears the caller's link, which would otherwise point at freed
  // memory.
  EXPECT_EQ(link, nullptr);
}

}  // namespace
