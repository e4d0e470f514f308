// Helpers shared by the boot service's start and its retirement.
#pragma once

#include <stdint.h>

#include "files/boot/boot_service.h"

inline int boot_fail(int32_t* error, int32_t code) {
  if (error) *error = code;
  return 0;
}

inline int32_t boot_or(int32_t code, int32_t fallback) { return code ? code : fallback; }

inline void boot_latch(int32_t* first, int32_t code) {
  if (*first == 0 && code != 0) *first = code;
}

// The bridge host's state through the neighbour table: 0, or its error (129 unbuilt).
int32_t boot_bridge_state(const BootService* service, BootBridgeState* out);
// 1 on the thread of the bridge host's HostContext.
int boot_on_owner(const BootService* service);
SourceWorker* boot_worker(const BootService* service);
// The archive set's error: its recorded error, else its status code, else 2 for a file
// that was not found, else 5.
int32_t boot_archive_error(const ArchiveSet* set);
