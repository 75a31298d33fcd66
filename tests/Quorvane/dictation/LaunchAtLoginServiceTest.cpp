#include "Quorvane/dictation/LaunchAtLoginService.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/InMemoryDefaults.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace quorvane;
using Status = platform::LoginItem::Status;

namespace {

class LaunchAtLoginServiceTest : public ::testing::Test
{
protected:
    std::unique_ptr<LaunchAtLoginService> make()
    {
        auto service = std::make_unique<LaunchAtLoginService>(loginItem, defaults, [this]() { return bundlePath; });
        service->setEventTracker([this](const QString &event, const QVariantMap &properties) {
            events.append({ event, properties });
        });
        return service;
    }
    QList<std::pair<QString, QVariantMap>> events;

    platform::FakeLoginItem loginItem;
    platform::InMemoryDefaults defaults;
    QString bundlePath = QStringLiteral("/usr/bin/quorvane");
    test::LogCapture logs;
};

} // namespace

TEST_F(LaunchAtLoginServiceTest, MirrorsTheSystemStatusAtCreation)
{
    struct Case {
        Status status;
        bool enabled;
        bool approval;
    } cases[] = {
        { Status::notRegistered, false, false },
        { Status::enabled, true, false },
        { Status::requiresApproval, false, true },
        { Status::notFound, false, false },
    };
    for (const auto &c : cases) {
        loginItem.setStatus(c.status);
        auto service = make();
        EXPECT_EQ(service->isEnabled(), c.enabled);
        EXPECT_EQ(service->requiresApproval(), c.approval);
        EXPECT_FALSE(service->userIntendsEnabled());
    }
    EXPECT_EQ(LaunchAtLoginService::statusText(Status::notRegistered), QStringLiteral("not_registered"));
    EXPECT_EQ(LaunchAtLoginService::statusText(Status::enabled), QStringLiteral("enabled"));
    EXPECT_EQ(LaunchAtLoginService::statusText(Status::requiresApproval), QStringLiteral("requires_approval"));
    EXPECT_EQ(LaunchAtLoginService::statusText(Status::notFound), QStringLiteral("not_found"));
}

TEST_F(LaunchAtLoginServiceTest, SetEnabledStoresTheWishAndRegisters)
{
    auto service = make();
    QSignalSpy enabledSpy(service.get(), &LaunchAtLoginService::isEnabledChanged);
    EXPECT_TRUE(service->setEnabled(true, QStringLiteral("settings")));
    EXPECT_TRUE(defaults.boolValue(LaunchAtLoginService::userDefaultsKey));
    EXPECT_TRUE(service->userIntendsEnabled());
    EXPECT_EQ(loginItem.registers(), 1);
    EXPECT_EQ(enabledSpy.count(), 1);

    EXPECT_FALSE(service->setEnabled(false, QStringLiteral("onboarding")));
    EXPECT_FALSE(defaults.boolValue(LaunchAtLoginService::userDefaultsKey, true));
    EXPECT_EQ(loginItem.unregisters(), 1);
    EXPECT_EQ(enabledSpy.count(), 2);

    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].first, QStringLiteral("launch_at_login_changed"));
    EXPECT_EQ(events[0].second,
        (QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("source"), QStringLiteral("settings") },
            { QStringLiteral("system_status"), QStringLiteral("enabled") },
            { QStringLiteral("requires_approval"), false } }));
    EXPECT_EQ(events[1].second.value(QStringLiteral("system_status")), QStringLiteral("not_registered"));
    EXPECT_EQ(events[1].second.value(QStringLiteral("source")), QStringLiteral("onboarding"));
}

TEST_F(LaunchAtLoginServiceTest, PendingApprovalKeepsTheWishAndReportsFalse)
{
    loginItem.setStatusAfterRegister(Status::requiresApproval);
    auto service = make();
    EXPECT_FALSE(service->setEnabled(true, QStringLiteral("settings")));
    EXPECT_TRUE(service->requiresApproval());
    EXPECT_TRUE(defaults.boolValue(LaunchAtLoginService::userDefaultsKey));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].second.value(QStringLiteral("system_status")), QStringLiteral("requires_approval"));
    EXPECT_EQ(events[0].second.value(QStringLiteral("requires_approval")), true);
}

TEST_F(LaunchAtLoginServiceTest, FailedRegistrationIsLoggedAndTheWishStays)
{
    loginItem.setFailure(QStringLiteral("read-only folder"));
    auto service = make();
    EXPECT_FALSE(service->setEnabled(true, QStringLiteral("settings")));
    EXPECT_TRUE(defaults.boolValue(LaunchAtLoginService::userDefaultsKey));
    const auto entries = logs.entries(QStringLiteral("launch_at_login"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].level, QStringLiteral("warn"));
    EXPECT_EQ(
        entries[0].msg, QStringLiteral("setEnabled(true): SMAppService register/unregister failed (source=settings)"));
    EXPECT_EQ(entries[0].exceptionMessage, QStringLiteral("read-only folder"));
}

TEST_F(LaunchAtLoginServiceTest, TranslocatedBundleMakesSetEnabledAPureRefresh)
{
    bundlePath = QStringLiteral("/private/var/folders/x/AppTranslocation/ABC/d/Quorvane.app");
    auto service = make();
    EXPECT_TRUE(service->isRunningFromTranslocation());
    loginItem.setStatus(Status::enabled);
    EXPECT_TRUE(service->setEnabled(false, QStringLiteral("settings")));
    EXPECT_FALSE(defaults.contains(LaunchAtLoginService::userDefaultsKey));
    EXPECT_EQ(loginItem.unregisters(), 0);
    EXPECT_TRUE(events.isEmpty());

    // The match is case-sensitive.
    bundlePath = QStringLiteral("/opt/apptranslocation/quorvane");
    service->refresh();
    EXPECT_FALSE(service->isRunningFromTranslocation());
}

TEST_F(LaunchAtLoginServiceTest, ReconcileRestoresALostRegistrationOnlyWhenItMay)
{
    struct Case {
        const char *name;
        bool intent;
        Status status;
        bool translocated;
        int expectedRegisters;
    } cases[] = {
        { "lost outside the app", true, Status::notRegistered, false, 1 },
        { "target gone", true, Status::notFound, false, 1 },
        { "user never wanted it", false, Status::notRegistered, false, 0 },
        { "already enabled", true, Status::enabled, false, 0 },
        { "approval pending", true, Status::requiresApproval, false, 0 },
        { "translocated", true, Status::notRegistered, true, 0 },
    };
    for (const auto &c : cases) {
        platform::FakeLoginItem item;
        platform::InMemoryDefaults store;
        store.setValue(LaunchAtLoginService::userDefaultsKey, c.intent);
        item.setStatus(c.status);
        const QString path = c.translocated ? QStringLiteral("/x/AppTranslocation/y") : QStringLiteral("/usr/bin/q");
        LaunchAtLoginService service(item, store, [path]() { return path; });
        service.reconcileOnLaunch();
        EXPECT_EQ(item.registers(), c.expectedRegisters) << c.name;
        EXPECT_EQ(service.isEnabled(), c.expectedRegisters == 1 || c.status == Status::enabled) << c.name;
    }
}

TEST_F(LaunchAtLoginServiceTest, FailedReconcileIsLogged)
{
    defaults.setValue(LaunchAtLoginService::userDefaultsKey, true);
    loginItem.setFailure(QStringLiteral("no"));
    auto service = make();
    service->reconcileOnLaunch();
    const auto entries = logs.entries(QStringLiteral("launch_at_login"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(
        entries[0].msg, QStringLiteral("reconcileOnLaunch: SMAppService.register failed (requiresApproval=false)"));
}
