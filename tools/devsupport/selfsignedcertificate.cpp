#include "tools/devsupport/selfsignedcertificate.h"

#include "tools/devsupport/testfiles.h"

#include <QProcess>
#include <QTemporaryDir>

bool SelfSignedCertificate::create(QString &error)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        error = dir.errorString();
        return false;
    }
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certificatePath = dir.filePath(QStringLiteral("certificate.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        error = QStringLiteral("openssl failed: ") + openssl.errorString() + QLatin1Char(' ')
                + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    m_certificate = QSslCertificate(TestFiles::read(certificatePath), QSsl::Pem);
    m_key = QSslKey(TestFiles::read(keyPath), QSsl::Ec, QSsl::Pem);
    if (m_certificate.isNull() || m_key.isNull()) {
        error = QStringLiteral("openssl wrote no usable certificate or key");
        return false;
    }
    return true;
}

QSslCertificate SelfSignedCertificate::certificate() const
{
    return m_certificate;
}

QSslKey SelfSignedCertificate::key() const
{
    return m_key;
}
