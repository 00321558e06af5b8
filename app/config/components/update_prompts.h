#pragma once

#include "engine/plugins/updater.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace vesk {

namespace engine {
class WindowManager;
}

// The updater's windows as the application's own dialogs over the main window, which comes to the
// front first: a check asked for from the tray may find it hidden. Without a window each question
// is answered as dismissed.
class UpdatePrompts final : public engine::UpdaterPrompts {
public:
    UpdatePrompts(QWidget* context, std::shared_ptr<engine::WindowManager> windows);

    void showUpToDate(const QString& currentVersion) override;
    void showError(const QString& text) override;
    engine::Future<UpdateChoice> offerUpdate(const engine::UpdateItem& item, const QString& currentVersion) override;
    engine::Future<bool> offerHandOver(const engine::UpdateItem& item, const QString& packagePath) override;

private:
    // The window shown and the dialog's context, or null when the view is gone.
    [[nodiscard]] QWidget* front() const;

    QPointer<QWidget> _context;
    std::shared_ptr<engine::WindowManager> _windows;
};

} // namespace vesk
