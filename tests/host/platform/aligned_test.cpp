#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include "host/platform/aligned.h"

// Every power of two up to a page, with sizes that are and are not multiples of it: the
// address lands on the boundary and every byte of the block can be written and read back.
TEST(AlignedBlocks, LandOnTheBoundaryAndHoldTheirSize) {
  const size_t sizes[] = {0, 1, 24, 63, 64, 65, 4095, 70000};
  for (size_t alignment = 1; alignment <= 4096; alignment *= 2) {
    for (size_t size : sizes) {
      SCOPED_TRACE(testing::Message() << "alignment " << alignment << " size " << size);
      auto* block = static_cast<unsigned char*>(platform_aligned_alloc(alignment, size));
      ASSERT_NE(block, nullptr);
      const size_t at_least = alignment < sizeof(void*) ? sizeof(void*) : alignment;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % at_least, 0u);
      memset(block, 0x5A, size);
      size_t wrong = 0;
      for (size_t i = 0; i < size; ++i) wrong += block[i] != 0x5A;
      EXPECT_EQ(wrong, 0u);
      platform_aligned_free(block);
    }
  }
}

TEST(AlignedBlocks, RefuseAnAlignmentThatIsNoPowerOfTwo) {
  for (size_t alignment : {size_t{0}, size_t{3}, size_t{24}, size_t{48}, size_t{65}, SIZE_MAX}) {
    SCOPED_TRACE(alignment);
    void* block = platform_aligned_alloc(alignment, 64);
    EXPECT_EQ(block, nullptr);
    platform_aligned_free(block);  // null: nothing to give back
  }
}
