// The HUD element: creation with its icon set references, opening onto the side list, the
// set-up's steps, destruction, the command slot and the script text lines.
#include "overlay/hud/hud_element.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "gfx/draw/draw_context.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "host/platform/thread.h"
#include "ui/core/ui_layout.h"
#include "ui/core/ui_resources.h"
#include "ui/text/loc_text.h"
#include "game/loop/game_random.h"
#include "tests/support/draw_rig.h"

namespace {

// The fixture holds everything a HUD element needs for its set-up, and each test builds its own.
// The parts point at one another: the manager at the texts, fonts and layout, the layout at the
// image vector, the fonts at their GameFont members. The rig must therefore stay where it was
// constructed and not be copied. An element made by create() is taken down in the destructor body,
// while the manager and tuning it refers to still exist.
struct HudRig {
  HudTuning tuning;
  UiManager manager;
  HudOwner owner = {};
  std::vector<UiImageRecord> images;
  UiLayoutLoader layout = {};
  GameFont hud_font = {};
  GameFont fe_font = {};
  FontSet fonts = {};
  LocTextSet texts;  // empty: every lookup gives the blank text
  std::unique_ptr<RaceSession> session{new RaceSession()};
  std::unique_ptr<Rider> riders[2] = {std::unique_ptr<Rider>(new Rider()), std::unique_ptr<Rider>(new Rider())};
  std::unique_ptr<GameDataService> data{new GameDataService()};
  GameOptions options = {};
  DrawRig draw;
  TextureSlot particle = {};
  GameRandom skip = {};  // the skip source: the game random generator

  HudRig() {
    hud_tuning_init(&tuning);
    ui_manager_init(&manager);
    loct_set_init(&texts);
    manager.texts = &texts;
    manager.fonts = &fonts;
    manager.resources = &layout;
    // Every image the HUD names, plus both trigger variants, each with its own texture.
    for (const char* name : HUD_IMAGE_NAMES) add_image(name);
    // The order of these six names matters to the set-up failure test, which spoils the entry at
    // size() - 3. Counted from the end that is "xbtr_R", so a name appended here would move the
    // fault to another image.
    for (const char* name : {"xbbt_a", "xbbt_b", "xbbt_y", "xbtr_R", "Left Trigger", "Left Trigger span"})
      add_image(name);
    // The address is taken after the last push_back because a growing vector may move its records.
    // An add_image call after this point would leave the layout with a stale pointer and count.
    layout.images = images.data();
    layout.image_count = (uint32_t)images.size();
    fonts.count = 2;
    // The fonts are found by name hash, not position, but the tests compare against entry 0 for
    // "fefont" and entry 1 for "hudfont". Both need a loaded font, or the set-up ends with
    // ZARN_ENODATA.
    fonts.entries[0].hash = name_hash("fefont");
    fonts.entries[0].loaded = &fe_font;
    fonts.entries[1].hash = name_hash("hudfont");
    fonts.entries[1].loaded = &hud_font;
    fe_font.line_height = 18;
    fe_font.style.scale[1] = 1.0f;
    // Both riders are registered although one human is counted, so the two-player test has only to
    // raise human_count. Their selections, 3 and 1, differ from their player indexes, 0 and 1, so
    // a mix-up of the two values shows.
    session->human_count = 1;
    session->humans[0] = riders[0].get();
    session->humans[1] = riders[1].get();
    riders[0]->select.player_index = 0;
    riders[0]->select.selection = 3;
    riders[1]->select.player_index = 1;
    riders[1]->select.selection = 1;
    data->owner = platform_thread_identity();
    data->loaded = 1;
    particle.width = 64;
    particle.height = 32;
    // Effect texture 0 selects slot 7, and slot 7 leads to the 64 by 32 particle. The set-up
    // follows the same two steps, and the failure cases break them one at a time.
    draw.d->effect_textures[0] = 7;
    draw.d->textures.slots[7] = &particle;
  }
  // An element that is still linked refuses to be destroyed with ZARN_EBUSY, so the link is undone
  // first and the side list emptied by hand. When a test has already destroyed its element,
  // owner.hud is null and this part is skipped.
  ~HudRig() {
    if (owner.hud) {
      ui_screen_unlink(&owner.hud->screen);
      owner.hud->screen.linked = 0;
      manager.side_first = manager.side_last = nullptr;
      HudElement* h = owner.hud;
      EXPECT_EQ(hud_element_destroy(&h), 0);
    }
    // The slot points at a member declared after draw, which therefore goes away before draw does.
    // Clearing it here keeps the draw rig from holding a dead pointer during its own teardown.
    draw.d->textures.slots[7] = nullptr;
    draw.d->effect_textures[0] = -1;
  }
  void add_image(const char* name) {
    UiImageRecord r = {};
    // The texture number comes from the position, 100 for the first image and 101 for the second,
    // so two images can't be mistaken for each other. The four edges differ for the same reason: a
    // swapped pair would fail the rectangle checks.
    r.texture = (int32_t)images.size() + 100;
    r.top = 0.1f;
    r.left = 0.2f;
    r.right = 0.3f;
    r.bottom = 0.4f;
    r.name_hash = name_hash(name);
    images.push_back(r);
  }
  // The search compares hashes and returns the first match, or null for a name that was not added.
  // The pointer goes straight into the vector, so tests can compare it with the element's own
  // image pointers.
  const UiImageRecord* image(const char* name) {
    for (const UiImageRecord& r : images)
      if (r.name_hash == name_hash(name)) return &r;
    return nullptr;
  }
  // The language takes three bits of the first option word, bits 22 to 24, and the other bits are
  // kept. Language 2 sets 2 << 22, which is 0x800000. The value must stay within 0 to 7 or it
  // spills into the bits above.
  void language(uint32_t n) { options.words[0] = (options.words[0] & ~(7u << 22)) | n << 22; }
  // A failed creation is reported but doesn't stop the test, and the slot's content is returned
  // either way, which may then be null.
  HudElement* create() {
    EXPECT_EQ(hud_element_create(&owner, &manager, &tuning), 0);
    return owner.hud;
  }
  int open(HudElement* h) { return hud_element_open(h, session.get(), draw.d, data.get(), &options, &skip); }
  uint32_t command(uint32_t c, uint32_t* err, int* ok = nullptr) {
    // Both outputs start at 7, so a handler that forgets to write them can't pass for one that
    // wrote 0. The call goes through owner.hud, so create() has to come first.
    uint32_t result = 7;
    *err = 7;
    int r = owner.hud->screen.handlers->command(&owner.hud->screen, c, 0, &result, err);
    if (ok) *ok = r;
    return result;
  }
};

// Covers the defaults of a fresh element and the refusals: a filled slot, a null manager and a
// null tuning. The use count is read again after the filled slot is refused, to show that the
// refusal took no reference.
TEST(HudElement, CreateTakesTwoIconSetReferencesAndFillsTheSlot) {
  HudRig rig;
  HudElement* h = rig.create();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->icon_references, 2);
  EXPECT_EQ(rig.tuning.radar.uses, 2u);
  EXPECT_EQ(h->tuning, &rig.tuning);
  EXPECT_EQ(h->owner, &rig.owner);
  EXPECT_EQ(h->screen.manager, &rig.manager);
  EXPECT_EQ(h->screen.handlers, hud_element_handlers());
  EXPECT_EQ(h->screen.destroy_data, &rig.owner);
  EXPECT_EQ(h->particle_texture, 0xFFFFFFFFu);
  EXPECT_EQ(h->particle_width, 1.0f);
  EXPECT_EQ(h->particle_rect[0], 0.0f);
  EXPECT_EQ(h->particle_rect[3], 1.0f);
  EXPECT_EQ(h->radar[1].last_slot, -1);
  EXPECT_EQ(hud_element_create(&rig.owner, &rig.manager, &rig.tuning), ZARN_EINVAL) << "slot filled";
  EXPECT_EQ(rig.tuning.radar.uses, 2u);
  HudOwner other = {};
  EXPECT_EQ(hud_element_create(&other, nullptr, &rig.tuning), ZARN_EINVAL);
  EXPECT_EQ(hud_element_create(&other, &rig.manager, nullptr), ZARN_EINVAL);
  // The second reference failing gives the first one back.
  rig.tuning.radar.uses = RADAR_USE_FULL - 1;
  // At RADAR_USE_FULL - 1 one more reference fits and the next doesn't. The count must end where
  // it started and the other owner's slot must stay empty.
  EXPECT_EQ(hud_element_create(&other, &rig.manager, &rig.tuning), ZARN_EOVERFLOW);
  EXPECT_EQ(other.hud, nullptr);
  EXPECT_EQ(rig.tuning.radar.uses, RADAR_USE_FULL - 1);
  // The first element still holds its two references, and the rig's destructor gives them back, so
  // the count is set to match before the test ends.
  rig.tuning.radar.uses = 2;
}

TEST(HudElement, OpenSetsItUpAndLinksItRunningAtTheSideListsHead) {
  HudRig rig;
  // This screen is on the side list before the HUD, so the test can tell insertion at the head
  // from an append. It is a local declared after the rig and dies first, which is why the test
  // unlinks it at the end.
  UiScreen earlier = {};
  ui_screen_init(&earlier, &rig.manager);
  ASSERT_EQ(ui_side_append(&rig.manager, &earlier), 0);
  HudElement* h = rig.create();
  h->screen.flags = 0x3F9F;
  rig.language(2);
  ASSERT_EQ(rig.open(h), 0);
  // Worked through, 0x3F9F & 0xC09F leaves 0x009F, and adding 0x560 gives 0x5FF. The starting
  // value has bits set inside the cleared range, so a missing mask would show.
  EXPECT_EQ(h->screen.flags, (0x3F9F & 0xC09F) | 0x560);
  EXPECT_EQ(ui_screen_phase(&h->screen), (uint32_t)SCREEN_PHASE_RUNNING);
  EXPECT_EQ(rig.manager.side_first, &h->screen);
  EXPECT_EQ(h->screen.next, &earlier);
  EXPECT_EQ(earlier.previous, &h->screen);
  EXPECT_EQ(rig.manager.side_last, &earlier);
  EXPECT_EQ(h->screen.linked, 1u);
  EXPECT_EQ(h->screen.identity, name_hash("hud"));
  EXPECT_EQ(ui_screen_find(&rig.manager, name_hash("hud")), &h->screen);
  EXPECT_EQ(rig.open(h), ZARN_EINVAL) << "already linked";
  // Set-up: one human player, both geometries on the left rectangle.
  EXPECT_EQ(h->viewport_count, 1u);
  EXPECT_EQ(h->viewport_player[0], 0);
  EXPECT_EQ(h->viewport_slot[0], 3);
  EXPECT_EQ(h->viewport_player[1], -1);
  for (const RadarGeometry& g : h->radar) {
    EXPECT_EQ(g.rect[0], 20.0f);
    EXPECT_EQ(g.rect[1], 110.0f);
    EXPECT_EQ(g.rect[2], 80.0f);
    EXPECT_EQ(g.rect[3], 240.0f);
  }
  EXPECT_EQ(rig.tuning.radar.bound, 1);
  EXPECT_EQ(rig.tuning.radar.font, &rig.fonts.entries[0]);
  EXPECT_EQ(rig.tuning.buttons[4].selector, (uint32_t)rig.image("xbtr_L")->texture);
  // The image record stores top before left, while the button rectangle wants left before top.
  // With top 0.1 and left 0.2 the first two entries must read 0.2, 0.1.
  EXPECT_EQ(rig.tuning.buttons[0].rect[0], 0.2f) << "left u first";
  EXPECT_EQ(rig.tuning.buttons[0].rect[1], 0.1f);
  EXPECT_EQ(rig.tuning.buttons[0].rect[3], 0.4f);
  EXPECT_EQ(h->images[19], rig.image("xbtr_L")) << "language 2 keeps it";
  EXPECT_STREQ(h->time_separator, ":");
  // Entries 30 to 32 repeat 27 to 29; the two ends of the run are compared here.
  EXPECT_EQ(h->images[27], h->images[30]);
  EXPECT_EQ(h->images[29], h->images[32]);
  EXPECT_EQ(h->images[27], rig.image("nm1w"));
  EXPECT_EQ(h->images[57], rig.image("Sphere"));
  EXPECT_EQ(h->text_font, &rig.fonts.entries[0]);
  EXPECT_EQ(h->hud_font, &rig.fonts.entries[1]);
  EXPECT_EQ(h->particle_texture, 7u);
  EXPECT_EQ(h->marker, HUD_PARTICLE_MARKER);
  EXPECT_EQ(h->particle_width, 64.0f);
  EXPECT_EQ(h->particle_height, 32.0f);
  // The ratio, about 1.0168, is compared for exact equality, so the expected value is made with
  // the x87 helper instead of a plain division that might round differently.
  EXPECT_EQ(h->meter_ratio[0], x87_expr_div(242.0f, 238.0f));
  EXPECT_EQ(h->meter_ratio[1], h->meter_ratio[0]);
  EXPECT_EQ(h->meter_steps[1], 8u);
  // Step 12: the four prompt lines, the skip line around the blank texts of an empty set.
  EXPECT_EQ(h->trick_hint.segment_count, 4u);
  EXPECT_EQ(h->recover[0].segment_count, 2u);
  ASSERT_EQ(h->skip_prompt.segment_count, 3u);
  EXPECT_EQ(h->skip_prompt.segments[1].icon, &rig.tuning.buttons[6]);
  // Either 0 or 1 is accepted, so the test doesn't depend on which of the two the set-up arrives
  // at.
  EXPECT_LE(h->hint_toggle, 1u);
  EXPECT_EQ(h->meter_flag[0], 1u);
  EXPECT_EQ(h->kind_message, (int32_t)HUD_KIND_NONE);
  EXPECT_EQ(h->radio_hash, HUD_RADIO_NONE);
  EXPECT_EQ(h->radio_clock, -1.0f);
  EXPECT_EQ(h->script_panel, -1);
  EXPECT_EQ(h->viewports[1].letter_phase, 0.5f);
  EXPECT_EQ(h->viewports[0].position_fade, 1.0f);
  EXPECT_EQ(h->viewports[0].last_points, -1);
  EXPECT_EQ(h->standings[2].owner, -1);
  EXPECT_EQ(h->options, &rig.options);
  // Destroy while linked refuses.
  HudElement* slot = h;
  EXPECT_EQ(hud_element_destroy(&slot), ZARN_EBUSY);
  // The callback reports the same refusal as 0, not as an error code, and the owner's slot must
  // still hold the element afterwards.
  EXPECT_EQ(h->screen.destroy(h->screen.destroy_data, &h->screen), 0);
  EXPECT_EQ(rig.owner.hud, h);
  ui_screen_unlink(&earlier);
}

// Languages 1 and 3 replace image 19 and use an apostrophe as the time separator, while 0 and 2
// keep "xbtr_L" and the colon. Image 18 is checked in each case to show that the replacement
// doesn't touch its neighbour. The set-up is called directly, so the element is not linked.
TEST(HudElement, TheLanguagePicksTheTriggerImageAndTheSeparator) {
  struct Case {
    uint32_t language;
    const char* image;
    const char* separator;
  };
  static const Case kCases[] = {
      {0, "xbtr_L", ":"}, {1, "Left Trigger", "'"}, {2, "xbtr_L", ":"}, {3, "Left Trigger span", "'"}};
  for (const Case& c : kCases) {
    HudRig rig;
    rig.language(c.language);
    HudElement* h = rig.create();
    ASSERT_EQ(hud_element_setup(h, rig.session.get(), rig.draw.d, rig.data.get(), &rig.options, &rig.skip), 0);
    EXPECT_EQ(h->images[19], rig.image(c.image)) << c.language;
    EXPECT_STREQ(h->time_separator, c.separator) << c.language;
    EXPECT_EQ(h->images[18], rig.image("xbbt_x")) << c.language;
  }
}

TEST(HudElement, TwoLocalPlayersSplitTheRadar) {
  HudRig rig;
  rig.session->human_count = 2;
  HudElement* h = rig.create();
  ASSERT_EQ(hud_element_setup(h, rig.session.get(), rig.draw.d, rig.data.get(), &rig.options, &rig.skip), 0);
  EXPECT_EQ(h->viewport_count, 2u);
  EXPECT_EQ(h->viewport_slot[1], 1);
  EXPECT_EQ(h->radar[0].rect[0], 240.0f);
  EXPECT_EQ(h->radar[1].rect[0], 320.0f);
  EXPECT_EQ(h->radar[1].rect[3], 320.0f);
  // A human without a local view takes no viewport.
  rig.riders[0]->select.player_index = -1;
  ASSERT_EQ(hud_element_setup(h, rig.session.get(), rig.draw.d, rig.data.get(), &rig.options, &rig.skip), 0);
  EXPECT_EQ(h->viewport_count, 1u);
  EXPECT_EQ(h->viewport_player[0], 1);
}

// Each case damages one input of a fresh rig after creation and then opens the element. Whatever
// step fails, its code must come back unchanged, and the element must keep its owner slot and both
// icon references so that it can still be destroyed normally.
TEST(HudElement, SetUpFailuresLeaveItCreatedAndUnlinked) {
  struct Case {
    const char* what;
    void (*spoil)(HudRig&);
    int code;
  };
  static const Case kCases[] = {
      {"no text table", [](HudRig& r) { r.manager.texts = nullptr; }, ZARN_EINVAL},
      {"the skip line's text lookup failing",
       [](HudRig& r) {
         // The table is static because the rig keeps a pointer to it after the lambda has
         // returned. Its error, 9, must come out of the open call as it is.
         static LocTextTable broken = {};
         broken.error = 9;
         r.texts.tables[0] = &broken;
       },
       9},
      {"no layout", [](HudRig& r) { r.manager.resources = nullptr; }, ZARN_EINVAL},
      {"empty image list", [](HudRig& r) { r.layout.image_count = 0; }, ZARN_ENODATA},
      {"a button image missing", [](HudRig& r) { r.images[r.images.size() - 3].name_hash = 1; }, ZARN_ENODATA},
      {"three humans", [](HudRig& r) { r.session->human_count = 3; }, ZARN_EINVAL},
      {"a missing rider", [](HudRig& r) { r.session->humans[0] = nullptr; }, ZARN_ENODATA},
      {"no font set", [](HudRig& r) { r.manager.fonts = nullptr; }, ZARN_EINVAL},
      {"no fefont", [](HudRig& r) { r.fonts.entries[0].hash = 1; }, ZARN_ENODATA},
      {"game data failing", [](HudRig& r) { r.data->loaded = 0, r.data->sticky_error = 5; }, 5},
      {"no effect textures", [](HudRig& r) { r.draw.d->effect_textures = nullptr; }, ZARN_EINVAL},
      {"no particle selector", [](HudRig& r) { r.draw.d->effect_textures[0] = -1; }, ZARN_ENODATA},
      {"no particle slot", [](HudRig& r) { r.draw.d->textures.slots[7] = nullptr; }, ZARN_ENODATA},
      {"hudfont not loaded", [](HudRig& r) { r.fonts.entries[1].loaded = nullptr; }, ZARN_ENODATA},
  };
  for (const Case& c : kCases) {
    HudRig rig;
    HudElement* h = rig.create();
    // One case sets this pointer to null, and the rig's destructor writes through it. The saved
    // value is put back right after the open call for that reason.
    int8_t* textures = rig.draw.d->effect_textures;
    c.spoil(rig);
    EXPECT_EQ(rig.open(h), c.code) << c.what;
    rig.draw.d->effect_textures = textures;
    EXPECT_EQ(h->screen.linked, 0u) << c.what;
    EXPECT_EQ(rig.manager.side_first, nullptr) << c.what;
    EXPECT_EQ(rig.owner.hud, h) << c.what;
    EXPECT_EQ(h->icon_references, 2) << c.what;
    EXPECT_EQ(rig.tuning.radar.uses, 2u) << c.what;
  }
}

TEST(HudElement, DestroyGivesTheReferencesBackAndClearsTheSlots) {
  HudRig rig;
  HudElement* h = rig.create();
  EXPECT_EQ(hud_element_destroy(nullptr), ZARN_EINVAL);
  HudElement* none = nullptr;
  EXPECT_EQ(hud_element_destroy(&none), ZARN_EINVAL);
  // The callback refuses for another owner's slot; the destroy gives both references back.
  HudOwner other = {};
  EXPECT_EQ(h->screen.destroy(&other, &h->screen), 0);
  EXPECT_EQ(rig.tuning.radar.uses, 2u);
  // The callback answers 1 when it has destroyed the element, which takes the element's own
  // destroy_data as first argument. With another owner it answers 0 and keeps both references.
  EXPECT_EQ(h->screen.destroy(rig.owner.hud->screen.destroy_data, &h->screen), 1);
  EXPECT_EQ(rig.owner.hud, nullptr);
  EXPECT_EQ(rig.tuning.radar.uses, 0u);
  // An unbind failing stops the destroy with its code and keeps the element.
  h = rig.create();
  // The element holds two references but the count says one. The first unbind brings the count to
  // 0 and the second fails, so one reference stays recorded in the element.
  rig.tuning.radar.uses = 1;
  HudElement* slot = h;
  EXPECT_EQ(hud_element_destroy(&slot), ZARN_EINVAL);
  EXPECT_EQ(slot, h);
  EXPECT_EQ(h->icon_references, 1);
  // Setting the count to 1 matches the one reference still held, so a repeated destroy carries on
  // from where the failed one stopped.
  rig.tuning.radar.uses = 1;
  EXPECT_EQ(hud_element_destroy(&slot), 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(rig.owner.hud, nullptr);
}

// Commands are sent by number through the handler table. Some checks build on the state left by
// earlier commands, so the order of the calls matters.
TEST(HudElement, CommandsOfSlotTwentyTwo) {
  HudRig rig;
  HudElement* h = rig.create();
  uint32_t err = 0;
  int ok = 0;
  rig.command(4, &err, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(h->hide_depth, 0) << "never below 0";
  // Two hides and one release take the depth from 0 to 1, 2 and back to 1. Command 2 then drops it
  // to 0 at once, whatever the depth. Commands 0 and 1 work on the separate hidden field.
  rig.command(3, &err);
  rig.command(3, &err);
  rig.command(4, &err);
  EXPECT_EQ(h->hide_depth, 1);
  rig.command(2, &err);
  EXPECT_EQ(h->hide_depth, 0);
  rig.command(0, &err);
  EXPECT_EQ(h->hidden, 1);
  rig.command(1, &err);
  EXPECT_EQ(h->hidden, 0);
  rig.command(6, &err);
  EXPECT_EQ(h->kind_message, (int32_t)HUD_KIND_GO);
  EXPECT_EQ(h->kind_fade, 0.0f);
  // Starting with all bits set shows both what command 7 clears and what it leaves alone: the
  // three masks together are 0x423C00, so 0xFFBDC3FF must remain.
  h->flags = 0xFFFFFFFFu;
  h->text_a[0] = 'x';
  h->script_panel = 4;
  rig.command(7, &err);
  EXPECT_EQ(h->flags, 0xFFFFFFFFu & ~0x3C00u & ~0x20000u & ~0x400000u);
  EXPECT_EQ(h->text_a[0], 0);
  EXPECT_EQ(h->kind_message, (int32_t)HUD_KIND_NONE);
  EXPECT_EQ(h->script_panel, -1);
  rig.command(8, &err);
  EXPECT_EQ(h->mail_active, 1);
  h->mail_blink = 0.5f;
  rig.command(9, &err);
  EXPECT_EQ(h->mail_active, 0);
  EXPECT_EQ(h->mail_blink, 0.0f);
  rig.command(13, &err);
  EXPECT_EQ(h->flags & HUD_FLAG_TEXT_A, 0u);
  EXPECT_EQ(h->text_a_valid, 1);
  rig.command(15, &err);
  EXPECT_EQ(h->flags & HUD_FLAG_TEXT_B, 0u);
  EXPECT_EQ(h->text_b_valid, 1);
  // These two commands need text, which this slot has no way to pass, so they are refused here.
  // The text_request slot takes them instead.
  for (uint32_t c : {12u, 14u}) {
    rig.command(c, &err, &ok);
    EXPECT_EQ(ok, 0) << c;
    EXPECT_EQ(err, (uint32_t)ZARN_ENOTSUP) << c;
  }
  // The remaining numbers, even one as large as 1000, count as handled: they answer 1 with error
  // and result set to 0 and leave the flags as they were.
  const uint32_t flags = h->flags;
  for (uint32_t c : {10u, 11u, 16u, 1000u}) {
    uint32_t result = rig.command(c, &err, &ok);
    EXPECT_EQ(ok, 1) << c;
    EXPECT_EQ(err, 0u) << c;
    EXPECT_EQ(result, 0u) << c;
  }
  EXPECT_EQ(h->flags, flags);
  uint32_t result = 0;
  EXPECT_EQ(h->screen.handlers->command(&h->screen, 0, 0, nullptr, &err), 0);
  EXPECT_EQ(h->screen.handlers->command(&h->screen, 0, 0, &result, nullptr), 0);
  EXPECT_EQ(h->screen.handlers->command(nullptr, 0, 0, &result, &err), 0);
}

TEST(HudElement, TheRadioRefreshFollowsTheCurrentTrack) {
  HudRig rig;
  HudElement* h = rig.create();
  std::vector<HudMusicTrack> tracks(HUD_MUSIC_TRACKS, HudMusicTrack{"", "", ""});
  tracks[3] = {"Powder Day", "Artist", "Album"};
  HudMusicState state = {3, tracks.data()};
  HudMusicState* state_ptr = &state;
  // The element reaches the music state through two further pointers, so the test builds the same
  // chain from locals. Changing state.current later is seen by the element without setting the
  // source again.
  HudMusicState** holder = &state_ptr;
  uint32_t err = 0;
  int ok = 0;
  rig.command(5, &err, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(err, (uint32_t)ZARN_ENODATA) << "no music source";
  h->music = &holder;
  rig.command(5, &err, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(h->radio_hash, name_hash("Powder Day"));
  EXPECT_EQ(h->radio_clock, -1.0f);
  EXPECT_NE(h->flags & HUD_FLAG_RADIO, 0u);
  // The same title again keeps the laid-out box.
  h->radio_clock = 2.5f;
  h->radio_line_count = 4;
  rig.command(5, &err, &ok);
  EXPECT_EQ(h->radio_clock, 2.5f);
  EXPECT_EQ(h->radio_line_count, 4);
  state.current = 4;  // an empty title
  rig.command(5, &err, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(h->radio_hash, HUD_RADIO_NONE);
  EXPECT_EQ(h->radio_line_count, 0);
  EXPECT_EQ(h->flags & HUD_FLAG_RADIO, 0u);
  // An index of -1 means no track and succeeds like an empty title, while 64 lies outside the list
  // and fails with ZARN_ERANGE.
  state.current = -1;
  rig.command(5, &err, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(h->radio_hash, HUD_RADIO_NONE);
  state.current = 64;
  rig.command(5, &err, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(err, (uint32_t)ZARN_ERANGE);
}

TEST(HudElement, ScriptTextLines) {
  struct Case {
    const char* what;
    uint32_t command;
    uint32_t chars;   // characters before the zero
    bool zero;        // a zero after them
    uint32_t length;  // the length handed over
    int code;
  };
  // A line holds up to 127 characters and its zero. Running out of length before a zero gives
  // ZARN_ENODATA, and 128 characters without one give ZARN_EOVERFLOW. The lengths 500 and 300 are
  // larger than the test's buffers, so these cases rely on reading to stop at the zero or at the
  // size limit.
  static const Case kCases[] = {
      {"empty length", 12, 5, true, 0, ZARN_ENODATA},
      {"only the zero", 12, 0, true, 1, 0},
      {"one character", 14, 1, true, 2, 0},
      {"127 and the zero", 12, 127, true, 128, 0},
      {"127 and the zero, longer length", 14, 127, true, 500, 0},
      {"length reached first", 12, 10, false, 10, ZARN_ENODATA},
      {"127 unterminated", 14, 127, false, 127, ZARN_ENODATA},
      {"128 unterminated", 12, 128, false, 128, ZARN_EOVERFLOW},
      {"200 unterminated", 14, 200, false, 300, ZARN_EOVERFLOW},
  };
  for (const Case& c : kCases) {
    HudRig rig;
    HudElement* h = rig.create();
    // The buffer has one unit beyond the characters, holding either the zero or a 'b'. Where the
    // length equals the character count, that unit lies outside the text handed over.
    std::vector<uint16_t> text(c.chars + 1, 'a');
    text[c.chars] = c.zero ? 0 : 'b';
    const uint32_t bit = c.command == 12 ? HUD_FLAG_TEXT_A : HUD_FLAG_TEXT_B;
    // A value other than 0 makes the reset visible. Command 12 must clear the clock even when the
    // line is then refused, so the check below doesn't depend on the code.
    h->text_clock = 0.75f;
    EXPECT_EQ(hud_text_line_set(h, c.command, text.data(), c.length), c.code) << c.what;
    const uint8_t valid = c.command == 12 ? h->text_a_valid : h->text_b_valid;
    const uint16_t* line = c.command == 12 ? h->text_a : h->text_b;
    EXPECT_EQ(valid, c.code == 0 ? 1 : 0) << c.what;
    EXPECT_EQ((h->flags & bit) != 0, c.code == 0) << c.what << ": a failed line is not shown";
    if (c.command == 12) {
      EXPECT_EQ(h->text_clock, 0.0f) << c.what;
    }
    if (c.code == 0) {
      EXPECT_EQ(line[c.chars], 0) << c.what;
    }
    // Slot 23 answers the same.
    uint32_t result = 0, err = 0;
    EXPECT_EQ(h->screen.handlers->text_request(&h->screen, c.command, text.data(), c.length, &result, &err),
              c.code == 0 ? 1 : 0)
        << c.what;
    EXPECT_EQ(err, (uint32_t)c.code) << c.what;
  }
  HudRig rig;
  HudElement* h = rig.create();
  const uint16_t hello[] = {'h', 'i', 0};
  EXPECT_EQ(hud_text_line_set(h, 12, nullptr, 3), ZARN_ENODATA);
  EXPECT_EQ(hud_text_line_set(nullptr, 12, hello, 3), ZARN_EINVAL);
  h->flags = 0;
  // Only 12 and 14 of the commands tried here name a text line. The flags are zeroed first, so a
  // stray write by the refused command would be seen.
  EXPECT_EQ(hud_text_line_set(h, 13, hello, 3), ZARN_ENOTSUP);
  EXPECT_EQ(h->flags, 0u) << "another command changes nothing";
  EXPECT_EQ(hud_text_line_set(h, 12, hello, 3), 0);
  EXPECT_EQ(h->text_a[1], 'i');
  EXPECT_EQ(h->flags, HUD_FLAG_TEXT_A);
}

}  // namespace

namespace {

// The slot returns 0 whether or not the update worked, so a failure can be seen only in the
// manager's error field. The planted 5 differs from the update's own code, which shows that a
// later failure doesn't overwrite an earlier one.
TEST(HudElement, TheUpdateSlotLatchesAFailureInTheManager) {
  HudRig rig;
  HudElement* h = rig.create();
  // No gameplay: the update fails with 22, which the manager keeps as its first failure.
  EXPECT_EQ(h->screen.handlers->input_update(nullptr, &h->screen), 0);
  EXPECT_EQ(rig.manager.error, (uint32_t)ZARN_EINVAL);
  rig.manager.error = 5;
  EXPECT_EQ(h->screen.handlers->input_update(nullptr, &h->screen), 0);
  EXPECT_EQ(rig.manager.error, 5u) << "an earlier failure stays";
}

}  // namespace
