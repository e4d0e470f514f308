// The animation work of a race step and of its load. Six riders, each with six layers of
// three playing clips over a 64-node model, solved and evaluated under the slot lock: the
// target is under 3% of the 11.1 ms step at 90 Hz, 333 us per iteration for all six, in an
// optimised build. Parsing a 2 MiB bank, part of the race load the player waits through:
// under 10 ms.
#include <benchmark/benchmark.h>

#include <vector>

#include "game/rider/anim/anim_blend.h"
#include "host/float/x87_env.h"
#include "tests/support/anim_bank_writer.h"

namespace {

// Times blending and pose evaluation for six riders, and separately the parsing of a larger bank.
// Both use synthetic banks: group_track makes one track, bank_spec arranges tracks into clips, and
// the serialised bytes go through the real parser. The riders share one bank in slot 0, while
// setup gives each its own skeleton view and 18 requests. anim_blend fills the groups and count
// that anim_pose_evaluate then reads, both under one hold of the slot lock.
const uint32_t kNodes = 64;
// Eight groups of 8 nodes must cover kNodes exactly, and the 64-bit node masks leave no room for
// more.
const uint32_t kGroups = 8;  // each animates 8 nodes
const uint32_t kClips = 18;

// Gives each of 8 nodes three channels, and group 0 three more for the root: 27 instead of 24. The
// mask keeps keys within 0 to 255; channel 26, key 15 gives 377, stored as 121.
AnimTrackEntry group_track(uint32_t group, uint32_t keys) {
  AnimTrackSpec t;
  t.keys_per_segment = keys;
  const uint32_t channels = 8 * 3 + (group == 0 ? 3 : 0);
  for (uint32_t c = 0; c < channels; ++c) {
    std::vector<uint32_t> k;
    for (uint32_t i = 0; i < keys; ++i) k.push_back((c * 7 + i * 13) & 0xFF);
    t.channels.push_back(anim_channel(6, {anim_exact(-0.5f), anim_exact(1.0f / 256)}, k));
  }
  AnimTrackEntry e;
  e.node_tag = (uint8_t)(group + 1);
  e.keys = (uint16_t)keys;
  e.data = anim_track_bytes(t);
  return e;
}

// Tracks are laid out by clip, then group, then segment, and first_track relies on that order.
// With 4 segments, clip 2 starts at track 64 and its group 3, segment 1 is track 77. Adjacent
// segments share a boundary frame, so 4 segments of 16 keys make 61 frames.
AnimBankSpec bank_spec(uint32_t clips, uint32_t segments, uint32_t keys) {
  AnimBankSpec s;
  for (uint32_t c = 0; c < clips; ++c) {
    AnimClipSpec clip;
    clip.id = 0x01000000u + c;
    clip.first_track = c * kGroups * segments;
    clip.groups = kGroups;
    clip.segments = (uint16_t)segments;
    clip.frames_per_segment = (uint16_t)keys;
    clip.frames = (uint16_t)(segments * (keys - 1) + 1);
    s.clips.push_back(clip);
    for (uint32_t g = 0; g < kGroups; ++g) {
      for (uint32_t seg = 0; seg < segments; ++seg) s.tracks.push_back(group_track(g, keys));
    }
  }
  return s;
}

// The view points into this object's own arrays, so a Rider must not be copied or moved after
// setup.
struct Rider {
  ModelAnimNode nodes[kNodes] = {};
  float translations[kNodes][4] = {};
  float rotations[kNodes][4] = {};
  uint32_t offsets[kNodes] = {};
  ModelChannelGroup groups[kGroups] = {};
  ModelAnimView view = {};
  std::vector<AnimBlendRequest> requests;
  AnimBlendGroup out[ANIM_BLEND_MAX_GROUPS];
};

void setup(Rider& r, uint32_t index) {
  for (uint32_t n = 0; n < kNodes; ++n) {
    // Builds a binary tree in which a parent's index is below its child's: node 5 hangs from node
    // 2.
    r.nodes[n].parent = n == 0 ? -1 : (int16_t)((n - 1) / 2);
    r.nodes[n].flags = n == 0 ? 3 : 2;
    r.nodes[n].rest_rotation[3] = 1.0f;
    const uint32_t within = n % 8;
    // In group 0 the root takes six channels, which moves its later nodes up by three: node 1
    // starts at 6, node 9 in the next group at 3.
    r.offsets[n] = (n / 8 == 0 && within > 0 ? 3 : 0) + within * 3;
  }
  for (uint32_t g = 0; g < kGroups; ++g) {
    // The id g + 1 matches the node_tag written by group_track.
    r.groups[g] = {g + 1, g * 8, 8, 0, 0, -1, nullptr, 0, 0, 0xFFull << (8 * g)};
  }
  r.view = {kNodes, r.nodes, r.translations, r.rotations, r.offsets, r.groups, kGroups, nullptr, 0, ~0ull, ~0ull};
  r.requests.clear();  // the benchmark runs more than once
  for (uint32_t layer = 0; layer < 6; ++layer) {
    for (uint32_t k = 0; k < 3; ++k) {
      AnimBlendRequest q = {};
      const uint32_t clip = (layer * 3 + k + index) % kClips;
      q.location = 0 | clip << 8;
      q.time = 0.05f * (float)(k + 1) + 0.01f * (float)index;
      q.weight = 0.3f + 0.2f * (float)k;
      q.root_orientation[3] = 1.0f;
      q.priority = 6 - (int32_t)layer;
      // Layer 0 covers all nodes; later layers cover 16 each and overlap their neighbour by 8.
      // Layer 1 has bits 8 to 23, layer 2 bits 16 to 31.
      q.node_mask = layer == 0 ? ~0ull : 0xFFFFull << (8 * (layer % 6));
      q.mirror = (uint8_t)(k == 2);
      r.requests.push_back(q);
    }
  }
}

void BM_SixRidersSolveAndEvaluate(benchmark::State& state) {
  const std::vector<uint8_t> bytes = anim_bank_bytes(bank_spec(kClips, 4, 16));
  AnimBankSlots slots;
  anim_bank_slots_init(&slots);
  AnimBank bank = {};
  if (anim_bank_parse(&bank, bytes.data(), bytes.size(), kClips)) {
    state.SkipWithError("bank");
    return;
  }
  slots.banks[0] = &bank;
  static Rider riders[6];
  for (uint32_t i = 0; i < 6; ++i) setup(riders[i], i);
  for (auto _ : state) {
    for (Rider& r : riders) {
      AnimPoseTarget target = {&slots, &r.view};
      uint32_t count = 0;
      anim_bank_lock(&slots);
      // Nonzero means success here, unlike the parser; a failed blend skips the evaluation.
      int ok = anim_blend(&target, r.requests.data(), (uint32_t)r.requests.size(), 0, r.out, &count) &&
               anim_pose_evaluate(&target, r.requests.data(), (uint32_t)r.requests.size(), r.out, count);
      anim_bank_unlock(&slots);
      if (!ok) state.SkipWithError("evaluate");
      benchmark::DoNotOptimize(r.rotations);
    }
  }
  // Empties the slot before the bank is freed, so it does not point at released memory.
  slots.banks[0] = nullptr;
  anim_bank_free(&bank);
}
BENCHMARK(BM_SixRidersSolveAndEvaluate);

void BM_ParseTwoMebibyteBank(benchmark::State& state) {
  x87_environment_init();
  const std::vector<uint8_t> bytes = anim_bank_bytes(bank_spec(110, 5, 16));
  state.counters["bytes"] = (double)bytes.size();
  for (auto _ : state) {
    AnimBank bank = {};
    if (anim_bank_parse(&bank, bytes.data(), bytes.size(), 110)) state.SkipWithError("parse");
    // Freed inside the loop, so the reported time includes the release.
    anim_bank_free(&bank);
  }
}
BENCHMARK(BM_ParseTwoMebibyteBank)->Unit(benchmark::kMillisecond);

}  // namespace
