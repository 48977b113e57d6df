import QtQuick
import QtQuick.Controls

Column {
    spacing: 12
    padding: 16

    Label {
        objectName: "literal"
        text: qsTr("扫描完成")
        textFormat: Text.PlainText
        font.family: i18n.fontFamily
        font.pixelSize: 24
    }
    Label {
        objectName: "runtime"
        text: i18n.text("正在扫描")
        textFormat: Text.PlainText
        font.family: i18n.fontFamily
        font.pixelSize: 18
    }
    Label {
        objectName: "stored"
        text: i18n.savedText(root.storedText)
        textFormat: Text.PlainText
        font.family: i18n.fontFamily
        font.pixelSize: 18
    }
    Label {
        objectName: "language"
        text: i18n.current + " · " + i18n.fontFamily
        textFormat: Text.PlainText
        font.pixelSize: 14
    }
}
