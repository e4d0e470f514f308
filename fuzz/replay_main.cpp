// Runs a fuzz target once over every file named on the command line, or found in a named
// folder, when the compiler has no libFuzzer. Options ("-runs=0" and the like) are skipped.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int run_file(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t cap = 0;
  for (;;) {
    if (size == cap) {
      cap = cap ? cap * 2 : 65536;
      uint8_t* grown = (uint8_t*)realloc(data, cap);
      if (!grown) {
        free(data);
        fclose(f);
        return 1;
      }
      data = grown;
    }
    size_t n = fread(data + size, 1, cap - size, f);
    if (n == 0) break;
    size += n;
  }
  fclose(f);
  LLVMFuzzerTestOneInput(data, size);
  free(data);
  return 0;
}

int main(int argc, char** argv) {
  int failures = 0;
  int runs = 0;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    struct stat st;
    if (stat(argv[i], &st) != 0) {
      fprintf(stderr, "cannot read %s\n", argv[i]);
      ++failures;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      failures += run_file(argv[i]);
      ++runs;
      continue;
    }
    DIR* d = opendir(argv[i]);
    if (!d) continue;
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char path[4096];
      snprintf(path, sizeof(path), "%s/%s", argv[i], e->d_name);
      failures += run_file(path);
      ++runs;
    }
    closedir(d);
  }
  printf("replayed %d inputs\n", runs);
  return failures ? 1 : 0;
}
