#pragma once

#include "upgrade/updatecompletion.h"

class CUpgradeMainWidget;
class QProgressBar;

// The completion step's hooks in the real window and process: the bar and
// the error box of the window, the work on a thread of its own while the
// window goes on painting, the shared status memory, and the one place where
// the process ends.
class WindowCompletionHooks : public CompletionHooks
{
public:
    WindowCompletionHooks(CUpgradeMainWidget &window, QProgressBar &bar);
    Q_DISABLE_COPY(WindowCompletionHooks)

    void setProgress(int value) override;
    void showError(const QString &text) override;
    bool runInBackground(const std::function<bool()> &work) override;
    bool markUpdateFinished(QString &error) override;
    void startClient(const QString &program, const QStringList &arguments) override;
    // Ends the process at once with _Exit: no destructors, no Qt shutdown;
    // the log writer has flushed every line already.
    void exit(int code) override;

private:
    CUpgradeMainWidget &m_window;
    QProgressBar &m_bar;
};
