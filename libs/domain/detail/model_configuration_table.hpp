#pragma once

// The compiled-in model table's own look-ups, open to the domain's tests.

#include "domain/model_configuration/supported_model_configurations.hpp"

#include <optional>
#include <string_view>

namespace talvaro::domain::detail {

// The row of the product's table with exactly these fields. The defaults are written against the
// table, so a row that is missing is a defect of the program: it panics ("application panic" in
// the main log) instead of answering.
SupportedModelConfigurations required_supported_configuration(AgentProductName product, std::string_view model,
                                                              std::optional<std::string_view> reasoning,
                                                              std::optional<std::string_view> speed);

}  // namespace talvaro::domain::detail
