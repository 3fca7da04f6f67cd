/*
 * Stores, reads and deletes secrets in one collection of the desktop's Secret Service through
 * libsecret's blocking calls. Each public method takes the mutex, connects, resolves the
 * configured collection to an object path and then works on item paths or on that collection.
 * Reads and deletes share unlocked_matches, which separates missing, locked and unavailable; a
 * store checks the collection itself, since no item need exist yet. GLib errors pass through
 * failure, which turns them into a SecretStoreError whose kind tells the caller how to react.
 */
#include "platform/secret_store/libsecret_secret_store.hpp"

// The D-Bus path functions let a look-up tell locked items from missing ones.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <memory>
#include <vector>

namespace talvaro::platform {

namespace {

// Stored with each item and compared in searches, so changing this name would leave existing items
// unfound.
constexpr const char* kSchemaName = "com.talvaro.GenericPassword";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";

// The schema is built once, on first use, and lives until the program ends, so the returned
// pointer can be handed to libsecret freely. Zero-initialization leaves a null name after the two
// attributes, which marks the end of the list. SECRET_SCHEMA_NONE makes searches match the schema
// name as well as the attributes.
const SecretSchema* generic_password_schema()
{
    static const SecretSchema schema = [] {
        SecretSchema value{};
        value.name = kSchemaName;
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return &schema;
}

// These deleters run only for non-null pointers, so the results and error outputs of GLib calls
// can be wrapped at once, whether or not they were set.
struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GObjectUnref {
    void operator()(void* object) const noexcept { g_object_unref(object); }
};
struct GHashTableUnref {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
struct GVariantUnref {
    void operator()(GVariant* variant) const noexcept { g_variant_unref(variant); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
struct GFree {
    void operator()(void* memory) const noexcept { g_free(memory); }
};
struct GStrvFree {
    void operator()(gchar** strings) const noexcept { g_strfreev(strings); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using HashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using TextPtr = std::unique_ptr<gchar, GFree>;
using StrvPtr = std::unique_ptr<gchar*, GStrvFree>;

// Sorts an error by its domain first, because a code has meaning only within its domain. The
// argument must not be null. Unavailable stands for a service that could not be reached or
// started, Failed for one that was reached but refused or broke down.
SecretStoreErrorKind kind_of(const GError* error)
{
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            return SecretStoreErrorKind::Locked;
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            return SecretStoreErrorKind::NotFound;
        return SecretStoreErrorKind::Failed;
    }
    // Every GIO error counts as a transport problem, whatever its code.
    if (error->domain == G_IO_ERROR)
        return SecretStoreErrorKind::Unavailable;
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        // The codes down to SPAWN_NO_MEMORY share one answer: the name has no owner, no reply
        // came, the bus is gone, or the daemon could not be started.
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_NETWORK:
        case G_DBUS_ERROR_FILE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY: return SecretStoreErrorKind::Unavailable;
        // Other D-Bus errors, such as access denied, do not show that the service is absent.
        default: return SecretStoreErrorKind::Failed;
        }
    }
    return SecretStoreErrorKind::Failed;
}

// Takes ownership of the error and joins both texts, as in "cannot store the item: reason". A null
// error is allowed, for calls that report failure without setting one; the kind is then Failed.
SecretStoreError failure(ErrorPtr error, std::string_view doing)
{
    std::string message(doing);
    if (error) {
        message += ": ";
        message += error->message;
        return SecretStoreError{kind_of(error.get()), std::move(message)};
    }
    return SecretStoreError{SecretStoreErrorKind::Failed, std::move(message)};
}

SecretStoreError error_of(SecretStoreErrorKind kind, std::string message)
{
    return SecretStoreError{kind, std::move(message)};
}

// Asks for an open session as well as the service, because secrets can be transferred only within
// a session. The caller owns the returned reference.
core::Result<ServicePtr, SecretStoreError> connect()
{
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (service == nullptr) {
        // Whatever keeps us from the service (no bus, no daemon, no session) means it is not there.
        auto reason = failure(std::move(error), "cannot reach the Secret Service");
        reason.kind = SecretStoreErrorKind::Unavailable;
        return std::unexpected(std::move(reason));
    }
    return ServicePtr(service);
}

// The object path of the collection behind the alias; empty when the alias names none.
core::Result<std::string, SecretStoreError> collection_path(SecretService* service, const std::string& alias)
{
    // A configured value that begins with a slash is already an object path and is used without
    // asking the service; a name such as "default" goes through the alias look-up.
    if (alias.starts_with('/'))
        return alias;
    GError* raw = nullptr;
    TextPtr path(secret_service_read_alias_dbus_path_sync(service, alias.c_str(), nullptr, &raw));
    ErrorPtr error(raw);
    if (error)
        return std::unexpected(failure(std::move(error), "cannot read the collection alias"));
    // The service answers "/" for an alias that is not assigned. This is success with an empty
    // path, not an error, so each caller must test for empty before using it.
    if (!path || std::string_view(path.get()) == "/")
        return std::string();
    return std::string(path.get());
}

// Asks the service itself: the proxy's cached property only changes when a main loop runs.
core::Result<bool, SecretStoreError> collection_locked(SecretService* service, const std::string& path)
{
    // SecretService is itself a D-Bus proxy, so its connection and bus name serve for this direct
    // call. The cast adds no reference.
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    GError* raw = nullptr;
    // The expected type "(v)" makes GDBus report a reply of another shape as an error, so a
    // non-null reply has exactly one boxed value. The timeout of -1 means the default one.
    VariantPtr reply(g_dbus_connection_call_sync(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
                                                 path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                                 g_variant_new("(ss)", kCollectionInterface, "Locked"),
                                                 G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
    ErrorPtr error(raw);
    if (!reply)
        return std::unexpected(failure(std::move(error), "cannot read the collection's lock state"));
    // Two layers come off: (<true>,) gives the variant <true>, and that gives the boolean true.
    // Both calls return new references, hence the owners.
    VariantPtr boxed(g_variant_get_child_value(reply.get(), 0));
    VariantPtr value(g_variant_get_variant(boxed.get()));
    // The box may hold any type, and g_variant_get_boolean must be called only on a boolean.
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
        return std::unexpected(error_of(SecretStoreErrorKind::Failed, "the collection's lock state is not a boolean"));
    return g_variant_get_boolean(value.get()) != FALSE;
}

// The names must be those the schema declares, and the closing null ends the argument list.
HashTablePtr attributes_for(const std::string& service, const std::string& account)
{
    return HashTablePtr(secret_attributes_build(generic_password_schema(), "service", service.c_str(), "account",
                                                account.c_str(), nullptr));
}

// Tests for a path below the collection, not just a shared prefix. With collection "/c/login",
// "/c/login/7" passes, "/c/login2/7" fails because the character at index 8 is '2', and
// "/c/login/" fails for having no item name. The size test comes first so that the index stays in
// range.
bool in_collection(std::string_view item_path, std::string_view collection)
{
    return item_path.size() > collection.size() + 1 && item_path.starts_with(collection) &&
        item_path[collection.size()] == '/';
}

// Holds copies of the paths, because the arrays libsecret returns are freed when find_items ends.
struct Matches {
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
};

// The search covers every collection of the service, so matches from outside the wanted one are
// filtered out here. Finding nothing is a success with two empty lists.
core::Result<Matches, SecretStoreError> find_items(SecretService* service, const std::string& collection,
                                                   GHashTable* attributes)
{
    GError* raw = nullptr;
    gchar** unlocked_raw = nullptr;
    gchar** locked_raw = nullptr;
    gboolean ok = secret_service_search_for_dbus_paths_sync(service, generic_password_schema(), attributes, nullptr,
                                                            &unlocked_raw, &locked_raw, &raw);
    // Both arrays and the error get owners before the result is looked at, so the early return
    // frees them too.
    StrvPtr unlocked(unlocked_raw);
    StrvPtr locked(locked_raw);
    ErrorPtr error(raw);
    if (!ok)
        return std::unexpected(failure(std::move(error), "cannot search the Secret Service"));
    Matches matches;
    // The array ends with a null entry, and the array pointer itself may be null.
    for (gchar** path = unlocked.get(); path != nullptr && *path != nullptr; ++path)
        if (in_collection(*path, collection))
            matches.unlocked.emplace_back(*path);
    for (gchar** path = locked.get(); path != nullptr && *path != nullptr; ++path)
        if (in_collection(*path, collection))
            matches.locked.emplace_back(*path);
    return matches;
}

SecretStoreError no_collection(const std::string& alias)
{
    return error_of(SecretStoreErrorKind::Unavailable, "the Secret Service has no '" + alias + "' collection");
}

SecretStoreError locked_error(const std::string& alias)
{
    return error_of(SecretStoreErrorKind::Locked, "the Secret Service collection '" + alias + "' is locked");
}

// The unlocked item paths in the alias's collection that match; Locked when a match, or the
// collection itself, is locked (a locked collection may hide its items from a search); Unavailable
// when the alias names no collection.
core::Result<std::vector<std::string>, SecretStoreError> unlocked_matches(SecretService* service,
                                                                          const std::string& alias,
                                                                          const std::string& service_name,
                                                                          const std::string& account)
{
    auto collection = collection_path(service, alias);
    if (!collection)
        return std::unexpected(collection.error());
    // Without the collection there is nowhere to keep an item either: saying "not found" would
    // invite the caller to make one that cannot be stored.
    if (collection->empty())
        return std::unexpected(no_collection(alias));
    auto attributes = attributes_for(service_name, account);
    auto matches = find_items(service, *collection, attributes.get());
    if (!matches)
        return std::unexpected(matches.error());
    // One locked match is enough to stop, even beside unlocked ones. Otherwise a read could return
    // one of several duplicates while another stays hidden, and a delete could remove only some of
    // them.
    if (!matches->locked.empty())
        return std::unexpected(locked_error(alias));
    // The extra call to the service is made only when nothing matched. If the collection turns out
    // to be unlocked, the empty list is returned as a success and the callers turn it into
    // NotFound.
    if (matches->unlocked.empty()) {
        auto locked = collection_locked(service, *collection);
        if (!locked)
            return std::unexpected(locked.error());
        if (*locked)
            return std::unexpected(locked_error(alias));
    }
    // The list is a member of the local result, which a plain return would copy, so the move is
    // spelled out.
    return std::move(matches->unlocked);
}

SecretStoreError not_found()
{
    return error_of(SecretStoreErrorKind::NotFound, "no such item in the Secret Service");
}

}  // namespace

// Accepts an alias or an object path; nothing is contacted until the first request, so a wrong
// value shows up there as an error.
LibsecretSecretStore::LibsecretSecretStore(std::string collection) : collection_(std::move(collection)) {}

core::Result<SecretBuffer, SecretStoreError> LibsecretSecretStore::get_secret(std::string_view service_name,
                                                                              std::string_view account)
{
    // Held to the end of the method, so another call on this object cannot come between the search
    // and the read. Other programs can still change the item in that time.
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service)
        return std::unexpected(service.error());
    auto paths = unlocked_matches(service->get(), collection_, std::string(service_name), std::string(account));
    if (!paths)
        return std::unexpected(paths.error());
    if (paths->empty())
        return std::unexpected(not_found());

    GError* raw = nullptr;
    // When several items match, the first one the service listed is read.
    ValuePtr value(secret_service_get_secret_for_dbus_path_sync(service->get(), paths->front().c_str(), nullptr, &raw));
    ErrorPtr error(raw);
    if (error)
        return std::unexpected(failure(std::move(error), "cannot read the item's secret"));
    if (!value)  // the item was locked after the search
        return std::unexpected(locked_error(collection_));
    // The length comes from libsecret, so a secret containing zero bytes is kept whole. The bytes
    // belong to value, which must live until the SecretBuffer has been built.
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return SecretBuffer(std::string_view(bytes, length));
}

core::Result<void, SecretStoreError> LibsecretSecretStore::set_secret(std::string_view service_name,
                                                                      std::string_view account, std::string_view secret)
{
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service)
        return std::unexpected(service.error());
    auto collection = collection_path(service->get(), collection_);
    if (!collection)
        return std::unexpected(collection.error());
    if (collection->empty())
        return std::unexpected(no_collection(collection_));
    // A store needs no existing item, so the lock state is asked for directly instead of through
    // unlocked_matches. Checking first lets the caller get Locked before the secret is handed
    // over.
    auto locked = collection_locked(service->get(), *collection);
    if (!locked)
        return std::unexpected(locked.error());
    if (*locked)
        return std::unexpected(locked_error(collection_));

    const std::string service_text(service_name);
    const std::string account_text(account);
    auto attributes = attributes_for(service_text, account_text);
    // The explicit size matters: a string_view need not be zero-terminated, and the secret may
    // contain zero bytes. libsecret makes its own copy.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    // The label is for people looking at their keyring; look-ups use the attributes. Service
    // "mail" and account "work" give "mail work".
    const std::string label = service_text + " " + account_text;
    GError* raw = nullptr;
    // An item in this collection with the same attributes is replaced, so storing twice under one
    // service and account updates the secret.
    gboolean stored = secret_service_store_sync(service->get(), generic_password_schema(), attributes.get(),
                                                collection->c_str(), label.c_str(), value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (!stored)
        return std::unexpected(failure(std::move(error), "cannot store the item"));
    return {};
}

core::Result<void, SecretStoreError> LibsecretSecretStore::delete_secret(std::string_view service_name,
                                                                         std::string_view account)
{
    std::lock_guard lock(mutex_);
    auto service = connect();
    if (!service)
        return std::unexpected(service.error());
    auto paths = unlocked_matches(service->get(), collection_, std::string(service_name), std::string(account));
    if (!paths)
        return std::unexpected(paths.error());
    if (paths->empty())
        return std::unexpected(not_found());
    // Removes every match, so that no duplicate turns up in a later read. The first failure ends
    // the loop, and items deleted before it stay deleted; a repeated call goes on with those that
    // remain.
    for (const auto& path : *paths) {
        GError* raw = nullptr;
        gboolean deleted = secret_service_delete_item_dbus_path_sync(service->get(), path.c_str(), nullptr, &raw);
        ErrorPtr error(raw);
        if (!deleted)
            return std::unexpected(failure(std::move(error), "cannot remove the item"));
    }
    return {};
}

}  // namespace talvaro::platform
