/*
 * Checks how a draw packet's data becomes GPU resources, from pure conversions of packet fields up
 * to cached buffers, samplers, framebuffers and descriptor sets. The first tests call conversion
 * functions on plain structs and need no device. The others share a fixture whose device, runtime
 * draw and state slots carry over within a test, so each step builds on the counters and reference
 * counts left by the one before. A typical path opens a batch, admits packets into slots, compares
 * offsets, handles or call counts between slots, then releases the states and closes the batch.
 * Return codes are part of the contract: 0 is success, 1 a refusal and 10 a state that is still
 * busy.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/stderr_capture.h"
#include "tests/vulkan/draw/draw_fixture.h"
#include "vulkan/images/packet_arena.h"

namespace {

// The value is compared as a string, not parsed as a number: "1 " and "01" would both parse to 1,
// yet they turn the cache off. A null pointer means unset and leaves it on, while an empty string
// counts as a set value and turns it off.
TEST(GeometrySwitchTest, OnWhenUnsetOrExactlyOne) {
  struct Row {
    const char* value;
    int on;
  } rows[] = {{nullptr, 1}, {"1", 1}, {"0", 0}, {"yes", 0}, {"", 0}, {"1 ", 0}, {"01", 0}};
  for (const Row& r : rows) EXPECT_EQ(geometry_cache_switch(r.value), r.on) << (r.value ? r.value : "unset");
}

TEST(SamplerDescriptionTest, AnisotropyLinearisesAndMipBiasClamps) {
  VkPhysicalDeviceLimits limits = {};
  limits.maxSamplerLodBias = 2.5f;
  DrawPacket p = {};
  // Both filters start as 0, nearest, so the linear result below can only come from the
  // anisotropy. The last value is the sampler's own level-of-detail bias, 1.0.
  p.sampler1 = {1, 2, 0, 0, 1, 0.5f, 4.0f, 1.0f};
  p.anisotropy = 8.0f;
  DrawSamplerEffective d;
  ASSERT_EQ(draw_sampler_effective(&p, 1, &limits, &d), 0);
  EXPECT_EQ(d.min_filter, (uint32_t)VK_FILTER_LINEAR);
  EXPECT_EQ(d.mag_filter, (uint32_t)VK_FILTER_LINEAR);
  EXPECT_EQ(d.mipmap_mode, 1u);
  EXPECT_EQ(d.address_u, 1u);
  EXPECT_EQ(d.address_v, 2u);
  EXPECT_EQ(d.max_anisotropy, 8.0f);
  EXPECT_EQ(d.lod_bias, 1.0f);
  // The packet's bias is added to the sampler's before clamping: 1.0 + 2.0 = 3.0, cut to the
  // device limit of 2.5. The next case mirrors it: -1.0 - 2.0 = -3.0, cut to -2.5.
  p.mip_bias = 2.0f;
  ASSERT_EQ(draw_sampler_effective(&p, 1, &limits, &d), 0);
  EXPECT_EQ(d.lod_bias, 2.5f);
  p.sampler1.lod_bias = -1.0f;
  p.mip_bias = -2.0f;
  ASSERT_EQ(draw_sampler_effective(&p, 1, &limits, &d), 0);
  EXPECT_EQ(d.lod_bias, -2.5f);
  // With anisotropy off, the packet's own filters come through again and max_anisotropy is 1.0,
  // not 0.
  p.anisotropy = 0.0f;
  p.mip_bias = 0.0f;
  p.sampler1.lod_bias = -0.0f;
  ASSERT_EQ(draw_sampler_effective(&p, 1, &limits, &d), 0);
  EXPECT_EQ(d.min_filter, 0u);
  EXPECT_EQ(d.max_anisotropy, 1.0f);
  EXPECT_EQ(d.anisotropy, 0.0f);
  // Negative zero must come out as positive zero. The two compare equal as floats but differ in
  // their bits, so a lookup by bytes would otherwise make two samplers for one description.
  EXPECT_FALSE(signbit(d.lod_bias));
  EXPECT_EQ(draw_sampler_effective(&p, 3, &limits, &d), 1);
}

TEST(PayloadTest, SizesAndBlocksByKind) {
  const uint32_t sizes[DRAW_PACKET_KINDS] = {0, 0, 0, 0, 0, 0, 0, 0, 2336, 0, 96, 96, 0, 2160, 320, 2496, 1184, 2480, 240, 416};
  // Four bytes are enough although sizes run up to 2496, because the functions under test may only
  // return the size and the pointer. Reading the payload here would run past the array.
  uint8_t block[4] = {};
  for (uint32_t k = 0; k < DRAW_PACKET_KINDS; k++) {
    DrawPacket p = {};
    p.kind = k;
    const void** field = const_cast<const void**>(packet_block_field(&p));
    // A kind without a block field gives null here, and its payload must then be size 0 with a
    // null pointer.
    if (field) *field = block;
    EXPECT_EQ(draw_payload_size(&p), sizes[k]) << k;
    EXPECT_EQ(draw_payload_data(&p), sizes[k] ? (const void*)block : nullptr) << k;
  }
}

TEST(RasterInputsTest, ExtentScaleAspectAndExtraRecord) {
  DrawPacket p = {};
  p.kind = 10;
  uint8_t extra[32];
  for (int i = 0; i < 32; i++) extra[i] = (uint8_t)(i + 1);
  p.extra = extra;
  p.target_width = 1920;
  p.target_height = 1080;
  p.virtual_width = 640;
  p.virtual_height = 480;
  p.second_scale = 0.75f;
  p.alpha_test = 1;
  p.alpha_compare = 4;
  p.alpha_reference = 128;
  p.fog_params[0] = 2.0f;
  p.fog_control[1] = 2;
  p.fog_color[3] = 0.5f;
  GpuImage texture = {};
  texture.width = 32;
  texture.height = 16;
  DrawAttachments a = {};
  a.stages[1] = &texture;
  // The buffer is left uninitialised on purpose of the checks below: the builder has to write the
  // zeros in the first 128 bytes itself. After them come the 32-byte extra record and six 16-byte
  // groups: extent and scales at 160, alpha test at 176, texture sizes at 192, then fog from 208
  // to the end at 256.
  uint8_t out[RASTER_INPUTS_BYTES];
  // The mask 2 has only bit 1 set, so the size is taken from stages[1], the 32 x 16 texture.
  draw_raster_inputs_build(&p, &a, 2, out);
  for (int i = 0; i < 128; i++) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(memcmp(out + 128, extra, 32), 0);
  float f[4];
  uint32_t u[4];
  memcpy(f, out + 160, 16);
  // 640 x 480 on 16:9 is not the same shape: the scale follows the heights.
  EXPECT_EQ(f[0], 640.0f);
  EXPECT_EQ(f[1], 480.0f);
  // The widths would give 1920 / 640 = 3, the heights give 1080 / 480 = 2.25. The shapes differ,
  // 16:9 against 4:3, so the smaller height ratio is expected.
  EXPECT_EQ(f[2], 1080.0f / 480.0f);
  EXPECT_EQ(f[3], 0.75f);
  memcpy(u, out + 176, 16);
  EXPECT_EQ(u[0], 1u);
  EXPECT_EQ(u[1], 4u);
  EXPECT_EQ(u[2], 128u);
  memcpy(f, out + 192, 16);
  EXPECT_EQ(f[0], 32.0f);
  EXPECT_EQ(f[1], 16.0f);
  memcpy(f, out + 208, 16);
  EXPECT_EQ(f[0], 2.0f);
  memcpy(u, out + 224, 16);
  EXPECT_EQ(u[1], 2u);
  memcpy(f, out + 240, 16);
  EXPECT_EQ(f[3], 0.5f);
  // Same shape: the widths; no virtual size: the target and scale 1.
  p.target_height = 1440;
  // A second scale of 0 stands for "not given" and is written as 1.
  p.second_scale = 0.0f;
  draw_raster_inputs_build(&p, &a, 2, out);
  memcpy(f, out + 160, 16);
  EXPECT_EQ(f[2], 3.0f);
  EXPECT_EQ(f[3], 1.0f);
  p.virtual_width = p.virtual_height = 0;
  // With an empty stage mask the texture size is written as 0, even though stages[1] still points
  // to an image.
  draw_raster_inputs_build(&p, &a, 0, out);
  memcpy(f, out + 160, 16);
  EXPECT_EQ(f[0], 1920.0f);
  EXPECT_EQ(f[2], 1.0f);
  memcpy(f, out + 192, 16);
  EXPECT_EQ(f[0], 0.0f);
}

// Adds shortcuts for driving the geometry cache directly, without admitting a draw. They work on
// the fixture's device and runtime draw, so a batch must be open before place is called.
class ResourcesTest : public DrawTest {
 protected:
  // Places bytes through the cache; the offset, or ~0 when not placed.
  uint64_t place(const std::vector<uint8_t>& bytes, uint64_t alignment) {
    uint64_t offset = 0;
    uint32_t placed = 0;
    EXPECT_EQ(geometry_cache_place(&dev_, rd_, bytes.data(), bytes.size(), alignment, &offset, &placed), 0);
    // While the cache exists, the offset also tells where the bytes went: below
    // GEOMETRY_CACHE_BYTES is the cached part, at or above it the transient part that bump walks
    // through.
    return placed ? offset : ~0ull;
  }
  // Blocks stored in the cache and the memory of earlier sightings outlive this step, so a block
  // seen in one batch can be stored in the next.
  void next_batch() {
    batch_close();
    batch_open();
  }
  static std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // The bytes repeat every 256, since 13 is odd, and two different seeds differ at every
    // position. Blocks made from different seeds are therefore never equal.
    for (size_t i = 0; i < n; i++) v[i] = (uint8_t)(i * 13 + seed);
    return v;
  }
};

TEST_F(ResourcesTest, GeometryCacheStoresOnTheSecondSightingAndHitsFromTheThird) {
  batch_open();
  ASSERT_NE(rd_->geometry, nullptr);
  EXPECT_EQ(rd_->vertex_arena.bump, GEOMETRY_CACHE_BYTES);
  // The sizes sit at the edges of what is cached: 63 is one byte too small, 0x40001 one too large,
  // and 64 is just accepted. The first two stay transient however often they are seen.
  const std::vector<uint8_t> small = pattern(63, 1), large = pattern(0x40001, 2), mesh = pattern(64, 3);
  for (int round = 0; round < 3; round++) {
    EXPECT_GE(place(small, 1), GEOMETRY_CACHE_BYTES);
    EXPECT_GE(place(large, 1), GEOMETRY_CACHE_BYTES);
    const uint64_t at = place(mesh, 16);
    if (round == 0) {
      EXPECT_GE(at, GEOMETRY_CACHE_BYTES);
    } else {
      EXPECT_EQ(at, 0u);
    }
    next_batch();
  }
  EXPECT_EQ(rd_->geometry_stored_bytes, 64u);
  // Storing is not a hit. Round 0 only notes the mesh, round 1 copies its 64 bytes to offset 0,
  // and round 2 finds them there, which gives one hit and 64 saved bytes.
  EXPECT_EQ(rd_->geometry_hits, 1u);
  EXPECT_EQ(rd_->geometry_saved_bytes, 64u);
  // The arena holds the stored bytes where the cache said.
  std::vector<uint8_t> back(64);
  ASSERT_EQ(zarn_vk_buffer_read(&dev_, &rd_->vertex_arena.buffer, 0, back.data(), 64), 0);
  EXPECT_EQ(back, mesh);
  // Another stride is another entry.
  place(mesh, 32);
  EXPECT_EQ(place(mesh, 32), 64u);
  EXPECT_EQ(rd_->geometry_stored_bytes, 128u);
  // Same first, middle and last words, other bytes: the same tag, no hit.
  std::vector<uint8_t> twin = mesh;
  // Byte 20 lies outside the words that form the tag, so only a comparison of the whole block can
  // tell the twin from the mesh. Trusting the tag alone would draw the wrong geometry.
  twin[20] ^= 0xFF;
  const uint64_t hits = rd_->geometry_hits;
  EXPECT_GE(place(twin, 16), GEOMETRY_CACHE_BYTES);
  EXPECT_EQ(rd_->geometry_hits, hits);
  EXPECT_EQ(place(mesh, 16), 0u);
  EXPECT_EQ(rd_->geometry_hits, hits + 1);
}

TEST_F(ResourcesTest, FullGeometryCacheResetsAtTheNextBatch) {
  batch_open();
  std::vector<std::vector<uint8_t>> blocks;
  for (uint8_t i = 0; i < 17; i++) blocks.push_back(pattern(0x40000, i));
  // Every block needs two sightings to be stored. The first pass only makes all seventeen known,
  // the second stores sixteen of them, 16 x 0x40000 = 4 MiB.
  for (int sighting = 0; sighting < 2; sighting++) {
    for (auto& b : blocks) {
      place(b, 4);
      next_batch();  // keeps the transient part from overflowing
    }
  }
  // This is a running total, so it keeps its value across the reset, while used below goes back to
  // 0.
  EXPECT_EQ(rd_->geometry_stored_bytes, 16u * 0x40000);
  ASSERT_NE(rd_->geometry, nullptr);
  // The seventeenth block found the cache full; the next batch open has reset it.
  EXPECT_EQ(rd_->geometry_resets, 1u);
  EXPECT_EQ(rd_->geometry->used, 0u);
  EXPECT_EQ(rd_->geometry->full, 0u);
  place(blocks[0], 4);
  // Storage starts again at offset 0 after a reset, so blocks[0] is back there by its second
  // placing.
  EXPECT_EQ(place(blocks[0], 4), 0u);
}

TEST_F(ResourcesTest, ArenaOverflowFallsBackAndDoublesUpToThirtyTwoMebibytes) {
  DrawPacket p = packet(12, 13);
  // Each overflow doubles the size wanted for the next arena until 32 MiB, where the third batch
  // stays. An arena of that size has no geometry cache.
  const uint64_t expected[] = {16ull << 20, 32ull << 20, 32ull << 20};
  uint32_t slot = 0;
  for (uint64_t target : expected) {
    batch_open();
    const uint64_t arena = rd_->vertex_arena.buffer.size;
    EXPECT_EQ(rd_->geometry != nullptr, arena < (32ull << 20)) << arena;
    // Fill the transient part with the largest blocks the cache leaves alone.
    std::vector<uint8_t> filler = pattern(0x40000, 9);
    while (rd_->vertex_arena.bump + filler.size() <= arena) {
      ASSERT_NE(place(filler, 1), ~0ull);
      // Changing the first byte keeps every block a first sighting. A repeated block would be
      // stored and then hit, bump would stop moving, and this loop would not end. At most 128
      // blocks fit into 32 MiB, so the byte does not come round to an earlier value.
      filler[0]++;
    }
    const uint64_t fallbacks = dev_.geometry_arena_fallbacks;
    ASSERT_EQ(admit(p, slot, 1), 0) << dev_.failure.message;
    // Overflow is not an error for the draw: it is admitted with a vertex buffer from the pool
    // instead of an arena offset.
    EXPECT_EQ(dev_.geometry_arena_fallbacks, fallbacks + 1);
    EXPECT_EQ(slots_[slot]->in_arena[POOL_VERTEX], 0u);
    EXPECT_NE(slots_[slot]->pooled[POOL_VERTEX], nullptr);
    EXPECT_EQ(rd_->vertex_arena.overflow, 1u);
    ASSERT_EQ(draw_state_release(&dev_, &slots_[slot]), 0);
    batch_close();
    EXPECT_EQ(rd_->vertex_arena.target, target);
    // Closing the batch drops the overflowed buffer, and the next open makes one of the new target
    // size.
    EXPECT_FALSE(rd_->vertex_arena.buffer.open);
    slot++;
  }
}

TEST_F(ResourcesTest, MemosShareRasterInputsAndPayloadsWithinABatch) {
  batch_open();
  DrawPacket p = packet(10, 11);
  ASSERT_EQ(admit(p, 0, 1), 0) << dev_.failure.message;
  ASSERT_EQ(admit(p, 1, 1), 0);
  EXPECT_EQ(slots_[0]->in_arena[POOL_UNIFORM], 1u);
  EXPECT_EQ(slots_[0]->offsets[POOL_UNIFORM], slots_[1]->offsets[POOL_UNIFORM]);
  EXPECT_EQ(slots_[0]->offsets[POOL_PAYLOAD], slots_[1]->offsets[POOL_PAYLOAD]);
  EXPECT_EQ(rd_->semantic_hits, 1u);
  // The 96 bytes are the payload size of kind 10. The raster inputs are shared as well, but these
  // two counters cover payloads only.
  EXPECT_EQ(rd_->semantic_bytes_saved, 96u);
  // The same bytes under a kind of another class (11 & 3 against 10 & 3) are placed anew.
  DrawPacket q = packet(11, 12);
  // Kind 11 also has a 96-byte payload, so size and content match. The classes differ, 11 & 3 = 3
  // against 10 & 3 = 2, and that alone prevents sharing.
  ASSERT_EQ(admit(q, 2, 1), 0);
  EXPECT_NE(slots_[2]->offsets[POOL_PAYLOAD], slots_[0]->offsets[POOL_PAYLOAD]);
  EXPECT_EQ(rd_->semantic_hits, 1u);
  // Different raster inputs get a new aligned offset.
  p.alpha_test = 1;
  ASSERT_EQ(admit(p, 3, 1), 0);
  EXPECT_GT(slots_[3]->offsets[POOL_UNIFORM], slots_[0]->offsets[POOL_UNIFORM]);
  EXPECT_EQ(slots_[3]->offsets[POOL_UNIFORM] % 16, 0u);
  // The arena holds what the memo saved.
  uint8_t block[RASTER_INPUTS_BYTES], back[RASTER_INPUTS_BYTES];
  draw_raster_inputs_build(&p, &slots_[3]->attachments, slots_[3]->stage_mask, block);
  ASSERT_EQ(zarn_vk_buffer_read(&dev_, &rd_->uniform_arena.buffer, slots_[3]->offsets[POOL_UNIFORM], back, sizeof back),
            0);
  EXPECT_EQ(memcmp(block, back, sizeof back), 0);
}

TEST_F(ResourcesTest, SamplersAndFramebuffersAreFoundAgain) {
  if (!dev_.enabled_features.samplerAnisotropy) GTEST_SKIP() << "no anisotropic filtering";
  DrawPacket p = packet(4, 2);
  p.sampler0.min_filter = p.sampler0.mag_filter = VK_FILTER_NEAREST;
  p.anisotropy = 8.0f;
  ASSERT_EQ(admit(p, 0, 0), 0) << dev_.failure.message;
  const SamplerEntry* e = slots_[0]->sampler_entries[0];
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->min_filter, (uint32_t)VK_FILTER_LINEAR);
  EXPECT_EQ(e->mag_filter, (uint32_t)VK_FILTER_LINEAR);
  EXPECT_EQ(e->anisotropy, 8.0f);
  p.anisotropy = 0.0f;
  p.sampler0.lod_bias = 0.0f;
  ASSERT_EQ(admit(p, 1, 0), 0);
  p.sampler0.lod_bias = -0.0f;
  ASSERT_EQ(admit(p, 2, 0), 0);
  // One sampler serves the anisotropic draw and one serves both plain draws, because biases of 0.0
  // and -0.0 end in the same description.
  EXPECT_EQ(calls(VK_CALL_vkCreateSampler), 2u);
  EXPECT_EQ(slots_[2]->sampler_entries[0], slots_[1]->sampler_entries[0]);
  EXPECT_EQ(slots_[1]->sampler_entries[0]->refs, 2u);
  // All three draw into the same images: one framebuffer.
  EXPECT_EQ(calls(VK_CALL_vkCreateFramebuffer), 1u);
  EXPECT_EQ(slots_[2]->framebuffer_entry, slots_[0]->framebuffer_entry);
  EXPECT_EQ(slots_[0]->framebuffer_entry->refs, 3u);
  // Without depth: another render pass, another framebuffer.
  ASSERT_EQ(admit(p, 3, 0, 0), 0);
  EXPECT_EQ(calls(VK_CALL_vkCreateFramebuffer), 2u);
  EXPECT_NE(slots_[3]->framebuffer_entry, slots_[0]->framebuffer_entry);
  // A framebuffer in use keeps its image open; closing a free one's image destroys it.
  ASSERT_EQ(release_all(), 0);
  const uint64_t destroyed = calls(VK_CALL_vkDestroyFramebuffer);
  {
    StderrCapture quiet;
    ASSERT_EQ(image_close(&dev_, &depth_), 0);
  }
  EXPECT_EQ(calls(VK_CALL_vkDestroyFramebuffer), destroyed + 1);
}

TEST_F(ResourcesTest, SeventeenthSingleDrawGetsAPrivateDescriptorPool) {
  DrawPacket p = packet(12, 13);
  for (uint32_t i = 0; i < 17; i++) ASSERT_EQ(admit(p, i, 0), 0) << i << dev_.failure.message;
  for (uint32_t i = 0; i < 16; i++) EXPECT_NE(slots_[i]->pool_entry, nullptr);
  EXPECT_EQ(slots_[16]->pool_entry, nullptr);
  // The null pool_entry marks the pool as owned by this state alone, which is why its release
  // destroys the pool.
  EXPECT_NE(slots_[16]->descriptor_pool, (VkDescriptorPool)VK_NULL_HANDLE);
  const uint64_t destroyed = calls(VK_CALL_vkDestroyDescriptorPool);
  ASSERT_EQ(draw_state_release(&dev_, &slots_[16]), 0);
  EXPECT_EQ(calls(VK_CALL_vkDestroyDescriptorPool), destroyed + 1);
  // A pooled one is reset, not destroyed, and taken again.
  SingleDescriptorPool* pool = slots_[3]->pool_entry;
  ASSERT_EQ(draw_state_release(&dev_, &slots_[3]), 0);
  EXPECT_EQ(calls(VK_CALL_vkDestroyDescriptorPool), destroyed + 1);
  EXPECT_EQ(pool->in_use, 0u);
  // The other fifteen pooled entries are still in use, so the one just freed is the only candidate
  // and no new pool is created.
  ASSERT_EQ(admit(p, 3, 0), 0);
  EXPECT_EQ(slots_[3]->pool_entry, pool);
  EXPECT_EQ(calls(VK_CALL_vkCreateDescriptorPool), 17u);  // sixteen pooled, one private
}

TEST_F(ResourcesTest, BatchSetsAreSharedWithinABatchAndRecycledAtTheNext) {
  DrawPacket p = packet(4, 2);
  batch_open();
  ASSERT_EQ(admit(p, 0, 1), 0) << dev_.failure.message;  // creates the pipeline
  ASSERT_EQ(admit(p, 1, 1), 0);
  ASSERT_EQ(admit(p, 2, 1), 0);
  // The first draw's set, registered before its pipeline was cached, serves the others.
  EXPECT_EQ(rd_->sets_allocated, 1u);
  EXPECT_EQ(slots_[1]->descriptor_set, slots_[0]->descriptor_set);
  EXPECT_EQ(slots_[2]->descriptor_set, slots_[0]->descriptor_set);
  // The counter staying at 0 does not mean nothing was shared, so the checks above compare the set
  // handles.
  EXPECT_EQ(rd_->sets_shared, 0u);  // counted only under frame profiling
  // Another texture view: not shareable.
  EXPECT_TRUE(draw_descriptor_shareable(slots_[1], slots_[2]));
  slots_[2]->stage_views[0] = VK_NULL_HANDLE;
  EXPECT_FALSE(draw_descriptor_shareable(slots_[1], slots_[2]));
  // The real view is put back before the states are released.
  slots_[2]->stage_views[0] = slots_[1]->stage_views[0];
  const VkDescriptorSet first = slots_[0]->descriptor_set;
  ASSERT_EQ(release_all(), 0);
  next_batch();
  ASSERT_EQ(admit(p, 0, 1), 0);
  // The set goes back into use with the same handle, so the next batch allocates nothing.
  EXPECT_EQ(rd_->sets_reused, 1u);
  EXPECT_EQ(rd_->sets_allocated, 1u);
  EXPECT_EQ(slots_[0]->descriptor_set, first);
}

TEST_F(ResourcesTest, ReleaseRefusesForeignAndBusyStatesAndAZeroFramebufferCount) {
  DrawPacket p = packet(12, 13);
  ASSERT_EQ(admit(p, 0, 0), 0);
  DrawState* moved = slots_[0];
  // Release takes the address of the slot, not just the state. A copy of the pointer held
  // elsewhere is refused, since clearing the copy would leave the real slot dangling.
  EXPECT_EQ(draw_state_release(&dev_, &moved), 1);  // another slot
  slots_[0]->cookie++;
  EXPECT_EQ(draw_state_release(&dev_, &slots_[0]), 1);
  slots_[0]->cookie--;
  VulkanDevice other = dev_;
  // The copy points to itself, so it is consistent as a device, and the refusal comes from the
  // state belonging to another one.
  other.self = &other;
  EXPECT_EQ(draw_state_release(&other, &slots_[0]), 1);
  // Recorded and unfinished while another submission is unretired.
  slots_[0]->recorded = 1;
  slots_[0]->submission_id = dev_.submission_id + 7;
  dev_.unretired_submission = 1;
  EXPECT_EQ(draw_state_release(&dev_, &slots_[0]), 10);
  slots_[0]->recorded = 0;
  // Clearing the recorded flag is not enough. While a submission is unretired, the state stays
  // busy.
  EXPECT_EQ(draw_state_release(&dev_, &slots_[0]), 10);
  dev_.unretired_submission = 0;
  ASSERT_NE(slots_[0], nullptr);
  // A framebuffer entry already at 0: 1, with what came before released.
  FramebufferEntry* fb = slots_[0]->framebuffer_entry;
  ASSERT_NE(fb, nullptr);
  fb->refs = 0;
  EXPECT_EQ(draw_state_release(&dev_, &slots_[0]), 1);
  EXPECT_NE(slots_[0], nullptr);
  // The failed release kept the state in its slot, so it can be called again once the count is
  // right. The second call skips what is already gone, finishes, and clears the slot.
  fb->refs = 1;
  ASSERT_EQ(draw_state_release(&dev_, &slots_[0]), 0);
  EXPECT_EQ(slots_[0], nullptr);
  DrawState* none = nullptr;
  // An already empty slot is a success, so callers can release twice. A null device is refused
  // even then.
  EXPECT_EQ(draw_state_release(&dev_, &none), 0);
  EXPECT_EQ(draw_state_release(nullptr, &none), 1);
}

TEST_F(ResourcesTest, ReleaseReturnsEverythingAndCloseReportsUnderFrameProfiling) {
  DrawPacket p = packet(10, 11);
  const uint32_t children = dev_.child_count;
  batch_open();
  ASSERT_EQ(admit(p, 0, 1), 0) << dev_.failure.message;
  ASSERT_EQ(admit(p, 1, 1), 0);
  ASSERT_EQ(admit(p, 2, 1), 0);
  ASSERT_EQ(admit(p, 3, 0), 0);  // a single draw next to the batch
  EXPECT_NE(slots_[3]->pooled[POOL_VERTEX], nullptr);
  EXPECT_NE(slots_[3]->pool_entry, nullptr);
  ASSERT_EQ(release_all(), 0);
  batch_close();
  EXPECT_FALSE(draw_resources_referenced(rd_));
  for (const PipelineEntry& e : rd_->pipelines) EXPECT_EQ(e.refs, 0u);
  // Read before the close, which takes the runtime draw with it.
  const uint32_t local = rd_->geometry_local;
  // Profiling is on only for the close, so the report is written although the draws ran without
  // it. That is why it shows shared=0 even though three batch draws needed just one set. The
  // payload is placed once and found twice, giving two semantic hits and 2 x 96 = 192 saved bytes.
  dev_.gpu_timing_enabled = 1;
  std::string text;
  {
    StderrCapture err;
    ASSERT_EQ(runtime_draw_close(&dev_, &rd_), 0);
    text = err.text();
  }
  dev_.gpu_timing_enabled = 0;
  // Arenas, kept pooled buffers and the runtime draw's own count are gone with it.
  EXPECT_EQ(dev_.child_count, children - 1);
  // The second and third 64-byte meshes: stored, then hit.
  EXPECT_EQ(text,
            "NATIVE_GEOMETRY_CACHE local=" + std::to_string(local) +
                " hits=1 saved_bytes=96 stored_bytes=96 resets=0\n"
                "NATIVE_BATCH_DESCRIPTORS allocated=1 reused=0 shared=0 vertex_binds_saved=0 index_binds_saved=0 "
                "semantic_hits=2 semantic_bytes_saved=192\n");
}

}  // namespace
