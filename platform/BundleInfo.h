#pragma once

#include <QString>

#include <optional>

namespace quorvane::platform {

/// Keys of the application's bundle information.
namespace BundleKeys {
inline constexpr auto ShortVersion = "CFBundleShortVersionString";
inline constexpr auto BuildVersion = "CFBundleVersion";
inline constexpr auto Identifier = "CFBundleIdentifier";
inline constexpr auto Name = "CFBundleName";
/// The update feed's address and the base64 Ed25519 key its signatures are checked against.
inline constexpr auto UpdateFeedURL = "QuorvaneUpdateFeedURL";
inline constexpr auto UpdatePublicKey = "QuorvaneUpdatePublicKey";
} // namespace BundleKeys

/// Read-only information about the installed application (versions, identifier, feeds).
class BundleInfo
{
public:
    virtual ~BundleInfo() = default;
    /// The text stored under `key`, or nothing when it is missing or not text.
    [[nodiscard]] virtual std::optional<QString> value(const QString &key) const = 0;
};

} // namespace quorvane::platform
