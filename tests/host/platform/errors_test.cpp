// The one map from this system's errno values to the project's status codes.
#include <errno.h>
#include <gtest/gtest.h>

#include "host/common/status.h"
#include "host/platform/errors.h"

TEST(PlatformErrors, ErrnoMap) {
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
  errno = ENOENT;
  EXPECT_EQ(platform_last_status(), ZARN_ENOENT);
}
