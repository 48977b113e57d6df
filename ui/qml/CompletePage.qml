import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarkel.Orlenvue

// The outcome of the last recovery: counts, size, where the files went and
// the recovery's messages. Paths and messages are shown as plain text.
PageScroll {
    id: page

    objectName: "completePage"
    contentHeight: Math.max(availableHeight, card.height + 48)

    readonly property bool incomplete: recovery.failed > 0

    Item {
        width: page.availableWidth
        height: page.contentHeight

        Rectangle {
            id: card
            objectName: "completeCard"
            width: Math.min(1120, page.availableWidth - 48)
            x: (page.availableWidth - width) / 2
            y: 24
            height: column.implicitHeight + 56
            color: "transparent"
            border.color: "transparent"
            radius: 8

            ColumnLayout {
                id: column
                x: 28
                y: 28
                width: card.width - 56
                spacing: 20

                PrototypeIcon {
                    objectName: "completionStatusIcon"
                    name: page.incomplete ? "save-warning" : "complete-success"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 66
                    Layout.preferredHeight: 66
                }
                Text {
                    objectName: "completionTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: page.incomplete ? qsTr("恢复结束，存在未完成项目") : qsTr("恢复完成")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.ink
                    font.family: Theme.font
                    font.pixelSize: Theme.fontPageTitle
                    font.bold: true
                }
                Text {
                    objectName: "completionSummary"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("已写入 ") + recovery.success + qsTr(" 个文件。请检查恢复文件的完整性。")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.muted
                    font.family: Theme.font
                    font.pixelSize: Theme.fontLead
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    spacing: 0
                    Repeater {
                        model: [
                            { name: QT_TR_NOOP("成功"), role: "success" },
                            { name: QT_TR_NOOP("失败 / 未完成"), role: "failed" },
                            { name: QT_TR_NOOP("总大小"), role: "size" }
                        ]
                        delegate: ColumnLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.minimumWidth: 0
                            Layout.alignment: Qt.AlignTop
                            spacing: 12
                            Text {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                text: qsTr(modelData.name)
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.ink
                                font.family: Theme.font
                                font.pixelSize: Theme.fontLead
                            }
                            Text {
                                objectName: "completionStatistic"
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                text: modelData.role === "success" ? String(recovery.success)
                                      : modelData.role === "failed" ? String(recovery.failed)
                                      : (recovery.recoveredSize.length > 0 ? recovery.recoveredSize : "0 B")
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: modelData.role === "failed" ? Theme.warning : Theme.teal
                                font.family: Theme.font
                                font.pixelSize: Theme.fontStatistic
                            }
                        }
                    }
                }
                Rectangle {
                    objectName: "completionDestinationPanel"
                    Layout.fillWidth: true
                    Layout.minimumHeight: Math.max(91, destinationRow.implicitHeight + 36)
                    border.width: 1
                    border.color: Theme.line
                    radius: 6
                    color: Theme.surfaceColor("#fbfdfc")
                    RowLayout {
                        id: destinationRow
                        anchors.fill: parent
                        anchors.margins: 18
                        spacing: 20
                        Rectangle {
                            Layout.preferredWidth: 56
                            Layout.preferredHeight: 56
                            radius: 28
                            color: Theme.soft
                            PrototypeIcon {
                                name: "complete-folder"
                                width: 36
                                height: 36
                                anchors.centerIn: parent
                            }
                        }
                        Text {
                            objectName: "completionDestination"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            text: qsTr("保存位置\n") + recovery.destination
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            lineHeight: 1.7
                            color: Theme.ink
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                        }
                        ActionButton {
                            objectName: "openDestinationButton"
                            text: qsTr("打开目录")
                            onClicked: recovery.openDestination()
                        }
                    }
                }
                ScrollView {
                    id: errors
                    objectName: "completionErrors"
                    Layout.fillWidth: true
                    visible: recovery.recoveryErrors.length > 0
                    Layout.preferredHeight: Math.min(132, errorText.implicitHeight + 8)
                    Layout.maximumHeight: 132
                    contentWidth: availableWidth
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
                    clip: true
                    Text {
                        id: errorText
                        objectName: "completionErrorText"
                        width: errors.availableWidth
                        text: recovery.recoveryErrors.map(message => i18n.savedText(message)).join("\n")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.warning
                        font.family: Theme.font
                        font.pixelSize: Theme.fontCaption
                    }
                }
                Row {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 16
                    ActionButton {
                        objectName: "backToResultsButton"
                        text: qsTr("返回扫描结果")
                        onClicked: recovery.page = 3
                    }
                    ActionButton {
                        objectName: "completeNewTaskButton"
                        primary: true
                        text: qsTr("开始新任务")
                        onClicked: recovery.newTask()
                    }
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("建议检查恢复后的文件，并定期备份重要数据。")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.muted
                    font.family: Theme.font
                    font.pixelSize: Theme.fontBody
                }
            }
        }
    }
}
