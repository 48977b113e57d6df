#!/usr/bin/env bash
# Makes the NTFS volume of the deleted-file scan benchmark through mkntfs and
# ntfs-3g: FOLDERS folders of FILES files each (a few hundred bytes; every
# twentieth 20 KiB, half of those among the deleted), then every fourth
# file deleted.
#   make-ntfs-bench.sh IMAGE FOLDERS FILES
# Needs root, FUSE (/dev/fuse), mkntfs, ntfs-3g and python3.
set -euo pipefail
image=$1 folders=$2 files=$3
work=$(mktemp -d /tmp/orlenvue-ntfs-bench.XXXXXX)
mnt=$work/mnt
pid=
cleanup()
{
    if [ -n "$pid" ]; then
        umount "$mnt" 2>/dev/null || true
        wait "$pid" || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$mnt"

rm -f "$image"
truncate -s 2G "$image"
mkntfs -F -f -Q -q -c 4096 -L BENCH "$image" >/dev/null 2>&1
ntfs-3g -o no_detach "$image" "$mnt" >"$work/fuse.log" 2>&1 &
pid=$!
for _ in $(seq 50); do mountpoint -q "$mnt" && break; sleep 0.1; done
mountpoint -q "$mnt" || { echo "ntfs-3g did not mount" >&2; cat "$work/fuse.log" >&2; exit 1; }

python3 - "$mnt" "$folders" "$files" <<'PY'
import os
import sys

root, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(folders):
    folder = os.path.join(root, "folder %04d" % d)
    os.mkdir(folder)
    for f in range(files):
        size = 20480 if f % 40 in (4, 22) else 100 + (d * 31 + f * 7) % 400
        with open(os.path.join(folder, "photo_%05d.jpg" % f), "wb") as out:
            out.write(bytes([(d + f) & 0xFF]) * size)
for d in range(folders):
    for f in range(0, files, 4):
        os.remove(os.path.join(root, "folder %04d" % d, "photo_%05d.jpg" % f))
PY

umount "$mnt"
wait "$pid"
pid=
