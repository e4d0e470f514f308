// How far a course opens and builds over the product's tables on a small synthetic world:
// the module's world names, the load's checks and the script host's counter are real; the
// owners the product does not have yet stop the open or the build with 129.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "audio/game/audio_services.h"

#include "files/file_service.h"
#include "game/course/course_load.h"
#include "game/course/course_ops.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_world.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "game/world/course_sections.h"
#include "script/host/script_host.h"
#include "tests/support/big_builder.h"
#include "tests/support/course_streamer_double.h"
#include "tests/support/file_service_rig.h"

namespace {

uint64_t g_word;

std::vector<XisoInputFile> course_disc() {
  XisoInputFile archive;
  archive.path = "data/worlds/course00.big";
  archive.data = big_build({{"course00.xdb", {'x', 'd', 'b'}}});
  return {archive};
}

// The game data the rig starts no service for: section 0 is there.
int section_present(void*, GameplayContext*, uint32_t, int32_t* present) {
  *present = 1;
  return 0;
}

// A registered game module on the file service's owner thread, its gameplay context on
// course 0 with a current event, an opened and bound world holder and a ready script host.
struct ProductCourseRig {
  FileServiceRig files{course_disc()};
  GameModule* module = (GameModule*)calloc(1, sizeof(GameModule));
  GameplayContext* context = (GameplayContext*)calloc(1, sizeof(GameplayContext));
  WorldHolder* holder = (WorldHolder*)calloc(1, sizeof(WorldHolder));
  GameLoop* loop = (GameLoop*)calloc(1, sizeof(GameLoop));
  std::unique_ptr<CourseLoader> loader{new CourseLoader()};
  std::unique_ptr<ScriptHost> host{new ScriptHost()};
  ModuleLinks links{};
  EventMode events{};
  RenderSettings settings{};
  RegionTable region{};
  float region_data = 0;
  AudioServices sound = {};  // never created
  GameplayServiceOps services{};
  const GameplayServiceOps* previous_services = nullptr;

  ProductCourseRig() {
    EXPECT_EQ(product_assembly_install(), 0);
    services = *gameplay_service_ops();
    services.data_has_section = section_present;
    previous_services = gameplay_service_ops_install(&services);
    script_host_init(host.get());
    host->open = 1;
    loop->step_rate = 60;
    links.loop = loop;
    links.services.file_service = files.service;
    links.services.game_data = (GameDataService*)&g_word;
    module->created = 1;
    module->host = &files.context;
    module->links = &links;
    module->gameplay_context = context;
    module->event_mode = &events;
    module->course_id = 0;
    game_course_tables_defaults(&module->course_tables);
    events.current = (EventRecord*)&g_word;
    context->module = module;
    context->bound = 1;
    context->course_slots.open = 1;
    context->course_slots.world = holder;
    region_table_init(&region, nullptr);
    EXPECT_EQ(game_module_register(module), 0);
  }
  ~ProductCourseRig() {
    gameplay_service_ops_install(previous_services);
    module->gameplay_context = nullptr;
    EXPECT_EQ(game_module_unregister(module), 0);
    free(loop);
    free(holder);
    free(context);
    free(module);
  }
  int open() { return course_world_open(&loader->course, context, &sound, host.get(), nullptr, 0, 0); }
  // Steps the build until it stops; the last code.
  int build() {
    int rc = 0;
    for (int i = 0; i < 50; ++i) {
      int32_t done = 0;
      rc = course_build_step(&loader->course, &done);
      if (rc != 0 || done) break;
    }
    return rc;
  }
};

int borrow_given(void*, void*, int32_t* borrowed) {
  *borrowed = 1;
  return 0;
}
RenderSettings* g_sound_settings = nullptr;
RenderSettings* sound_settings(void*, void*) { return g_sound_settings; }

}  // namespace

TEST(ProductCourse, TheOpenStopsAtTheSoundWorldsBorrow) {
  ProductCourseRig rig;
  ASSERT_TRUE(rig.files.started);
  // The names, the checks and the host's counter pass; audio services that were never
  // created have no owner thread to lend their world on (1), and the refused open writes
  // nothing.
  EXPECT_EQ(rig.open(), ZARN_EPERM);
  EXPECT_EQ(rig.loader->course.context, nullptr);
  EXPECT_EQ(rig.loader->course.world_path[0], 0);
  EXPECT_EQ(rig.host->borrows, 0u);
  EXPECT_EQ(rig.holder->course, nullptr);
  // A host that is not ready refuses before anything is borrowed.
  rig.host->open = 0;
  EXPECT_EQ(rig.open(), ZARN_EINVAL);
  rig.host->open = 1;
  rig.module->course_id = 22;  // a course row without a world
  EXPECT_EQ(rig.open(), ZARN_ENOTSUP);
}

TEST(ProductCourse, WithTheGameAudioOwnersStoodInTheBuildStopsAtTheSurfaceSet) {
  ProductCourseRig rig;
  ASSERT_TRUE(rig.files.started);
  // The sound world's borrow and its streamed world are the game audio's, not built yet.
  CourseWorldServiceOps world_service = *course_world_service();
  world_service.sound_system_borrow_world = borrow_given;
  world_service.sound_system_settings = sound_settings;
  const CourseWorldServiceOps* previous = course_world_service_ops_install(&world_service);
  CourseStreamerDouble streamer{{"s01"}, 3};
  // The world's rows: row 1 is named by the module's event-name record 7.
  XdbRow rows[3] = {};
  strcpy((char*)rows[0].head, "ARA1");
  strcpy((char*)rows[1].head, "event07");
  streamer.table.rows = rows;
  g_sound_settings = &streamer.owner;
  // The world light table as the course load's state 21 leaves it: loaded, empty.
  WorldLights lights{};
  lights.table.loaded = 1;
  rig.links.light_table = &lights;
  ASSERT_EQ(world_holder_open(rig.holder, &rig.settings, rig.files.service, 0, nullptr, nullptr, &rig.region), 0);
  ASSERT_EQ(world_holder_bind_region(rig.holder, &rig.region, &rig.region_data), 0);
  ASSERT_EQ(world_holder_attach_maps(rig.holder), 0);

  // The surface set the product installs is stood in refusing here: what the build does
  // after it is the course world's and the rider trails' tests'.
  struct SurfaceSetRefused {
    CourseOps ops = *course_ops();
    const CourseOps* before;
    SurfaceSetRefused() {
      ops.surface_set_open = [](void*, GameplayContext*) { return (int)ZARN_ENOTSUP; };
      before = course_ops_install(&ops);
    }
    ~SurfaceSetRefused() { course_ops_install(before); }
  } refused;
  ASSERT_EQ(rig.open(), 0);
  Course* course = &rig.loader->course;
  EXPECT_STREQ(course->world_path, "data/worlds/course00");
  EXPECT_STREQ(course->archive_path, "data/worlds/course00.big");
  EXPECT_EQ(course->step_tenth, 6u);
  EXPECT_EQ(rig.host->borrows, 1u);
  EXPECT_EQ(rig.holder->course, course);

  // Mounted, the world loaded, the event slots resolved and the world bound; then the
  // scene's surface set has no owner.
  EXPECT_EQ(rig.build(), ZARN_ENOTSUP);
  EXPECT_EQ(course->state, 10u);
  EXPECT_EQ(course->error, ZARN_ENOTSUP);
  ASSERT_NE(*course->archive_cell, nullptr);
  for (uint32_t i = 0; i < COURSE_EVENT_SLOTS; ++i) EXPECT_EQ(course->event_slots[i], i == 7 ? 1 : -1) << i;

  // What the build made goes again, the archive unmounted last, before the service goes.
  CourseWorld* world = &streamer.world;
  EXPECT_EQ(world->sound, (void*)&rig.sound);
  EXPECT_EQ(world->scope_target, (void*)&product_state()->course_words);  // the script host's
  world->sound = nullptr;
  world->parameter_record = nullptr;
  world->scope_target = nullptr;
  world->scope_data = nullptr;
  free(rig.context->streaming);
  rig.context->streaming = nullptr;
  rig.holder->course_borrows--;
  rig.holder->course = nullptr;
  EXPECT_EQ(course_sky_close(&rig.context->course_slots.sky, rig.holder), 0);
  StepResult closed{};
  for (int i = 0; i < 16 && !closed.done; ++i) world_close(rig.holder, &closed);
  EXPECT_EQ(closed.done, 1u);
  FileJob unmount{};
  unmount.kind = FILE_JOB_UNMOUNT;
  unmount.target = *course->archive_cell;
  EXPECT_EQ(course_archive_job(course, &unmount), 0);
  EXPECT_EQ(*course->archive_cell, nullptr);
  course_world_service_ops_install(previous);
  streamer.table.rows = nullptr;
}
