import QtQuick
import QtQuick.Layouts
import Tarkel.Orlenvue

// A scrolling page with a title, an optional subtitle and a column of
// sections, centred and at most 1120 pixels wide, with at least 24 pixels on
// either side.
PageScroll {
    id: page

    property string title: ""
    property string subtitle: ""
    property real contentTopMargin: 24
    default property alias sections: sectionColumn.data

    contentHeight: Math.max(availableHeight, outer.implicitHeight + contentTopMargin + 24)

    Item {
        width: page.availableWidth
        height: page.contentHeight

        ColumnLayout {
            id: outer
            objectName: "servicePageColumn"
            width: Math.min(1120, page.availableWidth - 48)
            x: Math.max(24, (page.availableWidth - width) / 2)
            y: page.contentTopMargin
            spacing: 12

            Text {
                objectName: "servicePageTitle"
                Layout.fillWidth: true
                text: page.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.ink
                font.family: Theme.font
                font.pixelSize: Theme.fontPageTitle
                font.bold: true
            }

            ServiceText {
                objectName: "servicePageSubtitle"
                Layout.fillWidth: true
                visible: page.subtitle.length > 0
                text: page.subtitle
            }

            ColumnLayout {
                id: sectionColumn
                objectName: "servicePageSections"
                Layout.fillWidth: true
                spacing: 16
            }
        }
    }
}
