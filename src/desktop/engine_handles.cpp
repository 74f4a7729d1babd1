// How each of the engine's boxed types is released, for the owning pointer.
#include "glib_ptr.h"

#include <webkit2/webkit2.h>

namespace tavori {

void GDeleter<WebKitUserScript>::operator()(WebKitUserScript* p) const { webkit_user_script_unref(p); }
void GDeleter<WebKitMemoryPressureSettings>::operator()(WebKitMemoryPressureSettings* p) const {
    webkit_memory_pressure_settings_free(p);
}
void GDeleter<WebKitFeatureList>::operator()(WebKitFeatureList* p) const { webkit_feature_list_unref(p); }

}  // namespace tavori
