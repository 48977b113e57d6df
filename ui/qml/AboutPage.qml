import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarkel.Orlenvue

// The product, its version and platform, and the way to the licence
// agreement, the privacy policy, help and the open-source documents.
ServicePage {
    id: page
    objectName: "aboutPage"

    title: qsTr("关于")
    subtitle: qsTr("Tarkel Orlenvue · 专注本地照片恢复")

    ServiceCard {
        Layout.fillWidth: true

        RowLayout {
            Layout.fillWidth: true
            spacing: 16

            Image {
                objectName: "applicationBrandLogo"
                Layout.preferredWidth: 72
                Layout.preferredHeight: 72
                source: "qrc:/branding/AppIcon1024.png"
                sourceSize: Qt.size(144, 144)
                fillMode: Image.PreserveAspectFit
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Tarkel Orlenvue LOGO")
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                Label {
                    Layout.fillWidth: true
                    text: "Tarkel Orlenvue"
                    textFormat: Text.PlainText
                    color: Theme.ink
                    font.family: Theme.font
                    font.pixelSize: Theme.fontEmphasis
                    font.bold: true
                }
                ServiceText {
                    objectName: "aboutVersion"
                    Layout.fillWidth: true
                    text: qsTr("版本 ") + preferences.version + " · QML / Qt 6"
                }
                ServiceText {
                    objectName: "aboutPlatform"
                    Layout.fillWidth: true
                    text: recovery.imageOnly ? qsTr("Mac App Store · 沙盒镜像恢复")
                                             : qsTr("Linux 版 · 以管理员（root）权限只读访问磁盘")
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.line
        }
        ServiceText {
            Layout.fillWidth: true
            text: qsTr("基于 Kestrine 核心，以只读方式扫描设备或授权镜像，提供目录和类型分类、文件预览与安全恢复。无法保证所有丢失或损坏的数据都可恢复，请保留独立备份。")
        }
        Flow {
            Layout.fillWidth: true
            spacing: 10

            ActionButton {
                objectName: "aboutAgreementButton"
                text: qsTr("许可协议")
                onClicked: legalDialog.openSection("agreement")
            }
            ActionButton {
                objectName: "aboutPrivacyButton"
                text: qsTr("隐私政策")
                onClicked: legalDialog.openSection("privacy")
            }
            ActionButton {
                objectName: "aboutHelpButton"
                text: qsTr("帮助与反馈")
                primary: true
                onClicked: recovery.page = 7
            }
        }
    }

    ServiceCard {
        Layout.fillWidth: true

        Label {
            Layout.fillWidth: true
            text: qsTr("第三方组件与开源许可")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.ink
            font.family: Theme.font
            font.pixelSize: Theme.fontSection
            font.bold: true
        }
        ServiceText {
            Layout.fillWidth: true
            text: qsTr("Qt 采用动态链接。开源组件的权利由其各自许可证规定；以下内容读取自当前发行目录，不伪造未随包提供的材料。")
        }
        Flow {
            Layout.fillWidth: true
            spacing: 10

            ActionButton {
                objectName: "noticesButton"
                text: qsTr("第三方声明")
                onClicked: legalDialog.openDocument(qsTr("第三方声明"), "THIRD_PARTY_NOTICES.txt")
            }
            ActionButton {
                objectName: "lgplLicenseButton"
                text: qsTr("LGPLv3 许可证")
                onClicked: legalDialog.openDocument("LGPLv3", "LICENSE.LGPL3")
            }
            ActionButton {
                objectName: "gplLicenseButton"
                text: qsTr("GPLv3 许可证")
                onClicked: legalDialog.openDocument("GPLv3", "LICENSE.GPL3")
            }
            ActionButton {
                objectName: "qtSourceButton"
                text: qsTr("对应 Qt 源码")
                onClicked: legalDialog.openDocument(qsTr("对应 Qt 源码"), "QT_SOURCE_OFFER.txt")
            }
        }
    }

    LegalDialog {
        id: legalDialog
    }
}
