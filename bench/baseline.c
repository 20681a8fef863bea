/* baseline SANDBOX UPLOAD VERDICT_BYTES
   The least a checker can do for a clean ZIP upload in the benchmark's
   sandbox: the same child programs with the same arguments in the same order
   as velmor (unpacker, scanner and the comment program, with the banner on
   its standard input; velmor carries out its command lines itself, without
   an interpreter, and so does this), and the same file work of its own
   (emptying the test directory, reading the
   configuration, the log lines, the test directory lock, the look at the
   upload and the two at the test directory, TEST.DAT, the verdict file),
   with nothing else around it. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int logFd = -1;

static char* Join(const char* a, const char* b) {
  char* s = malloc(strlen(a) + strlen(b) + 1);
  if (s == NULL) exit(2);
  strcpy(s, a);
  strcat(s, b);
  return s;
}

static void LogLine(const char* tag, const char* text) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = time(NULL);
  struct tm tm;
  localtime_r(&now, &tm);
  char* line = NULL;
  const int n = asprintf(&line, "%s %02d %s %02d:%02d:%02d VELMOR %s\r\n", tag, tm.tm_mday, months[tm.tm_mon],
                         tm.tm_hour, tm.tm_min, tm.tm_sec, text);
  if (n > 0 && write(logFd, line, (size_t)n) < 0) exit(2);
  free(line);
}

static int Spawn(const char* path, char* const* argv) {
  fflush(stdout);
  pid_t pid;
  if (posix_spawn(&pid, path, NULL, NULL, argv, environ) != 0) return -1;
  int status;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/* What ATTRIB -r and DEL over every ordinary file of the test directory do. */
static void EmptyTestDir(const char* testDir) {
  DIR* d = opendir(testDir);
  if (d == NULL) return;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    fchmodat(dirfd(d), e->d_name, st.st_mode | S_IWUSR, 0);
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

/* The comment program started with the banner on its standard input. */
static int SpawnWithInput(const char* path, char* const* argv, const char* input) {
  fflush(stdout);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  pid_t pid;
  const int started = posix_spawn(&pid, path, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: baseline SANDBOX UPLOAD VERDICT_BYTES\n");
    return 2;
  }
  const char* sandbox = argv[1];
  const char* upload = argv[2];
  const size_t verdictBytes = strtoul(argv[3], NULL, 10);
  char* testDir = Join(sandbox, "/test");
  char* allFiles = Join(testDir, "/*.*");
  char* bin = Join(sandbox, "/bin/");

  /* The configuration, read whole. */
  int fd = open("VELMOR.CFG", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  char buf[65536];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
  printf("%s\ncfg file read successfully\nsearching %s\n", bin, upload);

  logFd = open("velmor.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (logFd < 0) return 2;
  LogLine("+", "begin, 1.00");
  char* scanning = NULL;
  if (asprintf(&scanning, "+ scanning %s\r\n", upload) < 0 || write(logFd, scanning, strlen(scanning)) < 0) return 2;

  struct stat st;
  if (lstat(upload, &st) != 0) return 2;

  const int lock = open(testDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock < 0 || flock(lock, LOCK_EX) != 0 || chdir(testDir) != 0) return 2;
  /* Whether a run that died left files in the test directory. */
  DIR* d = opendir(testDir);
  if (d == NULL) return 2;
  while (readdir(d) != NULL) {
  }
  closedir(d);

  char* unpacker = Join(bin, "unpack");
  char* text = NULL;
  if (asprintf(&text, "Spawning UNPACK %s -q %s", unpacker, upload) < 0) return 2;
  LogLine(":", text);
  char* unpackArgv[] = {" ", "-q", (char*)upload, NULL};
  int code = Spawn(unpacker, unpackArgv);
  snprintf(buf, sizeof buf, "Return from UNPACK, ExitLevel (%03d)", code);
  LogLine(":", buf);

  /* The dates of the unpacked files. */
  d = opendir(testDir);
  if (d == NULL) return 2;
  while (readdir(d) != NULL) {
  }
  closedir(d);

  if (chdir(testDir) != 0) return 2;
  fd = open("TEST.DAT", O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) close(fd);
  char* scanner = Join(bin, "scan");
  snprintf(buf, sizeof buf, "Spawning SCAN -q %s", allFiles);
  LogLine(":", buf);
  char* scanArgv[] = {"TEST.DAT", "-q", allFiles, NULL};
  code = Spawn(scanner, scanArgv);
  snprintf(buf, sizeof buf, "Return from SCAN, ExitLevel (%03d)", code);
  LogLine(":", buf);

  printf("cleaning up test dir\n");
  EmptyTestDir(testDir);

  printf("ARC Date    = 0\nARC  Result = 0\nDate Result = 0\nScan Result = 0\nType Result = 1\n");
  printf("newest file = %15s date = 00.00.00  size = 0\n", "");
  printf("oldest file = %15s date = 00.00.00  size = 0\n", "");
  printf("adding comment...\n");
  char* commenter = Join(bin, "zipcomment");
  char* banner = Join(sandbox, "/banner.txt");
  char* commentArgv[] = {commenter, (char*)upload, "-z", NULL};
  SpawnWithInput(commenter, commentArgv, banner);

  char* ok = Join(sandbox, "/misc/FILE_OK.BBS");
  char* bad = Join(sandbox, "/misc/FILE_BAD.BBS");
  fd = open(ok, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 2;
  char* verdict = malloc(verdictBytes + 1);
  if (verdict == NULL) return 2;
  memset(verdict, 'x', verdictBytes);
  if (write(fd, verdict, verdictBytes) < 0) return 2;
  close(fd);
  unlink(bad);
  if (asprintf(&text, "Accepted : %s; comment added", upload) < 0) return 2;
  LogLine("=", text);
  close(lock);
  return close(logFd) == 0 ? 0 : 255;
}
