#pragma once

// Whether the desktop asks for high contrast, and the system colours the
// interface is then reduced to. Published to the documents as "appearance";
// Theme switches every colour role to these while highContrast is true.
//
// The state is re-read when the appearance source reports a change (posted,
// so that a burst of notices ends in refreshes after each was handled) and
// when the application palette changes. changed() is emitted only when the
// palette or the high-contrast state really differ.

#include "platform/AppearanceSource.h"

#include <QColor>
#include <QObject>
#include <QPalette>

#include <memory>

namespace recovery {

class Appearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool highContrast READ highContrast NOTIFY changed)
    Q_PROPERTY(QPalette systemPalette READ systemPalette NOTIFY changed)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor highlight READ highlight NOTIFY changed)
    Q_PROPERTY(QColor highlightedText READ highlightedText NOTIFY changed)
public:
    // Watches the desktop's own settings.
    explicit Appearance(QObject* parent = nullptr);
    // Watches source, which it keeps.
    explicit Appearance(std::unique_ptr<AppearanceSource> source, QObject* parent = nullptr);
    ~Appearance() override;

    bool highContrast() const { return m_highContrast; }
    QPalette systemPalette() const { return m_palette; }
    QColor foreground() const { return m_palette.color(QPalette::Active, QPalette::WindowText); }
    QColor background() const { return m_palette.color(QPalette::Active, QPalette::Window); }
    QColor highlight() const { return m_palette.color(QPalette::Active, QPalette::Highlight); }
    QColor highlightedText() const { return m_palette.color(QPalette::Active, QPalette::HighlightedText); }

    AppearanceSource& source() const { return *m_source; }

public slots:
    void refresh();

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<AppearanceSource> m_source;
    bool m_highContrast = false;
    QPalette m_palette;
};

} // namespace recovery
