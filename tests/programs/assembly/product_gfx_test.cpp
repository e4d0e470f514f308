// The game graphics' entries the product fills: a posed model's bone for the rider
// contacts, the rider model handle's and skin texture's releases, the renderer's loading
// claim of the players load, the fog pass's renderer side, the debug font's load and the
// course sky's state stack and object draw, each run through the tables the product
// installed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "files/boot/boot_service.h"
#include "files/font_renderer.h"
#include "files/font_set.h"
#include "game/actors/world_object.h"
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/model/rider_release.h"
#include "game/world/course_sections.h"
#include "game/world/debug_font.h"
#include "game/world/fog_pass.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/font/font.h"
#include "gfx/model/model_pose.h"
#include "gfx/texture/effect_textures.h"
#include "gfx/world/course_draw.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/font_builder.h"
#include "tests/support/rider_builder.h"

namespace {

// A failed create is recorded as a test failure but does not stop the caller, so the returned
// selector needs a check for >= 0 before it is used to look up a slot.
int32_t raw_slot(DrawContext* d) {
  int32_t selector = -1;
  TextureCreateReport report = {};
  EXPECT_TRUE(texture_slot_create_raw(d, -1, 4, 4, 1, 0, 16, nullptr, &selector, &report));
  return selector;
}

TEST(ProductGfx, TheModelBoneIsThePosedNodesPositionAndRotation) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderContactNeighbours* n = rider_contact_neighbours();
  ModelInstance* m = nullptr;
  ASSERT_TRUE(model_instance_create(&m));
  // No expected component below is 9, so the comparisons can pass only if the call wrote all eight
  // floats.
  float p[4] = {9, 9, 9, 9}, q[4] = {9, 9, 9, 9};
  EXPECT_EQ(n->model_bone(n->context, m, 0, p, q), ZARN_ENODATA) << "no bone records";
  // With three nodes the valid bones are 0 to 2: the test reads 2, the last one, and expects 3 and
  // -1 to be refused.
  ASSERT_TRUE(model_instance_nodes_create(m, 3, 0));
  // The pose is written straight into the world array, so no posing runs first. The rotation is
  // deliberately not of unit length (0.25 + 0.5625 = 0.8125), and the byte comparison requires it
  // back unnormalised.
  m->world[2] = ModelPose{{1, 2, 3, 1}, {0, 0, 0.5f, 0.75f}};
  ASSERT_EQ(n->model_bone(n->context, m, 2, p, q), 0);
  const float wp[4] = {1, 2, 3, 1}, wq[4] = {0, 0, 0.5f, 0.75f};
  EXPECT_EQ(memcmp(p, wp, sizeof p), 0);
  EXPECT_EQ(memcmp(q, wq, sizeof q), 0);
  // An index outside the nodes gets the same code as a model without bone records, while a null
  // model is a bad argument with a code of its own.
  for (int32_t bone : {3, -1}) EXPECT_EQ(n->model_bone(n->context, m, bone, p, q), ZARN_ENODATA) << bone;
  EXPECT_EQ(n->model_bone(n->context, nullptr, 0, p, q), ZARN_EINVAL);
  model_instance_free(m);
}

TEST(ProductGfx, TheRiderReleasesItsModelHandleTexturesAndSkinSlot) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderGraphicsReleaseOps* ops = rider_graphics_release_ops();
  DrawRig rig;
  ASSERT_NE(rig.d, nullptr);
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  StepResult step = {};

  // Nothing held: both are done at once.
  r->visuals.model = nullptr;
  r->draw.draw_context = nullptr;
  EXPECT_EQ(ops->model_handle_release(r.get(), &step), 0);
  EXPECT_EQ(step.done, 1u);
  EXPECT_EQ(ops->skin_texture_release(r.get(), &step), 0);
  EXPECT_EQ(step.done, 1u);

  // The handle's texture waits while a draw record reads it, then goes with the handle.
  ModelInstance* m = nullptr;
  ASSERT_TRUE(model_instance_create(&m));
  m->loaded = 1;
  ModelTextureRecord texture = {{0, 0}, raw_slot(rig.d)};
  ASSERT_GE(texture.selector, 0);
  // Nothing in the test frees the instance or this array once the handle is made over them, so the
  // record is copied to the heap instead of being lent from the local.
  m->textures = (ModelTextureRecord*)malloc(sizeof texture);
  *m->textures = texture;
  m->texture_count = 1;
  // The selector is kept apart because the handle and its instance are gone by the time the test
  // checks that the slot is empty.
  const int32_t model_selector = texture.selector;
  ModelHandle* handle = nullptr;
  ASSERT_TRUE(model_handle_create(&handle, m, rig.d, nullptr, 0));
  r->visuals.model = handle;
  texture_slot_at(&rig.d->textures, model_selector)->readers = 1;
  // A wait is not an error here: the call returns 0 and leaves step.done at 0. A caller that looks
  // at the return code alone would take the handle as released.
  EXPECT_EQ(ops->model_handle_release(r.get(), &step), 0);
  EXPECT_EQ(step.done, 0u) << "a read texture waits";
  // The rider keeps its handle during the wait, so the next call can take up the same release.
  EXPECT_EQ(r->visuals.model, handle);
  texture_slot_at(&rig.d->textures, model_selector)->readers = 0;
  EXPECT_EQ(ops->model_handle_release(r.get(), &step), 0);
  EXPECT_EQ(step.done, 1u);
  EXPECT_EQ(step.error, 0);
  EXPECT_EQ(r->visuals.model, nullptr);
  EXPECT_EQ(texture_slot_at(&rig.d->textures, model_selector), nullptr);

  // The skin slot: a wait, a release, and a selector already free counts as released.
  r->draw.draw_context = rig.d;
  r->draw.skin_texture_slot = raw_slot(rig.d);
  ASSERT_GE(r->draw.skin_texture_slot, 0);
  TextureSlot* skin = texture_slot_at(&rig.d->textures, r->draw.skin_texture_slot);
  ASSERT_NE(skin, nullptr);
  skin->readers = 1;
  EXPECT_EQ(ops->skin_texture_release(r.get(), &step), 0);
  EXPECT_EQ(step.done, 0u);
  EXPECT_EQ(step.error, 0);
  skin->readers = 0;
  // From a thread that cannot post to the renderer's owner the selector is kept.
  std::thread([&] { EXPECT_EQ(ops->skin_texture_release(r.get(), &step), 0); }).join();
  // The refusal comes through step.error while the return code stays 0, so both step fields have
  // to be read. The slot survives, and the same call on the renderer's thread then succeeds.
  EXPECT_EQ(step.done, 0u) << "off the renderer's thread";
  EXPECT_EQ(step.error, ZARN_EPERM);
  EXPECT_EQ(texture_slot_at(&rig.d->textures, r->draw.skin_texture_slot), skin);
  EXPECT_EQ(ops->skin_texture_release(r.get(), &step), 0);
  EXPECT_EQ(step.done, 1u);
  EXPECT_EQ(step.error, 0);
  EXPECT_EQ(texture_slot_at(&rig.d->textures, r->draw.skin_texture_slot), nullptr);
  // Repeating a finished release must report done without an error, so a teardown that is called
  // again does not get stuck on a slot that has already gone.
  EXPECT_EQ(ops->skin_texture_release(r.get(), &step), 0);
  EXPECT_EQ(step.done, 1u) << "already free";
  EXPECT_EQ(step.error, 0);
  // Through the teardown's phases the slot ends up none.
  r->draw.skin_texture_slot = raw_slot(rig.d);
  // The phase is set by hand to a point from which a single call finishes the teardown. That call
  // must free the slot and also clear the rider's own selector and draw context.
  r->lifecycle.graphics_release_phase = 6;
  StepResult result = {};
  EXPECT_EQ(rider_graphics_release(r.get(), nullptr, &result), 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(r->draw.skin_texture_slot, -1);
  EXPECT_EQ(r->draw.draw_context, nullptr);
}

TEST(ProductGfx, OnePlayersLoadAtATimeClaimsTheRenderer) {
  ASSERT_EQ(product_assembly_install(), 0);
  const CourseOps* ops = course_ops();
  DrawRig rig;
  ASSERT_NE(rig.d, nullptr);
  // The claim finds its renderer by way of the load's context, that context's module, the module's
  // links and their services, so the whole chain is built here. The zeroed links start without a
  // renderer.
  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  ModuleLinks* links = (ModuleLinks*)calloc(1, sizeof(ModuleLinks));
  GameplayContext* g = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  ASSERT_TRUE(module && links && g);
  module->links = links;
  g->module = module;
  PlayersLoad a = {}, b = {};
  a.context = b.context = g;
  EXPECT_EQ(ops->renderer_claim(ops->context, &a), ZARN_EINVAL) << "no renderer";
  // Release succeeds where claim fails, so a load that ends before there is a renderer can still
  // run its cleanup.
  EXPECT_EQ(ops->renderer_release(ops->context, &a), 0) << "nothing held without one";
  links->services.renderer = rig.renderer();
  EXPECT_EQ(ops->renderer_claimed_elsewhere(ops->context, &a), 0);
  EXPECT_EQ(ops->renderer_claim(ops->context, &a), 0);
  // The holder does not see its own claim as foreign. Both loads share one context, so the claim
  // has to be told apart by the load itself and not by its context.
  EXPECT_EQ(ops->renderer_claimed_elsewhere(ops->context, &a), 0);
  EXPECT_EQ(ops->renderer_claimed_elsewhere(ops->context, &b), 1);
  EXPECT_EQ(ops->renderer_claim(ops->context, &b), ZARN_EBUSY);
  // A load that does not hold the claim is refused with the same busy code that its own claim got.
  EXPECT_EQ(ops->renderer_release(ops->context, &b), ZARN_EBUSY);
  EXPECT_EQ(ops->renderer_release(ops->context, &a), 0);
  EXPECT_EQ(ops->renderer_claimed_elsewhere(ops->context, &b), 0);
  EXPECT_EQ(ops->renderer_claim(ops->context, &b), 0);
  EXPECT_EQ(ops->renderer_release(ops->context, &b), 0);
  // Both loads are locals, so the renderer must not be left holding a claim once they go out of
  // scope.
  EXPECT_EQ(rig.renderer()->loading_claim, nullptr);
  free(g);
  free(links);
  free(module);
}

// The product's render module is the rig's while a case runs.
struct ModuleOpen {
  // Declare this after the rig. Locals are destroyed in reverse order, so the product's pointer is
  // cleared while the rig's module still exists. The destructor sets null and does not restore an
  // earlier module, so two of these must not be nested.
  explicit ModuleOpen(DrawRig* rig) { product_state()->gfx_engine.module = &rig->module; }
  ~ModuleOpen() { product_state()->gfx_engine.module = nullptr; }
};

// Counts its runs through the argument and returns a nonzero code, which shows both whether the
// function ran and whether its result was passed through unchanged.
int fog_probe(void* arg) {
  ++*static_cast<int*>(arg);
  return 7;
}

TEST(ProductGfx, TheFogPassReadsTheRenderersStateAndMistOnItsThread) {
  ASSERT_EQ(product_assembly_install(), 0);
  const FogPassOps* fog = course_ops()->fog_ops;
  ASSERT_NE(fog, nullptr);
  int calls = 0;
  EXPECT_EQ(fog->links_ready(fog->context), ZARN_ENODATA) << "no render module";
  EXPECT_EQ(fog->run_on_renderer(fog->context, fog_probe, &calls), ZARN_ENODATA);
  EXPECT_EQ(fog->on_renderer(fog->context), 0);
  DrawRig rig;
  ASSERT_NE(rig.d, nullptr);
  ModuleOpen open(&rig);
  EXPECT_EQ(fog->links_ready(fog->context), 0);
  EXPECT_EQ(fog->on_renderer(fog->context), 1);
  EXPECT_EQ(fog->run_on_renderer(fog->context, fog_probe, &calls), 7) << "the function's own code";
  int other = -1, ran = 0, elsewhere = -1;
  std::thread([&] {
    // The wrong thread is told no by the query and gets an error from the run. The probe must not
    // be run on the calling thread as a fallback, which is why it has a counter of its own here.
    other = fog->on_renderer(fog->context);
    elsewhere = fog->run_on_renderer(fog->context, fog_probe, &ran);
  }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(elsewhere, ZARN_EPERM) << "no worker to post through";
  // Three runs were asked for in total, but only the one on the renderer's thread with a module
  // open may have reached a probe.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ran, 0);

  uint64_t state = 0;
  uint32_t companion = 0;
  ASSERT_EQ(fog->sprite_state(fog->context, &state, &companion), 0);
  const RenderStateRecord& d = rig.settings.state.defaults;
  // The state fills the low 32 bits and the blend the high 32: a state of 1 with a blend of 2
  // gives 0x200000001. The cast binds before the shift, so the blend's bits are widened before
  // they move up.
  EXPECT_EQ(state, (uint64_t)d.state | (uint64_t)d.blend << 32);
  EXPECT_EQ(companion, d.control);
  uint16_t mist = 0;
  ASSERT_EQ(fog->effect_texture(fog->context, "mist", &mist), 0);
  // A known tag without a texture is a success with 0xFFFF as its value, so callers must test the
  // value as well as the return code. An unknown tag, as in the last lookup below, is an error.
  EXPECT_EQ(mist, 0xFFFF) << "not loaded yet";
  const int32_t loaded = 42;  // the table holds one 32-bit selector per tag
  // The table is addressed in bytes, hence the factor of 4. The copy puts the selector in place
  // without assuming that the table is aligned for 32-bit access.
  memcpy(rig.d->effect_textures + 4 * EFFECT_TEXTURE_MIST, &loaded, sizeof loaded);
  ASSERT_EQ(fog->effect_texture(fog->context, "mist", &mist), 0);
  EXPECT_EQ(mist, 42);
  EXPECT_EQ(fog->effect_texture(fog->context, "fogg", &mist), ZARN_EINVAL);

  // The pass itself: made over an open holder with the rewritten state and a tail count.
  WorldHolder* holder = (WorldHolder*)calloc(1, sizeof(WorldHolder));
  ASSERT_NE(holder, nullptr);
  holder->open = 1;
  GameplayFog pass = {nullptr, holder, 1, fog};
  ASSERT_EQ(fog_pass_create(&pass), 0);
  ASSERT_NE(pass.pass, nullptr);
  // The pass keeps the rewritten state word and not the raw one that sprite_state gave.
  EXPECT_EQ(pass.pass->state, fog_state_word(state));
  EXPECT_EQ(pass.pass->mist, 42);
  // Creating the pass adds one to the holder's tail and destroying it takes that one back, so the
  // holder is freed only after the count has returned to 0.
  EXPECT_EQ(holder->tail, 1u);
  EXPECT_EQ(fog_pass_state(&pass), 0);
  EXPECT_EQ(fog->sticky_error(fog->context), 0);
  draw_context_fail(rig.d);
  EXPECT_EQ(fog->sticky_error(fog->context), rig.d->sticky_error);
  // Without this check the comparison above would also pass if both errors were 0.
  EXPECT_NE(rig.d->sticky_error, 0);
  // The destroy has to work even though the draw context already carries an error.
  EXPECT_EQ(fog_pass_destroy(&pass), 0);
  EXPECT_EQ(holder->tail, 0u);
  free(holder);
}

TEST(ProductGfx, AFogObjectNeedsModelDataAndItsOwnModelLink) {
  ASSERT_EQ(product_assembly_install(), 0);
  const FogPassOps* fog = course_ops()->fog_ops;
  ASSERT_NE(fog, nullptr);
  WorldModel model = {}, other = {};
  model.mesh_words[0] = other.mesh_words[0] = 1;
  // An object is drawable when its lit model is set, that model's first mesh word is nonzero and
  // the object's model link is the same model. The first row meets all three conditions and the
  // others each break one.
  struct Case {
    const char* name;
    WorldModel* lit;
    WorldModel* link;
    uint64_t data;
    int drawable;
  } cases[] = {{"drawable", &model, &model, 1, 1},
               {"no model", nullptr, &model, 1, 0},
               {"no model data", &model, &model, 0, 0},
               {"another link", &model, &other, 1, 0},
               {"no link", &model, nullptr, 1, 0}};
  for (const Case& c : cases) {
    WorldObject* o = (WorldObject*)calloc(1, sizeof(WorldObject));
    ASSERT_NE(o, nullptr);
    // The rows share one model, so its mesh word is set again each time; otherwise the zero from
    // the third row would carry over. The second model keeps its 1, so the fourth row can fail
    // only on the link.
    model.mesh_words[0] = c.data;
    o->lit.model = c.lit;
    o->model_link = c.link;
    EXPECT_EQ(fog->object_drawable(fog->context, o), c.drawable) << c.name;
    free(o);
  }
  EXPECT_EQ(fog->object_drawable(fog->context, nullptr), 0);
}

TEST(ProductGfx, TheSkyPushesItsRecordAndReportsTheDrawsFailure) {
  ASSERT_EQ(product_assembly_install(), 0);
  const CourseSkyDrawOps* sky = course_sky_draw_ops();
  DrawRig rig;
  ASSERT_NE(rig.d, nullptr);
  RenderStateRecord* base = rig.d->state;
  // The record is a copy, so adding the sky's bits leaves the bottom entry alone. The later check
  // that the two states differ needs at least one of those bits to be clear in the base state.
  RenderStateRecord record = *base;
  record.state |= COURSE_SKY_STATE_BITS;
  ASSERT_EQ(sky->state_push(sky->context, rig.d, &record), 0);
  // The stack is an array of records and a push moves the current pointer up by one.
  EXPECT_EQ(rig.d->state, base + 1);
  EXPECT_EQ(memcmp(rig.d->state, &record, sizeof record), 0);
  EXPECT_NE(base->state, record.state) << "the record below is kept";
  while (draw_context_state_can_push(rig.d)) ASSERT_EQ(draw_context_state_push(rig.d), 0);
  EXPECT_EQ(sky->state_push(sky->context, rig.d, &record), ZARN_EBUSY) << "the stack is full";
  while (rig.d->state != base + 1) ASSERT_EQ(draw_context_state_pop(rig.d), 0);
  // The loop above has unwound to the record that the sky pushed, so this pop has to land exactly
  // on the base entry.
  sky->state_pop(sky->context, rig.d);
  EXPECT_EQ(rig.d->state, base);

  WorldModel model = {};
  model.mesh_words[0] = 1;
  WorldObject* o = (WorldObject*)calloc(1, sizeof(WorldObject));
  ASSERT_NE(o, nullptr);
  o->lit.model = &model;
  const float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  int32_t error = -1;
  // This entry reports the other way round from the push: 1 means success and 0 means failure,
  // with the reason in the error argument.
  EXPECT_EQ(sky->object_draw(sky->context, rig.d, o, transform, 1.0f, COURSE_SKY_DRAW_MODE, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL) << "no model link";
  o->model_link = &model;
  // The object is complete now, so the zero parameter is the one reason nothing is drawn, and that
  // counts as success. The EINVAL left by the previous call must be overwritten with 0.
  EXPECT_EQ(sky->object_draw(sky->context, rig.d, o, transform, 0.0f, COURSE_SKY_DRAW_MODE, &error), 1);
  EXPECT_EQ(error, 0) << "a parameter of 0 draws nothing";
  // Without the renderer's command list the draw fails and latches the sticky error.
  EXPECT_EQ(sky->object_draw(sky->context, rig.d, o, transform, 1.0f, COURSE_SKY_DRAW_MODE, &error), 0);
  EXPECT_NE(error, 0);
  EXPECT_EQ(error, rig.d->sticky_error);
  free(o);
}

// Describes a disc with a single file, the debug font. The path has to be the one the font load
// asks for, or the load would not find it.
std::vector<XisoInputFile> debug_font_disc() {
  XisoInputFile font;
  font.path = "data/fonts/debugfnt.ffn";
  const std::string bytes = font_build(TestFontShape{});
  font.data.assign(bytes.begin(), bytes.end());
  return {font};
}

// The renderer's font calls, standing in for the graphics' own (which need the user
// settings): they build a plain font for the renderer context the module's services name.
RendererContext* g_font_context = nullptr;
GameFont* font_new(RendererContext*) {
  GameFont* f = (GameFont*)calloc(1, sizeof(GameFont));
  if (f) font_init(f);
  return f;
}
void font_delete(RendererContext*, GameFont* font) { free(font); }
// Succeeds only for the renderer context that the rig registered and for a file that is not empty,
// so a load that passes the wrong context fails with EINVAL. The two scales differ, so a mix-up of
// the axes would show.
bool font_create(RendererContext* context, GameFont* font, const char*, const uint8_t* bytes, uint64_t size,
                 int32_t* status) {
  *status = context == g_font_context && bytes && size ? 0 : ZARN_EINVAL;
  font->style.scale[0] = 1.5f;
  font->style.scale[1] = 0.75f;
  return *status == 0;
}
bool font_destroy(RendererContext* context, GameFont*) { return context == g_font_context; }
const FontRendererOps kFonts = {font_new, font_delete, font_create, font_destroy};

// A registered game module on the file service's owner thread, with the rig's renderer in
// its services and its gameplay context loading a course, the game's archives mounted.
struct DebugFontRig {
  // Members are destroyed in reverse order, so the file service, declared first, outlives the
  // links and the loader. The module, context and boot are raw allocations and are freed in the
  // destructor's body before that.
  FileServiceRig files{debug_font_disc()};
  DrawRig draw;
  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  GameplayContext* context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  std::unique_ptr<CourseLoader> loader{new CourseLoader()};
  ModuleLinks links{};
  int32_t priority = 40;
  // The boot whose archive set is mounted over the rig's file service.
  BootService* boot = static_cast<BootService*>(calloc(1, sizeof(BootService)));
  const FontRendererOps* previous_fonts = nullptr;

  DebugFontRig() {
    EXPECT_EQ(product_assembly_install(), 0);
    previous_fonts = font_renderer_install(&kFonts);
    // The fonts' context is the draw context under another type. Just its address is compared,
    // which shows that the load hands on the one named in the module's services.
    g_font_context = reinterpret_cast<RendererContext*>(draw.d);
    links.services.file_service = files.service;
    links.services.draw_context = draw.d;
    links.services.read_priority = &priority;
    boot->archives.service = files.service;
    links.boot = boot;
    module->created = 1;
    module->host = &files.context;
    module->links = &links;
    module->gameplay_context = context;
    context->module = module;
    context->course_slots.open = 1;
    loader->link.context = context;
    context->course_slots.loader = &loader->link;
    // Registration comes last, once the module, context, loader and links point at each other, so
    // a registered module is a complete one.
    EXPECT_EQ(game_module_register(module), 0);
  }
  ~DebugFontRig() {
    font_renderer_install(previous_fonts);
    // The context is detached before the module is unregistered, and the memory is freed only
    // after that, so the registration does not outlive the objects it refers to.
    module->gameplay_context = nullptr;
    EXPECT_EQ(game_module_unregister(module), 0);
    free(boot);
    free(context);
    free(module);
  }
  // Opens until the load ends; the last code.
  int open(DebugFont** slot, const DebugFontOps* ops) {
    // The open is a step that returns busy while the load is in progress, so it is called again
    // after a short sleep. If two minutes pass, the busy code itself is returned and fails the
    // caller's check.
    int rc = ZARN_EBUSY;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (rc == ZARN_EBUSY && std::chrono::steady_clock::now() < deadline) {
      rc = gameplay_debug_font_open(slot, ops);
      if (rc == ZARN_EBUSY) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return rc;
  }
};

TEST(ProductGfx, TheDebugFontLoadsOverTheModulesServicesAndWaitsForTheHolder) {
  DebugFontRig rig;
  ASSERT_TRUE(rig.files.started);
  ASSERT_NE(rig.draw.d, nullptr);
  const DebugFontOps* ops = course_ops()->debug_font_ops;
  ASSERT_NE(ops, nullptr);
  DebugFont* font = nullptr;
  int off_thread = 0;
  std::thread([&] { off_thread = gameplay_debug_font_open(&font, ops); }).join();
  EXPECT_EQ(off_thread, ZARN_EPERM);
  // Each condition is broken alone and then restored. The refused opens must leave the slot null,
  // since an object left behind would change what the next open does.
  rig.context->course_slots.open = 0;
  EXPECT_EQ(gameplay_debug_font_open(&font, ops), ZARN_EINVAL) << "the context is not active";
  rig.context->course_slots.open = 1;
  rig.boot->archives.service = nullptr;
  EXPECT_EQ(gameplay_debug_font_open(&font, ops), ZARN_ENODATA) << "the game's archives are not mounted";
  EXPECT_EQ(font, nullptr);
  rig.links.boot = nullptr;
  EXPECT_EQ(gameplay_debug_font_open(&font, ops), ZARN_ENODATA) << "no boot";
  rig.links.boot = rig.boot;
  rig.boot->archives.service = rig.files.service;
  // The course load opens the font long before the course's own archive cell exists.
  ASSERT_EQ(rig.loader->archive_cell, nullptr);

  ASSERT_EQ(rig.open(&font, ops), 0);
  ASSERT_NE(font, nullptr);
  ASSERT_NE(font->font, nullptr);
  EXPECT_EQ(font->loaded, 1u);
  EXPECT_EQ(font->base_size[0], 1.5f) << "the font's own scales";
  EXPECT_EQ(font->base_size[1], 0.75f);
  EXPECT_EQ(gameplay_debug_font_open(&font, ops), 0) << "opened already";

  // A load that failed keeps its job attached; the module close retires it from the engine
  // thread, which still owns the font, and no other thread does.
  int job = 0;
  // Only a non-null job pointer matters here. A plain int lies behind it, so the close must not
  // read through it.
  rig.loader->link.job = reinterpret_cast<const SourceJob*>(&job);
  std::thread([&] { off_thread = gameplay_debug_font_close(&font, ops); }).join();
  EXPECT_EQ(off_thread, ZARN_EPERM);
  // A refused close leaves the font in its slot for the owner thread to close.
  EXPECT_NE(font, nullptr);

  // The close waits while the world holder exists.
  WorldHolder* holder = (WorldHolder*)calloc(1, sizeof(WorldHolder));
  ASSERT_NE(holder, nullptr);
  rig.context->course_slots.world = holder;
  EXPECT_EQ(gameplay_debug_font_close(&font, ops), ZARN_EBUSY);
  // The holder is unlinked before it is freed, because the close looks at this pointer to decide
  // whether to wait.
  rig.context->course_slots.world = nullptr;
  free(holder);
  int rc = ZARN_EBUSY;
  // The close may need several calls. The limit turns one that stays busy into a test failure
  // instead of a hang.
  for (int i = 0; i < 1000 && rc == ZARN_EBUSY; ++i) rc = gameplay_debug_font_close(&font, ops);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(font, nullptr);
}

TEST(ProductGfx, ADebugFontLoadWithoutTheRendererFails) {
  DebugFontRig rig;
  ASSERT_TRUE(rig.files.started);
  const DebugFontOps* ops = course_ops()->debug_font_ops;
  rig.links.services.draw_context = nullptr;
  DebugFont* font = nullptr;
  EXPECT_EQ(rig.open(&font, ops), ZARN_EINVAL);
  // Unlike the opens refused for a missing archive, this one got far enough to make the font
  // object, which stays in the slot to carry the error.
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->error, ZARN_EINVAL) << "latched";
  // The next open returns the latched code and does not report busy, so a polling caller stops.
  EXPECT_EQ(gameplay_debug_font_open(&font, ops), ZARN_EINVAL);
  // The failed open leaves its object with the caller and the rig does not free it, so the test
  // has to.
  free(font);
}

}  // namespace
