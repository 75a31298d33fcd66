#pragma once

#include <QString>

#include <array>
#include <optional>

namespace quorvane {

/// The panes of the Settings window, in tab order. The raw value is each tab's identifier and label.
enum class SettingsPane { general, vocabulary, history, account, about };

/// Every pane, in tab order.
inline constexpr std::array<SettingsPane, 5> allSettingsPanes { SettingsPane::general, SettingsPane::vocabulary,
    SettingsPane::history, SettingsPane::account, SettingsPane::about };

/// "General", "Vocabulary", "History", "Account" or "About".
[[nodiscard]] QString rawValue(SettingsPane pane);
/// The pane whose raw value is exactly `raw` (letter case included); nothing for any other text.
[[nodiscard]] std::optional<SettingsPane> settingsPaneFromRawValue(const QString &raw);

} // namespace quorvane
