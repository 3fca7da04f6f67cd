#include "commands/interface_bindings.hpp"
#include "commands/renderer_diagnostic_interface_types.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace talvaro::commands {
namespace {

namespace fs = std::filesystem;

TEST(RendererDiagnosticInterfaceTypes, RegisterOnceUnderTheirNames)
{
    domain::InterfaceTypeRegistry registry;
    ASSERT_TRUE(register_renderer_diagnostic_interface_types(registry));
    ASSERT_TRUE(register_renderer_diagnostic_interface_types(registry));  // a second pass changes nothing
    ASSERT_EQ(registry.types().size(), 4u);
    for (std::string_view name :
         {"RendererDiagnostic", "RendererDiagnosticSource", "RendererBreadcrumb", "RendererLifecycleEvent"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(registry.contains(name));
        EXPECT_EQ(registry.find(name)->definition_site, "app/commands/renderer_diagnostics");
    }
    const auto declarations = registry.typescript_declarations();
    ASSERT_TRUE(declarations) << declarations.error().display();
}

// Every record the interface exchanges with the core, in the order the libraries register them,
// with the shell's, the command layer's and the event wrappers.
const fs::path kGolden = fs::path(TALVARO_SOURCE_DIR) / "app/commands/tests/golden/interface_types.ts";

TEST(InterfaceTypesFile, EveryLibrarysRecordsMatchTheReviewedGoldenCopy)
{
    domain::InterfaceTypeRegistry registry;
    const auto registered = register_interface_types(registry);
    ASSERT_TRUE(registered) << registered.error().display();
    test_support::TempDir temp{"talvaro-interface-types"};
    const fs::path written = temp.path() / "interface_types.ts";
    auto result = registry.write_typescript(written);
    ASSERT_TRUE(result) << result.error().display();
    const std::string text = test_support::read_file(written);
    // To accept a reviewed change: TALVARO_UPDATE_GOLDEN=1 ctest -R InterfaceTypesFile
    if (std::getenv("TALVARO_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(kGolden, std::ios::binary) << text;
        GTEST_SKIP() << "golden copy rewritten";
    }
    EXPECT_EQ(text, test_support::read_file(kGolden));
}

}  // namespace
}  // namespace talvaro::commands
