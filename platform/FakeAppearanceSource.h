#pragma once

// An appearance source that answers what a test tells it.

#include "platform/AppearanceSource.h"

namespace recovery {

class FakeAppearanceSource final : public AppearanceSource {
public:
    using AppearanceSource::AppearanceSource;

    bool highContrast() const override { return m_highContrast; }
    SystemColors systemColors() const override { return m_colors; }

    void setHighContrast(bool on) { m_highContrast = on; }
    void setColors(const SystemColors& colors) { m_colors = colors; }
    // What the desktop's change notice would do.
    void notify() { emit changed(); }

private:
    bool m_highContrast = false;
    SystemColors m_colors;
};

} // namespace recovery
