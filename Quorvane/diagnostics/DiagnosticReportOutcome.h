#pragma once

#include <QString>

#include <exception>

class QLabel;

namespace quorvane {

/// What the user is shown after a manual diagnostic report: the service's short code, or the
/// failure's sentence. Both texts can come from the server, so they are plain text and are
/// never given to a view in a form it could read as markup.
struct DiagnosticReportOutcome {
    bool sent = false;
    /// The report's short code when sent.
    QString shortCode;
    /// The failure's sentence when not sent.
    QString message;

    [[nodiscard]] static DiagnosticReportOutcome fromShortCode(QString code);
    /// A `DiagnosticError`'s description, a transport error's description, or a generic sentence
    /// for anything else.
    [[nodiscard]] static DiagnosticReportOutcome fromError(std::exception_ptr error);

    /// The code or the sentence.
    [[nodiscard]] const QString &text() const { return sent ? shortCode : message; }
    /// Puts `text()` into `label` as plain text: no rich text, no links.
    void showIn(QLabel &label) const;
};

} // namespace quorvane
