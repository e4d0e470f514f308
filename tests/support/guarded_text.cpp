/*
 * Maps two adjacent pages, makes the second inaccessible and copies the text so that its last byte
 * is the last of the first page. The destructor releases both pages.
 */
#include "tests/support/guarded_text.h"

#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

static size_t page_size() {
#ifdef _WIN32
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return (size_t)sysconf(_SC_PAGESIZE);
#endif
}

GuardedText::~GuardedText() {
  if (!base) return;
#ifdef _WIN32
  VirtualFree(base, 0, MEM_RELEASE);
#else
  munmap(base, span);
#endif
}

bool GuardedText::place(const std::string& bytes) {
  size_t page = page_size();
  // One placement per object, because a second would lose the first mapping.
  if (base || bytes.size() > page) return false;
  span = 2 * page;
#ifdef _WIN32
  base = (char*)VirtualAlloc(nullptr, span, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!base) return false;
  DWORD old;
  if (!VirtualProtect(base + page, page, PAGE_NOACCESS, &old)) return false;
#else
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  base = (char*)p;
  if (mprotect(base + page, page, PROT_NONE) != 0) return false;
#endif
  // With 4096-byte pages, 10 bytes start at offset 4086; empty text points at the inaccessible
  // page itself.
  char* start = base + page - bytes.size();
  if (!bytes.empty()) memcpy(start, bytes.data(), bytes.size());
  data = start;
  size = bytes.size();
  return true;
}
