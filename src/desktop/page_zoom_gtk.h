// Page zoom in the main window: Ctrl+plus, Ctrl+minus, Ctrl+0 and Ctrl+scroll, remembered across
// runs in the settings file.
#pragma once

#include <memory>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tavori {

// The application owns it and uses it on the main thread only.
class PageZoom {
public:
    PageZoom();
    ~PageZoom();
    PageZoom(const PageZoom&) = delete;
    PageZoom& operator=(const PageZoom&) = delete;

    // Applies the remembered level and follows the keys and the wheel. Once.
    void follow(GtkWindow* window, WebKitWebView* view);

    // Writes a level that changed moments ago and has not reached the file yet (at exit).
    void write();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace tavori
