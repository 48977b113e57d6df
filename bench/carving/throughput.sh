#!/usr/bin/env bash
# Throughput of a deep scan on a raw image in the page cache, beside `cat IMAGE > /dev/null` and PhotoRec on
# the same image in the same run, with ratios and peak memory.
#
#   bench/carving/throughput.sh [SIZE_MIB [RUNS [TYPE]]]
#
# SCAN and TABLES (a folder with Feature.txt and DeepConfig.txt) choose another build and tables; PHOTOREC=0
# leaves PhotoRec out.
# Defaults: 2048 MiB, 3 runs (the best of each is kept), scan type 4 (carving only); TYPE 2 or 3 times the
# deep scans with the raw file-system analysers.
#
# The image (random bytes with 200 real media files, tests/engine/scanners/fixtures/make-carving.sh) is reused
# when present. "scan" is the scan call alone; "process" the whole carve_scan process, which also allocates
# and first touches the 64 MiB buffer.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SIZE=${1:-2048} RUNS=${2:-3} TYPE=${3:-4}
WORK=$ROOT/build/carving
# CORPUS=devices: media as cameras, phones and desktop tools write them (make-carving-devices.sh).
CORPUS=${CORPUS:-bitexact}
MAKE=$ROOT/tests/engine/scanners/fixtures/make-carving.sh
[ "$CORPUS" = devices ] && MAKE=$ROOT/tests/engine/scanners/fixtures/make-carving-devices.sh
IMG=$WORK/image-$([ "$CORPUS" = devices ] && echo devices- || true)$SIZE-200
SCAN=${SCAN:-$ROOT/build/bin/carve_scan}
[ -x "$SCAN" ] || { echo "build first: $SCAN is missing" >&2; exit 1; }
mkdir -p "$WORK"
[ -f "$IMG.img" ] || "$MAKE" big "$IMG" "$SIZE" 200
RUN=$(mktemp -d "$WORK/throughput.XXXXXX")
trap 'rm -rf "$RUN"' EXIT
mkdir -p "$RUN/Data"
TABLES=${TABLES:-$ROOT/resources/config}
cp "$TABLES/Feature.txt" "$TABLES/DeepConfig.txt" "$RUN/Data/"
BYTES=$(stat -c %s "$IMG.img")
cat "$IMG.img" >/dev/null  # into the page cache

# best OUTPUT_VAR COMMAND...: the shortest wall time (s) and its peak RSS (KiB) over RUNS runs.
best()
{
    local var=$1 i t m bt=999999 bm=0
    shift
    for ((i = 0; i < RUNS; i++)); do
        /usr/bin/time -f "%e %M" -o "$RUN/time" "$@" >"$RUN/out" 2>/dev/null
        read -r t m <"$RUN/time"
        if awk -v a="$t" -v b="$bt" 'BEGIN { exit !(a < b) }'; then bt=$t bm=$m; cp "$RUN/out" "$RUN/best-$var"; fi
    done
    printf -v "$var" '%s %s' "$bt" "$bm"
}
# One untimed scan first: it says so when there is no scan of that type.
(cd "$RUN" && "$SCAN" "$IMG.img" --type "$TYPE" >/dev/null)
best CAT sh -c "cat '$IMG.img' >/dev/null"
best OURS sh -c "cd '$RUN' && '$SCAN' '$IMG.img' --type '$TYPE'"
SCANONLY=$(awk -F'\t' '$1 == "seconds" { print $2 }' "$RUN/best-OURS")
PR=
if [ "${PHOTOREC:-1}" != 0 ] && command -v photorec >/dev/null; then
    rm -rf "$RUN/pr"
    mkdir -p "$RUN/pr"
    RUNS=1 best PR sh -c "cd '$RUN' && photorec /log /d pr/out /cmd '$IMG.img' partition_none,fileopt,everything,enable,search"
fi
report()
{
    awk -v name="$1" -v s="$2" -v m="$3" -v bytes="$BYTES" -v cat="${CAT%% *}" 'BEGIN {
        printf "%-24s %8.3f s %9.1f MiB/s %8.2f x cat %9.1f MiB peak\n", name, s, bytes / 1048576 / s, cat / s, m / 1024 }'
}
echo "image: $IMG.img ($((BYTES >> 20)) MiB), scan type $TYPE, best of $RUNS runs"
report "cat > /dev/null" ${CAT}
report "ours (process)" ${OURS}
report "ours (scan call)" "$SCANONLY" "${OURS##* }"
if [ -n "$PR" ]; then report "photorec (1 run)" ${PR}; fi
