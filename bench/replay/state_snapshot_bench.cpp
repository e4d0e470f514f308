// The rebuild part of a seek to a replay-state node: the snapshot's check and the rebuild
// of a full module snapshot from it and its track segment (the segment's step capture and
// grid read back, the clock restored, the parts spliced), then its release. A 192 KiB
// module part, six riders with four computers in the PAI1 record and sixteen queued
// contacts each, against 50% of the 16.7 ms frame the seek runs in.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "host/common/bytes.h"
#include "replay/ai_record.h"
#include "replay/contact_block.h"
#include "replay/state_snapshot.h"
#include "tests/support/sim_capture_builder.h"

namespace {

const double kFrameNs = 1e9 / 60.0;
const uint32_t kSix = 0x358D1u;  // selections 0..5 in frame order
const uint32_t kModule = 192 * 1024;
const uint32_t kFocus = 64;

struct Fixture {
  TrackBlock track = {};
  uint8_t block[40] = {};
  SnapshotStream stream;
  bool ok = false;

  Fixture() {
    snapshot_stream_init(&stream);
    memcpy(block, "ZARNAB01", 8);
    store_le32(block + 8, sizeof block);
    store_le32(block + 16, 16);
    store_le32(block + 36, grid_fnv1a(block, 36));
    SimCapturePtr c = sim_capture_make(6, 2, 20);
    for (uint32_t i = 0; i < 90; ++i) {
      TrackPoint p = {};
      p.epoch = 1;
      p.ticks = p.step = i + 1;
      p.epoch_start_ns = 1000;
      p.tick = (int32_t)i;
      p.layout = kSix;
      if (track_point_begin(&track, &p) != 0) return;
      for (uint32_t r = 0; r < 6; ++r) track_point_set_value(&track, r, (uint64_t)(i + r) << 12);
      if (track_point_commit(&track) != 0) return;
      if (i == 59) {  // the capture at frame 60 follows this step; the steps after it stay
        ActorGrid g = {};
        g.identity = track_point_identity(&p);
        g.block = block;
        g.block_size = sizeof block;
        uint64_t t = 0;
        if (track_point_time(&p, &t) != 0 || track_segment_add(&track, 60, t + 5, 1, c.get(), &g) != 0) return;
      }
    }
    const TrackPoint& at = track.points[59];
    const CaptureIdentity id = track_point_identity(&at);
    AiRecord r;
    memset(&r, 0, sizeof r);
    r.rider_count = 6;
    r.count = 4;
    for (uint32_t j = 0; j < 4; ++j) {
      AiRecordEntry& e = r.entries[j];
      e.group = j / 2;
      e.index = j % 2;
      e.selection = 2 + j;
      e.block.unit = 1.0f;
      e.block.path_node = -1;
      e.block.ints[4] = -1;
    }
    uint8_t* ai = nullptr;
    uint32_t ai_len = 0;
    if (ai_record_encode(&r, &id, &ai, &ai_len) != 0) return;
    std::vector<ContactCapture> caps(6);
    memset(caps.data(), 0, sizeof(ContactCapture) * caps.size());
    for (uint32_t i = 0; i < 6; ++i) {
      caps[i].selection = i;
      caps[i].queued = 16;
      for (uint32_t k = 0; k < 16; ++k) {
        caps[i].rows[k].tick = 100 + k;
        caps[i].rows[k].object_id = 0x101 + (k << 8);
      }
    }
    uint8_t* contacts = nullptr;
    size_t contact_len = 0;
    if (contact_block_encode(caps.data(), 6, 200, &id, &contacts, &contact_len) != 0) return;
    const uint32_t used = 32 + kModule + kFocus + ai_len + (uint32_t)contact_len;
    if (snapshot_stream_alloc(&stream, used) != 0) return;
    std::vector<uint8_t> bytes(used, 0);
    memcpy(bytes.data(), "ZARNST01", 8);
    store_le32(bytes.data() + 8, used);
    store_le32(bytes.data() + 12, 60);
    store_le32(bytes.data() + 16, kModule);
    store_le32(bytes.data() + 20, kFocus);
    store_le32(bytes.data() + 24, ai_len);
    store_le32(bytes.data() + 28, (uint32_t)contact_len);
    for (uint32_t i = 0; i < kModule + kFocus; ++i) bytes[32 + i] = (uint8_t)(i * 13);
    memcpy(bytes.data() + 32 + kModule + kFocus, ai, ai_len);
    memcpy(bytes.data() + 32 + kModule + kFocus + ai_len, contacts, contact_len);
    free(ai);
    free(contacts);
    if (snapshot_stream_write(&stream, bytes.data(), used) != 0) return;
    stream.content = SNAPSHOT_CONTENT_STATE;
    stream.tick = 60;
    ok = state_snapshot_check(&stream, &id, nullptr) == 0;
  }
  ~Fixture() {
    snapshot_stream_release(&stream);
    track_clear(&track);
  }
};

void BM_StateSnapshotSeekRebuild(benchmark::State& state) {
  Fixture f;
  if (!f.ok) {
    state.SkipWithError("fixture");
    return;
  }
  for (auto _ : state) {
    ReplayRebuild* b = nullptr;
    if (replay_rebuild_create(&b, &f.stream, &f.track, 5000000000ull, nullptr) != 0) state.SkipWithError("create");
    benchmark::DoNotOptimize(b);
    if (replay_rebuild_free(&b) != 0) state.SkipWithError("free");
  }
  state.counters["frame_ns"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["frame_budget_ns"] = kFrameNs * 0.5;
}
BENCHMARK(BM_StateSnapshotSeekRebuild);

}  // namespace
