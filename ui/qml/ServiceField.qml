import QtQuick
import QtQuick.Controls.Basic
import Tarkel.Orlenvue

// The single-line text input.
TextField {
    id: field

    implicitHeight: 38
    font.family: Theme.font
    font.pixelSize: Theme.fontBody
    color: Theme.ink
    placeholderTextColor: Theme.muted
    selectByMouse: true
    leftPadding: 12
    rightPadding: 12
    maximumLength: 256

    background: Rectangle {
        objectName: "serviceFieldBackground"
        radius: 5
        color: field.enabled ? Theme.surfaceColor("white") : Theme.panel
        border.width: 1
        border.color: field.activeFocus ? Theme.teal : Theme.line
    }

    // The style's placeholder item would read its text as markup.
    Component.onCompleted: {
        for (let i = 0; i < children.length; ++i) {
            const child = children[i]
            if (child.textFormat !== undefined && child.textFormat !== Text.PlainText)
                child.textFormat = Text.PlainText
        }
    }
}
