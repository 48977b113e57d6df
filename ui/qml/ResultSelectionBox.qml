import QtQuick
import QtQuick.Controls.Basic
import Tarkel.Orlenvue

// The check box of a found file (fileId >= 0) or of a group of files (kind
// and value). It reads and listens to the file model only while it is
// visible and on screen, so a selection change wakes only the boxes shown.
SelectionBox {
    id: box

    property string kind: ""
    property string value: ""
    property int fileId: -1
    property bool viewportActive: true
    readonly property bool observing: visible && viewportActive
    property int memberCount: 0

    tristate: fileId < 0
    enabled: fileId >= 0 || memberCount > 0
    nextCheckState: function () { return checkState === Qt.Checked ? Qt.Unchecked : Qt.Checked }

    function syncState() {
        if (!observing || typeof recovery === "undefined" || recovery === null)
            return
        if (fileId >= 0) {
            checkState = recovery.files.isSelected(fileId) ? Qt.Checked : Qt.Unchecked
            return
        }
        memberCount = recovery.files.groupCount(kind, value)
        const state = recovery.files.groupCheckState(kind, value)
        checkState = state === 2 ? Qt.Checked : state === 1 ? Qt.PartiallyChecked : Qt.Unchecked
    }

    onClicked: {
        if (fileId >= 0)
            recovery.files.toggle(fileId)
        else
            recovery.files.selectGroup(kind, value, checkState === Qt.Checked)
        syncState()
    }
    onObservingChanged: syncState()
    onKindChanged: syncState()
    onValueChanged: syncState()
    onFileIdChanged: syncState()
    Component.onCompleted: syncState()

    Connections {
        objectName: "selectionSubscription"
        target: box.observing && typeof recovery !== "undefined" && recovery !== null ? recovery.files : null
        function onGroupsChanged() {
            if (box.fileId < 0)
                box.syncState()
        }
        function onSelectionChanged() {
            if (box.fileId >= 0)
                box.syncState()
        }
    }
}
