#pragma once

// The feedback service as the window knows it so far: published as
// "feedback", idle. The help page's sending fills it in.

#include <QObject>

namespace recovery::services {

class FeedbackService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool feedbackBusy READ feedbackBusy NOTIFY changed)

public:
    using QObject::QObject;

    bool feedbackBusy() const { return false; }

signals:
    void changed();
};

} // namespace recovery::services
