/*
 * Sets http_proxy for this process and its children, remembering whether and how it was set, so
 * that the destructor restores the old value or unsets it.
 */
#include "tests/support/systemproxy.h"

#include <QByteArray>

struct SystemProxy::Saved
{
    bool wasSet = false;
    QByteArray value;
};

SystemProxy::SystemProxy(const QString &proxy, const QString &credentials)
    : m_saved(std::make_unique<Saved>())
{
    m_saved->wasSet = qEnvironmentVariableIsSet("http_proxy");
    m_saved->value = qgetenv("http_proxy");
    const QString userInfo = credentials.isEmpty() ? QString() : credentials + QLatin1Char('@');
    qputenv("http_proxy", (QStringLiteral("http://") + userInfo + proxy).toUtf8());
}

SystemProxy::~SystemProxy()
{
    if (m_saved->wasSet)
        qputenv("http_proxy", m_saved->value);
    else
        qunsetenv("http_proxy");
}
