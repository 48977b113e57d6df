import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarkel.Orlenvue

// View mode 1 of the results page: one row per listed file under a fixed
// header with the all-files box and the three sort buttons. The sort lives in
// the result list itself, so it holds in the other views too. The list holds
// the result list only while it is shown and recycles its rows.
ColumnLayout {
    id: details

    // The results page that holds the list.
    property Item page: null

    readonly property bool current: page !== null && page.viewMode === 1

    objectName: "resultDetails"
    spacing: 0

    RowLayout {
        objectName: "detailsHeader"
        Layout.fillWidth: true
        spacing: 5

        ResultSelectionBox {
            id: allFiles

            objectName: "allFilesSelection"
            Accessible.name: qsTr("选择全部扫描文件")
            viewportActive: details.current && details.page.inViewport(allFiles, details.page, 0)
        }
        ActionButton {
            objectName: "sortByNameButton"
            Layout.fillWidth: true
            quiet: true
            text: qsTr("文件名 ↓")
            onClicked: recovery.results.sortBy(0, false)
        }
        ActionButton {
            objectName: "sortBySizeButton"
            Layout.preferredWidth: 88
            quiet: true
            text: qsTr("大小 ↓")
            onClicked: recovery.results.sortBy(1, true)
        }
        ActionButton {
            objectName: "sortByTypeButton"
            Layout.preferredWidth: 70
            quiet: true
            text: qsTr("类型")
            onClicked: recovery.results.sortBy(2, false)
        }
    }

    ListView {
        id: list

        objectName: "detailsList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        // Parked rows are dropped with the model: rows reused from an earlier
        // model kept that model's files on this Qt.
        reuseItems: details.current
        boundsBehavior: Flickable.StopAtBounds
        model: details.current ? recovery.results : null
        ScrollBar.vertical: ScrollBar {}

        delegate: Rectangle {
            id: row

            // Read through the model object, which a reused row exchanges
            // for its new row's.
            readonly property int fileId: model.fileId
            readonly property string fileName: model.fileName
            readonly property string sizeText: model.sizeText
            readonly property string extension: model.extension
            readonly property string category: model.category
            readonly property string thumbnail: model.thumbnail
            property bool pooled: false

            objectName: "detailRow"
            width: list.width
            height: 51
            color: box.checked ? Theme.soft : Theme.surfaceColor("white")

            ListView.onPooled: pooled = true
            ListView.onReused: pooled = false

            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: Theme.line
            }

            RowLayout {
                anchors.fill: parent
                spacing: 7

                ResultSelectionBox {
                    id: box

                    objectName: "detailSelection"
                    Layout.alignment: Qt.AlignVCenter
                    fileId: row.fileId
                    Accessible.name: qsTr("选择 ") + row.fileName
                    viewportActive: details.current && !row.pooled
                                    && row.y + row.height > list.contentY
                                    && row.y < list.contentY + list.height
                                    && details.page.inViewport(row, details.page, row.y + list.contentY)
                }
                Item {
                    objectName: "detailThumbnail"
                    Layout.alignment: Qt.AlignVCenter
                    Layout.preferredWidth: 30
                    Layout.preferredHeight: 38

                    ThumbnailImage {
                        anchors.fill: parent
                        fileId: row.fileId
                        imageUrl: row.thumbnail
                        category: row.category
                        viewportActive: box.viewportActive
                    }
                    // Each row holds the three pictures a row can show and a
                    // reused row only shows another one: changing a picture's
                    // name loads it again, synchronously, which made a flick's
                    // frames long.
                    Item {
                        id: glyphs

                        property string name: row.category === "图片" ? "image"
                                              : row.category === "视频" ? "video" : "file"

                        objectName: "detailGlyph"
                        visible: row.thumbnail === ""
                        anchors.centerIn: parent
                        width: 24
                        height: 24

                        Repeater {
                            model: ["image", "video", "file"]

                            Glyph {
                                required property string modelData

                                // Every row asks for the same few pictures: loaded at once from
                                // the resources and the cache, never racing a load under way.
                                asynchronous: false
                                visible: glyphs.name === modelData
                                anchors.fill: parent
                                name: modelData
                            }
                        }
                    }
                    TapHandler {
                        onTapped: details.page.showFile(row.fileId)
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    Text {
                        objectName: "detailName"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        text: row.fileName
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        font.family: Theme.font
                        font.pixelSize: Theme.fontBody
                        color: Theme.ink

                        TapHandler {
                            onTapped: details.page.showFile(row.fileId)
                        }
                    }
                }
                Text {
                    objectName: "detailSize"
                    Layout.alignment: Qt.AlignVCenter
                    Layout.preferredWidth: 88
                    text: row.sizeText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.font
                    font.pixelSize: Theme.fontCaption
                    color: Theme.muted
                }
                Text {
                    objectName: "detailType"
                    Layout.alignment: Qt.AlignVCenter
                    Layout.preferredWidth: 70
                    text: row.extension.toUpperCase()
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.font
                    font.pixelSize: Theme.fontCaption
                    color: Theme.muted
                }
            }
        }
    }
}
