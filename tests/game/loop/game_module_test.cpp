/*
 * Drives the game module through start, use and take-down on a ModuleRig, and checks the cleanup
 * table at the end. The rig's log records the steps called; an entry in its fail map makes a step
 * answer with that code until it is erased, and an entry in busy makes it answer ZARN_EBUSY that
 * many times. Take-down goes from the loop's processes to game_module_retire, then the launch,
 * then the module, and a call that answers ZARN_EBUSY is repeated by its caller. Only one module
 * can be current, so a test that starts one takes it down before it ends.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "game/loop/cleanup_table.h"
#include "game/loop/game_module_links.h"
#include "game/loop/game_module_start.h"
#include "host/common/status.h"
#include "tests/game/loop/module_rig.h"
#include "tests/support/stderr_capture.h"

namespace {

using Log = std::vector<std::string>;

// The log of a start in which nothing fails. It is compared as a whole, so a step that is added,
// dropped or moved in game_module_start has to be changed here too.
const Log kStartCalls = {
    "save_key_derive",         "frontend_link_setup",      "world_holder_defaults_init",
    "course_record_init",      "world_render_settings_init", "effect_table_init",
    "world_parameters_init",   "avalanche_record_init",    "world_defaults_init",
    "hud_radar_init",          "hud_tuning_init",          "camera_record_init",       "render_record_init",
    "console_clock_anchor_create", "error_tables_build",   "game_data_create",
    "game_data_bind_source",   "engine_bridge_title_open", "render_module_open",
    "game_renderer_bind_worker", "engine_bridge_game_begin", "startup_images_load",
    "launch_record_init",      "boot_service_create",      "loading_module_create",
    "world_defaults_load",     "event_mode_reset",         "map_graphics_open",
};

// The log of a full shutdown after such a start. The queued loading process goes first, because
// the module's retirement answers ZARN_EBUSY while a process is still queued. The avalanche's
// shutdown stands near the end because it belongs to game_module_destroy, which runs after the
// retirement.
const Log kShutdownCalls = {
    "loading.destroy",       "engine_bridge_input_close",     "engine_bridge_close",
    "boot_service_retire",   "map_graphics_retire",           "render_module_close",
    "boot_service_unmount_archives",
    "sound_world_leaves_retire", "sound_leaf_list_destroy",   "ui_audio_suspend",
    "sound_sources_stop",    "sound_system_retire",           "memory_card_release",
    "boot_service_unmount_audio", "boot_service_destroy",     "game_data_destroy",
    "event_mode_retire",     "console_clock_anchor_free",
    "avalanche_record_shutdown", "course_record_release", "world_holder_release",
};

// Each of these takes down something a start brought up; none may run twice.
const char* const kTakeDowns[] = {
    "loading.destroy",    "engine_bridge_input_close", "engine_bridge_close",  "boot_service_destroy",
    "render_module_close", "game_data_destroy",        "event_mode_retire",    "map_graphics_close",
    "console_clock_anchor_free", "memory_card_release", "sound_system_retire",
};

// Compares bytes and not members, so a record passes only if its padding is zero as well. A wipe
// that clears member by member can therefore fail here.
bool all_zero(const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

TEST(GameModuleStart, RunsItsStepsInOrderAndRetiresThemAll) {
  ModuleRig r;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  EXPECT_EQ(r.log, kStartCalls);
  // The start leaves the loading module's process queued as the loop's next one. That is why the
  // shutdown below begins with loading.destroy.
  EXPECT_EQ(r.bridge->loop.next, &r.loading.header);
  EXPECT_EQ(game_module_current_get(), r.module.get());
  EXPECT_TRUE(r.start->start_complete);
  EXPECT_EQ(r.start->degraded, 0);
  EXPECT_TRUE(r.module->open);
  EXPECT_TRUE(r.module->event_mode->tables_bound);
  // The courses' names and peaks the loading pages read are the event tables' own.
  const PeakEventTable& peaks = r.module->event_mode->peaks;
  for (uint32_t i = 0; i < PEAK_COURSE_NAMES; ++i) EXPECT_STREQ(r.module->course_display_names[i], peaks.course_names[i]);
  for (uint32_t i = 0; i < PEAK_TABLE_COURSES; ++i) EXPECT_EQ(r.module->course_peak[i], peaks.course_peak[i]);
  EXPECT_NE(r.module->course_display_names[0][0], 0) << "the image names its courses";
  // The links point at the key inside the start record and hold no copy, so the start record has
  // to outlive each user of the links' key.
  EXPECT_EQ(r.links.save_key, r.start->key.key);
  EXPECT_EQ(r.links.save_key_length, 16u);
  EXPECT_EQ(r.links.services.game_data, r.start->game_data);
  EXPECT_EQ(r.links.boot, r.start->boot);
  EXPECT_STREQ(r.launch->arguments.track, "ridge");
  EXPECT_STREQ(r.launch->arguments.password, "hunter2");
  EXPECT_TRUE(r.launch->images_ready);
  // The map graphics take their picture names from the configured location table.
  EXPECT_EQ(r.map_tables, r.config.locations);
  int32_t rate = 0;
  float seconds = 0;
  ASSERT_EQ(game_module_step_rate_get(r.module.get(), &rate), 0);
  ASSERT_EQ(game_module_step_seconds_get(r.module.get(), &seconds), 0);
  EXPECT_EQ(rate, r.bridge->loop.step_rate);
  EXPECT_EQ(seconds, r.bridge->loop.step_seconds);
  EXPECT_EQ(r.module->course_load[1].words[2], 131072u);
  EXPECT_EQ(r.module->curve_basis.columns[1][1], -2.5f);
  EXPECT_EQ(r.module->waves.wind_amplitude[2], 0.45f);
  // The rider block: its tabled defaults at creation, its engine values at the start, its
  // sine table the module's.
  const RiderTuning& tuning = r.module->tuning;
  EXPECT_EQ(tuning.board_speed_kmh, 120.0f);
  EXPECT_EQ(tuning.speed_table_fast[2][7], 120.0f);
  EXPECT_EQ(tuning.engine_values_set, 1u);
  EXPECT_EQ(tuning.engine_first[0], 50.0f);
  EXPECT_EQ(tuning.engine_second[81], 0.05f);
  EXPECT_EQ(memcmp(tuning.sine, r.module->sine, sizeof tuning.sine), 0);
  // The behaviours come in before the defaults: the start behaviour is behaviour 1.
  ASSERT_NE(tuning.ai_behaviour[1], nullptr);
  EXPECT_EQ(tuning.ai_start_behaviour, tuning.ai_behaviour[1]);
  EXPECT_EQ(r.module->job_colour.colour[1], 96);
  EXPECT_EQ(r.module->job_colour.cached[2], -1.0f);

  // The opened map graphics are the module's own, where the frame's map step finds them.
  EXPECT_NE(r.module->map, nullptr);
  EXPECT_EQ(r.module->map_building, nullptr);

  // Dropping the start's entries lets the next comparison cover the shutdown's calls alone.
  r.log.clear();
  ASSERT_EQ(r.shutdown(), 0);
  EXPECT_EQ(r.log, kShutdownCalls);
  EXPECT_EQ(r.module->map, nullptr);
  EXPECT_TRUE(r.all_down());
  EXPECT_EQ(game_module_current_get(), nullptr);
  // The links held another key, 9 long, before the start. The retirement puts that one back and
  // then no trace of the start's 16-byte key may remain in the record.
  EXPECT_EQ(r.links.save_key, r.outer_key);
  EXPECT_EQ(r.links.save_key_length, 9u);
  EXPECT_TRUE(all_zero(&r.start->key, sizeof r.start->key));
  EXPECT_TRUE(all_zero(r.launch.get(), sizeof(GameLaunch)));
  EXPECT_FALSE(r.module->created);
  EXPECT_EQ(game_module_retire(r.start.get()), 0);  // once retired, at once
}

// One injected failure. The operation is the name the step has in the log, answer is what the step
// returns, and expected is what game_module_start must return for it. The last two differ where a
// step has result codes of its own: 3 from startup_images_load becomes ZARN_ENOMEM, 2 becomes
// ZARN_EINVAL, and 1 or 4 becomes ZARN_EIO.
struct Injection {
  const char* operation;
  int answer;
  int expected;
};

// Fails one step per case and checks both ends: the start stops there with the expected code, and
// the shutdown then succeeds from that partial state, with nothing left up and nothing taken down
// twice.
TEST(GameModuleStart, AFailureAtEachStepIsReturnedAndRetirementUndoesExactlyThat) {
  const Injection cases[] = {
      {"save_key_derive", ZARN_EIO, ZARN_EIO},
      {"frontend_link_setup", ZARN_EBUSY, ZARN_EBUSY},
      {"world_holder_defaults_init", ZARN_ENOTSUP, ZARN_ENOTSUP},
      {"avalanche_record_init", ZARN_EBUSY, ZARN_EBUSY},
      {"world_defaults_init", ZARN_EDOM, ZARN_EDOM},
      {"console_clock_anchor_create", ZARN_ENOTSUP, ZARN_ENOTSUP},
      {"error_tables_build", ZARN_EILSEQ, ZARN_EILSEQ},
      {"game_data_create", ZARN_ENOMEM, ZARN_ENOMEM},
      {"game_data_bind_source", ZARN_EINVAL, ZARN_EINVAL},
      {"engine_bridge_title_open", ZARN_ENOTSUP, ZARN_ENOTSUP},
      {"render_module_open", ZARN_ENOTSUP, ZARN_ENOTSUP},
      {"game_renderer_bind_worker", 1, ZARN_EINVAL},
      {"engine_bridge_game_begin", ZARN_ECANCELED, ZARN_ECANCELED},
      {"startup_images_load", 3, ZARN_ENOMEM},
      {"startup_images_load", 2, ZARN_EINVAL},
      {"startup_images_load", 4, ZARN_EIO},
      {"startup_images_load", 1, ZARN_EIO},
      {"launch_record_init", ZARN_ENOTSUP, ZARN_ENOTSUP},
      {"boot_service_create", ZARN_EINVAL, ZARN_EINVAL},
      {"loading_module_create", ZARN_ENOTSUP, ZARN_ENOTSUP},
      {"world_defaults_load", ZARN_EILSEQ, ZARN_EILSEQ},
      {"event_mode_reset", ZARN_ENODATA, ZARN_ENODATA},
      {"map_graphics_open", ZARN_EBUSY, ZARN_EBUSY},
  };
  for (const Injection& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.answer));
    // Each case needs a new rig, because a start record is used for one start only and the log has
    // to begin empty.
    ModuleRig r;
    r.fail[c.operation] = c.answer;
    EXPECT_EQ(game_module_start(r.start.get(), &r.config), c.expected);
    EXPECT_FALSE(r.start->start_complete);
    // Nothing after the failing step ran but the avalanche's take-down when it was up.
    ASSERT_FALSE(r.log.empty());
    // When world_defaults_init fails, the avalanche record made before it is shut down inside the
    // start. The log then ends with world_defaults_init, avalanche_record_shutdown; removing the
    // last entry lets the common check below find the failing step at the end.
    if (c.operation == std::string("world_defaults_init")) {
      ASSERT_GE(r.log.size(), 2u);
      EXPECT_EQ(r.log.back(), "avalanche_record_shutdown");
      r.log.pop_back();
    }
    EXPECT_EQ(r.log.back(), c.operation);
    EXPECT_EQ(r.shutdown(), 0);
    EXPECT_TRUE(r.all_down());
    for (const char* name : kTakeDowns) EXPECT_LE(r.calls(name), 1) << name;
    EXPECT_EQ(game_module_current_get(), nullptr);
    EXPECT_EQ(r.links.save_key, r.outer_key);
    EXPECT_TRUE(all_zero(&r.start->key, sizeof r.start->key));
  }
}

// A render open that fails part-way (a quit during its first frame) leaves what it made;
// the retirement closes it though the links never got a renderer.
TEST(GameModuleStart, ARenderOpenThatFailedPartWayIsClosedByTheRetirement) {
  ModuleRig r;
  r.fail["render_module_open"] = ZARN_EIO;
  r.render_open_leaves = true;
  EXPECT_EQ(game_module_start(r.start.get(), &r.config), ZARN_EIO);
  // The links have no renderer, so the retirement can't go by them alone when it decides whether
  // to close the render module.
  EXPECT_EQ(r.links.services.renderer, nullptr);
  EXPECT_EQ(r.shutdown(), 0);
  EXPECT_EQ(r.calls("render_module_close"), 1);
  EXPECT_TRUE(r.all_down());
}

// Three failures that a plain step code does not describe: an error code supplied by the image
// set, an image whose event tables can't be bound, and a null entry in the launch arguments. Each
// block has its own rig and must still shut down completely.
TEST(GameModuleStart, TheImageSetsOwnCodeAndTheEventTablesAndArgumentsFailInPlace) {
  {
    ModuleRig r;
    r.fail["startup_images_load"] = 4;
    // An error code from the image set takes the place of the general one. Answer 4 gives ZARN_EIO
    // in the table of the test above, but with 77 set here the start returns 77, and the launch
    // keeps both numbers.
    r.images_error_code = 77;
    EXPECT_EQ(game_module_start(r.start.get(), &r.config), 77);
    EXPECT_EQ(r.launch->result, 77);
    EXPECT_EQ(r.launch->image_result, 4);
    EXPECT_EQ(r.shutdown(), 0);
    EXPECT_TRUE(r.all_down());
  }
  {
    ModuleRig r;
    // The bytes are no usable image. The event mode is reset first and the tables are bound after
    // it, so event_mode_reset is the last entry in the log and tables_bound stays false.
    std::vector<uint8_t> junk(256, 0x5A);
    r.config.image = junk.data();
    r.config.image_size = junk.size();
    EXPECT_NE(game_module_start(r.start.get(), &r.config), 0);
    EXPECT_EQ(r.log.back(), "event_mode_reset");
    EXPECT_FALSE(r.module->event_mode->tables_bound);
    EXPECT_EQ(r.shutdown(), 0);
    EXPECT_TRUE(r.all_down());
  }
  {
    ModuleRig r;
    // The arguments are read after the game has begun on the bridge and before the start-up images
    // are loaded, so the log stops at engine_bridge_game_begin.
    r.argv[3] = nullptr;
    EXPECT_EQ(game_module_start(r.start.get(), &r.config), ZARN_EINVAL);
    EXPECT_EQ(r.log.back(), "engine_bridge_game_begin");
    EXPECT_EQ(r.launch->result, ZARN_EINVAL);
    EXPECT_EQ(r.shutdown(), 0);
    EXPECT_TRUE(r.all_down());
  }
}

// Running out of memory in these two steps is tolerated: the start goes on to its last step,
// returns 0 and keeps ZARN_ENOMEM in degraded. Another code from the same steps, such as
// ZARN_ENOTSUP in the table above, ends the start.
TEST(GameModuleStart, AClockAnchorWithoutMemoryAndALoadingModuleWithoutMemoryDoNotStopIt) {
  ModuleRig r;
  r.fail["console_clock_anchor_create"] = ZARN_ENOMEM;
  r.fail["loading_module_create"] = ZARN_ENOMEM;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  EXPECT_EQ(r.start->degraded, ZARN_ENOMEM);
  EXPECT_EQ(r.module->clock, nullptr);
  // Without a loading module nothing is queued, and without an anchor there is nothing to free, so
  // the shutdown must cope with both being absent.
  EXPECT_EQ(r.bridge->loop.next, nullptr);
  EXPECT_EQ(r.log.back(), "map_graphics_open");
  EXPECT_EQ(r.shutdown(), 0);
  EXPECT_EQ(r.calls("console_clock_anchor_free"), 0);
  EXPECT_TRUE(r.all_down());
}

// The tolerance for ZARN_ENOMEM holds only if the anchor step left nothing behind. Here it leaves
// a partly built anchor, so the start returns the error, does not count as degraded, and leaves
// the freeing to the retirement.
TEST(GameModuleStart, AClockAnchorThatFailsAfterBuildingSomethingStopsTheStart) {
  ModuleRig r;
  r.fail["console_clock_anchor_create"] = ZARN_ENOMEM;
  r.anchor_left_on_failure = true;
  EXPECT_EQ(game_module_start(r.start.get(), &r.config), ZARN_ENOMEM);
  EXPECT_EQ(r.start->degraded, 0);
  EXPECT_EQ(r.log.back(), "console_clock_anchor_create");
  EXPECT_EQ(r.shutdown(), 0);
  EXPECT_EQ(r.calls("console_clock_anchor_free"), 1);  // the half-built one goes too
  EXPECT_TRUE(r.all_down());
}

// Walks the module by hand through create, register, open, unregister and destroy, meeting one
// refusal after another. Each refused call must leave the module as it was, because the same
// objects are used for the next attempt once the single obstacle has been removed.
TEST(GameModule, OpensOnlyOnceTheLaunchIsOpenedAndTheGameHasBegun) {
  ModuleRig r;
  GameModule* m = r.module.get();
  HostContext* host = &r.services.context;
  EXPECT_EQ(game_module_open(m), ZARN_EINVAL);  // not current
  // Links that already name a loop other than the bridge's do not fit this module, which is
  // ZARN_EINVAL. A process already queued on the right loop is ZARN_EBUSY instead, since that can
  // pass.
  GameLoop other{};
  r.links.loop = &other;
  EXPECT_EQ(game_module_create(m, &r.links, r.bridge.get(), r.launch.get(), host), ZARN_EINVAL);
  r.links.loop = nullptr;
  r.bridge->loop.next = &r.loading.header;
  EXPECT_EQ(game_module_create(m, &r.links, r.bridge.get(), r.launch.get(), host), ZARN_EBUSY);
  r.bridge->loop.next = nullptr;
  // The refused creates must be decided before any step runs.
  EXPECT_TRUE(r.log.empty());
  ASSERT_EQ(game_module_create(m, &r.links, r.bridge.get(), r.launch.get(), host), 0);
  // The event mode comes with its event set-up record.
  ASSERT_NE(m->event_mode, nullptr);
  EXPECT_EQ(event_mode_event_setup(m->event_mode), &m->event_mode->setup);
  EXPECT_EQ(game_module_create(m, &r.links, r.bridge.get(), r.launch.get(), host), ZARN_EBUSY);
  ASSERT_EQ(game_module_register(m), 0);
  EXPECT_EQ(game_module_register(m), ZARN_EBUSY);
  EXPECT_EQ(game_module_open(m), ZARN_EBUSY);  // the launch is not opened
  r.launch->opened = 1;
  EXPECT_EQ(game_module_open(m), ZARN_EBUSY);  // the game has not begun on the bridge
  r.bridge->game_begun = 1;
  // A front-end process in the links is also in the way of opening. It is cleared again so that
  // the thread check is the only refusal left.
  r.links.frontend_b = &r.loading.header;
  EXPECT_EQ(game_module_open(m), ZARN_EBUSY);
  r.links.frontend_b = nullptr;
  int rc = 0;
  // Opening is tied to the owner's thread. Joining at once means rc is written before it is read,
  // and the module is not used by two threads at a time.
  std::thread([&] { rc = game_module_open(m); }).join();
  EXPECT_EQ(rc, ZARN_EPERM);
  EXPECT_EQ(game_module_open(m), 0);
  EXPECT_EQ(game_module_open(m), ZARN_EBUSY);
  EXPECT_EQ(game_module_unregister(m), 0);
  EXPECT_EQ(game_module_current_get(), nullptr);
  // Destroy answers ZARN_EBUSY while the launch is ready or the loop still has its bridge. This
  // test never ran the retirement that leads up to that, so it clears both by hand.
  r.launch->ready = 0;
  r.bridge->loop.bridge = nullptr;
  EXPECT_EQ(game_module_destroy(m), 0);
  EXPECT_EQ(r.launch->module, m);  // the launch's own record is the launch's to clear
}

// Repeats the one-time openings on a started module and expects each to be refused without calling
// its step again. The changes made to force a refusal are undone before the shutdown, which would
// otherwise meet them too.
TEST(GameModule, TheLaunchTheClockAndTheMapGraphicsOpenOnce) {
  ModuleRig r;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  GameModule* m = r.module.get();
  // A begun game or a queued process would be grounds for refusal as well, so both are taken out
  // of the way for this one call and put back after it.
  r.bridge->game_begun = 0;  // only the opened flag refuses now
  r.bridge->loop.next = nullptr;
  EXPECT_EQ(game_launch_open(r.launch.get(), r.bridge.get(), &r.render, 1, r.argv.data(), r.image.data(),
                             r.image.size()),
            ZARN_EINVAL);
  r.bridge->game_begun = 1;
  r.bridge->loop.next = &r.loading.header;
  // The refused open is recorded in the launch too: result was 0 from the start and is now the
  // error.
  EXPECT_EQ(r.launch->result, ZARN_EINVAL);
  EXPECT_EQ(r.calls("engine_bridge_game_begin"), 1);
  EXPECT_EQ(game_launch_destroy(r.launch.get()), ZARN_EBUSY);  // the module is registered
  EXPECT_EQ(game_module_clock_open(m, &r.console), ZARN_EBUSY);
  EXPECT_EQ(r.calls("console_clock_anchor_create"), 1);
  // A clock with a user can't be closed, and the count must be back at 0 for the shutdown to free
  // the anchor.
  m->clock_users = 1;
  EXPECT_EQ(game_module_clock_close(m), ZARN_EBUSY);
  m->clock_users = 0;
  EXPECT_EQ(game_module_map_graphics_open(m, r.config.file_service, reinterpret_cast<DrawContext*>(0xD4A3),
                                          r.config.locations, &r.priority),
            ZARN_EBUSY);
  EXPECT_EQ(r.calls("map_graphics_open"), 1);
  // Map graphics stay open as long as the module has a gameplay context.
  m->gameplay_context = reinterpret_cast<GameplayContext*>(0x6A3E);
  EXPECT_EQ(game_module_map_graphics_close(m), ZARN_EBUSY);
  m->gameplay_context = nullptr;
  EXPECT_EQ(r.shutdown(), 0);
  EXPECT_TRUE(r.all_down());
  // A launch that was never made ready is a wrong argument, unlike the registered one above, which
  // was only busy.
  GameLaunch idle{};
  EXPECT_EQ(game_launch_destroy(&idle), ZARN_EINVAL);
}

// A neighbour table can have all its entries and still refuse to work. The first rig stops with
// ZARN_ENOTSUP at once; the second gets a working ui entry, so it comes further and stops while
// the module is being created. Both must shut down in one call.
TEST(GameModuleStart, OverTheStandInsItStopsWith129AndRetiresWithoutWaiting) {
  ASSERT_TRUE(game_neighbours_complete(game_neighbours_unbuilt()));
  ModuleRig r;
  r.bridge->loop.neighbours = game_neighbours_unbuilt();
  EXPECT_EQ(game_module_start(r.start.get(), &r.config), ZARN_ENOTSUP);
  EXPECT_EQ(r.shutdown(), 0);
  // With the front end's part prepared, the module itself stops at the world's check.
  ModuleRig s;
  // The bridge keeps a pointer to this local copy, so the shutdown has to run before the copy goes
  // out of scope.
  GameNeighbours mixed = *game_neighbours_unbuilt();
  mixed.ui = &s.ui;
  s.bridge->loop.neighbours = &mixed;
  EXPECT_EQ(game_module_start(s.start.get(), &s.config), ZARN_ENOTSUP);
  // These two flags fix the place of the stop: the start had begun its work, but the module was
  // not yet made.
  EXPECT_TRUE(s.start->started);
  EXPECT_FALSE(s.start->created);
  EXPECT_EQ(s.shutdown(), 0);
  EXPECT_EQ(s.links.save_key, s.outer_key);
}

// Changes one thing per case in an otherwise valid rig. Missing or malformed input gives
// ZARN_EINVAL; links that already hold something the start would put there give ZARN_EBUSY, even
// if it is the very sound system named in the configuration.
TEST(GameModuleStart, ABadConfigurationOrOwnerIsRefusedBeforeAnythingRuns) {
  struct Case {
    const char* name;
    void (*edit)(ModuleRig&);
    int expected;
  };
  const Case cases[] = {
      {"module", [](ModuleRig& r) { r.config.module = nullptr; }, ZARN_EINVAL},
      {"links", [](ModuleRig& r) { r.config.links = nullptr; }, ZARN_EINVAL},
      {"render", [](ModuleRig& r) { r.config.render = nullptr; }, ZARN_EINVAL},
      {"console", [](ModuleRig& r) { r.config.console = nullptr; }, ZARN_EINVAL},
      {"priority", [](ModuleRig& r) { r.config.read_priority = nullptr; }, ZARN_EINVAL},
      {"session", [](ModuleRig& r) { r.config.session = nullptr; }, ZARN_EINVAL},
      {"image size", [](ModuleRig& r) { r.config.image_size = 0; }, ZARN_EINVAL},
      {"sound world", [](ModuleRig& r) { r.config.sound.world = nullptr; }, ZARN_EINVAL},
      {"light table", [](ModuleRig& r) { r.config.light_table = nullptr; }, ZARN_EINVAL},
      {"key word 0", [](ModuleRig& r) { r.config.key_word = 0; }, ZARN_EINVAL},
      {"key word ones", [](ModuleRig& r) { r.config.key_word = 0xFFFFFFFFu; }, ZARN_EINVAL},
      {"key length", [](ModuleRig& r) { r.config.save_key_length = 15; }, ZARN_EINVAL},
      {"length alone", [](ModuleRig& r) { r.config.console_key_length = 16; }, ZARN_EINVAL},
      {"no bridge", [](ModuleRig& r) { r.bridge_host.bridge = nullptr; }, ZARN_EINVAL},
      {"no services", [](ModuleRig& r) { r.bridge_host.services = nullptr; }, ZARN_EINVAL},
      {"launch", [](ModuleRig& r) { r.launch->ready = 0; }, ZARN_EINVAL},
      {"sound held", [](ModuleRig& r) { r.links.sound_system = r.config.sound.system; }, ZARN_EBUSY},
      {"boot held", [](ModuleRig& r) { r.links.boot = reinterpret_cast<BootService*>(0x10); }, ZARN_EBUSY},
      {"other lights", [](ModuleRig& r) { r.links.light_table = &r.priority; }, ZARN_EBUSY},
      {"other holder", [](ModuleRig& r) { r.links.frontend_holder = &r.priority; }, ZARN_EBUSY},
      {"loop host", [](ModuleRig& r) { r.bridge->loop.host = nullptr; }, ZARN_EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleRig r;
    c.edit(r);
    // A refusal at this point leaves no work behind: the log is empty, started is false and the
    // links still have their earlier key. These rigs therefore need no shutdown.
    EXPECT_EQ(game_module_start(r.start.get(), &r.config), c.expected);
    EXPECT_TRUE(r.log.empty());
    EXPECT_FALSE(r.start->started);
    EXPECT_EQ(r.links.save_key, r.outer_key);
  }
  ModuleRig r;
  int rc = 0;
  // Called from another thread, the start is refused without using up the record, since the same
  // record starts normally two lines further down. After that success a second start is
  // ZARN_EINVAL.
  std::thread([&] { rc = game_module_start(r.start.get(), &r.config); }).join();
  EXPECT_EQ(rc, ZARN_EPERM);
  EXPECT_TRUE(r.log.empty());
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  EXPECT_EQ(game_module_start(r.start.get(), &r.config), ZARN_EINVAL);  // once
  std::thread([&] { rc = game_module_retire(r.start.get()); }).join();
  EXPECT_EQ(rc, ZARN_EPERM);
  EXPECT_EQ(r.shutdown(), 0);
}

// Retirement is a resumable sequence whose position is kept in step and services_step. Call 1
// stops at the boot service, calls 2 and 3 at music_stop, and call 4 finishes. Steps already done
// are not repeated, which the call counts at the end confirm.
TEST(GameModuleRetire, ABusyDoubleAnswers16AndTheNextCallResumesAtTheSameStep) {
  ModuleRig r;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  r.music_active = true;
  // A busy count of n costs n refused calls and one that succeeds, so music_stop ends at 3 calls
  // and boot_service_retire at 2.
  r.busy["music_stop"] = 2;
  r.busy["boot_service_retire"] = 1;
  GameProcessesRetire processes{};
  int done = 0;
  // The processes have to go first: with the loading module still queued the retirement would
  // answer ZARN_EBUSY before reaching the steps tested here.
  ASSERT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), 0);
  ASSERT_TRUE(done);
  EXPECT_EQ(game_module_retire(r.start.get()), ZARN_EBUSY);  // the boot service
  EXPECT_EQ(r.start->step, 0u);
  EXPECT_EQ(r.start->services_step, 3u);
  EXPECT_EQ(r.module->retiring, 1);  // lends nothing while still registered
  std::string printed;
  {
    StderrCapture capture;
    EXPECT_EQ(game_module_retire(r.start.get()), ZARN_EBUSY);
    EXPECT_EQ(game_module_retire(r.start.get()), ZARN_EBUSY);
    printed = capture.text();
  }
  EXPECT_EQ(r.start->step, 2u);
  const std::string line =
      "sound music retirement pending: error=16 phase=2 resume=3 abort=0 owner=7 sequence=401\n";
  // Each call that finds the music still stopping prints one line, so the two captured calls print
  // it twice.
  EXPECT_EQ(printed, line + line);
  EXPECT_EQ(r.links.save_key, r.start->key.key);  // still in use while retiring
  EXPECT_EQ(game_module_retire(r.start.get()), 0);
  for (const char* once : {"engine_bridge_input_close", "engine_bridge_close", "render_module_close",
                           "sound_world_leaves_retire", "sound_leaf_list_destroy", "sound_system_retire"}) {
    EXPECT_EQ(r.calls(once), 1) << once;
  }
  EXPECT_EQ(r.calls("boot_service_retire"), 2);
  EXPECT_EQ(r.calls("music_stop"), 3);
  // With active music the retirement goes through music_stop and does not suspend the interface
  // audio. The next test has no active music and sees the suspend once.
  EXPECT_EQ(r.calls("ui_audio_suspend"), 0);
  EXPECT_EQ(r.links.save_key, r.outer_key);
  EXPECT_TRUE(all_zero(&r.start->key, sizeof r.start->key));
  EXPECT_EQ(r.shutdown(), 0);
  EXPECT_TRUE(r.all_down());
}

// Separates three kinds of obstacle. A queued process or a renderer that is not the start's own
// holds the retirement with ZARN_EBUSY, a failing source stop holds it with its own error, and
// failures of the bridge close and the sound leaves are kept while it carries on.
TEST(GameModuleRetire, WaitsForProcessesAndLatchesErrorsThatDoNotStopIt) {
  ModuleRig r;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  EXPECT_EQ(game_module_retire(r.start.get()), ZARN_EBUSY);  // the loading module is queued
  EXPECT_EQ(r.calls("engine_bridge_input_close"), 0);
  GameProcessesRetire processes{};
  int done = 0;
  ASSERT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), 0);
  r.fail["engine_bridge_close"] = ZARN_EIO;
  r.fail["sound_world_leaves_retire"] = ZARN_EILSEQ;
  r.fail["sound_sources_stop"] = ZARN_EIO;
  // The retirement closes the renderer only if the links still name the one the start opened. It
  // waits at services step 4 until the pointer is put back.
  r.links.services.renderer = reinterpret_cast<GameRenderer*>(0x0DD);  // not the start's
  EXPECT_EQ(game_module_retire(r.start.get()), ZARN_EBUSY);
  EXPECT_EQ(r.start->services_step, 4u);
  EXPECT_EQ(r.calls("render_module_close"), 0);
  r.links.services.renderer = r.start->renderer;
  std::string printed;
  {
    StderrCapture capture;
    // The source stop is repeated until it succeeds. Its error is returned and printed, and the
    // step stays pending.
    EXPECT_EQ(game_module_retire(r.start.get()), ZARN_EIO);
    printed = capture.text();
  }
  EXPECT_EQ(printed, "sound retirement Source stop: error=5 executing=1 flash=2\n");
  r.fail.erase("sound_sources_stop");
  EXPECT_EQ(game_module_retire(r.start.get()), 0);
  // The bridge close fails with ZARN_EIO before the sound leaves fail with ZARN_EILSEQ, and only
  // the first error is kept. The final call still returns 0, so a caller who wants to know about
  // it has to read first_error.
  EXPECT_EQ(r.start->first_error, ZARN_EIO);
  EXPECT_EQ(r.calls("ui_audio_suspend"), 1);  // the music part ran once
  EXPECT_EQ(r.shutdown(), 0);
}

// A quiesce that waits frame after frame prints 32 lines; the rest are counted and told in
// one line once the sound system is retired.
TEST(GameModuleRetire, TheSourceStopLineIsCappedAndTheRestCounted) {
  ModuleRig r;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  GameProcessesRetire processes{};
  int done = 0;
  ASSERT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), 0);
  r.fail["sound_sources_stop"] = ZARN_EBUSY;
  std::string printed;
  {
    StderrCapture capture;
    // The source stop fails on each of the 40 calls: 32 print a line and 40 - 32 = 8 are counted
    // for the closing message.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(game_module_retire(r.start.get()), ZARN_EBUSY);
    r.fail.erase("sound_sources_stop");
    EXPECT_EQ(game_module_retire(r.start.get()), 0);
    printed = capture.text();
  }
  size_t lines = 0;
  // Each search begins one character past the last match. The closing message has no error=16 in
  // it, so it is not counted among the lines.
  for (size_t at = printed.find("sound retirement Source stop: error=16"); at != std::string::npos;
       at = printed.find("sound retirement Source stop: error=16", at + 1))
    ++lines;
  EXPECT_EQ(lines, 32u);
  EXPECT_NE(printed.find("sound retirement Source stop: 8 further lines not shown\n"), std::string::npos);
  EXPECT_EQ(r.shutdown(), 0);
}

// The conflict shows only when the second module tries to register, after it has been created and
// has taken other things up. Its retirement must give back all of its own, such as the memory card
// and the key, and must not touch the module that is current.
TEST(GameModule, ASecondRegisterIsRefusedAndTheFirstStaysCurrent) {
  ModuleRig first;
  ASSERT_EQ(game_module_start(first.start.get(), &first.config), 0);
  {
    ModuleRig second;
    EXPECT_EQ(game_module_start(second.start.get(), &second.config), ZARN_EBUSY);
    EXPECT_EQ(game_module_current_get(), first.module.get());
    EXPECT_TRUE(second.start->created);
    EXPECT_FALSE(second.start->registered);
    EXPECT_EQ(game_module_retire(second.start.get()), 0);
    EXPECT_FALSE(second.module->created);
    EXPECT_EQ(second.links.services.module, nullptr);
    EXPECT_EQ(second.calls("memory_card_release"), 1);
    EXPECT_EQ(second.links.save_key, second.outer_key);
  }
  EXPECT_EQ(game_module_current_get(), first.module.get());
  EXPECT_EQ(first.shutdown(), 0);
}

// Goes through the uses that hold a module back from destruction. Refused destroys must change
// nothing, since the same module is tried again for each case and is destroyed only at the end.
TEST(GameModule, DestroyAndUnregisterWaitWhileAnythingStillUsesTheModule) {
  ModuleRig r;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  GameModule* m = r.module.get();
  EXPECT_EQ(game_module_destroy(m), ZARN_EBUSY);  // registered and current
  GameProcessesRetire processes{};
  int done = 0;
  ASSERT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), 0);
  ASSERT_EQ(game_module_retire(r.start.get()), 0);
  EXPECT_EQ(game_module_destroy(m), ZARN_EBUSY);  // the launch is still ready
  // The loop lets go of the bridge before the launch is destroyed. With the launch gone too, the
  // blockers below are the only obstacles left.
  r.bridge->loop.bridge = nullptr;
  ASSERT_EQ(game_launch_destroy(r.launch.get()), 0);
  // One condition that keeps the module alive. The same function sets and clears it, so after each
  // round the module is free of blockers again.
  struct Blocker {
    const char* name;
    void (*set)(ModuleRig&, bool);
  };
  const Blocker blockers[] = {
      {"busy count", [](ModuleRig& x, bool on) { x.module->busy_counts[1] = on; }},
      {"claim", [](ModuleRig& x, bool on) { x.module->script_claimed = on; }},
      {"reserved", [](ModuleRig& x, bool on) { x.module->reserved.in_use[2] = on ? &x : nullptr; }},
      {"process", [](ModuleRig& x, bool on) { x.module->gameplay_process = on ? &x.loading.header : nullptr; }},
      {"links slot", [](ModuleRig& x, bool on) { x.links.owned_process = on ? &x.loading.header : nullptr; }},
      {"loop next", [](ModuleRig& x, bool on) { x.bridge->loop.next = on ? &x.loading.header : nullptr; }},
      {"script host", [](ModuleRig& x, bool on) {
         x.module->pending_host = on ? reinterpret_cast<ScriptHost*>(&x) : nullptr;
       }},
      {"engine bridge", [](ModuleRig& x, bool on) {
         x.bridge->loop.bridge = on ? x.bridge_host.bridge : nullptr;
       }},
  };
  for (const Blocker& b : blockers) {
    SCOPED_TRACE(b.name);
    b.set(r, true);
    EXPECT_EQ(game_module_destroy(m), ZARN_EBUSY);
    EXPECT_TRUE(m->created);
    // If a condition were left set, the next case would be refused for the wrong reason and would
    // prove nothing.
    b.set(r, false);
  }
  // An avalanche still in use refuses its shutdown: the module keeps every record.
  r.busy["avalanche_record_shutdown"] = 1;
  r.log.clear();
  EXPECT_EQ(game_module_destroy(m), ZARN_EBUSY);
  EXPECT_TRUE(m->created);
  EXPECT_EQ(r.log, Log{"avalanche_record_shutdown"});
  EXPECT_EQ(game_module_destroy(m), 0);
  EXPECT_EQ(r.calls("avalanche_record_shutdown"), 2);
  EXPECT_TRUE(r.all_down());
  EXPECT_FALSE(m->created);
  EXPECT_EQ(r.links.services.module, nullptr);
  EXPECT_EQ(r.links.loop, nullptr);
}

// Follows the script host link through attach, claim and detach. Attach needs a free link, claim
// needs the attached host with no borrows and no active script step, and detach needs the claim
// first and again no borrows.
TEST(GameModule, TheScriptHostLinkIsClaimedOnlyWhenNothingUsesIt) {
  ModuleRig r;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  GameModule* m = r.module.get();
  ScriptHost* host = reinterpret_cast<ScriptHost*>(0x5C41);
  ScriptHost* other = reinterpret_cast<ScriptHost*>(0x5C42);
  int32_t player = 0;
  EXPECT_EQ(game_module_script_player_get(m, &player), ZARN_ENODATA);
  int rc = -1;
  // Attaching is allowed from another thread, unlike opening or retiring the module.
  std::thread([&] { rc = game_module_script_host_attach(m, host); }).join();  // from the worker's job
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(game_module_script_host_attach(m, other), ZARN_EBUSY);
  ASSERT_EQ(game_module_script_player_get(m, &player), 0);
  EXPECT_EQ(player, 3);
  EXPECT_EQ(game_module_script_host_detach(m, host), ZARN_EINVAL);  // not claimed
  EXPECT_EQ(game_module_script_host_claim(m, other), ZARN_EINVAL);
  r.borrows = 1;
  EXPECT_EQ(game_module_script_host_claim(m, host), ZARN_EBUSY);
  r.borrows = 0;
  GameplayContext* gameplay = reinterpret_cast<GameplayContext*>(0x6A3E);
  m->gameplay_context = gameplay;
  // The words 1 and 3 at the end mean an active script step, which holds the claim back; 3 and 3
  // do not. The step is asked about while the module has a gameplay context.
  r.words = GameplayScriptWords{0, 0, 1, 3};
  EXPECT_EQ(game_module_script_host_claim(m, host), ZARN_EBUSY);
  r.words = GameplayScriptWords{0, 0, 3, 3};
  EXPECT_EQ(game_module_script_host_claim(m, host), 0);
  m->gameplay_context = nullptr;
  EXPECT_EQ(game_module_unregister(m), ZARN_EBUSY);
  r.borrows = 2;
  EXPECT_EQ(game_module_script_host_detach(m, host), ZARN_EBUSY);
  r.borrows = 0;
  EXPECT_EQ(game_module_script_host_detach(m, host), 0);
  EXPECT_EQ(m->script_host, nullptr);
  EXPECT_EQ(m->script_claimed, 0);
  EXPECT_EQ(r.shutdown(), 0);
}

// Reaches the module through the two function tables that the game data and the boot service are
// given. The first answers with error codes; the entries of the second return success as a truth
// value and put the code into error.
TEST(GameModule, TheGameDataAndTheBootServiceReachTheModuleThroughItsEntries) {
  ModuleRig r;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  GameModule* m = r.module.get();
  const GameModuleLink data = game_module_data_link(nullptr);
  ASSERT_EQ(data.counts_add(m, 1), 0);
  EXPECT_EQ(data.event_mode(m), m->event_mode);
  EXPECT_FALSE(data.gameplay_current(m));
  GameProcessesRetire processes{};
  int done = 0;
  ASSERT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), 0);
  EXPECT_EQ(game_module_unregister(m), ZARN_EBUSY);  // the game data still counts it
  ASSERT_EQ(data.counts_add(m, -1), 0);
  // The counts can't go below zero: taking one away at 0 is ZARN_EINVAL and leaves them at 0.
  EXPECT_EQ(data.counts_add(m, -1), ZARN_EINVAL);
  EXPECT_EQ(m->busy_counts[0], 0);
  // One counts_add changes both counts. The second is at its maximum, so adding 1 would overflow
  // it; the call must find that out before it changes the first, which stays 0.
  m->busy_counts[1] = INT32_MAX;
  EXPECT_EQ(data.counts_add(m, 1), ZARN_EOVERFLOW);
  EXPECT_EQ(m->busy_counts[0], 0);
  m->busy_counts[1] = 0;

  const BootNeighbours boot = game_module_boot_neighbours(nullptr);
  EXPECT_TRUE(boot.game_module_started(boot.context, m));
  EXPECT_STREQ(boot.game_module_track_name(boot.context, m), "ridge");
  ModuleBinding binding{};
  ASSERT_TRUE(boot.game_module_current_binding(boot.context, &binding));
  EXPECT_EQ(binding.services, &r.links.services);
  EXPECT_EQ(binding.bridge_host, &r.bridge_host);
  EXPECT_EQ(binding.sound_system, r.config.sound.system);
  int32_t error = -1;
  ASSERT_TRUE(boot.module_fonts_start(boot.context, &r.links.services, &error));
  EXPECT_EQ(r.links.services.fonts, reinterpret_cast<FontSet*>(0xF0F0));
  ASSERT_TRUE(boot.module_texts_create(boot.context, &r.links.services, &error));
  ScriptHost* host = reinterpret_cast<ScriptHost*>(0x5C41);
  ASSERT_TRUE(boot.game_module_script_host_attach(boot.context, m, host, &error));
  r.borrows = 1;
  // Begin takes the claim and end does the detaching. A begin that fails because of a borrow can
  // be repeated, and so can one that succeeded, since the host stays claimed until end.
  EXPECT_FALSE(boot.game_module_script_host_detach_begin(boot.context, m, host, &error));
  EXPECT_EQ(error, ZARN_EBUSY);
  r.borrows = 0;
  ASSERT_TRUE(boot.game_module_script_host_detach_begin(boot.context, m, host, &error));
  ASSERT_TRUE(boot.game_module_script_host_detach_begin(boot.context, m, host, &error));  // again: still claimed
  boot.game_module_script_host_detach_end(boot.context, m, host);
  EXPECT_EQ(m->script_host, nullptr);
  EXPECT_EQ(r.shutdown(), 0);
  EXPECT_TRUE(r.all_down());
  // Once the module is no longer current there is no binding to hand out, so a caller has to check
  // the answer before it reads binding.
  EXPECT_FALSE(boot.game_module_current_binding(boot.context, &binding));
}

// Tabulates the test for an active script step. With the first two words 0, only the pairs 1, 3
// and 3, 2 among those listed are active. A 1 in the second word is enough without them, as in 0,
// 1, 0, 0, but a 1 in the first word overrules it, as in 1, 1, 1, 1.
TEST(GameModule, TheScriptStepTestFollowsTheStateOneWords) {
  struct Case {
    GameplayScriptWords words;
    bool active;
  };
  const Case cases[] = {
      {{0, 0, 1, 3}, true},  {{0, 0, 3, 3}, false}, {{0, 0, 3, 2}, true},  {{0, 0, 1, 4}, false},
      {{0, 0, 1, 0}, false}, {{0, 1, 0, 0}, true},  {{1, 1, 1, 1}, false}, {{0, 0, 2, 1}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gameplay_script_step_active(&c.words), c.active)
        << (int)c.words.script_release << (int)c.words.script_hold << c.words.state_one_mode
        << c.words.state_one_sub_phase;
  }
  EXPECT_FALSE(gameplay_script_step_active(nullptr));
}

TEST(GameModule, FontsAndTextsOfTheLinks) {
  ModuleRig r;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  int out = 0;
  ASSERT_EQ(module_fonts_open(&r.links, &out), 0);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(module_fonts_open(&r.links, &out), ZARN_EBUSY);
  ASSERT_EQ(module_texts_load(&r.links, 4, &out), 0);
  EXPECT_EQ(r.calls("loct_set_create"), 1);
  // The second load uses the set made by the first: loct_set_create stays at one call although
  // another value is asked for.
  ASSERT_EQ(module_texts_load(&r.links, 5, &out), 0);
  EXPECT_EQ(r.calls("loct_set_create"), 1);
  r.module->gameplay_context = reinterpret_cast<GameplayContext*>(0x6A3E);
  // Fonts can't be closed while gameplay uses them for its interface. Both settings are taken back
  // so that the shutdown is able to unload them.
  r.gameplay_ui = true;
  EXPECT_EQ(module_fonts_close(&r.links, &out), ZARN_EBUSY);
  r.module->gameplay_context = nullptr;
  r.gameplay_ui = false;
  EXPECT_EQ(r.shutdown(), 0);  // the services' retirement unloads them
  EXPECT_EQ(r.calls("font_set_unload"), 1);
  EXPECT_TRUE(r.all_down());
  ModuleLinks bare{};
  EXPECT_EQ(module_fonts_open(&bare, &out), ZARN_EINVAL);
}

TEST(GameModule, TheRetirementComesBackForAFontSetNotUnloadedYet) {
  ModuleRig r;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  int out = 0;
  ASSERT_EQ(module_fonts_open(&r.links, &out), 0);
  // The count is used up across two functions: the close below meets the first refusal, the
  // shutdown meets the second and comes back for the third unload, which succeeds. That makes 3
  // calls.
  r.busy["font_set_unload"] = 2;  // the set is kept by the first two unloads
  EXPECT_EQ(module_fonts_close(&r.links, &out), ZARN_EBUSY);
  // out tells whether the fonts were closed. It is 0 here and the links keep the set, so a later
  // call can still find it.
  EXPECT_EQ(out, 0);
  EXPECT_NE(r.links.services.fonts, nullptr);
  EXPECT_EQ(r.shutdown(), 0);
  EXPECT_EQ(r.calls("font_set_unload"), 3);
  EXPECT_EQ(r.links.services.fonts, nullptr);
  EXPECT_TRUE(r.all_down());
}

// Fills the current, next, front-end and gameplay slots and gives three of them something to
// report. The return code and done are separate: a call can report an error and still have
// finished, so a caller repeats it until done is set and not until it returns 0.
TEST(GameModuleProcesses, RetiresEverySlotInOrderAndLatchesTheirErrors) {
  ModuleRig r;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  LoopProcess current, frontend;
  loop_process_init(&current, "current", false, false, false);
  loop_process_init(&frontend, "frontend", false, false, false);
  // Both processes write into the rig's log, which puts their stop and destroy calls in one
  // sequence with the rig's own steps.
  current.journal = frontend.journal = &r.log;
  current.header.owner = r.actor;
  current.script.stop_error = ZARN_EILSEQ;
  r.loading.script.destroy_error = ZARN_EIO;
  r.bridge->loop.current = &current.header;
  r.links.frontend_b = &frontend.header;
  r.module->gameplay_process = reinterpret_cast<EngineProcess*>(&frontend.script);
  // One refusal makes the first call stop at the front end. The second call goes on from there
  // without stopping or destroying the current process again.
  r.busy["frontend_close"] = 1;
  r.log.clear();
  GameProcessesRetire processes{};
  int done = 0;
  EXPECT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), ZARN_EBUSY);
  EXPECT_FALSE(done);
  EXPECT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), ZARN_EIO);
  EXPECT_TRUE(done);
  // Only the current process is stopped before it is destroyed; the queued one is just destroyed.
  // The front end appears twice, for the refused close and the one that worked.
  const Log expected = {"current.stop", "current.destroy", "loading.destroy", "frontend_close", "frontend_close",
                        "gameplay_close"};
  EXPECT_EQ(r.log, expected);
  // The error of the stop is kept apart from the returned one, which is the ZARN_EIO of the
  // loading process's destroy.
  EXPECT_EQ(processes.stop_error, ZARN_EILSEQ);
  EXPECT_EQ(r.bridge->loop.current, nullptr);
  EXPECT_EQ(r.links.frontend_b, nullptr);
  EXPECT_EQ(r.module->gameplay_process, nullptr);
  EXPECT_EQ(current.stops, 1u);
  r.log.clear();
  // A destroy that is not done yet is called again, the stop is not.
  LoopProcess slow;
  loop_process_init(&slow, "slow", false, false, false);
  slow.header.owner = r.actor;
  slow.script.destroy_done = 0;
  r.bridge->loop.current = &slow.header;
  // A new record is needed because the first one is already done and keeps its error.
  GameProcessesRetire again{};
  EXPECT_EQ(game_module_processes_retire(&again, r.bridge.get(), &r.links, &done), ZARN_EIO);
  EXPECT_FALSE(done);
  slow.script.destroy_done = 1;
  EXPECT_EQ(game_module_processes_retire(&again, r.bridge.get(), &r.links, &done), 0);
  EXPECT_TRUE(done);
  EXPECT_EQ(slow.stops, 1u);
  EXPECT_EQ(slow.destroys, 2u);
  // Nothing left: done at once.
  EXPECT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), ZARN_EIO);
  EXPECT_TRUE(done);
  EXPECT_TRUE(r.log.empty());
  EXPECT_EQ(r.shutdown(), 0);
}

// Puts one unacceptable process after another into the slots. The refusals must come before
// anything is destroyed, so the current process can be corrected and taken down normally at the
// end.
TEST(GameModuleProcesses, RefusesAProcessItCannotTakeDown) {
  ModuleRig r;
  ASSERT_EQ(game_module_start(r.start.get(), &r.config), 0);
  LoopProcess current;
  loop_process_init(&current, "current", false, false, false);
  current.journal = &r.log;
  r.bridge->loop.current = &current.header;
  GameProcessesRetire processes{};
  int done = 0;
  current.header.owner = nullptr;  // not the host's actor
  EXPECT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), ZARN_EPERM);
  current.header.owner = r.actor;
  current.ops.stop = nullptr;
  EXPECT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), ZARN_ENOTSUP);
  EXPECT_EQ(current.destroys, 0u);
  // The same process in two slots would be taken down twice. Its missing stop entry is still in
  // place, so the answer ZARN_EBUSY shows that the duplicate is found first.
  r.bridge->loop.next = &current.header;
  EXPECT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), ZARN_EBUSY);
  r.bridge->loop.next = &r.loading.header;
  r.links.frontend_a = r.links.owned_process = &r.loading.header;  // not a process of the links' own
  EXPECT_EQ(game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done), ZARN_ENOTSUP);
  r.links.frontend_a = r.links.owned_process = nullptr;
  // With a stop entry again, only the calling thread is left as a reason to refuse.
  current.ops.stop = r.loading.ops.stop;
  int rc = 0;
  std::thread([&] { rc = game_module_processes_retire(&processes, r.bridge.get(), &r.links, &done); }).join();
  EXPECT_EQ(rc, ZARN_EPERM);
  EXPECT_EQ(r.shutdown(), 0);
  EXPECT_EQ(current.destroys, 1u);
}

// Adds its own running number to the vector behind data, so the vector's size is the number of
// times it ran.
int cleanup_note(void* data) {
  auto* order = static_cast<std::vector<int>*>(data);
  order->push_back((int)order->size());
  return 0;
}
// Counts its runs and never succeeds, which makes the table keep its entry.
int cleanup_fail(void* data) {
  ++*static_cast<int*>(data);
  return ZARN_EBUSY;
}
int cleanup_other(void*) { return 0; }

// Slots 0, 1 and 2 hold cleanup_other, cleanup_fail and cleanup_note. The run clears slot 2, fails
// in slot 1 and stops, so slots 0 and 1 are still there for a later run.
TEST(CleanupTable, RunsLastToFirstAndKeepsAFailingEntryWithThoseBeforeIt) {
  CleanupTable table{};
  std::vector<int> order;
  int failures = 0;
  int added = 0;
  ASSERT_EQ(cleanup_table_add(&table, cleanup_other, nullptr, &added), 0);
  ASSERT_EQ(cleanup_table_add(&table, cleanup_fail, &failures, &added), 0);
  ASSERT_EQ(cleanup_table_add(&table, cleanup_note, &order, &added), 0);
  EXPECT_EQ(added, 1);
  // The callback alone identifies an entry. Another data pointer is a conflict, while the same
  // pointer counts as already added.
  EXPECT_EQ(cleanup_table_add(&table, cleanup_note, &failures, &added), ZARN_EBUSY);
  EXPECT_EQ(added, 0);
  ASSERT_EQ(cleanup_table_add(&table, cleanup_note, &order, &added), 0);  // same data: still one entry
  EXPECT_EQ(added, 1);
  EXPECT_EQ(table.slots[3].callback, nullptr);
  EXPECT_EQ(cleanup_table_run(&table), ZARN_EBUSY);
  EXPECT_EQ(order.size(), 1u);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(table.slots[2].callback, nullptr);  // ran: cleared
  EXPECT_EQ(table.slots[1].callback, cleanup_fail);
  EXPECT_EQ(table.slots[0].callback, cleanup_other);
  // Replacing the failing callback lets the second run resume at slot 1 and go down to slot 0.
  // cleanup_note is not run again, as its slot was cleared.
  table.slots[1].callback = cleanup_other;  // the failure is settled
  EXPECT_EQ(cleanup_table_run(&table), 0);
  EXPECT_EQ(table.slots[0].callback, nullptr);
  EXPECT_EQ(table.slots[1].callback, nullptr);

  CleanupTable full{};
  std::vector<int> data(CLEANUP_TABLE_SLOTS);
  for (CleanupSlot& slot : full.slots) slot = CleanupSlot{cleanup_other, &data};
  full.slots[63].callback = cleanup_fail;
  // A full table is not an error: the call returns 0 and only added says that nothing was
  // registered, so the caller has to look at both.
  EXPECT_EQ(cleanup_table_add(&full, cleanup_note, &order, &added), 0);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(cleanup_table_add(nullptr, cleanup_note, &order, &added), ZARN_EINVAL);
  EXPECT_EQ(cleanup_table_add(&table, nullptr, &order, &added), ZARN_EINVAL);
}

}  // namespace
