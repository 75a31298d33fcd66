/*
 * Tests two shell helpers. TrelvoMenuChrome removes certain menu entries and a bare top-level
 * Format menu, then hooks menus so they are cleaned again each time they open.
 * ActivationPolicyController switches the app between the regular and accessory policies, delaying
 * demotion and cancelling it on promotion. The helpers titles and fill convert between menus and
 * string lists, with "---" standing for a separator. Controller tests run on fake time and decide
 * through a flag whether an ordinary window is shown.
 */
#include "Quorvane/shell/ActivationPolicyController.h"
#include "Quorvane/shell/TrelvoMenuChrome.h"
#include "platform/AppActivation.h"
#include "platform/fake/FakeActivationPolicy.h"
#include "platform/fake/FakeTime.h"
#include "platform/fake/InMemoryDefaults.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

using namespace quorvane;
using namespace std::chrono_literals;
using Policy = platform::ActivationPolicy::Policy;

namespace {

// Separators become "---", so expected lists show where the separators sit.
QStringList titles(const QMenu &menu)
{
    QStringList out;
    for (const QAction *action : menu.actions())
        out.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    return out;
}

// Clears the menu first, so a test can refill one.
void fill(QMenu &menu, const QStringList &items)
{
    menu.clear();
    for (const QString &item : items) {
        if (item == QLatin1String("---"))
            menu.addSeparator();
        else
            menu.addAction(item);
    }
}

// Tells how many connections a menu's opening signal has.
class CountingMenu : public QMenu
{
public:
    using QMenu::QMenu;
    // receivers() counts connections to aboutToShow. That shows whether repeated passes hooked the
    // menu more than once.
    [[nodiscard]] int openingHooks() const { return receivers(SIGNAL(aboutToShow())); }
};

} // namespace

TEST(TrelvoMenuChrome, JunkItemsGoAndTheSeparatorsAroundThemAreTidied)
{
    // Entries are matched by whole title: "Start" and "Dictation" as separate items stay. Leading,
    // trailing and doubled separators left by removals go, while the separator between two kept
    // items stays. A menu holding only separators ends up empty.
    struct Case {
        QStringList before;
        QStringList after;
    } cases[] = {
        { { QStringLiteral("Cut"), QStringLiteral("Copy"), QStringLiteral("---"),
              QStringLiteral("Start Dictation\u2026"), QStringLiteral("Emoji & Symbols") },
            { QStringLiteral("Cut"), QStringLiteral("Copy") } },
        { { QStringLiteral("---"), QStringLiteral("AutoFill"), QStringLiteral("---"), QStringLiteral("Paste"),
              QStringLiteral("---"), QStringLiteral("Writing Tools"), QStringLiteral("---"),
              QStringLiteral("Select All"), QStringLiteral("---") },
            { QStringLiteral("Paste"), QStringLiteral("---"), QStringLiteral("Select All") } },
        { { QStringLiteral("Services"), QStringLiteral("Services Menu Extras"), QStringLiteral("Format\u2026"),
              QStringLiteral("Start"), QStringLiteral("Dictation") },
            { QStringLiteral("Format\u2026"), QStringLiteral("Start"), QStringLiteral("Dictation") } },
        { { QStringLiteral("---"), QStringLiteral("---") }, {} },
    };
    for (const auto &c : cases) {
        QMenu menu;
        fill(menu, c.before);
        TrelvoMenuChrome::stripJunk(&menu);
        // The failure message names the input, joined with '|'.
        EXPECT_EQ(titles(menu), c.after) << qPrintable(c.before.join(QLatin1Char('|')));
    }
}

TEST(TrelvoMenuChrome, ATopLevelFormatMenuGoesAndCleanedMenusStayCleanWhenTheyOpen)
{
    QMainWindow window;
    QMenuBar *bar = window.menuBar();
    auto *edit = new CountingMenu(QStringLiteral("Edit"), bar);
    bar->addMenu(edit);
    fill(*edit, { QStringLiteral("Copy"), QStringLiteral("Emoji & Symbols") });
    // An empty top-level "Format" menu is removed, while "Formats", with a different title, is
    // kept.
    bar->addMenu(QStringLiteral("Format"));
    QMenu *formats = bar->addMenu(QStringLiteral("Formats"));
    fill(*formats, { QStringLiteral("Format\u2026") });

    platform::InMemoryDefaults defaults;
    platform::FakeTime time;
    platform::AppActivation activation;
    TrelvoMenuChrome::installSanitizer(defaults, time, &activation);
    // Installing the sanitizer sets both defaults flags to true.
    EXPECT_TRUE(defaults.boolValue(TrelvoMenuChrome::disabledDictationKey));
    EXPECT_TRUE(defaults.boolValue(TrelvoMenuChrome::disabledCharacterPaletteKey));
    TrelvoMenuChrome::sanitize(bar);

    QStringList top;
    for (const QAction *action : bar->actions())
        top.append(action->text());
    EXPECT_EQ(top, (QStringList { QStringLiteral("Edit"), QStringLiteral("Formats") }));
    EXPECT_EQ(titles(*edit), QStringList { QStringLiteral("Copy") });
    EXPECT_EQ(titles(*formats), QStringList { QStringLiteral("Format\u2026") });

    // Something re-adds a dictation entry: opening the menu removes it again.
    edit->addAction(QStringLiteral("Start Dictation"));
    // Emitting aboutToShow directly stands in for the user opening the menu.
    Q_EMIT edit->aboutToShow();
    EXPECT_EQ(titles(*edit), QStringList { QStringLiteral("Copy") });
    // Passes hook each menu once however often they run.
    TrelvoMenuChrome::sanitize(bar);
    TrelvoMenuChrome::sanitize(bar);
    // Two more passes still leave exactly one connection on the Edit menu.
    EXPECT_EQ(edit->openingHooks(), 1);
}

namespace {

class ActivationPolicyControllerTest : public ::testing::Test
{
protected:
    platform::FakeActivationPolicy policy;
    platform::FakeTime time;
    bool ordinaryWindow = false;
    // The controller asks this lambda whether an ordinary window is open. Tests flip
    // ordinaryWindow to steer it.
    ActivationPolicyController controller { policy, time, [this]() { return ordinaryWindow; } };
};

} // namespace

TEST_F(ActivationPolicyControllerTest, APromotionCancelsAPendingDemotion)
{
    policy.setPolicy(Policy::regular);
    // A promotion 100 ms into the wait cancels the demotion: after a further second the policy is
    // still regular, with one activation.
    controller.demoteWhenIdle(false);
    time.advance(100ms);
    controller.promoteForWindow();
    time.advance(1s);
    EXPECT_EQ(policy.policy(), Policy::regular);
    EXPECT_EQ(policy.activations(), 1);

    controller.demoteWhenIdle(true);
    controller.promoteForWindow();
    // runDue fires whatever is due. The policy stays regular only because the promotion cancelled
    // the demotion.
    time.runDue();
    EXPECT_EQ(policy.policy(), Policy::regular);
}

TEST_F(ActivationPolicyControllerTest, DemotionWaitsForTheLastOrdinaryWindow)
{
    policy.setPolicy(Policy::regular);
    ordinaryWindow = true;
    controller.demoteWhenIdle(true);
    // An ordinary window being shown keeps the app regular even when the demotion is run.
    time.runDue();
    EXPECT_EQ(policy.policy(), Policy::regular);

    ordinaryWindow = false;
    controller.demoteWhenIdle(false);
    // The idle demotion waits 200 ms. At 199 ms the policy is unchanged, and the last millisecond
    // switches it to accessory.
    time.advance(199ms);
    EXPECT_EQ(policy.policy(), Policy::regular);
    time.advance(1ms);
    EXPECT_EQ(policy.policy(), Policy::accessory);
}

TEST(ActivationPolicyController, PanelsDoNotCountAsOrdinaryWindows)
{
    // A frameless tool window counts as a panel, not an ordinary window. A plain top-level widget
    // does count.
    QWidget hud(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    hud.show();
    EXPECT_FALSE(ActivationPolicyController::anyOrdinaryWindowShown());
    QWidget onboarding;
    onboarding.show();
    EXPECT_TRUE(ActivationPolicyController::anyOrdinaryWindowShown());
}
