/*
 * Keeps a downloaded package on disk for later runs and hands it back only while its record still
 * fits. save() writes the archive and then the record, and read() goes by the record alone, so a
 * record on disk stands for an archive that was written out before it. Both end in discard() when
 * something fails, which means that even the const lookups can delete the directory.
 * copy_to_temp() makes the private copy, using the same copy and close helpers as try_save().
 */
#include "application_update/service/kept_update.hpp"

#include "application_update/detail/record_json.hpp"
#include "application_update/detail/version_order.hpp"
#include "core/json.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace talvaro::application_update {
namespace {

constexpr std::size_t kCopyBuffer = 65536;

// The kept record is small; a larger file is not one of ours.
constexpr std::size_t kRecordLimit = std::size_t{1} << 20;

// Copies everything `from` holds from its current position into `to`.
core::Result<void, core::FileError> copy_contents(int from, const std::filesystem::path& from_path, int to,
                                                  const std::filesystem::path& to_path)
{
    std::string buffer(kCopyBuffer, '\0');
    for (;;) {
        // A read may return less than asked for, so only a result of 0 ends the loop. A file of
        // 150000 bytes typically takes rounds of 65536, 65536 and 18928 bytes, then the 0.
        const auto got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal arrived before anything was read; nothing is lost by asking again.
            if (errno == EINTR)
                continue;
            return std::unexpected(core::FileError{"read", from_path, errno});
        }
        if (got == 0)
            return {};
        // Only the first `got` bytes belong to this round; the rest of the buffer may still hold
        // the round before.
        TRY(core::write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got)), to_path));
    }
}

// Closes a written file and reports the result, since some file systems report a failed write only
// at close. The descriptor is released first so that the handle's destructor does not close the
// same number a second time.
core::Result<void, core::FileError> close_checked(core::UniqueFd fd, const std::filesystem::path& path)
{
    if (::close(fd.release()) != 0)
        return std::unexpected(core::FileError{"close", path, errno});
    return {};
}

}  // namespace

std::string to_json_text(const Kept& kept)
{
    // ordered_json keeps members in the order they are added; the library's default object type
    // sorts them by key.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["edition"] = kept.edition;
    object["information"] = to_json_value(kept.information);
    return core::dump_compact(object);
}

core::Result<Kept, UpdateRecordError> read_kept(std::string_view text)
{
    auto value = detail::parse_record_json(text, {detail::RecordPath{}, detail::RecordPath{"information"}});
    if (!value)
        return std::unexpected(std::move(value.error()));
    if (!value->is_object())
        return std::unexpected(UpdateRecordError{"not an object"});
    const auto edition = core::get_string(*value, "edition");
    if (!edition)
        return std::unexpected(UpdateRecordError{"\"edition\" missing or not a string"});
    const auto* information = core::get_member(*value, "information");
    if (!information)
        return std::unexpected(UpdateRecordError{"missing \"information\""});
    // The edition is copied into a string of its own because the parsed value it was looked up in
    // ends with this function.
    return Kept{std::string(*edition), TRY(read_update_information(*information))};
}

std::optional<KeptPackage> KeptUpdate::read(std::string_view edition, std::string_view running_version) const
{
    auto text = core::read_file(record_path(), kRecordLimit);
    if (text) {
        auto kept = read_kept(*text);
        // Once the kept version has been installed and is running, it is no longer newer, so the
        // next read ends in the discard below.
        if (kept && kept->edition == edition && is_newer_version(kept->information.version, running_version))
            return KeptPackage{std::move(kept->information), archive_path()};
    }
    // Reached by every refusal alike: a record that is missing, unreadable, over the limit or
    // malformed, another edition, or a version that is not newer.
    discard();
    return std::nullopt;
}

std::optional<std::filesystem::path> KeptUpdate::matching_archive(std::string_view edition,
                                                                  std::string_view running_version,
                                                                  const UpdateInformation& offered) const
{
    // read() has already removed the directory if it answers none; only the comparison below
    // leaves it in place.
    auto kept = read(edition, running_version);
    if (!kept || kept->information.version != offered.version || kept->information.signature != offered.signature)
        return std::nullopt;
    return std::move(kept->archive_path);
}

void KeptUpdate::save(const std::filesystem::path& source_archive, std::string_view edition,
                      const UpdateInformation& information) const
{
    // A failed copy can leave a cut-off archive beside the record of an earlier save, so both go
    // together.
    if (!try_save(source_archive, edition, information))
        discard();
}

core::Result<void, core::FileError> KeptUpdate::try_save(const std::filesystem::path& source_archive,
                                                         std::string_view edition,
                                                         const UpdateInformation& information) const
{
    const auto record = to_json_text(Kept{std::string(edition), information});
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error)
        return std::unexpected(core::FileError{"mkdir", directory_, error.value()});

    // The source is opened before the target, so a missing source fails before O_TRUNC empties an
    // archive already there.
    auto source = TRY(core::open_no_follow(source_archive, O_RDONLY));
    const auto archive = archive_path();
    auto target = TRY(core::open_no_follow(archive, O_WRONLY | O_CREAT | O_TRUNC, 0666));
    TRY(copy_contents(source.get(), source_archive, target.get(), archive));
    // Must come before the record is opened: an error that shows only at close then stops the save
    // with no new record written.
    TRY(close_checked(std::move(target), archive));

    const auto record_file = record_path();
    auto out = TRY(core::open_no_follow(record_file, O_WRONLY | O_CREAT | O_TRUNC, 0666));
    TRY(core::write_all(out.get(), record, record_file));
    return close_checked(std::move(out), record_file);
}

void KeptUpdate::discard() const
{
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

core::Result<PackageDirectory, core::FileError> copy_to_temp(const std::filesystem::path& source)
{
    // From here on each early return destroys `directory`, which deletes the temporary directory
    // and any partial copy in it.
    auto directory = TRY(PackageDirectory::create());
    auto from = TRY(core::open_no_follow(source, O_RDONLY));
    const auto package = directory.package_path();
    // Created exclusively: nothing another hand placed in the directory is written through.
    auto to = TRY(core::open_no_follow(package, O_WRONLY | O_CREAT | O_EXCL, 0600));
    TRY(copy_contents(from.get(), source, to.get(), package));
    TRY(close_checked(std::move(to), package));
    // The handle cannot be copied, so it is moved into the result; the move clears the local path,
    // and the local destructor then deletes nothing.
    return directory;
}

}  // namespace talvaro::application_update
