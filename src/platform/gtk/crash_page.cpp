/*
 * Brings the view back after its web process ends. The signal handler turns the termination reason
 * into a sentence, and recovery then either loads the same address again or shows a local page in
 * its place. Which one it is depends on the times of recent reloads, kept oldest first.
 */
#include "platform/gtk/crash_page.hpp"

#include "platform/gtk/own_page.hpp"

#include <string>

namespace varnello::platform::gtk {

namespace {

constexpr std::size_t Reloads = 3;
constexpr gint64 BudgetWindowUs = 60 * G_USEC_PER_SEC;

} // namespace

CrashPage::CrashPage(WebKitWebView* view, std::function<void()> page_gone)
    : view_{take_ref(view)}, page_gone_{std::move(page_gone)} {
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
}

// The signal carries a bare pointer to this object, and the view may outlive it.
CrashPage::~CrashPage() {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void CrashPage::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    // Ended on purpose by the program itself: nothing to recover.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    static_cast<CrashPage*>(data)->recover(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                               ? "The page used more memory than it may."
                                               : "The page's process ended unexpectedly.");
}

void CrashPage::recover(char const* reason) {
    // Comes before the address check, so it runs even when there is nothing to load again.
    if (page_gone_)
        page_gone_();
    char const* current = webkit_web_view_get_uri(view_.get());
    if (current == nullptr || *current == '\0')
        return;
    // A copy, because the view owns the string and may replace it once a load starts.
    std::string const uri = current;
    gint64 const now = g_get_monotonic_time();
    // With reloads at 0, 10 and 20 seconds, an end at 30 finds three and gets the page; one at 60
    // drops the first, finds two and reloads.
    while (!reloads_.empty() && now - reloads_.front() >= BudgetWindowUs)
        reloads_.pop_front();
    if (reloads_.size() < Reloads) {
        reloads_.push_back(now);
        webkit_web_view_load_uri(view_.get(), uri.c_str());
        return;
    }
    OwnPageText const text{
        .heading = "Varnello's page stopped",
        .text =
            "The site's page ended several times in a row, so Varnello is not opening it again by itself. "
            "Transfers that are running carry on meanwhile.",
        .button = "Reload",
    };
    std::string const html = own_page_html(text, uri, reason);
    webkit_web_view_load_alternate_html(view_.get(), html.c_str(), uri.c_str(), nullptr);
}

} // namespace varnello::platform::gtk
