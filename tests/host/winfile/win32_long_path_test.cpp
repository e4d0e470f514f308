// The long-path conversion with the system's own full path, and a file whose path is as
// long as the layer allows, opened through its "\\?\" form.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "host/common/status.h"
#include "host/winfile/win_file.h"
#include "tests/support/files.h"

namespace {

std::string U(const PlatformWChar* w) {
  char* s = nullptr;
  EXPECT_EQ(platform_utf16_to_utf8(w, &s), 0);
  std::string r(s ? s : "");
  free(s);
  return r;
}

std::string cwd() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buf);
  EXPECT_GT(n, 0u);
  return U((const PlatformWChar*)buf);
}

}  // namespace

TEST(Win32LongPath, SystemFullPathThenTheRules) {
  std::string here = cwd();
  if (!here.empty() && here.back() == '\\') here.pop_back();
  struct Case {
    std::string in;
    int rc;
    std::string out;
  } cases[] = {
      {"C:/games/disc.iso", 0, "\\\\?\\C:\\games\\disc.iso"},
      {"C:\\a\\..\\b\\.\\c.iso", 0, "\\\\?\\C:\\b\\c.iso"},
      {"disc.iso", 0, "\\\\?\\" + here + "\\disc.iso"},
      {"\\\\server\\share\\disc.iso", 0, "\\\\?\\UNC\\server\\share\\disc.iso"},
      {"C:\\dir\\", ZARN_EINVAL, ""},
      {"C:\\a:b", ZARN_EINVAL, ""},
      {"C:\\x\\nul.txt", ZARN_EINVAL, ""},
      {"C:\\COM1", ZARN_EINVAL, ""},
      {"\\\\server\\share", ZARN_EINVAL, ""},
      {"C:\\lone\xed\xa0\x80", ZARN_EILSEQ, ""},  // a surrogate half written as UTF-8
      {"C:\\bad\xff", ZARN_EILSEQ, ""},
  };
  for (const Case& c : cases) {
    PlatformPathChar* out = nullptr;
    EXPECT_EQ(utf8_to_long_path(c.in.c_str(), &out), c.rc) << c.in;
    if (c.rc == 0 && out) {
      EXPECT_EQ(U(out), c.out) << c.in;
    }
    if (c.rc != 0) {
      EXPECT_EQ(out, nullptr) << c.in;
    }
    free(out);
  }
}

// The limit counts the system's full form with its terminator: 32,760 pass, 32,761 not.
TEST(Win32LongPath, FullFormLimitBeforeAnyFile) {
  for (size_t n : {(size_t)32756, (size_t)32757}) {
    std::string path = "C:\\" + std::string(n, 'a');
    PlatformPathChar* out = nullptr;
    EXPECT_EQ(utf8_to_long_path(path.c_str(), &out), n == 32756 ? 0 : ZARN_ENAMETOOLONG) << n;
    free(out);
  }
}

// 32,760 characters with the terminator open; one more is 38 before any file is touched.
TEST(Win32LongPath, LongestPathOpensThroughTheLongForm) {
  TempDir dir("winfile");
  std::string base = dir.path;
  for (char& c : base)
    if (c == '/') c = '\\';
  const size_t want = WIN_LONG_PATH_FULL_LIMIT - 2;  // characters without the terminator
  std::string path = base;
  while (want - path.size() > 201) {
    path += "\\" + std::string(200, 'd');
    std::u16string w = u"\\\\?\\";
    for (char ch : path) w += (char16_t)(unsigned char)ch;
    if (!CreateDirectoryW((const wchar_t*)w.c_str(), nullptr)) {
      GTEST_SKIP() << "no folder at " << path.size() << " characters here (Windows error " << GetLastError()
                   << "): the file system under Wine keeps the host's own path limit";
    }
  }
  path += "\\" + std::string(want - path.size() - 1, 'n');
  ASSERT_EQ(path.size() + 1, (size_t)WIN_LONG_PATH_FULL_LIMIT - 1);
  std::u16string w = u"\\\\?\\";
  for (char ch : path) w += (char16_t)(unsigned char)ch;
  HANDLE h = CreateFileW((const wchar_t*)w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "deep", 4, &done, nullptr));
  CloseHandle(h);

  WinFile* f = nullptr;
  ASSERT_EQ(win_file_open_read(path.c_str(), &f), 0);
  char buf[4] = {0};
  uint64_t got = 0;
  EXPECT_EQ(file_read_at(f, 0, buf, 4, &got), 0);
  EXPECT_EQ(std::string(buf, 4), "deep");
  EXPECT_EQ(win_file_close(f), 0);
  PlatformPathChar* out = nullptr;
  EXPECT_EQ(utf8_to_long_path((path + "n").c_str(), &out), ZARN_ENAMETOOLONG);
  EXPECT_EQ(win_file_open_read((path + "n").c_str(), &f), ZARN_ENAMETOOLONG);
  EXPECT_EQ(f, nullptr);
}

// A file held by the reader opens for reading only alongside it; the identity of two
// handles of one file agrees and changes with a write.
TEST(Win32WinFile, ReaderSharingAndIdentity) {
  TempDir dir("winfile");
  std::string path = dir.write("data.bin", std::string(1000, 'z'));
  WinFile* f = nullptr;
  ASSERT_EQ(win_file_open_read(path.c_str(), &f), 0);
  FILE* w = fopen(path.c_str(), "r+b");
  EXPECT_EQ(w, nullptr);  // read sharing only: no writer meanwhile
  if (w) fclose(w);
  WinFile* d = nullptr;
  ASSERT_EQ(win_file_duplicate(f, &d), 0);
  FileIdentity a;
  FileIdentity b;
  ASSERT_EQ(win_file_identity(f, &a), 0);
  ASSERT_EQ(win_file_identity(d, &b), 0);
  EXPECT_TRUE(file_identity_equal(&a, &b));
  EXPECT_EQ(a.size, 1000u);
  char buf[16];
  uint64_t got = 0;
  EXPECT_EQ(file_read_at(d, 995, buf, 10, &got), ZARN_EIO);  // past the end
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(win_file_close(f), 0);
  EXPECT_EQ(win_file_close(d), 0);
  // A folder is no file: refused at the open (no backup semantics for folders here).
  EXPECT_NE(win_file_open_read(dir.path.c_str(), &f), 0);
}
#endif
