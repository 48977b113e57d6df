import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQml.Models
import Tarkel.Orlenvue

// Page 3: the live result browser. Header with progress and scan controls,
// the navigation column, the view area and, when wide, the quick-preview
// column. The view state lives in the controller between visits.
PageScroll {
    id: page

    objectName: "resultsPage"

    readonly property bool wide: availableWidth >= 1050
    property int viewMode: 0
    property int treeMode: 0
    property string selectedNode: qsTr("全部文件")
    property real zoom: 1
    property var collapsedPaths: ({})
    property var expandedTypes: ({})

    readonly property alias fileSearch: fileSearch
    readonly property alias searchDelay: searchDelay

    // While a folder is toggled the list is updated for that folder alone.
    property bool togglingFolder: false

    function labelFor(snapshot) {
        const kind = snapshot ? snapshot.kind : ""
        const value = snapshot && snapshot.value !== undefined ? String(snapshot.value) : ""
        if (kind === "path" || kind === "category")
            return value
        if (kind === "extension")
            return value.toUpperCase()
        if (kind === "deleted")
            return value === "1" ? qsTr("已删除文件") : qsTr("现有文件")
        return qsTr("全部文件")
    }

    function updateSelectedNode() {
        selectedNode = labelFor(recovery.results.snapshot())
    }

    function restoreView() {
        const state = recovery.resultsViewState || {}
        let mode = Number(state.viewMode)
        viewMode = isNaN(mode) || mode === 0 ? 0 : Math.max(0, Math.min(2, Math.round(mode)))
        treeMode = Number(state.treeMode) === 1 ? 1 : 0
        updateSelectedNode()
        let factor = Number(state.zoom)
        zoom = isNaN(factor) || factor === 0 ? 1 : Math.max(0.1, Math.min(8, factor))
        collapsedPaths = state.collapsedPaths ? state.collapsedPaths : ({})
        expandedTypes = state.expandedTypes ? state.expandedTypes : ({})
        searchDelay.stop()
        fileSearch.text = recovery.results.query
    }

    function captureView() {
        if (searchDelay.running)
            recovery.results.search(fileSearch.text)
        searchDelay.stop()
        recovery.resultsViewState = {
            "viewMode": viewMode, "treeMode": treeMode, "selectedNode": selectedNode, "zoom": zoom,
            "collapsedPaths": collapsedPaths, "expandedTypes": expandedTypes
        }
    }

    function resetView() {
        selectedNode = qsTr("全部文件")
        collapsedPaths = ({})
        searchDelay.stop()
        fileSearch.text = ""
    }

    function inViewport(item, viewport, scrollOffset) {
        // Read here so that every caller's binding follows the page's scroll.
        void (page.contentItem ? page.contentItem.contentY : 0)
        if (!item || !viewport || item.height <= 0)
            return false
        const p = item.mapToItem(viewport, 0, 0)
        const o = item.mapToItem(page, 0, 0)
        return p.y + item.height > 0 && p.y < viewport.height && o.y + item.height > 0 && o.y < page.height
    }

    function pathVisible(path) {
        const text = String(path)
        let end = text.indexOf("/")
        while (end >= 0) {
            if (collapsedPaths[text.substring(0, end)] === true)
                return false
            end = text.indexOf("/", end + 1)
        }
        return true
    }

    function showFile(id) {
        recovery.focusFile(id)
        zoom = 1
    }

    // A view-mode button: the view, and the first listed file when none is
    // focused, so that the panes have something to show.
    function chooseViewMode(mode) {
        viewMode = mode
        if (recovery.focused.fileId === undefined && recovery.results.count > 0)
            showFile(recovery.results.idAt(0))
    }

    function setFilter(kind, value, label) {
        recovery.results.filter(kind, value)
        selectedNode = label
    }

    function chooseTree(mode) {
        treeMode = mode
        selectedNode = qsTr("全部文件")
        recovery.results.filter("", "")
    }

    function toggleFolder(path) {
        const copy = Object.assign({}, collapsedPaths)
        copy[path] = !(copy[path] === true)
        togglingFolder = true
        collapsedPaths = copy
        togglingFolder = false
        folderList.folderToggled(path, copy[path])
    }

    function toggleType(key) {
        const copy = Object.assign({}, expandedTypes)
        copy[key] = !(copy[key] === true)
        expandedTypes = copy
    }

    onCollapsedPathsChanged: {
        if (!togglingFolder)
            folderList.applyCollapsed()
    }

    Component.onCompleted: restoreView()

    Connections {
        target: i18n
        function onChanged() { page.updateSelectedNode() }
    }
    Connections {
        target: recovery
        function onCaptureResultsViewState() { page.captureView() }
        function onResultsViewRestored() { page.restoreView() }
    }
    Connections {
        target: recovery.files
        function onModelReset() { page.resetView() }
    }

    ColumnLayout {
        id: body

        x: 22
        width: page.availableWidth - 44
        height: Math.max(page.availableHeight, implicitHeight)
        spacing: 12

        // ---------------------------------------------------------- header
        Rectangle {
            id: header

            objectName: "resultsHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: 88
            color: Theme.surfaceColor("white")
            border.width: 1
            border.color: Theme.line
            radius: 6

            RowLayout {
                anchors.fill: parent
                anchors.margins: 14
                spacing: 16

                Item {
                    id: statusRing

                    objectName: "statusRing"
                    Layout.preferredWidth: 54
                    Layout.preferredHeight: 54
                    Accessible.role: Accessible.Animation
                    Accessible.name: recovery.paused ? qsTr("扫描已暂停") : qsTr("扫描状态动画")

                    Rectangle {
                        anchors.fill: parent
                        radius: 27
                        color: Theme.soft
                    }
                    Glyph {
                        objectName: "statusGlyph"
                        anchors.centerIn: parent
                        width: 28
                        height: 28
                        name: recovery.scanning ? "scan" : "check"
                    }
                    Canvas {
                        id: ring

                        objectName: "statusRingArc"
                        anchors.fill: parent
                        visible: recovery.scanning
                        property color track: Theme.textColor("#a3d6d1")
                        property color arc: Theme.teal
                        onTrackChanged: requestPaint()
                        onArcChanged: requestPaint()
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            ctx.lineWidth = 3
                            ctx.strokeStyle = track
                            ctx.beginPath()
                            ctx.arc(27, 27, 25, 0, 2 * Math.PI)
                            ctx.stroke()
                            ctx.strokeStyle = arc
                            ctx.beginPath()
                            ctx.arc(27, 27, 25, -Math.PI / 2, 0)
                            ctx.stroke()
                        }

                        RotationAnimator on rotation {
                            objectName: "statusRingTurn"
                            from: 0
                            to: 360
                            duration: 1500
                            loops: Animation.Infinite
                            running: recovery.state === "scanning"
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 7

                    Text {
                        objectName: "scanTitle"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: Theme.font
                        font.pixelSize: Theme.fontSection
                        font.bold: true
                        color: Theme.ink
                        text: {
                            if (recovery.paused)
                                return qsTr("扫描已暂停")
                            if (recovery.state === "stopping")
                                return qsTr("正在停止…")
                            const phase = i18n.savedText(recovery.phase)
                            return phase !== "" ? phase : qsTr("扫描结果")
                        }
                    }
                    Text {
                        objectName: "scanCount"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.family: Theme.font
                        font.pixelSize: Theme.fontCaption
                        color: Theme.muted
                        text: qsTr("已发现 ") + recovery.files.count + qsTr(" 个文件  ·  ")
                              + Math.round(recovery.progress * 100) + "%"
                    }
                    Rectangle {
                        objectName: "scanProgress"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 5
                        radius: 3
                        color: "#e9edeb"
                        Rectangle {
                            objectName: "scanProgressFill"
                            height: parent.height
                            radius: 3
                            color: Theme.teal
                            width: parent.width * Math.max(0, Math.min(1, recovery.progress))
                        }
                    }
                }

                ActionButton {
                    id: pauseButton

                    objectName: "pauseScanButton"
                    visible: recovery.scanning
                    enabled: recovery.state !== "stopping"
                    text: recovery.paused ? qsTr("继续") : qsTr("暂停")
                    implicitWidth: Math.max(90, pauseLabel.implicitWidth + 24 + 36)
                    contentItem: ScanButtonLabel {
                        id: pauseLabel
                        icon: recovery.paused ? "scan-resume" : "scan-pause"
                        iconName: "scanPauseResumeIcon"
                        button: pauseButton
                    }
                    onClicked: recovery.togglePause()
                }
                ActionButton {
                    id: stopButton

                    objectName: "stopScanButton"
                    visible: recovery.scanning
                    enabled: recovery.state !== "stopping"
                    text: qsTr("停止扫描")
                    implicitWidth: Math.max(90, stopLabel.implicitWidth + 24 + 36)
                    contentItem: ScanButtonLabel {
                        id: stopLabel
                        icon: "scan-stop"
                        iconName: "scanStopIcon"
                        button: stopButton
                    }
                    onClicked: recovery.stop()
                }
                ActionButton {
                    id: saveButton

                    objectName: "saveScanStateButton"
                    visible: !recovery.scanning
                    enabled: recovery.canSaveScanState
                    text: recovery.scanStateBusy ? qsTr("正在处理…") : qsTr("保存扫描状态")
                    onClicked: recovery.chooseSaveScanState()
                    PlainToolTip {
                        objectName: "saveScanStateTip"
                        visible: saveButton.hovered
                        text: qsTr("保存扫描源、扫描结果及浏览筛选；打开状态文件后自动识别原扫描源并回到结果页。建议保存到其他物理磁盘；同盘保存需要确认风险。")
                    }
                }
                ActionButton {
                    id: resumeButton

                    objectName: "resumeSavedScanButton"
                    visible: recovery.canResumeScan
                    enabled: recovery.canResumeScan
                    text: qsTr("继续扫描")
                    onClicked: recovery.resumeScan()
                    PlainToolTip {
                        objectName: "resumeScanTip"
                        visible: resumeButton.hovered
                        text: i18n.savedText(recovery.resumeDescription)
                    }
                }
                ActionButton {
                    objectName: "chooseAgainButton"
                    visible: !recovery.scanning
                    enabled: !recovery.busy
                    text: qsTr("重新选择")
                    onClicked: recovery.page = 1
                }
            }
        }

        // ------------------------------------------------------------ row
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            // -------------------------------------------- navigation column
            ColumnLayout {
                id: navigation

                objectName: "navigationColumn"
                readonly property int columnWidth: page.wide ? 210 : 180
                Layout.preferredWidth: columnWidth
                Layout.minimumWidth: columnWidth
                Layout.maximumWidth: columnWidth
                Layout.fillHeight: true
                spacing: 9

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    ActionButton {
                        objectName: "folderTreeButton"
                        Layout.fillWidth: true
                        implicitWidth: 90
                        implicitHeight: 36
                        primary: page.treeMode === 0
                        text: qsTr("目录树")
                        onClicked: page.chooseTree(0)
                    }
                    ActionButton {
                        objectName: "typeTreeButton"
                        Layout.fillWidth: true
                        implicitWidth: 90
                        implicitHeight: 36
                        primary: page.treeMode === 1
                        text: qsTr("文件类型")
                        onClicked: page.chooseTree(1)
                    }
                }

                ScrollView {
                    id: panel

                    objectName: "navigationPanel"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 100
                    Layout.preferredHeight: 100
                    clip: true
                    contentWidth: availableWidth
                    contentHeight: navigationContent.implicitHeight
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                    readonly property real scrollY: contentItem ? contentItem.contentY : 0

                    Column {
                        id: navigationContent

                        width: panel.availableWidth
                        spacing: 2

                        // Root row: every file.
                        NavigationRow {
                            id: rootRow
                            height: 42
                            expanded: true
                            boxName: "resultRootSelection"
                            accessibleName: qsTr("选择全部扫描结果")
                            caption: qsTr("扫描结果    ") + recovery.files.count
                            labelColor: Theme.ink
                            boxActive: page.inViewport(rootRow, panel, panel.scrollY)
                            onLabelClicked: page.setFilter("", "", qsTr("全部文件"))
                        }

                        Column {
                            objectName: "folderTreeBlock"
                            visible: page.treeMode === 0
                            width: parent.width
                            spacing: 2

                            Repeater {
                                model: [{ "label": qsTr("现有文件"), "value": "0" },
                                        { "label": qsTr("已删除文件"), "value": "1" }]
                                NavigationRow {
                                    id: stateRow
                                    required property var modelData
                                    height: 38
                                    kind: "deleted"
                                    value: modelData.value
                                    accessibleName: qsTr("选择") + modelData.label
                                    caption: modelData.label
                                    labelColor: Theme.ink
                                    boxActive: page.treeMode === 0 && page.inViewport(stateRow, panel, panel.scrollY)
                                    onLabelClicked: page.setFilter("deleted", modelData.value, modelData.label)
                                }
                            }

                            ListView {
                                id: folderList

                                objectName: "folderList"
                                width: parent.width
                                height: Math.max(100, panel.height - 130)
                                clip: true
                                // Rows are made and dropped, not reused: on Qt 6.4 a reused row
                                // of a filtered delegate model can keep the folder it showed
                                // before while a scan inserts rows.
                                reuseItems: false
                                boundsBehavior: Flickable.StopAtBounds
                                ScrollBar.vertical: ScrollBar {}
                                model: folderItems

                                // Read from the folder list itself: asking the delegate model
                                // would make it cache rows, which go stale while a scan inserts.
                                readonly property int pathRole: 258
                                function pathAt(row) {
                                    const folders = recovery.navigation
                                    return String(folders.data(folders.index(row, 0), pathRole))
                                }
                                function pathLess(a, b) {
                                    const common = Math.min(a.length, b.length)
                                    for (let i = 0; i < common; ++i) {
                                        const x = a.charCodeAt(i), y = b.charCodeAt(i)
                                        if (x === y)
                                            continue
                                        if (x === 47)
                                            return true
                                        if (y === 47)
                                            return false
                                        return x < y
                                    }
                                    return a.length < b.length
                                }
                                // Row of path in the whole folder list, or -1.
                                function rowOf(path) {
                                    let low = 0, high = folderItems.items.count
                                    while (low < high) {
                                        const middle = (low + high) >> 1
                                        if (pathLess(pathAt(middle), path))
                                            low = middle + 1
                                        else
                                            high = middle
                                    }
                                    return low < folderItems.items.count && pathAt(low) === path ? low : -1
                                }
                                // The folders below the one at row follow it in one run; the
                                // first row after that run.
                                function runEnd(row, path) {
                                    const prefix = path + "/"
                                    let low = row + 1, high = folderItems.items.count
                                    while (low < high) {
                                        const middle = (low + high) >> 1
                                        if (pathAt(middle).startsWith(prefix))
                                            low = middle + 1
                                        else
                                            high = middle
                                    }
                                    return low
                                }
                                function setShown(first, end, shown) {
                                    if (end <= first)
                                        return
                                    if (shown)
                                        folderItems.items.addGroups(first, end - first, "shown")
                                    else
                                        folderItems.items.removeGroups(first, end - first, "shown")
                                }
                                function hasCollapsed() {
                                    for (const key in page.collapsedPaths) {
                                        if (page.collapsedPaths[key] === true)
                                            return true
                                    }
                                    return false
                                }
                                function applyCollapsed() {
                                    const total = folderItems.items.count
                                    setShown(0, total, true)
                                    const keys = Object.keys(page.collapsedPaths).filter(
                                                     key => page.collapsedPaths[key] === true)
                                    for (const key of keys) {
                                        const row = rowOf(key)
                                        if (row >= 0)
                                            setShown(row + 1, runEnd(row, key), false)
                                    }
                                }
                                function folderToggled(path, collapsed) {
                                    const row = rowOf(path)
                                    if (row < 0 || !page.pathVisible(path))
                                        return
                                    const end = runEnd(row, path)
                                    if (collapsed) {
                                        setShown(row + 1, end, false)
                                        return
                                    }
                                    // Show the run again but for what collapsed folders inside it hide.
                                    const prefix = path + "/"
                                    const inner = Object.keys(page.collapsedPaths).filter(
                                                      key => page.collapsedPaths[key] === true && key.startsWith(prefix))
                                    inner.sort((a, b) => pathLess(a, b) ? -1 : pathLess(b, a) ? 1 : 0)
                                    let next = row + 1
                                    for (const key of inner) {
                                        const at = rowOf(key)
                                        if (at < next)
                                            continue
                                        setShown(next, at + 1, true)
                                        next = runEnd(at, key)
                                    }
                                    setShown(next, end, true)
                                }

                                DelegateModel {
                                    id: folderItems

                                    model: recovery.navigation
                                    groups: [
                                        DelegateModelGroup {
                                            name: "shown"
                                            includeByDefault: true
                                        }
                                    ]
                                    filterOnGroup: "shown"
                                    delegate: NavigationRow {
                                        id: folderRow

                                        // Read through the model object, which a reused row
                                        // exchanges for its new row's.
                                        readonly property string path: model.path
                                        readonly property string folderLabel: model.label
                                        readonly property int depth: model.depth
                                        readonly property int count: model.count
                                        property bool pooled: false

                                        objectName: "folderRow"
                                        width: folderList.width
                                        height: 35
                                        indent: Math.min(depth, 5) * 8
                                        expanded: page.collapsedPaths[path] !== true
                                        arrowName: qsTr("展开或收起目录 ") + folderLabel
                                        kind: "path"
                                        value: path
                                        boxName: "directorySelection"
                                        accessibleName: qsTr("选择目录 ") + path
                                        caption: folderLabel + "   " + count
                                        labelColor: page.selectedNode === path ? Theme.teal : Theme.muted
                                        labelSize: Theme.fontCaption
                                        labelElide: Text.ElideMiddle
                                        labelPadding: 4
                                        boxActive: page.treeMode === 0 && !pooled
                                                   && y < folderList.contentY + folderList.height
                                                   && y + height > folderList.contentY
                                                   && page.inViewport(folderRow, panel,
                                                                      panel.scrollY + folderList.contentY)
                                        ListView.onPooled: pooled = true
                                        ListView.onReused: pooled = false
                                        onArrowClicked: page.toggleFolder(path)
                                        onLabelClicked: page.setFilter("path", path, path)
                                    }
                                }
                                // Folders found under a collapsed folder are hidden: the runs
                                // below the collapsed folders are looked up again (a binary
                                // search each) once the model has finished inserting, since
                                // rows read while the sorted list still inserts hold stale
                                // values.
                                Connections {
                                    target: folderItems.items
                                    function onChanged(removed, inserted) {
                                        if (inserted.length > 0 && folderList.hasCollapsed())
                                            Qt.callLater(folderList.applyCollapsed)
                                    }
                                }
                            }
                        }

                        Column {
                            objectName: "typeTreeBlock"
                            visible: page.treeMode === 1
                            width: parent.width
                            spacing: 2

                            Repeater {
                                model: [
                                    { "key": "图片", "label": qsTr("照片"),
                                      "extensions": ["jpg", "jpeg", "png", "heic", "raw", "bmp", "gif", "tiff"] },
                                    { "key": "视频", "label": "",
                                      "extensions": ["mp4", "mov", "avi", "mkv"] },
                                    { "key": "音频", "label": "",
                                      "extensions": ["mp3", "wav", "m4a", "flac"] }
                                ]
                                Column {
                                    id: typeNode

                                    required property var modelData
                                    readonly property string key: modelData.key
                                    readonly property string shownLabel: modelData.label !== ""
                                                                         ? modelData.label : i18n.text(key)
                                    readonly property bool open: page.expandedTypes[key] === true

                                    objectName: "typeNode"
                                    width: parent.width
                                    visible: recovery.files.categoryScope.indexOf(key) >= 0
                                    spacing: 2

                                    NavigationRow {
                                        id: typeRow
                                        height: 40
                                        expanded: typeNode.open
                                        arrowName: qsTr("展开或收起类型 ") + typeNode.shownLabel
                                        kind: "category"
                                        value: typeNode.key
                                        boxName: "categorySelection"
                                        accessibleName: qsTr("选择类型 ") + typeNode.shownLabel
                                        caption: typeNode.shownLabel
                                        labelColor: Theme.ink
                                        boxActive: page.treeMode === 1 && typeNode.visible
                                                   && page.inViewport(typeRow, panel, panel.scrollY)
                                        onArrowClicked: page.toggleType(typeNode.key)
                                        onLabelClicked: page.setFilter("category", typeNode.key, typeNode.key)
                                    }
                                    Repeater {
                                        model: typeNode.open ? typeNode.modelData.extensions : []
                                        NavigationRow {
                                            id: extensionRow
                                            required property string modelData
                                            height: 33
                                            indent: 28
                                            hasArrow: false
                                            kind: "extension"
                                            value: modelData
                                            boxName: "extensionSelection"
                                            accessibleName: qsTr("选择扩展名 ") + modelData
                                            caption: modelData.toUpperCase()
                                            labelColor: Theme.muted
                                            labelSize: Theme.fontCaption
                                            boxActive: page.treeMode === 1 && typeNode.open && typeNode.visible
                                                       && page.inViewport(extensionRow, panel, panel.scrollY)
                                            onLabelClicked: page.setFilter("extension", modelData,
                                                                           modelData.toUpperCase())
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // ------------------------------------------------- main column
            ColumnLayout {
                objectName: "mainColumn"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 0
                spacing: 9

                RowLayout {
                    objectName: "searchRow"
                    Layout.fillWidth: true
                    spacing: 0

                    ServiceField {
                        id: fileSearch

                        objectName: "fileSearch"
                        Layout.fillWidth: true
                        Layout.minimumWidth: 70
                        Layout.preferredHeight: 36
                        font.pixelSize: Theme.fontCaption
                        maximumLength: 32768
                        placeholderText: qsTr("搜索文件名")
                        Accessible.name: qsTr("搜索文件名")
                        // Only edits by the user: text set by the page sends nothing.
                        onTextEdited: searchDelay.restart()
                        Timer {
                            id: searchDelay
                            objectName: "searchDelay"
                            interval: 180
                            onTriggered: recovery.results.search(fileSearch.text)
                        }
                    }
                    Repeater {
                        model: [
                            { "label": qsTr("缩略图"), "icon": "view-thumbnails" },
                            { "label": qsTr("详情"), "icon": "view-details" },
                            { "label": qsTr("预览"), "icon": "view-preview" }
                        ]
                        ActionButton {
                            id: modeButton

                            required property var modelData
                            required property int index
                            readonly property color tint: primary ? Theme.onAccent : Theme.ink

                            objectName: "resultViewModeButton"
                            implicitHeight: 36
                            implicitWidth: Math.max(82, modeContent.implicitWidth + 20)
                            font.pixelSize: Theme.fontCaption
                            primary: page.viewMode === index
                            text: modelData.label
                            contentItem: Item {
                                implicitWidth: modeContent.implicitWidth
                                implicitHeight: modeContent.implicitHeight
                                Row {
                                    id: modeContent

                                    anchors.centerIn: parent
                                    spacing: 6
                                    TintedPrototypeIcon {
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: 18
                                        height: 18
                                        name: modeButton.modelData.icon
                                        tint: modeButton.tint
                                    }
                                    Text {
                                        objectName: "resultViewModeLabel"
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: modeButton.text
                                        textFormat: Text.PlainText
                                        font: modeButton.font
                                        color: modeButton.tint
                                    }
                                }
                            }
                            onClicked: page.chooseViewMode(index)
                        }
                    }
                }
                Rectangle {
                    id: viewArea

                    objectName: "viewArea"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: page.viewMode === 2 && recovery.results.count > 0
                                          ? previewView.implicitHeight : 320
                    color: Theme.surfaceColor("white")
                    border.width: 1
                    border.color: Theme.line
                    radius: 5

                    ResultGrid {
                        page: page
                        anchors.fill: parent
                        anchors.margins: 8
                        visible: page.viewMode === 0
                    }
                    ResultDetailsList {
                        page: page
                        anchors.fill: parent
                        anchors.margins: 8
                        visible: page.viewMode === 1
                    }
                    ResultPreviewView {
                        id: previewView

                        page: page
                        anchors.fill: parent
                        visible: page.viewMode === 2
                    }
                    ResultEmptyMessage {
                        anchors.fill: parent
                    }
                }
                ResultCountLine {
                    page: page
                    Layout.fillWidth: true
                    Layout.bottomMargin: 8
                }
            }

            Item {
                objectName: "quickPreviewColumn"
                visible: page.wide
                Layout.preferredWidth: 220
                Layout.minimumWidth: 220
                Layout.maximumWidth: 220
                Layout.fillHeight: true
                // Never squeezed below what the column holds.
                Layout.minimumHeight: quickColumn.implicitHeight

                QuickPreviewColumn {
                    id: quickColumn

                    page: page
                    anchors.fill: parent
                }
            }
        }
    }
}
