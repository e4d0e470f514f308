// Render-state records applied to the batcher: only what changed is sent, the refused bit,
// blend presets, texture selectors and the state stack.
#include <gtest/gtest.h>

#include <string.h>

#include "gfx/draw/draw_state.h"
#include "host/common/status.h"
#include "tests/support/draw_rig.h"

namespace {

// Applies render-state records to a batcher through a draw context and checks what reaches the
// pipeline, the samplers and the stages. The context remembers the record it applied last, and the
// batcher counts its state writes, so a repeat can be shown to send nothing. A failure sets the
// context's sticky error, and later applies are refused while it holds. The tests put local
// texture slots into the context's table and take them out before they return, because the rig is
// destroyed after those locals.
TEST(RenderState, ARecordAppliedTwiceSendsNothingTheSecondTime) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  TextureSlot slot = {};
  slot.image = 0x4440;
  rig.d->textures.slots[7] = &slot;
  RenderStateRecord r = render_state_default_record();
  r.state ^= 0x3u | (1u << 29);
  // The preset sits in bits 2..6 of the blend word. Preset 5 gives source factor 6 and destination
  // factor 7, as checked below.
  r.blend = (r.blend & ~(0x1Fu << 2)) | (5u << 2);
  r.textures[1] = 7;
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  draw_context_set_colour_register(rig.d, 1, colour);
  ASSERT_EQ(draw_context_apply_state(rig.d, &r, nullptr), 1);
  EXPECT_EQ(rig.batcher->stage_images[1], 0x4440u);
  EXPECT_EQ(rig.batcher->pipeline.source_factor, 6u);
  EXPECT_EQ(rig.batcher->pipeline.destination_factor, 7u);
  EXPECT_EQ(rig.producer.count(RENDER_KIND_IMAGE_USABLE), 1u);
  // Both counters are taken after the first apply: state writes cover the pipeline values,
  // recorded calls cover the image commands.
  const uint64_t writes = rig.batcher->state_writes;
  const size_t calls = rig.producer.calls().size();
  ASSERT_EQ(draw_context_apply_state(rig.d, &r, nullptr), 1);
  EXPECT_EQ(rig.batcher->state_writes, writes);
  EXPECT_EQ(rig.producer.calls().size(), calls);
  rig.d->textures.slots[7] = nullptr;
}

// The record applied last, applied again after something under it changed: an image bound
// behind its back is unbound, a changed constant colour is sent, a refused record fails.
TEST(RenderState, TheAppliedRecordAgainStillSeesWhatChangedUnderIt) {
  enum { IMAGE, COLOUR, REFUSED };
  for (int c : {IMAGE, COLOUR, REFUSED}) {
    DrawRig rig;
    ASSERT_TRUE(rig.started);
    RenderStateRecord r = render_state_default_record();
    ASSERT_EQ(draw_context_apply_state(rig.d, &r, nullptr), 1) << c;
    r = rig.d->applied;  // with the view index the apply kept
    const float colour[4] = {0.5f, 0.25f, 1.0f, 0.0f};
    if (c == IMAGE) {
      ASSERT_EQ(graphics_batcher_bind_stage(rig.batcher, 2, 0x4440), 1);
    }
    if (c == COLOUR) draw_context_set_colour_register(rig.d, 0, colour);
    if (c == REFUSED) {
      r.state |= RENDER_STATE_REFUSED_BIT;
      // The context's own copy gets the bit as well, so the two records are equal. An apply that
      // returned early on equality would miss the refusal.
      rig.d->applied = r;
    }
    const uint64_t writes = rig.batcher->state_writes;
    EXPECT_EQ(draw_context_apply_state(rig.d, &r, nullptr), c == REFUSED ? 0 : 1) << c;
    EXPECT_EQ(draw_context_failed(rig.d), c == REFUSED) << c;
    EXPECT_EQ(rig.batcher->stage_images[2], 0u) << c;
    EXPECT_EQ(memcmp(rig.d->colours[2], c == COLOUR ? colour : rig.d->colours[0], sizeof colour), 0) << c;
    // The comparison adds 1 for the colour case alone. Unbinding the stray image on stage 2 does
    // not count as a state write.
    EXPECT_EQ(rig.batcher->state_writes, writes + (c == COLOUR)) << c;
  }
}

TEST(RenderState, ASelectorWhoseSlotChangedIsBoundAgain) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  TextureSlot first = {}, second = {};
  first.image = 0x1110;
  second.image = 0x2220;
  rig.d->textures.slots[3] = &first;
  RenderStateRecord r = render_state_default_record();
  r.textures[0] = 3;
  ASSERT_EQ(draw_context_apply_state(rig.d, &r, nullptr), 1);
  EXPECT_EQ(rig.batcher->stage_images[0], 0x1110u);
  rig.d->textures.slots[3] = &second;
  // The record is the same and still says selector 3, but the slot behind it now holds another
  // image. What is bound has to be judged by the image, not by the selector.
  ASSERT_EQ(draw_context_apply_state(rig.d, &r, nullptr), 1);
  EXPECT_EQ(rig.batcher->stage_images[0], 0x2220u);
  // With the command's held slots the block's slot wins over the selector.
  TextureSlot* block[4] = {&first, nullptr, nullptr, nullptr};
  ASSERT_EQ(draw_context_apply_state(rig.d, &r, block), 1);
  EXPECT_EQ(rig.batcher->stage_images[0], 0x1110u);
  rig.d->textures.slots[3] = nullptr;
}

TEST(RenderState, Bit28FailsAfterTheEarlyFieldsAndLatches) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  RenderStateRecord r = render_state_default_record();
  const RenderStateRecord applied = rig.d->applied;
  // Stage 0 clamps U, the stencil mode is 2, stencil enable and the mask bit flip.
  r.state = (r.state & ~(7u << 23)) | (2u << 23) | 0x1u | (1u << 8) | RENDER_STATE_REFUSED_BIT;
  r.state ^= 1u << 22;
  const uint32_t enable_before = rig.batcher->pipeline.stencil_enable;
  const uint32_t mask_before = rig.batcher->pipeline.stencil_mask;
  // The refusal comes midway. The clamp code 2 and the stencil mode, 2 turned into 9, have already
  // reached the batcher, while the enable and mask values have not. The remembered record stays
  // the old one, so it no longer describes the batcher exactly.
  EXPECT_EQ(draw_context_apply_state(rig.d, &r, nullptr), 0);
  EXPECT_EQ(rig.d->sticky_error, 1);
  EXPECT_EQ(rig.batcher->samplers.address_u[0], 2u);
  EXPECT_EQ(rig.batcher->pipeline.stencil_mode, 9u);
  EXPECT_EQ(rig.batcher->pipeline.stencil_enable, enable_before);
  EXPECT_EQ(rig.batcher->pipeline.stencil_mask, mask_before);
  EXPECT_EQ(rig.d->applied.state, applied.state);
  // Latched: nothing more is applied.
  RenderStateRecord plain = render_state_default_record();
  plain.state ^= 0x4u;
  const uint64_t writes = rig.batcher->state_writes;
  // This record has no refused bit and would be accepted on its own; the sticky error alone stops
  // it, before any write.
  EXPECT_EQ(draw_context_apply_state(rig.d, &plain, nullptr), 0);
  EXPECT_EQ(rig.batcher->state_writes, writes);
}

// Each case changes one field of a record and reads one pipeline value through a member pointer.
// State bits are flipped against the default, blend fields are masked out and replaced: 0xAB << 7
// under the mask 0xFF << 7 arrives as 0xAB.
TEST(RenderState, FieldsReachTheBatcherWithTheirCodes) {
  struct Case {
    const char* what;
    uint32_t state_xor, blend_set, blend_mask;
    uint32_t BatcherPipelineState::*field;
    uint32_t want;
  } cases[] = {
      {"preset 11 keeps the factors", 0, 11u << 2, 0x1Fu << 2, &BatcherPipelineState::source_factor, 6},
      {"preset 11 sets the mode", 0, 11u << 2, 0x1Fu << 2, &BatcherPipelineState::blend_mode, 7},
      {"preset 23", 0, 23u << 2, 0x1Fu << 2, &BatcherPipelineState::destination_factor, 10},
      {"preset 22 flag", 0, 22u << 2, 0x1Fu << 2, &BatcherPipelineState::preset_flag, 1},
      {"cull 2", 0, 2, 3, &BatcherPipelineState::cull_mode, 2},
      {"test function 3", 0, 3u << 15, 3u << 15, &BatcherPipelineState::depth_function, 4},
      {"write bit", 0, 1u << 17, 1u << 17, &BatcherPipelineState::depth_write, 0},
      {"operation 3", 0, 3u << 18, 7u << 18, &BatcherPipelineState::blend_operation, 6},
      {"function A 1", 1u << 9, 0, 0, &BatcherPipelineState::stencil_function_a, 2},
      {"reference byte", 0, 0xABu << 7, 0xFFu << 7, &BatcherPipelineState::reference_byte, 0xAB},
  };
  for (const Case& c : cases) {
    DrawRig rig;
    ASSERT_TRUE(rig.started);
    // First a record with preset 5, so that a later preset without factors shows it keeps them.
    RenderStateRecord r = render_state_default_record();
    // Preset 5 leaves 6 in the source factor. Preset 11 brings no factors of its own, so the 6
    // still being there afterwards shows that it kept them.
    r.blend = (r.blend & ~(0x1Fu << 2)) | (5u << 2);
    ASSERT_EQ(draw_context_apply_state(rig.d, &r, nullptr), 1) << c.what;
    r.state ^= c.state_xor;
    r.blend = (r.blend & ~c.blend_mask) | c.blend_set;
    ASSERT_EQ(draw_context_apply_state(rig.d, &r, nullptr), 1) << c.what;
    EXPECT_EQ(rig.batcher->pipeline.*c.field, c.want) << c.what;
  }
}

TEST(RenderState, SelectorsOutOfTheTable) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  TextureSlot zero = {};
  zero.image = 0x7770;
  rig.d->textures.slots[0] = &zero;
  // The table ends at 2047. Selector 2048 is refused and leaves the stage empty, 2049 binds the
  // image of slot 0, and -1 succeeds by unbinding the stage.
  EXPECT_EQ(draw_context_bind_texture(rig.d, 0, 2048), 0);
  EXPECT_EQ(rig.batcher->stage_images[0], 0u);
  EXPECT_EQ(draw_context_bind_texture(rig.d, 0, 2049), 1);
  EXPECT_EQ(rig.batcher->stage_images[0], 0x7770u);
  EXPECT_EQ(draw_context_bind_texture(rig.d, 0, -1), 1);
  EXPECT_EQ(rig.batcher->stage_images[0], 0u);
  RenderStateRecord r = render_state_default_record();
  r.textures[2] = 2048;
  // Inside a record the same selector fails the whole apply and sets the sticky error.
  EXPECT_EQ(draw_context_apply_state(rig.d, &r, nullptr), 0);
  EXPECT_EQ(rig.d->sticky_error, 1);
  rig.d->textures.slots[0] = nullptr;
}

TEST(RenderState, AMovieSlotMustRefreshBeforeItsImageIsBound) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  int movie = 0;
  TextureSlot slot = {};
  slot.image = 0x8880;
  slot.movie = &movie;
  rig.d->textures.slots[9] = &slot;
  // No refresh function is installed yet, so the movie slot is refused although it already has an
  // image, and the stage stays empty.
  EXPECT_EQ(draw_context_bind_texture(rig.d, 1, 9), 0);
  EXPECT_EQ(rig.batcher->stage_images[1], 0u);
  static int refreshed;
  // A refresh that returns 0 counts as success. The counter is static because the lambda cannot
  // capture.
  const TextureMovieOps movies = {nullptr, [](void*, void*) {
                                    ++refreshed;
                                    return 0;
                                  }};
  const TextureMovieOps* before = texture_movie_ops_install(&movies);
  EXPECT_EQ(draw_context_bind_texture(rig.d, 1, 9), 1);
  EXPECT_EQ(rig.batcher->stage_images[1], 0x8880u);
  EXPECT_EQ(refreshed, 1);
  // The table is a local, so the earlier one goes back before the test ends.
  texture_movie_ops_install(before);
  rig.d->textures.slots[9] = nullptr;
}

TEST(RenderState, TheStackHoldsFourRecords) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  EXPECT_EQ(draw_context_state_pop(rig.d), ZARN_EBUSY);
  rig.d->state->blend = 0x1234;
  // The first of the four records is in use from the start, which leaves three pushes. Each push
  // copies the current record, so the blend value 0x1234 is still there at the top.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(draw_context_state_push(rig.d), 0) << i;
  EXPECT_EQ(rig.d->state->blend, 0x1234u);
  EXPECT_FALSE(draw_context_state_can_push(rig.d));
  EXPECT_EQ(draw_context_state_push(rig.d), ZARN_EBUSY);
  // The refused fourth push left the current record at index 3, the last one.
  EXPECT_EQ(rig.d->state, &rig.renderer()->states[3]);
}

TEST(RenderState, DefaultsSetTheSamplersAndTheSwitches) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_EQ(draw_context_state_defaults(rig.d), 1);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(rig.batcher->samplers.address_u[k], 1u);
    EXPECT_EQ(rig.batcher->samplers.lod_max[k], 1000.0f);
  }
  EXPECT_EQ(rig.batcher->pipeline.projection_mode, 1u);
  EXPECT_EQ(rig.settings.state.switches[0], 1u);
  EXPECT_EQ(rig.settings.state.switches[1], 1u);
  // With the sticky error set, even the defaults are refused.
  rig.d->sticky_error = 1;
  EXPECT_EQ(draw_context_state_defaults(rig.d), 0);
}

}  // namespace
