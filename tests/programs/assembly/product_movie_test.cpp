// The texture slots' movie table the product installs: a movie's slot on the recording draw
// context, bound by a landed draw after a converted frame, uploads that frame once.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gfx/draw/draw_state.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/draw/texture_slots.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/draw_rig.h"
#include "ui/movie/movie_surface.h"

namespace {

TEST(ProductMovie, AMovieSlotBoundByADrawUploadsItsFrameOnce) {
  ASSERT_EQ(product_assembly_install(), 0);
  EXPECT_EQ(texture_movie_ops(), movie_texture_ops());
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  MovieSurface s;
  movie_surface_init(&s);
  ASSERT_EQ(movie_surface_create(&s, rig.d, 16, 16, 6), 0);
  rig.producer.clear();
  // A grey picture (Y 126, no colour) straight into the surface's next buffer.
  std::vector<uint8_t> i420(16 * 16 * 3 / 2, 128);
  memset(i420.data(), 126, 256);
  const MoviePlanes planes = {i420.data(), i420.data() + 256, i420.data() + 320, 256, 64, 64, 16, 16};
  ASSERT_EQ(movie_surface_convert(&s, &planes), 0);
  for (int bind = 0; bind < 3; ++bind) ASSERT_EQ(draw_context_bind_texture(rig.d, 0, s.slot), 1) << bind;
  EXPECT_EQ(rig.producer.count(RENDER_KIND_IMAGE_UPLOAD), 1u);
  for (const GfxProducerCall& c : rig.producer.calls()) {
    if (c.kind != RENDER_KIND_IMAGE_UPLOAD) continue;
    EXPECT_EQ(c.first_pixel, 0xFF808080u);  // 128 grey, opaque
  }
  // A closed surface refuses the refresh, so the bind is skipped.
  texture_bindings_reset(rig.d);
  s.ready = 0;
  EXPECT_EQ(draw_context_bind_texture(rig.d, 0, s.slot), 0);
  s.ready = 1;
  MovieCloseResult r;
  ASSERT_EQ(movie_surface_release(&s, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

}  // namespace
