// Movies written by the test writer, read from a file through the real file service and
// stream reader, decoded, converted and drawn into the recording draw context: every frame
// in turn, each uploaded once at the bind of its quad, and the end of the data reached.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "host/common/status.h"
#include "tests/support/draw_rig.h"
#include "tests/support/mad_writer.h"
#include "tests/ui/movie/movie_stream.h"
#include "ui/movie/movie_surface.h"

namespace {

// The converted value the first pixel of a flat grey picture of luma y gets, as R = G = B.
uint32_t opaque_grey(uint8_t y) {
  const int32_t sum = 298 * (y - 16) + 128;
  const uint32_t v = sum < 0 ? 0 : sum >= 65280 ? 255 : (uint32_t)(sum >> 8);
  return 0xFF000000u | v << 16 | v << 8 | v;
}

TEST(MoviePlay, AWrittenMovieDecodesConvertsAndDrawsEveryFrameFromAFile) {
  av_log_set_level(AV_LOG_QUIET);
  const uint32_t w = 128, h = 96;
  const uint8_t lumas[] = {16, 16, 16, 120, 120, 235};
  MadMovie m;
  m.audio = true;
  m.video = {mad_key_chunk(mad_flat_picture(w, h, 16)), mad_inter_chunk('e', w, h), mad_inter_chunk('m', w, h),
             mad_key_chunk(mad_flat_picture(w, h, 120)), mad_inter_chunk('m', w, h),
             mad_key_chunk(mad_flat_picture(w, h, 235))};
  // A small ring: the reader refills it from the file while the movie plays.
  MovieStream s("data/movies/intro.mad", mad_movie_bytes(m), 16384);
  ASSERT_NE(s.reader, nullptr);

  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(rig.d, k);
  const TextureMovieOps* before = texture_movie_ops_install(movie_texture_ops());
  MovieDecoder d = {};
  ASSERT_EQ(movie_decoder_open(&d, w, h), 0);
  MovieSurface surface;
  movie_surface_init(&surface);
  ASSERT_EQ(movie_surface_create(&surface, rig.d, w, h, 6), 0);
  rig.producer.clear();

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::vector<uint32_t> shown;
  for (int32_t target = 1; std::chrono::steady_clock::now() < deadline;) {
    int32_t got = 0;
    const int rc = movie_decoder_advance(&d, s.reader, 0, target, &got);
    if (rc == ZARN_EAGAIN) {
      s.drain(1);  // the sound's share, so that the ring makes room
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ASSERT_EQ(rc, 0) << target;
    if (!got) break;
    EXPECT_FLOAT_EQ(d.fps, 29.999548f);
    int32_t taken = 0;
    ASSERT_EQ(movie_surface_draw_frame(&surface, &d, &list, &rig.stack, &taken), 0);
    ASSERT_EQ(taken, 1);
    const DrawListBank& bank = list.banks[rig.d->frame_index & 1];
    ASSERT_GE(bank.count, 1u);
    const size_t uploads = rig.producer.count(RENDER_KIND_IMAGE_UPLOAD);
    ASSERT_EQ(draw_context_apply_state(rig.d, &bank.entries[bank.count - 1].state, nullptr), 1);
    ASSERT_EQ(rig.producer.count(RENDER_KIND_IMAGE_UPLOAD), uploads + 1);
    const GfxProducerCall* upload = nullptr;
    for (const GfxProducerCall& c : rig.producer.calls())
      if (c.kind == RENDER_KIND_IMAGE_UPLOAD) upload = &c;
    ASSERT_NE(upload, nullptr);
    shown.push_back(upload->first_pixel);
    EXPECT_EQ(upload->level_width, w);
    EXPECT_EQ(upload->level_height, h);
    ++target;
  }
  ASSERT_EQ(shown.size(), 6u);
  for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], opaque_grey(lumas[i])) << i;
  EXPECT_EQ(d.counter, 7u);

  ASSERT_EQ(movie_surface_unbind(&surface), 0);
  MovieCloseResult r;
  EXPECT_EQ(movie_decoder_release(&d, &r), 0);
  EXPECT_EQ(movie_decoder_cancel(&d), 0);
  EXPECT_EQ(movie_decoder_free(&d), 0);
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  EXPECT_EQ(movie_surface_release(&surface, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, 0u);
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(rig.d, k);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
  texture_movie_ops_install(before);
}

}  // namespace
