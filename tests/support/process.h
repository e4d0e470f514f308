// Runs one of the programs as a child process and collects what it wrote.
#pragma once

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
};

// argv[0] is the path itself; args are passed as raw bytes (they need not be UTF-8).
ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const ProcessOptions& options = ProcessOptions());
