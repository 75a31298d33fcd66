/*
 * Holds either a value of T or a DictationError in one variant. Callers test hasValue or the bool
 * conversion before reading value or error. The default constructor exists only for the valueless
 * DictationResult<>.
 */
#pragma once

#include "Quorvane/dictation/DictationError.h"

#include <utility>
#include <variant>

namespace quorvane {

/// A value or the `DictationError` that prevented it; `DictationResult<>` carries no value.
template<typename T = std::monostate>
class [[nodiscard]] DictationResult
{
public:
    DictationResult()
        requires std::is_same_v<T, std::monostate>
        : m_value(std::monostate{})
    {
    }
    DictationResult(T value)
        : m_value(std::move(value))
    {
    }
    DictationResult(DictationError error)
        : m_value(std::move(error))
    {
    }

    [[nodiscard]] bool hasValue() const { return std::holds_alternative<T>(m_value); }
    explicit operator bool() const { return hasValue(); }
    // Reading the alternative that is not held throws std::bad_variant_access.
    [[nodiscard]] const T &value() const { return std::get<T>(m_value); }
    [[nodiscard]] const DictationError &error() const { return std::get<DictationError>(m_value); }

private:
    std::variant<T, DictationError> m_value;
};

} // namespace quorvane
