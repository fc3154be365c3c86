// Test helper: asks a top-level window to close the way a window manager's close button does
// (WM_DELETE_WINDOW) or to maximise as its title bar's button does, or to take a place (place=X,Y,WxH), or
// tells whether it is shown (shown, minimised or hidden), where it is on the screen ("x y width height") or
// what the window manager says of it (the names in _NET_WM_STATE), and its class and icon (WM_CLASS, then the
// sizes of the _NET_WM_ICON images). Usage: x11_window
// close|maximise|place=X,Y,WxH|state|geometry|net-state|identity TITLE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// A property of 32-bit items (as longs, the way Xlib hands them over); empty when it is not set.
std::vector<long> property(Display* display, Window window, char const* name, long most) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, most, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32)
            items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        XFree(data);
    }
    return items;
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
        std::fprintf(
            stderr,
            "usage: x11_window close|maximise|place=X,Y,WxH|state|geometry|net-state|identity TITLE\n");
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
    Display* x = display.get();
    if (action == "state") {
        XWindowAttributes attributes{};
        XGetWindowAttributes(x, window, &attributes);
        bool const iconic = property(x, window, "WM_STATE", 1) == std::vector<long>{IconicState};
        std::puts(attributes.map_state == IsViewable ? "shown" : iconic ? "minimised" : "hidden");
        return 0;
    }
    if (action == "geometry") {
        XWindowAttributes attributes{};
        XGetWindowAttributes(x, window, &attributes);
        int root_x = 0;
        int root_y = 0;
        Window child = 0;
        XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &root_x, &root_y, &child);
        std::printf("%d %d %d %d\n", root_x, root_y, attributes.width, attributes.height);
        return 0;
    }
    if (action == "net-state") {
        std::string names;
        for (long const atom : property(x, window, "_NET_WM_STATE", 64)) {
            char* name = XGetAtomName(x, static_cast<Atom>(atom));
            names += std::string{names.empty() ? "" : " "} + name;
            XFree(name);
        }
        std::puts(names.c_str());
        return 0;
    }
    if (action == "identity") {
        XClassHint hint{};
        if (XGetClassHint(x, window, &hint)) {
            std::printf("%s %s", hint.res_name, hint.res_class);
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        // _NET_WM_ICON: width, height, then that many pixels, for each image.
        std::vector<long> const icons = property(x, window, "_NET_WM_ICON", 1 << 22);
        for (std::size_t at = 0; at + 1 < icons.size(); at += 2 + icons[at] * icons[at + 1])
            std::printf(" %ldx%ld", icons[at], icons[at + 1]);
        std::puts("");
        return 0;
    }
    if (action.starts_with("place=")) {
        int x_at = 0;
        int y_at = 0;
        unsigned width = 0;
        unsigned height = 0;
        if (std::sscanf(argv[1], "place=%d,%d,%ux%u", &x_at, &y_at, &width, &height) != 4)
            return 2;
        XMoveResizeWindow(x, window, x_at, y_at, width, height);
        XFlush(x);
        std::puts("sent");
        return 0;
    }
    if (action == "maximise") {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x, "_NET_WM_STATE", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1; // add
        event.xclient.data.l[1] = static_cast<long>(XInternAtom(x, "_NET_WM_STATE_MAXIMIZED_VERT", False));
        event.xclient.data.l[2] = static_cast<long>(XInternAtom(x, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
        event.xclient.data.l[3] = 1;
        XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(x);
        std::puts("sent");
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
