// The Windows answers of the system queries: the program's own file, the local
// application-data folder, the wide entry, console text and the host's time zone.
#if defined(_WIN32)
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "host/common/status.h"
#include "host/platform/console.h"
#include "host/platform/entry.h"
#include "host/platform/errors.h"
#include "host/platform/file.h"
#include "host/platform/folder.h"
#include "host/platform/paths.h"
#include "host/platform/timezone.h"

namespace {

std::string g_first_argument;

int record_first(int argc, PlatformWChar** argv) {
  if (argc < 1 || !argv || argv[argc]) return 3;
  char* s = nullptr;
  if (platform_utf16_to_utf8(argv[0], &s) != 0) return 4;
  g_first_argument = s;
  free(s);
  return 7;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(Win32System, ProgramFileAndLocalApplicationData) {
  const PlatformPathOps* ops = platform_path_ops_system();
  char* path = nullptr;
  ASSERT_EQ(ops->module_file_name(&path), 0);
  std::string program = path;
  free(path);
  EXPECT_TRUE(ends_with(program, "test_host_platform.exe")) << program;
  EXPECT_EQ(program[1], ':');
  ASSERT_EQ(ops->local_app_data(&path), 0);
  std::string data = path;
  free(path);
  PlatformWChar* wide = nullptr;
  ASSERT_EQ(platform_utf8_to_utf16(data.c_str(), &wide), 0);
  int exists = 0;
  EXPECT_EQ(platform_path_exists(wide, &exists), 0);
  EXPECT_EQ(exists, 1) << data;
  free(wide);
}

// The wide entry takes the system's own command line and hands back the program's code.
TEST(Win32System, WideEntryRunsWithTheSystemsArguments) {
  char* narrow[] = {(char*)"ignored", nullptr};
  EXPECT_EQ(platform_run_wide_main(1, narrow, record_first), 7);
  EXPECT_TRUE(ends_with(g_first_argument, "test_host_platform.exe")) << g_first_argument;
}

TEST(Win32System, ConsoleTextAndNames) {
  EXPECT_STREQ(platform_file_name_noun(), "Windows filename");
  const PlatformWChar* end = platform_console_line_end();
  EXPECT_EQ(platform_wcslen(end), 2u);
  EXPECT_EQ(end[0], u'\r');
  // Console or redirected, the text goes out; a lone surrogate cannot be redirected as UTF-8.
  EXPECT_EQ(platform_console_write(PLATFORM_STDOUT, u"", 0), 0);
  if (!platform_stream_is_console(PLATFORM_STDOUT)) {
    const PlatformWChar bad[] = {0xD800, 0};
    EXPECT_EQ(platform_console_write(PLATFORM_STDOUT, bad, 1), ZARN_EILSEQ);
  }
  EXPECT_EQ(platform_console_write(PLATFORM_STDOUT, nullptr, 0), ZARN_EINVAL);
}

TEST(Win32System, SystemTimeAndTheHostsZone) {
  const PlatformTimeOps* ops = platform_time_ops_system();
  int64_t seconds = 0;
  int32_t ns = -1;
  ASSERT_EQ(ops->realtime(&seconds, &ns), 0);
  int64_t c = (int64_t)time(nullptr);
  EXPECT_LE(seconds > c ? seconds - c : c - seconds, 5);
  EXPECT_GE(ns, 0);
  EXPECT_LT(ns, 1000000000);
  // The local time of a UTC time is within a day of it, whatever the host's zone.
  PlatformCalendarTime local;
  ASSERT_EQ(ops->utc_to_local(1718458530, &local), 0);  // 2024-06-15 13:35:30 UTC
  EXPECT_EQ(local.year, 2024);
  EXPECT_EQ(local.month, 6u);
  EXPECT_GE(local.day, 14u);
  EXPECT_LE(local.day, 16u);
  EXPECT_LE(local.second, 59u);
  // Before the system's epoch of file times there is no answer.
  EXPECT_EQ(ops->utc_to_local(-11644473601LL, &local), ZARN_EOVERFLOW);
}
#endif
