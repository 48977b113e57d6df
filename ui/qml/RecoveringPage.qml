import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T
import Tarkel.Orlenvue

// Follows a running recovery; a confirmed cancel asks the controller to
// stop, and the page stays until the controller leaves page 4.
ServicePage {
    id: page

    objectName: "recoveringPage"
    title: qsTr("正在恢复媒体文件")
    subtitle: qsTr("正在将所选文件保存到目标位置，请保持设备连接。")

    ServiceCard {
        Layout.fillWidth: true
        padding: 28

        PrototypeIcon {
            name: "052-recover-folder"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 100
            Layout.preferredHeight: 100
        }
        Text {
            objectName: "recoveryPercent"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            // Halves round up: 0.125 reads 13 %.
            text: Math.floor(recovery.progress * 100 + 0.5) + "%"
            textFormat: Text.PlainText
            color: Theme.teal
            font.family: Theme.font
            font.pixelSize: 36
            font.bold: true
        }
        ProgressBar {
            id: bar
            objectName: "recoveryProgressBar"
            Layout.fillWidth: true
            from: 0
            to: 1
            value: recovery.progress
            background: Rectangle {
                implicitHeight: 8
                radius: 4
                color: Theme.line
            }
            contentItem: Item {
                implicitHeight: 8
                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    radius: 4
                    color: Theme.teal
                }
            }
        }
        ServiceText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: qsTr("正在恢复媒体文件")
        }
        ServiceText {
            objectName: "recoveringDestination"
            Layout.fillWidth: true
            color: Theme.ink
            wrapMode: Text.WrapAnywhere
            text: qsTr("保存位置\n") + recovery.destination
        }
        ServiceText {
            Layout.fillWidth: true
            text: qsTr("取消任务会保留已完成的文件，尚未完成的临时文件不会保存。")
        }
        ActionButton {
            objectName: "cancelRecoveryButton"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("取消恢复")
            onClicked: cancelDialog.open()
        }
    }

    Dialog {
        id: cancelDialog
        objectName: "cancelRecoveryDialog"
        parent: T.Overlay.overlay
        modal: true
        anchors.centerIn: parent
        width: Math.min(460, (parent ? parent.width : 460) - 48)
        title: qsTr("取消恢复？")
        footer: DialogButtons {
            standardButtons: Dialog.Ok | Dialog.Cancel
        }
        onAccepted: recovery.stop()

        contentItem: ServiceText {
            text: qsTr("已成功保存的文件会保留，未完成的文件不会保存。")
        }
    }
}
