/*
 * Fills byte arrays from OpenSSL's RAND_bytes and encodes them as base64url text. If the source
 * fails, the process aborts instead of returning anything.
 */
#include "TrelvoAccount/client/SecureRandom.h"

#include "TrelvoAccount/client/Base64Url.h"

#include <QLoggingCategory>

#include <openssl/rand.h>

#include <cstdlib>

namespace trelvo::SecureRandom {

namespace {
Q_LOGGING_CATEGORY(lcRandom, "dev.trelvo.account.random")
}

QByteArray bytes(int count)
{
    // Zero or negative counts return empty bytes without touching the source, so urlSafeString(0)
    // gives "".
    if (count <= 0)
        return {};
    QByteArray data(count, Qt::Uninitialized);
    // RAND_bytes returns 1 only on success.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(data.data()), count) != 1) {
        qCCritical(lcRandom) << "the secure random source failed; stopping";
        std::abort();
    }
    return data;
}

QString urlSafeString(int byteCount)
{
    return Base64Url::encode(bytes(byteCount));
}

} // namespace trelvo::SecureRandom
