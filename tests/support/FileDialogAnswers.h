#pragma once

// Answers Qt's own file dialogs as a user does: the path pasted into the
// dialog's name field and Enter pressed, again while the dialog stays open,
// or Escape for an empty answer. A dialog still open after a minute, an
// unexpected dialog and any message box are reported as failures and closed,
// so that nothing hangs in a dialog's event loop.

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QCompleter>
#include <QAbstractItemView>

#include <functional>
#include <string>

namespace testsupport {

class FileDialogAnswers {
public:
    // `fail` hears what went wrong (a test fails itself there).
    explicit FileDialogAnswers(std::function<void(const std::string&)> fail)
        : m_fail(std::move(fail))
    {
        // Qt's dialog widgets, never a desktop's, which keys sent here would not reach.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        m_timer.setInterval(150);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start();
    }

    // The answer to the next dialog that opens: a path, or empty to cancel.
    void next(const QString& path) { m_answers.append(path); }

    // The captions of the dialogs answered so far.
    const QStringList& captions() const { return m_captions; }
    bool pending() const { return !m_answers.isEmpty(); }

private:
    void tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_fail("message box: " + box->text().toStdString());
            box->reject();
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || !dialog->isVisible())
            return;
        if (dialog != m_dialog) {
            m_dialog = dialog;
            m_since.start();
            m_captions.append(dialog->windowTitle());
            if (m_answers.isEmpty()) {
                m_fail("unexpected file dialog: " + dialog->windowTitle().toStdString());
                dialog->reject();
                return;
            }
            m_answer = m_answers.takeFirst();
        }
        if (m_since.elapsed() > 60000) {
            m_fail("the file dialog took no answer in a minute: " + m_answer.toStdString());
            dialog->reject();
            return;
        }
        if (m_answer.isEmpty()) {
            QTest::keyClick(dialog, Qt::Key_Escape);
            return;
        }
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name)
            return;
        // The whole path at once, as pasted: typed key by key, each "/" takes
        // the dialog into that folder and the list's selection rewrites the
        // field with the names it selected.
        dialog->activateWindow();
        name->setFocus();
        if (name->text() != m_answer)
            name->setText(m_answer);
        if (name->completer() && name->completer()->popup() && name->completer()->popup()->isVisible())
            name->completer()->popup()->hide();
        if (name->text() == m_answer)
            QTest::keyClick(name, Qt::Key_Return);
    }

    std::function<void(const std::string&)> m_fail;
    QTimer m_timer;
    QStringList m_answers;
    QStringList m_captions;
    QPointer<QFileDialog> m_dialog;
    QString m_answer;
    QElapsedTimer m_since;
};

} // namespace testsupport
