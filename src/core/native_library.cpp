#include "native_library.h"

#include <dlfcn.h>

namespace tavori {

Result<NativeLibrary> NativeLibrary::open_first(std::initializer_list<const char*> names) {
    std::string failures;
    for (const char* name : names) {
        if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return NativeLibrary(handle, name);
        const char* why = dlerror();
        if (!failures.empty()) failures += '\n';
        failures += why ? why : std::string(name) + ": cannot be loaded";
    }
    return Error{failures};
}

Result<void*> NativeLibrary::lookup(const char* symbol) const {
    dlerror();  // clear an earlier message, so that a null symbol is told apart from a failure
    void* address = dlsym(handle_, symbol);
    if (const char* why = dlerror()) return Error{why};
    if (!address) return Error{std::string(symbol) + " is null"};
    return address;
}

}  // namespace tavori
