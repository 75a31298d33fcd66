#include "TrelvoAccount/telemetry/IdentityEndpoints.h"

#include <gtest/gtest.h>

using namespace trelvo;

// Paths with and without a leading "/" and bases with and without a trailing one all resolve
// below the base, never replacing its path.
TEST(IdentityEndpoints, EveryPathResolvesBelowTheBase)
{
    struct Case {
        const char *base;
        QString path;
        const char *expected;
    } cases[] = {
        {"https://id.example.com", IdentityEndpoints::diagnostics, "https://id.example.com/diagnostics"},
        {"https://id.example.com/", IdentityEndpoints::health, "https://id.example.com/health"},
        {"https://id.example.com", IdentityEndpoints::appEvents, "https://id.example.com/api/app-events"},
        {"https://id.example.com", IdentityEndpoints::errorEvents, "https://id.example.com/api/error-events"},
        {"https://id.example.com/", IdentityEndpoints::errorEvents, "https://id.example.com/api/error-events"},
        {"https://id.example.com/tenant", IdentityEndpoints::geo, "https://id.example.com/tenant/api/geo"},
        {"https://id.example.com/tenant/", IdentityEndpoints::diagnostics, "https://id.example.com/tenant/diagnostics"},
        // A leading "/" still resolves below a base path without a trailing one.
        {"https://id.example.com/tenant", IdentityEndpoints::appEvents, "https://id.example.com/tenant/api/app-events"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(IdentityEndpoints::url(QUrl(QString::fromUtf8(c.base)), c.path).toString(),
                  QString::fromUtf8(c.expected))
            << c.base << " + " << c.path.toStdString();
    }
}
