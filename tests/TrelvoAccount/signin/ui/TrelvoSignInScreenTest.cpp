/*
 * Tests the sign-in screen and its window sizing. A fixture builds one screen from fixed content
 * and a URL opener that records what it opens, then finds child widgets by object name. The tests
 * check which parts each phase shows or enables, that error text stays plain, and that taps,
 * cancel, retry and footer links emit signals or open pages. They also check that the footer is
 * drawn like the value line. Free tests cover a header without an icon, phase equality and the
 * size rule based on the work area.
 */
#include "TrelvoAccount/signin/ui/TrelvoSignInScreen.h"
#include "TrelvoAccount/signin/ui/TrelvoProviderButtons.h"
#include "TrelvoAccount/signin/ui/TrelvoWindowSizing.h"
#include "platform/fake/RecordingUrlOpener.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

using namespace trelvo;
using Hint = OAuthDriver::ProviderHint;
using Phase = TrelvoSignInScreen::Phase;

namespace {

// Builds the content every screen here starts from; passing false leaves appIcon unset, and the
// two URLs are the ones the footer test expects to see opened.
TrelvoSignInScreen::Content content(bool withIcon = true)
{
    TrelvoSignInScreen::Content c;
    if (withIcon) {
        QPixmap icon(32, 32);
        icon.fill(Qt::red);
        c.appIcon = QIcon(icon);
    }
    c.appName = QStringLiteral("Quorvane");
    c.valueProp = QStringLiteral("Say it.");
    c.privacyURL = QUrl(QStringLiteral("https://example.test/privacy/quorvane"));
    c.termsURL = QUrl(QStringLiteral("https://example.test/terms/quorvane"));
    return c;
}

class SignInScreenTest : public ::testing::Test
{
protected:
    // Finds a descendant by object name; a missing name is logged as a non-fatal failure tagged
    // with the name, and the lookup result is returned as is.
    template <typename T = QWidget> T *control(const char *name)
    {
        T *found = screen.findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Shown within the screen (the screen itself is not on screen in these tests).
    bool shown(const char *name) { return control(name)->isVisibleTo(&screen); }

    // Declared before screen, so it is constructed first and destroyed last, since the screen is
    // given its address.
    quorvane::platform::RecordingUrlOpener links;
    TrelvoSignInScreen screen { content(), &links };
};

} // namespace

TEST_F(SignInScreenTest, EachPhaseShowsItsPartOfTheCard)
{
    struct Case {
        const char *name;
        Phase phase;
        bool cancelAvailable;
        bool error, buttons, buttonsEnabled, cancel, progress, offline;
    };
    // Columns after the phase: cancel availability, then whether the error label and Apple button
    // are shown, whether the provider buttons are enabled, and whether cancel, progress row and
    // offline card are shown. Busy keeps the buttons visible but disabled, and cancel appears only
    // when it is available.
    const Case cases[] = {
        { "ready", Phase::ready(), true, false, true, true, false, false, false },
        { "error", Phase::error(QStringLiteral("Nope.")), true, true, true, true, false, false, false },
        { "empty error", Phase::error(QString()), true, true, true, true, false, false, false },
        { "busy", Phase::busy(), true, false, true, false, true, true, false },
        { "busy, no cancel", Phase::busy(), false, false, true, false, false, true, false },
        { "offline", Phase::offline(), true, false, false, false, false, false, true },
    };
    // All cases reuse one screen in order, so each setPhase must set every part's visibility
    // whatever phase came before.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        screen.setCancelAvailable(c.cancelAvailable);
        screen.setPhase(c.phase);
        EXPECT_EQ(shown("errorLabel"), c.error);
        EXPECT_EQ(shown("appleButton"), c.buttons);
        for (const char *button : { "appleButton", "googleButton", "emailButton" }) {
            // Enabled state is checked only when the buttons are expected to be visible.
            if (c.buttons) {
                EXPECT_EQ(control(button)->isEnabled(), c.buttonsEnabled) << button;
            }
        }
        EXPECT_EQ(shown("cancelSignInButton"), c.cancel);
        EXPECT_EQ(shown("progressRow"), c.progress);
        EXPECT_EQ(shown("offlineCard"), c.offline);
    }
    // The progress text is built from the content's appName followed by an ellipsis.
    EXPECT_EQ(control<QLabel>("progressLabel")->text(), QStringLiteral("Signing in to Quorvane\u2026"));
}

TEST_F(SignInScreenTest, ErrorMessagesArePlainText)
{
    // The message holds markup and a link, and the label must show it verbatim rather than render
    // it.
    const QString message = QStringLiteral("<b>server</b> said <a href=\"x\">no</a>");
    screen.setPhase(Phase::error(message));
    auto *label = control<QLabel>("errorLabel");
    EXPECT_EQ(label->text(), message);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->accessibleName(), message);
    EXPECT_EQ(control<QLabel>("appNameLabel")->textFormat(), Qt::PlainText);
}

TEST_F(SignInScreenTest, TapsReportTheProviderOnlyWhileNotBusy)
{
    // Each emission carries the tapped provider as its first argument, in click order.
    QSignalSpy taps(&screen, &TrelvoSignInScreen::providerTapped);
    control<QPushButton>("appleButton")->click();
    control<QPushButton>("googleButton")->click();
    control<QPushButton>("emailButton")->click();
    ASSERT_EQ(taps.size(), 3);
    EXPECT_EQ(taps[0][0].value<Hint>(), Hint::apple);
    EXPECT_EQ(taps[1][0].value<Hint>(), Hint::google);
    EXPECT_EQ(taps[2][0].value<Hint>(), Hint::email);

    screen.setCancelAvailable(true);
    screen.setPhase(Phase::busy());
    // While busy a click emits nothing, so the count stays at 3.
    control<QPushButton>("googleButton")->click();
    EXPECT_EQ(taps.size(), 3);
    // Only the Apple button fades while busy; the others keep their look.
    auto *fade = qobject_cast<QGraphicsOpacityEffect *>(control("appleButton")->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_DOUBLE_EQ(fade->opacity(), 0.55);
    EXPECT_EQ(control("googleButton")->graphicsEffect(), nullptr);

    QSignalSpy cancels(&screen, &TrelvoSignInScreen::cancelRequested);
    control<QPushButton>("cancelSignInButton")->click();
    EXPECT_EQ(cancels.size(), 1);
}

TEST_F(SignInScreenTest, RetryReportsOnlyWhenTheHostCanRetry)
{
    // While retry is unavailable a click emits nothing; after setRetryAvailable(true) the same
    // click emits once.
    QSignalSpy retries(&screen, &TrelvoSignInScreen::retryRequested);
    screen.setPhase(Phase::offline());
    control<QPushButton>("retryButton")->click();
    EXPECT_EQ(retries.size(), 0);
    screen.setRetryAvailable(true);
    control<QPushButton>("retryButton")->click();
    EXPECT_EQ(retries.size(), 1);
}

TEST_F(SignInScreenTest, FooterLinksOpenTheHostsPages)
{
    auto *footer = control<QLabel>("footerLabel");
    // The footer's link targets "privacy" and "terms" map to the content's privacy and terms URLs,
    // which are opened in that order.
    Q_EMIT footer->linkActivated(QStringLiteral("privacy"));
    Q_EMIT footer->linkActivated(QStringLiteral("terms"));
    EXPECT_EQ(links.opened(),
        (QList<QUrl> { QUrl(QStringLiteral("https://example.test/privacy/quorvane")),
            QUrl(QStringLiteral("https://example.test/terms/quorvane")) }));
}

TEST_F(SignInScreenTest, TheFooterIsDrawnInTheSecondaryColourAsThePitchIs)
{
    // The strongest opacity of the text drawn on nothing: the colour's own, where a stroke covers
    // a whole pixel.
    const auto strongestAlpha = [](QWidget *label) {
        const QImage image = label->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        int strongest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
        return strongest;
    };
    // Shown at its natural size so the labels get real geometry before they are grabbed.
    screen.resize(520, 640);
    screen.show();
    const int pitch = strongestAlpha(control("valuePropLabel"));
    // 0.6 * 255 rounds to 153, so the value line's strongest alpha must fall within 145 to 161,
    // and the footer must be within 8 of it.
    EXPECT_NEAR(pitch, qRound(0.6 * 255), 8);
    EXPECT_NEAR(strongestAlpha(control("footerLabel")), pitch, 8);
}

TEST(SignInScreen, WithoutAnIconTheHeaderStartsWithTheName)
{
    // Without an icon the label is never created, not merely hidden.
    TrelvoSignInScreen screen(content(false));
    EXPECT_EQ(screen.findChild<QLabel *>(QStringLiteral("appIconLabel")), nullptr);
    TrelvoSignInScreen withIcon(content(true));
    EXPECT_NE(withIcon.findChild<QLabel *>(QStringLiteral("appIconLabel")), nullptr);
}

TEST(SignInScreen, PhasesCompareByKindAndErrorMessage)
{
    // Phases compare by kind and message, so an error with an empty message still differs from
    // ready.
    EXPECT_EQ(Phase::error(QStringLiteral("a")), Phase::error(QStringLiteral("a")));
    EXPECT_NE(Phase::error(QStringLiteral("a")), Phase::error(QStringLiteral("b")));
    EXPECT_NE(Phase::error(QString()), Phase::ready());
    EXPECT_EQ(Phase::busy(), Phase::busy());
}

TEST(WindowSizing, TheSignInWindowFitsNinetyTwoPercentOfASmallerWorkArea)
{
    using Step = TrelvoWindowSizing::WindowStep;
    // Each side is the smaller of the natural 520x640 and 92% of the work area. For 1000x600 that
    // gives 520 and 552; for 400x900 it gives 368 and 640. A work area with a zero side falls back
    // to the natural size.
    const struct {
        QSize workArea;
        QSize expected;
    } cases[] = {
        { { 1000, 600 }, { 520, 552 } },
        { { 400, 900 }, { 368, 640 } },
        { { 2560, 1440 }, { 520, 640 } },
        { { 0, 0 }, { 520, 640 } },
        { { 1000, 0 }, { 520, 640 } },
    };
    for (const auto &c : cases)
        EXPECT_EQ(TrelvoWindowSizing::preferredWindowSize(c.workArea, Step::signIn), c.expected) << c.workArea.width();
    // A null screen also yields the natural size.
    EXPECT_EQ(
        TrelvoWindowSizing::preferredWindowSize(static_cast<const QScreen *>(nullptr), Step::signIn), QSize(520, 640));
    EXPECT_EQ(TrelvoWindowSizing::windowStep(QStringLiteral("signIn")), Step::signIn);
    // A name that is not a known step maps to no step.
    EXPECT_EQ(TrelvoWindowSizing::windowStep(QStringLiteral("consent")), std::nullopt);
    EXPECT_EQ(TrelvoSignInScreen::naturalWindowSize, QSize(520, 640));
}
