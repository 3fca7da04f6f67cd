#include "domain/interface_types/interface_type_registry.hpp"

#include <algorithm>
#include <fstream>
#include <set>

namespace talvaro::domain {

TsType TsType::string()
{
    return {Kind::String, {}, {}, {}};
}
TsType TsType::boolean()
{
    return {Kind::Boolean, {}, {}, {}};
}
TsType TsType::number()
{
    return {Kind::Number, {}, {}, {}};
}
TsType TsType::null()
{
    return {Kind::Null, {}, {}, {}};
}
TsType TsType::unknown()
{
    return {Kind::Unknown, {}, {}, {}};
}
TsType TsType::literal(std::string text)
{
    return {Kind::Literal, std::move(text), {}, {}};
}
TsType TsType::reference(std::string name)
{
    return {Kind::Reference, std::move(name), {}, {}};
}
TsType TsType::array(TsType element)
{
    return {Kind::Array, {}, {std::move(element)}, {}};
}
TsType TsType::object(std::vector<TsField> fields)
{
    return {Kind::Object, {}, {}, std::move(fields)};
}
TsType TsType::union_of(std::vector<TsType> members)
{
    return {Kind::Union, {}, std::move(members), {}};
}

TsType TsType::literal_union(std::vector<std::string> texts)
{
    std::vector<TsType> members;
    for (auto& text : texts)
        members.push_back(literal(std::move(text)));
    return union_of(std::move(members));
}

TsType TsType::nullable(TsType type)
{
    return union_of({std::move(type), null()});
}

TsType TsType::described(TsType type, std::string description)
{
    type.description = std::move(description);
    return type;
}

TsField ts_required(std::string key, TsType type)
{
    return {std::move(key), std::move(type), false};
}

TsField ts_optional(std::string key, TsType type)
{
    return {std::move(key), std::move(type), true};
}

TsField ts_optional_nullable(std::string key, TsType type)
{
    return {std::move(key), TsType::nullable(std::move(type)), true};
}

namespace {

std::string ts_string_literal(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string render(const TsType& type);

std::string render_field(const TsField& field)
{
    return field.key + (field.optional ? "?: " : ": ") + render(field.type);
}

std::string render(const TsType& type)
{
    switch (type.kind) {
    case TsType::Kind::String: return "string";
    case TsType::Kind::Boolean: return "boolean";
    case TsType::Kind::Number: return "number";
    case TsType::Kind::Null: return "null";
    case TsType::Kind::Unknown: return "unknown";
    case TsType::Kind::Literal: return ts_string_literal(type.text);
    case TsType::Kind::Reference: return type.text;
    case TsType::Kind::Array: return "Array<" + render(type.items.front()) + ">";
    case TsType::Kind::Object: {
        if (type.fields.empty())
            return "Record<string, never>";
        std::string out = "{ ";
        for (std::size_t i = 0; i < type.fields.size(); ++i)
            out += (i > 0 ? "; " : "") + render_field(type.fields[i]);
        return out + " }";
    }
    case TsType::Kind::Union: {
        std::string out;
        for (std::size_t i = 0; i < type.items.size(); ++i)
            out += (i > 0 ? " | " : "") + render(type.items[i]);
        return out;
    }
    }
    return "unknown";
}

// Top-level objects get one field per line; unions of objects one member per line.
std::string doc_comment(const std::string& text)
{
    return "/**" + text + " */";
}

std::string render_declaration(const InterfaceTypeDescription& description)
{
    std::string out = "// " + description.definition_site + "\n";
    if (!description.description.empty())
        out += doc_comment(description.description) + "\n";
    out += "export type " + description.name;
    if (!description.type_parameters.empty()) {
        out += '<';
        for (std::size_t i = 0; i < description.type_parameters.size(); ++i)
            out += (i > 0 ? ", " : "") + description.type_parameters[i];
        out += '>';
    }
    out += " =";
    const TsType& type = description.type;
    if (type.kind == TsType::Kind::Object && !type.fields.empty()) {
        out += " {\n";
        for (const auto& field : type.fields)
            out += "  " + render_field(field) + ";\n";
        return out + "};\n";
    }
    bool has_object_member = false;
    if (type.kind == TsType::Kind::Union)
        for (const auto& member : type.items)
            has_object_member = has_object_member || member.kind == TsType::Kind::Object;
    if (has_object_member) {
        for (const auto& member : type.items) {
            if (!member.description.empty())
                out += "\n  " + doc_comment(member.description);
            out += "\n  | " + render(member);
        }
        return out + ";\n";
    }
    return out + " " + render(type) + ";\n";
}

void collect_references(const TsType& type, std::set<std::string>& out)
{
    if (type.kind == TsType::Kind::Reference)
        out.insert(type.text);
    for (const auto& item : type.items)
        collect_references(item, out);
    for (const auto& field : type.fields)
        collect_references(field.type, out);
}

}  // namespace

core::Result<void, InterfaceTypeError> InterfaceTypeRegistry::register_type(InterfaceTypeDescription description)
{
    if (const auto* existing = find(description.name)) {
        if (*existing == description)
            return {};
        return std::unexpected(InterfaceTypeError{"The interface type " + description.name +
                                                  " is already registered from " + existing->definition_site +
                                                  " with another description"});
    }
    types_.push_back(std::move(description));
    return {};
}

bool InterfaceTypeRegistry::contains(std::string_view name) const
{
    return find(name) != nullptr;
}

const InterfaceTypeDescription* InterfaceTypeRegistry::find(std::string_view name) const
{
    for (const auto& type : types_)
        if (type.name == name)
            return &type;
    return nullptr;
}

core::Result<std::string, InterfaceTypeError> InterfaceTypeRegistry::typescript_declarations() const
{
    std::string out = "// Interface types of the records exchanged with the core. Generated; do not edit.\n";
    for (const auto& type : types_) {
        std::set<std::string> references;
        collect_references(type.type, references);
        for (const auto& name : references)
            if (!contains(name) && std::ranges::find(type.type_parameters, name) == type.type_parameters.end())
                return std::unexpected(
                    InterfaceTypeError{"The interface type " + type.name + " refers to the unregistered type " + name});
        out += "\n" + render_declaration(type);
    }
    return out;
}

core::Result<void, InterfaceTypeError> InterfaceTypeRegistry::write_typescript(const std::filesystem::path& path) const
{
    auto text = typescript_declarations();
    if (!text)
        return std::unexpected(std::move(text).error());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << *text;
    file.close();
    if (!file)
        return std::unexpected(InterfaceTypeError{"Could not write the interface types to " + path.string()});
    return {};
}

}  // namespace talvaro::domain
