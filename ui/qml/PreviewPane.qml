import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtMultimedia
import Tarkel.Orlenvue

// Shows the controller's one preview session: video, audio, a zoomable
// picture or read-only text, with the controls that fit it. The results page
// holds two of these; only the active one binds the picture and the text and
// owns the video output.
Item {
    id: pane

    objectName: "previewPane"

    property bool compact: false
    property bool active: visible && recovery.page === 3
    readonly property var session: recovery.previewSession
    readonly property bool media: session.kind === "audio" || session.kind === "video"
    property real zoom: 1

    readonly property var player: session.player
    readonly property bool playing: player !== null && player.error === MediaPlayer.NoError
                                    && player.playbackState === MediaPlayer.PlayingState
    readonly property int encodingIndex: {
        const at = session.textEncoding === "" ? -1 : session.textEncodings.indexOf(session.textEncoding)
        return at < 0 ? 0 : at + 1
    }

    function attach() {
        if (active)
            session.attachVideo(videoOutput)
    }

    function time(ms) {
        const s = Math.floor(Math.max(0, Number(ms) || 0) / 1000)
        const seconds = s % 60
        return Math.floor(s / 60) + ":" + (seconds < 10 ? "0" : "") + seconds
    }

    function centerImage() {
        imageViewport.cancelFlick()
        imageViewport.contentX = Math.max(0, (imageViewport.contentWidth - imageViewport.width) / 2)
        imageViewport.contentY = Math.max(0, (imageViewport.contentHeight - imageViewport.height) / 2)
    }

    function copySelection() {
        recovery.copyPreviewText(documentText.selectedText)
    }

    clip: true

    Component.onCompleted: Qt.callLater(pane.attach)
    onActiveChanged: {
        if (active)
            Qt.callLater(pane.attach)
        else
            session.pause()
    }

    Connections {
        target: pane.session
        function onChanged() {
            // A new file or a re-decode has started.
            if (pane.session.busy)
                pane.zoom = 1
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: pane.compact ? 3 : 7

        Item {
            id: viewport

            objectName: "previewContentViewport"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 40
            clip: true

            Rectangle {
                anchors.fill: parent
                radius: 4
                color: pane.media ? Theme.surfaceColor("#132d32") : Theme.soft
            }

            VideoOutput {
                id: videoOutput

                objectName: "previewVideoOutput"
                anchors.fill: parent
                visible: pane.session.kind === "video"
                fillMode: VideoOutput.PreserveAspectFit
            }

            PrototypeIcon {
                objectName: "previewAudioPicture"
                anchors.centerIn: parent
                visible: pane.session.kind === "audio"
                name: "084-player-audio"
                width: pane.compact ? 64 : Math.min(160, viewport.width / 2)
                height: width
            }

            Flickable {
                id: imageViewport

                objectName: "previewImageViewport"
                anchors.fill: parent
                visible: pane.session.imageUrl !== ""
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                // From the viewport's size only: the content grows with the zoom.
                readonly property real fitScale: Math.min(width / Math.max(1, image.implicitWidth),
                                                          height / Math.max(1, image.implicitHeight))
                readonly property real shownWidth: image.implicitWidth * fitScale * pane.zoom
                readonly property real shownHeight: image.implicitHeight * fitScale * pane.zoom

                contentWidth: Math.max(width, shownWidth)
                contentHeight: Math.max(height, shownHeight)
                onContentWidthChanged: Qt.callLater(pane.centerImage)
                onContentHeightChanged: Qt.callLater(pane.centerImage)
                onWidthChanged: Qt.callLater(pane.centerImage)
                onHeightChanged: Qt.callLater(pane.centerImage)
                onVisibleChanged: {
                    if (visible)
                        Qt.callLater(pane.centerImage)
                }

                Image {
                    id: image

                    objectName: "previewImage"
                    source: pane.active ? pane.session.imageUrl : ""
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    cache: false
                    width: imageViewport.shownWidth
                    height: imageViewport.shownHeight
                    x: (imageViewport.contentWidth - width) / 2
                    y: (imageViewport.contentHeight - height) / 2
                    onSourceChanged: pane.zoom = 1
                    onStatusChanged: {
                        if (status === Image.Ready)
                            Qt.callLater(pane.centerImage)
                    }
                }
            }

            ScrollView {
                id: documentView

                objectName: "previewDocumentView"
                anchors.fill: parent
                anchors.margins: 6
                visible: pane.session.text !== ""
                clip: true
                ScrollBar.horizontal.policy: ScrollBar.AsNeeded
                contentWidth: Math.max(availableWidth, documentText.contentWidth + 12)

                TextArea {
                    id: documentText

                    objectName: "previewDocumentText"
                    width: documentView.availableWidth
                    text: pane.active ? pane.session.text : ""
                    // Office pages are our own rendering of the document; the
                    // engine's network factory keeps their addresses local.
                    textFormat: pane.session.kind === "office" ? TextEdit.RichText : TextEdit.PlainText
                    readOnly: true
                    selectByMouse: !pane.compact
                    persistentSelection: true
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    font.family: Theme.font
                    font.pixelSize: Theme.fontCaption
                    color: Theme.ink
                    background: Rectangle {
                        color: Theme.surfaceColor("white")
                    }

                    // The style's placeholder item would read its text as markup.
                    Component.onCompleted: {
                        for (let i = 0; i < children.length; ++i) {
                            const child = children[i]
                            if (child !== background && child.textFormat !== undefined
                                    && child.textFormat !== Text.PlainText)
                                child.textFormat = Text.PlainText
                        }
                    }

                    // The previewed text leaves only through the controller,
                    // and never changes.
                    Keys.priority: Keys.BeforeItem
                    Keys.onShortcutOverride: event => {
                        if (event.matches(StandardKey.Copy) || event.matches(StandardKey.Cut))
                            event.accepted = true
                    }
                    Keys.onPressed: event => {
                        if (event.matches(StandardKey.Copy)) {
                            event.accepted = true
                            pane.copySelection()
                        } else if (event.matches(StandardKey.Cut)) {
                            event.accepted = true
                        } else if (event.key === Qt.Key_Menu) {
                            event.accepted = true
                            const at = documentText.positionToRectangle(documentText.cursorPosition)
                            textMenu.popup(documentText, at.x, at.y + at.height)
                        }
                    }

                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: eventPoint => textMenu.popup(documentText, eventPoint.position.x,
                                                               eventPoint.position.y)
                    }

                    Menu {
                        id: textMenu

                        objectName: "previewTextMenu"

                        MenuItem {
                            id: copyAction

                            objectName: "previewCopyAction"
                            text: qsTr("复制")
                            enabled: documentText.selectedText !== ""
                            onTriggered: pane.copySelection()
                            contentItem: Text {
                                text: copyAction.text
                                textFormat: Text.PlainText
                                font: copyAction.font
                                color: copyAction.enabled ? Theme.ink : Theme.muted
                                verticalAlignment: Text.AlignVCenter
                            }
                        }
                        MenuSeparator {}
                        MenuItem {
                            id: selectAllAction

                            objectName: "previewSelectAllAction"
                            text: qsTr("全选")
                            onTriggered: documentText.selectAll()
                            contentItem: Text {
                                text: selectAllAction.text
                                textFormat: Text.PlainText
                                font: selectAllAction.font
                                color: Theme.ink
                                verticalAlignment: Text.AlignVCenter
                            }
                        }
                    }
                }
            }

            BusyIndicator {
                objectName: "previewBusy"
                anchors.centerIn: parent
                visible: pane.active && (pane.session.busy || (pane.media && pane.player !== null
                                                               && pane.player.mediaStatus === MediaPlayer.LoadingMedia))
                running: visible
            }

            Text {
                objectName: "previewStatusMessage"
                anchors.centerIn: parent
                width: viewport.width - 16
                visible: !pane.session.busy && !pane.media && pane.session.imageUrl === "" && pane.session.text === ""
                text: {
                    const message = i18n.savedText(pane.session.message)
                    return message !== "" ? message : qsTr("选择文件以预览")
                }
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: pane.compact ? 4 : 8
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
        }

        RowLayout {
            objectName: "previewEncodingRow"
            Layout.fillWidth: true
            visible: !pane.compact && pane.session.kind === "text"
            spacing: 7

            Text {
                text: qsTr("文本编码")
                textFormat: Text.PlainText
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
            ComboBox {
                id: encodingBox

                objectName: "previewTextEncoding"
                Layout.fillWidth: true
                Layout.maximumWidth: 220
                Layout.preferredHeight: 30
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                palette.dark: Theme.ink
                Accessible.name: qsTr("文本编码")
                model: [qsTr("自动识别")].concat(pane.session.textEncodings)
                currentIndex: pane.encodingIndex
                onActivated: index => {
                    pane.session.setTextEncoding(index === 0 ? "" : pane.session.textEncodings[index - 1])
                    // The shown entry follows the session again.
                    currentIndex = Qt.binding(() => pane.encodingIndex)
                }
            }
        }

        RowLayout {
            objectName: "previewTransportRow"
            Layout.fillWidth: true
            visible: pane.media
            spacing: 3

            ActionButton {
                objectName: "previewPlayButton"
                Layout.preferredWidth: pane.compact ? 48 : 70
                Layout.preferredHeight: 30
                enabled: !pane.session.busy
                text: pane.playing ? qsTr("暂停") : qsTr("播放")
                onClicked: {
                    if (pane.playing)
                        pane.session.pause()
                    else
                        pane.session.play()
                }
            }
            Slider {
                objectName: "previewPositionSlider"
                Layout.fillWidth: true
                Layout.minimumWidth: 20
                from: 0
                to: pane.player ? Math.max(1, pane.player.duration) : 1
                value: pane.player ? pane.player.position : 0
                enabled: !pane.session.busy && pane.player !== null && pane.player.error === MediaPlayer.NoError
                         && pane.player.seekable
                Accessible.name: qsTr("播放进度")
                onMoved: pane.session.seek(Math.round(value))
            }
            Text {
                objectName: "previewPositionText"
                text: pane.time(pane.player ? pane.player.position : 0)
                textFormat: Text.PlainText
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
        }

        RowLayout {
            objectName: "previewVolumeRow"
            Layout.fillWidth: true
            visible: pane.media && !pane.compact
            spacing: 3

            Text {
                objectName: "previewDurationText"
                text: pane.time(pane.player ? pane.player.duration : 0)
                textFormat: Text.PlainText
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
            Item {
                Layout.fillWidth: true
            }
            ActionButton {
                objectName: "previewMuteButton"
                Layout.preferredHeight: 28
                text: pane.session.audio && pane.session.audio.muted ? qsTr("取消静音") : qsTr("静音")
                onClicked: {
                    if (pane.session.audio)
                        pane.session.audio.muted = !pane.session.audio.muted
                }
            }
            Slider {
                objectName: "previewVolumeSlider"
                Layout.preferredWidth: 85
                from: 0
                to: 1
                value: pane.session.audio ? pane.session.audio.volume : 0
                Accessible.name: qsTr("音量")
                onMoved: {
                    if (pane.session.audio)
                        pane.session.audio.volume = value
                }
            }
        }

        RowLayout {
            objectName: "previewPageRow"
            Layout.alignment: Qt.AlignHCenter
            visible: pane.session.pageCount > 1
            spacing: 4

            ActionButton {
                objectName: "previewPreviousPage"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 28
                implicitWidth: 32
                text: "\u2039"
                enabled: !pane.session.busy && pane.session.page > 0
                Accessible.name: qsTr("上一页")
                onClicked: pane.session.showPage(pane.session.page - 1)
            }
            Text {
                objectName: "previewPageText"
                text: (pane.session.page + 1) + " / " + pane.session.pageCount
                textFormat: Text.PlainText
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
            ActionButton {
                objectName: "previewNextPage"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 28
                implicitWidth: 32
                text: "\u203a"
                enabled: !pane.session.busy && pane.session.page + 1 < pane.session.pageCount
                Accessible.name: qsTr("下一页")
                onClicked: pane.session.showPage(pane.session.page + 1)
            }
        }

        RowLayout {
            objectName: "previewZoomRow"
            Layout.alignment: Qt.AlignHCenter
            visible: !pane.compact && pane.session.imageUrl !== ""
            spacing: 4

            ActionButton {
                objectName: "previewFitButton"
                Layout.preferredHeight: 30
                text: qsTr("适应窗口")
                onClicked: {
                    pane.zoom = 1
                    pane.centerImage()
                }
            }
            ActionButton {
                objectName: "previewZoomOutButton"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 30
                implicitWidth: 32
                text: "\u2212"
                onClicked: pane.zoom = Math.max(1, pane.zoom - 0.25)
            }
            Text {
                objectName: "previewZoomText"
                text: Math.round(pane.zoom * 100) + "%"
                textFormat: Text.PlainText
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                color: Theme.muted
            }
            ActionButton {
                objectName: "previewZoomInButton"
                Layout.preferredWidth: 32
                Layout.preferredHeight: 30
                implicitWidth: 32
                text: "+"
                onClicked: pane.zoom = Math.min(4, pane.zoom + 0.25)
            }
        }

        Text {
            objectName: "previewMessageLine"
            Layout.fillWidth: true
            visible: !pane.compact && pane.session.message !== ""
            text: i18n.savedText(pane.session.message)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
            color: Theme.muted

            HoverHandler {
                id: messageHover
            }
            PlainToolTip {
                visible: messageHover.hovered
                text: parent.text
            }
        }
    }
}
