// The scheduled draw of a prepared rider set: the view order, the checks that refuse a set
// that no longer matches the world, the latch of a model failure, and the entry fill.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "gfx/texture/effect_textures.h"
#include "game/rider/model/rider_effects.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/render_state.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/model/model_pose.h"
#include "scene/camera/camera_view.h"
#include "scene/rider/rider_draw_set.h"
#include "scene/rider/rider_pose_frame.h"
#include "tests/support/draw_rig.h"

namespace {

struct Freed {
  void operator()(void* p) const { free(p); }
};

int g_model_calls = 0;
int g_model_answer = 0;
float g_model_light = 0.0f;  // the first word of the environment the last draw was handed
int model_double(DrawContext*, ModelHandle*, PoseBuffer*, const float* environment, uint32_t, int32_t, uint8_t,
                 uint8_t) {
  g_model_calls++;
  g_model_light = environment[0];
  return g_model_answer;
}
int g_shadow_calls = 0;
int g_shadow_answer = 0;
PoseBuffer* g_shadow_pose = nullptr;
int shadow_double(DrawContext*, const RiderShadow* shadow, ModelHandle*, PoseBuffer* pose, int32_t) {
  g_shadow_calls++;
  g_shadow_pose = pose;
  EXPECT_EQ(shadow->valid, 1);
  return g_shadow_answer;
}

// Lighting steps that keep the table's environment and add the rider's index.
bool light_retain(void*, RiderDrawRider*) { return true; }
void light_release(void*, RiderDrawRider*) {}
bool light_bone(void*, const RiderDrawRider*) { return true; }
int light_build(void*, RiderDrawRider*, float environment[40], float) {
  environment[0] += 1.0f;
  return 0;
}
int light_none(void*, RiderDrawRider*, float*) { return 0; }
const RiderLightingOps kLighting = {nullptr, light_retain, light_release, light_bone, light_build, light_none, light_none};

// Two ready views, three visible riders (second boxes, so no occluder test) and a set
// built against the views with one entry per rider.
struct Rig {
  int owner = 0;
  std::unique_ptr<CameraView, Freed> views[2] = {std::unique_ptr<CameraView, Freed>((CameraView*)calloc(1, sizeof(CameraView))),
                                                 std::unique_ptr<CameraView, Freed>((CameraView*)calloc(1, sizeof(CameraView)))};
  CameraViewSet set{};
  std::unique_ptr<DrawContext, Freed> context{(DrawContext*)calloc(1, sizeof(DrawContext))};
  int models[3] = {};
  RiderDrawRider riders[3] = {};
  RiderRosterSource roster{};
  RiderDrawFrame frame{};
  RiderDrawSet* draw = (RiderDrawSet*)calloc(1, sizeof(RiderDrawSet));
  RiderDrawSetView view{};
  std::unique_ptr<RiderSnapshotSet, Freed> snapshots{(RiderSnapshotSet*)calloc(1, sizeof(RiderSnapshotSet))};
  int epoch = 0;
  SceneWakeRecord wake{};
  uint64_t shown = 0;
  // The gameplay as the sampling left it: step 12 of row 12 at 90 steps a second.
  RiderPoseFrameSource source{};
  // The renderer's view, the current matrix, the rider light table, shadow texture slot 7
  // and each entry's sampled pose of two bones.
  ViewRecord view_record{};
  float current[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  RiderLightSource light_source{RIDER_LIGHT_SOURCE_KIND};
  RiderLightEntry lights[RIDER_LIGHT_SELECTIONS] = {};
  TextureSlot shadow_slot{};
  float bones[3][2][16] = {};
  PoseBuffer poses[3] = {};
  RiderDrawRider* session[3] = {&riders[0], &riders[1], &riders[2]};
  int8_t selectors[EFFECT_TEXTURE_TABLE_SIZE] = {};

  Rig() {
    for (int v = 0; v < 2; v++) {
      CameraView* cv = views[v].get();
      cv->owner = &owner;
      cv->initialised = cv->ready = 1;
      cv->params.orientation[3] = 1.0f;
      cv->params.eye[0] = (float)v;
      set.views[v] = cv;
      set.params[v] = &cv->params;
      set.viewport[v][2] = 320.0f;
    }
    set.owner = &owner;
    set.view_count = set.active_count = 2;
    for (int i = 0; i < 3; i++) {
      RiderDrawRider& r = riders[i];
      r.model = reinterpret_cast<ModelHandle*>(&models[i]);
      r.state = RIDER_STATE_ACTIVE;
      r.enabled = 1;
      r.second_box = 1;
      r.generation = 40 + i;
      roster.humans[0] = &riders[0];
    }
    roster.human_count = 1;
    roster.computers[0] = &riders[1];
    roster.computers[1] = &riders[2];
    roster.computer_count = 2;
    roster.computers_drawn = 1;
    for (int i = 0; i < 16; i += 5) frame.clip[i] = 1.0f;
    frame.context = context.get();
    context->view = &view_record;
    context->matrix = &current;
    view_record.fov = 0.5f;
    texture_slots_init(&context->textures);
    context->textures.slots[7] = &shadow_slot;
    for (RiderLightEntry& l : lights) l.source = &light_source;
    lights[0].environment[0] = 10.0f;
    frame.light_table = lights;
    frame.lighting = &kLighting;
    frame.shadow_margin = 70.0f;
    for (int i = 0; i < 3; i++) {
      RiderDrawRider& r = riders[i];
      EXPECT_EQ(rider_shadow_init(&r.shadow, context.get()), 0);
      r.shadow.texture_slot = 7;
      r.shadow_centre[1] = 1;
      for (int b = 0; b < 2; b++) {
        float* m = bones[i][b];
        m[0] = m[5] = m[10] = m[15] = 1.0f;
        m[12] = (float)(i * 10 + b);
      }
      poses[i].bones = bones[i];
      poses[i].node_count = 2;
    }
    draw->owner = &owner;
    draw->context = context.get();
    EXPECT_EQ(camera_view_set_capture(&set, &draw->reference), 0);
    draw->camera = draw->reference;
    draw->count = 3;
    draw->source = RIDER_SET_SOURCE_FALLBACK;
    for (int i = 0; i < 3; i++) {
      RiderDrawEntry& e = draw->entries[i];
      e.rider = &riders[i];
      e.model = riders[i].model;
      e.generation = riders[i].generation;
      e.second_box = 1;
      e.header.box_half[0] = e.header.box_half[1] = e.header.box_half[2] = 0.25f;
      e.header.box2_half[0] = e.header.box2_half[1] = e.header.box2_half[2] = 0.25f;
      e.header.up[2] = 1.0f;
      e.pose = &poses[i];
    }
    draw->snapshots = snapshots.get();
    draw->epoch = &epoch;
    draw->epoch_count = 4;
    draw->row = draw->step = 12;
    source.owner = &owner;
    source.owner_thread = 1;
    source.session_ready = 1;
    source.packet_prepared = 1;
    source.session_step = 12;
    source.snapshots = snapshots.get();
    source.shown_step = &shown;
    RiderSampleGameplay& gp = source.gameplay;
    gp.wake_record = &wake;
    gp.epoch = &epoch;
    gp.epoch_count = 4;
    gp.step = gp.row = 12;
    gp.history_count = 2;
    gp.step_rate = 90;
    gp.live_step = gp.clock_linked = 1;
    context->effect_textures = selectors;
    view = {&set, &roster, &frame, 9, model_double, &source, shadow_double, session, 3};
    g_model_calls = 0;
    g_model_answer = 0;
    g_shadow_calls = 0;
    g_shadow_answer = 0;
    g_shadow_pose = nullptr;
  }
  ~Rig() {
    // The rig's models and poses are not real handles: nothing to release.
    for (RiderDrawEntry& e : draw->entries) {
      e.model = nullptr;
      e.pose = nullptr;
    }
    rider_draw_set_free(&draw);
    shadow_projectors_free(context.get());
  }
  int draw_view(uint32_t v) {
    frame.view_index = v;
    return rider_draw_set_draw(draw, &view);
  }
};

TEST(RiderDrawSetDraw, ViewsInOrderDrawEveryVisibleRider) {
  Rig r;
  EXPECT_EQ(r.draw_view(1), 16);  // view 1 before view 0
  EXPECT_EQ(g_model_calls, 0);
  EXPECT_EQ(r.draw->drawn_mask, 0u);
  r.riders[0].visible = 1;
  r.riders[2].hidden = 1;
  ASSERT_EQ(r.draw_view(0), 0);
  EXPECT_EQ(g_model_calls, 2);
  EXPECT_EQ(r.riders[0].visible, 1);  // a fallback set writes the live flags
  EXPECT_EQ(r.riders[1].visible, 1);
  EXPECT_EQ(r.riders[2].visible, 0);
  EXPECT_EQ(r.draw->drawn_mask, 1u);
  EXPECT_EQ(r.draw->cycle, 9u);
  EXPECT_EQ(r.draw_view(0), 16);  // once per view
  // An overlay set leaves the live flags alone.
  r.draw->source = RIDER_SET_SOURCE_OVERLAY;
  r.riders[1].visible = 7;
  ASSERT_EQ(r.draw_view(1), 0);
  EXPECT_EQ(r.riders[1].visible, 7);
  EXPECT_EQ(r.draw->drawn_mask, 3u);
  EXPECT_EQ(g_model_calls, 4);
  EXPECT_EQ(r.draw_view(2), 16);
}

TEST(RiderDrawSetDraw, ASetThatNoLongerMatchesIsRefusedWithoutLatching) {
  struct Case {
    const char* name;
    void (*change)(Rig*);
    uint32_t view;
  } cases[] = {
      {"roster lost a rider", [](Rig* r) { r->roster.computer_count = 1; }, 0},
      {"view moved", [](Rig* r) { r->views[0]->params.eye[2] = 1.0f; }, 0},
      {"viewport", [](Rig* r) { r->set.viewport[0][3] = 10.0f; }, 0},
      {"layout owner", [](Rig* r) { r->set.owner = nullptr; }, 0},
      {"cycle", [](Rig* r) { r->view.cycle = 10; }, 1},
      {"generation", [](Rig* r) { r->riders[1].generation = 99; }, 0},
      {"model", [](Rig* r) { r->riders[2].model = nullptr; }, 0},
      {"reset", [](Rig* r) { r->riders[0].reset = 1; }, 0},
      {"gameplay owner", [](Rig* r) { r->source.owner = nullptr; }, 0},
      {"row moved", [](Rig* r) { r->source.gameplay.row = 13; }, 0},
      {"epoch", [](Rig* r) { r->source.gameplay.epoch_count = 5; }, 0},
      {"step", [](Rig* r) { r->source.gameplay.step = 13; }, 0},
      {"session step", [](Rig* r) { r->source.session_step = 11; }, 0},
      {"session not ready", [](Rig* r) { r->source.session_ready = 0; }, 0},
      {"snapshot set", [](Rig* r) { r->source.snapshots = nullptr; }, 0},
      {"empty history", [](Rig* r) { r->source.gameplay.history_count = 0; }, 0},
      {"clock unlinked", [](Rig* r) { r->source.gameplay.clock_linked = 0; }, 0},
      {"step moved after view 0", [](Rig* r) { r->source.gameplay.step = 13; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    if (c.view == 1) {
      ASSERT_EQ(r.draw_view(0), 0);
    }
    c.change(&r);
    g_model_calls = 0;
    EXPECT_EQ(r.draw_view(c.view), 16385);
    EXPECT_EQ(g_model_calls, 0);
    EXPECT_EQ(r.draw->latched, 0);
    EXPECT_EQ(r.draw->drawn_mask, c.view == 1 ? 1u : 0u);
  }
  Rig r;
  r.context->sticky_error = 5;
  EXPECT_EQ(r.draw_view(0), 120);
  r.context->sticky_error = 0;
  r.frame.context = nullptr;
  EXPECT_EQ(r.draw_view(0), 120);
}

TEST(RiderDrawSetDraw, TheGameplaysThreadBusyAndHoldsComeFirst) {
  struct Case {
    const char* name;
    void (*change)(Rig*);
    int expected;
  } cases[] = {
      {"off the owner thread", [](Rig* r) { r->source.owner_thread = 0; }, 1},
      {"busy", [](Rig* r) { r->source.busy = 1; }, 16},
      {"no prepared packet", [](Rig* r) { r->source.packet_prepared = 0; }, 16},
      {"draw hold", [](Rig* r) { r->source.draw_hold = 1; }, 16},
      // A current-state overlay set needs the held draw; without an event state it needs
      // the gameplay's and the module's holds.
      {"overlay without the held draw",
       [](Rig* r) {
         r->draw->current_state = 1;
         r->draw->source = RIDER_SET_SOURCE_OVERLAY;
         r->source.hold_flag = r->source.module_hold = 1;
       },
       16},
      {"held without the module's hold",
       [](Rig* r) {
         r->draw->current_state = 1;
         r->source.hold_flag = 1;
       },
       16},
      {"held: both holds",
       [](Rig* r) {
         r->draw->current_state = 1;
         r->source.hold_flag = r->source.module_hold = 1;
         r->source.packet_prepared = 0;  // not asked of a held set
       },
       0},
      {"event set: the event moved on",
       [](Rig* r) {
         r->draw->current_state = 1;
         r->draw->event_state = 3;
         r->source.event_state = 6;
         r->source.in_event_phase = 1;
       },
       16385},
      {"event set: the hold came",
       [](Rig* r) {
         r->draw->current_state = 1;
         r->draw->event_state = 3;
         r->source.event_state = 3;
         r->source.in_event_phase = 1;
         r->source.hold_flag = 1;
       },
       16385},
      {"event set: out of the phase",
       [](Rig* r) {
         r->draw->current_state = 1;
         r->draw->event_state = 3;
         r->source.event_state = 3;
       },
       16385},
      {"event set in its phase",
       [](Rig* r) {
         r->draw->current_state = 1;
         r->draw->event_state = 3;
         r->source.event_state = 3;
         r->source.in_event_phase = 1;
         r->source.snapshots = nullptr;  // a current-state set has none to match
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.change(&r);
    EXPECT_EQ(r.draw_view(0), c.expected);
    EXPECT_EQ(g_model_calls, c.expected == 0 ? 3 : 0);
    EXPECT_EQ(r.draw->latched, 0);
  }
  // Held sets show no step and wake nothing.
  Rig r;
  r.draw->current_state = 1;
  r.draw->clock_wake = 99;
  r.source.hold_flag = r.source.module_hold = 1;
  ASSERT_EQ(r.draw_view(0), 0);
  ASSERT_EQ(r.draw_view(1), 0);
  EXPECT_EQ(r.shown, 0u);
  EXPECT_EQ(r.wake.wake, 0u);
  // Nor does a sampled set drawn at the display rate.
  Rig d;
  d.draw->rate_a = 144;
  d.draw->rate_b = 1;
  d.draw->clock_wake = 99;
  ASSERT_EQ(d.draw_view(0), 0);
  ASSERT_EQ(d.draw_view(1), 0);
  EXPECT_EQ(d.shown, 0u);
  EXPECT_EQ(d.wake.wake, 0u);
  EXPECT_EQ(d.snapshots->last_draw.rate_a, 144u);
}

TEST(RiderDrawSetDraw, VisibleRidersAreLitAndCastOneShadowEachOverTheSampledPose) {
  Rig r;
  r.riders[2].hidden = 1;
  r.riders[1].selection = 1;
  r.riders[0].far_every_view = 1;  // view 0 rewrites it from this view's level
  ASSERT_EQ(r.draw_view(0), 0);
  EXPECT_EQ(g_model_calls, 2);
  EXPECT_EQ(g_model_light, 1.0f);  // rider 1: entry 1's environment, built
  EXPECT_EQ(g_shadow_calls, 2);
  EXPECT_EQ(g_shadow_pose, &r.poses[1]);
  EXPECT_EQ(r.context->projector_count, 2u);
  // The records come from the sampled bones (centred between bones 0 and 1), the set holds
  // one texture reference each and the view's own are gone.
  EXPECT_EQ(r.draw->shadows[1].centre[0], 10.5f);
  EXPECT_EQ(r.draw->shadows[1].valid, 1);
  EXPECT_EQ(r.shadow_slot.readers, 2u + 2u);
  // A fallback set hands the light, the detail and the shadow to the live riders.
  EXPECT_EQ(r.riders[0].environment[0], 11.0f);
  EXPECT_EQ(r.riders[0].shadow_prepared, 1);
  EXPECT_EQ(r.riders[0].shadow.centre[0], 0.5f);
  EXPECT_EQ(r.riders[2].shadow_prepared, 0);
  EXPECT_EQ(r.riders[0].detail, 0);  // at the eye: the nearest level
  EXPECT_EQ(r.riders[0].far_every_view, 0);

  // View 1 projects the held records without rendering again; the last view lets the set's
  // textures go, the projectors keep theirs.
  r.riders[0].shadow.texture_slot = 7;
  ASSERT_EQ(r.draw_view(1), 0);
  EXPECT_EQ(g_shadow_calls, 2);
  EXPECT_EQ(r.context->projector_count, 4u);
  EXPECT_EQ(r.shadow_slot.readers, 4u);
  EXPECT_EQ(r.draw->shadow_textures[0], nullptr);

  // An overlay set leaves the live riders' light and shadow alone.
  Rig o;
  o.draw->source = RIDER_SET_SOURCE_OVERLAY;
  ASSERT_EQ(o.draw_view(0), 0);
  EXPECT_EQ(o.riders[0].environment[0], 0.0f);
  EXPECT_EQ(o.riders[0].shadow_prepared, 0);
  EXPECT_EQ(g_shadow_calls, 3);
}

TEST(RiderDrawSetDraw, LightAndShadowFailures) {
  struct Case {
    const char* name;
    void (*change)(Rig*);
    int expected;
    bool latched;
  } cases[] = {
      {"selection outside the table", [](Rig* r) { r->riders[1].selection = 8; }, 120, false},
      {"light source of another kind", [](Rig* r) { r->light_source.kind = 3; }, 120, false},
      {"no light table", [](Rig* r) { r->frame.light_table = nullptr; }, 120, false},
      {"shadow of another context", [](Rig* r) { r->riders[2].shadow.owner = nullptr; }, 120, false},
      {"shadow pending", [](Rig* r) { r->riders[2].shadow.pending = 1; }, 120, false},
      {"shadow slot 2048", [](Rig* r) { r->riders[2].shadow.texture_slot = 2048; }, 120, false},
      // The table reads a selector past 2048 as 0: the record's own bound refuses it.
      {"shadow slot 2049",
       [](Rig* r) {
         r->riders[2].shadow.texture_slot = 2049;
         r->context->textures.slots[0] = &r->shadow_slot;
       },
       120, false},
      {"shadow without a slot", [](Rig* r) { r->riders[2].shadow.texture_slot = -1; }, 120, false},
      {"centre bone past the pose", [](Rig* r) { r->riders[0].shadow_centre[1] = 2; }, 120, false},
      {"coinciding bones without margin",
       [](Rig* r) {
         r->frame.shadow_margin = 0.0f;
         r->riders[0].shadow_centre[1] = 0;
         r->bones[0][0][12] = 0.0f;
       },
       33, false},
      {"no view record", [](Rig* r) { r->context->view = nullptr; }, 120, false},
      {"shadow render fails", [](Rig*) { g_shadow_answer = 5; }, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.change(&r);
    EXPECT_EQ(r.draw_view(0), c.expected);
    EXPECT_EQ(r.draw->latched, c.latched ? c.expected : 0);
    EXPECT_EQ(r.draw->drawn_mask, 0u);
    // Nothing stays referenced: neither the view's nor the set's references.
    EXPECT_EQ(r.shadow_slot.readers, r.context->projector_count);
    EXPECT_EQ(r.context->projector_count, 0u);
  }
  // A rider whose shadow moved to another texture after the set rendered it.
  Rig r;
  TextureSlot other{};
  r.context->textures.slots[8] = &other;
  ASSERT_EQ(r.draw_view(0), 0);
  r.riders[1].shadow.texture_slot = 8;
  EXPECT_EQ(r.draw_view(1), 16385);
  EXPECT_EQ(r.draw->latched, 0);
  EXPECT_EQ(other.readers, 0u);
}

// The rig's set drawn into a recording draw context: rider 1 carries a pulse for view 0,
// an air ring and planes, and the entry's copies draw them from the sampled pose.
struct EffectsRig {
  Rig r;
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  int8_t table[EFFECT_TEXTURE_TABLE_SIZE] = {};
  RenderStateRecord base = render_state_default_record();
  RiderEffectRecords fx{};
  float skins[2][16] = {};
  EffectsRig() {
    rig.start_frame(&list, &first);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
    for (uint32_t i = 0; i < 91; ++i) {
      const int32_t v = (int32_t)(200 + i);
      memcpy(table + 4 * i, &v, 4);
    }
    DrawContext* d = rig.d;
    d->effect_textures = table;
    d->textures.slots[7] = &r.shadow_slot;
    r.frame.context = d;
    r.draw->context = d;
    r.frame.effect_base = &base;
    for (RiderDrawRider& rider : r.riders) rider.shadow.owner = d;
    fx.rider.light_bone = 0;
    fx.rider.axis_bone = 1;
    fx.rider.head_bone = 1;
    r.riders[1].effects = &fx;
    for (int k = 0; k < 16; k++) skins[1][k] = 1.0f;
    r.poses[1].skins = skins;
    RiderDrawEntry& e = r.draw->entries[1];
    e.pulse.mask = 1;
    e.pulse.colour[0] = e.pulse.colour[1] = 1.0f;
    e.pulse.base[3] = 1.0f;
    e.effects.air.entries = e.effects.air_entries;
    e.effects.air.count = 3;
    e.effects.air.head = 2;
    e.effects.air.fade_width = 4;
    e.effects.planes.count = 2;
    e.effects.planes_selector = 200 + 62;
    e.effects.settings.air_bone_mode = 1;
  }
  ~EffectsRig() {
    shadow_projectors_free(rig.d);
    rig.d->textures.slots[7] = nullptr;
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->main_colour_view = nullptr;
  }
  const DrawListBank& bank() const { return list.banks[rig.d->frame_index & 1]; }
};

TEST(RiderDrawSetEffects, PulseAirAndPlanesDrawFromTheEntryInStageOrder) {
  EffectsRig x;
  ASSERT_EQ(x.r.draw_view(0), 0);
  // Pulse (one entry, texture 43), air (two, texture 61: the normal ribbon), planes (four,
  // texture 62); the models and shadows are the doubles' and record nothing.
  ASSERT_EQ(x.bank().count, 7u);
  EXPECT_EQ(x.bank().entries[0].state.textures[0], 200 + 43);
  EXPECT_EQ(x.bank().entries[1].state.textures[0], 200 + 61);
  EXPECT_EQ(x.bank().entries[3].state.textures[0], 200 + 62);
  // View 1 has no pulse bit.
  ASSERT_EQ(x.r.draw_view(1), 0);
  EXPECT_EQ(x.bank().count, 13u);
}

TEST(RiderDrawSetEffects, AReloadedPlanesTextureOrAMissingBoneLatches) {
  {
    EffectsRig x;
    const int32_t other = 999;
    memcpy(x.table + 4 * 62, &other, 4);
    EXPECT_EQ(x.r.draw_view(0), 16385);
    EXPECT_EQ(x.r.draw->latched, 16385);
    // The latch let the set's shadow textures go; the projectors keep theirs.
    EXPECT_EQ(x.r.shadow_slot.readers, x.rig.d->projector_count);
    EXPECT_EQ(x.rig.d->projector_count, 3u);
    EXPECT_EQ(x.r.draw_view(1), 16385);
  }
  {
    EffectsRig x;
    x.r.poses[1].skins = nullptr;  // the air's axis row
    EXPECT_EQ(x.r.draw_view(0), 120);
    EXPECT_EQ(x.r.draw->latched, 120);
    EXPECT_EQ(x.bank().count, 1u);  // the pulse came before
  }
  {
    EffectsRig x;
    x.r.frame.effect_base = nullptr;
    EXPECT_EQ(x.r.draw_view(0), 120);
  }
  {
    // Nothing captured for a rider without effect records.
    EffectsRig x;
    x.r.riders[1].effects = nullptr;
    ASSERT_EQ(x.r.draw_view(0), 0);
    EXPECT_EQ(x.bank().count, 0u);
  }
}

TEST(RiderDrawSetDraw, AFallbackFrameMovesTheHideStampsAndTheLiveTrails) {
  {
    Rig r;
    r.riders[2].enabled = 0;
    r.riders[2].hide_stamp = -1;
    r.frame.counted_frame = 50;
    ASSERT_EQ(r.draw_view(0), 0);
    EXPECT_EQ(r.riders[2].hide_stamp, 54);
    EXPECT_EQ(r.riders[0].hide_stamp, 0);  // enabled
  }
  {
    Rig r;  // an overlay frame leaves them
    r.draw->source = RIDER_SET_SOURCE_OVERLAY;
    r.riders[2].enabled = 0;
    r.riders[2].hide_stamp = -1;
    ASSERT_EQ(r.draw_view(0), 0);
    EXPECT_EQ(r.riders[2].hide_stamp, -1);
  }
  // The live trail's steps: a choice above 80 or no selector table latches 34 (an overlay
  // frame does not look), a live trail without the tuning 120; with trails on, the fade
  // needs the context's render state (none here: 28 shows the steps ran).
  const float u[3] = {0.25f, 0.5f, 0.75f}, point[4] = {0, 0, 0, 1}, dir[4] = {1, 0, 0, 0};
  RiderTrail trail = {};
  ASSERT_EQ(rider_trail_create(&trail, u, point, dir), 0);
  trail.count = 64;
  trail.head = 30;
  RiderTrailParams tuning;
  rider_trail_params_defaults(&tuning);
  RiderEffectRecords fx{};
  fx.trail = &trail;
  struct Case {
    const char* name;
    int8_t choice;
    bool table;
    bool tuned;
    uint32_t source;
    int32_t trail_word;
    int expected;
  } const cases[] = {
      {"choice 80, trails off", 80, true, true, RIDER_SET_SOURCE_FALLBACK, 1, 0},
      {"choice 80, trails on", 80, true, true, RIDER_SET_SOURCE_FALLBACK, 0, 28},
      {"choice 81", 81, true, true, RIDER_SET_SOURCE_FALLBACK, 1, 34},
      {"choice 81 in an overlay frame", 81, true, true, RIDER_SET_SOURCE_OVERLAY, 0, 0},
      {"no selector table", 0, false, true, RIDER_SET_SOURCE_FALLBACK, 1, 34},
      {"no tuning", 0, true, false, RIDER_SET_SOURCE_FALLBACK, 1, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.riders[1].effects = &fx;
    r.draw->source = c.source;
    effect_texture_choice_set(r.selectors, RIDER_TRAIL_CHOICE_ENTRY, c.choice);
    if (!c.table) r.context->effect_textures = nullptr;
    r.frame.trail_tuning = c.tuned ? &tuning : nullptr;
    r.frame.trail_word = c.trail_word;
    EXPECT_EQ(r.draw_view(0), c.expected);
    EXPECT_EQ(r.draw->latched, c.expected);
  }
  rider_trail_free(&trail);
}

// One view, one human and two computers in the countdown: the full frame keeps the
// shadows of the riders after the leader, the extra frames that follow reuse them.
struct HeldRig {
  Rig r;
  HeldShadows held{};
  HeldRig() {
    r.set.view_count = r.set.active_count = 1;
    EXPECT_EQ(camera_view_set_capture(&r.set, &r.draw->reference), 0);
    r.draw->camera = r.draw->reference;
    r.source.held_shadows = &held;
    r.source.phase = SHADOW_PHASE_COUNTDOWN;
    r.source.serial = 3;
  }
  ~HeldRig() { gameplay_shadow_textures_release(&held); }
  // The next frame's set over the same row and poses.
  int frame(uint32_t source) {
    r.draw->drawn_mask = 0;
    r.draw->shadows_reused = 0;
    r.draw->source = source;
    shadow_projectors_clear(r.context.get());
    return r.draw_view(0);
  }
};

TEST(RiderDrawSetHeldShadows, TheCountdownsFullFrameKeepsTheShadowsTheExtraFramesReuse) {
  HeldRig h;
  ASSERT_EQ(h.frame(RIDER_SET_SOURCE_FALLBACK), 0);
  EXPECT_EQ(g_shadow_calls, 3);
  EXPECT_EQ(h.held.records[0].reference, nullptr);  // the leader's is not kept
  EXPECT_EQ(h.held.records[1].reference, &h.r.shadow_slot);
  EXPECT_EQ(h.held.records[2].key.phase, (int32_t)SHADOW_PHASE_COUNTDOWN);
  EXPECT_EQ(h.held.records[2].key.serial, 3u);
  EXPECT_EQ(h.held.records[2].shadow.centre[0], 20.5f);
  EXPECT_EQ(h.r.shadow_slot.readers, 3u + 2u);  // the projectors and the held records

  // A full frame renders all of its shadows again and keeps the new ones.
  ASSERT_EQ(h.frame(RIDER_SET_SOURCE_FALLBACK), 0);
  EXPECT_EQ(g_shadow_calls, 6);
  EXPECT_EQ(h.r.shadow_slot.readers, 3u + 2u);
  g_shadow_calls = 3;

  ASSERT_EQ(h.frame(RIDER_SET_SOURCE_OVERLAY), 0);
  EXPECT_EQ(g_shadow_calls, 4);  // the leader only
  EXPECT_EQ(h.r.draw->shadows_reused, 2u);
  EXPECT_EQ(h.r.context->projector_count, 3u);
  EXPECT_EQ(h.r.context->projector_storage[2].centre[0], 20.5f);
  EXPECT_EQ(h.held.records[1].reference, &h.r.shadow_slot);

  // Another serial is another key: everything renders and the stale records go.
  h.r.source.serial = 4;
  ASSERT_EQ(h.frame(RIDER_SET_SOURCE_OVERLAY), 0);
  EXPECT_EQ(g_shadow_calls, 7);
  EXPECT_EQ(h.r.draw->shadows_reused, 0u);
  EXPECT_EQ(h.held.records[1].reference, nullptr);
  EXPECT_EQ(h.r.shadow_slot.readers, 3u);
}

TEST(RiderDrawSetHeldShadows, TheIntroKeepsEveryRiderAndOtherFramesNone) {
  {
    HeldRig h;  // the intro: a current-state set of event state 3
    h.r.draw->current_state = 1;
    h.r.draw->event_state = 3;
    h.r.source.event_state = 3;
    h.r.source.in_event_phase = 1;
    h.r.source.phase = 3;
    ASSERT_EQ(h.frame(RIDER_SET_SOURCE_FALLBACK), 0);
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(h.held.records[i].reference, &h.r.shadow_slot);
      EXPECT_EQ(h.held.records[i].key.phase, (int32_t)SHADOW_PHASE_PRERACE);
    }
  }
  struct Case {
    const char* name;
    void (*change)(HeldRig*);
  } const cases[] = {
      {"two views", [](HeldRig* h) {
         h->r.set.view_count = h->r.set.active_count = 2;
         EXPECT_EQ(camera_view_set_capture(&h->r.set, &h->r.draw->reference), 0);
         h->r.draw->camera = h->r.draw->reference;
       }},
      {"two humans", [](HeldRig* h) {
         h->r.roster.humans[1] = &h->r.riders[1];  // the same draw order
         h->r.roster.human_count = 2;
         h->r.roster.computers[0] = &h->r.riders[2];
         h->r.roster.computer_count = 1;
       }},
      {"the race", [](HeldRig* h) { h->r.source.phase = 5; }},
      {"an end-race set in the countdown's phase number", [](HeldRig* h) {
         h->r.draw->current_state = 1;
         h->r.draw->event_state = 6;
         h->r.source.event_state = 6;
         h->r.source.in_event_phase = 1;
       }},
      {"no held records", [](HeldRig* h) { h->r.source.held_shadows = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldRig h;
    c.change(&h);
    ASSERT_EQ(h.frame(RIDER_SET_SOURCE_FALLBACK), 0);
    for (const HeldShadow& rec : h.held.records) EXPECT_EQ(rec.reference, nullptr);
  }
}

TEST(RiderDrawSetDraw, AModelFailureLatchesForTheLaterViews) {
  Rig r;
  g_model_answer = 5;
  EXPECT_EQ(r.draw_view(0), 5);
  EXPECT_EQ(g_model_calls, 1);
  EXPECT_EQ(r.draw->latched, 5);
  g_model_answer = 0;
  EXPECT_EQ(r.draw_view(1), 5);
  EXPECT_EQ(g_model_calls, 1);
}

TEST(RiderDrawSetDraw, TheLastViewRecordsTheDrawAndTheTimingReadsTheSet) {
  Rig r;
  RiderSnapshotSet& snapshots = *r.snapshots;
  const int& epoch = r.epoch;
  r.draw->clock_slot = 77;
  r.draw->clock_wake = 5555;
  r.draw->pair_time = 123456;
  r.draw->rate_a = 90;
  r.draw->rate_b = 1;
  ASSERT_EQ(r.draw_view(0), 0);
  EXPECT_EQ(snapshots.last_draw.slot, 0u);  // not the last view yet
  EXPECT_EQ(r.shown, 0u);
  EXPECT_EQ(r.wake.wake, 0u);
  ASSERT_EQ(r.draw_view(1), 0);
  // Drawn at the step rate: the step is shown and the scene wakes at the clock's wake.
  EXPECT_EQ(r.shown, 12u);
  EXPECT_EQ(r.wake.wake, 5555u);
  EXPECT_EQ(r.wake.row, 12u);
  EXPECT_EQ(snapshots.last_draw.epoch, (const void*)&epoch);
  EXPECT_EQ(snapshots.last_draw.epoch_count, 4u);
  EXPECT_EQ(snapshots.last_draw.slot, 77u);
  EXPECT_EQ(snapshots.last_draw.pair_time, 123456u);
  EXPECT_EQ(snapshots.last_draw.rate_a, 90u);
  EXPECT_EQ(snapshots.last_draw.rate_b, 1u);

  RiderDrawTiming t{};
  r.draw->pair_steps[0] = 10;
  r.draw->step_rate = 90;
  r.draw->alpha = 0.5f;
  ASSERT_EQ(rider_draw_set_timing_get(r.draw, &t), 0);
  EXPECT_EQ(t.lag, 2u);
  EXPECT_EQ(t.step, 12u);
  EXPECT_EQ(t.alpha, 0.5f);
  EXPECT_EQ(t.epoch, (const void*)&epoch);
  r.draw->pair_steps[0] = 12;
  EXPECT_EQ(rider_draw_set_timing_get(r.draw, &t), 2);
  r.draw->pair_steps[0] = 10;
  r.draw->step_rate = 0;
  EXPECT_EQ(rider_draw_set_timing_get(r.draw, &t), 2);
  r.draw->step_rate = 90;
  r.draw->current_state = 1;
  EXPECT_EQ(rider_draw_set_timing_get(r.draw, &t), 2);
}

TEST(RiderDrawSetFill, TakesTheSnapshotOfTheSameRiderAndTheHeadBone) {
  Rig r;
  RiderSnapshotEntry s{};
  s.rider = &r.riders[1];
  s.model = r.riders[1].model;
  s.generation = 41;
  s.second_box = 1;
  s.pulse.mask = 2;
  s.wake.count = 3;
  float air[RIDER_AIR_ENTRIES][2][4] = {};
  s.effects.air.entries = air;
  s.effects.air_entries[4][1][1] = 6.0f;
  // The sampled pose: bone 2's translation is the pulse's base.
  float bones[3][16] = {};
  bones[2][12] = 7.0f;
  bones[2][14] = -1.0f;
  PoseBuffer* pose = (PoseBuffer*)calloc(1, sizeof(PoseBuffer));
  pose->bones = bones;
  pose->node_count = 3;
  r.draw->entries[1].pose = pose;
  RiderEffectRecords fx{};
  fx.rider.head_bone = 2;
  r.riders[1].effects = &fx;

  // A trail snapshot the entry shares with the snapshot frame.
  RiderTrail trail = {};
  const float u[3] = {0.25f, 0.5f, 0.125f}, point[4] = {1, 2, 3, 0}, dir[4] = {0, 0, 1, 0};
  ASSERT_EQ(rider_trail_create(&trail, u, point, dir), 0);
  trail.count = 40;
  trail.head = 39;
  RiderTrailParams params;
  rider_trail_params_defaults(&params);
  TrailSettings settings;
  ASSERT_EQ(trail_settings_build(&settings, 0, &params, 12), 0);
  ASSERT_EQ(rider_trail_snapshot(&trail, &settings, &s.trail), 0);
  ASSERT_NE(s.trail, nullptr);

  ASSERT_EQ(rider_draw_set_entry_fill(r.draw, 1, &s), 0);
  const RiderDrawEntry& e = r.draw->entries[1];
  EXPECT_EQ(e.trail, s.trail);
  EXPECT_EQ(e.trail->count, 2);
  trail_snapshot_release(s.trail);  // the frame's reference
  s.trail = nullptr;
  rider_trail_free(&trail);
  EXPECT_EQ(e.pulse.base[0], 7.0f);
  EXPECT_EQ(e.pulse.base[2], -1.0f);
  EXPECT_EQ(e.wake.count, 3);
  EXPECT_EQ(e.effects.air.entries, e.effects.air_entries);  // its own copy
  EXPECT_EQ(e.effects.air_entries[4][1][1], 6.0f);

  fx.rider.head_bone = 3;
  EXPECT_EQ(rider_draw_set_entry_fill(r.draw, 1, &s), 120);
  fx.rider.head_bone = 2;
  s.generation = 42;
  EXPECT_EQ(rider_draw_set_entry_fill(r.draw, 1, &s), 16385);
  s.generation = 41;
  s.rider = &r.riders[0];
  EXPECT_EQ(rider_draw_set_entry_fill(r.draw, 1, &s), 16385);
  EXPECT_EQ(rider_draw_set_entry_fill(r.draw, 3, &s), 22);
  r.draw->entries[1].pose = nullptr;
  free(pose);
}

}  // namespace
