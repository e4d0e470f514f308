// Pages over built layout files: the sequence table, requests and the timeline step,
// animation players, the base properties and the element builder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "host/common/name_hash.h"
#include "tests/support/lui_builder.h"
#include "tests/support/ui_screen_doubles.h"
#include "ui/core/ui_page.h"
#include "ui/core/ui_widget_neighbours.h"

namespace {

using lui::Bytes;

const float kOrigin[3] = {0, 0, 0};

Bytes u32s(std::initializer_list<uint32_t> v) {
  Bytes b;
  for (uint32_t x : v) lui::put32(b, x);
  return b;
}

struct PageRig {
  ScreenLog log;
  UiManager manager;
  std::unique_ptr<ScreenDouble> screen;
  // The file's bytes are attached by pointer and length, so they are kept in the rig until the
  // destructor has detached them.
  Bytes file;
  UiPage* page = nullptr;

  PageRig() {
    ui_manager_init(&manager);
    screen = std::make_unique<ScreenDouble>(&manager, "a", &log);
  }
  // Pages go before the layouts are detached. The body runs before any member is destroyed, so the
  // screen and the manager are both still there.
  ~PageRig() {
    ui_screen_free_pages(screen->screen());
    ui_manager_detach_layouts(&manager);
  }
  int load(const Bytes& nodes, const Bytes& actions, const Bytes& animations = lui::animation_table({}),
           bool compressed = false) {
    file = lui::file({{name_hash("07main_men"), lui::block(nodes, actions), compressed}}, animations);
    // -1 stands for a file the manager would not attach; any other result is ui_page_load's own.
    if (!ui_manager_attach_layouts(&manager, file.data(), file.size())) return -1;
    return ui_page_load(&manager, &page, screen->screen(), name_hash("07main_men"), kOrigin);
  }
  UiElement* find(uint32_t id) { return ui_page_find_element(&page->table, id); }
  // Folds the success flag and the error into one number: 0 for a good step, otherwise the error,
  // such as the 2 from the refusing event sink below.
  int step() {
    uint32_t err = 0;
    return ui_page_update_sequences(screen->screen(), &err) ? 0 : (int)err;
  }
};

TEST(UiSequences, ParseTable) {
  UiSequenceTable t{};
  Bytes empty = lui::sequence_table({});
  // The parser answers 0 for success and 1 for a refusal, the reverse of the ui calls that return
  // 1 when they succeed.
  EXPECT_EQ(0, ui_sequence_table_parse(empty.data(), empty.size(), &t));
  EXPECT_EQ(0u, t.count);

  Bytes good = lui::sequence_table(
      {lui::sequence(1, 0, {lui::play_command(7, 8, 1), lui::command(99), lui::set_command(7, {{4, -180}})}),
       lui::sequence(2, 30, {lui::command(17, u32s({1})), lui::command(48, u32s({77})), lui::command(66)})});
  ASSERT_EQ(0, ui_sequence_table_parse(good.data(), good.size(), &t));
  ASSERT_EQ(2u, t.count);
  // The first lookup goes by frame, 30, and the next by the sequence's identifier, 2; both must
  // reach the same record.
  const UiSequence* s = ui_sequence_find(&t, 30);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(s, ui_action_find(&t, 2));
  ASSERT_EQ(3u, s->command_count);
  EXPECT_EQ(UI_COMMAND_JUMP, s->commands[0].kind);
  EXPECT_EQ(UI_COMMAND_EVENT, s->commands[1].kind);
  EXPECT_EQ(77u, s->commands[1].value);
  EXPECT_EQ(UI_COMMAND_ENTER, s->commands[2].kind);
  const UiSequence* f = ui_sequence_find(&t, 0);
  EXPECT_EQ(UI_COMMAND_PLAY, f->commands[0].kind);
  EXPECT_EQ(1u, f->commands[0].mode);
  // The unknown opcode 99 keeps its place as a command that does nothing, so the set command after
  // it is still found at index 2.
  EXPECT_EQ(UI_COMMAND_NONE, f->commands[1].kind);
  ASSERT_EQ(1u, f->commands[2].pair_count);
  EXPECT_EQ(-180, f->commands[2].pairs[0].value);
  // The table is released before t is reused, because every refused parse below leaves it null and
  // empty.
  ui_sequence_table_free(&t);

  // A command of length 3; one running past its record; operands too short for the opcode.
  Bytes len3 = good;
  // Skips the 4 byte count and the 12 byte sequence header; the command's length sits 2 bytes into
  // the command.
  lui::set16(len3, 4 + 12 + 2, 3);
  Bytes past = good;
  lui::set16(past, 4 + 12 + 2, 200);
  // A play command needs three operands, as play_command(7, 8, 1) shows, and only two are given
  // here.
  Bytes short_play = lui::sequence_table({lui::sequence(1, 0, {lui::command(32, u32s({7, 8}))})});
  Bytes short_pairs = lui::sequence_table({lui::sequence(1, 0, {lui::command(33, u32s({7, 2, 0}))})});
  Bytes many = lui::sequence_table({});
  // The table claims one sequence and then ends.
  lui::set32(many, 0, 1);
  for (const Bytes* b : {&len3, &past, &short_play, &short_pairs, &many}) {
    EXPECT_EQ(1, ui_sequence_table_parse(b->data(), b->size(), &t));
    EXPECT_EQ(nullptr, t.sequences);
    EXPECT_EQ(0u, t.count);
  }
}

TEST(UiSequences, RequestKeepOrReplace) {
  UiRequestList l{};
  EXPECT_EQ(1, ui_page_request_action(nullptr, 0, 0));
  // Three requests leave two entries: 5 is gone, while 6 and 7 stay in the order they were made.
  // The last argument also decides the flags: 7, made with 0, carries UI_REQUEST_MAIN, and 6, made
  // with 1, does not.
  ASSERT_EQ(0, ui_page_request_action(&l, 5, 0));
  ASSERT_EQ(0, ui_page_request_action(&l, 6, 1));
  ASSERT_EQ(0, ui_page_request_action(&l, 7, 0));
  ASSERT_NE(nullptr, l.first);
  EXPECT_EQ(6u, l.first->current);
  EXPECT_EQ(UI_REQUEST_PLAYING, l.first->flags);
  ASSERT_NE(nullptr, l.first->next);
  EXPECT_EQ(7u, l.first->next->current);
  EXPECT_EQ(UI_REQUEST_PLAYING | UI_REQUEST_MAIN, l.first->next->flags);
  EXPECT_EQ(0xFFFFu, l.first->next->previous_frame);
  EXPECT_EQ(nullptr, l.first->next->next);
  // The second entry is reached through the first, so it has to be freed first.
  free(l.first->next);
  free(l.first);
}

TEST(UiPlayers, TracksAndModes) {
  UiAnimationKey one[1] = {{9, 42}};
  // A single key has nothing to blend with, so its value holds for every frame.
  UiAnimationTrack hold{0, 1, one};
  for (uint16_t f : {0, 5, 99}) EXPECT_EQ(42, ui_track_value(&hold, f));
  // Frame counts are relative to the key before: 10 frames up to 100, then 10 down to 0. Frame 15
  // is halfway down, giving 50, and frame 40 lies past the end at 20 and keeps the last value.
  UiAnimationKey keys[3] = {{100, 0}, {10, 100}, {10, 0}};
  UiAnimationTrack tri{0, 3, keys};
  EXPECT_EQ(0, ui_track_value(&tri, 0));  // the first key's frame count is unused
  EXPECT_EQ(50, ui_track_value(&tri, 5));
  EXPECT_EQ(100, ui_track_value(&tri, 10));
  EXPECT_EQ(50, ui_track_value(&tri, 15));
  EXPECT_EQ(0, ui_track_value(&tri, 40));

  // Four frames and no tracks: the stepping is tested alone, over frames 0 to 3.
  UiAnimation anim{1, 4, 0, nullptr};
  struct Case {
    uint8_t mode;
    std::vector<uint16_t> frames;  // current after each step, from the start
  };
  // Without wrap the player stays on its last frame. Ping-pong shows the end frame twice at each
  // turn, as in 2, 3, 3, 2.
  std::vector<Case> cases = {
      {UI_PLAY_FORWARD, {0, 1, 2, 3, 3}},
      {UI_PLAY_FORWARD | UI_PLAY_WRAP, {0, 1, 2, 3, 0}},
      {UI_PLAY_BACKWARD, {3, 2, 1, 0, 0}},
      {UI_PLAY_BACKWARD | UI_PLAY_WRAP, {3, 2, 1, 0, 3}},
      {UI_PLAY_PING_PONG, {0, 1, 2, 3, 3, 2, 1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    UiAnimationPlayer p{&anim, 0xFFFF, 0, 0xFFFF, 0};
    ui_player_start(&p, c.mode, 0);
    for (size_t i = 0; i < c.frames.size(); ++i) {
      // Compared before stepping, so index 0 checks where ui_player_start put the player.
      EXPECT_EQ(c.frames[i], p.current) << (int)c.mode << " at " << i;
      ui_player_step(&p, c.mode);
    }
  }
}

TEST(UiPlayers, SynchronisedStartAppliesNothingAtItsOffset) {
  UiAnimationKey keys[2] = {{0, 10}, {10, 110}};
  UiAnimationTrack track{0, 2, keys};
  UiAnimation anim{1, 20, 1, &track};
  UiElement e;
  ui_element_init(&e, kOrigin);
  UiAnimationPlayer* p = (UiAnimationPlayer*)calloc(1, sizeof *p);
  *p = {&anim, 0xFFFF, 0, 0xFFFF, 0};
  ui_element_attach_player(&e, p, UI_PLAY_SYNCED, 5);
  // A value that no key can produce, so it shows whether the track was applied at all.
  e.position[0] = -1;
  ui_element_animate(&e, 4);
  ui_element_animate(&e, 5);
  EXPECT_EQ(-1.0f, e.position[0]);
  ui_element_animate(&e, 10);
  // Frame 10 is 5 frames past the offset of 5, halfway from 10 to 110, which gives 60.
  EXPECT_EQ(60.0f, e.position[0]);
  ui_element_destroy_base(&e);
}

TEST(UiElements, InitNodeAndProperties) {
  const float base[3] = {3, 4, 5};
  UiElement e;
  ui_element_init(&e, base);
  EXPECT_EQ(0x1204Bu, e.flags);
  EXPECT_EQ(4u, e.sound_first);
  EXPECT_EQ(6u, e.sound_second);
  EXPECT_EQ(4.0f, e.size[1]);
  EXPECT_EQ(1.0f, e.scale[2]);
  EXPECT_EQ(1.0f, e.color[3]);
  LayoutNodeItem item{};
  // Layer 0x1F, option 1 (bit 6), option 2 (bit 7), visible (bit 9) cleared on the way in.
  ui_element_set_node(&e, 9, 0xFFFF0000u | 0x1Fu | 0x40u | 0x80u, &item);
  // The layer lands in bits 8 to 12, so 0x1F becomes 0x1F00, and the two options give 0x80 and
  // 0x01. The upper half of the node's flags leaves no trace.
  EXPECT_EQ((0x1204Bu & ~0x1FC1u) | 0x80u | 0x1F00u | 0x01u, e.flags);
  ui_element_set_node(&e, 9, 0x200u, &item);
  // The mask 0x1FC1 is cleared on each call, so the layer and options of the first node do not
  // linger; visible alone becomes 0x40.
  EXPECT_EQ((0x1204Bu & ~0x1FC1u) | 0x40u, e.flags);
  EXPECT_EQ(9u, e.identifier);

  struct Case {
    uint16_t id;
    float value;
    const float* field;
    float expected;
  };
  // Each property has its own unit: angles in degrees, scales in percent, colours out of 255, so
  // 51 gives 51 / 255 = 0.2. The half turn is compared with 3.14, and a finer value of pi would
  // fail the test.
  const Case cases[] = {
      {0, 12, &e.position[0], 12},        {4, 180, &e.rotation[1], 3.14f},
      {9, 50, &e.scale[0], 0.5f},         {10, 250, &e.scale[1], 2.5f},
      {13, 255, &e.color[0], 1.0f},       {16, 51, &e.color[3], 0.2f},
      {7, 33, &e.size[1], 33},
  };
  for (const Case& c : cases) {
    e.properties->set(&e, c.id, c.value);
    EXPECT_FLOAT_EQ(c.expected, *c.field) << c.id;
  }
  e.properties->set(&e, 12, 0x41);  // low 6 bits replace the alignment
  // 0x41 & 0x3F is 1, and the alignment field starts at bit 13.
  EXPECT_EQ(0x1u << 13, e.flags & (0x3Fu << 13));
  UiPropertyPair pairs[2] = {{1, -7}, {5, 90}};
  e.properties->set_list(&e, pairs, 2);
  EXPECT_EQ(-7.0f, e.position[1]);
  EXPECT_FLOAT_EQ(1.57f, e.rotation[2]);
}

TEST(UiBuilder, RefusedListsBuildNothing) {
  Bytes good = lui::node_list({lui::group_node(1, 0, {}), lui::group_node(2, 0, {1})});
  Bytes count = good;
  // A node takes at least 12 bytes, so this count is one more than the bytes after it could ever
  // hold.
  lui::set32(count, 0, (uint32_t)((good.size() - 4) / 12) + 1);
  Bytes len11 = good;
  // The length field of the first node is set to 11, one below that minimum.
  lui::set16(len11, 4 + 2, 11);
  Bytes past = good;
  // The first group node is 36 bytes long, so this reaches the length field of the second node.
  lui::set16(past, 4 + 36 + 2, 200);
  Bytes short_group = lui::node_list({lui::group_node(1, 0, {}), lui::node(16, 2, 0, u32s({2, 1}))});
  Bytes short_image = lui::node_list({lui::node(17, 3, 0, Bytes(8, 0))});
  for (const Bytes* b : {&count, &len11, &past, &short_group, &short_image}) {
    UiPage page{};
    ui_element_init(&page.root, kOrigin);
    EXPECT_EQ(UI_BUILD_BAD, ui_layout_build_elements(&page, b->data(), b->size(), kOrigin));
    // A refusal is all or nothing. In some of these lists the first node is well formed, yet
    // neither the table nor the page root may keep it.
    EXPECT_EQ(nullptr, page.table.elements);
    EXPECT_EQ(nullptr, page.root.first_child);
  }
}

TEST(UiBuilder, GroupsSkippedKindsAndAdoption) {
  PageRig rig;
  Bytes nodes = lui::node_list({
      lui::group_node(1, 0x200, {}),
      lui::node(20, 50, 0),
      lui::node(27, 51, 0, Bytes(4, 0)),
      lui::node(40, 52, 0),
      lui::group_node(2, 0, {1, 3, 99}),  // 3 comes later: not adopted
      lui::group_node(3, 0, {}),
  });
  ASSERT_EQ(UI_PAGE_OK, rig.load(nodes, lui::sequence_table({})));
  // The count covers all six nodes, including the three kinds that are skipped, so a walk over the
  // table has to expect null entries at its end.
  ASSERT_EQ(6u, rig.page->table.count);
  EXPECT_EQ(nullptr, rig.page->table.elements[3]);  // built elements fill the table from the front
  UiElement* g1 = rig.find(1);
  UiElement* g2 = rig.find(2);
  UiElement* g3 = rig.find(3);
  ASSERT_TRUE(g1 && g2 && g3);
  EXPECT_EQ(nullptr, rig.find(50));
  EXPECT_EQ(g2, g1->group);
  // An element has either a group or a place directly in the page, never both here: adoption
  // clears in_page.
  EXPECT_EQ(nullptr, g1->in_page);
  EXPECT_EQ(g1, g2->first_child);
  // First and last child are the same, so the unknown identifier 99 was passed over along with 3.
  EXPECT_EQ(g1, g2->last_child);
  EXPECT_EQ(rig.page, g3->in_page);
  EXPECT_EQ(g2, rig.page->root.first_child);
  EXPECT_EQ(g3, rig.page->root.last_child);
  EXPECT_EQ(&rig.page->root, g3->owner);
  EXPECT_EQ(0u, rig.page->nodes[4].kind);
  EXPECT_EQ(nullptr, rig.page->record.nodes);
}

TEST(UiBuilder, WidgetKindsAndConfigurationFailures) {
  {
    PageRig rig;
    Bytes nodes = lui::node_list({lui::group_node(1, 0, {}), lui::node(21, 2, 0, u32s({1, 1}))});
    // Unlike the kinds skipped in the test above, kind 21 with this payload makes the whole load
    // fail.
    EXPECT_EQ(UI_PAGE_BAD, rig.load(nodes, lui::sequence_table({})));
  }
  for (uint32_t error : {12u, 22u, 0u}) {
    PageRig rig;
    // Only a lambda without captures fits into the table, so the error to report travels through
    // fail_error on the screen double.
    rig.screen->table.element_config = [](UiScreen* s, void* element, uint32_t* err) -> int {
      UiElement* e = (UiElement*)element;
      if (e->identifier != 2) return 1;
      *err = screen_double_of(s)->fail_error[19];
      return 0;
    };
    rig.screen->fail_error[19] = error;
    // The failure counter is not reset between runs, so it is compared with its value from before
    // the load.
    uint32_t before = ui_node_config_failure_records();
    Bytes nodes = lui::node_list({lui::group_node(1, 0, {}), lui::group_node(2, 0, {}), lui::group_node(3, 0, {})});
    EXPECT_EQ(error == 12 ? UI_PAGE_NO_MEMORY : UI_PAGE_CONFIG, rig.load(nodes, lui::sequence_table({})));
    EXPECT_EQ(before + 1, ui_node_config_failure_records());
    // A failure that gives no error code of its own is recorded in the manager as 5.
    EXPECT_EQ(error ? error : 5u, rig.manager.error);
    EXPECT_NE(nullptr, rig.screen->base.pages_first);  // the page stays for the release
  }
}

TEST(UiPageLoad, RefusalsAndAbsentLayout) {
  PageRig rig;
  ASSERT_EQ(UI_PAGE_OK, rig.load(lui::node_list({}), lui::sequence_table({})));
  UiPage* other = nullptr;
  EXPECT_EQ(UI_PAGE_ABSENT, ui_page_load(&rig.manager, &other, rig.screen->screen(), 5, kOrigin));
  EXPECT_EQ(nullptr, other);
  // Repeats the load that worked, with the out pointer still holding its page, and expects a
  // refusal.
  EXPECT_EQ(UI_PAGE_BAD, ui_page_load(&rig.manager, &rig.page, rig.screen->screen(), rig.page->layout, kOrigin));
  EXPECT_EQ(UI_PAGE_BAD, ui_page_load(&rig.manager, &other, rig.screen->screen(), rig.page->layout, nullptr));
  UiManager second;
  ui_manager_init(&second);
  // The second manager has no layouts attached and is not the one the screen was made with.
  EXPECT_EQ(UI_PAGE_BAD, ui_page_load(&second, &other, rig.screen->screen(), rig.page->layout, kOrigin));
  // None of the refused loads may have added a page to the screen.
  EXPECT_EQ(rig.page, rig.screen->base.pages_last);
}

TEST(UiTimeline, PlaysAnAnimationOnAGroupToItsLastFrame) {
  // A compressed block must play exactly like a stored one.
  for (bool compressed : {false, true}) {
    PageRig rig;
    Bytes nodes = lui::node_list({lui::group_node(1, 0x200, {})});
    Bytes actions = lui::sequence_table({lui::sequence(10, 0, {lui::play_command(1, 77, UI_PLAY_FORWARD)}),
                                         lui::sequence(11, 2, {lui::command(16)})});
    // Property 0 runs from 0 to 40 in four frames, 10 a frame, and property 9 holds 200 percent, a
    // scale of 2.
    Bytes anims = lui::animation_table({lui::animation(77, 5, {{0, {{0, 0}, {4, 40}}}, {9, {{0, 200}}}})});
    ASSERT_EQ(UI_PAGE_OK, rig.load(nodes, actions, anims, compressed));
    ASSERT_EQ(0, ui_page_request_action(&rig.page->requests, 0, 0));
    UiElement* g = rig.find(1);
    std::vector<float> xs;
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(0, rig.step());
      xs.push_back(g->position[0]);
    }
    // The first step applies frame 0, so 40 is reached on the fifth. The values go on past frame
    // 2, where the timeline ends, because a started animation does not need the playhead any more.
    EXPECT_EQ((std::vector<float>{0, 10, 20, 30, 40, 40, 40, 40}), xs);
    EXPECT_FLOAT_EQ(2.0f, g->scale[0]);
    // The held last frame is not applied again.
    g->position[0] = -5;
    ASSERT_EQ(0, rig.step());
    EXPECT_EQ(-5.0f, g->position[0]);
    EXPECT_EQ(nullptr, rig.page->requests.first);  // the stop at frame 2 ended the timeline
  }
}

TEST(UiTimeline, ScreenCommandsMovePhases) {
  struct Case {
    uint8_t opcode;
    uint32_t phase;
  };
  for (Case c : {Case{65, SCREEN_PHASE_CLOSING}, Case{66, SCREEN_PHASE_ENTERING}, Case{67, SCREEN_PHASE_HIDING}}) {
    PageRig rig;
    ASSERT_EQ(0, ui_screen_open(&rig.manager, rig.screen->screen(), 1, 0));
    ASSERT_EQ(UI_PAGE_OK, rig.load(lui::node_list({lui::group_node(1, 0, {})}),
                                   lui::sequence_table({lui::sequence(1, 3, {lui::command(c.opcode)})})));
    // Set by hand so that opcode 67 has something to clear.
    rig.page->root.flags |= UI_ELEMENT_ACTIVE;
    ASSERT_EQ(0, ui_page_request_action(&rig.page->requests, 3, 0));
    ASSERT_EQ(0, rig.step());
    EXPECT_EQ(c.phase, rig.screen->phase()) << (int)c.opcode;
    if (c.opcode == 67) {
      EXPECT_EQ(0u, rig.page->root.flags & UI_ELEMENT_ACTIVE);
    }
    if (c.opcode == 65) {
      // Closing also drops the playhead that ran the command.
      EXPECT_EQ(nullptr, rig.page->requests.first);
    }
    // The screen was opened on the manager above, so it is unlinked before the rig is torn down.
    ui_screen_unlink(rig.screen->screen());
  }
}

TEST(UiTimeline, LayoutEventsJumpsAndFailures) {
  PageRig rig;
  // Only value 1 counts as handled; any other event goes on to the manager's event sink.
  rig.screen->table.layout_event = [](UiScreen*, UiPage*, uint32_t value) -> uint8_t { return value == 1; };
  // The operands of 17 and 18 name sequences by identifier, not by frame: 2 leads to frame 9 and 3
  // to frame 20.
  Bytes actions = lui::sequence_table({
      lui::sequence(1, 0, {lui::command(48, u32s({1})), lui::command(17, u32s({2}))}),
      lui::sequence(2, 9, {lui::command(18, u32s({3})), lui::command(48, u32s({2}))}),
      lui::sequence(3, 20, {}),
  });
  ASSERT_EQ(UI_PAGE_OK, rig.load(lui::node_list({}), actions));
  ASSERT_EQ(0, ui_page_request_action(&rig.page->requests, 0, 0));
  ASSERT_EQ(0, rig.step());  // frame 0: handled event, jump to 9
  EXPECT_EQ(9u, rig.page->requests.first->current);
  // Frame 9: a second playhead at 20, then an event nobody handles with a sink that refuses.
  static UiEventSinkOps ops = {[](UiEventSink*, UiPage*, uint32_t) -> int { return 0; }};
  UiEventSink sink{&ops};
  rig.manager.event_sink = &sink;
  uint32_t before = ui_action_failure_records();
  // The screen leaves value 2 unhandled and the sink refuses it, which fails the step.
  EXPECT_EQ(2, rig.step());
  EXPECT_EQ(before + 1, ui_action_failure_records());
  ASSERT_NE(nullptr, rig.page->requests.last);
  // The playhead added by opcode 18 stays, although a later command of the same frame failed.
  EXPECT_EQ(20u, rig.page->requests.last->current);
  // The sink is a local declared after the rig, so it is gone before the rig's destructor runs;
  // the manager must not keep pointing at it.
  rig.manager.event_sink = nullptr;
}

}  // namespace

namespace {

// Passed as the context of the installed callbacks: the counters and copies tell the test what
// they were given, and a nonzero fail is the error list_configure reports.
struct ListDouble {
  uint32_t inits = 0;
  uint32_t configures = 0;
  uint64_t length = 0;
  uint32_t node_identifier = 0;
  uint32_t first_item = 0;
  uint32_t fail = 0;
};

int list_init(void* context, UiPage*, const float base[3], UiElement** out, uint32_t*) {
  ++((ListDouble*)context)->inits;
  UiElement* e = (UiElement*)calloc(1, sizeof(UiElement));
  ui_group_init(e, base);
  *out = e;
  return 1;
}

int list_configure(void* context, UiElement* list, const uint8_t* node, uint64_t length, uint32_t* err) {
  ListDouble* d = (ListDouble*)context;
  ++d->configures;
  d->length = length;
  // The identifier is stored low byte first at bytes 4 and 5 of the node.
  d->node_identifier = (uint32_t)node[4] | ((uint32_t)node[5] << 8);
  // Noted during the call, because this is the only moment that shows whether adoption came before
  // configuration.
  d->first_item = list->first_child ? list->first_child->identifier : 0;
  if (d->fail) {
    *err = d->fail;
    return 0;
  }
  return 1;
}

TEST(UiBuilder, ListsGoThroughTheWidgetNeighbours) {
  {
    PageRig rig;  // unbuilt: the list node fails the build
    Bytes data(12, 0);
    EXPECT_EQ(UI_PAGE_BAD, rig.load(lui::node_list({lui::node(32, 5, 0, data)}), lui::sequence_table({})));
  }
  for (uint32_t fail : {0u, 12u, 22u}) {
    ListDouble d;
    d.fail = fail;
    UiWidgetNeighbourOps ops = {&d, list_init, list_configure};
    // Installing returns the previous table, which Restore puts back even when an ASSERT leaves
    // the loop early. As restore is declared before the rig, the rig releases its page while these
    // callbacks are still installed.
    const UiWidgetNeighbourOps* before = ui_widget_neighbours_install(&ops);
    struct Restore {
      const UiWidgetNeighbourOps* ops;
      ~Restore() { ui_widget_neighbours_install(ops); }
    } restore{before};
    PageRig rig;
    Bytes data(12, 0);
    data[2] = 1;  // one item, identifier 1, at 44
    lui::put32(data, 1);
    Bytes list = lui::node(32, 0x505, 0, data);
    int rc = rig.load(lui::node_list({lui::group_node(1, 0, {}), list}), lui::sequence_table({}));
    EXPECT_EQ(1u, d.configures);
    // The callback gets the whole node, header included, and not only its payload.
    EXPECT_EQ(list.size(), d.length);
    EXPECT_EQ(0x505u, d.node_identifier);
    EXPECT_EQ(1u, d.first_item);  // the item was adopted before the configuration
    if (fail == 0) {
      EXPECT_EQ(UI_PAGE_OK, rc);
      UiElement* l = rig.find(0x505);
      ASSERT_NE(nullptr, l);
      EXPECT_EQ(l, rig.find(1)->group);
    } else {
      // Error 12 keeps its own result here too, but any other refusal from a list gives
      // UI_PAGE_BAD, where a failed element_config gives UI_PAGE_CONFIG.
      EXPECT_EQ(fail == 12 ? UI_PAGE_NO_MEMORY : UI_PAGE_BAD, rc);
      EXPECT_EQ(fail, rig.manager.error);
      EXPECT_EQ(nullptr, rig.find(0x505));
      ASSERT_NE(nullptr, rig.find(1));  // the adopted item survives at page level
      EXPECT_EQ(rig.page, rig.find(1)->in_page);
    }
  }
}

}  // namespace

namespace {

TEST(UiElements, StartingASequenceSlot) {
  UiPage page{};
  UiElement e;
  ui_element_init(&e, kOrigin);
  EXPECT_EQ(0, ui_element_start_sequence(&e, 0, 1));  // no node item: nothing happens
  LayoutNodeItem item{};
  // 0xFFFF marks an empty slot. Leaving the zeros would not do, since 0 is a valid frame to
  // request.
  for (uint16_t& s : item.slots) s = 0xFFFF;
  item.slots[1] = 40;
  ui_element_set_node(&e, 3, 0, &item);
  e.page = &page;
  EXPECT_EQ(0, ui_element_start_sequence(&e, 0, 1));  // an empty slot
  EXPECT_EQ(nullptr, page.requests.first);
  EXPECT_EQ(0, ui_element_start_sequence(&e, 1, 1));
  ASSERT_NE(nullptr, page.requests.first);
  // The slot's number goes into the request as it is; this page has no sequence table to look it
  // up in.
  EXPECT_EQ(40u, page.requests.first->current);
  EXPECT_EQ(UI_REQUEST_PLAYING, page.requests.first->flags);
  // The page is a plain local that no screen releases, so the request is freed by hand.
  free(page.requests.first);
}

}  // namespace
