#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need and that are
# not installed yet. Sourced by run.sh and test.sh; does nothing when all are
# present.

ORLENVUE_PACKAGES=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-declarative-dev qt6-multimedia-dev qt6-pdf-dev qt6-tools-dev qt6-l10n-tools
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
    qml6-module-qtquick-window qml6-module-qtquick-layouts qml6-module-qtqml-workerscript
    qml6-module-qtmultimedia qml6-module-qttest qt6-qpa-plugins
    qt6-translations-l10n qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel qml6-module-qtqml-models qml6-module-qtqml
    qt6-image-formats-plugins libqt6svg6 qt6-svg-dev
    fonts-noto-cjk fonts-dejavu-core libglib2.0-dev gsettings-desktop-schemas
    zlib1g-dev libwebp-dev libdeflate-dev libblkid-dev libssl-dev openssl libgtest-dev libgmock-dev libbenchmark-dev tzdata
    xdg-utils pkexec ccache
    xvfb xauth xdotool x11-utils imagemagick
    librsvg2-bin icoutils python3-pil
)

orlenvue_install_missing() {
    local missing=()
    local pkg
    for pkg in "${ORLENVUE_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}
