import QtQuick
import QtQuick.Controls.Basic
import Tarkel.Orlenvue

// The vertical page scroller: as wide as the page, with a scroll bar only
// when the content is more than a pixel taller than the view (rounding of
// the content height alone does not make a page scroll).
ScrollView {
    id: scroll

    objectName: "pageScroll"
    clip: true
    contentWidth: availableWidth
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
    ScrollBar.vertical.policy: contentHeight > availableHeight + 1 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
}
