#include <gtest/gtest.h>

#include <vector>

#include "host/common/status.h"
#include "script/host/script_presentation.h"
#include "tests/script/host/present_host.h"
#include "tests/support/step_digest.h"

namespace {

const uint32_t kFrames = 600;

// Five skippable commands over three masters whose groups draw among elements of several
// lengths, three of them drawn from a filter group of all three masters (the least played
// win); a new sequence is queued whenever one has ended and its sound is released.
std::vector<uint64_t> run_presentations(uint32_t seed, std::vector<uint32_t>* draws) {
  PresentHost p(Masters{{{7, 12, 5}, {9, 4}}, {{6}, {3, 8, 11, 2}}, {{15, 10}}});
  random_seed(&p.random, seed);
  p.objects[1]->entry_fade = {2, 1, 3, 2, 4};
  p.objects[2]->exit_fade = {1, 0, 0, 3, 5};
  // Records of master index and 21 conditions, all 0: every master passes.
  std::vector<uint8_t> records(3 * SCRIPT_FILTER_RECORD_BYTES, 0);
  for (uint8_t m = 0; m < 3; ++m) records[m * SCRIPT_FILTER_RECORD_BYTES] = m;
  p.groups[4] = {3, records.data()};
  std::vector<uint64_t> digests;
  uint32_t played[3] = {};
  const int32_t order[5] = {0, -1, 2, -1, -1};  // -1: drawn through the filter group
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    ScriptHostSlot& s = p.cmd();
    if (s.command_phase == 0 && script_host_ring_count(&s.ring) == 0 && p.host.active_slot.load() == 2) {
      for (int32_t m : order) p.push(m, SCRIPT_COMMAND_SKIPPABLE | (m == 2 ? SCRIPT_COMMAND_LOOPS : 0u));
      for (uint32_t i = 0; i < 5; ++i) script_host_ring_at(&s.ring, i)->master = order[i];
    }
    // The game flow steps the slot until its next command is chosen, then presents.
    if (s.command_phase < 3 && s.step_sub_phase != 2 && script_host_ring_count(&s.ring) > 0) {
      if (script_host_player_step(&p.host, 0, &p.frame) != 0) return digests;
    } else if (s.command_phase == 2) {
      int32_t wait = 0;
      if (script_host_player_command_start(&p.host, 0, 1, 1, &p.frame, &wait) != 0) return digests;
    }
    for (uint32_t k = 0; draws && k < SCRIPT_HOST_NODES; ++k) {
      const ScriptObjectNode& n = p.host.nodes[k];
      if (n.state != SCRIPT_NODE_BINDING) continue;
      for (uint32_t i = 0; n.items && i < n.item_count; ++i) draws->push_back(n.items[i].element_index);
    }
    // A looping command is skipped once it has played a while.
    p.presentation.skip_down = {frame % 97 == 50 ? 1 : 0};
    int rc = p.update();
    if (rc != 0 && rc != ZARN_EBUSY) return digests;
    // Which masters the filter draws chose shows in their play counts.
    for (uint32_t m = 0; draws && m < 3; ++m) {
      if (p.entries[m].play_count != played[m]) draws->push_back(100 * (m + 1) + (played[m] = p.entries[m].play_count));
    }
    uint64_t h = 0xCBF29CE484222325ull;
    h = fnv(h, &s.command_phase, sizeof s.command_phase);
    h = fnv(h, &s.ring.head, sizeof s.ring.head);
    h = fnv(h, &s.ring.tail, sizeof s.ring.tail);
    h = fnv(h, &s.result_word, sizeof s.result_word);
    h = fnv(h, &s.fade_hold_countdown, sizeof s.fade_hold_countdown);
    h = fnv(h, &s.skip_countdown, sizeof s.skip_countdown);
    for (const ScriptVisibleSlot& v : p.host.visible) {
      h = fnv(h, &v.state, sizeof v.state);
      h = fnv(h, &v.master, sizeof v.master);
    }
    for (uint32_t k = 0; k < SCRIPT_HOST_NODES; ++k) {
      const ScriptObjectNode& n = p.host.nodes[k];
      h = fnv(h, &n.state, sizeof n.state);
      h = fnv(h, &n.time, sizeof n.time);
      for (uint32_t i = 0; n.items && i < n.item_count; ++i) {
        h = fnv(h, &n.items[i].element_index, sizeof n.items[i].element_index);
      }
    }
    uint32_t ticks = (uint32_t)p.member.ticks.size();
    h = fnv(h, &ticks, sizeof ticks);
    if (ticks) h = fnv(h, &p.member.ticks.back(), sizeof p.member.ticks.back());
    int counts[4] = {p.presentation.hides, p.presentation.shows, p.presentation.active_off, p.presentation.held_clears};
    h = fnv(h, counts, sizeof counts);
    digests.push_back(h);
  }
  return digests;
}

TEST(ScriptPresentationDeterminism, OneSeedGivesTheSameDrawsAndDigestsEveryRun) {
  std::vector<uint32_t> first_draws, second_draws, other_draws;
  std::vector<uint64_t> first = run_presentations(5, &first_draws);
  std::vector<uint64_t> second = run_presentations(5, &second_draws);
  ASSERT_EQ(first.size(), kFrames) << "the run stopped early";
  EXPECT_EQ(first, second);
  EXPECT_EQ(first_draws, second_draws);
  EXPECT_FALSE(first_draws.empty());
  run_presentations(6, &other_draws);
  EXPECT_NE(first_draws, other_draws) << "the draws follow the seed";
  const uint64_t kEveryHundredth[] = {
      0xD911F555D59DB375ull, 0x4CCF61D3DD6B8AFAull, 0xB64B5A44770DAC41ull,
      0xF5943B60DBBC02A0ull, 0xE4F1295C394FFBC3ull, 0xD77ACF9E15A2C568ull,
  };
  for (uint32_t i = 0; i < sizeof kEveryHundredth / sizeof kEveryHundredth[0]; ++i) {
    EXPECT_EQ(first[i * 100], kEveryHundredth[i]) << "frame " << i * 100;
  }
}

}  // namespace
