/*
 * Assembles the sign-in page as a scrolling column. At the top is a header with the optional
 * rounded app icon, the name and the pitch. In the middle is a width-capped card that switches
 * between the provider card (error line, provider buttons, progress row) and an offline card with
 * Retry. At the bottom is a footer with privacy and terms links. All widgets are built once in the
 * constructor. Later state arrives through `setPhase`, `setCancelAvailable` and
 * `setRetryAvailable`, and `render` shows, hides and fills the parts according to the phase kind.
 * Provider taps and cancel requests are forwarded from `TrelvoProviderButtons`, and footer links
 * open through `UrlOpener` or desktop services.
 */
#include "TrelvoAccount/signin/ui/TrelvoSignInScreen.h"

#include "TrelvoAccount/signin/ui/SignInArtwork.h"
#include "TrelvoAccount/signin/ui/TrelvoProviderButtons.h"
#include "platform/UrlOpener.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace trelvo {

namespace {

// Logical pixels. The header icon is a 96-pixel square with 22-pixel corners, and the card is
// never wider than 360.
constexpr int iconSide = 96;
constexpr int iconRadius = 22;
constexpr int cardMaxWidth = 360;

// Builds a centred, wrapping label on a transparent background, coloured through a style sheet.
QLabel *textLabel(const QString &text, const char *objectName, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(objectName));
    // Host and server texts are never interpreted as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(SignInArtwork::css(colour)));
    return label;
}

// Scales only the alpha: the secondary colour's 0.6 times 0.35 gives 0.21.
QColor scaled(QColor colour, double factor)
{
    colour.setAlphaF(float(colour.alphaF() * factor));
    return colour;
}

// `icon` scaled to fit the header's square and clipped to its rounded corners.
QPixmap roundedIcon(const QIcon &icon, qreal devicePixelRatio)
{
    // The icon may return a smaller pixmap or one of another aspect ratio, so it is fitted below
    // rather than drawn at full size.
    const QPixmap source = icon.pixmap(QSize(iconSide, iconSide), devicePixelRatio);
    QPixmap image(QSize(iconSide, iconSide) * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, iconSide, iconSide), iconRadius, iconRadius);
    painter.setClipPath(clip);
    // A source 96 wide and 48 tall (logical) is drawn at (0, 24), centred vertically, with the
    // rounded clip trimming its corners.
    const QSizeF fitted = source.deviceIndependentSize().scaled(QSizeF(iconSide, iconSide), Qt::KeepAspectRatio);
    painter.drawPixmap(QRectF(QPointF((iconSide - fitted.width()) / 2, (iconSide - fitted.height()) / 2), fitted),
        source, QRectF(QPointF(0, 0), QSizeF(source.size())));
    return image;
}

// A spacer that takes its share of the spare height within `minimum` and `maximum`.
QWidget *spacer(int minimum, int maximum, QWidget *parent)
{
    // With an Expanding policy, the spacer grows into spare height but stays between its two
    // limits.
    auto *space = new QWidget(parent);
    space->setMinimumHeight(minimum);
    space->setMaximumHeight(maximum);
    space->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    return space;
}

} // namespace

TrelvoSignInScreen::TrelvoSignInScreen(Content content, quorvane::platform::UrlOpener *links, QWidget *parent)
    : QWidget(parent)
    , m_content(std::move(content))
    , m_links(links)
{
    setObjectName(QStringLiteral("signInScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // Content taller than the window scrolls; otherwise the footer stays at the bottom.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("signInScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Sizes the page to the viewport, so the spacers can spread the content over the window's
    // height. Content taller than the viewport overflows it instead.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    outer->addWidget(scroll);

    auto *page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("signInPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(0);
    // The top spacer shares spare height with the bottom one, but stops growing at 96.
    column->addWidget(spacer(24, 96, page), 1);

    auto *main = new QVBoxLayout;
    main->setSpacing(36);
    main->addWidget(buildHeader());
    auto *cardRow = new QHBoxLayout;
    cardRow->addStretch(1);
    // The stretch of 1000 against 1 gives the card nearly all the width up to its 360 cap. The
    // side stretches then centre it.
    cardRow->addWidget(buildCard(), 1000);
    cardRow->addStretch(1);
    main->addLayout(cardRow);
    column->addLayout(main);

    // The bottom spacer has no cap, so once the top spacer reaches 96 the rest goes here, pushing
    // the footer to the bottom.
    column->addWidget(spacer(24, QWIDGETSIZE_MAX, page), 1);
    column->addWidget(buildFooter(), 0, Qt::AlignHCenter);
    scroll->setWidget(page);
    // Transparent (the scroll area fills the widget it takes): the host's background shows through.
    page->setAutoFillBackground(false);
    // The viewport would otherwise paint its own background over the host's.
    scroll->viewport()->setAutoFillBackground(false);

    // Runs once every part `render` touches exists, so the initial phase is applied before the
    // screen is first shown.
    render();
}

QWidget *TrelvoSignInScreen::buildHeader()
{
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("signInHeader"));
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    // Without an icon, no label is created and the name sits at the top of the header.
    if (!m_content.appIcon.isNull()) {
        auto *icon = new QLabel(header);
        icon->setObjectName(QStringLiteral("appIconLabel"));
        // Drawn at the pixel ratio the widget has at build time.
        icon->setPixmap(roundedIcon(m_content.appIcon, devicePixelRatioF()));
        icon->setFixedSize(iconSide, iconSide);
        layout->addWidget(icon, 0, Qt::AlignHCenter);
    }
    const TrelvoProviderButtonStyle &style = m_content.style;
    layout->addWidget(
        textLabel(m_content.appName, "appNameLabel", SignInArtwork::font(28, QFont::Bold), style.title(), header));
    layout->addWidget(
        textLabel(m_content.valueProp, "valuePropLabel", SignInArtwork::font(15), style.secondary(), header));
    return header;
}

QWidget *TrelvoSignInScreen::buildCard()
{
    const TrelvoProviderButtonStyle &style = m_content.style;
    auto *card = new QWidget(this);
    card->setObjectName(QStringLiteral("signInCard"));
    card->setMaximumWidth(cardMaxWidth);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);

    m_providerCard = new QWidget(card);
    m_providerCard->setObjectName(QStringLiteral("providerCard"));
    auto *layout = new QVBoxLayout(m_providerCard);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    // Starts empty; `render` sets the phase message and shows the label only for the error kind.
    m_error = textLabel({}, "errorLabel", SignInArtwork::font(13, QFont::Medium), style.error(), m_providerCard);
    layout->addWidget(m_error);

    m_buttons = new TrelvoProviderButtons(style, m_providerCard);
    connect(m_buttons, &TrelvoProviderButtons::providerTapped, this, &TrelvoSignInScreen::providerTapped);
    connect(m_buttons, &TrelvoProviderButtons::cancelRequested, this, &TrelvoSignInScreen::cancelRequested);
    layout->addWidget(m_buttons);

    m_progress = new QWidget(m_providerCard);
    m_progress->setObjectName(QStringLiteral("progressRow"));
    // The same text is the row's accessible name and its visible label.
    const QString progressText = QStringLiteral("Signing in to %1\u2026").arg(m_content.appName);
    m_progress->setAccessibleName(progressText);
    auto *progressLayout = new QHBoxLayout(m_progress);
    progressLayout->setContentsMargins(0, 2, 0, 0);
    progressLayout->setSpacing(8);
    auto *indicator = new QProgressBar(m_progress);
    indicator->setObjectName(QStringLiteral("progressIndicator"));
    // A range of 0 to 0 makes the progress bar an indeterminate busy indicator.
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedSize(40, 6);
    progressLayout->addStretch(1);
    progressLayout->addWidget(indicator, 0, Qt::AlignVCenter);
    QLabel *label = textLabel(progressText, "progressLabel", SignInArtwork::font(13), style.secondary(), m_progress);
    // Kept on one line beside the indicator; the stretches on each side centre the pair.
    label->setWordWrap(false);
    progressLayout->addWidget(label);
    progressLayout->addStretch(1);
    layout->addWidget(m_progress);
    cardLayout->addWidget(m_providerCard);

    m_offline = buildOfflineCard();
    // Moved into the card so it sits in the same column as the provider card, and `render` shows
    // only one of the two.
    m_offline->setParent(card);
    cardLayout->addWidget(m_offline);
    return card;
}

QFrame *TrelvoSignInScreen::buildOfflineCard()
{
    const TrelvoProviderButtonStyle &style = m_content.style;
    auto *card = new QFrame(this);
    card->setObjectName(QStringLiteral("offlineCard"));
    card->setStyleSheet(QStringLiteral("QFrame#offlineCard { border: 1px solid %1; border-radius: 16px; }")
                            .arg(SignInArtwork::css(scaled(style.secondary(), 0.35))));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto *symbol = new QLabel(card);
    symbol->setObjectName(QStringLiteral("offlineSymbol"));
    symbol->setPixmap(SignInArtwork::symbol(QStringLiteral("wifi-slash"), style.secondary(), 26, devicePixelRatioF()));
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    layout->addWidget(textLabel(QStringLiteral("Can't reach Trelvo"), "offlineHeading",
        SignInArtwork::font(16, QFont::DemiBold), style.title(), card));
    layout->addWidget(textLabel(QStringLiteral("Check your connection and try again."), "offlineMessage",
        SignInArtwork::font(13), style.secondary(), card));

    auto *retry = new QPushButton(QStringLiteral("Retry"), card);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setAccessibleName(QStringLiteral("Retry"));
    retry->setFont(SignInArtwork::font(14, QFont::DemiBold));
    retry->setMinimumHeight(44);
    retry->setCursor(Qt::PointingHandCursor);
    retry->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 12px; }")
            .arg(SignInArtwork::css(style.accent()), SignInArtwork::css(style.accentText())));
    // Availability is checked at click time: the Retry button stays enabled, but clicks are
    // dropped while retry is unavailable.
    connect(retry, &QPushButton::clicked, this, [this]() {
        if (m_retryAvailable)
            Q_EMIT retryRequested();
    });
    layout->addSpacing(4);
    layout->addWidget(retry);
    return card;
}

QLabel *TrelvoSignInScreen::buildFooter()
{
    // The secondary colour is already at its 60 %: the links are no fainter than the pitch.
    const QString colour = SignInArtwork::css(m_content.style.secondary());
    // The href holds only a key ("privacy" or "terms") that `openLink` resolves, not an address.
    const QString link = QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3</a>");
    auto *footer = new QLabel(this);
    footer->setObjectName(QStringLiteral("footerLabel"));
    footer->setFont(SignInArtwork::font(12));
    footer->setTextFormat(Qt::RichText);
    footer->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    // The addresses stay out of the markup; the label only says which link was chosen.
    footer->setText(link.arg(QStringLiteral("privacy"), colour, QStringLiteral("Privacy Policy"))
        + QStringLiteral("&nbsp;&nbsp;\u00b7&nbsp;&nbsp;")
        + link.arg(QStringLiteral("terms"), colour, QStringLiteral("Terms of Service")));
    // `linkActivated` delivers the href key to `openLink`.
    footer->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(footer, &QLabel::linkActivated, this, &TrelvoSignInScreen::openLink);
    return footer;
}

void TrelvoSignInScreen::openLink(const QString &which)
{
    // Any key other than "privacy" selects the terms address.
    const QUrl url = which == QLatin1String("privacy") ? m_content.privacyURL : m_content.termsURL;
    // An injected opener takes every link. Without one, the URL goes to desktop services only if
    // `isWebAddress` accepts it.
    if (m_links)
        m_links->open(url);
    else if (quorvane::platform::UrlOpener::isWebAddress(url))
        QDesktopServices::openUrl(url);
}

void TrelvoSignInScreen::setPhase(const Phase &phase)
{
    // Equal phases cause no re-render.
    if (phase == m_phase)
        return;
    m_phase = phase;
    render();
}

void TrelvoSignInScreen::setCancelAvailable(bool available)
{
    if (available == m_cancelAvailable)
        return;
    m_cancelAvailable = available;
    render();
}

// Does not re-render, because the flag is read only when Retry is clicked.
void TrelvoSignInScreen::setRetryAvailable(bool available)
{
    m_retryAvailable = available;
}

void TrelvoSignInScreen::render()
{
    using Kind = Phase::Kind;
    const Kind kind = m_phase.kind();
    // The offline card and the provider card are mutually exclusive.
    m_offline->setVisible(kind == Kind::offline);
    m_providerCard->setVisible(kind != Kind::offline);
    m_error->setVisible(kind == Kind::error);
    // The message is set in every phase but is visible only for the error kind.
    m_error->setText(m_phase.message());
    m_error->setAccessibleName(m_phase.message());
    m_buttons->setBusy(kind == Kind::busy);
    // The screen's cancel flag reaches the buttons only while busy.
    m_buttons->setCancelAvailable(kind == Kind::busy && m_cancelAvailable);
    m_progress->setVisible(kind == Kind::busy);
}

} // namespace trelvo
