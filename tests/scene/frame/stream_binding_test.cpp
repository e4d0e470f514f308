// The course world's stream binding: the refusals that write nothing, the reader and buffer
// it makes, a failed allocation that the world close still cleans up, and the pacing bind's
// order.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "files/stream_reader.h"
#include "game/loop/game_module.h"
#include "game/world/course_world.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "scene/frame/stream_binding.h"
#include "tests/support/file_service_rig.h"

namespace {

// Deleter for storage that came from calloc; the default one would call delete on it.
struct Freed {
  void operator()(void* p) const { free(p); }
};

// A running module owned by this thread.
struct ModuleRig {
  // The memset in the constructor clears the whole module, so the fields not set afterwards are
  // zero. The module then points at links and host inside this rig, and must not be used after the
  // rig is gone.
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  ModuleLinks links{};
  GameLoop loop{};
  NativeActor* actor = nullptr;
  HostContext host{};
  ModuleRig() {
    memset((void*)module.get(), 0, sizeof(GameModule));
    loop.step_rate = 60;
    links.loop = &loop;
    module->links = &links;
    module->created = 1;
    int error = 0;
    native_actor_create(&actor, &error);
    // The host context is built on the actor, so the actor is created first.
    host_context_init(&host, actor);
    module->host = &host;
  }
  ~ModuleRig() {
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
};

// Has the shape of an allocator and fails for every size, which drives the out of memory path.
void* no_memory(size_t) { return nullptr; }

// Restores the allocator and gives back whatever a case left bound, failed or not.
struct Binding {
  CourseSoundWorld world = {};
  // The allocator set by a test outlives its record, so it is reset here or the next test would
  // inherit the failure. The release also runs on records that were never bound or were already
  // released, and its result is ignored.
  ~Binding() {
    course_sound_world_buffer_allocator_set(nullptr);
    course_sound_world_stream_release(&world);
  }
};

class StreamBinding : public ::testing::Test {
 protected:
  FileServiceRig files{file_service_one_file()};
  RenderSettings settings = {};
  const uint32_t counts[3] = {4, 8, 16};
  const uint32_t sizes[3] = {4096, 16384, 65536};
};

TEST_F(StreamBinding, BindMakesTheReaderAndBufferAndCopiesTheTriples) {
  Binding b;
  // Local arrays rather than the fixture's constants, so they can be zeroed after the bind; the
  // values checked below then prove that the record holds copies and not the caller's pointers.
  uint32_t c[3] = {4, 8, 16}, s[3] = {4096, 16384, 65536};
  ASSERT_EQ(course_sound_world_bind(&b.world, &settings, files.service, 3, c, s), 0);
  c[0] = s[0] = 0;
  EXPECT_EQ(b.world.render_settings, &settings);
  EXPECT_EQ(b.world.file_service, files.service);
  EXPECT_EQ(b.world.priority, 3);
  EXPECT_EQ(b.world.block_counts[0], 4u);
  EXPECT_EQ(b.world.block_counts[2], 16u);
  EXPECT_EQ(b.world.block_sizes[0], 4096u);
  EXPECT_EQ(b.world.block_sizes[2], 65536u);
  ASSERT_NE(b.world.stream_reader, nullptr);
  ASSERT_NE(b.world.section_buffer, nullptr);
  const StreamReader* r = b.world.stream_reader;
  EXPECT_EQ(r->ring_size, 352372u);
  EXPECT_EQ(r->capacity, 2u) << "the playlist";
  EXPECT_EQ(r->rule_count, 1u);
  EXPECT_EQ(r->channel_count, 1u);
  EXPECT_EQ(r->rules[0].mask, 0u);
  EXPECT_EQ(r->rules[0].value, 0u);
  EXPECT_EQ(r->rules[0].target, 1);
  b.world.section_buffer[COURSE_SECTION_BUFFER - 1] = 1;  // all of it is ours (ASan checks)
  // A second bind changes nothing.
  StreamReader* reader = b.world.stream_reader;
  uint8_t* buffer = b.world.section_buffer;
  RenderSettings other = {};
  EXPECT_EQ(course_sound_world_bind(&b.world, &other, files.service, 9, counts, sizes), ZARN_EINVAL);
  EXPECT_EQ(b.world.render_settings, &settings);
  EXPECT_EQ(b.world.stream_reader, reader);
  EXPECT_EQ(b.world.section_buffer, buffer);
  EXPECT_EQ(b.world.priority, 3);
  EXPECT_EQ(b.world.block_counts[0], 4u);
}

TEST_F(StreamBinding, RefusalsLeaveTheRecordUnbound) {
  struct Case {
    bool record, settings, files, counts, sizes;
  };
  // Each row drops exactly one argument and keeps the other four valid, so no refusal can hide
  // behind another.
  const Case cases[] = {{false, true, true, true, true}, {true, false, true, true, true},
                        {true, true, false, true, true}, {true, true, true, false, true},
                        {true, true, true, true, false}};
  for (const Case& c : cases) {
    Binding b;
    EXPECT_EQ(course_sound_world_bind(c.record ? &b.world : nullptr, c.settings ? &settings : nullptr,
                                      c.files ? files.service : nullptr, 1, c.counts ? counts : nullptr,
                                      c.sizes ? sizes : nullptr),
              ZARN_EINVAL);
    CourseSoundWorld zero = {};
    // Compares the whole record, so a single field stored before the arguments were checked would
    // show up.
    EXPECT_EQ(memcmp(&b.world, &zero, sizeof zero), 0) << "nothing written";
  }
}

TEST_F(StreamBinding, AFailedBufferLeavesTheReaderForTheClose) {
  Binding b;
  // Stays in force until the Binding is destroyed, so the second bind below would run out of
  // memory too if it got as far as allocating. Its ZARN_EINVAL shows that it is turned away
  // earlier, as already bound.
  course_sound_world_buffer_allocator_set(no_memory);
  EXPECT_EQ(course_sound_world_bind(&b.world, &settings, files.service, 1, counts, sizes), ZARN_ENOMEM);
  EXPECT_EQ(b.world.render_settings, &settings) << "bound";
  EXPECT_NE(b.world.stream_reader, nullptr);
  EXPECT_EQ(b.world.section_buffer, nullptr);
  EXPECT_EQ(course_sound_world_bind(&b.world, &settings, files.service, 1, counts, sizes), ZARN_EINVAL);
  // The close gives the reader back (AddressSanitizer sees a leak otherwise).
  EXPECT_EQ(course_sound_world_stream_release(&b.world), 0);
  EXPECT_EQ(b.world.stream_reader, nullptr);
  EXPECT_EQ(b.world.render_settings, nullptr);
  EXPECT_EQ(course_sound_world_stream_release(nullptr), ZARN_EINVAL);
}

TEST_F(StreamBinding, PacingBindsOnlyBetweenTheBindAndTheBuild) {
  // Declared before the Binding so that it is destroyed after it; releasing the world gives a
  // borrow back to the module, which must still exist.
  ModuleRig m;
  Binding b;
  EXPECT_EQ(course_sound_world_pacing_bind(&b.world, m.module.get()), ZARN_EINVAL) << "not bound";
  EXPECT_EQ(course_sound_world_pacing_bind(nullptr, m.module.get()), ZARN_EINVAL);
  ASSERT_EQ(course_sound_world_bind(&b.world, &settings, files.service, 1, counts, sizes), 0);
  // Set by hand to try the closed state alone, then cleared so that the later refusals have their
  // own cause.
  b.world.closed = 1;
  EXPECT_EQ(course_sound_world_pacing_bind(&b.world, m.module.get()), ZARN_EINVAL) << "closed";
  b.world.closed = 0;
  // The holder's open gives the record its course world; the load builds it (binds its
  // owner).
  std::unique_ptr<CourseWorld, Freed> course{(CourseWorld*)calloc(1, sizeof(CourseWorld))};
  b.world.world = course.get();
  // Only whether owner is null matters to this check, so the settings' address serves as a
  // non-null pointer. Clearing it again lets the bind succeed with the course world still
  // attached.
  course->owner = &settings;
  EXPECT_EQ(course_sound_world_pacing_bind(&b.world, m.module.get()), ZARN_EINVAL) << "built";
  course->owner = nullptr;
  EXPECT_EQ(m.module->stream_pacer_borrows, 0u);
  ASSERT_EQ(course_sound_world_pacing_bind(&b.world, m.module.get()), 0);
  EXPECT_EQ(b.world.pacing.module, m.module.get());
  EXPECT_EQ(b.world.pacing.rate, 102400u);
  // Compared exactly, as a float. With the rig's step rate of 60, 19.2 / 60 * 102400 comes to
  // 32768 for a chunk.
  EXPECT_EQ(b.world.pacing.ticks_per_chunk, 19.2f);
  EXPECT_EQ(m.module->stream_pacer_borrows, 1u);
  EXPECT_EQ(course_sound_world_pacing_bind(&b.world, m.module.get()), ZARN_EINVAL) << "twice";
  EXPECT_EQ(m.module->stream_pacer_borrows, 1u);
  // The pacer's own refusal comes back unchanged and leaves it unbound.
  Binding other;
  ASSERT_EQ(course_sound_world_bind(&other.world, &settings, files.service, 1, counts, sizes), 0);
  // At the largest count one more borrow would wrap to 0, so the pacer refuses with an overflow
  // error.
  m.module->stream_pacer_borrows = UINT64_MAX;
  EXPECT_EQ(course_sound_world_pacing_bind(&other.world, m.module.get()), ZARN_EOVERFLOW);
  EXPECT_EQ(other.world.pacing.module, nullptr);
  // Puts back the one borrow that the first world still holds, so its release below can bring the
  // count to 0.
  m.module->stream_pacer_borrows = 1;
  // The close releases the pacer's borrow.
  EXPECT_EQ(course_sound_world_stream_release(&b.world), 0);
  EXPECT_EQ(m.module->stream_pacer_borrows, 0u);
}

}  // namespace
