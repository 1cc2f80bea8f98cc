#include "tests/http/transportfixture.h"

#include "tests/http/recordingowner.h"

bool TransportFixture::startFixture(QString &error)
{
    m_logStart = docLog().size();
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        error = m_dir->errorString();
        return false;
    }
    m_server = std::make_unique<LoopbackHttpServer>();
    return m_server->start(error);
}

QByteArray TransportFixture::newLog() const
{
    return docLog().mid(m_logStart);
}
