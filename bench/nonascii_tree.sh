#!/bin/sh
# nonascii_tree.sh SOURCE DIR
# Copies the shape of the tree SOURCE (made by make_tree.sh) to DIR with
# names that are all non-ASCII: every ASCII letter becomes a two-byte letter
# of the same case (a -> ä, s -> σ, A -> Ä, S -> Σ ...), every digit a
# Cyrillic letter; dots, blanks and other signs stay. The same directories
# and file counts, the same sizes (sparse) and modification times, so that
# a walk over DIR costs what one over SOURCE does but for the names.
# DIR must not exist or must be empty.
set -eu
if [ $# -ne 2 ]; then
    echo "usage: $0 SOURCE DIR" >&2
    exit 2
fi
if [ -e "$2" ] && [ -n "$(ls -A "$2" 2>/dev/null)" ]; then
    echo "$2 exists and is not empty" >&2
    exit 1
fi
mkdir -p "$2"
exec python3 - "$1" "$2" <<'PY'
import os, sys

source, target = sys.argv[1], sys.argv[2]
small = "äβçδéφγħïĵκλμñöπψρστüωŵξýζ"
table = {ord("a") + i: c for i, c in enumerate(small)}
table.update({ord("A") + i: c.upper() for i, c in enumerate(small)})
table.update({ord("0") + i: c for i, c in enumerate("джзийклмнп")})
assert all(len(c.encode()) == 2 for c in table.values())

def name(n):
    return n.translate(table)

files = dirs = 0
for here, subdirs, names in os.walk(source):
    there = os.path.join(target, *(name(p) for p in os.path.relpath(here, source).split(os.sep) if p != "."))
    for d in subdirs:
        os.mkdir(os.path.join(there, name(d)))
        dirs += 1
    for f in names:
        st = os.lstat(os.path.join(here, f))
        path = os.path.join(there, name(f))
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        os.ftruncate(fd, st.st_size)
        os.close(fd)
        os.utime(path, ns=(st.st_mtime_ns, st.st_mtime_ns))
        files += 1
# Directory times last: making their entries changed them.
for here, subdirs, names in os.walk(source, topdown=False):
    rel = [p for p in os.path.relpath(here, source).split(os.sep) if p != "."]
    st = os.lstat(here)
    os.utime(os.path.join(target, *(name(p) for p in rel)), ns=(st.st_mtime_ns, st.st_mtime_ns))
print(f"{files} files, {dirs} directories in {target}")
PY
