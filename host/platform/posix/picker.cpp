// The desktop's own file chooser, run as a separate program: a GTK or a KDE one, whichever
// is installed, and only when there is a display to show it on.
#include "host/platform/picker.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/common/status.h"
#include "host/platform/errors.h"

namespace {

enum : size_t {
  PICK_TEXT_LIMIT = 1024,      // title, patterns and the arguments made of them
  PICK_OUTPUT_LIMIT = 65536,   // the chosen path as the chooser prints it
};

enum ChooserKind { CHOOSER_GTK, CHOOSER_KDE };

struct Chooser {
  const char* program;
  ChooserKind kind;
};

const Chooser kChoosers[] = {{"zenity", CHOOSER_GTK}, {"kdialog", CHOOSER_KDE}};

bool has_display(void) {
  const char* x = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  return (x && x[0]) || (wayland && wayland[0]);
}

// The program's file in an absolute folder of $PATH. Relative and empty entries (the
// current folder) are skipped, so a file dropped where the game is started is never run.
bool find_program(const char* name, char* out, size_t room) {
  const char* path = getenv("PATH");
  if (!path) return false;
  const size_t name_length = strlen(name);
  for (const char* p = path; *p;) {
    const char* end = strchr(p, ':');
    size_t n = end ? (size_t)(end - p) : strlen(p);
    if (n > 0 && p[0] == '/' && n + 1 + name_length < room) {
      memcpy(out, p, n);
      out[n] = '/';
      memcpy(out + n + 1, name, name_length + 1);
      struct stat st;
      if (stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0) return true;
    }
    if (!end) break;
    p = end + 1;
  }
  return false;
}

// "a;b" -> "a b", the choosers' own separator.
bool patterns_spaced(const char* patterns, char* out, size_t room) {
  size_t n = strlen(patterns);
  if (n >= room) return false;
  for (size_t i = 0; i <= n; ++i) out[i] = patterns[i] == ';' ? ' ' : patterns[i];
  return true;
}

// Runs the chooser with stdin and stderr on /dev/null and reads the path it prints. No
// shell: the title and patterns reach it as plain arguments.
int run_chooser(char* const argv[], char** out) {
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return platform_last_status();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    int rc = platform_last_status();
    close(null_fd);
    return rc;
  }
  pid_t pid = fork();
  if (pid < 0) {
    int rc = platform_last_status();
    close(null_fd);
    close(fds[0]);
    close(fds[1]);
    return rc;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (dup2(null_fd, 0) < 0 || dup2(fds[1], 1) < 0 || dup2(null_fd, 2) < 0) _exit(127);
    execv(argv[0], argv);
    _exit(127);
  }
  close(null_fd);
  close(fds[1]);

  char* text = (char*)malloc(PICK_OUTPUT_LIMIT + 1);
  size_t length = 0;
  bool too_long = false;
  int read_rc = 0;
  char sink[4096];
  for (;;) {
    // Past the limit (or without memory) the rest is still read so the chooser can finish.
    bool keep = text && length < PICK_OUTPUT_LIMIT;
    ssize_t n = keep ? read(fds[0], text + length, PICK_OUTPUT_LIMIT - length) : read(fds[0], sink, sizeof sink);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      read_rc = platform_last_status();
      break;
    }
    if (n == 0) break;
    if (keep) length += (size_t)n;
    else too_long = true;
  }
  close(fds[0]);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);

  int rc = ZARN_OK;
  if (waited < 0) rc = platform_last_status();
  else if (WIFEXITED(status) && WEXITSTATUS(status) == 1) rc = ZARN_ECANCELED;
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) rc = ZARN_EIO;
  else if (!text) rc = ZARN_ENOMEM;
  else if (read_rc != 0) rc = read_rc;
  else if (too_long) rc = ZARN_ENAMETOOLONG;
  if (rc == ZARN_OK) {
    if (length > 0 && text[length - 1] == '\n') --length;
    text[length] = 0;
    // One path, nothing else: an empty answer or one with a zero byte is no choice.
    if (length == 0 || memchr(text, 0, length)) rc = ZARN_EIO;
  }
  if (rc != ZARN_OK) {
    free(text);
    return rc;
  }
  *out = text;
  return ZARN_OK;
}

}  // namespace

int platform_file_pick(const PlatformFilePick* pick, char** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!pick || !pick->title || !pick->patterns) return ZARN_EINVAL;
  if (!has_display()) return ZARN_EIO;
  char spaced[PICK_TEXT_LIMIT];
  if (!patterns_spaced(pick->patterns, spaced, sizeof spaced)) return ZARN_EINVAL;
  char program[PICK_TEXT_LIMIT];
  for (const Chooser& chooser : kChoosers) {
    if (!find_program(chooser.program, program, sizeof program)) continue;
    char first[PICK_TEXT_LIMIT];
    char second[PICK_TEXT_LIMIT];
    char* argv[8] = {program};
    int n;
    if (chooser.kind == CHOOSER_GTK) {
      n = snprintf(first, sizeof first, "--title=%s", pick->title);
      int m = snprintf(second, sizeof second, "--file-filter=%s | %s", pick->title, spaced);
      if (n < 0 || m < 0 || (size_t)n >= sizeof first || (size_t)m >= sizeof second) return ZARN_EINVAL;
      argv[1] = (char*)"--file-selection";
      argv[2] = first;
      argv[3] = second;
    } else {
      n = snprintf(second, sizeof second, "%s|%s", spaced, pick->title);
      if (n < 0 || (size_t)n >= sizeof second) return ZARN_EINVAL;
      argv[1] = (char*)"--title";
      argv[2] = (char*)pick->title;
      argv[3] = (char*)"--getopenfilename";
      argv[4] = (char*)".";
      argv[5] = second;
    }
    return run_chooser(argv, out);
  }
  return ZARN_EIO;
}
