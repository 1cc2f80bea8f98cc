#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// A key and a self-signed certificate for 127.0.0.1 and localhost, made at
// test time with the openssl command in a temporary folder.
class SelfSignedCertificate
{
public:
    // Runs openssl; false with the reason when the pair could not be made.
    bool create(QString &error);
    QSslCertificate certificate() const;
    QSslKey key() const;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};
