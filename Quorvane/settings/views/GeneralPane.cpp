/*
 * Builds the General settings pane from five stacked sections: hotkey, launch at login, speech,
 * privacy and device ID. It keeps their widgets in step with the services held in
 * SettingsServices. Each build method creates widgets and connects service signals to a show
 * method, which re-reads state and sets text, visibility and checked state. The set methods write
 * the user's change to a service or to defaults and then call the matching show method, so a
 * switch shows what was stored. Any service pointer may be null; each use checks it first and
 * falls back to a default look.
 */
#include "Quorvane/settings/views/GeneralPane.h"

#include "Quorvane/diagnostics/Analytics.h"
#include "Quorvane/diagnostics/DeviceID.h"
#include "Quorvane/dictation/HotkeyChoice.h"
#include "Quorvane/dictation/HotkeyPreference.h"
#include "Quorvane/dictation/LaunchAtLoginService.h"
#include "Quorvane/dictation/Pasteboard.h"
#include "Quorvane/dictation/PermissionsService.h"
#include "Quorvane/settings/views/HotkeyPicker.h"
#include "Quorvane/settings/views/PermissionBadge.h"
#include "Quorvane/settings/views/SettingsText.h"
#include "platform/Defaults.h"
#include "platform/KeyboardKeys.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quorvane {

namespace {

// The globeFn choice gets the Fn note; any other choice gets the right-side modifier text.
QString hotkeyCaption(HotkeyChoice choice)
{
    if (choice == HotkeyChoice::globeFn)
        return QStringLiteral("Default \u2014 Fn; most PC keyboards do not report it");
    return QStringLiteral("Distinct from the left-side modifier \u2014 only the right key triggers");
}

// Text for the note shown when the chosen key is not reported. For Fn it suggests
// HotkeyPicker::suggestedChoice by its key label; for any other key it names the chosen key
// itself.
QString keyNotReportedText(HotkeyChoice choice)
{
    if (choice == HotkeyChoice::globeFn) {
        return QStringLiteral("No keyboard here reports the Fn key to the system: most PC keyboards handle it "
                              "inside the keyboard. Holding it will not start a dictation, so pick another key "
                              "above, such as %1.")
            .arg(keyLabel(HotkeyPicker::suggestedChoice));
    }
    return QStringLiteral("No keyboard here reports the %1 key to the system, so holding it will not start a "
                          "dictation. Pick another key above.")
        .arg(keyLabel(choice));
}

// The status word and dot colour shown on a permission badge.
struct BadgeLook {
    QString word;
    QColor dot;
};

// Only granted and denied return inside the switch. notDetermined, and any value the switch does
// not list, end at the final return and show "not allowed" in secondary text.
BadgeLook badgeLook(PermissionsService::Status status)
{
    switch (status) {
    case PermissionsService::Status::granted:
        return { QStringLiteral("allowed"), Theme::green() };
    case PermissionsService::Status::denied:
        return { QStringLiteral("denied"), Theme::orange() };
    case PermissionsService::Status::notDetermined:
        break;
    }
    return { QStringLiteral("not allowed"), Theme::secondaryText() };
}

// Puts a size-14 symbol, aligned to the top, beside the given label in a new row. The pixmap is
// drawn for the parent's device pixel ratio, so parent must not be null.
QWidget *iconLine(Theme::Symbol symbol, const QColor &colour, QLabel *text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *icon = new QLabel(row);
    icon->setPixmap(Theme::symbolPixmap(symbol, colour, 14, parent->devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignTop);
    // The label may have been created under another parent; reparenting it makes the row its
    // owner.
    text->setParent(row);
    layout->addWidget(text, 1);
    return row;
}

} // namespace

GeneralPane::GeneralPane(const SettingsServices &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName(QStringLiteral("generalPane"));
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    buildHotkeySection(layout);
    buildLaunchAtLoginSection(layout);
    buildSpeechSection(layout);
    buildPrivacySection(layout);
    buildDeviceSection(layout);
    layout->addStretch(1);

    // The show methods write into widgets the build methods create, so they can only run after
    // every section exists.
    showHotkey();
    showPermissions();
    showLaunchAtLogin();
    showAnalytics();
    // When keyboards are attached or removed, showHotkey checks again whether the chosen key is
    // reported.
    if (m_services.keyboardKeys)
        connect(m_services.keyboardKeys, &platform::KeyboardKeys::keyboardsChanged, this, &GeneralPane::showHotkey);
}

void GeneralPane::buildHotkeySection(QVBoxLayout *pane)
{
    QVBoxLayout *section = SettingsText::section(QStringLiteral("Hotkey"), QStringLiteral("hotkeySection"), this, pane);
    // Child widgets go into the widget that holds the section's layout.
    QWidget *box = section->parentWidget();

    auto *form = new QFormLayout;
    m_hotkeyPicker = new HotkeyPicker(m_services.hotkeyPreference, box);
    m_hotkeyPicker->setObjectName(QStringLiteral("hotkeyPicker"));
    form->addRow(QStringLiteral("Trigger key"), m_hotkeyPicker);
    section->addLayout(form);

    m_hotkeyCaption = SettingsText::caption(QString(), box);
    m_hotkeyCaption->setObjectName(QStringLiteral("hotkeyCaption"));
    section->addWidget(m_hotkeyCaption);

    // The text is filled in by showHotkey, and the label is visible only while the chosen key is
    // not reported.
    m_keyNotReported = SettingsText::label(QString(), box, Theme::TextStyle::Caption, Theme::orange());
    m_keyNotReported->setObjectName(QStringLiteral("keyNotReportedNote"));
    section->addWidget(m_keyNotReported);

    QLabel *hold = SettingsText::emphasised(
        QStringLiteral("**Hold** to record while you talk, release to transcribe. Or **single-tap** to start a "
                       "hands-free recording, then tap again to stop. Either way the transcript lands on the "
                       "clipboard \u2014 paste with Ctrl+V."),
        box);
    hold->setObjectName(QStringLiteral("holdCaption"));
    section->addWidget(hold);
    QLabel *append = SettingsText::emphasised(
        QStringLiteral("Hold **Super** while you trigger to **append** the new transcription onto the previous one "
                       "\u2014 pause / resume / extend without losing what you already said. The clipboard is "
                       "replaced with the combined text. Skip Super to start a fresh dictation."),
        box);
    append->setObjectName(QStringLiteral("appendCaption"));
    section->addWidget(append);

    // The Fn key's own set-up: what another system needs (an emoji popup to switch off and an
    // Accessibility grant to take the key over) has no counterpart here, and the rows say so.
    m_fnBlock = new QWidget(box);
    m_fnBlock->setObjectName(QStringLiteral("fnBlock"));
    auto *fn = new QVBoxLayout(m_fnBlock);
    fn->setContentsMargins(0, 4, 0, 0);
    fn->setSpacing(4);
    QLabel *usage = SettingsText::caption(
        QStringLiteral("Emoji popup on Fn: not needed here \u2014 no emoji palette opens when Fn is tapped, so there "
                       "is nothing to turn off."),
        m_fnBlock);
    usage->setObjectName(QStringLiteral("fnUsageNote"));
    fn->addWidget(usage);
    auto *badges = new QHBoxLayout;
    badges->setSpacing(4);
    // Only this badge changes later, through showPermissions. The Accessibility badge below is set
    // once here and never updated.
    m_keyboardAccessBadge = new PermissionBadge(m_fnBlock);
    m_keyboardAccessBadge->setObjectName(QStringLiteral("keyboardAccessBadge"));
    badges->addWidget(m_keyboardAccessBadge);
    QLabel *dot
        = SettingsText::label(QStringLiteral("\u00B7"), m_fnBlock, Theme::TextStyle::Caption2, Theme::tertiaryText());
    dot->setWordWrap(false);
    badges->addWidget(dot);
    auto *accessibility = new PermissionBadge(m_fnBlock);
    accessibility->setObjectName(QStringLiteral("accessibilityBadge"));
    accessibility->setState(QStringLiteral("Accessibility"), QStringLiteral("not needed here"), Theme::secondaryText());
    badges->addWidget(accessibility);
    badges->addStretch(1);
    fn->addLayout(badges);
    section->addWidget(m_fnBlock);

    // Three events refresh the hotkey views: a pick in the picker, a change to the stored
    // preference, and a change in the input-monitoring permission, which updates the badge.
    connect(m_hotkeyPicker, &HotkeyPicker::picked, this, &GeneralPane::showHotkey);
    if (m_services.hotkeyPreference)
        connect(m_services.hotkeyPreference, &HotkeyPreference::choiceChanged, this, &GeneralPane::showHotkey);
    if (m_services.permissions)
        connect(
            m_services.permissions, &PermissionsService::inputMonitoringChanged, this, &GeneralPane::showPermissions);
}

void GeneralPane::buildLaunchAtLoginSection(QVBoxLayout *pane)
{
    QVBoxLayout *section
        = SettingsText::section(QStringLiteral("Launch at login"), QStringLiteral("launchAtLoginSection"), this, pane);
    QWidget *box = section->parentWidget();

    // A copy started from a temporary location cannot register itself.
    m_translocationBlock = new QWidget(box);
    m_translocationBlock->setObjectName(QStringLiteral("translocationBlock"));
    auto *moved = new QVBoxLayout(m_translocationBlock);
    moved->setContentsMargins(0, 0, 0, 0);
    moved->setSpacing(6);
    QLabel *title
        = SettingsText::label(QStringLiteral("Move Quorvane to a permanent folder first"), m_translocationBlock);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    moved->addWidget(iconLine(Theme::Symbol::Warning, Theme::orange(), title, m_translocationBlock));
    moved->addWidget(SettingsText::caption(
        QStringLiteral("Quorvane is running from a temporary, read-only location. Move it to a permanent folder, "
                       "then relaunch \u2014 Launch at login will become available."),
        m_translocationBlock));
    auto *reveal = new QPushButton(QStringLiteral("Show in Files"), m_translocationBlock);
    reveal->setObjectName(QStringLiteral("revealButton"));
    // revealApplication is optional; with none set, the button does nothing.
    connect(reveal, &QPushButton::clicked, this, [this]() {
        if (m_services.revealApplication)
            m_services.revealApplication();
    });
    moved->addWidget(reveal, 0, Qt::AlignLeft);
    section->addWidget(m_translocationBlock);

    m_launchAtLoginRow = new QWidget(box);
    auto *row = new QVBoxLayout(m_launchAtLoginRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_launchAtLoginSwitch = new QCheckBox(QStringLiteral("Start Quorvane when I log in"), m_launchAtLoginRow);
    m_launchAtLoginSwitch->setObjectName(QStringLiteral("launchAtLoginSwitch"));
    row->addWidget(m_launchAtLoginSwitch);
    row->addWidget(SettingsText::caption(
        QStringLiteral("Recommended \u2014 the hold-to-talk hotkey only works while Quorvane is running."),
        m_launchAtLoginRow));

    // The desktop keeps the entry but switched it off in its own startup settings.
    m_approvalBlock = new QWidget(m_launchAtLoginRow);
    m_approvalBlock->setObjectName(QStringLiteral("approvalBlock"));
    auto *approval = new QVBoxLayout(m_approvalBlock);
    approval->setContentsMargins(0, 6, 0, 0);
    approval->setSpacing(6);
    approval->addWidget(iconLine(Theme::Symbol::About, Theme::orange(),
        SettingsText::label(QStringLiteral("Your desktop has switched off Quorvane's start at login."), m_approvalBlock,
            Theme::TextStyle::Caption),
        m_approvalBlock));
    auto *approve = new QPushButton(QStringLiteral("Turn It Back On"), m_approvalBlock);
    approve->setObjectName(QStringLiteral("approvalButton"));
    // "Turn It Back On" takes the same path as ticking the switch, so it writes to the service and
    // then redraws the section.
    connect(approve, &QPushButton::clicked, this, [this]() { setLaunchAtLogin(true); });
    approval->addWidget(approve, 0, Qt::AlignLeft);
    approval->addWidget(SettingsText::caption(
        QStringLiteral("It was turned off in the desktop's startup applications. Turning it back on here starts "
                       "Quorvane with your next login."),
        m_approvalBlock, Theme::TextStyle::Caption2));
    row->addWidget(m_approvalBlock);
    section->addWidget(m_launchAtLoginRow);

    // showLaunchAtLogin blocks this switch's signals while it sets the box, so only user clicks
    // reach setLaunchAtLogin.
    connect(m_launchAtLoginSwitch, &QCheckBox::toggled, this, &GeneralPane::setLaunchAtLogin);
    // All four service signals go to a single show method because it derives every view in the
    // section from the service's current state.
    if (LaunchAtLoginService *service = m_services.launchAtLogin) {
        connect(service, &LaunchAtLoginService::isEnabledChanged, this, &GeneralPane::showLaunchAtLogin);
        connect(service, &LaunchAtLoginService::userIntendsEnabledChanged, this, &GeneralPane::showLaunchAtLogin);
        connect(service, &LaunchAtLoginService::requiresApprovalChanged, this, &GeneralPane::showLaunchAtLogin);
        connect(
            service, &LaunchAtLoginService::isRunningFromTranslocationChanged, this, &GeneralPane::showLaunchAtLogin);
    }
}

void GeneralPane::buildSpeechSection(QVBoxLayout *pane)
{
    QVBoxLayout *section
        = SettingsText::section(QStringLiteral("Speech to text"), QStringLiteral("speechSection"), this, pane);
    QWidget *box = section->parentWidget();
    auto *row = new QHBoxLayout;
    row->addWidget(SettingsText::label(QStringLiteral("Processing"), box));
    QLabel *value = SettingsText::label(
        QStringLiteral("Secure cloud transcription"), box, Theme::TextStyle::Body, Theme::secondaryText());
    value->setObjectName(QStringLiteral("processingValue"));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value);
    section->addLayout(row);
    section->addWidget(SettingsText::caption(
        QStringLiteral("When you dictate, your speech is sent securely for transcription so the result can be pasted "
                       "back into your app."),
        box));
}

void GeneralPane::buildPrivacySection(QVBoxLayout *pane)
{
    QVBoxLayout *section
        = SettingsText::section(QStringLiteral("Privacy"), QStringLiteral("privacySection"), this, pane);
    QWidget *box = section->parentWidget();
    m_analyticsSwitch = new QCheckBox(QStringLiteral("Help improve Quorvane with app analytics"), box);
    m_analyticsSwitch->setObjectName(QStringLiteral("analyticsSwitch"));
    section->addWidget(m_analyticsSwitch);
    section->addWidget(SettingsText::caption(
        QStringLiteral("If enabled, we collect basic app events, setup progress, and error diagnostics to improve "
                       "reliability. Your recordings and transcript text are not sent to analytics."),
        box));
    connect(m_analyticsSwitch, &QCheckBox::toggled, this, &GeneralPane::setAnalyticsEnabled);
    if (m_services.defaults) {
        // Defaults may change from elsewhere, for example through Analytics. Only changes to the
        // opt-out key redraw the switch.
        connect(m_services.defaults, &platform::Defaults::changed, this, [this](const QString &key) {
            if (key == analyticsOptOutKey)
                showAnalytics();
        });
    }
}

void GeneralPane::buildDeviceSection(QVBoxLayout *pane)
{
    QVBoxLayout *section
        = SettingsText::section(QStringLiteral("Device ID"), QStringLiteral("deviceSection"), this, pane);
    QWidget *box = section->parentWidget();
    auto *row = new QHBoxLayout;
    m_deviceID = new QLabel(box);
    m_deviceID->setObjectName(QStringLiteral("deviceIdLabel"));
    m_deviceID->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    m_deviceID->setFont(mono);
    m_deviceID->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The device ID is read once, when the section is built. With no defaults the label stays
    // empty, and the tooltip then repeats that empty text.
    if (m_services.defaults)
        m_deviceID->setText(DeviceID::current(*m_services.defaults));
    m_deviceID->setToolTip(m_deviceID->text());
    row->addWidget(m_deviceID, 1);
    auto *copy = new QPushButton(QStringLiteral("Copy"), box);
    copy->setObjectName(QStringLiteral("copyDeviceIdButton"));
    connect(copy, &QPushButton::clicked, this, &GeneralPane::copyDeviceID);
    row->addWidget(copy);
    section->addLayout(row);
    section->addWidget(SettingsText::caption(
        QStringLiteral("The anonymous identifier this computer sends with each dictation. Give it to support when you "
                       "ask for help, so they can find your requests."),
        box));
}

// Spontaneous show events come from the window system, for example when a minimised window is
// restored. The hotkey views are refreshed only when the pane itself is shown by the application.
void GeneralPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Keyboards come and go; look at what is attached now.
    if (!event->spontaneous())
        showHotkey();
}

void GeneralPane::showHotkey()
{
    // With no preference service, the views describe the Fn key.
    const HotkeyChoice choice
        = m_services.hotkeyPreference ? m_services.hotkeyPreference->choice() : HotkeyChoice::globeFn;
    m_hotkeyCaption->setText(hotkeyCaption(choice));
    // The note's text is always set, so it is ready if the key stops being reported; only its
    // visibility depends on this check.
    const bool reported = HotkeyPicker::isReported(m_services.keyboardKeys, choice);
    m_keyNotReported->setText(keyNotReportedText(choice));
    m_keyNotReported->setVisible(!reported);
    m_fnBlock->setVisible(choice == HotkeyChoice::globeFn);
}

void GeneralPane::showPermissions()
{
    PermissionsService *permissions = m_services.permissions;
    // With no permissions service, the badge shows the notDetermined look, "not allowed".
    const BadgeLook look
        = badgeLook(permissions ? permissions->inputMonitoring() : PermissionsService::Status::notDetermined);
    m_keyboardAccessBadge->setState(QStringLiteral("Keyboard access"), look.word, look.dot);
}

void GeneralPane::showLaunchAtLogin()
{
    LaunchAtLoginService *service = m_services.launchAtLogin;
    // While translocated, the move block replaces the whole login row, which also hides the switch
    // and the approval block inside it.
    const bool translocated = service && service->isRunningFromTranslocation();
    m_translocationBlock->setVisible(translocated);
    m_launchAtLoginRow->setVisible(!translocated);
    // Without the blocker, setChecked would emit toggled, which calls setLaunchAtLogin, writes to
    // the service and then calls this method again.
    const QSignalBlocker blocker(m_launchAtLoginSwitch);
    // The box is checked when the entry is enabled or the user intends it to be. For example, with
    // isEnabled false and userIntendsEnabled true it still shows as checked.
    m_launchAtLoginSwitch->setChecked(service && (service->isEnabled() || service->userIntendsEnabled()));
    m_approvalBlock->setVisible(service && service->requiresApproval());
}

void GeneralPane::showAnalytics()
{
    // The key stores opting out, so the box is its inverse. A missing defaults store or an unset
    // key reads as false, which leaves the box checked.
    const bool optedOut = m_services.defaults && m_services.defaults->boolValue(analyticsOptOutKey, false);
    const QSignalBlocker blocker(m_analyticsSwitch);
    m_analyticsSwitch->setChecked(!optedOut);
}

void GeneralPane::setLaunchAtLogin(bool on)
{
    // The result of setEnabled is dropped; the show call below reads back whatever state the
    // service now reports.
    if (m_services.launchAtLogin)
        (void)m_services.launchAtLogin->setEnabled(on, QStringLiteral("settings"));
    showLaunchAtLogin();
}

void GeneralPane::setAnalyticsEnabled(bool on)
{
    // The first store that is available wins: the injected callback, then the shared Analytics
    // instance, then the opt-out key written directly to defaults. Each of them receives the
    // inverse of on.
    if (m_services.setAnalyticsOptedOut)
        m_services.setAnalyticsOptedOut(!on);
    else if (Analytics::shared())
        Analytics::setOptedOut(!on);
    else if (m_services.defaults)
        m_services.defaults->setValue(analyticsOptOutKey, !on);
    // The switch shows what was stored, not what was clicked.
    showAnalytics();
}

void GeneralPane::copyDeviceID()
{
    // The copy re-reads the ID from defaults instead of taking the label text. It does nothing
    // unless both a pasteboard and defaults are present.
    if (m_services.pasteboard && m_services.defaults)
        (void)m_services.pasteboard->writeText(DeviceID::current(*m_services.defaults));
}

} // namespace quorvane
