// The default-device watcher: a reference-counted endpoint notification object that signals
// its change event when the default render device of the console role changes.
#pragma once

#include <windows.h>

#include <mmdeviceapi.h>

// A watcher with a count of 1 and its own auto-reset change event; null when the event or
// the memory cannot be had. The last Release closes the event and frees the watcher.
IMMNotificationClient* endpoint_watcher_create(void);
// The watcher's change event (owned by the watcher).
HANDLE endpoint_watcher_event(IMMNotificationClient* watcher);
// Watchers alive in the process, for tests.
long endpoint_watcher_live(void);
