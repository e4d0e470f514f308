// The title host, request executor, Vulkan render core and graphics batcher on the CPU
// Vulkan driver, as the device tests that draw through the real title producer share them.
// The host session is the scripted one with the real executor bound to the test's device;
// the renderer's later stages (meshes, model hooks, disc screen, terrain patches) answer as
// built and draw nothing. The set-up opens the producer and the engine's first frame (the
// producer's core and target, as in the program) on an engine thread, which the test's
// thread serves as the engine host's main loop does: pump, confirm the awaited present,
// wait on the change counter.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "enginehost/executor/render_core.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/renderer/render_engine.h"
#include "gfx/renderer/render_module.h"
#include "gfx/renderer/render_settings.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/title_fixture.h"
#include "tests/support/vk_fixture.h"

// Sees every render command the host hands the device, before the device does.
using TitleDeviceExecuteHook = void (*)(const RenderCommand* command);

class TitleDeviceTest : public VkDeviceTest {
 protected:
  void SetUp() override;
  // The set-up's undo, then the device's close.
  void TearDown() override;

  // One engine frame of `kind` over the targets the set-up opened (their size, 37, 130, 1).
  TitleStatus engine_frame(uint32_t kind);
  // One main-loop pass of the host thread.
  void pass();
  // Runs fn on the engine thread while the host thread passes; false when it did not end in
  // two minutes.
  bool drive(std::function<void()> fn);

  DrawContext* draw() { return &module_.renderer->draw; }
  // How many commands of `kind` the host executed.
  uint32_t executed(uint32_t kind) const;

  // Set by a test's constructor, read by the set-up: the size of the core and of the
  // targets the first frame opens; whether the device selection is told to admit the CPU
  // driver (the tests outside tests/vulkan/ are not run with it admitted); the hook.
  uint32_t open_width_ = 640, open_height_ = 480;
  bool admit_cpu_driver_ = false;
  TitleDeviceExecuteHook execute_hook_ = nullptr;

  ScriptSession session_;
  TitleHost* title_ = nullptr;
  TitleProducer* producer_ = nullptr;
  ThreadRunner engine_;
  NativeActor* actor_ = nullptr;
  std::unique_ptr<HostContext> host_ = std::make_unique<HostContext>();
  std::unique_ptr<RenderSettings> settings_ = std::make_unique<RenderSettings>();
  std::unique_ptr<GfxEngine> gfx_ = std::make_unique<GfxEngine>();
  GraphicsBatcher* batcher_ = &gfx_->batcher;
  RenderModule module_ = {};
  float storage_[8][16] = {};

 private:
  // Undoes whichever steps of the set-up were done, in reverse; a second run does nothing.
  void undo();

  const RenderCoreBackend* previous_core_ = nullptr;
  const RendererLaterOps* previous_later_ = nullptr;
  bool tables_installed_ = false;
  // The guard: armed by the set-up's first step, it runs the undo from TearDown (before the
  // device closes) or, should TearDown not run, when the fixture goes.
  struct Guard {
    TitleDeviceTest* armed = nullptr;
    ~Guard() {
      if (armed) armed->undo();
    }
  };
  Guard guard_;  // last, so it goes first
};

// The renderer's target set-up without its first frame: the main target images and views,
// the targets the engine's frame opened taken over, the pair selected and cleared, and the
// renderer's own command. Runs on the engine thread.
bool set_up_targets(RenderModule* m, RenderSettings* s, GraphicsBatcher* b, HostContext* host);

// A frame's draw list over the renderer's targets, on the engine thread: the full 640 x 480
// viewport, the view over `storage`, the list, the frame's vertex buffers and the sprite and
// 2D pools; true when all were made. The close gives them back with what the frame left
// queued.
bool draw_frame_open(GameRenderer* r, MatrixStack* stack, float (*storage)[16], DrawCommandList* list);
void draw_frame_close(GameRenderer* r, GraphicsBatcher* b, DrawCommandList* list);

// The batcher's latched failure, and the kinds of the commands the host executed, for
// failure messages.
std::string failure_of(const GraphicsBatcher* b);
std::string kinds_of(const ScriptSession& s);
