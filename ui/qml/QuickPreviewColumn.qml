import QtQuick
import Tarkel.Orlenvue

// The quick-preview column beside the views of a wide results page.
Item {
    id: column

    // The results page that holds the column.
    property Item page: null
}
