import QtQuick
import QtQuick.Controls.Basic
import Tarkel.Orlenvue

// Wrapped body text in the muted style. Plain text only: messages quote file
// and device names, which are never markup.
Label {
    color: Theme.muted
    font.family: Theme.font
    font.pixelSize: Theme.fontBody
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    lineHeight: 1.4
}
