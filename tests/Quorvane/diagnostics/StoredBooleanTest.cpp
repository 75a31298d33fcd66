#include "Quorvane/diagnostics/DiagnosticUploader.h"
#include "TrelvoAccount/telemetry/GeoProbeClient.h"
#include "platform/fake/InMemoryDefaults.h"

#include <gtest/gtest.h>

using namespace quorvane;

// Every stored truth value (as the app wrote it, or as the settings file hands it back as text)
// reads the same wherever it is read: the automatic-reports switch and the cached region agree.
TEST(StoredBoolean, EveryReaderParsesTheSameWay)
{
    struct Row {
        QVariant stored;
        std::optional<bool> value;
    } rows[] = {
        { QVariant(), std::nullopt },
        { true, true },
        { false, false },
        { QStringLiteral("true"), true },
        { QStringLiteral("false"), false },
        { QStringLiteral(" TRUE "), true },
        { QStringLiteral("False"), false },
        { QStringLiteral("1"), true },
        { QStringLiteral("0"), false },
        { QStringLiteral("yes"), std::nullopt },
        { QStringLiteral(""), std::nullopt },
    };
    for (const Row &row : rows) {
        const std::string label = row.stored.isValid() ? "\"" + row.stored.toString().toStdString() + "\"" : "absent";
        platform::InMemoryDefaults defaults;
        if (row.stored.isValid()) {
            defaults.setValue(DiagnosticUploader::enabledKey, row.stored);
            defaults.setValue(trelvo::GeoProbeClient::userDefaultsKey, row.stored);
        }
        EXPECT_EQ(defaults.optionalBoolValue(DiagnosticUploader::enabledKey), row.value) << label;
        EXPECT_EQ(DiagnosticUploader::isDiagnosticsEnabled(defaults), row.value.value_or(true)) << label;
        EXPECT_EQ(trelvo::GeoProbeClient::cachedIsEU(defaults), row.value) << label;
    }
}
