# The archive corpus of tests/fixtures/corpus through the shipped unpack
# adapters, run as VELMOR runs an unpacker: in the test directory, with the
# upload's path and the words "-q". Archives marked V must be accepted with
# exactly the files of expected.tsv (names, bytes, dates); X (broken or of
# another kind) and N (valid, but no Debian tool unpacks it completely) must be
# refused. Then damaged copies of a fixed sample of V archives, all of which
# must be refused:
#   cut: at the start of a later member, inside a member's header or data,
#        just before the end marker and inside it (never after it: bytes past
#        the end marker are padding, and losing them loses nothing);
#   flip: one byte of a member's data inverted. In stored data that changes
#        the unpacked bytes, which every format's CRC of the member catches:
#        refused. In packed data it may hit bits the decoder never reads (arj
#        and unar unpack such a copy of mk-paths.arj exactly, 7z calls it a
#        data error): refused, or accepted with exactly the right files;
#   rename: each archive uploaded under every other format's extension.
# Last, ZIPs of other zippers made on the spot (corpus.py zipcases).
# VELMOR_ADAPTERS runs another adapter directory against the same corpus.

CORPUS_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
CORPUS=$CORPUS_ROOT/tests/fixtures/corpus
CORPUS_ADAPTERS=${VELMOR_ADAPTERS:-}
CORPUS_CHECK=$CORPUS_ROOT/tests/e2e/corpus.py
CORPUS_PYTHON=/usr/bin/python3
[ -x "$CORPUS_PYTHON" ] || CORPUS_PYTHON=python3

corpus_check() {  # corpus FORMAT | variants KIND | zipcases -
  local adapters=$CORPUS_ADAPTERS
  [ -n "$adapters" ] || adapters=$(helpers_dir)
  "$CORPUS_PYTHON" -S "$CORPUS_CHECK" "$1" "$CORPUS" "$adapters" "$SANDBOX" "$2" >&2
}

for f in zip arj lzh zoo arc; do
  eval "test_corpus_archives_meet_the_index_$f() { corpus_check corpus $f; }"
done
for k in cut flip rename; do
  eval "test_damaged_corpus_archives_are_refused_$k() { corpus_check variants $k; }"
done

# ZIPs that streaming zippers, 7z and MS-DOS zippers write, beside the
# corpus's: accepted exactly (names, bytes, dates); a lying one refused.
test_zip_archives_of_other_zippers() { corpus_check zipcases -; }
