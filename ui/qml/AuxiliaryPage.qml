import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarkel.Orlenvue

// The scan history: the summaries of the latest finished scans, the way to
// load a saved scan state, and the way back to the workflow. Rows only show;
// names come from volume labels and image files, so all of it is plain text.
PageScroll {
    id: page
    objectName: "auxiliaryPage"

    contentHeight: column.implicitHeight + 48

    Item {
        width: page.availableWidth
        height: page.contentHeight

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: Math.max(0, page.availableWidth - 48)
            height: Math.max(implicitHeight, page.availableHeight - 48)
            spacing: 24

            Label {
                objectName: "auxiliaryPageTitle"
                Layout.fillWidth: true
                text: qsTr("扫描记录")
                textFormat: Text.PlainText
                color: Theme.ink
                font.family: Theme.font
                font.pixelSize: Theme.fontPageTitle
                font.bold: true
            }
            Label {
                Layout.fillWidth: true
                text: qsTr("保留最近 30 次扫描摘要。完整扫描状态需在结果页另行保存为 .tklscan 文件；打开状态文件即可自动识别原扫描源并进入结果页，无需预先选盘。请保持原磁盘或镜像可访问；加载不会自动重新扫描，摘要记录本身不是扫描状态文件。")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                lineHeight: 1.7
                color: Theme.muted
                font.family: Theme.font
                font.pixelSize: Theme.fontBody
            }
            ActionButton {
                objectName: "loadScanStateButton"
                text: recovery.scanStateLoading ? qsTr("正在加载…") : qsTr("加载扫描状态")
                enabled: !recovery.busy
                onClicked: recovery.chooseLoadScanState()
            }
            ListView {
                id: historyList
                objectName: "historyList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 240
                Layout.preferredHeight: 360
                clip: true
                spacing: 10
                model: recovery.history
                ScrollBar.vertical: ScrollBar {}

                delegate: Rectangle {
                    required property var modelData
                    width: historyList.width
                    height: 84
                    color: Theme.surface
                    border.width: 1
                    border.color: Theme.line
                    radius: 5

                    Column {
                        x: 16
                        y: 16
                        width: parent.width - 32
                        spacing: 10

                        Label {
                            objectName: "historyName"
                            width: parent.width
                            text: modelData.name + "   ·   " + modelData.date
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            color: Theme.ink
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                        }
                        Label {
                            objectName: "historyStatus"
                            width: parent.width
                            text: i18n.savedText(modelData.status) + "   ·   " + modelData.count + qsTr(" 个文件")
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            color: Theme.muted
                            font.family: Theme.font
                            font.pixelSize: Theme.fontCaption
                        }
                    }
                }

                Label {
                    objectName: "emptyHistory"
                    anchors.centerIn: parent
                    visible: historyList.count === 0
                    text: qsTr("尚无扫描记录")
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.family: Theme.font
                    font.pixelSize: Theme.fontBody
                }
            }
            ActionButton {
                objectName: "returnToRecoveryButton"
                text: qsTr("返回照片恢复")
                onClicked: recovery.returnToRecovery()
            }
        }
    }
}
