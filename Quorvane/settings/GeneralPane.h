#pragma once

#include "Quorvane/settings/SettingsServices.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvane {

class HotkeyPicker;
class PermissionBadge;

/// The General pane: the hold-to-talk key (with what the attached keyboards can send), launch at
/// login, how speech is processed, the analytics opt-out and the device identifier. A thin view:
/// every control writes through the service that owns the value and shows what that service
/// holds afterwards.
class GeneralPane : public QWidget
{
    Q_OBJECT
public:
    static inline const QString analyticsOptOutKey = QStringLiteral("quorvane.analytics.optOut");

    GeneralPane(const SettingsServices &services, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildHotkeySection(QVBoxLayout *pane);
    void buildLaunchAtLoginSection(QVBoxLayout *pane);
    void buildSpeechSection(QVBoxLayout *pane);
    void buildPrivacySection(QVBoxLayout *pane);
    void buildDeviceSection(QVBoxLayout *pane);

    void showHotkey();
    void showPermissions();
    void showLaunchAtLogin();
    void showAnalytics();
    void setLaunchAtLogin(bool on);
    void setAnalyticsEnabled(bool on);
    void copyDeviceID();

    SettingsServices m_services;
    HotkeyPicker *m_hotkeyPicker = nullptr;
    QLabel *m_hotkeyCaption = nullptr;
    QLabel *m_keyNotReported = nullptr;
    QWidget *m_fnBlock = nullptr;
    PermissionBadge *m_keyboardAccessBadge = nullptr;
    QWidget *m_translocationBlock = nullptr;
    QWidget *m_launchAtLoginRow = nullptr;
    QCheckBox *m_launchAtLoginSwitch = nullptr;
    QWidget *m_approvalBlock = nullptr;
    QCheckBox *m_analyticsSwitch = nullptr;
    QLabel *m_deviceID = nullptr;
};

} // namespace quorvane
