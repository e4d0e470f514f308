// The rider's spoken line against a recording sound system: which cue goes first, when
// channel 0 lets it through, the career rule, and the lock held around every access.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "audio/game/rider/rider_sound_tables.h"
#include "frontend/scene/char_scene.h"
#include "frontend/scene/char_speech.h"

namespace {

struct Sound {
  int owner = 0;
  float level = 1.0f;
  int bound = 1;
  int stream_error = 0;
  uint32_t queued = 0;
  std::vector<uint32_t> states = {2, 2};  // per item query
  std::vector<uint32_t> left = {900, 400};
  size_t item_calls = 0;
  int game_data = 0;
  int session_error = 0;
  int career = 0;
  int admit_error = 0;
  int admitted = 1;
  int request_error = 0;
  int depth = 0, max_depth = 0;
  std::vector<std::string> log;
  uint32_t code = 0, param = 0, count = 0, cue = 0;
  int32_t rider = -2;
};

Sound* S(void* c) { return static_cast<Sound*>(c); }

void held(void* c, const char* what) {
  Sound* s = S(c);
  s->log.push_back(what);
  // The call is logged before the check, and EXPECT lets the step run on, so the log stays
  // complete even when a call came outside the lock.
  EXPECT_GT(s->depth, 0) << what << " outside the lock";
}

// The entries fill CharSpeechOps by position, so their order must follow the struct's declaration.
// The leading null is the context, which Rig replaces with its own Sound.
const CharSpeechOps kOps = {
    nullptr,
    [](void* c, void*) { return S(c)->owner; },
    [](void* c, void*) {
      Sound* s = S(c);
      s->log.push_back("lock");
      // depth rises and falls with the lock; back at 0 after a step means that every lock had its
      // unlock.
      s->max_depth = std::max(s->max_depth, ++s->depth);
      return 0;
    },
    [](void* c, void*) {
      Sound* s = S(c);
      s->log.push_back("unlock");
      --s->depth;
      return 0;
    },
    [](void* c, void*, float* level) {
      held(c, "level");
      *level = S(c)->level;
      return 0;
    },
    [](void* c, void*, int* bound) {
      held(c, "gate");
      *bound = S(c)->bound;
      return 0;
    },
    [](void* c, void*, uint32_t channel, uint32_t* queued) {
      held(c, "stream");
      EXPECT_EQ(channel, 0u);
      *queued = S(c)->queued;
      return S(c)->stream_error;
    },
    [](void* c, void*, uint32_t, uint32_t* state, uint32_t* left) {
      held(c, "item");
      Sound* s = S(c);
      // The first query reads entry 0, the second entry 1, and later ones stay on entry 1 as the
      // last. left is read at the same index, so it needs at least as many entries as states.
      size_t i = std::min(s->item_calls++, s->states.size() - 1);
      *state = s->states[i];
      *left = s->left[i];
      return 0;
    },
    [](void* c, void*) {
      S(c)->log.push_back("gamedata");
      // Game data and the session are asked with the lock released, unlike the channel and admit
      // calls.
      EXPECT_EQ(S(c)->depth, 0);
      return S(c)->game_data;
    },
    [](void* c, void*, int* career) {
      S(c)->log.push_back("session");
      EXPECT_EQ(S(c)->depth, 0);
      *career = S(c)->career;
      return S(c)->session_error;
    },
    [](void* c, void*, uint32_t group, uint32_t cue, int32_t rider, int* admitted) {
      held(c, "admit");
      EXPECT_EQ(group, 0u);
      S(c)->cue = cue;
      S(c)->rider = rider;
      *admitted = S(c)->admitted;
      return S(c)->admit_error;
    },
    [](void* c, void*, uint32_t code, const uint32_t* params, uint32_t count) {
      held(c, "request");
      S(c)->code = code;
      S(c)->param = params[0];
      S(c)->count = count;
      return S(c)->request_error;
    },
};

struct Rig {
  Sound sound;
  CharSpeechOps ops = kOps;
  CharacterScene scene;
  Rig() {
    ops.context = &sound;
    // The table is passed by pointer and its context points to sound, so a Rig must not be copied
    // or moved while it is installed.
    char_speech_ops_install(&ops);
    const CharSceneTransform base = {{0, 0, 0, 1}, {0, 0, 0, 1}};
    character_scene_init(&scene, &base);
    scene.rider = 3;
  }
  // Installing null puts the unbuilt answers back, which the test for code 129 relies on.
  ~Rig() { char_speech_ops_install(nullptr); }
  int step() { return character_scene_speech_step(&scene, &sound); }
  bool said(const char* what) const {
    for (const std::string& s : sound.log) {
      if (s == what) return true;
    }
    return false;
  }
};

TEST(CharSpeech, NoCueAsksNothing) {
  Rig r;
  EXPECT_EQ(r.step(), 0);
  EXPECT_TRUE(r.sound.log.empty());
}

TEST(CharSpeech, TheEquipmentCueSpeaksFirst) {
  Rig r;
  r.scene.chosen_cue = 1;
  r.scene.equipment_cue = 1;
  // One step speaks one cue: the equipment cue 8381 goes now and the chosen cue 8380 waits for the
  // next step. The request code is the cue added to 0x01000000.
  EXPECT_EQ(r.step(), 0);
  EXPECT_EQ(r.sound.cue, 8381u);
  EXPECT_EQ(r.sound.code, 0x01000000u + 8381u);
  EXPECT_EQ(r.sound.param, 2u);  // rider 3's speaker bit
  EXPECT_EQ(r.sound.count, 1u);
  EXPECT_EQ(r.scene.equipment_cue, 0);
  EXPECT_EQ(r.scene.chosen_cue, 1);
  EXPECT_FALSE(r.said("session"));
  EXPECT_EQ(r.sound.depth, 0);
  r.sound.log.clear();
  EXPECT_EQ(r.step(), 0);
  EXPECT_EQ(r.sound.cue, 8380u);
  EXPECT_EQ(r.sound.code, 0x01000000u + 8380u);
  EXPECT_EQ(r.scene.chosen_cue, 0);
  EXPECT_TRUE(r.said("gamedata"));
  EXPECT_EQ(r.sound.depth, 0);
}

TEST(CharSpeech, SpeechLevelZeroClearsTheCueWithoutARequest) {
  Rig r;
  r.scene.chosen_cue = 1;
  r.sound.level = 0.0f;
  EXPECT_EQ(r.step(), 0);
  EXPECT_EQ(r.scene.chosen_cue, 0);
  // The level is read before the channel is looked at; at 0 the cue is dropped as done, with code
  // 0, and no stream or admit call follows.
  EXPECT_FALSE(r.said("admit"));
  EXPECT_FALSE(r.said("request"));
  EXPECT_FALSE(r.said("stream"));
  EXPECT_EQ(r.sound.depth, 0);
}

TEST(CharSpeech, ACareerDropsTheChosenCueButTheEquipmentCueSpeaks) {
  Rig r;
  r.sound.career = 1;
  r.scene.chosen_cue = 1;
  EXPECT_EQ(r.step(), 0);
  EXPECT_EQ(r.scene.chosen_cue, 0);
  EXPECT_FALSE(r.said("admit"));
  r.scene.equipment_cue = 1;
  EXPECT_EQ(r.step(), 0);
  EXPECT_TRUE(r.said("request"));
  EXPECT_EQ(r.scene.equipment_cue, 0);
  EXPECT_EQ(r.sound.depth, 0);
}

TEST(CharSpeech, ChannelZeroRules) {
  struct Case {
    const char* name;
    uint32_t queued;
    std::vector<uint32_t> states, left;
    bool spoken;
  } cases[] = {
      {"nothing queued", 0, {2, 2}, {0, 0}, true},
      {"one playing, 400 ms left", 1, {2, 2}, {900, 400}, true},
      {"one playing, 600 ms left", 1, {2, 2}, {900, 600}, false},
      {"one playing, exactly 500 ms left", 1, {2, 2}, {900, 500}, false},
      {"one that stops between the queries", 1, {2, 3}, {900, 900}, true},
      {"one not playing", 1, {1, 1}, {0, 0}, false},
      {"two queued", 2, {2, 2}, {0, 0}, false},
  };
  // A lone queued item is queried twice. The first answer must be state 2, playing; then the
  // second decides: no longer playing, or under 500 ms left, lets the cue through. In the 400 ms
  // row the first query says 900 and the second 400, so the line is spoken; exactly 500 is still
  // too much.
  for (const Case& c : cases) {
    Rig r;
    r.scene.equipment_cue = 1;
    r.sound.queued = c.queued;
    r.sound.states = c.states;
    r.sound.left = c.left;
    EXPECT_EQ(r.step(), 0) << c.name;
    EXPECT_EQ(r.said("request"), c.spoken) << c.name;
    EXPECT_EQ(r.scene.equipment_cue, 0) << c.name;  // spoken or dropped, never left pending
    EXPECT_EQ(r.sound.depth, 0) << c.name;
  }
}

TEST(CharSpeech, AnUnboundGateDropsTheCue) {
  Rig r;
  r.sound.bound = 0;
  r.scene.chosen_cue = 1;
  EXPECT_EQ(r.step(), 0);
  EXPECT_EQ(r.scene.chosen_cue, 0);
  EXPECT_FALSE(r.said("stream"));
}

TEST(CharSpeech, FailuresKeepTheCueAndReleaseTheLock) {
  struct Case {
    const char* name;
    void (*spoil)(Sound*);
    int code;
    uint8_t kept;
  } cases[] = {
      {"stream query", [](Sound* s) { s->stream_error = 5; }, 5, 1},
      {"game data", [](Sound* s) { s->game_data = 5; }, 5, 1},
      {"no game module", [](Sound* s) { s->session_error = 22; }, 22, 1},
      {"gate error", [](Sound* s) { s->admit_error = 34; }, 34, 1},
      {"gate refuses", [](Sound* s) { s->admitted = 0; }, 0, 0},
      {"request error", [](Sound* s) { s->request_error = 12; }, 12, 1},
      {"off the owner thread", [](Sound* s) { s->owner = 22; }, 22, 1},
  };
  // An error keeps the cue, so a later step can try again. A gate that refuses is an answer and
  // not an error: the code is 0 and the cue is dropped. Whatever the outcome, the lock depth must
  // be back at 0.
  for (const Case& c : cases) {
    Rig r;
    r.scene.chosen_cue = 1;
    c.spoil(&r.sound);
    EXPECT_EQ(r.step(), c.code) << c.name;
    EXPECT_EQ(r.scene.chosen_cue, c.kept) << c.name;
    EXPECT_EQ(r.sound.depth, 0) << c.name;
  }
  Rig r;
  r.sound.owner = 22;
  r.scene.chosen_cue = 1;
  r.step();
  // The owner check comes before the lock, so a call from the wrong thread leaves it untouched.
  EXPECT_FALSE(r.said("lock"));
}

TEST(CharSpeech, UnbuiltSoundSideAnswers129AndKeepsTheCue) {
  const CharSceneTransform base = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  CharacterScene s;
  character_scene_init(&s, &base);
  s.chosen_cue = 1;
  // Its address merely has to be non-null; no table is installed that would look behind it.
  int sound = 0;
  EXPECT_EQ(character_scene_speech_step(&s, &sound), 129);
  EXPECT_EQ(s.chosen_cue, 1);
  EXPECT_EQ(character_scene_speech_step(nullptr, &sound), 22);
  EXPECT_EQ(character_scene_speech_step(&s, nullptr), 22);
}

TEST(CharSpeech, SpeakerBitsAreTheGameAudioSpeakerMasks) {
  for (int32_t r = 0; r < 10; ++r) EXPECT_EQ(kCharSceneSpeakerBits[r], character_speech_mask(r, 0)) << r;
  Rig r;
  // Ten riders have a speaker bit; 12 is outside the table and gives a parameter of 0 rather than
  // a read past its end.
  r.scene.rider = 12;
  r.scene.equipment_cue = 1;
  EXPECT_EQ(r.step(), 0);
  EXPECT_EQ(r.sound.param, 0u);
}

}  // namespace
