// The mutex and condition calls under every request channel, as a table a test can
// replace to make one of them fail. Timed waits are not here: they go through the
// runtime's time hooks (cond_wait_until and the untimed idle wait).
#pragma once

#include "host/platform/sync.h"

struct RequestChannelSync {
  int (*mutex_init)(PlatformMutex* mutex);
  int (*mutex_destroy)(PlatformMutex* mutex);
  int (*condattr_init)(PlatformCondAttr* attr);
  int (*condattr_set_clock)(PlatformCondAttr* attr);
  int (*condattr_destroy)(PlatformCondAttr* attr);
  int (*cond_init)(PlatformCond* cond, const PlatformCondAttr* attr);
  int (*cond_destroy)(PlatformCond* cond);
  int (*cond_broadcast)(PlatformCond* cond);
};

// Installs a table (null restores the platform's) and returns the one in force before.
// Install only while no channel operation runs.
const RequestChannelSync* request_channel_sync_install(const RequestChannelSync* sync);

// The platform's own table.
const RequestChannelSync* request_channel_sync_platform(void);
