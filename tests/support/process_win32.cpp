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

#include <stdlib.h>

#include <string>
#include <thread>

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

void read_all(HANDLE pipe, std::string* into) {
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) into->append(buf, got);
  CloseHandle(pipe);
}

}  // namespace

// No pseudo-terminal here: stdout_tty gives a pipe too.
ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ProcessResult result{-1, {}, {}};
  std::wstring app = wide_of(path);
  std::wstring line;
  append_quoted(&line, app);
  for (const auto& a : args) {
    line += L' ';
    append_quoted(&line, wide_of(a));
  }
  std::wstring env = environment_block(options);
  std::wstring cwd = wide_of(options.cwd);

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return result;
  if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
    CloseHandle(out_read);
    CloseHandle(out_write);
    return result;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr);

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in;
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  PROCESS_INFORMATION pi = {};
  BOOL started = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    result.exit_code = 127;
    return result;
  }
  CloseHandle(pi.hThread);
  std::thread out_reader(read_all, out_read, &result.out);
  std::thread err_reader(read_all, err_read, &result.err);
  DWORD limit = options.time_limit_ms > 0 ? (DWORD)options.time_limit_ms : INFINITE;
  // A child past its time limit ends as one killed by SIGKILL would.
  if (WaitForSingleObject(pi.hProcess, limit) == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 128 + 9);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  result.exit_code = (int)code;
  return result;
}

// Windows has no fork: a body that must run in a process of its own cannot run here.
ProcessResult run_forked(int (*)(void* user), void*) {
  return ProcessResult{-1, {}, "run_forked: no fork on this system\n"};
}

ProcessResult run_main_off_the_host_thread(ProgramMain, const std::vector<std::string>&) {
  return ProcessResult{-1, {}, "run_main_off_the_host_thread: no fork on this system\n"};
}
#endif
