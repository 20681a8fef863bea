/* A child program for checking the benchmark itself: appends the path it
   was started as and its whole argv, one line per call, to the file named by
   BENCH_RECORD, then succeeds. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* out = getenv("BENCH_RECORD");
  if (out == NULL) return 0;
  FILE* f = fopen(out, "a");
  if (f == NULL) return 99;
  char self[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", self, PATH_MAX);
  self[n > 0 ? n : 0] = '\0';
  fprintf(f, "%s", self);
  for (int i = 0; i < argc; ++i) fprintf(f, " [%s]", argv[i]);
  fputc('\n', f);
  fclose(f);
  return 0;
}
