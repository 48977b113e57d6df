import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarkel.Orlenvue

// The optional online account: sign-in by code or password, registration,
// password reset, Google sign-in through the system browser and the
// connection test while signed out; who is signed in, sign-out and account
// deletion while signed in. Every action goes through `account`; the page
// keeps only its mode, the consent tick and its own warning, and nothing
// typed outlives it.
ServicePage {
    id: page
    objectName: "accountPage"

    // "code", "password", "register" or "reset".
    property string mode: "code"
    property bool consent: false
    // A local message, shown instead of the service's status while set.
    property string warning: ""

    readonly property bool busy: account.busy
    readonly property bool signInMode: mode === "code" || mode === "password"

    function ensureConsent() {
        if (consent)
            return true
        warning = qsTr("请先阅读并同意许可协议与隐私政策")
        return false
    }

    function clearSecrets() {
        password.text = ""
        verification.text = ""
        warning = ""
    }

    function submit() {
        if (!ensureConsent())
            return
        if (mode === "code")
            account.signIn(identifier.text, verification.text)
        else if (mode === "password")
            account.signInWithPassword(identifier.text, password.text)
        else if (mode === "register")
            account.registerWithPassword(identifier.text, password.text, displayName.text)
        else
            account.resetPassword(identifier.text, verification.text, password.text)
        password.text = ""
    }

    function requestCode() {
        if (!ensureConsent())
            return
        if (mode === "reset")
            account.requestPasswordResetCode(identifier.text)
        else
            account.requestVerificationCode(identifier.text)
    }

    function google() {
        if (account.oauthPending) {
            account.cancelOAuth()
            return
        }
        if (ensureConsent())
            account.startGoogleSignIn()
    }

    function testConnection() {
        connectionDialog.open()
        account.checkConnection()
    }

    title: account.signedIn ? qsTr("账户信息")
                            : mode === "register" ? qsTr("创建 Tarkel 账号")
                            : mode === "reset" ? qsTr("重置密码") : qsTr("登录 Tarkel")
    subtitle: qsTr("扫描、预览和恢复的文件内容始终只在这台电脑上处理。")

    onModeChanged: clearSecrets()

    Connections {
        target: account
        function onAccountChanged() {
            page.clearSecrets()
        }
        // A phone number is only an identifier under Simplified Chinese.
        function onLanguageChanged() {
            if (!account.phoneCodeLoginAvailable && identifier.text.length > 0 && identifier.text.indexOf("@") < 0) {
                identifier.text = ""
                verification.text = ""
                page.warning = ""
            }
        }
    }

    // Leaving the page ends a Google sign-in that still waits for the browser.
    Component.onDestruction: account.cancelOAuth()

    component Heading: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.ink
        font.family: Theme.font
        font.bold: true
    }

    // Signed in ------------------------------------------------------------------

    ColumnLayout {
        objectName: "signedInView"
        Layout.fillWidth: true
        visible: account.signedIn
        spacing: 16

        ServiceCard {
            Layout.fillWidth: true

            RowLayout {
                Layout.fillWidth: true
                spacing: 18

                PrototypeIcon {
                    objectName: "accountAvatar"
                    name: "078-avatar"
                    Layout.preferredWidth: 82
                    Layout.preferredHeight: 82
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4

                    Heading {
                        objectName: "accountDisplayName"
                        text: account.displayName
                        font.pixelSize: Theme.fontPageTitle
                    }
                    ServiceText {
                        objectName: "accountEmail"
                        Layout.fillWidth: true
                        text: account.email
                    }
                    ServiceText {
                        Layout.fillWidth: true
                        text: qsTr("已登录")
                        color: Theme.teal
                    }
                }
            }
        }

        ServiceCard {
            Layout.fillWidth: true
            color: Theme.soft

            Heading {
                text: qsTr("文件仅在本机处理")
                font.pixelSize: Theme.fontBody
            }
            ServiceText {
                Layout.fillWidth: true
                text: qsTr("照片、音频和视频在本机扫描与恢复，不会上传文件内容。")
            }
        }

        RowLayout {
            Layout.fillWidth: true

            ActionButton {
                objectName: "signOutButton"
                text: qsTr("退出登录")
                enabled: !page.busy
                onClicked: signOutDialog.open()
            }
            Item {
                Layout.fillWidth: true
            }
            ActionButton {
                objectName: "deleteAccountButton"
                text: qsTr("删除账号")
                enabled: !page.busy
                onClicked: deleteAccountDialog.open()
            }
        }
    }

    // Signed out -----------------------------------------------------------------

    // Two columns side by side, or the form alone. A row whose first card
    // hides rather than a grid whose column count changes: on Qt 6.4 a grid
    // given a new count while the layouts arrange themselves kept its old
    // arrangement, and the side card lay over the form.
    RowLayout {
        id: signedOutView
        objectName: "signedOutView"
        Layout.fillWidth: true
        visible: !account.signedIn
        // From the page's width, the row's own width to be.
        readonly property int columns: Math.min(1120, page.availableWidth - 48) < 820 ? 1 : 2
        spacing: 24
        // The side card's showing can come while the row arranges itself,
        // and then was not always taken into account: arrange it again once
        // that is over.
        onColumnsChanged: Qt.callLater(rearrange)
        function rearrange() {
            formCard.Layout.preferredWidth = 481
            formCard.Layout.preferredWidth = 480
        }

        ServiceCard {
            objectName: "accountSideCard"
            visible: signedOutView.columns === 2
            Layout.preferredWidth: 300
            Layout.alignment: Qt.AlignTop
            color: Theme.soft

            PrototypeIcon {
                objectName: "accountSecurityIcon"
                name: "074-media-photos"
                Layout.fillWidth: true
                Layout.preferredHeight: 240
            }
            Heading {
                text: qsTr("安全登录，本地恢复")
                font.pixelSize: Theme.fontEmphasis
            }
            ActionButton {
                objectName: "continueWithoutAccountButton"
                Layout.fillWidth: true
                quiet: true
                text: qsTr("无需账号，继续扫描")
                onClicked: recovery.returnToRecovery()
            }
        }

        ServiceCard {
            id: formCard
            objectName: "accountFormCard"
            Layout.fillWidth: true
            Layout.preferredWidth: 480
            Layout.alignment: Qt.AlignTop | Qt.AlignHCenter

            Heading {
                objectName: "accountFormHeading"
                text: page.mode === "register" ? qsTr("创建账号")
                      : page.mode === "reset" ? qsTr("重置密码") : qsTr("登录线上账号")
                font.pixelSize: Theme.fontSection
            }

            RowLayout {
                objectName: "loginModeSwitch"
                Layout.fillWidth: true
                visible: page.signInMode
                spacing: 8

                ActionButton {
                    objectName: "codeLoginModeButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: 36
                    text: account.phoneCodeLoginAvailable ? qsTr("邮箱 / 手机验证码") : qsTr("邮箱验证码")
                    primary: page.mode === "code"
                    enabled: !page.busy
                    onClicked: page.mode = "code"
                }
                ActionButton {
                    objectName: "passwordLoginModeButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: 36
                    text: qsTr("账号密码")
                    primary: page.mode === "password"
                    enabled: !page.busy
                    onClicked: page.mode = "password"
                }
            }

            ServiceField {
                id: identifier
                objectName: "loginIdentifier"
                Layout.fillWidth: true
                enabled: !page.busy
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                placeholderText: page.mode === "code" && account.phoneCodeLoginAvailable
                                 ? qsTr("邮箱，或 +86 开头的手机号码") : qsTr("邮箱地址")
            }

            ServiceField {
                id: displayName
                objectName: "loginDisplayName"
                Layout.fillWidth: true
                visible: page.mode === "register"
                enabled: !page.busy
                maximumLength: 80
                placeholderText: qsTr("显示名称（可选）")
            }

            RowLayout {
                objectName: "loginCodeRow"
                Layout.fillWidth: true
                visible: page.mode === "code" || page.mode === "reset"
                spacing: 8

                ServiceField {
                    id: verification
                    objectName: "loginCode"
                    Layout.fillWidth: true
                    enabled: !page.busy
                    maximumLength: 12
                    inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                    placeholderText: qsTr("验证码")
                }
                ActionButton {
                    objectName: "requestCodeButton"
                    implicitHeight: 38
                    text: account.verificationExpiresIn > 0 ? account.verificationExpiresIn + qsTr(" 秒")
                                                            : qsTr("获取验证码")
                    enabled: !page.busy && account.verificationExpiresIn <= 0 && account.backendConfigured
                    onClicked: page.requestCode()
                }
            }

            ServiceField {
                id: password
                objectName: "loginPassword"
                Layout.fillWidth: true
                visible: page.mode !== "code"
                enabled: !page.busy
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhHiddenText
                placeholderText: page.mode === "password" ? qsTr("密码") : qsTr("密码（至少 8 位）")
            }

            SelectionBox {
                objectName: "consentBox"
                Layout.fillWidth: true
                text: qsTr("我已阅读并同意许可协议与隐私政策")
                checked: page.consent
                onToggled: {
                    page.consent = checked
                    page.warning = ""
                }
            }

            Flow {
                Layout.fillWidth: true
                spacing: 4

                ActionButton {
                    objectName: "agreementButton"
                    implicitHeight: 28
                    quiet: true
                    text: qsTr("许可协议")
                    onClicked: legalDialog.openSection("agreement")
                }
                ActionButton {
                    objectName: "privacyButton"
                    implicitHeight: 28
                    quiet: true
                    text: qsTr("隐私政策")
                    onClicked: legalDialog.openSection("privacy")
                }
            }

            ActionButton {
                objectName: "submitButton"
                Layout.fillWidth: true
                primary: true
                enabled: !page.busy && account.backendConfigured
                text: page.busy ? qsTr("正在处理…")
                      : page.mode === "register" ? qsTr("创建并登录")
                      : page.mode === "reset" ? qsTr("确认重置密码") : qsTr("登录")
                onClicked: page.submit()
            }

            ActionButton {
                objectName: "googleSignInButton"
                Layout.fillWidth: true
                visible: page.signInMode && !recovery.imageOnly
                enabled: account.backendConfigured && (!page.busy || account.oauthPending)
                text: account.oauthPending ? qsTr("取消 Google 登录") : qsTr("使用 Google 登录")
                onClicked: page.google()
            }

            Flow {
                Layout.fillWidth: true
                spacing: 4

                ActionButton {
                    objectName: "registerModeButton"
                    implicitHeight: 30
                    quiet: true
                    text: page.signInMode ? qsTr("注册账号") : qsTr("返回登录")
                    // The way back stays open while a request runs.
                    enabled: !page.signInMode || !page.busy
                    onClicked: page.mode = page.signInMode ? "register" : "code"
                }
                ActionButton {
                    objectName: "forgotPasswordButton"
                    implicitHeight: 30
                    quiet: true
                    text: qsTr("忘记密码")
                    enabled: !page.busy
                    onClicked: page.mode = "reset"
                }
                ActionButton {
                    objectName: "notNowButton"
                    implicitHeight: 30
                    quiet: true
                    text: qsTr("暂不登录")
                    onClicked: {
                        account.cancelOAuth()
                        recovery.returnToRecovery()
                    }
                }
                ActionButton {
                    objectName: "connectionTestButton"
                    implicitHeight: 30
                    quiet: true
                    text: qsTr("连接检测")
                    enabled: account.backendConfigured
                    onClicked: page.testConnection()
                }
            }

            ServiceText {
                objectName: "accountStatus"
                Layout.fillWidth: true
                color: page.warning.length > 0 ? Theme.warning : Theme.muted
                text: page.warning.length > 0 ? i18n.savedText(page.warning)
                      : account.backendConfigured ? account.status
                      : qsTr("当前为离线测试构建，线上账号服务未启用")
            }
        }
    }

    // Dialogs --------------------------------------------------------------------

    component AccountDialog: Dialog {
        id: accountDialog
        property real maximumWidth: 460
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: parent ? Math.min(maximumWidth, parent.width - 48) : maximumWidth
        modal: true
        focus: true
        background: Rectangle {
            color: Theme.paper
            radius: 8
            border.color: Theme.line
        }
        header: Label {
            text: accountDialog.title
            textFormat: Text.PlainText
            padding: 16
            wrapMode: Text.Wrap
            color: Theme.ink
            font.family: Theme.font
            font.pixelSize: Theme.fontSection
            font.bold: true
        }
    }

    AccountDialog {
        id: signOutDialog
        objectName: "signOutDialog"
        maximumWidth: 460
        title: qsTr("退出登录？")
        footer: DialogButtons {
            standardButtons: Dialog.Ok | Dialog.Cancel
        }
        onAccepted: account.signOut()
    }

    AccountDialog {
        id: deleteAccountDialog
        objectName: "deleteAccountDialog"
        maximumWidth: 480
        title: qsTr("永久删除 Tarkel 账号？")
        footer: DialogButtons {
            standardButtons: Dialog.Ok | Dialog.Cancel
        }
        onAccepted: account.deleteAccount()
    }

    AccountDialog {
        id: connectionDialog
        objectName: "connectionDialog"
        maximumWidth: 520
        title: qsTr("账号服务连接检测")
        footer: DialogButtons {
            standardButtons: Dialog.Close
        }

        ColumnLayout {
            width: connectionDialog.availableWidth
            spacing: 12

            ServiceText {
                objectName: "connectionStatusText"
                Layout.fillWidth: true
                text: i18n.savedText(account.connectionStatus)
            }
            ActionButton {
                objectName: "connectionRetryButton"
                text: account.connectionCheckBusy ? qsTr("正在检测…") : qsTr("重新检测")
                enabled: !account.connectionCheckBusy
                onClicked: account.checkConnection()
            }
        }
    }

    LegalDialog {
        id: legalDialog
    }
}
