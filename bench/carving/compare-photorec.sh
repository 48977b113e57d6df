#!/usr/bin/env bash
# Files found and extracted byte-exact by our carving-only scan and by PhotoRec, side by side, on one raw
# image of random bytes with real media at sector-aligned offsets (made by
# tests/engine/scanners/fixtures/make-carving.sh, reused when present).
#
#   bench/carving/compare-photorec.sh [SIZE_MIB [COUNT]]      default: 512 MiB, 200 files
#
# SCAN and TABLES (a folder with Feature.txt and DeepConfig.txt) choose another build and tables.
# Needs a build (build/bin/carve_scan), photorec (testdisk), and for a new image ImageMagick, ffmpeg, sox.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
SIZE=${1:-512} COUNT=${2:-200}
WORK=$ROOT/build/carving
# CORPUS=devices: media as cameras, phones and desktop tools write them (make-carving-devices.sh).
CORPUS=${CORPUS:-bitexact}
MAKE=$ROOT/tests/engine/scanners/fixtures/make-carving.sh
[ "$CORPUS" = devices ] && MAKE=$ROOT/tests/engine/scanners/fixtures/make-carving-devices.sh
IMG=$WORK/image-$([ "$CORPUS" = devices ] && echo devices-)$SIZE-$COUNT
SCAN=${SCAN:-$ROOT/build/bin/carve_scan}
command -v photorec >/dev/null || { echo "photorec (testdisk) is not installed" >&2; exit 1; }
[ -x "$SCAN" ] || { echo "build first: $SCAN is missing" >&2; exit 1; }
mkdir -p "$WORK"
[ -f "$IMG.img" ] || "$MAKE" big "$IMG" "$SIZE" "$COUNT"

RUN=$(mktemp -d "$WORK/compare.XXXXXX")
trap 'rm -rf "$RUN"' EXIT
mkdir -p "$RUN/Data" "$RUN/ours" "$RUN/photorec"
TABLES=${TABLES:-$ROOT/resources/config}
cp "$TABLES/Feature.txt" "$TABLES/DeepConfig.txt" "$RUN/Data/"
(cd "$RUN" && "$SCAN" "$IMG.img" --extract ours >ours.txt)
(cd "$RUN" && photorec /log /d photorec/out /cmd "$IMG.img" partition_none,fileopt,everything,enable,search \
    >/dev/null 2>&1)
python3 "$ROOT/bench/carving/score.py" "$IMG.placed.tsv" ours "$RUN/ours" >"$RUN/ours.score"
python3 "$ROOT/bench/carving/score.py" "$IMG.placed.tsv" photorec "$RUN/photorec" >"$RUN/photorec.score"
echo "image: $IMG.img ($SIZE MiB, $COUNT files placed)"
paste "$RUN/ours.score" "$RUN/photorec.score" | awk -F'\t' '
    NR == 1 { printf "%s | %s\n", $1, $2; next }
    NR == 2 { printf "%-12s %8s %8s %8s | %8s %8s\n", "kind", "placed", "ours", "exact", "photorec", "exact"; next }
    { printf "%-12s %8s %8s %8s | %8s %8s\n", $1, $2, $3, $4, $7, $8 }'
