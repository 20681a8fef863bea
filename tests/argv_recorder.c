/* A child program for tests: writes its whole argv (argv[0] included), one
   element per line with a newline inside an element shown as \n, to the file
   named by ARGV_RECORDER_OUT, then exits with ARGV_RECORDER_EXIT (default 0). */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* out = getenv("ARGV_RECORDER_OUT");
  if (out != NULL) {
    FILE* f = fopen(out, "w");
    if (f == NULL) return 99;
    for (int i = 0; i < argc; ++i) {
      fputc('[', f);
      for (const char* p = argv[i]; *p; ++p) {
        if (*p == '\n') fputs("\\n", f); else fputc(*p, f);
      }
      fputs("]\n", f);
    }
    fclose(f);
  }
  const char* code = getenv("ARGV_RECORDER_EXIT");
  return code != NULL ? atoi(code) : 0;
}
