import QtQuick
import QtQuick.Controls.Basic
import Tarkel.Orlenvue

// One row of the results navigation column: a disclosure arrow at the
// indent, the group's selection box 20 px right of it and the label button
// from 48 px to the right edge. Without an arrow (extension rows) the box
// stands at the indent and the label 28 px right of it.
Item {
    id: row

    property real indent: 0
    property bool hasArrow: true
    property bool expanded: false
    property string arrowName: ""
    property string kind: ""
    property string value: ""
    property string boxName: ""
    property string accessibleName: ""
    property bool boxActive: false
    property string caption: ""
    property color labelColor: Theme.ink
    property int labelSize: Theme.fontControl
    property int labelElide: Text.ElideRight
    property real labelPadding: 12

    signal arrowClicked()
    signal labelClicked()

    width: parent ? parent.width : 0

    ActionButton {
        objectName: "treeArrow"
        visible: row.hasArrow
        x: row.indent
        width: 20
        height: row.height
        quiet: true
        leftPadding: 0
        rightPadding: 0
        Accessible.name: row.arrowName
        contentItem: TreeDisclosure {
            expanded: row.expanded
        }
        onClicked: row.arrowClicked()
    }

    ResultSelectionBox {
        objectName: row.boxName
        x: row.hasArrow ? row.indent + 20 : row.indent
        width: 28
        height: row.height
        kind: row.kind
        value: row.value
        viewportActive: row.boxActive
        Accessible.name: row.accessibleName
    }

    ActionButton {
        objectName: "navigationLabel"
        x: row.hasArrow ? row.indent + 48 : row.indent + 28
        width: Math.max(0, row.width - x)
        height: row.height
        quiet: true
        leftPadding: row.labelPadding
        rightPadding: row.labelPadding
        text: row.caption
        contentItem: Text {
            objectName: "navigationLabelText"
            text: row.caption
            // Folder names come from the disk: never markup.
            textFormat: Text.PlainText
            font.family: Theme.font
            font.pixelSize: row.labelSize
            color: row.labelColor
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            elide: row.labelElide
        }
        onClicked: row.labelClicked()
    }
}
