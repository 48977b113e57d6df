import QtQuick
import QtQuick.Controls.Basic
import Tarkel.Orlenvue

// A tool tip whose text is shown as it is, never as markup: it may hold
// texts read from a disk or a saved file.
ToolTip {
    id: tip

    font.family: Theme.font
    font.pixelSize: Theme.fontCaption
    contentItem: Text {
        objectName: "plainToolTipText"
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: Theme.ink
    }
}
