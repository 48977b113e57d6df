import QtQuick
import QtQuick.Controls.Basic
import Tarkel.Orlenvue

// View mode 0 of the results page: the listed files as cards with their
// thumbnail (or their category's glyph and extension), name, size and box.
// The grid holds the result list only while it is shown, so leaving the
// view destroys every card and ends their thumbnail requests.
GridView {
    id: grid

    // The results page that holds the grid.
    property Item page: null

    readonly property bool current: page !== null && page.viewMode === 0

    objectName: "thumbnailGrid"
    clip: true
    model: current ? recovery.results : null
    cellWidth: width / Math.max(2, Math.floor(width / 142))
    cellHeight: 158
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    delegate: Item {
        id: cell

        // Read through the model object, as a list row does everywhere on
        // this page.
        readonly property int fileId: model.fileId
        readonly property string fileName: model.fileName
        readonly property string sizeText: model.sizeText
        readonly property string extension: model.extension
        readonly property string category: model.category
        readonly property string thumbnail: model.thumbnail

        objectName: "thumbnailCell"
        width: grid.cellWidth
        height: grid.cellHeight

        Rectangle {
            id: card

            objectName: "thumbnailCard"
            width: grid.cellWidth - 9
            height: 148
            radius: 5
            color: Theme.surfaceColor(box.checked ? "#f0f8f6" : "#f7f8fa")
            border.width: 1
            border.color: box.checked ? Theme.teal : Theme.line

            // A tap focuses the file; the second tap of a double tap opens
            // it in the preview view. The switch leaves this view, which
            // destroys the card, so it waits until the tap is handled.
            TapHandler {
                onTapped: {
                    const page = grid.page
                    page.showFile(cell.fileId)
                    if (tapCount === 2)
                        Qt.callLater(() => { page.viewMode = 2 })
                }
            }

            Rectangle {
                id: imageArea

                objectName: "thumbnailImageArea"
                x: 6
                y: 6
                width: card.width - 12
                height: 94
                radius: 3
                color: "#f4f6f5"

                ThumbnailImage {
                    anchors.fill: parent
                    fileId: cell.fileId
                    imageUrl: cell.thumbnail
                    category: cell.category
                    viewportActive: box.viewportActive
                }

                Column {
                    objectName: "thumbnailFallback"
                    visible: cell.thumbnail === ""
                    anchors.centerIn: parent
                    width: imageArea.width - 12
                    spacing: 7

                    Glyph {
                        objectName: "thumbnailGlyph"
                        // Every card asks for the same few pictures: loaded at once from
                        // the resources and the cache, never racing a load under way.
                        asynchronous: false
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 44
                        height: 44
                        name: {
                            switch (cell.category) {
                            case "图片": return "image"
                            case "视频": return "video"
                            case "音频": return "audio"
                            case "压缩包": return "archive"
                            default: return "file"
                            }
                        }
                    }
                    Text {
                        objectName: "thumbnailExtension"
                        width: parent.width
                        text: cell.extension !== "" ? cell.extension.toUpperCase() : "FILE"
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        font.family: Theme.font
                        font.pixelSize: Theme.fontCaption
                        color: Theme.muted
                    }
                }
            }

            Text {
                objectName: "thumbnailName"
                x: 8
                y: 106
                width: card.width - 16
                text: cell.fileName
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                font.family: Theme.font
                font.pixelSize: Theme.fontBody
                color: Theme.ink
            }
            Text {
                objectName: "thumbnailSize"
                x: 8
                y: 127
                width: card.width - 16
                text: cell.sizeText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }

            ResultSelectionBox {
                id: box

                objectName: "thumbnailSelection"
                fileId: cell.fileId
                Accessible.name: qsTr("选择 ") + cell.fileName
                viewportActive: grid.current
                                && cell.y + card.height > grid.contentY
                                && cell.y < grid.contentY + grid.height
                                && grid.page.inViewport(card, grid, grid.contentY)
            }
        }
    }
}
