import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarkel.Orlenvue

// The source page: one of the controller's device rows or a disk image.
// Names, sizes and paths come from disks and files: always plain text.
PageScroll {
    id: page

    objectName: "diskPage"
    contentHeight: body.height

    readonly property bool idle: !recovery.busy

    // 160 for the empty-list text, else the rows up to four of them.
    function listHeight(rows) {
        return rows === 0 ? 160 : Math.min(318, rows * 72 + (rows - 1) * 10)
    }
    function fileSystemText(value) {
        const text = value === undefined || value === null ? "" : String(value)
        if (text === "Unknown" || text === "UnKnow")
            return qsTr("未知")
        return text.length > 0 ? text : qsTr("待识别")
    }
    function usageFraction(row) {
        if (row.usageKnown !== true)
            return 0
        const ratio = Number(row.usageRatio)
        return isNaN(ratio) ? 0 : Math.max(0, Math.min(1, ratio))
    }
    function saved(value) {
        return value === undefined || value === null ? "" : i18n.savedText(String(value))
    }

    GridLayout {
        id: body
        width: page.availableWidth
        height: Math.max(page.availableHeight, implicitHeight)
        columns: 1
        columnSpacing: 0
        rowSpacing: 0

        FormContent {
            id: form
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: 0
            maximumContentWidth: Theme.wideFormContentWidth
            padding: Theme.wideFormPadding
            spacing: 12

            Text {
                Layout.fillWidth: true
                text: qsTr("选择要扫描的磁盘")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.ink
                font.family: Theme.font
                font.pixelSize: Theme.fontPageTitle
                font.bold: true
            }
            Text {
                Layout.fillWidth: true
                text: qsTr("选择数据丢失前所在的位置。扫描期间不会向该磁盘写入内容。")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.muted
                font.family: Theme.font
                font.pixelSize: Theme.fontBody
            }

            ListView {
                id: list
                objectName: "diskList"
                Layout.fillWidth: true
                Layout.preferredHeight: page.listHeight(count)
                clip: true
                spacing: 10
                boundsBehavior: Flickable.StopAtBounds
                model: recovery.devices
                ScrollBar.vertical: ScrollBar {
                    objectName: "diskListScrollBar"
                    policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                }

                delegate: Rectangle {
                    id: row
                    required property var modelData
                    required property int index
                    readonly property string rowSource: modelData.source === undefined ? "" : String(modelData.source)
                    readonly property string rowTitle: modelData.name !== undefined && String(modelData.name).length > 0
                                                       ? String(modelData.name) : rowSource
                    readonly property bool selected: !recovery.sourceIsImage && recovery.source.length > 0
                                                     && recovery.source === rowSource

                    objectName: "diskRow"
                    width: list.width - 10
                    height: 72
                    radius: 6
                    color: selected ? Theme.soft : Theme.surfaceColor("white")
                    border.width: 1
                    border.color: selected ? Theme.teal : Theme.line

                    MouseArea {
                        anchors.fill: parent
                        enabled: page.idle
                        cursorShape: Qt.PointingHandCursor
                        onClicked: recovery.selectDevice(row.index)
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        anchors.topMargin: 14
                        anchors.bottomMargin: 14
                        spacing: row.width < 520 ? 12 : 16

                        PrototypeIcon {
                            objectName: "diskRowIcon"
                            name: row.modelData.partition === true ? "disk-unallocated"
                                  : row.modelData.windowsSystemVolume === true ? "disk-windows" : "disk-volume"
                            Layout.preferredWidth: 48
                            Layout.preferredHeight: 40
                            Layout.maximumWidth: 48
                            Layout.maximumHeight: 40
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            spacing: 5
                            Text {
                                objectName: "diskRowTitle"
                                Layout.fillWidth: true
                                text: row.rowTitle
                                textFormat: Text.PlainText
                                elide: Text.ElideMiddle
                                clip: true
                                maximumLineCount: 1
                                color: Theme.ink
                                font.family: Theme.font
                                font.pixelSize: Theme.fontSection
                            }
                            Text {
                                objectName: "diskRowDetail"
                                Layout.fillWidth: true
                                // A device this process may not read says why, in place of what it cannot tell.
                                text: row.modelData.administratorRequired === true
                                      ? page.saved(row.modelData.notice)
                                      : page.fileSystemText(row.modelData.filesystem) + " · "
                                        + (row.modelData.size === undefined ? "" : String(row.modelData.size))
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: row.modelData.administratorRequired === true ? Theme.warning : Theme.muted
                                font.family: Theme.font
                                font.pixelSize: Theme.fontBody
                            }
                        }
                        ColumnLayout {
                            id: usage
                            objectName: "diskUsage"
                            readonly property real usageWidth: Math.min(280, 0.34 * row.width)
                            Layout.preferredWidth: usageWidth
                            Layout.minimumWidth: usageWidth
                            Layout.maximumWidth: usageWidth
                            spacing: 8

                            Text {
                                objectName: "diskUsageText"
                                Layout.fillWidth: true
                                text: {
                                    const value = page.saved(row.modelData.usageText)
                                    return value.length > 0 ? value : qsTr("用量不可用")
                                }
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                color: Theme.muted
                                font.family: Theme.font
                                font.pixelSize: Theme.fontBody
                            }
                            Rectangle {
                                objectName: "diskUsageTrack"
                                Layout.fillWidth: true
                                Layout.preferredHeight: 5
                                radius: 2.5
                                color: Theme.line
                                Rectangle {
                                    objectName: "diskUsageFill"
                                    width: parent.width * page.usageFraction(row.modelData)
                                    height: parent.height
                                    radius: 2.5
                                    color: Theme.teal
                                }
                            }

                            HoverHandler {
                                id: usageHover
                            }
                            ToolTip {
                                objectName: "diskUsageToolTip"
                                visible: usageHover.hovered
                                delay: 500
                                contentItem: Text {
                                    text: {
                                        const value = page.saved(row.modelData.usageHint)
                                        return value.length > 0 ? value : qsTr("未获得文件系统用量信息")
                                    }
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    color: Theme.ink
                                    font.family: Theme.font
                                    font.pixelSize: Theme.fontBody
                                }
                            }
                        }
                        RadioButton {
                            id: selection
                            objectName: "diskSelection"
                            Layout.preferredWidth: 40
                            Layout.preferredHeight: 40
                            padding: 0
                            text: ""
                            autoExclusive: false
                            enabled: page.idle
                            hoverEnabled: true
                            checked: row.selected
                            Accessible.name: qsTr("选择磁盘 ") + row.rowTitle
                            // The mark follows the controller, not the click.
                            onClicked: {
                                checked = Qt.binding(() => row.selected)
                                recovery.selectDevice(row.index)
                            }
                            contentItem: Item {}
                            indicator: Rectangle {
                                objectName: "diskSelectionIndicator"
                                width: 24
                                height: 24
                                radius: 12
                                anchors.centerIn: parent
                                color: Theme.surfaceColor("white")
                                border.width: selection.visualFocus ? 2 : 1.5
                                border.color: selection.checked || selection.hovered || selection.visualFocus
                                              ? Theme.teal : Theme.borderColor("#929e9b")
                                Rectangle {
                                    width: 12
                                    height: 12
                                    radius: 6
                                    anchors.centerIn: parent
                                    color: Theme.teal
                                    visible: selection.checked
                                }
                            }
                        }
                    }
                }

                Text {
                    objectName: "diskListEmptyText"
                    anchors.centerIn: parent
                    width: list.width - 40
                    visible: list.count === 0
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    lineHeight: 1.7
                    textFormat: Text.PlainText
                    color: Theme.muted
                    font.family: Theme.font
                    font.pixelSize: Theme.fontBody
                    text: recovery.state === "enumerating" ? qsTr("正在识别设备…")
                          : recovery.imageOnly ? qsTr("Mac App Store 版本通过授权镜像进行恢复\n请在下方加载磁盘镜像")
                          : qsTr("未发现可访问的磁盘\n请检查设备连接，或在下方加载磁盘镜像")
                }
            }

            Rectangle {
                id: imageCard
                objectName: "diskImageCard"
                Layout.fillWidth: true
                Layout.minimumHeight: Math.max(80, imageRow.implicitHeight + 28)
                Layout.preferredHeight: Layout.minimumHeight
                radius: 6
                color: Theme.surfaceColor("#f8fbfa")
                border.width: 1
                border.color: recovery.sourceIsImage ? Theme.teal : Theme.line

                MouseArea {
                    objectName: "diskImageCardHitArea"
                    anchors.fill: parent
                    enabled: page.idle
                    cursorShape: Qt.PointingHandCursor
                    onClicked: recovery.chooseImage()
                }

                RowLayout {
                    id: imageRow
                    anchors.fill: parent
                    anchors.margins: 14
                    spacing: 14
                    PrototypeIcon {
                        name: "disk-image"
                        Layout.preferredWidth: 44
                        Layout.preferredHeight: 44
                        Layout.maximumWidth: 44
                        Layout.maximumHeight: 44
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 5
                        Text {
                            objectName: "diskImageTitle"
                            Layout.fillWidth: true
                            text: recovery.sourceIsImage
                                  ? (recovery.sourceName.length > 0 ? recovery.sourceName : recovery.source)
                                  : qsTr("加载磁盘镜像")
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            clip: true
                            maximumLineCount: 1
                            color: Theme.ink
                            font.family: Theme.font
                            font.pixelSize: Theme.fontSection
                        }
                        Text {
                            Layout.fillWidth: true
                            text: qsTr("RAW · IMG · DD · 未压缩 DMG（非 VHD / VHDX 容器）")
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: Theme.muted
                            font.family: Theme.font
                            font.pixelSize: Theme.fontCaption
                        }
                    }
                    ActionButton {
                        objectName: "chooseDiskImageButton"
                        text: qsTr("选择镜像  ›")
                        enabled: page.idle
                        onClicked: recovery.chooseImage()
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                ActionButton {
                    objectName: "diskBackButton"
                    text: qsTr("返回")
                    enabled: page.idle
                    onClicked: recovery.page = 0
                }
                Item {
                    Layout.fillWidth: true
                }
                ActionButton {
                    objectName: "loadScanStateButton"
                    text: recovery.scanStateBusy ? qsTr("正在加载…") : qsTr("加载扫描状态")
                    enabled: page.idle
                    onClicked: recovery.chooseLoadScanState()
                }
                ActionButton {
                    objectName: "continueFileTypesButton"
                    primary: true
                    text: qsTr("继续选择文件类型   ›")
                    enabled: page.idle && recovery.source.length > 0
                    onClicked: recovery.page = 2
                }
            }
        }

        FormSidePanel {
            objectName: "diskSidePanel"
            sideBySide: false
            color: Theme.panel
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: side.implicitHeight + 52

            ColumnLayout {
                id: side
                anchors.fill: parent
                anchors.margins: 24
                spacing: 20

                Text {
                    Layout.fillWidth: true
                    text: qsTr("本次任务")
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.teal
                    font.family: Theme.font
                    font.pixelSize: Theme.fontSection
                    font.bold: true
                }
                PrototypeIcon {
                    name: "scenario-diagnose"
                    Layout.preferredWidth: 44
                    Layout.preferredHeight: 44
                }
                Text {
                    objectName: "diskScenarioText"
                    Layout.fillWidth: true
                    text: i18n.savedText(recovery.scenario)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.ink
                    font.family: Theme.font
                    font.pixelSize: Theme.fontSection
                }
                Repeater {
                    model: [
                        { icon: "disk-mode", label: QT_TR_NOOP("扫描模式"), mode: true },
                        { icon: "disk-time", label: QT_TR_NOOP("预计耗时"), value: QT_TR_NOOP("取决于容量与设备速度") },
                        { icon: "disk-lock", label: QT_TR_NOOP("访问方式"), value: QT_TR_NOOP("只读") }
                    ]
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 10
                        PrototypeIcon {
                            name: modelData.icon
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 24
                            Layout.alignment: Qt.AlignTop
                        }
                        Text {
                            objectName: modelData.mode ? "diskScanModeText" : "diskFactText"
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            text: qsTr(modelData.label) + "\n" + (modelData.mode
                                  ? (i18n.savedText(recovery.scenario) === qsTr("智能诊断") ? qsTr("深度扫描") : qsTr("场景匹配"))
                                  : qsTr(modelData.value))
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            lineHeight: 1.8
                            color: Theme.muted
                            font.family: Theme.font
                            font.pixelSize: Theme.fontBody
                        }
                    }
                }
                ActionButton {
                    id: refresh
                    objectName: "refreshDevicesButton"
                    Layout.fillWidth: true
                    text: qsTr("刷新设备")
                    enabled: page.idle
                    onClicked: recovery.refreshDevices()
                    contentItem: Item {
                        implicitWidth: refreshRow.implicitWidth
                        implicitHeight: 22
                        Row {
                            id: refreshRow
                            anchors.centerIn: parent
                            spacing: 10
                            opacity: refresh.enabled ? 1 : 0.4
                            PrototypeIcon {
                                name: "disk-refresh"
                                width: 22
                                height: 22
                            }
                            Text {
                                height: 22
                                verticalAlignment: Text.AlignVCenter
                                text: refresh.text
                                textFormat: Text.PlainText
                                font: refresh.font
                                color: Theme.ink
                            }
                        }
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
                Text {
                    Layout.fillWidth: true
                    text: qsTr("未找到目标磁盘？\n请检查连接或加载镜像。")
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
