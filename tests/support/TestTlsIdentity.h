#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace quorvane::test {

/// A throw-away TLS identity for loopback servers: a P-256 key and a self-signed certificate for
/// 127.0.0.1 and the given host names, written as PEM files into a temporary folder.
class TestTlsIdentity
{
public:
    explicit TestTlsIdentity(const QStringList &hostNames = {});

    [[nodiscard]] QString certificatePath() const { return m_dir.filePath(QStringLiteral("cert.pem")); }
    [[nodiscard]] QString keyPath() const { return m_dir.filePath(QStringLiteral("key.pem")); }
    [[nodiscard]] const QSslCertificate &certificate() const { return m_certificate; }

private:
    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
};

} // namespace quorvane::test
