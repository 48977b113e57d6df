import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarkel.Orlenvue

// The first workflow page: what happened to the lost media. Every choice is
// one call to the controller, which records it and moves on.
ServicePage {
    id: page

    objectName: "scenarioPage"
    title: qsTr("找回照片、声音与影像")
    subtitle: qsTr("选择丢失场景，开始恢复你的媒体文件")

    // Scenario index passed to the controller: the hero's deep scan is 0, the
    // cards 1 to 5; the last card loads a scan state instead.
    readonly property var cards: [
        { title: QT_TR_NOOP("误删除文件"), text: QT_TR_NOOP("找回不小心删除的照片、音频和视频文件。"), icon: "014-trash", scenario: 1 },
        { title: Qt.platform.os === "osx" ? QT_TR_NOOP("清空废纸篓") : QT_TR_NOOP("清空回收站"),
          text: QT_TR_NOOP("从已清空的回收站中尝试恢复媒体文件。"), icon: "015-recycle", scenario: 2 },
        { title: QT_TR_NOOP("磁盘被格式化"), text: QT_TR_NOOP("扫描被格式化的磁盘，查找可恢复的媒体文件。"), icon: "016-disk", scenario: 3 },
        { title: QT_TR_NOOP("分区丢失"), text: QT_TR_NOOP("查找因分区丢失或未分配空间而丢失的媒体文件。"), icon: "017-partition", scenario: 4 },
        { title: QT_TR_NOOP("设备无法访问"), text: QT_TR_NOOP("从无法正常访问的存储设备中扫描恢复媒体文件。"), icon: "018-usb", scenario: 5 },
        { title: QT_TR_NOOP("加载扫描状态"), text: QT_TR_NOOP("打开已保存的 .tklscan 文件，继续上次任务。"), icon: "019-load-state", scenario: -1 }
    ]

    Row {
        objectName: "mediaChips"
        Layout.alignment: Qt.AlignLeft
        spacing: 12

        Repeater {
            model: [
                { label: QT_TR_NOOP("照片"), icon: "010-photo" },
                { label: QT_TR_NOOP("音频"), icon: "011-audio" },
                { label: QT_TR_NOOP("视频"), icon: "012-video" }
            ]
            delegate: Rectangle {
                required property var modelData
                implicitWidth: 86
                implicitHeight: 30
                width: Math.max(implicitWidth, chipRow.implicitWidth + 16)
                height: implicitHeight
                radius: 15
                color: Theme.soft

                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 8
                    PrototypeIcon {
                        name: modelData.icon
                        width: 18
                        height: 18
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "mediaChipLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr(modelData.label)
                        textFormat: Text.PlainText
                        color: Theme.ink
                        font.family: Theme.font
                        font.pixelSize: Theme.fontBody
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "heroCard"
        Layout.fillWidth: true
        Layout.preferredHeight: implicitHeight
        implicitHeight: Math.max(116, heroRow.implicitHeight + 32)
        radius: 10
        color: Theme.soft
        border.width: 1
        border.color: Theme.borderColor("#d6e8c6")

        RowLayout {
            id: heroRow
            anchors.fill: parent
            anchors.margins: 16
            spacing: 16

            PrototypeIcon {
                name: "013-bulb"
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 6
                ServiceText {
                    Layout.fillWidth: true
                    text: qsTr("不确定丢失原因？")
                    color: Theme.ink
                    font.pixelSize: Theme.fontEmphasis
                    font.bold: true
                }
                ServiceText {
                    Layout.fillWidth: true
                    text: qsTr("尝试深度扫描，全面搜索丢失的媒体文件。")
                }
            }
            ActionButton {
                objectName: "deepScanButton"
                primary: true
                text: qsTr("深度扫描  →")
                onClicked: recovery.selectScenario(0)
            }
            PrototypeIcon {
                objectName: "heroArt"
                name: "077-home-search-art"
                visible: page.width > 920
                Layout.preferredWidth: 144
                Layout.preferredHeight: 95
            }
        }
    }

    GridLayout {
        id: grid
        objectName: "scenarioGrid"
        Layout.fillWidth: true
        columns: width >= 760 ? 3 : width >= 450 ? 2 : 1
        columnSpacing: 14
        rowSpacing: 14

        Repeater {
            model: page.cards
            delegate: Button {
                id: card
                required property var modelData
                required property int index
                objectName: "scenarioCard"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 300
                padding: 16
                hoverEnabled: true
                implicitHeight: Math.max(112, cardRow.implicitHeight + 32)
                text: qsTr(modelData.title)
                Accessible.name: text
                onClicked: {
                    if (modelData.scenario >= 0)
                        recovery.selectScenario(modelData.scenario)
                    else
                        recovery.chooseLoadScanState()
                }

                background: Rectangle {
                    radius: 10
                    color: card.hovered ? Theme.soft : Theme.surface
                    border.width: 1
                    border.color: card.activeFocus || card.hovered ? Theme.teal : Theme.line
                }
                contentItem: RowLayout {
                    id: cardRow
                    spacing: 12
                    PrototypeIcon {
                        name: card.modelData.icon
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        spacing: 4
                        ServiceText {
                            objectName: "scenarioCardTitle"
                            Layout.fillWidth: true
                            text: card.text
                            color: Theme.ink
                            font.pixelSize: Theme.fontCard
                            font.bold: true
                        }
                        ServiceText {
                            Layout.fillWidth: true
                            text: qsTr(card.modelData.text)
                            font.pixelSize: Theme.fontCaption
                        }
                    }
                    PrototypeIcon {
                        name: "020-chevron-right"
                        Layout.preferredWidth: 10
                        Layout.preferredHeight: 16
                    }
                }
            }
        }
    }

    ServiceCard {
        Layout.fillWidth: true
        padding: 12
        color: Theme.surfaceColor("#edf0f3")
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            PrototypeIcon {
                name: "021-notice"
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
            }
            ServiceText {
                Layout.fillWidth: true
                text: qsTr("恢复时请选择另一块磁盘，以避免覆盖原始数据。")
                font.pixelSize: Theme.fontCaption
            }
        }
    }
}
