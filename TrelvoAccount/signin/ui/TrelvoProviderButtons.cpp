/*
 * Builds a column of the three provider buttons and a flat cancel link, coloured from a
 * `TrelvoProviderButtonStyle`. The constructor creates the widgets, then `applyStyle` sets the
 * style sheets and icons for the current pixel ratio, and `updateState` applies the busy and
 * cancel flags. The setters ignore unchanged values and otherwise rerun `updateState`. A screen
 * change reruns `applyStyle` so the icons are redrawn at the new density. Button clicks leave as
 * `providerTapped` with the button's hint, and the link as `cancelRequested`.
 */
#include "TrelvoAccount/signin/ui/TrelvoProviderButtons.h"

#include "TrelvoAccount/signin/ui/GoogleGGlyph.h"
#include "TrelvoAccount/signin/ui/SignInArtwork.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>

namespace trelvo {

namespace {

using Hint = OAuthDriver::ProviderHint;

// Together with the fixed vertical policy, each provider button is 48 pixels tall.
constexpr int providerHeight = 48;
// Applies only to the Apple button; the others rely on being disabled.
constexpr double busyAppleOpacity = 0.55;
// Multiplied into the link colour's alpha rather than set through an effect.
constexpr double cancelOpacity = 0.65;

// A filled rounded button whose colours stay the same when it is disabled: the busy state shows
// through the fade and the progress line, not through greyed-out buttons.
QString buttonSheet(const QColor &fill, const QColor &text, const std::optional<QColor> &border)
{
    const QString borderRule = border ? QStringLiteral("border: 1px solid %1;").arg(SignInArtwork::css(*border))
                                      : QStringLiteral("border: none;");
    const QString rules = QStringLiteral("background-color: %1; color: %2; %3 border-radius: 12px; padding: 0 12px;")
                              .arg(SignInArtwork::css(fill), SignInArtwork::css(text), borderRule);
    // Repeating the rules under `:disabled` keeps the style from greying the buttons while busy.
    return QStringLiteral("QPushButton { %1 } QPushButton:disabled { %1 }").arg(rules);
}

// The same picture when disabled: a busy screen keeps the marks in their colours.
QIcon steadyIcon(const QPixmap &pixmap)
{
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    // Without a Disabled pixmap, the icon would be generated greyed out when the button is
    // disabled.
    icon.addPixmap(pixmap, QIcon::Disabled);
    return icon;
}

QPushButton *providerButton(const QString &label, const char *objectName, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAccessibleName(label);
    button->setMinimumHeight(providerHeight);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFont(SignInArtwork::font(14, QFont::DemiBold));
    button->setCursor(Qt::PointingHandCursor);
    // Reachable by Tab, but clicking does not move focus onto the button.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

TrelvoProviderButtons::TrelvoProviderButtons(TrelvoProviderButtonStyle style, QWidget *parent)
    : QWidget(parent)
    , m_style(style)
{
    setObjectName(QStringLiteral("providerButtons"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    m_apple = providerButton(QStringLiteral("Sign in with Apple"), "appleButton", this);
    m_google = providerButton(QStringLiteral("Sign in with Google"), "googleButton", this);
    m_email = providerButton(QStringLiteral("Continue with email"), "emailButton", this);
    // Must be installed before `updateState`, which casts this effect and sets its opacity. The
    // button owns the effect.
    m_apple->setGraphicsEffect(new QGraphicsOpacityEffect(m_apple));
    const struct {
        QPushButton *button;
        Hint hint;
    } providers[] = { { m_apple, Hint::apple }, { m_google, Hint::google }, { m_email, Hint::email } };
    for (const auto &provider : providers) {
        // A disabled button emits nothing, so taps while busy are not reported.
        connect(provider.button, &QPushButton::clicked, this,
            [this, hint = provider.hint]() { Q_EMIT providerTapped(hint); });
        layout->addWidget(provider.button);
    }

    m_cancel = new QPushButton(QStringLiteral("Cancel sign-in"), this);
    m_cancel->setObjectName(QStringLiteral("cancelSignInButton"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel sign-in"));
    m_cancel->setFlat(true);
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setFont(SignInArtwork::font(13, QFont::Medium));
    // The cancel link is never disabled; its visibility alone controls whether it can be used.
    connect(m_cancel, &QPushButton::clicked, this, &TrelvoProviderButtons::cancelRequested);
    layout->addSpacing(2);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);

    // Styling comes first and state second. With both flags false, the buttons start enabled and
    // the link starts hidden.
    applyStyle();
    updateState();
}

void TrelvoProviderButtons::setBusy(bool busy)
{
    // Skips redundant work when the value is unchanged.
    if (busy == m_busy)
        return;
    m_busy = busy;
    updateState();
}

void TrelvoProviderButtons::setCancelAvailable(bool available)
{
    if (available == m_cancelAvailable)
        return;
    m_cancelAvailable = available;
    updateState();
}

void TrelvoProviderButtons::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The symbols are drawn for the screen's pixel density.
    if (event->type() == QEvent::ScreenChangeInternal)
        applyStyle();
}

void TrelvoProviderButtons::applyStyle()
{
    const qreal ratio = devicePixelRatioF();
    m_apple->setStyleSheet(buttonSheet(m_style.appleFill(), m_style.appleContent(), std::nullopt));
    m_apple->setIcon(
        steadyIcon(SignInArtwork::symbol(QStringLiteral("apple-logo"), m_style.appleContent(), 17, ratio)));
    m_apple->setIconSize(QSize(17, 17));
    m_google->setStyleSheet(buttonSheet(m_style.googleFill(), m_style.googleText(), m_style.googleBorder()));
    m_google->setIcon(steadyIcon(GoogleGGlyph::pixmap(18, ratio)));
    m_google->setIconSize(QSize(18, 18));
    m_email->setStyleSheet(buttonSheet(m_style.accent(), m_style.accentText(), std::nullopt));
    m_email->setIcon(
        steadyIcon(SignInArtwork::symbol(QStringLiteral("envelope-fill"), m_style.accentText(), 16, ratio)));
    m_email->setIconSize(QSize(16, 16));
    QColor link = m_style.cancelLink();
    // For the light link colour (alpha 1), the result is alpha 0.65.
    link.setAlphaF(float(link.alphaF() * cancelOpacity));
    m_cancel->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 2px 6px; }")
            .arg(SignInArtwork::css(link)));
}

void TrelvoProviderButtons::updateState()
{
    for (QPushButton *button : { m_apple, m_google, m_email })
        button->setEnabled(!m_busy);
    // The static_cast relies on the opacity effect installed in the constructor.
    static_cast<QGraphicsOpacityEffect *>(m_apple->graphicsEffect())->setOpacity(m_busy ? busyAppleOpacity : 1.0);
    // The link shows only when busy and cancel is available; either flag alone hides it.
    m_cancel->setVisible(m_busy && m_cancelAvailable);
}

} // namespace trelvo
