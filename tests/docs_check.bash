#!/usr/bin/env bash
# The documents hold together: every Markdown link of README.md and docs/
# to a file or an #anchor in the repository leads somewhere, and the manual
# pages name only programs, options, manual pages and installed files that
# an installation of this build has.
#   tests/docs_check.bash REPO_ROOT [BUILD_DIR]
# Without BUILD_DIR (or VELMOR_BIN_DIR) only the links are checked.
set -u
root=${1:?usage: docs_check.bash REPO_ROOT [BUILD_DIR]}
build=${2:-${VELMOR_BIN_DIR:-}}
failed=0

# Links: [text](target) outside code, target a path relative to the page,
# an #anchor of a heading (as the repository's web view makes them), or both.
python3 - "$root" <<'PY' || failed=1
import os, re, sys

root = sys.argv[1]
pages = [os.path.join(root, "README.md")] + sorted(
    os.path.join(root, "docs", f) for f in os.listdir(os.path.join(root, "docs")) if f.endswith(".md"))

def lines_outside_code(path):
    fence = False
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        if line.startswith("```"):
            fence = not fence
            continue
        if not fence:
            yield number, line

def slug(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")

anchors = {}
def anchors_of(path):
    if path not in anchors:
        seen, found = {}, set()
        for _, line in lines_outside_code(path):
            m = re.match(r"^#{1,6} (.*)", line)
            if not m:
                continue
            s = slug(m.group(1))
            n = seen.get(s, 0)
            seen[s] = n + 1
            found.add(s if n == 0 else "%s-%d" % (s, n))
        anchors[path] = found
    return anchors[path]

bad = 0
for page in pages:
    for number, line in lines_outside_code(page):
        line = re.sub(r"`[^`]*`", "", line)
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            if re.match(r"^[a-z]+:", target):
                continue
            path, _, anchor = target.partition("#")
            where = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            shown = "%s:%d: %s" % (os.path.relpath(page, root), number, target)
            if not os.path.exists(where):
                print("%s: no such file" % shown)
                bad = 1
            elif anchor and (not where.endswith(".md") or anchor not in anchors_of(where)):
                print("%s: no heading with the anchor #%s" % (shown, anchor))
                bad = 1
sys.exit(bad)
PY

if [ -z "$build" ] || [ ! -x "$build/velmor" ]; then
  echo "docs_check: no build given: manual pages not checked" >&2
  exit $failed
fi

# The manual pages against an installation of the build.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >"$work/install.out" 2>&1 || {
  echo "cmake --install failed: $(tail -n 5 "$work/install.out")"
  exit 1
}
for page in "$root"/docs/*.1; do
  name=${page##*/}
  text=$(sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\f[BIRP]//g' "$page")
  # Programs: the scratch folders, layer files, retry records and the
  # benchmark's database that share the prefix name no program.
  for program in $(grep -o 'velmor\(-[a-z0-9]*[a-z0-9]\)*\|zip-comment' <<<"$text" | sort -u |
    grep -vx 'velmor-adapter\|velmor-bench-sigdb\|velmor-check\|velmor-layer\|velmor-retry\|velmor-e2e\|velmor-demo'); do
    [ -x "$prefix/bin/$program" ] || [ -x "$prefix/lib/velmor/$program" ] || {
      echo "docs/$name names the program $program, which is not installed"
      failed=1
    }
  done
  # Manual pages: NAME(1).
  for other in $(grep -o '[a-z][a-z0-9-]* \?(1)' <<<"$text" | sed 's/ \?(1)$//' | sort -u); do
    case $other in velmor*) ;; *) continue ;; esac
    [ -f "$prefix/share/man/man1/$other.1" ] || {
      echo "docs/$name names the manual page $other(1), which is not installed"
      failed=1
    }
  done
  # Installed files: the paths under /usr of VELMOR's own folders.
  for path in $(grep -o '/usr/\(bin\|lib/velmor\|share/doc/velmor\|share/man/man1\)/[A-Za-z0-9_.-]*' <<<"$text" | sort -u); do
    [ -e "$prefix/${path#/usr/}" ] || {
      echo "docs/$name names $path, which an installation does not have"
      failed=1
    }
  done
  # Options: every long option of the synopsis is one the program's --help
  # shows (--help and --version answer with status 0, or 2 for velmor-cmd).
  program=${name%.1}
  [ -x "$prefix/bin/$program" ] || continue
  help=$(VELMOR_AS_ROOT=quiet "$prefix/bin/$program" --help 2>&1)
  synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH [^S]/p' <<<"$text")
  for option in $(grep -o -- '--[a-z][a-z0-9-]*' <<<"$synopsis" | sort -u); do
    case $option in
      --help | --version)
        VELMOR_AS_ROOT=quiet "$prefix/bin/$program" "$option" >/dev/null 2>&1
        status=$?
        [ $status -eq 0 ] || [ $status -eq 2 ] || {
          echo "docs/$name names $option, which $program answers with status $status"
          failed=1
        }
        ;;
      *)
        grep -qE -- "$option([^a-z0-9-]|\$)" <<<"$help" || {
          echo "docs/$name names the option $option, which $program --help does not show"
          failed=1
        }
        ;;
    esac
  done
done
exit $failed
