/*
 * Checks that four-sample colour images hold the right colours in each sample after uploads,
 * copies and clears. An image opened by the fixture has a single-sample companion, and since a
 * readback looks at that companion, a correct readback alone says nothing about the samples. The
 * tests therefore look at the samples in two more ways: SampleReader draws one chosen sample into
 * a plain image, and resolved() merges the samples with vkCmdResolveImage. Order matters, because
 * SampleReader needs the image in the shader-read layout while resolved() leaves it in the
 * transfer-source layout, so the reader runs first.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "tests/support/image_fixtures.h"
#include "tests/vulkan/images/image_test_util.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/images/fixed_pass.h"
#include "vulkan/images/msaa_broadcast.h"
#include "vulkan/shaders/fixed_modules.h"

// Declared outside the unnamed namespace, since inside it the names would get internal linkage and
// not bind to the definitions elsewhere. The size goes to codeSize, which Vulkan counts in bytes,
// and the array is read as 32-bit words, so it must be aligned to 4.
extern const uint8_t zarn_test_sample_read[];
extern const size_t zarn_test_sample_read_size;

namespace {

// A pass that copies one sample of every pixel of a multisample image (in
// SHADER_READ_ONLY_OPTIMAL) into a single-sample image, read back afterwards.
struct SampleReader {
  // Stays null until open() runs, which is how close() knows that there is nothing to destroy.
  VulkanDevice* d = nullptr;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkShaderModule vertex = VK_NULL_HANDLE, fragment = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  GpuImage out{};

  // Builds the objects in dependency order: target image, render pass, framebuffer, descriptor
  // set, pipeline layout, shader modules, pipeline. A failed ASSERT returns from this method only,
  // and the handles not yet created stay VK_NULL_HANDLE, which the vkDestroy calls in close()
  // accept. The device and the multisample image must outlive the reader.
  void open(VulkanDevice* device, GpuImage* ms) {
    d = device;
    ASSERT_EQ(open_color(d, &out, ms->width, ms->height), 0);
    VkAttachmentDescription a = {};
    a.format = VK_FORMAT_R8G8B8A8_UNORM;
    a.samples = VK_SAMPLE_COUNT_1_BIT;
    a.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // UNDEFINED lets each pass drop the previous contents, so the same framebuffer serves one
    // read() after another whatever layout the last readback left the image in.
    a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The render pass itself moves the image to this layout when it ends, so read() records no
    // barrier for it and only notes the new layout afterwards.
    a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub = {};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkRenderPassCreateInfo rp = {};
    rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rp.attachmentCount = 1;
    rp.pAttachments = &a;
    rp.subpassCount = 1;
    rp.pSubpasses = &sub;
    ASSERT_EQ(vkCreateRenderPass(d->device, &rp, nullptr, &pass), VK_SUCCESS);
    VkFramebufferCreateInfo fb = {};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = pass;
    fb.attachmentCount = 1;
    fb.pAttachments = &out.view;
    fb.width = out.width;
    fb.height = out.height;
    fb.layers = 1;
    ASSERT_EQ(vkCreateFramebuffer(d->device, &fb, nullptr, &framebuffer), VK_SUCCESS);
    VkDescriptorSetLayoutBinding binding = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
                                            VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo sl = {};
    sl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    sl.bindingCount = 1;
    sl.pBindings = &binding;
    ASSERT_EQ(vkCreateDescriptorSetLayout(d->device, &sl, nullptr, &set_layout), VK_SUCCESS);
    VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    VkDescriptorPoolCreateInfo pi = {};
    pi.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pi.maxSets = 1;
    pi.poolSizeCount = 1;
    pi.pPoolSizes = &size;
    ASSERT_EQ(vkCreateDescriptorPool(d->device, &pi, nullptr, &pool), VK_SUCCESS);
    VkDescriptorSetAllocateInfo ai = {};
    ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    ai.descriptorPool = pool;
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &set_layout;
    ASSERT_EQ(vkAllocateDescriptorSets(d->device, &ai, &set), VK_SUCCESS);
    // The zeroed fields mean nearest filtering and a maximum LOD of 0, so no blending between
    // neighbouring texels is asked for.
    VkSamplerCreateInfo si = {};
    si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    ASSERT_EQ(vkCreateSampler(d->device, &si, nullptr, &sampler), VK_SUCCESS);
    // This only states the layout that the image will have when the draw runs. Neither open() nor
    // read() moves the image there, so the operation under test must have left it so.
    VkDescriptorImageInfo image = {sampler, ms->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w = {};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &image;
    vkUpdateDescriptorSets(d->device, 1, &w, 0, nullptr);
    // Four bytes hold the int32_t sample index that read() pushes. One pipeline and one descriptor
    // set can thus serve each sample.
    VkPushConstantRange push = {VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4};
    VkPipelineLayoutCreateInfo li = {};
    li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    li.setLayoutCount = 1;
    li.pSetLayouts = &set_layout;
    li.pushConstantRangeCount = 1;
    li.pPushConstantRanges = &push;
    ASSERT_EQ(vkCreatePipelineLayout(d->device, &li, nullptr, &layout), VK_SUCCESS);
    ASSERT_EQ(fixed_module_create(d, FIXED_MODULE_FULLSCREEN_VERTEX, "test vertex", &vertex), 0);
    VkShaderModuleCreateInfo mi = {};
    mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    mi.codeSize = zarn_test_sample_read_size;
    mi.pCode = (const uint32_t*)zarn_test_sample_read;
    ASSERT_EQ(vkCreateShaderModule(d->device, &mi, nullptr, &fragment), VK_SUCCESS);
    const FixedPipelineSpec spec = {vertex, fragment, layout, pass, out.width, out.height, 1};
    ASSERT_EQ(fixed_pipeline_create(d, &spec, "test pipeline", &pipeline), 0);
  }
  // Draws the given sample of each pixel into the output image and returns that image's bytes. The
  // index must be below the sample count, so 0 to 3 for the images here. It can be called
  // repeatedly between open() and close().
  std::vector<uint8_t> read(int32_t sample) {
    EXPECT_EQ(vk_command_begin(d), 0);
    VkRenderPassBeginInfo begin = {};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = pass;
    begin.framebuffer = framebuffer;
    begin.renderArea = {{0, 0}, {out.width, out.height}};
    vkCmdBeginRenderPass(d->command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(d->command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(d->command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    vkCmdPushConstants(d->command_buffer, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4, &sample);
    // Three vertices with no vertex buffer bound: the vertex shader has to make the triangle's
    // positions itself.
    vkCmdDraw(d->command_buffer, 3, 1, 0, 0);
    vkCmdEndRenderPass(d->command_buffer);
    EXPECT_EQ(vk_command_submit(d, 0, nullptr, nullptr, 0, nullptr), 0);
    // The wait comes before the layout is noted and the image read, because until then the GPU may
    // still be writing to it.
    EXPECT_EQ(vk_command_wait(d, ZARN_VK_WAIT_MAX_NS), 0);
    image_layout_set(&out, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    return read_level_raw(d, &out, 0);
  }
  // Destroys the objects in reverse order of creation. The descriptor set has no call of its own
  // because destroying its pool frees it. The handles are not reset, so a reader is closed once
  // per open().
  void close() {
    if (!d) return;
    vkDestroyPipeline(d->device, pipeline, nullptr);
    vkDestroyShaderModule(d->device, fragment, nullptr);
    vkDestroyShaderModule(d->device, vertex, nullptr);
    vkDestroyPipelineLayout(d->device, layout, nullptr);
    vkDestroySampler(d->device, sampler, nullptr);
    vkDestroyDescriptorPool(d->device, pool, nullptr);
    vkDestroyDescriptorSetLayout(d->device, set_layout, nullptr);
    vkDestroyFramebuffer(d->device, framebuffer, nullptr);
    vkDestroyRenderPass(d->device, pass, nullptr);
    EXPECT_EQ(image_close(d, &out), 0);
  }
};

// Held as uint32_t, the type the tests compare layout fields with, so that EXPECT_EQ does not mix
// an enum with an unsigned integer.
const uint32_t kShaderRead = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;

class MsaaTest : public ImagesTest {
 protected:
  // The base SetUp() comes first because the query needs the device to be ready. A skip or a fatal
  // failure here keeps the test body from running.
  void SetUp() override {
    ImagesTest::SetUp();
    uint32_t mask = 0;
    ASSERT_EQ(vk_msaa_sample_mask(&dev_, &mask), 0);
    // The mask is indexed by the sample count itself: 4 samples is bit 4, value 16. This differs
    // from VK_SAMPLE_COUNT_4_BIT, whose value is 4.
    if (!(mask & (1u << 4))) GTEST_SKIP() << "no 4-sample targets";
  }
  // Opens a 16 by 8 image with 4 samples, matching the size of the test patterns. The usage is a
  // parameter so that a test can leave out a flag.
  int open_ms(GpuImage* image, uint32_t usage = kColorUsage) {
    return image_open_with_companion(&dev_, image, 16, 8, 1, VK_FORMAT_R8G8B8A8_UNORM, usage,
                                     VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 4);
  }
  // The samples resolved into a single-sample image, read back with plain calls.
  std::vector<uint8_t> resolved(GpuImage* ms) {
    // Slot 5 is kept for this result, so tests must not put their own images there. It is closed
    // first because one test may call resolved() several times.
    GpuImage& out = images_[5];
    EXPECT_EQ(image_close(&dev_, &out), 0);
    EXPECT_EQ(open_color(&dev_, &out, ms->width, ms->height), 0);
    EXPECT_EQ(vk_command_begin(&dev_), 0);
    // The source stage and access are as wide as possible since the last writer differs between
    // callers: an upload, a copy or a clear.
    EXPECT_EQ(image_barrier(&dev_, ms, ms->layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT), 0);
    // The image was just opened and holds nothing worth keeping, so the old layout is UNDEFINED
    // and there is no earlier access to wait for.
    EXPECT_EQ(image_barrier(&dev_, &out, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                            VK_ACCESS_TRANSFER_WRITE_BIT), 0);
    VkImageResolve region = {};
    region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = {ms->width, ms->height, 1};
    // A resolve normally averages the samples, so a single wrong one shows: three samples of 255
    // and one of 0 give about 191 instead of 255.
    vkCmdResolveImage(dev_.command_buffer, ms->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.image,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    EXPECT_EQ(vk_command_submit(&dev_, 0, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(vk_command_wait(&dev_, ZARN_VK_WAIT_MAX_NS), 0);
    // Both images now really are in the layouts the barriers named, and the record must agree,
    // since the next user of ms, such as a copy to another image, starts from ms->layout.
    image_layout_set(ms, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    image_layout_set(&out, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    return read_level_raw(&dev_, &out, 0);
  }
  std::vector<uint8_t> readback(GpuImage* image) {
    // Four bytes per pixel with no row padding, so a 16 by 8 image needs 512 bytes. The cast makes
    // the product size_t from the first factor on.
    std::vector<uint8_t> out((size_t)image->width * image->height * 4);
    EXPECT_EQ(images_readback(&dev_, &other_, image, nullptr, out.data(), out.size(), nullptr, 0), 0)
        << dev_.failure.message;
    return out;
  }
};

// An upload into a multisample image creates a broadcast, which stays in the scratch, and leaves
// both the image and its companion in the shader-read layout.
TEST_F(MsaaTest, UploadFillsEverySample) {
  GpuImage& ms = images_[0];
  ASSERT_EQ(open_ms(&ms), 0) << dev_.failure.message;
  const std::vector<uint8_t> pixels = rgba_gradient(16, 8, 0);
  const RgbaLevel level = level_of(pixels, 16, 8);
  ASSERT_EQ(upload_rgba_level(&dev_, &scratch_, &ms, 0, &level), 0) << dev_.failure.message;
  ASSERT_NE(scratch_.broadcast, nullptr);
  EXPECT_EQ(ms.layout, kShaderRead);
  EXPECT_EQ(ms.layout_known, 1u);
  EXPECT_EQ(ms.companion->layout, kShaderRead);
  EXPECT_EQ(ms.companion->layout_known, 1u);
  // Readbacks read the companion; every sample holds the same colours.
  EXPECT_EQ(readback(&ms), pixels);
  SampleReader reader;
  reader.open(&dev_, &ms);
  for (int32_t sample = 0; sample < 4; ++sample) EXPECT_EQ(reader.read(sample), pixels) << "sample " << sample;
  reader.close();
  // Checked before resolved(), which moves the image to the transfer-source layout.
  EXPECT_EQ(ms.layout, kShaderRead);
  EXPECT_EQ(resolved(&ms), pixels);
  // The broadcast goes with its scratch, as does the staging buffer.
  const uint32_t children = dev_.child_count;
  EXPECT_EQ(transfer_close(&dev_, &scratch_), 0);
  EXPECT_EQ(scratch_.broadcast, nullptr);
  EXPECT_EQ(dev_.child_count, children - 2);
}

// Follows one pattern from a single-sample image to a multisample one and on to a second, then
// overwrites that with a clear, checking the samples at each stage.
TEST_F(MsaaTest, CopiesAndClearsReachEverySample) {
  GpuImage& single = images_[0];
  GpuImage& ms = images_[1];
  GpuImage& ms2 = images_[2];
  ASSERT_EQ(open_color(&dev_, &single, 16, 8), 0);
  ASSERT_EQ(open_ms(&ms), 0);
  ASSERT_EQ(open_ms(&ms2), 0);
  const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  const std::vector<uint8_t> board = rgba_checkerboard(16, 8, 2, red, blue);
  ASSERT_EQ(initial_color(&dev_, &scratch_, &single, board.data(), board.size()), 0);
  ASSERT_EQ(images_copy_color(&dev_, &scratch_, &single, &ms), 0) << dev_.failure.message;
  EXPECT_EQ(ms.layout, kShaderRead);
  EXPECT_EQ(readback(&ms), board);
  SampleReader reader;
  reader.open(&dev_, &ms);
  for (int32_t sample = 0; sample < 4; ++sample) EXPECT_EQ(reader.read(sample), board) << "sample " << sample;
  reader.close();
  EXPECT_EQ(resolved(&ms), board);
  // Between images of the same sample count the samples are copied as they are.
  ASSERT_EQ(images_copy_color(&dev_, &scratch_, &ms, &ms2), 0) << dev_.failure.message;
  // The same scratch served the copy from the single-sample image, so this also shows that the
  // earlier copy left no broadcast in it.
  EXPECT_EQ(scratch_.broadcast, nullptr);
  EXPECT_EQ(ms2.layout, (uint32_t)VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  EXPECT_EQ(resolved(&ms2), board);
  const uint8_t grey[4] = {128, 128, 128, 255};
  ASSERT_EQ(images_clear(&dev_, &scratch_, &ms2, nullptr, grey, 0, 0), 0);
  // Giving the checkerboard the same colour twice makes a solid image. The companion and the
  // samples are checked separately, because a clear that reached only one of them would leave the
  // old board in the other.
  EXPECT_EQ(readback(&ms2), rgba_checkerboard(16, 8, 1, grey, grey));
  EXPECT_EQ(resolved(&ms2), rgba_checkerboard(16, 8, 1, grey, grey));
}

// Without VK_IMAGE_USAGE_SAMPLED_BIT the upload is refused with 3, no broadcast is kept, and the
// command state is idle, so later work can still begin a command buffer.
TEST_F(MsaaTest, BroadcastNeedsASampledCompanion) {
  GpuImage& ms = images_[0];
  ASSERT_EQ(open_ms(&ms, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT), 0);
  const std::vector<uint8_t> pixels = rgba_gradient(16, 8, 0);
  EXPECT_EQ(initial_color(&dev_, &scratch_, &ms, pixels.data(), pixels.size()), 3);
  EXPECT_EQ(scratch_.broadcast, nullptr);
  EXPECT_EQ(dev_.command_state, (uint32_t)ZARN_VK_COMMAND_IDLE);
  MsaaBroadcast* slot = nullptr;
  // Slot 1 was not opened in this test. Opening a broadcast on it gives 1, and so does closing the
  // slot that the refused open was given.
  EXPECT_EQ(msaa_broadcast_open(&dev_, &slot, &images_[1]), 1);
  EXPECT_EQ(msaa_broadcast_close(&slot), 1);
}

}  // namespace
