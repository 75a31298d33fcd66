#include "Quorvane/dictation/HotkeyPreference.h"
#include "platform/fake/InMemoryDefaults.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace quorvane;

TEST(HotkeyChoice, TableOfRawValuesLabelsAndMasks)
{
    struct Row {
        HotkeyChoice choice;
        const char *raw;
        const char *label;
        quint64 mask;
    } rows[] = {
        { HotkeyChoice::globeFn, "globe_fn", "Globe / Fn", 0x800000 },
        { HotkeyChoice::rightOption, "right_option", "Right Option (⌥)", 0x40 },
        { HotkeyChoice::rightShift, "right_shift", "Right Shift (⇧)", 0x4 },
        { HotkeyChoice::rightCommand, "right_command", "Right Command (⌘)", 0x10 },
        { HotkeyChoice::rightControl, "right_control", "Right Control (⌃)", 0x2000 },
    };
    ASSERT_EQ(allHotkeyChoices.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        EXPECT_EQ(allHotkeyChoices[i], row.choice);
        EXPECT_EQ(rawValue(row.choice), QString::fromUtf8(row.raw));
        EXPECT_EQ(displayName(row.choice), QString::fromUtf8(row.label));
        EXPECT_EQ(hotkeyFlagMask(row.choice), row.mask);
        EXPECT_EQ(hotkeyChoiceFromRawValue(QString::fromUtf8(row.raw)), row.choice);
    }
    EXPECT_EQ(hotkeyChoiceFromRawValue(QStringLiteral("caps_lock")), std::nullopt);
    EXPECT_EQ(hotkeyChoiceFromRawValue(QStringLiteral("Globe_Fn")), std::nullopt);
}

TEST(HotkeyPreference, LoadsStoredChoiceOrFallsBackToGlobe)
{
    struct Case {
        QVariant stored;
        HotkeyChoice expected;
    } cases[] = {
        { QVariant(), HotkeyChoice::globeFn },
        { QStringLiteral("right_shift"), HotkeyChoice::rightShift },
        { QStringLiteral("caps_lock"), HotkeyChoice::globeFn },
        { QVariant(3), HotkeyChoice::globeFn },
    };
    for (const auto &c : cases) {
        platform::InMemoryDefaults defaults;
        if (c.stored.isValid())
            defaults.setValue(HotkeyPreference::defaultsKey, c.stored);
        HotkeyPreference preference(defaults);
        EXPECT_EQ(preference.choice(), c.expected) << c.stored.toString().toStdString();
        // An unknown stored value is left alone until the user chooses.
        EXPECT_EQ(defaults.value(HotkeyPreference::defaultsKey), c.stored);
    }
}

// A value written by hand that is no known key falls back to the default, and the log says so.
TEST(HotkeyPreference, UnknownStoredValueIsLogged)
{
    struct Case {
        QVariant stored;
        bool logged;
    } cases[] = {
        { QVariant(), false },
        { QStringLiteral("right_shift"), false },
        { QStringLiteral("Right Shift"), true },
        { QVariant(3), true },
    };
    for (const auto &c : cases) {
        test::LogCapture log;
        platform::InMemoryDefaults defaults;
        if (c.stored.isValid())
            defaults.setValue(HotkeyPreference::defaultsKey, c.stored);
        HotkeyPreference preference(defaults);
        const QStringList messages = log.messages(QStringLiteral("dictation"));
        ASSERT_EQ(messages.size(), c.logged ? 1 : 0) << c.stored.toString().toStdString();
        if (c.logged) {
            EXPECT_EQ(messages[0],
                QStringLiteral("hotkey: unknown quorvane.hotkey.choice value \"%1\"; using globe_fn (known values: "
                               "globe_fn, right_option, right_shift, right_command, right_control)")
                    .arg(c.stored.toString()));
        }
    }
}

TEST(HotkeyPreference, EveryAssignmentWritesAndCallsBackButNotifiesOnlyOnChange)
{
    platform::InMemoryDefaults defaults;
    HotkeyPreference preference(defaults);
    QSignalSpy changed(&preference, &HotkeyPreference::choiceChanged);
    QSignalSpy writes(&defaults, &platform::Defaults::changed);
    std::vector<HotkeyChoice> callbacks;
    QList<std::pair<QString, QVariantMap>> events;
    preference.setEventTracker([&](const QString &event, const QVariantMap &properties) {
        events.append({ event, properties });
    });
    preference.setOnChange([&](HotkeyChoice c) { callbacks.push_back(c); });

    preference.setChoice(HotkeyChoice::rightOption);
    preference.setChoice(HotkeyChoice::rightOption);

    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(writes.count(), 2);
    EXPECT_EQ(callbacks, (std::vector<HotkeyChoice> { HotkeyChoice::rightOption, HotkeyChoice::rightOption }));
    EXPECT_EQ(defaults.value(HotkeyPreference::defaultsKey).toString(), QStringLiteral("right_option"));
    EXPECT_EQ(HotkeyPreference(defaults).choice(), HotkeyChoice::rightOption);
    const std::pair<QString, QVariantMap> expected { QStringLiteral("hotkey_changed"),
        { { QStringLiteral("choice"), QStringLiteral("right_option") } } };
    EXPECT_EQ(events, (QList<std::pair<QString, QVariantMap>> { expected, expected }));
}
