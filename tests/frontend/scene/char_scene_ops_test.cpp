// The shell's character scene entries as the front-end process calls them: attached at its
// initialisation, released by its free, the slots mirroring their scenes in between.
#include <gtest/gtest.h>

#include "files/scene_assets.h"
#include <string.h>

#include <memory>

#include "files/gamedata/bolt_on.h"
#include "files/gamedata/profile_state.h"
#include "files/boot/boot_neighbours.h"
#include "frontend/scene/char_scene_ops.h"
#include "host/common/status.h"
#include "tests/support/draw_rig.h"
#include "ui/core/shell_context.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"

namespace {

// A shell context with what the process's initialisation reads before the effect
// textures, and the character scene entries installed.
struct OpsRig {
  DrawRig draw;
  ModuleServices services = {};
  int32_t priority = 3;
  ShellSceneRecord scene = {};
  ShellCharacterSet characters = {};
  ShellContext ctx = {};
  FrontScreenOps ops = {};
  const FrontScreenOps* old = nullptr;
  FrontEndProcess* p = nullptr;
  std::unique_ptr<ProfileState> profile = std::make_unique<ProfileState>();
  BoltOnCatalogue catalogue = {};
  FeCharacterBinding binding = {};

  OpsRig() {
    services.draw_context = draw.d;
    services.file_service = reinterpret_cast<FileService*>(&priority);
    services.read_priority = &priority;
    ctx.services = &services;
    ctx.characters = &characters;
    scene.ui_data = &priority;
    EXPECT_EQ(shell_context_init(&ctx, &scene), 0);
    ops = *front_screen_ops_unbuilt();
    char_scene_fill_screen_ops(&ops);
    old = front_screen_ops_install(&ops);
    memset(profile.get(), 0, sizeof(ProfileState));
    catalogue.users = 7;
    for (auto& mode : profile->careers) {
      for (CareerBlock& b : mode) {
        b.selection.catalogue = &catalogue;
        b.selection.built = 1;
      }
    }
    binding.profile = profile.get();
    binding.read_priority = &priority;
  }
  ~OpsRig() {
    if (p) {
      ops.charscene_release(ops.context, p, draw.d);
      free(p);
    }
    front_screen_ops_install(old);
  }
  // A process as the allocation leaves it, attached through the table.
  bool attached() {
    int err = 0;
    if (!fe_process_alloc(&p, &ctx, &err)) return false;
    return ops.charscene_attach(ops.context, p, &scene) != 0;
  }
};

TEST(CharSceneOps, TheProcessInitialisationAttachesAndItsFreeReleases) {
  OpsRig r;
  ASSERT_EQ(char_scene_attachment_count(), 0u);
  // Without a renderer the initialisation stops at the effect textures, after the attach.
  r.services.fonts = reinterpret_cast<FontSet*>(&r.binding);
  FrontEndProcess* p = nullptr;
  int err = 0;
  EXPECT_FALSE(fe_process_init(&p, &r.ctx, &err));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->charscene_bound, 1u);
  // The riders' asset index is made with the scene asset table and goes with it.
  ASSERT_NE(r.ctx.asset_index, nullptr);
  EXPECT_EQ(r.ctx.asset_index->free_head, 0);
  EXPECT_EQ(p->ui_bound, 1u);
  // The UI manager builds its pages' labels with the shell's text style, in the module's fonts.
  EXPECT_EQ(p->ui->text_style, &r.ctx.text_style);
  EXPECT_EQ(p->ui->fonts, r.services.fonts);
  EXPECT_EQ(char_scene_attachment_count(), 1u);
  CharSceneAttachment* a = char_scene_attachment_of(p);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->record, &r.scene);
  EXPECT_EQ(a->pair[0].rider, -1);
  EXPECT_EQ(a->pair[1].rider, -1);
  EXPECT_EQ(char_scene_attachment_of_slot(&p->characters[1]), a);
  for (const FeCharacterSlot& slot : p->characters) {
    EXPECT_EQ(slot.load_stage, CHAR_SLOT_IDLE);
    EXPECT_EQ(slot.generation, -1);
  }
  uint64_t freed = fe_process_free(&p->header);
  EXPECT_EQ(freed & 0xFFFFFFFFu, 0u);
  EXPECT_EQ(char_scene_attachment_count(), 0u);
  EXPECT_EQ(r.ctx.asset_index, nullptr);

  // An index the context already holds is the one the next process uses.
  ASSERT_EQ(asset_registry_create(&r.ctx.asset_index), 0);
  AssetRegistry* held = r.ctx.asset_index;
  p = nullptr;
  EXPECT_FALSE(fe_process_init(&p, &r.ctx, &err));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(r.ctx.asset_index, held);
  EXPECT_EQ(fe_process_free(&p->header) & 0xFFFFFFFFu, 0u);
  EXPECT_EQ(r.ctx.asset_index, nullptr);
}

TEST(CharSceneOps, AttachRefusesWhatItCannotHold) {
  OpsRig r;
  EXPECT_FALSE(r.ops.charscene_attach(r.ops.context, nullptr, &r.scene));
  ASSERT_TRUE(r.attached());
  EXPECT_FALSE(r.ops.charscene_attach(r.ops.context, r.p, nullptr));
  // The same process again: held as it is, not a second attachment.
  EXPECT_TRUE(r.ops.charscene_attach(r.ops.context, r.p, &r.scene));
  ShellSceneRecord other = {};
  EXPECT_FALSE(r.ops.charscene_attach(r.ops.context, r.p, &other));
  EXPECT_EQ(char_scene_attachment_count(), 1u);
  // A full table refuses, and releasing one makes room again.
  FrontEndProcess* more[CHAR_SCENE_ATTACHMENTS] = {};
  uint32_t held = 0;
  for (FrontEndProcess*& q : more) {
    q = static_cast<FrontEndProcess*>(calloc(1, sizeof(FrontEndProcess)));
    held += r.ops.charscene_attach(r.ops.context, q, &r.scene) ? 1u : 0u;
  }
  EXPECT_EQ(held, CHAR_SCENE_ATTACHMENTS - 1);
  EXPECT_EQ(char_scene_attachment_count(), CHAR_SCENE_ATTACHMENTS);
  for (FrontEndProcess* q : more) {
    EXPECT_TRUE(r.ops.charscene_release(r.ops.context, q, r.draw.d));
    free(q);
  }
  EXPECT_EQ(char_scene_attachment_count(), 1u);
  // Releasing a process that holds nothing is done at once.
  FrontEndProcess stray = {};
  EXPECT_TRUE(r.ops.charscene_release(r.ops.context, &stray, r.draw.d));
}

TEST(CharSceneOps, IdleSlotsStepDrawAndBindWithoutWork) {
  OpsRig r;
  ASSERT_TRUE(r.attached());
  static const FeCharacterBinding kEmpty = {};
  uint32_t err = 99;
  EXPECT_TRUE(r.ops.charscene_step(r.ops.context, r.p, &kEmpty, &err));
  EXPECT_EQ(err, 0u);
  EXPECT_EQ(r.p->characters[0].load_stage, CHAR_SLOT_IDLE);
  EXPECT_TRUE(r.ops.charscene_draw(r.ops.context, &r.p->characters[0], r.draw.d, nullptr, nullptr, nullptr, 0, &err));
  r.draw.d->frame_counter = 41;
  EXPECT_TRUE(r.ops.charscene_bind(r.ops.context, &r.p->characters[1], r.draw.d, &err));
  EXPECT_EQ(r.p->characters[1].generation, 41);
  EXPECT_EQ(char_scene_attachment_of(r.p)->draw, r.draw.d);
  // Slots and processes the table does not hold.
  FeCharacterSlot loose = {-1, 0, -1, 0};
  FrontEndProcess stray = {};
  struct Case {
    const char* what;
    int ok;
  } cases[] = {
      {"bind loose", r.ops.charscene_bind(r.ops.context, &loose, r.draw.d, &err)},
      {"bind no draw", r.ops.charscene_bind(r.ops.context, &r.p->characters[0], nullptr, &err)},
      {"step stray", r.ops.charscene_step(r.ops.context, &stray, &kEmpty, &err)},
      {"step no binding", r.ops.charscene_step(r.ops.context, r.p, nullptr, &err)},
      {"draw loose", r.ops.charscene_draw(r.ops.context, &loose, r.draw.d, nullptr, nullptr, nullptr, 0, &err)},
      {"pose no record", r.ops.charscene_slot_pose(r.ops.context, &r.p->characters[0], nullptr, &kEmpty, &err)},
  };
  for (const Case& c : cases) {
    err = 0;
    EXPECT_FALSE(c.ok) << c.what;
  }
  err = 0;
  EXPECT_FALSE(r.ops.charscene_bind(r.ops.context, &loose, r.draw.d, &err));
  EXPECT_EQ(err, 22u);
}

TEST(CharSceneOps, SlotLoadChecksItsSlotAndRiderBeforeRequesting) {
  OpsRig r;
  ASSERT_TRUE(r.attached());
  struct Case {
    uint32_t player, rider;
  } bad[] = {{3, 0}, {0, 10}, {7, 4}};
  for (const Case& c : bad) {
    uint32_t err = 0;
    EXPECT_FALSE(r.ops.charscene_slot_load(r.ops.context, &r.p->characters[0], c.player, c.rider, 0, &r.binding, &err));
    EXPECT_EQ(err, 22u);
    EXPECT_EQ(r.catalogue.users, 7);
    EXPECT_EQ(r.p->characters[0].load_stage, CHAR_SLOT_IDLE);
    EXPECT_EQ(r.p->characters[0].player, 0u);
  }
  // The request holds the catalogue and stops at the admission (this rig installs no rider
  // model loader, so no instance could be freed); the slot then counts as requested and
  // refuses a second load.
  uint32_t err = 0;
  EXPECT_FALSE(r.ops.charscene_slot_load(r.ops.context, &r.p->characters[1], 1, 0, 0, &r.binding, &err));
  EXPECT_EQ(err, 5u);
  CharSceneAttachment* a = char_scene_attachment_of(r.p);
  EXPECT_EQ(a->pair[1].rider, 0);
  EXPECT_EQ(a->pair[1].career_set, 1);
  EXPECT_EQ(a->pair[0].rider, -1);
  EXPECT_EQ(r.catalogue.users, 8);
  EXPECT_EQ(r.p->characters[1].player, 1u);
  EXPECT_EQ(r.p->characters[1].load_stage, CHAR_SLOT_REQUESTED);
  EXPECT_FALSE(r.ops.charscene_slot_load(r.ops.context, &r.p->characters[1], 1, 2, 0, &r.binding, &err));
  EXPECT_EQ(err, 22u);
  // The pair step latches the failing scene; the release gives everything back.
  EXPECT_FALSE(r.ops.charscene_step(r.ops.context, r.p, &r.binding, &err));
  EXPECT_FALSE(r.ops.charscene_step(r.ops.context, r.p, &r.binding, &err));
  EXPECT_EQ(err, 5u);
  EXPECT_TRUE(r.ops.charscene_release(r.ops.context, r.p, r.draw.d));
  EXPECT_EQ(r.catalogue.users, 7);
  EXPECT_EQ(r.p->characters[1].load_stage, CHAR_SLOT_IDLE);
  EXPECT_EQ(char_scene_attachment_count(), 0u);
}

TEST(CharSceneOps, EachStepLeavesTheSlotsMirroringTheirScenes) {
  OpsRig r;
  ASSERT_TRUE(r.attached());
  CharSceneAttachment* a = char_scene_attachment_of(r.p);
  r.draw.d->frame_counter = 200;
  character_scene_select_rider(&a->pair[1], 4, 0, 200);
  a->pair[0].shown = 1;  // an idle scene: nothing to load, the byte copied as it is
  uint32_t err = 0;
  EXPECT_TRUE(r.ops.charscene_step(r.ops.context, r.p, &r.binding, &err)) << err;
  EXPECT_EQ(r.p->characters[1].load_stage, CHAR_SLOT_REQUESTED);
  EXPECT_EQ(r.p->characters[1].shown, 0);
  EXPECT_EQ(r.p->characters[0].load_stage, CHAR_SLOT_IDLE);
  EXPECT_EQ(r.p->characters[0].shown, 1);
  a->pair[0].shown = 0;
  EXPECT_TRUE(r.ops.charscene_step(r.ops.context, r.p, &r.binding, &err));
  EXPECT_EQ(r.p->characters[0].shown, 0);
}


// Quick play selects riders before any profile load asked for them: each scene then loads
// from its own slot's player word, and a word outside the career sets still refuses.
TEST(CharSceneOps, ASelectOnASceneNeverRequestedLoadsFromItsSlotsPlayerWord) {
  struct Case {
    uint32_t player;
    int32_t set;   // the scene's career set after the switch was due
    uint32_t err;  // 5: the switch held the catalogue and stopped at the admission
    int users;
  } cases[] = {{1, 1, 5, 8}, {0, 0, 5, 8}, {3, -1, 22, 7}};
  for (const Case& c : cases) {
    OpsRig r;
    ASSERT_TRUE(r.attached());
    CharSceneAttachment* a = char_scene_attachment_of(r.p);
    // Everything a load step asks of its binding; the switch stops before reading any.
    int stand_in = 0;
    r.characters.models[0] = r.characters.models[1] = &stand_in;
    r.binding.asset_index = r.binding.asset_table = r.binding.texture_area = &stand_in;
    r.binding.animation_set = r.binding.animation_bank = r.binding.random = &stand_in;
    r.binding.file_service = &stand_in;
    r.p->characters[1].player = c.player;
    r.draw.d->frame_counter = 200;
    character_scene_select_rider(&a->pair[1], 4, 0, 200);
    uint32_t err = 0;
    EXPECT_TRUE(r.ops.charscene_step(r.ops.context, r.p, &r.binding, &err)) << c.player;
    EXPECT_EQ(a->pair[0].career_set, -1) << "the other scene was not asked for";
    r.draw.d->frame_counter = 200 + CHAR_SCENE_SWITCH_DELAY + 1;
    EXPECT_FALSE(r.ops.charscene_step(r.ops.context, r.p, &r.binding, &err)) << c.player;
    EXPECT_EQ(err, c.err) << c.player;
    EXPECT_EQ(a->pair[1].career_set, c.set) << c.player;
    EXPECT_EQ(a->pair[1].rider, c.set >= 0 ? 4 : -1) << c.player;
    EXPECT_EQ(r.catalogue.users, c.users) << c.player;
  }
}
TEST(CharSceneOps, PoseStoresTheTransformsAndTheStagesFollowTheScene) {
  OpsRig r;
  ASSERT_TRUE(r.attached());
  const CharSceneTransform pose[2] = {{{1, 2, 3, 1}, {0, 0, 0, 1}}, {{0, 10000, 0, 1}, {0, 0, 1, 0}}};
  uint32_t err = 0;
  // Not loaded yet: the transforms wait for the first pose.
  EXPECT_TRUE(r.ops.charscene_slot_pose(r.ops.context, &r.p->characters[0], pose, &r.binding, &err));
  CharacterScene* s = &char_scene_attachment_of(r.p)->pair[0];
  EXPECT_EQ(memcmp(&s->transform_a, &pose[0], sizeof pose[0]), 0);
  EXPECT_EQ(memcmp(&s->transform_b, &pose[1], sizeof pose[1]), 0);
  EXPECT_EQ(char_scene_attachment_of(r.p)->pair[1].transform_a.position[0], 0.0f);
  CharacterScene t;
  const CharSceneTransform base = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  character_scene_init(&t, &base);
  EXPECT_EQ(char_scene_slot_stage(&t), CHAR_SLOT_IDLE);
  t.switch_deadline = 3;
  EXPECT_EQ(char_scene_slot_stage(&t), CHAR_SLOT_REQUESTED);
  t.switch_deadline = -1;
  t.rider = 2;
  EXPECT_EQ(char_scene_slot_stage(&t), CHAR_SLOT_REQUESTED);
  t.mesh_ready = 1;
  EXPECT_EQ(char_scene_slot_stage(&t), CHAR_SLOT_MESH);
  t.textures_ready = 1;
  EXPECT_EQ(char_scene_slot_stage(&t), CHAR_SLOT_TEXTURES);
  t.actor_started = 1;
  EXPECT_EQ(char_scene_slot_stage(&t), CHAR_SLOT_ACTOR);
  t.equipment_published = 1;
  EXPECT_EQ(char_scene_slot_stage(&t), CHAR_SLOT_PUBLISHED);
  t.shown = 1;
  EXPECT_EQ(char_scene_slot_stage(&t), CHAR_SLOT_SHOWN);
  t.switch_deadline = 9;
  EXPECT_EQ(char_scene_slot_stage(&t), CHAR_SLOT_REQUESTED);
}

// The rider screens reach the pair through the process's rider stage from the attach on:
// the scene record's view, the draw context's frame counter, the last binding's animation
// set and the audio services, until the release takes it away.
TEST(CharSceneOps, TheAttachHangsTheRiderStageOnTheProcessUntilTheRelease) {
  OpsRig r;
  for (int i = 0; i < 16; ++i) r.scene.base_view[i] = (float)(i + 1);
  int sound = 0;
  char_scene_stage_sound_set(&sound);
  // Without both model links of the character set the screens get no riders.
  r.characters.models[0] = &sound;
  ASSERT_TRUE(r.attached());
  CharSceneAttachment* a = char_scene_attachment_of(r.p);
  EXPECT_EQ(r.p->rider_stage, nullptr);
  uint32_t err = 0;
  ASSERT_TRUE(r.ops.charscene_step(r.ops.context, r.p, &r.binding, &err));
  EXPECT_EQ(r.p->rider_stage, nullptr);
  // The set complete: the next step hangs the stage, a set losing a link takes it away.
  r.characters.models[1] = &sound;
  ASSERT_TRUE(r.ops.charscene_step(r.ops.context, r.p, &r.binding, &err));
  FeRiderStage* stage = fe_rider_stage(r.p);
  ASSERT_EQ(stage, &a->stage);
  r.characters.models[0] = nullptr;
  ASSERT_TRUE(r.ops.charscene_bind(r.ops.context, &r.p->characters[0], r.draw.d, &err));
  EXPECT_EQ(r.p->rider_stage, nullptr);
  r.characters.models[0] = &sound;
  ASSERT_TRUE(r.ops.charscene_step(r.ops.context, r.p, &r.binding, &err));
  ASSERT_EQ(fe_rider_stage(r.p), stage);
  EXPECT_EQ(fe_rider_scene(r.p, 0), &a->pair[0]);
  EXPECT_EQ(fe_rider_scene(r.p, 1), &a->pair[1]);
  EXPECT_EQ(fe_rider_scene(r.p, 2), nullptr);
  ASSERT_NE(stage->view, nullptr);
  EXPECT_EQ(memcmp(stage->view->base, r.scene.base_view, sizeof(r.scene.base_view)), 0);
  EXPECT_EQ(stage->view->reference[3], 1.0f);
  EXPECT_EQ(memcmp(&stage->view->pose, &a->view, sizeof(a->view)), 0);
  EXPECT_EQ(stage->view->rig, &a->rig);
  EXPECT_EQ(stage->sound, &sound);
  // The frame the screens time a rider switch with is the draw context's, as it runs.
  ASSERT_NE(stage->frame, nullptr);
  r.draw.d->frame_counter = 77;
  EXPECT_EQ(*stage->frame, 77);
  // A view change and the binding's animation set reach the stage with the next step.
  r.scene.base_view[5] = -3.0f;
  int set = 0;
  r.binding.animation_set = &set;
  ASSERT_TRUE(r.ops.charscene_step(r.ops.context, r.p, &r.binding, &err));
  EXPECT_EQ(stage->view->base[5], -3.0f);
  EXPECT_EQ(stage->animation_set, reinterpret_cast<const AnimSet*>(&set));
  char_scene_stage_sound_set(nullptr);
  EXPECT_EQ(stage->sound, nullptr);
  EXPECT_TRUE(r.ops.charscene_release(r.ops.context, r.p, r.draw.d));
  EXPECT_EQ(r.p->rider_stage, nullptr);
}

TEST(CharSceneOps, TheRestartEmptiesBothScenesBeforeAskingForTheRidersAgain) {
  {
    OpsRig r;
    FrontEndProcess bare = {};
    EXPECT_EQ(fe_scene_restart(nullptr), 22);
    EXPECT_EQ(fe_scene_restart(&bare), 22);
    ASSERT_TRUE(r.attached());
    // A scene in the middle of its own work: nothing can be unloaded yet.
    CharSceneAttachment* a = char_scene_attachment_of(r.p);
    uint32_t err = 0;
    EXPECT_FALSE(r.ops.charscene_slot_load(r.ops.context, &r.p->characters[1], 1, 2, 0, &r.binding, &err));
    EXPECT_EQ(r.catalogue.users, 8);
    a->pair[1].busy = 1;
    EXPECT_EQ(fe_scene_restart(r.p), 5);
    EXPECT_EQ(a->pair[1].rider, 2);
    EXPECT_EQ(r.catalogue.users, 8);
    a->pair[1].busy = 0;
    // Emptied: the catalogue given back and both slots idle; the requests then need the
    // shell's binding, which this rig's services cannot give (no game data).
    r.p->characters[1].generation = 12;
    EXPECT_EQ(fe_scene_restart(r.p), 22);
    EXPECT_EQ(a->pair[1].rider, -1);
    EXPECT_EQ(r.catalogue.users, 7);
    for (const FeCharacterSlot& slot : r.p->characters) {
      EXPECT_EQ(slot.load_stage, CHAR_SLOT_IDLE);
      EXPECT_EQ(slot.generation, -1);
    }
  }
}

}  // namespace

namespace {

// The shell-side preview step of the rider set-up: its refusals, a process without stage,
// and the state written back from the stage's scene.
TEST(FeCharacterPreviewStep, RefusalsThenTheStageScenesStep) {
  OpsRig r;
  int model = 0;
  r.characters.models[0] = r.characters.models[1] = &model;
  ASSERT_TRUE(r.attached());
  ASSERT_NE(r.p->rider_stage, nullptr);
  uint8_t state[3] = {1, 1, 0};
  FrontEndProcess bare = {};
  struct Case {
    const char* what;
    FrontEndProcess* p;
    uint32_t player;
    uint8_t* state;
  } bad[] = {{"no process", nullptr, 0, state},
             {"no context", &bare, 0, state},
             {"no state", r.p, 0, nullptr},
             {"player 2", r.p, 2, state}};
  for (const Case& c : bad) {
    uint32_t err = 0;
    EXPECT_FALSE(fe_character_preview_step(c.p, c.player, c.state, &err)) << c.what;
    EXPECT_EQ(err, 22u) << c.what;
  }
  EXPECT_FALSE(fe_character_preview_step(r.p, 2, state, nullptr));
  // Without a stage there is nothing to pose; an empty scene of the stage neither.
  void* held = r.p->rider_stage;
  r.p->rider_stage = nullptr;
  uint32_t err = 7;
  EXPECT_TRUE(fe_character_preview_step(r.p, 1, state, &err));
  EXPECT_EQ(err, 0u);
  r.p->rider_stage = held;
  EXPECT_TRUE(fe_character_preview_step(r.p, 1, state, &err));
  EXPECT_EQ(state[0], 1);
  EXPECT_EQ(state[2], 0);
}

}  // namespace
