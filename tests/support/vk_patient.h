// The dispatch table the Vulkan tests run under: the loader's, except that a wait for the
// GPU that runs out of its time goes on waiting, for up to four minutes in all. A loaded
// machine can take longer than the renderer's own 5 s bound to finish a test's small
// submission; the tests that mean a timeout inject it through the wrapper above this table.
#pragma once

#include "vulkan/device/vk_dispatch.h"

const VulkanDispatch* vk_patient_dispatch(void);

// Puts the table in force where the loader's is (once per process, before any Vulkan call).
void vk_patient_install(void);

// Waits that went on after their own time ran out, since the process started.
unsigned long vk_patient_extended_waits(void);
