#include "ui/windowcompletionhooks.h"

#include "app/statusmemory.h"
#include "ui/upgrademainwidget.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QProcess>
#include <QProgressBar>
#include <QThread>

#include <cstdlib>
#include <memory>

WindowCompletionHooks::WindowCompletionHooks(CUpgradeMainWidget &window, QProgressBar &bar)
    : m_window(window)
    , m_bar(bar)
{
}

void WindowCompletionHooks::setProgress(int value)
{
    // From the worker thread the value reaches the bar through the GUI
    // thread's event loop; on the GUI thread it is set at once.
    QProgressBar *bar = &m_bar;
    QMetaObject::invokeMethod(bar, [bar, value] { bar->setValue(value); }, Qt::AutoConnection);
}

void WindowCompletionHooks::showError(const QString &text)
{
    m_window.showErrorMessage(text);
}

bool WindowCompletionHooks::runInBackground(const std::function<bool()> &work)
{
    bool result = false;
    QEventLoop loop;
    const std::unique_ptr<QThread> worker(QThread::create([&] { result = work(); }));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    // The window keeps painting, being dragged and answering the window
    // system while the work runs, so that no system marks it as hanging.
    loop.exec();
    // A loop ended early, by a request to quit the application, must not
    // leave the work running without its caller.
    worker->wait();
    return result;
}

bool WindowCompletionHooks::markUpdateFinished(QString &error)
{
    return CStatusMemory::instance()->setData(SharedMemoryType::Updating, 0, error);
}

void WindowCompletionHooks::startClient(const QString &program, const QStringList &arguments)
{
    QProcess::startDetached(program, arguments);
}

void WindowCompletionHooks::exit(int code)
{
    std::_Exit(code);
}
