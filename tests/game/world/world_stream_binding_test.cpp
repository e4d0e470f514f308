// The world close gives back the stream binding the streamed world never took over: the
// stream reader, the section buffer and the pacer's borrow, also when the streamer's own
// close step leaves them in the record.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "files/stream_reader.h"
#include "game/loop/game_module.h"
#include "game/world/course_world.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "tests/support/course_streamer_double.h"
#include "tests/support/file_service_rig.h"

namespace {

struct Freed {
  void operator()(void* p) const { free(p); }
};

// A reader and an uncleared buffer as the binding leaves them.
void bind_by_hand(CourseSoundWorld* w, FileService* files, RenderSettings* settings) {
  StreamChannelSpec every = {};
  every.target = 1;
  ASSERT_EQ(stream_reader_create(&w->stream_reader, files, COURSE_STREAM_RING, 2, &every, 1, 1), 0);
  w->section_buffer = (uint8_t*)malloc(COURSE_SECTION_BUFFER);
  w->render_settings = settings;
  w->file_service = files;
}

int close_leaving_the_record(void*, CourseSoundWorld*, StepResult* r) {
  r->done = 1;
  return 0;
}

TEST(WorldStreamBinding, TheCloseReleasesWhatTheRecordStillHolds) {
  FileServiceRig files{file_service_one_file()};
  for (bool streamer_releases : {true, false}) {
    CourseStreamerDouble streamer{{}, 2};
    CourseStreamerOps ops = *course_streamer();
    if (!streamer_releases) ops.close_step = close_leaving_the_record;
    const CourseStreamerOps* before = course_streamer_ops_install(&ops);
    RenderSettings settings = {};
    RegionTable region = {};
    region_table_init(&region, nullptr);
    std::unique_ptr<WorldStreamSlot, Freed> slot{(WorldStreamSlot*)calloc(1, sizeof(WorldStreamSlot))};
    ASSERT_EQ(world_stream_open(slot.get(), &settings, files.service, 0, nullptr, nullptr, &region), 0);
    bind_by_hand(&slot->world, files.service, &settings);
    StepResult r{};
    int rc = 0;
    // The slot is zeroed at the end: a reader left behind shows as a leak.
    for (int i = 0; i < 16 && !r.done; i++) rc = world_stream_close(slot.get(), &r);
    EXPECT_EQ(rc, 0) << streamer_releases;
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(slot->world.stream_reader, nullptr);
    EXPECT_EQ(slot->world.section_buffer, nullptr);
    course_streamer_ops_install(before);
  }
}

TEST(WorldStreamBinding, TheReleaseClosesThePacerAndClearsTheBinding) {
  std::unique_ptr<GameModule, Freed> module{(GameModule*)calloc(1, sizeof(GameModule))};
  CourseSoundWorld w = {};
  RenderSettings settings = {};
  w.render_settings = &settings;
  w.priority = 4;
  w.block_counts[1] = 3;
  w.closed = 1;
  w.pacing.module = module.get();
  module->stream_pacer_borrows = 1;
  w.section_buffer = (uint8_t*)malloc(16);
  EXPECT_EQ(course_sound_world_stream_release(&w), 0);
  EXPECT_EQ(module->stream_pacer_borrows, 0u);
  EXPECT_EQ(w.pacing.module, nullptr);
  EXPECT_EQ(w.section_buffer, nullptr);
  EXPECT_EQ(w.render_settings, nullptr);
  EXPECT_EQ(w.priority, 0);
  EXPECT_EQ(w.block_counts[1], 0u);
  EXPECT_EQ(w.closed, 0);
  EXPECT_EQ(course_sound_world_stream_release(&w), 0) << "nothing left to give back";
  EXPECT_EQ(course_sound_world_stream_release(nullptr), ZARN_EINVAL);
}

}  // namespace
