// The child processes of the tests on Windows: CreateProcessW with pipes for both outputs.
#if defined(_WIN32)
#include "tests/support/process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <thread>

#include "host/platform/paths.h"
#include "host/platform/text.h"

namespace {

// UTF-8 to UTF-16; bytes that are no UTF-8 become lone surrogates, as the platform layer
// widens the arguments it is handed.
std::wstring wide_of(const std::string& s) {
  PlatformWChar* w = nullptr;
  if (platform_utf8_to_utf16_escaped(s.c_str(), &w) != 0) return std::wstring();
  std::wstring out(reinterpret_cast<const wchar_t*>(w));
  free(w);
  return out;
}

// One argument quoted so the child's command-line parser gives it back unchanged:
// backslashes double only before a quote or the closing quote.
void append_quoted(std::wstring* line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') slashes = slashes * 2 + 1;
    line->append(slashes, L'\\');
    slashes = 0;
    *line += c;
  }
  line->append(slashes * 2, L'\\');
  *line += L'"';
}

// The parent's environment less the removed and replaced names, plus the added entries,
// as the block CreateProcessW takes (each entry zero-terminated, then one more zero).
std::wstring environment_block(const ProcessOptions& options) {
  std::vector<std::wstring> entries;
  wchar_t* env = GetEnvironmentStringsW();
  for (const wchar_t* e = env; e && *e; e += wcslen(e) + 1) {
    std::wstring entry(e);
    // Entries such as "=C:=C:\..." name a drive's folder; they start with '='.
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    bool drop = false;
    for (const auto& u : options.unset_env) drop = drop || _wcsicmp(wide_of(u).c_str(), name.c_str()) == 0;
    for (const auto& a : options.env) {
      std::wstring added = wide_of(a);
      drop = drop || _wcsicmp(added.substr(0, added.find(L'=')).c_str(), name.c_str()) == 0;
    }
    if (!drop) entries.push_back(entry);
  }
  if (env) FreeEnvironmentStringsW(env);
  for (const auto& a : options.env) entries.push_back(wide_of(a));
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// A pipe's text as it arrives, for a watch that looks at it while the child runs; the
// event is set after each piece.
struct Arrivals {
  std::mutex lock;
  std::string text;
  HANDLE event = nullptr;
};

// The C library's text mode ends lines with "\r\n" here; the tests compare against "\n".
void read_all(HANDLE pipe, std::string* into, Arrivals* arrivals = nullptr) {
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
    into->append(buf, got);
    if (arrivals) {
      std::lock_guard<std::mutex> hold(arrivals->lock);
      arrivals->text.append(buf, got);
      SetEvent(arrivals->event);
    }
  }
  CloseHandle(pipe);
  size_t kept = 0;
  for (size_t i = 0; i < into->size(); ++i) {
    if ((*into)[i] == '\r' && i + 1 < into->size() && (*into)[i + 1] == '\n') continue;
    (*into)[kept++] = (*into)[i];
  }
  into->resize(kept);
}

struct Child {
  std::wstring app;
  std::wstring line;
  std::wstring env;
  std::wstring cwd;
  int time_limit_ms = 0;
  const std::function<void(int pid, const std::string& err)>* watch = nullptr;
};

// Starts the child with standard input from NUL and standard output and error on the
// pipes' write ends, or on NUL with the write ends only inherited (to_nul), collects both
// pipes to their ends and waits for it; a child past its time limit ends as one killed by
// SIGKILL would.
void run_child(Child* child, bool to_nul, HANDLE out_write, HANDLE err_write, HANDLE out_read, HANDLE err_read,
               ProcessResult* result) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr);
  HANDLE null_out = to_nul ? CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                         OPEN_EXISTING, 0, nullptr)
                           : INVALID_HANDLE_VALUE;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in;
  si.hStdOutput = to_nul ? null_out : out_write;
  si.hStdError = to_nul ? null_out : err_write;
  PROCESS_INFORMATION pi = {};
  BOOL started = CreateProcessW(child->app.c_str(), child->line.data(), nullptr, nullptr, TRUE,
                                CREATE_UNICODE_ENVIRONMENT, child->env.data(),
                                child->cwd.empty() ? nullptr : child->cwd.c_str(), &si, &pi);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (null_out != INVALID_HANDLE_VALUE) CloseHandle(null_out);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    result->exit_code = 127;
    return;
  }
  CloseHandle(pi.hThread);
  Arrivals arrivals;
  bool watched = child->watch && *child->watch;
  if (watched) arrivals.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread out_reader(read_all, out_read, &result->out, nullptr);
  std::thread err_reader(read_all, err_read, &result->err, watched ? &arrivals : nullptr);
  ULONGLONG started_at = GetTickCount64();
  for (;;) {
    DWORD wait = watched ? 50 : INFINITE;
    if (child->time_limit_ms > 0) {
      ULONGLONG spent = GetTickCount64() - started_at;
      DWORD left = spent >= (ULONGLONG)child->time_limit_ms ? 0 : (DWORD)((ULONGLONG)child->time_limit_ms - spent);
      if (left < wait) wait = left;
    }
    HANDLE waits[2] = {pi.hProcess, arrivals.event};
    DWORD woke = WaitForMultipleObjects(watched ? 2 : 1, waits, FALSE, wait);
    if (woke == WAIT_OBJECT_0) break;
    if (child->time_limit_ms > 0 && GetTickCount64() - started_at >= (ULONGLONG)child->time_limit_ms) {
      TerminateProcess(pi.hProcess, 128 + 9);
      WaitForSingleObject(pi.hProcess, INFINITE);
      break;
    }
    if (watched) {
      std::string seen;
      {
        std::lock_guard<std::mutex> hold(arrivals.lock);
        seen = arrivals.text;
      }
      (*child->watch)((int)pi.dwProcessId, seen);
    }
  }
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (arrivals.event) CloseHandle(arrivals.event);
  result->exit_code = (int)code;
}

// Two pipes whose write ends the child inherits.
bool make_pipes(HANDLE* out_read, HANDLE* out_write, HANDLE* err_read, HANDLE* err_write) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  if (!CreatePipe(out_read, out_write, &inherit, 0)) return false;
  if (!CreatePipe(err_read, err_write, &inherit, 0)) {
    CloseHandle(*out_read);
    CloseHandle(*out_write);
    return false;
  }
  SetHandleInformation(*out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(*err_read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

// No pseudo-terminal here: stdout_tty gives a pipe too.
ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ProcessResult result{-1, {}, {}};
  Child child;
  child.app = wide_of(path);
  append_quoted(&child.line, child.app);
  for (const auto& a : args) {
    child.line += L' ';
    append_quoted(&child.line, wide_of(a));
  }
  child.env = environment_block(options);
  child.cwd = wide_of(options.cwd);
  child.time_limit_ms = options.time_limit_ms;
  child.watch = &options.watch;
  HANDLE out_read, out_write, err_read, err_write;
  if (!make_pipes(&out_read, &out_write, &err_read, &err_write)) return result;
  run_child(&child, false, out_write, err_write, out_read, err_read, &result);
  return result;
}

// Windows has no fork. run_forked starts this test program again with only the running test
// selected; that child runs the test up to the same call of run_forked and there runs body
// instead, with its output on the parent's pipes, and exits with body's result. What the
// test did before the call happens again in the child, which must come to the same call.
namespace {

const wchar_t kForkedChildVariable[] = L"ZARN_TEST_FORKED_CHILD";

struct ForkedChild {
  bool active = false;
  int call = 0;  // which call of run_forked within the test runs body
  HANDLE out = nullptr;
  HANDLE err = nullptr;
};

// The test that called run_forked last and how often.
std::string g_calling_test;
int g_calls = 0;

// A child that ends without reaching its call says so, rather than exiting with a code
// the parent could take for body's.
void forked_child_missed(void);

ForkedChild forked_child_of_environment(void) {
  ForkedChild child;
  wchar_t value[128];
  DWORD n = GetEnvironmentVariableW(kForkedChildVariable, value, 128);
  if (n == 0 || n >= 128) return child;
  unsigned long long out = 0, err = 0;
  if (swscanf(value, L"%d %llu %llu", &child.call, &out, &err) != 3) return child;
  child.active = true;
  child.out = (HANDLE)(uintptr_t)out;
  child.err = (HANDLE)(uintptr_t)err;
  // The children of the child are no forked children.
  SetEnvironmentVariableW(kForkedChildVariable, nullptr);
  _wputenv_s(kForkedChildVariable, L"");
  atexit(forked_child_missed);
  return child;
}

const ForkedChild g_forked_child = forked_child_of_environment();

void forked_child_missed(void) {
  static const char line[] = "run_forked: the child did not come to the same call\n";
  DWORD written = 0;
  WriteFile(g_forked_child.err, line, sizeof line - 1, &written, nullptr);
  _exit(125);
}

std::string current_test_name(void) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// In the child: standard output and error (the C library's and the system's) become the
// parent's pipes, then body runs and its result is the exit code.
[[noreturn]] void run_body_here(int (*body)(void* user), void* user) {
  fflush(stdout);
  fflush(stderr);
  int out_fd = _open_osfhandle((intptr_t)g_forked_child.out, _O_WRONLY | _O_BINARY);
  int err_fd = _open_osfhandle((intptr_t)g_forked_child.err, _O_WRONLY | _O_BINARY);
  _dup2(out_fd, 1);
  _dup2(err_fd, 2);
  SetStdHandle(STD_OUTPUT_HANDLE, (HANDLE)_get_osfhandle(1));
  SetStdHandle(STD_ERROR_HANDLE, (HANDLE)_get_osfhandle(2));
  int rc = body(user);
  fflush(stdout);
  fflush(stderr);
  _exit(rc);
}

}  // namespace

ProcessResult run_forked(int (*body)(void* user), void* user) {
  std::string test = current_test_name();
  if (test != g_calling_test) {
    g_calling_test = test;
    g_calls = 0;
  }
  const int call = g_calls++;
  if (g_forked_child.active) {
    if (call == g_forked_child.call) run_body_here(body, user);
    // An earlier call, which the parent has run already.
    return ProcessResult{-1, {}, {}};
  }
  ProcessResult result{-1, {}, {}};
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (test.empty() || n == 0 || n >= MAX_PATH) return result;
  HANDLE out_read, out_write, err_read, err_write;
  if (!make_pipes(&out_read, &out_write, &err_read, &err_write)) return result;
  Child child;
  child.app = self;
  append_quoted(&child.line, child.app);
  child.line += L' ';
  append_quoted(&child.line, wide_of("--gtest_filter=" + test));
  ProcessOptions options;
  options.env.push_back("ZARN_TEST_FORKED_CHILD=" + std::to_string(call) + " " +
                        std::to_string((unsigned long long)(uintptr_t)out_write) + " " +
                        std::to_string((unsigned long long)(uintptr_t)err_write));
  child.env = environment_block(options);
  fflush(stdout);
  fflush(stderr);
  run_child(&child, true, out_write, err_write, out_read, err_read, &result);
  return result;
}

void process_kill(int pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, (DWORD)pid);
  if (!process) return;
  TerminateProcess(process, 128 + 9);
  CloseHandle(process);
}

std::string test_program_path() {
  char* self = nullptr;
  if (platform_path_ops_system()->module_file_name(&self) != 0) return std::string();
  std::string path = self;
  free(self);
  return path;
}
#endif
