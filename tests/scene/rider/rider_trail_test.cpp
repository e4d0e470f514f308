// The board trail: its arrays and uv values, the point and factor rules, the fade, the index
// lists against a model of their rules, snapshots and the five-pass draw into a real list.
#include "scene/rider/rider_trail_draw.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "game/rider/anim/anim_directory.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/model/rider_effects.h"
#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "tests/support/draw_rig.h"

namespace {

const float kU[3] = {0.25f, 0.5f, 0.125f};
const float kPoint[4] = {1, 2, 3, 0};
const float kDir[4] = {0, 0, 1, 0};

// Owns one bound trail for a test. The destructor frees whatever is bound at the end, so a test
// that frees the trail itself has to create it again first.
struct Trail {
  RiderTrail t = {};
  Trail() { EXPECT_EQ(rider_trail_create(&t, kU, kPoint, kDir), 0); }
  ~Trail() { rider_trail_free(&t); }
};

TEST(RiderTrailRecord, CreateFillsTheBytesAndTheUvValuesAndRefusesASecondCreate) {
  Trail tr;
  RiderTrail& t = tr.t;
  EXPECT_TRUE(rider_trail_is_bound(&t));
  EXPECT_EQ(t.state, 2);
  EXPECT_EQ(t.point_flags[5][63], 1);
  EXPECT_EQ(t.point_marks[0][0], 15);
  for (int16_t c : t.cuts) EXPECT_EQ(c, -1);
  EXPECT_EQ(t.scale[0], 1.0f);
  EXPECT_EQ(memcmp(t.last_side, kDir, sizeof kDir), 0);
  // Streams 2/5 the first value, 3/4 the second, 0/1 the third; v by point parity.
  const int16_t u[6] = {4095, 28671, 8191, 16383, 16383, 24575};
  // The second stream of each pair mirrors the first as 1 - u, and values are scaled by 32767 and
  // truncated: 0.125 gives 4095 in stream 0 and 0.875 gives 28671 in stream 1, while 0.5 gives
  // 16383 in both streams 3 and 4.
  for (int s = 0; s < 6; s++) {
    EXPECT_EQ(t.uv[s][7][0], u[s]) << s;
    EXPECT_EQ(t.uv[s][6][1], 0);
    EXPECT_EQ(t.uv[s][7][1], 32767);
  }
  // A bound trail refuses another create with 22. The free at the end of the test clears the
  // block, and only then does create succeed again.
  EXPECT_EQ(rider_trail_create(&t, kU, kPoint, kDir), 22);
  const float other[3] = {1.0f, 0.0f, 0.5f};
  // Only point 9 takes the new values. It is odd, so its v stays 32767, and u 1.0 gives 32767 in
  // stream 2 with the mirrored 0 in stream 5.
  EXPECT_EQ(rider_trail_point_set_u(&t, 9, other), 0);
  EXPECT_EQ(t.uv[2][9][0], 32767);
  EXPECT_EQ(t.uv[5][9][0], 0);
  EXPECT_EQ(t.uv[2][9][1], 32767);
  // Points run from 0 to 63, so 64 is the first index refused.
  EXPECT_EQ(rider_trail_point_set_u(&t, 64, other), 22);
  EXPECT_EQ(rider_trail_reset(&t, nullptr, kPoint, kDir), 22);
  RiderTrail empty = {};
  EXPECT_EQ(rider_trail_reset(&empty, kU, kPoint, kDir), 22);
  EXPECT_FALSE(rider_trail_is_bound(&empty));
  rider_trail_free(&t);
  EXPECT_EQ(t.block, nullptr);
  EXPECT_EQ(rider_trail_create(&t, kU, kPoint, kDir), 0);
}

TEST(RiderTrailRules, APointIsDueByDistanceTurnHoldAndState) {
  Trail tr;
  RiderTrail& t = tr.t;
  // Create leaves state 2, so the plain rules need state 0 set by hand. With the last point at the
  // origin, the length of each test point is its distance.
  t.state = 0;
  memset(t.last_point, 0, sizeof t.last_point);
  const float near[4] = {50, 0, 0, 0}, w_only[4] = {0, 0, 0, 120}, script_far[4] = {40, 0, 0, 0};
  EXPECT_EQ(rider_trail_point_due(&t, near, 0, 0, 0, 1.0f), 0);
  // The fourth component counts.
  EXPECT_EQ(rider_trail_point_due(&t, w_only, 0, 0, 0, 1.0f), 1);
  // A point that is taken becomes the new last point, so later distances would be measured from
  // it. That is why the origin is put back between the checks.
  EXPECT_EQ(t.last_point[3], 120.0f);
  memset(t.last_point, 0, sizeof t.last_point);
  // A turn takes a close point; a NaN cosine is no turn.
  EXPECT_EQ(rider_trail_point_due(&t, near, 0, 0, 0, 0.998f), 1);
  memset(t.last_point, 0, sizeof t.last_point);
  EXPECT_EQ(rider_trail_point_due(&t, near, 0, 0, 0, NAN), 0);
  // 30 only for scripted, shown and script-trailed riders.
  const int forms[4][3] = {{1, 0, 1}, {1, 1, 1}, {0, 0, 1}, {1, 0, 0}};
  // A distance of 40 is past the scripted limit of 30 but short of the ordinary one, which even 50
  // does not reach. The first form passes and each of the others flips one of its three flags.
  const int due[4] = {1, 0, 0, 0};
  for (int i = 0; i < 4; i++) {
    memset(t.last_point, 0, sizeof t.last_point);
    EXPECT_EQ(rider_trail_point_due(&t, script_far, forms[i][0], forms[i][1], forms[i][2], 1.0f), due[i]) << i;
  }
  // A NaN distance counts as near.
  const float nan_point[4] = {NAN, 0, 0, 0};
  EXPECT_EQ(rider_trail_point_due(&t, nan_point, 0, 0, 0, 1.0f), 0);
  // The turn rule still applies when the distance is NaN: a cosine of 0.5 takes the point.
  EXPECT_EQ(rider_trail_point_due(&t, nan_point, 0, 0, 0, 0.5f), 1);
  // State 1 takes the point and holds two steps.
  t.state = 1;
  memset(t.last_point, 0, sizeof t.last_point);
  EXPECT_EQ(rider_trail_point_due(&t, near, 0, 0, 0, 1.0f), 1);
  EXPECT_EQ(t.hold, 2);
  // This point is both far and sharply turned, so only the hold can refuse it. Each refused call
  // counts the hold down, 2 to 1 to 0, and the third call takes the point.
  EXPECT_EQ(rider_trail_point_due(&t, w_only, 0, 0, 0, 0.0f), 0);
  EXPECT_EQ(rider_trail_point_due(&t, w_only, 0, 0, 0, 0.0f), 0);
  EXPECT_EQ(t.hold, 0);
  EXPECT_EQ(rider_trail_point_due(&t, w_only, 0, 0, 0, 0.0f), 1);
}

// Keeps the values that the factor inputs point at. The inputs hold addresses and not copies, so
// the rig has to outlive every struct that in() returns.
struct FactorRig {
  int32_t mode = 0, lift = 0, kind = 0;
  uint8_t scripted = 0, hidden = 0, script_trail = 0, allowed = 0;
  // Four different words, so the factor that comes out tells which of them was selected.
  float words[4] = {5.0f, 0.0f, -20.0f, -40.0f};
  RiderTrailFactorInputs in() {
    return RiderTrailFactorInputs{&mode, &lift, &kind, &scripted, &hidden, &script_trail, &allowed, nullptr, nullptr,
                                  {&words[0], &words[1], &words[2], &words[3]}};
  }
};

TEST(RiderTrailRules, TheFactorFollowsModeSurfaceAndClip) {
  Trail tr;
  FactorRig f;
  // Starts as neither 0 nor 1, so a call that left the result unwritten would show.
  int active = 7;
  const int32_t kinds[] = {0, 5, 6, 12, 1, 2, 13, 3, 4, 7, 11, 14, 18};
  // One value for each of the first eight kinds: 0, 5, 6 and 12 select word 0, 1 selects word 1, 2
  // and 13 select word 2, and 3 selects word 3. The last five kinds switch the trail off, so they
  // have no entry here and the loop must not index past the eighth.
  const float want[] = {5, 5, 5, 5, 0, -20, -20, -40};
  for (uint32_t i = 0; i < sizeof kinds / sizeof kinds[0]; i++) {
    f.kind = kinds[i];
    RiderTrailFactorInputs in = f.in();
    ASSERT_EQ(rider_trail_factor_select(&tr.t, &in, &active), 0);
    EXPECT_EQ(active, i < 8 ? 1 : 0) << kinds[i];
    if (i < 8) {
      EXPECT_EQ(tr.t.factor, want[i]);
    }
  }
  // Kind 0 is a surface that gives a trail, so the modes below decide the result alone.
  f.kind = 0;
  struct Mode {
    int32_t mode, lift, scripted, hidden, script_trail, allowed, active;
  };
  // Mode 2 runs until lift is set. Mode 1 is off for a plain rider but runs for a scripted one
  // that is shown, script-trailed and allowed. The mode 3 rows each break one of those last three
  // conditions and all stay off.
  const Mode modes[] = {{2, 0, 0, 0, 0, 0, 1}, {2, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 1, 1, 1},
                        {3, 0, 1, 1, 1, 1, 0}, {3, 0, 1, 0, 0, 1, 0}, {3, 0, 1, 0, 1, 0, 0}};
  for (const Mode& m : modes) {
    f.mode = m.mode, f.lift = m.lift, f.scripted = (uint8_t)m.scripted, f.hidden = (uint8_t)m.hidden,
    f.script_trail = (uint8_t)m.script_trail, f.allowed = (uint8_t)m.allowed;
    RiderTrailFactorInputs in = f.in();
    ASSERT_EQ(rider_trail_factor_select(&tr.t, &in, &active), 0);
    EXPECT_EQ(active, m.active) << m.mode << m.lift << m.scripted << m.hidden;
  }
  f.mode = 0;
  // A layer of kind 22 needs its clip; flags with low bits 1 stop the trail.
  static AnimPlayer player;
  // Static storage starts zeroed, so the layer and the blend mode set below are the only values
  // that are not zero.
  static AnimDirectory clips;
  player.current[RIDER_TRAIL_CLIP_LAYER] = RIDER_TRAIL_CLIP_KIND;
  RiderTrailFactorInputs in = f.in();
  in.player = &player;
  // The layer asks for a clip while the directory is still null, which is reported as 120 instead
  // of being taken as a trail that is off.
  EXPECT_EQ(rider_trail_factor_select(&tr.t, &in, &active), 120);
  in.clips = &clips;
  // 5 is binary 101, whose low bits are 01, and stops the trail. The 2 tried afterwards is binary
  // 10 and lets it run.
  clips.records[RIDER_TRAIL_CLIP_KIND].blend_mode = 5;
  ASSERT_EQ(rider_trail_factor_select(&tr.t, &in, &active), 0);
  EXPECT_EQ(active, 0);
  clips.records[RIDER_TRAIL_CLIP_KIND].blend_mode = 2;
  ASSERT_EQ(rider_trail_factor_select(&tr.t, &in, &active), 0);
  EXPECT_EQ(active, 1);
  in.factor_words[0] = nullptr;
  EXPECT_EQ(rider_trail_factor_select(&tr.t, &in, &active), 22);
  in.mode = nullptr;
  EXPECT_EQ(rider_trail_factor_select(&tr.t, &in, &active), 22);
}

TEST(RiderTrailFade, TheRampStartsAfterTheHeadAndKeepsTransparentPoints) {
  Trail tr;
  RiderTrail& t = tr.t;
  // Each stream gets its own low byte, so the checks can tell which stream a faded colour came
  // from.
  for (int s = 0; s < 6; s++)
    for (int p = 0; p < 64; p++) t.colours[s][p] = 0x80102030u + (uint32_t)s;
  // With the head at 62 the ramp begins at slot 63, and a longer one has to wrap to slot 0.
  t.head = 62;
  std::vector<uint32_t> before(&t.colours[0][0], &t.colours[0][0] + 384);
  // A length of 0 and the refused length both leave the colours untouched, byte for byte.
  rider_trail_fade_apply(&t, 0);
  rider_trail_fade_apply(&t, TRAIL_FADE_REFUSED);
  EXPECT_EQ(memcmp(before.data(), t.colours, 384 * 4), 0);
  rider_trail_fade_apply(&t, 1);
  for (int p = 0; p < 64; p++) EXPECT_EQ(t.colours[0][p] >> 24, p == 63 ? 255u : 0x80u) << p;
  // All six streams end with the rgb of stream 0, although stream 5 began as 0x80102035: the fade
  // reads the colour from stream 0 and writes the result to every stream.
  for (int s = 0; s < 6; s++) EXPECT_EQ(t.colours[s][63], 0xFF102030u);
  // Sixteen points from slot 63 round to 14; the transparent one stays so.
  t.colours[0][1] &= 0x00FFFFFFu;
  rider_trail_fade_apply(&t, 16);
  // The alpha grows by 255/16 a point: k = 0 gives 15, and k = 15, which is slot 14, gives 255.
  // Slot 1 was made transparent in stream 0 only, yet streams 3 and 5 show alpha 0 there too.
  for (int k = 0; k < 16; k++) {
    const int p = (63 + k) % 64;
    const uint32_t want = p == 1 ? 0u : (uint32_t)(float)((k + 1) * (255.0f / 16.0f));
    EXPECT_NEAR((double)(t.colours[3][p] >> 24), (double)want, 1.0) << k;
  }
  EXPECT_EQ(t.colours[5][1] >> 24, 0u);
  EXPECT_EQ(t.colours[0][14] >> 24, 255u);
  // Slot 15 is the first one past the sixteen points and keeps its old alpha.
  EXPECT_EQ(t.colours[0][15] >> 24, 0x80u);
}

// The lists as the rules describe them, built from the points in age order.
void model_lists(int32_t head, int32_t count, int32_t trim, const int16_t* cuts, std::vector<uint16_t>* strip,
                 std::vector<uint16_t>* band, std::vector<uint16_t>* cap) {
  std::vector<int32_t> age;
  // Slots from the oldest to the head. A C++ remainder keeps the sign of a negative number, hence
  // the added 64: head 20 with 64 points starts at -43, which becomes slot 21.
  for (int32_t k = 0; k < count; k++) age.push_back(((head - count + 1 + k) % 64 + 64) % 64);
  // At least the two oldest points are left out. Trimming adds to that only near a full ring: 64
  // points with trim 6 leave out 5, while 40 points with trim 6 still leave out 2.
  const int32_t skip = std::max<int32_t>(2, count + trim - 65);
  std::vector<int32_t> kept(age.begin() + std::min<int32_t>(skip, count), age.end());
  // Computed from the head and not read from the kept points, because with two points nothing is
  // kept. The start is then the slot after the head, and it still gets a cap.
  const int32_t start = ((head - count + 1 + skip) % 64 + 64) % 64;
  strip->clear(), band->clear(), cap->clear();
  // The cast comes before the subtraction, so an empty list gives -1 and not a huge unsigned
  // number.
  const int32_t n = (int32_t)kept.size() - 1;
  if (n >= 1) {
    // The first pair goes in twice and the pair of the last point is left out, so n segments give
    // 2n + 2 indices. Adding 64 to a slot moves to the same point in the next stream.
    strip->push_back((uint16_t)kept[0]), strip->push_back((uint16_t)(kept[0] + 64));
    for (int32_t i = 0; i < n; i++) strip->push_back((uint16_t)kept[i]), strip->push_back((uint16_t)(kept[i] + 64));
    // Fourteen indices a segment, crossing streams 2, 0, 3, 4, 1 and 5 in that order. The first
    // and the last index are doubled, which lets the segments follow one another in a single list.
    for (int32_t i = 0; i < n; i++) {
      const uint16_t a = (uint16_t)kept[i], b = (uint16_t)kept[i + 1];
      for (uint16_t v : {(uint16_t)(128 + a), (uint16_t)(128 + a), (uint16_t)(128 + b), a, b, (uint16_t)(192 + a),
                         (uint16_t)(192 + b), (uint16_t)(256 + a), (uint16_t)(256 + b), (uint16_t)(64 + a),
                         (uint16_t)(64 + b), (uint16_t)(320 + a), (uint16_t)(320 + b), (uint16_t)(320 + b)})
        band->push_back(v);
    }
  }
  // Cut points come first in table order, with the unused -1 entries passed over, and the start of
  // the trail comes last. Even without cuts there is one cap.
  std::vector<int32_t> caps;
  for (int i = 0; i < 48; i++)
    if (cuts[i] >= 0) caps.push_back(cuts[i]);
  caps.push_back(start);
  for (int32_t v : caps)
    for (int32_t w : {v, v, v + 192, v + 64, v + 256, v + 256}) cap->push_back((uint16_t)w);
}

struct Lists {
  // The cap array holds exactly 49 caps of 6 indices, for 48 cuts and the start. The other two
  // have room for 65 segments, and a full ring without trim uses 61 of them: 124 strip and 854
  // band indices.
  uint16_t strip[132], band[910], cap[294];
  TrailLists out = {};
  int build(int32_t head, int32_t count, int32_t trim, const int16_t* cuts) {
    return trail_strip_indices_build(head, count, trim, cuts, strip, band, cap, &out);
  }
};

TEST(RiderTrailLists, ShortTrailsFullRingsAndCutPoints) {
  int16_t cuts[48];
  for (int16_t& c : cuts) c = -1;
  Lists l;
  // Leaving out the two oldest points keeps none or one, too few for a segment, so only the cap of
  // the start remains.
  for (int32_t count : {2, 3}) {
    ASSERT_EQ(l.build(10, count, 6, cuts), 0);
    EXPECT_EQ(l.out.strip_count, 0u);
    EXPECT_EQ(l.out.band_count, 0u);
    EXPECT_EQ(l.out.cap_count, 6u);
  }
  struct Ring {
    int32_t trim, after, segments;
  };
  // From 64 points, leaving out 5 keeps 59, which make 58 segments. Trim 0 would leave out fewer
  // than two, so the minimum of 2 applies and gives 61.
  for (const Ring& r : {Ring{6, 5, 58}, Ring{4, 3, 60}, Ring{0, 2, 61}}) {
    const int32_t head = 20, oldest = (head + 1) % 64;
    ASSERT_EQ(l.build(head, 64, r.trim, cuts), 0);
    EXPECT_EQ(l.out.band_count, 14u * (uint32_t)r.segments) << r.trim;
    EXPECT_EQ(l.out.strip_count, 2u * (uint32_t)r.segments + 2) << r.trim;
    EXPECT_EQ(l.strip[0], (oldest + r.after) % 64) << r.trim;
    EXPECT_EQ(l.strip[2], l.strip[0]);
    // The strip reaches the point before the last one; the band ends on the head.
    EXPECT_EQ(l.strip[l.out.strip_count - 2], (head + 63) % 64);
    // Ten from the end is the fifth index of the last segment's fourteen, the newer point in
    // stream 0.
    EXPECT_EQ(l.band[l.out.band_count - 10], head);
  }
  // The last table entry is used so that a scan stopping short of 48 would lose a cap. Entry 3
  // still comes first in the list, since order follows the table and not the slot numbers.
  cuts[47] = 63;
  cuts[3] = 7;
  ASSERT_EQ(l.build(20, 64, 6, cuts), 0);
  EXPECT_EQ(l.out.cap_count, 18u);
  const uint16_t first_cap[6] = {7, 7, 199, 71, 263, 263};
  EXPECT_EQ(memcmp(l.cap, first_cap, sizeof first_cap), 0);
  // After two cut caps of six indices each, the cap of the trail's start begins on the same point
  // as the strip.
  EXPECT_EQ(l.cap[12], l.strip[0]);
  // A cut past slot 63 is a range error, 34, while a bad head or count below gives 22. Heads run
  // from 0 to 63 and counts from 2 to 64.
  cuts[10] = 64;
  EXPECT_EQ(l.build(20, 64, 6, cuts), 34);
  cuts[10] = -1;
  EXPECT_EQ(l.build(64, 10, 6, cuts), 22);
  EXPECT_EQ(l.build(0, 1, 6, cuts), 22);
  EXPECT_EQ(l.build(0, 65, 6, cuts), 22);
  EXPECT_EQ(l.build(-1, 10, 6, cuts), 22);
}

TEST(RiderTrailLists, EveryHeadCountAndTrimMatchesTheModel) {
  int16_t cuts[48];
  // Ten cuts spread over the table, slots 11, 16 and so on up to 56, with unused entries between
  // them.
  for (int i = 0; i < 48; i++) cuts[i] = i % 5 == 0 ? (int16_t)(i + 11) : -1;
  Lists l;
  std::vector<uint16_t> strip, band, cap;
  int checked = 0;
  for (int32_t trim = 0; trim <= 8; trim++)
    for (int32_t head = 0; head < 64; head++)
      for (int32_t count = 2; count <= 64; count++) {
        ASSERT_EQ(l.build(head, count, trim, cuts), 0);
        model_lists(head, count, trim, cuts, &strip, &band, &cap);
        ASSERT_EQ(l.out.strip_count, strip.size()) << head << " " << count << " " << trim;
        ASSERT_EQ(l.out.band_count, band.size()) << head << " " << count << " " << trim;
        ASSERT_EQ(l.out.cap_count, cap.size());
        ASSERT_TRUE(std::equal(strip.begin(), strip.end(), l.strip)) << head << " " << count << " " << trim;
        ASSERT_TRUE(std::equal(band.begin(), band.end(), l.band)) << head << " " << count << " " << trim;
        ASSERT_TRUE(std::equal(cap.begin(), cap.end(), l.cap));
        // No index reaches past the six streams.
        for (uint32_t i = 0; i < l.out.band_count; i++) ASSERT_LT(l.band[i], 384);
        checked++;
      }
  // Proves that the loops ran over all 36288 combinations.
  EXPECT_EQ(checked, 9 * 64 * 63);
}

TEST(RiderTrailSnapshot, CopiesFadesItsOwnColoursAndLeavesShortTrailsOut) {
  Trail tr;
  RiderTrail& t = tr.t;
  RiderTrailParams p;
  rider_trail_params_defaults(&p);
  TrailSettings s;
  ASSERT_EQ(trail_settings_build(&s, 0, &p, 12), 0);
  EXPECT_EQ(s.fade_length, 16);
  EXPECT_EQ(s.tail_trim, 6);
  EXPECT_EQ(s.emission, 1000.0f);
  for (int st = 0; st < 6; st++)
    for (int q = 0; q < 64; q++) t.colours[st][q] = 0x40FFFFFFu;
  // A non-null start value shows that a trail left out writes null to the result and does not
  // merely return 0.
  TrailSnapshot* snap = reinterpret_cast<TrailSnapshot*>(1);
  t.count = 3;
  ASSERT_EQ(rider_trail_snapshot(&t, &s, &snap), 0);
  EXPECT_EQ(snap, nullptr);
  // The newest point sits in slot 39, so the ramp begins at slot 40. Two of the 40 points are left
  // out and the other 38 make the 37 segments expected below.
  t.count = 40;
  t.head = 39;
  // A nonzero word leaves the trail out as a success with a null snapshot, not as an error.
  s.trail_word = 1;
  ASSERT_EQ(rider_trail_snapshot(&t, &s, &snap), 0);
  EXPECT_EQ(snap, nullptr);
  s.trail_word = 0;
  ASSERT_EQ(rider_trail_snapshot(&t, &s, &snap), 0);
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(snap->count, 1);
  EXPECT_EQ(snap->texture_slot, 12);
  EXPECT_EQ(snap->band_count, 14u * 37);
  // The first of sixteen fade steps, 255/16 cut to 15, appears in the snapshot only. The rider's
  // own colour keeps alpha 0x40.
  EXPECT_EQ(snap->colours[0][40] >> 24, 15u);
  EXPECT_EQ(t.colours[0][40], 0x40FFFFFFu);
  EXPECT_EQ(snap->band_list, snap->band);
  trail_snapshot_release(snap);
  // Applying this length is a silent no-op, but taking a snapshot with it is an error.
  s.fade_length = TRAIL_FADE_REFUSED;
  EXPECT_EQ(rider_trail_snapshot(&t, &s, &snap), 22);
  s.fade_length = 16;
  t.strip_buffer = 2;
  EXPECT_EQ(rider_trail_snapshot(&t, &s, &snap), 22);
  t.strip_buffer = 1;
  t.cuts[0] = 70;
  EXPECT_EQ(rider_trail_snapshot(&t, &s, &snap), 34);
  t.cuts[0] = -1;
  // The null stream goes into a copy of the record, so the original keeps its pointers and remains
  // the one that is freed.
  RiderTrail copy = t;
  copy.uv = nullptr;
  EXPECT_EQ(rider_trail_snapshot(&copy, &s, &snap), 22);
}

// A recording frame with the immediate mesh pool.
struct Frame {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  // Lets a test tear the list down early, also on another thread, without the destructor doing it
  // twice. The flag is a plain bool, so such a thread must be joined before the frame goes out of
  // scope.
  bool destroyed = false;
  Frame() {
    rig.start_frame(&list, &first);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
  }
  void destroy() {
    if (destroyed) return;
    destroyed = true;
    // The queue and the renderer's pointer are cleared first, so neither still refers to the list
    // when it is destroyed.
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
  }
  ~Frame() {
    // The list goes before the pools, because its commands come from them.
    destroy();
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->main_colour_view = nullptr;
  }
  std::vector<DrawListEntry*> entries() {
    std::vector<DrawListEntry*> out;
    // The low bit of the frame index picks the bank. The pointers returned lead into the list and
    // are good only until destroy.
    DrawListBank& b = list.banks[rig.d->frame_index & 1];
    for (uint64_t i = 0; i < b.count; i++) out.push_back(&b.entries[i]);
    return out;
  }
};

void full_trail(RiderTrail* t) {
  t->count = 64;
  t->head = 30;
  for (int s = 0; s < 6; s++)
    for (int q = 0; q < 64; q++) t->colours[s][q] = 0xFF808080u;
}

TEST(RiderTrailDraw, FivePassesCarryTheirStateWordsAndKeepTheSnapshotUntilTheListGoes) {
  // The live count is shared by the whole process, so the test compares against its value at the
  // start and not against zero.
  const int64_t live = trail_mesh_items_live();
  Trail tr;
  full_trail(&tr.t);
  RiderTrailParams p;
  rider_trail_params_defaults(&p);
  TrailSettings s;
  ASSERT_EQ(trail_settings_build(&s, 0, &p, 3), 0);
  Frame f;
  // Copied before the draw, as the base from which the expected words are worked out.
  const RenderStateRecord current = *f.rig.d->state;
  ASSERT_EQ(rider_trail_stage_draw(&tr.t, f.rig.d, &f.list, &s), 0);
  EXPECT_EQ(f.rig.d->sticky_error, 0);
  std::vector<DrawListEntry*> e = f.entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(trail_mesh_items_live(), live + 5);
  // The live stage faded the rider's own colours.
  EXPECT_EQ(tr.t.colours[0][31] >> 24, 15u);
  struct Words {
    uint32_t mask[3], value[3];
  };
  // A mask holds the bits that are kept, and the value is then set on top of them.
  auto apply = [](RenderStateRecord r, const Words& w) {
    r.state = (r.state & w.mask[0]) | w.value[0];
    r.blend = (r.blend & w.mask[1]) | w.value[1];
    r.control = (r.control & w.mask[2]) | w.value[2];
    return r;
  };
  RenderStateRecord want[5];
  // The passes build on one another: the second and third start from the words of the pass before,
  // the fourth starts again from the current state, and the fifth follows the fourth. An error in
  // the first therefore spreads to the next two.
  want[0] = apply(current, {{0xFC4006FF, 0xFFE00003, 0x1F}, {0x4100, 0x0012000C, 0x0E000000}});
  want[1] = apply(want[0], {{0xFFFFC7FF, 0xFFE2007F, 0xFC00001F}, {0x3000, 0x00040000, 0x02000280}});
  want[2] = apply(want[1], {{0xFFFFC1FF, 0xFFE0007F, 0xFC00001F}, {0x200, 0x00100000, 0x02000780}});
  want[3] = apply(current, {{0xFFFFC7FF, 0xFFE20003, 0x1F}, {0, 0x00040014, 0x0E000A00}});
  want[3].textures[0] = 3;
  want[4] = apply(want[3], {{0xFFFFFFFF, 0xFFFFFF83, 0xFC00001F}, {0, 0xC, 0x02000C80}});
  // A full ring with trim 6 has 58 segments: 2 * 58 + 2 strip indices for each of the first three
  // passes, 812 for the band, and 6 for the single cap of a trail without cuts.
  const uint32_t counts[5] = {118, 118, 118, 14 * 58, 6};
  std::vector<const TrailSnapshot*> snaps;
  for (int i = 0; i < 5; i++) {
    const RenderStateRecord* got = draw_entry_state(e[i]);
    EXPECT_EQ(got->state, want[i].state) << i;
    EXPECT_EQ(got->blend, want[i].blend) << i;
    EXPECT_EQ(got->control, want[i].control) << i;
    EXPECT_EQ(got->textures[0], want[i].textures[0]) << i;
    const ImmediateMeshCommand* c = reinterpret_cast<const ImmediateMeshCommand*>(e[i]->command);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->handler, &draw_command_handlers[DRAW_CMD_IMMEDIATE_MESH]);
    EXPECT_EQ(c->index_count, counts[i]) << i;
    // Six streams of 64 points make 384 vertices, at 12 bytes for a position and 4 for each of the
    // next two buffers. An index takes 2 bytes.
    EXPECT_EQ(c->buffers[0].bytes, 4608u);
    EXPECT_EQ(c->buffers[1].bytes, 1536u);
    EXPECT_EQ(c->buffers[2].bytes, 1536u);
    EXPECT_EQ(c->buffers[3].bytes, counts[i] * 2u);
    // The command points straight at the positions inside the snapshot, so stepping back by the
    // member's offset finds the snapshot itself. This is why the items have to keep it alive.
    snaps.push_back(reinterpret_cast<const TrailSnapshot*>(static_cast<const uint8_t*>(c->buffers[0].data) -
                                                          offsetof(TrailSnapshot, positions)));
  }
  // One snapshot, held by the five items only once the stage has dropped its own.
  for (const TrailSnapshot* sn : snaps) EXPECT_EQ(sn, snaps[0]);
  EXPECT_EQ(snaps[0]->count, 5);
  // The cap pass only with caps.
  Frame g;
  TrailSnapshot* snap = nullptr;
  ASSERT_EQ(rider_trail_snapshot(&tr.t, &s, &snap), 0);
  snap->cap_count = 0;
  ASSERT_EQ(trail_snapshot_draw(snap, g.rig.d, &g.list), 0);
  EXPECT_EQ(g.entries().size(), 4u);
  trail_snapshot_release(snap);
  // Both lists must be gone before the live count is read, so they are torn down here and not left
  // to the destructors.
  g.destroy();
  f.destroy();
  EXPECT_EQ(trail_mesh_items_live(), live);
}

TEST(RiderTrailDraw, RefusalsDrawNothing) {
  Trail tr;
  full_trail(&tr.t);
  RiderTrailParams p;
  rider_trail_params_defaults(&p);
  TrailSettings s;
  ASSERT_EQ(trail_settings_build(&s, 0, &p, -1), 0);
  Frame f;
  EXPECT_EQ(trail_snapshot_draw(nullptr, f.rig.d, &f.list), 0);
  // A full render-state stack.
  RenderStateRecord* keep = f.rig.d->state;
  // Puts the current state in the last place of the stack, which leaves no room for the push the
  // draw needs, and gives 28. The old pointer is put back before the next draws.
  f.rig.d->state = &f.rig.renderer()->states[RENDER_STATE_DEPTH - 1];
  EXPECT_EQ(rider_trail_stage_draw(&tr.t, f.rig.d, &f.list, &s), 28);
  f.rig.d->state = keep;
  s.trail_word = 5;
  EXPECT_EQ(rider_trail_stage_draw(&tr.t, f.rig.d, &f.list, &s), 0);
  s.trail_word = 0;
  tr.t.count = 3;
  EXPECT_EQ(rider_trail_stage_draw(&tr.t, f.rig.d, &f.list, &s), 0);
  TrailLists lists;
  // A trail of three points still has its start cap in the lists, yet the stage draw above adds no
  // entry for it.
  EXPECT_EQ(rider_trail_strips_current(&tr.t, f.rig.d, &s, &lists), 0);
  EXPECT_EQ(lists.band_count, 0u);
  EXPECT_EQ(lists.cap_count, 6u);
  EXPECT_EQ(f.entries().size(), 0u);
  tr.t.count = 64;
  TrailSnapshot* snap = nullptr;
  ASSERT_EQ(rider_trail_snapshot(&tr.t, &s, &snap), 0);
  // One more than the 910 indices the band array holds.
  snap->band_count = 911;
  EXPECT_EQ(trail_snapshot_draw(snap, f.rig.d, &f.list), 22);
  snap->band_count = 14;
  RenderStateRecord r = *f.rig.d->state;
  // An index count of zero is refused as well, and nothing is added to the list.
  EXPECT_EQ(trail_mesh_emit(snap, f.rig.d, &f.list, &r, snap->band, 0, 0.0f), 22);
  EXPECT_EQ(f.entries().size(), 0u);
  trail_snapshot_release(snap);
  // The block still knows where the positions are, so the pointer can be restored after the check.
  TrailBlock* block = tr.t.block;
  tr.t.positions = nullptr;
  EXPECT_EQ(rider_trail_stage_draw(&tr.t, f.rig.d, &f.list, &s), 22);
  tr.t.positions = block->positions;
}

}  // namespace

namespace {

// The command list released on another thread (the renderer's retirement) drops the items'
// references there: the snapshot drawn in this frame is freed exactly once.
TEST(RiderTrailDraw, ARetirementOnAnotherThreadFreesTheSnapshotOnce) {
  const int64_t live = trail_mesh_items_live();
  Trail tr;
  full_trail(&tr.t);
  RiderTrailParams p;
  rider_trail_params_defaults(&p);
  TrailSettings s;
  ASSERT_EQ(trail_settings_build(&s, 0, &p, -1), 0);
  Frame f;
  TrailSnapshot* snap = nullptr;
  ASSERT_EQ(rider_trail_snapshot(&tr.t, &s, &snap), 0);
  ASSERT_EQ(trail_snapshot_draw(snap, f.rig.d, &f.list), 0);
  // Five references belong to the mesh items and one to this test.
  EXPECT_EQ(snap->count, 6);
  trail_snapshot_release(snap);  // the frame's own reference; the list holds the rest
  EXPECT_EQ(trail_mesh_items_live(), live + 5);
  std::thread retire([&f] { f.destroy(); });
  // The join comes before the count is read and before the frame's destructor looks at its flag.
  retire.join();
  EXPECT_EQ(trail_mesh_items_live(), live);
}

// Frame after frame, the draw thread drops its own reference while the retirement on its
// thread releases the frame's list: each snapshot is freed once, by whichever goes last.
TEST(RiderTrailDraw, ARetirementRacingTheFramesOwnReleaseFreesEachSnapshotOnce) {
  const int64_t items = trail_mesh_items_live(), snaps = trail_snapshots_live();
  Trail tr;
  full_trail(&tr.t);
  RiderTrailParams p;
  rider_trail_params_defaults(&p);
  TrailSettings s;
  ASSERT_EQ(trail_settings_build(&s, 0, &p, -1), 0);
  // Repeated because the order of the two releases can differ from round to round. Each round
  // needs a new frame, since a destroyed one cannot be used again.
  for (int frame = 0; frame < 24; frame++) {
    Frame f;
    TrailSnapshot* snap = nullptr;
    ASSERT_EQ(rider_trail_snapshot(&tr.t, &s, &snap), 0);
    ASSERT_EQ(trail_snapshot_draw(snap, f.rig.d, &f.list), 0);
    EXPECT_EQ(trail_snapshots_live(), snaps + 1) << frame;
    std::atomic<int> go{0};
    std::thread retire([&f, &go] {
      // The thread waits here until the flag is set, so that its start-up time does not decide the
      // race and the two releases run close together.
      while (go.load() == 0) {
      }
      f.destroy();
    });
    go.store(1);
    trail_snapshot_release(snap);
    // The thread uses the frame and the flag by reference, so it must end before either leaves
    // scope, and before the counts are compared.
    retire.join();
    EXPECT_EQ(trail_snapshots_live(), snaps) << frame;
    EXPECT_EQ(trail_mesh_items_live(), items) << frame;
  }
  // The live stage's own snapshot goes with its list too.
  Frame g;
  ASSERT_EQ(rider_trail_stage_draw(&tr.t, g.rig.d, &g.list, &s), 0);
  // The stage has already dropped its own reference, so the items in the list are all that keeps
  // this snapshot alive.
  EXPECT_EQ(trail_snapshots_live(), snaps + 1);
  std::thread retire([&g] { g.destroy(); });
  retire.join();
  EXPECT_EQ(trail_snapshots_live(), snaps);
}

}  // namespace
