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

/// A proxy address the HTTP library cannot take apart, with what is wrong with it.
struct UnreadableProxyAddress {
    const char *name;
    QByteArray address;
};

/// Such addresses, each with the user name "quser" and a password that begins "Summer": the
/// library quotes them whole in its failures.
inline const QList<UnreadableProxyAddress> &unreadableProxyAddresses()
{
    static const QList<UnreadableProxyAddress> addresses {
        { "an IP host, a password with a space", "http://quser:Summer 2026!@10.1.2.3:3128" },
        { "a one-word host", "http://quser:Summer 2026!@proxyhost:3128" },
        { "a host with a space", "http://quser:Summer2026@proxy host.example:3128" },
        { "a password with '#'", "http://quser:Summer#2026@proxy.example:3128" },
        { "a port out of range", "http://quser:Summer2026@proxy.example:99999" },
        { "an unknown scheme", "gopher://quser:Summer2026@proxy.example:3128" },
        { "no scheme and a bad port", "quser:Summer 2026@proxy.example:port" },
    };
    return addresses;
}

} // namespace quorvane::test
