#pragma once

#include <QString>

#include <memory>

// Names a proxy for plain HTTP where the system keeps it, for this process
// and the programs it starts, while the object lives: on Linux the
// http_proxy variable of the environment, on Windows the current user's
// Internet settings, as the system's own settings dialog writes them.
class SystemProxy
{
public:
    // proxy as "host:port". credentials ("user:password") go into the
    // setting where the system keeps them with it (Linux); Windows keeps
    // them elsewhere, and takes none here.
    SystemProxy(const QString &proxy, const QString &credentials = QString());
    ~SystemProxy();
    Q_DISABLE_COPY(SystemProxy)

    // False, with problem() saying why, when the setting could not be made.
    bool isSet() const { return m_problem.isEmpty(); }
    QString problem() const { return m_problem; }

private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
    QString m_problem;
};
