#pragma once

// Where the application learns whether the desktop asks for high contrast and
// which colours it then uses. GnomeAppearanceSource reads the desktop's
// settings; tests give a source of their own.

#include <QColor>
#include <QObject>

namespace recovery {

// The system colours that high contrast reduces the interface to.
struct SystemColors {
    QColor window;
    QColor windowText;
    QColor button;
    QColor buttonText;
    QColor highlight;
    QColor highlightedText;
    QColor link;
    QColor grayText; // text of disabled controls
};

class AppearanceSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AppearanceSource() override = default;

    virtual bool highContrast() const = 0;
    virtual SystemColors systemColors() const = 0;

signals:
    // Something the two answers above depend on may have changed.
    void changed();
};

} // namespace recovery
