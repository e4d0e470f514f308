// Writes the identity of the standard synthetic check media as the header the programs'
// identity table is compiled from, so test builds of the programs accept that media the
// way release builds accept the real disc.
#include <stdio.h>

#include "tests/support/check_media.h"
#include "tests/support/media_identity.h"

static void put_digest(FILE* f, const uint8_t* d) {
  fputs(" {", f);
  for (int i = 0; i < 32; ++i) fprintf(f, "0x%02x%s", d[i], i == 31 ? "" : ",");
  fputs("}", f);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT.h\n", argv[0]);
    return 2;
  }
  ReleaseIdentity id = synthetic_identity(check_media_files());
  FILE* f = fopen(argv[1], "w");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  fprintf(f, "// Generated: the identity of the synthetic check media.\n");
  fprintf(f, "#define ZARN_RELEASE_IDENTITY_INITIALIZER {1, 0x%08xu,", id.title_id);
  put_digest(f, id.executable_sha256);
  fputs(",", f);
  put_digest(f, id.native_table_sha256);
  fputs(",", f);
  put_digest(f, id.catalog_sha256);
  fputs(",", f);
  put_digest(f, id.content_sha256);
  fputs("}\n", f);
  return fclose(f) == 0 ? 0 : 1;
}
