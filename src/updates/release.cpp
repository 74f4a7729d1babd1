/*
 * Names an install kind as text; a value matching neither enumerator yields "AppImage".
 */
#include "release.h"

namespace tavori {

std::string_view install_kind_text(InstallKind kind) {
    switch (kind) {
        case InstallKind::AppImage: return "AppImage";
        case InstallKind::Deb: return "Deb";
    }
    return "AppImage";
}

}  // namespace tavori
