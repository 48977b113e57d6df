import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarkel.Orlenvue

// The media types page: which of the three scannable categories the scan
// looks for. The choice lives in the controller; every box shows what the
// controller holds and a click only asks it for a change.
ServicePage {
    id: page

    objectName: "typesPage"
    contentTopMargin: 4
    title: qsTr("选择要找回的媒体类型")
    subtitle: qsTr("仅扫描所选类别，可同时选择多种类型")

    readonly property int chosen: recovery.categories.length

    GridLayout {
        objectName: "fileTypeGrid"
        Layout.fillWidth: true
        columns: width > 570 ? 3 : 1
        columnSpacing: 14
        rowSpacing: 14

        Repeater {
            // The keys are the controller's category names, never translated.
            model: [
                { key: "图片", title: QT_TR_NOOP("照片"), formats: "JPG · PNG · TIFF · RAW", icon: "074-media-photos" },
                { key: "音频", title: QT_TR_NOOP("音频"), formats: "MP3 · WAV · FLAC · AAC", icon: "075-media-audio" },
                { key: "视频", title: QT_TR_NOOP("视频"), formats: "MP4 · MOV · AVI · MKV", icon: "076-media-video" }
            ]
            delegate: Button {
                id: card
                required property var modelData
                readonly property bool selected: recovery.categories.indexOf(modelData.key) >= 0

                objectName: "fileTypeCard"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 300
                padding: 16
                implicitHeight: cardColumn.implicitHeight + 32
                text: qsTr(modelData.title)
                Accessible.name: text
                onClicked: recovery.toggleCategory(modelData.key)

                background: Rectangle {
                    objectName: "fileTypeCardBackground"
                    radius: 10
                    color: Theme.surface
                    border.width: card.activeFocus ? 2 : 1
                    border.color: card.selected || card.activeFocus ? Theme.borderColor("#b9d6a4") : Theme.line
                }
                contentItem: ColumnLayout {
                    id: cardColumn
                    spacing: 10
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        SelectionBox {
                            id: box
                            objectName: "fileTypeSelection"
                            checked: card.selected
                            nextCheckState: function () { return checkState }
                            Accessible.name: card.text
                            onClicked: recovery.toggleCategory(card.modelData.key)
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 0
                            spacing: 2
                            ServiceText {
                                objectName: "fileTypeTitle"
                                Layout.fillWidth: true
                                text: card.text
                                color: Theme.ink
                                font.bold: true
                                font.pixelSize: Theme.fontEmphasis
                            }
                            ServiceText {
                                Layout.fillWidth: true
                                text: card.modelData.formats
                                font.pixelSize: Theme.fontCaption
                            }
                        }
                    }
                    PrototypeIcon {
                        name: card.modelData.icon
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(130, page.width / 5)
                    }
                    ServiceText {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: qsTr("格式识别与预览能力因文件而异")
                        font.pixelSize: Theme.fontCaption
                    }
                }
            }
        }
    }

    ServiceCard {
        objectName: "allFileTypesCard"
        Layout.fillWidth: true
        padding: 12
        color: Theme.soft
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            SelectionBox {
                objectName: "allFileTypesSelection"
                tristate: true
                checkState: page.chosen === 3 ? Qt.Checked : page.chosen > 0 ? Qt.PartiallyChecked : Qt.Unchecked
                nextCheckState: function () { return checkState }
                Accessible.name: qsTr("全部媒体类型")
                onClicked: recovery.allCategories(page.chosen !== 3)
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 2
                ServiceText {
                    Layout.fillWidth: true
                    text: qsTr("全部媒体类型")
                    color: Theme.ink
                    font.bold: true
                }
                ServiceText {
                    Layout.fillWidth: true
                    text: qsTr("同时扫描照片、音频和视频")
                    font.pixelSize: Theme.fontCaption
                }
            }
            ServiceText {
                objectName: "fileTypeCounter"
                text: page.chosen + " / 3"
                color: Theme.teal
                wrapMode: Text.NoWrap
            }
        }
    }

    ServiceCard {
        objectName: "typesSummaryCard"
        Layout.fillWidth: true
        padding: 16
        RowLayout {
            Layout.fillWidth: true
            spacing: 18
            PrototypeIcon {
                name: "031-disk-outline"
                Layout.preferredWidth: 30
                Layout.preferredHeight: 30
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredWidth: 1
                spacing: 2
                ServiceText {
                    Layout.fillWidth: true
                    text: qsTr("扫描来源")
                    font.pixelSize: Theme.fontCaption
                }
                ServiceText {
                    objectName: "typesSourceText"
                    Layout.fillWidth: true
                    text: recovery.sourceName
                    color: Theme.ink
                }
            }
            PrototypeIcon {
                name: "030-search"
                Layout.preferredWidth: 28
                Layout.preferredHeight: 28
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.preferredWidth: 1
                spacing: 2
                ServiceText {
                    Layout.fillWidth: true
                    text: qsTr("当前场景")
                    font.pixelSize: Theme.fontCaption
                }
                ServiceText {
                    objectName: "typesScenarioText"
                    Layout.fillWidth: true
                    text: i18n.savedText(recovery.scenario)
                    color: Theme.ink
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        ActionButton {
            objectName: "typesBackButton"
            text: qsTr("返回")
            onClicked: recovery.page = 1
        }
        Item {
            Layout.fillWidth: true
        }
        ActionButton {
            objectName: "startTypeScan"
            primary: true
            text: qsTr("开始扫描  →")
            enabled: page.chosen > 0 && !recovery.busy
            onClicked: recovery.startScan()
        }
    }
}
