#include "tests/support/deep_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

std::string deep_folder_make(const std::string& base, size_t length) {
  if (base.size() + 2 > length) abort();
  int dir = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) abort();
  std::string path = base;
  while (path.size() < length) {
    // Each step adds "/" and a name of up to 200 bytes; the last one takes what is left,
    // never leaving a remainder too short for a separator and a name.
    size_t left = length - path.size() - 1;
    size_t n = left <= 200 ? left : (left - 200 < 2 ? 100 : 200);
    std::string name(n, 'd');
    if (mkdirat(dir, name.c_str(), 0755) != 0) abort();
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) abort();
    close(dir);
    dir = next;
    path += "/" + name;
  }
  close(dir);
  return path;
}
