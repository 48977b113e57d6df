pragma Singleton
import QtQuick
import Tarkel.Orlenvue

// Colours, metrics, the font family and the text sizes of every document.
// While the desktop asks for high contrast every colour role is one of the
// four system colours of appearance; a document's own colour goes through
// surfaceColor, textColor or borderColor so that high contrast overrides it.
QtObject {
    readonly property bool highContrast: appearance.highContrast

    readonly property color teal: highContrast ? appearance.highlight : "#27654c"
    readonly property color onAccent: highContrast ? appearance.highlightedText : "white"
    readonly property color ink: highContrast ? appearance.foreground : "#18232b"
    readonly property color muted: highContrast ? ink : "#697789"
    readonly property color line: highContrast ? ink : "#e4e8e4"
    readonly property color soft: highContrast ? paper : "#edf6e8"
    readonly property color paper: highContrast ? appearance.background : "#f7f8fa"
    readonly property color panel: highContrast ? paper : "#ffffff"
    readonly property color surface: highContrast ? paper : "white"
    readonly property color warning: highContrast ? ink : "#c55040"

    function surfaceColor(value) { return highContrast ? paper : value }
    function textColor(value) { return highContrast ? ink : value }
    function borderColor(value) { return highContrast ? line : value }

    readonly property int formSideWidth: 220
    readonly property int formContentWidth: 640
    readonly property int wideFormContentWidth: 1120
    readonly property int wideFormPadding: 24
    readonly property int formPadding: 28
    readonly property int formSpacing: 16

    readonly property string font: i18n.fontFamily

    readonly property int fontPageTitle: 28
    readonly property int fontStatistic: 24
    readonly property int fontEmphasis: 16
    readonly property int fontSection: 15
    readonly property int fontCard: 14
    readonly property int fontNavigation: 14
    readonly property int fontLead: 13
    readonly property int fontBody: 13
    readonly property int fontStep: 13
    readonly property int fontControl: 12
    readonly property int fontCaption: 11
}
