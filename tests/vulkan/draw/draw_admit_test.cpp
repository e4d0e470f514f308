/*
 * Checks how draw_admit sorts draws: 0 fills the out slot with a draw state, 1 marks a malformed
 * call, 2 a refusal, and 10, 11 and 15 a device or thread that cannot take the draw. The tests
 * edit the fixture's device limits, cached format answers, vertices or attachments, admit a
 * packet, then compare the code, the captured stderr records and the failure latched in dev_.
 * Because the refusal counters and the latched failure outlive a single call, tests reset them or
 * restore the edited fields between attempts. The last fixture goes one step further: it admits a
 * readback draw, fills its buffer by hand and checks how runtime_pass_readback_copy packs it.
 */
#include <fenv.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/stderr_capture.h"
#include "tests/vulkan/draw/draw_fixture.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/draw/draw_admit.h"

namespace {

// Includes the colour attachment bit because admission reports a colour image without it as an
// attachment mismatch.
const uint32_t kColorUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

// Puts the shared images in the layouts a plain draw expects, so that a test's own edit is what
// gets refused. Derived fixtures must call this SetUp first.
class AdmitTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so it has to be looked
    // for here before the images are touched.
    if (HasFatalFailure()) return;
    std::fill(vertices_.begin(), vertices_.end(), 0);
    image_layout_set(&color_, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    image_layout_set(&depth_, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    image_layout_set(&texture_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The counters belong to no device, so lines printed by an earlier test would otherwise use up
    // part of this test's cap.
    draw_refusal_counts_reset();
  }
  // The remaining fields stay zero: level 0 and no separate colour view. Without an argument there
  // is no depth attachment, which admission accepts.
  DrawAttachments attachments(GpuImage* depth = nullptr) {
    DrawAttachments a = {};
    a.color = &color_;
    a.depth = depth;
    a.stages[0] = a.stages[1] = a.stages[2] = &texture_;
    return a;
  }
  // Kind 0 vertices whose colour components are 0 and texture W is 1.
  void pretransformed(uint32_t count) {
    for (uint32_t v = 0; v < count; v++) {
      const float one = 1.0f;
      // Vertices are 48 bytes apart and W is component 11, hence offset 11 * 4 = 44. The colours
      // are 0 because SetUp cleared the buffer.
      memcpy(&vertices_[v * 48 + 44], &one, 4);
    }
  }
  // The slot must be null on entry, since an occupied one yields 1. After a 0 the state has to be
  // released before the same index is used again.
  int admit_into(uint32_t index, const DrawAttachments& a, const DrawPacket& p) {
    return draw_admit(&dev_, &rd_, &slots_[index], &a, &p, VK_NULL_HANDLE, nullptr, 0);
  }
};

size_t count_lines(const std::string& text, const char* record) {
  size_t n = 0;
  // The search resumes one character past each hit. Callers pass the record name with its trailing
  // space, so a longer name that begins the same way is not counted.
  for (size_t at = text.find(record); at != std::string::npos; at = text.find(record, at + 1)) n++;
  return n;
}

// One draw that must be refused: the packet is built from kind and program, then edit introduces
// the fault. The reason is matched up to its closing quote, so it has to be the full text.
struct Refusal {
  const char* reason;
  uint32_t kind;
  uint32_t program;
  std::function<void(VulkanDevice&, RuntimeDraw&, DrawPacket&)> edit;
};

// The failure is deliberately not cleared between rows, which is how the last three checks can see
// that the first row's message survived the others. The table must stay within
// DRAW_REFUSAL_LINE_CAP, because lines past the cap are not printed.
TEST_F(AdmitTest, CapabilityAndValueRefusalsPrintEveryTimeAndOnlyTheFirstLatches) {
  const Refusal rows[] = {
      {"precise occlusion queries unavailable", 4, 2,
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket& p) {
         d.enabled_features.occlusionQueryPrecise = VK_FALSE;
         p.visibility = 1;
       }},
      {"large points unavailable", 15, 22,
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket&) { d.enabled_features.largePoints = VK_FALSE; }},
      {"R16_SSCALED vertex buffers unavailable", 17, 24,
       [](VulkanDevice& d, RuntimeDraw& r, DrawPacket&) {
         // Large points must be available here, as that refusal is checked ahead of the
         // R16_SSCALED one. Setting formats_cached makes admission use the answer planted in
         // sscaled_vertex.
         d.enabled_features.largePoints = VK_TRUE;
         r.formats_cached = 1;
         r.sscaled_vertex = 0;
       }},
      {"requested sampler anisotropy unavailable", 4, 2,
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket& p) {
         // The feature is on, so this row is refused for the amount: 16 requested against a limit
         // of 8.
         d.enabled_features.samplerAnisotropy = VK_TRUE;
         d.properties.limits.maxSamplerAnisotropy = 8.0f;
         p.anisotropy = 16.0f;
       }},
      {"requested sampler anisotropy unavailable", 4, 2,
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket& p) {
         // Same reason by the other route: no limit is lowered, but with the feature off a request
         // for 2 is already too much.
         d.enabled_features.samplerAnisotropy = VK_FALSE;
         p.anisotropy = 2.0f;
       }},
      {"uniform payload exceeds device range", 10, 11,
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket&) { d.properties.limits.maxUniformBufferRange = 16; }},
      {"viewport exceeds device bounds", 4, 2,
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket&) { d.properties.limits.maxViewportDimensions[1] = 47; }},
      {"viewport exceeds device bounds", 4, 2,
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket& p) {
         // The packet's viewport is 64 wide from x = 0 and would just fit. Moved by 0.5 it ends at
         // 64.5, past the bound of 64.
         d.properties.limits.viewportBoundsRange[1] = 64.0f;
         p.viewport_x = 0.5f;
       }},
      {"sampler LOD bias exceeds device limit", 4, 2,
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket& p) {
         // A negative bias shows that the magnitude is compared: 0.75 exceeds 0.5, although -0.75
         // is below it.
         d.properties.limits.maxSamplerLodBias = 0.5f;
         p.sampler0.lod_bias = -0.75f;
       }},
      {"linear sampling unsupported for image format", 4, 2,
       [](VulkanDevice&, RuntimeDraw& r, DrawPacket&) {
         // The vertex format is marked as supported so that the linear filtering answer is the one
         // thing missing. The default packet already asks for linear filtering.
         r.formats_cached = 1;
         r.sscaled_vertex = 1;
         r.rgba8_linear = 0;
       }},
      {"pretransformed primary vertex=1 component=5 value=0x1p+1", 0, 0,
       [](VulkanDevice&, RuntimeDraw&, DrawPacket& p) {
         // Vertex 1 starts at byte 48 and component 5 at 20 within it. The reason prints values as
         // hexadecimal floats, so 2.0 appears as 0x1p+1.
         float two = 2.0f;
         memcpy((uint8_t*)p.vertices + 48 + 20, &two, 4);
       }},
      {"pretransformed texture W vertex=0 component=11 value=0x1p-1", 0, 0,
       [](VulkanDevice&, RuntimeDraw&, DrawPacket& p) {
         float half = 0.5f;
         memcpy((uint8_t*)p.vertices + 44, &half, 4);
       }},
  };
  // Only the features and properties are put back from this copy. Restoring the whole device would
  // also wipe the latched failure that the end of the test reads.
  const VulkanDevice saved = dev_;
  pretransformed(4);
  std::vector<uint8_t> pristine = vertices_;
  for (const Refusal& r : rows) {
    DrawPacket p = packet(r.kind, r.program);
    const uint32_t rd_formats[3] = {rd_->formats_cached, rd_->sscaled_vertex, rd_->rgba8_linear};
    r.edit(dev_, *rd_, p);
    StderrCapture err;
    EXPECT_EQ(admit_into(0, attachments(), p), 2) << r.reason;
    const std::string text = err.text();
    EXPECT_NE(text.find(std::string("NATIVE_DRAW_REFUSAL reason=\"") + r.reason + "\""), std::string::npos)
        << r.reason << ": " << text;
    EXPECT_EQ(slots_[0], nullptr) << "nothing is created for a refusal: " << r.reason;
    dev_.enabled_features = saved.enabled_features;
    dev_.properties = saved.properties;
    rd_->formats_cached = rd_formats[0];
    rd_->sscaled_vertex = rd_formats[1];
    rd_->rgba8_linear = rd_formats[2];
    // An edit may have written through p.vertices, so the next row needs the clean contents back.
    vertices_ = pristine;
  }
  EXPECT_EQ(dev_.failure.code, 2u);
  EXPECT_STREQ(dev_.failure.label, "native draw admission");
  EXPECT_STREQ(dev_.failure.message, rows[0].reason);
}

// Two faults at once: the refusal named is the one admission checks first. A fault takes
// part for a kind only when, alone, it is refused with its own reason there.
TEST_F(AdmitTest, OfTwoFaultsTheFirstCheckedIsNamed) {
  using Edit = std::function<void(VulkanDevice&, RuntimeDraw&, DrawPacket&, DrawAttachments&)>;
  // Like a Refusal row, but the edit can also change the attachments, and the reason may be just
  // the beginning of the printed text.
  struct Fault {
    const char* reason;
    Edit edit;
  };
  // The array order is the expected order of checks in admission: in each pair the entry with the
  // lower index must be the one named. A new check belongs at the position where admission makes
  // it.
  const Fault faults[] = {
      {"precise occlusion queries unavailable",
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket& p, DrawAttachments&) {
         d.enabled_features.occlusionQueryPrecise = VK_FALSE;
         p.visibility = 1;
       }},
      {"large points unavailable",
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket&, DrawAttachments&) { d.enabled_features.largePoints = VK_FALSE; }},
      {"R16_SSCALED vertex buffers unavailable",
       [](VulkanDevice&, RuntimeDraw& r, DrawPacket&, DrawAttachments&) { r.sscaled_vertex = 0; }},
      {"requested sampler anisotropy unavailable",
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket& p, DrawAttachments&) {
         d.enabled_features.samplerAnisotropy = VK_FALSE;
         p.anisotropy = 2.0f;
       }},
      {"uniform payload exceeds device range",
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket&, DrawAttachments&) { d.properties.limits.maxUniformBufferRange = 16; }},
      {"viewport exceeds device bounds",
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket&, DrawAttachments&) { d.properties.limits.maxViewportDimensions[1] = 47; }},
      {"attachment format, level or dimensions do not match draw",
       [](VulkanDevice&, RuntimeDraw&, DrawPacket&, DrawAttachments& a) { a.depth = a.color; }},
      {"sample invalid layout=",
       [](VulkanDevice&, RuntimeDraw&, DrawPacket&, DrawAttachments& a) { a.stages[0] = nullptr; }},
      {"sampler LOD bias exceeds device limit",
       [](VulkanDevice& d, RuntimeDraw&, DrawPacket& p, DrawAttachments&) {
         d.properties.limits.maxSamplerLodBias = 0.5f;
         p.sampler0.lod_bias = -0.75f;
       }},
      {"linear sampling unsupported for image format",
       [](VulkanDevice&, RuntimeDraw& r, DrawPacket& p, DrawAttachments&) {
         r.rgba8_linear = 0;
         // All three samplers ask for linear filtering, so the fault does not depend on which
         // stages a program samples.
         p.sampler0.min_filter = p.sampler1.min_filter = p.sampler2.min_filter = 1;
       }},
      // Stage 1's image after stage 0's sampler: the stages are checked one after the other.
      {"sample invalid layout=",
       [](VulkanDevice&, RuntimeDraw&, DrawPacket&, DrawAttachments& a) { a.stages[1] = nullptr; }},
      {"pretransformed primary vertex=0 component=4 ",
       [](VulkanDevice&, RuntimeDraw&, DrawPacket& p, DrawAttachments&) {
         // Offset 16 is component 4 of vertex 0, the first lane of the primary colour, and 2.0
         // lies above its upper limit of 1.
         const float two = 2.0f;
         memcpy((uint8_t*)p.vertices + 16, &two, 4);
       }},
  };
  const size_t n = sizeof faults / sizeof faults[0];
  const VulkanDevice saved = dev_;
  pretransformed(4);
  const std::vector<uint8_t> pristine = vertices_;
  const uint32_t rd_formats[3] = {rd_->formats_cached, rd_->sscaled_vertex, rd_->rgba8_linear};
  // The format answers as kept by the runtime draw: both formats supported unless a fault
  // takes one away.
  const auto formats_supported = [&] {
    rd_->formats_cached = 1;
    rd_->sscaled_vertex = 1;
    rd_->rgba8_linear = 1;
  };
  // The code and the printed refusal of one admission with the faults applied.
  auto attempt = [&](uint32_t kind, uint32_t program, std::vector<size_t> which, std::string* text) {
    DrawPacket p = packet(kind, program);
    DrawAttachments a = attachments();
    formats_supported();
    for (size_t f : which) faults[f].edit(dev_, *rd_, p, a);
    dev_.failure = {};
    // Without this reset the many attempts below would reach the line cap, and a correct refusal
    // would go unprinted and look like a wrong one.
    draw_refusal_counts_reset();
    StderrCapture err;
    const int rc = admit_into(0, a, p);
    *text = err.text();
    // A fault that does not concern this kind lets the draw through. The state is released at
    // once, as a taken slot would make the next attempt return 1.
    if (slots_[0]) {
      EXPECT_EQ(draw_state_release(&dev_, &slots_[0]), 0);
    }
    dev_.enabled_features = saved.enabled_features;
    dev_.properties = saved.properties;
    vertices_ = pristine;
    return rc;
  };
  // Leaves out the closing quote, so a reason that goes on with layout numbers or a value matches
  // by its beginning.
  auto named = [](const std::string& text, const char* reason) {
    return text.find(std::string("NATIVE_DRAW_REFUSAL reason=\"") + reason) != std::string::npos;
  };
  struct Kind {
    uint32_t kind, program;
    // Pinned so that a fault that stops applying fails the test instead of quietly removing its
    // pairs. With 7, 10, 8, 8 and 8 faults there are 21 + 45 + 28 + 28 + 28 = 150 pairs.
    size_t expected_faults;  // how many of the faults apply to it
  } kinds[] = {{4, 2, 7}, {15, 22, 10}, {0, 0, 8}, {10, 11, 8}, {6, 4, 8}};
  size_t pairs = 0;
  for (const Kind& k : kinds) {
    std::vector<size_t> applies;
    std::string text;
    for (size_t f = 0; f < n; f++) {
      // Code 2 alone is not enough: the fault's own reason must be printed, or it could be
      // standing in for some other refusal of this kind.
      if (attempt(k.kind, k.program, {f}, &text) == 2 && named(text, faults[f].reason)) applies.push_back(f);
    }
    std::string names;
    for (size_t f : applies) names += std::to_string(f) + " ";
    EXPECT_EQ(applies.size(), k.expected_faults) << "kind " << k.kind << ": " << names;
    for (size_t i = 0; i < applies.size(); i++) {
      // Starting at i + 1 takes each pair once and keeps the earlier fault in first.
      for (size_t j = i + 1; j < applies.size(); j++) {
        const Fault& first = faults[applies[i]];
        EXPECT_EQ(attempt(k.kind, k.program, {applies[i], applies[j]}, &text), 2);
        EXPECT_TRUE(named(text, first.reason))
            << "kind " << k.kind << ": " << first.reason << " with " << faults[applies[j]].reason << ": " << text;
        // Admission stops at the first fault, so the second one must not print a line of its own.
        EXPECT_EQ(count_lines(text, "NATIVE_DRAW_REFUSAL "), 1u) << text;
        pairs++;
      }
    }
  }
  EXPECT_GT(pairs, 100u);
  rd_->formats_cached = rd_formats[0];
  rd_->sscaled_vertex = rd_formats[1];
  rd_->rgba8_linear = rd_formats[2];

  // The structural and device checks come before every refusal, in their own order.
  std::string text;
  // Fault 0 would give 2 and a printed line. Getting 15 or 10 with no text shows that the device
  // state is looked at before it.
  dev_.lost = 1;
  EXPECT_EQ(attempt(4, 2, {0}, &text), 15);
  EXPECT_EQ(text, "");
  // dev_.lost is still 1 here, so the unchanged 15 shows that loss outranks closing. Once it is
  // cleared, closing gives 10.
  dev_.closing = 1;
  EXPECT_EQ(attempt(4, 2, {0}, &text), 15) << "loss before closing";
  dev_.lost = 0;
  EXPECT_EQ(attempt(4, 2, {0}, &text), 10);
  dev_.closing = 0;
  dev_.command_state = ZARN_VK_COMMAND_RECORDING;
  EXPECT_EQ(attempt(4, 2, {0}, &text), 10);
  dev_.command_state = ZARN_VK_COMMAND_IDLE;
  int off_thread = -1;
  // Calls from a second thread, with the device also marked lost, to rank the remaining checks: a
  // malformed packet gives 1, then the wrong thread 11, then the loss 15. The join below makes
  // off_thread readable and ensures dev_ is no longer in use there.
  std::thread other([&] {
    const DrawPacket p = packet(4, 2);
    const DrawAttachments a = attachments();
    dev_.lost = 1;
    off_thread = draw_admit(&dev_, &rd_, &slots_[0], &a, &p, VK_NULL_HANDLE, nullptr, 0);
    DrawPacket broken = p;
    broken.cull_mode = 9;
    EXPECT_EQ(draw_admit(&dev_, &rd_, &slots_[0], &a, &broken, VK_NULL_HANDLE, nullptr, 0), 1) << "structure first";
    dev_.lost = 0;
  });
  other.join();
  EXPECT_EQ(off_thread, 11) << "the thread before the loss";
  // attempt cleared the failure before each call, so zero here means that the device and thread
  // codes latch nothing, unlike the refusals.
  EXPECT_EQ(dev_.failure.code, 0u);
}

// Every lane of every vertex counts, the component that is never read included: a value
// only one vertex, one lane or the combiner's layout carries is found and named, and the
// unread component may hold anything.
TEST_F(AdmitTest, PretransformedValuesAreCheckedInEveryVertexAndLane) {
  // A single value written into otherwise valid vertices. The component counts floats from the
  // start of the vertex, so it gives the byte offset when multiplied by 4.
  struct Row {
    uint32_t program;
    uint32_t vertex;
    uint32_t component;
    float value;
    const char* reason;  // null: admitted
  };
  const float nan = nanf("");
  // The rows sit on the edges of the ranges. The next float above 1 is refused, so there is no
  // tolerance, while 1 itself passes and -0.0 counts as 0. NaN is accepted in component 10 because
  // that lane is not read.
  const Row rows[] = {
      {0, 3, 11, 0.5f, "pretransformed texture W vertex=3 component=11 value=0x1p-1"},
      {0, 2, 7, nextafterf(1.0f, 2.0f), "pretransformed primary vertex=2 component=7 value=0x1.000002p+0"},
      {0, 1, 4, -0.0f, nullptr},
      {0, 3, 10, nan, nullptr},
      {0, 3, 10, 1.0f, nullptr},
      {1, 3, 14, -0.5f, "pretransformed secondary vertex=3 component=14 value=-0x1p-1"},
      {1, 1, 15, 1.0f, nullptr},
  };
  for (const Row& r : rows) {
    // Program 1 uses 64-byte vertices, which leaves room for the secondary colour in components 12
    // to 15.
    const uint32_t stride = r.program == 1 ? 64 : 48;
    std::fill(vertices_.begin(), vertices_.end(), 0);
    // The helper assumes 48-byte vertices. In the 64-byte layout its write for vertex 1, at byte
    // 92, would land in component 7 instead of W. Program 1 is admitted with W left at 0.
    if (r.program != 1) pretransformed(4);
    // Component 10 is 1 elsewhere so that only the named lane can be out of range.
    const float one = 1.0f;
    if (r.program != 1) {
      for (uint32_t v = 0; v < 4; v++) memcpy(&vertices_[v * stride + 40], &one, 4);
    }
    // Written last so that it replaces the defaults above. For vertex 3, component 11 and 48-byte
    // vertices the offset is 3 * 48 + 44 = 188.
    memcpy(&vertices_[r.vertex * stride + 4 * r.component], &r.value, 4);
    DrawPacket p = packet(0, r.program);
    if (r.program == 1) p.combiner[7] = p.combiner[10] = p.combiner[25] = 1;
    draw_refusal_counts_reset();
    StderrCapture err;
    const int rc = admit_into(0, attachments(), p);
    const std::string text = err.text();
    if (r.reason) {
      EXPECT_EQ(rc, 2) << r.reason;
      EXPECT_NE(text.find(std::string("NATIVE_DRAW_REFUSAL reason=\"") + r.reason + "\""), std::string::npos)
          << r.reason << ": " << text;
      EXPECT_EQ(slots_[0], nullptr);
    } else {
      EXPECT_EQ(rc, 0) << "program " << r.program << " component " << r.component << ": " << text;
      // Empties the slot for the next row, which reuses index 0.
      EXPECT_EQ(draw_state_release(&dev_, &slots_[0]), 0);
    }
  }
}

// Compares the whole captured text, so a renamed, reordered or added field fails here, as does a
// second line.
TEST_F(AdmitTest, RefusalLineIsExact) {
  DrawPacket p = packet(4, 2);
  p.visibility = 1;
  // The last six values come out as filters=1/0/1 and lod=0.5/3/0.25. They differ from the default
  // packet's 1/1/0 and 0/1/0, so a line that ignored the sampler would be noticed.
  p.sampler0 = {0, 0, 1, 0, 1, 0.5f, 3.0f, 0.25f};
  p.depth_test = 1;
  dev_.enabled_features.occlusionQueryPrecise = VK_FALSE;
  StderrCapture err;
  EXPECT_EQ(admit_into(0, attachments(), p), 2);
  EXPECT_EQ(err.text(),
            "NATIVE_DRAW_REFUSAL reason=\"precise occlusion queries unavailable\" layout=4 fragment=2 samples=1 "
            "topology=4 vertices=4 indices=0 size=64x48 viewport=0/0/64/48 lod=0.5/3/0.25 filters=1/0/1 depth=1/0 "
            "visibility=1 deferred=0\n");
}

// The cap limits what is printed, not what is decided: calls beyond it still return 2 and are
// added to the suppressed count.
TEST_F(AdmitTest, RefusalLinesStopAtTheCapButTheCodeStays) {
  dev_.enabled_features.largePoints = VK_FALSE;
  const DrawPacket p = packet(15, 22);
  StderrCapture err;
  for (uint32_t i = 0; i < DRAW_REFUSAL_LINE_CAP + 3; i++) ASSERT_EQ(admit_into(0, attachments(), p), 2);
  const std::string text = err.text();
  size_t lines = 0;
  for (size_t at = text.find("NATIVE_DRAW_REFUSAL "); at != std::string::npos;
       at = text.find("NATIVE_DRAW_REFUSAL ", at + 1)) {
    lines++;
  }
  EXPECT_EQ(lines, (size_t)DRAW_REFUSAL_LINE_CAP);
  // Starts at 9 so that the 0 expected below must have been written by the call.
  uint64_t refusals = 0, attachment_lines = 9;
  draw_refusal_suppressed(&refusals, &attachment_lines);
  EXPECT_EQ(refusals, 3u);
  EXPECT_EQ(attachment_lines, 0u);
  // The first half has used up the refusal cap. Starting again from zero lets the second half
  // expect exactly 2 suppressed lines of each record.
  draw_refusal_counts_reset();

  // Attachment mismatches are capped on their own count.
  DrawAttachments a = attachments();
  // Using the colour image as depth is an attachment mismatch, which prints an attachments record
  // as well as the refusal line.
  a.depth = &color_;
  const DrawPacket quad = packet(4, 2);
  StderrCapture more;
  for (uint32_t i = 0; i < DRAW_REFUSAL_LINE_CAP + 2; i++) ASSERT_EQ(admit_into(0, a, quad), 2);
  const std::string second = more.text();
  lines = 0;
  for (size_t at = second.find("NATIVE_DRAW_ATTACHMENTS "); at != std::string::npos;
       at = second.find("NATIVE_DRAW_ATTACHMENTS ", at + 1)) {
    lines++;
  }
  EXPECT_EQ(lines, (size_t)DRAW_REFUSAL_LINE_CAP);
  draw_refusal_suppressed(&refusals, &attachment_lines);
  EXPECT_EQ(refusals, 2u);
  EXPECT_EQ(attachment_lines, 2u);
  draw_refusal_counts_reset();
}

TEST_F(AdmitTest, DeviceCloseNamesTheDroppedLinesOnce) {
  dev_.enabled_features.largePoints = VK_FALSE;
  const DrawPacket p = packet(15, 22);
  DrawAttachments a = attachments();
  a.depth = &color_;
  const DrawPacket quad = packet(4, 2);
  {
    StderrCapture quiet;
    // These draws spend the whole refusal cap and drop 5 lines. The mismatches that follow
    // therefore lose all CAP + 1 of their refusal lines, but only one attachments line, as that
    // record has its own cap.
    for (uint32_t i = 0; i < DRAW_REFUSAL_LINE_CAP + 5; i++) ASSERT_EQ(admit_into(0, attachments(), p), 2);
    for (uint32_t i = 0; i < DRAW_REFUSAL_LINE_CAP + 1; i++) ASSERT_EQ(admit_into(0, a, quad), 2);
  }
  {
    // Closes in order of dependence: draw states, the runtime draw, then the images they refer to,
    // leaving the device for last. The summary must not appear during any of these steps.
    StderrCapture err;
    EXPECT_EQ(release_all(), 0);
    EXPECT_EQ(runtime_draw_close(&dev_, &rd_), 0);
    EXPECT_EQ(image_close(&dev_, &texture_), 0);
    EXPECT_EQ(image_close(&dev_, &depth_), 0);
    EXPECT_EQ(image_close(&dev_, &color_), 0);
    EXPECT_EQ(err.text().find("NATIVE_DRAW_REFUSAL_SUPPRESSED"), std::string::npos) << "only the device close";
  }
  StderrCapture err;
  close_device();
  const std::string text = err.text();
  // Each attachment mismatch prints both records: the refusal count takes them too.
  const std::string line = "NATIVE_DRAW_REFUSAL_SUPPRESSED refusals=" +
                           std::to_string(5 + DRAW_REFUSAL_LINE_CAP + 1) + " attachments=1\n";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("NATIVE_DRAW_REFUSAL_SUPPRESSED", at + 1), std::string::npos);
  // Leaves the counters at zero for whichever test runs next.
  draw_refusal_counts_reset();
}

// Level 1 of a 128x96 image is 64x48, exactly the packet's target. Admission needs both a view of
// that level and a target of the level's size, so each is left wrong once before the draw is
// accepted.
TEST_F(AdmitTest, LevelOneOfAFourLevelColourNeedsAViewAndTheLevelSize) {
  GpuImage big = {};
  ASSERT_EQ(image_open(&dev_, &big, 128, 96, 4, VK_FORMAT_R8G8B8A8_UNORM, kColorUsage, VK_IMAGE_ASPECT_COLOR_BIT,
                       IMAGE_ENCODING_COLOR, 1),
            0);
  image_layout_set(&big, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  VkImageViewCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = big.image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  // One mip level starting at level 1, and one array layer starting at 0.
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 1, 1, 0, 1};
  VkImageView level1 = VK_NULL_HANDLE;
  ASSERT_EQ(vk_dispatch()->vkCreateImageView(dev_.device, &info, nullptr, &level1), VK_SUCCESS);

  DrawAttachments a = attachments();
  a.color = &big;
  a.level = 1;
  DrawPacket p = packet(4, 2);
  {
    StderrCapture err;
    EXPECT_EQ(admit_into(0, a, p), 2);
    EXPECT_EQ(err.text(),
              "NATIVE_DRAW_ATTACHMENTS color_valid=1 color_format=37 color_size=128/96 color_levels=4 "
              "selected_level=1 selected_view=0 depth_present=0 depth_valid=1 depth_format=0 depth_size=0/0 "
              "depth_levels=0 same=0\n"
              "NATIVE_DRAW_REFUSAL reason=\"attachment format, level or dimensions do not match draw\" layout=4 "
              "fragment=2 samples=1 topology=4 vertices=4 indices=0 size=64x48 viewport=0/0/64/48 lod=0/1/0 "
              "filters=1/1/0 depth=0/0 visibility=0 deferred=0\n");
  }
  EXPECT_STREQ(dev_.failure.message, "attachment format, level or dimensions do not match draw");
  a.color_view = level1;
  // Now the view is right but the target has the size of level 0, showing that dimensions are
  // compared with the selected level and not with the whole image.
  DrawPacket whole = p;
  whole.target_width = whole.scissor_width = 128;
  whole.target_height = whole.scissor_height = 96;
  {
    StderrCapture err;
    EXPECT_EQ(admit_into(0, a, whole), 2);
    EXPECT_NE(err.text().find("selected_level=1 selected_view=1"), std::string::npos);
  }
  // The failure latched by the first refusal is still set, yet the draw is admitted: a latched
  // refusal does not block later draws.
  EXPECT_EQ(admit_into(0, a, p), 0) << dev_.failure.message;
  ASSERT_NE(slots_[0], nullptr);
  EXPECT_EQ(slots_[0]->attachments.color_view, level1);
  // The state holds the view's handle, so it is released before the image and the view go away.
  // The view was created by the test, which must destroy it.
  EXPECT_EQ(draw_state_release(&dev_, &slots_[0]), 0);
  EXPECT_EQ(image_close(&dev_, &big), 0);
  vk_dispatch()->vkDestroyImageView(dev_.device, level1, nullptr);
}

TEST_F(AdmitTest, AttachmentRefusals) {
  GpuImage msaa = {};
  ASSERT_EQ(image_open_with_companion(&dev_, &msaa, 64, 48, 1, VK_FORMAT_R8G8B8A8_UNORM, kColorUsage,
                                      VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 4),
            0);
  ASSERT_NE(msaa.companion, nullptr);
  image_layout_set(&msaa, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  // The companion gets a layout that is valid for sampling, shown as value=5 in the reason. The
  // refusal then rests on its tie to the colour attachment and not on its layout.
  image_layout_set(msaa.companion, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  const DrawPacket p = packet(4, 2);
  {
    // The companion of the colour attachment cannot be sampled by the draw.
    DrawAttachments a = attachments();
    // With no depth attached, the multisampled colour itself passes the attachment checks, which
    // is how this draw gets as far as the stage images.
    a.color = &msaa;
    a.stages[0] = msaa.companion;
    StderrCapture err;
    EXPECT_EQ(admit_into(0, a, p), 2);
    const std::string text = err.text();
    EXPECT_NE(text.find("reason=\"sample invalid layout=4 stage=0 exists=1 same_color=0 same_depth=0 format=37 "
                              "usage=" + std::to_string(msaa.companion->usage) + " known=1 value=5 registered=1\""),
              std::string::npos)
        << text;
  }
  // attachments_line tells whether the detailed attachments record is expected too. It goes with
  // the format, level or dimensions mismatch and not with the other reasons. In the first row the
  // depth also has a colour format, so the sample counts must be compared before the formats.
  struct Row {
    const char* name;
    std::function<void(DrawAttachments&)> edit;
    const char* reason;
    bool attachments_line;
  } rows[] = {
      {"sample counts differ", [&](DrawAttachments& a) { a.depth = &msaa; }, "attachment sample counts differ", false},
      {"depth is the colour", [&](DrawAttachments& a) { a.depth = a.color; },
       "attachment format, level or dimensions do not match draw", true},
      {"no colour", [&](DrawAttachments& a) { a.color = &texture_; a.stages[0] = &color_; },
       "attachment format, level or dimensions do not match draw", true},
      {"multisample with a foreign view", [&](DrawAttachments& a) { a.color = &msaa; a.color_view = color_.view; },
       "multisample attachments or resolve unsupported", false},
      {"multisample with single-sample depth", [&](DrawAttachments& a) { a.color = &msaa; a.depth = &depth_; },
       "multisample attachments or resolve unsupported", false},
      {"stage image missing", [&](DrawAttachments& a) { a.stages[0] = nullptr; },
       "sample invalid layout=4 stage=0 exists=0 same_color=0 same_depth=0 format=0 usage=0 known=0 value=0 "
       "registered=0",
       false},
  };
  // Changes the recorded usage only, not the Vulkan image, to make texture_ unfit as the colour of
  // the third row. It is put back after the loop.
  texture_.usage &= ~(uint32_t)VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  for (const Row& r : rows) {
    // Rows start with the ordinary single-sample depth attached, and an edit replaces it where the
    // case needs another.
    DrawAttachments a = attachments(&depth_);
    r.edit(a);
    StderrCapture err;
    EXPECT_EQ(admit_into(0, a, p), 2) << r.name;
    const std::string text = err.text();
    EXPECT_NE(text.find(std::string("reason=\"") + r.reason + "\""), std::string::npos) << r.name << ": " << text;
    EXPECT_EQ(text.find("NATIVE_DRAW_ATTACHMENTS") != std::string::npos, r.attachments_line) << r.name;
  }
  texture_.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  EXPECT_EQ(image_close(&dev_, &msaa), 0);
}

// A malformed call returns 1 without a line or a latched failure, in contrast to a refusal, which
// returns 2.
TEST_F(AdmitTest, StructuralViolationsAreSilentAndLatchNothing) {
  DrawPacket p = packet(4, 2);
  p.cull_mode = 9;
  DrawAttachments a = attachments();
  StderrCapture err;
  EXPECT_EQ(admit_into(0, a, p), 1);
  EXPECT_EQ(draw_admit(&dev_, &rd_, &slots_[0], nullptr, &p, VK_NULL_HANDLE, nullptr, 0), 1);
  // Stands for an occupied slot. It is not a real DrawState; what matters is that the pointer is
  // not null.
  DrawState* taken = (DrawState*)&a;
  const DrawPacket good = packet(4, 2);
  EXPECT_EQ(draw_admit(&dev_, &rd_, &taken, &a, &good, VK_NULL_HANDLE, nullptr, 0), 1) << "the out slot is taken";
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(dev_.failure.code, 0u);
}

// Differs from the other refusals in this suite: the code is 2, yet a state is left in the slot
// and nothing is printed or latched. A caller must look at the slot, not the code, to know whether
// there is something to release.
TEST_F(AdmitTest, ReadbackWithoutTransferSourceDepthIsRefusedSilently) {
  DrawPacket p = packet(4, 2);
  p.readback = 1;
  StderrCapture err;
  EXPECT_EQ(admit_into(0, attachments(&depth_), p), 2);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(dev_.failure.code, 0u);
  ASSERT_NE(slots_[0], nullptr) << "the state exists and waits for release";
  EXPECT_EQ(slots_[0]->readback_pending, 1u);
}

// Provides an admitted readback draw with a depth image that can be a transfer source. No pass is
// run: tests set finished and fill the buffer themselves.
class ReadbackCopyTest : public AdmitTest {
 protected:
  void SetUp() override {
    AdmitTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(image_open(&dev_, &readable_, 64, 48, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
                         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                         VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, IMAGE_ENCODING_DEPTH_STENCIL, 1),
              0);
    image_layout_set(&readable_, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    DrawPacket p = packet(4, 2);
    p.readback = 1;
    ASSERT_EQ(admit_into(0, attachments(&readable_), p), 0) << dev_.failure.message;
    // A second pointer to the state in slots_[0], not an owner; TearDown releases it through the
    // slot.
    state_ = slots_[0];
    ASSERT_EQ(state_->readback_color_size, 64u * 48 * 4);
    // Nine bytes for each of the 3072 pixels: 4 of colour, 4 of depth and 1 of stencil, 27648 in
    // all. Depth starts at byte 12288 and stencil at 24576.
    ASSERT_EQ(state_->readback.size, 64u * 48 * 9);
  }
  void TearDown() override {
    // The state refers to the depth image, so it goes first, and both go before the base fixture
    // takes down the device.
    EXPECT_EQ(draw_state_release(&dev_, &slots_[0]), 0);
    EXPECT_EQ(image_close(&dev_, &readable_), 0);
    AdmitTest::TearDown();
  }
  // Colour bytes, then depth floats, then stencil bytes, as the pass leaves them.
  void fill(float depth_value) {
    const uint64_t pixels = 64 * 48;
    std::vector<uint8_t> bytes(9 * pixels);
    for (uint64_t i = 0; i < 4 * pixels; i++) bytes[i] = (uint8_t)(i * 5);
    for (uint64_t i = 0; i < pixels; i++) {
      // Pixel 7 carries the value under test. The others hold i / 3072, which stays within 0 to 1,
      // so no other pixel can cause a failure.
      const float d = i == 7 ? depth_value : (float)i / (float)pixels;
      memcpy(&bytes[4 * pixels + 4 * i], &d, 4);
      // Stencil is i + 1 cut to a byte: 8 for pixel 7 and, after wrapping, 1 for pixel 1536.
      bytes[8 * pixels + i] = (uint8_t)(i + 1);
    }
    ASSERT_EQ(zarn_vk_buffer_write(&dev_, &state_->readback, 0, bytes.data(), bytes.size()), 0);
  }
  GpuImage readable_ = {};
  DrawState* state_ = nullptr;
};

TEST_F(ReadbackCopyTest, PacksDepthAndStencilAndRefusesBadDestinations) {
  // The size of each destination, not of the pair: colour takes 4 bytes per pixel, and so does
  // depth packed together with stencil.
  const uint64_t length = 64 * 48 * 4;
  std::vector<uint8_t> color(length), depth(length), both(2 * length);
  EXPECT_EQ(runtime_pass_readback_copy(&dev_, state_, color.data(), depth.data(), length), 1) << "not finished";
  state_->finished = 1;
  fill(1.0f);
  // The length must match the image; four bytes short is refused rather than copied in part.
  EXPECT_EQ(runtime_pass_readback_copy(&dev_, state_, color.data(), depth.data(), length - 4), 1);
  // Depth would begin on the last colour byte, so a one-byte overlap is enough for a refusal. The
  // call that succeeds below places the two ranges end to end.
  EXPECT_EQ(runtime_pass_readback_copy(&dev_, state_, both.data(), both.data() + length - 1, length), 1);
  // Adding the length to this address would wrap past the top of the address space, so the range
  // has to be refused before anything is written.
  EXPECT_EQ(runtime_pass_readback_copy(&dev_, state_, (void*)(UINTPTR_MAX - 16), depth.data(), length), 1);
  EXPECT_EQ(runtime_pass_readback_copy(&dev_, state_, color.data(), nullptr, length), 1);
  ASSERT_EQ(runtime_pass_readback_copy(&dev_, state_, both.data(), both.data() + length, length), 0);
  for (uint64_t i = 0; i < length; i++) ASSERT_EQ(both[i], (uint8_t)(i * 5)) << i;
  uint32_t word;
  memcpy(&word, &both[length + 4 * 7], 4);
  EXPECT_EQ(word, 0xFFFFFF08u) << "depth 1.0 above stencil 8";
  memcpy(&word, &both[length + 4 * 1536], 4);
  // Pixel 1536 has depth 1536 / 3072 = 0.5. Scaled, that is 8388607.5, and adding 0.5 before the
  // floor gives 0x800000. Shifted above stencil 1, the word is 0x80000001.
  EXPECT_EQ(word, (uint32_t)(1537 & 0xFF) | (uint32_t)floor(0.5 * 16777215.0 + 0.5) << 8);
  EXPECT_EQ(dev_.failure.code, 0u);
}

TEST_F(ReadbackCopyTest, NonFiniteDepthAndRoundingModeLatchTheirFailures) {
  const uint64_t length = 64 * 48 * 4;
  std::vector<uint8_t> color(length), depth(length);
  state_->finished = 1;
  fill(NAN);
  EXPECT_EQ(runtime_pass_readback_copy(&dev_, state_, color.data(), depth.data(), length), 16);
  EXPECT_STREQ(dev_.failure.label, "images_readback");
  EXPECT_STREQ(dev_.failure.message, "actual copied depth nonfinite/outside0..1");
  // Cleared so that the next call starts without a latched failure.
  dev_.failure = {};
  fill(1.5f);
  EXPECT_EQ(runtime_pass_readback_copy(&dev_, state_, color.data(), depth.data(), length), 16);
  dev_.failure = {};
  // An acceptable depth, so that the rounding mode is the one thing left to fail on.
  fill(0.0f);
  ASSERT_EQ(fesetround(FE_UPWARD), 0);
  // The result is kept and the mode restored before any check runs, because the rounding mode
  // stays in force for the whole thread and would affect later arithmetic.
  const int rc = runtime_pass_readback_copy(&dev_, state_, color.data(), depth.data(), length);
  fesetround(FE_TONEAREST);
  EXPECT_EQ(rc, 2);
  EXPECT_STREQ(dev_.failure.message, "FE/MXCSR rounding must be nearest");
}

}  // namespace
