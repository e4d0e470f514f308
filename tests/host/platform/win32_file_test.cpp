// The Windows behaviour of the file and folder calls where it differs from the other side
// by design: sharing modes instead of advisory locks, renames refused over a file held
// open, reparse points met as themselves, and failures through the one error map.
#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "host/common/status.h"
#include "host/platform/file.h"
#include "host/platform/folder.h"
#include "host/platform/save_fs.h"
#include "tests/support/files.h"

namespace {

std::u16string W(const std::string& s) {
  PlatformWChar* w = nullptr;
  EXPECT_EQ(platform_utf8_to_utf16(s.c_str(), &w), 0) << s;
  std::u16string r(w ? w : u"");
  free(w);
  return r;
}

// The "\\?\" form of a path of a temporary folder.
std::u16string long_form(const std::string& path) {
  std::u16string w = W(path);
  for (char16_t& c : w)
    if (c == u'/') c = u'\\';
  return u"\\\\?\\" + w;
}

struct Folder {
  TempDir dir{"win32"};
  PlatformHandle handle = PLATFORM_HANDLE_NONE;
  Folder() { EXPECT_EQ(platform_folder_open(long_form(dir.path).c_str(), &handle), 0); }
  ~Folder() { platform_handle_close(handle); }
};

std::string read_all(const std::string& path) {
  std::string s;
  EXPECT_TRUE(file_get(path, &s)) << path;
  return s;
}

// Makes link a junction (a folder mount point) to target; false when the file system
// offers none.
bool make_junction(const std::u16string& link, const std::u16string& target) {
  if (!CreateDirectoryW((const wchar_t*)link.c_str(), nullptr)) return false;
  HANDLE h = CreateFileW((const wchar_t*)link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The substitute name is the NT form of the target; the print name is left empty.
  std::u16string nt = u"\\??\\" + target.substr(4);
  size_t sub = nt.size() * 2;
  std::string buf(8 + 8 + sub + 2 + 2, '\0');
  auto put16 = [&](size_t at, uint16_t v) { memcpy(&buf[at], &v, 2); };
  uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  memcpy(&buf[0], &tag, 4);
  put16(4, (uint16_t)(buf.size() - 8));
  put16(8, 0);                       // substitute name offset
  put16(10, (uint16_t)sub);          // substitute name length
  put16(12, (uint16_t)(sub + 2));    // print name offset
  put16(14, 0);                      // print name length
  memcpy(&buf[16], nt.data(), sub);
  DWORD done = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), (DWORD)buf.size(), nullptr, 0, &done, nullptr);
  CloseHandle(h);
  return ok != 0;
}

}  // namespace

// Run only as a second process, by lock_in_other_process: takes the lock in the folder it is
// given and ends with the status as its exit code.
TEST(Win32Files, DISABLED_LockProbe) {
  const char* folder = getenv("ZARN_LOCK_PROBE_FOLDER");
  ASSERT_NE(folder, nullptr) << "run by InstanceLockSecondOpenIsBusy only";
  PlatformHandle dir = PLATFORM_HANDLE_NONE;
  int rc = platform_folder_open(long_form(folder).c_str(), &dir);
  PlatformHandle lock = PLATFORM_HANDLE_NONE;
  if (rc == 0) rc = platform_child_lock_open(dir, u"instance.lock", &lock);
  platform_handle_close(lock);
  platform_handle_close(dir);
  ExitProcess((UINT)rc);
}

// The status another process gets for the lock in folder; -1 when it cannot be run.
int lock_in_other_process(const std::string& folder) {
  wchar_t self[MAX_PATH + 1];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH + 1) == 0) return -1;
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_also_run_disabled_tests --gtest_filter=Win32Files.DISABLED_LockProbe";
  if (_putenv_s("ZARN_LOCK_PROBE_FOLDER", folder.c_str()) != 0) return -1;
  STARTUPINFOW start;
  memset(&start, 0, sizeof start);
  start.cb = sizeof start;
  PROCESS_INFORMATION process;
  BOOL ok = CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process);
  _putenv_s("ZARN_LOCK_PROBE_FOLDER", "");
  if (!ok) return -1;
  DWORD code = (DWORD)-1;
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.hProcess, &code)) {
    TerminateProcess(process.hProcess, 1);
    code = (DWORD)-1;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (int)code;
}

// The instance lock is an open without any sharing: a second open, in this process as in
// another, meets the sharing violation, which the map turns into 16 (never the raw 32).
TEST(Win32Files, InstanceLockSecondOpenIsBusy) {
  Folder f;
  PlatformHandle first = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_child_lock_open(f.handle, u"instance.lock", &first), 0);
  PlatformHandle second = 1;
  EXPECT_EQ(platform_child_lock_open(f.handle, u"instance.lock", &second), ZARN_EBUSY);
  EXPECT_EQ(second, PLATFORM_HANDLE_NONE);
  int exists = 0;
  EXPECT_EQ(platform_path_exists(long_form(f.dir.at("instance.lock")).c_str(), &exists), 0);
  EXPECT_EQ(exists, 1);
  // So does another process, a second instance.
  EXPECT_EQ(lock_in_other_process(f.dir.path), ZARN_EBUSY);
  ASSERT_EQ(platform_handle_close(first), 0);
  EXPECT_EQ(lock_in_other_process(f.dir.path), 0);
  // Once the holder is gone the lock is free again, though the file stays.
  ASSERT_EQ(platform_child_lock_open(f.handle, u"instance.lock", &first), 0);
  EXPECT_EQ(platform_handle_close(first), 0);
  // A folder in the lock's place is handed out and refused.
  ASSERT_TRUE(CreateDirectoryW((const wchar_t*)long_form(f.dir.at("taken")).c_str(), nullptr));
  EXPECT_NE(platform_child_lock_open(f.handle, u"taken", &first), 0);
  platform_handle_close(first);
}

// A file held open by a reader (read sharing only) cannot be replaced: the rename through
// the writer's handle is refused and both files stay as they were. Once the reader is
// gone, the same rename replaces it.
TEST(Win32Files, RenameOverAnOpenFileWaitsForItsReader) {
  Folder f;
  std::string target = f.dir.write("target", "old");
  PlatformHandle reader = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_file_open_read(long_form(target).c_str(), &reader), 0);
  PlatformHandle writer = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_child_create_new(f.handle, u"pending", &writer), 0);
  uint32_t done = 0;
  ASSERT_EQ(platform_file_write(writer, "new", 3, &done), 0);
  ASSERT_EQ(platform_file_flush(writer), 0);
  EXPECT_EQ(platform_child_rename(f.handle, writer, u"pending", u"target", 0), ZARN_EEXIST);
  EXPECT_EQ(platform_child_rename(f.handle, writer, u"pending", u"target", 1), ZARN_EACCES);
  EXPECT_EQ(read_all(target), "old");
  EXPECT_TRUE(file_exists(f.dir.at("pending")));
  // The name no longer denotes the held file: refused, nothing renamed.
  EXPECT_EQ(platform_child_rename(f.handle, writer, u"other", u"target", 1), ZARN_EIO);
  ASSERT_EQ(platform_handle_close(reader), 0);
  EXPECT_EQ(platform_child_rename(f.handle, writer, u"pending", u"target", 1), 0);
  EXPECT_EQ(platform_handle_close(writer), 0);
  EXPECT_EQ(read_all(target), "new");
  EXPECT_FALSE(file_exists(f.dir.at("pending")));
}

// A discarded file goes once its handle closes; a create over an existing name is 17.
TEST(Win32Files, DiscardThroughTheHandleAndCreateNew) {
  Folder f;
  PlatformHandle h = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_child_create_new(f.handle, u"scratch", &h), 0);
  PlatformHandle again = PLATFORM_HANDLE_NONE;
  EXPECT_EQ(platform_child_create_new(f.handle, u"scratch", &again), ZARN_EEXIST);
  // The writer may read back what it wrote through a second, shared open.
  uint32_t done = 0;
  ASSERT_EQ(platform_file_write(h, "abc", 3, &done), 0);
  PlatformHandle back = PLATFORM_HANDLE_NONE;
  uint64_t size = 0;
  ASSERT_EQ(platform_child_open_read(f.handle, u"scratch", &back, &size), 0);
  EXPECT_EQ(size, 3u);
  char buf[4] = {0};
  uint32_t got = 0;
  EXPECT_EQ(platform_file_read_once(back, 1, buf, 3, &got), 0);
  EXPECT_EQ(got, 2u);
  EXPECT_STREQ(buf, "bc");
  EXPECT_EQ(platform_file_read_once(back, 3, buf, 3, &got), 0);  // the end
  EXPECT_EQ(got, 0u);
  platform_handle_close(back);
  ASSERT_EQ(platform_child_discard(f.handle, h, u"scratch"), 0);
  ASSERT_EQ(platform_handle_close(h), 0);
  EXPECT_FALSE(file_exists(f.dir.at("scratch")));
  // Names that are not one plain component are refused before any call.
  for (const char16_t* bad : {u"", u".", u"..", u"a\\b", u"a/b", u"a:stream", u"a*", u"a?"}) {
    EXPECT_EQ(platform_child_create_new(f.handle, bad, &h), ZARN_EINVAL);
  }
}

// The import's writer: a "wb" stream over a duplicate of the held handle, the handle
// left open for the reopen, the rename and the discard.
TEST(Win32Files, StreamOverADuplicateLeavesTheHandleOpen) {
  Folder f;
  PlatformHandle h = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_child_create_new(f.handle, u"out.partial", &h), 0);
  FILE* stream = nullptr;
  ASSERT_EQ(platform_file_stream_open(h, &stream), 0);
  ASSERT_EQ(fwrite("header--body", 1, 12, stream), 12u);
  ASSERT_EQ(fseek(stream, 0, SEEK_SET), 0);
  ASSERT_EQ(fwrite("HEADER", 1, 6, stream), 6u);
  ASSERT_EQ(fclose(stream), 0);
  ASSERT_EQ(platform_file_flush(h), 0);
  PlatformFileInfo info;
  ASSERT_EQ(platform_file_info(h, &info), 0);
  EXPECT_EQ(info.type, PLATFORM_FILE_TYPE_DISK);
  EXPECT_EQ(info.size, 12u);
  EXPECT_EQ(info.attributes, 0u);
  ASSERT_EQ(platform_child_rename(f.handle, h, u"out.partial", u"out.pak", 0), 0);
  EXPECT_EQ(platform_handle_close(h), 0);
  EXPECT_EQ(read_all(f.dir.at("out.pak")), "HEADER--body");
  PlatformHandle event = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_read_event_create(&event), 0);
  EXPECT_NE(event, PLATFORM_HANDLE_NONE);
  EXPECT_EQ(platform_handle_close(event), 0);
}

// Failures come through the map with the project's codes.
TEST(Win32Files, FailuresAreMapped) {
  Folder f;
  PlatformHandle h = PLATFORM_HANDLE_NONE;
  EXPECT_EQ(platform_file_open_read(long_form(f.dir.at("missing")).c_str(), &h), ZARN_ENOENT);
  EXPECT_EQ(platform_folder_open(long_form(f.dir.at("missing/deeper")).c_str(), &h), ZARN_ENOENT);
  uint64_t size = 0;
  EXPECT_EQ(platform_child_open_read(f.handle, u"missing", &h, &size), ZARN_ENOENT);
  EXPECT_EQ(platform_handle_close((PlatformHandle)0x7FFFFFF0), ZARN_EBADF);
  int exists = 1;
  EXPECT_EQ(platform_path_exists(long_form(f.dir.at("missing/deeper")).c_str(), &exists), 0);
  EXPECT_EQ(exists, 0);
  // A file where a folder is wanted is refused with 22.
  f.dir.write("plain", "x");
  EXPECT_EQ(platform_folder_open_create(long_form(f.dir.at("plain")).c_str(), &h), ZARN_EINVAL);
  EXPECT_EQ(h, PLATFORM_HANDLE_NONE);
}

int collect(void* user, const char* name) {
  ((std::string*)user)->append(name).append(" ");
  return 0;
}

// The listing hands out plain files only, in UTF-8.
TEST(Win32Files, FolderListHasPlainFilesOnly) {
  Folder f;
  f.dir.write("a.iso", "x");
  // The C runtime's fopen takes the ANSI code page: the wide call makes the UTF-8 name.
  HANDLE h = CreateFileW((const wchar_t*)long_form(f.dir.at("\xc3\xa9.pak")).c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  ASSERT_TRUE(CreateDirectoryW((const wchar_t*)long_form(f.dir.at("sub.iso")).c_str(), nullptr));
  std::string names;
  ASSERT_EQ(platform_folder_list(long_form(f.dir.path).c_str(), collect, &names), 0);
  EXPECT_TRUE(names == "a.iso \xc3\xa9.pak " || names == "\xc3\xa9.pak a.iso ") << names;
  EXPECT_EQ(platform_folder_list(long_form(f.dir.at("missing")).c_str(), collect, &names), ZARN_ENOENT);
}

// The handles this process holds, probed one value at a time (Wine answers the handle
// count with 0); a small process's handles have small values.
DWORD handle_count() {
  DWORD n = 0;
  DWORD flags = 0;
  for (uintptr_t v = 4; v < 16384; v += 4)
    if (GetHandleInformation((HANDLE)v, &flags)) ++n;
  return n;
}

// Every call gives back what it opened, refusals and failures included.
TEST(Win32Files, CallsGiveBackTheirHandles) {
  Folder f;
  f.dir.write("plain", "x");
  PlatformHandle h = PLATFORM_HANDLE_NONE;
  ASSERT_EQ(platform_child_lock_open(f.handle, u"warm", &h), 0);  // first use of every call
  platform_handle_close(h);
  DWORD before = handle_count();
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(platform_folder_open_create(long_form(f.dir.at("plain")).c_str(), &h), ZARN_EINVAL);
    EXPECT_EQ(platform_file_open_read(long_form(f.dir.at("missing")).c_str(), &h), ZARN_ENOENT);
    uint64_t size = 0;
    EXPECT_EQ(platform_child_open_read(f.handle, u"plain", &h, &size), 0);
    EXPECT_EQ(platform_handle_close(h), 0);
    ASSERT_TRUE(CreateDirectoryW((const wchar_t*)long_form(f.dir.at("sub")).c_str(), nullptr));
    EXPECT_EQ(platform_child_open_read(f.handle, u"sub", &h, &size), ZARN_EINVAL);
    ASSERT_TRUE(RemoveDirectoryW((const wchar_t*)long_form(f.dir.at("sub")).c_str()));
    PlatformHandle w = PLATFORM_HANDLE_NONE;
    ASSERT_EQ(platform_child_create_new(f.handle, u"w", &w), 0);
    EXPECT_EQ(platform_child_rename(f.handle, w, u"other", u"x", 0), ZARN_EIO);
    EXPECT_EQ(platform_child_discard(f.handle, w, u"w"), 0);
    EXPECT_EQ(platform_handle_close(w), 0);
    PlatformSaveStat st;
    EXPECT_EQ(platform_save_stat_at(f.handle, "plain", &st), 0);
    int found = 0;
    EXPECT_EQ(platform_save_name_case(f.handle, "PLAIN", &found), ZARN_EILSEQ);
    PlatformHandle s = PLATFORM_HANDLE_NONE;
    EXPECT_EQ(platform_save_open_at(f.handle, "plain", PLATFORM_SAVE_OPEN_FOLDER, &s), ZARN_ENOTDIR);
  }
  EXPECT_EQ(handle_count(), before);
}

// A junction is met as itself: never followed as a folder to create in, a file to read or
// a save entry, though it points at a real folder.
TEST(Win32Files, JunctionIsNotFollowed) {
  Folder f;
  std::u16string target = long_form(f.dir.at("real"));
  ASSERT_TRUE(CreateDirectoryW((const wchar_t*)target.c_str(), nullptr));
  std::u16string link = long_form(f.dir.at("junction"));
  if (!make_junction(link, target)) {
    GTEST_SKIP() << "this file system (Wine's, here) makes no junctions: FSCTL_SET_REPARSE_POINT failed with Windows error "
                 << GetLastError();
  }
  DWORD a = GetFileAttributesW((const wchar_t*)link.c_str());
  ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
  if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) GTEST_SKIP() << "the junction carries no reparse-point attribute here";
  PlatformHandle h = PLATFORM_HANDLE_NONE;
  EXPECT_EQ(platform_folder_open_create(link.c_str(), &h), ZARN_EINVAL);
  EXPECT_EQ(platform_folder_child_open_create(f.handle, u"junction", &h), ZARN_EINVAL);
  EXPECT_EQ(platform_file_open_read(link.c_str(), &h), ZARN_EINVAL);
  PlatformSaveStat st;
  ASSERT_EQ(platform_save_stat_at(f.handle, "junction", &st), 0);
  EXPECT_EQ(st.kind, PLATFORM_SAVE_KIND_LINK);
  EXPECT_EQ(platform_save_open_at(f.handle, "junction", PLATFORM_SAVE_OPEN_FOLDER, &h), ZARN_ELOOP);
  EXPECT_EQ(h, PLATFORM_HANDLE_NONE);
  // Removing it removes the link, never the folder it points at.
  EXPECT_EQ(platform_save_remove_at(f.handle, "junction", 1), 0);
  EXPECT_NE(GetFileAttributesW((const wchar_t*)target.c_str()), INVALID_FILE_ATTRIBUTES);
}
#endif
