import QtQuick
import Tarkel.Orlenvue

// The single-file preview view of the results page (view mode 2). Its
// implicit height is what the view area asks for in that mode.
Item {
    id: view

    // The results page that holds the view.
    property Item page: null

    objectName: "resultPreviewView"
    implicitHeight: 320
}
