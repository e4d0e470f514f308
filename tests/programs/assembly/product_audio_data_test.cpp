// The product's entries of the sound system's data and replay tables: the speech shutdown's
// releases over a speech system, the clear of the product world's leaf against another
// leaf, the sequence sets' counts, and the replay playing read from the current gameplay's
// manager.
#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/sequencer/midx_sequence.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/speech/speech_bank.h"
#include "audio/game/speech/speech_system.h"
#include "audio/game/world/sound_triggers.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_manager.h"
#include "tests/support/current_module.h"
#include "tests/support/sound_system_rig.h"

namespace {

// One state of the speech system with the answers it should get. The arrange step is a plain
// function pointer, so its lambdas can't capture.
struct SpeechCase {
  const char* name;
  void (*arrange)(SpeechSystem* s);
  int slots;   // the slots release's answer
  int groups;  // the groups free's answer
};

// Gives the fields values that differ from the released ones, such as 3 against -1 for the tails
// and heads and 5 against 0 for the plays, so that a release and a refusal can be told apart field
// by field.
void fill(SpeechSystem* s) {
  for (uint32_t v = 0; v < SPEECH_SYSTEM_VOICES; ++v) {
    s->queued[v] = 2;
    s->tail[v] = s->head[v] = 3;
    s->last_code[v] = 40;
    s->plays[v] = 5;
  }
  s->plan.voice = 1;
  s->plan.group_count = 2;
}

}  // namespace

// The two releases guard against different things. The slots release refuses only while queuing or
// playing; the groups free refuses then too, and also while the plan has a bank or a prefetch is
// running.
TEST(ProductAudioData, TheSpeechShutdownReleasesTheVoicesWordsAndTheGroupsOnlyWhenIdle) {
  ASSERT_EQ(product_assembly_install(), 0);
  const AudioDataOps* d = audio_data_ops();
  // Static so that the lambda without captures in the table below can take its address.
  static SpeechBank bank;
  const SpeechCase cases[] = {
      {"idle", [](SpeechSystem*) {}, 0, 0},
      {"queuing", [](SpeechSystem* s) { s->queue_busy = 1; }, ZARN_EBUSY, ZARN_EBUSY},
      {"playing", [](SpeechSystem* s) { s->play_busy = 1; }, ZARN_EBUSY, ZARN_EBUSY},
      {"bank borrowed", [](SpeechSystem* s) { s->plan.bank = &bank; }, 0, ZARN_EBUSY},
      {"prefetching", [](SpeechSystem* s) { s->plan.prefetch_busy = 1; }, 0, ZARN_EBUSY},
  };
  for (const SpeechCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SpeechSystem> s{new SpeechSystem()};
    fill(s.get());
    c.arrange(s.get());
    EXPECT_EQ(d->speech_slots_release(d->context, s.get()), c.slots);
    for (uint32_t v = 0; v < SPEECH_SYSTEM_VOICES; ++v) {
      // A nonzero answer means refused, and a refusal must leave every voice as filled: 2 stays 2,
      // where a release would have made it 0.
      EXPECT_EQ(s->queued[v], c.slots ? 2 : 0);
      EXPECT_EQ(s->tail[v], c.slots ? 3 : -1);
      EXPECT_EQ(s->head[v], c.slots ? 3 : -1);
      EXPECT_EQ(s->last_code[v], c.slots ? 40 : -1);
      EXPECT_EQ(s->plays[v], c.slots ? 5 : 0);
    }
    // Runs on the same system after the slots release, whatever that answered. With a bank
    // borrowed the voices are already reset, yet the group count stays at 2.
    EXPECT_EQ(d->speech_groups_free(d->context, s.get()), c.groups);
    EXPECT_EQ(s->plan.voice, c.groups ? 1 : -1);
    EXPECT_EQ(s->plan.group_count, c.groups ? 2u : 0u);
  }
  EXPECT_EQ(d->speech_slots_release(d->context, nullptr), ZARN_EINVAL);
  EXPECT_EQ(d->speech_groups_free(d->context, nullptr), ZARN_EINVAL);
}

TEST(ProductAudioData, OnlyTheProductWorldsLeafIsClearedAndABusyWorldWaits) {
  ASSERT_EQ(product_assembly_install(), 0);
  const AudioDataOps* d = audio_data_ops();
  SoundWorld* w = product_sound_world();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->leaf, nullptr) << "no world loaded in this test";
  std::unique_ptr<SoundWorldLeaf> leaf{new SoundWorldLeaf()};
  std::unique_ptr<SoundWorldLeaf> other{new SoundWorldLeaf()};
  WorldObject a = {}, b = {};
  // Each object carries one reference, matching its single place in a leaf, so a clear that lets
  // go of it takes the count to 0.
  a.refs = b.refs = 1;
  leaf->admitted[0] = &a;
  leaf->admitted_count = 1;
  other->admitted[0] = &b;
  other->admitted_count = 1;
  // The world belongs to the product and outlives this test, so its leaf and busy word are put
  // back even when an assertion returns early. Being declared after the leaves, this is destroyed
  // before them, and the world never points at a freed leaf.
  struct Restore {
    SoundWorld* w;
    ~Restore() {
      w->leaf = nullptr;
      w->busy.store(0);
    }
  } restore{w};
  w->leaf = leaf.get();
  // The leaf passed in must be the one the world holds. Another leaf is refused as a bad argument
  // and keeps its object and that object's reference.
  EXPECT_EQ(d->sound_world_leaf_clear(d->context, other.get()), ZARN_EINVAL);
  EXPECT_EQ(d->sound_world_leaf_clear(d->context, nullptr), ZARN_EINVAL);
  EXPECT_EQ(other->admitted_count, 1);
  EXPECT_EQ(b.refs, 1u);
  w->busy.store(1);
  // A busy world makes the clear return at once with nothing changed; the caller has to try again
  // once the busy word is 0.
  EXPECT_EQ(d->sound_world_leaf_clear(d->context, leaf.get()), ZARN_EBUSY);
  EXPECT_EQ(leaf->admitted_count, 1);
  w->busy.store(0);
  EXPECT_EQ(d->sound_world_leaf_clear(d->context, leaf.get()), 0);
  EXPECT_EQ(leaf->admitted_count, 0);
  EXPECT_EQ(leaf->admitted[0], nullptr);
  EXPECT_EQ(a.refs, 0u);
}

// The two entries report in opposite ways: a retain answers 1 for success and 0 for refusal, a
// release 0 for success and an error code otherwise.
TEST(ProductAudioData, TheSequenceSetsCountsAreTheEnginesOwn) {
  ASSERT_EQ(product_assembly_install(), 0);
  const AudioDataOps* d = audio_data_ops();
  std::unique_ptr<MidxSequenceSet> set{new MidxSequenceSet()};
  set->loaded = 1;
  // A release without a reference is refused, which keeps the unsigned count from wrapping below
  // 0.
  EXPECT_EQ(d->midx_set_release(d->context, set.get()), ZARN_EINVAL) << "at 0";
  EXPECT_EQ(d->midx_set_retain(d->context, set.get()), 1);
  EXPECT_EQ(d->midx_set_retain(d->context, set.get()), 1);
  EXPECT_EQ(set->references.load(), 2u);
  EXPECT_EQ(d->midx_set_release(d->context, set.get()), 0);
  EXPECT_EQ(set->references.load(), 1u);
  // A retiring set takes no new references, but the one still held stays counted.
  set->retiring = 1;
  EXPECT_EQ(d->midx_set_retain(d->context, set.get()), 0);
  EXPECT_EQ(set->references.load(), 1u);
  EXPECT_EQ(d->midx_set_retain(d->context, nullptr), 0);
  EXPECT_EQ(d->midx_set_release(d->context, nullptr), ZARN_EINVAL);
}

namespace {

// Builds the chain the replay entries follow: the current module, its gameplay context, and the
// replay manager that context points at. Tests break or change the links through m, gameplay and
// manager.
struct ProductAudioReplay : ::testing::Test {
  SoundSystemRig rig;
  CurrentModule module;
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<ReplayManager> manager{new ReplayManager()};
  GameModule* m = nullptr;
  void SetUp() override {
    ASSERT_EQ(product_assembly_install(), 0);
    ASSERT_TRUE(rig.start(sound_system_files()));
    m = module.enter(&rig.device.context);
    ASSERT_NE(m, nullptr);
    m->gameplay_context = gameplay.get();
    // The context stores the manager as a pointer to words, hence the cast.
    gameplay->replay_manager = reinterpret_cast<const uint32_t*>(manager.get());
    manager->initialised = 1;
  }
  void TearDown() override {
    // The module was entered with the rig's device context, so it is taken down before the rig.
    module.restore();
    EXPECT_TRUE(rig.teardown());
  }
  struct Read {
    int rc[3];
    int32_t position, end;
    uint8_t live;
  };
  // Calls the three entries in turn and keeps each code with its out value. The outs start at -7
  // and 9, which no case expects, so an entry that writes nothing shows up.
  Read read() const {
    const AudioReplayOps* o = audio_replay_ops();
    Read r = {};
    r.position = r.end = -7;
    r.live = 9;
    r.rc[0] = o->replay_play_position(o->context, &r.position);
    r.rc[1] = o->replay_play_end(o->context, &r.end);
    r.rc[2] = o->replay_live(o->context, &r.live);
    return r;
  }
};

}  // namespace

TEST_F(ProductAudioReplay, ThePlayingIsTheCurrentGameplaysManagerAndWithoutOneIsMissing) {
  struct Case {
    const char* name;
    int32_t frame, recorded;
    uint8_t loaded;
    int32_t position, end;
    uint8_t live;
  };
  // Live is the reverse of the manager's loaded flag. Position and end are the stored frames with
  // negative ones raised to 0, so -1 and -1 read as 0 and 0.
  const Case cases[] = {
      {"its own run", 7, 20, 0, 7, 20, 1},
      {"a loaded file", 3, 9, 1, 3, 9, 0},
      {"before the first frame", -1, -1, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager->playback_frame = c.frame;
    manager->recorded_frames = c.recorded;
    manager->loaded = c.loaded;
    const Read r = read();
    EXPECT_EQ(r.rc[0], 0);
    EXPECT_EQ(r.rc[1], 0);
    EXPECT_EQ(r.rc[2], 0);
    EXPECT_EQ(r.position, c.position);
    EXPECT_EQ(r.end, c.end);
    EXPECT_EQ(r.live, c.live);
  }
  const AudioReplayOps* o = audio_replay_ops();
  EXPECT_EQ(o->replay_play_position(o->context, nullptr), ZARN_EINVAL);
  EXPECT_EQ(o->replay_play_end(o->context, nullptr), ZARN_EINVAL);
  EXPECT_EQ(o->replay_live(o->context, nullptr), ZARN_EINVAL);
  // The manager now holds frame 7, so a position of 0 below can only come from the entry clearing
  // its out value.
  manager->playback_frame = 7;
  manager->loaded = 1;
  // A manager not set up, no manager and no gameplay: the record is missing, outs cleared.
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // The breaks add up, from the inner end of the chain outwards: the manager's flag, the pointer
    // to the manager, then the gameplay context. Each pass is therefore stopped at a link further
    // out than the one before.
    if (k == 0) manager->initialised = 0;
    if (k == 1) gameplay->replay_manager = nullptr;
    if (k == 2) m->gameplay_context = nullptr;
    const Read r = read();
    for (int rc : r.rc) EXPECT_EQ(rc, ZARN_ENODATA);
    EXPECT_EQ(r.position, 0);
    EXPECT_EQ(r.end, 0);
    EXPECT_EQ(r.live, 0);
  }
}
