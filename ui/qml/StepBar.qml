import QtQuick
import Tarkel.Orlenvue

// Where the five-step recovery stands. Display only: the steps take no input.
Item {
    id: bar

    property real maximumContentWidth: Theme.formContentWidth
    property real contentPadding: Theme.formPadding
    property int step: Math.min(recovery.page, 4)

    readonly property bool finished: recovery.page === 5

    implicitHeight: 84
    height: implicitHeight

    Row {
        id: row
        width: Math.max(0, Math.min(bar.maximumContentWidth, bar.width - 2 * bar.contentPadding))
        height: bar.height
        anchors.horizontalCenter: parent.horizontalCenter

        Repeater {
            model: [qsTr("选择场景"), qsTr("扫描来源"), qsTr("媒体类型"), qsTr("扫描结果"), qsTr("恢复保存")]

            Item {
                id: cell

                required property int index
                required property string modelData
                readonly property bool done: index < bar.step
                readonly property bool current: index === bar.step

                width: row.width / 5
                height: row.height

                Rectangle {
                    objectName: "stepConnector"
                    visible: cell.index < 4
                    x: cell.width / 2 + 20
                    y: 27
                    width: Math.max(0, cell.width - 40)
                    height: 1
                    color: cell.done ? Theme.teal : Theme.line
                }

                Rectangle {
                    objectName: "stepCircle"
                    x: (cell.width - width) / 2
                    y: 14
                    width: 26
                    height: 26
                    radius: 13
                    color: cell.done || cell.current ? Theme.teal : Theme.paper
                    border.width: 1
                    border.color: cell.done || cell.current ? Theme.teal : Theme.line

                    Text {
                        objectName: "stepMark"
                        anchors.centerIn: parent
                        text: cell.done || bar.finished ? "\u2713" : String(cell.index + 1)
                        textFormat: Text.PlainText
                        color: cell.done || cell.current ? Theme.onAccent : Theme.muted
                        font.family: Theme.font
                        font.pixelSize: Theme.fontStep
                    }
                }

                Text {
                    objectName: "stepLabel"
                    x: 4
                    y: 48
                    width: Math.max(0, cell.width - 8)
                    height: 34
                    text: cell.modelData
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    fontSizeMode: Text.Fit
                    minimumPixelSize: 10
                    color: cell.current ? Theme.teal : Theme.muted
                    font.family: Theme.font
                    font.pixelSize: Theme.fontBody
                }
            }
        }
    }
}
