#pragma once

#include <QMargins>

#include <functional>
#include <optional>

class QWidget;

namespace zelvitor {

// The frame the window manager will draw around the top-level `window` once
// it is shown, so that the window can be placed by its outer size before
// anyone sees it elsewhere.
//
// A shown window gives the frame it has. A window not yet shown is created
// (not shown); on X11 under a window manager that offers it, the manager is
// asked for an estimate with _NET_REQUEST_FRAME_EXTENTS, and its answer in
// _NET_FRAME_EXTENTS is awaited for at most `timeoutMs`. Elsewhere it is the
// frame the platform knows for the created window. No margins where there is
// no frame: offscreen, or no window manager. Nothing when a window manager
// runs that did not say: its frame is known only once the window is shown
// (see whenFramed).
std::optional<QMargins> expectedFrameMargins(QWidget* window, int timeoutMs = 300);

// Calls `then` once, as soon as the shown `window` has a frame; for a window
// whose frame could not be known before it was shown. Gives up after
// `giveUpMs` (a window manager that draws no frame, say).
void whenFramed(QWidget* window, std::function<void()> then, int giveUpMs = 3000);

} // namespace zelvitor
