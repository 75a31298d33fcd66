#pragma once

#include "Quorvane/dictation/HotkeyChoice.h"
#include "Quorvane/onboarding/OnboardingServices.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace quorvane {

class OnboardingKeyChoice;

/// The onboarding's permissions step: the microphone and read access to the keyboards, each with
/// its state and an Enable button (and, where keyboard access comes with a group, the exact
/// command that grants it), a banner while a restart is needed, the start-at-login choice and a
/// note on what is synchronised. Continue is enabled once both are granted. While the page is
/// shown the permissions are re-read every second and at each activation. A microphone grant with
/// no audio input device says "No microphone found"; a chosen key that no attached keyboard sends
/// is said beside the keyboard row, with the key choice offered there. The keyboard row's Enable
/// has no settings pane to open: it looks at the access again at once and, while it is still
/// missing, says why beside the remedy, with a button that copies the command.
class OnboardingPermissionsView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString heading = QStringLiteral("Allow what Quorvane needs");
    static inline const QString stillNoGroupAccess
        = QStringLiteral("Still no access: the group applies after you log out and back in.");
    static inline const QString syncNote = QStringLiteral(
        "Your dictations sync across your devices, saved to your Trelvo Account \u2014 the text only, never the "
        "audio. You can turn this off anytime in Settings.");

    OnboardingPermissionsView(
        OnboardingServices services, QString appName, std::function<void()> onContinue, QWidget *parent = nullptr);
    ~OnboardingPermissionsView() override;

    /// Both the microphone and the keyboards are granted (a pending restart does not matter).
    [[nodiscard]] bool permissionsReady() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Row {
        QFrame *frame = nullptr;
        QLabel *symbol = nullptr;
        QLabel *detail = nullptr;
        QLabel *granted = nullptr;
        /// "No microphone found" (the microphone row only).
        QLabel *missing = nullptr;
        QPushButton *enable = nullptr;
    };

    Row buildRow(const QString &name, const QString &title, QWidget *parent);
    QWidget *buildRelaunchBanner(QWidget *parent);
    QWidget *buildLaunchAtLoginCard(QWidget *parent);
    QWidget *buildSyncDisclosure(QWidget *parent);
    void renderRow(Row &row, bool granted, bool missing = false);
    void render();
    void stopObserving();
    [[nodiscard]] HotkeyChoice hotkey() const;

    OnboardingServices m_services;
    QString m_appName;
    std::function<void()> m_onContinue;
    bool m_observing = false;

    Row m_microphone;
    Row m_keyboard;
    QWidget *m_keyboardNote = nullptr;
    QLabel *m_keyboardNoteText = nullptr;
    QLabel *m_keyboardCommand = nullptr;
    QLabel *m_stillNoAccess = nullptr;
    QPushButton *m_copyCommand = nullptr;
    /// Enable was pressed and the keyboards still cannot be read.
    bool m_enableFailed = false;
    OnboardingKeyChoice *m_keyChoice = nullptr;
    QWidget *m_relaunchBanner = nullptr;
    QLabel *m_relaunchTitle = nullptr;
    QLabel *m_relaunchDetail = nullptr;
    QWidget *m_translocationNotice = nullptr;
    QWidget *m_launchToggleBlock = nullptr;
    QCheckBox *m_launchToggle = nullptr;
    QWidget *m_approvalNote = nullptr;
    QPushButton *m_continue = nullptr;
};

} // namespace quorvane
