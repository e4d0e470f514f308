/*
 * Runs Windows path conversion over tables of strings, then exercises the file layer on real
 * files. The LongPath tests pass the current folder in as an argument, and U turns each accepted
 * result back to UTF-8 for comparison. The tests under the platform check build links, a pipe and
 * a locked file in a temporary folder and check what path resolving, opening, identity, reading
 * and renaming make of them. Strings handed back belong to the caller and are released with free,
 * files with win_file_close. Steps within a test build on earlier ones, so their order matters.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/common/status.h"
#include "host/platform/file.h"
#include "host/winfile/long_path.h"
#include "host/winfile/win_file.h"
#include "tests/support/deep_folder.h"
#include "tests/support/files.h"

namespace {

// A fatal ASSERT cannot be used in a function that returns a value, hence EXPECT. If the
// conversion fails and w stays null, the result is an empty string instead of a read through null.
std::u16string W(const char* s) {
  PlatformWChar* w = nullptr;
  EXPECT_EQ(platform_utf8_to_utf16(s, &w), 0) << s;
  std::u16string r(w ? w : u"");
  free(w);
  return r;
}

std::string U(const PlatformWChar* w) {
  char* s = nullptr;
  EXPECT_EQ(platform_utf16_to_utf8(w, &s), 0);
  std::string r(s ? s : "");
  free(s);
  return r;
}


}  // namespace

TEST(LongPath, ConvertsAndRefusesLikeWindows) {
  const std::u16string cwd = u"D:\\work";
  struct Case {
    const char* in;
    int rc;
    const char* out;
  } cases[] = {
      {"C:/games/disc.iso", 0, "\\\\?\\C:\\games\\disc.iso"},
      {"\\\\server\\share\\disc.iso", 0, "\\\\?\\UNC\\server\\share\\disc.iso"},
      {"\\\\?\\UNC\\server\\share\\x", 0, "\\\\?\\UNC\\server\\share\\x"},
      {"\\\\?\\unc\\server\\share\\x", 0, "\\\\?\\UNC\\server\\share\\x"},
      {"C:\\a\\..\\b\\.\\c.iso", 0, "\\\\?\\C:\\b\\c.iso"},
      {"disc.iso", 0, "\\\\?\\D:\\work\\disc.iso"},
      {"\\top\\disc.iso", 0, "\\\\?\\D:\\top\\disc.iso"},
      {"C:\\COM0x", 0, "\\\\?\\C:\\COM0x"},
      {"C:\\console", 0, "\\\\?\\C:\\console"},
      {"C:\\.config", 0, "\\\\?\\C:\\.config"},
      {"\\\\server\\share", ZARN_EINVAL, nullptr},
      {"C:\\", ZARN_EINVAL, nullptr},
      {"C:\\dir\\", ZARN_EINVAL, nullptr},
      {"\\\\?\\C:\\a.", ZARN_EINVAL, nullptr},
      {"\\\\?\\relative\\x", ZARN_EINVAL, nullptr},
      {"C:\\a:b", ZARN_EINVAL, nullptr},
      {"C:\\nul.txt", ZARN_EINVAL, nullptr},
      {"C:\\COM1", ZARN_EINVAL, nullptr},
      {"C:\\lpt\xc2\xb9", ZARN_EINVAL, nullptr},
      {"C:\\con .txt", ZARN_EINVAL, nullptr},
      {"C:\\a\\b|c", ZARN_EINVAL, nullptr},
      {"C:\\a\x01" "b", ZARN_EINVAL, nullptr},
      {"C:\\bad\xff", ZARN_EILSEQ, nullptr},
  };
  for (const Case& c : cases) {
    PlatformWChar* out = nullptr;
    int rc = win_long_path_from_utf8(c.in, (const PlatformWChar*)cwd.c_str(), &out);
    EXPECT_EQ(rc, c.rc) << c.in;
    // A null expected text marks a refusal, which must leave the output null as well as return its
    // code.
    if (c.out) {
      ASSERT_NE(out, nullptr) << c.in;
      EXPECT_EQ(U(out), c.out) << c.in;
    } else {
      EXPECT_EQ(out, nullptr) << c.in;
    }
    // free accepts null, so refused rows need no branch of their own.
    free(out);
  }
}

TEST(LongPath, FullFormLengthLimit) {
  const std::u16string cwd = u"C:\\";
  // "C:\" + name: the full form with terminator is 4 + n characters.
  for (size_t n : {(size_t)32756, (size_t)32757}) {
    std::string path = "C:\\" + std::string(n, 'a');
    PlatformWChar* out = nullptr;
    int rc = win_long_path_from_utf8(path.c_str(), (const PlatformWChar*)cwd.c_str(), &out);
    EXPECT_EQ(rc, n == 32756 ? 0 : ZARN_ENAMETOOLONG) << n;
    free(out);
  }
}

TEST(LongPath, DeviceNames) {
  // Case, an extension and a trailing blank do not hide a device name. The digit may be 0, as in
  // lpt0, or a superscript one, which is what the two escaped bytes encode in UTF-8.
  const char* devices[] = {"CON", "nul", "Prn.txt", "aux ", "COM9", "lpt0.log", "com\xc2\xb3"};
  // COM needs exactly one digit after it, so both COM and COM10 are plain, and a leading dot makes
  // .aux an ordinary name.
  const char* plain[] = {"CONX", "COM", "COM10", ".aux", "nulx.txt", "lptA"};
  for (const char* d : devices) {
    std::u16string w = W(d);
    EXPECT_TRUE(win_path_component_is_device((const PlatformWChar*)w.c_str(), w.size())) << d;
  }
  for (const char* p : plain) {
    std::u16string w = W(p);
    EXPECT_FALSE(win_path_component_is_device((const PlatformWChar*)w.c_str(), w.size())) << p;
  }
}

#if !defined(_WIN32)  // links, fifos and modes of this side; the Windows side has its own tests
TEST(Utf8ToLongPath, ResolvedHereStrictAndLimited) {
  TempDir dir("winfile");
  // The temporary folder may itself lie behind a link. The function returns resolved paths, so the
  // expected text has to start from the resolved base.
  char* base = realpath(dir.path.c_str(), nullptr);
  ASSERT_NE(base, nullptr);
  std::string real = base;
  free(base);
  ASSERT_TRUE(folder_make(dir.at("real")));
  ASSERT_TRUE(folder_make(dir.at("real/sub")));
  ASSERT_EQ(symlink("real/sub", dir.at("link").c_str()), 0);
  char* out = nullptr;
  // ".." after the link is the link target's parent, as an open resolves it.
  ASSERT_EQ(utf8_to_long_path(dir.at("link/../game.iso").c_str(), &out), 0);
  // Folding the text alone would drop link/.. and give game.iso directly under the base. The file
  // does not exist, so a missing last name is accepted, while the missing folder in none/x below
  // is not.
  EXPECT_EQ(std::string(out), real + "/real/game.iso");
  free(out);
  out = nullptr;
  EXPECT_EQ(utf8_to_long_path(dir.at("real/").c_str(), &out), ZARN_EINVAL);
  EXPECT_EQ(utf8_to_long_path(dir.at("none/x").c_str(), &out), ZARN_ENOENT);
  // The bytes c0 af are an overlong encoding of a slash, which strict UTF-8 forbids.
  EXPECT_EQ(utf8_to_long_path("/bad\xc0\xaf", &out), ZARN_EILSEQ);
  EXPECT_EQ(utf8_to_long_path("", &out), ZARN_EINVAL);
  EXPECT_EQ(out, nullptr);

  // The file layer's own limit holds beyond the kernel's: 32,760 units with the terminator
  // pass, one more is 38.
  std::string deep = deep_folder_make(real, WIN_LONG_PATH_FULL_LIMIT - 40);
  // The folder, a slash and the name add up to the limit minus 2. The terminator brings that to
  // the limit minus 1, the largest size accepted.
  std::string fits = deep + "/" + std::string(WIN_LONG_PATH_FULL_LIMIT - 2 - deep.size() - 1, 'n');
  ASSERT_EQ(fits.size() + 1, (size_t)WIN_LONG_PATH_FULL_LIMIT - 1);
  ASSERT_EQ(utf8_to_long_path(fits.c_str(), &out), 0);
  EXPECT_EQ(std::string(out), fits);
  free(out);
  out = nullptr;
  EXPECT_EQ(utf8_to_long_path((fits + "n").c_str(), &out), ZARN_ENAMETOOLONG);
  EXPECT_EQ(out, nullptr);
}

TEST(WinFile, ReadsIdentityAndRefusals) {
  TempDir dir("winfile");
  std::string contents(100000, 0);
  // Because 7 is odd, the pattern runs through all 256 byte values before it repeats, so a read
  // from a slightly wrong offset would not compare equal.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = (char)(i * 7);
  std::string path = dir.write("data.bin", contents);

  WinFile* f = nullptr;
  ASSERT_EQ(win_file_open_read(path.c_str(), &f), 0);
  FileIdentity a;
  ASSERT_EQ(win_file_identity(f, &a), 0);
  EXPECT_EQ(a.size, contents.size());
  std::string buf(contents.size(), 0);
  uint64_t done = 1;
  EXPECT_EQ(file_read_at(f, 0, buf.data(), buf.size(), &done), 0);
  EXPECT_EQ(done, contents.size());
  EXPECT_EQ(buf, contents);
  EXPECT_EQ(file_read_at(f, 5, buf.data(), 0, &done), 0);
  EXPECT_EQ(done, 0u);
  // Past the end: the transfer of 0 bytes is a failure, with what was read reported.
  EXPECT_EQ(file_read_at(f, contents.size() - 10, buf.data(), 20, &done), ZARN_EIO);
  EXPECT_EQ(done, 10u);

  // A duplicate reads on its own and has the same identity.
  WinFile* d = nullptr;
  ASSERT_EQ(win_file_duplicate(f, &d), 0);
  FileIdentity b;
  ASSERT_EQ(win_file_identity(d, &b), 0);
  EXPECT_TRUE(file_identity_equal(&a, &b));
  EXPECT_EQ(win_file_close(f), 0);
  // The original is already closed, so this read succeeds only if the duplicate holds a handle of
  // its own.
  EXPECT_EQ(file_read_at(d, 1, buf.data(), 1, &done), 0);
  EXPECT_EQ(buf[0], contents[1]);

  // A new write changes the identity.
  usleep(2000);
  // Mode r+b overwrites the first byte without truncating. The size stays 100,000, so the identity
  // has to differ in something else.
  FILE* w = fopen(path.c_str(), "r+b");
  fputc('x', w);
  fclose(w);
  ASSERT_EQ(win_file_identity(d, &b), 0);
  EXPECT_FALSE(file_identity_equal(&a, &b));
  EXPECT_EQ(win_file_close(d), 0);

  EXPECT_EQ(win_file_open_read((dir.path + "/missing").c_str(), &f), ZARN_ENOENT);
  // f still held the closed file's pointer, so null here shows that a failed open clears it.
  EXPECT_EQ(f, nullptr);

  // A folder opens here but has no file identity; a link is refused as itself.
  ASSERT_EQ(win_file_open_read(dir.path.c_str(), &f), 0);
  EXPECT_EQ(win_file_identity(f, &b), ZARN_EINVAL);
  FileIdentity r;
  EXPECT_EQ(media_result_kind(win_file_identity_result(f, &r)), 7u);
  EXPECT_EQ(media_result_errno(win_file_identity_result(f, &r)), ZARN_EINVAL);
  // A null file is reported as a different kind (1) from a folder (7), so callers can tell the two
  // apart.
  EXPECT_EQ(media_result_kind(win_file_identity_result(nullptr, &r)), 1u);
  win_file_close(f);
  std::string link = dir.path + "/link";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(win_file_open_read(link.c_str(), &f), ZARN_EINVAL);

  // A pipe neither blocks the open nor passes as a file.
  std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Nobody has the pipe open for writing, so an ordinary blocking open for reading would hang
  // here.
  ASSERT_EQ(win_file_open_read(fifo.c_str(), &f), 0);
  EXPECT_EQ(win_file_identity(f, &b), ZARN_EINVAL);
  win_file_close(f);

  // Root may open a file whatever its mode bits say, so the refusal can't be provoked there.
  if (geteuid() != 0) {
    std::string locked = dir.write("locked", "x");
    chmod(locked.c_str(), 0);
    EXPECT_EQ(win_file_open_read(locked.c_str(), &f), ZARN_EACCES);
  }
}

TEST(WinFile, RenameByHandleAndInFolder) {
  TempDir dir("winfile");
  std::string a = dir.write("a", "first");
  std::string b = dir.write("b", "second");
  WinFile* f = nullptr;
  ASSERT_EQ(win_file_open_read(a.c_str(), &f), 0);
  // The last argument permits replacing an existing target. The same handle then follows the file
  // from a to b and on to c.
  EXPECT_EQ(file_rename_by_handle(f->handle, b.c_str(), 0), ZARN_EEXIST);
  EXPECT_EQ(file_rename_by_handle(f->handle, b.c_str(), 1), 0);
  EXPECT_NE(access(a.c_str(), F_OK), 0);
  std::string c = dir.path + "/c";
  EXPECT_EQ(file_rename_by_handle(f->handle, c.c_str(), 0), 0);
  win_file_close(f);
  FILE* in = fopen(c.c_str(), "rb");
  // The zero fill ends the text after the 5 bytes read, which EXPECT_STREQ relies on.
  char text[16] = {0};
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(fread(text, 1, sizeof(text), in), 5u);
  fclose(in);
  EXPECT_STREQ(text, "first");
}
#endif
