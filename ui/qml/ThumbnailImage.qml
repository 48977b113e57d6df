import QtQuick
import QtQuick.Controls.Basic
import Tarkel.Orlenvue

// A found file's thumbnail. It tells the thumbnail service whether this file
// is wanted right now (on screen on the results page) and holds a decoded
// picture only while it is.
Image {
    id: thumbnail

    objectName: "contentThumbnail"

    property int fileId: -1
    property bool viewportActive: false
    property string imageUrl: ""
    property string category: ""
    readonly property bool requested: viewportActive && visible && recovery.page === 3

    function updateRequest() {
        recovery.thumbnails.watch(thumbnail, fileId, requested)
    }

    fillMode: Image.PreserveAspectFit
    asynchronous: true
    sourceSize.width: 280
    sourceSize.height: 200
    source: requested ? imageUrl : ""

    onFileIdChanged: updateRequest()
    onRequestedChanged: updateRequest()
    Component.onCompleted: updateRequest()
    Component.onDestruction: recovery.thumbnails.watch(thumbnail, fileId, false)

    HoverHandler {
        id: hover
    }

    ToolTip.visible: hover.hovered && imageUrl !== ""
    ToolTip.text: category === "视频" ? qsTr("视频首个可解码帧")
                  : category === "文档" ? qsTr("首页内容预览；排版能力与单文件预览一致")
                  : qsTr("图片缩略图")
}
