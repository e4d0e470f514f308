// The front-end shell's entries in the product: the link set-up, the close of the links'
// processes, the engine's stop lines without a front end and the game settings words.
#include <gtest/gtest.h>

#include "enginehost/engine/engine_host.h"
#include "enginehost/engine/engine_neighbours.h"
#include "files/boot/boot_service.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/game_module_link.h"
#include "files/saves/save_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/rider/anim/anim_manager.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_manager.h"
#include "enginehost/bridge/engine_bridge.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_module_start.h"
#include "gfx/renderer/render_module.h"
#include "host/platform/thread.h"
#include "host/services/host_context.h"
#include "tests/support/check_media.h"
#include "tests/support/draw_rig.h"
#include "tests/support/gfx_producer_double.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/font_builder.h"
#include "ui/shell/disc_screen.h"
#include "ui/shell/loading_modules.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/loading_page_module.h"
#include "scene/camera/camera_view.h"
#include "scene/effects/scene_neighbours.h"

#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

int g_destroys = 0;
uint64_t destroy(EngineProcess*) {
  ++g_destroys;
  return engine_result(0, 1, ENGINE_RESULT_DONE_SHIFT);
}

TEST(ProductShell, TheLinkSetupMakesOneShellOverTheLinksServicesAndRefusesAnotherHolder) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  ModuleLinks links = {};
  int holder = 0, other = 0;
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  ShellContext* shell = product_shell_context();
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->services, &links.services);
  // The first set-up initialises the shell over the scene record: the front end's creation
  // needs its play-requested byte.
  ASSERT_NE(shell->scene, nullptr);
  EXPECT_NE(shell->ui_data, nullptr);
  EXPECT_EQ(shell->movie_bits, 7u);
  ASSERT_EQ(shell->play_requested_link, &shell->play_requested);
  EXPECT_EQ(shell->play_requested, 1);
  EXPECT_EQ(shell->scene->base_view[0], 1.0f);
  EXPECT_EQ(shell->scene->base_view[15], 1.0f);
  shell->play_requested = 0;
  links.frontend_holder = &holder;
  EXPECT_EQ(ui->frontend_link_setup(ui->context, &links, &other), ZARN_EBUSY);
  EXPECT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  EXPECT_EQ(product_shell_context(), shell);
  EXPECT_EQ(shell->play_requested, 0);  // a later set-up only refreshes the links
  EXPECT_EQ(ui->frontend_link_setup(ui->context, nullptr, &holder), ZARN_EINVAL);
}

// The shell's display settings are the engine host's game-side link (the main menu offers its
// "Settings" entry over them); without an engine host there are none.
TEST(ProductShell, TheShellsVideoSettingsAreTheEngineHostsGameLink) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  EngineHost* before = product_state()->game.engine_host;
  EngineHost host = {};
  int video = 0;
  host.game_video = reinterpret_cast<VideoSettings*>(&video);
  product_state()->game.engine_host = &host;
  ModuleLinks links = {};
  int holder = 0;
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  ShellContext* shell = product_shell_context();
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->video, host.game_video);
  product_state()->game.engine_host = nullptr;
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  EXPECT_EQ(shell->video, nullptr);
  product_state()->game.engine_host = before;
}

// The shell's pads are the bridge's live port frames under the first map, and the ports'
// pads, whose connection the menus ask before they take any input; pads the host opened
// after the first set-up are bound by the next.
TEST(ProductShell, TheShellsPadsAreTheBridgesPortFramesAndTheHostsPads) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  EngineBridge* bridge = new EngineBridge();
  EngineBridgeHost host = {};
  host.bridge = bridge;
  EngineBridgeHost* before = product_state()->game.bridge.host;
  product_state()->game.bridge.host = &host;
  ModuleLinks links = {};
  int holder = 0;
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  ShellContext* shell = product_shell_context();
  ASSERT_NE(shell, nullptr);
  ASSERT_NE(shell->pads, nullptr);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(shell->pads[i].input_state, &bridge->live_ports[i]);
    EXPECT_EQ(shell->pads[i].input_map, &product_state()->game.input_maps.maps[0].program);
    EXPECT_EQ(shell->pads[i].pad_state, nullptr);  // the host has not opened them yet
  }
  int pads[4] = {};
  for (uint32_t i = 0; i < 4; ++i) bridge->sample_channel.pads.pads[i] = reinterpret_cast<PadState*>(&pads[i]);
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(shell->pads[i].pad_state, &pads[i]) << "port " << i;
  product_state()->game.bridge.host = before;
  for (uint32_t i = 0; i < 4; ++i) bridge->sample_channel.pads.pads[i] = nullptr;
  delete bridge;
}

TEST(ProductShell, AnotherProcessOfTheLinksClosesThroughItsDestroySlot) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  ModuleLinks links = {};
  EngineProcessOps ops = {};
  ops.destroy = destroy;
  EngineProcess process = {};
  process.ops = &ops;
  links.frontend_a = &process;
  g_destroys = 0;
  uint64_t r = ui->frontend_close(ui->context, &links, &process);
  EXPECT_TRUE(engine_result_flag(r, ENGINE_RESULT_DONE_SHIFT));
  EXPECT_EQ(g_destroys, 1);
  ops.destroy = nullptr;
  EXPECT_EQ(engine_result_error(ui->frontend_close(ui->context, &links, &process)), ZARN_ENOTSUP);
  EXPECT_EQ(engine_result_error(ui->frontend_close(ui->context, &links, nullptr)), ZARN_EINVAL);
}

TEST(ProductShell, TheStopLinesWithoutAFrontEndAreAllZero) {
  ASSERT_EQ(product_assembly_install(), 0);
  const FrontEndOps* fe = product_state()->engine.front_end;
  FrontEndProgress p;
  memset(&p, 0x5A, sizeof p);
  fe->front_end_progress(fe->context, &p);
  EXPECT_EQ(p.exists, 0u);
  EXPECT_EQ(p.worker, 0u);
  EXPECT_EQ(p.start, 0u);
  EXPECT_EQ(p.movie_error, 0);
  MovieProgress m;
  memset(&m, 0x5A, sizeof m);
  fe->movie_progress(fe->context, &m);
  EXPECT_EQ(m.open, 0u);
  EXPECT_EQ(m.path, nullptr);
}

// The scene's camera views reach the front end's camera for their view matrix and lens: the
// matrix a view builds is the front-end camera's at the same place and rotation, and the
// apply sets the draw context's perspective and the stack's current matrix.
TEST(ProductShell, TheScenesCameraViewsUseTheFrontEndsCamera) {
  ASSERT_EQ(product_assembly_install(), 0);
  CameraViewParams params = {};
  const float eye[4] = {10.0f, -20.0f, 30.0f, 1.0f}, q[4] = {0.0f, 0.38268343f, 0.0f, 0.9238795f};
  memcpy(params.eye, eye, sizeof eye);
  memcpy(params.orientation, q, sizeof q);
  float base[16] = {0, 0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(camera_lens_set_transform(&params, base), 0);
  FeCamera camera = {};
  memcpy(camera.position, eye, sizeof camera.position);
  memcpy(camera.rotation, q, sizeof q);
  fe_camera_set_transform(&camera, base);
  EXPECT_EQ(memcmp(params.view_matrix, camera.view, sizeof camera.view), 0);

  const SceneUiOps* ui = scene_neighbours()->ui;
  DrawRig draw;
  const float projection = draw.d->view->projection[0];
  EXPECT_EQ(ui->camera_apply(ui->context, draw.renderer(), &draw.stack, 0.7853982f, 5.0f, 5000.0f,
                             params.view_matrix),
            0);
  EXPECT_EQ(memcmp(draw.stack.storage[draw.stack.top], params.view_matrix, sizeof params.view_matrix), 0);
  EXPECT_NE(draw.d->view->projection[0], projection);
}

TEST(ProductShell, TheSavesBackupAndTheGameDataDefaultsAreTheShellsWords) {
  ASSERT_EQ(product_assembly_install(), 0);
  GameOptions o = {{0x11u, 0x22u, 0, 0}};
  save_neighbours()->game_settings_backup(&o);
  EXPECT_EQ(o.words[2], 0x11u);
  EXPECT_EQ(o.words[3], 0x22u);
  GameOptions d = {};
  game_module_link()->game_options_set_defaults(&d, 2);
  EXPECT_EQ(d.words[0] & 0x3FFFFFFFu & ~0x01C00000u, 0x12000000u | 0x71AAAu | 0x100000u);
  EXPECT_EQ(d.words[1], 4u);
  EXPECT_EQ(d.words[2], d.words[0]);
  EXPECT_EQ(d.words[3], d.words[1]);
}

}  // namespace

namespace {

TEST(ProductShell, TheLaunchRecordIsTheLoadingProgressAndTheFirstModuleNeedsTheShellsLinks) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  LoadingProgress p;
  memset(&p, 0x5A, sizeof p);
  ASSERT_EQ(ui->launch_record_init(ui->context, &p, GAME_LAUNCH_RECORD_SIZE), 0);
  EXPECT_EQ(p.phase, 0.0f);
  EXPECT_EQ(p.fade, 0.0f);
  EXPECT_EQ(p.language, 0u);
  EXPECT_EQ(p.colour[0], 1.0f);
  EXPECT_EQ(p.colour[3], 1.0f);
  EXPECT_EQ(ui->launch_record_init(ui->context, &p, 27), ZARN_EINVAL);
  // Links other than the shell's, and no render module open: refused, nothing made.
  ModuleLinks links = {}, other = {};
  int holder = 0;
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  GameLaunch launch = {};
  EngineProcess* made = nullptr;
  EXPECT_EQ(ui->loading_module_create(ui->context, &made, &launch, &other, nullptr), ZARN_EINVAL);
  EXPECT_EQ(ui->loading_module_create(ui->context, &made, &launch, &links, nullptr), ZARN_EINVAL);
  EXPECT_EQ(made, nullptr);
}

std::string table_block(const std::string& font) {
  std::string block(639864, '\0');
  memcpy(&block[0], "ZARNTBL1", 8);
  memcpy(&block[627656], font.data(), font.size() < 12112 ? font.size() : 12112);
  return block;
}

// The render module's entries open the screen over the start's file service, game data and
// executable image, keep it in the module's bytes and close it again.
// The race-bound loading page creates the gameplay module through the product's request,
// which refuses while a gameplay exists.
TEST(ProductShell, TheLoadingPagesGameplayGoesThroughTheProductsRequest) {
  ASSERT_EQ(product_assembly_install(), 0);
  const LoadingPageOps* ops = loading_page_ops_install(nullptr);
  loading_page_ops_install(ops);
  ASSERT_NE(ops, loading_page_ops_default());
  GameModule* module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
  ModuleLinks links = {};
  GameLaunch launch = {};
  LaunchContext lc = {&launch, nullptr, nullptr, nullptr};
  EXPECT_EQ(ops->gameplay_create(ops->context, &lc), ZARN_EINVAL);  // no module
  launch.module = module;
  EXPECT_EQ(ops->gameplay_create(ops->context, &lc), ZARN_EINVAL);  // no links
  module->links = &links;
  int busy = 0;
  module->gameplay_context = reinterpret_cast<GameplayContext*>(&busy);
  EXPECT_EQ(ops->gameplay_create(ops->context, &lc), ZARN_EBUSY);
  free(module);
}

TEST(ProductShell, TheDiscScreenEntriesOpenOverTheStartsServicesAndClose) {
  ASSERT_EQ(product_assembly_install(), 0);
  ProductState* state = product_state();
  FileServiceRig files{file_service_one_file()};
  ASSERT_TRUE(files.started);
  DrawRig draw;
  ASSERT_TRUE(draw.started);
  GameOptions options = {};
  GameDataContext data_context = {&options, nullptr};
  GameDataService data = {};
  data.owner = platform_thread_identity();
  data.loaded = 1;
  data.active_context = &data_context;
  TestFontShape shape;
  shape.ffn_magic = false;
  shape.width = 32;
  shape.height = 8;
  const std::string block = table_block(font_build(shape));
  ModuleServices& services = state->game.links.services;
  GameModuleStartConfig& config = state->game.start.config;
  const ModuleServices saved_services = services;
  const GameModuleStartConfig saved_config = config;
  services.file_service = files.service;
  services.game_data = &data;
  config.image = reinterpret_cast<const uint8_t*>(block.data());
  config.image_size = block.size();
  draw.module.host = &files.context;
  const RendererLaterOps* later = renderer_later_ops();
  const DiscScreenArgs* args = &state->gfx_game_open.disc;
  ASSERT_EQ(later->disc_screen_open(&draw.module, draw.producer.producer(), args), 0);
  void* screen = nullptr;
  memcpy(&screen, draw.module.disc_screen, sizeof screen);
  ASSERT_NE(screen, nullptr);
  // The screen is the start's file service's media error handler and a notification.
  MediaErrorFn fn = nullptr;
  void* user = nullptr;
  int32_t retries = 0, installed = 0;
  ASSERT_EQ(file_service_set_error_handler(files.service, nullptr, nullptr, 0, &fn, &user, &retries, &installed), 0);
  EXPECT_EQ(user, screen);
  EXPECT_EQ(retries, 7);
  MediaErrorFn none;
  void* none_user;
  int32_t none_retries;
  ASSERT_EQ(file_service_set_error_handler(files.service, fn, user, retries, &none, &none_user, &none_retries,
                                           &installed),
            0);
  bool registered = false;
  for (const HostNotifySlot& s : files.context.notify) registered |= s.data == screen && s.callback != nullptr;
  EXPECT_TRUE(registered);
  EXPECT_EQ(later->disc_screen_open(&draw.module, draw.producer.producer(), args), ZARN_EINVAL);
  EXPECT_EQ(later->disc_screen_close(&draw.module), 0);
  ASSERT_EQ(file_service_set_error_handler(files.service, nullptr, nullptr, 0, &fn, &user, &retries, &installed), 0);
  EXPECT_EQ(fn, nullptr);  // the handler before it: none
  screen = nullptr;
  memcpy(&screen, draw.module.disc_screen, sizeof screen);
  EXPECT_EQ(screen, nullptr);
  EXPECT_EQ(later->disc_screen_close(&draw.module), 0);
  // Without the game data the open refuses and leaves nothing behind.
  services.game_data = nullptr;
  EXPECT_EQ(later->disc_screen_open(&draw.module, draw.producer.producer(), args), ZARN_EINVAL);
  memcpy(&screen, draw.module.disc_screen, sizeof screen);
  EXPECT_EQ(screen, nullptr);
  for (const HostNotifySlot& s : files.context.notify) EXPECT_EQ(s.callback, nullptr);
  services = saved_services;
  config = saved_config;
}

}  // namespace

namespace {

// After the message the engine thread rests until the host's quit word is set, then leaves
// a failure in the first-error word (an earlier failure stays).
TEST(ProductShell, TheParkWaitsForTheQuitWordAndEndsTheRunAsAFailure) {
  ASSERT_EQ(product_assembly_install(), 0);
  const DiscErrorParkFn park = disc_error_park_install(nullptr);
  disc_error_park_install(park);
  ASSERT_NE(park, nullptr);
  GameLoop* loop = &product_state()->game.bridge.loop;
  const int32_t* saved = loop->stop_request;
  int32_t quit = 0;
  loop->stop_request = &quit;
  HostContext host = {};
  std::atomic<int> returned{0};
  std::thread engine([&] {
    park(&host, nullptr);
    returned = 1;
  });
  struct Join {
    std::thread* t;
    int32_t* quit;
    ~Join() {
      __atomic_store_n(quit, 1, __ATOMIC_RELEASE);
      if (t->joinable()) t->join();
    }
  } join{&engine, &quit};
  // It has not left while the word is 0 (a generous look, not a timing claim).
  for (int i = 0; i < 20 && !returned.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(returned.load(), 0);
  __atomic_store_n(&quit, 1, __ATOMIC_RELEASE);
  engine.join();
  EXPECT_EQ(returned.load(), 1);
  EXPECT_EQ(host.first_error.load(), ZARN_EIO);
  host.first_error = 77;
  park(&host, nullptr);
  EXPECT_EQ(host.first_error.load(), 77);
  loop->stop_request = saved;
  // Without a quit word the producer's stop request ends the rest.
  GfxRecordingProducer producer;
  producer.request_stop();
  host.first_error = 0;
  park(&host, producer.producer());
  EXPECT_EQ(host.first_error.load(), ZARN_EIO);
}

}  // namespace

namespace {

// The boot's animation services as its mount leaves them: the directory and the slot table
// with the loader bound to both.
struct BootAnimation {
  AnimManager manager = {};
  AnimBankSlots* slots = nullptr;
  BootService boot = {};
  BootAnimation() {
    EXPECT_EQ(boot_anim_set_create(&manager), 0);
    EXPECT_EQ(boot_anim_directory_create(&manager), 0);
    EXPECT_EQ(anim_slot_table_create(&slots, BOOT_ANIM_FIRST_ID, BOOT_ANIM_SLOTS), 1);
    EXPECT_EQ(boot_anim_slots_create(&manager, slots), 0);
    boot.animation = &manager;
    boot.anim_slots = slots;
    boot.started = 1;
  }
  ~BootAnimation() {
    StepResult step = {};
    int rounds = 0;
    while (!step.done && rounds++ < 100) anim_manager_release(&manager, files, &step);
    EXPECT_EQ(step.done, 1u) << step.error;
    int32_t error = 0;
    EXPECT_EQ(anim_slot_table_free(&slots, &error), 1) << error;
  }
  FileService* files = nullptr;
};

// The synthetic disc's character archive alone.
std::vector<XisoInputFile> character_archive() {
  std::vector<XisoInputFile> out;
  for (const XisoInputFile& f : check_media_files()) {
    if (f.path == "data/char/anm.big") out.push_back(f);
  }
  EXPECT_EQ(out.size(), 1u);
  return out;
}

}  // namespace

// The front end's character set is the boot's: once the boot started, its animation loader
// and slot table, with the two model-load inputs; the front end's load then reads the
// disc's front-end bank into slot 0 through it and unloads it again.
TEST(ProductShell, TheStartedBootGivesTheFrontEndItsCharacterSetAndTheDiscsBankLoadsThroughIt) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameUiOps* ui = product_state()->game.neighbours.ui;
  ModuleLinks links = {};
  int holder = 0;
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &links, &holder), 0);
  ShellContext* shell = product_shell_context();
  ASSERT_NE(shell, nullptr);
  ASSERT_NE(shell->characters, nullptr);
  EXPECT_EQ(shell->characters->loader, nullptr);  // no boot yet
  EXPECT_EQ(shell->characters->bank, nullptr);

  FileServiceRig rig(character_archive());
  ASSERT_TRUE(rig.started);
  BootAnimation boot;
  boot.files = rig.service;
  // A boot that has not started (or whose slots are gone) binds nothing.
  boot.boot.started = 0;
  product_shell_boot_started(&boot.boot);
  EXPECT_EQ(shell->characters->loader, nullptr);
  EXPECT_EQ(shell->characters->bank, nullptr);
  EXPECT_EQ(shell->characters->animation_set, nullptr);
  EXPECT_EQ(shell->characters->directory, nullptr);
  boot.boot.started = 1;
  product_shell_boot_started(&boot.boot);
  ShellCharacterSet* set = shell->characters;
  EXPECT_EQ(set->loader, &boot.manager.loader);
  EXPECT_EQ(set->bank, boot.slots);
  // The riders' animations pick from the boot's set and play from its clip directory, with
  // the scene record's generator.
  ASSERT_NE(boot.manager.set, nullptr);
  EXPECT_EQ(set->animation_set, boot.manager.set);
  EXPECT_EQ(set->directory, boot.manager.directory);
  ASSERT_NE(shell->scene, nullptr);
  EXPECT_NE(shell->scene->random, nullptr);
  ASSERT_NE(set->models[0], nullptr);
  ASSERT_NE(set->models[1], nullptr);
  EXPECT_EQ(*static_cast<const int32_t*>(set->models[0]), 0);
  const float* frame = static_cast<const float*>(set->models[1]);
  EXPECT_EQ(frame[3], 1.0f);

  ModuleServices services = {};
  int32_t priority = 80;
  services.file_service = rig.service;
  services.read_priority = &priority;
  ShellContext ctx = {};
  ctx.services = &services;
  ctx.characters = set;
  const FeServiceOps* s = fe_service_ops_default();
  ASSERT_EQ(s->characters_load(s->context, &ctx), 0) << set->loader->error;
  ASSERT_NE(boot.slots->banks[0], nullptr);
  EXPECT_EQ(boot.manager.directory->locations[0], 0u);  // the disc's clip is the list's first
  EXPECT_EQ(set->error, 0);
  EXPECT_EQ(s->characters_unload(s->context, &ctx), 0);
  EXPECT_EQ(boot.slots->banks[0], nullptr);
  // A new module's link set-up starts again without a bank.
  ModuleLinks next = {};
  ASSERT_EQ(ui->frontend_link_setup(ui->context, &next, &holder), 0);
  EXPECT_EQ(product_shell_context()->characters->loader, nullptr);
}
