/*
 * Runs the real producer, executor and Vulkan render core under a scripted host session, with two
 * threads taking part. Work on the producer goes to the engine thread through drive(), while the
 * test's thread keeps passing the host so that work waiting on it can proceed. SetUp() installs
 * process-wide tables and globals, and undo() puts the tables back once the producer and host have
 * been closed.
 */
#include "tests/support/title_device_rig.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <utility>

#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "tests/support/stderr_capture.h"
#include "vulkan/core/render_core_backend.h"

namespace {

// The fixture whose set-up is in force: the session's table is captureless, and one test
// runs at a time.
TitleDeviceTest* g_current = nullptr;
// SetUp() fills these before it creates the host, because the create operation reads the device
// and the core size from them.
VulkanDevice* g_device = nullptr;
uint32_t g_core_size[2] = {640, 480};
TitleDeviceExecuteHook g_hook = nullptr;

int later_built(DrawContext*) { return 1; }
void later_none(DrawContext*) {}
int later_disc(RenderModule*, TitleProducer*, const DiscScreenArgs*) { return 0; }
int later_patches(RenderModule*, uint32_t) { return 0; }
int later_closed(RenderModule*) { return 0; }
// Filled by position, so the entries must follow the member order of RendererLaterOps.
const RendererLaterOps kLater = {later_built, later_built,   later_none,  later_disc,
                                 later_patches, later_closed, later_closed, later_built};

// The scripted session with the real executor bound to the test's device and the host's
// render commands executed on it.
const TitleSessionOps* device_session_ops(ScriptSession* s) {
  // Static, so the returned pointer outlives the call; another call on the same thread overwrites
  // the same table. Only create and execute differ from the scripted operations.
  static thread_local TitleSessionOps o;
  o = *script_session_ops(s);
  o.create = [](void* c, void** slot, const void*) {
    ExecutorConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.version = 1;
    cfg.channel = RequestChannelConfig{1, 8, 2, 4, EXECUTOR_MIN_PAYLOAD, EXECUTOR_MIN_PAYLOAD * 8};
    cfg.core = RenderCoreOpenConfig{1, 2, 1, 2, 0x80000000u, 0x40000000u, g_core_size[0], g_core_size[1]};
    ExecutorResult r;
    executor_create(&r, &ss(c)->ex, &cfg);
    // A device that does not bind turns a successful create into a state error, and the slot is
    // filled only when both steps worked.
    if (r.code == EXECUTOR_OK && executor_bind_device(ss(c)->ex, (uint64_t)(uintptr_t)g_device) != 1)
      r.code = EXECUTOR_STATE;
    if (r.code == EXECUTOR_OK) *slot = c;
    return from_executor(r);
  };
  o.execute = [](void* c, void*, RenderCommand* cmd) {
    // Recorded before execution, so a command that fails is counted too.
    ss(c)->executed.push_back(cmd->kind);
    if (g_hook) g_hook(cmd);
    return executor_execute(ss(c)->ex, cmd);
  };
  return &o;
}

}  // namespace

void TitleDeviceTest::SetUp() {
  // This has to precede the base set-up, which selects the device.
  if (admit_cpu_driver_) {
#if defined(_WIN32)
    _putenv_s("ZARN_VK_ALLOW_CPU", "1");
#else
    // The final 0 keeps a value the environment already has.
    setenv("ZARN_VK_ALLOW_CPU", "1", 0);
#endif
  }
  VkDeviceTest::SetUp();
  // A fatal assertion in the base set-up only leaves that function, so it has to be checked for
  // here.
  if (HasFatalFailure()) return;
  ASSERT_EQ(g_current, nullptr) << "a title device set-up still in force";
  // Armed after the check for another fixture and before the first global changes: a failure from
  // here on is undone, while a refused set-up leaves the other fixture's state alone.
  guard_.armed = this;
  g_current = this;
  dev_.spin_us = 0;
  g_device = &dev_;
  g_core_size[0] = open_width_;
  g_core_size[1] = open_height_;
  g_hook = execute_hook_;
  previous_core_ = render_core_backend_install(render_core_backend_vulkan());
  previous_later_ = renderer_later_ops_install(&kLater);
  tables_installed_ = true;
  // Tables a test left in force would stand under every test after it.
  EXPECT_NE(previous_core_, render_core_backend_vulkan()) << "an earlier test left the Vulkan render core in force";
  EXPECT_NE(previous_later_, &kLater) << "an earlier test left the stub later stages in force";
  render_settings_init(settings_.get());
  TitleHostConfig c = title_config(&session_);
  c.session_ops = device_session_ops(&session_);
  ASSERT_EQ(title_host_create(&title_, &c, 1).code, TITLE_OK);
  ASSERT_EQ(title_host_engage(title_).code, TITLE_OK);
  // The producer and actor are made on the engine thread, where undo() also closes them. An ASSERT
  // inside the lambda would leave only the lambda, so the producer is checked again afterwards.
  ASSERT_TRUE(drive([&] {
    EXPECT_EQ(title_producer_open(title_, &producer_).code, TITLE_OK);
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor_, &error));
    host_context_init(host_.get(), actor_);
  }));
  ASSERT_NE(producer_, nullptr);
  ASSERT_EQ(engine_frame(TITLE_FRAME_OPEN).code, TITLE_OK);
}

void TitleDeviceTest::TearDown() {
  undo();
  VkDeviceTest::TearDown();
}

void TitleDeviceTest::undo() {
  if (guard_.armed != this) return;
  // Disarmed first, so the guard's destructor does not repeat the undo after TearDown().
  guard_.armed = nullptr;
  if (producer_ || actor_) {
    StderrCapture quiet;
    // A module the test set up must close; one never set up has nothing to close.
    int closed = module_.settings ? 1 : 0;
    const bool ended = drive([&] {
      if (module_.settings) {
        // Retires until a step returns 0; the limit of 64 keeps a module that never gets there
        // from hanging the test.
        for (int i = 0; i < 64 && render_module_retire_step(&module_) != 0; i++) {
        }
        closed = render_module_close(&module_);
      }
      if (producer_) {
        TitleFrameRequest request = {TITLE_FRAME_CLOSE, {}};
        TitleFrameRecord r = {};
        // The close frame needs a live producer, so it comes before the queue and the producer are
        // given up. It is skipped when neither a core nor a target was opened.
        if (producer_->core_id || producer_->target_id) gfx_engine_execute_frame(gfx_.get(), producer_, &request, &r);
        graphics_batcher_queue_free(batcher_);
        title_producer_close(&producer_);
      }
      int error = 0;
      if (actor_) native_actor_destroy(&actor_, &error);
    });
    EXPECT_TRUE(ended) << "the engine thread's close did not end";
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(producer_, nullptr) << "the producer did not close";
    EXPECT_EQ(actor_, nullptr) << "the native actor was not destroyed";
  }
  TitleStatus last = {};
  // Destroying may take several tries, so each one follows a host pass that lets pending work move
  // on. The loop ends when title_ becomes null or after eight tries.
  for (int i = 0; i < 8 && title_; i++) {
    pass();
    last = title_host_destroy(&title_);
  }
  // The host closes only once every image reference the test's frames took is given back.
  EXPECT_EQ(title_, nullptr) << "title host close " << last.code;
  // False when the set-up stopped before the tables were swapped; the previous pointers are then
  // still null and must not be installed.
  if (tables_installed_) {
    renderer_later_ops_install(previous_later_);
    render_core_backend_install(previous_core_);
    tables_installed_ = false;
  }
  g_hook = nullptr;
  g_device = nullptr;
  g_current = nullptr;
}

TitleStatus TitleDeviceTest::engine_frame(uint32_t kind) {
  // Stays zeroed if the engine thread could not run the frame.
  TitleStatus st = {};
  TitleFrameRequest request = {kind, {open_width_, open_height_, 37, 130, 1}};
  EXPECT_TRUE(drive([&] {
    TitleFrameRecord record = {};
    st = gfx_engine_execute_frame(gfx_.get(), producer_, &request, &record);
  }));
  return st;
}

void TitleDeviceTest::pass() {
  // The count is read before the pump, so a change that arrives during the pump ends the wait
  // below instead of being missed.
  uint64_t count = 0;
  title_host_change_count(title_, &count);
  TitlePumpReport report;
  title_host_pump(title_, &report);
  if (report.present_awaited) title_host_present_confirm(title_, &report.ticket);
  title_host_wait_change(title_, count);
}

bool TitleDeviceTest::drive(std::function<void()> fn) {
  if (!engine_.start(std::move(fn))) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // A zero limit only polls; the wait inside pass() paces the loop. Blocking here instead would
  // stall a function that needs the host to pump.
  while (!engine_.wait_done(std::chrono::milliseconds(0))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pass();
  }
  return true;
}

uint32_t TitleDeviceTest::executed(uint32_t kind) const {
  uint32_t n = 0;
  for (uint32_t k : session_.executed) n += k == kind;
  return n;
}

bool set_up_targets(RenderModule* m, RenderSettings* s, GraphicsBatcher* b, HostContext* host) {
  // undo() goes by this pointer to decide whether the module needs closing, so it is set before
  // any step that can fail.
  m->settings = s;
  m->host = host;
  if (!game_renderer_create(m, s, b)) return false;
  GameRenderer* r = m->renderer;
  // The same size as the fixture's default open size, whose targets are taken over here.
  const uint32_t target[4] = {640, 480, 37, 130};
  memcpy(s->target, target, sizeof target);
  r->targets_dirty = -1;
  return main_targets_create(&r->draw) && graphics_targets_setup(r) && graphics_renderer_open(&r->draw);
}

bool draw_frame_open(GameRenderer* r, MatrixStack* stack, float (*storage)[16], DrawCommandList* list) {
  DrawContext* d = &r->draw;
  // The steps run left to right and stop at the first failure, leaving the earlier ones in place.
  // The view is given a depth of 8, so storage must hold at least eight matrices.
  return graphics_batcher_full_viewport(d, 640, 480, 0.0f, 1.0f) && draw_context_start_view(r, stack, storage, 8) == 1 &&
         draw_list_create(list, nullptr) == 1 && frame_vertex_buffers_create(d) == 1 &&
         frame_vertex_buffer_select(d) == 1 && draw_pool_create(d, DRAW_CMD_SPRITES) == 1 && prims_2d_pool_create(d) == 1;
}

void draw_frame_close(GameRenderer* r, GraphicsBatcher* b, DrawCommandList* list) {
  DrawContext* d = &r->draw;
  // Queued work and the renderer's list pointer go before the list, pools and buffers they may
  // refer to.
  graphics_batcher_clear_queue(b);
  r->draw_list = nullptr;
  draw_list_destroy(list);
  // Goes over every main kind, not just the pools draw_frame_open() made.
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d, k);
  frame_vertex_buffers_destroy(d);
}

std::string failure_of(const GraphicsBatcher* b) {
  return "latched " + std::to_string(b->failure_latched) + " code " + std::to_string(b->failure.code) + " frame " +
         std::to_string(b->failure.frame_result);
}

std::string kinds_of(const ScriptSession& s) {
  std::string out;
  // Kinds 3, 3 and 7 give "3 3 7 ", in execution order and with a trailing space.
  for (uint32_t k : s.executed) out += std::to_string(k) + " ";
  return out;
}
