// Runs one of the programs as a child process and collects what it wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct ProcessResult {
  int exit_code;       // the exit status, or 128 + signal number when it was killed
  std::string out;     // everything written on standard output
  std::string err;     // everything written on standard error
};

struct ProcessOptions {
  std::string cwd;                        // empty: the test's own working folder
  std::vector<std::string> env;           // "NAME=value" entries added to the environment
  std::vector<std::string> unset_env;     // names removed from the environment
  bool stdout_tty = false;                // give the child a pseudo-terminal as stdout
  int time_limit_ms = 0;                  // > 0: the child is killed when it runs longer
  // Called while the child runs, at least every 50 ms and whenever it wrote to standard
  // error, with its pid and everything written there so far: for tests that act on a
  // running program (signal it, look at its window).
  std::function<void(int pid, const std::string& err)> watch;
};

// Runs body in a forked child of the test process and collects its exit code (body's
// result) and output, for code that must run in a process of its own.
ProcessResult run_forked(int (*body)(void* user), void* user);

// A program's main run in a child process whose main thread has already claimed the host
// thread, from a second thread: the claim is refused there. args[0] is the program name.
struct ReleaseIdentity;
typedef int (*ProgramMain)(int argc, char** argv, const ReleaseIdentity* expected);
ProcessResult run_main_off_the_host_thread(ProgramMain main_fn, const std::vector<std::string>& args);

// This test program's own file, for a child that runs one of its disabled tests (run with
// --gtest_also_run_disabled_tests and a filter naming it); empty when it cannot be had.
std::string test_program_path();

// Ends a running child at once, as SIGKILL does (on Windows its exit code is 128 + 9, as
// run_process reports a killed child on POSIX); for a watch that kills at a moment it saw.
void process_kill(int pid);

// argv[0] is the path itself; args are passed as raw bytes (they need not be UTF-8).
ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const ProcessOptions& options = ProcessOptions());
