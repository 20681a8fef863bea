# Shared part of VELMOR's unpack adapters; sourced, never run.
#
# VELMOR runs an unpacker as: PROGRAM [WORD...] ARCHIVE, in TESTDIR, and
# believes its exit status alone. The adapters make a Debian archiver fit that
# contract, with velmor-unpack-helper (installed beside them) doing what a
# shell does badly:
#   - the archive is handed to the tools through a symbolic link with a plain
#     name, so no character of the upload's name can become a wildcard, an
#     option or a guessed suffix to a tool;
#   - before anything is unpacked, the helper checks that the upload is an
#     archive of its kind and whole (its own marks: signature, volume flags,
#     end mark) and that its listing stays within --max-bytes and --max-files;
#   - the tool unpacks, with its paths, into a private directory inside the
#     working directory, never prompts (standard input is /dev/null), and is
#     stopped as soon as what it wrote passes a limit;
#   - every tool that reads the upload (the unpackers, lsar, jq) runs through
#     the helper: under a processor time limit (--max-seconds, 30 s by
#     default), an address-space limit (2 GiB) and the file-size limit, and
#     fenced in (Landlock, else bubblewrap, else it does not run at all) so
#     that it can change nothing outside its own output directory;
#   - what it delivered must be what the listing says (as many files, of the
#     same sizes); then every regular file is moved flat into the working
#     directory, a name that is taken getting a number ("README~1.TXT"), and
#     a file the tool dated "now" (its member stores no date) gets the
#     archive's own date; links, devices and directories are dropped;
#   - status 0 means complete success, 1 the archive could not be unpacked
#     completely, 2 the adapter was used or installed wrongly.
# Words before the archive: -q (never show the tool's messages), -v (always
# show them; by default they are shown on standard error only on failure),
# e (the archivers' extract command letter, accepted for familiarity),
# --max-bytes=N (default 1 GiB), --max-files=N (default 10,000) and
# --max-seconds=N (each tool's processor time, default 30).
# "ADAPTER --check" tells whether the tools it needs are installed.

set -euo pipefail
umask 022

ADAPTER=${0##*/}
ADAPTER_ARGS=("$@")
QUIET=0
VERBOSE=0
ARCHIVE=
WORK=
OUT=
TOOL_LOG=
LIST=
LIMITS=()
ADAPTER_TOOLS=()
SINCE=${EPOCHSECONDS:-$(date +%s)}

# --help (anywhere: usage, and status 2, never one read as "unpacked") and
# --version (alone). VELMOR itself never passes either: the archive is its
# last word, and one named like an option comes as ./--help.
for word in "$@"; do
  if [ "$word" = --help ]; then
    echo "usage: $ADAPTER [-q|-v|e|--max-bytes=N|--max-files=N]... ARCHIVE"
    echo "       $ADAPTER --check | --help | --version"
    echo "Unpacks ARCHIVE flat into the current directory; status 0 complete,"
    echo "1 not unpacked completely, 2 wrong use (as with --help)."
    exit 2
  fi
done
if [ $# -eq 1 ] && [ "$1" = --version ]; then
  echo "VELMOR 1.00"
  exit 0
fi

# The helper lies beside the adapter as it was called, or beside the file it
# links to.
HELPER=${0%/*}/velmor-unpack-helper
[ -x "$HELPER" ] || HELPER=${self%/*}/velmor-unpack-helper

adapter_die() {  # STATUS MESSAGE
  echo "$ADAPTER: $2" >&2
  exit "$1"
}

adapter_cleanup() {
  if [ -n "$WORK" ] && [ -d "$WORK" ]; then
    rm -rf -- "$WORK"
  fi
}

# adapter_tools TOOL:PACKAGE...: the Debian tools this adapter needs.
# "ADAPTER --check" answers with one line per missing tool and status 1.
adapter_tools() {
  ADAPTER_TOOLS+=("$@")
  [ "${ADAPTER_ARGS[0]:-}" = --check ] || return 0
  local pair missing=0
  for pair in "${ADAPTER_TOOLS[@]}"; do
    if ! command -v "${pair%%:*}" >/dev/null 2>&1; then
      echo "$ADAPTER: ${pair%%:*} is not installed (package ${pair#*:})"
      missing=1
    fi
  done
  if [ ! -x "$HELPER" ]; then
    echo "$ADAPTER: velmor-unpack-helper is not installed (package velmor)"
    missing=1
  fi
  exit $missing
}

adapter_need_tools() {
  local pair
  for pair in "${ADAPTER_TOOLS[@]}"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || adapter_die 2 "${pair%%:*} is not installed (package ${pair#*:})"
  done
  [ -x "$HELPER" ] || adapter_die 2 "velmor-unpack-helper is not installed"
}

# adapter_unpack FORMAT SUFFIX [--zip|--lzh|--zoo] TOOLLINE... -- ARGS...:
# all of the above in one call of the helper, for a format it lists itself
# (all five; LZH but where liblhasa stops early): work directory, plan, the
# tools in turn until one succeeds, delivery, cleaning up. A TOOLLINE is [--cd] [--no-links|--links] [--warn-ok] [--each] PROGRAM ARG... \;
# where @ARCHIVE@ stands for $ARCHIVE_LINK and @OUT@ for $OUT; --cd runs the
# tool in $OUT, --no-links skips it for an archive that holds links. Returns
# the helper's status: 3 for an LZH archive that needs lsar's listing.
adapter_unpack() {
  adapter_need_tools
  "$HELPER" --as="$ADAPTER" unpack "$@"
}

# adapter_start SUFFIX ARGS...: reads the words and the archive, makes the
# private directory $WORK with the link $WORK/archive.SUFFIX ($ARCHIVE_LINK)
# and the output directory $OUT. SUFFIX is the one the tool expects.
adapter_start() {
  local suffix=$1
  shift
  adapter_need_tools
  [ $# -ge 1 ] || adapter_die 2 "usage: $ADAPTER [-q|-v|e|--max-bytes=N|--max-files=N|--max-seconds=N]... ARCHIVE"
  while [ $# -gt 1 ]; do
    case $1 in
      -q) QUIET=1 ;;
      -v) VERBOSE=1 ;;
      e | E) ;;
      --max-bytes=[1-9]* | --max-files=[1-9]* | --max-seconds=[1-9]*)
        [[ ${1#*=} =~ ^[0-9]{1,18}$ ]] || adapter_die 2 "not a number in '$1'"
        LIMITS+=("$1")
        ;;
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
  LIST=$WORK/members
  : >"$TOOL_LOG"
}

# adapter_plan FORMAT [--lsar=TSV]: the helper identifies and lists the
# archive and checks the limits; the members are in $LIST. For a format
# that lsar lists, it is called first without --lsar: the archive must be
# of its kind before a tool reads it.
adapter_plan() {
  local status=0
  adapter_plan_status "$@" || status=$?
  [ $status -eq 0 ] || exit $status
}

# adapter_plan_status FORMAT [--lsar=TSV]: adapter_plan, but returns the
# helper's status (3: LZH that liblhasa stops reading early, see velmor-unlzh).
adapter_plan_status() {
  "$HELPER" --as="$ADAPTER" plan "$1" "$ARCHIVE_LINK" "$LIST" "${@:2}" "${LIMITS[@]}"
}

# adapter_lsar FORMAT_NAME: the listing of lsar (unar's lister), one member
# a line for the helper in $WORK/lsar.tsv. FORMAT_NAME is lsar's name of the
# format the archive must be. Flags: e encrypted, v continued from or in
# another volume (ARJ), x a resource fork (dropped), d directory, l link, f
# file (ZOO's deleted members too: other extractors restore them).
adapter_lsar() {
  adapter_lsar_status "$1" || adapter_fail "lsar cannot list it as a whole $1 archive"
}

# adapter_lsar_status FORMAT_NAME: adapter_lsar, but returns lsar's (or
# jq's) status instead of failing. Both run fenced and limited by the
# helper; jq hands on no more than one member past --max-files, which is
# enough to refuse the archive.
adapter_lsar_status() {
  local status=0 limit max=10000
  for limit in "${LIMITS[@]}"; do
    [[ $limit != --max-files=* ]] || max=${limit#*=}
  done
  "$HELPER" --as="$ADAPTER" confine --read="$ARCHIVE" --read="$WORK" "${LIMITS[@]}" -- lsar -j "$ARCHIVE_LINK" </dev/null \
    2>>"$TOOL_LOG" | "$HELPER" --as="$ADAPTER" confine "${LIMITS[@]}" -- jq -r --arg want "$1" \
    --argjson max "$((max + 1))" '
    if (.lsarError // 0) != 0 then error("lsar cannot read it (error \(.lsarError))")
    elif .lsarFormatName != $want then error("not a \($want) archive but \(.lsarFormatName)")
    else limit($max; .lsarContents[]) end
    | [ (if (.XADIsEncrypted // 0) == 1 then "e"
         elif (((.ARJFlags // 0) / 4 | floor) % 4) != 0 then "v"
         elif (.XADIsDirectory // 0) == 1 then "d"
         elif (.XADIsLink // 0) == 1 then "l"
         elif (.XADIsResourceFork // 0) == 1 then "x"
         else "f" end),
        (.XADFileSize // 0), .XADIndex, (.ZooGeneration // 0), (.XADDataOffset // 0),
        (.XADDataLength // .XADCompressedSize // 0), (.XADFileName | tostring) ] | @tsv' \
    >"$WORK/lsar.tsv" 2>>"$TOOL_LOG" || status=$?
  [ $status -eq 0 ] || return $status
  local members=()
  mapfile -t -n $((max + 1)) members <"$WORK/lsar.tsv"
  [ ${#members[@]} -le "$max" ] || adapter_fail "the archive lists more than $max members (--max-files)"
  return 0
}

# adapter_run COMMAND...: runs a tool under the limits, without a terminal,
# its messages kept in $TOOL_LOG; returns its status (125: stopped at a
# limit, the helper said why).
adapter_run() {
  local status=0
  "$HELPER" --as="$ADAPTER" run "$OUT" "$TOOL_LOG" --read="$ARCHIVE" --read="$WORK" "${LIMITS[@]}" -- "$@" || status=$?
  return $status
}

# adapter_fail MESSAGE: shows the tool's messages (unless quiet) and fails.
adapter_fail() {
  if [ $QUIET -eq 0 ]; then
    sed "s/^/$ADAPTER: /" "$TOOL_LOG" >&2
  fi
  adapter_die 1 "$1"
}

# adapter_finish [--zoo|--lzh|--zip]: the helper cross-checks what the tool
# delivered with the listing and moves it into the working directory; exit 0.
# Its reason comes last, so that velmor's log line names it.
adapter_finish() {
  [ $VERBOSE -eq 0 ] || cat -- "$TOOL_LOG"
  local why=$WORK/deliver.err
  if ! "$HELPER" --as="$ADAPTER" deliver "$LIST" "$OUT" "$PWD" "$ARCHIVE" "$SINCE" "$@" "${LIMITS[@]}" 2>"$why"; then
    [ $QUIET -ne 0 ] || sed "s/^/$ADAPTER: /" "$TOOL_LOG" >&2
    echo "$ADAPTER: not unpacked completely" >&2
    cat -- "$why" >&2
    exit 1
  fi
  exit 0
}
