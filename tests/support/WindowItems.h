#pragma once

// The items of a whole Qt Quick window, found by object name the way a user
// finds them on screen (popups place theirs under the window's overlay), and
// clicks on their centres through QTest.

#include "tests/support/ObjectTree.h"

#include <QCoreApplication>
#include <QList>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>

namespace testsupport {

inline QList<QObject*> windowObjects(QQuickWindow* window)
{
    QList<QObject*> found;
    collectObjects(window, found);
    collectObjects(window->contentItem()->parentItem(), found);
    return found;
}

// The visible items named `name`, top to bottom and left to right.
inline QList<QQuickItem*> visibleItems(QQuickWindow* window, const QString& name)
{
    QList<QQuickItem*> items;
    for (QObject* object : windowObjects(window)) {
        auto* item = qobject_cast<QQuickItem*>(object);
        if (item && item->objectName() == name && item->isVisible())
            items.append(item);
    }
    std::stable_sort(items.begin(), items.end(), [](QQuickItem* a, QQuickItem* b) {
        const QPointF pa = a->mapToScene({}), pb = b->mapToScene({});
        return qRound(pa.y()) < qRound(pb.y()) || (qRound(pa.y()) == qRound(pb.y()) && pa.x() < pb.x());
    });
    return items;
}

inline QQuickItem* visibleItem(QQuickWindow* window, const QString& name)
{
    const QList<QQuickItem*> items = visibleItems(window, name);
    return items.isEmpty() ? nullptr : items.first();
}

// Scrolls the flickables around the item until its centre is inside each of
// them, as a user scrolls a page down to a button below its fold.
inline void revealItem(QQuickItem* item)
{
    for (QQuickItem* parent = item->parentItem(); parent; parent = parent->parentItem()) {
        if (!parent->inherits("QQuickFlickable"))
            continue;
        auto* content = parent->property("contentItem").value<QQuickItem*>();
        if (!content)
            continue;
        const qreal centre = item->mapToItem(content, QPointF(0, item->height() / 2)).y();
        const qreal top = parent->property("contentY").toReal();
        if (centre >= top && centre < top + parent->height())
            continue;
        const qreal most = std::max<qreal>(0, parent->property("contentHeight").toReal() - parent->height());
        parent->setProperty("contentY", std::clamp<qreal>(centre - parent->height() / 2, 0, most));
        QCoreApplication::processEvents();
    }
}

// A left click on the item's centre, scrolled into view first; false when
// there is no item.
inline bool clickItem(QQuickWindow* window, QQuickItem* item)
{
    if (!item)
        return false;
    revealItem(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
    return true;
}

} // namespace testsupport
