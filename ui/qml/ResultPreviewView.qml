import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarkel.Orlenvue

// View mode 2 of the results page: the focused file in a large preview pane,
// above a film strip of every listed file.
Item {
    id: view

    required property Item page

    readonly property bool showing: page.viewMode === 2 && recovery.results.count > 0
    readonly property var focused: recovery.focused
    readonly property int focusedId: focused.fileId !== undefined ? focused.fileId : -1
    // The view area asks for this much, so that a short window scrolls the
    // page instead of squeezing the pane.
    implicitHeight: showing ? content.implicitHeight + 28 : 320

    function field(name) {
        const value = focused[name]
        return value === undefined || value === null ? "" : String(value)
    }

    ColumnLayout {
        id: content

        objectName: "largePreviewContent"
        anchors.fill: parent
        anchors.margins: 14
        visible: view.showing
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Text {
                Layout.fillWidth: true
                text: qsTr("单文件预览")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.font
                font.pixelSize: Theme.fontSection
                font.bold: true
                color: Theme.ink
            }
            ResultSelectionBox {
                id: focusedBox

                objectName: "focusedFileSelection"
                visible: view.focusedId >= 0
                fileId: view.focusedId
                text: qsTr("选择此文件")
                Accessible.name: qsTr("选择当前预览文件")
                viewportActive: view.page.viewMode === 2 && view.page.inViewport(focusedBox, view.page, 0)
            }
        }

        Text {
            objectName: "previewFileName"
            Layout.fillWidth: true
            text: view.field("fileName") !== "" ? view.field("fileName") : qsTr("请选择一个文件")
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            clip: true
            maximumLineCount: 1
            font.family: Theme.font
            font.pixelSize: Theme.fontBody
            color: Theme.muted
        }

        Text {
            objectName: "previewFileDetails"
            Layout.fillWidth: true
            visible: !view.page.wide
            text: {
                const size = view.field("sizeText")
                const extension = view.field("extension")
                const modified = view.field("modified")
                return view.field("filePath")
                        + qsTr("\n大小：") + (size !== "" ? size : "\u2014")
                        + qsTr("  ·  类型：") + (extension !== "" ? extension.toUpperCase() : "\u2014")
                        + qsTr("\n修改时间：") + (modified !== "" ? modified : qsTr("未知"))
                        + qsTr("  ·  恢复完整性：待验证")
            }
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted
        }

        PreviewPane {
            id: largePane

            objectName: "largePreviewPane"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 210
            Layout.preferredHeight: 210
            active: visible && view.page.viewMode === 2 && recovery.page === 3
        }

        ListView {
            id: strip

            objectName: "previewStrip"
            Layout.fillWidth: true
            Layout.preferredHeight: 64
            orientation: ListView.Horizontal
            spacing: 8
            clip: true
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            // Bound only while shown: leaving the view releases every card.
            model: view.page.viewMode === 2 ? recovery.results : null

            // One notch moves one card and one gap; the page never scrolls
            // under the strip.
            WheelHandler {
                objectName: "previewStripWheel"
                target: null
                orientation: Qt.Vertical
                acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                enabled: view.page.viewMode === 2 && recovery.page === 3
                onWheel: event => {
                    // Sideways gestures are the strip's own.
                    if (event.pixelDelta.y === 0 && event.angleDelta.y === 0) {
                        event.accepted = false
                        return
                    }
                    const delta = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 120 * (86 + 8)
                    strip.cancelFlick()
                    const start = strip.originX
                    const end = start + Math.max(0, strip.contentWidth - strip.width)
                    strip.contentX = Math.max(start, Math.min(end, strip.contentX - delta))
                    event.accepted = true
                }
            }

            delegate: Rectangle {
                id: card

                required property int fileId
                required property string fileName
                required property string thumbnail
                required property string category
                required property string extension
                property bool pooled: false
                readonly property bool gate: view.page.viewMode === 2 && !pooled
                                             && x + width > strip.contentX && x < strip.contentX + strip.width
                                             && view.page.inViewport(card, view.page, strip.y)

                objectName: "previewStripCard"
                width: 86
                height: 60
                radius: 3
                color: Theme.soft
                border.width: 1
                border.color: fileId === view.focusedId ? Theme.teal : Theme.line

                ListView.onPooled: pooled = true
                ListView.onReused: pooled = false

                TapHandler {
                    onTapped: view.page.showFile(card.fileId)
                }

                ThumbnailImage {
                    anchors.fill: parent
                    anchors.margins: 4
                    fileId: card.fileId
                    imageUrl: card.thumbnail
                    category: card.category
                    viewportActive: card.gate
                }
                Text {
                    objectName: "previewStripExtension"
                    anchors.centerIn: parent
                    width: parent.width - 8
                    visible: card.thumbnail === ""
                    text: card.extension.toUpperCase()
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    font.family: Theme.font
                    font.pixelSize: Theme.fontCaption
                    color: Theme.muted
                }
                ResultSelectionBox {
                    objectName: "previewStripSelection"
                    x: 0
                    y: 0
                    fileId: card.fileId
                    viewportActive: card.gate
                    Accessible.name: qsTr("选择 ") + card.fileName
                }
            }
        }
    }
}
