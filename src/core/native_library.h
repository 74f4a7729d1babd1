// Libraries loaded at run time with dlopen: the tray's indicator library and libX11. The program
// must start on machines that lack one of them, and must not be tied to one soname at link time.
// Not through GModule: for a bare soname, GLib 2.74's g_module_open first looks in the current
// directory, loads whatever library a "NAME.la" found there names, and fails when a "NAME.so" is
// there; the program is started in any directory, the download folder among them.
#pragma once

#include "result.h"

#include <initializer_list>
#include <string>

namespace tavori {

// A symbol of a NativeLibrary with its C type, e.g. LibrarySymbol<void(Display*)>{"XCloseDisplay"}.
template <typename Fn>
struct LibrarySymbol {
    const char* name;
};

// A loaded library. It is never unloaded: the indicator library registers GObject types and
// libX11 keeps callbacks, and neither can be taken back while the process runs.
class NativeLibrary {
public:
    // Tries the names in order; the first that loads wins. The error lists the loader's message
    // for every name tried, one per line, in the order tried.
    static Result<NativeLibrary> open_first(std::initializer_list<const char*> names);

    template <typename Fn>
    Result<Fn*> get(LibrarySymbol<Fn> symbol) const {
        auto address = lookup(symbol.name);
        if (!address) return address.error();
        return reinterpret_cast<Fn*>(*address);
    }

    // The symbol into `out`, or an error naming the library and the symbol.
    template <typename Fn>
    Status bind(LibrarySymbol<Fn> symbol, Fn*& out) const {
        auto address = get(symbol);
        if (!address) return Error{name_ + ": " + address.error().text};
        out = *address;
        return {};
    }

    const std::string& name() const { return name_; }

private:
    NativeLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
    Result<void*> lookup(const char* symbol) const;

    void* handle_;
    std::string name_;
};

}  // namespace tavori
