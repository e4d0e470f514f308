// The view blocks of a frame bank: found again by aspect, target and projection, made on
// first use with the matrix and eye of the time, 32 per bank, emptied by a new frame.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/view_blocks.h"

namespace {

// Checks how a context hands out the view blocks of a frame, with no renderer behind it. Views
// owns the context and lends it a view record and a matrix, so a test edits those members and the
// next call sees the change. The index returned on failure is one a valid block can also have, so
// the tests read sticky_error and the counts beside it.
struct Views {
  std::unique_ptr<DrawContext> d{new DrawContext()};
  ViewRecord view = {};
  float matrix[16] = {};
  Views() {
    // The context keeps pointers into this object, so a Views has to stay where it was built.
    d->view = &view;
    d->matrix = &matrix;
    d->target_selector = -1;
    view.aspect = 1.25f;
    view.projection[0] = 2.0f;
  }
};

TEST(ViewBlocks, TheSameViewFindsItsBlockAndADifferentOneMakesTheNext) {
  Views v;
  v.matrix[12] = 7.0f;
  v.d->m.eye[1] = 3.0f;
  EXPECT_EQ(draw_context_view_block(v.d.get()), 0u);
  EXPECT_EQ(v.d->view_blocks[0][0].matrix[12], 7.0f);
  EXPECT_EQ(v.d->view_blocks[0][0].eye[1], 3.0f);
  v.matrix[12] = 9.0f;  // the matrix does not tell views apart
  EXPECT_EQ(draw_context_view_block(v.d.get()), 0u);
  struct Change {
    const char* what;
    void (*apply)(Views&);
  } const changes[] = {
      {"aspect", [](Views& w) { w.view.aspect = 1.5f; }},
      {"target", [](Views& w) { w.d->target_selector = 4; }},
      {"projection", [](Views& w) { w.view.projection[15] = 1.0f; }},
  };
  uint32_t next = 1;
  // The changes add up, so the view differs from the earlier ones at each turn. The first call
  // makes a block and the second finds it: 1 + 3 = 4 blocks.
  for (const Change& c : changes) {
    c.apply(v);
    EXPECT_EQ(draw_context_view_block(v.d.get()), next) << c.what;
    EXPECT_EQ(draw_context_view_block(v.d.get()), next) << c.what;
    ++next;
  }
  EXPECT_EQ(v.d->sticky_error, 0);
  EXPECT_EQ(v.d->view_block_count[0], 4u);
}

TEST(ViewBlocks, ThirtyTwoPerBankThenTheLastIndexWithTheErrorLatched) {
  Views v;
  for (uint32_t i = 0; i < DRAW_VIEW_BLOCKS; ++i) {
    v.view.projection[1] = (float)i;
    ASSERT_EQ(draw_context_view_block(v.d.get()), i);
  }
  EXPECT_EQ(v.d->sticky_error, 0);
  // 100 is not among the stored projections 0 to 31, so the search misses while the bank is full.
  v.view.projection[1] = 100.0f;
  EXPECT_EQ(draw_context_view_block(v.d.get()), DRAW_VIEW_BLOCKS - 1);
  EXPECT_NE(v.d->sticky_error, 0);
  EXPECT_EQ(v.d->view_block_count[0], DRAW_VIEW_BLOCKS);
}

TEST(ViewBlocks, ANewFrameEmptiesItsBankAndLeavesTheOther) {
  Views v;
  v.d->frame_index = 4;
  draw_context_view_block(v.d.get());
  *draw_context_view_block_word(v.d.get(), 0) = 77;
  // The parity of the frame picks the bank: 4 and 6 share bank 0, 5 takes bank 1.
  v.d->frame_index = 5;
  v.view.projection[2] = 1.0f;
  EXPECT_EQ(draw_context_view_block(v.d.get()), 0u);
  EXPECT_EQ(v.d->view_block_count[0], 1u);
  EXPECT_EQ(v.d->view_block_words[0][0], 77u);
  v.d->frame_index = 6;  // bank 0 again, a later frame
  // Asking for a word is enough to empty the bank for the new frame, so the 77 of frame 4 is gone.
  EXPECT_EQ(*draw_context_view_block_word(v.d.get(), 0), 0u);
  EXPECT_EQ(v.d->view_block_count[0], 0u);
  EXPECT_EQ(v.d->view_block_count[1], 1u);
}

TEST(ViewBlocks, NoViewNoMatrixOrANegativeFrameLatch) {
  struct Case {
    const char* what;
    void (*apply)(Views&);
  } const cases[] = {
      {"no view", [](Views& w) { w.d->view = nullptr; }},
      {"no matrix", [](Views& w) { w.d->matrix = nullptr; }},
      {"negative frame", [](Views& w) { w.d->frame_index = -3; }},
  };
  for (const Case& c : cases) {
    // A new context per case, because a latched error would carry over.
    Views v;
    c.apply(v);
    EXPECT_EQ(draw_context_view_block(v.d.get()), DRAW_VIEW_BLOCKS - 1) << c.what;
    EXPECT_NE(v.d->sticky_error, 0) << c.what;
    EXPECT_EQ(v.d->view_block_count[0] + v.d->view_block_count[1], 0u) << c.what;
  }
  Views v;
  v.d->frame_index = -1;
  EXPECT_EQ(draw_context_view_block_word(v.d.get(), 0), nullptr);
  v.d->frame_index = 0;
  EXPECT_EQ(draw_context_view_block_word(v.d.get(), DRAW_VIEW_BLOCKS), nullptr);
}

}  // namespace
