#include "host/platform/interrupt.h"

#include <atomic>

#include "host/platform/win32/win32_util.h"

namespace {

std::atomic<int> g_pending{0};

// Runs on a thread of its own. Ctrl+C and Ctrl+Break are answered as handled; a closed
// console, a log-off or a shut-down ends the process once the handler returns, so those
// give the program a moment to reach its next check first.
BOOL WINAPI on_console_event(DWORD event) {
  g_pending.store(1, std::memory_order_relaxed);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(2000);
  return TRUE;
}

}  // namespace

int platform_interrupt_catch(void) {
  if (!SetConsoleCtrlHandler(on_console_event, TRUE)) return win32_last_status();
  return ZARN_OK;
}

int platform_interrupt_pending(void) { return g_pending.load(std::memory_order_relaxed); }
