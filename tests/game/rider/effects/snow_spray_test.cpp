/*
 * Runs rider_spray_update on a complete rider and checks what its ten emitters are fed in each
 * frame. SprayRig supplies the inputs with marker values, such as a rest position of -9999 and a
 * different x for each dust node, so a recorded position shows where it came from. The recording
 * scene operations add every feed to g_emits, which tests read in order or by emitter number.
 * Spray state carries over from frame to frame, so tests that look at a single frame clear g_emits
 * before it.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_binding.h"
#include "gfx/effects/bone_effects.h"
#include "gfx/model/model_data.h"
#include "tests/support/effect_scene_recorder.h"
#include "tests/support/rider_effect_rig.h"

namespace {

// Dust bones take nodes from 15 up. Index 40 is the first past the end, which the "dust bone" case
// uses.
constexpr uint32_t kNodes = 40;

using Feed = RecordedEmit;

int g_strand_calls;
// Answers with a fixed point and counts the call. Only the golden test installs it; without it, a
// spraying rider on a surface with strands gets 129.
int strand_point(const Rider*, int* has, float out[4]) {
  g_strand_calls++;
  *has = 1;
  const float d[4] = {0.0f, 300.0f, 20.0f, 0.0f};
  memcpy(out, d, sizeof d);
  return 0;
}
const RiderSprayOps kStrands = {strand_point};

// One rider's spray: the effect rig with a body part naming the dust bones, its set of
// ten recording emitters in the rider's visuals, its attached effect set, and the spray
// settings, surfaces and two camera views.
struct SprayRig {
  RiderEffectRig* rig;
  Rider* r;
  RiderEmitterSet* set;
  RiderEmitterDefinition definitions[RIDER_EMITTERS] = {};
  int32_t dust[SPRAY_DUST_BONES] = {};
  ParticleEmitterSet attached = {};
  float bones[kNodes][16] = {};
  ModelNode nodes[kNodes] = {};
  ModelNodeTable table = {};
  ModelPart part = {};
  RiderClimateRecord climates[RIDER_COLOUR_SLOTS] = {};
  RiderSpraySettings settings = {};
  SpraySurface surfaces[RIDER_SURFACE_KINDS] = {};
  CameraShakeView near = {}, far = {};
  RiderCameraViews views = {};

  explicit SprayRig(int index) {
    rig = effect_rig_create(index);
    r = rig->rider;
    // The rig's matrices are copied before the loop adds dust positions, since the instance is
    // pointed at this table afterwards.
    memcpy(bones, rig->bones, sizeof rig->bones);
    // Dust bone names from node 15 on, each at its own place.
    for (uint32_t i = 0; i < SPRAY_DUST_BONES; i++) {
      // The search stops at the first unnamed node or at the same name, so a repeated name shares
      // its node. The x written below identifies the node: 15 gets 1015, 16 gets 1016.
      uint32_t at = 15;
      while (at < kNodes && nodes[at].name[0] && strcmp(nodes[at].name, kSprayDustBones[i])) at++;
      if (!nodes[at].name[0]) strcpy(nodes[at].name, kSprayDustBones[i]);
      bones[at][12] = 1000.0f + (float)at;
      bones[at][15] = 1.0f;
    }
    table.nodes = nodes;
    table.count = kNodes;
    part.kind = RIDER_PART_KIND_BODY;
    part.nodes = &table;
    rig->instance.parts = &part;
    rig->instance.part_count = 1;
    rig->instance.bones = bones;
    rig->instance.node_count = kNodes;
    set = rider_emitters_of(r);
    for (uint32_t k = 0; k < RIDER_EMITTERS; k++) {
      set->emitters[k] = &g_emitter_slots[k];
      float* f = definitions[k].values + 50;
      f[0] = 0.5f, f[1] = 100.0f, f[2] = 0.1f, f[3] = 0.2f;
    }
    set->definitions = definitions;
    set->buffer = dust;
    set->count = RIDER_EMITTERS;
    set->usable = 1;
    set->state.local_variant = 1;
    rider_emitters_enable(&set->state, 0, 0);
    r->attach.owner_effects = &attached;
    r->select.selection = index % 6;
    for (RiderClimateRecord& c : climates) {
      c.count = SPRAY_CLIMATE_VALUES;
      // A cold climate by default. The breath test raises this value to 19.5 so that only panting
      // can show. Reading index 11 needs twelve values, which is why a count of 11 is refused
      // there.
      c.values[11] = -10.0f;
    }
    settings.view = &rig->view;
    const float R[13] = {0.3f, 0.2f, 80.0f, 60.0f, 0.5f, 900.0f, 200.0f, 0.8f, 1.2f, 1.5f, 0.1f, 2.0f, 0.6f};
    memcpy(settings.r, R, sizeof R);
    settings.breath_base[2] = 30.0f;
    // A place no bone has, so resting edge spray can be told from spray at the board.
    settings.rest[0] = -9999.0f;
    settings.climates = climates;
    for (SpraySurface& s : surfaces) {
      // All surface kinds start out the same, so a test changes only the field it is about on the
      // kind it uses.
      s = {1, 20.0f, 0.7f, 0.5f, 1, 1, 0.9f, 0.6f, 0.4f, 0, {100.0f, 300.0f}};
    }
    // With an impact at x 10, the near camera is 90 away and the far one 4990, on either side of
    // the 450 reach set below.
    near.position[0] = 100.0f, near.sensitivity = 2.0f;
    far.position[0] = 5000.0f, far.sensitivity = 2.0f;
    views.count = 2;
    views.views[0] = &near;
    views.views[1] = &far;
    r->ground.surface_index = 0;
    rig->params.spray_tail[0] = 2.0f;
    rig->params.spray_tail[15] = 150.0f;
    rig->params.spray_tail[16] = 0.3f;
    rig->params.spray_tail[17] = 0.25f;
    const float last[4] = {450.0f, 105.0f, 1.0f, 1.1f};
    memcpy(rig->params.last_four, last, sizeof last);
  }
  ~SprayRig() {
    // The set points into this object's arrays and at the recorder's slots, so those links are
    // dropped before the rig that carries the set is freed.
    memset(set, 0, sizeof *set);
    effect_rig_free(rig);
  }
  int update() {
    // The object's own address stands in for the draw context. That holds only while the context
    // is passed along and never read.
    return rider_spray_update(set, r, reinterpret_cast<DrawContext*>(this), rig->bank, &rig->params, &settings,
                              surfaces, RIDER_SURFACE_KINDS, &views);
  }
  // Floats 12 to 14 of a bone matrix are its position.
  const float* board() const { return bones[RIDER_BONE_BOARD_CHILD] + 12; }
};

class Spray : public ::testing::Test {
 public:
  // The strand operations are not installed here; a test that needs them does it, and TearDown
  // removes them either way.
  void SetUp() override {
    g_emits.clear();
    g_textures.clear();
    g_strand_calls = 0;
    rider_effect_scene_ops_install(&kRecording);
  }
  void TearDown() override {
    rider_effect_scene_ops_install(nullptr);
    rider_spray_ops_install(nullptr);
  }
  // Returns feeds that emit nothing as well, which lets a test see where an idle emitter was
  // parked. emitted() counts only those that really emit.
  static std::vector<Feed> of(int emitter) {
    std::vector<Feed> out;
    for (const Feed& f : g_emits)
      if (f.emitter == emitter) out.push_back(f);
    return out;
  }
  static int emitted(int emitter) {
    int n = 0;
    for (const Feed& f : g_emits) n += f.emitter == emitter && f.emit;
    return n;
  }
};

// The feed order is fixed and differs from the numbering: 9 comes before 8, and 2 before 1.
// Switching off 3 and 4 drops them without moving the others.
TEST_F(Spray, EnabledEmittersAreFedInTheirOrderEveryFrame) {
  SprayRig s(0);
  effect_rig_velocity(s.rig, 1500.0f, 0, 0);
  ASSERT_EQ(s.update(), 0);
  std::vector<int> order;
  for (const Feed& f : g_emits) order.push_back(f.emitter);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 3, 0, 4, 5, 6, 7, 9, 8}));
  s.set->state.enabled[3] = s.set->state.enabled[4] = 0;
  g_emits.clear();
  ASSERT_EQ(s.update(), 0);
  order.clear();
  for (const Feed& f : g_emits) order.push_back(f.emitter);
  EXPECT_EQ(order, (std::vector<int>{2, 1, 0, 5, 6, 7, 9, 8}));
}

TEST_F(Spray, InTheAirNothingIsThrownAndTheEmittersFollowTheBoard) {
  SprayRig s(1);
  s.r->mode.mode = 1;
  s.r->ground.effect_variant = 1;
  effect_rig_velocity(s.rig, 2000.0f, 0, -500.0f);
  for (int frame = 0; frame < 3; frame++) {
    g_emits.clear();
    ASSERT_EQ(s.update(), 0);
    EXPECT_EQ(s.set->spray.active, 0);
    ASSERT_FALSE(g_emits.empty());
    for (const Feed& f : g_emits) {
      EXPECT_EQ(f.emit, 0) << f.emitter;
      EXPECT_FALSE(f.has_velocity);
      // Three outcomes are told apart: the edge emitters 1 and 2 go to the rest position, 4 is
      // left out because the air switches it off, and the others sit exactly on the board. The 12
      // bytes compared are x, y and z.
      if (f.emitter == 1 || f.emitter == 2) {
        EXPECT_EQ(f.position[0], -9999.0f) << "the edge spray rests";
      } else if (f.emitter != 4) {
        EXPECT_EQ(memcmp(f.position, s.board(), 12), 0) << f.emitter;
      }
    }
  }
  EXPECT_EQ(s.set->state.enabled[4], 0) << "the breath is off in the air";
}

// Emitter 5 needs both the surface's deep switch and enough strength; otherwise 6 emits and 5 is
// parked. A strength of 1000 is 36 km/h, while 277 is 9.97 km/h and falls to emitter 6 even with
// the switch on.
TEST_F(Spray, HardLandingOnDeepSnowUsesEmitterFiveAndShakesNearCameras) {
  struct Case {
    float strength;
    uint32_t deep_switch;
    int emitting, parked;
  } cases[] = {{1000.0f, 1, 5, 6}, {1000.0f, 0, 6, 5}, {277.0f, 1, 6, 5}};
  for (const Case& c : cases) {
    SprayRig s(0);
    g_emits.clear();
    s.surfaces[0].landing_deep = c.deep_switch;
    s.set->state.impact_strength = c.strength;
    s.set->state.impact_flag = 1;
    s.set->state.impact_position[0] = 10.0f;
    ASSERT_EQ(s.update(), 0);
    EXPECT_EQ(emitted(c.emitting), 1) << c.strength;
    ASSERT_EQ(of(c.parked).size(), 1u);
    EXPECT_EQ(of(c.parked)[0].emit, 0);
    EXPECT_EQ(of(c.parked)[0].position[0], 10.0f) << "parked at the impact";
    EXPECT_EQ(s.far.shake, 0.0f);
  }
  // The shake grows with the strength's speed past 105 km/h: full at 3333.33 (120 km/h).
  SprayRig s(0);
  // The camera is 90 from the impact and the reach is 450, so e is 1 - 90 / 450 = 0.8. At full
  // strength the near camera shakes by 1.1 * 0.8 = 0.88.
  s.set->state.impact_strength = 3333.3335f;
  s.set->state.impact_flag = 1;
  s.set->state.impact_position[0] = 10.0f;
  ASSERT_EQ(s.update(), 0);
  const float e = 1.0f - 90.0f / 450.0f;
  EXPECT_NEAR(s.near.shake, 1.1f * 1.0f * e, 1e-5f);
  EXPECT_EQ(s.far.shake, 0.0f) << "beyond 450";
  s.r->ground.scope_driven = 1;
  s.near.shake = 0.0f;
  // The strength is set again so that this frame also has a landing, and only the scope-driven
  // flag can account for the missing shake.
  s.set->state.impact_strength = 3333.3335f;
  ASSERT_EQ(s.update(), 0);
  EXPECT_EQ(s.near.shake, 0.0f) << "a scope-driven rider shakes nothing";
}

TEST_F(Spray, SprayLevelNeverPassesItsCapAndBodyDustWalksTheBonesAndWraps) {
  SprayRig s(0);
  s.r->mode.mode = 2;
  s.r->ground.effect_variant = 0;
  effect_rig_velocity(s.rig, 600.0f, 0, 0);
  std::vector<float> dust_x;
  for (int frame = 0; frame < 64; frame++) {
    // A strong landing in each frame keeps pushing the level up, so the cap is tested 64 times and
    // not just reached once.
    s.set->state.impact_strength = 3000.0f;
    s.set->state.impact_flag = 1;
    g_emits.clear();
    ASSERT_EQ(s.update(), 0);
    EXPECT_LE(s.set->spray.spray_level, 2.0f);
    for (const Feed& f : of(9))
      if (f.emit) dust_x.push_back(f.position[0]);
  }
  EXPECT_EQ(s.set->spray.spray_level, 2.0f);
  ASSERT_EQ(dust_x.size(), 64u) << "the landing raises the level before the dust runs";
  const int32_t* bones = s.dust;
  // The dust moves on one bone per frame. Frame 30 is back at entry 0, and after 64 frames the
  // cursor is at 64 - 60 = 4.
  for (size_t i = 0; i < dust_x.size(); i++) EXPECT_EQ(dust_x[i], s.bones[bones[i % 30]][12]) << i;
  EXPECT_EQ(s.set->spray.dust_cursor, 64u % 30u);
  // Valid cursors are 0 to 29, so 30 is refused and not wrapped.
  s.set->spray.dust_cursor = 30;
  EXPECT_EQ(s.update(), 34);
}

// Record 7 is the animation being played, and its kind 30 is what counts as panting. A speed of
// 500 is 18 km/h and slow enough; 1111.2 is just over 40 km/h and is not. The emitter is still fed
// in all 240 frames, with or without a puff.
TEST_F(Spray, BreathPuffsOnlyWhilePantingAndSlow) {
  struct Case {
    int32_t kind;
    float speed;
    bool puffs;
  } cases[] = {{30, 500.0f, true}, {0, 500.0f, false}, {30, 1111.2f, false}};
  for (const Case& c : cases) {
    SprayRig s(0);
    s.climates[0].values[11] = 19.5f;  // warm enough that only panting shows
    s.rig->bank->records[7].kind = c.kind;
    s.rig->player.current[2] = 7;
    effect_rig_velocity(s.rig, c.speed, 0, 0);
    g_emits.clear();
    for (int frame = 0; frame < 240; frame++) ASSERT_EQ(s.update(), 0);
    EXPECT_EQ(emitted(4) > 0, c.puffs) << c.kind << " " << c.speed;
    EXPECT_EQ(of(4).size(), 240u) << "fed every frame";
  }
  SprayRig s(0);
  s.climates[0].count = 11;
  EXPECT_EQ(s.update(), 120);
}

TEST_F(Spray, MistLingersOnlyAfterSprayingStopsAndFadesToZero) {
  SprayRig s(0);
  effect_rig_velocity(s.rig, 900.0f, 0, 0);
  for (int frame = 0; frame < 60; frame++) ASSERT_EQ(s.update(), 0);
  EXPECT_EQ(emitted(8), 0) << "no mist while spraying";
  EXPECT_EQ(s.set->spray.mist_level, 0.5f);
  // Moving to a surface without mist ends the build-up, so from here the level can only fall.
  s.r->ground.surface_index = 1;
  s.surfaces[1].mist = 0.0f;
  g_emits.clear();
  int frames = 0;
  // Starts above the alphas expected, so the first emitting frame passes and later ones must not
  // get brighter.
  float last_alpha = 2.0f;
  // The bound of 100 ends the loop if the level never reaches 0; the checks after it then fail.
  while (s.set->spray.mist_level > 0.0f && frames < 100) {
    ASSERT_EQ(s.update(), 0);
    frames++;
    const Feed f = of(8).back();
    if (f.emit) {
      EXPECT_LE(f.colour[3], last_alpha);
      last_alpha = f.colour[3];
    }
  }
  EXPECT_EQ(s.set->spray.mist_level, 0.0f);
  EXPECT_EQ(emitted(8), frames - 1) << "the last frame reaches 0 and parks";
  // About 30 frames, half a second at 60 frames a second.
  EXPECT_NEAR(frames, 0.5f * 60.0f, 1.0f);
}

TEST_F(Spray, BrakingNotesAnImpactAtTheBoard) {
  SprayRig s(0);
  // A marker x far from the board: if it is still there after an update, no impact was noted.
  s.set->state.impact_position[0] = -1000.0f;
  s.surfaces[0].landing = 0;
  // The first update only gives the later ones a speed to compare with. The drop from 1200 to 1195
  // is 5 in a frame, or 300 per second at 60 frames. The next one, to 1150, is 45 in a frame, or
  // 2700 per second, and is noted 10 above the board.
  effect_rig_velocity(s.rig, 1200.0f, 0, 0);
  ASSERT_EQ(s.update(), 0);
  effect_rig_velocity(s.rig, 1195.0f, 0, 0);
  ASSERT_EQ(s.update(), 0);
  EXPECT_EQ(s.set->state.impact_position[0], -1000.0f) << "300 per second is no impact";
  effect_rig_velocity(s.rig, 1150.0f, 0, 0);
  ASSERT_EQ(s.update(), 0);
  EXPECT_EQ(s.set->state.impact_position[2], s.board()[2] + 10.0f);
  EXPECT_EQ(s.set->state.impact_flag, 1);
  s.r->mode.submode = 9;
  s.set->state.impact_position[0] = -1000.0f;
  // Speeding up again sets a new starting speed. The drop of 500 that follows is far larger than
  // the one noted before, so only submode 9 can hold it back.
  effect_rig_velocity(s.rig, 1200.0f, 0, 0);
  ASSERT_EQ(s.update(), 0);
  effect_rig_velocity(s.rig, 700.0f, 0, 0);
  ASSERT_EQ(s.update(), 0);
  EXPECT_EQ(s.set->state.impact_position[0], -1000.0f) << "not while respawning";
}

// Two runs from the same seed must agree byte for byte, which shows that no state leaks from one
// run into the next. The fixed numbers at the end then pin the result itself. They depend on the
// seed, the rider order and the setup values, so changing one of those changes them as well.
TEST_F(Spray, SixRidersGiveTheSameEmitsTwiceAndMatchTheGoldenFrame) {
  // ASSERT macros return from the enclosing function, here the lambda, which must therefore return
  // void. After a failure inside it the outputs stay unset.
  auto run = [](std::vector<Feed>* out, uint32_t* random) {
    g_emits.clear();
    rider_spray_ops_install(&kStrands);
    std::vector<std::unique_ptr<SprayRig>> riders;
    uint32_t state = 777u;
    for (int i = 0; i < 6; i++) {
      riders.emplace_back(new SprayRig(i));
      SprayRig& s = *riders.back();
      // All six riders draw from one generator, so each rider's numbers depend on the riders
      // updated before it.
      s.rig->view.random = &state;
      s.r->ground.surface_index = i;
      s.surfaces[i].strands = 1;
      // Runs from -0.4 for rider 0 to 0.6 for rider 5, which covers both signs and zero.
      s.r->ground.approach[0].value = 0.2f * (float)(i - 2);
      s.r->ground.approach[3].value = 0.1f * (float)i;
      s.r->select.grab_kind = i % 2;
      s.r->skeleton.anim.player = &s.rig->player;
      s.rig->player.current[2] = 24;
      s.r->ground.ground_side.v[1] = 1.0f;
      effect_rig_velocity(s.rig, 700.0f + 250.0f * (float)i, 150.0f * (float)i, 0);
      // Only rider 3 lands; the impact flag is set for all of them, but with zero strength for the
      // rest.
      s.set->state.impact_strength = i == 3 ? 400.0f : 0.0f;
      s.set->state.impact_flag = 1;
    }
    for (int frame = 0; frame < 2; frame++)
      for (auto& s : riders) ASSERT_EQ(s->update(), 0);
    *out = g_emits;
    *random = state;
  };
  std::vector<Feed> a, b;
  uint32_t ra = 0, rb = 0;
  run(&a, &ra);
  run(&b, &rb);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(memcmp(a.data(), b.data(), a.size() * sizeof(Feed)), 0);
  EXPECT_EQ(ra, rb);
  EXPECT_GT(g_strand_calls, 0);
  uint32_t hash = 2166136261u;
  for (const Feed& f : a) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&f);
    // An FNV-1a hash over the raw bytes of each feed. A change in the layout of RecordedEmit
    // alters it even when the values stay the same.
    for (size_t i = 0; i < sizeof f; i++) hash = (hash ^ p[i]) * 16777619u;
  }
  int emits = 0;
  for (const Feed& f : a) emits += f.emit;
  // Six riders, two frames and ten emitters each make 120 feeds.
  EXPECT_EQ(a.size(), 120u);
  EXPECT_EQ(emits, 30) << emits;
  EXPECT_EQ(ra, 1069320705u) << ra;
  EXPECT_EQ(hash, 697751277u) << hash;
}

TEST_F(Spray, BadInputIsRefused) {
  // Some faults are found only on the path that uses the bad value, so those cases also set up the
  // speed or landing that leads there.
  struct Case {
    const char* name;
    void (*spoil)(SprayRig*);
    int code;
  } cases[] = {
      {"count", [](SprayRig* s) { s->set->count = 9; }, 22},
      {"surface", [](SprayRig* s) { s->r->ground.surface_index = 19; }, 34},
      {"selection", [](SprayRig* s) { s->r->select.selection = 8; }, 34},
      {"emitter", [](SprayRig* s) { s->set->emitters[6] = nullptr; }, 120},
      {"player", [](SprayRig* s) { s->r->skeleton.anim.player = nullptr; }, 120},
      {"attached set", [](SprayRig* s) {
         s->r->attach.owner_effects = nullptr;
         // The speed makes the rider spray; the attached set is needed for that.
         effect_rig_velocity(s->rig, 900.0f, 0, 0);
       }, 120},
      {"views", [](SprayRig* s) {
         s->views.count = 3;
         // A landing strong enough to shake cameras is what brings the view count into use.
         s->set->state.impact_strength = 1000.0f;
         s->set->state.impact_flag = 1;
       }, 22},
      {"dust bone", [](SprayRig* s) {
         s->set->spray.spray_level = 1.0f;
         effect_rig_velocity(s->rig, 900.0f, 0, 0);
         // Marks the dust indexes as already looked up, so the bad index written next is used and
         // not replaced by a lookup by name.
         s->set->spray.bones_ready = 1;
         s->dust[0] = (int32_t)kNodes;
       }, 120},
      {"strands unbuilt", [](SprayRig* s) {
         s->surfaces[0].strands = 1;
         s->r->ground.approach[0].value = 1.0f;
         effect_rig_velocity(s->rig, 1500.0f, 0, 0);
       }, 129},
  };
  for (const Case& c : cases) {
    SprayRig s(0);
    c.spoil(&s);
    EXPECT_EQ(s.update(), c.code) << c.name;
  }
  SprayRig s(0);
  EXPECT_EQ(rider_spray_update(nullptr, s.r, reinterpret_cast<DrawContext*>(&s), s.rig->bank, &s.rig->params,
                               &s.settings, s.surfaces, 19, &s.views),
            22);
}

// With no side the point spreads anywhere within 55 along the board; with a side it goes exactly
// 55 to that end. Across the other axis it stays within 10 in both cases.
TEST_F(Spray, JitterMovesAlongTheBoardBySideSign) {
  SprayRig s(0);
  uint32_t state = 5u;
  s.rig->view.random = &state;
  for (float sign : {0.0f, 1.0f, -1.0f}) {
    s.set->spray.side_sign = sign;
    for (int i = 0; i < 50; i++) {
      memset(s.set->spray.board, 0, sizeof s.set->spray.board);
      // Row 0 points along x and row 2 along y, so p[0] and p[1] read the two offsets directly.
      s.set->spray.board[0][0] = 1.0f;
      s.set->spray.board[2][1] = 1.0f;
      float p[4] = {0, 0, 0, 1};
      spray_point_jitter(s.set, &s.rig->view, p);
      if (sign == 0.0f) {
        EXPECT_GE(p[0], -55.0f);
        EXPECT_LE(p[0], 55.0f);
      } else {
        EXPECT_EQ(p[0], 55.0f * sign);
      }
      EXPECT_GE(p[1], -10.0f);
      EXPECT_LE(p[1], 10.0f);
    }
  }
}

}  // namespace
