import QtQuick
import QtQuick.Controls
import Tarkel.Orlenvue

// The toolkit's standard dialog buttons, their labels as plain text: the
// style's own label renders markup.
DialogButtonBox {
    delegate: Button {
        id: dialogButton
        contentItem: Label {
            text: dialogButton.text
            textFormat: Text.PlainText
            font: dialogButton.font
            color: Theme.ink
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
}
