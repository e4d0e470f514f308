// Texture slots over the recording producer: fixed and special selectors, creation from
// blocks, raw levels and remix artwork with their reports, pixel updates, releases that
// wait for queued commands, marks, the records after retirement and failed hand-offs.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gfx/draw/draw_state.h"
#include "gfx/draw/texture_slots.h"
#include "host/assets/asset_override.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/timer_service.h"
#include "host/services/source_worker.h"
#include "host/userdata/user_settings.h"
#include "tests/support/draw_rig.h"
#include "tests/support/files.h"
#include "tests/support/media_identity.h"
#include "tests/support/png_builder.h"
#include "tests/support/shpx_builder.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/user_env.h"

namespace {

// Runs the life of texture slots against a recording producer: creation from blocks, raw levels or
// artwork, then updates and uploads, then release. Selectors 0 to 1535 are fixed and chosen by the
// caller; -1 asks for a special one from 1536 to 2047. A slot held by a queued command can leave
// the table and wait on a pending list until it is reaped. Failures go into a report and often
// into the context's sticky error, which blocks further creation, so tests clear it by hand
// between steps. Calls belong to the owner thread, and a source worker has its creations posted
// there.
class TextureSlots : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(rig.d, nullptr); }

  // A 4x4 RGBA8 level of one colour.
  ShpxMip level(uint32_t side = 4) {
    // The returned level only points into this vector. A later call refills it, and a larger side
    // may move the storage, so a level has to be used before the next one is made.
    pixels.assign((size_t)side * side * 4, 0x40);
    return ShpxMip{pixels.data(), side, side, (uint64_t)side * side * 4, (uint64_t)side * 4};
  }
  // Makes the plainest slot, 4x4 with one level. It passes through the same selector and failure
  // rules as a slot made from a block, without a block to decode.
  bool raw(int32_t selector, int32_t* out, TextureCreateReport* report = nullptr) {
    ShpxMip l = level();
    return texture_slot_create_raw(rig.d, selector, 4, 4, 1, SHPX_FORMAT_BGRA8, TEXTURE_USAGE_SAMPLED, &l, out, report);
  }
  bool block(const ShpxTestImage& image, int32_t selector, int32_t* out, TextureCreateReport* report,
             int32_t mode = 1) {
    std::vector<uint8_t> b = shpx_image_block(image);
    return texture_slot_create(rig.d, selector, mode, b.data(), b.size(), out, report);
  }
  TextureSlot* at(int32_t selector) { return texture_slot_at(&rig.d->textures, selector); }

  DrawRig rig;
  std::vector<uint8_t> pixels;
  // Shared by the calls of one test, so its values describe the latest call that was given it.
  TextureCreateReport report = {};
};

TEST_F(TextureSlots, SpecialSelectorsRunOutAndTheFreedOneComesBackFirst) {
  int32_t out = -1;
  // The special range has 512 places, and an empty table hands them out in rising order from 1536
  // to 2047.
  for (int32_t i = 0; i < 512; ++i) {
    ASSERT_TRUE(raw(-1, &out, &report)) << i;
    ASSERT_EQ(out, 1536 + i);
  }
  EXPECT_EQ(rig.d->textures.special_used, 512);
  EXPECT_FALSE(raw(-1, &out, &report));
  EXPECT_EQ(out, -1);
  EXPECT_EQ(report.result, 0u);
  // Code 4 stands for a full special range, and the output is set to -1 so that no old selector is
  // taken for a new one.
  EXPECT_EQ(report.second, 4u);
  EXPECT_TRUE(draw_context_failed(rig.d));
  // Refused while the sticky error holds; the renderer's close clears it.
  ASSERT_TRUE(texture_slot_release(rig.d, 1536));
  // A place is free again, but the sticky error refuses the creation. The release just above
  // worked all the same: releasing is not blocked by it.
  EXPECT_FALSE(raw(-1, &out, &report));
  rig.d->sticky_error = 0;
  ASSERT_TRUE(texture_slot_release(rig.d, 1700));
  // Freed selectors come back last in, first out: 1536 was freed before 1700, so 1700 is given
  // first and 1536 after it.
  ASSERT_TRUE(raw(-1, &out, &report));
  EXPECT_EQ(out, 1700);
  ASSERT_TRUE(raw(-1, &out, &report));
  EXPECT_EQ(out, 1536);
  EXPECT_EQ(rig.d->textures.special_used, 512);
}

TEST_F(TextureSlots, FixedSelectorsAndTheirRefusals) {
  int32_t out = -1;
  ASSERT_TRUE(raw(1535, &out, &report));
  EXPECT_EQ(out, 1535);
  EXPECT_EQ(rig.d->textures.fixed_used, 1);
  ASSERT_TRUE(raw(0, &out, &report));
  // Code 1 marks a selector a caller may not name, from 1536 up or below -1. Code 10 marks a fixed
  // one that is already taken; 1535 and 0 were filled above.
  const struct {
    int32_t selector;
    uint32_t second;
  } cases[] = {{1536, 1}, {2047, 1}, {-2, 1}, {1535, 10}, {0, 10}};
  for (const auto& c : cases) {
    rig.d->sticky_error = 0;
    EXPECT_FALSE(raw(c.selector, &out, &report)) << c.selector;
    EXPECT_EQ(out, -1);
    EXPECT_EQ(report.result, 0u);
    EXPECT_EQ(report.second, c.second) << c.selector;
    EXPECT_TRUE(draw_context_failed(rig.d));
  }
  EXPECT_EQ(rig.d->textures.fixed_used, 2);
  // Bad arguments are refused without a trace.
  rig.d->sticky_error = 0;
  ShpxMip l = level();
  EXPECT_FALSE(texture_slot_create_raw(rig.d, 5, 4, 4, 0, 0, 4, &l, &out, &report));
  EXPECT_FALSE(texture_slot_create_raw(rig.d, 5, 4, 4, 15, 0, 4, &l, &out, &report));
  EXPECT_FALSE(texture_slot_create_raw(rig.d, 5, 0, 4, 1, 0, 4, &l, &out, &report));
  EXPECT_FALSE(texture_slot_create_raw(rig.d, 5, 4, 4, 1, 8, 4, &l, &out, &report));
  EXPECT_FALSE(draw_context_failed(rig.d));
  // Zero or 15 levels, a width of 0 and format 8 are turned away before a slot is taken, so
  // selector 5 stays empty.
  EXPECT_EQ(at(5), nullptr);
}

TEST_F(TextureSlots, CreationCommandAndHostFailures) {
  int32_t out = -1;
  ShpxTestImage image;
  image.width = 8;
  image.height = 4;
  image.mips = 2;
  ASSERT_TRUE(block(image, 7, &out, &report));
  ASSERT_EQ(rig.producer.calls().size(), 1u);
  // This reference points into the recorder's list, so it is read before the next command is
  // recorded.
  const GfxProducerCall& c = rig.producer.calls()[0];
  EXPECT_EQ(c.kind, RENDER_KIND_IMAGE_CREATE);
  EXPECT_EQ(c.width, 8u);
  EXPECT_EQ(c.height, 4u);
  EXPECT_EQ(c.levels, 2u);
  EXPECT_EQ(c.usage, TEXTURE_USAGE_SAMPLED);
  TextureSlot* slot = at(7);
  ASSERT_NE(slot, nullptr);
  EXPECT_NE(slot->image, 0u);
  EXPECT_EQ(slot->origin, (uint32_t)TEXTURE_ORIGIN_BLOCK);
  EXPECT_EQ(slot->mip_count, 2u);
  EXPECT_EQ(report.result, 0u);
  EXPECT_EQ(report.second, 0u);
  // The block's data stays as the staging copy, swizzled for this type.
  ASSERT_EQ(slot->staging_size, shpx_test_chain_bytes(0x7D, 8, 4, 2));
  ASSERT_NE(slot->staging, nullptr);
  // Only the first level is compared, 8 x 4 pixels of 4 bytes or 128 bytes, while the size check
  // above covers both levels.
  std::vector<uint8_t> data = shpx_image_data(image), swizzled(8 * 4 * 4);
  ASSERT_EQ(shpx_swizzle(swizzled.data(), data.data(), 8, 4, 4), 0);
  EXPECT_EQ(memcmp(slot->staging, swizzled.data(), swizzled.size()), 0);
  EXPECT_EQ(slot->staging_width, 8u);
  EXPECT_EQ(slot->staging_format, (uint32_t)SHPX_FORMAT_BGRA8);
  EXPECT_EQ(rig.d->textures.pending_marks[7], 1u);

  // The host out of memory: reported, the first failure kept, the slot left without image.
  rig.producer.answer_next(GfxProducerAnswer{0, 0, 9});
  EXPECT_FALSE(raw(8, &out, &report));
  // The selector is reported despite the failure, because the slot stays in the table with image
  // 0. It has to be released before selector 8 can be tried again.
  EXPECT_EQ(out, 8);
  EXPECT_EQ(report.second, 9u);
  EXPECT_EQ(texture_create_report_status(&report), ZARN_ENOMEM);
  EXPECT_EQ(at(8)->image, 0u);
  EXPECT_TRUE(draw_context_failed(rig.d));
  EXPECT_EQ(rig.batcher->failure_latched, 1u);
  EXPECT_TRUE(texture_slot_release(rig.d, 8));
  rig.d->sticky_error = 0;
  rig.producer.answer_next(GfxProducerAnswer{TITLE_SYSTEM, 77, 0});
  EXPECT_FALSE(raw(8, &out, &report));
  EXPECT_EQ(report.status.code, (uint32_t)TITLE_SYSTEM);
  // For TITLE_SYSTEM the report's status is the native number that came with the answer, not a
  // translated code.
  EXPECT_EQ(texture_create_report_status(&report), 77);
}

TEST_F(TextureSlots, BlockReportsForModeYuy2AndDecodeFailures) {
  int32_t out = 3;
  ShpxTestImage yuy2;
  // This type is turned down with {2, 2}. The mode 2 below gives {1, 2}, and data that is too
  // short puts the decoder's own code in the first field and 0 in the second.
  yuy2.type = 0x68;
  EXPECT_FALSE(block(yuy2, -1, &out, &report));
  EXPECT_EQ(out, -1);
  EXPECT_EQ(report.result, 2u);
  EXPECT_EQ(report.second, 2u);
  EXPECT_TRUE(draw_context_failed(rig.d));
  rig.d->sticky_error = 0;
  EXPECT_FALSE(block(ShpxTestImage{}, -1, &out, &report, 2));
  EXPECT_EQ(report.result, 1u);
  EXPECT_EQ(report.second, 2u);
  rig.d->sticky_error = 0;
  ShpxTestImage short_image;
  short_image.cut = 1;
  EXPECT_FALSE(block(short_image, -1, &out, &report));
  EXPECT_EQ(report.result, (uint32_t)SHPX_DECODE_SHORT);
  EXPECT_EQ(report.second, 0u);
  EXPECT_TRUE(draw_context_failed(rig.d));
  EXPECT_TRUE(rig.producer.calls().empty());
  // All three refusals came before any command, and none of them kept a special selector. That is
  // why the first success below still gets 1536.
  EXPECT_EQ(rig.d->textures.special_used, 0);
  // _ex needs its second out pointer and fills it.
  rig.d->sticky_error = 0;
  std::vector<uint8_t> b = shpx_image_block(ShpxTestImage{});
  EXPECT_FALSE(texture_slot_create_ex(rig.d, -1, 1, b.data(), b.size(), &out, &report, nullptr));
  int32_t assigned = -5;
  ASSERT_TRUE(texture_slot_create_ex(rig.d, -1, 1, b.data(), b.size(), &out, &report, &assigned));
  EXPECT_EQ(assigned, 1536);
}

TEST_F(TextureSlots, ReleaseWhileACommandHoldsItFreesTheSelectorAndReapsLater) {
  int32_t out = -1;
  ASSERT_TRUE(raw(-1, &out, &report));
  TextureSlot* held = nullptr;
  ASSERT_TRUE(texture_slot_ref_command(rig.d, out, &held));
  // The handle is copied now, because the slot must not be read once it has been reaped.
  const uint64_t old_image = held->image;
  rig.producer.clear();
  // The release succeeds at once from the caller's side: the selector is empty, the slot moves to
  // the pending list, and the host hears nothing while the command still holds it.
  ASSERT_TRUE(texture_slot_release(rig.d, out));
  EXPECT_EQ(at(out), nullptr);
  EXPECT_EQ(rig.d->textures.pending, held);
  EXPECT_EQ(rig.producer.count(RENDER_KIND_IMAGE_RELEASE), 0u);
  int32_t again = -1;
  ASSERT_TRUE(raw(-1, &again, &report));
  EXPECT_EQ(again, out);
  // The freed selector is given out again at once, but with another slot object, so the held one
  // is not reused under the queued command.
  EXPECT_NE(at(again), held);
  // Reaping with the hold in place is a success that does nothing. After the hold is dropped, one
  // reap sends one release, and a further reap sends no second one.
  ASSERT_TRUE(texture_slots_reap(rig.d));
  EXPECT_EQ(rig.producer.count(RENDER_KIND_IMAGE_RELEASE), 0u);
  texture_slot_unref_command(&held);
  ASSERT_TRUE(texture_slots_reap(rig.d));
  ASSERT_EQ(rig.producer.count(RENDER_KIND_IMAGE_RELEASE), 1u);
  EXPECT_EQ(rig.producer.calls().back().image, old_image);
  EXPECT_EQ(rig.d->textures.pending, nullptr);
  ASSERT_TRUE(texture_slots_reap(rig.d));
  EXPECT_EQ(rig.producer.count(RENDER_KIND_IMAGE_RELEASE), 1u);
}

TEST_F(TextureSlots, HeldSlotsRefuseSilentlyUntilRetiredThenReportOnce) {
  int32_t out = -1, movie_slot = -1;
  ASSERT_TRUE(raw(12, &out, &report));
  int movie = 0;
  ASSERT_TRUE(texture_slot_create_movie(rig.d, &movie, 6, 4, &movie_slot, &report));
  EXPECT_EQ(at(movie_slot)->origin, (uint32_t)TEXTURE_ORIGIN_MOVIE);
  // A width of 5 is refused where 6 was accepted.
  EXPECT_FALSE(texture_slot_create_movie(rig.d, &movie, 5, 4, &out, &report));
  TextureSlot* reader = nullptr;
  TextureSlot* command = nullptr;
  ASSERT_TRUE(texture_slot_ref(rig.d, 12, &reader));
  // A command hold parks an ordinary slot, but a movie slot is refused instead, just as a slot
  // with a reader is.
  ASSERT_TRUE(texture_slot_ref_command(rig.d, movie_slot, &command));
  {
    StderrCapture capture;
    EXPECT_FALSE(texture_slot_release(rig.d, 12));
    EXPECT_FALSE(texture_slot_release(rig.d, movie_slot));
    EXPECT_EQ(capture.text(), "");
  }
  rig.renderer()->retired = 1;
  {
    StderrCapture capture;
    EXPECT_FALSE(texture_slot_release(rig.d, 12));
    EXPECT_FALSE(texture_slot_release(rig.d, 12));
    EXPECT_FALSE(texture_slot_release(rig.d, movie_slot));
    // The same slot refused twice in a row is reported once. Refusing the movie slot in between
    // makes 12 news again, so four calls print three lines.
    EXPECT_FALSE(texture_slot_release(rig.d, 12));
    EXPECT_EQ(capture.text(),
              "FATAL_TEXTURE_RETAINED selector=12 readers=1 commands=0 movie=0\n"
              "FATAL_TEXTURE_RETAINED selector=" + std::to_string(movie_slot) +
                  " readers=0 commands=1 movie=1\n"
                  "FATAL_TEXTURE_RETAINED selector=12 readers=1 commands=0 movie=0\n");
  }
  EXPECT_NE(at(12), nullptr);
  texture_slot_unref(&reader);
  texture_slot_unref_command(&command);
  // Once the holds are gone both releases succeed, even though the renderer is still marked as
  // retired.
  EXPECT_TRUE(texture_slot_release(rig.d, 12));
  EXPECT_TRUE(texture_slot_release(rig.d, movie_slot));
  rig.renderer()->retired = 0;
}

TEST_F(TextureSlots, FailedDestroyIsReportedOnceAfterRetirement) {
  int32_t a = -1, b = -1;
  ASSERT_TRUE(raw(20, &a, &report));
  ASSERT_TRUE(raw(21, &b, &report));
  // A default answer applies to every command until it is replaced, so all the destroys below fail
  // with result 5, which the slot keeps as ZARN_EIO.
  rig.producer.set_default(GfxProducerAnswer{0, 0, 5});
  {
    StderrCapture capture;
    EXPECT_FALSE(texture_slot_release(rig.d, 20));
    EXPECT_EQ(capture.text(), "");
  }
  EXPECT_TRUE(draw_context_failed(rig.d));
  // A slot whose destroy failed stays in the table, so its image is not lost and the release can
  // be tried again.
  EXPECT_NE(at(20), nullptr);
  rig.renderer()->retired = 1;
  {
    StderrCapture capture;
    EXPECT_FALSE(texture_slot_release(rig.d, 20));
    EXPECT_FALSE(texture_slot_release(rig.d, 20));
    // Slot 21 gets its own line, while the second try on 20 adds none.
    EXPECT_FALSE(texture_slot_release(rig.d, 21));
    EXPECT_EQ(capture.text(),
              "FATAL_TEXTURE_RELEASE_FAILURE selector=20 status=5 vk=0 detail=\"\"\n"
              "FATAL_TEXTURE_RELEASE_FAILURE selector=21 status=5 vk=0 detail=\"\"\n");
  }
  EXPECT_EQ(at(20)->first_failure, (uint32_t)ZARN_EIO);
  rig.renderer()->retired = 0;
  // The host has to accept again before the end, or the two slots could not be released.
  rig.producer.set_default(GfxProducerAnswer{});
  EXPECT_TRUE(texture_slot_release(rig.d, 20));
  EXPECT_TRUE(texture_slot_release(rig.d, 21));
}

TEST_F(TextureSlots, MarksReleaseExactlyTheCommittedSet) {
  int32_t before = -1, out = -1;
  ASSERT_TRUE(raw(100, &before, &report));
  ASSERT_EQ(texture_marks_begin(rig.d), 0);
  std::vector<int32_t> set;
  // The marked set mixes special and fixed selectors. Slot 100 is made before the begin and slot
  // 101 after the commit, so neither belongs to it.
  for (int32_t s : {-1, 30, -1}) {
    ASSERT_TRUE(raw(s, &out, &report));
    set.push_back(out);
  }
  ASSERT_EQ(texture_marks_commit(rig.d), 0);
  int32_t after = -1;
  ASSERT_TRUE(raw(101, &after, &report));
  // A state record still names a marked slot. The release has to reset it to -1, or a later apply
  // would look for a slot that is gone.
  rig.d->state->textures[0] = 30;
  rig.producer.clear();
  ASSERT_TRUE(texture_slots_release_all(rig.d));
  EXPECT_EQ(rig.producer.count(RENDER_KIND_IMAGE_RELEASE), 3u);
  for (int32_t s : set) EXPECT_EQ(at(s), nullptr) << s;
  EXPECT_NE(at(100), nullptr);
  EXPECT_NE(at(101), nullptr);
  EXPECT_EQ(rig.d->state->textures[0], -1);
  // The committed set is used up by the first call, so the count stays at three.
  ASSERT_TRUE(texture_slots_release_all(rig.d));
  EXPECT_EQ(rig.producer.count(RENDER_KIND_IMAGE_RELEASE), 3u);
  // A refusal stops the walk.
  ASSERT_EQ(texture_marks_begin(rig.d), 0);
  ASSERT_TRUE(raw(40, &out, &report));
  ASSERT_TRUE(raw(41, &out, &report));
  ASSERT_EQ(texture_marks_commit(rig.d), 0);
  TextureSlot* reader = nullptr;
  ASSERT_TRUE(texture_slot_ref(rig.d, 40, &reader));
  // The walk reaches 40 first, finds its reader and stops, which leaves 41 in place. When the
  // reader lets go, a second call finishes the rest.
  EXPECT_FALSE(texture_slots_release_all(rig.d));
  EXPECT_NE(at(41), nullptr);
  texture_slot_unref(&reader);
  EXPECT_TRUE(texture_slots_release_all(rig.d));
  EXPECT_EQ(at(41), nullptr);
}

TEST_F(TextureSlots, UpdateImageReadsWithTheSlotsFormatAndGrowsStaging) {
  int32_t out = -1;
  ShpxTestImage image;  // 4x4 BGRA8
  ASSERT_TRUE(block(image, 50, &out, &report));
  // The upload drops the staging copy; the update makes it again at the new data's size.
  ShpxMip l = level();
  // An upload replaces the pixels, so the staging copy made from the block no longer matches them
  // and is dropped.
  ASSERT_TRUE(texture_slot_upload(rig.d, 50, &l));
  EXPECT_EQ(at(50)->staging, nullptr);
  EXPECT_EQ(rig.producer.calls().back().kind, RENDER_KIND_IMAGE_UPLOAD);

  ShpxTestImage other;
  other.type = 0x6D;  // 16-bit data, but the slot reads 64 bytes as BGRA8
  // 64 bytes are 4 x 4 pixels of 4 bytes. The size is worked out from the slot's format; by the
  // block's own 16-bit type the picture would need 32.
  other.data = shpx_test_pattern(64, 9);
  std::vector<uint8_t> b = shpx_image_block(other);
  rig.producer.clear();
  ASSERT_TRUE(texture_slot_update_image(rig.d, 50, b.data(), b.size(), &report));
  EXPECT_EQ(report.result, 0u);
  EXPECT_EQ(report.second, 0u);
  ASSERT_EQ(rig.producer.calls().size(), 1u);
  const GfxProducerCall& c = rig.producer.calls()[0];
  EXPECT_EQ(c.kind, RENDER_KIND_IMAGE_UPLOAD);
  EXPECT_EQ(c.level_width, 4u);
  EXPECT_EQ(c.level_height, 4u);
  const uint8_t* d = other.data.data();
  // The slot's data is in the order B, G, R, A. The upload carries R in the lowest byte, so byte 2
  // comes first and bytes 0 and 2 change places.
  uint32_t rgba = (uint32_t)d[2] | (uint32_t)d[1] << 8 | (uint32_t)d[0] << 16 | (uint32_t)d[3] << 24;
  EXPECT_EQ(c.first_pixel, rgba);
  TextureSlot* slot = at(50);
  ASSERT_EQ(slot->staging_size, 64u);
  std::vector<uint8_t> swizzled(64);
  ASSERT_EQ(shpx_swizzle(swizzled.data(), d, 4, 4, 4), 0);
  EXPECT_EQ(memcmp(slot->staging, swizzled.data(), 64), 0);

  // The pair tells how far the update came: {1, 1} when 15 bytes are too few for a header, {3, 1}
  // when the header is there but its data falls short, {2, 2} for a compressed block.
  const struct {
    const char* what;
    std::vector<uint8_t> block;
    uint32_t result, second;
  } cases[] = {
      {"19 bytes with bit 12", [] {
         std::vector<uint8_t> v = shpx_image_block(ShpxTestImage{});
         v.resize(19);
         shpx_put_u32(&v, 12, 1u << 12);
         return v;
       }(), 3, 1},
      {"15 bytes", std::vector<uint8_t>(15, 0), 1, 1},
      {"short data", [] {
         ShpxTestImage s;
         s.cut = 1;
         return shpx_image_block(s);
       }(), 3, 1},
      {"compressed", [] {
         ShpxTestImage s;
         s.compress = true;
         return shpx_image_block(s);
       }(), 2, 2},
  };
  for (const auto& k : cases) {
    // Each case starts without the sticky error, so that the flag checked at the end is its own.
    rig.d->sticky_error = 0;
    EXPECT_FALSE(texture_slot_update_image(rig.d, 50, k.block.data(), k.block.size(), &report)) << k.what;
    EXPECT_EQ(report.result, k.result) << k.what;
    EXPECT_EQ(report.second, k.second) << k.what;
    EXPECT_TRUE(draw_context_failed(rig.d)) << k.what;
  }
  // Sizes out of range: a BC1 slot of one pixel has no data, 65536 x 65536 is too many.
  const struct {
    // The products show the limits. BC1 takes half a byte a pixel, so one pixel rounds down to 0
    // bytes. 32768 x 32768 x 4 is 2^32, which would wrap to 0 in 32 bits, so the size has to be
    // worked out in a wider type.
    uint32_t width, height, format;
  } sizes[] = {{1, 1, SHPX_FORMAT_BC1},
               {65536, 65536, SHPX_FORMAT_BC1},
               {65536, 65536, SHPX_FORMAT_BGRA8},
               {32768, 32768, SHPX_FORMAT_BGRA8}};
  for (const auto& z : sizes) {
    rig.d->sticky_error = 0;
    slot->width = z.width;
    slot->height = z.height;
    slot->format = z.format;
    EXPECT_FALSE(texture_slot_update_image(rig.d, 50, b.data(), b.size(), &report)) << z.width;
    EXPECT_EQ(report.result, 3u) << z.width;
    EXPECT_EQ(report.second, 3u) << z.width;
  }
  // The slot's real size and format go back in, because they were overwritten only to reach the
  // size checks.
  slot->width = slot->height = 4;
  slot->format = SHPX_FORMAT_BGRA8;
  // BC1 cannot take linear data of a type the console swizzles.
  rig.d->sticky_error = 0;
  ShpxTestImage bc1;
  bc1.type = 0x60;
  // The BC1 slot refuses linear data with {2, 2} and takes the same data once the block says that
  // it is already swizzled.
  ASSERT_TRUE(block(bc1, 53, &out, &report));
  ShpxTestImage linear;
  linear.data = shpx_test_pattern(64, 2);
  std::vector<uint8_t> lb = shpx_image_block(linear);
  EXPECT_FALSE(texture_slot_update_image(rig.d, 53, lb.data(), lb.size(), &report));
  EXPECT_EQ(report.result, 2u);
  EXPECT_EQ(report.second, 2u);
  linear.swizzled = true;
  lb = shpx_image_block(linear);
  rig.d->sticky_error = 0;
  EXPECT_TRUE(texture_slot_update_image(rig.d, 53, lb.data(), lb.size(), &report));
  // Only slots made from blocks with an image take updates; no slot is {1, 1}.
  rig.d->sticky_error = 0;
  // A slot made from raw levels has an image but did not come from a block, so it gets {2, 2}. An
  // empty selector and one past the table both report a second code of 1.
  ASSERT_TRUE(raw(51, &out, &report));
  EXPECT_FALSE(texture_slot_update_image(rig.d, 51, b.data(), b.size(), &report));
  EXPECT_EQ(report.result, 2u);
  EXPECT_EQ(report.second, 2u);
  EXPECT_FALSE(texture_slot_update_image(rig.d, 52, b.data(), b.size(), &report));
  EXPECT_EQ(report.result, 1u);
  EXPECT_EQ(report.second, 1u);
  EXPECT_FALSE(texture_slot_update_image(rig.d, 2048, b.data(), b.size(), &report));
  EXPECT_EQ(report.second, 1u);
}

TEST_F(TextureSlots, UpdateImageNeverWritesPastAShortStagingCopy) {
  int32_t out = -1;
  ShpxTestImage image;
  image.width = 8;
  image.height = 8;
  ASSERT_TRUE(block(image, 60, &out, &report));
  TextureSlot* slot = at(60);
  // A staging copy shorter than the new data (as a smaller earlier one would leave).
  free(slot->staging);
  // The slot owns this memory and will free or replace it, so the substitute has to come from the
  // heap as well.
  slot->staging = malloc(16);
  slot->staging_size = 16;
  ShpxTestImage next;
  next.width = 8;
  next.height = 8;
  // 8 x 8 pixels of 4 bytes are 256 bytes, far more than the 16 there, so the copy has to grow
  // before it is written.
  next.data = shpx_test_pattern(256, 3);
  std::vector<uint8_t> b = shpx_image_block(next);
  ASSERT_TRUE(texture_slot_update_image(rig.d, 60, b.data(), b.size(), &report));
  EXPECT_EQ(slot->staging_size, 256u);
  // A longer one keeps its length.
  free(slot->staging);
  // Zeroed memory makes a stray write visible: 256 of the 1024 bytes are new data, and the last
  // byte must still be 0.
  slot->staging = calloc(1, 1024);
  slot->staging_size = 1024;
  ASSERT_TRUE(texture_slot_update_image(rig.d, 60, b.data(), b.size(), &report));
  EXPECT_EQ(slot->staging_size, 1024u);
  EXPECT_EQ(((uint8_t*)slot->staging)[1023], 0);
}

TEST_F(TextureSlots, ReleaseReportWaitsAndResumes) {
  TextureReleaseReport r = {};
  EXPECT_EQ(texture_slot_release_report(rig.d, 2048, &r), ZARN_EINVAL);
  // A selector past the table is a bad argument, while a valid one with no slot gives 120.
  EXPECT_EQ(texture_slot_release_report(rig.d, 9, &r), 120);
  int32_t out = -1;
  ASSERT_TRUE(raw(9, &out, &report));
  // The host not ready: try again, then done.
  rig.producer.answer_next(GfxProducerAnswer{0, 0, 10, false});
  // With false as the answer's fourth value, result 10 only means try again: the slot stays, and
  // unlike the failed destroy further down no sticky error is set.
  EXPECT_EQ(texture_slot_release_report(rig.d, 9, &r), ZARN_EBUSY);
  EXPECT_EQ(r.released, 0u);
  EXPECT_NE(at(9), nullptr);
  EXPECT_FALSE(draw_context_failed(rig.d));
  EXPECT_EQ(texture_slot_release_report(rig.d, 9, &r), 0);
  EXPECT_EQ(r.released, 1u);
  EXPECT_EQ(at(9), nullptr);
  // Held by a command: parked, released at once.
  ASSERT_TRUE(raw(9, &out, &report));
  TextureSlot* held = nullptr;
  ASSERT_TRUE(texture_slot_ref_command(rig.d, 9, &held));
  // A parked slot counts as released for the caller, although the host has not been asked to
  // destroy the image yet.
  EXPECT_EQ(texture_slot_release_report(rig.d, 9, &r), 0);
  EXPECT_EQ(r.released, 1u);
  EXPECT_EQ(rig.d->textures.pending, held);
  texture_slot_unref_command(&held);
  // A destroy the host fails: its code, the slot kept for the next try.
  ASSERT_TRUE(raw(10, &out, &report));
  rig.producer.answer_next(GfxProducerAnswer{0, 0, 5});
  EXPECT_EQ(texture_slot_release_report(rig.d, 10, &r), ZARN_EIO);
  EXPECT_NE(at(10), nullptr);
  EXPECT_TRUE(draw_context_failed(rig.d));
  int32_t status = -1;
  // The repeat works while the sticky error from the failed destroy is still set.
  EXPECT_TRUE(texture_slot_release_owned(rig.d, 10, &status));
  EXPECT_EQ(status, 0);
}

TEST_F(TextureSlots, OffTheOwnerThreadHandOffsFail) {
  TextureCreateReport raw_report = {}, block_report = {};
  // The starting values are the opposite of what is expected, so a call that wrote nothing would
  // be noticed.
  int32_t raw_out = 0, block_out = 0, status = 0, marks = 0;
  bool raw_ok = true, block_ok = true, released = true;
  std::vector<uint8_t> b = shpx_image_block(ShpxTestImage{});
  ShpxMip l = level();
  std::thread other([&] {
    raw_ok = texture_slot_create_raw(rig.d, -1, 4, 4, 1, 0, 4, &l, &raw_out, &raw_report);
    block_ok = texture_slot_create(rig.d, -1, 1, b.data(), b.size(), &block_out, &block_report);
    released = texture_slot_release_owned(rig.d, 1536, &status);
    marks = texture_marks_begin(rig.d);
  });
  // The results are read after the join, which orders them after the thread's writes.
  other.join();
  EXPECT_FALSE(raw_ok);
  EXPECT_FALSE(block_ok);
  EXPECT_FALSE(released);
  for (const TextureCreateReport* r : {&raw_report, &block_report}) {
    EXPECT_EQ(r->status.code, (uint32_t)TEXTURE_HANDOFF_FAILED);
    EXPECT_EQ(r->status.native, ZARN_EPERM);
  }
  EXPECT_EQ(raw_out, -1);
  EXPECT_EQ(block_out, -1);
  EXPECT_EQ(status, ZARN_EPERM);
  EXPECT_EQ(marks, ZARN_EPERM);
  // The refused hand-offs took no selector and sent no command; the outputs are -1 and the native
  // code is ZARN_EPERM.
  EXPECT_EQ(rig.d->textures.special_used, 0);
  EXPECT_TRUE(rig.producer.calls().empty());
}

TEST_F(TextureSlots, UploadDropsTheStagingCopyEvenWhenTheHostFails) {
  int32_t out = -1;
  ASSERT_TRUE(block(ShpxTestImage{}, 70, &out, &report));
  ASSERT_NE(at(70)->staging, nullptr);
  ShpxMip l = level();
  // An empty selector, a missing level and a selector past the table fail quietly: the creation
  // stays the only recorded call, and no error sticks.
  EXPECT_FALSE(texture_slot_upload(rig.d, 71, &l));
  EXPECT_FALSE(texture_slot_upload(rig.d, 70, nullptr));
  EXPECT_FALSE(texture_slot_upload(rig.d, 2048, &l));
  EXPECT_TRUE(rig.producer.calls().size() == 1u);
  EXPECT_FALSE(draw_context_failed(rig.d));
  rig.producer.answer_next(GfxProducerAnswer{0, 0, 5});
  EXPECT_FALSE(texture_slot_upload(rig.d, 70, &l));
  EXPECT_EQ(rig.producer.calls().back().kind, RENDER_KIND_IMAGE_UPLOAD);
  EXPECT_EQ(rig.producer.calls().back().level_width, 4u);
  // The copy goes even though the host refused the pixels, so after a failed upload there is
  // nothing left here to send again.
  EXPECT_EQ(at(70)->staging, nullptr);
  EXPECT_EQ(at(70)->staging_size, 0u);
  EXPECT_TRUE(draw_context_failed(rig.d));
}

TEST_F(TextureSlots, ReleaseTakesTheImageOutOfTheBatchersCache) {
  int32_t a = -1, b = -1;
  ASSERT_TRUE(raw(1, &a, &report));
  ASSERT_TRUE(raw(2, &b, &report));
  const uint64_t image = at(1)->image;
  ASSERT_TRUE(draw_context_bind_texture(rig.d, 0, 1));
  // Binding the second image leaves the first cached without a use. If its entry outlived the
  // release, a later bind of that handle would count as a hit and the host would not be told of
  // it.
  ASSERT_TRUE(draw_context_bind_texture(rig.d, 0, 2));
  ASSERT_GE(image_cache_find(rig.batcher, image), 0);
  ASSERT_TRUE(texture_slot_release(rig.d, 1));
  EXPECT_LT(image_cache_find(rig.batcher, image), 0);
}

// The job has to stay the first member, because the worker passes back a pointer to it and
// slot_job casts that to the whole record. The block and level are borrowed and must outlive the
// job.
struct SlotJob {
  SourceJob job = {};
  DrawContext* d = nullptr;
  const std::vector<uint8_t>* block = nullptr;
  const ShpxMip* level = nullptr;
  int32_t from_block = -1, from_raw = -1;
  bool block_ok = false, raw_ok = false;
};

// Runs on the worker and makes one slot on fixed selector 40 and one on a special selector. It
// passes no report, so the outcome is left in the two flags and the two outputs.
void slot_job(SourceJob* job) {
  SlotJob* j = (SlotJob*)job;
  j->block_ok = texture_slot_create(j->d, 40, 1, j->block->data(), j->block->size(), &j->from_block, nullptr);
  j->raw_ok = texture_slot_create_raw(j->d, -1, 4, 4, 1, 0, 4, j->level, &j->from_raw, nullptr);
}

TEST_F(TextureSlots, TheSourceWorkerPostsItsCreationsToTheOwner) {
  static const StepAccumulatorOps idle_ops = {[](StepAccumulator*) {}};
  static StepAccumulator idle = {&idle_ops, 0, 1.0f, 0.0f, 0, 0};
  TimerService* timers = nullptr;
  int error = 0;
  ASSERT_TRUE(timer_service_create(&timers, &error));
  SourceWorker* worker = nullptr;
  ASSERT_TRUE(source_worker_create(&worker, timers, &idle, 60, &error)) << error;
  // The context is bound to the worker before the job is submitted. The test above shows that
  // creation off the owner thread fails with ZARN_EPERM when no worker is bound.
  ASSERT_EQ(game_renderer_bind_worker(rig.d, &worker), 1);
  std::vector<uint8_t> b = shpx_image_block(ShpxTestImage{});
  ShpxMip l = level();
  SlotJob job;
  job.job.run = slot_job;
  job.d = rig.d;
  job.block = &b;
  job.level = &l;
  ASSERT_TRUE(source_worker_submit(worker, &job.job, &error)) << error;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // This thread is the owner, so it has to keep serving calls while the job runs: the job waits on
  // its creations, and they are done here. The two-minute limit ends the loop if the job does not
  // finish.
  while (source_worker_current_job(worker) && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(source_worker_wait_event(worker, &error)) << error;
    ASSERT_TRUE(source_worker_service_call(worker, &error)) << error;
  }
  EXPECT_TRUE(job.block_ok);
  EXPECT_TRUE(job.raw_ok);
  EXPECT_EQ(job.from_block, 40);
  EXPECT_EQ(job.from_raw, 1536);
  ASSERT_NE(at(40), nullptr);
  EXPECT_NE(at(40)->staging, nullptr);
  EXPECT_EQ(rig.producer.count(RENDER_KIND_IMAGE_CREATE), 2u);
  // The worker was created with the timer service, so it is destroyed first.
  ASSERT_TRUE(source_worker_destroy(&worker, &error, nullptr)) << error;
  ASSERT_TRUE(timer_service_destroy(&timers, &error)) << error;
}

TEST_F(TextureSlots, NamesBindingsAndShutdown) {
  int32_t out = -1;
  ASSERT_TRUE(raw(3, &out, &report));
  EXPECT_TRUE(texture_slot_set_name(rig.d, 3, "sky"));
  EXPECT_STREQ(at(3)->name, "sky");
  EXPECT_FALSE(texture_slot_set_name(rig.d, 4, "none"));
  EXPECT_FALSE(texture_slot_set_name(rig.d, 2048, "none"));
  ASSERT_TRUE(draw_context_bind_texture(rig.d, 1, 3));
  EXPECT_EQ(rig.d->applied.textures[1], 3);
  static int bound = 0;
  // Only the address matters: it is a non-null marker that the reset has to clear, not a real
  // terrain source.
  rig.batcher->terrain.source = (const TerrainSource*)&bound;
  rig.batcher->terrain.mode = 2;
  ASSERT_TRUE(texture_bindings_reset(rig.d));
  EXPECT_EQ(rig.batcher->terrain.source, nullptr) << "the terrain binding goes with the images";
  EXPECT_EQ(rig.batcher->terrain.mode, 0u);
  // The remembered selectors go back to -1 along with the stages, so the next record does not take
  // an unbound texture for a bound one.
  for (int16_t s : rig.d->applied.textures) EXPECT_EQ(s, -1);
  EXPECT_EQ(rig.batcher->stage_images[1], 0u);
  // Shutdown leaves only what queued commands hold.
  ASSERT_TRUE(raw(-1, &out, &report));
  TextureSlot* held = nullptr;
  ASSERT_TRUE(texture_slot_ref_command(rig.d, out, &held));
  // False says that a slot is still held by a command. The selectors are all empty by then, and
  // once the hold is dropped a second call completes the shutdown.
  EXPECT_FALSE(texture_slots_shutdown(rig.d));
  EXPECT_EQ(rig.d->textures.fixed_used + rig.d->textures.special_used, 0);
  texture_slot_unref_command(&held);
  EXPECT_TRUE(texture_slots_shutdown(rig.d));
}

// The terrain binding names cached images: it goes first, so a release of the images that
// fails still leaves no binding to them.
TEST_F(TextureSlots, AResetWhoseImageReleaseFailsStillDropsTheTerrainBinding) {
  int32_t out = -1;
  ASSERT_TRUE(raw(3, &out, &report));
  ASSERT_TRUE(draw_context_bind_texture(rig.d, 1, 3));
  static int bound = 0;
  rig.batcher->terrain.source = (const TerrainSource*)&bound;
  rig.batcher->terrain.mode = 2;
  rig.producer.set_default(GfxProducerAnswer{0, 0, 5});
  // The reset reports the failed image release, yet the terrain source and mode are already
  // cleared.
  EXPECT_FALSE(texture_bindings_reset(rig.d));
  EXPECT_EQ(rig.batcher->terrain.source, nullptr);
  EXPECT_EQ(rig.batcher->terrain.mode, 0u);
  rig.producer.set_default(GfxProducerAnswer{});
}

class RemixSlots : public TextureSlots {
 protected:
  void SetUp() override {
    TextureSlots::SetUp();
    user_env_open(&env);
    ASSERT_EQ(user_settings_load(&settings, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    // Parents come before children, so that each folder has somewhere to go.
    for (const char* d : {"/mods", "/mods/remix", "/mods/remix/textures"}) folder_make(env.program + d);
    settings.interface_style = 2;
  }
  void TearDown() override {
    // Closed in the reverse order of the setup: the settings were loaded inside the user
    // environment.
    user_settings_close(&settings);
    user_env_close(&env);
  }
  UserEnv env;
  UserSettings settings;
};

TEST_F(RemixSlots, ArtworkAtScaleFourKeepsTheLogicalSize) {
  // The file name joins the two name arguments with a dash, sign and key1. At 32 x 16 the picture
  // is four times the block's 8 x 4 on both sides.
  file_put(env.program + "/mods/remix/textures/sign-key1.png", png_build(32, 16));
  ShpxTestImage image;
  image.width = 8;
  image.height = 4;
  std::vector<uint8_t> b = shpx_image_block(image);
  int32_t out = -1;
  // Room for 64 characters and the terminator. The starting text would show a call that left the
  // digest untouched.
  char digest[65] = "x";
  ASSERT_TRUE(texture_slot_create_remix(rig.d, -1, b.data(), b.size(), &out, &report, "remix/textures", "sign",
                                        "key1", digest));
  const GfxProducerCall& c = rig.producer.calls().back();
  EXPECT_EQ(c.width, 32u);
  EXPECT_EQ(c.height, 16u);
  EXPECT_EQ(c.level_width, 32u);
  // The slot keeps the block's size while the host image has the picture's, so code that reads the
  // slot's size is not affected by the artwork.
  EXPECT_EQ(at(out)->width, 8u);
  EXPECT_EQ(at(out)->height, 4u);
  EXPECT_EQ(strlen(digest), 64u);
  // No picture: the block's own pixels, no digest.
  ASSERT_TRUE(texture_slot_create_remix(rig.d, -1, b.data(), b.size(), &out, &report, "remix/textures", "sign",
                                        "other", digest));
  // The recorder's list is asked again here, because the reference taken above may be invalid
  // after another recorded call.
  EXPECT_EQ(rig.producer.calls().back().width, 8u);
  EXPECT_STREQ(digest, "");
}

}  // namespace
