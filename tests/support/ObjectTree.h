#pragma once

// Finding a window's objects by name: every object below a root, through
// object children and through the item tree (popups place their items under
// the window's overlay, outside their own object's children).

#include <QList>
#include <QObject>
#include <QQuickItem>

namespace testsupport {

inline void collectObjects(QObject* root, QList<QObject*>& found)
{
    if (!root || found.contains(root))
        return;
    found.append(root);
    for (QObject* child : root->children())
        collectObjects(child, found);
    if (auto* item = qobject_cast<QQuickItem*>(root))
        for (QQuickItem* child : item->childItems())
            collectObjects(child, found);
}

} // namespace testsupport
