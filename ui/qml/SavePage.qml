import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarkel.Orlenvue

// The save page: destination, the two options of this run and a summary.
// The options start from the stored preferences each time the page is made
// and are never written back.
PageScroll {
    id: page

    objectName: "savePage"
    contentHeight: body.height

    readonly property bool idle: !recovery.busy
    readonly property bool hasDestination: recovery.destination.length > 0
    readonly property int count: recovery.files.selectedCount

    GridLayout {
        id: body
        width: page.availableWidth
        height: Math.max(page.availableHeight, implicitHeight)
        columns: page.availableWidth >= 880 ? 2 : 1
        columnSpacing: 0
        rowSpacing: 0

        FormContent {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 0
            maximumContentWidth: Theme.wideFormContentWidth

            Text {
                Layout.fillWidth: true
                text: qsTr("选择安全的保存位置")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.ink
                font.family: Theme.font
                font.pixelSize: Theme.fontPageTitle
                font.bold: true
            }
            Text {
                objectName: "saveSubtitle"
                Layout.fillWidth: true
                text: qsTr("已选择 ") + page.count + qsTr(" 个文件。请选择安全的目标位置。")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.muted
                font.family: Theme.font
                font.pixelSize: Theme.fontBody
            }

            Rectangle {
                objectName: "destinationCard"
                Layout.fillWidth: true
                Layout.minimumHeight: Math.max(112, destinationRow.implicitHeight + 32)
                radius: 6
                color: Theme.surfaceColor("#f3f9f7")
                border.width: 1
                border.color: Theme.teal

                RowLayout {
                    id: destinationRow
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 16
                    Rectangle {
                        Layout.preferredWidth: 64
                        Layout.preferredHeight: 64
                        radius: 32
                        color: Theme.soft
                        PrototypeIcon {
                            name: "save-target"
                            width: 46
                            height: 46
                            anchors.centerIn: parent
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 13
                        Text {
                            objectName: "destinationHeading"
                            Layout.fillWidth: true
                            text: page.hasDestination ? qsTr("已选择保存位置") : qsTr("选择另一块磁盘")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.ink
                            font.family: Theme.font
                            font.pixelSize: Theme.fontEmphasis
                        }
                        Text {
                            objectName: "destinationLine"
                            Layout.fillWidth: true
                            text: page.hasDestination ? recovery.destination : qsTr("恢复文件将保存到新建的任务目录")
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            color: Theme.muted
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                        }
                    }
                    ActionButton {
                        objectName: "changeDestinationButton"
                        text: qsTr("更改位置")
                        enabled: page.idle
                        onClicked: recovery.chooseDestination()
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.minimumHeight: Math.max(78, warningRow.implicitHeight + 40)
                radius: 5
                color: Theme.surfaceColor("#fff6f3")
                border.width: 1
                border.color: Theme.borderColor("#f1cfc6")
                RowLayout {
                    id: warningRow
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 20
                    PrototypeIcon {
                        name: "save-warning"
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                    }
                    Text {
                        Layout.fillWidth: true
                        text: qsTr("请勿保存回源分区\n优先选择另一块磁盘。同盘不同分区需确认；整盘或丢失分区扫描必须保存到其他磁盘。")
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        lineHeight: 1.6
                        color: Theme.warning
                        font.family: Theme.font
                        font.pixelSize: Theme.fontBody
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.minimumHeight: Math.max(104, optionsColumn.implicitHeight + 32)
                radius: 5
                color: Theme.surfaceColor("white")
                border.width: 1
                border.color: Theme.line
                ColumnLayout {
                    id: optionsColumn
                    anchors.fill: parent
                    anchors.margins: 16
                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            Layout.fillWidth: true
                            text: qsTr("冲突处理")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.ink
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                        }
                        ComboBox {
                            id: conflict
                            objectName: "conflictChoice"
                            Layout.preferredWidth: 260
                            enabled: page.idle
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                            currentIndex: preferences.skipExisting ? 1 : 0
                            model: [qsTr("自动重命名"), qsTr("跳过同名文件")]
                            indicator: Text {
                                x: conflict.width - width - 10
                                y: (conflict.height - height) / 2
                                text: "\u25be"
                                textFormat: Text.PlainText
                                color: Theme.ink
                                font.pixelSize: 12
                            }
                        }
                    }
                    SelectionBox {
                        id: preserve
                        objectName: "preserveChoice"
                        text: qsTr("保留原始目录结构")
                        enabled: page.idle
                        checked: preferences.preserveDirectories
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                ActionButton {
                    objectName: "saveBackButton"
                    text: qsTr("返回")
                    onClicked: recovery.page = 3
                }
                Item {
                    Layout.fillWidth: true
                }
                ActionButton {
                    objectName: "startRecoveryButton"
                    primary: true
                    text: qsTr("恢复 ") + page.count + qsTr(" 个文件")
                    enabled: page.idle && page.hasDestination && page.count > 0
                    onClicked: recovery.recover(preserve.checked, conflict.currentIndex === 1)
                }
            }
        }

        FormSidePanel {
            objectName: "saveSummaryPanel"
            sideBySide: body.columns === 2
            Layout.fillHeight: true
            Layout.fillWidth: !sideBySide
            Layout.preferredWidth: sideBySide ? 300 : -1
            Layout.minimumWidth: sideBySide ? 300 : 0
            Layout.maximumWidth: sideBySide ? 300 : Number.POSITIVE_INFINITY
            implicitHeight: summary.implicitHeight + 52

            ColumnLayout {
                id: summary
                anchors.fill: parent
                anchors.margins: 24
                spacing: 20

                Text {
                    Layout.fillWidth: true
                    text: qsTr("恢复摘要")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.ink
                    font.family: Theme.font
                    font.pixelSize: Theme.fontSection
                }
                Rectangle {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 92
                    Layout.preferredHeight: 92
                    radius: 46
                    color: Theme.soft
                    Text {
                        objectName: "summaryCount"
                        anchors.fill: parent
                        anchors.margins: 8
                        text: page.count
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        fontSizeMode: Text.Fit
                        minimumPixelSize: 12
                        color: Theme.teal
                        font.family: Theme.font
                        font.pixelSize: Theme.fontStatistic
                    }
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: qsTr("个文件待恢复")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.ink
                    font.family: Theme.font
                    font.pixelSize: Theme.fontLead
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.line
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    PrototypeIcon {
                        name: "save-summary-size"
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 28
                        Layout.alignment: Qt.AlignTop
                    }
                    Text {
                        objectName: "summarySize"
                        Layout.fillWidth: true
                        text: qsTr("预计大小\n") + recovery.files.selectedSize
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        lineHeight: 1.7
                        color: Theme.muted
                        font.family: Theme.font
                        font.pixelSize: Theme.fontBody
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    PrototypeIcon {
                        name: "save-summary-disk"
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 28
                        Layout.alignment: Qt.AlignTop
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 8
                        Text {
                            Layout.fillWidth: true
                            text: qsTr("保存位置\n").trim()
                            textFormat: Text.PlainText
                            color: Theme.muted
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                        }
                        Text {
                            objectName: "summaryDestination"
                            Layout.fillWidth: true
                            text: page.hasDestination ? recovery.destination : qsTr("选择另一块磁盘")
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            clip: true
                            color: Theme.muted
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody

                            HoverHandler {
                                id: pathHover
                            }
                            ToolTip {
                                objectName: "summaryDestinationToolTip"
                                visible: pathHover.hovered && page.hasDestination
                                contentItem: Text {
                                    text: recovery.destination
                                    textFormat: Text.PlainText
                                    wrapMode: Text.WrapAnywhere
                                    color: Theme.ink
                                    font.family: Theme.font
                                    font.pixelSize: Theme.fontBody
                                }
                            }
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    PrototypeIcon {
                        name: "save-summary-conflict"
                        Layout.preferredWidth: 24
                        Layout.preferredHeight: 28
                        Layout.alignment: Qt.AlignTop
                    }
                    Text {
                        objectName: "summaryConflict"
                        Layout.fillWidth: true
                        text: qsTr("冲突处理\n") + conflict.currentText
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        lineHeight: 1.7
                        color: Theme.muted
                        font.family: Theme.font
                        font.pixelSize: Theme.fontBody
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("成功表示数据已读取并写入，不保证内容完整。请打开恢复后的文件检查。")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineHeight: 1.6
                    color: Theme.muted
                    font.family: Theme.font
                    font.pixelSize: Theme.fontCaption
                }
            }
        }
    }
}
