// The child processes of the tests on POSIX systems (process_win32.cpp on Windows).
#if !defined(_WIN32)
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "host/platform/paths.h"

extern char** environ;

namespace {

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Reads both pipes to their ends; a child still writing after time_limit_ms is killed.
void drain(int out_fd, int err_fd, std::string* out, std::string* err, pid_t pid = -1, int time_limit_ms = 0,
           const std::function<void(int, const std::string&)>* watch = nullptr) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  int64_t deadline = time_limit_ms > 0 ? now_ms() + time_limit_ms : 0;
  while (open_count > 0) {
    int timeout = watch && *watch ? 50 : -1;
    if (deadline) {
      int64_t left = deadline - now_ms();
      if (left <= 0) {
        kill(pid, SIGKILL);
        deadline = 0;
        continue;
      }
      if (timeout < 0 || left < timeout) timeout = (int)left;
    }
    if (watch && *watch) (*watch)((int)pid, *err);
    int ready = poll(fds, 2, timeout);
    if (ready < 0) break;
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err)->append(buf, (size_t)n);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// The child's exit code, or 128 + the signal that ended it.
int wait_exit_code(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ProcessResult result{-1, {}, {}};
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : options.unset_env) drop = drop || u == name;
    for (const auto& a : options.env) drop = drop || a.substr(0, a.find('=')) == name;
    if (!drop) env_strings.push_back(entry);
  }
  for (const auto& a : options.env) env_strings.push_back(a);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  int pty_master = -1;
  int pty_slave = -1;
  if (pipe(err_pipe) != 0) return result;
  if (options.stdout_tty) {
    if (openpty(&pty_master, &pty_slave, nullptr, nullptr, nullptr) != 0) return result;
    // Raw mode: the child's bytes arrive exactly as written, without line-end translation.
    struct termios raw;
    if (tcgetattr(pty_slave, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(pty_slave, TCSANOW, &raw);
    }
    out_pipe[0] = pty_master;
    out_pipe[1] = pty_slave;
  } else if (pipe(out_pipe) != 0) {
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // Only 0, 1 and 2 go to the program: a copy of a write end left open in it would keep
    // the drain waiting on whatever the program leaves running.
    if (out_pipe[1] > 2) close(out_pipe[1]);
    if (err_pipe[1] > 2) close(err_pipe[1]);
    if (null_fd > 2) close(null_fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A pty's side reads EIO once the child has closed it, which ends the drain like an end
  // of file does for a pipe.
  drain(out_pipe[0], err_pipe[0], &result.out, &result.err, pid, options.time_limit_ms, &options.watch);
  result.exit_code = wait_exit_code(pid);
  return result;
}

ProcessResult run_forked(int (*body)(void* user), void* user) {
  ProcessResult result{-1, {}, {}};
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int rc = body(user);
    fflush(stdout);
    fflush(stderr);
    _exit(rc);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  drain(out_pipe[0], err_pipe[0], &result.out, &result.err);
  result.exit_code = wait_exit_code(pid);
  return result;
}

void process_kill(int pid) {
  if (pid > 0) kill((pid_t)pid, SIGKILL);
}

std::string test_program_path() {
  char* self = nullptr;
  if (platform_path_ops_system()->module_file_name(&self) != 0) return std::string();
  std::string path = self;
  free(self);
  return path;
}
#endif
