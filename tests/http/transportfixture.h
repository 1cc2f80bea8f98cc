#pragma once

#include "tools/devsupport/loopbackhttpserver.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// What every test of the transport, and every row of one, starts from: a
// folder of its own, a plain loopback server of its own, and the point in
// the transfer log where it began.
class TransportFixture
{
protected:
    // Makes the folder and starts the server anew; false, with why, when
    // either fails.
    bool startFixture(QString &error);
    // What the transfer log gained since startFixture().
    QByteArray newLog() const;
    QString filePath(const QString &name) const { return m_dir->filePath(name); }

    int m_logStart = 0;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoopbackHttpServer> m_server;
};
