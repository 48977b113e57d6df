import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarkel.Orlenvue

// Shows the licence agreement, the privacy policy or one of the legal
// documents of `preferences`; the two GNU licences can be switched between
// the interface language and the English original. Each page that offers the
// texts holds its own instance.
Dialog {
    id: dialog

    property string bodyText: ""
    // "agreement", "privacy", or empty while a document is shown.
    property string currentSection: ""
    property string documentCaption: ""
    property string documentFile: ""
    property bool showOriginal: false
    readonly property bool licenseDocument: currentSection.length === 0
                                            && (documentFile === "LICENSE.LGPL3" || documentFile === "LICENSE.GPL3")
    readonly property bool languageChoice: licenseDocument && i18n.current !== "en_US"

    function openDocument(caption, file) {
        currentSection = ""
        documentCaption = caption
        documentFile = file
        showOriginal = false
        refreshText()
        open()
    }

    function openSection(section) {
        currentSection = section
        refreshText()
        open()
    }

    function refreshText() {
        if (currentSection.length === 0) {
            if (documentFile === "LICENSE.LGPL3")
                title = qsTr("LGPLv3 许可证")
            else if (documentFile === "LICENSE.GPL3")
                title = qsTr("GPLv3 许可证")
            else
                title = i18n.savedText(documentCaption)
            bodyText = documentFile.length > 0 ? preferences.legalDocument(documentFile, showOriginal) : ""
        } else if (currentSection === "agreement") {
            title = qsTr("Tarkel Orlenvue许可协议")
            bodyText = qsTr("一、软件使用\n您仅可对自己拥有或经授权的数据进行扫描和恢复。原始数据和恢复结果仍归您所有。使用本软件不保证恢复成功，不替代备份。\n\n二、安全与结果核验\n源设备以只读方式访问；恢复结果应保存到另一块磁盘。文件可能被覆盖、加密或损坏，请在保存后自行核验内容完整性。Linux 版只读访问磁盘所需的管理员（root）权限须由用户在系统授权对话框中同意，Mac 沙盒版仅处理授权镜像。\n\n三、开源组件\n本协议不限制适用开源许可证所赋予的权利，包括 LGPL 组件替换、修改及为调试修改而享有的权利。具体以随包许可证和源码获取说明为准。\n\n四、支持与主体信息\n发布主体及联系方式以商店商品页和 Tarkel 账号中心最新公示为准。您可通过“帮助与反馈”提出问题。依法不能排除的消费者权利不受本说明影响。")
        } else {
            title = qsTr("Tarkel Orlenvue隐私政策")
            bodyText = qsTr("一、本地文件\n扫描的设备、镜像、文件内容和恢复结果均在本机处理，不会因登录或诊断开关而自动上传；只扫描您选择的扫描源。\n\n二、账号服务\n登录时，服务会处理邮箱或手机号、显示名称、验证码校验结果、账号凭据、所关联外部账号的标识、设备指纹哈希、设备名称、平台和版本，用于验证账号、防止滥用和保持会话。客户端从不保存明文密码、验证码或授权码；刷新令牌以只有当前系统用户可读取的密钥加密保存（Linux 版），或由 macOS 钥匙串保护。\n\n三、反馈\n只有点击提交后才发送所填写的反馈文字。可选技术信息仅含应用及 Qt 版本、系统类型和版本、处理器架构及界面语言；不自动附带账号、文件、路径、设备名或日志。请勿主动填写敏感信息。复制与导出不发送网络请求。\n\n四、本机记录\n设置与最近 30 次扫描摘要保存在当前用户目录。可关闭后续记录或清除既有记录。本地诊断默认关闭，仅记录允许的事件、时间和应用版本，可单独清除，不自动上传。预览不写入磁盘缓存。\n\n五、第三方及选择\nLinux 版选择 Google 登录时会在系统浏览器中打开并连接 Google；当前 Mac 沙盒版仅提供 Tarkel 自有账号登录。无需登录即可扫描和预览；您可在账号页面退出登录、重置密码或永久删除共享账号。\n\n六、信息保留与联系\n账号数据和反馈仅在提供服务、安全审计和适用法律要求的期限内保留；访问、更正、删除及撤回同意的请求可通过支持渠道提出；数据控制者及其联系方式以当前商店商品页和 Tarkel 账号中心的公示为准。")
        }
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(720, parent.width - 48) : 720
    height: parent ? Math.min(550, parent.height - 48) : 550
    modal: true
    focus: true
    objectName: "legalDialog"
    footer: DialogButtons {
        standardButtons: Dialog.Close
    }
    background: Rectangle {
        color: Theme.paper
        radius: 8
        border.color: Theme.line
    }

    header: Label {
        text: dialog.title
        textFormat: Text.PlainText
        padding: 16
        wrapMode: Text.Wrap
        color: Theme.ink
        font.family: Theme.font
        font.pixelSize: Theme.fontSection
        font.bold: true
    }

    Connections {
        target: i18n
        function onChanged() {
            dialog.showOriginal = false
            dialog.refreshText()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        RowLayout {
            visible: dialog.languageChoice
            spacing: 10

            ActionButton {
                objectName: "localizedLicenseButton"
                text: qsTr("当前语言")
                primary: !dialog.showOriginal
                onClicked: {
                    dialog.showOriginal = false
                    dialog.refreshText()
                }
            }
            ActionButton {
                objectName: "originalLicenseButton"
                text: qsTr("英文原文")
                primary: dialog.showOriginal
                onClicked: {
                    dialog.showOriginal = true
                    dialog.refreshText()
                }
            }
        }

        ServiceText {
            objectName: "legalTranslationNote"
            Layout.fillWidth: true
            visible: dialog.languageChoice && !dialog.showOriginal
            text: qsTr("译文仅供理解，许可条款以英文原文为准。")
        }

        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 0
            clip: true
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            contentWidth: availableWidth

            Label {
                objectName: "legalBody"
                width: scroller.availableWidth
                padding: 8
                text: dialog.bodyText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.ink
                font.family: Theme.font
                font.pixelSize: Theme.fontBody
            }
        }
    }
}
