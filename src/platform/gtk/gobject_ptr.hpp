/*
 * Deleters that let std::unique_ptr own GLib memory and objects, each calling the release function
 * that fits its type.
 */
#pragma once

#include <glib-object.h>

#include <memory>

namespace varnello::platform::gtk {

struct GObjectUnref {
    // The null check matters to a shared_ptr, which runs its deleter even for a null pointer;
    // g_object_unref does not accept one.
    void operator()(gpointer object) const noexcept {
        if (object != nullptr)
            g_object_unref(object);
    }
};

struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};

struct GBytesUnref {
    void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};

struct GErrorFree {
    void operator()(GError* error) const noexcept {
        if (error != nullptr)
            g_error_free(error);
    }
};

// Owns one reference of a GObject.
template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes an extra reference, for objects we were lent.
template<typename T>
GObjectPtr<T> take_ref(T* object) {
    // The object must not be null. The caller's own reference stays untouched.
    return GObjectPtr<T>{static_cast<T*>(g_object_ref(object))};
}

using GCharPtr = std::unique_ptr<gchar, GFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

} // namespace varnello::platform::gtk
