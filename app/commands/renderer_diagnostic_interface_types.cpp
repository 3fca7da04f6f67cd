/*
 * Describes the enumerations and records of the renderer's diagnostics as TypeScript types and
 * hands them to a registry. The name unions are built through to_wire, so they spell the names
 * exactly as the readers and the log do.
 */
#include "commands/renderer_diagnostic_interface_types.hpp"

#include "commands/renderer_diagnostics.hpp"

#include <string>
#include <utility>
#include <vector>

namespace talvaro::commands {

namespace {

using domain::InterfaceTypeDescription;
using domain::TsField;
using domain::TsType;

constexpr const char* kRendererDiagnosticsSite = "app/commands/renderer_diagnostics";

// The names of an enumeration in declaration order.
template <class E>
TsType name_union(std::size_t count)
{
    // Casts 0 to count - 1 to the enumeration; a count of 3 for the sources ends with
    // "unhandled-rejection". The count must not pass the last enumerator, because to_wire indexes
    // its table unchecked.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i)
        names.emplace_back(to_wire(static_cast<E>(i)));
    return TsType::literal_union(std::move(names));
}

TsField required(std::string key, TsType type)
{
    return {std::move(key), std::move(type), false};
}

std::vector<InterfaceTypeDescription> renderer_descriptions()
{
    using T = TsType;
    // The counts 3 and 24 are written by hand: an enumerator added without raising them would be
    // missing from the union. Types that others reference come first.
    return {
        {"RendererDiagnosticSource", kRendererDiagnosticsSite, name_union<RendererDiagnosticSource>(3)},
        {"RendererLifecycleEvent", kRendererDiagnosticsSite, name_union<RendererLifecycleEvent>(24)},
        {"RendererBreadcrumb", kRendererDiagnosticsSite,
         T::object({required("sequence", T::number()), required("elapsedMs", T::number()),
                    required("count", T::number()), required("event", T::reference("RendererLifecycleEvent"))})},
        {"RendererDiagnostic", kRendererDiagnosticsSite,
         T::object({required("source", T::reference("RendererDiagnosticSource")), required("errorType", T::string()),
                    required("summary", T::string()), required("stack", T::array(T::string())),
                    required("componentStack", T::array(T::string())),
                    required("breadcrumbs", T::array(T::reference("RendererBreadcrumb")))})},
    };
}

}  // namespace

core::Result<void, domain::InterfaceTypeError>
register_renderer_diagnostic_interface_types(domain::InterfaceTypeRegistry& registry)
{
    // Stops at the first refused type; those registered before it are not withdrawn here.
    for (auto& description : renderer_descriptions())
        TRY(registry.register_type(std::move(description)));
    return {};
}

}  // namespace talvaro::commands
