// Replay-state snapshots: the writer's four parts behind the ZARNST01 header, the check's
// refusal of every layout fault, the node check against its track segment, and the rebuild
// that splices the segment's bucket inventory back between the two module parts.
#include "replay/state_snapshot.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/loop/race_session.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/ai_record.h"
#include "replay/contact_block.h"
#include "replay/replay_token.h"
#include "tests/support/contact_session.h"
#include "tests/support/sim_capture_builder.h"

namespace {

// Three bits per rider hold the selection plus one: selection 0 gives 1, selection 1 gives 2
// shifted left by 3, so 1 | 16 = 17.
const uint32_t kTwo = 1u | (2u << 3);  // riders of selection 0 and 1
const uint32_t kModuleBytes = 40;
const uint32_t kFocusBytes = 8;

// Ticks and step share one value while the frame tick is passed separately, so two points with
// different `ticks` also differ in identity.
TrackPoint point(uint64_t ticks, int32_t tick) {
  TrackPoint p = {};
  p.epoch = 1;
  p.ticks = ticks;
  p.step = ticks;
  p.epoch_start_ns = 1000;
  p.tick = tick;
  p.layout = kTwo;
  return p;
}

// The expectation does not stop the test: if the point has no time, the failure is recorded and 0
// comes back.
uint64_t time_of(const TrackPoint& p) {
  uint64_t t = 0;
  EXPECT_EQ(track_point_time(&p, &t), 0);
  return t;
}

// The parts as their owners would write them for a race of two humans.
struct Parts {
  // Subtracted from the true split in unsigned arithmetic, so a wrapped value such as 0u - 8 moves
  // the split forward by 8.
  uint32_t split_shift = 0;  // moves the reported split
  bool add_world = false;    // the module part names a world block
  bool empty_ai = false;     // the computer riders' part comes back empty
  // Set by the module double when the gameplay names the same stream as under capture at the time
  // of the call.
  bool seen_mark = false;
  // When nonzero, the module double returns it before it writes a byte.
  int module_rc = 0;
};
// The doubles are plain functions with a null context, so their settings live here. The Rig
// constructor resets them, hence a test must change them after it has built its Rig.
Parts g_parts;

// Writes both module parts into the stream in one call and reports the offset between them. With
// the 32-byte header in front, the true split is 32 + 40 = 72 and the end is 80.
int module_double(void*, GameplayContext* g, SnapshotStream* s, uint32_t* split) {
  g_parts.seen_mark = g->snapshot_words.state_stream == s;
  if (g_parts.module_rc) return g_parts.module_rc;
  uint8_t bytes[kModuleBytes];
  // The first part counts up from 0x40 and the second starts at 0xF0, so a split that is off by a
  // byte shows in the first byte read on either side.
  for (uint32_t i = 0; i < kModuleBytes; ++i) bytes[i] = (uint8_t)(0x40 + i);
  int rc = snapshot_stream_write(s, bytes, kModuleBytes);
  *split = s->used - g_parts.split_shift;
  const uint8_t focus[kFocusBytes] = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7};
  if (rc == 0) rc = snapshot_stream_write(s, focus, kFocusBytes);
  // Only the count moves and no real reference is added, so a test that uses this must put the old
  // count back before the stream is released.
  if (rc == 0 && g_parts.add_world) s->worlds.count += 1;  // stands for a new reference
  return rc;
}

// Encodes an otherwise zeroed record of two riders under the caller's identity, so the record
// agrees with whatever identity the writer was given.
int ai_double(void*, GameplayContext*, const CaptureIdentity* id, uint8_t** bytes, uint32_t* length) {
  AiRecord r;
  memset(&r, 0, sizeof r);
  r.rider_count = 2;
  int rc = ai_record_encode(&r, id, bytes, length);
  // Only the length is cleared; the encoder's pointer stays set, so the caller sees a successful
  // call with an empty part.
  if (rc == 0 && g_parts.empty_ai) *length = 0;
  return rc;
}

// Encodes two zeroed captures. The first has selection 0 through the zeroing, the second is set to
// 1, matching the two riders of kTwo.
int contact_double(void*, GameplayContext*, const CaptureIdentity* id, SnapshotStream*, uint8_t** bytes,
                   size_t* length) {
  std::vector<ContactCapture> caps(2);
  memset(caps.data(), 0, sizeof(ContactCapture) * 2);
  caps[1].selection = 1;
  return contact_block_encode(caps.data(), 2, 7, id, bytes, length);
}

const StateSnapshotSources kDoubles = {nullptr, module_double, ai_double, contact_double};

// A gameplay whose manager has a capture pending at frame 60, with its track of one epoch
// and a segment (with an empty bucket block) at that frame.
struct Rig {
  std::unique_ptr<GameplayContext> g{new GameplayContext{}};
  std::unique_ptr<ReplayManager> m{new ReplayManager{}};
  ReplayPendingCapture pending{};
  // Bound to the manager's own track, so `m` must be declared before it.
  TrackBlock& t = m->track;
  CaptureIdentity id = {};
  // The 40-byte bucket block that the segments are built from; the splice test also compares the
  // rebuilt bytes with it.
  uint8_t block[40] = {};

  struct Seg {
    int32_t frame;
    uint64_t index;  // the last point before the capture
    bool grid;
  };

  // Installs the doubles, prepares a pending capture at frame 60 and builds six points. Segments
  // are added as their point is reached, so their order in the track follows the point indices and
  // not the order of `segs`.
  explicit Rig(std::vector<Seg> segs = {}) {
    state_snapshot_sources_install(&kDoubles);
    g_parts = Parts{};
    g->session.initialised = 1;
    g->replay_manager = &m->state;
    m->frames = 60;
    // The writer needs the stream it is given to be the manager's pending node; clearing that
    // pointer is one of the refused cases.
    m->pending_capture = &pending;
    m->pending_node = &pending.stream;
    snapshot_stream_init(&pending.stream);
    EXPECT_EQ(snapshot_stream_alloc(&pending.stream, SNAPSHOT_STATE_BYTES), 0);
    // Must equal the manager's frame count set above; a stream at tick 59 is refused.
    pending.stream.tick = 60;
    // An empty ZARNAB01 block: no references, the two bucket counts of zero.
    memcpy(block, "ZARNAB01", 8);
    store_le32(block + 8, sizeof block);
    store_le32(block + 16, 16);
    // The checksum covers bytes 0 to 35 and sits at 36, so it has to be stored after the size and
    // payload length. The 16-byte inventory lies at 20 to 35.
    store_le32(block + 36, grid_fnv1a(block, 36));
    // Point i gets ticks i + 1 and frame tick i, so point 3 has ticks 4 and tick 3.
    for (uint32_t i = 0; i < 6; ++i) {
      TrackPoint p = point(i + 1, (int32_t)i);
      EXPECT_EQ(track_point_begin(&t, &p), 0);
      // Both riders' values are set between begin and commit, while the point is still open.
      EXPECT_EQ(track_point_set_value(&t, 0, 10 + i), 0);
      EXPECT_EQ(track_point_set_value(&t, 1, 20 + i), 0);
      EXPECT_EQ(track_point_commit(&t), 0);
      // Runs after the commit, because a segment takes its identity and time from the point
      // already stored at its index.
      for (const Seg& sg : segs) {
        if (sg.index != i) continue;
        SimCapturePtr c = sim_capture_make(2, 1, 3);
        ActorGrid a = {};
        a.identity = track_point_identity(&t.points[i]);
        a.block = block;
        a.block_size = sizeof block;
        // Five time units past the point keeps the capture after the point it names. Without
        // `grid` the segment gets no actor grid at all.
        EXPECT_EQ(track_segment_add(&t, sg.frame, time_of(t.points[i]) + 5, i, c.get(), sg.grid ? &a : nullptr), 0);
      }
    }
    // Snapshots carry the identity of point 3, so they match only a segment placed at index 3.
    id = track_point_identity(&t.points[3]);
  }
  // Puts the default sources back so that the doubles do not leak into the next test, then frees
  // the stream and the track while the manager still exists.
  ~Rig() {
    state_snapshot_sources_install(nullptr);
    snapshot_stream_release(&pending.stream);
    track_clear(&t);
  }
  int write() { return state_snapshot_write(g.get(), &pending.stream, &id); }
};

TEST(StateSnapshot, TheWriterLaysOutFourPartsThatCheck) {
  Rig r;
  ASSERT_EQ(r.write(), 0);
  const SnapshotStream& s = r.pending.stream;
  EXPECT_TRUE(g_parts.seen_mark);
  // The capture mark is held only while the writer runs; a mark left behind would make the next
  // write fail.
  EXPECT_EQ(r.g->snapshot_words.state_stream, nullptr);
  EXPECT_EQ(s.content, SNAPSHOT_CONTENT_STATE);
  EXPECT_EQ(memcmp(s.data, "ZARNST01", 8), 0);
  EXPECT_EQ(load_le32(s.data + 8), s.used);
  EXPECT_EQ(load_le32(s.data + 12), 60u);
  EXPECT_EQ(load_le32(s.data + 16), kModuleBytes);
  EXPECT_EQ(load_le32(s.data + 20), kFocusBytes);
  StateSnapshotParts parts = {};
  ASSERT_EQ(state_snapshot_check(&s, &r.id, &parts), 0);
  EXPECT_EQ(parts.module, s.data + 32);
  EXPECT_EQ(parts.module[0], 0x40);
  // One byte past the first part is the first byte of the second, which shows that the two lie
  // next to each other.
  EXPECT_EQ(parts.module[kModuleBytes], 0xF0);
  EXPECT_EQ(load_le32(parts.ai), AI_RECORD_MAGIC);
  EXPECT_EQ(memcmp(parts.contacts, "SPMI", 4), 0);
  // The header and the four lengths must account for the used bytes exactly, with no gap or
  // trailing data.
  EXPECT_EQ(32u + parts.module_len + parts.focus_len + parts.ai_len + parts.contact_len, s.used);
}

// Each case edits a fresh Rig before the write. ZARN_EINVAL marks requests refused up front, while
// the other errors come from what a part returned.
TEST(StateSnapshot, TheWriterRefusesWhatItCannotFinish) {
  struct Case {
    const char* what;
    void (*edit)(Rig* r);
    // Zero means the write itself succeeds and the mismatch shows up in the check instead.
    int rc;
  };
  const Case cases[] = {
      {"a stream already written", [](Rig* r) { snapshot_stream_write(&r->pending.stream, "x", 1); }, ZARN_EINVAL},
      {"a tick other than the capture frame", [](Rig* r) { r->pending.stream.tick = 59; }, ZARN_EINVAL},
      {"another stream under capture",
       [](Rig* r) { r->g->snapshot_words.state_stream = &r->m->ring.slots[0]; }, ZARN_EINVAL},
      {"no pending capture", [](Rig* r) { r->m->pending_node = nullptr; }, ZARN_EINVAL},
      {"a split at the header", [](Rig*) { g_parts.split_shift = kModuleBytes; }, ZARN_EILSEQ},
      {"a split at the end", [](Rig*) { g_parts.split_shift = 0u - kFocusBytes; }, ZARN_EILSEQ},
      {"world references from the module part", [](Rig*) { g_parts.add_world = true; }, ZARN_EILSEQ},
      {"an empty PAI1 part", [](Rig*) { g_parts.empty_ai = true; }, ZARN_EILSEQ},
      {"a failing module part", [](Rig*) { g_parts.module_rc = ZARN_EBUSY; }, ZARN_EBUSY},
      {"a PAI1 record of another capture", [](Rig* r) { r->id.ticks += 1; }, 0},
  };
  for (const Case& c : cases) {
    Rig r;
    c.edit(&r);
    if (c.rc == 0) {
      // The identity moves for every part alike, so the snapshot still agrees with itself.
      EXPECT_EQ(r.write(), 0) << c.what;
      // The snapshot was written with ticks 5 while the stored point still has 4, so checking
      // against the point's identity must fail.
      const CaptureIdentity other = track_point_identity(&r.t.points[3]);
      EXPECT_EQ(state_snapshot_check(&r.pending.stream, &other, nullptr), ZARN_EBADMSG) << c.what;
      continue;
    }
    // Kept because the add_world case raises the count without a reference behind it; it is
    // restored before the Rig releases the stream.
    const uint64_t worlds = r.pending.stream.worlds.count;
    EXPECT_EQ(r.write(), c.rc) << c.what;
    EXPECT_NE(r.pending.stream.content, SNAPSHOT_CONTENT_STATE) << c.what;
    // Up-front refusals are left out since one of those cases sets the mark itself, and the writer
    // must not clear another capture's mark.
    if (c.rc != ZARN_EINVAL) {
      EXPECT_EQ(r.g->snapshot_words.state_stream, nullptr) << c.what;
    }
    r.g->snapshot_words.state_stream = nullptr;
    r.pending.stream.worlds.count = worlds;
  }
  // The computer riders' capture is not built: the default table says so.
  Rig r;
  // Installing null selects the default table; the Rig's destructor repeats this without harm.
  state_snapshot_sources_install(nullptr);
  EXPECT_EQ(r.write(), ZARN_ENOTSUP);
}

TEST(StateSnapshot, TheCheckRefusesEveryLayoutFault) {
  struct Case {
    const char* what;
    void (*edit)(SnapshotStream* s);
    // A negative value accepts any error, for damage whose exact code is left to the contact
    // block's own check.
    int rc;
  };
  const Case cases[] = {
      {"parts one byte short", [](SnapshotStream* s) { store_le32(s->data + 28, load_le32(s->data + 28) - 1); },
       ZARN_EILSEQ},
      {"parts one byte long", [](SnapshotStream* s) { store_le32(s->data + 16, load_le32(s->data + 16) + 1); },
       ZARN_EILSEQ},
      {"a header tick other than the stream's", [](SnapshotStream* s) { store_le32(s->data + 12, 61); }, ZARN_EILSEQ},
      {"a stream tick other than the header's", [](SnapshotStream* s) { s->tick = 61; }, ZARN_EILSEQ},
      {"a total other than the used bytes", [](SnapshotStream* s) { store_le32(s->data + 8, s->used + 1); },
       ZARN_EILSEQ},
      {"another magic", [](SnapshotStream* s) { s->data[7] = '2'; }, ZARN_EILSEQ},
      {"an empty focus part",
       [](SnapshotStream* s) {
         // The lengths 40 and 8 become 48 and 0, so the sum still matches the total and only the
         // empty part can cause the refusal.
         store_le32(s->data + 16, load_le32(s->data + 16) + load_le32(s->data + 20));
         store_le32(s->data + 20, 0);
       },
       ZARN_EILSEQ},
      {"a plain capture", [](SnapshotStream* s) { s->content = SNAPSHOT_CONTENT_CAPTURE; }, ZARN_EILSEQ},
      {"a rebuilt stream", [](SnapshotStream* s) { s->content = SNAPSHOT_CONTENT_REBUILT; }, ZARN_EILSEQ},
      {"the legacy format", [](SnapshotStream* s) { s->format = SNAPSHOT_FORMAT_LEGACY; }, ZARN_EILSEQ},
      {"fewer bytes than a header", [](SnapshotStream* s) { s->used = 31; }, ZARN_EILSEQ},
      {"more bytes than its buffer", [](SnapshotStream* s) { s->capacity = s->used - 1; }, ZARN_EILSEQ},
      {"a damaged PAI1 record", [](SnapshotStream* s) { s->data[32 + kModuleBytes + kFocusBytes] ^= 1; },
       ZARN_EBADMSG},
      {"a damaged contact block", [](SnapshotStream* s) { s->data[s->used - 1] ^= 0xFF; }, -1},
  };
  for (const Case& c : cases) {
    Rig r;
    ASSERT_EQ(r.write(), 0);
    SnapshotStream* s = &r.pending.stream;
    // A shallow copy that shares the buffer; only `used` and `capacity` are taken back from it, so
    // the stream is released with its true sizes.
    const SnapshotStream keep = *s;
    c.edit(s);
    const int rc = state_snapshot_check(s, &r.id, nullptr);
    if (c.rc < 0) {
      EXPECT_NE(rc, 0) << c.what;
    } else {
      EXPECT_EQ(rc, c.rc) << c.what;
    }
    s->used = keep.used;
    s->capacity = keep.capacity;
  }
  EXPECT_EQ(state_snapshot_check(nullptr, nullptr, nullptr), ZARN_EILSEQ);
}

TEST(StateSnapshot, TheNodeCheckNeedsItsSegment) {
  // Becomes segment 0 at frame 30 and segment 1 at frame 60; the snapshot's tick of 60 and its
  // identity at point 3 fit only the second.
  Rig r({{30, 1, true}, {60, 3, true}});
  ASSERT_EQ(r.write(), 0);
  const SnapshotStream* s = &r.pending.stream;
  EXPECT_EQ(state_snapshot_check_node(s, &r.t, 1), 0);
  EXPECT_EQ(state_snapshot_check_node(s, &r.t, 0), ZARN_NOT_NOW);  // another frame
  // With two segments, index 2 is the first one out of range.
  EXPECT_EQ(state_snapshot_check_node(s, &r.t, 2), ZARN_EINVAL);
  // One past the last point: index 6 for points 0 to 5.
  r.t.segments[1].point_index = r.t.point_count;
  EXPECT_EQ(state_snapshot_check_node(s, &r.t, 1), ZARN_NOT_NOW);
  r.t.segments[1].point_index = 2;  // the point of another identity
  EXPECT_EQ(state_snapshot_check_node(s, &r.t, 1), ZARN_EBADMSG);
  r.t.segments[1].point_index = 3;
  // The pointer is kept and put back so that the track still has its block when it is cleared.
  uint8_t* grid = r.t.segments[1].grid_block;
  r.t.segments[1].grid_block = nullptr;
  EXPECT_EQ(state_snapshot_check_node(s, &r.t, 1), ZARN_NOT_NOW);
  r.t.segments[1].grid_block = grid;
  // The manager's table finds the track through the gameplay.
  const ReplayStateSnapshotOps* ops = state_snapshot_manager_ops();
  EXPECT_EQ(ops->check_node(ops->context, r.g.get(), s, &r.t.segments[1]), 0);
  EXPECT_EQ(ops->check_node(ops->context, r.g.get(), s, &r.t.segments[0]), ZARN_NOT_NOW);
  // Equal in content but not an element of the track's array, so the table must recognise a
  // segment by its address and not by its fields.
  TrackSegment stray = r.t.segments[1];
  EXPECT_EQ(ops->check_node(ops->context, r.g.get(), s, &stray), ZARN_EINVAL);
}

TEST(ReplayRebuild, SplicesTheBucketsBetweenTheModuleParts) {
  Rig r({{60, 3, true}});
  ASSERT_EQ(r.write(), 0);
  SnapshotStream* s = &r.pending.stream;
  // Two values a plain capture would not have, set so that the checks below can tell they were
  // carried over to the rebuilt stream.
  s->keyframe = 1;
  s->aux = 77;
  ReplayRebuild* b = nullptr;
  ASSERT_EQ(replay_rebuild_create(&b, s, &r.t, 5000000000ull, nullptr), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(r.t.read_pos, 0u);  // the segment is read through a copy
  // The rebuild's view borrows the snapshot's bytes, which is what keeps the source stream from
  // going away under it.
  EXPECT_EQ(s->borrows, 1u);
  EXPECT_EQ(b->view.parent, s);
  EXPECT_EQ(b->own.content, SNAPSHOT_CONTENT_REBUILT);
  EXPECT_EQ(b->own.owner, b);
  EXPECT_EQ(b->own.tick, 60);
  EXPECT_EQ(b->own.aux, 77u);
  EXPECT_EQ(b->own.keyframe, 1u);
  // part 1, the empty inventory's 16 bytes, part 2
  ASSERT_EQ(b->own.used, kModuleBytes + 16 + kFocusBytes);
  EXPECT_EQ(memcmp(b->own.data, s->data + 32, kModuleBytes), 0);
  // The inventory starts at byte 20 of the block; its header and its checksum are not copied.
  EXPECT_EQ(memcmp(b->own.data + kModuleBytes, r.block + 20, 16), 0);
  EXPECT_EQ(memcmp(b->own.data + kModuleBytes + 16, s->data + 32 + kModuleBytes, kFocusBytes), 0);
  // Playback goes on with the point after the segment's: 3 + 1 = 4.
  EXPECT_EQ(b->track_pos, 4u);
  EXPECT_EQ(b->identity.ticks, r.t.points[3].ticks);
  EXPECT_EQ(b->clock.completed, r.t.points[3].ticks);
  EXPECT_EQ(b->staging->player_count, 2u);
  EXPECT_EQ(b->row, 3u);  // the row of the segment at point 3
  EXPECT_EQ(load_le32(b->ai), AI_RECORD_MAGIC);
  // Points into the borrowed view at 32 + 40 + 8 = 80, so it is valid only as long as the view is.
  EXPECT_EQ(b->ai, b->view.data + 32 + kModuleBytes + kFocusBytes);
  EXPECT_EQ(b->contacts, b->ai + b->ai_len);
  EXPECT_EQ(32 + kModuleBytes + kFocusBytes + b->ai_len + b->contact_len, s->used);
  // Nothing may borrow its streams while it goes.
  SnapshotStream reader;
  snapshot_stream_init(&reader);
  ASSERT_EQ(snapshot_stream_borrow(&reader, &b->own, b->own.data, b->own.used), 0);
  // A refused free leaves the rebuild and the pointer intact, so the same call succeeds once the
  // reader lets go.
  EXPECT_EQ(replay_rebuild_free(&b), ZARN_EBUSY);
  ASSERT_EQ(snapshot_stream_release(&reader), 0);
  // A plain alias that makes the output slot non-null; it owns nothing and is not freed.
  ReplayRebuild* again = b;
  EXPECT_EQ(replay_rebuild_create(&again, s, &r.t, 0, nullptr), ZARN_EINVAL);  // a full slot
  // Clears the caller's pointer and ends the borrow on the snapshot; a second free of the null
  // pointer then returns 0.
  ASSERT_EQ(replay_rebuild_free(&b), 0);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(s->borrows, 0u);
  EXPECT_EQ(replay_rebuild_free(&b), 0);
}

TEST(ReplayRebuild, RefusesSnapshotsItCannotPlace) {
  Rig r({{30, 1, false}});
  ASSERT_EQ(r.write(), 0);
  SnapshotStream* s = &r.pending.stream;
  ReplayRebuild* b = nullptr;
  EXPECT_EQ(replay_rebuild_create(&b, s, &r.t, 0, nullptr), ZARN_ENOENT);  // no segment at frame 60
  EXPECT_EQ(b, nullptr);
  s->tick = 30;
  // The stream's tick and the header's tick must move together, or the layout check would refuse
  // the snapshot before a segment is looked up.
  store_le32(s->data + 12, 30);
  EXPECT_EQ(replay_rebuild_create(&b, s, &r.t, 0, nullptr), ZARN_EILSEQ);  // no actor grid
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(s->borrows, 0u);
}

TEST(ReplayRebuild, AFailedSpliceKeepsNothing) {
  Rig r({{60, 3, true}});
  ASSERT_EQ(r.write(), 0);
  SnapshotStream* s = &r.pending.stream;
  ReplayRebuild* b = nullptr;
  // The snapshot's identity is the point's: a segment naming another point refuses it.
  r.t.segments[0].point_index = 2;
  // Point 2 has ticks 3 and the snapshot has 4, so the identities differ.
  EXPECT_EQ(replay_rebuild_create(&b, s, &r.t, 0, nullptr), ZARN_EBADMSG);
  r.t.segments[0].point_index = 3;
  r.t.segments[0].point_index = r.t.point_count;
  EXPECT_EQ(replay_rebuild_create(&b, s, &r.t, 0, nullptr), ZARN_EILSEQ);
  r.t.segments[0].point_index = 3;
  // A damaged grid block fails the segment restore after the view was taken.
  r.t.segments[0].grid_block[r.t.segments[0].grid_len - 1] ^= 1;
  // The flipped byte is in the block's stored checksum. The view's borrow must be given back on
  // this path too, as the count below shows.
  EXPECT_NE(replay_rebuild_create(&b, s, &r.t, 0, nullptr), 0);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(s->borrows, 0u);
}

// Indexed like the call counts: 0 for the grid phase, 1 for the roster and 2 for the ai.
int g_phase_rc[3];
uint32_t g_phase_calls[3];
uint32_t g_phase_modes[2];  // the roster's mode and the ai's apply flag of the last calls
int grid_double(void*, GameplayContext*, ReplayRebuild*) { return ++g_phase_calls[0], g_phase_rc[0]; }
// The injected error applies in mode 2 only, so the verify's earlier call in mode 1 still passes
// and the run gets as far as the phase itself.
int roster_double(void*, GameplayContext*, ReplayRebuild*, uint32_t mode) {
  g_phase_modes[0] = mode;
  return ++g_phase_calls[1], mode == 2 ? g_phase_rc[1] : 0;
}
// Fails only when asked to apply; the check with 0 passes, so an injected error strikes after the
// contacts have been committed.
int ai_double_phase(void*, GameplayContext*, ReplayRebuild*, uint32_t apply) {
  g_phase_modes[1] = apply;
  return ++g_phase_calls[2], apply == 1 ? g_phase_rc[2] : 0;
}
const ReplayRebuildPhases kPhaseDoubles = {nullptr, grid_double, roster_double, ai_double_phase};

// A rebuild whose module restore has read its stream, over a session of six riders whose
// contacts went on after the snapshot's: the snapshot's contact block, the session at the
// next tick and the playback token held.
struct PlayRig {
  ContactSession c;
  std::vector<uint8_t> block;
  // The riders' contact lists at the snapshot and at the time of the run; tests compare against
  // them to see which set the session holds.
  std::vector<std::vector<Seen>> recorded, live;
  ReplayRebuild r = {};
  SimStepCapture staging = {};
  // Gives the rebuilt stream a non-null buffer while its used count stays 0, so it counts as read
  // to its end.
  uint8_t own_byte = 0;
  uint8_t grid_byte = 0;

  // The order matters: the block is captured from the first lists, then these are cleared and
  // replaced, and the session moves one tick on. Capturing later would make the recorded and live
  // lists equal.
  PlayRig() {
    for (int i = 0; i < 6; ++i) c.fill(i, 4);
    uint8_t* bytes = nullptr;
    size_t length = 0;
    EXPECT_EQ(contact_block_capture(c.rig.s, &c.id, &c.stream, &bytes, &length), 0);
    block.assign(bytes, bytes + length);
    free(bytes);
    recorded = c.all();
    for (int i = 0; i < 6; ++i) rider_contact_clear(c.list(i));
    c.fill(0, 2, 30);
    c.fill(3, 1, 40);
    live = c.all();
    // The run expects the session past the snapshot's tick; a session still on that tick is
    // refused.
    c.rig.s->tick += 1;
    c.play();
    snapshot_stream_init(&r.own);
    snapshot_stream_init(&r.view);
    r.own.data = r.own.read_pos = &own_byte;
    r.own.owner = &r;
    r.own.content = SNAPSHOT_CONTENT_REBUILT;
    // Borrows no bytes, but ties the view to the session's stream as a real rebuild would be.
    EXPECT_EQ(snapshot_stream_borrow(&r.view, &c.stream, c.stream.data, 0), 0);
    r.staging = &staging;
    r.grid.block = &grid_byte;  // stands for the segment's grid
    r.identity = {c.id.epoch, c.id.ticks, c.id.step, c.id.epoch_start_ns, (int32_t)c.id.tick, c.id.layout, {}};
    // The run accepts only a clock that is started, paused and at the snapshot's completed ticks.
    r.clock.started = r.clock.paused = 1;
    r.clock.completed = c.id.ticks;
    r.contacts = block.data();
    r.contact_len = block.size();
    memset(g_phase_rc, 0, sizeof g_phase_rc);
    memset(g_phase_calls, 0, sizeof g_phase_calls);
    // Fills the modes with 0xFFFFFFFF, a value no phase is called with, so an uncalled phase can
    // be told from one called with 0.
    memset(g_phase_modes, 0xFF, sizeof g_phase_modes);
    replay_rebuild_phases_install(&kPhaseDoubles);
  }
  ~PlayRig() {
    replay_rebuild_phases_install(nullptr);
    // Closes a contact restore that a run may have left open. `own` is not released because its
    // data is a member of this rig and not an allocation.
    contact_restore_close(&r.contact_restore);
    snapshot_stream_release(&r.view);
  }
  GameplayContext* g() { return c.rig.context.get(); }
  // Builds the exact failure line from the session's current tick and the snapshot's ticks, so a
  // test compares the whole text, newline included.
  std::string line(const char* phase, int rc) const {
    char text[160];
    snprintf(text, sizeof text, "REPLAY_REBUILD_FAILURE phase=%s error=%d tick=%u step=%llu roster=%x\n", phase, rc,
             c.rig.s->tick, (unsigned long long)c.id.ticks, c.id.layout);
    return text;
  }
};

TEST(ReplayRebuildRun, EachFailingPhaseLogsOneLineWithItsName) {
  struct Case {
    const char* phase;
    int grid, roster;
    bool damage;  // the contact block no longer validates
  };
  const Case cases[] = {
      {"grid", ZARN_EIO, 0, false},
      {"roster", 0, ZARN_NOT_NOW, false},
      {"impact_prepare", 0, 0, true},
  };
  for (const Case& k : cases) {
    PlayRig p;
    g_phase_rc[0] = k.grid;
    g_phase_rc[1] = k.roster;
    // Damaged after the rig captured it, so the fault is first met when the run prepares the
    // contacts.
    if (k.damage) p.block[8] ^= 0xFF;
    testing::internal::CaptureStderr();
    const int rc = replay_rebuild_run(p.g(), &p.r);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(rc, 0) << k.phase;
    EXPECT_EQ(err, p.line(k.phase, rc));
    EXPECT_EQ(p.r.rebuilt, 0u);
    // The verify calls the roster with 1, then comes the grid phase, then the roster with 2. A
    // failing grid therefore leaves 1 as the last mode seen.
    EXPECT_EQ(g_phase_modes[0], k.grid == 0 ? 2u : 1u) << k.phase;  // the phases stop at the first failure
    EXPECT_EQ(g_phase_modes[1], 0u) << k.phase;                      // only the verify's check ran
    EXPECT_EQ(p.c.all(), p.live) << k.phase;
  }
  // Unbuilt phases say so: the verify's computer-rider check answers first, without a line.
  PlayRig p;
  // The rig installed the doubles, so the default phases have to be put back after it is built.
  replay_rebuild_phases_install(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay_rebuild_run(p.g(), &p.r), ZARN_ENOTSUP);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ReplayRebuildRun, PreconditionsFailWithoutALine) {
  struct Case {
    const char* what;
    void (*edit)(PlayRig* p);
    int rc;
  };
  const Case cases[] = {
      {"a stream not read to its end", [](PlayRig* p) { p->r.own.used = 1; }, ZARN_EILSEQ},
      {"a session at the snapshot's own tick", [](PlayRig* p) { p->c.rig.s->tick -= 1; }, ZARN_EILSEQ},
      {"a rebuild already rebuilt", [](PlayRig* p) { p->r.rebuilt = 1; }, ZARN_EBUSY},
      {"a rebuild resuming a session", [](PlayRig* p) { p->r.resuming = 1; }, ZARN_EBUSY},
      {"a simulation running", [](PlayRig* p) { p->g()->sim.active = 1; }, ZARN_EBUSY},
      {"a capture under way", [](PlayRig* p) { p->g()->snapshot_words.state_stream = &p->c.stream; }, ZARN_EBUSY},
      {"a clock at other ticks", [](PlayRig* p) { p->r.clock.completed += 1; }, ZARN_NOT_NOW},
      {"a running clock", [](PlayRig* p) { p->r.clock.paused = 0; }, ZARN_NOT_NOW},
      {"no actor grid", [](PlayRig* p) { p->r.grid.block = nullptr; }, ZARN_NOT_NOW},
      {"seven riders", [](PlayRig* p) { p->staging.player_count = 7; }, ZARN_NOT_NOW},
      {"a stream of another content", [](PlayRig* p) { p->r.own.content = SNAPSHOT_CONTENT_MODULE; }, ZARN_EINVAL},
      {"a stream of another owner", [](PlayRig* p) { p->r.own.owner = nullptr; }, ZARN_EINVAL},
      {"no replay playing", [](PlayRig* p) { replay_playback_token_close(&p->c.token); }, ZARN_EINVAL},
  };
  for (const Case& k : cases) {
    PlayRig p;
    k.edit(&p);
    testing::internal::CaptureStderr();
    EXPECT_EQ(replay_rebuild_run(p.g(), &p.r), k.rc) << k.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << k.what;
    // The grid is the first phase after the checks, so a count of 0 shows that the run stopped
    // before changing anything.
    EXPECT_EQ(g_phase_calls[0], 0u) << k.what;
    EXPECT_EQ(p.c.all(), p.live) << k.what;
    p.g()->sim.active = 0;
    // The capture mark points at a stream inside this rig and is cleared before the rig goes.
    p.g()->snapshot_words.state_stream = nullptr;
  }
}

TEST(ReplayRebuildRun, TheVerifiesCheckTheRecordsAndTheRoster) {
  PlayRig p;
  EXPECT_EQ(replay_rebuild_verify(p.g(), &p.r), 0);
  // The full verify asks the roster for mode 1 and the loaded one for mode 0; both call the ai
  // phase with apply 0, which only checks.
  EXPECT_EQ(g_phase_modes[0], 1u);
  EXPECT_EQ(g_phase_modes[1], 0u);
  EXPECT_EQ(replay_rebuild_verify_loaded(p.g(), &p.r), 0);
  EXPECT_EQ(g_phase_modes[0], 0u);
  EXPECT_EQ(g_phase_modes[1], 0u);
  EXPECT_EQ(g_phase_calls[0], 0u);  // neither compares the actors
  // A loaded replay is checked without a playing replay or a step clock.
  replay_playback_token_close(&p.c.token);
  p.r.clock = FixedClock{};
  EXPECT_EQ(replay_rebuild_verify(p.g(), &p.r), ZARN_EINVAL);
  EXPECT_EQ(replay_rebuild_verify_loaded(p.g(), &p.r), 0);
  // The staged capture is still examined for a loaded replay, even though token and clock are not.
  p.staging.channel_count = 7;
  EXPECT_EQ(replay_rebuild_verify_loaded(p.g(), &p.r), ZARN_EINVAL);
}

// The contact phases over a real session: the riders' lists of the snapshot are committed,
// and a failing ai phase gives back the lists they held before the commit.
TEST(ReplayRebuildRun, AFailingAiPhaseGivesTheRidersTheirContactsBack) {
  PlayRig p;
  // If both sets were equal, the comparisons below could not tell a rollback from a commit.
  ASSERT_NE(p.live, p.recorded);
  g_phase_rc[2] = ZARN_NOT_NOW;
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay_rebuild_run(p.g(), &p.r), ZARN_NOT_NOW);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), p.line("ai", ZARN_NOT_NOW));
  // The saved lists have been handed back and the restore closed, which is what allows the same
  // rebuild to be run again below.
  EXPECT_EQ(p.r.contact_restore, nullptr);
  EXPECT_EQ(p.r.rebuilt, 0u);
  EXPECT_EQ(p.c.all(), p.live);
  // With the ai phase passing, the recorded lists stay and the rebuild is done.
  g_phase_rc[2] = 0;
  ASSERT_EQ(replay_rebuild_run(p.g(), &p.r), 0);
  EXPECT_EQ(g_phase_modes[1], 1u);
  EXPECT_EQ(p.r.rebuilt, 1u);
  // The rebuild remembers the session's epoch once it has succeeded.
  EXPECT_EQ(p.r.epoch, p.c.rig.s->epoch);
  EXPECT_EQ(p.c.all(), p.recorded);
  // A finished rebuild cannot be applied twice; its `rebuilt` flag turns the second run away.
  EXPECT_EQ(replay_rebuild_run(p.g(), &p.r), ZARN_EBUSY);
}

}  // namespace
