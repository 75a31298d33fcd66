/*
 * Tests of MessageBoxAlerts: the QMessageBox it builds from an Alert, with a dark background and
 * default and escape buttons taken from the alert's buttons, and run, which turns the user's
 * action into an Alerts::Response.
 */
#include "Quorvane/shell/MessageBoxAlerts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace quorvane;

namespace {

/// The box's own background, away from its text and buttons.
int backgroundGrey(QWidget &box)
{
    // Pixel (2, 2) lies in the corner, on the background; a grey value below 64 counts as dark.
    return qGray(box.grab().toImage().pixel(2, 2));
}

} // namespace

TEST(MessageBoxAlerts, BoxesComeUpInTheAppsDarkLook)
{
    for (const Alert &alert :
        { Alert { QStringLiteral("Restart to finish setup"), QStringLiteral("Once."), Alert::Style::informational,
              QStringLiteral("Restart Quorvane"), QStringLiteral("Later") },
            Alert { QStringLiteral("Update check failed"), QStringLiteral("Offline."), Alert::Style::warning,
                QStringLiteral("OK"), QString() } }) {
        SCOPED_TRACE(alert.title.toStdString());
        const auto box = MessageBoxAlerts::messageBox(alert);
        box->show();
        EXPECT_LT(backgroundGrey(*box), 64);
        EXPECT_EQ(box->defaultButton()->text(), alert.firstButton);
        // When the alert has no second button, Escape goes to the first one.
        EXPECT_EQ(box->escapeButton()->text(), alert.secondButton.isEmpty() ? alert.firstButton : alert.secondButton);
    }
}

TEST(MessageBoxAlerts, TheAnswerIsTheButtonPressedAndClosingMeansTheSecond)
{
    const Alert alert { QStringLiteral("Finish setup"), QStringLiteral("Text."), Alert::Style::warning,
        QStringLiteral("Open Settings"), QStringLiteral("Later") };
    const struct {
        const char *name;
        std::function<void(QMessageBox &)> act;
        Alerts::Response expected;
    } cases[] = {
        { "first", [](QMessageBox &box) { box.defaultButton()->click(); }, Alerts::Response::first },
        { "second", [](QMessageBox &box) { qobject_cast<QPushButton *>(box.escapeButton())->click(); },
            Alerts::Response::second },
        { "closed", [](QMessageBox &box) { box.reject(); }, Alerts::Response::second },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The zero-delay timer fires only after run has opened its modal box, so it finds the box
        // as the active modal widget and acts on it.
        QTimer::singleShot(0, [&c]() {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                c.act(*box);
        });
        MessageBoxAlerts alerts;
        EXPECT_EQ(alerts.run(alert), c.expected);
    }
}
