import QtQuick
import QtQuick.Layouts
import Tarkel.Orlenvue

// Every shared control and every icon master on one sheet, for the colour
// check and the screenshots of ContrastSheetTest.
Rectangle {
    id: sheet

    property var masters: []

    width: 1180
    height: 900
    color: Theme.paper

    Column {
        x: 10
        y: 0
        width: sheet.width - 20
        spacing: 10

        StepBar {
            width: parent.width
            maximumContentWidth: Theme.wideFormContentWidth
            contentPadding: Theme.wideFormPadding
        }

        Row {
            spacing: 8
            ActionButton { text: qsTr("选择场景") }
            ActionButton { text: qsTr("扫描来源"); quiet: true }
            ActionButton { text: qsTr("恢复保存"); primary: true }
            ActionButton { text: qsTr("扫描结果"); primary: true; enabled: false }
            ActionButton { text: qsTr("媒体类型"); enabled: false }
            ActionButton { text: "×"; implicitWidth: 38; implicitHeight: 30; quiet: true }
            SelectionBox { text: qsTr("媒体类型") }
            SelectionBox { checked: true; text: qsTr("扫描结果") }
            SelectionBox { tristate: true; checkState: Qt.PartiallyChecked }
            TreeDisclosure {}
            TreeDisclosure { expanded: true }
        }

        Row {
            spacing: 12
            ServiceCard {
                width: 420
                ServiceText { Layout.fillWidth: true; text: qsTr("扫描来源") + " · <b>Photos</b> 2024" }
                ServiceField { Layout.fillWidth: true; text: "D:/Photos/2024" }
                ServiceField { Layout.fillWidth: true; text: "E:/"; enabled: false }
            }
            FormSidePanel {
                width: 200
                height: 150
                ServiceText { x: 16; y: 16; width: 170; text: qsTr("恢复保存") }
            }
            PageScroll {
                width: 160
                height: 150
                ServiceText { text: qsTr("选择场景") }
            }
            Grid {
                columns: 5
                spacing: 6
                Repeater {
                    model: ["image", "video", "check", "shield", "warning", "folder", "audio", "archive", "lock", "clock"]
                    Glyph { required property string modelData; name: modelData }
                }
            }
            Column {
                spacing: 6
                TintedPrototypeIcon { name: "view-thumbnails" }
                TintedPrototypeIcon { name: "view-details"; tint: Theme.onAccent }
            }
        }

        Grid {
            columns: 23
            spacing: 14
            Repeater {
                model: sheet.masters
                PrototypeIcon {
                    required property string modelData
                    name: modelData
                    width: 34
                    height: 34
                }
            }
        }
    }
}
