#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// A key and a self-signed certificate for 127.0.0.1 and localhost, made by
// the build with the openssl command.
class SelfSignedCertificate
{
public:
    // Reads the pair; false with the reason when it cannot be used.
    bool load(QString &error);
    QSslCertificate certificate() const;
    QSslKey key() const;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};
