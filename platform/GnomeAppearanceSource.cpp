#include "platform/GnomeAppearanceSource.h"

#include <QGuiApplication>
#include <QPalette>

// glib names a structure member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace recovery {

namespace {

constexpr const char* kHighContrastKey = "high-contrast";
constexpr const char* kThemeKey = "gtk-theme";

// The settings of schemaId when the schema is installed and has key, else
// null. g_settings_new aborts the process on a missing schema, so look first.
GSettings* openSettings(const char* schemaId, const char* key)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) {
        return nullptr;
    }
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (schema == nullptr) {
        return nullptr;
    }
    GSettings* settings = g_settings_schema_has_key(schema, key) ? g_settings_new_full(schema, nullptr, nullptr)
                                                                  : nullptr;
    g_settings_schema_unref(schema);
    return settings;
}

} // namespace

GnomeAppearanceSource::GnomeAppearanceSource(QObject* parent)
    : AppearanceSource(parent)
    , m_accessibility(openSettings("org.gnome.desktop.a11y.interface", kHighContrastKey))
    , m_interface(openSettings("org.gnome.desktop.interface", kThemeKey))
{
    for (GSettings* settings : {m_accessibility, m_interface}) {
        if (settings != nullptr) {
            g_signal_connect(settings, "changed", G_CALLBACK(&GnomeAppearanceSource::onSettingChanged), this);
        }
    }
    // GSettings reports a key's changes only after it has been read once.
    highContrast();
}

GnomeAppearanceSource::~GnomeAppearanceSource()
{
    for (GSettings* settings : {m_accessibility, m_interface}) {
        if (settings != nullptr) {
            g_signal_handlers_disconnect_by_data(settings, this);
            g_object_unref(settings);
        }
    }
}

void GnomeAppearanceSource::onSettingChanged(GSettings*, const char*, void* self)
{
    emit static_cast<GnomeAppearanceSource*>(self)->changed();
}

bool GnomeAppearanceSource::highContrast() const
{
    bool on = false;
    if (m_accessibility != nullptr) {
        on = g_settings_get_boolean(m_accessibility, kHighContrastKey) != FALSE;
    }
    if (m_interface != nullptr) {
        gchar* theme = g_settings_get_string(m_interface, kThemeKey);
        on = on || (theme != nullptr && g_str_has_prefix(theme, "HighContrast"));
        g_free(theme);
    }
    return on;
}

SystemColors GnomeAppearanceSource::systemColors() const
{
    // The application palette is the platform theme's as long as nobody sets
    // one of their own, and this application never does.
    const QPalette palette = QGuiApplication::palette();
    SystemColors colors;
    colors.window = palette.color(QPalette::Active, QPalette::Window);
    colors.windowText = palette.color(QPalette::Active, QPalette::WindowText);
    colors.button = palette.color(QPalette::Active, QPalette::Button);
    colors.buttonText = palette.color(QPalette::Active, QPalette::ButtonText);
    colors.highlight = palette.color(QPalette::Active, QPalette::Highlight);
    colors.highlightedText = palette.color(QPalette::Active, QPalette::HighlightedText);
    colors.link = palette.color(QPalette::Active, QPalette::Link);
    colors.grayText = palette.color(QPalette::Disabled, QPalette::Text);
    return colors;
}

} // namespace recovery
