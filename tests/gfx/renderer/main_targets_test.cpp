// The main targets' host events: the resize with its output class, its refusals and its
// resumable phases, the release of everything and the poll of the view-rectangle counters.
#include "gfx/renderer/main_targets.h"

#include <gtest/gtest.h>

#include <vector>

#include "gfx/draw/device_commands.h"
#include "tests/support/draw_rig.h"

namespace {

struct Event {
  DrawRig rig;
  Event() {
    EXPECT_TRUE(rig.started);
    // Clears answer a ticket, waits report done and ticket releases give it back.
    GfxProducerAnswer ticket;
    ticket.pending = 3;
    rig.producer.set_default(GfxProducerAnswer{});
    pending = ticket;
  }
  ~Event() {
    DrawContext* d = rig.d;
    d->main_colour_view = d->main_depth_view = nullptr;
    d->main_image = 0;
    rig.renderer()->main_images[0] = rig.renderer()->main_images[1] = 0;
  }
  GfxProducerAnswer pending;
  // Answers of one resize call: 6 commands of phase 0 opening, 3 queries, 2 attaches, the
  // clear with its ticket, then wait, release, black clear with a ticket, wait, release, drop.
  void script_resize() {
    for (int i = 0; i < 11; i++) rig.producer.answer_next(GfxProducerAnswer{});
    rig.producer.answer_next(pending);  // clear
    rig.producer.answer_next(GfxProducerAnswer{});  // wait
    rig.producer.answer_next(GfxProducerAnswer{});  // release
    rig.producer.answer_next(pending);  // black clear
  }
  std::vector<uint32_t> kinds() const {
    std::vector<uint32_t> out;
    for (const GfxProducerCall& c : rig.producer.calls()) out.push_back(c.kind);
    return out;
  }
};

TEST(HostEvents, ResizeSetsTheOutputClassAndRunsItsPhasesToTheEnd) {
  struct Case {
    uint32_t w, h, cls;
  } cases[] = {{1280, 960, 2}, {1280, 720, 1}, {640, 480, 1}};
  for (const Case& c : cases) {
    Event e;
    e.rig.producer.set_output(c.w, c.h);
    e.script_resize();
    ASSERT_EQ(main_targets_host_event(e.rig.d, HOST_EVENT_RESIZE, c.w, c.h), 0) << c.w;
    EXPECT_EQ(e.rig.batcher->device.output_class, c.cls);
    EXPECT_EQ(e.rig.batcher->output_width, c.w);
    EXPECT_EQ(e.rig.batcher->device.resize_phase, 0u);
    EXPECT_EQ(e.rig.batcher->device.output_view, 0u);
    EXPECT_EQ(e.rig.batcher->colour_target, (uint64_t)(uintptr_t)e.rig.d->main_colour_view);
    const std::vector<uint32_t> want = {6, 6, 4, 6, 4, 4, 14, 14, 14, 7, 7, 8, 9, 10, 8, 9, 10, 5};
    EXPECT_EQ(e.kinds(), want);
  }
}

TEST(HostEvents, ResizeRefusalsAndAMismatchKeepThePhase) {
  Event e;
  EXPECT_EQ(main_targets_host_event(e.rig.d, HOST_EVENT_RESIZE, 0, 480), 22);
  EXPECT_EQ(main_targets_host_event(e.rig.d, 9, 640, 480), 22);
  EXPECT_TRUE(e.rig.producer.calls().empty());
  // The output view reports another size: 34, still at phase 0.
  e.rig.producer.set_output(800, 600);
  EXPECT_EQ(main_targets_host_event(e.rig.d, HOST_EVENT_RESIZE, 640, 480), 34);
  EXPECT_EQ(e.rig.batcher->device.resize_phase, 0u);
  // A wait that is not done yet answers 16 and the next call resumes there.
  Event f;
  f.rig.producer.set_output(640, 480);
  for (int i = 0; i < 11; i++) f.rig.producer.answer_next(GfxProducerAnswer{});
  f.rig.producer.answer_next(f.pending);  // clear
  f.rig.producer.answer_next(f.pending);  // wait: not done
  EXPECT_EQ(main_targets_host_event(f.rig.d, HOST_EVENT_RESIZE, 640, 480), 16);
  EXPECT_EQ(f.rig.batcher->device.resize_phase, 1u);
  f.rig.producer.clear();
  f.rig.producer.answer_next(GfxProducerAnswer{});  // wait
  f.rig.producer.answer_next(GfxProducerAnswer{});  // release
  f.rig.producer.answer_next(f.pending);            // black clear
  EXPECT_EQ(main_targets_host_event(f.rig.d, HOST_EVENT_RESIZE, 640, 480), 0);
  EXPECT_EQ(f.kinds(), (std::vector<uint32_t>{9, 10, 8, 9, 10, 5}));
}

TEST(HostEvents, ReleaseEverythingAndThePoll) {
  Event e;
  e.script_resize();
  ASSERT_EQ(main_targets_host_event(e.rig.d, HOST_EVENT_RESIZE, 640, 480), 0);
  e.rig.producer.clear();
  ASSERT_EQ(main_targets_host_event(e.rig.d, HOST_EVENT_RELEASE, 0, 0), 0);
  EXPECT_EQ(e.rig.d->main_colour_view, nullptr);
  EXPECT_EQ(e.rig.d->main_image, 0u);
  EXPECT_EQ(e.rig.batcher->colour_target, 0u);
  EXPECT_EQ(e.rig.batcher->output_width, 0u);
  EXPECT_EQ(e.rig.producer.count(RENDER_KIND_IMAGE_RELEASE), 3u);
  // Poll: the first counter set answers 16 without a command; the second goes to kind 27.
  e.rig.producer.clear();
  e.rig.batcher->device.view_rect_tokens[0] = 1;
  EXPECT_EQ(main_targets_host_event(e.rig.d, HOST_EVENT_POLL, 0, 0), 16);
  e.rig.batcher->device.view_rect_tokens[0] = 0;
  EXPECT_EQ(main_targets_host_event(e.rig.d, HOST_EVENT_POLL, 0, 0), 0);
  e.rig.batcher->device.view_rect_tokens[1] = 2;
  EXPECT_EQ(main_targets_host_event(e.rig.d, HOST_EVENT_POLL, 0, 0), 0);
  EXPECT_EQ(e.kinds(), std::vector<uint32_t>{RENDER_KIND_VIEW_RECT_RELEASE});
  e.rig.d->sticky_error = 1;
  EXPECT_EQ(main_targets_host_event(e.rig.d, HOST_EVENT_POLL, 0, 0), 5);
}

}  // namespace
