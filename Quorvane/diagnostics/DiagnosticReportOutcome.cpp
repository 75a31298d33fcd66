/*
 * Turns the result of a manual report into what the user sees: the short code on success, or a
 * sentence taken from the thrown error on failure. The result is put into a label only as plain
 * text.
 */
#include "Quorvane/diagnostics/DiagnosticReportOutcome.h"

#include "Quorvane/diagnostics/DiagnosticError.h"
#include "Quorvane/diagnostics/DiagnosticTransportError.h"

#include <QLabel>

namespace quorvane {

DiagnosticReportOutcome DiagnosticReportOutcome::fromShortCode(QString code)
{
    DiagnosticReportOutcome outcome;
    outcome.sent = true;
    outcome.shortCode = std::move(code);
    return outcome;
}

DiagnosticReportOutcome DiagnosticReportOutcome::fromError(std::exception_ptr error)
{
    DiagnosticReportOutcome outcome;
    // A null pointer means no error was given and yields the generic sentence. A rethrown error is
    // sorted by its type, and any type other than the two known ones also gets the generic
    // sentence.
    try {
        if (error)
            std::rethrow_exception(error);
        outcome.message = DiagnosticError::defaultServerMessage;
    } catch (const DiagnosticError &e) {
        outcome.message = e.errorDescription();
    } catch (const DiagnosticTransportError &e) {
        outcome.message = e.description();
    } catch (...) {
        outcome.message = DiagnosticError::defaultServerMessage;
    }
    return outcome;
}

void DiagnosticReportOutcome::showIn(QLabel &label) const
{
    // A label guesses rich text from "<" by default; server text must never be rendered as markup.
    label.setTextFormat(Qt::PlainText);
    // Link activation is turned off as well as rich text, so nothing in the text can be opened
    // from the label.
    label.setOpenExternalLinks(false);
    label.setText(text());
}

} // namespace quorvane
