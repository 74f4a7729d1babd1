// The one way this program owns GLib and GObject handles: a unique_ptr with a deleter chosen per
// type. A type missing from the list does not compile, so nothing is freed with the wrong function.
#pragma once

#include <glib-object.h>
#include <gio/gio.h>

#include <memory>
#include <string>

// The desktop's images and the web engine's objects, declared here so that the core needs neither
// library to include this.
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitUserMessage WebKitUserMessage;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _WebKitMemoryPressureSettings WebKitMemoryPressureSettings;
typedef struct _WebKitFeatureList WebKitFeatureList;
typedef struct _WebKitAuthenticationRequest WebKitAuthenticationRequest;
typedef struct _JSCContext JSCContext;
typedef struct _JSCValue JSCValue;
// The HTTP library's, likewise.
typedef struct _SoupSession SoupSession;
typedef struct _SoupMessage SoupMessage;
typedef struct _SoupAuth SoupAuth;

namespace tavori {

template <typename T>
struct GDeleter;  // no default on purpose

#define TAVORI_G_DELETER(Type, fn) \
    template <>                    \
    struct GDeleter<Type> {        \
        void operator()(Type* p) const { fn(p); } \
    };

TAVORI_G_DELETER(char, g_free)
TAVORI_G_DELETER(char*, g_strfreev)  // a NULL-ended list of strings
TAVORI_G_DELETER(GChecksum, g_checksum_free)
TAVORI_G_DELETER(GError, g_error_free)
TAVORI_G_DELETER(GVariant, g_variant_unref)
TAVORI_G_DELETER(GUri, g_uri_unref)
TAVORI_G_DELETER(GBytes, g_bytes_unref)
TAVORI_G_DELETER(GByteArray, g_byte_array_unref)
TAVORI_G_DELETER(GList, g_list_free)  // the list alone; its items belong to whoever made them
TAVORI_G_DELETER(GVariantIter, g_variant_iter_free)
TAVORI_G_DELETER(GDBusConnection, g_object_unref)
TAVORI_G_DELETER(GDBusMessage, g_object_unref)
TAVORI_G_DELETER(GDBusNodeInfo, g_dbus_node_info_unref)
TAVORI_G_DELETER(GInputStream, g_object_unref)
TAVORI_G_DELETER(GSubprocessLauncher, g_object_unref)
TAVORI_G_DELETER(GSubprocess, g_object_unref)
TAVORI_G_DELETER(GCancellable, g_object_unref)
TAVORI_G_DELETER(GMainContext, g_main_context_unref)
TAVORI_G_DELETER(GSource, g_source_unref)
TAVORI_G_DELETER(GTlsCertificate, g_object_unref)
TAVORI_G_DELETER(SoupSession, g_object_unref)
TAVORI_G_DELETER(SoupMessage, g_object_unref)
TAVORI_G_DELETER(SoupAuth, g_object_unref)
TAVORI_G_DELETER(GdkPixbuf, g_object_unref)
TAVORI_G_DELETER(WebKitWebsiteDataManager, g_object_unref)
TAVORI_G_DELETER(WebKitWebContext, g_object_unref)
TAVORI_G_DELETER(WebKitUserContentManager, g_object_unref)
TAVORI_G_DELETER(WebKitSettings, g_object_unref)
TAVORI_G_DELETER(WebKitUserMessage, g_object_unref)
TAVORI_G_DELETER(WebKitAuthenticationRequest, g_object_unref)
TAVORI_G_DELETER(JSCContext, g_object_unref)
TAVORI_G_DELETER(JSCValue, g_object_unref)

#undef TAVORI_G_DELETER

// The engine's own boxed types, each released by a function of the engine: declared here, defined
// with the glue that links the engine (engine_handles.cpp), so that the core needs no engine header.
#define TAVORI_ENGINE_DELETER(Type) \
    template <>                     \
    struct GDeleter<Type> {         \
        void operator()(Type* p) const; \
    };

TAVORI_ENGINE_DELETER(WebKitUserScript)
TAVORI_ENGINE_DELETER(WebKitMemoryPressureSettings)
TAVORI_ENGINE_DELETER(WebKitFeatureList)

#undef TAVORI_ENGINE_DELETER

template <typename T>
using GPtr = std::unique_ptr<T, GDeleter<T>>;

// For results documented as "transfer full".
template <typename T>
GPtr<T> adopt(T* p) {
    return GPtr<T>(p);
}

// Frees a GError that says nothing the caller needs.
inline void discard_error(GError*& error) { g_clear_error(&error); }

// Frees a GError and keeps its message after what we were doing.
inline std::string take_error_text(GError*& error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

}  // namespace tavori
