import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Tarkel.Orlenvue

// The application's only top-level window: sidebar, step bar, page host,
// footer and error banner, the dialogs through which the controller talks to
// the user outside the pages, and the protocol that keeps a close from losing
// unsaved results or walking away from a running task.
ApplicationWindow {
    id: window
    objectName: "mainWindow"

    // The user confirmed leaving the results; the window closes itself as
    // soon as the controller is idle.
    property bool exitRequested: false
    // Set just before the window closes itself, to let that close pass.
    property bool closeApproved: false

    readonly property var pageDocuments: ({
        0: "ScenarioPage", 1: "DiskPage", 2: "TypesPage", 3: "ResultsPage", 5: "CompletePage",
        6: "AuxiliaryPage", 7: "HelpPage", 8: "SettingsPage", 10: "AboutPage", 11: "AccountPage"
    })
    readonly property string pageDocument: recovery.page === 4
        ? (recovery.state === "recovering" ? "RecoveringPage" : "SavePage")
        : (pageDocuments[recovery.page] || "")
    readonly property bool workflowPage: recovery.page < 6

    flags: Qt.Window
    title: Qt.application.displayName
    visible: false
    minimumWidth: Math.min(960, Math.max(480, Screen.desktopAvailableWidth - 24))
    minimumHeight: Math.min(600, Math.max(360, Screen.desktopAvailableHeight - 64))
    color: Theme.paper
    font.family: Theme.font
    font.pixelSize: Theme.fontBody

    palette.highlight: Theme.teal
    palette.text: Theme.ink
    palette.buttonText: Theme.ink
    palette.windowText: Theme.ink
    palette.toolTipText: Theme.ink
    palette.window: Theme.paper
    palette.base: Theme.surface
    palette.button: Theme.surface
    palette.toolTipBase: Theme.surface
    palette.alternateBase: Theme.soft
    palette.highlightedText: Theme.onAccent
    palette.placeholderText: Theme.muted
    palette.light: Theme.line
    palette.mid: Theme.line
    palette.dark: Theme.line
    palette.link: Theme.teal

    // Closes the window on a later turn of the event loop once an exit is
    // pending and the controller is idle; the later turn checks again, so a
    // failure reported right after the controller's change still stops it.
    function finishRequestedExit() {
        if (exitRequested && !recovery.busy)
            Qt.callLater(closeWhenIdle)
    }

    function closeWhenIdle() {
        if (!exitRequested || recovery.busy)
            return
        closeApproved = true
        window.close()
    }

    onClosing: function (close) {
        if (closeApproved && !recovery.busy)
            return
        if (recovery.page === 3) {
            close.accepted = false
            if (!exitRequested)
                resultsExitDialog.open()
            return
        }
        if (recovery.busy) {
            close.accepted = false
            closeDialog.open()
        }
    }

    Connections {
        target: recovery

        function onChanged() {
            window.finishRequestedExit()
        }

        function onScanStateCompleted(success, message) {
            if (window.exitRequested) {
                if (success)
                    return
                // The exit is abandoned, so that the failure does not go with the window.
                window.exitRequested = false
                window.closeApproved = false
            }
            scanStateDialog.operationSucceeded = success
            scanStateMessage.sourceMessage = message
            scanStateDialog.open()
        }

        function onScanStateConfirmationRequired(message) {
            scanStateRiskMessage.sourceMessage = message
            scanStateRiskDialog.open()
        }

        function onRecoveryDestinationConfirmationRequired(message) {
            recoveryDestinationDialog.sourceMessage = message
            recoveryDestinationDialog.open()
        }
    }

    // Sidebar ------------------------------------------------------------------

    component NavigationButton: ActionButton {
        id: entry

        property string iconName
        property bool selected: false

        width: parent.width
        leftPadding: 51
        Accessible.name: text

        contentItem: Label {
            objectName: "sidebarNavigationLabel"
            text: entry.text
            textFormat: Text.PlainText
            color: Theme.ink
            font.family: Theme.font
            font.pixelSize: Theme.fontNavigation
            verticalAlignment: Text.AlignVCenter
            horizontalAlignment: Text.AlignLeft
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 8
            color: entry.selected || entry.hovered ? Theme.soft : "transparent"
            border.width: entry.activeFocus ? 1 : 0
            border.color: entry.activeFocus ? Theme.teal : "transparent"

            PrototypeIcon {
                property bool sidebarNavigationIcon: true
                name: entry.iconName
                x: 16
                width: 23
                height: 23
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    Rectangle {
        id: sidebar
        objectName: "sidebar"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: window.width < 1200 ? 190 : 232
        color: Theme.surface

        Rectangle {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 1
            color: Theme.line
        }

        Column {
            id: brand
            width: parent.width - 24
            anchors.horizontalCenter: parent.horizontalCenter
            y: 20
            spacing: 8

            Image {
                objectName: "sidebarBrandLogo"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 62
                height: 62
                source: "qrc:/branding/AppIcon1024.png"
                sourceSize: Qt.size(124, 124)
                fillMode: Image.PreserveAspectFit
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Tarkel Orlenvue LOGO")
            }
            Label {
                objectName: "sidebarProductTitle"
                width: parent.width
                text: "Tarkel Orlenvue"
                textFormat: Text.PlainText
                color: Theme.ink
                font.family: Theme.font
                font.bold: true
                font.pixelSize: sidebar.width < 220 ? 14 : 16
                horizontalAlignment: Text.AlignHCenter
            }
            Label {
                width: parent.width
                text: qsTr("找回珍贵的每一刻")
                textFormat: Text.PlainText
                color: Theme.muted
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                horizontalAlignment: Text.AlignHCenter
            }
        }

        Column {
            id: upperGroup
            anchors.top: brand.bottom
            anchors.topMargin: 24
            x: 10
            width: parent.width - 20
            spacing: 8

            Repeater {
                model: [
                    { title: qsTr("Orlenvue"), icon: "002-home", page: -1 },
                    { title: qsTr("扫描记录"), icon: "003-history", page: 6 }
                ]
                delegate: NavigationButton {
                    required property var modelData
                    objectName: modelData.page < 0 ? "recoveryNavigation" : "serviceNavigation" + modelData.page
                    height: 46
                    text: modelData.title
                    iconName: modelData.icon
                    selected: modelData.page < 0 ? recovery.page < 6 : recovery.page === modelData.page
                    enabled: modelData.page < 0 ? (!recovery.busy || recovery.canBrowseAccount) : !recovery.busy
                    onClicked: {
                        if (modelData.page < 0)
                            recovery.returnToRecovery()
                        else
                            recovery.page = modelData.page
                    }
                }
            }
        }

        Column {
            id: lowerGroup
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            anchors.bottom: accountButton.top
            anchors.bottomMargin: 14
            spacing: 4

            Rectangle {
                x: 8
                width: parent.width - 16
                height: 1
                color: Theme.line
            }
            Repeater {
                model: [
                    { title: qsTr("帮助与反馈"), icon: "005-help", page: 7 },
                    { title: qsTr("设置"), icon: "006-settings", page: 8 },
                    { title: qsTr("关于"), icon: "007-about", page: 10 }
                ]
                delegate: NavigationButton {
                    required property var modelData
                    height: 42
                    text: modelData.title
                    iconName: modelData.icon
                    selected: recovery.page === modelData.page
                    enabled: !recovery.busy
                    onClicked: recovery.page = modelData.page
                }
            }
        }

        ActionButton {
            id: accountButton
            objectName: "accountButton"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            height: 52
            leftPadding: 40
            text: account.signedIn ? qsTr("账户信息") : qsTr("登录 / 注册")
            enabled: recovery.canBrowseAccount
            onClicked: recovery.page = 11

            PrototypeIcon {
                name: "008-user"
                x: 12
                width: 23
                height: 23
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    // Content: step bar and page host -------------------------------------------

    Item {
        id: content
        anchors.left: sidebar.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: footer.top

        StepBar {
            id: steps
            objectName: "stepBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            visible: window.workflowPage
            maximumContentWidth: Theme.wideFormContentWidth
            contentPadding: recovery.page <= 3 ? Theme.wideFormPadding : Theme.formPadding
        }

        Loader {
            id: pageLoader
            objectName: "pageLoader"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: window.workflowPage ? steps.bottom : parent.top
            anchors.bottom: parent.bottom
            asynchronous: false
            source: window.pageDocument === "" ? "" : Qt.resolvedUrl(window.pageDocument + ".qml")
        }
    }

    // Footer ---------------------------------------------------------------------

    Rectangle {
        id: footer
        objectName: "footer"
        anchors.left: sidebar.right
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 48
        color: Theme.surfaceColor("#ffffff")

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 1
            color: Theme.line
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 24
            anchors.rightMargin: 20
            spacing: 16

            PrototypeIcon {
                name: "footer-shield"
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                Layout.alignment: Qt.AlignVCenter
            }
            Label {
                objectName: "footerCaption"
                text: qsTr("只读扫描 · 仅在本机处理")
                textFormat: Text.PlainText
                color: Theme.muted
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.alignment: Qt.AlignVCenter
            }
            Label {
                objectName: "selectionSummary"
                visible: recovery.page === 3
                text: qsTr("已选择 ") + recovery.files.selectedCount + qsTr(" 个文件   预计大小 ")
                      + recovery.files.selectedSize
                textFormat: Text.PlainText
                color: Theme.ink
                font.family: Theme.font
                font.pixelSize: Theme.fontCaption
                Layout.alignment: Qt.AlignVCenter
            }
            ActionButton {
                objectName: "recoverSelectedButton"
                visible: recovery.page === 3
                primary: true
                implicitHeight: 37
                text: recovery.scanning ? qsTr("扫描结束后恢复") : qsTr("恢复所选文件")
                enabled: !recovery.busy && recovery.files.selectedCount > 0
                onClicked: recovery.requestRecovery()
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }

    // Title-bar divider and error banner ---------------------------------------

    Rectangle {
        objectName: "titlebarSeparator"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 1
        color: Theme.line
        enabled: false
    }

    Rectangle {
        id: errorBanner
        objectName: "errorBanner"
        visible: recovery.error !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        width: Math.min(800, window.width - 60)
        height: errorText.height + 28
        radius: 6
        color: Theme.surfaceColor("#fff1ee")
        border.color: Theme.borderColor("#efb9ad")

        Label {
            id: errorText
            objectName: "errorText"
            anchors.left: parent.left
            anchors.leftMargin: 14
            anchors.right: closeError.left
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            text: i18n.savedText(recovery.error)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.warning
            font.family: Theme.font
            font.pixelSize: Theme.fontBody
            verticalAlignment: Text.AlignVCenter
        }
        ActionButton {
            id: closeError
            objectName: "closeError"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            quiet: true
            implicitWidth: 38
            text: "×"
            onClicked: recovery.dismissError()
        }
    }

    // Dialogs --------------------------------------------------------------------

    // The style's own dialog header, with the title as plain text.
    component DialogTitle: Label {
        property Dialog dialog
        text: dialog ? dialog.title : ""
        textFormat: Text.PlainText
        visible: text !== ""
        elide: Label.ElideRight
        font.bold: true
        padding: 12
        background: Rectangle {
            x: 1
            y: 1
            width: parent.width - 2
            height: parent.height - 1
            color: window.palette.window
        }
    }

    component WindowDialog: Dialog {
        id: dialogRoot
        property real maximumWidth: 480
        // The width of the dialog's text, from the window's width: bound to
        // the dialog's own width instead, a wrapped text's height would feed
        // back into the dialog's size whenever the window is resized.
        readonly property real textWidth: Math.max(0, Math.min(maximumWidth, window.width - 48) - leftPadding
                                                   - rightPadding)
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(maximumWidth, window.width - 48)
        modal: true
        header: DialogTitle {
            dialog: dialogRoot
        }
    }

    WindowDialog {
        id: scanStateLoadingDialog
        objectName: "scanStateLoadingDialog"
        maximumWidth: 360
        title: qsTr("加载扫描状态")
        closePolicy: Popup.NoAutoClose
        focus: true
        visible: recovery.scanStateLoading
        background: Rectangle {
            color: Theme.paper
            radius: 8
            border.color: Theme.line
        }

        Column {
            width: scanStateLoadingDialog.textWidth
            spacing: 16

            BusyIndicator {
                objectName: "scanStateLoadingSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 52
                height: 52
                running: scanStateLoadingDialog.visible
                palette.highlight: Theme.teal
                palette.dark: Theme.teal
                Accessible.name: qsTr("正在加载…")
            }
            ServiceText {
                width: scanStateLoadingDialog.textWidth
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("正在加载…")
            }
        }
    }

    WindowDialog {
        id: scanStateDialog
        objectName: "scanStateDialog"
        property bool operationSucceeded: false
        maximumWidth: 520
        title: operationSucceeded ? qsTr("扫描状态") : qsTr("扫描状态操作未完成")
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        footer: DialogButtons {
            standardButtons: Dialog.Ok
        }

        ServiceText {
            id: scanStateMessage
            objectName: "scanStateMessage"
            property string sourceMessage
            width: scanStateDialog.textWidth
            text: i18n.savedText(sourceMessage)
        }
    }

    WindowDialog {
        id: resultsExitDialog
        objectName: "resultsExitDialog"
        maximumWidth: 540
        title: qsTr("确认退出Orlenvue？")
        closePolicy: Popup.CloseOnEscape
        footer: DialogButtons {
            standardButtons: Dialog.Ok | Dialog.Cancel
        }
        onAccepted: {
            window.exitRequested = true
            if (recovery.scanning)
                recovery.stop()
            window.finishRequestedExit()
        }

        ServiceText {
            objectName: "resultsExitMessage"
            width: resultsExitDialog.textWidth
            text: qsTr("退出后，未保存的扫描状态和本次勾选将丢失。建议点击“取消”，先保存扫描状态，以便稍后加载。已保存的状态文件和已恢复的文件不受影响。")
                  + (recovery.scanning
                     ? "\n\n" + qsTr("当前扫描尚未结束，确定后将停止扫描并退出；如需保存状态，请先取消并停止扫描。")
                     : recovery.scanStateBusy
                       ? "\n\n" + qsTr("扫描状态正在处理中，确定后将等待本次操作结束再退出。")
                       : "")
        }
    }

    WindowDialog {
        id: exitWaitingDialog
        objectName: "exitWaitingDialog"
        maximumWidth: 360
        title: qsTr("正在退出…")
        closePolicy: Popup.NoAutoClose
        visible: window.exitRequested && recovery.busy

        Column {
            width: exitWaitingDialog.textWidth
            spacing: 16

            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                running: exitWaitingDialog.visible
            }
            ServiceText {
                width: exitWaitingDialog.textWidth
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("正在处理…")
            }
        }
    }

    WindowDialog {
        id: closeDialog
        maximumWidth: 480
        title: qsTr("任务正在进行")
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        footer: DialogButtons {
            standardButtons: Dialog.Ok | Dialog.Cancel
        }
        onAccepted: recovery.stop()

        Label {
            width: closeDialog.textWidth
            text: qsTr("停止当前任务后即可退出。尚未完成的恢复文件不会保存。")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.ink
        }
    }

    // The two questions stand above the exit's waiting dialog: they hold the
    // only buttons that end the operation the exit waits for.
    WindowDialog {
        id: scanStateRiskDialog
        objectName: "scanStateRiskDialog"
        z: 2
        maximumWidth: 560
        title: qsTr("确认扫描状态保存位置")
        closePolicy: Popup.NoAutoClose
        footer: DialogButtonBox {
            ActionButton {
                objectName: "scanStateRiskCancelButton"
                text: qsTr("取消，换个位置")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            ActionButton {
                objectName: "scanStateRiskAcceptButton"
                text: qsTr("了解风险，仍保存")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: recovery.confirmScanStateSave(true)
        onRejected: {
            // The controller reports nothing after a refusal: an exit waiting
            // for this save would otherwise close without it.
            window.exitRequested = false
            window.closeApproved = false
            recovery.confirmScanStateSave(false)
        }

        ServiceText {
            id: scanStateRiskMessage
            objectName: "scanStateRiskMessage"
            property string sourceMessage
            width: scanStateRiskDialog.textWidth
            text: i18n.savedText(sourceMessage)
        }
    }

    RecoveryDestinationDialog {
        id: recoveryDestinationDialog
        objectName: "recoveryDestinationDialog"
        z: 2
        parent: Overlay.overlay
        onAccepted: recovery.confirmRecoveryDestination(true)
        onRejected: recovery.confirmRecoveryDestination(false)
    }
}
