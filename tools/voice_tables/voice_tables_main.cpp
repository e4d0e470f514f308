// zarn_voice_tables OUTPUT: writes the source of the formula-defined voice tables.
#include <stdio.h>

#include "tools/voice_tables/voice_tables.h"

// Exits with 2 for a wrong argument count, 1 for doubtful entries or a failed write and 0
// otherwise. The doubtful check comes before fopen, so a refused table leaves an existing output
// as it was.
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zarn_voice_tables OUTPUT.cpp\n");
    return 2;
  }
  VoiceTablesResult tables;
  voice_tables_compute(1e-6, &tables);
  if (tables.doubtful_gains || tables.doubtful_filters) {
    fprintf(stderr, "voice tables: %u gains and %u filter values lie within 1e-6 of a rounding boundary\n",
            tables.doubtful_gains, tables.doubtful_filters);
    return 1;
  }
  FILE* file = fopen(argv[1], "w");
  if (!file) {
    fprintf(stderr, "voice tables: cannot write %s\n", argv[1]);
    return 1;
  }
  int rc = voice_tables_write(file, &tables);
  // Buffered output may reach the disk only at fclose, so its failure counts as a failed write.
  if (fclose(file) != 0) rc = 1;
  if (rc != 0) fprintf(stderr, "voice tables: writing %s failed\n", argv[1]);
  return rc == 0 ? 0 : 1;
}
