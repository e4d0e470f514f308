/*
 * Checks the shared layer under the front end's screens: base fields and handler slots, creation
 * and destruction through a factory slot, remembered cursors, event routing, page activation and
 * the transition screen. A manager keeps opened screens linked, and a linked screen refuses to be
 * destroyed until it is unlinked. Two return conventions meet here. Calls that take an err pointer
 * return 1 for success, while ui_screen_open_next, ui_side_append, fe_transition_create and
 * fe_side_screen_open return 0 for it.
 */
#include <gtest/gtest.h>

#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/core/fe_title.h"
#include "host/common/name_hash.h"
#include "tests/support/fe_screen_rig.h"
#include "ui/core/ui_menu.h"

namespace {

using ferig::FeRig;
using lui::Bytes;

TEST(NameHash, TheExamplesOfTheScreens) {
  EXPECT_EQ(0u, name_hash(""));
  // For names this short, each character is added to sixteen times the hash so far. "hl" is 104 x
  // 16 + 108 = 1772, and "Menu" goes 77, 1333, 21438, 343125.
  EXPECT_EQ(343125u, name_hash("Menu"));
  EXPECT_EQ(1772u, name_hash("hl"));
  EXPECT_EQ(91065277u, FE_SIDE_LAYOUT);
}

TEST(FeScreenBase, InitGivesTheBaseFieldsAndTheDefaultTable) {
  UiManager m;
  ui_manager_init(&m);
  UiScreen s;
  // The record starts as garbage so that a field which ui_screen_init failed to set would show up
  // as 0x5A bytes, not as a lucky zero.
  memset(&s, 0x5A, sizeof s);
  ui_screen_init(&s, &m);
  EXPECT_EQ(0x218, s.flags);
  EXPECT_EQ(255, s.pending_pad);
  EXPECT_EQ(0x0F, s.pad_mask);
  EXPECT_EQ(255, s.player);
  const ScreenHandlerTable* t = s.handlers;
  ASSERT_EQ(ui_default_handlers(), t);
  // Only slots 5, 7, 8, 10, 13 and 14 are filled.
  const void* const* slots = reinterpret_cast<const void* const*>(t);
  for (int i = 0; i < 25; ++i) {
    const bool filled = i == 5 || i == 7 || i == 8 || i == 10 || i == 13 || i == 14;
    EXPECT_EQ(filled, slots[i] != nullptr) << i;
  }
  uint32_t err = 7;
  // The default child_event accepts and clears err from 7 to 0. The default layout_event answers
  // 0, which leaves the event untaken.
  EXPECT_EQ(1, t->child_event(&s, nullptr, 21, &err));
  EXPECT_EQ(0u, err);
  EXPECT_EQ(0, t->layout_event(&s, nullptr, 5));
}

TEST(FeScreenBase, AFactorySlotHoldingAnUnopenedScreenRefusesAndALinkedOneMayBeReplaced) {
  FeRig rig;
  uint32_t err = 0;
  ASSERT_EQ(1, fe_title_screen_create(&rig.p->title, rig.p, &err));
  UiScreen* first = rig.p->title;
  // The first screen was never opened, so the slot is the only thing that names it. Replacing it
  // would lose it, hence the refusal and the unchanged slot.
  EXPECT_EQ(0, fe_title_screen_create(&rig.p->title, rig.p, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(first, rig.p->title);
  // On the stack it may be replaced; its destroy then leaves the new screen in the slot.
  ASSERT_EQ(0, ui_screen_open_next(&rig.manager, first));
  ASSERT_EQ(1, fe_title_screen_create(&rig.p->title, rig.p, &err));
  UiScreen* second = rig.p->title;
  EXPECT_NE(first, second);
  // A 0 from destroy means "not yet": the screen still exists and the same call has to be made
  // again after it is unlinked. Once it returns 1, the pointer must not be used any more.
  EXPECT_EQ(0, first->destroy(first->destroy_data, first));  // still linked: retried later
  ui_screen_unlink(first);
  EXPECT_EQ(1, first->destroy(first->destroy_data, first));
  EXPECT_EQ(second, rig.p->title);
  // Missing process links.
  FrontEndProcess bare = {};
  EXPECT_EQ(0, fe_title_screen_create(&rig.p->title, &bare, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, fe_title_screen_create(nullptr, rig.p, &err));
  EXPECT_EQ(22u, err);
}

TEST(FeScreenBase, MenuMemoryHasOneByteForEachScreenId) {
  UiMenuMemory mem = {};
  uint32_t err = 0;
  ASSERT_EQ(1, ui_menu_memory_create(&mem, &err));
  uint8_t* b = nullptr;
  EXPECT_EQ(1, ui_menu_memory_get(&mem, 0, &b));
  EXPECT_EQ(mem.bytes, b);
  EXPECT_EQ(1, ui_menu_memory_get(&mem, 85, &b));
  // Ids 0 to 85 are valid and 86 is the first one past the end. 0xFFFFFFFF would slip through an
  // upper bound tested on a signed value, where it is -1.
  for (uint32_t id : {86u, 127u, 128u, 255u, 0xFFFFFFFFu}) EXPECT_EQ(0, ui_menu_memory_get(&mem, id, &b)) << id;
  ui_menu_memory_free(&mem);
}

TEST(FeRouting, PadMasksBySlotAndTheWhitefadeFallback) {
  FeInputRouting r;
  fe_routing_init(&r, nullptr);
  uint32_t err = 0;
  // There are four slots, so 3 is the last good index and 4 is the first one refused, for setting
  // and getting alike.
  EXPECT_EQ(1, fe_routing_set_pad_mask(&r, 3, 0x08, &err));
  uint8_t mask = 0;
  EXPECT_EQ(1, fe_routing_get_pad_mask(&r, 3, &mask, &err));
  EXPECT_EQ(0x08, mask);
  EXPECT_EQ(0, fe_routing_set_pad_mask(&r, 4, 1, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, fe_routing_set_pad_mask(nullptr, 0, 1, &err));
  EXPECT_EQ(0, fe_routing_get_pad_mask(&r, 4, &mask, &err));
  EXPECT_EQ(0, fe_routing_get_pad_mask(&r, 0, nullptr, &err));
  EXPECT_EQ(22u, err);
  // Every event is taken; without a transition screen "whitefade" shows nothing.
  EXPECT_EQ(1, fe_routing_page_event(&r, nullptr, name_hash("start")));
  EXPECT_EQ(1, fe_routing_page_event(&r, nullptr, name_hash("whitefade")));
  UiManager m;
  ui_manager_init(&m);
  ui_manager_set_routing(&r, &m);
  ASSERT_EQ(static_cast<void*>(&r), m.event_sink);
  // The routing record itself is the manager's event sink. The cast works only while the record
  // begins with what a UiEventSink holds, its ops pointer among it.
  UiEventSink* sink = static_cast<UiEventSink*>(m.event_sink);
  EXPECT_EQ(1, sink->ops->event(sink, nullptr, name_hash("whitefade")));
}

TEST(FeTransition, AFailedAllocationLeavesAUsableRecordWithoutAScreen) {
  FeRig rig;
  FeInputRouting r;
  // Both the record and out start with non-zero contents, so the nulls and zeros checked below
  // must have been written by the call.
  memset(&r, 0x77, sizeof r);
  UiScreen* out = &rig.screen->base;
  // The null second argument plays the failed allocation. The call still returns 0, so a caller
  // has to look at out to learn whether there is a screen.
  EXPECT_EQ(0, fe_transition_init(&r, nullptr, &rig.manager, &rig.p->screen_hooks, &out, uirig::UiRig::kOrigin));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(nullptr, r.transition);
  for (uint8_t m : r.pad_masks) EXPECT_EQ(0, m);
  EXPECT_EQ(0, r.return_screen);
  EXPECT_EQ(0, r.return_flag);
  uint32_t err = 0;
  EXPECT_EQ(1, fe_routing_set_pad_mask(&r, 1, 2, &err));
  // With no transition screen the event is still taken, but nothing is shown and the side list
  // stays empty.
  EXPECT_EQ(1, fe_routing_page_event(&r, nullptr, name_hash("whitefade")));
  EXPECT_EQ(nullptr, rig.manager.side_first);
}

TEST(FeTransition, CreatedInTheSideListAndPlayedStepByStep) {
  FeRig rig;
  FeInputRouting r;
  UiScreen* out = nullptr;
  ASSERT_EQ(0, fe_transition_create(&r, &rig.manager, &rig.p->screen_hooks, &out, uirig::UiRig::kOrigin));
  ASSERT_NE(nullptr, out);
  rig.p->transition_screen = out;
  // The cast relies on the base screen being the first member of FeTransitionScreen.
  FeTransitionScreen* t = reinterpret_cast<FeTransitionScreen*>(out);
  EXPECT_EQ(out, r.transition);
  EXPECT_EQ(out, rig.manager.side_first);
  EXPECT_EQ(UI_SCREEN_ACTIVE | UI_SCREEN_SIDE, out->flags & (UI_SCREEN_ACTIVE | UI_SCREEN_SIDE));
  EXPECT_EQ(255, out->player);
  EXPECT_EQ(fe_transition_handlers(), out->handlers);
  ASSERT_NE(nullptr, t->transition);
  ASSERT_NE(nullptr, t->whitefade);
  // Both pages are hidden by hand, so a visible flag seen later can only come from the step or
  // event under test.
  ui_element_set_visible(&t->transition->root, 0);
  ui_element_set_visible(&t->whitefade->root, 0);

  uint32_t err = 0;
  // Installing returns the operations used before. They must be put back, or whatever runs next
  // would go on recording sounds.
  const UiGameSoundOps* saved = ui_game_sound_ops_install(&uiwidget::kRecordingSounds);
  // The rig's address is not a real UiSoundEvents, which is why the recording operations go in
  // before the first step is played.
  UiSoundEvents* audio = reinterpret_cast<UiSoundEvents*>(&rig);
  uint32_t step = 0;
  EXPECT_EQ(1, fe_transition_play_step(out, audio, &step, &err));
  // Step 0 does all of its work in one call: it shows the page, queues an action, plays sound 15
  // and moves on to step 3. Values 4 and 9 are refused below.
  EXPECT_EQ(3u, step);
  EXPECT_TRUE(t->transition->root.flags & UI_ELEMENT_VISIBLE);
  EXPECT_NE(nullptr, t->transition->requests.first);
  EXPECT_EQ(std::vector<uint32_t>{15}, rig.log.sounds);
  ui_game_sound_ops_install(saved);
  for (uint32_t bad : {4u, 9u}) {
    step = bad;
    EXPECT_EQ(0, fe_transition_play_step(out, audio, &step, &err));
    EXPECT_EQ(22u, err);
  }
  EXPECT_EQ(0, fe_transition_play_step(out, audio, nullptr, &err));
  EXPECT_EQ(22u, err);
  step = 3;
  // The white fade has a shorter run than the transition. Step 0 leads to 2, and 3, which the
  // transition can reach, is an error here.
  EXPECT_EQ(0, fe_whitefade_play_step(out, &step, &err));
  EXPECT_EQ(22u, err);
  step = 0;
  EXPECT_EQ(1, fe_whitefade_play_step(out, &step, &err));
  EXPECT_EQ(2u, step);
  EXPECT_TRUE(t->whitefade->root.flags & UI_ELEMENT_VISIBLE);

  // "start" and "end" show and hide the sending page and mark the screen; never taken.
  ui_element_set_visible(&t->whitefade->root, 0);
  // The drawn mark is cleared and the page hidden first, so that "start" has to set both and "end"
  // has to undo both.
  out->flags &= (uint16_t)~UI_SCREEN_DRAWN;
  EXPECT_EQ(0, out->handlers->layout_event(out, t->whitefade, name_hash("start")));
  EXPECT_TRUE(out->flags & UI_SCREEN_DRAWN);
  EXPECT_TRUE(t->whitefade->root.flags & UI_ELEMENT_VISIBLE);
  EXPECT_EQ(0, out->handlers->layout_event(out, t->whitefade, name_hash("end")));
  EXPECT_FALSE(out->flags & UI_SCREEN_DRAWN);
  EXPECT_FALSE(t->whitefade->root.flags & UI_ELEMENT_VISIBLE);
  // The fallback's "whitefade" shows the white fade page and queues its action.
  EXPECT_EQ(1, fe_routing_page_event(&r, nullptr, name_hash("whitefade")));
  EXPECT_TRUE(t->whitefade->root.flags & UI_ELEMENT_VISIBLE);
}

TEST(FeTransition, WithoutItsPageTheStepsEndAtOnce) {
  FeRig rig;
  FeInputRouting r;
  UiScreen* out = nullptr;
  ASSERT_EQ(0, fe_transition_create(&r, &rig.manager, &rig.p->screen_hooks, &out, uirig::UiRig::kOrigin));
  rig.p->transition_screen = out;
  FeTransitionScreen* t = reinterpret_cast<FeTransitionScreen*>(out);
  // The page is only set aside for this test and put back at the end, so the screen has its page
  // again before the rig goes away.
  UiPage* kept = t->transition;
  t->transition = nullptr;
  const UiGameSoundOps* saved = ui_game_sound_ops_install(&uiwidget::kRecordingSounds);
  uint32_t step = 0, err = 0;
  EXPECT_EQ(1, fe_transition_play_step(out, reinterpret_cast<UiSoundEvents*>(&rig), &step, &err));
  // A missing page counts as finished, not as an error: the step still becomes 3, so a caller
  // stepping through it comes to an end, and no sound plays.
  EXPECT_EQ(3u, step);
  EXPECT_TRUE(rig.log.sounds.empty());
  ui_game_sound_ops_install(saved);
  t->transition = kept;
}

TEST(FeSideScreen, LoadsItsPageAndJoinsTheSideList) {
  FeRig rig;
  UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(s, &rig.manager);
  s->destroy_data = &rig.p->screen_hooks;
  s->destroy = ferig::destroy_hook;
  // In this function 1 means refused. A null screen, a null second argument and a screen already
  // marked released are turned away, and the same screen is then accepted with the mark cleared.
  EXPECT_EQ(1, fe_side_screen_open(nullptr, uirig::UiRig::kOrigin));
  EXPECT_EQ(1, fe_side_screen_open(s, nullptr));
  s->released = 1;
  EXPECT_EQ(1, fe_side_screen_open(s, uirig::UiRig::kOrigin));
  s->released = 0;
  ASSERT_EQ(0, fe_side_screen_open(s, uirig::UiRig::kOrigin));
  EXPECT_EQ(s, rig.manager.side_last);
  EXPECT_EQ(1u, s->linked);
  EXPECT_EQ(UI_SCREEN_ACTIVE | UI_SCREEN_SIDE, s->flags & (UI_SCREEN_ACTIVE | UI_SCREEN_SIDE));
  ASSERT_NE(nullptr, s->pages_first);
  EXPECT_EQ(FE_SIDE_LAYOUT, s->pages_first->layout);
}

}  // namespace

namespace {

// A bare screen of the rig's manager for the shared helpers.
struct PlainScreen {
  // The base has no initializer, so ui_screen_init must run before anything else uses it. There is
  // no destructor either: a test that loads a page has to free it with ui_screen_free_pages.
  UiScreen base;
  UiPage* page = nullptr;
  FeActivation activation = {};
};

TEST(FeScreenBase, ActivationLatchesItsFirstError) {
  FeRig rig;
  PlainScreen s;
  ui_screen_init(&s.base, &rig.manager);
  uint32_t err = 0;
  EXPECT_EQ(0, fe_screen_activate_page(&s.base, &s.activation, &s.page, name_hash("99absent"), &err));
  EXPECT_EQ(129u, err);
  // Later calls fail at once with it, even for a layout that exists.
  EXPECT_EQ(0, fe_screen_activate_page(&s.base, &s.activation, &s.page, name_hash("06title"), &err));
  EXPECT_EQ(129u, err);
  EXPECT_EQ(nullptr, s.base.pages_first);
  // The latched error belongs to one screen's activation record, not to the manager, so a second
  // screen of the same manager loads its page normally.
  PlainScreen ok;
  ui_screen_init(&ok.base, &rig.manager);
  ASSERT_EQ(1, fe_screen_activate_page(&ok.base, &ok.activation, &ok.page, name_hash("06title"), &err));
  EXPECT_EQ(FE_ACTIVATE_SETUP, ok.activation.state);
  EXPECT_NE(nullptr, ok.page->requests.first);  // the opening action
  // A second call past the set-up state does nothing more.
  ASSERT_EQ(1, fe_screen_activate_page(&ok.base, &ok.activation, &ok.page, name_hash("06title"), &err));
  // First and last are the same page, which proves that the repeated call did not add a second
  // one.
  EXPECT_EQ(ok.page, ok.base.pages_first);
  EXPECT_EQ(ok.page, ok.base.pages_last);
  ui_screen_free_pages(&ok.base);
}

TEST(FeScreenBase, LeavingSetsRetireAndQueuesTransitionOutWhenThePageHasIt) {
  FeRig rig;
  // The two layouts differ in the point under test: only "with" has a sequence named
  // TransitionOut.
  Bytes file = lui::file(
      {{name_hash("with"), lui::block(lui::node_list({}), lui::sequence_table({lui::sequence(1, 0, {}),
                                                                               lui::sequence(name_hash("TransitionOut"), 20, {})}))},
       {name_hash("without"), ferig::plain_block()}});
  ui_manager_detach_layouts(&rig.manager);
  ASSERT_TRUE(ui_manager_attach_layouts(&rig.manager, file.data(), file.size()));
  for (bool with : {true, false}) {
    PlainScreen s;
    ui_screen_init(&s.base, &rig.manager);
    uint32_t err = 0;
    ASSERT_EQ(1, fe_screen_activate_page(&s.base, &s.activation, &s.page, name_hash(with ? "with" : "without"), &err));
    // Activation may already have queued an opening action, so the test compares the last request
    // before and after instead of expecting an empty queue.
    UiSequenceRequest* before = s.page->requests.last;
    EXPECT_EQ(1, fe_screen_leave(&s.base, s.page, &err));
    // The retire flag is set in both cases. A page without the sequence still leaves, just without
    // an action.
    EXPECT_TRUE(s.base.flags & UI_SCREEN_RETIRE);
    EXPECT_EQ(with, s.page->requests.last != before) << with;
    if (with) {
      EXPECT_EQ(20u, s.page->requests.last->current);
    }
    ui_screen_free_pages(&s.base);
  }
}

TEST(FeScreenBase, AMenuElementOfAnotherClassFailsEnterAndLatchesOnClose) {
  FeRig rig;
  // The label carries the name under which the screen looks for its menu, so the lookup succeeds
  // and only the check of its class can fail.
  Bytes file = lui::file({{name_hash("odd"), lui::block(lui::node_list({uiwidget::label(name_hash("Menu"))}),
                                                        lui::sequence_table({lui::sequence(1, 0, {})}))}});
  ui_manager_detach_layouts(&rig.manager);
  ASSERT_TRUE(ui_manager_attach_layouts(&rig.manager, file.data(), file.size()));
  PlainScreen s;
  ui_screen_init(&s.base, &rig.manager);
  uint32_t err = 0;
  ASSERT_EQ(1, fe_screen_activate_page(&s.base, &s.activation, &s.page, name_hash("odd"), &err));
  uint8_t cursor = 3;
  EXPECT_EQ(0, fe_screen_enter(&s.base, s.page, &cursor, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0u, rig.manager.error);
  // Closing returns nothing, so its error goes into the manager, whereas enter hands its error to
  // the caller and leaves the manager's at 0. The stored cursor keeps its old 3.
  fe_screen_close_store(&s.base, s.page, &cursor);
  EXPECT_EQ(22u, rig.manager.error);
  EXPECT_EQ(3, cursor);
  ui_screen_free_pages(&s.base);
}

}  // namespace

namespace {

TEST(FeScreenBase, DestroyWaitsWhileLinkedAndClearsOnlyItsOwnSlot) {
  UiManager m;
  ui_manager_init(&m);
  UiScreen* a = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  UiScreen* b = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(a, &m);
  ui_screen_init(b, &m);
  UiScreen* slot = a;
  ASSERT_EQ(0, ui_side_append(&m, a));
  // Refusing must change nothing: the slot still names the screen, so the call can be repeated.
  EXPECT_EQ(0, fe_screen_destroy(a, &slot));  // still linked: retried later
  EXPECT_EQ(a, slot);
  ui_screen_unlink(a);
  slot = b;  // the slot names the newer screen by now
  EXPECT_EQ(1, fe_screen_destroy(a, &slot));
  EXPECT_EQ(b, slot);
  // This screen was never linked, so it goes at the first attempt, and the slot that names it is
  // cleared.
  EXPECT_EQ(1, fe_screen_destroy(b, &slot));
  EXPECT_EQ(nullptr, slot);
}

}  // namespace
