import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarkel.Orlenvue

// The user's preferences, written the moment a control changes; the scan
// history and the diagnostic log cleared and the defaults restored only after
// one shared confirmation; the interface language; the privacy policy.
ServicePage {
    id: page
    objectName: "settingsPage"

    // "defaults", "history" or "diagnostics": what the confirmation's OK does.
    property string confirmation: ""

    title: qsTr("设置")
    subtitle: qsTr("调整恢复和隐私偏好。设置仅保存在当前系统用户下，不更改扫描源的数据。")

    function ask(what) {
        confirmation = what
        confirmationDialog.open()
    }

    component CardHeading: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.ink
        font.family: Theme.font
        font.pixelSize: Theme.fontSection
        font.bold: true
    }

    component BodyText: Label {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        lineHeight: 1.4
        color: Theme.ink
        font.family: Theme.font
        font.pixelSize: Theme.fontBody
    }

    // A drop-down whose texts, in the field and in the list, are plain text.
    component Choice: ComboBox {
        id: choice
        implicitHeight: 38
        font.family: Theme.font
        font.pixelSize: Theme.fontBody
        contentItem: Text {
            leftPadding: 10
            rightPadding: 24
            text: choice.displayText
            textFormat: Text.PlainText
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            color: Theme.ink
            font: choice.font
        }
        indicator: Text {
            x: choice.width - width - 10
            y: (choice.height - height) / 2
            text: "\u25be"
            textFormat: Text.PlainText
            color: Theme.ink
            font.pixelSize: 12
        }
        delegate: ItemDelegate {
            id: row
            required property int index
            required property var modelData
            width: choice.width
            highlighted: choice.highlightedIndex === index
            contentItem: Text {
                text: row.modelData
                textFormat: Text.PlainText
                elide: Text.ElideRight
                verticalAlignment: Text.AlignVCenter
                color: Theme.ink
                font: choice.font
            }
        }
    }

    GridLayout {
        id: grid
        objectName: "settingsGrid"
        Layout.fillWidth: true
        columns: width < 820 ? 1 : 2
        columnSpacing: 16
        rowSpacing: 16

        ServiceCard {
            objectName: "settingsCard"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1

            CardHeading {
                text: qsTr("恢复与保存")
            }
            SelectionBox {
                objectName: "preserveDirectoriesBox"
                Layout.fillWidth: true
                text: qsTr("默认保留原始目录结构")
                checked: preferences.preserveDirectories
                onToggled: preferences.preserveDirectories = checked
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                BodyText {
                    Layout.fillWidth: false
                    text: qsTr("同名文件")
                }
                Choice {
                    objectName: "conflictSetting"
                    Layout.fillWidth: true
                    model: [qsTr("自动重命名"), qsTr("跳过同名文件")]
                    currentIndex: preferences.skipExisting ? 1 : 0
                    background: Rectangle {
                        radius: 5
                        color: Theme.surfaceColor("white")
                        border.width: 1
                        border.color: parent.activeFocus ? Theme.teal : Theme.line
                    }
                    onActivated: index => preferences.skipExisting = index === 1
                }
            }
            SelectionBox {
                objectName: "openAfterSaveBox"
                Layout.fillWidth: true
                text: qsTr("恢复完成后打开保存目录")
                checked: preferences.openAfterSave
                onToggled: preferences.openAfterSave = checked
            }
            ServiceText {
                Layout.fillWidth: true
                text: qsTr("每次恢复均需选择并授权安全目标目录，禁止保存回扫描源磁盘。上述选项也可在保存页面单次调整。")
            }
        }

        ServiceCard {
            objectName: "settingsCard"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1

            CardHeading {
                text: qsTr("扫描记录与预览")
            }
            SelectionBox {
                objectName: "rememberHistoryBox"
                Layout.fillWidth: true
                text: qsTr("保留最近 30 次扫描摘要")
                checked: preferences.rememberHistory
                onToggled: preferences.rememberHistory = checked
            }
            ServiceText {
                objectName: "historyCount"
                Layout.fillWidth: true
                text: qsTr("当前保留 ") + recovery.history.length
                      + qsTr(" 条记录。关闭后不再写入新摘要，已有记录可手动清除；不会删除恢复文件。")
            }
            ActionButton {
                objectName: "clearHistoryButton"
                text: qsTr("清除扫描记录")
                enabled: recovery.history.length > 0 && !recovery.busy
                onClicked: page.ask("history")
            }
            ServiceText {
                Layout.fillWidth: true
                text: qsTr("预览仅在内存中处理，不写入临时修复文件，因此无需设置磁盘缓存上限或清理过期修复缓存。")
            }
        }

        ServiceCard {
            objectName: "settingsCard"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1

            CardHeading {
                text: qsTr("隐私与安全")
            }
            SelectionBox {
                objectName: "diagnosticsBox"
                Layout.fillWidth: true
                text: qsTr("启用本地诊断日志（默认关闭）")
                checked: preferences.diagnosticsEnabled
                onToggled: preferences.diagnosticsEnabled = checked
            }
            ServiceText {
                Layout.fillWidth: true
                text: qsTr("仅记录事件名称、时间和应用版本，不记录文件名、路径、文件内容或账号信息，不会自动上传。")
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                BodyText {
                    objectName: "diagnosticsSize"
                    text: qsTr("日志占用：") + preferences.diagnosticsSize
                }
                ActionButton {
                    objectName: "clearDiagnosticsButton"
                    text: qsTr("清除日志")
                    onClicked: page.ask("diagnostics")
                }
            }
        }

        ServiceCard {
            objectName: "settingsCard"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 1

            CardHeading {
                text: qsTr("界面与平台")
            }
            BodyText {
                text: qsTr("界面语言")
            }
            Choice {
                objectName: "languageSelector"
                Layout.fillWidth: true
                Accessible.name: qsTr("界面语言")
                model: i18n.names
                currentIndex: i18n.codes.indexOf(i18n.selected)
                onActivated: index => i18n.selected = i18n.codes[index]
            }
            ServiceText {
                Layout.fillWidth: true
                text: qsTr("语言切换立即生效，不会中断当前扫描或恢复任务。")
            }
            BodyText {
                text: qsTr("Tarkel Orlenvue 浅色主题；使用系统原生标题栏和 DPI 缩放。")
            }
            BodyText {
                objectName: "platformNote"
                text: recovery.imageOnly ? qsTr("Mac App Store 版：沙盒内授权镜像恢复。")
                                         : qsTr("Linux 版：在系统授权对话框中请求管理员（root）权限，用于只读访问磁盘。")
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 10

        BodyText {
            objectName: "settingsStatus"
            Layout.fillWidth: true
            text: i18n.savedText(preferences.status)
        }
        ActionButton {
            objectName: "settingsPrivacyButton"
            text: qsTr("隐私政策")
            quiet: true
            onClicked: legalDialog.openSection("privacy")
        }
        ActionButton {
            objectName: "restoreDefaultsButton"
            text: qsTr("恢复默认设置")
            onClicked: page.ask("defaults")
        }
    }

    LegalDialog {
        id: legalDialog
    }

    Dialog {
        id: confirmationDialog
        objectName: "settingsConfirmation"

        parent: Overlay.overlay
        anchors.centerIn: parent
        width: parent ? Math.min(460, parent.width - 48) : 460
        modal: true
        focus: true
        title: page.confirmation === "defaults" ? qsTr("恢复默认设置？")
               : page.confirmation === "history" ? qsTr("清除扫描记录？")
               : qsTr("清除诊断日志？")
        footer: DialogButtons {
            standardButtons: Dialog.Ok | Dialog.Cancel
        }
        background: Rectangle {
            color: Theme.paper
            radius: 8
            border.color: Theme.line
        }
        header: Label {
            text: confirmationDialog.title
            textFormat: Text.PlainText
            padding: 16
            wrapMode: Text.Wrap
            color: Theme.ink
            font.family: Theme.font
            font.pixelSize: Theme.fontSection
            font.bold: true
        }

        ServiceText {
            objectName: "settingsConfirmationText"
            width: confirmationDialog.availableWidth
            text: page.confirmation === "defaults"
                  ? qsTr("恢复保存偏好和隐私开关默认值，不退出账号、不删除记录或恢复文件。")
                  : qsTr("此操作无法撤销，但不会删除源文件、当前扫描结果或已恢复文件。")
        }

        onAccepted: {
            if (page.confirmation === "defaults")
                preferences.resetDefaults()
            else if (page.confirmation === "history")
                recovery.clearHistory()
            else
                preferences.clearDiagnostics()
        }
    }
}
