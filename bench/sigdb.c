/* sigdb DIR HDB HSB MDB NDB MARKER_NAME MARKER_HEX
   Writes a synthetic ClamAV signature database of production size into DIR,
   in ClamAV's own text formats: HDB file hash signatures (bench.hdb,
   MD5:size:name), HSB SHA-256 ones (bench.hsb, SHA256:size:name), MDB PE
   section hashes (bench.mdb, size:MD5:name) and NDB body signatures
   (bench.ndb, name:target:offset:hex), of which some have wildcard bytes,
   jumps or alternatives as real ones do, and one is MARKER_HEX under
   MARKER_NAME. The hashes and byte patterns are random but well formed, and
   the same for every run (a fixed seed). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state = 0x9E3779B97F4A7C15ULL;

static uint64_t Next(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

static unsigned Below(unsigned n) { return (unsigned)(Next() % n); }

/* Sizes of the files a hash signature is for: 200,000 different ones up to
   8 MB, as samples of the same family share sizes (and ClamAV keeps a table
   per size, which it cannot grow past 128 MiB). */
static unsigned FileSize(void) { return 1024 + 41 * Below(200000); }

static void Hex(FILE* f, unsigned bytes) {
  static const char digits[] = "0123456789abcdef";
  char buf[256];
  for (unsigned i = 0; i < bytes; ++i) {
    const unsigned b = Below(256);
    buf[2 * i] = digits[b >> 4];
    buf[2 * i + 1] = digits[b & 15];
  }
  fwrite(buf, 1, 2 * bytes, f);
}

static FILE* Open(const char* dir, const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* f = fopen(path, "w");
  if (f == NULL) {
    perror(path);
    exit(2);
  }
  static char buffer[1 << 20];
  setvbuf(f, buffer, _IOFBF, sizeof buffer);
  return f;
}

static void Close(FILE* f) {
  if (fclose(f) != 0) {
    perror("sigdb");
    exit(2);
  }
}

int main(int argc, char** argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: sigdb DIR HDB HSB MDB NDB MARKER_NAME MARKER_HEX\n");
    return 2;
  }
  const char* dir = argv[1];
  const long hdb = atol(argv[2]), hsb = atol(argv[3]), mdb = atol(argv[4]), ndb = atol(argv[5]);

  FILE* f = Open(dir, "bench.hdb");
  for (long i = 0; i < hdb; ++i) {
    Hex(f, 16);
    fprintf(f, ":%u:Velmor.Bench.Md5-%ld\n", FileSize(), i);
  }
  Close(f);

  f = Open(dir, "bench.hsb");
  for (long i = 0; i < hsb; ++i) {
    Hex(f, 32);
    fprintf(f, ":%u:Velmor.Bench.Sha256-%ld\n", FileSize(), i);
  }
  Close(f);

  f = Open(dir, "bench.mdb");
  for (long i = 0; i < mdb; ++i) {
    fprintf(f, "%u:", 512 * (1 + Below(2048)));
    Hex(f, 16);
    fprintf(f, ":Velmor.Bench.Section-%ld\n", i);
  }
  Close(f);

  /* Body signatures: mostly plain byte strings of 12 to 40 bytes at any
     offset; some for PE files only, some with a wildcard byte, a bounded
     jump or a choice of two bytes between two plain parts. */
  f = Open(dir, "bench.ndb");
  fprintf(f, "%s:0:*:%s\n", argv[6], argv[7]);
  for (long i = 0; i < ndb; ++i) {
    const unsigned kind = Below(20);
    fprintf(f, "Velmor.Bench.Body-%ld:%u:*:", i, kind == 0 ? 1u : 0u);
    switch (kind % 5) {
      case 1:
        Hex(f, 6 + Below(10));
        fputs("??", f);
        Hex(f, 6 + Below(10));
        break;
      case 2:
        Hex(f, 6 + Below(10));
        fprintf(f, "{%u-%u}", Below(8), 8 + Below(64));
        Hex(f, 6 + Below(10));
        break;
      case 3:
        Hex(f, 6 + Below(10));
        fputs("(", f);
        Hex(f, 1);
        fputs("|", f);
        Hex(f, 1);
        fputs(")", f);
        Hex(f, 6 + Below(10));
        break;
      default:
        Hex(f, 12 + Below(29));
        break;
    }
    fputc('\n', f);
  }
  Close(f);
  return 0;
}
