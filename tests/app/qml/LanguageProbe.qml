// A window's worth of the ways documents show text: a page behind a Loader
// and a dialog with standard buttons.
import QtQuick
import QtQuick.Controls

Rectangle {
    id: root
    width: 640
    height: 420
    color: "white"

    property string storedText: "Used 12.5 GB"
    property alias page: loader.item
    property alias dialog: dialog

    Loader {
        id: loader
        anchors.fill: parent
        source: "LanguagePage.qml"
    }

    Dialog {
        id: dialog
        objectName: "dialog"
        x: 300
        y: 190
        width: 320
        title: qsTr("扫描完成")
        standardButtons: Dialog.Ok | Dialog.Cancel
        readonly property string okText: standardButton(Dialog.Ok) ? standardButton(Dialog.Ok).text : ""
        readonly property string cancelText: standardButton(Dialog.Cancel) ? standardButton(Dialog.Cancel).text : ""
        font.family: i18n.fontFamily
        Label {
            text: i18n.savedText(root.storedText)
            textFormat: Text.PlainText
        }
    }
}
