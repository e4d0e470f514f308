// A program's main on a second thread of a child whose main thread holds the host thread.
#include <string>
#include <thread>
#include <vector>

#include "host/media/release_identity.h"
#include "host/runtime/host_thread.h"
#include "tests/support/process.h"

namespace {

struct OffHostRun {
  ProgramMain main_fn;
  std::vector<std::string> args;
};

int off_host_body(void* user) {
  OffHostRun* run = (OffHostRun*)user;
  if (!host_thread_claim()) return 99;
  std::vector<char*> argv;
  for (std::string& a : run->args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int rc = 98;
  ReleaseIdentity none = {};
  std::thread other([&] { rc = run->main_fn((int)run->args.size(), argv.data(), &none); });
  other.join();
  return rc;
}

}  // namespace

ProcessResult run_main_off_the_host_thread(ProgramMain main_fn, const std::vector<std::string>& args) {
  OffHostRun run = {main_fn, args};
  return run_forked(off_host_body, &run);
}
