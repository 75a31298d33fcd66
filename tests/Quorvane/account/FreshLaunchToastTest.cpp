#include "Quorvane/account/FreshLaunchToast.h"

#include "tests/Quorvane/account/AccountHarness.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QSignalSpy>

using namespace quorvane;
using namespace quorvane::test;
using namespace std::chrono_literals;

namespace {

struct ToastFixture {
    ToastFixture() { settings.resize(600, 400); }

    [[nodiscard]] QWidget *notice() const
    {
        return toast.findChild<QWidget *>(QStringLiteral("freshLaunchToastNotice"));
    }

    AccountHarness account;
    QWidget settings;
    FreshLaunchToast toast { account.bridge.get(), account.time, &settings };
};

} // namespace

TEST(FreshLaunchToast, ShowsOnceForThreeSecondsWhenAppearingJustAfterARestore)
{
    ToastFixture f;
    f.account.bridge->setDidJustRestore(true);
    QSignalSpy changes(&f.toast, &FreshLaunchToast::noticeShownChanged);
    f.settings.show();

    EXPECT_TRUE(f.toast.isNoticeShown());
    EXPECT_TRUE(f.notice()->isVisible());
    EXPECT_FALSE(f.account.bridge->didJustRestore()) << "the flag is consumed at once";
    auto *text = f.toast.findChild<QLabel *>(QStringLiteral("freshLaunchToastText"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Quorvane restored your session."));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);

    // The window is closed and opened again within the 3 s: still one notice.
    f.settings.hide();
    f.account.time.advance(1s);
    f.settings.show();
    EXPECT_EQ(changes.count(), 1);

    f.account.time.advance(1999ms);
    EXPECT_TRUE(f.toast.isNoticeShown());
    f.account.time.advance(1ms);
    EXPECT_FALSE(f.toast.isNoticeShown());
    EXPECT_FALSE(f.notice()->isVisible());
    EXPECT_EQ(changes.count(), 2);

    // Opening Settings later shows nothing.
    f.settings.hide();
    f.settings.show();
    EXPECT_FALSE(f.toast.isNoticeShown());
}

TEST(FreshLaunchToast, AppearsWhenTheFlagRisesWhileOnScreenAndNeverWithoutIt)
{
    ToastFixture f;
    f.settings.show();
    EXPECT_FALSE(f.toast.isNoticeShown());

    f.account.storeSession();
    (void)runTask(f.account.bridge->restore());
    EXPECT_TRUE(f.toast.isNoticeShown());
    EXPECT_FALSE(f.account.bridge->didJustRestore());
}

TEST(FreshLaunchToast, CoversItsParentBottomTrailingAndLetsClicksThrough)
{
    ToastFixture f;
    f.account.bridge->setDidJustRestore(true);
    f.settings.show();
    EXPECT_TRUE(f.toast.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(f.toast.geometry(), f.settings.rect());
    f.settings.resize(800, 500);
    EXPECT_EQ(f.toast.geometry(), f.settings.rect());

    f.toast.layout()->activate();
    const QRect notice = f.notice()->geometry();
    EXPECT_EQ(f.toast.width() - notice.right() - 1, 18);
    EXPECT_EQ(f.toast.height() - notice.bottom() - 1, 18);
}
