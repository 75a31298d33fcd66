#pragma once

#include <QByteArray>
#include <QList>

#include <utility>

namespace quorvane::test {

/// The proxy variables as given, every other one unset, for as long as it lives.
class ProxyVariables
{
public:
    explicit ProxyVariables(const QList<std::pair<const char *, QByteArray>> &values)
    {
        for (const char *name : names) {
            if (qEnvironmentVariableIsSet(name))
                m_saved.append({ name, qgetenv(name) });
            qunsetenv(name);
        }
        for (const auto &[name, value] : values)
            qputenv(name, value);
    }
    ~ProxyVariables()
    {
        for (const char *name : names)
            qunsetenv(name);
        for (const auto &[name, value] : m_saved)
            qputenv(name, value);
    }
    ProxyVariables(const ProxyVariables &) = delete;
    ProxyVariables &operator=(const ProxyVariables &) = delete;

private:
    static constexpr const char *names[] = { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
        "ALL_PROXY", "no_proxy", "NO_PROXY" };
    QList<std::pair<const char *, QByteArray>> m_saved;
};

} // namespace quorvane::test
