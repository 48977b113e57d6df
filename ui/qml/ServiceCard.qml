import QtQuick
import QtQuick.Layouts
import Tarkel.Orlenvue

// A rounded, bordered container with a padded column; the host sets its
// width and may change the padding and the fill (through Theme.surfaceColor).
Rectangle {
    id: card

    default property alias sections: column.data
    property int padding: 18

    color: Theme.surfaceColor("white")
    border.width: 1
    border.color: Theme.line
    radius: 6
    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        x: card.padding
        y: card.padding
        width: Math.max(0, card.width - 2 * card.padding)
        spacing: 10
    }
}
