#pragma once

namespace quorvane {

/// The steps of the first-run onboarding window, in order.
enum class LoginFirstStep { signIn, consentConfirm, permissions, recordDemo };

} // namespace quorvane
