/* fill DIR COUNT: creates COUNT small files F0000001.DAT ... directly in DIR,
   the way an unpacker leaves them. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: fill DIR COUNT\n");
    return 2;
  }
  const int dir = open(argv[1], O_RDONLY | O_DIRECTORY);
  if (dir < 0) {
    perror(argv[1]);
    return 1;
  }
  const long count = strtol(argv[2], NULL, 10);
  static const char body[] = "unpacked file\n";
  for (long n = 1; n <= count; ++n) {
    char name[32];
    snprintf(name, sizeof name, "F%07ld.DAT", n);
    const int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, body, sizeof body - 1) < 0 || close(fd) != 0) {
      perror(name);
      return 1;
    }
  }
  close(dir);
  return 0;
}
