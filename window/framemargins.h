#pragma once

#include <QMargins>

class QWidget;

namespace zelvitor {

// The frame the window manager will draw around the top-level `window` once
// it is shown, so that the window can be placed by its outer size before
// anyone sees it elsewhere.
//
// A shown window gives the frame Qt knows. A window not yet shown is created
// (not shown) and, on X11 under a window manager that offers it, the manager
// is asked for an estimate with _NET_REQUEST_FRAME_EXTENTS; its answer in
// _NET_FRAME_EXTENTS is awaited for at most `timeoutMs`. No margins where
// there is no frame to know of: other platforms (offscreen), no window
// manager, a manager that does not offer the request or does not answer in
// time.
QMargins expectedFrameMargins(QWidget* window, int timeoutMs = 1000);

} // namespace zelvitor
