/*
 * Finds the errno behind a GLib spawn error in a fixed table and words it with strerror; whatever
 * the table does not cover goes to take_error_text.
 */
#include "child_process.h"

#include "glib_ptr.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavori {

Error start_failure(GError*& error) {
    static constexpr std::pair<int, int> kErrors[] = {
        {G_SPAWN_ERROR_ACCES, EACCES},    {G_SPAWN_ERROR_PERM, EPERM},
        {G_SPAWN_ERROR_TOO_BIG, E2BIG},   {G_SPAWN_ERROR_NOEXEC, ENOEXEC},
        {G_SPAWN_ERROR_NAMETOOLONG, ENAMETOOLONG}, {G_SPAWN_ERROR_NOENT, ENOENT},
        {G_SPAWN_ERROR_NOMEM, ENOMEM},    {G_SPAWN_ERROR_NOTDIR, ENOTDIR},
        {G_SPAWN_ERROR_LOOP, ELOOP},      {G_SPAWN_ERROR_TXTBUSY, ETXTBSY},
        {G_SPAWN_ERROR_IO, EIO},          {G_SPAWN_ERROR_NFILE, ENFILE},
        {G_SPAWN_ERROR_MFILE, EMFILE},    {G_SPAWN_ERROR_INVAL, EINVAL},
        {G_SPAWN_ERROR_ISDIR, EISDIR},    {G_SPAWN_ERROR_LIBBAD, ELIBBAD},
    };
    // Error codes mean something only within their domain, so the domain is compared first.
    if (error != nullptr && error->domain == G_SPAWN_ERROR) {
        for (auto [code, number] : kErrors) {
            if (error->code == code) {
                // This path never reaches take_error_text, so the error is freed here, which also
                // nulls the caller's pointer.
                g_clear_error(&error);
                return Error{std::strerror(number)};
            }
        }
    }
    return Error{take_error_text(error)};
}

}  // namespace tavori
