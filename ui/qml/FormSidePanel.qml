import QtQuick
import Tarkel.Orlenvue

// The supporting column beside a form (divider on its left) or below it.
// The host places the content and sets the width.
Rectangle {
    id: panel

    property bool sideBySide: true

    objectName: "formSidePanel"
    color: Theme.panel

    Rectangle {
        objectName: "formSideDivider"
        visible: panel.sideBySide
        width: 1
        height: panel.height
        color: Theme.line
    }
}
