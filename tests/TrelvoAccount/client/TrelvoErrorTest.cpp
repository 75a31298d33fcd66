/*
 * Checks the fixed user-facing text of each TrelvoError case and how equality treats the case and
 * its detail values. description() and what() must give the same text, with what() read back as
 * UTF-8.
 */
#include "TrelvoAccount/client/TrelvoError.h"

#include <gtest/gtest.h>

using namespace trelvo;

TEST(TrelvoError, EveryCaseHasItsFixedText)
{
    // The texts are UTF-16 literals because some contain an em dash, which separates the status
    // code from the detail.
    const struct {
        TrelvoError error;
        const char16_t *text;
    } cases[] = {
        { TrelvoError::serverError(500), u"Server error (500)." },
        { TrelvoError::serverError(503, QStringLiteral("client_throttled")),
            u"Server error (503 \u2014 client_throttled)." },
        { TrelvoError::serverError(500, QString()), u"Server error (500 \u2014 )." },
        { TrelvoError::malformedResponse(), u"Couldn't read the server response." },
        { TrelvoError::malformedResponse(QStringLiteral("TasResponse")),
            u"Couldn't read the server response (TasResponse)." },
        { TrelvoError::authorizationFailed(QStringLiteral("denied")), u"Sign-in failed: denied" },
        { TrelvoError::keychainFailure(-25300), u"Couldn't read your stored sign-in (-25300)." },
        { TrelvoError::clientKilled(QUrl(QStringLiteral("https://x.test/new"))),
            u"This version is no longer supported. Please update." },
        { TrelvoError::requiresUpgrade(QStringLiteral("2.4")), u"Please update to version 2.4 or later." },
        { TrelvoError::dpopUnavailable(QStringLiteral("sign_failed")),
            u"Device security key unavailable: sign_failed" },
        { TrelvoError::notSignedIn(), u"Sign in to continue." },
        { TrelvoError::sessionExpired(), u"Your session expired. Please sign in again." },
        { TrelvoError::networkUnavailable(), u"Can't reach the network. Try again." },
        { TrelvoError::authorizationCancelled(), u"Sign-in was cancelled." },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.description(), QString::fromUtf16(c.text));
        EXPECT_EQ(QString::fromUtf8(c.error.what()), QString::fromUtf16(c.text));
    }
}

TEST(TrelvoError, EqualityComparesCaseAndValues)
{
    EXPECT_EQ(TrelvoError::serverError(500, QStringLiteral("x")), TrelvoError::serverError(500, QStringLiteral("x")));
    // A detail given as an empty string is not the same as no detail. It still prints the dash, as
    // in the cases above, and compares unequal.
    EXPECT_FALSE(TrelvoError::serverError(500) == TrelvoError::serverError(500, QString()));
    EXPECT_FALSE(TrelvoError::serverError(500, QString()) == TrelvoError::serverError(500, QStringLiteral("x")));
    EXPECT_FALSE(TrelvoError::serverError(500) == TrelvoError::serverError(501));
    // clientKilled with and without a URL show the same text yet compare unequal, so equality
    // looks at the stored values and not just the description.
    EXPECT_FALSE(TrelvoError::clientKilled() == TrelvoError::clientKilled(QUrl(QStringLiteral("/x"))));
    EXPECT_FALSE(TrelvoError::sessionExpired() == TrelvoError::notSignedIn());
    EXPECT_EQ(TrelvoError::authorizationCancelled(), TrelvoError::authorizationCancelled());
}
