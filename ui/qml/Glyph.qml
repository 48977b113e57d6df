import QtQuick
import Tarkel.Orlenvue
import "PrototypeIconClips.js" as IconClips

// An icon by a short semantic name. The five badges keep their own colours
// (recolouring would flatten their white detail into a solid shape) except in
// high contrast; every other glyph is drawn flat in ink.
Image {
    id: glyph

    property string name: "file"
    property color ink: Theme.teal
    readonly property var assets: ({
        "account": "008-user", "help": "005-help", "info": "007-about", "settings": "006-settings",
        "home": "002-home", "file": "048-file", "disk": "031-disk-outline", "lock": "029-lock",
        "folder": "032-folder-outline", "warning": "068-warning-triangle", "scan": "030-search",
        "refresh": "028-refresh", "image": "010-photo", "play": "049-play-outline", "video": "012-video",
        "close": "024-close", "audio": "011-audio", "search": "030-search", "check": "037-step-complete",
        "chevron": "020-chevron-right", "clock": "003-history", "arrow": "020-chevron-right",
        "shield": "009-shield-check", "trash": "014-trash", "mail": "053-email"
    })
    readonly property string assetName: Object.prototype.hasOwnProperty.call(assets, name)
                                        ? assets[name] : "048-file"
    readonly property var region: Object.prototype.hasOwnProperty.call(IconClips.regions, assetName)
                                  ? IconClips.regions[assetName] : [0, 0, 256, 256]
    readonly property bool originalColors: !Theme.highContrast
                                           && ["image", "video", "check", "shield", "warning"].indexOf(name) >= 0

    width: 32
    height: 32
    asynchronous: true
    fillMode: Image.PreserveAspectFit
    mipmap: true
    sourceSize.width: 256
    Accessible.ignored: true

    source: originalColors
            ? "qrc:/ui-icons/" + assetName + ".png"
            : "image://contrast-icons/" + assetName + "?color=" + encodeURIComponent(String(ink))
              + "&region=" + region.join(",")
    sourceClipRect: originalColors ? Qt.rect(region[0], region[1], region[2], region[3]) : Qt.rect(0, 0, 0, 0)
}
