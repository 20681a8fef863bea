/* measure [-C DIR] [-e NAME=VALUE]... [-o FILE] CMD ARG...
   Runs CMD once and prints "MICROSECONDS MAXRSS_KIB STATUS CPU_MICROSECONDS":
   the wall time from just before the spawn to just after the wait, the peak
   resident set of the command and of every child it waited for, its exit
   status (128 + N for signal N), and the processor time (user and system) of
   the command and of every child it waited for. The command's standard output goes to FILE (default
   /dev/null), its standard error to /dev/null, so that printing costs the
   same for every contender. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  int i = 1;
  const char* out = "/dev/null";
  while (i < argc && argv[i][0] == '-' && argv[i][1] != '\0' && argv[i][2] == '\0') {
    if (i + 1 >= argc) break;
    if (argv[i][1] == 'C') {
      if (chdir(argv[i + 1]) != 0) {
        perror(argv[i + 1]);
        return 2;
      }
    } else if (argv[i][1] == 'e') {
      if (putenv(argv[i + 1]) != 0) return 2;
    } else if (argv[i][1] == 'o') {
      out = argv[i + 1];
    } else {
      break;
    }
    i += 2;
  }
  if (i >= argc) {
    fprintf(stderr, "usage: measure [-C DIR] [-e NAME=VALUE]... [-o FILE] CMD ARG...\n");
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  struct timespec t0, t1;
  pid_t pid;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const int rc = posix_spawnp(&pid, argv[i], &actions, NULL, argv + i, environ);
  if (rc != 0) {
    fprintf(stderr, "measure: cannot start %s: %s\n", argv[i], strerror(rc));
    return 2;
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) {
    perror("wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const long long us = (t1.tv_sec - t0.tv_sec) * 1000000LL + (t1.tv_nsec - t0.tv_nsec) / 1000;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const long long cpu = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  printf("%lld %ld %d %lld\n", us, ru.ru_maxrss, code, cpu);
  return 0;
}
