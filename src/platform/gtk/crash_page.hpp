#pragma once

#include "platform/gtk/gobject_ptr.hpp"

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>

namespace varnello::platform::gtk {

// After the view's web process ends unasked (a crash, the kernel's memory killer, a kill), the page
// it showed is gone: the site is loaded again, a few times a minute at most; past that the program's
// own page offers Reload, so a page that ends its process on every load can't keep the window busy
// restarting it. `page_gone` runs first each time. Main thread only.
class CrashPage {
public:
    CrashPage(WebKitWebView* view, std::function<void()> page_gone);
    ~CrashPage();
    CrashPage(CrashPage const&) = delete;
    CrashPage& operator=(CrashPage const&) = delete;

private:
    static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    void recover(char const* reason);

    GObjectPtr<WebKitWebView> view_;
    std::function<void()> page_gone_;
    std::deque<gint64> reloads_; // monotonic times of the reloads still within the budget's window
};

} // namespace varnello::platform::gtk
