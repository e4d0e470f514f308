// Temporary folders and whole-file helpers for tests and benchmarks.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// A fresh folder under $TMPDIR (or /tmp) named after tag; aborts when none can be made.
std::string temp_dir_make(const char* tag);
// Removes the folder and everything below it; links are removed, never followed.
void temp_dir_remove(const std::string& path);

// A temporary folder that lives as long as the object.
struct TempDir {
  std::string path;
  explicit TempDir(const char* tag) : path(temp_dir_make(tag)) {}
  ~TempDir() { temp_dir_remove(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string at(const std::string& name) const { return path + "/" + name; }
  // Writes a file in the folder and returns its path; a failed write fails the test.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::string write(const std::string& name, const std::string& bytes) const;
};

// Writes bytes to a file (replacing it); false on failure.
bool write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes bytes to a file (replacing it); aborts on failure.
void file_put(const std::string& path, const std::string& bytes);
bool file_get(const std::string& path, std::string* bytes);
// The whole file, or nothing when it cannot be read.
std::vector<uint8_t> file_bytes(const std::string& path);
// True when anything, even a dangling link, has the name.
bool file_exists(const std::string& path);
// True when both paths name one existing file (whatever form each path takes).
bool file_same(const std::string& a, const std::string& b);
// A new folder (mode 0755 where folders have modes); false when it cannot be made.
bool folder_make(const std::string& path);
// A second name for the file; false where the file system has no hard links.
bool file_hard_link(const std::string& from, const std::string& to);
// A symbolic link at link to target (as written: a relative target is relative to link's
// folder); false where none can be made (Wine answers yes and makes none, Windows needs a
// privilege or developer mode).
bool file_symlink(const std::string& target, const std::string& link);
// True when path names the existing file or folder expected names: the same text on POSIX;
// on Windows the same file, since the system gives back its own form of a path.
bool path_names(const std::string& path, const std::string& expected);
// True when the system names an open folder whose path is longer than the classic limit of
// 260 characters (Windows does; Wine's final-path query fails past it); always on POSIX.
bool long_final_paths(void);
// file_symlink for a test's case that needs the link: a failure fails the test where links
// can always be made (POSIX); on Windows it answers false and the case is left out.
bool file_symlink_for_case(const std::string& target, const std::string& link);
// A new folder to with a copy of every file in from (which holds only files); false when
// any step failed.
bool folder_copy_files(const std::string& from, const std::string& to);
// Writes bytes at offset into a new file (replacing it), sparse where the file system
// allows; false on failure.
bool file_write_at(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
// The file's last-write time in whole seconds since 1970 (-1 when it has none), and setting
// it (false on failure).
int64_t file_write_time(const std::string& path);
bool file_set_write_time(const std::string& path, int64_t seconds);
// A writable mapping of the file's first size bytes shared with the file: writes through it
// reach the file as the system's own mapped writes do.
struct FileMapping {
  void* bytes = nullptr;
  size_t size = 0;
  void* file = nullptr;     // Windows: the file and mapping handles
  void* mapping = nullptr;
};
bool file_map_shared(const std::string& path, size_t size, FileMapping* map);
void file_unmap(FileMapping* map);
// The names in a folder (no "." and ".."), sorted; folder_names joins them with blanks.
std::vector<std::string> folder_list(const std::string& path);
std::string folder_names(const std::string& path);
