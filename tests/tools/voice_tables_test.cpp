#include "tools/voice_tables/voice_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "audio/engine/voice/voice_gain.h"
#include "tests/support/files.h"

namespace {

// The generator reproduces the checked-in source byte for byte, so a table edited by hand
// or left behind after a formula change shows up here.
TEST(VoiceTables, GeneratorReproducesTheCheckedInSource) {
  VoiceTablesResult tables;
  voice_tables_compute(1e-6, &tables);
  EXPECT_EQ(tables.doubtful_gains, 0u);
  EXPECT_EQ(tables.doubtful_filters, 0u);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(tables.gain_bits[i], SOUND_GAIN_BITS[i]) << i;
  for (int i = 0; i < 256; ++i) EXPECT_EQ(tables.filter[i], SOUND_FILTER_LOG2[i]) << i;

  std::string dir = temp_dir_make("voice_tables");
  std::string path = dir + "/voice_tables_data.cpp";
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(voice_tables_write(file, &tables), 0);
  fclose(file);
  std::string written, checked_in;
  ASSERT_TRUE(file_get(path, &written));
  ASSERT_TRUE(file_get(std::string(ZARN_TEST_SOURCE_DIR) + "/audio/engine/voice/voice_tables_data.cpp", &checked_in));
  EXPECT_EQ(written, checked_in);
  temp_dir_remove(dir);

  // A generous margin finds entries, so the count is real.
  VoiceTablesResult loose;
  voice_tables_compute(0.25, &loose);
  EXPECT_GT(loose.doubtful_gains + loose.doubtful_filters, 0u);
}

}  // namespace
