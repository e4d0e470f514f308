// The movie surface on the recording draw context: creation with its opaque black first
// frame, the placement and the black bars of wide outputs, the upload at the first bind
// after a conversion, the resumable draw and release, and the renderer failures.
#include "ui/movie/movie_surface.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/texture_slots.h"
#include "host/common/status.h"
#include "tests/support/draw_rig.h"
#include "tests/support/mad_writer.h"
#include "ui/movie/mad_codec.h"

namespace {

// Fixture for the movie tests: a recording draw context with a started frame, a command list, one
// surface, and the movie table installed for texture binds. Uploads are read back from the
// producer's calls, and drawn quads from the frame vertices and the list's bank.
struct SurfaceRig {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  MovieSurface s;
  const TextureMovieOps* before = nullptr;

  SurfaceRig() {
    av_log_set_level(AV_LOG_QUIET);
    rig.start_frame(&list, &first);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(d(), k);
    movie_surface_init(&s);
    before = texture_movie_ops_install(movie_texture_ops());
  }
  // The order matters: the queue is emptied and the renderer's pointer to the list dropped before
  // the list is destroyed, and the surface is released while the context still has its pools and
  // vertex buffers.
  ~SurfaceRig() {
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    draw_list_destroy(&list);
    MovieCloseResult r;
    if (s.draw) {
      // A release answers ZARN_EBUSY while a frame is in flight. A test that stopped in mid-draw
      // leaves bound and draw_phase set, so both are cleared by hand, or the slot would stay
      // behind.
      s.bound = nullptr;
      s.draw_phase = 0;
      movie_surface_release(&s, &r);
    }
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d(), k);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
    texture_movie_ops_install(before);
  }
  DrawContext* d() { return rig.d; }
  uint32_t uploads() const { return rig.producer.count(RENDER_KIND_IMAGE_UPLOAD); }
  const FrameVertex* vertices() const { return (const FrameVertex*)rig.d->frame_vertices; }
  // The quads recorded since the frame began: corners (x0, y0, x1, y1) and colour.
  struct Quad {
    float x0, y0, x1, y1, u0, v0, u1, v1;
    uint32_t colour;
  };
  std::vector<Quad> quads() const {
    std::vector<Quad> out;
    const FrameVertex* v = vertices();
    // A quad takes four vertices, and entries 0 and 3 of the four are opposite corners. With 8
    // vertices the loop reads i = 0 and i = 4; a tail of fewer than four is left out. The colour
    // is taken from the first vertex alone.
    for (uint32_t i = 0; i + 4 <= rig.d->frame_vertex_count; i += 4)
      out.push_back({v[i].x, v[i].y, v[i + 3].x, v[i + 3].y, v[i].u, v[i].v, v[i + 3].u, v[i + 3].v, v[i].colour});
    return out;
  }
};

// A decoder over no stream, with a picture of luma y in its buffer.
struct Picture {
  MovieDecoder d = {};
  // EXPECT is used since gtest's ASSERT macros cannot return from a constructor. The I420 bytes go
  // straight into the decoder's frame, and frame_ready = 1 then offers them as a picture; 32 x 16
  // in I420 takes 512 + 2 * 128 = 768 bytes.
  Picture(uint32_t w, uint32_t h, uint8_t y) {
    EXPECT_EQ(movie_decoder_open(&d, w, h), 0);
    const std::vector<uint8_t> i420 = mad_picture_i420(mad_flat_picture(w, h, y));
    memcpy(d.frame, i420.data(), i420.size());
    d.frame_ready = 1;
  }
  ~Picture() {
    d.frame_ready = 0;
    movie_decoder_free(&d);
  }
};

TEST(MovieSurface, CreationPlacesThePictureAndShowsOpaqueBlackFirst) {
  SurfaceRig t;
  ASSERT_EQ(movie_surface_create(&t.s, t.d(), 512, 384, 40), 0);
  // The picture is centred on a 640 x 480 screen: (640 - 512) / 2 = 64 and (480 - 384) / 2 = 48.
  EXPECT_EQ(t.s.x0, 64.0f);
  EXPECT_EQ(t.s.y0, 48.0f);
  EXPECT_EQ(t.s.ready, 1u);
  EXPECT_EQ(t.s.layer, 40u);
  ASSERT_GE(t.s.slot, 0);
  const TextureSlot* slot = t.d()->textures.slots[t.s.slot];
  ASSERT_NE(slot, nullptr);
  // The slot points back at its surface, so a bind that knows only the slot can find the pixels to
  // upload.
  EXPECT_EQ(slot->movie, &t.s);
  ASSERT_EQ(t.uploads(), 1u);
  for (const GfxProducerCall& c : t.rig.producer.calls()) {
    if (c.kind != RENDER_KIND_IMAGE_UPLOAD) continue;
    EXPECT_EQ(c.level_width, 512u);
    EXPECT_EQ(c.level_height, 384u);
    EXPECT_EQ(c.first_pixel, 0xFF000000u) << "R, G, B 0 and A 255";
  }
  EXPECT_EQ(movie_surface_create(&t.s, t.d(), 512, 384, 40), ZARN_EINVAL) << "a slot exists";
}

TEST(MovieSurface, SizesAreCheckedBeforeAnythingIsMade) {
  // The width must be even, so 33 and 32767 are refused and 32766 passes. The height may be odd:
  // 32767 passes and 32768 is too large. Zero is refused for either.
  const struct {
    uint32_t w, h;
    int expected;
  } cases[] = {{32767, 2, ZARN_EINVAL}, {33, 2, ZARN_EINVAL}, {32766, 2, 0},          {0, 2, ZARN_EINVAL},
               {2, 0, ZARN_EINVAL},     {2, 32768, ZARN_EINVAL}, {2, 32767, 0}};
  for (const auto& k : cases) {
    SurfaceRig t;
    EXPECT_EQ(movie_surface_create(&t.s, t.d(), k.w, k.h, 6), k.expected) << k.w << " x " << k.h;
    EXPECT_EQ(t.s.ready, k.expected == 0 ? 1u : 0u);
    if (k.expected != 0) {
      EXPECT_EQ(t.rig.producer.calls().size(), 0u);
    }
  }
  SurfaceRig t;
  EXPECT_EQ(movie_surface_create(&t.s, nullptr, 16, 16, 6), ZARN_EINVAL);
  t.s.surface_closing = 1;
  EXPECT_EQ(movie_surface_create(&t.s, t.d(), 16, 16, 6), ZARN_EBUSY);
}

TEST(MovieSurface, WideOutputsGetBlackBarsAndNarrowOnesNone) {
  // 1920 x 1080 is 4/3 as wide as a 4:3 output of the same height. The extra third of the half
  // width 320 is 106.6667 on each side, so the visible x range is -106.67 to 746.67.
  const float a = movie_view_margin(1920, 1080);
  EXPECT_NEAR(a, 106.6667f, 1e-3f);
  const struct {
    const char* name;
    uint32_t out_w, out_h, w, h;
    // Expected bars in drawing order: left, right, then above and below where the picture leaves
    // room. The upper and lower ones span only the picture's width, 64 to 576, as the side bars
    // already reach in to its edges.
    std::vector<SurfaceRig::Quad> bars;
    // For 800 x 600 the centred corner is (-80, -60). Beside bars the overhang is cut, so the
    // texture runs from 80 / 800 = 0.1 to 720 / 800 = 0.9. Without bars the quad keeps its full
    // size and coordinates 0 to 1.
    SurfaceRig::Quad picture;
  } cases[] = {
      {"16:9, full picture",
       1920,
       1080,
       640,
       480,
       {{-a, 0, 0, 480, 0, 0, 1, 1, 0xFF000000u}, {640, 0, 640 + a, 480, 0, 0, 1, 1, 0xFF000000u}},
       {0, 0, 640, 480, 0, 0, 1, 1, 0xFFFFFFFFu}},
      {"16:9, small picture",
       1920,
       1080,
       512,
       384,
       {{-a, 0, 64, 480, 0, 0, 1, 1, 0xFF000000u},
        {576, 0, 640 + a, 480, 0, 0, 1, 1, 0xFF000000u},
        {64, 0, 576, 48, 0, 0, 1, 1, 0xFF000000u},
        {64, 432, 576, 480, 0, 0, 1, 1, 0xFF000000u}},
       {64, 48, 576, 432, 0, 0, 1, 1, 0xFFFFFFFFu}},
      // A picture beyond the screen is cut to it beside bars, its texture with it.
      {"16:9, large picture",
       1920,
       1080,
       800,
       600,
       {{-a, 0, 0, 480, 0, 0, 1, 1, 0xFF000000u}, {640, 0, 640 + a, 480, 0, 0, 1, 1, 0xFF000000u}},
       {0, 0, 640, 480, 0.1f, 0.1f, 0.9f, 0.9f, 0xFFFFFFFFu}},
      {"4:3, large picture", 1024, 768, 800, 600, {}, {-80, -60, 720, 540, 0, 0, 1, 1, 0xFFFFFFFFu}},
      {"narrower, large picture", 1000, 1000, 800, 600, {}, {-80, -60, 720, 540, 0, 0, 1, 1, 0xFFFFFFFFu}},
      {"no output yet", 0, 0, 512, 384, {}, {64, 48, 576, 432, 0, 0, 1, 1, 0xFFFFFFFFu}},
  };
  for (const auto& k : cases) {
    SurfaceRig t;
    ASSERT_EQ(movie_surface_create(&t.s, t.d(), k.w, k.h, 12), 0) << k.name;
    t.rig.bind_main_output(k.out_w, k.out_h);
    int32_t drawn = 0;
    ASSERT_EQ(movie_surface_draw_quad(&t.s, &t.list, &t.rig.stack, &drawn), 0) << k.name;
    EXPECT_EQ(drawn, 1);
    const std::vector<SurfaceRig::Quad> q = t.quads();
    ASSERT_EQ(q.size(), k.bars.size() + 1) << k.name;
    for (size_t i = 0; i < q.size(); ++i) {
      // The picture is recorded after its bars, so index bars.size() is the picture.
      const SurfaceRig::Quad& want = i < k.bars.size() ? k.bars[i] : k.picture;
      EXPECT_NEAR(q[i].x0, want.x0, 1e-3f) << k.name << " " << i;
      EXPECT_NEAR(q[i].y0, want.y0, 1e-3f) << k.name << " " << i;
      EXPECT_NEAR(q[i].x1, want.x1, 1e-3f) << k.name << " " << i;
      EXPECT_NEAR(q[i].y1, want.y1, 1e-3f) << k.name << " " << i;
      EXPECT_EQ(q[i].colour, want.colour) << k.name << " " << i;
      if (i == k.bars.size()) {
        EXPECT_NEAR(q[i].u0, want.u0, 1e-6f) << k.name;
        EXPECT_NEAR(q[i].v0, want.v0, 1e-6f) << k.name;
        EXPECT_NEAR(q[i].u1, want.u1, 1e-6f) << k.name;
        EXPECT_NEAR(q[i].v1, want.v1, 1e-6f) << k.name;
      }
    }
    // The entries: the bars untextured, the picture with the slot, all in the layer; the
    // draw context's stacks as they were.
    const DrawListBank& bank = t.list.banks[t.d()->frame_index & 1];
    ASSERT_EQ(bank.count, q.size());
    for (uint64_t i = 0; i < bank.count; ++i) {
      EXPECT_EQ(bank.entries[i].state.control >> 26, 12u);
      EXPECT_EQ(bank.entries[i].state.textures[0], i + 1 == bank.count ? t.s.slot : -1) << k.name << " " << i;
    }
    // The quad is drawn under a pushed state and view. Both pointers must be back at entry 0, or
    // later draws of the frame would inherit them.
    EXPECT_EQ(t.d()->state, &t.rig.renderer()->states[0]);
    EXPECT_EQ(t.d()->view, &t.rig.renderer()->views[0]);
    EXPECT_EQ(t.rig.stack.top, 0u);
  }
}

TEST(MovieSurface, TheMarginIsDoubleThenSinglePrecision) {
  EXPECT_EQ(movie_view_margin(640, 480), 0.0f);
  EXPECT_EQ(movie_view_margin(0, 480), 0.0f);
  EXPECT_EQ(movie_view_margin(640, 0), 0.0f);
  // For 1920 x 1080, x = 4320 / 5760 = 0.75, and (1 / 0.75 - 1) * 320 = 106.6667. The casts below
  // spell out where the value is rounded to float. The comparison is exact, so a rewrite that
  // rounds at other places can fail in the last bit.
  const float x = (float)((4.0 * 1080) / (3.0 * 1920));
  EXPECT_EQ(movie_view_margin(1920, 1080), (float)((double)(float)((double)(float)(1.0 / (double)x) - 1.0) * 320.0));
  EXPECT_LT(movie_view_margin(1000, 1000), 0.0f);
  // A square output gives x = 4 / 3, so (0.75 - 1) * 320 = -80. A negative margin means an output
  // narrower than 4:3, which gets no bars.
  EXPECT_NEAR(movie_view_margin(1000, 1000), -80.0f, 1e-3f);
}

TEST(MovieSurface, AConvertedFrameIsUploadedOnceAtTheFirstBindAfterIt) {
  SurfaceRig t;
  ASSERT_EQ(movie_surface_create(&t.s, t.d(), 32, 16, 6), 0);
  // Luma 235 is white in video range: (235 - 16) * 255 / 219 = 255. This tells the movie's picture
  // from the black first frame when first_pixel is checked.
  Picture pic(32, 16, 235);
  t.rig.producer.clear();
  // Nothing converted: a bind uploads nothing.
  ASSERT_EQ(draw_context_bind_texture(t.d(), 0, t.s.slot), 1);
  EXPECT_EQ(t.uploads(), 0u);
  int32_t taken = 0;
  // One call goes through all the steps: it takes and converts the picture, records the quad and
  // lets go of the decoder. The converted pixels wait in the surface with needs_upload set.
  ASSERT_EQ(movie_surface_draw_frame(&t.s, &pic.d, &t.list, &t.rig.stack, &taken), 0);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(pic.d.frame_ready, 0u) << "the picture was marked used";
  EXPECT_EQ(t.s.bound, nullptr);
  EXPECT_EQ(t.s.draw_phase, 0u);
  EXPECT_EQ(t.uploads(), 0u) << "not before the bind";
  EXPECT_EQ(t.s.needs_upload, 1u);
  // The renderer's bind of the recorded picture, as the draw applies its state.
  const DrawListBank& bank = t.list.banks[t.d()->frame_index & 1];
  ASSERT_EQ(bank.count, 1u);
  // Applying the recorded state binds its texture 0, the movie's slot, and the bind calls the
  // surface back through the installed table. That is why the upload comes only now, after the
  // quad was recorded.
  ASSERT_EQ(draw_context_apply_state(t.d(), &bank.entries[0].state, nullptr), 1);
  ASSERT_EQ(t.uploads(), 1u);
  for (const GfxProducerCall& c : t.rig.producer.calls()) {
    if (c.kind != RENDER_KIND_IMAGE_UPLOAD) continue;
    EXPECT_EQ(c.level_width, 32u);
    EXPECT_EQ(c.level_height, 16u);
    EXPECT_EQ(c.first_pixel, 0xFFFFFFFFu) << "white";
  }
  EXPECT_EQ(t.s.needs_upload, 0u);
  ASSERT_EQ(draw_context_bind_texture(t.d(), 1, t.s.slot), 1);
  ASSERT_EQ(movie_surface_upload_pending(&t.s), 0);
  EXPECT_EQ(t.uploads(), 1u) << "once per converted frame";
  // A redraw shows the same picture without a new upload.
  ASSERT_EQ(movie_surface_redraw(&t.s, &t.list, &t.rig.stack), 0);
  ASSERT_EQ(movie_surface_upload_pending(&t.s), 0);
  EXPECT_EQ(t.uploads(), 1u);
}

TEST(MovieSurface, ARefusedQuadKeepsTheFrameInFlight) {
  SurfaceRig t;
  ASSERT_EQ(movie_surface_create(&t.s, t.d(), 16, 16, 6), 0);
  Picture pic(16, 16, 100);
  // The render-state stack full: the quad is refused.
  RenderStateRecord* saved = t.d()->state;
  // The current state is now the last entry of the stack, so the quad's push finds no room.
  t.d()->state = &t.rig.renderer()->states[RENDER_STATE_DEPTH - 1];
  int32_t taken = 0;
  EXPECT_EQ(movie_surface_draw_frame(&t.s, &pic.d, &t.list, &t.rig.stack, &taken), ZARN_EBUSY);
  // taken is 1 in spite of the error: the picture has been converted, and its decoder stays in
  // bound until the quad is recorded.
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(t.s.draw_phase, (uint32_t)MOVIE_DRAW_TAKEN);
  EXPECT_EQ(t.s.bound, &pic.d);
  EXPECT_EQ(t.s.draw_error, (uint32_t)ZARN_EBUSY);
  // A second convert before the draw took the frame, a redraw, another decoder, a release.
  MoviePlanes planes = {};
  pic.d.frame_ready = 1;
  ASSERT_EQ(movie_decoder_planes(&pic.d, &planes), 0);
  // A new conversion would overwrite pixels that no quad has shown yet, so it is refused until the
  // draw is finished. The redraw, the other decoder and the release are refused for the same frame
  // in flight.
  EXPECT_EQ(movie_surface_convert(&t.s, &planes), ZARN_EBUSY);
  EXPECT_EQ(movie_surface_redraw(&t.s, &t.list, &t.rig.stack), ZARN_EBUSY);
  Picture other(16, 16, 50);
  EXPECT_EQ(movie_surface_draw_frame(&t.s, &other.d, &t.list, &t.rig.stack, &taken), ZARN_EBUSY);
  MovieCloseResult r;
  EXPECT_EQ(movie_surface_release(&t.s, &r), ZARN_EBUSY);
  // Room again: the same call resumes at the quad.
  t.d()->state = saved;
  // With no picture offered, the resumed call can succeed only by drawing what it had already
  // converted.
  pic.d.frame_ready = 0;
  EXPECT_EQ(movie_surface_draw_frame(&t.s, &pic.d, &t.list, &t.rig.stack, &taken), 0);
  EXPECT_EQ(t.s.draw_phase, 0u);
  EXPECT_EQ(t.s.bound, nullptr);
  EXPECT_EQ(movie_surface_convert(&t.s, &planes), 0);
}

TEST(MovieSurface, UnbindMarksAnOfferedPictureUsed) {
  SurfaceRig t;
  ASSERT_EQ(movie_surface_create(&t.s, t.d(), 16, 16, 6), 0);
  Picture pic(16, 16, 100);
  // Sets up by hand a draw that stopped after the conversion, before the picture was marked used.
  t.s.bound = &pic.d;
  t.s.draw_phase = MOVIE_DRAW_CONVERTED;
  // While the decoder holds a packet, unbind answers ZARN_EBUSY and the call has to be repeated
  // once the packet is gone.
  StreamPacket fake = {};
  pic.d.held = &fake;
  EXPECT_EQ(movie_surface_unbind(&t.s), ZARN_EBUSY);
  pic.d.held = nullptr;
  EXPECT_EQ(movie_surface_unbind(&t.s), 0);
  EXPECT_EQ(pic.d.frame_ready, 0u);
  EXPECT_EQ(t.s.bound, nullptr);
  EXPECT_EQ(t.s.draw_phase, 0u);
  MovieSurface empty;
  movie_surface_init(&empty);
  EXPECT_EQ(movie_surface_unbind(&empty), ZARN_EINVAL);
}

TEST(MovieSurface, AReleaseTheRendererRefusesIsTriedAgain) {
  SurfaceRig t;
  ASSERT_EQ(movie_surface_create(&t.s, t.d(), 16, 16, 6), 0);
  // Copied now, because a finished release sets slot to -1 and the last check of the slot table
  // needs the number.
  const int32_t selector = t.s.slot;
  // A queued command still holds the movie's slot.
  TextureSlot* held = nullptr;
  ASSERT_TRUE(texture_slot_ref_command(t.d(), selector, &held));
  MovieCloseResult r;
  testing::internal::CaptureStderr();
  EXPECT_EQ(movie_surface_release(&t.s, &r), ZARN_EIO);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(t.s.release_error, (uint32_t)ZARN_EIO);
  EXPECT_EQ(t.s.surface_closing, 1u);
  // surface_closing stays set, so the surface takes no new creation, while release_started is 0,
  // so the next call can start the release over.
  EXPECT_EQ(t.s.release_started, 0u);
  EXPECT_EQ(movie_surface_upload_pending(&t.s), 0) << "not released yet";
  texture_slot_unref_command(&held);
  EXPECT_EQ(movie_surface_release(&t.s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.close_error, (uint32_t)ZARN_EIO);
  EXPECT_EQ(t.s.slot, -1);
  EXPECT_EQ(t.s.draw, nullptr);
  EXPECT_EQ(t.d()->textures.slots[selector], nullptr);
  // A surface never created is done at once.
  EXPECT_EQ(movie_surface_release(&t.s, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

TEST(MovieSurface, RendererFailuresAre105DuringAnOrderlyQuitAnd5Otherwise) {
  {
    SurfaceRig t;
    // Queued answers are used up in order, one for each producer call. Status 11 gives
    // ZARN_ECANCELED here; status 4, used in the later blocks, gives ZARN_EIO.
    GfxProducerAnswer quit;
    quit.status = 11;
    t.rig.producer.answer_next(GfxProducerAnswer{});  // the slot's image
    t.rig.producer.answer_next(quit);                 // the black frame
    testing::internal::CaptureStderr();
    EXPECT_EQ(movie_surface_create(&t.s, t.d(), 16, 16, 6), ZARN_ECANCELED);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("MOVIE_SURFACE_CREATE error=105"), std::string::npos) << err;
    EXPECT_EQ(t.s.ready, 0u);
  }
  {
    // The slot's own image refused: the slot goes back at once and nothing is kept.
    SurfaceRig t;
    GfxProducerAnswer fails;
    fails.status = 4;
    t.rig.producer.answer_next(fails);
    testing::internal::CaptureStderr();
    EXPECT_EQ(movie_surface_create(&t.s, t.d(), 16, 16, 6), ZARN_EIO);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.s.ready, 0u);
    EXPECT_EQ(t.s.draw, nullptr);
    EXPECT_EQ(t.s.slot, -1);
    EXPECT_EQ(t.s.frames.buffers[0].pixels, nullptr);
    for (uint32_t k = TEXTURE_SPECIAL_FIRST; k < TEXTURE_SELECTORS; ++k) EXPECT_EQ(t.d()->textures.slots[k], nullptr);
  }
  {
    SurfaceRig t;
    ASSERT_EQ(movie_surface_create(&t.s, t.d(), 16, 16, 6), 0);
    // A direct upload needs a converted frame, unlike movie_surface_upload_pending, which answers
    // 0 when there is nothing to send.
    EXPECT_EQ(movie_surface_upload(&t.s), ZARN_EINVAL) << "nothing converted";
    Picture pic(16, 16, 100);
    MoviePlanes planes;
    ASSERT_EQ(movie_decoder_planes(&pic.d, &planes), 0);
    ASSERT_EQ(movie_surface_convert(&t.s, &planes), 0);
    GfxProducerAnswer fails;
    fails.status = 4;
    t.rig.producer.answer_next(fails);
    testing::internal::CaptureStderr();
    EXPECT_EQ(movie_surface_upload_pending(&t.s), ZARN_EIO);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.s.upload_error, (uint32_t)ZARN_EIO);
    // A failed upload keeps needs_upload set, so the frame is not lost and a later attempt can
    // send it.
    EXPECT_EQ(t.s.needs_upload, 1u);
    EXPECT_EQ(movie_surface_upload(&t.s), 0) << "tried again at the next bind";
    EXPECT_EQ(t.s.needs_upload, 0u);
    EXPECT_EQ(t.s.upload_error, (uint32_t)ZARN_EIO) << "the first failure stays";
    MovieCloseResult r;
    EXPECT_EQ(movie_surface_release(&t.s, &r), 0);
    EXPECT_EQ(r.error, (uint32_t)ZARN_EIO) << "the first upload failure";
  }
}

TEST(MovieSurface, AFailedDrawContextGives105OnlyDuringAnOrderlyQuit) {
  for (bool quitting : {true, false}) {
    SurfaceRig t;
    ASSERT_EQ(movie_surface_create(&t.s, t.d(), 16, 16, 6), 0);
    if (quitting) {
      // The latched TITLE_STOPPED is the only difference between the two passes. It turns the
      // answer for the same failed context from ZARN_EIO into ZARN_ECANCELED.
      t.rig.batcher->failure_latched = 1;
      t.rig.batcher->failure.code = TITLE_STOPPED;
    }
    draw_context_fail(t.d());
    // Starts at 1, so the 0 expected below has to be written by the call.
    int32_t drawn = 1;
    EXPECT_EQ(movie_surface_draw_quad(&t.s, &t.list, &t.rig.stack, &drawn), quitting ? ZARN_ECANCELED : ZARN_EIO);
    EXPECT_EQ(drawn, 0) << "nothing is drawn on a failed context";
    EXPECT_EQ(t.d()->view, &t.rig.renderer()->views[0]) << "the stacks are popped all the same";
    EXPECT_EQ(t.rig.stack.top, 0u);
    EXPECT_EQ(movie_surface_redraw(&t.s, &t.list, &t.rig.stack), quitting ? ZARN_ECANCELED : ZARN_EIO);
    EXPECT_EQ(t.s.draw_error, quitting ? (uint32_t)ZARN_ECANCELED : (uint32_t)ZARN_EIO);
    t.rig.batcher->failure_latched = 0;
    t.d()->sticky_error = 0;
  }
}

TEST(MovieSurface, TheSlotsTableRefreshesThroughTheSurface) {
  const TextureMovieOps* ops = movie_texture_ops();
  ASSERT_NE(ops->movie_texture_refresh, nullptr);
  EXPECT_EQ(ops->movie_texture_refresh(ops->context, nullptr), ZARN_EINVAL);
  MovieSurface s;
  movie_surface_init(&s);
  EXPECT_EQ(ops->movie_texture_refresh(ops->context, &s), ZARN_EINVAL) << "not open";
  s.ready = 1;
  s.surface_closing = 1;
  // Built by hand: a surface still marked ready but already released answers ZARN_EBUSY, not the
  // ZARN_EINVAL of one that was never opened.
  s.released = 1;
  EXPECT_EQ(ops->movie_texture_refresh(ops->context, &s), ZARN_EBUSY);
}

}  // namespace
