import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Tarkel.Orlenvue

// Questions and answers about recovery, and the feedback form: a report is
// sent only by "Submit feedback"; copying and exporting never send anything.
ServicePage {
    id: page
    objectName: "helpPage"

    property bool feedbackVisible: false
    // "submitted", "limited", "error", "copied", "saved" or empty.
    property string outcome: ""
    property string ticket: ""

    readonly property string description: descriptionArea.text
    readonly property bool validFeedback: description.trim().length > 0 && description.length <= 6000
    readonly property string feedbackText: qsTr("反馈内容\n\n") + description.trim()
                                           + (systemBox.checked ? qsTr("\n\n技术信息\n") + feedback.feedbackSystemInfo() : "")

    title: qsTr("帮助与反馈")
    subtitle: qsTr("查看恢复建议，或把遇到的问题提交给 Tarkel 支持团队。")

    component HelpCard: ServiceCard {
        property alias heading: headingLabel.text
        property alias body: bodyLabel.text

        Layout.fillWidth: true
        padding: 16

        Label {
            id: headingLabel
            objectName: "helpQuestion"
            Layout.fillWidth: true
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.ink
            font.family: Theme.font
            font.pixelSize: Theme.fontCard
            font.bold: true
        }
        ServiceText {
            id: bodyLabel
            objectName: "helpAnswer"
            Layout.fillWidth: true
        }
    }

    Connections {
        target: feedback
        function onFeedbackFinished(result, ticket) {
            page.outcome = result
            page.ticket = ticket
        }
    }

    RowLayout {
        spacing: 10

        ActionButton {
            objectName: "helpViewButton"
            text: qsTr("使用帮助")
            primary: !page.feedbackVisible
            onClicked: page.feedbackVisible = false
        }
        ActionButton {
            objectName: "feedbackViewButton"
            text: qsTr("问题反馈")
            primary: page.feedbackVisible
            onClicked: page.feedbackVisible = true
        }
    }

    ColumnLayout {
        objectName: "helpView"
        Layout.fillWidth: true
        visible: !page.feedbackVisible
        spacing: 12

        HelpCard {
            heading: qsTr("如何恢复丢失的数据？")
            body: qsTr("选择丢失场景与扫描源 → 选择文件类型 → 扫描并预览 → 勾选文件 → 保存到另一块磁盘。请勿在丢失数据的磁盘上安装应用或写入新文件。")
        }
        HelpCard {
            heading: qsTr("扫描和恢复会修改源磁盘吗？")
            body: qsTr("扫描源始终以只读方式访问。恢复前会检查目标位置及可用空间；磁盘扫描禁止保存回源物理磁盘，镜像扫描禁止覆盖源镜像。")
        }
        HelpCard {
            heading: qsTr("为什么文件不能预览或恢复？")
            body: qsTr("被覆盖的数据、SSD TRIM、加密或严重损坏都可能使内容无法恢复；扩展名分类不代表支持该格式的完整预览。当前没有 APFS 目录级恢复能力。")
        }
        HelpCard {
            heading: qsTr("Mac 与 Linux 的使用方式有何不同？")
            body: qsTr("Linux 版在系统授权对话框中请求管理员（root）权限，以只读方式访问磁盘。Mac App Store 版仅扫描用户通过系统面板授权的镜像，不直接访问裸盘；RAW / IMG / DD 和未压缩 DMG 按字节读取，不支持 VHD / VHDX 容器解码。")
        }
    }

    ServiceCard {
        objectName: "feedbackView"
        Layout.fillWidth: true
        visible: page.feedbackVisible
        padding: 16

        ServiceText {
            Layout.fillWidth: true
            text: qsTr("只有点击“提交反馈”才会发送填写的内容。不要填写密码、验证码、敏感文件内容或私人路径；不会附带扫描文件或日志。")
        }

        ScrollView {
            id: descriptionScroll
            Layout.fillWidth: true
            Layout.preferredHeight: 160
            ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
            contentWidth: availableWidth

            TextArea {
                id: descriptionArea
                objectName: "feedbackDescription"
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                selectByMouse: true
                padding: 12
                color: Theme.ink
                font.family: Theme.font
                font.pixelSize: Theme.fontBody
                placeholderText: qsTr("请描述问题、重现步骤和预期结果（最多 6000 字符）")
                placeholderTextColor: Theme.muted
                enabled: !feedback.feedbackBusy
                Accessible.name: placeholderText
                background: Rectangle {
                    radius: 5
                    color: Theme.surfaceColor("white")
                    border.width: 1
                    border.color: descriptionArea.activeFocus ? Theme.teal : Theme.line
                }
                onTextChanged: {
                    page.outcome = ""
                    page.ticket = ""
                }
                // The style's placeholder item would read its text as markup.
                Component.onCompleted: {
                    for (let i = 0; i < children.length; ++i) {
                        const child = children[i]
                        if (child.textFormat !== undefined && child.textFormat !== Text.PlainText)
                            child.textFormat = Text.PlainText
                    }
                }
            }
        }

        Label {
            objectName: "feedbackCounter"
            Layout.fillWidth: true
            text: page.description.length + qsTr(" / 6000 字符")
            textFormat: Text.PlainText
            color: page.description.length > 6000 ? Theme.warning : Theme.muted
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
        }

        SelectionBox {
            id: systemBox
            objectName: "feedbackSystemBox"
            Layout.fillWidth: true
            text: qsTr("附带基本技术信息（可选）")
            enabled: !feedback.feedbackBusy
        }

        Label {
            objectName: "feedbackSystemInfo"
            Layout.fillWidth: true
            visible: systemBox.checked
            // Re-read with every language: the block names the locale.
            text: {
                i18n.current
                return feedback.feedbackSystemInfo()
            }
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.muted
            font.family: Theme.font
            font.pixelSize: Theme.fontCaption
        }

        Flow {
            Layout.fillWidth: true
            spacing: 10

            ActionButton {
                objectName: "submitFeedbackButton"
                text: feedback.feedbackBusy ? qsTr("正在提交…") : qsTr("提交反馈")
                primary: true
                enabled: page.validFeedback && !feedback.feedbackBusy && account.backendConfigured
                onClicked: feedback.submitFeedback(account.apiBaseUrl, descriptionArea.text, systemBox.checked)
            }
            ActionButton {
                objectName: "copyFeedbackButton"
                text: qsTr("复制内容")
                enabled: page.validFeedback
                onClicked: page.outcome = feedback.copyFeedback(page.feedbackText) ? "copied" : "error"
            }
            ActionButton {
                objectName: "exportFeedbackButton"
                text: qsTr("导出文本")
                enabled: page.validFeedback
                onClicked: exportDialog.open()
            }
        }

        Label {
            objectName: "feedbackResult"
            Layout.fillWidth: true
            text: {
                switch (page.outcome) {
                case "submitted":
                    return qsTr("反馈已提交，编号：") + page.ticket
                case "copied":
                    return qsTr("已复制到剪贴板，未发送")
                case "saved":
                    return qsTr("已导出本地文本，未发送")
                case "limited":
                    return qsTr("提交过于频繁，请稍后再试")
                case "error":
                    return qsTr("操作未完成，内容仍保留。可重试，或复制 / 导出后联系支持。")
                default:
                    return qsTr("提交后将显示真实反馈编号。")
                }
            }
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: page.outcome === "error" || page.outcome === "limited" ? Theme.warning : Theme.muted
            font.family: Theme.font
            font.pixelSize: Theme.fontBody
        }
    }

    FileDialog {
        id: exportDialog
        objectName: "feedbackExportDialog"
        title: qsTr("导出反馈文本")
        fileMode: FileDialog.SaveFile
        defaultSuffix: "txt"
        nameFilters: [qsTr("文本文件 (*.txt)")]
        onAccepted: page.outcome = feedback.saveFeedback(selectedFile, page.feedbackText) ? "saved" : "error"
    }
}
