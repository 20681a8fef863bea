# Shared part of VELMOR's unpack adapters; sourced, never run.
#
# VELMOR runs an unpacker as: PROGRAM [WORD...] ARCHIVE, in TESTDIR, and
# believes its exit status alone. The adapters make a Debian archiver fit that
# contract:
#   - the archive is handed to the tool through a symbolic link with a plain
#     name, so no character of the upload's name can become a wildcard, an
#     option or a guessed suffix to the tool;
#   - the tool unpacks into a private directory inside the working directory,
#     never prompts (standard input is /dev/null) and keeps the file dates;
#   - only when everything unpacked are the regular files moved, flat, into
#     the working directory; links, devices and directories are dropped;
#   - status 0 means complete success, 1 the archive could not be unpacked
#     completely, 2 the adapter was used or installed wrongly.
# Words before the archive: -q (never show the tool's messages), -v (always
# show them; by default they are shown on standard error only on failure),
# and e (the archivers' extract command letter, accepted for familiarity:
# extraction is always flat).

set -euo pipefail
umask 022

ADAPTER=${0##*/}
QUIET=0
VERBOSE=0
ARCHIVE=
WORK=
OUT=
TOOL_LOG=

adapter_die() {  # STATUS MESSAGE
  echo "$ADAPTER: $2" >&2
  exit "$1"
}

adapter_cleanup() {
  if [ -n "$WORK" ] && [ -d "$WORK" ]; then
    rm -rf -- "$WORK"
  fi
}

# adapter_start ARGS...: reads the words and the archive, makes the private
# directory $WORK with the link $WORK/archive.SUFFIX ($ARCHIVE_LINK) and the
# output directory $OUT. SUFFIX is the one the tool expects.
adapter_start() {
  local suffix=$1
  shift
  [ $# -ge 1 ] || adapter_die 2 "usage: $ADAPTER [-q|-v|e]... ARCHIVE"
  while [ $# -gt 1 ]; do
    case $1 in
      -q) QUIET=1 ;;
      -v) VERBOSE=1 ;;
      e | E) ;;
      *) adapter_die 2 "unknown word '$1'" ;;
    esac
    shift
  done
  ARCHIVE=$1
  case $ARCHIVE in
    /*) ;;
    *) ARCHIVE=$PWD/$ARCHIVE ;;
  esac
  [ -f "$ARCHIVE" ] || adapter_die 1 "no such archive: $ARCHIVE"
  trap adapter_cleanup EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  WORK=$(mktemp -d "$PWD/.velmor-unpack.XXXXXX") || adapter_die 2 "cannot make a work directory in $PWD"
  ARCHIVE_LINK=$WORK/archive.$suffix
  ln -s -- "$ARCHIVE" "$ARCHIVE_LINK"
  OUT=$WORK/out
  mkdir -- "$OUT"
  TOOL_LOG=$WORK/tool.log
  : >"$TOOL_LOG"
}

adapter_need() {  # PROGRAM...
  local p
  for p in "$@"; do
    command -v "$p" >/dev/null 2>&1 || adapter_die 2 "$p is not installed"
  done
}

# adapter_run COMMAND...: runs a tool without a terminal, its messages kept in
# $TOOL_LOG; returns its status.
adapter_run() {
  local status=0
  "$@" </dev/null >>"$TOOL_LOG" 2>&1 || status=$?
  return $status
}

# adapter_fail MESSAGE: shows the tool's messages (unless quiet) and fails.
adapter_fail() {
  if [ $QUIET -eq 0 ]; then
    sed "s/^/$ADAPTER: /" "$TOOL_LOG" >&2
  fi
  adapter_die 1 "$1"
}

# adapter_finish: moves every regular file under $OUT into the working
# directory by its base name (a later path wins a clash, in byte order), and
# exits 0.
adapter_finish() {
  local f
  [ $VERBOSE -eq 0 ] || cat -- "$TOOL_LOG"
  while IFS= read -r -d '' f; do
    mv -f -T -- "$f" "./${f##*/}" || adapter_die 1 "cannot move ${f##*/} into $PWD"
  done < <(find "$OUT" -type f -print0 | LC_ALL=C sort -z)
  exit 0
}
