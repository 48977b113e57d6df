import QtQuick
import Tarkel.Orlenvue

// The expand/collapse chevron of a folder row; the row toggles expanded.
Item {
    id: disclosure

    property bool expanded: false

    implicitWidth: 20
    implicitHeight: 20

    PrototypeIcon {
        name: "tree-disclosure"
        width: 11
        height: 11
        anchors.centerIn: parent
        rotation: disclosure.expanded ? 90 : 0
    }
}
