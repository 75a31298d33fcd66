#include "TrelvoAccount/client/KeychainStorage.h"

#include "TrelvoAccount/client/KeychainStatus.h"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>

namespace trelvo {

namespace {

const SecretSchema *itemSchema()
{
    // Filled field by field: SecretSchema has reserved members that aggregate initialisation
    // would have to list.
    static const SecretSchema schema = [] {
        SecretSchema s;
        std::memset(&s, 0, sizeof s);
        s.name = "com.trelvo.account.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
        s.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
        s.attributes[2] = { "access_group", SECRET_SCHEMA_ATTRIBUTE_STRING };
        return s;
    }();
    return &schema;
}

struct HashTableDeleter {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

Attributes attributesFor(const QString &service, const std::optional<QString> &accessGroup, const QString &key)
{
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.toUtf8().constData()));
    g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(key.toUtf8().constData()));
    if (accessGroup)
        g_hash_table_insert(table.get(), g_strdup("access_group"), g_strdup(accessGroup->toUtf8().constData()));
    return table;
}

/// The fixed status number of a Secret Service failure.
std::int32_t statusFor(const GError *error)
{
    if (!error)
        return KeychainStatus::unknownFailure;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED:
            return KeychainStatus::locked;
        case SECRET_ERROR_NO_SUCH_OBJECT:
            return KeychainStatus::itemNotFound;
        default:
            return KeychainStatus::unknownFailure;
        }
    }
    if (error->domain == G_DBUS_ERROR)
        return error->code == G_DBUS_ERROR_ACCESS_DENIED ? KeychainStatus::accessDenied
                                                         : KeychainStatus::serviceUnavailable;
    if (error->domain == G_IO_ERROR)
        return error->code == G_IO_ERROR_CANCELLED ? KeychainStatus::accessDenied : KeychainStatus::serviceUnavailable;
    return KeychainStatus::unknownFailure;
}

} // namespace

KeychainStorage::KeychainStorage(const QString &appSlug, std::optional<QString> accessGroup)
    : m_service(QStringLiteral("com.trelvo.account.") + appSlug)
    , m_accessGroup(std::move(accessGroup))
{ }

KeychainStorage::KeychainStorage(ServiceTag, QString service)
    : m_service(std::move(service))
{ }

KeychainStorage KeychainStorage::withService(const QString &service)
{
    return KeychainStorage(ServiceTag {}, service);
}

void KeychainStorage::setData(const QByteArray &data, const QString &key)
{
    // Storing replaces an item with the same attributes, so there is no separate update step
    // and no duplicate-item race between two first writers.
    const Attributes attributes = attributesFor(m_service, m_accessGroup, key);
    SecretValue *value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
    const QByteArray label = (m_service + QLatin1Char(' ') + key).toUtf8();
    GError *error = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(
        itemSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &error);
    secret_value_unref(value);
    if (stored && !error)
        return;
    const std::int32_t status = statusFor(error);
    if (error)
        g_error_free(error);
    throw TrelvoError::keychainFailure(status);
}

StorageReadResult KeychainStorage::readData(const QString &key)
{
    const Attributes attributes = attributesFor(m_service, m_accessGroup, key);
    GError *error = nullptr;
    SecretValue *value = secret_password_lookupv_binary_sync(itemSchema(), attributes.get(), nullptr, &error);
    if (error) {
        const std::int32_t status = statusFor(error);
        g_error_free(error);
        if (value)
            secret_value_unref(value);
        return status == KeychainStatus::itemNotFound ? StorageReadResult::absent()
                                                      : StorageReadResult::failed(TrelvoError::keychainFailure(status));
    }
    if (!value)
        return StorageReadResult::absent();
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    QByteArray data(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return StorageReadResult::found(std::move(data));
}

std::optional<TrelvoError> KeychainStorage::removeData(const QString &key)
{
    const Attributes attributes = attributesFor(m_service, m_accessGroup, key);
    GError *error = nullptr;
    // Returns false without an error when nothing matched, which is a quiet success.
    secret_password_clearv_sync(itemSchema(), attributes.get(), nullptr, &error);
    if (!error)
        return std::nullopt;
    const std::int32_t status = statusFor(error);
    g_error_free(error);
    if (status == KeychainStatus::itemNotFound)
        return std::nullopt;
    return TrelvoError::keychainFailure(status);
}

} // namespace trelvo
