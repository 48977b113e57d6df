import QtQuick
import Tarkel.Orlenvue
import "PrototypeIconClips.js" as IconClips

// An icon always drawn in one flat colour, for icons on coloured buttons.
Image {
    id: icon

    required property string name
    property color tint: Theme.ink
    // Taken for hosts written for other image controls; the icon ignores it.
    property rect sourceRegion: Qt.rect(0, 0, 0, 0)
    readonly property string assetName: Object.prototype.hasOwnProperty.call(IconClips.aliases, name)
                                        ? IconClips.aliases[name] : name
    readonly property var region: Object.prototype.hasOwnProperty.call(IconClips.regions, assetName)
                                  ? IconClips.regions[assetName] : [0, 0, 256, 256]

    objectName: "prototypeIcon"
    width: 18
    height: 18
    asynchronous: false
    fillMode: Image.PreserveAspectFit
    mipmap: true
    sourceSize.width: 128
    Accessible.ignored: true

    source: "image://contrast-icons/" + assetName + "?color=" + encodeURIComponent(String(tint))
            + "&region=" + region.join(",")
}
