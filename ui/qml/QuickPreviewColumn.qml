import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarkel.Orlenvue

// The right-hand column of a wide results page: a small preview of the
// focused file and its facts, while browsing the grid or the list.
Rectangle {
    id: column

    required property Item page

    readonly property var focused: recovery.focused

    function field(name) {
        const value = focused[name]
        return value === undefined || value === null ? "" : String(value)
    }

    implicitHeight: content.implicitHeight
    color: Theme.surfaceColor("#ffffff")

    Rectangle {
        width: 1
        height: parent.height
        color: Theme.line
    }

    ColumnLayout {
        id: content

        anchors.fill: parent
        anchors.leftMargin: 17
        spacing: 10

        Text {
            objectName: "quickPreviewTitle"
            Layout.fillWidth: true
            text: qsTr("快速预览")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.font
            font.pixelSize: Theme.fontSection
            font.bold: true
            color: Theme.ink
        }

        PreviewPane {
            objectName: "compactPreviewPane"
            Layout.fillWidth: true
            Layout.preferredHeight: 160
            compact: true
            visible: column.page.viewMode !== 2
            active: column.page.wide && column.page.viewMode !== 2 && recovery.page === 3
        }

        Text {
            id: nameText

            objectName: "quickPreviewName"
            Layout.fillWidth: true
            text: column.field("fileName") !== "" ? column.field("fileName") : qsTr("尚未选择文件")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: Theme.font
            font.pixelSize: Theme.fontBody
            color: Theme.ink

            HoverHandler {
                id: nameHover
            }
            PlainToolTip {
                objectName: "quickPreviewNameTip"
                delay: 600
                visible: nameHover.hovered
                text: nameText.text
            }
        }

        Text {
            id: pathText

            objectName: "quickPreviewPath"
            Layout.fillWidth: true
            text: column.field("filePath") !== "" ? column.field("filePath") : qsTr("点击文件查看详细信息")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted

            HoverHandler {
                id: pathHover
            }
            PlainToolTip {
                objectName: "quickPreviewPathTip"
                delay: 600
                visible: pathHover.hovered
                text: pathText.text
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.line
        }

        Text {
            objectName: "quickPreviewSize"
            Layout.fillWidth: true
            text: qsTr("大小       ") + (column.field("sizeText") !== "" ? column.field("sizeText") : "\u2014")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted
        }
        Text {
            objectName: "quickPreviewType"
            Layout.fillWidth: true
            text: qsTr("类型       ")
                  + (column.field("extension") !== "" ? column.field("extension").toUpperCase() : "\u2014")
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted
        }
        Text {
            objectName: "quickPreviewModified"
            Layout.fillWidth: true
            text: qsTr("修改时间   ") + (column.field("modified") !== "" ? column.field("modified") : qsTr("未知"))
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted
        }
        Text {
            objectName: "quickPreviewIntegrity"
            Layout.fillWidth: true
            text: qsTr("恢复完整性   待验证")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.teal
        }
        Text {
            objectName: "quickPreviewMessage"
            Layout.fillWidth: true
            visible: text !== ""
            text: i18n.savedText(recovery.previewMessage)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            lineHeight: 1.5
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted
        }
        Item {
            Layout.fillHeight: true
        }
    }
}
