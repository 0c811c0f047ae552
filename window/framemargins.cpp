#include "framemargins.h"

#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#if defined(ZELVITOR_HAVE_XCB) && QT_CONFIG(xcb)
#include <QDeadlineTimer>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#endif

namespace zelvitor {

namespace {

// The frame Qt knows for a created window, in Qt's pixels.
QMargins knownFrame(QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

#if defined(ZELVITOR_HAVE_XCB) && QT_CONFIG(xcb)
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, false, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit items of a property, or none when it is missing or of another
// type.
std::vector<uint32_t> property(
    xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint32_t maxItems)
{
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, false, window, name, type, 0, maxItems), nullptr));
    if (!reply || reply->type != type || reply->format != 32)
        return {};
    const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(items, items + reply->value_len);
}

// Whether a window manager that follows the Extended Window Manager Hints
// runs (a stale check window left by one that ended does not count).
bool managerRuns(xcb_connection_t* c, xcb_window_t root)
{
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<uint32_t> manager = property(c, root, check, XCB_ATOM_WINDOW, 1);
    return manager.size() == 1 && property(c, manager[0], check, XCB_ATOM_WINDOW, 1) == manager;
}

bool managerOffersEstimates(xcb_connection_t* c, xcb_window_t root)
{
    const std::vector<uint32_t> supported = property(c, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    return std::find(supported.begin(), supported.end(), atom(c, "_NET_REQUEST_FRAME_EXTENTS")) != supported.end();
}

// The manager's estimate in device pixels: none without a manager, nothing
// when it does not offer one or gives none in time.
std::optional<QMargins> askWindowManager(xcb_connection_t* c, xcb_window_t window, int timeoutMs)
{
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree || !managerRuns(c, tree->root))
        return QMargins();
    if (!managerOffersEstimates(c, tree->root))
        return std::nullopt;
    const xcb_atom_t extents = atom(c, "_NET_FRAME_EXTENTS");
    // An answer to an earlier request must not pass for this one.
    xcb_delete_property(c, window, extents);

    xcb_client_message_event_t request {};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = window;
    request.type = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    xcb_send_event(c, false, tree->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
        reinterpret_cast<const char*>(&request));
    xcb_flush(c);

    // Qt's own thread takes the events off this connection, so the answer is
    // looked for rather than waited on; each look is one round trip.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const std::vector<uint32_t> e = property(c, window, extents, XCB_ATOM_CARDINAL, 4);
        if (e.size() == 4) // left, right, top, bottom
            return QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3]));
        if (deadline.hasExpired() || xcb_connection_has_error(c))
            return std::nullopt;
        QThread::msleep(5);
    }
}
#endif

} // namespace

std::optional<QMargins> expectedFrameMargins(QWidget* window, int timeoutMs)
{
    if (!window || !window->isWindow())
        return QMargins();
    if (window->isVisible())
        return knownFrame(window);
    // The window must exist, with the size limits and decorations it will be
    // shown with, for its frame to be known; it stays unmapped.
    const auto native = window->winId();
#if defined(ZELVITOR_HAVE_XCB) && QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection()) {
        const std::optional<QMargins> device = askWindowManager(x11->connection(), xcb_window_t(native), timeoutMs);
        if (!device)
            return std::nullopt;
        // The manager counts device pixels; Qt places windows in its own.
        const qreal ratio = window->devicePixelRatioF();
        return QMargins(qRound(device->left() / ratio), qRound(device->top() / ratio), qRound(device->right() / ratio),
            qRound(device->bottom() / ratio));
    }
#else
    Q_UNUSED(native);
    Q_UNUSED(timeoutMs);
#endif
    return knownFrame(window);
}

void whenFramed(QWidget* window, std::function<void()> then, int giveUpMs)
{
    // Qt learns the frame from the window manager's events a moment after
    // the window is shown; a look every few milliseconds finds it.
    auto* look = new QTimer(window);
    look->setInterval(5);
    QPointer<QTimer> guard(look);
    QObject::connect(look, &QTimer::timeout, window, [window, look, then] {
        if (!window->isVisible() || knownFrame(window).isNull())
            return;
        look->stop();
        look->deleteLater();
        then();
    });
    QTimer::singleShot(giveUpMs, window, [guard] {
        if (guard)
            guard->deleteLater();
    });
    look->start();
}

} // namespace zelvitor
