/*
 * Sends commands one at a time through the render core and checks the code each returns, the state
 * the core is left in and the pixels read back from the device. The fixture adds to the command
 * fixture a 16 x 8 texture that the draws sample and a builder for lists of batched quads. Much of
 * it turns on work that stays open between commands, namely a runtime draw, a clear, an
 * antialiasing run or a deferred batch: while one is open, unrelated kinds are answered with 10
 * until its own kinds finish it. Timeouts and driver errors are injected through the wrapper, and
 * an attached capture records steps that are later replayed and compared byte for byte.
 */
#include <string.h>

#include <functional>
#include <memory>
#include <vector>

#include "tests/support/stderr_capture.h"
#include "tests/vulkan/core/command_fixture.h"
#include "vulkan/draw/capture_replay.h"
#include "vulkan/draw/runtime_draw.h"

namespace {

const uint8_t kGrey[4] = {40, 80, 120, 255};
const uint8_t kRed[4] = {255, 0, 0, 255};
const uint8_t kBlue[4] = {0, 0, 255, 255};

class ExecuteTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so it has to be asked
    // for here before its core is used.
    if (HasFatalFailure()) return;
    // The texture every draw samples, in slot 7.
    texels_.resize(16 * 8 * 4);
    // The bytes run 40, 53, 66, 79 and so on, wrapping at 256, so neighbouring channels and texels
    // differ.
    for (size_t i = 0; i < texels_.size(); i++) texels_[i] = (uint8_t)(i * 13 + 40);
    // The level is 16 * 8 * 4 = 512 bytes in rows of 64. It is a member because the command is
    // given its address, and it points into texels_.
    level_ = {texels_.data(), 16, 8, texels_.size(), 16 * 4};
    RenderCoreCommand c = cmd(RENDER_CMD_TEXTURE_OPEN);
    c.texture_slot = &tex_[7];
    c.width = 16;
    c.height = 8;
    c.levels = 1;
    c.pixel_levels = &level_;
    ASSERT_EQ(run(c), 0) << dev_.failure.message;
  }
  // n quads, each a little further right, deferred as a batch needs them.
  void quads(uint32_t n, uint32_t visibility = 0) {
    // Both lists are emptied together: packets_ points into the quads, which are destroyed here. A
    // batch still using the old packets must be over before this is called.
    quads_.clear();
    packets_.clear();
    for (uint32_t i = 0; i < n; i++) {
      // The shift starts again every 40 quads, so quad 40 lies on quad 0 and no right edge passes
      // 2.25 + 39 + 12 = 53.25.
      const float x = 2.25f + (float)(i % 40);
      quads_.emplace_back(new DrawQuad(kW, kH, x, 4.25f, x + 12.0f, 20.25f, kQuadWhite));
      quads_.back()->packet.deferred = 1;
      quads_.back()->packet.visibility = visibility;
    }
    for (auto& q : quads_) packets_.push_back(&q->packet);
  }
  // Held by pointer, so that the packet addresses in packets_ do not move with the vector's
  // elements.
  std::vector<std::unique_ptr<DrawQuad>> quads_;
  std::vector<uint8_t> texels_;
  RgbaLevel level_{};
};

TEST_F(ExecuteTest, GatesKindsAndResults) {
  EXPECT_EQ(render_core_execute(core_, nullptr, nullptr), 1);
  RenderCoreCommand c = cmd(29);
  // A value that none of the refusals here writes, so a command left untouched can be recognised.
  c.result = 77;
  EXPECT_EQ(render_core_execute(nullptr, nullptr, &c), 10);
  EXPECT_EQ(c.result, 77) << "nothing but the first step touches the command";
  EXPECT_EQ(run(c), 1);
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.failure.code, 1u);

  // An open runtime draw lets only its finishing kinds through.
  ASSERT_EQ(open_texture(0, kW, kH), 0);
  ASSERT_EQ(open_view(0, 0), 0);
  ASSERT_EQ(clear_view(views_[0], kGrey), 0);
  DrawQuad q(kW, kH, 8.25f, 4.25f, 24.25f, 20.25f, kQuadWhite);
  q.packet.visibility = 1;
  uint64_t covered = 0;
  c = cmd(RENDER_CMD_DRAW);
  c.color_view = views_[0];
  c.draw = &q.packet;
  c.sampled[0] = tex_[7];
  c.visibility_output = &covered;
  ASSERT_EQ(run(c), 0) << dev_.failure.message;
  EXPECT_EQ(c.runtime_pass_open, 1u);
  EXPECT_EQ(c.visibility_flag, 1u);
  // The quad covers the pixel centres from 8.5 to 23.5 across and from 4.5 to 19.5 down: 16 * 16 =
  // 256.
  EXPECT_EQ(covered, 256u);
  EXPECT_EQ(open_texture(1, 8, 8), 10);
  c.kind = RENDER_CMD_DRAW_FINISH;
  EXPECT_EQ(run(c), 0);
  c.kind = RENDER_CMD_DRAW_RESET;
  ASSERT_EQ(run(c), 0);
  EXPECT_EQ(c.runtime_pass_open, 0u);

  // Kind 14 on level 4 of 100 x 30.
  ASSERT_EQ(open_texture(1, 100, 30, 5), 0);
  ASSERT_EQ(open_view(1, 1, 4), 0);
  c = cmd(RENDER_CMD_LEVEL_VIEW_QUERY);
  c.view_slot = &views_[1];
  ASSERT_EQ(run(c), 0);
  // Sizes are halved per level and rounded down: 100 >> 4 = 6, and 30 >> 4 = 1.
  EXPECT_EQ(c.width, 6u);
  EXPECT_EQ(c.height, 1u);
  EXPECT_EQ(c.samples, 1u);

  // A rectangle one pixel past the width.
  c = cmd(RENDER_CMD_AA_BEGIN);
  c.color_view = views_[0];
  c.aa_mode = 1;
  const uint32_t rect[4] = {1, 0, kW, kH};
  memcpy(c.rect, rect, sizeof rect);
  EXPECT_EQ(run(c), 1);
  EXPECT_EQ(c.aa_busy, 0u);

  // A texture of another device.
  VulkanDevice other = dev_;
  // The copied self still points at dev_; set to the copy, it makes the copy a device of its own.
  other.self = &other;
  RenderTexture foreign = {};
  foreign.device = &other;
  RenderTexture* foreign_slot = &foreign;
  c = cmd(RENDER_CMD_TEXTURE_RETAIN);
  c.texture_slot = &foreign_slot;
  EXPECT_EQ(run(c), 1);

  // A retiring core runs the release kinds only.
  core_->retiring = 1;
  // Opening is refused with 12, while the two releases below still run: textures and views that
  // are out can be given back to a retiring core.
  EXPECT_EQ(open_texture(2, 8, 8), 12);
  c = cmd(RENDER_CMD_LEVEL_VIEW_RELEASE);
  c.view_slot = &views_[1];
  EXPECT_EQ(run(c), 0);
  c = cmd(RENDER_CMD_TEXTURE_RELEASE);
  c.texture_slot = &tex_[1];
  EXPECT_EQ(run(c), 0);
  EXPECT_EQ(tex_[1], nullptr);
  // Put back so that the fixture's clean-up meets an ordinary core.
  core_->retiring = 0;
}

// Each condition that blocks a query is faked by setting one field of the core or the device, and
// the query is then sent without and with a target. The answers must be the same both ways, with
// the outputs left at zero on a refusal.
TEST_F(ExecuteTest, LevelQueryIsRefusedExactlyWhereTheGatesRefuse) {
  ASSERT_EQ(open_texture(0, 100, 30, 5), 0);
  ASSERT_EQ(open_view(0, 0, 4), 0);
  ASSERT_EQ(make_target(&targets_[0]), 0);
  // Stand-ins: the gates only ask whether an object is there.
  uint64_t stand_in[64] = {};
  struct Case {
    const char* name;
    std::function<void(bool)> set;
    int want;
  };
  // A core that is not ready or is retiring answers 12; work that is still open answers 10. The
  // first entry changes nothing and shows that the query passes when no field is set.
  const Case cases[] = {
      {"quiet", [](bool) {}, 0},
      {"not ready", [&](bool on) { core_->ready = !on; }, 12},
      {"retiring", [&](bool on) { core_->retiring = on; }, 12},
      {"antialiasing busy", [&](bool on) { core_->aa.state = on ? 2 : 0; }, 10},
      {"batch textures retained", [&](bool on) { core_->retained_count = on; }, 10},
      {"batch open", [&](bool on) { core_->batch = on ? (DrawBatch*)stand_in : nullptr; }, 10},
      {"open transfer", [&](bool on) { core_->open_transfer = on ? (TransferScratch*)stand_in : nullptr; }, 10},
      {"open clear", [&](bool on) { core_->open_clear = on ? (TargetClear*)stand_in : nullptr; }, 10},
      {"runtime pass", [&](bool on) { core_->runtime_pass = on ? (DrawState*)stand_in : nullptr; }, 10},
      {"pending upload", [&](bool on) { core_->pending_upload = on ? tex_[7] : nullptr; }, 10},
      {"pending target", [&](bool on) { core_->pending_target = on ? targets_[0] : nullptr; }, 10},
      {"device recording",
       [&](bool on) { dev_.command_state = on ? ZARN_VK_COMMAND_RECORDING : ZARN_VK_COMMAND_IDLE; }, 10},
  };
  for (const Case& k : cases) {
    // The cast gives both elements one type, which a braced list in a range loop needs.
    for (RenderTarget* target : {(RenderTarget*)nullptr, targets_[0]}) {
      RenderCoreCommand c = cmd(RENDER_CMD_LEVEL_VIEW_QUERY);
      c.view_slot = &views_[0];
      k.set(true);
      EXPECT_EQ(run(c, target), k.want) << k.name;
      k.set(false);
      EXPECT_EQ(c.result, k.want) << k.name;
      EXPECT_EQ(c.width, k.want ? 0u : 6u) << k.name;
      // The expected flag is read from the case's name: the two names containing "batch" expect
      // batch_open to be 1. Renaming a case or adding one with that word changes what is checked.
      EXPECT_EQ(c.batch_open, k.want == 10 && strstr(k.name, "batch") ? 1u : 0u) << k.name;
    }
  }
  // Objects of another device and an empty slot, without and with a target (whose
  // wrapped images are re-pointed first, so a bad colour index is refused).
  VulkanDevice other = dev_;
  other.self = &other;
  RenderTexture foreign = {};
  foreign.device = &other;
  // The foreign texture borrows the real view's image, so it has an image and differs by its
  // device.
  foreign.image = texture_level_image(views_[0]);
  RenderTexture* foreign_slot = &foreign;
  TextureLevelView foreign_view = {&foreign, VK_NULL_HANDLE, 0, 1, 0};
  TextureLevelView* foreign_view_slot = &foreign_view;
  TextureLevelView* empty_view = nullptr;
  for (RenderTarget* target : {(RenderTarget*)nullptr, targets_[0]}) {
    RenderCoreCommand c = cmd(RENDER_CMD_LEVEL_VIEW_QUERY);
    c.view_slot = &foreign_view_slot;
    EXPECT_EQ(run(c, target), 1) << "a view of another device";
    c.view_slot = &views_[0];
    // The query asks about the view alone, yet a foreign texture in the other slot is refused too.
    c.texture_slot = &foreign_slot;
    EXPECT_EQ(run(c, target), 1) << "a texture of another device beside it";
    c.texture_slot = nullptr;
    c.view_slot = &empty_view;
    EXPECT_EQ(run(c, target), 1) << "no view";
    c.view_slot = &views_[0];
    c.color_index = 2;
    // A target has two colour images, so index 2 is out of range. Without a target the index is
    // not looked at and the same command succeeds.
    EXPECT_EQ(run(c, target), target ? 1 : 0);
  }
  // A failed query marks an attached capture failed.
  RenderCoreCommand attach = cmd(RENDER_CMD_CAPTURE_ATTACH);
  attach.capture_slot = &capture_;
  ASSERT_EQ(run(attach), 0);
  RenderCoreCommand c = cmd(RENDER_CMD_LEVEL_VIEW_QUERY);
  c.view_slot = &views_[0];
  ASSERT_EQ(run(c), 0);
  EXPECT_EQ(core_->capture_failed, 0u);
  c.view_slot = &empty_view;
  EXPECT_EQ(run(c), 1);
  EXPECT_EQ(core_->capture_failed, 1u);
}

TEST_F(ExecuteTest, DrawStateOpenBuildsEveryProgramOnce) {
  // The warm-up's pipelines are answered by the wrapper without compiling them, which
  // keeps this fast under the sanitizers; the modules are built for real.
  wrapper_->inject(VK_CALL_vkCreateGraphicsPipelines, VK_SUCCESS, 0, 1000);
  // The wrapper's counts are running totals, so the checks below use differences from these two.
  const uint64_t modules = calls(VK_CALL_vkCreateShaderModule);
  const uint64_t pipelines = calls(VK_CALL_vkCreateGraphicsPipelines);
  RenderCoreCommand c = cmd(RENDER_CMD_DRAW_STATE_OPEN);
  ASSERT_EQ(run(c), 0) << dev_.failure.message;
  ASSERT_NE(core_->runtime_draw, nullptr);
  EXPECT_EQ(calls(VK_CALL_vkCreateShaderModule) - modules, (uint64_t)SHADER_REGISTRY_COUNT);
  for (VkShaderModule m : core_->runtime_draw->modules) EXPECT_NE(m, (VkShaderModule)VK_NULL_HANDLE);
  const uint64_t warmed = calls(VK_CALL_vkCreateGraphicsPipelines) - pipelines;
  // Five more pipelines are warmed when the device has both the dynamic state and large points.
  EXPECT_EQ(warmed, draw_dynamic_state(&dev_) && dev_.enabled_features.largePoints ? 23u : 18u);
  // Again: the state is there and no module is built twice.
  RuntimeDraw* first = core_->runtime_draw;
  ASSERT_EQ(run(c), 0);
  EXPECT_EQ(core_->runtime_draw, first);
  EXPECT_EQ(calls(VK_CALL_vkCreateShaderModule) - modules, (uint64_t)SHADER_REGISTRY_COUNT);
  wrapper_->state().injections[VK_CALL_vkCreateGraphicsPipelines] = VkWrapperInjection{};
  // A module the driver refuses fails the command with the driver's code and detail.
  RuntimeDraw* none = nullptr;
  // The core's pointer becomes null, so the command has to build a state again. The finished one
  // stays reachable through first and is put back further down.
  std::swap(none, core_->runtime_draw);
  // Three modules are let through and the fourth is refused, so the failure comes in the middle of
  // the build.
  wrapper_->inject(VK_CALL_vkCreateShaderModule, VK_ERROR_OUT_OF_HOST_MEMORY, 3);
  {
    StderrCapture quiet;
    EXPECT_EQ(run(c), ZARN_VK_NATIVE);
  }
  EXPECT_EQ(c.failure.code, (uint32_t)ZARN_VK_NATIVE);
  EXPECT_STREQ(c.failure.label, dev_.failure.label);
  // Whatever the failed attempt left in the core is closed before the pointer is overwritten,
  // which would otherwise lose it.
  EXPECT_EQ(runtime_draw_close(&dev_, &core_->runtime_draw), 0);
  core_->runtime_draw = first;
  // Like every kind, it waits for an idle device.
  dev_.command_state = ZARN_VK_COMMAND_RECORDING;
  EXPECT_EQ(run(c), 10);
  dev_.command_state = ZARN_VK_COMMAND_IDLE;
}

TEST_F(ExecuteTest, TargetTexturesFollowTheColourIndex) {
  // A reference to the fixture's slot, so a target made or closed through it is seen by the
  // fixture as well.
  RenderTarget*& t = targets_[0];
  RenderCoreCommand c = cmd(RENDER_CMD_TARGET_TEXTURE_OPEN);
  c.texture_slot = &tex_[0];
  EXPECT_EQ(run(c), 12) << "no target";
  ASSERT_EQ(make_target(&t), 0);
  // Attachment 0 is the current colour image, 1 the other colour image and 2 the depth; 3 names
  // nothing and is refused with 12, unlike a bad colour index, which gives 1.
  c.attachment = 3;
  EXPECT_EQ(run(c, t), 12);
  c.attachment = 0;
  c.color_index = 2;
  EXPECT_EQ(run(c, t), 1);
  c.color_index = 0;
  ASSERT_EQ(run(c, t), 0);
  EXPECT_EQ(t->attached_views, 1u);
  EXPECT_EQ(render_texture_image(tex_[0]), &t->color[0]);
  c.texture_slot = &tex_[1];
  c.attachment = 2;
  ASSERT_EQ(run(c, t), 0);
  c.texture_slot = &tex_[2];
  c.attachment = 1;
  ASSERT_EQ(run(c, t), 0);
  EXPECT_EQ(render_texture_image(tex_[2]), &t->color[1]);
  // A re-pointing kind with colour index 1 makes the other image current.
  c = cmd(RENDER_CMD_LEVEL_VIEW_QUERY);
  ASSERT_EQ(open_view(0, 0), 0);
  c.view_slot = &views_[0];
  c.color_index = 1;
  // The query itself has nothing to do with these textures: passing the target with index 1 is
  // enough to swap the images behind textures 0 and 2, while the depth texture stays as it was.
  ASSERT_EQ(run(c, t), 0);
  EXPECT_EQ(render_texture_image(tex_[0]), &t->color[1]);
  EXPECT_EQ(render_texture_image(tex_[1]), &t->depth);
  EXPECT_EQ(render_texture_image(tex_[2]), &t->color[0]) << "the other colour image";
  EXPECT_EQ(render_target_close(core_, &t), RENDER_BUSY) << "views of the target are out";
  c = cmd(RENDER_CMD_LEVEL_VIEW_RELEASE);
  c.view_slot = &views_[0];
  ASSERT_EQ(run(c), 0);
  for (int i = 0; i < 3; i++) {
    c = cmd(RENDER_CMD_TEXTURE_RELEASE);
    c.texture_slot = &tex_[i];
    ASSERT_EQ(run(c), 0);
  }
  EXPECT_EQ(t->attached_views, 0u);
  EXPECT_EQ(t->views, nullptr);
  // This link names the target but was never put on its list, so releasing it is refused.
  TargetViewLink stray = {};
  stray.target = t;
  EXPECT_EQ(target_texture_release(&stray), 1);
}

TEST_F(ExecuteTest, CaptureSurvivesATimedOutClearButNotAFailedOne) {
  ASSERT_EQ(open_texture(0, kW, kH), 0);
  ASSERT_EQ(open_view(0, 0), 0);
  RenderCoreCommand c = cmd(RENDER_CMD_CAPTURE_ATTACH);
  c.capture_slot = &capture_;
  ASSERT_EQ(run(c), 0);
  EXPECT_EQ(core_->capture, capture_);
  // The clear is submitted but its wait times out, so it stays open and unfinished. That is not a
  // failure for the capture, whose step is committed once the poll finds the clear done.
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1, true);
  c = cmd(RENDER_CMD_CLEAR_BEGIN);
  c.color_view = views_[0];
  c.clear = &clear_;
  c.clear_flags = 1;
  memcpy(c.clear_color, kRed, 4);
  ASSERT_EQ(run(c), 13);
  EXPECT_EQ(c.clear_open, 1u);
  EXPECT_EQ(c.clear_complete, 0u);
  EXPECT_EQ(core_->capture_failed, 0u);
  EXPECT_EQ(open_texture(1, 8, 8), 10) << "only the clear's own kinds";
  c.kind = RENDER_CMD_CLEAR_POLL;
  ASSERT_EQ(run(c), 0);
  EXPECT_EQ(c.clear_complete, 1u);
  EXPECT_EQ(core_->capture_step_state, 0u) << "the clear step is committed";
  c.kind = RENDER_CMD_CLEAR_CLOSE;
  ASSERT_EQ(run(c), 0);
  EXPECT_EQ(core_->open_clear, nullptr);

  // A clear refused after its step opened marks the capture failed.
  c = cmd(RENDER_CMD_CLEAR_BEGIN);
  c.color_view = views_[0];
  c.clear = &clear_;
  c.clear_flags = 1;
  c.clear_flags = 9;
  EXPECT_NE(run(c), 0);
  EXPECT_EQ(core_->capture_failed, 1u);
  // The flags are valid again, so the refusal now comes from the failed capture. Releasing the
  // capture below lets clears through once more.
  c.clear_flags = 1;
  EXPECT_EQ(run(c), 10) << "a failed capture takes no new step";
  c = cmd(RENDER_CMD_CAPTURE_RELEASE);
  c.capture_slot = &capture_;
  ASSERT_EQ(run(c), 0);
  EXPECT_EQ(capture_, nullptr);
  EXPECT_EQ(core_->capture, nullptr);
  ASSERT_EQ(clear_view(views_[0], kRed), 0);
}

TEST_F(ExecuteTest, BatchItemChecks) {
  ASSERT_EQ(open_texture(0, kW, kH), 0);
  ASSERT_EQ(open_view(0, 0), 0);
  ASSERT_EQ(clear_view(views_[0], kGrey), 0);
  quads(RENDER_BATCH_MAX_ITEMS + 1);
  RenderCoreCommand c = batch(views_[0], RENDER_BATCH_MAX_ITEMS + 1);
  c.sampled[0] = tex_[7];
  EXPECT_EQ(run(c), 1);
  EXPECT_EQ(c.batch_open, 0u);
  quads(4);
  packets_.clear();
  for (auto& q : quads_) packets_.push_back(&q->packet);
  // From here a single field is wrong at a time, and it is put back before the next check, so each
  // refusal has one cause.
  quads_[1]->packet.deferred = 0;
  c = batch(views_[0], 4);
  c.sampled[0] = tex_[7];
  EXPECT_EQ(run(c), 1) << "every batched packet carries the batch profile";
  quads_[1]->packet.deferred = 1;
  quads_[2]->packet.readback = 1;
  EXPECT_EQ(run(c), 1);
  quads_[2]->packet.readback = 0;
  quads_[3]->packet.visibility = 2;
  EXPECT_EQ(run(c), 1);
  quads_[3]->packet.visibility = 1;
  c.visibility = nullptr;
  EXPECT_EQ(run(c), 1) << "a visibility request needs the buffer";

  // Under a capture only all or none of the items ask for visibility.
  RenderCoreCommand attach = cmd(RENDER_CMD_CAPTURE_ATTACH);
  attach.capture_slot = &capture_;
  ASSERT_EQ(run(attach), 0);
  // Item 3 still asks for visibility from the checks above while items 0 to 2 do not; that mixture
  // is what is refused here.
  c = batch(views_[0], 4);
  c.sampled[0] = tex_[7];
  EXPECT_EQ(run(c), 1);
  EXPECT_EQ(core_->capture_failed, 1u) << "a refused batch fails the capture";
}

TEST_F(ExecuteTest, SharedTextureIsRetainedOnceAndStampsWrap) {
  ASSERT_EQ(open_texture(0, kW, kH), 0);
  ASSERT_EQ(open_view(0, 0), 0);
  ASSERT_EQ(clear_view(views_[0], kGrey), 0);
  quads(RENDER_BATCH_MAX_ITEMS);
  // Each item has three texture places, so item i starts at i * 3; only its first place is filled,
  // with the same texture throughout.
  std::vector<RenderTexture*> textures(RENDER_BATCH_MAX_ITEMS * 3, nullptr);
  for (uint32_t i = 0; i < RENDER_BATCH_MAX_ITEMS; i++) textures[i * 3] = tex_[7];
  // A stamp marks the textures already met in the current batch. Counting on from the largest
  // value would wrap to 0, so the old marks are cleared and the count restarts at 1; a mark left
  // at its old value could match a later batch and have a texture taken for already retained.
  core_->dedup_stamp = UINT32_MAX;
  core_->dedup_stamps[5] = UINT32_MAX;
  RenderCoreCommand c = batch(views_[0], RENDER_BATCH_MAX_ITEMS);
  c.item_textures = textures.data();
  const uint32_t before = render_texture_refs(tex_[7]);
  ASSERT_EQ(run(c), 0) << dev_.failure.message;
  EXPECT_EQ(core_->dedup_stamp, 1u) << "the stamps restart after the full mark";
  EXPECT_EQ(core_->dedup_stamps[5], 0u);
  // The batch ended the frame itself (not deferred): everything is released already.
  EXPECT_EQ(core_->retained_count, 0u);
  EXPECT_EQ(render_texture_refs(tex_[7]), before);

  c.deferral_allowed = 1;
  ASSERT_EQ(run(c), 0);
  EXPECT_EQ(c.batch_deferred, 1u);
  EXPECT_EQ(core_->dedup_stamp, 2u);
  // The texture is named by every item but retained once, so its count rises by one and falls back
  // at the frame end.
  EXPECT_EQ(core_->retained_count, 1u);
  EXPECT_EQ(render_texture_refs(tex_[7]), before + 1);
  RenderCoreCommand end = cmd(RENDER_CMD_FRAME_END);
  ASSERT_EQ(run(end), 0);
  EXPECT_EQ(end.batch_open, 0u);
  EXPECT_EQ(end.batch_deferred, 0u);
  EXPECT_EQ(render_texture_refs(tex_[7]), before);
}

// The same three quads are drawn twice, first waited for at once and then deferred. The first run
// supplies the pixels and the coverage that the deferred one must reproduce after its frame end.
TEST_F(ExecuteTest, DeferredBatchIsWaitedForAtFrameEnd) {
  RenderTarget*& t = targets_[0];
  target_view(&t, 0, kGrey);
  quads(3, 1);
  RenderCoreCommand c = batch(views_[0], 3);
  c.sampled[0] = tex_[7];
  ASSERT_EQ(run(c), 0) << dev_.failure.message;
  const std::vector<uint8_t> direct = read(views_[0]);
  ASSERT_EQ(visibility_[1].flag, 1u);
  const uint64_t covered = visibility_[1].value;
  EXPECT_GT(covered, 0u);

  // Cleared again, so the picture compared at the end can only come from the deferred batch.
  ASSERT_EQ(clear_view(views_[0], kGrey), 0);
  const uint64_t draws = t->draw_generation;
  c = batch(views_[0], 3);
  c.sampled[0] = tex_[7];
  c.deferral_allowed = 1;
  const uint64_t waits = calls(VK_CALL_vkWaitForFences);
  ASSERT_EQ(run(c), 0);
  EXPECT_EQ(calls(VK_CALL_vkWaitForFences), waits) << "a deferred batch returns at once";
  EXPECT_EQ(c.batch_deferred, 1u);
  EXPECT_EQ(visibility_[1].flag, 0u);
  EXPECT_EQ(open_texture(1, 8, 8), 10) << "only the frame end";
  // Nothing recorded points into the command's memory.
  for (auto& q : quads_) std::fill(q->vertices.begin(), q->vertices.end(), 1e30f);
  // The frame end has to name the same items as the batch it finishes. Two instead of three is
  // refused, and the batch stays open for a correct one.
  RenderCoreCommand end = batch(views_[0], 2);
  end.kind = RENDER_CMD_FRAME_END;
  EXPECT_EQ(run(end), 1) << "another item count";
  EXPECT_EQ(end.batch_deferred, 1u);
  // Items that are not the deferred batch's: each refused, the batch kept.
  DrawPacket& second = quads_[1]->packet;
  struct Edit {
    const char* name;
    std::function<void(RenderCoreCommand&, bool)> edit;
  };
  // Each edit is called with true to spoil the frame end and with false to undo it. Half of them
  // change the shared second packet, not the command.
  const Edit edits[] = {
      {"fewer visibility requests", [&](RenderCoreCommand&, bool on) { second.visibility = on ? 0 : 1; }},
      {"visibility request 2", [&](RenderCoreCommand&, bool on) { second.visibility = on ? 2 : 1; }},
      {"a source readback", [&](RenderCoreCommand&, bool on) { second.readback = on; }},
      {"another batch profile", [&](RenderCoreCommand&, bool on) { second.deferred = on ? 0 : 1; }},
      {"no visibility buffer", [&](RenderCoreCommand& e, bool on) { e.visibility = on ? nullptr : visibility_.data(); }},
      {"no items", [&](RenderCoreCommand& e, bool on) { e.items = on ? nullptr : packets_.data(); }},
  };
  for (const Edit& k : edits) {
    end = batch(views_[0], 3);
    end.kind = RENDER_CMD_FRAME_END;
    k.edit(end, true);
    EXPECT_EQ(run(end), 1) << k.name;
    // The packet is shared by all cases and by the final frame end, so a change left in place
    // would make those fail for the wrong reason.
    k.edit(end, false);
    EXPECT_EQ(end.batch_deferred, 1u) << k.name;
    EXPECT_EQ(core_->deferred_items, 3u) << k.name;
  }
  end = batch(views_[0], 3);
  end.kind = RENDER_CMD_FRAME_END;
  ASSERT_EQ(run(end), 0) << dev_.failure.message;
  EXPECT_EQ(end.batch_deferred, 0u);
  // The count in draws was taken after the first batch, so it shows the three deferred items
  // alone.
  EXPECT_EQ(t->draw_generation, draws + 3) << "every item is accounted at the frame end";
  for (uint32_t i = 0; i < 3; i++) {
    EXPECT_EQ(visibility_[i].flag, 1u);
  }
  EXPECT_EQ(visibility_[1].value, covered);
  EXPECT_EQ(read(views_[0]), direct);
}

TEST_F(ExecuteTest, AFailedAddKeepsTheDrawsBeforeIt) {
  RenderTarget*& t = targets_[0];
  target_view(&t, 0, kGrey);
  const uint64_t draws = t->draw_generation, content = t->content_epoch;
  quads(10);
  quads_[5]->packet.kind = 77;  // refused by admission
  RenderCoreCommand c = batch(views_[0], 10);
  c.sampled[0] = tex_[7];
  const int rc = run(c, t);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(c.batch_open, 0u) << "the frame was ended";
  // Items 0 to 4 went in before item 5 was refused, so five draws are accounted; items 5 to 9
  // leave no trace in either counter.
  EXPECT_EQ(t->draw_generation, draws + 5);
  EXPECT_EQ(t->content_epoch, content + 5);
  EXPECT_EQ(t->uncertain, 0u);
  std::vector<uint8_t> pixels = read(views_[0]);
  // Pixel (4, 8) lies in the first quad, which spans 2.25 to 14.25 across and 4.25 to 20.25 down.
  EXPECT_NE(memcmp(&pixels[(8 * kW + 4) * 4], kGrey, 4), 0) << "the first draws are there";
}

// The very first item is refused, so no draw reaches the target. The clear colour sent with the
// batch must still cover every pixel in place of the grey.
TEST_F(ExecuteTest, AFailedBatchWithTheClearFlagShowsTheClearColour) {
  ASSERT_EQ(open_texture(0, kW, kH), 0);
  ASSERT_EQ(open_view(0, 0), 0);
  ASSERT_EQ(clear_view(views_[0], kGrey), 0);
  quads(3);
  quads_[0]->packet.kind = 77;
  RenderCoreCommand c = batch(views_[0], 3);
  c.sampled[0] = tex_[7];
  c.clear_flags = 1;
  memcpy(c.clear_color, kBlue, 4);
  EXPECT_NE(run(c), 0);
  EXPECT_EQ(c.batch_open, 0u);
  EXPECT_EQ(core_->fallback_clear.active, 0u);
  std::vector<uint8_t> want;
  for (uint32_t i = 0; i < kW * kH; i++) want.insert(want.end(), kBlue, kBlue + 4);
  EXPECT_EQ(read(views_[0]), want);

  // A clear colour needs a plain colour target and no depth.
  c.clear_flags = 2;
  EXPECT_EQ(run(c), 1);
}

// A capture is attached before a clear, a batch, a single draw and an antialiasing run. The
// picture is read back, the target is bound, which takes the capture off the core, and the capture
// is then replayed; the replay must give the same bytes.
TEST_F(ExecuteTest, ABatcherFrameUnderCaptureReplaysToTheSameBytes) {
  RenderTarget*& t = targets_[0];
  target_view(&t, 0, kGrey);
  RenderCoreCommand c = cmd(RENDER_CMD_CAPTURE_ATTACH);
  c.capture_slot = &capture_;
  ASSERT_EQ(run(c), 0);
  ASSERT_EQ(clear_view(views_[0], kRed), 0);
  quads(4);
  c = batch(views_[0], 4);
  c.sampled[0] = tex_[7];
  c.deferral_allowed = 1;
  ASSERT_EQ(run(c, t), 0) << dev_.failure.message;
  EXPECT_EQ(c.batch_deferred, 0u) << "a capture takes whole steps only";
  EXPECT_EQ(c.batch_open, 0u);
  DrawQuad single(kW, kH, 30.25f, 2.25f, 60.25f, 30.25f, kQuadWhite);
  c = cmd(RENDER_CMD_DRAW);
  c.color_view = views_[0];
  c.draw = &single.packet;
  c.sampled[0] = tex_[7];
  ASSERT_EQ(run(c, t), 0) << dev_.failure.message;
  // The single draw leaves the runtime pass open, which would block the antialiasing command that
  // follows.
  c.kind = RENDER_CMD_DRAW_RESET;
  ASSERT_EQ(run(c), 0);
  c = cmd(RENDER_CMD_AA_BEGIN);
  c.color_view = views_[0];
  c.aa_mode = 1;
  const uint32_t rect[4] = {4, 4, 48, 32};
  memcpy(c.rect, rect, sizeof rect);
  const uint64_t content = t->content_epoch;
  ASSERT_EQ(run(c, t), 0) << dev_.failure.message;
  EXPECT_EQ(t->content_epoch, content + 1) << "the antialiasing is accounted on the target";
  EXPECT_EQ(c.aa_busy, 0u);
  EXPECT_EQ(c.aa_slots_present, 1u);
  EXPECT_EQ(core_->capture_failed, 0u);
  const std::vector<uint8_t> original = read(views_[0]);

  // Binding the target seals the capture into the binding.
  TargetBinding binding = {};
  ASSERT_EQ(render_target_bind(core_, t, 0, &binding), 0) << core_->report.detail;
  ASSERT_EQ(binding.capture, capture_);
  EXPECT_EQ(core_->capture, nullptr);
  std::vector<int> kinds;
  for (const CaptureStep* s = frame_capture_first_step(capture_); s; s = capture_step_next(s)) {
    kinds.push_back(capture_step_kind(s));
  }
  // The second batch step is the single draw, which the capture records as a batch too. The reset
  // and the readback leave no step.
  EXPECT_EQ(kinds, (std::vector<int>{CAPTURE_STEP_CLEAR, CAPTURE_STEP_BATCH, CAPTURE_STEP_BATCH, CAPTURE_STEP_AA}));
  RuntimeDraw* replay_draw = nullptr;
  CaptureReplay* replay = nullptr;
  ASSERT_EQ(capture_replay_create(&replay, &dev_, capture_, &replay_draw), 0);
  // Replayed twice, so that a run which depends on what the one before it left behind would show.
  for (int run_index = 0; run_index < 2; run_index++) {
    ASSERT_EQ(capture_replay_start(replay), 0) << dev_.failure.message;
    GpuImage* image = nullptr;
    ASSERT_EQ(capture_replay_target_acquire(replay, &image), 0);
    std::vector<uint8_t> got(original.size());
    TransferScratch s = {};
    ASSERT_EQ(images_readback(&dev_, &s, image, nullptr, got.data(), got.size(), nullptr, 0), 0);
    ASSERT_EQ(transfer_close(&dev_, &s), 0);
    EXPECT_EQ(got, original) << "run " << run_index;
    ASSERT_EQ(capture_replay_target_release(replay, image), 0);
  }
  ASSERT_EQ(capture_replay_destroy(&replay), 0);
  // The draw state was handed to the replay by address and is not closed with it, so it is closed
  // here, after the replay that used it.
  ASSERT_EQ(runtime_draw_close(&dev_, &replay_draw), 0);
  ASSERT_EQ(render_target_unbind(&binding), 0);
  EXPECT_EQ(capture_, nullptr) << "unbinding destroys the capture";
}

}  // namespace

namespace {

TEST_F(ExecuteTest, AntialiasingContinuesAfterATimeoutAndAborts) {
  RenderTarget*& t = targets_[0];
  target_view(&t, 0, kGrey);
  ASSERT_EQ(clear_view(views_[0], kRed), 0);
  RenderCoreCommand c = cmd(RENDER_CMD_AA_BEGIN);
  c.color_view = views_[0];
  c.aa_mode = 1;
  c.aa_slot = 1;
  const uint32_t rect[4] = {0, 0, kW, kH};
  memcpy(c.rect, rect, sizeof rect);
  const uint32_t refs = render_texture_refs(tex_[0]);
  const uint64_t content = t->content_epoch;
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1, true);
  ASSERT_EQ(run(c, t), 13);
  EXPECT_EQ(c.aa_busy, 1u);
  // One bit for each slot: slot 1 gives 1 << 1 = 2, where the capture test's antialiasing gave 1.
  EXPECT_EQ(c.aa_slots_present, 2u);
  EXPECT_EQ(render_texture_refs(tex_[0]), refs + 1) << "the view is held while the machine runs";
  EXPECT_EQ(open_texture(1, 8, 8), 10);
  // A fresh command is enough to go on, because the unfinished run is kept in the core and not in
  // the command that began it.
  RenderCoreCommand next = cmd(RENDER_CMD_AA_CONTINUE);
  ASSERT_EQ(run(next), 0) << dev_.failure.message;
  EXPECT_EQ(next.aa_busy, 0u);
  EXPECT_EQ(t->content_epoch, content + 1);
  EXPECT_EQ(render_texture_refs(tex_[0]), refs);
  EXPECT_EQ(run(next), 1) << "nothing to continue";

  // An abort while the application is in flight drops the view and trusts nothing written.
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1, true);
  // The first run ended cleanly, so the same command can begin another, which is left in flight
  // for the abort.
  ASSERT_EQ(run(c, t), 13);
  RenderCoreCommand abort = cmd(RENDER_CMD_AA_ABORT);
  ASSERT_EQ(run(abort), 0) << dev_.failure.message;
  EXPECT_EQ(abort.aa_busy, 0u);
  EXPECT_EQ(abort.aa_slots_present, 0u);
  EXPECT_EQ(render_texture_refs(tex_[0]), refs);
  // The aborted work may have written part of the image, so the target is marked uncertain; the
  // run that was continued to its end raised the content epoch instead.
  EXPECT_EQ(t->uncertain, 1u);
  EXPECT_EQ(open_texture(1, 8, 8), 0) << "the core takes commands again";
}

}  // namespace
