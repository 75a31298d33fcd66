#include "TrelvoAccount/client/KeychainStorage.h"

#include "TrelvoAccount/client/KeychainStatus.h"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

// Shared, so that a call's worker thread can keep its attributes after the caller gave up.
using Attributes = std::shared_ptr<GHashTable>;

Attributes attributesFor(const QString &service, const std::optional<QString> &accessGroup, const QString &key)
{
    Attributes table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free), g_hash_table_unref);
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

/// True when an item with these attributes exists but sits in a locked collection. Asks without
/// unlocking, so no prompt opens.
bool lockedItemMatches(GHashTable *attributes)
{
    GError *error = nullptr;
    GList *items = secret_service_search_sync(nullptr, itemSchema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    bool locked = false;
    for (GList *item = items; item; item = item->next)
        locked = locked || secret_item_get_locked(SECRET_ITEM(item->data));
    g_list_free_full(items, g_object_unref);
    return locked;
}

std::atomic<std::int64_t> callTimeoutMs { 5000 };
// Calls given up on that have not returned yet. While one is outstanding (a prompt nobody
// answers, a service that never replies) later calls fail at once instead of each waiting out the
// time-out again and stacking prompts.
std::atomic<int> abandonedCalls { 0 };

/// Runs `call` on a worker thread and waits at most the call time-out for it. Nothing when the
/// time ran out (or no thread could be started); the worker then finishes on its own and its
/// result is dropped.
template <typename Result> std::optional<Result> callBounded(std::function<Result()> call)
{
    if (abandonedCalls.load() > 0)
        return std::nullopt;
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result> result;
        bool abandoned = false;
    };
    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, call = std::move(call)]() {
            Result result = call();
            std::lock_guard lock(pending->mutex);
            if (pending->abandoned) {
                abandonedCalls.fetch_sub(1);
                return;
            }
            pending->result.emplace(std::move(result));
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return std::nullopt;
    }
    std::unique_lock lock(pending->mutex);
    const auto timeout = std::chrono::milliseconds(callTimeoutMs.load());
    if (!pending->done.wait_for(lock, timeout, [&] { return pending->result.has_value(); })) {
        pending->abandoned = true;
        abandonedCalls.fetch_add(1);
        return std::nullopt;
    }
    return std::move(pending->result);
}

} // namespace

void KeychainStorage::setCallTimeout(std::chrono::milliseconds timeout)
{
    callTimeoutMs.store(timeout.count());
}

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
    const QByteArray label = (m_service + QLatin1Char(' ') + key).toUtf8();
    const auto status = callBounded<std::int32_t>(
        [attributes = attributesFor(m_service, m_accessGroup, key), data, label]() -> std::int32_t {
            SecretValue *value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
            GError *error = nullptr;
            const gboolean stored = secret_password_storev_binary_sync(
                itemSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.constData(), value, nullptr, &error);
            secret_value_unref(value);
            if (stored && !error)
                return KeychainStatus::success;
            const std::int32_t failure = statusFor(error);
            if (error)
                g_error_free(error);
            return failure;
        });
    if (!status)
        throw TrelvoError::keychainFailure(KeychainStatus::timedOut);
    if (*status != KeychainStatus::success)
        throw TrelvoError::keychainFailure(*status);
}

StorageReadResult KeychainStorage::readData(const QString &key)
{
    auto result = callBounded<StorageReadResult>([attributes = attributesFor(m_service, m_accessGroup, key)]() {
        GError *error = nullptr;
        // Opens the service's unlock prompt when the item sits in a locked collection.
        SecretValue *value = secret_password_lookupv_binary_sync(itemSchema(), attributes.get(), nullptr, &error);
        if (error) {
            const std::int32_t status = statusFor(error);
            g_error_free(error);
            if (value)
                secret_value_unref(value);
            return status == KeychainStatus::itemNotFound
                ? StorageReadResult::absent()
                : StorageReadResult::failed(TrelvoError::keychainFailure(status));
        }
        if (!value) {
            // Nothing also comes back when the unlock prompt was dismissed or could not open: a
            // locked item is there all the same, and must not read as "no such item".
            return lockedItemMatches(attributes.get())
                ? StorageReadResult::failed(TrelvoError::keychainFailure(KeychainStatus::locked))
                : StorageReadResult::absent();
        }
        gsize length = 0;
        const gchar *bytes = secret_value_get(value, &length);
        QByteArray data(bytes, static_cast<qsizetype>(length));
        secret_value_unref(value);
        return StorageReadResult::found(std::move(data));
    });
    if (!result)
        return StorageReadResult::failed(TrelvoError::keychainFailure(KeychainStatus::timedOut));
    return std::move(*result);
}

std::optional<TrelvoError> KeychainStorage::removeData(const QString &key)
{
    using Outcome = std::optional<TrelvoError>;
    const auto outcome = callBounded<Outcome>([attributes = attributesFor(m_service, m_accessGroup, key)]() -> Outcome {
        GError *error = nullptr;
        // False without an error when nothing was removed: nothing matched (a quiet success), or
        // the only match is locked.
        const gboolean removed = secret_password_clearv_sync(itemSchema(), attributes.get(), nullptr, &error);
        if (!error) {
            if (!removed && lockedItemMatches(attributes.get()))
                return TrelvoError::keychainFailure(KeychainStatus::locked);
            return std::nullopt;
        }
        const std::int32_t status = statusFor(error);
        g_error_free(error);
        if (status == KeychainStatus::itemNotFound)
            return std::nullopt;
        return TrelvoError::keychainFailure(status);
    });
    if (!outcome)
        return TrelvoError::keychainFailure(KeychainStatus::timedOut);
    return *outcome;
}

} // namespace trelvo
