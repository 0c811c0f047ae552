#include "framemargins.h"

#include <QGuiApplication>
#include <QWidget>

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

#if defined(ZELVITOR_HAVE_XCB) && QT_CONFIG(xcb)
namespace {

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
    // runs and offers to estimate frames (a stale check window left by one that
    // ended does not count).
    bool managerEstimatesFrames(xcb_connection_t* c, xcb_window_t root)
    {
        const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
        const std::vector<uint32_t> manager = property(c, root, check, XCB_ATOM_WINDOW, 1);
        if (manager.size() != 1 || property(c, manager[0], check, XCB_ATOM_WINDOW, 1) != manager)
            return false;
        const std::vector<uint32_t> supported = property(c, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
        return std::find(supported.begin(), supported.end(), atom(c, "_NET_REQUEST_FRAME_EXTENTS")) != supported.end();
    }

    QMargins askWindowManager(xcb_connection_t* c, xcb_window_t window, int timeoutMs)
    {
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree || !managerEstimatesFrames(c, tree->root))
            return {};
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
                return {};
            QThread::msleep(5);
        }
    }

} // namespace
#endif

QMargins expectedFrameMargins(QWidget* window, int timeoutMs)
{
    if (!window || !window->isWindow())
        return {};
    if (window->isVisible()) {
        const QRect outer = window->frameGeometry();
        const QRect inner = window->geometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom());
    }
#if defined(ZELVITOR_HAVE_XCB) && QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return {};
    // The window must exist, with the size limits and decorations it will be
    // shown with, for the manager to estimate its frame; it stays unmapped.
    const QMargins device = askWindowManager(x11->connection(), xcb_window_t(window->winId()), timeoutMs);
    // The manager counts device pixels; Qt places windows in its own.
    const qreal ratio = window->devicePixelRatioF();
    return QMargins(qRound(device.left() / ratio), qRound(device.top() / ratio), qRound(device.right() / ratio),
                    qRound(device.bottom() / ratio));
#else
    Q_UNUSED(timeoutMs);
    return {};
#endif
}

} // namespace zelvitor
