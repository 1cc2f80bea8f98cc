#pragma once

#include "tools/devsupport/loopbackhttpserver.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QString>

// One demonstration update: a sample installation with its client running,
// a loopback server with the package of the next version and a page that
// explains it, and the real updater taking the installation from one to the
// other in its window. Prints what happened in a few lines.
class DemoRun : public QObject
{
    Q_OBJECT

public:
    DemoRun(const QString &updater, const QString &folder, bool screenshots);

    // Runs the update; true when everything arrived where it belongs.
    bool run();

private:
    bool prepare(QString &error);
    bool startClient(QString &error);
    bool runUpdater(QString &error);
    bool check(QString &error);
    void takeScreenshot(const QString &name);
    void stopRestartedClient();
    void say(const QString &label, const QString &text) const;

    QString m_updater;
    QString m_folder;
    bool m_screenshots;
    LoopbackHttpServerThread m_server;
    QList<QPair<QString, QByteArray>> m_packageFiles;
    QString m_packageMd5;
    qint64 m_packageSize = 0;
    qint64 m_oldClientPid = 0;
    QProcess m_process;
    QElapsedTimer m_elapsed;
    QStringList m_screenshotFiles;
};
