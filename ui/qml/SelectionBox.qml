import QtQuick
import QtQuick.Controls.Basic
import Tarkel.Orlenvue

// The check box, with a partly checked look.
CheckBox {
    id: control

    leftPadding: 0
    font.family: Theme.font
    font.pixelSize: Theme.fontControl
    implicitHeight: Math.max(34, label.implicitHeight + topPadding + bottomPadding)
    implicitWidth: text.length > 0 ? label.implicitWidth + 35 : 34

    readonly property bool marked: checkState !== Qt.Unchecked

    indicator: Rectangle {
        objectName: "selectionIndicator"
        x: 7
        y: Math.round((control.height - height) / 2)
        width: 18
        height: 18
        radius: 3
        color: control.marked ? Theme.teal : Theme.surfaceColor("white")
        border.width: control.activeFocus ? 2 : 1
        border.color: control.activeFocus || control.marked ? Theme.teal : Theme.borderColor("#a5aeaa")

        Text {
            objectName: "selectionMark"
            anchors.centerIn: parent
            text: control.checkState === Qt.Checked ? "\u2713"
                  : control.checkState === Qt.PartiallyChecked ? "\u2212" : ""
            textFormat: Text.PlainText
            color: Theme.onAccent
            font.family: Theme.font
            font.pixelSize: 14
        }
    }

    contentItem: Text {
        id: label
        objectName: "selectionLabel"
        text: control.text
        // Result groups are named after folders on the disk: never markup.
        textFormat: Text.PlainText
        font: control.font
        color: Theme.ink
        leftPadding: 34
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
}
