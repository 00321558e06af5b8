#pragma once

#include "platform/paste_keystroke.h"

namespace vesk::platform {

class Workspace;
class X11Connection;

// XTest key events. Keycodes come from the keysyms in the keyboard's current group,
// falling back to the keys' positions on a US layout where the group has no such keysym.
class X11PasteKeystroke final : public PasteKeystroke {
public:
    X11PasteKeystroke(X11Connection& connection, Workspace& workspace) : _x(connection), _workspace(workspace) {}

    [[nodiscard]] PasteKeystrokeResult post() override;

private:
    X11Connection& _x;
    Workspace& _workspace;
};

} // namespace vesk::platform
