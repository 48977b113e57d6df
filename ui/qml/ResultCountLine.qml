import QtQuick
import Tarkel.Orlenvue

// Under the view area: what the list shows and how many files it holds. A
// category key is translated here; folder paths, extensions and labels
// translated when they were chosen are shown as stored.
Text {
    required property Item page

    objectName: "resultCountLine"
    text: {
        const node = page.selectedNode
        const label = recovery.files.categoryScope.indexOf(node) >= 0 ? i18n.text(node) : node
        return label + "  ·  " + recovery.results.count + qsTr(" 个文件")
    }
    textFormat: Text.PlainText
    elide: Text.ElideMiddle
    maximumLineCount: 1
    font.family: Theme.font
    font.pixelSize: Theme.fontCaption
    color: Theme.muted
}
