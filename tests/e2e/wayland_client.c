/* Another program's window in a Wayland session, for the tests: a plain toplevel that says on
 * standard output whether the compositor holds it active, and that asks the compositor for an
 * activation token (xdg_activation_v1) when told to, as a launcher does before it starts a program.
 *
 *     wayland-client TITLE
 *
 * Standard output, one line each: "ready" once the window is on screen; "active 1" or "active 0"
 * whenever the compositor changes that; "input SERIAL" for each key or button press on the window;
 * "token TEXT" in answer to a "token" line on standard input. The token is asked for with the
 * window and the last input serial, when there was one: a compositor hands out a token that can
 * activate another window only for a recent user action in the window that has the focus. */
#define _GNU_SOURCE  /* memfd_create */

#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// The window keeps this size in pixels: the width and height that a configure event suggests are
// ignored, since one buffer is made and reused.
enum { WIDTH = 320, HEIGHT = 200 };

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct xdg_wm_base* wm_base;
static struct xdg_activation_v1* activation;
static struct wl_seat* seat;
static struct wl_surface* surface;
static struct wl_buffer* buffer;
// 0 until the first key or button press, which ask_for_token reads as "no input yet".
static uint32_t last_serial;
// Starts at -1, which equals neither 0 nor 1, so the first toplevel configure prints a line
// whichever state it reports.
static int active = -1;
static int configured;

static void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Flushes after each line because standard output into a pipe is block-buffered, and a test
// waiting for "ready" would otherwise not see it.
static void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

// Returns NULL with errno set by the failed call, which main prints. The stride is 320 * 4 = 1280
// bytes and the whole image 1280 * 200 = 256000 bytes.
static struct wl_buffer* make_buffer(void) {
    const int stride = WIDTH * 4, size = stride * HEIGHT;
    int fd = memfd_create("wayland-client", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) < 0) return NULL;
    uint32_t* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) return NULL;
    for (int i = 0; i < WIDTH * HEIGHT; ++i) pixels[i] = 0xff3366aa;
    // The mapping served only to paint the pixels; the compositor maps the same memory through the
    // descriptor.
    munmap(pixels, size);
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    struct wl_buffer* made = wl_shm_pool_create_buffer(pool, 0, WIDTH, HEIGHT, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when it
    // queued the request, so both can go before anything has been flushed.
    wl_shm_pool_destroy(pool);
    close(fd);
    return made;
}

// An unanswered ping lets the compositor treat the window as hung.
static void on_ping(void* data, struct xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
static const struct xdg_wm_base_listener wm_base_listener = {on_ping};

// The first configure is the earliest moment at which xdg-shell allows a buffer on the surface, so
// the window is mapped here and not in main. Later ones only acknowledge and commit, which applies
// the new state and keeps the attached buffer.
static void on_surface_configure(void* data, struct xdg_surface* xdg, uint32_t serial) {
    xdg_surface_ack_configure(xdg, serial);
    if (!configured) {
        configured = 1;
        wl_surface_attach(surface, buffer, 0, 0);
        wl_surface_damage(surface, 0, 0, WIDTH, HEIGHT);
        wl_surface_commit(surface);
        say("ready");
    } else {
        wl_surface_commit(surface);
    }
}
static const struct xdg_surface_listener surface_listener = {on_surface_configure};

// Each configure carries the full set of states, so a missing ACTIVATED means inactive. From -1, a
// set without it prints "active 0", a second such set prints nothing, and one with it prints
// "active 1". This event precedes the surface configure, so an "active" line comes before "ready".
static void on_toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t width, int32_t height,
                                  struct wl_array* states) {
    int now = 0;
    uint32_t* state;
    wl_array_for_each(state, states) if (*state == XDG_TOPLEVEL_STATE_ACTIVATED) now = 1;
    if (now != active) say("active %d", now);
    active = now;
}
// The window ignores a close request; the program ends with its standard input or the display
// connection.
static void on_toplevel_close(void* data, struct xdg_toplevel* toplevel) {}
static const struct xdg_toplevel_listener toplevel_listener = {on_toplevel_configure, on_toplevel_close};

// Keyboard and pointer share the one serial, so the latest press on either is what the next token
// request cites.
static void remember(uint32_t serial) {
    last_serial = serial;
    say("input %u", serial);
}

static void on_key(void* data, struct wl_keyboard* k, uint32_t serial, uint32_t time, uint32_t key, uint32_t state) {
    if (state == WL_KEYBOARD_KEY_STATE_PRESSED) remember(serial);
}
// The keymap's descriptor belongs to the client once received; it would leak if left open.
static void on_keymap(void* data, struct wl_keyboard* k, uint32_t format, int32_t fd, uint32_t size) { close(fd); }
// The empty handlers must stay: libwayland aborts the program when an event arrives for a NULL
// listener entry.
static void on_key_enter(void* data, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s, struct wl_array* keys) {}
static void on_key_leave(void* data, struct wl_keyboard* k, uint32_t serial, struct wl_surface* s) {}
static void on_modifiers(void* data, struct wl_keyboard* k, uint32_t serial, uint32_t depressed, uint32_t latched,
                         uint32_t locked, uint32_t group) {}
static void on_repeat(void* data, struct wl_keyboard* k, int32_t rate, int32_t delay) {}
// The initialiser is positional, so the handlers must stand in the protocol's event order.
static const struct wl_keyboard_listener keyboard_listener = {on_keymap, on_key_enter, on_key_leave,
                                                              on_key, on_modifiers, on_repeat};

static void on_button(void* data, struct wl_pointer* p, uint32_t serial, uint32_t time, uint32_t button,
                      uint32_t state) {
    if (state == WL_POINTER_BUTTON_STATE_PRESSED) remember(serial);
}
static void on_enter(void* data, struct wl_pointer* p, uint32_t serial, struct wl_surface* s, wl_fixed_t x, wl_fixed_t y) {}
static void on_leave(void* data, struct wl_pointer* p, uint32_t serial, struct wl_surface* s) {}
static void on_motion(void* data, struct wl_pointer* p, uint32_t time, wl_fixed_t x, wl_fixed_t y) {}
static void on_axis(void* data, struct wl_pointer* p, uint32_t time, uint32_t axis, wl_fixed_t value) {}
static void on_frame(void* data, struct wl_pointer* p) {}
static void on_axis_source(void* data, struct wl_pointer* p, uint32_t source) {}
static void on_axis_stop(void* data, struct wl_pointer* p, uint32_t time, uint32_t axis) {}
static void on_axis_discrete(void* data, struct wl_pointer* p, uint32_t axis, int32_t discrete) {}
static const struct wl_pointer_listener pointer_listener = {on_enter, on_leave, on_motion, on_button, on_axis,
                                                            on_frame, on_axis_source, on_axis_stop, on_axis_discrete};

static struct wl_keyboard* keyboard;
static struct wl_pointer* pointer;

// The seat may announce its capabilities more than once; the NULL checks prevent a second keyboard
// or pointer object, which would report every press twice.
static void on_capabilities(void* data, struct wl_seat* s, uint32_t caps) {
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !keyboard) {
        keyboard = wl_seat_get_keyboard(s);
        wl_keyboard_add_listener(keyboard, &keyboard_listener, NULL);
    }
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
        pointer = wl_seat_get_pointer(s);
        wl_pointer_add_listener(pointer, &pointer_listener, NULL);
    }
}
static void on_seat_name(void* data, struct wl_seat* s, const char* name) {}
static const struct wl_seat_listener seat_listener = {on_capabilities, on_seat_name};

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
        wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    else if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
    else if (strcmp(interface, wl_seat_interface.name) == 0 && !seat) {
        // Only the first seat is used. The version is capped at 5, the last whose pointer events
        // pointer_listener covers: a seat offering 3 is bound at 3, one offering 9 at 5.
        seat = wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5);
        wl_seat_add_listener(seat, &seat_listener, NULL);
    }
}
static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {}
static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

// Each request has its own token object, finished after this one event. Destroying it does not
// invalidate the text just printed.
static void on_token_done(void* data, struct xdg_activation_token_v1* token, const char* text) {
    say("token %s", text);
    xdg_activation_token_v1_destroy(token);
}
static const struct xdg_activation_token_v1_listener token_listener = {on_token_done};

static void ask_for_token(void) {
    // The protocol is optional, so its absence gets an answer of its own and the test need not
    // wait for a token.
    if (!activation) {
        say("token-unavailable");
        return;
    }
    struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(activation);
    xdg_activation_token_v1_add_listener(token, &token_listener, NULL);
    // Without a press the request still goes out, only without a serial, and the compositor
    // decides what such a token is worth.
    if (seat && last_serial) xdg_activation_token_v1_set_serial(token, last_serial, seat);
    xdg_activation_token_v1_set_surface(token, surface);
    // The serial and surface must be set before the commit; the answer arrives later in
    // on_token_done, through main's loop.
    xdg_activation_token_v1_commit(token);
}

int main(int argc, char** argv) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "wayland-client: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    // Waits until the compositor has announced its globals, so that on_global has filled the
    // pointers tested next. Seat and activation are not required there.
    wl_display_roundtrip(display);
    if (!compositor || !shm || !wm_base) {
        fprintf(stderr, "wayland-client: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        return 1;
    }
    xdg_wm_base_add_listener(wm_base, &wm_base_listener, NULL);
    // Made before the surface's first commit because on_surface_configure attaches it.
    buffer = make_buffer();
    if (!buffer) {
        fprintf(stderr, "wayland-client: no shared memory: %s\n", strerror(errno));
        return 1;
    }
    surface = wl_compositor_create_surface(compositor);
    struct xdg_surface* xdg = xdg_wm_base_get_xdg_surface(wm_base, surface);
    xdg_surface_add_listener(xdg, &surface_listener, NULL);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
    xdg_toplevel_set_title(toplevel, argc > 1 ? argv[1] : "Another program");
    xdg_toplevel_set_app_id(toplevel, "org.tavori.test.other");
    // A commit without a buffer asks for the first configure; without it the compositor would send
    // none and the window would never appear.
    wl_surface_commit(surface);

    char line[256];
    size_t used = 0;
    for (;;) {
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        // Queued requests must leave before poll sleeps, or the compositor would have nothing to
        // answer. The prepared read has to end in exactly one wl_display_read_events or
        // wl_display_cancel_read, as the branches below do.
        wl_display_flush(display);
        struct pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(display) < 0) return 1;
        } else {
            wl_display_cancel_read(display);
        }
        // Reading only queues the events; the handlers run here.
        if (wl_display_dispatch_pending(display) < 0) return 1;
        // Checked after dispatching, so events that arrived together with the hangup are still
        // reported.
        if (fds[0].revents & (POLLERR | POLLHUP)) return 1;
        // A closed pipe may raise POLLHUP without POLLIN; the read then returns 0 and the program
        // ends normally.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(STDIN_FILENO, line + used, sizeof line - 1 - used);
            if (n <= 0) return 0;  // the test has gone
            used += (size_t)n;
            char* end;
            // One read may bring several lines or part of one. With "token\ntok", 9 bytes, the
            // first line is answered, used drops by 6 to 3, and "tok" moves to the front to wait
            // for its rest.
            while ((end = memchr(line, '\n', used))) {
                *end = '\0';
                if (strcmp(line, "token") == 0) ask_for_token();
                used -= (size_t)(end + 1 - line);
                memmove(line, end + 1, used);
            }
            // A full buffer of 255 bytes without a newline is dropped. Otherwise the next read
            // would ask for 0 bytes, return 0 and be taken for the end of input.
            if (used == sizeof line - 1) used = 0;
        }
    }
}
