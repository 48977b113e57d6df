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
    # Started by a user on a desktop, Orlenvue asks for the administrator
    # password once (pkexec) and starts itself again as root to read disks;
    # ORLENVUE_NO_ELEVATE=1 keeps it from asking (then only images and the
    # devices this user may read can be scanned). The polkit action below
    # names Orlenvue in that dialog; without it pkexec asks the same password.
    policy=resources/linux/com.tarkel.orlenvue.policy
    installed=/usr/share/polkit-1/actions/com.tarkel.orlenvue.policy
    if ! cmp -s "$policy" "$installed"; then
        echo "Note: the polkit action for Orlenvue is not installed. To install it:"
        echo "  sudo install -m 644 $policy $installed"
    fi
    exec "$app" "$@"
fi
echo "The build did not make $app." >&2
exit 1
