#pragma once

#include <QColor>

namespace trelvo {

/// The colours of the sign-in screen and its provider buttons: a light or a dark set, plus the
/// host's accent, which fills the e-mail button and the offline card's Retry button.
class TrelvoProviderButtonStyle
{
public:
    enum class Scheme { light, dark };

    [[nodiscard]] static TrelvoProviderButtonStyle light(QColor accent) { return { Scheme::light, accent }; }
    [[nodiscard]] static TrelvoProviderButtonStyle dark(QColor accent) { return { Scheme::dark, accent }; }

    [[nodiscard]] Scheme scheme() const { return m_scheme; }
    [[nodiscard]] QColor accent() const { return m_accent; }

    [[nodiscard]] QColor appleFill() const;
    [[nodiscard]] QColor appleContent() const;
    [[nodiscard]] QColor googleFill() const;
    [[nodiscard]] QColor googleBorder() const;
    [[nodiscard]] QColor googleText() const;
    /// The text on the accent-filled buttons (e-mail, Retry).
    [[nodiscard]] QColor accentText() const;
    /// The "Cancel sign-in" link, before its 65 % opacity.
    [[nodiscard]] QColor cancelLink() const;
    /// The title and the offline heading.
    [[nodiscard]] QColor title() const;
    /// The secondary texts (pitch, progress line, offline message and symbol, footer), already at
    /// their 60 % opacity.
    [[nodiscard]] QColor secondary() const;
    [[nodiscard]] QColor error() const;

    friend bool operator==(const TrelvoProviderButtonStyle &, const TrelvoProviderButtonStyle &) = default;

private:
    TrelvoProviderButtonStyle(Scheme scheme, QColor accent)
        : m_scheme(scheme)
        , m_accent(accent)
    { }

    Scheme m_scheme;
    QColor m_accent;
};

} // namespace trelvo
