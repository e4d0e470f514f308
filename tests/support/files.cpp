/*
 * Gives tests temporary folders, links, file times, shared mappings and whole-file reads and
 * writes through one set of functions. The system calls are written twice, over Win32 and over
 * POSIX, and the helpers after the split build on either: folder_copy_files goes through
 * folder_list, file_get and write_file_bytes, which also carries TempDir::write and file_put.
 * Failures come back as false, -1 or an empty result where a function has one to give, but
 * temp_dir_make and file_put abort.
 */
#include "tests/support/files.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>

namespace {

std::wstring wide_of(const std::string& s) {
  // A length of -1 makes the count include the closing zero: "ab" gives 3, so the string is made 2
  // long. A failed conversion gives 0 and an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? (size_t)n - 1 : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  return w;
}

// The reverse of wide_of, with the same count that includes the closing zero.
std::string utf8_of(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? (size_t)n - 1 : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// Deep trees go past the classic path limit: every call takes the "\\?\" form.
std::wstring long_form(const std::string& path) {
  // Windows does not tidy paths in this form, so slashes are turned here and the path must be
  // absolute: "C:/t/a" becomes "\\?\C:\t\a". A path that already has the prefix does not get a
  // second one.
  std::wstring w = wide_of(path);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  if (w.rfind(L"\\\\?\\", 0) == 0) return w;
  return L"\\\\?\\" + w;
}

// Empties a folder before removing it, since RemoveDirectoryW takes only empty ones. A missing
// path is no error, and failed deletions are not reported.
void remove_tree(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return;
  // Folder links are not entered, so the walk stays inside the tree.
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring n = found.cFileName;
        // Following "." or ".." would recurse without end or climb out of the folder.
        if (n != L"." && n != L"..") remove_tree(path + L"\\" + n);
      } while (FindNextFileW(find, &found));
      // Closed before the removal below, because an open search handle keeps the folder in use.
      FindClose(find);
    }
  }
  // A read-only entry would refuse deletion. The attributes read earlier still tell folder from
  // file.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  // A link (a junction is a folder link) is removed itself, never what it points at.
  if (a & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(path.c_str());
  else DeleteFileW(path.c_str());
}

// Tells apart folders made by one process; the process id in the name tells processes apart.
std::atomic<unsigned> g_temp_serial{0};

}  // namespace

std::string temp_dir_make(const char* tag) {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  // When the buffer is too small the call returns the size it needs, so a large answer is a
  // failure too.
  if (n == 0 || n > MAX_PATH) abort();
  std::string root = utf8_of(base);
  if (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[96];
    // With tag "longpath", process 1234 and a first call, the name is "zarn-longpath-1234-1".
    snprintf(name, sizeof name, "zarn-%s-%lu-%u", tag, (unsigned long)GetCurrentProcessId(), ++g_temp_serial);
    std::string path = root + "\\" + name;
    if (CreateDirectoryW(long_form(path).c_str(), nullptr)) return path;
    // Only a name already taken is worth another serial; other errors would just repeat.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  abort();
}

void temp_dir_remove(const std::string& path) {
  // An empty path is ignored, so that the bare prefix is never handed to the removal.
  if (!path.empty()) remove_tree(long_form(path));
}

bool file_exists(const std::string& path) {
  // Looks at the name itself, so a link whose target is missing still exists.
  return GetFileAttributesW(long_form(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool folder_make(const std::string& path) { return CreateDirectoryW(long_form(path).c_str(), nullptr) != 0; }

namespace {

bool file_identity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  std::wstring wide = long_form(path);
  // No access rights are needed to read the identity, and the backup flag is what allows a folder
  // to be opened. Links are followed to their target.
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = GetFileInformationByHandle(h, info) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace

// Equal volume and file index mean one file, so two hard links, or a link and its target, compare
// equal. A path that cannot be opened matches nothing.
bool file_same(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return file_identity(a, &x) && file_identity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

bool file_hard_link(const std::string& from, const std::string& to) {
  // The Win32 call takes the new name first, the opposite of this function's order.
  return CreateHardLinkW(long_form(to).c_str(), long_form(from).c_str(), nullptr) != 0;
}

bool file_symlink(const std::string& target, const std::string& link) {
  // Not put in long form: the target is stored in the link, and a relative one has to stay
  // relative.
  std::wstring wide_target = wide_of(target);
  for (wchar_t& c : wide_target) c = c == L'/' ? L'\\' : c;
  // A link to a folder says so when it is made.
  bool absolute = target.size() > 1 && (target[1] == ':' || target[0] == '/' || target[0] == '\\');
  // A relative target counts from the link's folder, not the current one: link "C:/t/l" with
  // target "b" is looked up as "C:/t/b". A target that does not exist yet gives a file link.
  std::string seen_from = absolute ? target : link.substr(0, link.find_last_of("/\\") + 1) + target;
  DWORD attributes = GetFileAttributesW(long_form(seen_from).c_str());
  // Lets an ordinary account make links where Windows is in developer mode.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  if (!CreateSymbolicLinkW(long_form(link).c_str(), wide_target.c_str(), flags)) return false;
  return GetFileAttributesW(long_form(link).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A FILETIME counts 100 ns steps since 1601.
static const int64_t kFiletimeEpochSeconds = 11644473600;

int64_t file_write_time(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(long_form(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  uint64_t ticks = ((uint64_t)data.ftLastWriteTime.dwHighDateTime << 32) | data.ftLastWriteTime.dwLowDateTime;
  // Ten million steps make a second, and fractions are dropped: 116444736010000000 steps are
  // 11644473601 s, which is 1 s after the 1970 epoch.
  return (int64_t)(ticks / 10000000) - kFiletimeEpochSeconds;
}

bool file_set_write_time(const std::string& path, int64_t seconds) {
  HANDLE h = CreateFileW(long_form(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The inverse of file_write_time, so a whole second set here reads back unchanged. The creation
  // and access times are passed as null and stay as they are.
  uint64_t ticks = (uint64_t)(seconds + kFiletimeEpochSeconds) * 10000000;
  FILETIME t = {(DWORD)ticks, (DWORD)(ticks >> 32)};
  bool ok = SetFileTime(h, nullptr, nullptr, &t) != 0;
  CloseHandle(h);
  return ok;
}

bool file_map_shared(const std::string& path, size_t size, FileMapping* map) {
  *map = FileMapping();
  HANDLE file = CreateFileW(long_form(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Zero sizes take the file's current length, so the file must already have content; an empty one
  // cannot be mapped.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  void* bytes = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size) : nullptr;
  // On failure whatever was opened is closed and the map stays in its reset state, so there is
  // nothing to unmap.
  if (!bytes) {
    if (mapping) CloseHandle(mapping);
    CloseHandle(file);
    return false;
  }
  map->bytes = bytes;
  map->size = size;
  // Both handles now belong to the map and stay open until file_unmap.
  map->file = file;
  map->mapping = mapping;
  return true;
}

// Releases the view before the handles under it. Null fields are skipped and the map is reset, so
// a second call does nothing.
void file_unmap(FileMapping* map) {
  if (map->bytes) UnmapViewOfFile(map->bytes);
  if (map->mapping) CloseHandle((HANDLE)map->mapping);
  if (map->file) CloseHandle((HANDLE)map->file);
  *map = FileMapping();
}

#else
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Returns 0 even when the removal fails, so the walk goes on to the remaining entries.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

}  // namespace

std::string temp_dir_make(const char* tag) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/zarn-" + tag + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable copy ending in zero.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) abort();
  return std::string(buf.data());
}

void temp_dir_remove(const std::string& path) {
  // FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed;
  // FTW_PHYS keeps the walk from following links. At most 16 folders are held open.
  if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

bool file_same(const std::string& a, const std::string& b) {
  struct stat x, y;
  // stat follows links; the same device and inode mean the same file.
  return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool folder_make(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

bool file_hard_link(const std::string& from, const std::string& to) { return link(from.c_str(), to.c_str()) == 0; }

bool file_symlink(const std::string& target, const std::string& link) {
  // The target is stored as plain text and need not exist.
  return symlink(target.c_str(), link.c_str()) == 0;
}

int64_t file_write_time(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_mtim.tv_sec : -1;
}

bool file_set_write_time(const std::string& path, int64_t seconds) {
  // The first entry is the access time, left alone by UTIME_OMIT; the second is the write time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {(time_t)seconds, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool file_map_shared(const std::string& path, size_t size, FileMapping* map) {
  *map = FileMapping();
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  // MAP_SHARED carries writes through to the file. A size of 0 fails, and touching pages wholly
  // past the end of the file raises SIGBUS, so size should fit the file.
  void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);  // the mapping keeps the file
  if (bytes == MAP_FAILED) return false;
  map->bytes = bytes;
  map->size = size;
  return true;
}

void file_unmap(FileMapping* map) {
  if (map->bytes) munmap(map->bytes, map->size);
  *map = FileMapping();
}
#endif

bool path_names(const std::string& path, const std::string& expected) {
#if defined(_WIN32)
  // One file can be spelled several ways here, so identity is compared and both paths must exist.
  // The other branch compares text alone.
  return file_same(path, expected);
#else
  return path == expected;
#endif
}

bool long_final_paths(void) {
#if defined(_WIN32)
  // Worked out on the first call and kept, so the folders are built once per process.
  static const bool answer = [] {
    TempDir dir("longpath");
    std::string deep = dir.path;
    // Each level adds 61 characters: from a 40-character folder, four levels reach 284 and the
    // fifth 345, well past the classic limit of 260.
    while (deep.size() < 300) {
      deep += "/" + std::string(60, 'd');
      if (!folder_make(deep)) return false;
    }
    HANDLE h = CreateFileW(long_form(deep).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    wchar_t name[1024];
    DWORD n = GetFinalPathNameByHandleW(h, name, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    // 0 is a failure, and 1024 or more means the name did not fit.
    return n > 0 && n < 1024;
  }();
  return answer;
#else
  return true;
#endif
}

// On Windows a refused link is left to the caller to handle; elsewhere it is also recorded as a
// test failure.
bool file_symlink_for_case(const std::string& target, const std::string& link) {
  bool made = file_symlink(target, link);
#if !defined(_WIN32)
  EXPECT_TRUE(made) << link;
#endif
  return made;
}

bool file_write_at(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  // Drops any old content. Offset 4 with 3 bytes gives a file 7 long, the first 4 never written;
  // with no bytes the file stays empty, whatever the offset.
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
#if defined(_WIN32)
  // The 64-bit seek is needed because long has 32 bits on Windows.
  bool placed = _fseeki64(f, (long long)offset, SEEK_SET) == 0;
#else
  bool placed = fseeko(f, (off_t)offset, SEEK_SET) == 0;
#endif
  bool ok = placed && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closes first, so the file is closed even after a failed write, and an error in the last flush
  // counts.
  return fclose(f) == 0 && ok;
}

bool folder_copy_files(const std::string& from, const std::string& to) {
  // The destination must not exist yet. A failure further on leaves the files copied so far in
  // place.
  if (!folder_make(to)) return false;
  for (const std::string& name : folder_list(from)) {
    std::string bytes;
    if (!file_get(from + "/" + name, &bytes)) return false;
    if (!write_file_bytes(to + "/" + name, std::vector<uint8_t>(bytes.begin(), bytes.end()))) return false;
  }
  return true;
}

std::string TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::string p = at(name);
  // A failed write is recorded as a test failure, but the path is still returned.
  EXPECT_TRUE(write_file_bytes(p, bytes)) << p;
  return p;
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  return write(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

bool write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  // An empty vector may have a null data pointer, so fwrite is not called for it.
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

void file_put(const std::string& path, const std::string& bytes) {
  if (!write_file_bytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()))) abort();
}

bool file_get(const std::string& path, std::string* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  // If the file cannot be opened, the caller's string keeps its old content; it is cleared only
  // after this.
  if (!f) return false;
  bytes->clear();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
  fclose(f);
  return true;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::string s;
  // A missing file and an empty one look the same to the caller.
  if (!file_get(path, &s)) return {};
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<std::string> folder_list(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (!d) return names;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  // readdir gives no fixed order; sorting makes the lists comparable between runs and systems.
  std::sort(names.begin(), names.end());
  return names;
}

std::string folder_names(const std::string& path) {
  std::string r;
  // Files "b" and "a" give "a b"; an empty or unreadable folder gives an empty string.
  for (const auto& n : folder_list(path)) r += (r.empty() ? "" : " ") + n;
  return r;
}
