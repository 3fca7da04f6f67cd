#include "agent_runtimes/host_tools/detail/protected_paths.hpp"

#include "core/path.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <system_error>

namespace talvaro::agent_runtimes {

namespace fs = std::filesystem;

namespace {

// Seven private folders (with the Linux videos folder beside the macOS movies one), then eleven
// credential locations.
constexpr std::array<std::string_view, 19> kProtectedInHome = {
    "Desktop",
    "Documents",
    "Downloads",
    "Pictures",
    "Movies",
    "Videos",
    "Music",
    "Library/Mobile Documents",
    ".ssh",
    ".aws",
    ".gnupg",
    ".npmrc",
    ".netrc",
    ".pypirc",
    ".config/gh",
    ".config/gcloud",
    ".docker/config.json",
    ".kube",
    ".azure",
};

}  // namespace

ProtectedPaths::ProtectedPaths(fs::path home, const fs::path& application_data_directory)
    : home_(std::move(home)), library_(home_ / "Library")
{
    refused_as_themselves_ = {library_, home_ / ".config", home_ / ".local/share"};
    for (const std::string_view entry : kProtectedInHome)
        protected_.push_back(home_ / entry);
    protected_.push_back(application_data_directory);
    // An entry that is a link (~/.aws to ~/dotfiles/aws) guards what it leads to as well, since
    // a tool folder may hold that place under another name. A link to the home folder or above
    // would protect everything, and is left to the home folder's own rules.
    const auto entries = protected_.size();
    for (std::size_t i = 0; i < entries; ++i) {
        std::error_code error;
        auto target = fs::canonical(protected_[i], error);
        if (error || core::same_path(target, protected_[i]) || core::path_starts_with(home_, target))
            continue;
        if (std::ranges::none_of(protected_, [&](const fs::path& p) { return core::same_path(p, target); }))
            protected_.push_back(std::move(target));
    }
}

bool ProtectedPaths::permits(const fs::path& path) const
{
    if (core::path_starts_with(home_, path))
        return false;
    if (std::ranges::any_of(refused_as_themselves_, [&](const fs::path& p) { return core::same_path(path, p); }))
        return false;
    return std::ranges::none_of(protected_, [&](const fs::path& p) { return core::path_starts_with(path, p); });
}

bool ProtectedPaths::permits_prefix(const fs::path& path) const
{
    if (!permits(path))
        return false;
    auto components = core::path_components(path);
    if (components.size() < 2)
        return true;
    components.pop_back();
    fs::path parent;
    for (const auto& component : components)
        parent /= component;
    return !core::same_path(parent, home_);
}

bool is_credential_name(std::string_view file_name)
{
    std::string name = core::decode_lossy(file_name);
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.find("credentials") != std::string::npos || name.find("secret") != std::string::npos;
}

}  // namespace talvaro::agent_runtimes
