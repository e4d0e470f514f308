// The sky cases of the world's property and release tables and the streamer's binding step
// as the product installs them: kinds 9 and 10 make and give back sky texture slots of the
// world's draw context, other kinds and pools keep the entries they had, and the world
// open's stream step binds a real reader that the world close gives back.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <gtest/gtest.h>

#include "files/stream_reader.h"
#include "game/world/course_world.h"
#include "game/world/section_release.h"
#include "game/world/section_streamer.h"
#include "game/world/world_holder.h"
#include "game/world/world_registration.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/texture_slot_table.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/frame/sky_textures.h"
#include "tests/support/draw_rig.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/shpx_builder.h"

namespace {

struct Freed {
  void operator()(void* p) const { free(p); }
};

TEST(ProductSkyStream, SkyPropertiesBecomeSlotsOfTheWorldsDrawContext) {
  ASSERT_EQ(product_assembly_install(), 0);
  DrawRig rig;
  ASSERT_NE(rig.d, nullptr);
  RenderSettings settings = {};
  settings.bound = rig.d;
  std::unique_ptr<CourseWorld, Freed> world{(CourseWorld*)calloc(1, sizeof(CourseWorld))};
  world->owner = &settings;
  ShpxTestImage image;
  std::vector<uint8_t> block = shpx_image_block(image);
  const WorldPropertyOps* p = world_property_ops();
  const CourseWorldReleaseOps* r = course_world_release();
  void* object = nullptr;
  uint32_t flag = 9;
  // Kind 10: the packed number plus the offset; the row byte is not the number's.
  ASSERT_EQ(p->create(p->context, world.get(), 10, (300u << 8) | 2, block.data(), block.size(), 5, &object, &flag), 0);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(flag, 0u);
  SkyTextureRecord* sky = (SkyTextureRecord*)object;
  EXPECT_EQ(sky->selector, 305);
  ASSERT_NE(texture_slot_at(&rig.d->textures, 305), nullptr);
  int32_t in_use = -1;
  EXPECT_EQ(r->in_use(r->context, world.get(), 10, 2, object, &in_use), 0);
  EXPECT_EQ(in_use, 0);
  texture_slot_at(&rig.d->textures, 305)->readers = 1;
  EXPECT_EQ(r->in_use(r->context, world.get(), 10, 2, object, &in_use), 0);
  EXPECT_EQ(in_use, 1);
  EXPECT_EQ(r->dispose(r->context, world.get(), 10, 2, 0, object, 0), ZARN_EBUSY) << "offered again later";
  texture_slot_at(&rig.d->textures, 305)->readers = 0;
  EXPECT_EQ(r->dispose(r->context, world.get(), 10, 2, 0, object, 0), 0);
  EXPECT_EQ(texture_slot_at(&rig.d->textures, 305), nullptr);
  // Kind 9 through the discard of a record never completed.
  ASSERT_EQ(p->create(p->context, world.get(), 9, 40u << 8, block.data(), block.size(), 0, &object, &flag), 0);
  EXPECT_EQ(p->discard(p->context, world.get(), 9, object), 0);
  EXPECT_EQ(texture_slot_at(&rig.d->textures, 40), nullptr);
  // Bad properties make nothing.
  EXPECT_NE(p->create(p->context, world.get(), 9, 1536u << 8, block.data(), block.size(), 0, &object, &flag), 0);
  EXPECT_EQ(object, nullptr);
  EXPECT_NE(p->create(p->context, world.get(), 9, 41u << 8, nullptr, 0, 0, &object, &flag), 0);
  EXPECT_EQ(texture_slot_at(&rig.d->textures, 41), nullptr);
  settings.bound = nullptr;
  EXPECT_EQ(p->create(p->context, world.get(), 9, 41u << 8, block.data(), block.size(), 0, &object, &flag),
            ZARN_EINVAL) << "a world without a draw context";
  // Other kinds and pools still answer what they did.
  EXPECT_EQ(p->create(p->context, world.get(), 1, 41u << 8, block.data(), block.size(), 0, &object, &flag),
            ZARN_ENOTSUP);
  EXPECT_EQ(r->in_use(r->context, world.get(), 2, 0, &settings, &in_use), ZARN_ENOTSUP);
  EXPECT_EQ(r->dispose(r->context, world.get(), 1, 0, 0, &settings, 0), ZARN_ENOTSUP);
  EXPECT_EQ(p->discard(p->context, world.get(), 2, &settings), ZARN_ENOTSUP);
  // Installing twice keeps the other pools' answers (no loop through its own entries).
  ASSERT_EQ(product_assembly_install(), 0);
  r = course_world_release();
  EXPECT_EQ(r->in_use(r->context, world.get(), 2, 0, &settings, &in_use), ZARN_ENOTSUP);
}

TEST(ProductSkyStream, TheStreamStepBindsARealReaderThatTheCloseGivesBack) {
  ASSERT_EQ(product_assembly_install(), 0);
  FileServiceRig files{file_service_one_file()};
  RenderSettings settings = {};
  const CourseStreamerOps* o = course_streamer();
  std::unique_ptr<CourseSoundWorld, Freed> w{(CourseSoundWorld*)calloc(1, sizeof(CourseSoundWorld))};
  const uint32_t counts[3] = {1, 2, 3}, sizes[3] = {64, 128, 256};
  ASSERT_EQ(o->init(o->context, w.get(), &settings, files.service, 2, counts, sizes, nullptr), 0);
  // The section streamer's holder takes the reader and buffer over.
  const CourseStreamHolder* h = product_section_stream_holder(w.get());
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h->reader, nullptr);
  EXPECT_NE(h->buffer, nullptr);
  EXPECT_EQ(h->priority, 2);
  EXPECT_EQ(h->pool_counts[1], 2u);
  EXPECT_EQ(w->priority, 2) << "the open's mode";
  EXPECT_EQ(w->block_counts[1], 2u);
  EXPECT_EQ(w->block_sizes[2], 256u);
  EXPECT_EQ(o->init(o->context, w.get(), &settings, files.service, 2, counts, sizes, nullptr), ZARN_EINVAL);
  StepResult closed{};
  EXPECT_EQ(o->close_step(o->context, w.get(), &closed), 0);
  EXPECT_EQ(closed.done, 1u);
  EXPECT_EQ(w->streamer, nullptr);
  EXPECT_EQ(course_sound_world_stream_release(w.get()), 0);
  EXPECT_EQ(w->stream_reader, nullptr);
}

}  // namespace
