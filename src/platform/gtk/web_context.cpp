/*
 * Creates the web context with its storage locations and adds certificate exceptions to a context.
 * Storage is settled first, since the data manager is handed over when the context is made and
 * can't be exchanged afterwards.
 */
#include "platform/gtk/web_context.hpp"

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/known_folders.hpp"

#include <string>

namespace varnello::platform::gtk {

namespace {

// Without a home the engine keeps its data nowhere (in memory) rather than somewhere unexpected.
WebKitWebsiteDataManager* data_manager() {
    auto const data = app_data_dir();
    auto const cache = cache_dir();
    // One missing folder is enough to keep everything in memory; data and cache are not split
    // between disk and memory.
    if (!data || !cache)
        return webkit_website_data_manager_new_ephemeral();
    // Named strings, because the pointers passed to g_object_new must stay valid during the call.
    std::string const data_folder = (*data / "webkit").string();
    std::string const cache_folder = (*cache / "webkit").string();
    return WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                    data_folder.c_str(), "base-cache-directory",
                                                    cache_folder.c_str(), nullptr));
}

} // namespace

GObjectPtr<WebKitWebContext> make_web_context() {
    // Our reference ends with this function; the context holds its own.
    GObjectPtr<WebKitWebsiteDataManager> const manager{data_manager()};
    GObjectPtr<WebKitWebContext> context{webkit_web_context_new_with_website_data_manager(manager.get())};
    // Suggestions for words typed into the page's fields, in the user's languages.
    webkit_web_context_set_spell_checking_enabled(context.get(), TRUE);
    return context;
}

core::Result<void> trust_certificate_in(WebKitWebContext* context, std::string const& pem,
                                        std::string const& host) {
    GError* raw = nullptr;
    // The length -1 means the text ends at its NUL. On failure the result is null and raw is set,
    // which the next line takes over so that it is freed.
    GObjectPtr<GTlsCertificate> certificate{g_tls_certificate_new_from_pem(pem.c_str(), -1, &raw)};
    GErrorPtr error{raw};
    if (!certificate)
        return core::Unexpected(core::Error::failed(error ? error->message : "unreadable certificate"));
    // The exception covers this certificate for this host only; other hosts are still verified as
    // usual.
    webkit_web_context_allow_tls_certificate_for_host(context, certificate.get(), host.c_str());
    return {};
}

} // namespace varnello::platform::gtk
