/*
 * Builds the palette and high-contrast flag that Appearance publishes: the application palette,
 * overlaid with the source's system colours while the source reports high contrast. refresh runs
 * once at construction, is posted after each source change, and runs directly on palette changes
 * seen by the filter on qApp. It emits changed only when the result differs from the stored
 * palette or flag.
 */
#include "app/Appearance.h"

#include "platform/GnomeAppearanceSource.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

namespace recovery {

Appearance::Appearance(QObject* parent)
    : Appearance(std::make_unique<GnomeAppearanceSource>(), parent)
{
}

Appearance::Appearance(std::unique_ptr<AppearanceSource> source, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
{
    qApp->installEventFilter(this);
    connect(m_source.get(), &AppearanceSource::changed, this,
            [this] { QTimer::singleShot(0, this, &Appearance::refresh); });
    refresh();
}

Appearance::~Appearance()
{
    qApp->removeEventFilter(this);
}

void Appearance::refresh()
{
    QPalette palette = QGuiApplication::palette();
    const bool highContrast = m_source->highContrast();
    if (highContrast) {
        const SystemColors colors = m_source->systemColors();
        const auto set = [&palette](QPalette::ColorRole role, const QColor& color) {
            // Rebuilding the colour from rgb() drops its alpha, so every role is opaque;
            // QPalette::All covers the active, inactive and disabled groups.
            palette.setBrush(QPalette::All, role, QBrush(QColor(color.rgb())));
        };
        set(QPalette::Window, colors.window);
        set(QPalette::WindowText, colors.windowText);
        set(QPalette::Base, colors.window);
        set(QPalette::Text, colors.windowText);
        set(QPalette::Button, colors.button);
        set(QPalette::ButtonText, colors.buttonText);
        set(QPalette::Highlight, colors.highlight);
        set(QPalette::HighlightedText, colors.highlightedText);
        set(QPalette::Link, colors.link);
        // Set after the All loop so that only disabled text overrides it with grayText.
        palette.setBrush(QPalette::Disabled, QPalette::Text, QBrush(QColor(colors.grayText.rgb())));
    }
    if (palette == m_palette && highContrast == m_highContrast) {
        return;
    }
    m_palette = palette;
    m_highContrast = highContrast;
    emit changed();
}

bool Appearance::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ApplicationPaletteChange) {
        refresh();
    }
    // The base filter's result is passed on, so the palette event still reaches its other
    // receivers.
    return QObject::eventFilter(watched, event);
}

} // namespace recovery
