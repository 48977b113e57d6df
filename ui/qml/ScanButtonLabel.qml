import QtQuick
import Tarkel.Orlenvue

// The content of the pause and stop buttons: a 16-px icon 8 px left of the
// text, centred together; faded with the button when it is disabled.
Item {
    id: content

    required property Item button
    property string icon: ""
    property string iconName: ""

    implicitWidth: 16 + 8 + caption.implicitWidth
    implicitHeight: Math.max(16, caption.implicitHeight)

    Row {
        anchors.centerIn: parent
        spacing: 8
        PrototypeIcon {
            objectName: content.iconName
            name: content.icon
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            opacity: content.button.enabled ? 1 : 0.4
        }
        Text {
            id: caption
            text: content.button.text
            textFormat: Text.PlainText
            font: content.button.font
            color: content.button.enabled ? Theme.ink : Theme.muted
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
