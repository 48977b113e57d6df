import QtQuick
import QtQuick.Layouts
import Tarkel.Orlenvue

// A centred form column no wider than maximumContentWidth, with padding above
// it and at least padding left and right of it.
Item {
    id: form

    default property alias content: column.data
    property real spacing: Theme.formSpacing
    property real maximumContentWidth: Theme.formContentWidth
    property real padding: Theme.formPadding
    readonly property real contentWidth: column.width

    implicitHeight: column.implicitHeight + 2 * padding

    ColumnLayout {
        id: column
        width: Math.max(0, Math.min(form.maximumContentWidth, form.width - 2 * form.padding))
        x: Math.round((form.width - width) / 2)
        y: form.padding
        spacing: form.spacing
    }
}
