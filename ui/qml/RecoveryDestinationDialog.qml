import QtQuick
import QtQuick.Controls
import Tarkel.Orlenvue

// Asks before recovered files are written to another partition of the disk
// that was scanned. Knows nothing of the controller: the window fills in the
// message and answers from accepted or rejected.
Dialog {
    id: dialog

    // The message as the controller worded it, in the language of that moment.
    property string sourceMessage: ""

    // The message's width from the parent's: bound to the dialog's own width,
    // the wrapped message's height would feed back into the dialog's size.
    readonly property real textWidth: Math.max(0, (parent ? Math.min(580, parent.width - 48) : 580) - leftPadding
                                               - rightPadding)

    anchors.centerIn: parent
    width: parent ? Math.min(580, parent.width - 48) : 580
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    title: qsTr("保存到同一磁盘的其他分区")

    header: Label {
        text: dialog.title
        textFormat: Text.PlainText
        padding: 16
        wrapMode: Text.Wrap
        color: Theme.ink
        font.family: Theme.font
        font.bold: true
        font.pixelSize: Theme.fontEmphasis
    }

    background: Rectangle {
        color: Theme.paper
        radius: 8
        border.color: Theme.line
    }

    footer: DialogButtonBox {
        ActionButton {
            objectName: "recoveryDestinationCancel"
            text: qsTr("取消，换个位置")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        ActionButton {
            objectName: "recoveryDestinationAccept"
            text: qsTr("确认并继续保存")
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    ServiceText {
        objectName: "recoveryDestinationMessage"
        width: dialog.textWidth
        text: i18n.savedText(dialog.sourceMessage)
    }
}
