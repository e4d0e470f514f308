// The two fixed maps to the project's status codes: this system's errno values and the
// Windows system errors.
#include <errno.h>
#include <gtest/gtest.h>

#include "host/common/status.h"
#include "host/platform/errors.h"

#if defined(_WIN32)
// The Windows runtime numbers its errno values as the program does: they pass through.
TEST(PlatformErrors, ErrnoMap) {
  // The literals are the Windows runtime's own numbers. The exception to passing through is 0,
  // which becomes ZARN_EIO: a call that failed without setting errno must not look like success.
  struct Case {
    int host;
    int expected;
  } cases[] = {
      {0, ZARN_EIO},        {ENOENT, ZARN_ENOENT},    {EACCES, ZARN_EACCES},   {EBUSY, ZARN_EBUSY},
      {EDEADLK, 36},        {ENAMETOOLONG, 38},       {ENOTEMPTY, 41},         {EILSEQ, ZARN_EILSEQ},
      {ECANCELED, 105},     {ELOOP, 114},             {ENOTSUP, 129},          {EOVERFLOW, 132},
      {ETIMEDOUT, 138},
  };
  for (const Case& c : cases) EXPECT_EQ(platform_status_from_errno(c.host), c.expected) << c.host;
  errno = ENOENT;
  EXPECT_EQ(platform_last_status(), ZARN_ENOENT);
}
#else
TEST(PlatformErrors, ErrnoMap) {
  // Several host values may share one status: EPERM joins EACCES, and EDQUOT joins ENOSPC. Values
  // outside the map, such as ECONNRESET, fall back to ZARN_EIO, as does 0.
  struct Case {
    int host;
    int expected;
  } cases[] = {
      {0, ZARN_EIO},           {ENOENT, ZARN_ENOENT},     {EPERM, ZARN_EACCES},      {EACCES, ZARN_EACCES},
      {EBADF, ZARN_EBADF},     {ENOMEM, ZARN_ENOMEM},     {EEXIST, ZARN_EEXIST},     {EXDEV, ZARN_EXDEV},
      {ENOTDIR, ZARN_ENOTDIR}, {EISDIR, ZARN_EISDIR},     {EINVAL, ZARN_EINVAL},     {ENOSPC, ZARN_ENOSPC},
      {EDQUOT, ZARN_ENOSPC},   {EROFS, ZARN_EROFS},       {EMLINK, ZARN_EMLINK},     {EBUSY, ZARN_EBUSY},
      // The numbers that differ between this system and the Windows runtime.
      {EDEADLK, 36},           {ENAMETOOLONG, 38},        {ENOTEMPTY, 41},           {ELOOP, 114},
      {ETIMEDOUT, 138},        {EOPNOTSUPP, 129},         {EILSEQ, ZARN_EIO},        {ECONNRESET, ZARN_EIO},
  };
  for (const Case& c : cases) EXPECT_EQ(platform_status_from_errno(c.host), c.expected) << c.host;
  // errno is set directly before the call, since other library calls in between could change it.
  errno = ENOENT;
  EXPECT_EQ(platform_last_status(), ZARN_ENOENT);
}
#endif

TEST(PlatformErrors, WindowsErrorMap) {
  // The map takes a plain number and needs no Windows header, so it is tested on every system.
  // Several errors share a result, as 2, 3 and 15 all give 2, while 0, 1, 1450 and 0xFFFFFFFF give
  // the general 5.
  struct Case {
    uint32_t win;
    int expected;
  } cases[] = {
      {2, 2},    {3, 2},    {15, 2},   {4, 24},   {5, 13},   {6, 9},     {8, 12},  {14, 12},
      {17, 18},  {19, 30},  {32, 16},  {33, 16},  {39, 28},  {112, 28},  {50, 129}, {80, 17},
      {183, 17}, {87, 22},  {123, 22}, {145, 41}, {206, 38}, {223, 27},  {267, 20}, {995, 105},
      {1113, 42}, {0, 5},   {1, 5},    {1450, 5}, {0xFFFFFFFFu, 5}};
  for (const Case& c : cases) EXPECT_EQ(win32_error_to_errno(c.win), c.expected) << c.win;
}
