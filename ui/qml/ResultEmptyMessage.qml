import QtQuick
import Tarkel.Orlenvue

// Over the view area in every view mode, while no file is listed.
Item {
    visible: recovery.results.count === 0

    Text {
        objectName: "emptyResultsMessage"
        anchors.centerIn: parent
        width: parent.width - 40
        text: recovery.scanning ? qsTr("正在寻找可恢复的文件…\n文件将在扫描过程中陆续显示")
                                : qsTr("没有符合条件的文件\n可尝试切换分类、清除搜索或使用深度扫描")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        lineHeight: 1.8
        font.family: Theme.font
        font.pixelSize: Theme.fontBody
        color: Theme.muted
    }
}
