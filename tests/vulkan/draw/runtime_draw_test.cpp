/*
 * Tests the runtime that keeps shader modules, pipelines and other draw objects between draws: its
 * pipeline key, program tables, warm-up, cache and shutdown. In the fixture tests, admit fills a
 * slot with a DrawState that takes references in the runtime's caches, and releasing the slot
 * gives them back. Vulkan calls go through a wrapper that counts them and can inject results, so a
 * leak or a needless creation shows up as a wrong count. References have to be released before the
 * runtime is closed, because close refuses while one is held.
 */
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/stderr_capture.h"
#include "tests/vulkan/draw/draw_fixture.h"
#include "vulkan/images/packet_arena.h"

namespace {

// Sets or clears the ten dynamic state entry points together, so that the key builder sees that
// state as present or missing. The non-null value is this function's own address cast to other
// types: it can be compared with null but must not be called.
void fake_dynamic(VulkanDevice* d, bool on) {
  auto p = on ? (void*)&fake_dynamic : nullptr;
  d->cmd_set_cull_mode = (PFN_vkCmdSetCullModeEXT)p;
  d->cmd_set_front_face = (PFN_vkCmdSetFrontFaceEXT)p;
  d->cmd_set_depth_test_enable = (PFN_vkCmdSetDepthTestEnableEXT)p;
  d->cmd_set_depth_write_enable = (PFN_vkCmdSetDepthWriteEnableEXT)p;
  d->cmd_set_depth_compare_op = (PFN_vkCmdSetDepthCompareOpEXT)p;
  d->cmd_set_stencil_test_enable = (PFN_vkCmdSetStencilTestEnableEXT)p;
  d->cmd_set_stencil_op = (PFN_vkCmdSetStencilOpEXT)p;
  d->cmd_set_color_blend_enable = (PFN_vkCmdSetColorBlendEnableEXT)p;
  d->cmd_set_color_blend_equation = (PFN_vkCmdSetColorBlendEquationEXT)p;
  d->cmd_set_color_write_mask = (PFN_vkCmdSetColorWriteMaskEXT)p;
}

TEST(PipelineKeyTest, HashIsFnvOverTheTwentyThreeWordsInOrder) {
  PipelineKey key;
  // Treats the key as 23 consecutive 32-bit words from topology on. A field added, moved or
  // resized in PipelineKey changes what these writes reach, and the loop bound has to follow.
  uint32_t* w = &key.topology;
  for (uint32_t i = 0; i < 23; i++) w[i] = i + 1;
  EXPECT_EQ(pipeline_key_hash(&key), 0xdf0ff0e164ba4077ull);
  memset(&key, 0, sizeof key);
  EXPECT_EQ(pipeline_key_hash(&key), 0x7b3f9bdd2f14bc67ull);
  // The order counts: swapping two words changes the hash.
  key.topology = 1;
  // Both keys hold a single 1 among zeros and differ only in its place, so a hash that ignored
  // position would make them equal.
  const uint64_t a = pipeline_key_hash(&key);
  key.topology = 0;
  key.cull_mode = 1;
  EXPECT_NE(pipeline_key_hash(&key), a);
}

// Words that cannot affect the pipeline must become 0 in the key, so that draws differing only in
// them share one cache entry.
TEST(PipelineKeyTest, NormalisationFollowsTheDynamicState) {
  VulkanDevice dev = {};
  DrawPacket p = {};
  p.kind = 4;
  p.program = 2;
  p.topology = 4;
  p.cull_mode = VK_CULL_MODE_BACK_BIT;
  p.front_face = 1;
  p.color_write_mask = 15;
  // The depth, blend and stencil tests are off while their other words are non-zero, so the zeros
  // expected below come from the key builder and not from the packet.
  p.depth_test = 0;
  p.depth_write = 1;
  p.depth_compare = 3;
  p.blend_enable = 0;
  p.blend_src = 6;
  p.blend_dst = 7;
  p.blend_op = 1;
  p.stencil_test = 0;
  p.stencil_fail = 2;
  p.stencil_compare = 5;
  p.disabled_stages = 0;
  p.kind14_constant = 3;  // only kind 14 carries it
  PipelineKey k;
  fake_dynamic(&dev, false);
  // The two numbers come back from the key as depth 1 and samples 4.
  pipeline_key_build(&dev, &p, 1, 4, &k);
  EXPECT_EQ(k.cull_mode, (uint32_t)VK_CULL_MODE_BACK_BIT);
  EXPECT_EQ(k.front_face, 1u);
  EXPECT_EQ(k.color_write_mask, 15u);
  EXPECT_EQ(k.depth_write + k.depth_compare, 0u);
  EXPECT_EQ(k.blend_src + k.blend_dst + k.blend_op, 0u);
  EXPECT_EQ(k.stencil_fail + k.stencil_compare, 0u);
  EXPECT_EQ(k.kind14_constant, 0u);
  EXPECT_EQ(k.samples, 4u);
  EXPECT_EQ(k.depth, 1u);
  // Enabled tests keep their words.
  p.depth_test = p.blend_enable = p.stencil_test = 1;
  pipeline_key_build(&dev, &p, 0, 1, &k);
  EXPECT_EQ(k.depth_compare, 3u);
  EXPECT_EQ(k.blend_dst, 7u);
  EXPECT_EQ(k.stencil_compare, 5u);
  fake_dynamic(&dev, true);
  pipeline_key_build(&dev, &p, 0, 1, &k);
  // With the dynamic entry points present these words are set while recording, so the key drops
  // them even though all three tests are on.
  EXPECT_EQ(k.cull_mode + k.front_face + k.color_write_mask + k.depth_test + k.depth_compare + k.blend_enable +
                k.blend_dst + k.stencil_test + k.stencil_compare,
            0u);
  EXPECT_EQ(k.topology, 4u);
  // The packet's constant has been 3 all along: it was dropped for kind 4 and is kept for kind 14.
  p.kind = 14;
  pipeline_key_build(&dev, &p, 0, 1, &k);
  EXPECT_EQ(k.kind14_constant, 3u);
}

TEST(ProgramTableTest, ProgramsByKindProgramAndVariant) {
  struct Row {
    uint32_t kind, program, vertex;
  } rows[] = {{0, 1, 58}, {0, 0, 0}, {1, 7, 12}, {2, 0, 4}, {3, 6, 56}, {4, 2, 2}, {7, 5, 8}, {8, 9, 19},
              {9, 10, 54}, {10, 11, 18}, {11, 12, 10}, {12, 13, 21}, {13, 14, 16}, {14, 15, 30}, {15, 22, 23},
              {16, 23, 24}, {17, 24, 26}, {18, 24, 28}, {19, 24, 29}};
  // For kind 0 the vertex program also depends on the program id: 1 gives 58 and 0 gives 0.
  for (const Row& r : rows) EXPECT_EQ(draw_vertex_program(r.kind, r.program), r.vertex) << r.kind;
  struct Frag {
    uint32_t program, variant, fragment;
  } frags[] = {{0, 0, 57}, {1, 0, 3}, {12, 0, 9}, {14, 0, 15}, {15, 1, 51}, {16, 0, 38}, {16, 3, 37},
               {17, 2, 44}, {18, 1, 49}, {19, 3, 33}, {20, 1, 39}, {21, 1, 47}, {22, 0, 22}, {24, 0, 27}};
  for (const Frag& f : frags) EXPECT_EQ(draw_fragment_program(f.program, f.variant), f.fragment) << f.program;
  for (uint32_t k = 0; k < DRAW_PACKET_KINDS; k++) {
    EXPECT_EQ(shader_registry_stage(draw_vertex_program(k, 0)), (uint32_t)SHADER_STAGE_VERTEX) << k;
  }
  for (uint32_t p = 0; p <= 24; p++) {
    for (uint32_t v = 0; v < 4; v++) {
      // Programs 15 to 21 may lack some of the four variants, and a missing one reads as 0. That
      // cannot be mistaken for a fragment shader, because 0 is the vertex shader of kind 0. For
      // the other programs a 0 is not skipped and fails the stage check.
      if (p >= 15 && p <= 21 && draw_fragment_program(p, v) == 0) continue;
      EXPECT_EQ(shader_registry_stage(draw_fragment_program(p, v)), (uint32_t)SHADER_STAGE_FRAGMENT) << p;
    }
  }
}

class RuntimeDrawTest : public DrawTest {
 protected:
  // Adds up the valid flags, which gives a count as long as the flag is 0 or 1.
  uint32_t valid_entries() const {
    uint32_t n = 0;
    for (const PipelineEntry& e : rd_->pipelines) n += e.valid;
    return n;
  }
};

TEST_F(RuntimeDrawTest, PreloadCreatesTheModulesAndWarmPipelinesOnce) {
  ASSERT_TRUE(draw_dynamic_state(&dev_)) << "the device offers the extended dynamic state";
  ASSERT_TRUE(dev_.enabled_features.largePoints);
  const uint64_t pipelines = calls(VK_CALL_vkCreateGraphicsPipelines);
  {
    StderrCapture err;
    ASSERT_EQ(runtime_draw_preload(&dev_, &rd_), 0) << dev_.failure.message;
    EXPECT_EQ(err.text(), "");
  }
  EXPECT_EQ(calls(VK_CALL_vkCreateShaderModule), 59u);
  EXPECT_EQ(calls(VK_CALL_vkCreateGraphicsPipelines) - pipelines, 23u);
  EXPECT_EQ(valid_entries(), 23u);
  // The cache holds warmed entries without a reference, so they do not stop the runtime from
  // closing and can be evicted.
  for (const PipelineEntry& e : rd_->pipelines) EXPECT_EQ(e.refs, 0u);
  for (VkShaderModule m : rd_->modules) EXPECT_NE(m, (VkShaderModule)VK_NULL_HANDLE);
  ASSERT_EQ(runtime_draw_preload(&dev_, &rd_), 0);
  EXPECT_EQ(calls(VK_CALL_vkCreateShaderModule), 59u);
  EXPECT_EQ(calls(VK_CALL_vkCreateGraphicsPipelines) - pipelines, 23u);
  // A warmed program is a hit for the draw it was warmed for.
  DrawPacket p = packet(11, 12);
  ASSERT_EQ(admit(p, 0, 0), 0) << dev_.failure.message;
  // An unchanged count shows that the draw used a warmed pipeline.
  EXPECT_EQ(calls(VK_CALL_vkCreateGraphicsPipelines) - pipelines, 23u);
  EXPECT_NE(slots_[0]->pipeline_entry, nullptr);
}

// The warm-up's rows as its lines name them: kind, program id, topology, kind-14 constant.
struct WarmRowSeen {
  // The order of the rows matters, as the creation failure test compares row i with the i-th
  // creation line.
  uint32_t kind, program, topology, constant;
};
// The first five of the 23 rows are point lists, topology 0, which is why 18 remain when large
// points are unavailable.
const WarmRowSeen kWarmSeen[] = {
    {15, 22, 0, 0}, {17, 24, 0, 0}, {19, 24, 0, 0}, {18, 24, 0, 0}, {16, 23, 0, 0}, {11, 12, 4, 0},
    {11, 7, 4, 0},  {10, 11, 4, 0}, {1, 0, 4, 0},   {2, 0, 4, 0},   {3, 6, 3, 0},   {5, 3, 4, 0},
    {7, 5, 4, 0},   {6, 4, 4, 0},   {8, 8, 4, 0},   {8, 9, 4, 0},   {13, 14, 4, 0}, {14, 15, 4, 1},
    {14, 15, 4, 0}, {14, 16, 4, 1}, {14, 16, 4, 0}, {14, 17, 4, 3}, {14, 17, 4, 2},
};

// A row whose preparation fails ends the warm-up there: the rows before it are created and
// kept, none after it is prepared or created.
TEST_F(RuntimeDrawTest, AFailedWarmPreparationKeepsTheRowsBeforeIt) {
  ASSERT_TRUE(draw_dynamic_state(&dev_));
  // Five layout creations pass and the sixth fails, so rows 0 to 4 are prepared and row 5 ends the
  // warm-up.
  wrapper_->inject(VK_CALL_vkCreatePipelineLayout, VK_ERROR_OUT_OF_HOST_MEMORY, 5);
  const uint64_t before = calls(VK_CALL_vkCreateGraphicsPipelines);
  {
    StderrCapture quiet;
    EXPECT_NE(runtime_draw_warm_pipelines(&dev_, rd_), 0);
  }
  EXPECT_EQ(calls(VK_CALL_vkCreatePipelineLayout), 6u);
  EXPECT_EQ(calls(VK_CALL_vkCreateGraphicsPipelines) - before, 5u);
  EXPECT_EQ(valid_entries(), 5u);
  // Created minus destroyed leaves one set layout for each kept row, so the failed row has given
  // back what it made.
  EXPECT_EQ(calls(VK_CALL_vkCreateDescriptorSetLayout) - calls(VK_CALL_vkDestroyDescriptorSetLayout), 5u);
  EXPECT_EQ(calls(VK_CALL_vkDestroyPipeline), 0u);
}

// The warm-up's pipelines are created side by side; a failed one still ends the warm-up
// with its error, keeps only whole rows in the cache and leaves no object behind, and the
// next warm-up creates exactly the rows that are missing.
TEST_F(RuntimeDrawTest, AFailedWarmCreationEndsTheWarmUpAndLeavesNothingBehind) {
  ASSERT_TRUE(draw_dynamic_state(&dev_));
  // skip is the number of calls let through and times the number of failures after them: {0, 100}
  // fails all 23 creations, {10, 1} only the eleventh call. As creations run side by side, the
  // failing call need not belong to the row of the same number, so the test reads the kept count
  // instead of assuming one.
  const struct {
    uint32_t skip, times;
  } cases[] = {{0, 100}, {10, 1}, {22, 1}};
  uint64_t failed = 0;  // creations refused so far: they made no pipeline
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skip);
    wrapper_->inject(VK_CALL_vkCreateGraphicsPipelines, VK_ERROR_OUT_OF_HOST_MEMORY, c.skip, c.times);
    const uint64_t before = calls(VK_CALL_vkCreateGraphicsPipelines);
    dev_.gpu_timing_enabled = 1;
    std::string text;
    {
      StderrCapture err;
      EXPECT_NE(runtime_draw_warm_pipelines(&dev_, rd_), 0);
      text = err.text();
    }
    dev_.gpu_timing_enabled = 0;
    EXPECT_STREQ(dev_.failure.label, "runtime draw pipeline");
    // Removes what is left of the injection: after {0, 100}, 77 failures would still be waiting
    // for the next warm-up.
    wrapper_->state().injections[VK_CALL_vkCreateGraphicsPipelines] = VkWrapperInjection{};
    const uint32_t kept = valid_entries();
    // The creations are reported in row order up to the failed one, which is the last.
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = text.substr(at, end - at);
      if (line.rfind("NATIVE_PIPELINE_CREATE ", 0) == 0) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), (size_t)kept + 1) << text;
    for (size_t i = 0; i < lines.size(); i++) {
      const WarmRowSeen row = kWarmSeen[i];
      // In these lines vertex= carries the kind and fragment= the program id, not shader numbers.
      const std::string want = " vertex=" + std::to_string(row.kind) + " fragment=" + std::to_string(row.program) +
                               " topology=" + std::to_string(row.topology) + " variant=" + std::to_string(row.constant);
      EXPECT_NE(lines[i].find(want), std::string::npos) << i << ": " << lines[i];
      // The searched text has nine characters, so on a successful line it must start nine from the
      // end. The last line must not contain it.
      EXPECT_EQ(lines[i].find(" result=0"), i + 1 < lines.size() ? lines[i].size() - 9 : std::string::npos) << lines[i];
    }
    // Every row was created once (the rows after the failure too), only those before it kept.
    EXPECT_EQ(calls(VK_CALL_vkCreateGraphicsPipelines) - before, 23u);
    EXPECT_LT(kept, 23u);
    if (c.times > 1) {
      EXPECT_EQ(kept, 0u);
    }
    // Call counts run on through all cases, so the refusals are added up: 23, then 24, then 25.
    failed += c.times > 1 ? 23u : 1u;
    // Calls less refusals less destructions gives the live pipelines. Rows that compiled after the
    // failed one must have been destroyed for this to equal kept, and the balance holds in later
    // passes because closing the runtime destroys the pipelines of the pass before.
    EXPECT_EQ(calls(VK_CALL_vkCreateGraphicsPipelines) - failed - calls(VK_CALL_vkDestroyPipeline),
              (uint64_t)kept);
    EXPECT_EQ(calls(VK_CALL_vkCreatePipelineLayout) - calls(VK_CALL_vkDestroyPipelineLayout), (uint64_t)kept);
    EXPECT_EQ(calls(VK_CALL_vkCreateDescriptorSetLayout) - calls(VK_CALL_vkDestroyDescriptorSetLayout),
              (uint64_t)kept);
    for (const PipelineEntry& e : rd_->pipelines) EXPECT_EQ(e.refs, 0u);
    const uint64_t again = calls(VK_CALL_vkCreateGraphicsPipelines);
    ASSERT_EQ(runtime_draw_warm_pipelines(&dev_, rd_), 0) << dev_.failure.message;
    // With ten rows kept, for instance, the retry makes 13, so kept rows are found and not
    // compiled twice.
    EXPECT_EQ(calls(VK_CALL_vkCreateGraphicsPipelines) - again, 23u - kept);
    EXPECT_EQ(valid_entries(), 23u);
    // The next case needs an empty cache; otherwise all 23 rows would be hits and its injected
    // failure would not be reached.
    ASSERT_EQ(runtime_draw_close(&dev_, &rd_), 0);
    RuntimeDraw* out = nullptr;
    ASSERT_EQ(runtime_draw_open(&dev_, &rd_, &out), 0);
  }
}

TEST_F(RuntimeDrawTest, WarmUpWithoutLargePointsOrDynamicState) {
  // The rows are counted, not compiled: the creations report success without a pipeline.
  dev_.enabled_features.largePoints = VK_FALSE;
  wrapper_->inject(VK_CALL_vkCreateGraphicsPipelines, VK_SUCCESS, 0, 100);
  ASSERT_EQ(runtime_draw_preload(&dev_, &rd_), 0) << dev_.failure.message;
  EXPECT_EQ(calls(VK_CALL_vkCreateGraphicsPipelines), 18u);
  // A creation that reports success but gives no pipeline must not become a valid entry, or a
  // later draw would find a null handle in the cache.
  EXPECT_EQ(valid_entries(), 0u);
  hide_dynamic();
  // Without dynamic state the warm-up reports success and creates nothing.
  ASSERT_EQ(runtime_draw_warm_pipelines(&dev_, rd_), 0);
  EXPECT_EQ(calls(VK_CALL_vkCreateGraphicsPipelines), 18u);
  wrapper_->state().injections[VK_CALL_vkCreateGraphicsPipelines] = VkWrapperInjection{};
}

// Code pointer and size have to match a registry entry together. Here the pointer is right and the
// size is one word short, which gives 2 and creates no module.
TEST_F(RuntimeDrawTest, ModuleMatchingAPointerButNotASizeIsAbsent) {
  ShaderModuleEntry e;
  ASSERT_EQ(shader_registry_entry(5, &e), 0);
  VkShaderModuleCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.pCode = e.code;
  info.codeSize = e.size - 4;
  // Starts non-null so that the check below shows that the refusal clears the output.
  VkShaderModule m = (VkShaderModule)(uintptr_t)1;
  EXPECT_EQ(runtime_draw_module(&dev_, rd_, &info, &m), 2);
  EXPECT_EQ(m, (VkShaderModule)VK_NULL_HANDLE);
  EXPECT_STREQ(dev_.failure.label, "native draw admission");
  EXPECT_STREQ(dev_.failure.message, "shader program is absent from the native cache registry");
  EXPECT_EQ(calls(VK_CALL_vkCreateShaderModule), 0u);
  // Without a runtime draw the module is the caller's; with one it is made once and shared.
  info.codeSize = e.size;
  ASSERT_EQ(runtime_draw_module(&dev_, nullptr, &info, &m), 0);
  // The caller destroys this module next, so the runtime's table must not have kept the handle.
  EXPECT_EQ(rd_->modules[5], (VkShaderModule)VK_NULL_HANDLE);
  vk_dispatch()->vkDestroyShaderModule(dev_.device, m, nullptr);
  VkShaderModule a = VK_NULL_HANDLE, b = VK_NULL_HANDLE;
  ASSERT_EQ(runtime_draw_module(&dev_, rd_, &info, &a), 0);
  ASSERT_EQ(runtime_draw_module(&dev_, rd_, &info, &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(rd_->modules[5], a);
  // One module was made for the caller alone and one is shared by the two requests that named the
  // runtime.
  EXPECT_EQ(calls(VK_CALL_vkCreateShaderModule), 2u);
}

TEST_F(RuntimeDrawTest, CullModeSharesOnlyWithDynamicStateAndBlendOffAlwaysShares) {
  DrawPacket p = packet(12, 13);
  ASSERT_EQ(admit(p, 0, 0), 0) << dev_.failure.message;
  p.cull_mode = VK_CULL_MODE_BACK_BIT;
  ASSERT_EQ(admit(p, 1, 0), 0);
  EXPECT_EQ(calls(VK_CALL_vkCreateGraphicsPipelines), 1u);
  EXPECT_EQ(slots_[0]->pipeline, slots_[1]->pipeline);
  EXPECT_EQ(slots_[1]->pipeline_entry->refs, 2u);
  ASSERT_EQ(release_all(), 0);

  // From here the cull mode is part of the key, so two modes need two new pipelines and the total
  // goes from 1 to 3.
  hide_dynamic();
  p.cull_mode = 0;
  ASSERT_EQ(admit(p, 0, 0), 0);
  p.cull_mode = VK_CULL_MODE_BACK_BIT;
  ASSERT_EQ(admit(p, 1, 0), 0);
  EXPECT_EQ(calls(VK_CALL_vkCreateGraphicsPipelines), 3u);
  EXPECT_NE(slots_[0]->pipeline, slots_[1]->pipeline);
  // Blend off: the factors are not part of the pipeline.
  p.blend_src = VK_BLEND_FACTOR_SRC_ALPHA;
  p.blend_dst = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  ASSERT_EQ(admit(p, 2, 0), 0);
  EXPECT_EQ(slots_[2]->pipeline, slots_[1]->pipeline);
  EXPECT_EQ(calls(VK_CALL_vkCreateGraphicsPipelines), 3u);
  // A cache hit also makes its entry the most recent one.
  EXPECT_EQ(rd_->recent, slots_[2]->pipeline_entry);
}

// Keys of a device without dynamic state that fall into one set of the cache.
std::vector<uint32_t> same_set_masks(const VulkanDevice* dev, const DrawPacket& base, size_t count) {
  // Vary the blend factors and write mask; the first set to reach the count wins.
  std::vector<std::vector<uint32_t>> found(PIPELINE_SETS);
  // A code packs the two factors, 0 to 14 each, and the write mask, 0 to 15, into 15 * 15 * 16 =
  // 3600 values. Code 1000 gives source 1000 % 15 = 10, destination 66 % 15 = 6 and mask 1000 /
  // 225 = 4.
  for (uint32_t code = 0; code < 15 * 15 * 16; code++) {
    DrawPacket p = base;
    // Blending has to be on: the key zeroes the factors of a disabled blend, and many codes would
    // then give the same key.
    p.blend_enable = 1;
    p.blend_src = code % 15;
    p.blend_dst = (code / 15) % 15;
    p.color_write_mask = code / 225;
    PipelineKey k;
    // Depth 1 and one sample must match what admission puts in its key, or the chosen codes would
    // not meet in one set there.
    pipeline_key_build(dev, &p, 1, 1, &k);
    auto& f = found[pipeline_key_hash(&k) % PIPELINE_SETS];
    f.push_back(code);
    if (f.size() == count) return f;
  }
  return {};
}

// Turns a code back into a packet. The arithmetic must stay the same as in same_set_masks, or the
// codes lose their common set.
DrawPacket with_code(DrawPacket p, uint32_t code) {
  p.blend_enable = 1;
  p.blend_src = code % 15;
  p.blend_dst = (code / 15) % 15;
  p.color_write_mask = code / 225;
  return p;
}

// Uses ten keys of one eight-way set: eight to fill it, a ninth that finds no free way and a tenth
// that evicts.
TEST_F(RuntimeDrawTest, FullSetsEvictTheOldestFreeWayOrLeaveTheNinthUncached) {
  hide_dynamic();
  const DrawPacket base = packet(12, 13);
  const std::vector<uint32_t> codes = same_set_masks(&dev_, base, 10);
  ASSERT_EQ(codes.size(), 10u);
  for (uint32_t i = 0; i < 8; i++) ASSERT_EQ(admit(with_code(base, codes[i]), i, 0), 0) << dev_.failure.message;
  for (uint32_t i = 0; i < 8; i++) EXPECT_NE(slots_[i]->pipeline_entry, nullptr);
  // The most recent entry is tried before the set.
  EXPECT_EQ(rd_->recent, slots_[7]->pipeline_entry);
  // All eight referenced: the ninth keeps its own pipeline, which dies with it.
  ASSERT_EQ(admit(with_code(base, codes[8]), 8, 0), 0);
  EXPECT_EQ(slots_[8]->pipeline_entry, nullptr);
  const uint64_t destroyed = calls(VK_CALL_vkDestroyPipeline);
  // The uncached pipeline belongs to this state alone, so the release destroys it at once; a
  // cached one would stay.
  ASSERT_EQ(draw_state_release(&dev_, &slots_[8]), 0);
  EXPECT_EQ(calls(VK_CALL_vkDestroyPipeline), destroyed + 1);
  // Two freed ways: the one used longest ago goes, with its objects, even when a free way
  // before it in the set was used more recently.
  PipelineEntry* refreshed = slots_[2]->pipeline_entry;
  PipelineEntry* oldest = slots_[5]->pipeline_entry;
  // The refreshed entry comes first in memory, so a search that took the first free way would
  // evict the wrong one.
  ASSERT_LT(refreshed, oldest);
  ASSERT_EQ(draw_state_release(&dev_, &slots_[5]), 0);
  ASSERT_EQ(draw_state_release(&dev_, &slots_[2]), 0);
  // Admitting slot 2's draw again is a hit that renews its last use, which leaves slot 5's entry
  // as the one used longest ago.
  ASSERT_EQ(admit(with_code(base, codes[2]), 2, 0), 0);
  EXPECT_EQ(slots_[2]->pipeline_entry, refreshed);
  ASSERT_EQ(draw_state_release(&dev_, &slots_[2]), 0);
  // Copied now, because the entry is about to receive another pipeline.
  const VkPipeline gone = oldest->pipeline;
  ASSERT_EQ(admit(with_code(base, codes[9]), 9, 0), 0);
  EXPECT_EQ(slots_[9]->pipeline_entry, oldest);
  EXPECT_NE(slots_[9]->pipeline, gone);
  // One destruction is the uncached ninth, the other the evicted entry.
  EXPECT_EQ(calls(VK_CALL_vkDestroyPipeline), destroyed + 2);
  EXPECT_TRUE(refreshed->valid);
  EXPECT_EQ(refreshed->refs, 0u);
  // A count at all ones refuses.
  refreshed->refs = UINT32_MAX;
  EXPECT_EQ(admit(with_code(base, codes[2]), 2, 0), 3);
  refreshed->refs = 0;
}

TEST_F(RuntimeDrawTest, CloseRefusesWhileAnythingIsReferenced) {
  DrawPacket p = packet(4, 2);
  ASSERT_EQ(admit(p, 0, 0), 0) << dev_.failure.message;
  const uint64_t before = calls(VK_CALL_vkDestroyPipeline) + calls(VK_CALL_vkDestroySampler) +
                          calls(VK_CALL_vkDestroyFramebuffer) + calls(VK_CALL_vkDestroyRenderPass);
  EXPECT_EQ(runtime_draw_close(&dev_, &rd_), 10);
  ASSERT_NE(rd_, nullptr);
  // Only a sampler left referenced still refuses.
  PipelineEntry* entry = slots_[0]->pipeline_entry;
  // The counts are cleared by hand, without releasing the draw, so that its sampler is the one
  // thing left referenced.
  entry->refs = 0;
  FramebufferEntry* fb = slots_[0]->framebuffer_entry;
  fb->refs = 0;
  for (auto& cls : rd_->pools) {
    for (PooledBuffer& b : cls) b.in_use = 0;
  }
  rd_->single_pools[0].in_use = 0;
  EXPECT_EQ(runtime_draw_close(&dev_, &rd_), 10);
  // Both refusals left the destroy counts where they were, so close checks references before it
  // destroys anything.
  EXPECT_EQ(calls(VK_CALL_vkDestroyPipeline) + calls(VK_CALL_vkDestroySampler) + calls(VK_CALL_vkDestroyFramebuffer) +
                calls(VK_CALL_vkDestroyRenderPass),
            before);
  // Puts back what was cleared, so that release_all returns references that exist. The pool flags
  // are rebuilt by comparing each buffer's address with the one the slot holds.
  entry->refs = 1;
  fb->refs = 1;
  for (PooledBuffer& b : rd_->pools[POOL_VERTEX]) b.in_use = &b == slots_[0]->pooled[POOL_VERTEX];
  for (PooledBuffer& b : rd_->pools[POOL_UNIFORM]) b.in_use = &b == slots_[0]->pooled[POOL_UNIFORM];
  rd_->single_pools[0].in_use = 1;
  ASSERT_EQ(release_all(), 0);
  StderrCapture err;
  EXPECT_EQ(runtime_draw_close(&dev_, &rd_), 0);
  EXPECT_EQ(rd_, nullptr);
  EXPECT_EQ(err.text(), "");
}

// The runtime or the device is made wrong in one respect at a time, and each change to rd_ or dev_
// is undone before the next, so a return code belongs to one cause.
TEST_F(RuntimeDrawTest, OpenAndPreloadRefuseForeignSlotsAndBadDeviceStates) {
  RuntimeDraw* out = nullptr;
  // The same runtime held in another variable is refused: the address of the slot is part of its
  // identity.
  RuntimeDraw* copy = rd_;
  EXPECT_EQ(runtime_draw_open(&dev_, &copy, &out), 1);  // names another slot
  rd_->cookie++;
  EXPECT_EQ(runtime_draw_open(&dev_, &rd_, &out), 1);
  rd_->cookie--;
  VkDevice saved = rd_->vk_device;
  rd_->vk_device = (VkDevice)(uintptr_t)8;
  EXPECT_EQ(runtime_draw_open(&dev_, &rd_, &out), 1);
  rd_->vk_device = saved;
  // With self set to its own address the copy is consistent in itself, yet it is not the device
  // that this runtime was opened for.
  VulkanDevice other = dev_;
  other.self = &other;
  EXPECT_EQ(runtime_draw_open(&other, &rd_, &out), 1);
  EXPECT_EQ(out, nullptr);
  // Opening a slot that already holds a runtime of this device returns the existing one.
  EXPECT_EQ(runtime_draw_open(&dev_, &rd_, &out), 0);
  EXPECT_EQ(out, rd_);

  int off_thread = -1;
  // Preload returns 11 on any thread other than the device's. The join has to come before
  // off_thread is read, or the read would race with the write.
  std::thread t([&] { off_thread = runtime_draw_preload(&dev_, &rd_); });
  t.join();
  EXPECT_EQ(off_thread, 11);
  dev_.lost = 1;
  EXPECT_EQ(runtime_draw_preload(&dev_, &rd_), 15);
  dev_.lost = 0;
  dev_.unretired_submission = 1;
  EXPECT_EQ(runtime_draw_preload(&dev_, &rd_), 10);
  dev_.unretired_submission = 0;
  // An open command recording blocks both preload and close with 10, so it is discarded before the
  // test goes on.
  ASSERT_EQ(vk_command_begin(&dev_), 0);
  EXPECT_EQ(runtime_draw_preload(&dev_, &rd_), 10);
  EXPECT_EQ(runtime_draw_close(&dev_, &rd_), 10);
  ASSERT_EQ(vk_command_discard(&dev_), 0);
  RuntimeDraw** none = nullptr;
  EXPECT_EQ(runtime_draw_preload(&dev_, none), 1);
  EXPECT_EQ(calls(VK_CALL_vkCreateShaderModule), 0u);
}

TEST_F(RuntimeDrawTest, AFailedPipelineLeavesItsObjectsInTheStateForRelease) {
  DrawPacket p = packet(4, 2);
  // Fails a single creation, so the second admit at the end gets through.
  wrapper_->inject(VK_CALL_vkCreateGraphicsPipelines, VK_ERROR_OUT_OF_DEVICE_MEMORY);
  {
    StderrCapture quiet;
    EXPECT_NE(admit(p, 0, 0), 0);
  }
  EXPECT_STREQ(dev_.failure.label, "runtime draw pipeline");
  DrawState* s = slots_[0];
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pipeline, (VkPipeline)VK_NULL_HANDLE);
  EXPECT_EQ(s->pipeline_entry, nullptr);
  // The state itself owns the two layouts, while the framebuffer and sampler are references into
  // the runtime's caches; the release below has to settle both sorts.
  EXPECT_NE(s->pipeline_layout, (VkPipelineLayout)VK_NULL_HANDLE);
  EXPECT_NE(s->set_layout, (VkDescriptorSetLayout)VK_NULL_HANDLE);
  EXPECT_NE(s->framebuffer_entry, nullptr);
  EXPECT_NE(s->sampler_entries[0], nullptr);
  const uint64_t layouts = calls(VK_CALL_vkDestroyPipelineLayout);
  const uint64_t sets = calls(VK_CALL_vkDestroyDescriptorSetLayout);
  ASSERT_EQ(draw_state_release(&dev_, &slots_[0]), 0);
  EXPECT_EQ(calls(VK_CALL_vkDestroyPipelineLayout), layouts + 1);
  EXPECT_EQ(calls(VK_CALL_vkDestroyDescriptorSetLayout), sets + 1);
  EXPECT_FALSE(draw_resources_referenced(rd_));
  // Nothing was cached: the same draw builds its pipeline now.
  ASSERT_EQ(admit(p, 0, 0), 0);
  EXPECT_NE(slots_[0]->pipeline_entry, nullptr);
}

TEST_F(RuntimeDrawTest, PipelineLinesOnlyUnderFrameProfiling) {
  DrawPacket p = packet(12, 13);
  {
    StderrCapture err;
    ASSERT_EQ(admit(p, 0, 0), 0);
    EXPECT_EQ(err.text(), "");
  }
  dev_.gpu_timing_enabled = 1;
  // Topology is part of the key, so this change makes the draw build a new pipeline; a hit would
  // print no line.
  p.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  std::string text;
  {
    StderrCapture err;
    ASSERT_EQ(admit(p, 1, 0), 0);
    text = err.text();
  }
  dev_.gpu_timing_enabled = 0;
  // The time after monotonic_ns= differs on each run, so only the text before and after it is
  // compared.
  const std::string head = "NATIVE_PIPELINE_CREATE context=" + std::to_string(dev_.cookie) + " monotonic_ns=";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_NE(text.find(" warm=0 dynamic=1 vertex=12 fragment=13 topology=3 variant=0 samples=1 depth=1 result=0\n"),
            std::string::npos)
      << text;
}

}  // namespace

namespace {

// Every kind with every program it admits, and every stage variant: the modules' interfaces
// match (the validation layer checks them). In four groups, so that no test runs long.
struct ProgramPair {
  // variants is how many values of disabled_stages are tried from 0 up: {14, 16, 4} builds 0 to 3.
  uint32_t kind, program, variants;
};
// Shorter groups are padded with zeroed rows, whose variants of 0 makes the inner loop skip them.
const ProgramPair kPairs[4][12] = {
    {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 7, 1}, {2, 0, 1}, {3, 6, 1}, {4, 2, 1}, {5, 3, 1}, {6, 4, 1}, {7, 5, 1},
     {8, 8, 1}, {8, 9, 1}},
    {{9, 10, 1}, {10, 11, 1}, {11, 12, 1}, {11, 7, 1}, {12, 13, 1}, {13, 14, 1}, {15, 22, 1}, {16, 23, 1},
     {17, 24, 1}, {18, 24, 1}, {19, 24, 1}, {14, 21, 2}},
    {{14, 15, 2}, {14, 16, 4}, {14, 17, 4}},
    {{14, 18, 2}, {14, 19, 4}, {14, 20, 4}},
};

class ProgramPairTest : public RuntimeDrawTest, public ::testing::WithParamInterface<int> {};

// Prepares pipelines directly from a state filled by hand, without admission, so no vertices,
// target or samplers are set.
TEST_P(ProgramPairTest, BuildsAPipeline) {
  for (const ProgramPair& pr : kPairs[GetParam()]) {
    for (uint32_t v = 0; v < pr.variants; v++) {
      DrawState s = {};
      s.device = &dev_;
      s.cookie = dev_.cookie;
      s.runtime = rd_;
      s.packet.kind = pr.kind;
      s.packet.program = pr.program;
      s.packet.disabled_stages = v;
      s.packet.topology = pr.kind >= 15 ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
      // The mask is derived from the packet, so the kind, program and disabled stages have to be
      // set first.
      s.stage_mask = packet_texture_stages(&s.packet);
      ASSERT_EQ(draw_pipeline_prepare(&dev_, &s, 0, 1, 1, 1), 0) << pr.kind << " " << pr.program;
      ASSERT_NE(s.pipeline_entry, nullptr);
      // No slot releases this local state. Without the drop its entry would stay referenced, and
      // closing the runtime would be refused.
      draw_pipeline_drop(&dev_, &s);
    }
  }
}
// Range(0, 4) gives 0 to 3, the first dimension of kPairs, so a further group needs both changed.
INSTANTIATE_TEST_SUITE_P(Groups, ProgramPairTest, ::testing::Range(0, 4));

}  // namespace
