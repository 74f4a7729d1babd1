// Where the desktop's portals answer on the session bus; each portal is an interface of this object.
#pragma once

namespace tavori {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";

}  // namespace tavori
