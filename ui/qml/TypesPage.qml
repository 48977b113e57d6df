import QtQuick

// Stands in for the page until the page itself is built: the window hosts it
// by this name and knows it by its objectName.
Item {
    objectName: "typesPage"
}
