/*
 * Loads the test key and certificate from the folder the build names in TEST_CERTIFICATE_DIR and
 * hands out copies of them.
 */
#include "tools/devsupport/selfsignedcertificate.h"

#include "tools/devsupport/testfiles.h"

bool SelfSignedCertificate::load(QString &error)
{
    const QString folder = QStringLiteral(TEST_CERTIFICATE_DIR);
    m_certificate = QSslCertificate(TestFiles::read(folder + QStringLiteral("/certificate.pem")), QSsl::Pem);
    // The key is parsed only as an EC key in PEM form; any other kind leaves it null, so load()
    // fails.
    m_key = QSslKey(TestFiles::read(folder + QStringLiteral("/key.pem")), QSsl::Ec, QSsl::Pem);
    if (m_certificate.isNull() || m_key.isNull()) {
        error = QStringLiteral("no usable key and certificate in ") + folder;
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
