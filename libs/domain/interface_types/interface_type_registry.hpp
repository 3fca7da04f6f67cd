#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace talvaro::domain {

struct TsField;

// A TypeScript type expression describing a record that crosses the interface.
struct TsType {
    enum class Kind { String, Boolean, Number, Null, Unknown, Literal, Reference, Array, Object, Union };
    Kind kind = Kind::Unknown;
    std::string text;  // the literal's text or the referenced type's name
    std::vector<TsType> items;  // element type of an array; members of a union
    std::vector<TsField> fields;  // an object's fields in declared order
    // A note for the reader of the bindings, written as a doc comment before a union's member
    // (the text as given, leading blank included).
    std::string description = {};

    static TsType string();
    static TsType boolean();
    static TsType number();
    static TsType null();
    static TsType unknown();  // any JSON value
    static TsType literal(std::string text);
    static TsType reference(std::string name);
    static TsType array(TsType element);
    static TsType object(std::vector<TsField> fields);
    static TsType union_of(std::vector<TsType> members);
    static TsType literal_union(std::vector<std::string> texts);
    static TsType nullable(TsType type);  // type | null
    static TsType described(TsType type, std::string description);

    bool operator==(const TsType&) const;
};

struct TsField {
    std::string key;
    TsType type;
    bool optional = false;  // key?: ...
    bool operator==(const TsField&) const = default;
};

// Fields: `key: T`, `key?: T` and `key?: T | null`.
TsField ts_required(std::string key, TsType type);
TsField ts_optional(std::string key, TsType type);
TsField ts_optional_nullable(std::string key, TsType type);

inline bool TsType::operator==(const TsType& other) const
{
    return kind == other.kind && text == other.text && items == other.items && fields == other.fields &&
        description == other.description;
}

struct InterfaceTypeDescription {
    std::string name;
    std::string definition_site;  // the module that defines the record, e.g. "domain/agents/agent_types"
    TsType type;
    // The names of a generic type's parameters ("T"), which `type` may refer to like registered types.
    std::vector<std::string> type_parameters = {};
    // Written as a doc comment above the declaration (the text as given, leading blank included).
    std::string description = {};
    bool operator==(const InterfaceTypeDescription&) const = default;
};

struct InterfaceTypeError {
    std::string message;
    const std::string& display() const { return message; }
};

// Each record that crosses the interface is registered once under its own name; the registry
// writes TypeScript declarations of everything registered, in registration order.
class InterfaceTypeRegistry {
public:
    // A repeated registration with the same description is a no-op; a different description
    // under a name already taken is refused.
    core::Result<void, InterfaceTypeError> register_type(InterfaceTypeDescription description);

    bool contains(std::string_view name) const;
    const InterfaceTypeDescription* find(std::string_view name) const;
    const std::vector<InterfaceTypeDescription>& types() const { return types_; }

    // Refused when a description refers to a name that was never registered.
    core::Result<std::string, InterfaceTypeError> typescript_declarations() const;
    core::Result<void, InterfaceTypeError> write_typescript(const std::filesystem::path& path) const;

private:
    std::vector<InterfaceTypeDescription> types_;
};

}  // namespace talvaro::domain
