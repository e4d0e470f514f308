/*
 * Runs the full rider update through anim_player_play and checks which clips, weights, times and
 * follow-ups come out. A typical test records an id, starts it, sets a drive value, plays some
 * ticks and reads the nodes of the layer. Later tests cover clips that reach their end, the fade
 * passed on by a removed node, the error codes and the sound interface that receives new events.
 * The last one traces six riders over 600 frames and demands the same bits from the same seed.
 */
#include "game/rider/anim/anim_player.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/anim_player_rig.h"
#include "tests/support/stderr_capture.h"

namespace {

// A tick is 1/60 s, so 6 ticks cover the 0.1 s of a clip of 4 frames. The result is 0 on success
// and an error code otherwise.
int play(AnimPlayerRig& rig, float ticks = 1.0f, const AnimSet* set = nullptr) {
  return anim_player_play(rig.player, &rig.directory, set ? set : rig.set, &rig.random, 0, 0, ticks, &rig.rig,
                          &rig.drive);
}

struct DrivenCase {
  const char* what;
  int32_t mode;
  uint32_t id;
  uint32_t drive;  // index of A..L
  float value;
  uint8_t stance;
  uint32_t clip0;
  float weight0;
  int32_t clip1;  // -1 inactive
  float weight1;
  float time0;  // NAN: not checked
};

// Blended modes choose a pair of clips from the id and the drive value. The three-way blend at
// 0.25 gives 0.75 to its middle clip and 0.25 to a side clip, chosen by sign and stance. The
// five-way blend has points 0.5 apart, so 0.75 lies halfway between two clips and gives each 0.5.
// Scrub modes set the time from the size of the drive value, limited to 1: -0.3 gives 0.3 s, and
// for an id that runs reversed -0.25 gives 1 - 0.25 = 0.75 s.
TEST(AnimRiderUpdate, DrivenBlendsPickAndWeightTheirClips) {
  const float step = 1.0f / 60.0f;
  const DrivenCase cases[] = {
      {"three-way positive", 3, 7, 0, 0.25f, 0, 15, 0.75f, 16, 0.25f, step},
      {"three-way negative", 3, 7, 0, -0.25f, 0, 15, 0.75f, 17, 0.25f, step},
      {"three-way under stance", 3, 7, 0, 0.25f, 1, 15, 0.75f, 17, 0.25f, step},
      {"three-way id 10", 3, 10, 0, 0.5f, 0, 23, 0.5f, 25, 0.5f, step},
      {"three-way other ids", 3, 11, 0, -1.0f, 0, 24, 0.0f, 26, 1.0f, step},
      {"side blend B", 5, 18, 1, 0.25f, 0, 63, 0.75f, 64, 0.25f, step},
      {"side blend B other", 5, 20, 1, -0.5f, 0, 69, 0.5f, 71, 0.5f, step},
      {"side blend C flips without stance", 6, 50, 2, 0.25f, 0, 33, 0.75f, 36, 0.25f, step},
      {"side blend C with stance", 6, 50, 2, 0.25f, 1, 33, 0.75f, 34, 0.25f, step},
      {"five-way at 0.5", 4, 6, 0, 0.5f, 0, 11, 1.0f, 10, 0.0f, step},
      {"five-way at 0", 4, 6, 0, 0.0f, 0, 10, 1.0f, 13, 0.0f, step},
      {"five-way far positive", 4, 8, 0, 0.75f, 0, 20, 0.5f, 19, 0.5f, step},
      {"five-way far negative", 4, 14, 0, -1.0f, 0, 31, 0.0f, 32, 1.0f, step},
      {"five-way other ids", 4, 9, 0, -0.25f, 0, 5, 0.5f, 8, 0.5f, step},
      {"mode 15 id 28", 15, 28, 3, 0.75f, 0, 48, 0.5f, 50, 0.5f, step},
      {"mode 15 limited", 15, 29, 3, -2.0f, 0, 58, 0.0f, 60, 1.0f, step},
      {"signed scrub E", 9, 45, 4, -0.5f, 0, 352, 1.0f, -1, 0.0f, 0.5f},
      {"signed scrub E other", 9, 46, 4, 0.25f, 0, 347, 1.0f, -1, 0.0f, 0.25f},
      {"signed scrub B", 10, 226, 1, 0.25f, 0, 371, 1.0f, -1, 0.0f, 0.25f},
      {"signed scrub B negative", 10, 300, 1, -0.75f, 0, 390, 1.0f, -1, 0.0f, 0.75f},
      {"scrub F", 7, 60, 5, -0.3f, 0, 2, 1.0f, -1, 0.0f, 0.3f},
      {"scrub H", 8, 60, 7, 0.4f, 0, 2, 1.0f, -1, 0.0f, 0.4f},
      {"scrub I reversed", 13, 37, 8, -0.25f, 0, 2, 1.0f, -1, 0.0f, 0.75f},
      {"scrub I limited", 13, 60, 8, -2.0f, 0, 2, 1.0f, -1, 0.0f, 1.0f},
      {"scrub J reversed and limited", 14, 25, 9, 1.5f, 0, 2, 1.0f, -1, 0.0f, 0.0f},
      {"scrub J", 14, 26, 9, 0.6f, 0, 2, 1.0f, -1, 0.0f, 0.6f},
      {"weighted partner", 11, 299, 10, -1.0f, 0, 2, 0.0f, 168, 1.0f, 1.0f},
      {"weighted partner other", 11, 60, 11, 0.0f, 0, 2, 0.75f, 165, 0.25f, 1.0f},
  };
  for (const DrivenCase& c : cases) {
    AnimPlayerRig rig;
    rig.record(c.id, c.mode, 0, 2, 0.25f);
    // Where a case expects a first clip other than 2, the update has to have replaced this one.
    ASSERT_TRUE(rig.start(c.id, 2)) << c.what;
    rig.drive.drive[c.drive] = c.value;
    rig.drive.stance = c.stance;
    ASSERT_EQ(play(rig), 0) << c.what;
    const AnimNode* n = rig.player->layers[2].head;
    ASSERT_NE(n, nullptr) << c.what;
    EXPECT_EQ(n->instances[0].location, rig.location(c.clip0)) << c.what;
    EXPECT_FLOAT_EQ(n->instances[0].weight, c.weight0) << c.what;
    if (c.clip1 >= 0) {
      EXPECT_TRUE(n->instances[1].active) << c.what;
      EXPECT_EQ(n->instances[1].location, rig.location((uint32_t)c.clip1)) << c.what;
      EXPECT_FLOAT_EQ(n->instances[1].weight, c.weight1) << c.what;
    } else {
      EXPECT_FALSE(n->instances[1].active) << c.what;
    }
    if (!isnan(c.time0)) {
      EXPECT_NEAR(n->instances[0].time, c.time0, 1e-6f) << c.what;
    }
    EXPECT_EQ(rig.player->mirror, c.stance) << c.what;
  }
}

TEST(AnimRiderUpdate, FiveWayPairChangeKeepsThePhase) {
  AnimPlayerRig rig({{11, {61, {}}}, {10, {16, {}}}});  // 2 s and 0.5 s
  rig.record(6, 4, 0, 2, 0.25f);
  ASSERT_TRUE(rig.start(6, 10));
  AnimNode* n = rig.player->layers[2].head;
  // At 0.25 s of a 0.5 s clip the phase is 0.5. In the 2 s clip that is 1.0 s, and one tick makes
  // it 1.0167 s; the partner then stands at the same phase, 0.5083 * 0.5 = 0.2542 s.
  n->instances[0].time = 0.25f;
  rig.drive.drive[0] = 0.5f;
  ASSERT_EQ(play(rig), 0);
  EXPECT_EQ(n->instances[0].location, rig.location(11));
  EXPECT_FLOAT_EQ(n->instances[0].time, 1.0f + 1.0f / 60.0f);
  EXPECT_EQ(n->instances[1].location, rig.location(10));
  EXPECT_FLOAT_EQ(n->instances[1].time, 0.5f * (1.0f + 1.0f / 60.0f) / 2.0f) << "the partner follows the phase";
  EXPECT_TRUE(n->just_started);
}

// Mode 12 plays clip 137 once and then switches the same node to clip 138, looping. The intro
// lasts 0.1 s: after 3 ticks it stands at 0.05 s, after 6 it has ended and the loop is at 0, and 3
// more ticks bring the loop to 0.05 s.
TEST(AnimRiderUpdate, IntroThenLoop) {
  AnimPlayerRig rig({{137, {4, {}}}});
  rig.record(90, 12, 0, 2, 0.25f);
  ASSERT_TRUE(rig.start(90, 137));
  ASSERT_EQ(play(rig, 3.0f), 0);
  AnimNode* n = rig.player->layers[2].head;
  EXPECT_EQ(n->instances[0].location, rig.location(137));
  ASSERT_EQ(play(rig, 3.0f), 0);
  EXPECT_EQ(n->instances[0].location, rig.location(138));
  EXPECT_EQ(n->instances[0].looping, 1);
  EXPECT_EQ(n->instances[0].time, 0.0f);
  ASSERT_EQ(play(rig, 3.0f), 0);
  EXPECT_EQ(n->instances[0].location, rig.location(138));
  EXPECT_FLOAT_EQ(n->instances[0].time, 0.05f);
}

struct EndCase {
  int32_t action;
  uint32_t id;
  int32_t variant;
  int32_t follow;  // -1 none
  // True when the finished node is freed within the same update.
  bool removed;
};

// The end action picks what follows a finished clip, in some cases with the help of the finished
// id or the drive's variant. Action 6 gives 20 after id 69, 19 after id 70 and 18 after id 200.
// Action 2 has a follow-up for 270 and 280, but leaves 277 and 200 in place as finished nodes.
TEST(AnimRiderUpdate, EndActionsGiveTheirFollowUps) {
  const EndCase cases[] = {
      {0, 200, 0, -1, true},  {1, 200, 0, 287, true}, {2, 270, 0, 290, true}, {2, 280, 0, 292, true},
      {2, 277, 0, -1, false}, {2, 200, 0, -1, false}, {3, 200, 0, 5, true},   {4, 200, 0, 5, false},
      {5, 200, 0, 287, false}, {6, 69, 0, 20, false}, {6, 70, 0, 19, false},  {6, 200, 0, 18, false},
      {7, 200, 0, 3, true},   {8, 200, 0, 19, true},  {9, 200, 1, 28, false}, {9, 200, 2, 36, false},
  };
  for (const EndCase& c : cases) {
    AnimPlayerRig rig({{2, {4, {}}}});  // 0.1 s
    // Mode 1 with end action 0 has no end marker, so a follow-up cannot finish in its turn and
    // upset the node count.
    for (uint32_t f : {287u, 5u, 20u, 19u, 18u, 3u, 28u, 36u, 290u, 292u}) rig.record(f, 1, 0, 2, 0.25f);
    rig.record(c.id, 0, c.action, 2, 0.25f);
    rig.drive.variant = c.variant;
    ASSERT_TRUE(rig.start(c.id, 2));
    AnimNode* finished = rig.player->layers[2].head;
    finished->weight = 0.5f;
    ASSERT_EQ(play(rig, 6.0f), 0) << c.action << " " << c.id;
    std::vector<AnimNode*> nodes = anim_layer_nodes(rig.player, 2);
    // A follow-up may reuse the freed node's memory: count, do not compare addresses.
    const size_t expected = (c.follow >= 0 ? 1u : 0u) + (c.removed ? 0u : 1u);
    ASSERT_EQ(nodes.size(), expected) << c.action << " " << c.id;
    const bool present = !c.removed;
    if (c.follow < 0) {
      EXPECT_EQ(rig.player->current[2], (int32_t)ANIM_ID_NONE) << c.action << " " << c.id;
      // The pointer may be followed only while the node exists; a removed one has been freed.
      if (present) {
        EXPECT_TRUE(finished->fired >> 63) << "still finished";
      }
      continue;
    }
    EXPECT_EQ(rig.player->current[2], c.follow) << c.action << " " << c.id;
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes[0]->id, (uint32_t)c.follow) << c.action << " " << c.id;
    EXPECT_EQ(nodes[0]->instances[0].location, rig.location((uint32_t)c.follow)) << "the placeholder rows";
    if (c.removed) {
      EXPECT_EQ(nodes[0]->weight, 0.5f) << "the finished node's weight passes on";
      EXPECT_EQ(nodes[0]->target, 0.5f);
    } else {
      // The end bit leaves fired but stays in fired_frame, which still shows what this tick fired.
      EXPECT_FALSE(finished->fired >> 63);
      EXPECT_TRUE(finished->fired_frame >> 63);
      EXPECT_EQ(finished->target, 0.0f) << "it fades out under the follow-up";
      // Still the full 0.25 s: the fade begins after this tick's step and has not moved yet.
      EXPECT_EQ(finished->blend_left, 0.25f);
    }
  }
}

// The fade advances first and is handed over second. A step of 0.1 s out of the 0.5 s left moves
// the weight a fifth of the way, 0.4 + 0.4 * 0.2 = 0.48, and leaves 0.4 s. The follow-up takes on
// all three values instead of beginning a fade of its own.
TEST(AnimRiderUpdate, RemovedNodeHandsOverItsFade) {
  AnimPlayerRig rig({{2, {4, {}}}});
  rig.record(287, 1, 0, 2, 0.25f);
  rig.record(200, 0, 1, 2, 0.25f);
  ASSERT_TRUE(rig.start(200, 2));
  AnimNode* n = rig.player->layers[2].head;
  n->weight = 0.4f;
  n->target = 0.8f;
  n->blend_left = 0.5f;
  ASSERT_EQ(play(rig, 6.0f), 0);
  const AnimNode* head = rig.player->layers[2].head;
  ASSERT_EQ(rig.player->layers[2].count, 1);
  const float dt = 6.0f / 60.0f;
  const float weight = 0.4f + (0.8f - 0.4f) * (dt / 0.5f);
  EXPECT_EQ(head->weight, weight);
  EXPECT_EQ(head->target, 0.8f);
  EXPECT_EQ(head->blend_left, 0.5f - dt);
  EXPECT_FALSE(head->remove_when_faded);
}

// When the follow-up lands on another layer, the fade goes to the node that now heads the finished
// node's layer. Id 201 was on its way out there; it gets the weight 0 + 1 * (0.1 / 0.25) = 0.4,
// the target 1 and the remaining 0.15 s, and loses its removal mark, so it fades in again.
TEST(AnimRiderUpdate, RemovedNodeHandsOverItsFadeToTheHeadOfItsLayer) {
  AnimPlayerRig rig({{2, {4, {}}}});
  rig.record(287, 1, 0, 3, 0.25f);  // the follow-up plays on another layer
  rig.record(201, 1, 0, 2, 0.25f);
  rig.record(200, 0, 1, 2, 0.25f);
  ASSERT_TRUE(rig.start(201, 5));
  ASSERT_TRUE(rig.start(200, 2));
  AnimNode* older = rig.player->layers[2].head->next;
  ASSERT_TRUE(older->remove_when_faded);
  ASSERT_EQ(play(rig, 6.0f), 0);
  ASSERT_EQ(rig.player->layers[2].count, 1);
  ASSERT_EQ(rig.player->layers[2].head, older);
  const float dt = 6.0f / 60.0f;
  EXPECT_EQ(older->weight, 0.0f + (1.0f - 0.0f) * (dt / 0.25f)) << "the finished node's weight";
  EXPECT_EQ(older->target, 1.0f);
  EXPECT_EQ(older->blend_left, 0.25f - dt);
  EXPECT_FALSE(older->remove_when_faded);
  EXPECT_EQ(rig.player->current[3], 287);
}

TEST(AnimRiderUpdate, TooManyFinishedNodesOverflow) {
  AnimPlayerRig rig;
  rig.record(200, 1, 3, 2, 0.25f);
  for (int i = 0; i < 33; ++i) ASSERT_TRUE(rig.start(200, 2, 100.0f, 1));  // none fades away
  // Called before the capture starts, so that a count left by earlier overflows does not land in
  // the captured text.
  anim_player_overflow_report();
  StderrCapture capture;
  const int runs = 40;
  for (int run = 0; run < runs; ++run) {
    // Sets the end bits by hand, since each run needs all 33 nodes finished at once, one more than
    // the 32 in the message.
    for (AnimNode* n = rig.player->layers[2].head; n; n = n->next) n->fired |= 1ull << 63;
    ASSERT_EQ(play(rig), 132) << run;
  }
  anim_player_overflow_report();
  const std::string text = capture.text();
  size_t lines = 0, at = 0;
  while ((at = text.find("PLAYER_ANIMATION_OVERFLOW pending=32 list=2\n", at)) != std::string::npos) ++lines, ++at;
  unsigned long long suppressed = 0;
  const size_t s = text.find("PLAYER_ANIMATION_OVERFLOW_SUPPRESSED count=");
  // 43 is the length of the searched text, so parsing starts at the digits.
  if (s != std::string::npos) suppressed = strtoull(text.c_str() + s + 43, nullptr, 10);
  // With at most 32 lines written, at least 8 of the 40 runs have to turn up in the suppressed
  // count.
  EXPECT_LE(lines, 32u);
  EXPECT_EQ(lines + suppressed, (size_t)runs) << text;
}

TEST(AnimRiderUpdate, RefusesWhatItCannotUpdate) {
  struct Case {
    const char* what;
    int32_t mode, action, looping;
    int expected;
  } cases[] = {{"blend mode 16", 16, 0, 0, 129}, {"end action 10", 0, 10, 0, 129}, {"looping 2", 1, 0, 2, 129}};
  for (const Case& c : cases) {
    AnimPlayerRig rig;
    rig.record(200, 1, 0, 2);
    ASSERT_TRUE(rig.start(200, 2));
    // The node starts from a valid record, which is then replaced under it, so the refusal comes
    // from the update and not from the start.
    rig.record(200, c.mode, c.action, 2);
    rig.player->layers[2].head->instances[0].looping = c.looping;
    const AnimNode before = *rig.player->layers[2].head;
    EXPECT_EQ(play(rig), c.expected) << c.what;
    EXPECT_EQ(memcmp(&before, rig.player->layers[2].head, sizeof before), 0) << c.what << ": nothing moved";
  }
  AnimPlayerRig rig;
  EXPECT_EQ(anim_player_play(nullptr, &rig.directory, rig.set, &rig.random, 0, 0, 1, &rig.rig, &rig.drive), 22);
  EXPECT_EQ(anim_player_play(rig.player, &rig.directory, nullptr, &rig.random, 0, 0, 1, &rig.rig, &rig.drive), 22);
  EXPECT_EQ(anim_player_play(rig.player, &rig.directory, rig.set, &rig.random, 0, 0, 1, &rig.rig, nullptr), 22);
}

// A set with empty groups offers no clip and gives 33. A follow-up recorded on layer 6 cannot
// start and gives 5. One recorded on layer 3 does start, but removing the finished node leaves
// layer 2 without a head to take its fade, which gives 120; an older node there would have taken
// it.
TEST(AnimRiderUpdate, FollowUpFailures) {
  const struct {
    const char* what;
    int how;
    int expected;
  } cases[] = {{"empty group", 0, 33}, {"follow-up does not start", 1, 5}, {"no head node after it", 2, 120}};
  for (const auto& c : cases) {
    AnimPlayerRig rig({{2, {4, {}}}});
    rig.record(200, 0, 1, 2, 0.25f);
    rig.record(287, 1, 0, c.how == 1 ? 6 : c.how == 2 ? 3 : 2, 0.25f);
    ASSERT_TRUE(rig.start(200, 2));
    AnimSetIndex index[ANIM_SET_IDS] = {};
    AnimSet empty = {index, ANIM_SET_IDS, rig.set->rows, rig.set->row_count};
    EXPECT_EQ(play(rig, 6.0f, c.how == 0 ? &empty : nullptr), c.expected) << c.what;
  }
}

// Collects what the update passes to the sound callbacks; status is the answer of the status
// callback, so a test can make it refuse.
struct SoundLog {
  int32_t status = 0;
  std::vector<int16_t> codes;
  AnimBankSlots* banks = nullptr;
  AnimNode* track = nullptr;
};
int32_t sound_status(void* s) { return ((SoundLog*)s)->status; }
int32_t sound_cues(void* s, AnimBankSlots* banks, AnimNode* track, const int16_t* codes, uint32_t count) {
  ((SoundLog*)s)->banks = banks;
  ((SoundLog*)s)->track = track;
  for (uint32_t i = 0; i < count; ++i) ((SoundLog*)s)->codes.push_back(codes[i]);
  return 0;
}
const AnimSoundOps kSound = {sound_status, sound_cues};

// Events at frames 1, 3 and 20 fall at 0.033, 0.1 and 0.667 s. The first 3 ticks reach 0.05 s and
// fire code 40 while the scope flags are off, and turning the flags on later does not bring it
// back.
TEST(AnimRiderUpdate, NewEventsGoToTheScopeSound) {
  AnimPlayerRig rig({{2, {31, {{1, 40}, {3, 41}, {20, 42}}}}});
  SoundLog log;
  rig.drive.sound = &log;
  rig.drive.sound_ops = &kSound;
  rig.record(200, 2, 0, 2, 0.25f);
  ASSERT_TRUE(rig.start(200, 2));
  ASSERT_EQ(play(rig, 3.0f), 0);
  EXPECT_TRUE(log.codes.empty()) << "without both scope flags";
  rig.drive.scope_sound[0] = rig.drive.scope_sound[1] = 1;
  ASSERT_EQ(play(rig, 3.0f), 0);
  EXPECT_EQ(log.codes, (std::vector<int16_t>{41}));
  EXPECT_EQ(log.banks, rig.directory.slots) << "the banks the track plays from";
  ASSERT_NE(log.track, nullptr);
  EXPECT_EQ(log.track->id, 200u) << "the track whose events fired";
  log.status = 16;
  // The status of 16 becomes the result of the update. Code 42 still arrives in the next play, so
  // the refused one has not used up its event.
  EXPECT_EQ(play(rig, 60.0f), 16);
  log.status = 0;
  ASSERT_EQ(play(rig, 60.0f), 0);
  EXPECT_EQ(log.codes, (std::vector<int16_t>{41, 42})) << "event 0 fired before the flags";
}

// One frame of a rider's drive: three layers busy, drive values moving.
void drive_frame(AnimPlayerRig& rig, int frame, int rider) {
  // A sawtooth from -1 to just under 1, at a different speed for each rider: rider 0 moves 3 steps
  // a frame and starts over after 80 frames.
  const float phase = (float)((frame * (rider + 3)) % 240) / 120.0f - 1.0f;
  rig.drive.drive[0] = phase;
  rig.drive.drive[1] = -phase * 0.5f;
  rig.drive.drive[3] = (phase + 1.0f) * 0.5f;
  // Flips every 150 frames, with odd riders beginning in the other stance.
  rig.drive.stance = (uint8_t)((frame / 150 + rider) & 1);
}

struct Trace {
  std::vector<float> values;
  std::vector<uint32_t> words;
};

Trace run_riders(uint32_t seed) {
  std::map<uint32_t, AnimRigClip> clips;
  for (uint32_t c = 0; c < 80; ++c) clips[c] = {(uint16_t)(10 + c % 7 * 5), {{2, (int16_t)c}, {7, 1}}};
  std::vector<std::unique_ptr<AnimPlayerRig>> rigs;
  Trace t;
  for (int r = 0; r < 6; ++r) {
    rigs.push_back(std::make_unique<AnimPlayerRig>(clips));
    AnimPlayerRig& rig = *rigs.back();
    random_seed(&rig.random, seed + r);
    rig.record(6, 4, 0, 2, 0.2f);
    rig.record(18, 5, 0, 3, 0.1f);
    rig.record(62, 0, 1, 1, 0.15f, 0.0f, 0.1f);
    // Ends with action 1, whose follow-up is 287 itself, so layer 1 stays busy for the whole run.
    rig.record(287, 0, 1, 1, 0.15f);
    EXPECT_TRUE(rig.start(6, 10));
    EXPECT_TRUE(rig.start(18, 63));
    EXPECT_TRUE(rig.start(62, 84));
  }
  for (int frame = 0; frame < 600; ++frame) {
    for (int r = 0; r < 6; ++r) {
      AnimPlayerRig& rig = *rigs[r];
      drive_frame(rig, frame, r);
      EXPECT_EQ(play(rig), 0);
      // Restarts layer 1 seven times per rider in 600 frames, each rider on its own frames. The
      // pick draws from the rider's generator and so carries the seed into the trace.
      if (frame % 97 == r) {
        uint32_t clip = 0;
        EXPECT_EQ(anim_set_pick_weighted(rig.set, 62, 0, &rig.random, &clip), 0);
        EXPECT_TRUE(rig.start(62, clip));
      }
      for (uint32_t l = 0; l < ANIM_LAYERS; ++l) {
        for (const AnimNode* n : anim_layer_nodes(rig.player, l)) {
          t.words.push_back(n->id);
          t.words.push_back(n->instances[0].location);
          t.values.push_back(n->weight);
          t.values.push_back(n->instances[0].time);
          t.values.push_back(n->instances[1].time);
        }
      }
      for (int k = 0; k < 4; ++k) t.values.push_back(rig.instance->local_position[0][k]);
      for (int k = 0; k < 4; ++k) t.values.push_back(rig.instance->local_rotation[0][k]);
    }
  }
  return t;
}

TEST(AnimRiderUpdate, SixRidersFromOneSeedPoseAlike) {
  const Trace a = run_riders(42), b = run_riders(42);
  ASSERT_EQ(a.words, b.words);
  ASSERT_EQ(a.values.size(), b.values.size());
  // Compares bits, which also tells 0 from -0.
  EXPECT_EQ(memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(float)), 0);
  // Rider r is seeded with seed + r, so runs 42 and 43 share five seeds, but at different riders,
  // and the trace keeps the riders in order.
  const Trace c = run_riders(43);
  EXPECT_NE(a.words, c.words) << "the seed steers the picks";
}

}  // namespace
