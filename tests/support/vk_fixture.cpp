/*
 * Prepares a process for Vulkan tests and supplies a device fixture and a hidden window to make
 * surfaces from. Outside Windows, vk_test_environment steers the Vulkan loader to a default driver
 * and the validation layer, whose errors go to a log file. A global gtest environment reads that
 * log after the last test and fails the run if it holds anything. VkDeviceTest opens an instance
 * and device for each test and closes them afterwards.
 */
#include "tests/support/vk_fixture.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include "host/runtime/host_thread.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/vk_patient.h"
#include "tests/support/window_driver.h"

namespace {

std::string g_log_path;
std::string g_settings_path;

// Any error the validation layer logged fails the program.
class ValidationEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    // Not a failure: the machine was slow. Said so that a slow run can be told from a hang.
    if (const unsigned long waits = vk_patient_extended_waits()) {
      printf("%lu GPU waits outlasted the renderer's own bound and went on waiting\n", waits);
    }
    // Empty when vk_test_environment did not run or ran on Windows, so there is no log to check.
    if (g_log_path.empty()) return;
    std::string log = vk_validation_log();
    EXPECT_EQ(log, "") << "validation errors in " << g_log_path;
    // After errors both files stay, so the log can be read once the program has ended.
    if (log.empty()) {
      unlink(g_log_path.c_str());
      unlink(g_settings_path.c_str());
    }
  }
};

// Runs during static initialisation, so the environment is registered before main starts the
// tests. gtest takes ownership of the object; the comma expression only gives the call a variable
// to initialise.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new ValidationEnvironment), true);

#if !defined(_WIN32)
void pin(const char* library) {
  // Kept loaded to the end, so leak reports of the driver stack have symbols and one
  // suppression matches them.
  if (!dlopen(library, RTLD_NOW | RTLD_NODELETE)) fprintf(stderr, "pin %s: %s\n", library, dlerror());
}
#endif

}  // namespace

void vk_test_environment(void) {
  static bool done = false;
  if (done) return;
  done = true;
  (void)g_registered;
#if !defined(_WIN32)
  // Under Wine the system's vulkan-1.dll reaches the build machine's driver and layers
  // through winevulkan, with the environment of the process that starts the tests.
  setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 0);
  // The last argument 0 keeps a value already set by whoever starts the tests. The settings path
  // below uses 1, because the log must go to this process's own file.
  setenv("NODEVICE_SELECT", "1", 0);
  setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0);
  char base[128];
  // The process id keeps test programs that run side by side from sharing a log.
  snprintf(base, sizeof base, "/tmp/zarn-vk-validation-%d", (int)getpid());
  g_log_path = std::string(base) + ".log";
  g_settings_path = std::string(base) + ".txt";
  FILE* f = fopen(g_settings_path.c_str(), "w");
  if (f) {
    fprintf(f,
            "khronos_validation.report_flags = error\n"
            "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
            "khronos_validation.log_filename = %s\n",
            g_log_path.c_str());
    fclose(f);
  }
  // Empties any log left behind under a reused process id, whose old errors would otherwise fail
  // this run.
  FILE* log = fopen(g_log_path.c_str(), "w");
  if (log) fclose(log);
  setenv("VK_LAYER_SETTINGS_PATH", g_settings_path.c_str(), 1);
  pin("libvulkan.so.1");
  pin("libvulkan_lvp.so");
  pin("libVkLayer_khronos_validation.so");
#endif
  vk_patient_install();
}

std::string vk_validation_log(void) {
  FILE* f = fopen(g_log_path.c_str(), "r");
  // With no file to open the result is the same as for an empty log.
  if (!f) return "";
  std::string text = file_read_all(f);
  fclose(f);
  return text;
}

void VkDeviceTest::SetUp() {
  vk_test_environment();
  ASSERT_EQ(host_thread_claim(), 1);
  ASSERT_EQ(open_device(), 0) << dev_.failure.label << ": " << dev_.failure.message;
}

// gtest calls this even after a failed assertion in SetUp, so close_device can meet a device that
// did not open.
void VkDeviceTest::TearDown() {
  StderrCapture quiet;
  close_device();
}

int VkDeviceTest::open_device() {
  int rc = zarn_vk_instance_open(&dev_, 0, nullptr);
  if (rc) return rc;
  return zarn_vk_device_open(&dev_, VK_NULL_HANDLE);
}

void VkDeviceTest::close_device() {
  // The device goes before the instance it was made from. EXPECT, unlike ASSERT, lets the instance
  // be closed even when the first check fails.
  EXPECT_EQ(vk_device_close(&dev_), 0) << dev_.failure.label << ": " << dev_.failure.message;
  EXPECT_EQ(vk_instance_close(&dev_), 0) << dev_.failure.label << ": " << dev_.failure.message;
}

bool VkTestWindow::open(void) {
  if (!test_window_display()) return false;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_Window* w = SDL_CreateWindow("zarn-test", 0, 0, 64, 64, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
  if (!w) return false;
  window = w;
  // Goes in as the room in names and comes back as the number of extensions; if the query fails it
  // is 0, though open still returns true.
  count = 16;
  if (!SDL_Vulkan_GetInstanceExtensions(w, &count, names)) count = 0;
  return true;
}

VkSurfaceKHR VkTestWindow::surface_for(VkInstance instance) {
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  if (!SDL_Vulkan_CreateSurface((SDL_Window*)window, instance, &surface)) return VK_NULL_HANDLE;
  return surface;
}

void VkTestWindow::close(VkInstance instance, VkSurfaceKHR surface) {
  // The surface depends on both the instance and the window, so it is destroyed while they still
  // exist.
  if (surface) vkDestroySurfaceKHR(instance, surface, nullptr);
  if (window) SDL_DestroyWindow((SDL_Window*)window);
  window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
