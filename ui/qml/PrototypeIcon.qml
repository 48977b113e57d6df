import QtQuick
import Tarkel.Orlenvue
import "PrototypeIconClips.js" as IconClips

// An icon by alias or asset id: the master in full colour, cut to its drawn
// region; in high contrast the same region recoloured with the text colour.
Image {
    id: icon

    required property string name
    readonly property string assetName: Object.prototype.hasOwnProperty.call(IconClips.aliases, name)
                                        ? IconClips.aliases[name] : name
    readonly property var region: Object.prototype.hasOwnProperty.call(IconClips.regions, assetName)
                                  ? IconClips.regions[assetName] : [0, 0, 256, 256]

    objectName: "prototypeIcon"
    asynchronous: true
    cache: true
    fillMode: Image.PreserveAspectFit
    smooth: true
    mipmap: true
    sourceSize.width: 256
    Accessible.ignored: true

    source: Theme.highContrast
            ? "image://contrast-icons/" + assetName + "?color=" + encodeURIComponent(String(Theme.ink))
              + "&region=" + region.join(",")
            : "qrc:/ui-icons/" + assetName + ".png"
    sourceClipRect: Theme.highContrast ? Qt.rect(0, 0, 0, 0) : Qt.rect(region[0], region[1], region[2], region[3])
}
