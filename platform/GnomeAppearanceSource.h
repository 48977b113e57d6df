#pragma once

// High contrast as GNOME sets it: on when org.gnome.desktop.a11y.interface
// high-contrast is true, or when org.gnome.desktop.interface gtk-theme is one
// of the HighContrast themes. Both keys are read through GSettings and watched
// through its change signal, which Qt's glib event loop delivers on the main
// thread. Without the schemas (no GNOME settings installed) high contrast is
// off. The colours are those of the platform theme's palette.

#include "platform/AppearanceSource.h"

typedef struct _GSettings GSettings;

namespace recovery {

class GnomeAppearanceSource final : public AppearanceSource {
    Q_OBJECT
public:
    explicit GnomeAppearanceSource(QObject* parent = nullptr);
    ~GnomeAppearanceSource() override;

    bool highContrast() const override;
    SystemColors systemColors() const override;

private:
    static void onSettingChanged(GSettings* settings, const char* key, void* self);

    GSettings* m_accessibility = nullptr; // org.gnome.desktop.a11y.interface
    GSettings* m_interface = nullptr;     // org.gnome.desktop.interface
};

} // namespace recovery
