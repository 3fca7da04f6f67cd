#pragma once

#include "core/result.hpp"

#include <string>

namespace talvaro::domain {

// Why a value from the interface could not be read as a record. The message follows the JSON
// reader's usual wording ("missing field `name`", "unknown variant `x`, expected one of ...").
struct ReadError {
    enum class Kind {
        Syntax,  // the text is not JSON
        UnknownVariant,  // an enumeration text that is not one of its values
        InvalidType,  // a JSON kind the reader does not take
        InvalidValue,  // the right kind, but a shape it does not take
        InvalidLength,  // the array form of a record with too few or too many elements
        MissingField,
        DuplicateField,
        NoMatchingVariant,  // an untagged union none of whose shapes fits
    };
    Kind kind = Kind::InvalidType;
    std::string message;

    const std::string& display() const { return message; }
    bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = core::Result<T, ReadError>;

}  // namespace talvaro::domain
