#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
orlenvue_install_missing

if [ ! -f build-release/build.ninja ]; then
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build build-release

app=build-release/bin/orlenvue
if [ -x "$app" ]; then
    exec "$app" "$@"
fi
echo
echo "The application window is not built yet. What the release build holds:"
echo "  build-release/bin/engine_tests    the engine's tests"
echo "  build-release/bin/backend_tests   the backend's tests"
echo "  build-release/bin/engine_bench    the engine's benchmarks"
echo "Run every test with: ./scripts/test.sh"
