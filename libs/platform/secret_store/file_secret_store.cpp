/*
 * Keeps secrets in a JSON object of the form service, then account, then secret text. Each public
 * method takes the mutex and loads the whole file into a WipedJson; changes are made to that
 * document and then written back whole by save. No secret is cached between calls, so the file is
 * the only state. The mutex covers threads sharing one object, not other processes or a second
 * store on the same directory.
 */
#include "platform/secret_store/file_secret_store.hpp"

#include "core/file.hpp"
#include "core/utf8.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstddef>

namespace talvaro::platform {

namespace {

using Json = nlohmann::ordered_json;

// A few master keys take a few hundred bytes; a larger secret file is refused unread.
constexpr std::size_t kSecretFileReadLimit = std::size_t{1024} * 1024;

// Zero-fills every text inside the document before it is released.
void wipe_json(Json& value) noexcept
{
    // Clears the full capacity, not just the size, so remains of a longer text held earlier in the
    // same buffer go too. Numbers, booleans and null are left alone.
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        wipe_memory(text.data(), text.capacity());
    } else if (value.is_structured()) {
        for (auto& child : value)
            wipe_json(child);
    }
}

// Owns a parsed document and wipes it when dropped.
struct WipedJson {
    // Starts as an empty object, which is what load leaves in place when there is no file yet.
    Json value = Json::object();
    WipedJson() = default;
    // Without copies, and so without implicit moves, the one document is wiped on every way out of
    // a method, early error returns included.
    WipedJson(const WipedJson&) = delete;
    WipedJson& operator=(const WipedJson&) = delete;
    ~WipedJson() { wipe_json(value); }
};

SecretStoreError file_failure(const core::FileError& error)
{
    return SecretStoreError{SecretStoreErrorKind::Failed, error.display()};
}

core::Result<void, SecretStoreError> load(const std::filesystem::path& file, WipedJson& document)
{
    // Only a regular file of bounded size is read: a link, a FIFO or a device in its place fails.
    auto content = core::read_file(file, kSecretFileReadLimit);
    if (!content) {
        // A missing file counts as an empty store: get_secret then answers NotFound, and the first
        // set_secret creates the file.
        if (content.error().error_number == ENOENT)
            return {};
        return std::unexpected(file_failure(content.error()));
    }
    auto bytes = SecretBuffer::adopt(std::move(*content));
    try {
        document.value = Json::parse(bytes.view());
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(SecretStoreError{SecretStoreErrorKind::Failed, "the secret file is not valid JSON"});
    }
    // Text such as [] or 3 is valid JSON too, but indexing it by a service name would throw, so
    // the callers rely on this check.
    if (!document.value.is_object())
        return std::unexpected(SecretStoreError{SecretStoreErrorKind::Failed, "the secret file is not a JSON object"});
    return {};
}

// The directory must exist before the file can be written. A failure while serializing returns
// before the write, leaving the stored file as it was.
core::Result<void, SecretStoreError> save(const std::filesystem::path& directory, const std::filesystem::path& file,
                                          const Json& document)
{
    if (auto made = core::ensure_directory(directory, 0700); !made)
        return std::unexpected(file_failure(made.error()));
    SecretBuffer bytes;
    try {
        // The strict handler throws on invalid UTF-8. Loaded text has passed the parser and
        // set_secret checks the new secret, so only a new service or account name can fail here.
        bytes = SecretBuffer::adopt(document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(SecretStoreError{SecretStoreErrorKind::Failed, "a service or account is not UTF-8"});
    }
    if (auto written = core::write_file_atomic(file, bytes.view(), 0600); !written)
        return std::unexpected(file_failure(written.error()));
    return {};
}

// Returns a pointer into document, good only while that document lives unchanged. An entry of the
// wrong JSON type is treated as absent.
const Json* find_item(const Json& document, const std::string& service, const std::string& account)
{
    auto by_service = document.find(service);
    if (by_service == document.end() || !by_service->is_object())
        return nullptr;
    auto item = by_service->find(account);
    if (item == by_service->end() || !item->is_string())
        return nullptr;
    return &*item;
}

}  // namespace

// file_ is built from the directory_ member because the parameter has been moved from by then;
// this needs directory_ to stay declared before file_.
FileSecretStore::FileSecretStore(std::filesystem::path directory)
    : directory_(std::move(directory)), file_(directory_ / "secrets.json")
{
}

core::Result<SecretBuffer, SecretStoreError> FileSecretStore::get_secret(std::string_view service,
                                                                         std::string_view account)
{
    std::lock_guard lock(mutex_);
    WipedJson document;
    if (auto loaded = load(file_, document); !loaded)
        return std::unexpected(loaded.error());
    const Json* item = find_item(document.value, std::string(service), std::string(account));
    if (item == nullptr)
        return std::unexpected(SecretStoreError{SecretStoreErrorKind::NotFound, "no such item in the secret file"});
    // The result is built while document is still alive; on return the document is wiped first and
    // the mutex released after it.
    return SecretBuffer(item->get_ref<const std::string&>());
}

core::Result<void, SecretStoreError> FileSecretStore::set_secret(std::string_view service, std::string_view account,
                                                                 std::string_view secret)
{
    if (!core::is_valid_utf8(secret))
        return std::unexpected(SecretStoreError{SecretStoreErrorKind::Failed, "the secret file holds only UTF-8 text"});
    std::lock_guard lock(mutex_);
    WipedJson document;
    if (auto loaded = load(file_, document); !loaded)
        return std::unexpected(loaded.error());
    // Indexing creates a null entry for an unknown service, which the next check turns into an
    // object. A service entry of any other type is replaced as well.
    auto& by_service = document.value[std::string(service)];
    if (!by_service.is_object())
        by_service = Json::object();
    auto& item = by_service[std::string(account)];
    // The old secret is cleared before the assignment, which could otherwise free its buffer with
    // the text still in it.
    wipe_json(item);
    item = std::string(secret);
    return save(directory_, file_, document.value);
}

core::Result<void, SecretStoreError> FileSecretStore::delete_secret(std::string_view service, std::string_view account)
{
    std::lock_guard lock(mutex_);
    WipedJson document;
    if (auto loaded = load(file_, document); !loaded)
        return std::unexpected(loaded.error());
    const std::string service_text(service);
    const std::string account_text(account);
    // Checked before any indexing, since operator[] would insert the missing names. A failed
    // delete therefore leaves the file unwritten.
    if (find_item(document.value, service_text, account_text) == nullptr)
        return std::unexpected(SecretStoreError{SecretStoreErrorKind::NotFound, "no such item in the secret file"});
    auto& by_service = document.value[service_text];
    wipe_json(by_service[account_text]);
    by_service.erase(account_text);
    // Drops a service along with its last account: {"svc":{"acct":"x"}} becomes {}. The by_service
    // reference is dead after this erase.
    if (by_service.empty())
        document.value.erase(service_text);
    return save(directory_, file_, document.value);
}

}  // namespace talvaro::platform
