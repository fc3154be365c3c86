// Test helper: asks a top-level window to close the way a window manager's close button does
// (WM_DELETE_WINDOW), or tells whether it is shown. Usage: x11_window close|state TITLE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct DisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

std::string title_of(Display* display, Window window) {
    Atom const utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom const net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// Depth-first: GTK's top-level windows are children of the root without a window manager.
Window find(Display* display, Window from, std::string_view title) {
    if (title_of(display, from) == title)
        return from;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, from, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = find(display, children[i], title);
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: x11_window close|state TITLE\n");
        return 2;
    }
    std::string_view const action = argv[1];
    std::unique_ptr<Display, DisplayClose> display{XOpenDisplay(nullptr)};
    if (!display) {
        std::fprintf(stderr, "x11_window: no display\n");
        return 2;
    }
    Window const window = find(display.get(), DefaultRootWindow(display.get()), argv[2]);
    if (window == 0) {
        std::puts("missing");
        return action == "state" ? 0 : 1;
    }
    if (action == "state") {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display.get(), window, &attributes);
        std::puts(attributes.map_state == IsViewable ? "shown" : "hidden");
        return 0;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), window, False, NoEventMask, &event);
    XFlush(display.get());
    std::puts("sent");
    return 0;
}
