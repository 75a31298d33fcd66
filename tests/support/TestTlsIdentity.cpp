#include "tests/support/TestTlsIdentity.h"

#include <QFile>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace quorvane::test {

namespace {

QByteArray pem(const std::function<int(BIO *)> &write)
{
    // A memory BIO collects the PEM text; the unique_ptr frees it on every path, including the
    // throw.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || write(bio.get()) != 1)
        throw std::runtime_error("TestTlsIdentity: cannot write PEM");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // QByteArray copies the bytes, which point into the BIO's memory, before the BIO is freed.
    return QByteArray(data, int(size));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write throws as well as a failed open.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("TestTlsIdentity: cannot write file");
}

} // namespace

TestTlsIdentity::TestTlsIdentity(const QStringList &hostNames)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!key || !cert)
        throw std::runtime_error("TestTlsIdentity: cannot create key");
    // The value 2 means X.509 v3, which the subject alternative name extension requires.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from a minute ago to a day ahead, so small clock differences do not reject a fresh
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject, which makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject for the extension context.
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    QByteArray names = "IP:127.0.0.1";
    for (const QString &host : hostNames)
        names += ",DNS:" + host.toLatin1();
    std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> san(
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, names.constData()), &X509_EXTENSION_free);
    if (!san || X509_add_ext(cert.get(), san.get(), -1) != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        throw std::runtime_error("TestTlsIdentity: cannot sign certificate");

    const QByteArray certificatePem = pem([&](BIO *bio) { return PEM_write_bio_X509(bio, cert.get()); });
    writeFile(certificatePath(), certificatePem);
    // The key is written without a cipher, so servers can load it with no passphrase.
    writeFile(keyPath(),
        pem([&](BIO *bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); }));
    m_certificate = QSslCertificate(certificatePem, QSsl::Pem);
}

} // namespace quorvane::test
