/*
 * Builds the consent page shown after an account was created: a heading, a terms sentence that
 * carries links only when both page addresses can be written into Markdown, a checkable marketing
 * row, and a Continue button with a busy bar. Clicking the row flips `m_marketingChecked` and
 * marks it touched; Continue locks out further submissions, takes a snapshot of both flags and
 * passes them to a coroutine that waits for the consent service, if one is set, before it clears
 * the busy state and runs `onContinue`. `render()` is the one place that maps the three flags onto
 * the widgets, so every state change ends by calling it.
 */
#include "Quorvane/onboarding/views/SIWAConsentConfirmView.h"

#include "Quorvane/account/SignupConsentService.h"
#include "Quorvane/onboarding/views/OnboardingBrandMark.h"
#include "Quorvane/onboarding/views/OnboardingStyle.h"
#include "Quorvane/ui/Theme.h"
#include "platform/UrlOpener.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// A button whose whole row (symbol and wrapping label) takes the click; its children draw it.
class CheckRow final : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;

protected:
    // Paints nothing, so only the symbol and text labels in its layout are visible, while the row
    // itself stays focusable, checkable and clickable.
    void paintEvent(QPaintEvent *) override { }
};

// An address that may stand inside a Markdown link's parentheses unchanged.
bool linkable(const QUrl &url)
{
    // An address that is not a web address is refused before its text is examined.
    if (!platform::UrlOpener::isWebAddress(url))
        return false;
    const QString text = url.toString(QUrl::FullyEncoded);
    // This checks the same fully encoded text that `termsMarkdown` writes between the parentheses,
    // because a bracket or a space there would end the link target early.
    return !text.contains(QLatin1Char('(')) && !text.contains(QLatin1Char(')')) && !text.contains(QLatin1Char(' '));
}

} // namespace

// Either both links are produced or neither is. For example, a privacy address containing ")"
// yields nullopt, and the constructor then shows `termsFallback` as plain text.
std::optional<QString> SIWAConsentConfirmView::termsMarkdown(const QUrl &terms, const QUrl &privacy)
{
    if (!linkable(terms) || !linkable(privacy))
        return std::nullopt;
    return QStringLiteral("By creating an account you agree to the [Terms of Service](%1) and [Privacy Policy](%2)")
        .arg(terms.toString(QUrl::FullyEncoded), privacy.toString(QUrl::FullyEncoded));
}

SIWAConsentConfirmView::SIWAConsentConfirmView(
    OnboardingServices services, std::function<void()> onContinue, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_onContinue(std::move(onContinue))
    , m_marketingChecked(m_services.currentLocale().territory() == QLocale::UnitedStates)
{
    setObjectName(QStringLiteral("consentPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 0, 28, 0);
    layout->setSpacing(24);
    layout->addStretch(1);
    layout->addWidget(new OnboardingBrandMark(48, this), 0, Qt::AlignHCenter);

    QLabel *heading = OnboardingStyle::label(
        title, QStringLiteral("consentTitle"), Theme::font(28, QFont::Bold), OnboardingStyle::white(), this);
    heading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(heading);

    auto *terms = new QLabel(this);
    terms->setObjectName(QStringLiteral("termsLabel"));
    terms->setWordWrap(true);
    terms->setAlignment(Qt::AlignHCenter);
    terms->setFont(Theme::font(12));
    terms->setContentsMargins(12, 0, 12, 0);
    // Colours through the palette, not a style sheet: a style sheet would reset the links' colour.
    QPalette colours = terms->palette();
    colours.setColor(QPalette::WindowText, OnboardingStyle::white(0.68));
    colours.setColor(QPalette::Text, OnboardingStyle::white(0.68));
    colours.setColor(QPalette::Link, Theme::accent());
    terms->setPalette(colours);
    const QUrl termsUrl = m_services.page(QStringLiteral("/terms/quorvane"));
    const QUrl privacyUrl = m_services.page(QStringLiteral("/privacy/quorvane"));
    if (const std::optional<QString> markdown = termsMarkdown(termsUrl, privacyUrl)) {
        // The Markdown parsed into a document whose links take the accent colour (a label draws
        // links in the application's link colour, unreadable on this background).
        QTextDocument document;
        document.setMarkdown(*markdown, QTextDocument::MarkdownNoHTML);
        // Walks every fragment of every block and recolours only the anchor fragments. Merging
        // keeps each link's target and changes only its foreground.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                QTextFragment fragment = it.fragment();
                if (!fragment.charFormat().isAnchor())
                    continue;
                // The cursor selects exactly the fragment's span, from its position up to its
                // position plus its length.
                QTextCursor link(&document);
                link.setPosition(fragment.position());
                link.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                QTextCharFormat format;
                format.setForeground(Theme::accent());
                link.mergeCharFormat(format);
            }
        }
        terms->setTextFormat(Qt::RichText);
        // The HTML export carries the merged accent colour into the label's rich text.
        terms->setText(document.toHtml());
        terms->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        // A configured link service takes precedence. Without one, only web addresses go to the
        // desktop, and anything else is ignored.
        connect(terms, &QLabel::linkActivated, this, [this](const QString &link) {
            const QUrl url(link);
            if (m_services.links)
                m_services.links->open(url);
            else if (platform::UrlOpener::isWebAddress(url))
                QDesktopServices::openUrl(url);
        });
    } else {
        // Plain text, so the fallback sentence is shown literally.
        terms->setTextFormat(Qt::PlainText);
        terms->setText(termsFallback);
    }
    layout->addWidget(terms);

    m_marketingBox = new CheckRow(this);
    m_marketingBox->setObjectName(QStringLiteral("marketingBox"));
    m_marketingBox->setCheckable(true);
    m_marketingBox->setAccessibleName(marketingLabel);
    m_marketingBox->setCursor(Qt::PointingHandCursor);
    m_marketingBox->setFocusPolicy(Qt::StrongFocus);
    auto *row = new QHBoxLayout(m_marketingBox);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(12);
    m_marketingSymbol = new QLabel(m_marketingBox);
    m_marketingSymbol->setObjectName(QStringLiteral("marketingSymbol"));
    m_marketingSymbol->setFixedSize(18, 18);
    row->addWidget(m_marketingSymbol, 0, Qt::AlignTop);
    row->addWidget(OnboardingStyle::label(marketingLabel, QStringLiteral("marketingText"), Theme::font(12),
                       OnboardingStyle::white(0.92), m_marketingBox),
        1);
    // The checkable button toggles its own state first. `toggleMarketing` then flips the flag, and
    // `render` writes the flag back through `setChecked`, so `m_marketingChecked` remains the
    // source of truth.
    connect(m_marketingBox, &QAbstractButton::clicked, this, &SIWAConsentConfirmView::toggleMarketing);
    layout->addWidget(m_marketingBox);

    // The button has no text of its own. Its layout centres the busy bar and the label between two
    // stretches.
    m_continue = OnboardingStyle::prominentButton(QString(), QStringLiteral("continueButton"), this);
    m_continue->setAccessibleName(QStringLiteral("Continue"));
    m_continue->setMinimumHeight(36);
    auto *label = new QHBoxLayout(m_continue);
    label->setContentsMargins(12, 0, 12, 0);
    label->setSpacing(8);
    label->addStretch(1);
    auto *progress = new QProgressBar(m_continue);
    progress->setObjectName(QStringLiteral("continueProgress"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator, which `render` shows only
    // while submitting.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(28, 5);
    m_progress = progress;
    label->addWidget(progress, 0, Qt::AlignVCenter);
    QLabel *text = OnboardingStyle::label(QStringLiteral("Continue"), QStringLiteral("continueText"),
        Theme::font(Theme::TextStyle::Headline), Qt::white, m_continue);
    text->setWordWrap(false);
    // Mouse events pass through the label so that clicks on the word reach the button.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->addWidget(text);
    label->addStretch(1);
    connect(m_continue, &QPushButton::clicked, this, &SIWAConsentConfirmView::continueTapped);
    layout->addWidget(m_continue);
    layout->addStretch(1);

    // Applies the initial tick state and the idle button before the page is first shown.
    render();
}

void SIWAConsentConfirmView::toggleMarketing()
{
    // Once set, `touched` stays true, even if a second click restores the original tick.
    m_touched = true;
    m_marketingChecked = !m_marketingChecked;
    render();
}

void SIWAConsentConfirmView::continueTapped()
{
    // Ignores repeated clicks while a submission is waiting; `render` also disables the button for
    // that period.
    if (m_submitting)
        return;
    m_submitting = true;
    render();
    // The box's state goes out as it is now; later clicks no longer change what is recorded.
    (void)submit(m_marketingChecked, m_touched);
}

QCoro::Task<> SIWAConsentConfirmView::submit(bool marketingChecked, bool touched)
{
    // After the await the view may have been destroyed. The guarded pointer is taken beforehand,
    // and no member is touched once it has gone null.
    QPointer<SIWAConsentConfirmView> self(this);
    // Without a consent service nothing is awaited, and the flow continues at once.
    if (SignupConsentService *consent = m_services.consent)
        co_await consent->submit(m_services.bridge, marketingChecked, touched);
    if (!self)
        co_return;
    m_submitting = false;
    render();
    // `onContinue` runs only after the consent call has returned and the view has survived it. An
    // empty callback is skipped.
    if (m_onContinue)
        m_onContinue();
}

void SIWAConsentConfirmView::render()
{
    // The current pixel ratio keeps the 18-pixel checkbox symbol sharp on high-density screens.
    const qreal ratio = devicePixelRatioF();
    m_marketingSymbol->setPixmap(m_marketingChecked
            ? Theme::symbolPixmap(Theme::Symbol::CheckboxOn, Theme::accent(), 18, ratio)
            : Theme::symbolPixmap(Theme::Symbol::CheckboxOff, OnboardingStyle::white(0.55), 18, ratio));
    m_marketingBox->setChecked(m_marketingChecked);
    m_continue->setEnabled(!m_submitting);
    m_progress->setVisible(m_submitting);
}

} // namespace quorvane
