#pragma once

#include "TrelvoAccount/signin/OAuthDriver.h"
#include "TrelvoAccount/signin/ui/TrelvoProviderButtonStyle.h"

#include <QIcon>
#include <QSize>
#include <QUrl>
#include <QWidget>

class QFrame;
class QLabel;
class QPushButton;

namespace quorvane::platform {
class UrlOpener;
}

namespace trelvo {

class TrelvoProviderButtons;

/// The host app's whole sign-in screen: its icon, name and pitch, a card with the provider
/// buttons (or an error above them, or their busy state with a progress line, or an offline notice
/// with Retry instead of them) and the legal links at the bottom. It holds no sign-in state: the
/// host sets the phase and answers the signals. Host texts are shown as plain text.
class TrelvoSignInScreen : public QWidget
{
    Q_OBJECT
public:
    /// What the card shows. Two `error` phases are equal when their messages are.
    class Phase
    {
    public:
        enum class Kind { error, ready, busy, offline };

        [[nodiscard]] static Phase error(QString message) { return { Kind::error, std::move(message) }; }
        [[nodiscard]] static Phase ready() { return { Kind::ready, {} }; }
        [[nodiscard]] static Phase busy() { return { Kind::busy, {} }; }
        [[nodiscard]] static Phase offline() { return { Kind::offline, {} }; }

        [[nodiscard]] Kind kind() const { return m_kind; }
        /// The error's message; empty for the other phases.
        [[nodiscard]] const QString &message() const { return m_message; }

        friend bool operator==(const Phase &, const Phase &) = default;

    private:
        Phase(Kind kind, QString message)
            : m_kind(kind)
            , m_message(std::move(message))
        { }
        Kind m_kind;
        QString m_message;
    };

    /// What the host shows; `appIcon` may be null (the header then starts with the name).
    struct Content {
        QIcon appIcon;
        QString appName;
        QString valueProp;
        TrelvoProviderButtonStyle style = TrelvoProviderButtonStyle::dark(QColor(0x0a, 0x84, 0xff));
        QUrl privacyURL;
        QUrl termsURL;
    };

    static constexpr QSize naturalWindowSize { 520, 640 };

    /// Links open through `links`, else the desktop's default browser; `links` must outlive the screen.
    explicit TrelvoSignInScreen(
        Content content, quorvane::platform::UrlOpener *links = nullptr, QWidget *parent = nullptr);

    void setPhase(const Phase &phase);
    [[nodiscard]] const Phase &phase() const { return m_phase; }
    /// Whether the host can cancel a sign-in in progress ("Cancel sign-in" while busy).
    void setCancelAvailable(bool available);
    /// Whether Retry on the offline card does anything.
    void setRetryAvailable(bool available);

    [[nodiscard]] TrelvoProviderButtons *providerButtons() const { return m_buttons; }

Q_SIGNALS:
    void providerTapped(trelvo::OAuthDriver::ProviderHint provider);
    void cancelRequested();
    void retryRequested();

private:
    QWidget *buildHeader();
    QWidget *buildCard();
    QFrame *buildOfflineCard();
    QLabel *buildFooter();
    void openLink(const QString &which);
    void render();

    Content m_content;
    quorvane::platform::UrlOpener *m_links = nullptr;
    Phase m_phase = Phase::ready();
    bool m_cancelAvailable = false;
    bool m_retryAvailable = false;

    QWidget *m_providerCard = nullptr;
    QLabel *m_error = nullptr;
    TrelvoProviderButtons *m_buttons = nullptr;
    QWidget *m_progress = nullptr;
    QFrame *m_offline = nullptr;
};

} // namespace trelvo
