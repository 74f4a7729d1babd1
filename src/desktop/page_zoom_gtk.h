// Page zoom in the main window: Ctrl+plus, Ctrl+minus, Ctrl+0 and Ctrl+scroll, remembered across
// runs in the settings file.
#pragma once

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tavori {

// Applies the remembered level and follows the keys and the wheel. Main thread, once.
void follow_page_zoom(GtkWindow* window, WebKitWebView* view);

// Writes a level that changed moments ago and has not reached the file yet (main thread, at exit).
void write_page_zoom();

}  // namespace tavori
