#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
# The tests that format volumes at run time need the real mkfs tools; without
# them those tests skip.
# The UI tests take frames and screenshots under Xvfb, and media tests play
# through a private sound server.
orlenvue_install_missing dosfstools exfatprogs ntfs-3g \
    xvfb xauth xdotool x11-utils imagemagick pulseaudio

if [ ! -f build/build.ninja ]; then
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)"
