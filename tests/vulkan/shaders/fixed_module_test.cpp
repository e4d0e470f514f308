// The fixed passes' modules are embedded SPIR-V 1.3 like the registry's.
#include <gtest/gtest.h>

#include "vulkan/shaders/fixed_modules.h"

namespace {

TEST(FixedModules, EachIsSpirv13AndTheListIsBounded) {
  for (uint32_t which = 0; which < FIXED_MODULE_COUNT; which++) {
    ShaderModuleEntry entry;
    ASSERT_EQ(shader_fixed_module(which, &entry), 0);
    ASSERT_NE(entry.code, nullptr);
    ASSERT_GE(entry.size, 20u);
    EXPECT_EQ(entry.size % 4, 0u);
    EXPECT_EQ(entry.code[0], 0x07230203u) << which;
    EXPECT_EQ(entry.code[1], 0x00010300u) << which;
  }
  ShaderModuleEntry entry = {reinterpret_cast<const uint32_t *>(1), 1};
  EXPECT_EQ(shader_fixed_module(FIXED_MODULE_COUNT, &entry), 34);
  EXPECT_EQ(entry.code, nullptr);
  EXPECT_EQ(entry.size, 0u);
  EXPECT_EQ(shader_fixed_module(0, nullptr), 22);
}

}  // namespace
