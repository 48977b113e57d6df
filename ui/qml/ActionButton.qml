import QtQuick
import QtQuick.Controls.Basic
import Tarkel.Orlenvue

// The push button of the whole interface: outlined by default, without a
// border when quiet, filled with the accent when primary (primary wins).
Button {
    id: control

    property bool primary: false
    property bool quiet: false

    readonly property bool outlined: !primary && !quiet

    implicitHeight: 44
    implicitWidth: Math.max(90, label.implicitWidth + 36)
    leftPadding: 12
    rightPadding: 12
    topPadding: height <= 36 ? 2 : 6
    bottomPadding: topPadding
    hoverEnabled: true
    font.family: Theme.font
    font.pixelSize: Theme.fontControl
    Accessible.name: text

    contentItem: Text {
        id: label
        objectName: "actionButtonLabel"
        text: control.text
        // Labels can hold names read from a disk: never markup.
        textFormat: Text.PlainText
        font: control.font
        color: control.primary ? Theme.onAccent : (control.enabled ? Theme.ink : Theme.muted)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        fontSizeMode: Text.Fit
        minimumPixelSize: 10
    }

    background: Rectangle {
        objectName: "actionButtonBackground"
        radius: 7
        opacity: control.enabled || Theme.highContrast ? 1 : 0.4
        color: {
            if (control.primary) {
                if (Theme.highContrast)
                    return Theme.teal
                return control.pressed ? "#194c38" : control.hovered ? "#327b5b" : Theme.teal
            }
            return control.pressed || control.hovered ? Theme.soft : "transparent"
        }
        border.width: control.activeFocus ? 2
                      : Theme.highContrast && control.hovered ? 1
                      : control.outlined ? 1 : 0
        border.color: control.activeFocus || (Theme.highContrast && control.hovered) ? Theme.teal : Theme.line
    }
}
