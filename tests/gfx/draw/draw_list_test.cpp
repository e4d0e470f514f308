// The draw command list: allocation into the frame's bank, the sort order with its tie rule
// and pass grouping, execution by layer limit, references that live until execution
// finishes them or a hold that took them over is reaped, and the refusals.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_view.h"
#include "tests/support/draw_rig.h"

namespace {

std::vector<uint32_t> g_ran;

struct Cmd {
  DrawCommand base;
  uint32_t id;
};

// A list whose links loop would run for ever: past two banks' worth of calls the
// context fails, which ends the execution, so such a fault fails the test instead.
void record(void* command, DrawContext* d) {
  g_ran.push_back(((Cmd*)command)->id);
  if (g_ran.size() > 2u * DRAW_LIST_BANK_ENTRIES && d && !d->sticky_error) d->sticky_error = 5;
}
const DrawHandler kRecord = record;

struct List {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  std::vector<Cmd> cmds = std::vector<Cmd>(DRAW_LIST_BANK_ENTRIES + 1);
  TextureSlot slots[4] = {};
  List() {
    g_ran.clear();
    EXPECT_TRUE(rig.started);
    EXPECT_EQ(draw_list_create(&list, &first), 1);
    rig.renderer()->draw_list = &list;
    for (uint32_t i = 0; i < cmds.size(); ++i) cmds[i] = Cmd{{&kRecord}, i};
    for (uint32_t i = 0; i < 4; ++i) rig.d->textures.slots[5 + i] = &slots[i];
  }
  ~List() {
    rig.renderer()->draw_list = nullptr;
    for (uint32_t i = 0; i < 4; ++i) rig.d->textures.slots[5 + i] = nullptr;
    if (list.entries) {
      list.executing = 0;
      list.tokens = 0;
      for (DrawListHold* h = list.holds; h; h = h->next) h->block->holds = 0;
      EXPECT_EQ(draw_list_destroy(&list), 1);
    }
  }
  DrawContext* d() { return rig.d; }
  static RenderStateRecord key(uint32_t layer, uint32_t blend = 0, uint32_t state = 0) {
    RenderStateRecord r = render_state_default_record();
    r.control = layer << 26;
    r.blend = blend;
    r.state = state;
    return r;
  }
  static const RenderStateRecord* keyp(uint32_t layer) {
    static RenderStateRecord ring[8];
    static uint32_t next;
    RenderStateRecord* r = &ring[next++ & 7];
    *r = key(layer);
    return r;
  }
  DrawListEntry* add(uint32_t id, const RenderStateRecord& r) { return draw_list_add(d(), &list, &cmds[id].base, &r); }
  void sort_and_run(uint32_t limit = DRAW_LIST_LAST_LAYERS) {
    draw_list_sort(d(), &list);
    draw_list_execute(&list, d(), limit);
  }
  // The rotation of the controller: hold the bank, empty it, release the hold.
  void rotate(uint32_t bank) {
    DrawBankBlock* token = nullptr;
    ASSERT_EQ(draw_list_hold_bank(&list, bank, &token), 1);
    list.banks[bank].count = 0;
    list.banks[bank].root = nullptr;
    draw_list_hold_release(&list, token);
  }
};

TEST(DrawList, EqualKeysRunFirstThenLatestBackToSecond) {
  List l;
  for (uint32_t id : {1u, 2u, 3u}) ASSERT_NE(l.add(id, List::key(4, 7, 9)), nullptr);
  ASSERT_NE(l.add(4, List::key(3)), nullptr);
  ASSERT_NE(l.add(5, List::key(4, 7, 10)), nullptr);
  for (uint32_t id : {6u, 7u}) ASSERT_NE(l.add(id, List::key(4, 7, 9)), nullptr);
  l.sort_and_run();
  EXPECT_EQ(g_ran, (std::vector<uint32_t>{4, 1, 7, 6, 3, 2, 5}));
  EXPECT_EQ(l.first, &l.list.entries[0]);
  EXPECT_FALSE(draw_context_failed(l.d()));
}

TEST(DrawList, PassGroupingOrdersByPassAndKeepsHighLayersLast) {
  {
    List l;
    ASSERT_NE(l.add(1, List::key(40)), nullptr);
    ASSERT_NE(l.add(2, List::key(20)), nullptr);
    l.d()->pass_tag = DRAW_PASS_INTERFACE;
    ASSERT_NE(l.add(3, List::key(0)), nullptr);
    l.sort_and_run();
    // Without a view-rectangle entry every class is 0: plain key order, layer 40 never runs.
    EXPECT_EQ(g_ran, (std::vector<uint32_t>{3, 2}));
    draw_list_execute(&l.list, l.d(), 64);
    EXPECT_EQ(g_ran, (std::vector<uint32_t>{3, 2, 1}));
  }
  {
    List l;
    ASSERT_NE(l.add(1, List::key(40)), nullptr);
    ASSERT_NE(l.add(2, List::key(20)), nullptr);
    l.d()->pass_tag = DRAW_PASS_INTERFACE;
    ASSERT_NE(l.add(3, List::key(0)), nullptr);
    l.d()->pass_tag = DRAW_PASS_VIEW_RECT;
    ASSERT_NE(l.add(4, List::key(30)), nullptr);
    l.sort_and_run(64);
    EXPECT_EQ(g_ran, (std::vector<uint32_t>{2, 4, 3, 1}));
    // Each entry keeps the class the sort gave it: its pass, or 3 for the high layers.
    EXPECT_EQ(l.list.entries[0].sort_class, 3u);
    for (uint32_t i = 0; i < 4; ++i)
      EXPECT_EQ(l.list.entries[i].sort_class, draw_entry_sort_class(&l.list.entries[i], 1)) << i;
    EXPECT_EQ(l.list.entries[2].sort_class, (uint32_t)DRAW_PASS_INTERFACE);
    EXPECT_EQ(l.list.entries[3].sort_class, (uint32_t)DRAW_PASS_VIEW_RECT);
  }
}

TEST(DrawList, LayerLimitsSplitExecutionAcrossTwoCalls) {
  List l;
  for (uint32_t id = 0; id < 12; ++id) ASSERT_NE(l.add(id, List::key(id * 4)), nullptr);  // layers 0..44
  draw_list_sort(l.d(), &l.list);
  draw_list_execute(&l.list, l.d(), DRAW_LIST_EARLY_LAYERS);
  EXPECT_EQ(g_ran, (std::vector<uint32_t>{0, 1}));
  draw_list_execute(&l.list, l.d(), DRAW_LIST_LAST_LAYERS);
  EXPECT_EQ(g_ran, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(l.list.cursor->state.control >> 26, 36u);
  // An empty bank ends at once.
  l.d()->frame_index = 1;
  g_ran.clear();
  l.sort_and_run(64);
  EXPECT_TRUE(g_ran.empty());
  EXPECT_EQ(l.list.cursor, nullptr);
  EXPECT_EQ(l.list.executing, 0u);
}

TEST(DrawList, AFullBankOfRandomKeysRunsInKeyOrderWithTheTieRule) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    List l;
    std::mt19937 rng(seed);
    struct Key {
      uint32_t klass, control, blend, state, index;
    };
    std::vector<Key> keys;
    bool grouped = false;
    for (uint32_t i = 0; i < DRAW_LIST_BANK_ENTRIES; ++i) {
      RenderStateRecord r = List::key(rng() % 64, rng() % 3, rng() % (seed == 3 ? 1 : 4));
      r.control |= (rng() % 4) << 5;
      l.d()->pass_tag = seed == 1 ? 0 : rng() % 3;
      grouped = grouped || l.d()->pass_tag == 1;
      DrawListEntry* e = l.add(i, r);
      ASSERT_NE(e, nullptr);
      keys.push_back(Key{l.d()->pass_tag, e->state.control, r.blend, r.state, i});
    }
    for (Key& k : keys) k.klass = !grouped ? 0 : k.control >= DRAW_LIST_HIGH_CONTROL ? 3 : k.klass;
    auto less = [](const Key& a, const Key& b) {
      if (a.klass != b.klass) return a.klass < b.klass;
      if (a.control != b.control) return a.control < b.control;
      if (a.blend != b.blend) return a.blend < b.blend;
      return a.state < b.state;
    };
    std::stable_sort(keys.begin(), keys.end(), less);
    std::vector<uint32_t> want;
    for (size_t at = 0; at < keys.size();) {
      size_t end = at + 1;
      while (end < keys.size() && !less(keys[at], keys[end])) ++end;
      want.push_back(keys[at].index);
      for (size_t k = end; k-- > at + 1;) want.push_back(keys[k].index);
      at = end;
    }
    l.sort_and_run(64);
    ASSERT_EQ(g_ran.size(), want.size()) << seed;
    EXPECT_TRUE(g_ran == want) << seed;
    // The 10,241st entry is refused and leaves the bank as it was.
    DrawListEntry* first = &l.list.entries[0];
    const RenderStateRecord before = first->state;
    EXPECT_EQ(draw_list_entry_alloc(l.d(), &l.list, &before), nullptr);
    EXPECT_EQ(l.list.banks[0].count, DRAW_LIST_BANK_ENTRIES);
    EXPECT_FALSE(draw_context_failed(l.d()));
    EXPECT_EQ(memcmp(&first->state, &before, sizeof before), 0);
  }
}

// Keys over the whole width of each word (top bits set, many ties), banks of changing sizes
// refilled frame after frame, and a bank sorted again after more entries came in: each
// execution runs exactly the stable key order with the tie rule over the entries of that
// bank, nothing left over from an earlier, larger frame.
TEST(DrawList, FullWidthKeysKeepTheirOrderAcrossRefilledBanksAndResorts) {
  struct Frame {
    uint32_t entries, more;  // more: added after a first sort, then the bank is sorted again
    bool passes;             // pass tags vary, a view-rectangle entry among them
  };
  const Frame frames[] = {{DRAW_LIST_BANK_ENTRIES, 0, false}, {3000, 0, true}, {1, 0, false},
                          {DRAW_LIST_BANK_ENTRIES, 0, true},  {777, 50, true}, {5000, 5240, false}};
  struct Key {
    uint32_t klass, control, blend, state, index;
  };
  auto less = [](const Key& a, const Key& b) {
    if (a.klass != b.klass) return a.klass < b.klass;
    if (a.control != b.control) return a.control < b.control;
    if (a.blend != b.blend) return a.blend < b.blend;
    return a.state < b.state;
  };
  List l;
  std::mt19937 rng(77);
  std::vector<uint32_t> pool[3];
  for (std::vector<uint32_t>& p : pool) p = {0u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00010000u};
  for (uint32_t k = 0; k < 11; ++k) pool[0].push_back(rng());
  for (uint32_t& state : pool[2]) state &= ~RENDER_STATE_REFUSED_BIT;  // a refused state stops execution
  for (uint32_t f = 0; f < sizeof frames / sizeof frames[0]; ++f) {
    const Frame& fr = frames[f];
    l.d()->frame_index = (int32_t)f;
    l.rotate(f & 1);
    std::vector<Key> keys;
    auto add = [&](uint32_t n) {
      for (uint32_t i = 0; i < n; ++i) {
        RenderStateRecord r = List::key(0, pool[1][rng() % pool[1].size()], pool[2][rng() % pool[2].size()]);
        r.control = pool[0][rng() % pool[0].size()];
        l.d()->pass_tag = fr.passes ? rng() % 3 : 0;
        const uint32_t id = (uint32_t)keys.size();
        DrawListEntry* e = l.add(id, r);
        ASSERT_NE(e, nullptr) << f << " " << id;
        keys.push_back(Key{l.d()->pass_tag, e->state.control, r.blend, r.state, id});
      }
    };
    add(fr.entries);
    if (fr.more) {
      draw_list_sort(l.d(), &l.list);
      add(fr.more);
    }
    bool grouped = false;
    for (const Key& k : keys) grouped = grouped || k.klass == DRAW_PASS_VIEW_RECT;
    for (Key& k : keys) k.klass = !grouped ? 0 : k.control >= DRAW_LIST_HIGH_CONTROL ? 3 : k.klass;
    std::stable_sort(keys.begin(), keys.end(), less);
    std::vector<uint32_t> want;
    for (size_t at = 0; at < keys.size();) {
      size_t end = at + 1;
      while (end < keys.size() && !less(keys[at], keys[end])) ++end;
      want.push_back(keys[at].index);
      for (size_t k = end; k-- > at + 1;) want.push_back(keys[k].index);
      at = end;
    }
    g_ran.clear();
    l.sort_and_run(64);
    ASSERT_EQ(g_ran.size(), want.size()) << f;
    EXPECT_TRUE(g_ran == want) << f;
    EXPECT_EQ(l.first, &l.list.banks[f & 1].entries[0]) << f;
    EXPECT_EQ(l.list.cursor, nullptr) << f;
    ASSERT_FALSE(draw_context_failed(l.d())) << f;
  }
}

// Keys that differ in one bit only, at every place of the three words, and keys that differ
// in their low twelve bits: the order holds however few or many bits vary.
TEST(DrawList, KeysDifferingInFewBitsSortByThoseBits) {
  List l;
  for (uint32_t word = 0; word < 3; ++word) {
    for (uint32_t bit = 0; bit < 32; ++bit) {
      if (word == 0 && bit == 28) continue;  // the refused state bit stops execution
      if (word == 2 && bit < 5) continue;    // the view index is set at allocation
      l.list.banks[0].count = 0;
      g_ran.clear();
      for (uint32_t id : {1u, 2u, 3u}) {
        RenderStateRecord r = List::key(0);
        uint32_t* w = word == 0 ? &r.state : word == 1 ? &r.blend : &r.control;
        if (id != 2) *w |= 1u << bit;
        ASSERT_NE(l.add(id, r), nullptr);
      }
      l.sort_and_run(64);
      EXPECT_EQ(g_ran, (std::vector<uint32_t>{2, 1, 3})) << word << " " << bit;
    }
  }
  l.list.banks[0].count = 0;
  g_ran.clear();
  for (uint32_t id = 0; id < 4096; ++id) ASSERT_NE(l.add(id, List::key(0, 0, 4095 - id)), nullptr);
  l.sort_and_run(64);
  ASSERT_EQ(g_ran.size(), 4096u);
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(g_ran[i], 4095 - i) << i;
  EXPECT_FALSE(draw_context_failed(l.d()));
}

// Full banks of one key, of keys in reverse, of blocks of equal keys in input order, of keys
// cycling through 40 layers and of many keys with ties: each runs in the order of a plain
// stable sort with the tie rule.
TEST(DrawList, FullBankPatternsRunInStableKeyOrder) {
  struct Pattern {
    const char* name;
    uint32_t (*layer)(uint32_t i);
    uint32_t (*blend)(uint32_t i);
    uint32_t (*state)(uint32_t i);
  };
  auto zero = [](uint32_t) { return 0u; };
  const Pattern patterns[] = {
      {"all equal", [](uint32_t) { return 5u; }, zero, zero},
      {"reversed", zero, zero, [](uint32_t i) { return DRAW_LIST_BANK_ENTRIES - 1 - i; }},
      {"blocks", [](uint32_t i) { return i / 1000; }, zero, zero},
      {"cycling layers", [](uint32_t i) { return i % 40; }, zero, zero},
      {"eleven bits", [](uint32_t i) { return (i * 7) % 64; }, zero, [](uint32_t i) { return i % 96 / 3; }},
      {"many with ties", [](uint32_t i) { return (i * 13) % 7; }, [](uint32_t i) { return i % 3 << 20; },
       [](uint32_t i) { return (i * 7919) % 3000; }},
      // 38 bits vary (four passes); two of the keys differ in their layer only, above the
      // state and blend bits.
      {"wide", [](uint32_t i) { return i % 3 == 2 ? 4u : 0u; }, [](uint32_t i) { return i % 3 ? 0xFF00u : 0u; },
       [](uint32_t i) { return i % 3 ? 0x2FFFFFFFu : 0u; }},
  };
  for (const Pattern& pt : patterns) {
    List l;
    std::vector<uint64_t> keys;  // layer, blend, state above the entry number
    for (uint32_t i = 0; i < DRAW_LIST_BANK_ENTRIES; ++i) {
      ASSERT_NE(l.add(i, List::key(pt.layer(i), pt.blend(i), pt.state(i))), nullptr) << pt.name;
      keys.push_back(i);
    }
    auto key_of = [&](uint64_t i) {
      return std::vector<uint32_t>{pt.layer((uint32_t)i), pt.blend((uint32_t)i), pt.state((uint32_t)i)};
    };
    std::stable_sort(keys.begin(), keys.end(), [&](uint64_t a, uint64_t b) { return key_of(a) < key_of(b); });
    std::vector<uint32_t> want;
    for (size_t at = 0; at < keys.size();) {
      size_t end = at + 1;
      while (end < keys.size() && key_of(keys[end]) == key_of(keys[at])) ++end;
      want.push_back((uint32_t)keys[at]);
      for (size_t k = end; k-- > at + 1;) want.push_back((uint32_t)keys[k]);
      at = end;
    }
    l.sort_and_run(64);
    ASSERT_EQ(g_ran.size(), want.size()) << pt.name;
    EXPECT_TRUE(g_ran == want) << pt.name;
    EXPECT_FALSE(draw_context_failed(l.d())) << pt.name;
  }
}

TEST(DrawList, AnExecutedRecordIsFinishedButStaysAttached) {
  List l;
  RenderStateRecord r = List::key(2);
  r.textures[0] = 5;
  r.textures[2] = 6;
  TextureSlot* target = nullptr;
  DrawListEntry* e = draw_list_add_target(l.d(), &l.list, &l.cmds[1].base, &r, 7, &target);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(target, &l.slots[2]);
  EXPECT_EQ(l.slots[0].commands, 1u);
  EXPECT_EQ(l.slots[1].commands, 1u);
  EXPECT_EQ(l.slots[2].commands, 1u);
  EXPECT_EQ(e->texture_generation, 1u);
  l.sort_and_run();
  EXPECT_EQ(g_ran, (std::vector<uint32_t>{1}));
  ASSERT_NE(e->textures, nullptr);
  EXPECT_EQ(e->textures->live, 0u);
  EXPECT_EQ(l.slots[0].commands, 0u);
  EXPECT_EQ(l.slots[2].commands, 0u);
  // Finished, so the entry can be reused without a hold.
  l.list.banks[0].count = 0;
  EXPECT_NE(l.add(2, List::key(2)), nullptr);
  EXPECT_FALSE(draw_context_failed(l.d()));
  // A target slot that does not exist is refused.
  EXPECT_EQ(draw_list_add_target(l.d(), &l.list, &l.cmds[3].base, &r, 100, &target), nullptr);
  EXPECT_TRUE(draw_context_failed(l.d()));
}

TEST(DrawList, ReusingAnEntryWhoseLiveBlockWasNeitherRunNorHeldFails) {
  List l;
  RenderStateRecord r = List::key(2);
  r.textures[1] = 5;
  ASSERT_NE(l.add(1, r), nullptr);
  l.list.banks[0].count = 0;
  EXPECT_EQ(l.add(2, List::key(2)), nullptr);
  EXPECT_TRUE(draw_context_failed(l.d()));
  EXPECT_EQ(l.slots[0].commands, 1u);
}

TEST(DrawList, AHeldBanksReferencesGoAtTheReapAfterRotation) {
  List l;
  RenderStateRecord r = List::key(40);  // never executed
  r.textures[0] = 5;
  ASSERT_NE(l.add(1, r), nullptr);
  DrawBankBlock* token = nullptr;
  ASSERT_EQ(draw_list_hold_bank(&l.list, 0, &token), 1);
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(l.slots[0].commands, 1u);
  // Outstanding: reset and destroy change nothing.
  EXPECT_EQ(draw_list_reset(&l.list), 0);
  EXPECT_EQ(draw_list_destroy(&l.list), 0);
  EXPECT_NE(l.list.entries, nullptr);
  EXPECT_EQ(l.list.banks[0].count, 1u);
  l.list.banks[0].count = 0;
  l.list.banks[0].root = nullptr;
  // The hold took the reference over: the entry can be reused at once.
  ASSERT_NE(l.add(2, List::key(1)), nullptr);
  EXPECT_FALSE(draw_context_failed(l.d()));
  EXPECT_EQ(l.slots[0].commands, 1u);  // the hold's copy
  draw_list_hold_release(&l.list, token);
  EXPECT_EQ(l.slots[0].commands, 0u);
  EXPECT_EQ(l.list.holds, nullptr);
  EXPECT_EQ(l.list.tokens, 0u);
  EXPECT_EQ(draw_list_reset(&l.list), 1);
}

// The handler releases the hold of the other bank while the list executes.
DrawCommandList* g_list;
DrawBankBlock* g_token;
TextureSlot* g_watched;
uint64_t g_seen;
void release_hold(void*, DrawContext*) {
  draw_list_hold_release(g_list, g_token);
  g_seen = g_watched->commands;
  g_ran.push_back(99);
}
const DrawHandler kReleaseHold = release_hold;

TEST(DrawList, AHoldReleasedDuringExecutionIsReapedWhenItEnds) {
  List l;
  RenderStateRecord r = List::key(40);
  r.textures[0] = 5;
  ASSERT_NE(l.add(1, r), nullptr);
  ASSERT_EQ(draw_list_hold_bank(&l.list, 0, &g_token), 1);
  l.list.banks[0].count = 0;
  l.list.banks[0].root = nullptr;
  g_list = &l.list;
  l.d()->frame_index = 1;
  Cmd releasing = {{&kReleaseHold}, 0};
  ASSERT_NE(draw_list_add(l.d(), &l.list, &releasing.base, List::keyp(1)), nullptr);
  ASSERT_NE(l.add(2, List::key(2)), nullptr);
  draw_list_sort(l.d(), &l.list);
  g_watched = &l.slots[0];
  draw_list_execute(&l.list, l.d(), DRAW_LIST_LAST_LAYERS);
  EXPECT_EQ(g_ran, (std::vector<uint32_t>{99, 2}));
  EXPECT_EQ(g_seen, 1u);  // still held while the list executed
  EXPECT_EQ(l.slots[0].commands, 0u);
  EXPECT_EQ(l.list.holds, nullptr);
}

int g_released;
void count_release(DrawCommand*) { ++g_released; }
int g_models_gone;
void model_gone(DrawModelHandle*) { ++g_models_gone; }
int g_pins;
int pin(void*, void*) { return ++g_pins, 1; }
void unpin(void*, void*) { --g_pins; }
const DrawPinOps kPins = {pin, unpin, nullptr};

TEST(DrawList, ReleaseModelAndPinnedRecordsLiveUntilTheirLastReference) {
  g_released = g_models_gone = g_pins = 0;
  List l;
  DrawModelHandle model = {1, model_gone};
  DrawListEntry* e = draw_list_entry_alloc(l.d(), &l.list, List::keyp(2));
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(draw_entry_attach_model(e, &l.cmds[1].base, &model, count_release), 1);
  EXPECT_EQ(model.count, 2u);
  EXPECT_EQ(draw_entry_attach_model(e, &l.cmds[1].base, &model, count_release), 0);
  RenderStateRecord r = List::key(3);
  r.textures[3] = 6;
  DrawListEntry* p = draw_list_entry_alloc(l.d(), &l.list, &r);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(draw_entry_attach_patch(p, &l.cmds[2].base, nullptr, &model, &kPins), 1);
  uint64_t generation = 0;
  ASSERT_EQ(draw_entry_attach_lit(p, nullptr, &model, &kPins, &generation), 1);
  EXPECT_EQ(generation, 1u);
  EXPECT_EQ(g_pins, 2);
  EXPECT_EQ(l.slots[1].readers, 2u);
  l.sort_and_run();
  EXPECT_EQ(g_ran, (std::vector<uint32_t>{1, 2}));
  // Run: pins and textures let go; the release record stays until the entry goes.
  EXPECT_EQ(g_pins, 0);
  EXPECT_EQ(l.slots[1].readers, 0u);
  EXPECT_EQ(g_released, 0);
  EXPECT_EQ(model.count, 2u);
  l.rotate(0);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(model.count, 1u);
  EXPECT_EQ(e->model, nullptr);
  // A handle that is gone or full refuses.
  DrawListEntry* f = draw_list_entry_alloc(l.d(), &l.list, List::keyp(2));
  ASSERT_NE(f, nullptr);
  DrawModelHandle gone = {0, nullptr}, full = {UINT64_MAX, nullptr};
  EXPECT_EQ(draw_entry_attach_model(f, &l.cmds[1].base, &gone, count_release), 0);
  EXPECT_EQ(draw_entry_attach_model(f, &l.cmds[1].base, &full, count_release), 0);
  EXPECT_EQ(f->release, nullptr);
}

// Lit objects drawn by one entry: each pinned, with its part's two textures referenced.
struct LitPart {
  int16_t textures[2];
  int pins;
};
int pin_part(void*, void* o) { return ++((LitPart*)o)->pins, 1; }
void unpin_part(void*, void* o) { --((LitPart*)o)->pins; }
void part_textures(void*, void* o, int16_t out[2]) {
  out[0] = ((LitPart*)o)->textures[0];
  out[1] = ((LitPart*)o)->textures[1];
}
const DrawPinOps kPartPins = {pin_part, unpin_part, part_textures};
void fail_record(void*, DrawContext* d) { d->sticky_error = 5; }
const DrawHandler kFailRecord = fail_record;

TEST(DrawList, ALitEntryTakesAnotherObjectOnlyFromItsCurrentOneAndGeneration) {
  List l;
  LitPart a{{5, -1}, 0}, b{{6, 7}, 0}, c{{8, -1}, 0}, bad{{2048, -1}, 0};
  DrawListEntry* e = l.add(1, List::key(3));
  ASSERT_NE(e, nullptr);
  uint64_t generation = 0;
  ASSERT_EQ(draw_entry_attach_lit(e, nullptr, &a, &kPartPins, &generation), 1);
  EXPECT_EQ(a.pins, 1);
  EXPECT_EQ(l.slots[0].readers, 1u) << "the first object's part textures";
  EXPECT_EQ(draw_entry_lit_retarget(e, &b, &b, generation), 0) << "not the current object";
  EXPECT_EQ(draw_entry_lit_retarget(e, &b, &a, generation + 1), 0) << "another generation";
  EXPECT_EQ(draw_entry_lit_retarget(e, &bad, &a, generation), 0) << "a texture it cannot reference";
  EXPECT_EQ(b.pins + bad.pins, 0);
  EXPECT_EQ(l.slots[1].readers, 0u);
  EXPECT_EQ(e->lit->current, &a);
  ASSERT_EQ(draw_entry_lit_retarget(e, &b, &a, generation), 1);
  EXPECT_EQ(b.pins, 1);
  EXPECT_EQ(l.slots[1].readers, 1u);
  EXPECT_EQ(l.slots[2].readers, 1u);
  EXPECT_EQ(draw_entry_lit_retarget(e, &c, &a, generation), 0) << "a is no longer the current object";
  ASSERT_EQ(draw_entry_lit_retarget(e, &c, &b, generation), 1);
  EXPECT_EQ(e->lit_generation, generation) << "a retarget is no new attachment";
  l.sort_and_run();
  EXPECT_EQ(g_ran, (std::vector<uint32_t>{1}));
  // Drawn: every object let go, every part texture dropped.
  EXPECT_EQ(a.pins + b.pins + c.pins, 0);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(l.slots[k].readers, 0u) << k;
  EXPECT_EQ(draw_entry_lit_retarget(e, &a, &c, generation), 0) << "a drawn reference takes nothing more";
  EXPECT_EQ(a.pins, 0);
}

// A draw that fails: the part textures go with the draw, the objects stay pinned until the
// entry's reference goes.
TEST(DrawList, ALitEntryWhoseDrawFailsKeepsItsObjectsUntilItsReferenceGoes) {
  List l;
  LitPart a{{5, -1}, 0}, b{{6, -1}, 0};
  Cmd failing = {{&kFailRecord}, 9};
  DrawListEntry* e = draw_list_add(l.d(), &l.list, &failing.base, List::keyp(3));
  ASSERT_NE(e, nullptr);
  uint64_t generation = 0;
  ASSERT_EQ(draw_entry_attach_lit(e, nullptr, &a, &kPartPins, &generation), 1);
  ASSERT_EQ(draw_entry_lit_retarget(e, &b, &a, generation), 1);
  l.sort_and_run();
  EXPECT_TRUE(draw_context_failed(l.d()));
  EXPECT_EQ(l.slots[0].readers, 0u);
  EXPECT_EQ(l.slots[1].readers, 0u);
  EXPECT_EQ(a.pins, 1);
  EXPECT_EQ(b.pins, 1);
  l.rotate(0);
  EXPECT_EQ(a.pins, 0);
  EXPECT_EQ(b.pins, 0);
}

// References given anywhere in a bank, frame after frame with fewer entries each time: each
// hold of the bank takes every one over, a second hold as well as the first.
TEST(DrawList, EveryReferencedEntryOfABankIsHeld) {
  g_released = g_models_gone = g_pins = 0;
  List l;
  DrawModelHandle model = {1, model_gone};
  const uint32_t last = DRAW_LIST_BANK_ENTRIES - 1;
  // The entries given a model, a command texture block and a pinned object; each the last
  // once, after a frame that used only the first entry.
  const uint32_t frames[][3] = {{0, 1, 299}, {0, 0, 0}, {0, 300, 1}, {0, 0, 0}, {last, 0, 1}, {0, 0, 0}};
  int released = 0;
  for (const auto& f : frames) {
    const uint32_t n = std::max({f[0], f[1], f[2]}) + 1;
    DrawListEntry* with[3] = {};
    for (uint32_t i = 0; i < n; ++i) {
      RenderStateRecord r = List::key(40);  // never executed: only the holds let go
      if (i == f[1] || i == f[2]) r.textures[0] = 5;
      DrawListEntry* e = i == f[1] ? l.add(1, r) : draw_list_entry_alloc(l.d(), &l.list, &r);
      ASSERT_NE(e, nullptr) << i;
      if (i == f[0]) {
        ASSERT_EQ(draw_entry_attach_model(e, &l.cmds[1].base, &model, count_release), 1);
      }
      if (i == f[2]) {
        ASSERT_EQ(draw_entry_attach_lit(e, nullptr, &model, &kPins, nullptr), 1);
      }
      for (uint32_t k = 0; k < 3; ++k)
        if (i == f[k]) with[k] = e;
    }
    ASSERT_FALSE(draw_context_failed(l.d()));
    l.sort_and_run();
    DrawBankBlock* first = nullptr;
    DrawBankBlock* second = nullptr;
    ASSERT_EQ(draw_list_hold_bank(&l.list, 0, &first), 1);
    ASSERT_EQ(draw_list_hold_bank(&l.list, 0, &second), 1);
    EXPECT_EQ(model.count, 4u) << f[0];  // the handle's, the entry's and each hold's
    EXPECT_EQ(with[0]->release->count, 3u) << f[0];
    EXPECT_EQ(with[1]->textures->count, 3u) << f[1];
    EXPECT_EQ(with[2]->lit->count, 3u) << f[2];
    l.list.banks[0].count = 0;
    l.list.banks[0].root = nullptr;
    draw_list_hold_drop(&l.list, second);
    draw_list_hold_release(&l.list, first);  // both holds name the bank's one block
    EXPECT_EQ(g_released, ++released) << f[0];
    EXPECT_EQ(model.count, 1u) << f[0];
    EXPECT_EQ(g_pins, 0) << f[2];
    EXPECT_EQ(l.slots[0].commands, 0u) << f[1];
    EXPECT_EQ(l.slots[0].readers, 0u) << f[2];
  }
}

// A bank rotated twice while the other one executes: the first hold is released but waits for
// the end of the execution, the second one's token is only dropped. Releasing the bank lets
// both go, and leaves the other bank's hold alone.
TEST(DrawList, ReleasingABankReapsEveryHoldOfItsRotations) {
  List l;
  RenderStateRecord r = List::key(40);
  r.textures[0] = 5;
  ASSERT_NE(l.add(1, r), nullptr);
  l.list.executing = 1;
  DrawBankBlock* first = nullptr;
  ASSERT_EQ(draw_list_hold_bank(&l.list, 0, &first), 1);
  l.list.banks[0].count = 0;
  l.list.banks[0].root = nullptr;
  draw_list_hold_release(&l.list, first);
  EXPECT_NE(l.list.holds, nullptr);  // deferred while executing
  r.textures[0] = 6;
  ASSERT_NE(l.add(2, r), nullptr);
  DrawBankBlock* second = nullptr;
  ASSERT_EQ(draw_list_hold_bank(&l.list, 0, &second), 1);
  ASSERT_NE(second, nullptr);
  draw_list_hold_drop(&l.list, second);
  l.d()->frame_index = 1;
  r.textures[0] = 7;
  ASSERT_NE(l.add(3, r), nullptr);
  DrawBankBlock* other = nullptr;
  ASSERT_EQ(draw_list_hold_bank(&l.list, 1, &other), 1);
  draw_list_hold_drop(&l.list, other);
  l.list.executing = 0;
  for (const TextureSlot& s : {l.slots[0], l.slots[1], l.slots[2]}) EXPECT_EQ(s.commands, 1u);
  draw_list_release_bank(&l.list, 0);
  EXPECT_EQ(l.slots[0].commands, 0u);
  EXPECT_EQ(l.slots[1].commands, 0u);
  EXPECT_EQ(l.slots[2].commands, 1u);
  ASSERT_NE(l.list.holds, nullptr);
  EXPECT_EQ(l.list.holds->bank, 1u);
  EXPECT_EQ(l.list.holds->next, nullptr);
}

TEST(DrawList, FullCountersAndGenerationsRefuseNewReferences) {
  List l;
  RenderStateRecord r = List::key(2);
  r.textures[0] = 5;
  l.slots[0].commands = UINT64_MAX;
  EXPECT_EQ(l.add(1, r), nullptr);
  EXPECT_TRUE(draw_context_failed(l.d()));
  EXPECT_EQ(l.slots[0].commands, UINT64_MAX);
  List g;
  g.list.entries[0].texture_generation = UINT64_MAX;
  EXPECT_EQ(g.add(1, r), nullptr);
  EXPECT_TRUE(draw_context_failed(g.d()));
  List m;
  DrawListEntry* e = draw_list_entry_alloc(m.d(), &m.list, List::keyp(2));
  e->model_generation = UINT64_MAX;
  EXPECT_EQ(draw_entry_attach_textures_release(e, &m.cmds[1].base, count_release), 0);
  e->lit_generation = UINT64_MAX;
  EXPECT_EQ(draw_entry_attach_lit(e, nullptr, nullptr, &kPins, nullptr), 0);
  // A command without a handler word is refused before anything else.
  DrawCommand none = {nullptr};
  EXPECT_EQ(draw_list_add(m.d(), &m.list, &none, &r), nullptr);
  EXPECT_FALSE(draw_context_failed(m.d()));
}

TEST(DrawList, SteadyFramesReuseTheirReferenceRecords) {
  List l;
  uint64_t after_first = 0;
  for (uint32_t frame = 0; frame < 6; ++frame) {
    l.d()->frame_index = (int32_t)frame;
    const uint32_t bank = frame & 1;
    l.rotate(bank);
    for (uint32_t i = 0; i < 64; ++i) {
      RenderStateRecord r = List::key(i % 40);
      r.textures[0] = 5 + (int16_t)(i % 4);
      DrawListEntry* e = draw_list_entry_alloc(l.d(), &l.list, &r);
      ASSERT_NE(e, nullptr) << frame << " " << i;
      ASSERT_EQ(draw_entry_attach_textures_release(e, &l.cmds[i].base, count_release), 1);
    }
    l.sort_and_run();
    if (frame == 1) after_first = l.list.records_allocated;
  }
  EXPECT_FALSE(draw_context_failed(l.d()));
  EXPECT_EQ(l.list.records_allocated, after_first);
}

}  // namespace

// A texture whose movie refresh, run while the state is applied, touches the entry.
DrawListEntry* g_touched;
DrawCommand* g_swap;
bool g_add_textures;
int attach_release(void*, void*) {
  if (!g_touched->release) {
    ReleaseRecord* r = (ReleaseRecord*)malloc(sizeof(ReleaseRecord));
    *r = ReleaseRecord{g_touched->command, count_release, 1, nullptr};
    g_touched->release = r;
  }
  if (g_swap) g_touched->command = g_swap;
  if (g_add_textures && !g_touched->textures) draw_entry_attach_textures(g_touched, g_touched->command);
  return 0;
}

TEST(DrawList, ApplyingTheStateMayAddAReleaseRecordButNothingElse) {
  // Swap: the command changes. Textures: an entry that held nothing gains a texture block.
  enum { KEEP, SWAP, TEXTURES };
  for (int what : {KEEP, SWAP, TEXTURES}) {
    const bool refused = what != KEEP;
    g_released = 0;
    List l;
    const TextureMovieOps movies = {nullptr, attach_release};
    const TextureMovieOps* before = texture_movie_ops_install(&movies);
    int movie = 0;
    l.slots[0].movie = &movie;
    RenderStateRecord r = List::key(2);
    r.textures[0] = 5;
    if (what == TEXTURES) {
      g_touched = draw_list_entry_alloc(l.d(), &l.list, &r);
      ASSERT_NE(g_touched, nullptr);
      g_touched->command = &l.cmds[1].base;
    } else {
      g_touched = l.add(1, r);
    }
    ASSERT_NE(g_touched, nullptr);
    g_swap = what == SWAP ? &l.cmds[2].base : nullptr;
    g_add_textures = what == TEXTURES;
    l.sort_and_run();
    texture_movie_ops_install(before);
    g_swap = nullptr;
    g_add_textures = false;
    if (refused) {
      EXPECT_TRUE(draw_context_failed(l.d()));
      EXPECT_TRUE(g_ran.empty());
    } else {
      EXPECT_FALSE(draw_context_failed(l.d()));
      EXPECT_EQ(g_ran, (std::vector<uint32_t>{1}));
      ASSERT_NE(g_touched->release, nullptr);
      EXPECT_EQ(g_touched->release->count, 1u);
    }
    l.slots[0].movie = nullptr;
    l.rotate(0);
    EXPECT_EQ(g_released, 1);
  }
}

TEST(DrawList, EntriesNameTheCurrentViewSnapshot) {
  List l;
  draw_view_set_perspective(l.d(), 0.8f, 30.0f, 100.0f);
  const int32_t first = draw_view_snapshot_index(l.d());
  draw_view_set_perspective(l.d(), 0.8f, 30.0f, 200.0f);
  const int32_t second = draw_view_snapshot_index(l.d());
  ASSERT_GE(first, 0);
  ASSERT_NE(first, second);
  RenderStateRecord r = List::key(2);
  r.control |= 0x1Fu;  // whatever the caller left there is replaced
  DrawListEntry* e = l.add(1, r);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(draw_entry_state(e)->control & RENDER_CONTROL_VIEW_MASK, (uint32_t)second);
  EXPECT_EQ(draw_entry_state(e)->control >> 26, 2u);
  draw_entry_set_view(e, (uint32_t)first);
  EXPECT_EQ(draw_entry_state(e)->control & RENDER_CONTROL_VIEW_MASK, (uint32_t)first);
}
